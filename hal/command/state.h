// The receiver state as the commands sees it: HalCommandState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a command
// function reaches its members from the HalState* it is handed with CommandState().
#pragma once

#include "hal/storage/state.h"

struct HalCommandState : HalStorageState {
    // INS and maintenance switches (written by the receive tasks, read by others:
    // accessed through std::atomic_ref).
    uint8_t insIgnoreGnss;  // INSIGNOREGNSS
    uint8_t calibReady;     // INSCALIREADY RBV
};

inline HalCommandState* CommandState(HalState* hal) {
    return static_cast<HalCommandState*>(hal);
}
inline const HalCommandState* CommandState(const HalState* hal) {
    return static_cast<const HalCommandState*>(hal);
}
