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
