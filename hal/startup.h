// The module's entry and exit: `Hal` starts the start-up task "tHal", whose
// routine `main_hal` brings the receiver up, creates the task set, waits for
// MainApp and then for the exit request; `HalExit` stops it.
//
// Shutdown: HalExit clears the run flag, wakes every task (its semaphore,
// signal or queue text, or the nap every polling task takes) and waits until
// each has ended before tHal frees anything; no task is ever deleted by force.
// An exit request that comes before the exit semaphore exists is remembered, so
// start-up never sets the run flag again and ends at its next check.
//
// One module per IPC name tag on the machine: `main_hal` first takes the lock
// object "/hal.lock<.tag>" beside the tag's IPC objects (platformTryIpcLock,
// held until the module ends), so a second start is refused before it touches
// any object the running module owns.  Holding the lock, it removes what a run
// of the tag that ended abnormally left behind before creating its own objects.
#pragma once

#include <cstdint>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/base/task_loop.h"
#include "platform/os.h"

struct HalState;

// Spawns "tHal" (priority 100, floating point, 512 KiB) running main_hal; the
// spawn result.
TASK_ID Hal();
int main_hal();
// Tears the module down in the calling task (tHal); main_hal returns its
// result (-1) and the task ends.
int hal_exit(HalState* hal);
// The orderly stop; the result of giving the exit semaphore, 0 when there is none.
int HalExit();
// Waits until tHal has ended (ticks, WAIT_FOREVER); OK when it has.
int HalWaitEnd(int ticks);
// 1 while a module (tHal) runs in this process.
int HalIsRunning();
// Whether a start now would be refused (a module runs here, or another process
// holds the tag's lock); the sentence that names the tag and RCV_IPC_TAG.
bool HalStartRefused();
std::string HalTagInUseText();
// A line for the user who started the module (a port that now listens): on the
// console, and also where the console was before start-up moved it onto the
// null device or a port, which is where run.sh's output is read.
void ProcHal_Announce(const char* text);

void CreateTasksPre(HalState* hal);
void CreateTasksPost(HalState* hal);
void ProcMonitor(HalState* hal);

struct Stream;
Stream* GetGlobalStream(int index);
long FindSymbolByName(const char* name);
int FindWebSockVer(const char* path);
int FindBootromVer();
void InitSignals();
void ResetByWatchDog();
void ProcMain_IMU_SIG_handler();
void ProcHal_GetFirmWareVer(HalState* hal);
