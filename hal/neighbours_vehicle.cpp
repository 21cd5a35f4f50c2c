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

int PtlKavexDepack_GPIMU(ImuSample* sample, const char* line, int length) {
    if (!sample || !line || length < 81 || line[0] != '$' || line[length - 5] != '*') return -2;
    uint8_t sum = 0;
    for (int i = 1; i < length - 5; ++i) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(line[i]));
    char* end = nullptr;
    const char hex[3] = {line[length - 4], line[length - 3], 0};
    const long want = std::strtol(hex, &end, 16);
    if (end != hex + 2 || want != sum) {
        trace(1, "GPIMU: Depack crc err\n");
        return -2;
    }
    char body[256];
    const int n = length - 5 < static_cast<int>(sizeof body) ? length - 5 : static_cast<int>(sizeof body) - 1;
    std::memcpy(body, line, static_cast<size_t>(n));
    body[n] = 0;
    double tick = 0, sow = 0;
    unsigned counter = 0, words[6] = {0, 0, 0, 0, 0, 0}, flags = 0;
    int week = 0, a = 0, p = 0, b = 0, c = 0, type = 0, temperature = 0;
    const int got = std::sscanf(body, "$GPIMU,%lf,%u,%8x,%8x,%8x,%8x,%8x,%8x,%d,%lf,%d,%d,%d,%d,%u,%1d,%d", &tick,
                                &counter, &words[0], &words[1], &words[2], &words[3], &words[4], &words[5], &week, &sow,
                                &a, &p, &b, &c, &flags, &type, &temperature);
    if (got != 17) return -2;
    sample->readTick = tick;
    sample->counter = counter;
    for (int k = 0; k < 3; ++k) {
        sample->gyro[k] = static_cast<int32_t>(words[k]);
        sample->accel[k] = static_cast<int32_t>(words[3 + k]);
    }
    sample->week = week;
    sample->sow = sow;
    sample->spareA = a;
    sample->procDelay = p;
    sample->spareB = b;
    sample->spareC = c;
    sample->insFlags = flags;
    sample->imuType = static_cast<uint8_t>(type);
    sample->temperature = temperature;
    return -1;
}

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

