/*
 * Collects the mathematics of an inertial navigation filter: angle wrapping, Earth frames,
 * attitude conversions, lever arms, gravity, covariance handling and time within the week. The
 * functions are independent helpers that pass results through caller-owned arrays. Three-by-three
 * matrices are stored row by row and angles are in radians unless a function converts degrees
 * itself. No state is kept here between calls; the gravity coefficients and the clock record
 * belong to the caller, who must hand in the same storage again.
 */
#include "ins/igt_cmn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "runtime/trace.h"
#include "ins/igt_matrix.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kTiny = 1e-9;

void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double norm3(const double* a) {
    return std::sqrt(dot3(a, a));
}

// Positive multiples of the period give the period and not 0: 360 and 720 both give 360, while 0
// stays 0 and -90 gives 270. The tolerance keeps a rounding error such as -1e-12 from turning into
// almost a full turn.
double wrapPeriod(double x, double period) {
    double r = std::fmod(x, period);
    if (r < 0.0 && std::fabs(r) > kTiny) r += period;
    if (x > 0.0 && std::fabs(r) <= kTiny) r = period;
    return r;
}

}  // namespace

// ---- angles and wrapping ----

double matlab_mod(double x, double m) {
    const double r = std::fmod(x, m);
    // The result takes the sign of m: -1 with 360 gives 359, and 5 with -3 gives 2 - 3 = -1.
    if (m > 0.0 && r < 0.0) return r + m;
    if (std::fabs(r) > kTiny && m < 0.0 && r > 0.0) return r + m;
    return r;
}

double wrapTo360(double x) {
    return wrapPeriod(x, 360.0);
}

double wrapTo2Pi(double x) {
    return wrapPeriod(x, kTwoPi);
}

double wrapToPi(double x) {
    // Values in range pass unchanged, so both ends, -pi and pi, are possible results. Outside it,
    // 4 gives 4 + pi - 2 pi - pi = -2.283.
    if (x >= -kPi && x <= kPi) return x;
    return wrapTo2Pi(x + kPi) - kPi;
}

// Removes a full-turn jump between paired angles by raising the smaller one, in place in either
// array: p = 3.1 and q = -3.1 differ by 6.2, so q becomes 3.183. Results may therefore lie beyond
// pi.
void angle_continue(double* p, double* q, int n) {
    for (int i = 0; i < n; ++i) {
        const double d = p[i] - q[i];
        if (d > 1.5 * kPi)
            q[i] += kTwoPi;
        else if (d < -1.5 * kPi)
            p[i] += kTwoPi;
    }
}

// With v as (east, north), this is clockwise from north: (1, 1) gives 45 degrees. vec2yaw has the
// opposite sign, counter-clockwise positive, as euler2ctm expects.
double vec2heading(const double* v) {
    return v ? std::atan2(v[0], v[1]) : 0.0;
}

double vec2yaw(const double* v) {
    return v ? -std::atan2(v[0], v[1]) : 0.0;
}

double vec2pitch(const double* v) {
    return v ? std::atan2(v[2], std::sqrt(v[0] * v[0] + v[1] * v[1])) : 0.0;
}

void vec2euler(const double* v, double* euler) {
    if (!v || !euler) return;
    // A single direction says nothing about the turn around itself, so roll is set to 0.
    euler[0] = 0.0;
    euler[1] = wrapToPi(vec2pitch(v));
    euler[2] = wrapToPi(vec2yaw(v));
}

// A zero vector stays zero in vec_norm_other, so the product is 0 and the answer is 90 degrees.
double vec_angle(const double* u, const double* v) {
    double a[3], b[3];
    vec_norm_other(u, a);
    vec_norm_other(v, b);
    // Two parallel unit vectors can give a product an ulp beyond 1.
    return std::acos(std::clamp(dot3(a, b), -1.0, 1.0));
}

double error_vec2pitch(const double* v, const double* err) {
    const double h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    const double len2 = dot3(v, v);
    if (len2 <= 0.0) return 0.0;
    const double sh = std::sqrt(err[0] * err[0] + err[1] * err[1]);
    // First-order propagation of independent axis errors through atan2(up, horizontal). For v =
    // (3, 0, 4) and err = (0.1, 0, 0.1) this is sqrt(0.3^2 + 0.4^2) / 25 = 0.02 rad.
    return std::sqrt((h * err[2]) * (h * err[2]) + (sh * v[2]) * (sh * v[2])) / len2;
}

double error_vec2yaw(const double* v, const double* err) {
    const double h2 = v[0] * v[0] + v[1] * v[1];
    // A vertical vector has no yaw; the 0 returned then means undefined, not exact.
    if (h2 <= 0.0) return 0.0;
    return std::sqrt((v[0] * err[1]) * (v[0] * err[1]) + (v[1] * err[0]) * (v[1] * err[0])) / h2;
}

void error_vec2euler(const double* v, const double* err, double* out) {
    out[0] = 0.0;
    out[1] = error_vec2pitch(v, err);
    out[2] = error_vec2yaw(v, err);
}

// ---- frames and geodesy ----

