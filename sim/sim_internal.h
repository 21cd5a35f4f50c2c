// What the parts of the simulated board tell each other.
#pragma once

#include <cstdint>

// A GPIO output line was driven (the reset pins stop the basebands).
void simPinDriven(int line, int level);
// The level a device puts on a GPIO input line (the basebands' interrupt lines).
void simPinInput(int line, int level);
// GPIO lines back to power-up.
void simGpioReset();
// Writes the reference program into the flash file when its area is blank.
void simFlashEnsureProgram(bool madeNow);
// Runs a routine of another device (a timer) on the interrupt dispatcher thread.
void simDispatch(void (*fn)(void*), void* arg);
// Timers back to power-up; their expiries due by nowUs (manual time).
void simTimerReset();
void simTimerAdvance(int64_t nowUs);
