/*
 * Drives the board's status LEDs over GPIO lines that depend on the hardware type. ProcLED_PinSet
 * records which lines exist, and ProcLED_Init calls it before claiming them, so the drive
 * functions have valid lines only afterwards. Each call of ProcLED_AntLedRoutine moves the antenna
 * LEDs one tick through a cycle that blinks out the satellite count, and sets the ARM LED from the
 * parity of the seconds counter. Line flags, counts and ticks are separate atomics with no lock
 * around them together.
 */
#include "hal/board/status_led.h"

#include <atomic>
#include <cstring>

#include "hal/board/state.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "platform/gpio.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

constexpr int kLineAnt1 = 92, kLineAnt2 = 23, kLineDiff = 28;
constexpr uint32_t kNoAntLine = 255;

std::atomic<uint8_t> nLedAnt1{0}, nLedAnt2{0}, nLedDiff{0};
std::atomic<int32_t> nLedArm{-1};
std::atomic<uint8_t> nSat1Num{0}, nSat2Num{0};
// -1 means no cycle is loaded; 0 and up is the position within the running one.
std::atomic<int16_t> nSat1FlickerTimes{-1}, nSat2FlickerTimes{-1};
std::atomic<LedObsCountFn> g_obsCount{nullptr};

// The field is a plain byte in the shared record, so it is read through atomic_ref.
bool ledEnabled(HalState* hal) {
    return std::atomic_ref<uint8_t>(hal->board->ledEnable).load() != 0;
}
bool checkMode(HalBoardState* hal) {
    return std::atomic_ref<int32_t>(hal->checkMode).load() != 0;
}
int32_t steerSeconds(HalBoardState* hal) {
    return hal ? static_cast<int32_t>(std::atomic_ref<uint32_t>(hal->secondsSeen).load()) : 0;
}

void drive(int line, int level) {
    vxbGpioSetValue(static_cast<uint32_t>(line), level ? 1u : 0u);
}

std::atomic<uint8_t>& satNum(int antenna) {
    return antenna == 1 ? nSat1Num : nSat2Num;
}
std::atomic<int16_t>& flicker(int antenna) {
    return antenna == 1 ? nSat1FlickerTimes : nSat2FlickerTimes;
}

// Loads a blink cycle of count; the new tick.
int16_t loadCycle(int antenna, int count) {
    // Only the low eight bits survive: a count of 300 blinks as 44, and 256 as none.
    uint8_t n = static_cast<uint8_t>(count);
    if (antenna == 1 && GetSingleAntMode() != 0) n = 0;
    // A zero count leaves the tick at -1, so the next ProcLED_SatLedControl call loads again
    // instead of running an empty cycle.
    const int16_t tick = n ? 0 : -1;
    satNum(antenna).store(n);
    flicker(antenna).store(tick);
    return tick;
}

}  // namespace

void ProcLED_PinSet() {
    const int type = GetBoardHWType();
    const bool bare = type == 7 || type == 9 || type == 10;
    nLedAnt1.store(bare ? 0 : 1);
    nLedAnt2.store(bare ? 0 : 1);
    nLedDiff.store(bare ? 0 : 1);
    nLedArm.store(bare ? 90 : 78);
}

void ProcLED_Init() {
    HalState* hal = GetGlobalHal();
    if (!hal) return;
    ProcLED_PinSet();
    if (ledEnabled(hal) && nLedAnt1.load() && nLedAnt2.load() && nLedDiff.load()) {
        for (int line : {kLineDiff, kLineAnt1, kLineAnt2}) {
            vxbGpioAlloc(static_cast<uint32_t>(line));
            vxbGpioSetDir(static_cast<uint32_t>(line), GPIO_DIR_OUTPUT);
            drive(line, 1);
        }
    }
    const auto arm = static_cast<uint32_t>(nLedArm.load());
    vxbGpioAlloc(arm);
    vxbGpioSetDir(arm, GPIO_DIR_OUTPUT);
}

int ProcLED_PinGet(int led) {
    switch (led) {
        case 0:
            return nLedAnt1.load() ? kLineAnt1 : -1;
        case 1:
            return nLedAnt2.load() ? kLineAnt2 : -1;
        case 2:
            return nLedDiff.load() ? kLineDiff : -1;
        case 3:
            return nLedArm.load();
        default:
            return -1;
    }
}

void ProcLED_PinCtl(int led, int output) {
    if (led < 0 || led > 3) return;
    vxbGpioSetDir(static_cast<uint32_t>(ProcLED_PinGet(led)), output ? GPIO_DIR_OUTPUT : GPIO_DIR_INPUT);
}

void ProcLED_SetLEDStatus(int led, int on) {
    if (led < 0 || led > 3) return;
    drive(ProcLED_PinGet(led), on);
}

void ProcLED_SetAntLedStatus(int antenna, int value) {
    uint32_t line;
    if (antenna == 1) {
        line = nLedAnt1.load() ? kLineAnt1 : kNoAntLine;
    } else if (antenna == 2) {
        line = nLedAnt2.load() ? kLineAnt2 : kNoAntLine;
    } else {
        return;
    }
    vxbGpioSetValue(line, value ? 1u : 0u);
}

