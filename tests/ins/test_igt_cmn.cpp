// INS maths against scipy, PROJ, GeographicLib and the published normal
// gravity; the time, wrapping and clock routines as tables.
#include <gtest/gtest.h>

#include <GeographicLib/NormalGravity.hpp>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/proj_oracle.h"
#include "ins/igt_cmn.h"
#include "ins/igt_matrix.h"
#include "py_oracle.h"
#include "run_command.h"

namespace {

// Runs the INS maths routines on chosen or randomly drawn inputs and compares the results, element
// by element, with independent references or with tables of expected values. References outside
// the process get their input as text, through a temporary file and a child process, and hand back
// rows of numbers that are matched to the inputs by position. The row counts are therefore
// asserted before any element is read. The random inputs come from fixed seeds, so a failure can
// be repeated. The tests keep no state between them and can run in any order.
constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// The middle value gets its own range because it is used as the pitch, and the Euler angles lose a
// degree of freedom at 90 degrees. The draws stand in a braced list, which is evaluated left to
// right, so one seed gives the same triples on each run with the same standard library.
std::vector<std::array<double, 3>> randomTriples(int count, unsigned seed, double pitchMax) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ang(-kPi, kPi), pit(-pitchMax, pitchMax);
    std::vector<std::array<double, 3>> out;
    for (int i = 0; i < count; ++i) out.push_back({ang(rng), pit(rng), ang(rng)});
    return out;
}

// Rows of numbers printed by a command over the input lines.
std::vector<std::vector<double>> commandRows(const std::string& cmd, const std::string& input) {
    // The directory object stays in scope until the command has read its input file and the rows
    // have been parsed.
    TempDir dir;
    const std::string in = dir.write("in.txt", input);
    // The exit status is not asked for here. A command that fails shows up as missing rows, so
    // callers have to check the number of rows before they index them.
    std::istringstream out(commandOutput(cmd + " < " + in));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(out, line);) {
        std::istringstream ls(line);
        std::vector<double> row;
        // Extraction stops at the first token that is not a number, and a line that yields no
        // number is dropped. Row i therefore matches input line i as long as the tool answers each
        // line with numbers.
        for (double v; ls >> v;) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

TEST(IgtCmn, AttitudeAgainstScipyRotation) {
    // Pitch stops at 89 degrees because at 90 roll and yaw turn about the same axis, and the
    // angles could no longer be recovered from the matrix at the end of the loop.
    const auto triples = randomTriples(40, 1, 89.0 * kD2R);
    std::string input;
    for (const auto& t : triples) oracle::appendLine(input, t.data(), 3);
    // Per triple: ZXY matrix (9), ZYX matrix transposed (9), quaternion of ZXY (4).
    const auto ref = oracle::python(R"(
import sys
from scipy.spatial.transform import Rotation as R
for l in sys.stdin:
    if not l.strip(): continue
    r, p, y = [float(x) for x in l.split()]
    a = R.from_euler('ZXY', [y, p, r])
    b = R.from_euler('ZYX', [y, p, r]).as_matrix().T
    print(' '.join(repr(v) for v in list(a.as_matrix().ravel()) + list(b.ravel()) + list(a.as_quat())))
)",
                                    input);
    // The oracle returns an empty vector when Python fails, so this has to stop the test before
    // the loop indexes the reference. 22 is 9 + 9 + 4 numbers per triple.
    ASSERT_EQ(ref.size(), triples.size() * 22);
    for (size_t i = 0; i < triples.size(); ++i) {
        const double* e = triples[i].data();
        const double* want = &ref[i * 22];
        double C[9], Z[9], q[4], back[3], C2[9];
        euler2ctm(e, C);
        euler2ctm_zyx(e, Z);
        ctm2quat(C, q);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(C[k], want[k], 1e-14);
            EXPECT_NEAR(Z[k], want[9 + k], 1e-14);
        }
        // q and -q describe the same rotation, so either sign is a right answer. The dot product
        // with the reference tells which one came back: a negative value flips the reference
        // before the comparison.
        const double sign =
            (q[0] * want[18] + q[1] * want[19] + q[2] * want[20] + q[3] * want[21]) < 0 ? -1 : 1;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], sign * want[18 + k], 1e-14);
        quat2ctm(q, C2);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(C2[k], C[k], 1e-14);
        // The way back gets 1e-12 instead of 1e-14. Roll and yaw come from elements that carry the
        // factor cos(pitch), which is about 0.0175 at 89 degrees, so rounding errors in the matrix
        // grow up to 57 times in the angles.
        ctm2euler(C, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], e[k], 1e-12);
        ctm2euler_zyx(Z, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], e[k], 1e-12);
    }
}

