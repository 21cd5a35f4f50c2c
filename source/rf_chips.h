// The RF front-end chips (chip 0 on the master's antenna path, chip 1 on the
// slave's): register tables written over SPI devices 3 and 4 at start-up, the
// phase-locked-loop check through bit-banged register reads, and the shutdown of
// the slave's chip.  The board type comes from the handed-down receiver state.
#pragma once

#include <array>
#include <cstdint>

constexpr int CORVEL_TABLE_ROWS = 193;
constexpr int CORVEL_LOCK_TEXT_SIZE = 256;  // enough for the lock text of Corvel_CheckLock

// The address table and the eight data tables (master M, slave S per revision).
using CorvelTable = std::array<uint8_t, CORVEL_TABLE_ROWS>;
extern const CorvelTable nAddr_W9_3_V1_0;
extern const CorvelTable nDataM_Q7_V1_3;
extern const CorvelTable nDataS_Q7_V1_3;
extern const CorvelTable nDataM_Q7_V1_4;
extern const CorvelTable nDataS_Q7_V1_4;
extern const CorvelTable nDataM_W9_3_V1_0;
extern const CorvelTable nDataS_W9_3_V1_0;
extern const CorvelTable nDataM_Q7_V2_2_26M;
extern const CorvelTable nDataS_Q7_V2_2_26M;
// The loop names of lock registers 0xC0-0xC4.
extern const char* const FreqName[5];

// Selects the read pins by board type, then configures and checks chip 0 and
// chip 1 (each configured once more after a failed check).  0, or -1 when a chip
// failed its second check or without a receiver state.
int Corvel_Init();
// Writes the chip's table for the board type (193 frames; none on other types).
// 0, or -1 for a chip other than 0/1 or without a receiver state.
int Corvel_Config(int chip);
// Reads and judges the lock registers; with text (at least CORVEL_LOCK_TEXT_SIZE
// bytes) writes the lock text.  0 when every judged loop is locked, else -1.
int Corvel_CheckLock(int chip, char* text);
// One bit-banged register read; 0 for a chip other than 0/1.
uint8_t Corvel_BitBangReadByte(int chip, uint8_t address);
// One frame to device chip + 3; the SPI result (-1 for a chip other than 0/1).
int Corvel_WriteByte(int chip, uint8_t address, uint8_t data);
// The pin selection of Corvel_Init alone.
void CorvelSpiPinSet(int boardType);
// Flag 1: shuts the slave's chip down with one frame on device 4; other flags nothing.
int Corvel_ShutDown(int flag);
