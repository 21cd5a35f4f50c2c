// The solution step of the packing task: MainApp's values below 1000.
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "hal/output/hooks.h"
#include "hal/output/state.h"
#include "hal/output/self_check.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "hal/receive/epoch_intake.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/receive/receive_task.h"
#include "hal/receive/sat_visibility.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "hal/base/task_loop.h"
#include "ipc/kxipc.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "runtime/trace.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr int kTraceChunk = 16384;
constexpr int kDiffAgeHistory = 99;
constexpr int kClockTermsOffset = 112;  // receiver clock terms: six doubles
constexpr int kClockTermsSize = 6 * 8;

double Norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double Dist3(const double* a, const double* b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return Norm3(d);
}

// A whole multiple of `period` seconds, to 0.01 s.
bool WholeMultiple(double sow, double period) {
    double r = std::fmod(sow + 0.005, period);
    return r >= 0 && r < 0.01;
}

void MainAppTrace() {
    char text[kTraceChunk];
    int n;
    do {
        n = ProcSHM_Pop_Msg(SHM_CH_LOG, 0, text, kTraceChunk);
        if (n > 0) LogTrace(text, n);
    } while (n == kTraceChunk);
}

void AutoSelfCheck(HalState* hal, const SolutionRecord& rec) {
    char gnssText[kTraceChunk];
    char insText[kTraceChunk];
    SelfCheckReport gnssReport;
    InsSelfCheckReport insReport;
    // The packager's observation lists of the epoch: master, slave, then the base's.
    SelfCheckPackager packager{};
    packager.nMaster = rec.nMaster;
    packager.nSlave = rec.nSlave;
    packager.nBase = rec.nThird;
    const int nm =
        rec.nMaster < 0 ? 0 : (rec.nMaster > kSolutionRecordObs ? kSolutionRecordObs : rec.nMaster);
    const int ns =
        rec.nSlave < 0 ? 0 : (rec.nSlave > kSolutionRecordObs - nm ? kSolutionRecordObs - nm : rec.nSlave);
    packager.master = rec.obs;
    packager.slave = rec.obs + nm;
    packager.base = rec.obs + nm + ns;
    packager.nSlave = ns;
    packager.nBase =
        rec.nThird < 0
            ? 0
            : (rec.nThird > kSolutionRecordObs - nm - ns ? kSolutionRecordObs - nm - ns : rec.nThird);
    const int gnss = ProcSelfCheck_GetKXCHECK(&gnssReport, &packager, gnssText, kTraceChunk);
    const int ins = ProcSelfCheck_GetInsSelfCheck(&insReport, insText, kTraceChunk);
    if (gnss == 0 || ins == 0) {
        char all[2 * kTraceChunk];
        int n = std::snprintf(all, kTraceChunk, "AutoSelfCheck Error!!!\n");
        auto add = [&](const char* s) {
            if (n < kTraceChunk) n += std::snprintf(all + n, static_cast<size_t>(kTraceChunk - n), "%s", s);
        };
        if (gnss == 0) add(gnssText);
        if (ins == 0) add(insText);
        add("Please check error code or send command \"SETAUTOSELFCHECK OFF\" to disable it.\n");
        if (n > kTraceChunk) n = kTraceChunk;
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            const Stream& s = hal->streams[slot];
            if (s.state == 1 && s.type != STR_MEMBUF) ProcPackDist_Send2Stream(hal, slot, -1, all, n, 1);
        }
    }
    trace(1, "AutoSelfCheck Done\n%s", gnssText);
}

// 3. Solution time: the epoch's time of week for no solution, else the
// receiver time corrected by the clock bias.
void SolutionTime(SolutionRecord& rec) {
    Solution& pos = rec.pos.sol;
    if (pos.stat == 0 || pos.stat == 7) {
        int week = 0;
        const double sow = time2gpst(pos.time, &week);
        if (rec.tow - sow > 302400.0) --week;
        if (sow - rec.tow > 302400.0) ++week;
        pos.time = gpst2time(week, rec.tow);
    } else {
        pos.time = timeadd(pos.time, pos.dtr[0] / kLight);
    }
}

