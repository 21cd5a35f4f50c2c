// GLONASS inter-frequency bias tables: the named rows per base-receiver brand, the
// two installed sets (own and base), the receiver's own calibration and the
// installers; and the receiver settings the observation corrections read.
#pragma once

#include <cstdint>

#include "ipc/config_block.h"
#include "platform/os.h"

constexpr int kGloIfbChannels = 15;  // frequency channels -7..+7, column k + 7
constexpr int kGloIfbRows = 20;
// Bias rows: 0-2 code on L1, L2 and the third frequency, 3-5 carrier phase on the
// same.  Every installer, the observation corrections, the SETGLOIFB text and the
// configuration file's [GLOIFB] keys use this one order (the file's phase keys
// hold rows 3 and 4, its code keys rows 0 and 1).
constexpr int kGloBiasRows = 6;

struct GloIfbRow {
    char name[64];
    double bias[kGloBiasRows][kGloIfbChannels];  // m
    double cpb[4];                               // code-phase biases, RTCM 1230 order (m)
    uint8_t useCpb;                              // non-zero: install cpb instead of the rows
};

struct GloIfbTable {
    int32_t count;  // 0-20
    GloIfbRow rows[kGloIfbRows];
};

struct GloBiasSet {
    uint32_t install;                            // reset to 0 by every install
    double bias[kGloBiasRows][kGloIfbChannels];  // m
    uint8_t phaseFlags[kGloIfbChannels];         // bit 0 L1, bit 1 L2 phase bias; channel 0: 3 once installed
    char name[64];                               // upper-cased descriptor of the last row installed by name
    double cpb[4];
    uint8_t cpbInstalled;
};

// What the observation corrections and the bias installers read of the receiver's
// settings; held by the receiver state and handed down at start-up.
struct RcvSettings {
    int32_t nfreq;  // observation slots processed (3)
    GloBiasSet own_glo_bias;
    GloBiasSet base_glo_bias;
    GloIfbTable gloIfbTable;
    SEM_ID lock;                   // the receiver state's lock (binary); null: no lock
    const HalConfigBlock* config;  // posMode[0], navSys, rtkTimeout; null: defaults
};

// Hands the settings down (null: none; the routines then take no lock).
void Rcv_SetSettings(RcvSettings* settings);
RcvSettings* Rcv_GetSettings();
int Rcv_PosMode(const RcvSettings* settings);  // 0 without a configuration block

// The receiver's own biases: 3 hardware variants x (code L1, code L2, phase L1, phase L2).
extern const double g_ifb_oneself[3][4][kGloIfbChannels];

int kavex_getdefaultifb(GloIfbTable* table, int variant);
int kavex_getdefaultifb_backup(GloIfbTable* table, int variant);
int kavex_setgloifb(GloBiasSet* set, const GloIfbTable* table, const char* descriptor);
int kavex_setgloifb_rtcm1230(GloBiasSet* set, const double* biases, int zeroFlag, int variant);

// A table's row count as read: at most 20, 0 below 0.
int GloIfbTable_Rows(const GloIfbTable* table);
