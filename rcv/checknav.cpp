/*
 * Decides whether a newly decoded broadcast ephemeris should be stored and whether two orbit
 * sources agree with each other. CheckEphData tests time, orbit content and identity against the
 * navigation arrays in RawState; it leaves storing to the caller but may write a new non-zero
 * health into the held record. CheckSvhInToeNoChange does that health step alone and also covers
 * GLONASS. The four comparison functions keep no state: they compute both positions and clocks at
 * one common epoch and compare the differences in metres.
 */
#include "rcv/checknav.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "rcv/raw_state.h"
#include "runtime/trace.h"

namespace {

constexpr double kLight = 299792458.0;

bool ephAll(const RawState* raw) {
    return std::strstr(raw->opt, "-EPHALL") != nullptr;
}

// Null means that nothing can be held for this satellite, which callers answer with 1. The
// capacity nmax is tested as well as the number, since the array may be shorter than kMaxSat.
Ephemeris* heldEph(RawState* raw, int sat) {
    if (sat < 1 || sat > kMaxSat || !raw->nav.eph || raw->nav.nmax < sat) return nullptr;
    return &raw->nav.eph[sat - 1];
}

GloEphemeris* heldGeph(RawState* raw, int sat) {
    int slot = 0;
    if (satsys(sat, &slot) != SYS_GLO || slot < 1 || slot > kNSatGlo || !raw->nav.geph ||
        raw->nav.ngmax < slot)
        return nullptr;
    return &raw->nav.geph[slot - 1];
}

double dist3(const double* a, const double* b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

int CheckEphData(RawState* raw, int sat, Ephemeris eph, int system) {
    if (!raw || system == SYS_GLO) return 0;
    // 1. Time.
    if (raw->flag >= 2) {
        // Runs from raw->flag 2 upwards; a toe more than two hours from the receiver time, before
        // or after, is rejected.
        const double dt = timediff(eph.toe, raw->time);
        if (std::fabs(dt) > 7200.0) {
            trace(2, "check eph time diff %.3f %s\n", dt, time_str(eph.toe, 0));
            return 0;
        }
    }
    // 2. Empty orbit.
    const int sys = satsys(sat, nullptr);
    // A semi-major axis near zero means no orbit was decoded. Such a record passes only for an
    // unhealthy GPS or BeiDou satellite with raw->flag at 2 or more, so that a health warning can
    // still get through.
    if (std::fabs(eph.semiMajorAxis) < 1.0) {
        if (eph.health == 0 || raw->flag < 2 || (sys != SYS_GPS && sys != SYS_CMP)) return 0;
        if (sys == SYS_CMP) {
            int week = 0;
            const double sow = time2bdt(gpst2bdt(raw->time), &week);
            // Start of the current BeiDou hour: second 7,500 gives 7,200. eph is a copy, so the
            // new toe serves the identity test below and does not reach the caller.
            eph.toe = bdt2gpst(bdt2time(week, std::floor(sow / 3600.0) * 3600.0));
        }
    }
    // 3.
    if (ephAll(raw)) return 1;
    // 4. Identity.
    Ephemeris* held = heldEph(raw, sat);
    if (!held) return 1;
    bool same;
    // Selected by the caller's code, not by sys, so QZSS passed as GPS is matched on both issue
    // numbers. BeiDou is matched on times within one second instead.
    switch (system) {
        case SYS_GPS:
            same = held->iode == eph.iode && held->iodc == eph.iodc;
            break;
        case SYS_GAL:
            same = held->iode == eph.iode && timediff(held->toe, eph.toe) == 0.0 &&
                   timediff(held->toc, eph.toc) == 0.0;
            break;
        case SYS_CMP:
            same = std::fabs(timediff(held->toe, eph.toe)) < 1.0 &&
                   std::fabs(timediff(held->toc, eph.toc)) < 1.0;
            break;
        case SYS_IRN:
            same = timediff(held->toe, eph.toe) == 0.0 && held->iode == eph.iode && held->iodc == eph.iodc;
            break;
        default:
            return 1;
    }
    if (!same) return 1;
    // 5. Health.
    if (held->health == eph.health) {
        trace(3, "check eph %s no change\n", satid(sat));
        return 0;
    }
    // A non-zero health reaches the held record at once, even if the caller does not store. A
    // return to 0 is left to the caller's store.
    if (eph.health != 0) held->health = eph.health;
    return 1;
}

int CheckSvhInToeNoChange(RawState* raw, int sat, int health) {
    if (!raw) return 0;
    if (satsys(sat, nullptr) == SYS_GLO) {
        GloEphemeris* g = heldGeph(raw, sat);
        if (!g) return 1;
        if (g->health == health) return 0;
        if (health != 0) g->health = health;
        return 1;
    }
    Ephemeris* e = heldEph(raw, sat);
    if (!e) return 1;
    if (e->health == health) return 0;
    if (health != 0) e->health = static_cast<int16_t>(health);
    return 1;
}

int CheckEph(const Ephemeris* a, const Ephemeris* b) {
    if (!a || !b || a->sat != b->sat || b->health != 0) return 2;
    const double ti = timediff(a->toe, b->toe);
    // a must be the later one, by less than four hours. With a at 12:00 and b at 10:00 they are
    // compared; swapped, the result is 2.
    if (!(ti > 0.0 && ti < 14400.0)) return 2;
    double ra[3], rb[3], da = 0, db = 0, va = 0, vb = 0;
    eph2pos(a->toe, a, ra, &da, &va);
    eph2pos(a->toe, b, rb, &db, &vb);
    // The clock difference is turned into metres, so the 200,000 m limit below is about 0.67 ms.
    const double dr = dist3(ra, rb), dt = (da - db) * kLight;
    if (dr > 1000.0 || std::fabs(dt) > 200000.0) {
        OruLog(2, "EPH%02d, diff | ti: %.3f rs: %.3f dts: %.3f", a->sat, ti, dr, dt);
        return 0;
    }
    return 1;
}

int CheckGloEph(const GloEphemeris* a, const GloEphemeris* b) {
    if (!a || !b || a->sat != b->sat || b->health != 0) return 2;
    const double ti = timediff(a->toe, b->toe);
    // Unlike CheckEph, either record may be the later one here.
    if (std::fabs(ti) >= 14400.0) return 2;
    double ra[3], rb[3], da = 0, db = 0, va = 0, vb = 0;
    geph2pos(a->toe, a, ra, &da, &va);
    geph2pos(a->toe, b, rb, &db, &vb);
    const double dr = dist3(ra, rb), dt = (da - db) * kLight;
    if (dr > 1000.0 || std::fabs(dt) > 200000.0) {
        OruLog(2, "GEPH%02d, diff | ti: %.3f rs: %.3f dts: %.3f", a->sat, ti, dr, dt);
        return 0;
    }
    return 1;
}

int CheckAlm(const Almanac* m, const Ephemeris* e) {
    if (!m || !e || m->sat != e->sat || e->health != 0) return 2;
    const double ti = timediff(e->toe, m->toa);
    // 14 days on either side of the almanac time. The 20 km position limit further down is wider
    // than for two ephemerides because an almanac is a coarse orbit.
    if (std::fabs(ti) >= 1209600.0) return 2;
    double re[3], rm[3], de = 0, dm = 0, ve = 0;
    eph2pos(e->toe, e, re, &de, &ve);
    alm2pos(e->toe, m, rm, &dm);
    const double dr = dist3(re, rm), dt = (de - dm) * kLight;
    if (dr > 20000.0 || std::fabs(dt) > 20000.0) {
        OruLog(2, "ALM%02d, diff | ti: %.3f rs: %.3f dts: %.3f", e->sat, ti, dr, dt);
        return 0;
    }
    return 1;
}

int CheckGloAlm(const Almanac* m, const GloEphemeris* g) {
    if (!m || !g || m->sat != g->sat || g->health != 0) return 2;
    const double ti = timediff(g->toe, m->toa);
    if (std::fabs(ti) >= 1209600.0) return 2;
    double rg[3], rm[3], dg = 0, dm = 0, vg = 0;
    geph2pos(g->toe, g, rg, &dg, &vg);
    alm2pos(g->toe, m, rm, &dm);
    const double dr = dist3(rg, rm), dt = (dg - dm) * kLight;
    // The position alone decides here; the clock difference appears only in the log line.
    if (dr > 20000.0) {
        OruLog(2, "ALM%02d, diff | ti: %.3f rs: %.3f dts: %.3f", g->sat, ti, dr, dt);
        return 0;
    }
    return 1;
}

void ClearLastEph() {}

Ephemeris* GetLastEph(int) {
    return nullptr;
}

int UpdateSatSvh(int, int) {
    return 0;
}
