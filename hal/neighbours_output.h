// Output subsystem services, as far as the module needs them before the rest of
// that subsystem is built.  The send path and the trace output live in
// hal/output/send.h.
#pragma once

#include <string>
#include <vector>

struct HalState;

// ---- task entries and board services (the least start-up, shutdown and the
// board monitoring need) ----
// Entry of tINSRLT (hal/output/ins_result.cpp): the timed INS output; ends at once
// without an IMU.
void ProcPackDist_InsResult(HalState* state);

// ---- the log subscriptions and the scheduler: hal/output/schedule.h ----
#include <cstdint>

#include "gnss/gnss_types.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"

// ---- calls of the neighbours' stand-ins, in order (tests read them) ----
// Records a stand-in's name (a literal); keeps the latest 256.
void Neighbours_Record(const char* name);
// The names recorded since the last call, oldest first, joined by " ".
int Neighbours_TakeCalls(char* text, int size);