TEST(IgtCmn, QuaternionEdgesAndRotationHelpers) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A half turn about x has trace -1 and therefore a zero scalar part. A conversion that divides
    // by the scalar would fail here, so another component has to serve as the divisor. The
    // expected vectors also fix the order: the scalar comes last.
    const double X180[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    double q[4];
    ctm2quat(I, q);
    EXPECT_EQ(std::vector<double>(q, q + 4), (std::vector<double>{0, 0, 0, 1}));
    ctm2quat(X180, q);
    EXPECT_EQ(std::vector<double>(q, q + 4), (std::vector<double>{1, 0, 0, 0}));
    const double zero[9] = {};
    ctm2quat(zero, q);  // all four values 1: w chosen... positive, never NaN
    for (double v : q) EXPECT_FALSE(std::isnan(v));
    // The length is sqrt(9 + 16) = 5, and the scaled copy goes to the second argument, so its last
    // value is 4 / 5 = 0.8.
    const double qn[4] = {0, 0, 3, 4};
    double qo[4];
    EXPECT_DOUBLE_EQ(quat_norm(qn, qo), 5.0);
    EXPECT_DOUBLE_EQ(qo[3], 0.8);

    // A small attitude correction stays a rotation and equals (I - [phi x]) C to first order.
    const double e[3] = {0.1, -0.2, 2.0}, phi[3] = {1e-4, -2e-4, 3e-4};
    double C[9], out[9], S[9], lin[9];
    euler2ctm(e, C);
    ctm_corr_error(C, phi, out);
    // The last argument selects the direction: 0 builds the matrix from the vector, 1 reads the
    // vector back out of the matrix, as is done further down.
    skew_symmetric(phi, S, 0);
    // matmul_r adds to its output when the second factor is 1.0, so lin has to hold C beforehand
    // to end up as C - S C.
    std::memcpy(lin, C, sizeof lin);
    matmul_r("NN", 3, 3, 3, -1.0, 1.0, S, C, lin);
    double OOt[9];
    // The product with its own transpose tells a true rotation from the first-order form. I - [phi
    // x] would miss the identity by up to 1.3e-7 here, far above 1e-14. The second-order term is
    // at most |phi|^2 / 2 = 7e-8, which is why the comparison with lin can use 1e-7.
    matmul_r("NT", 3, 3, 3, 1.0, 0.0, out, out, OOt);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(out[k], lin[k], 1e-7);
        EXPECT_NEAR(OOt[k], I[k], 1e-14);
    }
    double v[3];
    skew_symmetric(S, v, 1);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v[k], phi[k]);

    // rbv2rvb_xyz twice gives the angles back; diff_euler of equal triples is zero.
    const double deg[3] = {3.0, -5.0, 40.0};
    double inv[3], twice[3], d[3];
    rbv2rvb_xyz(deg, inv);
    rbv2rvb_xyz(inv, twice);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(twice[k], deg[k], 1e-10);
    diff_euler(e, e, 0, d);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], 0.0, 1e-15);

    // Baseline east of antenna 1: heading 90 degrees, yaw -90 degrees.
    const double a1[3] = {1, 1, 0}, a2[3] = {3, 1, 0};
    double b[3], eul[3], R[9];
    dualla2rotation(a1, a2, b, eul, R);
    EXPECT_NEAR(eul[2], -kPi / 2, 1e-15);
    EXPECT_NEAR(vec2heading(b), kPi / 2, 1e-15);
    // Nothing is asserted after this call: it passes by returning without reading through the null
    // pointer.
    dualla2rotation(a1, nullptr, b, eul, R);  // nothing for a null pointer
}

TEST(IgtCmn, VecAngleOfParallelVectorsIsZeroNotNaN) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    int nan = 0;
    for (int i = 0; i < 2000; ++i) {
        double u[3] = {d(rng), d(rng), d(rng)}, v[3];
        // Scaling by 3 rounds the components, so the computed cosine can land slightly above 1,
        // where acos gives NaN. Many random vectors are tried because the rounding goes over the
        // limit for some of them and not for others.
        for (int k = 0; k < 3; ++k) v[k] = 3.0 * u[k];
        const double a = vec_angle(u, v);
        nan += std::isnan(a);
        // The limit is 1e-7 and not machine precision because acos is steep near 1: a cosine error
        // of 1e-16 already becomes an angle of about 1.5e-8.
        EXPECT_LT(a, 1e-7);
        for (int k = 0; k < 3; ++k) v[k] = -v[k];
        EXPECT_NEAR(vec_angle(u, v), kPi, 1e-7);
    }
    EXPECT_EQ(nan, 0);
    // A zero vector has no direction. The expected result is the angle of a zero cosine, pi / 2,
    // and not the NaN of a division by zero.
    const double z[3] = {0, 0, 0}, x[3] = {1, 0, 0};
    EXPECT_DOUBLE_EQ(vec_angle(z, x), kPi / 2);
}

