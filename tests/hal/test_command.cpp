// The command dispatcher and its replies, LOG/UNLOG/UNLOGALL with their
// immediate outputs, and the $-sentence handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/command_nmea.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/output/pack.h"
#include "hal/output/schedule.h"
#include "hal/storage/firmware_update.h"
#include "hal/storage/navfiles.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "../ptl/novatel_oracle.h"
#include "gnss/satno.h"
#include "ptl/log_command.h"
#include "ptl/log_records.h"
#include "runtime/dlink.h"
#include "stream/stream.h"
#include "hal_record.h"

using namespace module_test;

namespace {

// One dispatcher call as the tests see it: the return code, and the reply text copied up to its
// terminating zero. The two are checked separately because a reply of <OK can come with -1, -2 or
// -4.
struct Answer {
    int result;
    std::string reply;
};

// Runs one command line through the dispatcher, giving the same port as both port arguments. A
// null table selects the built-in command table; ShapesAndPromptComposition passes its own. The
// line is handed over as pointer and length, so an unterminated or overlong line reaches the
// dispatcher exactly as written.
Answer Dispatch(const std::string& line, int port = 1, int restricted = 0,
                const CommandEntry* table = nullptr) {
    // Kept between calls and not cleared here, so text from an earlier call would show up in the
    // next Answer if the dispatcher returned without ending its reply. Each thread gets its own
    // buffer.
    static thread_local std::vector<char> reply(kReplySize);
    Answer a;
    a.result = table ? decode_novatelCmdWith(table, line.data(), static_cast<int>(line.size()), port, port,
                                             reply.data(), kReplySize, restricted)
                     : decode_novatelCmd(line.data(), static_cast<int>(line.size()), port, port, reply.data(),
                                         kReplySize, restricted);
    // The assignment copies, so an Answer stays valid after the next Dispatch overwrites the
    // buffer.
    a.reply = reply.data();
    return a;
}

// Takes a snapshot of the subscription list. Size and entries are read under the list's own lock
// and copied out, so the checks work on values that later commands cannot change.
std::vector<LogSubscription> List() {
    DBLink* list = DBLink_Get();
    semTake(list->lock, WAIT_FOREVER);
    std::vector<LogSubscription> out;
    for (int i = 0; i < dlink_size(list); ++i) out.push_back(*dlink_get(list, i));
    semGive(list->lock);
    return out;
}

// The subscription list is shared by the whole process, so it is created once and emptied before
// each test; without that, size checks would count entries left by the test before.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A function-local static runs DBLinkInitial a single time per process. Later set-ups see
        // the remembered result, and the assertion stops a test before it touches a list that was
        // not made.
        static bool made = DBLinkInitial() == 0;
        ASSERT_TRUE(made);
        dlink_emptyFF(DBLink_Get());
    }
};

TEST_F(CommandTest, TableRowsFollowTheCommandNames) {
    // The command table and the name array are parallel: one index must mean the same command in
    // both, so a row added to one needs its partner at the same place in the other.
    for (int i = 0; i < kCommandNum; ++i) EXPECT_STREQ(kCommandTable[i].name, m_pCommandName[i]) << i;
    EXPECT_EQ(kCommandTable[kCmdKavex].shape, kShapeRefused);
    int restrictedOk = 0;
    // Adds up the flags, so this pins how many commands a restricted caller may use. Opening
    // another command to restricted ports has to change the number here on purpose.
    for (const CommandEntry& e : kCommandTable) restrictedOk += e.restrictedOk;
    EXPECT_EQ(restrictedOk, 3);
}

TEST_F(CommandTest, DispatcherBufferLineEndsAndRefusals) {
    // A reply buffer below 8,320 bytes: refused, the buffer untouched.
    std::vector<char> small(8319, 'x');
    // 14 is the length of the line with its CR LF, and 8319 is one byte below the smallest
    // accepted reply size. The line itself is valid, so the -2 can come from the buffer size
    // alone.
    EXPECT_EQ(decode_novatelCmd("LOG BESTPOSA\r\n", 14, 1, 1, small.data(), 8319, 0), -2);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(8319, 'x'));

    struct Case {
        std::string line;
        // The port also decides the name in the prompt's second line: 1 gives COM1, 5 gives ICOM1
        // and 6 gives ICOM2.
        int port, restricted, result;
        std::string reply;
    } cases[] = {
        {"LOG BESTPOSA", 1, 0, -3, ""},
        {"LOG BESTPOSA ONTIME 1 " + std::string(120, ' '), 1, 0, -2, ""},
        {"FOO 1", 1, 0, -2, "<ERROR:Invalid Message ID\r\n[COM1]\r\n"},
        {"FOO 1\r\n", 2, 0, -2, "<ERROR:Invalid Message ID\r\n[COM2]\r\n"},
        {"UNLOGAL\r\n", 2, 0, -2, "<ERROR:Invalid Message ID\r\n[COM2]\r\n"},
        {"<OK\r\n", 2, 0, -2, "<ERROR:Invalid Message ID\r\n[COM2]\r\n"},
        {"#BESTPOSA,COM1\r\n", 2, 0, -2, "<ERROR:Invalid Message ID\r\n[COM2]\r\n"},
        {"KAVEX\r\n", 1, 0, -2, "<ERROR:\r\n[COM1]\r\n"},
        {"kavex\r\n", 5, 0, -2, "<ERROR:\r\n[ICOM1]\r\n"},
        {"TRACELEVEL 9\r\n", 1, 0, -2, "<ERROR:Invalid Level\r\n[COM1]\r\n"},
        {"ECUTOFF 10\r\n", 6, 1, -2, ""},
        {"UNLOGALL\r\n", 6, 1, -2, ""},
        {"LOG BESTPOSA\r\n", 6, 1, -1, "<OK\r\n[ICOM2]\r\n"},
        {"LOG\r\n", 1, 0, -2, "<ERROR:Missing Message Field\r\n[COM1]\r\n"},
        {"LOG COM1,BESTPOSA\r\n", 1, 0, -2, "<ERROR:Invalid Message Field\r\n[COM1]\r\n"},
        {"INTERFACEMODE NONE\r\n", 6, 1, -2, "<ERROR:Empty txtype\r\n[ICOM2]\r\n"},
    };
    // A known command without a line end gives -3 and no reply while it is short, but -2 once
    // padded to 142 bytes; an unknown name is answered even without a line end. On a restricted
    // port, refused commands such as ECUTOFF stay silent, while LOG is still served and
    // INTERFACEMODE reports its own error.
    for (const Case& c : cases) {
        Answer a = Dispatch(c.line, c.port, c.restricted);
        EXPECT_EQ(a.result, c.result) << c.line;
        EXPECT_EQ(a.reply, c.reply) << c.line;
    }
    // A line of 8,193 bytes: ERROR with an empty text.
    Answer a = Dispatch("LOG " + std::string(8187, 'A') + "\r\n");
    // The length adds up as 4 + 8187 + 2 = 8193, one more than 8192.
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.reply, "<ERROR:\r\n[COM1]\r\n");
}

