// Rotation calibration and assists: the one-shot calibration of a known
// mounting on the generator's straight drive, stop, reset and the continuous
// calibration, the self check with its reset, the self-check layout, the
// status records and the update-kind conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ins/igt_cmn.h"
#include "ins/ins_assist.h"
#include "ins/ins_result.h"
#include "ins_rig.h"

namespace {

// Checks the assist code in two ways. Motion tests build a Drive, give a command with
// nav_ins_calibrate on its context or set an assist flag, and then call step repeatedly; each step
// mechanizes one generated epoch and hands the result to ins_assist_proc. A command mostly acts
// during those later steps, so outcomes are read from the context's assist block and vehicle
// configuration, or from the rig's INS state. The other tests need no motion and call the
// conversion, layout, status and measurement functions on structures filled by hand.
constexpr double kPi = 3.14159265358979323846;
// Angles are held in radians in the configuration, the assist block and the result, while the
// status and self-check records give degrees.
constexpr double kD2R = kPi / 180.0;

// A drive of the generator mechanized by the rig, the assists run each epoch
// with the context's configuration and a filter-good signal each second.
struct Drive {
    // The INS state the assists work on in a Drive is the one inside this rig, not ctx->ins; the
    // context supplies only the configuration and the assist block.
    InsRig rig;
    std::unique_ptr<nav_context> ctx = std::make_unique<nav_context>();
    ImuGenTrajectory tr;
    // Epoch index since the start. step increments it before use, so the first epoch fed is k = 1,
    // with k = 0 taken by the start state.
    long k = 0;
    const double mountAngles[3] = {2.0 * kD2R, -1.0 * kD2R, 3.0 * kD2R};

    // The trajectory must be complete before imu_gen_truth is asked for epoch 0, because the rig
    // starts from that truth. The rig's configuration is copied first and the process fields are
    // overridden after it, otherwise the copy would undo them.
    explicit Drive(ImuGenMotion motion) {
        tr.motion = motion;
        tr.lat = 47.0;
        tr.lon = 8.0;
        tr.height = 400.0;
        tr.heading = 30.0;
        tr.speed = motion == ImuGenMotion::Stationary ? 0.0 : 10.0;
        tr.radius = 50.0;
        // The mounting in the convention of VehicleConfig (Cbv = euler2ctm(angles) transposed).
        double C[9];
        euler2ctm(mountAngles, C);
        // Swapping the indices stores the transpose: element (0,1) of the mounting is C[3], which
        // is element (1,0) of C.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) tr.mount[i * 3 + j] = C[j * 3 + i];
        ctx->config = rig.cfg;
        ctx->config.process.vehicleMode = 1;
        ctx->config.process.assistFlags = 0;
        ImuGenTruth t;
        imu_gen_truth(tr, 0, &t);
        rig.start(t);
    }

    ins_state& ins() { return rig.ins; }
    AssistBlock& assist() { return ctx->assist; }

    // Makes the filter results look good at the current epoch. The stamp is taken from mech.time,
    // so this has to run after rig.epoch has advanced the mechanization.
    void signal() {
        SignalBlock& s = rig.ins.signal;
        s.signalTime = rig.ins.mech.time;
        s.quality[SIG_QUALITY_C80] = 20.0;
        s.quality[SIG_QUALITY_C88] = 0.0;
        s.status[SIG_STATUS_C72] = 2;
        s.status[SIG_STATUS_C44] = 1;
        s.status[SIG_STATUS_C52] = 0;
        s.updateKinds = UPT_POS | UPT_PHASE;
        for (auto& tri : s.sd)
            for (double& v : tri) v = 0.001;
    }

