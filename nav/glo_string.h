// GLONASS L1/L2 navigation strings: the Hamming check of one string, the ephemeris
// of strings 1-4, the almanac of one slot from an even/odd string pair, and the
// time parameters of strings 5 and 14 (kept in the GLONASS fields of NavData).
// A string is 80 bits (idle bit, 4-bit string number, data), most significant bit
// first; test_glostr takes the full 85 bits (11 bytes) with the check bits.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "nav/nav_records.h"

int test_glostr(const uint8_t* str);
int decode_glostr(const uint8_t* buff, GloEphemeris* geph);
int decode_glo_almanac(const uint8_t* buff, GloAlmanac* alm);
int decode_glo_str5(const uint8_t* str, NavData* nav);
int decode_glo_str14(const uint8_t* str, NavData* nav);
