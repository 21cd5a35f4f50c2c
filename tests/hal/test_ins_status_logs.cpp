// The INS status logs: INSCALSTATUS once per new estimate for every ONCHANGED
// subscriber, INSUPDATESTATUS's odometer and heading states and its solution type,
// INSCONFIG's variable body in all forms (CRC through the independent reader), the
// decoders and their refusals, and no INSSELFCHECK in binary.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/output/ins_pack.h"
#include "hal/output/self_check.h"
#include "ins/ins_context.h"
#include "log_header.h"
#include "ptl/command_tables.h"
#include "ptl/ins_logs.h"
#include "ptl/ins_status_logs.h"
#include "ptl/novatel_oracle.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "hal_record.h"

namespace {

// Checks the INS status logs, whose content comes from the navigation context, a configuration
// report or a self-check report rather than from the solution record alone. The fixture wires a
// fresh context into the hal record, and the tests set its fields, build frames and look for
// literal text, byte offsets and read-back values. INSCALSTATUS also remembers what it has sent,
// so the order of calls within its test is part of what is tested.
LogHeaderInfo Header(int row) {
    return TestLogHeader(getComID(row), {.seconds = 10.0, .swVersion = 0});
}

// Fields not set here stay zero. The port matters for ONCHANGED logs, because the memory of sent
// estimates is kept per port.
LogSubscription Sub(int port, int row, int format, int trigger) {
    LogSubscription s{};
    s.port = static_cast<uint16_t>(port);
    s.logIndex = static_cast<uint16_t>(row);
    s.format = static_cast<uint8_t>(format);
    s.trigger = static_cast<uint8_t>(trigger);
    return s;
}

// nav_ owns the context while hal_ only borrows its address. TearDown runs before the members are
// destroyed, so the hal record is released while the context still exists.
class InsStatusLogs : public ::testing::Test {
  protected:
    void SetUp() override {
        tracelevel(1);
        hal_.Bare();
        nav_.reset(new nav_context{});
        hal_->ins = nav_.get();
        // The sent-estimate memory outlives a test; without the reset, an earlier test using the
        // same port and time could suppress the first frame.
        InsPack_ResetCalStatusMemory();
    }
    void TearDown() override { hal_.Release(); }
    // A result of 0 or below becomes an empty string, so callers cannot tell nothing to send from
    // a refusal.
    std::string Build(int (*pack)(const LogSubscription*, uint8_t*, LogHeaderInfo*),
                      const LogSubscription& sub, int row) {
        LogHeaderInfo hd = Header(row);
        int n = pack(&sub, buf_.data(), &hd);
        return n > 0 ? std::string(reinterpret_cast<char*>(buf_.data()), n) : std::string();
    }
    HalRecord hal_;
    std::unique_ptr<nav_context> nav_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(8192);
};

}  // namespace

