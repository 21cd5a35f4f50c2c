// Records the module shares with MainApp's INS filter: the INS configuration
// ins_config (2,424 bytes inside the configuration copy at +240, read by
// MainApp from the shared block) and the transfer record igt_transfer (3,888
// bytes, shared channel 2, guarded by named mutex 2).  Little-endian; the
// layouts are fixed by MainApp, so the size and every offset are asserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define INS_AT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)

// A 3-vector that MainApp's layout places at an offset of 4 mod 8 (the three
// self-check vectors after the thirteen self-check words).
#pragma pack(push, 4)
struct InsVec3P4 {
    double v[3];
};
#pragma pack(pop)
static_assert(sizeof(InsVec3P4) == 24 && alignof(InsVec3P4) == 4 && std::is_standard_layout_v<InsVec3P4>);

// Receiver clock record: the clock estimate MainApp sends with each correction,
// kept by the INS instance to predict the clock bias at update times.
struct ClockBiasRecord {
    int32_t state;  // below 3 no estimate, 3 held, 4 held with its millisecond step applied
    uint8_t pad4[4];
    double refTime;  // seconds of week
    double bias;     // s
    double drift;    // s/s
};
static_assert(sizeof(ClockBiasRecord) == 32 && std::is_standard_layout_v<ClockBiasRecord>);
INS_AT(ClockBiasRecord, refTime, 8);
INS_AT(ClockBiasRecord, bias, 16);
INS_AT(ClockBiasRecord, drift, 24);

// ---- ins_config ----

// Device header: the "three-word hardware record".
struct DeviceInfo {
    int32_t mode;   // 1 when the device flag is 1, else 2 (indexes the built-in tables)
    int32_t flag;   // device flag of the receiver state
    int32_t imuId;  // model key of ImuModel, -1 when no model matches
};
static_assert(sizeof(DeviceInfo) == 12 && std::is_standard_layout_v<DeviceInfo>);

struct ImuModel {
    int32_t id;    // -1: no model
    int32_t type;  // configured IMU type (1-14) the model was chosen for
    char name[64];
    int32_t code;  // model code, carried for the filter
    uint8_t pad76[4];
    double rate;            // Hz
    double interval;        // s (1 / rate)
    uint8_t gyroIncrement;  // samples are increments (1) or rates (0)
    uint8_t accIncrement;
    uint8_t pad98[6];
    double gyroScale;  // applied to the raw counts
    double accScale;
    int32_t timeOptions;  // bit 0 offset, 1 counter check, 2 time from counter, 3 remove modulus
    uint8_t pad124[4];
    double timeOffset;    // s
    double timeModulus;   // s
    double counterScale;  // s per counter unit
    int32_t counterStep;
    int32_t counterModulus;
    double angleA;    // model angle constant A, rad
    int32_t axes[3];  // 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z
    uint8_t pad180[4];
    double angleB;  // rad
};
static_assert(sizeof(ImuModel) == 192 && std::is_standard_layout_v<ImuModel>);
INS_AT(ImuModel, type, 4);
INS_AT(ImuModel, name, 8);
INS_AT(ImuModel, code, 72);
INS_AT(ImuModel, rate, 80);
INS_AT(ImuModel, interval, 88);
INS_AT(ImuModel, gyroIncrement, 96);
INS_AT(ImuModel, accIncrement, 97);
INS_AT(ImuModel, gyroScale, 104);
INS_AT(ImuModel, accScale, 112);
INS_AT(ImuModel, timeOptions, 120);
INS_AT(ImuModel, timeOffset, 128);
INS_AT(ImuModel, timeModulus, 136);
INS_AT(ImuModel, counterScale, 144);
INS_AT(ImuModel, counterStep, 152);
INS_AT(ImuModel, counterModulus, 156);
INS_AT(ImuModel, angleA, 160);
INS_AT(ImuModel, axes, 168);
INS_AT(ImuModel, angleB, 184);

