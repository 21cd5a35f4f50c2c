// Position and attitude sentences of the talker family (AVR, DHV, GSI, FPD, HPD,
// NTR, TRA, ATR, ENU, SPI, $BDBAS), the proprietary sentences ($PSAT,HPR,
// $PTNL,AVR, $PTNL,PJK, $KSXT) and the INS-rate sentences ($PASHR, $GPYBM,
// $KXINS): one record per sentence, its field writer and its builder.
//
// Builders follow the convention of rnss_sentence.h.  The ENU means, the HPD
// velocity history are program-wide and written only by their builders on the
// output task (atomics are not needed there; the builders are not re-entrant).
#pragma once

#include <cstdint>

#include "gnss/solution.h"
#include "ptl/sensor_records.h"

struct RnssAvr {
    double heading, pitch;  // as printed: degrees x 10
    double length;
    int32_t pdop, ns;
    int32_t talker;
};
struct RnssDhv {
    int32_t hour, minute;
    double sec;
    double v[9];
    char c;  // written as an empty field when 0
    int32_t talker;
};
// Degrees and minutes are separate members that the writer prints back to back as one field.
// north, east, alt and geoid stay 0 when quality is 0.
struct RnssGsi {
    int32_t hour, minute;
    double sec;
    int32_t latDeg;
    double latMin;
    char ns;
    int32_t lonDeg;
    double lonMin;
    char ew;
    double north, east;
    int32_t quality, sats;
    double vdop, alt, geoid;
    int32_t age, stationId;
    double zero;
    int32_t talker;
};
// Holds lat and lon in degrees, and in status one number built from the position and heading
// status, 0 when the position status fits no case. The builder does not set roll.
struct RnssFpd {
    int32_t week;
    double sow, heading, pitch, roll, lat, lon, height, ve, vn, vu, length;
    int32_t nSlave, nMaster, status;
    int32_t talker;
};
// be, bn and bu are the baseline from RnssBaseBaseline, ve to vu the velocity, and dve to dvu its
// change since the stored HPD epoch, 0 when that lies 3 s or more away.
struct RnssHpd {
    int32_t week;
    double sow, heading, pitch, roll, lat, lon, height, be, bn, bu, ve, vn, vu, dve, dvn, dvu, length;
    int32_t nSlave, nMaster, quality;
    int32_t talker;
};
// length is derived from north, east and up by the builder; the writer does not check them against
// each other, so whoever fills the record keeps them consistent.
struct RnssNtr {
    int32_t hour, minute;
    double sec;
    int32_t quality;
    double length, north, east, up;
    int32_t stationId;
    int32_t talker;
};
// quality and sats belong to the heading solution but age to the position solution; the builder
// turns an age above 1000 into 0.
struct RnssTra {
    int32_t hour, minute;
    double sec;
    double heading, pitch, roll;
    int32_t quality, sats;
    double age;
    int32_t stationId;
    int32_t talker;
};
// quality rates the position and headingQuality the heading. length belongs with heading and
// pitch, not with north, east and up.
struct RnssAtr {
    int32_t hour, minute;
    double sec;
    int32_t quality;
    double length, north, east, up;
    int32_t headingQuality;
    double heading, pitch;
    int32_t talker;
};
// Index 0 of e, n, u and flag is the current baseline, 1 to 5 are the running means, shortest
// window first. The size six must stay kEnuWindows + 1, or the builder's loop would run past the
// arrays.
struct RnssEnu {
    int32_t hour, minute;
    double sec;
    double e[6], n[6], u[6];
    int32_t flag[6];
    int32_t quality, sats;
    double age;
    int32_t talker;
};
// b, c and height get an explicit plus when not negative, and height is joined to the text EHT. ns
// and ew may be 0, which gives an empty field.
struct RnssSpi {
    int32_t hour, minute;
    double sec;
    int32_t latDeg;
    double latMin;
    char ns;
    int32_t lonDeg;
    double lonMin;
    char ew;
    double a, b, c, height, d;
    double v[7];
    int32_t i1, i2;
    double last;
    int32_t talker;
};
// Has no talker, since the writer starts with the fixed head $BDBAS.
struct RnssBas {
    double a, b, c;
};
struct RnssHpr {
    int32_t hour, minute;
    double sec;
    double heading, pitch, roll;
    char flag;
};
struct RnssPtnlAvr {
    int32_t hour, minute;
    double sec;
    double yaw, tilt, range;
    int32_t quality;
    double pdop;
    int32_t sats;
};
struct RnssPjk {
    int32_t hour, minute;
    double sec;
    int32_t month, day, year;  // year: full (2000 + two digits)
    double north;
    char northLetter;
    double east;
    char eastLetter;
    int32_t quality, sats;
    double dop;
    int32_t geoidHeight;  // 1: "GHT", else "EHT"
    double height;
};
struct RnssKsxt {
    int32_t year, month, day, hour, minute;
    double sec;
    double lon, lat, height, heading, pitch, course, speed, roll;
    int32_t posQuality, headingQuality, headingSats, posSats;
    double be, bn, bu, ve, vn, vu;
    double age;
    int32_t baseSats;
};
struct RnssShr {
    int32_t hour, minute;
    double sec;
    double heading;
    double roll, pitch, heave, sdRoll, sdPitch, sdHeading;
    int32_t gnssQuality, insFlag;
};
struct RnssYbm {
    int32_t hour, minute;
    double sec;
    int32_t noTime;  // 1: the time field is empty
    double lat, lon, height, azimuth, pitch;
    double vel[3];
    double body[3], angles[3];
    int32_t insQuality, headingQuality, masterObs, age, zeroInt1;
    double zeroDbl;
    int32_t zeroInt2;
    double roll;
    double bodyRot[3];
    double gnssLon, gnssLat, gnssHeight;
    int32_t posQuality;
    int32_t flags[6];
    double armLon, armLat;
    double ve, vn, vu;
};
// Unlike RnssYbm it carries batch, sow and triple and has no arm position, so the two layouts are
// not interchangeable.
struct RnssKxins {
    // Sixteen bytes hold at most 15 characters of zero-terminated text.
    char batch[16];
    int32_t hour, minute;
    double sec;
    int32_t noTime;
    double sow, lat, lon, height, azimuth, pitch, roll;
    double vel[3];
    double triple[3][3];
    int32_t insQuality, headingQuality, masterObs, age, zeroInt1;
    double zeroDbl;
    int32_t zeroInt2;
    double bodyRot[3];
    double gnssLon, gnssLat, gnssHeight;
    int32_t posQuality;
    int32_t flags[6];
    double ve, vn, vu;
};

