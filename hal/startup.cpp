#include "hal/startup.h"

#include <array>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "gnss/gtime.h"
#include "platform/board.h"
#include "hal/bringup.h"
#include "hal/console.h"
#include "hal/hal_state.h"
#include "hal/storage/navfiles.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "hal/storage/config_file.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/storage.h"
#include "hal/receive/epoch_handover.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/imu_task.h"
#include "hal/receive/nav_task.h"
#include "hal/receive/receive_task.h"
#include "ptl/command_tables.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/ins_result.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "runtime/os_wrap.h"
#include "hal/shell.h"
#include "hal/storage/file_task.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "platform/task_block.h"

namespace {

// Module lifecycle.  g_lifeMutex orders the run flag against exit requests and
// serialises the stop sequences (HalExit and the teardown in tHal), so the
// state is freed only after every stop sequence is done with it.
std::mutex g_lifeMutex;
std::atomic<bool> g_active{false};         // a module (tHal) runs in this process
std::atomic<bool> g_exitRequested{false};  // HalExit came; start-up must not go on
std::atomic<SEM_ID> g_exitSem{nullptr};
std::atomic<TASK_ID> g_halTask{TASK_ID_ERROR};
std::mutex g_lockMutex;  // guards g_lockFd
int g_lockFd = -1;       // the machine-wide lock of the IPC tag, held while the module runs
std::atomic<bool> g_consoleMoved{false};
std::atomic<int> g_startConsole{-1};  // the console before start-up moved it

constexpr int kStopWaitSeconds = 10;  // a task that does not end within this is left running, state kept

// Tasks of the module, in the order the stop sequence waits for them.
const char* const kAllTasks[] = {"tFPGA",        "tIMURead",     "tEvent",  "tRecv",       "tRecvPrio",
                                 "tCANCOM",      "tOBS",         "tNAV",    "tIMUProcess", "tINSRLT",
                                 "tUpload",      "tNFS",         "tPack",   "tSend",       "tFile",
                                 "tSendNoDelay", "tPackNoDelay", "tMonitor"};

bool taskExists(const char* name) {
    return taskNameToId(name) != TASK_ID_ERROR;
}

// What the stop sequence in progress waited for: the tasks that took a second
// or more to end (or did not end), with the time from the stop's start.  Only
// the stop sequences touch it, under g_lifeMutex.
struct StopWatch {
    std::chrono::steady_clock::time_point start;
    std::string slow;
};
StopWatch g_stopWatch;

constexpr auto kSlowTaskEnd = std::chrono::seconds(1);

// Waits until the task has gone, calling wake before each 10-tick wait; false
// when it is still there kStopWaitSeconds of wall time after the wait began (a
// loaded host stretches each tick's delay, so the ticks are not counted).
template <class Wake>
bool waitGone(const char* name, Wake wake) {
    if (!taskExists(name)) return true;  // ended before its turn, or never ran
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kStopWaitSeconds);
    while (taskExists(name) && Clock::now() < deadline) {
        wake();
        // Looked at every tick, woken again every 10 ticks.
        for (int t = 0; t < 10 && taskExists(name); ++t) taskDelay(1);
    }
    const bool gone = !taskExists(name);
    const auto took = Clock::now() - g_stopWatch.start;
    if (!gone || took >= kSlowTaskEnd) {
        char item[64];
        std::snprintf(item, sizeof item, "%s%s %s %.1f s", g_stopWatch.slow.empty() ? "" : ", ", name,
                      gone ? "ended after" : "still running after",
                      std::chrono::duration<double>(took).count());
        g_stopWatch.slow += item;
    }
    return gone;
}

