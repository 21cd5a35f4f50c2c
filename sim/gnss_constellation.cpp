#include "sim/gnss_constellation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/satno.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNavPi = 3.1415926535898;  // the semicircle of the interface documents
constexpr double kD2R = kPi / 180.0;
constexpr double kMuGps = 3.986005e14;
constexpr double kMuGal = 3.986004418e14;
constexpr double kMuBds = 3.986004418e14;
constexpr double kMuGlo = 3.9860044e14;
constexpr double kOmgeGps = 7.2921151467e-5;
constexpr double kOmgeBds = 7.292115e-5;
constexpr double kOmgeGlo = 7.292115e-5;

// The orbits' reference time: GPS week 2300, second 0.
GnssTime RefTime() {
    return gpst2time(2300, 0.0);
}

// One satellite's mean orbit at the reference time (inertial node).
struct Orbit {
    int sys;
    int prn;
    double a, e, inc, raan, argp, m0;  // m, -, rad
    double raanDot, incDot;            // rad/s
    bool bdsGeo;                       // BeiDou GEO: m0 holds the longitude
    bool sync;                         // geosynchronous: mean motion the Earth's rotation
};

// A shell of satellites on evenly spaced planes (Walker-like).
struct Shell {
    int sys;
    const int* prns;
    int count;
    int planes;
    double a, e, incDeg, raanDeg, phaseDeg;  // first node, phasing between planes
    double raanDot;                          // rad/s
};

