// Single-point positioning against noise-free epochs made by an independent generator
// (tools/spp_gen.py: interface-document orbits and clocks through tools/orbit_oracle.py, group delays,
// light time with the earth's rotation, Klobuchar and Saastamoinen, truth from PROJ's cct).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/pntpos.h"
#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "pntpos_test_util.h"

namespace {

constexpr double kC = 299792458.0;

class PntposVectors : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), nav.nav));
        opt = prcopt_default;
        opt.iono_option = 1;
        opt.tropo_option = 1;
        rtkinit(&rtk, &opt);
    }
    void TearDown() override { rtkfree(&rtk); }

    struct Case {
        std::vector<ObsData> obs;
        std::map<std::string, std::vector<double>> truth;
    };
    Case load(const std::string& name) {
        Case c{loadEpoch(pntposData(name + ".epoch")), loadTruth(pntposData(name + ".txt"))};
        EXPECT_FALSE(c.obs.empty()) << name;
        return c;
    }
    int solve(std::vector<ObsData>& obs) {
        msg[0] = '\0';
        return pntpos(obs.data(), static_cast<int>(obs.size()), nav.nav, &opt, &rtk.sol[0], &work, rtk.ssat,
                      msg);
    }
    void expectPosition(const Case& c, double tol, const char* what) {
        const std::vector<double>& p = c.truth.at("pos");
        for (int k = 0; k < 3; k++) EXPECT_NEAR(rtk.sol[0].rr[k], p[k], tol) << what << " axis " << k;
        EXPECT_NEAR(rtk.sol[0].dtr[0], c.truth.at("clk")[0], tol) << what;
    }
    int satIndex(const Case& c, int sat) {
        for (size_t i = 0; i < c.obs.size(); i++)
            if (c.obs[i].sat == sat) return static_cast<int>(i);
        return -1;
    }

    Nav nav;
    ProcessingOptions opt{};
    RtkControl rtk{};
    PositioningWorkArea work{};
    char msg[kPntMsgSize] = "";
};

TEST_F(PntposVectors, GpsNineSatellitesColdThenWarm) {
    Case c0 = load("gps9_0"), c1 = load("gps9_1");
    ASSERT_EQ(c0.obs.size(), 9u);
    for (Case* c : {&c0, &c1}) {
        SCOPED_TRACE(c == &c0 ? "cold" : "warm");
        ASSERT_EQ(solve(c->obs), 1) << msg;
        const Solution& s = rtk.sol[0];
        EXPECT_EQ(s.stat, 5);
        EXPECT_EQ(s.failcode, 0);
        EXPECT_EQ(s.groupMask, 0x1u);
        EXPECT_EQ(s.nusable, 9);
        expectPosition(*c, 1e-3, "position");
        // time = epoch - receiver clock
        EXPECT_NEAR(timediff(s.time, c->obs[0].time), -c->truth.at("clk")[0] / kC, 1e-11);
        for (int k = 3; k < 6; k++) EXPECT_NEAR(s.rr[k], 0.0, 5e-3) << "velocity " << k;
        const std::vector<double>& d = c->truth.at("dop");
        for (int k = 0; k < 4; k++) EXPECT_NEAR(s.dop[k], d[k], 1e-5) << "dop " << k;
        for (const ObsData& o : c->obs) EXPECT_EQ(rtk.ssat[o.sat - 1].vs, 1) << o.sat;
    }
}

TEST_F(PntposVectors, FaultySatelliteIsExcluded) {
    for (double fault : {60.0, -60.0}) {
        for (bool warm : {false, true}) {
            SCOPED_TRACE(std::string(warm ? "warm " : "cold ") + std::to_string(fault));
            rtkfree(&rtk);
            rtkinit(&rtk, &opt);
            Case c = load("gps9_0");
            if (warm) {
                ASSERT_EQ(solve(c.obs), 1) << msg;
                c = load("gps9_1");
            }
            const int bad = 4;  // a middle-ranked satellite
            c.obs[bad].range[0] += fault;
            ASSERT_EQ(solve(c.obs), 1) << msg;
            EXPECT_EQ(rtk.sol[0].stat, 5);
            expectPosition(c, 1e-3, "position");
            EXPECT_EQ(rtk.ssat[c.obs[bad].sat - 1].vs, 0);
            for (size_t i = 0; i < c.obs.size(); i++) {
                if (static_cast<int>(i) == bad) continue;
                EXPECT_EQ(rtk.ssat[c.obs[i].sat - 1].vs, 1) << c.obs[i].sat;
            }
        }
    }
}

TEST_F(PntposVectors, GpsGalileoWithInterSystemOffset) {
    Case c = load("gpsgal");
    opt.systems = SYS_GPS | SYS_GAL;
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    ASSERT_EQ(solve(c.obs), 1) << msg;
    EXPECT_EQ(rtk.sol[0].stat, 5);
    expectPosition(c, 1e-3, "position");
    EXPECT_NEAR(rtk.sol[0].dtr[2], c.truth.at("isb")[0], 1e-3);  // Galileo offset from GPS
    EXPECT_EQ(rtk.sol[0].groupMask, 0x5u);
    const std::vector<double>& d = c.truth.at("dop");
    EXPECT_NEAR(rtk.sol[0].dop[0], d[0], 1e-5);
}

