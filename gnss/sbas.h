// SBAS messages (RTCA DO-229): message records and log files, assembly from navigation words with the
// CRC check, decoding into the correction stores of NavData, and the corrections positioning applies:
// satellite long-term and fast corrections, the ionospheric grid delay and the tropospheric model.
//
// Everything runs in the caller; callers serialise access to their NavData. The one program-wide
// state is the tropospheric cache of sbstropcorr (last position and its zenith delays): it is guarded
// by a mutex held only to copy it out or replace it, never while computing, so concurrent callers each
// get the delays of their own position.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

constexpr int kSbasMsgBytes = 29;    // 226 message bits, most significant first; 6 low bits of the last 0
constexpr int kSbasMaxFiles = 1024;  // names of one file pattern

// One SBAS message.
struct SbasMessage {
    int32_t week;  // GPS week
    int32_t tow;   // GPS seconds of week (whole)
    int32_t prn;   // broadcasting satellite (120-142 valid)
    uint8_t msg[kSbasMsgBytes];
};

// Messages sorted by week, seconds and PRN; the array is owned by the list (release with free()).
struct SbasMessageList {
    int32_t count;
    int32_t capacity;
    SbasMessage* data;
};

// Message log files: every message of the files matching the pattern that passes the PRN selector
// (0 all) and the time window (unset bounds: none) is appended and the list sorted. Returns the count.
int sbsreadmsgt(const char* file, int sel, GnssTime ts, GnssTime te, SbasMessageList* sbs);
int sbsreadmsg(const char* file, int sel, SbasMessageList* sbs);
// Writes one log line.
void sbsoutmsg(FILE* fp, const SbasMessage* msg);
// Fills the record from eight navigation words; 1 when the CRC matches, 0 otherwise.
int sbsdecodemsg(GnssTime time, int prn, const uint32_t* words, SbasMessage* msg);
// Decodes one message into the stores: the message type, or -1 when refused.
int sbsupdatecorr(const SbasMessage* msg, NavData* nav);

// Adds the long-term and fast corrections to a broadcast position rs (in place) and clock dts[0];
// 1, or 0 (outputs untouched) when no valid correction exists.
int sbssatcorr(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* var);
// Slant ionospheric delay (m) and variance at a geodetic position and azimuth/elevation (rad): 1, or 0
// when the grid does not cover the pierce point.
int sbsioncorr(GnssTime time, const NavData* nav, const double* pos, const double* azel, double* delay,
               double* var);
// Slant tropospheric delay (m) of the model; var receives its variance.
double sbstropcorr(GnssTime time, const double* pos, const double* azel, double* var);

// Inner decoders (1 decoded, 0 refused) and the list order.
int decode_sbstype2(const SbasMessage* msg, SbasSatCorrections* sbssat);
int decode_longcorrh(const SbasMessage* msg, int p, SbasSatCorrections* sbssat);
int decode_longcorr0(const SbasMessage* msg, int p, SbasSatCorrections* sbssat);
int cmpmsgs(const SbasMessage* a, const SbasMessage* b);
