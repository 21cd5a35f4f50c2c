/*
 * Drives the two baseband processors through their register windows: settings go out, and time,
 * status, navigation words and observation records come back. Command-driven setters take the
 * baseband's lock, wait until the board has taken an earlier command of the same kind, write the
 * data registers and set the command bit last. The counts-per-second setters also keep a short
 * history, which the event readers use to turn latch counts into time and which decides whether
 * the event outputs are reprogrammed. The observation reader fetches raw records in one block and
 * packs the usable ones into the caller's block. History and last TICs have their own lock,
 * separate from the two setter locks.
 */
#include "source/baseband_protocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "gnss/gtime.h"
#include "platform/clock.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "platform/task_block.h"

// Delay in nanoseconds, added to the times of both event readers; a negative value moves the
// events earlier.
std::atomic<int32_t> g_eventindelay{0};

namespace {

// Registers.
constexpr uint32_t R_CMD = 0x8000, R_ACK = 0x8004, R_TIC = 0x8010, R_TIMEMEND = 0x8020, R_PPSDIFF = 0x8024;
constexpr uint32_t R_TIC_FRAC = 0x8034, R_TIC_SEC = 0x8038, R_TIC_WEEK = 0x803C, R_TMCR = 0x8040;
constexpr uint32_t R_PPS_FINE = 0x804C, R_PPS_EN = 0x8050, R_PPS_WIDTH = 0x8054, R_PPS_TMCR = 0x8058;
constexpr uint32_t R_PPS_RESET = 0x805C, R_FPGA_VER = 0x8060, R_PB_VER = 0x8068, R_RUNNING = 0x806C;
constexpr uint32_t R_TEMP = 0x8080, R_OICR = 0x8088, R_EV_TMCR_LO = 0x8098, R_EV_TMCR_HI = 0x809C;
constexpr uint32_t R_EV_LEVEL = 0x80A0, R_EV_WIDTH = 0x80A4, R_TICNUM = 0x80AC, R_OVERTIME = 0x80B0;
constexpr uint32_t R_SPEED = 0x80B4, R_OBS_WEEK = 0x8400, R_OBS_SEC = 0x8404, R_OBS_FRAC = 0x8408;
// Some blocks sit end to end, so their sizes cannot grow: the 256 bytes at R_SATVIS end at
// R_E1_LIST, and the 20 slot bytes there end at R_E1_CODE.
constexpr uint32_t R_OBS_REC = 0x840C, R_NAV = 0xC50C, R_SATVIS = 0xD54C, R_E1_LIST = 0xD64C;
constexpr uint32_t R_E1_CODE = 0xD660, R_FREQ = 0xFEC0, R_SINGLE = 0xFED4, R_MSMODE = 0xFED8;
constexpr uint32_t R_SLAVEFLAG = 0xFEDC, R_IFR = 0x1FC00, R_IER = 0x1FC14, R_GPIO_OUT = 0x1FC64;
constexpr uint32_t R_GPIO_TYPE = 0x1FC68, R_GPIO_DIR = 0x1FC6C, R_LATCH0 = 0x1FC70, R_LATCH1 = 0x1FC78;
constexpr uint32_t R_WINDOW_END = 0x20000;

// Command bits.
constexpr uint32_t B_TIC = 1u << 1, B_TMCR = 1u << 2, B_PPS_EN = 1u << 5, B_PPS_WIDTH = 1u << 6;
constexpr uint32_t B_PPS_TMCR = 1u << 7, B_PPS_RESET = 1u << 8, B_OICR = 1u << 9, B_CLOCK = 1u << 10;
// B_EVENT covers the frequency, level and width registers of both outputs, so one event setter has
// to wait until the board has taken what another wrote.
constexpr uint32_t B_EVENT = 1u << 12, B_SATVIS = 1u << 13, B_E1 = 1u << 14, B_TICNUM = 1u << 15;

constexpr double kWeekSeconds = 604800.0;

BoardStatus g_status{};
// Recursive because setters nest: PtlBpSetTIC holds the lock while it calls PtlBpResetPPS, which
// takes it again and calls further setters.
std::recursive_mutex g_setter[2];  // one per baseband
std::mutex g_historyLock;          // counts-per-second history and the event readers' last TICs
// Zero means no counts yet. After a push, previous holds the older counts until the TIC reaches a
// later second, when eventTime moves latest into it.
uint32_t g_ppsPrevious = 0, g_ppsLatest = 0;
TicTime g_lastTic{}, g_lastTicImu{};
// PRN held in each code slot of the board, 0 for an empty one. PtlBp_SetE1Code compares against
// this copy instead of reading the board.
uint8_t g_e1Slots[2][PB_E1_SLOTS];  // under g_setter[pb]
std::atomic<uint32_t> g_baseAddress{0xE1000000u};

bool validPb(int pb) {
    return pb == 0 || pb == 1;
}

RcvBoardState* State() {
    return Source_GetRcvState();
}

// Clears the command and acknowledge words when the board has acknowledged the command word; the command
// word read goes to *cmd.
bool takeAcknowledged(int pb, uint32_t* cmd) {
    const uint32_t ack = FPGA_ReadReg(R_ACK, pb);
    *cmd = FPGA_ReadReg(R_CMD, pb);
    // Two zero words also compare equal, but that is the idle state and not an acknowledgement. On
    // false, *cmd still tells the caller which bits are pending.
    if (ack != *cmd || *cmd == 0) return false;
    FPGA_WriteReg(R_CMD, 0, pb);
    FPGA_WriteReg(R_ACK, 0, pb);
    return true;
}

// The hand-shake for one command bit (with the setter lock held): true when the
// caller may write; false after 15,000 polls with the bit still pending.
bool handshake(uint32_t bit, int pb) {
    // With no program loaded nothing would acknowledge, so the caller may write at once.
    if (!g_status.pbLoaded.load()) return true;
    for (int polls = 0;; ++polls) {
        if (polls > 0) {
            usleep_enough(1);
            // Looked at again after each sleep, so that the wait ends early when the program is
            // marked as not loaded meanwhile.
            if (!g_status.pbLoaded.load()) return true;
        }
        uint32_t cmd;
        // takeAcknowledged must run first because it fills cmd. A pending command of another kind
        // does not hold the caller back: with cmd 0x04, a request for bit 0x20 goes ahead.
        if (takeAcknowledged(pb, &cmd) || !(cmd & bit)) return true;
        // The first poll comes without a sleep. The setter lock stays held through the whole wait,
        // so other setters for this baseband wait as well.
        if (polls >= PB_HANDSHAKE_POLLS) return false;
    }
}

// Sets the command bit (read-modify-write of the command word).
void command(uint32_t bit, int pb) {
    // The OR keeps other commands that are still pending. Callers set the bit after their data
    // registers, so the board does not see the command before its data.
    FPGA_WriteRegOr(R_CMD, bit, pb);
}

// Read-modify-write without a lock of its own; the callers hold g_setter[pb], or two changes to
// different bits could lose one.
void setBit(uint32_t reg, int bit, bool on, int pb) {
    const uint32_t v = FPGA_ReadReg(reg, pb);
    FPGA_WriteReg(reg, on ? (v | (1u << bit)) : (v & ~(1u << bit)), pb);
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Event-output increment: the 51-bit fraction of the output frequency over the
// counter clock; 0 for a period or clock of 0 (nothing to program).
uint64_t eventIncrement(uint32_t periodNs, uint32_t countsPerSecond) {
    if (periodNs == 0 || countsPerSecond == 0) return 0;
    // The factor is 2^51. A period of 1,000,000,000 ns at 46,875,000 counts per second gives 2^51
    // / 46,875,000, rounded to 48,038,396.
    return static_cast<uint64_t>(std::llround(1e9 / periodNs * 2251799813685248.0 / countsPerSecond));
}

// Null without receiver state or for an output other than 0 and 1, so callers test the result
// before using a period.
const FreqOutSetting* freqOut(int output) {
    RcvBoardState* s = State();
    return s && (output == 0 || output == 1) ? &s->freqOut[output] : nullptr;
}

void readTic(TicTime* t, const uint8_t* b) {
    t->week = static_cast<uint16_t>(le32(b) & 0x3FFF);
    t->spare = 0;
    // The week is cut to 14 bits and the fraction to 16, while the second is taken whole. The two
    // filler fields are set to 0 because operator== compares them too.
    t->second = le32(b + 4);
    t->fraction = static_cast<uint16_t>(le32(b + 8) & 0xFFFF);
    t->zero = 0;
}

// Signal table rows: position, system mask bit, word index, then up to three
// (word bit, value) choices tried in order.
struct FreqRow {
    int position;
    uint32_t system;
    int word;
    int choices;
    int bit[3];
    uint8_t value[3];
};
// Order matters within a row: the first set bit wins. At position 1, word 4 with bits 2 and 1 both
// set gives 2, not 1. Position 11 has no row and therefore stays 0xFF in PtlBpSetFREQ.
constexpr FreqRow kFreqRows[] = {
    {.position = 0, .system = 0x20, .word = 4, .choices = 1, .bit = {0}, .value = {0}},
    {.position = 1, .system = 0x20, .word = 4, .choices = 2, .bit = {2, 1}, .value = {2, 1}},
    {.position = 2, .system = 0x20, .word = 6, .choices = 2, .bit = {13, 0}, .value = {12, 0}},
    {.position = 3, .system = 0x20, .word = 6, .choices = 3, .bit = {15, 14, 2}, .value = {15, 13, 2}},
    {.position = 4, .system = 0x01, .word = 0, .choices = 2, .bit = {16, 3}, .value = {16, 3}},
    {.position = 5, .system = 0x01, .word = 0, .choices = 1, .bit = {4}, .value = {4}},
    {.position = 6, .system = 0x01, .word = 0, .choices = 1, .bit = {6}, .value = {5}},
    {.position = 7, .system = 0x01, .word = 0, .choices = 1, .bit = {5}, .value = {8}},
    {.position = 8, .system = 0x10, .word = 3, .choices = 2, .bit = {16, 3}, .value = {16, 3}},
    {.position = 9, .system = 0x10, .word = 3, .choices = 1, .bit = {4}, .value = {4}},
    {.position = 10, .system = 0x10, .word = 3, .choices = 1, .bit = {6}, .value = {5}},
    {.position = 12, .system = 0x04, .word = 1, .choices = 1, .bit = {7}, .value = {6}},
    {.position = 13, .system = 0x04, .word = 1, .choices = 1, .bit = {8}, .value = {7}},
    {.position = 14, .system = 0x08, .word = 2, .choices = 1, .bit = {9}, .value = {9}},
    {.position = 15, .system = 0x08, .word = 2, .choices = 2, .bit = {10, 11}, .value = {10, 11}},
    {.position = 16, .system = 0x40, .word = 5, .choices = 1, .bit = {12}, .value = {14}},
};

// Signal index (5 bits) to signal type.
constexpr int8_t kFreqs[17] = {0, 1, 2, 3, 5, 9, 4, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};

// 23 PRNs, more than the slots can hold, so the later entries may be left out even when no
// satellite is visible.
constexpr uint8_t kE1Fixed[] = {1,  2,  3,  4,  5,  7,  8,  9,  11, 12, 13, 15,
                                18, 19, 21, 24, 25, 26, 27, 30, 31, 33, 36};

bool inFixedList(int prn) {
    for (uint8_t p : kE1Fixed) {
        if (p == prn) return true;
    }
    return false;
}

// Event time from a TIC reading and a latch value (steps 3-6), with the reader's last TIC.
GnssTime eventTime(const TicTime& t, uint32_t latch, TicTime* last) {
    // The fraction counts tenths of a millisecond: second 100 with fraction 9000 is 100.9 s.
    const double f = t.second + t.fraction / 1e4;
    uint32_t c;
    {
        std::lock_guard<std::mutex> lk(g_historyLock);
        // Once the TIC has reached the second after this reader's last reading, the newest counts
        // become the divisor. The modulo brings the limit back to 0 after second 604799.
        if (f >= std::fmod(last->second + 1.0, kWeekSeconds)) g_ppsPrevious = g_ppsLatest;
        *last = t;
        // Nominal counts stand in until a value has been recorded, which also avoids a division by
        // zero.
        c = g_ppsPrevious ? g_ppsPrevious : PB_COUNTS_PER_SECOND;
    }
    int week = t.week;
    double m = static_cast<double>(latch) / c + t.second;
    // The latch holds counts within a second and may belong to the second next to the TIC's, so
    // the result is brought to within half a second of f. With f = 100.9 and a latch of 0.1 s, m =
    // 100.1 becomes 101.1.
    if (m < f - 0.5) {
        m += 1.0;
        if (m > kWeekSeconds) {
            ++week;
            m -= kWeekSeconds;
        }
    } else if (m > f + 0.5) {
        // The opposite case: f = 100.1 with a latch of 0.9 s gives 100.9, which becomes 99.9.
        // Below zero the time moves into the end of the week before.
        m -= 1.0;
        if (m < 0) {
            --week;
            m += kWeekSeconds;
        }
    } else if (m > kWeekSeconds) {
        ++week;
        m -= kWeekSeconds;
    }
    // The board's week and second are read as BeiDou time and converted to GPS time before the
    // input delay is added.
    GnssTime g = bdt2gpst(bdt2time(week, m));
    return timeadd(g, g_eventindelay.load() * 1e-9);
}

// Reprograms both event outputs with counts c0 on baseband pb, and (both) with c1 on baseband 1; texts are
// the trace lines after each of the four.
void reprogramEvents(uint32_t c0, uint32_t c1, bool both, const char* const* texts, int pb = 0) {
    const FreqOutSetting* o0 = freqOut(0);
    const FreqOutSetting* o1 = freqOut(1);
    // A period of 0, also passed when there is no receiver state, makes the setter return before
    // it touches the board.
    PtlBp_SetEventTMCR(0, c0, o0 ? o0->period : 0, pb);
    trace(2, "%s", texts[0]);
    if (both) {
        PtlBp_SetEventTMCR(0, c1, o0 ? o0->period : 0, 1);
        trace(2, "%s", texts[1]);
    }
    // Both outputs are programmed through the same register pair, so output 1 follows after a
    // pause and its own hand-shake.
    msleep_enough(10);
    PtlBp_SetEventTMCR(1, c0, o1 ? o1->period : 0, pb);
    trace(2, "%s", texts[2]);
    if (both) {
        PtlBp_SetEventTMCR(1, c1, o1 ? o1->period : 0, 1);
        trace(2, "%s", texts[3]);
    }
}

// Records the counts written; the old latest value.
uint32_t pushHistory(uint32_t latest) {
    // The old latest value is returned so that callers can tell the first write after a reset,
    // where it is 0, and leave the event outputs alone.
    std::lock_guard<std::mutex> lk(g_historyLock);
    const uint32_t old = g_ppsLatest;
    g_ppsPrevious = g_ppsLatest;
    g_ppsLatest = latest;
    return old;
}

}  // namespace

bool operator==(const TicTime& a, const TicTime& b) {
    return a.week == b.week && a.spare == b.spare && a.second == b.second && a.fraction == b.fraction &&
           a.zero == b.zero;
}

// ---- board status ----

BoardStatus* GB_GetStatus() {
    return &g_status;
}

// Both basebands get the same setting. A state other than 1 switches the pulse off but is stored
// as given.
void GB_Set1ppsPulse(int state) {
    PtlBp_SetPPS_OUT_EN(state == 1, 0);
    PtlBp_SetPPS_OUT_EN(state == 1, 1);
    g_status.ppsOut.store(state);
    OruLog(2, "GB_Set1ppsPulse:%d", state);
}

void GB_ClearConfigure() {
    std::memset(g_status.configure, 0, sizeof g_status.configure);
}

uint8_t GB_GetNMEAVer() {
    return g_status.configure[0];
}

uint32_t GB_IsOutputUori() {
    return g_status.outputUori.load();
}

void GB_SetOutputUori(uint32_t value) {
    g_status.outputUori.store(value);
}

// ---- hand-shake and setters ----

uint32_t PtlBp_CheckACK(int pb) {
    if (!validPb(pb) || !g_status.pbLoaded.load()) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    uint32_t cmd;
    return takeAcknowledged(pb, &cmd) ? 0 : cmd;
}

// The common path for settings with one data register. A result of -1 means an invalid pb or a
// hand-shake that timed out; in both cases nothing is written.
int PtlBp_SetParameter(uint32_t bit, uint32_t reg, uint32_t value, int pb) {
    if (!validPb(pb)) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(bit, pb)) return -1;
    FPGA_WriteReg(reg, value, pb);
    command(bit, pb);
    return 0;
}

