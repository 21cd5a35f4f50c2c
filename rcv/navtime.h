// Receiver time from navigation data: the two candidate times that GPS and BeiDou
// subframe boundaries confirm, kept in the master's RawState (navtime, navtick,
// navcount).
//
// The candidates are written by the navigation task and read by the interrupt and
// observation tasks.  Every access goes through the functions below, which take
// one module-wide lock, so a reader always takes time, tick and count of one state
// of a candidate.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"

struct RawState;

// Confirms t (GPS time of a subframe's end; week 0 or below 1358 for a weekless
// time) against the candidates, or enters it as one.  The result is 0 and not used.
int updatetime(RawState* raw, GnssTime t);

// One consistent copy of both candidates.
struct NavTimeCandidates {
    GnssTime time[2];
    uint64_t tick[2];
    uint32_t count[2];
};
void NavTime_Snapshot(const RawState* raw, NavTimeCandidates* out);
// Clears both confirmation counts (a time reset or a distrusted navigation time).
void NavTime_ClearCounts(RawState* raw);

// The count of consecutive contradictions (m_badupdate), for tests.
int NavTime_BadUpdates();
void NavTime_ResetBadUpdates();