void ecef2geodetic(const double* r, double* pos) {
    constexpr double e2 = IGT_WGS84_E2;
    constexpr double ae2 = 42697.67270718037;
    const double x = r[0], y = r[1], z = r[2];
    double lon;
    // For x = 0 the longitude is a quarter turn when y is positive and otherwise three quarters
    // (4.712), which lies outside the range of atan2.
    if (x == 0.0)
        lon = y > 0.0 ? 1.570796326794897 : 4.71238898038469;
    else
        lon = std::atan2(y, x);
    const double rr = std::sqrt(x * x + y * y + z * z);
    // The origin would divide by zero here, so r must not be the zero vector.
    const double psi = std::asin(z / rr);
    const double k = ae2 / (2.0 * rr);
    const double spsi = std::sin(psi);
    const double delta = std::asin(k * std::sin(2.0 * psi) / std::sqrt(1.0 - e2 * spsi * spsi));
    // One correction step from the geocentric to the geodetic latitude, without iteration.
    const double lat = psi + delta / (1.0 - 2.0 * k * std::cos(2.0 * psi) + 2.0 * k * k * spsi * spsi);
    const double slat = std::sin(lat);
    const double N = IGT_WGS84_A / std::sqrt(1.0 - e2 * slat * slat);
    double h;
    // Near the poles cos(lat) approaches 0 and the horizontal form loses its digits, so above 89
    // degrees the height comes from z.
    if (std::fabs(lat) > 89.0 * kPi / 180.0)
        h = z / slat - N * (1.0 - e2);
    else
        h = std::sqrt(x * x + y * y) / std::cos(lat) - N;
    pos[0] = lat;
    pos[1] = lon;
    pos[2] = h;
}

void ecef2ellipsoid(const double* r, double* pos) {
    constexpr double a = IGT_WGS84_A;
    constexpr double ae2 = 42697.67270705316;
    const double ba = std::sqrt(0.9933056200098785);
    const double b = a * ba;
    const double x = r[0], y = r[1], z = r[2];
    const double p = std::sqrt(x * x + y * y);
    // The solution below works on |z| and this sign restores the hemisphere. A z within 1e-9
    // counts as the equator and gives latitude 0.
    const double sz = std::fabs(z) <= kTiny ? 0.0 : (z > 0.0 ? 1.0 : -1.0);
    pos[1] = std::atan2(y, x);
    // On the axis the divisions by p are impossible, so latitude and height are given directly. b
    // is the polar radius.
    if (p == 0.0) {  // on the axis
        pos[0] = sz >= 0.0 ? kPi / 2.0 : -kPi / 2.0;
        pos[2] = std::fabs(z) - b;
        return;
    }
    const double az = std::fabs(z);
    const double E = (ba * az - ae2) / p;
    const double F = (ba * az + ae2) / p;
    const double Q = 2.0 * (E * E - F * F);
    const double P = (4.0 / 3.0) * (E * F + 1.0);
    const double D = Q * Q + P * P * P;
    // Needs D not negative, which fails only deep inside the Earth: with z = 0 that is p below
    // about 42.7 km.
    const double sD = std::sqrt(D);
    const double v = std::cbrt(sD - Q) - std::cbrt(sD + Q);
    const double G = (E + std::sqrt(E * E + v)) / 2.0;
    const double t = std::sqrt(G * G + (F - v * G) / (2.0 * G - E)) - G;
    const double lat = sz * std::atan((1.0 - t * t) / (2.0 * ba * t));
    pos[0] = lat;
    pos[2] = (p - a * t) * std::cos(lat) + (z - sz * b) * std::sin(lat);
}

namespace {
// The last two arguments must belong together as e2 and 1 - e2; passing both keeps each caller's
// own rounding of the ellipsoid.
void geodeticToEcef(const double* pos, double* r, double e2, double oneMinusE2) {
    const double sl = std::sin(pos[0]), cl = std::cos(pos[0]);
    const double N = IGT_WGS84_A / std::sqrt(1.0 - e2 * sl * sl);
    r[0] = (N + pos[2]) * cl * std::cos(pos[1]);
    r[1] = (N + pos[2]) * cl * std::sin(pos[1]);
    r[2] = (N * oneMinusE2 + pos[2]) * sl;
}
}  // namespace

void geodetic2ecef(const double* pos, double* r) {
    geodeticToEcef(pos, r, IGT_WGS84_E2, 0.9933056200098587);
}

// Same formula with an eccentricity that differs by about 4.4e-11, a shift well below a millimetre
// near the ground.
void geodetic2ecef_ecc(const double* pos, double* r) {
    geodeticToEcef(pos, r, 0.006694380035512838, 0.9933056199644872);
}

void geodetic2enu(const double* pos, const double* ref, double* enu) {
    double r[3], r0[3], d[3];
    pos2ecef(pos, r);
    pos2ecef(ref, r0);
    // The difference is taken in the Earth frame and then turned into the axes at ref, so the
    // result is the position of pos as seen from ref.
    for (int i = 0; i < 3; ++i) d[i] = r[i] - r0[i];
    ecef2enu(ref, d, enu);
}