int PtlBpSetTIC(uint32_t week, uint32_t second, uint32_t fraction, int pb) {
    if (!validPb(pb)) return -1;
    // Out of range gives -2, to tell it from -1 for a bad pb or a timed-out hand-shake. The last
    // valid second is 604799.
    if (!((week <= 0x1fff) && (second < 604800))) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", "(week <= 0x1fff) && (sow < 604800)");
        return -2;
    }
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(B_TIC, pb)) return -1;
    FPGA_WriteReg(R_TIC_FRAC, fraction & 0x3FFF, pb);
    FPGA_WriteReg(R_TIC_SEC, second & 0xFFFFF, pb);
    FPGA_WriteReg(R_TIC_WEEK, week & 0xFFFF, pb);
    command(B_TIC, pb);
    // A new TIC also restarts the PPS with nominal counts. If counts were recorded before, this
    // reprograms the event outputs, including a 10 ms pause, with the setter lock still held.
    PtlBpResetPPS(pb);
    OruLog(2, "SetTIC:%d %d", static_cast<int>(second), static_cast<int>(fraction));
    return 0;
}

int PtlBp_SetTMCR(uint32_t value, int pb) {
    if (PtlBp_SetParameter(B_TMCR, R_TMCR, value, pb) != 0) return -1;
    trace(1, "TMCR_H: %d; TMCR_L: %d\n", static_cast<int>(value >> 16), static_cast<int>(value & 0xFFFF));
    return 0;
}

