#include "hal/neighbours_vehicle.h"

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

// ---- the two sentence helpers ----

#include <cmath>

#include "hal/hal_state.h"

void PtlRnssPackage_UpdateOffset(double& heading, double& pitch, double* baseline) {
    HalState* hal = GetGlobalHal();
    const double hoff = hal ? hal->headingOffset : 0.0;
    const double poff = hal ? hal->pitchOffset : 0.0;
    if (std::fabs(hoff) < 0.0001 && std::fabs(poff) < 0.0001) return;
    if (std::fabs(hoff - 180.0) < 0.0001)
        pitch = -pitch;
    else
        pitch += poff;
    heading += hoff;
    if (pitch < -90.0) {
        pitch = -180.0 - pitch;
        if (pitch > 90.0) pitch = 180.0 - pitch;
    } else if (pitch > 90.0) {
        pitch = 180.0 - pitch;
    }
    heading = std::fmod(heading, 360.0);
    if (heading < 0) heading += 360.0;
    if (baseline) {
        const double len =
            std::sqrt(baseline[0] * baseline[0] + baseline[1] * baseline[1] + baseline[2] * baseline[2]);
        const double h = heading * 3.14159265358979323846 / 180.0, p = pitch * 3.14159265358979323846 / 180.0;
        baseline[0] = len * std::cos(p) * std::sin(h);
        baseline[1] = len * std::cos(p) * std::cos(h);
        baseline[2] = len * std::sin(p);
    }
}

const int* PtkRnssPackage_GetSOLQNMEA() {
    static const int solq_nmea[10] = {0, 5, 4, 6, 1, 2, 7, 0, 0, 0};
    return solq_nmea;
}
