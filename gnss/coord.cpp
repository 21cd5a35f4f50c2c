// Coordinates and covariance.
#include "gnss/coord.h"

#include <cmath>
#include <mutex>

#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/nutation.h"
#include "runtime/trace.h"

namespace {

// Converts positions, vectors and covariances between earth-fixed, geodetic and local frames, and
// builds the rotation from the inertial to the earth-fixed frame. The local-frame functions share
// the matrix from xyz2enu and apply it or its transpose; matrices are column-major and angles are
// in radians except in the degree conversions. eci2ecef chains precession, nutation, sidereal
// rotation and polar motion, and keeps its last result in a cache guarded by a mutex. The other
// functions keep no state between calls.
constexpr double kPi = 3.141592653589793;
constexpr double kRe = 6378137.0;              // WGS 84 semi-major axis (m)
constexpr double kE2 = 0.0066943799901413165;  // WGS 84 first eccentricity squared
constexpr double kReKrassovsky = 6378245.0;    // Krassovsky semi-major axis (m)
constexpr double kE2Krassovsky = 0.006693421622965943;
constexpr double kAs2R = 4.84813681109536e-6;      // arcsecond to radian
constexpr double kNutUnit = 4.84813681109536e-10;  // 0.0001 arcsecond to radian

// Iterates on z, the height above the equatorial plane as seen from the point where the ellipsoid
// normal meets the axis, until it changes by less than 0.1 mm. On the equator z is 0 and the loop
// does not run: {6378137, 0, 0} with the WGS 84 axis gives latitude, longitude and height 0.
void ecef2posOn(const double* r, double* pos, double a, double e2) {
    const double r2 = r[1] * r[1] + r[0] * r[0];
    double z = r[2], zk = 0.0, v = a;
    while (fabs(z - zk) >= 1e-4) {
        zk = z;
        const double s = z / sqrt(r2 + z * z);
        v = a / sqrt(1.0 - e2 * s * s);
        z = r[2] + v * e2 * s;
    }
    // Within a micrometre of the axis the longitude is undefined and set to 0, and the latitude is
    // taken from the sign of r[2].
    if (r2 > 1e-12) {
        pos[0] = atan(z / sqrt(r2));
        pos[1] = atan2(r[1], r[0]);
    } else {
        pos[0] = r[2] > 0.0 ? kPi / 2.0 : -kPi / 2.0;
        pos[1] = 0.0;
    }
    pos[2] = sqrt(r2 + z * z) - v;
}

// Frame rotations about x, y and z (column-major).
// clang-format off
void rotX(double t, double* R) {
    const double c = cos(t), s = sin(t);
    R[0] = 1; R[3] = 0;  R[6] = 0;
    R[1] = 0; R[4] = c;  R[7] = s;
    R[2] = 0; R[5] = -s; R[8] = c;
}
void rotY(double t, double* R) {
    const double c = cos(t), s = sin(t);
    R[0] = c; R[3] = 0; R[6] = -s;
    R[1] = 0; R[4] = 1; R[7] = 0;
    R[2] = s; R[5] = 0; R[8] = c;
}
// These turn the axes, not the vector: rotZ of 90 degrees takes (1, 0, 0) to (0, -1, 0). The signs
// of the angles in eci2ecef depend on this convention.
void rotZ(double t, double* R) {
    const double c = cos(t), s = sin(t);
    R[0] = c;  R[3] = s; R[6] = 0;
    R[1] = -s; R[4] = c; R[7] = 0;
    R[2] = 0;  R[5] = 0; R[8] = 1;
}
// clang-format on
void mul3(const double* A, const double* B, double* C) {
    matmul("NN", 3, 3, 3, 1.0, A, B, 0.0, C);
}

// Fundamental arguments l, l', F, D, Omega (arcseconds: constant, t .. t^4).
constexpr double kFundArgs[5][5] = {
    {485868.249036, 1717915923.2178, 31.8792, 0.051635, -0.0002447},
    {1287104.793048, 129596581.0481, -0.5532, 0.000136, -0.00001149},
    {335779.526232, 1739527262.8478, -12.7512, -0.001037, 0.00000417},
    {1072260.703692, 1602961601.209, -6.3706, 0.006593, -0.00003169},
    {450160.398036, -6962890.2665, 7.4722, 0.007702, -0.00005939},
};

// Last ECI-to-ECEF rotation, shared by all tasks.
struct EciCache {
    bool valid = false;
    GnssTime time{};
    double U[9] = {};
    double gmst = 0.0;
};
// Held only while g_eci is read or written, not during the computation.
std::mutex g_eciMutex;
EciCache g_eci;

}  // namespace

