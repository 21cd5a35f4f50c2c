/*
 * Converts between the ways a port is named: its slot in the stream array, its family with an
 * index inside the family, and its port id, all read from one table of ranges. Targets extend the
 * slots: below HAL_STREAM_NUM a target is the slot itself, and from 22 up it names one client of a
 * server slot. The state pointer is read here for its users, and a shell test pushes an epoch to
 * MainApp. None of the conversions needs the state to exist.
 */
#include "hal/base/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/trace.h"
#include "ipc/kxipc.h"

HalState* g_pHal = nullptr;

HalState* GetGlobalHal() {
    return __atomic_load_n(&g_pHal, __ATOMIC_ACQUIRE);
}

// ---- port numbering ----

namespace {

struct PortRow {
    int firstSlot;
    int count;
    int family;
    int firstPortId;
};

// Slot order and port ids.
constexpr PortRow kPorts[] = {
    {0, 1, HAL_FAMILY_FPGA, 11}, {1, 1, HAL_FAMILY_IMU, 12},   {2, 4, HAL_FAMILY_SERIAL, 1},
    {6, 4, HAL_FAMILY_NET, 5},   {10, 2, HAL_FAMILY_NTRIP, 9}, {12, 4, HAL_FAMILY_CAN, 13},
    {16, 6, HAL_FAMILY_MEM, 17},
};

}  // namespace

// Slot 7 lies in the row that starts at 6, so it is family NET, index 1.
int ProcHal_StreamIndex2Type(int slot, int* index) {
    if (slot <= 0) {
        if (index) *index = slot;
        return HAL_FAMILY_FPGA;
    }
    for (const PortRow& r : kPorts) {
        if (slot >= r.firstSlot && slot < r.firstSlot + r.count) {
            if (index) *index = slot - r.firstSlot;
            return r.family;
        }
    }
    if (index) *index = -1;
    return -1;  // no slot above 21
}

// Serial index 2 gives port id 1 + 2 = 3; FPGA and IMU have one port each, so their index is not
// looked at.
int ProcHal_ComIndex2Type(int index, int family) {
    if (family == HAL_FAMILY_FPGA) return 11;
    if (family == HAL_FAMILY_IMU) return 12;
    for (const PortRow& r : kPorts) {
        if (r.family == family && index >= 0 && index < r.count) return r.firstPortId + index;
    }
    return HAL_PORT_NONE;
}

int ProcHal_TypeId2Stream(int portId) {
    for (const PortRow& r : kPorts) {
        if (portId >= r.firstPortId && portId < r.firstPortId + r.count)
            return r.firstSlot + portId - r.firstPortId;
    }
    return -1;
}

// Targets from 22 count through the clients slot by slot: the quotient is the slot, the remainder
// the client, so 22 is client 0 of slot 0.
int ProcHal_UUID2Stream(int target, int* client) {
    if (client) *client = -1;
    if (target < 0 || target > HAL_TARGET_MAX) return -1;
    if (target < HAL_STREAM_NUM) return target;
    if (client) *client = (target - 22) % HAL_CLIENTS_PER_SVR;
    return (target - 22) / HAL_CLIENTS_PER_SVR;
}

int ProcHal_Stream2UUID(int streamType, int slot, int client) {
    if (slot < 0 || slot >= HAL_STREAM_NUM) return -1;  // would name another port's target
    switch (streamType) {
        case 1:
        case 4:
        case 6:
        case 7:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return slot;
        case 3:
            if (client < 0 || client >= HAL_CLIENTS_PER_SVR) return -1;
            return HalClientTarget(slot, client);
        default:
            return -1;
    }
}

int ProcHal_GetMaxFd(const HalPorts* ports) {
    if (!ports) return -1;
    int maxFd = -1;
    for (const Stream& s : ports->streams) {
        // A port that a board test has borrowed has state 0 and drops out here.
        if (s.state != 1) continue;
        int fd = Str_MaxFd(&s);
        if (fd > maxFd) maxFd = fd;
    }
    return maxFd;
}

int ProcHal_DataReady() {
    return 0;
}
int ProcHal_UpdateFDSet() {
    return 0;
}
int ProcHal_IsEmptyFd() {
    return 0;
}

// Shell test: one fixed observation epoch into shared channel 0 per call.
void ProcHAL_Test() {
    static uint8_t epoch[SHM_OBS_SIZE];
    static int32_t counter = 0;
    ++counter;
    std::memcpy(epoch + 8, &counter, sizeof counter);  // the reserved word carries the count
    ProcSHM_Push_Msg(SHM_CH_OBS, 0, epoch, SHM_OBS_SIZE);
    KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 0);
    trace(1, "\n===\nsend obs %d\n", counter);
    timespec left{1, 0};
    // nanosleep writes the time still to go into left, so a signal only splits the second.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
