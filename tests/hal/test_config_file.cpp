// The configuration file: loading with its value checks, saving, single-key
// access, the defaults and presets, the INS sections, the GLONASS bias table
// and the IMU calibration file.
#include <gtest/gtest.h>
#include <cstddef>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hal/bringup.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/storage/config_file.h"
#include "hal/storage/config_tables.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "run_command.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "rcv/bias_corr.h"
#include "runtime/dlink.h"
#include "runtime/ini.h"
#include "runtime/trace.h"
#include "stream/can.h"

using namespace module_test;

namespace {

// Puts configuration texts at board paths, loads them into the HAL state and checks the fields, or
// sets fields, saves and compares the text that comes out. Write and Read turn a board path into a
// host path, and Load lays a cnf.ini over fresh defaults. The subscription list FreqLink, the
// trace level and the store_refuse setting lie outside the HAL state, so SetUp and TearDown put
// them back between tests. The save-and-reload tests call ProcIni_Default between the two steps,
// so that a matching value must have come from the file and not from what was still in memory.
class ConfigTest : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        // Being static, the list set-up runs once in the process and later tests reuse its result.
        // If it failed, every later test of this fixture stops at the assertion too, instead of
        // working on an unprepared list.
        static bool made = DBLinkInitial() == 0;
        ASSERT_TRUE(made);
        dlink_emptyFF(&FreqLink);
        // Read before the defaults and the test body run, because a loaded or saved configuration
        // involves the process-wide trace level. TearDown hands this value back, so one test's
        // level doesn't show up in another test's saved file.
        level_ = gettracelevel();
        ProcIni_Default(hal_);
    }
    // Runs even when a test leaves early through a failed ASSERT. That is why store_refuse is
    // cleared here as well as in the tests: a test that stops between setting and clearing it
    // would otherwise make later saves fail.
    void TearDown() override {
        tracelevel(level_);
        tracelevelapp(0);
        platformClearSetting("store_refuse");
        dlink_emptyFF(&FreqLink);
        HalFixture::TearDown();
    }
    void Write(const std::string& boardPath, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(host(boardPath)).parent_path());
        writeFile(host(boardPath), text);
    }
    std::string Read(const std::string& boardPath) { return readFile(host(boardPath)); }
    // Loads a cnf.ini of the text over the start-up defaults.
    void Load(const std::string& text) {
        Write(kCnfPath, text);
        // Goes back to the defaults before every load, so a refused key shows its start-up value.
        // Without it, a table-driven test would see the value that the row before had loaded.
        ProcIni_Default(hal_);
        // A refused value does not fail the load: the result is still 0 for texts full of bad
        // values, and tests must look at the fields. A failing ASSERT here leaves this helper
        // alone, and the calling test goes on.
        ASSERT_EQ(ProcIni_LoadFile(hal_, kCnfPath), 0);
    }
    // Copies the entries in list order, so a result taken earlier stays as it was when a later
    // load or preset changes FreqLink. Callers assert the size before they index.
    std::vector<LogSubscription> Subs() {
        std::vector<LogSubscription> out;
        for (int i = 0; i < dlink_size(&FreqLink); ++i) out.push_back(*dlink_get(&FreqLink, i));
        return out;
    }
    int level_ = 0;
};

// ---- the file format, loading and the value checks ----

TEST_F(ConfigTest, RtkKeysAcceptRefuseAndFallBack) {
    struct Row {
        const char* text;
        std::function<bool(const HalModuleState&)> ok;
    };
    // Rates are given in Hz and stored as an interval in seconds: 10.7 loses its fraction and
    // becomes 1/10 = 0.1, where rounding to 11 would give about 0.091. Refused values end at the
    // default, 0.5 for obsfreq and 1.0 for pvtfreq. A list with the wrong count or one unreadable
    // number is refused whole, so "1 2 3" for the two-number distConstraint leaves both entries at
    // 0.
    const std::vector<Row> rows = {
        {"obsfreq = 10.7", [](const HalModuleState& h) { return h.config.obsInterval == 0.1; }},
        {"obsfreq = 1", [](const HalModuleState& h) { return h.config.obsInterval == 0.5; }},
        {"obsfreq = 101", [](const HalModuleState& h) { return h.config.obsInterval == 0.5; }},
        {"obsfreq = nan", [](const HalModuleState& h) { return h.config.obsInterval == 0.5; }},
        {"obsfreq = 1e300", [](const HalModuleState& h) { return h.config.obsInterval == 0.5; }},
        {"pvtfreq = 5", [](const HalModuleState& h) { return h.config.posInterval == 0.2; }},
        {"pvtfreq = 11", [](const HalModuleState& h) { return h.config.posInterval == 1.0; }},
        {"gpsrefweek = 4096", [](const HalModuleState& h) { return h.config.gpsRefWeek == 2048; }},
        {"gpsrefweek = 2200", [](const HalModuleState& h) { return h.config.gpsRefWeek == 2200; }},
        {"navsys = 0", [](const HalModuleState& h) { return h.config.navSys == 255; }},
        {"navsys = 5", [](const HalModuleState& h) { return h.config.navSys == 5; }},
        {"elmin = 12.5", [](const HalModuleState& h) { return h.config.elevationMask == 12.5; }},
        {"elmin = 91", [](const HalModuleState& h) { return h.config.elevationMask == 5; }},
        {"distConstraint = 1 2 3",
         [](const HalModuleState& h) { return h.config.baseline[0] == 0 && h.config.baseline[1] == 0; }},
        {"distConstraint = 1 2",
         [](const HalModuleState& h) { return h.config.baseline[0] == 1 && h.config.baseline[1] == 2; }},
        {"rtkrb = 1 2", [](const HalModuleState& h) { return h.config.basePos[0] == 0; }},
        {"rtkrb = 1 x 3", [](const HalModuleState& h) { return h.config.basePos[0] == 0; }},
        {"ionoArgs = ", [](const HalModuleState& h) { return h.config.ionoArgs[1] == 12; }},
        {"fpgarawfreq = 21", [](const HalModuleState& h) { return h.rawRate == 10 && h.rawInterval == 0.1; }},
        {"fpgarawfreq = 4", [](const HalModuleState& h) { return h.rawRate == 4 && h.rawInterval == 0.25; }},
        {"posfreqs_0 = 7.6\nposfreqs_s_4 = 3",
         [](const HalModuleState& h) {
             // Here 7.6 becomes 8, so this key rounds where obsfreq drops the fraction. The
             // combined mask is checked too, because it has no key in this text: it is built from
             // the per-system entries.
             return h.config.freq.master[0] == 8 && h.config.freq.slave[4] == 3 &&
                    (h.config.freq.combined[1] & 3) == 3;
         }},
        {"rtktype = 2", [](const HalModuleState& h) { return h.config.rtkMode == 0; }},
        {"last_pos = 2300 86400 0 10 20 30 0.5",
         [](const HalModuleState& h) { return h.lastPos.status == 0; }},
        {"last_pos = 2300 86400 4 0 0 0 0.5",
         [](const HalModuleState& h) {
             // The three numbers after the status are latitude, longitude and height, which are
             // stored as earth-centred coordinates. All zero is the point on the equator at
             // longitude 0, so x is the WGS84 semi-major axis, 6378137 m. In the row above, status
             // 0 leaves the position unset.
             return h.lastPos.status == 4 && h.lastPos.week == 2300 &&
                    std::fabs(h.lastPos.ecef[0] - 6378137.0) < 1e-6;
         }},
    };
    for (const Row& r : rows) {
        Load(std::string("[RTK]\n") + r.text + "\n");
        EXPECT_TRUE(r.ok(*hal_)) << r.text;
    }
}

