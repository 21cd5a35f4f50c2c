// RF front-end chips: the register tables, configuration by board type on the
// simulated chips, the bit-banged lock check, a second configuration, the lock
// text and the slave chip's shutdown frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "sim/board_periph.h"
#include "source/board_periph.h"
#include "source/rf_chips.h"

using namespace bb_test;

namespace {

// Drives the RF chip calls against a simulated board and compares what the simulator recorded:
// frames per chip, bit-banged read counts, configuration counts and the pin log. boardType() opens
// a case by setting the type on both sides and resetting the bus. The expected frames are rebuilt
// from the register tables by framesOf(), while BoardSim_RfTakeFrames() hands over the recorded
// ones and empties the record, so frames taken once do not show up in a later check. Board type,
// service table and simulator are shared by the whole process, which is why TearDown puts back the
// first two.
class RfTest : public BasebandFixture {
  protected:
    void TearDown() override {
        platformClearSetting("board_type");
        Source_RegisterServices(nullptr);
        BasebandFixture::TearDown();
    }
    // The module's and the simulated board's board type.
    void boardType(int type) {
        // The driver reads its type from the receiver state, the simulated board from the setting,
        // so both must carry the same number.
        state_.boardType = static_cast<uint32_t>(type);
        platformSetSetting("board_type", std::to_string(type));
        // Loops over several cases rely on this reset: it makes frame, read and configuration
        // counts start from zero for each case.
        BoardSim_BusReset();
    }
};

// The register sits in bits 15 to 22 and the data in bits 6 to 13; the other bits stay zero.
// Register 0xB4 with 0x08 gives 0x5A0000 | 0x200 = 0x5A0200.
uint32_t frameOf(uint8_t reg, uint8_t data) {
    return (uint32_t{reg} << 15) | (uint32_t{data} << 6);
}

// Pairs address and data by row, so the order of the writes and the registers written twice are
// kept as the chip must see them.
std::vector<uint32_t> framesOf(const CorvelTable& data) {
    std::vector<uint32_t> out;
    for (int i = 0; i < CORVEL_TABLE_ROWS; ++i) out.push_back(frameOf(nAddr_W9_3_V1_0[i], data[i]));
    return out;
}

// Compares by row, not by register: a register written twice can count twice.
int differences(const CorvelTable& a, const CorvelTable& b) {
    int n = 0;
    for (int i = 0; i < CORVEL_TABLE_ROWS; ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(RfTables, AddressOrderAndKnownRows) {
    const CorvelTable& a = nAddr_W9_3_V1_0;
    // Every register 0x00-0xBB once, the five double writes twice, closing their block.
    std::vector<int> seen(256, 0);
    for (uint8_t r : a) ++seen[r];
    // 0x00 to 0xBB are 188 registers; with the five second writes that makes 193 rows.
    for (int r = 0; r <= 0xBB; ++r) {
        const bool twice = r == 0x28 || r == 0x54 || r == 0x80 || r == 0x94 || r == 0xAC;
        EXPECT_EQ(seen[r], twice ? 2 : 1) << r;
    }
    struct Block {
        int reg, last;
    } blocks[] = {{0x28, 0x2B}, {0x54, 0x57}, {0x80, 0x83}, {0x94, 0x9B}, {0xAC, 0xB3}};
    for (const Block& b : blocks) {
        // The find stops at the first of the two writes. For 0x28 the rows around it must read
        // 0x2B, 0x28, 0x28, 0x2C: the first register of the block is held back until the rest of
        // the block is written.
        const auto at = std::find(a.begin(), a.end(), b.reg) - a.begin();
        EXPECT_EQ(a[at - 1], b.last);
        EXPECT_EQ(a[at + 1], b.reg);
        EXPECT_EQ(a[at + 2], b.last == 0xB3 ? 0xB4 : b.last + 1);
    }
    struct Pair {
        const CorvelTable &m, &s;
        int differ;
    } pairs[] = {{nDataM_Q7_V1_3, nDataS_Q7_V1_3, 9},
                 {nDataM_Q7_V1_4, nDataS_Q7_V1_4, 2},
                 {nDataM_Q7_V2_2_26M, nDataS_Q7_V2_2_26M, 1},
                 {nDataM_W9_3_V1_0, nDataS_W9_3_V1_0, 12}};
    // These opening and closing rows are common to the eight tables, whatever the board or chip,
    // so a shifted or shortened table shows up at one of its ends.
    const uint8_t first[8] = {0xA0, 0x97, 0x97, 0xA0, 0x07, 0x4C, 0xD3, 0x8D};
    const uint8_t last[7] = {0x10, 0x10, 0x10, 0x12, 0x00, 0xAA, 0x02};
    for (const Pair& p : pairs) {
        EXPECT_EQ(differences(p.m, p.s), p.differ);
        for (const CorvelTable* t : {&p.m, &p.s}) {
            EXPECT_TRUE(std::equal(first, first + 8, t->begin()));
            EXPECT_TRUE(std::equal(last, last + 7, t->end() - 7));
            const auto at28 = std::find(a.begin(), a.end(), 0x28) - a.begin();
            EXPECT_EQ((*t)[at28], 0x78);
            // The two writes to 0x28 differ in bit 7 alone, 0x78 and then 0xF8, so their order
            // matters and the register ends at 0xF8.
            EXPECT_EQ((*t)[at28 + 1], 0xF8);
            // The address of the table tells master from slave. For the V2_2_26M pair, which
            // differs in one row, this register is the whole difference.
            EXPECT_EQ((*t)[std::find(a.begin(), a.end(), 0xB4) - a.begin()], t == &p.m ? 0xF0 : 0xF8);
        }
    }
}

TEST_F(RfTest, InitWritesTheBoardsTablesAndChecksTheLoops) {
    struct Case {
        int type;
        const CorvelTable *m, *s;
        int result;
    } cases[] = {
        {0, &nDataM_Q7_V1_3, &nDataS_Q7_V1_3, 0},
        {2, &nDataM_Q7_V1_3, &nDataS_Q7_V1_3, 0},
        {3, &nDataM_Q7_V1_4, &nDataS_Q7_V1_4, 0},
        {4, &nDataM_Q7_V1_4, &nDataS_Q7_V1_4, 0},
        {7, &nDataM_Q7_V1_4, &nDataS_Q7_V1_4, 0},
        {9, &nDataM_W9_3_V1_0, &nDataS_W9_3_V1_0, 0},
        {10, &nDataM_W9_3_V1_0, &nDataS_W9_3_V1_0, 0},
        {13, &nDataM_Q7_V2_2_26M, &nDataS_Q7_V2_2_26M, 0},
        {15, &nDataM_Q7_V2_2_26M, &nDataS_Q7_V2_2_26M, 0},
        // Nothing written: judged (and unlocked) on 11, 12, 14; not judged on 1, 5, 6, 8.
        {1, nullptr, nullptr, -1},
        {5, nullptr, nullptr, -1},
        {6, nullptr, nullptr, -1},
        {8, nullptr, nullptr, -1},
        {11, nullptr, nullptr, -1},
        {12, nullptr, nullptr, -1},
        {14, nullptr, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        boardType(c.type);
        EXPECT_EQ(Corvel_Init(), c.result);
        const std::vector<uint32_t> f0 = BoardSim_RfTakeFrames(0), f1 = BoardSim_RfTakeFrames(1);
        if (c.m) {
            // Comparing the full list also proves a single configuration, since a second pass
            // would double the rows.
            EXPECT_EQ(f0, framesOf(*c.m));
            EXPECT_EQ(f1, framesOf(*c.s));
            // A lock check reads the five registers 0xC0 to 0xC4, so two chips locked at the first
            // check take 2 x 5 reads.
            EXPECT_EQ(BoardSim_RfBitBangReads(0) + BoardSim_RfBitBangReads(1), 10);
        } else {
            EXPECT_TRUE(f0.empty() && f1.empty());
        }
        const bool judged = c.type == 11 || c.type == 12 || c.type == 14;
        // On types 11, 12 and 14 the master is read five times, configured again without a table
        // and read five more times, hence 10.
        EXPECT_EQ(BoardSim_RfBitBangReads(0), judged ? 10 : c.m ? 5 : 0);  // judged twice when unlocked
    }
    // Register 0x28 with 0x78 is the frame 14 1E 00.
    boardType(4);
    Corvel_Config(0);
    const std::vector<uint32_t> f = BoardSim_RfTakeFrames(0);
    EXPECT_NE(std::find(f.begin(), f.end(), 0x141E00u), f.end());
    // The second write to the register wins, so the chip holds 0xF8 although the 0x78 frame was
    // sent too.
    EXPECT_EQ(BoardSim_RfRegister(0, 0x28), 0xF8);
}

TEST_F(RfTest, LockRegisterJudgement) {
    struct Case {
        int type, chip, reg, value, result;
    } cases[] = {
        {4, 0, 0xC0, 0x3A, 0},   // low nibble 0xA: locked
        {4, 0, 0xC0, 0xA3, -1},  // high nibble 0xA only: not
        {4, 0, 0xC4, 0x00, 0},   // the master's SystemClk is not judged
        {4, 1, 0xC4, 0x00, -1},  // the slave's is
        {0, 1, 0xC3, 0x03, 0},   // types 0 and 2: the slave's SampleClk is not judged
        {2, 1, 0xC3, 0x03, 0},  {2, 0, 0xC3, 0x03, -1},
        {3, 1, 0xC3, 0x03, -1}, {16, 0, 0xC0, 0x5A, -1},  // board type above 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " chip " << c.chip << " reg " << c.reg);
        boardType(c.type);
        // Corvel_Init() does not run in this test, so the pins of the board type are chosen here
        // before the bit-banged reads.
        CorvelSpiPinSet(c.type);
        // The other four registers get 0x5A, which counts as locked, so the result depends on the
        // one register of the case.
        for (int r = 0xC0; r <= 0xC4; ++r) BoardSim_RfForceRegister(c.chip, r, r == c.reg ? c.value : 0x5A);
        EXPECT_EQ(Corvel_CheckLock(c.chip, nullptr), c.result);
    }
}

TEST_F(RfTest, LockTextAndTrace) {
    boardType(0);
    ASSERT_EQ(Corvel_Init(), 0);
    // The low nibble is 3, not 0xA, so this one register turns the result to -1 while the others
    // still read as locked.
    BoardSim_RfForceRegister(1, 0xC1, 0x93);
    ConsoleCapture con;
    char text[CORVEL_LOCK_TEXT_SIZE];
    EXPECT_EQ(Corvel_CheckLock(1, text), -1);
    EXPECT_STREQ(text,
                 "LO_L5B2,0xC0,0x5A,Locked,LO_B1L1G1,0xC1,0x93,Unlock,LO_L2G2B3,0xC2,0x5A,Locked,"
                 "SampleClk,0xC3,0x5A,Unused,SystemClk,0xC4,0x5A,Locked");
    // The trace counts chips from 1 and pads the names to nine characters. It leaves out the
    // SampleClk line, which the text reports as Unused for this board type.
    EXPECT_TRUE(
        con.has("CORVEL_2:\n"
                "  LO_L5B2 0xC0 0x5A Locked\n"
                "LO_B1L1G1 0xC1 0x93 Unlock\n"
                "LO_L2G2B3 0xC2 0x5A Locked\n"
                "SystemClk 0xC4 0x5A Locked\n"))
        << con.text();
}

TEST_F(RfTest, UnlockedChipIsConfiguredAgain) {
    struct Case {
        int chip;
        SimRfFault fault;
        int result, configs;
    } cases[] = {{0, SimRfFault::UnlockedFirst, 0, 2},
                 {1, SimRfFault::UnlockedFirst, 0, 2},
                 {0, SimRfFault::UnlockedAlways, -1, 2},
                 {1, SimRfFault::UnlockedAlways, -1, 2}};
    // A chip that fails its first check gets one more configuration and no third, even if it stays
    // unlocked. The healthy chip must not be written again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        boardType(4);
        BoardSim_RfSetFault(c.chip, c.fault);
        EXPECT_EQ(Corvel_Init(), c.result);
        EXPECT_EQ(BoardSim_RfConfigCount(c.chip), c.configs);
        EXPECT_EQ(BoardSim_RfConfigCount(1 - c.chip), 1);
        EXPECT_EQ(BoardSim_RfTakeFrames(c.chip).size(), 2u * CORVEL_TABLE_ROWS);
    }
}

TEST_F(RfTest, BitBangedReadLeavesTheControllerItsPins) {
    boardType(9);  // the slave's data-in line is 114 here
    Corvel_Init();
    BoardSim_RfTakeFrames(0);
    BoardSim_RfTakeFrames(1);
    BoardSim_TakePinLog();
    EXPECT_EQ(Corvel_BitBangReadByte(1, 0x30), BoardSim_RfRegister(1, 0x30));
    // The master and slave values of 0xB4 differ in the tables, so a read that went to the wrong
    // chip would be noticed.
    EXPECT_EQ(Corvel_BitBangReadByte(0, 0xB4), 0xF0);
    EXPECT_EQ(Corvel_BitBangReadByte(1, 0xB4), 0xF8);
    EXPECT_EQ(BoardSim_PinMuxGroup("imx-ecspi", 0), 0);
    // Bad chips drive nothing.
    BoardSim_TakePinLog();
    // A read has no error value: a bad chip number gives 0, where configuration, lock check and
    // write give -1.
    EXPECT_EQ(Corvel_BitBangReadByte(2, 0xC0), 0);
    EXPECT_EQ(Corvel_BitBangReadByte(-1, 0xC0), 0);
    EXPECT_EQ(Corvel_Config(2), -1);
    EXPECT_EQ(Corvel_CheckLock(2, nullptr), -1);
    EXPECT_EQ(Corvel_WriteByte(5, 0, 0), -1);
    EXPECT_TRUE(BoardSim_TakePinLog().empty());
    EXPECT_TRUE(BoardSim_RfTakeFrames(0).empty() && BoardSim_RfTakeFrames(1).empty());
    // Without a receiver state.
    Source_SetRcvState(nullptr);
    EXPECT_EQ(Corvel_Init(), -1);
    EXPECT_EQ(Corvel_Config(0), -1);
}

namespace {
// The service callback gets no context argument, so the test passes the row through this global.
int g_modelRow = 0;
int modelRow(int* row) {
    *row = g_modelRow;
    return 0;
}
}  // namespace

TEST_F(RfTest, ShutdownFrameByBoardAndModel) {
    // Static because TearDown unregisters the table after the test body has returned; a local
    // would be gone while still registered.
    static SourceServices services{};
    services.boardModelType = modelRow;
    Source_RegisterServices(&services);
    // 0x5A0200 writes 0x08 to register 0xB4 and 0x5A0600 writes 0x18. Both inputs matter: type 4
    // changes frame between rows 2 and 3, and row 3 changes frame between types 4 and 16. Flags 0
    // and 2 send nothing.
    struct Case {
        int type, row, flag;
        std::vector<uint32_t> frames;
    } cases[] = {
        {2, 3, 1, {0x5A0200}},   {3, 0, 1, {0x5A0200}},  {4, 1, 1, {0x5A0200}}, {4, 2, 1, {0x5A0200}},
        {7, 5, 1, {0x5A0200}},   {4, 3, 1, {0x5A0600}},  {9, 4, 1, {0x5A0600}}, {15, 0, 1, {0x5A0600}},
        {12, 17, 1, {0x5A0600}}, {16, 3, 1, {0x5A0200}}, {4, 3, 0, {}},         {4, 3, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " row " << c.row << " flag " << c.flag);
        boardType(c.type);
        g_modelRow = c.row;
        Corvel_ShutDown(c.flag);
        EXPECT_EQ(BoardSim_RfTakeFrames(1), c.frames);
        EXPECT_TRUE(BoardSim_RfTakeFrames(0).empty());
    }
}
