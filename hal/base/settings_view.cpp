/*
 * Answers queries about the receiver's settings, versions and rates from the global state, and
 * writes a few values back. Getters that read the state fall back to zeros, or to -1 for the IMU
 * type, while its pointer is null. Single values go through Load and Store, whereas the base
 * position and the INS report are copied under SettingsLock so that their fields belong together.
 * Two further functions split a combined signal mask into seven words and join them again.
 */
#include "hal/base/settings_view.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "hal/base/shared_field.h"
#include "hal/base/state.h"
#include "ins/ins_context.h"
#include "platform/board.h"
#include "ins/ins_assist.h"
#include "ipc/config_block.h"
#include "ins/ins_engine.h"
#include "ptl/command_parse.h"
#include "ptl/ins_commands.h"
#include "ptl/port_commands.h"
#include "source/board_state.h"
#include "stream/netcfg.h"

namespace {
std::atomic<double> g_cpuIdle{0.0};
constexpr double kRadToDeg = 57.29577951308232;

using shared_field::Load;
using shared_field::Store;
}  // namespace

// The function-local static is built on first use, so the lock also works for callers that run
// during static initialisation.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

void GetBasePosition(double* xyz) {
    HalState* h = GetGlobalHal();
    if (!xyz) return;
    if (!h) {
        xyz[0] = xyz[1] = xyz[2] = 0;
        return;
    }
    std::lock_guard<std::mutex> g(SettingsLock());
    std::memcpy(xyz, h->config.basePos, 3 * sizeof(double));
}

// The text buffer needs 17 bytes, for up to 16 characters and the terminating zero. A missing
// version gives an empty string.
int GetFirmVer(char* text, int which) {
    if (!text) return eNvtOK;
    const char* v = GetFirmwareVer(which);
    const size_t n = v ? strnlen(v, 16) : 0;
    if (n) std::memcpy(text, v, n);
    text[n] = 0;
    return eNvtOK;
}

namespace {
// Writes exactly eight characters and no terminating zero, so the caller must end the string
// itself. Bytes 01 2A 00 FF become 012A00FF, and a null word becomes eight '0' characters.
int HexWord(char* text, const uint8_t* word) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = word ? word[i] : 0;
        text[2 * i] = kHex[b >> 4];
        text[2 * i + 1] = kHex[b & 15];
    }
    return eNvtOK;
}
}  // namespace

int GetArmVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->halVersion : nullptr);
}
// Once the state exists, its board pointer must be set as well, since only the state pointer is
// tested here.
int GetPbVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->board->pbVersion : nullptr);
}
int GetFpgaVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->board->fpgaVersion : nullptr);
}
int GetSolvVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->solutionVersion : nullptr);
}
int GetKernelVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->kernelVersion : nullptr);
}
int GetWebSvrVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->webServerVersion : nullptr);
}
int GetWebSockVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->webPageVersion : nullptr);
}
int GetBootromVer(char* text) {
    HalState* h = GetGlobalHal();
    return HexWord(text, h ? h->bootRomVersion : nullptr);
}

namespace {
int Rate(double interval) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // intervals. An interval of 0.05 s gives 20 Hz.
    if (!(interval > 0)) return 0;
    return static_cast<uint8_t>(std::lround(1.0 / interval));
}
}  // namespace

int GetSolveFreq() {
    HalState* h = GetGlobalHal();
    return h ? Rate(Load(h->config.posInterval)) : 0;
}
int GetObsFreq() {
    HalState* h = GetGlobalHal();
    return h ? Rate(Load(h->config.obsInterval)) : 0;
}
int GetFPGARawFreq() {
    HalState* h = GetGlobalHal();
    return h ? Load(h->rawRate) : 0;
}
int GetInsFreq() {
    HalState* h = GetGlobalHal();
    return h ? Load(h->insRate) : 0;
}
int GetImuFreq() {
    HalState* h = GetGlobalHal();
    if (!h || !h->ins) return 0;
    // The IMU rate lives in the INS context, so that context's own lock is taken here and not
    // SettingsLock.
    std::lock_guard<std::mutex> g(h->ins->lock);
    const double rate = h->ins->config.imu.rate;
    // The range test comes before the cast because converting a double that does not fit an int is
    // undefined; NaN fails it too. A fraction is cut off.
    return rate > 0 && rate < 1e6 ? static_cast<int>(rate) : 0;
}
int GetImuType() {
    HalState* h = GetGlobalHal();
    return h ? Load(h->config.imuType) : -1;
}
int GetTickLoadFlag() {
    HalState* h = GetGlobalHal();
    return h ? Load(h->board->timeStatus[0]) : 0;
}

