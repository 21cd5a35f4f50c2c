// The stand-in's solving step with single-point positioning: one rover epoch record (17,504 bytes)
// and the navigation data in, one solution record (42,464 bytes) out. A pure step: all state is in the
// caller's MainAppSpp record (one control record, one work area, the options).
#pragma once

#include <cstdint>

#include "gnss/pntpos.h"
#include "gnss/records.h"
#include "gnss/rtk.h"

struct MainAppSpp {
    ProcessingOptions opt;
    RtkControl rtk;            // rtk.sol[0]: the previous solution; rtk.ssat goes to pntpos
    PositioningWorkArea work;  // selector 0
    char msg[kPntMsgSize];
    double posInterval;  // s: positions at every multiple of it (1: whole seconds only)
};

// Options as the stand-in sets them: the defaults, slot_index 0, 1, 2 in every group, broadcast
// ionosphere and Saastamoinen troposphere, the system mask (0 keeps the default) and the elevation
// mask in degrees.
void MainAppSpp_Init(MainAppSpp* st, int systems, double elevationMaskDeg);
void MainAppSpp_Free(MainAppSpp* st);

// Solves one epoch into a cleared solution record: the Solution in the position block (0) and the
// pseudorange block (1488; its used flags land at 1904), the GPS time of week (2232), the 56-byte
// satellite-table heads (2240), the observations, master then slave (13328), and their counts
// (39440, 39444, 39448). Whole seconds go to the single-point positioning; with a position
// interval below 1 s, an epoch on its grid between whole seconds (which that positioning refuses)
// gets a least-squares fix of the satellites the last whole-second fix used, started from that fix
// carried forward by its velocity (velocity and dilutions of precision are that fix's). Other
// epochs are failed positionings. On a failed positioning the blocks carry the epoch's time, status 0 and the
// failure code, and the control keeps its previous solution. Returns pntpos's result (1 or 0), or -1
// when a size or pointer is wrong.
int MainAppSpp_Solve(MainAppSpp* st, const NavData* nav, const uint8_t* epoch, int epochSize,
                     uint8_t* solution, int solutionSize);
