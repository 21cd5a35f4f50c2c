// Standard NMEA 0183 sentences with the fixed talker "GP" (GGA, the long GGA, RMC,
// VTG, ZDA) written from records of ready-made fields.  Each writer takes the
// output, its length (at least 8,192 bytes) and the fields, writes one sentence with
// its checksum and CR LF and gives its length; 0 for a missing argument or a
// shorter buffer.  Reentrant.
#pragma once

#include <cstdint>
#include <type_traits>

struct GgaFields {
    int32_t hour;
    int32_t minute;
    double second;
    int32_t latDeg;
    double latMin;
    char latHemi;  // 'N' / 'S'
    int32_t lonDeg;
    double lonMin;
    char lonHemi;       // 'E' / 'W'
    double altitude;    // above mean sea level (m)
    double separation;  // geoid separation (m)
    uint32_t quality;   // GPS quality indicator
    int32_t satellites;
    double hdop;
    double diffAge;  // s
    int32_t stationId;
};
static_assert(std::is_standard_layout_v<GgaFields>);

struct RmcFields {
    int32_t hour;
    int32_t minute;
    double second;
    int32_t latDeg;
    double latMin;
    char latHemi;
    int32_t lonDeg;
    double lonMin;
    char lonHemi;
    char status;    // 'A' / 'V'
    double speed;   // km/h
    double course;  // rad
    int32_t year;   // four digits
    int32_t month;
    int32_t day;
    double magVar;  // degrees
    char magVarDir;
    char mode;
};
static_assert(std::is_standard_layout_v<RmcFields>);

struct VtgFields {
    double course;  // rad
    double magVar;  // rad
    double speed;   // km/h
    char mode;
};
static_assert(std::is_standard_layout_v<VtgFields>);

struct ZdaFields {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    double second;
};
static_assert(std::is_standard_layout_v<ZdaFields>);

int PtlNovatelOut_SetGPGGA(char* out, int length, const GgaFields* f);
int PtlNovatelOut_SetGPGGALONG(char* out, int length, const GgaFields* f);
int PtlNovatelOut_SetGPRMC(char* out, int length, const RmcFields* f);
int PtlNovatelOut_SetGPVTG(char* out, int length, const VtgFields* f);
int PtlNovatelOut_SetGPZDA(char* out, int length, const ZdaFields* f);

// The split the writers use: the whole part of v (truncated) and the remainder in
// `digits` decimal digits, rounded half up and held below 10^digits.
void NmeaSplit(double v, int digits, long long* whole, long long* fraction);
