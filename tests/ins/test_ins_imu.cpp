// IMU intake and checks: the edge cases as one table, two real models through
// the synthetic IMU's sensor model, the moving-window statistics against numpy
// and the smoother against a textbook Kalman filter in numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "ins_rig.h"
#include "py_oracle.h"
#include "runtime/trace.h"

namespace {

// Feeds hand-made and generated inertial samples into the intake code and checks the flags, times,
// corrected values and console warnings that come out. The table cases share one pattern: the
// rig's feed stores a raw sample in the rig's current epoch, ins_imu_proc then judges it against
// the previous accepted one, and the case reads the flags and the captured text. The remaining
// tests compare corrected values with the generator's truth or hand-worked numbers, and running
// statistics and the smoother with Python scripts that receive the same samples as text. Those
// scripts must select and order their output exactly as the C++ loops do, since the two lists are
// compared by index.
constexpr int kWeek = 2300;
constexpr double kT0 = 1000.0;
// The axis values all differ and none is zero, so a swapped axis or a lost sign shows. The
// magnitudes, about 2.1 deg/s and 9.803, stay well under the limits of 500 and 100 that the
// warnings print.
const double kGyro[3] = {0.01, -0.02, 0.03};
const double kAcc[3] = {0.1, 0.2, 9.8};

// One intake case: the steps and checks on a 100 Hz unit-scale rig in time mode 0.
struct IntakeCase {
    const char* name;
    std::function<void(InsRig&, ConsoleCapture&)> run;
};

// A first accepted sample at kT0, then one at kT0 + gap; returns its flags.
uint32_t pair(InsRig& rig, double gap) {
    // Each feed must be processed before the next one, because the second sample is judged against
    // what the first left as the previous epoch.
    rig.feed(kWeek, kT0, kGyro, kAcc);
    ins_imu_proc(&rig.ins, &rig.cfg);
    rig.feed(kWeek, kT0 + gap, kGyro, kAcc);
    ins_imu_proc(&rig.ins, &rig.cfg);
    return rig.ins.sample.flags;
}

const IntakeCase kCases[] = {
    {"SmallInterval",
     [](InsRig& rig, ConsoleCapture& con) {
         // Half the nominal 0.01 s step of a 100 Hz rig. The comparison is exact, so a second flag
         // beside the expected one also fails the case.
         EXPECT_EQ(pair(rig, 0.005), IMU_FLAG_SMALL_INTERVAL);
         EXPECT_TRUE(con.has("Warning - IMU: Small Interval 0.005000\n"));
     }},
    {"MissedWithCount",
     [](InsRig& rig, ConsoleCapture& con) {
         // A gap of 0.03 s spans three steps of 0.01 s, so two samples are absent, which is the 2
         // at the end of the warning.
         EXPECT_EQ(pair(rig, 0.03), IMU_FLAG_MISSED);
         EXPECT_TRUE(con.has(" 1000.030: Warning - IMU: Miss Epoch 0.030000 2 \n"));
     }},
    {"MissedWhileNavigatingKeepsThePrevious",
     [](InsRig& rig, ConsoleCapture&) {
         // The state has to be set before the first sample so that both samples are handled as
         // navigating.
         rig.ins.procState = INS_PROC_NAVIGATING;
         EXPECT_EQ(pair(rig, 0.03), IMU_FLAG_MISSED);
         EXPECT_EQ(rig.ins.sample.prevTime, kT0);
     }},
    {"BreakDropped",
     [](InsRig& rig, ConsoleCapture& con) {
         // 2.5 s exceeds the 2.0 s break limit, so the break flag joins the missed flag. The count
         // in the message is 2.5 / 0.01 - 1 = 249, and the previous time stays at the first
         // sample.
         EXPECT_EQ(pair(rig, 2.5), IMU_FLAG_MISSED | IMU_FLAG_BREAK);
         EXPECT_EQ(rig.ins.sample.prevTime, kT0);
         EXPECT_TRUE(con.has("Warning - IMU: Time Break 2.000000 2.500000 249 \n"));
     }},
    {"DuplicateWithoutSmall",
     [](InsRig& rig, ConsoleCapture& con) {
         // A zero gap is also shorter than the nominal step, yet only the duplicate flag may be
         // set.
         EXPECT_EQ(pair(rig, 0.0), IMU_FLAG_DUPLICATE);
         EXPECT_TRUE(con.has(" 1000.000: Warning - IMU: Duplicate Time\n"));
     }},
    {"OlderSampleLeftNew",
     [](InsRig& rig, ConsoleCapture&) {
         // A sample 0.01 s in the past keeps the flag it had on arrival, does not move the
         // previous time and does not enter the average, whose count stays at the one sample from
         // kT0.
         EXPECT_EQ(pair(rig, -0.01), IMU_FLAG_NEW);
         EXPECT_EQ(rig.ins.sample.prevTime, kT0);
         EXPECT_EQ(rig.ins.imuAverage[0].count, 1);
     }},
    {"SensorErrorZeroOverLimitJump",
     [](InsRig& rig, ConsoleCapture& con) {
         rig.feed(kWeek, kT0, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // 10 rad/s is 572.958 deg/s, over the 500 limit. The jump is the difference of the
         // magnitudes: the earlier rate has norm 0.0374 rad/s, or 2.144 deg/s, and 572.958 - 2.144
         // = 570.814, over 200. The status 0x2A adds the third flag.
         const double fast[3] = {10.0, 0.0, 0.0};
         rig.feed(kWeek, kT0 + 0.01, fast, kAcc, 0, 0x2A);
         ins_imu_proc(&rig.ins, &rig.cfg);
         EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_SENSOR_ERROR | IMU_FLAG_OVER_LIMIT | IMU_FLAG_JUMP);
         EXPECT_TRUE(con.has(" 1000.010: Warning - IMU: Error Measurement 2A\n"));
         EXPECT_TRUE(con.has("Warning - IMU: Over Limit(1|0) Omega(572.958|500.000) Force(9.803|100.000)\n"));
         EXPECT_TRUE(con.has("Warning - IMU: Large Gyro Jump 570.814 200.000\n"));
         // A zero gyro after the preparation (a bias that cancels it).
         for (int i = 0; i < 3; ++i) rig.ins.errors.gyroBias[i] = kGyro[i];
         rig.feed(kWeek, kT0 + 0.02, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // The exact match also requires that no jump is flagged, although the corrected rate
         // drops from nearly 10 rad/s to zero between these two samples.
         EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_ZERO);
         EXPECT_TRUE(con.has("Warning - IMU: Zero Value Omega(1) Force(0)\n"));
     }},
    {"ChaoticWeek",
     [](InsRig& rig, ConsoleCapture& con) {
         rig.feed(kWeek, kT0, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // The seconds advance by a normal 0.01 while the week moves by two, so the week alone is
         // what has to be caught.
         rig.feed(kWeek + 2, kT0 + 0.01, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_CHAOTIC_WEEK);
         EXPECT_TRUE(con.has("Warning - IMU: Chaotic Week 2302 2300  1000.010 1000.000\n"));
     }},
    {"WeekRollOverInTimeMode0",
     [](InsRig& rig, ConsoleCapture&) {
         // From 604799.995 to 0.005 of the following week is 0.01 s across the boundary at 604800,
         // so the step must count as regular and raise no flag.
         rig.feed(kWeek, 604799.995, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         rig.feed(kWeek + 1, 0.005, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         EXPECT_EQ(rig.ins.sample.flags, 0u);
         EXPECT_NEAR(rig.ins.sample.interval, 0.01, 1e-9);
     }},
    {"WeekRollOverInTimeMode2",
     [](InsRig& rig, ConsoleCapture& con) {
         rig.cfg.process.timeMode = 2;
         // In this mode times count on from the start of the reference week, so 0.005 s in the
         // next week becomes 604800.005 and the step stays 0.01 s.
         rig.cfg.process.refWeek = kWeek;
         rig.feed(kWeek, 604799.995, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         rig.feed(kWeek + 1, 0.005, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         EXPECT_EQ(rig.ins.sample.flags, 0u);
         EXPECT_FALSE(con.has("Chaotic Week"));
         rig.feed(kWeek + 3, 0.015, kGyro, kAcc);  // a week that does not fit the time
         // Overwrites the time that feed derived from the wrong week. It now follows the last
         // sample by a regular 0.01 s and belongs to week 2301, so the stated week 2303 is the
         // only contradiction.
         rig.ins.sample.inputTime = 604800.015;
         ins_imu_proc(&rig.ins, &rig.cfg);
         EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_CHAOTIC_WEEK);
     }},
    {"ModulusOfZeroLeavesTheTime",
     [](InsRig& rig, ConsoleCapture&) {
         rig.ins.imu.timeOptions = 0x8;
         rig.ins.imu.timeModulus = 0.0;
         rig.feed(kWeek, kT0 + 0.0003, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // Compared exactly: with a zero modulus the time must pass through untouched rather than
         // be divided by zero.
         EXPECT_EQ(rig.ins.sample.time, kT0 + 0.0003);
         rig.ins.imu.timeModulus = 0.005;
         rig.feed(kWeek, kT0 + 0.0103, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // With a modulus of 0.005 the input 1000.0103 is brought to the multiple 1000.010.
         EXPECT_NEAR(rig.ins.sample.time, kT0 + 0.01, 1e-9);
     }},
    {"InvalidStoredUnconverted",
     [](InsRig& rig, ConsoleCapture& con) {
         // Valid input is converted to continuous seconds in this mode, which makes it visible
         // whether a rejected sample was converted or not.
         rig.cfg.process.timeMode = 1;
         const double zero[3] = {0, 0, 0};
         // Each row spoils one input and keeps the others valid: week zero, an all-zero gyro, an
         // all-zero accelerometer, negative seconds, seconds past the week's 604800, and a
         // negative counter.
         struct {
             int week;
             double sow;
             const double* g;
             const double* a;
             int counter;
         } bad[] = {{0, 500.0, kGyro, kAcc, 1},        {kWeek, 500.0, zero, kAcc, 1},
                    {kWeek, 500.0, kGyro, zero, 1},    {kWeek, -1.0, kGyro, kAcc, 1},
                    {kWeek, 604800.5, kGyro, kAcc, 1}, {kWeek, 500.0, kGyro, kAcc, -3}};
         for (const auto& b : bad) {
             rig.feed(b.week, b.sow, b.g, b.a, b.counter, 0x1F);
             // The stored time is still the plain seconds of the week, for example 500.0 and not
             // 2300 * 604800 + 500.
             EXPECT_EQ(rig.ins.sample.inputTime, b.sow);
             EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_NEW);
         }
         EXPECT_EQ(con.count("Warning - IMU: Invalid Input"), 6);
         EXPECT_TRUE(
             con.has(" 500.000: Warning - IMU: Invalid Input 0 500.000 0.01 -0.02 0.03 0.1 0.2 9.8 1 1F\n"));
         rig.feed(kWeek, 500.0, kGyro, kAcc);  // valid: continuous time
         // 2300 * 604800 + 500 = 1391040500 s. This also shows that the rejected rows before it do
         // not block a good sample.
         EXPECT_EQ(rig.ins.sample.inputTime, kWeek * 604800.0 + 500.0);
     }},
    {"TimeMode2ReferenceWeek",
     [](InsRig& rig, ConsoleCapture&) {
         rig.cfg.process.timeMode = 2;
         rig.cfg.process.insOn = 0;
         // Starts with no reference week and the INS switched off, so that the first sample has to
         // set both.
         rig.cfg.process.refWeek = 0;
         input_imu_meas(&rig.ins, &rig.cfg, kWeek, kGyro, 604799.99, kAcc, 0, 0, 1);
         EXPECT_EQ(rig.cfg.process.insOn, 1);
         EXPECT_EQ(rig.cfg.process.refWeek, kWeek);
         EXPECT_EQ(rig.ins.sample.inputTime, 604799.99);
         ins_imu_proc(&rig.ins, &rig.cfg);
         input_imu_meas(&rig.ins, &rig.cfg, kWeek + 1, kGyro, 0.0, kAcc, 0, 0, 0);
         // The reference week stays at the first sample's week, so the start of the next week
         // reads 604800.0 instead of falling back to zero.
         EXPECT_EQ(rig.ins.sample.inputTime, 604800.0);
         ins_imu_proc(&rig.ins, &rig.cfg);
         // On output the continuous time is split again into the calendar week and its seconds:
         // 604800.0 becomes week 2301, second 0.
         EXPECT_EQ(rig.ins.sample.outWeek, kWeek + 1);
         EXPECT_EQ(rig.ins.sample.outSow, 0.0);
         EXPECT_NEAR(rig.ins.sample.interval, 0.01, 1e-9);
     }},
    {"CounterRepairAndTheRefused21st",
     [](InsRig& rig, ConsoleCapture& con) {
         rig.ins.imu.timeOptions = 0x2;
         rig.ins.imu.counterStep = 1;
         rig.ins.imu.counterModulus = 65536;
         const int c0 = 65530;  // the counter wraps on the way
         rig.feed(kWeek, kT0, kGyro, kAcc, c0);
         ins_imu_proc(&rig.ins, &rig.cfg);
         for (int k = 1; k <= 21; ++k) {
             // From k = 1 on, the seconds run one step ahead of the counter: at k = 1 the time
             // says 0.02 s after kT0 but the counter moved by one, so the repaired time is 0.01 s
             // after it. The counter passes from 65535 to 0 at k = 6.
             rig.feed(kWeek, kT0 + (k + 1) * 0.01, kGyro, kAcc, (c0 + k) % 65536);
             ins_imu_proc(&rig.ins, &rig.cfg);
             if (k <= 20) {
                 EXPECT_NEAR(rig.ins.sample.time, kT0 + k * 0.01, 1e-9) << k;
                 EXPECT_EQ(rig.ins.sample.flags, 0u) << k;
             }
         }
         EXPECT_EQ(con.count("Warning - DT: Spaced Time"), 20);
         EXPECT_TRUE(con.has("Warning - DT: Spaced Time 20\n"));
         // The 21st sample keeps its own time. Its predecessor was repaired to kT0 + 0.20, so the
         // step is 0.02 s, which is why the missed flag appears and the repair count starts again
         // from zero.
         EXPECT_NEAR(rig.ins.sample.time, kT0 + 0.22, 1e-9);
         EXPECT_EQ(rig.ins.sample.repairCount, 0);
         EXPECT_EQ(rig.ins.sample.flags, IMU_FLAG_MISSED);
     }},
    {"AxisCodes132",
     [](InsRig& rig, ConsoleCapture&) {
         rig.ins.imu.axes[0] = 1;
         rig.ins.imu.axes[1] = 3;
         rig.ins.imu.axes[2] = 2;
         rig.feed(kWeek, kT0, kGyro, kAcc);
         ins_imu_proc(&rig.ins, &rig.cfg);
         const ImuEpoch& ep = rig.ins.sample;
         // These codes turn the axes by 90 degrees about z: the new x is the old y and the new y
         // is the negated old x. The gyro (0.01, -0.02, 0.03) becomes (-0.02, -0.01, 0.03), and
         // the accelerometer follows the same mapping.
         EXPECT_EQ(ep.gyro[0], kGyro[1]);
         EXPECT_EQ(ep.gyro[1], -kGyro[0]);
         EXPECT_EQ(ep.gyro[2], kGyro[2]);
         EXPECT_EQ(ep.acc[0], kAcc[1]);
         EXPECT_EQ(ep.acc[1], -kAcc[0]);
     }},
    {"Windows100And400Hz",
     [](InsRig& rig, ConsoleCapture& con) {
         EXPECT_EQ(rig.ins.imuAverage[0].window, 100);
         // The window covers one second of samples, so 400 Hz asks for 400 entries where the
         // buffer holds 200. The window is then left at 0 and the samples that follow are not
         // counted.
         rig.ins.imu.rate = 400.0;
         ins_imu_move_aver(&rig.ins, 0, 1);
         EXPECT_TRUE(con.has(" MOVE AVER Buf is too small: 200 400.\n"));
         EXPECT_EQ(rig.ins.imuAverage[1].window, 0);
         pair(rig, 0.01);
         EXPECT_EQ(rig.ins.imuAverage[0].count, 0);
         EXPECT_EQ(con.count("capacity == 0\n"), 4);
     }},
    {"WindowMaximum",
     [](InsRig&, ConsoleCapture&) {
         ImuAverage a{};
         // A last time before the first sample's 1.0, so that every sample here arrives later than
         // the one before it.
         a.lastTime = -1.0;
         a.window = 3;
         // The largest magnitude belongs to a negative value, which a maximum without the absolute
         // value would report as 2 instead of 5. The mean is (-5 + 1 + 2) / 3.
         const double xs[3] = {-5, 1, 2};
         for (int i = 0; i < 3; ++i) {
             const double v[3] = {xs[i], 0, 0};
             imu_move_aver_filter(&a, 0, v, i + 1.0);
         }
         EXPECT_EQ(a.maxAbs[0], 5.0);
         EXPECT_NEAR(a.mean[0], -2.0 / 3.0, 1e-15);
     }},
};

class Intake : public ::testing::TestWithParam<IntakeCase> {};

// Every case gets a new rig and a new capture, so changed settings and message counts cannot carry
// over from one case to another.
TEST_P(Intake, Case) {
    tracelevel(1);
    InsRig rig(0, 100.0);
    ConsoleCapture con;
    GetParam().run(rig, con);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, Intake, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IntakeCase>& i) {
                             return std::string(i.param.name);
                         });

// Real models through the sensor model: the corrected values equal the truth
// within one count, the times within a nanosecond; dropped samples show as
// missed epochs, repeated ones as duplicates.
TEST(IntakeModels, RealModelsThroughTheSensorModel) {
    struct {
        int type;
        int id;
    } models[] = {{10, 21}, {9, 11}};
    for (const auto& m : models) {
        InsRig rig(m.type);
        ASSERT_EQ(rig.cfg.imu.id, m.id);
        const ImuModel& im = rig.cfg.imu;
        // The generator takes its scales, axes, time and counter settings from the same model that
        // the intake decodes with, so a difference from the truth comes from the processing and
        // not from mismatched settings.
        ImuGenModel gm{};
        gm.rate = im.rate;
        gm.gyroIncrement = im.gyroIncrement;
        gm.accIncrement = im.accIncrement;
        gm.gyroScale = im.gyroScale;
        gm.accScale = im.accScale;
        gm.timeOptions = im.timeOptions;
        gm.timeOffset = im.timeOffset;
        gm.timeModulus = im.timeModulus;
        gm.counterScale = im.counterScale;
        gm.counterStep = im.counterStep;
        gm.counterModulus = im.counterModulus;
        for (int k = 0; k < 3; ++k) gm.axes[k] = im.axes[k];
        ImuGenTrajectory tr;
        tr.motion = ImuGenMotion::Circle;
        tr.lat = 30.0;
        tr.rate = im.rate;
        tr.speed = 15.0;
        tr.radius = 40.0;
        // The week ends ten seconds into the trajectory, and the intake must pass that point
        // without a chaotic week flag.
        tr.sow = 604790.0;  // the week rolls over on the way
        imu_gen_mount(5.0, -10.0, 30.0, tr.mount);
        ImuGenOptions opt;
        opt.counterStart = 65000;
        opt.dropEvery = 501;
        opt.repeatEvery = 777;
        ImuGenSensor sensor(tr, gm, opt);
        const double gCount = rig.ins.imu.gyroScale, aCount = rig.ins.imu.accScale;
        int missed = 0, duplicates = 0;
        for (int n = 0; n < 4000; ++n) {
            ImuGenRaw raw;
            ImuGenTruth truth;
            sensor.next(&raw, &truth);
            rig.feed(raw);
            ins_imu_proc(&rig.ins, &rig.cfg);
            const ImuEpoch& ep = rig.ins.sample;
            // Equality rather than a bit test: a sample counts only if it carries this flag alone,
            // and the assertion below stops the test on any other combination.
            missed += ep.flags == IMU_FLAG_MISSED;
            duplicates += ep.flags == IMU_FLAG_DUPLICATE;
            ASSERT_TRUE(ep.flags == 0 || ep.flags == IMU_FLAG_MISSED || ep.flags == IMU_FLAG_DUPLICATE)
                << m.id << " " << n << " " << ep.flags;
            ASSERT_NEAR(ep.time, truth.sow, 1e-9) << m.id << " " << n;
            ASSERT_EQ(ep.week, truth.week);
            for (int i = 0; i < 3; ++i) {
                ASSERT_NEAR(ep.gyro[i], truth.gyro[i], gCount) << m.id << " " << n;
                ASSERT_NEAR(ep.acc[i], truth.force[i], aCount) << m.id << " " << n;
            }
        }
        // In 4000 samples there is room for 7 drops at every 501 and 5 repeats at every 777; the
        // bound for the repeats leaves one to spare.
        EXPECT_GE(missed, 7) << m.id;
        EXPECT_GE(duplicates, 4) << m.id;
    }
}

// The error estimates: biases, then scale factors in ppm, then the
// misalignment terms in order (y from x; z from the new y and x); and the
// refresh that the interpolation uses.
TEST(IntakeCorrection, ErrorsAppliedInOrderAndRefresh) {
    ImuEpoch ep{};
    const double body[3] = {1.0, 2.0, 3.0};
    std::memcpy(ep.bodyGyro, body, sizeof body);
    std::memcpy(ep.bodyAcc, body, sizeof body);
    ImuErrors e{};
    e.gyroBias[0] = 0.5;
    e.gyroScale[1] = 1000.0;  // ppm
    e.gyroMisalign[0] = 0.01;
    e.gyroMisalign[1] = 0.02;
    e.gyroMisalign[2] = 0.03;
    e.accBias[2] = 1.0;
    e.accMisalign[2] = 0.1;
    imu_meas_corr(&ep, &e);
    // The scale term is 2.0 * 1000e-6 = 0.002 and x is already 0.5 after its bias, so y = 2 -
    // 0.002 - 0.015 = 1.983. Then z = 3 - (0.01983 - 0.01) = 2.99017. Using the uncorrected y of
    // 2.0 in the last step would give a different z.
    const double gx = 0.5, gy = 2.0 - 0.002 - 0.5 * 0.03, gz = 3.0 - (gy * 0.01 - 0.5 * 0.02);
    EXPECT_DOUBLE_EQ(ep.gyro[0], gx);
    EXPECT_DOUBLE_EQ(ep.gyro[1], gy);
    EXPECT_DOUBLE_EQ(ep.gyro[2], gz);
    EXPECT_DOUBLE_EQ(ep.acc[1], 2.0 - 0.1);
    EXPECT_DOUBLE_EQ(ep.acc[2], 2.0);

    ep.week = 7;
    ep.counter = 9;
    ep.time = 12.5;
    // Neither of these flags may keep the refresh from copying the current epoch to the previous
    // one.
    ep.flags = IMU_FLAG_MISSED | IMU_FLAG_SMALL_INTERVAL;
    imu_meas_refresh(&ep);
    EXPECT_EQ(ep.prevWeek, 7);
    EXPECT_EQ(ep.prevCounter, 9);
    EXPECT_EQ(ep.prevTime, 12.5);
    EXPECT_EQ(ep.prevGyro[2], gz);
    // A duplicate must not become the previous epoch, so the marker value 99 may not reach
    // prevGyro.
    ep.flags = IMU_FLAG_DUPLICATE;
    ep.gyro[2] = 99.0;
    imu_meas_refresh(&ep);
    EXPECT_EQ(ep.prevGyro[2], gz);
}

// Window statistics over the last w samples of a random stream against numpy.
TEST(IntakeStatistics, MovingWindowAgainstNumpy) {
    const int w = 100, n = 700;
    // A fixed seed gives the same stream on every run.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> nd(0.3, 2.0);
    ImuAverage a{};
    a.lastTime = -1.0;
    a.window = w;
    std::string input;
    std::vector<double> got;
    for (int k = 0; k < n; ++k) {
        // The axes differ in scale and offset on purpose: a very small spread on y and a large
        // mean on z put the rounding of the running sums to the test.
        const double x[3] = {nd(rng), nd(rng) * 1e-3, nd(rng) + 9.8};
        oracle::appendLine(input, x, 3);
        imu_move_aver_filter(&a, 0, x, k + 1.0);
        // Compares full windows only, first at k = 111, then every 37th sample and the last one.
        // The script below repeats this condition, and changing one without the other breaks the
        // size check.
        if (k + 1 >= w && (k % 37 == 0 || k == n - 1)) {
            got.push_back(k + 1);
            for (int i = 0; i < 3; ++i) {
                got.push_back(a.mean[i]);
                got.push_back(a.var[i]);
                got.push_back(a.maxAbs[i]);
            }
        }
    }
    // Each window is recomputed from scratch here, so drift in the incremental sums would show.
    // The variance of numpy divides by the 100 samples, not by 99, and 17 significant digits carry
    // a double through text without loss.
    const auto ref = oracle::python(R"(
import sys, numpy as np
x = np.loadtxt(sys.stdin)
w = 100
for k in range(len(x)):
    if k + 1 >= w and (k % 37 == 0 or k == len(x) - 1):
        s = x[k + 1 - w:k + 1]
        print(k + 1, *[f'{v:.17g}' for i in range(3) for v in (s[:, i].mean(), s[:, i].var(), np.abs(s[:, i]).max())])
)",
                                    input);
    ASSERT_EQ(ref.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], ref[i], 1e-9 * std::fabs(ref[i]) + 1e-15) << i;

    // A count at the end of its range carries on in the sliding phase.
    a.count = 2147483600;
    const double x[3] = {1, 1, 1};
    for (int k = 0; k < 300; ++k) imu_move_aver_filter(&a, 0, x, 1000.0 + k);
    EXPECT_GT(a.count, 0);
    EXPECT_NEAR(a.mean[0], 1.0, 1e-9);
    EXPECT_NEAR(a.var[2], 0.0, 1e-9);
}

// The smoother against F = I, Q = diag(d Q0, d Q1), H = [d, 1] in numpy.
TEST(IntakeStatistics, SmootherAgainstNumpyKalman) {
    InsRig rig(0, 100.0);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(0.5, 1.5);
    std::normal_distribution<double> nd(0.0, 0.05);
    double t = kT0;
    std::string input;
    std::vector<double> got;
    for (int k = 0; k < 300; ++k) {
        // Steps vary between 5 and 15 ms, so that the interval's part in both the process noise
        // and H is exercised.
        t += 0.01 * jitter(rng);
        for (int i = 0; i < 3; ++i) {
            rig.ins.earthRelRate[i] = 0.01 * i + nd(rng);
            rig.ins.sample.acc[i] = 9.8 * (i == 2) + nd(rng);
        }
        rig.ins.sample.time = t;
        ins_imu_kf(&rig.ins, &rig.cfg);
        const double row[7] = {t,
                               rig.ins.earthRelRate[0],
                               rig.ins.earthRelRate[1],
                               rig.ins.earthRelRate[2],
                               rig.ins.sample.acc[0],
                               rig.ins.sample.acc[1],
                               rig.ins.sample.acc[2]};
        oracle::appendLine(input, row, 7);
        // The first call only sets the starting time. Its row is still sent, because the script
        // reads its own starting time from it and begins updating at the second row.
        if (k == 0) continue;
        // The six smoothed values come before the covariance, in the order the script prints them.
        for (double o : rig.ins.smoother.out) got.push_back(o);
        for (double p : rig.ins.smoother.P) got.push_back(p);
    }
    // One gain and one covariance serve all six channels, since neither depends on the measured
    // values. The outputs are H times the state after the update, with the same d as in the
    // prediction.
    const auto ref = oracle::python(R"(
import sys, numpy as np
rows = np.loadtxt(sys.stdin)
Q0, Q1, R = 1e-05, 6e-05, 0.0025
P = np.eye(2); x = np.zeros((6, 2)); last = rows[0, 0]
for r in rows[1:]:
    d = r[0] - last; last = r[0]
    P = P + np.diag([d * Q0, d * Q1])
    H = np.array([[d, 1.0]])
    S = (H @ P @ H.T)[0, 0] + R
    K = (P @ H.T / S)[:, 0]
    P = P - np.outer(K, H @ P)
    out = []
    for i in range(6):
        x[i] = x[i] + K * (r[1 + i] - H[0] @ x[i])
        out.append(H[0] @ x[i])
    print(*[f'{v:.17g}' for v in out + list(P.ravel())])
)",
                                    input);
    ASSERT_EQ(ref.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref[i], 1e-12) << i;
}

}  // namespace
