#include "hal/neighbours_vehicle.h"

#include <atomic>
#include "hal/startup.h"
#include "runtime/trace.h"

void ProcZLGCAN100IE_UartRecv(HalState* hal) {
    LogAdd(0, 64 * 1024);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 100);
    LogDelete(0);
}

// ---- the least the CAN ports need ----

#include <cstring>
#include <mutex>
#include <vector>

#include "hal/neighbours_output.h"
#include "stream/can.h"

namespace {
bool HasDecoder(int protocol) {
    return protocol >= 4 && protocol <= 18;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

int PtlCAN_UnpackData(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list) {
    if (length != 16 || !frame || !list) return 0;
    if (!HasDecoder(protocol)) return 0;
    if (((frame->id >> 8) & 0x3FFFF) != PTLCAN_WSPD_PGN) return 0;
    // Front-axle speed F (1/256 km/h) and six relative wheel speeds (1/16 km/h
    // about F - 7.8125 km/h); 0xFB and above mean "not available".
    const uint8_t* b = frame->data;
    list->count = 0;
    if (b[1] >= 0xFB) return 0;
    const double front = (b[0] | (b[1] << 8)) / 256.0;
    for (int i = 0; i < 6 && list->count < CAN_WSPD_SAMPLES; ++i) {
        const uint8_t r = b[2 + i];
        if (r >= 0xFB) continue;
        const int k = list->count++;
        list->source[k] = 14 + i;
        list->reserved[k] = 0;
        list->sample[k].value = static_cast<int32_t>((r * 0.0625 - 7.8125 + front) * 16);
        list->sample[k].gear = 0;
    }
    return list->count > 0 ? 1 : 0;
}

namespace {
std::mutex g_probeLock;
std::vector<uint8_t> g_probe;
}  // namespace

int PtlCAN_GetProbeData(int, uint8_t* buffer, int size) {
    Neighbours_Record("PtlCAN_GetProbeData");
    std::lock_guard<std::mutex> hold(g_probeLock);
    if (!buffer || size <= 0) return 0;
    const int n = static_cast<int>(g_probe.size()) < size ? static_cast<int>(g_probe.size()) : size;
    if (n > 0) std::memcpy(buffer, g_probe.data(), static_cast<size_t>(n));
    return n;
}

void PtlCAN_SetProbeDataForTest(const uint8_t* bytes, int count) {
    std::lock_guard<std::mutex> hold(g_probeLock);
    g_probe.assign(bytes, bytes + (bytes && count > 0 ? count : 0));
}

int PtlCAN_GetRcvFilter(int protocol, void* room, int roomSize, int* written) {
    if (!room || !written) return -1;
    *written = 0;
    if (!HasDecoder(protocol) || roomSize < 8) return 0;
    uint8_t* p = static_cast<uint8_t*>(room);
    PutLe32(p, PTLCAN_WSPD_PGN << 8);
    PutLe32(p + 4, 0x03FFFF00u);
    *written = 8;
    return 0;
}


// ---- the "$GPIMU" sentence ----

#include <cstdio>
#include <cstdlib>

#include "hal/hal_state.h"
#include "runtime/fbuffer.h"
#include "source/imu_chips.h"
#include "source/imu_sample.h"
#include "ptl/imu_logs.h"

namespace {

// One complete line of the port's receive buffer, taken under the stream lock.
int PopPortLine(int portId, char* buffer, int size) {
    HalState* hal = GetGlobalHal();
    const int slot = ProcHal_TypeId2Stream(portId);
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return -1;
    Stream* s = &hal->streams[slot];
    if (!s->lock) return -1;
    Str_Lock(s);
    PortIo* io = s->object ? Str_PortIo(s) : nullptr;
    int n = -1;
    if (io && io->rxBuffer) n = FBufferHasLine(io->rxBuffer) == 1 ? FBufferPop(io->rxBuffer, buffer, size) : 0;
    Str_Unlock(s);
    return n;
}

constexpr ImuSentenceOps kGpimuOps{PopPortLine, PtlKavexDepack_GPIMU};

}  // namespace

const ImuSentenceOps* GpimuSentenceOps() {
    return &kGpimuOps;
}


// ---- the auxiliary-microcontroller status frame ----

#include <mutex>

#include "ptl/config_logs.h"

namespace {
std::mutex g_statLock;
McuStatusInfo g_lastStat{};
bool g_haveStat = false;
}  // namespace

int PtlSTM32_SetStatInfo(uint8_t* out, int capacity, const McuStatusInfo* info) {
    if (!out || !info || capacity < 256) return -97;
    std::memcpy(out, info, sizeof *info);
    std::lock_guard<std::mutex> hold(g_statLock);
    g_lastStat = *info;
    g_haveStat = true;
    return static_cast<int>(sizeof *info);
}

bool PtlSTM32_LastStatInfo(McuStatusInfo* info) {
    std::lock_guard<std::mutex> hold(g_statLock);
    if (info && g_haveStat) *info = g_lastStat;
    return g_haveStat;
}