    // One epoch; the signal at each whole second.
    void step() {
        ImuGenTruth t;
        imu_gen_truth(tr, ++k, &t);
        rig.feed(t);
        // A fatal assertion leaves only step, not the test that called it, so a failing epoch is
        // reported and the caller's loop goes on.
        ASSERT_TRUE(rig.epoch());
        // The signal is refreshed before the assists run, so they see it in the same epoch. At k =
        // 1 to 99 there has been no signal yet; the first comes at k = 100.
        if (k % 100 == 0) signal();
        ins_assist_proc(&ctx->assist, &rig.ins, ctx.get());
    }
};

// Runs the calibration until code 3 appears, checks what it leaves in the configuration, then
// sends a reset through the same context. The second half therefore depends on the first having
// finished.
TEST(InsAssist, OneShotCalibrationOfAKnownMounting) {
    Drive d(ImuGenMotion::Straight);
    ASSERT_EQ(nav_ins_calibrate(d.ctx.get(), 2, 1, 0.5), 0);
    const uint32_t ignoredBefore = d.ctx->config.process.ignoredKinds;
    int firstGood = -1;
    bool suspended = false;
    for (int i = 0; i < 1500 && firstGood < 0; ++i) {
        d.step();
        // Code 7 is the waiting state: no sample may be collected while it lasts.
        if (d.assist().calResult == 7) {
            EXPECT_EQ(d.assist().sampleCount, 0);
        }
        // Some of these update kinds must be ignored at some moment during the run; the value
        // saved before the loop then shows that the mask was put back.
        if (d.ctx->config.process.ignoredKinds & 0xD0) suspended = true;
        if (d.assist().calResult == 3) firstGood = i;
    }
    // Waits for 1,000 good epochs (the first second has no signal yet), then converges.
    ASSERT_GT(firstGood, 1000);
    // With the first signal at k = 100 and 1,000 good epochs to wait for, the end falls near index
    // 1,100. A wait that also counted the epochs before the signal could end near 1,000, which the
    // lower bound excludes.
    EXPECT_LT(firstGood, 1200);
    EXPECT_TRUE(suspended);
    const AssistBlock& a = d.assist();
    EXPECT_EQ(a.calMode, 6);
    EXPECT_EQ(a.calPhase, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.calAngles[i], d.mountAngles[i], 0.1 * kD2R) << i;
    const VehicleConfig& vc = d.ctx->config.vehicle;
    EXPECT_EQ(vc.rbvSource, 3);
    // Compared exactly, because the configuration must receive the very angles of the assist
    // block, not a second estimate.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vc.rbvCalibrated[i], a.calAngles[i]);
    EXPECT_EQ(d.ctx->config.process.assistFlags & 0x02u, 0u);
    EXPECT_EQ(d.ctx->config.process.ignoredKinds, ignoredBefore);  // restored at the end

    // Reset after the end: the command angles with code 5.
    d.ctx->config.vehicle.rbvCommand[0] = 0.01;
    d.ctx->config.vehicle.rbvCommand[2] = -0.02;
    ASSERT_EQ(nav_ins_calibrate(d.ctx.get(), 2, 3, 0), 0);
    // The reset is carried out by the following epochs, so the test steps until the phase is 3 and
    // then until flag 0x02 clears. Both loops stop after 100 steps, so a reset that never ends
    // fails the checks below instead of hanging.
    for (int i = 0; i < 100 && d.assist().calPhase != 3; ++i) d.step();
    for (int i = 0; i < 100 && (d.ctx->config.process.assistFlags & 0x02); ++i) d.step();
    EXPECT_EQ(d.assist().calResult, 5);
    EXPECT_EQ(d.assist().calAngles[0], 0.01);
    EXPECT_EQ(d.assist().calAngles[2], -0.02);
    EXPECT_EQ(d.ctx->config.vehicle.rbvSource, 5);
}

// A stop before convergence must still end as a result: the angles held at that moment are written
// out with code 3. With a device angle of 0.05 rad at the start, that value can be followed
// through the run.
TEST(InsAssist, StopGivesTheCurrentAngles) {
    Drive d(ImuGenMotion::Straight);
    d.ctx->config.vehicle.rbvDevice[2] = 0.05;  // the angles the set-up starts from
    ASSERT_EQ(nav_ins_calibrate(d.ctx.get(), 2, 1, 0.5), 0);
    // 500 epochs are fewer than the 1,000 good ones the calibration waits for, so the start angles
    // cannot have been replaced by an estimate.
    for (int i = 0; i < 500; ++i) d.step();
    ASSERT_EQ(d.assist().calResult, 7);  // still waiting for good epochs
    ASSERT_EQ(d.assist().calAngles[2], 0.05);
    ASSERT_EQ(nav_ins_calibrate(d.ctx.get(), 2, 0, 0), 0);
    EXPECT_EQ(d.assist().calMode, 4);
    double angles[3];
    // Copied before the next step, since that step completes the stop; the comparison below then
    // shows that it used the angles held when the command came.
    std::memcpy(angles, d.assist().calAngles, sizeof angles);
    d.step();
    EXPECT_EQ(d.assist().calResult, 3);
    EXPECT_EQ(d.ctx->config.vehicle.rbvSource, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.ctx->config.vehicle.rbvCalibrated[i], angles[i]);
}

// Only the straight drive gives usable samples and code 2; standing still ends at code 8 and the
// circle at code 9. Each case builds its own Drive, so nothing carries over.
TEST(InsAssist, ContinuousCalibrationCodes) {
    struct {
        ImuGenMotion motion;
        int code;
    } cases[] = {{ImuGenMotion::Stationary, 8}, {ImuGenMotion::Circle, 9}, {ImuGenMotion::Straight, 2}};
    for (const auto& c : cases) {
        Drive d(c.motion);
        ASSERT_EQ(nav_ins_calibrate(d.ctx.get(), 2, 4, 0), 0);
        EXPECT_EQ(d.assist().calMode, 3);
        int writes = 0;
        int lastSource = d.ctx->config.vehicle.rbvSource;
        for (int i = 0; i < 1200; ++i) {
            d.step();
            // Counts the change of the source to 3, not every write. Over 1,200 epochs about 1,100
            // samples arrive, enough for writes at 500 and 1,000, but the source is already 3 at
            // the second one, so the count stays at 1.
            if (d.ctx->config.vehicle.rbvSource == 3 && lastSource != 3) ++writes;
            lastSource = d.ctx->config.vehicle.rbvSource;
        }
        EXPECT_EQ(d.assist().calResult, c.code) << static_cast<int>(c.motion);
        if (c.code == 2) {
            // Samples from the first signal on: every 500 a write.
            EXPECT_GE(d.assist().sampleCount, 1000);
            EXPECT_EQ(writes, 1);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(d.ctx->config.vehicle.rbvCalibrated[i], d.mountAngles[i], 0.1 * kD2R);
        }
    }
}

// Among these cases only action 2 with type 0, 1 or 4 is accepted, and flag 0x04 or 0x08 already
// being set refuses even a valid type.
TEST(InsAssist, CalibrationCommandRefusals) {
    auto ctx = std::make_unique<nav_context>();
    const struct {
        int action, type;
        uint32_t flags;
        int want;
    } cases[] = {{1, 1, 0, -1}, {3, 1, 0, -1}, {2, 1, 0x04, -1}, {2, 1, 0x08, -1}, {2, 2, 0, -1},
                 {2, 5, 0, -1}, {2, 1, 0, 0},  {2, 0, 0, 0},     {2, 4, 0, 0}};
    for (const auto& c : cases) {
        // One context serves all cases, so the flags are set afresh each time; what an accepted
        // command left there must not decide the next case.
        ctx->config.process.assistFlags = c.flags;
        EXPECT_EQ(nav_ins_calibrate(ctx.get(), c.action, c.type, 0.5), c.want) << c.action << " " << c.type;
    }
    EXPECT_EQ(nav_ins_calibrate(nullptr, 2, 1, 0.5), -1);
}

TEST(InsAssist, SelfCheckBreakResetsTheIns) {
    Drive d(ImuGenMotion::Stationary);
    d.ctx->config.process.assistFlags = ASSIST_SELF_CHECK;
    d.step();
    EXPECT_EQ(d.ins().procState, INS_PROC_NAVIGATING);
    EXPECT_EQ(d.assist().selfEpochs, 1);
    EXPECT_NEAR(d.assist().selfAccumulated, 10.0 + 0.01 / 100.0, 1e-12);
    // The sample is altered by hand and the assists are called directly. Going through step would
    // feed a new generated sample first.
    d.ins().sample.time += 0.01;
    d.ins().sample.flags = IMU_FLAG_BREAK | IMU_FLAG_JUMP;
    ins_assist_proc(&d.ctx->assist, &d.ins(), d.ctx.get());
    EXPECT_EQ(d.ins().procState, INS_PROC_RESET);
    EXPECT_EQ(d.assist().selfFlagCounters[8], 1);
    EXPECT_EQ(d.assist().selfFlagCounters[3], 1);  // 0x10
}

TEST(InsAssist, SelfCheckLayoutCells) {
    // x: columns; y: rows (antenna 1, antenna 2, IMU).
    const struct {
        double a1, a2;
        int col[3], row[3];
    } cases[] = {
        {0.5, 1.0, {1, 2, 0}, {1, 0, 2}},     {1.0, 0.5, {2, 1, 0}, {0, 1, 2}},
        {0.5, 0.505, {2, 2, 1}, {0, 0, 1}},   {0.5, 0.0, {2, 1, 1}, {0, 1, 1}},
        {0.5, -0.5, {2, 0, 1}, {0, 2, 1}},    {0.0, 0.5, {1, 2, 1}, {1, 0, 1}},
        {0.0, 0.0, {1, 1, 1}, {1, 1, 1}},     {0.0, -0.5, {1, 0, 1}, {1, 2, 1}},
        {-0.5, 0.5, {0, 2, 1}, {2, 0, 1}},    {-0.5, 0.0, {0, 1, 1}, {2, 1, 1}},
        {-0.5, -1.0, {1, 0, 2}, {1, 2, 0}},   {-1.0, -0.5, {0, 1, 2}, {2, 1, 0}},
        {-0.5, -0.505, {0, 0, 1}, {2, 2, 1}},
    };
    for (const auto& c : cases) {
        int col[3], row[3];
        selfcheck_cells(c.a1, c.a2, 0, col);
        selfcheck_cells(c.a1, c.a2, 1, row);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(col[i], c.col[i]) << c.a1 << " " << c.a2 << " " << i;
            EXPECT_EQ(row[i], c.row[i]) << c.a1 << " " << c.a2 << " " << i;
        }
    }
    const double a1[3] = {0.5, 0, 0}, a2[3] = {-0.5, 0, 0};
    char text[64];
    selfcheck_layout(a1, a2, 1, 1, text);
    // Two rows of 19 characters plus CR LF and a last row of 19 plus CR make 21 + 21 + 20 = 62,
    // which with the terminator fits the 64-byte buffer.
    EXPECT_EQ(std::strlen(text), 62u);
    EXPECT_EQ(std::string(text),
              std::string(19, ' ') + "\r\n" + "         A2  X1  A1\r\n" + std::string(19, ' ') + "\r");
    selfcheck_layout(a1, a2, 0, 0, text);  // only the IMU mark
    // The middle row starts at offset 21, after the first row and its CR LF. In it, column c is
    // printed at 9 + 4c: A2 at 9, X1 at 13 and A1 at 17.
    EXPECT_EQ(std::string(text, 21, 19), "             X1    ");
}

