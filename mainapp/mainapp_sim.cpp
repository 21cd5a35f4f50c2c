#include "mainapp/mainapp_sim.h"

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <ctime>
#include <algorithm>
#include <memory>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/solution.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"
#include "mainapp/board_load.h"
#include "platform/clock.h"
#include "platform/public_task.h"
#include "platform/settings.h"

namespace {

constexpr const char* kPublicName = "/tMainApp";
constexpr uint8_t kSolVersion[4] = {0x01, 0x00, 0x00, 0x01};

// Set by the stop thread when SIGTERM, SIGINT or SIGHUP came.
std::atomic<bool> g_stop{false};
// Set once the run has ended its own way (the stop thread then only returns).
std::atomic<bool> g_done{false};
constexpr int kStopGraceMs = 2000;  // the longest a stop signal waits for an orderly end

struct SimState {
    const MainAppSimOptions* options;
    sigset_t waitSet;  // 48
    bool stop = false;
    bool moduleGone = false;
    bool replaced = false;  // the module made a new block: attach again
    ino_t blockId = 0;      // identity of the block this program maps
    int traceLevel = 1;
    int epochs = 0;
    int odometer = 0;
    uint8_t insIgnoreGnss = 0;
    std::vector<uint8_t> epoch = std::vector<uint8_t>(SHM_OBS_SIZE);
    std::vector<uint8_t> solution = std::vector<uint8_t>(SHM_RTK_SIZE);
    std::vector<uint8_t> nav = std::vector<uint8_t>(SHM_NAV_SIZE);
    MainAppSolver* solver = nullptr;    // made at each attach
    std::unique_ptr<InsResponder> ins;  // on channel 2, made at each attach
    // Script mode.
    bool scripted = false;
    MainAppScript script;
    int scriptNext = 0;       // index of the next solution
    int64_t scriptDueMs = 0;  // when it is due (real-time pace)
    FILE* stamps = nullptr;   // push times of the solutions, when the script asks
    BoardLoad load;           // the processor load reported with each solution
};

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to ms for a stop signal; true when one came.
bool stopRequested(SimState& s, int ms) {
    for (int waited = 0; !g_stop.load() && waited < ms; waited += 5) usleep(5000);
    if (g_stop.load()) s.stop = true;
    return s.stop;
}

// The identity of the block the name gives now; 0 when there is none.
ino_t namedBlock() {
    int fd = shm_open(platformIpcName("/myshm").c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct stat st {};
    ino_t id = fstat(fd, &st) == 0 ? st.st_ino : 0;
    close(fd);
    return id;
}

// The block this program maps is still the live module's: the module holds the
// tag's run lock and the name still gives this block.  Sets moduleGone or
// replaced otherwise.  A name gone while the lock is held is a module between
// two states: one starting removes what a dead run left before it makes its own
// objects (this program may have attached to those leftovers meanwhile), one
// ending removes its objects before it lets the lock go; the wait tells which.
bool blockStillOurs(SimState& s) {
    ino_t now = namedBlock();
    while (now == 0 && platformIpcLockHeld("hal")) {
        if (stopRequested(s, s.options->pollMs)) return false;
        now = namedBlock();
    }
    if (now == 0 || !platformIpcLockHeld("hal")) {
        s.moduleGone = true;
        return false;
    }
    if (now != s.blockId) {
        s.replaced = true;
        return false;
    }
    return true;
}

void wake(SimState& s, int value) {
    if (s.options->wake == MAINAPP_WAKE_MSGQ) {
        KXIPC_SendSig(0, 48, value);  // decimal text on "/myMSGQ"
    } else {
        KXIPC_SendSig(0, 49, value);
    }
}

// Trace text for the module's LOG ports (channel 1), then the wake-up 1.
void traceText(SimState& s, const char* text) {
    int n = static_cast<int>(std::strlen(text));
    if (ProcSHM_Push_Msg(SHM_CH_LOG, 0, text, n) > 0) wake(s, 1);
}

// True once the module has made its objects (the queue is made last).
bool linkMade() {
    mqd_t q = mq_open(platformIpcName("/myMSGQ").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (q == (mqd_t)-1) return false;
    mq_close(q);
    return true;
}

// Attaches to the objects of a live module only: one holding the tag's run lock
// (objects a dead run left behind are never used).
bool attach(SimState& s) {
    s.replaced = false;
    while (!platformIpcLockHeld("hal") || !linkMade()) {  // quietly, however long the module takes
        if (stopRequested(s, s.options->pollMs)) return false;
    }
    // The identity first: a block replaced after this is seen as replaced.
    while ((s.blockId = namedBlock()) == 0 || KXIPC_Init_SHM(0) != 0) {
        if (stopRequested(s, s.options->pollMs)) return false;
    }
    while (KXIPC_Init_SEM(0) != 0) {
        if (stopRequested(s, s.options->pollMs)) return false;
    }
    while (KXIPC_Init_MSGQ(0) < 0) {
        if (stopRequested(s, s.options->pollMs)) return false;
    }
    ProcSHM_Init(0);
    return true;
}

// Writes the solution version until the module has registered this program for
// signal 48 (the module zeroes the block after creating it, so an early write
// may be wiped), then waits until channel 0 is laid out.
bool announce(SimState& s) {
    while (ProcSHM_GetPid(1, 48) != static_cast<long>(getpid())) {
        ProcSHM_UpdateSolVer(kSolVersion);
        if (stopRequested(s, s.options->pollMs)) return false;
        if (!blockStillOurs(s)) return false;
    }
    auto* obs = static_cast<PackRng*>(ProcSHM_GetRng(SHM_CH_OBS));
    for (;;) {
        KXIPC_Sem_Wait(SHM_CH_OBS);
        int slots = obs->slotCount;
        KXIPC_Sem_Post(SHM_CH_OBS);
        if (slots == SHM_OBS_SLOTS) return true;
        if (stopRequested(s, s.options->pollMs)) return false;
        if (!blockStillOurs(s)) return false;
    }
}

// The data-root path of the file a setting names (a plain file name), empty when
// none is named.
std::string rootFile(const char* setting) {
    const std::string name = platformSetting(setting, "");
    if (name.empty() || name.find('/') != std::string::npos) return "";
    return platformRoot() + "/" + name;
}

// Appends a record unchanged to the file of a dump setting: "mainapp_obs_dump"
// every rover epoch popped (17,504 bytes each), "mainapp_sol_dump" every solution
// record pushed (42,464 bytes).
void dumpRecord(const std::string& path, const std::vector<uint8_t>& record) {
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(record.data(), 1, record.size(), f);
        std::fclose(f);
    }
}

// The calling thread's processor time and its time spent runnable waiting for a
// processor, in microseconds since it began (0 where the kernel keeps neither).
struct ThreadTimes {
    unsigned long long ranUs = 0;
    unsigned long long waitedUs = 0;
};

ThreadTimes threadTimes() {
    ThreadTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long ran = 0, waited = 0;
        if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) t = {ran / 1000, waited / 1000};
        std::fclose(f);
    }
    return t;
}

