// The two RF front-end chips of the simulated board: SPI write frames and the
// bit-banged register read on GPIO lines.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/settings.h"
#include "sim/board_periph.h"
#include "sim/sim_internal.h"

namespace {

// Models two RF front-end chips that are written through SPI frames and read back bit by bit over
// GPIO lines. Frames arrive through simRfSpiWrite, fill the chip's registers and are matched
// against a table of 193 rows; a complete table counts as a configuration, which makes the status
// registers report lock. simRfPinDriven follows the select, clock and data lines and shifts a
// register out through simPinInput. Both paths and the BoardSim_ functions share one Rf under its
// mutex.
constexpr int kTableRows = 193;
constexpr uint8_t kFirstRows[8] = {0xA0, 0x97, 0x97, 0xA0, 0x07, 0x4C, 0xD3, 0x8D};  // 0x00-0x07
constexpr uint8_t kLastRows[7] = {0x10, 0x10, 0x10, 0x12, 0x00, 0xAA, 0x02};         // 0xB5-0xBB
constexpr int kClock = 121, kDataOut = 123;
constexpr int kSelect[2] = {122, 118};
constexpr uint8_t kLocked = 0x5A, kUnlocked = 0x53;
constexpr size_t kFrameCap = 200000;

struct Chip {
    uint8_t regs[256]{};
    int forced[5] = {-1, -1, -1, -1, -1};
    int run = -1;  // rows of the table being written, -1 outside one
    bool runOk = false;
    int configs = 0;
    SimRfFault fault = SimRfFault::None;
    std::deque<uint32_t> frames;  // the newest kFrameCap
    // bit-banged read
    bool selected = false;
    int edges = 0;
    uint8_t address = 0;
    bool readBit = false;
    uint8_t value = 0;
    int reads = 0;
};

struct Rf {
    std::mutex m;
    Chip chip[2];
    int level[128];
    Rf() { resetLevels(); }
    void resetLevels() {
        std::fill(std::begin(level), std::end(level), 0);
        level[kSelect[0]] = level[kSelect[1]] = 1;
    }
};

Rf& R() {
    static Rf* r = new Rf;  // lives as long as the process
    return *r;
}

// UnlockedFirst withholds lock after the first complete table only; the second one brings it.
bool locked(const Chip& c) {
    if (c.configs == 0 || c.fault == SimRfFault::UnlockedAlways) return false;
    return !(c.fault == SimRfFault::UnlockedFirst && c.configs == 1);
}

// For the status registers 0xC0-0xC4 a forced value wins over the lock state; a written value
// there is never read back this way.
uint8_t readRegister(const Chip& c, int reg) {
    if (reg >= 0xC0 && reg <= 0xC4) {
        if (c.forced[reg - 0xC0] >= 0) return static_cast<uint8_t>(c.forced[reg - 0xC0]);
        return locked(c) ? kLocked : kUnlocked;
    }
    return c.regs[reg & 0xFF];
}

void frame(Chip& c, uint32_t v) {
    c.frames.push_back(v);
    if (c.frames.size() > kFrameCap) c.frames.pop_front();
    if (v & 0x800000) return;  // not a write
    // Bits 22-15 are the register and bits 13-6 the data: frame 0x002800 writes 0xA0 to register
    // 0, which also starts a table run.
    const int reg = static_cast<int>((v >> 15) & 0xFF);
    const uint8_t data = static_cast<uint8_t>(v >> 6);
    c.regs[reg] = data;
    if (reg == 0 && data == kFirstRows[0]) {
        c.run = 0;
        c.runOk = true;
    }
    if (c.run < 0) return;
    const int row = c.run;
    // Only the first 8 and last 7 rows are compared; rows 8-185 are merely counted. A mismatch
    // spoils the run, but counting goes on to row 193.
    if (row < 8 && (reg != row || data != kFirstRows[row])) c.runOk = false;
    if (row >= kTableRows - 7 &&
        (reg != 0xB5 + row - (kTableRows - 7) || data != kLastRows[row - (kTableRows - 7)]))
        c.runOk = false;
    if (++c.run == kTableRows) {
        if (c.runOk) ++c.configs;
        c.run = -1;
    }
}

int dataInLine(int chip) {
    if (chip == 0) return 124;
    const long type = platformSettingInt("board_type", 4);
    return (type == 7 || type == 9 || type == 10) ? 114 : 113;
}

bool pinsFree() {
    return simPinMuxGroup("imx-ecspi", 0) != 0;  // the controller holds them with group 0
}

}  // namespace

