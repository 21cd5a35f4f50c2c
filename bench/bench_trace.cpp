// Trace cost per line in log mode, and the proof that a stalled log task never
// blocks a writer: with the log task stuck in its send (the port takes nothing),
// writers go on at the same cost, their rings keep what fits and drop the rest,
// and the longest single call is reported (max_us).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "hal/hal_state.h"
#include "tests/trace_tap.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "tests/hal_record.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> g_delivered{0};

// Log mode with the log task running, and a stand-in port that empties the
// collected text as a real port would consume it.
void startLogMode() {
    static std::once_flag once;
    std::call_once(once, [] {
        TraceTap::Install();
        consoleFdSet(open("/dev/null", O_WRONLY));
        static HalModuleState* st = HalRecord::Detached().release();
        __atomic_store_n(&st->runFlag, 1, __ATOMIC_RELEASE);
        InitLogPre();
        InitLog(st);
        std::thread([] {
            for (;;) {
                long n = 0;
                for (auto& p : TraceTap::Take()) n += static_cast<long>(p.data.size());
                g_delivered += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }).detach();
    });
}

void BM_TraceLogMode(benchmark::State& state) {
    startLogMode();
    LogAdd(0, 262144);
    int i = 0;
    for (auto _ : state) {
        ++i;
        trace(1, "bench line %d value %.3f\n", i, 1.25 * i);
    }
    state.SetItemsProcessed(state.iterations());
    LogDelete(0);
}

void BM_TraceLogTaskStalled(benchmark::State& state) {
    startLogMode();
    LogAdd(0, 262144);
    TraceTap::Hold(true);
    trace(1, "stall the log task\n");
    for (int k = 0; k < 5000 && TraceTap::Waiting() == 0; ++k) mssleep(1);
    if (TraceTap::Waiting() == 0) state.SkipWithError("the log task did not stall");
    double worstUs = 0;
    long over1ms = 0;
    int i = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ++i;
        trace(1, "bench line %d value %.3f\n", i, 1.25 * i);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        worstUs = std::max(worstUs, us);
        over1ms += us > 1000.0;
    }
    state.counters["max_us"] = worstUs;
    state.counters["calls_over_1ms"] = static_cast<double>(over1ms);
    state.counters["log_task_still_stalled"] = TraceTap::Waiting();
    state.SetItemsProcessed(state.iterations());
    TraceTap::Hold(false);
    LogDelete(0);
}

}  // namespace

BENCHMARK(BM_TraceLogMode)->Threads(1)->Threads(4);
BENCHMARK(BM_TraceLogTaskStalled)->Iterations(200000);
BENCHMARK_MAIN();
