// Kinetic, straight-motion, heave and odometer filters on whole epochs of the
// synthetic IMU's drives, and their windows as the loaders may set them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "console_capture.h"
#include "ins_rig.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

ImuGenTrajectory drive(ImuGenMotion motion, double rate = 100.0) {
    ImuGenTrajectory tr;
    tr.motion = motion;
    tr.lat = 45.0;
    tr.lon = 7.0;
    tr.height = 300.0;
    tr.rate = rate;
    tr.heading = 60.0;
    tr.speed = 10.0;
    tr.radius = 100.0;
    return tr;
}

// Starts at sample 0 and runs samples 1..count; `each` sees every epoch.
template <typename F>
void runDrive(InsRig& rig, const ImuGenTrajectory& tr, long count, F each) {
    ImuGenTruth t;
    imu_gen_truth(tr, 0, &t);
    rig.start(t);
    for (long k = 1; k <= count; ++k) {
        imu_gen_truth(tr, k, &t);
        rig.feed(t);
        ASSERT_TRUE(rig.epoch(each(k, t)));
    }
}

TEST(StraightMotion, CountsStraightDrivesOnlyAndRestartsOnATurn) {
    {
        InsRig rig;
        double last = 0.0;
        runDrive(rig, drive(ImuGenMotion::Straight), 1500, [&](long k, const ImuGenTruth&) {
            if (k > 2) {
                EXPECT_EQ(rig.ins.straight.count, last + 1.0) << k;
            }
            last = rig.ins.straight.count;
            return 0;
        });
        EXPECT_EQ(rig.ins.straight.count, 1500.0);
        EXPECT_LT(rig.ins.straight.largestAngles[1], 1e-6);

        // A 2 degree turn of the attitude within the segment restarts the count.
        MechState& m = rig.ins.mech;
        const double a = 2.0 * kPi / 180.0;
        const double Rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
        double C[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                C[3 * i + j] =
                    m.att[3 * i] * Rz[j] + m.att[3 * i + 1] * Rz[3 + j] + m.att[3 * i + 2] * Rz[6 + j];
        std::memcpy(m.att, C, sizeof C);
        m.time += 0.01;
        for (int i = 0; i < 3; ++i) m.pos[i] += m.vel[i] * 0.01;
        ins_straight_motion(&rig.ins, &rig.cfg, 0);
        EXPECT_EQ(rig.ins.straight.count, 1.0);
    }
    {
        InsRig rig;
        runDrive(rig, drive(ImuGenMotion::Circle), 2000, [&](long k, const ImuGenTruth&) {
            EXPECT_LE(rig.ins.straight.count, 1.0) << k;
            return 0;
        });
    }
}

TEST(KineticAverage, WindowTenAndTheBodyValues) {
    KineticAverage k{};
    k.time = -1.0;
    k.window = 10;
    k.capacity = KINETIC_RING;
    for (int i = 1; i <= 12; ++i) {
        const double v[3] = {double(i), -double(i), 0.5};
        kinetic_filter_aver(&k, v, 0, i);
    }
    EXPECT_DOUBLE_EQ(k.mean[0], 7.5);
    EXPECT_DOUBLE_EQ(k.mean[1], -7.5);
    EXPECT_DOUBLE_EQ(k.mean[2], 0.5);

    // On the circle the mean velocity in body is the forward speed.
    InsRig rig;
    runDrive(rig, drive(ImuGenMotion::Circle), 300, [](long, const ImuGenTruth&) { return 0; });
    EXPECT_NEAR(rig.ins.kinetic[2].mean[1], 10.0, 1e-3);
    EXPECT_NEAR(rig.ins.kinetic[0].mean[2], 0.1, 1e-6);  // yaw rate, rad/s
}

// Windows as the loaders may leave them: the warning names the requested and
// the used window, and the filter runs with the used one.
TEST(FilterWindows, BadWindowsAreClampedWithTheirWarnings) {
    tracelevel(1);
    struct {
        int value;
        const char* kinetic;
        const char* dmi;
        const char* heave;
        int used;
        uint32_t heaveUsed;
    } cases[] = {
        {0, "Bad Kinetic Window: 0, used 1\n", "Bad DMI Window: 0, used 1\n", "Bad Heave Window: 0, used 1\n",
         1, 1},
        {-5, "Bad Kinetic Window: -5, used 1\n", "Bad DMI Window: -5, used 1\n",
         "Bad Heave Window: -500, used 1\n", 1, 1},
        {5000, "Bad Kinetic Window: 5000, used 2000\n", "Bad DMI Window: 5000, used 2000\n",
         "Bad Heave Window: 500000, used 60000\n", 2000, 60000},
    };
    for (const auto& c : cases) {
        InsRig rig;
        rig.cfg.process.profile = 2;  // marine
        rig.derive();
        rig.cfg.tuning.kineticWindow = rig.cfg.tuning.odoWindow = rig.cfg.tuning.heaveWindow = c.value;
        ConsoleCapture con;
        rig.init();
        EXPECT_TRUE(con.has(c.kinetic)) << c.value;
        EXPECT_TRUE(con.has(c.dmi)) << c.value;
        EXPECT_TRUE(con.has(c.heave)) << c.value;
        EXPECT_EQ(rig.ins.kinetic[1].window, c.used);
        EXPECT_EQ(rig.ins.odometer.window, c.used);
        EXPECT_EQ(rig.ins.heave.window, c.heaveUsed);
        runDrive(rig, drive(ImuGenMotion::Straight), 50, [](long, const ImuGenTruth&) { return 0; });
        EXPECT_NEAR(rig.ins.kinetic[2].mean[1], 10.0, 1e-6) << c.value;
        EXPECT_TRUE(std::isfinite(rig.ins.odometer.ringMean));
        EXPECT_TRUE(std::isfinite(rig.ins.heave.heave));
    }
}

TEST(Heave, StepDecaysLinearlyAndOnlyAtSea) {
    InsRig rig;
    rig.cfg.process.profile = 2;
    rig.derive();
    ASSERT_EQ(rig.cfg.process.vehicleMode, 2);
    rig.init();
    ASSERT_EQ(rig.ins.heave.window, 2000u);
    MechState& m = rig.ins.mech;
    const double att[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m.att, att, sizeof att);
    auto at = [&](double h, int k) {
        const double geo[3] = {0.7, 0.2, h};
        geodetic2ecef(geo, m.pos);
        m.time = 100.0 + k * 0.01;
        ins_heave_filter(&rig.ins, &rig.cfg, 0);
        return rig.ins.heave.heave;
    };
    int k = 0;
    for (; k < 2500; ++k) EXPECT_NEAR(at(20.0, k), 0.0, 1e-6);
    EXPECT_NEAR(at(21.0, k++), 1.0 - 1.0 / 2000, 1e-6);
    for (int j = 1; j < 2000; ++j, ++k) {
        const double expect = 1.0 - (j + 1) / 2000.0;
        ASSERT_NEAR(at(21.0, k), expect, 1e-6) << j;
    }
    EXPECT_NEAR(at(21.0, k), 0.0, 1e-6);

    // On land nothing runs, not even the reset.
    InsRig land;
    land.ins.heave.window = 77;
    land.ins.heave.heave = 3.0;
    ins_heave_filter(&land.ins, &land.cfg, 1);
    ins_heave_filter(&land.ins, &land.cfg, 0);
    EXPECT_EQ(land.ins.heave.window, 77u);
    EXPECT_EQ(land.ins.heave.heave, 3.0);
}

struct OdoRig : InsRig {
    OdoRig() {
        const double arms[3][3] = {{1, 0, 0}, {-1, 0, 0}, {-150, 0, 0}};  // right, left, beyond the centre
        for (int w = 0; w < 3; ++w) {
            std::memcpy(cfg.arms.wheel[w], arms[w], sizeof arms[w]);
            cfg.process.wheelCodes[w] = 1;
        }
        derive();
        init();
    }
};

TEST(Odometer, CircleDistanceAndWheelSums) {
    OdoRig rig;
    EXPECT_EQ(rig.ins.odometer.wheelCount, 3);
    const long n = 6000;  // 60 s
    // Heading north at the start; the mechanization's own error (the Earth rate
    // in body taken from the attitude before the step) moves the distance by up
    // to 1.6e-5 relative with the start heading at 100 Hz.
    ImuGenTrajectory tr = drive(ImuGenMotion::Circle);
    tr.heading = 0.0;
    runDrive(rig, tr, n, [](long, const ImuGenTruth&) { return 0; });
    const OdometerFilter& f = rig.ins.odometer;
    const double T = n * 0.01, arc = 10.0 * T;
    std::printf("odometer: distance %.9f m, arc %.9f m, relative %.3g\n", f.distance, arc,
                std::fabs(f.distance - arc) / arc);
    EXPECT_NEAR(f.distance, arc, 1e-5 * arc);
    EXPECT_NEAR(f.intervalTime, T, 1e-9);
    // Wheel speeds are v + w x l: the outer wheel 10.1 m/s, the inner 9.9 m/s,
    // and a point beyond the centre moves backward at 5 m/s.
    EXPECT_NEAR(f.wheelDist[0], 10.1 * T, 1e-4 * 10.1 * T);
    EXPECT_NEAR(f.wheelDist[1], 9.9 * T, 1e-4 * 9.9 * T);
    EXPECT_NEAR(f.wheelDist[2], -5.0 * T, 1e-4 * 5.0 * T);
    EXPECT_NEAR(f.wheelDistMean[2], -5.0, 1e-4 * 5.0);
    // Sum of (v + w x l) dt minus the sum at the centre (the nhc point) = (sum w dt) x l.
    const double wxl[3] = {0.0, -150.0 * f.sumAtt[2], 150.0 * f.sumAtt[1]};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.wheelSum[2][i] - f.nhcSum[i], wxl[i], 1e-9) << i;
    EXPECT_NEAR(f.meanDisp[1], 10.0, 1e-3);
}

