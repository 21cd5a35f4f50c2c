/*
 * Manages CAN controllers, the nodes bound to them and the data ports that carry bytes over a
 * node. Start-up code fills CANPort and CANNode from g_settings; Open_CANCOM then needs a bound
 * node whose controller is present and up to get its two sockets, one for sending and one for
 * receiving. Read_CANCOM joins the payloads of received frames and, for ports with a protocol,
 * passes wheel speeds on through registered hooks. Write_CANCOM turns bytes or packed frame
 * records into frames. A receive failure marks the port with an error, after which reads and
 * writes return -1.
 */
#include "stream/can.h"
#include "platform/os.h"

#include <errno.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "runtime/trace.h"
#include "stream/port_io.h"

namespace {

// Holds the caller's pointer, not a copy, so the registered structure must stay alive while ports
// are in use.
std::atomic<const CanPortHooks*> g_hooks{nullptr};

// Before registration an empty set is returned, so callers test single members and not the
// pointer. The acquire load pairs with the release store in CAN_RegisterHooks, which makes the
// filled members visible to other threads.
const CanPortHooks& Hooks() {
    static const CanPortHooks none{};
    const CanPortHooks* h = g_hooks.load(std::memory_order_acquire);
    return h ? *h : none;
}

// Without a hook it reports zero bytes and success, which leaves a port with just its own filter.
int RcvFilter(int protocol, void* room, int roomSize, int* written) {
    if (Hooks().rcvFilter) return Hooks().rcvFilter(protocol, room, roomSize, written);
    *written = 0;
    return 0;
}

// Without a hook only protocol 0 has a usable name; the empty name cannot match, because the text
// scanned in Open_CANCOM has at least one character.
const char* ProtocolName(int index) {
    if (Hooks().protocolName) return Hooks().protocolName(index);
    return index == 0 ? "NONE" : "";
}

}  // namespace

void CAN_RegisterHooks(const CanPortHooks* hooks) {
    g_hooks.store(hooks, std::memory_order_release);
}

namespace {
std::atomic<CanPortObserver> g_portObserver{nullptr};
}  // namespace

void CAN_SetPortObserver(CanPortObserver observer) {
    g_portObserver.store(observer);
}

CanPortEntry CANPort[CAN_CONTROLLER_NUM];
CanDevice* pCANDev[CAN_CONTROLLER_NUM];
CanNodeEntry CANNode[CAN_NODE_NUM];

namespace {

// Defaults in force until the settings are changed: both controllers enabled at 500000 bit/s, no
// node bound.
CanSettings g_settings = {{{1, 500000}, {1, 500000}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}};

// At 8 bytes per filter this is room for 15, so with the port's own filter the list in
// SetFilter_CANCOM needs 16 entries.
constexpr int kFilterRoom = 120;  // bytes for the protocol's filters

// Least significant byte first: 10 F1 DA 18 gives 0x18DAF110. The cast keeps the top byte from
// being shifted into the sign bit of an int.
uint32_t GetU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Message(char* message, const char* format, int value) {
    if (message) std::snprintf(message, STR_MSG_LEN, format, value);
}

bool ValidController(int port) {
    return port >= 0 && port < CAN_CONTROLLER_NUM;
}

// The controller index of a node when the node may use it now, else -1.
int WorkingController(int node) {
    if (node < 0 || node >= CAN_NODE_NUM) return -1;
    const CanNodeEntry& n = CANNode[node];
    // Checked at each use and not stored, so CANPort_Down on the controller takes effect at the
    // next write.
    if (!n.bound || !n.controller || !n.controller->present || !n.controller->up) return -1;
    return n.port;
}

// Reads a hexadecimal text of 1 or more digits (an "0x" prefix allowed); false for
// anything else.
bool ParseHex(const char* text, unsigned long* value) {
    if (!text) return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text) return false;
    // Checking each character first rejects signs and blanks that strtoul would accept. "0x1F"
    // gives 31, while "0x" alone fails above.
    for (const char* p = text; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    // strtoul reports overflow only through errno, so it must be cleared first.
    errno = 0;
    *value = std::strtoul(text, nullptr, 16);
    return errno == 0;
}

// Works on a half-opened port too, since a socket that is still -1 is skipped.
void CloseSockets(CanComPort* port) {
    CANPort_SocketDisconnect(&port->sendSocket);
    CANPort_SocketDisconnect(&port->receiveSocket);
}

}  // namespace

