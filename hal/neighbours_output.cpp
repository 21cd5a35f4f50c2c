// Stand-in for the output subsystem's distribution; see the header.
#include "hal/neighbours_output.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    int waiting = 0;
    std::vector<DistPiece> pieces;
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
    return length;
}

std::vector<DistPiece> ProcPackDist_TakeCollected() {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    std::vector<DistPiece> out;
    out.swap(c.pieces);
    return out;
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

// ---- the reply path and the immediate-output stand-ins ----

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "ptl/command_tables.h"
#include "ptl/log_records.h"
#include "runtime/dlink.h"

int ProcPackDist_Send2Stream(HalState* hal, Stream* stream, int client, const void* data, int length, int) {
    if (!hal || !stream || !data || length <= 0) return 0;
    const int slot = static_cast<int>(stream - hal->streams);
    if (slot < 0 || slot >= HAL_STREAM_NUM) return 0;
    const int queued = Str_PackPush(stream, client < 0 ? STR_RAW_MSG_ID : client, data, length);
    KXIPC_SendSig(0, 50, slot);
    return queued;
}

int ProcPackDist_WriteData(const void* data, int length, int target, int noDelay) {
    HalState* hal = GetGlobalHal();
    int client = -1;
    const int slot = ProcHal_UUID2Stream(target, &client);
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return 0;
    return ProcPackDist_Send2Stream(hal, &hal->streams[slot], -1, data, length, noDelay);
}

namespace {

std::mutex g_packLock;
std::vector<PackCall> g_packCalls;
OutputHookCounts g_hooks{};

int RecordPack(const char* name, const LogSubscription* sub, const void* record, size_t size, int count = 0) {
    PackCall c{name, sub ? sub->port : -1, sub ? sub->logIndex : -1, sub ? sub->format : -1,
               sub ? sub->trigger : -1, count, std::string(static_cast<const char*>(record), record ? size : 0)};
    std::lock_guard lk(g_packLock);
    g_packCalls.push_back(std::move(c));
    return 0;
}

}  // namespace

void SetLogHead(LogHeaderInfo* head, int logIndex, int port) {
    {
        std::lock_guard lk(g_packLock);
        ++g_hooks.setLogHead;
    }
    if (!head) return;
    *head = LogHeaderInfo{};
    head->messageId = static_cast<uint16_t>(getComID(logIndex));
    head->port = port;
    HalState* hal = GetGlobalHal();
    if (!hal) return;
    int week = 0;
    double sec = time2gpst(hal->epochTime, &week);
    if (sec > 604800.0 - 0.001) {
        sec = 0.0;
        ++week;
    }
    head->week = week;
    head->seconds = sec;
    head->cpuIdle = GetCpuIdlt();
}

double GetCpuIdlt() {
    std::lock_guard lk(g_packLock);
    ++g_hooks.cpuIdle;
    return 0.0;
}

int ProcOutCtl_GetOutputEnable(int port, int logIndex) {
    {
        std::lock_guard lk(g_packLock);
        ++g_hooks.outputEnable;
    }
    DBLink* list = DBLink_Get();
    if (!list || !list->lock) return 0;
    semTake(list->lock, WAIT_FOREVER);
    int found = 0;
    for (int i = 0; i < dlink_size(list) && !found; ++i) {
        const LogSubscription* s = dlink_get(list, i);
        found = s && s->logIndex == logIndex && (port == HAL_PORT_NONE || s->port == port);
    }
    semGive(list->lock);
    return found;
}

void SmoothEnu_Init() {
    std::lock_guard lk(g_packLock);
    ++g_hooks.smoothEnuInit;
}

void SmoothEnu_DeInit() {
    std::lock_guard lk(g_packLock);
    ++g_hooks.smoothEnuDeInit;
}

#define EPH_PACKAGER(NAME, TYPE)                                                                   \
    int PtlNovatelPackage_##NAME(const TYPE* eph, const LogSubscription* sub, char*, const LogHeaderInfo*) { \
        return RecordPack(#NAME, sub, eph, sizeof(TYPE));                                          \
    }
EPH_PACKAGER(GPSEPHEM, Ephemeris)
EPH_PACKAGER(BDSEPHEMERIS, Ephemeris)
EPH_PACKAGER(QZSSEPHEMERIS, Ephemeris)
EPH_PACKAGER(GALEPHEMERIS, Ephemeris)
EPH_PACKAGER(GALINAVEPHEMERIS, Ephemeris)
EPH_PACKAGER(GLOEPHEMERIS, GloEphemeris)
#undef EPH_PACKAGER

int PtlNovatelPackage_IONUTC(const void* ionUtc, const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("IONUTC", sub, ionUtc, 4320);
}

#define ALM_PACKAGER(NAME)                                                                                  \
    int PtlNovatelPackage_##NAME(const Almanac* list, int count, const LogSubscription* sub, char*,          \
                                 const LogHeaderInfo*) {                                                    \
        return RecordPack(#NAME, sub, list, sizeof(Almanac) * static_cast<size_t>(count > 0 ? count : 0), count); \
    }
ALM_PACKAGER(ALMANAC)
ALM_PACKAGER(BDSALMANAC)
ALM_PACKAGER(GLOALMANAC)
ALM_PACKAGER(QZSSALMANAC)
ALM_PACKAGER(GALALMANAC)
#undef ALM_PACKAGER

int PtlNovatelPackage_IOSTATS(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("IOSTATS", sub, nullptr, 0);
}
int PtlNovatelPackage_LOGSTATS(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("LOGSTATS", sub, nullptr, 0);
}
int PtlNovatelPackage_VERSION(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("VERSION", sub, nullptr, 0);
}
int PtlNovatelPackage_LOGLIST(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("LOGLIST", sub, nullptr, 0);
}
int PtlNovatelPackage_KXFILE(const KxFileChunk* chunk, const LogSubscription* sub, char*, const LogHeaderInfo*) {
    const size_t used = chunk ? 16 + (chunk->length <= kKxFileChunk ? chunk->length : kKxFileChunk) : 0;
    return RecordPack("KXFILE", sub, chunk, used);
}

std::vector<PackCall> Packager_TakeCalls() {
    std::lock_guard lk(g_packLock);
    std::vector<PackCall> out;
    out.swap(g_packCalls);
    return out;
}

OutputHookCounts OutputHooks_Take() {
    std::lock_guard lk(g_packLock);
    OutputHookCounts c = g_hooks;
    g_hooks = {};
    return c;
}
