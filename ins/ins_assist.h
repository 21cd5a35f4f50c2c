// Rotation calibration and assists: the per-epoch assists (ENU offset
// averaging, the body-to-vehicle rotation calibration, the rotation
// measurement, the self check), the calibration command, the status reports
// for the logs and the update-kind conversion of the INS update-status logs.
//
// ins_assist_proc runs in the IMU task with the context lock held; the
// entries other tasks call (nav_ins_calibrate, ins_get_calstatus,
// ins_get_selfcheck, get_nav_enuavr, assist_enuavr_reset) take the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ins/ins_context.h"

// Calibration status record of the INS-output codec (48 bytes).
struct InsCalStatusRecord {
    uint32_t offsetType;  // 11
    float offset[3];      // degrees: the second, first and third calibrated angle
    float deviation[3];   // degrees, same order
    uint32_t status;      // calibration result code
    uint32_t updates;     // 0
    uint8_t pad36[4];
    double time;  // of the estimate
};
static_assert(sizeof(InsCalStatusRecord) == 48 && std::is_standard_layout_v<InsCalStatusRecord>);
static_assert(offsetof(InsCalStatusRecord, status) == 28 && offsetof(InsCalStatusRecord, time) == 40);

// What ins_get_selfcheck fills.
struct InsSelfCheckRecord {
    int32_t insValid;          // result status neither 0 nor 7
    int32_t alignValid;        // alignment status (status word 0 of the result) is 1
    int32_t status2, status3;  // the result's two further status words
    int32_t insStatus;
    int32_t alignStatus;
    int32_t ant1ByCommand, ant2ByCommand;  // source 4
    double ant1[3], ant2[3], ant1Sd[3], ant2Sd[3];
    char layout[64];  // 63 characters with the terminating zero
    int32_t rbvSet;   // source 3 or 4
    int32_t rbvResult;
    double rbvAngles[3], rbvSd[3];  // degrees: second, first, third
    int32_t words1[5];              // self-check words 1-5
    int32_t words2[5];              // words 7-11
    int32_t counters[9];            // epoch-flag counters 0x02 ... 0x200
    int32_t words3[5];              // word 6, words 12-13, calibration duration, half the reset count
    int32_t ant1Source, ant2Source, userSource, rbvSource, rbuSource;
    int32_t initNotKind3;
    int32_t initFlags[7];
};

// Update kinds in the layout of the INS update-status logs.
uint32_t log_cvt_upt(uint32_t mask);

void assist_calibrate_rbv_enable(AssistBlock* assist, uint32_t* assistFlags, int mode, double angleLimit);
void assist_calibrate_rbv_stop(AssistBlock* assist, uint32_t* assistFlags);
void assist_calibrate_rbv_reset(AssistBlock* assist, uint32_t* assistFlags);
// One calibration sample; sd1, sd2, sd3 are the three filter deviation triples
// checked against 0.05, 0.03 and 0.01.
void assist_calibrate_rbv(AssistBlock* assist, const TuningConfig* params, const double* pos,
                          const double* motion, const double* att, const double* gyro, const double* sd1,
                          const double* sd2, const double* sd3, int filterGood, int straight);
// The calibration command: action 2; type 0 stop, 1 one-shot (value: angle
// limit, degrees), 3 reset, 4 continuous.  0 done, -1 refused.
int nav_ins_calibrate(nav_context* context, int action, int type, double value);

void ins_assist_meas_rbv(RotationMeasurement* meas, ins_state* ins, nav_context* context);
int assist_measure_rbv(RotationMeasurement* meas, const TuningConfig* params);
int assist_measure_enable(ProcessConfig* process, uint32_t bits);
void assist_measure_disable(ProcessConfig* process);
void set_rbv_vel(TuningConfig* params, double speed);

// The per-epoch assists (context lock held by the caller).
int ins_assist_proc(AssistBlock* assist, ins_state* ins, nav_context* context);

int ins_get_calstatus(nav_context* context, InsCalStatusRecord* status);
int ins_get_selfcheck(nav_context* context, InsSelfCheckRecord* record);
// Copies the ENU averaging record of the result; 1 when its count (the state word) is above 0.
int get_nav_enuavr(nav_context* context, InsEnuAverage* record);
// Clears that record's count and three vectors and the signal's ENU offset state.
void assist_enuavr_reset(nav_context* context);
void assist_imu_att_init(void* record);     // 160 bytes
void result_self_check_reset(void* block);  // the 176-byte self-check block of ins_result

// Columns (x) or rows (y) of the antenna 1, antenna 2 and IMU marks of the
// self-check layout for the first coordinates of the two lever arms.
void selfcheck_cells(double a1, double a2, int rows, int* cells);
// The 63-character layout text (with its terminating zero) into out.
void selfcheck_layout(const double* ant1, const double* ant2, int insValid, int alignValid, char* out);
