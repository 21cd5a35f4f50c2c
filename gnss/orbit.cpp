// Broadcast orbits and clocks.
#include "gnss/orbit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/lex.h"
#include "gnss/precise.h"
#include "gnss/sbas.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr int kSysGps = 0x01, kSysSbs = 0x02, kSysGlo = 0x04, kSysGal = 0x08, kSysQzs = 0x10, kSysBds = 0x20,
              kSysIrn = 0x40;

constexpr double kClight = 299792458.0;
constexpr double kClight2 = 8.987551787368176e16;

// A broadcast orbit has to be evaluated with the constants of its own system, even where another
// value is more exact; swapping them shifts the computed position.
constexpr double kMuGps = 3.986005e14;
constexpr double kMuGal = 3.986004418e14;
constexpr double kMuBds = 3.986004418e14;
constexpr double kOmgeGps = 7.2921151467e-5;
constexpr double kOmgeBds = 7.292115e-5;

constexpr double kMuGloAlm = 3.9860044e14;
constexpr double kOmgeGloAlm = 7.292115e-5;

constexpr double kKeplerTol = 1e-13;
constexpr int kKeplerMaxSteps = 30;

// GLONASS force model
constexpr double kGloMu = 3.9860044e14;
constexpr double kGloJ2 = 1.0826257e-3;
constexpr double kGloRe = 6378136.0;
constexpr double kGloOmge = 7.292115e-5;
constexpr double kGloStep = 60.0;
constexpr double kGloTol = 1e-9;

// Cosine and sine of 5 degrees, for the tilted frame in which eph2pos evaluates BeiDou
// geostationary orbits.
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.0871557427476582;

constexpr double kDtVel = 1e-3;  // finite-difference step for velocities (s)

// Largest allowed distance in seconds between a record's reference time and the selection time.
// The bounds are inclusive, so a record exactly 7200 s away passes the first one.
constexpr double kMaxDtoe = 7201.0;
constexpr double kMaxDtoeGlo = 1800.0;
constexpr double kMaxDtoeSbs = 360.0;

constexpr double kStdMax = 6144.0;
constexpr double kVarMax = kStdMax * kStdMax;

