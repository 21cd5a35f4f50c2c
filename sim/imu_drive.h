// The simulated IMU chip in motion: samples of the simulated vehicle's truth
// (sim/vehicle_sim.h) through the IMU generator's sensor model (biases, noise)
// as the attached chip's raw words and its sample number (the chip's data
// counter), each followed by its data-ready edge, at the chip's rate on the
// vehicle's time grid (sample k at origin + k / rate, true GPS time).  The chip
// and the event wiring of its line are the caller's (BoardSim_ImuAttach,
// BoardSim_SetEventWiring).
//
// Real time: a board thread makes each sample when its time comes; when it comes
// to it late, only the newest sample due is made and the older ones are skipped
// (counted), so a stalled process resumes on the grid.
// Tests with the manual clock make samples one at a time.  Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/imu_gen.h"
#include "sim/vehicle_sim.h"

struct SimImuDriveConfig {
    SimVehicle vehicle;
    ImuGenModel model{};    // rate, scales and axes the engine reads the words with
    ImuGenOptions options;  // biases and noise (seed); drops and repeats unused
    int wordBits = 32;      // width of the chip's words (16: the ST chip), saturated
};

// The settings' sensor errors (defaults in brackets): "sim_imu_gyro_bias" and
// "sim_imu_acc_bias" ("x,y,z" in rad/s and m/s^2 [0]), "sim_imu_gyro_noise" and
// "sim_imu_acc_noise" (1 sigma per sample [1e-4 rad/s, 2e-3 m/s^2]),
// "sim_imu_seed" [1].  False when a setting is unusable.
bool SimImuDrive_OptionsFromSettings(ImuGenOptions* out);

// The raw words of sample index (bias and noise from rng when given), saturated
// to the width; the truth it was made from.
void SimImuDrive_Words(const SimImuDriveConfig& config, long index, uint64_t* rng, int32_t gyro[3],
                       int32_t accel[3], ImuGenTruth* truth);

// Starts (or restarts with a new configuration) the real-time samples.
void BoardSim_ImuDriveStart(const SimImuDriveConfig& config);
void BoardSim_ImuDriveStop();
// One sample now (manual clock): its words into the chip, then its edge at its
// time; the truth it was made from.
void BoardSim_ImuDriveSample(const SimImuDriveConfig& config, long index, ImuGenTruth* truth = nullptr);

struct SimImuDriveCounts {
    long samples = 0;   // made (words set and edge given)
    long skipped = 0;   // dropped for being late
    double busyNs = 0;  // time spent making samples, total
};
SimImuDriveCounts BoardSim_ImuDriveCounts();
// The true GPS times of the samples skipped since the drive started (the first 100,000).
std::vector<GnssTime> BoardSim_ImuSkippedTimes();
// The samples the chip held and replaced with the next before any read took
// them, since the drive started (the first 100,000): the sample's true GPS
// time, and whether the host caused it: the thread that reads the chip was kept
// off the host's processor meanwhile (BoardSim_ImuSetSample), or the board itself
// came late and put the next sample in less than three quarters of a sample later.
struct SimImuOverwritten {
    GnssTime at;
    bool readerKeptOff;      // the host's (a starved reader or the board's own lateness)
    std::string readerWait;  // otherwise what the read task waited on (simThreadWait's text)
};
std::vector<SimImuOverwritten> BoardSim_ImuOverwrittenSamples();