// ---- frame layouts ----

void CanFrameDecode(const uint8_t* in, CanFrame* frame) {
    // Unpacks a 16-byte record: id in bytes 0-3, length in 4, data in 5-12, the rest in 13-15. The
    // length is taken as it stands, so users of the frame must check it against 8.
    frame->id = GetU32(in);
    frame->length = in[4];
    std::memcpy(frame->data, in + 5, 8);
    std::memcpy(frame->unused, in + 13, 3);
}

void CanFrameEncode(const CanFrame* frame, uint8_t* out) {
    PutU32(out, frame->id);
    out[4] = frame->length;
    std::memcpy(out + 5, frame->data, 8);
    std::memcpy(out + 13, frame->unused, 3);
}

// ---- controllers and nodes ----

CanSettings* CAN_GetSettings() {
    return &g_settings;
}

// The -1 for an unlisted rate also serves SetConfig_CANPort as its validity test.
int GetCANBitratePara(int rate) {
    switch (rate) {
        case 1000000:
            return 0x01;
        case 100000:
            return 0x02;
        case 125000:
            return 0x04;
        case 200000:
            return 0x08;
        case 250000:
            return 0x10;
        case 400000:
            return 0x20;
        case 500000:
            return 0x40;
        default:
            return -1;
    }
}

// Clears every entry, so flags set earlier are lost. An absent controller keeps present, up and
// its name at zero.
void CANPort_Init() {
    for (int i = 0; i < CAN_CONTROLLER_NUM; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "can%d", i);
        CanPortEntry& c = CANPort[i];
        std::memset(&c, 0, sizeof(c));
        pCANDev[i] = canDevGetByName(name);
        c.present = pCANDev[i] != nullptr;
        if (!c.present) continue;
        CANPort_SetBitrate(i, g_settings.controller[i].bitRate);
        // Must follow CANPort_SetBitrate, which leaves the controller up whatever the setting
        // says.
        c.up = g_settings.controller[i].enabled ? 1 : 0;
        std::snprintf(c.name, sizeof(c.name), "%s", name);
    }
}

// Returns 0 for an invalid or absent controller, else 1. The controller is marked down during the
// change and up afterwards, so a caller that wants it down has to clear the flag after this call.
int CANPort_SetBitrate(int port, int rate) {
    if (!ValidController(port) || !CANPort[port].present) return 0;
    CanPortEntry& c = CANPort[port];
    c.up = 0;
    int loop = 0;
    if (pCANDev[port]) {
        if (canDevSetBitrate(pCANDev[port], &loop, GetCANBitratePara(rate)) != 0)
            trace(0, "CANPort %d set bitrate err\n", port);
        trace(1, "CANPort %d loop = %d\n", port, loop);
    }
    c.bitRate = rate;
    c.up = 1;
    return 1;
}

// A node bound to an invalid port keeps a null controller, which WorkingController refuses. Ports
// and nodes count from 0 here, but the trace shows them from 1.
void CANNode_Init() {
    for (int i = 0; i < CAN_NODE_NUM; ++i) {
        CanNodeEntry& n = CANNode[i];
        CanNodeSetting& s = g_settings.node[i];
        n.bound = s.bound;
        n.port = s.port;
        n.controller = nullptr;
        if (!n.bound) continue;
        if (ValidController(n.port)) {
            n.controller = &CANPort[n.port];
            s.bound = 1;
            s.port = n.port;
        } else {
            trace(1, "CAN NODE%d bind to CAN Port%d err\n", i + 1, n.port + 1);
        }
    }
}

// Returns an open socket that the caller must close, or -1 with the reason in message, which may
// be null. Each failure after the open closes the socket first.
int CANPort_SocketListen(int port, char* message) {
    int s = canSocketOpen();
    if (s < 0) {
        Message(message, "socket can%d open err\n", port);
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof(name), "can%d", port);
    int index = canSocketIfIndex(s, name);
    if (index < 0) {
        Message(message, "socket can%d match err\n", port);
        canSocketClose(s);
        return -1;
    }
    if (canSocketBind(s, index) != 0) {
        Message(message, "socket can%d bind err\n", port);
        canSocketClose(s);
        return -1;
    }
    return s;
}

