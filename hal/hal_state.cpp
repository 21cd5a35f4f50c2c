#include "hal/hal_state.h"

#include <new>

// The whole record is the type allocated, so each room's view of it (its
// record's cast from HalState*) lies inside the object.
HalState* ProcHal_Init() {
    HalModuleState* hal = new (std::nothrow) HalModuleState{};
    if (!hal) return nullptr;
    if (ProcHal_SetUpShared(hal) != 0) {
        delete hal;
        return nullptr;
    }
    return hal;
}
