// Inertial-navigation services, as far as start-up needs them before that
// subsystem is built.  Each is the least the caller needs; the INS subsystem
// replaces this file.  The configuration (ins/igt_config.h) and the context
// records (ins/ins_context.h) are the real ones.
#pragma once

#include <cstdint>

#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/post_proc.h"

constexpr int INS_WORKING_SIZE = 3696;  // IMU-type word to the end of the wheel settings

// Stand-ins: store nothing beyond what is named.
// Makes the navigation context (zeroed, with its lock) holding a copy of the
// configuration; null without memory.
nav_context* nav_proc_init_ins(const ins_config* insConfig);
// Releases a context made by nav_proc_init_ins.
void nav_proc_free_ins(nav_context* ins);
// Clears the five new-data flags of the transfer record.  Stand-in: clears the record.
void igt_transfer_init(igt_transfer* transfer);

// ---- post-filter and best-solution choice: ins/post_proc.h ----
// The INS output of one epoch as queue 1013 carries it (168 bytes).
using InsOutputRecord = ins_output;

// Profile rows 0-9 (DEFAULT .. MOWER) and the engine's internal profile codes.
// Row to code: 0-6, 33, 34, 101; -1 outside 0-9.
int ins_eprofile2InsProfile(int row);
// Code to row: the row, 0 for a code not in that list.
int ins_InsProfile2eprofile(int code);

// Calibration offset type of the engine to the log's code: 1 gives 0, 8 gives 1,
// anything else 2.  Stand-in until the INS engine core's.
int ins_InsCalib2eCalib(int type);
