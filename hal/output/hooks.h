// What the output side asks of the rooms above it, through one table that
// start-up registers (hal/seams.cpp): the recording's directory list and
// pending data operations (storage), the LEDs (board), and the board services
// the solution step runs each second (the voltage monitor, the output-state and
// odometer-state refreshers, the watchdog reset).  An entry left null is
// skipped: a list reads as none, nothing is popped, lit or refreshed.
#pragma once

struct RawDataList;
struct SolutionRecord;

struct OutHooks {
    const RawDataList* (*recordingList)(RawDataList* room);
    int (*dataOptPop)(void* buffer, int size, int remove);
    void (*setDiffLed)(int on);
    void (*diffLedRoutine)();
    void (*antLedRoutine)(const SolutionRecord* solution);
    int (*voltMonitor)();
    void (*updateOutputState)();
    void (*updateDmiState)();
    void (*resetByWatchDog)();
};

void ProcOut_RegisterHooks(const OutHooks* hooks);
// The registered table; every entry null while none is registered.
const OutHooks& ProcOut_Hooks();
