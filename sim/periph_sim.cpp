// The simulated board's small peripherals: ADC, I2C with the power chip, pin
// multiplexer, secure low-power block and SD card.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/settings.h"
#include "sim/board_periph.h"
#include "sim/board_sim.h"
#include "sim/sim_internal.h"

// Answers the board's calls for its small peripherals out of memory, with a host directory as the
// SD volume. BoardSim_PeriphOps hands out the table of functions the board calls; they work on one
// shared Periph behind its mutex, and the BoardSim_ functions at the end set faults and read back
// registers and logs on the same state. An I2C transfer runs lock, start, address byte, register
// byte, data bytes, stop, unlock, and the stored phase decides what a byte means. Both ways of
// switching the board off, the secure block's register and three GPIO lines, call
// BoardSim_PowerOff after the mutex is released.
struct I2cController {
    int unit;
};
// Carries only the key into Periph::groups, so two handles for the same name and unit see and
// change the same enabled group.
struct PinMuxDevice {
    std::string name;
    int unit;
};

namespace {

constexpr int kAdcFd = 0x4ADC;
// Markers, not host descriptors: dClose accepts them without touching the host, and dIoctl refuses
// them because they are never put into sdFds.
constexpr int kRawFd = 0x5D00, kRawBFd = 0x5D0B;
constexpr uint64_t kSnvsPhys = 0x020CC000;
// Only a number handed out by sMap; nothing here maps memory at it, so accesses must go through
// sRead32 and sWrite32.
constexpr uintptr_t kSnvsVirt = 0x80800000;
constexpr uint32_t kSnvsSize = 0x4000;
constexpr int kPmicAddress = 8;

// The board types that share one wiring (padded with -1), the converter channel of rail i at
// channels[i], and the voltage that corresponds to code 4096.
struct AdcTable {
    int types[8];
    int channels[7];
    double reference;
};
// Channel tables and references by board type (as the board is wired).
constexpr AdcTable kAdcTables[] = {
    {{2, 3, -1, -1, -1, -1, -1, -1}, {4, 8, 3, 5, 7, 2, 6}, 3.1},
    {{4, 11, 12, 13, 14, 15, -1, -1}, {4, 4, 3, 5, 7, 2, 6}, 3.3},
    {{7, 9, 10, -1, -1, -1, -1, -1}, {4, 4, 6, 5, 3, 7, 2}, 3.3},
};

// A start leads to Address from any phase, the address byte to Register or Read, and the register
// byte to Write; a stop or a foreign address leads back to Idle.
enum class I2cPhase { Idle, Address, Register, Write, Read };

// Functions whose names end in Locked expect m to be held by the caller. It is not recursive, so
// they must not call anything that takes it again.
struct Periph {
    std::mutex m;
    // ADC
    bool adcFailOpen = false;
    // Upper limit on the bytes one ADC read returns; negative means no limit.
    int adcReadBytes = -1;
    int adcSelected = -1;
    bool adcOpen = false;
    // I2C
    I2cController unit0{0};
    std::condition_variable i2cFree;
    // The bus lock the board's code takes, apart from m: m is held for one call, this one by a
    // thread across a whole transfer.
    bool i2cLocked = false;
    std::thread::id i2cOwner;
    I2cPhase phase = I2cPhase::Idle;
    bool autoInc = false;
    // Register number 0-127. Stop and start leave it alone, so a read transfer continues at the
    // register an earlier write transfer selected.
    int pointer = 0;
    uint8_t pmic[128]{};
    std::vector<SimPmicWrite> pmicWrites;
    std::vector<std::string> i2cLog;
    int i2cFailSkip = -1;
    int unlockedSteps = 0, badUnlocks = 0;
    // pin multiplexer: enabled group by (name, unit)
    std::map<std::pair<std::string, int>, int> groups;
    // secure block
    int snvsMapError = 0, snvsUnmapError = 0;
    // Maps not yet undone; the registers answer only while this is above zero.
    int snvsMapped = 0;
    uint32_t snvs[kSnvsSize / 4]{};
    // power-off lines 0, 18, 1
    int offLevel[3] = {1, 1, 1};
    // SD card
    SimSdCard sd;
    // Host descriptors opened by dOpen, so that dClose and dIoctl act on no others.
    std::set<int> sdFds;
    std::vector<std::string> sdLog;
};

void resetLocked(Periph& p);

Periph& P() {
    // The initializer runs once even with several threads calling, so resetLocked needs no lock
    // here. It must work on its argument and not call P(), which would enter this unfinished
    // initialization again.
    static Periph* p = [] {
        auto* q = new Periph;  // lives as long as the process
        resetLocked(*q);
        return q;
    }();
    return *p;
}

int boardType() {
    return static_cast<int>(platformSettingInt("board_type", 4));
}

// Brings registers, logs, faults and the card back to their defaults. The bus lock with its owner
// and the open volume descriptors stay, as threads may still hold them.
void resetLocked(Periph& p) {
    p.adcFailOpen = false;
    p.adcReadBytes = -1;
    p.adcSelected = -1;
    p.adcOpen = false;
    p.phase = I2cPhase::Idle;
    p.autoInc = false;
    p.pointer = 0;
    std::memset(p.pmic, 0, sizeof p.pmic);
    p.pmicWrites.clear();
    p.i2cLog.clear();
    p.i2cFailSkip = -1;
    p.unlockedSteps = p.badUnlocks = 0;
    p.groups.clear();
    // The pairs entered here are the only ones mAcquire accepts, and each starts in group 0.
    for (int u = 0; u < 5; ++u) p.groups[{"imx-sio", u}] = 0;
    for (int u = 1; u < 3; ++u) p.groups[{"imx-gpio", u}] = 0;
    for (int u = 0; u < 3; ++u) p.groups[{"imx-ecspi", u}] = 0;
    p.groups[{"flexcan", 0}] = 0;
    p.groups[{"i2c", 0}] = 0;
    p.groups[{"i2c", 1}] = 0;
    p.snvsMapError = p.snvsUnmapError = 0;
    p.snvsMapped = 0;
    std::memset(p.snvs, 0, sizeof p.snvs);
    std::fill(std::begin(p.offLevel), std::end(p.offLevel), 1);
    p.sd = SimSdCard{};
    p.sdLog.clear();
}

// ---- ADC ----

int aOpen(const char* name) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.adcFailOpen || std::strcmp(name, "/adc0") != 0) return -1;
    p.adcOpen = true;
    return kAdcFd;
}

