// Precise orbits and clocks: interpolation against an analytic orbit, window limits, clock lists, SP3,
// DCB and FCB files (fixtures in tests/gnss/data/products), the satellite antenna offset and the
// precise and centre-of-mass options of satpos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/precise.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "gnss_test_util.h"

namespace {

const std::string kDir = std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/products/";
constexpr double kC = 299792458.0;
constexpr double kOmge = 7.2921151467e-5;
constexpr double kPi = 3.1415926535897932;

const GnssTime kT0 = T(2017, 1, 1);

// A circular orbit fixed in inertial space, seen in the rotating earth frame; the clock is linear.
struct AnalyticOrbit {
    double radius = 26560e3, incl = 55.0 * kPi / 180.0, node = 0.3, n = 1.4585e-4;
    void state(double t, double* r, double* v) const {
        double u = n * t, th = kOmge * t;
        double xi[3] = {std::cos(u), std::sin(u) * std::cos(incl), std::sin(u) * std::sin(incl)};
        double vi[3] = {-std::sin(u) * n, std::cos(u) * std::cos(incl) * n, std::cos(u) * std::sin(incl) * n};
        double cn = std::cos(node), sn = std::sin(node);
        double xn[3] = {cn * xi[0] - sn * xi[1], sn * xi[0] + cn * xi[1], xi[2]};
        double vn[3] = {cn * vi[0] - sn * vi[1], sn * vi[0] + cn * vi[1], vi[2]};
        double c = std::cos(th), s = std::sin(th);
        r[0] = radius * (c * xn[0] + s * xn[1]);
        r[1] = radius * (-s * xn[0] + c * xn[1]);
        r[2] = radius * xn[2];
        if (v) {  // derivative of the rotated position
            v[0] = radius * (c * vn[0] + s * vn[1]) + kOmge * r[1];
            v[1] = radius * (-s * vn[0] + c * vn[1]) - kOmge * r[0];
            v[2] = radius * vn[2];
        }
    }
    double clock(double t) const { return 1e-4 + 2e-11 * t; }
};

// Fills the precise-epoch list with count epochs every step seconds from kT0 for satellite sat.
void sample(NavData* nav, int sat, int count, double step, const AnalyticOrbit& orb) {
    std::free(nav->peph);
    nav->peph =
        static_cast<PreciseEphemeris*>(std::calloc(static_cast<size_t>(count), sizeof(PreciseEphemeris)));
    nav->ne = nav->nemax = count;
    for (int i = 0; i < count; i++) {
        PreciseEphemeris& e = nav->peph[i];
        e.time = timeadd(kT0, i * step);
        orb.state(i * step, e.pos[sat - 1], nullptr);
        e.pos[sat - 1][3] = orb.clock(i * step);
        for (int k = 0; k < 3; k++) e.std[sat - 1][k] = 0.01f;
        e.std[sat - 1][3] = 1e-10f;
    }
}

double dist(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

TEST(Precise, InterpolatesAnalyticOrbit) {
    Nav nav;
    AnalyticOrbit orb;
    const int sat = 7;
    sample(nav.nav, sat, 25, 900.0, orb);
    // mid-window points, between samples, and on a sample
    for (double t : {9000.0, 9450.0, 10237.5, 11111.1, 4500.0 + 0.25, 13500.0}) {
        double rs[6], dts[2], var, truth[3], vtruth[3];
        ASSERT_EQ(peph2pos(timeadd(kT0, t), sat, nav.nav, 0, rs, dts, &var), 1) << t;
        orb.state(t, truth, vtruth);
        EXPECT_LT(dist(rs, truth), 1e-3) << t;
        EXPECT_LT(dist(rs + 3, vtruth), 2e-3) << t;  // forward difference over 1 ms
        // clock: linear, with the relativistic term of the interpolated state
        double rel = 2.0 * (rs[0] * rs[3] + rs[1] * rs[4] + rs[2] * rs[5]) / (kC * kC);
        EXPECT_NEAR(dts[0], orb.clock(t) - rel, 1e-15) << t;
        EXPECT_NEAR(dts[1], 2e-11, 1e-14) << t;
    }
}

TEST(Precise, WindowLimits) {
    Nav nav;
    AnalyticOrbit orb;
    const int sat = 3;
    double rs[3], dts[1];
    struct {
        const char* what;
        int epochs;
        double t;  // s from the first epoch
        int result;
    } const cases[] = {
        {"10 epochs", 10, 4500.0, 0},
        {"11 epochs", 11, 4500.0, 1},
        {"900 s after the last", 11, 9000.0 + 900.0, 1},
        {"900.5 s after the last", 11, 9000.0 + 900.5, 0},
        {"900 s before the first", 11, -900.0, 1},
        {"900.5 s before the first", 11, -900.5, 0},
    };
    for (const auto& c : cases) {
        sample(nav.nav, sat, c.epochs, 900.0, orb);
        EXPECT_EQ(pephpos(timeadd(kT0, c.t), sat, nav.nav, rs, dts, nullptr, nullptr), c.result) << c.what;
        if (!c.result) {
            EXPECT_EQ(rs[0], 0.0) << c.what;
        }
    }
    // outside the satellite range
    double r6[6], d2[2];
    for (int s : {0, 199, -1})
        EXPECT_EQ(peph2pos(timeadd(kT0, 4500.0), s, nav.nav, 0, r6, d2, nullptr), 0) << s;
    // a window epoch without the satellite is an outage; one outside the window is not
    sample(nav.nav, sat, 25, 900.0, orb);
    std::memset(nav->peph[12].pos[sat - 1], 0, sizeof(double) * 3);
    EXPECT_EQ(pephpos(timeadd(kT0, 9000.0), sat, nav.nav, rs, dts, nullptr, nullptr), 0);
    EXPECT_EQ(pephpos(timeadd(kT0, 20000.0), sat, nav.nav, rs, dts, nullptr, nullptr), 1);
}

TEST(Precise, ClockAndVariance) {
    Nav nav;
    AnalyticOrbit orb;
    const int sat = 3;
    sample(nav.nav, sat, 20, 900.0, orb);
    double rs[3], dts[1], vare, varc;
    // exactly on an epoch: that epoch's clock unchanged
    ASSERT_EQ(pephpos(timeadd(kT0, 2700.0), sat, nav.nav, rs, dts, &vare, &varc), 1);
    EXPECT_EQ(dts[0], nav->peph[3].pos[sat - 1][3]);
    const double sPos = std::sqrt(3.0) * 0.01f;
    EXPECT_NEAR(vare, sPos * sPos, 1e-12);
    EXPECT_NEAR(std::sqrt(varc), 1e-10f * kC, 1e-9);
    // between epochs: nearer sample's deviation plus 1 mm/s of its distance
    ASSERT_EQ(pephpos(timeadd(kT0, 2700.0 + 200.0), sat, nav.nav, rs, dts, &vare, &varc), 1);
    EXPECT_NEAR(dts[0], orb.clock(2900.0), 1e-17);
    EXPECT_NEAR(std::sqrt(varc), 1e-10f * kC + 1e-3 * 200.0, 1e-9);
    // after the last epoch: the last clock, orbit variance grows with the square of the distance
    ASSERT_EQ(pephpos(timeadd(kT0, 17100.0 + 600.0), sat, nav.nav, rs, dts, &vare, &varc), 1);
    EXPECT_EQ(dts[0], nav->peph[19].pos[sat - 1][3]);
    EXPECT_NEAR(std::sqrt(vare), sPos + 5e-7 * 600.0 * 600.0 / 2.0, 1e-9);
    EXPECT_NEAR(std::sqrt(varc), 1e-10f * kC + 1e-3 * 600.0, 1e-9);
    // a missing clock on one side of the time: no clock
    nav->peph[4].pos[sat - 1][3] = 0.0;
    ASSERT_EQ(pephpos(timeadd(kT0, 3000.0), sat, nav.nav, rs, dts, nullptr, nullptr), 1);
    EXPECT_EQ(dts[0], 0.0);

    // no clock list: the precise-epoch clock stands
    dts[0] = 1.25;
    EXPECT_EQ(pephclk(timeadd(kT0, 3000.0), sat, nav.nav, dts, &varc), 1);
    EXPECT_EQ(dts[0], 1.25);

    // a clock list takes precedence
    nav->pclk = static_cast<PreciseClock*>(std::calloc(3, sizeof(PreciseClock)));
    nav->nc = nav->ncmax = 3;
    for (int i = 0; i < 3; i++) {
        nav->pclk[i].time = timeadd(kT0, 30.0 * i);
        nav->pclk[i].clk[sat - 1] = 1e-3 + 1e-9 * i;
        nav->pclk[i].std[sat - 1] = 2e-10f;
    }
    nav->pclk[2].clk[sat - 1] = 0.0;
    struct {
        const char* what;
        double t;
        int result;
        double clock, sigma;
    } const cases[] = {
        {"on the first", 0.0, 1, 1e-3, 2e-10f * kC},
        {"before the first", -100.0, 1, 1e-3, 2e-10f * kC + 0.1},
        {"between, nearer the second", 20.0, 1, 1e-3 + 1e-9 * 20.0 / 30.0, 2e-10f * kC + 0.01},
        {"missing sample on one side", 40.0, 0, 0.0, 0.0},
        {"on the missing sample", 60.0, 0, 0.0, 0.0},
        {"outside the list: unchanged", 1000.0, 1, 7.0, -1.0},
    };
    for (const auto& c : cases) {
        dts[0] = 7.0;
        varc = -1.0;
        EXPECT_EQ(pephclk(timeadd(kT0, c.t), sat, nav.nav, dts, &varc), c.result) << c.what;
        if (!c.result) continue;
        EXPECT_NEAR(dts[0], c.clock, 1e-18) << c.what;
        EXPECT_NEAR(c.sigma < 0 ? varc : std::sqrt(varc), c.sigma, 1e-9) << c.what;
    }
}

TEST(Precise, ReadSp3) {
    Nav nav;
    readsp3((kDir + "*.sp3").c_str(), nav.nav, 0);  // a.sp3 and b.sp3; c.txt is never read
    ASSERT_EQ(nav->ne, 2);
    const PreciseEphemeris& e0 = nav->peph[0];
    const PreciseEphemeris& e1 = nav->peph[1];
    EXPECT_EQ(timediff(e0.time, kT0), 0.0);
    EXPECT_EQ(timediff(e1.time, timeadd(kT0, 900.0)), 0.0);
    const int g01 = 1, g02 = 2, r01 = satno(SYS_GLO, 1), e11 = satno(SYS_GAL, 11);
    EXPECT_DOUBLE_EQ(e0.pos[g01 - 1][0], 10000e3);  // km to m
    EXPECT_DOUBLE_EQ(e0.pos[g01 - 1][3], 12.5e-6);  // microseconds to seconds
    EXPECT_FLOAT_EQ(e0.std[g01 - 1][0], static_cast<float>(std::pow(1.25, 10) * 1e-3));
    EXPECT_FLOAT_EQ(e0.std[g01 - 1][3], static_cast<float>(std::pow(1.025, 100) * 1e-12));
    EXPECT_EQ(e0.pos[g02 - 1][0], 0.0);  // 999999.999999: absent
    EXPECT_EQ(e0.std[g02 - 1][0], 0.0f);
    EXPECT_DOUBLE_EQ(e0.pos[g02 - 1][1], 15000e3);
    EXPECT_DOUBLE_EQ(e0.pos[r01 - 1][2], 19000e3);  // clock absent, position kept
    EXPECT_EQ(e0.pos[r01 - 1][3], 0.0);
    // equal epochs combined: G02 from the later file (b.sp3), G01 kept from a.sp3
    EXPECT_DOUBLE_EQ(e1.pos[g01 - 1][0], 10001e3);
    EXPECT_DOUBLE_EQ(e1.pos[g02 - 1][0], 14100e3);
    EXPECT_DOUBLE_EQ(e1.pos[e11 - 1][0], 20000e3);
    EXPECT_EQ(e1.index, 0);
    // velocities of the position-and-velocity file: the one before any position stored nothing
    EXPECT_DOUBLE_EQ(e1.vel[g02 - 1][0], 1.0);  // dm/s to m/s
    EXPECT_DOUBLE_EQ(e1.vel[g02 - 1][1], -2.0);
    EXPECT_DOUBLE_EQ(e1.vel[g02 - 1][3], 5.0e-10);
    EXPECT_FLOAT_EQ(e1.vst[g02 - 1][0], static_cast<float>(std::pow(1.25, 5) * 1e-7));
    EXPECT_FLOAT_EQ(e1.vst[g02 - 1][3], static_cast<float>(std::pow(1.025, 50) * 1e-16));
}

TEST(Precise, ReadSp3Options) {
    const int g01 = 1, g02 = 2;
    struct {
        const char* what;
        int opt;
        int epochs;
        double g01x;  // G01 X of the second epoch (a.sp3, flagged predicted)
    } const cases[] = {
        {"equal epochs kept", 4, 3, 10001e3},
        {"predicted ignored", 1 | 4, 3, 0.0},
        {"only predicted", 2 | 4, 1, 10001e3},
    };
    for (const auto& c : cases) {
        Nav nav;
        readsp3((kDir + "*.sp3").c_str(), nav.nav, c.opt);
        ASSERT_EQ(nav->ne, c.epochs) << c.what;
        int k = c.epochs == 1 ? 0 : 1;
        EXPECT_EQ(nav->peph[k].pos[g01 - 1][0], c.g01x) << c.what;
        if (c.epochs == 3) {  // the two epochs of 00:15 in file order
            EXPECT_EQ(nav->peph[1].index, 0) << c.what;
            EXPECT_EQ(nav->peph[2].index, 1) << c.what;
            EXPECT_DOUBLE_EQ(nav->peph[1].pos[g02 - 1][0], 14000e3) << c.what;
            EXPECT_DOUBLE_EQ(nav->peph[2].pos[g02 - 1][0], 14100e3) << c.what;
        }
    }
    {
        // a UTC file: epochs turned to GPS time
        Nav nav;
        readsp3((kDir + "utc/u.sp3").c_str(), nav.nav, 0);
        ASSERT_EQ(nav->ne, 1);
        EXPECT_EQ(timediff(nav->peph[0].time, kT0), 18.0);
        // a name without a product extension, and a missing file
        readsp3((kDir + "c.txt").c_str(), nav.nav, 0);
        readsp3((kDir + "missing.sp3").c_str(), nav.nav, 0);
        EXPECT_EQ(nav->ne, 1);
    }
}

TEST(Precise, ReadSp3HostileLines) {
    // more satellites announced than lines, an over-long line, text where numbers belong
    Nav nav;
    readsp3((kDir + "hostile/h.sp3").c_str(), nav.nav, 0);
    ASSERT_EQ(nav->ne, 1);
    EXPECT_DOUBLE_EQ(nav->peph[0].pos[0][0], 1e3);
    EXPECT_EQ(nav->peph[0].pos[2][0], 0.0);
    EXPECT_DOUBLE_EQ(nav->peph[0].pos[3][0], 1e12);
}

TEST(Precise, SatelliteAntennaOffset) {
    Nav nav;
    GnssTime t = T(2017, 3, 20, 10);
    AnalyticOrbit orb;
    double rs[3];
    orb.state(1234.0, rs, nullptr);
    const int gps = 5, gal = satno(SYS_GAL, 3);
    // a GPS satellite: slots 0 and 1; Galileo: slots 0 and 2
    const double l1 = kC / 1575.42e6, l2 = kC / 1227.60e6, l5 = kC / 1176.45e6;
    nav->wavelength[gps - 1][0] = l1;
    nav->wavelength[gps - 1][1] = l2;
    nav->wavelength[gal - 1][0] = l1;
    nav->wavelength[gal - 1][2] = l5;

    // the same offset along z in both slots: the combination keeps it, pointing at the earth
    for (int sat : {gps, gal}) {
        AntennaPcv& p = nav->pcvs[sat - 1];
        p = AntennaPcv{};
        p.offset[0][2] = p.offset[1][2] = p.offset[2][2] = 1.5;
        double d[3] = {0, 0, 0};
        satantoff(t, rs, sat, nav.nav, d);
        double rn = std::sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(d[i], -1.5 * rs[i] / rn, 1e-12) << sat;
    }
    // an x offset of slot 0 only: gamma/(gamma-1) of it, across the line of sight, toward the sun
    AntennaPcv& p = nav->pcvs[gps - 1];
    p = AntennaPcv{};
    p.offset[0][0] = 1.0;
    double d[3] = {0, 0, 0};
    satantoff(t, rs, gps, nav.nav, d);
    double g = (l2 * l2) / (l1 * l1);
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), g / (g - 1.0), 1e-12);
    EXPECT_NEAR(d[0] * rs[0] + d[1] * rs[1] + d[2] * rs[2], 0.0, 1e-3);

