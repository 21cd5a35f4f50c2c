// One port of the receiver: the record every stream operation works on.  The
// 22 of them live in the HalState (slot order and port ids in hal/hal_state.h).
#pragma once

#include <cstdint>

#include "platform/os.h"

// Stream type numbers (0 when closed).
enum StreamType : int32_t {
    STR_NONE = 0,
    STR_SERIAL = 1,
    STR_FILE = 2,
    STR_TCPSVR = 3,
    STR_TCPCLI = 4,
    STR_NTRIPSVR = 6,
    STR_NTRIPCLI = 7,
    STR_NTRIPC_S = 10,
    STR_NTRIPC_C = 11,
    STR_UDPSVR = 12,
    STR_UDPCLI = 13,
    STR_MEMBUF = 14,
    STR_CAN = 15,
    STR_FPGA = 16,
    STR_IMU = 17,
};

constexpr int STR_MODE_R = 0x1;  // the stream may be read
constexpr int STR_MODE_W = 0x2;  // the stream may be written

constexpr int STR_PATH_LEN = 1024;
constexpr int STR_MSG_LEN = 1024;

struct Stream {
    int32_t type;               // StreamType; 0 when closed
    int32_t mode;               // STR_MODE_R | STR_MODE_W
    int32_t rxMode;             // receive interface mode
    int32_t txMode;             // transmit interface mode
    int32_t responses;          // responses flag of the interface mode
    int32_t portId;             // port id of the command language (1-22)
    int32_t state;              // 1 open, -1 the last open failed, 0 closed
    int32_t lastActive;         // millisecond tick of the last read or write that moved bytes
    SEM_ID lock;                // binary, priority-ordered, created full
    void* object;               // the per-type object; null when closed
    char path[STR_PATH_LEN];    // the open path
    char message[STR_MSG_LEN];  // the last open or connection message
    int32_t echo;               // non-zero in echo mode
};

// Highest descriptor that an open stream's object uses: serial (1) its
// descriptor, TCP server (3) its highest client or listening descriptor, TCP
// client (4) its socket, NTRIP (6, 7) its TCP client's socket, caster (10, 11)
// its TCP server's highest, UDP (12, 13) their sockets, CAN (15) the larger of
// its two controller descriptors; -1 for any other type or no object.
// (No port object exists yet, so no stream has a descriptor; the port
// implementations fill this in.)
inline int Str_MaxFd(const Stream* stream) {
    (void)stream;
    return -1;
}
