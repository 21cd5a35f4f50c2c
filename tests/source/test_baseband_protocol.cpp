// The baseband register protocol against the simulated basebands: the
// hand-shake, the setters' registers and limits, the observation block, event
// times, the Galileo code upload and bad input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "gnss/gtime.h"
#include "platform/clock.h"
#include "run_command.h"

using namespace bb_test;

namespace {

class ProtocolTest : public BasebandFixture {};

// Device 1 is baseband 0 on the bus. Polling shows up as repeated reads of one address, so this
// count is the number of polls.
int countReads(const std::vector<SimTransfer>& log, uint32_t address) {
    int n = 0;
    for (const SimTransfer& t : log) n += (t.device == 1 && t.op == 'r' && t.address == address);
    return n;
}

// Keeps the order of the writes, which is what the hand-shake rows check: the clears must come
// before the parameters.
std::vector<uint32_t> writesTo(const std::vector<SimTransfer>& log) {
    std::vector<uint32_t> out;
    for (const SimTransfer& t : log) {
        if (t.device == 1 && t.op == 'w') out.push_back(t.address);
    }
    return out;
}

}  // namespace

// ---- hand-shake ----

struct HandshakeCase {
    const char* what;
    bool loaded;
    SimAck ack;
    int64_t delayUs;
    bool preset;            // a first TMCR setter leaves its command pending (or acknowledged)
    uint32_t cmd, ackWord;  // then these words are forced (when cmd != 0xFFFFFFFF)
    int result;
    bool written;            // the second value reached 0x8040 and bit 2 was set again
    bool cleared;            // 0 written to 0x8000 then 0x8004 before the parameters
    int minPolls, maxPolls;  // reads of the acknowledge word
};

// Each row brings the command word (0x8000) and the acknowledge word (0x8004) into some state,
// then measures one more PtlBp_SetTMCR: its result, its polls, the order of its writes and whether
// its command bit was set.
TEST_F(ProtocolTest, HandshakeWaitsClearsOrGivesUp) {
    const HandshakeCase cases[] = {
        {"never acknowledged: -1 after 15,000 polls, nothing changed", true, SimAck::Never, 0, true,
         0xFFFFFFFF, 0, -1, false, false, 15001, 15001},
        {"loaded flag clear: no wait", false, SimAck::Never, 0, true, 0xFFFFFFFF, 0, 0, true, false, 0, 0},
        {"equal non-zero words: cleared, command first", true, SimAck::Immediate, 0, true, 0xFFFFFFFF, 0, 0,
         true, true, 1, 1},
        {"both zero: nothing pending, nothing cleared", true, SimAck::Immediate, 0, false, 0, 0, 0, true,
         false, 1, 1},
        {"another group's bit pending: no wait", true, SimAck::Never, 0, false, 0x80, 0, 0, true, false, 1,
         1},
        {"acknowledged after 40 us: waits, then clears", true, SimAck::Delayed, 40, true, 0xFFFFFFFF, 0, 0,
         true, true, 20, 60},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before may have left a command that was not acknowledged; the reset keeps it
        // from reaching this one.
        BoardSim_BusReset();
        GB_GetStatus()->pbLoaded.store(0);
        run(0);
        BoardSim_SetAck(0, c.ack, c.delayUs);
        // Set only after run(), and before the first setter, as the setters wait for an
        // acknowledgement only while this flag is set.
        GB_GetStatus()->pbLoaded.store(c.loaded ? 1 : 0);
        // The first value sets bit 2, TMCR's own. With SimAck::Never the words are then 4 and 0,
        // so the second call has to wait; with Immediate both are 4 and it clears them.
        if (c.preset) {
            ASSERT_EQ(PtlBp_SetTMCR(0x11111111, 0), 0);
        }
        // 0xFFFFFFFF marks rows that keep the words as they are. 0x80 with 0 makes bit 7 pending,
        // which does not hold up a setter of bit 2.
        if (c.cmd != 0xFFFFFFFF) {
            BoardSim_Poke(0, 0x8000, c.cmd);
            BoardSim_Poke(0, 0x8004, c.ackWord);
        }
        // Drops what the preparation logged; the counts below belong to the second call only.
        drain();
        EXPECT_EQ(PtlBp_SetTMCR(0x22222222, 0), c.result);
        const auto log = BoardSim_TakeTransfers();
        const auto commands = BoardSim_TakeCommands();
        const int polls = countReads(log, 0x8004);
        EXPECT_GE(polls, c.minPolls);
        EXPECT_LE(polls, c.maxPolls);
        EXPECT_EQ(BoardSim_Peek(0, 0x8040), c.written ? 0x22222222u : 0x11111111u);
        const bool bitSetAgain = !commands.empty() && commands.back().bit == 2;
        EXPECT_EQ(bitSetAgain, c.written && c.loaded);  // a stopped program logs nothing
        const auto writes = writesTo(log);
        if (c.cleared) {
            // Command word first: with the acknowledge word cleared first, a set command bit would
            // for a moment stand there unacknowledged, which reads as pending.
            ASSERT_GE(writes.size(), 3u);
            EXPECT_EQ(writes[0], 0x8000u);
            EXPECT_EQ(writes[1], 0x8004u);
            EXPECT_EQ(writes[2], 0x8040u);
        } else if (c.written) {
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes[0], 0x8040u);
        } else {
            EXPECT_TRUE(writes.empty());
        }
    }
}

