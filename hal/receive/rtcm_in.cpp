/*
 * Turns the RTCM 3 bytes received on a port into base-station data for MainApp. ProcRcv_Rtcm gives
 * the port's decoder one byte at a time and acts on the code each byte returns: observations go
 * through ProcRtcmIn_InputObs into the shared base epoch, while ephemerides, base position,
 * GLONASS biases and receiver type update their own places. ProcRtcmIn_InputObs runs in numbered
 * steps that decide, system by system, whether the new or the previous observations stay, then
 * correct and merge them. An epoch is pushed to shared memory once a position message of the same
 * station has come. One mutex guards the state which the ports' decoders share.
 */
#include "hal/receive/rtcm_in.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/receive/hooks.h"
#include "hal/receive/nav_task.h"
#include "hal/receive/epoch_intake.h"
#include "ipc/kxipc.h"
#include "rcv/glo_bias.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "stream/shm_station.h"
#include "stream/stream.h"
#include "platform/task_block.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr int kIdxSystems = 6;  // system indices 0-5

std::mutex g_rtcmLock;  // the RtcmInputState of the receiver state and the decoders' hand-over

int SysIdx(int sat) {
    return satsysindex(sat, nullptr);
}

// System bits of an index (index 0 stands for GPS and QZSS).
int IdxBits(int idx) {
    // Index 0 covers two systems, so holding it holds GPS and QZSS together. Index 5 and values
    // out of range give 0 and add nothing to a mask.
    static constexpr int kBits[kIdxSystems] = {SYS_GPS | SYS_QZS, SYS_GLO, SYS_GAL, SYS_CMP, SYS_IRN, 0};
    return idx >= 0 && idx < kIdxSystems ? kBits[idx] : 0;
}

// Keeps the entries for which keep() is true, in order; the new count.
template <class Keep>
int Filter(ObsData* list, int n, Keep keep) {
    // Works in place: m can't pass i, so an unread entry is not overwritten. Entries from the
    // returned count on are leftovers, and the caller must store the new count.
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (keep(list[i])) list[m++] = list[i];
    }
    return m;
}

// Compares by the code's text, not its number. Code 0 (no signal) matches nothing.
bool CodeIs(uint8_t code, const char* text) {
    const char* t = code ? code2obs(code, nullptr) : nullptr;
    return t && std::strcmp(t, text) == 0;
}

// A phase of zero means that none was measured.
bool HasPhase(double l) {
    return std::fabs(l) > 1e-9;
}

// The base's code-phase bias of a GLONASS code (RTCM 1230 order), 0 for other codes.
double CpbOf(const GloBiasSet& b, uint8_t code) {
    static constexpr const char* kCodes[4] = {"1C", "1P", "2C", "2P"};
    // The place in kCodes is also the index into cpb, so both must keep the same order.
    for (int i = 0; i < 4; ++i) {
        if (CodeIs(code, kCodes[i])) return b.cpb[i];
    }
    return 0.0;
}

// Adds the base's GLONASS biases to the first two frequencies. Biases are in metres and phases in
// cycles, hence the division by the channel's wavelength: channel 0 has 299792458 / 1.602e9 =
// 0.1871 m on the first frequency, so 0.0187 m adds about 0.1 cycle. Channels -7 to 7 map to table
// columns 0 to 14; an observation with another channel stays as it is.
void ApplyGloBias(const GloBiasSet& b, ObsData* o) {
    const int k = o->gloChannel;
    if (k < -7 || k > 7) return;
    const int col = k + 7;
    const double lam[2] = {kClight / (1.602e9 + k * 562500.0), kClight / (1.246e9 + k * 437500.0)};
    for (int f = 0; f < 2; ++f) {
        // Without a phase the frequency is skipped whole, its range included.
        if (o->phase[f] == 0.0) continue;
        // Installed code-phase biases take the place of the per-channel table and leave the range
        // alone.
        if (b.cpbInstalled) {
            o->phase[f] += CpbOf(b, o->code[f]) / lam[f];
        } else if (b.phaseFlags[col] & (1u << f)) {
            // Rows f of the table hold the range biases, rows 3 + f the phase biases.
            if (o->range[f] != 0.0) o->range[f] += b.bias[f][col];
            o->phase[f] += b.bias[3 + f][col] / lam[f];
        }
    }
}

}  // namespace

