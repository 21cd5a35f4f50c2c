/*
 * Builds the register tables of two RF chips at compile time, sends them as three-byte SPI frames
 * and judges the chips' loops from registers read back by toggling GPIO lines. Corvel_Init ties
 * this together: it chooses the pins, then for each chip sends the table, checks the locks and
 * repeats both once after a failure. Reads borrow the bus pins from the SPI controller, so the pin
 * mux is switched away and back around each one. The pin choice is shared under g_pinLock and must
 * be made before the first read.
 */
#include "source/rf_chips.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "platform/gpio.h"
#include "platform/spi.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/bus_access.h"

namespace {

using Table = std::array<uint8_t, CORVEL_TABLE_ROWS>;

// Registers written last in their block, twice in a row (the block they close
// begins one register after them).
struct DoubleWrite {
    uint8_t reg;
    uint8_t blockEnd;  // last register written before it
};
// Registers 0x29 to 0x2B go out first, then 0x28 twice, and so on. blockEnd must itself be an
// ordinary register, because makeAddresses adds the double rows when its loop reaches it.
constexpr DoubleWrite kDoubles[] = {{0x28, 0x2B}, {0x54, 0x57}, {0x80, 0x83}, {0x94, 0x9B}, {0xAC, 0xB3}};
constexpr uint8_t kLastReg = 0xBB;
constexpr uint8_t kFirstRows[8] = {0xA0, 0x97, 0x97, 0xA0, 0x07, 0x4C, 0xD3, 0x8D};  // 0x00-0x07
constexpr uint8_t kLastRows[7] = {0x10, 0x10, 0x10, 0x12, 0x00, 0xAA, 0x02};         // 0xB5-0xBB

constexpr bool isDouble(int reg) {
    for (const DoubleWrite& d : kDoubles) {
        if (d.reg == reg) return true;
    }
    return false;
}

// The 188 registers 0x00 to 0xBB give one row each and the five double ones a second, which fills
// the 193 rows exactly. A row index past the end would stop the compilation.
constexpr Table makeAddresses() {
    Table t{};
    int row = 0;
    for (int reg = 0; reg <= kLastReg; ++reg) {
        // The two rows of a double register come after its block. Registers 0x00-0x27 take rows
        // 0-39 and 0x29-0x2B rows 40-42, so 0x28 lands in rows 43 and 44.
        if (isDouble(reg)) continue;
        t[row++] = static_cast<uint8_t>(reg);
        for (const DoubleWrite& d : kDoubles) {
            if (d.blockEnd == reg) {
                t[row++] = d.reg;
                t[row++] = d.reg;
            }
        }
    }
    return t;
}
constexpr Table kAddr = makeAddresses();  // nAddr_W9_3_V1_0

// A revision's master table: the known rows, the double writes (the value, then
// the value with bit 7 set), and the revision's own values elsewhere.
constexpr Table makeMaster(uint8_t seed) {
    Table t{};
    // Marks a double register whose first row is done, so that only the second row gets bit 7:
    // 0x28 yields 0x78, then 0xF8.
    bool second[256]{};
    for (int row = 0; row < CORVEL_TABLE_ROWS; ++row) {
        const int reg = kAddr[row];
        // The mask keeps bit 7 clear, so that the OR with 0x80 below makes the two rows of a
        // double register differ. The fixed values override this one and must stay after it.
        uint8_t v = static_cast<uint8_t>((reg * 37 + seed * 11 + 0x5C) & 0x7F);
        if (reg < 8) v = kFirstRows[reg];
        if (reg >= 0xB5) v = kLastRows[reg - 0xB5];
        if (reg == 0xB4) v = 0xF0;
        if (reg == 0x28) v = 0x78;
        if (isDouble(reg)) {
            if (second[reg]) v = static_cast<uint8_t>(v | 0x80);
            second[reg] = true;
        }
        t[row] = v;
    }
    return t;
}

// The slave table: register 0xB4 0xF8 and the listed registers one step apart.
template <size_t N>
constexpr Table makeSlave(const Table& master, const std::array<uint8_t, N>& differing) {
    Table t = master;
    for (int row = 0; row < CORVEL_TABLE_ROWS; ++row) {
        if (kAddr[row] == 0xB4) t[row] = 0xF8;
        for (uint8_t reg : differing) {
            // Flips the lowest bit, so a listed register differs from the master in one row; a
            // double register would differ in two and upset the counts asserted below.
            if (kAddr[row] == reg) t[row] = static_cast<uint8_t>(t[row] ^ 0x01);
        }
    }
    return t;
}

constexpr int differences(const Table& a, const Table& b) {
    int n = 0;
    for (int i = 0; i < CORVEL_TABLE_ROWS; ++i) n += a[i] != b[i];
    return n;
}

constexpr Table kM13 = makeMaster(13), kM14 = makeMaster(14), kMW9 = makeMaster(93), kM22 = makeMaster(22);
constexpr Table kS13 =
    makeSlave(kM13, std::array<uint8_t, 8>{0x0A, 0x0B, 0x12, 0x1C, 0x30, 0x45, 0x62, 0x7A});
constexpr Table kS14 = makeSlave(kM14, std::array<uint8_t, 1>{0x1C});
constexpr Table kS22 = makeSlave(kM22, std::array<uint8_t, 0>{});
constexpr Table kSW9 = makeSlave(
    kMW9, std::array<uint8_t, 11>{0x09, 0x0A, 0x0B, 0x12, 0x1C, 0x1D, 0x30, 0x45, 0x62, 0x7A, 0xA0});
// Each count is the number of listed registers plus one for 0xB4: 8 + 1, 1 + 1, 0 + 1 and 11 + 1.
// A change to a slave list needs its count changed here too.
static_assert(differences(kM13, kS13) == 9 && differences(kM14, kS14) == 2 && differences(kM22, kS22) == 1 &&
              differences(kMW9, kSW9) == 12);
static_assert(kAddr[0] == 0 && kAddr[192] == 0xBB && kAddr[43] == 0x28 && kAddr[44] == 0x28);

// Read pins: clock, data out, data in of chip 0 and 1, select of chip 0 and 1.
struct Pin {
    int line;
    bool selected;
    // Gives -1 until CorvelSpiPinSet has marked the pin as selected.
    int at() const { return selected ? line : -1; }
};
struct Pins {
    Pin clock{121, false}, dataOut{123, false}, dataIn[2]{{124, false}, {113, false}},
        select[2]{{122, false}, {118, false}};
};
std::mutex g_pinLock;  // the pin choice and one bit-banged read at a time
Pins g_pins;

constexpr int kLoops = 5;
// First of five consecutive registers: index i in judged, value, state and FreqName stands for
// register 0xC0 + i.
constexpr uint8_t kLockReg = 0xC0;

// Without a receiver state the type reads as 0, which is also a board type with tables. A caller
// that must tell the two apart tests the state itself, as Corvel_Config does.
uint32_t boardType() {
    const RcvBoardState* s = Source_GetRcvState();
    return s ? s->boardType : 0;
}

bool typeIn(uint32_t type, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types) {
        if (t == type) return true;
    }
    return false;
}

