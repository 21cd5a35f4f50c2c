// RTK control record, per-satellite status, processing and solution option defaults, the status file
// and the message text of a control record.
//
// The RTK engine itself runs in MainApp; this library keeps the record initialisers that give its
// working records their starting values and sizes.
//
// Program-wide state: the status file (its stream and path template) is one lock's: rtkopenstat,
// rtkclosestat and the writers hold it for their whole call. Everything else works on the caller's
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/solution.h"

constexpr int kNumFreqMax = 6;          // frequencies of the option record
constexpr int kRtkSolBlocks = 5;        // solution blocks of a control record
constexpr int kRtkPppBlocks = 20;       // blocks of the PPP-mode array
constexpr int kRtkErrMsgLen = 4096;     // characters of the message text
constexpr int kRtkStatBufSize = 32768;  // room rtkoutstat's text buffer must have
constexpr float kSolTimeOffsetEmpty = 10000.0f;

// Per-satellite status of a control record (1,992 bytes). The first 56 bytes are the satellite-table
// entry of the solution record handed to the output task.
struct SatStatus {
    uint8_t sys;  // system bit
    uint8_t vs;   // valid: used in the solution
    uint8_t vs2;  // second valid flag
    uint8_t reserved0[5];
    double azel[2];  // azimuth, elevation (rad)
    uint8_t snr[3];  // 0.25 dB-Hz, slot 0 written by the positioning
    uint8_t reserved1[29];
    double resp;       // last code residual (m)
    double iono;       // ionosphere delay of the last code residual (m)
    double trop;       // troposphere delay of the last code residual (m)
    int32_t outlier;   // code-outlier counter
    int32_t reset[2];  // outlier-reset counters (set after a rejected Doppler)
    int32_t gloChannel;
    int32_t aux[2];     // cleared with each single-point solution
    int32_t fixAux[4];  // cleared with each single-point solution in fixed mode
    uint8_t reserved2[1872];
};
static_assert(sizeof(SatStatus) == 1992 && std::is_standard_layout_v<SatStatus>);
static_assert(offsetof(SatStatus, vs) == 1 && offsetof(SatStatus, vs2) == 2);
static_assert(offsetof(SatStatus, azel) == 8 && offsetof(SatStatus, snr) == 24);
static_assert(offsetof(SatStatus, resp) == 56 && offsetof(SatStatus, iono) == 64);
static_assert(offsetof(SatStatus, trop) == 72 && offsetof(SatStatus, outlier) == 80);
static_assert(offsetof(SatStatus, reset) == 84 && offsetof(SatStatus, gloChannel) == 92);
static_assert(offsetof(SatStatus, aux) == 96 && offsetof(SatStatus, fixAux) == 104);

// Solution output options.
struct SolutionOptions {
    int32_t position_format;  // 0 lat/lon/height, 1 ECEF, 2 ENU baseline, 3 NMEA
    int32_t time_system;      // 0 GPST, 1 UTC, 2 JST
    int32_t time_format;      // 0 week/seconds, 1 calendar
    int32_t time_decimals;
    int32_t angle_format;  // 0 degrees, 1 d/m/s
    int32_t output_header;
    int32_t output_velocity;
    int32_t datum;        // 0 WGS84, 1 Tokyo
    int32_t height_type;  // 0 ellipsoidal, 1 geodetic
    double nmea_interval[2];
    char separator[64];
    double max_solution_std;
};
static_assert(std::is_standard_layout_v<SolutionOptions>);

extern const ProcessingOptions prcopt_default;
extern const SolutionOptions solopt_default;
extern const double chisqr[100];  // chi-square thresholds, 1-100 degrees of freedom
extern const double lam_carr[7];  // carrier wavelengths by slot (m)

// One positioning filter's working record.
struct RtkControl {
    Solution sol[kRtkSolBlocks];  // sol[0] the current (previous) solution
    Solution* solbuf;             // 20 blocks, PPP modes 6-10 only
    double aux[6];
    int32_t nx;  // filter states
    int32_t na;  // fixed states
    int32_t aux2[2];
    double* x;   // float states nx x 1
    double* P;   // nx x nx
    double* xa;  // fixed states na x 1
    double* Pa;  // na x na
    uint32_t words[36];
    int32_t aux3;
    SatStatus ssat[MAXSAT];
    int32_t neb;                     // message length
    char errbuf[kRtkErrMsgLen + 1];  // message text (room for a terminator after 4,096 characters)
    ProcessingOptions opt;
};
static_assert(std::is_standard_layout_v<RtkControl>);

void rtkinit(RtkControl* rtk, const ProcessingOptions* opt);
void rtkfree(RtkControl* rtk);
int rtkgetib(int sat, int f, const ProcessingOptions* opt);
void errmsg(RtkControl* rtk, const char* format, ...) __attribute__((format(printf, 2, 3)));

int rtkopenstat(const char* file, int level);
void rtkclosestat();
// Writes the status lines of the current solution; buff holds kRtkStatBufSize characters.
int rtkoutstat(RtkControl* rtk, char* buff);

// State counts of the options: base, ionosphere, troposphere, hardware-bias, fixed and filter states.
int rtkNumBase(const ProcessingOptions* opt);
int rtkNumIono(const ProcessingOptions* opt);
int rtkNumTrop(const ProcessingOptions* opt);
int rtkNumHwBias(const ProcessingOptions* opt);
int rtkNumFixed(const ProcessingOptions* opt);
int rtkNumStates(const ProcessingOptions* opt);
// An empty solution block: cleared, time offset 10,000.
void rtkEmptySolution(Solution* sol);
