// Single-point positioning: pseudorange corrections, code residuals, robust screening, Doppler
// velocity and the estimator that searches satellite subsets and excludes faulty satellites.
//
// Everything runs in the caller's thread and keeps no state between calls; the candidate records
// of the subset search are one heap block per call (an allocation failure is fatal), so any thread
// may call pntpos with its own work area. The only program-wide item is the code standard-deviation
// accessor hook (an atomic pointer, for tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "gnss/rtk.h"
#include "gnss/solution.h"

constexpr int kPntMaxObs = 64;     // observations of one epoch the positioning uses
constexpr int kPntNx = 10;         // state vector
constexpr int kPntNp = 8;          // estimated states
constexpr int kPntMsgSize = 256;   // room of the message text
constexpr int kPntNGroups = 6;     // clock-group arrays (groups 0-4 and an empty group 5)
constexpr int kPntMaxRanked = 13;  // ranked satellites of the combinations
constexpr int kPntRecords = 292;   // candidate records of the search

// Caller-supplied arrays of the positioning (15,376 bytes): two sets, the selector chooses one.
struct PositioningWorkArea {
    int32_t selector;  // 0 set A, other values set B
    uint8_t reserved[12];
    double rs[2][kPntMaxObs * 6];    // satellite position/velocity
    double dts[2][kPntMaxObs * 2];   // satellite clock bias/drift
    double azel[2][kPntMaxObs * 2];  // azimuth/elevation
    uint8_t unused[2048];
    int32_t svh[2][kPntMaxObs];   // health
    double vare[2][kPntMaxObs];   // ephemeris variance
    double resp[2][kPntMaxObs];   // code residual
    int32_t iarr[2][kPntMaxObs];  // int array of satposs
};
static_assert(sizeof(PositioningWorkArea) == 15376 && std::is_standard_layout_v<PositioningWorkArea>);
static_assert(offsetof(PositioningWorkArea, rs) == 16 && offsetof(PositioningWorkArea, dts) == 6160);
static_assert(offsetof(PositioningWorkArea, azel) == 8208 && offsetof(PositioningWorkArea, unused) == 10256);
static_assert(offsetof(PositioningWorkArea, svh) == 12304 && offsetof(PositioningWorkArea, vare) == 12816);
static_assert(offsetof(PositioningWorkArea, resp) == 13840 && offsetof(PositioningWorkArea, iarr) == 14864);

// One candidate of the subset search.
struct SubsetRecord {
    double x[kPntNp];
    double Q[kPntNp * kPntNp];
    uint8_t exsat[MAXSAT];  // exclusion table
    int32_t sats[MAXSAT];   // included satellites, 0-terminated when fewer
    int32_t count;          // well-fitting residuals
    double score;
    int32_t index;
};

// Entry: 1 valid solution, 0 none (msg, kPntMsgSize characters, receives the reason; the
// solution's failure code is set). ssat (198 records) may be null.
int pntpos(const ObsData* obs, int n, const NavData* nav, const ProcessingOptions* opt, Solution* sol,
           PositioningWorkArea* work, SatStatus* ssat, char* msg);
int pntpos_cs(const ObsData* obs, int n, const NavData* nav, const ProcessingOptions* opt, Solution* sol,
              PositioningWorkArea* work, SatStatus* ssat, char* msg);

// Measurement model.
double prange(const ObsData* obs, const NavData* nav, const double* azel, int iter,
              const ProcessingOptions* opt, double* var);
int ionocorr(GnssTime time, const NavData* nav, int sat, const double* pos, const double* azel, int ionoopt,
             double* ion, double* var);
int tropcorr(GnssTime time, const NavData* nav, const double* pos, const double* azel, int tropopt,
             double* trp, double* var);
int rescode(int iter, const ObsData* obs, int n, const double* rs, const double* dts, const double* vare,
            const int* svh, const NavData* nav, const double* x, const ProcessingOptions* opt, double* v,
            double* H, double* var, double* azel, int* vsat, double* resp, int* ns, SatStatus* ssat,
            int screen);
// flags must hold n ints; velocity non-zero selects the Doppler mode.
void validres(const double* v, int n, const int* sats, SatStatus* ssat, double window, int* flags,
              const ProcessingOptions* opt, int velocity);
int cmpres(const void* a, const void* b);
int valsol(const double* azel, const int* vsat, int n, const ProcessingOptions* opt, const double* v, int nv,
           int nx, char* msg);
void estvel(const ObsData* obs, int n, const double* rs, const double* dts, double dt, const NavData* nav,
            const ProcessingOptions* opt, Solution* sol, const double* azel, const int* vsat,
            SatStatus* ssat);
double gettgd_frq(int sat, const NavData* nav, int code);
void getsatpts(PositioningWorkArea* work, int selector, double** rs, double** dts, double** azel, int** svh,
               double** vare, double** resp, int** iarr);

// Estimator.
int estpos_cs(const ObsData* obs, int n, const NavData* nav, const ProcessingOptions* opt, double* x,
              const double* rs, const double* dts, const double* vare, const int* svh, int screen, int* vsat,
              double* resp, double* Q);
void checksysres(int* vsat, double* resp, const ObsData* obs, int n, ProcessingOptions* opt, int groups,
                 double* x, double* Q);
int cmpobssnr(const void* a, const void* b);
int cmpss(const void* a, const void* b);
int cmpdouble(const void* a, const void* b);
void inittwiddle(int M, int N, int* p);
int twiddle(int* x, int* y, int* z, int* p);
void setexsat(const int* ranked, int N, const int* p, uint8_t* table);
double getcost(const double* v, const double* var, int n, int* count);

// Code standard deviation (0.001 m units, 0 = not given) of a slot: the observation record carries
// none, so it reads 0 unless a hook is installed (tests).
typedef uint16_t codestd_hook_t(const ObsData* obs, int slot);
void pntposSetCodeStdHook(codestd_hook_t* hook);
uint16_t obsCodeStd(const ObsData* obs, int slot);