// A table of the other shapes, with a printer whose lines can outgrow the reply.
int g_printLength = 0;
// What TestSetter returns: -1 stands for success, -2 is eNvtERR and makes it write its two
// messages.
int g_setterResult = -1;
// What TestAction returns: 0 for success, -2 for failure with an error text.
int g_actionResult = 0;
// Counts the calls of TestAction, which shows that a silent action ran although its reply is
// empty.
int g_actions = 0;
// Chooses its outcome from the line length, which includes CR LF: 7 is a bare RESET and counts as
// empty, 9 for "RESET 1" is accepted, and more than 20 is an error with a text.
int TestParser(const char*, int length, void*, char* error) {
    if (length == 7) return eNvtEMPTY;  // "RESET\r\n": no argument
    if (length > 20) {
        NVTSetError(error, "Too long");
        return eNvtERR;
    }
    return eNvtOK;
}
// On failure it writes a different message to each of its two outputs, so the reply reveals which
// one the dispatcher used for a given table row.
int TestSetter(const void*, char* error, char* reply) {
    if (g_setterResult == eNvtERR) {
        NVTSetError(error, "by text");
        std::strcpy(reply, "by reply\r\n");
    }
    return g_setterResult;
}
// Fills the reply with g_printLength letters and a terminating zero, so the buffer it is given
// needs one byte more than that length. The returned length leaves the zero out.
int TestPrinter(char* reply) {
    std::memset(reply, 'p', static_cast<size_t>(g_printLength));
    reply[g_printLength] = 0;
    return g_printLength;
}
// Sets an error text on failure even when called for the silent row, so an empty reply there
// proves that the dispatcher dropped the text.
int TestAction(const CommandCall& c) {
    ++g_actions;
    if (g_actionResult == eNvtERR) NVTSetError(c.error, "failed");
    return g_actionResult;
}

TEST_F(CommandTest, ShapesAndPromptComposition) {
    // The dispatcher receives just a pointer, with no row count, so the table must have the full
    // kCommandNum rows. Rows not filled in below stay value-initialized.
    std::vector<CommandEntry> table(kCommandNum);
    table[3] = {.name = "RESET",
                .shape = kShapeSetting,
                .parser = TestParser,
                .setter = TestSetter,
                .printer = TestPrinter};
    // Same callbacks as RESET apart from setterMsgInReply, which moves the setter's message: the
    // prompt's error text stays empty and what the setter wrote to the reply follows the prompt.
    table[4] = {.name = "FRESET",
                .shape = kShapeSetting,
                .setterMsgInReply = 1,
                .parser = TestParser,
                .setter = TestSetter,
                .printer = TestPrinter};
    table[5] = {.name = "ADJUST1PPS", .shape = kShapeAction, .action = TestAction};
    table[6] = {.name = "ASSIGN", .shape = kShapeSilentAction, .action = TestAction};
    table[7] = {.name = "ASSIGNALL", .shape = kShapeNoEffect, .parser = TestParser};

    // A setting without an argument takes the parser's empty result to the printer and returns -4;
    // the setter is not what answers here.
    g_printLength = 100;
    Answer a = Dispatch("RESET\r\n", 1, 0, table.data());
    EXPECT_EQ(a.result, -4);
    EXPECT_EQ(a.reply, "<OK\r\n[COM1]\r\n" + std::string(100, 'p')) << "the prompt comes first";
    // The prompt "<OK", CR LF, "[COM1]", CR LF is 13 characters, so 8306 printed characters make
    // 8319 in total, the longest reply that keeps its printed part.
    g_printLength = 8320 - 13 - 1;
    a = Dispatch("RESET\r\n", 1, 0, table.data());
    EXPECT_EQ(a.reply.size(), 8320u - 1) << "printed lines and prompt just below 8,320 stay";
    // One character more gives 13 + 8307 = 8320, and the whole printed part is dropped rather than
    // cut short.
    g_printLength = 8320 - 13;
    a = Dispatch("RESET\r\n", 1, 0, table.data());
    EXPECT_EQ(a.reply, "<OK\r\n[COM1]\r\n") << "reaching 8,320 leaves the prompt alone";

    g_setterResult = -1;
    a = Dispatch("RESET 1\r\n", 1, 0, table.data());
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.reply, "<OK\r\n[COM1]\r\n");
    // From here the setter fails. RESET shows the text left in the error buffer, FRESET the one
    // left in the reply.
    g_setterResult = -2;
    a = Dispatch("RESET 1\r\n", 1, 0, table.data());
    EXPECT_EQ(a.reply, "<ERROR:by text\r\n[COM1]\r\n");
    a = Dispatch("FRESET 1\r\n", 1, 0, table.data());
    EXPECT_EQ(a.reply, "<ERROR:\r\n[COM1]\r\nby reply\r\n");
    // The setter is still set to fail with "by text", so seeing "Too long" shows that a parser
    // error ends the command before the setter has a say.
    a = Dispatch("RESET 1 xxxxxxxxxxxxxxxxxxx\r\n", 1, 0, table.data());
    EXPECT_EQ(a.reply, "<ERROR:Too long\r\n[COM1]\r\n");

    g_actions = 0;
    g_actionResult = 0;
    // An action row returns -2 even when it succeeds and answers <OK, so for this shape the
    // outcome has to be read from the reply and not from the result.
    a = Dispatch("ADJUST1PPS\r\n", 3, 0, table.data());
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.reply, "<OK\r\n[COM3]\r\n");
    g_actionResult = -2;
    a = Dispatch("ADJUST1PPS\r\n", 3, 0, table.data());
    EXPECT_EQ(a.reply, "<ERROR:failed\r\n[COM3]\r\n");
    a = Dispatch("ASSIGN\r\n", 3, 0, table.data());
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.reply, "");
    // Two calls through ADJUST1PPS and one through ASSIGN.
    EXPECT_EQ(g_actions, 3);
    // This row has a parser but neither setter nor action: a line that parses is acknowledged with
    // <OK and -1 and nothing else happens.
    a = Dispatch("ASSIGNALL 1\r\n", 3, 0, table.data());
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.reply, "<OK\r\n[COM3]\r\n");

    // Text already in the reply is kept. Kind 1 leaves "held" as it is, while kind 2 puts its
    // prompt in front of it.
    std::vector<char> reply(kReplyMin, 0);
    std::strcpy(reply.data(), "held");
    respondInstruct(reply.data(), 1, 1, "x");
    EXPECT_STREQ(reply.data(), "held");
    respondInstruct(reply.data(), 2, 24, "Ask");
    EXPECT_STREQ(reply.data(), "<PROMPT:Ask\r\n[NOPORT]\r\nheld");
    // Emptied first, so that the expected text is the prompt alone. Port 99 has no name and is
    // printed as [eNvtERR].
    reply[0] = 0;
    respondInstruct(reply.data(), -1, 99, "x");
    EXPECT_STREQ(reply.data(), "<ERROR:x\r\n[eNvtERR]\r\n");
}

