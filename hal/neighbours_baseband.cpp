#include "hal/neighbours_baseband.h"

#include <vector>

#include "platform/board.h"
#include "hal/hal_state.h"
#include "platform/settings.h"
#include "platform/board.h"

namespace {
GbStatus g_status{};
}  // namespace

GbStatus* GB_GetStatus() {
    return &g_status;
}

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

int FPGA_GetStream(HalState*) {
    return 0;
}
int Corvel_Init() {
    return 0;
}
int ZervaReset_Hard() {
    return 0;
}
int ZervaReset_Soft(Stream*) {
    return 0;
}

int LoadFpgaIni(Stream*, int processor) {
    if (processor < 0 || processor > 1 || platformSetting("pb_load") == "fail") return -1;
    std::vector<uint8_t> program(BOARD_PB_SIZE), check(BOARD_PB_SIZE);
    if (flash_read(program.data(), BOARD_PB_OFFSET, BOARD_PB_SIZE) < 0) return -1;
    if (flash_read(check.data(), BOARD_PB_OFFSET, BOARD_PB_SIZE) < 0 || program != check) return -1;
    g_status.pbLoaded = 1;
    return 0;
}

int ZervaReset_AfterLoad(Stream*) {
    return 0;
}
int Zerva_WaitPBRuning(Stream*, int) {
    return 0;
}
int Reset() {
    return 0;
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
int GB_Set1ppsPulse(int) {
    return 0;
}
int ClkLoopFilterReset(int) {
    return 0;
}
int PtlBp_SetPPSTMCR_Single(uint32_t, int) {
    return 0;
}
void ImuSetTorPara(double) {}
void imu_Filter_Init(void*) {}

NavData* FPGA_RawNav(void*, int) {
    return nullptr;
}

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
int PtlBp_SetSpeed(int processor, double) {
    Neighbours_Record(processor == 0 ? "PtlBp_SetSpeed0" : "PtlBp_SetSpeed1");
    return 0;
}
int PtlBpReadTic(uint32_t* tic, int) {
    Neighbours_Record("PtlBpReadTic");
    if (tic) tic[0] = tic[1] = tic[2] = 0;
    return 0;
}
void PTime_AdjustPPS(const uint32_t*) {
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
