// The INS engine's state: the navigation context nav_context (one zeroed
// allocation made at INS start-up, reached through the receiver state's
// context pointer) and the live INS instance ins_state inside it, with the
// result records the engine queues (ins_result, data queue 1012; ins_output,
// data queue 1013).
//
// Each block is laid out here as data; the code that gives it behaviour owns
// it and may add what it needs.  ins_state is trivially copyable and holds no
// heap pointer: the delayed-correction cache copies it whole.
//
// Locking: the per-sample step runs with nav_context::lock held; every entry
// used from another task (setters, the calibration command, status reports
// for the logs, the timed output, the INS-processing word) takes it briefly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "ipc/ins_records.h"

// ---- the current IMU sample ----

// Epoch flags of ImuEpoch::flags.
constexpr uint32_t IMU_FLAG_NEW = 0x001;
constexpr uint32_t IMU_FLAG_SENSOR_ERROR = 0x002;
constexpr uint32_t IMU_FLAG_ZERO = 0x004;
constexpr uint32_t IMU_FLAG_OVER_LIMIT = 0x008;
constexpr uint32_t IMU_FLAG_JUMP = 0x010;
constexpr uint32_t IMU_FLAG_CHAOTIC_WEEK = 0x020;
constexpr uint32_t IMU_FLAG_DUPLICATE = 0x040;
constexpr uint32_t IMU_FLAG_SMALL_INTERVAL = 0x080;
constexpr uint32_t IMU_FLAG_MISSED = 0x100;
constexpr uint32_t IMU_FLAG_BREAK = 0x200;

struct ImuEpoch {
    int32_t week, prevWeek, inputWeek;
    double time;       // epoch time after repair (the time being processed)
    double prevTime;   // of the previous accepted epoch
    double inputTime;  // time given with the sample (the raw sample time)
    double savedTime;  // epoch time of the last accepted sample while time is moved to an update
    double interval;   // from the previous accepted epoch
    double dt;         // model sample interval
    int32_t counter, prevCounter, repairCount;
    uint8_t prepared;
    int32_t errorCode;
    uint32_t flags;
    double rawGyro[3], rawAcc[3];
    double scaledGyro[3], scaledAcc[3];
    double bodyGyro[3], bodyAcc[3];
    double gyro[3], prevGyro[3];  // corrected angular rate, rad/s
    double acc[3], prevAcc[3];    // corrected specific force, m/s^2
    int32_t outWeek;
    double outSow;
    double gyroCounts[3], accCounts[3];
};

// Gyro and accelerometer biases and the twelve IMU error terms.
struct ImuErrors {
    double gyroBias[3], accBias[3];
    double gyroScale[3], gyroMisalign[3];
    double accScale[3], accMisalign[3];
};

struct AlignAverage {
    double lastTime;
    uint32_t count;
    double meanAcc[3], meanGyro[3];
};

// ---- IMU filters ----

struct ImuSmoother {
    int32_t initialised;
    double lastTime, step;
    double P[4];
    double Q0, Q1, h, R;
    double innovationVar;
    double K[2];
    double x[6][2];  // slope, level per axis (three earth-relative rate, three specific force)
    double out[6];
    double outVar;
};

constexpr int IMU_AVERAGE_RING = 200;
struct ImuAverage {
    double lastTime;
    int32_t count, window;
    double ring[IMU_AVERAGE_RING][3];
    int32_t index;
    double sum[3], mean[3], var[3], maxAbs[3], sumSq[3];
};

constexpr int MOTION_AVERAGE_RING = 50;
struct MotionAverage {
    double lastTime;
    int32_t count, window, index;
    double ring[MOTION_AVERAGE_RING];
    double mean, meanSq, var;
};

constexpr int KINETIC_RING = 2000;
struct KineticAverage {
    double time;
    int32_t count, window, capacity, index;
    double ring[KINETIC_RING][3];
    double sum[3], mean[3];
};

struct StraightMotion {
    double lastTime, segmentStart, lastAccepted, step, count;
    double startPos[3], acceptedPos[3];
    double startVel[3], acceptedVel[3];
    double startAtt[9], acceptedAtt[9];
    double displacementDir[3], meanVelocityDir[3];
    double largestAngles[5];
};

constexpr int HEAVE_RING = 60000;
struct HeaveFilter {
    double time;
    uint32_t count, window, capacity, index;
    double ring[HEAVE_RING];
    double sum, mean, heave;
};

