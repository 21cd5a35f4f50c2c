// Output subsystem services, as far as the module needs them before the rest of
// that subsystem is built.  The send path and the trace output live in
// hal/output/send.h.
#pragma once

#include <string>
#include <vector>

struct HalState;

// ---- task entries and board services (the least start-up, shutdown and the
// board monitoring need) ----
// Entry of tINSRLT (hal/output/ins_result.cpp): the timed INS output; ends at once
// without an IMU.
void ProcPackDist_InsResult(HalState* state);
// Base-station output set-up: the record's station id and station description.
// Stand-in: exactly that; 0.
struct RtcmControl;
struct StationInfo;
int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station);

// ---- the log subscriptions and the scheduler: hal/output/schedule.h ----
#include <cstdint>

#include "gnss/gnss_types.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"

// ---- calls of the neighbours' stand-ins, in order (tests read them) ----
// Records a stand-in's name (a literal); keeps the latest 256.
void Neighbours_Record(const char* name);
// The names recorded since the last call, oldest first, joined by " ".
int Neighbours_TakeCalls(char* text, int size);

// ---- the reply path and what the LOG command's immediate outputs use (the
// least the command core needs) ----
struct Stream;
struct LogSubscription;
struct LogHeaderInfo;
struct KxFileChunk;

// Packagers of the logs answered at once: bytes built into `out` (16,384 bytes),
// 0 or less when nothing is to be sent.  Stand-ins: each call is recorded (the
// packager's name, the subscription and the record's bytes) and builds nothing.
// (The navigation-data packagers are the real ones, in hal/output/pack.h.)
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
