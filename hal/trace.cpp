// Minimal console-only trace; replaced by the full facility.
#include "hal/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<int> g_level{1};
// Stored and returned only; trace() looks at g_level alone.
std::atomic<int> g_appLevel{1};
}  // namespace

int gettracelevel() { return g_level.load(); }
int tracelevel(int level) { return g_level = level; }
int gettracelevelapp() { return g_appLevel.load(); }
int tracelevelapp(int level) { return g_appLevel = level; }

void trace(int level, const char* format, ...) {
    // Lines above level 1 are dropped here even when g_level is higher.
    if (level > g_level.load() || level > 1) return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    consolePrintf("%s", buf);
}

void OruLog(int level, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // The two bytes held back are for the "\r\n" that trace() adds in its own 1024-byte buffer:
    // 1021 characters, 2 for the line end and the final zero just fit.
    vsnprintf(buf, sizeof(buf) - 2, format, ap);
    va_end(ap);
    trace(level, "%s\r\n", buf);
}

void OruLogTrace(int level, const char* file, int line, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf) - 2, format, ap);
    va_end(ap);
    trace(level, "%s@%d:%s\r\n", file, line, buf);
}
