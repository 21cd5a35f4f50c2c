// The task loop every task of the module runs: whether the run flag is still
// set, a nap that the orderly stop cuts short, and a descriptor that wakes the
// tasks waiting in select; the trace of the tasks' priorities.
#pragma once

struct HalState;

// For the tasks: whether the run flag is set (false without state), and a nap of
// at most ms that HalExit cuts short.
bool HalTaskRunning(const HalState* hal);
void HalTaskNap(const HalState* hal, int ms);
// A one-tick delay on the host's millisecond: like the board's, it ends at the
// next tick (the clock's next whole millisecond), never at once; HalExit cuts
// it short too.
void HalTaskNapTick(const HalState* hal);
// Wakes every napping task (HalExit does it) and makes the wake descriptor readable.
void HalTaskWakeAll();
// The read end of the wake descriptor, for tasks that wait in select: it becomes
// readable at every HalTaskWakeAll; a waiter that goes on drains it.  -1 when it
// could not be made.
int HalTaskWakeFd();
// Traces the priority of each of the module's tasks (those of the IMU path only
// with an IMU configured).
void ProcHal_TaskPrioShow();
