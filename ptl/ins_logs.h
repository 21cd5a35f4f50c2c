// The INS solution logs: position, velocity, speed, attitude and their deviations,
// alone or combined (INSPOS, INSPOSX, INSPVA / IMURATEPVA, INSPVAX / IMURATEPVAX,
// INSVEL, INSVELX, INSSPD, INSATT, INSATTX, INSSTDEV and their short forms), in the
// abbreviated, ASCII and binary forms.  Each family is one field table that the
// log codec walks for every form and for the decoder.
//
// Encoders: ASCII / abbreviated (form 1 / 0) give the characters written, 0 when
// refused; binary gives the frame length, -97 when refused.  Decoders give 0 or -97.
// None keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"
#include "ptl/sensor_records.h"

// Speed over ground of an INS epoch.
struct InsSpeed {
    double velE;  // m/s
    double velN;
    double velU;
    double speed;  // horizontal, m/s
    double track;  // rad, 0 to 2 pi
};
static_assert(sizeof(InsSpeed) == 40 && std::is_standard_layout_v<InsSpeed>);

constexpr int kInsStatusNum = 13;
extern const char* const insStatusA[kInsStatusNum];

// The eighteen doubles of the record's output point.
enum InsPoint : int {
    kPtRoll,
    kPtPitch,
    kPtAzimuth,
    kPtVelE,
    kPtVelN,
    kPtVelU,
    kPtLat,
    kPtLon,
    kPtHgt,
    kPtRollSd,
    kPtPitchSd,
    kPtAzimuthSd,
    kPtVelESd,
    kPtVelNSd,
    kPtVelUSd,
    kPtLonSd,
    kPtLatSd,
    kPtHgtSd,
    kPtCount
};
double InsPva_Point(const InsPvaRecord* rec, int which);
void InsPva_SetPoint(InsPvaRecord* rec, int which, double value);

// INS position-type index of a GNSS position-type index: 0-5 give 11-16, any other 17.
int InsLog_InsPosType(int posType);

// Horizontal speed and track (atan2 of east over north folded into 0 to 2 pi; 0
// when both are 0) of three velocities east, north, up.
void GetSpeed(const double* velENU, InsSpeed* speed);

#define INS_LOG_CODEC(Family, Rec)                                                                     \
    int PtlNovatelOut_Set##Family##a(char* out, int size, const LogHeaderInfo* hd, const Rec* rec,     \
                                     int form);                                                        \
    int PtlNovatelOut_Set##Family##b(uint8_t* out, int size, const LogHeaderInfo* hd, const Rec* rec); \
    int PtlNovatelOut_Get##Family##b(const uint8_t* frame, int length, LogHeaderInfo* hd, Rec* rec);
INS_LOG_CODEC(InsPos, InsPvaRecord)
INS_LOG_CODEC(InsPosX, InsPvaRecord)
INS_LOG_CODEC(InsPva, InsPvaRecord)
INS_LOG_CODEC(InsPvaX, InsPvaRecord)
INS_LOG_CODEC(InsVel, InsPvaRecord)
INS_LOG_CODEC(InsVelX, InsPvaRecord)
INS_LOG_CODEC(InsAtt, InsPvaRecord)
INS_LOG_CODEC(InsAttX, InsPvaRecord)
INS_LOG_CODEC(InsStdev, InsPvaRecord)
#undef INS_LOG_CODEC
int PtlNovatelOut_SetInsSpda(char* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                             const InsSpeed* speed, int form);
int PtlNovatelOut_SetInsSpdb(uint8_t* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                             const InsSpeed* speed);
int PtlNovatelOut_GetInsSpdb(const uint8_t* frame, int length, LogHeaderInfo* hd, InsPvaRecord* rec,
                             InsSpeed* speed);