TEST(Odometer, StateIntervalsAndZeroVelocityUpdates) {
    OdoRig rig;
    // Outside navigation nothing accumulates, but mode 1 still closes the interval.
    rig.ins.procState = INS_PROC_INITIALISED;
    rig.ins.mech.time = 5.0;
    rig.ins.odometer.distance = 5.0;
    rig.ins.odometer.intervalStart = 2.0;
    rig.ins.odometer.sumAtt[0] = 1.0;
    ins_dmi_filter_proc(&rig.ins, &rig.cfg, 0);
    EXPECT_EQ(rig.ins.odometer.distance, 5.0);
    EXPECT_EQ(rig.ins.odometer.time, time_init(0));
    ins_dmi_filter_proc(&rig.ins, &rig.cfg, 1);
    EXPECT_EQ(rig.ins.odometer.lastInterval, 3.0);
    EXPECT_EQ(rig.ins.odometer.intervalStart, 5.0);
    EXPECT_EQ(rig.ins.odometer.sumAtt[0], 0.0);

    // Intervals closed each second; a zero-velocity update at the latest update
    // time withdraws the last interval's distance, a plain update with the
    // scale factor 1 changes nothing.
    OdoRig odo;
    const OdometerFilter& f = odo.ins.odometer;
    double before = 0.0;
    runDrive(odo, drive(ImuGenMotion::Straight), 300, [&](long k, const ImuGenTruth& t) {
        if (k == 150) {  // a plain update
            odo.ins.lastUpdateTime = t.sow - 0.5;
            odo.ins.lastUpdateStatus = UPT_POS | UPT_VEL;
            before = f.distance;
        }
        if (k == 151) {
            EXPECT_NEAR(f.distance, before + 0.1, 1e-6);
        }
        if (k == 250) {  // a zero-velocity update
            odo.ins.lastUpdateTime = t.sow - 0.5;
            odo.ins.lastUpdateStatus = UPT_ZUPT;
            before = f.distance;
        }
        if (k == 251) {
            EXPECT_NEAR(f.distance, before + 0.1 - 10.0, 1e-6);
        }
        return k % 100 == 0 ? 1 : 0;
    });
    // The withdrawal moves the interval's start too: the open interval keeps its length.
    EXPECT_NEAR(f.lastInterval, 10.0, 1e-6);
    EXPECT_NEAR(f.distance, 20.0, 1e-6);
}

}  // namespace