int PtlBp_SetPPS_OUT_EN(int on, int pb) {
    return PtlBp_SetParameter(B_PPS_EN, R_PPS_EN, on ? 1 : 0, pb);
}

int PtlBp_Set1PPSOPP(int widthMs, int pb) {
    if (!validPb(pb)) return -1;
    if (widthMs < 1 || widthMs > 500) {
        OruLog(2, "@PtlBp_Set1PPSOPPErr:%d", widthMs);
        return -1;
    }
    // 46875 counts make one millisecond, so 100 ms is written as 4,687,500. PtlBp_Get1PPSOPP
    // divides by the same number and the two must change together.
    if (PtlBp_SetParameter(B_PPS_WIDTH, R_PPS_WIDTH, static_cast<uint32_t>(widthMs) * 46875u, pb) != 0)
        return -1;
    OruLog(2, "PtlBp_Set1PPSOPP:%d", widthMs);
    return 0;
}

int PtlBp_Get1PPSOPP(int pb) {
    return static_cast<int>(FPGA_ReadReg(R_PPS_WIDTH, pb) / 46875u);
}

// Writes the register without recording the counts. Callers that want event times and event
// outputs to follow use the PtlBp_SetPPSTMCR functions.
int PtlBp_UpdatePPSTMCR(uint32_t countsPerSecond, int pb) {
    return PtlBp_SetParameter(B_PPS_TMCR, R_PPS_TMCR, countsPerSecond, pb);
}

