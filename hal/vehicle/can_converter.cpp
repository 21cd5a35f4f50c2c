/*
 * Turns the byte stream of a serial CAN converter into wheel-speed lists stamped with receiver
 * time. The task body checks the port and creates the ring, then waits in select. Each wake-up
 * moves bytes into the ring under the stream lock, cuts whole records out and decodes them outside
 * it. The clock offset lives in the waiting loop and survives a failing clock model, while the
 * sink is an atomic pointer that may be registered at any time.
 */
#include "hal/vehicle/can_converter.h"

#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hal/vehicle/state.h"
#include "hal/base/task_loop.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "ptl/can_vehicle.h"
#include "runtime/trace.h"
#include "source/imu.h"
#include "stream/serial.h"
#include "stream/stream.h"

Rng* m_100IERng = nullptr;

namespace {
constexpr uint32_t kFrameId = 0x13B;
constexpr int kFormCanList = 0;  // the sink's form code of a CanWheelSpeedList

std::atomic<CanWheelSpeedSink> g_wheelSpeedSink{nullptr};
// Set while the clock model has failed since its last success: a board without
// the IMU's clock fails at every record, and the trace says so once.
std::atomic<bool> g_clockFailing{false};

// Only the low nibble of the first byte is tested. The next two bytes are the identifier 0x13B,
// high byte first.
bool ValidHead(const uint8_t* f) {
    return (f[0] & 0x0F) == 0x0F && f[1] == 0x01 && f[2] == 0x3B;
}
}  // namespace

void ProcZLGCAN100IE_SetWheelSpeedSink(CanWheelSpeedSink sink) {
    g_wheelSpeedSink.store(sink, std::memory_order_release);
}

int ProcZLGCAN100IE_Init() {
    if (!m_100IERng) m_100IERng = rngCreate(ZLG_RING_SIZE);
    return m_100IERng ? 0 : -1;
}

int ProcZLGCAN100IE_DeInit() {
    if (m_100IERng) rngDelete(m_100IERng);
    m_100IERng = nullptr;
    return 0;
}

int ProcZLGCAN100IE_RngHasFrame(Rng* ring) {
    if (!ring) return 0;
    const int n = rngNBytes(ring);
    if (n < ZLG_FRAME_LEN) return 0;
    uint8_t f[ZLG_FRAME_LEN];
    if (rngBufGetNoDel(ring, f, ZLG_FRAME_LEN) != ZLG_FRAME_LEN) return 0;
    if (ValidHead(f)) return 1;
    // Each byte takes three characters ("3B "), 201 for a record; the rest holds the words before
    // and after them.
    char line[32 + 3 * ZLG_FRAME_LEN + 48];
    int at = std::snprintf(line, sizeof line, "ProcZLGCAN100IE_RngHasFrame ");
    for (uint8_t b : f) at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X ", b);
    std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "match err, flush %d Bytes\n", n);
    trace(1, "%s", line);
    // No search for the next head is made: the whole content goes, and the bytes that arrive next
    // must begin with a head again.
    rngFlush(ring);
    return 0;
}

int ProcZLGCAN100IE_FrameDecode(const uint8_t* data, int length, uint8_t* frame) {
    if (!data || !frame || length != ZLG_FRAME_LEN || data[1] != 0x01 || data[2] != 0x3B) return -1;
    std::memcpy(frame, data, ZLG_FRAME_LEN);
    return 0;
}

namespace {

// Decodes one record's wheel speeds and hands the list on.
void DecodeRecord(const uint8_t* f, double* clockOffset) {
    CanWheelSpeedList list;
    std::memset(&list, 0, sizeof list);
    const int64_t tick = tickgetus();
    // The data follows the three head bytes. A result below 1 means no wheel speeds, and the
    // record is dropped.
    if (can_haomo_decode(kFrameId, f + 3, 64, &list) < 1) return;
    double offset = 0, rate = 0;
    if (GetArmClockPara(tick, &offset, &rate) == 1) {
        *clockOffset = offset;
        g_clockFailing.store(false, std::memory_order_relaxed);
    } else if (!g_clockFailing.exchange(true, std::memory_order_relaxed)) {
        trace(1, "ProcZLGCAN100IE_UartRecv: Get clock para fail\n");
    }
    if (std::isnan(*clockOffset)) return;  // no receiver time for the tick yet
    const double x = *clockOffset + static_cast<double>(tick);
    // Splits microseconds into whole seconds and a fraction: 12345678 gives 12 and 0.345678.
    const double whole = std::floor(x / 1e6);
    list.time.time = static_cast<int64_t>(whole);
    list.time.sec = (x - whole * 1e6) / 1e6;
    list.tick = tick;
    // Loaded once, so a change between test and call cannot lead to a null call. The list lives on
    // this stack, so its address is good only during the call.
    if (const CanWheelSpeedSink sink = g_wheelSpeedSink.load(std::memory_order_acquire))
        sink(&list, static_cast<int>(sizeof list), kFormCanList);
}

}  // namespace