// Orders by satellite number: negative when a comes first. Both numbers become int before the
// subtraction, so the difference can go below zero.
int cmpdiffobs(const ObsData* a, const ObsData* b) {
    return static_cast<int>(a->sat) - static_cast<int>(b->sat);
}

// Learns from two epochs whether the base's Doppler has the sign of its phase change, and flips it
// if so. *state is 0 while undecided, 1 to leave the values, 2 to negate them. It must run before
// the new list is merged into the base epoch, which still has to hold the earlier phases.
void updatedopplersign(ObsData* list, int n, const ObsEpoch* base, int32_t* state) {
    if (!list || !base || !state || n < 1) return;
    if (*state == 0) {
        int matched = 0, zero = 0, agree = 0, opposite = 0;
        const int nb = std::min<int>(base->n, kObsEpochRecords);
        for (int i = 0; i < n; ++i) {
            const ObsData& o = list[i];
            const ObsData* b = nullptr;
            for (int j = 0; j < nb; ++j) {
                if (base->obs[j].sat == o.sat) {
                    b = &base->obs[j];
                    break;
                }
            }
            if (!b || o.phase[0] == 0.0 || b->phase[0] == 0.0) continue;
            int prn = 0;
            // BeiDou's geostationary satellites barely move against the base, so their Doppler is
            // too small to show a sign.
            if (satsys(o.sat, &prn) == SYS_CMP && (prn < 6 || prn > 58)) continue;
            const double h = timediff(o.time, b->time);
            if (h < 0.0 || h > 10.0) continue;
            ++matched;
            if (o.doppler[0] == 0.0f) {
                ++zero;
                continue;
            }
            // The satellite stays in matched without a vote, which makes the 80 percent share
            // below harder to reach.
            if (b->doppler[0] == 0.0f) continue;
            const double d = o.phase[0] - b->phase[0];
            // Mean Doppler times the interval is the expected phase change. With h = 1 s, Dopplers
            // of 998 and 1002 and a phase grown by 1000 cycles, off is 1000 and the satellite
            // votes for agree. The tolerance grows with h, so at h = 0 neither vote is possible.
            const double off = h * (static_cast<double>(o.doppler[0]) + b->doppler[0]) / 2.0;
            if (std::fabs(d - off) < 5.0 * h)
                ++agree;
            else if (std::fabs(d + off) < 5.0 * h)
                ++opposite;
        }
        // At least 11 satellites are needed, and with 11 at least 9 must vote alike. Doppler that
        // is zero throughout has no sign to correct and settles on 1. With no clear result the
        // state stays 0 and the next epoch tries again.
        if (matched > 10) {
            if (zero == matched)
                *state = 1;
            else if (agree > 0.8 * matched)
                *state = 2;
            else if (opposite > 0.8 * matched)
                *state = 1;
            else
                trace(1, "check doppler fail: %d %d %d %d\n", matched, zero, agree, opposite);
        }
    }
    // Not an else branch: a sign settled just above already applies to this list.
    if (*state == 2) {
        for (int i = 0; i < n; ++i) {
            for (float& d : list[i].doppler) {
                if (d != 0.0f) d = -d;
            }
        }
    }
}

