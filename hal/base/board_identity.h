// What the receiver state tells of the board: its model row, hardware type and
// antenna arrangement, read by every room.
#pragma once

#include <cstdint>

// Module version 22-05-05-83.
extern const uint8_t kHalVersion[4];

constexpr int BOARD_MODEL_ROWS = 30;

// The type code of the board model (0 when the model is not in the table);
// `row` (may be null) receives its table row, 0 when not found.
int ProcHal_GetBoardModelType(int* row);
// The board's hardware type (1-33, 0 unknown).
int GetBoardHWType();
// 1 when the second baseband serves the first antenna as slave, else 0.
int GetHardwareMode();
// The antenna mode: 2 when the second baseband serves the first antenna as
// slave, else the board's antenna mode word.
int GetSingleAntMode();
// Reads the board record from flash into the state (TakeBoardRecord); the
// board type less one, 0 for an unknown type or without state.
int GetBoardInfo();
// The board type and batch of a board record, into the state.
struct BoardInfo;
struct HalState;
void TakeBoardRecord(HalState* h, const BoardInfo& b);
// The processor temperature from the thermal sensor (degrees), 0 when it is not open.
double ProcHal_GetARMTemp();
// The supply voltage of an ADC channel (0-6) scaled for the board type; 0 for
// another channel.
constexpr int ADC_CHANNELS = 7;
double ProcHal_GetADCVolt(int channel);