// Rotation sources: 1 default, 3 device table or calibrated, 4 set by command,
// 5 calibration failed or reset.
struct VehicleConfig {
    int32_t rbvSource;  // body-to-vehicle rotation source
    uint8_t pad4[4];
    double rbvCommand[3];  // angles set by command, rad
    double rbvCommandSd[3];
    double rbvCalibrated[3];  // from the rotation calibration
    double rbvCalibratedSd[3];
    double rbvDevice[3];  // device table
    double rbvDeviceSd[3];
    double Cbv[9];      // derived: transpose of euler2ctm(rbvDevice)
    double rbuCode;     // IMU-to-user rotation code; 1.0 or 2.0 zero rbu
    int32_t rbuSource;  // IMU-to-user rotation source
    uint8_t pad236[4];
    double rbu[3];      // IMU-to-user angles, rad
    double Cbu[9];      // derived: transpose of euler2ctm(rbu when source 4, else rbvDevice)
    double Cvu[9];      // derived: Cbu times Cbv transposed
    int32_t auxSource;  // auxiliary rotation source: 1 default, 4 given
    uint8_t pad412[4];
    double aux[3];
    uint8_t zero440[24];
    double Caux[9];  // derived
};
static_assert(sizeof(VehicleConfig) == 536 && std::is_standard_layout_v<VehicleConfig>);
INS_AT(VehicleConfig, rbvCommand, 8);
INS_AT(VehicleConfig, rbvCommandSd, 32);
INS_AT(VehicleConfig, rbvCalibrated, 56);
INS_AT(VehicleConfig, rbvCalibratedSd, 80);
INS_AT(VehicleConfig, rbvDevice, 104);
INS_AT(VehicleConfig, rbvDeviceSd, 128);
INS_AT(VehicleConfig, Cbv, 152);
INS_AT(VehicleConfig, rbuCode, 224);
INS_AT(VehicleConfig, rbuSource, 232);
INS_AT(VehicleConfig, rbu, 240);
INS_AT(VehicleConfig, Cbu, 264);
INS_AT(VehicleConfig, Cvu, 336);
INS_AT(VehicleConfig, auxSource, 408);
INS_AT(VehicleConfig, aux, 416);
INS_AT(VehicleConfig, zero440, 440);
INS_AT(VehicleConfig, Caux, 464);

// Lever arms in metres.  Source words: 1 default, 3 derived, 4 set by command;
// frame words: 0 given in the IMU body frame (rotated), non-zero used unrotated.
constexpr int INS_WHEELS = 6;
struct LeverArmConfig {
    int32_t ant1Source, ant2Source;
    int32_t ant1Frame, ant2Frame;
    double ant1[3], ant2[3];
    double ant1Sd[3], ant2Sd[3];
    int32_t userKind;  // 3 IMU centre, 4 antenna 1, 5 antenna 2, other: the user arm
    int32_t userSource, userFrame;
    uint8_t pad124[4];
    double user[3];
    int32_t nhcSource, nhcFrame;
    double nhc[3], nhcSd[3];
    int32_t wheelSource[INS_WHEELS];
    int32_t wheelFrame[INS_WHEELS];
    double wheel[INS_WHEELS][3];
    double wheelSd[INS_WHEELS][3];
    int32_t extSource, extFrame;
    double ext[3], extSd[3];
    double centreOffset[3];  // from the IMU id
    // Derived at context creation.
    double ant1Point[3], ant2Point[3];
    double baseline[3];  // antenna 2 - antenna 1
    double baselineLength;
    double baselineAttitude[3];
    double Cbaseline[9];
    double centre[3];  // centre offset rotated by Cbv
    double userPoint[3];
    double nhcPoint[3];
    double wheelPoint[INS_WHEELS][3];
    double extPoint[3];
    uint32_t flags;  // 1 antenna 1 >= 0.1 m from the centre, 2 antenna 2, 4 baseline >= 0.1 m
    uint8_t pad1044[4];
};
static_assert(sizeof(LeverArmConfig) == 1048 && std::is_standard_layout_v<LeverArmConfig>);
INS_AT(LeverArmConfig, ant2Source, 4);
INS_AT(LeverArmConfig, ant1Frame, 8);
INS_AT(LeverArmConfig, ant2Frame, 12);
INS_AT(LeverArmConfig, ant1, 16);
INS_AT(LeverArmConfig, ant2, 40);
INS_AT(LeverArmConfig, ant1Sd, 64);
INS_AT(LeverArmConfig, ant2Sd, 88);
INS_AT(LeverArmConfig, userKind, 112);
INS_AT(LeverArmConfig, userSource, 116);
INS_AT(LeverArmConfig, userFrame, 120);
INS_AT(LeverArmConfig, user, 128);
INS_AT(LeverArmConfig, nhcSource, 152);
INS_AT(LeverArmConfig, nhcFrame, 156);
INS_AT(LeverArmConfig, nhc, 160);
INS_AT(LeverArmConfig, nhcSd, 184);
INS_AT(LeverArmConfig, wheelSource, 208);
INS_AT(LeverArmConfig, wheelFrame, 232);
INS_AT(LeverArmConfig, wheel, 256);
INS_AT(LeverArmConfig, wheelSd, 400);
INS_AT(LeverArmConfig, extSource, 544);
INS_AT(LeverArmConfig, extFrame, 548);
INS_AT(LeverArmConfig, ext, 552);
INS_AT(LeverArmConfig, extSd, 576);
INS_AT(LeverArmConfig, centreOffset, 600);
INS_AT(LeverArmConfig, ant1Point, 624);
INS_AT(LeverArmConfig, ant2Point, 648);
INS_AT(LeverArmConfig, baseline, 672);
INS_AT(LeverArmConfig, baselineLength, 696);
INS_AT(LeverArmConfig, baselineAttitude, 704);
INS_AT(LeverArmConfig, Cbaseline, 728);
INS_AT(LeverArmConfig, centre, 800);
INS_AT(LeverArmConfig, userPoint, 824);
INS_AT(LeverArmConfig, nhcPoint, 848);
INS_AT(LeverArmConfig, wheelPoint, 872);
INS_AT(LeverArmConfig, extPoint, 1016);
INS_AT(LeverArmConfig, flags, 1040);

