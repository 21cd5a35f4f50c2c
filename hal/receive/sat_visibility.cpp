/*
 * Predicts which satellites the receiver can see and turns that into the search table uploaded to
 * both basebands. CalcSatVis2 propagates each usable almanac to the latest epoch time, fills one
 * record per satellite system with elevation, azimuth and Doppler, then hands the records to
 * SetBPSatVis. That builds the 256-byte table, traces it, and uploads it only if it differs from
 * the remembered one, which is the sole state kept here and has its own lock. The position of a
 * system in kAreas is its index everywhere: in the records, in the exclusion masks and in the
 * table loops.
 */
#include "hal/receive/sat_visibility.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/receive/state.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr double kR2D = 57.29577951308232;

// One system's stretch of the search table: `first` is its byte offset, `count` its number of
// satellites, and `carrier` the frequency in Hz that turns range rate into Doppler.
struct Area {
    int sys;
    int first;
    int count;
    char letter;
    double carrier;
};
// By block / search-table position.
constexpr Area kAreas[kSatVis2Systems] = {
    {.sys = SYS_GPS, .first = 64, .count = 32, .letter = 'G', .carrier = 1575420000.0},
    {.sys = SYS_GLO, .first = 96, .count = 24, .letter = 'R', .carrier = 1602000000.0},
    {.sys = SYS_SBS, .first = 200, .count = 56, .letter = 'S', .carrier = 1575420000.0},
    {.sys = SYS_GAL, .first = 128, .count = 36, .letter = 'E', .carrier = 1575420000.0},
    {.sys = SYS_CMP, .first = 0, .count = 64, .letter = 'C', .carrier = 1561098000.0},
    {.sys = SYS_QZS, .first = 176, .count = 10, .letter = 'J', .carrier = 1575420000.0},
    {.sys = SYS_IRN, .first = 192, .count = 7, .letter = 'I', .carrier = 1176450000.0},
};
// These two must follow the order of kAreas, as the GLONASS and QZSS special cases are chosen by
// them.
constexpr int kGloBlock = 1;
constexpr int kQzsBlock = 5;

// Returns -1 for a system without a table area; CalcSatVis2 skips such satellites.
int blockOf(int sys) {
    for (int b = 0; b < kSatVis2Systems; b++)
        if (kAreas[b].sys == sys) return b;
    return -1;
}

// The table written to the basebands last (all zero at start).
std::mutex g_lastLock;
uint8_t m_lastvalid[256];

}  // namespace