TEST_F(ProtocolTest, CheckAckReportsPendingBits) {
    run(0);
    EXPECT_EQ(PtlBp_CheckACK(0), 0u);  // loaded flag clear
    GB_GetStatus()->pbLoaded.store(1);
    // 0x24 is bits 2 and 5, of which only bit 2 is acknowledged (0x04). The answer is the whole
    // command word, 0x24, not just the open bit 0x20. Once both words match, the call returns 0
    // and clears them.
    BoardSim_Poke(0, 0x8000, 0x24);
    BoardSim_Poke(0, 0x8004, 0x04);
    EXPECT_EQ(PtlBp_CheckACK(0), 0x24u);
    BoardSim_Poke(0, 0x8004, 0x24);
    EXPECT_EQ(PtlBp_CheckACK(0), 0u);
    EXPECT_EQ(BoardSim_Peek(0, 0x8000), 0u);
    EXPECT_EQ(BoardSim_Peek(0, 0x8004), 0u);
}

// Two tasks' setters on one baseband: every command bit each of them set reaches
// the baseband (none is dropped by the other's read-modify-write or clear).
class ProtocolThreadsTest : public BasebandFixture {
  protected:
    // Real time: the two threads run against the simulator as it goes, and run() then only waits
    // without moving the clock.
    bool manualClock() const override { return false; }
};

TEST_F(ProtocolThreadsTest, SettersOfTwoTasksNeverDropABit) {
    run(0);
    // With a 30 us delay commands stay pending for a while, so the two threads can meet each
    // other's bits.
    BoardSim_SetAck(0, SimAck::Delayed, 30);
    GB_GetStatus()->pbLoaded.store(1);
    drain();
    constexpr int kRounds = 400;
    int failedA = 0, failedB = 0;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) failedA += PtlBp_SetTMCR(0x124F1388 + i, 0) != 0;
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) failedB += PtlBp_UpdatePPSTMCR(46875000 + i, 0) != 0;
    });
    a.join();
    b.join();
    EXPECT_EQ(failedA, 0);
    EXPECT_EQ(failedB, 0);
    // The last bits are taken when their acknowledgement comes.
    for (int i = 0; i < 1000 && BoardSim_Peek(0, 0x8004) != BoardSim_Peek(0, 0x8000); ++i) usleep(100);
    // Bit 2 comes from PtlBp_SetTMCR, bit 7 from PtlBp_UpdatePPSTMCR. Exactly 400 of each: fewer
    // would mean a bit was lost, more that one was taken twice.
    int tmcr = 0, pps = 0;
    for (const SimCommand& c : BoardSim_TakeCommands()) {
        tmcr += c.bit == 2;
        pps += c.bit == 7;
    }
    EXPECT_EQ(tmcr, kRounds);
    EXPECT_EQ(pps, kRounds);
}

// ---- setters ----

TEST_F(ProtocolTest, EventOutputFromItsSetting) {
    run(0);
    GB_GetStatus()->pbLoaded.store(1);
    // The two settings differ only in their fourth value, 1 and 0; the expected words differ in
    // bit 31 of 0x809C and 0x80A4.
    state_.freqOut[1] = FreqOutSetting{200000000, 100000000, 1, 1, {}};
    state_.freqOut[0] = FreqOutSetting{200000000, 100000000, 1, 0, {}};
    for (int output : {1, 0}) {
        SCOPED_TRACE(output);
        drain();
        ASSERT_EQ(PtlBp_InitEvent(output, 0, 0), 0);
        const auto commands = BoardSim_TakeCommands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].bit, 12);
        const uint32_t high = output == 1 ? 0x80000000u : 0u;
        // 0x80A4 holds the setting's second value as counts less 1: 100,000,000 ns is 0.1 s, at
        // 46,875,000 counts per second 4,687,500, so 4,687,499.
        const std::vector<std::pair<uint32_t, uint32_t>> regs = {
            {0x8098, 0x0E5109ECu}, {0x809C, high}, {0x80A0, 0x2u}, {0x80A4, high | 4687499u}};
        EXPECT_EQ(commands[0].regs, regs);
        EXPECT_TRUE(BoardSim_Peek(0, 0x1FC6C) & (output == 1 ? 0x2u : 0x20u));
    }
    // Switched off: only the direction bit goes.
    state_.freqOut[1].enable = 0;
    ASSERT_EQ(PtlBp_InitEvent(1, 0, 0), 0);
    EXPECT_FALSE(BoardSim_Peek(0, 0x1FC6C) & 0x2u);
    // Both outputs share this register, so switching one off must leave the other's bit standing.
    EXPECT_TRUE(BoardSim_Peek(0, 0x1FC6C) & 0x20u);
    // A period of 0 has no frequency: nothing programmed.
    state_.freqOut[1] = FreqOutSetting{0, 100, 1, 0, {}};
    drain();
    EXPECT_EQ(PtlBp_InitEvent(1, 0, 0), -1);
    EXPECT_TRUE(BoardSim_TakeCommands().empty());
}

