/*
 * Computes the geometric, atmospheric, antenna and Sun and Moon terms of satellite positioning,
 * and smooths pseudoranges with carrier phase. geodist gives a range and a line-of-sight vector,
 * satazel turns such a vector into azimuth and elevation, and the DOP, delay and mapping functions
 * work from those angles. Angles are passed in radians and lengths in metres; degrees and
 * semicircles stay inside the functions. The smoothing table is the only state this code keeps
 * between calls, so csmooth alone depends on the order in which epochs arrive.
 */
#include "gnss/models.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kD2R = kPi / 180.0;
constexpr double kR2D = 180.0 / kPi;
constexpr double kRe = 6378137.0;          // earth radius (m)
constexpr double kOmgE = 7.2921151467e-5;  // earth rotation rate (rad/s)
constexpr double kClight = 299792458.0;    // m/s
constexpr double kHion = 350000.0;         // ionosphere shell height (m)
constexpr double kAu = 149597870691.0;     // m
constexpr double kAs2R = 4.84813681109536e-6;
constexpr int kMaxDopSat = 198;

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// ---------------------------------------------------------------------------------------------
// Niell (1996) mapping-function coefficients at latitudes 15, 30, 45, 60, 75 deg.
constexpr double kNiellLat[5] = {15.0, 30.0, 45.0, 60.0, 75.0};
// Rows: hydrostatic average a, b, c; hydrostatic amplitude a, b, c; wet a, b, c.
constexpr double kNiell[9][5] = {
    {1.2769934e-3, 1.2683230e-3, 1.2465397e-3, 1.2196049e-3, 1.2045996e-3},
    {2.9153695e-3, 2.9152299e-3, 2.9288445e-3, 2.9022565e-3, 2.9024912e-3},
    {62.610505e-3, 62.837393e-3, 63.721774e-3, 63.824265e-3, 64.258455e-3},
    {0.0, 1.2709626e-5, 2.6523662e-5, 3.4000452e-5, 4.1202191e-5},
    {0.0, 2.1414979e-5, 3.0160779e-5, 7.2562722e-5, 11.723375e-5},
    {0.0, 9.0128400e-5, 4.3497037e-5, 84.795348e-5, 170.37206e-5},
    {5.8021897e-4, 5.6794847e-4, 5.8118019e-4, 5.9727542e-4, 6.1641693e-4},
    {1.4275268e-3, 1.5138625e-3, 1.4572752e-3, 1.5007428e-3, 1.7599082e-3},
    {4.3472961e-2, 4.6729510e-2, 4.3908931e-2, 4.4626982e-2, 5.4736038e-2},
};
constexpr double kNiellHeight[3] = {2.53e-5, 5.49e-3, 1.14e-3};

// Coefficient row interpolated linearly in |latitude| (deg), held at the end rows.
double niellCoef(int row, double absLat) {
    if (absLat <= kNiellLat[0]) return kNiell[row][0];
    if (absLat >= kNiellLat[4]) return kNiell[row][4];
    // At 40 degrees i is 1, the 30-degree column, and w is 10 / 15 = 0.667. The returns above keep
    // i + 1 inside the table, and the formula relies on its even 15-degree spacing.
    const int i = static_cast<int>(absLat / 15.0) - 1;  // 0..3
    const double w = (absLat - kNiellLat[i]) / 15.0;
    return kNiell[row][i] * (1.0 - w) + kNiell[row][i + 1] * w;
}

// Continued fraction in sin(el), scaled by its numerator so that it is 1 at the zenith and grows
// toward the horizon.
double mapf(double el, double a, double b, double c) {
    const double s = std::sin(el);
    return (1.0 + a / (1.0 + b / (1.0 + c))) / (s + a / (s + b / (s + c)));
}

// var must hold 19 values spaced step degrees apart; angles beyond the table take an end value.
// With step 5, an angle of 47 gives a = 9.4, hence 0.6 of var[9] plus 0.4 of var[10].
double interpVariation(const double* var, double ang, double step) {
    const double a = ang / step;
    if (!(a >= 0.0)) return var[0];  // also NaN
    if (a >= 18.0) return var[18];
    const int i = static_cast<int>(a);
    const double w = a - i;
    return var[i] * (1.0 - w) + var[i + 1] * w;
}