int PtlBpResetPPS(int pb) {
    if (!validPb(pb)) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // The nominal counts go out before the reset command. This call also pushes them into the
    // history, so later event times are computed with them.
    PtlBp_SetPPSTMCR_Single(PB_COUNTS_PER_SECOND, pb);
    return PtlBp_SetParameter(B_PPS_RESET, R_PPS_RESET, 1, pb);
}

int PtlBpSetOICR(uint32_t code, int pb) {
    return PtlBp_SetParameter(B_OICR, R_OICR, code & 0xFF, pb);
}

int PtlBpSetResetClock(int pb) {
    if (!validPb(pb)) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // This command has no data register, so the hand-shake and the command bit are used directly
    // instead of PtlBp_SetParameter.
    if (!handshake(B_CLOCK, pb)) return -1;
    command(B_CLOCK, pb);
    return 0;
}

int PtlBp_SetEventTMCR(int output, uint32_t countsPerSecond, uint32_t periodNs, int pb) {
    if (!validPb(pb) || (output != 0 && output != 1)) return -1;
    const uint64_t inc = eventIncrement(periodNs, countsPerSecond);
    if (inc == 0) return -1;  // no period: nothing to program
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(B_EVENT, pb)) return -1;
    FPGA_WriteReg(R_EV_TMCR_LO, static_cast<uint32_t>(inc), pb);
    // Bit 31 of the high word selects the output. An increment of 48,038,396 fits the low word, so
    // the high word is 0 for output 0 and 0x80000000 for output 1.
    FPGA_WriteReg(R_EV_TMCR_HI, static_cast<uint32_t>(inc >> 32) | (output == 1 ? 0x80000000u : 0u), pb);
    command(B_EVENT, pb);
    return 0;
}

int PtlBp_SetEventLevelEnable(int output, int level, int on, int pb) {
    if (!validPb(pb) || (output != 0 && output != 1)) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(B_EVENT, pb)) return -1;
    uint32_t v = FPGA_ReadReg(R_EV_LEVEL, pb);
    // Bits 0 and 1 hold the polarity, bits 2 and 3 switch an output off, so "on" clears its bit.
    // Output 1 with level 1 and on 0 sets bits 1 and 3, which is 0xA.
    const uint32_t polarity = 1u << output, off = 4u << output;
    v = level ? (v | polarity) : (v & ~polarity);
    v = on ? (v & ~off) : (v | off);
    FPGA_WriteReg(R_EV_LEVEL, v, pb);
    command(B_EVENT, pb);
    return 0;
}

int PtlBp_SetEventOPP(int output, uint32_t widthNs, int pb) {
    if (!validPb(pb) || (output != 0 && output != 1)) return -1;
    uint32_t previous, latest;
    // The history has its own lock and is read before the setter lock is taken, so the two are not
    // held together here.
    PtlBp_GetPPSTMCRHistory(&previous, &latest);
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(B_EVENT, pb)) return -1;
    FPGA_WriteReg(R_EV_WIDTH,
                  static_cast<uint32_t>(std::llround(widthNs * static_cast<double>(previous) / 1e9)), pb);
    command(B_EVENT, pb);
    return 0;
}

int PtlBp_InitEvent(int output, int, int pb) {
    if (!validPb(pb) || (output != 0 && output != 1)) return -1;
    const FreqOutSetting* o = freqOut(output);
    if (!o) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    const int dirBit = output == 0 ? 5 : 1;
    // A disabled output just has its direction bit cleared. No command follows and the frequency,
    // level and width registers keep their contents.
    if (!o->enable) {
        setBit(R_GPIO_DIR, dirBit, false, pb);
        OruLog(2, "DIRECT:%08X", FPGA_ReadReg(R_GPIO_DIR, pb));
        return 0;
    }
    // Start-up uses the nominal counts; reprogramEvents puts in the measured ones later.
    const uint64_t inc = eventIncrement(o->period, PB_COUNTS_PER_SECOND);
    if (inc == 0) return -1;  // a period of 0 has no frequency
    if (!handshake(B_EVENT, pb)) return -1;
    const uint32_t lo = static_cast<uint32_t>(inc);
    const uint32_t hi = static_cast<uint32_t>(inc >> 32) | (output == 1 ? 0x80000000u : 0u);
    OruLog(2, "TMCR:%08X %08X %d", lo, hi, output);
    FPGA_WriteReg(R_EV_TMCR_LO, lo, pb);
    FPGA_WriteReg(R_EV_TMCR_HI, hi, pb);
    uint32_t level = FPGA_ReadReg(R_EV_LEVEL, pb);
    // Only this output's polarity bit changes; the other output's polarity and both off bits are
    // kept.
    level = o->polarity ? (level | (1u << output)) : (level & ~(1u << output));
    FPGA_WriteReg(R_EV_LEVEL, level, pb);
    OruLog(2, "LEVEL:%08X", level);
    uint32_t width =
        static_cast<uint32_t>(std::llround(o->width * static_cast<double>(PB_COUNTS_PER_SECOND) / 1e9) - 1);
    if (output == 1) width |= 0x80000000u;
    FPGA_WriteReg(R_EV_WIDTH, width, pb);
    OruLog(2, "OPP:%08X", width);
    // The direction is switched after frequency, level and width are in place, and the command bit
    // comes last so that the board takes them together.
    setBit(R_GPIO_DIR, dirBit, true, pb);
    command(B_EVENT, pb);
    return 0;
}

int PtlBp_ScheduleEvent(int pb) {
    // The pause comes before PtlBp_InitEvent takes the setter lock, so other setters are not held
    // up by it. Only output 1 is set up here.
    msleep_enough(10);
    return PtlBp_InitEvent(1, 0, pb);
}

int PtlBpSetTicNum(int pb, double seconds) {
    if (!validPb(pb)) return -1;
    // Written as a negated range so that a NaN is refused as well.
    if (!(seconds >= 0.0 && seconds < 1e-4)) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    if (!handshake(B_TICNUM, pb)) return -1;
    // lround takes halves away from zero, so 4687.5 becomes 4688 and the limit is 4684.
    const long limit = std::lround(4687.5) - 4;
    const long n = std::lround(seconds * PB_COUNTS_PER_SECOND);
    const long written = n < limit ? n : limit;
    FPGA_WriteReg(R_TICNUM, static_cast<uint32_t>(written), pb);
    command(B_TICNUM, pb);
    trace(1, "set tic_num:%d %d\n", static_cast<int>(written), static_cast<int>(limit));
    // -2 reports a clamped value: the limit has been written and the command set all the same.
    return n > limit ? -2 : 0;
}

