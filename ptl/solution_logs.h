// Solution logs: velocity (BESTVEL 99, BESTGNSSVEL 1430, PSRVEL 100), dual-antenna
// heading (HEADING 971, HEADING2 1335), dilution of precision (RTKDOP 952, PSRDOP
// 174), the ENU average (ENUAVR, ASCII only), the satellite list BESTSATS, tracking
// (TRACKSTAT 83), compressed ranges (RANGECMP 140, binary only), receiver time
// (TIME 101) and predicted visibility (SATVIS2 1043): records, encoders (ASCII /
// abbreviated and binary) and binary decoders.
//
// Conventions of every log here: encoders need a buffer of MAX_NOVATEL_FRAME_LEN
// bytes and a header time status of at most 10; a text encoder gives 0 when it
// refuses, a binary one -97.  Records hold indexes (status, type, system, reject
// status), never the protocol's codes.  Decoders clear their outputs first and give
// 0 or -97; none checks the CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/records.h"
#include "ptl/log_frame.h"

// ---- tables ----
constexpr int kSysTableNum = 7;
extern const char sysName[kSysTableNum][16];      // GPS .. NAVIC
extern const uint32_t sysValue[kSysTableNum];     // 0, 1, 2, 5, 6, 7, 9
extern const char rejectTypeA[kSysTableNum][16];  // GOOD .. NA
extern const uint32_t rejectTypeB[kSysTableNum];  // 0, 1, 2, 6, 13, 15, 99
extern const char* const m_ClkModelStatus[5];     // VALID .. ERROR

// ---- velocity and heading ----
struct BestVelocity {
    int32_t solStatus;  // not used: the logs report SOL_COMPUTED
    int32_t velType;    // index into posVelT
    float latency;      // s
    float age;          // s
    double horSpeed;    // m/s
    double track;       // degrees, -180..180
    double vertSpeed;   // m/s, up positive
    float reserved;
};
static_assert(std::is_standard_layout_v<BestVelocity>);

struct HeadingInfo {
    int32_t solStatus;   // index into solStatusA
    int32_t posType;     // index into posVelT
    float length;        // m
    float heading;       // degrees, 0..360
    float pitch;         // degrees
    float headingSigma;  // degrees
    float pitchSigma;    // degrees
    char roverId[5];     // NUL-terminated
    char masterId[5];    // NUL-terminated
    uint8_t nTracked;
    uint8_t nSolution;
    uint8_t nObs;
    uint8_t nMulti;
    uint8_t source;
    uint8_t extStatus;
    uint8_t galBdsMask;
    uint8_t gpsGloMask;
};
static_assert(std::is_standard_layout_v<HeadingInfo>);

constexpr int kBestVelFrameLen = 76;
constexpr int kHeadingFrameLen = 76;  // HEADING2: 80

// variant: 0 BESTVEL, 1 BESTGNSSVEL; format 0 abbreviated, else ASCII.
int PtlNovatelOut_SetBestVela(char* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel,
                              int format, int variant);
int PtlNovatelOut_SetBestVelb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel);
int PtlNovatelOut_SetPsrVelA(char* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel,
                             int format);
int PtlNovatelOut_SetPsrVelB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel);
int PtlNovatelOut_GetBestVelb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestVelocity* vel);
int PtlNovatelOut_GetPsrVelB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestVelocity* vel);
// variant: 0 HEADING, 1 HEADING2.
int PtlNovatelOut_SetHeadinga(char* out, int size, const LogHeaderInfo* hd, const HeadingInfo* h, int format,
                              int variant);
int PtlNovatelOut_SetHeadingb(uint8_t* out, int size, const LogHeaderInfo* hd, const HeadingInfo* h,
                              int variant);
int PtlNovatelOut_GetHeadingb(const uint8_t* frame, int length, LogHeaderInfo* hd, HeadingInfo* h,
                              int variant);

// ---- DOP, ENU average, satellite list ----
constexpr int kRtkDopMax = 198;
constexpr int kPsrDopMax = 64;
struct DopInfo {
    float gdop, pdop, hdop, htdop, tdop;
    float elevMask;  // degrees
    uint32_t count;
    uint32_t sats[kRtkDopMax];  // satellite numbers 1-198, ascending (PSRDOP uses 64)
};
static_assert(std::is_standard_layout_v<DopInfo>);

int PtlNovatelOut_SetRtkDopA(char* out, int size, const LogHeaderInfo* hd, const DopInfo* dop, int format);
int PtlNovatelOut_SetRtkDopB(uint8_t* out, int size, const LogHeaderInfo* hd, const DopInfo* dop);
int PtlNovatelOut_SetPsrDopA(char* out, int size, const LogHeaderInfo* hd, const DopInfo* dop, int format);
int PtlNovatelOut_SetPsrDopB(uint8_t* out, int size, const LogHeaderInfo* hd, const DopInfo* dop);
int PtlNovatelOut_GetRtkDopB(const uint8_t* frame, int length, LogHeaderInfo* hd, DopInfo* dop);
int PtlNovatelOut_GetPsrDopB(const uint8_t* frame, int length, LogHeaderInfo* hd, DopInfo* dop);

