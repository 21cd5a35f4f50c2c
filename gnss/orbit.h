// Broadcast orbits and clocks: satellite positions, velocities, clock offsets and variances from
// Keplerian, GLONASS and SBAS ephemerides and from almanacs, ephemeris selection, SSR corrections and
// the per-epoch loop. Everything runs in the caller and keeps no state.
//
// Outputs: rs is the satellite state (position m ECEF, then velocity m/s), dts the clock (offset s,
// drift s/s), var a variance (m^2), svh the health (0 healthy, -1 unusable). An unusable record gives
// zeros.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

// Ephemeris options of satpos and satposs.
enum EphOpt {
    EPHOPT_BRDC = 0,    // broadcast
    EPHOPT_PREC = 1,    // precise
    EPHOPT_SBAS = 2,    // broadcast with SBAS corrections
    EPHOPT_SSRAPC = 3,  // broadcast with SSR corrections referred to the antenna phase centre
    EPHOPT_SSRCOM = 4,  // broadcast with SSR corrections referred to the centre of mass
    EPHOPT_LEX = 5,     // QZSS LEX
};

// Variances (m^2) of the accuracy indexes.
double uravar(int ura);     // URA index (Keplerian systems but Galileo, and SBAS)
double sisavar(int sisa);   // Galileo SISA index
double glofvar(int ft);     // GLONASS FT index
double ssruravar(int ura);  // SSR URA class word

int almbadnavmsg(int sys, int health);
void alm2pos(GnssTime time, const Almanac* alm, double* rs, double* dts);

void eph2pos(GnssTime time, const Ephemeris* eph, double* rs, double* dts, double* var);
double eph2clk(GnssTime time, const Ephemeris* eph);
void geph2pos(GnssTime time, const GloEphemeris* geph, double* rs, double* dts, double* var);
double geph2clk(GnssTime time, const GloEphemeris* geph);
void seph2pos(GnssTime time, const SbasEphemeris* seph, double* rs, double* dts, double* var);
double seph2clk(GnssTime time, const SbasEphemeris* seph);

const Ephemeris* seleph(GnssTime time, int sat, int iode, const NavData* nav);
const GloEphemeris* selgeph(GnssTime time, int sat, int iode, const NavData* nav);
const SbasEphemeris* selseph(GnssTime time, int sat, const NavData* nav);

// toe (may be null) receives the whole seconds of the chosen record's reference time.
int ephpos(GnssTime time, GnssTime teph, int sat, const NavData* nav, int iode, double* rs, double* dts,
           double* var, int* svh, int64_t* toe);
int satpos(GnssTime time, GnssTime teph, int sat, int ephopt, const NavData* nav, double* rs, double* dts,
           double* var, int* svh, int64_t* toe);
int satpos_ssr(GnssTime time, GnssTime teph, int sat, const NavData* nav, int opt, double* rs, double* dts,
               double* var, int* svh);
int ephclk(GnssTime time, GnssTime teph, int sat, const NavData* nav, double* dts);

// One state per observation: rs 6 x n, dts 2 x n, var n, svh n, toe n (toe may be null).
void satposs(GnssTime teph, const ObsData* obs, int n, const NavData* nav, int ephopt, double* rs,
             double* dts, double* var, int* svh, int64_t* toe);
