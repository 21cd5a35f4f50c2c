// Receiver status, list, configuration, port and data-list logs: the encoders
// against hand-written bodies (every frame's CRC through the independent frame
// reader, tests/ptl/tools/novatel_check.py), and the packagers reading the
// receiver state, the streams and the subscription list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "../ptl/novatel_oracle.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/command/reboot.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "hal/output/pack.h"
#include "hal/output/status_pack.h"
#include "hal/storage/dataopt.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "ptl/config_logs.h"
#include "ptl/mcu_frames.h"
#include "ptl/port_logs.h"
#include "ptl/sensor_records.h"
#include "ptl/ins_logs.h"
#include "ptl/status_logs.h"
#include "runtime/checksum.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "stream/stream.h"

using namespace module_test;

namespace {

// The text Head() must encode to with its default port: idle 85.5, time status 9 as FINESTEERING,
// week, seconds and software version 512. It starts after the log's name and ends with the
// semicolon, so a test puts "#NAMEA" before it and the body directly after. Change it together
// with Head().
constexpr char kHeadCom1[] = ",COM1,0,85.5,FINESTEERING,2200,345600.500,00000000,0000,512;";

LogHeaderInfo Head(int port = 1) {
    LogHeaderInfo hd{};
    hd.port = static_cast<uint8_t>(port);
    hd.idle = 85.5f;
    hd.timeStatus = 9;
    hd.week = 2200;
    hd.seconds = 345600.5;
    hd.swVersion = 512;
    return hd;
}

// The frame text before "*" and whether the reader found its CRC good.
struct Checked {
    // Empty when the packager returned nothing, so a later comparison of the text fails and
    // reports it.
    std::string text;
    bool crcOk = false;
};
// Splits a text frame at its last asterisk and has the CRC judged by the separate reader instead
// of the encoder's own code. A length of zero or less gives back an empty result without a failure
// here; the caller's own expectations have to catch it.
Checked Check(const char* out, int n) {
    Checked c;
    if (n <= 0) return c;
    const std::string frame(out, static_cast<size_t>(n));
    const size_t star = frame.rfind('*');
    c.text = frame.substr(0, star);
    const std::vector<std::string> lines = NovatelCheck({frame});
    c.crcOk = lines.size() == 1 && JsonField(lines[0], "crc_ok") == "true";
    EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");
    // The asterisk, eight hex digits, CR and LF make 11 characters counted from the asterisk's
    // position. A frame with extra bytes after the checksum fails here even if its CRC is good.
    EXPECT_EQ(frame.size(), star + 11) << "eight hex digits and CR LF after *";
    return c;
}

// The checker's reading of a 192-byte status record (one JSON line).
std::string McuCheck(const char* record) {
    // The script takes its input as a file of hex digits, so the record goes through a temporary
    // directory. If the script prints nothing the result is an empty string, and the field
    // comparisons of the caller fail.
    TempDir dir;
    const std::string path = dir.write("mcu.hex", HexOf(record, 192) + "\n");
    const std::vector<std::string> lines =
        commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --mcu " + path);
    return lines.empty() ? std::string() : lines[0];
}

// Builds an active subscription. The formats used in these tests are 0 for abbreviated text, 1 for
// ASCII and 2 for binary. Trigger 2 is ONTIME and the period is in milliseconds: 1000 comes out as
// 1.000000 in LOGLIST.
LogSubscription Sub(int port, int logIndex, int format, int trigger = 2) {
    LogSubscription s{};
    s.active = 1;
    s.port = static_cast<uint16_t>(port);
    s.logIndex = static_cast<uint16_t>(logIndex);
    s.format = static_cast<uint8_t>(format);
    s.trigger = static_cast<uint8_t>(trigger);
    s.period = 1000;
    return s;
}

// Gives each case a receiver state with initialised streams, no IMU, an empty subscription list
// and no recordings. The list and the data requests are reached through global functions and not
// through the fixture, so they are emptied both before and after a case.
class StatusLogs : public HalFixture {
  protected:
    void SetUp() override {
        // A fatal failure in the base set-up returns from that function alone. Without this
        // wrapper the next line would go on to use hal_ after a failed set-up.
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        for (Stream& s : hal_->streams) Str_Init(&s);
        // Zero is a configured IMU type, as the KXSTATUS case shows, so the absence of an IMU has
        // to be set explicitly.
        hal_->config.imuType = -1;
        dlink_emptyFF(DBLink_Get());
        SetRecordings({});
        ProcUpload_DataOpt_Reset();
        tracelevel(1);
    }
    // The clean-up uses hal_ and its board, so it has to come before the base class's TearDown.
    void TearDown() override {
        dlink_emptyFF(DBLink_Get());
        for (Stream& s : hal_->streams) Str_Close(&s);
        SetRecordings({});
        ProcUpload_DataOpt_Reset();
        HalFixture::TearDown();
    }
    // The receiver's recorded-data list, as the upload service builds it from
    // the SD card's directories (start, end); none: the receiver has no list.
    void SetRecordings(const std::vector<std::pair<const char*, const char*>>& spans) {
        // An empty span list marks the card as not ready; files written by an earlier call are not
        // deleted. A second call with fewer spans in the same case would therefore leave the older
        // directories in place.
        hal_->board->sdReady = spans.empty() ? 0 : 1;
        for (size_t n = 0; n < spans.size(); ++n) {
            // The record holds the start time at byte 0, the end time at byte 32 and a CRC-32 of
            // those 64 bytes at byte 64. A time such as "2026/12/14 08:00:00" has 19 characters,
            // so the zero fill also terminates it.
            uint8_t rec[68] = {};
            std::memcpy(rec, spans[n].first, std::strlen(spans[n].first));
            std::memcpy(rec + 32, spans[n].second, std::strlen(spans[n].second));
            const uint32_t crc = CalculateBlockCRC32(64, rec);
            // The CRC is stored low byte first: 0x12345678 becomes 78 56 34 12.
            for (int b = 0; b < 4; ++b) rec[64 + b] = static_cast<uint8_t>(crc >> (8 * b));
            writeFile(host("/sd0a/sd~" + std::to_string(n) + "/datainfo.txt"), std::string(rec, rec + 68));
        }
        // One more directory follows the last recording, without a datainfo.txt. With two spans,
        // sd~0 and sd~1 hold records and sd~2 is empty, and the lists expected below still count
        // two.
        if (!spans.empty())
            std::filesystem::create_directories(host("/sd0a/sd~" + std::to_string(spans.size())));
        // Has to come last: the list is built from the card flag and the files prepared above.
        ProcUpload_GetDataList(nullptr, 2);
    }
    // A memory port on the slot of a port id, with its modes.
    void Open(int portId, int rx = 1, int tx = 1) {
        // The port id is not the index into the streams: ids 1 to 4 are the COM ports, 5 is ICOM1
        // and 13 is CCOM1, and the lookup gives the slot.
        Stream& st = hal_->streams[ProcHal_TypeId2Stream(portId)];
        // A failed open leaves this helper but not the test that called it, which then continues
        // with the port's id and modes unset.
        ASSERT_EQ(Str_Open(&st, STR_MEMBUF, 3, "m::100000"), 1);
        st.portId = portId;
        st.rxMode = rx;
        st.txMode = tx;
    }
    // Shared by the packagers of a case, each call overwriting the last frame. Check() copies the
    // text out, so a Checked result stays valid, while a raw look at the buffer has to happen
    // before the next call.
    char out_[kPackOutSize];
    LogHeaderInfo hd_ = Head();
};

// ---- status and list logs ----

TEST_F(StatusLogs, IostatsNamesOpenPortsAndHasNoBinaryForm) {
    Open(1);
    Open(2);
    Open(5);  // ICOM1
    LogSubscription s = Sub(1, 95, 1);
    Checked c = Check(out_, PtlNovatelPackage_IOSTATS(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    const std::string body = c.text.substr(c.text.find(';') + 1);
    EXPECT_EQ(c.text.substr(0, c.text.find(';') + 1), std::string("#IOSTATSA") + kHeadCom1);
    // The first field is the running up-time and differs on each run, so the comparison starts at
    // the first comma: the port count, then a name and two zero counters for each open port.
    EXPECT_EQ(body.substr(body.find(',')), ",3,COM1,0,0,COM2,0,0,ICOM1,0,0") << body;
    s.format = 2;
    // Zero is how a packager says that it has no log in the asked format; the same holds for
    // LOGSTATS below.
    EXPECT_EQ(PtlNovatelPackage_IOSTATS(&s, out_, &hd_), 0);
    s.logIndex = 97;
    EXPECT_EQ(PtlNovatelPackage_LOGSTATS(&s, out_, &hd_), 0);
    s.format = 0;
    const int n = PtlNovatelPackage_IOSTATS(&s, out_, &hd_);
    const std::string abbrev(out_, static_cast<size_t>(n));
    // The abbreviated form puts each port on a line of its own, with its counters right-aligned in
    // fixed columns.
    EXPECT_NE(abbrev.find("\r\n<       COM1          0          0\r\n"), std::string::npos) << abbrev;
}

TEST_F(StatusLogs, LoglistEmptyAsciiAndBinaryEntry) {
    LogSubscription s = Sub(1, 122, 1);
    Checked c = Check(out_, PtlNovatelPackage_LOGLIST(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    // The comma after the zero count stays even though no entry follows it.
    EXPECT_EQ(c.text, std::string("#LOGLISTA") + kHeadCom1 + "0,");

    // BESTPOSA ONTIME 1 on COM1.
    LogSubscription best = Sub(1, 104, 1);
    // The packager reads the global subscription list, not the subscription passed to it. That one
    // asks for LOGLIST itself and is absent from the output because it was not appended.
    ASSERT_EQ(dlink_append_last(DBLink_Get(), &best), 0);
    c = Check(out_, PtlNovatelPackage_LOGLIST(&s, out_, &hd_));
    EXPECT_EQ(c.text,
              std::string("#LOGLISTA") + kHeadCom1 + "1,COM1,BESTPOSA,ONTIME,1.000000,0.000000,NOHOLD");
    s.format = 2;
    hd_.messageId = 5;
    const int n = PtlNovatelPackage_LOGLIST(&s, out_, &hd_);
    // A 28-byte header, the 4-byte entry count, one 32-byte entry and the 4-byte CRC: 68 bytes in
    // all.
    ASSERT_EQ(n, 28 + 4 + 32 + 4);
    const auto* b = reinterpret_cast<const uint8_t*>(out_);
    uint32_t u;
    double d;
    std::memcpy(&u, b + 28, 4);
    EXPECT_EQ(u, 1u);
    std::memcpy(&u, b + 32, 4);
    // The binary entry carries the protocol's own identifiers instead of the receiver's numbers.
    // Port 1 becomes 0x20 here, and log index 104 becomes message 42 in the next field.
    EXPECT_EQ(u, 0x20u);
    EXPECT_EQ(b[36] | b[37] << 8, 42);
    // The message type says that the listed log is in ASCII; the decoder below turns it back into
    // format 1.
    EXPECT_EQ(b[38], 0x20);
    std::memcpy(&u, b + 40, 4);
    EXPECT_EQ(u, 2u);
    std::memcpy(&d, b + 44, 8);
    // The period is in seconds in the log, so the stored 1000 ms reads 1.0.
    EXPECT_EQ(d, 1.0);
    std::memcpy(&d, b + 52, 8);
    EXPECT_EQ(d, 0.0);
    const std::vector<std::string> check = NovatelCheck({std::string(out_, static_cast<size_t>(n))});
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true");
    EXPECT_NE(check[0].find("\"entries\": [{\"port\": 32, \"msg\": 42, \"msg_type\": 32, \"trigger\": 2, "
                            "\"period\": 1.0, \"offset\": 0.0, \"hold\": 0}]"),
              std::string::npos)
        << check[0];
    LoglistRecord back{};
    LogHeaderInfo hb{};
    // Decoding has to undo the mapping: port 0x20 back to 1, message 42 back to index 104 and type
    // 0x20 back to format 1.
    ASSERT_EQ(PtlNovatelOut_GetLoglistB(b, n, &hb, &back), 0);
    ASSERT_EQ(back.count, 1);
    EXPECT_EQ(back.entry[0].port, 1);
    EXPECT_EQ(back.entry[0].logIndex, 104);
    EXPECT_EQ(back.entry[0].format, 1);
    // One byte less than the 68 of the whole frame.
    EXPECT_EQ(PtlNovatelOut_GetLoglistB(b, 67, &hb, &back), -97) << "short frame";
}

TEST_F(StatusLogs, VersionOnlyAsTheVersionSentence) {
    LogSubscription s = Sub(1, 99, 1);
    EXPECT_EQ(PtlNovatelPackage_VERSION(&s, out_, &hd_), 0);
    s.format = 0;
    const int n = PtlNovatelPackage_VERSION(&s, out_, &hd_);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out_[0], '$');
    // The codec's own forms.
    VersionRecord v{};
    // The record starts zeroed, so the unused part of each text field is zero too. The
    // whole-record memcmp after decoding relies on that.
    v.components = 1;
    v.type = 1;
    std::strcpy(v.model, "Q7");
    std::strcpy(v.software, "2.2.5");
    std::strcpy(v.date, "2026/12/14");
    uint8_t bin[8192];
    const int nb = PtlNovatelOut_SetVersionB(bin, sizeof bin, &hd_, &v);
    // The 112 body bytes are the 4-byte component count and one component of 108 bytes.
    ASSERT_EQ(nb, 28 + 112 + 4);
    VersionRecord back{};
    LogHeaderInfo hb{};
    ASSERT_EQ(PtlNovatelOut_GetVersionB(bin, nb, &hb, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    Checked c = Check(out_, PtlNovatelOut_SetVersionA(out_, 8192, &hd_, &v, 1));
    // Component type 1 is printed as GPSCARD, and text fields left empty still appear as a pair of
    // quotes, so the field positions do not shift.
    EXPECT_EQ(c.text, std::string("#VERSIONA") + kHeadCom1 +
                          "1,GPSCARD,\"Q7\",\"\",\"\",\"2.2.5\",\"\",\"2026/12/14\",\"\"");
}

TEST_F(StatusLogs, SatvisBothWays) {
    SatvisRecord s{};
    s.visValid = 1;
    s.count = 2;
    // The second satellite has a negative frequency number and a non-zero health, so a field read
    // with the wrong sign or width shows up in the round trip.
    s.sat[0] = {3, 0, 0, 45.25, 120.5, -1234.5, -1234.25};
    s.sat[1] = {40, -4, 1, 10.0, 300.0, 2000.125, 2000.0};
    uint8_t bin[8192];
    const int n = PtlNovatelOut_SetSATVISB(bin, sizeof bin, &hd_, &s);
    // The header is 28 bytes, the two flags and the count 12, each satellite 40 and the CRC 4,
    // which gives 124 here. The decoder is later handed 83 bytes and must refuse them with -97.
    ASSERT_EQ(n, 28 + 12 + 2 * 40 + 4);
    SatvisRecord back{};
    LogHeaderInfo hb{};
    ASSERT_EQ(PtlNovatelOut_GetSATVISB(bin, n, &hb, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
    EXPECT_EQ(hb.week, 2200);
    EXPECT_EQ(PtlNovatelOut_GetSATVISB(bin, 83, &hb, &back), -97);
    // Angles have one decimal in the text form. 45.25 lies exactly between two values and is
    // printed as 45.2, because the tie goes to the even digit.
    Checked c = Check(out_, PtlNovatelOut_SetSATVISA(out_, 8192, &hd_, &s, 1));
    EXPECT_TRUE(c.crcOk);
    EXPECT_EQ(c.text,
              std::string("#SATVISA") + kHeadCom1 +
                  "TRUE,FALSE,2,3,0,0,45.2,120.5,-1234.500,-1234.250,40,-4,1,10.0,300.0,2000.125,2000.000");
    // The binary encoder reports a refused record with -97, whereas the text encoder returns 0 for
    // it.
    s.count = 65;
    EXPECT_EQ(PtlNovatelOut_SetSATVISB(bin, sizeof bin, &hd_, &s), -97);
    EXPECT_EQ(PtlNovatelOut_SetSATVISA(out_, 8191, &hd_, &s, 1), 0) << "capacity below 8,192";
    LogHeaderInfo bad = hd_;
    bad.timeStatus = 11;
    EXPECT_EQ(PtlNovatelOut_SetSATVISA(out_, 8192, &bad, &s, 1), 0);
}

// ---- configuration and status logs ----

TEST_F(StatusLogs, HwmonitorKxconfigKxstatusKxcheck) {
    // Each status word joins a reading's type in the second byte with its state in the lowest
    // byte: 0x101 is type 1 with state 1, and 0x200 is type 2 with state 0. The ASCII log prints
    // the word in hex, the abbreviated one prints both parts separately.
    HwMonitorRecord hw{4, {0x101, 0x200, 0x300, 0x401}, {47.5, 43.25, 21.4, 612.0}};
    Checked c = Check(out_, PtlNovatelOut_SetHwMonitorA(out_, 8192, &hd_, &hw, 1));
    EXPECT_TRUE(c.crcOk);
    EXPECT_EQ(c.text, std::string("#HWMONITORA") + kHeadCom1 + "4,101,47.50,200,43.25,300,21.40,401,612.00");
    const int na = PtlNovatelOut_SetHwMonitorA(out_, 8192, &hd_, &hw, 0);
    EXPECT_NE(std::string(out_, static_cast<size_t>(na)).find("<    4\r\nType 0x1 STATUS 1 Val 47.50\r\n"),
              std::string::npos);

    // A board at 110 deg C: the second reading's status is set.
    hal_->cpuTemperature = 110.0;
    LogSubscription s = Sub(1, 172, 1);
    c = Check(out_, PtlNovatelPackage_HWMONITOR(&s, out_, &hd_));
    EXPECT_NE(c.text.find(";4,101,"), std::string::npos) << c.text;
    // 201 is type 2 with its state bit set, next to the 110 degrees put into the receiver state.
    EXPECT_NE(c.text.find(",201,110.00,"), std::string::npos) << c.text;

    s = Sub(1, 137, 1);
    c = Check(out_, PtlNovatelPackage_KXCONFIG(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    EXPECT_EQ(c.text.substr(c.text.size() - 6), ",rover");
    EXPECT_NE(c.text.find(",00000000000000000000000000000000,"), std::string::npos) << c.text;
    s.format = 0;
    EXPECT_EQ(PtlNovatelPackage_KXCONFIG(&s, out_, &hd_), 0) << "ASCII only";

    // KXSTATUS without an IMU: none for an epoch without a position.
    auto sol = std::make_unique<SolutionRecord>();
    std::memset(sol.get(), 0, sizeof *sol);
    s = Sub(1, 139, 1);
    // A solution status of 0 means no position. The packager then answers kPackWaits, not a frame
    // and not the plain 0 of an unsupported format.
    EXPECT_EQ(PtlNovatelPackage_KXSTATUS(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_), kPackWaits);
    sol->pos.sol.stat = 5;
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    std::memcpy(sol->pos.sol.rr, rr, sizeof rr);
    c = Check(out_, PtlNovatelPackage_KXSTATUS(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_));
    EXPECT_TRUE(c.crcOk);
    const std::string zeroArm = "0,0,0.0000 0.0000 0.0000,0.0000 0.0000 0.0000,";
    const std::string zeroRot = "0,0.000000000 0.000000000 0.000000000,0.0000 0.0000 0.0000,";
    // The -1 is the IMU type from the configuration. The lever arms and rotations that follow are
    // at their zero defaults, which makes this stretch of the log predictable.
    const std::string ins = ",-1,0,0,0,0,0,3,1,0,0,0,0," + zeroArm + zeroArm + zeroArm + zeroRot + zeroRot;
    EXPECT_NE(c.text.find(ins), std::string::npos) << c.text;
    EXPECT_EQ(c.text.substr(c.text.size() - zeroArm.size() - 1), zeroArm + "0") << c.text;
    // Latitude, longitude and height would read as zeros in this pattern if the epoch's
    // coordinates had not reached the log.
    EXPECT_EQ(c.text.find(",0.000000000 0.000000000 0.0000,"), std::string::npos) << "the position";

    // With an IMU at INS_SOLUTION_GOOD, a base epoch of 12 observations received
    // and hardware version 4: INS status, base count, base data present, version.
    hal_->config.imuType = 0;
    hal_->insStatus = 3;
    hal_->rtcmIn.baseObsCount = 12;
    hal_->boardType = 4;
    c = Check(out_, PtlNovatelPackage_KXSTATUS(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_));
    std::vector<std::string> field;
    // Cuts the body at its commas, index 0 being the first field after the semicolon. Text after
    // the last comma is not stored, so the final field has no index here.
    for (size_t at = c.text.find(';') + 1, comma; (comma = c.text.find(',', at)) != std::string::npos;
         at = comma + 1)
        field.push_back(c.text.substr(at, comma - at));
    // The checks below index up to field 27, so a shorter log has to stop the case first.
    ASSERT_GT(field.size(), 28u) << c.text;
    EXPECT_EQ(field[16], "3") << c.text;
    EXPECT_EQ(field[24], "12") << c.text;
    EXPECT_EQ(field[27], "1") << c.text;
    EXPECT_NE(c.text.find(",0.000000,4,"), std::string::npos)
        << "PPS bias, then the hardware version: " << c.text;

    // The zeros at the fifth and seventh of the twelve flags make a shifted or swapped flag
    // visible in the text.
    KxCheckRecord k{60, 2200, 345600.25, {1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}};
    c = Check(out_, PtlNovatelOut_SetKXCHECK(out_, 8192, &hd_, &k));
    EXPECT_EQ(c.text, std::string("#KXCHECKA") + kHeadCom1 + "60,2200,345600.250,1,1,1,1,0,1,0,1,1,1,1,1");
}

// Seconds since this program started, as the kernel counts them.
double ProgramUpSeconds() {
    std::ifstream stat("/proc/self/stat"), uptime("/proc/uptime");
    // The program name in this file stands in parentheses and may itself hold spaces or brackets.
    // Counting therefore starts after the last closing bracket, where field 3 begins.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    // The loop has no body: reading on to field 22 leaves the start time, in clock ticks since
    // boot, in the string. With an up-time of 1000.50 s, 99000 ticks and 100 ticks a second, the
    // program is 10.50 s old.
    for (int k = 3; k <= 22 && rest >> field; ++k) {
    }
    double bootSeconds = 0;
    uptime >> bootSeconds;
    return bootSeconds - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program's age when this file's statics were made: the receiver's clock
// starts before (in the libraries this program loads first), however long a
// loaded host took to load them.
const double g_ageAtStart = ProgramUpSeconds();

// Field `index` of a text log's body (after the header's ';').
double BodyField(const Checked& c, int index) {
    // Index 0 is the first body field. An empty or non-numeric field makes stod throw, which the
    // test framework reports as a failure of the case.
    std::istringstream body(c.text.substr(c.text.find(';') + 1));
    std::string f;
    for (int k = 0; k <= index; ++k) std::getline(body, f, ',');
    return std::stod(f);
}

// Every up-time the receiver reports counts from the program's start.  Each is
// judged against the program's age read just before and just after its own
// packer, so a host that stops the case between packers moves both bounds; the
// clock started no later than this file's statics were made.
TEST_F(StatusLogs, UpTimesCountFromTheProgramStart) {
    auto sol = std::make_unique<SolutionRecord>();
    std::memset(sol.get(), 0, sizeof *sol);
    sol->pos.sol.stat = 5;  // KXSTATUS needs an epoch with a position
    auto* bytes = reinterpret_cast<uint8_t*>(out_);
    char notice[1024];
    const struct {
        const char* name;
        std::function<double()> read;
    } readers[] = {
        {"KXCONFIG",
         [&] {
             LogSubscription s = Sub(1, 137, 1);
             return BodyField(Check(out_, PtlNovatelPackage_KXCONFIG(&s, out_, &hd_)), 0);
         }},
        {"KXCHECK",
         [&] {
             LogSubscription s = Sub(1, 138, 1);
             return BodyField(Check(out_, PtlNovatelPackage_KXCHECK(sol.get(), &s, bytes, &hd_)), 0);
         }},
        {"KXSTATUS",
         [&] {
             LogSubscription s = Sub(1, 139, 1);
             // KXSTATUS has its up-time in the fourth field; the other logs in this table begin
             // with theirs.
             return BodyField(Check(out_, PtlNovatelPackage_KXSTATUS(sol.get(), &s, bytes, &hd_)), 3);
         }},
        {"IOSTATS",
         [&] {
             LogSubscription s = Sub(1, 95, 1);
             return BodyField(Check(out_, PtlNovatelPackage_IOSTATS(&s, out_, &hd_)), 0);
         }},
        {"the trace's prefix clock",
         [&] { return ProcHal_RebootNotice("TEST", notice) > 0 ? std::stod(notice) : -1.0; }},
    };
    for (const auto& r : readers) {
        // The two readings must enclose the packer call closely. With 12.30 before, 12.31 after
        // and an age of 0.20 when the statics were made, the limits are 11.05 and 12.41, so an
        // up-time cut to 12 whole seconds passes.
        const double before = ProgramUpSeconds();
        const double reported = r.read();
        const double after = ProgramUpSeconds();
        // Whole seconds are truncated; the kernel's clocks count hundredths.
        EXPECT_GT(reported, before - g_ageAtStart - 1.05)
            << r.name << ": " << reported << " within " << before << " .. " << after << ", started at "
            << g_ageAtStart;
        // The receiver's clock cannot have started before the program did, so the program's age is
        // the upper limit, with a tenth of a second for rounding.
        EXPECT_LT(reported, after + 0.1) << r.name << ": " << reported << " within " << before << " .. "
                                         << after << ", started at " << g_ageAtStart;
    }
}

TEST_F(StatusLogs, InsptnlpjkWhileAligning) {
    InsPvaRecord rec{};
    rec.week = 2200;
    rec.sow = 345600.5;
    rec.insStatus = 1;  // aligning
    rec.posType = 1;
    rec.specificForce[2] = 9.8;
    rec.angularRate[0] = 0.01;
    // A real position is set on purpose: while the INS aligns, the log must still show zeros for
    // latitude, longitude and height.
    InsPva_SetPoint(&rec, kPtLat, 0.6);
    InsPva_SetPoint(&rec, kPtLon, 2.0);
    InsPva_SetPoint(&rec, kPtHgt, 50.0);
    InsPva_SetPoint(&rec, kPtVelE, 1.5);
    InsPva_SetPoint(&rec, kPtVelN, -2.5);
    InsPva_SetPoint(&rec, kPtVelU, 0.25);
    InsPva_SetPoint(&rec, kPtAzimuth, M_PI / 2);
    LogSubscription s = Sub(1, 251, 1);
    LogHeaderInfo hd = hd_;
    const int n = PtlNovatelPackage_INSPTNLPJK(&rec, &s, reinterpret_cast<uint8_t*>(out_), &hd);
    Checked c = Check(out_, n);
    EXPECT_TRUE(c.crcOk);
    // The velocities come out as north, east and down, so the upward 0.25 turns into -0.25, and
    // the azimuth of a quarter turn is printed as 90 degrees. Force and rate are passed through
    // during alignment, unlike the position.
    EXPECT_EQ(c.text, std::string("%INSPTNLPJKSA,2200,345600.500;2200,345600.500,") + insStatusA[1] +
                          ",SINGLE," +
                          "0.000000000,0.000000000,9.800000000,0.010000000,0.000000000,0.000000000," +
                          "0.00000000000,0.00000000000,0.0000,0.000,0.000,0.000," +
                          "-2.500000000,1.500000000,-0.250000000,90.000000000,0.000000000,0.000000000");
    s.format = 0;
    EXPECT_EQ(PtlNovatelPackage_INSPTNLPJK(&rec, &s, reinterpret_cast<uint8_t*>(out_), &hd), 0);
    // The INS dispatch row 251 (and its A row) builds it with the short header.
    s.format = 1;
    // No header is passed to the dispatcher, so the week and seconds in the text must come from
    // what it fills in itself.
    ASSERT_GT(ProcPackDist_Ins(&rec, &s, reinterpret_cast<uint8_t*>(out_)), 0);
    EXPECT_EQ(std::string(out_, 30), "%INSPTNLPJKSA,2200,345600.500;");
}

// The microcontroller record: head, identity, best signals and the heading baseline.
TEST_F(StatusLogs, BconfigRecordAndBestSignals) {
    // The chosen satellites are remembered between calls, so a choice from an earlier use would
    // otherwise decide the first result here.
    PtlNovatelPackage_ResetBestSignals();
    for (int i = 0; i < 16; ++i) hal_->boardId[i] = static_cast<uint8_t>(0xA0 + i);
    // The values 1 to 32 tell each byte's place: the record holds the first 20, then 12 zero
    // bytes, and continues with 21 in idTail.
    for (int i = 0; i < 32; ++i) hal_->idBlock[i] = static_cast<uint8_t>(i + 1);
    hal_->secondsSeen = 77;
    auto sol = std::make_unique<SolutionRecord>();
    std::memset(sol.get(), 0, sizeof *sol);
    // GPS L1 (signal type 0): satellite 5 at 48 dB-Hz, 7 at 55 (outside 40-51), 9 at 45;
    // the slave sees satellite 5 on the same signal at 44 dB-Hz.
    auto obs = [&](int i, int prn, int cn0, uint8_t receiver) {
        ObsData& o = sol->obs[i];
        o.sat = static_cast<uint8_t>(satno(SYS_GPS, prn));
        o.receiver = receiver;
        // Signal strength is stored in quarters of a dB-Hz: 48 becomes 192, and 55 becomes 220,
        // which still fits the byte.
        o.snr[0] = static_cast<uint8_t>(cn0 * 4);
        o.code[0] = 1;
        o.trackStatus[0] = 0u << 21;
        o.trackByteA[0] = 10;
    };
    // The three master observations come first and the slave's follows, in line with the counts
    // set below.
    obs(0, 5, 48, 1);
    obs(1, 7, 55, 1);
    obs(2, 9, 45, 1);
    obs(3, 5, 44, 2);
    sol->nMaster = 3;
    sol->nSlave = 1;
    const double base[3] = {-2694685.0, -4293642.0, 3857878.0};
    sol->pos.sol.stat = 1;
    sol->pos.sol.ns = 12;
    sol->pos.sol.age = 2.7f;
    std::memcpy(sol->pos.sol.rr, base, sizeof base);
    // heading baseline of 0.05 m
    sol->heading.sol.stat = 1;
    std::memcpy(sol->heading.basePos, base, sizeof base);
    std::memcpy(sol->heading.sol.rr, base, sizeof base);
    // The heading solution lies 0.05 m from its base along one axis, so the baseline length in the
    // record must be 0.05.
    sol->heading.sol.rr[2] += 0.05;
    LogSubscription s = Sub(1, 134, 1);
    ASSERT_EQ(PtlNovatelPackage_BCONFIG(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_), 192);
    // The frame's record (read back by the frame reader), at its offsets by the checker.
    McuStatusInfo m{};
    // The checker is then given the bytes of the decoded structure, not of the frame. The
    // structure's memory layout thus has to match the record offset by offset.
    ASSERT_EQ(PtlSTM32_GetStatInfo(reinterpret_cast<const uint8_t*>(out_), 192, &m), 0);
    const std::string mcu = McuCheck(reinterpret_cast<const char*>(&m));
    EXPECT_EQ(JsonField(mcu, "message_id"), "4006") << mcu;
    EXPECT_EQ(JsonField(mcu, "week"), "2200");
    EXPECT_EQ(JsonField(mcu, "ms"), "345600500");
    EXPECT_EQ(JsonField(mcu, "second_counter"), "77");
    // Slot 3 holds satellite 5 with 48 at the master and 44 at the slave. Satellite 7 is stronger
    // but outside the window, and satellite 9 is inside it but weaker.
    EXPECT_NE(mcu.find("\"best_signal\": [[0, 0, 0], [0, 0, 0], [0, 0, 0], [5, 48, 44], [0, 0, 0]"),
              std::string::npos)
        << mcu;
    EXPECT_NE(
        mcu.find(
            "\"id_block\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0, 0,"),
        std::string::npos)
        << mcu;
    EXPECT_EQ(JsonField(mcu, "pos_sats"), "12");
    EXPECT_EQ(JsonField(mcu, "diff_age"), "2");
    EXPECT_EQ(JsonField(mcu, "n_master"), "3");
    EXPECT_NE(mcu.find("\"nonzero_gaps\": []"), std::string::npos) << mcu;
    EXPECT_EQ(m.messageId, 4006);
    EXPECT_EQ(m.port, 0);
    EXPECT_EQ(m.week, 2200);
    EXPECT_EQ(m.milliseconds, 345600500u);
    EXPECT_EQ(m.boardId[15], 0xAF);
    EXPECT_EQ(m.idBlock[19], 20);
    EXPECT_EQ(m.idBlock[20], 0) << "12 zero bytes after the 20";
    EXPECT_EQ(m.idTail[0], 21);
    EXPECT_EQ(m.secondCounter, 77u);
    EXPECT_EQ(m.bestSignal[3][0], 5);
    EXPECT_EQ(m.bestSignal[3][1], 48);
    EXPECT_EQ(m.bestSignal[3][2], 44);
    EXPECT_EQ(m.bestSignal[4][0], 0) << "nothing of GPS L2C: slot 0";
    EXPECT_EQ(m.posSats, 12);
    EXPECT_EQ(m.posType, 4);
    double llh[3];
    ecef2pos(base, llh);
    EXPECT_DOUBLE_EQ(m.lat, llh[0]);
    EXPECT_FLOAT_EQ(m.height, static_cast<float>(llh[2]));
    // The age of 2.7 s is cut to whole seconds, not rounded.
    EXPECT_EQ(m.diffAge, 2);
    EXPECT_NEAR(m.baseline, 0.05, 1e-6);
    EXPECT_EQ(m.heading, 0.0f);
    EXPECT_EQ(m.pitch, 0.0f);
    EXPECT_EQ(m.nMaster, 3);
    EXPECT_EQ(m.nSlave, 1);

    // Satellite 5 climbs to 55 dB-Hz: it stays chosen.
    sol->obs[0].snr[0] = 55 * 4;
    ASSERT_EQ(PtlNovatelPackage_BCONFIG(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_), 192);
    ASSERT_EQ(PtlSTM32_GetStatInfo(reinterpret_cast<const uint8_t*>(out_), 192, &m), 0);
    EXPECT_EQ(m.bestSignal[3][0], 5);
    EXPECT_EQ(m.bestSignal[3][1], 55);
    // A fresh start finds only satellite 9 inside 40-51.
    PtlNovatelPackage_ResetBestSignals();
    // Satellites 5 and 7 now both stand at 55, which leaves satellite 9 at 45. The slave observed
    // satellite 5 alone, hence the zero in the third place.
    ASSERT_EQ(PtlNovatelPackage_BCONFIG(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_), 192);
    ASSERT_EQ(PtlSTM32_GetStatInfo(reinterpret_cast<const uint8_t*>(out_), 192, &m), 0);
    EXPECT_EQ(m.bestSignal[3][0], 9);
    EXPECT_EQ(m.bestSignal[3][2], 0) << "not seen at the slave antenna";
    // Nothing in 40-51: the slot stays 0.
    PtlNovatelPackage_ResetBestSignals();
    // 39 is just under the lower limit, and the other two are still above the upper one.
    sol->obs[2].snr[0] = 39 * 4;
    ASSERT_EQ(PtlNovatelPackage_BCONFIG(sol.get(), &s, reinterpret_cast<uint8_t*>(out_), &hd_), 192);
    ASSERT_EQ(PtlSTM32_GetStatInfo(reinterpret_cast<const uint8_t*>(out_), 192, &m), 0);
    EXPECT_EQ(m.bestSignal[3][0], 0);
    EXPECT_EQ(m.bestSignal[3][1], 0);
    EXPECT_EQ(m.bestSignal[3][2], 0);
}

// ---- port and data-list logs ----

TEST_F(StatusLogs, PortConfigurationLogs) {
    const uint32_t bauds[4] = {9600, 115200, 230400, 460800};
    for (int i = 0; i < 4; ++i) {
        // The parity codes run 0, 1, 2, 0 over the four ports and are printed as N, O, E, N.
        hal_->serial[i] = {bauds[i], 8, 1, static_cast<uint8_t>(i % 3)};
        Open(i + 1, 1, i == 3 ? 11 : 1);  // COM4 puts out RTCMV3
    }
    LogSubscription s = Sub(1, 180, 1);
    Checked c = Check(out_, PtlNovatelPackage_COMCONFIG(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    EXPECT_EQ(c.text,
              std::string("#COMCONFIGA") + kHeadCom1 +
                  "4,COM1,9600,N,8,1,NOVATEL,NOVATEL,COM2,115200,O,8,1,NOVATEL,NOVATEL,COM3,230400,E,8,1,"
                  "NOVATEL,NOVATEL,COM4,460800,N,8,1,NOVATEL,RTCMV3");
    s.format = 0;
    int n = PtlNovatelPackage_COMCONFIG(&s, out_, &hd_);
    // The first line has 38 characters and CR LF. The 41st character is the C of COM2, which shows
    // that no blank line separates the ports.
    EXPECT_EQ(std::string(out_, 41), "COM1 9600 N 8 1 IN:NOVATEL OUT:NOVATEL\r\nC");
    EXPECT_EQ(std::string(out_ + n - 2, 2), "\r\n");
    s.format = 2;
    EXPECT_EQ(PtlNovatelPackage_COMCONFIG(&s, out_, &hd_), 0);

    // ICOM ports not open: THISPORT and NONE with the stored end point and protocol.
    std::snprintf(hal_->net[1].endPoint, sizeof hal_->net[1].endPoint, "%s", ":6667");
    hal_->net[1].protocol = 1;
    s = Sub(1, 182, 1);
    c = Check(out_, PtlNovatelPackage_ICOMCONFIG(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    // All four ports are listed even when none is open; a closed one has THISPORT in place of its
    // name.
    EXPECT_NE(c.text.find(";4,THISPORT,"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(",THISPORT,TCP,:6667,NONE,NONE,"), std::string::npos) << c.text;

    // CAN data ports: one with a node, the others without.
    hal_->canPort[0] = {1, 65280, 0x2A, 6, 1, 0};
    // A node of -1 marks a port without one; its entry is kept, filled with NONE and zeros.
    for (int i = 1; i < 4; ++i) hal_->canPort[i].node = -1;
    Open(13, 1, 1);
    s = Sub(1, 184, 1);
    c = Check(out_, PtlNovatelPackage_CCOMCONFIG(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    EXPECT_NE(c.text.find(";4,CCOM1,NODE2,"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(",65280,6,2A,NOVATEL,NOVATEL,"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(",THISPORT,NONE,NONE,0,0,0,NONE,NONE"), std::string::npos) << c.text;
    s.format = 0;
    n = PtlNovatelPackage_CCOMCONFIG(&s, out_, &hd_);
    const std::string abbrev(out_, static_cast<size_t>(n));
    EXPECT_NE(abbrev.find("IN:NOVATEL  OUT:NOVATEL  \r\n"), std::string::npos) << abbrev;
    EXPECT_NE(abbrev.find("THISPORT NONE         NONE      0 0  0  IN:NONE     OUT:NONE     \r\n"),
              std::string::npos)
        << abbrev;

    // IPSTATUS and the stored base position.
    s = Sub(1, 177, 1);
    c = Check(out_, PtlNovatelPackage_IPSTATUS(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    EXPECT_NE(c.text.find(";1,ETHA,\""), std::string::npos) << c.text;
    EXPECT_EQ(c.text.substr(c.text.size() - 2), ",0");
    // The extra decimals show the rounding to millimetres: 4736 becomes 474, and 9 is filled up to
    // 900.
    const double base[3] = {-2694685.4736, -4293642.366, 3857878.9};
    std::memcpy(hal_->config.basePos, base, sizeof base);
    s = Sub(1, 144, 1);
    c = Check(out_, PtlNovatelPackage_RefStation(&s, out_, &hd_));
    EXPECT_EQ(c.text, std::string("#REFSTATIONA") + kHeadCom1 + "-2694685.474,-4293642.366,3857878.900");
    s.format = 0;
    n = PtlNovatelPackage_RefStation(&s, out_, &hd_);
    EXPECT_EQ(std::string(out_, static_cast<size_t>(n)),
              "RefStation: -2694685.474 -4293642.366 3857878.900\r\n");
}

TEST_F(StatusLogs, DataListsWithInvalidRequestsAndABusyService) {
    LogSubscription s = Sub(1, 186, 1);
    Checked c = Check(out_, PtlNovatelPackage_DATAOPTLIST(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    // No request at all gives a count of 0, unlike the -1 that RAWDATALIST uses when it has
    // nothing to read.
    EXPECT_EQ(c.text, std::string("#DATAOPTLISTA") + kHeadCom1 + "0");

    SetRecordings(
        {{"2026/12/14 08:00:00", "2026/12/14 09:00:00"}, {"2026/12/14 10:00:00", "2026/12/14 11:00:00"}});
    for (int number : {7, 1}) {  // an invalid number first: the one-line log keeps no line feed
        DataOptRequest r{};
        r.operation = 2;
        r.number = number;
        uint8_t bytes[kDataOptRequestSize];
        // The service takes requests in their encoded byte form, so the test goes through the same
        // encoding instead of passing the structure.
        ASSERT_TRUE(DataOptRequest_Encode(r, bytes, sizeof bytes));
        ASSERT_NE(ProcUpload_DataOpt_Push(bytes, sizeof bytes), 0);
    }
    c = Check(out_, PtlNovatelPackage_DATAOPTLIST(&s, out_, &hd_));
    EXPECT_TRUE(c.crcOk);
    // Recordings are numbered from 0, so number 1 is the second span and 7 does not exist. The
    // requests keep the order in which they were pushed.
    EXPECT_EQ(c.text, std::string("#DATAOPTLISTA") + kHeadCom1 +
                          "2,7,Invalid,Invalid,1,2026/12/14 10:00:00,2026/12/14 11:00:00");
    s.format = 0;
    // Building the log does not use up the requests: the abbreviated form lists the same two
    // again.
    int n = PtlNovatelPackage_DATAOPTLIST(&s, out_, &hd_);
    const std::string abbrev(out_, static_cast<size_t>(n));
    EXPECT_NE(
        abbrev.find(
            "<     2\r\nList  Start                 End\n 7    Invalid file num\n 1    2026/12/14 10:00:00"
            "   2026/12/14 11:00:00\n"),
        std::string::npos)
        << abbrev;

    s = Sub(1, 188, 1);
    c = Check(out_, PtlNovatelPackage_RAWDATALIST(&s, out_, &hd_));
    EXPECT_EQ(c.text,
              std::string("#RAWDATALISTA") + kHeadCom1 +
                  "2,0,2026/12/14 08:00:00,2026/12/14 09:00:00,1,2026/12/14 10:00:00,2026/12/14 11:00:00");
    // The recordings are still there, but a running operation hides them and the log reports -1.
    hal_->dataOptState = 1;  // a data operation runs
    c = Check(out_, PtlNovatelPackage_RAWDATALIST(&s, out_, &hd_));
    EXPECT_EQ(c.text, std::string("#RAWDATALISTA") + kHeadCom1 + "-1");
    hal_->dataOptState = 0;
    SetRecordings({});
    c = Check(out_, PtlNovatelPackage_RAWDATALIST(&s, out_, &hd_));
    EXPECT_EQ(c.text, std::string("#RAWDATALISTA") + kHeadCom1 + "-1") << "no list";
    s.format = 2;
    EXPECT_EQ(PtlNovatelPackage_RAWDATALIST(&s, out_, &hd_), 0);
    const RawDataList list{};
    // A negative count and a missing recording list are each refused with 0, so no frame with a
    // meaningless body goes out.
    EXPECT_EQ(PtlNovatelOut_SetDATAOPTLISTA(out_, 8192, &hd_, nullptr, -1, &list, 1), 0);
    EXPECT_EQ(PtlNovatelOut_SetDATAOPTLISTA(out_, 8192, &hd_, nullptr, 0, nullptr, 1), 0);
}

// The dispatch rows reach these packagers.
TEST_F(StatusLogs, DispatchRows) {
    for (int row : {95, 96, 97, 98, 99, 122, 134, 137, 138, 139, 144, 172, 177, 180, 182, 184, 186, 188})
        EXPECT_NE(ProcPackDist_Packager(row), nullptr) << row;
    auto sol = std::make_unique<SolutionRecord>();
    // An all-zero solution is enough here, since the base position comes from the configuration
    // and not from the epoch.
    std::memset(sol.get(), 0, sizeof *sol);
    LogSubscription s = Sub(3, 144, 1);
    const int n = ProcPackDist_Pack(sol.get(), &s, reinterpret_cast<uint8_t*>(out_));
    EXPECT_EQ(std::string(out_, 12), "#REFSTATIONA");
    EXPECT_GT(n, 0);
}

}  // namespace
