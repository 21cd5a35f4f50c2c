/*
 * Emulates two CAN controllers in user space by passing kernel-layout frames over local socket
 * pairs. One half of the functions is the back end reached through the table from canbusOps; the
 * other half lets tests act as devices on the wire and inject faults. Both halves funnel ordinary
 * and error frames into Deliver, which picks the receivers and writes to each through Put, while
 * raw messages go to Put directly. All records sit in the single Bus object, and its mutex is held
 * for every delivery. A module socket must be opened and then bound before it can send or receive.
 */
#include "sim/canbus.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr int kQueueBytes = 1 << 20;  // socket buffer of each end

// Keyed in Bus::sockets by the module's own descriptor. An unset filter list and an empty one mean
// opposite things, so filtersSet has to be kept apart from filters.
struct SimSocket {
    int peer = -1;        // the bus's end
    int controller = -1;  // bound controller, -1 unbound
    bool filtersSet = false;
    std::vector<CanKernelFilter> filters;
    bool loopBack = true;
};

struct SimNode {
    int fd = -1;    // the test's end
    int peer = -1;  // the bus's end
    int controller = -1;
};

struct SimController {
    bool present = true;
    int bitrateCode = 0;
    bool hwSet = false;
    std::vector<CanKernelFilter> hw;
};

// The mutex is not recursive: the public functions lock it, and the helpers that take a Bus&
// expect it to be held already, so code holding it must not call a public function.
struct Bus {
    std::mutex lock;
    SimController controllers[CANBUS_CONTROLLERS];
    std::map<int, SimSocket> sockets;  // by the module's descriptor
    std::map<int, SimNode> nodes;      // by node handle
    int nextNode = 0;
    CanBusCounters counters{};
};

Bus& TheBus() {
    static Bus bus;
    return bus;
}

// The position in this table is the controller index, and the interface index is one higher:
// "can1" is controller 1 and interface 2.
const char* const kNames[CANBUS_CONTROLLERS] = {"can0", "can1"};

int ControllerOf(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < CANBUS_CONTROLLERS; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

bool Present(Bus& b, int c) {
    return c >= 0 && c < CANBUS_CONTROLLERS && b.controllers[c].present;
}

// SOCK_SEQPACKET keeps message boundaries, so one recv yields exactly one frame, or one short raw
// message. On failure neither output is written.
int MakePair(int* mine, int* peer) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    // The options are best effort: their results are ignored, so the queue may end up smaller than
    // asked for.
    int size = kQueueBytes;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    *mine = sv[0];
    *peer = sv[1];
    return 0;
}

// The identifier is read low byte first: bytes 23 01 00 00 (hex) give 0x123. The top byte is cast
// before the shift because a value of 0x80 or more would not fit a signed int.
uint32_t FrameId(const uint8_t* frame) {
    return frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<uint32_t>(frame[3]) << 24);
}

// Runs under the bus lock, so it must not wait: MSG_DONTWAIT turns a full queue into an error, and
// MSG_NOSIGNAL does the same for a closed reader instead of raising SIGPIPE. Any failed send
// counts as dropped.
void Put(Bus& b, int peer, const void* bytes, int length) {
    ssize_t n = ::send(peer, bytes, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == length)
        ++b.counters.delivered;
    else
        ++b.counters.dropped;
}

// The order of the tests matters: the empty list is checked before the error flag so that it
// refuses error frames too, while a list with entries lets them through unmatched.
bool SocketTakes(const SimSocket& s, uint32_t id) {
    bool error = (id & CAN_KERR_FLAG) != 0;
    if (!s.filtersSet) return true;
    if (s.filters.empty()) return false;
    if (error) return true;
    return canFilterMatch(id, s.filters.data(), static_cast<int>(s.filters.size())) != 0;
}

// Delivers one frame on controller c.  fromSocket: the sending module socket (-1
// for none); fromNode: the sending node (-1 for none).  Caller holds the lock.
void Deliver(Bus& b, int c, const uint8_t* frame, int fromSocket, int fromNode) {
    uint32_t id = FrameId(frame);
    bool error = (id & CAN_KERR_FLAG) != 0;
    bool localLoop = true;
    if (fromSocket >= 0) {
        auto it = b.sockets.find(fromSocket);
        localLoop = it != b.sockets.end() && it->second.loopBack;
    }
    // Nodes are served before the loop-back check, because that option only governs the other
    // module sockets and not the wire.
    for (auto& [handle, node] : b.nodes)
        if (node.controller == c && handle != fromNode) Put(b, node.peer, frame, CAN_KFRAME_SIZE);
    if (fromSocket >= 0 && !localLoop) return;
    // Only frames from nodes meet the hardware filter; those from a module socket never came in
    // from the wire, and error frames bypass it.
    if (fromSocket < 0 && !error) {
        const SimController& ctl = b.controllers[c];
        if (ctl.hwSet && !canFilterMatch(id, ctl.hw.data(), static_cast<int>(ctl.hw.size()))) {
            ++b.counters.hwFiltered;
            return;
        }
    }
    for (auto& [fd, s] : b.sockets) {
        if (fd == fromSocket || s.controller != c) continue;
        if (SocketTakes(s, id)) Put(b, s.peer, frame, CAN_KFRAME_SIZE);
    }
}