TEST_F(ProtocolTest, TicSetRangesAndTheCounterItSets) {
    run(0);
    GB_GetStatus()->pbLoaded.store(1);
    {
        ConsoleCapture con;
        // One past each limit: 0x1FFF is the last week, 604799 the last second. Each refusal
        // prints the failed condition once, hence the count of 2.
        EXPECT_EQ(PtlBpSetTIC(0x2000, 10, 0, 0), -2);
        EXPECT_EQ(PtlBpSetTIC(0x1000, 604800, 0, 0), -2);
        EXPECT_EQ(con.count("(week <= 0x1fff) && (sow < 604800)"), 2);
    }
    drain();
    // The latest moment of a week: the fraction counts 0.1 ms steps, so 9999 is 0.9999 s.
    ASSERT_EQ(PtlBpSetTIC(0x1234, 604799, 9999, 0), 0);
    const auto commands = BoardSim_TakeCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].bit, 1);
    const std::vector<std::pair<uint32_t, uint32_t>> regs = {
        {0x8034, 9999}, {0x8038, 604799}, {0x803C, 0x1234}};
    EXPECT_EQ(commands[0].regs, regs);
    EXPECT_EQ(commands.back().bit, 8);  // the PPS restart follows
    TicTime t{};
    ASSERT_EQ(PtlBp_GetTrueTic(&t, 0), 0);
    EXPECT_EQ(t.week, 0x1234);
    EXPECT_EQ(t.second, 604799u);
    EXPECT_EQ(t.fraction, 9999);
    // 100 us is one step of the fraction: 604799.9999 + 0.0001 = 604800, which carries into second
    // 0 of week 0x1235.
    clockAdvanceUs(100);  // into the next week
    ASSERT_EQ(PtlBpReadTic(&t, 0), 0);
    EXPECT_EQ(t.week, 0x1235);
    EXPECT_EQ(t.second, 0u);
}

TEST_F(ProtocolTest, RegisterBlockLimits) {
    BoardSim_Poke(0, 0x8060, 0xA1B2C3D4);
    BoardSim_Poke(0, 0x8064, 0x01020304);
    // 129 bytes is one over the limit of 128, and 0x20000 is the first address past the window. 3
    // bytes hold no whole word: success without a read. 0x8062 is taken down to the word at
    // 0x8060. 128 bytes make 32 reads, one for each word.
    struct Case {
        uint32_t address, bytes;
        int result, reads;
    } cases[] = {{0x8060, 129, -2, 0},
                 {0x20000, 4, -2, 0},
                 {0x8060, 3, 0, 0},
                 {0x8062, 8, 0, 2},
                 {0x1FFFC, 128, 0, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ConsoleCapture con;
        BpRegBlock block{c.address, c.bytes, {}};
        drain();
        EXPECT_EQ(PtlBpGetREG(&block, 0), c.result);
        EXPECT_EQ(static_cast<int>(BoardSim_TakeTransfers().size()), c.reads);
        EXPECT_EQ(con.has("( p->nBytes <= BP_MAX_REG_READ ) && ( BP_CHECK_ADDR(p->nAddress) )"),
                  c.result == -2);
        if (c.reads == 2) {
            EXPECT_EQ(block.data[0], 0xA1B2C3D4u);
            EXPECT_EQ(block.data[1], 0x01020304u);
        }
    }
    BpRegBlock w{0x8100, 8, {7, 9}};
    EXPECT_EQ(PtlBpSetREG(&w, 0), 0);
    EXPECT_EQ(BoardSim_Peek(0, 0x8104), 9u);
    w.nBytes = 132;
    EXPECT_EQ(PtlBpSetREG(&w, 0), -2);
}

TEST_F(ProtocolTest, TicNumberLimit) {
    run(0);
    GB_GetStatus()->pbLoaded.store(1);
    // At 46,875,000 counts per second 9.99e-5 s is 4682.8, rounded to 4683. 9.995e-5 s is 4685.2,
    // above the largest count 4684: that count is still written, and -2 tells the caller it was
    // cut. A negative time and 1e-4 s are refused with -1 and nothing is written.
    struct Case {
        double seconds;
        int result;
        int64_t written;  // -1: nothing
    } cases[] = {{9.995e-5, -2, 4684}, {9.99e-5, 0, 4683}, {0.0, 0, 0}, {-1e-9, -1, -1}, {1e-4, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // A marker, so that a refused call, which leaves the register alone, can be told from the
        // row that writes 0.
        BoardSim_Poke(0, 0x80AC, 0xDEAD);
        drain();
        EXPECT_EQ(PtlBpSetTicNum(0, c.seconds), c.result);
        const auto commands = BoardSim_TakeCommands();
        if (c.written < 0) {
            EXPECT_TRUE(commands.empty());
            EXPECT_EQ(BoardSim_Peek(0, 0x80AC), 0xDEADu);
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].bit, 15);
            EXPECT_EQ(commands[0].regs[0].second, static_cast<uint32_t>(c.written));
        }
    }
}

