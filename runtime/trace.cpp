#include "runtime/trace.h"

#include <array>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "runtime/os_wrap.h"
#include "platform/task_block.h"

std::atomic<int> g_traceLevel{1};

namespace {

constexpr int kLineBuf = TRACE_LINE_MAX + 1;  // 1,024
constexpr int kOruFormatMax = 512;
constexpr int kDumpBuf = 3072;
constexpr int kOruTraceBuf = 2048;
constexpr int kDumpMaxBytes = 1024;
const char kTooLong[] = "Error@OruLog: Too Long";

std::atomic<int> g_appLevel{1};
std::atomic<int> g_mode{TRACE_MODE_CONSOLE};

// The start-up ring: written by any task in console mode, emptied by the log task.
std::mutex g_startMutex;
Rng* g_startRing = nullptr;

// The registration list over its node pool, and the log task's wake semaphore.
LogNode g_pool[LOG_NODE_NUM];
LogLink g_link;
std::atomic<bool> g_linkReady{false};
std::atomic<SEM_ID> g_wakeSem{nullptr};

// Semaphore failures are reported like perror, through the console.
void semFailure(const char* what) {
    int e = errno;
    consolePrintf("%s: %s\n", what, std::strerror(e));
}

// The list lock: re-entrant, since an insert traces while holding it.
void lockList(LogLink* list) {
    if (list->lock) list->lock->lock();
}

void unlockList(LogLink* list) {
    if (list->lock) list->lock->unlock();
}

// The calling task's id, asked of the system once per thread.
TASK_ID selfId() {
    thread_local TASK_ID id = taskIdSelf();
    return id;
}

void wakeLogTask() {
    SEM_ID s = g_wakeSem.load(std::memory_order_acquire);
    if (s && GiveSemB(s) != OK) semFailure("semGive fail");
}

// Prints the formatted text on the console, whole.
void consoleV(const char* format, va_list ap) {
    char buf[kLineBuf];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf, sizeof(buf), format, ap);
    if (n >= 0 && n < kLineBuf) {
        consoleWrite(buf, static_cast<size_t>(n));
    } else if (n >= kLineBuf) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, ap2);
        consoleWrite(big.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
}

// Puts bytes into the calling task's ring and wakes the log task; dropped when
// the task is not registered.  A full ring keeps what fits.
void putOwn(const char* data, int length) {
    if (length <= 0 || !g_linkReady.load(std::memory_order_acquire)) return;
    LogNode key{};
    key.taskId = selfId();
    lockList(&g_link);
    LogNode* node = LogLink_FindNodeByVal(&g_link, &key);
    if (node) {
        rngBufPut(node->ring, data, length);
        wakeLogTask();
    }
    unlockList(&g_link);
}

int formattedLength(int n, int cap) {
    return n < 0 ? 0 : std::min(n, cap);
}

void traceV(int level, const char* format, va_list ap) {
    if (g_mode.load(std::memory_order_acquire) == TRACE_MODE_CONSOLE) {
        char buf[kLineBuf];
        va_list ap2;
        va_copy(ap2, ap);
        int n = std::vsnprintf(buf, sizeof(buf), format, ap);
        if (level == 0 || level == 1) consoleV(format, ap2);
        va_end(ap2);
        int len = formattedLength(n, TRACE_LINE_MAX);
        std::lock_guard lk(g_startMutex);
        if (g_startRing && len > 0) rngBufPut(g_startRing, buf, len);
        return;
    }
    if (level == 0) {
        va_list ap2;
        va_copy(ap2, ap);
        consoleV(format, ap2);
        va_end(ap2);
    }
    char line[kLineBuf];
    int p = std::snprintf(line, sizeof(line), "%12.6f:[HAL] ", static_cast<double>(tickgetus()) / 1000000.0);
    p = formattedLength(p, TRACE_LINE_MAX);
    int n = std::vsnprintf(line + p, sizeof(line) - p, format, ap);
    putOwn(line, p + formattedLength(n, TRACE_LINE_MAX - p));
}

// ---- text building ----

struct Text {
    char* buf;
    int cap;  // bytes, NUL included
    int len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= cap - 1) return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(buf + len, cap - len, format, ap);
        va_end(ap);
        if (n > 0) len = std::min(len + n, cap - 1);
    }
};

// The message of OruLog: the formatted text (or the too-long notice) cut to leave
// room for the line end, then "\r\n".  out holds kLineBuf bytes.
void oruMessageV(char* out, const char* format, va_list ap) {
    int n;
    if (std::strlen(format) > kOruFormatMax) {
        n = std::snprintf(out, kLineBuf, "%s", kTooLong);
    } else {
        n = std::vsnprintf(out, kLineBuf - 2, format, ap);
    }
    n = formattedLength(n, kLineBuf - 3);
    std::memcpy(out + n, "\r\n", 3);
}