constexpr int ODO_RING = 2000;
struct OdometerFilter {
    double time, updateTime, intervalTime;
    int32_t wheelCount;
    int32_t count, window, capacity, index;
    double ring[ODO_RING];
    double distance, intervalStart, lastInterval;
    double ringSum, ringMean;
    double sumCm[9], meanCm[9];
    double sumCmV[9], meanCmV[9];
    double sumDisp[3], meanDisp[3];
    double sumAtt[3], meanAtt[3];
    double wheelSum[INS_WHEELS][3], wheelMean[INS_WHEELS][3];
    double wheelDist[INS_WHEELS], wheelDistMean[INS_WHEELS];
    double nhcSum[3], nhcMean[3];
};

// ---- strapdown mechanization ----

struct MechState {
    int32_t week;
    double time, prevTime, step;
    double att[9], prevAtt[9], midAtt[9];
    double quat[4];
    double earthRateBody[3];
    double bodyRate[3];
    double specificForce[3];
    double attIncrement[3];
    double velIncrementBody[3];
    double forceEcef[3];
    double accEcef[3];
    double accBody[3];
    double gravityCache[8];
    double gravity[3];
    double coriolis[3];
    double gravMinusCoriolis[3], prevGravMinusCoriolis[3];
    double vel[3], prevVel[3], velIncrement[3], meanVel[3], velBody[3];
    double pos[3], prevPos[3], posIncrement[3], posIncrementBody[3];
    double sumAcc[3];     // accumulator A
    double sumAttInc[3];  // accumulator B
    double sumVelInc[3];  // accumulator C
    double sumPosInc[3];  // accumulator D
    double sumTime;       // scalar E
    double distance;      // scalar F
};

// ---- signals from the filter ----

struct SignalBlock {
    uint8_t initReceived, correctionReceived, appliedThisEpoch;
    double signalTime, filterTime, restartTime, correctionTime, secondTime;
    int32_t initKind, initId;
    int32_t status[12];
    int32_t flagWord;
    int32_t ix[INS_STATE_MAX];  // filter state index map
    double att[9], vel[3], pos[3], grav[3];
    double gyroBias[3], accBias[3];
    int32_t updateKinds, corrGroups;
    double heading;
    double quality[3];
    double dx[INS_STATE_MAX];
    double sd[INS_SD_TRIPLES][3];
    double rotMeas[3];
    double enuVector[3];
    int32_t enuState;
    double enuValues[2][3];
    double selfCheckValue;
    int32_t selfCheckWords[13];
    double selfCheckVectors[3][3];
};

constexpr int ANT_RING = 500;
struct AntennaPoint {
    double time;
    double ant1[3], ant2[3];
};
struct AntennaRing {
    int32_t count, capacity;
    AntennaPoint entries[ANT_RING];
};

// Process states.
constexpr int32_t INS_PROC_IDLE = 0;
constexpr int32_t INS_PROC_INITIALISED = 1;
constexpr int32_t INS_PROC_IMU_RESTART = 3;
constexpr int32_t INS_PROC_NAVIGATING = 4;
constexpr int32_t INS_PROC_RESET = -1;

constexpr int INS_NEXT_TIMES = 8;

// The live INS instance.
struct ins_state {
    int32_t procState;
    ImuModel imu;
    ImuEpoch sample;
    ImuErrors errors;
    AlignAverage align;
    // IMU intake and motion filters.
    double earthRelRate[3];
    ImuSmoother smoother;
    ImuAverage imuAverage[2];  // earth-relative rate, specific force
    MotionAverage motion[2];   // |body rate|, |acceleration|
    StraightMotion straight;
    KineticAverage kinetic[3];  // body rate, acceleration in body, velocity in body
    HeaveFilter heave;
    OdometerFilter odometer;
    MechState mech;
    uint8_t updatePending, reverted;
    double lastPropagate, predictedUpdate;
    double nextTimes[INS_NEXT_TIMES];
    uint32_t kindsDue;
    // The latest applied initialisation or correction, read by the odometer
    // filter: its signal time (time_init when none), the update kinds it used
    // (bit 3 zero velocity; 0 when none) and the odometer scale factor (1.0).
    double lastUpdateTime;
    uint32_t lastUpdateStatus;
    double odoScale;
    SignalBlock signal;
    ClockBiasRecord clock;
    AntennaRing antennas;
};
static_assert(std::is_trivially_copyable_v<ins_state> && std::is_standard_layout_v<ins_state>);

// ---- cache and result smoothing ----

constexpr int INS_CACHE_RING = 500;
struct CachedImuEpoch {
    int32_t week;
    double time;
    double gyro[3], acc[3];
    int32_t counter, status;
};

struct ImuEpochCache {
    uint8_t active, revert;
    int32_t snapshots, lost, consecutiveLost;
    double snapshotTime;
    int32_t pushed, held, capacity, writeIndex, readIndex;
    int32_t pushedAtStart;  // the pushed total at the snapshot (an overflowed ring is given up)
    CachedImuEpoch ring[INS_CACHE_RING];
    ins_state catchUp;
};

