// The GNSS scenario alone: C/N0 words, default delays, options and the record cap,
// the settings that choose it (and the BeiDou GEOs they add to a block without any),
// a receiver riding the simulated vehicle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "../gnss/pntpos_test_util.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "platform/settings.h"
#include "gnss/coord.h"
#include "gnss/models.h"
#include "sim/gnss_scenario.h"
#include "sim/vehicle_sim.h"

namespace {

// Little-endian read of bytes o to o + 3 with no bounds check, so o must not exceed 48. The top
// byte is cast first because a plain int shifted by 24 could run into the sign bit.
uint32_t Le32(const std::array<uint8_t, 52>& r, int o) {
    return r[o] | r[o + 1] << 8 | r[o + 2] << 16 | static_cast<uint32_t>(r[o + 3]) << 24;
}

// Only the round trip from ratio to words and back is checked here; which of several near words
// gets picked is left to the search test below.
TEST(GnssScenario, CnoWordsMeetTheRuleWithinAQuarterDecibel) {
    // below 34 dB-Hz the rule itself steps coarser than a quarter decibel
    for (double cn0 = 34.0; cn0 < 62.0; cn0 += 0.37) {
        uint32_t p, n;
        GnssScenario::CnoWords(cn0, &p, &n);
        EXPECT_NEAR(GnssScenario::CnoOfWords(p, n), cn0, 0.125) << cn0;
    }
}

// The words as a search over every power word within 64 of the estimate found them:
// the closest reading, the smallest word of equals.
uint32_t PowerWordBySearch(double cn0) {
    // Inverts the reading rule for a second word of 1024. At 40 dB-Hz it gives sqrt(100 *
    // 419430.4), about 6476, and 10 dB more multiplies the word by about 3.16.
    const double est = std::sqrt(std::pow(10.0, cn0 / 10.0) / 100.0 * 4194304.0 / 10.0);
    uint32_t best = static_cast<uint32_t>(std::max(1.0, est));
    double bestErr = 1e9;
    // Signed 64-bit, so that the lower end can go below zero before it is raised to 1: at -5 dB-Hz
    // the estimate is about 36 and 36 - 64 would wrap if unsigned.
    for (int64_t p = std::max<int64_t>(1, static_cast<int64_t>(est) - 64);
         p <= static_cast<int64_t>(est) + 64; p++) {
        const double err = std::fabs(GnssScenario::CnoOfWords(static_cast<uint32_t>(p), 1024) - cn0);
        // The strict comparison, with p rising, is what keeps the smallest word when two read
        // equally far off.
        if (err < bestErr) {
            bestErr = err;
            best = static_cast<uint32_t>(p);
        }
    }
    return best;
}

TEST(GnssScenario, CnoWordsAreTheClosestReadingsWord) {
    int differ = 0;
    auto check = [&](double cn0) {
        uint32_t p, n;
        GnssScenario::CnoWords(cn0, &p, &n);
        const uint32_t want = PowerWordBySearch(cn0);
        EXPECT_EQ(n, 1024u);
        // The short circuit raises differ only on a mismatch. Just the first five are printed,
        // while the check at the end of the test reports the full count.
        if (p != want && ++differ <= 5)
            ADD_FAILURE() << "cn0 " << cn0 << ": power " << p << ", closest " << want;
    };
    for (double cn0 = -5.0; cn0 < 75.0; cn0 += 0.00123) check(cn0);
    // On every reading of the rule up to 64 dB-Hz, and between two neighbours, where
    // two words read equally far off (the smaller one is the word).
    for (uint32_t g = 1; g < 25000; g++) {
        // v and w are the readings of neighbouring steps g and g + 1: g = 100 gives 40 dB-Hz, and
        // the last g, 24999, just under 64.
        const double v = 10.0 * std::log10(g * 100.0), w = 10.0 * std::log10((g + 1) * 100.0);
        // nextafter towards zero takes the double just below each point, so both the exact value
        // and its lower side are tried, where a rounding slip would change the word.
        for (double cn0 : {v, std::nextafter(v, 0.0), (v + w) / 2, std::nextafter((v + w) / 2, 0.0)})
            check(cn0);
    }
    EXPECT_EQ(differ, 0);
}

TEST(GnssScenario, DefaultDelays) {
    EXPECT_EQ(GnssScenario::DefaultDelay(SYS_GPS, 5, "1C", 0), -12.0);
    EXPECT_EQ(GnssScenario::DefaultDelay(SYS_GPS, 5, "2X", 0), 153.0);
    EXPECT_EQ(GnssScenario::DefaultDelay(SYS_CMP, 20, "2I", 0), 0.0);
    EXPECT_EQ(GnssScenario::DefaultDelay(SYS_CMP, 12, "7I", 0), -6.0);
    // The expected value is -123.242. This and the phase delay below are compared within 1e-12
    // because such fractions have no exact double.
    EXPECT_NEAR(GnssScenario::DefaultDelay(SYS_GLO, 1, "2C", -7), -(149.0 - 25.758), 1e-12);
    EXPECT_NEAR(GnssScenario::DefaultPhaseDelay("1C", -4), -0.022, 1e-12);
}

// Shared start for the scenario tests: position, start time and navigation data from the test
// files. cf holds a pointer to nav, so nav must stay loaded while a scenario runs; those built in
// a test body are gone before TearDown frees it. Tests change cf before building the scenario that
// is to see the change.
class ScenarioRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failure here skips the test body, but TearDown still runs, so nav starts zeroed.
        ASSERT_TRUE(GnssScenario_LoadNavBlock(pntposData("nav.bin"), &nav));
        auto truth = loadTruth(pntposData("gps9_0.txt"));
        for (int i = 0; i < 3; i++) cf.pos[i] = truth["pos"][i];
        t0 = loadEpoch(pntposData("gps9_0.epoch"))[0].time;
        cf.start = t0;
        cf.nav = &nav;
        cf.truthRows = 100000;
    }
    void TearDown() override { GnssScenario_FreeNav(&nav); }
    // Makes the epoch dt seconds after t0 in both forms: week, second and fraction count in BeiDou
    // time, gpsTime stays in GPS time.
    SimEpochTime At(double dt) const {
        SimEpochTime e{};
        GnssTime t = timeadd(t0, dt);
        int week = 0;
        double sow = time2bdt(gpst2bdt(t), &week);
        e.week = static_cast<uint32_t>(week);
        e.second = static_cast<uint32_t>(std::floor(sow));
        // Units of 0.1 ms. Rounding matters because the difference is inexact: 0.1 s may come out
        // as 999.99 and must give 1000, not 999.
        e.fraction = static_cast<uint32_t>(std::lround((sow - e.second) * 1e4));
        e.gpsTime = t;
        return e;
    }
    NavData nav{};
    ScenarioConfig cf;
    GnssTime t0{};
};