// The value is kept twice: the double here works even before the state exists and is what
// GetCpuIdlt returns, while the state gets a float copy.
void SetCpuIdlt(double percent) {
    g_cpuIdle.store(percent, std::memory_order_relaxed);
    if (HalState* h = GetGlobalHal())
        std::atomic_ref<float>(h->cpuIdle).store(static_cast<float>(percent), std::memory_order_relaxed);
}

double GetCpuIdlt() {
    return g_cpuIdle.load(std::memory_order_relaxed);
}

// Returns 0 only for a null report. Without a state the result is still 1, with the report zeroed.
int GetInsConfig(InsConfigReport* report) {
    if (!report) return 0;
    *report = InsConfigReport{};
    HalState* h = GetGlobalHal();
    if (!h) return 1;
    std::lock_guard<std::mutex> g(SettingsLock());
    const ins_config& c = h->config.insConfig;
    report->imuType = static_cast<uint32_t>(c.imu.type);
    // Sent in tenths with the rest cut off, so 1.25 becomes 12.
    report->alignVel = static_cast<uint8_t>(static_cast<int>(c.process.unused32 * 10.0));
    report->heaveWindow = static_cast<uint16_t>(c.tuning.heaveWindow);
    report->profile = static_cast<uint32_t>(ins_InsProfile2eprofile(c.process.profile));
    report->updates = log_cvt_upt(c.process.enabledKinds);
    report->alignMode = static_cast<uint32_t>(c.process.alignMode);
    const LeverArmConfig& a = c.arms;
    auto arm = [&](int slot, uint32_t type, int32_t frame, const double* off, const double* sd,
                   int32_t source) {
        InsConfigTranslation& t = report->translation[slot];
        t.type = type;
        t.frame = static_cast<uint32_t>(frame);
        for (int i = 0; i < 3; ++i) {
            t.offset[i] = off[i];
            // A null sd means the arm has no stored deviation, as for the user arm, and is
            // reported as 0.
            t.sd[i] = sd ? sd[i] : 0.0;
        }
        t.source = static_cast<uint32_t>(source);
    };
    arm(0, 0, a.ant1Frame, a.ant1, a.ant1Sd, a.ant1Source);
    arm(1, 1, a.ant2Frame, a.ant2, a.ant2Sd, a.ant2Source);
    arm(2, 2, a.userFrame, a.user, nullptr, a.userSource);
    arm(3, 3, a.nhcFrame, a.nhc, a.nhcSd, a.nhcSource);
    // Slots 0-3 are fixed and the wheels that are switched on follow without gaps, while the type
    // still tells which wheel it is. With only wheels 1 and 3 on, slots 4 and 5 carry types 5 and
    // 7 and the count is 6.
    int count = 4;
    for (int w = 0; w < INS_WHEELS && count < 10; ++w) {
        if (Load(h->dmi[w].on) == 0) continue;
        arm(count++, static_cast<uint32_t>(4 + w), a.wheelFrame[w], a.wheel[w], a.wheelSd[w],
            a.wheelSource[w]);
    }
    report->translationCount = static_cast<uint32_t>(count);
    report->rotationCount = 2;
    const VehicleConfig& v = c.vehicle;
    auto rot = [&](int slot, const double* ang, const double* sd, int32_t source) {
        InsConfigRotation& r = report->rotation[slot];
        r.type = static_cast<uint32_t>(slot);
        r.frame = 0;
        static const int kXyz[3] = {1, 0, 2};  // stored y, x, z
        for (int i = 0; i < 3; ++i) {
            // Swaps the first two stored angles and converts radians to degrees: stored 0.1, 0.2,
            // 0.3 is reported as about 11.46, 5.73, 17.19.
            r.angle[i] = ang[kXyz[i]] * kRadToDeg;
            r.sd[i] = sd ? sd[kXyz[i]] * kRadToDeg : 0.0;
        }
        r.source = static_cast<uint32_t>(source);
    };
    rot(0, v.rbvDevice, v.rbvDeviceSd, v.rbvSource);
    rot(1, v.rbu, nullptr, v.rbuSource);
    return 1;
}