// ---------------------------------------------------------------------------------------------
// Carrier-smoothing state of receivers 1-4, satellites 1-198, slots 0-2.
struct SmoothState {
    double ps;    // smoothed pseudorange (m)
    double lp;    // last carrier phase (cycles)
    int32_t n;    // epochs smoothed
    GnssTime t0;  // time of the last observation
};
constexpr int kSmoothRcv = 4;
std::mutex g_smoothLock;
SmoothState g_smooth[kSmoothRcv][kMaxSat][kNFreq];

// Changes nothing in st but the count, and that only to restart. csmooth stores the new range,
// phase and time afterwards, so st describes the previous epoch throughout, and the lock must be
// held.
double smoothSlot(SmoothState& st, GnssTime time, double P, double L, double lam, double D, bool lli) {
    if (lli || lam <= 0.0) {
        st.n = 0;
        return P;
    }
    if (st.n <= 0) return P;
    const double dt = timediff(time, st.t0);
    // Three measures of the range change since the last epoch: -u from Doppler, whose sign is
    // opposite to the range rate, v from the code and a from the carrier. With lam 0.19, D -1000
    // and dt 1, u is -190, a growth of 190 m; a code change of 191 m then gives w = -1.
    const double u = dt * lam * D;
    const double v = P - st.ps;
    const double w = -u - v;
    const double a = lam * (L - st.lp);
    // The code has to agree with Doppler or carrier within 5 m, or within 20 m of Doppler if
    // carrier and Doppler match to 5 cycles. Otherwise, or after a gap of 10 s, averaging restarts
    // from the raw code.
    const bool consistent =
        std::fabs(w) < 5.0 || std::fabs(a - v) < 5.0 || (std::fabs(a + u) < 5.0 * lam && std::fabs(w) < 20.0);
    if (!consistent || std::fabs(dt) >= 10.0) {
        st.n = 0;
        return P;
    }
    if (std::fabs(w) > 100.0 && std::fabs(a - v) > 100.0) {
        if (std::fabs(v) > 26981.32122) {
            st.n = 0;
            return P;
        }
        return st.ps + a;
    }
    const double n = st.n;
    // k is the code change in whole milliseconds of light travel, e.g. 1 for v = 299800 m.
    // Removing it lets the carrier still match Doppler when a receiver clock step appears in code
    // and carrier only.
    const double k = std::floor(v * 1000.0 / kClight + 0.5);
    if (std::fabs(a + u) < 5.0 * lam || std::fabs(a + u - k * kClight / 1000.0) < 5.0 * lam) {
        // The new code gets weight 1 / n: with n = 4, P = 100 and a prediction of 104 the result
        // is 25 + 78 = 103.
        return P / n + (st.ps + a) * (n - 1.0) / n;
    }
    // When carrier and Doppler disagree, the prediction closer to the code change carries the
    // average forward.
    return P / n + (std::fabs(w) < std::fabs(a - v) ? st.ps - u : st.ps + a) * (n - 1.0) / n;
}

}  // namespace

double geodist(const double* rs, const double* rr, double* e) {
    // A satellite position inside the earth radius, such as all zeros, returns -1 with e
    // unwritten, so check the sign before using e.
    if (std::sqrt(dot3(rs, rs)) < kRe) return -1.0;
    for (int i = 0; i < 3; ++i) e[i] = rs[i] - rr[i];
    const double r = std::sqrt(dot3(e, e));
    for (int i = 0; i < 3; ++i) e[i] /= r;
    // Sagnac term: accounts for the earth's rotation during signal travel without rotating rs. e
    // remains the direction to the unrotated position.
    return r + kOmgE * (rs[0] * rr[1] - rs[1] * rr[0]) / kClight;
}

