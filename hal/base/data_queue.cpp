/*
 * Keeps the receiver's message queues in one allocated block: rings of fixed-size records for most
 * ids and a byte ring for RTCM frames of varying length. ProcDATA_Init must come first and
 * ProcDATA_DeInit last; between them push, pop and count check the id and hold that queue's own
 * mutex while they work. INS results are instead looked up by time and stay in place. The pack
 * functions touch no queue: they build a frame in the caller's buffer, and the RTCM frame has the
 * layout that the pop of the byte ring takes apart.
 */
#include "hal/base/data_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "runtime/checksum.h"
#include "hal/base/board_identity.h"
#include "rcv/rawobs.h"
#include "runtime/trace.h"
#include "runtime/rng.h"
#include "platform/os.h"

namespace {

constexpr int kPacketQueues = kDataQueueRtcmId - kDataQueueFirstId;  // 1000-1016
constexpr int kQueues = kPacketQueues + 1;
constexpr int kInsResultSlots = 50;

struct QueueShape {
    int slots;
    int slotSize;
};

// Depth and record size of the packet queues 1000-1016, in id order.
constexpr QueueShape kShapes[kPacketQueues] = {
    {20, kObsBlockSize},                     // 1000 decoded epoch
    {kRawObsQueueSlots, kRawObsRecordSize},  // 1001 raw baseband block
    {128, kNavMessageSize},                  // 1002 navigation message, decoded
    {128, kNavMessageSize},                  // 1003 navigation message, from the baseband
    {128, kNavMessageSize},                  // 1004
    {100, kInsPvaRecordSize},                // 1005 timed INS output
    {100, kInsPvaRecordSize},                // 1006 timed INS output, second queue
    {40, kFileWriteRequestSize},             // 1007 file requests
    {100, kImuSampleSize},                   // 1008 IMU samples
    {100, kImuSampleSize},                   // 1009 IMU output samples
    {100, kRawImuRecordSize},                // 1010 raw IMU
    {100, kCorrImuRecordSize},               // 1011 corrected IMU
    {kInsResultSlots, kInsResultSize},       // 1012 INS results
    {20, kInsOutputSize},                    // 1013 INS output
    {64, kCanProbeRecordSize},               // 1014 CAN probe requests
    {256, kDmiRecordSize},                   // 1015 odometer records
    {100, kEventMarkSize},                   // 1016 event marks
};

// Rounds up to a multiple of eight, so 13 becomes 16. With every part of the block sized this way,
// each data area starts on an 8-byte boundary.
constexpr size_t Align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

}  // namespace

struct DataQueue {
    PackRng packets[kPacketQueues];
    SrRng rtcm;
    SEM_ID locks[kQueues];
    uint8_t* data[kQueues];  // data areas, inside this block
    // Queue 1012 is searched in place and never popped, so its indices do not say
    // which slots hold records: a slot counts once a record was written into it.
    bool insWritten[kInsResultSlots];
    // Set as the last step of ProcDATA_Init; ValidId refuses a block without it.
    bool laidOut;
};

