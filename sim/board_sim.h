// The simulated board under the module: flash as a file of the board's size,
// the flash file store as a directory, firmware identity from settings, the
// watchdog as a timer, the supply rails and the processor temperature from
// settings.  Everything lives in "<data root>/board/".
//
// Settings (platformSetting; environment RCV_<KEY>):
//   board_type (4), board_batch ("SIM00001"), board_model ("P33H"): the board
//       record written when the flash file is made, and the model code;
//   firmware_version ("V1.00_sim"), firmware_crc ("00000000");
//   watchdog_ms (0 = no watchdog): expiry period after the last feed;
//   adc_<channel> (rail voltage in volts: 1.20 1.35 1.80 3.10 5.00 5.00 5.00);
//   cpu_temp (45.0): degrees Celsius read from the thermal sensor;
//   store_refuse (0): non-zero makes the file store refuse every file
//       (UpdateRomFile, UpdateFile, UpdateFsFromRam).
// The SPI devices, GPIO lines and basebands: sim/board_bus.h (the flash's
// 32 KiB baseband program is written when the flash is made or its area blank).
#pragma once

#include <cstdint>
#include <string>

#include "platform/board.h"

struct BoardOps;
// The board-support table of the simulated board (platform/board.h).
const BoardOps* BoardSim_Ops();

// Plugs every interface of the simulated board into the platform: the board
// support (Board_Register), the CAN bus, the SPI devices, the GPIO lines, the
// peripherals, the timers and the timed events of a manual clock advance.
void BoardSim_Plug();

// Plugs the simulated board in (Board_Register), makes the board's directories and files under the current
// data root (the flash file with the board record when it does not exist) and starts the watchdog when the
// setting asks for one.  0, -1 when the root is unusable.
int BoardSim_Init();
// Stops the watchdog and releases its semaphore.
void BoardSim_DeInit();

std::string BoardSim_Dir();          // "<root>/board"
std::string BoardSim_FlashPath();    // the flash image
std::string BoardSim_StorePath();    // the file store directory
std::string BoardSim_ThermalPath();  // the thermal sensor (one 8-byte double)

// The component the store holds for an update file type (UpdateFile,
// UpdateFsFromRam for 29): true and its bytes, false when none or damaged.
bool BoardSim_Component(int type, std::string* bytes);

// Watchdog test hooks: expire now (as the timer would); whether it is armed.
void BoardSim_WatchdogExpire();
bool BoardSim_WatchdogArmed();
int BoardSim_WatchdogExpiries();

// Supply rail of ADC channel 0-6 in volts (before the board's divider).
double BoardSim_RailVolt(int channel);
// The board's divider of a channel for a board hardware type (rail / divider is
// what the converter reads).
double BoardSim_Divider(int boardType, int channel);
// The four-character model code.
std::string BoardSim_ModelCode();

// Power-off: recorded (count and a line in board/events.log), never done.
void BoardSim_PowerOff();
int BoardSim_PowerOffCount();
// Reboot: recorded, then the process ends with BOARD_REBOOT_EXIT.
[[noreturn]] void BoardSim_Reboot(int bootType);
