// Trimble CMR and CMR+ corrections (raw format 14): packet framing, the decoder's
// private record, base-station identity and status flags, CMR+ pages, station
// data, and the observation messages (types 0, 3, 4) referenced to the rover.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

struct RtkServer;

constexpr int kCmrPlusBytes = 512;      // CMR+ assembly buffer
constexpr int kCmrMessageBytes = 2048;  // packet buffer
constexpr int kCmrMaxObs = 64;

// One satellite of a CMR observation message.
struct CmrObservation {
    double p[2];    // L1 range, L2 range (m); while decoding, L2 holds the L2 offset
    double l[2];    // L1, L2 phase (cycles); while decoding, L1 holds carrier minus code
    int32_t index;  // block index in its message
    uint8_t sat;
    uint8_t code[2];
    uint8_t snr[2];  // dB-Hz
    uint8_t slip[2];
    uint8_t lli[2];
};
static_assert(std::is_standard_layout_v<CmrObservation>);

struct CmrMessage {
    GnssTime time;  // whole seconds within the repeat period and the fraction
    int32_t nsat;
    int32_t type;  // 0, 3 or 4
    CmrObservation obs[kCmrMaxObs];
};

struct CmrRoverEntry {
    GnssTime time;  // rover's latest observation of the satellite
    double p;       // its first pseudorange (m)
    uint8_t valid;
};

struct CmrState {
    uint8_t* plus;         // CMR+ assembly, 512 bytes
    uint8_t* msg;          // packet being received, 2,048 bytes
    CmrRoverEntry* rover;  // 198 entries indexed by satellite number (0 unused)
    RtkServer* svr;        // rover context, or null
    CmrObservation* ref;   // 64 referenced records of the last type-0 message
    uint32_t flags;        // status flags (0x01 .. 0x80)
    uint32_t flagsSeen;    // flags last looked at by CheckMessageFlags
    int32_t plusLen;       // bytes in the CMR+ assembly
    int32_t nbyte;         // bytes of the packet in progress, 0 hunting
    int32_t msgLen;        // expected packet length
    int32_t page;          // last CMR+ page taken
    int32_t station;       // current base station id, 0 none yet
    uint8_t slip[kMaxSat][2];
    uint8_t seen[kMaxSat][2];
    char flagText[96];  // text composed by CheckMessageFlags
};
static_assert(std::is_standard_layout_v<CmrState>);

constexpr uint32_t kCmrLowBattery12 = 0x01, kCmrLowBatteryPlus = 0x02, kCmrLowBatteryPacket = 0x04;
constexpr uint32_t kCmrLowMemory12 = 0x08, kCmrLowMemoryPlus = 0x10, kCmrLowMemoryPacket = 0x20;
constexpr uint32_t kCmrL2Disabled12 = 0x40, kCmrL2DisabledPlus = 0x80;

// Private record of a format-14 RawState: 1 made, 0 another format or an
// allocation failed (what was made is released).
int init_cmr(RawState* raw);
void free_cmr(RawState* raw);
// Byte input: 0, -1, 1 observations in raw->obs, 5 station data stored.
int input_cmr(RawState* raw, uint8_t data);
// File input: bytes through input_cmr until a non-zero result; -2 end of file,
// 0 after 4,096 bytes without a result.
int input_cmrf(RawState* raw, FILE* fp);
// Takes the rover's latest observations (obs may be null) and its server as the
// referencing context.  0.
int update_cmr(RawState* raw, RtkServer* svr, const ObsSet* obs);

// Inner steps, visible for tests.
int CheckStation(RawState* raw, int id);
void SetStationCoordinates(RawState* raw, const uint8_t* body);
void SetStationDescription(RawState* raw, const uint8_t* text, int length);
void CheckMessageFlags(RawState* raw);
int OutputCmrObs(RawState* raw, CmrMessage* msg);
int ReferenceCmrObs(RawState* raw, GnssTime time, int type, CmrObservation* rec, double roverRange);
// Name of a receiver or antenna type id (empty / "UNKNOWN EXT     NONE" without a row).
const char* CmrReceiverName(int id);
const char* CmrAntennaName(int id);