// Takes bad values along both ways: through a file, where the field ends at its default, and
// straight into the check functions, which answer -1. The checks take the rate in Hz as the file
// has it, not the stored interval.
TEST_F(ConfigTest, RefusedRatesAndImuType) {
    Load("[RTK]\nobsfreq = 101\npvtfreq = 0\n[INS]\ntype = -3\n");
    EXPECT_EQ(hal_->config.obsInterval, 0.5);
    EXPECT_EQ(hal_->config.posInterval, 1.0);
    EXPECT_EQ(hal_->config.imuType, -1);
    EXPECT_EQ(ProcIni_CheckObsFreq(101), -1);
    EXPECT_EQ(ProcIni_CheckPvtFreq(11), -1);
    EXPECT_EQ(ProcIni_CheckIMUType(-2), -1);
    // -1 is the lowest type accepted and also the value a refused type ends at, so a saved "type =
    // -1" loads again without being refused.
    EXPECT_EQ(ProcIni_CheckIMUType(-1), 0);
}

TEST_F(ConfigTest, PortsReplayedThroughTheCommandParsers) {
    // net_4_config stands twice on purpose. The first line has an address without a port and is
    // refused; the second then disables the port. Names are accepted in lower case, as node2 and
    // j1939 show, and come back in upper case on saving.
    Load(
        "[Port]\n"
        "serial_1_config = 921600 E 8 2\n"
        "serial_2_config = 9600 N 9 1\n"
        "serial_3_config = 4800 O 7 1\n"
        "net_1_config = TCP 10.0.0.5:2000\n"
        "net_2_config = UDP :2000\n"
        "net_3_config = TCP 10.0.0:2000\n"
        "net_4_config = TCP 10.0.0.5\n"
        "net_4_config = DISABLED\n"
        "ntrip_1_config = SERVER v1 caster.example:2101 MOUNT \"\" secret\n"
        "can_1_config = node2 j1939 61184 6 fe\n"
        "serial_1_mode = RTCMV3 NMEA\n");
    EXPECT_EQ(hal_->serial[0].baud, 921600u);
    EXPECT_EQ(hal_->serial[0].parity, 2);  // stored even
    EXPECT_EQ(hal_->serial[0].stopBits, 2);
    EXPECT_EQ(hal_->serial[1].dataBits, 8);  // nine data bits refused: the default stays
    // The 9600 of the refused line is dropped along with its nine data bits. A port line is taken
    // whole or not at all, so a port can't end up with a mix of old and new settings.
    EXPECT_EQ(hal_->serial[1].baud, 115200u);
    EXPECT_EQ(hal_->serial[2].parity, 1);  // stored odd
    EXPECT_STREQ(hal_->net[0].endPoint, "10.0.0.5:2000");
    EXPECT_EQ(hal_->net[1].protocol, 2);
    EXPECT_STREQ(hal_->net[1].endPoint, ":2000");
    // "10.0.0:2000" has three address parts instead of four, so the default end point of this port
    // stays.
    EXPECT_STREQ(hal_->net[2].endPoint, ":3333");
    EXPECT_STREQ(hal_->net[3].endPoint, ":4444");
    EXPECT_EQ(hal_->net[3].protocol, 0);  // disabled, and written back in the form that reloads
    EXPECT_EQ(hal_->ntrip[0].type, 2);
    EXPECT_STREQ(hal_->ntrip[0].user, "\"\"");
    // Stored counting from 0, so NODE2 is 1; saving adds the one again.
    EXPECT_EQ(hal_->canPort[0].node, 1);
    EXPECT_EQ(hal_->canPort[0].pgn, 61184u);
    // The last field of a CAN line is hexadecimal, fe = 254, while the group number 61184 before
    // it is decimal. Reading both in one base would break one of them.
    EXPECT_EQ(hal_->canPort[0].sourceAddress, 0xFE);
    // serial_1 has stream index 2, not 0 as in the serial array. The first word of a mode line is
    // the input mode and the second the output mode.
    EXPECT_EQ(GetInterfaceFormatStr(hal_->streams[2].rxMode), std::string("RTCMV3"));
    EXPECT_EQ(GetInterfaceFormatStr(hal_->streams[2].txMode), std::string("NMEA"));
    // Saved back: parity E written as E, the server's user as the two quote characters.
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    const std::string file = Read(kCnfPath);
    EXPECT_NE(file.find("serial_1_config = 921600 E 8 2\n"), std::string::npos) << file;
    EXPECT_NE(file.find("serial_3_config = 4800 O 7 1\n"), std::string::npos);
    // The end point is written even though the port is disabled and the loaded line had none. It
    // was kept in the state, so enabling the port later finds its old address.
    EXPECT_NE(file.find("net_4_config = DISABLED :4444\n"), std::string::npos);
    EXPECT_NE(file.find("ntrip_1_config = SERVER v1 caster.example:2101 MOUNT \"\" secret\n"),
              std::string::npos);
    EXPECT_NE(file.find("can_1_config = NODE2 J1939 61184 6 FE\n"), std::string::npos);
    EXPECT_NE(file.find("serial_1_mode = RTCMV3 NMEA\n"), std::string::npos);
}

TEST_F(ConfigTest, CheckFunctions) {
    // The host part may be left out, and ":" alone passes as well, so the check is on the form and
    // a result of 0 does not mean that a port number is there. With a host, four numeric parts up
    // to 255 and a colon are needed.
    const struct {
        const char* text;
        int result;
    } endPoints[] = {
        {"10.0.0.5:2000", 0}, {":2000", 0}, {"10.0.0:2000", -1}, {"10.0.0.5", -1}, {"256.0.0.1:1", -1},
        {"a.b.c.d:1", -1},    {":", 0}};
    for (const auto& e : endPoints) EXPECT_EQ(ProcIni_CheckEndPoint(e.text), e.result) << e.text;
    EXPECT_EQ(ProcIni_CheckEndPoint((std::string(130, '1') + ":1").c_str()), -1);
    SerialPortSetting s{921600, 8, 2, 2};
    EXPECT_EQ(ProcIni_CheckComConfig(&s), 0);
    s.dataBits = 9;
    EXPECT_EQ(ProcIni_CheckComConfig(&s), -1);
    // 0x3FFFF is the largest group number that fits the 18 bits J1939 has for it. Adding one gives
    // 0x40000, which needs a nineteenth bit and is refused.
    CanComSetting c{-1, 0x3FFFF, 0, 7, 0, 0};
    EXPECT_EQ(ProcIni_CheckCANComConfig(&c), 0);
    c.pgn = 0x40000;
    EXPECT_EQ(ProcIni_CheckCANComConfig(&c), -1);
    DmiConfig d{0, 1, 65, 1};
    EXPECT_EQ(ProcIni_CheckDMIConfig(&d), -1);
    EXPECT_EQ(ProcIni_CheckDMIConfig(nullptr), -1);
    // A list key with the wrong count leaves the values.
    Write("/ram0/t.ini", "[A]\nk = 1 2 3\n");
    IniTree* t = cnf_read_config(host("/ram0/t.ini").c_str(), 0, '=');
    ASSERT_NE(t, nullptr);
    // 7 and 8 are markers. The key has three numbers and two are asked for, so the call must fail
    // before it writes: v[0] is still 7, not 1. Asking for exactly three succeeds.
    double v[2] = {7, 8};
    EXPECT_EQ(ProcIni_Load_Data(t, "A", "k", v, 2), -1);
    EXPECT_EQ(v[0], 7);
    double w[3];
    EXPECT_EQ(ProcIni_Load_Data(t, "A", "k", w, 3), 0);
    EXPECT_EQ(w[2], 3);
    // The tree from cnf_read_config belongs to the caller and is given back here, after the last
    // lookup in it.
    cnf_free(t);
}

