// The log scheduler over the subscription list.
#include "hal/output/schedule.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "gnss/gtime.h"
#include "hal/base/port_numbers.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "hal/output/pack.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"

namespace {

// Searches the shared subscription list and tells the packing code which logs are due on a port at
// an epoch. The caller keeps a cursor, starts it at -1 and calls again until the result is 0.
// ProcOutCtl_GetNextType removes a one-time entry as it hands it out; ProcOutCtl_GetNextDue leaves
// it until ProcOutCtl_Served confirms the output. The list is read and changed under its own lock,
// and entries are copied out, so no node pointer leaves this code. Functions set by
// ProcOutCtl_SetStandIn take the place of the list in the due and enable queries.
std::atomic<OutCtlNextFn> g_next{nullptr};
std::atomic<OutCtlEnableFn> g_enable{nullptr};

// The smallest INS interval found so far, seconds.
std::atomic<double> g_insMinIntv{1.0};

constexpr int kInsGroupNum = 6;  // 0 the whole INS class, 1-5 its output groups

// Depends on the enumerators between kInsEpoch and kInsMark staying together.
bool IsIns(LogOutput o) {
    return o >= LogOutput::kInsEpoch && o <= LogOutput::kInsMark;
}

void Lock(DBLink* list) {
    if (semTake(list->lock, WAIT_FOREVER) != OK) consolePerror("semTake fail");
}

void Unlock(DBLink* list) {
    if (semGive(list->lock) != OK) consolePerror("semGive fail");
}

// Milliseconds of the GPS week; a time before the GPS epoch is millisecond 0.
int32_t WeekMilliseconds(GnssTime t) {
    static const double kGpsEpoch[6] = {1980, 1, 6, 0, 0, 0};
    static const GnssTime kGpst0 = epoch2time(kGpsEpoch);
    if (timediff(t, kGpst0) < 0) return 0;
    const double sow = time2gpst(t, nullptr);
    // The small addition keeps rounding errors from losing a millisecond: 122.9999998 becomes 123
    // instead of 122.
    return static_cast<int32_t>(sow * 1000.0 + 0.0005);
}

// Tells whether an ONTIME entry falls on this epoch, counted from the start of the GPS week plus
// the entry's offset.
bool OnTimeDue(const LogSubscription& s, int32_t ms, int rate) {
    const int32_t d = ms - static_cast<int32_t>(s.offset);
    if (d < 0) return false;
    if (s.period == 0) return true;
    const double period = s.period;
    const double m = std::fmod(static_cast<double>(d), period);
    // Half the spacing of epochs, in milliseconds: 25 at a rate of 20.
    const double tolerance = 1000.0 / rate * 0.5;
    // Accepts an epoch just after or just before a multiple of the period. At rate 20 and period
    // 1000, 5990 leaves 990 and is due, while 5030 leaves 30 and is not. Only the first comparison
    // includes the limit, so of two epochs exactly half a spacing either side of the mark one is
    // taken.
    return std::fabs(m) <= tolerance || std::fabs(m - period) < tolerance;
}

// The one-time triggers, whose entries leave the list once they have been output.
bool Served(const LogSubscription& s) {
    return s.trigger == kTrigOnNext || s.trigger == kTrigOnce;
}

// Whether any port subscribes to a row `in` takes.
template <typename In>
int AnyRow(In in) {
    // Each row is a separate query that takes the list lock itself, so the caller must not hold
    // it.
    for (int i = 0; i < kLogTableNum; ++i)
        if (in(i) && ProcOutCtl_GetOutputEnable(HAL_PORT_NONE, i, 0, nullptr)) return 1;
    return 0;
}

}  // namespace