TEST_F(CommandTest, LogStoresReplacesAndHolds) {
    EXPECT_EQ(Dispatch("LOG BESTPOSA\r\n").reply, "<OK\r\n[COM1]\r\n");
    auto l = List();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].port, 1);
    EXPECT_EQ(l[0].logIndex, 104);
    EXPECT_EQ(l[0].format, 1);
    EXPECT_EQ(l[0].trigger, kTrigOnce);
    // Port, log and format form the key of a subscription. This line has the same key as the first
    // one, so it changes that entry's trigger and period and adds none.
    Dispatch("LOG BESTPOSA ONTIME 1\r\n");
    // Period and offset are given in seconds and stored in milliseconds: 2.01 becomes 2010 and 0.5
    // becomes 500. BESTPOSB differs from BESTPOSA in format, so it gets its own entry.
    Dispatch("LOG BESTPOSB ONTIME 2.01 0.5 HOLD\r\n");
    // A port named in the line wins over the port the line came in on: this arrives on 5 and is
    // stored for 2, although the prompt of such a line names the sender, as the ICOM1 reply below
    // shows.
    Dispatch("LOG COM2 GPGGA ONTIME 0.5\r\n", 5);
    Dispatch("LOG THISPORT GPGSV\r\n", 3);
    Dispatch("LOG COM GPRMC\r\n", 4);
    l = List();
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0].trigger, kTrigOnTime);
    EXPECT_EQ(l[0].period, 1000) << "replaced in place";
    EXPECT_EQ(l[1].format, 2);
    EXPECT_EQ(l[1].period, 2010) << "rounded to the nearest millisecond";
    EXPECT_EQ(l[1].offset, 500);
    EXPECT_EQ(l[1].hold, 1);
    EXPECT_EQ(l[2].port, 2);
    EXPECT_EQ(l[2].period, 500);
    EXPECT_EQ(l[3].port, 3) << "THISPORT is the line's port";
    EXPECT_EQ(l[4].port, 4) << "the group word COM is the line's port";
    dlink_emptyFF(DBLink_Get());
    EXPECT_EQ(Dispatch("LOG COM2 BESTPOSA ONTIME 1\r\n", 5).reply, "<OK\r\n[ICOM1]\r\n");
    l = List();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].port, 2);
    EXPECT_EQ(l[0].logIndex, 104);
    EXPECT_EQ(l[0].format, 1);
    EXPECT_EQ(l[0].trigger, kTrigOnTime);
    EXPECT_EQ(l[0].period, 1000);
    Dispatch("LOG BESTPOSA ONTIME 1\r\n");
    Dispatch("LOG BESTPOSB ONTIME 2.01 0.5 HOLD\r\n");
    Dispatch("LOG COM2 GPGGA ONTIME 0.5\r\n", 5);
    Dispatch("LOG THISPORT GPGSV\r\n", 3);
    Dispatch("LOG COM GPRMC\r\n", 4);
    // Entry 0 is the COM2 BESTPOSA stored just above. Removing it by index leaves the same five
    // subscriptions as before the list was emptied.
    dlink_delete(DBLink_Get(), 0);

    EXPECT_EQ(Dispatch("UNLOG BESTPOSA\r\n").reply, "<OK\r\n[COM1]\r\n");
    // Removing what is no longer there returns -1 just like success, and only the reply tells the
    // two apart.
    Answer a = Dispatch("UNLOG BESTPOSA\r\n");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.reply, "<ERROR:Requested log does not exist\r\n[COM1]\r\n");
    EXPECT_EQ(Dispatch("UNLOG COM1 BESTPOSB\r\n", 7).reply, "<OK\r\n[ICOM3]\r\n")
        << "hold does not protect from UNLOG";

    // UNLOGALL keeps held entries unless told TRUE.
    Dispatch("LOG BESTPOSA ONTIME 1 0 HOLD\r\n");
    Dispatch("LOG BESTVELA ONTIME 1\r\n");
    Dispatch("LOG COM2 BESTVELA ONTIME 1 0 HOLD\r\n");
    // Without a port UNLOGALL covers all ports: the unheld entries on ports 1 to 4 go, and the two
    // held ones on ports 1 and 2 remain.
    a = Dispatch("UNLOGALL\r\n");
    EXPECT_EQ(a.reply, "<OK\r\n[COM1]\r\n");
    l = List();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].logIndex, 104);
    EXPECT_EQ(l[1].port, 2);
    // TRUE releases held entries too, but with a port named it stays within that port, so the held
    // COM2 entry survives until the plain UNLOGALL TRUE below.
    Dispatch("UNLOGALL COM1 TRUE\r\n");
    l = List();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].port, 2);
    Dispatch("UNLOGALL THISPORT TRUE\r\n", 1);
    EXPECT_EQ(List().size(), 1u) << "THISPORT is the line's port, not every port";
    EXPECT_EQ(Dispatch("UNLOGALL MAYBE\r\n").reply, "<ERROR:Invalid Log Hold\r\n[COM1]\r\n");
    Dispatch("UNLOGALL TRUE\r\n");
    EXPECT_EQ(List().size(), 0u);
}

