// Broadcast orbits and clocks.
//
// Velocities are checked against the analytic time derivative of the Keplerian equations (and, for
// GLONASS, against the velocity state of a fine-step integration), clocks against the identity
// relativistic term = -2 r.v / c^2, and the rest by sanity and rules. Positions are checked against an
// independent oracle when tests/gnss/tools/orbit_oracle.py exists: it reads the JSON written by
// writeOracleInput() on stdin and writes one [x, y, z, clock] array per case, in input order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "temp_dir.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

// Keplerian fixtures: realistic element sets per system and orbit type.
struct KepFixture {
    const char* id;
    // A is the semi-major axis itself in metres, not its square root. Angles are in radians, rates
    // in radians per second, crc and crs in metres, and the clock terms in seconds, s/s and s/s^2.
    double A, e, i0, O0, w, M0, dn, Odot, idot, crc, crs, cuc, cus, cic, cis, af0, af1, af2;
    int ura;
};
// Other tests pick rows by position: kKep[0] must stay the GPS satellite and kKep[4] the BeiDou
// GEO one. C08 and C25 share C03's system but take the ordinary path, and J02 has the largest
// eccentricity.
const KepFixture kKep[] = {
    {"G05", 26559700.0, 0.0102,   0.9635,  1.2102,  -1.0510,  0.5017,  4.52e-9, -8.12e-9, 1.1e-10,
     250.3, -52.7,      -2.61e-6, 7.48e-6, 1.12e-7, -5.03e-8, 1.23e-4, 1.1e-11, 0.0,      2},
    {"E11", 29600300.0, 0.00031, 0.9810,  -2.4120, 0.7023, -1.8021,  2.91e-9,  -5.61e-9, -3.2e-10,
     183.2, 41.5,       1.91e-6, 8.02e-6, -3.7e-8, 2.2e-8, -4.56e-4, -3.2e-12, 0.0,      107},
    {"C08",  42161800.0, 0.0051, 0.9501, 2.6010, -2.8103, 1.9205, 1.2e-9,  -1.8e-9, 2.1e-10,
     -120.5, 310.2,      9.8e-6, 1.3e-5, 7.1e-8, -2.0e-8, 7.7e-4, 4.1e-11, 0.0,     3},
    {"C25", 27906100.0, 0.00081, 0.9610, -0.8512, 0.3301, 2.9020,  3.8e-9,  -6.7e-9, 4.3e-10,
     170.1, -8.3,       -3.4e-7, 9.9e-6, -1.1e-8, 5.1e-8, -2.2e-4, 1.0e-11, 0.0,     1},
    {"C03",  42164900.0, 0.00023, 0.0871, 1.3302,  2.5103, -0.7207, 1.5e-10, 3.1e-10, -2.8e-10,
     -600.2, 280.1,      8.1e-6,  2.1e-5, -6.1e-9, 1.9e-8, 3.3e-4,  5.0e-12, 0.0,     2},
    {"J02",  42164200.0, 0.0752, 0.7102, -1.9903, -1.5620, 0.8034,  2.0e-9,  -2.9e-9, 6.0e-11,
     -101.2, 5.7,        4.5e-6, 1.0e-5, 1.0e-8,  -3.0e-8, -1.8e-6, 2.2e-12, 0.0,     4},
    {"I03",  42164500.0, 0.0021, 0.5011, 0.4107, -2.1004, 1.2202, 1.0e-9,  -1.0e-9, 1.0e-10,
     -310.0, 150.0,      2.0e-6, 3.0e-6, 2.0e-8, 1.0e-8,  6.6e-5, 1.0e-12, 0.0,     5},
};

constexpr int kWeek = 2300;
// Four whole days into the week, so the offsets of up to 5000 s used below do not cross a week
// boundary.
constexpr double kToes = 345600.0;

GnssTime refTime() {
    return gpst2time(kWeek, kToes);
}

// Builds a broadcast record from a fixture. With sat left at 0 the satellite comes from the
// fixture's id; another number puts the same elements under that satellite, which the GEO and
// selection tests rely on.
Ephemeris makeEph(const KepFixture& f, int sat = 0) {
    Ephemeris e;
    clearEphemeris(&e);
    e.sat = static_cast<int16_t>(sat ? sat : satid2no(f.id));
    // system and prn are left at 0, so the orbit code has only the sat number to tell it which
    // constellation applies.
    e.system = 0;
    e.prn = 0;
    // setSsr uses the same value, 33, so that its corrections refer to this record.
    e.iode = 33;
    e.iodc = 33;
    e.uraIndex = f.ura;
    e.week = kWeek;
    e.toe = e.toc = refTime();
    if (satsys(e.sat, nullptr) == SYS_CMP) {  // toeSeconds is BeiDou time, 14 s behind GPS time
        // BeiDou weeks start counting 1356 weeks later, so GPS week 2300 is BeiDou week 944. The
        // seconds of week stay 345600 in BeiDou time, which is 345614 in GPS time; that is why toe
        // and toc move by 14 s while toeSeconds does not.
        e.week = kWeek - 1356;
        e.toe = e.toc = timeadd(refTime(), 14.0);
    }
    e.ttr = timeadd(refTime(), -3600.0);
    e.semiMajorAxis = f.A;
    e.eccentricity = f.e;
    e.inclination = f.i0;
    e.ascendingNode = f.O0;
    e.perigee = f.w;
    e.meanAnomaly = f.M0;
    e.meanMotionDelta = f.dn;
    e.ascendingNodeRate = f.Odot;
    e.inclinationRate = f.idot;
    e.crc = f.crc;
    e.crs = f.crs;
    e.cuc = f.cuc;
    e.cus = f.cus;
    e.cic = f.cic;
    e.cis = f.cis;
    e.toeSeconds = kToes;
    e.af0 = f.af0;
    e.af1 = f.af1;
    e.af2 = f.af2;
    return e;
}

// GLONASS fixture: circular orbit at 64.8 deg built from elements (PZ-90, ECEF at toe).
GloEphemeris makeGeph() {
    GloEphemeris g;
    clearGloEphemeris(&g);
    g.sat = static_cast<int16_t>(satid2no("R07"));
    g.slot = 7;
    g.iode = 45;
    g.frequency = 5;
    g.accuracyIndex = 3;
    g.toe = refTime();
    g.tof = timeadd(refTime(), -900.0);
    // The position is about 25508 km from the Earth's centre, the radius that GlonassIntegration
    // expects to keep over the whole interval.
    const double p[3] = {10465709.371, 22239716.635, 6820703.435};
    const double v[3] = {-362.476695, -877.402287, 3417.060163};
    const double a[3] = {1.86e-6, -9.3e-7, -2.79e-6};
    for (int i = 0; i < 3; i++) {
        g.position[i] = p[i];
        g.velocity[i] = v[i];
        g.acceleration[i] = a[i];
    }
    // The broadcast sign is the reverse of the clock bias: at toe the expected bias is -tauN, or
    // +1.2e-5 s.
    g.tauN = -1.2e-5;
    g.gammaN = 1.8e-12;
    // Has to be a number: UnhealthyAndMissingRecords sets it to NAN and expects a zero state for
    // that.
    g.dTauN = 2.8e-9;
    return g;
}

