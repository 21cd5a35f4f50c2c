// The receiver state as the output side sees it: HalOutputState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a output
// function reaches its members from the HalState* it is handed with OutputState().
#pragma once

#include "hal/receive/state.h"

struct HalOutputState : HalReceiveState {};

inline HalOutputState* OutputState(HalState* hal) {
    return static_cast<HalOutputState*>(hal);
}
inline const HalOutputState* OutputState(const HalState* hal) {
    return static_cast<const HalOutputState*>(hal);
}