// Exclusions are written first, then elevations, and GLONASS is regrouped last because it reads
// the finished slot bytes.
void MakeSatSearchTable(const SatVis2Record* vis, const SatSearchSettings* settings, uint8_t table[256]) {
    std::memset(table, 0, 256);
    for (int b = 0; b < kSatVis2Systems; b++) {
        const Area& a = kAreas[b];
        uint8_t* area = table + a.first;
        if (!(settings->sysMask & static_cast<uint32_t>(a.sys))) {
            std::memset(area, 0x80, static_cast<size_t>(a.count));
            continue;
        }
        // The bound of 64 also keeps the shift within a 64-bit mask.
        for (int i = 0; i < a.count && i < 64; i++)
            if ((settings->excluded[b] >> i) & 1u) area[i] = 0x80;
        const SatVis2Record& r = vis[b];
        if (!r.visible) continue;
        const int n = r.count < kSatVis2Max ? r.count : kSatVis2Max;
        for (int k = 0; k < n; k++) {
            const SatVis2Entry& e = r.entries[k];
            const int i = e.prn - (b == kQzsBlock ? 193 : 1);
            // A byte already at 0x80 is final, so a good elevation can't bring back an excluded
            // satellite.
            if (i < 0 || i >= a.count || area[i] == 0x80) continue;
            if (e.elevation <= 0.0) {
                area[i] = 0x80;
            } else if (((settings->excludedUnhealthy[b] >> i) & 1u) && e.health != 0) {
                area[i] = 0x80;
            } else {
                // Elevation is above zero here, so the rounded value is at least 1 and can't be
                // mistaken for 0x80. For example, 12.3 degrees gives 13 and the byte 0x8D.
                double c = std::ceil(e.elevation);
                if (c > 90.0) c = 90.0;
                area[i] = static_cast<uint8_t>(0x80 | static_cast<int>(c));
            }
        }
    }
    // GLONASS by frequency channel.
    uint8_t rowA[14][2] = {}, rowB[14][2] = {};
    // Up to here the GLONASS bytes stand by slot, from 96 on. They are copied into rowA and rowB
    // before the last loop overwrites the same area by channel.
    const SatVis2Record& g = vis[kGloBlock];
    const int n = g.count < kSatVis2Max ? g.count : kSatVis2Max;
    for (int k = 0; k < n; k++) {
        const SatVis2Entry& e = g.entries[k];
        if (e.gloFreq < -7 || e.gloFreq > 6 || e.prn < 1 || e.prn > 24) continue;
        const int c = e.gloFreq + 7;
        const uint8_t pair[2] = {table[kAreas[kGloBlock].first + e.prn - 1], static_cast<uint8_t>(e.prn)};
        // Two GLONASS satellites can share a frequency channel: the first goes to rowA, a later
        // one to rowB.
        if (rowA[c][0] == 0) {
            std::memcpy(rowA[c], pair, 2);
        } else {
            std::memcpy(rowB[c], pair, 2);
        }
    }
    for (int c = 0; c < 14; c++) {
        uint8_t byte = rowA[c][0], slot = rowA[c][1];
        // A visible second satellite takes the channel: 0x80 with slot 3 and 0x9E with slot 7 give
        // 0x9E and slot 7. If the only known satellite is at 0x80, the channel becomes 0, no
        // information, rather than do not expect.
        if (rowB[c][0] > 0x80) {
            byte = rowB[c][0];
            slot = rowB[c][1];
        } else if (rowB[c][0] == 0 && rowA[c][0] == 0x80) {
            byte = 0;
            slot = rowB[c][1];
        }
        table[96 + c] = byte;
        table[110 + c] = slot;
    }
}

// Builds two lines with equal column widths, so each value stands under its satellite. Bytes of 0
// are left out, while 0x80 prints as 0.
void ShowSatValid(const uint8_t* table) {
    if (!table || gettracelevel() < 1) return;
    for (int b = 0; b < kSatVis2Systems; b++) {
        const Area& a = kAreas[b];
        std::string ids, vals;
        char t[32];
        if (b == kGloBlock) {
            for (int c = 0; c < 14; c++) {
                if (!table[96 + c]) continue;
                const int k = c - 7;
                std::snprintf(t, sizeof t, "%c%02d%c%d ", 'R', table[110 + c], k >= 0 ? '+' : '-',
                              k < 0 ? -k : k);
                ids += t;
                std::snprintf(t, sizeof t, " %4d ", table[96 + c] & 0x7F);
                vals += t;
            }
        } else {
            for (int i = 0; i < a.count; i++) {
                const uint8_t v = table[a.first + i];
                if (!v) continue;
                if (b == 2) {
                    std::snprintf(t, sizeof t, "%03d ", 120 + i);
                } else {
                    std::snprintf(t, sizeof t, "%c%02d ", a.letter, i + 1);
                }
                ids += t;
                std::snprintf(t, sizeof t, " %2d ", v & 0x7F);
                vals += t;
            }
        }
        trace(1, "%s\n", ids.c_str());
        trace(1, "%s\n", vals.c_str());
    }
}

void ResetSatSearchTable() {
    std::lock_guard<std::mutex> hold(g_lastLock);
    // After this, the next table with any non-zero byte counts as changed and is uploaded.
    std::memset(m_lastvalid, 0, sizeof m_lastvalid);
}

int SetBPSatVis(const SatVis2Record* vis, const SatSearchSettings* settings) {
    if (!vis || !settings) return 0;
    uint8_t table[256];
    MakeSatSearchTable(vis, settings, table);
    ShowSatValid(table);
    {
        // Comparing and storing under one lock keeps two callers from both taking the same table
        // as new. The lock is released before the uploads.
        std::lock_guard<std::mutex> hold(g_lastLock);
        if (std::memcmp(table, m_lastvalid, sizeof table) == 0) return 0;
        std::memcpy(m_lastvalid, table, sizeof table);
    }
    trace(1, "update valid\n");
    PtlBp_SetSatVis(table, 0);
    PtlBp_SetE1Code(table + 128, 0);
    PtlBp_SetSatVis(table, 1);
    return PtlBp_SetE1Code(table + 128, 1);
}

