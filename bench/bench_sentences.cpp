// Sentence builders and self-check reports (the time column is per set, step or
// call): one epoch's full sentence set with 60
// satellites against a 20 Hz epoch (50 ms), the INS-rate sentences against a
// 200 Hz step (5 ms), and one self-check call of each kind; heap allocations per
// build (operator new counted).
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "bench/bench_main.h"
#include "bench/new_count.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/output/self_check.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"
#include "runtime/trace.h"

namespace {

// Builds one synthetic epoch and times the sentence builders and self-check calls on fixed input.
// The builders get their settings through Provide, which hands out a copy of g_ctx, so a sentence
// benchmark installs the provider before its first build and clears it at the end. Values written
// to g_ctx stay there for the benchmarks that run later in the same process. Allocation figures
// are the growth of g_news across the timed loop.
constexpr double kD2R = 3.14159265358979323846 / 180.0;

RnssContext g_ctx{};
void Provide(RnssContext* c) {
    *c = g_ctx;
}

// Makes the record used by both the sentence set and the GNSS self-check. It is zeroed first, so
// fields not set below read as zero.
std::unique_ptr<SolutionRecord> Epoch() {
    auto r = std::make_unique<SolutionRecord>();
    std::memset(r.get(), 0, sizeof *r);
    double pos[3] = {31.5 * kD2R, 121.25 * kD2R, 20.0}, rr[3];
    pos2ecef(pos, rr);
    Solution& p = r->pos.sol;
    p.time = gpst2time(2300, 345600.0);
    std::memcpy(p.rr, rr, sizeof rr);
    const double venu[3] = {3, 4, 0.1};
    // The velocity goes in the second half of rr, turned from east-north-up to ECEF: 3 m/s east
    // and 4 m/s north make 5 m/s over ground.
    enu2ecef(pos, venu, p.rr + 3);
    const double dop[4] = {1.6, 1.2, 0.8, 0.9};
    std::memcpy(p.dop, dop, sizeof dop);
    for (int i = 0; i < 3; ++i) p.qr[i] = 0.01f;
    p.stat = 1;
    p.ns = 40;
    p.age = 1.5f;
    const double base[3] = {300, 400, 10};
    double b[3];
    enu2ecef(pos, base, b);
    // Copied here so that the heading solution takes over the time, velocity, DOP and status set
    // above; the loop below then overwrites its positions.
    r->heading = r->pos;
    const double bl[3] = {1.0, 1.5, 0.1};
    enu2ecef(pos, bl, b);
    for (int i = 0; i < 3; ++i) {
        r->pos.basePos[i] = rr[i] - b[i];
        r->heading.basePos[i] = rr[i];
        r->heading.secondRef[i] = rr[i];
        // The heading antenna lies 1.0 m east and 1.5 m north of the reference, a horizontal
        // baseline of about 1.80 m at an azimuth of about 33.7 degrees.
        r->heading.sol.rr[i] = rr[i] + b[i];
    }
    // 60 satellites: GPS, GLONASS, Galileo and BeiDou, valid, in view.
    const int sys[4] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP};
    // k runs on across the four systems, from 0 to 59, and numbers the observations, while
    // satStatus is indexed by satellite number less one.
    int k = 0;
    for (int s = 0; s < 4; ++s)
        for (int prn = 1; prn <= 15; ++prn, ++k) {
            const int sat = satno(sys[s], prn);
            uint8_t* e = r->satStatus[sat - 1];
            e[0] = static_cast<uint8_t>(sys[s]);
            e[1] = 1;
            // Spreads the satellites over the sky: k = 16 gives azimuth 368 % 360 = 8 and
            // elevation 26 degrees. Elevations run from 10 to 69.
            const double az = (k * 23 % 360) * kD2R, el = (10 + k % 70) * kD2R;
            // The row is plain bytes, so the doubles are copied in: azimuth at bytes 8 to 15,
            // elevation at 16 to 23.
            std::memcpy(e + 8, &az, 8);
            std::memcpy(e + 16, &el, 8);
            e[24] = 170;
            r->obs[k].sat = static_cast<uint8_t>(sat);
            r->obs[k].snr[0] = 170;
        }
    // Must match the number of observations filled above, 4 x 15.
    r->nMaster = 60;
    return r;
}

using Builder = int (*)(const SolutionRecord*, char*, int);
const Builder kSet[] = {PtlRnssPackage_GGA, PtlRnssPackage_RMC, PtlRnssPackage_GSA, PtlRnssPackage_GSV,
                        PtlRnssPackage_ZDA, PtlRnssPackage_DOP, PtlRnssPackage_ORI, PtlRnssPackage_VTG,
                        PtlRnssPackage_GST, PtlRnssPackage_HDT, PtlRnssPackage_AVR, PtlRnssPackage_DHV,
                        PtlRnssPackage_GSI, PtlRnssPackage_FPD, PtlRnssPackage_HPD, PtlRnssPackage_NTR,
                        PtlRnssPackage_TRA, PtlRnssPackage_ATR, PtlRnssPackage_ENU, PtlRnssPackage_SPI,
                        PtlRnssPackage_BAS};

