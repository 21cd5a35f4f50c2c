// The receiver-settings commands: cut-offs, base position and correction
// models, RTK and solution settings, rates and frequency sets, SET, the board
// information, and the getters other parts read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gnss/projection.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "sim/board_periph.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "command_case.h"
#include "run_command.h"
#include "platform/board.h"
#include "runtime/dlink.h"

using namespace module_test;
using namespace command_test;

namespace {

// The dispatcher is given whole lines, so the line end is added here.
std::string Cmd(const std::string& text) {
    return text + "\r\n";
}

class SettingsTest : public CommandFixture {};

// Runs the cases in order on one module state, so a case can rely on what an earlier one stored.
// Here an accepted setting answers -1, a query -4 and a refusal -2, but UNLOCKOUTALL pairs OK with
// -2.
TEST_F(SettingsTest, CutOffsAndSatelliteSelection) {
    const auto& cfg = [](const HalModuleState& h) -> const HalConfigBlock& { return h.config; };
    // The elevation commands write one mask, whichever constellation they name. GLOECUTOFF without
    // a number sets 0, while ECUTOFF without one is a query. 10.1 passes through a float, so the
    // stored value equals 10.1f and not 10.1. GLONASS is bit 2 of navSys, so IDLE takes 255 to
    // 251, and ASSIGNALL ALL IDLE leaves it at 255. UNASSIGN 255.9 is accepted although 256 is
    // not.
    RunCases(
        hal_,
        {
            {"ECUTOFF", -4, Ok("ECUTOFF 5.000\r\n")},
            {"ECUTOFF -5", -1, Ok(), [&](const HalModuleState& h) { return cfg(h).elevationMask == -5.0; }},
            {"ECUTOFF 91", -2, Err("Invalid elevation"),
             [&](const HalModuleState& h) { return cfg(h).elevationMask == -5.0; }},
            {"ECUTOFF abc", -2, Err("Invalid elevation")},
            {"GLOECUTOFF", -1, Ok(), [&](const HalModuleState& h) { return cfg(h).elevationMask == 0.0; }},
            {"BDSECUTOFF 12.5", -1, Ok(),
             [&](const HalModuleState& h) { return cfg(h).elevationMask == 12.5; }},
            {"ELEVATIONCUTOFF GPS 10", -1, Ok(),
             [&](const HalModuleState& h) { return cfg(h).elevationMask == 10.0; }},
            {"ELEVATIONCUTOFF GPS 10.1", -1, Ok(),
             [&](const HalModuleState& h) { return cfg(h).elevationMask == static_cast<double>(10.1f); }},
            {"ELEVATIONCUTOFF ALL 10", -2, Err("Invalid constellation")},
            {"ELEVATIONCUTOFF GPS", -2, Err("Empty angle")},
            {"ELEVATIONCUTOFF", -2, Err("Empty constellation")},
            {"SNRCUTOFF 50", -1, Ok(), [&](const HalModuleState& h) { return cfg(h).snrMask == 50.0; }},
            {"SNRCUTOFF 51", -2, Err("Invalid mask"),
             [&](const HalModuleState& h) { return cfg(h).snrMask == 50.0; }},
            {"SNRCUTOFF", -4, Ok("SNRCUTOFF 50.000\r\n")},
            {"ASSIGNALL GLONASS IDLE", -1, Ok(),
             [&](const HalModuleState& h) { return cfg(h).navSys == 251; }},
            {"ASSIGNALL GLONASS AUTO", -1, Ok(),
             [&](const HalModuleState& h) { return cfg(h).navSys == 255; }},
            {"ASSIGNALL GPS ACTIVE 5", -2, Err("Invalid state")},
            {"ASSIGNALL GPS 5", -2, Err("Invalid state")},
            {"ASSIGNALL ALL IDLE", -1, Ok(), [&](const HalModuleState& h) { return cfg(h).navSys == 255; }},
            {"ASSIGNALL GPS", -2, Err("Empty prn")},
            {"ASSIGN 3 ACTIVE", -2, Err("Empty prn")},
            {"ASSIGN 3 ACTIVE 0", -2, Err("Invalid prn")},
            {"ASSIGN 3 12 0 10001", -2, Err("Invalid Doppler window")},
            {"ASSIGN 3 12 -100001", -2, Err("Invalid Doppler")},
            {"ASSIGN 3 AUTO", -1, Ok()},
            {"ASSIGN 31111111111111111111111111111 12100", -1,
             Ok()},  // out-of-range numbers are held, not overflowed
            {"UNASSIGN 256", -2, Err("Invalid channel")},
            {"UNASSIGN 255.9", -1, Ok()},
            {"UNASSIGNALL IRNSS", -1, Ok()},
            {"UNASSIGNALL LBAND", -2, Err("Invalid system")},
            {"LOCKOUT 12", -2, Err("Invalid Prn;")},
            {"LOCKOUT", -2, Err("Empty prn")},
            {"UNLOCKOUT 3", -2, Err("Invalid Prn;")},
            {"LOCKOUTSYSTEM QZSS", -1, Ok()},
            {"LOCKOUTSYSTEM IRNSS", -2, Err("Invalid system")},
            {"UNLOCKOUTSYSTEM", -2, Err("Empty system")},
            {"UNLOCKOUTALL", -2, Ok(), [&](const HalModuleState& h) { return cfg(h).navSys == 255; }},
        });
    // The elevation mask is pushed into the shared copy; the others are not.
    Dispatch(Cmd("ECUTOFF 10"));
    double shared = 0;
    ASSERT_EQ(ProcSHM_LoadElmin(&shared), 1);
    EXPECT_EQ(shared, 10.0);
}

TEST_F(SettingsTest, BasePositionAndCorrectionModels) {
    auto base = [](const HalModuleState& h) {
        return std::vector<double>(h.config.basePos, h.config.basePos + 3);
    };
    // An unset base is three exact zeros, so no tolerance is needed.
    auto zero = [&](const HalModuleState& h) { return base(h) == std::vector<double>{0, 0, 0}; };
    // FIX POSITION 0 0 0 stores zeros and not the ECEF point at latitude and longitude 0, so it
    // equals no base at all. SETIONOARGS refuses 17 before 12 but takes 2 before 3, so its second
    // value may not exceed the third. Seconds of the week stop short of 604800: 604799.9 passes
    // and 604800 does not.
    RunCases(hal_,
             {
                 {"FIX AUTO", -2, Err("POSITION UNKNOWN."), zero},
                 {"FIX HEIGHT 100", -2, Err("mode not supported.")},
                 {"FIX HEIGHT", -2, Err("Empty parameter 1")},
                 {"FIX POSITION 91 0 0", -2, Err("Invalid Lat")},
                 {"FIX POSITION 30 361 0", -2, Err("Invalid Lon")},
                 {"FIX POSITION 30 120", -2, Err("Empty parameter 3")},
                 {"FIX", -2, Err("Empty type")},
                 {"FIX POSITION 0 0 0", -1, Ok(), zero},
                 {"FIX POSITION 30 120 50", -1, Ok(), [&](const HalModuleState& h) { return !zero(h); }},
                 {"FIX NONE", -1, Ok(), zero},
                 {"FIXPOSDATUM USER 30 120 50", -2, Err("Error Datum."), zero},
                 {"FIXPOSDATUM WGS84 30 120", -2, Err("Empty height")},
                 {"FIXPOSDATUM", -2, Err("Empty datum")},
                 {"GPSREFWEEK -1", -2, Err("Invalid Week")},
                 {"GPSREFWEEK 2300", -1, Ok(),
                  [](const HalModuleState& h) { return h.config.gpsRefWeek == 2300; }},
                 {"GPSREFWEEK", -4, Ok("GPSREFWEEK 2300\r\n")},
                 {"SETIONOARGS", -4, Ok("SETIONOARGS 0.2 12.0 17.0 1.0\r\n")},
                 {"SETIONOARGS 1 17 12 1", -2, Err("Invalid Args")},
                 {"SETIONOARGS 1 2 3", -2, Err("Not Enough Args")},
                 {"SETIONOARGS 1 2 3 4 5", -2, Err("too many Args")},
                 {"SETIONOARGS 1 2 x 4", -2, Err("Invalid Args")},
                 {"SETIONOARGS 1 2 3 4", -1, Ok(),
                  [](const HalModuleState& h) { return h.config.ionoArgs[3] == 4.0; }},
                 {"SETGNSSIFB 1 2 3 4 5 6 7 8 9 10 11 12 13 14", -2, Err("Not Enough IFB")},
                 {"DATUM WGS84", -1, Ok()},
                 {"DATUM", -2, Err("Empty datum type")},
                 {"SETAPPROXPOS 30 181 0", -2, Err("Invalid Lon")},
                 {"SETAPPROXTIME 2300 604800", -2, Err("Invalid second")},
                 {"SETAPPROXTIME 2300 604799.9", -1, Ok()},
                 {"SETUTCLEAPSECONDS 18 2300 8 0", -2, Err("Invalid future day number")},
                 {"SETBASERECEIVERTYPE " + std::string(32, 'A'), -2, Err("Invalid base_type")},
                 {"SETIONOTYPE L1L2", -1, Ok()},
                 {"SETTROPOMODEL SAAS", -2, Err("Invalid model")},
                 {"FORCEGPSL2CODE C", -1, Ok()},
                 {"DLLTIMECONST GPSL1CA 0", -2, Err("Invalid time const")},
                 {"DLLTIMECONST GALALTBOCTEST", -1, Ok()},
                 {"BITINVERSE", -1, Ok()},
                 {"BITINVERSE MAYBE", -2, Err("Invalid Para")},
             });
}

// Checks the base position against PROJ's own conversion, in both forms the log can print: ECEF
// metres with ONCE, degrees and height without.
TEST_F(SettingsTest, RefStationLinesAgreeWithProj) {
    Dispatch(Cmd("FIX POSITION 30 120 50"));
    const std::vector<double> fixed(hal_->config.basePos, hal_->config.basePos + 3);
    // Clears the base, so the equality below shows that FIXPOSDATUM stored the position itself and
    // did not find the old one.
    Dispatch(Cmd("FIX NONE"));
    Dispatch(Cmd("FIXPOSDATUM WGS84 30 120 50"));
    EXPECT_EQ(std::vector<double>(hal_->config.basePos, hal_->config.basePos + 3), fixed);
    Dispatch(Cmd("FIXPOSDATUM BJ54 30 120 50"));
    // A datum other than WGS84 leaves the base at zero rather than keeping the position set
    // before.
    EXPECT_EQ(hal_->config.basePos[0], 0.0);
    Dispatch(Cmd("FIX POSITION 30 120 50"));

    // cct reads longitude before latitude, the reverse of the FIX command.
    const std::string cct = commandOutput("echo '120 30 50' | cct -d 4 +proj=cart +ellps=WGS84");
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(cct.c_str(), "%lf %lf %lf", &x, &y, &z), 3) << cct;
    Answer once = Dispatch(Cmd("LOG REFSTATION ONCE"));
    double ex = 0, ey = 0, ez = 0;
    ASSERT_EQ(std::sscanf(once.reply.c_str(), "<OK\r\n[COM1]\r\nRefStation: %lf %lf %lf", &ex, &ey, &ez), 3)
        << once.reply;
    EXPECT_NEAR(ex, x, 1e-3);
    EXPECT_NEAR(ey, y, 1e-3);
    EXPECT_NEAR(ez, z, 1e-3);
    Answer deg = Dispatch(Cmd("LOG REFSTATION"));
    double lat = 0, lon = 0, h = 0;
    ASSERT_EQ(std::sscanf(deg.reply.c_str(), "<OK\r\n[COM1]\r\nRefStation: %lf %lf %lf", &lat, &lon, &h), 3);
    // 1e-8 degrees is about a millimetre, the same closeness as the height check.
    EXPECT_NEAR(lat, 30.0, 1e-8);
    EXPECT_NEAR(lon, 120.0, 1e-8);
    EXPECT_NEAR(h, 50.0, 1e-3);
    Dispatch(Cmd("FIX NONE"));
    // With no base set the log still answers OK, with three zeros.
    EXPECT_EQ(Dispatch(Cmd("LOG REFSTATION")).reply, Ok("RefStation: 0.00000000 0.00000000 0.000\r\n"));
}