// With the setting "mainapp_pop_log" (a file name in the data root), each rover
// epoch popped adds a line: the epoch's read tick (offset 17,488, the module's
// board microseconds), the time of day of its pop (Unix microseconds): the two
// programs' clocks each count from their own start; the epoch's time (the first
// record's, GPS week and seconds of week); then, at the pop, the popping
// thread's processor time, its time waiting runnable for a processor, and the
// time it spent writing these lines and dumps (microseconds since it began).
// A ring that fills while this program is kept from popping drops every epoch
// it held: the last three tell a host that kept it off the processor from a
// module that did not wake it.
void logPop(const std::string& path, const std::vector<uint8_t>& epoch, int64_t popped,
            const ThreadTimes& times, int64_t loggingUs) {
    if (path.empty()) return;
    unsigned long long read = 0;
    for (int i = 7; i >= 0; --i) read = (read << 8) | epoch[17488 + i];
    GnssTime time{};
    std::memcpy(&time, epoch.data() + offsetof(ObsEpoch, obs), sizeof time);
    int week = 0;
    const double sow = time2gpst(time, &week);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%llu %llu %d %.4f %llu %llu %lld\n", read,
                     static_cast<unsigned long long>(clockWallUsAt(popped)), week, sow, times.ranUs,
                     times.waitedUs, static_cast<long long>(loggingUs));
        std::fclose(f);
    }
}

void solveRoverEpoch(SimState& s);

