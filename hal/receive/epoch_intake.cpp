#include "hal/receive/epoch_intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "gnss/gtime.h"
#include "hal/base/board_identity.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/base/task_loop.h"
#include "hal/receive/epoch_losses.h"
#include "hal/receive/odometer.h"
#include "hal/receive/shared_words.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "platform/gpio.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "stream/stream.h"

namespace {

// tFPGA's own memory.
uint32_t nLastSow = 0;
uint32_t nLastSeg = 0;
uint64_t FPGA_Delay[2] = {0, 0};
double m_lastDiff = 0.0;
int32_t m_badNum = 0;

constexpr double kWeek = 604800.0;
constexpr double kFreshAge = 6.0;  // s
constexpr uint32_t kFreshCount = 6;
constexpr double kNavTolerance = 1.5;  // s

bool singleAntenna() {
    return GetSingleAntMode() == 1;
}

double obsInterval(const HalState* hal) {
    return hal->config.obsInterval;
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// GPS time of a block header (BeiDou week, second and fraction).
GnssTime blockTime(const ObsBlockHeader& h) {
    return bdt2gpst(bdt2time(static_cast<int>(h.week), h.second + h.fraction * 1e-4));
}

bool hasSolution(const HalReceiveState* hal) {
    // The last solution: its status byte (0 or 7 means none).
    Solution sol;
    std::memcpy(&sol, hal->solution, sizeof sol);
    return sol.stat != 0 && sol.stat != 7;
}

RawState* masterRaw(FpgaObject* o) {
    return o ? static_cast<RawState*>(o->masterRaw) : nullptr;
}

Stream* fpgaStream(HalState* hal) {
    const int i = ProcRcv_FpgaStreamIndex(hal);
    return i < 0 ? nullptr : &hal->streams[i];
}

// tFPGA never waits for the decoders' lock (tOBS holds it through a whole
// epoch, and the board's next epoch would be lost meanwhile): with it busy, its
// holder clears the lock times as it next takes it.
void clearSlaveLocks(Stream* stream) {
    FpgaObject* o = static_cast<FpgaObject*>(stream->object);
    if (!o || !o->slaveRaw) return;
    if (!FPGA_RawTryLock(o)) {
        o->slaveLocksToClear.store(true);
        return;
    }
    clear_lockt(static_cast<RawState*>(o->slaveRaw));
    FPGA_RawUnlock(o);
}

}  // namespace

void ProcRcv_IntakeReset() {
    nLastSow = nLastSeg = 0;
    FPGA_Delay[0] = FPGA_Delay[1] = 0;
    m_lastDiff = 0.0;
    m_badNum = 0;
}

int ProcRcv_FpgaStreamIndex(HalState* hal) {
    if (!hal) return -1;
    for (int i = 0; i < HAL_STREAM_NUM; i++) {
        if (hal->streams[i].state == 1 && hal->streams[i].type == STR_FPGA) return i;
    }
    return -1;
}

int ProcRcv_IsOutRaw(HalState* hal) {
    if (!hal) return 0;
    for (const Stream& s : hal->streams) {
        if (s.state == 1 && s.txMode == 17) return 1;
    }
    return 0;
}

int ProcRcv_FpgaIntRead(HalState* hal, int streamIndex, int side, uint32_t flags[kIntFlagWords],
                        uint64_t* tick) {
    if (!hal || streamIndex < 0 || streamIndex >= HAL_STREAM_NUM || side < 0 || side > 1) return -1;
    if (side == 1 && singleAntenna()) return -1;
    Stream* stream = &hal->streams[streamIndex];
    trace(2, "FPGA %d Int Read Start\n", side);
    uint8_t raw[kIntFlagWords * 4] = {};
    int pb = side;
    int n = Str_Read(stream, raw, sizeof raw, kIntFlagAddress, &pb);
    if (n < static_cast<int>(sizeof raw)) {
        trace(1, "str read fpga irq err Len = %d\n", n);
        return -1;
    }
    uint32_t w0 = le32(raw);
    if (w0 == 0 || (w0 & ~kIntFlagMask) != 0) {
        trace(1, "Int Read Err, Retry\n");
        pb = side;
        n = Str_Read(stream, raw, sizeof raw, kIntFlagAddress, &pb);
        if (n < static_cast<int>(sizeof raw)) {
            trace(1, "str read fpga irq err Len = %d\n", n);
            return -1;
        }
    }
    for (int i = 0; i < kIntFlagWords; i++) flags[i] = le32(raw + 4 * i);
    trace(2, "Flag 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X\n", flags[0], flags[1], flags[2], flags[3], flags[4]);
    uint8_t ack[kIntFlagWords * 4];
    for (int i = 0; i < kIntFlagWords; i++) putLe32(ack + 4 * i, flags[i]);
    n = Str_Write(stream, ack, sizeof ack, kIntFlagAddress, side);
    if (n < static_cast<int>(sizeof ack)) {
        trace(1, "str write fpga irq err Len = %d \n", n);
        return -1;
    }
    FpgaObject* o = static_cast<FpgaObject*>(stream->object);
    if (o) {
        if (tick) *tick = side == 0 ? o->masterTick.load() : o->slaveTick.load();
        if (side == 0)
            vxbGpioIntEnable(static_cast<uint32_t>(o->masterLine), vxbFPGAIsr, o);
        else
            vxbGpioIntEnable(static_cast<uint32_t>(o->slaveLine), vxbFPGAIsr_S, o);
    }
    return 0;
}

int ProcRcv_GetObs(HalState* hal, ObsBlock* block, Stream* stream, EpochTicks* ticks, int side) {
    if (!hal || !block || !ticks || side < 0 || side > 1) return 0;
    if (side == 1 && singleAntenna()) return 0;
    (void)stream;
    if (PtlBpGetOBS(block, side) != 0) {
        trace(1, "read obs fail\n");
        return 0;
    }
    ObsBlockHeader& h = block->header;
    const uint64_t intTick = side == 0 ? ticks->masterTick : ticks->slaveTick;
    FPGA_Delay[side] = static_cast<uint64_t>(tickgetus()) - intTick;
    trace(1, "FPGA OBS_%d: %.4f; dr %.6f %llu us; flag: %d\n", side, h.second + h.fraction * 0.0001,
          intTick / 1e6, static_cast<unsigned long long>(FPGA_Delay[side]),
          static_cast<int>(h.timeCorrection));
    if (side == 0) {
        // A block up to 101 units (10.1 ms) after the last one is that block read
        // again; at 100 Hz the next epoch itself comes 100 units later, so the
        // window stays below the observation interval.
        const uint32_t units = static_cast<uint32_t>(std::lround(obsInterval(hal) * 10000.0));
        const uint32_t window = units > 0 && units <= 101u ? units - 1 : 101u;
        // A block remembered off the grid was read while the next one was put out
        // (its fraction one unit late): a later block on the grid is a new epoch.
        const bool afterOffGrid =
            units > 0 && nLastSeg % units != 0 && h.fraction % units == 0 && h.fraction > nLastSeg;
        if (h.second == nLastSow && h.fraction - nLastSeg <= window && !afterOffGrid) {
            trace(1, "FPGA OBS Repeat\n");
            return 0;
        }
        nLastSow = h.second;
        nLastSeg = h.fraction;
    }
    const int u = static_cast<int>(obsInterval(hal) * 10000.0);
    if (u == 0 || h.fraction % static_cast<uint32_t>(u) == 0) return 1;
    h.count = 0;
    if (side == 1 && h.timeCorrection == 0) return 0;
    trace(1, "FPGA %d delay ~10ms, discard, udelay %llu us, FPGA dr time %.6f %.6f OverTime %d\n", side,
          static_cast<unsigned long long>(FPGA_Delay[side]), ticks->masterTick / 1e6, ticks->slaveTick / 1e6,
          static_cast<int>(PtlBp_GetOverTime(side)));
    ProcHal_TaskPrioShow();
    return 0;
}

int PreProcessZerva(HalState* state, ObsBlock pair[2], FpgaObject* object, int masterValid, int slaveValid,
                    uint64_t masterTick, uint64_t slaveTick, double* delay) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !pair) return 0;
    ObsBlockHeader& M = pair[0].header;
    ObsBlockHeader& S = pair[1].header;
    const bool dual = !singleAntenna();
    // 1-2.
    StoreWord(hal->coarseAdjust, 0);
    if ((masterValid && M.timeCorrection < 2) || (slaveValid && S.timeCorrection < 2)) {
        StoreWord(hal->board->slaveAlignState, 0);
        S.count = 0;
    }
    // 3. Missing slave blocks.
    if (dual) {
        if (slaveValid) {
            StoreWord(hal->slaveMissingCount, 0);
            StoreWord(hal->slaveResetCount, 0);
        } else {
            const int32_t was = LoadWord(hal->slaveMissingCount);
            StoreWord(hal->slaveMissingCount, was + 1);
            if (was >= 2) {
                trace(1, "reset slave\n");
                StoreWord(hal->board->slaveAlignState, 0);
                StoreWord(hal->slaveMissingCount, 0);
                StoreWord(hal->slaveResetCount, LoadWord(hal->slaveResetCount) + 1);
            }
        }
    }
    // 4. Matching pair.
    bool accept = false;
    bool toStep8 = false;
    const bool fine = M.timeCorrection >= 3 && S.timeCorrection >= 3;
    const int32_t fracDiff = static_cast<int32_t>(M.fraction) - static_cast<int32_t>(S.fraction);
    const bool match = masterValid == slaveValid && M.week == S.week && M.second == S.second &&
                       (fine ? M.fraction == S.fraction : std::abs(fracDiff) < 100);
    if (match) {
        accept = true;
    } else if (!masterValid) {  // 5.
        return 0;
    } else if (!dual) {
        accept = true;
    } else if (!slaveValid) {
        toStep8 = true;
    } else if (M.timeCorrection != 0 && S.timeCorrection == 0) {  // 6.
        S.count = 0;
        accept = true;
    } else if (M.timeCorrection == 0) {
        toStep8 = true;
    } else {
        // 7. Coarse test.
        const GnssTime tM = blockTime(M), tS = blockTime(S);
        double d = timediff(tM, tS);
        if (M.timeCorrection == 1 || S.timeCorrection == 1) d = std::fmod(d, kWeek);
        const double I = obsInterval(hal);
        if (std::fabs(m_lastDiff) > 0.9 * I && std::fabs(d - m_lastDiff) < 0.015)
            m_badNum++;
        else
            m_badNum = 0;
        trace(1, "Coarse Adjust Error:%d %.6f %.6f\n", m_badNum, m_lastDiff, d);
        m_lastDiff = d;
        if (m_badNum == 0) {
            toStep8 = true;
        } else {
            StoreWord(hal->coarseAdjust, 1);
            S.count = 0;
            GnssTime nav{};
            int flags = 0;
            bool compare = false;
            if (GetTimeFromNav(masterRaw(object), &nav)) {
                if (gettracelevel() >= 1) trace(1, "Nav time: %s\n", time_str(nav, 3));
                compare = true;
            } else if (I > 0 && m_badNum > 60.0 / I) {
                trace(1, "Reset by timeout\n");
                nav = GnssTime{};
                compare = true;
            }
            if (compare) {
                double d1 = timediff(tM, nav), d2 = timediff(tS, nav);
                if (M.timeCorrection == 1) d1 = std::fmod(d1, kWeek);
                if (S.timeCorrection == 1) d2 = std::fmod(d2, kWeek);
                trace(1, "diff1=%.6f\n", d1);
                trace(1, "diff2=%.6f\n", d2);
                if (std::fabs(d1) > kNavTolerance) flags |= 1;
                if (std::fabs(d2) > kNavTolerance) flags |= 2;
            }
            if (flags == 0) {
                if (!hasSolution(hal)) {
                    accept = true;
                } else {
                    flags = 2;
                }
            }
            if (!accept) {
                ProcRcv_ResetTime(hal, nullptr, flags);
                m_lastDiff = 0.0;
                m_badNum = 0;
                accept = true;
            }
        }
    }
    // 8.
    if (toStep8 && !accept) {
        if (LoadWord(hal->board->slaveAlignState) >= 3 && (!slaveValid || S.count != 0)) return 0;
    }
    // 9.
    double x = 0.0;
    if (dual) x = (static_cast<double>(slaveTick) - static_cast<double>(masterTick)) / 1e6;
    if (delay) *delay = x;
    StoreWord(hal->board->slaveDelay, x);
    return 1;
}

