#include "hal/neighbours_datapath.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {
std::mutex g_dmiLock;
std::vector<CanWheelSpeedList> g_dmiCollected;
std::vector<DmiRecord> g_dmiRaw;
std::map<int, std::pair<int32_t, int32_t>> g_dmiPairs;
}  // namespace

int ProcRcv_DMI_Process(const void* record, int length, int kind) {
    if (record && kind == 1 && length == static_cast<int>(sizeof(DmiRecord))) {
        DmiRecord d;
        std::memcpy(&d, record, sizeof d);
        std::lock_guard<std::mutex> hold(g_dmiLock);
        g_dmiRaw.push_back(d);
        return 0;
    }
    if (!record || length != 224 || kind != 0) return -1;
    CanWheelSpeedList r;
    std::memcpy(&r, record, sizeof(r));
    std::lock_guard<std::mutex> hold(g_dmiLock);
    g_dmiCollected.push_back(r);
    return 0;
}

std::vector<DmiRecord> ProcRcv_DMI_TakeRawRecords() {
    std::lock_guard<std::mutex> hold(g_dmiLock);
    std::vector<DmiRecord> out;
    out.swap(g_dmiRaw);
    return out;
}

void ProcRcv_DMI_SourceExchange_SetForTest(int sourceCode, int32_t type, int32_t subId) {
    std::lock_guard<std::mutex> hold(g_dmiLock);
    g_dmiPairs[sourceCode] = {type, subId};
}

std::vector<CanWheelSpeedList> ProcRcv_DMI_TakeCollected() {
    std::lock_guard<std::mutex> hold(g_dmiLock);
    std::vector<CanWheelSpeedList> out;
    out.swap(g_dmiCollected);
    return out;
}

// ---- task entries and start-up services ----

#include <atomic>

#include "gnss/gtime.h"
#include "hal/hal_state.h"
#include "runtime/os_wrap.h"
#include "hal/startup.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"

namespace {

void napTask(HalState* hal, int ringSize) {
    LogAdd(0, ringSize);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 100);
    LogDelete(0);
}

}  // namespace

void ProcRcv_NoDelay(HalState* hal) {
    napTask(hal, 16 * 1024);
}

int ProcRcv_DMI_SourceExchange(int sourceCode, int32_t* result) {
    std::lock_guard<std::mutex> hold(g_dmiLock);
    auto it = g_dmiPairs.find(sourceCode);
    if (it == g_dmiPairs.end() || !result) return -1;
    result[0] = it->second.first;
    result[1] = it->second.second;
    return 0;
}

int ProcRcv_IsDMIEnabled(HalState* hal, int sourceCode) {
    if (!hal) return 0;
    for (const DmiSetting& d : hal->dmi) {
        if (d.on && (sourceCode == -1 || d.source == sourceCode)) return 1;
    }
    return 0;
}

int ProcRcv_SendProbeData(HalState*) {
    return 0;
}

int ProcRcv_DMICNT(HalState*) {
    return 0;
}