// Every rover epoch channel 0 holds is taken at each epoch signal, not one per
// signal: an epoch whose signal was missed would otherwise stay behind for good,
// and the ring, once full, drops every epoch it holds for the module's next one.
// The taking stops while another signal waits, so the signals keep their order.
void onRoverEpoch(SimState& s) {
    while (!s.stop && !g_stop.load() && ProcSHM_Pop_Msg(SHM_CH_OBS, 0, s.epoch.data(), SHM_OBS_SIZE) == 1) {
        solveRoverEpoch(s);
        // a signal waiting now may announce data the next epoch needs (navigation
        // sent before it): that signal first, and its epochs after it
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, 48)) break;
    }
}

// The epoch's pop log line and dumps are written once its solution is on its way:
// written before the solving, they would lie on the road they help to measure.
void solveRoverEpoch(SimState& s) {
    static const std::string popLog = rootFile("mainapp_pop_log");
    static const std::string obsDump = rootFile("mainapp_obs_dump");
    static const std::string solDump = rootFile("mainapp_sol_dump");
    static int64_t loggingUs = 0;  // this thread's, in the pop log and dumps
    const int64_t popped = tickgetus();
    const ThreadTimes times = popLog.empty() ? ThreadTimes{} : threadTimes();
    // the script gives the solutions
    const bool solved = !s.scripted && MainAppSim_Solve(s.solver, s.epoch.data(), SHM_OBS_SIZE,
                                                        s.solution.data(), SHM_RTK_SIZE) == 0;
    if (solved) {
        // The module's process is the one the solution wakes (signal 49).
        reinterpret_cast<SolutionRecord*>(s.solution.data())->load =
            BoardLoad_Sample(&s.load, static_cast<int>(ProcSHM_GetPid(0, 49)), NowMs() * 1000);
    }
    const bool pushed = solved && ProcSHM_Push_Msg(SHM_CH_RTK, 0, s.solution.data(), SHM_RTK_SIZE) == 1;
    if (solved && s.ins) {
        // The INS is corrected only at epochs whose position was computed.
        const auto* rec = reinterpret_cast<const SolutionRecord*>(s.solution.data());
        int week = 0;
        time2gpst(rec->pos.sol.time, &week);
        s.ins->noteGnss(rec->tow, rec->pos.sol.stat != 0, rec->pos.sol.time.time != 0 ? week : 0);
    }
    if (pushed) {
        ++s.epochs;
        ProcSHM_UpdateVeskFinish(1);
        wake(s, 5);
    }
    const int64_t logged = tickgetus();
    logPop(popLog, s.epoch, popped, times, loggingUs);
    dumpRecord(obsDump, s.epoch);
    if (solved) dumpRecord(solDump, s.solution);
    loggingUs += tickgetus() - logged;
    if (pushed && s.traceLevel >= 3) {
        char text[64];
        std::snprintf(text, sizeof text, "MainApp: epoch %d solved\n", s.epochs);
        traceText(s, text);
    }
}

// Any change of channel 6 (100-299): the whole block is read again.
void onNavigation(SimState& s) {
    if (ProcSHM_Pop_Msg(SHM_CH_NAV, 0, s.nav.data(), SHM_NAV_SIZE) == 1) {
        MainAppSim_SetNavigation(s.solver, s.nav.data(), SHM_NAV_SIZE);
    }
}

// The positioning options of the configuration copy (at attach and with 300).
void loadOptions(SimState& s) {
    int32_t systems = 0;
    double mask = 0;
    double interval = 1.0;
    ProcSHM_LoadNavSys(&systems);
    ProcSHM_LoadElmin(&mask);
    ProcSHM_LoadPosInterval(&interval);
    MainAppSim_SetOptions(s.solver, systems, mask);
    MainAppSim_SetPositionInterval(s.solver, interval);
    if (s.traceLevel >= 3) {
        char text[64];
        std::snprintf(text, sizeof text, "MainApp: elevation mask %.1f\n", mask);
        traceText(s, text);
    }
}

// INS request (2, 305) and the 10 ms poll: the INS responder takes what
// channel 2 holds and answers at once.
void onInsRequest(SimState& s) {
    if (s.ins) s.ins->poll();
}