    // no offset can be formed: the caller's value stays
    struct {
        const char* what;
        int sat;
        int clearSlot;
    } const cases[] = {{"no L2 wavelength", gps, 1},
                       {"no L1 wavelength", gps, 0},
                       {"Galileo lacks slot 2", gal, 2},
                       {"satellite 0", 0, -1},
                       {"satellite 199", 199, -1}};
    for (const auto& c : cases) {
        Nav n2;
        std::memcpy(n2->wavelength, nav->wavelength, sizeof(nav->wavelength));
        std::memcpy(n2->pcvs, nav->pcvs, sizeof(nav->pcvs));
        n2->pcvs[gal - 1].offset[0][0] = 1.0;
        if (c.clearSlot >= 0) n2->wavelength[c.sat - 1][c.clearSlot] = 0.0;
        double e[3] = {7, 8, 9};
        satantoff(t, rs, c.sat, n2.nav, e);
        EXPECT_EQ(e[0], 7.0) << c.what;
        EXPECT_EQ(e[2], 9.0) << c.what;
    }
}

TEST(Precise, SatposPreciseOption) {
    Nav nav;
    AnalyticOrbit orb;
    const int sat = 5;
    sample(nav.nav, sat, 25, 900.0, orb);
    nav->wavelength[sat - 1][0] = kC / 1575.42e6;
    nav->wavelength[sat - 1][1] = kC / 1227.60e6;
    nav->pcvs[sat - 1].offset[0][2] = nav->pcvs[sat - 1].offset[1][2] = 2.0;
    GnssTime t = timeadd(kT0, 10000.0);
    double rs[6], dts[2], var, r0[6], d0[2], v0;
    int svh = 5;
    ASSERT_EQ(satpos(t, t, sat, EPHOPT_PREC, nav.nav, rs, dts, &var, &svh, nullptr), 1);
    EXPECT_EQ(svh, 0);
    ASSERT_EQ(peph2pos(t, sat, nav.nav, 0, r0, d0, &v0), 1);
    // the antenna offset (2 m toward the earth) is applied; velocity and variance are not changed
    double rn = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(rs[i] - r0[i], -2.0 * r0[i] / rn, 1e-6);
        EXPECT_EQ(rs[i + 3], r0[i + 3]);
    }
    EXPECT_EQ(var, v0);
    EXPECT_NEAR(dts[0], d0[0], 1e-15);
    // no precise epochs near the time: no result, unusable
    EXPECT_EQ(satpos(timeadd(kT0, -1000.0), t, sat, EPHOPT_PREC, nav.nav, rs, dts, &var, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);
}

