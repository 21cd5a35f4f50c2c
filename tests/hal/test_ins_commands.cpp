// The INS commands through the dispatcher: lever arms, rotations, speeds,
// profile, self check and automatic measurements, updates, IMU type, alignment
// mode, axes, centre, thresholds and switches, with and without a running INS
// record; the INSCONFIG content.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "hal/hal_state.h"
#include "command_case.h"
#include "hal/command/ins_commands.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "ins/igt_config.h"
#include "ins/ins_assist.h"
#include "platform/public_task.h"

using namespace command_test;

namespace {

// The tests send command lines to a receiver state and compare the result code, the reply and,
// where a row gives one, a predicate on the stored values. In the tables -1 marks an accepted
// setting, -2 a refusal and -4 a query that prints current values. Rows of a table build on one
// another: a query expects what earlier rows stored, so reordering or removing a row changes later
// expectations. Settings live in two places, the configuration copy in hal_->config.insConfig and
// the running record that Run() builds from it, and several tests check which of the two a command
// changes.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Tests begin with the copy alone; one that needs the engine side calls Run(), and the record then
// lasts until TearDown.
class InsCommandTest : public CommandFixture {
  protected:
    // The base set-up comes first because hal_ is dereferenced here. The device info for type 10
    // must be filled before igt_ins_config uses it to give the copy its defaults, such as the axis
    // codes that the SETINSAXIS query expects.
    void SetUp() override {
        CommandFixture::SetUp();
        DeviceInfo hdr{};
        hardware_etype2info(10, &hdr, 2);
        igt_ins_config(&hal_->config.insConfig, 10, &hdr);
        hal_->config.imuType = 10;
    }
    void TearDown() override {
        // The record is released while hal_ still exists, so this must precede the base tear-down.
        // Clearing the pointer keeps the base class from meeting a released record, and the hal_
        // test covers a set-up that did not get that far.
        if (hal_ && hal_->ins) {
            nav_proc_deinit_ins(hal_->ins);
            hal_->ins = nullptr;
        }
        CommandFixture::TearDown();
    }
    // Starts the running record from the copy.
    nav_context& Run() {
        // Values set in the copy before this call go into the new record. Later changes to one are
        // not seen in the other unless a command writes both.
        hal_->ins = nav_proc_init_ins(&hal_->config.insConfig);
        return *hal_->ins;
    }
    ins_config& copy() { return hal_->config.insConfig; }
};

// The tolerance is absolute and strict, which absorbs rounding from decimal parsing and degree
// conversion. A NaN in any component makes its comparison false, so it fails the match.
bool Near3(const double* v, double a, double b, double c) {
    return std::fabs(v[0] - a) < 1e-12 && std::fabs(v[1] - b) < 1e-12 && std::fabs(v[2] - c) < 1e-12;
}

TEST_F(InsCommandTest, TranslationsReachTheCopyAndPrint) {
    RunCases(hal_, {
                       {"SETINSTRANSLATION ANT1 0.5 -0.2 1.0", -1, Ok(),
                        [](const HalModuleState& h) {
                            const LeverArmConfig& a = h.config.insConfig.arms;
                            // With no deviations given, each defaults to a tenth of the offset's
                            // magnitude: 0.5, -0.2 and 1.0 give 0.05, 0.02 and 0.1. The sign is
                            // dropped.
                            return Near3(a.ant1, 0.5, -0.2, 1.0) && Near3(a.ant1Sd, 0.05, 0.02, 0.1) &&
                                   a.ant1Frame == 1 && a.ant1Source == 4;
                        }},
                       {"SETINSTRANSLATION ANT1 101 0 0", -2, Err("Invalid Para")},
                       {"SETINSTRANSLATION ANT1 1 1", -2, Err("Empty Para")},
                       {"SETINSTRANSLATION XYZ 1 1 1", -2, Err("Invalid Command")},
                       {"SETINSTRANSLATION ANT2 1 1 1 11", -2, Err("Invalid Para")},
                       {"SETINSTRANSLATION ANT2 1 1 1 1 1 1 SIDEWAYS", -2, Err("Invalid Command")},
                       {"SETINSTRANSLATION DMI5 0 0 0", -2, ErrAfter("Invalid Type")},
                       // IMUBODY read as the second deviation (0); the third keeps its default.
                       {"SETINSTRANSLATION ANT2 1 1 1 0.1 IMUBODY", -1, Ok(),
                        [](const HalModuleState& h) {
                            const LeverArmConfig& a = h.config.insConfig.arms;
                            // Parameters are taken by position, so the frame word is used up as a
                            // number and the frame stays 1, printed as VEHICLE by the query below.
                            // The third deviation is the default, a tenth of 1.
                            return Near3(a.ant2Sd, 0.1, 0.0, 0.1) && a.ant2Frame == 1;
                        }},
                       {"SETINSTRANSLATION USER 1 2 3 1 1 1 IMUBODY", -1, Ok(),
                        [](const HalModuleState& h) {
                            const LeverArmConfig& a = h.config.insConfig.arms;
                            // Here all three deviations are present, so IMUBODY falls in the frame
                            // position and gives frame 0. The query prints the USER offset without
                            // deviations or frame.
                            return Near3(a.user, 1, 2, 3) && a.userFrame == 0 && a.userSource == 4;
                        }},
                       {"SETINSTRANSLATION DMI2 0.3 0.2 0.1", -1, Ok(),
                        [](const HalModuleState& h) {
                            const LeverArmConfig& a = h.config.insConfig.arms;
                            // Wheel numbers in the command count from 1 and the array from 0, so
                            // DMI2 lands in wheel[1].
                            return Near3(a.wheel[1], 0.3, 0.2, 0.1) && a.wheelSource[1] == 4;
                        }},
                       {"SETINSTRANSLATION NHC 0 0 -1", -1, Ok(),
                        [](const HalModuleState& h) {
                            return h.config.insConfig.arms.nhc[2] == -1.0 &&
                                   h.config.insConfig.arms.nhcSource == 4;
                        }},
                       {"SETINSTRANSLATION", -4,
                        Ok("SETINSTRANSLATION ANT1 0.5000 -0.2000 1.0000 0.0500 0.0200 0.1000 VEHICLE;\r\n"
                           "SETINSTRANSLATION ANT2 1.0000 1.0000 1.0000 0.1000 0.0000 0.1000 VEHICLE;\r\n"
                           "SETINSTRANSLATION USER 1.0000 2.0000 3.0000;\r\n")},
                   });
}

// Before Run() the setters are refused with an empty error text, yet the query still answers with
// zeros. After it the same commands work on the running record.
TEST_F(InsCommandTest, RotationAndCalibrationNeedTheRunningRecord) {
    RunCases(hal_, {
                       {"SETINSROTATION RBV 0 120 0", -2, Err("")},
                       {"INSCALIBRATE RBV NEW", -2, Err("")},
                       {"SETINSROTATION", -4,
                        Ok("SETINSROTATION RBV 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000;\r\n"
                           "SETINSROTATION USER 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000;\r\n")},
                   });
    // From here the refused rows sit between the accepted RBV setting and the query, so the query
    // also shows that a refusal leaves the earlier angles in place.
    nav_context& ctx = Run();
    RunCases(hal_, {
                       {"SETINSROTATION RBV 0 120 0 1 2 3", -1, Ok()},
                       {"SETINSROTATION RBV 120 0 0", -2, ErrAfter("Invalid Paras")},
                       {"SETINSROTATION RBV 0 181 0", -2, Err("Invalid Para")},
                       {"SETINSROTATION RBV 0 0 0 46", -2, Err("Invalid Para")},
                       {"SETINSROTATION RBV 10 20", -2, Err("Empty Para")},
                       {"SETINSROTATION ROT 1 2 3", -2, Err("Invalid Command")},
                       {"SETINSROTATION USER 10 -20 30", -1, Ok()},
                       {"SETINSROTATION", -4,
                        Ok("SETINSROTATION RBV 0.0000 120.0000 0.0000 1.0000 2.0000 3.0000;\r\n"
                           "SETINSROTATION USER 10.0000 -20.0000 30.0000 0.0000 0.0000 0.0000;\r\n")},
                       {"INSCALIBRATE RBV ADD", -2, Err("Invalid Cmd")},
                       {"INSCALIBRATE", -2, Err("Empty Offset")},
                       {"INSCALIBRATE ALIGN NEW", -2, Err("Invalid Command")},
                       {"INSCALIBRATE RBV GO", -2, Err("Invalid Trigger")},
                       {"INSCALIBRATE RBV NEW 2", -1, Ok()},
                   });
    // Radians, in the order about y, about x, about z.
    EXPECT_TRUE(Near3(ctx.config.vehicle.rbvCommand, 120 * kDeg, 0, 0));
    // The command gives deviations as x, y, z, here 1 2 3, and storage swaps the first two, so the
    // array holds 2, 1, 3 degrees in radians.
    EXPECT_TRUE(Near3(ctx.config.vehicle.rbvCommandSd, 2 * kDeg, 1 * kDeg, 3 * kDeg));
    EXPECT_EQ(ctx.config.vehicle.rbvSource, 4);
    // The same swap applies to the USER rotation: 10 -20 30 is stored as -20, 10, 30 degrees.
    EXPECT_TRUE(Near3(ctx.config.vehicle.rbu, -20 * kDeg, 10 * kDeg, 30 * kDeg));
    // The trailing 2 of INSCALIBRATE RBV NEW 2 is in degrees and is kept in radians as the angle
    // limit; the command also raises flag 0x02, checked next.
    EXPECT_NEAR(ctx.assist.angleLimit, 2 * kDeg, 1e-15);
    EXPECT_TRUE(ctx.config.process.assistFlags & 0x02u);
    EXPECT_EQ(copy().vehicle.rbvSource, 1);  // the copy stays
}

// Refusals are mixed with accepted values to pin the limits: an alignment speed of 0.1 or 0.3 is
// refused and 1.5 stored, a calibration speed of 0.4 is refused and 2 stored. The axis query
// prints one more than each stored code.
TEST_F(InsCommandTest, SpeedsProfileModeAxesCentreAndThresholds) {
    RunCases(hal_, {
                       {"SETALIGNMENTVEL 0.3", -2, ErrAfter("Invalid Vel")},
                       {"SETALIGNMENTVEL 0.1", -2, Err("Invalid Para")},
                       {"SETALIGNMENTVEL 1.5", -1, Ok()},
                       {"SETALIGNMENTVEL", -4, Ok("SETALIGNMENTVEL 1.500\r\n")},
                       {"SETCALIBRATIONVEL 0.4", -2, Err("Invalid Para")},
                       {"SETCALIBRATIONVEL 2", -1, Ok(),
                        [](const HalModuleState& h) { return h.config.insConfig.tuning.calMinSpeed == 2.0; }},
                       {"SETCALIBRATIONVEL", -4, Ok("SETCALIBRATIONVEL 2.000\r\n")},
                       {"SETINSPROFILE MARINE_PLUS", -1, Ok(),
                        [](const HalModuleState& h) { return h.config.insConfig.process.profile == 34; }},
                       {"SETINSPROFILE", -4, Ok("SETINSPROFILE MARINE_PLUS\r\n")},
                       {"SETINSPROFILE BOAT", -2, Err("Invalid Command")},
                       {"SETALIGNMENTMODE STATIC", -1, Ok(),
                        [](const HalModuleState& h) { return h.config.insConfig.process.alignMode == 4; }},
                       {"SETALIGNMENTMODE", -4, Ok("SETALIGNMENTMODE STATIC\r\n")},
                       {"SETALIGNMENTMODE FAST", -2, Err("Invalid Para")},
                       {"SETINSAXIS 1 2 3", -2, Err("")},
                       {"SETINSAXIS 1 x 3", -2, Err("Invalid para")},
                       {"SETINSAXIS", -4, Ok("SETINSAXIS 4 2 6\r\n")},  // the model's axis codes 3, 1, 5
                       {"SETINSCENTER 0.1 0.2 0.3", -1, Ok(),
                        [](const HalModuleState& h) {
                            // The later row with just two numbers is refused, and the query after
                            // it must still print these three.
                            return Near3(h.config.insConfig.arms.centreOffset, 0.1, 0.2, 0.3);
                        }},
                       {"SETINSCENTER 1 2", -2, Err("Invalid para")},
                       {"SETINSCENTER", -4, Ok("SETINSCENTER 0.100 0.200 0.300\r\n")},
                       {"INSTHRESHOLDS LOW", -1, Ok()},
                       {"INSTHRESHOLDS", -4, Ok("INSTHRESHOLDS LOW\r\n")},
                       {"INSTHRESHOLDS HIGH", -2, Err("Invalid Command")},
                   });
}

// Only one automatic measurement may run at a time: ANT ON is refused with Repeat Start while RBV
// is on, and accepted once RBV has been switched off.
TEST_F(InsCommandTest, SelfCheckAndAutomaticMeasurements) {
    RunCases(hal_,
             {
                 {"INSSELFCHECK OFF", -1, Ok(),
                  [](const HalModuleState& h) { return !(h.config.insConfig.process.assistFlags & 1u); }},
                 {"INSSELFCHECK", -4, Ok("INSSELFCHECK OFF\r\n")},
                 {"INSSELFCHECK MAYBE", -2, Err("Invalid Para")},
                 {"INSAUTOMEASURE RBV ON", -1, Ok()},
                 {"INSAUTOMEASURE", -4, Ok("INSAUTOMEASURE RBV ON;\r\nINSAUTOMEASURE ANT OFF;\r\n")},
                 {"INSAUTOMEASURE ANT ON", -2, ErrAfter("Repeat Start")},
                 {"INSAUTOMEASURE XYZ ON", -2, Err("Invalid Measure Type")},
                 {"INSAUTOMEASURE RBV", -2, Err("Invalid Mode")},
                 {"INSAUTOMEASURE RBV OFF", -1, Ok()},
                 {"INSAUTOMEASURE ANT ON", -1, Ok()},
             });
    int32_t shared = 0;
    ASSERT_EQ(ProcSHM_LoadKfAssist(&shared), 1);
    // The shared word holds just the ANT measurement bit, since the rows above switched off both
    // the self check and the RBV measurement.
    EXPECT_EQ(shared, 0x20);

    nav_context& ctx = Run();
    ctx.config.process.vehicleMode = 1;
    // Flags start at zero and a result word at 7, so the bits set and the word cleared further
    // down can only come from INSSELFCHECK ON.
    ctx.config.process.assistFlags = 0;
    ctx.result.selfCheckWords1[0] = 7;
    ctx.result.status[0] = 9;
    EXPECT_EQ(Dispatch("INSSELFCHECK ON\r\n").reply, Ok());
    EXPECT_EQ(ctx.config.process.assistFlags & 0x03u, 0x03u);  // self check and the rotation calibration
    EXPECT_EQ(ctx.assist.calMode, 2);
    EXPECT_EQ(ctx.result.selfCheckWords1[0], 0);
    ASSERT_EQ(ProcSHM_LoadKfAssist(&shared), 1);
    // With a record running, the shared word must follow the record's flags, so other readers see
    // what the engine uses.
    EXPECT_EQ(shared, static_cast<int32_t>(ctx.config.process.assistFlags));
    EXPECT_EQ(Dispatch("INSSELFCHECK OFF\r\n").reply, Ok());
    EXPECT_EQ(ctx.config.process.assistFlags & 0x01u, 0u);  // switched off in the engine too
    EXPECT_EQ(Dispatch("INSAUTOMEASURE ANT OFF\r\n").reply, Ok());
    // This compares whole words, so a bit left over in only one of the two places, such as 0x02
    // from the self check or 0x20 from the ANT measurement, fails here.
    EXPECT_EQ(ctx.config.process.assistFlags, copy().process.assistFlags);
}

TEST_F(InsCommandTest, UpdatesTypeAndSwitches) {
    // Taken before the table runs, because its first row expects SETINSUPDATE POS DISABLE to be
    // accepted while this mask stays the same.
    const uint32_t mask = copy().process.enabledKinds;
    RunCases(
        hal_,
        {
            {"SETINSUPDATE POS DISABLE", -1, Ok(),
             [mask](const HalModuleState& h) { return h.config.insConfig.process.enabledKinds == mask; }},
            {"SETINSUPDATE FOO ENABLE", -2, Err("Invalid Update Type")},
            {"SETINSUPDATE POS", -2, Err("Invalid Mode")},
            {"SETINSUPDATE", -4,
             Ok("INSUPDATE: \r\n   POS\r\n   VEL\r\n   ALIGN\r\n   ZUPT\r\n   ADR\r\n   DMI\r\n")},
            {"SETINSTYPE ADIS16467", -2, ErrAfter("Invalid IMUTYPE")},
            {"SETINSTYPE FOO", -2, Err("Invalid Imu Type")},
            {"SETINSTYPE DISABLE", -1, Ok(), [](const HalModuleState& h) { return h.config.imuType == -1; }},
            {"SETINSTYPE EPSONSGPM02", -1, Ok(),
             [](const HalModuleState& h) { return h.config.imuType == 14; }},
            {"SETINSTYPE", -4, Ok("SETINSTYPE EPSONSGPM02\r\n")},
            {"RAWIMUOUT ON", -1, Ok(), [](const HalModuleState& h) { return h.rawImuOut == 1; }},
            {"RAWIMUOUT", -4, Ok("RAWIMUOUT ON")},
            {"RAWIMUOUT MAYBE", -2, Err("Invalid Para")},
            {"INSIGNOREGNSS ON", -1, Ok(), [](const HalModuleState& h) { return h.insIgnoreGnss == 1; }},
            {"INSIGNOREGNSS", -4, Ok("INSIGNOREGNSS ON")},
            {"INSCALIREADY", -2, Err("Empty Type")},
            {"INSCALIREADY ANT1 ON", -2, Err("Invalid Command")},
            {"INSCALIREADY RBV YES", -2, Err("Invalid Mode")},
            {"INSCALIREADY RBV ON", -1, Ok()},
            {"INSCALIREADY RBV", -4, Ok("INSCALIREADY RBV ON\r\n")},
        });
    // INSIGNOREGNSS has to reach shared memory as well as the receiver state that its table row
    // checks.
    EXPECT_EQ(ProcSHM_LoadINSIGNOREGNSS(), 1);
    EXPECT_EQ(GetInsType(), 14);

    // With a running record the calibration-ready switch sets and clears the
    // ignored NHC, odometer and direction updates, only when it changes.
    nav_context& ctx = Run();
    // The table left the switch at ON, so this OFF is a real change and must clear the three bits
    // of 208 (128 + 64 + 16).
    EXPECT_EQ(Dispatch("INSCALIREADY RBV OFF\r\n").reply, Ok());
    EXPECT_EQ(ctx.config.process.ignoredKinds & 208u, 0u);
    ctx.config.process.ignoredKinds = 0;
    EXPECT_EQ(Dispatch("INSCALIREADY RBV ON\r\n").reply, Ok());
    EXPECT_EQ(ctx.config.process.ignoredKinds, 208u);
    // Zeroing the mask by hand makes a rewrite visible: the switch is already ON, so repeating ON
    // must leave the mask at 0 instead of setting 208 again.
    ctx.config.process.ignoredKinds = 0;
    EXPECT_EQ(Dispatch("INSCALIREADY RBV ON\r\n").reply, Ok());
    EXPECT_EQ(ctx.config.process.ignoredKinds, 0u);

    EXPECT_EQ(Dispatch("INSRESET now\r\n").reply, Ok());
    EXPECT_EQ(ctx.ins.procState, -1);
}

TEST_F(InsCommandTest, ZuptAsksMainAppThroughSignal48) {
    ASSERT_EQ(publicTaskAnnounce("/tMainApp"), 0);
    // The command looks for an announced main application and signals the registered process id,
    // so the test plays both parts and receives the signal itself.
    ProcSHM_SetPid(48, getpid());
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 48);
    timespec zero{0, 0};
    // A zero timeout empties the queue of earlier signals, so the wait below cannot be met by an
    // old one. sigtimedwait needs signal 48 to be blocked already in this thread.
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    EXPECT_EQ(Dispatch("INSZUPT 1 2\r\n").reply, Ok());
    siginfo_t info{};
    // If no signal comes within two seconds the wait returns -1 and the test fails instead of
    // hanging.
    timespec wait{2, 0};
    ASSERT_EQ(sigtimedwait(&set, &info, &wait), 48);
    EXPECT_EQ(info.si_value.sival_int, 305);
    publicTaskWithdraw("/tMainApp");
}