int PtlBp_SetSatVis(const uint8_t table[256], int pb) {
    if (!validPb(pb) || !table) return -1;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    FPGA_Write(R_SATVIS, table, 256, pb);
    command(B_SATVIS, pb);
    return 0;
}

int PtlBp_SetE1Code(const uint8_t visibility[PB_E1_PRNS], int pb) {
    if (!validPb(pb) || !visibility) return -1;
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // Choose at most 20: visible, then the fixed list, then the others (128: never).
    std::vector<int> chosen;
    auto taken = [&](int prn) {
        for (int p : chosen) {
            if (p == prn) return true;
        }
        return false;
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < PB_E1_PRNS && static_cast<int>(chosen.size()) < PB_E1_SLOTS; ++i) {
            const int prn = i + 1;
            const uint8_t v = visibility[i];
            // Above 128 counts as visible and below 128 as not, and exactly 128 matches no pass.
            // The third pass also meets fixed-list PRNs again, which taken() keeps from being
            // chosen twice.
            bool pick = pass == 0 ? v > 128 : pass == 1 ? (v < 128 && inFixedList(prn)) : v < 128;
            if (pick && !taken(prn)) chosen.push_back(prn);
        }
    }
    uint8_t fresh[PB_E1_SLOTS] = {};
    uint8_t* row = g_e1Slots[pb];
    std::vector<int> missing;
    // A chosen code already on the board keeps its slot and is not sent again. A slot left at 0 in
    // fresh may be filled, whether it is empty or holds a code no longer wanted.
    for (int prn : chosen) {
        bool held = false;
        for (int s = 0; s < PB_E1_SLOTS && !held; ++s) {
            if (row[s] == prn) {
                fresh[s] = static_cast<uint8_t>(prn);
                held = true;
            }
        }
        if (!held) missing.push_back(prn);
    }
    int written = 0;
    for (int prn : missing) {
        int slot = -1;
        for (int s = 0; s < PB_E1_SLOTS && slot < 0; ++s) {
            if (fresh[s] == 0) slot = s;
        }
        if (slot < 0) break;
        uint8_t code[PB_E1_WORDS * 4];
        for (int w = 0; w < PB_E1_WORDS; ++w) {
            const uint32_t v = m_pE1CODE[prn - 1][w];
            // The 16-bit halves are swapped and then sent low byte first: 0x11223344 becomes
            // 0x33441122 and goes out as 22 11 44 33.
            const uint32_t swapped = (v << 16) | (v >> 16);
            for (int k = 0; k < 4; ++k) code[4 * w + k] = static_cast<uint8_t>(swapped >> (8 * k));
        }
        // Slots are 512 bytes apart, so slot 2 starts at R_E1_CODE + 1024.
        FPGA_Write(R_E1_CODE + 512u * slot, code, sizeof code, pb);
        trace(2, "Update %c E%02d Code @%02d\n", pb == 0 ? 'M' : 'S', prn, slot);
        const uint8_t before = row[slot];
        row[slot] = static_cast<uint8_t>(prn);
        fresh[slot] = static_cast<uint8_t>(prn);
        ++written;
        // Empty slots are filled without a limit, but the call ends after one exchange. A larger
        // change of satellites therefore needs several calls, and row keeps the old PRNs until
        // their turn.
        if (before != 0) break;  // at most one held code replaced per call
    }
    if (written > 0) {
        // The list goes out after the codes it names, and the command after both. When nothing was
        // written, neither is sent.
        FPGA_Write(R_E1_LIST, row, PB_E1_SLOTS, pb);
        command(B_E1, pb);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        trace(1, "set %d e1 codes: %.3f ms\n", written, ms);
    }
    return 0;
}

int PtlBpSetFREQ(const uint32_t words[7], uint32_t systemMask, int pb) {
    if (!validPb(pb) || !words) return -1;
    uint8_t table[20];
    // 0xFF marks a position without a signal. The last three bytes are zero and fill the block to
    // 20 bytes, five whole words.
    std::memset(table, 0xFF, 17);
    std::memset(table + 17, 0, 3);
    for (const FreqRow& r : kFreqRows) {
        if (!(systemMask & r.system)) continue;
        for (int c = 0; c < r.choices; ++c) {
            if (words[r.word] & (1u << r.bit[c])) {
                table[r.position] = r.value[c];
                break;
            }
        }
    }
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    return FPGA_Write(R_FREQ, table, sizeof table, pb) == static_cast<int>(sizeof table) ? 0 : -1;
}

int PtlBp_SetSingleAnt(int flag, int pb) {
    if (!validPb(pb)) return -1;
    FPGA_WriteReg(R_SINGLE, flag ? 1 : 0, pb);
    return 0;
}

int PtlBp_SetMSMode(uint32_t value, int pb) {
    if (!validPb(pb)) return -1;
    FPGA_WriteReg(R_MSMODE, value, pb);
    return 0;
}

int PtlBp_SetSlaveFlag(int pb) {
    if (!validPb(pb)) return -1;
    FPGA_WriteReg(R_SLAVEFLAG, static_cast<uint32_t>(pb), pb);
    return 0;
}

int PtlBp_SetSpeed(int pb, double speed) {
    if (!validPb(pb)) return -1;
    // Speed is sent in tenths, rounded: 12.34 is written as 123.
    FPGA_WriteReg(R_SPEED, static_cast<uint32_t>(std::lround(speed * 10.0)), pb);
    return 0;
}

int PtlBp_SetPPSDIFF(int pb, double a, double b, double c) {
    if (!validPb(pb)) return -1;
    const double d = (1.0 - b) * 1e9;
    // With b practically 1 the division by d below has no usable result, so the registers keep
    // their values and the call still returns 0.
    if (std::fabs(d) < 1e-12) return 0;
    const double aa = (a + 1.0) * 1e9 - 13.5;
    const double t = (aa / d + c - 0.9) * 1e9;
    // The negated test refuses NaN as well as negative values, and the upper bound keeps the
    // conversion to a 64-bit integer in range. Here too 0 is returned without a write.
    if (!(t >= 0.0) || t / 5.0 > 9e18) return 0;
    // e counts whole steps of 5 and is cut to 25 bits when written; what the truncation leaves
    // over goes into f, in steps of 0.083.
    const int64_t e = static_cast<int64_t>(t / 5.0);
    const double f = std::round((aa + d * (5.0 * e + 9e8) / -1e9) / 0.083);
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    FPGA_WriteReg(R_PPSDIFF, static_cast<uint32_t>(e) & 0x1FFFFFF, pb);
    const int64_t g = static_cast<int64_t>(f);
    const uint32_t fine =
        g <= 31 ? static_cast<uint32_t>(g) : ((static_cast<uint32_t>((g + 1) * 32) & 0x3E0) | 0x1F);
    FPGA_WriteReg(R_PPS_FINE, fine, pb);
    return 0;
}

