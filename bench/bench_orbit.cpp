// satpos per call by system and distance from the reference time, and satposs for a 40-satellite epoch.
#include <benchmark/benchmark.h>

#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/records.h"
#include "gnss/satno.h"

namespace {

// Seconds of week of the reference time: 4 x 86400, the start of the fifth day.
constexpr double kToes = 345600.0;
GnssTime refTime() {
    return gpst2time(2300, kToes);
}

// Builds a broadcast ephemeris whose orbit shape and angles (radians) come from the caller, while
// the rates, harmonic corrections and clock terms are the same for all satellites. They are
// non-zero, so the correction terms have real values to work on. toe and toc both lie at the
// reference time, and transmission is set 60 s before it.
Ephemeris kepler(int sat, double A, double e, double i0, double O0, double M0) {
    Ephemeris eph;
    clearEphemeris(&eph);
    eph.sat = static_cast<int16_t>(sat);
    eph.system = eph.prn = 0;
    eph.iode = 1;
    eph.uraIndex = 2;
    eph.toe = eph.toc = refTime();
    eph.ttr = timeadd(refTime(), -60.0);
    eph.semiMajorAxis = A;
    eph.eccentricity = e;
    eph.inclination = i0;
    eph.ascendingNode = O0;
    eph.perigee = -1.05;
    eph.meanAnomaly = M0;
    eph.meanMotionDelta = 4.5e-9;
    eph.ascendingNodeRate = -8.1e-9;
    eph.inclinationRate = 1.1e-10;
    eph.crc = 250.0;
    eph.crs = -52.0;
    eph.cuc = -2.6e-6;
    eph.cus = 7.5e-6;
    eph.cic = 1.1e-7;
    eph.cis = -5e-8;
    eph.toeSeconds = kToes;
    eph.af0 = 1.2e-4;
    eph.af1 = 1.1e-11;
    return eph;
}

// Owns the ephemeris arrays that nav points into. The vectors are sized before the constructor
// body runs and must not be resized later, since nav keeps raw pointers to their data. The
// destructor deletes only the NavData block; the arrays go with the vectors.
struct Store {
    std::vector<Ephemeris> eph = std::vector<Ephemeris>(kMaxSat);
    std::vector<GloEphemeris> geph = std::vector<GloEphemeris>(kNSatGlo);
    NavData* nav = new NavData{};
    Store() {
        for (auto& e : eph) clearEphemeris(&e);
        for (auto& g : geph) clearGloEphemeris(&g);
        // Twelve satellites for each of three systems plus four GLONASS slots below give the 40 of
        // the epoch benchmark. BeiDou takes PRN 19 to 30 through the offset of 18.
        for (int prn = 1; prn <= 12; prn++) {
            int g = satno(SYS_GPS, prn), e = satno(SYS_GAL, prn), c = satno(SYS_CMP, prn + 18);
            // Satellite numbers start at 1 and array slots at 0, hence the minus one. Node and
            // anomaly grow with the PRN, so the satellites of a system are spread out.
            eph[g - 1] = kepler(g, 26559700.0, 0.01, 0.96, 0.5 * prn, 0.3 * prn);
            eph[e - 1] = kepler(e, 29600300.0, 0.0003, 0.98, 0.5 * prn, 0.4 * prn);
            eph[c - 1] = kepler(c, 27906100.0, 0.0008, 0.96, 0.5 * prn, 0.5 * prn);
        }
        for (int slot = 1; slot <= 4; slot++) {
            GloEphemeris& g = geph[slot - 1];
            g.sat = static_cast<int16_t>(satno(SYS_GLO, slot));
            g.slot = static_cast<int16_t>(slot);
            g.toe = refTime();
            g.tof = timeadd(refTime(), -60.0);
            // All four slots share one state vector, as only the computing time matters here and
            // not the geometry.
            const double p[3] = {10465709.371, 22239716.635, 6820703.435};
            const double v[3] = {-362.476695, -877.402287, 3417.060163};
            for (int i = 0; i < 3; i++) {
                g.position[i] = p[i];
                g.velocity[i] = v[i];
            }
            g.tauN = -1.2e-5;
            g.gammaN = 1.8e-12;
        }
        nav->eph = eph.data();
        nav->n = nav->nmax = kMaxSat;
        nav->geph = geph.data();
        nav->ng = nav->ngmax = kNSatGlo;
    }
    ~Store() { delete nav; }
};

// Built on the first call and shared by the benchmarks after that; they call it ahead of their
// timed loops, so the construction is not measured.
const Store& store() {
    static Store s;
    return s;
}

// The argument is the distance from the reference time in seconds, up to half an hour. The
// satellite numbers in the registrations below are literals and have to name satellites that Store
// fills, otherwise the lookup would find no ephemeris.
void BM_satpos(benchmark::State& state, int sat) {
    const NavData* nav = store().nav;
    GnssTime t = timeadd(refTime(), static_cast<double>(state.range(0)));
    double rs[6], dts[2], var;
    int svh;
    for (auto _ : state) {
        int ok = satpos(t, t, sat, EPHOPT_BRDC, nav, rs, dts, &var, &svh, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(rs);
    }
}
BENCHMARK_CAPTURE(BM_satpos, GPS, 1)->Arg(0)->Arg(900)->Arg(1800);
BENCHMARK_CAPTURE(BM_satpos, Galileo, 60)->Arg(0)->Arg(900)->Arg(1800);
BENCHMARK_CAPTURE(BM_satpos, BeiDou, 124)->Arg(0)->Arg(900)->Arg(1800);
BENCHMARK_CAPTURE(BM_satpos, GLONASS, 33)->Arg(0)->Arg(900)->Arg(1800);

void BM_satposs40(benchmark::State& state) {
    const NavData* nav = store().nav;
    GnssTime t = timeadd(refTime(), 900.0);
    std::vector<ObsData> obs;
    for (int prn = 1; prn <= 12; prn++) {
        for (int sat : {satno(SYS_GPS, prn), satno(SYS_GAL, prn), satno(SYS_CMP, prn + 18)}) {
            ObsData o{};
            o.time = t;
            o.sat = static_cast<uint8_t>(sat);
            // satposs works back from reception to transmission time with the pseudorange, so each
            // observation needs one; 2.2e7 m is about 73 ms of travel.
            o.range[0] = 2.2e7;
            obs.push_back(o);
        }
    }
    for (int slot = 1; slot <= 4; slot++) {
        ObsData o{};
        o.time = t;
        o.sat = static_cast<uint8_t>(satno(SYS_GLO, slot));
        o.range[0] = 2.1e7;
        obs.push_back(o);
    }
    int n = static_cast<int>(obs.size());  // 40
    // Per satellite there are six values of position and velocity, two of clock bias and drift and
    // one variance, so 240, 80 and 40 values for 40 satellites. Satellite i starts at rs[6 * i].
    std::vector<double> rs(6 * n), dts(2 * n), var(n);
    std::vector<int> svh(n);
    for (auto _ : state) {
        satposs(t, obs.data(), n, nav, EPHOPT_BRDC, rs.data(), dts.data(), var.data(), svh.data(), nullptr);
        benchmark::DoNotOptimize(rs.data());
    }
    state.counters["satellites"] = n;
}
BENCHMARK(BM_satposs40);

}  // namespace

BENCHMARK_MAIN();