TEST_F(InsCommandTest, InsConfigReportFromTheCopy) {
    // No record is started here, so the report has to be built from the copy through this
    // reference.
    ins_config& c = copy();
    c.vehicle.rbvDevice[0] = 0.1;  // about y
    c.vehicle.rbvDevice[1] = 0.2;  // about x
    c.vehicle.rbvDevice[2] = 0.3;
    c.vehicle.rbvDeviceSd[0] = 0.01;
    c.vehicle.rbvSource = 3;
    c.vehicle.rbu[1] = -0.5;
    c.process.profile = 101;
    c.process.unused32 = 1.26;
    // Index 2 is DMI3, whose lever arm is set just below and which appears as the fifth
    // translation.
    hal_->dmi[2].on = 1;
    ASSERT_EQ(Dispatch("SETINSTRANSLATION ANT1 0.5 -0.2 1.0\r\n").result, -1);
    ASSERT_EQ(Dispatch("SETINSTRANSLATION DMI3 1 2 3\r\n").result, -1);

    InsConfigReport r;
    // The filler makes any field that GetInsConfig leaves unwritten show up as 0xAB bytes, which
    // matters for the reserved fields and the entries beyond each count.
    std::memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(GetInsConfig(&r), 1);
    EXPECT_EQ(r.imuType, static_cast<uint32_t>(c.imu.type));
    EXPECT_EQ(r.mapping, 0);
    EXPECT_EQ(r.alignVel, 12);
    EXPECT_EQ(r.heaveWindow, 20);
    // The report uses its own profile numbering: the stored 101 comes out as 9.
    EXPECT_EQ(r.profile, 9u);
    EXPECT_EQ(r.updates, log_cvt_upt(c.process.enabledKinds));
    EXPECT_EQ(r.alignMode, static_cast<uint32_t>(c.process.alignMode));
    // Joining the fields with OR lets one comparison catch a nonzero bit in any of them.
    EXPECT_EQ(r.fixedText[0] | r.fixedText[1] | r.reserved0, 0u);
    EXPECT_EQ(r.translationCount, 5u);
    EXPECT_EQ(r.translation[0].type, 0u);
    EXPECT_TRUE(Near3(r.translation[0].sd, 0.05, 0.02, 0.1));
    EXPECT_EQ(r.translation[0].source, 4u);
    EXPECT_EQ(r.translation[2].type, 2u);
    EXPECT_TRUE(Near3(r.translation[2].sd, 0, 0, 0));
    EXPECT_EQ(r.translation[4].type, 6u);  // DMI3
    EXPECT_TRUE(Near3(r.translation[4].offset, 1, 2, 3));
    // With a count of 5 the valid entries are 0 to 4, so entry 5 is the first unused one and must
    // read zero.
    EXPECT_EQ(r.translation[5].type, 0u);
    EXPECT_EQ(r.rotationCount, 2u);
    // Degrees per radian. The comparisons below are exact, so the factor and the single
    // multiplication must match the report's arithmetic to the last bit; dividing by kDeg could
    // round differently.
    const double k = 57.29577951308232;
    EXPECT_EQ(r.rotation[0].angle[0], 0.2 * k);  // x, y, z order
    EXPECT_EQ(r.rotation[0].angle[1], 0.1 * k);
    EXPECT_EQ(r.rotation[0].angle[2], 0.3 * k);
    // Deviations are swapped like the angles: element 0, about y, is reported at index 1.
    EXPECT_EQ(r.rotation[0].sd[1], 0.01 * k);
    EXPECT_EQ(r.rotation[0].source, 3u);
    EXPECT_EQ(r.rotation[1].type, 1u);
    // The second rotation is the USER one, swapped in the same way, so rbu[1] appears as the first
    // angle.
    EXPECT_EQ(r.rotation[1].angle[0], -0.5 * k);
    EXPECT_EQ(r.rotation[2].type, 0u);
    EXPECT_EQ(r.rotation[2].source, 0u);
}

TEST(InsCommandBare, SettersRefuseWithoutReceiverState) {
    // This test uses no fixture and depends on none having left a receiver state behind; with one
    // present the refusals below would not be exercised, so it stops here.
    ASSERT_EQ(GetGlobalHal(), nullptr);
    char text[64] = {};
    EXPECT_EQ(SetInsTranslation(InsTranslationRequest{}, text), -2);
    EXPECT_EQ(SetInsSelfCheck(1, text), -2);
    EXPECT_EQ(SetRawImuOut(1), -2);
    EXPECT_EQ(GetInsType(), -1);
    // The two profile conversions do not share a fallback: 10 gives -1 in one direction, while 77
    // gives 0 in the other, so callers cannot test both for the same value.
    EXPECT_EQ(ins_eprofile2InsProfile(10), -1);
    EXPECT_EQ(ins_InsProfile2eprofile(77), 0);
}

}  // namespace