// The rows are the east, north and up directions in the Earth frame: at latitude and longitude 0
// they are (0, 1, 0), (0, 0, 1) and (1, 0, 0). The transpose turns local vectors back.
void ctm_ecef2enu(double* C, double lat, double lon) {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    C[0] = -sl;
    C[1] = cl;
    C[2] = 0.0;
    C[3] = -sp * cl;
    C[4] = -sp * sl;
    C[5] = cp;
    C[6] = cp * cl;
    C[7] = cp * sl;
    C[8] = sp;
}

void calc_ctm_ecef2enu(const double* r, double* C) {
    double pos[3];
    ecef2geodetic(r, pos);
    ctm_ecef2enu(C, pos[0], pos[1]);
}

void bsln2enu(const double* bsln, double* enu) {
    // The input is length, azimuth and elevation: 10 with azimuth 90 degrees and elevation 0 gives
    // 10 to the east.
    const double L = bsln[0], az = bsln[1], el = bsln[2];
    enu[0] = L * std::cos(el) * std::sin(az);
    enu[1] = L * std::cos(el) * std::cos(az);
    enu[2] = L * std::sin(el);
}

double bsln_vec_heading(const double* a, const double* b, const double* C, double* length) {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double e[3];
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, d, e);
    // Only the horizontal part is reported, so it is shorter than the distance between the points
    // when their heights differ. length may be null.
    if (length) *length = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    return std::atan2(e[0], e[1]);
}

double rotation_transmit_offset(const double* r, const double* s) {
    // The Earth-rotation (Sagnac) range term; exchanging r and s flips its sign.
    return IGT_OMEGA_E * (s[0] * r[1] - s[1] * r[0]) / IGT_CLIGHT;
}

double dual_ant_bz_sd(const double* t, double sigma) {
    return std::fabs(std::cos(t[0]) * std::cos(t[1]) * sigma);
}

double vec_norm(double* v) {
    const double n = norm3(v);
    // A zero vector is left as it is, and the returned length 0 tells the caller.
    if (n > 0.0)
        for (int i = 0; i < 3; ++i) v[i] /= n;
    return n;
}

double vec_norm_other(const double* v, double* out) {
    const double n = norm3(v);
    for (int i = 0; i < 3; ++i) out[i] = n > 0.0 ? v[i] / n : v[i];
    return n;
}

void vec_xyz2yxz(const double* v, double* out) {
    // Built in a temporary, so out may be the same array as v.
    const double t[3] = {v[1], v[0], v[2]};
    std::memcpy(out, t, sizeof t);
}

// ---- attitude ----

void euler2ctm(const double* e, double* C) {
    // e holds roll, pitch and yaw, and C is Rz(yaw) * Rx(pitch) * Ry(roll), with roll about y and
    // pitch about x. Yaw 90 degrees turns the body's y axis onto -x. ctm2euler undoes exactly this
    // order.
    const double sr = std::sin(e[0]), cr = std::cos(e[0]);
    const double sp = std::sin(e[1]), cp = std::cos(e[1]);
    const double sy = std::sin(e[2]), cy = std::cos(e[2]);
    C[0] = cr * cy - sr * sp * sy;
    C[1] = -cp * sy;
    C[2] = sr * cy + cr * sp * sy;
    C[3] = cr * sy + sr * sp * cy;
    C[4] = cp * cy;
    C[5] = sr * sy - cr * sp * cy;
    C[6] = -cp * sr;
    C[7] = sp;
    C[8] = cp * cr;
}

void ctm2euler(const double* C, double* e) {
    const double roll = std::atan2(-C[6], C[8]);
    const double sr = std::sin(roll), cr = std::cos(roll);
    // Recovers cos(pitch) by dividing by the larger of sine and cosine: at roll 90 degrees C[8] /
    // cr would be 0 / 0. At pitch 90 degrees roll and yaw cannot be told apart.
    const double k = std::fabs(sr) > std::fabs(cr) ? -C[6] / sr : C[8] / cr;
    e[0] = roll;
    e[1] = std::atan2(C[7], k);
    e[2] = std::atan2(-C[1], C[4]);
}

// Another convention than euler2ctm: roll is about x, pitch about y, and the matrix turns
// reference vectors into the body. The two sets of functions must not be mixed.
void euler2ctm_zyx(const double* e, double* C) {
    const double sf = std::sin(e[0]), cf = std::cos(e[0]);
    const double st = std::sin(e[1]), ct = std::cos(e[1]);
    const double ss = std::sin(e[2]), cs = std::cos(e[2]);
    C[0] = ct * cs;
    C[1] = ct * ss;
    C[2] = -st;
    C[3] = sf * st * cs - cf * ss;
    C[4] = sf * st * ss + cf * cs;
    C[5] = sf * ct;
    C[6] = cf * st * cs + sf * ss;
    C[7] = cf * st * ss - sf * cs;
    C[8] = cf * ct;
}

void ctm2euler_zyx(const double* C, double* e) {
    const double phi = std::atan2(C[5], C[8]);
    const double sf = std::sin(phi), cf = std::cos(phi);
    const double k = std::fabs(sf) > std::fabs(cf) ? C[5] / sf : C[8] / cf;
    e[0] = phi;
    e[1] = std::atan2(-C[2], k);
    e[2] = std::atan2(C[1], C[0]);
}