void simRfSpiWrite(int chip, uint32_t address, const uint8_t* data, uint32_t length) {
    if (chip < 0 || chip > 1 || address != 0) return;
    Rf& r = R();
    std::lock_guard<std::mutex> lk(r.m);
    // Three bytes make a frame, high byte first; a remainder is dropped, so 7 bytes give two
    // frames.
    for (uint32_t i = 0; i + 3 <= length; i += 3) {
        frame(r.chip[chip], (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2]);
    }
}

void simRfPinDriven(int line, int level) {
    // Also keeps the index into level within its 128 entries.
    if (line != kClock && line != kDataOut && line != kSelect[0] && line != kSelect[1]) return;
    Rf& r = R();
    std::lock_guard<std::mutex> lk(r.m);
    const int before = r.level[line];
    r.level[line] = level ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
        Chip& c = r.chip[k];
        if (line == kSelect[k]) {
            if (before && !level && pinsFree()) {
                c.selected = true;
                c.edges = 0;
                c.address = 0;
                c.readBit = false;
            } else if (level) {
                c.selected = false;
            }
            continue;
        }
        // Only a rising clock edge counts, on a selected chip and with the pins released by the
        // SPI controller.
        if (line != kClock || !c.selected || before || !level || !pinsFree()) continue;
        const int bit = r.level[kDataOut];
        ++c.edges;
        if (c.edges == 1) {
            c.readBit = bit != 0;
        } else if (c.edges <= 9) {
            c.address = static_cast<uint8_t>((c.address << 1) | bit);
        } else if (c.edges == 10) {
            if (!c.readBit) continue;
            // Latched once at edge 10, which puts out bit 7; edges 11-17 give bits 6-0 of the same
            // value, so a write meanwhile cannot mix two values. Edge 18 completes the read.
            c.value = readRegister(c, c.address);
            simPinInput(dataInLine(k), (c.value >> 7) & 1);
        } else if (c.edges <= 17) {
            if (!c.readBit) continue;
            simPinInput(dataInLine(k), (c.value >> (17 - c.edges)) & 1);
        } else if (c.edges == 18 && c.readBit) {
            ++c.reads;
        }
    }
}

void simRfReset() {
    Rf& r = R();
    std::lock_guard<std::mutex> lk(r.m);
    for (Chip& c : r.chip) c = Chip{};
    r.resetLevels();
}

std::vector<uint32_t> BoardSim_RfTakeFrames(int chip) {
    if (chip < 0 || chip > 1) return {};
    std::lock_guard<std::mutex> lk(R().m);
    std::deque<uint32_t>& f = R().chip[chip].frames;
    std::vector<uint32_t> out(f.begin(), f.end());
    f.clear();
    return out;
}

uint8_t BoardSim_RfRegister(int chip, int reg) {
    if (chip < 0 || chip > 1) return 0;
    std::lock_guard<std::mutex> lk(R().m);
    return R().chip[chip].regs[reg & 0xFF];
}

int BoardSim_RfConfigCount(int chip) {
    if (chip < 0 || chip > 1) return 0;
    std::lock_guard<std::mutex> lk(R().m);
    return R().chip[chip].configs;
}

int BoardSim_RfBitBangReads(int chip) {
    if (chip < 0 || chip > 1) return 0;
    std::lock_guard<std::mutex> lk(R().m);
    return R().chip[chip].reads;
}

void BoardSim_RfSetFault(int chip, SimRfFault fault) {
    if (chip < 0 || chip > 1) return;
    std::lock_guard<std::mutex> lk(R().m);
    R().chip[chip].fault = fault;
}

void BoardSim_RfForceRegister(int chip, int reg, int value) {
    if (chip < 0 || chip > 1 || reg < 0xC0 || reg > 0xC4) return;
    std::lock_guard<std::mutex> lk(R().m);
    // A negative value lifts the force, and the register follows the lock state again.
    R().chip[chip].forced[reg - 0xC0] = value;
}