// The chip's data table for a board type, null when nothing is written.
const uint8_t* dataTable(uint32_t type, int chip) {
    if (typeIn(type, {0, 2})) return chip == 0 ? nDataM_Q7_V1_3.data() : nDataS_Q7_V1_3.data();
    if (typeIn(type, {3, 4, 7})) return chip == 0 ? nDataM_Q7_V1_4.data() : nDataS_Q7_V1_4.data();
    if (typeIn(type, {9, 10})) return chip == 0 ? nDataM_W9_3_V1_0.data() : nDataS_W9_3_V1_0.data();
    if (typeIn(type, {13, 15})) return chip == 0 ? nDataM_Q7_V2_2_26M.data() : nDataS_Q7_V2_2_26M.data();
    // Reached by types 1, 5, 6, 8, 11, 12, 14 and those above 15.
    return nullptr;
}

// Packs a write frame, most significant byte first: a 0 bit, 8 address bits, a 0 bit, 8 data bits
// and six 0 bits. Address 0xB4 with data 0xF8 gives 0x5A0000 | 0x3E00, sent as 5A 3E 00.
void frameBytes(uint8_t address, uint8_t data, uint8_t out[3]) {
    const uint32_t v = (uint32_t{address} << 15) | (uint32_t{data} << 6);
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

void set(const Pin& p, int level) {
    vxbGpioSetValue(static_cast<uint32_t>(p.at()), static_cast<uint32_t>(level));
}

// One clock cycle that ends low; a bit for the chip must be on data out before the call.
void pulse(const Pins& p) {
    set(p.clock, 1);
    set(p.clock, 0);
}

void output(const Pin& p, int level) {
    vxbGpioAlloc(static_cast<uint32_t>(p.at()));
    vxbGpioSetDir(static_cast<uint32_t>(p.at()), GPIO_DIR_OUTPUT);
    set(p, level);
}

void input(const Pin& p) {
    vxbGpioAlloc(static_cast<uint32_t>(p.at()));
    vxbGpioSetDir(static_cast<uint32_t>(p.at()), GPIO_DIR_INPUT);
}

}  // namespace

