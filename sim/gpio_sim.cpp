// GPIO lines of the simulated board and the dispatcher thread that runs their
// interrupt routines.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/board_bus.h"
#include "platform/clock.h"
#include "sim/sim_internal.h"

namespace {

struct Line {
    bool allocated = false;
    uint32_t direction = GPIO_DIR_INPUT;
    int out = 0;  // driven level (output)
    int in = 0;   // level seen on the pin (input)
    int trigger = 0, polarity = GPIO_POLAR_HIGH;
    GpioIsr isr = nullptr;
    void* arg = nullptr;
    bool enabled = false;
    bool armed = false;  // enabled at least once since its routine was connected
    bool pending = false;
    int runs = 0;
    int64_t edgeUs = -1;       // time of the pending edge, when it came enabled
    int64_t lateLimitUs = -1;  // watched: routines started later than this after the edge
    long late = 0;
    long merged = 0;  // watched edges that came on an enabled line whose last edge was still pending
    std::vector<SimLateEdge> lateEdges;  // each of them, kLateEdgesKept at most
    int64_t heldEdgeUs = -1;             // a watched edge that came while the interrupt was disabled
    bool heldByLevel = false;            // that edge raised a level line (a baseband's epoch)
    // The module's thread that enables the interrupt again (its reader), and
    // its times when the first edge held in the present disabled span came:
    // an edge held while that thread waited for the host's processor is the
    // host's delay, not the module's.
    int readerTid = 0;
    bool heldSpan = false;  // an edge came since the interrupt was disabled
    bool readerAtHeldKnown = false;
    SimThreadTimes readerAtHeld;
    size_t heldSpanFrom = 0;       // the first entry of lateEdges noted in the span
    bool heldEdgeStarved = false;  // the verdict for heldEdgeUs, given at the enable
    // The host's share of the lateness of the routine that began the present
    // disabled span (the board gave its edge late, or it was an edge held by
    // the host), and when that routine ended: the reader started as much later.
    int64_t spanInheritedUs = 0;
    int64_t spanFromUs = -1;
    // A level line (a baseband's): the time the dispatcher had run when the
    // pending edge came enabled (-1: unknown).
    int64_t dispatcherRanAtEdgeNs = -1;
};

struct Gpio {
    std::mutex m;
    // cv wakes the dispatcher, which takes the lock again as the board's
    // (simLockAsBoard) when it wakes: condition_variable_any lets it.
    std::condition_variable_any cv;
    std::condition_variable idle;
    Line lines[GPIO_LINE_NUM];
    std::vector<SimPinEvent> log;
    std::deque<std::pair<void (*)(void*), void*>> calls;  // routines of other devices (timers)
    bool started = false;
    bool busy = false;  // a routine runs
    int runningLine = -1;
    std::thread::id dispatcherId;
    std::atomic<int> dispatcherTid{0};
    std::atomic<bool> dispatcherClockKnown{false};
    clockid_t dispatcherClock{};  // its processor-time clock, once known
    // The board's latest stalls (simNoteBoardStall), oldest first.
    std::deque<std::pair<int64_t, int64_t>> stalls;
};

Gpio& G() {
    static Gpio* g = [] {
        Gpio* made = new Gpio;  // lives as long as the process (its thread is detached)
        simNameBoardLock(&made->m, "interrupt-line lock");
        return made;
    }();
    return *g;
}

constexpr size_t kLateEdgesKept = 100000;

void noteLateEdge(Line& l, int64_t edgeUs, bool lost, bool held = false, bool starved = false) {
    if (l.lateEdges.size() < kLateEdgesKept)
        l.lateEdges.push_back({edgeUs, lost, held, starved, tickgetus()});
}

// An edge while the module still has the interrupt disabled (its routine for
// the last edge not done): the module's delay, listed apart.  A second such
// edge makes the first one lost.
void noteHeldEdge(Line& l, int64_t dueUs) {
    if (l.lateLimitUs < 0) return;
    if (!l.heldSpan) {
        l.heldSpan = true;
        l.heldSpanFrom = l.lateEdges.size();
        l.readerAtHeldKnown = simThreadTimes(l.readerTid, &l.readerAtHeld);
    }
    if (l.heldEdgeUs >= 0) noteLateEdge(l, l.heldEdgeUs, true, true);
    l.heldEdgeUs = dueUs;
}

// At the enable that ends a disabled span in which edges came (on the enabling
// thread): an edge held then was the host's delay when the reader, less the
// time it waited runnable for a processor since the first such edge, would
// have enabled the interrupt within the line's lateness limit after it.
//
// The reader also started late by the host's share of the lateness of the
// routine that began the span, and was kept off the processor while the board
// itself was (a stall of the board over the span, where the kernel may not
// count the reader as waiting: a stalled virtual machine).
int64_t stalledWithin(const Gpio& g, int64_t fromUs, int64_t toUs) {
    int64_t most = 0;
    for (const auto& [a, b] : g.stalls) most = std::max(most, std::min(b, toUs) - std::max(a, fromUs));
    return most;
}

void judgeHeldSpan(const Gpio& g, Line& l, int64_t enableUs) {
    if (!l.heldSpan) return;
    l.heldSpan = false;
    SimThreadTimes now;
    const bool known = l.readerAtHeldKnown && simThreadTimes(l.readerTid, &now);
    const int64_t waitedUs = known ? (now.waitedNs - l.readerAtHeld.waitedNs) / 1000 : 0;
    const int64_t spanFromUs = l.spanFromUs >= 0 ? l.spanFromUs : enableUs;
    const int64_t hostUs = l.spanInheritedUs + std::max(waitedUs, stalledWithin(g, spanFromUs, enableUs));
    auto starved = [&](int64_t edgeUs) { return known && enableUs - hostUs - edgeUs <= l.lateLimitUs; };
    for (size_t i = l.heldSpanFrom; i < l.lateEdges.size(); ++i)
        if (l.lateEdges[i].held) l.lateEdges[i].starved = starved(l.lateEdges[i].edgeUs);
    l.heldEdgeStarved = l.heldEdgeUs >= 0 && starved(l.heldEdgeUs);
}

// The time the dispatcher has run so far (ns), from its processor-time clock: a
// system call, cheap enough for every edge of a baseband's line; -1 when unknown.
int64_t dispatcherRanNs(const Gpio& g) {
    timespec ts{};
    if (!g.dispatcherClockKnown.load() || clock_gettime(g.dispatcherClock, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool active(const Line& l) {
    return l.trigger == GPIO_INTR_LEVEL && (l.polarity == GPIO_POLAR_LOW ? l.in == 0 : l.in != 0);
}

// The dispatcher's lock as a lockable whose lock() waits as the board's.
struct AsBoard {
    std::unique_lock<std::mutex>& lk;
    void lock() { simLockAsBoard(lk); }
    void unlock() { lk.unlock(); }
};

void dispatcher() {
    Gpio& g = G();
    std::unique_lock<std::mutex> lk(g.m);
    g.dispatcherId = std::this_thread::get_id();
    g.dispatcherTid.store(static_cast<int>(::syscall(SYS_gettid)));
    if (pthread_getcpuclockid(pthread_self(), &g.dispatcherClock) == 0) g.dispatcherClockKnown.store(true);
    for (;;) {
        if (!g.calls.empty()) {
            auto [fn, fnArg] = g.calls.front();
            g.calls.pop_front();
            g.busy = true;
            lk.unlock();
            fn(fnArg);
            simLockAsBoard(lk);
            g.busy = false;
            g.idle.notify_all();
            continue;
        }
        int found = -1;
        for (int i = 0; i < GPIO_LINE_NUM && found < 0; ++i) {
            Line& l = g.lines[i];
            if (l.pending && l.enabled && l.isr) found = i;
        }
        if (found < 0) {
            g.idle.notify_all();
            AsBoard relock{lk};
            g.cv.wait(relock);
            continue;
        }
        Line& l = g.lines[found];
        l.pending = false;
        const int64_t edgeUs = l.edgeUs, heldEdgeUs = l.heldEdgeUs, limitUs = l.lateLimitUs;
        const bool heldStarved = l.heldEdgeStarved;
        l.heldEdgeUs = -1;
        l.edgeUs = -1;
        GpioIsr isr = l.isr;
        void* arg = l.arg;
        ++l.runs;
        g.busy = true;
        g.runningLine = found;
        lk.unlock();
        isr(arg);
        simLockAsBoard(lk);
        // Judged when the routine is done: one that started in time but was kept
        // off the host's processor before it read the clock stamped its edge late
        // all the same.
        const int64_t doneUs = tickgetus();
        if (limitUs >= 0 && edgeUs >= 0 && doneUs - edgeUs > limitUs) {
            ++l.late;
            noteLateEdge(l, edgeUs, false);
        }
        if (limitUs >= 0 && heldEdgeUs >= 0 && doneUs - heldEdgeUs > limitUs)
            noteLateEdge(l, heldEdgeUs, false, true, heldStarved);
        // The routine's lateness the host caused, which the reader inherits.
        l.spanFromUs = doneUs;
        l.spanInheritedUs = edgeUs >= 0                      ? std::max<int64_t>(0, doneUs - edgeUs)
                            : heldEdgeUs >= 0 && heldStarved ? std::max<int64_t>(0, doneUs - heldEdgeUs)
                                                             : 0;
        g.busy = false;
        g.runningLine = -1;
        g.idle.notify_all();
    }
}

// The board's watch: a thread that wakes every 2 ms notes each wake-up 10 ms
// late or more as a stall of the board (the host kept it off every processor
// it could have used; a stalled virtual machine shows in no thread's wait).
// Not under a manual clock, whose jumps are no stall.
constexpr int64_t kWatchUs = 2000, kWatchStallUs = 10000;

void hostWatch() {
    for (;;) {
        const int64_t from = tickgetus();
        ::usleep(kWatchUs);
        const int64_t to = tickgetus();
        if (!clockIsManual() && to - from - kWatchUs >= kWatchStallUs) simNoteBoardStall(from + kWatchUs, to);
    }
}

void startLocked(Gpio& g) {
    if (g.started) return;
    g.started = true;
    std::thread(dispatcher).detach();
    std::thread(hostWatch).detach();
}

bool valid(uint32_t line) {
    return line < static_cast<uint32_t>(GPIO_LINE_NUM);
}

int gAlloc(uint32_t line) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    g.lines[line].allocated = true;
    g.log.push_back({static_cast<int>(line), 'a', 1});
    return 0;
}

int gFree(uint32_t line) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    Line& l = g.lines[line];
    l.allocated = false;
    l.enabled = false;
    l.isr = nullptr;
    l.pending = false;
    g.log.push_back({static_cast<int>(line), 'f', 0});
    return 0;
}

int gSetDir(uint32_t line, uint32_t direction) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    Line& l = g.lines[line];
    if (!l.allocated) return -1;
    l.direction = direction;
    g.log.push_back({static_cast<int>(line), 'd', static_cast<int>(direction)});
    return 0;
}

int gSetValue(uint32_t line, uint32_t level) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    {
        const auto lk = simBoardLock(g.m);
        Line& l = g.lines[line];
        if (!l.allocated || l.direction != GPIO_DIR_OUTPUT) return -1;
        l.out = level ? 1 : 0;
        g.log.push_back({static_cast<int>(line), 'v', l.out});
    }
    simPinDriven(static_cast<int>(line), level ? 1 : 0);  // outside the lock: the basebands may act
    return 0;
}