void quat2ctm(const double* q, double* C) {
    // The scalar part comes last. q must have unit length, or the whole matrix is scaled by the
    // squared length.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    C[0] = w * w + x * x - y * y - z * z;
    C[1] = 2.0 * (x * y - w * z);
    C[2] = 2.0 * (w * y + x * z);
    C[3] = 2.0 * (x * y + w * z);
    C[4] = w * w - x * x + y * y - z * z;
    C[5] = 2.0 * (y * z - w * x);
    C[6] = 2.0 * (x * z - w * y);
    C[7] = 2.0 * (w * x + y * z);
    C[8] = w * w - x * x - y * y + z * z;
}

void ctm2quat(const double* C, double* q) {
    // For a rotation these are 4x^2, 4y^2, 4z^2 and 4w^2. The largest is used as the divisor to
    // keep precision: the identity gives v[3] = 4, so w = 1 and the others are 0.
    const double v[4] = {1.0 + C[0] - C[4] - C[8], 1.0 - C[0] + C[4] - C[8], 1.0 - C[0] - C[4] + C[8],
                         1.0 + C[0] + C[4] + C[8]};
    q[0] = q[1] = q[2] = q[3] = 0.0;
    int pick;
    if (v[3] > std::max(std::max(v[0], v[1]), v[2]))
        pick = 3;
    else if (v[2] > std::max(v[0], v[1]))
        pick = 2;
    else if (v[1] > v[0])
        pick = 1;
    else
        pick = 0;
    // Cannot happen for a real rotation; the caller then gets an all-zero quaternion.
    if (v[pick] <= 0.0) return;
    // This is four times the chosen component, because each sum or difference of mirrored elements
    // is four times a product of two components.
    const double m = 2.0 * std::sqrt(v[pick]);
    switch (pick) {
        case 0:
            q[0] = std::sqrt(v[0]) / 2.0;
            q[1] = (C[1] + C[3]) / m;
            q[2] = (C[2] + C[6]) / m;
            q[3] = (C[7] - C[5]) / m;
            break;
        case 1:
            q[1] = std::sqrt(v[1]) / 2.0;
            q[0] = (C[1] + C[3]) / m;
            q[2] = (C[5] + C[7]) / m;
            q[3] = (C[2] - C[6]) / m;
            break;
        case 2:
            q[2] = std::sqrt(v[2]) / 2.0;
            q[0] = (C[2] + C[6]) / m;
            q[1] = (C[5] + C[7]) / m;
            q[3] = (C[3] - C[1]) / m;
            break;
        default:
            q[3] = std::sqrt(v[3]) / 2.0;
            q[0] = (C[7] - C[5]) / m;
            q[1] = (C[2] - C[6]) / m;
            q[2] = (C[3] - C[1]) / m;
            break;
    }
}

double quat_norm(const double* q, double* out) {
    if (!q || !out) return 0.0;
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion is divided by 1 and comes out as zeros, with 0 returned as the sign of it.
    const double d = n > 0.0 ? n : 1.0;
    for (int i = 0; i < 4; ++i) out[i] = q[i] / d;
    return n;
}

void skew_symmetric(const double* in, double* out, int flag) {
    // Flag 0 builds the matrix S for which S * b equals v x b. Any other flag goes back, averaging
    // the mirrored elements so that small asymmetries cancel. Both ways use a temporary, so in and
    // out may be the same array.
    if (flag == 0) {
        const double v[3] = {in[0], in[1], in[2]};
        out[0] = 0.0;
        out[1] = -v[2];
        out[2] = v[1];
        out[3] = v[2];
        out[4] = 0.0;
        out[5] = -v[0];
        out[6] = -v[1];
        out[7] = v[0];
        out[8] = 0.0;
    } else {
        const double v[3] = {0.5 * (in[7] - in[5]), 0.5 * (in[2] - in[6]), 0.5 * (in[3] - in[1])};
        std::memcpy(out, v, sizeof v);
    }
}

double ctm_orth_norm(const double* C, double* out) {
    const double* r1 = C;
    const double* r2 = C + 3;
    const double* r3 = C + 6;
    const double d12 = dot3(r1, r2), d13 = dot3(r1, r3), d23 = dot3(r2, r3);
    double n[9];
    for (int i = 0; i < 3; ++i) {
        // Each row gives up half of its overlap with the others, so none is preferred. With unit
        // rows overlapping by 0.02, one step leaves about 2e-6; it suits matrices that are already
        // nearly orthogonal.
        n[i] = r1[i] - 0.5 * d12 * r2[i] - 0.5 * d13 * r3[i];
        n[3 + i] = r2[i] - 0.5 * d12 * r1[i] - 0.5 * d23 * r3[i];
        n[6 + i] = r3[i] - 0.5 * d13 * r1[i] - 0.5 * d23 * r2[i];
    }
    double len = 0.0;
    for (int row = 0; row < 3; ++row) {
        len = norm3(n + 3 * row);
        if (len > 0.0)
            for (int i = 0; i < 3; ++i) n[3 * row + i] /= len;
    }
    std::memcpy(out, n, sizeof n);
    // This is the third row's length before scaling, not a measure of the whole matrix.
    return len;
}