TEST(IgtCmn, EcefToEnuAgainstProjTopocentric) {
    struct Ref {
        double lat, lon, h;
    };
    // The points cover both hemispheres, eastern and western longitudes, the equator and a high
    // latitude, so a wrong sign in the matrix shows up in at least one of them. Their few decimals
    // are printed exactly by the format below.
    const Ref refs[] = {{49.0, 14.0, 200.0}, {-33.9, 151.2, 40.0}, {0.0, -70.0, 3000.0}, {78.2, 15.6, 10.0}};
    for (const Ref& ref : refs) {
        const double pos0[3] = {ref.lat * kD2R, ref.lon * kD2R, ref.h};
        double r0[3], C[9];
        geodetic2ecef(pos0, r0);
        ctm_ecef2enu(C, pos0[0], pos0[1]);
        std::vector<oracle::Row> in;
        std::mt19937_64 rng(4);
        std::uniform_real_distribution<double> d(-20000.0, 20000.0);
        for (int i = 0; i < 10; ++i) in.push_back({r0[0] + d(rng), r0[1] + d(rng), r0[2] + d(rng), 0.0});
        char ops[200];
        std::snprintf(ops, sizeof ops, "+proj=topocentric +ellps=WGS84 +lat_0=%.10f +lon_0=%.10f +h_0=%.4f",
                      ref.lat, ref.lon, ref.h);
        const auto out = oracle::cct(ops, in);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            // PROJ takes the full ECEF position and subtracts the origin itself, while the matrix
            // rotates differences, so the origin is removed here first.
            const double dr[3] = {in[i][0] - r0[0], in[i][1] - r0[1], in[i][2] - r0[2]};
            double enu[3];
            // The sizes are the rows and columns of the result and then the inner dimension: a 3
            // by 3 matrix times a 3 by 1 vector.
            matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, dr, enu);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(enu[k], out[i][k], 2e-6);
        }
        double Cr[9];
        // This variant gets the ECEF position and has to recover latitude and longitude before it
        // can build the matrix, hence 1e-9 instead of equality. As an angle that is about 6 mm on
        // the ground.
        calc_ctm_ecef2enu(r0, Cr);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(Cr[k], C[k], 1e-9);  // the one-step latitude
    }
}

// Geodetic conversions against GeographicLib's CartConvert.
TEST(IgtCmn, GeodeticAgainstCartConvert) {
    struct Point {
        double lat, lon, h;
    };
    // Longitude is derived from latitude to vary both at once: latitude 0 gives -100 degrees and
    // latitude 89 gives 229.3, beyond 180, so inputs outside the usual range are covered too.
    std::vector<Point> pts;
    for (double lat : {0.0, 10.0, 33.3, 45.0, 60.0, 75.0, 85.0, 88.9, 89.0, -20.0, -70.0, -89.0})
        for (double h : {-100.0, 0.0, 250.0, 1000.0, 20000.0, 100000.0})
            pts.push_back({lat, lat * 3.7 - 100.0, h});
    // Next to the poles: the mended height.
    std::vector<Point> polar;
    for (double lat : {89.2, 89.9, 89.999, 89.99999, -89.9999})
        for (double h : {-100.0, 0.0, 1000.0, 100000.0}) polar.push_back({lat, 25.0, h});
    std::string fwdIn;
    for (const auto* set : {&pts, &polar})
        for (const Point& p : *set) {
            const double v[3] = {p.lat, p.lon, p.h};
            oracle::appendLine(fwdIn, v, 3);
        }
    // Both sets go through one call, ordinary points first. The 12 latitudes and 6 heights make 72
    // rows, so the first polar point is row 72.
    const auto ecef = commandRows("/usr/bin/CartConvert -p 9", fwdIn);
    ASSERT_EQ(ecef.size(), pts.size() + polar.size());
    // The reverse reference is computed from the printed ECEF values and not from the original
    // angles. The routines below get the same numbers, so rounding in the printout cannot count as
    // their error.
    std::string revIn;
    for (const auto& r : ecef) oracle::appendLine(revIn, r.data(), 3);
    const auto geo = commandRows("/usr/bin/CartConvert -r -p 12", revIn);
    ASSERT_EQ(geo.size(), ecef.size());

    for (size_t i = 0; i < ecef.size(); ++i) {
        const bool isPolar = i >= pts.size();
        const Point& p = isPolar ? polar[i - pts.size()] : pts[i];
        const double pos[3] = {p.lat * kD2R, p.lon * kD2R, p.h};
        double r[3];
        geodetic2ecef(pos, r);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], ecef[i][k], 1e-6) << p.lat << " " << p.h;

        double g[3], e[3];
        ecef2geodetic(ecef[i].data(), g);
        ecef2ellipsoid(ecef[i].data(), e);
        const double latRef = geo[i][0] * kD2R, lonRef = geo[i][1] * kD2R, hRef = geo[i][2];
        const double Rm = 6378137.0 + hRef;
        // Angle errors are turned into metres so that one limit fits all latitudes. The longitude
        // difference is reduced to within half a turn, because results on either side of 180
        // degrees would otherwise seem a full turn apart, and it is scaled by cos(lat) as the
        // parallels shrink.
        auto horiz = [&](const double* q) {
            const double dn = (q[0] - latRef) * Rm;
            const double de = std::remainder(q[1] - lonRef, 2 * kPi) * Rm * std::cos(latRef);
            return std::hypot(dn, de);
        };
        // ecef2geodetic may be less exact higher up: 1 mm horizontally and 2 mm in height up to
        // 1000 m, then 4 mm and 20 mm up to 100 km. ecef2ellipsoid has to keep 0.1 mm at each of
        // these heights.
        const bool low = p.h <= 1000.0;
        if (!isPolar) {
            EXPECT_LT(horiz(g), low ? 1e-3 : 4e-3) << p.lat << " " << p.h;
            EXPECT_NEAR(g[2], hRef, low ? 2e-3 : 20e-3) << p.lat << " " << p.h;
            EXPECT_LT(horiz(e), 1e-4) << p.lat << " " << p.h;
            EXPECT_NEAR(e[2], hRef, 1e-4) << p.lat << " " << p.h;
        } else {
            // Near a pole the usual height formula, p / cos(lat) - N, divides two tiny numbers: at
            // 89.99999 degrees p is about 1.1 m and the cosine 1.7e-7. A small latitude error then
            // becomes a large height error, so the height of ecef2geodetic has a strict limit of
            // its own here.
            EXPECT_NEAR(g[2], hRef, 1e-5) << p.lat << " " << p.h;
        }
    }
}

