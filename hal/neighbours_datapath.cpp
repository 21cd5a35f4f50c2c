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

void semTask(HalState* hal, SEM_ID sem, int ringSize) {
    LogAdd(0, ringSize);
    while (HalTaskRunning(hal)) {
        if (TakeSemB(sem, -1) == -1) break;
    }
    LogDelete(0);
}

}  // namespace

void ProcRcv_NoDelay(HalState* hal) {
    napTask(hal, 16 * 1024);
}
void ProcRcv_EventIn_Thread(HalState* hal) {
    napTask(hal, 16 * 1024);
}

void ProcRcv_IMU_ProcessThread(HalState* hal) {
    semTask(hal, hal ? hal->semImu : nullptr, 16 * 1024);
}

void ProcRcv_IMU_ReadThread(HalState* hal) {
    if (!hal || hal->config.imuType == -1 || hal->config.imuType == 0) return;
    napTask(hal, 24 * 1024);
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

void ProcRcv_Imu_SIG_handler(HalState*, int) {}


int ProcRcv_SendProbeData(HalState*) {
    return 0;
}

int ProcRcv_DMICNT(HalState*) {
    return 0;
}


// ---- the INS result of an instant ----

#include <cmath>

#include "hal/data_queue.h"

namespace {
std::mutex g_gatherLock;
std::vector<GatheredInstant> g_gathered;
}  // namespace

int ProcRcv_GatherImuResult(HalState* hal, int week, int timed, double sow) {
    {
        std::lock_guard<std::mutex> hold(g_gatherLock);
        if (g_gathered.size() < 100000) g_gathered.push_back({week, sow});
    }
    if (!hal) return -1;
    InsPvaRecord rec{};
    rec.insStatus = 3;
    rec.posType = 5;
    rec.week = week;
    rec.sow = sow;
    rec.undulation = -12.5;
    const double t = std::fmod(sow, 3600.0);
    const double point[18] = {0.01, -0.02, M_PI / 2, 10.0, 0.0, 0.0,
                              30.0 * M_PI / 180, (114.0 + 10.0 * t / 96000.0) * M_PI / 180, 40.0,
                              1e-3, 1e-3, 2e-3, 0.02, 0.02, 0.03, 0.05, 0.05, 0.08};
    std::memcpy(rec.outputPoint, point, sizeof point);
    rec.resultMs = static_cast<int32_t>(std::fmod(sow, 1.0) * 1000.0 + 0.5) % 1000;
    rec.timed = timed ? 1 : 0;
    const int queue = timed ? 1005 : 1006;
    if (ProcDATA_Push_Msg(hal->dataQueue, queue, &rec, sizeof rec) != 1) return -1;
    KXIPC_SendSig(0, 53, queue);
    return 0;
}

std::vector<GatheredInstant> ProcRcv_TakeGathered() {
    std::lock_guard<std::mutex> hold(g_gatherLock);
    std::vector<GatheredInstant> out;
    out.swap(g_gathered);
    return out;
}

void ProcRcv_SendPropagate() {
    KXIPC_SendSig(1, 48, 2);
}