constexpr int kGpsPrns[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr int kGalPrns[] = {1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13,
                            15, 19, 21, 24, 25, 26, 27, 29, 30, 31, 33, 36};
constexpr int kBdsMeoPrns[] = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                               32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45, 46};
constexpr int kGloSlots[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// clang-format off
const Shell kShells[] = {
    {.sys = SYS_GPS, .prns = kGpsPrns, .count = 32, .planes = 6, .a = 26559700.0, .e = 0.008, .incDeg = 55.0, .raanDeg = 17.0, .phaseDeg = 15.0, .raanDot = -8.1e-9},
    {.sys = SYS_GAL, .prns = kGalPrns, .count = 24, .planes = 3, .a = 29599800.0, .e = 0.0003, .incDeg = 56.0, .raanDeg = 40.0, .phaseDeg = 15.0, .raanDot = -5.6e-9},
    {.sys = SYS_CMP, .prns = kBdsMeoPrns, .count = 24, .planes = 3, .a = 27906100.0, .e = 0.0008, .incDeg = 55.0, .raanDeg = 75.0, .phaseDeg = 15.0, .raanDot = -6.8e-9},
    {.sys = SYS_GLO, .prns = kGloSlots, .count = 24, .planes = 3, .a = 25508200.0, .e = 0.0008, .incDeg = 64.8, .raanDeg = 251.0, .phaseDeg = 15.0, .raanDot = -5.9e-9},
};
// clang-format on

// Geosynchronous satellites: (system, PRN, inclination deg, eccentricity, argument of
// perigee deg, longitude deg at the node crossing, hours of that crossing after the
// reference time); BeiDou GEO by longitude alone.
struct SyncRow {
    int sys, prn;
    double incDeg, e, argpDeg, lonDeg, hours;
    bool geo;
};
const SyncRow kSync[] = {
    {SYS_CMP, 1, 0.7, 0.0004, 10.0, 140.0, 0, true},
    {SYS_CMP, 2, 1.4, 0.0006, 200.0, 80.0, 0, true},
    {SYS_CMP, 3, 0.9, 0.0003, 300.0, 110.5, 0, true},
    {SYS_CMP, 4, 0.5, 0.0002, 45.0, 160.0, 0, true},
    {SYS_CMP, 5, 1.2, 0.0005, 120.0, 58.75, 0, true},
    {SYS_CMP, 6, 55.0, 0.004, 190.0, 118.0, 0, false},
    {SYS_CMP, 7, 55.0, 0.003, 200.0, 95.0, 0, false},
    {SYS_CMP, 8, 55.0, 0.004, 205.0, 95.0, 8, false},
    {SYS_CMP, 9, 55.0, 0.005, 185.0, 118.0, 8, false},
    {SYS_CMP, 10, 55.0, 0.004, 195.0, 95.0, 16, false},
    {SYS_CMP, 13, 55.0, 0.005, 215.0, 118.0, 16, false},
    {SYS_CMP, 16, 55.0, 0.006, 225.0, 112.0, 4, false},
    {SYS_QZS, 193, 41.0, 0.075, 270.0, 139.0, 0, false},
    {SYS_QZS, 194, 41.0, 0.075, 270.0, 139.0, 6, false},
    {SYS_QZS, 195, 41.0, 0.075, 270.0, 139.0, 12, false},
    {SYS_QZS, 196, 41.0, 0.075, 270.0, 139.0, 18, false},
    {SYS_QZS, 199, 0.06, 0.0002, 90.0, 127.0, 0, false},
};

constexpr int kGloChannels[24] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                  -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

// A fixed value in [-1, 1) per satellite and use.
double Jitter(int sat, int k) {
    uint32_t x = static_cast<uint32_t>(sat) * 2654435761u ^ static_cast<uint32_t>(k + 1) * 40503u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    x *= 0x297a2d39u;
    x ^= x >> 15;
    return x / 2147483648.0 - 1.0;
}

double Wrap(double a) {
    a = std::fmod(a, 2.0 * kPi);
    if (a >= kPi) a -= 2.0 * kPi;
    if (a < -kPi) a += 2.0 * kPi;
    return a;
}

double MuOf(int sys) {
    return sys == SYS_GAL ? kMuGal : sys == SYS_CMP ? kMuBds : sys == SYS_GLO ? kMuGlo : kMuGps;
}

double OmgeOf(int sys) {
    return sys == SYS_CMP ? kOmgeBds : sys == SYS_GLO ? kOmgeGlo : kOmgeGps;
}

// The raw value of v at a scale within a field of n bits: 'u' unsigned, 's' two's
// complement, 'm' sign and magnitude.
int64_t Raw(double v, double scale, int bits, char kind) {
    double r = std::nearbyint(v / scale);
    double hi = kind == 'u' ? std::ldexp(1.0, bits) - 1.0 : std::ldexp(1.0, bits - 1) - 1.0;
    double lo = kind == 'u' ? 0.0 : kind == 's' ? -std::ldexp(1.0, bits - 1) : -hi;
    return static_cast<int64_t>(std::fmin(hi, std::fmax(lo, r)));
}

// The broadcast value of v, as the decoders compute it from the raw field.
double Q(double v, double scale, int bits, char kind = 's') {
    return static_cast<double>(Raw(v, scale, bits, kind)) * scale;
}

// A semicircle field (rad in, rad out): raw x 2^-e x pi.
double Semi(double rad, int e, int bits) {
    const double scale = std::ldexp(1.0, -e);
    return static_cast<double>(Raw(rad / kNavPi, scale, bits, 's')) * scale * kNavPi;
}

std::vector<Orbit> MakeOrbits() {
    std::vector<Orbit> out;
    for (const Shell& s : kShells) {
        const int perPlane = (s.count + s.planes - 1) / s.planes;
        for (int i = 0; i < s.count; i++) {
            const int plane = i % s.planes, slot = i / s.planes;
            const int sat = satno(s.sys, s.prns[i]);
            Orbit o{};
            o.sys = s.sys;
            o.prn = s.prns[i];
            o.a = s.a + 2000.0 * Jitter(sat, 1);
            o.e = s.e * (1.0 + 0.9 * Jitter(sat, 2));
            o.inc = (s.incDeg + 0.8 * Jitter(sat, 3)) * kD2R;
            o.raan = (s.raanDeg + plane * 360.0 / s.planes + 0.5 * Jitter(sat, 4)) * kD2R;
            o.argp = (180.0 * Jitter(sat, 5)) * kD2R;
            const double u = (slot * 360.0 / perPlane + plane * s.phaseDeg + 2.0 * Jitter(sat, 6)) * kD2R;
            o.m0 = Wrap(u - o.argp);
            o.raanDot = s.raanDot * (1.0 + 0.05 * Jitter(sat, 7));
            o.incDot = 2e-10 * Jitter(sat, 8);
            out.push_back(o);
        }
    }
    for (const SyncRow& r : kSync) {
        Orbit o{};
        o.sys = r.sys;
        o.prn = r.prn;
        o.a = std::cbrt(MuOf(r.sys) / (OmgeOf(r.sys) * OmgeOf(r.sys)));
        o.e = r.e;
        o.inc = r.incDeg * kD2R;
        o.argp = r.argpDeg * kD2R;
        o.bdsGeo = r.geo;
        o.sync = true;
        if (r.geo) {
            o.m0 = r.lonDeg * kD2R;
        } else {
            // At the node (argument of latitude 0) hours after the reference time,
            // above the given longitude: the node turns with the Earth meanwhile.
            const double n = OmgeOf(r.sys), dt = r.hours * 3600.0;
            o.raan = Wrap(r.lonDeg * kD2R + n * dt);
            o.m0 = Wrap(-o.argp - n * dt);
        }
        o.incDot = r.geo ? 0.0 : 1e-10 * Jitter(satno(r.sys, r.prn), 8);
        out.push_back(o);
    }
    return out;
}

const std::vector<Orbit>& Orbits() {
    static const std::vector<Orbit> orbits = MakeOrbits();
    return orbits;
}

// Mean anomaly to eccentric anomaly.
double Eccentric(double M, double e) {
    double E = M;
    for (int i = 0; i < 30; i++) {
        double d = (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        E -= d;
        if (std::fabs(d) < 1e-15) break;
    }
    return E;
}

// Broadcast Keplerian set of one satellite for the reference time toe (GPS time);
// toeSec and week in the system's own time.
void KeplerSet(const Orbit& o, GnssTime toe, int week, double toeSec, bool groupDelays, Ephemeris* eph) {
    const int sat = satno(o.sys, o.prn);
    const bool bds = o.sys == SYS_CMP, gal = o.sys == SYS_GAL;
    const double mu = MuOf(o.sys), omge = OmgeOf(o.sys);
    const double dt = timediff(toe, RefTime());
    clearEphemeris(eph);
    eph->sat = static_cast<int16_t>(sat);
    eph->system = static_cast<uint8_t>(o.sys);
    eph->prn = static_cast<uint8_t>(o.prn);
    eph->week = week;
    eph->toeSeconds = toeSec;
    eph->toe = toe;
    eph->toc = toe;
    eph->ttr = timeadd(toe, -3600.0);

    // Shape and the harmonic terms (fixed per satellite).
    const double sqrtA = Q(std::sqrt(o.a), 0x1p-19, 32, 'u');
    eph->semiMajorAxis = sqrtA * sqrtA;
    eph->eccentricity = Q(o.e, 0x1p-33, 32, 'u');
    const double rsc = bds ? 0x1p-6 : 0x1p-5, usc = bds ? 0x1p-31 : 0x1p-29;
    const int rb = bds ? 18 : 16;
    eph->crc = Q(180.0 + 60.0 * Jitter(sat, 10), rsc, rb);
    eph->crs = Q(40.0 * Jitter(sat, 11), rsc, rb);
    eph->cuc = Q(4e-6 * Jitter(sat, 12), usc, rb);
    eph->cus = Q(8e-6 * Jitter(sat, 13), usc, rb);
    eph->cic = Q(1.5e-7 * Jitter(sat, 14), usc, rb);
    eph->cis = Q(1.5e-7 * Jitter(sat, 15), usc, rb);
    eph->perigee = Semi(Wrap(o.argp), 31, 32);

    const double n0 = std::sqrt(mu / (eph->semiMajorAxis * eph->semiMajorAxis * eph->semiMajorAxis));
    if (o.bdsGeo) {
        // Near-equatorial after the GEO frame's 5-degree tilt: node at pi in the
        // tilted frame, mean motion the Earth's rotation.
        eph->meanMotionDelta = Semi(omge - n0, 43, 16);
        eph->inclination = Semi((5.0 * kD2R) + o.inc, 31, 32);
        eph->ascendingNode = Semi(Wrap(kPi + omge * toeSec), 31, 32);
        eph->ascendingNodeRate = 0.0;
        eph->inclinationRate = 0.0;
        eph->meanAnomaly = Semi(Wrap(o.m0 - kPi - o.argp), 31, 32);
    } else {
        // Geosynchronous orbits keep their ground tracks: n0 + deln is the Earth's rate.
        eph->meanMotionDelta = Semi(o.sync ? omge - n0 : 4.5e-9 * (0.6 + 0.4 * Jitter(sat, 16)), 43, 16);
        eph->inclination = Semi(o.inc + o.incDot * dt, 31, 32);
        eph->inclinationRate = Semi(o.incDot, 43, 14);
        eph->ascendingNodeRate = Semi(o.raanDot, 43, 24);
        // The node's longitude at toe, plus the turn since the start of the week.
        const double raanI = o.raan + eph->ascendingNodeRate * dt;
        eph->ascendingNode = Semi(Wrap(raanI - omge * dt + omge * toeSec), 31, 32);
        const double n = n0 + eph->meanMotionDelta;
        eph->meanAnomaly = Semi(Wrap(o.m0 + std::fmod(n * dt, 2.0 * kPi)), 31, 32);
    }

    // Clock: a fixed offset and drift.
    const double drift = 2e-12 * Jitter(sat, 20);
    const double offset = 4e-4 * Jitter(sat, 21) + drift * dt;
    if (gal) {
        eph->af0 = Q(offset, 0x1p-34, 31);
        eph->af1 = Q(drift, 0x1p-46, 21);
        eph->af2 = 0.0;
    } else if (bds) {
        eph->af0 = Q(offset, 0x1p-33, 24);
        eph->af1 = Q(drift, 0x1p-50, 22);
        eph->af2 = 0.0;
    } else {
        eph->af0 = Q(offset, 0x1p-31, 22);
        eph->af1 = Q(drift, 0x1p-43, 16);
        eph->af2 = 0.0;
    }
    if (groupDelays) {
        if (gal) {
            eph->groupDelay[0] = Q(-2.5e-9 + 2e-9 * Jitter(sat, 22), 0x1p-32, 10);
            eph->groupDelay[1] = Q(-2.8e-9 + 2e-9 * Jitter(sat, 23), 0x1p-32, 10);
        } else if (bds) {
            eph->groupDelay[0] =
                static_cast<double>(Raw(4e-9 + 6e-9 * Jitter(sat, 22), 1e-10, 10, 's')) * 0.1 * 1e-9;
            eph->groupDelay[1] =
                static_cast<double>(Raw(-3e-9 + 4e-9 * Jitter(sat, 23), 1e-10, 10, 's')) * 0.1 * 1e-9;
        } else {
            eph->groupDelay[0] = Q(-4e-9 + 6e-9 * Jitter(sat, 22), 0x1p-31, 8);
        }
    }

    // Issue numbers, accuracy, health.
    const int hour = static_cast<int>(std::floor(toeSec / 3600.0));
    if (gal) {
        eph->iode = eph->iodc = (hour + 7 * o.prn) & 1023;
        eph->uraIndex = 107;
        eph->code = 1;
    } else if (bds) {
        eph->iode = (hour + 1) & 31;
        eph->iodc = (hour + 2) & 31;
        eph->uraIndex = 2;
    } else {
        eph->iode = (hour / 2 + 11 * o.prn) & 255;
        eph->iodc = eph->iode;
        eph->uraIndex = 1;
        eph->code = 1;
        eph->fitInterval = 4.0;
    }
}

// GLONASS state of one slot at toe (GPS time), from its mean orbit.
void GloSet(const Orbit& o, GnssTime toe, GnssTime tof, int tb, bool groupDelays, GloEphemeris* g) {
    const int sat = satno(SYS_GLO, o.prn);
    const double dt = timediff(toe, RefTime());
    const double n = std::sqrt(kMuGlo / (o.a * o.a * o.a));
    const double M = Wrap(o.m0 + std::fmod(n * dt, 2.0 * kPi));
    const double E = Eccentric(M, o.e);
    const double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * std::sin(E), std::cos(E) - o.e);
    const double r = o.a * (1.0 - o.e * std::cos(E));
    const double p = o.a * (1.0 - o.e * o.e);
    const double u = nu + o.argp;
    const double raan = o.raan + o.raanDot * dt - kOmgeGlo * dt;  // node longitude in the Earth frame
    const double vr = std::sqrt(kMuGlo / p) * o.e * std::sin(nu),
                 vt = std::sqrt(kMuGlo / p) * (1.0 + o.e * std::cos(nu));
    const double cO = std::cos(raan), sO = std::sin(raan), ci = std::cos(o.inc), si = std::sin(o.inc);
    const double cu = std::cos(u), su = std::sin(u);
    double pos[3] = {r * (cO * cu - sO * su * ci), r * (sO * cu + cO * su * ci), r * su * si};
    // Inertial velocity in the Earth-fixed axes, less the rotation.
    const double vu[3] = {cO * cu - sO * su * ci, sO * cu + cO * su * ci, su * si};
    const double vn[3] = {-cO * su - sO * cu * ci, -sO * su + cO * cu * ci, cu * si};
    double vel[3];
    for (int i = 0; i < 3; i++) vel[i] = vr * vu[i] + vt * vn[i];
    vel[0] += kOmgeGlo * pos[1];
    vel[1] -= kOmgeGlo * pos[0];

    clearGloEphemeris(g);
    g->sat = static_cast<int16_t>(sat);
    g->slot = static_cast<int16_t>(o.prn);
    g->iode = tb;
    g->frequency = GnssScenario_GloChannel(o.prn);
    g->health = 0;
    g->accuracyIndex = 2;
    g->age = 0;
    g->toe = toe;
    g->tof = tof;
    for (int i = 0; i < 3; i++) {
        g->position[i] = static_cast<double>(Raw(pos[i], 0x1p-11 * 1e3, 27, 'm')) * 0x1p-11 * 1e3;
        g->velocity[i] = static_cast<double>(Raw(vel[i], 0x1p-20 * 1e3, 24, 'm')) * 0x1p-20 * 1e3;
        const int acc = static_cast<int>(std::lround(2.0 * Jitter(sat, 30 + i)));
        g->acceleration[i] = static_cast<double>(acc) * 0x1p-30 * 1e3;
    }
    const double gamma = static_cast<double>(Raw(1.5e-12 * Jitter(sat, 33), 0x1p-40, 11, 'm')) * 0x1p-40;
    g->gammaN = gamma;
    g->tauN = static_cast<double>(Raw(1.5e-4 * Jitter(sat, 34) - gamma * dt, 0x1p-30, 22, 'm')) * 0x1p-30;
    g->dTauN = groupDelays
                   ? static_cast<double>(Raw(-6e-9 + 5e-9 * Jitter(sat, 35), 0x1p-30, 5, 'm')) * 0x1p-30
                   : 0.0;
    g->mode = 0;
    g->satType = 1;
    g->flags = ((tb & 1) << 2) | (1 << 3);
}

}  // namespace

