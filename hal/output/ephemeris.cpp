// Navigation-data output: new ephemerides, almanacs and ionosphere/UTC records when
// they change, the per-system round robin that serves one ephemeris per due call,
// and the RTCM round robin of a port.
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/output/state.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/log_packers.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "ptl/command_tables.h"

namespace {

// Round-robin position per system (last served satellite index, 0 at start); only
// the packing task serves ephemerides, the atomics keep tests and tasks apart.
std::atomic<int> g_lastServed[6];

struct SystemRow {
    int sys;
    int count;     // satellites of the round robin
    int firstPrn;  // PRN of index 1
    int rr;        // round-robin slot
};
// Index k stands for PRN firstPrn + k - 1, so SYS_QZS runs from 193 to 202. Each rr must be unique
// and below the size of g_lastServed.
constexpr SystemRow kSystems[] = {
    {SYS_GPS, 32, 1, 0}, {SYS_GLO, 27, 1, 1}, {SYS_GAL, 36, 1, 2}, {SYS_QZS, 10, 193, 3}, {SYS_CMP, 63, 1, 4},
};

const SystemRow* RowOf(int sys) {
    for (const SystemRow& r : kSystems)
        if (r.sys == sys) return &r;
    return nullptr;
}

// What the navigation-data packer of a row serves, and for which system.
NavKind NavOf(int logIndex, int* sys) {
    const LogPackerFns* e = ProcPackDist_PackerOf(logIndex);
    // On this path sys is left untouched, so callers set it to 0 beforehand.
    if (!e || !e->record) return NavKind::kNone;
    *sys = e->sys;
    return e->nav;
}

// The first row whose packer serves `kind` of the system, -1 for none.
int NavRow(NavKind kind, int sys) {
    // Row order decides when several rows match.
    for (int row = 0; row < kLogTableNum; ++row) {
        int s = 0;
        if (NavOf(row, &s) == kind && s == sys) return row;
    }
    return -1;
}

// Every ephemeris log of the system (in row order) gets the new record.
void SendSystemEph(HalState* hal, int sys, const Ephemeris* eph, const GloEphemeris* geph, uint8_t* out) {
    for (int row = 0; row < kLogTableNum; ++row) {
        int s = 0;
        if (NavOf(row, &s) == NavKind::kEphemeris && s == sys) ProcPackDist_SendEph(hal, row, eph, geph, out);
    }
}

// Takes the record of index k (1-based) of a system from channel 6; true when it
// belongs to that satellite and its toe lies within 7,200 s of t.
bool TakeUsable(const SystemRow& row, int k, GnssTime t, Ephemeris* eph, GloEphemeris* geph) {
    const int prn = row.firstPrn + k - 1;
    const int sat = satno(row.sys, prn);
    if (sat <= 0) return false;
    // GLONASS records are filed in the channel under their PRN, all others under the satellite
    // number.
    if (row.sys == SYS_GLO) {
        if (ProcSHM_Pop_Msg(SHM_CH_NAV, prn, geph, sizeof *geph) != 1) return false;
        // The stored number is compared because a slot may hold something other than this
        // satellite's record. An age of exactly 7,200 s still passes. After a false return the
        // output records may hold rejected data.
        return geph->sat == sat && std::fabs(timediff(geph->toe, t)) <= 7200.0;
    }
    if (ProcSHM_Pop_Msg(SHM_CH_NAV, sat, eph, sizeof *eph) != 1) return false;
    return eph->sat == sat && std::fabs(timediff(eph->toe, t)) <= 7200.0;
}

void ServeEphemeris(HalState* hal, int logIndex, const void* record, GnssTime ttr, uint8_t* out) {
    RecordPackager p = ProcPackDist_RecordPackager(logIndex);
    if (!p) return;
    // The one out buffer is refilled for each port, since header and format follow the port's
    // subscription; each log must be sent before the next is built.
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (!ProcPackDist_PortTakesLogs(hal, slot)) continue;
        LogSubscription sub{};
        if (!ProcOutCtl_GetOutputEnable(hal->streams[slot].portId, logIndex, 1, &sub)) continue;
        LogHeaderInfo hd{};
        SetLogHead(sub.port, &hd, logIndex, ttr);
        int n = p(&sub, out, &hd, record, 1);
        if (n > 0) ProcPackDist_Send2Stream(hal, slot, -1, out, n, 1);
    }
}

}  // namespace

void ProcPackDist_ResetRoundRobin() {
    // With 0 stored, the next search of each system starts at index 1.
    for (auto& r : g_lastServed) r.store(0);
}

