// Heave filter (marine profile only): the height of the user point relative
// to its moving mean over the configured seconds.
//
// Works on one ins_state; the caller holds nav_context::lock.  The ring is a
// fixed array of the instance.
#pragma once

#include "ins/ins_context.h"

// Nothing (not even the reset) unless the vehicle mode is marine (2).  reset
// 1: window = ceil(IMU rate x seconds), kept within 1-60,000 ("Bad Heave
// Window:" otherwise); else one step.
void ins_heave_filter(ins_state* ins, const ins_config* config, int reset);