TEST_F(CommandTest, LogGroupsAllAndAFullList) {
    struct Case {
        const char* line;
        int result;
        const char* reply;
    } cases[] = {
        {"LOG BASELINE\r\n", -1, "<ERROR:\r\n[COM1]\r\n"},
        {"LOG DIFFAGE\r\n", -1, "<ERROR:\r\n[COM1]\r\n"},
        {"LOG NULL\r\n", -2, "<ERROR:\r\n[COM1]\r\n"},
        {"LOG ALL\r\n", -1, "<ERROR:\r\n[COM1]\r\n"},
        {"LOG PJKPARA\r\n", -1,
         "<OK\r\n[COM1]\r\nPJK Paramter A:0.00; 1/F:0.000000000; B0:0.000000; L0:0.000000; N0:0.000; "
         "E0:0.000; "
         "SCALE:0.000000; HEIGHTMODE:EHT;\r\n"},
        {"LOG BESTPOSA ONCHANGED\r\n", -2, "<ERROR:Trigger ONCHANGED not valid for this log\r\n[COM1]\r\n"},
    };
    // The result does not mirror the reply: LOG BASELINE returns -1 and still answers <ERROR,
    // while LOG NULL answers the same text with -2. PJKPARA prints its values after the prompt and
    // stores nothing.
    for (const Case& c : cases) {
        Answer a = Dispatch(c.line);
        EXPECT_EQ(a.result, c.result) << c.line;
        EXPECT_EQ(a.reply, c.reply) << c.line;
    }
    EXPECT_EQ(List().size(), 0u) << "nothing of a refused line is stored";

    // 255 distinct keys fill the list; the 256th is refused, a known key still updates.
    std::vector<int> rows;  // INS and IMU outputs, INSCALSTATUS (removed by its own LOG) left out
    // Rows 190 to 291 are 102 rows; leaving out 238 to 240 makes 99 usable ones.
    for (int r = 190; r <= 291; ++r) {
        if (r < 238 || r > 240) rows.push_back(r);
    }
    for (int i = 0; i < 255; ++i) {
        char line[600];  // any row name fits
        std::snprintf(line, sizeof line, "LOG %s ONTIME 1\r\n", m_pCom[rows[i % rows.size()]].name);
        // The port rises after each full run through the 99 rows, which keeps all keys distinct: i
        // = 0 to 98 go to port 1, 99 to 197 to port 2, and 198 to 254 to port 3.
        Dispatch(line, 1 + i / static_cast<int>(rows.size()));
    }
    ASSERT_EQ(List().size(), 255u);
    Answer a = Dispatch("LOG RTCM1005 ONTIME 1\r\n", 3);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.reply, "<ERROR:Memory allocated is full!\r\n[COM3]\r\n");
    EXPECT_EQ(List().size(), 255u);
    // An update needs no free entry. The first entry was made from row 190 on port 1, and its
    // period going from 1000 to 2000 shows that this line found it.
    a = Dispatch("LOG INSPOS ONTIME 2\r\n", 1);
    EXPECT_EQ(a.reply, "<OK\r\n[COM1]\r\n");
    EXPECT_EQ(List()[0].period, 2000);
}

// A row the log table names but nothing builds is refused instead of accepted
// in silence, naming the built forms of the same log where there are some.
TEST_F(CommandTest, LogOfARowNothingBuildsIsRefused) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"LOG VERSIONA ONCE\r\n", "<ERROR:VERSIONA not available in this form, use VERSION\r\n[COM1]\r\n"},
        {"LOG VERSIONB ONCE\r\n", "<ERROR:VERSIONB not available in this form, use VERSION\r\n[COM1]\r\n"},
        {"LOG RANGEA ONTIME 1\r\n", "<ERROR:RANGEA not available in this form\r\n[COM1]\r\n"},
        {"LOG RANGECMPA ONTIME 1\r\n",
         "<ERROR:RANGECMPA not available in this form, use RANGECMPB or RANGECMPB_1\r\n[COM1]\r\n"},
        {"LOG IPSTATUSB ONCE\r\n",
         "<ERROR:IPSTATUSB not available in this form, use IPSTATUS or IPSTATUSA\r\n[COM1]\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Dispatch(c.line).reply, c.reply) << c.line;
    // Checked before the accepted forms below, since those do fill the list.
    EXPECT_EQ(List().size(), 0u);
    // The built forms are taken.
    for (const char* line :
         {"LOG RANGECMPB ONTIME 1\r\n", "LOG SATVIS2A ONTIME 1\r\n", "LOG GPSEPHEMB ONCHANGED\r\n",
          "LOG INSPVAA ONTIME 1\r\n", "LOG RTCM1005 ONTIME 1\r\n"})
        EXPECT_EQ(Dispatch(line).reply, "<OK\r\n[COM1]\r\n") << line;
}

TEST_F(CommandTest, EnuAveragingStopsOnlyWhenItsSubscriptionGoes) {
    // This first half runs before the test creates its receiver state, so it covers the list
    // handling alone.
    Dispatch("LOG ENUAVR ONTIME 1 0 HOLD\r\n");
    EXPECT_EQ(Dispatch("LOG COM2 ENUAVR ONTIME 1\r\n").reply, "<ERROR:\r\n[COM1]\r\n")
        << "another ENUAVR subscription remains";
    // One entry is left, the held one on COM1.
    Dispatch("UNLOGALL\r\n");
    EXPECT_EQ(List().size(), 1u);
    Dispatch("UNLOGALL TRUE\r\n");
    EXPECT_EQ(List().size(), 0u);

    // With a receiver state the averaging shows in the ENU-offset assist bit of its
    // INS configuration.
    HalRecord hal(HalRecord::kBare);
    // Reads the flag anew at each call, so it shows the configuration as the last command left it.
    // Bit 0x40 is the ENU-offset bit.
    auto enuOn = [&] { return (hal->config.insConfig.process.assistFlags & 0x40u) != 0; };
    Dispatch("LOG ENUAVR ONTIME 1 0 HOLD\r\n");
    EXPECT_TRUE(enuOn());
    Dispatch("UNLOGALL\r\n");
    EXPECT_TRUE(enuOn()) << "the held subscription stays, so does the averaging";
    Dispatch("UNLOGALL TRUE\r\n");
    EXPECT_FALSE(enuOn());
    // Without HOLD, a plain UNLOG of the last ENUAVR subscription is enough to clear the bit
    // again.
    Dispatch("LOG ENUAVR ONTIME 1\r\n");
    EXPECT_TRUE(enuOn());
    Dispatch("UNLOG ENUAVR\r\n");
    EXPECT_FALSE(enuOn());
}