int aIoctl(int fd, int request, long argument) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (fd != kAdcFd || !p.adcOpen || request != ADC_REQ_SELECT || argument < 0 || argument > 15) return -1;
    p.adcSelected = static_cast<int>(argument);
    return 0;
}

// Finds the table of the board type, then the rail wired to the channel, and turns its divided
// voltage into a 12-bit code. An unlisted board type or channel reads 0.
uint16_t sample(int channel) {
    const int type = boardType();
    for (const AdcTable& t : kAdcTables) {
        if (std::find(std::begin(t.types), std::end(t.types), type) == std::end(t.types)) continue;
        for (int i = 0; i < 7; ++i) {
            // The first match wins: where a table lists channel 4 twice, that channel gives rail
            // 0.
            if (t.channels[i] != channel) continue;
            const double volts = BoardSim_RailVolt(i) / BoardSim_Divider(type, i);
            // With 1.65 V after the divider and a 3.3 V reference this is 2048. At or above the
            // reference the clamp holds 4095, as 4096 would not fit 12 bits.
            const double code = std::lround(volts / t.reference * 4096.0);
            return static_cast<uint16_t>(std::clamp(code, 0.0, 4095.0));
        }
    }
    return 0;
}

int aRead(int fd, void* buffer, size_t length) {
    Periph& p = P();
    int channel, limit;
    {
        // The state is copied and the lock dropped before sample, which calls rail and setting
        // functions outside this block.
        std::lock_guard<std::mutex> lk(p.m);
        if (fd != kAdcFd || !p.adcOpen || p.adcSelected < 0) return -1;
        channel = p.adcSelected;
        limit = p.adcReadBytes;
    }
    size_t n = std::min<size_t>(length, 20);
    if (limit >= 0) n = std::min<size_t>(n, static_cast<size_t>(limit));
    const uint16_t v = sample(channel);
    auto* out = static_cast<uint8_t*>(buffer);
    // Repeats the one code as low byte, high byte: 0x0ABC fills the buffer with BC 0A BC 0A, up to
    // 20 bytes. An odd length ends on a low byte.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 2 == 0 ? v & 0xFF : v >> 8);
    return static_cast<int>(n);
}

