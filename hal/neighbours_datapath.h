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
// Entries of tNAV, tIMURead, tIMUProcess and tEvent (tFPGA and tOBS:
// hal/receive/epoch_intake.h, epoch_handover.h; tRecvPrio: hal/receive/receive_task.h).
// Stand-ins: each registers its ring and loops while the run flag is set,
// re-checking it after every wake-up.  tNAV and tIMUProcess wait on their
// wake semaphores; the others nap.  tIMURead ends at once when no IMU is
// configured (type -1 or 0).
void ProcRcv_NAV_Thread(HalState* hal);
void ProcRcv_IMU_ReadThread(HalState* hal);
void ProcRcv_IMU_ProcessThread(HalState* hal);
void ProcRcv_EventIn_Thread(HalState* hal);
// Stand-in: the IMU signal handler does nothing.
void ProcRcv_Imu_SIG_handler(HalState* hal, int value);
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

// ---- the INS result of an instant (the least the timed INS output needs) ----
// Builds the InsPvaRecord of GPS week/seconds `sow` (timed 1 from the timed output)
// and queues it on 1005 (1006 when not timed), then wakes tPackNoDelay with the
// queue's id.  Stand-in: the record follows a scripted trajectory (a straight
// eastward run at 10 m/s from 30 N 114 E, status INS_SOLUTION_GOOD) and each
// call's instant is kept (ProcRcv_TakeGathered).
int ProcRcv_GatherImuResult(HalState* hal, int week, int timed, double sow);
struct GatheredInstant {
    int week;
    double sow;
};
std::vector<GatheredInstant> ProcRcv_TakeGathered();

// Announces a propagate record of the INS engine to MainApp: signal 48 with
// value 2 (KXIPC_SendSig(1, 48, 2)) and nothing else.  Stand-in until the IMU
// and event-mark tasks are built.
void ProcRcv_SendPropagate();

// ---- satellite visibility (the least the solution step needs) ----
// CalcSatVis2 clears the seven visibility records of the state and, when a sky was
// given with CalcSatVis2_SetSky, copies its seven records in.
struct SatVis2Record;
void CalcSatVis2(HalState* hal);
void CalcSatVis2_SetSky(const SatVis2Record* seven);  // null: none