TEST(InsAssist, StatusRecordsAndReports) {
    auto ctx = std::make_unique<nav_context>();
    ins_result& r = ctx->result;
    r.rotAngles[0] = 1 * kD2R;
    r.rotAngles[1] = 2 * kD2R;
    r.rotAngles[2] = 3 * kD2R;
    r.rotSd[0] = 0.1 * kD2R;
    r.rotSd[1] = 0.2 * kD2R;
    r.rotSd[2] = 0.3 * kD2R;
    r.rotResult = 3;
    r.rotTime = 1234.5;
    InsCalStatusRecord st;
    ASSERT_EQ(ins_get_calstatus(ctx.get(), &st), 1);
    EXPECT_EQ(st.offsetType, 11u);
    // The record swaps the first two angles: rotAngles[1], 2 degrees, comes first and rotAngles[0]
    // second. The deviations and the self-check angles below follow the same order.
    EXPECT_FLOAT_EQ(st.offset[0], 2.0f);
    EXPECT_FLOAT_EQ(st.offset[1], 1.0f);
    EXPECT_FLOAT_EQ(st.offset[2], 3.0f);
    EXPECT_FLOAT_EQ(st.deviation[0], 0.2f);
    EXPECT_EQ(st.status, 3u);
    EXPECT_EQ(st.updates, 0u);
    EXPECT_EQ(st.time, 1234.5);

    InsSelfCheckRecord sc;
    // The fill pattern shows whether a call that returns 0 wrote to the record; with the
    // self-check flag off it must not.
    std::memset(&sc, 0x33, sizeof sc);
    ctx->config.process.assistFlags = 0;
    EXPECT_EQ(ins_get_selfcheck(ctx.get(), &sc), 0);
    EXPECT_EQ(sc.insValid, 0x33333333);  // untouched
    ctx->config.process.assistFlags = ASSIST_SELF_CHECK;
    r.insStatus = 3;
    r.status[0] = 1;
    ctx->config.arms.ant1[0] = 0.5;
    ctx->config.arms.ant2[0] = -0.5;
    ctx->ins.signal.initKind = 1;
    ctx->ins.signal.status[SIG_STATUS_INIT40] = 1;
    ASSERT_EQ(ins_get_selfcheck(ctx.get(), &sc), 1);
    EXPECT_EQ(sc.insValid, 1);
    EXPECT_EQ(sc.alignValid, 1);
    EXPECT_EQ(std::string(sc.layout, 21, 19), "         A2  X1  A1");
    EXPECT_DOUBLE_EQ(sc.rbvAngles[0], 2.0);
    EXPECT_EQ(sc.initNotKind3, 1);
    EXPECT_EQ(sc.initFlags[0], 0);
    EXPECT_EQ(sc.initFlags[1], 1);
    EXPECT_EQ(sc.initFlags[2], 1);

    InsEnuAverage e;
    EXPECT_EQ(get_nav_enuavr(ctx.get(), &e), 0);
    r.enu.state = 2;
    r.enu.offset1[0] = 5;
    EXPECT_EQ(get_nav_enuavr(ctx.get(), &e), 1);
    EXPECT_EQ(e.offset1[0], 5);
    ctx->ins.signal.enuState = 2;
    // The reset clears both the averaged result and the state in the signal block. The getter then
    // returns 0 but still overwrites the output, as the earlier 5 becomes 0.
    assist_enuavr_reset(ctx.get());
    EXPECT_EQ(get_nav_enuavr(ctx.get(), &e), 0);
    EXPECT_EQ(e.offset1[0], 0);
    EXPECT_EQ(ctx->ins.signal.enuState, 0);
}