TEST_F(ProtocolTest, SignalTable) {
    constexpr uint8_t F = 0xFF;
    // The mask says which systems are in use, GPS 0x01 and BeiDou 0x20 among them; a system's word
    // counts only while its mask bit is set, as the first and last rows show. The table has 17
    // entries, and three bytes of 0 fill up the five registers. Where two signals compete for an
    // entry one wins: with bits 3 and 16 both set, entry 4 is 16.
    struct Case {
        const char* what;
        uint32_t mask;
        std::array<uint32_t, 7> words;
        std::array<uint8_t, 20> table;
    } cases[] = {
        {"no system",
         0,
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, 0, 0, 0}},
        {"GPS L1 L2 L5", 0x01, {0x78, 0, 0, 0, 0, 0, 0}, {F, F, F, F, 3, 4, 5, 8, F, F,
                                                          F, F, F, F, F, F, F, 0, 0, 0}},
        {"GPS L1C before L1", 0x01, {(1u << 16) | (1u << 3), 0, 0, 0, 0, 0, 0}, {F, F, F, F, 16, F, F,
                                                                                 F, F, F, F, F,  F, F,
                                                                                 F, F, F, 0, 0,  0}},
        {"BeiDou", 0x20, {0, 0, 0, 0, 0x7, 0, (1u << 13) | (1u << 14) | 1u}, {0, 2, 12, 13, F, F, F,
                                                                              F, F, F,  F,  F, F, F,
                                                                              F, F, F,  0,  0, 0}},
        {"BeiDou second choices", 0x20, {0, 0, 0, 0, 0x3, 0, 0x5}, {0, 1, 0, 2, F, F, F, F, F, F,
                                                                    F, F, F, F, F, F, F, 0, 0, 0}},
        {"GLONASS Galileo QZSS NavIC", 0x5C, {0, 0x180, 0x800, 0x58, 0, 0x1000, 0}, {F, F,  F,  F, F, F, F,
                                                                                     F, 3,  4,  5, F, 6, 7,
                                                                                     F, 11, 14, 0, 0, 0}},
        {"words without their system bit",
         0x01,
         {0, 0x180, 0xE00, 0x58, 0x7, 0x1000, 0xFFFF},
         {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(PtlBpSetFREQ(c.words.data(), c.mask, 1), 0);
        std::array<uint8_t, 20> got{};
        for (int i = 0; i < 5; ++i) {
            // Four entries to a register, lowest byte first: entry 6 is bits 16-23 of 0xFEC4.
            const uint32_t w = BoardSim_Peek(1, 0xFEC0 + 4 * i);
            for (int k = 0; k < 4; ++k) got[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
        }
        EXPECT_EQ(got, c.table);
    }
}

// ---- observation block ----

namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A raw record with distinct fields: tracking state, satellite, signal index, flag bits.
std::array<uint8_t, 52> rawRecord(uint32_t state, uint32_t sat, uint32_t signal, uint32_t flags,
                                  uint32_t salt) {
    std::array<uint8_t, 52> r{};
    put32(&r[0], 0xEEEEEEEE);
    // State in bits 0-4, satellite from bit 5, signal from bit 16, flags in bits 28-31: for the
    // record checked in full, 11, 0xAB, 6 and 0xD pack to 0xD006156B.
    put32(&r[4], state | (sat << 5) | (signal << 16) | (flags << 28));
    put16(&r[8], static_cast<uint16_t>(0x1111 + salt));
    put16(&r[10], static_cast<uint16_t>(0x2222 + salt));
    put32(&r[12], 0x33333333 + salt);
    put32(&r[16], 0xF4444444 + salt);  // negative whole cycles
    put16(&r[20], static_cast<uint16_t>(0x5555 + salt));
    put16(&r[22], static_cast<uint16_t>(0x6666 + salt));
    put32(&r[24], 0x77777777 + salt);
    put32(&r[28], 0xF8888888 + salt);
    put32(&r[32], 0x99999999 + salt);
    put16(&r[36], static_cast<uint16_t>(0xFFFE));  // lock counter -2
    put16(&r[38], static_cast<uint16_t>(0xA5C3 + salt));
    r[40] = static_cast<uint8_t>(0x4B + salt);
    return r;
}

}  // namespace

TEST_F(ProtocolTest, ObservationBlockFields) {
    const auto full = rawRecord(11, 0xAB, 6, 0xD, 0);
    struct Placed {
        int position;
        std::array<uint8_t, 52> raw;
    } placed[] = {
        {0, rawRecord(9, 1, 0, 0, 1)},     // state 9, bit 4 clear: dropped
        {1, full},                         // state 11: kept
        {2, rawRecord(10, 3, 16, 0, 2)},   // state 10: kept, last table entry
        {3, rawRecord(10, 4, 17, 0, 3)},   // signal index past the table
        {4, rawRecord(8, 5, 0, 0, 4)},     // state 8: dropped
        {167, rawRecord(12, 7, 1, 0, 5)},  // the last record read
        {168, rawRecord(12, 8, 1, 0, 6)},  // past 168: never read
    };
    for (const Placed& p : placed) {
        // Records lie 52 bytes apart; 168 of them are 8,736 bytes, so position 167 is the last
        // inside the read.
        ASSERT_EQ(FPGA_Write(0x840C + 52 * p.position, p.raw.data(), 52, 0), 52);
    }
    // Bits 14 and 15 are set beside the week number and must not end up in header.week.
    FPGA_WriteReg(0x8400, 0xC000 | 1234, 0);
    FPGA_WriteReg(0x8404, 345678, 0);
    FPGA_WriteReg(0x8408, 4321, 0);
    FPGA_WriteReg(0x8020, 4, 0);
    static ObsBlock block;
    // Not zero, so that what the reader clears (master records past the count) and what it leaves
    // alone (the slave area) can be told apart.
    std::memset(&block, 0x5A, sizeof block);
    drain();
    ASSERT_EQ(PtlBpGetOBS(&block, 0), 0);
    const auto log = BoardSim_TakeTransfers();
    // One 8,736-byte read from 0x840C in pieces of 4,096, 4,096 and 544.
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (const SimTransfer& t : log) {
        if (t.length > 4) pieces.emplace_back(t.address, t.length);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x840C, 4096}, {0x940C, 4096}, {0xA40C, 544}};
    EXPECT_EQ(pieces, want);

    EXPECT_EQ(block.header.week, 1234u);
    EXPECT_EQ(block.header.second, 345678u);
    EXPECT_EQ(block.header.fraction, 4321u);
    EXPECT_EQ(block.header.status, 1u);
    EXPECT_EQ(block.header.timeCorrection, 4u);
    // Seven records are placed: 168 is out of reach, 0 and 4 are dropped, four remain. They are
    // packed without gaps, and channel keeps the position each came from.
    ASSERT_EQ(block.header.count, 4u);
    const int channels[4] = {1, 2, 3, 167};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ObsRecordLoad(block.master[i]).channel, channels[i]);
    // Index 16 is the last with a signal type; 17 gives 255.
    EXPECT_EQ(ObsRecordLoad(block.master[1]).signalType, 17);
    EXPECT_EQ(ObsRecordLoad(block.master[2]).signalType, 255);

    const ObsRecord r = ObsRecordLoad(block.master[0]);
    EXPECT_EQ(r.satellite, 0xAB);
    EXPECT_EQ(r.signalType, 4);  // index 6
    // The 16-bit counter sits in the upper half: -2 x 65536 = -131072.
    EXPECT_EQ(r.lockCount, static_cast<int32_t>(0xFFFE0000u));
    EXPECT_EQ(r.power, 0x77777777u);
    EXPECT_EQ(r.codeFraction, 0x1111u);
    EXPECT_EQ(r.codeWhole, 0x2222u);
    EXPECT_EQ(r.milliseconds, 0x33333333u);
    EXPECT_EQ(r.carrierFraction, 0x5555u);
    EXPECT_EQ(r.carrierWhole, static_cast<int32_t>(0xF4444444u));
    EXPECT_EQ(r.doppler, static_cast<int32_t>(0xF8888888u));
    // Put together from three places: 0x6666 at byte 22, 0x4B at byte 40, and 0xC3, the low byte
    // of the status word 0xA5C3.
    EXPECT_EQ(r.aux, 0x66664BC3u);
    EXPECT_EQ(r.noise, 0x99999999u);
    // Flags: raw bits 28-31 (0xD), status bits 8-11 (0x5), state (11), status bits 12-15 (0xA).
    EXPECT_EQ(r.flags, 0xAB5D);
    // Past the retained records and the slave area: zero.
    EXPECT_EQ(ObsRecordLoad(block.master[4]).satellite, 0);
    EXPECT_EQ(block.slave[0].words[0], 0x5A5A5A5Au);  // the slave area is not the reader's
}

