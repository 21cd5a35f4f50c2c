/*
 * Projects latitude and longitude to transverse Mercator plane coordinates and back, on an
 * ellipsoid held in one of two shared parameter records: selector 0 for Gauss grids, any other
 * value for UTM. The setters rebuild a record while holding g_lock; the conversions take a copy
 * with snapshot and compute on that, so a concurrent setter cannot change values halfway. Two
 * forward series are shared: classical, which expands in the longitude difference, and krueger,
 * which expands in the third flattening. Angles go in and out in radians, x is the northing and y
 * the easting.
 */
#include "gnss/projection.h"

#include <cmath>
#include <mutex>

#include "gnss/coord.h"

namespace {

constexpr double kR2D = 57.29577951308232;
constexpr double kD2R = 0.017453292519943;  // the shortened value the grid outputs are defined with

struct Ellipsoid {
    double a;
    double f;
};
constexpr Ellipsoid kPresets[5] = {
    {6378137.0, 0.003352810681182319},   // CGCS2000 / GRS 80
    {6378137.0, 0.0033528106647474805},  // WGS 84
    {6378136.0, 0.0033528037430194764},  // PZ-90
    {6378245.0, 0.003352329869259135},   // Krassovsky 1940
    {6378140.0, 0.0033528131778969143},  // IAG 1975
};

// Recomputes every derived value, so a record changes as a whole; callers hold g_lock when p is a
// shared record. arc holds the meridian arc series in n, (a - b) / (a + b), with arc[0] as the
// mean meridian radius, about 6367449 m for WGS 84.
void derive(ProjectionParams& p, double a, double f, double fn, double fe, double k) {
    p.a = a;
    p.f = f;
    p.falseNorthing = fn;
    p.falseEasting = fe;
    p.scale = k;
    p.b = (1.0 - f) * a;
    p.e2 = (2.0 - f) * f;
    p.e = std::sqrt(p.e2);
    p.ep = p.e * a / p.b;
    p.ep2 = p.ep * p.ep;
    const double n = (a - p.b) / (a + p.b);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
    p.arc[0] = (a + p.b) / 2.0 * (1.0 + n2 / 4.0 + n4 / 64.0);
    p.arc[1] = -1.5 * n + 0.5625 * n3 - 0.09375 * n5;
    p.arc[2] = 0.9375 * n2 - 0.46875 * n4;
    p.arc[3] = -0.7291666666666666 * n3 + 0.41015625 * n5;
    p.arc[4] = 0.615234375 * n4;
    p.zoneWidth = 6;
    // Marks a record with custom values as set up; with kind 0 the next snapshot would replace
    // them by preset 1.
    if (p.kind < 1 || p.kind > 6) p.kind = 6;
}

ProjectionParams utmDefaults() {
    ProjectionParams p{};
    p.kind = 6;
    // The false easting stays 0 because CalcUTMXY adds 500000 itself.
    derive(p, 6378137.0, 0.0033528106647474805, 0.0, 0.0, 0.9996);
    return p;
}

// The two program-wide records.  Every write and every copy-out holds g_lock.
std::mutex g_lock;
ProjectionParams mCoord{};
ProjectionParams mCoord_UTM = utmDefaults();

// Returns a reference to shared state, so it is used and finished with under g_lock.
ProjectionParams& record(int selector) {
    return selector == 0 ? mCoord : mCoord_UTM;
}

// A consistent copy of a record, set up with the defaults first when it is not.
ProjectionParams snapshot(int selector) {
    std::lock_guard<std::mutex> lock(g_lock);
    ProjectionParams& p = record(selector);
    if (p.kind < 1 || p.kind > 6) {
        p.kind = 1;
        derive(p, kPresets[0].a, kPresets[0].f, 0.0, 500000.0, 1.0);
    }
    return p;
}

// The tolerance tells two near-equal flattenings apart: times 1e6, WGS 84 differs by 1.6e-5, above
// the 1e-6 limit.
bool isCgcs2000(const ProjectionParams& p) {
    return std::fabs(p.a - 6378137.0) < 1e-6 && std::fabs(p.f * 1e6 - 3352.8106811823186) < 1e-6;
}

// WGS 84 geodetic position (plus an ECEF shift) to geodetic on the record's ellipsoid.
void toEllipsoid(const ProjectionParams& p, const double* pos, const double* shift, double* out) {
    double r[3];
    pos2ecef(pos, r);
    for (int k = 0; k < 3; ++k) r[k] += shift[k];
    ecef2pos_prototype(r, out, p.a, p.f);
}

// Length along the meridian from the equator to B. At 90 degrees the sines vanish, leaving arc[0]
// * pi / 2, about 10001966 m on WGS 84.
double meridianArc(const ProjectionParams& p, double B) {
    return p.arc[0] * (B + p.arc[1] * std::sin(2.0 * B) + p.arc[2] * std::sin(4.0 * B) +
                       p.arc[3] * std::sin(6.0 * B) + p.arc[4] * std::sin(8.0 * B));
}

// Expands in cl, the longitude difference times cos B, to the sixth power for x and the fifth for
// y, so the error grows away from L0. Scale and false offsets are left to the caller.
void classical(const ProjectionParams& p, double* x, double* y, double B, double L, double L0) {
    const double l = L - L0;
    const double sb = std::sin(B), c = std::cos(B), t = std::tan(B);
    const double t2 = t * t, t4 = t2 * t2;
    const double eta2 = p.ep2 * c * c;
    const double N = p.a / std::sqrt(1.0 - p.e2 * sb * sb);
    const double cl = c * l, cl2 = cl * cl;
    *x = meridianArc(p, B) + N * t *
                                 (cl2 / 2.0 + cl2 * cl2 * (5.0 - t2 + 9.0 * eta2 + 4.0 * eta2 * eta2) / 24.0 +
                                  cl2 * cl2 * cl2 * (61.0 - 58.0 * t2 + t4) / 720.0);
    *y = N * (cl + (1.0 - t2 + eta2) * cl * cl2 / 6.0 +
              (5.0 - 18.0 * t2 + t4 + 14.0 * eta2 - 58.0 * eta2 * t2) * cl * cl2 * cl2 / 120.0);
}

// Maps B to the conformal latitude Bp, projects that as on a sphere, then corrects with eight
// terms in n. L must lie within 90 degrees of L0, since atan of tBp / cl cannot tell the far side.
void krueger(const ProjectionParams& p, double* x, double* y, double B, double L, double L0) {
    const double f = p.f;
    const double n = f / (2.0 - f);
    const double e = std::sqrt(f * (2.0 - f));
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n, n7 = n6 * n, n8 = n7 * n;
    const double alpha[9] = {
        0.0,
        (101606400.0 * n - 135475200.0 * n2 + 63504000.0 * n3 + 46287360.0 * n4 - 89611200.0 * n5 +
         42422016.0 * n6 + 37884525.0 * n7 - 75900428.0 * n8) /
            203212800.0,
        n2 *
            (47174400.0 - 104509440.0 * n + 67374720.0 * n2 + 77690880.0 * n3 - 178508970.0 * n4 +
             83274912.0 * n5 + 148003883.0 * n6) /
            174182400.0,
        n3 *
            (81164160.0 - 234938880.0 * n + 178924680.0 * n2 + 294981280.0 * n3 - 738126169.0 * n4 +
             318729724.0 * n5) /
            319334400.0,
        n4 * (2355138720.0 - 8165836800.0 * n + 6971354016.0 * n2 + 14967552000.0 * n3 - 40176129013.0 * n4) /
            7664025600.0,
        n5 * (1072709352.0 - 4266773472.0 * n + 3997835751.0 * n2 + 10421654396.0 * n3) / 2490808320.0,
        n6 * (38652967262.0 - 171950693600.0 * n + 175214326799.0 * n2) / 58118860800.0,
        n7 * (13700311101.0 - 67039739596.0 * n) / 12454041600.0,
        n8 * 1424729850961.0 / 743921418240.0,
    };
    const double tau = std::tan(B);
    const double s1t = std::sqrt(1.0 + tau * tau);
    const double sigma = std::sinh(e * std::atanh(e * tau / s1t));
    const double taup = tau * std::sqrt(1.0 + sigma * sigma) - sigma * s1t;
    const double Bp = std::atan(taup);
    const double l = L - L0;
    const double cl = std::cos(l);
    const double tBp = std::tan(Bp);
    const double xip = std::atan(tBp / cl);
    const double etap = std::asinh(std::sin(l) / std::sqrt(tBp * tBp + cl * cl));
    double xi = xip, eta = etap;
    // Runs from the smallest term to the largest, which loses less to rounding. alpha[0] is
    // padding, so that j matches the term number.
    for (int j = 8; j >= 1; --j) {
        xi += alpha[j] * std::sin(2.0 * j * xip) * std::cosh(2.0 * j * etap);
        eta += alpha[j] * std::cos(2.0 * j * xip) * std::sinh(2.0 * j * etap);
    }
    const double A = p.a / (1.0 + n) * (16384.0 + 4096.0 * n2 + 256.0 * n4 + 64.0 * n6 + 25.0 * n8) / 16384.0;
    *x = A * xi;
    *y = A * eta;
}

// Whole-degree zone arithmetic; out-of-range values give 0 instead of an invalid conversion.
int toInt(double v) {
    return (v >= -2147483647.0 && v <= 2147483647.0) ? static_cast<int>(v) : 0;
}

double zoneMeridianDeg(int width, double lonDeg) {
    // Zones take in their eastern edge: width 6 gives 117 for 116.4 and 111 for 114; width 3 gives
    // 114 for 115.5.
    return width == 3 ? std::ceil((lonDeg - 1.5) / 3.0) * 3.0 : std::ceil(lonDeg / 6.0) * width - 3.0;
}

constexpr char kBands[20] = {'C', 'D', 'E', 'F', 'G', 'H', 'J', 'K', 'L', 'M',
                             'N', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X'};

}  // namespace

int SetCoordinatePara(int selector, double a, double f, double falseNorthing, double falseEasting,
                      double scale) {
    std::lock_guard<std::mutex> lock(g_lock);
    derive(record(selector), a, f, falseNorthing, falseEasting, scale);
    return 1;
}

int SetCoordinate(int selector, int kind) {
    if (kind < 1 || kind > 5) return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    ProjectionParams& p = record(selector);
    // A record that already has this kind is left alone, together with its current scale and
    // offsets.
    if (p.kind != kind) {
        p.kind = kind;
        derive(p, kPresets[kind - 1].a, kPresets[kind - 1].f, 0.0, 500000.0, 1.0);
    }
    return 1;
}

int SetCoordinate_UTM() {
    std::lock_guard<std::mutex> lock(g_lock);
    mCoord_UTM = utmDefaults();
    return 1;
}

// ne receives northing, then easting. L0 of 0 asks for the zone meridian of the position's own
// longitude. A shift below 1e-6 on each axis selects classical, a larger one krueger.
void CalcGaussXY(double* ne, const double* pos, double dx, double dy, double dz, double L0) {
    const ProjectionParams p = snapshot(0);
    if (L0 == 0.0) L0 = zoneMeridianDeg(p.zoneWidth, pos[1] * kR2D) * kD2R;
    double blh[3] = {pos[0], pos[1], pos[2]};
    if (!isCgcs2000(p)) {
        const double shift[3] = {dx, dy, dz};
        toEllipsoid(p, pos, shift, blh);
    }
    double x, y;
    if (std::fabs(dx) < 1e-6 && std::fabs(dy) < 1e-6 && std::fabs(dz) < 1e-6) {
        classical(p, &x, &y, blh[0], blh[1], L0);
    } else {
        krueger(p, &x, &y, blh[0], blh[1], L0);
    }
    ne[0] = p.scale * x + p.falseNorthing;
    ne[1] = p.scale * y + p.falseEasting;
}

void BL2GaussXY(int selector, double* x, double* y, double B, double L, double L0) {
    const ProjectionParams p = snapshot(selector);
    classical(p, x, y, B, L, L0);
}

void BL2GaussXY_Ex(double* x, double* y, double B, double L, double L0) {
    const ProjectionParams p = snapshot(0);
    krueger(p, x, y, B, L, L0);
}

// Uses record 0 only for the ellipsoid; scale k and origin latitude B0 come from the caller. x
// counts from B0, so B = B0 with L = L0 gives x = 0 and y = 0.
void BL2GaussXY_Ex_Poland(double* x, double* y, double B, double L, double L0, double k, double B0) {
    const ProjectionParams p = snapshot(0);
    const double n = (p.a - p.b) / (p.a + p.b);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    const double A0 = p.a * (1.0 - n) * (1.0 - n2) * (1.0 + 9.0 * n2 / 4.0 + 225.0 * n4 / 64.0);
    const double M = 315.0 * n4 / 512.0;
    const double J = -35.0 * n3 / 48.0;
    const double K = 15.0 * n2 / 16.0 - 15.0 * n4 / 32.0;
    const double F = 3.0 * J + 9.0 * n3 / 16.0 - 1.5 * n - 2.0 * K - 4.0 * M;
    const double G = 8.0 * (K - 4.0 * J + 10.0 * M);
    const double H = 32.0 * (J - 6.0 * M);
    auto arc = [&](double phi) {
        const double s = std::sin(phi), c = std::cos(phi), c2 = c * c;
        return A0 * (phi + s * c * (2.0 * F + G * c2 + H * c2 * c2 + 128.0 * M * c2 * c2 * c2));
    };
    const double sb = std::sin(B), c = std::cos(B), t = std::tan(B);
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double eta2 = p.ep2 * c * c;
    const double N = p.a / std::sqrt(1.0 - p.e2 * sb * sb);
    const double l = (L - L0) * c;
    const double l2 = l * l;
    *x = k * arc(B) - k * arc(B0) +
         t * N * k / 2.0 * l2 *
             (1.0 + l2 * ((5.0 - t2 + eta2 * (4.0 * eta2 + 9.0)) / 12.0 +
                          l2 * (eta2 * (270.0 - 330.0 * t2) + 61.0 - 58.0 * t2 + t4) / 360.0));
    *y = l * N * k *
         (1.0 +
          l2 * ((1.0 - t2 + eta2) / 6.0 + l2 * ((eta2 * (14.0 - 58.0 * t2) + 5.0 - 18.0 * t2 + t4) / 120.0 +
                                                l2 * (61.0 - 479.0 * t2 + 179.0 * t4 - t6) / 5040.0)));
}

// Finds the latitude bf whose meridian arc equals x, then corrects for the distance y from the
// meridian. Nothing here removes scale or false offsets, so x and y must be given without them, as
// BL2GaussXY returns them.
void GaussXY2BL(double* B, double* L, double x, double y, double L0) {
    const ProjectionParams p = snapshot(0);
    const double x0 = x / p.arc[0];
    double bf = x0;
    // The iteration contracts by about 0.01 per step; the bound only stops it for non-finite input.
    for (int iter = 0; iter < 100; ++iter) {
        // Three sine terms are used: the fourth, arc[4], would move the result by about 0.03 mm.
        const double next = x0 - p.arc[1] * std::sin(2.0 * bf) - p.arc[2] * std::sin(4.0 * bf) -
                            p.arc[3] * std::sin(6.0 * bf);
        const bool done = std::fabs(next - bf) <= 1e-9;
        bf = next;
        if (done) break;
    }
    const double sb = std::sin(bf), cb = std::cos(bf), t = std::tan(bf);
    const double t2 = t * t, t4 = t2 * t2;
    const double eta2 = p.ep2 * cb * cb;
    const double N = p.a / std::sqrt(1.0 - p.e2 * sb * sb);
    const double u = y / N, u2 = u * u;
    *B = bf - (1.0 + eta2) * t / 2.0 *
                  (u2 - u2 * u2 * (5.0 + 3.0 * t2 + eta2 - 9.0 * eta2 * t2) / 12.0 +
                   u2 * u2 * u2 * (61.0 + 90.0 * t2 + 45.0 * t4) / 360.0);
    *L = (u - u * u2 * (1.0 + 2.0 * t2 + eta2) / 6.0 +
          u * u2 * u2 * (5.0 + 28.0 * t2 + 24.0 * t4 + 6.0 * eta2 + 8.0 * eta2 * t2) / 120.0) /
             cb +
         L0;
}

// Mode 1 counts zones from 180 degrees west and shifts back: 19 degrees with width 6 gives 34 * 6
// - 3 - 180 = 21.
double MidLongit(int mode, int zoneWidth, double lon) {
    const double o = mode == 1 ? 180.0 : 0.0;
    const double lp = o + lon * kR2D;
    const double mid =
        zoneWidth == 3 ? std::ceil((lp - 1.5) / 3.0) * 3.0 - o : std::ceil(lp / 6.0) * zoneWidth - 3.0 - o;
    return mid * kD2R;
}

double UTMCentralMeridian(int zone) {
    return (6.0 * zone - 183.0) * kD2R;
}

int UTMLatLon2Zone(const double* pos, int* bandZone) {
    const double lat = pos[0] * kR2D;
    const double lon = pos[1] * kR2D;
    // Written as a negation so that a NaN latitude is refused too.
    if (!(lat >= -80.0 && lat <= 84.0)) {
        bandZone[0] = '*';
        bandZone[1] = 0;
        return 0;
    }
    // Bands are 8 degrees high from -80: 52 gives floor(132 / 8) = 16, band U. From 80 up the
    // index would be 20, past the table, so X is extended to 84.
    bandZone[0] = lat < 80.0 ? kBands[static_cast<int>(std::floor((lat + 80.0) / 8.0))] : 'X';
    bandZone[1] = toInt(std::ceil((lon + 180.0) / 6.0));
    return bandZone[1];
}

// Zones 1 to 60 fix the central meridian, 61 and negative values select Greenwich, and the rest
// take it from the longitude. bandZone may be null, which is why the zone goes to bz first.
void CalcUTMXY(int zone, double* ne, const double* pos, int* bandZone) {
    const ProjectionParams p = snapshot(1);
    double L0;
    if (zone >= 1 && zone <= 60) {
        L0 = (6.0 * zone - 183.0) * kD2R;
    } else if (zone == 61 || zone < 0) {
        L0 = 0.0;
    } else {
        L0 = (zoneMeridianDeg(p.zoneWidth, pos[1] * kR2D + 180.0) - 180.0) * kD2R;
    }
    int bz[2];
    UTMLatLon2Zone(pos, bz);
    if (bandZone) {
        bandZone[0] = bz[0];
        bandZone[1] = bz[1];
    }
    double blh[3] = {pos[0], pos[1], pos[2]};
    if (!isCgcs2000(p)) {
        const double shift[3] = {0.0, 0.0, 0.0};
        toEllipsoid(p, pos, shift, blh);
    }
    double x, y;
    classical(p, &x, &y, blh[0], blh[1], L0);
    ne[0] = p.scale * x;
    // South of the equator 10000000 m is added to keep northings positive: -1000 becomes 9999000.
    if (ne[0] < 0.0) ne[0] += 10000000.0;
    ne[1] = p.scale * y + 500000.0;
}