TEST(IgtCmn, GeodeticOnAndNearTheAxis) {
    // The polar radius, about 6356752.3 m. On the axis the height is simply |z| minus this radius.
    const double b = 6378137.0 * std::sqrt(1.0 - 0.00669437999014138);
    for (double z : {b + 5.0, -(b + 1000.0)}) {
        const double r[3] = {0.0, 0.0, z};
        double g[3], e[3];
        ecef2geodetic(r, g);
        ecef2ellipsoid(r, e);
        // The sign of the latitude is left open for ecef2geodetic and pinned for ecef2ellipsoid.
        // Longitude has no meaning on the axis and is not checked.
        EXPECT_NEAR(std::fabs(g[0]), kPi / 2, 1e-15);
        EXPECT_NEAR(g[2], std::fabs(z) - b, 1e-6);
        EXPECT_DOUBLE_EQ(e[0], z > 0 ? kPi / 2 : -kPi / 2);
        EXPECT_NEAR(e[2], std::fabs(z) - b, 1e-6);
    }
    // 0.1 m from the axis, 100 m above the pole.
    const double r[3] = {0.1, 0.0, b + 100.0};
    double g[3];
    ecef2geodetic(r, g);
    EXPECT_NEAR(g[2], 100.0, 1e-3);
    // Longitude pi/2 exactly on the y axis side; latitude 0 on the equator.
    const double ry[3] = {0.0, 6378137.0, 0.0};
    ecef2geodetic(ry, g);
    EXPECT_EQ(g[1], 1.570796326794897);
    EXPECT_EQ(g[0], 0.0);
}

TEST(IgtCmn, GravityAgainstGeographicLibNormalGravity) {
    const GeographicLib::NormalGravity& ng = GeographicLib::NormalGravity::WGS84();
    for (double lat : {0.0, 15.0, 30.0, 45.0, 60.0, 75.0, 89.0, 90.0, -50.0})
        for (double h : {-100.0, 0.0, 1000.0, 10000.0, 100000.0}) {
            const double pos[3] = {lat * kD2R, 30.0 * kD2R, h};
            double r[3], g[3], cache[8];
            geodetic2ecef(pos, r);
            // Flag 1 computes the coefficients and stores them in the cache, and flag 0 reads them
            // back. The cache is uninitialised before this, so the call with flag 1 has to come
            // first.
            gravity_ecef(r, cache, 1, g);
            double gx, gy, gz;
            ng.U(r[0], r[1], r[2], gx, gy, gz);
            EXPECT_NEAR(g[0], gx, 1e-8) << lat << " " << h;
            EXPECT_NEAR(g[1], gy, 1e-8) << lat << " " << h;
            EXPECT_NEAR(g[2], gz, 1e-8) << lat << " " << h;
            // The cached coefficients give the same result exactly.
            double again[3];
            gravity_ecef(r, cache, 0, again);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(again[k], g[k]);
        }
    // On the surface at the equator and at the pole the size of the vector has to match the
    // published WGS84 normal gravity, which ties the routine to fixed numbers as well as to the
    // library.
    const double eq[3] = {6378137.0, 0, 0}, pole[3] = {0, 0, 6378137.0 * std::sqrt(1 - 0.00669437999014138)};
    double cache[8], g[3];
    gravity_ecef(eq, cache, 1, g);
    EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 9.7803253359, 2e-9);
    gravity_ecef(pole, cache, 1, g);
    EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 9.8321849378, 2e-9);
    const double v[3] = {10.0, -5.0, 3.0};
    double c[3];
    // The result is 2 w x v with the Earth rate w along z, without the minus sign of the apparent
    // force: -2w * (-5) in x and 2w * 10 in y. A caller has to subtract it.
    coriolis_force(v, c);
    EXPECT_DOUBLE_EQ(c[0], 2 * 7.292115e-5 * 5.0);
    EXPECT_DOUBLE_EQ(c[1], 2 * 7.292115e-5 * 10.0);
    EXPECT_EQ(c[2], 0.0);
}

