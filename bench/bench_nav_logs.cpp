// Navigation-data logs: encode (ASCII, binary) and decode of every ephemeris log,
// to compare with BESTPOSA in bench_logs; the 63-satellite BeiDou almanac list.
#include <benchmark/benchmark.h>

#include <vector>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "ptl/nav_logs.h"

namespace {

// Times the encoders and decoders of the navigation logs, most of them through a table of function
// pointers. The benchmark argument picks a row of kKinds, which supplies the message id, the
// satellite and the functions to call, and the same index picks the label from kNames. Headers and
// records are built before the timed loop, and the decoders read a frame that the matching binary
// encoder wrote once. The GLONASS logs and the almanac list take other parameters and so have
// benchmarks of their own.
LogHeaderInfo Header(int id) {
    LogHeaderInfo hd{};
    hd.messageId = static_cast<uint16_t>(id);
    hd.port = 2;
    hd.timeStatus = 9;
    hd.week = 2300;
    hd.seconds = 1000.0;
    return hd;
}

// Gives every system the same orbit and clock values, with only the satellite number differing, so
// that differences in time come from the logs and not from the data.
Ephemeris Eph(int sys, int prn) {
    Ephemeris e{};
    e.sat = static_cast<int16_t>(satno(sys, prn));
    e.week = 2300;
    e.toe = e.toc = e.ttr = gpst2time(2300, 345600.0);
    // Must match the time given to toe: 345,600 s is four days of 86,400 s into the week.
    e.toeSeconds = 345600.0;
    e.semiMajorAxis = 26.56e6;
    e.eccentricity = 0.01;
    e.inclination = 0.96;
    e.meanMotionDelta = 4.5e-9;
    e.crc = 250.0;
    e.af0 = 1e-4;
    return e;
}

// One row of the table. A log fits only if its functions have exactly these signatures; the text
// encoder takes one more int than the binary one.
struct Kind {
    int id, sys, prn;
    int (*text)(char*, int, const LogHeaderInfo*, const Ephemeris*, int);
    int (*binary)(uint8_t*, int, const LogHeaderInfo*, const Ephemeris*);
    int (*decode)(const uint8_t*, int, LogHeaderInfo*, Ephemeris*);
};
const Kind kKinds[] = {
    {7, SYS_GPS, 5, PtlNovatelOut_SetGpsEphA, PtlNovatelOut_SetGpsEphB, PtlNovatelOut_GetGpsEphB},
    {1336, SYS_QZS, 194, PtlNovatelOut_SetQzssEphA, PtlNovatelOut_SetQzssEphB, PtlNovatelOut_GetQzssEphB},
    {1696, SYS_CMP, 20, PtlNovatelOut_SetBdsEphA, PtlNovatelOut_SetBdsEphB, PtlNovatelOut_GetBdsEphB},
    {1122, SYS_GAL, 11, PtlNovatelOut_SetGalEphA, PtlNovatelOut_SetGalEphB, PtlNovatelOut_GetGalEphB},
    {1309, SYS_GAL, 11, PtlNovatelOut_SetGalINavEphA, PtlNovatelOut_SetGalINavEphB,
     PtlNovatelOut_GetGalINavEphB},
};
// Indexed in step with kKinds, so a row added or moved there needs the same change here.
const char* kNames[] = {"GPSEPHEM", "QZSSEPHEMERIS", "BDSEPHEMERIS", "GALEPHEMERIS", "GALINAVEPHEMERIS"};

void BM_EphA(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    const LogHeaderInfo hd = Header(k.id);
    const Ephemeris e = Eph(k.sys, k.prn);
    std::vector<char> out(8192);
    for (auto _ : state) benchmark::DoNotOptimize(k.text(out.data(), 8192, &hd, &e, 1));
    state.SetLabel(kNames[state.range(0)]);
}
// Both ends are included, so 0 to 4 covers the five rows; a sixth row needs a higher bound in all
// three registrations.
BENCHMARK(BM_EphA)->DenseRange(0, 4);

void BM_EphB(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    const LogHeaderInfo hd = Header(k.id);
    const Ephemeris e = Eph(k.sys, k.prn);
    std::vector<uint8_t> out(8192);
    for (auto _ : state) benchmark::DoNotOptimize(k.binary(out.data(), 8192, &hd, &e));
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_EphB)->DenseRange(0, 4);

void BM_EphDecode(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    const LogHeaderInfo hd = Header(k.id);
    const Ephemeris e = Eph(k.sys, k.prn);
    std::vector<uint8_t> out(8192);
    // The encoder's return value is the frame length, which the decoder is given in place of the
    // buffer size.
    const int n = k.binary(out.data(), 8192, &hd, &e);
    // Both outputs are reused from pass to pass, so clearing them is not part of the measured
    // time.
    LogHeaderInfo h;
    Ephemeris d;
    for (auto _ : state) benchmark::DoNotOptimize(k.decode(out.data(), n, &h, &d));
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_EphDecode)->DenseRange(0, 4);

GloEphemeris Glo() {
    GloEphemeris g{};
    g.slot = 3;
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 3));
    g.toe = g.tof = gpst2time(2300, 345600.0);
    g.position[0] = 1.2e7;
    return g;
}

