// Thin task, semaphore and delay calls used by the rest of the module in place of
// the operating-system calls.  None of them prints; callers report failures.
//
// The microsecond busy-wait `usleep` lives in namespace hal (call it as
// hal::usleep): a global definition would turn the C library's sleep, and with it
// every library's sleep, into a busy-wait.  No macro either; ::usleep stays the
// C library's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

// Result of TakeSemB when the time-out expired or a no-wait take found the
// semaphore unavailable.
constexpr int SEMB_TIMEOUT = 60;

// Semaphores.  CreateSemB makes a counting semaphore (first-in first-out waiting)
// with the given initial count; the second argument has no effect.  Null on failure.
SEM_ID CreateSemB(int initialCount, int unused);
int DestroySemB(SEM_ID sem);
int GiveSemB(SEM_ID sem);
// Time-out in milliseconds: -1 waits forever, 0 does not wait; a positive time-out
// shorter than one tick becomes a no-wait take.  0 taken, SEMB_TIMEOUT, or -1.
int TakeSemB(SEM_ID sem, int timeoutMs);
int ResetSemB(SEM_ID sem);  // does nothing; -1

// Tasks.  The entry receives the one argument; the result is the task id, or
// TASK_ID_ERROR when the task could not be made.
using ThreadEntry = void (*)(void* arg);
TASK_ID CreateThreadEx(const char* name, int priority, int options, size_t stackSize, ThreadEntry entry,
                       void* arg);

namespace hal_detail {
struct TypedEntry {
    void (*call)(void* fn, void* arg);
    void* fn;
    void* arg;
};
TASK_ID SpawnTyped(const char* name, int priority, int options, size_t stackSize, const TypedEntry& e);
template <class R, class T>
void CallTyped(void* fn, void* arg) {
    reinterpret_cast<R (*)(T*)>(fn)(static_cast<T*>(arg));
}
}  // namespace hal_detail

// The same for an entry that takes a typed pointer, e.g. `void LogMain(HalState*)`.
template <class R, class T>
TASK_ID CreateThreadEx(const char* name, int priority, int options, size_t stackSize, R (*entry)(T*),
                       T* arg) {
    if (!entry) return TASK_ID_ERROR;
    hal_detail::TypedEntry e{&hal_detail::CallTyped<R, T>, reinterpret_cast<void*>(entry),
                             const_cast<void*>(static_cast<const void*>(arg))};
    return hal_detail::SpawnTyped(name, priority, options, stackSize, e);
}

int SetThreadPri(int priority);       // the calling task's priority; 0
int SetThreadName(const char* name);  // does nothing; 1
TASK_ID GetThreadIDSelf();
TASK_ID api_gettid();
const char* GetThreadName();  // the calling task's name
const char* api_gettname();
int GetThreadPriByName(const char* name);  // -1 when unknown

// Delays.
int mssleep(unsigned int ms);         // ms x rate / 1000 + 1 ticks
int nssleep(uint64_t ns);             // nanosleep, not resumed when interrupted
void msleep_enough(unsigned int ms);  // busy-wait; returns at once for 0
void usleep_enough(unsigned int us);  // busy-wait; returns at once for 0

namespace hal {
// Busy-waits the given microseconds without giving up the processor; 0.
int usleep(unsigned int us);
}  // namespace hal