TEST_F(InsStatusLogs, CalStatusOncePerEstimateForEverySubscriber) {
    // rotTime identifies the estimate and rotResult 3 prints as CALIBRATED. The angle is in
    // radians: 0.01 prints as 0.5730 degrees, and index 1 appears as the first angle of the log.
    nav_->result.rotTime = 100.0;
    nav_->result.rotResult = 3;
    nav_->result.rotAngles[1] = 0.01;
    const LogSubscription a = Sub(5, 238, 1, kTrigOnChanged), b = Sub(6, 238, 1, kTrigOnChanged);
    const std::string first = Build(PtlNovatelPackage_INSCALSTATUS, a, 238);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find(";RBV,0.5730,"), std::string::npos) << first;
    EXPECT_NE(first.find(",CALIBRATED,0*"), std::string::npos) << first;
    EXPECT_FALSE(Build(PtlNovatelPackage_INSCALSTATUS, b, 238).empty());  // the second port gets it too
    // The estimate time is unchanged and both ports have had it, so neither gets it again.
    EXPECT_TRUE(Build(PtlNovatelPackage_INSCALSTATUS, a, 238).empty());
    EXPECT_TRUE(Build(PtlNovatelPackage_INSCALSTATUS, b, 238).empty());
    // A new time makes the estimate due again. The ports now ask in the opposite order, to show
    // that the first one served does not use it up for the other.
    nav_->result.rotTime = 101.0;
    EXPECT_FALSE(Build(PtlNovatelPackage_INSCALSTATUS, b, 238).empty());
    EXPECT_FALSE(Build(PtlNovatelPackage_INSCALSTATUS, a, 238).empty());
    // ONTIME: every time.
    EXPECT_FALSE(Build(PtlNovatelPackage_INSCALSTATUS, Sub(5, 238, 0, kTrigOnTime), 238).empty());
    // Binary, read back; the reader agrees on the CRC.
    const std::string bin = Build(PtlNovatelPackage_INSCALSTATUS, Sub(7, 238, 2, kTrigOnTime), 238);
    // Header 28, body 36 and CRC 4.
    ASSERT_EQ(bin.size(), 68u);
    LogHeaderInfo hb{};
    InsCalStatusLog got{};
    ASSERT_EQ(PtlNovatelOut_GetInsCalStatusb(reinterpret_cast<const uint8_t*>(bin.data()), 68, &hb, &got), 0);
    // The type printed as RBV in text reads back as 2 here, whereas INSCONFIG's binary body uses
    // 11 for RBV; the codes are not interchangeable between the two logs.
    EXPECT_EQ(got.offsetType, 2u);
    EXPECT_EQ(got.status, 3u);
    EXPECT_EQ(got.updates, 0u);
    ConsoleCapture cap;
    EXPECT_EQ(PtlNovatelOut_GetInsCalStatusb(reinterpret_cast<const uint8_t*>(bin.data()), 67, &hb, &got),
              -97);
    const auto checked = NovatelCheck({first, bin});
    // Without the count, an empty answer from the reader would pass the loop below unnoticed.
    ASSERT_EQ(checked.size(), 2u);
    for (const auto& line : checked) EXPECT_EQ(JsonField(line, "crc_ok"), "true") << line;
    // No context: nothing.
    hal_->ins = nullptr;
    // ONTIME on an unused port rules out the sent-estimate memory as the reason for the empty
    // result.
    EXPECT_TRUE(Build(PtlNovatelPackage_INSCALSTATUS, Sub(8, 238, 1, kTrigOnTime), 238).empty());
}

TEST_F(InsStatusLogs, UpdateStatus) {
    InsPvaRecord rec{};
    rec.posType = 4;  // NARROW_INT: INS_RTKFIXED
    // Bit 6 of the masks stands for the odometer and bit 2 for the heading. A kind not enabled
    // gives 0 and one enabled and used gives 2. An odometer that is enabled but unused gives 4, or
    // 6 when its wheel code is 0.
    struct Case {
        uint32_t enabled;
        int32_t wheel;
        int32_t used;
        int dmi, heading;
    } cases[] = {
        {0, 0, 0, 0, 0},                       // nothing active
        {1u << 6, 0, 0, 6, 0},                 // odometer active, no wheel switched on: DISABLED
        {1u << 6, 3, 1 << 6, 2, 0},            // used
        {1u << 6 | 1u << 2, 3, 1 << 2, 4, 2},  // heading used; odometer neither used nor in the second mask
    };
    for (const Case& c : cases) {
        // The context is shared by the cases, so all three inputs are set afresh and nothing
        // carries over.
        nav_->config.process.enabledKinds = c.enabled;
        nav_->config.process.wheelCodes[0] = c.wheel;
        nav_->result.updateKinds = c.used;
        InsUpdateStatusRecord st{};
        ASSERT_EQ(GetInsUpdateStatus(&rec, nav_.get(), &st), 0);
        EXPECT_EQ(st.solutionType, 15);
        EXPECT_EQ(st.dmiStatus, c.dmi) << c.enabled;
        EXPECT_EQ(st.headingStatus, c.heading) << c.enabled;
    }
    InsUpdateStatusRecord st{};
    EXPECT_EQ(GetInsUpdateStatus(&rec, nullptr, &st), -1);
    // The last case left the heading bit in updateKinds. With only the odometer enabled now, the
    // text must still say INACTIVE for the heading: being used does not count without being
    // enabled.
    nav_->config.process.enabledKinds = 1u << 6;
    nav_->config.process.wheelCodes[0] = 0;
    LogHeaderInfo hd = Header(241);
    LogSubscription sub = Sub(5, 241, 1, kTrigOnNew);
    int n = PtlNovatelPackage_INSUPDATESTATUS(&rec, &sub, buf_.data(), &hd);
    ASSERT_GT(n, 0);
    const std::string text(reinterpret_cast<char*>(buf_.data()), n);
    EXPECT_NE(text.find(";INS_RTKFIXED,0,0,0,DISABLED,INACTIVE,"), std::string::npos) << text;
    sub.format = 2;
    n = PtlNovatelPackage_INSUPDATESTATUS(&rec, &sub, buf_.data(), &hd);
    // Header 28, body 40 and CRC 4.
    ASSERT_EQ(n, 72);
    EXPECT_EQ(buf_[28], 15);  // the binary solution type is the index 11-17
    InsUpdateStatusRecord back{};
    LogHeaderInfo hb{};
    ASSERT_EQ(PtlNovatelOut_GetInsUpdateStatusb(buf_.data(), n, &hb, &back), 0);
    EXPECT_EQ(back.solutionType, 15);
    EXPECT_EQ(back.dmiStatus, 6);
    const auto checked = NovatelCheck({text, std::string(reinterpret_cast<char*>(buf_.data()), n)});
    for (const auto& line : checked) EXPECT_EQ(JsonField(line, "crc_ok"), "true") << line;
}

