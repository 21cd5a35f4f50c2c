#include "source/imu.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gnss/gtime.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "runtime/env_log.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/imu_chips.h"
#include "stream/stream.h"

namespace {

constexpr uint64_t kDefaultTor = 10000;
constexpr uint64_t kDefaultUptGap = 950000;
constexpr int kImuStreamType = 17;
constexpr int kLowTries = 4;  // edges an anchor a little below the model is tried on
// How late a stamp usually comes on a busy host (us), at a sample interval of tor.
uint64_t usualLateStamp(uint64_t tor) {
    return std::max<uint64_t>(tor / 20, 100);
}

std::atomic<int> mImuType{-1};
std::atomic<int> nImuRstPin{-1};
std::atomic<uint64_t> IMUTor{kDefaultTor};
std::atomic<uint64_t> TimeUptGap{kDefaultUptGap};
std::atomic<void (*)(int)> g_wait{nullptr};
std::atomic<ImuProbeObserver> g_probeObserver{nullptr};

// The clock model: the words below m_lock are written by the IMU read task under
// it and read under it (without waiting) by GetArmClockPara.
std::atomic<SEM_ID> m_lock{nullptr};
int64_t mTimeOffset = 0;
uint64_t lastTick = 0;
double m_K = 0.0;
uint32_t m_nNum = 0;
uint64_t mLastImuDR = 0;      // the IMU read task's own
int m_badAnchors = 0;         // anchors refused in a row that agree; the IMU read task's own
int64_t m_refusedOffset = 0;  // the offset of the last anchor refused; likewise
// An anchor a little below the model's foresight waits for the next edges: the
// tries so far and the highest of them (its latch and stamp).  Likewise.
int m_lowTries = 0;
int64_t m_lowBestD = 0;
uint64_t m_lowBestDr = 0;
// Rounds whose soonest stamp was still far below the model, in a row: the stamp
// of the first (0: none) and the soonest stamp of them all (its latch and
// stamp).  Likewise.
uint64_t m_farLowSince = 0;
int64_t m_farLowD = 0;
uint64_t m_farLowDr = 0;
// The data counter of the last sample read from a chip that numbers its
// samples; the IMU read task's own.
bool m_lastCounterKnown = false;
uint32_t m_lastCounter = 0;
int64_t m_lastTagUs = 0;  // the time tag of that sample, us (0: none)
int64_t m_latchUs = 0;    // the latch ImuGetEventTime read last time, us (0: none read)

SEM_ID ensureLock() {
    SEM_ID s = m_lock.load(std::memory_order_acquire);
    if (s) return s;
    SEM_ID made = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (!made) return nullptr;
    SEM_ID expected = nullptr;
    if (!m_lock.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        semDelete(made);
        return expected;
    }
    return made;
}

constexpr const char* kImuNames[] = {
    "DISABLE", "UNKNOWN",    "ADIS16467",  "ADIS16495", "IMU-3", "IMU-4",    "IMU-5",         "IMU-6",
    "IMU-7",   "EPSON_G320", "EPSON_G325", "ADIS16465", "IMU-3", "STASM330", "MURATASCHA634", "EPSONSGPM02"};

uint16_t word16(const uint8_t* b, int i) {
    return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

int32_t lowFirst(const uint8_t* b, int i) {
    return static_cast<int32_t>(static_cast<uint32_t>(word16(b, i)) |
                                (static_cast<uint32_t>(word16(b, i + 1)) << 16));
}

int32_t highFirst(const uint8_t* b, int i) {
    return static_cast<int32_t>((static_cast<uint32_t>(word16(b, i)) << 16) |
                                static_cast<uint32_t>(word16(b, i + 1)));
}

int writeWord(uint32_t reg, uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return IMU_Write(reg, b, 2, 0);
}

uint16_t readWord(uint32_t reg) {
    uint8_t b[2] = {0, 0};
    IMU_Read(reg, b, 2, 0);
    return word16(b, 0);
}

GnssTime fromMicros(int64_t t) {
    GnssTime g{};
    g.time = t / 1000000;
    g.sec = static_cast<double>(t % 1000000) * 1e-6;
    return g;
}

}  // namespace

const char* ImuTypeName(int type) {
    if (type < -1 || type > 14) return kImuNames[1];
    return kImuNames[type + 1];
}

void Imu_SetWaitForTest(void (*wait)(int ms)) {
    g_wait.store(wait);
}

void Imu_Wait(int ms) {
    if (auto w = g_wait.load()) {
        w(ms);
    } else {
        sleepms(ms);
    }
}

int ImuGetType() {
    return mImuType.load();
}

int ImuRstPinGet() {
    return nImuRstPin.load();
}

// ---- board variants ----

int ImuGetExpandFlag() {
    RcvBoardState* s = Source_GetRcvState();
    if (!s) return 0;
    int row = 0;
    if (auto model = Source_Services()->boardModelType) model(&row);
    const int board = static_cast<int>(s->boardType);
    const int flag = (board >= 2 && board <= 15 && row >= 9 && row <= 18) ? 1 : 0;
    trace(0, flag ? "Expand Imu Detection Enabled\n" : "Default Imu Detection Enabled\n");
    std::atomic_ref<uint8_t>(s->imuExpand).store(static_cast<uint8_t>(flag));
    return flag;
}

void ImuRstPinSet(int board, int expanded) {
    if (board >= 2 && board <= 4) {
        nImuRstPin.store(expanded ? 92 : 87);
    } else if (board == 7) {
        nImuRstPin.store(78);
    }
    trace(1, "IMU:   Rst Pin %d\n", nImuRstPin.load());
}

void ImuPinMuxSet(int expanded, int type) {
    if (expanded) {
        VxPinMux_DevPinMuxSet(11, (type == 4 || type == 12 || type == 14) ? 2 : 1);
        VxPinMux_DevPinMuxSet(2, 0);
    } else {
        VxPinMux_DevPinMuxSet(11, 0);
        VxPinMux_DevPinMuxSet(2, 1);
    }
}

void ImuPrepare(int board, int expanded, int type) {
    ImuDevNumSet(board, expanded, type);
    ImuIntPinSet(board, expanded);
    ImuRstPinSet(board, expanded);
    ImuPinMuxSet(expanded, type);
    trace(0, "ImuPrepare: %d %d %d\n", board, expanded, type);
}

void ImuSetPage(int page) {
    writeWord(0x7E, static_cast<uint16_t>(page));
}

void ImuRest() {
    const int pin = nImuRstPin.load();
    if (pin < 0) {
        Imu_Wait(100);
        Imu_Wait(800);
        return;
    }
    const uint32_t line = static_cast<uint32_t>(pin);
    vxbGpioAlloc(line);
    vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(line, 0);
    Imu_Wait(100);
    vxbGpioSetValue(line, 1);
    trace(0, "IMU:    Reset...\n");
    Imu_Wait(800);
}

// ---- probe and set-up ----

namespace {

enum class Step { A, E, S, T };

Step entryStep(int requested) {
    switch (requested) {
        case 0:
        case 1:
        case 3:
        case 10:
            return Step::A;
        case 5:
        case 6:
        case 7:
        case 9:
            return Step::E;
        case 12:
            return Step::S;
        default:
            return Step::T;
    }
}

int probeAdis(int board, int expanded) {
    ImuPrepare(board, expanded, 0);
    ImuRest();
    switch (readWord(0x72)) {
        case 16465:
            return 10;
        case 16467:
            return 1;
        case 16505:
        case 24501:
            return 3;
        default:
            return -1;
    }
}

int probeEpson(int board, int expanded) {
    ImuPrepare(board, expanded, 0);
    ImuRest();
    writeWord(0x7E, 1);
    char text[9] = {};
    IMU_Read(0x6A, text, 8, 0);
    text[8] = 0;
    // The chip pads with zero bytes: look at the whole eight bytes.
    auto has = [&](const char* digits) {
        for (int i = 0; i + 3 <= 8; ++i)
            if (std::memcmp(text + i, digits, 3) == 0) return true;
        return false;
    };
    if (has("365")) return 6;
    if (has("370")) return 7;
    if (has("325")) return 9;
    if (has("354")) return 5;
    return -1;
}

int probeSt(int board, int expanded) {
    ImuPrepare(board, expanded, 12);
    ProcST_GetType();
    return ProcST_GetType() == 107 ? 12 : -1;
}

int probeRest(int board, int expanded, int requested) {
    if (requested == 0 || requested == 4) {
        PtlBp_SetGPIOType(3, 1, 0, 0);
        ImuPrepare(board, expanded, 4);
        ImuRest();
        if (ProcTDK_GetType() == 234) return 4;
    }
    if (requested == 14) {
        ImuPrepare(board, expanded, 14);
        ImuRest();
        return 14;
    }
    if (requested == 13) {
        ImuPrepare(board, expanded, 13);
        return 13;
    }
    trace(0, "No IMU Detected\n");
    return -1;
}

}  // namespace

void ImuSetProbeObserver(ImuProbeObserver observer) {
    g_probeObserver.store(observer);
}

int ImuProbe(int board, int expanded, int requested) {
    if (auto observer = g_probeObserver.load()) observer(board, expanded, requested);
    Step step = entryStep(requested);
    if (step == Step::A) {
        const int t = probeAdis(board, expanded);
        if (t >= 0) return t;
        const bool toE =
            requested == 0 || requested == 5 || requested == 6 || requested == 7 || requested == 9;
        step = toE ? Step::E : Step::T;
    }
    if (step == Step::E) {
        const int t = probeEpson(board, expanded);
        if (t >= 0) return t;
        step = requested == 0 ? Step::S : Step::T;
    }
    if (step == Step::S) {
        const int t = probeSt(board, expanded);
        if (t >= 0) return t;
    }
    return probeRest(board, expanded, requested);
}

int ImuInit(int requested) {
    RcvBoardState* s = Source_GetRcvState();
    if (!s) return -1;
    const int board = static_cast<int>(s->boardType);
    const int type = ImuProbe(board, ImuGetExpandFlag(), requested);
    mImuType.store(type);
    switch (type) {
        case -1:
            ImuPrepare(board, 0, -1);
            return -1;
        case 1:
        case 3:
        case 10:
            writeWord(0x60, 199);
            readWord(0x60);
            writeWord(0x64, 19);
            readWord(0x64);
            break;
        case 4:
            ProcTDK_SetSampleDiv(8);
            ProcTDK_SetOutDataFormat(1);
            ProcTDK_StreamingControl(1);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
            writeWord(0x7E, 0);
            writeWord(0x02, 0x0200);
            Imu_Wait(1);
            writeWord(0x7E, 1);
            writeWord(0x08, 0x0000);
            writeWord(0x02, 0x0046);
            writeWord(0x04, 0x0400);
            writeWord(0x06, 0x0004);
            Imu_Wait(1);
            writeWord(0x00, 0x7E00);
            writeWord(0x7E, 0);
            writeWord(0x02, 0x0100);
            break;
        case 12:
            ProcST_Init(1);
            break;
        default:
            break;
    }
    trace(0, "IMU:    Probe Type %s\n", ImuTypeName(type));
    if (!ensureLock()) std::perror("semMCreate fail");
    return type;
}

// ---- the stream ----

ImuObject* Open_IMU() {
    ImuObject* o = new (std::nothrow) ImuObject{};
    if (!o) return nullptr;
    RcvBoardState* s = Source_GetRcvState();
    const int configured = (s && s->config) ? s->config->imuType : -1;
    const int type = configured == -1 ? -1 : ImuInit(configured);
    if (type == -1) {
        if (s) std::atomic_ref<uint8_t>(s->noImu).store(1);
        delete o;
        return nullptr;
    }
    if (s && s->config) s->config->imuType = type;
    o->word = 0;
    o->flag = std::atomic_ref<uint8_t>(s->imuExpand).load();
    o->sem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    o->line = ImuIntPinGet();
    const uint32_t line = static_cast<uint32_t>(o->line);
    vxbGpioAlloc(line);
    vxbGpioSetDir(line, GPIO_DIR_INPUT);
    vxbGpioIntConfig(line, GPIO_INTR_EDGE, GPIO_POLAR_HIGH);
    vxbGpioIntConnect(line, vxbIMUIsr, o);
    vxbGpioIntDisable(line, vxbIMUIsr, o);

    uint32_t period = 0, width = 0;
    switch (type) {
        case 5:
        case 6:
        case 7:
        case 9:
        case 12:
            vxbGpioIntConfig(line, GPIO_INTR_LEVEL, GPIO_POLAR_HIGH);
            period = 1000000000u, width = 1000000u;
            break;
        case 4:
        case 13:
        case 14:
            period = 1000000000u, width = 1000000u;
            break;
        case 3:
            period = 500000u, width = 250000u;
            break;
        default:
            break;
    }
    if (period) {
        FreqOutSetting& f = s->freqOut[0];
        f.period = period;
        f.width = width;
        f.enable = 1;
        f.polarity = 1;
    }
    return o;
}

void Close_IMU(ImuObject* o) {
    if (!o) return;
    IMU_IntClose(o);
    if (o->sem) semDelete(o->sem);
    vxbGpioFree(static_cast<uint32_t>(o->line));
    delete o;
}

void IMU_IntEnable(ImuObject* o) {
    if (!o) return;
    o->enabledAt.store(static_cast<uint64_t>(tickgetus()), std::memory_order_release);
    vxbGpioIntEnable(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
}

void IMU_IntOpen(ImuObject* o) {
    if (!o) return;
    vxbGpioIntConnect(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
    o->enabledAt.store(static_cast<uint64_t>(tickgetus()), std::memory_order_release);
    vxbGpioIntEnable(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
}

void IMU_IntClose(ImuObject* o) {
    if (!o) return;
    vxbGpioIntDisable(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
    vxbGpioIntDisconnect(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
}

// Runs on the board's dispatcher thread.  The tick is stored before the give,
// so the woken read task never stamps the sample with the previous edge.
void vxbIMUIsr(void* object) {
    ImuObject* o = static_cast<ImuObject*>(object);
    vxbGpioIntDisable(static_cast<uint32_t>(o->line), vxbIMUIsr, o);
    o->tick.store(static_cast<uint64_t>(tickgetus()), std::memory_order_release);
    semGive(o->sem);
}

namespace {
void* StrOpen(Stream*, const char*) {
    return Open_IMU();
}
void StrClose(void* obj) {
    Close_IMU(static_cast<ImuObject*>(obj));
}
int StrRead(void*, void*, int, uint32_t, int*, char*) {
    return 0;
}
int StrWrite(void*, const void*, int, uint32_t, int, char*) {
    return 0;
}
int StrState(void* obj, char*) {
    return obj ? 2 : 0;
}
}  // namespace

const StreamTypeOps* IMU_StreamOps() {
    static const StreamTypeOps ops{
        .open = StrOpen,
        .close = StrClose,
        .read = StrRead,
        .write = StrWrite,
        .state = StrState,
    };
    return &ops;
}

// ---- the clock model ----

void ImuSetTorPara(double seconds) {
    if (!(seconds >= 0)) return;  // negative (or not a number): nothing changes
    const uint64_t tor = static_cast<uint64_t>(seconds * 1000000.0);
    IMUTor.store(tor);
    TimeUptGap.store(1000000 - tor / 2);
    trace(0, "Imu Set Tor %.6f %llu\n", seconds, static_cast<unsigned long long>(TimeUptGap.load()));
}

uint64_t ImuGetTor() {
    return IMUTor.load();
}

uint64_t ImuGetUptGap() {
    return TimeUptGap.load();
}

namespace {

// The time the event latch holds (the newest edge), us.
int64_t readLatchUs(const ImuStreamRecord& stream, GnssTime* out) {
    TicTime tic{};
    PtlBp_GetTrueTic(&tic, stream.pb);
    PtlBp_GetEventTime(out, stream.input, &tic, stream.pb);
    return static_cast<int64_t>(out->time) * 1000000 + static_cast<int64_t>(out->sec * 1000000.0);
}

}  // namespace

void ImuGetEventTime(GnssTime* out, const ImuStreamRecord* stream) {
    if (!out) return;
    *out = GnssTime{};
    m_latchUs = 0;
    if (!stream) return;
    const uint64_t dr = stream->drTick;
    const uint64_t tor = IMUTor.load();
    const uint64_t gap = TimeUptGap.load();
    const uint64_t readAt = stream->readTick ? stream->readTick : static_cast<uint64_t>(tickgetus());
    // Tick distances are unsigned; the offset and drift terms below are signed.
    const bool missed = mLastImuDR != 0 && dr - mLastImuDR > tor + 500;
    // A read that began half a sample or more after the stamp may have found a
    // later sample in the chip: the chip holds only its newest, and that edge
    // waited behind the disabled interrupt or was not served yet.
    const bool readLate = readAt > dr && readAt - dr >= std::max<uint64_t>(tor / 2, 500);
    // An edge that came while the interrupt was disabled is served the moment the
    // read task enables it again.  A stamp taken within a quarter sample of that
    // enable may be such an edge's, older than the sample the read then finds,
    // and so lie before that sample's edge: the sample takes the latched time,
    // and the stamp, which shows the model late where it is not, is never taken
    // for an anchor above the model.
    const bool atEnable =
        stream->enableTick != 0 && dr >= stream->enableTick && dr - stream->enableTick < tor / 4;
    // The model's time of this edge: its stamp plus the offset.
    const auto modelTime = [dr] { return fromMicros(static_cast<int64_t>(dr) + mTimeOffset); };
    SEM_ID lock = m_lock.load(std::memory_order_acquire);
    const auto postponeAnchor = [lock] {
        if (lock && semTake(lock, WAIT_FOREVER) == OK) {
            lastTick += 50000;
            semGive(lock);
        } else {
            lastTick += 50000;
        }
    };
    // lastTick and mTimeOffset are written only by this task: reading them
    // without the lock here is safe.
    const bool due = dr - lastTick > gap;
    if (!due && !missed && !readLate && !atEnable) {
        *out = modelTime();
        mLastImuDR = dr;
        return;
    }
    const int64_t D = readLatchUs(*stream, out);
    trace(1, "Get Imu True Tick %llu %.6f %d %.6f\n", static_cast<unsigned long long>(gap),
          static_cast<double>(dr) * 1e-6, static_cast<int>(out->time), out->sec);
    const uint64_t now = static_cast<uint64_t>(tickgetus());
    const bool lateRead = now - dr > std::max<uint64_t>(tor, 500);
    if (lateRead) trace(1, "Get Imu True Tick Delay %lluus\n", static_cast<unsigned long long>(now - dr));
    m_latchUs = D;
    // Whichever edge the latch holds came before the latch was read, so the true
    // offset is at least D - now.  A model below that by more than a stamp served
    // late explains took its offset from a stamp served later still (a first
    // anchor on a busy host): every latch then looks like a later edge's below
    // and the model would never be put right.  It anchors again on this edge.
    const uint64_t lateStamp = usualLateStamp(tor);
    if (mTimeOffset != 0 && !lateRead && !atEnable && D % 1000000 != 0 &&
        D - static_cast<int64_t>(now) - mTimeOffset > static_cast<int64_t>(lateStamp)) {
        const bool locked = lock && semTake(lock, WAIT_FOREVER) == OK;
        trace(1, "Imu model early by %lldus: anchored again\n",
              static_cast<long long>(D - static_cast<int64_t>(now) - mTimeOffset));
        mTimeOffset = D - static_cast<int64_t>(dr);
        lastTick = dr;
        m_nNum = 0;
        m_badAnchors = 0;
        m_lowTries = 0;
        m_farLowSince = 0;
        if (locked && semGive(lock) != OK) std::perror("semGive fail");
        mLastImuDR = dr;
        return;
    }
    // The latch holds the newest edge.  An edge never comes after its own stamp:
    // a latch more than half a sample after the model's time of this edge is a
    // later edge's, and the data read is that later sample's.
    const int64_t own = static_cast<int64_t>(dr) + mTimeOffset;
    if (mTimeOffset != 0 && D - own > static_cast<int64_t>(tor / 2)) {
        // The sample in the chip when the read began: the latched edge's, or,
        // when edges came during the read (one held up, the latch read long
        // after the words), the last before it began, whose time is the
        // latch's less a sample for each that came since: this stamp's own
        // edge (exact, where the stamp may have been served late) or a later one.
        const int64_t readTime = static_cast<int64_t>(readAt) + mTimeOffset;
        const int64_t period = static_cast<int64_t>(tor);
        if (D > readTime) *out = fromMicros(D - (D - readTime + period - 1) / period * period);
        if (lateRead) postponeAnchor();
        mLastImuDR = dr;
        return;
    }
    // A read more than a sample after its edge is no anchor: its stamp or read
    // was held up.
    if (lateRead || (!due && !missed)) {
        if (lateRead) postponeAnchor();
        mLastImuDR = dr;
        return;
    }
    if (missed) {
        mLastImuDR = dr;
        return;
    }
    const bool valid = D % 1000000 != 0;
    if (!valid) *out = modelTime();
    const bool locked = lock && semTake(lock, WAIT_FOREVER) == OK;
    if (!locked) std::perror("semTake fail");
    double I = 0.0;
    const int64_t idr = static_cast<int64_t>(dr);
    // Once the model has an offset, an anchor is weighed against it.  A stamp is
    // never early and comes a little after its edge (tens to hundreds of
    // microseconds on a busy host, now and then most of a millisecond), so an
    // anchor taken as it comes would leave the model early by that much until
    // the next:
    //   - on or above the model by up to a quarter sample: taken (the last
    //     anchor's stamp came late, and is put right);
    //   - below: the edges that follow are tried at once, up to kLowTries, and
    //     the soonest stamp of them is taken when it lies within what a
    //     processor clock drifts in a second; one on or above the model ends the
    //     round and is taken.  When even the soonest is further below, the
    //     stamps were served late and the next round is tried 50 ms later.  Only
    //     when such rounds have gone on for a second with none within the drift
    //     does the model follow (the time itself moved), to the soonest stamp of
    //     them all.  So the model rises at once to a stamp served sooner, and
    //     falls only to the soonest of several, by the drift at most;
    //   - above by more than a quarter sample: its edge's latch is displaced, and
    //     the next is tried 50 ms later; the third such anchor in a row is taken
    //     when the three agree with each other (the time itself moved).
    // The drift learnt (m_K) stays out of this: it comes from anchors whose
    // stamps were late by different amounts, and a model foreseen with it would
    // take stamps late by as much again.
    int64_t takeD = D;
    uint64_t takeDr = dr;
    const double driftUs = static_cast<double>(std::max<uint64_t>(tor / 100, 25));
    if (valid && mTimeOffset != 0) {
        const double off = static_cast<double>(D - idr - mTimeOffset);
        const int64_t candidate = D - idr;
        const auto refuse = [&](double by) {
            trace(1, "Imu anchor off %.0fus\n", by);
            lastTick += 50000;
            if (locked && semGive(lock) != OK) std::perror("semGive fail");
            mLastImuDR = dr;
        };
        if (off > 0 && atEnable) {
            refuse(off);  // the sample keeps the latched time
            return;
        }
        if (off > static_cast<double>(tor) / 4.0) {
            m_lowTries = 0;
            m_farLowSince = 0;
            const bool agrees = m_badAnchors > 0 &&
                                std::llabs(candidate - m_refusedOffset) <= static_cast<int64_t>(lateStamp);
            m_badAnchors = agrees ? m_badAnchors + 1 : 1;
            m_refusedOffset = candidate;
            if (m_badAnchors < 3) {
                refuse(off);
                *out = modelTime();
                return;
            }
        }
        if (off < 0) {
            if (m_lowTries == 0 || candidate > m_lowBestD - static_cast<int64_t>(m_lowBestDr)) {
                m_lowBestD = D;
                m_lowBestDr = dr;
            }
            if (++m_lowTries < kLowTries) {
                if (locked && semGive(lock) != OK) std::perror("semGive fail");
                mLastImuDR = dr;
                return;
            }
            m_lowTries = 0;
            takeD = m_lowBestD;
            takeDr = m_lowBestDr;
            const int64_t best = takeD - static_cast<int64_t>(takeDr);
            const double bestOff = static_cast<double>(best - mTimeOffset);
            if (bestOff < -driftUs) {
                if (m_farLowSince == 0 || best > m_farLowD - static_cast<int64_t>(m_farLowDr)) {
                    m_farLowD = takeD;
                    m_farLowDr = takeDr;
                }
                if (m_farLowSince == 0) m_farLowSince = takeDr;
                if (dr - m_farLowSince < gap) {
                    refuse(bestOff);
                    return;
                }
                takeD = m_farLowD;
                takeDr = m_farLowDr;
            }
        }
    }
    m_badAnchors = 0;
    m_lowTries = 0;
    m_farLowSince = 0;
    const int64_t takeElapsed = takeD - (static_cast<int64_t>(lastTick) + mTimeOffset);
    if (valid && takeElapsed > 995000 && takeElapsed < 1005000) {
        if (lastTick != 0 && mTimeOffset != 0) {
            // Beyond what a processor clock drifts in a second, the offset moved
            // by the two stamps' lateness, not by the clock: it counts as that
            // drift at most (an unusable latch moves the model by the drift).
            I = std::clamp(static_cast<double>(takeD - static_cast<int64_t>(takeDr) - mTimeOffset) /
                               (static_cast<double>(takeElapsed) / 1000000.0),
                           -driftUs, driftUs);
            const uint32_t n = m_nNum;
            m_K = (m_K * n + I) / (n + 1);
            if (n < 100) m_nNum = n + 1;
            if (m_K == 0.0) m_K = 1e-9;
        }
    } else {
        m_nNum = 0;
    }
    trace(1, "dr_tick_1: %.6f %.6f %.6f %.3f %.3f\n", static_cast<double>(D) * 1e-6,
          static_cast<double>(dr) * 1e-6, static_cast<double>(mTimeOffset) * 1e-6, I, m_K);
    mTimeOffset = valid ? takeD - static_cast<int64_t>(takeDr)
                        : static_cast<int64_t>(static_cast<double>(mTimeOffset) + m_K);
    // An unusable latch puts the next anchor a sample later: an IMU whose edges
    // are locked to GNSS time would otherwise latch the whole second at every
    // anchor and the model would never learn a drift (no tick ever maps to a time).
    lastTick = valid ? takeDr : dr + tor;
    trace(1, "dr_tick_2: %.6f\n", static_cast<double>(mTimeOffset) * 1e-6);
    if (locked && semGive(lock) != OK) std::perror("semGive fail");
    mLastImuDR = dr;
}

int GetArmClockPara(int64_t tick, double* offset, double* rate) {
    SEM_ID lock = m_lock.load(std::memory_order_acquire);
    if (!lock || semTake(lock, NO_WAIT) != OK) {
        trace(1, "get clock lock fail\n");
        return 0;
    }
    const uint32_t n = m_nNum;
    const uint64_t last = lastTick;
    const int64_t off = mTimeOffset;
    const double k = m_K;
    if (semGive(lock) != OK) std::perror("semGive fail");
    if (!offset || !rate || (k == 0.0 && n == 0)) return 0;
    const double g = static_cast<double>(tick) - static_cast<double>(last);
    if (std::fabs(g) > 10000000.0) {
        trace(1, "get clock offset fail: %.3f\n", g * 1e-6);
        return 0;
    }
    if (std::fabs(k) > 500000.0) {
        trace(1, "large clock offset: %.3f\n", k);
        return 0;
    }
    *offset = g * k / (1000000.0 - k) + static_cast<double>(off);
    *rate = 1000000.0 - k;
    return 1;
}

int GetTimeByArmClock(int64_t tick, GnssTime* out) {
    if (!out) return 0;
    double offset = 0, rate = 0;
    if (!GetArmClockPara(tick, &offset, &rate)) return 0;
    const double t = offset + static_cast<double>(tick);
    out->time = static_cast<int64_t>(std::floor(t * 1e-6));
    out->sec = std::fmod(t, 1000000.0) * 1e-6;
    return 1;
}

// ---- the per-sample log ----

namespace {
FILE* sampleLogFile() {
    static FILE* const file = OpenEnvLog("RCV_IMU_SAMPLE_LOG");
    return file;
}
}  // namespace

bool ImuSampleLogOn() {
    return sampleLogFile() != nullptr;
}

void ImuSampleLog(const char* format, ...) {
    FILE* f = sampleLogFile();
    if (!f) return;
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(tickgetus()), text);
}

// ---- the sample ----

int ImuGetMeas(ImuSample* sample, int filter) {
    if (!sample) return -1;
    const int type = mImuType.load();
    const uint64_t readAt = static_cast<uint64_t>(tickgetus());
    int result = 0;
    bool epson = false;
    uint8_t b[32];
    switch (type) {
        case 1:
        case 3:
        case 10:
            std::memset(b, 0, sizeof b);
            IMU_Read(0x1C, b, 32, 0);
            for (int k = 0; k < 3; ++k) {
                sample->gyro[k] = lowFirst(b, 4 + 2 * k);
                sample->accel[k] = lowFirst(b, 10 + 2 * k);
            }
            sample->temperature = word16(b, 0);
            sample->chipTime = word16(b, 1);
            sample->counter = word16(b, 3);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
            std::memset(b, 0, sizeof b);
            IMU_Read(0x0A, b, 32, 0);
            sample->counter = word16(b, 0);
            sample->temperature = highFirst(b, 2);
            for (int k = 0; k < 3; ++k) {
                sample->gyro[k] = highFirst(b, 4 + 2 * k);
                sample->accel[k] = highFirst(b, 10 + 2 * k);
            }
            epson = true;
            break;
        case 4:
            result = ProcTDK_GetMeas(sample);
            break;
        case 12:
            result = ProcST_GetMeas(sample, filter);
            break;
        case 13:
            result = ProcMurataSCHA634_GetMeas(sample);
            break;
        case 14:
            result = ProcEpsonSGPM02_GetMeas(sample);
            break;
        default:
            sample->imuType = static_cast<uint8_t>(type);
            return 0;
    }
    // The chip's words were taken at the latest now (a read held up midway may
    // have found a later sample than the one there when it began).
    const uint64_t readEnd = static_cast<uint64_t>(tickgetus());
    ImuObject* o = static_cast<ImuObject*>(GetStreamPort(kImuStreamType));
    RcvBoardState* s = Source_GetRcvState();
    ImuStreamRecord rec{};
    rec.drTick = o ? o->tick.load(std::memory_order_acquire) : 0;
    rec.pb = 0;
    rec.input = (s && std::atomic_ref<uint8_t>(s->imuExpand).load()) ? 1 : 0;
    rec.readTick = readAt;
    rec.enableTick = o ? o->enabledAt.load(std::memory_order_acquire) : 0;
    GnssTime t{};
    ImuGetEventTime(&t, &rec);
    // A read after a late one may return the sample that read already took (it
    // found the newer sample in the chip and took its edge's time): a chip that
    // numbers its samples tells, and the sample is not given twice.
    const bool numbered = type == 1 || type == 3 || type == 10 || type == 14;
    if (result == 0 && numbered) {
        if (m_lastCounterKnown && sample->counter == m_lastCounter) result = 1;
        // The number also tells which sample the data is.  An edge served late
        // may find the next sample's data in the chip before that sample's edge
        // came: the data counted on further than the edges' times did, and its
        // time is the later edge's, a sample on per number.  A time read from
        // the latch and the same as the last sample's is that sample's edge
        // still in the latch, and counts too; a time of the model near the last
        // does not, or a tag once a sample late would push every later one on.
        // Nor is a sample moved to an edge that had not come when it was read:
        // the last tag was late (its edge's routine was), and the steps counted
        // from it fall short.  A time read from the latch is an edge's own:
        // further past the last tag than the whole samples counted (by more
        // than a stamp's usual lateness), it counts from a last tag late by
        // more than half a sample, the steps one short, and is not moved.
        const int64_t tor = static_cast<int64_t>(IMUTor.load());
        const int64_t tagUs = t.time * 1000000 + std::llround(t.sec * 1e6);
        if (result == 0 && m_lastCounterKnown && m_lastTagUs != 0 && tor > 0 && t.time != 0) {
            const int64_t numbers = static_cast<uint16_t>(sample->counter - m_lastCounter);
            const int64_t steps = (tagUs - m_lastTagUs + tor / 2) / tor;
            const bool lastEdge =
                m_latchUs != 0 && std::llabs(tagUs - m_latchUs) <= 1 && std::llabs(tagUs - m_lastTagUs) <= 1;
            const int64_t moved = tagUs + (numbers - steps) * tor;
            const bool comeWhenRead =
                mTimeOffset == 0 || moved <= static_cast<int64_t>(readEnd) + mTimeOffset + tor / 4;
            const int64_t pastSteps = tagUs - m_lastTagUs - steps * tor;
            const int64_t lateStamp = static_cast<int64_t>(usualLateStamp(static_cast<uint64_t>(tor)));
            const bool lastTagLate = m_latchUs != 0 && !lastEdge && pastSteps > lateStamp;
            if ((steps >= 1 || lastEdge) && !lastTagLate && numbers > steps && numbers <= steps + 2 &&
                comeWhenRead) {
                t = fromMicros(moved);
                // A time of the model, moved on, keeps the lateness of the stamp
                // it came from (one served late, the words read after the next
                // edge).  The latch, read now, holds the moved-to edge itself
                // unless yet another came since: then it lies a sample further
                // on, past what a stamp's usual lateness explains.  Its own time
                // is taken.
                if (m_latchUs == 0) {
                    GnssTime latched{};
                    const int64_t L = readLatchUs(rec, &latched);
                    if (L % 1000000 != 0 && L > moved - tor / 2 && L <= moved + lateStamp) t = latched;
                }
            } else if (numbers >= 1 && numbers <= 2 && mTimeOffset != 0 &&
                       m_lastTagUs + numbers * tor - tagUs > lateStamp) {
                // The stamp was served late, by most of a sample, and the read
                // began after the next edge: the words are that edge's sample
                // (the number says so) but the model's time of the stamp falls
                // short of it.  The latch holds that edge when it came after the
                // stamp's time by more than a stamp's usual lateness, within a
                // sample, and before the read began: its time is taken.
                int64_t L = m_latchUs;
                GnssTime latched = fromMicros(L);
                if (L == 0) L = readLatchUs(rec, &latched);
                if (L % 1000000 != 0 && L - tagUs > lateStamp && L - tagUs < tor &&
                    L <= static_cast<int64_t>(readAt) + mTimeOffset)
                    t = latched;
            }
        }
        if (result == 0) m_lastTagUs = t.time * 1000000 + std::llround(t.sec * 1e6);
        m_lastCounter = sample->counter;
        m_lastCounterKnown = true;
    }
    int week = 0;
    sample->sow = time2gpst(t, &week);
    sample->week = week;
    if (ImuSampleLogOn())
        ImuSampleLog("M read dr %llu at %llu cnt %u tag %.6f res %d off %lld anchor %llu",
                     static_cast<unsigned long long>(rec.drTick), static_cast<unsigned long long>(readAt),
                     static_cast<unsigned>(sample->counter), sample->sow, result,
                     static_cast<long long>(mTimeOffset), static_cast<unsigned long long>(lastTick));
    if (epson) sample->imuTime = std::floor(sample->sow) + sample->counter * 1.6e-5;
    sample->readTick = static_cast<double>(rec.drTick) * 1e-6;
    sample->imuType = static_cast<uint8_t>(type);
    return result;
}

// ---- test hooks ----

void ImuClock_Load(const ImuClockState& state) {
    SEM_ID lock = ensureLock();
    if (lock) semTake(lock, WAIT_FOREVER);
    mTimeOffset = state.timeOffset;
    lastTick = state.lastTick;
    m_K = state.k;
    m_nNum = state.num;
    mLastImuDR = state.lastDr;
    m_lowTries = 0;
    m_lastCounterKnown = false;
    m_lastTagUs = 0;
    if (lock) semGive(lock);
}

ImuClockState ImuClock_Get() {
    SEM_ID lock = ensureLock();
    if (lock) semTake(lock, WAIT_FOREVER);
    ImuClockState s{mTimeOffset, lastTick, m_K, m_nNum, mLastImuDR};
    if (lock) semGive(lock);
    return s;
}

void Imu_ResetForTest() {
    mImuType.store(-1);
    nImuRstPin.store(-1);
    IMUTor.store(kDefaultTor);
    TimeUptGap.store(kDefaultUptGap);
    ImuClock_Load(ImuClockState{});
    m_badAnchors = 0;
    m_farLowSince = 0;
    ProcST_ResetForTest();
}