void BM_EpochSentenceSet(benchmark::State& state) {
    g_ctx.timeLoadState = 3;
    g_ctx.enuResetThreshold = 0.1;
    PtlRnss_SetContextProvider(Provide);
    auto rec = Epoch();
    static char out[16384];
    long bytes = 0;
    for (Builder b : kSet) b(rec.get(), out, sizeof out);  // first build makes the task's satellite table
    // Taken after the warm-up build, so one-time allocations stay out of the count.
    const long before = g_news.load();
    long sets = 0;
    for (auto _ : state) {
        // Every builder writes from the start of the same buffer; only the returned lengths add
        // up.
        for (Builder b : kSet) bytes += b(rec.get(), out, sizeof out);
        benchmark::DoNotOptimize(out);
        ++sets;
    }
    const long news = g_news.load() - before;
    state.counters["bytes/set"] = sets ? static_cast<double>(bytes) / static_cast<double>(sets) : 0;
    // Divides by sets times the 21 builders, which gives allocations per sentence, not per set.
    state.counters["allocs/build"] =
        sets ? static_cast<double>(news) / static_cast<double>(sets * static_cast<long>(std::size(kSet))) : 0;
    PtlRnss_SetContextProvider(nullptr);
}
BENCHMARK(BM_EpochSentenceSet)->Unit(benchmark::kMicrosecond);

void BM_InsStep(benchmark::State& state) {
    PtlRnss_SetContextProvider(Provide);
    // Indices 0, 4 and 8 are the diagonal of a 3 x 3 matrix, so both become identity matrices.
    for (int i = 0; i < 9; i += 4) g_ctx.insAttitude[i] = g_ctx.insRotation[i] = 1.0;
    g_ctx.masterObs = 20;
    InsPvaRecord r{};
    r.insStatus = 3;
    r.gnssStatus = 1;
    r.gnssStatus2 = 1;
    r.week = 2300;
    r.sow = 345600.005;
    // Elements 6 to 8 hold latitude and longitude in radians and height; the last nine are zero.
    double p[18] = {0.01, 0.02, 0.5, 1, 2, 0.1, 31.5 * kD2R, 121.25 * kD2R, 20};
    std::memcpy(r.outputPoint, p, sizeof p);
    static char out[16384];
    const long before = g_news.load();
    long steps = 0;
    for (auto _ : state) {
        PtlRnssPackage_PASHR(&r, out, sizeof out);
        PtlRnssPackage_YBM(&r, out, sizeof out);
        PtlRnssPackage_KXINS(&r, out, sizeof out);
        benchmark::DoNotOptimize(out);
        // Moves the time on by one 200 Hz step, so consecutive passes do not format the same time.
        r.sow += 0.005;
        ++steps;
    }
    state.counters["allocs/step"] =
        steps ? static_cast<double>(g_news.load() - before) / static_cast<double>(steps) : 0;
    PtlRnss_SetContextProvider(nullptr);
}
BENCHMARK(BM_InsStep)->Unit(benchmark::kMicrosecond);

void BM_SelfCheckGnss(benchmark::State& state) {
    auto rec = Epoch();
    SelfCheckFacts f{};
    f.level = 3;
    f.boardType = 3;
    f.antennaVolt[0] = f.antennaVolt[1] = 5.0;
    f.haveState = 1;
    f.maxAge = 60;
    f.lastStatus = 1;
    f.temperature = 50;
    f.link.diffAge = 2;
    f.link.ageHistory[0] = -1;
    // All three lists point into rec, which must outlive the loop.
    SelfCheckPackager pk{60, 0, 60, rec->obs, rec->obs, rec->obs};
    // Saved here and put back after the loop, because the trace level is shared with the rest of
    // the process.
    const int level = gettracelevel();
    tracelevel(0);  // the per-system count lines go to the trace at level 1
    SelfCheckReport rep;
    static char text[16384];
    for (auto _ : state) {
        benchmark::DoNotOptimize(SelfCheck_Gnss(&f, &pk, &rep, text, sizeof text));
    }
    tracelevel(level);
}
BENCHMARK(BM_SelfCheckGnss)->Unit(benchmark::kMicrosecond);

void BM_SelfCheckIns(benchmark::State& state) {
    InsCheckFacts f{3, 1, 1.0};
    // Made once outside the loop, so whatever the check keeps in the history carries over to the
    // next call.
    InsCheckHistory h{};
    InsSelfCheckRecord r{};  // everything failing: the longest report
    InsSelfCheckReport rep;
    static char text[16384];
    for (auto _ : state) {
        benchmark::DoNotOptimize(SelfCheck_Ins(&f, &r, &h, &rep, text, sizeof text));
    }
}
BENCHMARK(BM_SelfCheckIns)->Unit(benchmark::kMicrosecond);

}  // namespace

RCV_BENCH_MAIN()
