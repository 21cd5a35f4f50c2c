// One port of the receiver and the stream layer over it.  The 22 Stream records
// live in the HalState (slot order and port ids in hal/hal_state.h); every
// operation dispatches on the stream's type to the port implementation (serial,
// TCP and UDP, NTRIP, CAN, memory port, baseband and IMU links).
//
// Locking: each stream has one binary lock, its I/O lock.  Every operation but
// Str_Open (run only while no other task uses the slot), Str_IsNet, Str_PortIo,
// Str_MaxFd and the receive side of Str_Flush holds it for its whole work and
// checks the port object only once it holds it, so a close in another task can
// never free an object under a running operation; Str_IsNetNeedUpdate holds it
// briefly for the same reason.  The I/O lock may be held across a device
// transfer that blocks (a stuck serial line, a full socket, a busy bus), so
// nothing that serves other ports waits for it just to learn a descriptor:
// whoever gives the lock back leaves the object's highest descriptor and the
// descriptors the receive tasks wait on in the record (fdTop, fds), and
// Str_MaxFd and Str_ReadFds read only those words.  The receive tasks rebuild
// their sets after every change of a connection, as Str_IsNetNeedUpdate tells
// them.
//
// Lock order of the module: a stream's I/O lock comes before the receiver
// state's locks (stateLock, handOverLock, hal/hal_state.h) and before the
// board's bus; never take an I/O lock while holding one of those.
//
// Output: the building task queues packets in the stream's send ring
// (Str_PackPush); the send tasks move them to the device with Str_SendPiece,
// which peeks at one piece, writes it and removes from the ring only what the
// device consumed, all under one hold of the lock.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "runtime/fbuffer.h"
#include "runtime/rng.h"
#include "platform/os.h"

struct RtcmControl;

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
constexpr int STR_STAT_LEN = 8192;        // text a Str_Stat caller provides
constexpr int STR_SEND_RING = 262144;     // usable bytes of a port's send ring
constexpr int STR_RX_BUFFER = 131072;     // bytes of a port's receive frame buffer
constexpr int STR_SEND_PIECE = 512;       // bytes the send tasks move per write
constexpr int STR_MEM_DEFAULT = 1048576;  // memory-port output buffer without a size
constexpr int STR_MEM_BUFFER = 16384;     // memory-port input and line buffers
constexpr int STR_RAW_MSG_ID = -1;        // Str_PackPush message id of raw data
constexpr int STR_ACTIVE_MS = 201;        // Str_Stat shows 3 for activity this recent
constexpr int STR_READ_FDS = 34;  // descriptors a port reads from (a TCP server: listening + 32 clients)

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
    int32_t fdTop;              // highest descriptor + 1 of the object, 0 for none (atomic word)
    int32_t fdCount;            // descriptors in fds (atomic word)
    int32_t fds[STR_READ_FDS];  // the descriptors the receive tasks wait on (atomic words)
    int32_t echo;               // non-zero in echo mode
};

// The previous RTCM observation epoch of a port, kept for the RTCM input.
struct RtcmObsStash {
    int32_t status;
    ObsData obs[64];
    int32_t count;
};

constexpr int STR_SEND_MARKS = 4096;  // packet ends a send ring remembers

// Where the packets queued in a send ring end, as offsets counted from the
// port's open (so a slow device loses whole packets only).  When more packets
// wait than there are marks, the newest ones merge into one.
struct SendMarks {
    uint64_t head;    // bytes ever queued: the offset of the ring's write end
    uint64_t passed;  // the last packet end the ring's read end reached
    int32_t first;    // the oldest mark beyond `passed`
    int32_t count;
    uint64_t ends[STR_SEND_MARKS];
};