void ctm_corr_error(const double* C, const double* phi, double* out) {
    double S[9], S2[9], M[9], IC[9], R[9];
    skew_symmetric(phi, S, 0);
    // (I - [phi x]) C as C - [phi x] C.
    std::memcpy(IC, C, sizeof IC);
    matmul_r("NN", 3, 3, 3, -1.0, 1.0, S, C, IC);
    // S2 becomes half of S squared, so M is I + S^2 / 2 and the result is (I + S^2 / 2)(I - S) C.
    // It holds for small angles phi only.
    matmul_r("NN", 3, 3, 3, 0.5, 0.0, S, S, S2);
    std::memcpy(M, S2, sizeof M);
    for (int i = 0; i < 3; ++i) M[4 * i] += 1.0;
    matmul_r("NN", 3, 3, 3, 1.0, 0.0, M, IC, R);
    // Restores unit, perpendicular rows, so that the neglected terms do not pile up over repeated
    // corrections.
    ctm_orth_norm(R, out);
}

void diff_euler(const double* a, const double* b, int flag, double* out) {
    double Ca[9], Cb[9], D[9];
    euler2ctm(a, Ca);
    euler2ctm(b, Cb);
    // The difference is formed as a rotation, transpose(Cb) * Ca, because subtracting angles fails
    // at the wrap. Equal attitudes give zeros, and flag 1 gives the inverse rotation.
    matmul_r("TN", 3, 3, 3, 1.0, 0.0, Cb, Ca, D);
    if (flag == 1) matT_r(D, 3, 3);
    ctm2euler(D, out);
}

void euler_rate(const double* t, const double* w, double* out) {
    double t1 = t[1];
    // tan and 1/cos grow without bound at pitch 90 degrees. Within 0.01 rad of it the pitch is
    // held at 89.5 degrees, where 1/cos is about 114.6. The angles follow the _zyx convention.
    if (std::fabs(std::fabs(t1) - kPi / 2.0) < 0.01) t1 = t1 >= 0.0 ? 1.562069680534925 : -1.562069680534925;
    const double s0 = std::sin(t[0]), c0 = std::cos(t[0]);
    const double a = w[1] * s0 + w[2] * c0;
    const double r[3] = {w[0] + a * std::tan(t1), w[1] * c0 - w[2] * s0, a / std::cos(t1)};
    std::memcpy(out, r, sizeof r);
}

void rbv2rvb_xyz(const double* in, double* out) {
    constexpr double d2r = kPi / 180.0;
    // Input and output are degrees in x, y, z order, while euler2ctm wants the turn about y first,
    // hence the swap here and again at the end. The inverse needs the transposed matrix; negating
    // the angles would only do for a turn about one axis.
    const double e[3] = {in[1] * d2r, in[0] * d2r, in[2] * d2r};
    double C[9], E[3];
    euler2ctm(e, C);
    matT_r(C, 3, 3);
    ctm2euler(C, E);
    out[0] = E[1] / d2r;
    out[1] = E[0] / d2r;
    out[2] = E[2] / d2r;
}

void dualla2rotation(const double* ant1, const double* ant2, double* bsln, double* euler, double* C) {
    if (!ant1 || !ant2 || !bsln || !euler || !C) return;
    for (int i = 0; i < 3; ++i) bsln[i] = ant2[i] - ant1[i];
    vec2euler(bsln, euler);
    euler2ctm(euler, C);
    // After the transpose C turns vectors into the baseline's own frame, where the direction from
    // ant1 to ant2 is the y axis. euler still describes the opposite rotation.
    matT_r(C, 3, 3);
}

void dual_vec_align(const double* a, const double* b, const double* g, const double* C, double* euler,
                    double* Cout) {
    constexpr double invOmega = 13713.442533476227;
    double gv[3] = {g[0], g[1], g[2]};
    // With gravity along the Earth's axis q would be 0 and the alignment undefined. The small
    // horizontal part avoids the division by zero, but the heading found there has no meaning.
    if (std::fabs(gv[0]) < kTiny && std::fabs(gv[1]) < kTiny) {
        gv[0] = 0.001;
        gv[1] = 0.001;
    }
    const double q = gv[0] * gv[0] + gv[1] * gv[1];
    // The inverse of the matrix whose rows are gravity g, the Earth rate and their cross product,
    // written out in closed form.
    const double M[9] = {gv[0] / q,
                         -gv[0] * gv[2] * invOmega / q,
                         gv[1] * invOmega / q,
                         gv[1] / q,
                         -gv[1] * gv[2] * invOmega / q,
                         -gv[0] * invOmega / q,
                         0.0,
                         invOmega,
                         0.0};
    double N[9];
    for (int i = 0; i < 3; ++i) {
        // The same three vectors as measured in the body: at rest the specific force b is the
        // opposite of gravity, and a is the sensed Earth rate. M * N is then body to Earth, and C
        // carries it on to the local frame.
        N[i] = -b[i];
        N[3 + i] = a[i];
    }
    cross(a, b, N + 6);
    double CM[9];
    matmul_r("NN", 3, 3, 3, 1.0, 0.0, C, M, CM);
    matmul_r("NN", 3, 3, 3, 1.0, 0.0, CM, N, Cout);
    ctm2euler(Cout, euler);
}

