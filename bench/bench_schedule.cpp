// The log scheduler over a full subscription list (255 entries): microseconds per
// walk of one port's pass (every call until nothing more is due), and per call
// that finds nothing (the whole list walked once).
#include <benchmark/benchmark.h>

#include "gnss/gtime.h"
#include "hal/output/schedule.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"

namespace {

// 255 ONTIME 1 s subscriptions over 16 ports, port 5 holding 16 of them.
void Fill(DBLink* list) {
    dlink_emptyFF(list);
    for (int i = 0; i < kFreqLinkNodes - 1; ++i) {
        LogSubscription s{};
        s.active = 1;
        s.port = static_cast<uint16_t>(1 + i % 16);
        s.logIndex = static_cast<uint16_t>(i % 190);
        s.format = static_cast<uint8_t>(i / 190);
        s.trigger = kTrigOnTime;
        s.period = 1000;
        dlink_append_last(list, &s);
    }
}

void BM_SchedulerPass(benchmark::State& state) {
    tracelevel(0);
    DBLinkInitial();
    DBLink* list = DBLink_Get();
    Fill(list);
    const GnssTime t = gpst2time(2300, state.range(0) ? 345600.0 : 345600.5);  // due / not due
    long served = 0;
    for (auto _ : state) {
        int cursor = -1;
        LogSubscription out{};
        while (ProcOutCtl_GetNextType(5, kOutClassNovatel, 0, t, 10, &cursor, &out) == 1) ++served;
        benchmark::DoNotOptimize(out);
    }
    state.counters["entries"] = dlink_size(list);
    state.counters["served/pass"] = static_cast<double>(served) / static_cast<double>(state.iterations());
    dlink_emptyFF(list);
    DBLinkDeInit(list);
}
BENCHMARK(BM_SchedulerPass)->Arg(1)->Arg(0)->ArgNames({"due"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
