// The simulated vehicle: one trajectory that every simulated sensor of the board
// sees (the GNSS scenario's receiver, the IMU chip, the wheel speeds) and that the
// MainApp stand-in takes as its truth.  Both processes build it from the same
// settings, so they agree on it without talking:
//   "sim_trajectory"    the motion (default "stationary"):
//                         stationary
//                         straight SPEED [HEADING]
//                         circle RADIUS SPEED [HEADING]   (turning left)
//                         heave AMPLITUDE PERIOD [SPEED [HEADING]]
//                       metres, m/s, seconds, degrees clockwise from north
//                       (heading default 0);
//   "sim_scenario_pos"  its start point, ECEF "x,y,z" (the GNSS scenario's
//                       receiver position; default a site at 30.5 N 114.4 E);
//   "sim_bdt_start"     its start time, BeiDou "week,second" (the board's start
//                       time); without it the start of the current GPS week.
// The start point is where the antenna is at the start time; the IMU sits at the
// antenna, its axes along the vehicle's (x right, y forward, z up).
#pragma once

#include <string>

#include "gnss/gnss_types.h"
#include "sim/imu_gen.h"

struct SimVehicle {
    ImuGenTrajectory trajectory;  // rate 1 Hz grid; sow of sample 0 = origin
    GnssTime origin{};            // GPS time of the trajectory's start
};

// Parses the motion text into trajectory's motion fields; false (and out
// untouched) when the text is not one of the forms above.
bool SimVehicle_ParseMotion(const std::string& text, ImuGenTrajectory* out);
// The vehicle the settings give; false (and a reason) when a setting is unusable.
bool SimVehicle_FromSettings(SimVehicle* out, std::string* error = nullptr);
// The truth at a GPS time.
void SimVehicle_Truth(const SimVehicle& vehicle, GnssTime t, ImuGenTruth* out);
// The truth at a GPS second of week: the week nearest the origin's.
void SimVehicle_TruthAtSow(const SimVehicle& vehicle, double sow, ImuGenTruth* out);
// Speed along the path, m/s (zero standing still).
double SimVehicle_Speed(const SimVehicle& vehicle);
