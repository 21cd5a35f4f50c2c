// Time systems: calendar and week conversions, GPS/Galileo/BDS/GLONASS/UTC
// scale shifts through the leap-second table, week-number resolution, time
// text, and the system clock ticks.
//
// Program-wide state kept here and how it is shared between tasks:
//  - the leap-second table: one lock; every search, copy, extension and
//    replacement holds it, so no reader sees a half-written table;
//  - the GPS reference week and the clock offset of timeget(): atomics;
//  - the text buffer of time_str(): one per thread (valid until the same
//    thread calls time_str again).
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "platform/clock.h"  // tickgetus, tickget, sleepms

struct NavData;

// Leap-second table: rows of {year, month, day, hour, minute, second,
// UTC - GPS (s)}, newest first, ended by the first row whose year is not > 0.
constexpr int LEAP_COLS = 7;
constexpr int LEAP_ROWS = 65;       // rows of the program-wide table
constexpr int LEAP_COPY_ROWS = 64;  // rows of every copy (3,584 bytes)

constexpr int64_t GPST0_SEC = 315964800;  // 1980-01-06 00:00:00
constexpr int64_t GST0_SEC = 935280000;   // 1999-08-22 00:00:00
constexpr int64_t BDT0_SEC = 1136073600;  // 2006-01-01 00:00:00
constexpr int64_t J2000_SEC = 946728000;  // 2000-01-01 12:00:00
constexpr int WEEK_SEC = 604800;

// Calendar and week conversions.
GnssTime epoch2time(const double* ep);
void time2epoch(GnssTime t, double* ep);
GnssTime gpst2time(int week, double sec);
double time2gpst(GnssTime t, int* week);
GnssTime gst2time(int week, double sec);
double time2gst(GnssTime t, int* week);
GnssTime bdt2time(int week, double sec);
double time2bdt(GnssTime t, int* week);
GnssTime timeadd(GnssTime t, double sec);
double timediff(GnssTime t1, GnssTime t2);
double time2sec(GnssTime t, GnssTime* day);
double time2doy(GnssTime t);

// Scale shifts.
GnssTime gpst2utc(GnssTime t);
GnssTime utc2gpst(GnssTime t);
double gpst2utcleaps(GnssTime t);
GnssTime gpst2bdt(GnssTime t);
GnssTime bdt2gpst(GnssTime t);
GnssTime glot2gpst(GnssTime ref, double tod);
void GetGloNavTime(GnssTime* out, unsigned int tk, int day, int interval, int count);
double utc2gmst(GnssTime t, double ut1_utc);

// Week numbers.
int GetGpsRefWeek();
void SetGpsRefWeek(int week);
int adjgpsweek(int week);
int adj_almweek(GnssTime t, int sys, int week);

// Leap-second table.
int checkutc(GnssTime t, NavData* nav, int sys);
void UpdateLeapTable(const double* src);  // 64 rows x 7 doubles
void GetLeapTable(double* dst);           // 64 rows x 7 doubles
int read_leaps(const char* file);

// Text.
double str2num(const char* s, int i, int n);
int str2time(const char* s, int i, int n, GnssTime* t);
void time2str(GnssTime t, char* s, int n);
char* time_str(GnssTime t, int n);

// System clock (calendar time; the microsecond tick is platform/clock.h).
GnssTime timeget();
void timeset(GnssTime t);
