// The commands accepted without effect: a good line of each answers OK and
// leaves the receiver state, the shared block, the subscriptions and the data
// root as they were; each bare command answers its first "Empty" message; the
// grammar's edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command_case.h"
#include "ptl/command_tables.h"
#include "ptl/noeffect_commands.h"

using namespace command_test;

namespace {

// Sends command lines through the dispatcher and checks two things: the numeric result with the
// reply text, and that nothing else moved. A good line gives result -1 with the OK reply, and a
// refused line gives -2 with an error message. One test compares snapshots of the receiver state,
// the shared block, the subscription count and the data root from before and after a batch of good
// lines. Another walks the grammar table with bare command names, and the last runs a table of
// edge cases through the fixture's case runner.
class NoEffectTest : public CommandFixture {};

// Every file under the data root with its size and time.
std::map<std::string, std::string> Tree(const std::string& root) {
    // The map is keyed by path, so two trees compare equal whatever order the directory iterator
    // visits them in. Directories are entered too, with size 0; their write time still shows an
    // entry added or removed inside them. A file rewritten at the same length is told apart by its
    // time alone.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::error_code ec;
        const auto size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        out[e.path().string()] =
            std::to_string(size) + "@" + std::to_string(e.last_write_time(ec).time_since_epoch().count());
    }
    return out;
}

// Holds copies, not pointers, because the live memory goes on being used by the commands
// dispatched between two snapshots.
struct Snapshot {
    std::vector<uint8_t> hal, shared;
    int subscriptions;
    std::map<std::string, std::string> tree;
};

// Takes one snapshot, dispatches the whole batch, then takes another. The states are compared only
// once at the end, so a failed comparison does not name the command that caused it, while a wrong
// result or reply does, through the line streamed into the message.
TEST_F(NoEffectTest, GoodLinesChangeNothing) {
    // One line per command, with several values at the edge of what is accepted: the 15 letters of
    // MODEL pass here and 16 are refused in GrammarEdges, and POSTIMEOUT takes 86400.9 but not
    // 86401. A new command in the grammar needs a line here, or the size check below stops the
    // test.
    const std::vector<std::string> good = {
        "BESTVELTYPE DOPPLER",
        "CNOUPDATE 20hz",
        "DATADECODESIGNAL GALE5BTEST ENABLE",
        "DGPSEPHEMDELAY 30s",
        "DIFFCODEBIASCONTROL DISABLE",
        "DHCPCONFIG ENABLE 5 120",
        "DUALANTENNAALIGN ENABLE 5 20",
        "DYNAMICS FOOT",
        "ECHO COM1 OFF",
        "EXTERNALCLOCK USER 5MHZ 1e-20 1e-21 1e-22",
        "FORCEGLOL2CODE DEFAULT",
        "GENERATEDIFFCORRECTIONS RTCA COM2",
        "GGAQUALITY 2 SINGLE 1 NARROW_INT 4",
        "GLIDEINITIALIZATIONPERIOD 1200",
        "HDTOUTTHRESHOLD 0",
        "IOCONFIG USERIO2 ENABLE EVENT",
        "IONOCONDITION DISTURBED",
        "LEDCONFIG DATALOG 1 2",
        "MAGVAR CORRECTION -12.5 1",
        "MODEL ABCDEFGHIJKLMNO",
        "MOVINGBASESTATION ENABLE",
        "NTRIPSOURCETABLE caster.example:2101",
        "PDPFILTER RESET",
        "PDPMODE GLIDE DYNAMIC",
        "PDPVELOCITYOUT PSR",
        "POSAVE ON -5 1 2",
        "POSTIMEOUT 86400.9",
        "PROFILE CREATEELEMENT P1 \"LOG BESTPOSA ONTIME 1\"",
        "PSRDIFFSOURCE RTCMV3 ab12",
        "RTKCOMMAND USER_DEFAULTS",
        "RTKELEVMASK USER 90",
        "SBASTIMEOUT SET 1000",
        "SELECTCHANCONFIG 1",
        "SETBESTPOSCRITERIA POS3D 100",
        "SETROVERID R001",
        "TRACKSV QZSS 0 ALWAYS",
        "USERDATUM 6378137 298.257223563 0 0 0 0 0 0 0",
        "USEREXPDATUM 6378137 298.257223563 1 2 3 0.1 0.2 0.3 1 -2000 2000 0 10 -10 0 1 2024.5"};
    ASSERT_EQ(good.size(), static_cast<size_t>(kNoEffectNum));
    auto take = [&] {
        Snapshot s;
        const uint8_t* h = reinterpret_cast<const uint8_t*>(hal_);
        // The state is copied as raw bytes, so each field counts without being named here. A
        // pointer inside it is compared as an address; what it points to is not followed.
        s.hal.assign(h, h + sizeof(HalModuleState));
        // The shared block from its start to the navigation block (configuration,
        // task ids, rings), and the navigation block itself.
        const uint8_t* nav = static_cast<const uint8_t*>(ProcSHM_GetRng(SHM_CH_NAV));
        // The channel pointer leads to the navigation block inside the shared block, so
        // subtracting that member's offset gives the start of the whole block. The range then runs
        // through the end of the navigation block, and anything laid out after it is not compared.
        if (nav) s.shared.assign(nav - offsetof(ShmBlock, navBlock), nav + SHM_NAV_SIZE);
        // Only the number of subscriptions is kept, not their contents.
        s.subscriptions = DBLink_Get()->count;
        s.tree = Tree(root_);
        return s;
    };
    // This has to run before the first snapshot: whatever the LOG command changes is then part of
    // the baseline and is not blamed on the commands under test.
    ASSERT_EQ(Dispatch("LOG BESTPOSA ONTIME 1\r\n").result, -1);
    const Snapshot before = take();
    for (const std::string& line : good) {
        const Answer a = Dispatch(line + "\r\n");
        EXPECT_EQ(a.result, -1) << line;
        EXPECT_EQ(a.reply, Ok()) << line;
    }
    const Snapshot after = take();
    // Vector equality covers length as well as bytes. EXPECT_TRUE reports only that the blocks
    // differ, without printing their contents.
    EXPECT_TRUE(before.hal == after.hal);
    EXPECT_TRUE(before.shared == after.shared);
    EXPECT_EQ(before.subscriptions, after.subscriptions);
    EXPECT_EQ(before.tree, after.tree);
}