namespace {

// The working list of one base epoch.
struct BaseList {
    ObsData obs[kRtcmMaxObs];
    int count = 0;
    // Station the list belongs to; for a released held epoch this is the station stored with it,
    // not that of the current message.
    int station = 0;
};

// 1. Working list: a complete epoch as it came, or, from a message of a split
// epoch, the held epoch whose closing message never came; false when none.
bool WorkingList(const ObsData* obs, int n, int complete, int result, int stationId, RtcmObsStash* pending,
                 BaseList* list) {
    list->station = stationId;
    // A complete epoch leaves the stash untouched.
    if (result == 1) {
        std::copy(obs, obs + n, list->obs);
        list->count = n;
        return true;
    }
    if (result != 4) return false;
    bool have = false;
    const int held = std::clamp<int>(pending->count, 0, kRtcmMaxObs);
    // The held epoch is released when the previous message left its epoch open and the new one is
    // more than 1 ms away from it. Messages for 100.000 s with no closing one, then one for
    // 101.000 s, release the 100.000 s epoch. A nonzero `complete` means the earlier epoch was
    // already closed, so it isn't given out twice.
    if (n > 0 && complete == 0 && held > 0 &&
        std::fabs(timediff(obs[0].time, pending->obs[0].time)) > 0.001) {
        std::copy(pending->obs, pending->obs + held, list->obs);  // an epoch whose closing message never came
        list->count = held;
        list->station = pending->status;
        have = true;
    }
    // The stash is replaced, not extended, and this has to follow the copy above, which reads the
    // same buffer.
    std::copy(obs, obs + n, pending->obs);
    pending->count = n;
    pending->status = stationId;
    return have;
}

// 2a. GPS and QZSS stay together: the held systems M and the list made to agree.
int KeepGpsWithQzss(const ObsEpoch* base, int prevN, BaseList* list, int M) {
    // On entry M has the systems seen before but absent from the new list. If GPS is absent, new
    // QZSS observations are dropped and the previous ones of both systems stay, so the two don't
    // come from different epochs.
    if ((M & SYS_GPS) && !(M & SYS_QZS)) {
        list->count = Filter(list->obs, list->count,
                             [](const ObsData& o) { return satsys(o.sat, nullptr) != SYS_QZS; });
        return M | SYS_QZS;
    }
    if ((M & SYS_QZS) && !(M & SYS_GPS)) {
        const ObsData* q = nullptr;
        for (int j = 0; j < prevN && !q; ++j) {
            if (satsys(base->obs[j].sat, nullptr) == SYS_QZS) q = &base->obs[j];
        }
        const int count = list->count;
        // The -1 makes the test below fail when there is no earlier QZSS observation or the list
        // is empty.
        const double dt = q && count > 0 ? timediff(list->obs[0].time, q->time) : -1.0;
        // New GPS data waits for QZSS for less than 5 s. With QZSS last seen at 100 s, GPS of 101
        // s is dropped and the old pair held; at 105 s the new GPS is taken. Held observations
        // keep their own time, so the wait does end.
        if (q && count > 0 && dt >= 0.0 && dt < 5.0) {
            list->count =
                Filter(list->obs, count, [](const ObsData& o) { return satsys(o.sat, nullptr) != SYS_GPS; });
            return M | SYS_GPS;
        }
        // QZSS has been gone too long: its old observations are given up so that GPS can move on.
        return M & ~SYS_QZS;
    }
    return M;
}

// 2b. Degradation per system: a system whose new epoch lost three or more
// phases (or gained slips) against the previous one, soon after it, is held.
int HoldDegradedSystems(const ObsEpoch* base, int prevN, int nfreq, double maxtdiff, const GnssTime* last,
                        const bool* hasLast, BaseList* list, int M) {
    // Per system index: phases in the new list, phases in the previous epoch, and new signals
    // flagged in the low two lli bits.
    int pNew[kIdxSystems] = {}, pOld[kIdxSystems] = {}, c[kIdxSystems] = {};
    for (int i = 0; i < list->count; ++i) {
        const ObsData& o = list->obs[i];
        const int s = SysIdx(o.sat);
        if (s < 0 || s >= kIdxSystems) continue;
        int prn = 0;
        const int sys = satsys(o.sat, &prn);
        for (int f = 0; f < nfreq; ++f) {
            if (HasPhase(o.phase[f])) ++pNew[s];
            if (!(o.lli[f] & 3)) continue;
            const uint8_t code = o.code[f];
            // Flags on these signals don't count towards holding a system.
            if (CodeIs(code, "2P") || CodeIs(code, "2W")) continue;
            if (sys == SYS_CMP && prn >= 17 && CodeIs(code, "7I")) continue;
            ++c[s];
        }
    }
    for (int j = 0; j < prevN; ++j) {
        const int s = SysIdx(base->obs[j].sat);
        if (s < 0 || s >= kIdxSystems) continue;
        for (int f = 0; f < nfreq; ++f) {
            if (HasPhase(base->obs[j].phase[f])) ++pOld[s];
        }
    }
    // The count is tested on each round because a rejected system may have emptied the list, and
    // obs[0] is read below.
    for (int s = 0; s < kIdxSystems && list->count > 0; ++s) {
        if (!hasLast[s]) continue;
        const double dt = timediff(list->obs[0].time, last[s]);
        // With 20 phases before, 18 now and one flagged signal, 20 - 18 + 1 = 3 and the system is
        // held. This lasts for less than a quarter of maxtdiff, 7.5 s at the default of 30; after
        // that the weaker epoch is accepted as the new state.
        if (pNew[s] >= 1 && pOld[s] >= 1 && dt > 0.0 && pOld[s] - pNew[s] + c[s] >= 3 &&
            dt < maxtdiff / 4.0) {
            list->count =
                Filter(list->obs, list->count, [s](const ObsData& o) { return SysIdx(o.sat) != s; });
            trace(3, "reject rtcm%d: %d %d %d\n", s, pNew[s], pOld[s], c[s]);
            M |= IdxBits(s);
        }
    }
    return M;
}

// 2. Against the previous epoch of the same station: repeated and stale
// observations leave the list; the systems whose previous observations are
// held (not replaced by this epoch).
int AgainstPrevious(const ObsEpoch* base, int prevN, int nfreq, double maxtdiff, const GnssTime& time,
                    BaseList* list) {
    GnssTime last[kIdxSystems]{};
    bool hasLast[kIdxSystems] = {};
    int S = 0;
    for (int j = 0; j < prevN; ++j) {
        const ObsData& b = base->obs[j];
        S |= satsys(b.sat, nullptr);
        const int s = SysIdx(b.sat);
        // Previous observations lying 5 s or more ahead of `time` give no reference time, so they
        // can't make the new ones look stale.
        if (s < 0 || s >= kIdxSystems || timediff(b.time, time) >= 5.0) continue;
        if (!hasLast[s] || timediff(b.time, last[s]) > 0.0) last[s] = b.time;
        hasLast[s] = true;
    }
    // Drops what is not at least 1 ms newer than the system's latest previous observation, and
    // what lies more than 5 s ahead of `time`.
    list->count = Filter(list->obs, list->count, [&](const ObsData& o) {
        const int s = SysIdx(o.sat);
        const bool inS = (satsys(o.sat, nullptr) & S) != 0;
        if (inS && s >= 0 && s < kIdxSystems && hasLast[s] && timediff(o.time, last[s]) < 0.001) return false;
        return timediff(o.time, time) <= 5.0;
    });
    // K is taken after the filter, so a system whose observations were all repeats counts as
    // absent and its previous ones are held.
    int K = 0;
    for (int i = 0; i < list->count; ++i) K |= satsys(list->obs[i].sat, nullptr);
    const int M = KeepGpsWithQzss(base, prevN, list, S & ~K);
    return HoldDegradedSystems(base, prevN, nfreq, maxtdiff, last, hasLast, list, M);
}

// The L2 codes of the list's GPS (two) and QZSS (one) observations.
struct L2Codes {
    uint8_t c1 = 0, c2 = 0, q1 = 0;
};

// 4. L2 code census.
L2Codes L2CodeCensus(const BaseList& list) {
    // Codes are kept in the order they are met, so a user of c1 and c2 has to accept either order.
    L2Codes k;
    for (int i = 0; i < list.count; ++i) {
        const ObsData& o = list.obs[i];
        const uint8_t code = o.code[1];
        if (!code || o.receiver != 0) continue;
        const int sys = satsys(o.sat, nullptr);
        if (sys == SYS_GPS) {
            if (!k.c1)
                k.c1 = code;
            else if (code != k.c1 && !k.c2)
                k.c2 = code;
            else if (code != k.c1 && code != k.c2)
                trace(3, "~~~gps RTCM L2 code: %d %d %d;\n", k.c1, k.c2, code);
        } else if (sys == SYS_QZS) {
            if (!k.q1)
                k.q1 = code;
            else if (code != k.q1)
                trace(3, "~~~qzss RTCM L2 code: %d %d;\n", k.q1, code);
        }
    }
    return k;
}

// 5. Base-receiver quirks (QZSS L2 quarter cycle); the list's observations
// are marked taken.
void BaseReceiverQuirks(const StationInfo* station, const L2Codes& k, BaseList* list) {
    const char* rec = station ? station->receiverType : "";
    // The lengths make these prefix tests, so text after the name doesn't matter. A null station
    // gives an empty name and matches none.
    const bool minus = std::strncmp(rec, "NOV OEM7", 8) == 0 || std::strncmp(rec, "TRIMBLE BD990", 13) == 0 ||
                       std::strncmp(rec, "QXWZ VRS", 8) == 0;
    bool plus = false;
    if (std::strncmp(rec, "ASHTECH MB-TWO", 14) == 0 && station) {
        // One byte longer than the field and zeroed, so atof finds an end even when the firmware
        // text fills the field.
        char version[sizeof station->receiverFirmware + 1] = {};
        std::memcpy(version, station->receiverFirmware, sizeof station->receiverFirmware);
        const uint8_t w = obs2code("2W", nullptr), l = obs2code("2L", nullptr);
        plus =
            std::atof(version) > 3.66 && ((k.c1 == w && k.c2 == l) || (k.c1 == l && k.c2 == w)) && k.q1 == l;
    }
    for (int i = 0; i < list->count; ++i) {
        ObsData& o = list->obs[i];
        // The mark keeps an observation from being shifted twice. It is set on all of them, not
        // just on QZSS.
        if (o.receiver != 0) continue;
        o.receiver = 1;
        // An absent phase has to stay zero; shifted by a quarter cycle it would pass for a
        // measurement.
        if (satsys(o.sat, nullptr) != SYS_QZS || !HasPhase(o.phase[1])) continue;
        if (minus)
            o.phase[1] -= 0.25;
        else if (plus)
            o.phase[1] += 0.25;
    }
}

// 8. Merge: the new observations first claim the 64 places, then the previous
// ones of the held systems M in their order; the base epoch's new count.
int MergeIntoBase(ObsEpoch* base, int prevN, int M, int navsys, const BaseList& list) {
    ObsData merged[kRtcmMaxObs];
    // Counts the new observations of enabled systems, which sets the room left for held ones: 60
    // new ones leave 4 of the 64 places.
    int fresh = 0, listSys = 0;
    for (int i = 0; i < list.count; ++i) {
        const int sys = satsys(list.obs[i].sat, nullptr);
        listSys |= sys;
        if (sys & navsys) ++fresh;
    }
    int m = 0;
    for (int j = 0; j < prevN && m < kRtcmMaxObs - fresh; ++j) {
        if (satsys(base->obs[j].sat, nullptr) & M) merged[m++] = base->obs[j];
    }
    const int kept = m;
    for (int i = 0; i < list.count && m < kRtcmMaxObs; ++i) {
        if (satsys(list.obs[i].sat, nullptr) & navsys) merged[m++] = list.obs[i];
    }
    trace(2, "RTCM sys=0x%02x obs=%d + %d -> %d\n", listSys, list.count, kept, m);
    // Satellite order is restored here, since held and new observations were appended as two
    // groups.
    std::stable_sort(merged, merged + m,
                     [](const ObsData& a, const ObsData& b) { return cmpdiffobs(&a, &b) < 0; });
    for (int i = 0; i < m; ++i) {
        base->obs[i] = merged[i];
        base->obs[i].receiver = 2;
    }
    // Clears the places the shorter epoch no longer uses, because ProcRcv_Rtcm pushes the whole
    // structure.
    for (int i = m; i < prevN; ++i) base->obs[i] = ObsData{};
    return m;
}

}  // namespace

