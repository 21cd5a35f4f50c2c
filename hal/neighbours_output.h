// Output subsystem services, as far as the module needs them before that subsystem
// is built.  This is the least the trace facility needs: ProcPackDist_Dist keeps
// what it is handed, in order, and tests read it here.  The output subsystem
// replaces it with the real distribution to the ports' send rings.  A program
// that does not collect (the module) keeps only the newest 1 MiB of it.
#pragma once

#include <string>
#include <vector>

struct HalState;

// Hands the data to every open port whose output mode is `outputMode` (the log
// task uses 18, LOG).  Stand-in: records the piece; returns the length taken.
int ProcPackDist_Dist(HalState* state, int outputMode, const void* data, int length, int noDelay);

// ---- stand-in only ----
struct DistPiece {
    int outputMode;
    int noDelay;
    std::string data;
};
// What was handed over since the last call, oldest first: everything while a
// test collects, otherwise at most the newest 1 MiB of data (older pieces are
// dropped, so a module that nobody reads keeps a bounded amount).
std::vector<DistPiece> ProcPackDist_TakeCollected();
// Collecting everything is off until a test switches it on.
void ProcPackDist_CollectForTest(bool on);
// While held, ProcPackDist_Dist waits (a port that does not take its data).
void ProcPackDist_HoldForTest(bool hold);
// Callers waiting while held.
int ProcPackDist_WaitingForTest();

// ---- task entries and board services (the least start-up, shutdown and the
// board monitoring need) ----
// Entries of tPack, tPackNoDelay, tINSRLT, tSend and tSendNoDelay.  Stand-ins:
// each registers its ring and waits for its wake-up, re-checking the run flag
// after each; they end when woken after the run flag was cleared.  tPack takes
// signals 48 and 49 and "/myMSGQ" (drained, re-armed, drained again): value 5
// copies MainApp's solution from shared channel 5 into the state (688 bytes,
// under the state lock) and feeds the watchdog with 5; value 1 passes MainApp's
// trace text on with LogTrace.  tSend and tSendNoDelay move the signalled port's
// send ring to its device (Str_SendPiece).  tINSRLT ends at once without an IMU.
void ProcPackDist_Main(HalState* state);
void ProcPackDist_NoDelay(HalState* state);
void ProcPackDist_InsResult(HalState* state);
void ProcSend_Main(HalState* state);
void ProcSend_NoDelay(HalState* state);
// Sends the text to every open port.  Stand-in: written straight to each open
// port's device (serial, network, NTRIP, CAN and memory ports); the count of ports.
int ProcPackDist_Send2AllStream(HalState* state, const char* text, int length);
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