// Tuning parameters (ins_config 1792-2215).
struct TuningConfig {
    int32_t heaveWindow;    // 1792
    int32_t kineticWindow;  // 1796
    int32_t odoWindow;      // 1800
    uint8_t pad1804[4];
    double smootherQ0;       // 1808
    double smootherQ1;       // 1816
    double smootherR;        // 1824
    double rotMeasMaxAngle;  // 1832, start of the assist parameter block
    int32_t unused1840;      // 1840
    uint8_t pad1844[4];
    double gyroLimit;           // 1848, rad/s
    double accLimit;            // 1856, m/s^2
    double gyroJumpLimit;       // 1864
    double accJumpLimit;        // 1872
    int32_t maxCounterRepairs;  // 1880
    int32_t maxInterpolated;    // 1884
    double straightSpeedRatio;  // 1888
    double straightAngleLimit;  // 1896
    double straightEulerMax;    // 1904
    double straightRateMax;     // 1912
    double calGoodEpochs;       // 1920
    double calMaxSignalAge;     // 1928
    double calMinQuality;       // 1936
    double calMinStraight;      // 1944
    double calMinSpeed;         // 1952
    double calMaxRate;          // 1960
    double calMaxSd[3];         // 1968, 1976, 1984
    double calOutlierAngle;     // 1992
    int32_t calSampleLimit;     // 2000
    uint8_t pad2004[4];
    double calAngleLimit;        // 2008
    double assistInitSd;         // 2016
    double unused2024;           // 2024
    double rotMeasMinRate;       // 2032
    double rotMeasStill[2];      // 2040, 2048
    double rotMeasMaxFilter;     // 2056
    int32_t contCalSamples;      // 2064
    int32_t oneShotCalSamples;   // 2068
    double oneShotOutlierRatio;  // 2072
    int32_t minSmoothSteps;      // 2080
    uint8_t pad2084[4];
    double minSmoothDuration;     // 2088
    double sdGrowth;              // 2096
    double statusSelfCheckLimit;  // 2104
    double statusInitSeconds;     // 2112
    double statusSdNorm2;         // 2120
    double statusAttSd2;          // 2128
    double statusSdNorm6;         // 2136
    int32_t statusSignalLimit;    // 2144
    int32_t statusHoldCount;      // 2148
    double statusGoodAttSd;       // 2152
    double statusGoodSd;          // 2160
    double statusTriple12Limit;   // 2168
    double statusTriple13Limit;   // 2176
    double statusGoodSignals;     // 2184
    double outMaxDistance;        // 2192
    double selfCheckInit;         // 2200
    double selfCheckStep;         // 2208
};
static_assert(sizeof(TuningConfig) == 424 && std::is_standard_layout_v<TuningConfig>);
#define INS_TUNE_AT(field, offset) INS_AT(TuningConfig, field, (offset)-1792)
INS_TUNE_AT(kineticWindow, 1796);
INS_TUNE_AT(odoWindow, 1800);
INS_TUNE_AT(smootherQ0, 1808);
INS_TUNE_AT(smootherQ1, 1816);
INS_TUNE_AT(smootherR, 1824);
INS_TUNE_AT(rotMeasMaxAngle, 1832);
INS_TUNE_AT(unused1840, 1840);
INS_TUNE_AT(gyroLimit, 1848);
INS_TUNE_AT(accLimit, 1856);
INS_TUNE_AT(gyroJumpLimit, 1864);
INS_TUNE_AT(accJumpLimit, 1872);
INS_TUNE_AT(maxCounterRepairs, 1880);
INS_TUNE_AT(maxInterpolated, 1884);
INS_TUNE_AT(straightSpeedRatio, 1888);
INS_TUNE_AT(straightAngleLimit, 1896);
INS_TUNE_AT(straightEulerMax, 1904);
INS_TUNE_AT(straightRateMax, 1912);
INS_TUNE_AT(calGoodEpochs, 1920);
INS_TUNE_AT(calMaxSignalAge, 1928);
INS_TUNE_AT(calMinQuality, 1936);
INS_TUNE_AT(calMinStraight, 1944);
INS_TUNE_AT(calMinSpeed, 1952);
INS_TUNE_AT(calMaxRate, 1960);
INS_TUNE_AT(calMaxSd, 1968);
INS_TUNE_AT(calOutlierAngle, 1992);
INS_TUNE_AT(calSampleLimit, 2000);
INS_TUNE_AT(calAngleLimit, 2008);
INS_TUNE_AT(assistInitSd, 2016);
INS_TUNE_AT(unused2024, 2024);
INS_TUNE_AT(rotMeasMinRate, 2032);
INS_TUNE_AT(rotMeasStill, 2040);
INS_TUNE_AT(rotMeasMaxFilter, 2056);
INS_TUNE_AT(contCalSamples, 2064);
INS_TUNE_AT(oneShotCalSamples, 2068);
INS_TUNE_AT(oneShotOutlierRatio, 2072);
INS_TUNE_AT(minSmoothSteps, 2080);
INS_TUNE_AT(minSmoothDuration, 2088);
INS_TUNE_AT(sdGrowth, 2096);
INS_TUNE_AT(statusSelfCheckLimit, 2104);
INS_TUNE_AT(statusInitSeconds, 2112);
INS_TUNE_AT(statusSdNorm2, 2120);
INS_TUNE_AT(statusAttSd2, 2128);
INS_TUNE_AT(statusSdNorm6, 2136);
INS_TUNE_AT(statusSignalLimit, 2144);
INS_TUNE_AT(statusHoldCount, 2148);
INS_TUNE_AT(statusGoodAttSd, 2152);
INS_TUNE_AT(statusGoodSd, 2160);
INS_TUNE_AT(statusTriple12Limit, 2168);
INS_TUNE_AT(statusTriple13Limit, 2176);
INS_TUNE_AT(statusGoodSignals, 2184);
INS_TUNE_AT(outMaxDistance, 2192);
INS_TUNE_AT(selfCheckInit, 2200);
INS_TUNE_AT(selfCheckStep, 2208);