TEST(IgtCmn, WrappingTable) {
    struct Case {
        double (*f)(double);
        double x, want;
    };
    // A positive whole number of turns maps to the upper end and not to zero: 720 gives 360 and 2
    // pi stays 2 pi, while 0 stays 0. A tiny negative angle is left as it is, so -1e-10 does not
    // jump to almost a full turn.
    const double twoPi = 2 * kPi;
    const Case cases[] = {
        {wrapTo2Pi, twoPi, twoPi},      {wrapTo2Pi, 0.0, 0.0},     {wrapTo2Pi, -1e-10, -1e-10},
        {wrapTo2Pi, -1.0, twoPi - 1.0}, {wrapToPi, 3 * kPi, kPi},  {wrapToPi, -3 * kPi, -kPi},
        {wrapToPi, 1.0, 1.0},           {wrapTo360, 720.0, 360.0}, {wrapTo360, -90.0, 270.0},
        {wrapTo360, 0.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.f(c.x), c.want, 1e-12) << c.x;
    // The result takes the sign of the divisor, unlike fmod: -1 mod 3 is 2 where fmod gives -1,
    // and 1 mod -3 is -2.
    EXPECT_DOUBLE_EQ(matlab_mod(-1.0, 3.0), 2.0);
    EXPECT_DOUBLE_EQ(matlab_mod(1.0, -3.0), -2.0);
    EXPECT_DOUBLE_EQ(matlab_mod(7.5, 2.0), 1.5);
    // Each pair lies more than pi apart, 5.5 and 6.0, so the smaller one is raised by a full turn:
    // 0.5 in q, then -3.0 in p. Either array can be changed by the call.
    double p[2] = {6.0, -3.0}, q[2] = {0.5, 3.0};
    angle_continue(p, q, 2);
    EXPECT_NEAR(q[0], 0.5 + twoPi, 1e-15);
    EXPECT_NEAR(p[1], -3.0 + twoPi, 1e-15);
}

TEST(IgtCmn, TimeTable) {
    struct Case {
        double got, want;
        const char* what;
    };
    // Differences fold at the week end in one direction: 10 - 604790 + 604800 = 20, while 604790 -
    // 10 stays unfolded, so the order of the arguments matters. Times count seconds from week 0.
    // Week 4000 is 2419200000 s, above the 2147483647 a signed 32-bit integer can hold, and week
    // 3550 is the last whole week below that limit.
    const Case cases[] = {
        {time_diff(0, 10, 604790), 20, "diff fwd fold"},
        {time_diff(1, 10, 604790), -20, "diff back fold"},
        {time_diff(1, 604790, 10), -604780, "diff back no fold"},
        {double(time_close(604799.9995, 0.0, 0.001)), 0, "close unfolded"},
        {double(time_close(0.0, 604799.9995, 0.001)), 1, "close folded"},
        {time_later(0, 5.0, 3.0), 5.0, "later"},
        {time_later(1, 5.0, 3.0), 3.0, "later backward"},
        {double(time_span_week(100.0, 604000.0)), -1, "span -1"},
        {double(time_span_week(604000.0, 100.0)), 1, "span 1"},
        {double(time_span_week(5000.0, 604000.0)), 0, "span 0"},
        {double(isintsec(12.0000000005)), 1, "int sec"},
        {double(isintsec(12.000001)), 0, "not int sec"},
        {time_sow(2300 * 604800.0 + 12.5), 12.5, "sow"},
        {time_sow(-10.0), 604790.0, "sow negative"},
        {double(time_week(2300 * 604800.0 + 12.5)), 2300, "week"},
        {weeksow2time(2300, 1.5), 1391040001.5, "weeksow2time"},
        {weeksow2time(3550, 0.0), 3550.0 * 604800.0, "week 3550"},
        {weeksow2time(4000, 2.25), 4000.0 * 604800.0 + 2.25, "week 4000"},
        {log_time(2300 * 604800.0 + 7.0), 7.0, "log time"},
        {log_time(-1.0), -1.0, "log time empty"},
        {double(data_week()), 0, "data week"},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
    // The flag starts at 5 so that its reset to 0 can be seen.
    int flag = 5, week = 0;
    EXPECT_DOUBLE_EQ(time_pre(4000, &flag, 1.0), 4000.0 * 604800.0 + 1.0);
    EXPECT_EQ(flag, 0);
    EXPECT_DOUBLE_EQ(time2weeksow(4000.0 * 604800.0 + 9.0, &week), 9.0);
    EXPECT_EQ(week, 4000);
}

TEST(IgtCmn, PredictClockBiasTable) {
    struct Case {
        ClockBiasRecord in;
        int disable;
        double t, want, biasAfter;
        int stateAfter;
    };
    auto rec = [](int state, double ref, double bias, double drift) {
        ClockBiasRecord r{};
        r.state = state;
        r.refTime = ref;
        r.bias = bias;
        r.drift = drift;
        return r;
    };
    // The result is the bias plus drift times the elapsed time. In the first row 0.0042 steps to
    // 0.0032, and 1e-6 * 0.007 is added. In the roll-over row one second is left in the old week,
    // so 1 + 2.007 = 3.007 s have passed. The last three rows return 0 and leave the record
    // untouched: state below 3, prediction disabled, and a bias too small to count.
    const Case cases[] = {
        // State 3, fraction 0.007 between 0.005 and 0.01: 1 ms towards zero, state 4.
        {rec(3, 100.0, 0.0042, 1e-6), 0, 100.007, 0.0032 + 0.007e-6, 0.0032, 4},
        {rec(3, 100.0, -0.0042, 0.0), 0, 100.007, -0.0032, -0.0032, 4},
        // Fraction outside the window: no step.
        {rec(3, 100.0, 0.0042, 0.0), 0, 100.003, 0.0042, 0.0042, 3},
        // Delta 30: 0.
        {rec(4, 100.0, 0.0001, 0.0), 0, 130.0, 0.0, 0.0001, 4},
        // State 4, large bias, reference on a whole second, past 1.5 dt: steps.
        {rec(4, 100.0, 0.0008, 0.0), 0, 101.008, 0.0008 - 0.001, -0.0002, 4},
        // State 4, small bias: no step.
        {rec(4, 100.0, 0.0004, 0.0), 0, 101.008, 0.0004, 0.0004, 4},
        // State 4, reference not on the sample grid: no step.
        {rec(4, 100.3, 0.0008, 0.0), 0, 101.008, 0.0008, 0.0008, 4},
        // Week roll-over of the difference.
        {rec(3, 604799.0, 0.002, 1e-3), 0, 2.007, 0.001 + 3.007e-3, 0.001, 4},
        {rec(2, 100.0, 0.004, 0.0), 0, 100.5, 0.0, 0.004, 2},
        {rec(3, 100.0, 0.004, 0.0), 1, 100.5, 0.0, 0.004, 3},
        {rec(3, 100.0, 1e-13, 0.0), 0, 100.5, 0.0, 1e-13, 3},
    };
    for (const Case& c : cases) {
        // The routine changes the bias and the state in place, so it gets a copy and the table
        // stays constant.
        ClockBiasRecord r = c.in;
        EXPECT_NEAR(predict_clock_bias(&r, c.disable, c.t, 0.01), c.want, 1e-12) << c.t;
        EXPECT_NEAR(r.bias, c.biasAfter, 1e-15) << c.t;
        EXPECT_EQ(r.state, c.stateAfter) << c.t;
    }
}

TEST(IgtCmn, LogUptObsAndFlags) {
    char buf[256];
    // Four bits are set and four labels show 1, but the labels do not follow the bit order: bit 4
    // does not switch on the fifth label.
    log_upt_obs(0x1091, buf, sizeof buf);
    EXPECT_STREQ(
        buf,
        "001091: Pos(1) Vel(0) DaulAnt(0) Phase(0) DMI(0) ZUPT(0) ZARU(0) ZPV(0) NHC(1) VecDir(1) ExtPos(0) "
        "ExtVel(1) ExtAtt(0) ExtHeading(0) ExtHeight(0)");
    // The fill proves that the call writes the terminator: with 127 bytes, one below the smallest
    // size accepted, the text has to be empty. With 128 bytes it is cut to 127 characters.
    std::memset(buf, 'x', sizeof buf);
    log_upt_obs(0xFFFF, buf, 127);
    EXPECT_STREQ(buf, "");
    char small[128];
    log_upt_obs(0xFFFF, small, 128);
    EXPECT_EQ(std::strlen(small), 127u);
    uint32_t w = 0x10;
    flag_on(&w, 0x3);
    flag_off(&w, 0x10);
    EXPECT_EQ(w, 0x3u);
}

TEST(IgtCmn, ChecksAndWarnings) {
    ConsoleCapture console;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The diagonal sums to -3 and the message shows -2, one plus the trace. For a rotation that
    // sum is four times the squared scalar of the quaternion, so it cannot be negative.
    const double flip[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    EXPECT_EQ(check_ctm(I, 3, 100.0), 1);
    EXPECT_EQ(check_ctm(nullptr, 3, 100.0), 0);
    EXPECT_EQ(check_ctm(flip, 7, 2300 * 604800.0 + 12.25), 0);
    EXPECT_EQ(console.text(), " 12.2: Warning - CTM: Trace = -2.000000e+00 (7)\n");

    // The second matrix has a zero and no negative value on its diagonal, so zero variances are
    // refused too. The third differs across the diagonal by just 1e-6, which already counts as
    // asymmetric.
    const double good[4] = {1, 0.5, 0.5, 2}, neg[4] = {1, 0, 0, 0}, asym[4] = {1, 0.5, 0.500001, 2};
    EXPECT_EQ(check_error_matrix(good, 2, 2, 1, -1.0), 1);
    EXPECT_EQ(check_error_matrix(neg, 2, 2, 2, -1.0), 0);
    EXPECT_EQ(check_error_matrix(asym, 2, 2, 3, -1.0), 0);
    EXPECT_TRUE(console.has(" -1.0: Warning - EM: Negative Diagonal (2)\n"));
    EXPECT_TRUE(console.has(" -1.0: Warning - EM: Symmetry Mistake (3)\n"));
    // The repair takes the absolute value of the diagonal, -1 to 1, and replaces both off-diagonal
    // values by their mean, (0.4 + 0.6) / 2 = 0.5.
    double rep[4] = {-1, 0.4, 0.6, 2};
    repair_error_matrix(rep, 2);
    EXPECT_EQ(std::vector<double>(rep, rep + 4), (std::vector<double>{1, 0.5, 0.5, 2}));
}

TEST(IgtCmn, CovarianceHelpersRefuseIndexesOutside) {
    const double P[9] = {4, 1, 2, 1, 9, 3, 2, 3, 16};
    // Indexes 0 and 2 pick the variances 4 and 16, hence sqrt(20). The other two lists hold one
    // index just below and one just above the range, and the whole sum then becomes 0 instead of a
    // partial result.
    const int idx[2] = {0, 2}, neg[2] = {0, -1}, big[2] = {0, 3};
    EXPECT_DOUBLE_EQ(diag_sum_sqrt(P, 3), std::sqrt(29.0));
    EXPECT_DOUBLE_EQ(diag_sum_sqrt_idx(P, 3, idx, 2), std::sqrt(20.0));
    EXPECT_EQ(diag_sum_sqrt_idx(P, 3, neg, 2), 0.0);
    EXPECT_EQ(diag_sum_sqrt_idx(P, 3, big, 2), 0.0);
    EXPECT_EQ(diag_sum_sqrt_idx(nullptr, 3, idx, 2), 0.0);
    // The entries are variances already, so they are added without squaring: 4 + 12 = 16 gives 4.
    const double v[3] = {4, 5, 12};
    EXPECT_DOUBLE_EQ(vec_sum_sqrt(v, 3), std::sqrt(21.0));
    EXPECT_DOUBLE_EQ(vec_sum_sqrt_idx(v, 3, idx, 2), 4.0);
    EXPECT_EQ(vec_sum_sqrt_idx(v, 3, neg, 2), 0.0);
    EXPECT_EQ(vec_sum_sqrt_idx(v, 3, big, 2), 0.0);
    // The same indexes are refused when the stated length is 1: the check uses the length
    // argument.
    EXPECT_EQ(vec_sum_sqrt_idx(v, 1, idx, 2), 0.0);
    EXPECT_DOUBLE_EQ(cov2error(P, 2), std::sqrt(13.0));
    EXPECT_DOUBLE_EQ(cov2error_index(P, 3, idx, 2), std::sqrt(20.0));
    double vec6[6], back[9];
    cov_mat2vec(P, vec6);
    cov_vec2mat(vec6, back);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(back[k], P[k]);
    // Read as two rows of three. Dimension 1 averages down the columns, (1 + 4) / 2 = 2.5, and
    // dimension 2 along the rows, (1 + 2 + 3) / 3 = 2. Any other tested dimension, here 3, returns
    // -1.
    double A[6] = {1, 2, 3, 4, 5, 6}, out[3];
    ASSERT_EQ(mat_mean(A, 2, 3, 1, out), 0);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2.5, 3.5, 4.5}));
    ASSERT_EQ(mat_mean(A, 2, 3, 2, out), 0);
    EXPECT_EQ(std::vector<double>(out, out + 2), (std::vector<double>{2, 5}));
    EXPECT_EQ(mat_mean(A, 2, 3, 3, out), -1);
    EXPECT_EQ(vec_mean(nullptr, 3), 0.0);
}