void nutationIau1980(double t, const double* f, double* dpsi, double* deps) {
    double sp = 0.0, se = 0.0;
    for (const NutationTerm& term : kNutationIau1980) {
        // Each term's angle is a whole-number combination of the five arguments in f. Sines build
        // the longitude part and cosines the obliquity part, with amplitudes that change linearly
        // with t.
        double ang = 0.0;
        for (int j = 0; j < 5; j++) ang += term.mult[j] * f[j];
        sp += (term.a + term.b * t) * sin(ang);
        se += (term.c + term.d * t) * cos(ang);
    }
    *dpsi = sp * kNutUnit;
    *deps = se * kNutUnit;
}

// ---------------------------------------------------------------------------
// Geodetic positions

void ecef2pos(const double* r, double* pos) {
    ecef2posOn(r, pos, kRe, kE2);
}
void ecef2pos54(const double* r, double* pos) {
    ecef2posOn(r, pos, kReKrassovsky, kE2Krassovsky);
}
// Takes the flattening f rather than the squared eccentricity; f = 1/298.257 gives about
// 0.0066944.
void ecef2pos_prototype(const double* r, double* pos, double a, double f) {
    ecef2posOn(r, pos, a, f * (2.0 - f));
}

void pos2ecef(const double* pos, double* r) {
    const double sinp = sin(pos[0]), cosp = cos(pos[0]), sinl = sin(pos[1]), cosl = cos(pos[1]);
    // Radius of curvature along the normal, from the surface to the axis. At latitude 0 it equals
    // kRe, so {0, 0, 0} maps to {6378137, 0, 0}.
    const double v = kRe / sqrt(1.0 - kE2 * sinp * sinp);
    r[0] = (v + pos[2]) * cosp * cosl;
    r[1] = (v + pos[2]) * cosp * sinl;
    r[2] = (v * (1.0 - kE2) + pos[2]) * sinp;
}

// ---------------------------------------------------------------------------
// Local frames and covariances

void xyz2enu(const double* pos, double* E) {
    // The rows of E are the east, north and up unit vectors in earth-fixed axes. At latitude 0,
    // longitude 0, east is y, north is z and up is x.
    const double sp = sin(pos[0]), cp = cos(pos[0]), sl = sin(pos[1]), cl = cos(pos[1]);
    // clang-format off
    E[0] = -sl;      E[3] = cl;       E[6] = 0.0;
    E[1] = -sp * cl; E[4] = -sp * sl; E[7] = cp;
    E[2] = cp * cl;  E[5] = cp * sl;  E[8] = sp;
    // clang-format on
}

void ecef2enu(const double* pos, const double* r, double* e) {
    double E[9];
    xyz2enu(pos, E);
    matmul("NN", 3, 1, 3, 1.0, E, r, 0.0, e);
}

// E is orthonormal, so its transpose undoes ecef2enu.
void enu2ecef(const double* pos, const double* e, double* r) {
    double E[9];
    xyz2enu(pos, E);
    matmul("TN", 3, 1, 3, 1.0, E, e, 0.0, r);
}

// Propagates the covariance as E P E'; covecef reverses it with E' Q E.
void covenu(const double* pos, const double* P, double* Q) {
    double E[9], EP[9];
    xyz2enu(pos, E);
    matmul("NN", 3, 3, 3, 1.0, E, P, 0.0, EP);
    matmul("NT", 3, 3, 3, 1.0, EP, E, 0.0, Q);
}