// Update periods, s: propagation, then position, velocity, dual antenna, zero
// velocity, non-holonomic constraint, phase, odometer, vector direction, external.
struct PeriodConfig {
    double propagate;
    double update[9];
};
static_assert(sizeof(PeriodConfig) == 80 && std::is_standard_layout_v<PeriodConfig>);

struct ProcessConfig {
    uint8_t zero0;
    uint8_t direction;  // 0 forward, 1 backward
    uint8_t pad2[2];
    int32_t timeMode;     // 0 roll-over counting, 1 week from the sample, 2 plus the reference week
    int32_t insOn;        // 1 INS processing on, else sample preparation only
    int32_t refWeek;      // reference week (time mode 2)
    int32_t profile;      // vehicle profile code
    int32_t vehicleMode;  // derived: 1 land, 2 marine, 0 other
    int32_t alignMode;    // 0 unaided, 2 aided transfer, 3 automatic, 4 static, 5 kinematic
    uint8_t pad28[4];
    double unused32;
    int32_t resultOption;  // bit 0: process state 3 counts as not valid
    uint32_t alignMask;    // derived alignment update mask
    int32_t unused48;
    uint32_t filterOptions;  // 0x80, 0x100, 0x200, 0x400 derived
    uint32_t enabledKinds;   // update kind mask
    uint32_t unused60;
    uint32_t ignoredKinds;
    int32_t unused68, unused72, unused76;
    int32_t wheelCodes[INS_WHEELS];  // odometer wheel source codes
    uint32_t filterUpdateOptions;    // bits 13 and 14 read by the derivation
    int32_t cacheMode;               // non-zero runs the catch-up copy
    int32_t smoothMode;              // 0 off, 1 by steps, 2 by time
    int32_t smoothKinds;             // bit 0 position, 1 velocity, 2 attitude
    int32_t solutionStatusOption;
    uint32_t assistFlags;  // 0x01 self check, 0x02 calibration running, 0x04/0x08 blocked, 0x10 rotation
                           // measurement, 0x40 ENU position averaging
};
static_assert(sizeof(ProcessConfig) == 128 && std::is_standard_layout_v<ProcessConfig>);
INS_AT(ProcessConfig, direction, 1);
INS_AT(ProcessConfig, timeMode, 4);
INS_AT(ProcessConfig, insOn, 8);
INS_AT(ProcessConfig, refWeek, 12);
INS_AT(ProcessConfig, profile, 16);
INS_AT(ProcessConfig, vehicleMode, 20);
INS_AT(ProcessConfig, alignMode, 24);
INS_AT(ProcessConfig, unused32, 32);
INS_AT(ProcessConfig, resultOption, 40);
INS_AT(ProcessConfig, alignMask, 44);
INS_AT(ProcessConfig, unused48, 48);
INS_AT(ProcessConfig, filterOptions, 52);
INS_AT(ProcessConfig, enabledKinds, 56);
INS_AT(ProcessConfig, unused60, 60);
INS_AT(ProcessConfig, ignoredKinds, 64);
INS_AT(ProcessConfig, unused68, 68);
INS_AT(ProcessConfig, unused72, 72);
INS_AT(ProcessConfig, unused76, 76);
INS_AT(ProcessConfig, wheelCodes, 80);
INS_AT(ProcessConfig, filterUpdateOptions, 104);
INS_AT(ProcessConfig, cacheMode, 108);
INS_AT(ProcessConfig, smoothMode, 112);
INS_AT(ProcessConfig, smoothKinds, 116);
INS_AT(ProcessConfig, solutionStatusOption, 120);
INS_AT(ProcessConfig, assistFlags, 124);

