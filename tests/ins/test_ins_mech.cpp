// Strapdown mechanization against the synthetic IMU's truth: at rest for ten
// minutes at three latitudes, a 100 m circle at 10 m/s forward and backward at
// two rates, the sums between resets, and the motion statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ins_rig.h"

namespace {

const double kZero[3] = {0, 0, 0};

struct RunResult {
    double maxPosErr = 0.0, maxVelErr = 0.0;
};

// Runs the trajectory from sample `first` for `count` samples (backward when
// the rig's direction is 1) and returns the largest errors against the truth.
RunResult run(InsRig& rig, const ImuGenTrajectory& tr, long first, long count) {
    const long step = rig.dir() ? -1 : 1;
    ImuGenTruth t;
    imu_gen_truth(tr, first, &t);
    rig.start(t);
    RunResult r;
    for (long k = 1; k < count; ++k) {
        imu_gen_truth(tr, first + step * k, &t);
        rig.feed(t);
        EXPECT_TRUE(rig.epoch()) << k;
        r.maxPosErr = std::max(r.maxPosErr, dist3(rig.ins.mech.pos, t.pos));
        r.maxVelErr = std::max(r.maxVelErr, dist3(rig.ins.mech.vel, t.vel));
    }
    return r;
}

TEST(InsMech, StationaryTenMinutesAtThreeLatitudes) {
    for (double lat : {0.0, 45.0, 89.0}) {
        InsRig rig(0, 200.0);
        ImuGenTrajectory tr;
        tr.lat = lat;
        tr.lon = 30.0;
        tr.height = 100.0;
        tr.rate = 200.0;
        tr.heading = 40.0;
        const RunResult r = run(rig, tr, 0, 600 * 200 + 1);
        std::printf("stationary lat %.0f: position %.3g m, speed %.3g m/s\n", lat, r.maxPosErr, r.maxVelErr);
        EXPECT_LT(r.maxPosErr, 1e-3) << lat;
        EXPECT_LT(r.maxVelErr, 1e-5) << lat;
    }
}

ImuGenTrajectory circle(double rate) {
    ImuGenTrajectory tr;
    tr.motion = ImuGenMotion::Circle;
    tr.lat = 45.0;
    tr.lon = 10.0;
    tr.height = 50.0;
    tr.rate = rate;
    tr.heading = 30.0;
    tr.speed = 10.0;
    tr.radius = 100.0;
    imu_gen_mount(2.0, -3.0, 90.0, tr.mount);
    return tr;
}

TEST(InsMech, CircleForwardAndBackward) {
    for (int dir : {0, 1}) {
        double err[2];
        for (int k = 0; k < 2; ++k) {
            const double rate = k ? 200.0 : 100.0;
            InsRig rig(0, rate, dir);
            const long n = static_cast<long>(60 * rate) + 1;
            const RunResult r = run(rig, circle(rate), dir ? n - 1 : 0, n);
            err[k] = r.maxPosErr;
        }
        std::printf("circle direction %d: 100 Hz %.4f m, 200 Hz %.4f m, ratio %.3f\n", dir, err[0], err[1],
                    err[1] / err[0]);
        EXPECT_LT(err[0], 0.05) << dir;
        EXPECT_GT(err[1], 0.4 * err[0]) << dir;
        EXPECT_LT(err[1], 0.6 * err[0]) << dir;
    }
}

TEST(InsMech, SumsBetweenResetsEqualTheChange) {
    InsRig rig(0, 100.0);
    const ImuGenTrajectory tr = circle(100.0);
    ImuGenTruth t;
    imu_gen_truth(tr, 0, &t);
    rig.start(t);
    const MechState& m = rig.ins.mech;
    double from[3], time0 = m.time, steps = 0.0;
    std::memcpy(from, m.pos, sizeof from);
    for (long k = 1; k <= 1000; ++k) {
        imu_gen_truth(tr, k, &t);
        rig.feed(t);
        ASSERT_TRUE(rig.epoch());
        steps += dist3(m.posIncrement, kZero);
        if (k % 250 == 0) {  // the propagation's reset of the sums
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.sumPosInc[i], m.pos[i] - from[i], 1e-5) << k;
            EXPECT_NEAR(m.sumTime, m.time - time0, 1e-9);
            EXPECT_NEAR(m.distance, steps, 1e-9);
            ins_mech_reset_acc(&rig.ins.mech);
            std::memcpy(from, m.pos, sizeof from);
            time0 = m.time;
            steps = 0.0;
        }
    }
}

// The Part's edge cases of one step.
TEST(InsMech, StepEdgeCases) {
    InsRig rig(0, 100.0);
    ImuGenTrajectory tr;
    tr.lat = 45.0;
    ImuGenTruth t;
    imu_gen_truth(tr, 0, &t);
    rig.start(t);
    MechState& m = rig.ins.mech;

    // At rest with the Earth rate and f = C^T (-g): the velocity stays zero and
    // with a zero attitude increment q and C do not change.
    const double q0[4] = {m.quat[0], m.quat[1], m.quat[2], m.quat[3]};
    double C0[9];
    std::memcpy(C0, m.att, sizeof C0);
    double force[3];
    const double g[3] = {-m.gravity[0], -m.gravity[1], -m.gravity[2]};
    for (int i = 0; i < 3; ++i) force[i] = m.att[i] * g[0] + m.att[3 + i] * g[1] + m.att[6 + i] * g[2];
    double rate[3];
    ins_mech_upt_omega(&m);
    std::memcpy(rate, m.earthRateBody, sizeof rate);
    for (int k = 1; k <= 100; ++k) {
        rig.feed(t.week, t.sow + k * 0.01, rate, force);
        ASSERT_TRUE(rig.epoch());
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.vel[i], 0.0, 1e-12);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m.quat[i], q0[i], 1e-15);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.att[i], C0[i], 1e-15);

    // The same epoch time twice: the second call restarts instead of integrating.
    m.sumTime = 5.0;
    m.vel[0] = 1.0;
    ins_mech_epoch(&rig.ins, 0, 1);
    EXPECT_EQ(m.sumTime, 0.0);
    EXPECT_EQ(m.prevVel[0], 1.0);
    EXPECT_EQ(m.prevTime, m.time);
}

TEST(InsMech, MotionAverageWindow) {
    MotionAverage a{};
    a.lastTime = -1.0;
    a.window = 50;
    const double xs[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) motion_aver_filter(&a, 0, xs[i], i + 1.0);
    EXPECT_DOUBLE_EQ(a.mean, 2.0);
    EXPECT_NEAR(a.var, 2.0 / 3.0, 1e-12);
    for (int i = 3; i < 60; ++i) motion_aver_filter(&a, 0, 7.0, i + 1.0);
    EXPECT_NEAR(a.mean, 7.0, 1e-12);
    EXPECT_NEAR(a.var, 0.0, 1e-12);
    motion_aver_filter(&a, 0, 100.0, 60.0);  // not later: nothing
    EXPECT_NEAR(a.mean, 7.0, 1e-12);

    // A count at the end of its range stays in the sliding phase.
    a.count = 2000000050;
    for (int i = 0; i < 120; ++i) motion_aver_filter(&a, 0, 7.0, 100.0 + i);
    EXPECT_GT(a.count, 0);
    EXPECT_NEAR(a.mean, 7.0, 1e-12);
    // A record that was never reset (window 0) is left alone instead of
    // writing past its ring.
    MotionAverage z{};
    for (int i = 0; i < 80; ++i) motion_aver_filter(&z, 0, 1.0, i + 1.0);
    EXPECT_EQ(z.count, 0);
}

}  // namespace