// The command takes a name with 4 or 60 numbers; other counts are refused. A known name is
// replaced in place, while a new one takes the next row until 20 are in use.
TEST_F(SettingsTest, GloIfbEntriesReplaceAndAFullTableRefuses) {
    hal_->rcv.gloIfbTable.count = 0;  // without the default rows start-up installs
    const std::string four = "SETGLOIFB BASE~ONE 1 2 3 4";
    EXPECT_EQ(Dispatch(Cmd(four)).reply, Ok());
    EXPECT_EQ(hal_->rcv.gloIfbTable.count, 1);
    // Blanks separate the arguments, so a '~' stands for a blank inside a name. The list of names
    // further down prints it as '~' again.
    EXPECT_STREQ(hal_->rcv.gloIfbTable.rows[0].name, "BASE ONE");
    EXPECT_EQ(hal_->rcv.gloIfbTable.rows[0].useCpb, 1);
    // The name matches whatever its case, so the row is overwritten and the count stays 1.
    Dispatch(Cmd("SETGLOIFB base~one 5 6 7 8"));
    EXPECT_EQ(hal_->rcv.gloIfbTable.count, 1);
    EXPECT_EQ(hal_->rcv.gloIfbTable.rows[0].cpb[0], 5.0);
    EXPECT_EQ(Dispatch(Cmd("SETGLOIFB X 1 2 3 4 5")).reply, Err("Not Enough IFB"));
    // Sixty numbers: phase L1, phase L2, code L1, code L2 go to rows 3, 4, 0, 1.
    std::string sixty = "SETGLOIFB SIXTY";
    // Integer division gives four blocks of fifteen: numbers 0 to 14 are 1, 15 to 29 are 2, 30 to
    // 44 are 3 and 45 to 59 are 4. A block that lands in the wrong row is then seen from its
    // value.
    for (int i = 0; i < 60; ++i) sixty += " " + std::to_string(i / 15 + 1);
    EXPECT_EQ(Dispatch(Cmd(sixty)).result, -1);
    // BASE ONE holds row 0, so the second name is in row 1.
    const GloIfbEntry& e = hal_->rcv.gloIfbTable.rows[1];
    EXPECT_EQ(e.bias[3][0], 1.0);
    EXPECT_EQ(e.bias[4][14], 2.0);
    EXPECT_EQ(e.bias[0][7], 3.0);
    EXPECT_EQ(e.bias[1][0], 4.0);
    EXPECT_EQ(e.bias[2][0], 0.0);
    EXPECT_EQ(e.bias[5][0], 0.0);
    EXPECT_EQ(Dispatch(Cmd(sixty + " 9")).reply, Err("too many IFB"));
    // The query of a name prints its rows in the typed order.
    const Answer q = Dispatch(Cmd("SETGLOIFB SIXTY"));
    EXPECT_EQ(q.result, -4);
    EXPECT_NE(q.reply.find("SIXTY\r\n 1.000"), std::string::npos) << q.reply;
    EXPECT_EQ(Dispatch(Cmd("SETGLOIFB")).reply, Ok("BASE~ONE\r\nSIXTY\r\n"));
    // Two names are in the table already, so counting from 2 fills it exactly.
    for (int i = 2; i < kGloIfbEntries; ++i) Dispatch(Cmd("SETGLOIFB N" + std::to_string(i) + " 1 2 3 4"));
    EXPECT_EQ(hal_->rcv.gloIfbTable.count, 20);
    // Mended: the 21st name is refused with its name, not answered OK.
    EXPECT_EQ(Dispatch(Cmd("SETGLOIFB N21 1 2 3 4")).reply, Err("Input GloIFB Fail: N21"));
    EXPECT_EQ(hal_->rcv.gloIfbTable.count, 20);
}

