/*
 * Carries CAN traffic either through SocketCAN system calls or through a registered table of board
 * functions. The choice is made once, on first need, and then holds for the life of the process.
 * Device calls follow the back end stored in their handle, while most socket calls ask Kernel()
 * each time. Receiving is the same code for both, since both use real descriptors. A typical
 * caller opens a socket, looks up the interface index, binds, sets filters and then exchanges
 * 16-byte frames.
 */
#include "platform/can_socket.h"
#include "platform/unplugged.h"

#include <errno.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/settings.h"

// The name and back end identify a handle; the index may be refreshed. Lookup rejects names of
// IFNAMSIZ characters or more, so the stored copy is not cut short.
struct CanDevice {
    int backend;
    int index;  // simulated controller index, or kernel interface index
    char name[IFNAMSIZ];
};

namespace {

std::atomic<const CanBusOps*> g_bus{nullptr};

const CanBusOps* Bus() {
    const CanBusOps* b = g_bus.load(std::memory_order_acquire);
    if (!b) platformReportUnplugged(BoardInterface::Can);
    return b;
}

std::once_flag g_choose;
// Written only inside the call_once, which makes the later unlocked reads in Kernel() well
// ordered.
int g_backend = CAN_BACKEND_SIM;

void Choose() {
    std::string forced = platformSetting("can.backend", "");
    if (forced == "kernel") {
        g_backend = CAN_BACKEND_KERNEL;
    } else if (forced == "sim") {
        g_backend = CAN_BACKEND_SIM;
    } else {
        // Any setting other than the two known words ends up here. The socket is only a probe and
        // is closed at once; failure for whatever reason selects the board's bus.
        int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        g_backend = s >= 0 ? CAN_BACKEND_KERNEL : CAN_BACKEND_SIM;
        if (s >= 0) ::close(s);
    }
}

bool Kernel() {
    std::call_once(g_choose, Choose);
    return g_backend == CAN_BACKEND_KERNEL;
}

// Device handles live as long as the program; one per name.
constexpr int kMaxDevices = 8;
// Guards the handle array and its count.
std::mutex g_devLock;
CanDevice g_devices[kMaxDevices];
int g_deviceCount = 0;

// Returns the existing handle for a known name, otherwise takes the next slot. Slots are neither
// moved nor released, so the pointers stay valid; a ninth distinct entry gets null.
CanDevice* Handle(int backend, int index, const char* name) {
    std::lock_guard<std::mutex> hold(g_devLock);
    for (int i = 0; i < g_deviceCount; ++i) {
        CanDevice& d = g_devices[i];
        if (d.backend == backend && std::strcmp(d.name, name) == 0) {
            // An interface that was removed and created again can have a new index, so callers
            // holding the old handle get it too.
            d.index = index;
            return &d;
        }
    }
    if (g_deviceCount == kMaxDevices) return nullptr;
    CanDevice& d = g_devices[g_deviceCount++];
    d.backend = backend;
    d.index = index;
    std::snprintf(d.name, sizeof(d.name), "%s", name);
    return &d;
}

// Without SocketCAN and without a board bus there is no controller.
int NoBus() {
    errno = ENODEV;
    return -1;
}

// Lowest byte first: 23 01 00 80 (hex) reads as 0x80000123, extended identifier 0x123.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void canRegisterBus(const CanBusOps* ops) {
    g_bus.store(ops, std::memory_order_release);
}

void CanFrameToKernel(const CanFrame* frame, uint8_t out[CAN_KFRAME_SIZE]) {
    // Clears the three pad bytes as well. The frames cannot be copied whole, because data starts
    // at offset 5 in CanFrame and at 8 in the kernel layout.
    std::memset(out, 0, CAN_KFRAME_SIZE);
    PutU32(out + CAN_KOFF_ID, frame->id);
    out[CAN_KOFF_DLC] = frame->length;
    std::memcpy(out + CAN_KOFF_DATA, frame->data, 8);
}

void CanFrameFromKernel(const uint8_t in[CAN_KFRAME_SIZE], CanFrame* frame) {
    std::memset(frame, 0, sizeof(*frame));
    frame->id = GetU32(in + CAN_KOFF_ID);
    frame->length = in[CAN_KOFF_DLC];
    std::memcpy(frame->data, in + CAN_KOFF_DATA, 8);
}

// One hit is enough, and an empty list passes nothing. Identifier 0x120 with mask 0x7F0 passes
// 0x120 to 0x12F; adding CAN_KINV_FILTER passes everything outside that range.
int canFilterMatch(uint32_t frameId, const CanKernelFilter* filters, int count) {
    for (int i = 0; i < count; ++i) {
        bool hit = ((frameId ^ filters[i].id) & filters[i].mask) == 0;
        if (filters[i].id & CAN_KINV_FILTER) hit = !hit;
        if (hit) return 1;
    }
    return 0;
}

int canBackend() {
    return Kernel() ? CAN_BACKEND_KERNEL : CAN_BACKEND_SIM;
}