int GnssScenario_GloChannel(int slot) {
    return slot >= 1 && slot <= 24 ? kGloChannels[slot - 1] : 0;
}

bool GnssScenario_MakeConstellation(GnssTime t, const ConstellationOptions& options, NavData* nav) {
    if (!nav) return false;
    if (!nav->eph) {
        nav->eph = static_cast<Ephemeris*>(std::calloc(kMaxSat, sizeof(Ephemeris)));
        nav->n = nav->nmax = nav->eph ? kMaxSat : 0;
    }
    if (!nav->geph) {
        nav->geph = static_cast<GloEphemeris*>(std::calloc(kNSatGlo, sizeof(GloEphemeris)));
        nav->ng = nav->ngmax = nav->geph ? kNSatGlo : 0;
    }
    if (!nav->eph || !nav->geph || nav->n < kMaxSat || nav->ng < kNSatGlo) return false;
    for (int i = 0; i < kMaxSat; i++) clearEphemeris(&nav->eph[i]);
    for (int i = 0; i < kNSatGlo; i++) clearGloEphemeris(&nav->geph[i]);

    // Reference times: even GPS hours (GPS, QZSS, Galileo), whole BDT hours, and the
    // nearest quarter hour of UTC for GLONASS (not at Moscow midnight: tb 1-95).
    int week = 0;
    double sow = time2gpst(t, &week);
    double toeSec = std::floor(sow / 7200.0 + 0.5) * 7200.0;
    const GnssTime toeGps = gpst2time(week, toeSec);
    int gpsWeek = 0;
    const double gpsToe = time2gpst(toeGps, &gpsWeek);
    int galWeek = 0;
    const double galToe = time2gst(toeGps, &galWeek);
    int bdsWeek = 0;
    double bsow = time2bdt(gpst2bdt(t), &bdsWeek);
    const GnssTime toeBdt = bdt2time(bdsWeek, std::floor(bsow / 3600.0 + 0.5) * 3600.0);
    const double bdsToe = time2bdt(toeBdt, &bdsWeek);
    const GnssTime toeBds = bdt2gpst(toeBdt);

    GnssTime utc = gpst2utc(t);
    GnssTime day{};
    double tod = time2sec(utc, &day);
    double mark = std::floor(tod / 900.0 + 0.5) * 900.0;
    int tb = static_cast<int>(std::lround(std::fmod(mark + 10800.0, 86400.0) / 900.0));
    if (tb == 0) {
        mark += 900.0;
        tb = 1;
    }
    const GnssTime gloToe = utc2gpst(timeadd(day, mark));
    const GnssTime gloTof = utc2gpst(timeadd(day, mark - 900.0));

    for (const Orbit& o : Orbits()) {
        if (!(options.systems & o.sys)) continue;
        const int sat = satno(o.sys, o.prn);
        if (o.sys == SYS_GLO) {
            GloSet(o, gloToe, gloTof, tb, options.groupDelays, &nav->geph[o.prn - 1]);
            nav->gloFcn[o.prn - 1] = static_cast<uint8_t>(GnssScenario_GloChannel(o.prn) + 8);
        } else if (o.sys == SYS_CMP) {
            KeplerSet(o, toeBds, bdsWeek, bdsToe, options.groupDelays, &nav->eph[sat - 1]);
        } else if (o.sys == SYS_GAL) {
            KeplerSet(o, toeGps, galWeek + 1024, galToe, options.groupDelays, &nav->eph[sat - 1]);
        } else {
            KeplerSet(o, toeGps, gpsWeek, gpsToe, options.groupDelays, &nav->eph[sat - 1]);
        }
    }

    // Ionosphere and UTC: the GPS Klobuchar set at its broadcast scales, GPS UTC.
    IonUtcRecord& iu = nav->ionUtc;
    std::memset(iu.ionGps, 0, sizeof iu.ionGps);
    std::memset(iu.ionGal, 0, sizeof iu.ionGal);
    std::memset(iu.ionQzs, 0, sizeof iu.ionQzs);
    std::memset(iu.ionBds, 0, sizeof iu.ionBds);
    std::memset(iu.ionIrn, 0, sizeof iu.ionIrn);
    const int alpha[4] = {12, 1, -1, -1}, beta[4] = {44, 0, -3, -1};
    const double as[4] = {0x1p-30, 0x1p-27, 0x1p-24, 0x1p-24}, bs[4] = {2048.0, 16384.0, 65536.0, 65536.0};
    for (int i = 0; i < 4; i++) {
        iu.ionGps[i] = alpha[i] * as[i];
        iu.ionGps[4 + i] = beta[i] * bs[i];
    }
    const double leaps = -gpst2utcleaps(t);
    iu.utcGps = UtcParams{.utcBias = 3 * 0x1p-30,
                          .utcDrift = 0.0,
                          .refTime = std::floor(gpsToe / 4096.0) * 4096.0,
                          .refWeek = static_cast<double>(gpsWeek),
                          .leapNow = leaps,
                          .leapFuture = leaps,
                          .leapWeek = static_cast<double>(gpsWeek),
                          .leapDay = 7.0};
    return true;
}

