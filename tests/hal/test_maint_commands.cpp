// The maintenance and diagnostic commands through the dispatcher: levels,
// modes and switches, SAVECONFIG, DATAOPT, FTPC, BIST, BOARDTEST, the refused
// restarts, the clearing of shared channel 6, and the restarts themselves in a
// child process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "command_case.h"
#include "run_command.h"
#include "gnss/satno.h"
#include "hal/command/maint_commands.h"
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
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/storage.h"
#include "runtime/checksum.h"
#include "platform/board.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

using namespace command_test;
using module_test::readFile;
using module_test::writeFile;

namespace {

// The CRC-32 of the text by python3-crcmod (reflected 0xEDB88320, initial 0,
// no final inversion), as eight lower-case hexadecimal digits.
std::string CrcmodHex(const std::string& text) {
    // The text goes to Python as one single-quoted shell argument, so it must not contain a single
    // quote itself. end='' leaves out the newline, so the digits can be joined straight into an
    // expected line.
    const std::string cmd =
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, "
        "rev=True, xorOut=0); print('%08x' % f(sys.argv[1].encode()), end='')\" '" +
        text + "'";
    return commandOutput(cmd);
}

// The same for the board-test lines, whose CRC is zlib's (initial and final inversion).
std::string CrcmodHexInv(const std::string& text) {
    // zlib.crc32 inverts its seed on entry and its register on exit. The seed 0xFFFFFFFF therefore
    // starts the register at 0, and the outer ~ undoes the last inversion; the mask then brings
    // Python's unbounded integer back to 32 bits, so that eight digits are printed.
    const std::string cmd =
        "/usr/bin/python3 -c \"import zlib,sys; print('%08x' % (~zlib.crc32(sys.argv[1].encode(), "
        "0xFFFFFFFF) & 0xFFFFFFFF), end='')\" '" +
        text + "'";
    return commandOutput(cmd);
}

// Adds to the command fixture the state that would outlive a single test: the trace level, the
// store_refuse setting and the queue of data requests. SetUp notes or empties it after the base
// set-up, and TearDown puts it back before the base is taken down.
class MaintTest : public CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // LevelsModesAndSwitches leaves the level at 3, so the earlier value is kept here for
        // TearDown.
        level_ = gettracelevel();
        // The DataOpt test counts queued requests exactly, so it must start from an empty queue.
        ProcUpload_DataOpt_Reset();
    }
    void TearDown() override {
        tracelevel(level_);
        // Cleared here as well as in the test that sets it, so that a refusing store can't carry
        // over into the next test.
        platformClearSetting("store_refuse");
        ProcUpload_DataOpt_Reset();
        CommandFixture::TearDown();
    }
    int level_ = 0;
};

