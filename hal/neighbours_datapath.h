// Observation and navigation data-path services, as far as the module needs them
// before that subsystem is built.  This is the least the raw-data frames need.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/can.h"

// Odometer input from a CAN port: kind 0 takes one 224-byte wheel-speed list.
// Stand-in: keeps a copy of every list handed over (tests read them with
// ProcRcv_DMI_TakeCollected); -1 for a null record or another length or kind, else 0.
int ProcRcv_DMI_Process(const void* record, int length, int kind);
// ---- stand-in only ----
std::vector<CanWheelSpeedList> ProcRcv_DMI_TakeCollected();

// ---- task entries and start-up services (the least start-up and shutdown need) ----
struct HalState;
// Entries of tRecvPrio, tFPGA, tOBS, tNAV, tIMURead, tIMUProcess and tEvent.
// Stand-ins: each registers its ring and loops while the run flag is set,
// re-checking it after every wake-up.  tOBS, tNAV and tIMUProcess wait on their
// wake semaphores; the others nap.  tFPGA is the timer-driven epoch: once the
// MainApp-ready flag is set it pushes one rover epoch (17,504 bytes, one
// observation stamped with the current time) per observation interval into
// shared channel 0 and signals MainApp with 48/0.  tIMURead ends at once when no
// IMU is configured (type -1 or 0).
void ProcRcv_NoDelay(HalState* hal);
void ProcRcv_FPGA_Thread(HalState* hal);
void ProcRcv_OBS_Thread(HalState* hal);
void ProcRcv_NAV_Thread(HalState* hal);
void ProcRcv_IMU_ReadThread(HalState* hal);
void ProcRcv_IMU_ProcessThread(HalState* hal);
void ProcRcv_EventIn_Thread(HalState* hal);
// Stand-ins: no odometer source is mapped (-1); enabled inputs by the settings; raw
// output when a stream transmits in mode 17; the IMU signal handler does nothing.
int ProcRcv_DMI_SourceExchange(int sourceCode, int32_t* result);
int ProcRcv_IsDMIEnabled(HalState* hal, int sourceCode);
int ProcRcv_IsOutRaw(HalState* hal);
void ProcRcv_Imu_SIG_handler(HalState* hal, int value);
// Epochs the timer-driven tFPGA has pushed (stand-in only).
int ProcRcv_EpochsSent();

// ---- satellite visibility and receiver-time reset (the least the solution step needs) ----
// Stand-ins: record their calls.  ProcRcv_ResetTime also clears the time-verified flag.
// CalcSatVis2 clears the seven visibility records of the state and, when a sky was
// given with CalcSatVis2_SetSky, copies its seven records in.
struct SatVis2Record;
void CalcSatVis2(HalState* hal);
void CalcSatVis2_SetSky(const SatVis2Record* seven);  // null: none
int ProcRcv_ResetTime(HalState* hal, void* unused, int mode);