void ProcRcv_ResetTime(HalState* hal, RawState* raw, int flags) {
    if (!hal || flags == 0) return;
    trace(1, "Reset: Time Error: %d\n", flags);
    if (flags & 1) {
        SoftResetPB(0);
        StoreWord(hal->board->timeStatus[0], 0);
        if (!raw) {
            Stream* s = fpgaStream(hal);
            if (s && s->object) raw = masterRaw(static_cast<FpgaObject*>(s->object));
        }
        NavTime_ClearCounts(raw);
        SetPPSAdjustStatus(0);
        GB_Set1ppsPulse(0);
        ClkLoopFilterReset(1);
    }
    if (flags & 2) {
        SoftResetPB(1);
        StoreWord(hal->board->timeStatus[1], 0);
    }
    StoreWord(hal->board->slaveAlignState, 0);
    StoreWord(hal->board->timeVerified, 0);
}

int GetTimeFromNav(const RawState* raw, GnssTime* out) {
    if (!raw) return 0;
    NavTimeCandidates c;
    NavTime_Snapshot(raw, &c);
    const double now = static_cast<double>(tickgetus());
    double age[2];
    bool fresh[2];
    for (int i = 0; i < 2; i++) {
        age[i] = (now - static_cast<double>(c.tick[i])) / 1e6;
        fresh[i] = c.count[i] >= kFreshCount && age[i] <= kFreshAge;
    }
    if (fresh[0] && fresh[1]) {
        if (gettracelevel() >= 1) {
            char a[64], b[64];
            time2str(timeadd(c.time[0], age[0]), a, 3);
            time2str(timeadd(c.time[1], age[1]), b, 3);
            trace(1, "Bad Nav time: %s %s\n", a, b);
        }
        return 0;
    }
    for (int i = 0; i < 2; i++) {
        if (!fresh[i]) continue;
        if (out) *out = timeadd(c.time[i], age[i]);
        return 1;
    }
    trace(1, "No Nav time\n");
    return 0;
}