// Looks for the next satellite with a usable record after the last one served, wrapping round
// once, and stores its index. With GPS at 5 it tries 6 to 32, then 1 to 4. If nothing is found the
// position stays where it was and the result is 0.
int ProcPackDist_GetNewEph(int sys, Ephemeris* eph, GloEphemeris* geph, GnssTime t) {
    const SystemRow* row = RowOf(sys);
    if (!row || !eph || !geph) return 0;
    const int last = g_lastServed[row->rr].load();
    for (int k = last + 1; k <= row->count; ++k) {
        if (TakeUsable(*row, k, t, eph, geph)) {
            g_lastServed[row->rr].store(k);
            return 1;
        }
    }
    if (last >= 2) {
        // The last served index is left out of the second pass, so the same satellite is not
        // returned twice in a row. With last at 0 or 1 there is nothing before it to try.
        for (int k = 1; k < last; ++k) {
            if (TakeUsable(*row, k, t, eph, geph)) {
                g_lastServed[row->rr].store(k);
                return 1;
            }
        }
    }
    return 0;
}

// Gives -1 when there is no record for the satellite, 0 when its toe is more than 7,200 s from t,
// 2 when it is in time but flagged unhealthy, and 1 when it can be used.
int ProcPackDist_CheckEphValid(const NavData* nav, int sat, GnssTime t) {
    if (!nav || sat < 1 || sat > kMaxSat) return -1;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    double toe;
    int health;
    if (sys == SYS_GLO) {
        // The GLONASS array is indexed by PRN and bounded by ng, the other one by satellite number
        // and bounded by n.
        if (!nav->geph || prn < 1 || prn > nav->ng) return -1;
        const GloEphemeris& g = nav->geph[prn - 1];
        if (g.sat != sat) return -1;
        toe = timediff(g.toe, t);
        health = g.health;
    } else {
        if (!nav->eph || sat > nav->n) return -1;
        const Ephemeris& e = nav->eph[sat - 1];
        if (e.sat != sat) return -1;
        toe = timediff(e.toe, t);
        health = e.health;
    }
    // Age comes before health, so an unhealthy record 7,201 s away gives 0 and not 2.
    if (std::fabs(toe) > 7200.0) return 0;
    return health != 0 ? 2 : 1;
}

// Unlike ProcPackDist_GetNewEph, this keeps its position per port, in satellite numbers, and reads
// the port's own navigation data. The record is changed, so the caller holds the stream lock.
int ProcPackDist_Protocol_GetNextSat(RtcmControl* rtcm, int sys) {
    if (!rtcm) return 0;
    // The order fixes which element of nextEphemerisSatellite belongs to which system; reordering
    // would mix up the positions.
    static constexpr int kSys[6] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, 0x40};
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (kSys[i] == sys) index = i;
    if (index < 0) return 0;
    const int last = rtcm->nextEphemerisSatellite[index];
    auto usable = [&](int sat) {
        // The walk covers all satellite numbers, so those of other systems are skipped here. Only
        // result 1 counts, which also shuts out unhealthy satellites.
        return satsys(sat, nullptr) == sys &&
               ProcPackDist_CheckEphValid(&rtcm->navigation, sat, rtcm->epochTime) == 1;
    };
    for (int sat = last + 1; sat <= kMaxSat; ++sat) {
        if (usable(sat)) return rtcm->nextEphemerisSatellite[index] = sat;
    }
    if (last >= 1) {
        // This pass includes last itself: if satellite 12 was served last and is the only usable
        // one, it is returned again.
        for (int sat = 1; sat <= last; ++sat) {
            if (usable(sat)) return rtcm->nextEphemerisSatellite[index] = sat;
        }
    }
    return 0;
}

void ProcPackDist_SendEph(HalState* hal, int logIndex, const Ephemeris* eph, const GloEphemeris* geph,
                          uint8_t* out) {
    if (!hal || !out) return;
    int sys = 0;
    // The system of the row decides which record is read. The header time is the record's own, tof
    // for GLONASS and ttr otherwise.
    if (NavOf(logIndex, &sys) == NavKind::kEphemeris && sys == SYS_GLO) {
        if (geph) ServeEphemeris(hal, logIndex, geph, geph->tof, out);
    } else if (eph) {
        ServeEphemeris(hal, logIndex, eph, eph->ttr, out);
    }
}