// Returns 1 when the base epoch was updated, and 0 when it was left as it was, because nothing was
// ready or no observation survived the filters. settings, station, dopplerSign and baseObsCount
// may be null.
int ProcRtcmIn_InputObs(RcvSettings* settings, const ObsData* obs, int n, int complete, int result,
                        ObsEpoch* base, const StationInfo* station, int stationId, GnssTime* time,
                        RtcmObsStash* pending, int32_t* dopplerSign, int32_t* baseObsCount) {
    if (!base || !time || !pending) return 0;
    if (n < 0) n = 0;
    if (n > kRtcmMaxObs) n = kRtcmMaxObs;
    if (n > 0 && !obs) return 0;
    BaseList list;
    if (!WorkingList(obs, n, complete, result, stationId, pending, &list)) return 0;

    // Without settings, all frequencies are compared; without a configuration, the timeout is 30 s
    // and the eight low system bits are enabled.
    const int nfreq = std::clamp(settings ? settings->nfreq : kNFreq, 0, kNFreq);
    const HalConfigBlock* cfg = settings ? settings->config : nullptr;
    const double maxtdiff = cfg ? cfg->rtkTimeout : 30.0;
    const int navsys = cfg ? cfg->navSys : 0xFF;
    const int prevN = std::clamp<int>(base->n, 0, kObsEpochRecords);
    // With another station M stays 0, so the merge keeps nothing of the old station's epoch.
    const int M = list.station == base->stationId && prevN > 0
                      ? AgainstPrevious(base, prevN, nfreq, maxtdiff, *time, &list)
                      : 0;

    // 3.
    if (list.count == 0) return 0;
    *time = list.obs[0].time;
    if (baseObsCount) std::atomic_ref<int32_t>(*baseObsCount).store(list.count, std::memory_order_relaxed);

    // The census has to see the list first, as it skips observations already marked here.
    BaseReceiverQuirks(station, L2CodeCensus(list), &list);

    // 6. The base's GLONASS biases.
    if (settings) {
        // Touches the new list alone; held observations in the base epoch were corrected when they
        // arrived.
        for (int i = 0; i < list.count; ++i) {
            if (satsys(list.obs[i].sat, nullptr) == SYS_GLO)
                ApplyGloBias(settings->base_glo_bias, &list.obs[i]);
        }
    }

    // 7. Doppler sign.
    if (list.station == base->stationId) updatedopplersign(list.obs, list.count, base, dopplerSign);

    base->n = MergeIntoBase(base, prevN, M, navsys, list);
    base->stationId = list.station;
    return 1;
}

