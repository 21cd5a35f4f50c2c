// The timed sensor inputs of the data path: tIMURead takes one IMU sample per
// data-ready interrupt into data queue 1008; tIMUProcess drains that queue and
// runs ProcRcv_Imu on each sample (temperature compensation and one INS step
// while the PPS output is on, then the IMU outputs the output control asks for:
// queues 1009-1013 and 1006, signal 53 to tPackNoDelay); tEvent queues the GPS
// time of each edge on the event line (queue 1016, signal 49 to tPack).
//
// Threads: tIMURead and tIMUProcess meet only through queue 1008 and the IMU
// wake semaphore.  ProcRcv_Imu's remembered GNSS week and seconds and the
// last-sample time with the PPS off belong to tIMUProcess alone.
// ProcRcv_GatherImuResult runs in tIMUProcess and in the timed INS output task:
// its remembered solution week, seconds and status words sit behind a mutex of
// their own, so each call reads and updates one consistent set.  The receiver
// state's lock is only tried, never waited for.
#pragma once

#include <cstdint>

struct HalState;
struct ImuObject;
struct ImuSample;

// Task bodies (started by CreateTasksPost).
void ProcRcv_IMU_ReadThread(HalState* hal);
void ProcRcv_IMU_ProcessThread(HalState* hal);
int ProcRcv_EventIn_Thread(HalState* hal);

// One IMU sample: -1 for a null argument or while MainApp is not ready, else 0.
int ProcRcv_Imu(ImuObject* object, ImuSample* sample);

// Builds the InsPvaRecord of the given GPS week and seconds of week from the
// INS result nearest before it in queue 1012; timed 1: queue 1005 with signal
// 53/1005, timed 0: queue 1006.  1 (-1 without a receiver state).
int ProcRcv_GatherImuResult(int week, int timed, double sow);

// The module's IMU signal handler's call: nothing to do.
void ProcRcv_Imu_SIG_handler();

// The INS engine's propagate sink: signal 48 with value 2 to MainApp.
void ProcRcv_SendPropagate();

// Gives the semaphores tIMURead and tEvent wait on, so that they see a cleared
// run flag (the stop sequence calls it).
void ProcRcv_WakeSensorTasks(HalState* hal);

// The read delay of a sample (us from the data-ready tick to now, low 32 bits)
// into its word at offset 84; above 2 ms it is traced.
void ProcRcv_ImuStampReadDelay(ImuSample* sample, uint64_t drTick, uint64_t now);

// ---- tests ----
// Forgets the remembered times and status words (as at module load).
void ProcRcv_ImuResetForTest();
