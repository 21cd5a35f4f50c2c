// The synthetic IMU: the truth is self-consistent (finite differences of
// position, velocity and attitude), at rest it senses GeographicLib's normal
// gravity and the Earth rate, on a circle the centripetal force; the sensor
// model's raw words decode back to the body values within a count, with its
// counter, time tag, drops and repeats.
#include <gtest/gtest.h>

#include <GeographicLib/NormalGravity.hpp>
#include <cmath>

#include "sim/imu_gen.h"

namespace {

double norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

ImuGenTrajectory circle() {
    ImuGenTrajectory tr;
    tr.motion = ImuGenMotion::Circle;
    tr.lat = -33.0;
    tr.lon = 151.0;
    tr.height = 40.0;
    tr.rate = 1000.0;
    tr.heading = 135.0;
    tr.speed = 10.0;
    tr.radius = 100.0;
    return tr;
}

TEST(ImuGen, TruthIsSelfConsistent) {
    for (ImuGenMotion motion : {ImuGenMotion::Straight, ImuGenMotion::Circle, ImuGenMotion::Heave}) {
        ImuGenTrajectory tr = circle();
        tr.motion = motion;
        tr.heaveAmplitude = 1.5;
        tr.heavePeriod = 8.0;
        imu_gen_mount(10.0, -20.0, 95.0, tr.mount);
        const double h = 1.0 / tr.rate;
        for (long k : {1L, 777L, 5000L}) {
            ImuGenTruth a, b, c;
            imu_gen_truth(tr, k - 1, &a);
            imu_gen_truth(tr, k, &b);
            imu_gen_truth(tr, k + 1, &c);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR((c.pos[i] - a.pos[i]) / (2 * h), b.vel[i], 1e-5);
                EXPECT_NEAR((c.vel[i] - a.vel[i]) / (2 * h), b.acc[i], 1e-5);
            }
            // dC/dt = C [w_eb x]
            const double* w = b.rateEb;
            const double W[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double cw = 0.0;
                    for (int m = 0; m < 3; ++m) cw += b.C[3 * i + m] * W[3 * m + j];
                    EXPECT_NEAR((c.C[3 * i + j] - a.C[3 * i + j]) / (2 * h), cw, 1e-7);
                    double ctc = 0.0;
                    for (int m = 0; m < 3; ++m) ctc += b.C[3 * m + i] * b.C[3 * m + j];
                    EXPECT_NEAR(ctc, i == j ? 1.0 : 0.0, 1e-14);
                }
            // Speed along the path.
            const double horiz = motion == ImuGenMotion::Heave ? 10.0 : norm3(b.vel);
            EXPECT_NEAR(horiz, 10.0, motion == ImuGenMotion::Heave ? 10.0 : 1e-12);
        }
    }
}

TEST(ImuGen, SensesGravityEarthRateAndTheTurn) {
    for (double lat : {0.0, 45.0, 89.0}) {
        ImuGenTrajectory tr;
        tr.lat = lat;
        tr.height = 250.0;
        imu_gen_mount(3.0, 4.0, 5.0, tr.mount);
        ImuGenTruth t;
        imu_gen_truth(tr, 3, &t);
        double gy, gz;
        GeographicLib::NormalGravity::WGS84().Gravity(lat, 250.0, gy, gz);
        EXPECT_NEAR(norm3(t.force), std::hypot(gy, gz), 1e-9) << lat;
        EXPECT_NEAR(norm3(t.gyro), IMU_GEN_OMEGA, 1e-15) << lat;
    }
    ImuGenTrajectory tr = circle();
    ImuGenTruth t;
    imu_gen_truth(tr, 1234, &t);
    // Turning left at 10 m/s on 100 m: 1 m/s^2 towards -x, 0.1 rad/s about z.
    EXPECT_NEAR(t.force[0], -1.0, 2e-3);
    EXPECT_NEAR(t.force[1], 0.0, 2e-3);
    EXPECT_NEAR(t.rateEb[2], 0.1, 1e-15);
    EXPECT_NEAR(t.gyro[2], 0.1 + IMU_GEN_OMEGA * std::sin(-33.0 * M_PI / 180.0), 1e-7);
}

// An ADIS16465-2-like model: increments, axes {3, 1, 5}, time offset and modulus, counter modulus 65,536.
ImuGenModel adis() {
    ImuGenModel m{};
    m.rate = 200.0;
    m.gyroIncrement = m.accIncrement = true;
    m.gyroScale = 5.8516723170686385e-09;
    m.accScale = 4.6566128730773926e-08;
    m.timeOptions = 11;
    m.timeOffset = -0.00020037;
    m.timeModulus = 0.0005;
    m.counterScale = 0.005;
    m.counterStep = 1;
    m.counterModulus = 65536;
    m.axes[0] = 3;
    m.axes[1] = 1;
    m.axes[2] = 5;
    return m;
}

TEST(ImuGen, SensorModelWordsCounterTimeDropsAndRepeats) {
    ImuGenTrajectory tr = circle();
    tr.rate = 200.0;
    tr.sow = 604799.0;
    const ImuGenModel m = adis();
    ImuGenOptions opt;
    opt.counterStart = 65530;
    opt.dropEvery = 50;
    opt.repeatEvery = 70;
    opt.gyroBias[1] = 0.001;
    ImuGenSensor s(tr, m, opt);
    long lastIndex = -1;
    int drops = 0, repeats = 0;
    for (int n = 0; n < 400; ++n) {
        ImuGenRaw r;
        ImuGenTruth t;
        s.next(&r, &t);
        if (t.index == lastIndex) ++repeats;
        if (t.index == lastIndex + 2) ++drops;
        lastIndex = t.index;
        // Decode: body k = source[code mod 3] * sign; scale per count times the rate.
        for (int k = 0; k < 3; ++k) {
            const int c = m.axes[k];
            const double sign = c >= 3 ? -1.0 : 1.0;
            const double g = r.gyro[c % 3] * sign * m.gyroScale * m.rate;
            const double a = r.acc[c % 3] * sign * m.accScale * m.rate;
            ASSERT_NEAR(g, t.gyro[k] + (k == 1 ? 0.001 : 0.0), 0.5 * m.gyroScale * m.rate + 1e-15);
            ASSERT_NEAR(a, t.force[k], 0.5 * m.accScale * m.rate + 1e-15);
            ASSERT_EQ(r.gyro[c % 3], std::nearbyint(r.gyro[c % 3]));
        }
        ASSERT_EQ(r.counter, (65530 + t.index) % 65536);
        // The tag minus the offset, less its modulus remainder, is the truth.
        double tag = r.sow + m.timeOffset + (r.week - t.week) * 604800.0;
        tag -= std::fmod(tag, m.timeModulus);
        ASSERT_NEAR(tag, t.sow, 1e-9) << n;
    }
    // Samples 50, 100, ... 400 dropped; 70, 140, 210, 280 repeated (350 was dropped).
    EXPECT_EQ(drops, 8);
    EXPECT_EQ(repeats, 4);
    ImuGenTruth last;
    imu_gen_truth(tr, lastIndex, &last);
    EXPECT_EQ(last.week, tr.week + 1);  // rolled over
}

}  // namespace
