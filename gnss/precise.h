// Precise-product files and precise orbits and clocks: SP3 orbit/clock files into the precise-epoch list
// of NavData, satellite antenna records, DCB and FCB files, interpolation of precise positions and
// clocks, and the satellite antenna phase-centre offset of the ionosphere-free combination.
//
// Everything runs in the caller and takes no lock; callers serialise access to their NavData.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

struct StationInfo;

constexpr int kPephWindow = 11;        // epochs of the interpolation window (degree 10)
constexpr double kPephExtrap = 900.0;  // s allowed before the first or after the last epoch

// Reads every SP3 file matching the pattern into the precise-epoch list, then sorts and combines it.
// opt bit 1: ignore predicted values; bit 2: ignore values not predicted; bit 4: keep epochs of equal time.
void readsp3(const char* file, NavData* nav, int opt);
// Satellite antenna records from an antenna file at a time: 1, or 0 when the file cannot be read.
int readsap(const char* file, GnssTime time, NavData* nav);
// Code biases of DCB files; sta (three records, may be null) names the receivers. 1, or 0 when the path
// buffers cannot be allocated.
int readdcb(const char* file, NavData* nav, const StationInfo* sta);
// Fractional cycle biases of FCB files: 1, or 0 when the path buffers cannot be allocated.
int readfcb(const char* file, NavData* nav);

// ECEF antenna phase-centre offset (m) of a satellite at position rs; dant is left as the caller set it
// (zero) when no offset can be formed.
void satantoff(GnssTime time, const double* rs, int sat, const NavData* nav, double* dant);

// Precise position and velocity rs[6], clock dts[2] (s, s/s) and variance (may be null): 1 or 0.
// opt non-zero adds the satellite antenna offset.
int peph2pos(GnssTime time, int sat, const NavData* nav, int opt, double* rs, double* dts, double* var);

// Inner operations.
// Position rs[3] and clock dts[0] from the precise epochs; vare, varc (may be null) their variances.
int pephpos(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* vare, double* varc);
// Clock dts[0] from the clock list (1 with dts unchanged when the list does not cover the time).
int pephclk(GnssTime time, int sat, const NavData* nav, double* dts, double* varc);
int code2sys(char code);
int cmppeph(const PreciseEphemeris* a, const PreciseEphemeris* b);
int cmpfcb(const FcbRecord* a, const FcbRecord* b);