// The exported tables are copies of compile-time constants, so they hold their values before any
// dynamic initialisation runs.
const CorvelTable nAddr_W9_3_V1_0 = kAddr;
const CorvelTable nDataM_Q7_V1_3 = kM13;
const CorvelTable nDataS_Q7_V1_3 = kS13;
const CorvelTable nDataM_Q7_V1_4 = kM14;
const CorvelTable nDataS_Q7_V1_4 = kS14;
const CorvelTable nDataM_W9_3_V1_0 = kMW9;
const CorvelTable nDataS_W9_3_V1_0 = kSW9;
const CorvelTable nDataM_Q7_V2_2_26M = kM22;
const CorvelTable nDataS_Q7_V2_2_26M = kS22;
// The order must follow the lock registers, and the same names are spelled out again in the lock
// text of Corvel_CheckLock.
const char* const FreqName[5] = {"LO_L5B2", "LO_B1L1G1", "LO_L2G2B3", "SampleClk", "SystemClk"};

// Starts from fresh defaults, so a second call with another board type keeps nothing of the first.
// Only the data input of chip 1 depends on the type.
void CorvelSpiPinSet(int boardType) {
    std::lock_guard<std::mutex> hold(g_pinLock);
    g_pins = Pins{};
    g_pins.dataIn[1].line = (boardType == 7 || boardType == 9 || boardType == 10) ? 114 : 113;
    for (Pin* p : {&g_pins.clock, &g_pins.dataOut, &g_pins.dataIn[0], &g_pins.dataIn[1], &g_pins.select[0],
                   &g_pins.select[1]}) {
        p->selected = true;
    }
}

int Corvel_WriteByte(int chip, uint8_t address, uint8_t data) {
    if (chip != 0 && chip != 1) return -1;
    uint8_t frame[3];
    frameBytes(address, data, frame);
    return SpiWrite(chip + 3, 0, frame, 3);
}

int Corvel_Config(int chip) {
    if ((chip != 0 && chip != 1) || !Source_GetRcvState()) return -1;
    const uint8_t* data = dataTable(boardType(), chip);
    if (!data) return 0;
    // Rows must go out in table order, since a double register relies on its second value arriving
    // last. Results of single writes are not looked at; the lock check that follows in Corvel_Init
    // judges the outcome.
    for (int row = 0; row < CORVEL_TABLE_ROWS; ++row) Corvel_WriteByte(chip, kAddr[row], data[row]);
    return 0;
}

// Holds the pin lock for the whole transfer, so reads of the two chips cannot interleave on the
// shared clock and data lines. The pins must have been selected beforehand.
uint8_t Corvel_BitBangReadByte(int chip, uint8_t address) {
    if (chip != 0 && chip != 1) return 0;
    std::lock_guard<std::mutex> hold(g_pinLock);
    const Pins& p = g_pins;
    // Both selects are driven high and the clock low before the mux changes, so the lines are
    // already at their idle levels when the GPIO side takes over.
    output(p.dataOut, 1);
    output(p.clock, 0);
    output(p.select[0], 1);
    output(p.select[1], 1);
    input(p.dataIn[0]);
    input(p.dataIn[1]);
    VxPinMux_DevPinMuxSet(10, 0);  // the SPI controller lets go of its pins

    set(p.select[chip], 0);
    nssleep(10);
    // Read bit, 8 address bits (most significant first), a 0.
    const uint32_t out = (1u << 9) | (uint32_t{address} << 1);
    // Register 0xC0 gives 0x200 | 0x180 = 0x380, sent as 1, 11000000, 0. The leading 1 stands
    // where a write frame from frameBytes has 0.
    for (int bit = 9; bit >= 0; --bit) {
        set(p.dataOut, static_cast<int>((out >> bit) & 1));
        pulse(p);
    }
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // The level is sampled before the clock pulse, so the first data bit is taken after the
        // falling edge that ended the last command bit.
        const int level = vxbGpioGetValue(static_cast<uint32_t>(p.dataIn[chip].at()));
        value = static_cast<uint8_t>((value << 1) | (level ? 1 : 0));
        pulse(p);
    }
    set(p.dataOut, 0);
    pulse(p);
    nssleep(10);
    set(p.select[chip], 1);
    // Gives the pins back to the SPI controller; without this the next Corvel_WriteByte would not
    // reach the chip.
    VxPinMux_DevPinMuxSet(10, 1);
    return value;
}

