// The base station's RTCM output and the status logs: microseconds per base epoch
// (40 satellites with 3 signals in six systems as MSM7, one ephemeris and one
// station message; the fraction of a 50 ms epoch and the heap allocations per
// epoch as counters), and nanoseconds per KXSTATUS, LOGLIST (64 entries) and
// BCONFIG frame beside BESTPOSA's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "alloc_count.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/output/rtcm_out.h"
#include "hal/output/status_pack.h"
#include "ptl/config_logs.h"
#include "ptl/position_logs.h"
#include "ptl/status_logs.h"
#include "runtime/dlink.h"
#include "tests/hal_record.h"

namespace {

// Fixed records are packed over and over, and all the building is done before each timed loop.
// Header supplies the log header to the four log benchmarks, while BaseEpoch supplies the
// observations to both the RTCM benchmark and the BCONFIG one. The packers write into buffers that
// live for the whole run, so the loops time packing and not buffer set-up. Where allocations are
// reported, g_allocs is read just before the loop and again after it, and the difference is
// averaged over the iterations.
constexpr int kWeek = 2300;

LogHeaderInfo Header() {
    LogHeaderInfo hd{};
    hd.messageId = 42;
    hd.port = 5;
    hd.idle = 70.0f;
    hd.timeStatus = 9;
    hd.week = kWeek;
    hd.seconds = 345600.25;
    hd.swVersion = 100;
    return hd;
}

// 40 satellites with three signals each over GPS, GLONASS, Galileo, QZSS, BeiDou, NavIC.
std::unique_ptr<SolutionRecord> BaseEpoch() {
    auto r = std::make_unique<SolutionRecord>();
    std::memset(r.get(), 0, sizeof *r);
    r->pos.sol.time = gpst2time(kWeek, 345600.0);
    struct Plan {
        int sys, count;
        const char* sigs[3];
    } plan[] = {{SYS_GPS, 9, {"1C", "2W", "5Q"}},  {SYS_GLO, 7, {"1C", "1P", "2C"}},
                {SYS_GAL, 7, {"1C", "5Q", "7Q"}},  {SYS_QZS, 3, {"1C", "2L", "5Q"}},
                {SYS_CMP, 10, {"2I", "7I", "6I"}}, {SYS_IRN, 4, {"5A", "5B", "5C"}}};
    int n = 0;
    for (const Plan& p : plan) {
        for (int k = 0; k < p.count; ++k) {
            ObsData& o = r->obs[n++];
            // QZSS satellites are numbered from 193, so its three are 193 to 195; every other
            // system starts at 1.
            const int prn = (p.sys == SYS_QZS ? 193 : 1) + k;
            o.time = r->pos.sol.time;
            // The satellite number is cut to one byte here, so satno must give a value no greater
            // than 255 for each system and number in the plan.
            o.sat = static_cast<uint8_t>(satno(p.sys, prn));
            o.receiver = 1;
            for (int j = 0; j < 3; ++j) {
                o.code[j] = obs2code(p.sigs[j], nullptr);
                // The range differs by satellite within a system and by signal: k=2, j=1 gives
                // 21,200,001. Phase is that range over one 0.19 wavelength for all signals, about
                // 1.1e8 cycles.
                o.range[j] = 2.1e7 + 1e5 * k + j;
                o.phase[j] = o.range[j] / 0.19;
                o.doppler[j] = -500.0f + k;
                o.snr[j] = 180;
            }
        }
    }
    r->nMaster = n;
    return r;
}

// One iteration is a whole base epoch: the observation messages, then one ephemeris, then one
// station message. For share_of_50ms, 1000 iterations in 0.5 s give 1000 x 0.05 / 0.5 = 100, which
// kInvert turns into 0.01: 500 us is 1% of the epoch.
void BM_RtcmBaseEpoch(benchmark::State& state) {
    // malloc runs no constructor and leaves the bytes undefined, so init_rtcm has to come before
    // any other use of the block.
    RtcmControl* rtcm = static_cast<RtcmControl*>(std::malloc(sizeof(RtcmControl)));
    init_rtcm(rtcm);
    ProcRtcmOut_Init(rtcm, 1234, nullptr);
    const double base[3] = {-2694685.473, -4293642.366, 3857878.924};
    std::memcpy(rtcm->station.referencePosition, base, sizeof base);
    ProcRtcmOut_ResetType(-1);
    // One MSM7 number for each system in BaseEpoch (1077 GPS, 1087 GLONASS, 1097 Galileo, 1117
    // QZSS, 1127 BeiDou, 1137 NavIC), then 1019 for the GPS ephemeris and 1005 for the station
    // position.
    for (int msg : {1077, 1087, 1097, 1117, 1127, 1137, 1019, 1005}) ProcRtcmOut_SetType(msg);
    Ephemeris e{};
    e.sat = 3;
    e.toe = e.toc = gpst2time(kWeek, 345600.0);
    e.semiMajorAxis = 2.656e7;
    // Satellite 3 sits at index 2, one below its number, and is the satellite the loop asks
    // ProcRtcmOut_Nav for. Change all three together.
    rtcm->navigation.eph[2] = e;
    auto rec = BaseEpoch();
    std::vector<uint8_t> out(kRtcmOutCapacity);
    ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity);  // warm
    long bytes = 0;
    // Read after the warm-up call, so whatever that first call allocates stays out of
    // allocs_per_epoch.
    const long allocs0 = g_allocs.load();
    for (auto _ : state) {
        bytes +=
            ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity);
        // The navigation and station calls leave their length in rtcm->frameBytes, so it is read
        // straight after each one; a call that returns zero adds no bytes.
        bytes += ProcRtcmOut_Nav(rtcm, nullptr, 3) ? rtcm->frameBytes : 0;
        bytes += ProcRtcmOut_Arp(rtcm, nullptr, 0.0) ? rtcm->frameBytes : 0;
    }
    state.counters["bytes_per_epoch"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["allocs_per_epoch"] = benchmark::Counter(static_cast<double>(g_allocs.load() - allocs0),
                                                            benchmark::Counter::kAvgIterations);
    // Share of a 50 ms epoch: the time per iteration (us) over 50,000 us.
    state.counters["share_of_50ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.05,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // free_rtcm works on the control block's contents, so it must run before the block itself is
    // freed.
    free_rtcm(rtcm);
    std::free(rtcm);
}
BENCHMARK(BM_RtcmBaseEpoch)->Unit(benchmark::kMicrosecond);

void BM_BestposA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header();
    BestPosition p{};
    p.posType = 4;
    p.lat = 51.116289150;
    p.lon = -114.038817850;
    std::strcpy(p.stationId, "1234");
    for (auto _ : state) {
        benchmark::DoNotOptimize(PtlNovatelOut_SetBestposa(out.data(), 8192, &hd, &p, 1, 0));
        // The step of 1e-9 degrees gives each pass a new latitude to format, and is small enough
        // that a million passes move it by only 0.001 degree.
        p.lat += 1e-9;
    }
}
BENCHMARK(BM_BestposA);

