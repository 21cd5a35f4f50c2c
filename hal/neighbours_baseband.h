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
// RF chips, board peripherals and status LEDs.
#include "hal/board/status_led.h"
#include "source/board_periph.h"
#include "source/rf_chips.h"
// Clock alignment and PPS steering, event input and hardware timer.
#include "source/clock_steering.h"
#include "source/event_timer.h"

struct HalState;
struct Stream;

// Board services at start-up.  Stand-ins: do nothing, 0.
int ProcBoardTest_OnBoardCheck();
int ProcBoardTest_Init();
int ProcBIST_Init();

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

// The receiver time of a system tick in microseconds by the clock model: 1 with
// the time (offset + tick: whole seconds and fraction), 0 for a null output or
// while the model has no data.  Stand-in over GetArmClockPara.
int GetTimeByArmClock(int64_t tick, GnssTime* time);

// Runs the production board test of the request and writes its reply lines
// into the reply text; -1, or -2 when the test refuses.  Stand-in: records the
// request and writes nothing; -1.
struct BoardTestRequest;
int ProcBoardTest_Processing(const BoardTestRequest* request, char* reply);
BoardTestRequest ProcBoardTest_LastRequest();  // stand-in only
