// Hemisphere Crescent binary messages (raw format 6): "$BIN", id, length N, N data
// bytes, 16-bit sum of the data, CR LF.  Messages 1 (position, traced), 65 GLONASS
// ephemeris, 66 GLONASS measurements, 76 GPS/SBAS L1/L2 measurements, 80 SBAS
// message, 94 ionosphere/UTC, 95 GPS ephemeris, 96 GPS/SBAS L1 measurements.
// The slip counters of the measurement messages are kept in raw->locktime (slot 0
// L1, slot 1 L2).
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_cres(RawState* raw, uint8_t data);
int input_cresf(RawState* raw, FILE* fp);
int decode_cres(RawState* raw);
