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



#include "gnss/rtcm.h"

int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station) {
    if (!rtcm || !station) return -1;
    rtcm->stationId = stationId;
    std::memcpy(&rtcm->station, station, sizeof(StationInfo));
    return 0;
}

// ---- recorded calls ----

#include <mutex>

namespace {
// A ring of name pointers: g_callHead is the oldest entry, g_callCount the number in use, and the
// next write goes to their sum modulo 256. Only the pointer is stored, so a name must outlive its
// entry.
std::mutex g_callLock;
const char* g_calls[256];
unsigned g_callHead = 0;
unsigned g_callCount = 0;
}  // namespace

void Neighbours_Record(const char* name) {
    std::lock_guard<std::mutex> hold(g_callLock);
    g_calls[(g_callHead + g_callCount) % 256] = name;
    // In a full ring the slot just written was the oldest, so the head moves on: with head 0 and
    // count 256 the write lands in slot 0 and the head becomes 1.
    if (g_callCount < 256)
        ++g_callCount;
    else
        g_callHead = (g_callHead + 1) % 256;
}

// Empties the ring on each call, even when the text is null or too short for all names.
int Neighbours_TakeCalls(char* text, int size) {
    std::lock_guard<std::mutex> hold(g_callLock);
    int n = 0;
    if (text && size > 0) text[0] = 0;
    for (unsigned i = 0; i < g_callCount && text; ++i) {
        int w = std::snprintf(text + n, static_cast<size_t>(size - n), "%s%s", i ? " " : "",
                              g_calls[(g_callHead + i) % 256]);
        // snprintf returns the length it wanted, so reaching the space left means the name was
        // cut. The returned length counts whole names only: with size 8, "ABCDE" fits, " XYZ"
        // needs 4 of the 3 bytes left, and 5 is returned.
        if (w < 0 || w >= size - n) break;
        n += w;
    }
    g_callHead = g_callCount = 0;
    return n;
}

// ---- the reply path and the immediate-output stand-ins ----

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "ptl/command_tables.h"
#include "ptl/log_records.h"
#include "runtime/dlink.h"

namespace {

std::mutex g_packLock;
std::vector<PackCall> g_packCalls;

// Copies the subscription's fields and the record's bytes, so the entry doesn't depend on the
// caller's data afterwards. A null subscription is logged as -1 in its four fields and a null
// record as an empty string, whatever the size. The 0 tells the caller that there is nothing to
// send.
int RecordPack(const char* name, const LogSubscription* sub, const void* record, size_t size, int count = 0) {
    PackCall c{name, sub ? sub->port : -1, sub ? sub->logIndex : -1, sub ? sub->format : -1,
               sub ? sub->trigger : -1, count, std::string(static_cast<const char*>(record), record ? size : 0)};
    std::lock_guard lk(g_packLock);
    g_packCalls.push_back(std::move(c));
    return 0;
}

}  // namespace




int PtlNovatelPackage_IOSTATS(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("IOSTATS", sub, nullptr, 0);
}
int PtlNovatelPackage_LOGSTATS(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("LOGSTATS", sub, nullptr, 0);
}
int PtlNovatelPackage_VERSION(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("VERSION", sub, nullptr, 0);
}
int PtlNovatelPackage_LOGLIST(const LogSubscription* sub, char*, const LogHeaderInfo*) {
    return RecordPack("LOGLIST", sub, nullptr, 0);
}
int PtlNovatelPackage_KXFILE(const KxFileChunk* chunk, const LogSubscription* sub, char*, const LogHeaderInfo*) {
    // Caps the length, so an oversized value still copies no more than 16 + kKxFileChunk bytes; a
    // length of 0 records 16.
    const size_t used = chunk ? 16 + (chunk->length <= kKxFileChunk ? chunk->length : kKxFileChunk) : 0;
    return RecordPack("KXFILE", sub, chunk, used);
}

std::vector<PackCall> Packager_TakeCalls() {
    std::lock_guard lk(g_packLock);
    std::vector<PackCall> out;
    out.swap(g_packCalls);
    return out;
}

