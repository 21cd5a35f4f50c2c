// CAN-over-serial converter input (task "tCANCOM"): a ZLG CAN100IE converter on
// one of the serial ports delivers 64-byte CAN FD frames as fixed 67-byte records
// (frame information with low nibble 0xF, identifier 0x01 0x3B, 64 data bytes).
// The task reads the port into a ring, cuts every whole record out, decodes the
// wheel speeds of identifier 0x13B and hands each list to the odometer input.
//
// The ring belongs to tCANCOM alone (made at its start, or by
// ProcZLGCAN100IE_Init, deleted at its end).
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/rng.h"

struct HalState;
struct Stream;

constexpr int ZLG_FRAME_LEN = 67;
constexpr int ZLG_RING_SIZE = 8192;

extern Rng* m_100IERng;

// Where the decoded wheel-speed lists go: the data path's odometer input, which
// start-up registers (record, its size, form 0 for a CanWheelSpeedList).  While
// none is registered the lists are dropped.
using CanWheelSpeedSink = int (*)(const void* record, int size, int form);
void ProcZLGCAN100IE_SetWheelSpeedSink(CanWheelSpeedSink sink);

int ProcZLGCAN100IE_Init();    // 0, -1 when the ring cannot be made
int ProcZLGCAN100IE_DeInit();  // 0

// 1 when the ring starts with a whole record of valid head; when 67 bytes are
// there but the head is not valid, the ring is emptied (traced) and 0.
int ProcZLGCAN100IE_RngHasFrame(Rng* ring);
// Checks length 67 and the identifier bytes and copies the record; 0 or -1.
int ProcZLGCAN100IE_FrameDecode(const uint8_t* data, int length, uint8_t* frame);

// One wake-up: reads at most the ring's free room from the stream and decodes
// every whole record; the records decoded, -1 when the stream has no object.
// clockOffset keeps the last receiver-time offset between calls; NaN while none
// was obtained (a record then hands no list on: its receiver time is unknown).
int ProcZLGCAN100IE_Service(Stream* stream, Rng* ring, double* clockOffset);
// Waits in select (no time-out) on the stream and the wake descriptor, serving
// the stream, until running() turns false.
void ProcZLGCAN100IE_Run(Stream* stream, Rng* ring, int wakeFd, const std::function<bool()>& running);

// The body of tCANCOM.
void ProcZLGCAN100IE_UartRecv(HalState* hal);