int PtlBpSetIER(int flag, uint32_t value, int pb) {
    if (!validPb(pb)) return -1;
    if (flag == 0) FPGA_WriteReg(R_IER, value, pb);
    return 0;
}

uint32_t PtlBpGetIER(int flag, int pb) {
    return flag == 0 ? FPGA_ReadReg(R_IER, pb) : 0;
}

uint32_t PtlBpGetIFR(int word, int pb) {
    // Five words from R_IFR end at 0x1FC10, directly before R_IER at 0x1FC14, so the bound keeps
    // word access off the enable register.
    return word >= 0 && word <= 4 ? FPGA_ReadReg(R_IFR + 4u * word, pb) : 0;
}

uint32_t PtlBpGetIFCR(int word, int pb) {
    return PtlBpGetIFR(word, pb);
}

int PtlBpSetIFCR(int word, uint32_t value, int pb) {
    if (!validPb(pb)) return -1;
    if (word >= 0 && word <= 4) FPGA_WriteReg(R_IFR + 4u * word, value, pb);
    return 0;
}

int PtlBp_SetGPIOType(int pin, int type, int direction, int pb) {
    if (!validPb(pb)) return -1;
    if (pin < 0 || pin > 9) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // Pin n is bit n in both registers. Pins 1 and 5 share the direction bits that PtlBp_InitEvent
    // uses, and pins 8 and 9 those of the radios.
    setBit(R_GPIO_TYPE, pin, type != 0, pb);
    setBit(R_GPIO_DIR, pin, direction != 0, pb);
    return 0;
}

int PtlBp_SetGPIO(int pin, int level, int pb) {
    if (!validPb(pb)) return -1;
    // The output bit does not follow the pin number for pins 1 to 3: pin 1 drives 0x10, pin 2 0x08
    // and pin 3 0x20. Pins outside the test below return 0 without a write.
    static constexpr uint32_t kMask[8] = {0, 0x10, 0x08, 0x20, 0x10, 0x10, 0x40, 0x80};
    if (pin != 1 && pin != 2 && pin != 3 && pin != 6 && pin != 7) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    const uint32_t v = FPGA_ReadReg(R_GPIO_OUT, pb);
    FPGA_WriteReg(R_GPIO_OUT, level ? (v | kMask[pin]) : (v & ~kMask[pin]), pb);
    return 0;
}

int PtlBp_RadioSetEnable(int radio, int on, int pb) {
    if (!validPb(pb)) return -1;
    if (radio != 1 && radio != 2) return 0;
    const uint32_t mask = radio == 1 ? 0x100u : 0x200u;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // Type and direction are set before the output level, so the pin is already an output when the
    // new level is written.
    FPGA_WriteReg(R_GPIO_TYPE, FPGA_ReadReg(R_GPIO_TYPE, pb) & ~mask, pb);
    FPGA_WriteReg(R_GPIO_DIR, FPGA_ReadReg(R_GPIO_DIR, pb) | mask, pb);
    const uint32_t v = FPGA_ReadReg(R_GPIO_OUT, pb);
    FPGA_WriteReg(R_GPIO_OUT, on ? (v | mask) : (v & ~mask), pb);
    return 0;
}

int PtlBp_RadioGetEnable(int radio, int pb) {
    if (radio != 1 && radio != 2) return -1;
    return (FPGA_ReadReg(R_GPIO_OUT, pb) & (radio == 1 ? 0x100u : 0x200u)) ? 1 : 0;
}

namespace {
// The words a register block request covers (0: none), or -1 for no request, -2 for one outside the window
// (logged with the check that failed).
int regBlockWords(const BpRegBlock* p, int pb, int line, const char* check) {
    if (!validPb(pb) || !p) return -1;
    // 128 bytes are 32 words. A length that is no multiple of 4 is rounded down: 7 bytes cover one
    // word and 3 bytes none.
    if (!((p->nBytes <= 128) && (p->nAddress < R_WINDOW_END))) {
        OruLogTrace(0, __FILE__, line, "%s", check);
        return -2;
    }
    return static_cast<int>(p->nBytes / 4);
}
}  // namespace

int PtlBpGetREG(BpRegBlock* p, int pb) {
    const int words =
        regBlockWords(p, pb, __LINE__, "( p->nBytes <= BP_MAX_REG_READ ) && ( BP_CHECK_ADDR(p->nAddress) )");
    if (words <= 0) return words;
    // The address is rounded down to a word, so 0x8006 reads from 0x8004. No setter lock is taken,
    // so a block may mix values from before and after a setter's writes.
    const uint32_t base = p->nAddress & ~3u;
    for (int i = 0; i < words; ++i) p->data[i] = FPGA_ReadReg(base + 4u * i, pb);
    return 0;
}

int PtlBpSetREG(const BpRegBlock* p, int pb) {
    const int words =
        regBlockWords(p, pb, __LINE__, "(p->nBytes <= BP_MAX_REG_READ) && BP_CHECK_ADDR(p->nAddress)");
    if (words <= 0) return words;
    const uint32_t base = p->nAddress & ~3u;
    // pb has been checked by regBlockWords, so it is a valid index here. The lock keeps the block
    // from interleaving with a setter, but no hand-shake is done and no command bit is set unless
    // the block itself contains one.
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    for (int i = 0; i < words; ++i) FPGA_WriteReg(base + 4u * i, p->data[i], pb);
    return 0;
}

// ---- getters ----

uint32_t PtlBp_GetFPGAVer(int pb) {
    return FPGA_ReadReg(R_FPGA_VER, pb);
}
uint32_t PtlBp_GetPBVer(int pb) {
    return FPGA_ReadReg(R_PB_VER, pb);
}
uint32_t PtlBp_GetFPGATemp(int pb) {
    return FPGA_ReadReg(R_TEMP, pb);
}
uint32_t PtlBp_GetOverTime(int pb) {
    return FPGA_ReadReg(R_OVERTIME, pb);
}
uint32_t PtlBp_GetTimeMend(int pb) {
    return FPGA_ReadReg(R_TIMEMEND, pb);
}
int PtlBpGetRuning(int pb) {
    return FPGA_ReadReg(R_RUNNING, pb) == 0x5AA5 ? 1 : 0;
}