int ProcOutCtl_GetProtocolType(int logIndex, int group) {
    const LogOutput o = GetLogOutput(logIndex);
    if (o == LogOutput::kLog) return kOutClassNovatel;
    if (o == LogOutput::kRtcm) return kOutClassRtcm;
    if (!IsIns(o) || group < 0 || group >= kInsGroupNum) return kOutClassNone;
    // Group 0 accepts every INS log. Groups 1 to 5 are compared with the enumerator's value, so
    // those values are part of the contract.
    return group == 0 || group == static_cast<int>(o) ? kOutClassIns : kOutClassNone;
}

namespace {

int NextDue(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
            LogSubscription* out, bool removeServed) {
    if (OutCtlNextFn f = g_next.load()) return f(port, protocolClass, group, time, rate, cursor, out);
    DBLink* list = DBLink_Get();
    // A rate below 1 is refused, since the tolerance divides by it.
    if (rate < 1 || !out || !cursor || !list || !list->lock) return 0;
    const int32_t ms = WeekMilliseconds(time);
    Lock(list);
    int found = 0;
    const int size = dlink_size(list);
    // The cursor is the index returned last, so the search resumes one entry further on.
    const int first = *cursor + 1 < 0 ? 0 : *cursor + 1;
    // One reach of the start node, then along the links (an indexed get per entry
    // would walk from the head each time).
    DBLinkNode* node = first < size ? get_node(list, first) : nullptr;
    for (int i = first; node && i < size; ++i, node = node->next) {
        const LogSubscription* s = &node->payload;
        if (s->port != port) continue;
        if (protocolClass != kOutClassAny && protocolClass != ProcOutCtl_GetProtocolType(s->logIndex, group))
            continue;
        // Only ONTIME entries depend on the time. Entries with another trigger are returned
        // whenever port and class match.
        if (s->trigger == kTrigOnTime && !OnTimeDue(*s, ms, rate)) continue;
        *out = *s;
        *cursor = i;
        // Deleting moves the following entries up, so the cursor steps back by one. After entry 2
        // is removed the old entry 3 is the new 2, and a cursor of 1 makes the next call start
        // there.
        if (removeServed && Served(*s)) {
            dlink_delete(list, i);
            *cursor = i - 1;
        }
        found = 1;
        break;
    }
    Unlock(list);
    return found;
}

}  // namespace

int ProcOutCtl_GetNextType(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                           LogSubscription* out) {
    return NextDue(port, protocolClass, group, time, rate, cursor, out, true);
}

// For callers that must know the output succeeded first: a one-time entry stays listed until
// ProcOutCtl_Served is called for it.
int ProcOutCtl_GetNextDue(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                          LogSubscription* out) {
    return NextDue(port, protocolClass, group, time, rate, cursor, out, false);
}

void ProcOutCtl_Served(const LogSubscription* sub, int* cursor) {
    DBLink* list = DBLink_Get();
    if (!sub || !cursor || !Served(*sub) || !list || !list->lock) return;
    Lock(list);
    // The entry as it is now: a command may have removed it (UNLOG), changed its
    // trigger (a LOG of the same log) or moved it since it was found.
    const int size = dlink_size(list);
    DBLinkNode* node = size > 0 ? get_first_node(list) : nullptr;
    for (int i = 0; node && i < size; ++i, node = node->next) {
        const LogSubscription& s = node->payload;
        // Indexes may have shifted since the search, so the entry is found again by content. It
        // must still have a one-time trigger, or a subscription changed in the meantime would be
        // lost.
        if (s.active != sub->active || s.port != sub->port || s.logIndex != sub->logIndex ||
            s.format != sub->format || !Served(s))
            continue;
        dlink_delete(list, i);
        // Removing an entry at or before the cursor shifts the rest, and without this step the
        // next search would skip one.
        if (i <= *cursor) --*cursor;
        break;
    }
    Unlock(list);
}

