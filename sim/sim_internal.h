// What the parts of the simulated board tell each other.
#pragma once

// A GPIO output line was driven (the reset pins stop the basebands).
void simPinDriven(int line, int level);
// The level a device puts on a GPIO input line (the basebands' interrupt lines).
void simPinInput(int line, int level);
// GPIO lines back to power-up.
void simGpioReset();
// Writes the reference program into the flash file when its area is blank.
void simFlashEnsureProgram(bool madeNow);
