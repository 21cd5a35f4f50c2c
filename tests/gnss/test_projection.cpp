#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gnss/projection.h"
#include "proj_oracle.h"

namespace {

constexpr double kR2D = 57.29577951308232;
constexpr double kD2R = 0.017453292519943;

struct Ellipsoid {
    int kind;
    double a, f;
};
const Ellipsoid kPresets[] = {
    {1, 6378137.0, 0.003352810681182319},  {2, 6378137.0, 0.0033528106647474805},
    {3, 6378136.0, 0.0033528037430194764}, {4, 6378245.0, 0.003352329869259135},
    {5, 6378140.0, 0.0033528131778969143},
};

// Radians that convert back to exactly the given degrees where such a value
// exists, else to the nearest degrees below: points land on zone and band borders.
double rad(double deg) {
    const double r0 = deg / kR2D;
    double best = NAN;
    double r = r0;
    for (int k = 0; k < 8; ++k) r = std::nextafter(r, -1e9);
    for (int k = 0; k < 17; ++k, r = std::nextafter(r, 1e9)) {
        if (r * kR2D == deg) return r;
        if (r * kR2D < deg) best = r;
    }
    return best;
}

std::string ellps(double a, double f) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "+a=%.4f +rf=%.12f", a, 1.0 / f);
    return buf;
}
std::string num(const char* key, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " +%s=%.12f", key, v);
    return buf;
}

// Points {lon, lat, h, 0} (deg) over a zone: latitudes from the south to the far
// north, longitudes up to 2.9 deg either side of the central meridian.
std::vector<oracle::Row> zonePoints(double lon0) {
    std::vector<oracle::Row> pts;
    for (double lat : {-79.5, -60.0, -33.3, -5.0, 0.0, 0.7, 22.5, 45.0, 61.2, 75.0, 83.9})
        for (double dl : {-2.9, -1.7, -0.3, 0.0, 0.8, 2.1, 2.9}) pts.push_back({lon0 + dl, lat, 123.4, 0.0});
    return pts;
}

// The record starts unset; the first computation sets it up as the CGCS2000 preset
// with false easting 500 km and scale 1.  (Runs first: the set-up is program-wide.)
TEST(Projection, DefaultRecordIsCgcs2000) {
    const auto pts = zonePoints(117.0);
    std::vector<std::array<double, 2>> ours;
    for (const auto& p : pts) {
        const double pos[3] = {p[1] / kR2D, p[0] / kR2D, p[2]};
        double ne[2];
        CalcGaussXY(ne, pos, 0.0, 0.0, 0.0, 117.0 * kD2R);
        ours.push_back({ne[0], ne[1]});
    }
    const auto out = oracle::cct("+proj=tmerc +lon_0=117 +ellps=GRS80 +x_0=500000", pts);
    ASSERT_EQ(out.size(), pts.size());
    for (size_t k = 0; k < pts.size(); ++k) {
        EXPECT_NEAR(ours[k][0], out[k][1], 1e-3) << k;
        EXPECT_NEAR(ours[k][1], out[k][0], 1e-3) << k;
    }
}