int CheckMonitor(int mode, HalState* hal, int side, const ObsBlock pair[2], double x, FpgaObject* object,
                 int masterValid, int slaveValid, const uint64_t P[2], const uint64_t Q[2], int streamIndex) {
    if (!hal || !pair || !P || !Q) return 0;
    const int L = LoadWord(hal->board->slaveAlignState);
    const double I = obsInterval(hal);
    int result = 0;
    if (mode != 0) {
        if (L == 0 || L == 4) {
            result = side != 0 ? 0 : (mode == 2 ? 1 : 2);
        } else if (masterValid == 1 && slaveValid == 1) {
            if (side != 0) {
                x = P[0] == 0 ? 0.0 : (static_cast<double>(Q[1]) - static_cast<double>(P[0])) / 1e6;
                result = (side == 1 && x < 0) ? 1 : 0;
            } else {
                x = P[1] == 0 ? 0.0 : (static_cast<double>(P[1]) - static_cast<double>(Q[0])) / 1e6;
                result = x > 0 ? 1 : 0;
            }
        }
    } else if (L != 0 || side != 0) {
        if (L == 0 || L == 4)
            result = side == 0 ? 2 : 0;
        else
            result = ((side == 1 && x < 0) || (side == 0 && x > 0)) ? 1 : 0;
    } else {
        const ObsBlockHeader& M = pair[0].header;
        const ObsBlockHeader& S = pair[1].header;
        if (M.timeCorrection < 2 || S.timeCorrection < 2) {
            result = 2;
        } else {
            StoreWord(hal->board->slaveAlignState, 1);
            double d = timediff(blockTime(M), blockTime(S));
            if (M.timeCorrection == 1 || S.timeCorrection == 1) d = std::fmod(d, kWeek);
            m_lastDiff = d;
            result = 0;
            if (object && object->slaveSem && semTake(object->slaveSem, NO_WAIT) == OK) {
                if (x < -1.5 * I && I > 0) {
                    trace(1, "discard slave obs 1\n");
                    double D = x;
                    while (D < -0.5 * I) D += I;
                    const double w =
                        D + 0.0005 - (static_cast<double>(tickgetus()) - static_cast<double>(Q[0])) / 1e6;
                    if (w > 0 && w < std::min(0.5 * I, 0.02)) {
                        trace(1, "wait slave obs: %.0f us\n", w * 1e6);
                        usleep_enough(static_cast<int>(std::lround(w * 1e6)));
                    }
                } else {
                    trace(1, "discard slave obs 2\n");
                    if (streamIndex >= 0 && streamIndex < HAL_STREAM_NUM) {
                        uint8_t block[kIntFlagWords * 4] = {};
                        putLe32(block, 1);
                        Str_Write(&hal->streams[streamIndex], block, sizeof block, kIntFlagAddress, 1);
                    }
                }
                m_lastDiff += I;
                vxbGpioIntEnable(static_cast<uint32_t>(object->slaveLine), vxbFPGAIsr_S, object);
                trace(1, "diff=%.6f\n", m_lastDiff);
            }
        }
    }
    trace(1, "FPGA %d fDelay %.6f nReverse %d\n", side, x, result);
    return result;
}