TEST_F(CommandTest, TwoTasksChangingTheListLeaveItConsistent) {
    // Each thread has its own port and reply buffer, so what the two share is the subscription
    // list.
    auto worker = [](int port) {
        std::vector<char> reply(kReplySize);
        const char* logs[] = {"BESTPOSA", "BESTVELA", "GPGGA", "PSRDOPB"};
        for (int i = 0; i < 400; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "%s %s ONTIME 1\r\n", i % 3 == 2 ? "UNLOG" : "LOG", logs[i % 4]);
            // Every third line is rewritten as an UNLOG of the next log in the array: i = 0 and 1
            // store BESTPOSA and BESTVELA, i = 2 removes PSRDOPB, i = 5 removes GPGGA. Some of
            // these find nothing to remove, which is part of the mix.
            if (i % 3 == 2) std::snprintf(line, sizeof line, "UNLOG %s\r\n", logs[(i + 1) % 4]);
            decode_novatelCmd(line, static_cast<int>(std::strlen(line)), port, port, reply.data(), kReplySize,
                              0);
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    auto l = List();
    // Two ports times four logs gives at most eight different keys.
    EXPECT_LE(l.size(), 8u);
    // Compares each pair once on port, log and format. Two adds that both missed the existing key
    // would leave a duplicate here.
    for (size_t i = 0; i < l.size(); ++i) {
        for (size_t j = i + 1; j < l.size(); ++j) {
            EXPECT_FALSE(l[i].port == l[j].port && l[i].logIndex == l[j].logIndex &&
                         l[i].format == l[j].format)
                << "a key appears twice";
        }
    }
    EXPECT_EQ(dlink_size(DBLink_Get()), static_cast<int>(l.size()));
}

// Immediate outputs need the receiver state and the navigation block.
// The stored-file logs in a byte stream: binary frames of a 28-byte header and a
// body of file code, piece count, piece number, piece length and the bytes, each
// with its CRC-32 (checked by the independent frame reader).
struct Piece {
    // Taken from header bytes 4 and 5, low byte first.
    int messageId;
    // The first three 32-bit words of the body. The fourth, the piece length, is not stored
    // because it shows as the size of data.
    uint32_t fileType, count, number;
    std::string data;
    // False until the frame reader's verdict is filled in, so a frame it returned nothing for
    // counts as bad.
    bool crcOk;
};
// Cuts a byte stream into frames in one pass, then has all of them checked in one call and matches
// the verdicts by index. Stray bytes or a truncated frame stop the walk, and the position check
// after it reports them.
std::vector<Piece> Pieces(const std::string& bytes) {
    std::vector<Piece> out;
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 28 <= bytes.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        // The body length sits in header bytes 8 and 9, low byte first. The frame adds the 28-byte
        // header and 4 bytes of CRC to it.
        const size_t body = b[8] | b[9] << 8;
        const size_t len = 28 + body + 4;
        if (b[0] != 0xAA || b[1] != 0x44 || b[2] != 0x12 || at + len > bytes.size()) break;
        uint32_t w[4];
        std::memcpy(w, b + 28, sizeof w);
        // The data starts at 28 + 16 = 44, behind the header and the four words of the body.
        out.push_back({b[4] | b[5] << 8, w[0], w[1], w[2], bytes.substr(at + 44, w[3]), false});
        frames.push_back(bytes.substr(at, len));
        at += len;
    }
    EXPECT_EQ(at, bytes.size()) << "whole frames only";
    const std::vector<std::string> check = NovatelCheck(frames);
    for (size_t i = 0; i < out.size() && i < check.size(); ++i)
        out[i].crcOk = JsonField(check[i], "crc_ok") == "true";
    return out;
}