// CalcGaussXY against PROJ for every preset, with and without a datum shift and
// with the record's own false origin and scale.  The position is WGS 84; it is
// moved through ECEF (and the shift) onto the projection ellipsoid unless that is
// the CGCS2000 one, which is taken as WGS 84 and never shifted.
TEST(Projection, GaussKruegerAgainstProj) {
    struct Shift {
        double dx, dy, dz;
    };
    const Shift shifts[] = {{0, 0, 0}, {-15.2, 121.7, 60.3}};
    for (const Ellipsoid& e : kPresets) {
        for (const Shift& s : shifts) {
            // Preset set-up without a shift, direct parameters with one.
            double fn = 0.0, fe = 500000.0, k = 1.0;
            if (s.dx == 0.0) {
                ASSERT_EQ(SetCoordinate(0, e.kind == 1 ? 2 : 1), 1);  // force a fresh preset set-up
                ASSERT_EQ(SetCoordinate(0, e.kind), 1);
            } else {
                fn = -1000.0, fe = 300000.0, k = 0.9999;
                ASSERT_EQ(SetCoordinatePara(0, e.a, e.f, fn, fe, k), 1);
            }
            const double lon0 = 105.0;
            const auto pts = zonePoints(lon0);
            std::string ops = "+proj=pipeline";
            const bool moved = e.kind != 1;
            if (moved) {
                ops += " +step +proj=cart +ellps=WGS84";
                if (s.dx != 0.0 || s.dy != 0.0 || s.dz != 0.0)
                    ops += " +step +proj=helmert" + num("x", s.dx) + num("y", s.dy) + num("z", s.dz);
                ops += " +step +inv +proj=cart " + ellps(e.a, e.f);
            }
            ops += " +step +proj=tmerc +lon_0=105 " + ellps(e.a, e.f) + num("k", k) + num("x_0", fe) +
                   num("y_0", fn);
            const auto out = oracle::cct(ops, pts);
            ASSERT_EQ(out.size(), pts.size()) << ops;
            for (size_t n = 0; n < pts.size(); ++n) {
                const double pos[3] = {pts[n][1] / kR2D, pts[n][0] / kR2D, pts[n][2]};
                double ne[2];
                CalcGaussXY(ne, pos, s.dx, s.dy, s.dz, lon0 * kD2R);
                EXPECT_NEAR(ne[0], out[n][1], 1e-3) << "kind " << e.kind << " shift " << s.dx << " pt " << n;
                EXPECT_NEAR(ne[1], out[n][0], 1e-3) << "kind " << e.kind << " shift " << s.dx << " pt " << n;
            }
        }
    }
}

// Far outside a zone the classical series drifts from the exact projection while
// the Krueger series does not: a shift component of 1e-6 m selects the latter.
// On the CGCS2000 ellipsoid the shift itself is not applied.
TEST(Projection, ShiftSelectsKruegerSeries) {
    ASSERT_EQ(SetCoordinate(0, 2), 1);
    ASSERT_EQ(SetCoordinate(0, 1), 1);
    const std::vector<oracle::Row> pts = {{124.0, 30.0, 0, 0}, {125.0, 50.0, 0, 0}};
    const auto out = oracle::cct("+proj=tmerc +lon_0=114 +ellps=GRS80 +x_0=500000", pts);
    ASSERT_EQ(out.size(), pts.size());
    struct Case {
        double dx, dy, dz;
        bool exact;
    };
    const Case cases[] = {{0, 0, 0, false},
                          {9.9e-7, -9.9e-7, 0, false},
                          {0, 0, 1e-6, true},
                          {-1e-6, 0, 0, true},
                          {0, 500.0, 0, true}};
    for (const Case& c : cases) {
        for (size_t n = 0; n < pts.size(); ++n) {
            const double pos[3] = {pts[n][1] / kR2D, pts[n][0] / kR2D, 0.0};
            double ne[2];
            CalcGaussXY(ne, pos, c.dx, c.dy, c.dz, 114.0 * kD2R);
            const double err = std::hypot(ne[0] - out[n][1], ne[1] - out[n][0]);
            if (c.exact) {
                EXPECT_LT(err, 1e-3) << c.dx << " " << c.dy << " " << c.dz;
            } else {
                EXPECT_GT(err, 5e-3) << c.dx << " " << c.dy << " " << c.dz;
            }
        }
    }
}

