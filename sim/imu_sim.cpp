// IMU chips of the simulated board (sim/imu_sim.h).
#include "sim/imu_sim.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

// High from the moment a command's reply is stored until a read takes it; a reset also lowers it.
constexpr int kDrLine = 22;

// The bytes of one reply, packet or burst: fixed room, so a read allocates nothing.
struct Bytes {
    std::array<uint8_t, 256> d{};
    uint32_t n = 0;
    void push_back(uint8_t x) {
        // Bytes past the 256th are dropped, so an overlong batch is cut short rather than
        // overrunning the array.
        if (n < d.size()) d[n++] = x;
    }
    uint32_t size() const { return n; }
    bool empty() const { return n == 0; }
    void clear() { n = 0; }
    uint8_t& operator[](size_t i) { return d[i]; }
    const uint8_t* data() const { return d.data(); }
    void resize(uint32_t m) {
        m = std::min<uint32_t>(m, static_cast<uint32_t>(d.size()));
        // clear() only sets n to 0 and leaves the old bytes in d, so growing must zero them or
        // stale data would show up in the padding.
        for (uint32_t i = n; i < m; ++i) d[i] = 0;
        n = m;
    }
};  // the packet chip's reply-ready line

// When the newest numbered sample was made, and the times then of the thread
// that reads the chip and of the interrupt dispatcher that wakes it.
struct Standing {
    // Board tick time in microseconds; it marks the start of the span that readerKeptOff measures.
    int64_t sampleUs = 0;
    int readerTid = 0;
    bool readerAtSampleKnown = false;
    SimThreadTimes readerAtSample;
    bool dispatcherAtSampleKnown = false;
    SimThreadTimes dispatcherAtSample;
};

// The whole state of the simulated chip, shared by the board's transfers and the test calls. Every
// field is read and written with m held; the helpers that take an Imu& expect the caller to hold
// it.
struct Imu {
    std::mutex m;
    SimImuConfig cfg;
    uint16_t adisReg[128] = {};      // by address / 2
    uint16_t epsonReg[2][128] = {};  // page, address / 2
    int page = 0;
    uint8_t stReg[2][128] = {};
    std::deque<std::vector<SimStWord>> stBatches;
    uint16_t counter = 0;
    bool numbered = false;  // the counter is the newest sample's number, not a count of reads
    // The newest numbered sample: whether a burst read took it, and what it is
    // judged by when it is replaced.
    bool sampleRead = true;
    int readerTid = 0;  // the thread that read the chip last
    Standing standing;
    std::function<void()> judgeHook;  // tests: runs while a replaced sample is judged
    // packet chip
    std::vector<std::vector<uint8_t>> frames;
    // Holds one reply at most: a new register command replaces a reply that was not read yet.
    Bytes reply;
    bool streaming = false;
    uint16_t packetNum = 0;
    uint8_t tdkReg[64] = {};
    std::vector<std::pair<int, uint8_t>> corruptions;  // of the next reply, packet or burst
    uint8_t ackError = 0;
    bool silent = false;
};

// The object is created at first use and never deleted, so threads still running at process exit
// can go on using it.
Imu& I() {
    static Imu* imu = [] {
        Imu* made = new Imu;
        simNameBoardLock(&made->m, "IMU chip lock");
        return made;
    }();
    return *imu;
}

void put16le(Bytes& v, uint16_t w) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
}
void put16be(Bytes& v, uint16_t w) {
    v.push_back(static_cast<uint8_t>(w >> 8));
    v.push_back(static_cast<uint8_t>(w));
}
void put32be(Bytes& v, int32_t x) {
    const uint32_t u = static_cast<uint32_t>(x);
    put16be(v, static_cast<uint16_t>(u >> 16));
    put16be(v, static_cast<uint16_t>(u));
}

