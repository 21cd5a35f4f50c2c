// Bring-up pieces on the simulated board: the reset pins by board type, the
// soft reset's failure texts, and LoadFpgaIni's refusals, failures and check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "platform/board.h"
#include "source/baseband_bringup.h"

using namespace bb_test;

namespace {
class BringupTest : public BasebandFixture {};
}  // namespace

TEST_F(BringupTest, ResetPinsByBoardType) {
    struct Case {
        int type, pin0, pin1, reset;
    } cases[] = {{8, 91, 77, 119}, {9, 87, 91, 113}, {7, 87, 91, 113}, {2, 91, 77, 119}, {33, 91, 77, 119}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        state_.boardType = static_cast<uint32_t>(c.type);
        ConsoleCapture con;
        ZervaReset_Hard();
        int pins[3];
        ZervaPins(pins);
        EXPECT_EQ(pins[0], c.pin0);
        EXPECT_EQ(pins[1], c.pin1);
        EXPECT_EQ(pins[2], c.reset);
        EXPECT_TRUE(con.has("Zerva Pin Set " + std::to_string(c.type) + "\n"));
        // The reset pins go low together, then high together.
        std::vector<std::pair<int, int>> levels;
        for (const SimPinEvent& e : BoardSim_TakePinLog()) {
            if (e.what == 'v' && (e.line == c.reset || e.line == 106)) levels.emplace_back(e.line, e.value);
        }
        const std::vector<std::pair<int, int>> want = {{c.reset, 0}, {106, 0}, {c.reset, 1}, {106, 1}};
        EXPECT_EQ(levels, want);
    }
}

TEST_F(BringupTest, SoftResetReportsTheFirstFailedWrite) {
    Stream* s = openStream();
    struct Case {
        int device, skip;
        const char* text;
    } cases[] = {{1, 0, "PB 0 reset to 0 failed\n"},
                 {2, 0, "PB 1 reset to 0 failed\n"},
                 {1, 1, "PB 0 reset to 1 failed\n"},
                 {2, 1, "PB 1 reset to 1 failed\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConsoleCapture con;
        BoardSim_FailTransfers(c.device, 1, 0, c.skip);
        EXPECT_EQ(ZervaReset_Soft(s), -1);
        EXPECT_TRUE(con.has(c.text));
        BoardSim_FailTransfers(c.device, 0);
    }
    EXPECT_EQ(ZervaReset_Soft(s), 0);
    BoardSim_FailTransfers(2, 1);
    ConsoleCapture con;
    EXPECT_EQ(ZervaReset_AfterLoad(s), -1);
    EXPECT_TRUE(con.has("PB 1 reset to 1 failed\n"));
}

TEST_F(BringupTest, LoadRefusesAndFails) {
    // A stream that is not open: refused without a trace.
    {
        Stream closed{};
        Str_Init(&closed);
        ConsoleCapture con;
        EXPECT_EQ(LoadFpgaIni(&closed, 0), -1);
        EXPECT_EQ(LoadFpgaIni(nullptr, 0), -1);
        EXPECT_EQ(con.text(), "");
        semDelete(closed.lock);
    }
    Stream* s = openStream();
    // Signal table, antenna and mode words go through the bus first (3 transfers).
    struct Case {
        const char* what;
        int skip;
        uint32_t shortBy;
        const char* text;
    } cases[] = {
        {"run word fails", 3, 0, "PB_2:     Reset Err\n"},
        {"program write short", 4, 1, "PB_2:     Load Err\n"},
        {"read-back short", 5, 1, "PB_1:     Check Err, total 1 err bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GB_GetStatus()->pbLoaded.store(0);
        BoardSim_FailTransfers(2, 1, c.shortBy, c.skip);
        ConsoleCapture con;
        EXPECT_EQ(LoadFpgaIni(s, 1), -1);
        EXPECT_TRUE(con.has(c.text)) << con.text();
        EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 0);
    }
    // A check that differs only in the last byte reports offset 32,767.
    BoardSim_StuckProgramByte(1, 32767, static_cast<uint8_t>(~BoardSim_ReferenceProgram()[32767]));
    {
        ConsoleCapture con;
        EXPECT_EQ(LoadFpgaIni(s, 1), -1);
        EXPECT_TRUE(con.has("PB_1:     Check Err, Addr 32767 ")) << con.text();
    }
    BoardSim_StuckProgramByte(1, -1, 0);
    // Loaded: flag set, the run word stays 0; the slave's words from the settings.
    state_.antennaMode = 1;
    state_.boardType = 10;
    drain();
    ConsoleCapture con;
    EXPECT_EQ(LoadFpgaIni(s, 1), 0);
    EXPECT_TRUE(con.has("PB_1:     Init Done\n"));
    EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
    EXPECT_EQ(BoardSim_Peek(1, 0x1FFFC), 0u);
    EXPECT_EQ(BoardSim_Peek(1, 0xFED4), 1u);  // single antenna on the slave
    EXPECT_EQ(BoardSim_Peek(1, 0xFEDC), 1u);  // its own index on board type 10
    // The flash: 4 bytes, then the program, at 0x7F0000.
    std::vector<SimTransfer> flash = of(BoardSim_TakeTransfers(), 0);
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0].address, BOARD_PB_OFFSET);
    EXPECT_EQ(flash[0].length, 4u);
    EXPECT_EQ(flash[1].length, BOARD_PB_SIZE);
}