TEST_F(ConfigTest, LogSequenceTrackAndOverlay) {
    Load(
        "[Log]\n"
        "serial_2_out_0 = BESTPOSA ONTIME 2.010000 0.000000 NOHOLD\n"
        "serial_2_out_1 = GPGGA ONTIME 1\n"
        "serial_2_out_3 = GPRMC ONTIME 1\n"
        "[Track]\nsys = GPS,BDS\nexsat_gal = 8000000000000001\n");
    auto subs = Subs();
    // Four output numbers are possible here but entry 2 is absent, and reading stops at that gap:
    // serial_2_out_3 is not loaded. Whoever writes the list must therefore number it without
    // holes.
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].port, 2);
    EXPECT_EQ(subs[0].period, 2010);  // rounded, not truncated to 2,009
    // One bit for each system: GPS is 0x01 and BDS 0x20, together 0x21.
    EXPECT_EQ(hal_->trackSys, 0x21u);
    // The 16 hexadecimal digits fill eight bytes from the left, two digits to a byte, so the
    // leading 80 is byte 0 and the closing 01 is byte 7.
    EXPECT_EQ(hal_->exsat[3][0], 0x80);
    EXPECT_EQ(hal_->exsat[3][7], 0x01);
    // The overlay: only [RTK] obsfreq 20; everything with a fallback is reset.
    Write(kCnfPath,
          "[RTK]\npvtfreq = 5\nnavsys = 3\n[Track]\nsys = GPS\n[Hal]\nStorageDev = 2\nCANCOM = 2\n"
          "[Log]\nserial_2_out_0 = GPGGA ONCHANGED\n");
    // The main file has values that differ from the fallbacks, so the results tell the two apart.
    // With pvtfreq = 5 kept, posInterval would be 0.2; it is 1.0, because the overlay lacks the
    // key. An overlay is therefore not a patch on top of the main file: a setting it leaves out is
    // lost, subscriptions included.
    Write(kCnfOverlayPath, "[RTK]\nobsfreq = 20\n");
    ProcIni_Default(hal_);
    ASSERT_EQ(ProcIni_Load(hal_), 0);
    EXPECT_EQ(hal_->config.obsInterval, 0.05);
    EXPECT_EQ(hal_->config.posInterval, 1.0);
    EXPECT_EQ(hal_->config.navSys, 255);
    EXPECT_EQ(hal_->trackSys, 0x7Du);
    EXPECT_EQ(hal_->storageDevice, 1);
    EXPECT_EQ(hal_->canComPort, 0);  // no port (24 in the file)
    EXPECT_TRUE(Subs().empty());
    // A missing file changes nothing.
    EXPECT_EQ(ProcIni_LoadFile(hal_, "/ram0/none.ini"), -1);
}

TEST_F(ConfigTest, HalKeys) {
    Load(
        "[Hal]\ngauss = 6378140 298.25 1 2 3 4 0.9996 0.6\nTestMode = 1 4\nHeadingVel = 90\n"
        "FreqOut0 = 1 0 500000000 2000\nFreqOut1 = 1 0 5 6 7\nPPSZeroBias = -12.6\nsingleant = 0.5\n"
        "EC20 = 7 10 0 0 1 2101\nCANCOM = 3\nAutoSelfCheck = 1.6 200\nGNSSIFB = 1 2 3 4 5 6 7 8 9 10 11 12 "
        "13 14 15\n");
    EXPECT_EQ(hal_->projection.a, 6378140);
    EXPECT_EQ(hal_->projection.heightMode, 1);  // rounded
    // The first number of TestMode is taken although the second is out of range and falls to 0.
    // This key judges its numbers one by one, unlike the lists that are refused whole.
    EXPECT_EQ(hal_->testMode, 1);
    EXPECT_EQ(hal_->testModePort, 0);  // above 3
    // The file holds degrees and the state radians: 90 becomes pi/2. Saving has to turn it back,
    // or the angle would shrink with every save and load.
    EXPECT_NEAR(hal_->headingVel, M_PI / 2, 1e-12);
    // Four numbers are expected, the third being the period in nanoseconds. FreqOut1 has five, so
    // none of them is used and its period stays at the default of one second.
    EXPECT_EQ(hal_->board->freqOut[0].period, 500000000u);
    EXPECT_EQ(hal_->board->freqOut[0].polarity, 0);
    EXPECT_EQ(hal_->board->freqOut[1].period, 1000000000u);  // five numbers: unchanged
    // Rounded to the nearest whole nanosecond: -12.6 gives -13, where cutting off the fraction
    // would give -12. A half goes up, as singleant = 0.5 gives 1 below.
    EXPECT_EQ(hal_->board->ppsOffsetNs, -13);
    EXPECT_EQ(hal_->board->antennaMode, 1);
    EXPECT_EQ(hal_->ec20Mode, 0);
    EXPECT_EQ(hal_->lte.ec20ServerPort, 2101);
    EXPECT_EQ(hal_->canComPort, 3);
    EXPECT_EQ(hal_->autoSelfCheck, 2);
    double ifb[15];
    // The biases are kept by the receiver code and not in the HAL state, so they are read back
    // through its getter. Looking at the last of the 15 shows that the whole row arrived.
    kavex_getgnssifb(ifb);
    EXPECT_EQ(ifb[14], 15);
}

// The 15 inter-frequency biases (a repeated "%.1f") take negative values of -1 and
// below like any others.
TEST_F(ConfigTest, NegativeInterFrequencyBiasesLoad) {
    Load("[Hal]\nGNSSIFB = -1 -2.5 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -1000.5\n");
    double ifb[15];
    kavex_getgnssifb(ifb);
    // The three values looked at are the first, one with a fraction and the last with four digits.
    // They are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(ifb[0], -1);
    EXPECT_EQ(ifb[1], -2.5);
    EXPECT_EQ(ifb[14], -1000.5);
}

// The conversion each number of a row is checked against: a repeated form's one
// conversion for every number, a plain form's conversions in order and 'f' past
// them.
TEST(ConfigConversionTest, EachNumberTakesItsFormsConversion) {
    struct Case {
        const char* form;
        bool repeat;
        int index;
        char letter;
    } cases[] = {
        {"%.1f", true, 0, 'f'},     {"%.1f", true, 14, 'f'},    {"%u", true, 0, 'u'},
        {"%u", true, 7, 'u'},       {"%X", true, 3, 'X'},       {"%d", true, 15, 'd'},
        {"%d %u", false, 0, 'd'},   {"%d %u", false, 1, 'u'},   {"%d %u", false, 2, 'f'},
        {"%08X,%d", false, 0, 'X'}, {"%08X,%d", false, 1, 'd'},
    };
    for (const Case& c : cases) {
        // The null get and set show that the answer comes from the form and the repeat flag alone.
        // For "%08X,%d", number 0 skips the width 08 and gives X, and number 1 passes the comma
        // and gives d. For "%d %u", number 2 lies past both conversions and gives f.
        cnf::NumKey row{.key = "K", .n = 16, .form = c.form, .get = nullptr, .set = nullptr};
        row.repeat = c.repeat;
        EXPECT_EQ(cnf::ConversionOf(row, c.index), c.letter) << c.form << " number " << c.index;
    }
}