void BM_GloEph(benchmark::State& state) {
    const LogHeaderInfo hd = Header(723);
    const GloEphemeris g = Glo();
    std::vector<uint8_t> out(8192);
    // Worked out once ahead of the loop, so the timing covers the encoder alone.
    const int day = NavLog_GloDayNumber(g.tof);
    for (auto _ : state) {
        // Argument 0 picks the text form and anything else the binary one; both write to the same
        // byte buffer, which the text form views as char.
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(PtlNovatelOut_SetGloEphA(reinterpret_cast<char*>(out.data()), 8192, &hd,
                                                              &g, kGloTimeOffset, day, 1));
        else
            benchmark::DoNotOptimize(
                PtlNovatelOut_SetGloEphB(out.data(), 8192, &hd, &g, kGloTimeOffset, day));
    }
    state.SetLabel(state.range(0) == 0 ? "GLOEPHEMERISA" : "GLOEPHEMERISB");
}
BENCHMARK(BM_GloEph)->Arg(0)->Arg(1);

void BM_GloEphDecode(benchmark::State& state) {
    const LogHeaderInfo hd = Header(723);
    const GloEphemeris g = Glo();
    std::vector<uint8_t> out(8192);
    const int n = PtlNovatelOut_SetGloEphB(out.data(), 8192, &hd, &g, kGloTimeOffset, 0);
    LogHeaderInfo h;
    GloEphemeris d;
    int offs, na;
    for (auto _ : state)
        benchmark::DoNotOptimize(PtlNovatelOut_GetGloEphB(out.data(), n, &h, &d, &offs, &na));
}
BENCHMARK(BM_GloEphDecode);

// Encodes all 63 almanacs in one call, so the time is for the whole list and not for one
// satellite.
void BM_BdsAlmanacList63(benchmark::State& state) {
    LogHeaderInfo hd = Header(1584);
    std::vector<Almanac> list(63);
    for (int prn = 1; prn <= 63; ++prn) {
        // PRNs start at 1 and the list at 0; fields not set here stay zero, as the vector
        // value-initialises its elements.
        Almanac& a = list[static_cast<size_t>(prn - 1)];
        a.sat = static_cast<int16_t>(satno(SYS_CMP, prn));
        a.week = 900;
        a.semiMajorAxis = 2.79e7;
        a.eccentricity = 0.002;
    }
    std::vector<char> out(16384);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = PtlNovatelOut_SetALMANACA(out.data(), 16384, &hd, list.data(), 63, 1));
    // The assignment inside the loop leaves the last call's result in n, which is reported as the
    // size of the log.
    state.counters["bytes"] = n;
}
BENCHMARK(BM_BdsAlmanacList63);

}  // namespace

BENCHMARK_MAIN();
