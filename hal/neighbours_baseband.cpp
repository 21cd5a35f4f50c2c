/*
 * Answers the board-service calls without touching hardware: the start-up checks report 0, and the
 * production test stores a copy of the latest request under a lock so that it can be read back.
 */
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

// ---- the production board test ----

#include "ptl/maint_commands.h"

namespace {
std::mutex g_boardTestLock;
BoardTestRequest g_boardTest{};
}  // namespace

int ProcBoardTest_Processing(const BoardTestRequest* request, char*) {
    // A null request leaves the stored one as it was.
    if (!request) return -2;
    std::lock_guard<std::mutex> lk(g_boardTestLock);
    g_boardTest = *request;
    return -1;
}

BoardTestRequest ProcBoardTest_LastRequest() {
    std::lock_guard<std::mutex> lk(g_boardTestLock);
    return g_boardTest;
}

void ProcUpdate_BoardInterrupt(int, int, int) {}
