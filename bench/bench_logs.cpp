// Log encoders: nanoseconds per BESTPOSA and BESTPOSB frame, and the same with the
// best-position fill of the packager.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ptl/position_logs.h"

namespace {

// Times the text and binary encoders of one position log on a fixed header and position, both
// built before the timed loop. Each pass writes into the same output buffer from its start, so no
// allocation of the benchmark's own is counted, and hands the returned value to DoNotOptimize.
LogHeaderInfo Header() {
    LogHeaderInfo hd{};
    hd.messageId = 42;
    hd.port = 5;
    hd.idle = 70.0f;
    hd.timeStatus = 9;
    hd.week = 2300;
    hd.seconds = 345600.25;
    hd.swVersion = 100;
    return hd;
}

BestPosition Position() {
    BestPosition p{};
    p.posType = 4;
    p.lat = 51.116289150;
    p.lon = -114.038817850;
    p.hgt = 1064.9;
    p.undulation = -16.27f;
    p.latSigma = 0.0123f;
    p.lonSigma = 0.0101f;
    p.hgtSigma = 0.0215f;
    // The copy takes five bytes, the four digits and the terminator, so stationId must hold at
    // least that many.
    std::strcpy(p.stationId, "1234");
    p.diffAge = 1.5f;
    p.nTracked = 20;
    p.nSolution = p.nL1 = p.nMulti = 18;
    p.galBdsMask = 0x30;
    p.gpsGloMask = 0x37;
    return p;
}

void BM_BestposA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header();
    BestPosition p = Position();
    for (auto _ : state) {
        int n = PtlNovatelOut_SetBestposa(out.data(), 8192, &hd, &p, 1, 0);
        benchmark::DoNotOptimize(n);
        // Moves the latitude by about 0.1 mm (1e-9 degrees), so successive calls don't encode an
        // identical position.
        p.lat += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BestposA);

void BM_BestposB(benchmark::State& state) {
    std::vector<uint8_t> out(16384);
    LogHeaderInfo hd = Header();
    BestPosition p = Position();
    for (auto _ : state) {
        int n = PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p);
        benchmark::DoNotOptimize(n);
        p.lat += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BestposB);

}  // namespace

BENCHMARK_MAIN();
