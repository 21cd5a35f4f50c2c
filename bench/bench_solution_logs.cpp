// Solution logs: ns per encode of every log and form, as a ratio to BESTPOSA's
// (TRACKSTAT and RANGECMP with 64 observations of three slots); one 20 Hz epoch with
// every log of the family subscribed in every form on one port: packing time as a
// share of the 50 ms epoch, heap allocations per epoch.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/hal_state.h"
#include "hal/output/pack.h"
#include "hal/output/schedule.h"
#include "hal/output/solution_pack.h"
#include "ptl/agric_log.h"
#include "ptl/position_logs.h"
#include "ptl/solution_logs.h"
#include "runtime/dlink.h"
#include "tests/hal_record.h"

namespace {

// Measures the log encoders in two ways: one at a time against BESTPOSA, and together as a list of
// 32 subscriptions packed for one epoch. RegisterEncoders pairs each name with a lambda over fixed
// input and registers it as a benchmark that runs Encode. BM_Epoch20Hz instead fills a
// SolutionRecord and the HAL state and goes through ProcPackDist_Pack. Registration happens while
// the program's static objects are initialised, so the encoder benchmarks exist before the main
// function runs them.
LogHeaderInfo Head(int id) {
    LogHeaderInfo hd{};
    hd.messageId = static_cast<uint16_t>(id);
    hd.port = 5;
    hd.timeStatus = 9;
    hd.week = 2300;
    hd.seconds = 345600.5;
    return hd;
}

// ns of one BESTPOSA encode, measured beside each benchmark.
double BestposaNs() {
    // The lambda runs on the first call only; later calls return the stored figure, so the encoder
    // rows of one run share the same divisor.
    static double ns = [] {
        std::vector<char> out(8192);
        LogHeaderInfo hd = Head(42);
        BestPosition p{};
        p.posType = 4;
        p.lat = 51.1;
        p.lon = -114.0;
        const int n = 200000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            // Changes the header time on each pass, as Encode does, so both sides of the ratio
            // format a new time.
            hd.seconds += 0.05;
            benchmark::DoNotOptimize(PtlNovatelOut_SetBestposa(out.data(), 8192, &hd, &p, 1, 0));
        }
        // Mean over the n passes, with the small cost of the loop itself included.
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
    }();
    return ns;
}

std::vector<ObsData> Obs64() {
    std::vector<ObsData> obs(64);
    static const int kSys[4] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP};
    for (int i = 0; i < 64; ++i) {
        ObsData& o = obs[static_cast<size_t>(i)];
        // Takes the systems in turn and moves to the next PRN after every four: i = 5 is GLONASS 2
        // and i = 63 is BeiDou 16. Any first 4 x n entries therefore hold n satellites of each
        // system.
        o.sat = static_cast<uint8_t>(satno(kSys[i % 4], 1 + i / 4));
        o.receiver = 1;
        for (int s = 0; s < 3; ++s) {
            o.snr[s] = static_cast<uint8_t>(140 + s);
            o.range[s] = 2.1e7 + 1000.0 * i;
            o.phase[s] = 1.1e8 + i;
            // Runs from -1000 at i = 0 to 890 at i = 63, so both signs are encoded.
            o.doppler[s] = static_cast<float>(-1000 + 30 * i);
            o.lockTime[s] = 100.0f + i;
            o.trackStatus[s] = 0x08109C04u;
        }
    }
    return obs;
}

// Runs one encoder under the benchmark loop with a clock of its own, because the ratio needs the
// time as a number inside the function. The encoder gets the header by reference and returns its
// length.
void Encode(benchmark::State& state, const std::function<int(uint8_t*, LogHeaderInfo&)>& enc) {
    // The row lambdas pass 8192 as the capacity, so this size and theirs must change together.
    std::vector<uint8_t> out(8192);
    LogHeaderInfo hd = Head(99);
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    long it = 0;
    for (auto _ : state) {
        hd.seconds += 0.05;
        n = enc(out.data(), hd);
        benchmark::DoNotOptimize(n);
        ++it;
    }
    // The elapsed time is read before BestposaNs is called below, so that function's first-call
    // measurement does not count against this encoder.
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(it ? it : 1);
    state.counters["bytes"] = n;
    state.counters["ratio_to_BESTPOSA"] = ns / BestposaNs();
    // A length of zero or less marks the row as failed, so the time of an encoder that wrote
    // nothing is not taken for a fast result. The length tested is that of the last pass.
    if (n <= 0) state.SkipWithError("encoder refused");
}

