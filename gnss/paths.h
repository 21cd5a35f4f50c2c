// Paths of the library's file readers and writers: wild-card expansion, time and station keyword
// replacement, paths of a time span, names of compressed inputs, the output-interval test, ephemeris
// orderings, and the trace, command and LEX entry points that do nothing in this system.
//
// Path texts are at most 1,023 characters. Every output path buffer (paths[i], rpath, rpaths[i],
// uncfile) must hold kPathBufSize bytes; a result that does not fit is not written (see each call).
#pragma once

#include <cstdint>
#include <cstdio>

#include "gnss/gnss_types.h"

struct Ephemeris;
struct GloEphemeris;
struct SbasEphemeris;
struct ObsData;
struct NavData;
struct PreciseEphemeris;
struct PreciseClock;
struct RawState;

constexpr int kPathBufSize = 1024;

// Names matching the file-name pattern of path ("*" any run, case ignored), directory part included,
// sorted; at most nmax. A match whose full path does not fit kPathBufSize bytes is left out.
int expath(const char* path, char* paths[], int nmax);

// Creates the directory before the last "/" of path: 0 done or no "/", -1 failed.
int createdir(const char* path);

// Replaces station and time keywords: 1 replaced, 0 none, -1 a time keyword with a zero time or a
// result longer than 1,023 characters (rpath is then empty).
int reppath(const char* path, char* rpath, GnssTime time, const char* rov, const char* base);

// Replaces every occurrence of pat in str (a kPathBufSize buffer): 1 replaced, 0 not found.
// A result longer than 1,023 characters leaves str unchanged and gives -1.
int repstr(char* str, const char* pat, const char* rep);

// Distinct paths for the times from ts to te (at most nmax).
int reppaths(const char* path, char* rpaths[], int nmax, GnssTime ts, GnssTime te, const char* rov,
             const char* base);

// 1 when the name shows a compressed or archived file (uncfile: its uncompressed name), else 0.
int rtk_uncompress(const char* file, char* uncfile);

// Command runner of the library: runs nothing and reports success.
int execcmd(const char* cmd);

// 1 when the GPS time of week of time is a whole multiple of interval (to 0.01 s).
int isrtkintr(GnssTime time, double interval);

// Orders for sorting ephemerides: transmission time, then reference time, then satellite.
int cmpeph(const Ephemeris* a, const Ephemeris* b);
int cmpgeph(const GloEphemeris* a, const GloEphemeris* b);
int cmpseph(const SbasEphemeris* a, const SbasEphemeris* b);

// QZSS LEX receiver format: not decoded by this system.
int input_lexr(RawState* raw, uint8_t data);
int input_lexrf(RawState* raw, FILE* fp);
int gen_lexr(const char* opt, uint8_t* buff);

// Library trace entry points that do nothing (the real trace output is trace()/tracemat()).
void traceopen(const char* file);
void traceclose();
void tracet(int level, const char* format, ...);
void traceobs(int level, const ObsData* obs, int n);
void tracenav(int level, const NavData* nav);
void tracegnav(int level, const NavData* nav);
void tracehnav(int level, const NavData* nav);
void tracepeph(int level, const NavData* nav);
void tracepclk(int level, const NavData* nav);
void traceb(int level, const uint8_t* p, int n);
void tracemat_diag(int level, const double* A, int n, int m, int p, int q);
