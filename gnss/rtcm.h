// RTCM codec: the per-stream codec record, RTCM 3 framing and the RTCM 3 message dispatch with the
// legacy observation, station, antenna, receiver, text, bias and ephemeris messages, the Multiple Signal
// Messages (MSM), the receiver's own BeiDou observation message and the SSR messages.
//
// Every operation runs in the calling task and touches only the record it is given (plus the
// program-wide tables of the GNSS library, which have their own protection). A record is used by one
// task at a time: a port that both receives and sends RTCM keeps one record for its input and a
// second one for its output, since decoding rewrites the station id, the station description, the
// observation set and the phase bookkeeping that the encoders read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

constexpr int kRtcmMaxObs = 64;       // observations of one base epoch
constexpr int kRtcmNEph = kMaxSat;    // Ephemeris slots, entry n for satellite n + 1
constexpr int kRtcmNGeph = kNSatGlo;  // GloEphemeris slots, entry n for GLONASS slot n + 1
constexpr int kRtcmFrameBufferSize = 1200;
constexpr int kRtcm3MaxPayload = 1023;

// Base-station description (560 bytes).
struct StationInfo {
    char name[64];                // not used; always empty
    char marker[64];              // not used; always empty
    char antennaDescriptor[64];   // 1007, 1008, 1033
    char antennaSerial[64];       // 1008, 1033
    char receiverType[64];        // 1033
    char receiverFirmware[64];    // 1033
    char receiverSerial[64];      // 1033
    int32_t antennaSetupId;       // 1007, 1008, 1033
    int32_t itrfYear;             // 1005, 1006
    int32_t deltaType;            // 0 after 1005, 1 after 1006
    double referencePosition[3];  // antenna reference point, ECEF (m)
    double antennaDelta[3];       // m
    double antennaHeight;         // m (1006)
    double gloCodePhaseBias[4];   // m: L1 C/A, L1 P, L2 C/A, L2 P (1230)
    int32_t gloCodePhaseAligned;  // 1230 indicator
};
static_assert(sizeof(StationInfo) == 560 && std::is_standard_layout_v<StationInfo>);

struct Rtcm2Correction;  // RTCM 2 pseudorange correction; never allocated by this system

// Codec record of one stream.
struct RtcmControl {
    int32_t stationId;         // accepted reference station id, 0 none yet
    int32_t stationHealth;     // RTCM 2
    int32_t sequenceNumber;    // RTCM 2
    int32_t describeMessages;  // non-zero: decoders describe each message in messageDescription
    GnssTime epochTime;        // GPS time of the current message
    GnssTime msmStartTime;     // reference of the MSM encoder's lock-time field
    ObsSet observations;       // capacity 64
    NavData navigation;        // 198 Ephemeris, 27 GloEphemeris
    StationInfo station;
    Rtcm2Correction* rtcm2Corrections;  // always null here
    SsrCorrection ssrCorrections[kMaxSat];
    char messageText[128];
    char messageDescription[256];
    char msmSignalText[7][128];
    int32_t epochComplete;
    int32_t ephemerisSatellite;
    double phaseReference[kMaxSat][kNFreq];
    uint16_t lockIndicator[kMaxSat][kNFreq];
    uint16_t lossCount[kMaxSat][kNFreq];
    GnssTime lockStartTime[kMaxSat][kNFreq];
    int32_t frameBytes;       // bytes held (input) or generated (output)
    int32_t frameBits;        // bits written by an encoder
    int32_t frameLength;      // RTCM 3: header and payload bytes, without CRC
    int32_t lastFrameLength;  // whole length of the last frame that passed its CRC
    uint8_t frameBuffer[kRtcmFrameBufferSize];
    uint8_t lastFrame[kRtcmFrameBufferSize];
    uint32_t rtcm2Word;
    uint32_t rtcm2MessageCount[100];
    uint32_t rtcm3MessageCount[400];
    char options[256];  // "-RT_INP", "-EPHALL", "-STA=<id>"
    int32_t rtcm2OutputSystem;
    int32_t rtcm2OutputSlot;
    int32_t nextEphemerisSatellite[6];  // GPS, GLONASS, Galileo, QZSS, BeiDou, NavIC
    int32_t dopplerSignMode;            // 0 undecided, 1 keep, 2 negate
    // Where each satellite sits in `observations` (entry + 1, 0 absent), valid for its first
    // obsSlotCount entries; a set of another count, or after rtcmObsSlotsReset, is looked up anew.
    uint8_t obsSlotOfSat[kMaxSat];
    int32_t obsSlotCount;
};
static_assert(std::is_standard_layout_v<RtcmControl> && std::is_trivially_copyable_v<RtcmControl>);