// Looks the device up again and stores it, but leaves the present flag of the controller entry
// alone.
int CANPort_Probe(int port) {
    if (!ValidController(port)) return 0;
    char name[32];
    std::snprintf(name, sizeof(name), "can%d", port);
    pCANDev[port] = canDevGetByName(name);
    return pCANDev[port] ? 1 : 0;
}

// Changes just the flag that WorkingController tests; no driver call is made.
int CANPort_Up(int port) {
    if (!ValidController(port) || !CANPort[port].present) return 0;
    CANPort[port].up = 1;
    return 1;
}

int CANPort_Open(int port) {
    return CANPort_Up(port);
}

int CANPort_Down(int port) {
    if (!ValidController(port) || !CANPort[port].present) return 0;
    CANPort[port].up = 0;
    return 1;
}

int CANPort_Close(int port) {
    return CANPort_Down(port);
}

int CANPort_Config(const char* entry, int unused1, int unused2, int rate, char* message) {
    (void)unused1;
    (void)unused2;
    int port = -1;
    if (entry && std::strncmp(entry, "can", 3) == 0) {
        char* end = nullptr;
        long v = std::strtol(entry + 3, &end, 10);
        // Accepts a number directly after "can" with nothing behind it: "can1" gives 1, while
        // "can" and "can1x" leave -1 and end in the error below.
        if (end != entry + 3 && *end == 0) port = static_cast<int>(v);
    }
    if (!ValidController(port) || !CANPort[port].present) {
        if (message) std::snprintf(message, STR_MSG_LEN, "Can Port doesn't exist");
        return -1;
    }
    CANPort[port].bitRate = rate;
    consolePrintf("CANPort_Config can%d\n", port);
    CANPort_SetBitrate(port, rate);
    return 0;
}

int SetConfig_CANPort(int port, int enabled, int rate, char* message) {
    if (!ValidController(port)) {
        if (message) std::snprintf(message, STR_MSG_LEN, "Invalid can port");
        return -1;
    }
    // Tested before the controller is touched, so a bad rate leaves it running as it was.
    if (GetCANBitratePara(rate) < 0) {
        if (message) std::snprintf(message, STR_MSG_LEN, "Invalid can bitrate");
        return -1;
    }
    CANPort_SetBitrate(port, rate);
    // The enable flag comes last because setting the bit rate turns the controller on. An absent
    // controller is left unchanged and still gives 0.
    if (CANPort[port].present) CANPort[port].up = enabled ? 1 : 0;
    return 0;
}

// Writes the binding to g_settings as well, so that a later CANNode_Init restores it. The
// controller may be absent at this point, since its presence is tested on use.
int CANNodeBindCANPort(int node, int port) {
    if (node < 0 || node >= CAN_NODE_NUM || !ValidController(port)) return -1;
    CANNode[node].bound = 1;
    CANNode[node].port = port;
    CANNode[node].controller = &CANPort[port];
    g_settings.node[node].bound = 1;
    g_settings.node[node].port = port;
    return 0;
}

// Takes the address of the stored socket so that it can be set to -1, which makes a second call
// harmless.
void CANPort_SocketDisconnect(int* socket) {
    if (!socket || *socket == -1) return;
    canSocketClose(*socket);
    *socket = -1;
}

int Test_CAN_HWFilter(int flag) {
    (void)flag;
    char message[STR_MSG_LEN] = "";
    int s = CANPort_SocketListen(0, message);
    if (s < 0) {
        trace(1, "CANPort_SocketListen err %s\n", message);
        return -1;
    }
    // Full masks: 29 one bits for the extended id, 11 for the standard ones, so each filter names
    // a single id.
    const CanKernelFilter list[4] = {
        {0x18DAF110, 0x1FFFFFFF}, {0x122, 0x7FF}, {0x35C, 0x7FF}, {0x618, 0x7FF}};
    int r = canDevSetFilter(pCANDev[0], 4, list);
    trace(1, "CAN%d Set HW Filter %d\n", 0, r);
    canSocketClose(s);
    return r;
}

