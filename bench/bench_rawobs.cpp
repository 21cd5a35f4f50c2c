// Observation decoding and corrections: decode_rawobs in ns per record of a
// 168-record block (and the block's share of a 50 ms epoch); the correction
// sequence per 64-satellite epoch without and with every pseudorange repaired
// through satpos (us, against 50 ms); the GNSS scenario in us per epoch (about 40
// satellites, 3 signals each).  Counters: ns_per_record, share_of_50ms (%),
// us_per_epoch, satellites.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_nav_file.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "rcv/bias_corr.h"
#include "rcv/glo_bias.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

namespace {

// The same ECEF position in metres feeds the scenario's receiver and the solution given to the
// corrections, so the two must change together.
constexpr double kPos[3] = {-2244907.763911, 4706547.002970, 3660586.527572};

using Nav = BenchNavFile;

// The navigation data is built on the first call and then shared by every benchmark in the
// program. Being static it outlives each scenario, which lets Config hand out a bare pointer to
// it.
Nav& TheNav() {
    static Nav n;
    return n;
}

ScenarioConfig Config(bool threeSignals) {
    ScenarioConfig c;
    c.truthRows = 100000;
    c.start = TheNav().t0;
    std::memcpy(c.pos, kPos, sizeof kPos);
    c.nav = &TheNav().nav;
    c.elevationMask = 0.0;
    if (threeSignals) {
        // This replaces the default list: GPS, Galileo and BeiDou get three signals each, GLONASS
        // two and QZSS one.
        c.signals = {{SYS_GPS, "1C", 45}, {SYS_GPS, "2X", 42}, {SYS_GPS, "5I", 44}, {SYS_GAL, "1B", 44},
                     {SYS_GAL, "5I", 44}, {SYS_GAL, "7I", 44}, {SYS_CMP, "2I", 43}, {SYS_CMP, "7I", 42},
                     {SYS_CMP, "6I", 43}, {SYS_GLO, "1C", 44}, {SYS_GLO, "2C", 41}, {SYS_QZS, "1C", 44}};
    }
    return c;
}

// Splits a GPS time into BeiDou week, whole seconds and a fraction in units of 0.1 ms, while
// gpsTime keeps the GPS scale. BeiDou time runs 14 s behind, so 300.05 s into a GPS week becomes
// second 286 and fraction 500.
SimEpochTime EpochAt(GnssTime gps, int side) {
    SimEpochTime e{};
    e.side = side;
    int week = 0;
    double sow = time2bdt(gpst2bdt(gps), &week);
    e.week = static_cast<uint32_t>(week);
    e.second = static_cast<uint32_t>(std::floor(sow));
    e.fraction = static_cast<uint32_t>(std::lround((sow - std::floor(sow)) * 1e4));
    e.gpsTime = gps;
    return e;
}

// A full 168-record block of the scenario (every signal, elevations from 0).
std::vector<uint8_t> FullBlock(int* records) {
    ScenarioConfig cf = Config(false);
    // In radians -1.6 lies just below -pi/2, so no elevation can fall under the mask.
    cf.elevationMask = -1.6;  // every satellite: the block fills its 168 records
    GnssScenario sc(cf);
    SimEpochData data;
    sc.Epoch(EpochAt(timeadd(TheNav().t0, 300.0), 0), &data);
    // There is room for 288 slots of 52 bytes, but at most 168 are filled (8,736 of 14,976 bytes);
    // the rest stays zero.
    std::vector<uint8_t> raw(288 * 52, 0);
    for (size_t i = 0; i < data.records.size() && i < 168; i++)
        std::memcpy(&raw[52 * i], data.records[i].data(), 52);
    ObsBlock block{};
    PtlBpParseOBS(raw.data(), &block);
    SimEpochTime e = EpochAt(timeadd(TheNav().t0, 300.0), 0);
    // The time fields are set after the parse, so nothing it writes can replace them, and they
    // name the same instant the records were generated for.
    block.header.week = e.week;
    block.header.second = e.second;
    block.header.fraction = e.fraction;
    block.header.status = 1;
    block.header.timeCorrection = 4;
    // The copy reads this many bytes from block, so ObsBlock must be at least this large; a change
    // of its layout needs a change here too.
    std::vector<uint8_t> bytes(17312);
    std::memcpy(bytes.data(), &block, bytes.size());
    *records = static_cast<int>(block.header.count);
    return bytes;
}

void BM_DecodeRawobs(benchmark::State& state) {
    int n = 0;
    std::vector<uint8_t> block = FullBlock(&n);
    auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    init_raw(raw, 0);
    for (auto _ : state) {
        // Each pass starts from an empty observation set, not from the count the previous decode
        // left.
        raw->obs.count = 0;
        benchmark::DoNotOptimize(decode_rawobs(raw, block.data(), static_cast<int>(block.size()), 0));
    }
    state.counters["records"] = n;
    // An inverted rate is time per pass divided by the value given. With 168 records the value is
    // 1.68e-7, so a pass of 8.4 us reports 50 ns per record.
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(n) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Dividing the time per pass by 0.0005 s gives percent of 50 ms: a 1 ms pass shows as 2.
    state.counters["share_of_50ms"] = benchmark::Counter(
        0.05 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The contents have to go first, since free_raw still needs the struct that free then
    // releases.
    free_raw(raw);
    std::free(raw);
}
BENCHMARK(BM_DecodeRawobs);

// 64 entries of satellites with ephemerides; all "1C" and "2X".
void BM_Corrections(benchmark::State& state) {
    const bool repair = state.range(0) != 0;
    NavData& nav = TheNav().nav;
    GnssTime t = timeadd(TheNav().t0, 300.0);
    std::vector<ObsData> base;
    for (int sat = 1; sat <= kMaxSat && base.size() < 64; sat++) {
        int sys = satsys(sat, nullptr);
        // Ephemerides are indexed by satellite number minus one, and a zero sat marks an empty
        // entry. Fewer than 64 satellites may remain, which is why the counter reports the real
        // size.
        if (sys == SYS_GLO || sys == SYS_SBS || !nav.eph[sat - 1].sat) continue;
        ObsData d{};
        d.time = t;
        d.sat = static_cast<uint8_t>(sat);
        d.code[0] = 1;
        d.code[1] = 18;
        // The repair case uses ranges of about 123 km, far too short for any navigation satellite;
        // the other case uses a plausible 22,000 km.
        d.range[0] = repair ? 123456.0 : 2.2e7;
        d.range[1] = repair ? 123466.0 : 2.2e7 + 10;
        d.phase[0] = 1e8;
        d.snr[0] = 180;
        base.push_back(d);
    }
    RcvSettings settings{};
    settings.nfreq = 3;
    kavex_setgloifb_rtcm1230(&settings.own_glo_bias, nullptr, 2, 1);
    Solution sol{};
    sol.time = t;
    std::memcpy(sol.rr, kPos, sizeof kPos);
    sol.stat = 5;
    sol.dtr[0] = 30000.0;
    std::vector<ObsData> work(base.size());
    // The set only points into work, with count and capacity both at its size, so work must not be
    // resized while the set is in use.
    ObsSet set{static_cast<int32_t>(base.size()), static_cast<int32_t>(base.size()), work.data()};
    for (auto _ : state) {
        // The corrections act on work in place, so the input is restored before each pass;
        // otherwise later passes would get ranges already repaired. The copy is part of the
        // measured time.
        std::memcpy(work.data(), base.data(), base.size() * sizeof(ObsData));
        benchmark::DoNotOptimize(kavex_estpsrms(t, &set, &nav, &sol, 0));
        kavex_icbcorr(&set, &settings, 1);
        kavex_golifbcorr(&set, &settings);
    }
    state.counters["satellites"] = static_cast<double>(base.size());
    state.counters["share_of_50ms"] = benchmark::Counter(
        0.05 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Corrections)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Scenario(benchmark::State& state) {
    GnssScenario sc(Config(true));
    GnssTime t = timeadd(TheNav().t0, 300.0);
    SimEpochData data;
    size_t sats = 0;
    for (auto _ : state) {
        sc.Epoch(EpochAt(t, 0), &data);
        t = timeadd(t, 0.05);
        std::vector<ScenarioTruth> truth = sc.TakeTruth();
        // Distinct satellites are counted once, from the first epoch that yields truth rows,
        // because one satellite can have several rows: rows for 5, 5 and 9 count as two. The
        // records counter comes from the last epoch instead.
        if (sats == 0) {
            std::vector<int> seen;
            for (const ScenarioTruth& r : truth) {
                if (std::find(seen.begin(), seen.end(), r.sat) == seen.end()) seen.push_back(r.sat);
            }
            sats = seen.size();
        }
    }
    state.counters["satellites"] = static_cast<double>(sats);
    state.counters["records"] = static_cast<double>(data.records.size());
    state.counters["share_of_50ms"] = benchmark::Counter(
        0.05 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Scenario)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
