// Timed INS output at 0.01 s: tINSRLT's loop (the timer phased by InsRlt_PhaseTimer,
// one InsRlt_Tick per interrupt) on the simulated board's EPIT timer in real time,
// the IMU clock model anchored, one INS subscription ONTIME 0.01.  Once the timer runs
// at 0.01 s (after its settling ticks), the phase error |f| of every captured tick
// (its GPS time to the nearest multiple of the interval): p50, p99 and max in us, and
// p99 as a fraction of the interval.  Each phase correction takes one tick's error, so
// a tick the host delayed shifts the next second's ticks by as much: on a loaded host
// the tail holds such seconds as well as single late ticks.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_main.h"
#include "gnss/gtime.h"
#include "hal/hal_state.h"
#include "hal/output/ins_result.h"
#include "hal/output/schedule.h"
#include "ins/ins_context.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/timer.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "source/event_timer.h"
#include "tests/imu_clock_test.h"
#include "tests/hal_record.h"

namespace {

constexpr int kTicks = 3000;  // 30 s at 100 Hz
constexpr int kSettle = 20;   // ticks after the switch to 0.01 s left out

void BM_TimedInsPhaseError(benchmark::State& state) {
    tracelevel(0);
    if (DBLinkInitial() != 0) {
        state.SkipWithError("subscription list");
        return;
    }
    DBLink* list = DBLink_Get();
    dlink_emptyFF(list);
    ProcOutCtl_ResetInsMinIntv();
    LogSubscription e{};
    e.active = 1;
    e.port = 5;
    e.logIndex = 202;  // INSPVAS
    e.trigger = static_cast<uint8_t>(kTrigOnTime);
    e.period = 10;
    dlink_append_last(list, &e);
    HalRecord hal(HalRecord::kBare);
    auto ins = std::make_unique<nav_context>();
    ins->config.imu.rate = 200.0;
    hal->ins = ins.get();

    const GnssTime t0 = gpst2time(2300, 345600.0);
    const double offset = static_cast<double>(t0.time) * 1e6 + 250000.0 - static_cast<double>(tickgetus());
    LoadClockModel(true, offset);
    EpitInfo* timer = Epit_Init();
    if (!timer) {
        state.SkipWithError("Epit_Init");
        return;
    }
    while (!InsRlt_PhaseTimer(timer, 1.0)) taskDelay(sysClkRateGet() / 10);

    std::vector<double> us;
    us.reserve(kTicks);
    for (auto _ : state) {
        InsRltTickState st;
        int settled = 0;
        int64_t anchored = tickgetus();
        while (static_cast<int>(us.size()) < kTicks) {
            timerIntEnable(timer->timer);
            if (semTake(timer->sem, sysClkRateGet()) != OK) continue;
            InsRlt_Tick(hal.get(), &st, timer, static_cast<int64_t>(timer->tick.load()));
            if (tickgetus() - anchored > 2000000) {  // the model is refused 10 s after its anchor
                LoadClockModel(true, offset);
                anchored = tickgetus();
            }
            if (st.interval != 0.01 || ++settled <= kSettle) continue;
            us.push_back(std::fabs(st.lastPhaseUs));
        }
    }
    Epit_DeInit(timer);
    hal.Release();
    dlink_emptyFF(list);
    DBLinkDeInit(list);
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<size_t>(q * (us.size() - 1) + 0.5))];
    };
    state.counters["ticks"] = static_cast<double>(us.size());
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
    state.counters["p99_of_interval"] = at(0.99) / 10000.0;
}
BENCHMARK(BM_TimedInsPhaseError)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

RCV_BENCH_MAIN();
