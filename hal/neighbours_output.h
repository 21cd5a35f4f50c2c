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
// Entries of tPack, tPackNoDelay and tINSRLT.  Stand-ins:
// each registers its ring and waits for its wake-up, re-checking the run flag
// after each; they end when woken after the run flag was cleared.  tPack takes
// signals 48 and 49 and "/myMSGQ" (drained, re-armed, drained again): value 5
// copies MainApp's solution from shared channel 5 into the state (688 bytes,
// under the state lock) and feeds the watchdog with 5; value 1 passes MainApp's
// trace text on with LogTrace.  tINSRLT ends at once without an IMU.
void ProcPackDist_Main(HalState* state);
void ProcPackDist_NoDelay(HalState* state);
void ProcPackDist_InsResult(HalState* state);
// Stand-ins: nothing is subscribed (0).
int ProcOutCtl_GetInsOutputState(int port, int group);
int ProcOutCtl_GetRawDMIOutputState(int port);
// Solutions tPack has taken (stand-in only).
int ProcPackDist_SolutionsTaken();
// Base-station output set-up: the record's station id and station description.
// Stand-in: exactly that; 0.
struct RtcmControl;
struct StationInfo;
int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station);