void covecef(const double* pos, const double* Q, double* P) {
    double E[9], EQ[9];
    xyz2enu(pos, E);
    matmul("TN", 3, 3, 3, 1.0, E, Q, 0.0, EQ);
    matmul("NN", 3, 3, 3, 1.0, EQ, E, 0.0, P);
}

// ---------------------------------------------------------------------------
// Solution covariances

void floatsToCov(const float* q, double* P) {
    P[0] = q[0];
    P[4] = q[1];
    P[8] = q[2];
    // The six floats are the diagonal followed by the elements xy, yz and zx; each off-diagonal
    // value is written to both halves to keep P symmetric.
    P[1] = P[3] = q[3];
    P[5] = P[7] = q[4];
    P[2] = P[6] = q[5];
}
void covToFloats(const double* P, float* q) {
    q[0] = static_cast<float>(P[0]);
    q[1] = static_cast<float>(P[4]);
    q[2] = static_cast<float>(P[8]);
    // Only one of each off-diagonal pair is read, so P is expected to be symmetric.
    q[3] = static_cast<float>(P[1]);
    q[4] = static_cast<float>(P[5]);
    q[5] = static_cast<float>(P[2]);
}

void soltocov(const Solution* sol, double* P) {
    floatsToCov(sol->qr, P);
}
void covtosol(const double* P, Solution* sol) {
    covToFloats(P, sol->qr);
}
// Same packing as the position pair above, applied to the velocity covariance qv.
void soltocov_vel(const Solution* sol, double* P) {
    floatsToCov(sol->qv, P);
}
void covtosol_vel(const double* P, Solution* sol) {
    covToFloats(P, sol->qv);
}

// ---------------------------------------------------------------------------
// Degrees, minutes, seconds

void deg2dms(double deg, double* dms, int ndec) {
    const double unit = pow(0.1, ndec);
    const double a = fabs(deg);
    dms[0] = floor(a);
    const double m = (a - dms[0]) * 60.0;
    dms[1] = floor(m);
    // Seconds are rounded to ndec decimals, which can produce 60. For 10.99999999 and ndec 2,
    // 59.999964 s rounds to 60 and the carries below give 11, 0, 0.
    dms[2] = floor((m - dms[1]) * 60.0 / unit + 0.5) * unit;
    if (dms[2] >= 60.0) {
        dms[2] = 0.0;
        dms[1] += 1.0;
        if (dms[1] >= 60.0) {
            dms[1] = 0.0;
            dms[0] += 1.0;
        }
    }
    // Multiplying keeps the sign even when the degrees are 0: -0.5 becomes -0.0, 30, 0.
    dms[0] *= deg < 0.0 ? -1.0 : 1.0;
}

// A negative zero in the degrees marks a negative angle below one degree, as
// deg2dms writes it.
double dms2deg(const double* dms) {
    // A comparison with 0.0 would miss negative zero; signbit sees it, so -0.0, 30, 0 gives -0.5.
    const double sign = std::signbit(dms[0]) ? -1.0 : 1.0;
    return sign * (fabs(dms[0]) + dms[1] / 60.0 + dms[2] / 3600.0);
}

// ---------------------------------------------------------------------------
// ECI to ECEF