// The body grows with the two counts, so text, binary and decoder have to agree on where the
// entries start. The report holds small list indexes, which text turns into names and binary into
// codes.
TEST_F(InsStatusLogs, InsConfigForms) {
    InsConfigReport c{};
    c.imuType = 13;
    c.alignVel = 5;
    c.heaveWindow = 20;
    c.updates = 0x15;
    c.translationCount = 1;
    // Type 0 is ANT1 among the translations, and the last value, 4, prints as FROM_COMMAND.
    c.translation[0] = InsConfigTranslation{0, 0, {0.1, -0.2, 1.5}, {0.01, 0.01, 0.02}, 4};
    // An empty list still prints its count, which is the 0 just before the asterisk in the ASCII
    // check.
    c.rotationCount = 0;
    LogHeaderInfo hd = Header(244);
    std::vector<char> t(8192);
    int n = PtlNovatelOut_SetInsConfiga(t.data(), 8192, &hd, &c, 1);
    ASSERT_GT(n, 0);
    const std::string ascii(t.data(), n);
    EXPECT_NE(ascii.find(",1,ANT1,"), std::string::npos) << ascii;
    EXPECT_NE(ascii.find(",0.1000,-0.2000,1.5000,0.0100,0.0100,0.0200,FROM_COMMAND,0*"), std::string::npos)
        << ascii;
    EXPECT_NE(ascii.find(",ROVER,FALSE,"), std::string::npos);
    n = PtlNovatelOut_SetInsConfiga(t.data(), 8192, &hd, &c, 0);
    ASSERT_GT(n, 0);
    const std::string abbrev(t.data(), n);
    // The abbreviated form puts the counts and entries on lines of their own.
    EXPECT_NE(abbrev.find("\r\n<    1\r\n<    ANT1 "), std::string::npos) << abbrev;
    EXPECT_NE(abbrev.find("FROM_COMMAND\r\n<    0\r\n"), std::string::npos) << abbrev;
    c.rotationCount = 2;
    c.rotation[0] = InsConfigRotation{0, 0, {1, 2, 3}, {0.5, 0.5, 0.5}, 3};
    c.rotation[1] = InsConfigRotation{1, 0, {0, 0, 90}, {0, 0, 0}, 4};
    n = PtlNovatelOut_SetInsConfigb(buf_.data(), 8192, &hd, &c);
    // The 68 bytes are the fixed part with both counts; one translation and two rotations add 36
    // each, 208 bytes in total.
    ASSERT_EQ(n, 28 + 68 + 36 * 3 + 4);
    EXPECT_EQ(buf_[28 + 64], 1);    // ANT1's binary code
    // The translation entry starts at body offset 64 and ends at 100, the rotation count takes
    // four bytes, and the first rotation starts at 104. With another translation this offset would
    // move by 36.
    EXPECT_EQ(buf_[28 + 104], 11);  // RBV's
    InsConfigReport back{};
    LogHeaderInfo hb{};
    ASSERT_EQ(PtlNovatelOut_GetInsConfigb(buf_.data(), n, &hb, &back), 0);
    EXPECT_EQ(back.imuType, 13u);
    EXPECT_EQ(back.translationCount, 1u);
    EXPECT_EQ(back.rotationCount, 2u);
    // The decoder returns the binary code 1, not the index 0 that was encoded, so a decoded report
    // cannot be compared field by field with its source.
    EXPECT_EQ(back.translation[0].type, 1u);
    EXPECT_NEAR(back.translation[0].offset[2], 1.5, 1e-6);
    EXPECT_NEAR(back.rotation[1].angle[2], 90, 1e-6);
    ConsoleCapture cap;
    // The length is checked in stages, as the counts become readable. 91 is one short of the fixed
    // part, 131 one short of the translation plus the rotation count, and 207 one short of the
    // whole frame.
    EXPECT_EQ(PtlNovatelOut_GetInsConfigb(buf_.data(), 91, &hb, &back), -97);
    EXPECT_EQ(PtlNovatelOut_GetInsConfigb(buf_.data(), 92 + 36 + 4 - 1, &hb, &back), -97);
    EXPECT_EQ(PtlNovatelOut_GetInsConfigb(buf_.data(), 92 + 36 + 4 + 72 + 4 - 1, &hb, &back), -97);
    EXPECT_NE(cap.text().find("(maxByteLen >= 92 + pConfig->nNumTrans*36 + 4)"), std::string::npos);
    const auto checked =
        NovatelCheck({ascii, std::string(reinterpret_cast<char*>(buf_.data()), static_cast<size_t>(n))});
    for (const auto& line : checked) EXPECT_EQ(JsonField(line, "crc_ok"), "true") << line;
}