// The inverse classical series: round trip and PROJ's inverse, every preset.
TEST(Projection, GaussXY2BLAgainstProjInverse) {
    for (const Ellipsoid& e : kPresets) {
        ASSERT_EQ(SetCoordinatePara(0, e.a, e.f, 0.0, 500000.0, 1.0), 1);
        const double lon0 = -75.0;
        std::vector<oracle::Row> grid;
        for (double lat : {-79.0, -45.0, -10.0, 0.0, 10.0, 35.0, 60.0, 80.0})
            for (double dl : {-2.9, -1.0, 0.0, 1.5, 2.9}) {
                double x, y;
                BL2GaussXY(0, &x, &y, lat * kD2R, (lon0 + dl) * kD2R, lon0 * kD2R);
                grid.push_back({y, x, 0.0, 0.0});
            }
        const auto out = oracle::cct("+proj=tmerc +lon_0=-75 +k=1 +x_0=0 +y_0=0 " + ellps(e.a, e.f), grid,
                                     /*inverse=*/true);
        ASSERT_EQ(out.size(), grid.size());
        size_t n = 0;
        for (double lat : {-79.0, -45.0, -10.0, 0.0, 10.0, 35.0, 60.0, 80.0})
            for (double dl : {-2.9, -1.0, 0.0, 1.5, 2.9}) {
                double B, L;
                GaussXY2BL(&B, &L, grid[n][1], grid[n][0], lon0 * kD2R);
                const double m = e.a * std::cos(B);  // metres per radian of longitude
                EXPECT_NEAR(B * e.a, lat * kD2R * e.a, 1e-3) << "round trip lat " << lat << " dl " << dl;
                EXPECT_NEAR(L * m, (lon0 + dl) * kD2R * m, 1e-3) << "round trip lat " << lat << " dl " << dl;
                EXPECT_NEAR(B * e.a, out[n][1] / 180.0 * M_PI * e.a, 1e-3)
                    << "PROJ lat " << lat << " dl " << dl;
                EXPECT_NEAR(L * m, out[n][0] / 180.0 * M_PI * m, 1e-3) << "PROJ lat " << lat << " dl " << dl;
                ++n;
            }
    }
}

// The series with a scale and an origin latitude against tmerc with +lat_0 and +k.
TEST(Projection, OriginLatitudeSeriesAgainstProj) {
    struct Case {
        double k, lat0;
    };
    const Case cases[] = {{0.9993, 0.0}, {0.999923, 52.0}, {1.0, -33.5}};
    for (const Ellipsoid& e : kPresets) {
        ASSERT_EQ(SetCoordinatePara(0, e.a, e.f, 0.0, 0.0, 1.0), 1);
        for (const Case& c : cases) {
            const auto pts = zonePoints(19.0);
            const auto out = oracle::cct("+proj=tmerc +lon_0=19 +x_0=0 +y_0=0" + num("lat_0", c.lat0) +
                                             num("k", c.k) + " " + ellps(e.a, e.f),
                                         pts);
            ASSERT_EQ(out.size(), pts.size());
            for (size_t n = 0; n < pts.size(); ++n) {
                double x, y;
                BL2GaussXY_Ex_Poland(&x, &y, pts[n][1] * kD2R, pts[n][0] * kD2R, 19.0 * kD2R, c.k,
                                     c.lat0 * kD2R);
                EXPECT_NEAR(x, out[n][1], 1e-3) << "kind " << e.kind << " lat0 " << c.lat0 << " pt " << n;
                EXPECT_NEAR(y, out[n][0], 1e-3) << "kind " << e.kind << " lat0 " << c.lat0 << " pt " << n;
            }
        }
    }
}

