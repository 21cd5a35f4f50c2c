// The simulated vehicle's wheels: their speeds follow the motion (a turn about
// its centre, whatever way the IMU is mounted), every make's frames read back
// through the module's vehicle decoders and odometer scales as the speeds and
// direction they were made from, at each wheel's own position, and the board
// puts the selected make on the selected controller's bus only.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "gnss/gtime.h"
#include "hal/receive/odometer.h"
#include "ptl/can_vehicle.h"
#include "sim/board_bus.h"
#include "sim/canbus.h"
#include "sim/wheel_sim.h"

namespace {

SimVehicle Vehicle(const char* motion, double mountYaw = 0.0) {
    SimVehicle v;
    EXPECT_TRUE(SimVehicle_ParseMotion(motion, &v.trajectory)) << motion;
    v.trajectory.lat = 35.25;
    v.trajectory.lon = 115.5;
    v.trajectory.height = 50.0;
    imu_gen_mount(0.0, 0.0, mountYaw, v.trajectory.mount);
    v.origin = gpst2time(2300, 1000.0);
    v.trajectory.sow = 1000.0;
    v.trajectory.week = 2300;
    return v;
}

// The wheels of a vehicle at speed v turning left at rate w (rad/s), from its
// rear axle's middle: the rear wheels roll at v -/+ w T/2, the front ones also
// sweep sideways at w L.
SimWheelSpeeds Expected(double v, double w) {
    const double h = SIM_WHEEL_TRACK / 2.0, l = SIM_WHEEL_BASE;
    return {{std::hypot(w * l, v - w * h), std::hypot(w * l, v + w * h), v - w * h, v + w * h}};
}

TEST(WheelSpeeds, FollowTheMotionWhateverTheMounting) {
    struct Case {
        const char* motion;
        double yaw;  // IMU mounted turned about the vertical, degrees
        double v, w;
    };
    const Case cases[] = {
        {"stationary", 0.0, 0.0, 0.0},       {"straight 12 40", 0.0, 12.0, 0.0},
        {"circle 50 10 30", 0.0, 10.0, 0.2}, {"circle 50 10 30", 90.0, 10.0, 0.2},
        {"circle 20 5", -35.0, 5.0, 0.25},   {"heave 0.5 4 8 120", 0.0, 8.0, 0.0},
    };
    for (const Case& c : cases) {
        const SimVehicle v = Vehicle(c.motion, c.yaw);
        const SimWheelSpeeds want = Expected(c.v, c.w);
        for (double t : {0.0, 3.7, 61.25}) {
            SimWheelSpeeds got;
            SimWheels_At(v, timeadd(v.origin, t), &got);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got.speed[k], want.speed[k], 1e-6)
                    << c.motion << " yaw " << c.yaw << " t " << t << " wheel " << k;
        }
    }
}

// The odometer position code of each wheel (front left -2, front right 2, rear
// left -1, rear right 1; 0 where the make's sources name none).
constexpr int kPosition[4] = {-2, 2, -1, 1};

struct Decoded {
    double speed;
    int32_t gear;
    int position;
};

// The make's frames for the speeds, gear frame first, through the module's
// decoder of the protocol and the odometer's scale of each source.
std::map<int, Decoded> RoundTrip(const SimWheelMake& m, const SimWheelSpeeds& s, bool backing) {
    PtlCAN_ResetGears();
    std::vector<CanFrame> frames(3);
    int n = SimWheels_GearFrame(m, backing, frames.data());
    n += SimWheels_SpeedFrames(m, s, frames.data() + n, 2);
    frames.resize(n);
    std::map<int, Decoded> out;
    for (CanFrame f : frames) {
        f.id &= ~CANFRAME_FLAGS;  // as the port hands frames on
        CanWheelSpeedList list{};
        const int got = PtlCAN_UnpackData(m.protocol, &f, 16, &list);
        EXPECT_EQ(got, list.count) << m.name;
        for (int i = 0; i < list.count; ++i) {
            Decoded d{};
            EXPECT_TRUE(
                DmiSpeedOf(list.source[i], list.sample[i].value, list.sample[i].gear, &d.speed, &d.gear))
                << m.name << " source " << list.source[i];
            int32_t pair[2];
            ProcRcv_DMI_SourceExchange(list.source[i], pair);
            d.position = pair[1];
            EXPECT_EQ(out.count(list.source[i]), 0u) << m.name << " source " << list.source[i] << " twice";
            out[list.source[i]] = d;
        }
    }
    return out;
}