TEST_F(ProtocolTest, ObservationFractionAndShortRead) {
    FPGA_WriteReg(0x8408, 700, 0);
    static ObsBlock block;
    BoardSim_FractionChangeOnce(0);
    ASSERT_EQ(PtlBpGetOBS(&block, 0), 0);
    EXPECT_EQ(block.header.fraction, 701u);  // the first reading plus 1
    // However far the register moved between the readings.
    FPGA_WriteReg(0x8408, 700, 0);
    // Moved by 2 this time: the result is still 700 + 1, not 702.
    BoardSim_FractionChangeOnce(0, 2);
    ASSERT_EQ(PtlBpGetOBS(&block, 0), 0);
    EXPECT_EQ(block.header.fraction, 701u);
    // A record read that came short gives no block.
    BoardSim_FailTransfers(1, 1, 100, 2);  // the fraction, the first piece, then the short one
    EXPECT_EQ(PtlBpGetOBS(&block, 0), -1);
    BoardSim_FailTransfers(1, 1, 0, 1);
    EXPECT_EQ(PtlBpGetOBS(&block, 0), -1);
    EXPECT_EQ(PtlBpGetOBS(&block, 0), 0);
}

// ---- event times ----

TEST_F(ProtocolTest, EventTimeFoldsAcrossTheWeek) {
    // The latch counts within a second, the tic says which second. When the two are more than half
    // a second apart, the latch belongs to the neighbouring second: tic .9999 with 46,875 counts
    // (0.001 s) is the next one, tic .0001 with 42,187,500 (0.9 s) the one before; .3 with 0.5 s
    // stays.
    struct Case {
        const char* what;
        TicTime tic;
        uint32_t latch;
        int week;
        double second;  // BeiDou
    } cases[] = {
        {"latch half a second early: next second, next week", {2000, 0, 604799, 9999, 0}, 46875, 2001, 0.001},
        {"latch late: previous second, previous week", {2000, 0, 0, 1, 0}, 42187500, 1999, 604799.9},
        {"same second", {2000, 0, 5000, 3000, 0}, 23437500, 2000, 5000.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardSim_Poke(0, 0x1FC70, c.latch);
        GnssTime out{};
        GnssTime got = PtlBp_GetEventTime(&out, 0, &c.tic, 0);
        GnssTime want = bdt2gpst(bdt2time(c.week, c.second));
        EXPECT_NEAR(timediff(got, want), 0.0, 1e-9);
        EXPECT_NEAR(timediff(out, want), 0.0, 1e-9);
    }
    // Input above 1: cleared output.
    GnssTime out{5, 0.5};
    PtlBp_GetEventTime(&out, 2, nullptr, 0);
    EXPECT_EQ(out.time, 0);
    // The latch divides by the previous counts per second, which follows the
    // latest one once a new second has begun since the last reading.
    PtlBp_SetPPSTMCR_Single(46875000, 0);  // the first only records
    PtlBp_SetPPSTMCR_Single(46000000, 0);  // previous 46,875,000, latest 46,000,000
    // 23,000,000 / 46,000,000 is 0.5 s; divided by 46,875,000 it would be 0.4907 and fail the
    // check.
    BoardSim_Poke(0, 0x1FC78, 23000000);
    TicTime t{2000, 0, 7000, 0, 0};  // a new second: previous := 46,000,000
    GnssTime got = PtlBp_GetEventTime(nullptr, 1, &t, 0);
    EXPECT_NEAR(timediff(got, bdt2gpst(bdt2time(2000, 7000.5))), 0.0, 1e-9);
    PtlBp_SetPPSTMCR_Single(45000000, 0);  // previous 46,000,000 again
    t.fraction = 5000;                     // the same second: previous kept
    // The latest count is now 45,000,000, which would give 0.5111 s; the unchanged result shows
    // that the previous one was used.
    got = PtlBp_GetEventTime(nullptr, 1, &t, 0);
    EXPECT_NEAR(timediff(got, bdt2gpst(bdt2time(2000, 7000.5))), 0.0, 1e-9);
}

// ---- Galileo codes ----

namespace {

std::array<uint8_t, PB_E1_SLOTS> slots(int pb) {
    std::array<uint8_t, PB_E1_SLOTS> s{};
    PtlBp_GetE1Slots(pb, s.data());
    return s;
}

int codeWrites(const std::vector<SimTransfer>& log) {
    int n = 0;
    // The code area: 20 slots of 512 bytes from 0xD660. Each uploaded code is one write here, so
    // the count is the number of codes sent.
    for (const SimTransfer& t : log) n += t.op == 'w' && t.address >= 0xD660 && t.address < 0xD660 + 20 * 512;
    return n;
}

}  // namespace

TEST_F(ProtocolTest, GalileoCodeSlots) {
    run(0);
    // Entry i is for PRN i + 1. With all of them 0, the call falls back on the fixed list below.
    uint8_t vis[36] = {};
    drain();
    ASSERT_EQ(PtlBp_SetE1Code(vis, 0), 0);
    const std::array<uint8_t, 20> fixed = {1,  2,  3,  4,  5,  7,  8,  9,  11, 12,
                                           13, 15, 18, 19, 21, 24, 25, 26, 27, 30};
    EXPECT_EQ(slots(0), fixed);
    EXPECT_EQ(codeWrites(BoardSim_TakeTransfers()), 20);
    auto commands = BoardSim_TakeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].bit, 14);
    // The slot table holds one PRN in each byte, lowest first: slots 0-3 are 1, 2, 3, 4.
    EXPECT_EQ(BoardSim_Peek(0, 0xD64C), 0x04030201u);

    // E06 and E10 visible: the held PRNs keep their slots; only one held code
    // (E30, slot 19) is replaced per call.
    vis[5] = 200;
    vis[9] = 200;
    // E06 and E10 push E27 and E30 out of the choice. This call trades slot 18 (E27 for E06), the
    // next one slot 19 (E30 for E10).
    ASSERT_EQ(PtlBp_SetE1Code(vis, 0), 0);
    auto s = slots(0);
    EXPECT_EQ(codeWrites(BoardSim_TakeTransfers()), 1);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[17], 26);
    EXPECT_EQ(s[18], 6);                    // E27 dropped out of the choice
    EXPECT_EQ(s[19], 30);                   // not chosen either, but only one held code goes per call
    ASSERT_EQ(PtlBp_SetE1Code(vis, 0), 0);  // the next call brings E10 in
    s = slots(0);
    EXPECT_EQ(s[18], 6);
    EXPECT_EQ(s[19], 10);
    EXPECT_EQ(codeWrites(BoardSim_TakeTransfers()), 1);

    // All 128: nothing chosen, nothing written, no command bit.
    uint8_t half[36];
    std::memset(half, 128, sizeof half);
    BoardSim_TakeCommands();
    ASSERT_EQ(PtlBp_SetE1Code(half, 0), 0);
    EXPECT_EQ(BoardSim_TakeTransfers().size(), 0u);
    EXPECT_TRUE(BoardSim_TakeCommands().empty());
    // The slave's table is its own.
    EXPECT_EQ(slots(1), (std::array<uint8_t, 20>{}));
}