// Covers the limits and the stored form of each setting, then reads back two that other tasks take
// from shared memory.
TEST_F(SettingsTest, RtkAndSolutionSettings) {
    const auto& c = [](const HalModuleState& h) -> const HalConfigBlock& { return h.config; };
    // Refused input leaves the old value whole: HEADINGOFFSET 10 95 keeps the earlier 10 and 0. In
    // qualityCheck bit 0 is POS and bit 1 is ORI, so turning ORI on gives 3. POSSMOOTH cuts 10.9
    // to 10 while VELSMOOTH keeps it. HEADINGVEL is typed and printed in degrees but stored in
    // radians. SETBASELINE OFF clears only the flag and keeps the length and deviation. Station
    // numbers go up to 4095 for RTCMV3, while RTCM already refuses 1024.
    RunCases(
        hal_,
        {
            {"RTKTYPE RO", -2, Err("Invalid Para")},
            {"RTKTYPE ROVERS", -2, Err("Invalid Para")},
            {"RTKTYPE rover", -1, Ok(), [&](const HalModuleState& h) { return c(h).rtkMode == 0; }},
            {"RTKTIMEOUT 4", -2, Err("Invalid delay")},
            {"RTKTIMEOUT 5", -1, Ok(), [&](const HalModuleState& h) { return c(h).rtkTimeout == 5.0; }},
            // Mended: a delay beyond 16 bits is refused rather than cut to 4,464.
            {"RTKTIMEOUT 70000", -2, Err("Invalid delay"),
             [&](const HalModuleState& h) { return c(h).rtkTimeout == 5.0; }},
            {"RTKTIMEOUT 65535", -1, Ok(),
             [&](const HalModuleState& h) { return c(h).rtkTimeout == 65535.0; }},
            {"RTKTIMEOUT", -4, Ok("RTKTIMEOUT 65535\r\n")},
            {"GLOMODEAR ON", -1, Ok(), [&](const HalModuleState& h) { return c(h).gloAmbMode == 2; }},
            {"GLOMODEAR", -4, Ok("GLOMODEAR ON\r\n")},
            {"GLOMODEAR MAYBE", -2, Err("Invalid Para")},
            {"SETBASELINE ON 0.05 1", -2, Err("Invalid len")},
            {"SETBASELINE ON 1.5", -2, Err("Invalid std")},
            {"SETBASELINE ON 1.5 0", -2, Err("Invalid std")},
            {"SETBASELINE ON 1.5 0.1", -1, Ok(),
             [&](const HalModuleState& h) { return c(h).baselineFlag == 1 && c(h).baseline[0] == 1.5; }},
            {"SETBASELINE OFF", -1, Ok(),
             [&](const HalModuleState& h) { return c(h).baselineFlag == 0 && c(h).baseline[1] == 0.1; }},
            {"SETBASELINE", -4, Ok("SETBASELINE OFF\r\n")},
            {"SETBASELINE UP", -2, Err("Invalid state")},
            {"QUALITYCHECK", -4, Ok("QUALITYCHECK POS ON\r\nQUALITYCHECK ORI OFF\r\n")},
            {"QUALITYCHECK ORI", -4, Ok("QUALITYCHECK ORI OFF\r\n")},
            {"QUALITYCHECK ORI ON", -1, Ok(),
             [&](const HalModuleState& h) { return c(h).qualityCheck == 3; }},
            {"QUALITYCHECK VEL ON", -2, Err("Invalid Type")},
            {"QUALITYCHECK POS UP", -2, Err("Invalid Mode")},
            {"CHECKCLKBIAS OFF", -1, Ok(), [&](const HalModuleState& h) { return c(h).clkBiasCheck == 0; }},
            {"CHECKCLKBIAS", -4, Ok("CHECKCLKBIAS OFF\r\n")},
            {"CHECKCLKBIAS X", -2, Err("Invalid check field")},
            {"POSMODE MOVEB", -1, Ok(), [&](const HalModuleState& h) { return c(h).posMode[0] == 4; }},
            {"POSMODE", -4, Ok("POSMODE MOVEB\r\n")},
            {"POSMODE SINGLES", -2, Err("Invalid Para")},
            {"POSSMOOTH 10.9", -1, Ok(), [&](const HalModuleState& h) { return c(h).posSmooth == 10; }},
            {"POSSMOOTH 86401", -2, Err("Invalid Para")},
            {"POSSMOOTH -1", -2, Err("Invalid Para")},
            {"AVRSMOOTH 86400", -1, Ok(), [&](const HalModuleState& h) { return c(h).avrSmooth == 86400; }},
            {"VELSMOOTH 10.9", -1, Ok(), [&](const HalModuleState& h) { return c(h).velSmooth == 10.9; }},
            {"VELSMOOTH", -4, Ok("VELSMOOTH 10.9\r\n")},
            {"OUTPUTFIXDELAY 3.7", -1, Ok(), [](const HalModuleState& h) { return h.fixDelay == 3; }},
            {"OUTPUTSOURCE INS", -1, Ok(), [](const HalModuleState& h) { return h.outputSource == 2; }},
            {"OUTPUTSOURCE", -4, Ok("OutputSource: INS\r\n")},
            {"OUTPUTSOURCE GPS", -2, Err("Invalid Source")},
            {"HEADINGOFFSET 10", -1, Ok(),
             [](const HalModuleState& h) { return h.headingOffset == 10.0 && h.pitchOffset == 0.0; }},
            {"HEADINGOFFSET 10 95", -2, Err("Invalid pitchoffsetindeg"),
             [](const HalModuleState& h) { return h.headingOffset == 10.0; }},
            {"HEADINGOFFSET 181", -2, Err("Invalid headingoffsetindeg")},
            {"HEADINGOFFSET", -4, Ok("HeadingOffset: 10.000 0.000\r\n")},
            {"HEADINGVEL 90", -1, Ok(),
             [](const HalModuleState& h) { return std::fabs(h.headingVel - M_PI / 2) < 1e-12; }},
            {"HEADINGVEL", -4, Ok("HeadingVel: 90.000\r\n")},
            {"HEADINGVEL 361", -2, Err("Invalid offset")},
            {"ENURESETTHRESHOLD 2.5", -1, Ok(),
             [](const HalModuleState& h) { return h.enuResetThreshold == 2.5; }},
            {"ENURESETTHRESHOLD x", -2, Err("Invalid threshold")},
            {"DGPSTXID RTCMV3 4095", -1, Ok(),
             [](const HalModuleState& h) { return h.diffStationId == 4095; }},
            {"DGPSTXID RTCMV3 4096", -2, Err("Invalid ID;")},
            {"DGPSTXID RTCM 1024", -2, Err("Invalid ID;")},
            {"DGPSTXID CMR 1", -2, Err("Invalid Type;")},
            {"DGPSTXID RTCM 12345", -2, Err("Invalid base station id")},
            {"DGPSTXID RTCM", -4, Ok("DGPSTXID 4095\r\n")},
            {"DGPSTXID", -2, Err("Empty Type")},
            {"RTKDYNAMICS", -2, Err("Empty mode")},
            {"RTKDYNAMICS STATIC", -1, Ok()},
            {"RTKQUALITYLEVEL EXTRA_SAFE", -1, Ok()},
            {"GENERATERTKCORRECTIONS", -2, Err("Empty mode")},
            {"GENERATERTKCORRECTIONS RTCMV3 COM9", -2, Err("Invalid port")},
            {"GENERATERTKCORRECTIONS RTCMV3 COM2", -1, Ok()},
            {"CORS", -4, Ok()},
            {"CORS CONFIG", -1, Ok()},
            {"CORS 1.2.3.4", -2, Err("Empty Port")},
            {"CORS 1.2.3.4 0", -2, Err("Invalid Port")},
            {"CORS 1.2.3.4 65536", -2, Err("Invalid Port")},
            {"CORS 1.2.3.4 2101 user", -2, Err("Invalid PassWord")},
            {"CORS 1.2.3.4 2101 user pw", -2, Err("Invalid MountPoint")},
            {"CORS 1.2.3.4 2101 user pw mnt", -1, Ok()},
            {"CORS 1.2.3", -2, Err("Invalid IP")},
            {"DUALANTENNAPOWER OFF", -1, Ok(),
             [](const HalModuleState& h) { return h.board->antennaMode == 1; }},
            {"DUALANTENNAPOWER", -4, Ok("DUALANTENNAPOWER OFF\r\n")},
            {"DUALANTENNAPOWER HALF", -2, Err("Invalid power field")},
        });
    // The cases left POS and ORI both on, so the shared copy must read 3.
    uint8_t bits = 0;
    ASSERT_EQ(ProcSHM_LoadQualityCheck(&bits), 1);
    EXPECT_EQ(bits, 3);
    // Starts at 9 so that the 0 expected below can only come from the load.
    uint8_t flag = 9;
    double values[2] = {};
    ASSERT_EQ(ProcSHM_LoadBaseLine(&flag, values), 1);
    EXPECT_EQ(flag, 0);
    // OFF reached the shared copy as a flag, and the length and deviation entered before it are
    // still there.
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], 0.1);
}