// A slow-moving SBAS satellite about 42105 km from the Earth's centre. The record is zeroed first,
// so its health is 0 until a test sets it.
SbasEphemeris makeSeph() {
    SbasEphemeris s{};
    s.sat = satid2no("S27");  // PRN 127
    s.t0 = refTime();
    s.tof = timeadd(refTime(), -60.0);
    s.uraIndex = 5;
    // Velocity and acceleration are small but not zero, so that an error in the linear or the
    // quadratic term would show in SbasQuadraticMotion.
    const double p[3] = {-35190000.2, 23120000.6, 1200.8};
    const double v[3] = {1.25, -0.82, 3.1};
    const double a[3] = {1.0e-5, 2.0e-5, -3.0e-5};
    for (int i = 0; i < 3; i++) {
        s.position[i] = p[i];
        s.velocity[i] = v[i];
        s.acceleration[i] = a[i];
    }
    s.af0 = 2.1e-8;
    s.af1 = -1.0e-12;
    return s;
}

// Analytic state of the Keplerian equations: position and its exact time derivative.
void keplerState(const Ephemeris& e, double tk, double* r, double* v) {
    int sys = satsys(e.sat, nullptr);
    int prn = 0;
    satsys(e.sat, &prn);
    // GPS, QZSS and IRNSS share one gravitational constant, Galileo and BeiDou the other. The
    // clock test would show a mix-up through the relativistic term.
    double mu = sys == SYS_GPS || sys == SYS_QZS || sys == SYS_IRN ? 3.986005e14 : 3.986004418e14;
    double we = sys == SYS_CMP ? 7.292115e-5 : 7.2921151467e-5;
    // BeiDou satellites with PRN 1 to 5 and from 59 up are geostationary and need the extra
    // rotation at the end.
    bool geo = sys == SYS_CMP && (prn <= 5 || prn > 58);

    double A = e.semiMajorAxis, ec = e.eccentricity;
    double n = std::sqrt(mu / (A * A * A)) + e.meanMotionDelta;
    double M = e.meanAnomaly + n * tk, E = M;
    // Plain repetition of E = M + e sin E. Each round cuts the error by at least the factor e, so
    // with the 0.0752 of J02 it is down to rounding long before round 100.
    for (int k = 0; k < 100; k++) E = M + ec * std::sin(E);
    // Differentiating M = E - e sin E gives n = Ed (1 - e cos E), solved here for Ed; the true
    // anomaly rate two lines below builds on it.
    double Ed = n / (1.0 - ec * std::cos(E));
    double nu = std::atan2(std::sqrt(1.0 - ec * ec) * std::sin(E), std::cos(E) - ec);
    double nud = std::sqrt(1.0 - ec * ec) * Ed / (1.0 - ec * std::cos(E));
    double phi = nu + e.perigee, s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
    double u = phi + e.cus * s2 + e.cuc * c2;
    // The harmonic terms depend on 2 phi, so their derivatives bring in the factor 2 nud, here and
    // in the radius and inclination rates.
    double ud = nud * (1.0 + 2.0 * (e.cus * c2 - e.cuc * s2));
    double rr = A * (1.0 - ec * std::cos(E)) + e.crs * s2 + e.crc * c2;
    double rd = A * ec * std::sin(E) * Ed + 2.0 * nud * (e.crs * c2 - e.crc * s2);
    double in = e.inclination + e.inclinationRate * tk + e.cis * s2 + e.cic * c2;
    double ind = e.inclinationRate + 2.0 * nud * (e.cis * c2 - e.cic * s2);
    double x = rr * std::cos(u), y = rr * std::sin(u);
    double xd = rd * std::cos(u) - rr * std::sin(u) * ud, yd = rd * std::sin(u) + rr * std::cos(u) * ud;
    // For a GEO satellite the node leaves out the Earth's rotation during tk, because the rotation
    // by we * tk at the end puts it in. The part up to toe is taken off for both kinds.
    double O = e.ascendingNode + (e.ascendingNodeRate - (geo ? 0.0 : we)) * tk - we * e.toeSeconds;
    double Od = e.ascendingNodeRate - (geo ? 0.0 : we);
    double cO = std::cos(O), sO = std::sin(O), ci = std::cos(in), si = std::sin(in);
    double p[3] = {x * cO - y * ci * sO, x * sO + y * ci * cO, y * si};
    // The terms with ind come from the changing inclination, and those with Od from the turning
    // node, which moves the point at right angles to the z axis.
    double pd[3] = {xd * cO - yd * ci * sO + y * si * ind * sO - p[1] * Od,
                    xd * sO + yd * ci * cO - y * si * ind * cO + p[0] * Od, yd * si + y * ci * ind};
    if (!geo) {
        for (int i = 0; i < 3; i++) r[i] = p[i], v[i] = pd[i];
        return;
    }
    // Rz(we tk) Rx(-5 deg) applied to the GEO frame, and its derivative
    double c5 = std::cos(5.0 * kPi / 180.0), s5 = std::sin(5.0 * kPi / 180.0);
    double q[3] = {p[0], p[1] * c5 - p[2] * s5, p[1] * s5 + p[2] * c5};
    double qd[3] = {pd[0], pd[1] * c5 - pd[2] * s5, pd[1] * s5 + pd[2] * c5};
    // The angle itself grows with time, so the GEO velocity needs the rotated velocity plus we
    // times the derivative of the rotation matrix. Leaving out that second part would make an
    // error of kilometres per second.
    double s = std::sin(we * tk), k = std::cos(we * tk);
    r[0] = k * q[0] + s * q[1];
    r[1] = -s * q[0] + k * q[1];
    r[2] = q[2];
    v[0] = k * qd[0] + s * qd[1] + we * (-s * q[0] + k * q[1]);
    v[1] = -s * qd[0] + k * qd[1] + we * (-k * q[0] - s * q[1]);
    v[2] = qd[2];
}

// Owns the records and a NavData that only points into the vectors. Call sync() after anything
// that may resize or replace a vector, such as push_back or an assignment, or nav keeps old
// pointers and counts. Writing to an existing entry needs no sync.
struct Store {
    std::vector<Ephemeris> eph;
    std::vector<GloEphemeris> geph;
    std::vector<SbasEphemeris> seph;
    NavData* nav;
    // Creates n Keplerian and ng GLONASS entries, cleared so that an unused slot does not pass for
    // a record. Their number matters, since EphemerisSelection expects other lookup rules for
    // stores of 396 and 54 entries.
    explicit Store(int n = 0, int ng = 0) : eph(n), geph(ng), nav(new NavData{}) {
        for (auto& e : eph) clearEphemeris(&e);
        for (auto& g : geph) clearGloEphemeris(&g);
        sync();
    }
    ~Store() { delete nav; }
    // A copy would share nav, and both destructors would delete it.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Both the count and the capacity become the vector's size, so the library sees a store that
    // is exactly full.
    void sync() {
        nav->eph = eph.data();
        nav->n = nav->nmax = static_cast<int>(eph.size());
        nav->geph = geph.data();
        nav->ng = nav->ngmax = static_cast<int>(geph.size());
        nav->seph = seph.data();
        nav->ns = nav->nsmax = static_cast<int>(seph.size());
    }
};

