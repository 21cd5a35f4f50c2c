// The receiver state as the CAN-over-serial converter sees it: HalVehicleState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a vehicle
// function reaches its members from the HalState* it is handed with VehicleState().
#pragma once

#include <cstdint>

#include "hal/base/state.h"

struct HalVehicleState : HalState {
    // Receive task.
    int32_t canComPort;  // COM port (1-4) read by the CAN-over-serial converter, 0 none
};

inline HalVehicleState* VehicleState(HalState* hal) {
    return static_cast<HalVehicleState*>(hal);
}
inline const HalVehicleState* VehicleState(const HalState* hal) {
    return static_cast<const HalVehicleState*>(hal);
}