// Views the byte buffer as characters for the text encoders; nothing is copied.
char* T(uint8_t* p) {
    return reinterpret_cast<char*>(p);
}

// Initialised by position, as is kHeading below: a field added or moved in the type shifts the
// values without an error if the types still convert.
const BestVelocity kVel{0, 4, 0, 1.5f, 3.2, -45.0, 0.1, 0};
const HeadingInfo kHeading{0,  4,  1.414f, 45.0f, 10.0f, 0.1f, 0.2f, "",  "1234",
                           20, 18, 20,     15,    0,     0,    0x30, 0x13};

DopInfo Dop() {
    DopInfo d{};
    // The values agree with each other: 1.6 squared plus 1.2 squared is 4, so gdop is 2, and the
    // root of 1 plus 1.2 squared is 1.562, the htdop.
    d.gdop = 2;
    d.pdop = 1.6f;
    d.hdop = 1;
    d.htdop = 1.562f;
    d.tdop = 1.2f;
    d.elevMask = 5;
    d.count = 40;
    // Gives 40 distinct numbers, 1, 4, 7 and so on up to 118; the bound must match count.
    for (uint32_t i = 0; i < 40; ++i) d.sats[i] = 1 + 3 * i;
    return d;
}

std::unique_ptr<TrackStatInfo> Track64() {
    auto t = std::make_unique<TrackStatInfo>();
    std::memset(t.get(), 0, sizeof *t);
    t->posType = 4;
    // 64 satellites with three channels each.
    t->count = 192;
    for (uint32_t i = 0; i < t->count; ++i)
        t->entries[i] = {
            // The number wraps after 64 entries: entries 0, 64 and 128 all carry satellite 1. The
            // first 64 entries therefore name each satellite once.
            static_cast<int16_t>(1 + i % 64), 0, 0x08109C04u, 2.1e7, -1000.0f, 45.0f, 100.0f, 0, 0, 0};
    return t;
}

SatVis2Record Vis() {
    SatVis2Record v{};
    v.count = 12;
    for (int i = 0; i < 12; ++i)
        v.entries[i] = {static_cast<uint16_t>(i + 1), 0, 0, 10.0 + i, 20.0 * i, 100.0, 101.0};
    return v;
}

