#include "hal/hal_state.h"

HalState* g_pHal = nullptr;

HalState* GetGlobalHal() { return g_pHal; }
