// GPS and QZSS L1 C/A subframes (LNAV): ephemeris, almanacs, ionosphere, UTC and
// leap seconds from one 30-byte subframe (the 24 data bits of each word, parity
// removed, most significant bit first).  Absent outputs (null) are skipped.
//
// ion: alpha0-3, beta0-3.  utc: [A0, A1, tot, WNt, dtLS, dtLSF, WN_LSF, DN].
// Results of decode_frame: 1, 2, 3 the ephemeris subframe decoded (3 only when its
// IODE matches), 4 or 5 for pages without data, 9 ionosphere/UTC, 100 the SV
// configuration page, 104 the almanac reference page, 0 otherwise.
#pragma once

#include <cstdint>

#include "gnss/records.h"

constexpr double kNavPi = 3.1415926535898;  // the value of the interface documents

int decode_frame(const uint8_t* buff, Ephemeris* eph, Almanac* alm, double* ion, double* utc, int* leaps);
int decode_qzs_subfrm45(const uint8_t* buff, Almanac* alm, double* ion, double* utc);
void decode_almanac(const uint8_t* buff, int sat, Almanac* alm);