// Clears the run flag, wakes every task and waits until each has ended.  True
// when none is left; the caller holds g_lifeMutex.  A stop that waited a second
// or more for a task says which ones on the console.
bool stopTasks(HalState* hal) {
    g_stopWatch = StopWatch{std::chrono::steady_clock::now(), {}};
    if (hal) __atomic_store_n(&hal->runFlag, 0, __ATOMIC_RELEASE);
    HalTaskWakeAll();
    auto nap = [] { HalTaskWakeAll(); };
    bool all = true;
    // tIMURead and tEvent wait on their interrupts' semaphores.
    auto sensors = [hal] {
        HalTaskWakeAll();
        ProcRcv_WakeSensorTasks(hal);
    };
    for (const char* t : {"tFPGA", "tIMU", "tIMURead", "tEvent", "tRecv", "tRecvPrio", "tCANCOM"})
        all = waitGone(t, sensors) && all;
    // tPack is woken through its message queue: 48 of kind 0 posts a value there.
    struct Signalled {
        const char* name;
        int sig;
    };
    for (const Signalled& s :
         {Signalled{"tPack", KXIPC_SIG_MAINAPP}, Signalled{"tSend", KXIPC_SIG_SEND},
          Signalled{"tFile", KXIPC_SIG_FILE}, Signalled{"tSendNoDelay", KXIPC_SIG_SEND_NODELAY},
          Signalled{"tPackNoDelay", KXIPC_SIG_PACK_NODELAY}}) {
        all = waitGone(s.name, [&] { KXIPC_SendSig(0, s.sig, 0); }) && all;
    }
    if (hal) {
        all = waitGone("tOBS", [&] { GiveSemB(hal->semObs); }) && all;
        all = waitGone("tNAV", [&] { GiveSemB(hal->semNav); }) && all;
        all = waitGone("tIMUProcess", [&] { GiveSemB(hal->semImu); }) && all;
    }
    all = waitGone("tMonitor",
                   [] {
                       if (SemID_VESK) semGive(SemID_VESK);
                   }) &&
          all;
    for (const char* t : kAllTasks) all = waitGone(t, nap) && all;
    if (!g_stopWatch.slow.empty()) {
        const std::string line = "HalExit: waited for " + g_stopWatch.slow + "\n";
        ProcHal_Announce(line.c_str());
    }
    return all;
}

void releaseLock() {
    std::lock_guard<std::mutex> lk(g_lockMutex);
    platformReleaseIpcLock("hal", g_lockFd);
    g_lockFd = -1;
}

// The lock of this IPC tag, machine-wide (the IPC objects of a tag are); false
// when a live module holds it.
bool takeLock() {
    int fd = platformTryIpcLock("hal");
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lk(g_lockMutex);
    g_lockFd = fd;
    return true;
}

// A refused start: a module of this process that holds the lock keeps running;
// otherwise (the lock is another process's) this process runs no module.
void refuseStart() {
    std::lock_guard<std::mutex> lk(g_lockMutex);
    if (g_lockFd < 0) g_active.store(false);
}

// "/ram0" is a RAM disk: it starts empty.
void clearRamDisk() {
    std::error_code ec;
    std::filesystem::path ram = platformMapPath("/ram0");
    std::filesystem::create_directories(ram, ec);
    for (const auto& entry : std::filesystem::directory_iterator(ram, ec))
        std::filesystem::remove_all(entry, ec);
}

void spawn(const char* name, int priority, bool fp, size_t stack, void (*entry)(HalState*), HalState* hal) {
    CreateThreadEx(name, priority, fp ? VX_FP_TASK : 0, stack, entry, hal);
}

// The fault record goes to the SD card's fault log, which is cut back to its
// second half when it has grown past 1 MiB.  False when the log could not be
// opened or the cut copy not renamed (the expiry is then not acted on).
bool appendFaultLog(const char* record) {
    const char* dir = "/sd0a/syslog";
    char logPath[256], tmpPath[256];
    std::snprintf(logPath, sizeof logPath, "%s/%s.txt", dir, "edrLog");
    std::snprintf(tmpPath, sizeof tmpPath, "%s/%s_tmp.txt", dir, "edrLog");
    ::mkdir(platformMapPath(dir).c_str(), 0777);
    const std::string log = platformMapPath(logPath), tmp = platformMapPath(tmpPath);
    FILE* f = std::fopen(log.c_str(), "a+b");
    if (!f) {
        trace(1, "Open edrLog to file %s err %s\n", logPath, std::strerror(errno));
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) > 1048576) {
        FILE* t = std::fopen(tmp.c_str(), "wb+");
        if (t) {
            std::fseek(f, 524288, SEEK_SET);
            char piece[512];
            size_t n;
            while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) std::fwrite(piece, 1, n, t);
            std::fclose(t);
            std::fclose(f);
            if (std::rename(tmp.c_str(), log.c_str()) != 0) {
                trace(1, "Save edrLog to renamed file %s err %s\n", tmpPath, std::strerror(errno));
                return false;
            }
            f = std::fopen(log.c_str(), "a+b");
            if (!f) {
                trace(1, "Open edrLog to file %s err %s\n", logPath, std::strerror(errno));
                return false;
            }
        }
    }
    size_t len = std::strlen(record);
    if (std::fwrite(record, 1, len, f) != len)
        trace(1, "Save edrLog to file %s err %s\n", logPath, std::strerror(errno));
    std::fclose(f);
    return true;
}

