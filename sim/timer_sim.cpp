// The simulated board's EPIT timers: device "imx-epit" with units 1 and 2, each
// holding one timer "imxEpit" that counts at "epit_hz" ticks per second (default
// 24,000,000).  Expiries follow the platform clock (a board thread in real time,
// the clock's advance hook in manual time); routines run on the GPIO dispatcher.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "sim/board_bus.h"
#include "sim/sim_internal.h"

struct TimerDevice {
    int unit;
    bool acquired, attached;
};

struct TimerUnit {
    TimerDevice* device;
    bool allocated, enabled, intEnabled, pending, queued;
    long double nextUs;  // next expiry, platform microseconds
    uint32_t period;     // ticks between expiries
    TimerIsr isr;
    void* arg;
    int expiries;
    // The expiry whose interrupt is pending (came while the module had the
    // interrupt disabled) or queued for the dispatcher, and whether it was held.
    long double pendingDueUs, queuedDueUs;
    bool queuedHeld;
    std::vector<SimLateEdge> late;  // expiries the board served late or lost, or that waited for the module
};

namespace {

struct TimerSim {
    std::mutex m;
    std::condition_variable cv;
    TimerDevice devices[2] = {{1, false, false}, {2, false, false}};
    TimerUnit timers[2] = {};
    uint32_t hz = 24000000;
    bool threadStarted = false;
};

TimerSim& T() {
    static TimerSim* t = [] {
        TimerSim* made = new TimerSim;  // lives as long as the process (its thread is detached)
        simNameBoardLock(&made->m, "timer lock");
        return made;
    }();
    return *t;
}

long double ticksUs(const TimerSim& s, long double ticks) {
    return ticks * 1e6L / s.hz;
}

constexpr size_t kLateKept = 100000;

void noteLate(TimerUnit& u, long double dueUs, bool lost, bool held) {
    if (u.late.size() < kLateKept)
        u.late.push_back({static_cast<int64_t>(dueUs), lost, held, false, tickgetus()});
}

// An interrupt routine started a quarter period or more after its expiry may
// stand for the next one (the task rounds the interrupt's time to the period).
long double lateLimitUs(const TimerSim& s, const TimerUnit& u) {
    return ticksUs(s, u.period) / 4;
}

void trampoline(void* p) {
    TimerUnit* u = static_cast<TimerUnit*>(p);
    TimerIsr isr;
    void* arg;
    long double dueUs;
    bool held;
    {
        const auto lk = simBoardLock(T().m);
        u->queued = false;
        isr = u->isr;
        arg = u->arg;
        dueUs = u->queuedDueUs;
        held = u->queuedHeld;
    }
    if (isr) isr(arg);
    // Judged when the routine is done, as the GPIO lines' are: it reads the clock.
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    if (tickgetus() - dueUs > lateLimitUs(s, *u)) noteLate(*u, dueUs, false, held);
}

// An expiry due at dueUs.  One that comes while the module has the interrupt
// disabled waits for it (held; a second such expiry makes the first lost); one
// that comes while the last one's routine has still not started is lost (one
// routine runs for both).
void raise(TimerUnit& u, long double dueUs, bool held = false) {
    if (!u.intEnabled) {
        if (u.pending) noteLate(u, u.pendingDueUs, true, true);
        u.pending = true;
        u.pendingDueUs = dueUs;
        return;
    }
    if (u.queued) {
        noteLate(u, u.queuedDueUs, true, u.queuedHeld);
        u.queuedDueUs = dueUs;
        u.queuedHeld = held;
        return;
    }
    u.queued = true;
    u.queuedDueUs = dueUs;
    u.queuedHeld = held;
    simDispatch(trampoline, &u);
}

void runDue(TimerSim& s, int64_t nowUs) {
    for (TimerUnit& u : s.timers) {
        // A clock that jumped far ahead (over 1,000 s: manual time given back to
        // the wall clock) skips the expiries in between but the last.
        const long double step = ticksUs(s, u.period);
        if (u.enabled && step > 0 && nowUs - u.nextUs > 1e9L)
            u.nextUs += std::floor((nowUs - u.nextUs) / step) * step;
        while (u.enabled && u.nextUs <= nowUs) {
            ++u.expiries;
            raise(u, u.nextUs);
            u.nextUs += ticksUs(s, u.period);
        }
    }
}

void thread() {
    TimerSim& s = T();
    std::unique_lock<std::mutex> lk(s.m);
    for (;;) {
        const int64_t now = tickgetus();
        if (!clockIsManual()) runDue(s, now);
        int64_t waitUs = 100000;
        for (const TimerUnit& u : s.timers) {
            if (u.enabled && !clockIsManual()) {
                waitUs = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(u.nextUs - now)), 0, waitUs);
            }
        }
        s.cv.wait_for(lk, std::chrono::microseconds(waitUs));
    }
}

