// The RTK server record: several positioning filters with the input decoders, observation buffers
// and navigation data of one server.  The engine that runs on it lives in MainApp; this module only
// gives the record its starting values and sizes, and releases what it allocated.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/rtk.h"
#include "platform/os.h"
#include "rcv/raw_state.h"

constexpr int kRtkSvrSlots = 5;       // control slots (slot 3 stays zero)
constexpr int kRtkSvrSolBlocks = 8;   // solution blocks after the slots
constexpr int kRtkSvrInputs = 3;      // rover, base, corrections
constexpr int kRtkSvrObsSets = 6;     // two observation sets per input
constexpr int kRtkSvrObsPerSet = 64;  // observations per set
constexpr int kRtkSvrPathLen = 1024;  // characters of an input path
constexpr int kRtkSvrCmdLen = 4096;   // characters of a command text
constexpr int kRtkSvrEph = 396;       // broadcast ephemerides (two per satellite)
constexpr int kRtkSvrGloEph = 54;     // GLONASS ephemerides (two per slot)
constexpr int kRtkSvrSbasEph = 46;    // SBAS ephemerides
constexpr int kRtkSvrAlm = MAXSAT;    // almanacs

struct RtkServer {
    uint32_t header[8];         // status words
    SolutionOptions solopt[2];  // both the default solution options
    int32_t ints[3];
    RtkControl rtk[kRtkSvrSlots];  // 0 default mode, 1 mode 9, 2 mode 10, 3 zero, 4 mode 4
    uint32_t word;
    uint8_t block76[76];
    Solution solbuf[kRtkSvrSolBlocks];
    uint8_t block120[120];
    RawState raw[kRtkSvrInputs];
    RtcmControl rtcm[kRtkSvrInputs];
    GnssTime ftime[kRtkSvrInputs];
    char files[kRtkSvrInputs][kRtkSvrPathLen];
    ObsSet obs[kRtkSvrObsSets];  // each with its own array of 64 observations
    NavData nav;
    char cmds[4][kRtkSvrCmdLen];
    double dvalue;  // 10.0
    SEM_ID lock;    // binary, created full, priority queue
};
static_assert(std::is_standard_layout_v<RtkServer>);

// Sets the server's starting values; 1, or 0 when an array cannot be allocated (the arrays made so
// far are left in the record, and rtksvrfree releases them).
int rtksvrinit(RtkServer* svr);
// Releases the server's navigation and observation arrays and its four control slots.  The
// semaphore stays.
void rtksvrfree(RtkServer* svr);

// Test hook: the n-th array allocation (1-based) of rtksvrinit on this thread fails; 0 turns it off.
void RtkSvr_FailAllocation(int n);