// Record set-up and release.
int init_rtcm(RtcmControl* rtcm);
void free_rtcm(RtcmControl* rtcm);
// To be called by whoever rewrites `observations` in place (not only appends or empties it).
void rtcmObsSlotsReset(RtcmControl* rtcm);

// RTCM 3 input, one byte at a time; result codes of decode_rtcm3 (0 while no frame completed).
int input_rtcm3(RtcmControl* rtcm, uint8_t data);
// Reads bytes until a non-zero result (returned), the end of the file (-2) or 4,096 bytes (0).
int input_rtcm3f(RtcmControl* rtcm, FILE* fp);
// Builds one RTCM 3 frame in frameBuffer (frameBytes bytes); 1 on success, else 0.
int gen_rtcm3(RtcmControl* rtcm, int type, int sync);

// Message dispatch.
//  -1 rejected, 0 nothing to hand over, 1 observation epoch complete, 2 ephemeris stored,
//  4 observations stored with more to come, 5 station data, 10 SSR complete, 20 SSR phase biases,
//  32 GLONASS code-phase biases, 42 receiver and antenna descriptors.
int decode_rtcm3(RtcmControl* rtcm);
int encode_rtcm3(RtcmControl* rtcm, int type, int sync);
int test_staid(RtcmControl* rtcm, int staid);
int encode_head(int type, RtcmControl* rtcm, int sys, int sync, int nsat);

// Legacy observation helpers.
int decode_head1001(RtcmControl* rtcm, int* sync);
int decode_head1009(RtcmControl* rtcm, int* sync);
void adjweek(RtcmControl* rtcm, double tow);
void adjday_glot(RtcmControl* rtcm, double tod);
// Integer fields of one satellite block; any output may be null.
void gen_obs_gps(RtcmControl* rtcm, const ObsData* obs, int* code1, int* pr1, int* ppr1, int* lock1, int* amb,
                 int* cnr1, int* code2, int* pr21, int* ppr2, int* lock2, int* cnr2);
void gen_obs_glo(RtcmControl* rtcm, const ObsData* obs, int fcn, int* code1, int* pr1, int* ppr1, int* lock1,
                 int* amb, int* cnr1, int* code2, int* pr21, int* ppr2, int* lock2, int* cnr2);

// Full BeiDou week of a received week number, resolved against the current BeiDou week.
int adjbdtweek(int week);

// ---------------------------------------------------------------------------------------------
// Multiple Signal Messages (MSM)

// Signal-id tables: observation-code text of signal id k + 1 per system (empty: no code).
extern const char* const msm_sig_gps[32];
extern const char* const msm_sig_glo[32];
extern const char* const msm_sig_gal[32];
extern const char* const msm_sig_qzs[32];
extern const char* const msm_sig_sbs[32];
extern const char* const msm_sig_cmp[32];
extern const char* const msm_sig_irs[32];

// Header of a received MSM, cleared before each header is read.
struct MsmHeader {
    uint8_t reserved;           // 7-bit field at bit 82 (our encoder's elapsed-time indicator)
    uint8_t clockSteering;      // 2 bits
    uint8_t externalClock;      // 2 bits
    uint8_t smoothing;          // divergence-free smoothing indicator
    uint8_t smoothingInterval;  // 3 bits
    uint8_t nsat;
    uint8_t nsig;
    uint8_t sats[64];      // satellite ids in mask order
    uint8_t sigs[32];      // signal ids in mask order
    uint8_t cellMask[64];  // 1 = cell present, cell-mask order
};
static_assert(sizeof(MsmHeader) == 167 && std::is_standard_layout_v<MsmHeader>);

// Number of cells, or -1; sync, iods, header and the body's bit position are filled.
int decode_msm_head(RtcmControl* rtcm, int sys, int* sync, int* iods, MsmHeader* h, int* bitpos);
// 1 stored and epoch complete, 4 stored with more messages to come, -1 rejected.
int decode_msm3(RtcmControl* rtcm, int sys);
int decode_msm4(RtcmControl* rtcm, int sys);
int decode_msm5(RtcmControl* rtcm, int sys);
int decode_msm6(RtcmControl* rtcm, int sys);
int decode_msm7(RtcmControl* rtcm, int sys);
// Stores the cells of one message; rr, rrf, cnr and ex may be null.
void save_msm_obs(RtcmControl* rtcm, int sys, const MsmHeader* h, const double* r, const double* pr,
                  const double* cp, const double* rr, const double* rrf, const double* cnr, const int* lock,
                  const int* ex, const int* half);

