// The INS configuration ins_config and everything that fills it: the device
// header, the built-in IMU model table, the vehicle rotation and lever-arm
// defaults, the tuning parameters, the update periods and the process record;
// the derived geometry computed when the navigation context is made; the
// configuration setters of the INS commands; the filter state index map.
//
// The setters write the record they are given and nothing else: a caller that
// changes the running context's copy holds nav_context::lock.
#pragma once

#include <cstdint>

#include "ipc/ins_records.h"

struct nav_context;

// Update kind mask bits.
constexpr uint32_t UPT_POS = 1u << 0;
constexpr uint32_t UPT_VEL = 1u << 1;
constexpr uint32_t UPT_DUAL_ANT = 1u << 2;
constexpr uint32_t UPT_ZUPT = 1u << 3;
constexpr uint32_t UPT_NHC = 1u << 4;
constexpr uint32_t UPT_PHASE = 1u << 5;
constexpr uint32_t UPT_DMI = 1u << 6;
constexpr uint32_t UPT_VEC_DIR = 1u << 7;
constexpr uint32_t UPT_ZARU = 1u << 8;
constexpr uint32_t UPT_ZPV = 1u << 9;
constexpr uint32_t UPT_EXT_POS = 1u << 11;
constexpr uint32_t UPT_EXT_VEL = 1u << 12;
constexpr uint32_t UPT_EXT_ATT = 1u << 13;
constexpr uint32_t UPT_EXT_HEADING = 1u << 14;
constexpr uint32_t UPT_EXT_HEIGHT = 1u << 15;

constexpr uint32_t ASSIST_SELF_CHECK = 0x01;
constexpr uint32_t ASSIST_ENU_OFFSET = 0x40;

// ---- construction (start-up, in this order) ----

// Zeroes the header, sets mode (1 when flag is 1, else 2), flag and the IMU id
// of IMU type 1-14 (-1 for any other type); returns the id.
int hardware_etype2info(int type, DeviceInfo* header, int flag);
// Zeroes the record, copies the header when given, then ins_config_init.
int igt_ins_config(ins_config* config, int type, const DeviceInfo* header);
// Model, vehicle, lever arms, tuning, periods, process record; stores the
// type in the model; returns the type.  Without a header: IMU id 0, mode 0.
int ins_config_init(ins_config* config, int type, const DeviceInfo* header);
void config_dmi_wheel_init(DmiWheelConfig* wheels);

// IMU model of the id (device mode picks variants); an unknown id leaves id -1
// and the level-1 warning "-1.0: Warning - Config: No IMU ID\n".
void hardware_load_imu_model(ImuModel* model, int id, int mode);
void hardware_load_vehicle_model(VehicleConfig* vehicle, int mode);
void config_vehicle_init(VehicleConfig* vehicle, int mode);
void hardware_load_lever_arm(LeverArmConfig* arms, int mode);
void config_lever_arm_init(LeverArmConfig* arms, const DeviceInfo* header);
void config_tuning_init(TuningConfig* tuning);
void config_period_init(PeriodConfig* period);
void config_process_init(ProcessConfig* process);

// Per-IMU error model (gyro and accelerometer records); angles in the table
// are arc-seconds, stored in radians.  0, or -1 with the "No IMU ID" warning.
struct ImuErrorModel {
    double bias[3];
    double biasInstability[3];
    double randomWalk[3];
    double scaleFactor[3];
    double misalignment[3];
};
int hardware_load_error_model(int id, ImuErrorModel* gyro, ImuErrorModel* acc);

// IMU part name to IMU type (0 for an unknown name).
int hardware_GetType(const char* name);
// The value of a time field that holds no time: 1e100 backward, -1 forward.
double time_init(int direction);

// ---- derived fields (when the context is made or re-initialised) ----
void ins_igt_config_init(nav_context* context);
void igt_config_init_vehicle(VehicleConfig* vehicle);
void igt_config_init_lever_arm(LeverArmConfig* arms, const VehicleConfig* vehicle);
void igt_config_init_process(ProcessConfig* process, uint32_t leverArmFlags);
// Fills the 44-entry filter state index map from the filter options and
// returns the state vector length (37-44).
int kf_init_ix(int32_t* ix, uint32_t filterOptions);

// ---- setters (0 done; -1 refused, also for a null record) ----
int set_la_ant(LeverArmConfig* arms, const double* arm, const double* sd, int frame);
int set_la_ant2(LeverArmConfig* arms, const double* arm, const double* sd, int frame);
int set_la_user(LeverArmConfig* arms, const double* arm, int frame);
int set_la_nhc(LeverArmConfig* arms, const double* arm, const double* sd, int frame);
int set_la_wheel(LeverArmConfig* arms, int wheel, const double* arm, const double* sd,
                 int frame);  // wheel 0-5
int set_la_ext(LeverArmConfig* arms, const double* arm, const double* sd, int frame);
int set_la_user_point(LeverArmConfig* arms, int kind);
int set_re_rbu(VehicleConfig* vehicle, const double* angles);
int set_re_rbu_rotate(VehicleConfig* vehicle, double code);
int set_re_rbv(VehicleConfig* vehicle, const double* angles, const double* sd);
int set_align_mode(ProcessConfig* process, int mode);
int set_info_id(DeviceInfo* header, int mode, int flag, int id);
int set_upt_obs(ProcessConfig* process, uint32_t kinds, int on);  // on 1 sets, 0 clears, else -1
int set_solution_status(ProcessConfig* process, int status);
int set_upt_ignore(ProcessConfig* process, uint32_t kinds, int on);
int assist_offset_enable(ProcessConfig* process);
int assist_offset_disable(ProcessConfig* process);
int self_check_enable(ProcessConfig* process);
int self_check_disable(ProcessConfig* process);
