// Motion filters of the propagated epoch: the kinetic averages (short moving
// means of the body rate, the acceleration in body and the velocity in body)
// and the straight-motion detector (consecutive epochs of straight, level,
// non-rotating motion with their direction statistics).
//
// The routines work on one ins_state; the caller holds nav_context::lock.
// The rings are fixed arrays of the instance: nothing allocates.
#pragma once

#include "ins/ins_context.h"

// reset 1: clears the three records and sets their windows from the
// configuration (kept within 1-2,000, "Bad Kinetic Window:" otherwise); else
// pushes the body rate, acceleration in body and velocity in body.
void ins_kinetic_move_aver(ins_state* ins, const ins_config* config, int reset);
// One push; a record whose window lies outside 1-2,000 is left alone.
void kinetic_filter_aver(KineticAverage* average, const double* x, int direction, double time);
// reset 1: all times empty, step and count 0; else one detector step.
void ins_straight_motion(ins_state* ins, const ins_config* config, int reset);