int gGetValue(uint32_t line) {
    if (!valid(line)) return 0;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    const Line& l = g.lines[line];
    return l.direction == GPIO_DIR_OUTPUT ? l.out : l.in;
}

int gIntConfig(uint32_t line, int trigger, int polarity) {
    if (!valid(line) || (trigger != GPIO_INTR_EDGE && trigger != GPIO_INTR_LEVEL)) return -1;
    if (polarity < GPIO_POLAR_LOW || polarity > GPIO_POLAR_BOTH) return -1;
    if (trigger == GPIO_INTR_LEVEL && polarity == GPIO_POLAR_BOTH) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    Line& l = g.lines[line];
    if (!l.allocated) return -1;
    l.trigger = trigger;
    l.polarity = polarity;
    return 0;
}

int gIntConnect(uint32_t line, GpioIsr isr, void* arg) {
    if (!valid(line) || !isr) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    Line& l = g.lines[line];
    if (!l.allocated) return -1;
    l.isr = isr;
    l.arg = arg;
    l.armed = false;
    startLocked(g);
    return 0;
}

int gIntDisconnect(uint32_t line, GpioIsr, void*) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    auto lk = simBoardLock(g.m);
    // A routine of the line that runs now ends before its argument may go away.
    if (std::this_thread::get_id() != g.dispatcherId) {
        g.idle.wait(lk, [&] { return g.runningLine != static_cast<int>(line); });
    }
    Line& l = g.lines[line];
    l.isr = nullptr;
    l.arg = nullptr;
    l.enabled = false;
    l.armed = false;
    l.pending = false;
    return 0;
}