// The uploaded slots hold the published codes (checked by a script against the table).
TEST_F(ProtocolTest, GalileoCodesMatchThePublishedTable) {
    uint8_t vis[36] = {};
    ASSERT_EQ(PtlBp_SetE1Code(vis, 1), 0);
    std::memset(vis, 0, sizeof vis);
    // PRNs 1, 4, 7 and so on up to 34 are marked, so that the master is not simply given the
    // slave's fixed set again and more codes are compared.
    for (int i = 0; i < 36; ++i) vis[i] = (i % 3 == 0) ? 130 : 0;  // other PRNs into the master
    ASSERT_EQ(PtlBp_SetE1Code(vis, 0), 0);
    const std::string dump = root_ + "/e1_slots.txt";
    {
        std::ofstream f(dump);
        for (int pb = 0; pb < 2; ++pb) {
            const auto s = slots(pb);
            for (int slot = 0; slot < 20; ++slot) {
                // An empty slot writes no line and so keeps the total below the 40 expected.
                if (!s[slot]) continue;
                f << static_cast<int>(s[slot]);
                for (int w = 0; w < 128; ++w) {
                    char hex[12];
                    std::snprintf(hex, sizeof hex, " %08x", BoardSim_Peek(pb, 0xD660 + 512 * slot + 4 * w));
                    f << hex;
                }
                f << "\n";
            }
        }
    }
    const std::string cmd =
        "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/source/tools/check_e1_slots.py " + dump + " 2>&1";
    int status = -1;
    const std::string output = commandOutput(cmd, &status);
    EXPECT_EQ(status, 0) << output;
    // Two basebands with 20 slots each: the total also shows that no slot was left out of the
    // comparison.
    EXPECT_NE(output.find("40 slots match"), std::string::npos) << output;
}

