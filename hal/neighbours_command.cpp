#include "hal/neighbours_command.h"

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

int GetHardwareMode() {
    HalState* hal = GetGlobalHal();
    return hal && hal->config.hwMode[0] == 1 ? 1 : 0;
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