TEST_F(ScenarioRun, CapKeepsTheHighestAndMaskHolds) {
    // Radians: -1.6 lies below -pi/2 (about -1.571), so no elevation can fail the mask.
    cf.elevationMask = -1.6;  // every satellite with an ephemeris
    cf.signals = {{SYS_GPS, "1C", 45}, {SYS_GPS, "2X", 45}, {SYS_GPS, "2W", 45}, {SYS_GPS, "5I", 45},
                  {SYS_GAL, "1B", 45}, {SYS_GAL, "5I", 45}, {SYS_GAL, "7I", 45}, {SYS_CMP, "2I", 45},
                  {SYS_CMP, "7I", 45}, {SYS_CMP, "6I", 45}, {SYS_CMP, "1I", 45}, {SYS_CMP, "5I", 45},
                  {SYS_GLO, "1C", 45}, {SYS_GLO, "2C", 45}};
    GnssScenario sc(cf);
    SimEpochData out;
    sc.Epoch(At(0), &out);
    std::vector<ScenarioTruth> t = sc.TakeTruth();
    ASSERT_EQ(out.records.size(), 168u) << "enough signals to pass the cap";
    ASSERT_EQ(t.size(), 168u);
    // Rows run from the highest satellite down; equal elevations are allowed since one satellite
    // gives several signals.
    for (size_t i = 1; i < t.size(); i++) EXPECT_GE(t[i - 1].elevation, t[i].elevation);
    cf.elevationMask = 0.5;
    GnssScenario masked(cf);
    masked.Epoch(At(0), &out);
    for (const ScenarioTruth& r : masked.TakeTruth()) EXPECT_GE(r.elevation, 0.5);
}