namespace {

// ProcDATA_Init uses this both to add up the block and to place the areas, so the two passes
// cannot disagree.
size_t DataBytes(int q) {
    if (q == kPacketQueues) return Align8(kRtcmQueueBytes + 1);
    return Align8(static_cast<size_t>(kShapes[q].slots) * static_cast<size_t>(kShapes[q].slotSize));
}

bool ValidId(const DataQueue* block, int id) {
    return block && block->laidOut && id >= kDataQueueFirstId && id <= kDataQueueLastId;
}

// Holds one queue's mutex for the lifetime of the object.
class QueueLock {
  public:
    explicit QueueLock(SEM_ID sem) : sem_(sem) {
        if (semTake(sem_, WAIT_FOREVER) != OK) consolePerror("semTake fail");
    }
    ~QueueLock() {
        if (semGive(sem_) != OK) consolePerror("semGive fail");
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

  private:
    SEM_ID sem_;
};

void EmptyRtcm(DataQueue* b) {
    Sr_Flush(&b->rtcm);
}

// One frame of queue 1017 (see ProcDATA_Pop_Msg).
int PopRtcmFrame(DataQueue* b, uint8_t* out, int size) {
    // Tested before anything is read, so a buffer this small costs no frame.
    if (size < kRawFrameExtra) return 0;
    uint8_t head[kRawFrameExtra] = {};
    // A frame is L + kRawFrameExtra bytes long, so taking kRawFrameExtra bytes as its head leaves
    // exactly L in the ring. A message of 100 bytes has L = 104.
    int got = Sr_BufGet(&b->rtcm, head, kRawFrameExtra);
    int L = head[2] << 8 | head[3];
    // A frame's payload starts with the RTCM 3 preamble, so L is at least 5.
    if (got < kRawFrameExtra || head[0] != 0x01 || head[1] != kRawFrameRtcm || head[4] != 0xD3 || L < 5) {
        trace(1, "1 nRlt %d %02x %02x %02x\n", got, head[0], head[1], head[4]);
        // The ring has no marks between frames. Once a head is wrong, the start of the next frame
        // is unknown, and emptying the ring is the way back to a known state.
        EmptyRtcm(b);
        return 0;
    }
    // Pushes store a frame whole or not at all, so fewer than L bytes means that the length does
    // not fit the contents.
    if (Sr_NBytes(&b->rtcm) < L) {
        EmptyRtcm(b);
        return 0;
    }
    if (L + kRawFrameExtra > size) {
        // Too long for the caller: drop this frame whole; the frames behind it stay.
        Sr_MoveRead(&b->rtcm, L);
        return 0;
    }
    std::memcpy(out, head, kRawFrameExtra);
    if (Sr_BufGet(&b->rtcm, out + kRawFrameExtra, L) < L) {
        EmptyRtcm(b);
        return 0;
    }
    return L + kRawFrameExtra;
}

// Completes a frame whose first L bytes are filled in except for the length. The length goes in
// before the CRC is computed because the CRC covers it. It is stored high byte first, the CRC low
// byte first, and the buffer needs six bytes beyond L.
void CloseFrame(uint8_t* buffer, int L) {
    buffer[2] = static_cast<uint8_t>(L >> 8);
    buffer[3] = static_cast<uint8_t>(L);
    uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(L), buffer);
    for (int k = 0; k < 4; ++k) buffer[L + k] = static_cast<uint8_t>(crc >> (8 * k));
    buffer[L + 4] = 0x00;
    buffer[L + 5] = 0xFF;
}

}  // namespace

DataQueue* ProcDATA_Init() {
    size_t total = Align8(sizeof(DataQueue));
    for (int q = 0; q < kQueues; ++q) total += DataBytes(q);
    // The zeroed memory matters: it starts insWritten and laidOut as false.
    auto* base = static_cast<uint8_t*>(std::calloc(1, total));
    if (!base) return nullptr;
    auto* b = reinterpret_cast<DataQueue*>(base);
    uint8_t* p = base + Align8(sizeof(DataQueue));
    for (int q = 0; q < kQueues; ++q) {
        b->data[q] = p;
        p += DataBytes(q);
    }
    for (int q = 0; q < kPacketQueues; ++q) {
        if (!PackRng_Create(kShapes[q].slots, &b->packets[q], b->data[q], kShapes[q].slotSize, nullptr)) {
            // The mutexes are made after all rings, so at this point freeing the one block undoes
            // everything.
            std::free(base);
            return nullptr;
        }
    }
    if (!Sr_Create(kRtcmQueueBytes, &b->rtcm, b->data[kPacketQueues], nullptr)) {
        std::free(base);
        return nullptr;
    }
    for (SEM_ID& lock : b->locks) {
        lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
        if (!lock) consolePerror("semMCreate fail");
    }
    b->laidOut = true;
    trace(1,
          "RNGSZ:  OBS %d, NAV %d, PVA %d,FILE %d,IMU %d,IMUMEAS %d\t\t\t\t\nRNGSZ:  RAWIMU %d, CORRIMU %d, "
          "EVENT %d, INSRLT %d, INSOUT %d\n",
          kObsBlockSize, kNavMessageSize, kInsPvaRecordSize, kFileWriteRequestSize, kImuSampleSize,
          3 * kImuSampleSize, kRawImuRecordSize, kCorrImuRecordSize, kEventMarkSize, kInsResultSize,
          kInsOutputSize);
    return b;
}