// UTM against PROJ across zones, both hemispheres and high latitudes.
TEST(Projection, UtmAgainstProj) {
    ASSERT_EQ(SetCoordinate_UTM(), 1);
    for (double lon0 : {-177.0, -75.0, 3.0, 117.0, 177.0}) {
        const auto pts = zonePoints(lon0);
        const int zone = static_cast<int>((lon0 + 183.0) / 6.0);
        for (bool south : {false, true}) {
            const auto out = oracle::cct(
                "+proj=utm +ellps=WGS84 +zone=" + std::to_string(zone) + (south ? " +south" : ""), pts);
            ASSERT_EQ(out.size(), pts.size());
            for (size_t n = 0; n < pts.size(); ++n) {
                if ((pts[n][1] < 0.0) != south) continue;
                const double pos[3] = {pts[n][1] / kR2D, pts[n][0] / kR2D, pts[n][2]};
                for (int z : {0, zone}) {
                    double ne[2];
                    int bz[2];
                    CalcUTMXY(z, ne, pos, bz);
                    EXPECT_NEAR(ne[0], out[n][1], 1e-3) << "zone " << zone << " pt " << n << " z " << z;
                    EXPECT_NEAR(ne[1], out[n][0], 1e-3) << "zone " << zone << " pt " << n << " z " << z;
                    if (z == 0) {
                        EXPECT_EQ(bz[1], zone);
                    }
                }
            }
        }
    }
    // Zone 61 and negative zones project on the Greenwich meridian.
    const std::vector<oracle::Row> pts = {{1.5, 47.0, 0, 0}};
    const auto out = oracle::cct("+proj=tmerc +lon_0=0 +k=0.9996 +x_0=500000 +ellps=WGS84", pts);
    ASSERT_EQ(out.size(), 1u);
    for (int z : {61, -4}) {
        const double pos[3] = {47.0 / kR2D, 1.5 / kR2D, 0.0};
        double ne[2];
        CalcUTMXY(z, ne, pos, nullptr);
        EXPECT_NEAR(ne[0], out[0][1], 1e-3) << z;
        EXPECT_NEAR(ne[1], out[0][0], 1e-3) << z;
    }
}

// Zone and band rules: a longitude on a zone border belongs to the western zone.
TEST(Projection, ZoneRules) {
    struct Case {
        double lat, lon;
        int band, zone;
    };
    const Case cases[] = {
        {-80.0, 0.0, 'C', 30},  {-80.1, 0.0, '*', 0},   {84.0, 0.0, 'X', 30},   {84.1, 10.0, '*', 0},
        {80.0, 0.0, 'X', 30},   {72.0, 0.0, 'X', 30},   {71.9, 0.0, 'W', 30},   {0.0, 0.0, 'N', 30},
        {-0.1, 0.0, 'M', 30},   {45.0, -174.0, 'T', 1}, {45.0, -173.9, 'T', 2}, {45.0, -180.0, 'T', 0},
        {45.0, 180.0, 'T', 60}, {45.0, 0.1, 'T', 31},   {45.0, 6.0, 'T', 31},   {45.0, 6.1, 'T', 32},
    };
    for (const Case& c : cases) {
        const double pos[3] = {rad(c.lat), rad(c.lon), 0.0};
        int bz[2] = {-1, -1};
        EXPECT_EQ(UTMLatLon2Zone(pos, bz), c.zone) << c.lat << " " << c.lon;
        EXPECT_EQ(bz[0], c.band) << c.lat << " " << c.lon;
        EXPECT_EQ(bz[1], c.zone) << c.lat << " " << c.lon;
    }
    // Bad input: no zone, and no endless footpoint iteration.
    const double nanLat[3] = {NAN, 0.5, 0.0}, nanLon[3] = {0.5, NAN, 0.0}, hugeLon[3] = {0.5, 1e300, 0.0};
    int bz[2];
    EXPECT_EQ(UTMLatLon2Zone(nanLat, bz), 0);
    EXPECT_EQ(bz[0], '*');
    EXPECT_EQ(UTMLatLon2Zone(nanLon, bz), 0);
    EXPECT_EQ(UTMLatLon2Zone(hugeLon, bz), 0);
    double B = 0, L = 0;
    GaussXY2BL(&B, &L, NAN, 1000.0, 0.0);
    EXPECT_TRUE(std::isnan(B));
    struct Mid {
        int mode, width;
        double lon, mid;
    };
    const Mid mids[] = {
        {0, 6, 117.0, 117.0},   {0, 6, 120.0, 117.0},   {0, 6, 120.1, 123.0},
        {0, 6, -0.5, -3.0},     {0, 3, 118.5, 117.0},   {0, 3, 118.6, 120.0},
        {1, 6, -174.0, -177.0}, {1, 6, -173.9, -171.0}, {1, 3, -178.5, -180.0},
    };
    for (const Mid& m : mids)
        EXPECT_NEAR(MidLongit(m.mode, m.width, rad(m.lon)) * kR2D, m.mid, 1e-9) << m.mode << " " << m.lon;
    EXPECT_NEAR(UTMCentralMeridian(1) * kR2D, -177.0, 1e-9);
    EXPECT_NEAR(UTMCentralMeridian(31) * kR2D, 3.0, 1e-9);

    // Central meridian taken from the longitude: 117 deg and exactly 120 deg both use 117 deg.
    ASSERT_EQ(SetCoordinate(0, 1), 1);
    for (double lon : {117.0, 120.0, 114.5}) {
        const double pos[3] = {0.5, rad(lon), 0.0};
        double auto_[2], fixed[2];
        CalcGaussXY(auto_, pos, 0, 0, 0, 0.0);
        CalcGaussXY(fixed, pos, 0, 0, 0, 117.0 * kD2R);
        EXPECT_EQ(auto_[0], fixed[0]) << lon;
        EXPECT_EQ(auto_[1], fixed[1]) << lon;
    }
    // The equator has northing 0; a southern point stays below 10,000 km.
    double ne[2];
    const double eq[3] = {0.0, 3.5 * kD2R, 0.0}, south[3] = {-0.01 * kD2R, 3.5 * kD2R, 0.0};
    CalcUTMXY(0, ne, eq, nullptr);
    EXPECT_EQ(ne[0], 0.0);
    CalcUTMXY(0, ne, south, nullptr);
    EXPECT_GT(ne[0], 9.998e6);
    EXPECT_LT(ne[0], 1e7);
}