double norm3(const double* a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// These stay within the 1800 s that a GLONASS record is valid for, so the oracle cases can use
// them for GLONASS as well.
const double kOffsets[] = {0.0, 900.0, 1800.0, -1800.0};

TEST(Orbit, KeplerVelocityMatchesAnalyticDerivative) {
    for (const KepFixture& f : kKep) {
        Store st;
        st.eph.push_back(makeEph(f));
        st.sync();
        int sat = st.eph[0].sat;
        ASSERT_GT(sat, 0) << f.id;
        for (double dt : kOffsets) {
            // The offset counts from the record's own toe and not from refTime(), which lies 14 s
            // earlier for BeiDou.
            GnssTime t = timeadd(st.eph[0].toe, dt);
            double rs[6], dts[2], var;
            int svh;
            ASSERT_EQ(satpos(t, t, sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 1) << f.id;
            EXPECT_EQ(svh, 0);
            double r[3], v[3];
            keplerState(st.eph[0], dt, r, v);
            // Only the velocity is compared with the formulas here. The allowance of 1 mm/s leaves
            // room for satpos taking it from two positions 1 ms apart.
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(rs[3 + i], v[i], 1e-3) << f.id << " dt=" << dt << " axis " << i;
            // sanity: radius within the orbit's apsides (plus the harmonic terms)
            double rad = norm3(rs);
            // The margin of 1000 m covers the radial harmonics. The largest are those of C03,
            // where crc = -600.2 and crs = 280.1 combine to about 662 m.
            EXPECT_GT(rad, f.A * (1 - f.e) - 1000.0) << f.id;
            EXPECT_LT(rad, f.A * (1 + f.e) + 1000.0) << f.id;
        }
    }
}

TEST(Orbit, ClockRelativisticTermEqualsRadialVelocityIdentity) {
    // Without harmonic terms and mean-motion correction, -2 sqrt(mu A) e sinE / c^2 = -2 r.v / c^2,
    // which also checks the gravitational constant of each system.
    for (const KepFixture& f : kKep) {
        KepFixture g = f;
        g.crc = g.crs = g.cuc = g.cus = g.cic = g.cis = g.dn = 0.0;
        // The fixtures have af2 = 0, which would hide a lost quadratic term. With 1e-19 it adds
        // 3.2e-13 s at 1800 s, far above the tolerance of 1e-15 s.
        g.af2 = 1e-19;
        Ephemeris e = makeEph(g);
        for (double dt : kOffsets) {
            GnssTime t = timeadd(e.toe, dt);
            double rs[3], dts, var;
            eph2pos(t, &e, rs, &dts, &var);
            double r[3], v[3];
            keplerState(e, dt, r, v);
            // toc equals toe in makeEph, so dt serves as the age for both clock and orbit.
            double poly = g.af0 + g.af1 * dt + g.af2 * dt * dt;
            // Earth-fixed vectors are good enough here: a rotating frame adds a velocity at right
            // angles to r, which drops out of the product r.v. The same holds for the extra
            // rotation of the GEO satellites.
            double rel = -2.0 * (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / (kC * kC);
            EXPECT_NEAR(dts - poly, rel, 1e-15) << f.id << " dt=" << dt;
        }
    }
}

TEST(Orbit, BeidouGeoPrnRule) {
    // Same elements under PRN 5 and 59 take the GEO path, PRN 6 and 58 the MEO/IGSO path.
    const KepFixture& f = kKep[4];
    // toe is 14 s after refTime() for BeiDou, so the orbit is computed at tk = 886 s. The time has
    // to differ from toe for the GEO rotation by we * tk to play a part.
    GnssTime t = timeadd(refTime(), 900.0);
    auto pos = [&](int prn, double* rs) {
        Ephemeris e = makeEph(f, satno(SYS_CMP, prn));
        double dts, var;
        eph2pos(t, &e, rs, &dts, &var);
    };
    double p5[3], p59[3], p6[3], p58[3];
    pos(5, p5);
    pos(59, p59);
    pos(6, p6);
    pos(58, p58);
    for (int i = 0; i < 3; i++) {
        // Exact equality is right because the same elements go through the same arithmetic; only
        // the PRN differs.
        EXPECT_EQ(p5[i], p59[i]);
        EXPECT_EQ(p6[i], p58[i]);
    }
    double d[3] = {p5[0] - p6[0], p5[1] - p6[1], p5[2] - p6[2]};
    // Elements and time are equal, so a shift of this size can come only from the choice of path.
    EXPECT_GT(norm3(d), 1000.0);
}

TEST(Orbit, KeplerIterationLimit) {
    // Newton steps needed at tk = 0: 29 is accepted, 30 refused (no position).
    struct {
        double e, M;
        bool ok;
    } const cases[] = {
        {0.9900424999999999, 0.3, true}, {0.9900875, 0.1, false}, {0.999, 0.31622776601683794, false}};
    for (const auto& c : cases) {
        // At tk = 0 the mean anomaly is M0 itself, so the M of the table is exactly what the
        // solver starts from.
        KepFixture f = kKep[0];
        f.e = c.e;
        f.M0 = c.M;
        Ephemeris e = makeEph(f);
        double rs[3], dts, var;
        eph2pos(refTime(), &e, rs, &dts, &var);
        // A refused orbit is reported through zeros: eph2pos returns no status, so position and
        // variance tell the caller.
        EXPECT_EQ(norm3(rs) > 0.0, c.ok) << c.e;
        EXPECT_EQ(var > 0.0, c.ok) << c.e;
    }
}

// Fine-step reference integration of the GLONASS equations of motion.
void gloReference(const GloEphemeris& g, double t, double* x) {
    // Constants of the PZ-90 model: gravity, the J2 flattening term, the Earth's radius and its
    // rotation rate. They are written out here so that the reference does not depend on those in
    // the code under test.
    const double mu = 3.9860044e14, j2 = 1.0826257e-3, re = 6378136.0, we = 7.292115e-5;
    // Derivative of the state s, with position in the first three places and velocity in the last
    // three. The record's acceleration is held constant over the whole interval.
    auto f = [&](const double* s, double* d) {
        double r = norm3(s), r2 = r * r;
        double a = 1.5 * j2 * mu * re * re / (r2 * r2 * r), b = 5.0 * s[2] * s[2] / r2;
        // c gathers the central pull and the part of the J2 force common to the three axes; the z
        // axis gets a further -2a below.
        double c = -mu / (r2 * r) - a * (1.0 - b);
        d[0] = s[3], d[1] = s[4], d[2] = s[5];
        // we * we is the centrifugal term and 2 * we the Coriolis term of the rotating frame. Both
        // act on x and y and leave z alone.
        d[3] = (c + we * we) * s[0] + 2 * we * s[4] + g.acceleration[0];
        d[4] = (c + we * we) * s[1] - 2 * we * s[3] + g.acceleration[1];
        d[5] = (c - 2 * a) * s[2] + g.acceleration[2];
    };
    for (int i = 0; i < 3; i++) x[i] = g.position[i], x[i + 3] = g.velocity[i];
    // Steps of at most 0.5 s that end exactly at t: 1800 s takes 3600 steps, and -1500 s takes
    // 3000 steps of -0.5 s. At t = 0 there are no steps and the start state is returned.
    int steps = static_cast<int>(std::ceil(std::fabs(t) / 0.5));
    double h = steps ? t / steps : 0.0;
    for (int k = 0; k < steps; k++) {
        // Classic fourth-order Runge-Kutta. The four slopes are taken from the unchanged x, which
        // moves only once they are complete.
        double k1[6], k2[6], k3[6], k4[6], w[6];
        f(x, k1);
        for (int i = 0; i < 6; i++) w[i] = x[i] + h / 2 * k1[i];
        f(w, k2);
        for (int i = 0; i < 6; i++) w[i] = x[i] + h / 2 * k2[i];
        f(w, k3);
        for (int i = 0; i < 6; i++) w[i] = x[i] + h * k3[i];
        f(w, k4);
        for (int i = 0; i < 6; i++) x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
}

TEST(Orbit, GlonassIntegration) {
    Store st(0, 27);
    GloEphemeris g = makeGeph();
    // Slot 7 goes to entry 6. The entry is overwritten in place, so no sync() is needed.
    st.geph[6] = g;
    int sat = g.sat;

    // at toe: no integration step, the record's position exactly
    double rs[6], dts[2], var;
    int svh;
    ASSERT_EQ(satpos(refTime(), refTime(), sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(rs[i], g.position[i]);
    EXPECT_DOUBLE_EQ(dts[0], -g.tauN);
    EXPECT_DOUBLE_EQ(var, 4.0 * 4.0);  // FT index 3

    // Covers both directions in time, and with 1800.0 the very edge of the window; 1800.5 further
    // down is already refused.
    for (double dt : {150.0, 900.0, -1500.0, 1800.0}) {
        GnssTime t = timeadd(refTime(), dt);
        ASSERT_EQ(satpos(t, t, sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 1) << dt;
        double x[6];
        gloReference(g, dt, x);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(rs[i], x[i], 0.01) << dt;
            EXPECT_NEAR(rs[3 + i], x[3 + i], 1e-3) << dt;
        }
        // For example, 900 s after toe the bias is 1.2e-5 + 1.8e-12 * 900 = 1.200162e-5 s.
        EXPECT_NEAR(dts[0], -g.tauN + g.gammaN * dt, 1e-18);
        EXPECT_NEAR(dts[1], g.gammaN, 1e-12);
        double rad = norm3(rs);
        EXPECT_NEAR(rad, 25508e3, 30e3);
    }
    // outside the 1,800-s window: no ephemeris
    GnssTime far = timeadd(refTime(), 1800.5);
    EXPECT_EQ(satpos(far, far, sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);
}

TEST(Orbit, SbasQuadraticMotion) {
    Store st;
    st.seph.push_back(makeSeph());
    st.sync();
    const SbasEphemeris& s = st.seph[0];
    // -359 s lies just inside the 360 s for which an SBAS record can be used; the check at 360.5 s
    // below lies just outside.
    for (double dt : {0.0, 120.0, -359.0}) {
        GnssTime t = timeadd(refTime(), dt);
        double rs[6], dts[2], var;
        int svh;
        int64_t toe = 0;
        ASSERT_EQ(satpos(t, t, s.sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, &toe), 1);
        // The last argument returns the reference time of the record used, in whole seconds.
        EXPECT_EQ(toe, s.t0.time);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(rs[i], s.position[i] + s.velocity[i] * dt + 0.5 * s.acceleration[i] * dt * dt, 1e-6);
            EXPECT_NEAR(rs[3 + i], s.velocity[i] + s.acceleration[i] * dt, 1e-4);
        }
        EXPECT_NEAR(dts[0], s.af0 + s.af1 * dt, 1e-20);
        // uraIndex 5 stands for a standard deviation of 13.65 m, and the function returns its
        // square.
        EXPECT_DOUBLE_EQ(var, 13.65 * 13.65);
    }
    GnssTime late = timeadd(refTime(), 360.5);
    double rs[6], dts[2], var;
    int svh;
    EXPECT_EQ(satpos(late, late, s.sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 0);
}

TEST(Orbit, AlmanacMatchesEphemerisWithoutCorrections) {
    KepFixture f = kKep[0];
    // Clears the terms an almanac has no fields for. The two orbits can then agree to a
    // micrometre, since the same elements remain in both.
    f.crc = f.crs = f.cuc = f.cus = f.cic = f.cis = f.dn = f.idot = 0.0;
    Ephemeris e = makeEph(f);
    Almanac a;
    clearAlmanac(&a);
    a.sat = e.sat;
    a.health = 0;
    a.week = kWeek;
    a.toa = e.toe;
    a.semiMajorAxis = f.A;
    a.eccentricity = f.e;
    a.inclination = f.i0;
    a.ascendingNode = f.O0;
    a.perigee = f.w;
    a.meanAnomaly = f.M0;
    a.ascendingNodeRate = f.Odot;
    a.toaSeconds = kToes;
    a.af0 = f.af0;
    a.af1 = f.af1;
    GnssTime t = timeadd(e.toe, 5000.0);
    double re[3], ra[3], dte, dta, var;
    eph2pos(t, &e, re, &dte, &var);
    alm2pos(t, &a, ra, &dta);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(ra[i], re[i], 1e-6);
    // The expected almanac clock is the plain polynomial, 1.23e-4 + 1.1e-11 * 5000 = 1.23055e-4 s.
    // The ephemeris clock dte also contains the relativistic term, so the two are not compared.
    EXPECT_DOUBLE_EQ(dta, f.af0 + f.af1 * 5000.0);

    // unusable almanacs give zeros
    struct {
        int sat;
        int health;
        int week;
        double A;
    } const bad[] = {{1, 0x20, kWeek, f.A},
                     {1, 0x1F, kWeek, f.A * 0 + f.A},
                     {1, 0, 0, f.A},
                     {1, 0, kWeek, -1.0},
                     {1, 0, kWeek, NAN},
                     {satid2no("E01"), 1, kWeek, f.A},
                     {satid2no("C10"), 0x100, kWeek, f.A}};
    // Only the second row is usable: health 0x1F on a GPS satellite does not contain the bit 0x20
    // that rules out the first row. The entries must stay in step with the rows of bad.
    const bool usable[] = {false, true, false, false, false, false, false};
    for (size_t k = 0; k < sizeof(bad) / sizeof(bad[0]); k++) {
        Almanac b = a;
        b.sat = static_cast<int16_t>(bad[k].sat);
        b.health = static_cast<int16_t>(bad[k].health);
        b.week = bad[k].week;
        b.semiMajorAxis = bad[k].A;
        alm2pos(t, &b, ra, &dta);
        EXPECT_EQ(norm3(ra) > 0.0, usable[k]) << k;
    }
}

TEST(Orbit, AlmanacHealthRule) {
    // For BeiDou 0x100 and 0x002 count as bad, and 0x0FD is the low byte without 0x002, so it
    // passes. For GPS 0x20 decides and the five bits below it do not.
    struct {
        int sys, health, bad;
    } const cases[] = {{SYS_CMP, 0x100, 1}, {SYS_CMP, 0x002, 1}, {SYS_CMP, 0x0FD, 0}, {SYS_GPS, 0x20, 1},
                       {SYS_QZS, 0x80, 1},  {SYS_GPS, 0x1F, 0},  {SYS_GAL, 1, 1},     {SYS_GLO, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(almbadnavmsg(c.sys, c.health), c.bad) << c.sys << " " << c.health;
}

TEST(Orbit, AccuracyTables) {
    // The table holds standard deviations in metres while the functions return variances, hence
    // the squares in the check.
    struct {
        double (*fn)(int);
        // The rows sit at the joints of each scale. For sisavar the step is 0.01 up to 50, 0.02 up
        // to 75, 0.04 up to 100 and 0.16 up to 125: index 74 gives 0.5 + 24 * 0.02 = 0.98, and 125
        // gives 2 + 25 * 0.16 = 6. For ssruravar, index 9 is class 1, value 1, so 3 * 1.25 - 1 =
        // 2.75 mm. Indices outside a scale give 6144 m.
        int index;
        double std;
    } const cases[] = {
        {uravar, 0, 2.4},
        {uravar, 14, 6144.0},
        {uravar, 15, 6144.0},
        {uravar, -1, 6144.0},
        {glofvar, 0, 1.0},
        {glofvar, 14, 512.0},
        {glofvar, 15, 6144.0},
        {sisavar, 49, 0.49},
        {sisavar, 50, 0.5},
        {sisavar, 74, 0.98},
        {sisavar, 75, 1.0},
        {sisavar, 99, 1.96},
        {sisavar, 100, 2.0},
        {sisavar, 125, 6.0},
        {sisavar, 126, 6144.0},
        {sisavar, -1, 6144.0},
        {ssruravar, 0, 0.15},
        {ssruravar, 63, 5.4665},
        {ssruravar, 9, (3.0 * 1.25 - 1.0) * 1e-3},
        {ssruravar, 1, 0.25e-3},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.fn(c.index), c.std * c.std, 1e-9 * c.std * c.std) << c.index;
    // 6144 squared is a whole number that a double holds exactly, so strict equality works.
    EXPECT_EQ(uravar(15), 37748736.0);
}

TEST(Orbit, UnhealthyAndMissingRecords) {
    Store st(198, 27);
    Ephemeris e = makeEph(kKep[0]);
    e.health = 1;
    st.eph[4] = e;
    GloEphemeris g = makeGeph();
    // A health flag is not the only ground for refusal: a NAN delay difference also gives a zero
    // GLONASS state.
    g.dTauN = NAN;
    st.geph[6] = g;
    GnssTime t = refTime();
    double rs[6], dts[2], var;
    int svh;

    eph2pos(t, &e, rs, dts, &var);
    EXPECT_EQ(norm3(rs), 0.0);
    EXPECT_EQ(dts[0], 0.0);
    EXPECT_EQ(var, 0.0);
    // Starts at 1 so that the 0 below is seen to have been written by ephclk. The return value 1
    // says only that a record was found, not that its clock is usable.
    double clk = 1.0;
    EXPECT_EQ(ephclk(t, t, e.sat, st.nav, &clk), 1);
    EXPECT_EQ(clk, 0.0);
    // the record is found: success with its health and zero state
    EXPECT_EQ(satpos(t, t, e.sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 1);
    EXPECT_EQ(svh, 1);
    EXPECT_EQ(norm3(rs), 0.0);

    geph2pos(t, &g, rs, dts, &var);
    EXPECT_EQ(norm3(rs), 0.0);
    EXPECT_EQ(dts[0], 0.0);

    SbasEphemeris s = makeSeph();
    s.health = 1;
    seph2pos(t, &s, rs, dts, &var);
    EXPECT_EQ(norm3(rs), 0.0);
    EXPECT_EQ(seph2clk(t, &s), 0.0);

    // no record / unknown system
    for (int sat : {6, satid2no("E05"), satid2no("S20"), 0, 199}) {
        // Reset on each round, so that -1 is known to come from this call.
        svh = 0;
        EXPECT_EQ(satpos(t, t, sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 0) << sat;
        EXPECT_EQ(svh, -1) << sat;
        EXPECT_EQ(ephclk(t, t, sat, st.nav, &clk), 0) << sat;
    }
}

TEST(Orbit, OptionsOfLaterProductsGiveNoResult) {
    Store st(198, 27);
    st.eph[4] = makeEph(kKep[0]);
    GnssTime t = refTime();
    // The options are tried on a satellite with a good broadcast record, so the refusal is due to
    // the option alone. 6 and -1 are passed as bare numbers.
    for (int opt : {int(EPHOPT_PREC), int(EPHOPT_SBAS), int(EPHOPT_LEX), 6, -1}) {
        double rs[6] = {1, 1, 1, 1, 1, 1}, dts[2], var;
        int svh = 0;
        EXPECT_EQ(satpos(t, t, 5, opt, st.nav, rs, dts, &var, &svh, nullptr), 0) << opt;
        EXPECT_EQ(svh, -1) << opt;
    }
}

TEST(Orbit, ClockOnlyIteratesTransmissionTime) {
    // eph2clk solves t = ts - f(t): with a large bias the result differs from f(ts).
    Ephemeris e = makeEph(kKep[0]);
    e.af0 = 1e-3;
    e.af1 = 1e-6;  // exaggerated drift
    GnssTime t = timeadd(refTime(), 1000.0);
    double c = eph2clk(t, &e);
    double ts = 1000.0;
    // ts is the time by the satellite's clock and ts - c the true one. Without iteration the clock
    // would be 1e-3 + 1e-6 * 1000 = 0.002 s; the exact solution is about 2e-9 s smaller, far more
    // than the tolerance. The expected value contains no relativistic term.
    EXPECT_NEAR(c, e.af0 + e.af1 * (ts - c), 1e-18);

    GloEphemeris g = makeGeph();
    // With the usual drift of 1.8e-12 the effect of the iteration would be too small to see, so it
    // is enlarged here and for SBAS below.
    g.gammaN = 1e-6;
    double cg = geph2clk(t, &g);
    EXPECT_NEAR(cg, -g.tauN + g.gammaN * (ts - cg), 1e-18);
    SbasEphemeris s = makeSeph();
    s.af1 = 1e-6;
    double cs = seph2clk(t, &s);
    EXPECT_NEAR(cs, s.af0 + s.af1 * (ts - cs), 1e-18);
}

// A record that differs only in satellite, time and iode. The selection tests use iode as a label
// to see which entry was picked.
Ephemeris ephAt(int sat, double dtoe, int iode) {
    Ephemeris e = makeEph(kKep[0], sat);
    e.toe = e.toc = timeadd(refTime(), dtoe);
    e.iode = iode;
    return e;
}

TEST(Orbit, EphemerisSelection) {
    GnssTime t = refTime();
    // general store: nearest within 7,201 s; ties to the later entry; IODE asked: first match
    {
        Store st;
        st.eph = {ephAt(3, -3000, 1), ephAt(3, 2000, 2), ephAt(3, -2000, 3), ephAt(4, 0, 9),
                  ephAt(3, 7201, 4)};
        st.sync();
        EXPECT_EQ(seleph(t, 3, -1, st.nav)->iode, 3);  // tie between 2000 and -2000: later entry
        // With an IODE given the nearest record no longer wins: this one is 3000 s away, and two
        // others for the same satellite are closer.
        EXPECT_EQ(seleph(t, 3, 1, st.nav)->iode, 1);
        EXPECT_EQ(seleph(t, 3, 4, st.nav)->iode, 4);  // 7,201 s is still within
        // Half a second earlier the record is 7201.5 s away, just past the limit.
        EXPECT_EQ(seleph(timeadd(t, -0.5), 3, 4, st.nav), nullptr);
        EXPECT_EQ(seleph(t, 3, 7, st.nav), nullptr);
        EXPECT_EQ(seleph(t, 5, -1, st.nav), nullptr);
    }
    // 396-entry store: only entry sat - 1
    {
        Store st(396, 0);
        st.eph[10] = ephAt(3, 0, 1);  // satellite 3 in the wrong entry
        EXPECT_EQ(seleph(t, 3, -1, st.nav), nullptr);
        st.eph[2] = ephAt(3, 100, 2);
        EXPECT_EQ(seleph(t, 3, -1, st.nav)->iode, 2);
        // IODE 1 exists only in entry 10, which this kind of store does not search for satellite
        // 3.
        EXPECT_EQ(seleph(t, 3, 1, st.nav), nullptr);
        EXPECT_EQ(seleph(t, 250, -1, st.nav), nullptr);
    }
    // GLONASS: 1,800 s; a 54-entry store looks only at entry slot - 1
    {
        Store st(0, 3);
        GloEphemeris a = makeGeph(), b = makeGeph(), c = makeGeph();
        a.toe = timeadd(t, -600);
        a.iode = 1;
        b.toe = timeadd(t, 600);
        b.iode = 2;
        c.toe = timeadd(t, 1800.5);
        c.iode = 3;
        st.geph = {a, b, c};
        st.sync();
        // a and b are both 600 s away, so this is a tie as well, and the later entry wins.
        EXPECT_EQ(selgeph(t, a.sat, -1, st.nav)->iode, 2);
        EXPECT_EQ(selgeph(t, a.sat, 1, st.nav)->iode, 1);
        EXPECT_EQ(selgeph(t, a.sat, 3, st.nav), nullptr);

        Store raw(0, 54);
        raw.geph[20] = a;  // not the entry of slot 7
        EXPECT_EQ(selgeph(t, a.sat, -1, raw.nav), nullptr);
        raw.geph[6] = b;
        EXPECT_EQ(selgeph(t, a.sat, -1, raw.nav)->iode, 2);
        // Number 5 is a GPS satellite, so it has no GLONASS slot.
        EXPECT_EQ(selgeph(t, 5, -1, raw.nav), nullptr);
    }
    // SBAS: 360 s, nearest, later entry wins a tie
    {
        Store st;
        SbasEphemeris a = makeSeph(), b = makeSeph(), c = makeSeph();
        a.t0 = timeadd(t, -100);
        // selseph takes no IODE, so uraIndex serves as the label for the SBAS records.
        a.uraIndex = 1;
        b.t0 = timeadd(t, 100);
        b.uraIndex = 2;
        c.t0 = timeadd(t, 10);
        c.uraIndex = 3;
        // c is the nearest in time, but it belongs to the next satellite and must be passed over.
        c.sat = a.sat + 1;
        st.seph = {a, b, c};
        st.sync();
        EXPECT_EQ(selseph(t, a.sat, st.nav)->uraIndex, 2);
        // At 460.5 s past t the nearer record, b, is 360.5 s old, just beyond the limit.
        EXPECT_EQ(selseph(timeadd(t, 460.5), a.sat, st.nav), nullptr);
    }
}

void setSsr(NavData* nav, int sat, GnssTime t0, double radial, double along, double cross, double c0) {
    // Replaces the satellite's whole correction, so nothing is left from an earlier case. The
    // corrections are in metres, the clock included. Orbit and clock get the same time and IOD,
    // which they need to be used together; a test that wants a mismatch changes iod after this
    // call.
    SsrCorrection& s = nav->ssr[sat - 1];
    s = SsrCorrection{};
    s.t0[SSR_ORBIT] = s.t0[SSR_CLOCK] = t0;
    s.iod[SSR_ORBIT] = s.iod[SSR_CLOCK] = 7;
    s.iode = 33;
    s.ura = 9;
    s.orbit[0] = radial;
    s.orbit[1] = along;
    s.orbit[2] = cross;
    s.clock[0] = c0;
}

TEST(Orbit, SsrCorrections) {
    Store st(198, 27);
    st.eph[4] = makeEph(kKep[0]);
    NavData* nav = st.nav;
    GnssTime t = timeadd(refTime(), 300.0);
    double rb[6], db[2], vb, rs[6], dts[2], var;
    int svh;
    // The state without corrections is the reference for the shifts checked below, so it has to
    // use the same t.
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_BRDC, nav, rb, db, &vb, &svh, nullptr), 1);

    // along-track correction moves the satellite against its velocity; the clock gets c0 / c
    setSsr(nav, 5, timeadd(t, -5.0), 0.0, 1.5, 0.0, 3.0);
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav, rs, dts, &var, &svh, nullptr), 1);
    double vn = norm3(rb + 3);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(rs[i] - rb[i], -1.5 * rb[3 + i] / vn, 1e-6);
    // clock recomputed from the ephemeris with the relativistic term from the broadcast state
    const Ephemeris& e = st.eph[4];
    double tc = timediff(t, e.toc);
    double rel = -2.0 * (rb[0] * rb[3] + rb[1] * rb[4] + rb[2] * rb[5]) / (kC * kC);
    // 3.0 m of clock correction divided by c adds about 1.0007e-8 s.
    EXPECT_NEAR(dts[0], e.af0 + e.af1 * tc + e.af2 * tc * tc + rel + 3.0 / kC, 1e-15);
    EXPECT_NEAR(dts[1], e.af1 + 2 * e.af2 * tc, 1e-18);
    // ura 9 stands for 2.75 mm, so the variance is its square in m^2 and replaces the one from the
    // broadcast record.
    EXPECT_DOUBLE_EQ(var, std::pow((3.0 * 1.25 - 1.0) * 1e-3, 2));

    // radial correction: the shift is about the position's direction (to within the eccentricity)
    setSsr(nav, 5, timeadd(t, -5.0), 2.0, 0.0, 0.0, 0.0);
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav, rs, dts, &var, &svh, nullptr), 1);
    double d[3] = {rs[0] - rb[0], rs[1] - rb[1], rs[2] - rb[2]};
    EXPECT_NEAR(norm3(d), 2.0, 1e-6);
    double rn = norm3(rb);
    // The projection is negative because corrections are subtracted: +2 m radial brings the
    // satellite about 2 m closer to the Earth.
    EXPECT_NEAR((d[0] * rb[0] + d[1] * rb[1] + d[2] * rb[2]) / rn, -2.0, 0.05);

    // The rows sit just beyond the limits, apart from the row of 90 s, which is still accepted. A
    // clock correction of 300 m is 1.0007e-6 s, barely more than the 1 us allowed.
    struct {
        const char* what;
        double age, radial, c0;
        int iodClock;
        int result, svh;
    } const cases[] = {
        {"91 s old", 91.0, 1.0, 0.0, 7, 0, -1},     {"90 s old", 90.0, 1.0, 0.0, 7, 1, 0},
        {"10.5 m orbit", 5.0, 10.5, 0.0, 7, 0, -1}, {"clock above 1 us", 5.0, 1.0, 300.0, 7, 0, -1},
        {"IOD mismatch", 5.0, 1.0, 0.0, 8, 0, -1},
    };
    for (const auto& c : cases) {
        setSsr(nav, 5, timeadd(t, -c.age), c.radial, 0.0, 0.0, c.c0);
        // Has to follow setSsr, which sets the clock's IOD to 7 again for each case.
        nav->ssr[4].iod[SSR_CLOCK] = c.iodClock;
        EXPECT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav, rs, dts, &var, &svh, nullptr), c.result) << c.what;
        EXPECT_EQ(svh, c.svh) << c.what;
    }
    // no orbit correction: no result, health untouched
    nav->ssr[4] = SsrCorrection{};
    EXPECT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav, rs, dts, &var, &svh, nullptr), 0);
    // The refused cases above set svh to -1; here it keeps the health of the broadcast record, so
    // the return value is the one to test.
    EXPECT_EQ(svh, 0);
    // centre-of-mass option: no satellite antenna offset is known here, so the same state
    setSsr(nav, 5, timeadd(t, -5.0), 1.0, 0.0, 0.0, 0.0);
    double rc[6], dc[2], vc;
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav, rs, dts, &var, &svh, nullptr), 1);
    EXPECT_EQ(satpos(t, t, 5, EPHOPT_SSRCOM, nav, rc, dc, &vc, &svh, nullptr), 1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(rc[i], rs[i]);
}

