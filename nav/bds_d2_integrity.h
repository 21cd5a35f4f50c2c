// BeiDou GEO D2 subframes 2 and 3: the integrity (UDRE index) and equivalent
// clock correction of up to 18 listed satellites, voted over repeated receptions
// into the D2Integrity record of the baseband decoder state.
//
// A page is 300 bits, check bits in place, in a 38-byte slot, most significant bit
// first.  Page numbers are 1-6.
#pragma once

#include <cstdint>

#include "nav/nav_records.h"

// 102 when every PRN 1-63 holds a confirmed UDRE index, else 0.
int decode_bds_d2_subfrm2(int prn, int page, const uint8_t* buff, D2Integrity* d2);
// 102 when page 6 completes and every PRN 1-63 holds a confirmed dt, else 0.
int decode_bds_d2_subfrm3(int prn, int page, const uint8_t* buff, D2Integrity* d2);
// 1 when the value was taken into the vote, 0 when it was rejected.
int CheckDelt(int prn, int repeat, int index, D2Integrity* d2, double dt);
// 1 when all 63 bytes are non-zero.
int CheckDataValid(const uint8_t* flags);
