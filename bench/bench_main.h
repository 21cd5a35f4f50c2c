// Main of the benchmarks that start the module's tasks: those tasks wait for
// real-time signals 48-53, so they are blocked before any thread starts.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>

#define RCV_BENCH_MAIN()                                   \
    int main(int argc, char** argv) {                      \
        sigset_t set;                                      \
        sigemptyset(&set);                                 \
        for (int s = 48; s <= 53; ++s) sigaddset(&set, s); \
        pthread_sigmask(SIG_BLOCK, &set, nullptr);         \
        benchmark::Initialize(&argc, argv);                \
        benchmark::RunSpecifiedBenchmarks();               \
        benchmark::Shutdown();                             \
        return 0;                                          \
    }
