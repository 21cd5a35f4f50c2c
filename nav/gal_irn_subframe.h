// Galileo I/NAV (E1-B) ephemeris and almanacs from the collected word types 0-10
// (word type n at bit 128 n, its 128-bit data field), and the NavIC L5 ephemeris
// from subframes 1 and 2 (264 bits each, at bits 0 and 264).
#pragma once

#include <cstdint>

#include "gnss/records.h"

constexpr int kGalWordBits = 128;
constexpr int kIrnSubframeBits = 264;

int decode_gal_inav(const uint8_t* buff, Ephemeris* eph);
// Consumes word types 7-10: their first bytes are cleared on every outcome but a
// broken SVID sequence.
int decode_gal_almanac(uint8_t* buff, Almanac* alm);
int decode_irnss_nav(const uint8_t* buff, Ephemeris* eph);
