// One IMU sample as the IMU read task takes it (112 bytes; data queues 1008 and
// 1009).  Little-endian as held in memory; every field is zero unless its
// producer writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct ImuSample {
    uint8_t imuType;  // IMU type of the sample
    uint8_t zero0[7];
    int32_t gyro[3];      // angular words X, Y, Z in the chip's units
    int32_t accel[3];     // acceleration words X, Y, Z
    int32_t temperature;  // temperature word
    uint32_t counter;     // the chip's sample counter
    uint32_t zero1;
    uint32_t chipTime;  // the chip's own time stamp (ADIS types)
    double imuTime;     // seconds of GPS week from the chip's counter (Epson types)
    double sow;         // GPS seconds of week of the data-ready edge
    double readTick;    // processor tick of the data-ready interrupt (s)
    int32_t week;       // GPS week of the data-ready edge
    uint32_t zero2[2];
    int32_t spareA;     // read delay (us), after the read task
    int32_t procDelay;  // us from the data-ready tick to the start of processing
    int32_t spareB;
    int32_t spareC;
    uint32_t insFlags;   // cache count plus hand-shake flags 0x100, 0x200, 0x400, 0x800
    uint32_t insActive;  // 1 when the INS step ran on this sample
    uint32_t auxStatus;  // the chip's second burst word (type 14)
};
static_assert(sizeof(ImuSample) == 112 && std::is_standard_layout_v<ImuSample>);
static_assert(offsetof(ImuSample, gyro) == 8 && offsetof(ImuSample, accel) == 20);
static_assert(offsetof(ImuSample, temperature) == 32 && offsetof(ImuSample, counter) == 36);
static_assert(offsetof(ImuSample, chipTime) == 44 && offsetof(ImuSample, imuTime) == 48);
static_assert(offsetof(ImuSample, sow) == 56 && offsetof(ImuSample, readTick) == 64);
static_assert(offsetof(ImuSample, week) == 72 && offsetof(ImuSample, spareA) == 84);
static_assert(offsetof(ImuSample, procDelay) == 88 && offsetof(ImuSample, spareB) == 92);
static_assert(offsetof(ImuSample, insFlags) == 100 && offsetof(ImuSample, insActive) == 104);
static_assert(offsetof(ImuSample, auxStatus) == 108);
