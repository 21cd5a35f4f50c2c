#include "hal/neighbours_command.h"

#include <cstdio>

#include "hal/hal_state.h"

int LogIPConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    const uint8_t* a = hal ? hal->ethAddress : reinterpret_cast<const uint8_t*>("\0\0\0\0");
    return std::sprintf(text, "IPCONFIG %u.%u.%u.%u\r\n", a[0], a[1], a[2], a[3]);
}

void SetCpuIdlt(double idle) {
    if (HalState* hal = GetGlobalHal()) hal->cpuIdle = static_cast<float>(idle);
}
