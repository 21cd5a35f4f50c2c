// Records of the baseband decoder's navigation data that the subframe decoders
// write: the GLONASS almanac of one slot and the BeiDou GEO grid ionosphere.
// NavData (gnss/records.h) reaches them through its galm and ionoGrid pointers.
#pragma once

#include <cstdint>
#include <type_traits>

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
    int32_t size[3];     // latitudes, longitudes, heights
    double earthRadius;  // km
    double lats[3];      // first, last, step (deg)
    double lons[3];
    double hgts[3];   // km
    double* delay;    // 321 vertical delays (m)
    float* variance;  // 321 variances
};

// Empty forms.
void clearGloAlmanac(GloAlmanac* a);                             // slot 0, health -1, rest zero
void initIonoGrid(IonoGrid* g, double* delay, float* variance);  // the fixed geometry, values zero

// BeiDou D2 integrity and differential-correction store (arrays by PRN - 1), kept
// in the baseband decoder state; all zero when the state is made.
struct D2Integrity {
    uint8_t bdid[18];     // PRNs listed by the BDID bits, 0 for empty places
    uint8_t udre[63];     // accepted 4-bit UDRE index
    uint8_t dtudre[63];   // the index that came with the accepted dt
    double dt[63];        // accepted equivalent clock correction (m)
    uint8_t lastpage;     // page number of the last subframe 2 or 3 handled
    uint8_t lastsub;      // 2 or 3
    double dtalt[63];     // alternative dt (m)
    uint8_t udrealt[63];  // alternative UDRE index
    uint8_t dtcount[63];  // confirmations of the accepted dt
    uint8_t dtaltcount[63];
    uint8_t udrecount[63];
    uint8_t udrealtcount[63];
    uint8_t sath2[63];  // by sending PRN, the SatH2 field of its last subframe 2
    uint8_t udreto15[63];
    uint8_t udrefrom15[63];
    uint8_t dtzero[63];
};
static_assert(std::is_standard_layout_v<D2Integrity>);
