// Measurement models: geometric range, azimuth/elevation, dilutions of precision,
// broadcast ionosphere, troposphere and mapping functions, antenna phase-centre
// models, sun and moon positions and carrier smoothing of pseudoranges.
//
// Everything runs in the caller without state except csmooth(), whose
// per-receiver, per-satellite, per-slot state is guarded by one lock held for
// the whole of each call, so tasks may smooth their own sets at the same time.
#pragma once

#include "gnss/gnss_types.h"
#include "gnss/records.h"

// Geometric range (m) with the Sagnac term; e receives the unit line-of-sight
// vector.  -1 when the satellite lies inside the earth.
double geodist(const double* rs, const double* rr, double* e);
// Elevation (rad) of a line-of-sight vector seen from a geodetic position;
// azel (may be null) receives azimuth 0-2pi and elevation.
double satazel(const double* pos, const double* e, double* azel);
// GDOP, PDOP, HDOP, VDOP of ns azimuth/elevation pairs above the mask (rad).
void dops(int ns, const double* azel, double* dop, double elmin);

// Klobuchar L1 ionospheric delay (m); all-zero parameters select the defaults.
double ionmodel(GnssTime t, const double* ion, const double* pos, const double* azel);
double ionmapf(const double* pos, const double* azel);
// Pierce point {lat, lon} (rad) of a shell at height hion over a sphere of radius re; returns the slant
// factor.
double ionppp(const double* pos, const double* azel, double re, double hion, double* posp);

// Saastamoinen tropospheric delay (m); humi is relative humidity 0-1.
double tropmodel(GnssTime time, const double* pos, const double* azel, double humi);
// Niell hydrostatic mapping function; mapfw (may be null) receives the wet one.
double tropmapf(GnssTime time, const double* pos, const double* azel, double* mapfw);

// Receiver antenna range corrections (m) of the three slots; del (may be null)
// is an extra east/north/up offset (m); opt non-zero adds the variations.
void antmodel(const AntennaPcv* pcv, const double* del, const double* azel, int opt, double* dant);
// Satellite antenna range corrections (m) at a nadir angle (rad).
void antmodel_s(const AntennaPcv* pcv, double nadir, double* dant);

// Sun and moon ECEF positions (m) and Greenwich mean sidereal time (rad) at a
// UTC time; erpv holds {x pole, y pole (rad), UT1-UTC (s), ...} (null: all zero).
// Each output may be null.
void sunmoonpos(GnssTime tutc, const double* erpv, double* rsun, double* rmoon, double* gmst);
// The same positions before the rotation: on the equator and equinox of date,
// at a UT1 time.
void sunmoonpos_eci(GnssTime tut, double* rsun, double* rmoon);

// Carrier smoothing of the pseudoranges of a set in place, window ns epochs.
void csmooth(ObsSet* obs, const NavData* nav, int ns);