TEST(IgtCmn, LeverArmTransfers) {
    const double e[3] = {0.1, 0.2, -1.0}, l[3] = {0.5, 1.0, -0.2}, w[3] = {0.01, -0.02, 0.3};
    const double wd[3] = {0.0, 0.0, 0.0}, p[3] = {1, 2, 3};
    double C[9], out[3], Cl[3];
    euler2ctm(e, C);
    tran_la_pos(p, l, C, out);
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, l, Cl);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(out[k], p[k] + Cl[k]);
    // A pure rotation about z at rate w_z moves the arm at w_z * r horizontally.
    const double wz[3] = {0, 0, 2.0}, lz[3] = {1.5, 0, 0}, I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1},
                 z[3] = {0, 0, 0};
    tran_la_vel(z, lz, I, wz, out);
    EXPECT_DOUBLE_EQ(out[1], 3.0);
    tran_la_acc(z, lz, I, wz, wd, out);
    EXPECT_DOUBLE_EQ(out[0], -6.0);  // centripetal w^2 r
    (void)w;
}

// The routines nothing in the receiver calls yet, against their table formulas.
TEST(IgtCmn, RoutinesWithoutCallers) {
    // Euler rates: level attitude passes body rates through; near 90 degrees of
    // pitch the pitch is held 0.5 degrees off.
    const double level[3] = {0, 0, 0.7}, w[3] = {0.1, 0.2, 0.3};
    double r[3];
    euler_rate(level, w, r);
    EXPECT_DOUBLE_EQ(r[0], 0.1 + 0.3 * std::tan(0.0));
    EXPECT_DOUBLE_EQ(r[1], 0.2);
    EXPECT_DOUBLE_EQ(r[2], 0.3);
    // Pitch is 0.001 rad from vertical, where 0.3 / cos would reach 300. Held at 90 - 0.5 degrees,
    // or 1.56207 rad, the yaw rate stays near 34.4.
    const double steep[3] = {0.0, kPi / 2 - 0.001, 0.0};
    euler_rate(steep, w, r);
    EXPECT_DOUBLE_EQ(r[2], 0.3 / std::cos(1.562069680534925));

    // Deviations of pitch and yaw of a vector.
    const double v[3] = {3, 4, 12}, e[3] = {0.1, 0.2, 0.3};
    const double h = 5.0, len2 = 169.0;
    EXPECT_DOUBLE_EQ(error_vec2pitch(v, e),
                     std::sqrt(std::pow(h * 0.3, 2) + std::pow(std::hypot(0.1, 0.2) * 12, 2)) / len2);
    EXPECT_DOUBLE_EQ(error_vec2yaw(v, e), std::sqrt(std::pow(3 * 0.2, 2) + std::pow(4 * 0.1, 2)) / 25.0);
    double de[3];
    error_vec2euler(v, e, de);
    EXPECT_EQ(de[0], 0.0);
    EXPECT_EQ(de[2], error_vec2yaw(v, e));
    // Both vectors would lead to a division by zero, one by its length and the other by its
    // horizontal length, and the result has to be 0.
    const double zero[3] = {0, 0, 0}, up[3] = {0, 0, 2};
    EXPECT_EQ(error_vec2pitch(zero, e), 0.0);
    EXPECT_EQ(error_vec2yaw(up, e), 0.0);
    EXPECT_DOUBLE_EQ(vec2pitch(v), std::atan2(12.0, 5.0));
    EXPECT_DOUBLE_EQ(vec2yaw(v), -std::atan2(3.0, 4.0));
    EXPECT_EQ(vec2heading(nullptr), 0.0);

    // Baselines.
    const double bsln[3] = {10.0, kPi / 2, 0.0};
    double enu[3];
    bsln2enu(bsln, enu);
    EXPECT_NEAR(enu[0], 10.0, 1e-14);
    EXPECT_NEAR(enu[1], 0.0, 1e-14);
    const double a[3] = {1, 1, 1}, b[3] = {1, 3, 1}, I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double length = 0;
    EXPECT_DOUBLE_EQ(bsln_vec_heading(a, b, I, &length), 0.0);
    EXPECT_DOUBLE_EQ(length, 2.0);
    // The correction for the Earth's rotation during the signal's flight, w (xs yr - ys xr) / c,
    // comes to about -41.2 m for this geometry.
    const double rr[3] = {6378137.0, 0, 0}, ss[3] = {0, 26560000.0, 0};
    EXPECT_DOUBLE_EQ(rotation_transmit_offset(rr, ss),
                     7.292115e-5 * (0 - 26560000.0 * 6378137.0) / 299792458.0);
    const double t[3] = {0.5, -0.25, 0};
    EXPECT_DOUBLE_EQ(dual_ant_bz_sd(t, -2.0), std::fabs(std::cos(0.5) * std::cos(-0.25) * 2.0));
    double sw[3];
    vec_xyz2yxz(v, sw);
    EXPECT_EQ(std::vector<double>(sw, sw + 3), (std::vector<double>{4, 3, 12}));

    // The second eccentricity differs from the first by under a millimetre.
    const double pos[3] = {0.8, 0.3, 150.0}, ref[3] = {0.8, 0.3001, 100.0};
    double e1[3], e2[3];
    geodetic2ecef(pos, e1);
    geodetic2ecef_ecc(pos, e2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e1[k], e2[k], 1e-3);
    double lenu[3];
    geodetic2enu(pos, ref, lenu);
    EXPECT_NEAR(lenu[2], 50.0, 0.1);
    EXPECT_NEAR(lenu[0], -0.0001 * 6.39e6 * std::cos(0.8), 5.0);

    // Covariance frames and diagonal helpers.
    const double P[9] = {4, 1, 0, 1, 9, 0, 0, 0, 1}, eul[3] = {0.3, -0.2, 1.0};
    double C[9], Q[9], back[9];
    euler2ctm(eul, C);
    // Flag 0 and flag 1 apply opposite rotations. The trace does not change under a rotation, 4 +
    // 9 + 1 = 14, so it checks the intermediate result without a reference.
    cov_cvt_frame(P, C, 0, Q);
    cov_cvt_frame(Q, C, 1, back);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], P[k], 1e-12);
    EXPECT_NEAR(mattr(Q, 3), 14.0, 1e-12);
    double B[16] = {};
    // In a 4 by 4 matrix the diagonal places 1 and 3 are elements 1 * 4 + 1 = 5 and 3 * 4 + 3 =
    // 15. The second call overwrites them and does not add.
    const int idx[2] = {1, 3};
    const double small[4] = {5, 9, 9, 7}, vec[2] = {2, 3};
    mat_diag2diag(B, small, idx, 2, 4);
    EXPECT_EQ(B[5], 5.0);
    EXPECT_EQ(B[15], 7.0);
    mat_vec2diag(B, vec, idx, 2, 4);
    EXPECT_EQ(B[5], 2.0);
    EXPECT_EQ(B[15], 3.0);

    // Vector alignment: a tiny horizontal gravity is replaced, and the angles
    // are those of the matrix.
    const double g[3] = {0.0, 0.0, -9.8}, va[3] = {0.1, 0.0, 0.0}, vb[3] = {0.0, 0.1, 0.0};
    double ang[3], Co[9], ang2[3];
    dual_vec_align(va, vb, g, I, ang, Co);
    for (double x : Co) EXPECT_TRUE(std::isfinite(x));
    ctm2euler(Co, ang2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ang[k], ang2[k]);
    EXPECT_EQ(quat_norm(nullptr, nullptr), 0.0);
}

}  // namespace