constexpr double kUraStd[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                              96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
constexpr double kGloFtStd[] = {1.0,  2.0,  2.5,  4.0,  5.0,   7.0,   10.0, 12.0,
                                14.0, 16.0, 32.0, 64.0, 128.0, 256.0, 512.0};
constexpr int kTableSize = 15;

constexpr int kMaxObs = 128;

int sysOf(int sat) {
    return satsys(sat, nullptr);
}

// Galileo has its own gravitational constant but shares the GPS rotation rate; systems without a
// case take the GPS pair. GLONASS must not come here, and alm2pos branches off before the call.
void gravity(int sys, double* mu, double* omge) {
    switch (sys) {
        case kSysGal:
            *mu = kMuGal;
            *omge = kOmgeGps;
            break;
        case kSysBds:
            *mu = kMuBds;
            *omge = kOmgeBds;
            break;
        default:
            *mu = kMuGps;
            *omge = kOmgeGps;
            break;
    }
}

// Solves Kepler's equation; false when it does not converge within 29 Newton steps.
bool kepler(double M, double e, double* E, int* steps, double* del) {
    *steps = 0;
    *del = 0.0;
    if (std::fabs(M) <= kKeplerTol) {
        *E = M;
        return true;
    }
    // Newton's method on f(x) = x - e sin x - M, started at M. With M = 1 and e = 0.01 the first
    // step gives about 1.00846. The divisor 1 - e cos x stays positive as long as e is below 1.
    double x = M;
    for (int n = 1; n <= kKeplerMaxSteps; n++) {
        double prev = x;
        x -= (x - e * std::sin(x) - M) / (1.0 - e * std::cos(x));
        *steps = n;
        *del = x - prev;
        if (std::fabs(x - prev) <= kKeplerTol) {
            *E = x;
            return n < kKeplerMaxSteps;
        }
    }
    *E = x;
    return false;
}

// Selects the satellites for which eph2pos uses the tilted-frame formula: BeiDou numbers 1 to 5
// and those above 58.
bool isBdsGeo(int sat) {
    int prn = 0;
    if (satsys(sat, &prn) != kSysBds) return false;
    return prn <= 5 || prn > 58;
}

// Clears the outputs before a record is checked, so an early return leaves zeros and not old
// values. Velocity is not touched here; it belongs to ephpos.
void zero3(double* rs, double* dts, double* var) {
    rs[0] = rs[1] = rs[2] = 0.0;
    *dts = 0.0;
    if (var) *var = 0.0;
}

// GLONASS orbit differential equations: derivative of (position, velocity).
void gloDeq(const double* x, double* xdot, const double* acc) {
    double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    // A zero radius would divide by zero below; zero derivatives leave the state unchanged
    // instead.
    if (r2 <= 0.0) {
        for (int i = 0; i < 6; i++) xdot[i] = 0.0;
        return;
    }
    constexpr double kJ2Term = 1.5 * kGloJ2 * kGloMu * kGloRe * kGloRe;  // 2.633267117769225e25
    constexpr double kOmg2 = kGloOmge * kGloOmge;
    constexpr double k2Omg = 2.0 * kGloOmge;
    double r3 = r2 * std::sqrt(r2);
    // Here a is the oblateness term 1.5 J2 mu Re^2 / r^5, and c joins the central attraction with
    // the part of the oblateness that the three axes share.
    double a = kJ2Term / r2 / r3;
    double b = 5.0 * x[2] * x[2] / r2;
    double c = -kGloMu / r3 - a * (1.0 - b);
    xdot[0] = x[3];
    xdot[1] = x[4];
    xdot[2] = x[5];
    // The equations hold in the rotating Earth-fixed frame, so x and y also get the centrifugal
    // term and the Coriolis term, the latter with opposite signs.
    xdot[3] = (c + kOmg2) * x[0] + k2Omg * x[4] + acc[0];
    xdot[4] = (c + kOmg2) * x[1] - k2Omg * x[3] + acc[1];
    // The z axis is the rotation axis and gets neither term. Subtracting 2a turns the factor 1 -
    // 5z^2/r^2 inside c into 3 - 5z^2/r^2, which the oblateness gives along z.
    xdot[5] = (c - 2.0 * a) * x[2] + acc[2];
}

// One classical fourth-order Runge-Kutta step of t seconds.
void gloRk4(double t, double* x, const double* acc) {
    // The slopes are taken at the start, twice at the middle and at the end. x must stay untouched
    // until the last line, since the trial states in w start from it. A negative t steps
    // backwards.
    double k1[6], k2[6], k3[6], k4[6], w[6];
    gloDeq(x, k1, acc);
    for (int i = 0; i < 6; i++) w[i] = x[i] + k1[i] * t / 2.0;
    gloDeq(w, k2, acc);
    for (int i = 0; i < 6; i++) w[i] = x[i] + k2[i] * t / 2.0;
    gloDeq(w, k3, acc);
    for (int i = 0; i < 6; i++) w[i] = x[i] + k3[i] * t;
    gloDeq(w, k4, acc);
    for (int i = 0; i < 6; i++) x[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) * t / 6.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Accuracy tables

double uravar(int ura) {
    if (ura < 0 || ura >= kTableSize) return kVarMax;
    return kUraStd[ura] * kUraStd[ura];
}

double glofvar(int ft) {
    if (ft < 0 || ft >= kTableSize) return kVarMax;
    return kGloFtStd[ft] * kGloFtStd[ft];
}

// The index runs through four linear ranges that join without a jump: 49 gives 0.49 m and 50 gives
// 0.50 m. Index 107 gives 2.0 + 0.16 * 7 = 3.12 m, a variance of 9.7344 m^2. Values below 0 or
// above 125 take kStdMax.
double sisavar(int sisa) {
    double std;
    if (sisa < 0)
        std = kStdMax;
    else if (sisa <= 49)
        std = 0.01 * sisa;
    else if (sisa <= 74)
        std = 0.5 + 0.02 * (sisa - 50);
    else if (sisa <= 99)
        std = 1.0 + 0.04 * (sisa - 75);
    else if (sisa <= 125)
        std = 2.0 + 0.16 * (sisa - 100);
    else
        std = kStdMax;
    return std * std;
}

// Bits 3 to 5 hold a class and bits 0 to 2 a value, giving 3^class * (1 + value / 4) - 1 in
// millimetres. For 10 the class is 1 and the value 2, so 3 * 1.5 - 1 = 3.5 mm and the variance is
// 1.225e-5 m^2. The ends are fixed at 0.15 m and 5.4665 m, squared.
double ssruravar(int ura) {
    if (ura <= 0) return 0.0225;
    if (ura >= 63) return 29.88262225;
    double std = (std::pow(3.0, (ura >> 3) & 7) * (1.0 + (ura & 7) / 4.0) - 1.0) * 1e-3;
    return std * std;
}

// ---------------------------------------------------------------------------------------------
// Almanac

int almbadnavmsg(int sys, int health) {
    // For BeiDou, GPS and QZSS only the masked bits count, so an almanac with other health bits
    // set is still used; for the remaining systems a nonzero word marks it as bad.
    if (sys == kSysBds) return (health & 0x102) ? 1 : 0;
    if (sys == kSysGps || sys == kSysQzs) return (health & 0xE0) ? 1 : 0;
    return health ? 1 : 0;
}

// Evaluates the reduced almanac orbit, without harmonic corrections, inclination rate or
// relativistic clock term. An unusable almanac or a failed Kepler solution leaves zeros, and no
// status is returned, so callers have to check for a zero position.
void alm2pos(GnssTime time, const Almanac* alm, double* rs, double* dts) {
    rs[0] = rs[1] = rs[2] = 0.0;
    *dts = 0.0;
    int sys = sysOf(alm->sat);
    bool bad = (sys == kSysGlo || sys == kSysGal) ? alm->health != 0 : almbadnavmsg(sys, alm->health) != 0;
    if (std::isnan(alm->semiMajorAxis) || alm->semiMajorAxis <= 0.0 || alm->week <= 0 || bad) return;

    double mu, omge;
    if (sys == kSysGlo) {
        mu = kMuGloAlm;
        omge = kOmgeGloAlm;
    } else {
        gravity(sys, &mu, &omge);
    }
    double a = alm->semiMajorAxis, e = alm->eccentricity;
    double tk = timediff(time, alm->toa);
    double M = alm->meanAnomaly + std::sqrt(mu / (a * a * a)) * tk;
    double E, del;
    int steps;
    if (!kepler(M, e, &E, &steps, &del)) {
        trace(2, "alm2pos: kepler iteration overflow sat=%2d\n", alm->sat);
        return;
    }
    double sinE = std::sin(E), cosE = std::cos(E);
    double u = std::atan2(std::sqrt(1.0 - e * e) * sinE, cosE - e) + alm->perigee;
    double r = a * (1.0 - e * cosE);
    double i = alm->inclination;
    // The node is wanted in the Earth-fixed frame: it drifts at its own rate minus the Earth's
    // rotation during tk, and the rotation from the start of the week to toa is taken off too.
    double O = alm->ascendingNode + (alm->ascendingNodeRate - omge) * tk - omge * alm->toaSeconds;
    double x = r * std::cos(u), y = r * std::sin(u);
    double sinO = std::sin(O), cosO = std::cos(O), cosi = std::cos(i);
    rs[0] = x * cosO - y * cosi * sinO;
    rs[1] = x * sinO + y * cosi * cosO;
    rs[2] = y * std::sin(i);
    *dts = alm->af0 + alm->af1 * tk;
}

// ---------------------------------------------------------------------------------------------
// Keplerian ephemeris

void eph2pos(GnssTime time, const Ephemeris* eph, double* rs, double* dts, double* var) {
    zero3(rs, dts, var);
    // A nonzero health yields zeros for position, clock and variance, not a position with a
    // warning; the health itself is reported by ephpos.
    if (std::isnan(eph->semiMajorAxis) || eph->semiMajorAxis <= 0.0 || eph->health != 0) return;

    int sys = sysOf(eph->sat);
    double mu, omge;
    gravity(sys, &mu, &omge);
    double a = eph->semiMajorAxis, e = eph->eccentricity;
    double tk = timediff(time, eph->toe);
    double n = std::sqrt(mu / (a * a * a)) + eph->meanMotionDelta;
    double M = eph->meanAnomaly + n * tk;
    double E, del;
    int steps;
    bool ok = kepler(M, e, &E, &steps, &del);
    if (!ok) {
        trace(2, "eph2pos: kepler iteration overflow sat=%2d\n", eph->sat);
        return;
    }
    trace(4, "kepler: sat=%2d e=%8.5f n=%2d del=%10.3e\n", eph->sat, e, steps, del);

    double sinE = std::sin(E), cosE = std::cos(E);
    double phi = std::atan2(std::sqrt(1.0 - e * e) * sinE, cosE - e) + eph->perigee;
    double sin2p = std::sin(2.0 * phi), cos2p = std::cos(2.0 * phi);
    // The six harmonic coefficients use twice phi, the uncorrected angle, for latitude argument,
    // radius and inclination alike; using u for the later two would change the model.
    double u = phi + eph->cus * sin2p + eph->cuc * cos2p;
    double r = a * (1.0 - e * cosE) + eph->crs * sin2p + eph->crc * cos2p;
    double i = eph->inclination + eph->inclinationRate * tk + eph->cis * sin2p + eph->cic * cos2p;
    double x = r * std::cos(u), y = r * std::sin(u);
    double cosi = std::cos(i), sini = std::sin(i);

    // A geostationary record is first evaluated in a frame that does not turn with the Earth
    // during tk. The result is then tilted by 5 degrees about the x axis and turned by omge * tk
    // about the z axis. At tk = 0, s is 0 and k is 1, so only the tilt remains.
    if (isBdsGeo(eph->sat)) {
        double O = eph->ascendingNode + eph->ascendingNodeRate * tk - omge * eph->toeSeconds;
        double sinO = std::sin(O), cosO = std::cos(O);
        double xg = x * cosO - y * cosi * sinO;
        double yg = x * sinO + y * cosi * cosO;
        double zg = y * sini;
        double s = std::sin(omge * tk), k = std::cos(omge * tk);
        rs[0] = xg * k + yg * s * kCos5 - zg * s * kSin5;
        rs[1] = -xg * s + yg * k * kCos5 - zg * k * kSin5;
        rs[2] = yg * kSin5 + zg * kCos5;
    } else {
        double O = eph->ascendingNode + (eph->ascendingNodeRate - omge) * tk - omge * eph->toeSeconds;
        double sinO = std::sin(O), cosO = std::cos(O);
        rs[0] = x * cosO - y * cosi * sinO;
        rs[1] = x * sinO + y * cosi * cosO;
        rs[2] = y * sini;
    }
    // The clock polynomial counts from toc, not from toe, so tk cannot be reused here.
    double t = timediff(time, eph->toc);
    *dts = eph->af0 + eph->af1 * t + eph->af2 * t * t;
    *dts -= 2.0 * std::sqrt(mu * a) * e * sinE / kClight2;
    // uraIndex is read as a SISA index for Galileo and as a URA index otherwise, so the table has
    // to follow the system.
    if (var) *var = sys == kSysGal ? sisavar(eph->uraIndex) : uravar(eph->uraIndex);
}

// The given time still contains the satellite clock's own error. Two rounds of t = ts - offset(t)
// remove it: with af0 = 1e-4 s and no drift, ts = 10 becomes 9.9999. The relativistic term is left
// out. An unhealthy record gives 0.0, which cannot be told from a perfect clock.
double eph2clk(GnssTime time, const Ephemeris* eph) {
    if (eph->health != 0) return 0.0;
    double ts = timediff(time, eph->toc), t = ts;
    for (int i = 0; i < 2; i++) t = ts - (eph->af0 + eph->af1 * t + eph->af2 * t * t);
    return eph->af0 + eph->af1 * t + eph->af2 * t * t;
}

// ---------------------------------------------------------------------------------------------
// GLONASS and SBAS ephemerides

void geph2pos(GnssTime time, const GloEphemeris* geph, double* rs, double* dts, double* var) {
    zero3(rs, dts, var);
    if (std::isnan(geph->dTauN) || geph->health != 0) return;
    // The clock needs the full offset t, so it is computed before the loop below uses t up as the
    // time left.
    double t = timediff(time, geph->toe);
    *dts = -geph->tauN + geph->gammaN * t;
    double x[6];
    for (int i = 0; i < 3; i++) {
        x[i] = geph->position[i];
        x[i + 3] = geph->velocity[i];
    }
    // The state is carried from toe in 60 s steps in either direction, with the remainder as the
    // last step: t = 150 gives 60, 60 and 30, and t = -80 gives -60 and -20.
    double tt = t < 0.0 ? -kGloStep : kGloStep;
    while (std::fabs(t) > kGloTol) {
        if (std::fabs(t) < kGloStep) tt = t;
        gloRk4(tt, x, geph->acceleration);
        t -= tt;
    }
    // The integrated velocity in x[3] to x[5] is dropped; ephpos derives velocity from two
    // positions.
    for (int i = 0; i < 3; i++) rs[i] = x[i];
    if (var) *var = glofvar(geph->accuracyIndex);
}

double geph2clk(GnssTime time, const GloEphemeris* geph) {
    if (geph->health != 0) return 0.0;
    double ts = timediff(time, geph->toe), t = ts;
    for (int i = 0; i < 2; i++) t = ts - (-geph->tauN + geph->gammaN * t);
    return -geph->tauN + geph->gammaN * t;
}

void seph2pos(GnssTime time, const SbasEphemeris* seph, double* rs, double* dts, double* var) {
    zero3(rs, dts, var);
    if (std::isnan(seph->af0) || seph->health != 0) return;
    double t = timediff(time, seph->t0);
    for (int i = 0; i < 3; i++) {
        rs[i] = seph->position[i] + seph->velocity[i] * t + seph->acceleration[i] * t * t / 2.0;
    }
    *dts = seph->af0 + seph->af1 * t;
    if (var) *var = uravar(seph->uraIndex);
}

double seph2clk(GnssTime time, const SbasEphemeris* seph) {
    if (seph->health != 0) return 0.0;
    double ts = timediff(time, seph->t0), t = ts;
    for (int i = 0; i < 2; i++) t = ts - (seph->af0 + seph->af1 * t);
    return seph->af0 + seph->af1 * t;
}

// ---------------------------------------------------------------------------------------------
// Selection

const Ephemeris* seleph(GnssTime time, int sat, int iode, const NavData* nav) {
    const Ephemeris* found = nullptr;
    // A count equal to kNEphRaw marks a table with one slot per satellite, read at sat - 1 without
    // a search. The slot's own sat field is still compared, so a slot holding another satellite is
    // not returned.
    if (nav->eph && nav->n == kNEphRaw) {
        if (sat >= 1 && sat <= kNEphRaw) {
            const Ephemeris* e = &nav->eph[sat - 1];
            if (e->sat == sat && (iode < 0 || e->iode == iode) &&
                std::fabs(timediff(e->toe, time)) <= kMaxDtoe) {
                found = e;
            }
        }
    } else if (nav->eph) {
        // With a given iode the first match inside the age limit is taken. With a negative iode
        // the nearest record wins, and of two equally near ones the later in the list.
        double best = kMaxDtoe;
        for (int i = 0; i < nav->n; i++) {
            const Ephemeris* e = &nav->eph[i];
            if (e->sat != sat) continue;
            if (iode >= 0 && e->iode != iode) continue;
            double t = std::fabs(timediff(e->toe, time));
            if (t > kMaxDtoe) continue;
            if (iode >= 0) {
                found = e;
                break;
            }
            if (t <= best) {
                best = t;
                found = e;
            }
        }
    }
    if (!found) trace(4, "no broadcast ephemeris: %s sat=%2d iode=%3d\n", time_str(time, 0), sat, iode);
    return found;
}

const GloEphemeris* selgeph(GnssTime time, int sat, int iode, const NavData* nav) {
    const GloEphemeris* found = nullptr;
    if (nav->geph && nav->ng == kNGephRaw) {
        int slot = 0;
        // This table is indexed by GLONASS slot number, so satsys has to translate sat first.
        if (satsys(sat, &slot) == kSysGlo && slot >= 1 && slot <= kNGephRaw) {
            const GloEphemeris* g = &nav->geph[slot - 1];
            if (g->sat == sat && (iode < 0 || g->iode == iode) &&
                std::fabs(timediff(g->toe, time)) <= kMaxDtoeGlo) {
                found = g;
            }
        }
    } else if (nav->geph) {
        double best = kMaxDtoeGlo;
        for (int i = 0; i < nav->ng; i++) {
            const GloEphemeris* g = &nav->geph[i];
            if (g->sat != sat) continue;
            if (iode >= 0 && g->iode != iode) continue;
            double t = std::fabs(timediff(g->toe, time));
            if (t > kMaxDtoeGlo) continue;
            if (iode >= 0) {
                found = g;
                break;
            }
            if (t <= best) {
                best = t;
                found = g;
            }
        }
    }
    if (!found) trace(3, "no glonass ephemeris  : %s sat=%2d iode=%2d\n", time_str(time, 0), sat, iode);
    return found;
}

const SbasEphemeris* selseph(GnssTime time, int sat, const NavData* nav) {
    const SbasEphemeris* found = nullptr;
    double best = kMaxDtoeSbs;
    for (int i = 0; nav->seph && i < nav->ns; i++) {
        const SbasEphemeris* s = &nav->seph[i];
        if (s->sat != sat) continue;
        double t = std::fabs(timediff(s->t0, time));
        if (t > kMaxDtoeSbs) continue;
        if (t <= best) {
            best = t;
            found = s;
        }
    }
    if (!found) trace(3, "no sbas ephemeris     : %s sat=%2d\n", time_str(time, 0), sat);
    return found;
}

// ---------------------------------------------------------------------------------------------
// State with velocity

int ephpos(GnssTime time, GnssTime teph, int sat, const NavData* nav, int iode, double* rs, double* dts,
           double* var, int* svh, int64_t* toe) {
    *svh = -1;
    int sys = sysOf(sat);
    double rst[3], dtst, v;
    // The same record is evaluated at time and 1 ms later, and the differences give velocity and
    // clock drift. The record must be chosen once, since a switch between the two would turn a
    // jump between records into a huge velocity.
    GnssTime t1 = timeadd(time, kDtVel);
    if (sys == kSysGps || sys == kSysGal || sys == kSysQzs || sys == kSysBds || sys == kSysIrn) {
        const Ephemeris* eph = seleph(teph, sat, iode, nav);
        if (!eph) return 0;
        eph2pos(time, eph, rs, dts, var);
        eph2pos(t1, eph, rst, &dtst, &v);
        *svh = eph->health;
        if (toe) *toe = eph->toe.time;
    } else if (sys == kSysGlo) {
        const GloEphemeris* geph = selgeph(teph, sat, iode, nav);
        if (!geph) return 0;
        geph2pos(time, geph, rs, dts, var);
        geph2pos(t1, geph, rst, &dtst, &v);
        *svh = geph->health;
        if (toe) *toe = geph->toe.time;
    } else if (sys == kSysSbs) {
        const SbasEphemeris* seph = selseph(teph, sat, nav);
        if (!seph) return 0;
        seph2pos(time, seph, rs, dts, var);
        seph2pos(t1, seph, rst, &dtst, &v);
        *svh = seph->health;
        if (toe) *toe = seph->t0.time;
    } else {
        return 0;
    }
    // An unhealthy record also gets this far: both evaluations give zeros, the result is 1 and svh
    // holds the health. Callers must therefore look at svh and not only at the result.
    for (int i = 0; i < 3; i++) rs[i + 3] = (rst[i] - rs[i]) / kDtVel;
    dts[1] = (dtst - dts[0]) / kDtVel;
    return 1;
}

// Moves the broadcast position by the SSR orbit correction, given in radial, along-track and
// cross-track axes, and adds the SSR clock correction. Presence, issue, age and size are checked
// before the ephemeris is looked up. When a correction is absent, svh is left as it was.
int satpos_ssr(GnssTime time, GnssTime teph, int sat, const NavData* nav, int opt, double* rs, double* dts,
               double* var, int* svh) {
    trace(4, "satpos_ssr: time=%s sat=%2d\n", time_str(time, 3), sat);
    if (sat < 1 || sat > kMaxSat) return 0;
    const SsrCorrection* ssr = &nav->ssr[sat - 1];
    if (ssr->t0[SSR_ORBIT].time == 0) {
        trace(2, "no ssr orbit correction: %s sat=%2d\n", time_str(time, 0), sat);
        return 0;
    }
    if (ssr->t0[SSR_CLOCK].time == 0) {
        trace(2, "no ssr clock correction: %s sat=%2d\n", time_str(time, 0), sat);
        return 0;
    }
    if (ssr->iod[SSR_ORBIT] != ssr->iod[SSR_CLOCK]) {
        trace(2, "inconsist ssr correction: %s sat=%2d iod=%d %d\n", time_str(time, 0), sat,
              ssr->iod[SSR_ORBIT], ssr->iod[SSR_CLOCK]);
        *svh = -1;
        return 0;
    }
    double t1 = timediff(time, ssr->t0[SSR_ORBIT]);
    double t2 = timediff(time, ssr->t0[SSR_CLOCK]);
    double t3 = timediff(time, ssr->t0[SSR_HRCLOCK]);
    if (std::fabs(t1) > 90.0 || std::fabs(t2) > 90.0) {
        trace(2, "age of ssr error: %s sat=%2d t=%.0f %.0f\n", time_str(time, 0), sat, t1, t2);
        *svh = -1;
        return 0;
    }
    // The rates count from the middle of the update interval, so half of it is taken off after the
    // age test: an age of 12 s with a 10 s interval becomes 7 s.
    if (ssr->updateInterval[SSR_ORBIT] >= 1.0) t1 -= ssr->updateInterval[SSR_ORBIT] / 2.0;
    if (ssr->updateInterval[SSR_CLOCK] >= 1.0) t2 -= ssr->updateInterval[SSR_CLOCK] / 2.0;
    double deph[3];
    for (int i = 0; i < 3; i++) deph[i] = ssr->orbit[i] + ssr->orbitRate[i] * t1;
    double dclk = ssr->clock[0] + ssr->clock[1] * t2 + ssr->clock[2] * t2 * t2;
    // The high-rate clock is optional: it is added when it shares the orbit's issue and is under
    // 10 s old, and otherwise left out without an error.
    if (ssr->iod[SSR_ORBIT] == ssr->iod[SSR_HRCLOCK] && ssr->t0[SSR_HRCLOCK].time != 0 &&
        std::fabs(t3) < 10.0) {
        dclk += ssr->highRateClock;
    }
    double ndeph = std::sqrt(deph[0] * deph[0] + deph[1] * deph[1] + deph[2] * deph[2]);
    // The clock limit is in metres and equals 1 microsecond of light travel: 299.792458 /
    // 299792458 = 1e-6.
    if (ndeph > 10.0 || std::fabs(dclk) > 299.792458) {
        trace(3, "invalid ssr correction: %s deph=%.1f dclk=%.1f\n", time_str(time, 0), ndeph, dclk);
        *svh = -1;
        return 0;
    }
    if (!ephpos(time, teph, sat, nav, ssr->iode, rs, dts, var, svh, nullptr)) return 0;

    int sys = sysOf(sat);
    if (sys == kSysGps || sys == kSysGal || sys == kSysQzs || sys == kSysBds) {
        const Ephemeris* eph = seleph(teph, sat, ssr->iode, nav);
        if (!eph) return 0;
        // Replaces the clock from ephpos: the drift now comes from the polynomial instead of a
        // difference, and the relativistic term is -2 r.v / c^2, taken from the state. Systems not
        // listed in the condition keep the clock from ephpos.
        double t = timediff(time, eph->toc);
        dts[0] = eph->af0 + eph->af1 * t + eph->af2 * t * t;
        dts[1] = eph->af1 + 2.0 * eph->af2 * t;
        dts[0] -= 2.0 * (rs[0] * rs[3] + rs[1] * rs[4] + rs[2] * rs[5]) / kClight2;
    }
    const double* v = rs + 3;
    double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A record that ephpos found unhealthy has zero velocity and stops here, before the division;
    // svh keeps its health.
    if (nv <= 0.0) return 0;
    // ea points along the velocity, ec along r x v, and er = ea x ec completes the frame. For r
    // along x and v along y, ec is z and er is x, which points outward.
    double ea[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
    double rc[3] = {rs[1] * v[2] - rs[2] * v[1], rs[2] * v[0] - rs[0] * v[2], rs[0] * v[1] - rs[1] * v[0]};
    double nrc = std::sqrt(rc[0] * rc[0] + rc[1] * rc[1] + rc[2] * rc[2]);
    if (nrc <= 0.0) {
        *svh = -1;
        return 0;
    }
    double ec[3] = {rc[0] / nrc, rc[1] / nrc, rc[2] / nrc};
    double er[3] = {ea[1] * ec[2] - ea[2] * ec[1], ea[2] * ec[0] - ea[0] * ec[2],
                    ea[0] * ec[1] - ea[1] * ec[0]};

    double dant[3] = {0.0, 0.0, 0.0};
    if (opt) satantoff(time, rs, sat, nav, dant);  // referred to the centre of mass
    // deph is ordered radial, along, cross and is subtracted from the broadcast position. The
    // velocity stays uncorrected.
    for (int i = 0; i < 3; i++) rs[i] += dant[i] - (er[i] * deph[0] + ea[i] * deph[1] + ec[i] * deph[2]);
    dts[0] += dclk / kClight;
    double v2 = ssruravar(ssr->ura);
    if (var) *var = v2;
    trace(5, "satpos_ssr: %s sat=%2d deph=%6.3f %6.3f %6.3f er=%6.3f %6.3f %6.3f dclk=%6.3f var=%6.3f\n",
          time_str(time, 2), sat, deph[0], deph[1], deph[2], er[0], er[1], er[2], dclk, v2);
    return 1;
}

namespace {

// Broadcast state with the SBAS long-term and fast corrections, the ephemeris chosen by the IODE of the
// satellite's long-term correction.
int satpos_sbas(GnssTime time, GnssTime teph, int sat, const NavData* nav, double* rs, double* dts,
                double* var, int* svh, int64_t* toe) {
    const SbasSatCorrection* sbs = nullptr;
    int nsat = nav->sbasSat.nsat < kMaxSat ? nav->sbasSat.nsat : kMaxSat;
    for (int i = 0; i < nsat; i++) {
        if (nav->sbasSat.sat[i].sat == sat) {
            sbs = &nav->sbasSat.sat[i];
            break;
        }
    }
    if (!sbs) {
        trace(2, "no sbas correction for orbit: %s sat=%2d\n", time_str(time, 0), sat);
        // The broadcast state is still filled in from the nearest record, but the result and svh
        // mark it as uncorrected. svh has to be set after ephpos, which overwrites it.
        ephpos(time, teph, sat, nav, -1, rs, dts, var, svh, toe);
        *svh = -1;
        return 0;
    }
    if (!ephpos(time, teph, sat, nav, sbs->longterm.iode, rs, dts, var, svh, toe)) return 0;
    if (!sbssatcorr(time, sat, nav, rs, dts, var)) {
        *svh = -1;
        return 0;
    }
    return 1;
}

}  // namespace

// toe is written only on the broadcast and SBAS paths, so callers must preset it for the others.
// The two SSR options differ just in whether satpos_ssr adds the antenna offset.
int satpos(GnssTime time, GnssTime teph, int sat, int ephopt, const NavData* nav, double* rs, double* dts,
           double* var, int* svh, int64_t* toe) {
    *svh = 0;
    switch (ephopt) {
        case EPHOPT_BRDC:
            return ephpos(time, teph, sat, nav, -1, rs, dts, var, svh, toe);
        case EPHOPT_SSRAPC:
            return satpos_ssr(time, teph, sat, nav, 0, rs, dts, var, svh);
        case EPHOPT_SSRCOM:
            return satpos_ssr(time, teph, sat, nav, 1, rs, dts, var, svh);
        case EPHOPT_PREC:
            if (peph2pos(time, sat, nav, 1, rs, dts, var)) return 1;
            *svh = -1;
            return 0;
        case EPHOPT_SBAS:
            return satpos_sbas(time, teph, sat, nav, rs, dts, var, svh, toe);
        case EPHOPT_LEX:
            if (lexeph2pos(time, sat, nav, rs, dts, var)) return 1;
            *svh = -1;
            return 0;
        default:
            *svh = -1;
            return 0;
    }
}

// Gives the nearest record's clock without relativistic term or corrections. dts stays unwritten
// when the result is 0, while an unhealthy record still returns 1 with an offset of 0.0.
int ephclk(GnssTime time, GnssTime teph, int sat, const NavData* nav, double* dts) {
    int sys = sysOf(sat);
    if (sys == kSysGps || sys == kSysGal || sys == kSysQzs || sys == kSysBds || sys == kSysIrn) {
        const Ephemeris* eph = seleph(teph, sat, -1, nav);
        if (!eph) return 0;
        *dts = eph2clk(time, eph);
    } else if (sys == kSysGlo) {
        const GloEphemeris* geph = selgeph(teph, sat, -1, nav);
        if (!geph) return 0;
        *dts = geph2clk(time, geph);
    } else if (sys == kSysSbs) {
        const SbasEphemeris* seph = selseph(teph, sat, nav);
        if (!seph) return 0;
        *dts = seph2clk(time, seph);
    } else {
        return 0;
    }
    return 1;
}

// For each observation, goes from reception time to transmission time and asks satpos for the
// state there. One failing satellite does not stop the others; one skipped before satpos keeps the
// zeros and svh 0. Entries from kMaxObs on are not written at all.
void satposs(GnssTime teph, const ObsData* obs, int n, const NavData* nav, int ephopt, double* rs,
             double* dts, double* var, int* svh, int64_t* toe) {
    trace(3, "satposs : teph=%s n=%d ephopt=%d\n", time_str(teph, 3), n, ephopt);
    int served = 0;
    bool flags[kMaxObs] = {};
    for (int i = 0; i < n && i < kMaxObs; i++) {
        for (int j = 0; j < 6; j++) rs[j + i * 6] = 0.0;
        dts[i * 2] = dts[i * 2 + 1] = 0.0;
        var[i] = 0.0;
        svh[i] = 0;
        if (toe) toe[i] = 0;

        double pr = 0.0;
        for (int j = 0; j < kNFreq && pr == 0.0; j++) pr = obs[i].range[j];
        if (pr == 0.0) {
            trace(2, "no pseudorange %s sat=%2d\n", time_str(obs[i].time, 3), obs[i].sat);
            continue;
        }
        // Reception time minus travel time: 21000000 m take about 0.07005 s. This time is still in
        // the satellite's clock, hence the second shift by dt below.
        GnssTime time = timeadd(obs[i].time, -pr / kClight);
        double dt;
        if (!ephclk(time, teph, obs[i].sat, nav, &dt)) {
            trace(4, "no broadcast clock %s sat=%2d\n", time_str(time, 3), obs[i].sat);
            continue;
        }
        flags[i] = true;
        served++;
        time = timeadd(time, -dt);
        if (!satpos(time, teph, obs[i].sat, ephopt, nav, rs + i * 6, dts + i * 2, var + i, svh + i,
                    toe ? toe + i : nullptr)) {
            trace(4, "no ephemeris %s sat=%2d\n", time_str(time, 3), obs[i].sat);
            continue;
        }
        // A zero offset is read as an orbit that came without a clock. The broadcast clock stands
        // in, with no drift and a variance of 900 m^2, which is 30 m squared.
        if (dts[i * 2] == 0.0) {
            if (!ephclk(time, teph, obs[i].sat, nav, dts + i * 2)) continue;
            dts[i * 2 + 1] = 0.0;
            var[i] = 900.0;
        }
    }
    if (gettracelevel() >= 2) {
        char ids[512] = "", ephs[512] = "";
        size_t li = 0, le = 0;
        for (int i = 0; i < n && i < 64 && i < kMaxObs; i++) {
            char id[16] = "";
            satno2id(obs[i].sat, id);
            int w = snprintf(ids + li, sizeof(ids) - li, "%3s ", id);
            // snprintf returns the length it wanted to write, so the position advances only when
            // the text fitted.
            if (w > 0 && li + static_cast<size_t>(w) < sizeof(ids)) li += static_cast<size_t>(w);
            w = snprintf(ephs + le, sizeof(ephs) - le, "%3d ", flags[i] ? 1 : 0);
            if (w > 0 && le + static_cast<size_t>(w) < sizeof(ephs)) le += static_cast<size_t>(w);
        }
        trace(2, "sat (%2d)= %s\n", n, ids);
        trace(2, "eph (%2d)= %s\n", served, ephs);
    }
}
