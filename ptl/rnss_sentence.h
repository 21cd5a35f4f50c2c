// Sentence conventions shared by every sentence builder: the talker index, the
// context the builders read of the receiver state, the quality maps, the
// attitude of the dual-antenna baseline with the configured offsets, the
// midpoint shift, and the standard NMEA builders (GGA, RMC, GSV, GSA, ZDA, DOP,
// ORI, VTG, GST, HDT) with their field-writer records.
//
// Builders take the solution record of the epoch (or the INS record), an output
// buffer and its room (the scheduler passes 16,384) and return the bytes written;
// they never fail.  Builders run on the output tasks; each task writes through its
// own field-writer frame (the field writer is thread-local).
#pragma once

#include <cstdint>

#include "gnss/nmea_out.h"
#include "gnss/solution.h"
#include "ptl/command_settings.h"

// ---- what the builders read of the receiver state ----
// One record copied per build from the provider hal/output registers at start-up;
// without a provider every field is 0.
struct RnssContext {
    double headingOffset;      // degrees (HEADINGOFFSET)
    double pitchOffset;        // degrees
    int32_t shiftToMid;        // SHIFT2MID switch
    double shiftDistance;      // SHIFT2MID distance (m)
    double enuResetThreshold;  // ENURESETTHRESHOLD (m)
    int32_t timeLoadState;     // above 1: receiver time set
    int32_t baseStationId;
    int32_t baseSatCount;          // satellites of the last base observation epoch
    ProjectionSetting projection;  // SET PJKPARA (central meridian, height mode)
    double datumShift[3];          // SET SHIFTDATUM (m)
    int32_t boardType;             // 0: no board record
    char batchNumber[16];
    double latestPos[3];     // the latest GNSS position, ECEF (copied under the state lock)
    int32_t masterObs;       // master antenna observations of the latest solution
    double solutionAge;      // age of the latest GNSS solution (s)
    int32_t postFilterMode;  // 0 raw, 1 vehicle-filtered, 2 best
    double insAttitude[9];   // INS result attitude matrix (row-major)
    double insRotation[9];   // the rotation matrix stored after it (row-major)
    double leverArm1[3];     // the two lever arms of the INS configuration (m)
    double leverArm2[3];
    double insTriple[3][3];  // the live INS instance's triples: as stored, radians, radians
    // What the CAN output sets read:
    int32_t posSatsUsed;      // satellites used by the latest position solution
    int32_t headingSatsUsed;  // satellites used by the latest heading solution
    double correctionAge;     // age of corrections of the position solution (s)
    int32_t trackedSats;      // tracked-satellite count of the latest solution
    int32_t epochObs[2];      // observations of the master's and the slave's current epoch
    // A base with its position fixed (FIX POSITION): every sentence reports that
    // position (ECEF, m) with no deviation in place of the computed one.
    int32_t fixedBase;
    double fixedBasePos[3];
};
using RnssContextProvider = void (*)(RnssContext* context);
void PtlRnss_SetContextProvider(RnssContextProvider provider);
void PtlRnss_GetContext(RnssContext* context);  // cleared, then filled by the provider

// ---- talker ----
int PtlRnssPackage_SetNMEATALKERID(int id);  // stores and returns the id (no range check)
int PtkRnssPackage_GetNMEATALKERID();
const int* PtkRnssPackage_GetSOLQNMEA();  // solq_nmea: NMEA quality 0-9 to solution status
extern const int solq_nmea[10];

// ---- quality maps (solution status 0-7; any other: 0) ----
int RnssQualityNmea(int status);
int RnssQualityOri(int status);
int RnssQualityPjk(int status);
int RnssQualityKsxt(int status);
int RnssQualityPtnlAvr(int status);
int RnssQualityIns(int status);

// ---- attitude and midpoint ----
// Applies the configured heading and pitch offsets (degrees, in place); a vector
// given is turned to the new heading and pitch keeping its length.
void PtlRnssPackage_UpdateOffset(double* heading, double* pitch, double* vector);
// Heading and pitch (degrees) of the heading record's baseline with the offsets
// (both 0 without offsets for a baseline of 0.1 m or less); the baseline length
// (m) and its ECEF components go to length and xyz unless null.  headingOnly:
// the heading offset alone (HDT).
void RnssAttitude(const SolutionBlock* heading, const RnssContext* ctx, int headingOnly, double* hdg,
                  double* pitch, double* length, double* xyz);
// The midpoint shift: out = position record moved along the baseline.
void GetMidSol(const SolutionBlock* pos, const SolutionBlock* heading, SolutionBlock* out);

// The position and heading records of the package in the context's copy.  On a
// fixed base the position record is a copy (the calling task's own, valid until
// its next call) carrying the fixed position and a zero covariance.
const SolutionBlock* RnssPosition(const SolutionRecord* pkg, const RnssContext* ctx);
const SolutionBlock* RnssHeading(const SolutionRecord* pkg, const RnssContext* ctx);
// Base baseline east, north, up of the position record (0 unless status 1 or 2).
void RnssBaseBaseline(const SolutionBlock* pos, double* enu);
// Velocity east, north, up of the position record.
void RnssVelocity(const SolutionBlock* pos, double* enu);

// ---- standard NMEA ----
int outnmea_zda(char* buff, const Solution* sol, int talker);
int outnmea_dop(char* buff, const Solution* sol, int talker);
int outnmea_ori(char* buff, const Solution* heading, const double* refPos, int talker);

struct RnssVtg {
    double course;  // radians
    double speed;   // km/h
    char mode;
    int32_t talker;
};
struct RnssGst {
    int32_t hour, minute;
    double sec;
    double rms, major, minor, orient, sdLat, sdLon, sdAlt;
    int32_t talker;
};
struct RnssHdt {
    double heading;  // degrees
    int32_t talker;
};
int PtlRN_SetVTG(char* out, const void* ignored, const RnssVtg* rec);
int PtlRN_SetGST(char* out, const void* ignored, const RnssGst* rec);
int PtlRN_SetHDT(char* out, const void* ignored, const RnssHdt* rec);

int PtlRnssPackage_GGA(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_RMC(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_GSV(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_GSA(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_ZDA(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_DOP(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_ORI(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_VTG(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_GST(const SolutionRecord* pkg, char* out, int room);
int PtlRnssPackage_HDT(const SolutionRecord* pkg, char* out, int room);

// The live RMC's remembered course back to 0 (PtlRnss_ResetHistories calls it).
void PtlRnss_ResetRmcCourse();

// ---- field-writer helpers shared by the sentence writers ----
// Starts a sentence with a head text.
void RnssBegin(const char* head);
// Head of a field-writer sentence by talker index: 1 GP, 2 BD, 3 GL, 4 GA (when
// galileo is set), every other GN; followed by the name.
void RnssBeginTalker(int talker, const char* name, int galileo);
void RnssInt(int32_t v, const char* format, int comma = 1);  // int, int2 "%02d" ...
void RnssDbl(double v, int decimals, int comma = 1, int intWidth = 0);
void RnssChr(char c, int comma = 1);
void RnssStr(const char* s, int comma = 1);
void RnssTime(int hour, int minute, double sec, int decimals = 2, int comma = 1);  // hhmm then ss.ss
int RnssEndXor(char* out);
int RnssEndCrc32(char* out);
// Splits a sentence time: hour, minute, seconds of a solution time (UTC, roundUp).
void RnssSplitTime(GnssTime gpst, int roundUp, int* hour, int* minute, double* sec, double* ep = nullptr);
