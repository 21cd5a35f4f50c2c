// GPS and QZSS LNAV subframes kept in the subframe store of a RawState (subframe
// id at 30 x (id - 1) of the satellite's row), shared by the decoders that
// receive raw subframes (UBX, SkyTraq).
#pragma once

#include "rcv/raw_format.h"

// After subframe id (1-5) of sat was stored: 3 decodes the ephemeris of subframes
// 1-3 (2 stored, 0 not complete or not new without "-EPHALL"), 4 the almanac,
// ionosphere and UTC (9), 5 the almanac (QZSS also ionosphere and UTC; 0); 1 and 2 give 0.
// UTC reference weeks below 256 are widened next to the GPS week of raw->time.
int RawLnavDecode(RawState* raw, int sat, int id);

// Decodes the three LNAV subframes at sub, sub + 30 and sub + 60 in turn into eph;
// true when they give ids 1, 2 and 3 (the third with the IODE of the first two).
bool RawLnavEphemeris(const uint8_t* sub, Ephemeris* eph);