struct ins_config {
    DeviceInfo info;
    int32_t zero12;
    ImuModel imu;
    VehicleConfig vehicle;
    LeverArmConfig arms;
    TuningConfig tuning;
    PeriodConfig period;
    ProcessConfig process;
};
constexpr int INS_CONFIG_BYTES = 2424;
static_assert(sizeof(ins_config) == INS_CONFIG_BYTES && std::is_standard_layout_v<ins_config> &&
              std::is_trivially_copyable_v<ins_config>);
INS_AT(ins_config, zero12, 12);
INS_AT(ins_config, imu, 16);
INS_AT(ins_config, vehicle, 208);
INS_AT(ins_config, arms, 744);
INS_AT(ins_config, tuning, 1792);
INS_AT(ins_config, period, 2216);
INS_AT(ins_config, process, 2296);
INS_AT(ins_config, process.insOn, 2304);
INS_AT(ins_config, process.assistFlags, 2420);

// Odometer wheel record kept beside ins_config (360 bytes).
struct DmiWheelConfig {
    int32_t source[INS_WHEELS];  // odometer wheel source words
    uint8_t rest[336];
};
static_assert(sizeof(DmiWheelConfig) == 360 && std::is_standard_layout_v<DmiWheelConfig>);

// ---- igt_transfer ----

constexpr int INS_STATE_MAX = 44;  // correction vector and state index map
constexpr int INS_SD_TRIPLES = 14;

// Written by the engine when it asks MainApp to initialise the filter.
struct IgtAlignRecord {
    uint8_t newData;
    uint8_t pad1[7];
    double time;         // of the IMU epoch
    double nextUpdate;   // predicted next update time
    int32_t state;       // INS process state
    int32_t lastInitId;  // -1 before any init
    double att[9];
    double pos[3];
    double alignGyro[3], alignAcc[3];  // alignment averages
    double avgGyro[3], avgAcc[3];      // first output vectors of the IMU moving averages
    double accA[3], accC[3], accD[3];  // mechanization accumulators since the last update
};
static_assert(sizeof(IgtAlignRecord) == 296 && std::is_standard_layout_v<IgtAlignRecord>);
INS_AT(IgtAlignRecord, time, 8);
INS_AT(IgtAlignRecord, nextUpdate, 16);
INS_AT(IgtAlignRecord, state, 24);
INS_AT(IgtAlignRecord, lastInitId, 28);
INS_AT(IgtAlignRecord, att, 32);
INS_AT(IgtAlignRecord, pos, 104);
INS_AT(IgtAlignRecord, alignGyro, 128);
INS_AT(IgtAlignRecord, alignAcc, 152);
INS_AT(IgtAlignRecord, avgGyro, 176);
INS_AT(IgtAlignRecord, avgAcc, 200);
INS_AT(IgtAlignRecord, accA, 224);
INS_AT(IgtAlignRecord, accC, 248);
INS_AT(IgtAlignRecord, accD, 272);

