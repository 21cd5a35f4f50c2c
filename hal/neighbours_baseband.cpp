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
int ProcLED_Init() {
    return 0;
}
int PMICSetVoltage() {
    return 0;
}
int VxPinMux_DevPinMuxSet(int, int) {
    return 0;
}
int PMIC_POWOFF() {
    BoardPowerOff();
    return 0;
}
int PMIC_INTBSet() {
    return 0;
}

int Corvel_Init() {
    return 0;
}

namespace {
std::atomic<int> g_corvelShutDown[2];
}  // namespace

int Corvel_ShutDown(int chip) {
    if (chip >= 0 && chip <= 1) g_corvelShutDown[chip].fetch_add(1);
    return 0;
}

int Corvel_ShutDownCount(int chip) {
    return chip >= 0 && chip <= 1 ? g_corvelShutDown[chip].load() : 0;
}

int PTime_Reset(int pb) {
    return PtlBp_SetTMCR(PtlBp_GetTmcr(pb), pb);
}

int EventIn_Init() {
    return 0;
}

int vxADC_Init() {
    return 0;
}
int vxADC_DeInit() {
    return 0;
}
double vxADC_GetVolt(int channel) {
    HalState* hal = GetGlobalHal();
    int type = hal ? hal->boardType : 0;
    return BoardAdcVolt(type, channel);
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
void ProcLED_SetDiffLedStatus(int) {
    Neighbours_Record("ProcLED_SetDiffLedStatus");
}
void ProcLED_AntLedRoutine(const SolutionRecord*) {
    Neighbours_Record("ProcLED_AntLedRoutine");
}
void ProcLED_DiffLedRoutine() {
    Neighbours_Record("ProcLED_DiffLedRoutine");
}