void RegisterEncoders() {
    // The inputs are static because the row lambdas use them without capturing them, long after
    // this function has returned.
    static const DopInfo dop = Dop();
    static const auto track = Track64();
    static const auto track64 = [] {
        auto t = Track64();
        // Lowering the count is enough to shorten the log; the entries behind it stay in place.
        t->count = 64;
        return t;
    }();
    static const std::vector<ObsData> obs = Obs64();
    static const SatVis2Record vis = Vis();
    static const TimeInfo ti{0, 1e-9, 0, -18, 2026, 3, 14, 12, 30, 15500, 1};
    static AgricInfo agric{};
    // Copies the four letters without a terminating zero.
    std::memcpy(agric.tag, "GNSS", 4);
    agric.length = 236;
    struct Row {
        const char* name;
        std::function<int(uint8_t*, LogHeaderInfo&)> enc;
    };
    // Static because the registered lambdas keep a reference to their row. A local vector would be
    // gone by the time they run.
    static const std::vector<Row> rows = {
        {"BESTPOSA",
         [](uint8_t* o, LogHeaderInfo& h) {
             // Built inside the timed call, while BestposaNs builds its position once before its
             // loop, so this row's ratio need not be exactly 1.
             BestPosition p{};
             p.posType = 4;
             p.lat = 51.1;
             p.lon = -114.0;
             return PtlNovatelOut_SetBestposa(T(o), 8192, &h, &p, 1, 0);
         }},
        {"BESTVELA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetBestVela(T(o), 8192, &h, &kVel, 1, 0); }},
        {"BESTVEL",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetBestVela(T(o), 8192, &h, &kVel, 0, 0); }},
        {"BESTVELB",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetBestVelb(o, 8192, &h, &kVel); }},
        {"PSRVELA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetPsrVelA(T(o), 8192, &h, &kVel, 1); }},
        {"PSRVELB",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetPsrVelB(o, 8192, &h, &kVel); }},
        {"HEADINGA",
         [](uint8_t* o, LogHeaderInfo& h) {
             // The last two arguments choose the form: the first is 1 for the A log and 0 for the
             // plain one, the second is 1 for HEADING2.
             return PtlNovatelOut_SetHeadinga(T(o), 8192, &h, &kHeading, 1, 0);
         }},
        {"HEADING",
         [](uint8_t* o, LogHeaderInfo& h) {
             return PtlNovatelOut_SetHeadinga(T(o), 8192, &h, &kHeading, 0, 0);
         }},
        {"HEADINGB",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetHeadingb(o, 8192, &h, &kHeading, 0); }},
        {"HEADING2A",
         [](uint8_t* o, LogHeaderInfo& h) {
             return PtlNovatelOut_SetHeadinga(T(o), 8192, &h, &kHeading, 1, 1);
         }},
        {"HEADING2B",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetHeadingb(o, 8192, &h, &kHeading, 1); }},
        {"RTKDOPA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetRtkDopA(T(o), 8192, &h, &dop, 1); }},
        {"RTKDOP",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetRtkDopA(T(o), 8192, &h, &dop, 0); }},
        {"RTKDOPB", [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetRtkDopB(o, 8192, &h, &dop); }},
        {"PSRDOPA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetPsrDopA(T(o), 8192, &h, &dop, 1); }},
        {"PSRDOPB", [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetPsrDopB(o, 8192, &h, &dop); }},
        // The text forms of 192 channels do not fit the 8,192 bytes (the encoder gives 0):
        // 64 channels there.
        {"TRACKSTATA_64x1",
         [](uint8_t* o, LogHeaderInfo& h) {
             return PtlNovatelOut_SetTRACKSTATA(T(o), 8192, &h, track64.get(), 1, 0);
         }},
        {"TRACKSTAT_64x1",
         [](uint8_t* o, LogHeaderInfo& h) {
             return PtlNovatelOut_SetTRACKSTATA(T(o), 8192, &h, track64.get(), 0, 0);
         }},
        {"TRACKSTATB_64x3",
         [](uint8_t* o, LogHeaderInfo& h) {
             // The binary form takes the full 192 channels, unlike the two text rows above.
             return PtlNovatelOut_SetTRACKSTATB(o, 8192, &h, track.get(), 0);
         }},
        {"RANGECMPB_64x3",
         [](uint8_t* o, LogHeaderInfo& h) {
             return PtlNovatelOut_SetRangeCmpB(o, 8192, &h, obs.data(), 64, 0);
         }},
        {"TIMEA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetTIMEA(T(o), 8192, &h, &ti, 1); }},
        {"TIME", [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetTIMEA(T(o), 8192, &h, &ti, 0); }},
        {"TIMEB", [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetTIMEB(o, 8192, &h, &ti); }},
        {"SATVIS2A_12",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetSATVIS2A(T(o), 8192, &h, &vis, 1); }},
        {"SATVIS2B_12",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlNovatelOut_SetSATVIS2B(o, 8192, &h, &vis); }},
        {"AGRICA",
         [](uint8_t* o, LogHeaderInfo& h) { return PtlVadarodOut_SetAGRICA(T(o), 8192, &h, &agric, 1); }},
        {"AGRICB", [](uint8_t* o, LogHeaderInfo& h) { return PtlVadarodOut_SetAGRICB(o, 8192, &h, &agric); }},
    };
    // Iterates by reference so that r names the element in the static vector, which the lambda
    // then refers to.
    for (const Row& r : rows)
        benchmark::RegisterBenchmark(("BM_Encode/" + std::string(r.name)).c_str(),
                                     [&r](benchmark::State& s) { Encode(s, r.enc); });
}

