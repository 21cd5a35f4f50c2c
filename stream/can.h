// CAN ports: the two controllers "can0" and "can1", the four nodes bound to them,
// and the data ports CCOM1-CCOM4 (stream type 15).  A data port either carries raw
// bytes (frames with an identifier made of its priority and source address) or
// runs a vehicle CAN protocol: it then sends frame sets of CanFrame records and
// hands every received frame to the vehicle decoders, whose wheel-speed results go
// to the odometer processing.  Sockets and devices are those of
// platform/can_socket.h (SocketCAN, or the simulated bus where the kernel has none).
//
// Locking: the data-port functions run under the stream lock; GetFd_CANCOM and
// IsFdSet_CANCOM are read without it.  The controller and node tables are written
// at start-up (and by the spare setters) and read without a lock.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "platform/can_socket.h"
#include "stream/stream.h"

// A frame record of a frame set (16 bytes, little-endian) and back.
void CanFrameDecode(const uint8_t* in, CanFrame* frame);
void CanFrameEncode(const CanFrame* frame, uint8_t* out);

// The wheel-speed list handed to the odometer processing (224 bytes, little-endian).
// This port sets the receiver time and the tick of reception; the decoders fill
// the count and the samples (source code, raw value and gear word).
constexpr int CAN_WSPD_SAMPLES = 12;
struct CanWheelSample {
    int32_t value;  // raw wheel speed in the vehicle's units
    int32_t gear;   // gear or direction word
};
struct CanWheelSpeedList {
    GnssTime time;  // receiver time of reception
    uint8_t count;  // samples, 0..12
    uint8_t zero0[3];
    int32_t source[CAN_WSPD_SAMPLES];    // odometer source code per sample
    int32_t reserved[CAN_WSPD_SAMPLES];  // 0
    CanWheelSample sample[CAN_WSPD_SAMPLES];
    uint8_t zero1[4];
    int64_t tick;  // system microsecond tick of reception
};
static_assert(sizeof(CanWheelSpeedList) == 224 && std::is_standard_layout_v<CanWheelSpeedList>);
static_assert(offsetof(CanWheelSpeedList, count) == 16 && offsetof(CanWheelSpeedList, source) == 20);
static_assert(offsetof(CanWheelSpeedList, sample) == 116 && offsetof(CanWheelSpeedList, tick) == 216);

// What the layers above give the CAN ports (filled at start-up, hal/seams.cpp; a
// member left null acts as "no protocol": no extra filters, name "NONE" for
// protocol 0 only, no decoding, nothing handed on).
struct CanPortHooks {
    // The receive filters of a protocol as 8-byte (id, mask) records: 0, -1.
    // Filled with PtlCAN_GetRcvFilter (ptl/can_vehicle.cpp).
    int (*rcvFilter)(int protocol, void* room, int roomSize, int* written);
    // The protocol's name, index 0-18.
    // Filled with GetCANPtlName (ptl/command_tables.cpp).
    const char* (*protocolName)(int index);
    // 1 when the protocol uses 29-bit ids.
    // Filled with GetCANPtlExt (ptl/command_tables.cpp).
    int (*protocolExt)(int index);
    // Decodes a received frame into the wheel-speed list: 1 or more when the list is complete.
    // Filled with PtlCAN_UnpackData (ptl/can_vehicle.cpp).
    int (*unpack)(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list);
    // Receives a complete wheel-speed list (the odometer input).
    // Filled with ProcRcv_DMI_Process (hal/receive/odometer.cpp).
    int (*wheelSpeed)(const void* record, int length, int kind);
    // The offset and rate of the system tick against receiver time at a tick: 1, 0 unknown.
    // Filled with GetArmClockPara (source/imu.cpp).
    int (*clockPara)(int64_t tick, double* offset, double* ratio);
};
void CAN_RegisterHooks(const CanPortHooks* hooks);

// Told when a data port starts listening on a controller for a protocol's frames
// (its filters are set: controller 0 or 1, protocol 0-18) and when the port closes
// (controller -1, protocol 0); port identifies the data port.  The simulated board
// puts the configured vehicle on the bus with it.  Null: none.  Called in the
// task that opens or closes the port, under the port's stream lock.
using CanPortObserver = void (*)(const void* port, int controller, int protocol);
void CAN_SetPortObserver(CanPortObserver observer);

