/*
 * Checks the GNSS model functions against values worked out independently: closed forms, small
 * geometric reconstructions, a coefficient table read from the data folder, and ERFA results
 * obtained through a Python script. Most tests stand alone and only pass arrays in and compare
 * what comes back. The carrier-smoothing tests differ, because csmooth remembers each receiver and
 * satellite between calls. Their epochs therefore have to run in the written order, and the two
 * tests use different satellites so that neither inherits the other's state. SmoothFixture, epoch
 * and truth supply the wavelengths, the simulated observations and the noise-free range for them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "proj_oracle.h"
#include "run_command.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kD2R = kPi / 180.0;
constexpr double kRe = 6378137.0;
constexpr double kC = 299792458.0;
constexpr double kOmega = 7.2921151467e-5;

// Passes the calendar fields straight to epoch2time and applies no leap seconds, so the caller
// decides which time scale the result stands for.
GnssTime utc(int y, int mo, int d, int h = 0, int mi = 0, double s = 0.0) {
    const double ep[6] = {double(y), double(mo), double(d), double(h), double(mi), s};
    return epoch2time(ep);
}

// Rounding can push the cosine of two nearly parallel vectors just past 1, where acos would give
// NaN, hence the clamp. A zero vector makes the quotient NaN, which fmax drops in favour of -1, so
// the result is pi and a tolerance check fails rather than passing unnoticed.
double angle(const double* a, const double* b) {
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / na / nb;
    return std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
}

// ---------------------------------------------------------------------------------------------
// Geometry

// The Sagnac-corrected range equals the inertial light path to a receiver that
// turns with the earth during the flight.
TEST(Models, GeodistMatchesRotatingReceiver) {
    const double sats[][3] = {{26.6e6, 0, 0}, {0, 26.6e6, 0}, {-13.1e6, 20.2e6, 9.4e6}, {15e6, -18e6, 12e6}};
    const double rcvs[][3] = {{kRe, 0, 0}, {4.1e6, 3.0e6, 3.8e6}, {-2.5e6, 4.5e6, 3.7e6}};
    for (const auto& rs : sats)
        for (const auto& rr : rcvs) {
            // Range and flight time depend on each other, so they are solved by iteration from a
            // typical 0.07 s. The receiver moves at under 500 m/s against the speed of light, so
            // each pass shrinks the error by a factor of over 500,000 and five passes are ample.
            double tau = 0.07, range = 0.0;
            for (int k = 0; k < 5; ++k) {
                // In the inertial frame fixed at emission, the receiver has turned eastward by
                // this angle when the signal arrives, about 33 m on the equator for 0.07 s.
                const double a = kOmega * tau;
                const double r[3] = {rr[0] * std::cos(a) - rr[1] * std::sin(a),
                                     rr[0] * std::sin(a) + rr[1] * std::cos(a), rr[2]};
                range = std::sqrt(std::pow(rs[0] - r[0], 2) + std::pow(rs[1] - r[1], 2) +
                                  std::pow(rs[2] - r[2], 2));
                tau = range / kC;
            }
            double e[3];
            const double d = geodist(rs, rr, e);
            EXPECT_NEAR(d, range, 1e-3);
            const double g = std::sqrt(std::pow(rs[0] - rr[0], 2) + std::pow(rs[1] - rr[1], 2) +
                                       std::pow(rs[2] - rr[2], 2));
            // The unit vector is expected from the unrotated positions: the rotation correction
            // goes into the range only, not into the direction.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], (rs[i] - rr[i]) / g, 1e-15);
        }
    // This satellite radius is one metre less than kRe, which geodist must reject with -1 instead
    // of returning a distance.
    const double inside[3] = {0, 0, 6378136.0}, rr[3] = {kRe, 0, 0};
    double e[3];
    EXPECT_EQ(geodist(inside, rr, e), -1.0);
}

TEST(Models, SatazelDirections) {
    const double s = std::sqrt(0.5);
    struct Case {
        double lat, lon;
        double e[3];
        double az, el;
    };
    // At latitude 0 and longitude 0 the local axes are up = +x, east = +y and north = +z, so {0,
    // -1, 0} looks west. Its expected azimuth is 3*pi/2 and not -pi/2, which fixes the range at 0
    // to 2*pi. At the zenith azimuth is undefined and 0 is expected. At the north pole with
    // longitude 0, north is -x, so +x lies at azimuth pi.
    const Case cases[] = {
        {0, 0, {1, 0, 0}, 0, kPi / 2},   {0, 0, {0, 1, 0}, kPi / 2, 0},
        {0, 0, {0, 0, 1}, 0, 0},         {0, 0, {0, -1, 0}, 3 * kPi / 2, 0},
        {0, 0, {0, 0, -1}, kPi, 0},      {0, 0, {s, s, 0}, kPi / 2, kPi / 4},
        {0, 90, {-1, 0, 0}, kPi / 2, 0}, {0, 90, {0, s, s}, 0, kPi / 4},
        {90, 0, {1, 0, 0}, kPi, 0},      {0, 0, {s, 0, -s}, kPi, kPi / 4},
    };
    for (const Case& c : cases) {
        const double pos[3] = {c.lat * kD2R, c.lon * kD2R, 100.0};
        double azel[2];
        // The elevation comes back twice, as the return value and in azel[1], and both are
        // checked.
        EXPECT_NEAR(satazel(pos, c.e, azel), c.el, 1e-12);
        EXPECT_NEAR(azel[0], c.az, 1e-12) << c.lat << " " << c.lon << " " << c.e[0] << c.e[1] << c.e[2];
        EXPECT_NEAR(azel[1], c.el, 1e-12);
    }
    // A receiver at or below the earth's centre sees everything at the zenith.
    const double deep[3] = {0.3, 0.2, -kRe}, e[3] = {0, 1, 0};
    // Starting from 9 shows that the azimuth is really written and was not 0 beforehand.
    double azel[2] = {9, 9};
    EXPECT_EQ(satazel(deep, e, azel), kPi / 2);
    EXPECT_EQ(azel[0], 0.0);
}

// One satellite at the zenith and k spread evenly in azimuth at one elevation
// have closed-form dilutions.
TEST(Models, DopsClosedForm) {
    for (int k : {3, 5, 8}) {
        for (double elDeg : {10.0, 35.0}) {
            std::vector<double> azel = {0.3, kPi / 2};
            for (int i = 0; i < k; ++i) {
                azel.push_back(0.4 + 2 * kPi * i / k);
                azel.push_back(elDeg * kD2R);
            }
            // Below the mask or the horizon: ignored.
            azel.insert(azel.end(), {1.0, 4.0 * kD2R, 2.0, -0.1, 3.0, 0.0});
            const double c = std::cos(elDeg * kD2R), s = std::sin(elDeg * kD2R);
            // For k >= 3 even azimuths the sums of sin^2 and cos^2 are both k/2, so each
            // horizontal axis has variance 2/(k*c*c) and the two add up to qh. Up and clock share
            // the matrix [[k*s*s+1, k*s+1], [k*s+1, k+1]], the 1s coming from the zenith
            // satellite. Its determinant reduces to k*(1-s)^2, and inverting it gives qv and qt.
            const double qh = 4.0 / (k * c * c), qv = (k + 1.0) / (k * (1 - s) * (1 - s));
            const double qt = (k * s * s + 1.0) / (k * (1 - s) * (1 - s));
            double dop[4];
            dops(static_cast<int>(azel.size() / 2), azel.data(), dop, 5.0 * kD2R);
            // The output order is geometric, position, horizontal, vertical; only the first
            // includes the clock term qt.
            EXPECT_NEAR(dop[0], std::sqrt(qh + qv + qt), 1e-9) << k << " " << elDeg;
            EXPECT_NEAR(dop[1], std::sqrt(qh + qv), 1e-9);
            EXPECT_NEAR(dop[2], std::sqrt(qh), 1e-9);
            EXPECT_NEAR(dop[3], std::sqrt(qv), 1e-9);
        }
    }
    // Fewer than four satellites above the mask: all zero.
    const double three[] = {0, 1.0, 2, 0.5, 4, 0.7, 1, 0.02};
    double dop[4] = {9, 9, 9, 9};
    dops(4, three, dop, 0.1);
    for (double d : dop) EXPECT_EQ(d, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Atmosphere

// With only alpha0 and beta0 set the delay is c*F*(5e-9 + alpha0*cos x) in the
// day and c*F*5e-9 at night; at the zenith F = 1 + 16*0.03^3 and, at longitude 0
// looking north, the local time is the GPS second of the day.
TEST(Models, KlobucharDayAndNight) {
    const double F = 1.0 + 16.0 * std::pow(0.03, 3);
    const double pos[3] = {0.0, 0.0, 0.0}, zenith[2] = {0.0, kPi / 2};
    const GnssTime week0 = gpst2time(2200, 0.0);
    struct Case {
        double a0, b0, tow, expect;
        const char* what;
    };
    const double P = 100000.0, a0 = 2e-8;
    // The phase is x = 2*pi*(t - 50400)/P. With P = 100000 the day part ends a quarter period,
    // 25000 s, after the peak, and the two dusk cases sit 10 s either side of that. Just before
    // dusk the cosine term still adds about 4 mm, far above the 1e-9 tolerance. In the last case a
    // period of 10000 s taken literally would already be night 17999 s after the peak; held at
    // 72000 s, the quarter period is 18000 s and one second of day is left.
    const Case cases[] = {
        {a0, P, 50400.0, kC * F * (5e-9 + a0), "peak at 14:00"},
        {a0, P, 50400.0 + 86400.0 * 3, kC * F * (5e-9 + a0), "peak on another day"},
        {a0, P, 50400.0 - P / 6, kC * F * (5e-9 + a0 * 0.5), "x = -pi/3"},
        {a0, P, 50400.0 + P / 4 - 10, kC * F * (5e-9 + a0 * std::cos(kPi / 2 - 2 * kPi * 10 / P)),
         "just before dusk"},
        {a0, P, 50400.0 + P / 4 + 10, kC * F * 5e-9, "night"},
        {-a0, P, 50400.0, kC * F * 5e-9, "negative amplitude held at 0"},
        {a0, 10000.0, 50400.0 + 17999.0, kC * F * (5e-9 + a0 * std::cos(2 * kPi * 17999.0 / 72000.0)),
         "period held at 72,000 s"},
    };
    for (const Case& c : cases) {
        // The four alpha coefficients come first and the four beta coefficients follow, so beta0
        // is element 4.
        const double ion[8] = {c.a0, 0, 0, 0, c.b0, 0, 0, 0};
        EXPECT_NEAR(ionmodel(timeadd(week0, c.tow), ion, pos, zenith), c.expect, 1e-9) << c.what;
    }
    // An all-zero coefficient set makes ionmodel fall back on built-in values, and the second
    // array must equal those for the exact comparison below to hold.
    const double zeros[8] = {}, defaults[8] = {1.118e-08, -7.451e-09, -5.961e-08, 1.192e-07,
                                               116700.0,  -229400.0,  -131100.0,  1049000.0};
    const double azel[2] = {1.0, 0.4}, where[3] = {0.6, 2.0, 50.0};
    const GnssTime t = timeadd(week0, 43000.0);
    EXPECT_GT(ionmodel(t, zeros, where, azel), 0.0);
    EXPECT_EQ(ionmodel(t, zeros, where, azel), ionmodel(t, defaults, where, azel));
    // Either condition alone gives zero delay: a height below -1000 m, or an elevation that is not
    // positive.
    const double low[3] = {0.6, 2.0, -1000.1}, flat[2] = {1.0, 0.0};
    EXPECT_EQ(ionmodel(t, defaults, low, azel), 0.0);
    EXPECT_EQ(ionmodel(t, defaults, where, flat), 0.0);
}

// Pierce point and slant factor against the intersection of the line of sight
// with the shell, on a sphere.
TEST(Models, IonospherePiercePointGeometry) {
    const double R = kRe, H = 350000.0;
    struct Case {
        double lat, lon, az, el;
    };
    // The cases at latitudes 85 and -84 look poleward at low elevation. Their pierce points lie
    // about 10 degrees away and so beyond the pole, where the longitude swings to the far side and
    // a plain arcsine formula would pick the wrong branch.
    const Case cases[] = {{0, 0, 0, 90},     {35, 139, 0.5, 20},  {-20, -60, 3.9, 45}, {50, 10, 5.5, 5},
                          {85, 20, 0.1, 10}, {-84, 100, 3.2, 12}, {72, -30, 6.0, 30}};
    for (const Case& c : cases) {
        const double lat = c.lat * kD2R, lon = c.lon * kD2R, az = c.az, el = c.el * kD2R;
        const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
        const double east[3] = {-std::sin(lon), std::cos(lon), 0};
        const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                                 std::cos(lat)};
        double d[3], r0[3];
        for (int i = 0; i < 3; ++i) {
            d[i] = std::cos(el) * std::sin(az) * east[i] + std::cos(el) * std::cos(az) * north[i] +
                   std::sin(el) * up[i];
            r0[i] = R * up[i];
        }
        // Setting |r0 + s*d| = R + H gives s*s + b*s + cc = 0, because d has unit length. The
        // receiver is inside the shell, so cc is negative and the roots have opposite signs; the
        // larger one is the crossing ahead along the line of sight.
        const double b = 2 * (r0[0] * d[0] + r0[1] * d[1] + r0[2] * d[2]);
        const double cc = R * R - (R + H) * (R + H);
        const double s = (-b + std::sqrt(b * b - 4 * cc)) / 2;
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = r0[i] + s * d[i];
        const double plat = std::asin(p[2] / (R + H)), plon = std::atan2(p[1], p[0]);
        // Cosine of the angle between the line of sight and the vertical at the pierce point, not
        // at the receiver; its inverse is the slant factor.
        const double cosz = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (R + H);

        const double pos[3] = {lat, lon, 0.0}, azel[2] = {az, el};
        double pp[2];
        const double slant = ionppp(pos, azel, R, H, pp);
        EXPECT_NEAR(pp[0], plat, 1e-9) << c.lat << " " << c.az;
        // Longitudes may differ by a full turn and still name the same place, so they are compared
        // modulo 2*pi.
        EXPECT_NEAR(std::remainder(pp[1] - plon, 2 * kPi), 0.0, 1e-9) << c.lat << " " << c.az;
        EXPECT_NEAR(slant, 1.0 / cosz, 1e-9);
        if (c.lat < 70) {
            // ionmapf takes no radius or shell height, so this agreement ties its internal values
            // to the R and H used here.
            EXPECT_NEAR(ionmapf(pos, azel), 1.0 / cosz, 1e-9);
        }
    }
    // A receiver as high as the shell has no layer above it to cross obliquely, so the factor is 1
    // even at this low elevation.
    const double high[3] = {0.3, 0.3, 350000.0}, azel[2] = {0.0, 0.1};
    EXPECT_EQ(ionmapf(high, azel), 1.0);
}

TEST(Models, Saastamoinen) {
    const GnssTime t = utc(2024, 5, 1);
    const double zen[2] = {0.0, kPi / 2}, el30[2] = {1.0, kPi / 6};
    // At 45 degrees cos(2*lat) is 0 and the height is 0, so the gravity correction drops out and
    // leaves only the constant times pressure, about 2.307 m.
    const double sea45[3] = {kPi / 4, 0.3, 0.0};
    // Dry zenith delay at sea level, 45 deg: 0.0022768 m/hPa times standard pressure.
    EXPECT_NEAR(tropmodel(t, sea45, zen, 0.0), 0.0022768 * 1013.25, 1e-9);
    // At 30 degrees elevation the zenith angle is 60 degrees and 1/cos(60) = 2, hence twice the
    // zenith delay.
    EXPECT_NEAR(tropmodel(t, sea45, el30, 0.0), 2 * 0.0022768 * 1013.25, 1e-9);
    // Humidity 0 leaves the dry part alone, so the difference isolates the wet part. Doubling the
    // humidity to 1.0 must double it.
    const double wet = tropmodel(t, sea45, zen, 0.5) - tropmodel(t, sea45, zen, 0.0);
    EXPECT_GT(wet, 0.05);
    EXPECT_LT(wet, 0.15);
    EXPECT_NEAR(tropmodel(t, sea45, zen, 1.0) - tropmodel(t, sea45, zen, 0.0), 2 * wet, 1e-12);
    // Heights from -100 m up to 0 are treated as sea level, whereas below -100 m or above 10000 m
    // the delay is 0. The test values lie just on either side of these limits.
    const double below[3] = {kPi / 4, 0.3, -50.0}, deep[3] = {kPi / 4, 0.3, -100.1};
    const double top[3] = {kPi / 4, 0.3, 10000.0}, above[3] = {kPi / 4, 0.3, 10001.0};
    EXPECT_EQ(tropmodel(t, below, el30, 0.7), tropmodel(t, sea45, el30, 0.7));
    EXPECT_EQ(tropmodel(t, deep, el30, 0.7), 0.0);
    EXPECT_GT(tropmodel(t, top, el30, 0.7), 0.0);
    EXPECT_EQ(tropmodel(t, above, el30, 0.7), 0.0);
    const double flat[2] = {0.0, 0.0};
    EXPECT_EQ(tropmodel(t, sea45, flat, 0.7), 0.0);
}

// Niell mapping functions from the published table (read here from the data file).
TEST(Models, NiellMappingAgainstPublishedTable) {
    std::ifstream in(std::string(RCV_DATA_DIR) + "/niell1996-mapping.tsv");
    ASSERT_TRUE(in.good()) << "the published Niell table was looked for at " RCV_DATA_DIR
                              "/niell1996-mapping.tsv (the project's data/ folder) and cannot be read";
    std::map<std::string, std::array<double, 5>> tab;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines, # comments and the column header carry no coefficients.
        if (line.empty() || line[0] == '#' || line.rfind("coefficient", 0) == 0) continue;
        std::istringstream ss(line);
        std::string name;
        std::array<double, 5> v{};
        ss >> name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
        tab[name] = v;
    }
    // Nine rows are needed: a, b and c for each of hydro_avg, hydro_amp and wet. Stopping here
    // avoids an exception from tab.at further down.
    ASSERT_EQ(tab.size(), 9u);
    // The columns stand for latitudes 15, 30, 45, 60 and 75, with the end values held outside
    // them. For 37.5, i = int(2.5) - 1 = 1 and w = (37.5 - 30)/15 = 0.5, halfway between v[1] and
    // v[2].
    auto coef = [&](const std::string& name, double absLat) {
        const auto& v = tab.at(name);
        if (absLat <= 15) return v[0];
        if (absLat >= 75) return v[4];
        const int i = static_cast<int>(absLat / 15) - 1;
        const double w = (absLat - 15.0 * (i + 1)) / 15.0;
        return v[i] + (v[i + 1] - v[i]) * w;
    };
    // Numerator and denominator become equal at sin(el) = 1, so the function is exactly 1 at the
    // zenith whatever the coefficients.
    auto m = [](double el, double a, double b, double c) {
        const double s = std::sin(el);
        return (1 + a / (1 + b / (1 + c))) / (s + a / (s + b / (s + c)));
    };
    const GnssTime jan1 = utc(2021, 1, 1);
    for (double lat : {0.0, 10.0, 15.0, 30.0, 37.5, 45.0, 60.0, 68.0, 75.0, 80.0, -10.0, -45.0, -63.0}) {
        for (double doy : {1.0, 28.0, 100.25, 210.5, 300.0}) {
            for (double elDeg : {3.0, 10.0, 30.0, 90.0}) {
                const double h = 1234.0, el = elDeg * kD2R, a = std::fabs(lat);
                // The seasonal cosine peaks on day 28; southern latitudes are shifted by half a
                // year. The wet coefficients have no seasonal term.
                const double season = std::cos(2 * kPi * ((doy - 28) / 365.25 + (lat < 0 ? 0.5 : 0.0)));
                const char* abc[3] = {"a", "b", "c"};
                double ah[3], aw[3];
                for (int k = 0; k < 3; ++k) {
                    ah[k] = coef(std::string("hydro_avg_") + abc[k], a) -
                            coef(std::string("hydro_amp_") + abc[k], a) * season;
                    aw[k] = coef(std::string("wet_") + abc[k], a);
                }
                // The height term is per kilometre, so 1234 m counts as 1.234. It vanishes at the
                // zenith, where 1/sin(el) and the fraction are both 1, which is why the result
                // there must be 1.
                const double hyd = m(el, ah[0], ah[1], ah[2]) +
                                   (1 / std::sin(el) - m(el, 2.53e-5, 5.49e-3, 1.14e-3)) * h / 1e3;
                const double pos[3] = {lat * kD2R, 0.4, h}, azel[2] = {1.0, el};
                double wetOut = -1;
                // Day 1.0 is midnight on 1 January, so one is subtracted: day 100.25 lies 99.25
                // days after jan1.
                const double hydOut = tropmapf(timeadd(jan1, (doy - 1) * 86400.0), pos, azel, &wetOut);
                EXPECT_NEAR(hydOut, hyd, 1e-10) << lat << " " << doy << " " << elDeg;
                EXPECT_NEAR(wetOut, m(el, aw[0], aw[1], aw[2]), 1e-10) << lat << " " << doy << " " << elDeg;
                if (elDeg == 90.0) {
                    EXPECT_NEAR(hydOut, 1.0, 1e-12);
                }
            }
        }
    }
    // Heights outside -1 km..20 km and non-positive elevations give 0 for both.
    const double azel[2] = {1.0, 0.3}, flat[2] = {1.0, 0.0};
    const double low[3] = {0.5, 0.4, -1000.1}, high[3] = {0.5, 0.4, 20000.1}, ok[3] = {0.5, 0.4, 0.0};
    for (const auto& [pos, ae] : {std::pair{low, azel}, std::pair{high, azel}, std::pair{ok, flat}}) {
        double w = -1;
        EXPECT_EQ(tropmapf(jan1, pos, ae, &w), 0.0);
        EXPECT_EQ(w, 0.0);
    }
    // The wet output is optional; a null pointer leaves the hydrostatic result available.
    EXPECT_GT(tropmapf(jan1, ok, azel, nullptr), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Antennas

TEST(Models, AntennaPhaseCentre) {
    auto pcv = std::make_unique<AntennaPcv>();
    for (int f = 0; f < 3; ++f) {
        pcv->offset[f][0] = 0.001 * (f + 1);  // east
        pcv->offset[f][1] = -0.002;           // north
        pcv->offset[f][2] = 0.1 + 0.01 * f;   // up
        // Growth with the square of i makes neighbouring steps unequal, so interpolating in the
        // wrong cell shows up, and the f term tells the frequency slots apart.
        for (int i = 0; i < 19; ++i) pcv->variation[f][i] = 0.001 * i * i + f * 1e-4;
    }
    const double del[3] = {0.0, 0.0, 1.5};
    struct Case {
        double azDeg, elDeg;
        int opt;
        double zenIndex;  // variation position (index units) expected; -1 none
    };
    // The index is (90 - elevation)/5 held within 0 to 18. So 61 degrees gives 5.8, -1 gives 18.2
    // held at 18, and 95 gives -1 held at 0. With opt 0 the variation is left out and only the
    // offsets count.
    const Case cases[] = {{0, 90, 1, 0.0},   {90, 0, 1, 18.0},   {45, 42.5, 1, 9.5}, {200, -1, 1, 18.0},
                          {300, 61, 1, 5.8}, {300, 61, 0, -1.0}, {10, 95, 1, 0.0}};
    for (const Case& c : cases) {
        const double az = c.azDeg * kD2R, el = c.elDeg * kD2R;
        const double e[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
        const double azel[2] = {az, el};
        double dant[3];
        antmodel(pcv.get(), del, azel, c.opt, dant);
        for (int f = 0; f < 3; ++f) {
            double expect = 0.0;
            // The antenna offset and the site offset del are added in east, north, up order and
            // projected on the line of sight. The sign is negative because an antenna displaced
            // towards the satellite shortens the range.
            for (int j = 0; j < 3; ++j) expect -= (pcv->offset[f][j] + del[j]) * e[j];
            if (c.zenIndex >= 0) {
                const int i = static_cast<int>(c.zenIndex);
                const double w = c.zenIndex - i;
                // At index 18 the entry i + 1 would lie past the 19-element table, so whole
                // indices read a single entry.
                expect += w == 0 ? pcv->variation[f][i]
                                 : pcv->variation[f][i] * (1 - w) + pcv->variation[f][i + 1] * w;
            }
            EXPECT_NEAR(dant[f], expect, 1e-12) << c.azDeg << " " << c.elDeg << " slot " << f;
        }
    }
    struct Nadir {
        double deg, index;
    };
    // The satellite side uses the same table in 1 degree steps of nadir angle, held within 0 to
    // 18. For 7.25 in slot 0 the result is 0.75*0.049 + 0.25*0.064 = 0.05275.
    for (const Nadir& n : {Nadir{0, 0}, Nadir{-2, 0}, Nadir{7.25, 7.25}, Nadir{18, 18}, Nadir{18.5, 18}}) {
        double dant[3];
        antmodel_s(pcv.get(), n.deg * kD2R, dant);
        for (int f = 0; f < 3; ++f) {
            const int i = static_cast<int>(n.index);
            const double w = n.index - i;
            const double expect =
                w == 0 ? pcv->variation[f][i] : pcv->variation[f][i] * (1 - w) + pcv->variation[f][i + 1] * w;
            EXPECT_NEAR(dant[f], expect, 1e-12) << n.deg << " slot " << f;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sun and moon

struct ErfaRow {
    // sun and moon are used for direction only, with the distances kept separately. c2t is a 3x3
    // matrix stored row by row.
    double sun[3], moon[3], sunDist, moonDist, c2t[9];
};

// Sends the rows to the script through a temporary file on its standard input and reads back one
// result per output line. An empty or short list signals failure, so callers must compare its size
// with the input before indexing.
std::vector<ErfaRow> runErfa(const std::vector<std::array<double, 4>>& in) {
    TempDir dir;
    const std::string file = dir.path() + "/t.txt";
    FILE* fp = std::fopen(file.c_str(), "w");
    if (!fp) return {};
    for (const auto& r : in) std::fprintf(fp, "%.3f %.6f %.12e %.12e\n", r[0], r[1], r[2], r[3]);
    // Closing flushes the buffered rows, which must be on disk before the script reads them.
    std::fclose(fp);
    const std::string cmd =
        "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/gnss/tools/sunmoon_erfa.py < " + file;
    std::istringstream lines(commandOutput(cmd));
    std::vector<ErfaRow> out;
    for (std::string line; std::getline(lines, line);) {
        ErfaRow r{};
        // This pointer order is the column order of the script's output, followed by the nine
        // matrix elements.
        double* v[] = {&r.sun[0],  &r.sun[1],  &r.sun[2],  &r.moon[0],
                       &r.moon[1], &r.moon[2], &r.sunDist, &r.moonDist};
        std::istringstream ss(line);
        for (double* x : v) ss >> *x;
        for (double& x : r.c2t) ss >> x;
        // A line yielding fewer than 17 numbers, such as an error message, is dropped, and the
        // size check in the test then fails.
        if (ss) out.push_back(r);
    }
    return out;
}

// Directions on the equator and equinox of date against ERFA's mean-of-date
// frame over 2020-2030, then the rotation to earth-fixed against ERFA's
// celestial-to-terrestrial matrix.
TEST(Models, SunMoonAgainstErfa) {
    const GnssTime start = utc(2020, 1, 1, 3, 17, 0);
    const double erp[3] = {0.8e-6, 1.7e-6, -0.23};
    std::vector<std::array<double, 4>> in;
    std::vector<GnssTime> times;
    // The fractional 0.7 day in the step makes the samples run through ten different times of day,
    // so the earth rotation is tested at varied angles.
    for (int k = 0; k < 140; ++k) {  // every 28.7 days to the end of 2030
        times.push_back(timeadd(start, k * 28.7 * 86400.0));
        // Columns are UTC seconds, UT1-UTC, then the two pole coordinates; erp holds the pole
        // first, hence the reordering.
        in.push_back({double(times.back().time) + times.back().sec, erp[2], erp[0], erp[1]});
    }
    const auto ref = runErfa(in);
    ASSERT_EQ(ref.size(), in.size()) << "python3 erfa did not run";
    double worstSun = 0, worstMoon = 0, worstRot = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        // Of-date directions (UT1 = UTC here: the 69 s to TT are inside the tolerances).
        double rs[3], rm[3];
        sunmoonpos_eci(times[k], rs, rm);
        worstSun = std::fmax(worstSun, angle(rs, ref[k].sun));
        worstMoon = std::fmax(worstMoon, angle(rm, ref[k].moon));
        EXPECT_NEAR(std::sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) / ref[k].sunDist, 1.0, 1e-4);
        EXPECT_NEAR(std::sqrt(rm[0] * rm[0] + rm[1] * rm[1] + rm[2] * rm[2]) / ref[k].moonDist, 1.0, 5e-3);

        // The rotation: sunmoonpos is the of-date vector (at UT1) turned by the
        // inertial-to-earth-fixed matrix, which agrees with ERFA's to an arc second.
        double es[3], em[3], gmst = 0;
        sunmoonpos(times[k], erp, es, em, &gmst);
        // Overwrites the vectors already compared above. The length check below allows only 1 mm,
        // and the sun's distance can change by hundreds of metres per second, so both sides must
        // refer to the same UT1 instant.
        sunmoonpos_eci(timeadd(times[k], erp[2]), rs, rm);
        for (const auto& [inertial, fixed] : {std::pair{rs, es}, std::pair{rm, em}}) {
            double expect[3];
            for (int i = 0; i < 3; ++i)
                expect[i] = ref[k].c2t[3 * i] * inertial[0] + ref[k].c2t[3 * i + 1] * inertial[1] +
                            ref[k].c2t[3 * i + 2] * inertial[2];
            worstRot = std::fmax(worstRot, angle(expect, fixed));
            EXPECT_NEAR(std::sqrt(fixed[0] * fixed[0] + fixed[1] * fixed[1] + fixed[2] * fixed[2]),
                        std::sqrt(expect[0] * expect[0] + expect[1] * expect[1] + expect[2] * expect[2]),
                        1e-3);
        }
        EXPECT_NEAR(gmst, utc2gmst(times[k], erp[2]), 1e-12);
    }
    // angle returns radians: the first two limits are converted to degrees, while the rotation
    // limit stays in radians.
    EXPECT_LT(worstSun / kD2R, 0.02);
    EXPECT_LT(worstMoon / kD2R, 0.35);
    EXPECT_LT(worstRot, 4.85e-6);  // 1 arc second
    // Outputs may be left out.
    double only[3];
    sunmoonpos(times[0], nullptr, nullptr, only, nullptr);
    sunmoonpos(times[0], nullptr, only, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Carrier smoothing

struct SmoothFixture {
    // The third slot gets wavelength 0, which stops it from being smoothed and lets the tests
    // watch a raw pseudorange beside the smoothed ones.
    std::unique_ptr<NavData> nav = std::make_unique<NavData>();
    static constexpr double kLam = 0.19029367279836487;
    SmoothFixture() {
        for (int s = 0; s < kMaxSat; ++s)
            for (int f = 0; f < kNFreq; ++f) nav->wavelength[s][f] = f == 2 ? 0.0 : kLam;
    }
};

// A satellite receding at 300 m/s, its pseudorange carrying +/-2 m of noise.
ObsData epoch(int rcv, int sat, int k, double noise, double phaseOffset = 0.0) {
    // Range and phase share one true distance, and noise enters only the pseudorange. The 1234
    // cycles play the unknown carrier ambiguity, which must cancel in phase differences. A
    // receding satellite has negative Doppler, here -300/kLam, about -1576.5 Hz. Value
    // initialisation leaves the loss-of-lock flags at 0.
    ObsData o{};
    o.time = timeadd(utc(2024, 3, 1), k);
    o.sat = static_cast<uint8_t>(sat);
    o.receiver = static_cast<uint8_t>(rcv);
    const double rho = 2.1e7 + 300.0 * k;
    for (int f = 0; f < 3; ++f) {
        o.range[f] = rho + noise;
        o.phase[f] = rho / SmoothFixture::kLam + 1234.0 + phaseOffset;
        o.doppler[f] = static_cast<float>(-300.0 / SmoothFixture::kLam);
    }
    return o;
}

// Must stay equal to rho in epoch, since the exact comparisons depend on it.
double truth(int k) {
    return 2.1e7 + 300.0 * k;
}

TEST(Models, CarrierSmoothingFilter) {
    SmoothFixture fx;
    // The observation is taken by value and csmooth rewrites that copy in place. The filter's
    // memory stays inside csmooth, so successive runs continue one series.
    auto run = [&](ObsData o, int window) {
        ObsSet set{1, 1, &o};
        csmooth(&set, fx.nav.get(), window);
        return o;
    };
    // Noise averages out.
    ObsData o{};
    // The noise is -2 on even and +2 on odd epochs, so 60 epochs average to zero, and epoch 59
    // leaves +2 in the unsmoothed slot.
    for (int k = 0; k < 60; ++k) o = run(epoch(1, 5, k, k % 2 ? 2.0 : -2.0), 100);
    EXPECT_NEAR(o.range[0], truth(59), 0.1);
    EXPECT_NEAR(o.range[1], truth(59), 0.1);
    EXPECT_EQ(o.range[2], truth(59) + 2.0);  // no wavelength: the raw pseudorange
    // Without carrier phase the pseudorange is dropped and the state left alone.
    ObsData gap = epoch(1, 5, 60, 2.0);
    gap.phase[0] = 0.0;
    EXPECT_EQ(run(gap, 100).range[0], 0.0);
    // A restart would show the full 2 m of noise, so the 0.15 m limit proves that the average from
    // before the gap survived.
    EXPECT_NEAR(run(epoch(1, 5, 61, 2.0), 100).range[0], truth(61), 0.15);
    // Loss of lock restarts from the raw pseudorange.
    ObsData lost = epoch(1, 5, 62, 2.0);
    // Only slot 0 is flagged. The check of slot 1 at epoch 63 shows that its long average went on
    // undisturbed.
    lost.lli[0] = 1;
    EXPECT_EQ(run(lost, 100).range[0], truth(62) + 2.0);
    EXPECT_NEAR(run(epoch(1, 5, 63, -2.0), 100).range[1], truth(63), 0.15);
    // A carrier jump without the flag is bridged with the Doppler.
    EXPECT_NEAR(run(epoch(1, 5, 64, 2.0, 5000.0), 100).range[0], truth(64), 0.5);
    // A pseudorange that disagrees with carrier and Doppler by 50 m restarts the filter.
    EXPECT_EQ(run(epoch(1, 5, 65, 50.0, 5000.0), 100).range[0], truth(65) + 50.0);
    EXPECT_EQ(run(epoch(1, 5, 66, 50.0, 5000.0), 100).range[0], truth(66) + 50.0);
    // 51 is the mean of 50 and 52 from epochs 66 and 67. The epoch that triggers a restart is
    // passed through but not counted in the new average; counting it would give 50.67.
    EXPECT_EQ(run(epoch(1, 5, 67, 52.0, 5000.0), 100).range[0], truth(67) + 51.0);  // smoothing again
    // So does a gap of 10 s.
    EXPECT_EQ(run(epoch(1, 5, 77, 52.0, 5000.0), 100).range[0], truth(77) + 52.0);
    // A window of one epoch passes the pseudorange through.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(run(epoch(2, 9, k, k % 2 ? 2.0 : -2.0), 1).range[0], truth(k) + (k % 2 ? 2.0 : -2.0));
    // Out-of-range receiver and satellite numbers and empty calls are left alone.
    for (int rcv : {0, 5}) EXPECT_EQ(run(epoch(rcv, 5, 80, 2.0), 100).range[0], truth(80) + 2.0);
    EXPECT_EQ(run(epoch(1, 199, 80, 2.0), 100).range[0], truth(80) + 2.0);
    ObsData untouched = epoch(3, 7, 0, 2.0);
    ObsSet set{1, 1, &untouched};
    csmooth(&set, fx.nav.get(), 0);
    set.count = 0;
    csmooth(&set, fx.nav.get(), 10);
    EXPECT_EQ(untouched.range[0], truth(0) + 2.0);
}

// Tasks smoothing their own receivers at the same time get the results a lone
// caller gets.
TEST(Models, CarrierSmoothingConcurrentCallers) {
    SmoothFixture fx;
    // The noise depends on epoch and satellite but not on the receiver, so every receiver number
    // should produce the same series.
    auto series = [&](int rcv) {
        std::vector<double> out;
        for (int k = 0; k < 300; ++k) {
            std::vector<ObsData> obs;
            for (int sat = 100; sat < 140; ++sat)
                obs.push_back(epoch(rcv, sat, k, ((k * 7 + sat) % 5) - 2.0));
            ObsSet set{static_cast<int>(obs.size()), static_cast<int>(obs.size()), obs.data()};
            csmooth(&set, fx.nav.get(), 50);
            for (const ObsData& o : obs) out.push_back(o.range[0]);
        }
        return out;
    };
    // Receivers 1 to 4 are the accepted numbers: 1 serves as the reference and the tasks take 2 to
    // 4. No series finds state left behind by another.
    const auto alone = series(1);
    std::vector<double> got[3];
    std::vector<std::thread> tasks;
    // t is captured by value because the loop goes on changing it. Each task writes its own
    // element of got, which therefore needs no lock, and the joins come before anything is read.
    for (int t = 0; t < 3; ++t) tasks.emplace_back([&, t] { got[t] = series(2 + t); });
    for (auto& th : tasks) th.join();
    // Exact equality is intended: the same inputs in the same order give identical sums, so any
    // mixing of state between tasks shows as a difference.
    for (const auto& g : got) EXPECT_EQ(g, alone);
}

}  // namespace
