// Trace facility: every diagnostic line of the module goes through trace().
//
// Console mode (from start until InitLog, and again after SetTrace(0)): lines of
// level 0 and 1 go to the console; every line that passes the level also goes,
// without a time stamp, into the start-up ring while it exists.
// Log mode: each task writes "%12.6f:[HAL] <text>" into its own ring (registered
// with LogAdd), and the log task "tLog" hands the rings' contents to the ports
// whose output mode is LOG; a level-0 line is also shown on the console.  No
// writer ever waits for a port: a full ring keeps what fits and drops the rest.
//
// Program-wide state and its protection: the levels and the mode are atomics; the
// start-up ring has its own mutex; the registration list and every ring in it are
// changed and read only under the list lock (a recursive mutex: an insert traces
// while holding it); the text buffers of the dump calls are thread-local.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/rng.h"
#include "platform/os.h"

struct HalState;

constexpr int TRACE_LINE_MAX = 1023;  // characters of one line
constexpr int TRACE_MODE_CONSOLE = 0;
constexpr int TRACE_MODE_LOG = 1;
constexpr int LOG_OUTPUT_MODE = 18;  // port output mode LOG
constexpr int LOG_PIECE = 512;       // bytes the log task sends at once
constexpr int LOG_STARTUP_RING = 65536;
constexpr int LOG_RING_MAX = 262144;
constexpr int LOG_NODE_NUM = 64;  // node 0 is the head: 63 registrations
constexpr int LOG_TASK_NAME = 128;

// The current trace level, read inline by every trace call before anything is formatted.
extern std::atomic<int> g_traceLevel;

inline bool traceOn(int level) {
    return level <= g_traceLevel.load(std::memory_order_relaxed);
}

// Writes one line when `level` passes the trace level.  Every call goes through the
// macro below, which tests the level where the call is written: a line that does not
// pass costs one load and one compare, with no call and its arguments not evaluated.
void(trace)(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define trace(level, ...) (__builtin_expect(traceOn(level), 0) ? (trace)((level), __VA_ARGS__) : void())

int gettracelevel();
int tracelevel(int level);
int gettracelevelapp();
int tracelevelapp(int level);

// Where the log task sends the lines in LOG mode, filled at start-up by the output
// side: `output` takes a piece of trace text for the ports of output mode LOG,
// `running` tells whether the module still runs (the log task ends when it does
// not), `globalState` gives the state InitLog() hands the log task.  Without a
// sink the log task drops the pieces and ends at once.
struct TraceSink {
    void (*output)(HalState* state, const char* data, int length);
    bool (*running)(HalState* state);
    HalState* (*globalState)();
};
void Trace_RegisterSink(const TraceSink* sink);

void SetTrace(int mode);  // 0 console, 1 log
int InitLogPre();
int InitLog();                 // with the global receiver state
int InitLog(HalState* state);  // 0, or -1 when the log task could not be made
void LogMain(HalState* state);
int LogAdd(TASK_ID taskId, int ringSize);  // 0 = the calling task
int LogDelete(TASK_ID taskId);
void LogTrace(const char* data, int length);
// Wakes the log task without a line, so that it sees a cleared run flag and ends.
void LogWake();
void tracemat(int level, const double* A, int n, int m, int p, int q);
void traceimat(int level, const int* A, int n, int m, int p);
void matfprint_l(const double* A, int n, int m, int p, int q);

// One task's registration.  Also the record handed to the list operations (task
// name, task id and ring size).
struct LogNode {
    LogNode* next;
    char taskName[LOG_TASK_NAME];
    TASK_ID taskId;
    Rng* ring;
    int32_t ringSize;
    uint8_t inUse;
};

struct LogLink {
    LogNode* head;  // node 0 of the pool
    int32_t maxIndex;
    int32_t count;               // registered tasks
    std::recursive_mutex* lock;  // held by every change and every walk; the holder may take it again
};

int LogLink_CreateLink(LogNode* pool, int count, LogLink* list);
int LogLink_InsertNode(LogLink* list, int position, const LogNode* record);
int LogLink_DeleteNode(LogLink* list, const LogNode* record);
LogNode* LogLink_FindNodeByVal(LogLink* list, const LogNode* record);  // caller holds the lock
LogLink* LogLink_Get();

void OruLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void OruLogTrace(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void OruLogHex(int level, const unsigned char* data, int length);
void OruLogHexStr(const char* title, const unsigned char* data, int length);
void OruLogU8(const char* title, const unsigned char* data, int length);
