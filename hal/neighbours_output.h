// Output subsystem services, as far as the module needs them before the rest of
// that subsystem is built.  The send path and the trace output live in
// hal/output/send.h.
#pragma once

struct HalState;

// 1 when the port id is one of the two ports joined by TRANS pass-through.
// Stand-in: reads the pair in the state.
int ProcRcv_IsTransMode(HalState* state, int portId);

// ---- task entries and board services (the least start-up, shutdown and the
// board monitoring need) ----
// Entry of tINSRLT.  Stand-in: registers its ring and naps while the run flag is
// set; ends at once without an IMU.
void ProcPackDist_InsResult(HalState* state);
// Base-station output set-up: the record's station id and station description.
// Stand-in: exactly that; 0.
struct RtcmControl;
struct StationInfo;
int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station);

// ---- the log subscriptions and the scheduler (the least the packing tasks need) ----
#include <cstdint>

#include "gnss/gnss_types.h"
#include "runtime/dlink.h"

// The scheduler's queries.  Stand-ins: they ask the functions a test set (none:
// nothing is due, nothing subscribed).
int ProcOutCtl_GetNextType(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                           LogSubscription* out);
int ProcOutCtl_GetOutputEnable(int port, int logIndex, int remove, LogSubscription* out);
using OutCtlNextFn = int (*)(int, int, int, GnssTime, int, int*, LogSubscription*);
using OutCtlEnableFn = int (*)(int, int, int, LogSubscription*);
void ProcOutCtl_SetStandIn(OutCtlNextFn next, OutCtlEnableFn enable);  // stand-in only

// The message id of a log row.  Stand-in: the rows the output side builds so far.
int getComID(int logIndex);

// ---- calls of the neighbours' stand-ins, in order (tests read them) ----
// Records a stand-in's name (a literal); keeps the latest 256.
void Neighbours_Record(const char* name);
// The names recorded since the last call, oldest first, joined by " ".
int Neighbours_TakeCalls(char* text, int size);
