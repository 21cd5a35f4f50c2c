// The simulated CAN bus of the board: the controllers "can0" and "can1" (interface
// indexes 1 and 2), each its own bus, reached through the calls of
// platform/can_socket.h where the kernel has no SocketCAN.
//
// Every raw socket is one end of a local packet socket pair, so the descriptor the
// module holds is real (select and recv work on it); the bus keeps the other end
// and writes each frame it delivers there as one 16-byte message in the kernel's
// frame layout.  A frame that does not fit the socket's queue is dropped and
// counted, as a controller overrun would drop it.
//
// Delivery of a frame sent on a controller:
//  - every test node on that bus receives it (they stand for other devices on the
//    wire);
//  - the other module sockets bound to the controller receive it only when the
//    sending socket's loop-back option is on (the default, as in the kernel), and
//    never the sending socket itself;
//  - each receiving socket applies its own filter list (none set: everything; an
//    empty list: nothing).
// A frame sent by a test node passes the controller's hardware acceptance filter
// first (when one is set) and then the sockets' filters.  Error frames are given
// to every bound socket whose filter list is not the empty list.
//
// Tests take part as further nodes (canbusNode*), inject error frames and partial
// frames, and read back the controller's hardware filter list and bit-rate code.
// All bus state is under one mutex; delivery never blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/can_socket.h"

constexpr int CANBUS_CONTROLLERS = 2;

// ---- back end of platform/can_socket.h ----
// The calls below as the table canRegisterBus takes.
const CanBusOps* canbusOps();
int canbusDevice(const char* name);  // controller index, -1 when absent
int canbusSetBitrate(int controller, int* loopBack, int code);
int canbusSetHwFilter(int controller, int count, const CanKernelFilter* filters);
int canbusSocketOpen();
int canbusIfIndex(const char* name);
int canbusBind(int socket, int ifIndex);
int canbusSetFilters(int socket, const CanKernelFilter* filters, int count);
int canbusSetLoopback(int socket, int on);
int canbusSend(int socket, const void* frame);
int canbusClose(int socket);

// ---- the simulated board and its tests ----

// Closes every socket and node, makes both controllers present, clears filters,
// bit-rate codes and counters.
void canbusReset();
void canbusSetPresent(int controller, int present);
int canbusBitrateCode(int controller);  // the last code requested; 0 before any
// The controller's hardware filter list as last applied (empty before any).
std::vector<CanKernelFilter> canbusHwFilters(int controller);
int canbusSocketCount();  // module sockets open

struct CanBusCounters {
    uint64_t delivered;   // frame copies written to a socket or node
    uint64_t dropped;     // frame copies that did not fit a queue
    uint64_t hwFiltered;  // frames from nodes held back by the hardware filter
};
CanBusCounters canbusCounters();

// Test nodes: -1 when the controller is absent.
int canbusNodeOpen(int controller);
void canbusNodeClose(int node);
int canbusNodeFd(int node);  // the node's descriptor (kernel-layout frames)
// Puts a frame on the bus from the node: 1, or 0 for an unknown node or a data
// length above 8.
int canbusNodeSend(int node, const CanFrame* frame);
// The next frame the node received, waiting at most timeoutMs: 1, or 0.
int canbusNodeRecv(int node, CanFrame* frame, int timeoutMs);

// An error frame (error class in the identifier, 8 data bytes) on the controller.
void canbusInjectError(int controller, uint32_t errorClass, const uint8_t data[8]);
// A message of `length` raw bytes (for example a partial frame) to every module
// socket bound to the controller whose filter list is not the empty list.
void canbusInjectRaw(int controller, const void* bytes, int length);