// RTKTYPE acts in several places at once: the mode, the antenna setting, the observation rate, the
// RF front end and the saved keys. The test looks at each of them.
TEST_F(SettingsTest, RtkTypeBaseSavesItsKeysAndShutsTheSecondFrontEnd) {
    // RTKTYPE rewrites keys of an existing cnf.ini (a missing one is refused).
    std::filesystem::create_directories(std::filesystem::path(host("/ram0/cnf.ini")).parent_path());
    // An empty file is enough, because the command adds the sections and keys itself.
    std::FILE* f = std::fopen(host("/ram0/cnf.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Taking the frames empties the record, so the next call returns only what RTKTYPE sent.
    BoardSim_RfTakeFrames(1);
    EXPECT_EQ(Dispatch(Cmd("RTKTYPE BASE")).reply, Ok());
    const std::vector<uint32_t> frames = BoardSim_RfTakeFrames(1);  // the second front end's shut-down frame
    ASSERT_EQ(frames.size(), 1u);
    // Picks out the eight bits that start at bit 15 of the frame.
    EXPECT_EQ((frames[0] >> 15) & 0xFF, 0xB4u);
    EXPECT_EQ(hal_->config.rtkMode, 1);
    EXPECT_EQ(hal_->board->antennaMode, 1);
    // A base observes at 2 Hz, which is the interval of 0.5 s here and "obsfreq = 2" in the file.
    EXPECT_EQ(hal_->config.obsInterval, 0.5);
    const std::string ini = readFile(host("/ram0/cnf.ini"));
    EXPECT_NE(ini.find("[RTK]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("rtktype = 1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("obsfreq = 2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Hal]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("singleant = 1"), std::string::npos) << ini;
    EXPECT_EQ(Dispatch(Cmd("RTKTYPE")).reply, Ok("RTKTYPE BASE\r\n"));
    EXPECT_EQ(Dispatch(Cmd("LOG NAVSYS")).reply,
              Ok("NAVSYS:     GPS GLONASS GALILEO BEIDOU QZSS SBAS IRNSS\r\n"));
    EXPECT_EQ(
        Dispatch(Cmd("LOG RTKCONFIG")).reply,
        Ok("RTK Type:      BASE\r\nDualAnt:       FALSE\r\nOBS Intr:      0.50\r\nFPGARaw Freq:  0.10\r\n"
           "RTK Freq:      B1IB2IB2AL1L2CL2PL5G1G2E1E5BI5\r\nElev Mask:     5.0 deg\r\nSnr Mask:      "
           "20.0\r\n"
           "NAVSYS:     GPS GLONASS GALILEO BEIDOU QZSS SBAS IRNSS\r\n"));
    // ROVER on a board model without a known row: 5 Hz.
    Dispatch(Cmd("RTKTYPE ROVER"));
    // 5 Hz is an interval of 0.2 s, and the file is rewritten to match.
    EXPECT_EQ(hal_->config.obsInterval, 0.2);
    EXPECT_NE(readFile(host("/ram0/cnf.ini")).find("obsfreq = 5"), std::string::npos);
}

// Checks that a frequency word is split into one mask per constellation, and that clashing or
// misplaced frequencies are refused with their own text.
TEST_F(SettingsTest, WorkFreqsAndTheirChecks) {
    const FrequencySetting& f = hal_->config.freq;
    // Two frequencies of one constellation that exclude each other are refused by name, such as L1
    // with L1C or E5A with E5B. A list that names a constellation must fit it, so E1 is refused
    // for GPS. Cases build on the stored set: NONE GPS empties only the GPS mask of the first
    // case, and L1 SBAS leaves the combined word as it was.
    RunCases(
        hal_,
        {
            {"WORKFREQS B1IL1G1E1", -1, Ok(),
             [](const HalModuleState& h) {
                 const FrequencySetting& f = h.config.freq;
                 // The combined word is the OR of the constellation masks: 0x8, 0x80, 0x200 and
                 // 0x1 make 0x289.
                 return f.combined[0] == 0x289 && f.master[0] == 0x8 && f.master[1] == 0x80 &&
                        f.master[2] == 0x200 && f.master[4] == 0x1 && f.master[6] == 0x1 &&
                        f.master[3] == 0x8;
             }},
            {"WORKFREQS L2C GPS", -2, Err("~~~Must Contain First Frequence.\r\n")},
            {"WORKFREQS L1L1C", -2, Err("Conflict freqs: L1 and L1C\r\n")},
            {"WORKFREQS E1 GPS", -2, Err("~~~Frequence are not compatible with System.\r\n")},
            {"WORKFREQS B1IB2IB3IB2A", -2, Err("Conflict freqs: B2 and B3 and B2A\r\n")},
            {"WORKFREQS B1IB2IB3IB2B", -2, Err("Conflict freqs: B2 and B3 and B2B\r\n")},
            {"WORKFREQS B1I,B2A,B2B", -2, Err("Conflict freqs: B2A and B2B\r\n")},
            {"WORKFREQS E1E5AE5B", -2, Err("Conflict freqs: E5A and E5B\r\n")},
            {"WORKFREQS B1IL1 BEIDOU2", -2, Err("~~~Frequence are not compatible with System.\r\n")},
            {"WORKFREQS ALL ALL SLAVE", -1, Ok(),
             [](const HalModuleState& h) {
                 const FrequencySetting& f = h.config.freq;
                 // The second hardware has its own masks, slave, and its own combined word at
                 // index 1: 0x5 and 0xA00 make 0xA05.
                 return f.combined[1] == 0xA05 && f.slave[4] == 0x5 && f.slave[6] == 0x5 &&
                        f.slave[2] == 0xA00;
             }},
            {"WORKFREQS NONE GPS", -1, Ok(),
             [](const HalModuleState& h) {
                 return h.config.freq.master[0] == 0 && h.config.freq.combined[0] == 0x289;  // QZSS keeps L1
             }},
            {"WORKFREQS L1 SBAS", -1, Ok(),
             [](const HalModuleState& h) { return h.config.freq.combined[0] == 0x289; }},
            {"WORKFREQS L1 BEIDOU", -2, Err("Invalid constellation")},
            {"WORKFREQS L1 GPS THIRD", -2, Err("Invalid Hardware")},
            {"WORKFREQS " + std::string(23, 'L') + std::string(23, '1'), -2, Err("Invalid Type")},
            {"WORKFREQS L3", -2, Err("Invalid Type")},
            {"WORKFREQS", -4,
             Ok("WORKFREQS: B1IL1G1E1\r\nGPS:       \r\nGlonass:   G1\r\nGalileo:   E1\r\nBEIDOU2:   B1I\r\n"
                "BEIDOU3:   B1I\r\nQZSS:      L1\r\nIRNSS:     \r\n")},
        });
    (void)f;
}

// Compares the split with a separate Python model over all 17-bit words, 131,072 of them, so no
// combination depends on a hand-written case.
TEST_F(SettingsTest, DecomposeAgreesWithTheModelForEveryMask) {
    // The model runs once and prints one line per mask in rising order, which the loop walks
    // through with pos.
    const std::string model = commandOutput(std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR +
                                            "/tests/hal/tools/workfreqs_model.py");
    ASSERT_FALSE(model.empty());
    // The same block serves for the whole loop, so a bit left in master from the mask before would
    // show up as a mismatch.
    HalConfigBlock c{};
    size_t pos = 0;
    int mismatches = 0;
    for (uint32_t mask = 0; mask < (1u << 17); ++mask) {
        c.freq.combined[0] = mask;
        DecomposeAllSys(&c, 0);
        char line[128];
        int n = 0;
        for (int i = 0; i < 7; ++i)
            n += std::snprintf(line + n, sizeof line - n, i ? " %x" : "%x", c.freq.master[i]);
        const size_t end = model.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << mask;
        // The count rises with each mismatch, but only the first four are printed. The comparison
        // of the text comes first, so matching masks do not count.
        if (model.compare(pos, end - pos, line) != 0 && ++mismatches < 5)
            ADD_FAILURE() << std::hex << mask << ": " << line;
        pos = end + 1;
    }
    EXPECT_EQ(mismatches, 0);
}

// Rates are typed in Hz and stored as intervals, so 5 becomes 0.2 s and 20 becomes 0.05 s.
TEST_F(SettingsTest, SetRatesProjectionAndDatumShift) {
    // The large rates would look valid if cut to fewer bits: 258 would become 2, 276 would become
    // 20, and 4294967297 would become 1. PJKPARA needs six values; without the last two the scale
    // is 1 and the height mode 0. A number is read up to the first character that does not fit, so
    // 3x counts as 3, while a lone x is refused.
    RunCases(
        hal_,
        {
            {"SET PVTFREQ 5", -1, Ok(), [](const HalModuleState& h) { return h.config.posInterval == 0.2; }},
            {"SET PVTFREQ 11", -2, Err("Invalid Para;")},
            // Mended: the whole value is checked (257 is not 1 Hz).
            {"SET PVTFREQ 257", -2, Err("Invalid Para;"),
             [](const HalModuleState& h) { return h.config.posInterval == 0.2; }},
            {"SET OBSFREQ 258", -2, Err("Invalid Para;")},
            {"SET PVTFREQ 4294967297", -2, Err("Invalid Para;")},
            {"SET OBSFREQ 20", -1, Ok(),
             [](const HalModuleState& h) { return h.config.obsInterval == 0.05; }},
            {"SET FPGARAWFREQ 21", -2, Err("Invalid Para;")},
            {"SET FPGARAWFREQ 276", -2, Err("Invalid Para;")},
            {"SET FPGARAWFREQ 4", -1, Ok(),
             [](const HalModuleState& h) { return h.rawRate == 4 && h.rawInterval == 0.25; }},
            {"SET PVTFREQ 0", -2, Err("Invalid Para")},
            {"SET PVTFREQ -3", -2, Err("Invalid Para")},
            {"SET PVTFREQ", -2, Err("Empty Para")},
            {"SET BASELINE NONE", -2, Err("Invalid Command;")},
            {"SET INERTIAL ON", -2, Err("Invalid Command;")},
            {"SET INERTIAL MAYBE", -2, Err("Invalid Para")},
            {"SET", -2, Err("Empty Command")},
            {"SET SPEED 3", -2, Err("Invalid Command")},
            {"SET PJKPARA 6378137 298.257223563 0 0 0", -2, Err("Insufficient Para")},
            {"SET PJKPARA 6378137 x 0 0 0 500000", -2, Err("Invalid Para")},
            {"SET PJKPARA 6378137 298.257223563 0 0 0 500000 1 UTM", -2, Err("Invalid HeightMode")},
            // A or 1/F not above 0 would divide by zero in the projection.
            {"SET PJKPARA 6378137 0 0 0 0 500000", -2, Err("Invalid Para")},
            {"SET PJKPARA 6378137 298.257223563 30 117 0 500000", -1, Ok(),
             [](const HalModuleState& h) {
                 // The central meridian is kept in degrees, as typed.
                 return h.projection.scale == 1.0 && h.projection.heightMode == 0 && h.projection.l0 == 117;
             }},
            {"SET SHIFTDATUM 1 2 3x", -1, Ok(),
             [](const HalModuleState& h) { return h.datumShift[2] == 3.0; }},
            {"SET SHIFTDATUM 1 2", -2, Err("Insufficient Para")},
            {"LOG SHIFTDATUM", -1, Ok("ShiftDatum :1.000 2.000 3.000;\r\n")},
        });
    // The getters turn the stored intervals back into rates, so these are the three values
    // accepted above.
    EXPECT_EQ(GetSolveFreq(), 5);
    EXPECT_EQ(GetObsFreq(), 20);
    EXPECT_EQ(GetFPGARawFreq(), 4);
}

// Projects one point with the module and with PROJ for two settings, one plain and one with its
// own ellipsoid, scale and offsets.
TEST_F(SettingsTest, ProjectionAgreesWithProjTmerc) {
    struct Proj {
        std::string set;
        double a, rf, k, x0, y0;
    };
    // The command takes the northing offset before the easting offset, while PROJ's x_0 is the
    // easting. The second case therefore types 1000 400000 and lists 400000 first.
    const std::vector<Proj> cases = {
        {"SET PJKPARA 6378137 298.257223563 0 117 0 500000", 6378137, 298.257223563, 1.0, 500000, 0},
        {"SET PJKPARA 6378245 298.3 0 117 1000 400000 0.9996 GHT", 6378245, 298.3, 0.9996, 400000, 1000},
    };
    for (const Proj& p : cases) {
        // The first path uses the projection as the command set it. The second overwrites it with
        // other values and sets it again from the stored setting, which shows that the stored
        // setting is enough to restore it.
        for (int path = 0; path < 2; ++path) {
            ASSERT_EQ(Dispatch(Cmd(p.set)).result, -1);
            if (path == 1) {
                // Start-up's projection step from the same stored setting.
                SetCoordinatePara(0, 6378137.0, 1 / 300.0, 0, 0, 1);
                const ProjectionSetting& pj = hal_->projection;
                // The setting holds the inverse flattening but the function takes the flattening,
                // hence the division. A stored 0 would divide by zero, which is why SET refuses
                // it.
                SetCoordinatePara(0, pj.a, 1.0 / pj.invF, pj.n0, pj.e0, pj.scale);
            }
            // The point is 1.25 degrees east of the central meridian, far enough for the scale and
            // the ellipsoid to matter.
            const double pos[3] = {30.5 * M_PI / 180, 118.25 * M_PI / 180, 0};
            double ne[2] = {};
            CalcGaussXY(ne, pos, 0, 0, 0, 117 * M_PI / 180);
            char cmd[512];
            // The pipeline goes from WGS84 degrees to ECEF, then back to degrees on the case's
            // ellipsoid, and only then projects. Projecting the WGS84 degrees directly would give
            // other coordinates for the second ellipsoid.
            std::snprintf(
                cmd, sizeof cmd,
                "echo '118.25 30.5 0' | cct -d 4 +proj=pipeline +step +proj=cart +ellps=WGS84 +step +inv "
                "+proj=cart +a=%.3f +rf=%.9f +step +proj=tmerc +a=%.3f +rf=%.9f +k=%.6f +x_0=%.3f "
                "+y_0=%.3f +lon_0=117",
                p.a, p.rf, p.a, p.rf, p.k, p.x0, p.y0);
            double e = 0, n = 0;
            // cct prints the easting first, while CalcGaussXY puts the northing in ne[0].
            ASSERT_EQ(std::sscanf(commandOutput(cmd).c_str(), "%lf %lf", &e, &n), 2);
            EXPECT_NEAR(ne[0], n, 0.01) << p.set << " path " << path;
            EXPECT_NEAR(ne[1], e, 0.01) << p.set << " path " << path;
        }
    }
    // The second case was set last, so its values are the ones logged.
    EXPECT_EQ(Dispatch(Cmd("LOG PJKPARA")).reply,
              Ok("PJK Paramter A:6378245.00; 1/F:298.300000000; B0:0.000000; L0:117.000000; N0:1000.000; "
                 "E0:400000.000; SCALE:0.999600; HEIGHTMODE:GHT;\r\n"));
}

// Follows the board record from the command into flash and back, then through an erased sector.
TEST_F(SettingsTest, BoardInformationInFlash) {
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO Q7_V2.0 ABCDEFGHIJ12")).reply, Ok());
    uint8_t rec[20] = {};
    ASSERT_GE(flash_read(rec, 0xFF0000, 20), 0);
    // The type takes four bytes, low byte first, and Q7_V2.0 is type 4. The twelve batch
    // characters follow, and the last four bytes are zero.
    const uint8_t want[20] = {4,   0,   0,   0,   'A', 'B', 'C', 'D', 'E', 'F',
                              'G', 'H', 'I', 'J', '1', '2', 0,   0,   0,   0};
    EXPECT_EQ(std::memcmp(rec, want, 20), 0);
    EXPECT_EQ(GetBoardHWType(), 4);
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO")).reply,
              Ok("BAORDINFO\r\nBoard HW Type: Q7_V2.0\r\nBatchNum:      ABCDEFGHIJ12\r\n"));
    // The batch number must have exactly twelve characters; this one has eleven.
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO Q7_V2.0 ABCDEFGHIJ1")).reply, Err("Invalid Batchnum"));
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO Q9 ABCDEFGHIJ12")).reply, Err("Invalid Board Hardware Type"));
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO N6")).reply, Err("Empty Batchnum"));
    // An erased sector reads as type 0, UNKNOWN.
    ASSERT_GE(flash_erase(0xFF0000, 0x10000), 0);
    // Reads the erased flash into the state, which until then still holds the type stored by the
    // command.
    GetBoardInfo();
    EXPECT_EQ(GetBoardHWType(), 0);
    EXPECT_NE(Dispatch(Cmd("SETBOARDINFO")).reply.find("Board HW Type: UNKNOWN\r\n"), std::string::npos);
    // Setter refusals go after the prompt.
    BoardInfo bad{};
    bad.type = 34;
    // Zeroed, so that text added after an empty reply can be compared as a string.
    char reply[256] = {};
    EXPECT_EQ(SetBoardInfo(&bad, reply), -2);
    EXPECT_STREQ(reply, "Invalid Board Hw Type\n");
}

// A flash that does not keep what was written: the reply says so and the state holds what the
// flash holds, not what was asked for.
int g_flashFlip = -1;  // byte of the next board-record write to corrupt
// Stands in for the simulator's write and flips one bit of the chosen byte, in a copy because the
// source is const. 0x40 turns 'A' (0x41) into 0x01 and type 4 into 68. A write too short to hold
// that byte, or an index of -1, passes unchanged.
int FlakyFlashWrite(const void* source, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> data(static_cast<const uint8_t*>(source),
                              static_cast<const uint8_t*>(source) + length);
    if (g_flashFlip >= 0 && static_cast<uint32_t>(g_flashFlip) < length) data[g_flashFlip] ^= 0x40;
    return BoardSim_Ops()->flashWrite(data.data(), offset, length);
}

TEST_F(SettingsTest, FlashReadBackMismatchReportsAndKeepsWhatFlashHolds) {
    // Copies the simulator's functions and replaces only the write, so erasing and reading still
    // work and the damage is found on reading back.
    BoardOps flaky = *BoardSim_Ops();
    flaky.flashWrite = FlakyFlashWrite;
    Board_Register(&flaky);
    // Byte 4 is the first batch character and byte 0 the low byte of the type, so one case damages
    // the name and the other the type.
    struct {
        int flip;
        int type;
        const char* batch;
    } const kCases[] = {
        {4, 4,
         "\x01"
         "BCDEFGHIJ12"},         // 'A' comes back as 0x01
        {0, 0, "ABCDEFGHIJ12"},  // type 4 comes back as 68: not a board type
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flip);
        g_flashFlip = c.flip;
        EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO Q7_V2.0 ABCDEFGHIJ12")).reply,
                  Err("", "Flash info update err\r\n"));
        uint8_t rec[20] = {};
        ASSERT_GE(flash_read(rec, 0xFF0000, 20), 0);
        // 68 is no board type, so the state holds 0 for it. In the other case the type is intact
        // and stays 4.
        EXPECT_EQ(static_cast<int>(hal_->board->boardType), c.type);
        // Compares with the flash first and then with the literal, so the state is tied to the
        // stored bytes and those bytes to the flipped bit.
        EXPECT_EQ(std::memcmp(hal_->board->batch, rec + 4, 12), 0);
        EXPECT_EQ(std::memcmp(hal_->board->batch, c.batch, 12), 0);
    }
    g_flashFlip = -1;
    // The plain functions must be back before flaky goes out of scope, or a later write would
    // still go through it.
    Board_Register(BoardSim_Ops());
    EXPECT_EQ(Dispatch(Cmd("SETBOARDINFO Q7_V2.0 ABCDEFGHIJ12")).reply, Ok());
    EXPECT_EQ(static_cast<int>(hal_->board->boardType), 4);
}

// Sets the state fields directly and checks what the getters make of them, down to the case with
// no module state.
TEST_F(SettingsTest, GettersOfRatesVersionsAndAntennaMode) {
    // 1 / 0.3 is 3.33, and the getter gives the whole number 3.
    hal_->config.posInterval = 0.3;
    EXPECT_EQ(GetSolveFreq(), 3);
    // An interval of 0 gives the rate 0 and not a division by zero.
    hal_->config.obsInterval = 0;
    EXPECT_EQ(GetObsFreq(), 0);
    const uint8_t word[4] = {0x01, 0xAB, 0x0c, 0xF0};
    std::memcpy(hal_->halVersion, word, 4);
    // Four bytes print as eight hex digits in memory order, and the ninth place is for the
    // terminator.
    char text[9] = {};
    GetArmVer(text);
    EXPECT_STREQ(text, "01AB0CF0");
    hal_->board->boardType = 2;
    hal_->board->antennaMode = 1;
    EXPECT_EQ(GetSingleAntMode(), 1);
    // With board type 9 the answer follows the model text: row 3 gives 2, and row 1 further down
    // gives 1, with nothing else changed between them.
    hal_->board->boardType = 9;
    hal_->config.freq.combined[1] = 0xA05;
    std::memcpy(hal_->boardModel, "Q7FS", 4);  // model row 3
    EXPECT_EQ(GetSingleAntMode(), 2);
    EXPECT_EQ(GetHardwareMode(), 1);
    std::memcpy(hal_->boardModel, "Q78S", 4);  // model row 1
    EXPECT_EQ(GetSingleAntMode(), 1);
    // Takes the module state away. The rate and board type then read 0, while the IMU type reads
    // -1.
    HalRecord none(HalRecord::kNone);
    EXPECT_EQ(GetSolveFreq(), 0);
    EXPECT_EQ(GetBoardHWType(), 0);
    EXPECT_EQ(GetImuType(), -1);
}

}  // namespace