// Truth is kept only when asked for, and then bounded: the newest rows.
TEST_F(ScenarioRun, TruthOnlyWhenAskedAndBounded) {
    SimEpochData out;
    cf.truthRows = 0;
    GnssScenario none(cf);
    for (int e = 0; e < 20; e++) none.Epoch(At(0.1 * e), &out);
    EXPECT_TRUE(none.TakeTruth().empty());
    cf.truthRows = 10;
    GnssScenario kept(cf);
    for (int e = 0; e < 20; e++) kept.Epoch(At(0.1 * e), &out);
    // The last epoch alone must overfill the ten rows, otherwise the front row checked below would
    // come from an earlier epoch.
    ASSERT_GT(out.records.size(), 10u);
    const std::vector<ScenarioTruth> t = kept.TakeTruth();
    ASSERT_EQ(t.size(), 10u);
    EXPECT_NEAR(timediff(t.back().time, At(1.9).gpsTime), 0.0, 1e-9);
    EXPECT_NEAR(timediff(t.front().time, At(1.9).gpsTime), 0.0, 1e-9) << "only the last epoch's rows fit";
    // Taking the rows also empties the store, so a second call straight after finds none.
    EXPECT_TRUE(kept.TakeTruth().empty());
}

TEST_F(ScenarioRun, OptionsInTheFlagWord) {
    cf.signals = {{SYS_GPS, "1C", 45}};
    SimEpochData out;
    // A first scenario run without options tells which satellite comes out first, so that the
    // options can name it and record 0 can be inspected.
    GnssScenario probe(cf);
    probe.Epoch(At(0), &out);
    int sat = probe.TakeTruth()[0].sat;
    // The second number selects the epoch: -1 holds for all three epochs run here, while the 1 on
    // the next line hits only the epoch with index 1.
    cf.msFlagClear = {{sat, -1}};
    cf.lossOfLock = {{sat, 1}};
    cf.trackingState = 13;
    GnssScenario sc(cf);
    for (int e = 0; e < 3; e++) {
        sc.Epoch(At(0.1 * e), &out);
        std::vector<ScenarioTruth> t = sc.TakeTruth();
        // The word at bytes 4 to 7 carries the tracking state in its low four bits, the
        // millisecond flag in bit 28 and loss of lock in bit 31.
        uint32_t w1 = Le32(out.records[0], 4);
        EXPECT_EQ(t[0].sat, sat);
        EXPECT_EQ(w1 & 0xF, 13u);
        EXPECT_EQ((w1 >> 28) & 1, 0u) << "millisecond flag clear";
        EXPECT_EQ((w1 >> 28 >> 3) & 1, e == 1 ? 1u : 0u) << "loss of lock at epoch 1";
        uint32_t lock = out.records[0][36] | out.records[0][37] << 8;
        // A fresh start and a slip both read 128; the epoch 0.1 s after the slip reads 129.
        const uint32_t want[3] = {128, 128, 129};  // counted again from the slip
        EXPECT_EQ(lock, want[e]) << e;
    }
}

TEST_F(ScenarioRun, SettingsChooseIt) {
    // Relies on the settings being unset, which is why the tests that set them clear them again at
    // their end.
    EXPECT_EQ(GnssScenario_FromSettings(), nullptr);
    platformSetSetting("sim_scenario_nav", pntposData("nav.bin"));
    platformSetSetting("sim_scenario_pos", "-2244907.76,4706547.00,3660586.53");
    GnssScenario* sc = GnssScenario_FromSettings();
    ASSERT_NE(sc, nullptr);
    // Must come before Epoch, since rows are kept only once asked for.
    sc->KeepTruth(100000);
    SimEpochData out;
    sc->Epoch(At(0), &out);
    EXPECT_GT(out.records.size(), 40u);
    // The block has no BeiDou GEO: the scenario's sky gets the synthetic ones, valid
    // at its start and seen from the site.
    auto* blk = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    GnssTime at{};
    ASSERT_TRUE(sc->CopyNavBlock(blk, &at));
    std::set<int> geos, seen;
    for (int prn = 1; prn <= 63; prn++) {
        const int sat = satno(SYS_CMP, prn);
        // Leaves PRN 1 to 5 and 59 to 63, the BeiDou GEO numbers, ten candidates of which five are
        // expected to be filled.
        if (prn > 5 && prn < 59) continue;
        EXPECT_FALSE(nav.eph[sat - 1].sat) << satid(sat) << " in the block file";
        if (blk->eph[sat - 1].sat != sat) continue;
        geos.insert(sat);
        // The ephemeris reference time must lie within half an hour of the time returned with the
        // block.
        EXPECT_LE(std::fabs(timediff(blk->eph[sat - 1].toe, at)), 1800.0) << satid(sat);
    }
    std::free(blk);
    for (const ScenarioTruth& r : sc->TakeTruth())
        if (geos.count(r.sat)) seen.insert(r.sat);
    EXPECT_EQ(geos.size(), 5u);
    EXPECT_EQ(seen, geos) << "every GEO above the site";
    GnssScenario_Release(sc);
    platformSetSetting("sim_scenario_nav", pntposData("gps9_0.txt"));  // not a navigation block
    EXPECT_EQ(GnssScenario_FromSettings(), nullptr);
    platformClearSetting("sim_scenario_nav");
    platformClearSetting("sim_scenario_pos");
}

