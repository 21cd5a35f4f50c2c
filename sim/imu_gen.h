// Synthetic IMU: the simulated world the IMU senses.  A trajectory (from a
// start geodetic position, GPS week and second, and a sample rate) gives per
// sample the truth (ECEF position, velocity, acceleration, body-to-ECEF
// rotation) and the body-frame outputs of an ideal IMU:
//   w_ib = w_eb + C^T w_ie,   f = C^T (a - g + 2 w_ie x v),
// with g (gravitation plus centrifugal) and the frames from GeographicLib.
// A sensor model turns body values into the raw words of an IMU model
// (inverse axis codes, scales, increments, time tag, counter), with optional
// biases, noise, dropped and repeated samples.
//
// The trajectories are laid out in the east-north-up plane tangent to the
// ellipsoid at the start point (fixed to the Earth), so every derivative is
// analytic.  Vehicle frame: x right, y forward, z up; the IMU is mounted with
// a fixed rotation relative to the vehicle.
//
// Plain data and pure functions; an ImuGenSensor is used by one thread.
#pragma once

#include <cstdint>
#include <random>

enum class ImuGenMotion { Stationary, Straight, Circle, Heave };

struct ImuGenTrajectory {
    ImuGenMotion motion = ImuGenMotion::Stationary;
    double lat = 0.0, lon = 0.0, height = 0.0;  // start, degrees and metres
    int week = 2300;
    double sow = 100000.0;  // GPS second of week of sample 0
    double rate = 100.0;    // Hz
    double heading = 0.0;   // start heading, degrees clockwise from north
    double speed = 0.0;     // m/s along the path
    double radius = 0.0;    // circle radius, m (turning left: counter-clockwise seen from above)
    double heaveAmplitude = 0.0, heavePeriod = 10.0;  // vertical sinusoid, m and s
    double mount[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};    // IMU body to vehicle, row-major
};

struct ImuGenTruth {
    long index;  // sample number
    int week;
    double sow;
    double t;                       // seconds since sample 0
    double pos[3], vel[3], acc[3];  // ECEF, relative to the Earth
    double C[9];                    // body to ECEF, row-major
    double gyro[3];                 // w_ib in body, rad/s
    double force[3];                // specific force in body, m/s^2
    double rateEb[3];               // w_eb in body, rad/s
};

// Earth rate used by the generator (WGS-84).
constexpr double IMU_GEN_OMEGA = 7.292115e-5;

// The truth of sample index (negative indexes run before the start).
void imu_gen_truth(const ImuGenTrajectory& trajectory, long index, ImuGenTruth* out);
// The truth t seconds after sample 0 (any time, not only on the sample grid);
// index is the sample at or before it.
void imu_gen_truth_at(const ImuGenTrajectory& trajectory, double t, ImuGenTruth* out);
// IMU mounting from angles in degrees: body-to-vehicle matrix Rz(yaw) Rx(pitch) Ry(roll).
void imu_gen_mount(double roll, double pitch, double yaw, double* mount);

// What the sensor model needs of an IMU model (as the model table stores it:
// the scales per raw count; for increment samples per count of increment).
struct ImuGenModel {
    double rate;
    bool gyroIncrement, accIncrement;
    double gyroScale, accScale;
    int timeOptions;  // bit 0 add the offset, bit 2 time from the counter, bit 3 remove the modulus
    double timeOffset, timeModulus, counterScale;
    int counterStep, counterModulus;
    int axes[3];  // body axis k = source axis axes[k] mod 3, negated for codes 3-5
};

struct ImuGenOptions {
    double gyroBias[3] = {0, 0, 0};          // body, rad/s
    double accBias[3] = {0, 0, 0};           // body, m/s^2
    double gyroNoise = 0.0, accNoise = 0.0;  // white noise per sample, 1 sigma
    uint64_t seed = 1;
    int32_t counterStart = 0;
    int dropEvery = 0;    // every n-th sample is not delivered (0: none)
    int repeatEvery = 0;  // every n-th sample is delivered twice (0: none)
};

struct ImuGenRaw {
    int week;
    double sow;              // time tag as the chip delivers it
    double gyro[3], acc[3];  // raw words in the IMU's axis order
    int32_t counter;
    int32_t errorCode;
};

// Raw words of one sample from body values (no noise, no bias): the inverse
// of the engine's axis codes and scales, rounded to whole counts.
void imu_gen_encode(const ImuGenModel& model, const double* gyroBody, const double* accBody, double* rawGyro,
                    double* rawAcc);

// A stream of raw samples along a trajectory.
class ImuGenSensor {
  public:
    ImuGenSensor(const ImuGenTrajectory& trajectory, const ImuGenModel& model, const ImuGenOptions& options);
    // The next delivered sample and the truth it was made from.
    void next(ImuGenRaw* raw, ImuGenTruth* truth);

  private:
    ImuGenTrajectory traj_;
    ImuGenModel model_;
    ImuGenOptions opt_;
    std::mt19937_64 rng_;
    long index_ = 0;
    bool repeatPending_ = false;
    ImuGenRaw last_{};
    ImuGenTruth lastTruth_{};
};
