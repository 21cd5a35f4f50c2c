#include "hal/neighbours_baseband.h"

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

int PTime_Reset(int pb) {
    return PtlBp_SetTMCR(PtlBp_GetTmcr(pb), pb);
}

int EventIn_Init() {
    return 0;
}

int SetPPSAdjustStatus(int) {
    return 0;
}
int ClkLoopFilterReset(int) {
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

// ---- clock and PPS steering, LEDs ----
#include "hal/neighbours_output.h"

void AdjustTime(const SolutionRecord*) {
    Neighbours_Record("AdjustTime");
}
void SetPPSAdjustSysBias(double) {
    Neighbours_Record("SetPPSAdjustSysBias");
}
void PTime_AdjustPPS(const TicTime*) {
    Neighbours_Record("PTime_AdjustPPS");
}