// The result tells the cases apart: -1 when no report is set, 0 when a report exists but the form
// does not, and a positive length otherwise.
TEST_F(InsStatusLogs, SelfCheckForms) {
    InsPvaRecord rec{};
    rec.week = 2300;
    rec.sow = 10.0;
    // Self check off: -1, nothing sent, in every form.
    ProcSelfCheck_SetInsSelfCheckForTest(nullptr);
    for (int format : {0, 1}) {
        LogSubscription sub = Sub(5, 247, format, kTrigOnNew);
        EXPECT_EQ(InsPack_StatusLog(&rec, &sub, buf_.data()), -1);
    }
    // Fields left at zero matter too: ant2Good is not set, so the second antenna prints BAD
    // despite its 9 satellites.
    InsSelfCheckReport r{};
    r.ant1Good = 1;
    r.ant1Sats = 12;
    r.ant2Sats = 9;
    r.rtkQuality = 1;  // fixed: NARROW_INT
    r.dualAntQuality = 5;
    r.leverArmSet = 1;
    r.leverArmConsistent = 1;
    r.leverArm[2] = 1.25;
    std::strcpy(r.diagram, "  +--+\r\n");
    r.rbvStatus = 3;
    r.checkCount = 4;
    // The ranges 10 to 14, 50 to 54 and 80 to 87 do not overlap, so a swapped or shifted array
    // shows up in the text.
    for (int i = 0; i < 5; ++i) r.checkWords[i] = 10 + i, r.status2[i] = 50 + i;
    for (int i = 0; i < 8; ++i) r.status1[i] = 80 + i;
    ProcSelfCheck_SetInsSelfCheckForTest(&r);
    LogSubscription sub = Sub(5, 247, 2, kTrigOnNew);
    EXPECT_EQ(InsPack_StatusLog(&rec, &sub, buf_.data()), 0);  // no binary form
    sub.format = 1;
    int n = InsPack_StatusLog(&rec, &sub, buf_.data());
    ASSERT_GT(n, 0);
    const std::string ascii(reinterpret_cast<char*>(buf_.data()), n);
    // The order differs from that of the report: satellites 12 and 9, the check words, the count
    // 4, then status1 ahead of status2.
    EXPECT_NE(ascii.find(
                  ";2300,10.000,1,5,12,9,10,11,12,13,14,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,80,81,82,83,84,"
                  "85,86,87,50,51,52,53,54*"),
              std::string::npos)
        << ascii;
    sub.format = 0;
    n = InsPack_StatusLog(&rec, &sub, buf_.data());
    ASSERT_GT(n, 0);
    const std::string abbrev(reinterpret_cast<char*>(buf_.data()), n);
    // Numbers become words here, and the diagram line gets the same prefix as the others, so its
    // own two blanks follow the four of the prefix.
    for (const char* line :
         {"<    ANT1: OK\r\n", "<    ANT2: BAD\r\n", "<    RTKStatus: NARROW_INT\r\n",
          "<    DualAntStatus: SINGLE\r\n", "<    LeverArm: OK\r\n",
          "<    LeverArmValue: 0.000 0.000 1.250 0.000 0.000 0.000\r\n", "<      +--+\r\n<    RBV: BAD",
          "<    RBVStatus: CALIBRATED\r\n", "<    Status2: 50 51 52 53 54\r\n"})
        EXPECT_NE(abbrev.find(line), std::string::npos) << line << "\n" << abbrev;
    // The report is set globally, so it is cleared before r goes out of scope and before another
    // test runs.
    ProcSelfCheck_SetInsSelfCheckForTest(nullptr);
    // Only the ASCII frame goes to the reader, as the abbreviated form carries no CRC.
    const auto checked = NovatelCheck({ascii});
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(JsonField(checked[0], "crc_ok"), "true");
}
