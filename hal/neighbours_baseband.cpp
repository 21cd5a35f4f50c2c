#include "hal/neighbours_baseband.h"

#include <cmath>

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



int GetTimeByArmClock(int64_t tick, GnssTime* time) {
    double offset = 0, ratio = 1;
    if (!time || GetArmClockPara(tick, &offset, &ratio) != 1) return 0;
    const double t = offset + static_cast<double>(tick);
    time->time = static_cast<decltype(time->time)>(std::floor(t * 1e-6));
    time->sec = std::fmod(t, 1000000.0) * 1e-6;
    return 1;
}

// ---- the production board test ----

#include "ptl/maint_commands.h"

namespace {
std::mutex g_boardTestLock;
BoardTestRequest g_boardTest{};
}  // namespace

int ProcBoardTest_Processing(const BoardTestRequest* request, char*) {
    if (!request) return -2;
    std::lock_guard<std::mutex> lk(g_boardTestLock);
    g_boardTest = *request;
    return -1;
}

BoardTestRequest ProcBoardTest_LastRequest() {
    std::lock_guard<std::mutex> lk(g_boardTestLock);
    return g_boardTest;
}