void GnssScenario_FillNavBlock(const NavData* nav, NavBlock* block) {
    if (!block) return;
    for (int i = 0; i < kMaxSat; i++) clearEphemeris(&block->eph[i]);
    for (int i = 0; i < kNSatGlo; i++) clearGloEphemeris(&block->geph[i]);
    std::memset(&block->ionUtc, 0, sizeof block->ionUtc);
    if (!nav) return;
    for (int i = 0; nav->eph && i < nav->n; i++) {
        const Ephemeris& e = nav->eph[i];
        if (e.sat >= 1 && e.sat <= kMaxSat) block->eph[e.sat - 1] = e;
    }
    for (int i = 0; nav->geph && i < nav->ng; i++) {
        const GloEphemeris& g = nav->geph[i];
        if (g.sat >= 1 && g.slot >= 1 && g.slot <= kNSatGlo) block->geph[g.slot - 1] = g;
    }
    block->ionUtc = nav->ionUtc;
}

bool GnssScenario_WriteNavFile(const NavData* nav, GnssTime written, const std::string& hostPath) {
    auto* block = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    if (!block) return false;
    GnssScenario_FillNavBlock(nav, block);
    // The directory of the file (one level) when it is missing.
    const size_t slash = hostPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = hostPath.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::free(block);
            return false;
        }
    }
    const std::string tmp = hostPath + ".tmp";
    FILE* fp = std::fopen(tmp.c_str(), "wb");
    bool ok = fp != nullptr;
    if (ok) {
        // The block as the receiver holds it in memory, then the time it was written.
        uint8_t trailer[16] = {};
        std::memcpy(trailer, &written.time, 8);
        std::memcpy(trailer + 8, &written.sec, 8);
        ok = std::fwrite(block, 1, sizeof(NavBlock), fp) == sizeof(NavBlock) &&
             std::fwrite(trailer, 1, sizeof trailer, fp) == sizeof trailer;
        ok = (std::fclose(fp) == 0) && ok;
        ok = ok && std::rename(tmp.c_str(), hostPath.c_str()) == 0;
        if (!ok) std::remove(tmp.c_str());
    }
    std::free(block);
    return ok;
}