// Tests of what a LOG sends at once. A memory stream takes the place of a port: OpenMemory sets it
// up, Dispatch makes the module write to it, and Sent reads it back.
class ImmediateTest : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        // A fixed receiver time, so that ephemeris ages are exact: pushGps places its reference
        // times relative to it.
        hal_->epochTime = gpst2time(2300, 300000.0);
        dlink_emptyFF(DBLink_Get());
    }
    // The streams lie inside hal_, so they are closed before the base class takes the receiver
    // state down.
    void TearDown() override {
        dlink_emptyFF(DBLink_Get());
        for (Stream* st : opened_) Str_Close(st);
        HalFixture::TearDown();
    }
    // A memory stream on the slot of a port, so that what the module sends there
    // can be read back.
    void OpenMemory(int portId) {
        Stream& st = hal_->streams[ProcHal_TypeId2Stream(portId)];
        ASSERT_EQ(Str_Open(&st, STR_MEMBUF, 3, "m::1000000"), 1);
        st.portId = static_cast<decltype(st.portId)>(portId);
        opened_.push_back(&st);
    }
    // Streams to close in TearDown. The pointers refer to slots of hal_->streams and own nothing.
    std::vector<Stream*> opened_;
    // What the module queued on the stream of a port (taken off its ring).
    std::string Sent(int portId) {
        // Reading takes the bytes off the stream, so each call returns what was sent since the one
        // before. Tests rely on this to tie output to a single command.
        std::string all;
        char buf[4096];
        int n;
        while ((n = Str_GetSendData(&hal_->streams[ProcHal_TypeId2Stream(portId)], buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    // Stores a GPS ephemeris that has nothing but a satellite number and a reference time,
    // toeOffset seconds from the receiver's time.
    void pushGps(int prn, double toeOffset) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(prn);
        e.toe = timeadd(hal_->epochTime, toeOffset);
        ProcSHM_Push_Msg(SHM_CH_NAV, prn, &e, sizeof e);
    }
};

TEST_F(ImmediateTest, EphemeridesWithinTwoHoursEitherSide) {
    // The limit is inclusive on both sides: 7200 and -7200 are sent, 7200.5 and -7201 are not.
    pushGps(3, 7200.0);
    pushGps(4, -7200.0);
    pushGps(5, 7200.5);
    pushGps(6, -7201.0);
    pushGps(7, 10.0);
    OpenMemory(2);
    EXPECT_EQ(Dispatch("LOG GPSEPHEMA ONCHANGED\r\n", 2).reply, "<OK\r\n[COM2]\r\n");
    // The real packager's logs on COM2, one per satellite within 7,200 s.
    std::vector<int> sats;
    const std::string sent = Sent(2);
    // Walks from log to log by name. The first field behind the header's semicolon is the
    // satellite number.
    for (size_t p = sent.find("GPSEPHEMA,"); p != std::string::npos; p = sent.find("GPSEPHEMA,", p + 1))
        sats.push_back(std::atoi(sent.c_str() + sent.find(';', p) + 1));
    EXPECT_EQ(sats, (std::vector<int>{3, 4, 7})) << sent;
    ASSERT_EQ(List().size(), 1u) << "then the subscription is stored";
    EXPECT_EQ(List()[0].trigger, kTrigOnChanged);

    Dispatch("LOG NOPORT GPSEPHEMB\r\n", 2);
    EXPECT_TRUE(Sent(2).empty()) << "a port without a stream gets no immediate output";
    // The subscription is stored all the same. It counts as a second entry because port and format
    // both differ.
    EXPECT_EQ(List().size(), 2u);
}

// Leaves a stack region of ones behind, where the next calls put their locals.
__attribute__((noinline)) void DirtyStack() {
    // Volatile keeps the compiler from dropping writes to an array nobody reads, and the function
    // is not inlined so that its frame is released before the next call uses the same stack.
    volatile unsigned char junk[64 * 1024];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xFF;
}

TEST_F(ImmediateTest, AnsweredLogsCarryTheFullHeaderWhateverTheStackHeld) {
    pushGps(7, 10.0);
    OpenMemory(2);
    for (int i = 0; i < 3; ++i) {
        DirtyStack();
        EXPECT_EQ(Dispatch("LOG GPSEPHEMA ONCHANGED\r\n", 2).reply, "<OK\r\n[COM2]\r\n");
        const std::string sent = Sent(2);
        // 15 is the length of "#GPSEPHEMA,COM2". A header field taken from uninitialized memory
        // could change how the log starts.
        EXPECT_EQ(sent.substr(0, 15), "#GPSEPHEMA,COM2") << "no short header: " << sent.substr(0, 40);
        Dispatch("UNLOGALL\r\n", 2);
    }
}

TEST_F(ImmediateTest, PolledLogsOnceAndAlmanacsOnChange) {
    OpenMemory(1);
    Answer a = Dispatch("LOG VERSIONA ONCE\r\n");
    EXPECT_EQ(a.reply, "<ERROR:VERSIONA not available in this form, use VERSION\r\n[COM1]\r\n");
    EXPECT_TRUE(Sent(1).empty()) << "VERSIONA has no form: nothing goes out";
    EXPECT_EQ(List().size(), 0u) << "VERSIONA ONCE stores nothing";
    Dispatch("LOG VERSION ONCE\r\n");
    EXPECT_EQ(Sent(1).rfind("$", 0), 0u) << "LOG VERSION hands the versions to the version sentence";
    Dispatch("LOG LOGLIST ONTIME 2\r\n");
    EXPECT_TRUE(Sent(1).empty());
    // LOGLIST is the single entry, which shows that LOG VERSION ONCE was answered without being
    // stored.
    EXPECT_EQ(List().size(), 1u);

    for (int prn : {2, 9}) {
        Almanac alm{};
        alm.sat = static_cast<int16_t>(prn);
        // The almanac array is indexed by satellite number minus one.
        std::memcpy(hal_->almanac[prn - 1], &alm, sizeof alm);
    }
    OpenMemory(1);
    Dispatch("LOG ALMANACA ONCE\r\n");
    EXPECT_TRUE(Sent(1).empty()) << "almanacs go out on ONCHANGED only";
    Dispatch("LOG ALMANACB ONCHANGED\r\n");
    EXPECT_TRUE(Sent(1).empty()) << "the almanac logs have no binary form";
    Dispatch("LOG ALMANACA ONCHANGED\r\n");
    const std::string sent = Sent(1);
    // Position 1, because the # of the ASCII log comes before the name.
    EXPECT_EQ(sent.find("ALMANACA,"), 1u) << sent;
    // The first 2 is the number of almanacs, the second the first satellite in the list.
    EXPECT_NE(sent.find(";2,2,"), std::string::npos) << "one list of the two almanacs: " << sent;
    // The three are LOGLIST, ALMANACB and ALMANACA; asking for ALMANACA twice makes one entry, as
    // the key is the same.
    EXPECT_EQ(List().size(), 3u) << "the binary subscription stays";
}

// Navigation logs asked ONCE before their data came: a list log (with its count) goes out
// empty at once, a log of one satellite or record gets an error; neither is stored.
TEST_F(ImmediateTest, NavigationLogsOnceBeforeTheirDataCame) {
    struct Case {
        const char* line;
        const char* reply;
        const char* sent;  // the start of what goes out, "" for nothing
    } cases[] = {
        {"LOG ALMANACA ONCE\r\n", "<OK\r\n[COM1]\r\n", "#ALMANACA,COM1"},
        {"LOG GLOALMANACA ONCE\r\n", "<OK\r\n[COM1]\r\n", "#GLOALMANACA,COM1"},
        {"LOG BDSALMANACA ONCE\r\n", "<OK\r\n[COM1]\r\n", "#BDSALMANACA,COM1"},
        {"LOG GPSEPHEMA ONCE\r\n", "<ERROR:No data received yet\r\n[COM1]\r\n", ""},
        {"LOG GLOEPHEMERISA ONCE\r\n", "<ERROR:No data received yet\r\n[COM1]\r\n", ""},
        {"LOG IONUTCA ONCE\r\n", "<ERROR:No data received yet\r\n[COM1]\r\n", ""},
    };
    OpenMemory(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Dispatch(c.line).reply, c.reply);
        const std::string sent = Sent(1);
        // For a case with no expected output this compares two empty strings and holds anyway,
        // which is why the branch below checks the whole of what was sent.
        EXPECT_EQ(sent.substr(0, std::strlen(c.sent)), c.sent);
        if (*c.sent) {
            EXPECT_NE(sent.find(";0"), std::string::npos) << "a count of none: " << sent;
            auto check = NovatelCheck({sent});
            ASSERT_EQ(check.size(), 1u);
            EXPECT_EQ(JsonField(check[0], "crc_ok"), "true") << check[0];
        } else {
            EXPECT_TRUE(sent.empty()) << sent;
        }
        EXPECT_EQ(List().size(), 0u) << "nothing stored";
    }
    // Once the data is there the requests are served as before (and stored for the next pass).
    pushGps(7, 10.0);
    // Unlike the empty lists above, a ONCE request that finds its data is both answered at once
    // and kept in the list.
    EXPECT_EQ(Dispatch("LOG GPSEPHEMA ONCE\r\n").reply, "<OK\r\n[COM1]\r\n");
    EXPECT_EQ(Sent(1).substr(0, 15), "#GPSEPHEMA,COM1");
    EXPECT_EQ(List().size(), 1u);
}

// IONUTC carries the GPS ionosphere and UTC sets; it has data once the GPS UTC set
// came.  From the block as start-up leaves it (its leap table installed), after a
// QZSS page, and with GPS ionosphere values but no UTC set (as the stored block a
// simulated start restores brings) there is nothing to send: no log of zeros,
// neither at once nor from the packers.  The GPS page brings it.
TEST_F(ImmediateTest, IonUtcBeforeItsGpsPageCame) {
    ProcHal_LoadEph(hal_);  // no saved file: the built-in leap table
    OpenMemory(1);
    // Returns a copy of the stored block, so changes to it have no effect until page pushes it
    // back.
    auto held = [] {
        auto r = std::make_unique<IonUtcRecord>();
        EXPECT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, 0, r.get(), sizeof *r), 1);
        return r;
    };
    // Reads the block, changes it and stores it again. Each step therefore adds to the ones
    // before: the QZSS values are still there when the GPS values arrive.
    auto page = [&](void (*fill)(IonUtcRecord&)) {
        auto r = held();
        fill(*r);
        ProcSHM_Push_Msg(SHM_CH_NAV, 0, r.get(), sizeof *r);  // stored (1 only with a MainApp)
    };
    // A subscription built by hand, to call the packer directly and not through a LOG command.
    LogSubscription sub{};
    sub.port = 1;
    sub.logIndex = 89;
    sub.format = 1;
    LogHeaderInfo head{};
    std::vector<uint8_t> out(kPackOutSize);
    const struct {
        const char* state;
        void (*next)(IonUtcRecord&);  // what comes after it
    } states[] = {
        {"at start",
         [](IonUtcRecord& r) {
             r.ionQzs[0] = 1.1e-8;
             r.utcQzs.refWeek = 2300;
             r.utcQzs.leapNow = r.utcQzs.leapFuture = 18;
         }},
        {"after a QZSS page", [](IonUtcRecord& r) { r.ionGps[0] = 1.1e-8; }},
        {"with GPS ionosphere values only",
         [](IonUtcRecord& r) {
             r.utcGps.refWeek = 2300;
             r.utcGps.leapNow = r.utcGps.leapFuture = 18;
         }},
    };
    // Each state is checked before its own next step runs, so the label describes the block as the
    // previous steps left it. The last step brings the GPS UTC set, which makes the log available
    // after the loop.
    for (const auto& s : states) {
        SCOPED_TRACE(s.state);
        // The leap table is filled from the start, so an all-zero test could not tell that the
        // data is absent.
        EXPECT_NE(held()->leapTable[0][0], 0.0) << "the block is not all zero";
        EXPECT_EQ(Dispatch("LOG IONUTCA ONCE\r\n").reply, "<ERROR:No data received yet\r\n[COM1]\r\n");
        EXPECT_EQ(Sent(1), "");
        EXPECT_EQ(List().size(), 0u);
        EXPECT_LE(PtlNovatelPackage_IONUTC(&sub, out.data(), &head, held().get()), 0) << "the packers' path";
        page(s.next);
    }
    EXPECT_EQ(Dispatch("LOG IONUTCA ONCE\r\n").reply, "<OK\r\n[COM1]\r\n");
    const std::string sent = Sent(1);
    EXPECT_EQ(sent.rfind("#IONUTCA,COM1", 0), 0u) << sent;
    EXPECT_NE(sent.find(";1.100000000000000e-08,"), std::string::npos) << "the GPS alpha0: " << sent;
    // The leap seconds are found right before the * that ends the log's data.
    EXPECT_NE(sent.find(",18,18,0*"), std::string::npos) << "the GPS leap seconds: " << sent;
}