// Reports the first matching entry, with HAL_PORT_NONE standing for any port. Even with remove
// set, only a one-time entry is deleted, after it has been copied to out.
int ProcOutCtl_GetOutputEnable(int port, int logIndex, int remove, LogSubscription* out) {
    if (OutCtlEnableFn f = g_enable.load()) return f(port, logIndex, remove, out);
    DBLink* list = DBLink_Get();
    if (!list || !list->lock) return 0;
    Lock(list);
    int found = 0;
    const int size = dlink_size(list);
    DBLinkNode* node = size > 0 ? get_first_node(list) : nullptr;
    for (int i = 0; node && i < size; ++i, node = node->next) {
        const LogSubscription* s = &node->payload;
        if (s->logIndex != logIndex || (port != HAL_PORT_NONE && s->port != port)) continue;
        found = 1;
        if (out) *out = *s;
        if (remove && Served(*s)) dlink_delete(list, i);
        break;
    }
    Unlock(list);
    return found;
}

int ProcOutCtl_GetInsOutputState(int, int group) {
    if (group < 0 || group >= kInsGroupNum) return 0;
    return AnyRow([group](int row) {
        // The presence of the whole class has never counted the binary MARKTIME.
        if (group == 0 && GetLogPacker(row) == LogPacker::kMarkTime && m_pCom[row].format == 2) return false;
        return ProcOutCtl_GetProtocolType(row, group) == kOutClassIns;
    });
}

int ProcOutCtl_GetRawDMIOutputState(int) {
    return AnyRow([](int row) {
        const LogPacker p = GetLogPacker(row);
        return p == LogPacker::kRawDmi || p == LogPacker::kKxRawDmi;
    });
}

int ProcOutCtl_GetInsMinIntv(double* interval) {
    DBLink* list = DBLink_Get();
    if (!interval || !list || !list->lock) return -1;
    // Does not wait for the lock: a busy list gives -1 and leaves interval unchanged, so the
    // caller has to keep its earlier value.
    if (semTake(list->lock, NO_WAIT) != OK) {
        trace(1, "ProcOutCtl_GetInsMinIntv try lock fail\n");
        return -1;
    }
    const int fastest = GetImuFreq();
    // Starts from the interval found before, so it can only shrink while INS logs remain
    // subscribed. It returns to 1 second when none is left or after ProcOutCtl_ResetInsMinIntv.
    double kept = g_insMinIntv.load();
    double candidate = 0;  // 0: none
    bool wanted = false;
    const int size = dlink_size(list);
    DBLinkNode* node = size > 0 ? get_first_node(list) : nullptr;
    for (int i = 0; node && i < size; ++i, node = node->next) {
        const LogSubscription* s = &node->payload;
        if (!IsIns(GetLogOutput(s->logIndex))) continue;
        wanted = true;
        // An ONTIME entry of period 0 is due at every epoch, as ONNEW is: its
        // interval is the fastest output's, never 0.
        const bool everyEpoch = s->trigger == kTrigOnNew || s->trigger == kTrigOnChanged ||
                                (s->trigger == kTrigOnTime && s->period == 0);
        if (everyEpoch) {
            if (fastest > 0) candidate = 1.0 / fastest;
        } else if (s->trigger == kTrigOnTime && s->period / 1000.0 < kept) {
            kept = s->period / 1000.0;
        }
    }
    Unlock(list);
    if (!wanted) {
        kept = 1.0;
    } else if (candidate > 0 && candidate < kept) {
        const double ratio = kept / candidate;
        // The fastest interval is taken only when the kept one is a whole multiple of it. From
        // 0.05 s, 100 Hz gives a ratio of 5 and is taken, while 125 Hz gives 6.25 and leaves 0.05.
        if (std::fabs(ratio - std::round(ratio)) <= 1e-6) kept = candidate;
    }
    g_insMinIntv.store(kept);
    *interval = kept;
    return 0;
}

void ProcOutCtl_ResetInsMinIntv() {
    g_insMinIntv.store(1.0);
}

// Null for either function puts that query back on the subscription list.
void ProcOutCtl_SetStandIn(OutCtlNextFn next, OutCtlEnableFn enable) {
    g_next.store(next);
    g_enable.store(enable);
}