// Returns -1 for a null argument or while MainApp isn't ready, otherwise 0, also when the mode or
// the time status makes it ignore the bytes. Such bytes don't reach the decoder, so a message cut
// by the change is lost.
int ProcRcv_Rtcm(HalState* shared, RtcmControl* rtcm, const uint8_t* bytes, int n, int target,
                 RtcmObsStash* record) {
    HalReceiveState* hal = ReceiveState(shared);
    (void)target;
    if (!hal || !rtcm || !bytes || !record) return -1;
    if (std::atomic_ref<int32_t>(hal->mainAppReady).load() == 0) return -1;
    if (std::atomic_ref<int32_t>(hal->config.rtkMode).load() == 1) return 0;
    if (std::atomic_ref<uint8_t>(hal->board->timeStatus[0]).load() < 2) return 0;
    if (n > 0) trace(3, "ProcRcv_Rtcm nLen=%d\n", n);
    const bool rawOut = ProcRcv_IsOutRaw(hal) != 0;
    // Held for the whole chunk: both receive tasks can get here, with different decoders but the
    // one hal->rtcmIn. The receiver-state lock and handOverLock are taken inside it, so code
    // holding either of them must not call in here.
    std::lock_guard<std::mutex> hold(g_rtcmLock);
    // RTCM observation messages give their time within a week or day, so the decoder needs the
    // receiver's time to complete it.
    rtcm->epochTime = hal->epochTime;
    if (n <= 0) return 0;
    RtcmInputState& in = hal->rtcmIn;
    for (int i = 0; i < n; ++i) {
        // Read before the byte goes in, as the decoder may change the flag on finishing a message;
        // WorkingList needs the state the previous message left.
        const int complete = rtcm->epochComplete;
        const int r = input_rtcm3(rtcm, bytes[i]);
        if (r > 0) trace(3, "input_rtcm nType=%d\n", r);
        bool handOver = false;
        switch (r) {
            case 1:
            case 4:
                if (ProcRtcmIn_InputObs(&hal->rcv, rtcm->observations.data, rtcm->observations.count,
                                        complete, r, &in.baseEpoch, &rtcm->station, rtcm->stationId,
                                        &rtcm->epochTime, record, &rtcm->dopplerSignMode, &in.baseObsCount)) {
                    if (const auto led = ProcRcv_Hooks().setDiffLed) led(1);
                    // The epoch goes out if the base position is known (more than 1 m from the
                    // earth's centre) and belongs to the same station. Otherwise it stays merged
                    // in baseEpoch and MainApp isn't signalled.
                    if (norm1(rtcm->station.referencePosition, 3) > 1.0 &&
                        in.baseEpoch.stationId == in.positionStationId) {
                        in.pushedStationId = in.positionStationId;
                        if (ProcSHM_Push_Msg(SHM_CH_RTCM, 0, &in.baseEpoch, sizeof in.baseEpoch) == 1) {
                            trace(1, "rtcm time %s nobs=%d\n", time_str(rtcm->epochTime, 3), in.baseEpoch.n);
                            handOver = true;
                        }
                    }
                }
                break;
            case 2:
                handOver = true;
                break;
            case 5: {
                in.positionStationId = rtcm->stationId;
                const double* p = rtcm->station.referencePosition;
                double pos[3];
                ecef2pos(p, pos);
                OruLog(2, "RTCM_RB:%.9f %.9f %.4f", pos[0] * 180.0 / M_PI, pos[1] * 180.0 / M_PI, pos[2]);
                std::memcpy(in.basePosition, p, sizeof in.basePosition);
                OruLog(2, "RTCM_RB:%.9f %.9f %.9f", p[0], p[1], p[2]);
                auto differs = [](const double* a, const double* b) {
                    for (int k = 0; k < 3; ++k) {
                        if (std::fabs(a[k] - b[k]) > 1e-9) return true;
                    }
                    return false;
                };
                auto nonZero = [](const double* a) {
                    return std::fabs(a[0]) >= 1e-9 || std::fabs(a[1]) >= 1e-9 || std::fabs(a[2]) >= 1e-9;
                };
                // An all-zero position stays out of the history, so it neither counts as a move
                // nor clears the biases.
                if (nonZero(p)) {
                    // The first position ever received has nothing to differ from, so biases that
                    // arrived before it survive.
                    if (nonZero(in.history[0]) && differs(in.history[0], p)) {
                        // The base has changed: its learned biases go (under the
                        // receiver-state lock, which the bias installers take too).
                        if (hal->rcv.lock && semTake(hal->rcv.lock, WAIT_FOREVER) != OK)
                            perror("semTake fail");
                        hal->rcv.base_glo_bias = GloBiasSet{};
                        if (hal->rcv.lock && semGive(hal->rcv.lock) != OK) perror("semGive fail");
                        // Another base may use the other Doppler sign, so updatedopplersign has to
                        // learn it again.
                        rtcm->dopplerSignMode = 0;
                    }
                    std::memmove(in.history[1], in.history[0], sizeof(double) * 3 * (kRtcmBaseHistory - 1));
                    std::memcpy(in.history[0], p, sizeof in.history[0]);
                    // Zeros in unfilled places count as a change too, hence the limit of more than
                    // one. Position A repeated gives one change, at the zeros, and movingBase 0; A
                    // followed by B reads B, A, 0, two changes, and gives 1.
                    int changes = 0;
                    for (int k = 0; k + 1 < kRtcmBaseHistory; ++k)
                        changes += differs(in.history[k], in.history[k + 1]);
                    in.movingBase = changes > 1 ? 1 : 0;
                }
                // Worked out after the possible bias reset above, so in mode 1 the flag follows
                // the biases as they stand for this base.
                const int mode = std::atomic_ref<int32_t>(hal->config.gloAmbMode).load();
                const int flag =
                    mode == 2 || (mode == 1 && hal->rcv.base_glo_bias.phaseFlags[0] != 0) ? 1 : 0;
                ProcSHM_UpdateSta(rtcm, flag);
                break;
            }
            case 32:
                kavex_setgloifb_rtcm1230(&hal->rcv.base_glo_bias, rtcm->station.gloCodePhaseBias,
                                         rtcm->station.gloCodePhaseAligned, 1);
                break;
            case 42: {
                kavex_setgloifb(&hal->rcv.base_glo_bias, &hal->rcv.gloIfbTable, rtcm->station.receiverType);
                char* out = in.baseEpoch.receiverType;
                size_t k = 0;
                // Copies at most 63 characters in upper case and zeroes the rest, so no tail of a
                // longer earlier name remains. The cast matters because toupper is undefined for
                // negative char values.
                for (; k < 63 && rtcm->station.receiverType[k]; ++k)
                    out[k] = static_cast<char>(
                        std::toupper(static_cast<unsigned char>(rtcm->station.receiverType[k])));
                std::memset(out + k, 0, sizeof in.baseEpoch.receiverType - k);
                break;
            }
            default:
                break;
        }
        // Remembered here and sent at the end of the pass, after handOverLock has been released.
        bool signal1017 = false;
        if (rawOut && r > 0) {
            uint8_t frame[kRtcmRawFrameMax];
            // Limits the decoder's frame length to its buffer before the frame is copied.
            const int len = std::clamp<int>(rtcm->lastFrameLength, 0, kRtcmFrameBufferSize);
            const int m = ProcDATA_Pack_RTCM(rtcm->lastFrame, len, frame, sizeof frame);
            if (m > 0 && ProcDATA_Push_Msg(hal->dataQueue, kDataQueueRtcmId, frame, m) > 0) {
                signal1017 = true;
                trace(3, "ProcDATA_Push_Msg %d\n", m);
            }
        }
        if (handOver) {
            if (TakeSemB(hal->handOverLock, -1) != 0) perror("semTake fail");
            // New ephemerides go through ProcRcv_UpdateNav; a pushed epoch needs just the signal,
            // as its data is already in shared memory.
            if (r == 2)
                ProcRcv_UpdateNav(hal, &rtcm->navigation, rtcm->ephemerisSatellite, 2, 1);
            else
                KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 4);
            // The decoder's ephemerides follow what MainApp holds.
            static thread_local TaskBlock<NavBlock> held;
            // Kept per thread, so the large block doesn't go on the task's stack. Without a block
            // the copy back is skipped.
            NavBlock* block = held.get();
            if (block && ProcSHM_Pop_Msg(SHM_CH_NAV, 0, block, sizeof *block) == 1) {
                // The counts are limited to the satellite maxima, so the copies can't read past
                // the block's arrays.
                const int ng = std::clamp<int>(rtcm->navigation.ng, 0, kNSatGlo);
                const int ne = std::clamp<int>(rtcm->navigation.n, 0, kMaxSat);
                if (rtcm->navigation.geph) std::copy(block->geph, block->geph + ng, rtcm->navigation.geph);
                if (rtcm->navigation.eph) std::copy(block->eph, block->eph + ne, rtcm->navigation.eph);
            }
            if (GiveSemB(hal->handOverLock) != 0) perror("semGive fail");
        }
        if (signal1017) KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueRtcmId);
    }
    return 0;
}