uint32_t PtlBp_GetEventNum(int counter, int pb) {
    static constexpr uint32_t kRegs[4] = {0x1FC74, 0x1FC7C, 0x1FC48, 0x1FC4C};
    return counter >= 0 && counter <= 3 ? FPGA_ReadReg(kRegs[counter], pb) : 0;
}

int PtlBpGetMsg(int channel, NavMessage* message, int pb) {
    if (!message || channel < 0 || channel >= 72) return -1;
    uint8_t b[52] = {};
    // Each of the 72 channels has 52 bytes, 13 words. After a short read the message is cleared,
    // so no partly filled words reach the caller.
    if (FPGA_Read(R_NAV + 52u * channel, b, sizeof b, pb) != static_cast<int>(sizeof b)) {
        std::memset(message, 0, sizeof *message);
        return -1;
    }
    for (int i = 0; i < 13; ++i) message->words[i] = le32(b + 4 * i);
    return 0;
}

// Returns the nominal constant without reading the board.
uint32_t PtlBp_GetTmcr(int) {
    return PB_TMCR_NOMINAL;
}

int PtlBpReadTic(TicTime* tic, int pb) {
    if (!tic) return -1;
    uint8_t b[12];
    if (FPGA_Read(R_TIC, b, sizeof b, pb) != static_cast<int>(sizeof b)) {
        *tic = TicTime{};
        return -1;
    }
    readTic(tic, b);
    return 0;
}

int PtlBp_GetTrueTic(TicTime* tic, int pb) {
    if (!tic) return -1;
    TicTime held{}, next{};
    int result = PtlBpReadTic(&held, pb);
    bool agreed = false;
    // Stops when three readings in a row are equal, since one reading may catch the TIC while it
    // changes. After 11 readings without that, the latest value is returned anyway, with the
    // result of the last read.
    for (int i = 0; i < 10; ++i) {
        result = PtlBpReadTic(&next, pb);
        if (!(next == held)) {
            held = next;
            agreed = false;
        } else if (agreed) {
            break;
        } else {
            agreed = true;
        }
    }
    *tic = held;
    return result;
}

uint32_t PtlBpGetPPSDiff(int pb) {
    uint32_t v = FPGA_ReadReg(R_PPSDIFF, pb);
    int same = 1;
    // The same idea for a single word: three equal readings in a row, or the last value after 11
    // readings.
    for (int i = 1; i < 11 && same < 3; ++i) {
        const uint32_t n = FPGA_ReadReg(R_PPSDIFF, pb);
        if (n == v) {
            ++same;
        } else {
            v = n;
            same = 1;
        }
    }
    return v;
}

double PtlBpGetPPSDiffF64(int pb) {
    // A reading of 4,687,500 is zero difference; lower readings give a negative number of seconds.
    return (static_cast<double>(PtlBpGetPPSDiff(pb)) - 4687500.0) / PB_COUNTS_PER_SECOND;
}

// ---- observation block ----

int PtlBpGetOBS(ObsBlock* block, int pb) {
    if (!block || !validPb(pb)) return -1;
    // One buffer per thread, so basebands read from different tasks do not overwrite each other's
    // raw records.
    static thread_local TaskBlock<std::array<uint8_t, kObsChannels * PB_RAW_RECORD_SIZE>> held;
    if (!held.get()) return -1;
    uint8_t* const raw = held.get()->data();
    // Records beyond the ones read stay zero, and PtlBpParseOBS skips a zero record.
    std::memset(raw, 0, held.get()->size());
    // Clears up to the slave part and leaves that as it is. A failed read therefore returns with
    // status and count at 0.
    std::memset(block, 0, offsetof(ObsBlock, slave));
    const uint32_t first = FPGA_ReadReg(R_OBS_FRAC, pb);
    const int want = PB_OBS_RAW_RECORDS * PB_RAW_RECORD_SIZE;
    if (FPGA_Read(R_OBS_REC, raw, want, pb) != want) return -1;  // a short record read is no block
    block->header.week = FPGA_ReadReg(R_OBS_WEEK, pb) & 0x3FFF;
    block->header.second = FPGA_ReadReg(R_OBS_SEC, pb);
    block->header.status = 1;
    block->header.timeCorrection = FPGA_ReadReg(R_TIMEMEND, pb);
    const uint32_t second = FPGA_ReadReg(R_OBS_FRAC, pb);
    // The fraction is read before and after the records. If it moved in between, the block is
    // stamped one step after the first reading.
    block->header.fraction = second == first ? first : first + 1;
    PtlBpParseOBS(raw, block);
    return 0;
}

void PtlBpParseOBS(const uint8_t* raw, ObsBlock* block) {
    if (!raw || !block) return;
    uint32_t count = 0;
    for (int k = 0; k < kObsChannels && count < static_cast<uint32_t>(kObsChannels); ++k) {
        const uint8_t* r = raw + PB_RAW_RECORD_SIZE * k;
        const uint32_t word1 = le32(r + 4);
        // Bit 0 is masked out, so the value is even: 8 is skipped and 10 is the lowest that
        // passes.
        if ((word1 & 0x1E) <= 9) continue;
        const uint32_t signal = (word1 >> 16) & 0x1F;
        const uint16_t status = le16(r + 38);
        ObsRecord o{};
        o.channel = k;
        o.satellite = static_cast<int32_t>((word1 >> 5) & 0xFF);
        o.signalType = signal <= 16 ? kFreqs[signal] : 255;  // outside the table: dropped by decoding
        // The 16 bits land in the upper half: a raw count of 1 is stored as 65536.
        o.lockCount = static_cast<int32_t>(static_cast<uint32_t>(le16(r + 36)) << 16);
        o.power = le32(r + 24);
        o.codeFraction = le16(r + 8);
        o.codeWhole = le16(r + 10);
        o.milliseconds = le32(r + 12);
        o.carrierFraction = le16(r + 20);
        o.carrierWhole = static_cast<int32_t>(le32(r + 16));
        o.doppler = static_cast<int32_t>(le32(r + 28));
        o.aux = (static_cast<uint32_t>(le16(r + 22)) << 16) | (static_cast<uint32_t>(r[40]) << 8) | r[38];
        o.noise = le32(r + 32);
        // Flags from low to high, four bits each: word 1 bits 28-31, status bits 8-11, word 1 bits
        // 0-3, status bits 12-15.
        o.flags = static_cast<uint16_t>((word1 >> 28) | (((status >> 8) & 0xF) << 4) | ((word1 & 0xF) << 8) |
                                        (((status >> 12) & 0xF) << 12));
        // Records are packed without gaps, so the index in master differs from the channel once a
        // record has been skipped; o.channel keeps the original number.
        ObsRecordStore(&block->master[count], o);
        ++count;
    }
    block->header.count = count;
}

