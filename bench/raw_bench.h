// Shared pieces of the raw-format benchmarks: a decoder state per format, and the
// byte-input throughput of a stream (bytes/s, and counter "x921600": the multiple
// of a 921,600-baud line, 92,160 B/s).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rcv/raw_format.h"

struct BenchRaw {
    explicit BenchRaw(int format, const char* opt = "")
        : p(static_cast<RawState*>(std::calloc(1, sizeof(RawState)))) {
        init_raw(p, format);
        std::snprintf(p->opt, sizeof p->opt, "%s", opt);
    }
    ~BenchRaw() {
        free_raw(p);
        std::free(p);
    }
    BenchRaw(const BenchRaw&) = delete;
    BenchRaw& operator=(const BenchRaw&) = delete;
    RawState* p;
};

constexpr double kLineBytesPerSec = 92160.0;

// Feeds the stream byte by byte once per iteration; the results above 0.
inline int RawStreamThroughput(benchmark::State& st, const std::vector<uint8_t>& s, int format,
                               const char* opt = "") {
    BenchRaw raw(format, opt);
    int results = 0;
    for (auto _ : st) {
        for (uint8_t b : s) results += input_raw(raw.p, format, b) > 0;
    }
    benchmark::DoNotOptimize(results);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(s.size()));
    st.counters["x921600"] = benchmark::Counter(static_cast<double>(s.size()) / kLineBytesPerSec,
                                                benchmark::Counter::kIsIterationInvariantRate);
    return results;
}

// Registers <name>_clean and <name>_hostile (in milliseconds): the byte-input
// throughput of the streams Clean() and Hostile() build (once each) for format.
template <std::vector<uint8_t> (*Clean)(), std::vector<uint8_t> (*Hostile)(), int Format>
bool RawRegisterCleanHostile(const char* name) {
    static std::vector<uint8_t> streams[2];
    for (int hostile = 0; hostile < 2; hostile++) {
        std::string full = std::string(name) + (hostile ? "_hostile" : "_clean");
        benchmark::RegisterBenchmark(full.c_str(), [hostile](benchmark::State& st) {
            std::vector<uint8_t>& s = streams[hostile];
            if (s.empty()) s = hostile ? Hostile() : Clean();
            RawStreamThroughput(st, s, Format);
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}