// MSM signal id (1-32) of an observation code of the satellite's system, 0 none; slot receives
// code2index(sat, code).
int to_sigid(int sat, uint8_t code, int* slot);
// 1 written (frameBits at the end of the body), 0 when nothing can be written.
int encode_msm1(RtcmControl* rtcm, int sys, int sync);
int encode_msm2(RtcmControl* rtcm, int sys, int sync);
int encode_msm3(RtcmControl* rtcm, int sys, int sync);
int encode_msm4(RtcmControl* rtcm, int sys, int sync);
int encode_msm5(RtcmControl* rtcm, int sys, int sync);
int encode_msm6(RtcmControl* rtcm, int sys, int sync);
int encode_msm7(RtcmControl* rtcm, int sys, int sync);
// Header of one MSM (with the split of a large epoch); bit position after the cell mask, 0 on failure.
// Arrays hold 64 entries; any of info ... cnr may be null.
int encode_msm_head(int msm, RtcmControl* rtcm, int sys, int sync, int* nsat, int* ncell, double* rrng,
                    double* rrate, int* info, double* psrng, double* phrng, double* rate, double* lock,
                    int* half, float* cnr);
// Field writers: each writes `n` values from bit `pos` and returns the next bit position (-1 when the
// frame buffer is full).
int encode_msm_int_rrng(RtcmControl* rtcm, int pos, const double* rrng, int n);
int encode_msm_rrate(RtcmControl* rtcm, int pos, const double* rrate, int n);
int encode_msm_psrng(RtcmControl* rtcm, int pos, const double* psrng, int n);
int encode_msm_phrng(RtcmControl* rtcm, int pos, const double* phrng, int n);
int encode_msm_rate(RtcmControl* rtcm, int pos, const double* rate, int n);
int encode_msm_psrng_ex(RtcmControl* rtcm, int pos, const double* psrng, int n);
int encode_msm_phrng_ex(RtcmControl* rtcm, int pos, const double* phrng, int n);
int encode_msm_lock_ex(RtcmControl* rtcm, int pos, const double* lock, int n);

// ---------------------------------------------------------------------------------------------
// The receiver's own BeiDou observation message (1104 on the wire, requested as 2104)

// Block fields of slot `slot` of one observation.
void gen_obs_bds(RtcmControl* rtcm, const ObsData* obs, int* code, int* pr, double lam, int* ppr, int* lock,
                 int* amb, int* cnr, int slot);

// ---------------------------------------------------------------------------------------------
// SSR messages

extern const double ssrudint[16];  // update interval index -> seconds
// Signal and tracking mode indicator -> observation code text.
extern const char* const codes_gps[17];
extern const char* const codes_glo[4];
extern const char* const codes_gal[19];
extern const char* const codes_qzs[13];
extern const char* const codes_bds[9];
extern const char* const codes_sbs[4];

// Kinds 1-6: 10 complete, 0 more to come, -1 header does not fit. Kind 7: 20, -1.
int decode_ssr1(RtcmControl* rtcm, int sys);
int decode_ssr2(RtcmControl* rtcm, int sys);
int decode_ssr3(RtcmControl* rtcm, int sys);
int decode_ssr4(RtcmControl* rtcm, int sys);
int decode_ssr5(RtcmControl* rtcm, int sys);
int decode_ssr6(RtcmControl* rtcm, int sys);
int decode_ssr7(RtcmControl* rtcm, int sys);
// Number of satellites, or -1 when the message is shorter than the header.
int decode_ssr1_head(RtcmControl* rtcm, int sys, int* sync, int* iod, double* udint, int* refd, int* bitpos);
int decode_ssr2_head(RtcmControl* rtcm, int sys, int* sync, int* iod, double* udint, int* bitpos);
// 1 written, 0 for a system without such a message.
int encode_ssr1(RtcmControl* rtcm, int sys, int sync);
int encode_ssr2(RtcmControl* rtcm, int sys, int sync);
int encode_ssr3(RtcmControl* rtcm, int sys, int sync);
int encode_ssr4(RtcmControl* rtcm, int sys, int sync);
int encode_ssr5(RtcmControl* rtcm, int sys, int sync);
int encode_ssr6(RtcmControl* rtcm, int sys, int sync);
int encode_ssr7(RtcmControl* rtcm, int sys, int sync);
// Bit position after the header of kind 1-7.
int encode_ssr_head(int kind, RtcmControl* rtcm, int sys, int nsat, double udint, int sync, int iod,
                    int refd);
