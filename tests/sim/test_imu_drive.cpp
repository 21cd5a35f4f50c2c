// The simulated IMU chip in motion: its words are the vehicle's truth through the
// sensor model (axes, scales, increments, biases and noise), saturated to the
// chip's width, and a sample sets the attached chip's words and its data counter.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/board_bus.h"
#include "sim/imu_drive.h"
#include "sim/imu_sim.h"

namespace {

// An increment model with negated and exchanged axes.
ImuGenModel model() {
    ImuGenModel m{};
    m.rate = 200.0;
    m.gyroIncrement = m.accIncrement = true;
    m.gyroScale = 5.8516723170686385e-09;
    m.accScale = 4.6566128730773926e-08;
    m.axes[0] = 3;
    m.axes[1] = 1;
    m.axes[2] = 5;
    return m;
}

SimImuDriveConfig circle() {
    SimImuDriveConfig c;
    EXPECT_TRUE(SimVehicle_ParseMotion("circle 50 10 30", &c.vehicle.trajectory));
    c.vehicle.trajectory.lat = 35.25;
    c.vehicle.trajectory.lon = 115.5;
    c.model = model();
    return c;
}

// Body values back from the words as the engine reads them.
void decode(const ImuGenModel& m, const int32_t* w, double scale, bool inc, double* body) {
    for (int k = 0; k < 3; ++k) {
        const int code = m.axes[k];
        body[k] = w[code % 3] * (code >= 3 ? -1.0 : 1.0) * scale * (inc ? m.rate : 1.0);
    }
}

TEST(ImuDrive, WordsAreTheTruthWithBiasesWithinACount) {
    SimImuDriveConfig c = circle();
    c.options.gyroBias[1] = 1e-4;
    c.options.accBias[2] = 0.02;
    for (long index : {0L, 1L, 777L, 200 * 60L}) {
        int32_t g[3], a[3];
        ImuGenTruth t;
        SimImuDrive_Words(c, index, nullptr, g, a, &t);
        EXPECT_EQ(t.index, index);
        EXPECT_NEAR(t.t, index / 200.0, 1e-12);
        double gb[3], ab[3];
        decode(c.model, g, c.model.gyroScale, true, gb);
        decode(c.model, a, c.model.accScale, true, ab);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(gb[k], t.gyro[k] + c.options.gyroBias[k], c.model.gyroScale * 200.0) << index << k;
            EXPECT_NEAR(ab[k], t.force[k] + c.options.accBias[k], c.model.accScale * 200.0) << index << k;
        }
        EXPECT_NEAR(std::hypot(t.force[0], t.force[1], t.force[2]), 9.8, 0.3);  // gravity and the turn
    }
}

TEST(ImuDrive, NoiseHasTheSettingsSpread) {
    SimImuDriveConfig c = circle();
    c.vehicle.trajectory.motion = ImuGenMotion::Stationary;
    c.options.gyroNoise = 1e-3;
    c.options.accNoise = 0.05;
    uint64_t rng = 7;
    const int n = 4000;
    double sg = 0, sa = 0, mg = 0, ma = 0;
    for (int i = 0; i < n; ++i) {
        int32_t g[3], a[3];
        ImuGenTruth t;
        SimImuDrive_Words(c, i, &rng, g, a, &t);
        double gb[3], ab[3];
        decode(c.model, g, c.model.gyroScale, true, gb);
        decode(c.model, a, c.model.accScale, true, ab);
        const double dg = gb[0] - t.gyro[0], da = ab[2] - t.force[2];
        mg += dg;
        ma += da;
        sg += dg * dg;
        sa += da * da;
    }
    EXPECT_NEAR(std::sqrt(sg / n), 1e-3, 1e-4);
    EXPECT_NEAR(std::sqrt(sa / n), 0.05, 0.005);
    EXPECT_NEAR(mg / n, 0.0, 1e-4);
    EXPECT_NEAR(ma / n, 0.0, 0.005);
}

TEST(ImuDrive, NarrowWordsSaturate) {
    SimImuDriveConfig c = circle();
    c.model.gyroIncrement = c.model.accIncrement = false;
    c.model.accScale = 1e-5;  // 9.8 m/s^2 is 980,000 counts
    c.model.axes[0] = 0;
    c.model.axes[1] = 1;
    c.model.axes[2] = 5;  // up is the chip's -z: gravity's reaction reads negative
    c.vehicle.trajectory.motion = ImuGenMotion::Stationary;
    int32_t g[3], a[3];
    ImuGenTruth t;
    c.wordBits = 16;
    SimImuDrive_Words(c, 0, nullptr, g, a, &t);
    EXPECT_EQ(a[2], -32768);
    c.model.axes[2] = 2;
    SimImuDrive_Words(c, 0, nullptr, g, a, &t);
    EXPECT_EQ(a[2], 32767);
    c.wordBits = 32;
    SimImuDrive_Words(c, 0, nullptr, g, a, &t);
    EXPECT_NEAR(a[2], t.force[2] / 1e-5, 1.0);
}

TEST(ImuDrive, ASampleSetsTheChipsWords) {
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    const SimImuDriveConfig c = circle();
    ImuGenTruth t;
    BoardSim_ImuDriveSample(c, 345, &t);
    EXPECT_EQ(t.index, 345);
    int32_t g[3], a[3];
    ImuGenTruth same;
    SimImuDrive_Words(c, 345, nullptr, g, a, &same);
    const SimImuConfig now = BoardSim_ImuConfig();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(now.gyro[k], g[k]) << k;
        EXPECT_EQ(now.accel[k], a[k]) << k;
    }
    EXPECT_EQ(now.adisId, chip.adisId);
    BoardSim_ImuAttach(SimImuConfig{});
}

// The chip numbers the samples it makes: one the board skipped (its thread came
// late) still counts, and a second read of a sample gives the same number.  The
// engine takes a counter step of one over a time gap of two samples for a time
// tag gone late and moves the tag back.
TEST(ImuDrive, TheDataCounterNumbersTheSamples) {
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    chip.device = 6;
    BoardSim_ImuAttach(chip);
    const SimImuDriveConfig c = circle();
    auto counter = [] {
        uint8_t b[32] = {};
        EXPECT_EQ(BoardSim_SpiOps()->read(6, 0x1C, b, sizeof b), static_cast<int>(sizeof b));
        return b[6] | (b[7] << 8);
    };
    struct Step {
        long sample;  // made before the read, -1: none
        int counter;
    };
    const Step steps[] = {{65534, 65534}, {65535, 65535}, {65537, 1}, {-1, 1}, {65538, 2}};
    for (const Step& s : steps) {
        if (s.sample >= 0) BoardSim_ImuDriveSample(c, s.sample);
        EXPECT_EQ(counter(), s.counter) << "sample " << s.sample;
    }
    BoardSim_ImuAttach(SimImuConfig{});
}

}  // namespace