struct ResultSmoothing {
    uint8_t afterValid;
    double beforeTime;
    double posBefore[3], posAfter[3];
    double velBefore[3], velAfter[3];
    double attBefore[9], attAfter[9];
};

// ---- results ----

// Output point: point 1 (ECEF) attitude angles, ECEF velocity, ECEF position,
// deviation triples 1-3; point 2 (local level) attitude angles, ENU velocity,
// geodetic position, triples 4-6.
struct InsOutputPoint {
    double att[3];
    double vel[3];
    double pos[3];
    double sd[3][3];
};
static_assert(sizeof(InsOutputPoint) == 144 && std::is_standard_layout_v<InsOutputPoint>);

struct InsEnuAverage {
    double time;
    int32_t state;
    uint8_t pad12[4];
    double offset1[3], offset2[3];
    double att[3];
};
static_assert(sizeof(InsEnuAverage) == 88);

struct ins_result {
    int32_t week;
    uint8_t pad4[4];
    double sow;
    double time;
    double filterTime;
    double signalTime;
    double initFilterTime;
    double signalInterval;
    uint8_t valid;
    uint8_t pad57[3];
    int32_t flagWord;
    int32_t updateKinds;
    int32_t status[4];
    uint8_t pad84[4];
    double heading;
    double pos[3], vel[3], acc[3];
    double att[9];
    double Cen[9];
    double gyro[3];
    double force[3];
    double kineticGyro[3], kineticForce[3], kineticAcc[3];
    double sd321[3][3];  // triples 3, 2, 1
    double sd654[3][3];  // triples 6, 5, 4
    double straight;
    double smoothStart, smoothRef, smoothDuration, smoothLeft, smoothSteps, smoothWeight;
    uint32_t smoothFlags;
    uint8_t pad636[4];
    double outAtt[9];
    double outEuler[3];
    double outVel[3];
    double outPos[3];
    double jumpPos[3], jumpVel[3], jumpAtt[3];
    double jumpSd[6][3];  // triples 3, 6, 2, 5, 1, 4
    int32_t outWeek;
    uint8_t pad1004[4];
    double outSow;
    double outTime;
    int32_t insStatus, nextStatus;
    int32_t goodCount, holdCount, noStatusCount;
    int32_t pointKind;  // -1: result not valid
    int32_t pointFrame;
    uint32_t outTypes;
    InsOutputPoint point1, point2;
    double rotTime;
    int32_t rotResult;
    uint8_t pad1356[4];
    double rotAngles[3], rotSd[3];
    double rotMeasTime;
    double rotMeasAngles[3], rotMeasRms[3];
    InsEnuAverage enu;
    double selfCheckValue;
    int32_t selfCheckWords1[6];
    int32_t calDuration;
    int32_t selfCheckWords7[7];
    double selfCheckVectors[3][3];
    int32_t flagCounters[9];
    int32_t halfResets;
};
static_assert(sizeof(ins_result) == 1728 && std::is_standard_layout_v<ins_result> &&
              std::is_trivially_copyable_v<ins_result>);