int check_ctm(const double* C, int id, double time) {
    if (!C) return 0;
    // For a rotation this is 4 at no turn, 2 at 90 degrees and 0 at 180 degrees. The comparison
    // also rejects NaN.
    const double t = mattr(C, 3) + 1.0;
    if (t > 0.0) return 1;
    if (gettracelevel() >= 1) trace(1, " %.1f: Warning - CTM: Trace = %.6e (%d)\n", log_time(time), t, id);
    return 0;
}

// ---- lever arms ----

void tran_la_pos(const double* p, const double* l, const double* C, double* out) {
    double d[3];
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, l, d);
    for (int i = 0; i < 3; ++i) out[i] = p[i] + d[i];
}

void tran_la_vel(const double* v, const double* l, const double* C, const double* w, double* out) {
    double wl[3], d[3];
    // The lever arm l and the rate w are in the body frame, and C turns the result into the frame
    // of v. With w = (0, 0, 0.5) and l = (2, 0, 0) the added velocity is (0, 1, 0) before C.
    cross(w, l, wl);
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, wl, d);
    for (int i = 0; i < 3; ++i) out[i] = v[i] + d[i];
}

void tran_la_acc(const double* a, const double* l, const double* C, const double* w, const double* wdot,
                 double* out) {
    double wl[3], wwl[3], wdl[3], s[3], d[3];
    cross(w, l, wl);
    cross(w, wl, wwl);
    cross(wdot, l, wdl);
    // The sum of the centripetal part w x (w x l) and the part from the angular acceleration. With
    // the rate and arm of the velocity example and no acceleration it is (-0.5, 0, 0).
    for (int i = 0; i < 3; ++i) s[i] = wwl[i] + wdl[i];
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, C, s, d);
    for (int i = 0; i < 3; ++i) out[i] = a[i] + d[i];
}

// ---- gravity and Coriolis ----

void gravitation_ecef(const double* r, double* cache, int recompute, double* g) {
    const double x = r[0], y = r[1], z = r[2];
    const double r2 = x * x + y * y + z * z;
    // The squared ratio of the Earth's equatorial radius to the distance, so r must not be zero.
    const double rho = 40680631590769.0 / r2;
    const double s = z * z / r2;
    const double K = -IGT_GM / (r2 * std::sqrt(r2));
    // The eight coefficients depend only on the distance from the centre. A caller that moves
    // little may pass 0 and reuse them, but the cache must have been filled once with a nonzero
    // flag.
    if (recompute) {
        const double rho2 = rho * rho, rho3 = rho2 * rho;
        cache[0] =
            1.0 + 0.0016239447319649999 * rho + 4.44545850099375e-06 * rho2 + 1.330757966304375e-08 * rho3;
        cache[1] = -0.008119723659826081 * rho - 6.22364190139125e-05 * rho2 - 3.593046509021812e-07 * rho3;
        cache[2] = 9.335462852086875e-05 * rho2 + 1.3174503866413311e-06 * rho3;
        cache[3] = -1.1417903350891536e-06 * rho3;
        cache[4] =
            1.0 + 0.004871834195895 * rho + 2.222729250496875e-05 * rho2 + 9.315305764130624e-08 * rho3;
        cache[5] = -0.008119723659826081 * rho - 0.0001037273650231875 * rho2 - 8.383775187717562e-07 * rho3;
        cache[6] = 9.335462852086875e-05 * rho2 + 1.8444305412978636e-06 * rho3;
        cache[7] = cache[3];
    }
    // Nested polynomials in s, the squared sine of the geocentric latitude. x and y share H, while
    // z needs its own factor V.
    const double H = cache[0] + s * (cache[1] + s * (cache[2] + s * cache[3]));
    const double V = cache[4] + s * (cache[5] + s * (cache[6] + s * cache[7]));
    g[0] = K * x * H;
    g[1] = K * y * H;
    g[2] = K * z * V;
}

void gravity_ecef(const double* r, double* cache, int recompute, double* g) {
    gravitation_ecef(r, cache, recompute, g);
    // Adds the centrifugal part, the squared Earth rate times the distance from the axis, about
    // 0.034 m/s^2 at the equator. The z axis is the axis of rotation, so g[2] is unchanged.
    g[0] += 5.3174941173225e-9 * r[0];
    g[1] += 5.3174941173225e-9 * r[1];
}

void coriolis_force(const double* v, double* out) {
    const double vx = v[0], vy = v[1];
    // This is 2 w x v without a minus sign, so it is to be subtracted from an acceleration. The
    // inputs were copied first, which allows out to be v.
    out[0] = -1.458423e-4 * vy;
    out[1] = 1.458423e-4 * vx;
    out[2] = 0.0;
}

// ---- covariance ----

void cov_mat2vec(const double* P, double* v) {
    // The order is xx, yy, zz, xy, yz, zx, and cov_vec2mat relies on the same one. Mirrored
    // elements are averaged.
    v[0] = P[0];
    v[1] = P[4];
    v[2] = P[8];
    v[3] = 0.5 * (P[1] + P[3]);
    v[4] = 0.5 * (P[5] + P[7]);
    v[5] = 0.5 * (P[2] + P[6]);
}