void eci2ecef(GnssTime tutc, const double* erpv, double* U, double* gmst) {
    if (gettracelevel() >= 4) {
        char ts[64];
        time2str(tutc, ts, 3);
        trace(4, "eci2ecef: tutc=%s\n", ts);
    }
    {
        std::lock_guard<std::mutex> lock(g_eciMutex);
        // A call within 0.01 s of the cached time reuses that rotation; the match is on time
        // alone. The copy is made under the lock so that another task cannot replace the matrix
        // halfway.
        if (g_eci.valid && fabs(timediff(tutc, g_eci.time)) < 0.01) {
            for (int i = 0; i < 9; i++) U[i] = g_eci.U[i];
            if (gmst) *gmst = g_eci.gmst;
            return;
        }
    }

    // Julian centuries of terrestrial time since J2000.
    const GnssTime j2000 = {J2000_SEC, 0.0};
    // Adding 19 s takes GPS time to atomic time, and 32.184 s more to terrestrial time.
    const double t = (timediff(utc2gpst(tutc), j2000) + 19.0 + 32.184) / 86400.0 / 36525.0;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;

    double f[5];
    for (int i = 0; i < 5; i++) {
        const double* c = kFundArgs[i];
        // Reduced to less than one turn before the arguments are multiplied and passed to sin and
        // cos.
        f[i] = fmod((c[0] + c[1] * t + c[2] * t2 + c[3] * t3 + c[4] * t4) * kAs2R, 6.283185307179586);
    }

    // Precession.
    const double ze = (2306.2181 * t + 0.30188 * t2 + 0.017998 * t3) * kAs2R;
    const double th = (2004.3109 * t - 0.42665 * t2 - 0.041833 * t3) * kAs2R;
    const double z = (2306.2181 * t + 1.09468 * t2 + 0.018203 * t3) * kAs2R;
    const double eps = (84381.448 - 46.815 * t - 0.00059 * t2 + 0.001813 * t3) * kAs2R;
    double R1[9], R2[9], R3[9], R[9], P[9], N[9], W[9], NP[9], GNP[9], Uw[9];
    // Matrices apply from right to left: P = Rz(-z) Ry(th) Rz(-ze). R1, R2, R3 and R are scratch
    // and are reused by the later steps.
    rotY(th, R1);
    rotZ(-ze, R2);
    mul3(R1, R2, R);
    rotZ(-z, R3);
    mul3(R3, R, P);

    // Nutation.
    double dpsi, deps;
    nutationIau1980(t, f, &dpsi, &deps);
    // N = Rx(-eps - deps) Rz(-dpsi) Rx(eps): tilt to the ecliptic, shift along it, then tilt back
    // by the true obliquity.
    rotZ(-dpsi, R1);
    rotX(eps, R2);
    mul3(R1, R2, R);
    rotX(-eps - deps, R3);
    mul3(R3, R, N);

    // Sidereal time.
    const double gmst_ = utc2gmst(tutc, erpv[2]);
    // Apparent sidereal time is the mean value plus the nutation in longitude projected on the
    // equator and two small terms in the node argument f[4].
    const double gast = gmst_ + dpsi * cos(eps) + (0.00264 * sin(f[4]) + 0.000063 * sin(2.0 * f[4])) * kAs2R;

    // Polar motion and the whole rotation.
    rotY(-erpv[0], R1);
    rotX(-erpv[1], R2);
    mul3(R1, R2, W);
    // The full rotation is W Rz(gast) N P. The order matters, since each step starts from the axes
    // the previous one produced.
    mul3(N, P, NP);
    rotZ(gast, R3);
    mul3(R3, NP, GNP);
    mul3(W, GNP, Uw);

    {
        // Tasks that missed the cache together each compute their own result; the last to get here
        // stays cached.
        std::lock_guard<std::mutex> lock(g_eciMutex);
        g_eci.valid = true;
        g_eci.time = tutc;
        for (int i = 0; i < 9; i++) g_eci.U[i] = Uw[i];
        g_eci.gmst = gmst_;
    }
    // Copied from the local matrix, because the cache may already hold another task's result once
    // the lock is released. The returned gmst is the mean sidereal time, not gast.
    for (int i = 0; i < 9; i++) U[i] = Uw[i];
    if (gmst) *gmst = gmst_;

    if (gettracelevel() >= 5) {
        trace(5, "gmst=%.12f gast=%.12f\n", gmst_, gast);
        trace(5, "P=\n");
        tracemat(5, P, 3, 3, 15, 12);
        trace(5, "N=\n");
        tracemat(5, N, 3, 3, 15, 12);
        trace(5, "W=\n");
        tracemat(5, W, 3, 3, 15, 12);
        trace(5, "U=\n");
        tracemat(5, Uw, 3, 3, 15, 12);
    }
}