CanDevice* canDevGetByName(const char* name) {
    if (!name || std::strlen(name) >= IFNAMSIZ) return nullptr;
    if (Kernel()) {
        unsigned index = if_nametoindex(name);
        // Kernel interface indexes start at 1, so 0 means not found; board controllers start at 0,
        // so there only a negative index does.
        return index ? Handle(CAN_BACKEND_KERNEL, static_cast<int>(index), name) : nullptr;
    }
    int c = Bus() ? Bus()->device(name) : -1;
    return c >= 0 ? Handle(CAN_BACKEND_SIM, c, name) : nullptr;
}

int canDevSetBitrate(CanDevice* device, int* loopBack, int code) {
    if (!device) return -1;
    if (device->backend == CAN_BACKEND_SIM)
        return Bus() ? Bus()->setBitrate(device->index, loopBack, code) : -1;
    // The kernel's link settings (bit rate) belong to the system's interface
    // configuration; this process does not change them.
    errno = EOPNOTSUPP;
    return -1;
}

int canDevSetFilter(CanDevice* device, int count, const CanKernelFilter* filters) {
    // A null list is accepted only together with count 0.
    if (!device || count < 0 || (count > 0 && !filters)) return -1;
    if (device->backend == CAN_BACKEND_SIM)
        return Bus() ? Bus()->setHwFilter(device->index, count, filters) : -1;
    // SocketCAN controllers have no acceptance filter request; the sockets' own
    // filters do the work.
    errno = EOPNOTSUPP;
    return -1;
}

int canSocketOpen() {
    if (!Kernel()) return Bus() ? Bus()->socketOpen() : NoBus();
    return ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
}

int canSocketIfIndex(int socket, const char* name) {
    if (!name || std::strlen(name) >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    if (!Kernel()) return Bus() ? Bus()->ifIndex(name) : NoBus();
    (void)socket;
    unsigned index = if_nametoindex(name);
    if (!index) return -1;
    return static_cast<int>(index);
}

int canSocketBind(int socket, int ifIndex) {
    if (!Kernel()) return Bus() ? Bus()->bind(socket, ifIndex) : NoBus();
    // The zeroed address leaves just the family and interface to fill in; index 0 would bind to
    // all CAN interfaces.
    sockaddr_can addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifIndex;
    return ::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

int canSocketSetFilters(int socket, const CanKernelFilter* filters, int count) {
    if (count < 0 || (count > 0 && !filters)) {
        errno = EINVAL;
        return -1;
    }
    if (!Kernel()) return Bus() ? Bus()->setFilters(socket, filters, count) : NoBus();
    // The fixed array limits the kernel path to 64 filters; the board's bus receives the count
    // unchecked against that limit.
    can_filter list[64];
    if (count > 64) {
        errno = EINVAL;
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        list[i].can_id = filters[i].id;
        list[i].can_mask = filters[i].mask;
    }
    // With count 0 this installs an empty list, which replaces the kernel's default accept-all
    // filter and stops reception.
    return ::setsockopt(socket, SOL_CAN_RAW, CAN_RAW_FILTER, count ? list : nullptr,
                        static_cast<socklen_t>(count * sizeof(can_filter)));
}

int canSocketSetLoopback(int socket, int on) {
    if (!Kernel()) return Bus() ? Bus()->setLoopback(socket, on) : NoBus();
    int v = on ? 1 : 0;
    return ::setsockopt(socket, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &v, sizeof(v));
}

// The buffer must hold maxFrames * 16 bytes. With three frames waiting and room for eight, the
// fourth receive fails with EAGAIN and the call returns 48.
int canSocketRecv(int socket, void* buffer, int maxFrames) {
    if (!buffer || maxFrames < 1) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int total = 0;
    for (int i = 0; i < maxFrames; ++i) {
        ssize_t n = ::recv(socket, out + total, CAN_KFRAME_SIZE, MSG_DONTWAIT);
        // Frames already received take precedence over the error; a lasting one shows up as -1 on
        // the next call.
        if (n < 0) return total > 0 ? total : -1;
        if (n == 0) {
            // A packet socket whose peer went away (the simulated bus was reset).
            if (total > 0) return total;
            // A receive of 0 bytes sets no errno, so one is supplied for the caller.
            errno = ECONNRESET;
            return -1;
        }
        total += static_cast<int>(n);
        if (n != CAN_KFRAME_SIZE) break;  // a partial frame ends the receive
    }
    return total;
}

int canSocketSend(int socket, const void* frame) {
    if (!frame) {
        errno = EINVAL;
        return -1;
    }
    if (!Kernel()) return Bus() ? Bus()->send(socket, frame) : NoBus();
    // MSG_DONTWAIT makes a full send queue return -1 instead of blocking the caller.
    ssize_t n = ::send(socket, frame, CAN_KFRAME_SIZE, MSG_DONTWAIT);
    return n < 0 ? -1 : static_cast<int>(n);
}

int canSocketClose(int socket) {
    if (socket < 0) return -1;
    if (!Kernel()) return Bus() ? Bus()->close(socket) : NoBus();
    return ::close(socket);
}
