// Stand-ins of the output subsystem; see the header.
#include "hal/neighbours_output.h"

#include "hal/hal_state.h"

#include <atomic>
#include <cstdio>

int ProcRcv_IsTransMode(HalState* hal, int portId) {
    if (!hal || portId <= 0) return 0;
    return hal->transPorts[0] != 0 && hal->transPorts[1] != 0 &&
                   (hal->transPorts[0] == portId || hal->transPorts[1] == portId)
               ? 1
               : 0;
}

// ---- task entries and board services ----

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"

void ProcPackDist_InsResult(HalState* hal) {
    if (!hal || hal->config.imuType == -1 || hal->config.imuType == 0) return;
    LogAdd(0, 64 * 1024);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 100);
    LogDelete(0);
}


#include "gnss/rtcm.h"

int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station) {
    if (!rtcm || !station) return -1;
    rtcm->stationId = stationId;
    std::memcpy(&rtcm->station, station, sizeof(StationInfo));
    return 0;
}

// ---- the scheduler's stand-ins ----

namespace {
std::atomic<OutCtlNextFn> g_next{nullptr};
std::atomic<OutCtlEnableFn> g_enable{nullptr};
}  // namespace

int ProcOutCtl_GetNextType(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                           LogSubscription* out) {
    OutCtlNextFn f = g_next.load();
    return f ? f(port, protocolClass, group, time, rate, cursor, out) : 0;
}

int ProcOutCtl_GetOutputEnable(int port, int logIndex, int remove, LogSubscription* out) {
    OutCtlEnableFn f = g_enable.load();
    return f ? f(port, logIndex, remove, out) : 0;
}

void ProcOutCtl_SetStandIn(OutCtlNextFn next, OutCtlEnableFn enable) {
    g_next.store(next);
    g_enable.store(enable);
}

int getComID(int logIndex) {
    switch (logIndex) {
        case 104: return 42;
        case 116: return 241;
        case 145: return 1429;
        case 151: return 726;
        default: return 0;
    }
}

// ---- recorded calls ----

#include <mutex>

namespace {
std::mutex g_callLock;
const char* g_calls[256];
unsigned g_callHead = 0;
unsigned g_callCount = 0;
}  // namespace

void Neighbours_Record(const char* name) {
    std::lock_guard<std::mutex> hold(g_callLock);
    g_calls[(g_callHead + g_callCount) % 256] = name;
    if (g_callCount < 256)
        ++g_callCount;
    else
        g_callHead = (g_callHead + 1) % 256;
}

int Neighbours_TakeCalls(char* text, int size) {
    std::lock_guard<std::mutex> hold(g_callLock);
    int n = 0;
    if (text && size > 0) text[0] = 0;
    for (unsigned i = 0; i < g_callCount && text; ++i) {
        int w = std::snprintf(text + n, static_cast<size_t>(size - n), "%s%s", i ? " " : "",
                              g_calls[(g_callHead + i) % 256]);
        if (w < 0 || w >= size - n) break;
        n += w;
    }
    g_callHead = g_callCount = 0;
    return n;
}