TEST(Precise, ReadDcb) {
    Nav nav;
    StationInfo sta[3] = {};
    std::strcpy(sta[0].name, "BASE");
    std::strcpy(sta[1].name, "ALGO");
    nav->cbias[2][0] = 9.0;     // reset by every call
    nav->rbias[2][0][0] = 7.0;  // receiver biases are not reset
    const double ns = 1e-9 * kC;
    ASSERT_EQ(readdcb((kDir + "p1p2.dcb").c_str(), nav.nav, sta), 1);
    EXPECT_EQ(nav->cbias[2][0], 0.0);  // G03 before any header
    EXPECT_DOUBLE_EQ(nav->cbias[0][0], -1.234 * ns);
    EXPECT_EQ(nav->cbias[1][0], 0.0);  // zero value
    EXPECT_DOUBLE_EQ(nav->cbias[satno(SYS_GLO, 1) - 1][0], 2.0 * ns);
    EXPECT_DOUBLE_EQ(nav->cbias[0][1], 0.5 * ns);  // P1-C1 section
    EXPECT_DOUBLE_EQ(nav->rbias[1][0][0], 3.0 * ns);
    EXPECT_DOUBLE_EQ(nav->rbias[1][1][0], 4.0 * ns);
    EXPECT_EQ(nav->rbias[0][0][0], 0.0);
    EXPECT_EQ(nav->rbias[2][0][0], 7.0);

    // without station records the receiver lines name no satellite and are dropped
    Nav n2;
    ASSERT_EQ(readdcb((kDir + "p1p2.dcb").c_str(), n2.nav, nullptr), 1);
    EXPECT_DOUBLE_EQ(n2->cbias[0][0], -1.234 * ns);
    for (int s = 0; s < 3; s++) EXPECT_EQ(n2->rbias[s][0][0], 0.0);
    EXPECT_EQ(readdcb((kDir + "missing.dcb").c_str(), n2.nav, nullptr), 1);
    EXPECT_EQ(n2->cbias[0][0], 0.0);
}