// Whether a record is a GNSS solution epoch: it has a position, or its time lies
// on the grid of the position interval MainApp works with (the configuration
// copy's; the module's own setting before the link is up).  Records between two
// position epochs carry none.
bool GnssEpoch(HalOutputState* hal, const SolutionRecord& rec) {
    if (rec.pos.sol.stat != 0) return true;
    double interval = 0;
    if (ProcSHM_LoadPosInterval(&interval) != 1 || !(interval > 0))
        interval = std::atomic_ref<double>(hal->config.posInterval).load();
    if (!(interval >= 0.001) || interval >= 1.0) interval = 1.0;
    const double k = std::round(rec.tow / interval);
    return std::fabs(rec.tow - k * interval) <= 0.001;
}

// 4-5. The copy in the state; the seconds since the previous solution (1 when
// out of 0-1).
double StoreInState(HalOutputState* hal, const SolutionRecord& rec, int quality) {
    const bool gnssEpoch = GnssEpoch(hal, rec);
    if (hal->stateLock && semTake(hal->stateLock, WAIT_FOREVER) != OK) perror("semTake fail");
    GnssTime previous;
    std::memcpy(&previous, hal->solution, sizeof previous);
    double dt = timediff(rec.pos.sol.time, previous);
    if (dt < 0 || dt > 1) dt = 1;
    uint8_t clock[kClockTermsSize];
    std::memcpy(clock, hal->solution + kClockTermsOffset, sizeof clock);
    std::memcpy(hal->solution, &rec.pos, HAL_SOLUTION_COPY_SIZE);
    if (quality == 0 || quality == 7 || rec.clockSource == 3)
        std::memcpy(hal->solution + kClockTermsOffset, clock, sizeof clock);
    std::memcpy(hal->solution2, &rec.heading, HAL_SOLUTION_COPY_SIZE);
    if (gnssEpoch) hal->lastGnss = {rec.pos.sol.time, rec.pos.sol.stat, rec.heading.sol.stat};
    hal->obsCount[0] = rec.nMaster;
    hal->obsCount[1] = rec.nSlave;
    std::atomic_ref<int32_t>(hal->solSatCount).store(rec.pos.sol.ns);
    if (hal->stateLock && semGive(hal->stateLock) != OK) perror("semGive fail");
    return dt;
}

// 7. Output fix delay: only the first fixes after start are held back.
void HoldFirstFixes(HalOutputState* hal, Solution& pos, double dt) {
    if (pos.stat == 1 && hal->fixDelay >= 1) {
        hal->fixDelayAcc = hal->fixDelayAcc == 0 ? 0.001 : hal->fixDelayAcc + dt;
        if (hal->fixDelayAcc < hal->fixDelay + 0.002) {
            pos.stat = 2;
            trace(2, "OutputFixDelay:%.1f\n", hal->fixDelayAcc);
        }
    }
}

// 8. CPU idle.
void ReportCpuIdle(double load) {
    const double idle = load >= 1 ? 0 : (load <= 0 ? 100 : (1 - load) * 100);
    SetCpuIdlt(idle);
    trace(2, "Cpu idle rate %f%%\n", idle);
}

// 9. Epoch alignment to the output interval.
void AlignToInterval(const HalState* hal, SolutionRecord& rec) {
    const double interval = hal->config.obsInterval;
    if (interval > 0) {
        const double r = std::fmod(rec.tow, interval);
        if (r > 0.001 && interval - r > 0.001) {
            rec.tow -= r;
            rec.pos.sol.time = timeadd(rec.pos.sol.time, -r);
        }
    }
}

// 11. Position check: a base station too far from its configured position,
// or the rover's own check.
void CheckPosition(HalOutputState* hal, const SolutionRecord& rec) {
    const Solution& pos = rec.pos.sol;
    hal->posCheck = 0;
    const double* base = hal->config.basePos;
    if (hal->config.rtkMode == 1) {
        if (Norm3(base) > 1000 && pos.stat != 0 && pos.dop[1] < 5 && Dist3(pos.rr, base) > 30)
            hal->posCheck = 1;
    } else if (hal->config.rtkMode == 0) {
        hal->posCheck = static_cast<uint8_t>(rec.posCheck);
    }
}

