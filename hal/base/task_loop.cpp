/*
 * Lets polling tasks sleep and still stop promptly. A nap waits on a condition variable until its
 * time is up, the run flag falls or the wake generation moves on; tasks waiting in select watch a
 * pipe instead. HalTaskWakeAll serves both. The run flag is not changed here, so it must be
 * cleared before the wake, or the woken tasks find it set and go round again.
 */
#include "hal/base/task_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "hal/base/state.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"

namespace {

// The naps of the polling tasks, cut short by HalTaskWakeAll.
std::mutex g_napMutex;
std::condition_variable g_napCv;
// Counts wakes instead of holding a flag, so one wake reaches each napping task and nothing has to
// be reset.
uint64_t g_napGeneration = 0;

// The wake descriptor of tasks that wait in select: a non-blocking pipe made once.
int g_wakePipe[2] = {-1, -1};
std::once_flag g_wakeOnce;

void MakeWakePipe() {
    if (pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
}

}  // namespace

bool HalTaskRunning(const HalState* hal) {
    return hal && __atomic_load_n(&hal->runFlag, __ATOMIC_ACQUIRE) != 0;
}

void HalTaskNap(const HalState* hal, int ms) {
    std::unique_lock<std::mutex> lk(g_napMutex);
    const uint64_t gen = g_napGeneration;
    g_napCv.wait_for(lk, std::chrono::milliseconds(ms),
                     [&] { return g_napGeneration != gen || !HalTaskRunning(hal); });
}

void HalTaskNapTick(const HalState* hal) {
    const auto now = std::chrono::steady_clock::now();
    // At 12.3 ms the nap ends at 13 ms, and at exactly 13 ms it ends at 14 ms.
    const auto next = std::chrono::floor<std::chrono::milliseconds>(now) + std::chrono::milliseconds(1);
    std::unique_lock<std::mutex> lk(g_napMutex);
    const uint64_t gen = g_napGeneration;
    g_napCv.wait_until(lk, next, [&] { return g_napGeneration != gen || !HalTaskRunning(hal); });
}

int HalTaskWakeFd() {
    std::call_once(g_wakeOnce, MakeWakePipe);
    return g_wakePipe[0];
}

void HalTaskWakeAll() {
    {
        // Changed under the mutex, so a wake cannot fall between a napper's test and its wait.
        std::lock_guard<std::mutex> lk(g_napMutex);
        ++g_napGeneration;
    }
    g_napCv.notify_all();
    std::call_once(g_wakeOnce, MakeWakePipe);
    if (g_wakePipe[1] >= 0) {
        const char one = 1;
        if (write(g_wakePipe[1], &one, 1) < 0) {
            // Full: the waiters have plenty to wake on already.
        }
    }
}

void ProcHal_TaskPrioShow() {
    HalState* hal = GetGlobalHal();
    static const char* const kImuTasks[] = {"tINSRLT", "tIMURead", "tPackNoDelay", "tSendNoDelay"};
    static const char* const kTasks[] = {"tMonitor", "tFPGA", "tNAV", "tEvent",    "tPack",
                                         "tSend",    "tRecv", "tHal", "/tMainApp", "tVesk",
                                         "tLog",     "tFile", "tNFS", "tWeb"};
    if (hal && hal->config.imuType != -1) {
        for (const char* t : kImuTasks)
            trace(1, "Task Name: %10s      Priority %3d\n", t, GetThreadPriByName(t));
    }
    for (const char* t : kTasks) trace(1, "Task Name: %10s      Priority %3d\n", t, GetThreadPriByName(t));
}
