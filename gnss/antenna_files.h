// Auxiliary files of precise positioning: antenna phase-centre calibrations (ANTEX and NGS forms) and
// their search, station position lists, ocean tide-loading coefficients (BLQ) and earth rotation
// parameters with their interpolation.
//
// Everything runs in the caller. No reader keeps state between calls: readpos scans the file for the
// first matching row instead of filling a shared table, so concurrent callers do not disturb each other.
// Text fields of the files are copied with fixed widths; a name longer than its field is cut.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

// One row of an earth rotation parameter file.
struct ErpRecord {
    double mjd;             // modified Julian date
    double xp, yp;          // pole position (rad)
    double xpRate, ypRate;  // rad/day
    double ut1Utc;          // s
    double lod;             // length of day (s/day)
};

// Earth rotation parameters ascending by date as read; the array is owned by the table.
struct ErpTable {
    int32_t count;
    int32_t capacity;
    ErpRecord* data;
};

constexpr int kPosMaxRows = 2048;  // rows of a station position file that are searched
constexpr int kPosNameLen = 15;    // characters of a station name in a position file

// Appends the antennas of an ANTEX file (".atx"/".ATX") or of an NGS calibration file (any other name):
// 1 after reading, 0 when the file cannot be opened.
int readpcv(const char* file, AntennaPcvList* pcvs);

// Satellite antenna valid at time (sat non-zero), or receiver antenna of the type text "ANTENNA RADOME"
// (sat 0); null when none.
const AntennaPcv* searchpcv(int sat, const char* type, GnssTime time, const AntennaPcvList* pcvs);

// Position {latitude, longitude (rad), height (m)} of the first row whose name begins with rcv; 0, 0, 0
// when none; unchanged when the file cannot be opened.
void readpos(const char* file, const char* rcv, double* pos);

// 66 ocean-loading values (11 constituents x 6 rows, element constituent * 6 + row) of station sta:
// 1 when found with all six rows, else 0.
int readblq(const char* file, const char* sta, double* odisp);

// Appends the rows of an earth rotation parameter file: 1 after reading, 0 when the file cannot be
// opened or memory runs out (the table is then released).
int readerp(const char* file, ErpTable* erp);

// Earth rotation parameters at a GPS time: erpv = {x pole, y pole (rad), UT1-UTC (s), length of day
// (s/day)}; 1 when the table has rows, else 0.
int geterp(const ErpTable* erp, GnssTime time, double* erpv);
