// The shared part of the one global receiver state, made once at start-up by
// ProcHal_Init and reached through GetGlobalHal.  HalState is made of the
// records many rooms use, each in its own header so that a file that needs
// one of them includes that one: the ports (ports_record.h), the settings
// (settings_record.h), the board and its time (board_record.h) and what the
// tasks meet by (sync_record.h, with the module's lock order); the port
// numberings are in port_numbers.h.  Each room above extends HalState with its
// own record (hal/<room>/state.h) and the whole record is the top's
// (hal/hal_state.h).
#pragma once

#include "hal/base/board_record.h"
#include "hal/base/global_hal.h"
#include "hal/base/port_numbers.h"
#include "hal/base/ports_record.h"
#include "hal/base/settings_record.h"
#include "hal/base/sync_record.h"

struct HalState : HalPorts, HalSettings, HalBoardTime, HalSync {};

// Makes the state (cleared, solution history -1, data queues, locks, wake
// semaphores, the log-subscription list, the null device); null on failure.
// The object it returns is the whole record of hal/hal_state.h, so the
// function is defined at the top of the module; no room calls it.
HalState* ProcHal_Init();
// Sets up the shared part of a state just made and cleared (all but its
// allocation, for ProcHal_Init): 0, or -1 with nothing of it left made.
int ProcHal_SetUpShared(HalState* hal);

int ProcHal_DataReady();
int ProcHal_UpdateFDSet();
int ProcHal_IsEmptyFd();

// Shell test: pushes a fixed observation epoch (with a counter) into shared
// channel 0, signals MainApp with 48/0, traces and sleeps one second.
void ProcHAL_Test();