// A receiver driving a circle: every range is from where the receiver is at the
// epoch, and the pseudorange rate carries its velocity (the pseudoranges of
// epochs a tenth of a second apart change as the mean of their rates says).
TEST_F(ScenarioRun, AMovingReceiverRangesFromWhereItIsWithTheDopplerOfItsVelocity) {
    SimVehicle car;
    ASSERT_TRUE(SimVehicle_ParseMotion("circle 50 10 30", &car.trajectory));
    double geo[3];
    ecef2pos(cf.pos, geo);
    // ecef2pos gives radians, the trajectory takes degrees; the height stays in metres.
    car.trajectory.lat = geo[0] * 180.0 / M_PI;
    car.trajectory.lon = geo[1] * 180.0 / M_PI;
    car.trajectory.height = geo[2];
    car.origin = t0;
    car.trajectory.sow = time2gpst(t0, &car.trajectory.week);
    // car is captured by value, so its trajectory and origin have to be complete by this line;
    // later changes would not reach the scenario.
    cf.motion = [car](GnssTime t, double* p, double* v) {
        ImuGenTruth g;
        SimVehicle_Truth(car, t, &g);
        std::memcpy(p, g.pos, sizeof g.pos);
        std::memcpy(v, g.vel, sizeof g.vel);
    };
    cf.clock[0].counter = false;
    cf.signals = {{SYS_GPS, "1C", 45}, {SYS_CMP, "2I", 45}};
    GnssScenario sc(cf);
    SimEpochData out;
    std::map<int, ScenarioTruth> rows[2];
    const double when[2] = {20.0, 20.1};
    for (int e = 0; e < 2; ++e) {
        sc.Epoch(At(when[e]), &out);
        ImuGenTruth car_at;
        SimVehicle_Truth(car, timeadd(t0, when[e]), &car_at);
        for (const ScenarioTruth& r : sc.TakeTruth()) {
            double u[3];
            EXPECT_NEAR(r.rho, geodist(r.rs, car_at.pos, u), 1e-6) << satid(r.sat);
            // Keying by satellite loses nothing because each system has a single signal here.
            rows[e][r.sat] = r;
        }
    }
    ASSERT_GT(rows[0].size(), 10u);
    int compared = 0;
    for (const auto& [sat, a] : rows[0]) {
        auto b = rows[1].find(sat);
        if (b == rows[1].end()) continue;
        // Trapezoid rule over 0.1 s: rates of -500 and -501 m/s predict a change of 0.05 * -1001 =
        // -50.05 m, to be met within 5 mm.
        EXPECT_NEAR(b->second.P - a.P, 0.05 * (a.Pdot + b->second.Pdot), 0.005) << satid(sat);
        ++compared;
    }
    // Catches satellites skipped above for lacking a row in the second epoch.
    EXPECT_EQ(compared, static_cast<int>(rows[0].size()));
}

TEST_F(ScenarioRun, TheSettingsVehicleMovesIt) {
    platformSetSetting("sim_scenario_nav", pntposData("nav.bin"));
    const struct {
        const char* motion;
        bool made, moving;
    } cases[] = {{nullptr, true, false},
                 {"stationary", true, false},
                 {"straight 3", true, true},
                 {"circle 1 2 3 4", false, false}};
    for (const auto& c : cases) {
        // The setting lasts from one case to the next, so the unset case has to stay first in the
        // table.
        if (c.motion) platformSetSetting("sim_trajectory", c.motion);
        GnssScenario* sc = GnssScenario_FromSettings();
        EXPECT_EQ(sc != nullptr, c.made) << (c.motion ? c.motion : "unset");
        if (sc) {
            // A stationary vehicle still makes a scenario but leaves the motion function empty;
            // the circle with four numbers makes none at all.
            EXPECT_EQ(static_cast<bool>(sc->Config().motion), c.moving) << (c.motion ? c.motion : "unset");
        }
        GnssScenario_Release(sc);
    }
    platformClearSetting("sim_trajectory");
    platformClearSetting("sim_scenario_nav");
}

}  // namespace
