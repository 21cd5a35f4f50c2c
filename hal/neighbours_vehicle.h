// Sentence and vehicle-bus services, as far as start-up needs them before that
// subsystem is built; the sentences and vehicle-bus subsystem replaces this file.
#pragma once

struct HalState;

// The entry of tCANCOM (the CAN-over-serial converter).  Stand-in: registers its
// ring and waits, re-checking the run flag every 100 ms, until it is cleared.
void ProcZLGCAN100IE_UartRecv(HalState* hal);

// The NMEA talker and the sentence helpers: ptl/rnss_sentence.h.
#include "ptl/rnss_sentence.h"

// ---- the least the CAN ports need (the vehicle-bus subsystem replaces it) ----
#include <cstdint>

struct CanFrame;
struct CanWheelSpeedList;

// Stand-in decoding: for protocols 4 to 18 a frame of the wheel-speed parameter
// group (0xFEBF, identifier bits 8-25) fills the list as the J1939 decoder does:
// front-axle speed F = bytes 0-1 (little-endian, byte 1 below 0xFB), then for each
// relative-speed byte r = bytes 2..7 below 0xFB one sample of source 14..19 with
// value (r x 0.0625 - 7.8125 + F / 256) x 16 truncated toward zero, gear 0;
// returns 1 when some sample was made.  Every other frame and protocol: 0.
// The length must be 16 and both pointers set, else 0.
int PtlCAN_UnpackData(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list);

// Stand-in filters: protocols 4 to 18 receive the wheel-speed parameter group
// (identifier 0x00FEBF00, mask 0x03FFFF00); other protocols have none.  Writes at
// most roomSize bytes of (identifier, mask) pairs, 32-bit little-endian, and the
// byte count; 0, or -1 for a null room or count.
int PtlCAN_GetRcvFilter(int protocol, void* room, int roomSize, int* written);

// The next OBD probe request of the ISO 15765 decoder (protocol 4): bytes written
// into `buffer` (at most `size`), 0 when none.  Stand-in: records the call
// ("PtlCAN_GetProbeData") and gives the bytes set with PtlCAN_SetProbeDataForTest
// (none at first).
int PtlCAN_GetProbeData(int protocol, uint8_t* buffer, int size);
void PtlCAN_SetProbeDataForTest(const uint8_t* bytes, int count);

constexpr uint32_t PTLCAN_WSPD_PGN = 0xFEBF;  // the parameter group the stand-in decodes

// ---- the "$GPIMU" sentence of the external IMU (type 13) ----
struct ImuSample;
struct ImuSentenceOps;

// The "$GPIMU" reader is PtlKavexDepack_GPIMU (ptl/imu_logs.h).
// The external IMU's line source (complete lines of the port's receive buffer,
// under the stream lock) and the reader, for Imu_RegisterSentenceOps.
const ImuSentenceOps* GpimuSentenceOps();


// ---- the auxiliary-microcontroller status frame (the vehicle-bus subsystem
// replaces it) ----
struct McuStatusInfo;
// Writes the status frame from the 192-byte record: the frame length, -97 for a
// missing buffer or record or a capacity below 256.  Stand-in: the frame is the
// record's bytes as they are (192), and the record is kept for tests.
int PtlSTM32_SetStatInfo(uint8_t* out, int capacity, const McuStatusInfo* info);
// The record of the last call, false when there was none (stand-in only).
bool PtlSTM32_LastStatInfo(McuStatusInfo* info);
