// The simulated board's car on the CAN bus in the module program: while a CAN
// data port of the module listens on a controller for a vehicle protocol the
// board has a car of (sim/wheel_sim.h), the board puts that make's wheel-speed
// and gear frames for the simulated vehicle on that controller's bus, at the
// make's rates.  Nothing is sent while no port listens for a make.  Setting
// "sim_wheels" 0: the board carries no car on its bus.
#pragma once

// Registers the port observer.
void BoardWheels_Install();
// Stops the frames; prints what was sent.
void BoardWheels_Stop();