TEST(WheelMakes, EveryMakeReadsBackThroughItsDecoder) {
    int count = 0;
    const SimWheelMake* makes = SimWheels_Makes(&count);
    ASSERT_GE(count, 1);
    const SimWheelSpeeds speeds{{5.0, 7.5, 10.0, 12.5}};
    for (int i = 0; i < count; ++i) {
        const SimWheelMake& m = makes[i];
        EXPECT_EQ(SimWheels_Make(m.protocol), &m);
        for (bool backing : {false, true}) {
            SimWheelSpeeds s = speeds;
            for (double& x : s.speed) x = backing ? -x : x;
            const std::map<int, Decoded> got = RoundTrip(m, s, backing);
            const bool front = m.frames[0].wheel[0].wheel == SIM_WHEEL_FRONT;
            ASSERT_EQ(got.size(), front ? 1u : 4u) << m.name;
            // The gear rule of the sources: the make's codes name a direction.
            const int32_t gear = m.forward == m.reverse ? 0 : backing ? -1 : 1;
            for (const auto& [source, d] : got) {
                int wheel = -1;  // the wheel whose speed came back
                for (int k = 0; k < 4; ++k)
                    if (std::fabs(d.speed - speeds.speed[k]) <= m.unit / 2 + 1e-9) wheel = k;
                if (front) {
                    EXPECT_NEAR(d.speed, (speeds.speed[0] + speeds.speed[1]) / 2, m.unit / 2 + 1e-9)
                        << m.name;
                } else {
                    ASSERT_GE(wheel, 0) << m.name << " source " << source << " speed " << d.speed;
                    if (d.position) {
                        EXPECT_EQ(d.position, kPosition[wheel]) << m.name << " source " << source;
                    }
                }
                EXPECT_EQ(d.gear, gear) << m.name << (backing ? " backing" : " forward");
            }
        }
    }
}

TEST(WheelMakes, StandingAndTooFastStillGiveEveryWheel) {
    int count = 0;
    const SimWheelMake* makes = SimWheels_Makes(&count);
    for (int i = 0; i < count; ++i) {
        const SimWheelMake& m = makes[i];
        const size_t wheels = m.frames[0].wheel[0].wheel == SIM_WHEEL_FRONT ? 1u : 4u;
        const std::map<int, Decoded> still = RoundTrip(m, SimWheelSpeeds{{0, 0, 0, 0}}, false);
        EXPECT_EQ(still.size(), wheels) << m.name;
        for (const auto& [source, d] : still) EXPECT_EQ(d.speed, 0.0) << m.name;
        // Beyond what the field holds: the largest valid value, not a "no value" mark.
        const std::map<int, Decoded> fast = RoundTrip(m, SimWheelSpeeds{{900, 900, 900, 900}}, false);
        EXPECT_EQ(fast.size(), wheels) << m.name;
        for (const auto& [source, d] : fast) EXPECT_GT(d.speed, 30.0) << m.name;
    }
}

// ---- the board's drive ----

int BydOnController0(int controller) {
    return controller == 0 ? 6 : 0;
}

TEST(WheelDrive, SendsTheSelectedMakeOnItsControllerOnly) {
    canbusReset();
    const int on = canbusNodeOpen(0), off = canbusNodeOpen(1);
    ASSERT_GE(on, 0);
    ASSERT_GE(off, 0);
    SimWheelsDriveConfig c;
    c.vehicle = Vehicle("straight 10");
    c.vehicle.origin = timeadd(BoardSim_TrueGpsTime(), -100.0);
    c.make = BydOnController0;
    BoardSim_WheelsStart(c);
    bool speed = false, gear = false;
    CanFrame f;
    for (int i = 0; i < 200 && !(speed && gear) && canbusNodeRecv(on, &f, 1000); ++i) {
        CanWheelSpeedList list{};
        if (f.id == 0x35C) gear = true;
        if (f.id != 0x122) continue;
        speed = true;
        ASSERT_EQ(PtlCAN_UnpackData(6, &f, 16, &list), 4);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(list.sample[k].value * 0.06875 / 3.6, 10.0, 0.02);
    }
    BoardSim_WheelsStop();
    EXPECT_TRUE(speed);
    EXPECT_TRUE(gear);
    EXPECT_EQ(canbusNodeRecv(off, &f, 0), 0) << "a frame on the other controller, id " << f.id;
    const SimWheelsCounts n = BoardSim_WheelsCounts();
    EXPECT_GT(n.speedFrames, 0);
    EXPECT_EQ(n.protocol[0], 6);
    EXPECT_EQ(n.protocol[1], 0);
    canbusReset();
}

}  // namespace