// A literal text down the OruLog path (the dumps): too long above 512 characters.
void oruLiteral(int level, const char* text) {
    if (level > g_traceLevel.load(std::memory_order_relaxed)) return;
    char msg[kLineBuf];
    const char* src = std::strlen(text) > kOruFormatMax ? kTooLong : text;
    int n = std::snprintf(msg, kLineBuf - 2, "%s", src);
    n = formattedLength(n, kLineBuf - 3);
    std::memcpy(msg + n, "\r\n", 3);
    trace(level, "%s", msg);
}

bool dumpInputOk(const unsigned char* data, int length) {
    return data && length >= 0 && length <= kDumpMaxBytes;
}

}  // namespace

// ---- levels and modes ----

int gettracelevel() {
    return g_traceLevel.load(std::memory_order_relaxed);
}
int tracelevel(int level) {
    g_traceLevel.store(level, std::memory_order_relaxed);
    return level;
}
int gettracelevelapp() {
    return g_appLevel.load(std::memory_order_relaxed);
}
int tracelevelapp(int level) {
    g_appLevel.store(level, std::memory_order_relaxed);
    return level;
}

void(trace)(int level, const char* format, ...) {
    if (!format || level > g_traceLevel.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, format);
    traceV(level, format, ap);
    va_end(ap);
}

void SetTrace(int mode) {
    bool log = mode == TRACE_MODE_LOG;
    if (gettracelevel() >= 1) trace(1, "trace redirect to %s.\n", log ? "log" : "console");
    g_mode.store(log ? TRACE_MODE_LOG : TRACE_MODE_CONSOLE, std::memory_order_release);
}

int InitLogPre() {
    Rng* ring = rngCreate(LOG_STARTUP_RING);
    if (!ring) {
        trace(1, "Log Rng Create Err\n");
        return -1;
    }
    std::lock_guard lk(g_startMutex);
    rngDelete(g_startRing);  // a ring left from an earlier start
    g_startRing = ring;
    return 0;
}

namespace {

std::atomic<const TraceSink*> g_sink{nullptr};

const TraceSink* Sink() {
    return g_sink.load(std::memory_order_acquire);
}

}  // namespace