int aClose(int fd) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (fd != kAdcFd || !p.adcOpen) return -1;
    p.adcOpen = false;
    return 0;
}

// ---- I2C ----

// Logs a cycle step; true when the step fails on demand.
bool stepLocked(Periph& p, std::string text) {
    // A step by a thread that does not hold the bus lock still works but is counted, so that
    // missing locking shows in BoardSim_I2cUnlockedSteps.
    if (!p.i2cLocked || p.i2cOwner != std::this_thread::get_id()) ++p.unlockedSteps;
    bool fail = false;
    // The countdown fails exactly one step: set to 2, two steps pass, the third fails and is
    // logged with "!", and the count then rests at -1.
    if (p.i2cFailSkip == 0) {
        fail = true;
        text += "!";
    }
    if (p.i2cFailSkip >= 0) --p.i2cFailSkip;
    p.i2cLog.push_back(text);
    return fail;
}

// A step with a byte: its letter and the byte in two hexadecimal digits.
std::string byteStep(char letter, uint8_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%c%02X", letter, v);
    return t;
}

// Only unit 0 exists. The handle points into Periph, so iRelease has nothing to free and merely
// logs.
I2cController* iAcquire(int unit) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (unit != 0) return nullptr;
    p.i2cLog.push_back("A");
    return &p.unit0;
}

void iRelease(I2cController*) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    p.i2cLog.push_back("X");
}

int iLock(I2cController*) {
    Periph& p = P();
    std::unique_lock<std::mutex> lk(p.m);
    // Waits until the holder unlocks. The lock does not nest: a thread that already holds it would
    // wait for itself.
    p.i2cFree.wait(lk, [&] { return !p.i2cLocked; });
    p.i2cLocked = true;
    p.i2cOwner = std::this_thread::get_id();
    p.i2cLog.push_back("L");
    return 0;
}

int iUnlock(I2cController*) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    p.i2cLog.push_back("U");
    // An unlock by a thread that is not the owner is counted and refused, and leaves the real
    // owner's lock in place. Its "U" is in the log all the same.
    if (!p.i2cLocked || p.i2cOwner != std::this_thread::get_id()) {
        ++p.badUnlocks;
        return -1;
    }
    p.i2cLocked = false;
    p.i2cFree.notify_all();
    return 0;
}

int iStart(I2cController*) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    // A failed start leaves the phase as it was, so the next byte is not taken as an address.
    if (stepLocked(p, "S")) return -1;
    p.phase = I2cPhase::Address;
    return 0;
}

int iStop(I2cController*) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    // Set before the failure check: even a stop that reports an error ends the transfer.
    p.phase = I2cPhase::Idle;
    return stepLocked(p, "P") ? -1 : 0;
}

int iWrite(I2cController*, uint8_t value) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    // A step failed on demand returns before the phase, the pointer or a register changes.
    if (stepLocked(p, byteStep('W', value))) return -1;
    switch (p.phase) {
        case I2cPhase::Address:
            // The upper seven bits are the chip address and the lowest bit the direction: 0x10
            // opens a write to address 8, 0x11 a read from it.
            if ((value >> 1) != kPmicAddress) {
                p.phase = I2cPhase::Idle;
                return -1;  // nobody acknowledges
            }
            p.phase = (value & 1) ? I2cPhase::Read : I2cPhase::Register;
            return 0;
        case I2cPhase::Register:
            // Bit 7 asks for auto-increment and the rest is the register: 0xA0 selects 0x20 and
            // moves on after each data byte.
            p.autoInc = (value & 0x80) != 0;
            p.pointer = value & 0x7F;
            p.phase = I2cPhase::Write;
            return 0;
        case I2cPhase::Write:
            p.pmic[p.pointer] = value;
            p.pmicWrites.push_back({p.pointer, value,
                                    std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()});
            // The mask wraps 0x7F to 0, which keeps the pointer inside the 128 registers.
            if (p.autoInc) p.pointer = (p.pointer + 1) & 0x7F;
            return 0;
        default:
            return -1;
    }
}

int iRead(I2cController*, uint8_t* value, int) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.phase != I2cPhase::Read) {
        // The result is ignored because the read fails anyway, but the step is logged and still
        // uses up one count of the failure countdown.
        stepLocked(p, "R-");
        return -1;
    }
    const uint8_t v = p.pmic[p.pointer];
    // On failure neither the caller's byte nor the pointer changes, so a repeated read gives the
    // same register.
    if (stepLocked(p, byteStep('R', v))) return -1;
    *value = v;
    if (p.autoInc) p.pointer = (p.pointer + 1) & 0x7F;
    return 0;
}

