// IMU intake and checks: every sample the IMU processing task hands to the
// INS engine is stored in the instance's epoch record (input_imu_meas), its
// time tag repaired and converted, its axes mapped, scaled and rotated into
// the body frame (imu_meas_pre), the IMU error estimates applied
// (imu_meas_corr), checked and flagged (ins_imu_proc, epoch flags in
// ins/ins_context.h), and fed to the two-state smoother and the one-second
// moving-window statistics.
//
// The routines work on one ins_state and its running ins_config; the caller
// holds nav_context::lock (only tIMUProcess runs them).  Nothing allocates.
#pragma once

#include <cstdint>

#include "ins/ins_context.h"

// Validates and stores one sample.  An invalid sample (seconds outside
// 0-604,800, week below 1, all-zero gyro or accelerometer, negative counter)
// is reported and stored unconverted.  procFlag 1 turns INS processing on in
// the configuration.  Returns 0.
int input_imu_meas(ins_state* ins, ins_config* config, int week, const double* gyro, double sow,
                   const double* acc, int counter, int errorCode, int procFlag);
// Time repair, week, axis codes, counts, scaling and rotation; nothing when
// the sample is already prepared.
void imu_meas_pre(const ImuModel* model, ImuEpoch* epoch, const ins_config* config);
// Corrected gyro and accelerometer from the body values and the IMU errors.
void imu_meas_corr(ImuEpoch* epoch, const ImuErrors* errors);
// Full intake of the stored sample: preparation, correction, checks and
// flags, Earth rate, smoother, averages.
void ins_imu_proc(ins_state* ins, const ins_config* config);
// Moves week, counter and time to their previous fields; the corrected values
// too when the flags hold nothing but 0x080 and 0x100.
void imu_meas_refresh(ImuEpoch* epoch);
// Stores a sample like input_imu_meas without validation or time conversion.
void imu_meas_pack(ImuEpoch* epoch, int week, const double* gyro, const double* acc, double time, int counter,
                   int errorCode);
// reset 1: clears both ImuAverage records and sets their windows (the model
// rate, 0 above 200 Hz); else pushes the earth-relative rate and the corrected
// accelerometer with the epoch time.
void ins_imu_move_aver(ins_state* ins, int direction, int reset);
// One push of a sample into a moving-window record.
void imu_move_aver_filter(ImuAverage* average, int direction, const double* x, double time);
// One step of the two-state smoother.
void ins_imu_kf(ins_state* ins, const ins_config* config);