// Returns everything but cfg to the power-up state. cfg must be set before the call, because the
// identity registers are filled from it. The judge hook is left alone.
void resetChip(Imu& s) {
    std::memset(s.adisReg, 0, sizeof s.adisReg);
    std::memset(s.epsonReg, 0, sizeof s.epsonReg);
    std::memset(s.stReg, 0, sizeof s.stReg);
    std::memset(s.tdkReg, 0, sizeof s.tdkReg);
    s.page = 0;
    s.stBatches.clear();
    s.counter = 0;
    s.numbered = false;
    s.sampleRead = true;
    s.readerTid = 0;
    s.standing = Standing{};
    s.frames.clear();
    s.reply.clear();
    s.streaming = false;
    s.packetNum = 0;
    s.corruptions.clear();
    s.ackError = 0;
    s.silent = false;
    // The identity registers are filled after the memset calls, and writeBytes refuses to change
    // these for the Adis and St chips.
    s.adisReg[0x72 / 2] = s.cfg.adisId;
    s.stReg[0][0x0F] = 107;
    s.stReg[1][0x0F] = s.cfg.secondSt ? 107 : 0;
    s.tdkReg[0] = 234;
    simPinInput(kDrLine, 0);
}

// The data counter a burst carries.
uint16_t sampleCounter(Imu& s) {
    // Without numbered samples each burst gets a new count, 0, 1, 2 and so on, wrapping from 65535
    // to 0. With them, repeated reads return the same number.
    if (!s.numbered) return s.counter++;
    s.sampleRead = true;
    // Remembered so that the next BoardSim_ImuSetSample can take this thread's times as the
    // baseline for judging.
    s.readerTid = static_cast<int>(::syscall(SYS_gettid));
    return s.counter;
}

// Whether the chip's reader was kept off the host's processor while the newest
// sample stood unread: it waited runnable for a processor over half the time
// since the sample came (or the board itself stalled as long), or is runnable
// now having run less than a quarter of it.  So was a reader asleep for its
// wake while the interrupt dispatcher, which wakes it, was kept off: the
// dispatcher waited runnable over half that time, or is runnable now having run
// less than a quarter of it (one that ran longer was busy with the module's own
// routines).
// judged: the reader's times it was judged by and the time since the sample
// (for the list), when known.
bool readerKeptOff(const Standing& s, SimThreadTimes* judged, int64_t* spanUs) {
    *spanUs = tickgetus() - s.sampleUs;
    if (simBoardStalledWithin(s.sampleUs, s.sampleUs + *spanUs) > *spanUs / 2) return true;
    // Example: a span of 10,000 us is 10,000,000 ns. A thread counts as kept off if it waited more
    // than 5,000,000 ns, or if it is runnable now and ran less than 2,500,000 ns.
    const int64_t spanNs = *spanUs * 1000;
    const auto keptOff = [spanNs](const SimThreadTimes& at, const SimThreadTimes& now) {
        return now.waitedNs - at.waitedNs > spanNs / 2 || (now.runnable && now.ranNs - at.ranNs < spanNs / 4);
    };
    SimThreadTimes& now = *judged;
    // With no baseline or no current times the wait can't be shown, so the loss is put down to the
    // reader.
    if (!s.readerAtSampleKnown || !simThreadTimes(s.readerTid, &now)) return false;
    if (keptOff(s.readerAtSample, now)) return true;
    SimThreadTimes dispatcher;
    // The dispatcher matters only while the reader sleeps: a runnable reader has had its wake
    // already, so its own times decide.
    return !now.runnable && s.dispatcherAtSampleKnown &&
           simThreadTimes(simGpioDispatcherTid(), &dispatcher) && keptOff(s.dispatcherAtSample, dispatcher);
}

void corrupt(Imu& s, Bytes& v) {
    // Entries apply in the order queued, so the last one for an offset wins. Offsets outside the
    // frame do nothing, but they are used up too. Callers run this after the checksum is computed,
    // so a changed byte no longer matches it.
    for (const auto& [offset, value] : s.corruptions)
        if (offset >= 0 && offset < static_cast<int>(v.size())) v[static_cast<size_t>(offset)] = value;
    s.corruptions.clear();
}