// One 20 Hz epoch: every log of the family in every form through ProcPackDist_Pack.
void BM_Epoch20Hz(benchmark::State& state) {
    HalRecord hal(HalRecord::kBare);
    hal->config.elevationMask = 5;
    auto sol = std::make_unique<SolutionRecord>();
    std::memset(sol.get(), 0, sizeof *sol);
    const double pos[3] = {30 * 0.0174532925, 114 * 0.0174532925, 50};
    double r[3];
    pos2ecef(pos, r);
    sol->pos.sol.time = gpst2time(2300, 345600.0);
    sol->pos.sol.stat = 1;
    sol->pos.sol.ns = 40;
    for (int k = 0; k < 3; ++k) {
        // The base is 10 m away along each ECEF axis, about 17.3 m in all; the heading antenna is
        // 0.7 m away along each, about 1.21 m.
        sol->pos.sol.rr[k] = r[k];
        sol->pos.basePos[k] = r[k] + 10;
        sol->heading.basePos[k] = r[k];
        sol->heading.sol.rr[k] = r[k] + 0.7;
    }
    sol->heading.sol.stat = 1;
    const std::vector<ObsData> obs = Obs64();
    // The first 40 of the 64 observations are ten satellites of each system. The same 40 is used
    // for sol.ns, nMaster and the status loop below, so change them together.
    std::memcpy(sol->obs, obs.data(), 40 * sizeof(ObsData));
    sol->nMaster = 40;
    for (int i = 0; i < 40; ++i) sol->satStatus[obs[static_cast<size_t>(i)].sat - 1][1] = 1;
    for (int s = 0; s < kSatVis2Systems; ++s) hal->satVis2[s] = Vis();
    hal->satVis2[1].system = 1;
    struct Sub {
        int row, format;
    };
    // Pairs of log row and format. Some rows are asked for in formats 0, 1 and 2, others in a
    // single one, 32 subscriptions in total.
    const Sub subs[] = {{26, 0},  {26, 1},  {26, 2},  {29, 0},  {29, 1},  {29, 2},  {113, 0}, {113, 1},
                        {113, 2}, {129, 0}, {129, 1}, {129, 2}, {148, 0}, {148, 1}, {148, 2}, {154, 0},
                        {154, 1}, {154, 2}, {157, 0}, {157, 1}, {157, 2}, {83, 1},  {84, 2},  {79, 2},
                        {92, 0},  {92, 1},  {92, 2},  {107, 1}, {108, 2}, {166, 1}, {166, 2}, {136, 1}};
    std::vector<LogSubscription> list;
    for (const Sub& s : subs) {
        LogSubscription l{};
        l.active = 1;
        l.port = 5;
        l.logIndex = static_cast<uint16_t>(s.row);
        l.format = static_cast<uint8_t>(s.format);
        list.push_back(l);
    }
    static uint8_t out[kPackOutSize];
    long bytes = 0, epochs = 0;
    // Read after the list and the record are built, so their allocations are not charged to the
    // epochs.
    const long allocs0 = g_allocs.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each log overwrites the last one in out, so the buffer needs room for one log, not for
        // the epoch.
        for (const LogSubscription& l : list) bytes += ProcPackDist_Pack(sol.get(), &l, out);
        ++epochs;
    }
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["allocs_per_epoch"] =
        static_cast<double>(g_allocs.load() - allocs0) / static_cast<double>(epochs);
    // Seconds per epoch over 0.05 s: 0.5 ms of packing would show as 0.01.
    state.counters["share_of_50ms"] = sec / static_cast<double>(epochs) / 0.05;
    state.counters["bytes_per_epoch"] = static_cast<double>(bytes) / static_cast<double>(epochs);
    hal.Release();
}
BENCHMARK(BM_Epoch20Hz);

// The comma expression calls RegisterEncoders for its effect and stores 0; the initialiser is what
// makes the call happen before main.
const int kRegistered = (RegisterEncoders(), 0);

}  // namespace

RCV_BENCH_MAIN()