TEST_F(MaintTest, LevelsModesAndSwitches) {
    // Each row holds a command, its result code, its reply and, for some, a check on the state.
    // The rows depend on their order: a query shows what an earlier row set, and a refused row
    // must leave that value alone. After four refused forms, for example, SETAUTOSELFCHECK still
    // answers ON 255, the 255.9 accepted before them with its fraction cut.
    RunCases(
        hal_,
        {
            {"QUALITYLEVEL 3.7", -1, Ok(),
             [](const HalModuleState& h) { return h.config.qualityLevel == 3; }},
            {"QUALITYLEVEL", -4, Ok("QUALITYLEVEL 3\r\n")},
            {"QUALITYLEVEL 5", -2, Err("Invalid Level")},
            {"TRACELEVEL 3", -1, Ok()},
            {"TRACELEVEL", -4, Ok("TRACELEVEL 3 1\r\n")},
            {"TRACELEVEL 6", -2, Err("Invalid Level")},
            {"TRACELEVEL 2 x", -2, Err("Invalid Level")},
            {"SETTESTMODE ON COM4", -1, Ok(),
             [](const HalModuleState& h) { return h.testMode == 1 && h.testModePort == 4; }},
            {"SETTESTMODE", -4, Ok("SETTESTMODE ON COM4\r\n")},
            {"SETTESTMODE ON ICOM1", -2, Err("Invalid Port, Only COM1-COM3 Supported")},
            {"SETTESTMODE ON XYZ", -1, Ok(), [](const HalModuleState& h) { return h.testModePort == 0; }},
            {"SETTESTMODE", -4, Ok("SETTESTMODE ON NONE\r\n")},
            {"SETTESTMODE MAYBE", -2, Err("Invalid Switch, Should be ON/OFF")},
            {"SETCHECKMODE ON", -1, Ok(),
             [](const HalModuleState& h) { return h.board->checkMode == 1 && h.board->ledEnable == 1; }},
            {"SETCHECKMODE", -4, Ok("SETCHECKMODE ON\r\n")},
            {"SETCHECKMODE OFF", -1, Ok(),
             [](const HalModuleState& h) { return h.board->checkMode == 0 && h.board->ledEnable == 0; }},
            {"SETCHECKMODE X", -2, Err("Invalid Para")},
            {"SETPROBEOUT ON", -1, Ok(), [](const HalModuleState& h) { return h.probeOutput == 1; }},
            {"SETPROBEOUT", -4, Ok("SETPROBEOUT ON\r\n")},
            // A level beyond 8 bits is refused, never cut (300 would be kept as 44).
            {"SETAUTOSELFCHECK ON 300", -2, Err("Invalid Error Level")},
            {"SETAUTOSELFCHECK ON 255.9", -1, Ok(),
             [](const HalModuleState& h) { return h.autoSelfCheckLevel == 255; }},
            {"SETAUTOSELFCHECK ON", -2, Err("Empty Error Level")},
            {"SETAUTOSELFCHECK ON -1", -2, Err("Invalid Error Level")},
            {"SETAUTOSELFCHECK ON lots", -2, Err("Invalid Error Level")},
            {"SETAUTOSELFCHECK", -4, Ok("SETAUTOSELFCHECK ON 255\r\n")},
            {"SETAUTOSELFCHECK OFF 9", -1, Ok(),
             [](const HalModuleState& h) { return h.autoSelfCheck == 0 && h.autoSelfCheckLevel == 0; }},
            {"SETAUTOSELFCHECK X", -2, Err("Invalid Switch")},
            {"SHIFT2MID ON 0.25", -1, Ok()},
            {"SHIFT2MID", -4, Ok("SETSHIFT2MID ON 0.250\r\n")},
            {"SHIFT2MID ON x", -2, Err("Invalid Para")},
            {"SHIFT2MID UP", -2, Err("Invalid Switch, Should be ON/OFF")},
            {"SETSTORAGEDEV SDCARD", -1, Ok(), [](const HalModuleState& h) { return h.storageDevice == 2; }},
            {"SETSTORAGEDEV", -4, Ok("MSG STORAGE DEV SDCARD")},
            {"SETSTORAGEDEV USB", -2, Err("Invalid Storage Device Name")},
            {"SETIMUFILTER ON", -1, Ok(), [](const HalModuleState& h) { return h.imuFilterOn == 1; }},
            {"SETIMUFILTER", -4, Ok("ImuFilter ON\r\n")},
        });
    // Still 3 after "TRACELEVEL 2 x", so a bad second argument keeps the valid first one from
    // being applied.
    EXPECT_EQ(gettracelevel(), 3);
    int app = 0;
    // This is the second figure of the reply "TRACELEVEL 3 1", read back from shared memory; the
    // refused rows have not changed it either.
    ASSERT_EQ(ProcSHM_LoadTraceLevel(&app), 1);
    EXPECT_EQ(app, 1);
}

TEST_F(MaintTest, RefusedRestartsAndConsoleMoves) {
    // Only refused restarts can be dispatched in the test's own process, because an accepted one
    // ends it; those go through RunChild. A delay of 61 is refused here, while 60.9 is accepted
    // there.
    RunCases(hal_, {
                       {"RESET 61", -2, Err("Invalid delay")},
                       {"RESET soon", -2, Err("Invalid delay")},
                       {"FRESET XYZ", -2, Err("Invalid target")},
                       {"REDIRECTCONSOLE 7", -2, Err("Operation Failed.")},
                       {"REDIRECTCONSOLE x", -2, Err("Invalid Args")},
                       {"REDIRECTCONSOLE 2", -2, Err("Operation Failed.")},  // COM3 is not open
                   });
}

