#include "hal/neighbours_baseband.h"

#include <atomic>

#include "platform/board.h"
#include "hal/hal_state.h"

int ProcBoardTest_OnBoardCheck() {
    return 0;
}
int ProcBoardTest_Init() {
    return 0;
}
int ProcBIST_Init() {
    return 0;
}

void ImuSetTorPara(double) {}
void imu_Filter_Init(void*) {}

// ---- the clock model ----

#include <mutex>

namespace {
std::mutex g_clockLock;
int g_clockAvailable = 1;
double g_clockOffset = 0.0;
}  // namespace

int GetArmClockPara(int64_t, double* offset, double* ratio) {
    std::lock_guard<std::mutex> hold(g_clockLock);
    if (!g_clockAvailable) return 0;
    if (offset) *offset = g_clockOffset;
    if (ratio) *ratio = 1.0;
    return 1;
}

void GetArmClockPara_SetForTest(int available, double offset) {
    std::lock_guard<std::mutex> hold(g_clockLock);
    g_clockAvailable = available;
    g_clockOffset = offset;
}


