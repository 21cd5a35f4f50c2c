// Navigation message dispatch and hand-over: decode_rawmsg per message type (the
// fuzz seeds, made by the ICD encoders), one interrupt's 72 messages against the
// 50 ms epoch, a baseband ephemeris from its message to the channel 6 hand-over,
// and CalcSatVis2 with SetBPSatVis against its 10 s period.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/hal_state.h"
#include "hal/receive/nav_task.h"
#include "hal/receive/sat_visibility.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "rcv/kavex.h"
#include "rcv/raw_state.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"
#include "tests/hal_record.h"

namespace {

// One record of a seed file is 53 bytes long: a control byte, then the 13 words of a navigation
// message at 4 bytes each (1 + 52). The benchmarks below hand only msg to the decoder, while
// control is kept so that the record mirrors its layout on disk.
struct Rec {
    uint8_t control;
    NavMessage msg;
};

// Reads the whole file at once and cuts it into 53-byte records. A file that cannot be opened
// gives an empty vector, not an error, so callers that index the result check its size first. A
// short tail is dropped: 120 bytes give the records at 0 and 53, because 106 + 53 runs past the
// end.
std::vector<Rec> seed(const char* name) {
    std::ifstream f(std::string(RCV_SOURCE_DIR) + "/tests/rcv/fuzz/navmsg_corpus/" + name, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Rec> out;
    for (size_t at = 0; at + 53 <= d.size(); at += 53) {
        Rec r{d[at], {}};
        for (int i = 0; i < 13; i++) {
            const uint8_t* p = d.data() + at + 1 + 4 * i;
            // Words are stored low byte first and are put together by shifts, so the result does
            // not depend on the host's byte order: 78 56 34 12 becomes 0x12345678. The cast comes
            // before the shift so that a high top byte is not shifted into the sign of an int.
            r.msg.words[i] =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        out.push_back(r);
    }
    return out;
}

// Hands out a zeroed raw state on the heap. The caller owns it and gives it back in two steps,
// free_raw for what hangs off it and then free for the block itself, as calloc made it.
RawState* makeRaw() {
    tracelevel(0);
    auto* r = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    init_raw(r, 0);
    r->flag = 2;
    // 262800 s is three days and one hour into the week; the decoder gets a fixed receiver time,
    // so runs do not depend on the clock of the host.
    r->time = gpst2time(2448, 262800.0);
    return r;
}

// The position in this array is the benchmark argument of BM_DecodeRawmsg, so a new name also
// needs a wider DenseRange there. BM_DecodeInterrupt72 walks the whole array and picks it up by
// itself.
const char* const kSeeds[] = {"gps_frame",   "bds_d1_frame", "bds_d2_pages",
                              "glo_strings", "gal_words",    "irn_halves"};

// µs per message of one type: items are messages.
void BM_DecodeRawmsg(benchmark::State& state) {
    const char* name = kSeeds[state.range(0)];
    state.SetLabel(name);
    const std::vector<Rec> msgs = seed(name);
    RawState* raw = makeRaw();
    for (auto _ : state) {
        // One iteration decodes the full seed list, which is why the item count below is
        // iterations times list size. The raw state lives on between iterations, so after the
        // first pass the decoder works on a state already filled by the same messages.
        for (const Rec& r : msgs) benchmark::DoNotOptimize(decode_rawmsg(raw, &r.msg));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(msgs.size()));
    free_raw(raw);
    std::free(raw);
}
BENCHMARK(BM_DecodeRawmsg)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// One interrupt's 72 messages (a mix of every type) against the 50 ms epoch.
void BM_DecodeInterrupt72(benchmark::State& state) {
    std::vector<Rec> all;
    for (const char* s : kSeeds)
        for (const Rec& r : seed(s)) all.push_back(r);
    // Without a single seed, the modulo below would divide by zero.
    if (all.empty()) return state.SkipWithError("no navigation message seeds");
    std::vector<Rec> mix;
    // Goes round the seeds until 72 messages are there: 30 seeds would be used twice in full and
    // then up to the twelfth, 30 + 30 + 12.
    for (size_t i = 0; mix.size() < 72; i++) mix.push_back(all[i % all.size()]);
    RawState* raw = makeRaw();
    for (auto _ : state) {
        for (const Rec& r : mix) benchmark::DoNotOptimize(decode_rawmsg(raw, &r.msg));
    }
    free_raw(raw);
    std::free(raw);
}
BENCHMARK(BM_DecodeInterrupt72)->Unit(benchmark::kMillisecond);

// A GPS subframe 3 completing an ephemeris, through the hand-over (channel 6 not
// mapped here: the write and the signals are refused, the rest runs).
void BM_EphemerisMessageToHandOver(benchmark::State& state) {
    const std::vector<Rec> frame = seed("gps_frame");
    // The timed loop indexes messages 0 to 2 without further checks.
    if (frame.size() < 3) return state.SkipWithError("no GPS frame seed");
    RawState* raw = makeRaw();
    auto hal = HalRecord::Detached();
    hal->epochTime = raw->time;
    // The same frame comes round in every iteration. In decoders of the RTKLIB kind this option
    // reports an ephemeris even if it equals the stored one, so each round has something to hand
    // over.
    std::strcpy(raw->opt, "-EPHALL");
    for (auto _ : state) {
        int r = 0;
        // Only the result of the third message survives the loop and goes to the hand-over; the
        // first two just fill the subframe store.
        for (int k = 0; k < 3; k++) r = decode_rawmsg(raw, &frame[k].msg);
        ProcRcv_UpdateNav(hal.get(), &raw->nav, raw->ephsat, r, 0);
    }
    free_raw(raw);
    std::free(raw);
}
BENCHMARK(BM_EphemerisMessageToHandOver)->Unit(benchmark::kMicrosecond);

// CalcSatVis2 with SetBPSatVis on almanacs of the synthetic constellation; arg 1:
// the table changed (written to both basebands), 0: unchanged.
void BM_CalcSatVis2(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_vis_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    platformSetRoot(dir);
    BoardSim_Init();
    BoardSim_BusReset();
    tracelevel(0);
    auto hal = HalRecord::Detached();
    hal->satSearch.sysMask = 125;
    const GnssTime now = gpst2time(2448, 3 * 86400.0 + 5000.0);
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    GnssScenario_MakeConstellation(now, ConstellationOptions{}, nav);
    Almanac* alm = reinterpret_cast<Almanac*>(hal->almanac);
    for (int sat = 1; sat <= kMaxSat; sat++) {
        Almanac& a = alm[sat - 1];
        // Each slot is cleared and given week -1 before the check on e.sat, so satellites outside
        // the constellation remain marked as having no almanac.
        clearAlmanac(&a);
        a.week = -1;
        const Ephemeris& e = nav->eph[sat - 1];
        if (!e.sat) continue;
        a.sat = e.sat;
        a.health = 0;
        a.week = e.week;
        a.toa = e.toe;
        a.toaSeconds = e.toeSeconds;
        a.semiMajorAxis = e.semiMajorAxis;
        a.eccentricity = e.eccentricity;
        a.inclination = e.inclination;
        a.ascendingNode = e.ascendingNode;
        a.perigee = e.perigee;
        a.meanAnomaly = e.meanAnomaly;
        a.ascendingNodeRate = e.ascendingNodeRate;
    }
    Solution sol{};
    sol.stat = 5;
    // Latitude and longitude are in radians, about 30.4 and 114.0 degrees, with a height of 40 m.
    const double llh[3] = {0.53, 1.99, 40.0};
    pos2ecef(llh, sol.rr);
    std::memcpy(hal->visSolution, &sol, sizeof sol);
    hal->epochTime = now;
    for (auto _ : state) {
        // The reset is part of the measured time. With argument 0 it is left out, so from the
        // second iteration on the table is the one the previous call left.
        if (state.range(0)) ResetSatSearchTable();
        benchmark::DoNotOptimize(CalcSatVis2(hal.get()));
    }
    GnssScenario_FreeNav(nav);
    std::free(nav);
    BoardSim_DeInit();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CalcSatVis2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
