// Raw CAN sockets and CAN devices, behind one set of calls with two back ends:
//  - the kernel's SocketCAN (address family 34, raw protocol 1), used where the
//    kernel has it;
//  - the board's own bus, registered with canRegisterBus by the program that
//    plugs a board in, used where it does not.
// The back end is chosen at the first call: the setting "can.backend" ("kernel" or
// "sim") forces one; otherwise the kernel's is used when a raw CAN socket can be
// made.  Descriptors are real in both cases, so `select` works on them.
//
// Frames cross these calls in the kernel's frame layout (16 bytes: a 4-byte
// identifier with the extended, remote and error flags in bits 31, 30 and 29, the
// data length, three pad bytes and eight data bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int CAN_KFRAME_SIZE = 16;
constexpr uint32_t CAN_KEFF_FLAG = 0x80000000u;    // extended (29-bit) identifier
constexpr uint32_t CAN_KRTR_FLAG = 0x40000000u;    // remote request
constexpr uint32_t CAN_KERR_FLAG = 0x20000000u;    // error frame
constexpr uint32_t CAN_KINV_FILTER = 0x20000000u;  // in a filter identifier: invert the match
constexpr int CAN_KOFF_ID = 0;
constexpr int CAN_KOFF_DLC = 4;
constexpr int CAN_KOFF_DATA = 8;

// One receive filter: a frame passes when (frame id ^ id) & mask is 0 (inverted
// with CAN_KINV_FILTER in the id).
struct CanKernelFilter {
    uint32_t id;
    uint32_t mask;
};

// 1 when a frame identifier passes one of the filters (kernel rules).
int canFilterMatch(uint32_t frameId, const CanKernelFilter* filters, int count);

// One CAN frame as exchanged with the vehicle packers and decoders (and the board).
struct CanFrame {
    uint32_t id;     // bits 0-28 identifier; bit 31 extended; bit 29 error frame (received)
    uint8_t length;  // 0-8
    uint8_t data[8];
    uint8_t unused[3];
};
static_assert(sizeof(CanFrame) == 16 && std::is_standard_layout_v<CanFrame>);
static_assert(offsetof(CanFrame, length) == 4 && offsetof(CanFrame, data) == 5 &&
              offsetof(CanFrame, unused) == 13);

constexpr uint32_t CANFRAME_EXT = 0x80000000u;
constexpr uint32_t CANFRAME_ERR = 0x20000000u;
constexpr uint32_t CANFRAME_FLAGS = 0xE0000000u;

// Conversions to and from the kernel's frame layout (16 bytes), field by field.
void CanFrameToKernel(const CanFrame* frame, uint8_t out[CAN_KFRAME_SIZE]);
void CanFrameFromKernel(const uint8_t in[CAN_KFRAME_SIZE], CanFrame* frame);

// The board's CAN controllers, for a machine without SocketCAN: the calls below
// go to these when the kernel back end is not in use.  Controllers are numbered
// from 0; socket calls take and give real descriptors; -1 with errno on failure.
struct CanBusOps {
    int (*device)(const char* name);  // controller index, -1 when absent
    int (*setBitrate)(int controller, int* loopBack, int code);
    int (*setHwFilter)(int controller, int count, const CanKernelFilter* filters);
    int (*socketOpen)();
    int (*ifIndex)(const char* name);
    int (*bind)(int socket, int ifIndex);
    int (*setFilters)(int socket, const CanKernelFilter* filters, int count);
    int (*setLoopback)(int socket, int on);
    int (*send)(int socket, const void* frame);
    int (*close)(int socket);
};
// Plugs the board's bus in (null: none; every call then fails with ENODEV).
void canRegisterBus(const CanBusOps* ops);

struct CanDevice;  // a controller handle; never dereferenced by callers

enum CanBackendKind { CAN_BACKEND_KERNEL = 1, CAN_BACKEND_SIM = 2 };
int canBackend();

// Controllers.
CanDevice* canDevGetByName(const char* name);  // null when the device does not exist
// Bit-rate request with the rate code; `loopBack` is the request's loop-back word
// (in and out).  0 when applied, else -1.
int canDevSetBitrate(CanDevice* device, int* loopBack, int code);
// Hardware acceptance filter of the controller.  0 when applied, else -1.
int canDevSetFilter(CanDevice* device, int count, const CanKernelFilter* filters);

// Raw sockets.  All return -1 with errno set on failure.
int canSocketOpen();
int canSocketIfIndex(int socket, const char* name);  // the interface index (1 or more)
int canSocketBind(int socket, int ifIndex);
int canSocketSetFilters(int socket, const CanKernelFilter* filters, int count);  // count 0: receive nothing
int canSocketSetLoopback(int socket, int on);
// Receives without blocking at most maxFrames frames (16 bytes each) back to back
// into buffer.  Returns the bytes received; a message shorter than a frame ends the
// call (so the count is not a multiple of 16).  -1 with errno when the first
// receive failed (EAGAIN when nothing waits).
int canSocketRecv(int socket, void* buffer, int maxFrames);
// Sends one frame (16 bytes, kernel layout) without blocking: 16, or -1.
int canSocketSend(int socket, const void* frame);
int canSocketClose(int socket);