// Written by MainApp.
struct IgtInitRecord {
    uint8_t newData;
    uint8_t pad1[7];
    double filterTime;
    double restartTime;
    double secondTime;
    int32_t kind;  // 0 none, 1 initialise, 2 correct and restart, 3 start navigation, 4 restart IMU errors
    int32_t id;
    int32_t status[3];  // 40, 44, 48
    uint8_t pad52[4];
    double att[9];
    double vel[3], pos[3], grav[3];
    int32_t status4[4];  // 200
    int32_t flagWord;    // bit 1 gates the rotation measurement
    int32_t updateKinds;
    int32_t corrGroups;  // bit 0 position, 1 velocity, 3 attitude, 4 biases, 6 IMU error terms
    uint8_t pad228[4];
    double gyroBias[3], accBias[3];
    double heading;
    double dx[INS_STATE_MAX];
    double sd[INS_SD_TRIPLES][3];
    double rotMeas[3];
    double enuVector[3];
    int32_t enuState;
    uint8_t pad1028[4];
    double enuValues[2][3];
    double selfCheckValue;
    int32_t selfCheckWords[13];
    InsVec3P4 selfCheckVectors[3];
    uint8_t pad1212[4];
};
static_assert(sizeof(IgtInitRecord) == 1216 && std::is_standard_layout_v<IgtInitRecord>);
INS_AT(IgtInitRecord, filterTime, 8);
INS_AT(IgtInitRecord, restartTime, 16);
INS_AT(IgtInitRecord, secondTime, 24);
INS_AT(IgtInitRecord, kind, 32);
INS_AT(IgtInitRecord, id, 36);
INS_AT(IgtInitRecord, status, 40);
INS_AT(IgtInitRecord, att, 56);
INS_AT(IgtInitRecord, vel, 128);
INS_AT(IgtInitRecord, pos, 152);
INS_AT(IgtInitRecord, grav, 176);
INS_AT(IgtInitRecord, status4, 200);
INS_AT(IgtInitRecord, flagWord, 216);
INS_AT(IgtInitRecord, updateKinds, 220);
INS_AT(IgtInitRecord, corrGroups, 224);
INS_AT(IgtInitRecord, gyroBias, 232);
INS_AT(IgtInitRecord, accBias, 256);
INS_AT(IgtInitRecord, heading, 280);
INS_AT(IgtInitRecord, dx, 288);
INS_AT(IgtInitRecord, sd, 640);
INS_AT(IgtInitRecord, rotMeas, 976);
INS_AT(IgtInitRecord, enuVector, 1000);
INS_AT(IgtInitRecord, enuState, 1024);
INS_AT(IgtInitRecord, enuValues, 1032);
INS_AT(IgtInitRecord, selfCheckValue, 1080);
INS_AT(IgtInitRecord, selfCheckWords, 1088);
INS_AT(IgtInitRecord, selfCheckVectors, 1140);

// Written by the engine between updates.
struct IgtPropagateRecord {
    uint8_t newData;
    uint8_t pad1[7];
    double time;
    double filterTime;
    double att[9];
    double vel[3], pos[3], grav[3];
    double gyro[3];  // angular-rate sample of the epoch
};
static_assert(sizeof(IgtPropagateRecord) == 192 && std::is_standard_layout_v<IgtPropagateRecord>);
INS_AT(IgtPropagateRecord, time, 8);
INS_AT(IgtPropagateRecord, filterTime, 16);
INS_AT(IgtPropagateRecord, att, 24);
INS_AT(IgtPropagateRecord, vel, 96);
INS_AT(IgtPropagateRecord, pos, 120);
INS_AT(IgtPropagateRecord, grav, 144);
INS_AT(IgtPropagateRecord, gyro, 168);