// ---- event times ----

GnssTime PtlBp_GetEventTime(GnssTime* out, int input, const TicTime* tic, int pb) {
    GnssTime none{};
    if (out) *out = none;
    if (input < 0 || input > 1 || !validPb(pb)) return none;
    TicTime t{};
    // Passing a TIC lets a caller use the same reading for several inputs; without one, up to 11
    // readings are made here. A bad input or pb gives a zero time.
    if (tic) {
        t = *tic;
    } else {
        PtlBp_GetTrueTic(&t, pb);
    }
    const uint32_t latch = FPGA_ReadReg(input == 0 ? R_LATCH0 : R_LATCH1, pb);
    GnssTime g = eventTime(t, latch, &g_lastTic);
    if (out) *out = g;
    return g;
}

GnssTime PtlBp_GetEventTime_Imu(GnssTime* out, int input, const TicTime* tic, uint32_t latch, int pb) {
    GnssTime none{};
    if (out) *out = none;
    if (input < 0 || input > 1 || !validPb(pb)) return none;
    TicTime t{};
    if (tic) {
        t = *tic;
    } else {
        PtlBp_GetTrueTic(&t, pb);
    }
    // The latch comes from the caller instead of the register. The separate last TIC keeps this
    // reader's new-second test independent of the other's, although both move the same counts
    // history.
    GnssTime g = eventTime(t, latch, &g_lastTicImu);
    if (out) *out = g;
    return g;
}

// ---- counts per second ----

void PtlBp_SetPPSTMCR_Single(uint32_t countsPerSecond, int pb) {
    if (!validPb(pb)) return;
    PtlBp_UpdatePPSTMCR(countsPerSecond, pb);
    // On the first write after a reset the event outputs are left as they are; later writes adjust
    // them to the new rate.
    if (pushHistory(countsPerSecond) == 0) return;
    static const char* const kTexts[4] = {"PtlBp_SetEventTMCR 0 Done\n", "", "PtlBp_SetEventTMCR 1 Done\n",
                                          ""};
    reprogramEvents(countsPerSecond, countsPerSecond, false, kTexts, pb);
}

void PtlBp_SetPPSTMCR(uint32_t countsPerSecond) {
    RcvBoardState* s = State();
    // Baseband 1 takes part only in alignment state 6. The state is a plain field, so it is read
    // through atomic_ref, and once, so that both steps below agree on it.
    const bool slave = s && std::atomic_ref<int32_t>(s->slaveAlignState).load() == 6;
    PtlBp_UpdatePPSTMCR(countsPerSecond, 0);
    if (slave) PtlBp_UpdatePPSTMCR(countsPerSecond, 1);
    if (pushHistory(countsPerSecond) == 0) return;
    static const char* const kTexts[4] = {
        "PtlBp_SetEventTMCR Master 0 Done\n", "PtlBp_SetEventTMCR Slave 0 Done\n",
        "PtlBp_SetEventTMCR Master 1 Done\n", "PtlBp_SetEventTMCR Slave 1 Done\n"};
    reprogramEvents(countsPerSecond, countsPerSecond, slave, kTexts);
}

void PtlBp_SetPPSALIGNTMCR(uint32_t master, uint32_t slave) {
    PtlBp_UpdatePPSTMCR(master, 0);
    PtlBp_UpdatePPSTMCR(slave, 1);
    // Only the master's counts go into the history, so event times are computed with them even for
    // a latch read on baseband 1.
    if (pushHistory(master) == 0) return;
    static const char* const kTexts[4] = {
        "PtlBp_SetEventTMCR Master 0 Done\n", "PtlBp_SetEventTMCR Slave 0 Done\n",
        "PtlBp_SetEventTMCR Master 1 Done\n", "PtlBp_SetEventTMCR Slave 1 Done\n"};
    reprogramEvents(master, slave, true, kTexts);
}

void PtlBp_GetPPSTMCRHistory(uint32_t* previous, uint32_t* latest) {
    std::lock_guard<std::mutex> lk(g_historyLock);
    if (previous) *previous = g_ppsPrevious;
    if (latest) *latest = g_ppsLatest;
}

void PtlBp_ResetPPSTMCRHistory() {
    std::lock_guard<std::mutex> lk(g_historyLock);
    // Event times fall back to the nominal counts, and the next counts write leaves the event
    // outputs alone.
    g_ppsPrevious = g_ppsLatest = 0;
    g_lastTic = g_lastTicImu = TicTime{};
}

void PtlBp_GetE1Slots(int pb, uint8_t slots[PB_E1_SLOTS]) {
    if (!validPb(pb) || !slots) return;
    std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
    // The copy can include PRNs no longer wanted that are still waiting to be replaced; 0 marks an
    // empty slot.
    std::memcpy(slots, g_e1Slots[pb], PB_E1_SLOTS);
}

// Forgets what the slots hold without writing to the board. The next PtlBp_SetE1Code then loads
// its whole choice at once, because no slot counts as an exchange.
void PtlBp_ResetE1Slots() {
    for (int pb = 0; pb < 2; ++pb) {
        std::lock_guard<std::recursive_mutex> lk(g_setter[pb]);
        std::memset(g_e1Slots[pb], 0, PB_E1_SLOTS);
    }
}

// ---- without effect ----

int PtlBpSetACQ(int) {
    return 0;
}
int PtlBpGetASTR(int) {
    return 0;
}
int PtlBpGetACQUsedTime(int) {
    return 0;
}
int PtlBpSetRDAR(int) {
    return 0;
}
int PtlBpGetQZSSNav(int) {
    return 0;
}
int PtlBpSetPrmReset(int) {
    return 0;
}
int PtlBpClearPBReload(int) {
    return 0;
}
int PtlBpSetChlReset(int) {
    return 0;
}
int PtlBp_GetMax2769(int) {
    return 0;
}
int PtlBp_GetGPIO(int) {
    return 0;
}
int PtlBpReadTicInt(int value, int) {
    return value;
}
int PtlBp_GetLoopStateRegister(int value, int) {
    return value;
}
int PtlBp_ReadLRSRegister(int value, int) {
    return value;
}
int PtlBp_SetFrameHead(int value, int) {
    return value;
}
int PtlBp_SetFrameHeadValid(int value, int) {
    return value;
}
int PtlBp_SetL2PTime(int value, int) {
    return value;
}
void PtlBpSetBaseAddress(uint32_t address) {
    g_baseAddress.store(address);
}
uint32_t PtlBpGetBaseAddress() {
    return g_baseAddress.load();
}
