// The simulated board's IMU in the module program: at each probe of the module's
// IMU the board carries the chip of the type asked for (on the device and
// data-ready line the probe uses, its edges latched on the event input the
// module compares them with), moving with the simulated vehicle at the chip's
// rate, its words scaled as the module's INS reads them.  Nothing is attached
// while no IMU type is configured.  Setting "sim_imu" 0: the board carries none.
#pragma once

#include "sim/imu_drive.h"

// Registers the probe observer.
void BoardImu_Install();
// Stops the samples and detaches the chip.
void BoardImu_Stop();
// The chip's drive as the last probe set it up (false before any).
bool BoardImu_Config(SimImuDriveConfig* out);
