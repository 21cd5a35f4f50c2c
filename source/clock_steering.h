// Receiver clock alignment and PPS steering.  Once a second the output task hands
// the navigation solution over (AdjustTime, SetPPSAdjustSysBias, PTime_AdjustPPS):
// the time counters (TIC) are stepped to follow GNSS time in whole and sub
// milliseconds, the slave is brought into line with the master (the slave
// alignment state), and the PPS timer's counts per second are steered by a
// second-order loop filter so that the PPS edge lies on the second; without
// solutions the clock bias is extrapolated for 100 s, then the counts recorded
// while locked are replayed (holdover).
//
// Threads: everything here runs in the output task.  g_PPSAdjust (but its system
// bias and adjust-active words), the loop filters and the holdover ring belong to
// that task and take no lock.  Words that other tasks read or write are atomics:
// the system bias and the adjust-active flag here, the filtered PPS bias and the
// hold word in BoardStatus, and, through std::atomic_ref, the slave alignment
// state, the slave delay and the time-status bytes of the receiver-state record.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnss/solution.h"

constexpr double PPS_COUNTS = 46875000.0;       // baseband counts per second
constexpr int PPS_PATTERN_NUM = 1800;           // holdover ring values
constexpr double PPS_LOCK_ERROR = 5e-8;         // locked below (values recorded)
constexpr double PPS_ON_ERROR = 1e-7;           // PPS output on below
constexpr double PPS_OFF_ERROR = 0.00055;       // PPS output off above
constexpr double SLAVE_STEP_LATENCY = 4.48e-7;  // added to every slave step (21 counts)

// Running statistic.
struct Statistic {
    double mean;   // mean of the samples' offsets from the base
    double mean2;  // mean of their squares
    int32_t count;
    double max;
    double min;
    double base;  // the first sample rounded down
    int32_t baseSet;
};

// The steering state.
struct PPSAdjust {
    std::atomic<double> sysBias;  // last solution bias or its extrapolation, s
    double lastPPSDiff;           // master's PPS difference at the last step, s
    double deltaUTC;
    double biasRate;     // change of the bias between the last two solutions, s/s
    double lastTARStep;  // master's last TAR step, s (above 5e-5: settling)
    uint32_t tarSecond;  // TIC second of that step + its whole seconds + 1
    int8_t stopCount;    // steering steps still to skip
    int8_t newBias;      // a solution bias arrived since the last step
    std::atomic<int8_t> adjustActive;
    int32_t driftStarted;
    uint32_t extrapCount;  // steps since the last solution bias
    Statistic drift;       // second differences of the system bias
};
extern PPSAdjust g_PPSAdjust;

// Loop filter instance: last two inputs and outputs of the second-order filter;
// sample count, two further outputs and the offset of the three-stage variant.
struct ClkLoopFilterPara {
    double x[2];  // x[0] the last input
    double y[2];  // y[0] the last output
    int32_t count;
    double z[2];  // three-stage variant's outputs
    double offset;
};
extern ClkLoopFilterPara m_ClkLoopFilterPara[2];

// Holdover ring: counts per second recorded while locked.
struct ValPattern {
    uint32_t val[PPS_PATTERN_NUM];
    uint32_t oldest;
    uint32_t write;
    uint32_t replay;
    uint32_t recording;
};
extern ValPattern m_ValPattern;

void AdjustTime(const Solution* solution);
int SetPPSAdjustSysBias(double bias);
double GetPPSAdjustSysBias();
void SetPPSAdjustTAR(double step);
double GetPPSAdjustTAR();
int SetPPSAdjustStatus(int status);
int GetPPSAdjustStatus();
void SetPPSAdjustStopTimes(int count);
void SetPPSAdjustDeltaUTC(double seconds);
double GetPPSAdjustDeltaUTC();
int IsEnableSetTAR(uint32_t ticSecond);
int IsValidTARBias(double step);
int PTime_Reset(int pb);
int PTime_AdjustTAR(double masterStep, double slaveOffset);
int PtlBpSetTAR(int seconds, int fraction, int pb);
int PTime_AdjustSlaveTAR(double offset);
void PTime_AdjustPPS(uint32_t week, uint32_t ticSecond, uint32_t ticFraction);
int PTime_AlignPPS();
int32_t CalcModeVal(double error);
uint32_t ProcT_ModeAdjsut(double error);
double ClkLoopFilter_2Order(int instance, double input);
double ClkLoopFilter(int run, int instance, double input);
int ClkLoopFilterReset(int instance);

void InitStatistic(Statistic* s);
void AddEnum(Statistic* s, double x);
int GetStatisticCount(const Statistic* s);
double GetMean(const Statistic* s);
double GetStdVar(const Statistic* s);
double GetMax(const Statistic* s);
double GetMin(const Statistic* s);
double GetPeakToPeak(const Statistic* s);

// Back to the start-up state (steering off, filters, statistic and ring cleared).
void PTime_ResetState();