void startLocked(TimerSim& s) {
    if (s.threadStarted) return;
    s.threadStarted = true;
    std::thread(thread).detach();
}

TimerDevice* deviceAcquire(const char* name, int unit) {
    if (std::strcmp(name, "imx-epit") != 0 || unit < 1 || unit > 2) return nullptr;
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    TimerDevice& d = s.devices[unit - 1];
    d.acquired = true;
    return &d;
}

int attach(TimerDevice* d) {
    const auto lk = simBoardLock(T().m);
    if (!d->acquired) return -1;
    d->attached = true;
    return 0;
}

int deviceRelease(TimerDevice* d) {
    const auto lk = simBoardLock(T().m);
    d->acquired = d->attached = false;
    return 0;
}

int deviceBySerial(uint32_t serial, const char** name, int* unit) {
    if (serial > 1) return -1;
    *name = "imx-epit";
    *unit = static_cast<int>(serial) + 1;
    return 0;
}

TimerUnit* find(TimerDevice* d, const char* name, int) {
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    if (!d->attached || std::strcmp(name, "imxEpit") != 0) return nullptr;
    TimerUnit& u = s.timers[d->unit - 1];
    u.device = d;
    return &u;
}

int allocate(TimerUnit* u, int) {
    const auto lk = simBoardLock(T().m);
    if (u->allocated) return -1;
    u->allocated = true;
    u->intEnabled = true;
    return 0;
}

int release(TimerUnit* u) {
    const auto lk = simBoardLock(T().m);
    u->allocated = u->enabled = u->pending = false;
    u->isr = nullptr;
    u->arg = nullptr;
    return 0;
}

int enable(TimerUnit* u, uint32_t count) {
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    if (!u->allocated || count == 0) return -1;
    startLocked(s);
    u->enabled = true;
    u->period = count;
    u->nextUs = tickgetus() + ticksUs(s, count);
    s.cv.notify_all();
    return 0;
}

int disable(TimerUnit* u) {
    const auto lk = simBoardLock(T().m);
    u->enabled = false;
    u->pending = false;
    return 0;
}

int isrSet(TimerUnit* u, TimerIsr isr, void* arg) {
    const auto lk = simBoardLock(T().m);
    u->isr = isr;
    u->arg = arg;
    return 0;
}

int intEnable(TimerUnit* u) {
    const auto lk = simBoardLock(T().m);
    u->intEnabled = true;
    if (u->pending) {
        u->pending = false;
        raise(*u, u->pendingDueUs, true);
    }
    return 0;
}

int intDisable(TimerUnit* u) {
    const auto lk = simBoardLock(T().m);
    u->intEnabled = false;
    return 0;
}

uint32_t frequency(TimerUnit*) {
    const auto lk = simBoardLock(T().m);
    return T().hz;
}

int zeroBias(TimerUnit* u, int32_t ticks) {
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    if (!u->enabled) return 0;
    u->nextUs = std::max<long double>(u->nextUs + ticksUs(s, ticks), tickgetus());
    s.cv.notify_all();
    return 0;
}

int maxCount(TimerUnit* u, uint32_t ticks) {
    const auto lk = simBoardLock(T().m);
    if (ticks == 0) return -1;
    u->period = ticks;
    return 0;
}

}  // namespace

const TimerOps* BoardSim_TimerOps() {
    static const TimerOps ops{
        .deviceAcquire = deviceAcquire,
        .attach = attach,
        .deviceRelease = deviceRelease,
        .deviceBySerial = deviceBySerial,
        .find = find,
        .allocate = allocate,
        .release = release,
        .enable = enable,
        .disable = disable,
        .isrSet = isrSet,
        .intEnable = intEnable,
        .intDisable = intDisable,
        .frequency = frequency,
        .updateZeroBias = zeroBias,
        .updateMaxCount = maxCount,
    };
    return &ops;
}

int BoardSim_TimerExpiries(int unit) {
    if (unit < 1 || unit > 2) return 0;
    const auto lk = simBoardLock(T().m);
    return T().timers[unit - 1].expiries;
}

std::vector<SimLateEdge> BoardSim_TimerLateExpiries(int unit) {
    if (unit < 1 || unit > 2) return {};
    const auto lk = simBoardLock(T().m);
    return T().timers[unit - 1].late;
}

void simTimerReset() {
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    for (int i = 0; i < 2; ++i) {
        s.devices[i].acquired = s.devices[i].attached = false;
        s.timers[i] = TimerUnit{};
    }
    s.hz = static_cast<uint32_t>(platformSettingInt("epit_hz", 24000000));
    if (s.hz == 0) s.hz = 24000000;
}

void simTimerAdvance(int64_t nowUs) {
    TimerSim& s = T();
    const auto lk = simBoardLock(s.m);
    runDue(s, nowUs);
}