TEST(Precise, ReadFcb) {
    Nav nav;
    ASSERT_EQ(readfcb((kDir + "bias.fcb").c_str(), nav.nav), 1);
    ASSERT_EQ(nav->nf, 3);  // 00:15, 00:00 (four lines in one record), 00:30, sorted
    const FcbRecord* f = nav->fcb;
    EXPECT_EQ(timediff(f[0].ts, kT0), 0.0);
    EXPECT_EQ(timediff(f[1].ts, timeadd(kT0, 900.0)), 0.0);
    EXPECT_EQ(timediff(f[2].te, timeadd(kT0, 2700.0)), 0.0);
    EXPECT_EQ(f[0].bias[0][2], 0.3);
    EXPECT_EQ(f[0].std[0][1], 0.02);
    EXPECT_EQ(f[0].bias[1][1], 0.5);  // 0.0005 s later: the same record; 17 items, third pair 0
    EXPECT_EQ(f[0].bias[1][2], 0.0);
    EXPECT_EQ(f[0].bias[2][0], 0.0);  // 16 items: ignored
    EXPECT_EQ(f[0].bias[3][1], 0.2);  // cut at '#'
    EXPECT_EQ(f[0].bias[3][2], 0.0);
    EXPECT_EQ(f[1].bias[0][0], 0.7);
    EXPECT_EQ(f[2].bias[satno(SYS_GAL, 1) - 1][2], 1.3);
    // a second file appends and re-sorts
    ASSERT_EQ(readfcb((kDir + "bias.fcb").c_str(), nav.nav), 1);
    EXPECT_EQ(nav->nf, 6);
    for (int i = 1; i < nav->nf; i++) EXPECT_GE(timediff(nav->fcb[i].ts, nav->fcb[i - 1].ts), 0.0);
}

