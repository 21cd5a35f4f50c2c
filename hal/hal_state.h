// The receiver state as the top of the module sees it (start-up, bring-up, the
// shell, the executables and the tests): the whole record, HalModuleState,
// is the chain of the rooms' records (hal/<room>/state.h, each extending the
// one below) with the members only the top uses; ProcHal_Init makes one, and
// it is the only state there is at run time.  The port numberings are
// declared in hal/'s bottom room.
#pragma once

#include "hal/board/state.h"
#include "source/board_state.h"

struct HalModuleState : HalBoardState {
    // Made cleared, with the shared part's board pointer on its own record.  The
    // constructor clears the rooms' records; each member below clears itself ({}).
    HalModuleState() : HalBoardState{} { board = &boardRecord; }
    HalModuleState(const HalModuleState&) = delete;
    HalModuleState& operator=(const HalModuleState&) = delete;

    // Settings kept outside the shared block.
    char fileServer[256]{};

    // Settings after the configuration block.
    int32_t imuCalibration{};

    // Board identity and version words.
    char firmwareVersion[64]{};

    // Further runtime members.
    int32_t outputState[4]{};
    ImuTempFilter imuFilter{};  // running mean of the IMU temperature (IMU processing task)

    // Board monitoring.
    uint32_t dmiCountSeen{};  // the count seen by the previous state refresh
    int32_t boardModelRow{};  // row of the board-model table, 0 when not found

    RcvBoardState boardRecord{};  // what HalState::board points at
};

inline HalModuleState* ModuleState(HalState* hal) {
    return static_cast<HalModuleState*>(hal);
}
inline const HalModuleState* ModuleState(const HalState* hal) {
    return static_cast<const HalModuleState*>(hal);
}