namespace {

// The baseband link tFPGA serves and the epoch buffers it fills (about 138 KB,
// made once at the task's start: nothing is allocated per epoch).
struct IntakeBuffers {
    ObsBlock pair[2];
    RawObsEpoch epoch;
    NavMessage navMsg;
    // A slave block of a later epoch read in a master's cycle, with its
    // interrupt's stamp, kept for the master's next cycle.
    ObsBlock heldSlave;
    uint64_t heldSlaveTick = 0;
    bool slaveHeld = false;
};

struct Intake {
    HalState* hal;
    int si;
    Stream* stream;
    FpgaObject* o;
    IntakeBuffers* buf;
};

// How far a block stamped second and fraction (0.1 ms units) is behind the
// master block's epoch, in those units (negative: ahead of it), across the
// week's end.
int64_t UnitsBehindMaster(const Intake& in, uint32_t second, uint32_t fraction) {
    constexpr int64_t kUnitsPerSecond = 10000;
    constexpr int64_t kWeekUnits = 604800 * kUnitsPerSecond;
    const ObsBlockHeader& m = in.buf->pair[0].header;
    int64_t d = (static_cast<int64_t>(m.second) - static_cast<int64_t>(second)) * kUnitsPerSecond +
                static_cast<int64_t>(m.fraction) - static_cast<int64_t>(fraction);
    if (d < -kWeekUnits / 2) d += kWeekUnits;
    if (d > kWeekUnits / 2) d -= kWeekUnits;
    return d;
}

// Units behind the master's epoch are as far as "steps" intervals (within half
// an interval): 1 the epoch before, -1 the next.
bool StepsBehindMaster(const Intake& in, int64_t behind, int steps) {
    const int64_t interval = std::lround(obsInterval(in.hal) * 10000.0);
    const int64_t off = behind - steps * interval;
    return interval > 0 && 2 * off < interval && -2 * off < interval;
}

// How far the side's window's unread block is behind the master block's epoch,
// in units of 0.1 ms (negative: ahead of it); false when the window holds no
// unread block (its observation flag clear) or cannot be read.
bool WindowBehind(Intake& in, int side, int64_t* behind) {
    uint8_t flag[4] = {};
    uint8_t time[8] = {};
    int from = side;
    if (Str_Read(in.stream, flag, sizeof flag, kIntFlagAddress, &from) < static_cast<int>(sizeof flag))
        return false;
    from = side;
    if (Str_Read(in.stream, time, sizeof time, kObsSecondAddress, &from) < static_cast<int>(sizeof time))
        return false;
    if (!(le32(flag) & 1u)) return false;
    *behind = UnitsBehindMaster(in, le32(time), le32(time + 4));
    return true;
}

// A slave block that far behind the master block's epoch belongs to a later
// master cycle: it is the next epoch's, or one further on while the master's
// window holds an unread block at least as late (a board behind its epochs put
// several out at once after the master's read, and the master's next cycle
// reads that one).  A slave steadily ahead of the master is none of these: the
// coarse test sees it.
bool IsLaterEpoch(Intake& in, int64_t behind) {
    if (in.buf->pair[0].header.second == 0) return false;
    if (StepsBehindMaster(in, behind, -1)) return true;
    const int64_t interval = std::lround(obsInterval(in.hal) * 10000.0);
    int64_t master = 0;
    return interval > 0 && -2 * behind > interval && WindowBehind(in, 0, &master) &&
           2 * (master - behind) < interval;
}

// A slave block just read is of a later epoch than the master block's.
bool BlockIsLaterEpoch(Intake& in, const ObsBlockHeader& slave) {
    return slave.second != 0 && IsLaterEpoch(in, UnitsBehindMaster(in, slave.second, slave.fraction));
}

// The slave window's unread block is as far from the master's epoch as "steps"
// intervals (within half an interval): 0 this epoch, 1 the one before.
bool SlaveWindowHolds(Intake& in, int steps) {
    int64_t behind = 0;
    if ((steps != 0 && in.buf->pair[0].header.second == 0) || !WindowBehind(in, 1, &behind)) return false;
    return steps == 0 ? behind == 0 : StepsBehindMaster(in, behind, steps);
}

// The slave window's unread block belongs to a later master cycle.
bool SlaveWindowHoldsLater(Intake& in) {
    int64_t behind = 0;
    return WindowBehind(in, 1, &behind) && IsLaterEpoch(in, behind);
}

// The slave's window holds an unread block of the master's epoch.  An
// interrupt's stamp alone cannot tell: the host may run the slave's routine
// late, and a stamp half an interval off is then still this epoch's.
bool SlaveHoldsThisEpoch(Intake& in) {
    return SlaveWindowHolds(in, 0);
}

// A slave interrupt just taken belongs to a later epoch, and is given back for
// that epoch's cycle, whose master interrupt comes with it, instead of being
// paired with or drained for this one (taking it here would leave every later
// master one slave epoch behind):
// - its window holds a later epoch's block (IsLaterEpoch): the board put this
//   epoch out late and the slave's next blocks overwrote it before the slave's
//   routine ran;
// - or it was stamped more than half an interval after the master's (at high
//   rates the slave waits reach past the next epoch), unless its window still
//   holds this epoch's block: then its routine ran late.
bool GiveBackLaterSlave(Intake& in, uint64_t masterTick) {
    const double ahead = static_cast<double>(in.o->slaveTick.load()) - static_cast<double>(masterTick);
    if (SlaveWindowHoldsLater(in)) {
        trace(1, "slave block of a later epoch: given back\n");
    } else {
        if (masterTick == 0 || ahead <= 0.5 * obsInterval(in.hal) * 1e6) return false;
        if (in.buf->pair[0].header.second != 0 && SlaveHoldsThisEpoch(in)) return false;
        trace(1, "slave interrupt of the next epoch: %.0f us after the master\n", ahead);
    }
    semGive(in.o->slaveSem);
    return true;
}

// Keeps the slave block just read, of a later epoch, for the master's next
// cycle: its flag was taken here, and unless the board put the next one out
// since, the window has no flag left for that cycle to wait for.
void HoldSlave(Intake& in, uint64_t tick) {
    in.buf->heldSlave = in.buf->pair[1];
    in.buf->heldSlaveTick = tick;
    in.buf->slaveHeld = true;
}

// The master's next cycle after a slave block was kept: the block is this
// epoch's slave block when it is of the master's epoch and the window holds
// no flagged block of that epoch (which the cycle then reads as usual).  It is
// not kept longer.
bool TakeHeldSlave(Intake& in, EpochTicks* ticks) {
    if (!in.buf->slaveHeld) return false;
    in.buf->slaveHeld = false;
    const ObsBlockHeader& h = in.buf->heldSlave.header;
    if (UnitsBehindMaster(in, h.second, h.fraction) != 0 || SlaveHoldsThisEpoch(in)) return false;
    trace(1, "slave block of this epoch: kept from the cycle before\n");
    in.buf->pair[1] = in.buf->heldSlave;
    ticks->slaveTick = in.buf->heldSlaveTick;
    ticks->slaveValid = 1;
    return true;
}

// A wait for the slave's interrupt, in ticks: as asked, but no longer than one
// observation interval (a tick at least).  A longer one (two ticks are two
// intervals at 100 Hz) lets the master's next epoch be overwritten while tFPGA
// waits for a slave interrupt that does not come.
int SlaveWaitTicks(const HalState* hal, int ticks) {
    const int perInterval = static_cast<int>(obsInterval(hal) * sysClkRateGet() + 1e-9);
    return std::max(1, std::min(ticks, perInterval));
}

// 5a. The slave's observations of the epoch, when its interrupt came in time:
// 1 read, -1 too old (dropped), 0 none.
int ReadSlaveObservations(Intake& in, EpochTicks* ticks, uint32_t* slaveFlags) {
    HalState* hal = in.hal;
    FpgaObject* o = in.o;
    ObsBlock* pair = in.buf->pair;
    std::memset(slaveFlags, 0, kIntFlagWords * sizeof slaveFlags[0]);
    if (TakeHeldSlave(in, ticks)) return 1;
    trace(2, "Slave Wait Sem\n");
    if (semTake(o->slaveSem, SlaveWaitTicks(hal, 2)) != OK) return 0;
    if (GiveBackLaterSlave(in, ticks->masterTick)) return 0;
    trace(2, "Slave Get Sem\n");
    if (SlaveWindowHolds(in, 1)) {
        // Its master block is gone: the slave's is set aside (acknowledged, the
        // line enabled again), and the slave's next interrupt is this epoch's.
        trace(1, "slave block of the epoch before: set aside\n");
        ProcRcv_FpgaIntRead(hal, in.si, 1, slaveFlags, &ticks->slaveTick);
        if (semTake(o->slaveSem, SlaveWaitTicks(hal, 2)) != OK) {
            trace(1, "no slave block of this epoch in time\n");
            pair[1].header.count = 0;
            return -1;
        }
        trace(2, "Slave Get Sem\n");
    }
    const double age = (static_cast<double>(tickgetus()) - static_cast<double>(o->slaveTick.load())) / 1e6;
    // Left over from an earlier epoch, unless the window has this epoch's block
    // by now (put out after that interrupt, with the line still disabled since).
    if (age > 0.5 * obsInterval(hal) && !SlaveHoldsThisEpoch(in)) {
        trace(1, "discard slave: %.3f\n", age * 1e6);
        ProcRcv_FpgaIntRead(hal, in.si, 1, slaveFlags, &ticks->slaveTick);
        pair[1].header.count = 0;
        pair[1].header.timeCorrection = PtlBp_GetTimeMend(1);
        if (pair[1].header.timeCorrection != 0) ProcHal_TaskPrioShow();
        return -1;
    }
    trace(2, "Slave Int Read\n");
    int usable = 0;
    if (ProcRcv_FpgaIntRead(hal, in.si, 1, slaveFlags, &ticks->slaveTick) == 0 && (slaveFlags[0] & 1u)) {
        trace(2, "Slave Obs Read\n");
        usable = ProcRcv_GetObs(hal, &pair[1], in.stream, ticks, 1);
        if (usable == 1) trace(2, "Slave Obs Read Done\n");
        // The board put the next epoch out after the acknowledgement, before or
        // during the read: the block read is a later epoch's, or torn.  That
        // block stays flagged in the window, with its interrupt, for the master's
        // cycle of its epoch (acknowledging it here would leave that cycle none);
        // one read whole is also kept (HoldSlave), in case its flag was the one
        // taken here.
        const bool nextRead = BlockIsLaterEpoch(in, pair[1].header);
        const bool interrupted = o->slaveTick.load() != ticks->slaveTick;
        if (nextRead || ((usable != 1 || interrupted) && SlaveWindowHoldsLater(in))) {
            trace(1, "slave block of a later epoch: left for it\n");
            if (nextRead && usable == 1) HoldSlave(in, ticks->slaveTick);
            if (nextRead || usable != 1) {
                std::memset(&pair[1].header, 0, sizeof pair[1].header);
                return 0;
            }
        } else if (interrupted) {
            uint64_t second = 0;
            ProcRcv_FpgaIntRead(hal, in.si, 1, slaveFlags, &second);
            trace(1, "Slave Obs Repeat %.3f %.3f\n", ticks->slaveTick / 1e6, second / 1e6);
        }
    }
    if (usable != 1) return 0;
    ticks->slaveValid = 1;
    return 1;
}

// 5b. The master's read failed: after three in a row the slave alignment starts again.
void MasterFailed(Intake& in) {
    HalReceiveState* hal = ReceiveState(in.hal);
    const int32_t was = LoadWord(hal->masterFailCount);
    StoreWord(hal->masterFailCount, was + 1);
    if (was >= 2) {
        trace(1, "reset slave\n");
        StoreWord(hal->board->slaveAlignState, 0);
        StoreWord(hal->masterFailCount, 0);
        clearSlaveLocks(in.stream);
    } else if (LoadWord(hal->board->slaveAlignState) <= 2) {
        clearSlaveLocks(in.stream);
    }
}

// 5. Observation step: master and (dual antenna) slave observations, paired
// and queued for tOBS; the slave's state (1 read, -1 dropped or master failed, 0 none).
int ObservationStep(Intake& in, bool dual, EpochTicks* ticks, uint32_t* slaveFlags) {
    HalReceiveState* hal = ReceiveState(in.hal);
    ObsBlock* pair = in.buf->pair;
    RawObsEpoch& epoch = in.buf->epoch;
    int slaveState = 0;
    const uint64_t t0 = static_cast<uint64_t>(tickgetus());
    if (ProcRcv_GetObs(hal, &pair[0], in.stream, ticks, 0) == 1) {
        ticks->masterValid = 1;
        StoreWord(hal->masterFailCount, 0);
        if (dual) slaveState = ReadSlaveObservations(in, ticks, slaveFlags);
        double delay = 1e-15;
        const int queue = PreProcessZerva(hal, pair, in.o, ticks->masterValid, ticks->slaveValid,
                                          ticks->masterTick, ticks->slaveTick, &delay);
        trace(1, "fDelay %.3fus\n", delay * 1e6);
        if (queue == 1) {
            epoch.tick = t0;
            epoch.master = pair[0];
            epoch.slave = pair[1];
            const bool kept = EpochLoss_Kept();
            const int unread = kept ? ProcDATA_Num_Msg(hal->dataQueue, kDataQueueRawObsId) : 0;
            const bool pushed =
                ProcDATA_Push_Msg(hal->dataQueue, kDataQueueRawObsId, &epoch, sizeof epoch) == 1;
            if (!pushed) trace(1, "ProcDATA_Push_Msg err: raw obs\n");
            if (kept)
                EpochLoss_Pushed(EpochLoss::QueueDropped, unread, kRawObsQueueSlots - 1,
                                 blockTime(epoch.master.header), pushed);
            GiveSemB(hal->semObs);
        }
        if (LoadWord(hal->board->slaveAlignState) <= 2) clearSlaveLocks(in.stream);
    } else {
        slaveState = -1;
        MasterFailed(in);
    }
    trace(1, "FPGA OBS %llu us\n", static_cast<unsigned long long>(tickgetus() - static_cast<int64_t>(t0)));
    return slaveState;
}

// 6. Navigation step: the messages of the flagged channels queued for tNAV.
void NavigationStep(Intake& in, const uint32_t* flags) {
    HalState* hal = in.hal;
    NavMessage& navMsg = in.buf->navMsg;
    const int64_t t1 = tickgetus();
    int read = 0;
    for (int ch = 0; ch < kNavChannels; ch++) {
        if (!(flags[1 + ch / 32] & (1u << (ch % 32)))) continue;
        if (PtlBpGetMsg(ch, &navMsg, 0) != 0) continue;
        read++;
        if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueBbNavId, &navMsg, sizeof navMsg) != 1)
            trace(1, "ProcDATA_Push_Msg err: raw nav\n");
    }
    if (read > 0) GiveSemB(hal->semNav);
    trace(2, "FPGA NAV %llu us\n", static_cast<unsigned long long>(tickgetus() - t1));
}

