// The simulated vehicle: its motion text, its start from the settings, and its
// truth by GPS time and by second of week across the week's end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gnss/gtime.h"
#include "platform/settings.h"
#include "sim/vehicle_sim.h"

namespace {

// Each text is parsed into a fresh trajectory with two fields preset, so a row shows both what the
// parser sets and what it must leave alone: the latitude in every row, and the speed as well when
// the text is refused.
TEST(SimVehicle, MotionTexts) {
    struct Case {
        const char* text;
        bool ok;
        // Refused rows give only the text and false; these defaults fill the rest and are not
        // compared.
        ImuGenMotion motion = ImuGenMotion::Stationary;
        double speed = 0, radius = 0, heading = 0, amplitude = 0, period = 0;
    };
    // A circle takes radius, then speed, then heading: "circle 50 10 30" is radius 50, speed 10,
    // heading 30. A heave takes amplitude, period, speed, heading. Optional numbers left out come
    // back as 0, and the period as 10 for motions that have none.
    const Case cases[] = {
        {"stationary", true, ImuGenMotion::Stationary, 0, 0, 0, 0, 10},
        {"straight 5", true, ImuGenMotion::Straight, 5, 0, 0, 0, 10},
        {"  straight   5  90 ", true, ImuGenMotion::Straight, 5, 0, 90, 0, 10},
        {"circle 50 10 30", true, ImuGenMotion::Circle, 10, 50, 30, 0, 10},
        {"circle 50 10", true, ImuGenMotion::Circle, 10, 50, 0, 0, 10},
        {"heave 0.5 8", true, ImuGenMotion::Heave, 0, 0, 0, 0.5, 8},
        {"heave 0.5 8 3 45", true, ImuGenMotion::Heave, 3, 0, 45, 0.5, 8},
        {"", false},
        {"stationary 3", false},
        {"straight", false},
        {"straight -1", false},
        {"straight 5 x", false},
        {"straight nan", false},
        {"straight 5 90 1", false},
        {"circle 50", false},
        {"circle 0.5 10", false},
        {"heave 0.5 0", false},
        {"fly 3", false},
    };
    for (const Case& c : cases) {
        ImuGenTrajectory t;
        t.lat = 12.0;  // the start point stays
        t.speed = 99.0;
        const bool ok = SimVehicle_ParseMotion(c.text, &t);
        ASSERT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(t.lat, 12.0) << c.text;
        if (!ok) {
            EXPECT_EQ(t.speed, 99.0) << c.text;  // untouched
            continue;
        }
        EXPECT_EQ(t.motion, c.motion) << c.text;
        EXPECT_EQ(t.speed, c.speed) << c.text;
        EXPECT_EQ(t.radius, c.radius) << c.text;
        EXPECT_EQ(t.heading, c.heading) << c.text;
        EXPECT_EQ(t.heaveAmplitude, c.amplitude) << c.text;
        EXPECT_EQ(t.heavePeriod, c.period) << c.text;
    }
}

class VehicleSettings : public ::testing::Test {
  protected:
    void TearDown() override {
        // Runs after a failed assertion too, so no setting leaks into the next test.
        for (const char* k : {"sim_trajectory", "sim_scenario_pos", "sim_bdt_start"}) platformClearSetting(k);
    }
};

TEST_F(VehicleSettings, StartsAtTheScenarioPositionAndTimeAndDrives) {
    const double r0[3] = {-2244907.763911, 4706547.002970, 3660586.527572};
    platformSetSetting("sim_scenario_pos", "-2244907.763911,4706547.002970,3660586.527572");
    // BeiDou week 944 is GPS week 944 + 1356 = 2300, and 345586 + 14 s gives 345600.
    platformSetSetting("sim_bdt_start", "944,345586");
    platformSetSetting("sim_trajectory", "straight 10 90");
    SimVehicle v;
    ASSERT_TRUE(SimVehicle_FromSettings(&v));
    int week = 0;
    EXPECT_EQ(time2gpst(v.origin, &week), 345600.0);  // BeiDou is 14 s behind GPS
    EXPECT_EQ(week, 2300);
    ImuGenTruth at0, at10, bySow;
    SimVehicle_Truth(v, v.origin, &at0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(at0.pos[i], r0[i], 1e-6);
    SimVehicle_Truth(v, timeadd(v.origin, 10.0), &at10);
    // Ten seconds at 10 m/s: the straight-line distance from the start is 100 m.
    EXPECT_NEAR(std::hypot(at10.pos[0] - r0[0], at10.pos[1] - r0[1], at10.pos[2] - r0[2]), 100.0, 1e-6);
    EXPECT_NEAR(std::hypot(at10.vel[0], at10.vel[1], at10.vel[2]), 10.0, 1e-9);
    SimVehicle_TruthAtSow(v, 345610.0, &bySow);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bySow.pos[i], at10.pos[i], 1e-9);
}

TEST_F(VehicleSettings, SecondOfWeekAcrossTheWeeksEnd) {
    platformSetSetting("sim_bdt_start", "944,604780");  // GPS 2300, 604794
    platformSetSetting("sim_trajectory", "circle 50 10");
    SimVehicle v;
    ASSERT_TRUE(SimVehicle_FromSettings(&v));
    ImuGenTruth a, b;
    SimVehicle_Truth(v, timeadd(v.origin, 16.0), &a);  // GPS 2301, 10
    // Only the second is given, no week: 10 must resolve to 16 s after the start, in week 2301,
    // not to 604784 s before it in week 2300.
    SimVehicle_TruthAtSow(v, 10.0, &b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.pos[i], b.pos[i], 1e-9);
    EXPECT_EQ(b.week, 2301);
    EXPECT_NEAR(b.sow, 10.0, 1e-9);
}

TEST_F(VehicleSettings, UnusableSettingsAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"sim_trajectory", "circle 50"}, {"sim_scenario_pos", "1,2,3"}, {"sim_scenario_pos", "here"}};
    for (const auto& [key, value] : cases) {
        // One bad setting at a time, the other keys unset; without the clear below, a bad
        // trajectory would still be there for the position rows and the reason could name the
        // wrong key.
        platformSetSetting(key, value);
        SimVehicle v;
        std::string why;
        EXPECT_FALSE(SimVehicle_FromSettings(&v, &why)) << key << " " << value;
        EXPECT_NE(why.find(key), std::string::npos) << why;
        platformClearSetting(key);
    }
}

}  // namespace
