// Stand-ins of the output subsystem; see the header.
#include "hal/neighbours_output.h"

#include "hal/hal_state.h"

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

namespace {

std::atomic<int> g_solutions{0};

// Waits up to one second for one of the signals; its value, or -1.
int waitSignal(int sigA, int sigB, siginfo_t* info) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sigA);
    if (sigB) sigaddset(&set, sigB);
    timespec ts{1, 0};
    int s = sigtimedwait(&set, info, &ts);
    return s > 0 ? s : -1;
}

void takeSolution(HalState* hal) {
    static thread_local uint8_t solution[SHM_RTK_SIZE];
    while (ProcSHM_Pop_Msg(SHM_CH_RTK, 0, solution, sizeof solution) == 1) {
        if (hal->stateLock) semTake(hal->stateLock, WAIT_FOREVER);
        std::memcpy(hal->solution, solution, HAL_SOLUTION_COPY_SIZE);
        if (hal->stateLock) semGive(hal->stateLock);
        g_solutions.fetch_add(1);
        FeedWatchDog(5);
    }
}

void packValue(HalState* hal, int value) {
    if (value == 5) {
        takeSolution(hal);
    } else if (value == 1) {
        static thread_local char text[4096];
        int n;
        while ((n = ProcSHM_Pop_Msg(SHM_CH_LOG, 0, text, sizeof text)) > 0) LogTrace(text, n);
    }
}

}  // namespace

void ProcPackDist_Main(HalState* hal) {
    LogAdd(0, 256 * 1024);
    KXIPC_MSGQ_NOTIFY();
    while (HalTaskRunning(hal)) {
        siginfo_t info{};
        if (waitSignal(48, 49, &info) < 0 || !HalTaskRunning(hal)) continue;
        if (info.si_code == SI_MESGQ) {
            char text[17];
            for (int pass = 0; pass < 2; ++pass) {
                while (HalTaskRunning(hal) && KXIPC_MSGQ_RECEIVE(text, 16) == 0) {
                    text[16] = 0;
                    packValue(hal, std::atoi(text));
                }
                if (pass == 0) KXIPC_MSGQ_NOTIFY();
            }
        } else {
            packValue(hal, info.si_value.sival_int);
        }
    }
    LogDelete(0);
}

void ProcPackDist_NoDelay(HalState* hal) {
    LogAdd(0, 64 * 1024);
    while (HalTaskRunning(hal)) {
        siginfo_t info{};
        waitSignal(53, 0, &info);
    }
    LogDelete(0);
}

void ProcPackDist_InsResult(HalState* hal) {
    if (!hal || hal->config.imuType == -1 || hal->config.imuType == 0) return;
    LogAdd(0, 64 * 1024);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 100);
    LogDelete(0);
}

int ProcOutCtl_GetInsOutputState(int, int) {
    return 0;
}

int ProcOutCtl_GetRawDMIOutputState(int) {
    return 0;
}

int ProcPackDist_SolutionsTaken() {
    return g_solutions.load();
}

#include "gnss/rtcm.h"

int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station) {
    if (!rtcm || !station) return -1;
    rtcm->stationId = stationId;
    std::memcpy(&rtcm->station, station, sizeof(StationInfo));
    return 0;
}