// ---- bad input ----

TEST_F(ProtocolTest, BasebandIndexOtherThanZeroOrOneMovesNothing) {
    drain();
    // Calls with a bad index have to end before the bus: each gives its own failure value, and the
    // empty transfer log further down covers them together.
    EXPECT_EQ(FPGA_ReadReg(0x8060, 2), 0u);
    EXPECT_EQ(FPGA_ReadReg(0x8060, -1), 0u);
    EXPECT_EQ(FPGA_WriteReg(0x8060, 1, 2), -1);
    EXPECT_EQ(PtlBp_SetTMCR(1, 2), -1);
    EXPECT_EQ(PtlBpSetTIC(1, 1, 1, 5), -1);
    EXPECT_EQ(PtlBpSetOICR(100, -1), -1);
    EXPECT_EQ(PtlBpSetTicNum(2, 1e-5), -1);
    uint8_t vis[36] = {};
    EXPECT_EQ(PtlBp_SetE1Code(vis, 2), -1);
    EXPECT_EQ(PtlBpGetRuning(3), 0);
    static ObsBlock block;
    EXPECT_EQ(PtlBpGetOBS(&block, 2), -1);
    // Filled with ones, so that a week of 0 shows the output was cleared on refusal.
    TicTime t{1, 1, 1, 1, 1};
    EXPECT_EQ(PtlBpReadTic(&t, 2), -1);
    EXPECT_EQ(t.week, 0);
    EXPECT_TRUE(BoardSim_TakeTransfers().empty());
    // A transfer past the window comes short.
    uint8_t buf[32];
    // The window ends at 0x20000: 16 bytes remain from 0x1FFF0 and 8 from 0x1FFF8, out of 32 asked
    // for.
    EXPECT_EQ(FPGA_Read(0x1FFF0, buf, sizeof buf, 0), 16);
    EXPECT_EQ(FPGA_Write(0x1FFF8, buf, sizeof buf, 1), 8);
}

