#include "hal/neighbours_command.h"

#include "hal/hal_state.h"

void SetCpuIdlt(double idle) {
    if (HalState* hal = GetGlobalHal()) hal->cpuIdle = static_cast<float>(idle);
}
