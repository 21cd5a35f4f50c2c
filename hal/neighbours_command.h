// Command-interpreter services, as far as the module needs them before that
// subsystem is built.  This is the least the raw-data frames need: the antenna mode.
#pragma once

#include <cstdint>

// Applies the antenna mode: 1 single antenna, 0 dual antenna, 2 single antenna with
// the second baseband as slave.  Stand-in: only stores it.
void SetSingleAntMode(uint8_t mode);
// The antenna mode last set (0, dual antenna, until then).
int GetSingleAntMode();
