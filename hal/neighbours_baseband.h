// Baseband and board-hardware services, as far as start-up, the stream bring-up
// and the board monitoring need them before that subsystem is built.  Each is the
// least the caller needs; the baseband and board subsystem replaces this file.
#pragma once

#include <cstdint>

#include "gnss/records.h"
// The board status block, the register protocol, bus access and bring-up.
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"

struct HalState;
struct Stream;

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

// RF chips and event input.  Stand-ins: succeed.
int Corvel_Init();
// Switches an RF front end off.  Stand-in: counts the calls per chip (test
// hook Corvel_ShutDownCount) and gives 0.
int Corvel_ShutDown(int chip);
int Corvel_ShutDownCount(int chip);
int EventIn_Init();
// Nominal time-mark counter of a baseband.  Stand-in: writes it (PtlBp_SetTMCR).
int PTime_Reset(int pb);

// ADC: the simulated board's rails through its dividers.
int vxADC_Init();
int vxADC_DeInit();
double vxADC_GetVolt(int channel);

// PPS and clock steering start state.  Stand-ins: do nothing, 0.
int SetPPSAdjustStatus(int status);
int ClkLoopFilterReset(int reset);
// IMU.  Stand-ins: do nothing.
void ImuSetTorPara(double seconds);
void imu_Filter_Init(void* filter);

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
struct TicTime;
void PTime_AdjustPPS(const TicTime* tic);
void ProcLED_SetDiffLedStatus(int on);
void ProcLED_AntLedRoutine(const SolutionRecord* solution);
void ProcLED_DiffLedRoutine();
