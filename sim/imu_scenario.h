// Named INS scenarios, so that the module's side and the MainApp stand-in (two
// processes) build the same trajectory from one setting text ("ins_scenario"):
//   "circle RATE"  the 100 m circle at 10 m/s from 45 N 10 E, 50 m, week 2300,
//                  second 100,000, heading 30 degrees, at RATE Hz.
#pragma once

#include <string>

#include "sim/imu_gen.h"

// True when the text names a scenario (its trajectory into out).
bool imu_scenario_parse(const std::string& text, ImuGenTrajectory* out);
// The truth at a time of the scenario's sample grid: false off the grid.
bool imu_scenario_truth(const ImuGenTrajectory& trajectory, double sow, ImuGenTruth* out);
