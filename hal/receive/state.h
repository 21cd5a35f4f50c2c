// The receiver state as the data path sees it: HalReceiveState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a receive
// function reaches its members from the HalState* it is handed with ReceiveState().
#pragma once

#include "hal/vehicle/state.h"

struct HalReceiveState : HalVehicleState {};

inline HalReceiveState* ReceiveState(HalState* hal) {
    return static_cast<HalReceiveState*>(hal);
}
inline const HalReceiveState* ReceiveState(const HalState* hal) {
    return static_cast<const HalReceiveState*>(hal);
}
