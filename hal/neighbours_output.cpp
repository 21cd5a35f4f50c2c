// Stand-ins of the output subsystem; see the header.
#include "hal/neighbours_output.h"

#include "hal/hal_state.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ptl/command_tables.h"

// ---- task entries and board services ----

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"




// ---- recorded calls ----

#include <mutex>

namespace {
std::mutex g_callLock;
const char* g_calls[256];
unsigned g_callHead = 0;
unsigned g_callCount = 0;
}  // namespace

void Neighbours_Record(const char* name) {
    std::lock_guard<std::mutex> hold(g_callLock);
    g_calls[(g_callHead + g_callCount) % 256] = name;
    if (g_callCount < 256)
        ++g_callCount;
    else
        g_callHead = (g_callHead + 1) % 256;
}

int Neighbours_TakeCalls(char* text, int size) {
    std::lock_guard<std::mutex> hold(g_callLock);
    int n = 0;
    if (text && size > 0) text[0] = 0;
    for (unsigned i = 0; i < g_callCount && text; ++i) {
        int w = std::snprintf(text + n, static_cast<size_t>(size - n), "%s%s", i ? " " : "",
                              g_calls[(g_callHead + i) % 256]);
        if (w < 0 || w >= size - n) break;
        n += w;
    }
    g_callHead = g_callCount = 0;
    return n;
}

