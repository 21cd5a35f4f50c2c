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

#include "stream/can.h"

namespace {
bool HasDecoder(int protocol) {
    return protocol >= 4 && protocol <= 18;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

int PtlCAN_UnpackData(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list) {
    if (length != 16 || !frame || !list) return 0;
    if (!HasDecoder(protocol)) return 0;
    if (((frame->id >> 8) & 0x3FFFF) != PTLCAN_WSPD_PGN) return 0;
    uint32_t count = GetLe32(list->body);
    if (count >= PTLCAN_WSPD_MAX) return 0;
    uint8_t* rec = list->body + 4 + 12 * count;
    PutLe32(rec, frame->id);
    std::memcpy(rec + 4, frame->data, 8);
    PutLe32(list->body, count + 1);
    return 1;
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

