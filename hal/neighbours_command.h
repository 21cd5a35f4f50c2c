// Command-interpreter services, as far as the module needs them before that
// subsystem is built.  This is the least the raw-data frames need: the antenna mode.
#pragma once

#include <cstdint>

// Applies the antenna mode: 1 single antenna, 0 dual antenna, 2 single antenna with
// the second baseband as slave.  Stand-in: only stores it.
void SetSingleAntMode(uint8_t mode);
// The antenna mode last set (0, dual antenna, until then).
int GetSingleAntMode();

// ---- board information and the summary lines (the least start-up and the
// summary file need) ----
// Reads the 20-byte board record from flash (32-bit board hardware type, then
// the batch number, 16 characters) into the receiver state; a type outside 1-33
// becomes 0.  0, -1 without state or when the flash cannot be read.
int GetBoardInfo();
int GetBoardHWType();  // 0 when unknown or without state
int GetHardwareMode();  // 1 when the second baseband works as slave of the same antenna
// Summary lines.  Stand-ins: one line each with what the state holds; the length.
int LogBoardInfo(char* text);
int LogRTKType(char* text);
int LogIPConfig(char* text);
int LogPosFreqs(char* text, int antenna);
// The firmware version text (at most 16 characters) into text.
void GetFirmVer(char* text, int which);

// ---- rates and the CPU idle figure (the least the output side needs) ----
// Stand-ins: the observation rate from the observation interval (1 without one),
// the IMU rate from the configured IMU (0 without), the INS rate from the state.
int GetObsFreq();
int GetImuFreq();
int GetInsFreq();
// Keeps the CPU idle percentage for the log headers.
void SetCpuIdlt(double idle);
