// The simulated board's small peripherals behind platform/periph.h, the RF
// front-end chips on SPI devices 3 and 4, and the hooks through which tests
// script and watch them.  Board type for the board-dependent parts: the setting
// "board_type" (default 4), read when it matters.
//
// RF chips: 3-byte frames written at address 0 of device 3 (chip 0) or 4 (chip 1)
// (bit 23 0 = write, bits 22-15 register, bits 13-6 data) into 188 registers.
// Registers read back only by bit-banging: the chip follows its select (122 chip
// 0, 118 chip 1), clock 121 and data-out 123, takes a 1, 8 address bits and a 0,
// then presents 8 data bits MSB first on its data-in line (124 chip 0; chip 1 114
// on board types 7, 9, 10, else 113), and ignores the lines while the SPI
// controller's pin group is on ("imx-ecspi" unit 0 group 0).  The lock registers
// 0xC0-0xC4 read 0x5A once a full 193-frame table that begins and ends with the
// known rows has been written since reset, else 0x53.
//
// ADC "/adc0": control request 0 selects a hardware channel; a read gives up to
// ten 16-bit samples: the 12-bit value of the rail (BoardSim_RailVolt) of the
// first channel index the board type's table maps to the channel, through
// BoardSim_Divider, against the table's reference, clipped to 4,095.
//
// I2C unit 0: the power chip at address 8, a register file of 128 bytes; the
// register byte's bit 7 asks for auto-increment.
//
// Secure low-power block: 0x020CC000 maps to 0x80800000 (16 KiB); a write with
// bits 0x60 at offset 0x38 records a power-off (BoardSim_PowerOff), as do GPIO
// lines 0, 18 and 1 all driven low.
//
// SD card: "sdStorage" unit 0 present or not; raw "/sd0" and "/sd0b" open or
// not; the DOS volume "/sd0a" is the data root's "sd0a" directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/periph.h"

const PeriphOps* BoardSim_PeriphOps();
// Peripherals and RF chips back to power-up (BoardSim_BusReset calls it).
void BoardSim_PeriphReset();

// ---- RF chips ----
// Frames received by the chip (24-bit values, oldest first); taken.
std::vector<uint32_t> BoardSim_RfTakeFrames(int chip);
uint8_t BoardSim_RfRegister(int chip, int reg);  // written value (no bit-banging)
int BoardSim_RfConfigCount(int chip);            // full tables written since reset
int BoardSim_RfBitBangReads(int chip);           // register reads served by bit-banging
enum class SimRfFault { None, UnlockedFirst, UnlockedAlways };
void BoardSim_RfSetFault(int chip, SimRfFault fault);
// Lock register reg (0xC0-0xC4) reads value whatever the configuration (-1: normal).
void BoardSim_RfForceRegister(int chip, int reg, int value);

// ---- ADC ----
void BoardSim_AdcFailOpen(bool fail);
// A read gives at most this many bytes (-1: up to 20).
void BoardSim_AdcReadBytes(int bytes);
int BoardSim_AdcSelected();  // the last hardware channel selected, -1 none

// ---- I2C ----
uint8_t BoardSim_PmicRegister(int reg);
void BoardSim_PmicSetRegister(int reg, uint8_t value);
struct SimPmicWrite {
    int reg;
    uint8_t value;
    int64_t us;  // steady clock
};
std::vector<SimPmicWrite> BoardSim_PmicTakeWrites();
// Cycle steps of unit 0 as text: "L" lock, "U" unlock, "S" start, "P" stop,
// "W<hex>" byte written, "R<hex>" byte read, "A" acquire, "X" release; a step
// failed by the bus gets a trailing "!".  Taken.
std::vector<std::string> BoardSim_I2cTakeLog();
// After skip further cycle steps (start, byte, stop), the next one fails.
void BoardSim_I2cFailStep(int skip);
// Steps made while the caller did not hold the lock, and unlocks by a task that
// did not hold it.
int BoardSim_I2cUnlockedSteps();
int BoardSim_I2cBadUnlocks();

// ---- pin multiplexer ----
// The group enabled on a device (-1: no such device).
int BoardSim_PinMuxGroup(const std::string& name, int unit);

// ---- secure block ----
void BoardSim_SnvsFailMap(int errorNumber);    // 0: maps
void BoardSim_SnvsFailUnmap(int errorNumber);  // 0: unmaps
uint32_t BoardSim_SnvsRegister(uint32_t offset);
int BoardSim_SnvsMapped();  // windows mapped now

// ---- SD card ----
struct SimSdCard {
    bool present = true;
    bool rawOpens = false;   // "/sd0" opens (no partition table)
    bool rawBOpens = false;  // "/sd0b" opens
    int cleanError = 0;      // error number of the partition clean (0: works)
    int createError = 0;
    int formatError = 0;
    bool ioctlFails = false;
};
void BoardSim_SdSet(const SimSdCard& card);
// Steps done on the card: "clean <path>", "create <path> <count>", "format <path>".
std::vector<std::string> BoardSim_SdTakeLog();
