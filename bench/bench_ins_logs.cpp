// INS and IMU log encoders against BESTPOSA: nanoseconds per INSPVAA/B, INSPVAXA/B,
// RAWIMUA/B and KXRAWIMU frame (the BESTPOSA run is the reference for the ratios),
// with the heap allocations per frame as a counter (expected 0).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "ptl/imu_logs.h"
#include "ptl/ins_logs.h"
#include "ptl/position_logs.h"

namespace {

// Times each encoder on one reused output buffer, with header and record built before the timed
// loop starts. A benchmark hands Run a lambda that nudges one field of its input and encodes the
// frame, so successive frames carry different values. The lambdas capture by reference, which lets
// the nudges add up over the run. Run reads the shared counter g_allocs before and after the loop,
// so buffers allocated during setup are not charged to the frames.
LogHeaderInfo Header(int id) {
    LogHeaderInfo hd{};
    hd.messageId = static_cast<uint16_t>(id);
    hd.port = 5;
    hd.idle = 70.0f;
    hd.timeStatus = 9;
    hd.week = 2300;
    hd.seconds = 345600.25;
    hd.swVersion = 100;
    return hd;
}

InsPvaRecord Pva() {
    InsPvaRecord r{};
    r.insStatus = 3;
    r.posType = 4;
    r.week = 2300;
    r.sow = 345600.25;
    r.undulation = -16.27;
    // The list holds 18 values in the order of outputPoint's slots. A larger kPtCount would leave
    // the added slots zero, a smaller one would not compile.
    const double p[kPtCount] = {0.0123, -0.0456, 1.2345, 3.25,  -4.5,  0.125, 0.52,  1.98,  45.678,
                                1e-3,   2e-3,    3e-3,   0.011, 0.012, 0.013, 0.021, 0.022, 0.034};
    std::memcpy(r.outputPoint, p, sizeof p);
    r.timed = 1;
    return r;
}

// Taking the callable as a template parameter keeps its exact type, so no type-erased wrapper adds
// a call or an allocation to the measured frame.
template <typename F>
void Run(benchmark::State& state, F encode) {
    const long before = g_allocs.load();
    for (auto _ : state) benchmark::DoNotOptimize(encode());
    // The count is an average over the run: one allocation in 1000 frames shows as 0.001, so even
    // a single one keeps the counter off zero.
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before) /
                                                            static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void BM_BestposA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header(42);
    BestPosition p{};
    p.posType = 4;
    p.lat = 51.1;
    p.lon = -114.0;
    p.hgt = 1064.9;
    std::strcpy(p.stationId, "1234");
    Run(state, [&] {
        // Doubles near 51 are about 7e-15 apart, so a step of 1e-9 is kept and changes the
        // latitude.
        p.lat += 1e-9;
        return PtlNovatelOut_SetBestposa(out.data(), 8192, &hd, &p, 1, 0);
    });
}
BENCHMARK(BM_BestposA);

void BM_InsPvaA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header(507);
    InsPvaRecord r = Pva();
    Run(state, [&] {
        // Only the record's time moves, from 345600.25 to 345600.26 on the first frame; the
        // header's seconds stay fixed.
        r.sow += 0.01;
        return PtlNovatelOut_SetInsPvaa(out.data(), 8192, &hd, &r, 1);
    });
}
BENCHMARK(BM_InsPvaA);

void BM_InsPvaB(benchmark::State& state) {
    std::vector<uint8_t> out(16384);
    LogHeaderInfo hd = Header(507);
    InsPvaRecord r = Pva();
    Run(state, [&] {
        r.sow += 0.01;
        return PtlNovatelOut_SetInsPvab(out.data(), 8192, &hd, &r);
    });
}
BENCHMARK(BM_InsPvaB);

void BM_InsPvaXA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header(1465);
    InsPvaRecord r = Pva();
    Run(state, [&] {
        r.sow += 0.01;
        return PtlNovatelOut_SetInsPvaXa(out.data(), 8192, &hd, &r, 1);
    });
}
BENCHMARK(BM_InsPvaXA);

void BM_InsPvaXB(benchmark::State& state) {
    std::vector<uint8_t> out(16384);
    LogHeaderInfo hd = Header(1465);
    InsPvaRecord r = Pva();
    Run(state, [&] {
        r.sow += 0.01;
        return PtlNovatelOut_SetInsPvaXb(out.data(), 8192, &hd, &r);
    });
}
BENCHMARK(BM_InsPvaXB);

RawImuRecord Raw() {
    RawImuRecord r{};
    r.week = 2300;
    r.sow = 345600.25;
    // Gives every channel its own count, from 123456 for i = 0 to 740736 for i = 5.
    for (int i = 0; i < 6; ++i) r.count[i] = 123456 * (i + 1);
    return r;
}

void BM_RawImuA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header(268);
    RawImuRecord r = Raw();
    Run(state, [&] {
        r.sow += 0.005;
        return PtlNovatelOut_SetRAWIMUA(out.data(), 8192, &hd, &r, 1);
    });
}
BENCHMARK(BM_RawImuA);

void BM_RawImuB(benchmark::State& state) {
    std::vector<uint8_t> out(16384);
    LogHeaderInfo hd = Header(268);
    RawImuRecord r = Raw();
    Run(state, [&] {
        r.sow += 0.005;
        return PtlNovatelOut_SetRAWIMUB(out.data(), 8192, &hd, &r);
    });
}
BENCHMARK(BM_RawImuB);

void BM_KxRawImu(benchmark::State& state) {
    std::vector<uint8_t> out(16384);
    LogHeaderInfo hd = Header(10086);
    ImuSample s{};
    s.week = 2300;
    s.sow = 345600.25;
    KxRawImuRecord r{};
    Run(state, [&] {
        s.sow += 0.005;
        // The conversion from sample to record runs inside the timed call, so this figure covers
        // conversion plus encoding, unlike the other benchmarks here.
        GetKXRawImuInfo(&s, &r);
        return PtlKavexOut_SetKXRAWIMUA(out.data(), 8192, &hd, &r, 0);
    });
}
BENCHMARK(BM_KxRawImu);

}  // namespace

BENCHMARK_MAIN();
