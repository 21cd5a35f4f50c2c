// tINSRLT, the timed INS output: the processor timer is phased to fire on whole
// multiples of the smallest INS log interval in GPS time; at every tick the INS
// result for exactly that instant is gathered (queue 1005, value 1005 to
// tPackNoDelay), and the INS output interval and rate are published.
//
// Threads: the task alone writes the receiver state's INS interval and rate
// (atomic stores; GetInsFreq reads them atomically).  Its own state is local to the
// task body.
#pragma once

#include <cstdint>

struct HalState;

// Entry of tINSRLT; ends at once without an IMU.
void ProcPackDist_InsResult(HalState* state);

// The phase error of a GPS time (us) against the interval (us): the time modulo the
// interval, less one interval above half of it, so it lies in (-interval/2, interval/2].
double InsRlt_PhaseError(double gpsUs, double intervalUs);

// The step of one tick from the previous one (seconds of week), across a week
// rollover (a smaller `sow` is taken as 604,800 s later).
double InsRlt_Step(double prevSow, double sow);

// Loads the timer (an EpitInfo) so that it fires on whole multiples of the interval
// of GPS time, first at the next boundary at least 500 us away; false when the clock
// model, the interval or the timer does not allow it yet.
bool InsRlt_PhaseTimer(void* timer, double interval);

// The state one tick leaves and the next one reads.
struct InsRltTickState {
    double interval = 1.0;    // s
    double lastOffset = 0.0;  // us, the last valid clock model reading
    double lastRatio = 0.0;
    bool haveClock = false;
    bool havePrev = false;
    double prevSow = 0.0;
    double lastAdjustSow = 0.0;
    bool discontinuous = false;  // the last tick (tests)
    bool gathered = false;       // the last tick gathered a result (tests)
    double lastPhaseUs = 0.0;    // the last tick's phase error (tests, benchmarks)
    // The phase errors of the ticks since the last correction, unwrapped against
    // the first of them (kPhasesKept at most: past that the oldest after the
    // first are dropped).
    static constexpr int kPhasesKept = 64;
    int phases = 0;
    double phaseUs[kPhasesKept] = {};
};

// One timer tick captured at `tick` (us): gathers the INS result of its instant
// and, about once a second, takes the INS log interval and corrects the timer's
// phase by the median phase error of the ticks since the last correction
// (`timer`: an EpitInfo, may be null in tests).
void InsRlt_Tick(HalState* hal, InsRltTickState* st, void* timer, int64_t tick);