int CalcSatVis2(HalState* state) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return 0;
    Solution ref;
    std::memcpy(&ref, hal->visSolution, sizeof ref);
    // Leaves before the records are cleared, so the previous visibility stays in place.
    if (ref.stat == 0) return 0;
    SatVis2Record* vis = hal->satVis2;
    std::memset(vis, 0, sizeof hal->satVis2);
    const GnssTime now = hal->epochTime;
    int week = 0;
    const double sow = time2gpst(now, &week);
    vis[0].week = week;
    vis[0].seconds = sow;
    if (week == 0) return 0;
    for (int b = 0; b < kSatVis2Systems; b++) {
        vis[b].week = week;
        vis[b].seconds = sow;
        vis[b].system = b;
        vis[b].visible = 0;
        // Assumed complete until a satellite of the system turns out to have no usable almanac.
        vis[b].almanacComplete = 1;
    }
    double pos[3];
    ecef2pos(ref.rr, pos);
    trace(1, "VIS @ %s %.6f %.6f %.2f\n", time_str(now, 0), pos[0] * kR2D, pos[1] * kR2D, pos[2]);
    const Almanac* alm = reinterpret_cast<const Almanac*>(hal->almanac);
    int total = 0;
    for (int sat = 1; sat <= kMaxSat; sat++) {
        int prn = 0;
        const int b = blockOf(satsys(sat, &prn));
        if (b < 0) continue;
        SatVis2Record& r = vis[b];
        Almanac a;
        std::memcpy(&a, &alm[sat - 1], sizeof a);
        // Written as a negated comparison so that a NaN axis is rejected too.
        if (a.week < 0 || !(a.semiMajorAxis > 0.0)) {
            r.almanacComplete = 0;
            continue;
        }
        double rs[3], rs1[3], dts = 0.0;
        alm2pos(now, &a, rs, &dts);
        if (rs[0] == 0.0) {
            r.almanacComplete = 0;
            continue;
        }
        // Means that a position could be computed for some satellite of the system, not that one
        // is above the horizon. MakeSatSearchTable ignores the entries of a system without it.
        r.visible = 1;
        // A second position one second later makes the plain difference a velocity in m/s.
        alm2pos(timeadd(now, 1.0), &a, rs1, &dts);
        const double v[3] = {rs1[0] - rs[0], rs1[1] - rs[1], rs1[2] - rs[2]};
        double e[3], azel[2];
        geodist(rs, ref.rr, e);
        satazel(pos, e, azel);
        // Satellite velocity along the line of sight, positive when moving away; the receiver's
        // own motion is not included.
        const double rate = dot(v, e, 3);
        if (r.count >= kSatVis2Max) continue;
        const double lam = kLight / kAreas[b].carrier;
        // Satellites below the horizon are stored as well, since their negative elevation is what
        // becomes 0x80 in the table.
        SatVis2Entry& en = r.entries[r.count++];
        en.prn = static_cast<uint16_t>(prn);
        en.gloFreq = a.gloChannel;
        en.health = static_cast<uint32_t>(static_cast<int32_t>(a.health));
        en.elevation = azel[1] * kR2D;
        en.azimuth = azel[0] * kR2D;
        // A satellite receding at 500 m/s on 1575.42 MHz (wavelength about 0.1903 m) gives about
        // -2628 Hz.
        en.trueDoppler = -rate / lam;
        // Adds the receiver clock's drift, taken as a range rate in m/s, to get the Doppler the
        // receiver would observe.
        en.appDoppler = en.trueDoppler + ref.ddtr / lam;
        total++;
        if (gettracelevel() >= 3) trace(3, "%s %5.1f\n", satid(sat), en.elevation);
    }
    // Block 0 is GPS: without a single GPS position, no system's almanac is reported complete.
    if (!vis[0].visible)
        for (int b = 0; b < kSatVis2Systems; b++) vis[b].almanacComplete = 0;
    SetBPSatVis(vis, &hal->satSearch);
    return total;
}