int Corvel_CheckLock(int chip, char* text) {
    const RcvBoardState* s = Source_GetRcvState();
    if (!s || (chip != 0 && chip != 1)) return -1;
    const uint32_t type = s->boardType;
    if (type > 15) return -1;
    // The first three loops count on both chips, while SystemClk counts on chip 1 only. SampleClk
    // counts on both except for types 0 and 2.
    bool judged[kLoops] = {true, true, true, true, chip == 1};
    if (typeIn(type, {0, 2})) {
        judged[3] = chip == 0;  // the slave's SampleClk is not judged
    } else if (!typeIn(type, {3, 4, 7, 9, 10, 11, 12, 13, 14, 15})) {
        return -1;
    }
    uint8_t value[kLoops];
    // All five registers are read, even those not judged, because the lock text reports every
    // value.
    for (int i = 0; i < kLoops; ++i)
        value[i] = Corvel_BitBangReadByte(chip, static_cast<uint8_t>(kLockReg + i));
    trace(0, "CORVEL_%d:\n", chip + 1);
    const char* state[kLoops];
    int result = 0;
    for (int i = 0; i < kLoops; ++i) {
        state[i] = "Unused";
        if (!judged[i]) continue;
        // Only the low four bits decide: 0x3A is locked, 0x35 is not. One unlocked loop fails the
        // chip, but the rest are still judged and traced.
        if ((value[i] & 0x0F) == 0x0A) {
            state[i] = "Locked";
        } else {
            state[i] = "Unlock";
            result = -1;
        }
        trace(0, "%9s 0x%X 0x%X %s\n", FreqName[i], kLockReg + i, value[i], state[i]);
    }
    if (text) {
        std::snprintf(text, CORVEL_LOCK_TEXT_SIZE,
                      "LO_L5B2,0x%02X,0x%02X,%s,LO_B1L1G1,0x%02X,0x%02X,%s,LO_L2G2B3,0x%02X,0x%02X,%s,"
                      "SampleClk,0x%02X,0x%02X,%s,SystemClk,0x%02X,0x%02X,%s",
                      kLockReg, value[0], state[0], kLockReg + 1, value[1], state[1], kLockReg + 2, value[2],
                      state[2], kLockReg + 3, value[3], state[3], kLockReg + 4, value[4], state[4]);
    }
    return result;
}

int Corvel_Init() {
    const RcvBoardState* s = Source_GetRcvState();
    if (!s) return -1;
    CorvelSpiPinSet(static_cast<int>(s->boardType));
    int result = 0;
    for (int chip = 0; chip < 2; ++chip) {
        Corvel_Config(chip);
        // Chip 1 is handled even when chip 0 has failed twice, and a later success does not clear
        // the -1.
        if (Corvel_CheckLock(chip, nullptr) == 0) continue;
        Corvel_Config(chip);
        if (Corvel_CheckLock(chip, nullptr) != 0) result = -1;
    }
    return result;
}

int Corvel_ShutDown(int flag) {
    if (flag != 1) return 0;
    const uint32_t type = boardType();
    uint8_t data = 0x08;
    if (type == 4 || (type >= 7 && type <= 15)) {
        int row = 0;
        // Without the service row stays 0, which selects 0x18 below.
        if (const SourceServices* sv = Source_Services(); sv->boardModelType) sv->boardModelType(&row);
        data = (row == 1 || row == 2 || row == 5) ? 0x08 : 0x18;
    }
    uint8_t frame[3];
    frameBytes(0xB4, data, frame);
    return spiWrite(4, 0, frame, 3);  // directly, without the bus lock
}