// The writers AVR to BAS return 0 without starting a sentence when out or rec is null, otherwise
// the result of RnssEndXor. They do not read the middle argument.
int PtlRN_SetAVR(char* out, const void* ignored, const RnssAvr* rec);
int PtlRN_SetDHV(char* out, const void* ignored, const RnssDhv* rec);
int PtlRN_SetGSI(char* out, const void* ignored, const RnssGsi* rec);
int PtlRN_SetFPD(char* out, const void* ignored, const RnssFpd* rec);
int PtlRN_SetHPD(char* out, const void* ignored, const RnssHpd* rec);
int PtlRN_SetNTR(char* out, const void* ignored, const RnssNtr* rec);
int PtlRN_SetTRA(char* out, const void* ignored, const RnssTra* rec);
int PtlRN_SetATR(char* out, const void* ignored, const RnssAtr* rec);
int PtlRN_SetENU(char* out, const void* ignored, const RnssEnu* rec);
int PtlRN_SetSPI(char* out, const void* ignored, const RnssSpi* rec);
int PtlRN_SetBAS(char* out, const void* ignored, const RnssBas* rec);
int PtlRN_SetHPR(char* out, const void* ignored, const RnssHpr* rec);
int SetPTNL_AVR(char* out, const void* ignored, const RnssPtnlAvr* rec);
int PtlRN_SetPJK(char* out, const void* ignored, const RnssPjk* rec);
int PtlRN_SetKSXT(char* out, const void* ignored, const RnssKsxt* rec);
int PtlRN_SetSHR(char* out, const void* ignored, const RnssShr* rec);
int PtlRN_SetYBM(char* out, const void* ignored, const RnssYbm* rec);
int PtlRN_SetKXINS(char* out, const void* ignored, const RnssKxins* rec);

// The builders AVR to BAS return 0 for a null pkg or out. They do not read room, so the caller
// must provide an out that holds the whole sentence. Each zero-initialises its record, fills it
// and hands it to the matching writer.
int PtlRnssPackage_AVR(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_DHV(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_GSI(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_FPD(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_HPD(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_NTR(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_TRA(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_ATR(const SolutionRecord* pkg, char* out, int room);
// A call with a new epoch of status 1 changes the stored means, so the output depends on the calls
// made before it.
int PtlRnssPackage_ENU(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_SPI(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_BAS(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_PSATHPR(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_PTNLAVR(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_PTNLPJK(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_KSXT(const SolutionRecord* pkg, char* out, int room);
// INS-rate builders; a null record writes the sentence with every value 0.
int PtlRnssPackage_PASHR(const InsPvaRecord* ins, char* out, int room);
int PtlRnssPackage_YBM(const InsPvaRecord* ins, char* out, int room);
int PtlRnssPackage_KXINS(const InsPvaRecord* ins, char* out, int room);

// The ENU means, the HPD history and the RMC course back to their start (tests).
void PtlRnss_ResetHistories();