void cov_vec2mat(const double* v, double* P) {
    P[0] = v[0];
    P[4] = v[1];
    P[8] = v[2];
    P[1] = P[3] = v[3];
    P[5] = P[7] = v[4];
    P[2] = P[6] = v[5];
}

void cov_cvt_frame(const double* P, const double* C, int flag, double* out) {
    double Q[9], T[9];
    std::memcpy(Q, P, sizeof Q);
    for (int i = 0; i < 3; ++i) Q[4 * i] = std::fabs(Q[4 * i]);
    // A nonzero flag computes transpose(C) * P * C, and 0 computes C * P * transpose(C), so the
    // two are inverse to each other for a rotation. The absolute values before and after keep the
    // variances from going negative.
    if (flag) {
        matmul_r("TN", 3, 3, 3, 1.0, 0.0, C, Q, T);
        matmul_r("NN", 3, 3, 3, 1.0, 0.0, T, C, out);
    } else {
        matmul_r("NN", 3, 3, 3, 1.0, 0.0, C, Q, T);
        matmul_r("NT", 3, 3, 3, 1.0, 0.0, T, C, out);
    }
    for (int i = 0; i < 3; ++i) out[4 * i] = std::fabs(out[4 * i]);
}

void mat_diag2diag(double* big, const double* small, const int* index, int count, int size) {
    // Only the diagonal is written; covariances already in big stay as they are. The indices are
    // not checked and must be below size.
    for (int i = 0; i < count; ++i) big[index[i] * size + index[i]] = small[i * count + i];
}

void mat_vec2diag(double* big, const double* v, const int* index, int count, int size) {
    for (int i = 0; i < count; ++i) big[index[i] * size + index[i]] = v[i];
}

double cov2error_index(const double* P, int size, const int* index, int count) {
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += P[index[i] * size + index[i]];
    // The sum of variances gives one combined deviation: 4, 4 and 1 give 3.
    return std::sqrt(s);
}

double cov2error(const double* P, int count) {
    static const int kIndex[3] = {0, 1, 2};
    if (count < 0 || count > 3) return 0.0;
    return cov2error_index(P, 3, kIndex, count);
}

double diag_sum_sqrt(const double* P, int size) {
    return std::sqrt(mattr(P, size));
}

double diag_sum_sqrt_idx(const double* P, int size, const int* index, int count) {
    if (!P || size < count) return 0.0;
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        // One index out of range turns the whole answer into 0, not a partial sum.
        if (index[i] < 0 || index[i] >= size) return 0.0;
        s += P[index[i] * size + index[i]];
    }
    return std::sqrt(s);
}

double vec_sum_sqrt(const double* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i];
    return std::sqrt(s);
}

double vec_sum_sqrt_idx(const double* v, int n, const int* index, int count) {
    if (!v || n < count) return 0.0;
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        if (index[i] < 0 || index[i] >= n) return 0.0;
        s += v[index[i]];
    }
    return std::sqrt(s);
}

double vec_mean(const double* v, int n) {
    if (!v || n <= 0) return 0.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i];
    return s / n;
}

int mat_mean(const double* A, int rows, int cols, int mode, double* out) {
    if (!A || !out || rows < 1 || cols < 1 || (mode != 1 && mode != 2)) return -1;
    // Mode 1 averages each column and writes cols values; mode 2 averages each row and writes rows
    // values. out must have room for that many.
    if (mode == 1) {
        for (int j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int i = 0; i < rows; ++i) s += A[i * cols + j];
            out[j] = s / rows;
        }
    } else {
        for (int i = 0; i < rows; ++i) out[i] = vec_mean(A + i * cols, cols);
    }
    return 0;
}

int check_error_matrix(const double* P, int count, int size, int id, double time) {
    for (int i = 0; i < count; ++i) {
        // Written as a negated comparison so that NaN fails as well as zero and negative values.
        // Only the first count diagonal elements are checked, but symmetry is checked over the
        // whole size.
        if (!(P[i * size + i] > 0.0)) {
            if (gettracelevel() >= 1)
                trace(1, " %.1f: Warning - EM: Negative Diagonal (%d)\n", log_time(time), id);
            return 0;
        }
    }
    for (int i = 0; i < size; ++i)
        for (int j = i + 1; j < size; ++j)
            if (std::fabs(P[i * size + j] - P[j * size + i]) >= 1e-6) {
                if (gettracelevel() >= 1)
                    trace(1, " %.1f: Warning - EM: Symmetry Mistake (%d)\n", log_time(time), id);
                return 0;
            }
    return 1;
}

void repair_error_matrix(double* P, int size) {
    for (int i = 0; i < size; ++i) {
        // Repairs signs and symmetry only. A zero on the diagonal stays zero and would still fail
        // check_error_matrix.
        P[i * size + i] = std::fabs(P[i * size + i]);
        for (int j = i + 1; j < size; ++j)
            P[i * size + j] = P[j * size + i] = 0.5 * (P[i * size + j] + P[j * size + i]);
    }
}

// ---- time ----

