// The CAN output message sets: the receiver's INS result as ready-made CanFrame
// records (16 bytes each: identifier, data length, 8 data bytes, 3 unused) for the
// logs INSCAN10 (the CAN 1.0 set), INSCANTEST, INSCANASENSING and
// RAWIMUCANASENSING.  Every packer writes only whole frames inside the room and
// returns 16 x the frames written.  What they read of the receiver state comes
// through the sentence context (PtlRnss_GetContext).
//
// Conversions truncate toward zero and keep the field's low bits; a non-finite
// value gives 0 and a value beyond the 64-bit range is clamped first.
#pragma once

#include <cstdint>

#include "ptl/sensor_records.h"

constexpr int CAN_OUT_FRAME = 16;

// One IMU output sample in physical units.
struct CanImuSample {
    double accel[3];  // specific force x, y, z (m/s^2)
    double gyro[3];   // angular rate x, y, z (rad/s)
};

// 800, 803-812 (11 frames, 176 bytes with room for all).
int PtlCAN_Package_CAN_1_0(const InsPvaRecord* record, uint8_t* room, int roomSize);
// 0x502-0x507; at least 16 bytes of room.
int PtlCAN_Package_Asensing_INS(const InsPvaRecord* record, uint8_t* room, int roomSize);
// 0x500 (accelerations in g), 0x501 (angular rates in degrees per second).
int PtlCAN_Package_Asensing_IMU(const CanImuSample* sample, uint8_t* room, int roomSize);
// 0x200, 0x201, ... with 8 zero bytes, up to 256 frames; null pointers 0.
int PtlCAN_Package_Test(const InsPvaRecord* record, const void* second, uint8_t* room, int roomSize);

// The INS status code 1..10 as the Asensing status (1, 2, 2, 0, 0, 2, 2, 0, 1, 1), else 0.
int PtlCAN_AsensingInsStatus(int32_t insStatus);
