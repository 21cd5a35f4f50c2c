// The one receiver state, made once at start-up by ProcHal_Init (hal/base/state.h).
#pragma once

struct HalState;

HalState* GetGlobalHal();
extern HalState* g_pHal;
