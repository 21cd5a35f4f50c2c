// The receiver state as storage sees it: HalStorageState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a storage
// function reaches its members from the HalState* it is handed with StorageState().
#pragma once

#include "hal/output/state.h"

struct HalStorageState : HalOutputState {};

inline HalStorageState* StorageState(HalState* hal) {
    return static_cast<HalStorageState*>(hal);
}
inline const HalStorageState* StorageState(const HalState* hal) {
    return static_cast<const HalStorageState*>(hal);
}
