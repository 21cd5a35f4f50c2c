// Odometer filter: the integrals over the current measurement interval that
// the odometer and non-holonomic-constraint updates need, and the running
// travelled distance with its moving mean.
//
// Works on one ins_state; the caller holds nav_context::lock.  The ring is a
// fixed array of the instance.
#pragma once

#include "ins/ins_context.h"

// mode -1: reset (window kept within 1-2,000, "Bad DMI Window:" otherwise);
// otherwise one step while navigating, then with mode 1 the interval closes.
void ins_dmi_filter_proc(ins_state* ins, const ins_config* config, int mode);
// Closes the current interval: its distance becomes the last interval
// distance, every sum and mean is cleared.
void ins_dmi_filter_reset(OdometerFilter* filter);
