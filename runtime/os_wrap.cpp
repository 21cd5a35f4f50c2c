/*
 * Carries the module's semaphore, task and delay calls over to the VxWorks-style kernel interface.
 * Both forms of CreateThreadEx end in SpawnTyped, which boxes the entry and its argument on the
 * heap; spawnTrampoline unpacks the box inside the new task and makes the call. Semaphore
 * time-outs are turned into ticks with a cached clock rate, while mssleep asks for the rate at
 * each call. The busy-waiting delays go through osUsDelay.
 */
#include "runtime/os_wrap.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

namespace {

// Ticks per second, read on the first timed take and kept (0 until then).  Every
// writer stores the same value; the atomic only keeps the race well defined.
std::atomic<int> g_clockRate{0};

int cachedClockRate() {
    int rate = g_clockRate.load(std::memory_order_relaxed);
    if (rate == 0) {
        rate = sysClkRateGet();
        g_clockRate.store(rate, std::memory_order_relaxed);
    }
    return rate;
}

struct SpawnPack {
    hal_detail::TypedEntry e;
};

void spawnTrampoline(long a1, long, long, long, long, long, long, long, long, long) {
    SpawnPack* p = reinterpret_cast<SpawnPack*>(a1);
    hal_detail::TypedEntry e = p->e;
    // Freed before the entry runs, so the box does not leak when the entry never returns.
    delete p;
    e.call(e.fn, e.arg);
}

void callUntyped(void* fn, void* arg) {
    reinterpret_cast<ThreadEntry>(fn)(arg);
}

void busyWaitUs(uint64_t us) {
    while (us > 0) {
        // The step is 32 bits wide but a wait given in milliseconds can be longer: 2,500,000 ms is
        // split into two steps of 1,000,000,000 us and one of 500,000,000.
        unsigned step = us > 1000000000u ? 1000000000u : static_cast<unsigned>(us);
        osUsDelay(step);
        us -= step;
    }
}

}  // namespace

// ---- semaphores ----

SEM_ID CreateSemB(int initialCount, int /*unused*/) {
    return semCCreate(SEM_Q_FIFO, initialCount);
}

int DestroySemB(SEM_ID sem) {
    return semDelete(sem);
}

int GiveSemB(SEM_ID sem) {
    return semGive(sem);
}

int TakeSemB(SEM_ID sem, int timeoutMs) {
    int rate = cachedClockRate();
    int ticks = timeoutMs;
    if (timeoutMs >= 1) {
        // Rounded down in 64 bits: at 60 ticks per second 100 ms gives 6 ticks and 10 ms gives 0.
        // Values below 1 skip this, so -1 and 0 reach semTake unchanged.
        uint64_t t = static_cast<uint64_t>(timeoutMs) * static_cast<unsigned>(rate) / 1000u;
        ticks = t > INT_MAX ? INT_MAX : static_cast<int>(t);
    }
    if (semTake(sem, ticks) == OK) return 0;
    int e = errno;
    // An expired wait and a no-wait take of an empty semaphore set different errno values; callers
    // see one result for both.
    if (e == S_objLib_OBJ_TIMEOUT || e == S_objLib_OBJ_UNAVAILABLE) return SEMB_TIMEOUT;
    return -1;
}

int ResetSemB(SEM_ID /*sem*/) {
    return -1;
}

// ---- tasks ----

TASK_ID hal_detail::SpawnTyped(const char* name, int priority, int options, size_t stackSize,
                               const TypedEntry& e) {
    SpawnPack* p = new (std::nothrow) SpawnPack{e};
    if (!p) return TASK_ID_ERROR;
    TASK_ID id = taskSpawn(name, priority, options, stackSize, spawnTrampoline, reinterpret_cast<long>(p));
    if (id == TASK_ID_ERROR) delete p;  // the task never ran, so the pack is still ours
    return id;
}

TASK_ID CreateThreadEx(const char* name, int priority, int options, size_t stackSize, ThreadEntry entry,
                       void* arg) {
    if (!entry) return TASK_ID_ERROR;
    hal_detail::TypedEntry e{callUntyped, reinterpret_cast<void*>(entry), arg};
    return hal_detail::SpawnTyped(name, priority, options, stackSize, e);
}

int SetThreadPri(int priority) {
    taskPrioritySet(0, priority);
    return 0;
}

int SetThreadName(const char* /*name*/) {
    return 1;
}

TASK_ID GetThreadIDSelf() {
    return taskIdSelf();
}
TASK_ID api_gettid() {
    return taskIdSelf();
}
const char* GetThreadName() {
    return taskName(0);
}
const char* api_gettname() {
    return taskName(0);
}

int GetThreadPriByName(const char* name) {
    if (!name) return -1;
    TASK_ID id = taskNameToId(name);
    if (id == TASK_ID_ERROR) return -1;
    int priority = 0;
    if (taskPriorityGet(id, &priority) != OK) return -1;
    return priority;
}

// ---- delays ----

int mssleep(unsigned int ms) {
    // The extra tick makes up for the rounding and for a current tick that is partly over: 15 ms
    // at 100 ticks per second gives 1 + 1 = 2.
    uint64_t ticks = static_cast<uint64_t>(ms) * static_cast<unsigned>(sysClkRateGet()) / 1000u + 1u;
    return taskDelay(ticks > INT_MAX ? INT_MAX : static_cast<int>(ticks));
}

int nssleep(uint64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return nanosleep(&ts, nullptr);
}

void msleep_enough(unsigned int ms) {
    if (ms == 0) return;
    busyWaitUs(static_cast<uint64_t>(ms) * 1000u);
}

void usleep_enough(unsigned int us) {
    if (us == 0) return;
    busyWaitUs(us);
}

int hal::usleep(unsigned int us) {
    osUsDelay(us);
    return 0;
}
