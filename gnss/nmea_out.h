// NMEA sentences written straight from a solution: GGA, RMC, GSA and GSV, shared
// by the live sentence output and the solution-file writer, and the pieces every
// sentence writer of the receiver uses (talker texts, the sentence time rule, the
// degree-minute form, the XOR tail).
//
// Each writer writes complete sentences ("$" ... "*hh" CR LF) into the buffer and
// returns the bytes written; the buffer must hold kNmeaOutMax bytes.  Values that
// are not finite are written as 0.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/rtk.h"
#include "gnss/solution.h"

constexpr int kNmeaOutMax = 8192;  // room the writers of this file may use
constexpr int kNmeaTalkerNum = 7;

// Talker texts by talker index: 0 "GN", 1 "GP", 2 "BD", 3 "GL", 4 "GA", 5 "GQ", 6 "GI".
extern const char NMEATalkerStr[kNmeaTalkerNum][32];
// The talker text of an index; "GN" outside 0-6.
const char* NmeaTalkerText(int talker);

// The calendar fields {year, month, day, hour, minute, second} of a solution time
// (GPS) in UTC; with roundUp a fraction of 0.995 s or more moves to the next whole
// second.
void NmeaUtcEpoch(GnssTime gpst, int roundUp, double* ep);
// Degrees and minutes of |angle| (degrees), seconds rounded at 7 decimals.
void NmeaDegMin(double angleDeg, double* deg, double* min);
// x when finite, else 0.
double NmeaFinite(double x);
// Appends "*", the XOR of text[1..n) as two upper-case hex digits, and CR LF at
// text + n; the new length.
int NmeaCloseXor(char* text, int n);

// GGA with the quality of the status, the base-station id and the talker text.
int outnmea_gga(char* buff, const Solution* sol, int baseId, int talker);
// RMC of the solution file: time and date always written; its own remembered course.
int outnmea_rmc(char* buff, const Solution* sol, int talker);
// GSA lines per system group the talker allows; nothing when every group is empty.
// ssat: 198 entries, index = satellite number - 1.
int outnmea_gsa(char* buff, const Solution* sol, const SatStatus* ssat, int talker);
// GSV lines per system group ($GPGSV, $GLGSV, $GAGSV, $BDGSV).
int outnmea_gsv(char* buff, const Solution* sol, const SatStatus* ssat);

// NMEA quality (GGA) of a solution status 0-7 (any other: 0).
int NmeaQuality(int status);