void tHalEntry(void*) {
    main_hal();
}

}  // namespace

void CreateTasksPre(HalState* hal) {
    spawn("tMonitor", 0, true, 128 * 1024, ProcMonitor, hal);
    spawn("tPack", 100, true, 768 * 1024, ProcPackDist_Main, hal);
    spawn("tPackNoDelay", 41, true, 512 * 1024, ProcPackDist_NoDelay, hal);
    spawn("tSend", 100, true, 64 * 1024, ProcSend_Main, hal);
    spawn("tSendNoDelay", 41, true, 64 * 1024, ProcSend_NoDelay, hal);
    spawn("tFile", 200, false, 32 * 1024, ProcFile_Main, hal);
    // Every task of this program waits for its own signal; the process id reaches it.
    for (int sig :
         {KXIPC_SIG_PACK, KXIPC_SIG_PACK_NODELAY, KXIPC_SIG_SEND, KXIPC_SIG_SEND_NODELAY, KXIPC_SIG_FILE})
        ProcSHM_SetPid(sig, getpid());
}

void CreateTasksPost(HalState* hal) {
    spawn(
        "tRecv", 111, true, 512 * 1024, [](HalState* h) { ProcRcv_Main(h); }, hal);
    spawn("tCANCOM", 20, true, 256 * 1024, ProcZLGCAN100IE_UartRecv, hal);
    spawn(
        "tRecvPrio", 20, true, 256 * 1024, [](HalState* h) { ProcRcv_NoDelay(h); }, hal);
    spawn(
        "tFPGA", 21, true, 256 * 1024, [](HalState* h) { ProcRcv_FPGA_Thread(h); }, hal);
    spawn(
        "tOBS", 29, true, 256 * 1024, [](HalState* h) { ProcRcv_OBS_Thread(h); }, hal);
    spawn(
        "tNAV", 30, true, 256 * 1024, [](HalState* h) { ProcRcv_NAV_Thread(h); }, hal);
    spawn("tIMURead", hal->config.imuType == 12 ? 19 : 24, true, 64 * 1024, ProcRcv_IMU_ReadThread, hal);
    spawn("tIMUProcess", 28, true, 64 * 1024, ProcRcv_IMU_ProcessThread, hal);
    spawn(
        "tEvent", 70, true, 4 * 1024, [](HalState* h) { ProcRcv_EventIn_Thread(h); }, hal);
    spawn("tINSRLT", 18, true, 32 * 1024, ProcPackDist_InsResult, hal);
    spawn("tUpload", 202, true, 256 * 1024, ProcUpload_Main, hal);
}