int gIntEnable(uint32_t line, GpioIsr, void*) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    Line& l = g.lines[line];
    if (!l.allocated) return -1;
    if (std::this_thread::get_id() != g.dispatcherId) {
        l.readerTid = static_cast<int>(::syscall(SYS_gettid));
        if (!l.enabled) judgeHeldSpan(g, l, tickgetus());
    }
    const bool wasPending = l.pending && l.enabled;
    l.enabled = true;
    l.armed = l.isr != nullptr;
    if (active(l)) l.pending = true;  // a level line still active runs again
    if (l.trigger == GPIO_INTR_LEVEL && l.pending && !wasPending)
        l.dispatcherRanAtEdgeNs = dispatcherRanNs(g);
    if (l.pending) g.cv.notify_all();
    return 0;
}

int gIntDisable(uint32_t line, GpioIsr, void*) {
    if (!valid(line)) return -1;
    Gpio& g = G();
    const auto lk = simBoardLock(g.m);
    g.lines[line].enabled = false;
    return 0;
}

}  // namespace

void simPinInput(int line, int level, int64_t dueUs) {
    if (!valid(static_cast<uint32_t>(line))) return;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    Line& l = g.lines[line];
    const int old = l.in;
    l.in = level ? 1 : 0;
    if (old == l.in) return;
    const bool wasPending = l.pending;
    if (l.trigger == GPIO_INTR_LEVEL) {
        if (active(l)) l.pending = true;
        if (l.pending && !wasPending && l.enabled) {
            l.dispatcherRanAtEdgeNs = dispatcherRanNs(g);
            // An epoch raised it while the module is ready for it: the
            // routine's lateness counts from when the epoch was due.
            if (l.lateLimitUs >= 0 && dueUs >= 0) l.edgeUs = dueUs;
        }
        // An epoch raised it while the module has the interrupt disabled; the
        // module took that epoch with the line still disabled when it falls so.
        if (!l.enabled && dueUs >= 0 && active(l)) {
            noteHeldEdge(l, dueUs);
            l.heldByLevel = l.lateLimitUs >= 0;
        }
        if (!l.enabled && !active(l) && l.heldByLevel && l.heldEdgeUs >= 0) {
            if (tickgetus() - l.heldEdgeUs > l.lateLimitUs) noteLateEdge(l, l.heldEdgeUs, false, true);
            l.heldEdgeUs = -1;
            l.heldByLevel = false;
        }
    } else if (l.trigger == GPIO_INTR_EDGE) {
        const bool rising = l.in == 1;
        if (l.polarity == GPIO_POLAR_BOTH || (l.polarity == GPIO_POLAR_HIGH) == rising) l.pending = true;
    }
    if (l.pending && l.enabled) g.cv.notify_all();
}

