#include "hal/neighbours_datapath.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex g_dmiLock;
std::vector<CanWheelSpeedList> g_dmiCollected;
}  // namespace

int ProcRcv_DMI_Process(const void* record, int length, int kind) {
    if (!record || length != 224 || kind != 0) return -1;
    CanWheelSpeedList r;
    std::memcpy(&r, record, sizeof(r));
    std::lock_guard<std::mutex> hold(g_dmiLock);
    g_dmiCollected.push_back(r);
    return 0;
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

std::atomic<int> g_epochsSent{0};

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

void pushEpoch(HalState* hal) {
    static thread_local uint8_t epoch[SHM_OBS_SIZE];
    std::memset(epoch, 0, sizeof epoch);
    ObsData obs{};
    obs.time = timeget();
    obs.sat = 1;
    obs.receiver = 1;
    const int32_t count = 1;
    std::memcpy(epoch + 4, &count, 4);
    std::memcpy(epoch + 80, &obs, sizeof obs);
    hal->epochTime = obs.time;
    if (ProcSHM_Push_Msg(SHM_CH_OBS, 0, epoch, sizeof epoch) == 1) {
        g_epochsSent.fetch_add(1);
        KXIPC_SendSig(1, 48, 0);
    }
}

}  // namespace

void ProcRcv_NoDelay(HalState* hal) {
    napTask(hal, 16 * 1024);
}
void ProcRcv_EventIn_Thread(HalState* hal) {
    napTask(hal, 16 * 1024);
}

void ProcRcv_FPGA_Thread(HalState* hal) {
    LogAdd(0, 16 * 1024);
    int64_t next = tickgetus();
    while (HalTaskRunning(hal)) {
        HalTaskNap(hal, 20);
        if (!HalTaskRunning(hal)) break;
        double interval = hal->config.obsInterval > 0.0 ? hal->config.obsInterval : 1.0;
        int64_t now = tickgetus();
        if (now < next) continue;
        next = now + static_cast<int64_t>(interval * 1e6);
        if (__atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE)) pushEpoch(hal);
    }
    LogDelete(0);
}

void ProcRcv_OBS_Thread(HalState* hal) {
    semTask(hal, hal ? hal->semObs : nullptr, 4096);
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

int ProcRcv_DMI_SourceExchange(int, int32_t*) {
    return -1;
}

int ProcRcv_IsDMIEnabled(HalState* hal, int sourceCode) {
    if (!hal) return 0;
    for (const HalDmiInput& d : hal->dmi) {
        if (d.enable && (sourceCode == -1 || d.source == sourceCode)) return 1;
    }
    return 0;
}

int ProcRcv_IsOutRaw(HalState* hal) {
    if (!hal) return 0;
    for (const Stream& s : hal->streams) {
        if (s.state == 1 && s.txMode == 17) return 1;
    }
    return 0;
}

void ProcRcv_Imu_SIG_handler(HalState*, int) {}


int ProcRcv_EpochsSent() {
    return g_epochsSent.load();
}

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

int ProcRcv_ResetTime(HalState* hal, void*, int) {
    Neighbours_Record("ProcRcv_ResetTime");
    if (hal) hal->timeVerified = 0;
    return 0;
}
