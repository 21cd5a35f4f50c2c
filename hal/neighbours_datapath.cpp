/*
 * Parks the navigation task on its semaphore and keeps, under separate locks, a sky table and a
 * list of navigation hand-overs. The sky set beforehand is copied into the receiver state on each
 * visibility call; hand-overs pile up until a caller takes them.
 */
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

void semTask(HalState* hal, SEM_ID sem, int ringSize) {
    LogAdd(0, ringSize);
    while (HalTaskRunning(hal)) {
        // A take that returns -1 ends the task. Any other wake-up returns to the run-flag test, so
        // stopping a waiting task means clearing the flag first and giving the semaphore
        // afterwards.
        if (TakeSemB(sem, -1) == -1) break;
    }
    LogDelete(0);
}

}  // namespace

void ProcRcv_NAV_Thread(HalState* hal) {
    semTask(hal, hal ? hal->semNav : nullptr, 4096);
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
    // Cleared first, so that without a sky the records don't keep the previous call's satellites.
    std::memset(hal->satVis2, 0, sizeof hal->satVis2);
    if (g_haveSky) std::memcpy(hal->satVis2, g_sky, sizeof g_sky);
}

// ---- the navigation hand-over ----

namespace {
std::mutex g_navLock;
std::vector<NavHandOver> g_navHandOvers;
}  // namespace

void ProcRcv_UpdateNav(HalState*, NavData*, int sat, int result, int mode) {
    std::lock_guard<std::mutex> hold(g_navLock);
    // Once 10000 entries wait untaken, new ones are dropped, which bounds the memory.
    if (g_navHandOvers.size() < 10000) g_navHandOvers.push_back({sat, result, mode});
}

std::vector<NavHandOver> ProcRcv_TakeNavHandOvers() {
    std::lock_guard<std::mutex> hold(g_navLock);
    std::vector<NavHandOver> out;
    out.swap(g_navHandOvers);
    return out;
}