TEST(Precise, CodeToSystem) {
    const struct {
        char code;
        int sys;
    } cases[] = {{' ', SYS_GPS}, {'G', SYS_GPS}, {'R', SYS_GLO},  {'E', SYS_GAL},  {'J', SYS_QZS},
                 {'C', SYS_CMP}, {'L', SYS_LEO}, {'S', SYS_NONE}, {'I', SYS_NONE}, {'x', SYS_NONE}};
    for (const auto& c : cases) EXPECT_EQ(code2sys(c.code), c.sys) << c.code;
}

TEST(Precise, ReadSatelliteAntennas) {
    Nav nav;
    nav->pcvs[9].sat = 99;  // replaced by an empty record
    ASSERT_EQ(readsap((kDir + "antennas.atx").c_str(), T(2005, 1, 1), nav.nav), 1);
    EXPECT_EQ(nav->pcvs[4].sat, 5);
    EXPECT_DOUBLE_EQ(nav->pcvs[4].offset[0][0], 0.279);
    EXPECT_EQ(nav->pcvs[9].sat, 0);
    ASSERT_EQ(readsap((kDir + "antennas.atx").c_str(), T(2015, 1, 1), nav.nav), 1);
    EXPECT_DOUBLE_EQ(nav->pcvs[4].offset[0][0], 0.1);
    EXPECT_EQ(readsap((kDir + "missing.atx").c_str(), T(2015, 1, 1), nav.nav), 0);
    EXPECT_DOUBLE_EQ(nav->pcvs[4].offset[0][0], 0.1);
}