// ---- saving ----

// The file ProcIni_Save writes from the start-up defaults with no file present,
// typed from the key tables of the configuration file.
std::string GoldenDefaults() {
    std::string s = "[Port]\n";
    s += "serial_1_config = 115200 N 8 1\nserial_1_mode = AUTO AUTO\n";
    s += "serial_2_config = 115200 N 8 1\nserial_2_mode = AUTO AUTO\n";
    s += "serial_3_config = 115200 N 8 1\nserial_3_mode = AUTO AUTO\n";
    s += "net_1_config = TCP :1111\nnet_1_mode = NONE NONE\n";
    s += "net_2_config = TCP :2222\nnet_2_mode = NONE NONE\n";
    s += "net_3_config = TCP :3333\nnet_3_mode = NONE NONE\n";
    s += "net_4_config = TCP :4444\nnet_4_mode = AUTO AUTO\n";
    // The four spaces after v1 are the separators in front of caster, mount point, user and
    // password, all unset. They must stay, because the text is compared byte by byte.
    s += "ntrip_1_config = DISABLED v1    \nntrip_1_mode = NONE NONE\n";
    s += "ntrip_2_config = DISABLED v1    \nntrip_2_mode = NONE NONE\n";
    s += "can_1_config = NODE1 J1939 126720 7 FE\ncan_1_mode = NONE NONE\n";
    s += "can_2_config = NONE NONE 0 0 0\ncan_2_mode = NONE NONE\n";
    s += "can_3_config = NONE NONE 0 0 0\ncan_3_mode = NONE NONE\n";
    s += "can_4_config = NONE NONE 0 0 0\ncan_4_mode = NONE NONE\n";
    for (int m = 1; m <= 6; ++m)
        s += "mem_" + std::to_string(m) + "_config =  \nmem_" + std::to_string(m) + "_mode = NONE NONE\n";
    s += "[Eth]\neth = DHCP\n";
    // Ends at rtktype although the section goes on, so the result is good for comparing the start
    // of a file, not the whole. The haltrace and nmeatalker values hold only when the caller has
    // set the trace level and the talker to 0.
    s += "[RTK]\nobsfreq = 2\npvtfreq = 1\ngpsrefweek = 2048\nhaltrace = 0\napptrace = 0\nnmeatalker = 0\n"
         "fpgarawfreq = 10\nnavsys = 255\nposmode = 2\nelmin = 5.000\nsnrmask = 20.000\nmaxtdiff = 30.000\n"
         "bDistConstraint = 0\ndistConstraint = 0.000 0.000\nglomodear = 0\nqualitycheck = 1\nqualitylevel = "
         "1\n"
         "checkclkbias = 1\nrtkrb = 0.000 0.000 0.000\nrtktype = 0\n";
    return s;
}

