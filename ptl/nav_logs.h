// Navigation-data logs: the broadcast ephemerides of GPS (GPSEPHEM, message id 7),
// QZSS (QZSSEPHEMERIS, 1336), BeiDou (BDSEPHEMERIS, 1696), Galileo (GALEPHEMERIS,
// 1122, and GALINAVEPHEMERIS, 1309) and GLONASS (GLOEPHEMERIS, 723), the GPS
// ionosphere and UTC parameters (IONUTC, 8) and the almanac list logs (ALMANAC 73,
// GLOALMANAC 718, GALALMANAC 1120, QZSSALMANAC 1346, BDSALMANAC 1584).
//
// Encoders: ASCII ones (form non-zero ASCII, 0 abbreviated) give the characters
// written, 0 when refused (missing argument, capacity below 8,192, time status above
// 10, or a text that does not fit the capacity); binary ones the frame length with
// its CRC, -97 when refused.  An ephemeris of another system gives -2.
// Decoders: 0, or -97 (short frame, missing output, refused header, a PRN that maps
// to no satellite); the outputs are cleared first and stay cleared on failure.  They
// check neither the CRC nor the message id.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "ptl/log_frame.h"

// The content of the IONUTC log.
struct IonUtcBody {
    double alpha[4];   // Klobuchar alpha0-alpha3
    double beta[4];    // Klobuchar beta0-beta3
    uint32_t utcWeek;  // WNt
    uint32_t tot;      // s
    double a0;         // s
    double a1;         // s/s
    uint32_t wnLsf;
    uint32_t dn;
    int32_t deltaTls;    // s
    int32_t deltaTlsf;   // s
    uint32_t deltaTutc;  // always 0
};

constexpr int kGpsEphFrameLen = 256;
constexpr int kQzssEphFrameLen = 260;
constexpr int kBdsEphFrameLen = 228;
constexpr int kGalEphFrameLen = 252;
constexpr int kGalInavEphFrameLen = 216;
constexpr int kGloEphFrameLen = 176;
constexpr int kIonUtcFrameLen = 140;
constexpr int kGloTimeOffset = 10782;  // GLONASS time - GPS time (s) the GLONASS log carries

// Nominal URA (m) of a URA index, and the index of a URA (m).
double NavLog_UraMetres(int index);
int NavLog_UraIndex(double metres);
// The binary form's corrected mean motion: rounded to 1e-13 rad/s, saturated at the
// limits of its 32-bit count (0 for a value that is not a number).
double NavLog_RoundedN(double n);
// Day number of the GLONASS log for a frame time (GPS time): whole days since 1
// January of the nearest leap year not after the frame's year.
int NavLog_GloDayNumber(GnssTime tof);

int PtlNovatelOut_SetGpsEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form);
int PtlNovatelOut_SetGpsEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph);
int PtlNovatelOut_GetGpsEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph);
int PtlNovatelOut_SetQzssEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form);
int PtlNovatelOut_SetQzssEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph);
int PtlNovatelOut_GetQzssEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph);
int PtlNovatelOut_SetBdsEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form);
int PtlNovatelOut_SetBdsEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph);
int PtlNovatelOut_GetBdsEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph);
int PtlNovatelOut_SetGalEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form);
int PtlNovatelOut_SetGalEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph);
int PtlNovatelOut_GetGalEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph);
int PtlNovatelOut_SetGalINavEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph,
                                 int form);
int PtlNovatelOut_SetGalINavEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph);
int PtlNovatelOut_GetGalINavEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph);
int PtlNovatelOut_SetGloEphA(char* out, int size, const LogHeaderInfo* hd, const GloEphemeris* eph, int offs,
                             int dayNumber, int form);
int PtlNovatelOut_SetGloEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloEphemeris* eph,
                             int offs, int dayNumber);
int PtlNovatelOut_GetGloEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloEphemeris* eph,
                             int* offs, int* NA);

int PtlNovatelOut_SetIonUtcA(char* out, int size, const LogHeaderInfo* hd, const IonUtcBody* body, int form);
int PtlNovatelOut_SetIonUtcB(uint8_t* out, int size, const LogHeaderInfo* hd, const IonUtcBody* body);
int PtlNovatelOut_GetIonUtcB(const uint8_t* frame, int length, LogHeaderInfo* hd, IonUtcBody* body);
// The IONUTC content of an ionosphere/UTC record (GPS Klobuchar and GPS UTC sets).
void NavLog_IonUtcBodyOf(const IonUtcRecord* record, IonUtcBody* body);

// The almanac list logs (ASCII and abbreviated only); the header's message id picks
// the name, any other id gives 0.  The whole text must fit `size`.
int PtlNovatelOut_SetALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* list, int count,
                              int form);

// BDSIONO: the BeiDou Klobuchar set of one satellite (alpha0-3, beta0-3).  The
// decoder gives the id and the 64 coefficient bytes as the frame holds them.
constexpr int kBdsIonoFrameLen = 100;
int PtlNovatelOut_SetBdsIonoA(char* out, int size, const LogHeaderInfo* hd, int satId, const double* ion,
                              int form);
int PtlNovatelOut_SetBdsIonoB(uint8_t* out, int size, const LogHeaderInfo* hd, int satId, const double* ion);
int PtlNovatelOut_GetBdsIonoB(const uint8_t* frame, int length, LogHeaderInfo* hd, int* nSatId,
                              uint8_t* pIon);

// BDSALMANAC's own form: one satellite per log, binary too.  Neither encoder checks
// the almanac's system; the decoder stores the satellite number even when the PRN
// maps to none (0).
constexpr int kBdsAlmanacFrameLen = 120;
int PtlNovatelOut_SetBDSALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* alm, int form);
int PtlNovatelOut_SetBDSALMANACB(uint8_t* out, int size, const LogHeaderInfo* hd, const Almanac* alm);
int PtlNovatelOut_GetBDSALMANACB(const uint8_t* frame, int length, LogHeaderInfo* hd, Almanac* alm);

// REFSTATIONINFO (text forms only; the name carries no "A"): the station's reference
// position as WGS-84 latitude, longitude and height, its antenna height, health, id,
// receiver type and serial number.
struct RtcmControl;
int PtlNovatelOut_SetRefStationInfoa(char* out, int size, const LogHeaderInfo* hd, const RtcmControl* rtcm,
                                     int form);

// QZSSALMANAC's own form: a list, binary too (count, then 104 bytes per satellite).
// The ASCII form prints the 16-bit health word, the binary one its low 8 bits.  The
// decoder fills at most `capacity` almanacs (ten QZSS satellites).
constexpr int kQzssAlmanacMax = 10;
int PtlNovatelOut_SetQZSSALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* list,
                                  int count, int form);
int PtlNovatelOut_SetQZSSALMANACB(uint8_t* out, int size, const LogHeaderInfo* hd, const Almanac* list,
                                  int count);
int PtlNovatelOut_GetQZSSALMANACB(const uint8_t* frame, int length, LogHeaderInfo* hd, Almanac* list,
                                  int* count);