TEST_F(MaintTest, SaveConfigWritesTheFileOrGivesTheStoreMessage) {
    ASSERT_EQ(Dispatch("QUALITYLEVEL 2\r\n").result, -1);
    const Answer a = Dispatch("SAVECONFIG\r\n");
    // A result of -2 does not by itself mean failure: a successful save returns it together with
    // the OK reply, so the reply text is what tells the two apart.
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.reply, Ok());
    EXPECT_NE(readFile(host("/ram0/cnf.ini")).find("qualitylevel = 2\n"), std::string::npos);

    // With this setting on, the store turns the write down, and the reply must name the file that
    // could not be updated.
    platformSetSetting("store_refuse", "1");
    EXPECT_EQ(Dispatch("SAVECONFIG\r\n").reply, Err("UpdateRomFile /ram0/cnf.ini failed"));
    platformClearSetting("store_refuse");

    // A restricted port still saves.
    std::filesystem::remove(host("/ram0/cnf.ini"));
    // This goes to the decoder directly rather than through Dispatch, because the last argument,
    // 1, marks the port as restricted. The file was removed just before, so finding it afterwards
    // proves a new write.
    std::vector<char> reply(kReplySize);
    const std::string line = "SAVECONFIG\r\n";
    EXPECT_EQ(
        decode_novatelCmd(line.data(), static_cast<int>(line.size()), 5, 5, reply.data(), kReplySize, 1), -2);
    EXPECT_TRUE(std::filesystem::exists(host("/ram0/cnf.ini")));

    EXPECT_EQ(Dispatch("SAVEEPHDATA now\r\n").reply, Ok());
    // Local files are closed before and after this step, so that files left open earlier can't
    // influence which name comes next and none stays open at tear-down. The one-byte message gives
    // the local log something to hold before GETNFSFILE moves on, which it does without any reply.
    ProcLogMsg_LocalFileCloseAll();
    ASSERT_EQ(ProcLogMsg_Msg2LocalFile(kLocalLog, "x", 1), 1);
    const Answer g = Dispatch("GETNFSFILE\r\n");
    EXPECT_EQ(g.reply, "");
    EXPECT_TRUE(std::filesystem::exists(host("/ram0/LOG1"))) << "the next local file is started";
    ProcLogMsg_LocalFileCloseAll();
}