TEST_F(ImmediateTest, SixtyThreeBeidouAlmanacsGoOutAsOneWholeLog) {
    for (int prn = 1; prn <= 63; ++prn) {
        Almanac alm{};
        // BeiDou satellites have their own range of internal numbers, so the slot comes from satno
        // and not from the PRN.
        alm.sat = static_cast<int16_t>(satno(SYS_CMP, prn));
        alm.week = 900;
        alm.semiMajorAxis = 2.79e7 + prn;
        alm.eccentricity = -0.00123456;  // the longest texts
        alm.ascendingNodeRate = -8.1e-9;
        alm.ascendingNode = -1.5;
        alm.perigee = -0.7;
        alm.meanAnomaly = -2.1;
        alm.af0 = -1.2e-4;
        alm.af1 = -3.6e-12;
        alm.inclination = -0.96;
        alm.svConfig = 11;
        alm.health = 0x1FF;
        alm.toaSeconds = 604799.5;
        std::memcpy(hal_->almanac[alm.sat - 1], &alm, sizeof alm);
    }
    OpenMemory(1);
    EXPECT_EQ(Dispatch("LOG BDSALMANACA ONCHANGED\r\n").reply, "<OK\r\n[COM1]\r\n");
    const std::string sent = Sent(1);
    EXPECT_GT(sent.size(), 8192u) << "more than an 8,192-byte buffer holds";
    EXPECT_EQ(sent.find("BDSALMANACA,"), 1u);
    // The * is followed by 8 CRC digits and CR LF, 11 characters in all. The first * being at that
    // place rules out a second log before it.
    EXPECT_EQ(sent.find("*"), sent.size() - 11) << "one log";
    // The count of 63 is followed by PRN 1, so the log numbers satellites within BeiDou and not by
    // their internal number.
    EXPECT_NE(sent.find(";63,1,900,604799.5,"), std::string::npos);
    EXPECT_NE(sent.find(",63,900,604799.5,"), std::string::npos) << "the last satellite is there";
    auto check = NovatelCheck({sent});
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true") << check[0];
}

