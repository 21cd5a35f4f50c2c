// RTCM 3 base-station output: the message sets that the due RTCM subscriptions of a
// port fill, the encoders of the epoch's observation messages, the navigation
// messages of the round robin, the reference station message, the antenna and
// receiver descriptor and the GLONASS code-phase biases, and the output codec
// record that every RTCM-capable port slot keeps for them.
//
// Each port slot has its own output RtcmControl, made and station-initialised the
// first time the port is served after it opened and released when it is found
// closed; it is never the port's input record (decoding rewrites the station and
// phase references the encoder reads).  Encoders run under the stream's lock.
// The station message of a port takes the configured base position each time it
// is due, so a base fixed again or cleared sends the position in force at once.
#pragma once

#include <cstdint>

struct HalState;
struct NavData;
struct ObsData;
struct ObsSet;
struct RtcmControl;
struct SolutionRecord;
struct StationInfo;
struct GloEphemeris;

// Message sets (module-wide, shared by all ports).
constexpr int kRtcmGroupObs = 0;
constexpr int kRtcmGroupNav = 1;
constexpr int kRtcmGroupRef = 2;
constexpr int kRtcmGroupAnt = 3;
constexpr int kRtcmGroupBias = 4;
constexpr int kRtcmOutCapacity = 8192;  // bytes of the epoch's observation messages
constexpr int kRtcmMaxParts = 64;       // parts of one split message, at most

// Log row -> message number (the log table's), 0 for a row without a message.
int ProcRtcmOut_ComType2RtcmType(int logIndex);
// 1 with the system bit and group of an output message number, 0 otherwise
// (either output may be null).
int ProcRtcmOut_CheckType(int msg, int* sys, int* group);
// Files a message number in its set: 1 filed, 0 not an output message or no slot.
int ProcRtcmOut_SetType(int msg);
// The number filed for a system bit and group, 0 for none.
int ProcRtcmOut_GetType(int sys, int group);
// Empties one set (0-4) or, for any other value, all of them.
void ProcRtcmOut_ResetType(int which);
// The initial values back into all sets.
void ProcRtcmOut_DefaultType();
// Observation slot (0-5) of a system bit: the first empty one or the one already
// holding a message of that system; -1 when none.
int ProcRtcmOut_GetsysIndex(int sys);

// Station id and (optional) 560-byte description into the record; 1.
int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station);
// Station-initialises a port's record from the configuration (RTK mode 1, the
// base position, the module's version): ProcRtcmOut_Init's result; the RTK mode
// when it is not 1, -1 without state or record.
int ProcHal_InitRtcmSta(RtcmControl* rtcm);
void ProcRtcmOut_Free(RtcmControl* rtcm);  // nothing

// Observation messages of an epoch into out: the bytes written, 0 on failure or
// when they do not fit below `capacity` ("RTCM Buff too small: %d;").
int ProcRtcmOut_Obs(RtcmControl* rtcm, int count, const ObsData* obs, const GloEphemeris* geph,
                    const SolutionRecord* sol, uint8_t* out, int capacity);
// Receiver-clock correction of the observations (and GPS code 18 relabelled 20).
void ProcRtcmOut_PreProc(ObsSet* obs, const NavData* nav, const SolutionRecord* sol);
// Navigation message of a satellite (its ephemeris copied from `nav` when given).
int ProcRtcmOut_Nav(RtcmControl* rtcm, const NavData* nav, int sat);
// Reference station message (position and height stored when given).
int ProcRtcmOut_Arp(RtcmControl* rtcm, const double* pos, double height);
// Antenna and receiver descriptor (the description stored when given).
int ProcRtcmOut_Recv_Ant(RtcmControl* rtcm, const StationInfo* station);
// GLONASS code-phase biases (four doubles, stored when given).
int ProcRtcmOut_Glo_Cpb(RtcmControl* rtcm, const double* biases);

// ProcRcv_UpdateRtcmPort (hal/receive/nav_task.h) refreshes a control record's
// navigation data from shared channel 6.

// The output record of a port slot, made (and station-initialised) when the port
// is open and owns an RTCM record; null otherwise (a closed port's is released).
RtcmControl* ProcRtcmOut_PortRecord(HalState* state, int slot);
// Releases every port's output record (end of the packing task, tests).
void ProcRtcmOut_ReleaseAll();
