/*
 * Compares the coordinate, covariance, angle and Earth-rotation functions with independent tools:
 * PROJ's cct for positions and local frames, and an erfa-based Python script for the
 * inertial-to-Earth rotation and nutation. Test points go out as text, results come back as lines,
 * and the two are matched by index. When a tool gives no usable output the test is skipped rather
 * than failed. Further tests need no tool: they use hand-computed points, round trips and a
 * published nutation table. The last two exercise the stored result inside eci2ecef, where the
 * order of calls decides whether a value is computed or reused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/nutation.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kD2R = kPi / 180.0;
constexpr double kAs2R = kD2R / 3600.0;
using Row = std::array<double, 3>;

// PROJ's cct over rows of three coordinates ("-I" for the inverse direction).
std::vector<Row> cct(const std::string& ops, const std::vector<Row>& in, bool inverse) {
    TempDir dir;
    // An empty result is the failure signal here and below; callers turn it into a skip on their
    // first conversion.
    if (dir.path().empty()) return {};
    const std::string file = dir.file("in.txt");
    FILE* fp = fopen(file.c_str(), "w");
    // Fifteen significant digits keep an Earth-sized coordinate to about 1e-8 m, far below the
    // test tolerances. The trailing 0 is the time column that cct expects.
    for (const Row& r : in) fprintf(fp, "%.15g %.15g %.15g 0\n", r[0], r[1], r[2]);
    fclose(fp);
    std::vector<Row> out;
    for (const std::string& l : commandLines("/usr/bin/cct -d 13 " + std::string(inverse ? "-I " : "") + ops +
                                             " " + file + " 2>/dev/null")) {
        Row r{};
        // Lines that do not hold three numbers are dropped here, which the size check below then
        // notices.
        if (sscanf(l.c_str(), "%lf %lf %lf", &r[0], &r[1], &r[2]) == 3) out.push_back(r);
    }
    // A partial answer would shift later rows against their inputs, so it is discarded whole.
    if (out.size() != in.size()) out.clear();
    return out;
}

// Geodetic test points (degrees, degrees, m): poles, equator, near-pole and
// near-equator latitudes, longitudes all round, heights from -1 km to 1,000 km.
std::vector<Row> geodeticPoints() {
    std::vector<Row> pts;
    // Ten latitudes, five longitudes and six heights give 300 points.
    for (double lat : {-90.0, -89.9999999, -60.25, -1e-7, 0.0, 1e-7, 31.5, 45.0, 89.99999, 90.0}) {
        for (double lon : {-180.0, -97.3, 0.0, 33.3, 179.99}) {
            for (double h : {-1000.0, 0.0, 1234.567, 10000.0, 100000.0, 1000000.0})
                pts.push_back({lat, lon, h});
        }
    }
    return pts;
}

// Distance (m) between two geodetic positions given in radians and metres.
double geodeticGap(const double* p, const double* q, double a) {
    // Treats the small difference as flat: north is the latitude difference times a + h, and east
    // also scales with the cosine of latitude. At a pole that cosine is practically zero, so the
    // arbitrary longitude there does not count as an error.
    const double dn = (p[0] - q[0]) * (a + p[2]);
    // Wraps the longitude difference into -pi to pi, so that -180 and 180 degrees count as the
    // same meridian.
    double dl = std::remainder(p[1] - q[1], 2 * kPi);
    const double de = dl * (a + p[2]) * std::cos(p[0]);
    return std::sqrt(dn * dn + de * de + (p[2] - q[2]) * (p[2] - q[2]));
}

// ---------------------------------------------------------------------------
// ECEF <-> geodetic
//
// PROJ's forward cart step is closed-form and exact, so every point is checked
// as "geodetic -> PROJ -> ECEF -> ecef2pos gives the geodetic point back".  Its
// inverse step is a one-pass approximation (6.7 mm off in height at 1,000 km),
// so ecef2pos is compared with it directly only up to 10 km.
constexpr double kProjInverseMaxHeight = 10000.0;

TEST(Coord, GeodeticAgreesWithProj) {
    const std::vector<Row> pts = geodeticPoints();
    std::vector<Row> lonlat;
    // PROJ takes longitude first while the code under test takes latitude first, so the columns
    // are swapped on the way out and again when results are read.
    for (const Row& p : pts) lonlat.push_back({p[1], p[0], p[2]});
    const std::vector<Row> xyz = cct("+proj=cart +ellps=WGS84", lonlat, false);
    if (xyz.empty()) GTEST_SKIP() << "cct not available";
    // The availability check has already passed, so a missing inverse result is a failure and not
    // a skip.
    const std::vector<Row> back = cct("+proj=cart +ellps=WGS84", xyz, true);
    ASSERT_EQ(back.size(), pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        SCOPED_TRACE(testing::Message() << pts[i][0] << " " << pts[i][1] << " " << pts[i][2]);
        const double pos[3] = {pts[i][0] * kD2R, pts[i][1] * kD2R, pts[i][2]};
        double r[3];
        pos2ecef(pos, r);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], xyz[i][k], 1e-4);

        double got[3];
        // Starts from PROJ's coordinates instead of the output of pos2ecef; otherwise matching
        // errors in the two functions could cancel.
        ecef2pos(xyz[i].data(), got);
        EXPECT_LT(geodeticGap(got, pos, 6378137.0), 1e-4);
        if (std::fabs(pts[i][2]) <= kProjInverseMaxHeight) {
            const double want[3] = {back[i][1] * kD2R, back[i][0] * kD2R, back[i][2]};
            EXPECT_LT(geodeticGap(got, want, 6378137.0), 1e-4);
        }
    }
}

TEST(Coord, OtherEllipsoidsAgreeWithProj) {
    struct Ellipsoid {
        const char* proj;
        double a, f;
        bool krassovsky;
    };
    // Krassovsky is listed twice so that both routes are checked against the same reference:
    // ecef2pos54 with its built-in ellipsoid, and ecef2pos_prototype with a and f passed in.
    const Ellipsoid ells[] = {
        {"+proj=cart +ellps=krass", 6378245.0, 1 / 298.3, true},
        {"+proj=cart +ellps=krass", 6378245.0, 1 / 298.3, false},
        {"+proj=cart +ellps=GRS80", 6378137.0, 1 / 298.257222101, false},
        {"+proj=cart +a=6378140 +rf=298.257", 6378140.0, 1 / 298.257, false},
        {"+proj=cart +a=6378136 +rf=298.25784", 6378136.0, 1 / 298.25784, false},
    };
    std::vector<Row> lonlat;
    for (const Row& p : geodeticPoints()) lonlat.push_back({p[1], p[0], p[2]});
    for (const Ellipsoid& e : ells) {
        // Both Krassovsky rows print the same trace text; the first is the ecef2pos54 one.
        SCOPED_TRACE(e.proj);
        const std::vector<Row> xyz = cct(e.proj, lonlat, false);
        if (xyz.empty()) GTEST_SKIP() << "cct not available";
        const std::vector<Row> back = cct(e.proj, xyz, true);
        ASSERT_EQ(back.size(), xyz.size());
        for (size_t i = 0; i < xyz.size(); i++) {
            double got[3];
            if (e.krassovsky) {
                ecef2pos54(xyz[i].data(), got);
            } else {
                ecef2pos_prototype(xyz[i].data(), got, e.a, e.f);
            }
            SCOPED_TRACE(testing::Message() << lonlat[i][1] << " " << lonlat[i][0] << " " << lonlat[i][2]);
            const double pos[3] = {lonlat[i][1] * kD2R, lonlat[i][0] * kD2R, lonlat[i][2]};
            EXPECT_LT(geodeticGap(got, pos, e.a), 1e-4);
            if (std::fabs(lonlat[i][2]) <= kProjInverseMaxHeight) {
                const double want[3] = {back[i][1] * kD2R, back[i][0] * kD2R, back[i][2]};
                EXPECT_LT(geodeticGap(got, want, e.a), 1e-4);
            }
        }
    }
}

TEST(Coord, GeodeticSpecialPoints) {
    struct Case {
        const char* name;
        Row r;
        Row pos;  // lat, lon (rad), h (m)
        double tol;
    };
    // The south pole row lies inside the ellipsoid: the polar radius is 6356752.314 m, so a
    // distance of 6356000 m gives a height of -752.314 m. The centre has no defined direction, and
    // the expected answer pins the convention: latitude -90 degrees, longitude 0 and height minus
    // the equatorial radius. A tolerance of 0.0 demands an exact result.
    const Case cases[] = {
        {"equator, prime meridian", {6378137.0, 0, 0}, {0, 0, 0}, 0.0},
        {"north pole", {0, 0, 6356752.314245}, {kPi / 2, 0, 0}, 1e-6},
        {"south pole below surface", {0, 0, -6356000.0}, {-kPi / 2, 0, -752.314245179}, 1e-6},
        {"earth centre", {0, 0, 0}, {-kPi / 2, 0, -6378137.0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double pos[3];
        ecef2pos(c.r.data(), pos);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(pos[k], c.pos[k], c.tol);
    }
    // A point on the Krassovsky equator has height 0 there, but 6378245 - 6378137 = 108 m on WGS
    // 84, which shows that the two functions use different ellipsoids.
    const double rk[3] = {6378245.0, 0, 0};
    double p54[3], p84[3], pp[3];
    ecef2pos54(rk, p54);
    ecef2pos(rk, p84);
    EXPECT_EQ(p54[2], 0.0);
    EXPECT_DOUBLE_EQ(p84[2], 108.0);

    // The named-ellipsoid variant on WGS 84 is ecef2pos itself.
    for (const Row& r : {Row{-2.1e6, 4.4e6, 4.0e6}, Row{1.0, -1.0, -6.3e6}, Row{7e6, 0.5, 1e-5}}) {
        // Compared with exact equality, so even a rounding difference between the two functions
        // fails.
        ecef2pos(r.data(), p84);
        ecef2pos_prototype(r.data(), pp, 6378137.0, 1 / 298.257223563);
        for (int k = 0; k < 3; k++) EXPECT_EQ(pp[k], p84[k]);
    }
}

// ---------------------------------------------------------------------------
// Local frames

TEST(Coord, EnuAgreesWithProjTopocentric) {
    const Row origins[] = {{0, 0, 0}, {47.3, 8.5, 500}, {-33.9, -151.2, -20}, {89.9, 120, 3000}};
    std::vector<Row> pts = {{4e6, 1e6, 4.5e6}, {-3e6, 2e6, -5e6}, {1e5, -6.3e6, 7e5}, {6378137, 0, 0}};
    for (const Row& o : origins) {
        SCOPED_TRACE(testing::Message() << o[0] << " " << o[1]);
        std::ostringstream ops;
        // The default of six digits would round the origin; 17 digits carry a double through text
        // unchanged.
        ops.precision(17);
        ops << "+proj=topocentric +ellps=WGS84 +lat_0=" << o[0] << " +lon_0=" << o[1] << " +h_0=" << o[2];
        const std::vector<Row> want = cct(ops.str(), pts, false);
        if (want.empty()) GTEST_SKIP() << "cct not available";
        const double pos[3] = {o[0] * kD2R, o[1] * kD2R, o[2]};
        double r0[3];
        pos2ecef(pos, r0);
        for (size_t i = 0; i < pts.size(); i++) {
            // PROJ's topocentric step takes absolute ECEF points, whereas ecef2enu rotates a
            // difference vector, so the origin has to be subtracted first.
            const double d[3] = {pts[i][0] - r0[0], pts[i][1] - r0[1], pts[i][2] - r0[2]};
            double e[3], back[3];
            ecef2enu(pos, d, e);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(e[k], want[i][k], 1e-4);
            // Rotating back must return the input vector, which checks enu2ecef without relying on
            // PROJ.
            enu2ecef(pos, e, back);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(back[k], d[k], 1e-6);
        }
    }
    // At latitude 0, longitude 0: ECEF y is east, ECEF z is north.
    const double o[3] = {0, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    double e[3];
    ecef2enu(o, y, e);
    EXPECT_EQ(e[0], 1.0);
    EXPECT_EQ(e[1], 0.0);
    EXPECT_NEAR(e[2], 0.0, 0.0);
    ecef2enu(o, z, e);
    EXPECT_EQ(e[1], 1.0);
}

// Three properties that a change of axes must keep: the identity stays the identity, converting
// there and back restores the matrix, and the variance along a direction does not depend on the
// frame. The positions here are in radians.
TEST(Coord, CovarianceRotations) {
    const double P[9] = {4.0, 0.3, -0.7, 0.3, 2.5, 0.2, -0.7, 0.2, 9.0};
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Row& o : {Row{0, 0, 0}, Row{0.8, -2.0, 100}, Row{-1.5, 3.0, 0}}) {
        double Q[9], back[9], Qi[9];
        // With equal variances and no correlation a rotation changes nothing, so a deviation means
        // that the matrix used is not orthonormal.
        covenu(o.data(), I, Qi);
        for (int k = 0; k < 9; k++) EXPECT_NEAR(Qi[k], I[k], 1e-15);
        covenu(o.data(), P, Q);
        covecef(o.data(), Q, back);
        for (int k = 0; k < 9; k++) EXPECT_NEAR(back[k], P[k], 1e-14);
        // The variance along any local direction u is that of the ECEF
        // direction it maps to.
        for (const Row& u : {Row{1, 0, 0}, Row{0, 0, 1}, Row{0.6, -0.8, 0}}) {
            double g[3];
            enu2ecef(o.data(), u.data(), g);
            double venu = 0, vecef = 0;
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) {
                    // Matrices are stored by column, so element (i, j) sits at i + 3 * j. Both
                    // sums form the same quadratic, once with u in the local frame and once with
                    // its ECEF image g.
                    venu += u[i] * Q[i + 3 * j] * u[j];
                    vecef += g[i] * P[i + 3 * j] * g[j];
                }
            }
            EXPECT_NEAR(venu, vecef, 1e-13);
        }
    }
}

// The 99 entries fill the upper triangle as markers: if one were read, it would turn up in the
// results.
TEST(Coord, SolutionCovariances) {
    // Only the lower triangle is stored; soltocov makes the matrix symmetric.
    const double P[9] = {1.0 / 3, 0.1, 0.2, 99, 2.0 / 3, 0.3, 99, 99, 7.0};
    Solution sol{};
    covtosol(P, &sol);
    // The solution stores floats, so the expected values are float constants; 1.0 / 3 as a double
    // would not compare equal.
    EXPECT_EQ(sol.qr[0], 1.0f / 3);
    // The off-diagonal order is xy, yz, zx, so 0.3 comes before 0.2 although the matrix stores
    // them the other way round.
    EXPECT_EQ(sol.qr[3], 0.1f);
    EXPECT_EQ(sol.qr[4], 0.3f);
    EXPECT_EQ(sol.qr[5], 0.2f);
    for (float q : sol.qv) EXPECT_EQ(q, 0.0f);
    double Q[9];
    soltocov(&sol, Q);
    const double want[9] = {1.0f / 3, 0.1f, 0.2f, 0.1f, 2.0f / 3, 0.3f, 0.2f, 0.3f, 7.0f};
    for (int k = 0; k < 9; k++) EXPECT_EQ(Q[k], want[k]) << k;

    // The velocity pair works on qv and must leave the position terms in qr at zero, mirroring the
    // check above.
    Solution vel{};
    covtosol_vel(P, &vel);
    for (float q : vel.qr) EXPECT_EQ(q, 0.0f);
    soltocov_vel(&vel, Q);
    for (int k = 0; k < 9; k++) EXPECT_EQ(Q[k], want[k]) << k;
}

// ---------------------------------------------------------------------------
// Degrees, minutes, seconds

TEST(Coord, DegreesMinutesSeconds) {
    struct Case {
        double deg;
        int ndec;
        Row dms;
    };
    // First case traced: 1.9999999 degrees is 1 degree 59 minutes 59.99964 seconds. At two
    // decimals the seconds round to 60.00, so they carry into the minutes, which reach 60 and
    // carry into the degrees.
    const Case cases[] = {
        {1.9999999, 2, {2, 0, 0}},                               // seconds and minutes carried
        {0.0166666666, 0, {0, 1, 0}},                            // only the seconds carried
        {-12.5125, 2, {-12, 30, 45}}, {-0.5, 0, {-0.0, 30, 0}},  // sign on a zero degree value
        {0.0, 3, {0, 0, 0}},          {179.999999999, 4, {180, 0, 0}}, {45.25, 6, {45, 15, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deg << " ndec " << c.ndec);
        double dms[3];
        deg2dms(c.deg, dms, c.ndec);
        EXPECT_EQ(dms[0], c.dms[0]);
        // -0.0 and 0.0 compare equal, so the sign of a zero degree value needs its own check.
        // Without that sign, -0.5 degrees would read back as +0.5.
        EXPECT_EQ(std::signbit(dms[0]), std::signbit(c.dms[0]));
        EXPECT_EQ(dms[1], c.dms[1]);
        EXPECT_NEAR(dms[2], c.dms[2], 1e-9);
        // Back to degrees keeps the sign, also below one degree.
        EXPECT_NEAR(dms2deg(dms), c.deg, 0.5 * std::pow(0.1, c.ndec) / 3600 + 1e-12);
    }
    // The west case adds up as 10 + 6/60 + 36/3600 = 10.11, with the sign applied to the whole sum
    // and not just the degrees.
    const double south[3] = {-0.0, 30, 0}, north[3] = {0, 30, 0}, west[3] = {-10, 6, 36};
    EXPECT_EQ(dms2deg(south), -0.5);
    EXPECT_EQ(dms2deg(north), 0.5);
    EXPECT_DOUBLE_EQ(dms2deg(west), -10.11);
}

// ---------------------------------------------------------------------------
// ECI to ECEF

GnssTime utcAt(double y, double mo, double d, double h, double mi, double s) {
    const double ep[6] = {y, mo, d, h, mi, s};
    return epoch2time(ep);
}

// Takes the dot product of each pair of columns and expects 1 for a column with itself and 0
// otherwise, within 1e-12. A matrix of zeros fails on the diagonal.
bool isRotation(const double* U) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double s = 0;
            for (int k = 0; k < 3; k++) s += U[k + 3 * i] * U[k + 3 * j];
            if (std::fabs(s - (i == j)) > 1e-12) return false;
        }
    }
    return true;
}

TEST(Coord, EciToEcefAgreesWithErfa) {
    // Unix seconds at 2000-01-01 12:00, the zero point for the day count passed to the script.
    const double J2000 = 946728000.0;
    std::vector<GnssTime> times;
    std::vector<std::array<double, 3>> erps;
    std::string args;
    char buf[256];
    unsigned seed = 12345;
    auto rnd = [&seed] {
        // A small generator with its own state keeps the sequence the same on every platform. The
        // multiplication wraps by design, and the upper 24 bits divided by 2^24 give a value from
        // 0 up to but not including 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / 16777216.0;
    };
    for (int i = 0; i < 40; i++) {
        // Spread over 2010-2030, fractions of a second included.
        const GnssTime t = timeadd(utcAt(2010, 1, 1, 0, 0, 0), rnd() * 20.0 * 365.25 * 86400.0);
        // Pole offsets within 1e-6 rad and a UT1-UTC difference within half a second. A braced
        // list is evaluated left to right, so the draws have a fixed order.
        const std::array<double, 3> erp = {(rnd() - 0.5) * 2e-6, (rnd() - 0.5) * 2e-6, rnd() - 0.5};
        times.push_back(t);
        erps.push_back(erp);
        // GPS time plus 19 s is atomic time, and 32.184 s more gives terrestrial time, here as
        // days since J2000.
        const double tt = (timediff(utc2gpst(t), GnssTime{0, 0.0}) - J2000 + 19.0 + 32.184) / 86400.0;
        // UT1 is split into a whole day and a fraction because a full Julian date in one double
        // would lose precision in the time of day. 2440587.5 is the Julian date of the Unix epoch.
        const double ut1 = static_cast<double>(t.time) + t.sec + erp[2];
        const double day = std::floor(ut1 / 86400.0);
        snprintf(buf, sizeof buf, " %.17g %.17g %.17g %.17g %.17g", tt, 2440587.5 + day,
                 (ut1 - day * 86400.0) / 86400.0, erp[0], erp[1]);
        args += buf;
    }
    const std::vector<std::string> lines = commandLines(
        "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/erfa_oracle.py eci" + args + " 2>/dev/null");
    if (lines.empty()) GTEST_SKIP() << "erfa oracle not available";
    ASSERT_EQ(lines.size(), times.size());
    for (size_t i = 0; i < times.size(); i++) {
        SCOPED_TRACE(time_str(times[i], 3));
        std::istringstream in(lines[i]);
        // Nine matrix elements in the storage order of U, then the sidereal time.
        double want[10];
        for (double& w : want) in >> w;
        ASSERT_FALSE(in.fail());
        double U[9], gmst = 0;
        eci2ecef(times[i], erps[i].data(), U, &gmst);
        for (int k = 0; k < 9; k++) EXPECT_NEAR(U[k], want[k], 1e-9) << k;
        // The angle difference is wrapped, so values just below 2 pi and just above 0 count as
        // close.
        EXPECT_NEAR(std::remainder(gmst - want[9], 2 * kPi), 0.0, 1e-9);
    }
}

// The nutation series alone, fed erfa's own (IAU 1980) fundamental arguments,
// must reproduce erfa.nut80: a wrong small term shows here.
TEST(Coord, NutationSeriesAgreesWithErfa) {
    // Julian centuries from J2000, on both sides of zero.
    const std::vector<double> ts = {-0.3, -0.05, 0.0, 0.1, 0.2, 0.2345678, 0.31, 0.5, 1.0};
    std::string args;
    char buf[64];
    for (double t : ts) {
        snprintf(buf, sizeof buf, " %.17g", t);
        args += buf;
    }
    const std::vector<std::string> lines = commandLines(
        "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/erfa_oracle.py nut80" + args + " 2>/dev/null");
    if (lines.empty()) GTEST_SKIP() << "erfa oracle not available";
    ASSERT_EQ(lines.size(), ts.size());
    for (size_t i = 0; i < ts.size(); i++) {
        const double t = ts[i];
        // Fundamental arguments of the 1980 theory (Explanatory Supplement
        // 1992, table 3.222.2): arcseconds plus whole revolutions per century.
        auto arg = [t](double c0, double c1, double c2, double c3, double rev) {
            // Whole revolutions are reduced apart from the small terms to keep precision: at t =
            // 0.1 a rate of 1325 gives 132.5 turns, of which the half turn remains. 1296000 is the
            // number of arcseconds in a circle.
            return std::fmod(c0 + (c1 + (c2 + c3 * t) * t) * t, 1296000.0) * kAs2R +
                   std::fmod(rev * t, 1.0) * 2 * kPi;
        };
        // In order: the mean anomalies of the Moon and the Sun, the Moon's argument of latitude,
        // its elongation from the Sun, and the longitude of its node. The node moves backwards,
        // hence the negative rate. Swapping entries would pair them with the wrong multipliers.
        const double f[5] = {
            arg(485866.733, 715922.633, 31.310, 0.064, 1325.0),
            arg(1287099.804, 1292581.224, -0.577, -0.012, 99.0),
            arg(335778.877, 295263.137, -13.257, 0.011, 1342.0),
            arg(1072261.307, 1105601.328, -6.891, 0.019, 1236.0),
            arg(450160.280, -482890.539, 7.455, 0.008, -5.0),
        };
        double dpsi, deps, wpsi, weps;
        ASSERT_EQ(sscanf(lines[i].c_str(), "%lf %lf", &wpsi, &weps), 2);
        nutationIau1980(t, f, &dpsi, &deps);
        EXPECT_NEAR(dpsi, wpsi, 1e-15) << "t=" << t;
        EXPECT_NEAR(deps, weps, 1e-15) << "t=" << t;
    }
}

TEST(Coord, NutationTableMatchesPublishedFile) {
    // Unlike the external tools, this table belongs to the project, so its absence is a failure
    // and not a skip.
    std::ifstream in(RCV_DATA_DIR "/iau1980-nutation.tsv");
    ASSERT_TRUE(in.good()) << "the published nutation table was looked for at " RCV_DATA_DIR
                              "/iau1980-nutation.tsv (the project's data/ folder) and cannot be read";
    std::string line;
    int row = 0;
    while (std::getline(in, line)) {
        // Passes over blank lines, # comments and the column heading, which starts with the letter
        // l.
        if (line.empty() || line[0] == '#' || line[0] == 'l') continue;
        // Stops before the index can run past the compiled table if the file has extra rows.
        ASSERT_LT(row, kNutationTerms);
        std::istringstream s(line);
        int m[5];
        double c[4];
        for (int& v : m) s >> v;
        for (double& v : c) s >> v;
        ASSERT_FALSE(s.fail()) << line;
        // Rows are matched by position, so the file and the table must share one order. The
        // counter advances here, so messages number rows from 1.
        const NutationTerm& term = kNutationIau1980[row++];
        for (int k = 0; k < 5; k++) EXPECT_EQ(term.mult[k], m[k]) << "row " << row;
        EXPECT_EQ(term.a, c[0]) << "row " << row;
        EXPECT_EQ(term.b, c[1]) << "row " << row;
        EXPECT_EQ(term.c, c[2]) << "row " << row;
        EXPECT_EQ(term.d, c[3]) << "row " << row;
    }
    // Catches a file with fewer rows than the table.
    EXPECT_EQ(row, kNutationTerms);
}

TEST(Coord, EciToEcefCache) {
    const double erp[3] = {1e-6, -2e-6, 0.3};
    const GnssTime t0 = utcAt(2024, 3, 1, 12, 0, 0.5);
    // g0 and g5 start out different, so their later equality shows that the sidereal time is also
    // written when the stored result is used.
    double far[9], U0[9], U5[9], U9[9], U12[9], fresh[9], g0 = 0, g5 = 1;

    // A call at a distant time displaces whatever earlier tests left in the store, so the next
    // call at t0 has to compute.
    eci2ecef(timeadd(t0, 1000.0), erp, far, nullptr);
    eci2ecef(t0, erp, U0, &g0);
    eci2ecef(timeadd(t0, 0.005), erp, U5, &g5);  // within 10 ms: the stored result
    EXPECT_EQ(memcmp(U0, U5, sizeof U0), 0);
    EXPECT_EQ(g0, g5);
    // This hit must not move the stored time. The next call is 3 ms after this one but 12 ms after
    // t0, so it would wrongly hit if the window slid along.
    eci2ecef(timeadd(t0, 0.009), erp, U9, nullptr);
    EXPECT_EQ(memcmp(U0, U9, sizeof U0), 0);
    // 12 ms after the last computation (not after the last call): recomputed.
    eci2ecef(timeadd(t0, 0.012), erp, U12, nullptr);
    EXPECT_NE(memcmp(U0, U12, sizeof U0), 0);
    // Displaces the store again, then computes the 12 ms time afresh. A bitwise match shows that
    // U12 belonged to its own time and not to a neighbouring one.
    eci2ecef(timeadd(t0, 1000.0), erp, far, nullptr);
    eci2ecef(timeadd(t0, 0.012), erp, fresh, nullptr);
    EXPECT_EQ(memcmp(U12, fresh, sizeof U0), 0);
    // The earth turns by about 7.3e-5 rad/s: a 12 ms step is visible.
    EXPECT_NEAR(std::fabs(U12[1] - U0[1]), 7.292e-5 * 0.012 * std::fabs(U0[0]), 1e-8);

    // A time at the zero instant still gets a rotation, not an empty store.
    double Uz[9];
    // 4 ms is inside the 10 ms window around time zero, so a store that begins with a zero time
    // could be taken for a hit and hand back an unfilled matrix.
    eci2ecef(GnssTime{0, 0.004}, erp, Uz, nullptr);
    EXPECT_TRUE(isRotation(Uz));
}

// Tasks sharing the cache each get the rotation of their own time.
TEST(Coord, EciToEcefCacheUnderConcurrentUse) {
    const double erp[3] = {0, 0, 0};
    constexpr int kThreads = 4, kTimes = 3;
    GnssTime times[kThreads][kTimes];
    double want[kThreads][kTimes][9];
    for (int th = 0; th < kThreads; th++) {
        for (int k = 0; k < kTimes; k++) {
            // Threads are an hour apart and the times within a thread half a second, well beyond
            // the 10 ms window, so no two entries may share a result.
            times[th][k] = timeadd(utcAt(2021, 6, 1, 0, 0, 0), th * 3600.0 + k * 0.5);
            double far[9];
            // Each reference value is computed on one thread after the store has been displaced,
            // before the pool starts.
            eci2ecef(timeadd(times[th][k], 5000.0), erp, far, nullptr);
            eci2ecef(times[th][k], erp, want[th][k], nullptr);
        }
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> pool;
    for (int th = 0; th < kThreads; th++) {
        // th is copied because the loop variable changes while threads run. The arrays and the
        // counter are captured by reference and outlive the threads, which are joined below.
        pool.emplace_back([&, th] {
            for (int n = 0; n < 600; n++) {
                // n = 0, 1 use time 0, then 2, 3 use time 1, then 4, 5 use time 2, and 6 starts
                // over. The repeat gives reuse a chance while other threads keep replacing the
                // store.
                const int k = (n / 2) % kTimes;  // each time twice in a row
                double U[9];
                eci2ecef(times[th][k], erp, U, nullptr);
                // Bitwise comparison also catches a matrix mixed from two threads' results.
                if (memcmp(U, want[th][k], sizeof U) != 0) bad++;
            }
        });
    }
    // Joining first makes the final count complete before it is read.
    for (auto& t : pool) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