// Written by the engine at each predicted update time.
struct IgtUpdateRecord {
    uint8_t newData;
    uint8_t pad1[7];
    double att[9];
    double vel[3], pos[3], grav[3];
    double gyro[3];
    double imuFilter1[3], zero200[3], imuFilter2[3], zero248[3];
    double motion1;     // result value of motion filter 1
    double motion2Var;  // variance of motion filter 2
    double odoVector1[3];
    double kineticGyro[3];
    double avgGyro[3][3], avgAcc[3][3];  // output vectors of the IMU moving averages
    double accB[3], accD[3];
    double sumE, sumF;
    double odoMatrix1[9], odoMatrix2[9];
    double odoVector2[3];
    double odoValues18[18];
    double odoValues6[6];
    double odoVector3[3];
    double gyroBias[3], accBias[3];
    double interval;
    double mechTime;
    double predictedUpdate;
    double filterTime;
    double recordTime;
    double nextTimes[8];  // velocity ... external
    uint32_t kindsDue;
    int32_t state;
};
static_assert(sizeof(IgtUpdateRecord) == 1088 && std::is_standard_layout_v<IgtUpdateRecord>);
INS_AT(IgtUpdateRecord, att, 8);
INS_AT(IgtUpdateRecord, vel, 80);
INS_AT(IgtUpdateRecord, pos, 104);
INS_AT(IgtUpdateRecord, grav, 128);
INS_AT(IgtUpdateRecord, gyro, 152);
INS_AT(IgtUpdateRecord, imuFilter1, 176);
INS_AT(IgtUpdateRecord, zero200, 200);
INS_AT(IgtUpdateRecord, imuFilter2, 224);
INS_AT(IgtUpdateRecord, zero248, 248);
INS_AT(IgtUpdateRecord, motion1, 272);
INS_AT(IgtUpdateRecord, motion2Var, 280);
INS_AT(IgtUpdateRecord, odoVector1, 288);
INS_AT(IgtUpdateRecord, kineticGyro, 312);
INS_AT(IgtUpdateRecord, avgGyro, 336);
INS_AT(IgtUpdateRecord, avgAcc, 408);
INS_AT(IgtUpdateRecord, accB, 480);
INS_AT(IgtUpdateRecord, accD, 504);
INS_AT(IgtUpdateRecord, sumE, 528);
INS_AT(IgtUpdateRecord, sumF, 536);
INS_AT(IgtUpdateRecord, odoMatrix1, 544);
INS_AT(IgtUpdateRecord, odoMatrix2, 616);
INS_AT(IgtUpdateRecord, odoVector2, 688);
INS_AT(IgtUpdateRecord, odoValues18, 712);
INS_AT(IgtUpdateRecord, odoValues6, 856);
INS_AT(IgtUpdateRecord, odoVector3, 904);
INS_AT(IgtUpdateRecord, gyroBias, 928);
INS_AT(IgtUpdateRecord, accBias, 952);
INS_AT(IgtUpdateRecord, interval, 976);
INS_AT(IgtUpdateRecord, mechTime, 984);
INS_AT(IgtUpdateRecord, predictedUpdate, 992);
INS_AT(IgtUpdateRecord, filterTime, 1000);
INS_AT(IgtUpdateRecord, recordTime, 1008);
INS_AT(IgtUpdateRecord, nextTimes, 1016);
INS_AT(IgtUpdateRecord, kindsDue, 1080);
INS_AT(IgtUpdateRecord, state, 1084);

// Written by MainApp.
struct IgtCorrectionRecord {
    uint8_t newData;
    uint8_t pad1[7];
    double filterTime;
    double restartTime;     // becomes the engine's last-propagate time
    double correctionTime;  // compared with the predicted update time
    double secondTime;
    int32_t status0;
    int32_t status[4];  // 44 .. 56
    int32_t flagWord;   // bit 1 gates the rotation measurement
    int32_t updateKinds;
    int32_t corrGroups;
    int32_t status72;
    uint8_t pad76[4];
    double quality[2];  // 80, 88
    double heading;
    int32_t status104;
    uint8_t pad108[4];
    double dx[INS_STATE_MAX];
    double sd[INS_SD_TRIPLES][3];
    double quality800;
    double rotMeas[3];
    int32_t enuState;
    uint8_t pad836[4];
    double enuValues[2][3];
    double selfCheckValue;
    int32_t selfCheckWords[13];
    InsVec3P4 selfCheckVectors[3];
    uint8_t pad1020[4];
    ClockBiasRecord clock;
};
static_assert(sizeof(IgtCorrectionRecord) == 1056 && std::is_standard_layout_v<IgtCorrectionRecord>);
INS_AT(IgtCorrectionRecord, filterTime, 8);
INS_AT(IgtCorrectionRecord, restartTime, 16);
INS_AT(IgtCorrectionRecord, correctionTime, 24);
INS_AT(IgtCorrectionRecord, secondTime, 32);
INS_AT(IgtCorrectionRecord, status0, 40);
INS_AT(IgtCorrectionRecord, status, 44);
INS_AT(IgtCorrectionRecord, flagWord, 60);
INS_AT(IgtCorrectionRecord, updateKinds, 64);
INS_AT(IgtCorrectionRecord, corrGroups, 68);
INS_AT(IgtCorrectionRecord, status72, 72);
INS_AT(IgtCorrectionRecord, quality, 80);
INS_AT(IgtCorrectionRecord, heading, 96);
INS_AT(IgtCorrectionRecord, status104, 104);
INS_AT(IgtCorrectionRecord, dx, 112);
INS_AT(IgtCorrectionRecord, sd, 464);
INS_AT(IgtCorrectionRecord, quality800, 800);
INS_AT(IgtCorrectionRecord, rotMeas, 808);
INS_AT(IgtCorrectionRecord, enuState, 832);
INS_AT(IgtCorrectionRecord, enuValues, 840);
INS_AT(IgtCorrectionRecord, selfCheckValue, 888);
INS_AT(IgtCorrectionRecord, selfCheckWords, 896);
INS_AT(IgtCorrectionRecord, selfCheckVectors, 948);
INS_AT(IgtCorrectionRecord, clock, 1024);