void ProcLED_SetARMLedStatus(int on) {
    drive(nLedArm.load(), on);
}

void ProcLED_SatLedControl(int antenna, int count) {
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (!hal || !ledEnabled(hal) || (antenna != 1 && antenna != 2)) return;
    // Check mode holds the LED lit without advancing the tick, so the cycle later resumes where it
    // stopped.
    if (checkMode(hal)) {
        ProcLED_SetAntLedStatus(antenna, 1);
        return;
    }
    const int16_t t = flicker(antenna).load();
    // The loading call does not touch the LED; blinking starts with the next call.
    if (t < 0) {
        const int16_t tick = loadCycle(antenna, count);
        trace(1, "set ant %d flicktime %d satnum %d\n", antenna, tick, satNum(antenna).load());
        return;
    }
    const int n = satNum(antenna).load();
    // Lit on odd ticks below 2n. With n = 3 that is ticks 1, 3 and 5, with ticks 6 to 10 dark, so
    // the pause separates one count from the next.
    ProcLED_SetAntLedStatus(antenna, (t % 2 == 1 && t < 2 * n) ? 1 : 0);
    // A cycle takes 2n + 5 calls, 11 for n = 3. A new count is taken up only here, so a change in
    // the solution never cuts a running blink sequence.
    if (t + 1 >= 2 * n + 5) {
        loadCycle(antenna, count);
    } else {
        flicker(antenna).store(static_cast<int16_t>(t + 1));
    }
}

void ProcLED_AntLedRoutine(const SolutionRecord* solution) {
    HalBoardState* hal = BoardState(GetGlobalHal());
    // Without a solution the antenna cycles stand still, but the ARM LED below still follows the
    // seconds.
    if (solution) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(solution);
        int32_t count1 = 0, count2 = 0;
        // Copied bytewise, as the record is addressed by byte offset rather than by member.
        std::memcpy(&count1, bytes + LED_SOL_ANT1_COUNT_OFFSET, sizeof count1);
        std::memcpy(&count2, bytes + LED_SOL_ANT2_COUNT_OFFSET, sizeof count2);
        ProcLED_SatLedControl(1, count1);
        ProcLED_SatLedControl(2, count2);
    }
    ProcLED_SetARMLedStatus(steerSeconds(hal) & 1);
}

void ProcLED_SetDiffLedStatus(int on) {
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (!hal || !ledEnabled(hal) || !nLedDiff.load()) return;
    drive(kLineDiff, checkMode(hal) ? 1 : on);
}

void ProcLED_DiffLedRoutine() {
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (!hal || !ledEnabled(hal) || !nLedDiff.load()) return;
    drive(kLineDiff, checkMode(hal) ? 1 : (steerSeconds(hal) & 1));
}

// Restarts the cycle at once, even in mid-blink. Returns 0 when one starts, and -1 for a zero
// count as well as for a bad antenna number.
int ProcLED_SetAntFlickTime(int antenna, int count) {
    if (antenna != 1 && antenna != 2) return -1;
    return loadCycle(antenna, count);
}

void ProcLED_SetAntSatNum(int antenna) {
    HalState* hal = GetGlobalHal();
    if (!hal || (antenna != 1 && antenna != 2)) return;
    int count = 0;
    Stream* s = &hal->streams[0];
    Str_Lock(s);
    // Type and object are checked under the stream lock, which stays held while the object is
    // used; the raw lock is taken inside it and released first.
    if (s->type == STR_FPGA && s->object) {
        auto* fpga = static_cast<FpgaObject*>(s->object);
        void* raw = antenna == 1 ? fpga->masterRaw : fpga->slaveRaw;
        FPGA_RawLock(fpga);
        // The count stays 0 when no counter is registered or the antenna has no raw data. The
        // callback runs with both locks held.
        if (LedObsCountFn fn = g_obsCount.load(); fn && raw) count = fn(raw);
        FPGA_RawUnlock(fpga);
    }
    Str_Unlock(s);
    if (antenna == 1 && hal->board->antennaMode != 0) count = 0;
    // The tick is left alone, so a running cycle changes length at its next call.
    satNum(antenna).store(static_cast<uint8_t>(count));
}

void ProcLED_SetSolStatus(int) {}

void ProcLED_RegisterObsCount(LedObsCountFn count) {
    g_obsCount.store(count);
}

int ProcLED_AntTick(int antenna) {
    return antenna == 1 || antenna == 2 ? flicker(antenna).load() : -1;
}
int ProcLED_AntCount(int antenna) {
    return antenna == 1 || antenna == 2 ? satNum(antenna).load() : 0;
}

// Clears the line choice too, so ProcLED_PinSet must run again before LEDs are driven; the
// registered counter is kept.
void ProcLED_Reset() {
    nLedAnt1.store(0);
    nLedAnt2.store(0);
    nLedDiff.store(0);
    nLedArm.store(-1);
    for (int a : {1, 2}) {
        satNum(a).store(0);
        flicker(a).store(-1);
    }
}
