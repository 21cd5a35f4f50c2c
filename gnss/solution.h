// Position and velocity solution record (688 bytes), exchanged with the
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

    // single-point positioning, solution files and the output task's solution record
    float timeOffset;    // added to the age of the previous solution (10,000 when empty)
    uint32_t groupMask;  // clock groups used by the last single-point solution (bit 1 << group)
    uint8_t nusable;     // usable observations of the last single-point solution
    uint8_t reserved1[3];
    double solAge;        // solution age (s)
    uint64_t sequence;    // index in a growing solution buffer
    uint32_t statusWord;  // status word of a parsed INS log
    uint8_t reserved2[68];
    uint8_t source;        // 3 when filled from the INS output
    uint8_t velocityKind;  // 1 for a velocity of carrier-phase quality
    uint8_t reserved3[70];
    uint8_t used[MAXSAT];  // per satellite number - 1: non-zero when used
    uint8_t reserved4[66];
    uint32_t softReset;  // non-zero: soft reset requested
    uint8_t reserved5[4];
};
#pragma pack(pop)

static_assert(sizeof(Solution) == 688 && std::is_standard_layout_v<Solution>);
static_assert(offsetof(Solution, rr) == 16 && offsetof(Solution, qr) == 64 && offsetof(Solution, qv) == 88);
static_assert(offsetof(Solution, dtr) == 112 && offsetof(Solution, dop) == 200);
static_assert(offsetof(Solution, type) == 232 && offsetof(Solution, failcode) == 233);
static_assert(offsetof(Solution, stat) == 234 && offsetof(Solution, ns) == 235);
static_assert(offsetof(Solution, age) == 236 && offsetof(Solution, ratio) == 240);
static_assert(offsetof(Solution, timeOffset) == 244 && offsetof(Solution, groupMask) == 248);
static_assert(offsetof(Solution, nusable) == 252 && offsetof(Solution, solAge) == 256);
static_assert(offsetof(Solution, sequence) == 264 && offsetof(Solution, statusWord) == 272);
static_assert(offsetof(Solution, source) == 344 && offsetof(Solution, velocityKind) == 345);
static_assert(offsetof(Solution, used) == 416 && offsetof(Solution, softReset) == 680);