// With no arguments at all, a command must complain about its first field, so each expected text
// names the field that the grammar reads first.
TEST_F(NoEffectTest, BareCommandsGiveTheirFirstEmptyMessage) {
    const std::map<std::string, std::string> first = {
        {"BESTVELTYPE", "Empty mode"},
        {"CNOUPDATE", "Empty rate"},
        {"DATADECODESIGNAL", "Empty signal type"},
        {"DGPSEPHEMDELAY", "Empty delay"},
        {"DIFFCODEBIASCONTROL", "Empty switch"},
        {"DHCPCONFIG", "Empty enable type"},
        {"DUALANTENNAALIGN", "Empty switch type"},
        {"DYNAMICS", "Empty dynamics field"},
        {"ECHO", "Empty port"},
        {"EXTERNALCLOCK", "Empty clock type"},
        {"FORCEGLOL2CODE", "Empty L2Type"},
        {"GENERATEDIFFCORRECTIONS", "Empty mode"},
        {"GGAQUALITY", "Empty entry"},
        {"GLIDEINITIALIZATIONPERIOD", "Empty initialization period"},
        {"HDTOUTTHRESHOLD", "Empty thresh"},
        {"IOCONFIG", "Empty pmux_pin"},
        {"IONOCONDITION", "Empty mode"},
        {"LEDCONFIG", "Empty LEDID"},
        {"MAGVAR", "Empty type"},
        {"MODEL", "Empty model"},
        {"MOVINGBASESTATION", "Empty switch"},
        {"NTRIPSOURCETABLE", "Empty endpoint"},
        {"PDPFILTER", "Empty switch"},
        {"PDPMODE", "Empty mode"},
        {"PDPVELOCITYOUT", "Empty mode"},
        {"POSAVE", "Empty state"},
        {"POSTIMEOUT", "Empty sec"},
        {"PROFILE", "Empty option"},
        {"PSRDIFFSOURCE", "Empty type"},
        {"RTKCOMMAND", "Empty action"},
        {"RTKELEVMASK", "Empty mask type"},
        {"SBASTIMEOUT", "Empty mode"},
        {"SELECTCHANCONFIG", "Empty chanconfigsetting"},
        {"SETBESTPOSCRITERIA", "Empty type"},
        {"SETROVERID", "Empty ID"},
        {"TRACKSV", "Empty system"},
        {"USERDATUM", "Empty semimajor"},
        {"USEREXPDATUM", "Empty semimajor"}};
    // A map drops repeated keys, so a command listed twice would make the size fall short.
    // Together with the lookup of each grammar name below, this keeps the list and the grammar
    // table in step.
    ASSERT_EQ(first.size(), static_cast<size_t>(kNoEffectNum));
    for (const NoEffectGrammar& g : kNoEffectGrammar) {
        // The grammar stores a row number into the general command name table. If rows there are
        // inserted or reordered, this catches an entry that now points at another command's name.
        EXPECT_STREQ(m_pCommandName[g.row], g.name);
        const auto it = first.find(g.name);
        // An ASSERT rather than an EXPECT, because the iterator is dereferenced below and the end
        // iterator must not be.
        ASSERT_NE(it, first.end()) << g.name;
        const Answer a = Dispatch(std::string(g.name) + "\r\n");
        EXPECT_EQ(a.result, -2) << g.name;
        EXPECT_EQ(a.reply, Err(it->second)) << g.name;
    }
}