void simPinPulse(int line, int64_t dueUs) {
    if (!valid(static_cast<uint32_t>(line))) return;
    {
        Gpio& g = G();
        std::lock_guard<std::mutex> lk(g.m);
        Line& l = g.lines[line];
        // Only an edge the module is ready for counts toward the board's lateness:
        // one that comes while its interrupt is disabled waits for the module.
        if (l.enabled && !l.pending) l.edgeUs = dueUs;
        // The last edge's routine has not started yet although the line was
        // enabled: the board runs one routine for both, and this edge is lost.
        if (l.enabled && l.pending && l.lateLimitUs >= 0) {
            ++l.merged;
            noteLateEdge(l, dueUs, true);
        }
        if (!l.enabled) {
            noteHeldEdge(l, dueUs);
            l.heldByLevel = false;
        }
    }
    simPinInput(line, 1);
    simPinInput(line, 0);
}

void simNoteBoardStall(int64_t fromUs, int64_t toUs) {
    if (toUs <= fromUs) return;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    g.stalls.emplace_back(fromUs, toUs);
    while (g.stalls.size() > 64) g.stalls.pop_front();
}

int64_t simBoardStalledWithin(int64_t fromUs, int64_t toUs) {
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    return stalledWithin(g, fromUs, toUs);
}