void onSetting(SimState& s, int sub) {
    switch (sub) {
        case 0:
            loadOptions(s);
            break;
        case 1: {
            int level = 1;
            if (ProcSHM_LoadTraceLevel(&level)) s.traceLevel = level;
            char text[64];
            std::snprintf(text, sizeof text, "MainApp: trace level %d\n", s.traceLevel);
            traceText(s, text);
            break;
        }
        case 2: {
            int32_t assist = 0;
            ProcSHM_LoadKfAssist(&assist);
            break;
        }
        case 3: {
            uint8_t flag = 0;
            double values[2];
            ProcSHM_LoadBaseLine(&flag, values);
            break;
        }
        case 4: {
            uint8_t bits = 0;
            ProcSHM_LoadQualityCheck(&bits);
            break;
        }
        case 5:  // zero-velocity update request: an INS request like 2
            onInsRequest(s);
            break;
        default:
            break;
    }
}

void onValue(SimState& s, int value) {
    int sub = 0;
    switch (KXIPC_SigPara2DataType(value, &sub)) {
        case 0:
            onRoverEpoch(s);
            break;
        case 2:  // INS propagation request
            onInsRequest(s);
            break;
        case 4:
            ProcSHM_Pop_Msg(SHM_CH_RTCM, 0, s.epoch.data(), SHM_OBS_SIZE);
            break;
        case 6:
            onNavigation(s);
            break;
        case 7:
            onSetting(s, sub);
            break;
        default:
            break;
    }
}

// Channel 3 is filled without a signal.
void pollOdometer(SimState& s) {
    uint8_t packet[SHM_DMI_SIZE];
    while (ProcSHM_Pop_Msg(SHM_CH_DMI, 0, packet, SHM_DMI_SIZE) == 1) ++s.odometer;
}

// Script mode: the next solution once it is due (real time) or once channel 5
// has room (fast); the wait until then in ms.
int scriptTick(SimState& s) {
    if (!s.scripted || s.scriptNext >= s.script.count) return 200;
    const int64_t now = NowMs();
    if (s.script.realtime) {
        if (now < s.scriptDueMs) return static_cast<int>(std::min<int64_t>(s.scriptDueMs - now, 200));
    } else if (ProcSHM_Num_Msg(SHM_CH_RTK) >= SHM_RTK_SLOTS - 1) {
        return 1;  // the ring holds one packet less than its slots; a push into a full one empties it
    }
    MainAppSim_ScriptSolution(s.script, s.scriptNext, reinterpret_cast<SolutionRecord*>(s.solution.data()));
    timespec pushed{};
    clock_gettime(CLOCK_MONOTONIC, &pushed);
    ProcSHM_Push_Msg(SHM_CH_RTK, 0, s.solution.data(), SHM_RTK_SIZE);
    wake(s, 5);
    if (s.stamps)
        std::fprintf(s.stamps, "%d %lld\n", s.scriptNext,
                     static_cast<long long>(pushed.tv_sec) * 1000000000LL + pushed.tv_nsec);
    ++s.scriptNext;
    s.scriptDueMs += static_cast<int64_t>(s.script.step * 1000.0 + 0.5);
    return 0;
}

void watchFlags(SimState& s) {
    uint8_t ignore = ProcSHM_LoadINSIGNOREGNSS();
    if (ignore != s.insIgnoreGnss) {
        s.insIgnoreGnss = ignore;
        if (s.ins) s.ins->setIgnoreGnss(ignore != 0);
        traceText(s, ignore ? "MainApp: INS ignores GNSS\n" : "MainApp: INS uses GNSS\n");
    }
}

}  // namespace

namespace {
// With the setting "mainapp_sig48_log" (a file name in the data root), each
// signal-48 value taken is appended there as a decimal line.
void logSignal48(int value) {
    static const std::string name = platformSetting("mainapp_sig48_log", "");
    if (name.empty() || name.find('/') != std::string::npos) return;
    if (FILE* f = std::fopen((platformRoot() + "/" + name).c_str(), "a")) {
        std::fprintf(f, "%d\n", value);
        std::fclose(f);
    }
}
}  // namespace

int MainAppSim_WakeSetting(int def) {
    std::string w = platformSetting("mainapp_wake", "");
    if (w == "signal") return MAINAPP_WAKE_SIGNAL;
    if (w == "msgq") return MAINAPP_WAKE_MSGQ;
    return def;
}

