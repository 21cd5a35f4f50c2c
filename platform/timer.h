// The board's hardware timers (the processor's EPIT units): a board fills a
// TimerOps table and the program plugs it in with timerRegister; the calls below
// go through it (without a board: null, -1 or 0).
//
// A timer counts ticks of its clock (timerFrequency ticks per second).  Enabled
// with a count it expires after that many ticks and then every period (the count
// it was enabled with, or the maximum count set since); the zero bias moves the
// pending expiry by that many ticks (positive: later).  At each expiry the
// routine runs on the board's interrupt dispatcher thread (the GPIO dispatcher),
// never in a signal handler; while the timer's interrupt is disabled an expiry is
// kept pending and its routine runs when the interrupt is enabled again.
#pragma once

#include <cstdint>

using TimerIsr = void (*)(void* arg);
struct TimerDevice;  // opaque handles of the board
struct TimerUnit;

// Device by name and unit (null: none), attach, release.
TimerDevice* timerDeviceAcquire(const char* name, int unit);
int fdtFslImxEpitAttach(TimerDevice* device);  // 0 attached
int timerDeviceRelease(TimerDevice* device);
// The device with a serial number: 0 and its name and unit, -1 when none.
int timerDeviceBySerial(uint32_t serial, const char** name, int* unit);
// A timer of the device by name (flags as the board's driver reads them).
TimerUnit* timerFind(TimerDevice* device, const char* name, int flags);
int timerAllocate(TimerUnit* timer, int value);  // 0 allocated
int timerRelease(TimerUnit* timer);
int timerEnable(TimerUnit* timer, uint32_t count);
int timerDisable(TimerUnit* timer);
int timerIsrSet(TimerUnit* timer, TimerIsr isr, void* arg);
int timerIntEnable(TimerUnit* timer);
int timerIntDisable(TimerUnit* timer);
uint32_t timerFrequency(TimerUnit* timer);  // ticks per second, 0 without a timer
int imxEpitTimerUpdateZeroBias(TimerUnit* timer, int32_t ticks);
int imxEpitTimerUpdateMaxCount(TimerUnit* timer, uint32_t ticks);

struct TimerOps {
    TimerDevice* (*deviceAcquire)(const char* name, int unit);
    int (*attach)(TimerDevice* device);
    int (*deviceRelease)(TimerDevice* device);
    int (*deviceBySerial)(uint32_t serial, const char** name, int* unit);
    TimerUnit* (*find)(TimerDevice* device, const char* name, int flags);
    int (*allocate)(TimerUnit* timer, int value);
    int (*release)(TimerUnit* timer);
    int (*enable)(TimerUnit* timer, uint32_t count);
    int (*disable)(TimerUnit* timer);
    int (*isrSet)(TimerUnit* timer, TimerIsr isr, void* arg);
    int (*intEnable)(TimerUnit* timer);
    int (*intDisable)(TimerUnit* timer);
    uint32_t (*frequency)(TimerUnit* timer);
    int (*updateZeroBias)(TimerUnit* timer, int32_t ticks);
    int (*updateMaxCount)(TimerUnit* timer, uint32_t ticks);
};
// Plugs the board's timers in (null: none).  The table must outlive every call.
void timerRegister(const TimerOps* ops);
