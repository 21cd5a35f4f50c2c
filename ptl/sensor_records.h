// The records of the IMU, odometer, event-mark and INS outputs as the data queues
// carry them to the output tasks (little-endian as held in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"

// Raw IMU record (96 bytes, data queue 1010).
struct RawImuRecord {
    uint8_t info;     // 0
    uint8_t imuType;  // configured IMU type
    uint16_t week;    // GPS week, low 16 bits
    uint8_t zero0[4];
    double sow;        // GPS seconds of week
    int32_t status;    // 0
    int32_t count[6];  // accel Z, -Y, X, then gyro Z, -Y, X (counts)
    uint8_t zero1[4];
    double accel[3];  // m/s^2 (zero when built from the sample)
    double gyro[3];   // rad/s
};
static_assert(sizeof(RawImuRecord) == 96 && std::is_standard_layout_v<RawImuRecord>);
static_assert(offsetof(RawImuRecord, week) == 2 && offsetof(RawImuRecord, sow) == 8);
static_assert(offsetof(RawImuRecord, status) == 16 && offsetof(RawImuRecord, count) == 20);
static_assert(offsetof(RawImuRecord, accel) == 48 && offsetof(RawImuRecord, gyro) == 72);

// Corrected IMU record (64 bytes, data queue 1011).
struct CorrImuRecord {
    int32_t week;
    uint8_t zero0[4];
    double sow;
    double gyro[3];
    double accel[3];
};
static_assert(sizeof(CorrImuRecord) == 64 && std::is_standard_layout_v<CorrImuRecord>);
static_assert(offsetof(CorrImuRecord, sow) == 8 && offsetof(CorrImuRecord, gyro) == 16);
static_assert(offsetof(CorrImuRecord, accel) == 40);

// Odometer record (112 bytes, data queue 1015).
struct DmiRecord {
    GnssTime time;      // time of the sample
    int32_t value[6];   // per input: pulse count or the decoder's raw speed word
    int32_t source[6];  // per input: source code (0 pulse count)
    uint32_t present;   // bit k: input k is present
    int32_t second[6];  // per input: the decoder's gear or direction word
    uint8_t zero0[4];
    uint64_t rxTick;    // processor tick (us) of the CAN frame's reception
    uint64_t procTick;  // processor tick (us) of the speed processing
};
static_assert(sizeof(DmiRecord) == 112 && std::is_standard_layout_v<DmiRecord>);
static_assert(offsetof(DmiRecord, value) == 16 && offsetof(DmiRecord, source) == 40);
static_assert(offsetof(DmiRecord, present) == 64 && offsetof(DmiRecord, second) == 68);
static_assert(offsetof(DmiRecord, rxTick) == 96 && offsetof(DmiRecord, procTick) == 104);

// Event mark (24 bytes, data queue 1016).
struct EventMark {
    GnssTime time;     // GPS time of the edge
    uint32_t latency;  // us from the interrupt to the task's wake-up
    uint8_t zero0[4];
};
static_assert(sizeof(EventMark) == 24 && std::is_standard_layout_v<EventMark>);
static_assert(offsetof(EventMark, latency) == 16);

// INS position, velocity and attitude record of one INS output epoch (840 bytes,
// data queues 1005 and 1006).
struct InsPvaRecord {
    int32_t insStatus;    // 0 when no result was found
    int32_t updates;      // update kinds of the last signal, log layout
    int32_t sinceSignal;  // whole seconds since the filter time of the last signal
    int32_t posType;      // position type of the last GNSS solution
    int32_t gnssStatus;   // status byte of the last GNSS solution
    int32_t gnssStatus2;  // second solution status byte
    int32_t week;         // GPS week
    uint8_t zero0[4];
    double sow;         // GPS seconds of week
    double undulation;  // geoid undulation (m), 0 when not computed
    double specificForce[3];
    double angularRate[3];
    double straightMotion;
    uint8_t outputPoint[144];  // attitude, ENU velocity, latitude, longitude, height, deviations
    uint8_t result[584];       // the leading bytes of the INS result used
    int32_t resultMs;          // milliseconds of the result time
    int32_t timed;             // 1 for the timed output (queue 1005), 0 per sample (1006)
};
static_assert(sizeof(InsPvaRecord) == 840 && std::is_standard_layout_v<InsPvaRecord>);
static_assert(offsetof(InsPvaRecord, week) == 24 && offsetof(InsPvaRecord, sow) == 32);
static_assert(offsetof(InsPvaRecord, undulation) == 40 && offsetof(InsPvaRecord, specificForce) == 48);
static_assert(offsetof(InsPvaRecord, angularRate) == 72 && offsetof(InsPvaRecord, straightMotion) == 96);
static_assert(offsetof(InsPvaRecord, outputPoint) == 104 && offsetof(InsPvaRecord, result) == 248);
static_assert(offsetof(InsPvaRecord, resultMs) == 832 && offsetof(InsPvaRecord, timed) == 836);
