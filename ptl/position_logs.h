// Position logs BESTPOS and BESTGNSSPOS (message ids 42 and 1429), BESTUTM (726)
// and BESTXYZ (241): their records, encoders (ASCII / abbreviated and binary) and
// binary decoders, and the maps between the positioning engine's solution quality
// and the protocol's position types.
//
// A record holds indexes, never protocol codes: a solution-status index 0-6 into
// solStatusA / solStatusB and a position-type index 0-17 into posVelT / pvtSta.
#pragma once

#include <cstdint>

#include "ptl/log_frame.h"

struct BestPosition {
    uint8_t solStatus;
    int32_t posType;
    double lat;        // degrees
    double lon;        // degrees
    double hgt;        // above mean sea level (m)
    float undulation;  // m
    float latSigma;    // m
    float lonSigma;
    float hgtSigma;
    char stationId[8];  // decimal text, NUL-terminated; empty without differential age
    float diffAge;      // s
    float solAge;       // s
    uint8_t nTracked;
    uint8_t nSolution;
    uint8_t nL1;
    uint8_t nMulti;
    uint8_t extStatus;  // always 0
    uint8_t galBdsMask;
    uint8_t gpsGloMask;
};

struct BestUtm {
    uint8_t solStatus;
    int32_t posType;
    int32_t zone;     // 0 until computed
    int32_t letter;   // the band letter's character, '*' until computed
    double northing;  // m
    double easting;   // m
    double hgt;       // above mean sea level (m)
    float undulation;
    uint8_t datum;  // always 61
    float northingSigma;
    float eastingSigma;
    float hgtSigma;
    char stationId[5];
    float diffAge;
    float solAge;
    uint8_t nTracked;
    uint8_t nSolution;
    uint8_t nL1;
    uint8_t nMulti;
    uint8_t extStatus;
    uint8_t galBdsMask;
    uint8_t gpsGloMask;
};

struct BestXyz {
    uint32_t posStatus;
    int32_t posType;
    double pos[3];  // ECEF (m)
    float posSigma[3];
    uint32_t velStatus;
    int32_t velType;
    double vel[3];  // ECEF (m/s)
    float velSigma[3];
    char stationId[4];
    float velLatency;
    float diffAge;
    float solAge;
    uint8_t nTracked;
    uint8_t nSolution;
    uint8_t nL1;
    uint8_t nMulti;
    uint8_t reserved;
    uint8_t extStatus;
    uint8_t galBdsMask;
    uint8_t gpsGloMask;
};

constexpr int kBestposFrameLen = 104;
constexpr int kBestutmFrameLen = 112;
constexpr int kBestxyzFrameLen = 144;

// Encoders: the bytes written (CRC included); ASCII 0 and binary -97 when refused.
// format: 0 abbreviated, non-zero ASCII; variant: 0 BESTPOS, 1 BESTGNSSPOS.
int PtlNovatelOut_SetBestposa(char* out, int size, const LogHeaderInfo* hd, const BestPosition* pos,
                              int format, int variant);
int PtlNovatelOut_SetBestposb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestPosition* pos);
int PtlNovatelOut_SetBestutma(char* out, int size, const LogHeaderInfo* hd, const BestUtm* utm, int format);
int PtlNovatelOut_SetBestutmb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestUtm* utm);
int PtlNovatelOut_SetBestXYZA(char* out, int size, const LogHeaderInfo* hd, const BestXyz* xyz, int format);
int PtlNovatelOut_SetBestXYZB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestXyz* xyz);

// Decoders: 0, or -97.
int PtlNovatelOut_GetBestposb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestPosition* pos);
int PtlNovatelOut_GetBestutmb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestUtm* utm);
int PtlNovatelOut_GetBestXYZB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestXyz* xyz);

// Maps.
int PVExhchange(int quality);        // quality 0-7 to position-type index
int PVRTK2INSExchange(int posType);  // GNSS index to INS index: min(index, 6) + 11
int PVReverseExchange(int posType);  // position-type index to quality
int GetClockModelStatus(int timeStatus);
void PtlNovatelPackage_ANTSTATUSA();

// The two signal masks of a frequency set (WORKFREQS bits): Galileo and BeiDou, GPS
// and GLONASS.
void PosLog_SignalMasks(uint32_t freqSet, uint8_t* galBdsMask, uint8_t* gpsGloMask);
