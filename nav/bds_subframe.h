// BeiDou B1I D1 (MEO/IGSO) and D2 (GEO) navigation messages.  A subframe or page
// is 300 bits (ten 30-bit words with their check bits in place, words 2-10
// de-interleaved: 22 information bits, then 8 check bits) in a 38-byte slot, most
// significant bit first.
//
// D2 subframe 1 (GEO satellites): an ephemeris is spread over pages 1-10, given in
// ten consecutive slots; decode_bds_d2 takes them only in page order with the SOW
// stepping by 3 s from page to page.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "nav/nav_records.h"

constexpr int kBdsSlotBytes = 38;
constexpr int kBdsSlotBits = 304;

int decode_bds_d1(const uint8_t* buff, Ephemeris* eph, double* ion);
int decode_bds_d2(const uint8_t* buff, Ephemeris* eph, double* ion);
void decode_bds_almanac(const uint8_t* buff, int sat, Almanac* alm, uint8_t* amEpId);
int decode_bds_d1_subfrm4(const uint8_t* buff, Almanac* alm);
int decode_bds_d1_subfrm5(const uint8_t* buff, Almanac* alm, double* utc, uint8_t* amEpIdTable, int prn);
int decode_bds_d2_subfrm5(const uint8_t* buff, Almanac* alm, double* utc, IonoGrid* grid, int gridFlag,
                          uint8_t* amEpIdTable, int prn);

// Grid index (0-320) of grid point n (1-320).
int bdsGridIndex(int n);