double time_diff(int mode, double t1, double t2) {
    if (mode == 0) {
        double d = t1 - t2;
        // Handles a week change when t1 is the newer time: 10 - 604790 = -604780 becomes 20. The
        // other mode gives the same figure with the opposite sign.
        if (d < -600000.0) d += IGT_WEEK_SECONDS;
        return d;
    }
    double d = t2 - t1;
    if (d > 600000.0) d -= IGT_WEEK_SECONDS;
    return d;
}

double time_later(int mode, double t1, double t2) {
    // Mode 0 picks the later time across a week change. Any other mode reverses the difference and
    // so picks the earlier one. Equal times return t2.
    return time_diff(mode, t1, t2) > 0.0 ? t1 : t2;
}

int time_close(double t1, double t2, double tolerance) {
    double d = t1 - t2;
    if (d < -600000.0) d += IGT_WEEK_SECONDS;
    return std::fabs(d) <= tolerance ? 1 : 0;
}

int time_span_week(double t1, double t2) {
    // The windows are the first and the last 4800 s of a week. -1 means that t1 already lies in
    // the new week and t2 still in the old one; 1 is the reverse.
    if (t1 < 4800.0 && t2 > 600000.0) return -1;
    if (t1 > 600000.0 && t2 < 4800.0) return 1;
    return 0;
}

int isintsec(double t) {
    return std::fabs(t - std::round(t)) <= kTiny ? 1 : 0;
}

double time_sow(double t) {
    double r = std::fmod(t, IGT_WEEK_SECONDS);
    // A remainder of -10 becomes 604790, while one within 1e-9 below zero is left alone, so
    // rounding does not jump to the end of the week. time_week uses floor, which puts -10 in week
    // -1 to match.
    if (r < -kTiny) r += IGT_WEEK_SECONDS;
    return r;
}

int time_week(double t) {
    return static_cast<int>(std::floor(t / IGT_WEEK_SECONDS));
}

double time2weeksow(double t, int* week) {
    if (week) *week = time_week(t);
    return time_sow(t);
}

double weeksow2time(int week, double sow) {
    // The product is formed in 64 bits; in 32 bits it would overflow from week 3551 on.
    return static_cast<double>(static_cast<int64_t>(week) * 604800) + sow;
}

double time_pre(int week, int* flag, double sow) {
    if (flag) *flag = 0;
    return weeksow2time(week, sow);
}

double log_time(double t) {
    // Zero and negative times are passed through, so they stay recognisable in the log.
    return t > 0.0 ? time_sow(t) : t;
}

int data_week() {
    return 0;
}

double predict_clock_bias(ClockBiasRecord* clock, int disable, double t, double dt) {
    if (!clock || clock->state < 3 || disable || std::fabs(clock->bias) <= 1e-12) return 0.0;
    double d = t - clock->refTime;
    // A time that seems more than half a week old is taken as lying past the week change.
    if (d < -302400.0) d += IGT_WEEK_SECONDS;
    const double fracRef = clock->refTime - std::floor(clock->refTime);
    const double fracT = t - std::floor(t);
    // From state 3 the step below is allowed at once. In state 4 it needs a bias above 0.0005,
    // more than 1.5 intervals since the reference, and a reference just after a full second.
    const bool armed = clock->state == 3 || (clock->state == 4 && std::fabs(clock->bias) > 0.0005 &&
                                             d > 1.5 * dt && fracRef < 0.5 * dt);
    if (armed && fracT > 0.5 * dt && fracT < dt) {
        // Follows a clock that jumps by one millisecond, and changes the caller's record. With dt
        // = 0.1, state 3, bias 0.0007 and t 0.08 past the second, the bias becomes -0.0003.
        clock->bias += clock->bias > 0.0 ? -0.001 : 0.001;
        clock->state = 4;
    }
    // The prediction holds for less than 30 s after the reference. Outside that 0 is returned,
    // although the record may have been stepped above.
    if (d > 0.0 && d < 30.0) return clock->bias + d * clock->drift;
    return 0.0;
}

// ---- flags, diagnostics, hooks ----

void flag_on(uint32_t* flag, uint32_t bits) {
    *flag |= bits;
}

void flag_off(uint32_t* flag, uint32_t bits) {
    *flag &= ~bits;
}

void log_upt_obs(uint32_t mask, char* buffer, int length) {
    if (!buffer || length <= 0) return;
    if (length < 128) {
        buffer[0] = '\0';
        return;
    }
    auto b = [mask](int bit) { return static_cast<int>((mask >> bit) & 1u); };
    // The fields are not in bit order, and bit 10 is not printed. A mask of 0x21 shows Pos(1) and
    // Phase(1). The full text has 145 characters, so a buffer of 128 to 145 bytes gets it cut at
    // the end.
    std::snprintf(
        buffer, static_cast<size_t>(length),
        "%06X: Pos(%d) Vel(%d) DaulAnt(%d) Phase(%d) DMI(%d) ZUPT(%d) ZARU(%d) ZPV(%d) NHC(%d) VecDir(%d) "
        "ExtPos(%d) ExtVel(%d) ExtAtt(%d) ExtHeading(%d) ExtHeight(%d)",
        mask, b(0), b(1), b(2), b(5), b(6), b(3), b(8), b(9), b(4), b(7), b(11), b(12), b(13), b(14), b(15));
}

int debug_ie() {
    return 0;
}

void debug_post(const void*) {}