TEST_F(MaintTest, DataOpt) {
    writeFile(host("/sd0a/sd~3/obs.dat"), "x");
    writeFile(host("/sd0a/sd~7/obs.dat"), "x");
    // Spans of directories 5 and 7 (datainfo.txt); sd~8 makes 7 a listed one.
    auto info = [&](int n, const char* start, const char* end) {
        // The record has two 32-byte text fields, start and end, followed by a four-byte CRC over
        // those 64 bytes. Zero initialisation pads each 19-character time with NULs, and these
        // count in the CRC.
        uint8_t rec[68] = {};
        std::memcpy(rec, start, std::strlen(start));
        std::memcpy(rec + 32, end, std::strlen(end));
        const uint32_t crc = CalculateBlockCRC32(64, rec);
        // The low byte is stored first: a CRC of 0x12345678 would be written as 78 56 34 12.
        for (int i = 0; i < 4; ++i) rec[64 + i] = static_cast<uint8_t>(crc >> (8 * i));
        // The string is built from a pointer range, since building it from a C string would stop
        // at the first padding NUL.
        writeFile(host("/sd0a/sd~" + std::to_string(n) + "/datainfo.txt"), std::string(rec, rec + 68));
    };
    // The two spans cover neighbouring days and leave 2025 uncovered, so a time picks directory 5,
    // directory 7 or nothing. Directory 3 gets no span and is addressed by its number.
    info(5, "2024/01/01 00:00:00", "2024/01/01 23:59:59");
    info(7, "2024/01/02 00:00:00", "2024/01/02 23:59:59");
    std::filesystem::create_directories(host("/sd0a/sd~8"));
    hal_->board->sdReady = 1;
    // Called only when the directories, their spans and the ready flag are in place, because the
    // commands below look up times against those spans.
    ASSERT_EQ(ProcUpload_GetDataList(nullptr, 2), 0);
    const std::string kLong = "Invalid file num or time, should be number or time str yyyy/mm/dd-hh:mm:ss";
    // The order matters again. NFSUPLOAD 3 leaves a request in the queue, and that is why the
    // DELETE 3 after it is refused. In the overlong number, 4294967299 is 2^32 + 3, which 32 bits
    // would cut to 3, a directory that does exist.
    RunCases(hal_,
             {
                 {"DATAOPT QUERY", -1, Ok("DATAOPT Idle\r\n")},
                 {"DATAOPT", -2, Err("Empty Operation")},
                 {"DATAOPT COPY 1", -2, Err("Invalid Operation")},
                 {"DATAOPT DELETE", -2, Err("Empty file num or time")},
                 {"DATAOPT DELETE 2024/1/02-03:04:05", -2, Err(kLong)},
                 {"DATAOPT DELETE 4294967299", -2, Err(kLong)},  // never wrapped to directory 3
                 {"DATAOPT DELETE -3", -2, Err(kLong)},
                 {"DATAOPT NFSUPLOAD 1 PDF", -2, Err("Invalid File Type")},
                 {"DATAOPT DELETE 4", -2, ErrAfter("Data /sd0a/sd~4 delete fail 0x2\r\n")},
                 {"DATAOPT NFSUPLOAD 2025/01/01-00:00:00", -2, ErrAfter("Invalid time, no data matched\r\n")},
                 {"DATAOPT NFSUPLOAD 3 EPH", -1, Ok()},
                 {"DATAOPT DELETE 3", -2, ErrAfter("Data num 3 in Processing")},
                 {"DATAOPT FTPUPLOAD 2024/01/02-03:04:05", -1, Ok()},
                 {"DATAOPT DELETE 2025/01/02-03:04:05", -2, ErrAfter("Invalid time, no data matched\r\n")},
                 {"DATAOPT DELETE 2024/01/02-03:04:05", -1, Ok()},  // directory 7, by its span
             });
    // Directory 3 must have survived both the overlong number and the refusal while its request
    // was queued.
    EXPECT_TRUE(std::filesystem::exists(host("/sd0a/sd~3")));
    EXPECT_FALSE(std::filesystem::exists(host("/sd0a/sd~7")));
    // Room for nine requests of 44 bytes, as many as the queue is shown to hold further down.
    uint8_t q[9 * 44];
    // With 0 as the last argument the requests are copied out but stay queued; the later call with
    // 1 still finds request 3 at the front.
    ASSERT_EQ(ProcUpload_DataOpt_Pop(q, sizeof q, 0), 2);
    DataOptRequest first{}, second{};
    ASSERT_TRUE(DataOptRequest_Decode(q, 44, &first));
    ASSERT_TRUE(DataOptRequest_Decode(q + 44, 44, &second));
    EXPECT_EQ(first.operation, 2u);
    EXPECT_EQ(first.number, 3);
    EXPECT_EQ(first.fileType, 2u);
    EXPECT_EQ(second.operation, 3u);
    EXPECT_EQ(second.number, 7);  // resolved through the spans
    // The command's yyyy/mm/dd-hh:mm:ss is kept with a space in place of the hyphen, the form used
    // in datainfo.txt.
    EXPECT_STREQ(second.time, "2024/01/02 03:04:05");
    // Little-endian field by field: operation, number, type, time.
    EXPECT_EQ(q[44], 3);
    EXPECT_EQ(q[48], 7);
    // The time starts at offset 12, after three four-byte fields. Comparing 20 bytes takes in the
    // NUL after its 19 characters.
    EXPECT_EQ(std::memcmp(q + 44 + 12, "2024/01/02 03:04:05", 20), 0);

    ASSERT_EQ(ProcUpload_DataOpt_Pop(q, sizeof q, 1), 1);  // request 3 is taken
    // The same command was refused while request 3 was queued; once that has been taken, the
    // directory can be deleted.
    EXPECT_EQ(Dispatch("DATAOPT DELETE 3\r\n").reply, Ok());
    EXPECT_FALSE(std::filesystem::exists(host("/sd0a/sd~3")));

    // One request, for directory 7, is still queued, so these eight bring the queue to nine and
    // the next is refused. Repeated requests for the same number are not merged, and directory 9
    // need not exist for a request to be accepted.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Dispatch("DATAOPT FTPUPLOAD 9\r\n").reply, Ok());
    EXPECT_EQ(Dispatch("DATAOPT FTPUPLOAD 9\r\n").reply, ErrAfter("Data Opt add failed\r\n"));

    // Set by hand to imitate an operation in progress. REFRESH is refused in that state, whereas
    // TERMINATE returns it to idle and also empties the full queue, as the last check shows.
    hal_->dataOptState = 1;
    EXPECT_EQ(Dispatch("DATAOPT QUERY\r\n").reply, Ok("DATAOPT Busy\r\n"));
    EXPECT_EQ(Dispatch("DATAOPT REFRESH\r\n").reply, ErrAfter("Data Opt in Processing"));
    EXPECT_EQ(Dispatch("DATAOPT TERMINATE\r\n").reply, Ok());
    EXPECT_EQ(hal_->dataOptState, 0);
    EXPECT_EQ(ProcUpload_DataOpt_Pop(q, sizeof q, 0), 0);
}

