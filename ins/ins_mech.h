// Strapdown mechanization in the Earth-centred Earth-fixed frame: each
// accepted IMU epoch integrated into attitude (quaternion and body-to-ECEF
// matrix), velocity and position, with the increments and sums the filter
// reads, and the sliding statistics of |body rate| and |acceleration|.
//
// The routines work on one ins_state (its MechState, current sample and
// motion records); the caller holds nav_context::lock.  Nothing allocates.
#pragma once

#include "ins/ins_context.h"

// One mechanization step (flag 1) or a restart of the integration at the
// current state (flag 0, or a step that is not positive in the direction).
void ins_mech_epoch(ins_state* ins, int direction, int flag);
// Velocity step with the current Coriolis term.
void ins_mech_upt_vel(MechState* mech);
// Gravity at the current position (coefficients recomputed).
void ins_mech_upt_g(MechState* mech);
// Earth rate in body from the current attitude.
void ins_mech_upt_omega(MechState* mech);
// Clears the four sums, the summed time and the travelled distance.
void ins_mech_reset_acc(MechState* mech);
// reset 1: clears both MotionAverage records (window 50); else pushes
// |body rate| and |acceleration| with the epoch time.
void ins_motion_filter(ins_state* ins, int direction, int reset);
// One push; a record whose window lies outside 1-50 (never reset) is left alone.
void motion_aver_filter(MotionAverage* average, int direction, double x, double time);