// The packet chip's reply frame: "##", length, type, body, checksum, CR LF.
Bytes tdkFrame(uint8_t type, const Bytes& body) {
    Bytes v;
    v.push_back(0x23);
    v.push_back(0x23);
    // The length counts the whole frame: 2 header bytes, length, type, 2 checksum bytes and CR LF
    // make 8 besides the body. A 9-byte body gives 17.
    v.push_back(static_cast<uint8_t>(body.size() + 8));
    v.push_back(type);
    for (uint32_t i = 0; i < body.size(); ++i) v.push_back(body.d[i]);
    uint16_t sum = 0;
    // The sum starts at the type byte, index 3, so the header and the length byte are not covered.
    for (size_t i = 3; i < v.size(); ++i) sum = static_cast<uint16_t>(sum + v[i]);
    put16be(v, sum);
    v.push_back(0x0D);
    v.push_back(0x0A);
    return v;
}

void tdkCommand(Imu& s, const uint8_t* f, uint32_t n) {
    // The frame is recorded before any check, so tests also see malformed frames and those that
    // get no answer.
    s.frames.emplace_back(f, f + n);
    if (n < 8 || f[0] != 0x24 || f[1] != 0x24) return;
    const uint8_t cmd = f[3];
    // Frames of length 8 only switch streaming. They get no reply and still work while the chip is
    // silent.
    if (f[2] == 8) {
        if (cmd == 0x27) s.streaming = true;
        if (cmd == 0x28) s.streaming = false;
        return;
    }
    // A silent chip drops the command whole: a register write is not carried out either.
    if (s.silent) return;
    // The mask keeps the register inside the 64 entries of tdkReg; n >= 8 was checked above, so
    // f[6] exists.
    const uint8_t reg = f[6] & 63;
    if (cmd == 0x11) {
        Bytes body;  // bytes 4-12; the value at byte 12
        // The body starts at frame byte 4, so body[8] is frame byte 12.
        body.resize(9);
        body[8] = s.tdkReg[reg];
        s.reply = tdkFrame(0x11, body);
    } else if (cmd == 0x12) {
        const int count = f[5];
        // The write stops at the announced count, the end of the frame or the end of the
        // registers, whichever comes first. With reg 62 and count 4, only 62 and 63 are written.
        for (int i = 0; i < count && 8 + i < static_cast<int>(n) && reg + i < 64; ++i)
            s.tdkReg[reg + i] = f[8 + i];
        Bytes body;
        body.push_back(s.ackError);
        body.push_back(0);
        s.reply = tdkFrame(0x12, body);
        // The error code goes out in one acknowledgement only. The values were stored above even
        // when an error is reported.
        s.ackError = 0;
    } else {
        return;
    }
    // The reply is complete, corruption included, before the line rises to announce it.
    corrupt(s, s.reply);
    simPinInput(kDrLine, 1);
}

Bytes tdkPacket(Imu& s) {
    Bytes body;
    put16be(body, s.packetNum++);
    // Pads the 2-byte packet number with 8 zero bytes. Accelerations, rates and temperature
    // follow, for a body of 38 bytes and a frame of 46.
    body.resize(10);  // bytes 4-13
    for (int k = 0; k < 3; ++k) put32be(body, s.cfg.accel[k]);
    for (int k = 0; k < 3; ++k) put32be(body, s.cfg.gyro[k]);
    put32be(body, s.cfg.temperature);
    Bytes v = tdkFrame(0xAB, body);
    corrupt(s, v);
    return v;
}

Bytes epsonBurst(Imu& s) {
    Bytes v;
    v.push_back(0xFF);
    v.push_back(0xFF);
    // Exactly filled: counter, status, 6 gyro words, 6 acceleration words, 3 zeros and temperature
    // make 18. Another push needs a larger array.
    uint16_t w[18];
    int nw = 0;
    auto push = [&](uint16_t x) { w[nw++] = x; };
    push(sampleCounter(s));
    push(static_cast<uint16_t>(s.cfg.auxStatus));
    for (int k = 0; k < 3; ++k) {
        // The low half goes first, though each word is sent high byte first: 0x12345678 becomes 56
        // 78 12 34.
        push(static_cast<uint16_t>(s.cfg.gyro[k]));
        push(static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.gyro[k]) >> 16));
    }
    for (int k = 0; k < 3; ++k) {
        push(static_cast<uint16_t>(s.cfg.accel[k]));
        push(static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.accel[k]) >> 16));
    }
    push(0);
    push(0);
    push(0);
    push(static_cast<uint16_t>(s.cfg.temperature));
    uint16_t sum = 0;
    for (int i = 0; i < nw; ++i) {
        put16be(v, w[i]);
        // The sum is over 16-bit words, modulo 65536, without the leading FF FF.
        sum = static_cast<uint16_t>(sum + w[i]);
    }
    put16be(v, sum);
    v.push_back(0x0D);
    v.push_back(0x0A);
    corrupt(s, v);
    return v;
}

