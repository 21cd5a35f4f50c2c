// Record codecs of the sentence module: field writers of the sentences the live
// output formats directly (GGA, RMC, GSA, GSV, ZDA, DOP, ORI), of the update
// progress sentence $BDAWS and of the version sentence $BDVER, and the parsers
// that read the module's sentences back into their records.
//
// Parsers (text, length, record): -1 for a null text or record, -5 for a length
// above 1,024, 0 when every field was there, else -1 with the trace
// "Asc_GetStatus()" (the record keeps the fields read before the gap).  They read
// at most the first 256 characters of the text, after the sentence id; empty
// fields read as 0.  Times hhmmss.ss are split into hour, minute and seconds,
// angles ddmm.mmmm into whole degrees and minutes.  The checksum digits after "*"
// count as one more field (some parsers read it as their final text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"

constexpr int kRnssParseMax = 1024;  // longest line a parser takes
constexpr int MAX_GSV_NUM = 16;      // lines of one GSV record

struct RnssGga {
    int32_t hour, minute;
    double sec;
    int32_t latDeg;
    double latMin;
    char ns;
    int32_t lonDeg;
    double lonMin;
    char ew;
    int32_t quality, sats;
    double hdop, alt, geoid, age;
    int32_t stationId;
    int32_t talker;
};
struct RnssRmc {
    int32_t hour, minute;
    double sec;
    char status;
    int32_t latDeg;
    double latMin;
    char ns;
    int32_t lonDeg;
    double lonMin;
    char ew;
    double speed;              // km/h
    double course;             // radians
    int32_t day, month, year;  // full year
    double magVar;
    char magEw;
    char mode;
    int32_t talker;
};
struct RnssGsa {
    char mode;
    int32_t fixType;
    int32_t prn[12];
    double pdop, hdop, vdop, fourth;
    int32_t talker;
};
struct RnssGsv {
    int32_t total;     // lines
    int32_t curIndex;  // this line, from 0
    int32_t count;     // satellites in all lines
    int32_t prn[4 * MAX_GSV_NUM];
    double elev[4 * MAX_GSV_NUM], az[4 * MAX_GSV_NUM], snr[4 * MAX_GSV_NUM];
    int32_t talker;
};
struct RnssZda {
    int32_t hour, minute;
    double sec;
    int32_t day, month, year;
    int32_t talker;
};
struct RnssDop {
    int32_t hour, minute;
    double sec;
    double v[5];
    int32_t talker;
};
struct RnssOri {
    int32_t hour, minute;
    double sec;
    int32_t quality;
    double length, heading, pitch, x, y, z;
    int32_t talker;
};
struct RnssAws {
    int32_t kind;
    double v[3];
};
// The version record the VERSION packager fills (89 bytes of NUL-terminated texts).
struct RnssVersion {
    char firmware[17];
    char fpga[9];
    char arm[9];
    char baseband[9];
    char positioning[9];
    char kernel[9];
    char webServer[9];
    char webSocket[9];
    char bootRom[9];
};
static_assert(sizeof(RnssVersion) == 89 && std::is_standard_layout_v<RnssVersion>);
static_assert(offsetof(RnssVersion, fpga) == 17 && offsetof(RnssVersion, bootRom) == 80);

int PtlRN_SetGGA(char* out, const void* ignored, const RnssGga* rec);
int PtlRN_SetRMC(char* out, const void* ignored, const RnssRmc* rec);
int PtlRN_SetGSA(char* out, const void* ignored, const RnssGsa* rec);
// -1 (traced) when the record's line index is above 15.
int PtlRN_SetGSV(char* out, const void* ignored, const RnssGsv* rec);
int PtlRN_SetZDA(char* out, const void* ignored, const RnssZda* rec);
int PtlRN_SetDOP(char* out, const void* ignored, const RnssDop* rec);
int PtlRN_SetORI(char* out, const void* ignored, const RnssOri* rec);
int PtlRN_SetAWS(char* out, const void* ignored, const RnssAws* rec);
// $BDVER with the nine texts in record order (each cut at its field's size).
int PtlRN_SetVER(char* out, int ignored, const RnssVersion* rec);

int PtlRN_GetAVR(const char* text, int length, RnssAvr* rec);
int PtlRN_GetHDT(const char* text, int length, RnssHdt* rec);
int PtlRN_GetORI(const char* text, int length, RnssOri* rec);
int PtlRN_GetGSA(const char* text, int length, RnssGsa* rec);
// Speed read in knots, stored in km/h.
int PtlRN_GetRMC(const char* text, int length, RnssRmc* rec);
// -1 also when the total is below the line index or the index lies outside 1-16.
int PtlRN_GetGSV(const char* text, int length, RnssGsv* rec);
int PtlRN_GetENU(const char* text, int length, RnssEnu* rec);
int PtlRN_GetGGA(const char* text, int length, RnssGga* rec);
int PtlRN_GetSPI(const char* text, int length, RnssSpi* rec);
int PtlRN_GetZDA(const char* text, int length, RnssZda* rec);  // whole seconds
int PtlRN_GetDOP(const char* text, int length, RnssDop* rec);
int PtlRN_GetDHV(const char* text, int length, RnssDhv* rec);
int PtlRN_GetBAS(const char* text, int ignored, RnssBas* rec);  // no length check
int PtlRN_GetGSI(const char* text, int length, RnssGsi* rec);
int PtlRN_GetFPD(const char* text, int length, RnssFpd* rec);
int PtlRN_GetSHR(const char* text, int length, RnssShr* rec);
int PtlRN_GetHPD(const char* text, int length, RnssHpd* rec);
int PtlRN_GetKSXT(const char* text, int length, RnssKsxt* rec);
int PtlRN_GetGST(const char* text, int length, RnssGst* rec);
int PtlRN_GetATR(const char* text, int length, RnssAtr* rec);
int PtlRN_GetNTR(const char* text, int length, RnssNtr* rec);
int PtlRN_GetPJK(const char* text, int length, RnssPjk* rec);
int PtlRN_GetTRA(const char* text, int length, RnssTra* rec);
// Both pointers required; no length check, missing fields not reported: always 0.
int GetPTNL_AVR(const char* text, RnssPtnlAvr* rec);
int PtlRN_GetYBM(const char* text, int length, RnssYbm* rec);  // reads nothing: 0
