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

// The IMU, its clock model and temperature compensation.
#include "ins/imu_temp.h"
#include "source/imu.h"
#include "source/imu_chips.h"


// Runs the production board test of the request and writes its reply lines
// into the reply text; -1, or -2 when the test refuses.  Stand-in: records the
// request and writes nothing; -1.
struct BoardTestRequest;
int ProcBoardTest_Processing(const BoardTestRequest* request, char* reply);
BoardTestRequest ProcBoardTest_LastRequest();  // stand-in only

// Closes (open 0) or reopens (open 1) an interrupt for firmware-update mode:
// kind 0 the baseband interrupt of stream slot, 1 the IMU interrupt of stream
// slot, 2 the event-input interrupt (slot -1).  Stand-in: does nothing (the
// update mode's trail records the call).
void ProcUpdate_BoardInterrupt(int kind, int slot, int open);