Bytes stFifo(Imu& s) {
    Bytes v;
    auto add = [&](const SimStWord& w) {
        for (uint8_t x : w) v.push_back(x);
    };
    // Each FIFO read uses up one queued batch. When none is left, the configured motion is
    // repeated as 8 gyro and accelerometer pairs, 16 words of 7 bytes or 112 bytes.
    if (!s.stBatches.empty()) {
        for (const SimStWord& w : s.stBatches.front()) add(w);
        s.stBatches.pop_front();
    } else {
        for (int i = 0; i < 8; ++i) {
            add(BoardSim_StWord(1, static_cast<int16_t>(s.cfg.gyro[0]), static_cast<int16_t>(s.cfg.gyro[1]),
                                static_cast<int16_t>(s.cfg.gyro[2])));
            add(BoardSim_StWord(2, static_cast<int16_t>(s.cfg.accel[0]), static_cast<int16_t>(s.cfg.accel[1]),
                                static_cast<int16_t>(s.cfg.accel[2])));
        }
    }
    return v;
}

// The native bytes a read of the chip gives.
Bytes readBytes(Imu& s, int chipIndex, uint32_t a, uint32_t n, double trueFraction) {
    // Reads have side effects that don't depend on n: a short read still advances the counter,
    // drops the batch or clears the reply. Among the chips, only the Adis and EpsonBurst bursts go
    // through sampleCounter and so mark a numbered sample as read.
    Bytes v;
    switch (s.cfg.chip) {
        case SimImuChip::Adis:
            // Address 0x1C is the burst: 8 bytes of temperature, time stamp, zero and counter,
            // then 24 bytes of motion with the low half of each value first.
            if (a == 0x1C) {
                put16le(v, static_cast<uint16_t>(s.cfg.temperature));
                put16le(v, s.cfg.timeStamp);
                put16le(v, 0);
                put16le(v, sampleCounter(s));
                for (int k = 0; k < 3; ++k) {
                    put16le(v, static_cast<uint16_t>(s.cfg.gyro[k]));
                    put16le(v, static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.gyro[k]) >> 16));
                }
                for (int k = 0; k < 3; ++k) {
                    put16le(v, static_cast<uint16_t>(s.cfg.accel[k]));
                    put16le(v, static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.accel[k]) >> 16));
                }
            } else {
                // Registers are 16 bits wide, so an odd address starts at the register containing
                // it: 0x73 reads from 0x72.
                for (uint32_t i = a / 2; v.size() < n && i < 128; ++i) put16le(v, s.adisReg[i]);
            }
            break;
        case SimImuChip::Epson:
            if (s.page == 0 && a == 0x0A) {
                // The fraction is sent in steps of 16 us: 0.5 gives 31250. Below 1 the result
                // stays under 62500 and fits 16 bits.
                put16le(v, static_cast<uint16_t>(trueFraction * 1e6 / 16.0));
                put16le(v, 0);
                put16le(v, static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.temperature) >> 16));
                put16le(v, static_cast<uint16_t>(s.cfg.temperature));
                for (int k = 0; k < 3; ++k) {
                    // Here the high half comes first, the reverse of the Adis order.
                    put16le(v, static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.gyro[k]) >> 16));
                    put16le(v, static_cast<uint16_t>(s.cfg.gyro[k]));
                }
                for (int k = 0; k < 3; ++k) {
                    put16le(v, static_cast<uint16_t>(static_cast<uint32_t>(s.cfg.accel[k]) >> 16));
                    put16le(v, static_cast<uint16_t>(s.cfg.accel[k]));
                }
            } else if (s.page == 1 && a == 0x6A) {
                for (size_t i = 0; i < 8; ++i)
                    v.push_back(i < s.cfg.epsonText.size() ? s.cfg.epsonText[i] : 0);
            } else {
                for (uint32_t i = a / 2; v.size() < n && i < 128; ++i) put16le(v, s.epsonReg[s.page][i]);
            }
            break;
        case SimImuChip::St:
            // Only the first chip has the FIFO and the motion burst; on the second, these
            // addresses read plain registers.
            if (chipIndex == 0 && a == 0x78) {
                v = stFifo(s);
            } else if (chipIndex == 0 && a == 0x20) {
                put16le(v, static_cast<uint16_t>(s.cfg.temperature));
                for (int k = 0; k < 3; ++k) put16le(v, static_cast<uint16_t>(s.cfg.gyro[k]));
                for (int k = 0; k < 3; ++k) put16le(v, static_cast<uint16_t>(s.cfg.accel[k]));
            } else {
                for (uint32_t i = a; v.size() < n && i < 128; ++i) v.push_back(s.stReg[chipIndex][i]);
            }
            break;
        case SimImuChip::Packet:
            if (a == 0) {
                // A waiting reply goes before stream packets. Taking it lowers the line, so the
                // next read gets a packet again if streaming is on.
                if (!s.reply.empty()) {
                    v = s.reply;
                    s.reply.clear();
                    simPinInput(kDrLine, 0);
                } else if (s.streaming) {
                    v = tdkPacket(s);
                }
            }
            break;
        case SimImuChip::EpsonBurst:
            if (a == 0) v = epsonBurst(s);
            break;
        case SimImuChip::None:
            break;
    }
    // Cuts the answer to the requested length or fills it with zeros, up to the 256 bytes that
    // Bytes holds.
    v.resize(n);
    return v;
}