void ProcMonitor(HalState* state) {
    HalModuleState* hal = ModuleState(state);
    if (!SemID_VESK || !hal) return;
    FeedWatchDog(10);
    LogAdd(0, 512);
    trace(1, "ProcMonitor 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    static thread_local TaskBlock<std::array<char, 16 * 1024>> held;
    if (!held.get()) return;
    char* const record = held.get()->data();
    while (HalTaskRunning(hal)) {
        if (semTake(SemID_VESK, WAIT_FOREVER) != OK) {
            taskDelay(1);
            continue;
        }
        if (!HalTaskRunning(hal)) break;  // woken by the stop sequence: no expiry
        char fault[64];
        if (ProcHal_GetRebootMsg(fault) != 0) std::snprintf(fault, sizeof fault, "VESK WDOG OVERTIME\n");
        char when[64];
        std::snprintf(when, sizeof when, "%s", time_str(hal->epochTime, 2));
        // The system's error-record log has no records on this board.
        std::snprintf(record, held.get()->size(), "\nedrLog GPS Time %s\n%s\n", when, fault);
        trace(0, "%s", record);
        if (hal->board->sdReady && !appendFaultLog(record)) continue;
        if (!hal->testMode) {
            ProcHal_SysReboot(fault);
        } else if (!g_consoleMoved.exchange(true)) {
            CancelWatchDog();
            ProcHal_RedirectConsole(hal->testModePort - 1);
            if (ModuleShell* sh = shellFirst()) taskPrioritySet(ShellTaskGet(sh), 0);
        }
    }
    LogDelete(0);
}

// ---- entry and exit ----

TASK_ID Hal() {
    bool idle = false;
    if (g_active.compare_exchange_strong(idle, true)) g_exitRequested.store(false);
    TASK_ID id = CreateThreadEx("tHal", 100, VX_FP_TASK, 512 * 1024, tHalEntry, nullptr);
    if (id == TASK_ID_ERROR && !idle) g_active.store(false);
    return id;
}

int main_hal() {
    // Refused before anything is touched when a live module holds this tag.
    const bool locked = takeLock();
    if (!locked || taskExists("tFPGA")) {
        trace(0, "Error: Hal is already running.\n Try HalExit first.\n");
        if (!locked) trace(0, "%s", HalTagInUseText().c_str());
        if (locked) releaseLock();
        refuseStart();
        return -1;
    }
    g_halTask.store(taskIdSelf());
    g_consoleMoved.store(false);
    g_startConsole.store(consoleFd());
    auto fail = [] {
        releaseLock();
        g_halTask.store(TASK_ID_ERROR);
        g_active.store(false);
        return -1;
    };
    InitLogPre();
    clearRamDisk();
    if (KXIPC_Init(1) <= -1) {
        trace(1, "KAVEX IPC: Init Err\n");
        return fail();
    }
    if (ProcSHM_Init(1) <= -1) {
        trace(1, "KAVEX SHM: Init Err\n");
        return fail();
    }
    HalModuleState* hal = ModuleState(ProcHal_Init());
    if (!hal) return fail();
    __atomic_store_n(&g_pHal, hal, __ATOMIC_RELEASE);
    trace(1, "HAL:    Init Done\n");

    GetBoardInfo();
    GetBoardModelCode(hal->boardModel);
    trace(1, "HardWare Ver: %d\n", hal->boardType);
    trace(1, "Batchnum    : %s\n", hal->batchNumber);
    ProcHal_GetFirmWareVer(hal);
    trace(1, "Firmware Ver: %s %d\n", hal->firmwareVersion, hal->firmwareNumber);
    ProcHal_InitOpt(hal);
    ProcHal_LoadGeoid(hal);
    if (hal->boardType == 2 || hal->boardType == 3) {
        PMICSetVoltage();
    } else if (hal->boardType == 4) {
        VxPinMux_DevPinMuxSet(14, 0);
    }
    ProcHal_StreamInit(hal, kDefaultStreamKinds, kDefaultStreamPaths);
    ProcHal_RedirectConsole(-1);
    hal->maxFd = ProcHal_GetMaxFd(hal);
    if (ProcHal_INS_Init(hal) != 0) {
        ProcHal_DeInit(hal);
        __atomic_store_n(&g_pHal, nullptr, __ATOMIC_RELEASE);
        return fail();
    }

    std::memcpy(hal->halVersion, kHalVersion, 4);
    if (long a = FindSymbolByName("g_pKernelVer")) {
        std::memcpy(hal->kernelVersion, reinterpret_cast<const void*>(a), 4);
    } else {
        trace(1, "Kernel Version not found\n");
    }
    if (long a = FindSymbolByName("g_pWebSvrVer")) {
        std::memcpy(hal->webServerVersion, reinterpret_cast<const void*>(a), 4);
    } else {
        trace(1, "Web Server Version not found\n");
    }
    if (FindWebSockVer("/ram0/web/main.html") != 0) trace(1, "Web Sock Version not found\n");
    if (FindBootromVer() != 0) trace(1, "Bootrom Version not found\n");

    if (void* shm = KXIPC_GetSHMAddr()) std::memcpy(shm, &hal->config, sizeof hal->config);
    ProcLED_Init();
    SetSingleAntMode(hal->board->antennaMode);
    SetGpsRefWeek(hal->config.gpsRefWeek);
    trace(1, "maxfd %d\n", hal->maxFd);
    trace(1, "stream init ok\n");

    {
        std::lock_guard<std::mutex> lk(g_lifeMutex);
        if (!g_exitRequested.load()) __atomic_store_n(&hal->runFlag, 1, __ATOMIC_RELEASE);
        __atomic_store_n(&hal->mainAppReady, 0, __ATOMIC_RELEASE);
    }
    InitSignals();
    InitLog(hal);
    LogAdd(0, 16384);
    PostProc_InitKf(hal->config.obsInterval);
    const int t = hal->boardType;
    if (t >= 0 && t <= 15 && ((0xF81C >> t) & 1)) {
        if (ProcBoardTest_Init() != 0) {
            // Most often another receiver on the host holds the port.
            char line[200];
            std::snprintf(
                line, sizeof line,
                "board test: UDP port %d is taken or cannot be opened; the receiver runs without the "
                "board-test service (RCV_BOARDTEST_UDP_PORT gives it another port)\n",
                ProcBoardTest_UdpPort());
            ProcHal_Announce(line);
        }
    } else if (t >= 0 && t <= 15 && ((0x680 >> t) & 1)) {
        ProcBIST_Init();
    }
    NVTFillCOMType();  // the log-name copy is only read once the tasks run
    CreateTasksPre(hal);
    trace(1, "Firmware Ver %s %d\n", hal->firmwareVersion, hal->firmwareNumber);
    trace(1, "HAL Ver %02x-%02x-%02x-%02x\n", kHalVersion[0], kHalVersion[1], kHalVersion[2], kHalVersion[3]);
    CreateTasksPost(hal);
    Test_NFSRoutine(hal);
    ProcHal_LoadEph(hal);
    ProcHal_LoadAlm(hal);
    ProcHal_BackFile();

    SEM_ID exitSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    g_exitSem.store(exitSem);
    // Wait for MainApp: its solution-version word, and its public task.
    long mainApp = -1;
    for (;;) {
        if (g_exitRequested.load()) return hal_exit(hal);
        ProcSHM_LoadSolVer(hal->solutionVersion);
        if (hal->solutionVersion[0] != 0 && (mainApp = publicTaskOpen("/tMainApp")) > 0) break;
        if (semTake(exitSem, 100) == OK) return hal_exit(hal);
    }
    ProcSHM_SetPid(KXIPC_SIG_MAINAPP, mainApp);
    KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 100);
    ProcSHM_UpdateTraceLevel(gettracelevelapp());
    __atomic_store_n(&hal->mainAppReady, 1, __ATOMIC_RELEASE);
    taskPrioritySet(0, 101);
    while (!g_exitRequested.load() && semTake(exitSem, 100) != OK) {
    }
    return hal_exit(hal);
}

