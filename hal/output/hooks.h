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
    // Filled with ProcUpload_RawDataList (hal/storage/dataopt.cpp).
    const RawDataList* (*recordingList)(RawDataList* room);
    // Filled with ProcUpload_DataOpt_Pop (hal/storage/dataopt.cpp).
    int (*dataOptPop)(void* buffer, int size, int remove);
    // Filled with ProcLED_SetDiffLedStatus (hal/board/status_led.cpp).
    void (*setDiffLed)(int on);
    // Filled with ProcLED_DiffLedRoutine (hal/board/status_led.cpp).
    void (*diffLedRoutine)();
    // Filled with ProcLED_AntLedRoutine (hal/board/status_led.cpp).
    void (*antLedRoutine)(const SolutionRecord* solution);
    // Filled with ProcHal_VoltMonitor (hal/console.cpp).
    int (*voltMonitor)();
    // Filled with ProcHal_UpdateOutputState (hal/console.cpp).
    void (*updateOutputState)();
    // Filled with ProcHal_UpdateDMIState (hal/console.cpp).
    void (*updateDmiState)();
    // Filled with ResetByWatchDog (hal/startup.cpp).
    void (*resetByWatchDog)();
};

void ProcOut_RegisterHooks(const OutHooks* hooks);
// The registered table; every entry null while none is registered.
const OutHooks& ProcOut_Hooks();