void writeBytes(Imu& s, int chipIndex, uint32_t a, const uint8_t* d, uint32_t n) {
    switch (s.cfg.chip) {
        case SimImuChip::Adis:
            // Registers are written in whole pairs, low byte first. A single last byte is ignored,
            // and writing stops at the end of the register array.
            for (uint32_t i = 0; i + 1 < n && a / 2 + i / 2 < 128; i += 2)
                if (a / 2 + i / 2 != 0x72 / 2)
                    s.adisReg[a / 2 + i / 2] = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
            break;
        case SimImuChip::Epson:
            // A write to 0x7E selects the page for later reads and writes and is not stored. Only
            // the lowest bit counts, so 3 selects page 1.
            if (a == 0x7E && n >= 2) {
                s.page = d[0] & 1;
            } else {
                for (uint32_t i = 0; i + 1 < n && a / 2 + i / 2 < 128; i += 2)
                    s.epsonReg[s.page][a / 2 + i / 2] = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
            }
            break;
        case SimImuChip::St:
            for (uint32_t i = 0; i < n && a + i < 128; ++i)
                if (a + i != 0x0F) s.stReg[chipIndex][a + i] = d[i];
            break;
        case SimImuChip::Packet:
            if (a == 0) tdkCommand(s, d, n);
            break;
        default:
            break;
    }
}

void swapPairs(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

}  // namespace

bool simImuTransfer(char op, int device, uint32_t address, uint8_t* data, uint32_t length,
                    double trueFraction) {
    Imu& s = I();
    std::unique_lock<std::mutex> lk(s.m, std::defer_lock);
    simLockAsBoard(lk);
    if (s.cfg.chip == SimImuChip::None) return false;
    int chipIndex = device - s.cfg.device;
    // The first chip answers at the configured device number, and a second St chip at the next
    // one. For other devices the result is false and data is untouched.
    if (chipIndex != 0 && !(chipIndex == 1 && s.cfg.chip == SimImuChip::St && s.cfg.secondSt)) return false;
    // On these two devices the bytes of each 16-bit pair travel in the opposite order, so they are
    // swapped on the way in and out.
    const bool swapped = device == 5 || device == 9;
    // An odd last byte has no partner and stays as it is: length 7 swaps 6 bytes.
    const uint32_t even = (length / 2) * 2;
    if (op == 'r') {
        const Bytes v = readBytes(s, chipIndex, address, length, trueFraction);
        std::memcpy(data, v.data(), std::min<uint32_t>(length, v.size()));
        // Bytes holds 256 at most, so the rest of a longer read is zeroed and the caller's buffer
        // is filled to the end.
        if (length > v.size()) std::memset(data + v.size(), 0, length - v.size());
        if (swapped) swapPairs(data, even);
    } else {
        uint8_t v[256];
        const uint32_t n = std::min<uint32_t>(length, sizeof v);
        // Swapping is done in a copy, which leaves the caller's buffer as it was. A write is cut
        // to 256 bytes.
        std::memcpy(v, data, n);
        if (swapped) swapPairs(v, std::min(even, n));
        writeBytes(s, chipIndex, address, v, n);
    }
    return true;
}

