// Observation and navigation data-path services, as far as the module needs them
// before that subsystem is built.  This is the least the raw-data frames need.
#pragma once

#include <cstdint>
#include <vector>

#include "ptl/sensor_records.h"
#include "stream/can.h"

// Odometer input: kind 0 takes one 224-byte wheel-speed list of a CAN port, kind 1
// one 112-byte DmiRecord (RAWDMI).  Stand-in: keeps a copy of every record handed
// over (tests read them with ProcRcv_DMI_TakeCollected and
// ProcRcv_DMI_TakeRawRecords); -1 for a null record or another length or kind, else 0.
int ProcRcv_DMI_Process(const void* record, int length, int kind);
// ---- stand-in only ----
std::vector<CanWheelSpeedList> ProcRcv_DMI_TakeCollected();
std::vector<DmiRecord> ProcRcv_DMI_TakeRawRecords();
// The pair (source type, sub-id) that ProcRcv_DMI_SourceExchange gives a source
// code; a code never set gives -1 (no pair).
void ProcRcv_DMI_SourceExchange_SetForTest(int sourceCode, int32_t type, int32_t subId);

// ---- task entries and start-up services (the least start-up and shutdown need) ----
struct HalState;
// Entries of tRecvPrio, tIMURead, tIMUProcess and tEvent (tFPGA and tOBS:
// hal/receive/epoch_intake.h, epoch_handover.h; tNAV:
// hal/receive/nav_task.h).
// Stand-ins: each registers its ring and loops while the run flag is set,
// re-checking it after every wake-up.  tIMUProcess waits on its wake
// semaphore; the others nap.  tIMURead ends at once when no IMU is
// configured (type -1 or 0).
void ProcRcv_NoDelay(HalState* hal);
void ProcRcv_IMU_ReadThread(HalState* hal);
void ProcRcv_IMU_ProcessThread(HalState* hal);
void ProcRcv_EventIn_Thread(HalState* hal);
// Stand-ins: no odometer source is mapped (-1); enabled inputs by the settings;
// the IMU signal handler does nothing.
int ProcRcv_DMI_SourceExchange(int sourceCode, int32_t* result);
int ProcRcv_IsDMIEnabled(HalState* hal, int sourceCode);
void ProcRcv_Imu_SIG_handler(HalState* hal, int value);
// The probe request of the CAN probe and the baseband odometer counters, once a
// cycle of tFPGA.  Stand-ins: do nothing, 0.
int ProcRcv_SendProbeData(HalState* hal);
int ProcRcv_DMICNT(HalState* hal);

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