// SetCoordinate: presets 1-5 only; the record's current kind is kept as it is.
TEST(Projection, SetCoordinateKinds) {
    const double pos[3] = {0.7, 1.95, 0.0};
    auto project = [&] {
        double ne[2];
        CalcGaussXY(ne, pos, 0, 0, 0, 0.0);
        return std::array<double, 2>{ne[0], ne[1]};
    };
    ASSERT_EQ(SetCoordinate(0, 2), 1);
    const auto wgs = project();
    EXPECT_EQ(SetCoordinate(0, 0), 0);
    EXPECT_EQ(SetCoordinate(0, 6), 0);
    EXPECT_EQ(project(), wgs);
    // Direct parameters keep kind 2; asking for kind 2 again changes nothing.
    ASSERT_EQ(SetCoordinatePara(0, 6378245.0, 0.003352329869259135, 0.0, 500000.0, 1.0), 1);
    const auto krass = project();
    EXPECT_NE(krass, wgs);
    EXPECT_EQ(SetCoordinate(0, 2), 1);
    EXPECT_EQ(project(), krass);
    EXPECT_EQ(SetCoordinate(0, 4), 1);  // a different kind: the preset is set up
    EXPECT_EQ(project(), krass);
    EXPECT_EQ(SetCoordinate(0, 2), 1);
    EXPECT_EQ(project(), wgs);
}

// Set-up while other tasks compute: every result is that of one whole record.
TEST(Projection, ConcurrentSetUpAndCompute) {
    const double pos[3] = {0.6, 2.0, 10.0};
    std::array<double, 2> expect[2];
    for (int k = 0; k < 2; ++k) {
        SetCoordinatePara(0, kPresets[3 * k].a, kPresets[3 * k].f, 100.0 * k, 500000.0, 1.0 - 1e-4 * k);
        CalcGaussXY(expect[k].data(), pos, 1.0, 2.0, 3.0, 0.0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            const int k = i & 1;
            SetCoordinatePara(0, kPresets[3 * k].a, kPresets[3 * k].f, 100.0 * k, 500000.0, 1.0 - 1e-4 * k);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                std::array<double, 2> ne;
                CalcGaussXY(ne.data(), pos, 1.0, 2.0, 3.0, 0.0);
                if (ne != expect[0] && ne != expect[1]) ++bad;
            }
        });
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
