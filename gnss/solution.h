// Position and velocity solution record (244 bytes), exchanged with the
// positioning engine inside its solution blocks; its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"

#pragma pack(push, 4)
struct Solution {
    GnssTime time;      // solution time
    double rr[6];       // ECEF position (m) and velocity (m/s)
    float qr[6];        // position covariance xx, yy, zz, xy, yz, zx (m^2)
    float qv[6];        // velocity covariance xx, yy, zz, xy, yz, zx (m^2/s^2)
    double dtr[5];      // receiver clock terms (m)
    double ddtr;        // receiver clock drift (m/s)
    float qdtr[5];      // variances of the clock terms (m^2)
    float qddtr;        // variance of the clock drift (m^2/s^2)
    uint8_t spare[16];  // not used here; carried unchanged
    double dop[4];      // GDOP, PDOP, HDOP, VDOP
    uint8_t type;       // 0 ECEF position, 1 east/north/up baseline
    uint8_t failcode;   // solution status code (0 computed)
    uint8_t
        stat;  // quality: 0 none, 1 fixed, 2 float, 3 SBAS, 4 differential, 5 single, 6 PPP, 7 dead reckoning
    uint8_t ns;   // satellites in the solution
    float age;    // age of differential corrections (s)
    float ratio;  // ambiguity ratio
};
#pragma pack(pop)

static_assert(sizeof(Solution) == 244 && std::is_standard_layout_v<Solution>);
static_assert(offsetof(Solution, rr) == 16 && offsetof(Solution, qr) == 64 && offsetof(Solution, qv) == 88);
static_assert(offsetof(Solution, dtr) == 112 && offsetof(Solution, dop) == 200);
static_assert(offsetof(Solution, type) == 232 && offsetof(Solution, failcode) == 233);
static_assert(offsetof(Solution, stat) == 234 && offsetof(Solution, ns) == 235);
static_assert(offsetof(Solution, age) == 236 && offsetof(Solution, ratio) == 240);