TEST_F(ConfigTest, SaveWithNoFileWritesTheSectionsInOrder) {
    // The trace level and the talker number are process-wide values that the save writes into
    // [RTK]. Both are set to 0 to match the expected text, whatever ran before.
    tracelevel(0);
    PtlRnssPackage_SetNMEATALKERID(0);
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    const std::string file = Read(kCnfPath);
    // Section order.
    std::vector<std::string> sections;
    // A bracket counts as a section when it starts a line, so one inside a value is passed over.
    // Testing p == 0 first keeps file[p - 1] from reaching before the start of the string.
    for (size_t p = 0; (p = file.find('[', p)) != std::string::npos; ++p)
        if (p == 0 || file[p - 1] == '\n') sections.push_back(file.substr(p, file.find(']', p) - p + 1));
    // No subscription: no [Log] section.
    EXPECT_EQ(sections, (std::vector<std::string>{"[Port]", "[Eth]", "[RTK]", "[Track]", "[INS]", "[CAN]",
                                                  "[GLOIFB]", "[Hal]"}));
    const std::string golden = GoldenDefaults();
    EXPECT_EQ(file.substr(0, golden.size()), golden);
    EXPECT_NE(file.find("[Track]\nsys = GPS,GLO,GAL,BDS,QZS,IRN\nexsat_gps = 0000000000000000\n"),
              std::string::npos);
    EXPECT_NE(file.find("[CAN]\nCANPORT_2 = CAN2 ON 250K\nCANPORT_1 = CAN1 OFF 250K\n"), std::string::npos);
    EXPECT_NE(file.find("[GLOIFB]\nver = 2.0\nnum = "), std::string::npos);
    EXPECT_NE(
        file.find("\n[Hal]\nsingleant = 0\ngauss = 6378137.000000000 298.257223563 0.000000000 0.000000000 "
                  "0.000000000 500000.000000000 1.000000000 0\n"),
        std::string::npos);
    EXPECT_NE(file.find("PPSZeroBias = -800\nGNSSIFB =  "), std::string::npos);
    EXPECT_NE(file.find("EnuResetThreshold = 0.100000000\nImuFilter = 0\nEC20 = 0 0 0 0 0 0\nCANCOM = 24\n"),
              std::string::npos);
    EXPECT_EQ(file.find("last_pos"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(host(kCnfPath).c_str(), &st), 0);
    // Readable and writable by the owner alone, since the file can hold an NTRIP password in plain
    // text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Python's configparser reads the same sections, keys and values.
    const std::string py =
        "/usr/bin/python3 -c \"import configparser,sys\n"
        "c=configparser.ConfigParser(delimiters=('=',),interpolation=None,strict=False)\n"
        "c.optionxform=str\nc.read(sys.argv[1])\n"
        "print(len(c.sections()), sum(len(c[s]) for s in c.sections()), c['RTK']['elmin'], "
        "c['Port']['net_4_config'])\" " +
        host(kCnfPath);
    // Counts the key lines in the raw text to compare with what Python holds. With strict=False a
    // key repeated within a section would be merged there, so equal counts also show that no key
    // was written twice.
    size_t keys = 0;
    for (size_t p = 0; (p = file.find(" = ", p)) != std::string::npos; ++p) ++keys;
    EXPECT_EQ(commandOutput(py), "8 " + std::to_string(keys) + " 5.000 TCP :4444\n");
}

TEST_F(ConfigTest, SaveKeepsKfUnknownSectionsAndHandWrittenInsKeys) {
    // The save reads this file although nothing was loaded from it: foreign sections, [KF] and the
    // [INS] key tor_gnss must come through unchanged. Keys that the state owns are replaced, so
    // type = 2 becomes the -1 in memory.
    Write(kCnfPath,
          "[User]\nmine = 1\n[KF]\ninit_sd_bg = 1 2 3\n[INS]\ntor_gnss = 5\ntype = 2\n[RTK]\nlast_pos = 1 2 "
          "3 4 5 6 7\n");
    // Without a position status the save must remove the old last_pos line, not just leave out a
    // new one. Otherwise the next start would take up a position that the state no longer holds.
    hal_->lastPos.status = 0;
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    const std::string file = Read(kCnfPath);
    // rfind with position 0 can match at the very start only, so this compares the beginning of
    // the file, order of the sections included.
    EXPECT_EQ(file.rfind("[User]\nmine = 1\n[KF]\ninit_sd_bg = 1 2 3\n[INS]\ntor_gnss = 5\ntype = -1\n", 0),
              0u)
        << file.substr(0, 200);
    EXPECT_EQ(file.find("last_pos"), std::string::npos);
    // Saving what was loaded is idempotent.
    ProcIni_Default(hal_);
    ProcIni_LoadFile(hal_, kCnfPath);
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    EXPECT_EQ(Read(kCnfPath), file);
}

TEST_F(ConfigTest, SubscriptionsWritten) {
    Load(
        "[Log]\nserial_1_out_0 = BESTPOSA ONTIME 0.2\nserial_1_out_1 = ENUAVR ONTIME 1\nserial_1_out_2 = "
        "GPGGA ONNEXT\n"
        "serial_1_out_3 = GPRMC ONTIME 2.01 0.5 HOLD\n");
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    const std::string file = Read(kCnfPath);
    // The ENUAVR line doesn't come back, and the entries after it move up: out_2 becomes out_1 and
    // out_3 becomes out_2. This keeps the numbering free of gaps, at which a load would stop.
    // Missing fields are filled in, so "0.2" is written with offset 0 and NOHOLD. The closing
    // bracket in the expected text shows that no further entry follows.
    EXPECT_NE(
        file.find("[Log]\nserial_1_out_0 = BESTPOSA ONTIME 0.200000 0.000000 NOHOLD\n"
                  "serial_1_out_1 = GPGGA ONNEXT\nserial_1_out_2 = GPRMC ONTIME 2.010000 0.500000 HOLD\n["),
        std::string::npos)
        << file;
}

TEST_F(ConfigTest, HandleParaReadsAndWritesOneKey) {
    char buf[64] = "";
    EXPECT_EQ(ProcIni_HandlePara(0, "/ram0/x.ini", "A", "k", buf, sizeof buf), -1);  // no file
    Write("/ram0/x.ini", "[A]\nk = v1\n");
    EXPECT_EQ(ProcIni_HandlePara(0, "/ram0/x.ini", "A", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "v1");
    EXPECT_EQ(ProcIni_HandlePara(0, "/ram0/x.ini", "A", "none", buf, sizeof buf), -1);
    char value[] = "123456";
    // With 1 as the first argument the value is written, and the size says how many characters
    // count: 3 of "123456" gives 123. The section B is created at the end and the rest of the file
    // is kept. Sizes of 0 and 600 are refused.
    EXPECT_EQ(ProcIni_HandlePara(1, "/ram0/x.ini", "B", "n", value, 3), 0);
    EXPECT_EQ(Read("/ram0/x.ini"), "[A]\nk = v1\n[B]\nn = 123\n");
    EXPECT_EQ(ProcIni_HandlePara(1, "/ram0/x.ini", "B", "n", value, 0), -1);
    std::string big(600, 'x');
    EXPECT_EQ(ProcIni_HandlePara(1, "/ram0/x.ini", "B", "n", big.data(), 600), -1);
}

TEST_F(ConfigTest, StoreRefusalFailsTheSaveButWritesTheRamFile) {
    platformSetSetting("store_refuse", "1");
    char info[64] = "";
    // -1 here means that the settings would not outlast a restart, not that nothing was written.
    // The refusal leaves no lasting mark: the same call succeeds once the setting is cleared.
    EXPECT_EQ(ProcIni_Save(hal_, info), -1);
    EXPECT_TRUE(std::filesystem::exists(host(kCnfPath)));
    platformClearSetting("store_refuse");
    EXPECT_EQ(ProcIni_Save(hal_, info), 0);
}

// ---- round trip of every key ----

TEST_F(ConfigTest, RandomStatesComeBackThroughTheFile) {
    // The fixed seed gives the same states on every run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(41);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto in = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    // The value as the file writes it: printed at the key's precision and read back.
    auto q = [](double v, double step) {
        // The fields are later compared exactly, so a drawn value must already be one that the
        // file can hold: 12.34567 becomes 12.346. The step only picks between nine decimals below
        // 1e-6 and three otherwise.
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", step < 1e-6 ? 9 : 3, v);
        return std::strtod(text, nullptr);
    };
    for (int round = 0; round < 20; ++round) {
        ProcIni_Default(hal_);
        dlink_emptyFF(&FreqLink);
        HalModuleState& h = *hal_;
        HalConfigBlock& c = h.config;
        c.obsInterval = 1.0 / std::vector<int>{2, 4, 5, 10, 20, 50, 100}[in(0, 6)];
        c.posInterval = 1.0 / std::vector<int>{1, 2, 5, 10}[in(0, 3)];
        c.gpsRefWeek = in(1, 4095);
        tracelevel(in(0, 4));
        c.navSys = in(1, 255);
        c.posMode[0] = in(0, 4);
        c.elevationMask = q(uni(0, 90), 0.001);
        c.snrMask = q(uni(0, 50), 0.001);
        c.rtkTimeout = q(uni(0, 100), 0.001);
        c.baselineFlag = static_cast<uint8_t>(in(0, 1));
        c.baseline[0] = q(uni(-9, 9), 0.001);
        c.gloAmbMode = in(0, 2);
        c.qualityCheck = static_cast<uint8_t>(in(0, 3));
        c.qualityLevel = static_cast<uint8_t>(in(0, 4));
        c.rtkMode = in(0, 1);
        // The comma joins both assignments into one loop body. As two statements, the second would
        // run once after the loop, outside the scope of i.
        for (int i = 0; i < 7; ++i)
            c.freq.master[i] = static_cast<uint32_t>(in(0, 65535)),
            c.freq.slave[i] = static_cast<uint32_t>(in(0, 255));
        // Builds the combined masks from the entries just drawn, so it has to come after the loop.
        // The load builds them again, and with stale masks here the byte comparison further down
        // would fail.
        ComposeAllSys(&c, 0);
        ComposeAllSys(&c, 1);
        c.posSmooth = in(0, 86400);
        c.velSmooth = q(uni(0, 100), 0.001);
        c.ionoArgs[2] = q(uni(-5, 5), 0.001);
        c.imuType = std::vector<int>{-1, 0, 3, 11, 14}[in(0, 4)];
        h.serial[1] = SerialPortSetting{std::vector<uint32_t>{9600, 115200, 921600}[in(0, 2)],
                                        static_cast<uint8_t>(in(7, 8)), static_cast<uint8_t>(in(1, 2)),
                                        static_cast<uint8_t>(in(0, 2))};
        h.net[2].protocol = static_cast<uint8_t>(in(1, 2));
        std::snprintf(h.net[2].endPoint, sizeof h.net[2].endPoint, "127.0.0.%d:%d", in(0, 255), in(1, 65535));
        h.streams[7].rxMode = kModeRtcmV3;
        // Mode 1 is written as the single word DHCP, without addresses. Mode 2 is needed for the
        // address and the FTP fields to get into the file at all.
        h.eth.mode = 2;
        h.eth.address[3] = static_cast<uint8_t>(in(1, 254));
        h.eth.ftp[0] = 10, h.eth.ftpPort = static_cast<uint16_t>(in(1, 65535));
        h.trackSys = static_cast<uint32_t>(in(1, 127));
        h.exsat[4][in(0, 7)] = static_cast<uint8_t>(in(0, 255));
        h.projection.scale = q(uni(0.9, 1.1), 1e-9);
        // The division turns degrees into radians. The rounding to nine decimals is done on the
        // degrees, because that is the form in the file.
        h.headingVel = q(uni(-3, 3), 1e-9) / 57.29577951308232;
        h.testMode = 1, h.testModePort = in(0, 3);
        h.board->freqOut[1].period = static_cast<uint32_t>(in(1, 2000000000));
        h.board->ppsOffsetNs = in(-100000, 100000);
        h.storageDevice = in(0, 2);
        h.shift2MidOffset = q(uni(-9, 9), 0.001);
        h.ec20Mode = in(0, 3);
        h.canComPort = in(0, 4);
        // a byte copy of the state before (it holds locks and atomics, so it has no copy)
        std::vector<std::max_align_t> store(sizeof(HalModuleState) / sizeof(std::max_align_t) + 1);
        // The storage is made of max_align_t elements, so the copy is aligned well enough to be
        // read as a HalModuleState. Pointers inside it still lead to the live objects, so it may
        // be used to look at plain fields only, not to lock or follow anything.
        std::memcpy(static_cast<void*>(store.data()), static_cast<const void*>(&h), sizeof(HalModuleState));
        const HalModuleState& before = *reinterpret_cast<const HalModuleState*>(store.data());
        const int trace = gettracelevel();
        ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
        ProcIni_Default(hal_);
        ASSERT_EQ(ProcIni_Load(hal_), 0);
        const HalConfigBlock& b = before.config;
        EXPECT_NEAR(c.obsInterval, b.obsInterval, 1e-12);
        EXPECT_EQ(gettracelevel(), trace);
        // Finds the first differing byte rather than a plain yes or no, so a failure shows the
        // offset of the field at fault. It stops before imuType, which may change on the way
        // through the file and is checked on its own.
        size_t diff = 0;
        while (diff < offsetof(HalConfigBlock, imuType) &&
               reinterpret_cast<const uint8_t*>(&c)[diff] == reinterpret_cast<const uint8_t*>(&b)[diff])
            ++diff;
        EXPECT_EQ(diff, offsetof(HalConfigBlock, imuType)) << "round " << round;
        // Type 11 comes back as 3; the other types drawn here come back unchanged.
        EXPECT_EQ(c.imuType, b.imuType == 11 ? 3 : b.imuType);
        // field by field: the record's padding byte is not part of the setting
        EXPECT_EQ(h.serial[1].baud, before.serial[1].baud);
        EXPECT_EQ(h.serial[1].dataBits, before.serial[1].dataBits);
        EXPECT_EQ(h.serial[1].stopBits, before.serial[1].stopBits);
        EXPECT_EQ(h.serial[1].parity, before.serial[1].parity);
        EXPECT_STREQ(h.net[2].endPoint, before.net[2].endPoint);
        EXPECT_EQ(h.streams[7].rxMode, kModeRtcmV3);
        EXPECT_EQ(std::memcmp(&h.eth, &before.eth, sizeof h.eth), 0);
        EXPECT_EQ(h.trackSys, before.trackSys);
        EXPECT_EQ(std::memcmp(h.exsat, before.exsat, sizeof h.exsat), 0);
        EXPECT_EQ(h.projection.scale, before.projection.scale);
        // Turning radians into degrees and back costs a little rounding, so this field gets a
        // tolerance where the others are compared exactly.
        EXPECT_NEAR(h.headingVel, before.headingVel, 1e-15);
        EXPECT_EQ(h.testModePort, before.testModePort);
        // Goes through boardRecord because the board pointer in the byte copy still leads to the
        // live record. Using before.board would compare the loaded value with itself and always
        // pass.
        EXPECT_EQ(h.board->freqOut[1].period, before.boardRecord.freqOut[1].period);
        EXPECT_EQ(h.board->ppsOffsetNs, before.boardRecord.ppsOffsetNs);
        EXPECT_EQ(h.storageDevice, before.storageDevice);
        EXPECT_EQ(h.shift2MidOffset, before.shift2MidOffset);
        EXPECT_EQ(h.ec20Mode, before.ec20Mode);
        EXPECT_EQ(h.canComPort, before.canComPort);
        EXPECT_EQ(std::memcmp(&h.rcv.gloIfbTable, &before.rcv.gloIfbTable, sizeof h.rcv.gloIfbTable), 0);
        // save(load(file)) is the same file once [INS] has taken its place (a
        // rewrite keeps [INS] where it is and moves the other sections behind it).
        ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
        const std::string first = Read(kCnfPath);
        ProcIni_Default(hal_);
        ASSERT_EQ(ProcIni_Load(hal_), 0);
        ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
        EXPECT_EQ(Read(kCnfPath), first);
    }
}

// ---- defaults and presets ----

TEST_F(ConfigTest, StartUpDefaults) {
    ProcIni_Default(hal_);
    EXPECT_EQ(hal_->config.obsInterval, 0.5);
    EXPECT_EQ(hal_->config.posInterval, 1.0);
    EXPECT_EQ(hal_->config.freq.combined[0], 22523u);
    EXPECT_EQ(hal_->trackSys, 0x7Du);  // not 0: a receiver without a file searches every system but SBAS
    // The fourth serial record has no key in the file, which knows serial_1 to serial_3, so it
    // keeps 0 rather than 115200.
    EXPECT_EQ(hal_->serial[3].baud, 0u);
    EXPECT_EQ(hal_->eth.mode, 1);
    // Visible in the state only: the file writes a CAN port set to NONE with zeros in place of its
    // numbers.
    EXPECT_EQ(hal_->canPort[1].pgn, 0xEF00u);
    EXPECT_EQ(hal_->board->freqOut[1].width, 1000000u);
    EXPECT_EQ(hal_->insFile.alignVel, 2.0);
}

TEST_F(ConfigTest, FactoryPresets) {
    std::memcpy(hal_->boardModel, "XXXX", 4);
    ProcIni_Config_Default(hal_, 1);
    EXPECT_EQ(hal_->config.rtkMode, 1);
    EXPECT_EQ(hal_->config.obsInterval, 0.5);
    auto subs = Subs();
    // Eight again after the next preset, not sixteen: a preset replaces the subscriptions instead
    // of adding to them. The three presets run on one state in this order, because preset 3 is to
    // keep the base mode that preset 1 set, and preset 2 is to end it.
    ASSERT_EQ(subs.size(), 8u);
    EXPECT_EQ(subs[5].period, 5000);
    EXPECT_EQ(subs[7].port, 3);
    EXPECT_EQ(hal_->eth.mode, 2);
    // Preset 3 on a base keeps the base and takes the TOLVAN set.
    ProcIni_Config_Default(hal_, 3);
    EXPECT_EQ(hal_->config.rtkMode, 1);
    subs = Subs();
    ASSERT_EQ(subs.size(), 8u);
    EXPECT_EQ(subs[0].port, 3);
    EXPECT_EQ(subs[4].port, 8);
    EXPECT_EQ(hal_->serial[1].baud, 19200u);
    ProcIni_Config_Default(hal_, 2);
    EXPECT_EQ(hal_->config.rtkMode, 0);
    EXPECT_EQ(hal_->eth.mode, 1);
    EXPECT_EQ(hal_->config.freq.master[5], 0u);
    EXPECT_EQ(hal_->config.gpsRefWeek, 2079);
    EXPECT_EQ(hal_->trackSys, 0x7Du);
}

// A rover's default observation interval by board model: 10 Hz on the models of rows 3, 4 and 6.
TEST_F(ConfigTest, RoverObservationRateByBoardModel) {
    const struct {
        const char* code;
        double interval;
    } rows[] = {{"Q78S", 0.2}, {"Q78D", 0.2}, {"Q7FS", 0.1}, {"Q7FD", 0.1}, {"J48D", 0.2}, {"J4FD", 0.1}};
    for (const auto& r : rows) {
        // Overwrites exactly four characters without a terminator, so a code in this table must
        // have four letters. The presets follow one another on the same state; J48D after Q7FD
        // shows that the interval also goes back up from 0.1 to 0.2.
        std::memcpy(hal_->boardModel, r.code, 4);
        ProcIni_Config_Default(hal_, 2);
        EXPECT_EQ(hal_->config.obsInterval, r.interval) << r.code;
    }
}

TEST_F(ConfigTest, ImuDefaultTable) {
    struct Row {
        int mode, imuType;
        double x;
        int axes[3];
    };
    const Row rows[] = {{0, 3, 0.02352, {1, 0, 5}},
                        {0, 11, 0.02352, {1, 0, 5}},
                        {0, 5, -0.00101, {3, 4, 2}},
                        {2, 3, 9.0, {7, 7, 7}}};
    for (const Row& r : rows) {
        ins_config c{};
        // 9.0 and 7 are markers for untouched fields. Mode 2 must leave them as they are, which is
        // what the last row expects, while the mode 0 rows replace both the offset and the axes.
        // Types 3 and 11 get the same values.
        c.arms.centreOffset[0] = 9.0;
        c.imu.axes[0] = c.imu.axes[1] = c.imu.axes[2] = 7;
        ProcIni_ImuDefault(&c, r.mode, r.imuType);
        EXPECT_EQ(c.arms.centreOffset[0], r.x) << r.mode << " " << r.imuType;
        EXPECT_EQ(c.imu.axes[0], r.axes[0]);
        EXPECT_EQ(c.imu.axes[2], r.axes[2]);
    }
}

// ---- INS sections, bias table, calibration file ----

TEST_F(ConfigTest, InsSectionsLoad) {
    Write(kCnfPath,
          "[INS]\nalign_vel = 0.2\nla_ant1 = 1 2 3\nla1_source = 4\nrbv_source = 3\neuler_bv = 0.1 0.2 0.3\n"
          "la_wheel_2 = 1 1 1\nprofile = 5\ndelta_angle = 0.5\n"
          "dmi_1_config = DMI1 ENABLE WHEEL_1 COM1\nsave_pos = 100 200 300\nsave_week_att = 2300\n"
          "[KF]\ninit_sd_bg = 1 2 3\nnoise_psd_ba = 4 5\n");
    ins_config c{};
    ASSERT_EQ(ProcIni_Load_INSConfig(&c, nullptr), 0);
    // The 0.2 in the file is raised to the lower limit of 0.5. The value lands in the HAL state
    // although the call is given only the ins_config, so a caller can't load a second
    // configuration without touching the module's own.
    EXPECT_EQ(hal_->insFile.alignVel, 0.5);
    EXPECT_EQ(c.arms.ant1[2], 3);
    EXPECT_EQ(c.arms.ant1Source, 4);
    EXPECT_EQ(c.vehicle.rbvDevice[1], 0.2);
    // The number in this key is the index itself, la_wheel_2 being wheel[2]. Port keys count from
    // 1 instead, serial_1 being serial[0].
    EXPECT_EQ(c.arms.wheel[2][0], 1);
    EXPECT_EQ(c.process.profile, 5);
    EXPECT_EQ(c.imu.gyroIncrement, 1);
    ASSERT_EQ(ProcIni_Load_KFConfig(&c, nullptr), 0);
    EXPECT_EQ(hal_->insFile.kf[0][2], 3);
    EXPECT_EQ(hal_->insFile.kfSet, 1);  // noise_psd_ba has two numbers
    double pos[3];
    // The saved position is three doubles within a byte array, starting at byte 16. Copying them
    // out avoids reading a double through a byte pointer.
    std::memcpy(pos, hal_->config.savedAlign + 16, sizeof pos);
    EXPECT_EQ(pos[2], 300);
    EXPECT_EQ(ProcIni_Load_INSConfig(&c, "/ram0/none.ini"), -1);
    // Without align_vel an engine default below 0.5 becomes 0.5.
    Write("/ram0/b.ini", "[INS]\nprofile = 1\n");
    hal_->insFile.alignVel = 0.1;
    ProcIni_Load_INSConfig(&c, "/ram0/b.ini");
    EXPECT_EQ(hal_->insFile.alignVel, 0.5);
}

TEST_F(ConfigTest, DmiSourceAbove64IsRefused) {
    hal_->dmi[0] = DmiSetting{1, 2, 3, 0, 0};
    Write(kCnfPath, "[INS]\ndmi_1_config = DMI1 ENABLE 65 COM1\n");
    ins_config c{};
    ProcIni_Load_KFConfig(&c, nullptr);
    EXPECT_EQ(hal_->dmi[0].source, 2);
}

TEST_F(ConfigTest, GloIfbTableAddAndFile) {
    GloIfbTable t{};
    GloIfbRow r{};
    for (int i = 0; i < kGloIfbRows; ++i) {
        std::snprintf(r.name, sizeof r.name, "R%d", i);
        ASSERT_EQ(ProcIni_Add_GloIFB(&t, r), 1);
    }
    std::snprintf(r.name, sizeof r.name, "NEW");
    // The table is full with 20 rows, so a new name is turned away with 0 and the count stays. A
    // known name still gets 1: R7 is overwritten in place at index 7, so updates work on a full
    // table.
    EXPECT_EQ(ProcIni_Add_GloIFB(&t, r), 0);
    EXPECT_EQ(t.count, 20);
    std::snprintf(r.name, sizeof r.name, "R7");
    r.bias[3][0] = 1.5;
    EXPECT_EQ(ProcIni_Add_GloIFB(&t, r), 1);
    EXPECT_EQ(t.rows[7].bias[3][0], 1.5);
    // The file: phase rows are rows 3-4, code rows 0-1.
    std::string row15;
    for (int i = 0; i < 15; ++i) row15.append(" ").append(std::to_string(i));
    Load("[GLOIFB]\nver = 2.0\nnum = 3\nbasetype_0 = TRIMBLE\nicb0_P1 =" + row15 + "\nicb0_P2 =" + row15 +
         "\nicb0_C1 =" + row15 + "\nicb0_C2 =" + row15 +
         "\nbasetype_1 = LEICA\ncpb_1 = 1 2 3 4\n"
         "basetype_2 = SHORT\nicb2_P1 = 1 2\n");
    const GloIfbTable& g = hal_->rcv.gloIfbTable;
    // Found by name because a row's place in the table need not be its number in the file. The
    // keys expected after the save are built from the places found here.
    int trimble = -1, leica = -1, shortRow = -1;
    for (int i = 0; i < g.count; ++i) {
        if (!std::strcmp(g.rows[i].name, "TRIMBLE")) trimble = i;
        if (!std::strcmp(g.rows[i].name, "LEICA")) leica = i;
        if (!std::strcmp(g.rows[i].name, "SHORT")) shortRow = i;
    }
    ASSERT_GE(trimble, 0);
    ASSERT_GE(leica, 0);
    // Two numbers instead of 15 make the row unusable, and then the base type is not entered at
    // all, not even with zero biases.
    EXPECT_EQ(shortRow, -1);
    EXPECT_EQ(g.rows[trimble].bias[3][14], 14);
    EXPECT_EQ(g.rows[trimble].bias[1][1], 1);
    EXPECT_EQ(g.rows[leica].useCpb, 1);
    ASSERT_EQ(ProcIni_Save(hal_, nullptr), 0);
    const std::string file = Read(kCnfPath);
    const std::string key = "icb" + std::to_string(trimble) + "_P1 =  0.000 1.000 2.000";
    EXPECT_NE(file.find(key), std::string::npos);
    EXPECT_NE(file.find("cpb_" + std::to_string(leica) + " = 1.0000 2.0000 3.0000 4.0000\n"),
              std::string::npos);
}

TEST_F(ConfigTest, ImuCalibrationFile) {
    // A calibration row is 25 numbers with the temperature first. The count can be lowered to
    // build a row that is one number short.
    auto row = [](double temp, int n = 25) {
        std::string s = " ";
        s += std::to_string(temp);
        for (int i = 1; i < n; ++i) s.append(" ").append(std::to_string(i * 0.5));
        return s;
    };
    Write(kImuCaliPath,
          "[IMUCALI]\nnum = 3\ncali_0 =" + row(40) + "\ncali_1 =" + row(-10) + "\ncali_2 =" + row(25) + "\n");
    EXPECT_EQ(ProcIni_Load_ImuCali(hal_), 0);
    ImuCalTable& table = hal_->imuCalTable;
    ASSERT_EQ(table.count, 3);
    // The file gives 40, -10 and 25 degrees; the load sorts the rows by temperature, so the order
    // in the file does not matter.
    EXPECT_EQ(table.entry[0].v[0], -10);
    EXPECT_EQ(table.entry[1].v[0], 25);
    EXPECT_EQ(table.entry[2].v[0], 40);
    EXPECT_EQ(table.busy.load(), 0u) << "the guard is given back";
    // Saved and read back the same.
    ASSERT_EQ(ProcIni_Save_ImuCali(hal_), 0);
    EXPECT_NE(Read(kImuCaliPath).find("cali_0 =  -10.0 0.500000 1.000000"), std::string::npos);
    ImuCalEntry copy[IMU_CAL_MAX];
    std::memcpy(copy, table.entry, sizeof copy);
    EXPECT_EQ(ProcIni_Load_ImuCali(hal_), 0);
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(std::memcmp(copy, table.entry, sizeof copy), 0);
    // While the IMU task holds the table, a reload waits for it.
    ImuCalTable_Lock(&table);
    // Atomic because the loader thread sets it while this thread reads it.
    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        ProcIni_Load_ImuCali(hal_);
        loaded = true;
    });
    // Gives the loader time to reach the guard. A slow start of the thread can't fail the test,
    // since the flag then simply stays false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(loaded.load());
    // Has to come before the join: the loader waits for this guard, so joining first would block
    // both threads for good.
    ImuCalTable_Unlock(&table);
    loader.join();
    EXPECT_TRUE(loaded.load());
    EXPECT_EQ(table.count, 3);
    const std::string refused[] = {
        "[IMUCALI]\nnum = 3\ncali_0 =" + row(1) + "\ncali_1 =" + row(2, 24) + "\ncali_2 =" + row(3) + "\n",
        "[IMUCALI]\nnum = 35\ncali_0 =" + row(1) + "\n",
    };
    for (const std::string& text : refused) {
        Write(kImuCaliPath, text);
        ProcIni_Load_ImuCali(hal_);
        // One row with 24 numbers empties the whole table, the two good rows and the three from
        // the earlier load included. The table holds either a complete calibration or none.
        EXPECT_EQ(table.count, 0);
    }
    std::filesystem::remove(host(kImuCaliPath));
    EXPECT_EQ(ProcIni_Load_ImuCali(hal_), -1);
    EXPECT_EQ(table.count, 0);
    double a[25] = {1.0}, b[25] = {1.0 + 1e-10};
    // Compared with a tolerance, so a difference of 1e-10 counts as equal. The result says equal
    // or different and gives no order to sort by.
    EXPECT_EQ(cmp_imucali(a, b), 0);
    b[0] = 2;
    EXPECT_EQ(cmp_imucali(a, b), -1);
}