void simDispatch(void (*fn)(void*), void* arg) {
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    startLocked(g);
    g.calls.emplace_back(fn, arg);
    g.cv.notify_all();
}

int simGpioDispatcherTid() {
    return G().dispatcherTid.load();
}

bool simGpioServed(int line) {
    if (!valid(static_cast<uint32_t>(line))) return false;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    return g.lines[line].isr != nullptr && g.lines[line].armed;
}

bool simGpioRoutineKeptOff(int line, int64_t ranBelowNs) {
    if (!valid(static_cast<uint32_t>(line))) return false;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    const Line& l = g.lines[line];
    // Due and not started, or started and not done: a dispatcher kept off in
    // the middle of the routine has not woken the reader either.
    const bool undone = (l.pending && l.enabled && l.isr) || g.runningLine == line;
    if (!undone || l.dispatcherRanAtEdgeNs < 0) return false;
    const int64_t ran = dispatcherRanNs(g);
    if (ran < 0 || ran - l.dispatcherRanAtEdgeNs >= ranBelowNs) return false;
    SimThreadTimes d;  // read only here, at an overwrite
    return simThreadTimes(g.dispatcherTid.load(), &d) && d.runnable;
}

namespace {

// The waits of this process's threads for the board's own locks: per thread
// (a slot taken at its first wait) the real time waited so far, and when the
// wait going on began (0: none).  Lock-free: simThreadTimes reads it under the
// board's locks.
struct BoardLockWaits {
    std::atomic<int> tid{0};
    std::atomic<int64_t> waitedNs{0};
    std::atomic<int64_t> sinceNs{0};
};
constexpr int kLockWaitSlots = 64;
BoardLockWaits g_lockWaits[kLockWaitSlots];

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BoardLockWaits* lockWaitsOf(int tid, bool take) {
    for (BoardLockWaits& w : g_lockWaits) {
        if (w.tid.load() == tid) return &w;
    }
    if (!take) return nullptr;
    for (BoardLockWaits& w : g_lockWaits) {
        int free = 0;
        if (w.tid.compare_exchange_strong(free, tid)) return &w;
    }
    return nullptr;  // more threads than slots: their waits go uncounted
}

}  // namespace

void simLockAsBoard(std::unique_lock<std::mutex>& lk) {
    if (lk.try_lock()) return;
    thread_local BoardLockWaits* mine = lockWaitsOf(static_cast<int>(::syscall(SYS_gettid)), true);
    if (!mine) {
        lk.lock();
        return;
    }
    const int64_t since = steadyNs();
    mine->sinceNs.store(since);
    lk.lock();
    const int64_t waited = steadyNs() - since;
    mine->sinceNs.store(0);
    mine->waitedNs.fetch_add(waited);
}

std::unique_lock<std::mutex> simBoardLock(std::mutex& m) {
    std::unique_lock<std::mutex> lk(m, std::defer_lock);
    simLockAsBoard(lk);
    return lk;
}

namespace {

// The board's named locks (simNameBoardLock): set once each, read lock-free.
struct NamedLock {
    std::atomic<std::mutex*> lock{nullptr};
    const char* name = nullptr;
};
constexpr int kNamedLocks = 8;
NamedLock g_namedLocks[kNamedLocks];
std::atomic<int> g_namedLockCount{0};

const char* boardLockName(uintptr_t address) {
    const int n = std::min(g_namedLockCount.load(), kNamedLocks);
    for (int i = 0; i < n; ++i) {
        const std::mutex* m = g_namedLocks[i].lock.load();
        // The futex is the mutex's first word.
        if (m && reinterpret_cast<uintptr_t>(m) == address) return g_namedLocks[i].name;
    }
    return nullptr;
}

}  // namespace

void simNameBoardLock(std::mutex* m, const char* name) {
    const int i = g_namedLockCount.fetch_add(1);
    if (i >= kNamedLocks) return;  // more than the board has: shown by address
    g_namedLocks[i].name = name;
    g_namedLocks[i].lock.store(m);
}

namespace {
std::atomic<bool> g_boardLockHeld{false};
}  // namespace

