// Records of the baseband decoder's navigation data that the subframe decoders
// write: the GLONASS almanac of one slot and the BeiDou GEO grid ionosphere.
// NavData (gnss/records.h) reaches them through its galm and ionoGrid pointers.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"

constexpr int kGloAlmanacs = 27;  // one per GLONASS slot
constexpr int kIonoGridPoints = 321;

// GLONASS almanac of one slot (units: s, rad, s/rev).
struct GloAlmanac {
    int32_t slot;     // n_A, 0 in an empty entry
    int32_t health;   // C_n, -1 in an empty entry
    int32_t mode;     // M_n
    int32_t channel;  // H_n, frequency channel -7..+6
    GnssTime toa;     // reference time
    double eccentricity;
    double inclination;  // Delta i + 63 deg
    double lambda;       // longitude of the first ascending node of the day
    double perigee;      // omega
    double tLambda;      // time of the ascending node, s of the day
    double tau;          // clock offset
    double dT;           // draconian period correction
    double dTdot;        // its rate
};
static_assert(sizeof(GloAlmanac) == 96);

// BeiDou grid ionosphere of the GEO D2 message: 20 latitudes x 16 longitudes.
struct IonoGrid {
    GnssTime time;
    int32_t size[3];  // latitudes, longitudes, heights
    double earthRadius;  // km
    double lats[3];      // first, last, step (deg)
    double lons[3];
    double hgts[3];      // km
    double* delay;       // 321 vertical delays (m)
    float* variance;     // 321 variances
};

// Empty forms.
void clearGloAlmanac(GloAlmanac* a);          // slot 0, health -1, rest zero
void initIonoGrid(IonoGrid* g, double* delay, float* variance);  // the fixed geometry, values zero
