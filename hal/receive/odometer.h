// Odometer intake: the wheel-speed or distance samples (DMI) of the six configured
// inputs.  A sample comes as the baseband's pulse count (once a second from the
// baseband interrupt task), as a wheel-speed list of a vehicle CAN decoder, or as a
// whole DmiRecord (the RAWDMI command).  Each sample becomes one DmiRecord for the
// raw odometer logs (data queue 1015) and one speed packet per CAN speed for
// MainApp (shared channel 3).  The OBD probe requests to the CAN ports go out
// from here as well.
//
// Everything works on the calling task's stack; the DMI input records are read
// without a lock, the output-state bytes and the packet counter through atomic
// accesses of whole words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"

struct HalState;

// The record forms ProcRcv_DMI_Process takes.
constexpr int DMI_FORM_CAN = 0;    // CanWheelSpeedList, 224 bytes
constexpr int DMI_FORM_WHOLE = 1;  // DmiRecord, 112 bytes (RAWDMI)
constexpr int DMI_FORM_PULSE = 2;  // DmiPulseCount, 24 bytes
constexpr int DMI_SOURCE_MAX = 64;

// The baseband's odometer pulse count at the last pulse edge (24 bytes).
struct DmiPulseCount {
    GnssTime time;
    uint8_t zero0[4];
    int32_t count;
};
static_assert(sizeof(DmiPulseCount) == 24 && std::is_standard_layout_v<DmiPulseCount>);
static_assert(offsetof(DmiPulseCount, count) == 20);

// One wheel speed for MainApp (32 bytes, shared channel 3).
struct DmiSpeedPacket {
    GnssTime time;
    double speed;   // m/s
    int32_t gear;   // -1 reverse, 0 unknown, 1 forward
    int32_t input;  // DMI input 0-5
};
static_assert(sizeof(DmiSpeedPacket) == 32 && std::is_standard_layout_v<DmiSpeedPacket>);
static_assert(offsetof(DmiSpeedPacket, speed) == 16 && offsetof(DmiSpeedPacket, input) == 28);

// One OBD probe request for a CAN port (520 bytes, data queue 1014).
struct CanProbeRequest {
    int32_t port;   // port id 13-16
    int32_t count;  // request bytes, at most 512
    uint8_t data[512];
};
static_assert(sizeof(CanProbeRequest) == 520 && std::is_standard_layout_v<CanProbeRequest>);
static_assert(offsetof(CanProbeRequest, data) == 8);

// 1 when some DMI input is enabled and, unless `source` is -1, has that source code.
int ProcRcv_IsDMIEnabled(HalState* hal, int source);
// The pulse-count sample of the enabled "EXT_COUNT" inputs; 0.
int ProcRcv_DMICNT(HalState* hal);
// Takes one sample of the given form; 0, or -1 when nothing was taken.
int ProcRcv_DMI_Process(const void* record, int size, int form);
// Test hook: each CAN wheel-speed list given to ProcRcv_DMI_Process is also handed
// to the observer first (null: none), whatever the inputs make of it.
struct CanWheelSpeedList;
using DmiCanObserver = void (*)(const CanWheelSpeedList& list);
void ProcRcv_DMI_SetCanObserverForTest(DmiCanObserver observer);
// The speed packets of a record; 0 (-1 for a null record or state).
struct DmiRecord;
int ProcRcv_DMI_DataProcess(DmiRecord* record);
// Kind and position code of a source code into pair[0], pair[1]; 0 (-1 for a null pair).
int ProcRcv_DMI_SourceExchange(int source, int32_t* pair);
// Queues the OBD probe requests of the enabled "EXT_VEL_OBD1" inputs on CAN ports; 0 (-1 null state).
int ProcRcv_SendProbeData(HalState* hal);

// Speed (m/s) and gear of a raw value v and second word g of a source code 4-64;
// false for other codes (no packet).
bool DmiSpeedOf(int source, int32_t v, int32_t g, double* speed, int32_t* gear);
