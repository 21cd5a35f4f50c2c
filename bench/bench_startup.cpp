// Start-up to the wait for MainApp, and HalExit to the end of the module, in
// milliseconds (in-process module in a temporary data root).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_config.h"
#include "bench/bench_main.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "sim/board_sim.h"

namespace {

// Times the module's start and its shutdown with manually reported wall-clock times. Both
// benchmarks run the same cycle of Hal, polling waiting, HalExit and HalWaitEnd, and differ in
// which half they time. Root sets the data root and IPC tag before it seeds the configuration and
// starts the board simulation, and it must outlive the cycles. Its destructor stops the simulation
// before deleting the directory.
struct Root {
    Root() {
        char tmpl[] = "/tmp/rcv_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetIpcTag("bench" + std::to_string(getpid()));
        BenchSeedConfig();
        BoardSim_Init();
    }
    ~Root() {
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

bool waiting() {
    // The exit semaphore exists once tHal waits for MainApp: tNFS and the backups come just before.
    return taskNameToId("tNFS") != TASK_ID_ERROR && std::filesystem::exists(platformMapPath("/ram0/bak"));
}

void BM_StartupToMainAppWait(benchmark::State& state) {
    Root root;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Hal();
        while (!waiting()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto t1 = std::chrono::steady_clock::now();
        // With UseManualTime this value is the reported time. The poll sleeps 200 microseconds, so
        // the result can be late by about that much.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.PauseTiming();
        HalExit();
        // Waits for the module to end, so the next pass does not call Hal while the old one is
        // still closing.
        HalWaitEnd(WAIT_FOREVER);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToMainAppWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HalExitToEnd(benchmark::State& state) {
    Root root;
    for (auto _ : state) {
        state.PauseTiming();
        Hal();
        while (!waiting()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        // The clock starts after the wait above, so start-up time stays out of the figure.
        auto t0 = std::chrono::steady_clock::now();
        HalExit();
        HalWaitEnd(WAIT_FOREVER);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_HalExitToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

RCV_BENCH_MAIN()