TEST_F(MaintTest, FtpcConfigAndFirmware) {
    // Port 70000 is the telling case: cut to 16 bits it would become 4464 and look valid, so the
    // range has to be checked before the value is narrowed.
    RunCases(hal_, {
                       {"FTPC", -2, Err("Empty Operation")},
                       {"FTPC GET", -2, Err("Invalid Operation")},
                       {"FTPC CONFIG", -2, Err("Empty IP address")},
                       {"FTPC CONFIG 10.1.2", -2, Err("Invalid IP address")},
                       {"FTPC CONFIG 10.1.2.3 0", -2, Err("Invalid Port")},
                       {"FTPC CONFIG 10.1.2.3 70000", -2, Err("Invalid Port")},  // beyond 16 bits: refused
                       {"FTPC CONFIG 10.1.2.3 2121", -1, Ok()},
                   });
    // the FTP server setting FTPCONFIG shows
    const EthSetting& eth = GetGlobalHal()->eth;
    // eth is a reference to the live settings, so it also shows the effect of the second CONFIG
    // below without being fetched again.
    EXPECT_EQ(eth.ftp[0], 10);
    EXPECT_EQ(eth.ftp[3], 3);
    EXPECT_EQ(eth.ftpPort, 2121);
    ASSERT_EQ(Dispatch("FTPC CONFIG 10.1.2.4\r\n").result, -1);
    // Leaving out the port selects 21; the 2121 set by the previous command is not kept.
    EXPECT_EQ(eth.ftpPort, 21);

    // Board type 0 has no firmware file: refused before any connection.
    EXPECT_EQ(Dispatch("FTPC UPDATEFIRMWARE\r\n").reply, Ok("Update Firmware Failed\r\n"));
}

TEST_F(MaintTest, BistShowClearAndDisable) {
    const Answer none = Dispatch("BIST SHOW\r\n");
    // The checksum covers the text between '#' and '*', without either sign. With no record files
    // present the count is 0.
    EXPECT_EQ(none.reply, Ok("#BISTNUM,0*" + CrcmodHex("BISTNUM,0") + "\r\n"));
    EXPECT_EQ(Dispatch("BIST\r\n").reply, Err("Empty Operation"));
    EXPECT_EQ(Dispatch("BIST RUN\r\n").reply, Err("Invalid Operation"));

    // A burn-in record longer than the reply room: whole "#" lines while they
    // and the prompt stay below 8,320 bytes (the reply is never cut back to the
    // prompt alone).
    writeFile(host("/tffs1/BIST.num"), "12\n");
    std::string info = "not a record line\n";
    // Twelve records of roughly a thousand bytes each overfill the 8,320-byte limit, which forces
    // the cut. Each repeats its own letter, so records are easy to tell apart in a failure
    // message.
    for (int i = 0; i < 12; ++i)
        info += "#BIST," + std::to_string(i) + "," + std::string(990, 'a' + i) + "\n";
    info += "#no line end";
    writeFile(host("/tffs1/BIST.info"), info);
    const Answer a = Dispatch("BIST SHOW\r\n");
    const std::string head = "#BISTNUM,12*" + CrcmodHex("BISTNUM,12") + "\r\n";
    // rfind with position 0 can match only at the start, so this is a "begins with" test. It is an
    // ASSERT because the substr below relies on that prefix being there.
    ASSERT_EQ(a.reply.rfind(Ok(head), 0), 0u);
    EXPECT_LT(a.reply.size(), 8320u);
    const std::string lines = a.reply.substr(Ok(head).size());
    int count = 0;
    // The ++p steps off the hit just found; without it, find would return the same position for
    // ever.
    for (size_t p = 0; (p = lines.find("#BIST,", p)) != std::string::npos; ++p) ++count;
    const size_t each = 6 + 2 + 1 + 990 + 1;  // "#BIST,i," + text + LF (i below 10)
    // Integer division drops the record that would fit only in part, so the expected count is of
    // whole lines.
    EXPECT_EQ(count, static_cast<int>((8320 - 17 - Ok(head).size() + 0) / each));
    EXPECT_EQ(lines.back(), '\n');

    // DISABLE and CLEAR differ in what they leave behind: DISABLE keeps BIST.num with -1 in it and
    // removes the records, while CLEAR removes the number file as well. CLEAR runs here with
    // BIST.info already gone and must still answer OK.
    EXPECT_EQ(Dispatch("BIST DISABLE\r\n").reply, Ok());
    EXPECT_EQ(readFile(host("/tffs1/BIST.num")), "-1\n");
    EXPECT_FALSE(std::filesystem::exists(host("/tffs1/BIST.info")));
    EXPECT_EQ(Dispatch("BIST CLEAR\r\n").reply, Ok());
    EXPECT_FALSE(std::filesystem::exists(host("/tffs1/BIST.num")));
}