bool BoardSim_HoldBoardLock(const char* name, const std::atomic<bool>* release) {
    std::mutex* m = nullptr;
    const int n = std::min(g_namedLockCount.load(), kNamedLocks);
    for (int i = 0; i < n && !m; ++i) {
        std::mutex* named = g_namedLocks[i].lock.load();  // stored after its name
        if (named && std::strcmp(g_namedLocks[i].name, name) == 0) m = named;
    }
    if (!m) return false;
    std::lock_guard<std::mutex> lk(*m);
    g_boardLockHeld = true;
    while (release && !release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_boardLockHeld = false;
    return true;
}

bool BoardSim_BoardLockHeld() {
    return g_boardLockHeld.load();
}

bool simThreadTimes(int tid, SimThreadTimes* out) {
    if (tid <= 0 || !out) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    unsigned long long ran = 0, waited = 0;
    const int n = std::fscanf(f, "%llu %llu", &ran, &waited);
    std::fclose(f);
    if (n != 2) return false;
    // The state follows the command name, which is in parentheses and may hold any byte.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    f = std::fopen(path, "r");
    if (!f) return false;
    char text[512];
    const size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = 0;
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ') return false;
    out->ranNs = static_cast<int64_t>(ran);
    out->waitedNs = static_cast<int64_t>(waited);
    out->runnable = close[2] == 'R';
    // The minor and major faults are the seventh and ninth fields after the
    // state (parent, group, session, terminal, its group, flags, minor faults,
    // the children's, major).
    unsigned long long minor = 0, major = 0;
    if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &minor, &major) == 2) {
        out->minorFaults = minor;
        out->majorFaults = major;
    }
    if (const BoardLockWaits* w = lockWaitsOf(tid, false)) {
        const int64_t since = w->sinceNs.load();
        out->waitedNs += w->waitedNs.load() + (since != 0 ? steadyNs() - since : 0);
        out->runnable = out->runnable || since != 0;
    }
    return true;
}

namespace {

// The first line of a file of /proc, without its line end; empty when unreadable.
void procLine(const char* path, char* out, size_t size) {
    out[0] = 0;
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    if (!std::fgets(out, static_cast<int>(size), f)) out[0] = 0;
    std::fclose(f);
    out[std::strcspn(out, "\n")] = 0;
}

// The names of the calls a task of the module waits in (x86-64 numbering); the
// number itself for the rest.
const char* callName(long nr) {
#if defined(__x86_64__)
    static constexpr struct {
        long nr;
        const char* name;
    } kCalls[] = {{0, "read"},
                  {1, "write"},
                  {7, "poll"},
                  {23, "select"},
                  {35, "nanosleep"},
                  {45, "recvfrom"},
                  {202, "futex"},
                  {230, "clock_nanosleep"},
                  {232, "epoll_wait"},
                  {240, "mq_timedsend"},
                  {241, "mq_timedreceive"},
                  {270, "pselect6"},
                  {271, "ppoll"}};
    for (const auto& c : kCalls)
        if (c.nr == nr) return c.name;
#endif
    (void)nr;
    return nullptr;
}

}  // namespace

void simThreadWait(int tid, const SimThreadTimes* since, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    SimThreadTimes now;
    if (tid <= 0 || !simThreadTimes(tid, &now)) return;
    char path[64], stat[512], wchan[64], call[256];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    procLine(path, stat, sizeof stat);
    const char* close = std::strrchr(stat, ')');
    const char state = close && close[1] == ' ' ? close[2] : '?';
    std::snprintf(path, sizeof path, "/proc/self/task/%d/wchan", tid);
    procLine(path, wchan, sizeof wchan);
    // "nr arg1 ... sp pc" in a call, "running" or "-1 sp pc" outside one.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
    procLine(path, call, sizeof call);
    long nr = -1;
    char arg[32] = "";
    if (std::sscanf(call, "%ld %31s", &nr, arg) < 1) nr = -1;
    char callText[96] = "no call";
    if (nr >= 0) {
        const char* name = callName(nr);
        // An argument that is one of the board's locks is given by its name; one
        // inside a loaded object (a lock of the program's own data) as that
        // object's name and offset, for its symbol table.
        Dl_info in{};
        const unsigned long long a = std::strtoull(arg, nullptr, 16);
        char where[48];
        if (const char* lock = boardLockName(static_cast<uintptr_t>(a))) {
            std::snprintf(where, sizeof where, "the board's %s", lock);
        } else if (a != 0 && dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(a)), &in) &&
                   in.dli_fname) {
            const char* base = std::strrchr(in.dli_fname, '/');
            std::snprintf(where, sizeof where, "%s+0x%llx", base ? base + 1 : in.dli_fname,
                          a - reinterpret_cast<uintptr_t>(in.dli_fbase));
        } else {
            std::snprintf(where, sizeof where, "%s", arg);
        }
        if (name)
            std::snprintf(callText, sizeof callText, "%s(%s)", name, where);
        else
            std::snprintf(callText, sizeof callText, "call %ld(%s)", nr, where);
    }
    const int n = std::snprintf(out, size, "%c %s %s", state,
                                wchan[0] && std::strcmp(wchan, "0") != 0 ? wchan : "-", callText);
    if (since && n > 0 && static_cast<size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<size_t>(n), " majflt+%llu minflt+%llu",
                      static_cast<unsigned long long>(now.majorFaults - since->majorFaults),
                      static_cast<unsigned long long>(now.minorFaults - since->minorFaults));
}

