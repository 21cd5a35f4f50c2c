// The status LEDs: two antenna LEDs that blink the satellite counts of the
// current solution, the differential-correction LED and the processor LED that
// blinks while the receiver's time steering runs.  A GPIO level of 1 lights an
// LED.  LED numbers: 0 antenna LED 1, 1 antenna LED 2, 2 differential LED, 3
// processor LED; a missing LED is line -1 (255 in the antenna functions), which
// the GPIO layer refuses.
//
// The LED enable flag (RcvBoardState::ledEnable) and the check mode
// (HalReceiveState::checkMode) are written by other tasks: read through std::atomic_ref.
// The line flags and the blink state are atomics, each written from one task.
#pragma once

#include <cstdint>

struct SolutionRecord;

// Byte offsets of the two satellite counts (32-bit) in MainApp's solution record.
constexpr int LED_SOL_ANT1_COUNT_OFFSET = 39444;
constexpr int LED_SOL_ANT2_COUNT_OFFSET = 39440;
constexpr int LED_SOL_MIN_SIZE = LED_SOL_ANT1_COUNT_OFFSET + 4;  // the record reaches at least this far

void ProcLED_Init();
// One second of the antenna LEDs and the processor LED (output task).
void ProcLED_AntLedRoutine(const SolutionRecord* solution);
void ProcLED_SatLedControl(int antenna, int count);
void ProcLED_SetDiffLedStatus(int on);
void ProcLED_DiffLedRoutine();
void ProcLED_SetARMLedStatus(int on);
void ProcLED_PinCtl(int led, int output);
int ProcLED_PinGet(int led);
void ProcLED_PinSet();
void ProcLED_SetLEDStatus(int led, int on);
void ProcLED_SetAntLedStatus(int antenna, int value);
int ProcLED_SetAntFlickTime(int antenna, int count);
void ProcLED_SetAntSatNum(int antenna);
void ProcLED_SetSolStatus(int status);

// The observation count of a raw decoder state behind the baseband stream.  The
// raw decoder registers it at start-up; until then every count is 0.
using LedObsCountFn = int (*)(void* rawState);
void ProcLED_RegisterObsCount(LedObsCountFn count);

// The blink state of an antenna (tests and the board test): the loaded count and
// the tick within the cycle (-1 idle).
int ProcLED_AntTick(int antenna);
int ProcLED_AntCount(int antenna);
// Back to the state before ProcLED_Init (lines unchosen, antennas idle).
void ProcLED_Reset();