void simImuReset() {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // The default configuration goes in before resetChip, which takes the identity values from it.
    s.cfg = SimImuConfig{};
    s.judgeHook = nullptr;
    resetChip(s);
}

void BoardSim_ImuAttach(const SimImuConfig& config) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    s.cfg = config;
    // Attaching also discards registers, queued batches, recorded frames and any waiting reply of
    // the chip before.
    resetChip(s);
}

void BoardSim_ImuSetMotion(const int32_t gyro[3], const int32_t accel[3]) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // Changes the values in place: the counter, the numbering and the read mark stay, so no lost
    // sample is judged here.
    std::memcpy(s.cfg.gyro, gyro, sizeof s.cfg.gyro);
    std::memcpy(s.cfg.accel, accel, sizeof s.cfg.accel);
}

// The sample it replaces is judged with the chip's lock let go: the judging
// reads the kernel's view of two threads, which a busy host can stretch over
// milliseconds, and a read of the chip must not wait for the board's own
// bookkeeping (that wait would itself leave the sample unread).  A read that
// takes the sample meanwhile leaves nothing lost.
SimImuOverwrite BoardSim_ImuSetSample(const int32_t gyro[3], const int32_t accel[3], long number,
                                      std::string* readerWait) {
    Imu& s = I();
    bool unread = false;
    Standing was;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lk(s.m);
        // The first numbered sample after a reset replaces nothing, so it is never reported as an
        // overwrite.
        unread = s.numbered && !s.sampleRead;
        was = s.standing;
        // The hook is copied, so it can be replaced or cleared while this copy runs.
        hook = s.judgeHook;
    }
    SimImuOverwrite over = SimImuOverwrite::None;
    SimThreadTimes judged;
    int64_t spanUs = 0;
    if (unread)
        over =
            readerKeptOff(was, &judged, &spanUs) ? SimImuOverwrite::ReaderKeptOff : SimImuOverwrite::Unread;
    // The read task's wait, then the interrupt dispatcher's (which wakes it),
    // then what the reader was judged by.
    char reader[96] = "", dispatcher[96] = "", times[112] = "";
    if (readerWait && over == SimImuOverwrite::Unread && was.readerAtSampleKnown) {
        simThreadWait(was.readerTid, &was.readerAtSample, reader, sizeof reader);
        simThreadWait(simGpioDispatcherTid(), nullptr, dispatcher, sizeof dispatcher);
        std::snprintf(
            times, sizeof times, "; the reader %s, ran %.2f ms and waited %.2f ms in the %.2f ms since",
            judged.runnable ? "runnable" : "asleep", (judged.ranNs - was.readerAtSample.ranNs) / 1e6,
            (judged.waitedNs - was.readerAtSample.waitedNs) / 1e6, spanUs / 1e3);
    }
    // Runs with the lock released, so the hook can itself read the chip and take the sample being
    // judged.
    if (hook) hook();
    int readerTid = 0;
    {
        // Fetched again, because a read during the judging may have come from another thread.
        std::lock_guard<std::mutex> lk(s.m);
        readerTid = s.readerTid;
    }
    Standing now;
    now.readerTid = readerTid;
    now.readerAtSampleKnown = simThreadTimes(readerTid, &now.readerAtSample);
    now.dispatcherAtSampleKnown = simThreadTimes(simGpioDispatcherTid(), &now.dispatcherAtSample);
    std::lock_guard<std::mutex> lk(s.m);
    // The last check is made under the same lock that installs the new sample, so no read can slip
    // in between.
    if (unread && s.sampleRead) over = SimImuOverwrite::None;
    if (readerWait) {
        *readerWait = over == SimImuOverwrite::Unread ? reader : "";
        // The text is filled only for an Unread verdict with a wait text for the reader; otherwise
        // the caller's string ends up empty.
        if (!readerWait->empty())
            *readerWait += std::string(", dispatcher ") + (dispatcher[0] ? dispatcher : "unknown") + times;
    }
    std::memcpy(s.cfg.gyro, gyro, sizeof s.cfg.gyro);
    std::memcpy(s.cfg.accel, accel, sizeof s.cfg.accel);
    // The chip's counter has 16 bits, so number 65536 shows as 0.
    s.counter = static_cast<uint16_t>(number);
    s.numbered = true;
    s.sampleRead = false;
    // Stamped as the sample becomes readable, so time spent judging the old one isn't charged to
    // the reader.
    now.sampleUs = tickgetus();
    s.standing = now;
    return over;
}