namespace {

// Takes SIGTERM, SIGINT and SIGHUP (blocked in every thread) for the run.  A
// run stuck on an object of a dead module (a mutex it died holding) would never
// see them: after kStopGraceMs the program ends here instead.
void stopThread(sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    g_stop.store(true);
    for (int waited = 0; waited < kStopGraceMs; waited += 10) {
        if (g_done.load()) return;
        usleep(10000);
    }
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

int MainAppSim_Run(const MainAppSimOptions& options) {
    SimState s;
    s.options = &options;
    sigemptyset(&s.waitSet);
    sigaddset(&s.waitSet, 48);
    sigset_t stopSet;
    sigemptyset(&stopSet);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSet, sig);
    g_stop.store(false);
    g_done.store(false);
    std::thread stopper(stopThread, stopSet);
    auto finish = [&](int result) {
        g_done.store(true);
        if (!g_stop.load()) pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return result;
    };

    if (options.script) {
        int bad = MainAppSim_LoadScript(options.script, &s.script);
        if (bad != 0) {
            trace(0, "MainApp: script %s unreadable (line %d)\n", options.script, bad);
            return finish(1);
        }
        s.scripted = true;
        if (!s.script.stamps.empty()) s.stamps = std::fopen(s.script.stamps.c_str(), "w");
    }
    bool announced = false;
    while (!s.stop) {
        if (!attach(s)) break;
        if (!announced) {
            if (publicTaskAnnounce(kPublicName) != 0) {
                trace(0, "MainApp: %s is announced by another program\n", kPublicName);
                return finish(2);
            }
            announced = true;
        }
        if (!announce(s)) {
            if (s.replaced) continue;  // the module made its objects afresh
            break;
        }
        char text[64];
        std::snprintf(text, sizeof text, "MainApp: attached, pid %d\n", static_cast<int>(getpid()));
        traceText(s, text);
        // a fresh solver for this module's run: its options and whatever channel 6 holds already
        MainAppSim_FreeSolver(s.solver);
        s.solver = MainAppSim_NewSolver(0, 0);
        if (!s.solver) {
            trace(0, "MainApp: no memory for the positioning\n");
            break;
        }
        loadOptions(s);
        onNavigation(s);
        // The saved alignment the module's start-up put in the configuration copy (the last
        // run's, from the configuration file).
        InsSavedAlign saved{};
        if (ProcSHM_LoadSavedAlign(&saved) == 1 && std::fabs(saved.pos[0]) + std::fabs(saved.pos[1]) > 1)
            trace(0,
                  "MainApp INS: saved alignment of week %d, %.3f s: position %.3f %.3f %.3f, attitude "
                  "%.9f %.9f %.9f\n",
                  saved.weekAtt, saved.timeAtt, saved.pos[0], saved.pos[1], saved.pos[2], saved.euler[0],
                  saved.euler[1], saved.euler[2]);
        InsResponderOptions insOptions{.gnssGated = s.options->insGnssGated, .keepSavedAlign = true};
        std::memcpy(insOptions.gyroBias, s.options->imuGyroBias, sizeof insOptions.gyroBias);
        std::memcpy(insOptions.accBias, s.options->imuAccBias, sizeof insOptions.accBias);
        s.ins = std::make_unique<InsResponder>(static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU)),
                                               s.options->insTruth, insOptions);
        s.ins->setIgnoreGnss(s.insIgnoreGnss != 0);
        s.scriptDueMs = NowMs();
        int waitMs = 0;
        while (!s.stop && !g_stop.load()) {
            timespec ts{waitMs / 1000, (waitMs % 1000) * 1000000L};
            siginfo_t info{};
            int sig = sigtimedwait(&s.waitSet, &info, &ts);
            if (sig == 48) {
                logSignal48(info.si_value.sival_int);
                onValue(s, info.si_value.sival_int);
            } else if (!blockStillOurs(s)) {
                break;
            }
            pollOdometer(s);
            onInsRequest(s);
            watchFlags(s);
            waitMs = std::min(scriptTick(s), 10);
        }
        if (s.ins && s.ins->counts().aligns + s.ins->counts().updates > 0) {
            const InsResponderCounts& c = s.ins->counts();
            trace(0, "MainApp INS: %d aligns, %d inits; %d updates, %d answered without GNSS, %d dropped\n",
                  c.aligns, c.inits, c.updates, c.freeRunning, c.dropped);
        }
        if (g_stop.load()) s.stop = true;
        if (!s.replaced) break;
    }
    if (g_stop.load()) s.stop = true;
    if (!s.moduleGone && !s.replaced && ProcSHM_GetPid(1, 48) != 0) wake(s, 999);
    if (announced) publicTaskWithdraw(kPublicName);
    if (s.stamps) std::fclose(s.stamps);
    MainAppSim_FreeSolver(s.solver);
    return finish(0);
}