// Every user of the queues must have stopped before this call, since the mutexes and the data go
// away together. The data areas lie inside the block, so one free releases them all.
int ProcDATA_DeInit(DataQueue* block) {
    if (!block || !block->laidOut) return -1;
    for (SEM_ID lock : block->locks)
        if (lock && semDelete(lock) != OK) consolePerror("semDelete fail");
    std::free(block);
    return 0;
}

int ProcDATA_Push_Msg(DataQueue* block, int id, const void* record, int length) {
    if (!ValidId(block, id)) return -1;
    int q = id - kDataQueueFirstId;
    QueueLock lock(block->locks[q]);
    if (id == kDataQueueRtcmId) {
        // A frame stored in part would be cut at the wrong place by the next pop.
        if (!record || length <= 0 || length > Sr_FreeBytes(&block->rtcm)) return 0;
        return Sr_BufPut(&block->rtcm, record, length);
    }
    if (!record) return -1;
    PackRng* ring = &block->packets[q];
    int r = PackRng_Push(ring, record, length);
    if (r == 1 && id == kDataQueueInsResultId) {
        // The push has already moved the write index on, so the record lies one slot behind it.
        // Adding slotCount first keeps the result from going negative: index 0 of 50 gives slot
        // 49.
        int slot = (ring->writeIndex + ring->slotCount - 1) % ring->slotCount;
        block->insWritten[slot] = true;
    }
    return r;
}

int ProcDATA_Pop_Msg(DataQueue* block, int id, void* buffer, int size) {
    if (!ValidId(block, id)) return -1;
    int q = id - kDataQueueFirstId;
    if (!buffer || size <= 0) return 0;
    QueueLock lock(block->locks[q]);
    if (id == kDataQueueRtcmId) {
        int r = PopRtcmFrame(block, static_cast<uint8_t*>(buffer), size);
        if (gettracelevel() >= 3) trace(3, "ProcDATA_Pop_Msg RTCM %d\n", r);
        return r;
    }
    return PackRng_Pop_Copy(&block->packets[q], buffer, size);
}

int ProcDATA_Num_Msg(DataQueue* block, int id) {
    if (!ValidId(block, id)) return -1;
    int q = id - kDataQueueFirstId;
    QueueLock lock(block->locks[q]);
    if (id == kDataQueueRtcmId) return Sr_NBytes(&block->rtcm);
    return PackRng_NPack(&block->packets[q]);
}

// Copies out the latest INS result that is earlier than the given time of week, and leaves it in
// the ring. The result is 0 when no written slot qualifies. The copy is made under the lock, so a
// push cannot overwrite the slot meanwhile.
int ProcDATA_Pop_InsResult(DataQueue* block, void* dest, double gpsSow) {
    if (!block || !block->laidOut || !dest) return 0;
    int q = kDataQueueInsResultId - kDataQueueFirstId;
    QueueLock lock(block->locks[q]);
    const uint8_t* slots = block->data[q];
    int best = -1;
    double bestD = 1e9;
    for (int i = 0; i < kInsResultSlots; ++i) {
        if (!block->insWritten[i]) continue;
        double tow;
        std::memcpy(&tow, slots + static_cast<size_t>(i) * kInsResultSize + kInsResultTowOffset, sizeof(tow));
        double d = gpsSow - tow;
        // Differences beyond half a week are taken across the week change: time 10 against a
        // record at 604790 gives -604780, which becomes 20 s.
        if (d > 302400.0) d -= 604800.0;
        if (d < -302400.0) d += 604800.0;
        // The comparison is strict, so a record with exactly the requested time is not chosen.
        if (d > 0 && d < bestD) {
            bestD = d;
            best = i;
        }
    }
    if (best < 0) return 0;
    std::memcpy(dest, slots + static_cast<size_t>(best) * kInsResultSize, kInsResultSize);
    return 1;
}