// ---- pin multiplexer ----

PinMuxDevice* mAcquire(const char* name, int unit) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (!p.groups.count({name, unit})) return nullptr;
    // The caller owns the handle and must give it back through mRelease, which deletes it.
    return new PinMuxDevice{name, unit};
}

void mRelease(PinMuxDevice* d) {
    delete d;
}

int mEnable(PinMuxDevice* d, int id) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    auto it = p.groups.find({d->name, d->unit});
    if (it == p.groups.end() || id < 0 || id > 2) return -1;  // three groups per device
    it->second = id;
    return 0;
}

// ---- secure block ----

int sMap(uint64_t physical, uint32_t size, uintptr_t* virt) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    // An injected error comes first and leaves the count alone, so a failed map must not be paired
    // with an unmap.
    if (p.snvsMapError) return p.snvsMapError;
    if (physical != kSnvsPhys || size == 0 || size > kSnvsSize) return EINVAL;
    ++p.snvsMapped;
    *virt = kSnvsVirt;
    return 0;
}

int sUnmap(uintptr_t virt, uint32_t) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.snvsUnmapError) return p.snvsUnmapError;
    if (virt != kSnvsVirt || p.snvsMapped == 0) return EINVAL;
    --p.snvsMapped;
    return 0;
}

// Accepts only aligned 32-bit accesses that lie wholly inside the window while it is mapped.
// Others read 0, and writes to them are dropped.
bool inWindow(const Periph& p, uintptr_t address) {
    return p.snvsMapped > 0 && address >= kSnvsVirt && address + 4 <= kSnvsVirt + kSnvsSize &&
           address % 4 == 0;
}

uint32_t sRead32(uintptr_t address) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    return inWindow(p, address) ? p.snvs[(address - kSnvsVirt) / 4] : 0;
}

void sWrite32(uintptr_t address, uint32_t value) {
    bool off = false;
    {
        Periph& p = P();
        std::lock_guard<std::mutex> lk(p.m);
        if (!inWindow(p, address)) return;
        p.snvs[(address - kSnvsVirt) / 4] = value;
        // Both bits of 0x60 must be set in the word at offset 0x38: 0x61 switches the board off,
        // 0x40 does not.
        off = address - kSnvsVirt == 0x38 && (value & 0x60) == 0x60;
    }
    // Called with the mutex released, since a call from there back into this block would otherwise
    // deadlock.
    if (off) BoardSim_PowerOff();
}

// ---- SD card ----

std::string volumeDir() {
    return platformMapPath("/sd0a");
}

int dPresent(const char* name, int unit) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    return p.sd.present && unit == 0 && std::strcmp(name, "sdStorage") == 0 ? 1 : 0;
}

int dOpen(const char* path) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (!p.sd.present) return -1;
    if (std::strcmp(path, "/sd0") == 0) return p.sd.rawOpens ? kRawFd : -1;
    if (std::strcmp(path, "/sd0b") == 0) return p.sd.rawBOpens ? kRawBFd : -1;
    if (std::strcmp(path, "/sd0a") != 0) return -1;
    // Only the volume path opens something on the host: its directory, whose descriptor later
    // serves fstatvfs.
    int fd = ::open(volumeDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) p.sdFds.insert(fd);
    return fd;
}

int dClose(int fd) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (fd == kRawFd || fd == kRawBFd) return 0;
    // A descriptor dOpen did not give out is refused, so no unrelated host file gets closed; a
    // second close fails the same way.
    if (!p.sdFds.erase(fd)) return -1;
    return ::close(fd);
}