// The module socket's record (caller holds the lock); null with errno EBADF for
// a socket the bus does not know.
SimSocket* SocketOf(Bus& b, int socket) {
    auto it = b.sockets.find(socket);
    if (it == b.sockets.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

}  // namespace

// ---- back end ----

int canbusDevice(const char* name) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    int c = ControllerOf(name);
    return Present(b, c) ? c : -1;
}

int canbusSetBitrate(int controller, int* loopBack, int code) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!Present(b, controller)) return -1;
    // The code is stored before it is checked, so canbusBitrateCode also reports a refused one:
    // 0x03 returns -1 here but reads back as 3.
    b.controllers[controller].bitrateCode = code;
    (void)loopBack;  // the controllers run without internal loop-back
    switch (code) {
        case 0x01:
        case 0x02:
        case 0x04:
        case 0x08:
        case 0x10:
        case 0x20:
        case 0x40:
            return 0;
        default:
            return -1;
    }
}

int canbusSetHwFilter(int controller, int count, const CanKernelFilter* filters) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!Present(b, controller) || count < 0 || (count > 0 && !filters)) return -1;
    SimController& ctl = b.controllers[controller];
    ctl.hw.assign(filters, filters + count);
    // A count of 0 removes the filter and lets everything through, unlike an empty list on a
    // socket, which blocks everything.
    ctl.hwSet = count > 0;
    return 0;
}

// The new socket receives nothing until canbusBind, because its controller of -1 matches no
// delivery.
int canbusSocketOpen() {
    Bus& b = TheBus();
    int mine, peer;
    if (MakePair(&mine, &peer) != 0) return -1;
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket s;
    s.peer = peer;
    b.sockets[mine] = s;
    return mine;
}

int canbusIfIndex(const char* name) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    int c = ControllerOf(name);
    if (!Present(b, c)) {
        errno = ENODEV;
        return -1;
    }
    return c + 1;
}

int canbusBind(int socket, int ifIndex) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket* s = SocketOf(b, socket);
    if (!s) return -1;
    // Index 2 becomes controller 1. Index 0 becomes -1 and is refused, so a socket cannot be bound
    // to all controllers at once. A failed call leaves an earlier binding in place.
    if (!Present(b, ifIndex - 1)) {
        errno = ENODEV;
        return -1;
    }
    s->controller = ifIndex - 1;
    return 0;
}

int canbusSetFilters(int socket, const CanKernelFilter* filters, int count) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket* s = SocketOf(b, socket);
    if (!s) return -1;
    // Stays set until the socket is closed, so a count of 0 silences the socket rather than
    // restoring the default. Frames already queued are not filtered again.
    s->filtersSet = true;
    s->filters.assign(filters, filters + count);
    return 0;
}

int canbusSetLoopback(int socket, int on) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket* s = SocketOf(b, socket);
    if (!s) return -1;
    s->loopBack = on != 0;
    return 0;
}

// Success means the frame was put on the bus, not that anyone got it: the full frame size is
// returned even when copies were dropped.
int canbusSend(int socket, const void* frame) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket* s = SocketOf(b, socket);
    if (!s) return -1;
    if (s->controller < 0 || !Present(b, s->controller)) {
        errno = ENETDOWN;
        return -1;
    }
    const uint8_t* f = static_cast<const uint8_t*>(frame);
    if (f[CAN_KOFF_DLC] > 8) {
        errno = EINVAL;
        return -1;
    }
    Deliver(b, s->controller, f, socket, -1);
    return CAN_KFRAME_SIZE;
}

// Closing and erasing happen under one lock. The system may hand the same descriptor number to a
// concurrent canbusSocketOpen, which can then record it only after the old entry is gone.
int canbusClose(int socket) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    SimSocket* s = SocketOf(b, socket);
    if (!s) return -1;
    ::close(s->peer);
    ::close(socket);
    b.sockets.erase(socket);
    return 0;
}

// ---- the simulated board and its tests ----

void canbusReset() {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    for (auto& [fd, s] : b.sockets) {
        ::close(s.peer);
        ::close(fd);
    }
    b.sockets.clear();
    for (auto& [h, n] : b.nodes) {
        ::close(n.peer);
        ::close(n.fd);
    }
    // nextNode is not rewound, so a handle kept from before the reset cannot name a newer node.
    b.nodes.clear();
    for (auto& c : b.controllers) c = SimController{};
    b.counters = CanBusCounters{};
}

