// OEM4-format log encoders: TRACKSTATB (83) from an observation epoch and a
// solution, SATVIS2B (1043) from a visibility set, BESTPOSB (42) from a solution.
// Each writes one whole frame (28-byte header, body, CRC-32) into the caller's
// buffer and returns its length; the buffer must hold it (TRACKSTATB: 48 + 40 x
// records, SATVIS2B: 48 + 40 x satellites, BESTPOSB: 104).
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

// Writes the 28-byte header (message length 0 until the encoder patches it).
void encode_oem4_head(uint8_t* buff, int id, int week, uint32_t ms);
// 0 when n is 0 or less.
int encode_trackstatb(uint8_t* buff, const ObsData* obs, int n, const Solution* sol);
// 0 for a system index outside 0-6.
int encode_satvis2b(uint8_t* buff, const SatVisSet* set);
int encode_bestposb(uint8_t* buff, const Solution* sol);