// The members that every serial, network, NTRIP and CAN port object carries,
// under this one name (the NTRIP ports in their TCP client, the casters in their
// TCP server).  The receive task reaches them through Str_PortIo.
struct PortIo {
    Rng* sendRing;       // queued output, STR_SEND_RING usable bytes
    FBuffer* rxBuffer;   // receive frame buffer over STR_RX_BUFFER bytes
    RtcmControl* rtcm;   // the port's own codec record
    RtcmObsStash stash;  // zero at open
    int32_t sent;        // bytes written to the device
    int32_t received;    // bytes read from the device
    SendMarks* marks;    // packet ends of the send ring
};

// The object of a type-14 stream.
struct MemoryPort {
    int32_t open;             // 1 once the port is open
    char name[STR_PATH_LEN];  // the path up to "::"
    int32_t size;             // bytes of the output buffer
    int32_t sent;             // bytes taken out by the readers
    int32_t received;         // bytes delivered to the receive task
    int32_t written;          // bytes queued by Str_PackPush
    FBuffer input;            // what other modules put in for the receiver to read
    FBuffer lines;            // the receive task's frame buffer for this port
    FBuffer output;           // everything the receiver sends to the port
    RtcmControl* rtcm;        // only for a name holding "EC20"
};

// Lifecycle and locking.
void Str_Init(Stream* stream);
void Str_Lock(Stream* stream);
void Str_Unlock(Stream* stream);
// 1 when the port object was made (also for the types without an
// implementation), 0 when the open failed.
int Str_Open(Stream* stream, int type, int mode, const char* path);
void Str_Close(Stream* stream);

// I/O.  `address` and `client` serve the baseband link (address and processor
// number); a TCP server or caster stores through `client` the slot the bytes
// came from.
int Str_Read(Stream* stream, void* buffer, int size, uint32_t address, int* client);
int Str_Write(Stream* stream, const void* data, int length, uint32_t address, int processor);
int Str_Stat(Stream* stream, char* text);
const char* Str_Type(int type);
void Str_Init_Com();

// Network queries (no lock).
int Str_IsNet(Stream* stream, int flags);
int Str_IsNetNeedUpdate(Stream* stream, int kind);
int Str_IsCANPtl(Stream* stream);

// Send ring.  For a TCP server the message id is the client slot whose command
// the packet answers (-1: none); the server holds that client's commands back
// while too much of its replies waits (tcpip.h TCP_REPLY_BOUND).
int Str_PackPush(Stream* stream, int msgId, const void* data, int length);
// The same, but a packet goes into the send ring whole or not at all (one hold of
// the lock): the length, or 0 when it does not fit (and in Str_PackPush's other
// 0 cases: memory port, no send ring, refused packet, not open for writing).
int Str_PackPushWhole(Stream* stream, int msgId, const void* data, int length);
Rng* Str_GetSendBuf(Stream* stream);          // valid only while the stream stays open
int Str_GetSendBufFreeBytes(Stream* stream);  // bytes waiting in the send ring
int Str_GetSendBufData(Stream* stream, void* buffer, int size);
int Str_GetTxBufFreeBytes(Stream* stream);
void Str_Flush(Stream* stream, int which);
// What a full send ring gives up: the queued packets that have not begun to
// leave; the tail of a packet whose head already went to the device stays (a TCP
// server: per client).  The driver's queue of a serial port is kept.  Nothing for
// memory, CAN, baseband and IMU streams.
void Str_DropQueued(Stream* stream);
int Str_CheckSendRng(Stream* stream);

// Moves one piece of the send ring to the device under one hold of the lock: at
// most STR_SEND_PIECE bytes and never more than the device can take
// (Str_GetTxBufFreeBytes), and only what the device consumed leaves the ring:
// serial, TCP client, UDP and NTRIP ports the bytes written (the rest waits for
// the next pass); a caster the whole piece once a client took it whole, or at
// once when no client is connected; CAN protocol ports whole 16-byte records.
// A TCP server serves every client from its own place in the ring
// (SendQueued_TcpSvr).  Returns the bytes that left the ring, for a TCP server
// the most a client took (0 when nothing moved or the stream has no send ring).
int Str_SendPiece(Stream* stream);

