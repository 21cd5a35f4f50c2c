// Vehicle CAN input: the receive filters of each vehicle protocol, the OBD speed
// probe, the dispatch of a received frame to its make's decoder, and the decoders
// that turn a frame into wheel-speed samples of a CanWheelSpeedList.
//
// Decoder contract: fewer than 8 data bytes or a null pointer give -22 and leave
// the list untouched; a gear frame updates that make's remembered gear (an atomic,
// 0 at start) and sets count 0; a wheel-speed frame appends one sample per valid
// wheel (source code, reserved 0, raw value, gear or per-wheel code) and sets
// count; any other identifier sets count 0.  The result is the sample count.
// Values stay in the vehicle's raw units.
#pragma once

#include <cstdint>

#include "stream/can.h"

// ---- protocols ----
constexpr int CAN_PTL_ISO15765 = 4;
constexpr int CAN_PTL_HONGQI_EHS3 = 18;

// (identifier, mask) pairs, 32-bit little-endian each, as many whole pairs as fit.
int PtlCAN_GetRcvFilter(int protocol, void* room, int roomSize, int* written);  // 0, -1
// One protocol's pairs; the bytes written (0 below 8 bytes of room).
int PtlCAN_GetRcvFilter_ISO15765(void* room, int roomSize);
int PtlCAN_GetRcvFilter_BENZ(void* room, int roomSize);
int PtlCAN_GetRcvFilter_BYD(void* room, int roomSize);
int PtlCAN_GetRcvFilter_CIDI(void* room, int roomSize);
int PtlCAN_GetRcvFilter_CIDI_Precise(void* room, int roomSize);
int PtlCAN_GetRcvFilter_HUAWEI(void* room, int roomSize);
int PtlCAN_GetRcvFilter_BAIDU(void* room, int roomSize);
int PtlCAN_GetRcvFilter_NEOLIX(void* room, int roomSize);
int PtlCAN_GetRcvFilter_GEELY(void* room, int roomSize);
int PtlCAN_GetRcvFilter_WESTWELL(void* room, int roomSize);
int PtlCAN_GetRcvFilter_GOLF(void* room, int roomSize);
int PtlCAN_GetRcvFilter_MEITUAN(void* room, int roomSize);
int PtlCAN_GetRcvFilter_HONGQI_H9(void* room, int roomSize);
int PtlCAN_GetRcvFilter_HONGQI_EHS3(void* room, int roomSize);

// The OBD-II request for service 01, PID 0x0D: 02 01 0D 00 00 00 00 00; 8, or -22.
int can_vehicle_speed_probe_pack_iso15765(uint8_t* data, int size);
// Protocol 4 with 32 bytes of room: two 16-byte CanFrame records (0x7DF and the
// extended 0x18DB33F1) carrying the request; 32.  Else 0.
int PtlCAN_GetProbeData(int protocol, uint8_t* room, int roomSize);
int PtlCAN_GetProbeData_IOS15765(uint8_t* room, int roomSize);

// Frame size 16 and both pointers, protocols 4-18: the make's decoder's result;
// anything else 0.
int PtlCAN_UnpackData(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list);

// ---- the decoders (identifier, data bytes, data length, list) ----
int can_iso15765_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_benz_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_byd_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_j1939_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_huawei_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_baidu_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_neolix_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_geely_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_westwell_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_malibu_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_golf_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_meituan_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
int can_hongqi_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);
// The 64-byte frames of the CAN-over-serial converter (identifier 0x13B).
int can_haomo_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list);

// Forgets every remembered gear (start-up state).
void PtlCAN_ResetGears();

// ---- per-signal functions: the physical scale of each make's raw values ----
// Nothing in the receiver calls them.  Unpack: the bits the live decoder takes,
// 0 or -22 (fewer than 8 bytes; NEOLIX also a wrong check byte; HAOMO needs 64).
// Speed decode: speed = raw x factor per wheel with its validity; 0 when a wheel
// was valid, else 234.  Gear decode: +1 forward, -1 reverse, 0, or the code as sent.
constexpr int CAN_SIGNAL_WHEELS = 6;
constexpr int CAN_SPEED_NONE_VALID = 234;

struct CanWheelSignals {
    int32_t wheels;                    // wheels of the frame
    int32_t raw[CAN_SIGNAL_WHEELS];    // raw value per wheel (J1939: the relative speed byte)
    int32_t valid[CAN_SIGNAL_WHEELS];  // validity as the frame gives it
    int32_t code[CAN_SIGNAL_WHEELS];   // direction code, where the make sends one per wheel
    int32_t axle;                      // J1939: front-axle speed (1/256 km/h)
};
struct CanWheelSpeeds {
    int32_t wheels;
    double speed[CAN_SIGNAL_WHEELS];
    int32_t valid[CAN_SIGNAL_WHEELS];
};
struct CanGearSignal {
    int32_t code;
    int32_t valid;
};

#define CAN_SPEED_FNS(make)                                                                     \
    int can_##make##_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length); \
    int can_##make##_vehicle_speed_decode(const CanWheelSignals* s, CanWheelSpeeds* out);
#define CAN_GEAR_UNPACK_FN(make) \
    int can_##make##_vehicle_gear_unpack(CanGearSignal* g, const uint8_t* data, int length);
CAN_SPEED_FNS(byd)
CAN_SPEED_FNS(j1939)
CAN_SPEED_FNS(j1939_precise)
CAN_SPEED_FNS(huawei)
CAN_SPEED_FNS(baidu)
CAN_SPEED_FNS(neolix)
CAN_SPEED_FNS(geely)
CAN_SPEED_FNS(westwell)
CAN_SPEED_FNS(malibu)
CAN_SPEED_FNS(golf)
CAN_SPEED_FNS(meituan)
CAN_SPEED_FNS(hongqi_h9)
CAN_SPEED_FNS(hongqi_ehs3)
CAN_GEAR_UNPACK_FN(byd)
CAN_GEAR_UNPACK_FN(j1939)
CAN_GEAR_UNPACK_FN(huawei)
CAN_GEAR_UNPACK_FN(baidu)
CAN_GEAR_UNPACK_FN(neolix)
CAN_GEAR_UNPACK_FN(geely)
CAN_GEAR_UNPACK_FN(westwell)
CAN_GEAR_UNPACK_FN(malibu)
CAN_GEAR_UNPACK_FN(meituan)
CAN_GEAR_UNPACK_FN(hongqi_h9)
CAN_GEAR_UNPACK_FN(hongqi_ehs3)
#undef CAN_SPEED_FNS
#undef CAN_GEAR_UNPACK_FN
int can_byd_gear_decode(const CanGearSignal* g);
int can_j1939_gear_decode(const CanGearSignal* g);
int can_huawei_gear_decode(const CanGearSignal* g);
int can_baidu_gear_decode(const CanGearSignal* g);
int can_neolix_gear_decode(const CanGearSignal* g);
int can_geely_vehicle_gear_decode(const CanGearSignal* g);
int can_westwell_vehicle_gear_decode(const CanGearSignal* g);
int can_malibu_vehicle_gear_decode(const CanGearSignal* g);
int can_meituan_gear_decode(const CanGearSignal* g);
int can_hongqi_h9_gear_decode(const CanGearSignal* g);
int can_hongqi_ehs3_gear_decode(const CanGearSignal* g);
// Unpack only (the decode gives its argument back).
int can_benz_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length);
int can_benz_vehicle_speed_decode(int value);
int caniso15765_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length);
int caniso15765_vehicle_speed_decode(int value);
int can_haomo_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length);  // 64 bytes
