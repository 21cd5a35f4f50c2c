// Sentence and vehicle-bus services, as far as start-up needs them before that
// subsystem is built; the sentences and vehicle-bus subsystem replaces this file.
#pragma once

// The entry of tCANCOM (the CAN-over-serial converter): hal/vehicle/can_converter.h.
#include "hal/vehicle/can_converter.h"

// The vehicle CAN decoders, filters and probe frames: ptl/can_vehicle.h.
#include "ptl/can_vehicle.h"

// The NMEA talker and the sentence helpers: ptl/rnss_sentence.h.
#include "ptl/rnss_sentence.h"

// ---- the "$GPIMU" sentence of the external IMU (type 13) ----
struct ImuSample;
struct ImuSentenceOps;

// The "$GPIMU" reader is PtlKavexDepack_GPIMU (ptl/imu_logs.h).
// The external IMU's line source (complete lines of the port's receive buffer,
// under the stream lock) and the reader, for Imu_RegisterSentenceOps.
const ImuSentenceOps* GpimuSentenceOps();


// The auxiliary-microcontroller status frame: PtlSTM32_SetStatInfo (ptl/mcu_frames.h).
#include "ptl/mcu_frames.h"