struct EnuAverage {
    double v1[3];
    double v2[3];
    double v3[3];  // rotations about y, x, z (rad)
    int32_t count;
    int32_t count2;
};
static_assert(std::is_standard_layout_v<EnuAverage>);
// Always the "#" form.
int PtlNovatelOut_SetEnuAvr(char* out, int size, const LogHeaderInfo* hd, const EnuAverage* enu);

constexpr int kBestSatsMax = 64;
struct BestSatsEntry {
    uint32_t system;  // index into sysName / sysValue
    uint16_t prn;
    int16_t gloFreq;  // 0 for other systems
    uint32_t status;  // index into rejectTypeA / rejectTypeB
    uint8_t flags[3];
};
struct BestSats {
    uint32_t count;
    BestSatsEntry entries[kBestSatsMax];
};
static_assert(std::is_standard_layout_v<BestSats>);
// Both give -97 for a count above 64 or an index outside its table.
int PtlNovatelOut_SetBestSatsA(char* out, int size, const LogHeaderInfo* hd, const BestSats* sats,
                               int format);
int PtlNovatelOut_SetBestSatsB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestSats* sats);
int PtlNovatelOut_GetBestSatsB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestSats* sats);

// ---- tracking, compressed ranges, time ----
constexpr int kTrackStatMax = 288;
struct TrackStatEntry {
    int16_t prn;      // GLONASS: slot + 37
    int16_t gloFreq;  // GLONASS: channel + 7, else 0
    uint32_t trackStatus;
    double psr;       // m
    float doppler;    // Hz
    float cno;        // dB-Hz
    float lockTime;   // s
    float residual;   // m
    uint32_t reject;  // index into rejectTypeA / rejectTypeB
    float weight;
};
struct TrackStatInfo {
    int32_t solStatus;
    int32_t posType;
    float cutoff;  // degrees
    uint32_t count;
    TrackStatEntry entries[kTrackStatMax];
};
static_assert(std::is_standard_layout_v<TrackStatInfo>);
// group: 0 master (TRACKSTAT), 1 slave (_1), 2 third group (_2); the binary header's
// message-type byte gets the group or-ed in.
int PtlNovatelOut_SetTRACKSTATA(char* out, int size, const LogHeaderInfo* hd, const TrackStatInfo* tra,
                                int format, int group);
int PtlNovatelOut_SetTRACKSTATB(uint8_t* out, int size, const LogHeaderInfo* hd, const TrackStatInfo* tra,
                                int group);
int PtlNovatelOut_GetTRACKSTATB(const uint8_t* frame, int length, LogHeaderInfo* hd, TrackStatInfo* tra);

constexpr int kRangeCmpRecordLen = 24;
// Pseudorange standard deviation (m) to the 4-bit code of the compressed ranges.
int StdPsr2Code(double sigma);
// The compressed ranges of the observations whose receiver byte is variant + 1 (0
// master, 1 slave); at most `count` observations are read.  The frame length, -97.
int PtlNovatelOut_SetRangeCmpB(uint8_t* out, int size, const LogHeaderInfo* hd, const ObsData* obs, int count,
                               int variant);

struct TimeInfo {
    uint32_t clockStatus;  // index into m_ClkModelStatus
    double offset;         // s
    double offsetStd;      // s
    double utcOffset;      // s, UTC - GPS
    uint32_t year;
    uint8_t month, day, hour, minute;
    uint32_t ms;         // milliseconds of the minute
    uint32_t utcStatus;  // 0 INVALID, 1 VALID, 2 WARNING
};
static_assert(std::is_standard_layout_v<TimeInfo>);
constexpr int kTimeFrameLen = 76;
int PtlNovatelOut_SetTIMEA(char* out, int size, const LogHeaderInfo* hd, const TimeInfo* t, int format);
int PtlNovatelOut_SetTIMEB(uint8_t* out, int size, const LogHeaderInfo* hd, const TimeInfo* t);
int PtlNovatelOut_GetTIMEB(const uint8_t* frame, int length, LogHeaderInfo* hd, TimeInfo* t);

// ---- visibility ----
int PtlNovatelOut_SetSATVIS2A(char* out, int size, const LogHeaderInfo* hd, const SatVis2Record* vis,
                              int format);
int PtlNovatelOut_SetSATVIS2B(uint8_t* out, int size, const LogHeaderInfo* hd, const SatVis2Record* vis);
int PtlNovatelOut_GetSATVIS2B(const uint8_t* frame, int length, LogHeaderInfo* hd, SatVis2Record* vis);
