#include "hal/neighbours_command.h"
#include "hal/bringup.h"

#include <atomic>

namespace {
std::atomic<int> g_antMode{0};
}  // namespace

void SetSingleAntMode(uint8_t mode) {
    g_antMode.store(mode);
}

int GetSingleAntMode() {
    return g_antMode.load();
}

// ---- board information and the summary lines ----

#include <cstdio>
#include <cstring>

#include "platform/board.h"
#include "hal/hal_state.h"

int GetBoardInfo() {
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    uint8_t rec[BOARD_INFO_SIZE];
    if (flash_read(rec, BOARD_INFO_OFFSET, sizeof rec) < 0) return -1;
    int32_t type;
    std::memcpy(&type, rec, 4);
    hal->boardType = (type >= 1 && type <= 33) ? type : 0;
    std::memcpy(hal->batchNumber, rec + 4, 16);
    hal->batchNumber[15] = 0;
    return 0;
}

int GetBoardHWType() {
    HalState* hal = GetGlobalHal();
    return hal ? hal->boardType : 0;
}

// The second baseband serves as slave of the same antenna: a dual-baseband board
// type in single-antenna mode with a slave signal mask, on a model row 3 or 4 or
// outside 1-5.
int GetHardwareMode() {
    HalState* hal = GetGlobalHal();
    if (!hal) return 0;
    const int type = hal->boardType;
    if (type != 4 && type != 7 && type != 9 && type != 10) return 0;
    if (hal->board.antennaMode == 0 || hal->config.freq.combined[1] == 0) return 0;
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    return (row == 3 || row == 4 || row < 1 || row > 5) ? 1 : 0;
}

int LogBoardInfo(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    return std::sprintf(text, "BOARDINFO %d %s\r\n", hal ? hal->boardType : 0, hal ? hal->batchNumber : "");
}

int LogRTKType(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    return std::sprintf(text, "RTKTYPE %s\r\n", hal && hal->config.rtkMode == 1 ? "BASE" : "ROVER");
}

int LogIPConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    const uint8_t* a = hal ? hal->ethAddress : reinterpret_cast<const uint8_t*>("\0\0\0\0");
    return std::sprintf(text, "IPCONFIG %u.%u.%u.%u\r\n", a[0], a[1], a[2], a[3]);
}

int LogPosFreqs(char* text, int antenna) {
    if (!text) return 0;
    return std::sprintf(text, "FREQS ANTENNA%d\r\n", antenna + 1);
}

void GetFirmVer(char* text, int) {
    HalState* hal = GetGlobalHal();
    if (!text) return;
    const char* v = hal ? hal->firmwareVersion : "";
    size_t n = strnlen(v, 16);
    std::memcpy(text, v, n);
    text[n] = 0;
}

// ---- rates and the CPU idle figure ----
#include <cmath>

#include "hal/hal_state.h"

int GetObsFreq() {
    HalState* hal = GetGlobalHal();
    if (!hal || !(hal->config.obsInterval > 0)) return 1;
    int r = static_cast<int>(std::lround(1.0 / hal->config.obsInterval));
    return r < 1 ? 1 : r;
}

int GetImuFreq() {
    HalState* hal = GetGlobalHal();
    return hal && hal->config.imuType > 0 ? 100 : 0;
}

int GetInsFreq() {
    HalState* hal = GetGlobalHal();
    return hal && hal->insRate > 0 ? hal->insRate : 1;
}

void SetCpuIdlt(double idle) {
    if (HalState* hal = GetGlobalHal()) hal->cpuIdle = static_cast<float>(idle);
}
