// OEM4-format log encoders: TRACKSTATB (83) from an observation epoch and a
// solution, SATVIS2B (1043) from a visibility set, BESTPOSB (42) from a solution.
// Each writes one whole frame (28-byte header, body, CRC-32) into the caller's
// buffer and returns its length; the buffer must hold it (TRACKSTATB: 48 + 40 x
// records, SATVIS2B: 48 + 40 x satellites, BESTPOSB: 104).
//
// The BESTPOS body is written and read here alone: the receiver's own BESTPOS and
// BESTGNSSPOS logs carry the same body behind their own header.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "gnss/solution.h"

constexpr int kSatVisMax = 64;  // entries of a SatVisSet

struct SatVisEntry {
    int16_t prn;        // PRN or GLONASS slot
    int16_t frequency;  // GLONASS frequency
    int32_t health;
    double elevation;
    double azimuth;
    double trueDoppler;
    double apparentDoppler;
};

struct SatVisSet {
    int32_t week;
    double tow;      // s
    int32_t system;  // system index 0-6
    uint32_t visibilityValid;
    uint32_t almanacUsed;
    int32_t count;  // entries used
    SatVisEntry sats[kSatVisMax];
};

constexpr int kBestposBodyLen = 72;

// The BESTPOS body as it is carried: status and type as the log's codes, the datum
// (61) and the reserved byte (0) fixed.
struct Oem4BestposBody {
    uint32_t solStatus;                        // 0 computed, 1 insufficient observations, ...
    uint32_t posType;                          // 16 single, 50 narrow integer, ...
    double lat, lon;                           // degrees
    double hgt;                                // above the geoid (m)
    float undulation;                          // m
    float latSigma, lonSigma, hgtSigma;        // m
    char stationId[4];                         // not NUL-terminated when all four are used
    float diffAge, solAge;                     // s
    uint8_t nTracked, nSolution, nL1, nMulti;  // satellites
    uint8_t extStatus, galBdsMask, gpsGloMask;
};

// Writes the 72-byte body into body[0..cap); false, with nothing written, when it
// does not fit.
bool encode_bestpos_body(uint8_t* body, int cap, const Oem4BestposBody* b);
// Reads it from body[0..len); false when len is below 72.
bool decode_bestpos_body(const uint8_t* body, int len, Oem4BestposBody* b);

// Writes the 28-byte header (message length 0 until the encoder patches it).
void encode_oem4_head(uint8_t* buff, int id, int week, uint32_t ms);
// 0 when n is 0 or less.
int encode_trackstatb(uint8_t* buff, const ObsData* obs, int n, const Solution* sol);
// 0 for a system index outside 0-6.
int encode_satvis2b(uint8_t* buff, const SatVisSet* set);
int encode_bestposb(uint8_t* buff, const Solution* sol);