constexpr int CAN_CONTROLLER_NUM = 2;
constexpr int CAN_NODE_NUM = 4;
constexpr int CAN_PROTOCOL_NUM = 19;
constexpr int CAN_FILTER_MAX = 16;     // the own filter and 15 of the protocol
constexpr int CAN_READ_FRAMES = 1024;  // frames taken per read at most

// Controller table.
struct CanPortEntry {
    int32_t present;  // the device was found at initialisation
    int32_t up;       // enabled and running
    char name[64];    // "can%d"
    int32_t bitRate;  // bit/s
};
extern CanPortEntry CANPort[CAN_CONTROLLER_NUM];
extern CanDevice* pCANDev[CAN_CONTROLLER_NUM];

// Node table (nodes 1-4 = index 0-3).
struct CanNodeEntry {
    int32_t bound;             // bound to a controller
    int32_t port;              // controller index 0 or 1
    CanPortEntry* controller;  // null when the binding is invalid
};
extern CanNodeEntry CANNode[CAN_NODE_NUM];

// The configuration of controllers and nodes that start-up applies (set by the
// CAN configuration commands; initially both controllers enabled at 500,000 bit/s
// and every node unbound).
struct CanControllerSetting {
    int32_t enabled;
    int32_t bitRate;
};
struct CanNodeSetting {
    int32_t bound;
    int32_t port;
};
struct CanSettings {
    CanControllerSetting controller[CAN_CONTROLLER_NUM];
    CanNodeSetting node[CAN_NODE_NUM];
};
CanSettings* CAN_GetSettings();

// The object of a type-15 stream.
struct CanComPort {
    int32_t sendSocket;     // -1 none
    int32_t receiveSocket;  // -1 none
    int32_t open;           // 1 after a successful open
    int32_t node;           // 0-3, -1 none
    int32_t error;          // 1 after a receive error
    int32_t loopBack;       // loop-back option of the send socket (0)
    int32_t pgn;            // below 0x40000
    uint8_t sourceAddress;
    uint8_t priority;    // 0-7
    int32_t extended;    // 29-bit identifiers (J1939)
    uint8_t protocol;    // 0 NONE (raw data) .. 18
    PortIo io;           // send ring, receive frame buffer, RTCM record, stash, counters
    double clockOffset;  // the last offset from system tick to receiver time (us)
    int32_t clockKnown;  // 1 once an offset was obtained: before, no wheel-speed list is handed on
};

// Controllers and nodes.
void CANPort_Init();
int CANPort_SetBitrate(int port, int rate);
void CANNode_Init();
int CANPort_SocketListen(int port, char* message);
int CANPort_Probe(int port);
int CANPort_Open(int port);
int CANPort_Up(int port);
int CANPort_Close(int port);
int CANPort_Down(int port);
int CANPort_Config(const char* entry, int unused1, int unused2, int rate, char* message);
int GetCANBitratePara(int rate);  // the rate code, -1 for a rate outside the table
int SetConfig_CANPort(int port, int enabled, int rate, char* message);
int CANNodeBindCANPort(int node, int port);
void CANPort_SocketDisconnect(int* socket);
int Test_CAN_HWFilter(int flag);

// Data ports.
CanComPort* Open_CANCOM(const char* path, char* message);
// Releases the port's sockets, send ring, receive frame buffer, RTCM record and the
// object itself; nothing for null.
void Close_CANCOM(CanComPort* port);
int Read_CANCOM(CanComPort* port, void* buffer, int size);
int Write_CANCOM(CanComPort* port, const void* data, int length);
int State_CANCOM(CanComPort* port, char* text);
int GetFd_CANCOM(CanComPort* port, int which);
int IsFdSet_CANCOM(CanComPort* port, int which, fd_set* set);
int CheckSendRng_CANCOM(CanComPort* port);
int SetFilter_CANCOM(CanComPort* port);
int SetLoopBack_CANCOM(CanComPort* port);
int SetNB_CANCOM(CanComPort* port);
