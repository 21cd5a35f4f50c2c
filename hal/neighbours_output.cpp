// Stand-in for the output subsystem's distribution; see the header.
#include "hal/neighbours_output.h"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>

namespace {

constexpr size_t kCollectLimit = 1 << 20;

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    int waiting = 0;
    bool collecting = false;  // a test collects everything; otherwise the newest kCollectLimit bytes
    std::deque<DistPiece> pieces;
    size_t bytes = 0;  // data bytes in pieces, at most kCollectLimit
};

Collector& collector() {
    static Collector* c = new Collector;  // lives for the whole process
    return *c;
}

}  // namespace

int ProcPackDist_Dist(HalState* /*state*/, int outputMode, const void* data, int length, int noDelay) {
    if (!data || length <= 0) return 0;
    Collector& c = collector();
    std::unique_lock lk(c.m);
    ++c.waiting;
    c.cv.wait(lk, [&] { return !c.held; });
    --c.waiting;
    c.pieces.push_back({outputMode, noDelay, std::string(static_cast<const char*>(data), length)});
    c.bytes += static_cast<size_t>(length);
    while (!c.collecting && c.bytes > kCollectLimit && c.pieces.size() > 1) {  // the newest are kept
        c.bytes -= c.pieces.front().data.size();
        c.pieces.pop_front();
    }
    return length;
}

std::vector<DistPiece> ProcPackDist_TakeCollected() {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    std::vector<DistPiece> out(std::make_move_iterator(c.pieces.begin()), std::make_move_iterator(c.pieces.end()));
    c.pieces.clear();
    c.bytes = 0;
    return out;
}

void ProcPackDist_CollectForTest(bool on) {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    c.collecting = on;
}

void ProcPackDist_HoldForTest(bool hold) {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    c.held = hold;
    c.cv.notify_all();
}

int ProcPackDist_WaitingForTest() {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    return c.waiting;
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

void sendTask(HalState* hal, int sig) {
    LogAdd(0, 64 * 1024);
    while (HalTaskRunning(hal)) {
        siginfo_t info{};
        if (waitSignal(sig, 0, &info) < 0 || !HalTaskRunning(hal)) continue;
        int slot = info.si_value.sival_int & 0xFFFF;
        if (slot < HAL_STREAM_NUM) {
            while (HalTaskRunning(hal) && Str_SendPiece(&hal->streams[slot]) > 0) {
            }
        }
    }
    LogDelete(0);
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

void ProcSend_Main(HalState* hal) {
    sendTask(hal, 50);
}

void ProcSend_NoDelay(HalState* hal) {
    sendTask(hal, 52);
}

int ProcPackDist_Send2AllStream(HalState* hal, const char* text, int length) {
    if (!hal || !text || length <= 0) return 0;
    int ports = 0;
    for (Stream& s : hal->streams) {
        if (s.state != 1 || s.type == STR_FPGA || s.type == STR_IMU) continue;
        if (Str_Write(&s, text, length, 0, 0) > 0) ++ports;
    }
    return ports;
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