// ---- data ports ----

int SetNB_CANCOM(CanComPort* port) {
    if (!port || port->sendSocket <= 0 || port->receiveSocket <= 0) {
        trace(1, "SetCanNoneBlock Invalid sockfd\n");
        return -1;
    }
    return 0;
}

// Builds the receive filters: entry 0 is the port's own id, followed by those the protocol
// supplies. Both sockets must be open.
int SetFilter_CANCOM(CanComPort* port) {
    if (!port || port->sendSocket <= 0 || port->receiveSocket <= 0) {
        trace(1, "SetCanFilter Invalid sockfd\n");
        return -1;
    }
    CanKernelFilter list[CAN_FILTER_MAX];
    if (port->extended) {
        // Priority sits above the PGN and the address below it: priority 6, PGN 0xFECA and address
        // 0x21 make 0x18FECA21.
        list[0].id =
            ((static_cast<uint32_t>(port->pgn) << 8) | (static_cast<uint32_t>(port->priority) << 26)) &
            0x1FFFFF00u;
        list[0].mask = 0x1FFFFFFFu;
    } else {
        // A standard id has room for 3 priority bits and 8 address bits: priority 3 and address
        // 0x21 make 0x321.
        list[0].id = (static_cast<uint32_t>(port->priority) << 8) & 0x700u;
        list[0].mask = 0x7FFu;
    }
    list[0].id |= port->sourceAddress;
    uint8_t room[kFilterRoom];
    int written = 0;
    // The hook must fill whole 8-byte pairs of id and mask within the room; a negative, oversized
    // or uneven count would make the copy below read or write wrong entries.
    if (RcvFilter(port->protocol, room, kFilterRoom, &written) != 0 || written < 0 || written > kFilterRoom ||
        written % 8 != 0) {
        trace(1, "GetRcvFilter err\n");
        return -1;
    }
    int count = 1 + written / 8;
    for (int i = 1; i < count; ++i) {
        list[i].id = GetU32(room + 8 * (i - 1));
        list[i].mask = GetU32(room + 8 * (i - 1) + 4);
    }
    trace(0, "can socket send %d recv %d\n", port->sendSocket, port->receiveSocket);
    trace(0, "set can filter num %d\n", count);
    for (int i = 0; i < count; ++i)
        trace(0, "filter num %d id 0x%X mask 0x%X\n", i, list[i].id, list[i].mask);
    // The send socket gets an empty list, since Read_CANCOM takes frames from the other socket
    // only.
    if (canSocketSetFilters(port->sendSocket, nullptr, 0) != 0) {
        trace(1, "SetCanFilter set send_sock err %d\n", errno);
        return -1;
    }
    if (canSocketSetFilters(port->receiveSocket, list, count) != 0) {
        trace(1, "SetCanFilter set rcv_sock err %d\n", errno);
        return -1;
    }
    // The hardware filter is set for the whole controller, and its result is only traced, so the
    // port stays usable with the socket filters alone. The observer then learns which controller
    // the port uses.
    if (port->node >= 0 && port->node < CAN_NODE_NUM && CANNode[port->node].controller) {
        int controller = CANNode[port->node].port;
        int r = canDevSetFilter(pCANDev[controller], count, list);
        trace(1, "CAN%d Set HW Filter %d\n", controller, r);
        if (CanPortObserver seen = g_portObserver.load()) seen(port, controller, port->protocol);
    }
    return 0;
}

int SetLoopBack_CANCOM(CanComPort* port) {
    if (!port || port->sendSocket <= 0 || port->receiveSocket <= 0) {
        trace(1, "SetLoopBack_CANCOM Invalid sockfd\n");
        return -1;
    }
    if (canSocketSetLoopback(port->sendSocket, port->loopBack) != 0) {
        trace(1, "SetLoopBack err %d\n", errno);
        return -1;
    }
    return 0;
}