void simGpioDispatcherDoing(char* out, size_t size) {
    if (!out || size == 0) return;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    int n = g.runningLine >= 0 ? std::snprintf(out, size, "in line %d's routine", g.runningLine)
            : g.busy           ? std::snprintf(out, size, "in another device's call")
                               : std::snprintf(out, size, "between routines");
    for (int i = 0; i < GPIO_LINE_NUM && n > 0 && static_cast<size_t>(n) < size; ++i) {
        const Line& l = g.lines[i];
        if (l.pending && l.enabled && l.isr)
            n += std::snprintf(out + n, size - static_cast<size_t>(n), ", line %d due", i);
    }
}

void simGpioReset() {
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    for (Line& l : g.lines) l = Line{};
    g.log.clear();
    g.stalls.clear();
}

const GpioOps* BoardSim_GpioOps() {
    static const GpioOps ops{
        .alloc = gAlloc,
        .free = gFree,
        .setDir = gSetDir,
        .setValue = gSetValue,
        .getValue = gGetValue,
        .intConfig = gIntConfig,
        .intConnect = gIntConnect,
        .intDisconnect = gIntDisconnect,
        .intEnable = gIntEnable,
        .intDisable = gIntDisable,
    };
    return &ops;
}

std::vector<SimPinEvent> BoardSim_TakePinLog() {
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    std::vector<SimPinEvent> out;
    out.swap(g.log);
    return out;
}

int BoardSim_GpioOutLevel(int line) {
    if (!valid(static_cast<uint32_t>(line))) return 0;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    return g.lines[line].out;
}

int BoardSim_GpioRuns(int line) {
    if (!valid(static_cast<uint32_t>(line))) return 0;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    return g.lines[line].runs;
}

bool BoardSim_GpioIdle(int ms) {
    Gpio& g = G();
    std::unique_lock<std::mutex> lk(g.m);
    auto nothingPending = [&] {
        if (g.busy || !g.calls.empty()) return false;
        for (const Line& l : g.lines) {
            if (l.pending && l.enabled && l.isr) return false;
        }
        return true;
    };
    return g.idle.wait_for(lk, std::chrono::milliseconds(ms), nothingPending);
}

void BoardSim_WatchLateEdges(int gpioLine, int64_t limitUs) {
    if (!valid(static_cast<uint32_t>(gpioLine))) return;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    Line& l = g.lines[gpioLine];
    l.lateLimitUs = limitUs;
    l.late = 0;
    l.merged = 0;
    l.lateEdges.clear();
    l.heldEdgeUs = -1;
    l.heldSpan = false;
}

long BoardSim_LateEdges(int gpioLine, long* merged) {
    if (merged) *merged = 0;
    if (!valid(static_cast<uint32_t>(gpioLine))) return 0;
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    if (merged) *merged = g.lines[gpioLine].merged;
    return g.lines[gpioLine].late;
}

std::vector<SimLateEdge> BoardSim_LateEdgeTimes(int gpioLine) {
    if (!valid(static_cast<uint32_t>(gpioLine))) return {};
    Gpio& g = G();
    std::lock_guard<std::mutex> lk(g.m);
    return g.lines[gpioLine].lateEdges;
}