// Reset hand-shake and reference week.
struct IgtResetArea {
    int32_t request;           // 1 asks both sides to reset the INS
    int32_t engineRequest[2];  // set to 1 with a request made by the engine
    int32_t resetCount;
    double lastResetTime;
    double requestTime;
    uint32_t flags;  // bit 0 set at the first processed IMU epoch
    int32_t refWeek;
};
static_assert(sizeof(IgtResetArea) == 40 && std::is_standard_layout_v<IgtResetArea>);

struct igt_transfer {
    IgtAlignRecord align;
    IgtInitRecord init;
    IgtPropagateRecord propagate;
    IgtUpdateRecord update;
    IgtCorrectionRecord correction;
    IgtResetArea reset;
};
constexpr int IGT_TRANSFER_BYTES = 3888;
static_assert(sizeof(igt_transfer) == IGT_TRANSFER_BYTES && std::is_standard_layout_v<igt_transfer> &&
              std::is_trivially_copyable_v<igt_transfer>);
INS_AT(igt_transfer, init, 296);
INS_AT(igt_transfer, propagate, 1512);
INS_AT(igt_transfer, update, 1704);
INS_AT(igt_transfer, correction, 2792);
INS_AT(igt_transfer, reset, 3848);
INS_AT(igt_transfer, reset.engineRequest, 3852);
INS_AT(igt_transfer, reset.resetCount, 3860);
INS_AT(igt_transfer, reset.lastResetTime, 3864);
INS_AT(igt_transfer, reset.requestTime, 3872);
INS_AT(igt_transfer, reset.flags, 3880);
INS_AT(igt_transfer, reset.refWeek, 3884);

// The saved alignment (configuration copy + 2,664, 288 bytes): the last good
// alignment MainApp keeps current and the module writes as the [INS] save_* keys
// when it saves the INS configuration.
struct InsSavedAlign {
    int32_t weekAtt;  // GPS week of the attitude and position
    uint8_t pad4[4];
    double timeAtt;     // seconds of week
    double pos[3];      // ECEF (m)
    double euler[3];    // roll, pitch, yaw of the body to the local level frame (rad)
    double eulerSd[3];  // their deviations (rad)
    int32_t weekImu;    // GPS week of the IMU biases
    uint8_t pad92[4];
    double timeImu;        // seconds of week
    double gyroBias[3];    // rad/s
    double accBias[3];     // m/s^2
    double gyroBiasSd[3];  // rad/s
    double accBiasSd[3];   // m/s^2
    uint8_t spare[88];
};
static_assert(sizeof(InsSavedAlign) == 288 && std::is_standard_layout_v<InsSavedAlign>);
INS_AT(InsSavedAlign, timeAtt, 8);
INS_AT(InsSavedAlign, pos, 16);
INS_AT(InsSavedAlign, euler, 40);
INS_AT(InsSavedAlign, eulerSd, 64);
INS_AT(InsSavedAlign, weekImu, 88);
INS_AT(InsSavedAlign, timeImu, 96);
INS_AT(InsSavedAlign, gyroBias, 104);
INS_AT(InsSavedAlign, accBias, 128);
INS_AT(InsSavedAlign, gyroBiasSd, 152);
INS_AT(InsSavedAlign, accBiasSd, 176);