double satazel(const double* pos, const double* e, double* azel) {
    double az = 0.0, el = kPi / 2.0;
    if (pos[2] > -kRe) {
        double enu[3];
        ecef2enu(pos, e, enu);
        // Near the zenith azimuth has no meaning, so a horizontal component under 1e-6 gives 0
        // instead of noise.
        az = enu[0] * enu[0] + enu[1] * enu[1] < 1e-12 ? 0.0 : std::atan2(enu[0], enu[1]);
        if (az < 0.0) az += 2.0 * kPi;
        el = std::asin(enu[2]);
    }
    if (azel) {
        azel[0] = az;
        azel[1] = el;
    }
    return el;
}

void dops(int ns, const double* azel, double* dop, double elmin) {
    double H[4 * kMaxDopSat];
    double Q[16];
    // Cleared first, so zeros mean that fewer than four satellites were usable or the geometry was
    // singular, not that it was perfect.
    for (int i = 0; i < 4; ++i) dop[i] = 0.0;
    int n = 0;
    // The limit counts entries examined, not entries kept, and bounds the writes into H.
    for (int i = 0; i < ns && i < kMaxDopSat; ++i) {
        const double az = azel[2 * i], el = azel[2 * i + 1];
        if (el < elmin || el <= 0.0) continue;
        const double cosel = std::cos(el), sinel = std::sin(el);
        H[4 * n] = cosel * std::sin(az);
        H[4 * n + 1] = cosel * std::cos(az);
        H[4 * n + 2] = sinel;
        H[4 * n + 3] = 1.0;
        ++n;
    }
    if (n < 4) return;
    // H is stored as a 4 x n matrix (one column per satellite): Q = H H'.
    matmul("NT", 4, 4, n, 1.0, H, H, 0.0, Q);
    if (matinv(Q, 4) != 0) return;
    // The diagonal of Q, at 0, 5, 10 and 15, belongs to east, north, up and clock; the sums give
    // GDOP, PDOP, HDOP and VDOP in that order.
    const double g = Q[0] + Q[5] + Q[10] + Q[15];
    const double p = Q[0] + Q[5] + Q[10];
    const double h = Q[0] + Q[5];
    const double v = Q[10];
    dop[0] = g > 0.0 ? std::sqrt(g) : 0.0;
    dop[1] = p > 0.0 ? std::sqrt(p) : 0.0;
    dop[2] = h > 0.0 ? std::sqrt(h) : 0.0;
    dop[3] = v > 0.0 ? std::sqrt(v) : 0.0;
}

double ionmodel(GnssTime t, const double* ion, const double* pos, const double* azel) {
    static const double kDefault[8] = {1.118e-08, -7.451e-09, -5.961e-08, 1.192e-07,
                                       116700.0,  -229400.0,  -131100.0,  1049000.0};
    if (pos[2] < -1e3 || azel[1] <= 0.0) return 0.0;
    bool allZero = true;
    for (int i = 0; i < 8; ++i) allZero = allZero && ion[i] == 0.0;
    if (allZero) ion = kDefault;

    const double el = azel[1] / kPi;  // semicircles
    // psi is the earth-centred angle to the pierce point, in semicircles like phi and lam.
    // Limiting phi to 0.416, about 75 degrees, keeps the cosine it is divided by away from zero.
    const double psi = 0.0137 / (el + 0.11) - 0.022;
    double phi = pos[0] / kPi + psi * std::cos(azel[0]);
    if (phi > 0.416) {
        phi = 0.416;
    } else if (phi < -0.416) {
        phi = -0.416;
    }
    const double lam = pos[1] / kPi + psi * std::sin(azel[0]) / std::cos(phi * kPi);
    phi += 0.064 * std::cos((lam - 1.617) * kPi);

    int week = 0;
    double tt = 43200.0 * lam + time2gpst(t, &week);
    // floor also wraps negative times into the day: -1000 becomes 85400.
    tt -= std::floor(tt / 86400.0) * 86400.0;

    const double f = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
    double amp = ion[0] + phi * (ion[1] + phi * (ion[2] + phi * ion[3]));
    double per = ion[4] + phi * (ion[5] + phi * (ion[6] + phi * ion[7]));
    if (amp < 0.0) amp = 0.0;
    if (per < 72000.0) per = 72000.0;
    const double x = 2.0 * kPi * (tt - 50400.0) / per;
    // The half cosine peaks at 50400 s, 14:00 local time, and reaches zero at pi / 2, so the delay
    // joins the constant 5 ns, about 1.5 m, without a step.
    return kClight * f * (std::fabs(x) < 1.5707963267948966 ? 5e-9 + amp * std::cos(x) : 5e-9);
}

