// What the frame decoder and the installer share (one update at a time, under
// the decoder's lock).
#pragma once

#include <cstdint>

// The burn status of the running update: 1 normally, 2 when the firmware does
// not suit this board.
void UpdateShared_SetBurnStat(int status);
// The installer's read-back buffer (MAX_APP_LEN bytes), null outside update mode.
uint8_t* UpdateShared_VerifyBuffer();
// A progress sentence to the running update's port; nothing outside update mode.
void UpdateShared_Report(int kind, double a, double b, double c);
// Steps of update mode, for the trail.
void UpdateShared_Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