// 12. Post-filter and best solution with the epoch's INS output (waited for a
// moment while the INS navigates), which the position logs use as it is.
void PostFilter(HalOutputState* hal, SolutionRecord& rec) {
    PostProcSettings post{};
    post.mode = hal->outputSource;
    post.headingOffset = std::atomic_ref<double>(hal->headingVel).load();  // HEADINGVEL, rad
    post.obsInterval = hal->config.obsInterval;
    std::memcpy(post.ant1, hal->config.insConfig.arms.ant1, sizeof post.ant1);
    std::memcpy(post.ant2, hal->config.insConfig.arms.ant2, sizeof post.ant2);
    PostProc_FloatFilter(&rec, &post);
    const ins_output* ins = PostProc_GetInsOut(rec.tow);
    PostProc_GetBest(&rec, &post, ins);
    ProcPackDist_SetEpochInsOutput(ins);
    trace(2, "Get Best done\n");
}

// 13. The ports.
void PackForPorts(HalState* hal, SolutionRecord& rec) {
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        const Stream& s = hal->streams[slot];
        if (s.state != 1 || s.echo != 0 || ProcRcv_IsTransMode(hal, s.portId)) continue;
        if (s.txMode == kTxNovatel || s.txMode == kTxKavex || s.txMode == kTxAuto)
            ProcPackDist_Protocol_Novatel(hal, slot, &rec);
        if (s.txMode == kTxRtcm || s.txMode == kTxRtcmV3 || s.txMode == kTxAuto)
            ProcPackDist_Protocol_Rtcm(hal, slot, &rec);
    }
}

// 16. Traces.
void TraceSolution(const SolutionRecord& rec) {
    if (gettracelevel() < 1) return;
    const Solution& pos = rec.pos.sol;
    double geo[3] = {0, 0, 0};
    if (Norm3(pos.rr) > 0) ecef2pos(pos.rr, geo);
    trace(1, "%.3f: RTK Pos Rtl %d: %f %f %f; ns:%d; bias:%.3f; diffage:%.3f\n", rec.tow, pos.stat,
          geo[0] * kR2D, geo[1] * kR2D, geo[2] - geoidh(geo), pos.ns, pos.dtr[0] / kLight * 1e9,
          static_cast<double>(pos.age));
    const Solution& h = rec.heading.sol;
    double ref[3] = {0, 0, 0}, enu[3] = {0, 0, 0};
    const double d[3] = {h.rr[0] - rec.heading.basePos[0], h.rr[1] - rec.heading.basePos[1],
                         h.rr[2] - rec.heading.basePos[2]};
    if (Norm3(rec.heading.basePos) > 0) ecef2pos(rec.heading.basePos, ref);
    ecef2enu(ref, d, enu);
    trace(1, "%.3f: Ori Pos Rtl %d: %f %f %f; ns:%d\n", rec.tow, h.stat, enu[0], enu[1], enu[2], h.ns);
}