// GPS, GLONASS, Galileo and BeiDou with their own clock offsets, cold, one satellite 60 m off.
TEST_F(PntposVectors, FourSystemsColdWithAFault) {
    Case c = load("four");
    opt.systems = SYS_GPS | SYS_GLO | SYS_GAL | SYS_CMP;
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    const int bad = 11;  // a Galileo satellite
    c.obs[bad].range[0] -= 60.0;
    ASSERT_EQ(solve(c.obs), 1) << msg;
    EXPECT_EQ(rtk.sol[0].stat, 5);
    expectPosition(c, 1e-3, "position");
    const std::vector<double>& off = c.truth.at("offsets");
    EXPECT_NEAR(rtk.sol[0].dtr[1], off[0], 1e-3);  // GLONASS
    EXPECT_NEAR(rtk.sol[0].dtr[2], off[1], 1e-3);  // Galileo
    EXPECT_NEAR(rtk.sol[0].dtr[3], off[2], 1e-3);  // BeiDou
    EXPECT_EQ(rtk.sol[0].groupMask, 0xFu);
    EXPECT_EQ(rtk.ssat[c.obs[bad].sat - 1].vs, 0);
    EXPECT_EQ(rtk.sol[0].ns, c.obs.size() - 1);
}

TEST_F(PntposVectors, BeiDouAloneUsesFourConstraintRows) {
    Case c = load("bds");
    opt.systems = SYS_CMP;
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    ASSERT_EQ(solve(c.obs), 1) << msg;
    EXPECT_EQ(rtk.sol[0].stat, 5);
    expectPosition(c, 1e-3, "position");
    EXPECT_EQ(rtk.sol[0].groupMask, 0x8u);

    // At the truth the model is exact: one row per satellite with a zero residual, and the GLONASS,
    // Galileo, BeiDou and NavIC clock columns pinned by four constraint rows (BeiDou is the reference).
    const int n = static_cast<int>(c.obs.size());
    double x[kPntNx] = {0};
    for (int k = 0; k < 3; k++) x[k] = c.truth.at("pos")[k];
    x[3] = c.truth.at("clk")[0];
    std::vector<double> rs(6 * n), dts(2 * n), vare(n), v(n + 8), H(8 * (n + 8)), var(n + 8), azel(2 * n),
        resp(n);
    std::vector<int> svh(n), vsat(n);
    satposs(c.obs[0].time, c.obs.data(), n, nav.nav, 0, rs.data(), dts.data(), vare.data(), svh.data(),
            nullptr);
    int ns = 0;
    const int nv =
        rescode(1, c.obs.data(), n, rs.data(), dts.data(), vare.data(), svh.data(), nav.nav, x, &opt,
                v.data(), H.data(), var.data(), azel.data(), vsat.data(), resp.data(), &ns, nullptr, 0);
    EXPECT_EQ(ns, n);
    ASSERT_EQ(nv, n + 4);
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(v[i], 0.0, 2e-3) << i;
        EXPECT_EQ(H[3 + 8 * i], 1.0);
        EXPECT_EQ(H[6 + 8 * i], 1.0);  // its own column, pinned below
    }
    const int pinned[] = {4, 5, 6, 7};
    for (int r = 0; r < 4; r++) {
        EXPECT_EQ(v[n + r], 0.0);
        EXPECT_EQ(var[n + r], 0.01);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(H[k + 8 * (n + r)], k == pinned[r] ? 1.0 : 0.0) << r << " " << k;
    }
}

// Dopplers made as the time derivative of geodist (satellite at the transmission time, static receiver):
// the range rate with the earth-rotation term differentiated the same way gives the receiver at rest;
// the opposite sign of that term (the generator solves with both) misses by more than 2 mm/s here.
TEST_F(PntposVectors, VelocityWithEarthRotationTerm) {
    Case c = load("vel_sagnac");
    ASSERT_EQ(solve(c.obs), 1) << msg;
    expectPosition(c, 1e-3, "position");
    double v = 0;
    for (int k = 3; k < 6; k++) {
        EXPECT_NEAR(rtk.sol[0].rr[k], 0.0, 1e-3) << "velocity " << k;
        v += rtk.sol[0].rr[k] * rtk.sol[0].rr[k];
    }
    const std::vector<double>& opp = c.truth.at("vel_opposite");
    const double missOpposite = std::sqrt(opp[0] * opp[0] + opp[1] * opp[1] + opp[2] * opp[2]);
    EXPECT_GT(missOpposite, 2e-3);
    RecordProperty("velocity_error_mm_s", std::to_string(std::sqrt(v) * 1e3));
    RecordProperty("opposite_sign_error_mm_s", std::to_string(missOpposite * 1e3));
    std::printf("velocity error %.4f mm/s (opposite earth-rotation sign: %.3f mm/s)\n", std::sqrt(v) * 1e3,
                missOpposite * 1e3);
}

}  // namespace