TEST_F(MaintTest, BoardTestRequests) {
    BoardTest_SetSettleMs(0);  // the tests' 1 s waits
    // 81 characters is one more than the longest accepted server text; substr(1) further down
    // makes the accepted 80 from it.
    const std::string server81(81, 's');
    RunCases(hal_, {
                       {"BOARDTEST", -2, Err("Empty BoardTest Type")},
                       {"BOARDTEST FLY", -2, Err("Invalid BoardTest Type")},
                       {"BOARDTEST SERIAL", -2, Err("Empty serial port")},
                       {"BOARDTEST SERIAL COM4", -2, Err("Invalid serial port, should be COM1 - COM3")},
                       {"BOARDTEST CLKOUT", -2, Err("Empty clk out source")},
                       {"BOARDTEST CLKOUT FAST", -2, Err("Invalid clk out source")},
                       {"BOARDTEST NORMALTEST", -2, Err("Empty server config")},
                       {"BOARDTEST NORMALTEST " + server81, -2, Err("Server config str over length")},
                       {"BOARDTEST IMUTEST", -2, Err("Empty imutest process")},
                       {"BOARDTEST IMUTEST GO", -2, Err("Invalid imutest processe")},
                       {"BOARDTEST IMUTEST MID", -1, Ok()},
                   });
    // Accepted requests run the board test (its lines follow the prompt): all three
    // serial ports, each closed here, and a normal test on the 80-character end point.
    auto sealed = [](const std::string& text) { return "#" + text + "*" + CrcmodHexInv(text) + "\r\n"; };
    // The expected reply is built in the order of the ports, one sealed line each, with ERR
    // because no port is open in this test.
    std::string serial;
    for (const char* p : {"COM1", "COM2", "COM3"})
        serial += sealed(std::string("BOARDTEST,SERIAL,ERR,") + p + ",");
    RunCases(hal_, {{"BOARDTEST SERIAL ALL", -1, Ok(serial)}});
    const Answer normal = Dispatch("BOARDTEST NORMALTEST " + server81.substr(1) + "\r\n");
    EXPECT_EQ(normal.reply.rfind(Ok("#NORMALTEST,"), 0), 0u) << normal.reply;
    // Only this run of results is compared, as the fields before it can vary. The closing '*'
    // fixes TRACKSTAT as the last field before the checksum.
    EXPECT_NE(normal.reply.find(",ERR,COM,ERR,ICOM,ERR,CAN,OK,PPS,OK,TRACKSTAT,ERR*"), std::string::npos);
    // The wait belongs to the whole process rather than to the fixture, so it has to be put back
    // for the tests that follow.
    BoardTest_SetSettleMs(1000);
}

// Ephemerides of GPS satellite 5 and GLONASS slot 2 in channel 6.
void PutEphemerides(uint8_t fill) {
    uint8_t eph[288], geph[168];
    std::memset(eph, fill, sizeof eph);
    std::memset(geph, fill, sizeof geph);
    // The two pushes share channel 6, and the record length tells them apart: 288 bytes go with a
    // satellite number, 168 with a GLONASS slot. A failed ASSERT in this helper leaves only the
    // helper, and the calling test goes on.
    ASSERT_EQ(ProcSHM_Push_Msg(6, 5, eph, sizeof eph), 1);
    ASSERT_EQ(ProcSHM_Push_Msg(6, 2, geph, sizeof geph), 1);
}
bool AllBytes(const uint8_t* p, int n, uint8_t v) {
    for (int i = 0; i < n; ++i) {
        if (p[i] != v) return false;
    }
    return true;
}

