// Observation and navigation data-path services, as far as the module needs them
// before that subsystem is built.  This is the least the raw-data frames need.
#pragma once

#include <cstdint>
#include <vector>

#include "ptl/sensor_records.h"
#include "stream/can.h"

// The odometer intake: hal/receive/odometer.h.
#include "hal/receive/odometer.h"

// ---- task entries and start-up services (the least start-up and shutdown need) ----
struct HalState;
// Entry of tNAV (tFPGA and tOBS: hal/receive/epoch_intake.h, epoch_handover.h;
// tIMURead, tIMUProcess and tEvent: hal/receive/imu_task.h; tRecvPrio:
// hal/receive/receive_task.h).  Stand-in: registers its ring and waits on its
// wake semaphore while the run flag is set, re-checking it after every wake-up.
void ProcRcv_NAV_Thread(HalState* hal);

// ---- the navigation hand-over (the least the RTCM input needs) ----
// Hands the satellite's ephemeris (result 2) or the system's ionosphere/UTC
// parameters (result 9) of `nav` over; mode 0 from the baseband, 1 from RTCM.
// Called with the navigation-data lock held.  Stand-in: records each call
// (ProcRcv_TakeNavHandOvers) and does nothing else.
struct NavData;
void ProcRcv_UpdateNav(HalState* hal, NavData* nav, int sat, int result, int mode);
struct NavHandOver {
    int sat, result, mode;
};
std::vector<NavHandOver> ProcRcv_TakeNavHandOvers();

// ---- satellite visibility (the least the solution step needs) ----
// CalcSatVis2 clears the seven visibility records of the state and, when a sky was
// given with CalcSatVis2_SetSky, copies its seven records in.
struct SatVis2Record;
void CalcSatVis2(HalState* hal);
void CalcSatVis2_SetSky(const SatVis2Record* seven);  // null: none
