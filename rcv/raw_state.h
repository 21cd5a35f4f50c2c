// The working record of one raw-data decoder (the baseband's master and slave
// decoders, and the decoders of other makers' formats), its set-up and release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/records.h"
#include "gnss/rinex.h"  // RinexStreamState of format 18
#include "gnss/rtcm.h"
#include "nav/nav_records.h"

constexpr int kRawLockSlots = 4;  // lock slots per satellite: slots 0-2 and L2 P(Y)
constexpr int kRawObsMax = 64;    // observations of one set
constexpr int kRawSubfrmBytes = 418;
constexpr int kRawBuffBytes = 32768;
constexpr int kRawResyncBytes = 8192;
constexpr int kRawGreisIdBytes = (79 * 79 + 7) / 8;  // one bit per id of two characters '0'..'~'

struct RawSbasMsg {
    int32_t week;
    int32_t tow;
    int32_t prn;
    uint8_t msg[29];
};

struct RawLexMsg {
    int32_t prn;
    int32_t type;
    int32_t alert;
    uint8_t stat;
    uint8_t snr;
    int32_t ttt;
    uint8_t msg[212];
};

struct RawState {
    GnssTime time;                             // latest decoded epoch or message
    GnssTime obstime[kMaxSat][kRawLockSlots];  // last observation with phase, zero: no lock
    D2Integrity d2integrity;
    ObsSet obs;     // the current epoch (64 entries)
    ObsSet obsbuf;  // being collected (other makers' decoders)
    NavData nav;
    StationInfo station;
    int32_t ephsat;
    RawSbasMsg sbasmsg;
    char msgtype[256];
    uint8_t subfrm[kMaxSat][kRawSubfrmBytes];
    RawLexMsg lexmsg;
    double locktime[kMaxSat][kRawLockSlots];
    double phaseprev[kMaxSat];
    double phaseoffset[kMaxSat];
    double phasecommon;
    double prevrange[kMaxSat];
    double prevdoppler[kMaxSat];
    uint8_t halfcyc[kMaxSat][kRawLockSlots];
    int8_t freqnum[64];
    int32_t nbyte;
    int32_t len;
    int32_t iod;
    int32_t tod;
    int32_t tbase;
    int32_t flag;     // time status of the last observation block
    int32_t outtype;  // non-zero: decoders append to msgtype
    uint8_t buff[kRawBuffBytes];
    char opt[256];
    RinexStreamState rinexstate;  // format 18: the RINEX observation stream
    int32_t format;
    void* rcvdata;
    int32_t biasrow;  // block variant of the last observation block
    GnssTime navtime[2];
    uint64_t navtick[2];
    uint32_t navcount[2];
    RawState* slave;    // decoder state of the slave antenna (framed raw stream), null: none
    int32_t kavexHeld;  // bytes of a frame left for the caller (results 46, 47, 48)
    // Counts of what a decoder dropped on purpose, for the caller to read.
    uint32_t dropSignals;  // measurements of a signal the observation record has no slot for
    uint32_t dropEpochs;   // epochs whose time was not confirmed (GREIS)
    // Bytes a decoder hands back to its own input after a frame that failed its check
    // (GREIS resynchronisation): a ring of kRawResyncBytes, head and count.
    uint8_t resync[kRawResyncBytes];
    int32_t resyncHead;
    int32_t resyncLen;
    uint8_t greisSeen[kRawGreisIdBytes];  // GREIS message ids taken in the current epoch
    int32_t greisOpen;                    // GREIS: state of the current epoch (rcv/javad.cpp)
};
static_assert(std::is_standard_layout_v<RawState>);

// Sets the record up for a stream format; 1 on success, 0 when an allocation
// failed (what was allocated is released).
int init_raw(RawState* raw, int format);
// Releases everything init_raw and a format's initialiser allocated.
void free_raw(RawState* raw);

// The two bit fields (pos1, len1) and (pos2, len2) joined as (first << len2) + second.
uint32_t getbitu2(const uint8_t* buff, int pos1, int len1, int pos2, int len2);
// Fast ephemeris reception from stored subframes: never on here.
int IsAccelerateEphRecv(int sat);

// Zeroed allocation through init_raw's allocation count (the test hook below);
// the private records of formats 12 and 14 are made through it.
void* Raw_Calloc(size_t bytes);

// The baseband stream's decoder states: allocate and init_raw (format 0), release.
struct RawDecoderOps;
const RawDecoderOps* Raw_DecoderOps();

// Test hook: the n-th allocation (1-based) of init_raw calls on this thread
// fails; 0 turns it off.  Returns the allocations made since the last set.
int Raw_FailAllocation(int n);