void BoardSim_ImuSetJudgeHook(std::function<void()> hook) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    s.judgeHook = std::move(hook);
}

SimImuConfig BoardSim_ImuConfig() {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    return s.cfg;
}

SimStWord BoardSim_StWord(int kind, int16_t x, int16_t y, int16_t z, bool badParity) {
    uint8_t tag = static_cast<uint8_t>(kind << 3);
    // The low bit makes the count of set bits even: kind 1 gives 8, one bit, so the tag becomes 9;
    // kind 3 gives 24, two bits, and stays. badParity then flips it, turning 9 into 8.
    if (__builtin_popcount(tag) & 1) tag |= 1;
    if (badParity) tag ^= 1;
    const uint16_t u[3] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z)};
    return SimStWord{tag,
                     static_cast<uint8_t>(u[0]),
                     static_cast<uint8_t>(u[0] >> 8),
                     static_cast<uint8_t>(u[1]),
                     static_cast<uint8_t>(u[1] >> 8),
                     static_cast<uint8_t>(u[2]),
                     static_cast<uint8_t>(u[2] >> 8)};
}

void BoardSim_ImuQueueStBatch(const std::vector<SimStWord>& words) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // Batches are served oldest first, one per FIFO read. At 7 bytes a word, 36 words fit the
    // reply buffer.
    s.stBatches.push_back(words);
}

uint8_t BoardSim_StReg(int chip, uint8_t reg) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    return (chip == 0 || chip == 1) && reg < 128 ? s.stReg[chip][reg] : 0;
}

std::vector<std::vector<uint8_t>> BoardSim_ImuTakeFrames() {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    std::vector<std::vector<uint8_t>> out;
    // The swap hands over the recorded frames and leaves the list empty, so each frame is returned
    // once.
    out.swap(s.frames);
    return out;
}

bool BoardSim_ImuStreaming() {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    return s.streaming;
}

void BoardSim_ImuCorruptNext(int offset, uint8_t value) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // Calls add up, so several bytes of the same reply can be changed. Offsets count from the
    // first header byte.
    s.corruptions.emplace_back(offset, value);
}

void BoardSim_ImuAckError(uint8_t code) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    s.ackError = code;
}

void BoardSim_ImuSilent(bool silent) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // Lasts until it is switched off or the chip is reset. Stream packets keep coming meanwhile.
    s.silent = silent;
}

uint16_t BoardSim_ImuReg(int page, uint8_t reg) {
    Imu& s = I();
    std::lock_guard<std::mutex> lk(s.m);
    // reg is a byte address, so 0x72 and 0x73 name the same register. The page must be 0 or 1 even
    // for the Adis chip, which then ignores it.
    if (reg >= 128 || page < 0 || page > 1) return 0;
    return s.cfg.chip == SimImuChip::Adis ? s.adisReg[reg / 2] : s.epsonReg[page][reg / 2];
}