TEST(Precise, SatposCentreOfMassOption) {
    // broadcast orbit with an SSR correction; the centre-of-mass option adds the satellite antenna offset
    Nav nav;
    const GnssTime t = T(2017, 1, 1, 2);
    nav->eph = static_cast<Ephemeris*>(std::calloc(1, sizeof(Ephemeris)));
    nav->n = nav->nmax = 1;
    Ephemeris& e = nav->eph[0];
    e.sat = 5;
    e.iode = 33;
    e.toe = e.toc = t;
    e.toeSeconds = 7200.0;
    e.semiMajorAxis = 26560e3;
    e.eccentricity = 0.01;
    e.inclination = 0.96;
    e.perigee = 0.5;
    SsrCorrection& s = nav->ssr[4];
    s.t0[SSR_ORBIT] = s.t0[SSR_CLOCK] = timeadd(t, -5.0);
    s.iod[SSR_ORBIT] = s.iod[SSR_CLOCK] = 7;
    s.iode = 33;
    s.orbit[0] = 0.5;
    nav->wavelength[4][0] = kC / 1575.42e6;
    nav->wavelength[4][1] = kC / 1227.60e6;
    nav->pcvs[4].offset[0][2] = nav->pcvs[4].offset[1][2] = 1.2;

    double rb[6], db[2], vb, ra[6], da[2], va, rc[6], dc[2], vc;
    int svh;
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_BRDC, nav.nav, rb, db, &vb, &svh, nullptr), 1);
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SSRAPC, nav.nav, ra, da, &va, &svh, nullptr), 1);
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SSRCOM, nav.nav, rc, dc, &vc, &svh, nullptr), 1);
    double rn = std::sqrt(rb[0] * rb[0] + rb[1] * rb[1] + rb[2] * rb[2]);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(rc[i] - ra[i], -1.2 * rb[i] / rn, 1e-9);
    EXPECT_EQ(dc[0], da[0]);
    EXPECT_EQ(vc, va);
}
