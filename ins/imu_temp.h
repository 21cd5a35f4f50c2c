// Temperature compensation of IMU samples: the raw words of an ImuSample become
// the doubles the INS step takes, corrected with a bias vector and a 3 x 3 matrix
// per sensor interpolated, by the smoothed chip temperature, in a table of
// calibration points ("imucali.ini").  Without a table, or more than 100 deg C
// outside its span, the words pass through uncorrected.
//
// Threads: only the IMU processing task calls imu_data_preprocess; it owns the
// temperature filter after start-up.  The configuration code may rewrite the
// table at any time: it does so between ImuCalTable_Lock and ImuCalTable_Unlock,
// and imu_data_preprocess only tries that lock (without waiting) and leaves a
// sample uncorrected while a reload is in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "ipc/ins_records.h"
#include "source/imu_sample.h"

// Running mean of the chip temperature (held by the receiver state).
struct ImuTempFilter {
    uint32_t window;  // the most samples the mean reaches (100)
    uint32_t count;   // samples in the mean so far
    double meanTemp;  // deg C
};
static_assert(sizeof(ImuTempFilter) == 16 && std::is_standard_layout_v<ImuTempFilter>);

constexpr int IMU_CAL_MAX = 34;
constexpr int IMU_CAL_VALUES = 25;

// One calibration point: 0 temperature (deg C); 1-3 gyro bias; 4-12 gyro matrix
// (row by row); 13-15 accelerometer bias; 16-24 accelerometer matrix.
struct ImuCalEntry {
    double v[IMU_CAL_VALUES];
};
static_assert(sizeof(ImuCalEntry) == 200 && std::is_standard_layout_v<ImuCalEntry>);

struct ImuCalTable {
    std::atomic<uint32_t> busy;  // 1 while the loader or a reader holds the table
    int32_t count;               // 0 to 34 entries, ascending temperature
    ImuCalEntry entry[IMU_CAL_MAX];
};
static_assert(std::is_standard_layout_v<ImuCalTable>);

// The loader's side: waits for a reader to finish, then holds the table.
void ImuCalTable_Lock(ImuCalTable* table);
void ImuCalTable_Unlock(ImuCalTable* table);

// The output of one sample.
struct ImuCompSample {
    int32_t week;
    double sow;
    double counter;
    double gyro[3];
    double accel[3];
};

// Resets the filter (window 100, empty) and makes it the one imu_data_preprocess
// smooths the temperature with.
void imu_Filter_Init(ImuTempFilter* filter);
// The chip temperature in deg C of a temperature word by IMU type (0 for types
// without a formula).
double imu_temperature(int imuType, int32_t word);
// Fills out from the sample; 0, or -1 (nothing written) without sample or output.
int imu_data_preprocess(const ImuSample* sample, int imuType, ImuCalTable* table, const ImuModel* model,
                        ImuCompSample* out);
