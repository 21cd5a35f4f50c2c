// Real-time OS services the module is written against, provided on Linux:
// tasks are threads kept in a registry, semaphores are objects reached through
// handles (so that a deleted one is detected instead of being used), and the
// tick counter runs at a configurable rate on the monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>

using TASK_ID = long;  // the task's kernel thread id; 0 means "the calling task" where accepted
using SEM_ID = struct os_sem_handle*;  // opaque handle, never dereferenced
using FUNCPTR = void (*)(long a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9,
                         long a10);

constexpr int OK = 0;
constexpr int ERROR = -1;
constexpr int WAIT_FOREVER = -1;
constexpr int NO_WAIT = 0;
constexpr TASK_ID TASK_ID_ERROR = -1;

// Semaphore options.
constexpr int SEM_Q_FIFO = 0x0;
constexpr int SEM_Q_PRIORITY = 0x1;
constexpr int SEM_DELETE_SAFE = 0x4;
constexpr int SEM_INVERSION_SAFE = 0x8;
enum SemBInitial { SEM_EMPTY = 0, SEM_FULL = 1 };

// Error numbers left in errno by failing semaphore calls.
constexpr int S_objLib_OBJ_ID_ERROR = 0x3d0001;
constexpr int S_objLib_OBJ_UNAVAILABLE = 0x3d0002;
constexpr int S_objLib_OBJ_DELETED = 0x3d0003;
constexpr int S_objLib_OBJ_TIMEOUT = 0x3d0004;

// Task options (recorded only).
constexpr int VX_FP_TASK = 0x8;

SEM_ID semBCreate(int options, SemBInitial initial);
SEM_ID semCCreate(int options, int initialCount);
SEM_ID semMCreate(int options);  // mutual exclusion, re-entrant for its owner
int semTake(SEM_ID sem, int ticks);
int semGive(SEM_ID sem);
int semDelete(SEM_ID sem);

int sysClkRateGet();
int sysClkRateSet(int ticksPerSecond);
uint64_t tickGet();
int taskDelay(int ticks);

TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry, long a1 = 0,
                  long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0, long a7 = 0, long a8 = 0,
                  long a9 = 0, long a10 = 0);
TASK_ID taskIdSelf();
// Name of a task (0: the caller); "" for an unknown id.  The text lives as long as the task.
const char* taskName(TASK_ID id);
TASK_ID taskNameToId(const char* name);  // TASK_ID_ERROR when no live task bears the name
int taskPriorityGet(TASK_ID id, int* priority);
int taskPrioritySet(TASK_ID id, int priority);
bool taskIdVerify(TASK_ID id);
// Adopts the calling thread (one not made by taskSpawn) as a named task.
TASK_ID taskRegisterSelf(const char* name, int priority);
// Waits until the task has ended; OK, or ERROR when it did not end within the ticks.
int taskWaitEnd(TASK_ID id, int ticks);
// Number of live tasks made by taskSpawn or registered.
int taskCount();

// Microsecond busy-wait that does not give up the processor; a wait of 2 ms or
// more sleeps all but its last 200 us (nothing here enforces the task priorities
// that let other tasks preempt a long busy-wait on the board).
void osUsDelay(unsigned microseconds);

// Console output: one replaceable descriptor (standard error unless moved).
int consoleFd();
void consoleFdSet(int fd);
void consoleWrite(const char* text, size_t length);
int consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "text: <error text of errno>\n" on the console (the module's perror).
void consolePerror(const char* text);
