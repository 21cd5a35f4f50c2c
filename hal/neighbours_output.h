// Output subsystem services, as far as the module needs them before that subsystem
// is built.  This is the least the trace facility needs: ProcPackDist_Dist keeps
// what it is handed, in order, and tests read it here.  The output subsystem
// replaces it with the real distribution to the ports' send rings.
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
// Everything handed over since the last call, oldest first.
std::vector<DistPiece> ProcPackDist_TakeCollected();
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

// ---- the reply path and what the LOG command's immediate outputs use (the
// least the command core needs) ----
struct Stream;
struct LogSubscription;
struct LogHeaderInfo;
struct KxFileChunk;
struct Ephemeris;
struct GloEphemeris;
struct Almanac;

// Sends the bytes to an output target (a slot, or a TCP server's client target):
// queued in the port's send ring (every client of a server gets them) and tSend
// woken with signal 50 and the slot.  The bytes queued; 0 for a target without
// an open port.
int ProcPackDist_WriteData(const void* data, int length, int target, int noDelay);
// The same for a stream; `client` -1 for raw bytes.
int ProcPackDist_Send2Stream(HalState* hal, Stream* stream, int client, const void* data, int length, int noDelay);

// Header facts of a log answered at once.  Stand-in: message id of the row, the
// port, GPS week and seconds of the current epoch time (seconds less than 1 ms
// below a week's end become second 0 of the next week), the CPU idle share.
void SetLogHead(LogHeaderInfo* head, int logIndex, int port);
double GetCpuIdlt();
// 1 while a subscription of the log is held for the port (24: any port).
// Stand-in: looks at FreqLink under its lock.
int ProcOutCtl_GetOutputEnable(int port, int logIndex);
// ENU averaging start and stop.  Stand-ins: counted.
void SmoothEnu_Init();
void SmoothEnu_DeInit();

// Packagers of the logs answered at once: bytes built into `out` (16,384 bytes),
// 0 or less when nothing is to be sent.  Stand-ins: each call is recorded (the
// packager's name, the subscription and the record's bytes) and builds nothing.
int PtlNovatelPackage_GPSEPHEM(const Ephemeris* eph, const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_BDSEPHEMERIS(const Ephemeris* eph, const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_QZSSEPHEMERIS(const Ephemeris* eph, const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_GALEPHEMERIS(const Ephemeris* eph, const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_GALINAVEPHEMERIS(const Ephemeris* eph, const LogSubscription* sub, char* out,
                                       const LogHeaderInfo* head);
int PtlNovatelPackage_GLOEPHEMERIS(const GloEphemeris* eph, const LogSubscription* sub, char* out,
                                   const LogHeaderInfo* head);
int PtlNovatelPackage_IONUTC(const void* ionUtc, const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_ALMANAC(const Almanac* list, int count, const LogSubscription* sub, char* out,
                              const LogHeaderInfo* head);
int PtlNovatelPackage_BDSALMANAC(const Almanac* list, int count, const LogSubscription* sub, char* out,
                                 const LogHeaderInfo* head);
int PtlNovatelPackage_GLOALMANAC(const Almanac* list, int count, const LogSubscription* sub, char* out,
                                 const LogHeaderInfo* head);
int PtlNovatelPackage_QZSSALMANAC(const Almanac* list, int count, const LogSubscription* sub, char* out,
                                  const LogHeaderInfo* head);
int PtlNovatelPackage_GALALMANAC(const Almanac* list, int count, const LogSubscription* sub, char* out,
                                 const LogHeaderInfo* head);
int PtlNovatelPackage_IOSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_LOGSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_VERSION(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_LOGLIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_KXFILE(const KxFileChunk* chunk, const LogSubscription* sub, char* out, const LogHeaderInfo* head);

// ---- stand-in only ----
struct PackCall {
    std::string packager;
    int port, logIndex, format, trigger;
    int count;                  // almanacs in the list
    std::string record;         // the record's bytes (a chunk: its used bytes)
};
std::vector<PackCall> Packager_TakeCalls();
struct OutputHookCounts {
    int smoothEnuInit, smoothEnuDeInit, setLogHead, outputEnable, cpuIdle;
};
OutputHookCounts OutputHooks_Take();