TEST_F(ProtocolTest, GettersAndOtherSetters) {
    run(1);
    GB_GetStatus()->pbLoaded.store(1);
    EXPECT_EQ(PtlBpGetRuning(1), 1);
    EXPECT_EQ(PtlBpGetRuning(0), 0);
    EXPECT_EQ(PtlBp_GetTimeMend(1), 0u);  // the script: 0 for 2 s, then 4
    clockAdvanceUs(2500000);
    EXPECT_EQ(PtlBp_GetTimeMend(1), 4u);
    EXPECT_EQ(PtlBp_Set1PPSOPP(0, 1), -1);
    EXPECT_EQ(PtlBp_Set1PPSOPP(20, 1), 0);
    EXPECT_EQ(PtlBp_Get1PPSOPP(1), 20);
    EXPECT_EQ(PtlBp_SetSpeed(1, 12.34), 0);
    // The register takes tenths: 12.34 x 10 = 123.4, kept as 123.
    EXPECT_EQ(BoardSim_Peek(1, 0x80B4), 123u);
    EXPECT_EQ(PtlBp_SetGPIOType(9, 1, 1, 1), 0);
    EXPECT_EQ(PtlBp_SetGPIOType(10, 1, 1, 1), 0);  // pins above 9 do nothing
    EXPECT_EQ(BoardSim_Peek(1, 0x1FC68), 0x200u);
    EXPECT_EQ(BoardSim_Peek(1, 0x1FC6C), 0x200u);
    EXPECT_EQ(PtlBp_RadioSetEnable(1, 1, 1), 0);
    EXPECT_EQ(PtlBp_RadioGetEnable(1, 1), 1);
    EXPECT_EQ(PtlBp_RadioGetEnable(2, 1), 0);
    EXPECT_EQ(PtlBp_RadioGetEnable(3, 1), -1);
    BoardSim_Poke(1, 0x1FC4C, 77);
    EXPECT_EQ(PtlBp_GetEventNum(3, 1), 77u);
    EXPECT_EQ(PtlBp_GetEventNum(4, 1), 0u);
    BoardSim_Poke(1, 0x8024, 4687500 + 46875);
    // 4,687,500 counts is the zero point, so 46,875 remain: 46,875 / 46,875,000 = 0.001 s.
    EXPECT_NEAR(PtlBpGetPPSDiffF64(1), 0.001, 1e-12);
    EXPECT_EQ(PtlBpSetIFCR(5, 1, 1), 0);
    EXPECT_EQ(PtlBpGetIFR(5, 1), 0u);
    // The counts-per-second history: the first write only records.
    uint32_t prev = 1, latest = 1;
    PtlBp_GetPPSTMCRHistory(&prev, &latest);
    EXPECT_EQ(latest, 0u);
    drain();
    PtlBp_SetPPSTMCR_Single(46875001, 1);
    PtlBp_GetPPSTMCRHistory(&prev, &latest);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(latest, 46875001u);
    EXPECT_EQ(BoardSim_TakeCommands().size(), 1u);  // no event outputs re-programmed
    GB_Set1ppsPulse(1);
    EXPECT_EQ(GB_GetStatus()->ppsOut.load(), 1);
    EXPECT_EQ(BoardSim_Peek(1, 0x8050), 1u);
}