void Trace_RegisterSink(const TraceSink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

int InitLog() {
    const TraceSink* sink = Sink();
    return InitLog(sink && sink->globalState ? sink->globalState() : nullptr);
}

int InitLog(HalState* state) {
    if (!g_wakeSem.load(std::memory_order_acquire)) {
        SEM_ID s = CreateSemB(0, 0);
        if (!s) {
            trace(1, "Log SemB Create Err\n");
            return -1;
        }
        g_wakeSem.store(s, std::memory_order_release);
    }
    // The list outlives a stop and restart of the module: registrations stay.
    if (!g_linkReady.load(std::memory_order_acquire)) {
        if (LogLink_CreateLink(g_pool, LOG_NODE_NUM, &g_link) != 0) {
            trace(1, "Log Link Create Err\n");
            return -1;
        }
        g_linkReady.store(true, std::memory_order_release);
    }
    trace(1, "trace redirect to %s.\n", "log");
    g_mode.store(TRACE_MODE_LOG, std::memory_order_release);
    if (CreateThreadEx("tLog", 200, 0, 32 * 1024, LogMain, state) == TASK_ID_ERROR) {
        g_mode.store(TRACE_MODE_CONSOLE, std::memory_order_release);  // nobody would empty the rings
        return -1;
    }
    return 0;
}

// ---- the log task ----

namespace {

bool running(HalState* state) {
    const TraceSink* sink = Sink();
    return sink && sink->running && sink->running(state);
}

void sendPiece(HalState* state, const char* piece, int n) {
    const TraceSink* sink = Sink();
    if (sink && sink->output) sink->output(state, piece, n);
}

// Sends what `get` takes from one ring, LOG_PIECE bytes at most at a time, each
// piece ending at a line end: a port of output mode LOG also carries the replies
// of other tasks, and a reply sent between two pieces of one trace line would
// stand inside that line.  The part of a line a full piece cut is kept in front
// of the next piece; only a line longer than a piece goes out in parts.
template <class Get>
void sendRing(HalState* state, char* piece, Get get) {
    int kept = 0;
    for (;;) {
        const int n = get(piece + kept, LOG_PIECE - kept);
        const int total = kept + (n > 0 ? n : 0);
        kept = 0;
        if (total == 0) return;
        int send = total;
        if (n > 0 && total == LOG_PIECE && piece[total - 1] != '\n') {
            int end = total - 1;
            while (end >= 0 && piece[end] != '\n') --end;
            if (end >= 0) send = end + 1;  // else one line longer than a piece
        }
        sendPiece(state, piece, send);
        kept = total - send;
        std::memmove(piece, piece + send, static_cast<size_t>(kept));
        if (n <= 0) return;
    }
}

void sendStartRing(HalState* state, char* piece) {
    sendRing(state, piece, [](char* to, int room) {
        std::lock_guard lk(g_startMutex);
        if (!g_startRing) return 0;
        const int n = rngBufGet(g_startRing, to, room);
        if (n <= 0) {
            rngDelete(g_startRing);
            g_startRing = nullptr;
        }
        return n;
    });
}

void sendTaskRings(HalState* state, char* piece) {
    TASK_ID ids[LOG_NODE_NUM];
    int count = 0;
    lockList(&g_link);
    for (LogNode* node = g_link.head->next; node && count < LOG_NODE_NUM; node = node->next) {
        ids[count++] = node->taskId;
    }
    unlockList(&g_link);
    for (int i = 0; i < count; ++i) {
        LogNode key{};
        key.taskId = ids[i];
        // Each piece is taken under the lock and sent after it is released, so a
        // slow port never holds up a writer.
        sendRing(state, piece, [&key](char* to, int room) {
            lockList(&g_link);
            LogNode* node = LogLink_FindNodeByVal(&g_link, &key);
            const int n = node ? rngBufGet(node->ring, to, room) : 0;
            unlockList(&g_link);
            return n;
        });
    }
}

}  // namespace

void LogMain(HalState* state) {
    trace(1, "ProcRcv_LOGMAIN 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    if (!state || !running(state)) return;
    char piece[LOG_PIECE];
    while (running(state)) {
        if (TakeSemB(g_wakeSem.load(std::memory_order_acquire), -1) == -1) break;  // semaphore gone
        sendStartRing(state, piece);
        sendTaskRings(state, piece);
    }
}

// ---- registrations ----

int LogAdd(TASK_ID taskId, int ringSize) {
    TASK_ID id = taskId == 0 ? selfId() : taskId;
    const char* name = taskName(id);
    LogNode rec{};
    std::snprintf(rec.taskName, sizeof(rec.taskName), "%s", name);
    rec.taskId = id;
    rec.ringSize = ringSize;
    int r = g_linkReady.load(std::memory_order_acquire) ? LogLink_InsertNode(&g_link, -1, &rec) : -1;
    if (r == 0) {
        trace(0, "%s 0x%X Log Add OK\n", rec.taskName, static_cast<unsigned>(id));
        return 0;
    }
    trace(0, "%s Log Add Err\n", rec.taskName);
    return -1;
}

int LogDelete(TASK_ID taskId) {
    TASK_ID id = taskId == 0 ? selfId() : taskId;
    LogNode rec{};
    std::snprintf(rec.taskName, sizeof(rec.taskName), "%s", taskName(id));
    rec.taskId = id;
    int r = g_linkReady.load(std::memory_order_acquire) ? LogLink_DeleteNode(&g_link, &rec) : -1;
    trace(0, r == 0 ? "%s Log Delete OK\n" : "%s Log Delete Err\n", rec.taskName);
    return r == 0 ? 0 : -1;
}

void LogWake() {
    wakeLogTask();
}

void LogTrace(const char* data, int length) {
    if (!data) return;
    putOwn(data, length);
}

int LogLink_CreateLink(LogNode* pool, int count, LogLink* list) {
    if (!pool || !list || count < 1) return -1;
    for (int i = 0; i < count; ++i) pool[i] = LogNode{};
    list->head = &pool[0];
    list->head->next = nullptr;
    list->head->inUse = 1;
    list->maxIndex = count - 1;
    list->count = 0;
    list->lock = new (std::nothrow) std::recursive_mutex;  // kept for the life of the process
    if (!list->lock) semFailure("semBCreate fail");
    return 0;
}

LogNode* LogLink_FindNodeByVal(LogLink* list, const LogNode* record) {
    if (!list || !record || !list->head) return nullptr;
    for (LogNode* node = list->head->next; node && node->inUse; node = node->next) {
        if (node->taskId == record->taskId) return node;
    }
    return nullptr;
}

int LogLink_InsertNode(LogLink* list, int position, const LogNode* record) {
    if (!list || !record || !list->head) return -1;
    lockList(list);
    int result = -1;
    if (LogLink_FindNodeByVal(list, record)) {
        trace(1, "Node Aready Exists.\n");
    } else if (position > list->count) {
        trace(1, "Index Over Currunt Count.\n");
    } else {
        LogNode* pool = list->head;
        int i = 1;
        while (i <= list->maxIndex && pool[i].inUse) ++i;
        if (i > list->maxIndex) {
            trace(1, "Create Node Memory Allocated is Full.\n");
        } else if (record->ringSize > LOG_RING_MAX) {
            trace(1, "Create Node Buf Oversize.\n");
        } else if (Rng* ring = rngCreate(record->ringSize); !ring) {
            trace(1, "Create Node Buf Error.\n");
        } else {
            LogNode* node = &pool[i];
            LogNode* prev = &pool[i - 1];  // the last node of the run (the head when it is empty)
            node->taskId = record->taskId;
            std::snprintf(node->taskName, sizeof(node->taskName), "%s", record->taskName);
            node->ringSize = record->ringSize;
            node->ring = ring;
            node->inUse = 1;
            node->next = prev->next;
            prev->next = node;
            ++list->count;
            result = 0;
        }
        if (result != 0) trace(1, "Create Node Error.\n");
    }
    unlockList(list);
    return result;
}

int LogLink_DeleteNode(LogLink* list, const LogNode* record) {
    if (!list || !record || !list->head) return -1;
    lockList(list);
    int result = -1;
    LogNode* prev = list->head;
    for (LogNode* node = prev->next; node && node->inUse; prev = node, node = node->next) {
        if (node->taskId != record->taskId) continue;
        prev->next = node->next;
        node->inUse = 0;
        node->next = nullptr;
        rngDelete(node->ring);
        node->ring = nullptr;
        --list->count;
        result = 0;
        break;
    }
    unlockList(list);
    return result;
}

LogLink* LogLink_Get() {
    return g_linkReady.load(std::memory_order_acquire) ? &g_link : nullptr;
}

// ---- matrices ----

void matfprint_l(const double* A, int n, int m, int p, int q) {
    if (!A || n <= 0 || m <= 0) return;
    char buf[kLineBuf];
    Text t{buf, kLineBuf};
    buf[0] = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) t.add(" %*.*f", p, q, A[i + j * n]);
        t.add("\n");
    }
    putOwn(buf, t.len);
}

