// RTK server record: starting values and release.
#include "rcv/rtk_server.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gnss/paths.h"

namespace {

thread_local int t_failAt = 0;  // test hook: this allocation (1-based) fails
thread_local int t_allocs = 0;

// Counts the calls on this thread so the hook can pick one. In rtksvrinit, calls 1 to 4 are the
// four navigation tables and 5 to 10 the six observation sets.
void* ServerCalloc(size_t n, size_t size) {
    ++t_allocs;
    if (t_failAt > 0 && t_allocs == t_failAt) return nullptr;
    return calloc(n, size);
}

// The default options with the clock groups' observation slots set for the server's filters.
ProcessingOptions ServerOptions() {
    ProcessingOptions opt = prcopt_default;
    for (SlotIndex& group : opt.slot_index) {
        group.first = 0;
        group.second = 1;
        group.third = 2;
    }
    return opt;
}

}  // namespace

// Restarting the count makes n relative to the next allocation; rtksvrinit does not reset it.
void RtkSvr_FailAllocation(int n) {
    t_failAt = n;
    t_allocs = 0;
}

int rtksvrinit(RtkServer* svr) {
    tracet(3, "rtksvrinit:\n");
    ProcessingOptions opt = ServerOptions();
    // Zeroed pointers let rtksvrfree run on a partly built record, since free accepts null. Arrays
    // the record already owns must be released first, because their pointers are overwritten here.
    memset(svr, 0, sizeof(*svr));
    svr->solopt[0] = solopt_default;
    svr->solopt[1] = solopt_default;

    // slots 0, 1, 4, 2 in that order; slot 3 stays zero
    static constexpr struct {
        int slot;
        int mode;  // -1: the default mode
    } kSlots[] = {{0, -1}, {1, 9}, {4, 4}, {2, 10}};
    // Each slot starts from a fresh copy of opt, so a mode set for one slot does not carry into
    // the next.
    for (const auto& s : kSlots) {
        ProcessingOptions o = opt;
        if (s.mode >= 0) o.mode = s.mode;
        rtkinit(&svr->rtk[s.slot], &o);
    }

    NavData& nav = svr->nav;
    if (!(nav.eph = static_cast<Ephemeris*>(ServerCalloc(kRtkSvrEph, sizeof(Ephemeris)))) ||
        !(nav.geph = static_cast<GloEphemeris*>(ServerCalloc(kRtkSvrGloEph, sizeof(GloEphemeris)))) ||
        !(nav.seph = static_cast<SbasEphemeris*>(ServerCalloc(kRtkSvrSbasEph, sizeof(SbasEphemeris)))) ||
        !(nav.alm = static_cast<Almanac*>(ServerCalloc(kRtkSvrAlm, sizeof(Almanac))))) {
        tracet(1, "rtksvrinit: calloc error\n");
        return 0;
    }
    for (int i = 0; i < kRtkSvrEph; i++) clearEphemeris(nav.eph + i);
    for (int i = 0; i < kRtkSvrGloEph; i++) clearGloEphemeris(nav.geph + i);
    for (int i = 0; i < kRtkSvrAlm; i++) clearAlmanac(nav.alm + i);
    // Counts start equal to the capacities, so the cleared entries already count as present.
    nav.n = nav.nmax = kRtkSvrEph;
    nav.ng = nav.ngmax = kRtkSvrGloEph;
    nav.ns = nav.nsmax = kRtkSvrSbasEph;

    for (ObsSet& set : svr->obs) {
        set.data = static_cast<ObsData*>(ServerCalloc(kRtkSvrObsPerSet, sizeof(ObsData)));
        if (!set.data) {
            tracet(1, "rtksvrinit: calloc error\n");
            return 0;
        }
        // Set only once the array exists, so a set whose allocation failed keeps capacity 0.
        set.capacity = kRtkSvrObsPerSet;
    }

    svr->dvalue = 10.0;
    svr->lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    if (!svr->lock) consolePerror("semBCreate fail");
    return 1;
}

// Array pointers are nulled after release, so a repeated call does not free the arrays twice.
void rtksvrfree(RtkServer* svr) {
    free(svr->nav.eph);
    free(svr->nav.geph);
    free(svr->nav.seph);
    free(svr->nav.alm);
    svr->nav.eph = nullptr;
    svr->nav.geph = nullptr;
    svr->nav.seph = nullptr;
    svr->nav.alm = nullptr;
    for (ObsSet& set : svr->obs) {
        free(set.data);
        set.data = nullptr;
        set.count = set.capacity = 0;
    }
    for (int slot : {0, 1, 4, 2}) rtkfree(&svr->rtk[slot]);
}