void BM_KxstatusA(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header();
    KxStatusRecord r{};
    std::strcpy(r.firmware, "2.2.5");
    std::strcpy(r.batch, "B2026");
    r.haveImu = 1;
    // Only the counts are set; the translation and rotation entries themselves stay zero from the
    // initialiser.
    r.ins.translationCount = 6;
    r.ins.rotationCount = 2;
    r.lat = 37.45;
    r.lon = -122.11;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PtlNovatelOut_SetKXSTATUS(out.data(), 8192, &hd, &r, 1));
        r.lat += 1e-9;
    }
}
BENCHMARK(BM_KxstatusA);

void BM_Loglist64(benchmark::State& state) {
    std::vector<char> out(16384);
    LogHeaderInfo hd = Header();
    // Static storage keeps the list off the stack and zeroes it once. The benchmark library may
    // call this function several times, and each call writes the same 64 entries again.
    static LoglistRecord list{};
    list.count = 64;
    // The first member cycles through 1 to 4, so entry 5 gets 2; the other members are alike in
    // all entries.
    for (int i = 0; i < 64; ++i)
        list.entry[i] = {1 + i % 4, static_cast<uint16_t>(104), 1, 0, 2, 1.0, 0.0, 0};
    const long allocs0 = g_allocs.load();
    for (auto _ : state) benchmark::DoNotOptimize(PtlNovatelOut_SetLoglistA(out.data(), 8192, &hd, &list, 1));
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - allocs0),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Loglist64);

void BM_Bconfig(benchmark::State& state) {
    HalRecord record(HalRecord::kStarted);
    HalState* hal = record.get();
    if (!hal) {
        state.SkipWithError("no receiver state");
        return;
    }
    auto rec = BaseEpoch();
    // BaseEpoch leaves status and position at zero, so they are set here. The coordinates are
    // those of the RTCM benchmark's station with the fractions dropped.
    rec->pos.sol.stat = 1;
    rec->pos.sol.rr[0] = -2694685.0;
    rec->pos.sol.rr[1] = -4293642.0;
    rec->pos.sol.rr[2] = 3857878.0;
    LogSubscription sub{};
    sub.format = 1;
    LogHeaderInfo hd = Header();
    std::vector<uint8_t> out(16384);
    for (auto _ : state)
        benchmark::DoNotOptimize(PtlNovatelPackage_BCONFIG(rec.get(), &sub, out.data(), &hd));
    record.Release();
}
BENCHMARK(BM_Bconfig);

}  // namespace

BENCHMARK_MAIN();