// Returns a port that the caller must release with Close_CANCOM, or null on bad arguments or a
// failed step. Node -1, or a node that is unbound or not working, still yields an open port, but
// without sockets, so its reads and writes return -1.
CanComPort* Open_CANCOM(const char* path, char* message) {
    CanComPort* port = static_cast<CanComPort*>(std::calloc(1, sizeof(CanComPort)));
    if (!port) return nullptr;
    // The zeroed memory would hold descriptor 0 here, and CloseSockets closes anything other than
    // -1.
    port->sendSocket = -1;
    port->receiveSocket = -1;

    // Six blank-separated fields: name, node, protocol, PGN, priority, address.
    int node = 0, pgn = 0, priority = 0;
    char protocol[64] = "", address[64] = "";
    const char* blank = path ? std::strchr(path, ' ') : nullptr;
    // The first field is skipped by starting at the first blank. In "can 0 NONE 65226 6 0x21" the
    // scan starts before the 0 and finds five fields.
    int fields =
        blank ? std::sscanf(blank, " %d %63s %d %d %63s", &node, protocol, &pgn, &priority, address) : 0;
    unsigned long sa = 0;
    // The limits match the widths in an extended id: 3 priority bits, 18 PGN bits and 8 address
    // bits make 29.
    if (fields != 5 || node < -1 || node > 3 || pgn < 0 || pgn >= 0x40000 || priority < 0 || priority > 7 ||
        !ParseHex(address, &sa) || sa > 0xFF) {
        trace(1, "CANCOM Open Invalid Args\n");
        std::free(port);
        return nullptr;
    }
    port->pgn = pgn;
    port->sourceAddress = static_cast<uint8_t>(sa);
    port->priority = static_cast<uint8_t>(priority);
    port->node = node;
    // An unknown name is not refused: protocol and extended keep their zeros, and the port works
    // as a raw byte port with a standard id.
    for (int i = 0; i < CAN_PROTOCOL_NUM; ++i) {
        if (std::strcmp(protocol, ProtocolName(i)) == 0) {
            port->protocol = static_cast<uint8_t>(i);
            port->extended = Hooks().protocolExt ? Hooks().protocolExt(i) : 0;
            break;
        }
    }
    port->loopBack = 0;

    if (node >= 0) {
        const CanNodeEntry& n = CANNode[node];
        if (!n.bound) {
            trace(1, "CAN NODE%d is not binded yet\n", node);
        } else if (WorkingController(node) < 0) {
            trace(1, "CAN NODE%d bind to CAN PORT%d not working\n", node + 1, n.port + 1);
        } else {
            int controller = n.port;
            port->sendSocket = CANPort_SocketListen(controller, message);
            // Tried only after the first socket has opened; a failure of either gives up both.
            if (port->sendSocket >= 0) port->receiveSocket = CANPort_SocketListen(controller, message);
            if (port->sendSocket < 0 || port->receiveSocket < 0) {
                trace(1, "Socket Can%d err\n", controller);
                CloseSockets(port);
                std::free(port);
                return nullptr;
            }
            if (SetFilter_CANCOM(port) != 0) {
                trace(1, "CANCOM Open SetFilter Err\n");
                CloseSockets(port);
                std::free(port);
                return nullptr;
            }
            // Failure here is only traced, unlike the filter step, which ends the opening.
            if (SetLoopBack_CANCOM(port) != 0) trace(1, "CANCOM Open SetLoopBack Err\n");
            if (SetNB_CANCOM(port) != 0) {
                trace(1, "CANCOM Set NoneBlock Communication Err\n");
                CloseSockets(port);
                std::free(port);
                return nullptr;
            }
        }
    }

    // Created last, so the failures above have only sockets and the structure itself to undo.
    int step = PortIoCreate(&port->io);
    if (step != PORTIO_OK) {
        consolePerror(PortIoFailText(step));
        trace(1, "CANCOM Open CreateBuffer Err\n");
        CloseSockets(port);
        std::free(port);
        return nullptr;
    }
    port->open = 1;
    return port;
}

void Close_CANCOM(CanComPort* port) {
    if (!port) return;
    // The observer is told first, while the pointer is still valid; controller -1 means the port
    // is going away.
    if (CanPortObserver seen = g_portObserver.load()) seen(port, -1, 0);
    CloseSockets(port);
    PortIoRelease(&port->io);
    std::free(port);
}

