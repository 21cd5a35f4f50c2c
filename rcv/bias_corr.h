// Corrections of the decoded observation sets: millisecond repair of pseudoranges,
// inter-channel biases, GLONASS frequency-channel biases, and the master/slave
// time offset.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "gnss/solution.h"
#include "rcv/glo_bias.h"

// Inter-channel bias rows (variants 0-2) of 15 columns (m).
extern double g_icb[3][15];

int kavex_estpsrms(GnssTime t, ObsSet* obs, const NavData* nav, Solution* sol, int flag);
int kavex_estpsrms_slave(GnssTime t, double x, const ObsSet* master, ObsSet* slave);
void kavex_icbcorr(ObsSet* obs, const RcvSettings* settings, int variant);
void kavex_golifbcorr(ObsSet* obs, const RcvSettings* settings);
double kavex_est_msdelay(const ObsSet* master, const ObsSet* slave, double baseline);
// qsort ordering of two doubles with a 1e-9 tolerance.
int cmppsr(const void* a, const void* b);
void kavex_setgnssifb(const double* values);
void kavex_getgnssifb(double* values);
// Writes the row into text (at least 256 bytes); the length written.
int kavex_loggnssifb(char* text);
int is_geo(int sat);

// Two integer flags and the code and phase standard-deviation tables.
struct IcbVarRecord {
    int32_t flag[2];
    double code[24];
    double phase[24];
};
void kavex_initvar(IcbVarRecord* rec, double x);