int ProcZLGCAN100IE_Service(Stream* stream, Rng* ring, double* clockOffset) {
    if (!stream || !ring || !clockOffset) return -1;
    // Only what the ring can keep is read; the rest waits in the port.
    uint8_t buf[ZLG_RING_SIZE];
    // room bounds the read into buf, so a ring passed in must not be larger than ZLG_RING_SIZE.
    const int room = rngFreeBytes(ring);
    int n = 0;
    Str_Lock(stream);
    auto* port = static_cast<SerialPort*>(stream->object);
    if (port && room > 0) n = Read_Serial(port, buf, room);
    Str_Unlock(stream);
    if (!port) return -1;
    if (n > 0) rngBufPut(ring, buf, n);
    int frames = 0;
    // A record that is still incomplete stays in the ring and is finished by a later call.
    while (ProcZLGCAN100IE_RngHasFrame(ring)) {
        uint8_t f[ZLG_FRAME_LEN];
        rngBufGet(ring, f, ZLG_FRAME_LEN);
        DecodeRecord(f, clockOffset);
        ++frames;
    }
    return frames;
}

void ProcZLGCAN100IE_Run(Stream* stream, Rng* ring, int wakeFd, const std::function<bool()>& running) {
    double clockOffset = std::nan("");
    while (running()) {
        // The descriptor is fetched anew each round under the lock, so a port that was closed ends
        // the loop and a reopened one is picked up.
        Str_Lock(stream);
        auto* port = static_cast<SerialPort*>(stream->object);
        const int fd = port ? GetFd_Serial(port) : -1;
        Str_Unlock(stream);
        if (fd < 0) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        if (wakeFd >= 0) FD_SET(wakeFd, &set);
        const int ready = ::select((fd > wakeFd ? fd : wakeFd) + 1, &set, nullptr, nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            trace(1, "ProcZLGCAN100IE_UartRecv select error: %s\n", std::strerror(errno));
            taskDelay(sysClkRateGet());
            continue;
        }
        if (wakeFd >= 0 && FD_ISSET(wakeFd, &set)) {
            // Shutdown is checked before the wake bytes are discarded. The descriptor must be
            // non-blocking, or the read that finds it empty would wait.
            if (!running()) break;
            char drop[64];
            while (read(wakeFd, drop, sizeof drop) > 0) {
            }
        }
        if (FD_ISSET(fd, &set) && ProcZLGCAN100IE_Service(stream, ring, &clockOffset) < 0) break;
    }
}

void ProcZLGCAN100IE_UartRecv(HalState* shared) {
    HalVehicleState* hal = VehicleState(shared);
    LogAdd(0, 64 * 1024);
    const int portId = hal ? __atomic_load_n(&hal->canComPort, __ATOMIC_ACQUIRE) : -1;
    const int slot = ProcHal_TypeId2Stream(portId);
    Stream* s = hal && slot >= 0 && slot < HAL_STREAM_NUM ? &hal->streams[slot] : nullptr;
    // Every part must be ready when the task starts; otherwise it ends at once and does not wait
    // for the port to open.
    if (s && ProcZLGCAN100IE_Init() == 0 && s->lock && s->object && s->state == 1 && s->type == STR_SERIAL) {
        ProcZLGCAN100IE_Run(s, m_100IERng, HalTaskWakeFd(), [hal] { return HalTaskRunning(hal); });
    }
    ProcZLGCAN100IE_DeInit();
    LogDelete(0);
    trace(1, "Exit Rcv\n");
}