// Returns the number of payload bytes copied, 0 when nothing is waiting and -1 on failure. Frame
// borders are not kept in the buffer.
int Read_CANCOM(CanComPort* port, void* buffer, int size) {
    if (!port || !buffer || size < 0) return -1;
    if (port->receiveSocket <= 0) {
        trace(1, "Read CCOM socket err\n");
        return -1;
    }
    // Taken once before receiving, so all frames of this read share one time.
    int64_t tick = tickgetus();
    // Reserves 8 bytes per frame so the copies below cannot overrun the buffer: size 20 takes 2
    // frames, size 7 takes none and returns 0.
    int maxFrames = size / 8;
    if (maxFrames > CAN_READ_FRAMES) maxFrames = CAN_READ_FRAMES;
    if (maxFrames < 1) return 0;
    uint8_t frames[CAN_READ_FRAMES * CAN_KFRAME_SIZE];
    int n = canSocketRecv(port->receiveSocket, frames, maxFrames);
    // An empty queue or an interrupted call is not a failure and must not reach the branch below,
    // which shuts the receive side down.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !port->error) return 0;
    if (n < 0 || n % CAN_KFRAME_SIZE != 0 || port->error) {
        trace(1, "Read CCOM frame err n = %d frame_size = %d errstat %d\n", n, CAN_KFRAME_SIZE, port->error);
        // Closing the socket and setting the error make the failure lasting: later reads stop at
        // the socket test above, and writes at the error flag.
        CANPort_SocketDisconnect(&port->receiveSocket);
        port->error = 1;
        return -1;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int payload = 0;
    CanWheelSpeedList list;
    // Cleared once per read and not per frame, so values unpacked from one frame remain in the
    // list for the following ones.
    std::memset(&list, 0, sizeof(list));
    for (int i = 0; i < n / CAN_KFRAME_SIZE; ++i) {
        CanFrame f;
        CanFrameFromKernel(frames + i * CAN_KFRAME_SIZE, &f);
        if (f.id & CANFRAME_ERR) {
            trace(1, "Can error id 0x%X 0x%X\n", f.id, GetU32(f.data));
            continue;
        }
        // Leaves the bare 29-bit id for the unpack hook.
        if (f.id & CANFRAME_EXT) f.id &= ~CANFRAME_FLAGS;
        // The data field holds 8 bytes, so a larger length from the bus is cut to that.
        int length = f.length > 8 ? 8 : f.length;
        std::memcpy(out + payload, f.data, static_cast<size_t>(length));
        payload += length;
        // Raw ports end here; for the others the bytes are already in the buffer and the frame is
        // also unpacked.
        if (port->protocol == 0) continue;
        if (!Hooks().unpack || Hooks().unpack(port->protocol, &f, 16, &list) < 1) continue;
        double offset = 0, ratio = 0;
        if (Hooks().clockPara && Hooks().clockPara(tick, &offset, &ratio)) {
            // Remembered in the port, so that a later failure of the clock hook falls back on the
            // last known offset.
            port->clockOffset = offset;
            port->clockKnown = 1;
        } else {
            trace(1, "CCOM: Get clock para fail\n");
        }
        // Without any offset yet the tick's receiver time is unknown: a list
        // stamped with the bare tick would carry a time from nowhere.
        if (!port->clockKnown) continue;
        // The sum is in microseconds and is split into whole seconds and a fraction: 345600250000
        // gives 345600 and 0.25. floor keeps the fraction from going negative.
        double x = port->clockOffset + static_cast<double>(tick);
        double whole = std::floor(x / 1e6);
        list.time.time = static_cast<int64_t>(whole);
        list.time.sec = (x - whole * 1e6) / 1e6;
        list.tick = tick;
        if (Hooks().wheelSpeed) Hooks().wheelSpeed(&list, static_cast<int>(sizeof(list)), 0);
    }
    if (!port->open || port->error) {
        trace(1, "Read CCOM can node or port err\n");
        return -1;
    }
    port->io.received += payload;
    return payload;
}

// Returns the number of payload bytes sent, or -1 when the port or its controller cannot be used.
// With a protocol the input is a row of 16-byte records, of which a shorter tail is ignored;
// otherwise it is a plain byte stream.
int Write_CANCOM(CanComPort* port, const void* data, int length) {
    if (!port || !port->open || port->error || port->sendSocket <= 0) {
        trace(1, "Write CCOM socket err\n");
        return -1;
    }
    if (port->node < 0) return -1;
    if (WorkingController(port->node) < 0) {
        trace(1, "Write CCOM can node or port err\n");
        return -1;
    }
    if (!data || length <= 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint8_t k[CAN_KFRAME_SIZE];
    int result = 0;
    if (port->protocol != 0) {
        // Frame set: every whole record is consumed; only sent frames count.
        for (int off = 0; off + 16 <= length; off += 16) {
            CanFrame f;
            CanFrameDecode(in + off, &f);
            // Skips a record that is empty or claims more than the 8 data bytes, and goes on with
            // the next.
            if (f.length == 0 || f.length > 8) continue;
            // Keeps the extended mark and the id bits and drops other flag bits the record may
            // carry.
            f.id &= CANFRAME_EXT | 0x1FFFFFFFu;
            CanFrameToKernel(&f, k);
            // A failed send does not stop the loop, because the records are independent of each
            // other.
            if (canSocketSend(port->sendSocket, k) == CAN_KFRAME_SIZE) result += f.length;
        }
    } else {
        CanFrame f;
        std::memset(&f, 0, sizeof(f));
        f.id = port->sourceAddress | ((port->priority & 7u) << 8);
        for (int off = 0; off < length; off += 8) {
            // Cuts the stream into pieces of 8: 20 bytes go out as 8, 8 and 4.
            int piece = length - off < 8 ? length - off : 8;
            f.length = static_cast<uint8_t>(piece);
            std::memset(f.data, 0, sizeof(f.data));
            std::memcpy(f.data, in + off, static_cast<size_t>(piece));
            CanFrameToKernel(&f, k);
            // Stops at the first failure, so the result is the length of an unbroken beginning and
            // the caller can go on from there. If the second of three sends fails, 8 is returned.
            if (canSocketSend(port->sendSocket, k) != CAN_KFRAME_SIZE) break;
            result += piece;
        }
    }
    port->io.sent += result;
    return result;
}

// Returns 0 without a port, -1 when its error is set and 2 otherwise. Missing buffers are shown as
// zeros.
int State_CANCOM(CanComPort* port, char* text) {
    StatText t(text);
    t.add("ccom:\n");
    t.add("  state   = %d\n", port ? port->open : 0);
    t.add("  error   = %d\n", port ? port->error : 0);
    if (!port) return 0;
    int code = port->error ? -1 : 2;
    FBuffer* rx = port->io.rxBuffer;
    int rxFree = rx ? FBufferFreeBytes(rx) : 0;
    int rxUsed = rx && rx->ring ? rngNBytes(rx->ring) : 0;
    Rng* ring = port->io.sendRing;
    t.add("  rcvbuf(free/used) = %d | %d\n", rxFree, rxUsed);
    t.add("  sndbuf(free/used) = %d | %d\n", ring ? rngFreeBytes(ring) : 0, ring ? rngNBytes(ring) : 0);
    t.add("  total(send/recv)  = %d | %d\n", port->io.sent, port->io.received);
    return code;
}

// A zero which selects the send socket, anything else the receive socket. The result is also -1
// for an open port that has no sockets.
int GetFd_CANCOM(CanComPort* port, int which) {
    if (!port || port->open != 1 || port->error) return -1;
    return which ? port->receiveSocket : port->sendSocket;
}

int IsFdSet_CANCOM(CanComPort* port, int which, fd_set* set) {
    if (!port || port->error > 1 || !set) return 0;
    int fd = which ? port->receiveSocket : port->sendSocket;
    // The range test must come before FD_ISSET, which is undefined for a descriptor outside 0 to
    // FD_SETSIZE - 1.
    return fd > 0 && fd < FD_SETSIZE && FD_ISSET(fd, set) ? 1 : 0;
}

// Gives the bytes waiting in the send ring, and 0 when there is no port or no ring.
int CheckSendRng_CANCOM(CanComPort* port) {
    if (!port || !port->io.sendRing) return 0;
    return rngNBytes(port->io.sendRing);
}
