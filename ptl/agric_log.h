// The AGRIC log (message id 11276): a combined position, attitude and velocity log
// in Vadarod framing: an ASCII form with its own "#" header and a binary form
// behind a 24-byte header with sync AA 44 B5, both closed by CalculateCRC32_Vadarod.
// No abbreviated form.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"

struct AgricInfo {
    char tag[4];     // "GNSS"
    uint8_t length;  // 236
    uint8_t year;    // UTC year modulo 1000
    uint8_t month, day, hour, minute, second;
    uint8_t posStatus;   // NMEA GGA quality of the position
    uint8_t headStatus;  // and of the heading solution
    uint8_t nGps, nBds, nGlo;
    float baseline[3];           // east, north, up (m)
    float posSigma[3];           // east, north, up (m)
    float heading, pitch, roll;  // degrees
    float speed;                 // m/s
    float vel[3];                // east, north, up (m/s)
    float velSigma[3];           // east, north, up (m/s)
    double lat, lon;             // degrees
    double hgt;                  // ellipsoidal (m)
    float posSigma2[3];          // the second copy of the position deviations
    double ecef[3];              // m
    float ecefVel[3];            // m/s
    double baseLat, baseLon, baseHgt;
    double slaveLat, slaveLon, slaveHgt;
    uint32_t gpsMs;      // GPS milliseconds of the week
    float diffAge;       // s
    float speedHeading;  // track over ground, degrees 0-360
    float undulation;    // m
    float headingSigma;  // degrees
    float pdop;
    uint8_t reserved[4];  // never filled
};
static_assert(std::is_standard_layout_v<AgricInfo>);

constexpr int kAgricFrameLen = 260;
constexpr int kAgricHeaderLen = 24;

// Header writers: the ASCII header's characters (0 for the short form), the binary
// header's bits (192; 0 short; -97 refused).
int PtlVadarodOut_SetVadarodHeaderA(char* out, const char* name, const LogHeaderInfo* hd);
int PtlVadarodOut_SetVadarodHeaderB(uint8_t* out, int size, const LogHeaderInfo* hd);
// The ASCII log (format non-zero); 0 refused, also for format 0.
int PtlVadarodOut_SetAGRICA(char* out, int size, const LogHeaderInfo* hd, const AgricInfo* a, int format);
// The 260-byte binary frame, or -97.
int PtlVadarodOut_SetAGRICB(uint8_t* out, int size, const LogHeaderInfo* hd, const AgricInfo* a);