// Each row is a line without its line ending, the expected result and the expected reply. The
// message tells which field stopped the parse: USERDATUM with six values after the flattening
// gives "Empty scale", since the seventh is absent, while 2001 in the fourth position gives
// "Invalid dy". A changed limit or message in the grammar has to be changed here as well.
TEST_F(NoEffectTest, GrammarEdges) {
    // Some fields depend on earlier ones. DISABLE ends the parse, so DHCPCONFIG DISABLE 5 60
    // passes although a lease time of 60 is refused after ENABLE, where 0 is accepted. ECHO may
    // leave out the port, so ON alone is good, but COM1 alone still lacks its switch.
    // EXTERNALCLOCK USER may leave out the frequency but needs three h values, which the other
    // clock types refuse. GGAQUALITY 2 wants two pairs, and its errors carry the number of the
    // pair.
    RunCases(hal_,
             {
                 {"DGPSEPHEMDELAY 0", -2, Err("Invalid delay")},
                 {"DGPSEPHEMDELAY 601", -2, Err("Invalid delay")},
                 {"DHCPCONFIG ENABLE 5 60", -2, Err("Invalid lease time")},
                 {"DHCPCONFIG ENABLE 5 0", -1, Ok()},
                 {"DHCPCONFIG ENABLE -1", -2, Err("Invalid machine number")},
                 {"DHCPCONFIG DISABLE 5 60", -1, Ok()},
                 {"DUALANTENNAALIGN ENABLE 3", -2, Err("Invalid obsrate")},
                 {"DUALANTENNAALIGN ENABLE 10 7", -2, Err("Invalid posrate")},
                 {"ECHO ON", -1, Ok()},
                 {"ECHO COM1", -2, Err("Empty echo")},
                 {"ECHO COM1 YES", -2, Err("Invalid echo")},
                 {"ECHO YES", -2, Err("Invalid port")},
                 {"EXTERNALCLOCK OCXO", -1, Ok()},
                 {"EXTERNALCLOCK OCXO 10MHZ", -1, Ok()},
                 {"EXTERNALCLOCK OCXO 10MHZ 1e-20", -2, Err("You can't input h values for this clockType")},
                 {"EXTERNALCLOCK OCXO 1e-20", -2, Err("You can't input h values for this clockType")},
                 {"EXTERNALCLOCK USER", -2, Err("Empty h value")},
                 {"EXTERNALCLOCK USER 1e-10", -2, Err("Invalid clock freq")},
                 {"EXTERNALCLOCK USER 5MHZ 1e-10", -2, Err("Invalid h0 value")},
                 {"EXTERNALCLOCK USER 1e-20 1e-21", -2, Err("Empty h value")},
                 {"EXTERNALCLOCK USER 1e-20 1e-21 5", -2, Err("Invalid h_2 value")},
                 {"EXTERNALCLOCK USER 1e-20 1e-21 1e-22", -1, Ok()},
                 {"EXTERNALCLOCK ATOMIC", -2, Err("Invalid clock type")},
                 {"EXTERNALCLOCK DISABLE junk", -1, Ok()},
                 {"FORCEGLOL2CODE AUTO", -2, Err("Invalid L2Type")},
                 {"GENERATEDIFFCORRECTIONS CMR", -2, Err("Invalid mode")},
                 {"GENERATEDIFFCORRECTIONS RTCM XCOM", -2, Err("Invalid port")},
                 {"GGAQUALITY 2 SINGLE 1", -2, Err("Empty 2th pos type")},
                 {"GGAQUALITY 2 SINGLE 1 PPP", -2, Err("Empty 2th indicator")},
                 {"GGAQUALITY 1 BEST 1", -2, Err("Invalid 1th pos type")},
                 {"GGAQUALITY 1 PPP x", -2, Err("Invalid 1th indicator")},
                 {"GGAQUALITY 21", -2, Err("Invalid entry")},
                 {"GGAQUALITY 0", -1, Ok()},
                 {"IOCONFIG USERIO2 ENABLE", -2, Err("Empty function")},
                 {"IOCONFIG PVOUT DISABLE", -1, Ok()},
                 {"LEDCONFIG SATTRACK1 1", -2, Err("Empty Param 2")},
                 {"LEDCONFIG SATTRACK2 1", -2, Err("Empty Param 2")},
                 {"LEDCONFIG DATALOG 1", -2, Err("Empty Param 2")},
                 {"LEDCONFIG GNSS1 1", -1, Ok()},
                 {"LEDCONFIG GNSS1 x", -2, Err("Invalid Param 1")},
                 {"MAGVAR CORRECTION", -2, Err("Empty correction value")},
                 {"MAGVAR CORRECTION 10 181", -2, Err("Invalid std_dev")},
                 {"MAGVAR AUTO", -1, Ok()},
                 {"MODEL ABCDEFGHIJKLMNOP", -2, Err("Invalid model")},
                 {"NTRIPSOURCETABLE " + std::string(80, 'e'), -2, Err("Invalid endpoint")},
                 {"POSAVE ON -5", -1, Ok()},
                 {"POSAVE ON 0.001", -2, Err("Invalid maxtime")},
                 {"POSAVE ON 1 101", -2, Err("Invalid maxhstd")},
                 {"POSAVE ON 1 1 -101", -2, Err("Invalid maxvstd")},
                 {"POSTIMEOUT 86401", -2, Err("Invalid sec")},
                 {"PROFILE CREATEELEMENT P1", -2, Err("Empty command")},
                 {"PROFILE CREATE P1 \"A\" \"B", -2, Err("Invalid command")},
                 {"PROFILE CREATE P1 \"A", -2, Err("Invalid command")},
                 {"PROFILE CREATEELEMENT P1 \"" + std::string(200, 'c') + "\"", -2, Err("Invalid command")},
                 {"PROFILE CREATE ABCDEFGHIJKLMNOPQRST", -2, Err("Invalid name")},
                 {"PROFILE CREATE", -2, Err("Empty name")},
                 {"PROFILE COPY P1", -2, Err("Invalid option")},
                 {"PSRDIFFSOURCE RTK 12345", -2, Err("Invalid base station id")},
                 {"RTKELEVMASK USER 91", -2, Err("Invalid angle")},
                 {"RTKELEVMASK AUTO", -1, Ok()},
                 {"SBASTIMEOUT SET 1", -2, Err("Invalid delay")},
                 {"SELECTCHANCONFIG 0.9", -2, Err("Invalid chanconfigsetting")},
                 {"SETBESTPOSCRITERIA POS2D 101", -2, Err("Invalid delay")},
                 {"SETROVERID R0001", -2, Err("Invalid ID")},
                 {"TRACKSV GPS -1 NEVER", -2, Err("Invalid svid")},
                 {"TRACKSV GPS 3", -2, Err("Empty condition")},
                 {"USERDATUM 6378137 298.257223563 0 0 0 0 0 0", -2, Err("Empty scale")},
                 {"USERDATUM 6378137 298.257223563 0 2001 0 0 0 0 0", -2, Err("Invalid dy")},
                 {"USERDATUM 6378137 289 0 0 0 0 0 0 0", -2, Err("Invalid flattening")},
                 {"USEREXPDATUM 6378137 298.257223563 0 0 0 0 0 0 0 0 0 0 0 0 11", -2, Err("Invalid zrvel")},
                 {"USEREXPDATUM 6378137 298.257223563 0 0 0 0 0 0 0 0 0 0 0 0 0 0", -2, Err("Empty refdate")},
                 {"USEREXPDATUM 6378137 298.257223563 0 0 0 0 0 0 0 0 0 0 0 0 0 0 now", -2,
                  Err("Invalid refdate")},
             });
}

}  // namespace
