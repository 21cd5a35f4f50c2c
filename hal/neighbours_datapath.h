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
// Entry of tRecvPrio (tFPGA and tOBS: hal/receive/epoch_intake.h,
// epoch_handover.h; tNAV: hal/receive/nav_task.h; tIMURead, tIMUProcess and
// tEvent: hal/receive/imu_task.h).  Stand-in: registers its ring and naps while
// the run flag is set, re-checking it after every wake-up.
void ProcRcv_NoDelay(HalState* hal);
// Stand-ins: no odometer source is mapped (-1); enabled inputs by the settings.
int ProcRcv_DMI_SourceExchange(int sourceCode, int32_t* result);
int ProcRcv_IsDMIEnabled(HalState* hal, int sourceCode);
// The probe request of the CAN probe and the baseband odometer counters, once a
// cycle of tFPGA.  Stand-ins: do nothing, 0.
int ProcRcv_SendProbeData(HalState* hal);
int ProcRcv_DMICNT(HalState* hal);