void ProcPackDist_Changed(HalState* state, int value) {
    HalOutputState* hal = OutputState(state);
    if (!hal) return;
    uint8_t out[kPackOutSize];
    // The value encodes what changed: 1101 to 1298 is the ephemeris of satellite value - 1100,
    // 1299 the ionosphere/UTC record, 1301 to 1498 the almanac of satellite value - 1300. So 1133
    // means the ephemeris of satellite 33.
    if (value >= 1101 && value <= 1298) {
        const int sat = value - 1100;
        int prn = 0;
        const int sys = satsys(sat, &prn);
        if (sys == SYS_GLO) {
            GloEphemeris g;
            if (ProcSHM_Pop_Msg(SHM_CH_NAV, prn, &g, sizeof g) == 1)
                SendSystemEph(hal, sys, nullptr, &g, out);
            return;
        }
        Ephemeris e;
        if (!sys || ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &e, sizeof e) != 1) return;
        SendSystemEph(hal, sys, &e, nullptr, out);
        return;
    }
    int logIndex = -1;
    const void* record = nullptr;
    IonUtcRecord ion;
    if (value == 1299) {
        // Slot 0 of the navigation channel holds the ionosphere/UTC record, since satellite
        // numbers start at 1.
        if (ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &ion, sizeof ion) != 1) return;
        logIndex = NavRow(NavKind::kIonUtc, 0);
        record = &ion;
    } else if (value >= 1301 && value <= 1498) {
        const int sat = value - 1300;
        logIndex = NavRow(NavKind::kAlmanac, satsys(sat, nullptr));
        // Points into the shared state without a copy, so the packers below read the almanac as it
        // stands at that moment.
        record = hal->almanac[sat - 1];
    }
    RecordPackager p = ProcPackDist_RecordPackager(logIndex);
    if (logIndex < 0 || !p) return;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (!ProcPackDist_PortTakesLogs(hal, slot)) continue;
        LogSubscription sub{};
        if (!ProcOutCtl_GetOutputEnable(hal->streams[slot].portId, logIndex, 1, &sub)) continue;
        LogHeaderInfo hd{};
        // These logs are stamped with the receiver's current epoch, whereas ephemeris logs carry
        // the time of their record.
        SetLogHead(sub.port, &hd, logIndex, hal->epochTime);
        int n = p(&sub, out, &hd, record, 1);
        if (n > 0) ProcPackDist_Send2Stream(hal, slot, -1, out, n, 1);
    }
}

int ProcPackDist_PackNavData(const HalOutputState* hal, const SolutionRecord* sol, const LogSubscription* sub,
                             uint8_t* out) {
    RecordPackager p = ProcPackDist_RecordPackager(sub->logIndex);
    if (!p) return 0;
    const GnssTime t = sol->pos.sol.time;
    LogHeaderInfo hd{};
    SetLogHead(sub->port, &hd, sub->logIndex, t);
    int sys = 0;
    const NavKind kind = NavOf(sub->logIndex, &sys);
    if (kind == NavKind::kEphemeris) {
        if (sub->trigger == 1) return 0;  // ONCHANGED: served when the data change
        Ephemeris e;
        GloEphemeris g;
        // The position is kept per system, not per port, so two subscriptions due in the same
        // epoch get successive usable satellites, not the same one.
        if (!ProcPackDist_GetNewEph(sys, &e, &g, t)) return 0;
        return p(sub, out, &hd, sys == SYS_GLO ? static_cast<const void*>(&g) : &e, 1);
    }
    if (kind == NavKind::kAlmanac) {
        if (sub->trigger == 1) return 0;
        if (!hal) return 0;
        // n can reach the satellite count of the system, 63 for SYS_CMP, so HAL_ALMANAC_NUM must
        // not be smaller than the largest count in kSystems.
        uint8_t list[HAL_ALMANAC_NUM][HAL_ALMANAC_SIZE];
        int n = 0;
        const SystemRow* row = RowOf(sys);
        for (int k = 1; row && k <= row->count; ++k) {
            const int sat = satno(sys, row->firstPrn + k - 1);
            if (sat < 1) continue;
            int16_t first;
            // An almanac entry begins with its satellite number as 16 bits. An entry whose number
            // differs from its place is taken as not filled and left out, so the list is packed
            // without gaps.
            std::memcpy(&first, hal->almanac[sat - 1], sizeof first);
            if (first == sat) std::memcpy(list[n++], hal->almanac[sat - 1], HAL_ALMANAC_SIZE);
        }
        // A list carries its count: asked ONCE, the log goes out even with none in it.
        return n || sub->trigger == kTrigOnce ? p(sub, out, &hd, list, n) : 0;
    }
    if (kind == NavKind::kIonUtc) {
        IonUtcRecord ion;
        if (ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &ion, sizeof ion) != 1) return 0;
        return p(sub, out, &hd, &ion, 1);
    }
    return 0;
}