TEST_F(ImmediateTest, StoredFilesInChunks) {
    struct Case {
        size_t size;
        std::vector<uint32_t> chunks;
    } cases[] = {{0, {0}}, {4096, {4096, 0}}, {10000, {4096, 4096, 1808}}};
    // A piece holds up to 4096 bytes and the last one is always shorter: 10000 splits into 4096,
    // 4096 and 1808, a file of exactly 4096 is closed by an empty piece, and an empty file is a
    // single empty piece.
    for (const Case& c : cases) {
        std::string data(c.size, 'e');
        // Multiplying by 7 runs through all 256 byte values before repeating, so zeros and
        // line-end bytes have to pass unchanged too.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        writeFile(host("/ram0/eph.dat"), data);
        OpenMemory(3);
        OpenMemory(2);
        // COM2 gets its pieces at once. The request on port 3 then takes over the one subscription
        // this log may have, whatever the port.
        Dispatch("LOG COM2 KXFILEEPH ONTIME 5\r\n");
        Dispatch("LOG KXFILEEPH ONCHANGED\r\n", 3);
        ASSERT_EQ(List().size(), 1u) << "earlier subscriptions of the log are removed";
        EXPECT_EQ(List()[0].port, 3);
        const std::vector<Piece> pieces = Pieces(Sent(3));
        ASSERT_EQ(pieces.size(), c.chunks.size()) << c.size;
        EXPECT_EQ(Pieces(Sent(2)).size(), c.chunks.size()) << "the first request's pieces";
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].messageId, 4001);
            EXPECT_EQ(pieces[i].fileType, 22u);
            EXPECT_EQ(pieces[i].count, c.chunks.size());
            // Pieces are numbered from 1.
            EXPECT_EQ(pieces[i].number, i + 1);
            EXPECT_EQ(pieces[i].data.size(), c.chunks[i]);
            EXPECT_TRUE(pieces[i].crcOk);
            joined += pieces[i].data;
        }
        EXPECT_EQ(joined, data);
        dlink_emptyFF(DBLink_Get());
    }
    std::remove(host("/ram0/alm.dat").c_str());
    OpenMemory(1);
    EXPECT_EQ(Dispatch("LOG KXFILEALM\r\n").reply, "<OK\r\n[COM1]\r\n");
    EXPECT_TRUE(Sent(1).empty()) << "a missing file sends nothing";
    // The subscription is kept even though there was no file to send.
    EXPECT_EQ(List().size(), 1u);
}

TEST_F(ImmediateTest, ConfigurationFileGoesOutWithNtripPasswordsMasked) {
    const std::string cnf =
        "[Port]\r\nntrip_1_config = CLIENT v1 1.2.3.4:2101 MNT user s3cret\r\n"
        "NTRIP_2_CONFIG=SERVER v1 :2102 BASE \"\" pw2\nserial_1_config = 115200 N 8 1\r\n";
    writeFile(host("/ram0/cnf.ini"), cnf);
    OpenMemory(1);
    Dispatch("LOG KXFILECFG\r\n");
    const std::vector<Piece> pieces = Pieces(Sent(1));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].messageId, 4000);
    EXPECT_EQ(pieces[0].fileType, 21u);
    // The mask is eight characters whatever the password's length, so it does not give the length
    // away. Key case, spaces around the equals sign and the kind of line end make no difference,
    // and the serial line is left as it is.
    EXPECT_EQ(pieces[0].data,
              "[Port]\r\nntrip_1_config = CLIENT v1 1.2.3.4:2101 MNT user ********\r\n"
              "NTRIP_2_CONFIG=SERVER v1 :2102 BASE \"\" ********\nserial_1_config = 115200 N 8 1\r\n");
    EXPECT_EQ(readFile(host("/ram0/cnf.ini")), cnf) << "the file itself is unchanged";
}

// Frames a body as an NMEA sentence: the checksum is the XOR of the characters between $ and *, in
// two uppercase hex digits. With crlf false the line ends in LF alone, which the handler is
// expected to refuse.
std::string Sentence(const std::string& body, bool crlf = true) {
    unsigned x = 0;
    // Going through unsigned char avoids sign extension, so the result stays within 0xFF and fits
    // two digits.
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, crlf ? "*%02X\r\n" : "*%02X\n", x);
    return "$" + body + tail;
}

// Fixture for the $-sentence handler. Sentences the update task sends go to a sink that discards
// them.
class SentenceCommand : public module_test::HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        ProcUpdate_SetSentenceSink([](const char*, int, int) {});
    }
    void TearDown() override {
        // The update state is reset while hal_ still exists, and the sink is removed after that,
        // so the reset still runs with the sink in place.
        ProcUpdate_Reset(hal_);
        ProcUpdate_SetSentenceSink(nullptr);
        HalFixture::TearDown();
    }
};

TEST_F(SentenceCommand, CtrStartsAnUpdateOnlyForRequestTen) {
    // Filled with a letter, so the first check of reply[0] passes only if the handler itself
    // empties the reply.
    std::vector<char> reply(kReplySize, 'r');
    auto send = [&](const std::string& s, int port = 2, int target = 3) {
        return decode_nmeaCmd(s.data(), static_cast<int>(s.size()), port, target, reply.data(), kReplySize);
    };
    std::string bad = Sentence("GPCTR,10,1,0");
    // The last checksum digit sits three from the end, before CR LF. Swapping it for another digit
    // makes the checksum wrong and leaves the rest of the sentence intact.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    struct Case {
        std::string line;
        int result;
    } quiet[] = {
        {Sentence("GPCTR,10,2,0"), 0},
        {Sentence("GPCTR,9,1,0"), 0},
        {bad, -1},
        {Sentence("GPCTR,10,1,0", false), -1},
        {Sentence("GPGGA,1,2"), 0},
        {Sentence("GPCTR,10"), -1},
        {"$CT\r\n", -1},
    };
    // A well-formed sentence that asks for nothing returns 0, such as request 9 or another
    // sentence type. A wrong checksum, a lone LF, too few fields or a stub returns -1.
    for (const Case& c : quiet) {
        EXPECT_EQ(send(c.line), c.result) << c.line;
        EXPECT_EQ(reply[0], 0) << "never a reply";
    }
    EXPECT_EQ(hal_->firmwareUpdate, 0) << "no update started";
    // The sentence name is accepted in lower case, and a last field with a fraction does not
    // prevent the start.
    EXPECT_EQ(send(Sentence("GPctr,10,1,0.5")), 0);
    // The sentence came in with target 3, so the stored word is 4, while the 0 checked above means
    // no update.
    EXPECT_EQ(hal_->firmwareUpdate, 4) << "the update target word is the target + 1";
    EXPECT_EQ(hal_->updateState, 2) << "the port id";
}

}  // namespace
