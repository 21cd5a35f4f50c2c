// The platform clock behind the system's microsecond and millisecond ticks and the
// busy-waits.  Real by default: the board's counter, which starts at 0 at power-on
// (the program's start) and runs steadily from there; a test may switch it to
// manual time, which moves only when a test or a busy-wait advances it
// (single-threaded tests).  Semaphore time-outs and sleeps always run on real time.
// Time of day is not this clock's: the receiver takes it from the clock chip
// (timeget, gnss/gtime.h).
#pragma once

#include <cstdint>

int64_t tickgetus();
uint32_t tickget();
void sleepms(int ms);
// The time of day (Unix microseconds) at which the clock read tickUs: for the
// simulated board's own use (its satellites' time).  Manual time: the manual
// reading itself.
int64_t clockWallUsAt(int64_t tickUs);

// Manual time: the clock stands at startUs until advanced.  clockSetReal returns
// to the wall clock.
void clockSetManual(int64_t startUs);
void clockSetReal();
bool clockIsManual();
// Manual time: moves the clock forward by us, then lets the board run every event
// that has become due (in time order) before returning.  Real time: nothing.
void clockAdvanceUs(int64_t us);
// The board's timed events: called with the new time after every manual advance
// (null: none).  Filled by the board at start-up.
void clockRegisterAdvanceHook(void (*hook)(int64_t nowUs));