// 8-9. Probe data, and the odometer count at the whole second.
void ProbeAndOdometer(Intake& in) {
    ProcRcv_SendProbeData(in.hal);
    if (masterRaw(in.o)) {
        // As the decoders last left it, without waiting for their lock.
        const double fraction = in.o->masterSecond.load(std::memory_order_relaxed);
        if (fraction < 0.001 && ProcRcv_IsDMIEnabled(in.hal, -1)) ProcRcv_DMICNT(in.hal);
    }
}

}  // namespace

int ProcRcv_FPGA_Thread(HalState* shared) {
    HalReceiveState* hal = ReceiveState(shared);
    if (!hal) return 0;
    BoardStatus* st = GB_GetStatus();
    if (!st || st->pbLoaded.load() == 0) return 0;
    LogAdd(0, 0x4000);
    trace(1, "ProcRcv_FPGA 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    const int si = ProcRcv_FpgaStreamIndex(hal);
    if (si < 0) {
        LogDelete(0);
        return 0;
    }
    Stream* stream = &hal->streams[si];
    FpgaObject* o = static_cast<FpgaObject*>(stream->object);
    if (!o) {
        LogDelete(0);
        return 0;
    }
    vxbGpioIntEnable(static_cast<uint32_t>(o->masterLine), vxbFPGAIsr, o);
    ProcBpIntEnable(1, 0);
    if (!singleAntenna()) {
        vxbGpioIntEnable(static_cast<uint32_t>(o->slaveLine), vxbFPGAIsr_S, o);
        ProcBpIntEnable(1, 1);
    }
    std::unique_ptr<IntakeBuffers> buffers(new (std::nothrow) IntakeBuffers);
    if (!buffers) {
        trace(1, "ProcRcv_FPGA: no memory for the epoch buffers\n");
        LogDelete(0);
        return 0;
    }
    Intake in{.hal = hal, .si = si, .stream = stream, .o = o, .buf = buffers.get()};
    const int slice = sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1;
    while (LoadWord(hal->runFlag)) {
        // 1. Wait for the master interrupt, re-checking the run flag every slice.
        if (semTake(o->masterSem, slice) != OK) continue;
        if (!LoadWord(hal->runFlag)) break;
        // 2.
        std::memset(in.buf->pair, 0, sizeof in.buf->pair);
        std::memset(&in.buf->epoch, 0, sizeof in.buf->epoch);
        EpochTicks ticks{};
        uint32_t flags[kIntFlagWords] = {};
        uint32_t slaveFlags[kIntFlagWords] = {};
        if (stream->state != 1) continue;
        // 3.
        if (ProcRcv_FpgaIntRead(hal, si, 0, flags, &ticks.masterTick) != 0) continue;
        // 4.
        if (!LoadWord(hal->mainAppReady)) {
            ProcRcv_FpgaIntRead(hal, si, 1, flags, &ticks.slaveTick);
            continue;
        }
        // The antenna mode may change while the task runs (SETSINGLEANT).
        const bool dual = !singleAntenna();
        const int slaveState = flags[0] & 1u ? ObservationStep(in, dual, &ticks, slaveFlags) : 0;
        if (flags[0] & 4u) NavigationStep(in, flags);
        // 7. Drain a late slave interrupt.
        if (slaveState == -1 && dual) {
            std::memset(slaveFlags, 0, sizeof slaveFlags);
            if (semTake(o->slaveSem, SlaveWaitTicks(hal, 3)) == OK &&
                !GiveBackLaterSlave(in, ticks.masterTick))
                ProcRcv_FpgaIntRead(hal, si, 1, slaveFlags, &ticks.slaveTick);
        }
        ProbeAndOdometer(in);
    }
    FPGA_IntClose(o);
    LogDelete(0);
    trace(1, "Exit FPGA\n");
    return 0;
}
