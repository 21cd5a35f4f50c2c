// Baseband and board-hardware services, as far as start-up, the stream bring-up
// and the board monitoring need them before that subsystem is built.  Each is the
// least the caller needs; the baseband and board subsystem replaces this file.
#pragma once

#include <cstdint>

#include "gnss/records.h"

struct HalState;
struct Stream;

// The board status block: the baseband-loaded flag and the time-steering hold.
struct GbStatus {
    int32_t pbLoaded;  // 1 when both baseband processors were loaded
    int32_t timeHold;  // while set, time and PPS steering do nothing
};
GbStatus* GB_GetStatus();

// Board services at start-up.  Stand-ins: do nothing, 0.
int ProcBoardTest_OnBoardCheck();
int ProcBoardTest_Init();
int ProcBIST_Init();
int ProcLED_Init();
int PMICSetVoltage();
int VxPinMux_DevPinMuxSet(int deviceCode, int on);
// Power chip: switching off is recorded by the simulated board, never done.
int PMIC_POWOFF();
int PMIC_INTBSet();

// Baseband bring-up.  Stand-ins: the RF chips and resets succeed; LoadFpgaIni
// reads the 32 KiB baseband program from flash and checks it by reading it back
// (the setting "pb_load" = "fail" makes it fail), setting the loaded flag.
int FPGA_GetStream(HalState* hal);
int Corvel_Init();
int ZervaReset_Hard();
int ZervaReset_Soft(Stream* fpga);
int LoadFpgaIni(Stream* fpga, int processor);
int ZervaReset_AfterLoad(Stream* fpga);
int Zerva_WaitPBRuning(Stream* fpga, int processor);
int Reset();
int EventIn_Init();

// ADC: the simulated board's rails through its dividers.
int vxADC_Init();
int vxADC_DeInit();
double vxADC_GetVolt(int channel);

// PPS and clock steering start state.  Stand-ins: do nothing, 0.
int SetPPSAdjustStatus(int status);
int GB_Set1ppsPulse(int on);
int ClkLoopFilterReset(int reset);
int PtlBp_SetPPSTMCR_Single(uint32_t countsPerSecond, int processor);
// IMU.  Stand-ins: do nothing.
void ImuSetTorPara(double seconds);
void imu_Filter_Init(void* filter);

// Navigation data of the baseband link's raw decoder 0 (master) or 1 (slave);
// null when the link has no decoders.  Stand-in: no decoders yet.
NavData* FPGA_RawNav(void* fpgaObject, int which);

// ---- the clock model, the least the CAN ports need ----
// For a system tick in microseconds gives the microseconds to add to obtain
// receiver time and the clock model's rate factor: 1, or 0 with the outputs
// unchanged when the model has no data.  Stand-in: the model holds the offset
// last set with GetArmClockPara_SetForTest (initially offset 0, rate 1, available).
int GetArmClockPara(int64_t tick, double* offset, double* ratio);
void GetArmClockPara_SetForTest(int available, double offset);

// ---- clock and PPS steering, LEDs (the least the solution step needs) ----
// Stand-ins: each records its call (Neighbours_Record) and does nothing else.
struct SolutionRecord;
void AdjustTime(const SolutionRecord* solution);
void SetPPSAdjustSysBias(double seconds);
int PtlBp_SetSpeed(int processor, double speed);
int PtlBpReadTic(uint32_t* tic, int processor);  // three words; 0
void PTime_AdjustPPS(const uint32_t* tic);
void ProcLED_SetDiffLedStatus(int on);
void ProcLED_AntLedRoutine(const SolutionRecord* solution);
void ProcLED_DiffLedRoutine();