// Sockets stay bound while their controller is absent: their sends fail with ENETDOWN and work
// again once it is present.
void canbusSetPresent(int controller, int present) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    if (controller >= 0 && controller < CANBUS_CONTROLLERS) b.controllers[controller].present = present != 0;
}

int canbusBitrateCode(int controller) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    return controller >= 0 && controller < CANBUS_CONTROLLERS ? b.controllers[controller].bitrateCode : 0;
}

std::vector<CanKernelFilter> canbusHwFilters(int controller) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    if (controller < 0 || controller >= CANBUS_CONTROLLERS) return {};
    return b.controllers[controller].hw;
}

int canbusSocketCount() {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    return static_cast<int>(b.sockets.size());
}

CanBusCounters canbusCounters() {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.counters;
}

int canbusNodeOpen(int controller) {
    Bus& b = TheBus();
    {
        // The inner scope releases the mutex before it is taken again below.
        std::lock_guard<std::mutex> hold(b.lock);
        if (!Present(b, controller)) return -1;
    }
    SimNode n;
    if (MakePair(&n.fd, &n.peer) != 0) return -1;
    n.controller = controller;
    std::lock_guard<std::mutex> hold(b.lock);
    int handle = b.nextNode++;
    b.nodes[handle] = n;
    return handle;
}

void canbusNodeClose(int node) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    auto it = b.nodes.find(node);
    if (it == b.nodes.end()) return;
    ::close(it->second.peer);
    ::close(it->second.fd);
    b.nodes.erase(it);
}

int canbusNodeFd(int node) {
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    auto it = b.nodes.find(node);
    return it == b.nodes.end() ? -1 : it->second.fd;
}

// Returns 1 once the frame is on the bus, even if the hardware filter then held it back from the
// module.
int canbusNodeSend(int node, const CanFrame* frame) {
    if (!frame || frame->length > 8) return 0;
    uint8_t k[CAN_KFRAME_SIZE];
    CanFrameToKernel(frame, k);
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    auto it = b.nodes.find(node);
    if (it == b.nodes.end()) return 0;
    Deliver(b, it->second.controller, k, -1, node);
    return 1;
}

int canbusNodeRecv(int node, CanFrame* frame, int timeoutMs) {
    // The lock is held only for the lookup. Waiting in poll with it held would stall the very
    // senders this call waits for.
    int fd = canbusNodeFd(node);
    if (fd < 0 || !frame) return 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    uint8_t k[CAN_KFRAME_SIZE];
    // MSG_DONTWAIT keeps the call from hanging if another reader took the message after poll
    // returned.
    if (::recv(fd, k, sizeof(k), MSG_DONTWAIT) != CAN_KFRAME_SIZE) return 0;
    CanFrameFromKernel(k, frame);
    return 1;
}

void canbusInjectError(int controller, uint32_t errorClass, const uint8_t data[8]) {
    uint8_t k[CAN_KFRAME_SIZE] = {};
    uint32_t id = CAN_KERR_FLAG | (errorClass & 0x1FFFFFFFu);
    // Writes the identifier in the byte order FrameId reads: class 0x104 puts 0x04 in k[0] and
    // 0x01 in k[1].
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(id >> (8 * i));
    k[CAN_KOFF_DLC] = 8;
    // Without data the eight payload bytes stay zero from the initialiser.
    if (data) std::memcpy(k + CAN_KOFF_DATA, data, 8);
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!Present(b, controller)) return;
    Deliver(b, controller, k, -1, -1);
}

// Bypasses Deliver because the bytes need not form a whole frame with an identifier to match.
// Nodes do not see them, and neither the hardware filter nor the socket filter entries apply.
void canbusInjectRaw(int controller, const void* bytes, int length) {
    if (!bytes || length < 0) return;
    Bus& b = TheBus();
    std::lock_guard<std::mutex> hold(b.lock);
    for (auto& [fd, s] : b.sockets) {
        if (s.controller != controller) continue;
        if (s.filtersSet && s.filters.empty()) continue;
        Put(b, s.peer, bytes, length);
    }
}

const CanBusOps* canbusOps() {
    // Static, so the returned pointer stays valid for the rest of the program.
    static const CanBusOps ops{
        .device = canbusDevice,
        .setBitrate = canbusSetBitrate,
        .setHwFilter = canbusSetHwFilter,
        .socketOpen = canbusSocketOpen,
        .ifIndex = canbusIfIndex,
        .bind = canbusBind,
        .setFilters = canbusSetFilters,
        .setLoopback = canbusSetLoopback,
        .send = canbusSend,
        .close = canbusClose,
    };
    return &ops;
}
