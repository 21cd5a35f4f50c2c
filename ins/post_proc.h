// Output post-filter: the vehicle-filtered pair (mode 1) and the best of GNSS
// and INS pair (mode 2) of solution entries, written into the solution record
// right after the output task copies it.  Everything here runs in the output
// task; PostProc_InitKf and PostProc_RegisterInsPop run at start-up before the
// tasks.  The module state (g_sKf and the INS output records kept) is owned by
// the output task.
#pragma once

#include <cstdint>

#include "gnss/solution.h"
#include "ins/ins_context.h"
#include "ins/vehicle_kf.h"

// The receiver settings the post-filter reads, filled by the caller.
struct PostProcSettings {
    int32_t mode;          // output source: 1 vehicle filter, 2 best, others raw
    double headingOffset;  // baseline heading minus travel direction (rad); not finite counts as 0
    double obsInterval;    // observation interval (s)
    double ant1[3];        // antenna 1 lever arm of the receiver's INS configuration copy (m)
    double ant2[3];        // antenna 2 lever arm (m)
};

extern VehicleFilterState g_sKf;

// Takes one INS output record off data queue 1013 into out: 1, or 0 when empty.
using PostProcInsPop = int (*)(ins_output* out);
// Start-up registers the pop (null unregisters); the kept record is let go.
void PostProc_RegisterInsPop(PostProcInsPop pop);

// VehKf_Init on g_sKf, then the rate = nearest whole number to 1/interval
// (left at 10 when the interval is not positive).
void PostProc_InitKf(double interval);
void PostProc_FloatFilter(SolutionRecord* solution, const PostProcSettings* settings);
// The INS output of the epoch at t: every record queued is taken off the queue
// and kept until its epoch has passed (records older than t - 0.001 s are
// dropped, and so are those more than 60 s ahead: a time before a jump back);
// the newest kept record within 0.001 s of t, else null.  A second request for
// t finds the same record.  While the INS navigates (the record last given out
// has status 2-7 and is of the last second before t) and the epoch's record is
// not queued yet, it is waited for up to one output interval (t minus that
// record's time).
const ins_output* PostProc_GetInsOut(double sow);
void PostProc_GetBest(SolutionRecord* solution, const PostProcSettings* settings,
                      const ins_output* insOutput);
// which 0 position, other heading; mode 1 filtered, 2 best, others raw.
const SolutionBlock* PostProc_GetSol(const SolutionRecord* solution, int which, int mode);
