// RTCM codec: the per-stream codec record, RTCM 3 framing and the RTCM 3 message dispatch with the
// legacy observation, station, antenna, receiver, text, bias and ephemeris messages.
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
};
static_assert(std::is_standard_layout_v<RtcmControl> && std::is_trivially_copyable_v<RtcmControl>);

// Record set-up and release.
int init_rtcm(RtcmControl* rtcm);
void free_rtcm(RtcmControl* rtcm);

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