// Each bit is translated on its own and the results are joined, so 0x0041 gives two bits. The
// group 0xF000 moves up by two places to 0x3C000, and the bits of 0x0390 have no counterpart and
// vanish.
TEST(InsAssist, UpdateKindsForTheLogs) {
    const uint32_t cases[][2] = {{0x0041, 0x0009}, {0x1000, 0x4000},  {0x0002, 0x0200},
                                 {0x0004, 0x0010}, {0x0008, 0x0004},  {0x0020, 0x0002},
                                 {0x0800, 0x0020}, {0xF000, 0x3C000}, {0x0390, 0x0000}};
    for (const auto& c : cases) EXPECT_EQ(log_cvt_upt(c[0]), c[1]) << std::hex << c[0];
}

// Turning about the measured axis, then still: the rotation from the two mean
// specific forces (turning mean t, still mean s: columns t x s, s x (t x s), s).
TEST(InsAssist, RotationMeasurementTurningThenStill) {
    TuningConfig tu{};
    config_tuning_init(&tu);
    RotationMeasurement m{};
    // The two forces must not be parallel, or the cross product t x s that gives the first column
    // would be zero.
    const double t[3] = {0.5, 0.2, 9.7}, s[3] = {0.1, -0.3, 9.8};
    for (int i = 0; i < 5; ++i) {
        const double meas[3] = {0, 0, 1.0 + i}, rate[3] = {0, 0, 1.0};
        std::memcpy(m.meas, meas, sizeof meas);
        std::memcpy(m.rate, rate, sizeof rate);
        std::memcpy(m.force, t, sizeof t);
        EXPECT_EQ(assist_measure_rbv(&m, &tu), 0);  // no still phase yet
    }
    std::memset(m.meas, 0, sizeof m.meas);
    std::memset(m.rate, 0, sizeof m.rate);
    std::memcpy(m.force, s, sizeof s);
    // One still sample after the turning phase is enough for a result. All turning samples carry
    // the same force, so their mean is exactly t.
    EXPECT_EQ(assist_measure_rbv(&m, &tu), 1);
    EXPECT_EQ(m.movingCount, 5);
    EXPECT_EQ(m.stillCount, 1);
    // The third column is the still specific force, normalised; the matrix is orthonormal.
    const double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Here the norm is about 9.805, so the third column is about 0.0102, -0.0306 and 0.9995.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.R[i * 3 + 2], s[i] / ns, 1e-12);
    // Dot products of columns a and b: 1 for a column with itself and 0 for two different ones.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double d = 0;
            for (int i = 0; i < 3; ++i) d += m.R[i * 3 + a] * m.R[i * 3 + b];
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-12);
        }
    // A large IMU filter component resets both phases.
    m.imuFilter[1] = 10 * kD2R;
    EXPECT_EQ(assist_measure_rbv(&m, &tu), 0);
    EXPECT_EQ(m.movingCount + m.stillCount, 0);
}

// Only one measurement can be enabled at a time: 0x20 is refused while 0x10 is held, until the
// disable call clears the flags.
TEST(InsAssist, MeasureEnableRules) {
    ProcessConfig pc{};
    EXPECT_EQ(assist_measure_enable(&pc, 0x01), -1);
    EXPECT_EQ(assist_measure_enable(&pc, 0x10), 0);
    EXPECT_EQ(assist_measure_enable(&pc, 0x20), -1);  // 0x10 already set
    assist_measure_disable(&pc);
    EXPECT_EQ(pc.assistFlags, 0u);
    TuningConfig tu{};
    set_rbv_vel(&tu, 1.5);
    EXPECT_EQ(tu.calMinSpeed, 1.5);
}

}  // namespace