int hal_exit(HalState* hal) {
    SetTrace(0);
    trace(1, "exit hal.\n");
    std::lock_guard<std::mutex> lk(g_lifeMutex);
    g_exitRequested.store(true);
    bool stopped = stopTasks(hal);
    ProcBoardTest_DeInit();  // the board-test UDP service ends with the run flag; its port closes here
    LogWake();               // the log task sees the cleared run flag and ends
    stopped = waitGone("tLog", [] {}) && stopped;
    LogDelete(0);
    KXIPC_DeInit();
    // The console goes back to where it was before it moved onto a descriptor
    // that is closed below.
    consoleFdSet(g_startConsole.load());
    ProcHal_ConsoleShellEnd();
    if (stopped) {
        ProcHal_DeInit(hal);
    } else {
        trace(0, "HalExit: a task did not end; the receiver state is kept\n");
    }
    __atomic_store_n(&g_pHal, nullptr, __ATOMIC_RELEASE);
    if (SEM_ID s = g_exitSem.exchange(nullptr)) semDelete(s);
    releaseLock();
    g_active.store(false);
    return -1;
}

int HalExit() {
    SetTrace(0);
    std::lock_guard<std::mutex> lk(g_lifeMutex);
    g_exitRequested.store(true);
    HalState* hal = GetGlobalHal();
    if (hal) stopTasks(hal);
    SEM_ID s = g_exitSem.load();
    return s ? semGive(s) : 0;
}

int HalWaitEnd(int ticks) {
    // g_active clears as the last act of the teardown; then the task only returns.
    for (int waited = 0; g_active.load(); ++waited) {
        if (ticks != WAIT_FOREVER && waited >= ticks) return ERROR;
        taskDelay(1);
    }
    TASK_ID id = g_halTask.load();
    return id == TASK_ID_ERROR ? OK : taskWaitEnd(id, sysClkRateGet());
}

