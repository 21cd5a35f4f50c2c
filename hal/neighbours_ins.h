// Inertial-navigation services, as far as start-up needs them before that
// subsystem is built.  Each is the least the caller needs; the INS subsystem
// replaces this file.  The configuration (ins/igt_config.h) and the context
// records (ins/ins_context.h) are the real ones.
#pragma once

#include <cstdint>

#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"

constexpr int INS_WORKING_SIZE = 3696;  // IMU-type word to the end of the wheel settings

// nav_proc_init_ins, nav_proc_deinit_ins and igt_transfer_init: ins/ins_engine.h.

// ---- post-filter and best-solution choice: ins/post_proc.h ----
// The INS output of one epoch as queue 1013 carries it (168 bytes).
using InsOutputRecord = ins_output;

// The profile and calibration code maps: ins/ins_engine.h.