int dIoctl(int fd, int request, void* argument) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.sd.ioctlFails || !p.sdFds.count(fd)) return -1;
    struct statvfs st {};
    if (fstatvfs(fd, &st) != 0) return -1;
    if (request == SD_REQ_FREE_BYTES) {
        // "sim.sd_free_bytes" stands for a card with that much room left.
        // "sim.sd_capacity_bytes" for a card of that size, less the bytes of its files.
        const std::string free = platformSetting("sim.sd_free_bytes");
        const std::string capacity = platformSetting("sim.sd_capacity_bytes");
        // Free space comes from the host's file system unless a setting overrides it, and the
        // free-bytes setting wins over the capacity. A capacity of 1000000 with files of 300000
        // and 200000 bytes gives 500000.
        int64_t bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
        if (!free.empty()) {
            bytes = std::strtoll(free.c_str(), nullptr, 10);
        } else if (!capacity.empty()) {
            bytes = std::strtoll(capacity.c_str(), nullptr, 10);
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(platformMapPath("/sd0a"), ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec)) bytes -= static_cast<int64_t>(it->file_size(ec));
        }
        *static_cast<int64_t*>(argument) = bytes;
        return 0;
    }
    if (request == SD_REQ_FS_STATUS) {
        auto* s = static_cast<SdFsStatus*>(argument);
        s->blockSize = static_cast<int64_t>(st.f_frsize);
        s->blocks = static_cast<int64_t>(st.f_blocks);
        s->freeBlocks = static_cast<int64_t>(st.f_bavail);
        return 0;
    }
    return -1;
}

int dVolume(const char* path) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    if (!p.sd.present || std::strcmp(path, "/sd0a") != 0) return 0;
    std::error_code ec;
    return std::filesystem::is_directory(volumeDir(), ec) ? 1 : 0;
}

int dClean(const char* path) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    // Logged before the checks, so attempts that fail, even without a card, appear in the log too.
    // dCreate and dFormat do the same.
    p.sdLog.push_back(std::string("clean ") + path);
    if (!p.sd.present) return ENODEV;
    return p.sd.cleanError;
}

int dCreate(const char* path, int count) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    p.sdLog.push_back(std::string("create ") + path + " " + std::to_string(count));
    if (!p.sd.present) return ENODEV;
    if (p.sd.createError) return p.sd.createError;
    // From here on dOpen refuses "/sd0" and "/sd0b" until BoardSim_SdSet or a reset changes the
    // card.
    p.sd.rawOpens = p.sd.rawBOpens = false;  // the card has its partition now
    return 0;
}

int dFormat(const char* path) {
    Periph& p = P();
    std::lock_guard<std::mutex> lk(p.m);
    p.sdLog.push_back(std::string("format ") + path);
    if (!p.sd.present) return ENODEV;
    if (p.sd.formatError) return p.sd.formatError;
    // Checked before anything on the host is touched, so that no other path leads to the deletion
    // below.
    if (std::strcmp(path, "/sd0a") != 0) return EINVAL;
    // Empties only the volume's own directory.
    namespace fs = std::filesystem;
    const fs::path dir = volumeDir();
    std::error_code ec;
    // Makes the directory if it is missing, after which dVolume reports the volume as existing.
    fs::create_directories(dir, ec);
    if (ec) return ec.value();
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    return ec ? ec.value() : 0;
}

}  // namespace

// ---- what the GPIO side tells the peripherals ----

void simPeriphPinDriven(int line, int level) {
    const int index = line == 0 ? 0 : line == 18 ? 1 : line == 1 ? 2 : -1;
    if (index < 0) return;
    bool off = false;
    {
        Periph& p = P();
        std::lock_guard<std::mutex> lk(p.m);
        // Power goes off only on the change to all three lines low. Driving a line low again while
        // they are all low does not repeat it.
        const bool wasOff = p.offLevel[0] == 0 && p.offLevel[1] == 0 && p.offLevel[2] == 0;
        p.offLevel[index] = level ? 1 : 0;
        off = !wasOff && p.offLevel[0] == 0 && p.offLevel[1] == 0 && p.offLevel[2] == 0;
    }
    if (off) BoardSim_PowerOff();
}

int simPinMuxGroup(const char* name, int unit) {
    return BoardSim_PinMuxGroup(name, unit);
}

// ---- public ----