double ionmapf(const double* pos, const double* azel) {
    if (pos[2] >= kHion) return 1.0;
    // The asin gives the zenith angle at the shell. At height 0 and 30 degrees elevation its sine
    // is 0.948 * 0.866 = 0.821, for a factor of 1.75.
    return 1.0 / std::cos(std::asin((kRe + pos[2]) / (kRe + kHion) * std::sin(kPi / 2.0 - azel[1])));
}

double ionppp(const double* pos, const double* azel, double re, double hion, double* posp) {
    const double rp = re / (re + hion) * std::cos(azel[1]);
    const double ap = kPi / 2.0 - azel[1] - std::asin(rp);
    const double sinap = std::sin(ap);
    const double tanap = std::tan(ap);
    const double cosaz = std::cos(azel[0]);
    posp[0] = std::asin(std::sin(pos[0]) * std::cos(ap) + std::cos(pos[0]) * sinap * cosaz);
    const double dl = std::asin(sinap * std::sin(azel[0]) / std::cos(posp[0]));
    // Above 70 degrees latitude the path may cross the pole, where asin cannot tell dl from pi -
    // dl; the tangent test picks the second. posp[1] is not wrapped and may exceed pi.
    if ((pos[0] > 1.2217304763960306 && tanap * cosaz > std::tan(kPi / 2.0 - pos[0])) ||
        (pos[0] < -1.2217304763960306 && -tanap * cosaz > std::tan(kPi / 2.0 + pos[0]))) {
        posp[1] = pos[1] + kPi - dl;
    } else {
        posp[1] = pos[1] + dl;
    }
    return 1.0 / std::sqrt(1.0 - rp * rp);
}

double tropmodel(GnssTime, const double* pos, const double* azel, double humi) {
    if (pos[2] < -100.0 || pos[2] > 1e4 || azel[1] <= 0.0) return 0.0;
    const double hgt = pos[2] < 0.0 ? 0.0 : pos[2];
    const double pres = 1013.25 * std::pow(1.0 - 2.2557e-5 * hgt, 5.2568);
    const double temp = 15.0 - 6.5e-3 * hgt + 273.16;
    // humi is a fraction; 0 makes e, and with it the wet delay, zero.
    const double e = 6.108 * humi * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    const double z = kPi / 2.0 - azel[1];
    // At height 0 and latitude 45 degrees the zenith value is 0.0022768 * 1013.25 = 2.31 m, and 1
    // / cos(z) doubles it at 30 degrees elevation.
    const double trph =
        0.0022768 * pres / (1.0 - 0.00266 * std::cos(2.0 * pos[0]) - 0.00028 * hgt / 1e3) / std::cos(z);
    const double trpw = 0.002277 * (1255.0 / temp + 0.05) * e / std::cos(z);
    return trph + trpw;
}

double tropmapf(GnssTime time, const double* pos, const double* azel, double* mapfw) {
    trace(4, "tropmapf: pos=%10.6f %11.6f %6.1f azel=%5.1f %4.1f\n", pos[0] * kR2D, pos[1] * kR2D, pos[2],
          azel[0] * kR2D, azel[1] * kR2D);
    if (pos[2] < -1000.0 || pos[2] > 20000.0 || azel[1] <= 0.0) {
        if (mapfw) *mapfw = 0.0;
        return 0.0;
    }
    const double el = azel[1];
    const double lat = pos[0] * kR2D;
    const double absLat = std::fabs(lat);
    // Seasons are opposite in the south, hence the half-year shift. On day 28 cosy is 1 in the
    // north, subtracting the full amplitude, and -1 in the south.
    const double y = (time2doy(time) - 28.0) / 365.25 + (lat < 0.0 ? 0.5 : 0.0);
    const double cosy = std::cos(2.0 * kPi * y);
    double ah[3], aw[3];
    for (int k = 0; k < 3; ++k) {
        ah[k] = niellCoef(k, absLat) - niellCoef(k + 3, absLat) * cosy;
        aw[k] = niellCoef(k + 6, absLat);
    }
    // Height correction per kilometre above sea level, added to the hydrostatic factor but not to
    // the wet one.
    const double dm =
        (1.0 / std::sin(el) - mapf(el, kNiellHeight[0], kNiellHeight[1], kNiellHeight[2])) * pos[2] / 1e3;
    if (mapfw) *mapfw = mapf(el, aw[0], aw[1], aw[2]);
    return mapf(el, ah[0], ah[1], ah[2]) + dm;
}

