// INS results and output: the per-epoch gathering of ins_result (times, the
// INS status machine, the navigation state with the filter's deviations, the
// output smoothing over correction jumps, the assist copies), the
// extrapolation to a requested time and the conversion to an output point.
//
// The gathering runs in the IMU task with the context lock held; get_nav_result
// works on the record it is given (the IMU task's own, or a copy popped from
// queue 1012) and reads only configuration fields of the context.
#pragma once

#include <cstdint>

#include "ins/ins_context.h"

// Slots of the received-signal block's status words (SignalBlock::status):
// 0-3 the four status words of the correction (offsets 44-56) or of the init
// (offsets 200-212), "status words 0-3" of the result; then the correction's
// words at 72, 40 and 104 and the last init's words at 40, 44 and 48.
constexpr int SIG_STATUS_C44 = 0;  // = init 200
constexpr int SIG_STATUS_C52 = 2;  // = init 208
constexpr int SIG_STATUS_C72 = 4;
constexpr int SIG_STATUS_C40 = 5;
constexpr int SIG_STATUS_C104 = 6;
constexpr int SIG_STATUS_INIT40 = 7;
constexpr int SIG_STATUS_INIT44 = 8;
constexpr int SIG_STATUS_INIT48 = 9;
// Quality values (SignalBlock::quality): correction offsets 80, 88, 800.
constexpr int SIG_QUALITY_C80 = 0;
constexpr int SIG_QUALITY_C88 = 1;
// Deviation triples k = 1..14 are SignalBlock::sd[k - 1].

void result_solution_reset(ins_result* result);
void result_rtk_status_reset(ins_result* result);
// Called at a new signal: the output and next INS status (ins_result 1024, 1028).
void result_status_vary(ins_result* result, const ins_state* ins, const nav_context* context);
// Grown deviations: triple k + |a * triple k+6|, a = |result time - signal time| * factor / interval.
void result_solution_error(ins_result* result, const SignalBlock* signal, double factor);
void result_solution_state(ins_result* result, const ins_state* ins);
void result_solution_smooth(ins_result* result, const ins_state* ins, ResultSmoothing* smoothing,
                            const nav_context* context);
void result_solution_assist(ins_result* result, const ins_state* ins, const AssistBlock* assist,
                            uint32_t assistFlags, int32_t resetCount);
void result_solution_assist_nav(ins_result* result, const AssistBlock* assist, uint32_t assistFlags);
void result_solution_gather(ins_result* result, const ins_state* ins, const ImuEpochCache* cache,
                            const AssistBlock* assist, nav_context* context, int32_t resetCount);
// Converts the state to output point kind (2 none, 3 IMU centre, 4 antenna 1,
// 5 antenna 2, 6 user point) in frame (1 body-to-vehicle, 2 identity, 3 and 4
// as the configuration gives) for output type 1 (ECEF) or 2 (local level).
void result_cvt_point(ins_result* result, const nav_context* context, int kind, int frame, int type);
// Fills out for the requested week and seconds; returns the output week.
int get_nav_result(ins_result* result, const nav_context* context, int kind, int frame, double sow, int type,
                   ins_output* out, int week);
