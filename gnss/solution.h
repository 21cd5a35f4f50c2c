// Position and velocity solution record (688 bytes), exchanged with the
// positioning engine inside its solution blocks, and the solution block and
// solution record (744 and 42,464 bytes) that MainApp hands the output task;
// their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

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

// One solution block of the solution record (744 bytes): the solution above (with
// the fields the output side reads at 344, 345, 416 and 680), then the base
// position.  Bytes not named belong to the positioning engine and are carried unread.
struct SolutionBlock {
    Solution sol;         // 0: time, position, velocity, covariances, DOPs, status, source, used flags
    double basePos[3];    // 688: base position, ECEF (m)
    double secondRef[3];  // 712: heading block: second reference position, ECEF (m), for the midpoint shift
    uint8_t engine4[8];   // 736: the engine's own
};
static_assert(sizeof(SolutionBlock) == 744 && std::is_standard_layout_v<SolutionBlock>);
static_assert(offsetof(SolutionBlock, sol) == 0 && offsetof(SolutionBlock, basePos) == 688);
static_assert(offsetof(SolutionBlock, secondRef) == 712);
static_assert(offsetof(SolutionBlock, sol) + offsetof(Solution, source) == 344 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, velocityKind) == 345 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, used) == 416 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, softReset) == 680);
static_assert(offsetof(SolutionBlock, sol) + offsetof(Solution, rr) == 16 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, qr) == 64 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, qv) == 88 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, dtr) == 112 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, dop) == 200 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, failcode) == 233 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, stat) == 234 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, ns) == 235 &&
              offsetof(SolutionBlock, sol) + offsetof(Solution, age) == 236);

constexpr int kSolutionRecordObs = 192;
constexpr int kSolutionSatStatusSize = 56;

// What MainApp hands the output task per solution epoch through shared channel 5
// (42,464 bytes); its layout is fixed by MainApp.
struct SolutionRecord {
    SolutionBlock pos;                               // 0: position, raw copy
    SolutionBlock heading;                           // 744: heading (baseline), raw copy
    SolutionBlock psr;                               // 1488: pseudorange solution (used flags at 1904)
    double tow;                                      // 2232: GPS time of week of the epoch (s)
    uint8_t satStatus[198][kSolutionSatStatusSize];  // 2240: per satellite 1-198; byte 1 non-zero: used
    ObsData obs[kSolutionRecordObs];                 // 13328: master, then slave, then a third group
    int32_t nMaster;                                 // 39440
    int32_t nSlave;                                  // 39444
    int32_t nThird;                                  // 39448
    uint8_t engine0[4];                              // 39452
    double solAge;                                   // 39456: solution age (s)
    double load;                                     // 39464: MainApp's processor load, 0-1
    uint32_t headerWord;            // 39472: low 16 bits to the position logs' reserved field
    uint32_t posCheck;              // 39476: rover position-check word
    uint32_t clockSource;           // 39480: 3: clock terms not to be used
    uint8_t engine1[4];             // 39484
    SolutionBlock posFiltered;      // 39488: position, vehicle-filtered copy
    SolutionBlock headingFiltered;  // 40232
    SolutionBlock posBest;          // 40976: position, best copy
    SolutionBlock headingBest;      // 41720
};
static_assert(sizeof(SolutionRecord) == 42464 && std::is_standard_layout_v<SolutionRecord>);
static_assert(offsetof(SolutionRecord, heading) == 744 && offsetof(SolutionRecord, psr) == 1488);
static_assert(offsetof(SolutionRecord, psr) + offsetof(SolutionBlock, sol) + offsetof(Solution, used) ==
              1904);
static_assert(offsetof(SolutionRecord, tow) == 2232 && offsetof(SolutionRecord, satStatus) == 2240);
static_assert(offsetof(SolutionRecord, obs) == 13328 && offsetof(SolutionRecord, nMaster) == 39440);
static_assert(offsetof(SolutionRecord, nSlave) == 39444 && offsetof(SolutionRecord, nThird) == 39448);
static_assert(offsetof(SolutionRecord, solAge) == 39456 && offsetof(SolutionRecord, load) == 39464);
static_assert(offsetof(SolutionRecord, headerWord) == 39472 && offsetof(SolutionRecord, posCheck) == 39476);
static_assert(offsetof(SolutionRecord, clockSource) == 39480 &&
              offsetof(SolutionRecord, posFiltered) == 39488);
static_assert(offsetof(SolutionRecord, headingFiltered) == 40232 &&
              offsetof(SolutionRecord, posBest) == 40976);
static_assert(offsetof(SolutionRecord, headingBest) == 41720);