int ProcDATA_Pack_Obs(const ObsBlock* obs, uint8_t* buffer, int size) {
    if (!obs || !buffer || size < 8192) return 0;
    const ObsBlockHeader& h = obs->header;
    // The frame counts channels in 8 bits.
    const int c = static_cast<int>(std::min<uint32_t>(h.count, 255));
    // The slave records are left out in antenna mode 1; without channels there is nothing to
    // repeat.
    const int halves = (GetSingleAntMode() == 1 || c == 0) ? 1 : 2;
    // The parts are 32 bits of head, 73 of block fields and 268 per channel, the sums of the put
    // widths below, and must change with them. Twenty channels in two halves make 10825 bits, so L
    // is 1354.
    const int bits = 32 + 73 + 268 * c * halves;
    const int L = (bits + 7) / 8;
    // The minimum size tested above is not enough for every block: 255 channels in two halves need
    // 17099 bytes before the closing ones.
    if (L + kRawFrameExtra > size) return 0;

    // Clears the bits left over in the last byte, seven in the case of 1354 bytes, which would
    // otherwise bring old buffer contents into the CRC.
    std::memset(buffer, 0, static_cast<size_t>(L));
    buffer[0] = 0x01;
    buffer[1] = kRawFrameObs;
    // Writing starts behind the four head bytes; CloseFrame fills in bytes 2 and 3.
    int pos = 32;
    auto put = [&](int len, uint32_t v) {
        setbitu(buffer, pos, len, v);
        pos += len;
    };
    put(13, h.week);
    put(20, h.second);
    put(14, h.fraction);
    put(14, h.status);
    put(8, static_cast<uint32_t>(c));
    put(4, h.timeCorrection);
    for (int half = 0; half < halves; ++half) {
        const ObsChannelRecord* records = half == 0 ? obs->master : obs->slave;
        for (int ch = 0; ch < c; ++ch) {
            const uint32_t* words = records[ch].words;
            auto w = [words](int k) { return words[k - 1]; };  // word k, numbered from 1
            put(9, w(1));
            put(8, w(2));
            put(8, w(3));
            put(1, w(4) & 1u);
            put(16, w(4) >> 16);
            // Words 5 and 14 are not sent themselves; they enter the frame only through this
            // value.
            put(32, CalcCNR(w(5), w(14)));
            put(16, w(6) & 0xFFFFu);
            put(18, w(7) & 0x3FFFFu);
            // Word 8 is sent in two pieces, its low 12 bits and then its high 20, so no bit of it
            // is lost.
            put(12, w(8) & 0xFFFu);
            put(20, w(8) >> 12);
            put(16, w(10) & 0xFFFFu);
            put(32, w(11));
            // This field is signed and bypasses put, so the position has to be moved on by hand or
            // the next field would overwrite it.
            setbits(buffer, pos, 32, static_cast<int32_t>(w(12)));
            pos += 32;
            put(32, w(13));
            put(16, w(15) & 0xFFFFu);
        }
    }
    CloseFrame(buffer, L);
    return L + kRawFrameExtra;
}

int ProcDATA_Pack_Nav(const NavMessage* nav, uint8_t* buffer, int size) {
    if (!nav || !buffer || size < 64) return 0;
    constexpr int L = 4 + kNavMessageSize;
    buffer[0] = 0x01;
    buffer[1] = kRawFrameNav;
    std::memcpy(buffer + 4, nav, kNavMessageSize);
    CloseFrame(buffer, L);
    return L + kRawFrameExtra;
}

int ProcDATA_Pack_RTCM(const uint8_t* bytes, int count, uint8_t* buffer, int size) {
    // The length field has 16 bits.
    if (!bytes || !buffer || count < 0 || count > 0xFFFF - 4 || size < count + 12) return 0;
    buffer[0] = 0x01;
    buffer[1] = kRawFrameRtcm;
    std::memcpy(buffer + 4, bytes, static_cast<size_t>(count));
    // The length counts the four head bytes as well: 100 message bytes give 104, the value
    // PopRtcmFrame reads back.
    CloseFrame(buffer, count + 4);
    return count + 4 + kRawFrameExtra;
}