std::string HalTagInUseText() {
    std::string tag = platformIpcTag();
    return "A module with the IPC tag \"" + tag +
           "\" already runs on this machine; start this one with its own RCV_IPC_TAG.\n";
}

void ProcHal_Announce(const char* text) {
    if (!text || !*text) return;
    consolePrintf("%s", text);
    // Start-up moved the console (onto the null device): the user reads the
    // descriptor it had before.
    const int start = g_startConsole.load();
    if (start < 0 || start == consoleFd()) return;
    const size_t n = std::strlen(text);
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(start, text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

bool HalStartRefused() {
    if (taskExists("tFPGA")) return true;
    std::lock_guard<std::mutex> lk(g_lockMutex);
    return g_lockFd < 0 && platformIpcLockHeld("hal");
}

int HalIsRunning() {
    return g_active.load() ? 1 : 0;
}

// ---- utilities ----

Stream* GetGlobalStream(int index) {
    HalState* hal = GetGlobalHal();
    if (!hal || index < 0 || index > 21) return nullptr;
    return &hal->streams[index];
}

long FindSymbolByName(const char* name) {
    if (!name) return 0;
    return reinterpret_cast<long>(dlsym(RTLD_DEFAULT, name));
}

int FindWebSockVer(const char* path) {
    FILE* f = std::fopen(platformMapPath(path).c_str(), "r");
    if (!f) {
        trace(1, "GetWebSockVer Open file %s err\n", path);
        return -1;
    }
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* at = got ? std::strstr(line, "version = ") : nullptr;
    if (!at) return -1;
    unsigned long v = std::strtoul(at + 10, nullptr, 16);
    HalState* hal = GetGlobalHal();
    if (hal) {
        for (int i = 0; i < 4; ++i) hal->webPageVersion[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    return 0;
}

int FindBootromVer() {
    uint8_t* area = new (std::nothrow) uint8_t[BOARD_BOOT_AREA_SIZE];
    if (!area) {
        trace(1, "FindBootromVer Mallcoc Err\n");
        return -1;
    }
    int result = -1;
    static constexpr char kKey[] = "UbootVer=";
    if (flash_read(area, 0, BOARD_BOOT_AREA_SIZE) >= 0) {
        uint8_t* end = area + BOARD_BOOT_AREA_SIZE;
        const uint8_t* at = std::search(area, end, reinterpret_cast<const uint8_t*>(kKey),
                                        reinterpret_cast<const uint8_t*>(kKey) + 9);
        if (at != end) {
            char hex[9] = {};
            const uint8_t* p = at + 9;
            for (int i = 0; i < 8 && p < end && std::isxdigit(*p); ++i, ++p) hex[i] = static_cast<char>(*p);
            unsigned long v = std::strtoul(hex, nullptr, 16);
            uint8_t b[4];
            for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
            if (HalState* hal = GetGlobalHal()) std::memcpy(hal->bootRomVersion, b, 4);
            trace(0, "Bootrom Version %x%x%x%x\n", b[0], b[1], b[2], b[3]);
            result = 0;
        }
    }
    delete[] area;
    return result;
}

void InitSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = KXIPC_SIG_MAINAPP; s <= KXIPC_SIG_PACK_NODELAY; ++s) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ResetByWatchDog() {
    WatchDogTimeOutHandler();
}

void ProcMain_IMU_SIG_handler() {
    ProcRcv_Imu_SIG_handler();
}

void ProcHal_GetFirmWareVer(HalState* state) {
    HalModuleState* hal = ModuleState(state);
    if (!hal) return;
    const char* text = GetFirmwareVer(1);
    hal->firmwareVersion[0] = 0;
    hal->firmwareNumber = 0;
    if (!text || text[0] != 'V') return;
    std::snprintf(hal->firmwareVersion, sizeof hal->firmwareVersion, "%s", text);
    if (std::strstr(hal->firmwareVersion, "Vx.xx")) {
        trace(1, "FirmWare Version not Fount\n");
        return;
    }
    float x = 0.0f;
    // A number out of the 32-bit range (or not a number) gives 0.
    if (std::sscanf(hal->firmwareVersion, "V%f_", &x) == 1 && std::fabs(x * 100.0f) < 2147483520.0f) {
        hal->firmwareNumber = static_cast<uint16_t>(static_cast<int>(x * 100.0f));
    }
}