TEST_F(ConfigTest, BadInput) {
    // A line over 510 characters, an over-long value, a value on a key without a section.
    std::string longLine = "elmin = " + std::string(600, '1');
    Load("obsfreq = 20\n[RTK]\n" + longLine +
         "\nsnrmask = \nposmode = 3\n[Port]\nnet_1_config = TCP :" + std::string(200, '9') + "\n");
    // The obsfreq line stands before any section and is ignored: had it counted, the interval
    // would be 0.05. The oversized line after it must not swallow what follows, which posmode = 3
    // shows by loading.
    EXPECT_EQ(hal_->config.obsInterval, 0.5);
    EXPECT_EQ(hal_->config.snrMask, 20);
    EXPECT_EQ(hal_->config.posMode[0], 3);
    EXPECT_STREQ(hal_->net[0].endPoint, ":1111");  // too long for the field: refused whole
}

}  // namespace

namespace {

// Save, then a restart's start-up step on the same data root: the RAM disk is
// lost, the file comes back from the board's file store and the settings with it.
TEST_F(ConfigTest, SavedSettingsComeBackAfterARestart) {
    hal_->serial[1] = SerialPortSetting{921600, 8, 2, 2};
    hal_->config.obsInterval = 0.1;
    char info[64] = "";
    ASSERT_EQ(ProcIni_Save(hal_, info), 0);
    std::filesystem::remove(host(kCnfPath));
    Write("/tffs1/cnf.ini", "[RTK]\nobsfreq = 4\n");  // the fallback is not used while the store has the file
    // Clears the settings from memory as a restart would, so the values checked below must have
    // come through the store.
    ProcIni_Default(hal_);
    ProcHal_InitOpt(hal_);
    EXPECT_EQ(hal_->serial[1].baud, 921600u);
    EXPECT_EQ(hal_->serial[1].parity, 2);
    // Tells the two sources apart: the store's file gives 0.1, while the fallback's obsfreq = 4
    // would give 0.25.
    EXPECT_EQ(hal_->config.obsInterval, 0.1);
    // With the store refusing, the save fails and the RAM-disk file is written all the same.
    platformSetSetting("store_refuse", "1");
    std::filesystem::remove(host(kCnfPath));
    EXPECT_EQ(ProcIni_Save(hal_, info), -1);
    EXPECT_TRUE(std::filesystem::exists(host(kCnfPath)));
    // On failure the buffer names the step and the file, so the caller can tell a refused store
    // from a file that could not be written.
    EXPECT_STREQ(info, "UpdateRomFile /ram0/cnf.ini failed");
}

}  // namespace