// Signal 48 with the value reached this program (standing in for MainApp).
bool Signalled(int value) {
    // sigtimedwait takes one queued signal at a time and this loop drops those with other values,
    // so a value that has been passed over can't be asked for later. The one-second limit starts
    // afresh for each signal, and a time-out ends the loop with false.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 48);
    siginfo_t info{};
    timespec wait{1, 0};
    while (sigtimedwait(&set, &info, &wait) == 48) {
        if (info.si_value.sival_int == value) return true;
    }
    return false;
}

TEST_F(MaintTest, FResetTargetsClearChannelSixAndAlmanacs) {
    ASSERT_EQ(publicTaskAnnounce("/tMainApp"), 0);
    // Together with the announced task name this makes the test process the receiver of MainApp's
    // signals, which Signalled then collects.
    ProcSHM_SetPid(48, getpid());
    uint8_t eph[288], geph[168];
    // 0x5A differs from both 0x00 and 0xFF, the two values that clearing leaves, so an untouched
    // record can't be taken for a cleared one.
    PutEphemerides(0x5A);
    BoardDefaultApply(kFResetGpsEphem);
    EXPECT_TRUE(Signalled(100));
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 5, eph, sizeof eph), 1);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 2, geph, sizeof geph), 1);
    EXPECT_TRUE(AllBytes(eph, sizeof eph, 0));
    EXPECT_TRUE(AllBytes(geph, sizeof geph, 0x5A));

    // Both records are written again because the GPS one is now zero and would not show whether
    // the GLONASS reset leaves it alone.
    PutEphemerides(0x5A);
    BoardDefaultApply(kFResetGloEphem);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 5, eph, sizeof eph), 1);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 2, geph, sizeof geph), 1);
    EXPECT_TRUE(AllBytes(eph, sizeof eph, 0x5A));
    EXPECT_TRUE(AllBytes(geph, sizeof geph, 0));

    // satno counts from 1 while the almanac array starts at 0, hence the - 1.
    const int gps = satno(SYS_GPS, 3) - 1, glo = satno(SYS_GLO, 3) - 1;
    std::memset(hal_->almanac, 0x11, sizeof hal_->almanac);
    BoardDefaultApply(kFResetGpsAlmanac);
    // A reset of one system's almanacs fills them with 0xFF, unlike the ephemerides, which go to
    // zero; EPHALM below zeroes the almanacs too.
    EXPECT_TRUE(AllBytes(hal_->almanac[gps], HAL_ALMANAC_SIZE, 0xFF));
    EXPECT_TRUE(AllBytes(hal_->almanac[glo], HAL_ALMANAC_SIZE, 0x11));

    // EPHALM: the whole block and the almanacs to zero, the two backups gone.
    writeFile(host("/tffs1/eph.dat"), "e");
    writeFile(host("/tffs1/alm.dat"), "a");
    // The configuration file is the control: EPHALM must remove the two backups beside it and
    // leave this one.
    writeFile(host("/tffs1/cnf.ini"), "c");
    PutEphemerides(0x5A);
    BoardDefaultApply(kFResetEphAlm);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 2, geph, sizeof geph), 1);
    EXPECT_TRUE(AllBytes(geph, sizeof geph, 0));
    EXPECT_TRUE(AllBytes(hal_->almanac[glo], HAL_ALMANAC_SIZE, 0));
    EXPECT_FALSE(std::filesystem::exists(host("/tffs1/eph.dat")));
    EXPECT_FALSE(std::filesystem::exists(host("/tffs1/alm.dat")));
    EXPECT_TRUE(std::filesystem::exists(host("/tffs1/cnf.ini")));

    // STANDARD: defaults with the RTK type kept, then the file saved.
    hal_->config.rtkMode = 1;
    // A value other than the default, so that its return to 1 proves the defaults were applied
    // while rtkMode was carried across them.
    hal_->config.qualityLevel = 4;
    BoardDefaultApply(kFResetStandard);
    EXPECT_EQ(hal_->config.rtkMode, 1);
    EXPECT_EQ(hal_->config.qualityLevel, 1);
    EXPECT_NE(readFile(host("/ram0/cnf.ini")).find("rtktype = 1\n"), std::string::npos);
    // Values queued by the earlier resets are read and dropped on the way to 299.
    EXPECT_TRUE(Signalled(299));
    BoardDefaultApply(kFResetTolvan);
    EXPECT_EQ(hal_->serial[1].baud, 19200u);  // the TOLVAN port set

    // The per-system routines FRESET does not call.
    const int bds = satno(SYS_CMP, 7) - 1;
    std::memset(hal_->almanac, 0x22, sizeof hal_->almanac);
    ClearAllAlm(SYS_CMP);
    EXPECT_TRUE(AllBytes(hal_->almanac[bds], HAL_ALMANAC_SIZE, 0xFF));
    EXPECT_TRUE(AllBytes(hal_->almanac[gps], HAL_ALMANAC_SIZE, 0x22));
    // ClearAlm takes the satellite number, not the array index, so the 1 taken off above is added
    // back.
    ClearAlm(gps + 1);
    EXPECT_TRUE(AllBytes(hal_->almanac[gps], HAL_ALMANAC_SIZE, 0xFF));
    EXPECT_EQ(ClearAlm(199), -1);
    PutEphemerides(0x5A);
    ClearAllEph(SYS_GLO);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 2, geph, sizeof geph), 1);
    EXPECT_TRUE(AllBytes(geph, sizeof geph, 0));
    EXPECT_TRUE(Signalled(100));
    publicTaskWithdraw("/tMainApp");
}