void antmodel(const AntennaPcv* pcv, const double* del, const double* azel, int opt, double* dant) {
    trace(4, "antmodel: azel=%6.1f %4.1f opt=%d\n", azel[0] * kR2D, azel[1] * kR2D, opt);
    const double cosel = std::cos(azel[1]);
    const double e[3] = {std::sin(azel[0]) * cosel, std::cos(azel[0]) * cosel, std::sin(azel[1])};
    for (int i = 0; i < kNFreq; ++i) {
        double off[3];
        for (int j = 0; j < 3; ++j) off[j] = pcv->offset[i][j] + (del ? del[j] : 0.0);
        // An offset toward the satellite shortens the path, hence the minus sign. The variation
        // table runs over zenith angle, so elevation is turned into 90 - el.
        dant[i] =
            -dot3(off, e) + (opt ? interpVariation(pcv->variation[i], 90.0 - azel[1] * kR2D, 5.0) : 0.0);
    }
    trace(5, "antmodel: dant=%6.3f %6.3f\n", dant[0], dant[1]);
}

void antmodel_s(const AntennaPcv* pcv, double nadir, double* dant) {
    trace(4, "antmodel_s: nadir=%6.1f\n", nadir * kR2D);
    // Only the variation is applied, not the offset; with 1-degree steps the table ends at 18
    // degrees from nadir.
    for (int i = 0; i < kNFreq; ++i) dant[i] = interpVariation(pcv->variation[i], nadir * kR2D, 1.0);
    trace(5, "antmodel_s: dant=%6.3f %6.3f\n", dant[0], dant[1]);
}

void sunmoonpos_eci(GnssTime tut, double* rsun, double* rmoon) {
    const GnssTime j2000 = {946728000, 0.0};
    trace(4, "sunmoonpos_eci: tut=%s\n", time_str(tut, 3));
    // Julian centuries from 2000-01-01 12:00, the time unit of the series below.
    const double t = timediff(tut, j2000) / 86400.0 / 36525.0;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    auto arg = [&](double c0, double c1, double c2, double c3, double c4) {
        return std::fmod((c0 + c1 * t + c2 * t2 + c3 * t3 + c4 * t4) * kAs2R, 2.0 * kPi);
    };
    const double l = arg(485868.249036, 1717915923.2178, 31.8792, 0.051635, -0.0002447);
    const double lp = arg(1287104.79305, 129596581.0481, -0.5532, 0.000136, -0.00001149);
    const double F = arg(335779.526232, 1739527262.8478, -12.7512, -0.001037, 0.00000417);
    const double D = arg(1072260.70369, 1602961601.209, -6.3706, 0.006593, -0.00003169);
    const double eps = (23.439291 - 0.0130042 * t) * kD2R;
    const double sine = std::sin(eps), cose = std::cos(eps);

    if (rsun) {
        const double Ms = (357.5277233 + 35999.05034 * t) * kD2R;
        const double ls =
            (280.460 + 36000.770 * t + 1.914666471 * std::sin(Ms) + 0.019994643 * std::sin(2.0 * Ms)) * kD2R;
        const double rs = kAu * (1.000140612 - 0.016708617 * std::cos(Ms) - 0.000139589 * std::cos(2.0 * Ms));
        const double sl = std::sin(ls), cl = std::cos(ls);
        rsun[0] = rs * cl;
        rsun[1] = rs * cose * sl;
        rsun[2] = rs * sine * sl;
        trace(5, "rsun =%.3f %.3f %.3f\n", rsun[0], rsun[1], rsun[2]);
    }
    if (rmoon) {
        const double lm = (218.32 + 481267.883 * t + 6.29 * std::sin(l) - 1.27 * std::sin(l - 2.0 * D) +
                           0.66 * std::sin(2.0 * D) + 0.21 * std::sin(2.0 * l) - 0.19 * std::sin(lp) -
                           0.11 * std::sin(2.0 * F)) *
                          kD2R;
        const double pm = (5.13 * std::sin(F) + 0.28 * std::sin(l + F) - 0.28 * std::sin(F - l) -
                           0.17 * std::sin(F - 2.0 * D)) *
                          kD2R;
        // Distance from horizontal parallax: the mean of 0.9508 degrees alone gives about 384000
        // km.
        const double rm = kRe / std::sin((0.9508 + 0.0518 * std::cos(l) + 0.0095 * std::cos(l - 2.0 * D) +
                                          0.0078 * std::cos(2.0 * D) + 0.0028 * std::cos(2.0 * l)) *
                                         kD2R);
        const double sl = std::sin(lm), cl = std::cos(lm), sp = std::sin(pm), cp = std::cos(pm);
        rmoon[0] = rm * cp * cl;
        rmoon[1] = rm * (cose * cp * sl - sine * sp);
        rmoon[2] = rm * (sine * cp * sl + cose * sp);
        trace(5, "rmoon=%.3f %.3f %.3f\n", rmoon[0], rmoon[1], rmoon[2]);
    }
}

