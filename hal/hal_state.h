// The receiver state as the top of the module sees it (start-up, bring-up, the
// shell, the executables and the tests): the whole record, HalModuleState,
// is the chain of the rooms' records (hal/<room>/state.h, each extending the
// one below) with the members only the top uses; ProcHal_Init makes one, and
// it is the only state there is at run time.  The port numberings are
// declared in hal/'s bottom room.
#pragma once

#include "hal/board/state.h"

struct HalModuleState : HalBoardState {};

inline HalModuleState* ModuleState(HalState* hal) {
    return static_cast<HalModuleState*>(hal);
}
inline const HalModuleState* ModuleState(const HalState* hal) {
    return static_cast<const HalModuleState*>(hal);
}
