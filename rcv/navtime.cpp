/*
 * Keeps two candidate receiver times in a RawState and lets incoming navigation times vote for
 * them. updatetime ages both by the tick clock, then compares: a full time confirms a candidate or
 * takes a free place, while a weekless time can only confirm. Enough matches remove the rival, and
 * repeated contradictions remove both. One lock covers the candidates of all states, which also
 * share the contradiction counter.
 */
#include "rcv/navtime.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "gnss/gtime.h"
#include "rcv/raw_state.h"
#include "runtime/trace.h"

namespace {

// Guards navtime, navtick and navcount of every RawState.
std::mutex g_navTimeLock;
// Consecutive times that matched neither of two held candidates (all RawStates).
std::atomic<int> m_badupdate{0};

constexpr double kMatch = 0.1;      // s
constexpr int kFullWeekMin = 1358;  // GPS weeks below this are weekless times
constexpr double kWeekSeconds = 604800.0;

bool isFull(GnssTime t) {
    int week = 0;
    time2gpst(t, &week);
    return week >= kFullWeekMin;
}

void traceTime(const char* format, int index, GnssTime t, uint32_t count) {
    if (gettracelevel() < 2) return;
    trace(2, format, index, time_str(t, 3), static_cast<int>(count));
}

}  // namespace

int updatetime(RawState* raw, GnssTime t) {
    if (!raw) return 0;
    std::lock_guard<std::mutex> hold(g_navTimeLock);
    // 1. A long run of contradictions drops both candidates; the run is then over.
    if (m_badupdate.load() > 10) {
        raw->navcount[0] = raw->navcount[1] = 0;
        m_badupdate.store(0);
    }
    // 2-3. Age the candidates to now in whole seconds.
    const uint64_t now = static_cast<uint64_t>(tickgetus());
    for (int i = 0; i < 2; i++) {
        if (raw->navcount[i] == 0) continue;
        // Ticks are microseconds, and the age is rounded to whole seconds: 1.2 s gives 1, 0.4 s
        // gives 0 and changes nothing.
        const double d = std::round((static_cast<double>(now) - static_cast<double>(raw->navtick[i])) / 1e6);
        if (d > 0.1) {
            raw->navtime[i] = timeadd(raw->navtime[i], d);
            raw->navtick[i] = now;
            // Ageing starts the count again, so the limits of 3 and 6 below are reached only by
            // matches close to the stored tick.
            raw->navcount[i] = 1;
        }
        traceTime("iter%d: %s %d\n", i, raw->navtime[i], raw->navcount[i]);
    }
    if (gettracelevel() >= 2) trace(2, "newtime: %s\n", time_str(t, 3));

    if (isFull(t)) {
        // 5. A full time confirms a candidate or becomes one.
        int j = -1;
        for (int i = 0; i < 2 && j < 0; i++) {
            if (raw->navcount[i] == 0) continue;
            const double diff = timediff(t, raw->navtime[i]);
            trace(2, "iter%d: %.3f\n", i, diff);
            if (std::fabs(diff) < kMatch) j = i;
        }
        if (j >= 0) {
            raw->navcount[j]++;
            m_badupdate.store(0);
            // The entry itself counted as 1, so two matches are enough to remove the rival.
            if (raw->navcount[1 - j] != 0 && raw->navcount[j] >= 3) raw->navcount[1 - j] = 0;
            return 0;
        }
        for (int i = 0; i < 2; i++) {
            if (raw->navcount[i] != 0) continue;
            raw->navtime[i] = t;
            raw->navtick[i] = now;
            raw->navcount[i] = 1;
            return 0;
        }
        // fetch_add returns the old value, so the third contradiction in a row clears both
        // candidates. t is not entered; the next full time takes a free place.
        if (m_badupdate.fetch_add(1) >= 2) raw->navcount[0] = raw->navcount[1] = 0;
        return 0;
    }

    // 6. A weekless time confirms only the time of week.
    const double tow = time2gpst(t, nullptr);
    int j = -1;
    for (int i = 0; i < 2 && j < 0; i++) {
        if (raw->navcount[i] == 0) continue;
        int week = 0;
        const double sow = time2gpst(raw->navtime[i], &week);
        if (week < kFullWeekMin) {
            raw->navcount[i] = 0;
            continue;
        }
        const double diff = tow - sow;
        trace(2, "iter%d: %.3f\n", i, diff);
        // The second test covers a week change: tow 0.05 against 604799.98 differs by -604799.93,
        // which plus 604800 is 0.07 and matches.
        if (std::fabs(diff) < kMatch || std::fabs(diff + kWeekSeconds) < kMatch) j = i;
    }
    if (j >= 0) {
        raw->navcount[j]++;
        m_badupdate.store(0);
        // Without a week the proof is weaker, so six counts are needed, and a rival that has been
        // confirmed itself stays.
        if (raw->navcount[j] >= 6 && raw->navcount[1 - j] == 1) raw->navcount[1 - j] = 0;
        return 0;
    }
    // A weekless contradiction counts only when both places are taken. It clears nothing here; the
    // test at the start of updatetime does so once the counter is above 10.
    if (raw->navcount[0] != 0 && raw->navcount[1] != 0) m_badupdate.fetch_add(1);
    return 0;
}

void NavTime_Snapshot(const RawState* raw, NavTimeCandidates* out) {
    if (!out) return;
    *out = NavTimeCandidates{};
    // out is already zeroed, so a null raw gives two candidates with count 0.
    if (!raw) return;
    std::lock_guard<std::mutex> hold(g_navTimeLock);
    for (int i = 0; i < 2; i++) {
        out->time[i] = raw->navtime[i];
        out->tick[i] = raw->navtick[i];
        out->count[i] = raw->navcount[i];
    }
}

void NavTime_ClearCounts(RawState* raw) {
    if (!raw) return;
    std::lock_guard<std::mutex> hold(g_navTimeLock);
    // A count of 0 marks a free place, so the old times and ticks need no clearing.
    raw->navcount[0] = raw->navcount[1] = 0;
}

int NavTime_BadUpdates() {
    return m_badupdate.load();
}

void NavTime_ResetBadUpdates() {
    m_badupdate.store(0);
}