// Memory-port readers for other modules: one complete text line, or raw bytes,
// of the port's output buffer.
int Str_GetSendLine(Stream* stream, void* buffer, int size);
int Str_GetSendData(Stream* stream, void* buffer, int size);

// The common members of the stream's port object (null for the types that have
// none: memory, file, baseband, IMU and the types without an implementation).
PortIo* Str_PortIo(Stream* stream);

// Highest descriptor that the stream's port object uses (-1 for none), as the
// last holder of the I/O lock left it; never waits for the lock.
int Str_MaxFd(const Stream* stream);
// The descriptors the receive tasks wait on for the stream (a serial port's, a
// TCP server's listening socket and clients, a TCP client's or an NTRIP port's
// socket, a UDP socket, a CAN port's receive socket), as the last holder of the
// I/O lock left them: their count (at most size); never waits for the lock.
int Str_ReadFds(const Stream* stream, int* fds, int size);

struct TcpServer;

// When a receive task reads a port of a kind: never, when select finds one of its
// descriptors ready, or in every pass of the task (the read runs the
// connection handling: a client connecting, an NTRIP exchange; a memory port has
// no descriptor).
enum class StrReadWhen : uint8_t { kNever, kWhenReady, kEveryPass };

// What the receive tasks ask of a port kind, from its row.
struct StrReceiveRow {
    StrReadWhen normal = StrReadWhen::kNever;    // tRecv
    StrReadWhen priority = StrReadWhen::kNever;  // tRecvPrio
    bool quietErrors = false;                    // a failed read is not traced (a CAN port's)
    // The TCP server that accepts the port's clients (a TCP server, an NTRIP
    // caster's); null for a kind without one.
    TcpServer* (*server)(void* obj) = nullptr;
    // The lines of one client (slot 0-31): a kind whose read names the client a
    // chunk came from assembles each client's commands apart; *fresh set for a
    // client connected since the last call.  Null: the port's own lines.
    FBuffer* (*clientLines)(void* obj, int client, bool* fresh) = nullptr;
};
// The row of the stream's kind (a kind without one: never read).
const StrReceiveRow& Str_ReceiveRow(const Stream* stream);
// The line buffer in which the receive task assembles the port's commands: the
// memory port's lines, the receive frame buffer of a port with a send ring; null
// for a kind that takes no commands or a closed port.
FBuffer* Str_CommandLines(Stream* stream);

// What the layers above give the streams (filled at start-up, hal/seams.cpp; a
// member left null: no RTCM output set-up, ports named "PORT<id>" in trace lines).
struct StreamHooks {
    // Sets up a port's RTCM record for output from the receiver's settings.
    // Filled with ProcHal_InitRtcmSta (hal/output/rtcm_out.cpp).
    int (*initRtcmSta)(RtcmControl* rtcm);
    // The command language's name of a port id (e.g. "COM1").
    // Filled with GetEECHOStr (ptl/command_tables.cpp).
    const char* (*portName)(int portId);
};
void Str_RegisterHooks(const StreamHooks* hooks);

// A stream type whose port is built on a higher floor (the baseband link 16, the
// IMU link 17) joins the dispatch through a row filled at start-up.  Members as
// the built-in types': open makes the object (null: failed, with the reason in
// stream->message), read and write move bytes at an address (the baseband link:
// *client names the baseband to read, processor the one to write), state
// describes the object.  A null close releases nothing.
struct StreamTypeOps {
    void* (*open)(Stream* stream, const char* path);
    void (*close)(void* obj);
    int (*read)(void* obj, void* buffer, int size, uint32_t address, int* client, char* message);
    int (*write)(void* obj, const void* data, int length, uint32_t address, int processor, char* message);
    int (*state)(void* obj, char* text);
};
// Registers (or with null removes) the row of a type 16 or 17; other types are refused (-1).
int Str_RegisterType(int type, const StreamTypeOps* ops);
