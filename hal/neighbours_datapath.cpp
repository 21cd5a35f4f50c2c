#include "hal/neighbours_datapath.h"

#include <cstring>
#include <mutex>
#include <utility>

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

void ProcRcv_EventIn_Thread(HalState* hal) {
    napTask(hal, 16 * 1024);
}

void ProcRcv_NAV_Thread(HalState* hal) {
    semTask(hal, hal ? hal->semNav : nullptr, 4096);
}
void ProcRcv_IMU_ProcessThread(HalState* hal) {
    semTask(hal, hal ? hal->semImu : nullptr, 16 * 1024);
}

void ProcRcv_IMU_ReadThread(HalState* hal) {
    if (!hal || hal->config.imuType == -1 || hal->config.imuType == 0) return;
    napTask(hal, 24 * 1024);
}

void ProcRcv_Imu_SIG_handler(HalState*, int) {}


// ---- satellite visibility and receiver-time reset ----
#include "hal/hal_state.h"
#include "hal/neighbours_output.h"

namespace {
std::mutex g_skyLock;
bool g_haveSky = false;
SatVis2Record g_sky[kSatVis2Systems];
}  // namespace

void CalcSatVis2_SetSky(const SatVis2Record* seven) {
    std::lock_guard<std::mutex> hold(g_skyLock);
    g_haveSky = seven != nullptr;
    if (seven) std::memcpy(g_sky, seven, sizeof g_sky);
}

void CalcSatVis2(HalState* hal) {
    Neighbours_Record("CalcSatVis2");
    if (!hal) return;
    std::lock_guard<std::mutex> hold(g_skyLock);
    std::memset(hal->satVis2, 0, sizeof hal->satVis2);
    if (g_haveSky) std::memcpy(hal->satVis2, g_sky, sizeof g_sky);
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

// ---- the navigation hand-over ----

namespace {
std::mutex g_navLock;
std::vector<NavHandOver> g_navHandOvers;
}  // namespace

void ProcRcv_UpdateNav(HalState*, NavData*, int sat, int result, int mode) {
    std::lock_guard<std::mutex> hold(g_navLock);
    if (g_navHandOvers.size() < 10000) g_navHandOvers.push_back({sat, result, mode});
}

std::vector<NavHandOver> ProcRcv_TakeNavHandOvers() {
    std::lock_guard<std::mutex> hold(g_navLock);
    std::vector<NavHandOver> out;
    out.swap(g_navHandOvers);
    return out;
}
