/*
 * Forwards timer calls to the board's plugged-in table through one atomic pointer. Each wrapper
 * fetches its entry with Op, checks its pointer arguments and then calls the board, or returns
 * null, -1 or 0. Op runs before the argument checks, so a missing table is reported even when the
 * arguments are bad too.
 */
#include "platform/timer.h"

#include <atomic>

#include "platform/unplugged.h"

namespace {

std::atomic<const TimerOps*> g_timer{nullptr};

// The member pointer names the table entry and fixes F, so the compiler checks each wrapper's call
// against that entry's signature. A table with a null entry also yields null, but without a
// report: the wrapper then fails just as if no board were there.
template <typename F>
F Op(F TimerOps::*member) {
    const TimerOps* t = g_timer.load(std::memory_order_acquire);
    if (!t) platformReportUnplugged(BoardInterface::Timer);
    return t ? t->*member : nullptr;
}

}  // namespace

void timerRegister(const TimerOps* ops) {
    g_timer.store(ops, std::memory_order_release);
}

TimerDevice* timerDeviceAcquire(const char* name, int unit) {
    auto f = Op(&TimerOps::deviceAcquire);
    return f && name ? f(name, unit) : nullptr;
}
int fdtFslImxEpitAttach(TimerDevice* device) {
    auto f = Op(&TimerOps::attach);
    return f && device ? f(device) : -1;
}
int timerDeviceRelease(TimerDevice* device) {
    auto f = Op(&TimerOps::deviceRelease);
    return f && device ? f(device) : -1;
}
int timerDeviceBySerial(uint32_t serial, const char** name, int* unit) {
    auto f = Op(&TimerOps::deviceBySerial);
    return f && name && unit ? f(serial, name, unit) : -1;
}
TimerUnit* timerFind(TimerDevice* device, const char* name, int flags) {
    auto f = Op(&TimerOps::find);
    return f && device && name ? f(device, name, flags) : nullptr;
}
int timerAllocate(TimerUnit* timer, int value) {
    auto f = Op(&TimerOps::allocate);
    return f && timer ? f(timer, value) : -1;
}
int timerRelease(TimerUnit* timer) {
    auto f = Op(&TimerOps::release);
    return f && timer ? f(timer) : -1;
}
int timerEnable(TimerUnit* timer, uint32_t count) {
    auto f = Op(&TimerOps::enable);
    return f && timer ? f(timer, count) : -1;
}
int timerDisable(TimerUnit* timer) {
    auto f = Op(&TimerOps::disable);
    return f && timer ? f(timer) : -1;
}
// Only the timer is checked; a null isr or arg is handed on to the board.
int timerIsrSet(TimerUnit* timer, TimerIsr isr, void* arg) {
    auto f = Op(&TimerOps::isrSet);
    return f && timer ? f(timer, isr, arg) : -1;
}
int timerIntEnable(TimerUnit* timer) {
    auto f = Op(&TimerOps::intEnable);
    return f && timer ? f(timer) : -1;
}
int timerIntDisable(TimerUnit* timer) {
    auto f = Op(&TimerOps::intDisable);
    return f && timer ? f(timer) : -1;
}
// Callers that divide by the result must test for 0 first, which is the failure value here.
uint32_t timerFrequency(TimerUnit* timer) {
    auto f = Op(&TimerOps::frequency);
    return f && timer ? f(timer) : 0;
}
int imxEpitTimerUpdateZeroBias(TimerUnit* timer, int32_t ticks) {
    auto f = Op(&TimerOps::updateZeroBias);
    return f && timer ? f(timer, ticks) : -1;
}
int imxEpitTimerUpdateMaxCount(TimerUnit* timer, uint32_t ticks) {
    auto f = Op(&TimerOps::updateMaxCount);
    return f && timer ? f(timer, ticks) : -1;
}
