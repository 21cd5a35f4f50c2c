// Receiver status and list logs: IOSTATS (port byte counters), LOGSTATS (trace
// rings), LOGLIST (active subscriptions), VERSION (version texts) and SATVIS
// (satellite visibility), with the binary forms and decoders of LOGLIST, VERSION
// and SATVIS.
//
// Text encoders (form 1 ASCII, 0 abbreviated) give the length, 0 when refused
// (missing buffer or content, capacity below 8,192, time status above 10); binary
// encoders and decoders give the frame length or 0, -97 when refused with a trace
// line naming the condition.  No state.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"

constexpr int kIoStatsPortMax = 22;
struct IoStatsRecord {
    double upTime;  // s
    int32_t count;
    struct Port {
        char name[8];  // "COM1", "ICOM2" ..
        uint32_t received;
        uint32_t sent;
    } port[kIoStatsPortMax];
};

constexpr int kLogStatsRingMax = 64;
struct LogStatsRecord {
    double upTime;  // s
    int32_t count;
    struct Ring {
        char task[16];
        uint32_t taskId;
        int32_t waiting;  // bytes waiting in the ring
        int32_t size;     // bytes of the ring
    } ring[kLogStatsRingMax];
};

constexpr int kLoglistMax = 64;
struct LoglistEntry {
    int32_t port;       // port id
    uint16_t logIndex;  // base row of the log family
    uint8_t format;     // 0 abbreviated, 1 ASCII, 2 binary
    uint8_t reserved;
    int32_t trigger;
    double period;  // s
    double offset;  // s
    int32_t hold;
};
struct LoglistRecord {
    int32_t count;
    LoglistEntry entry[kLoglistMax];
};

struct VersionRecord {
    int32_t components;  // 1
    int32_t type;        // 0 UNKNOWN, 1 GPSCARD, 2 CONTROLLER, 3 ENCLOSURE
    char model[17];
    char serial[17];
    char hardware[17];
    char software[17];
    char boot[17];
    char date[13];
    char time[13];
};

constexpr int kSatvisMax = 64;
struct SatvisRecord {
    uint32_t visValid;     // TRUE / FALSE
    uint32_t almanacUsed;  // TRUE / FALSE
    uint32_t count;
    struct Sat {
        uint16_t prn;
        int16_t frequency;
        uint32_t health;
        double elevation, azimuth;                   // degrees
        double theoreticalDoppler, apparentDoppler;  // Hz
    } sat[kSatvisMax];
};
static_assert(std::is_standard_layout_v<IoStatsRecord> && std::is_standard_layout_v<LogStatsRecord> &&
              std::is_standard_layout_v<LoglistRecord> && std::is_standard_layout_v<VersionRecord> &&
              std::is_standard_layout_v<SatvisRecord>);

int PtlNovatelOut_SetIOSTATSA(char* out, int size, const LogHeaderInfo* hd, const IoStatsRecord* rec,
                              int form);
int PtlNovatelOut_SetLOGSTATSA(char* out, int size, const LogHeaderInfo* hd, const LogStatsRecord* rec,
                               int form);
int PtlNovatelOut_SetLoglistA(char* out, int size, const LogHeaderInfo* hd, const LoglistRecord* rec,
                              int form);
int PtlNovatelOut_SetLoglistB(uint8_t* out, int size, const LogHeaderInfo* hd, const LoglistRecord* rec);
int PtlNovatelOut_GetLoglistB(const uint8_t* frame, int length, LogHeaderInfo* hd, LoglistRecord* rec);
int PtlNovatelOut_SetVersionA(char* out, int size, const LogHeaderInfo* hd, const VersionRecord* rec,
                              int form);
int PtlNovatelOut_SetVersionB(uint8_t* out, int size, const LogHeaderInfo* hd, const VersionRecord* rec);
int PtlNovatelOut_GetVersionB(const uint8_t* frame, int length, LogHeaderInfo* hd, VersionRecord* rec);
int PtlNovatelOut_SetSATVISA(char* out, int size, const LogHeaderInfo* hd, const SatvisRecord* rec, int form);
int PtlNovatelOut_SetSATVISB(uint8_t* out, int size, const LogHeaderInfo* hd, const SatvisRecord* rec);
int PtlNovatelOut_GetSATVISB(const uint8_t* frame, int length, LogHeaderInfo* hd, SatvisRecord* rec);
