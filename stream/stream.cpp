#include "stream/stream.h"
#include "platform/os.h"
#include "platform/sem_lock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/rtcm.h"
#include "runtime/trace.h"
#include "stream/can.h"
#include "stream/ntrip.h"
#include "stream/port_io.h"
#include "stream/serial.h"
#include "stream/tcpip.h"

namespace {

// ---- memory port ----

void MemRelease(MemoryPort* m) {
    if (!m) return;
    if (m->rtcm) {
        free_rtcm(m->rtcm);
        std::free(m->rtcm);
    }
    FBufferDelete(&m->output);
    FBufferDelete(&m->lines);
    FBufferDelete(&m->input);
    std::free(m);
}

void* MemOpen(Stream* s, const char* path) {
    MemoryPort* m = static_cast<MemoryPort*>(std::calloc(1, sizeof(MemoryPort)));
    if (!m) return nullptr;
    std::snprintf(m->name, sizeof(m->name), "%s", path);
    long size = STR_MEM_DEFAULT;
    if (char* sep = std::strstr(m->name, "::")) {
        char* end = nullptr;
        if (sep[2] != 0) size = std::strtol(sep + 2, &end, 16);  // no size text: the default
        if ((end && (end == sep + 2 || *end != 0)) || size <= 0 || size >= INT32_MAX) {
            std::snprintf(s->message, STR_MSG_LEN, "size error: %s", sep + 2);
            std::free(m);
            return nullptr;
        }
        *sep = 0;
    }
    m->size = static_cast<int32_t>(size);
    if (FBufferCreate(&m->output, m->size) != 0 || FBufferCreate(&m->lines, STR_MEM_BUFFER) != 0 ||
        FBufferCreate(&m->input, STR_MEM_BUFFER) != 0) {
        MemRelease(m);
        return nullptr;
    }
    if (std::strstr(m->name, "EC20")) {
        m->rtcm = static_cast<RtcmControl*>(std::malloc(sizeof(RtcmControl)));
        if (!m->rtcm) {
            trace(0, "rtcm malloc err\n");
            MemRelease(m);
            return nullptr;
        }
        if (init_rtcm(m->rtcm) != 1) {
            trace(0, "rtcm init err\n");
            std::free(m->rtcm);
            m->rtcm = nullptr;
            MemRelease(m);
            return nullptr;
        }
        Str_InitRtcmSta(m->rtcm);
    }
    m->open = 1;
    return m;
}

void MemClose(void* obj) {
    MemRelease(static_cast<MemoryPort*>(obj));
}

int MemRead(void* obj, void* buffer, int size, uint32_t, int*, char*) {
    MemoryPort* m = static_cast<MemoryPort*>(obj);
    if (!buffer || size <= 0) return 0;
    int n = FBufferPopBytes(&m->input, buffer, size);
    m->received += n;
    return n;
}

int MemState(void* obj, char* text) {
    MemoryPort* m = static_cast<MemoryPort*>(obj);
    if (text) {
        StatText t(text);
        t.add("membuf:\n");
        t.add("  state   = %d\n", m->open);
        t.add("  rcvbuf(free/used) = %d | %d\n", rngFreeBytes(m->lines.ring), rngNBytes(m->lines.ring));
        t.add("  sndbuf(free/used) = %d | %d\n", rngFreeBytes(m->output.ring), rngNBytes(m->output.ring));
        t.add("  total(write/send/recv)  = %d | %d | %d\n", m->written, m->sent, m->received);
    }
    return 2;
}

// Short of room, a packet first drops as many of the oldest bytes as it is long
// (never more than are held), then is stored as far as it fits.
int MemPush(void* obj, const void* data, int length) {
    MemoryPort* m = static_cast<MemoryPort*>(obj);
    if (!data || length <= 0) return 0;
    if (FBufferFreeBytes(&m->output) < length) {
        rngMoveRead(m->output.ring, length);
        m->output.found = 0;
        m->output.foundLength = 0;
    }
    m->written += FBufferPush(&m->output, data, length);
    return 0;
}
MemoryPort* MemPort(void* obj) {
    return static_cast<MemoryPort*>(obj);
}

// ---- dispatch table ----

template <class T, int (*F)(T*, void*, int, char*)>
int ReadNoClient(void* obj, void* buf, int size, uint32_t, int*, char* msg) {
    return F(static_cast<T*>(obj), buf, size, msg);
}
template <class T, int (*F)(T*, const void*, int, char*)>
int WriteAdapter(void* obj, const void* data, int length, uint32_t, int, char* msg) {
    return F(static_cast<T*>(obj), data, length, msg);
}
template <class T, int (*F)(T*, char*)>
int StateAdapter(void* obj, char* text) {
    return F(static_cast<T*>(obj), text);
}
template <class T, void (*F)(T*)>
void CloseAdapter(void* obj) {
    F(static_cast<T*>(obj));
}

// The descriptors a port's object reads from, as its readFds member lists them.
struct FdList {
    int32_t* fds;
    int n = 0;
    void add(int fd) {
        if (fd >= 0 && n < STR_READ_FDS) fds[n++] = fd;
    }
    void addServer(TcpServer* svr) {
        if (!svr) return;
        for (int c = -1; c < TCP_CLIENT_SLOTS; ++c) add(GetFd_TcpSvr(svr, c));
    }
};

constexpr int STR_NET_SERVER = 1;  // Str_IsNet flag: a TCP server or a caster
constexpr int STR_NET_CLIENT = 2;  // Str_IsNet flag: a TCP client or an NTRIP server or client

// One kind of port: its type, name and operations.  A null member takes the
// default its comment gives.
struct StreamOps {
    int type = 0;
    const char* name = nullptr;  // Str_Type's text
    int slot = 0;                // 1, 2: the operations come from Str_RegisterType's row slot - 1
    int net = 0;                 // STR_NET_SERVER or STR_NET_CLIENT; 0: not a network port
    void* (*open)(Stream* stream, const char* path) = nullptr;
    void (*close)(void* obj) = nullptr;  // null: closing releases nothing
    int (*read)(void* obj, void* buffer, int size, uint32_t address, int* client, char* message) = nullptr;
    int (*write)(void* obj, const void* data, int length, uint32_t address, int processor,
                 char* message) = nullptr;
    int (*state)(void* obj, char* text) = nullptr;
    PortIo* (*io)(void* obj) = nullptr;       // the common members; null: no send ring
    int (*maxFd)(const void* obj) = nullptr;  // null: no descriptor
    int (*txRoom)(void* obj) = nullptr;       // null: STR_SEND_PIECE
    // The send path's piece: bytes consumed, *written the bytes the device took.
    // Null: the write function's count for both.
    int (*sendPiece)(void* obj, const void* data, int length, char* message, int* written) = nullptr;
    void (*flushSend)(void* obj) = nullptr;     // null: empties the send ring
    void (*flushReceive)(void* obj) = nullptr;  // null: empties the receive frame buffer
    // The bytes of a packet the port queues, 0 to refuse it; *whole set: all of
    // them or nothing.  Null: every packet as it comes.
    int (*packetBytes)(void* obj, int msgId, int length, bool* whole) = nullptr;
    // Takes a packet itself, with no send ring (gives 0).  Null: the send ring takes it.
    int (*push)(void* obj, const void* data, int length) = nullptr;
    // Called after a packet joined the send ring, with Str_PackPush's message id.
    void (*queued)(void* obj, int msgId) = nullptr;
    // Sends from the send ring on its own: the bytes moved, *written those a
    // device took.  Null: a piece through sendPiece or write.
    int (*sendQueued)(void* obj, char* message, int* written) = nullptr;
    // Drops what is queued and not yet begun.  Null: cuts the send ring at the
    // end of the packet being sent.
    void (*dropQueued)(void* obj, char* message) = nullptr;
    int (*checkSendRing)(void* obj) = nullptr;          // Str_CheckSendRng; null: -2
    void (*readFds)(void* obj, FdList& out) = nullptr;  // the descriptors the receive tasks wait on
    int32_t* (*socketsChanged)(void* obj) = nullptr;    // the port's sockets-changed flag, or null
    // True when the descriptors listed last still hold, and from now on the
    // ones about to be listed.  Null: they are listed at every unlock.
    bool (*fdsListed)(void* obj) = nullptr;
    int (*vehicleProtocol)(void* obj) = nullptr;  // 1: a vehicle protocol's frame sets
    MemoryPort* (*memory)(void* obj) = nullptr;   // the memory port's record; null: none
    StrReceiveRow receive{};                      // how the receive tasks read it
};

void Keep(void*) {}  // a flush that keeps what is held

// Serial.
void* SerialOpen(Stream* s, const char* path) {
    return Open_Serial(path, s->mode);
}
int SerialRead(void* obj, void* buf, int size, uint32_t, int*, char*) {
    return Read_Serial(static_cast<SerialPort*>(obj), buf, size);
}
int SerialWrite(void* obj, const void* data, int length, uint32_t, int, char*) {
    return Write_Serial(static_cast<SerialPort*>(obj), data, length);
}
PortIo* SerialIo(void* obj) {
    return &static_cast<SerialPort*>(obj)->io;
}
int SerialMaxFd(const void* obj) {
    return static_cast<const SerialPort*>(obj)->fd;
}
int SerialRoom(void* obj) {
    return TxRoom_Serial(static_cast<SerialPort*>(obj));
}
void SerialFlush(void* obj) {
    FlushSend_Serial(static_cast<SerialPort*>(obj));
}
int SerialCheckRing(void* obj) {
    return CheckSendRng_Serial(static_cast<SerialPort*>(obj));
}
void SerialFds(void* obj, FdList& out) {
    out.add(GetFd_Serial(static_cast<SerialPort*>(obj)));
}

// TCP server.
void* TcpSvrOpen(Stream* s, const char* path) {
    return opentcpsvr(path, s->message);
}
int TcpSvrRead(void* obj, void* buf, int size, uint32_t, int* client, char* msg) {
    return readtcpsvr(static_cast<TcpServer*>(obj), buf, size, client, msg);
}
PortIo* TcpSvrIo(void* obj) {
    return &static_cast<TcpServer*>(obj)->io;
}
int TcpSvrMaxFd(const void* obj) {
    return GetMaxFd_TcpSvr(static_cast<TcpServer*>(const_cast<void*>(obj)));
}
// msgId: the client slot whose command the packet answers (-1 none).
void TcpSvrQueued(void* obj, int msgId) {
    Replied_TcpSvr(static_cast<TcpServer*>(obj), msgId);
    Relieve_TcpSvr(static_cast<TcpServer*>(obj));
}
// Every client from its own place in the ring.
int TcpSvrSendQueued(void* obj, char* msg, int* written) {
    return SendQueued_TcpSvr(static_cast<TcpServer*>(obj), msg, written);
}
void TcpSvrDrop(void* obj, char* msg) {
    DropQueued_TcpSvr(static_cast<TcpServer*>(obj), msg);
}
int TcpSvrCheckRing(void* obj) {
    return CheckSendRng_TcpSvr(static_cast<TcpServer*>(obj));
}
void TcpSvrFds(void* obj, FdList& out) {
    out.addServer(static_cast<TcpServer*>(obj));
}
int32_t* TcpSvrChanged(void* obj) {
    return &static_cast<TcpServer*>(obj)->socketsChanged;
}
bool TcpSvrListed(void* obj) {
    TcpServer* server = static_cast<TcpServer*>(obj);
    if (server->fdListed == server->fdGeneration) return true;
    server->fdListed = server->fdGeneration;
    return false;
}
// TCP client.
void* TcpCliOpen(Stream* s, const char* path) {
    return opentcpcli(path, s->message);
}
PortIo* TcpCliIo(void* obj) {
    return &static_cast<TcpClient*>(obj)->io;
}
int TcpCliMaxFd(const void* obj) {
    return static_cast<const TcpClient*>(obj)->con.socket;
}
int TcpCliCheckRing(void*) {
    return 0;
}
void TcpCliFds(void* obj, FdList& out) {
    out.add(GetFd_TcpCli(static_cast<TcpClient*>(obj)));
}
int32_t* TcpCliChanged(void* obj) {
    return &static_cast<TcpClient*>(obj)->socketsChanged;
}

// UDP.
void* UdpSvrOpen(Stream* s, const char* path) {
    return openudpsvr(path, s->message);
}
void* UdpCliOpen(Stream* s, const char* path) {
    return openudpcli(path, s->message);
}
PortIo* UdpSvrIo(void* obj) {
    return &static_cast<UdpServer*>(obj)->udp.io;
}
PortIo* UdpCliIo(void* obj) {
    return &static_cast<UdpPort*>(obj)->io;
}
int UdpSvrMaxFd(const void* obj) {
    return static_cast<const UdpServer*>(obj)->udp.socket;
}
int UdpCliMaxFd(const void* obj) {
    return static_cast<const UdpPort*>(obj)->socket;
}
void UdpSvrFds(void* obj, FdList& out) {
    out.add(GetFd_UdpSvr(static_cast<UdpServer*>(obj)));
}
void UdpCliFds(void* obj, FdList& out) {
    out.add(GetFd_UdpCli(static_cast<UdpPort*>(obj)));
}
// Without a peer yet the server has nowhere to send: the piece goes at once,
// as for a TCP server without clients.
int UdpSvrSend(void* obj, const void* data, int length, char* msg, int* written) {
    UdpServer* s = static_cast<UdpServer*>(obj);
    if (s->udp.state != 2) {
        *written = 0;
        return length;
    }
    *written = writeudpsvr(s, data, length, msg);
    return *written;
}

// NTRIP server and client: over their TCP client.
void* NtripSvrOpen(Stream* s, const char* path) {
    return openntrip(path, 0, s->message);
}
void* NtripCliOpen(Stream* s, const char* path) {
    return openntrip(path, 1, s->message);
}
PortIo* NtripIo(void* obj) {
    return &static_cast<NtripPort*>(obj)->tcp->io;
}
int NtripMaxFd(const void* obj) {
    return static_cast<const NtripPort*>(obj)->tcp->con.socket;
}
void NtripFds(void* obj, FdList& out) {
    if (TcpClient* tcp = static_cast<NtripPort*>(obj)->tcp) out.add(GetFd_TcpCli(tcp));
}
// NTRIP ports and casters change their sockets in their TCP client or server.
int32_t* NtripChanged(void* obj) {
    TcpClient* tcp = static_cast<NtripPort*>(obj)->tcp;
    return tcp ? &tcp->socketsChanged : nullptr;
}

// Casters: over their TCP server.
void* CasterSvrOpen(Stream* s, const char* path) {
    return openntripc(path, 0, s->message);
}
void* CasterCliOpen(Stream* s, const char* path) {
    return openntripc(path, 1, s->message);
}
int CasterRead(void* obj, void* buf, int size, uint32_t, int* client, char* msg) {
    return readntripc(static_cast<NtripCaster*>(obj), buf, size, client, msg);
}
PortIo* CasterIo(void* obj) {
    return &static_cast<NtripCaster*>(obj)->server->io;
}
int CasterMaxFd(const void* obj) {
    return GetMaxFd_TcpSvr(static_cast<const NtripCaster*>(obj)->server);
}
void CasterFds(void* obj, FdList& out) {
    out.addServer(static_cast<NtripCaster*>(obj)->server);
}
int32_t* CasterChanged(void* obj) {
    TcpServer* server = static_cast<NtripCaster*>(obj)->server;
    return server ? &server->socketsChanged : nullptr;
}
int CasterSend(void* obj, const void* data, int length, char* msg, int* written) {
    NtripCaster* c = static_cast<NtripCaster*>(obj);
    int32_t before = c->server->io.sent;
    int consumed = sendntripc(c, data, length, msg);
    *written = c->server->io.sent != before ? length : 0;
    return consumed;
}

// CAN data ports.
void* CanOpen(Stream* s, const char* path) {
    return Open_CANCOM(path, s->message);
}
int CanRead(void* obj, void* buf, int size, uint32_t, int*, char*) {
    return Read_CANCOM(static_cast<CanComPort*>(obj), buf, size);
}
int CanWrite(void* obj, const void* data, int length, uint32_t, int, char*) {
    return Write_CANCOM(static_cast<CanComPort*>(obj), data, length);
}
PortIo* CanIo(void* obj) {
    return &static_cast<CanComPort*>(obj)->io;
}
int CanMaxFd(const void* obj) {
    const CanComPort* p = static_cast<const CanComPort*>(obj);
    return std::max(p->sendSocket, p->receiveSocket);
}
// A frame set leaves the ring in whole 16-byte records, sent or skipped; raw
// data as far as it was sent; a port that cannot send at all drains its piece.
int CanSend(void* obj, const void* data, int length, char*, int* written) {
    CanComPort* p = static_cast<CanComPort*>(obj);
    int n = Write_CANCOM(p, data, length);
    *written = n > 0 ? n : 0;
    if (n < 0) return length;
    return p->protocol ? length / 16 * 16 : n;
}
// Raw data (message id -1) only without a vehicle protocol, frame sets only with
// one.  A frame set is queued in whole records or not at all, so that the ring
// stays aligned on its 16-byte records.
int CanPacketBytes(void* obj, int msgId, int length, bool* whole) {
    const bool raw = msgId == STR_RAW_MSG_ID;
    if (raw != (static_cast<CanComPort*>(obj)->protocol == 0)) return 0;
    if (raw) return length;
    *whole = true;
    return length / 16 * 16;
}
void CanNoDrop(void*, char*) {}  // a CAN port's queued frames all go
int CanCheckRing(void* obj) {
    return rngNBytes(static_cast<CanComPort*>(obj)->io.sendRing);
}
void CanFds(void* obj, FdList& out) {
    out.add(GetFd_CANCOM(static_cast<CanComPort*>(obj), 1));
}
int CanProtocol(void* obj) {
    return static_cast<CanComPort*>(obj)->protocol != 0 ? 1 : 0;
}

// A file port has no implementation: opening one fails.
void* FileOpen(Stream*, const char*) {
    return nullptr;
}

// The servers that accept clients, and a TCP server's per-client lines.
TcpServer* TcpSvrServer(void* obj) {
    return static_cast<TcpServer*>(obj);
}
TcpServer* CasterServer(void* obj) {
    return static_cast<NtripCaster*>(obj)->server;
}
FBuffer* TcpSvrClientLines(void* obj, int client, bool* fresh) {
    return TcpSvr_ClientLines(static_cast<TcpServer*>(obj), client, fresh);
}

// The NTRIP server and client differ only in how they open; so do the caster's two sides.
constexpr StreamOps NtripOps(int type, void* (*open)(Stream*, const char*)) {
    return {.type = type,
            .name = "NTRIP",
            .net = STR_NET_CLIENT,
            .open = open,
            .close = CloseAdapter<NtripPort, closentrip>,
            .read = ReadNoClient<NtripPort, readntrip>,
            .write = WriteAdapter<NtripPort, writentrip>,
            .state = StateAdapter<NtripPort, statexntrip>,
            .io = NtripIo,
            .maxFd = NtripMaxFd,
            .readFds = NtripFds,
            .socketsChanged = NtripChanged,
            .receive = {.normal = StrReadWhen::kEveryPass, .priority = StrReadWhen::kNever}};
}
constexpr StreamOps CasterOps(int type, void* (*open)(Stream*, const char*)) {
    return {.type = type,
            .name = "NTRIPC",
            .net = STR_NET_SERVER,
            .open = open,
            .close = CloseAdapter<NtripCaster, closentripc>,
            .read = CasterRead,
            .write = WriteAdapter<NtripCaster, writentripc>,
            .state = StateAdapter<NtripCaster, statexntripc>,
            .io = CasterIo,
            .maxFd = CasterMaxFd,
            .sendPiece = CasterSend,
            .readFds = CasterFds,
            .socketsChanged = CasterChanged,
            .receive = {
                .normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kNever, .server = CasterServer}};
}

// Types that are not listed here have no port implementation in this build:
// Str_Open gives 1 with state 0 and no object, and every other operation finds
// no object.  The baseband link 16 and the IMU link 17 take their operations
// from Str_RegisterType.
// clang-format off
const StreamOps kOps[] = {
    {.type = STR_SERIAL, .name = "Serial", .open = SerialOpen, .close = CloseAdapter<SerialPort, Close_Serial>, .read = SerialRead, .write = SerialWrite, .state = StateAdapter<SerialPort, State_Serial>, .io = SerialIo, .maxFd = SerialMaxFd, .txRoom = SerialRoom, .flushSend = SerialFlush, .checkSendRing = SerialCheckRing, .readFds = SerialFds, .receive = {.normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kWhenReady}},
    {.type = STR_FILE, .name = "File", .open = FileOpen},
    {.type = STR_TCPSVR, .name = "TCPSVR", .net = STR_NET_SERVER, .open = TcpSvrOpen, .close = CloseAdapter<TcpServer, closetcpsvr>, .read = TcpSvrRead, .write = WriteAdapter<TcpServer, writetcpsvr>, .state = StateAdapter<TcpServer, statetcpsvr>, .io = TcpSvrIo, .maxFd = TcpSvrMaxFd, .queued = TcpSvrQueued, .sendQueued = TcpSvrSendQueued, .dropQueued = TcpSvrDrop, .checkSendRing = TcpSvrCheckRing, .readFds = TcpSvrFds, .socketsChanged = TcpSvrChanged, .fdsListed = TcpSvrListed, .receive = {.normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kWhenReady, .server = TcpSvrServer, .clientLines = TcpSvrClientLines}},
    {.type = STR_TCPCLI, .name = "TCPCLI", .net = STR_NET_CLIENT, .open = TcpCliOpen, .close = CloseAdapter<TcpClient, closetcpcli>, .read = ReadNoClient<TcpClient, readtcpcli>, .write = WriteAdapter<TcpClient, writetcpcli>, .state = StateAdapter<TcpClient, statetcpcli>, .io = TcpCliIo, .maxFd = TcpCliMaxFd, .checkSendRing = TcpCliCheckRing, .readFds = TcpCliFds, .socketsChanged = TcpCliChanged, .receive = {.normal = StrReadWhen::kEveryPass, .priority = StrReadWhen::kWhenReady}},
    {.type = STR_UDPSVR, .name = "UDPSVR", .open = UdpSvrOpen, .close = CloseAdapter<UdpServer, closeudpsvr>, .read = ReadNoClient<UdpServer, readudpsvr>, .write = WriteAdapter<UdpServer, writeudpsvr>, .state = StateAdapter<UdpServer, stateudpsvr>, .io = UdpSvrIo, .maxFd = UdpSvrMaxFd, .sendPiece = UdpSvrSend, .readFds = UdpSvrFds, .receive = {.normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kWhenReady}},
    {.type = STR_UDPCLI, .name = "UDPCLI", .open = UdpCliOpen, .close = CloseAdapter<UdpPort, closeudpcli>, .read = ReadNoClient<UdpPort, readudpcli>, .write = WriteAdapter<UdpPort, writeudpcli>, .state = StateAdapter<UdpPort, stateudpcli>, .io = UdpCliIo, .maxFd = UdpCliMaxFd, .readFds = UdpCliFds, .receive = {.normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kWhenReady}},
    NtripOps(STR_NTRIPSVR, NtripSvrOpen),
    NtripOps(STR_NTRIPCLI, NtripCliOpen),
    CasterOps(STR_NTRIPC_S, CasterSvrOpen),
    CasterOps(STR_NTRIPC_C, CasterCliOpen),
    {.type = STR_CAN, .name = "CAN", .open = CanOpen, .close = CloseAdapter<CanComPort, Close_CANCOM>, .read = CanRead, .write = CanWrite, .state = StateAdapter<CanComPort, State_CANCOM>, .io = CanIo, .maxFd = CanMaxFd, .sendPiece = CanSend, .flushSend = Keep, .flushReceive = Keep, .packetBytes = CanPacketBytes, .dropQueued = CanNoDrop, .checkSendRing = CanCheckRing, .readFds = CanFds, .vehicleProtocol = CanProtocol, .receive = {.normal = StrReadWhen::kWhenReady, .priority = StrReadWhen::kWhenReady, .quietErrors = true}},
    {.type = STR_MEMBUF, .name = "MEMBUF", .open = MemOpen, .close = MemClose, .read = MemRead, .state = MemState, .push = MemPush, .memory = MemPort, .receive = {.normal = StrReadWhen::kEveryPass, .priority = StrReadWhen::kNever}},
    {.type = STR_FPGA, .name = "FPGA", .slot = 1},
    {.type = STR_IMU, .name = "IMU", .slot = 2},
};
// clang-format on

// Rows of the types built on higher floors (the rows with a slot), filled at start-up.
StreamOps g_typeRows[2];
std::atomic<bool> g_typeRegistered[2];

const StreamOps* RowOf(int type) {
    for (const StreamOps& o : kOps) {
        if (o.type == type) return &o;
    }
    return nullptr;
}

const StreamOps* OpsOf(int type) {
    const StreamOps* row = RowOf(type);
    if (!row || !row->slot) return row;
    const int i = row->slot - 1;
    return g_typeRegistered[i].load(std::memory_order_acquire) ? &g_typeRows[i] : nullptr;
}

// Holds the stream lock for a scope.
class Held {
  public:
    explicit Held(Stream* s) : s_(s) { Str_Lock(s_); }
    ~Held() { Str_Unlock(s_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    Stream* s_;
};

// The object and its operations once the lock is held; null when a close came first.
const StreamOps* Live(Stream* s) {
    return s->object ? OpsOf(s->type) : nullptr;
}

// Once the lock is held: the operations of the stream's object when it has one
// and the mode bit the caller needs; null otherwise (also when a close came first).
const StreamOps* Enter(const Stream* s, int modeBit) {
    if (!(s->mode & modeBit) || !s->object) return nullptr;
    return OpsOf(s->type);
}

// The descriptors of the object that the receive tasks wait on.
int ListReadFds(Stream* s, const StreamOps* ops, int32_t* out) {
    if (!s->object || !ops->readFds) return 0;
    FdList list{.fds = out};
    ops->readFds(s->object, list);
    return list.n;
}

// Leaves the object's descriptors in the record for Str_MaxFd and Str_ReadFds;
// called by the holder of the lock (or by Str_Open, before the slot is in use).
void PublishFd(Stream* s) {
    const StreamOps* ops = Live(s);
    if (ops && ops->fdsListed && ops->fdsListed(s->object)) return;
    const int fd = ops && ops->maxFd ? ops->maxFd(s->object) : -1;
    int32_t fds[STR_READ_FDS];
    const int n = ops ? ListReadFds(s, ops, fds) : 0;
    for (int i = 0; i < n; ++i) std::atomic_ref<int32_t>(s->fds[i]).store(fds[i], std::memory_order_relaxed);
    std::atomic_ref<int32_t>(s->fdCount).store(n, std::memory_order_release);
    std::atomic_ref<int32_t>(s->fdTop).store(fd >= 0 ? fd + 1 : 0, std::memory_order_release);
}

Rng* SendRingLocked(Stream* s) {
    const StreamOps* ops = Live(s);
    if (!ops || !ops->io) return nullptr;
    return ops->io(s->object)->sendRing;
}

}  // namespace

int Str_RegisterType(int type, const StreamTypeOps* ops) {
    const StreamOps* row = RowOf(type);
    if (!row || !row->slot) return -1;
    const int i = row->slot - 1;
    g_typeRegistered[i].store(false, std::memory_order_release);
    if (!ops) return 0;
    g_typeRows[i] = StreamOps{.type = type,
                              .open = ops->open,
                              .close = ops->close,
                              .read = ops->read,
                              .write = ops->write,
                              .state = ops->state};
    g_typeRegistered[i].store(true, std::memory_order_release);
    return 0;
}

// ---- lifecycle ----

void Str_Init(Stream* stream) {
    if (!stream) return;
    stream->type = 0;
    stream->mode = 0;
    stream->state = 0;
    stream->path[0] = 0;
    stream->object = nullptr;
    std::atomic_ref<int32_t>(stream->fdTop).store(0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(stream->fdCount).store(0, std::memory_order_relaxed);
    if (!stream->lock) {
        stream->lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
        if (!stream->lock) consolePerror("semBCreate fail");
        semTrackAsLock(stream->lock);
    }
}

void Str_Lock(Stream* stream) {
    if (!stream) return;
    if (semTake(stream->lock, WAIT_FOREVER) != OK) consolePerror("semTake fail");
}

void Str_Unlock(Stream* stream) {
    if (!stream) return;
    // What the holder did may have accepted, dropped or reconnected a socket.
    PublishFd(stream);
    if (semGive(stream->lock) != OK) consolePerror("semGive fail");
}

int Str_Open(Stream* stream, int type, int mode, const char* path) {
    if (!stream) return 0;
    if (stream->object) Str_Close(stream);  // never leak a port opened before
    stream->type = type;
    stream->mode = mode;
    std::snprintf(stream->path, sizeof(stream->path), "%s", path ? path : "");
    stream->object = nullptr;
    stream->message[0] = 0;
    const StreamOps* ops = OpsOf(type);
    if (!ops || !ops->open) {
        stream->state = 0;
        return 1;
    }
    void* obj = ops->open(stream, stream->path);
    if (!obj) {
        stream->state = -1;
        trace(1, "%s", stream->message);
        return 0;
    }
    stream->object = obj;
    PublishFd(stream);
    stream->state = 1;
    return 1;
}

void Str_Close(Stream* stream) {
    if (!stream) return;
    Held h(stream);
    const StreamOps* ops = Live(stream);
    if (ops && ops->close) ops->close(stream->object);
    stream->path[0] = 0;
    stream->state = 0;
    stream->type = 0;
    stream->mode = 0;
    stream->object = nullptr;
}

// ---- I/O ----

int Str_Read(Stream* stream, void* buffer, int size, uint32_t address, int* client) {
    if (!stream) return 0;
    Held h(stream);
    const StreamOps* ops = Enter(stream, STR_MODE_R);
    if (!ops || !ops->read) return 0;
    int n = ops->read(stream->object, buffer, size, address, client, stream->message);
    if (n >= 1) stream->lastActive = TickNow();
    return n;
}

int Str_Write(Stream* stream, const void* data, int length, uint32_t address, int processor) {
    if (!stream) return 0;
    Held h(stream);
    const StreamOps* ops = Enter(stream, STR_MODE_W);
    if (!ops || !ops->write) return 0;
    int n = ops->write(stream->object, data, length, address, processor, stream->message);
    if (n >= 1) stream->lastActive = TickNow();
    return n;
}

int Str_Stat(Stream* stream, char* text) {
    if (!stream) return 0;
    Held h(stream);
    const StreamOps* ops = Live(stream);
    if (!ops) return stream->state;
    int code = ops->state ? ops->state(stream->object, text) : 0;
    uint32_t since = static_cast<uint32_t>(TickNow()) - static_cast<uint32_t>(stream->lastActive);
    if (code == 2 && since < static_cast<uint32_t>(STR_ACTIVE_MS)) code = 3;
    return code;
}

const char* Str_Type(int type) {
    const StreamOps* row = RowOf(type);
    return row ? row->name : "UNKNOWN";
}

void Str_Init_Com() {}

// ---- network queries ----

int Str_IsNet(Stream* stream, int flags) {
    if (!stream || !stream->object || stream->state == 0) return 0;
    const StreamOps* row = RowOf(stream->type);
    return row && (flags & row->net) ? 1 : 0;
}

int Str_IsNetNeedUpdate(Stream* stream, int kind) {
    (void)kind;
    if (!stream) return 0;
    int32_t taken = 0;
    {
        Held h(stream);  // a close in a command setter may free the object meanwhile
        if (!stream->object || stream->state == 0) return 0;
        const StreamOps* ops = Live(stream);
        int32_t* flag = ops && ops->socketsChanged ? ops->socketsChanged(stream->object) : nullptr;
        if (flag) taken = TakeFlag(flag);
    }
    if (!taken) return 0;
    trace(1, "%s update fd set\n", Str_PortName(stream->portId));
    return 1;
}

int Str_IsCANPtl(Stream* stream) {
    if (!stream || stream->state != 1 || !stream->object) return 0;
    const StreamOps* ops = OpsOf(stream->type);
    return ops && ops->vehicleProtocol ? ops->vehicleProtocol(stream->object) : 0;
}

// ---- send ring ----

namespace {
// Str_PackPush and Str_PackPushWhole under the held lock; `whole`: all or nothing.
int PackPushLocked(Stream* stream, int msgId, const void* data, int length, bool whole) {
    const StreamOps* ops = Enter(stream, STR_MODE_W);
    if (!ops || stream->state != 1) return 0;
    if (ops->push) return ops->push(stream->object, data, length);
    if (!ops->io) return 0;
    if (ops->packetBytes) {
        length = ops->packetBytes(stream->object, msgId, length, &whole);
        if (length <= 0) return 0;
    }
    Rng* ring = ops->io(stream->object)->sendRing;
    if (whole && rngFreeBytes(ring) < length) return 0;
    SendMarks* marks = ops->io(stream->object)->marks;
    MarksTail(marks, ring);  // forgets the packets that left, so the marks never run out on old ones
    const int n = rngBufPut(ring, data, length);
    MarksPut(marks, n);
    if (n > 0 && ops->queued) ops->queued(stream->object, msgId);
    return n;
}
}  // namespace

int Str_PackPush(Stream* stream, int msgId, const void* data, int length) {
    if (!stream || !data || length <= 0) return 0;
    Held h(stream);
    return PackPushLocked(stream, msgId, data, length, false);
}

int Str_PackPushWhole(Stream* stream, int msgId, const void* data, int length) {
    if (!stream || !data || length <= 0) return 0;
    Held h(stream);
    return PackPushLocked(stream, msgId, data, length, true);
}

Rng* Str_GetSendBuf(Stream* stream) {
    if (!stream) return nullptr;
    Held h(stream);
    return Enter(stream, STR_MODE_W) ? SendRingLocked(stream) : nullptr;
}

int Str_GetSendBufFreeBytes(Stream* stream) {
    if (!stream) return 0;
    Held h(stream);
    return Enter(stream, STR_MODE_W) ? rngNBytes(SendRingLocked(stream)) : 0;
}

int Str_GetSendBufData(Stream* stream, void* buffer, int size) {
    if (!stream || !buffer || size <= 0) return 0;
    Held h(stream);
    Rng* ring = Enter(stream, STR_MODE_W) ? SendRingLocked(stream) : nullptr;
    return ring ? rngBufGet(ring, buffer, size) : 0;
}

int Str_GetTxBufFreeBytes(Stream* stream) {
    if (!stream) return 0;
    Held h(stream);
    const StreamOps* ops = Enter(stream, STR_MODE_W);
    if (!ops) return 0;
    return ops->txRoom ? ops->txRoom(stream->object) : STR_SEND_PIECE;
}

void Str_Flush(Stream* stream, int which) {
    if (!stream) return;
    if (which) {
        Held h(stream);
        const StreamOps* ops = Live(stream);
        if (!ops || !ops->io || stream->state != 1) return;
        if (ops->flushSend)
            ops->flushSend(stream->object);
        else
            rngFlush(ops->io(stream->object)->sendRing);
        return;
    }
    // The receive side belongs to the receive task, which calls this itself.
    if (stream->state != 1) return;
    const StreamOps* ops = Live(stream);
    if (!ops || !ops->io) return;
    if (ops->flushReceive)
        ops->flushReceive(stream->object);
    else
        FBufferFlush(ops->io(stream->object)->rxBuffer);
}

void Str_DropQueued(Stream* stream) {
    if (!stream) return;
    Held h(stream);
    const StreamOps* ops = Live(stream);
    if (!ops || !ops->io || stream->state != 1) return;
    if (ops->dropQueued) {
        ops->dropQueued(stream->object, stream->message);
        return;
    }
    PortIo* io = ops->io(stream->object);
    const uint64_t tail = MarksTail(io->marks, io->sendRing);
    MarksCut(io->marks, io->sendRing, MarksAtStart(io->marks, tail) ? tail : MarksEndAfter(io->marks, tail));
}

int Str_CheckSendRng(Stream* stream) {
    if (!stream) return -2;
    Held h(stream);
    const StreamOps* ops = OpsOf(stream->type);
    if (!ops || !ops->checkSendRing) return -2;
    return stream->object ? ops->checkSendRing(stream->object) : 0;  // no object: nothing queued
}

int Str_SendPiece(Stream* stream) {
    if (!stream) return 0;
    Held h(stream);
    const StreamOps* ops = Enter(stream, STR_MODE_W);
    if (!ops || !ops->io) return 0;
    if (ops->sendQueued) {
        int written = 0;
        const int moved = ops->sendQueued(stream->object, stream->message, &written);
        if (written) stream->lastActive = TickNow();
        return moved;
    }
    Rng* ring = ops->io(stream->object)->sendRing;
    int room = ops->txRoom ? ops->txRoom(stream->object) : STR_SEND_PIECE;
    int piece = std::min({rngNBytes(ring), room, STR_SEND_PIECE});
    if (piece <= 0) return 0;
    uint8_t buf[STR_SEND_PIECE];
    piece = rngBufGetNoDel(ring, buf, piece);
    int written = 0;
    int consumed = 0;
    if (ops->sendPiece) {
        consumed = ops->sendPiece(stream->object, buf, piece, stream->message, &written);
    } else if (ops->write) {
        written = ops->write(stream->object, buf, piece, 0, 0, stream->message);
        consumed = written;
    }
    consumed = std::clamp(consumed, 0, piece);
    rngMoveRead(ring, consumed);
    if (written >= 1) stream->lastActive = TickNow();
    return consumed;
}

// ---- memory-port readers ----

namespace {
MemoryPort* OpenMemPort(Stream* s) {
    if (s->state != 1 || !s->object) return nullptr;
    const StreamOps* ops = OpsOf(s->type);
    return ops && ops->memory ? ops->memory(s->object) : nullptr;
}
}  // namespace

int Str_GetSendLine(Stream* stream, void* buffer, int size) {
    if (!stream || !buffer || size <= 0) return 0;
    Held h(stream);
    MemoryPort* m = OpenMemPort(stream);
    if (!m || !FBufferHasLine(&m->output)) return 0;
    int n = FBufferPop(&m->output, buffer, size);
    m->sent += n;
    return n;
}

int Str_GetSendData(Stream* stream, void* buffer, int size) {
    if (!stream || !buffer || size <= 0) return 0;
    Held h(stream);
    MemoryPort* m = OpenMemPort(stream);
    if (!m || !m->open) return 0;
    int n = FBufferPopBytes(&m->output, buffer, size);
    m->sent += n;
    return n;
}

// ---- common members and descriptors ----

const StrReceiveRow& Str_ReceiveRow(const Stream* stream) {
    static const StrReceiveRow never{};
    const StreamOps* row = stream ? RowOf(stream->type) : nullptr;
    return row ? row->receive : never;
}

FBuffer* Str_CommandLines(Stream* stream) {
    if (!stream || !stream->object) return nullptr;
    const StreamOps* ops = OpsOf(stream->type);
    if (!ops) return nullptr;
    if (ops->memory) return &ops->memory(stream->object)->lines;
    return ops->io ? ops->io(stream->object)->rxBuffer : nullptr;
}

PortIo* Str_PortIo(Stream* stream) {
    if (!stream || !stream->object) return nullptr;
    const StreamOps* ops = OpsOf(stream->type);
    return ops && ops->io ? ops->io(stream->object) : nullptr;
}

int Str_MaxFd(const Stream* stream) {
    if (!stream) return -1;
    int32_t& top = const_cast<Stream*>(stream)->fdTop;  // an atomic word, read only
    return std::atomic_ref<int32_t>(top).load(std::memory_order_acquire) - 1;
}

int Str_ReadFds(const Stream* stream, int* fds, int size) {
    if (!stream || !fds || size <= 0) return 0;
    Stream* s = const_cast<Stream*>(stream);  // atomic words, read only
    const int n = std::min(std::atomic_ref<int32_t>(s->fdCount).load(std::memory_order_acquire), size);
    for (int i = 0; i < n; ++i) fds[i] = std::atomic_ref<int32_t>(s->fds[i]).load(std::memory_order_relaxed);
    return std::max(n, 0);
}