void tracemat(int level, const double* A, int n, int m, int p, int q) {
    if (level > gettracelevel()) return;
    matfprint_l(A, n, m, p, q);
}

void traceimat(int level, const int* A, int n, int m, int p) {
    if (level > gettracelevel() || !A || n <= 0 || m <= 0) return;
    char buf[kLineBuf];
    Text t{buf, kLineBuf};
    buf[0] = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) t.add(" %*d,", p, A[i + j * n]);
        t.add("\n");
    }
    putOwn(buf, t.len);
}

// ---- protocol trace calls ----

void OruLog(int level, const char* format, ...) {
    if (!format || level > gettracelevel()) return;
    char msg[kLineBuf];
    va_list ap;
    va_start(ap, format);
    oruMessageV(msg, format, ap);
    va_end(ap);
    trace(level, "%s", msg);
}

void OruLogTrace(int level, const char* file, int line, const char* format, ...) {
    if (!format || level > gettracelevel()) return;
    char msg[kLineBuf];
    va_list ap;
    va_start(ap, format);
    oruMessageV(msg, format, ap);
    va_end(ap);
    static thread_local TaskBlock<std::array<char, kOruTraceBuf>> held;
    if (!held.get()) return;
    std::snprintf(held.get()->data(), kOruTraceBuf, "%s@%d:%s", file ? file : "", line, msg);
    trace(level, "%s", held.get()->data());
}

namespace {

// The calling task's text for a dump line; nullptr when memory is short.
char* dumpBuffer() {
    static thread_local TaskBlock<std::array<char, kDumpBuf>> held;
    return held.get() ? held.get()->data() : nullptr;
}

// The bytes in hex as one line at the level, after "<title> [<length>]: " when
// there is a title.
void oruHexLine(int level, const char* title, const unsigned char* data, int length) {
    if (!dumpInputOk(data, length)) {
        oruLiteral(2, "Err OruLogHex Input");
        return;
    }
    char* const buf = dumpBuffer();
    if (!buf) return;
    Text t{buf, kDumpBuf};
    buf[0] = 0;
    if (title) t.add("%s [%u]: ", title, static_cast<unsigned>(length));
    for (int i = 0; i < length; ++i) t.add("%02X ", data[i]);
    oruLiteral(level, buf);
}

}  // namespace

void OruLogHex(int level, const unsigned char* data, int length) {
    oruHexLine(level, nullptr, data, length);
}

void OruLogHexStr(const char* title, const unsigned char* data, int length) {
    oruHexLine(1, title ? title : "", data, length);
}

void OruLogU8(const char* title, const unsigned char* data, int length) {
    if (!dumpInputOk(data, length)) {
        oruLiteral(2, "Err OruLogU8 Input");
        return;
    }
    char* const buf = dumpBuffer();
    if (!buf) return;
    Text t{buf, kDumpBuf};
    buf[0] = 0;
    t.add("%s", title ? title : "");
    for (int i = 0; i < length; ++i) t.add((i + 1) % 8 == 0 ? "%d  " : "%d-", data[i]);
    oruLiteral(1, buf);
}
