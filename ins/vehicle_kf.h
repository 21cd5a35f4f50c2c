// Vehicle motion filter: a six-state Kalman filter (east, north, east and
// north velocity, heading, heading rate) that smooths the GNSS solution of a
// land vehicle in the local east-north plane.  One instance, g_sKf (in the
// output post-filter), used by the output task only, and by start-up before
// the tasks run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"

constexpr int VEHKF_NX = 6;
constexpr int VEHKF_NPARA = 22;

// The measurement record (240 bytes).
struct VehicleFilterInput {
    GnssTime time;
    double pos[3];     // east, north, up of the rover from the base (m)
    double vel[3];     // east, north, up (m/s)
    double heading;    // baseline heading minus the heading offset (rad)
    double headingSd;  // rad
    double P[9];       // position covariance, east-north-up, row by row (m^2)
    double Pv[9];      // velocity covariance ((m/s)^2)
    int32_t posStat;   // 0 none, 1 fixed, others float or worse
    int32_t velStat;
    int32_t headStat;
    uint8_t pad236[4];
};
static_assert(sizeof(VehicleFilterInput) == 240 && std::is_standard_layout_v<VehicleFilterInput>);
static_assert(offsetof(VehicleFilterInput, posStat) == 224);

struct VehicleFilterState {
    double xo[VEHKF_NX];             // published state
    double Po[VEHKF_NX * VEHKF_NX];  // its covariance, row by row
    double paras[VEHKF_NPARA];
    int32_t initialised;
    int32_t pending;
    GnssTime initTime;
    VehicleFilterInput pendingInput;
    double prevHeading;
    double headingRate;
    GnssTime headingRefTime;
    double x[VEHKF_NX];  // working state
    double P[VEHKF_NX * VEHKF_NX];
    GnssTime stateTime;
};
static_assert(std::is_standard_layout_v<VehicleFilterState>);

// The built-in parameter set.
extern const double paras_default[VEHKF_NPARA];

// Copies the built-in parameters into the filter; the further arguments are
// ignored.  -2 for a null filter, else 0; the rest of the filter is kept.
int VehKf_Init(VehicleFilterState* kf, int a = 0, int b = 0, int c = 0, const double* paras = nullptr);
// One epoch: 1 when the published state comes from a prediction and update
// of this epoch, 0 otherwise (idle, pending, just restarted, or an input not
// later than the state time, which changes nothing).
int VehKf_Filter(VehicleFilterState* kf, const VehicleFilterInput* in);
// out (3x3, row by row) = [v0 v3 v3; v3 v1 v4; v3 v4 v2].
void VecConvert2Matrix(double* out, double v0, double v1, double v2, double v3, double v4);
// Wraps an angle to [-pi, pi] (fmod, so any finite angle ends; NaN stays NaN).
double VehKf_WrapAngle(double a);