// A restart command in a child process: its exit status and the board's
// recorded cause.
struct Restart {
    // The exit status, or -1 if the child did not end by exiting, for instance when a signal
    // killed it.
    int status;
    std::string events;
};
// Runs a command that ends its process in a forked copy, which inherits the fixture's state, so
// the test itself survives to look at the outcome.
Restart RunChild(const std::string& line) {
    const pid_t pid = fork();
    if (pid == 0) {
        Dispatch(line);
        // If the command did return, status 0 would fail the expected 3. _exit also keeps the
        // child from running the exit handlers and flushing the output buffers it inherited from
        // the test program.
        _exit(0);  // not reached
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The log is read only after waitpid has returned, when the child can no longer add to it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(BoardSim_Dir() + "/events.log")};
}

TEST_F(MaintTest, RestartsEndInTheBoardRebootWithTheirCause) {
    Restart r = RunChild("RESET 60.9\r\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.events.find("cause: MANUAL RESET"), std::string::npos);
    r = RunChild("NVMRESTORE\r\n");
    // Status 3 is how the simulated board reports a reboot. The two restarts are checked for
    // different causes, so a line left by the first could not satisfy the second check.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.events.find("cause: FRESET"), std::string::npos);
}

TEST(MaintSmall, MaskBitsRefStationAndCpuIdle) {
    // Only the lowest bits, as many as the second argument says, are counted: the low 8 of 0xF0F0
    // are 0xF0, which gives 4. A width of 40 is limited to the 32 bits there are, and a width of 0
    // gives 0.
    EXPECT_EQ(GetMaskBitNum(0xF0F0u, 8), 4);
    EXPECT_EQ(GetMaskBitNum(0xFFFFFFFFu, 40), 32);
    EXPECT_EQ(GetMaskBitNum(0x1u, 0), 0);
    char text[256];
    EXPECT_EQ(NVTSetRefStation(text, 99, -2148744.5, 4426641.25, 4044655.125, 0, 1), -1);
    const std::string s = text;
    const std::string body = "REFSTATIONA,00000000,-2148744.500,4426641.250,4044655.125,0,1,";
    ASSERT_EQ(s.rfind("#" + body + "*", 0), 0u);
    std::string hex = CrcmodHex(body);
    // This line carries its checksum in upper case, while the helper prints lower case. The cast
    // to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The 2 steps over the '#' in front of the body and the '*' after it.
    EXPECT_EQ(s.substr(body.size() + 2), hex + "\r\n");
    SetCpuIdlt(42.5);
    EXPECT_EQ(GetCpuIdlt(), 42.5);
}

}  // namespace