INS_AT(ins_result, sow, 8);
INS_AT(ins_result, time, 16);
INS_AT(ins_result, filterTime, 24);
INS_AT(ins_result, signalTime, 32);
INS_AT(ins_result, initFilterTime, 40);
INS_AT(ins_result, signalInterval, 48);
INS_AT(ins_result, valid, 56);
INS_AT(ins_result, flagWord, 60);
INS_AT(ins_result, updateKinds, 64);
INS_AT(ins_result, status, 68);
INS_AT(ins_result, heading, 88);
INS_AT(ins_result, pos, 96);
INS_AT(ins_result, vel, 120);
INS_AT(ins_result, acc, 144);
INS_AT(ins_result, att, 168);
INS_AT(ins_result, Cen, 240);
INS_AT(ins_result, gyro, 312);
INS_AT(ins_result, force, 336);
INS_AT(ins_result, kineticGyro, 360);
INS_AT(ins_result, kineticForce, 384);
INS_AT(ins_result, kineticAcc, 408);
INS_AT(ins_result, sd321, 432);
INS_AT(ins_result, sd654, 504);
INS_AT(ins_result, straight, 576);
INS_AT(ins_result, smoothStart, 584);
INS_AT(ins_result, smoothRef, 592);
INS_AT(ins_result, smoothDuration, 600);
INS_AT(ins_result, smoothLeft, 608);
INS_AT(ins_result, smoothSteps, 616);
INS_AT(ins_result, smoothWeight, 624);
INS_AT(ins_result, smoothFlags, 632);
INS_AT(ins_result, outAtt, 640);
INS_AT(ins_result, outEuler, 712);
INS_AT(ins_result, outVel, 736);
INS_AT(ins_result, outPos, 760);
INS_AT(ins_result, jumpPos, 784);
INS_AT(ins_result, jumpVel, 808);
INS_AT(ins_result, jumpAtt, 832);
INS_AT(ins_result, jumpSd, 856);
INS_AT(ins_result, outWeek, 1000);
INS_AT(ins_result, outSow, 1008);
INS_AT(ins_result, outTime, 1016);
INS_AT(ins_result, insStatus, 1024);
INS_AT(ins_result, nextStatus, 1028);
INS_AT(ins_result, goodCount, 1032);
INS_AT(ins_result, holdCount, 1036);
INS_AT(ins_result, noStatusCount, 1040);
INS_AT(ins_result, pointKind, 1044);
INS_AT(ins_result, pointFrame, 1048);
INS_AT(ins_result, outTypes, 1052);
INS_AT(ins_result, point1, 1056);
INS_AT(ins_result, point2, 1200);
INS_AT(ins_result, rotTime, 1344);
INS_AT(ins_result, rotResult, 1352);
INS_AT(ins_result, rotAngles, 1360);
INS_AT(ins_result, rotSd, 1384);
INS_AT(ins_result, rotMeasTime, 1408);
INS_AT(ins_result, rotMeasAngles, 1416);
INS_AT(ins_result, rotMeasRms, 1440);
INS_AT(ins_result, enu, 1464);
INS_AT(ins_result, selfCheckValue, 1552);
INS_AT(ins_result, selfCheckWords1, 1560);
INS_AT(ins_result, calDuration, 1584);
INS_AT(ins_result, selfCheckWords7, 1588);
INS_AT(ins_result, selfCheckVectors, 1616);
INS_AT(ins_result, flagCounters, 1688);
INS_AT(ins_result, halfResets, 1724);

struct ins_output {
    int32_t week;
    uint8_t pad4[4];
    double sow;
    int32_t status;   // ins_result::insStatus
    int32_t seconds;  // whole seconds from the last signal's filter time to the output time
    InsOutputPoint point;
};
static_assert(sizeof(ins_output) == 168 && std::is_standard_layout_v<ins_output> &&
              std::is_trivially_copyable_v<ins_output>);
INS_AT(ins_output, sow, 8);
INS_AT(ins_output, status, 16);
INS_AT(ins_output, seconds, 20);
INS_AT(ins_output, point, 24);

// ---- rotation calibration and assists ----

struct RotationMeasurement {
    double time, prevTime;
    double meas[3], prevMeas[3], rate[3];
    double force[3], imuFilter[3];
    int32_t moving, still;
    int32_t movingCount;
    double movingMeanForce[3];
    int32_t stillCount;
    double stillMeanForce[3];
    double R[9], angles[3];
    double meanR[9], meanAngles[3];
    double sumSq[3], rms[3];
};

struct AssistBlock {
    int32_t calMode;   // 1 one-shot, 2 automatic, 3 continuous, 4 stop, 5 reset, 6 finished
    int32_t calPhase;  // 1 to be set up, 2 running, 3 finished
    double calLastTime, calDt[2];
    int32_t calResult;  // 1 default ... 9 moving but not straight
    int32_t goodCount, outlierCount, countLimit;
    double angleLimit;
    double Cdevice[9], sumR[9];
    int32_t sampleCount;
    double meanR[9], Cvehicle[9];
    double calAngles[3], lastAngles[3], calSd[3], sumSqDiff[3];
    RotationMeasurement rotMeas;
    double enuTime;
    int32_t enuCount;
    double enuMeanGyro[3], enuMeanForce[3];
    double selfTime, selfAccumulated;
    int32_t selfEpochs;
    int32_t selfFlagCounters[9];  // flags 0x02 ... 0x200
    int32_t calDurationSeconds;
};

// ---- the navigation context ----

struct nav_context {
    ins_config config;  // running copy, derived fields included
    ins_state ins;
    ImuEpochCache cache;
    ResultSmoothing smoothing;
    ins_result result;
    AssistBlock assist;
    int32_t reserved;
    igt_transfer* transfer;  // shared channel 2, set by start-up
    std::mutex lock;         // the context lock
};

// Sets the INS-processing word (+2304 of the configuration: 1 runs the INS,
// anything else only prepares samples) of the running context under the
// context lock; the PPS steering registers it.  0, -1 without a context.
int ins_set_processing(nav_context* context, int32_t on);
// The word, read under the context lock (0 without a context).
int32_t ins_get_processing(nav_context* context);