// 17-18. Once a second: LEDs, monitors, the time check without a solution,
// clock and PPS steering.
void EverySecond(HalOutputState* hal, SolutionRecord& rec) {
    const Solution& pos = rec.pos.sol;
    const OutHooks& board = ProcOut_Hooks();
    if (board.setDiffLed) board.setDiffLed(0);
    if (board.antLedRoutine) board.antLedRoutine(&rec);
    if (board.voltMonitor) board.voltMonitor();
    if (board.updateOutputState) board.updateOutputState();
    hal->utcMinusGps = static_cast<int8_t>(gpst2utcleaps(pos.time));
    if (pos.stat != 0 || rec.nMaster < 15) {
        hal->noSolSeconds = 0;
    } else if (++hal->noSolSeconds >= 61) {
        hal->noSolSeconds = 0;
        if (std::atomic_ref<int32_t>(hal->board->timeVerified).load())
            std::atomic_ref<int32_t>(hal->board->timeVerified).store(0);
        else
            ProcRcv_ResetTime(hal, nullptr, 3);
    }
    if (board.updateDmiState) board.updateDmiState();

    trace(2, "start time adjust bias %f\n", rec.tow);
    if (rec.clockSource != 3) AdjustTime(&rec.pos.sol);
    if (pos.stat != 0) {
        SetPPSAdjustSysBias(pos.dtr[0] / kLight);
        const double speed = Norm3(pos.rr + 3);
        PtlBp_SetSpeed(0, speed);
        PtlBp_SetSpeed(1, speed);
    }
    TicTime tic{};
    PtlBpReadTic(&tic, 0);
    PTime_AdjustPPS(tic.week, tic.second, tic.fraction);
    // Once a minute the free pages of the allocator's per-task arenas go back to the
    // system: the board's tasks allocate and free at up to some hundreds a second,
    // and their arenas' free space would otherwise stay resident and creep.
    if (std::atomic_ref<uint32_t>(hal->secondsSeen).fetch_add(1) % 60 == 59) malloc_trim(0);
}

void SolutionStep(HalOutputState* hal) {
    FeedWatchDog(5);
    trace(2, "Feed VESK WDOG\n");
    SolutionRecord rec;
    if (ProcSHM_Pop_Msg(SHM_CH_RTK, 0, &rec, sizeof rec) != 1) {
        trace(1, "ProcSHM_Pop_Msg SSHM_Rtk size %d err\n", static_cast<int>(sizeof rec));
        return;
    }
    Solution& pos = rec.pos.sol;
    const int quality = pos.stat;
    SolutionTime(rec);
    const double dt = StoreInState(hal, rec, quality);

    // 6. Dead reckoning counts as no solution from here on.
    if (pos.stat == 7) pos.stat = 0;
    if (rec.heading.sol.stat == 7) rec.heading.sol.stat = 0;

    HoldFirstFixes(hal, pos, dt);
    ReportCpuIdle(rec.load);
    AlignToInterval(hal, rec);

    // 10. Differential-age history, newest first.
    std::memmove(hal->solHistory + 1, hal->solHistory, (kDiffAgeHistory - 1) * sizeof hal->solHistory[0]);
    hal->solHistory[0] = static_cast<int32_t>(pos.age);

    CheckPosition(hal, rec);
    PostFilter(hal, rec);
    PackForPorts(hal, rec);

    const double sow = time2gpst(pos.time, nullptr);
    // 14. Automatic self-check.
    if (hal->autoSelfCheck && WholeMultiple(sow, 5.0) && tickget() > 60000u) AutoSelfCheck(hal, rec);

    // 15. Satellite visibility.
    if (pos.stat != 0 && WholeMultiple(sow, 10.0)) {
        std::memcpy(hal->visSolution, &rec.pos, HAL_SOLUTION_COPY_SIZE);
        CalcSatVis2(hal);
    }
    TraceSolution(rec);
    if (std::fmod(rec.tow, 1.0) < 0.001) EverySecond(hal, rec);

    // 19. Soft reset asked by MainApp.
    if (rec.pos.sol.softReset != 0) {
        trace(1, "soft reset.\n");
        if (const auto reset = ProcOut_Hooks().resetByWatchDog) reset();
    }

    // 20. Self-survey of a base station without a configured position.
    const double* base = hal->config.basePos;
    if (hal->config.rtkMode == 1 && Norm3(base) < 1 && Norm3(hal->surveyedBase) < 1 && pos.stat == 5 &&
        pos.dop[1] < 3)
        std::memcpy(hal->surveyedBase, pos.rr, sizeof hal->surveyedBase);
}

}  // namespace

void ProcPackDist_App(HalState* state, int value) {
    HalOutputState* hal = OutputState(state);
    if (!hal) return;
    if (value == 1) {
        MainAppTrace();
    } else if (value == 999) {
        trace(1, "App Exit\n");
    } else if (value == 5) {
        SolutionStep(hal);
        trace(2, "ProcPackDist_App_RTK Done\n");
    }
}