const PeriphOps* BoardSim_PeriphOps() {
    static const PeriphOps ops{
        .adcOpen = aOpen,
        .adcIoctl = aIoctl,
        .adcRead = aRead,
        .adcClose = aClose,
        .i2cAcquire = iAcquire,
        .i2cRelease = iRelease,
        .i2cLock = iLock,
        .i2cUnlock = iUnlock,
        .i2cStart = iStart,
        .i2cStop = iStop,
        .i2cWriteByte = iWrite,
        .i2cReadByte = iRead,
        .pinMuxAcquire = mAcquire,
        .pinMuxRelease = mRelease,
        .pinMuxEnable = mEnable,
        .memMap = sMap,
        .memUnmap = sUnmap,
        .memRead32 = sRead32,
        .memWrite32 = sWrite32,
        .sdDevicePresent = dPresent,
        .sdOpen = dOpen,
        .sdClose = dClose,
        .sdIoctl = dIoctl,
        .sdVolumeExists = dVolume,
        .sdPartitionClean = dClean,
        .sdPartitionCreate = dCreate,
        .sdFormat = dFormat,
    };
    return &ops;
}

void BoardSim_PeriphReset() {
    {
        Periph& p = P();
        std::lock_guard<std::mutex> lk(p.m);
        resetLocked(p);
    }
    // Must stay outside the lock above: simRfPinDriven holds the RF mutex while it asks for a pin
    // group, which takes this one. Nesting them here the other way round could deadlock.
    simRfReset();
}

void BoardSim_AdcFailOpen(bool fail) {
    std::lock_guard<std::mutex> lk(P().m);
    P().adcFailOpen = fail;
}
void BoardSim_AdcReadBytes(int bytes) {
    std::lock_guard<std::mutex> lk(P().m);
    P().adcReadBytes = bytes;
}
int BoardSim_AdcSelected() {
    std::lock_guard<std::mutex> lk(P().m);
    return P().adcSelected;
}

uint8_t BoardSim_PmicRegister(int reg) {
    std::lock_guard<std::mutex> lk(P().m);
    return P().pmic[reg & 0x7F];
}
void BoardSim_PmicSetRegister(int reg, uint8_t value) {
    std::lock_guard<std::mutex> lk(P().m);
    P().pmic[reg & 0x7F] = value;
}
std::vector<SimPmicWrite> BoardSim_PmicTakeWrites() {
    std::lock_guard<std::mutex> lk(P().m);
    std::vector<SimPmicWrite> out;
    // The swap hands over the entries and empties the list in one step under the lock, so each
    // write is returned once. The two log functions work alike.
    out.swap(P().pmicWrites);
    return out;
}
std::vector<std::string> BoardSim_I2cTakeLog() {
    std::lock_guard<std::mutex> lk(P().m);
    std::vector<std::string> out;
    out.swap(P().i2cLog);
    return out;
}
// Takes the number of steps to let pass before the one that fails: 0 fails the next step, a
// negative value none.
void BoardSim_I2cFailStep(int skip) {
    std::lock_guard<std::mutex> lk(P().m);
    P().i2cFailSkip = skip;
}
int BoardSim_I2cUnlockedSteps() {
    std::lock_guard<std::mutex> lk(P().m);
    return P().unlockedSteps;
}
int BoardSim_I2cBadUnlocks() {
    std::lock_guard<std::mutex> lk(P().m);
    return P().badUnlocks;
}

int BoardSim_PinMuxGroup(const std::string& name, int unit) {
    std::lock_guard<std::mutex> lk(P().m);
    auto it = P().groups.find({name, unit});
    // Gives -1 for a pair the board does not have, which differs from group 0.
    return it == P().groups.end() ? -1 : it->second;
}

void BoardSim_SnvsFailMap(int errorNumber) {
    std::lock_guard<std::mutex> lk(P().m);
    P().snvsMapError = errorNumber;
}
void BoardSim_SnvsFailUnmap(int errorNumber) {
    std::lock_guard<std::mutex> lk(P().m);
    P().snvsUnmapError = errorNumber;
}
// Looks at the register directly, whether or not the block is mapped.
uint32_t BoardSim_SnvsRegister(uint32_t offset) {
    std::lock_guard<std::mutex> lk(P().m);
    return offset + 4 <= kSnvsSize ? P().snvs[offset / 4] : 0;
}
int BoardSim_SnvsMapped() {
    std::lock_guard<std::mutex> lk(P().m);
    return P().snvsMapped;
}

// Replaces the whole card state, including its error codes; descriptors already open stay valid
// for dClose.
void BoardSim_SdSet(const SimSdCard& card) {
    std::lock_guard<std::mutex> lk(P().m);
    P().sd = card;
}
std::vector<std::string> BoardSim_SdTakeLog() {
    std::lock_guard<std::mutex> lk(P().m);
    std::vector<std::string> out;
    out.swap(P().sdLog);
    return out;
}