void sunmoonpos(GnssTime tutc, const double* erpv, double* rsun, double* rmoon, double* gmst) {
    static const double kNoErp[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (!erpv) erpv = kNoErp;
    trace(4, "sunmoonpos: tutc=%s\n", time_str(tutc, 3));
    // erpv[2] is UT1 - UTC in seconds. The series take UT1, while eci2ecef below is given UTC
    // together with erpv.
    const GnssTime tut = timeadd(tutc, erpv[2]);
    double rs[3], rm[3], U[9], gmst_ = 0.0;
    // Inertial vectors go into locals because matmul cannot write over its own input; null skips a
    // body nobody asked for.
    sunmoonpos_eci(tut, rsun ? rs : nullptr, rmoon ? rm : nullptr);
    eci2ecef(tutc, erpv, U, &gmst_);
    if (rsun) matmul("NN", 3, 1, 3, 1.0, U, rs, 0.0, rsun);
    if (rmoon) matmul("NN", 3, 1, 3, 1.0, U, rm, 0.0, rmoon);
    if (gmst) *gmst = gmst_;
}

void csmooth(ObsSet* obs, const NavData* nav, int ns) {
    trace(3, "csmooth: nobs=%d,ns=%d\n", obs ? obs->count : 0, ns);
    if (!obs || !nav || ns < 1 || obs->count < 1 || !obs->data) return;
    std::lock_guard<std::mutex> lock(g_smoothLock);
    for (int i = 0; i < obs->count; ++i) {
        ObsData& o = obs->data[i];
        if (o.receiver < 1 || o.receiver > kSmoothRcv || o.sat < 1 || o.sat > kMaxSat) continue;
        for (int f = 0; f < kNFreq; ++f) {
            SmoothState& st = g_smooth[o.receiver - 1][o.sat - 1][f];
            const double P = o.range[f], L = o.phase[f];
            // Without both code and carrier the range is zeroed but the state kept, so smoothing
            // can resume if data return within 10 s.
            if (P == 0.0 || L == 0.0) {
                o.range[f] = 0.0;
                continue;
            }
            const double out = smoothSlot(st, o.time, P, L, nav->wavelength[o.sat - 1][f], o.doppler[f],
                                          (o.lli[f] & 1) != 0);
            // The state may only be updated now, after smoothSlot has read the old one. The count
            // stops growing at ns: with ns = 100 new code keeps a weight of 1 / 100. After a
            // restart n becomes 1, so the next epoch still returns the raw code.
            st.ps = out;
            if (st.n < ns) ++st.n;
            st.lp = L;
            st.t0 = o.time;
            o.range[f] = out;
        }
    }
}