int GetEthConfig(EthStatus* status) {
    if (!status) return eNvtERR;
    *status = EthStatus{};
    // Address and netmask come from the running system, gateway and mode from the settings;
    // without a state the latter two stay zero.
    GetSysIPAddrMask(status->address, status->netmask, nullptr);
    if (HalState* hal = GetGlobalHal()) {
        std::memcpy(status->gateway, hal->eth.gateway, 4);
        status->mode = hal->eth.mode;
    }
    return eNvtOK;
}

void DecomposeAllSys(HalConfigBlock* c, int baseband) {
    if (!c || baseband < 0 || baseband > 1) return;
    const uint32_t m = c->freq.combined[baseband];
    uint32_t* s = baseband == 0 ? c->freq.master : c->freq.slave;
    // The words are worked out in a local array and stored at the end, so a concurrent reader
    // never meets a half-built word.
    uint32_t out[7] = {};
    const uint32_t b1i = 0x1, b2i = 0x2, b3i = 0x4, b1c = 0x2000, b2a = 0x4000, b2b = 0x8000;
    // Words 4 and 6 share these signals. When both b1i and b1c are chosen each word gets its own,
    // but b1i alone serves both. A mask of 0x2005 gives word 4 0x5 and word 6 0x2004.
    if ((m & b1i) && (m & b1c)) {
        out[4] |= b1i;
        out[6] |= b1c;
    } else if (m & b1i) {
        out[4] |= b1i;
        out[6] |= b1i;
    } else if (m & b1c) {
        out[6] |= b1c;
    }
    if (m & b3i) {
        if (m & b2i) {
            out[4] |= b2i;
            out[6] |= b3i;
        } else {
            out[4] |= b3i;
            // With b3i but no b2i, word 4 takes b3i and word 6 takes the first of b2a, b2b and b3i
            // that is present.
            out[6] |= (m & b2a) ? b2a : (m & b2b) ? b2b : b3i;
        }
    } else {
        if (m & b2i) out[4] |= b2i;
        if (m & b2a) out[6] |= b2a;
        if (m & b2b) out[6] |= b2b;
    }
    // Words 0 and 3 overlap: the bits 0x10058 go to both, and 0x20 to word 0 alone.
    out[0] = m & 0x10078;
    out[3] = m & 0x10058;
    out[1] = m & 0x180;
    out[2] = m & 0xE00;
    out[5] = m & 0x1000;
    for (int i = 0; i < 7; ++i) Store(s[i], out[i]);
}

// Joining by OR merges bits held by several words, so 0x5 and 0x2004 give 0x2005. A split followed
// by a join can lose bits: 0x8006 comes back as 0x6, because b2b is dropped when b2i and b3i are
// both set.
void ComposeAllSys(HalConfigBlock* c, int baseband) {
    if (!c || baseband < 0 || baseband > 1) return;
    const uint32_t* s = baseband == 0 ? c->freq.master : c->freq.slave;
    uint32_t m = 0;
    for (int i = 0; i < 7; ++i) m |= s[i];
    Store(c->freq.combined[baseband], m);
}

void SetTestMode(int on, int port) {
    HalState* h = GetGlobalHal();
    if (!h) return;
    // The port is stored first so that it is already in place when the mode is switched on.
    Store(h->testModePort, static_cast<int32_t>(port));
    Store(h->testMode, static_cast<int32_t>(on));
}