TEST(Orbit, SatpossEpoch) {
    Store st(198, 27);
    std::vector<ObsData> obs;
    GnssTime t = timeadd(refTime(), 600.0);
    for (int k = 0; k < 6; k++) {
        KepFixture f = kKep[0];
        // Spreads the six satellites over different places in orbit, so that results mixed up
        // between them would be noticed.
        f.M0 += 0.4 * k;
        f.O0 += 0.7 * k;
        st.eph[k] = makeEph(f, k + 1);
    }
    // This is satellite 4; it keeps a valid orbit, so only the health value makes it drop out.
    st.eph[3].health = 0x3F;
    for (int k = 0; k < 8; k++) {
        ObsData o{};
        o.time = t;
        o.sat = static_cast<uint8_t>(k + 1);
        // range[0] stays 0, so satposs has to go on to the next slot to find a pseudorange.
        o.range[1] = 2.1e7 + 1e5 * k;  // first non-zero slot
        obs.push_back(o);
    }
    obs[6].range[1] = 0.0;  // no pseudorange; satellite 8 has no ephemeris
    int n = static_cast<int>(obs.size());
    // The outputs start at 9, so that the zeros expected for satellites 7 and 8 can only come from
    // satposs.
    std::vector<double> rs(6 * n, 9.0), dts(2 * n, 9.0), var(n, 9.0);
    std::vector<int> svh(n, 9);
    std::vector<int64_t> toe(n, 9);
    satposs(t, obs.data(), n, st.nav, EPHOPT_BRDC, rs.data(), dts.data(), var.data(), svh.data(), toe.data());
    for (int k = 0; k < 6; k++) {
        if (k == 3) continue;
        // Follows the steps expected of satposs: reception time less range / c, about 0.07 s for
        // 2.1e7 m, gives the transmission time by the satellite's clock; the next line takes off
        // that clock's bias.
        GnssTime tx = timeadd(t, -obs[k].range[1] / kC);
        tx = timeadd(tx, -eph2clk(tx, &st.eph[k]));
        double r[6], d[2], v;
        int h;
        // The orbit is computed for tx, but the record is selected with the reception time t.
        ASSERT_EQ(satpos(tx, t, k + 1, EPHOPT_BRDC, st.nav, r, d, &v, &h, nullptr), 1);
        for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(rs[6 * k + i], r[i]) << k;
        EXPECT_DOUBLE_EQ(dts[2 * k], d[0]);
        EXPECT_EQ(svh[k], 0);
        EXPECT_EQ(toe[k], st.eph[k].toe.time);
    }
    // unhealthy: zero state, clock from ephclk (0) with the 30-m variance
    EXPECT_EQ(svh[3], 0x3F);
    // 900 is 30 m squared.
    EXPECT_EQ(var[3], 900.0);
    for (int k : {6, 7}) {
        for (int i = 0; i < 6; i++) EXPECT_EQ(rs[6 * k + i], 0.0) << k;
        EXPECT_EQ(dts[2 * k], 0.0);
        EXPECT_EQ(var[k], 0.0);
        // Health 0 is also what a good satellite has, so a caller must recognise these two by
        // their zero position or variance.
        EXPECT_EQ(svh[k], 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Independent oracle: tests/gnss/tools/orbit_oracle.py (its input and output are described there)

std::string jsonTime(GnssTime t) {
    // Writes week and seconds of week separately. Seventeen digits are enough for a double to come
    // back unchanged, so the oracle starts from the same numbers.
    int week = 0;
    double sow = time2gpst(t, &week);
    std::ostringstream os;
    os.precision(17);
    os << "{\"week\":" << week << ",\"sow\":" << sow << "}";
    return os.str();
}

// Keeps the JSON for the oracle together with the satellite and time for satpos, so that both
// sides compute the same case.
struct OracleCase {
    std::string json;
    int sat;
    GnssTime t;
};

// Also fills the store that satpos reads later, so st needs an entry for each satellite at index
// sat - 1 and must live until the comparison is over. The order of the cases is the order of the
// oracle's answers.
std::vector<OracleCase> oracleCases(Store& st) {
    std::vector<OracleCase> cases;
    std::ostringstream os;
    os.precision(17);
    for (const KepFixture& f : kKep) {
        Ephemeris e = makeEph(f);
        st.eph[e.sat - 1] = e;
        int prn = 0, sys = satsys(e.sat, &prn);
        const char* name = sys == SYS_GPS   ? "GPS"
                           : sys == SYS_GAL ? "GAL"
                           : sys == SYS_CMP ? "BDS"
                           : sys == SYS_QZS ? "QZS"
                                            : "IRN";
        // Galileo and IRNSS weeks run 1024 behind GPS, giving 1276; e.week already holds 2300 for
        // GPS and QZSS and 944 for BeiDou.
        int week = sys == SYS_GAL || sys == SYS_IRN ? kWeek - 1024 : e.week;
        for (double dt : kOffsets) {
            GnssTime t = timeadd(e.toe, dt);
            // Empties the text only; the precision of 17 set above stays in force.
            os.str("");
            os << "{\"system\":\"" << name << "\",\"prn\":" << prn << ",\"t\":" << jsonTime(t)
               << ",\"week\":" << week << ",\"toe\":" << e.toeSeconds << ",\"toc\":" << e.toeSeconds
               << ",\"sqrtA\":" << std::sqrt(e.semiMajorAxis) << ",\"e\":" << e.eccentricity
               << ",\"i0\":" << e.inclination << ",\"Omega0\":" << e.ascendingNode
               << ",\"omega\":" << e.perigee << ",\"M0\":" << e.meanAnomaly
               << ",\"deltaN\":" << e.meanMotionDelta << ",\"OmegaDot\":" << e.ascendingNodeRate
               << ",\"IDOT\":" << e.inclinationRate << ",\"Cuc\":" << e.cuc << ",\"Cus\":" << e.cus
               << ",\"Cic\":" << e.cic << ",\"Cis\":" << e.cis << ",\"Crc\":" << e.crc << ",\"Crs\":" << e.crs
               << ",\"af0\":" << e.af0 << ",\"af1\":" << e.af1 << ",\"af2\":" << e.af2 << "}";
            cases.push_back({os.str(), e.sat, t});
        }
    }
    GloEphemeris g = makeGeph();
    st.geph[g.slot - 1] = g;
    for (double dt : kOffsets) {
        GnssTime t = timeadd(g.toe, dt);
        os.str("");
        os << "{\"system\":\"GLO\",\"prn\":" << g.slot << ",\"t\":" << jsonTime(t)
           << ",\"toe\":" << jsonTime(g.toe) << ",\"pos\":[" << g.position[0] << "," << g.position[1] << ","
           << g.position[2] << "],\"vel\":[" << g.velocity[0] << "," << g.velocity[1] << "," << g.velocity[2]
           << "],\"acc\":[" << g.acceleration[0] << "," << g.acceleration[1] << "," << g.acceleration[2]
           << "],\"tauN\":" << g.tauN << ",\"gammaN\":" << g.gammaN << "}";
        cases.push_back({os.str(), g.sat, t});
    }
    st.seph.push_back(makeSeph());
    // push_back may have moved the SBAS records, so nav has to be pointed at them again.
    st.sync();
    const SbasEphemeris& sb = st.seph[0];
    int sprn = 0;
    satsys(sb.sat, &sprn);
    // The shared offsets reach 1800 s, too far for SBAS records, which are valid for 360 s.
    for (double dt : {0.0, 120.0, -300.0}) {
        GnssTime t = timeadd(sb.t0, dt);
        os.str("");
        os << "{\"system\":\"SBS\",\"prn\":" << sprn << ",\"t\":" << jsonTime(t)
           << ",\"t0\":" << jsonTime(sb.t0) << ",\"pos\":[" << sb.position[0] << "," << sb.position[1] << ","
           << sb.position[2] << "],\"vel\":[" << sb.velocity[0] << "," << sb.velocity[1] << ","
           << sb.velocity[2] << "],\"acc\":[" << sb.acceleration[0] << "," << sb.acceleration[1] << ","
           << sb.acceleration[2] << "],\"af0\":" << sb.af0 << ",\"af1\":" << sb.af1 << "}";
        cases.push_back({os.str(), sb.sat, t});
    }
    return cases;
}

// Positions to 1 mm, velocities to 1 mm/s (ours is the 1-ms difference of positions, the oracle's the
// analytic or integrated velocity), clocks to 1e-15 s and drifts to 1e-14.
TEST(Orbit, IndependentOracle) {
    std::string script = std::string(RCV_SOURCE_DIR) + "/tests/gnss/tools/orbit_oracle.py";
    Store st(198, 27);
    std::vector<OracleCase> cases = oracleCases(st);
    std::string in = "[";
    for (size_t k = 0; k < cases.size(); k++) in += (k ? ",\n" : "") + cases[k].json;
    in += "]\n";
    // Comes before the check for the script, so the oracle's input can be written out even where
    // the script does not exist yet.
    if (const char* dump = getenv("RCV_ORBIT_ORACLE_DUMP")) std::ofstream(dump) << in;
    if (access(script.c_str(), R_OK) != 0) GTEST_SKIP() << "no orbit oracle: " << script;

    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string inFile = dir.file("in.json"), outFile = dir.file("out.txt");
    std::ofstream(inFile) << in;
    std::string cmd =
        "/usr/bin/python3 '" + script + "' < '" + inFile +
        "' | /usr/bin/python3 -c 'import json,sys\n"
        "for o in json.load(sys.stdin): print(*o[\"pos\"], *o[\"vel\"], o[\"clk\"], o[\"drift\"])'"
        " > '" +
        outFile + "'";
    // The shell returns the status of the last command in the pipe. If the oracle itself fails
    // without output, json.load fails on the empty input and rc is still non-zero.
    int rc = system(cmd.c_str());
    std::ifstream is(outFile);
    std::vector<double> v;
    for (double x; is >> x;) v.push_back(x);
    ASSERT_EQ(rc, 0);
    // Eight numbers per case: three of position, three of velocity, clock and drift. The loop
    // below indexes into v by that layout, so a short or broken answer must stop the test here.
    ASSERT_EQ(v.size(), cases.size() * 8);

    for (size_t k = 0; k < cases.size(); k++) {
        const OracleCase& c = cases[k];
        double rs[6], dts[2], var;
        int svh;
        ASSERT_EQ(satpos(c.t, c.t, c.sat, EPHOPT_BRDC, st.nav, rs, dts, &var, &svh, nullptr), 1) << c.json;
        const double* o = &v[k * 8];
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(rs[i], o[i], 1e-3) << "position axis " << i << " of " << c.json;
            EXPECT_NEAR(rs[3 + i], o[3 + i], 1e-3) << "velocity axis " << i << " of " << c.json;
        }
        EXPECT_NEAR(dts[0], o[6], 1e-15) << c.json;
        EXPECT_NEAR(dts[1], o[7], 1e-14) << c.json;
    }
}

}  // namespace
