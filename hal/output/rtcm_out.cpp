// RTCM 3 base-station output; see rtcm_out.h.
#include "hal/output/rtcm_out.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/base/board_identity.h"
#include "hal/output/state.h"
#include "ipc/kxipc.h"
#include "ptl/command_tables.h"
#include "runtime/trace.h"
#include "stream/stream.h"

namespace {

// Encodes the RTCM 3 messages of a base station. The module-wide sets hold one message number per
// system or group; ProcRtcmOut_SetType files numbers there and each encoder looks its own up, with
// 0 meaning nothing to send. ProcRtcmOut_Obs joins an epoch's frames in the caller's buffer, while
// the other encoders leave a single frame in the record. ProcRtcmOut_PortRecord supplies each port
// slot's record, which is freed when the slot closes or its stream object changes, so ask for it
// again each time instead of keeping the pointer.
constexpr double kLight = 299792458.0;
// The order fixes the index of each navigation slot and must match the nav list in
// ProcRtcmOut_DefaultType.
constexpr int kSysBits[6] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, SYS_IRN};

// ---- message numbers ----

struct MsgClass {
    // Both ends are included, so 1074 to 1077 accepts 1075 as well.
    int first, last;  // message numbers
    // A sys of 0 marks a message that belongs to no single satellite system.
    int group, sys;
};
// The only list of messages this module will send. A number outside these ranges is refused by
// ProcRtcmOut_SetType.
constexpr MsgClass kClasses[] = {
    {.first = 1003, .last = 1004, .group = kRtcmGroupObs, .sys = SYS_GPS},
    {.first = 1074, .last = 1077, .group = kRtcmGroupObs, .sys = SYS_GPS},
    {.first = 1011, .last = 1012, .group = kRtcmGroupObs, .sys = SYS_GLO},
    {.first = 1084, .last = 1087, .group = kRtcmGroupObs, .sys = SYS_GLO},
    {.first = 1094, .last = 1097, .group = kRtcmGroupObs, .sys = SYS_GAL},
    {.first = 1114, .last = 1117, .group = kRtcmGroupObs, .sys = SYS_QZS},
    {.first = 1124, .last = 1127, .group = kRtcmGroupObs, .sys = SYS_CMP},
    {.first = 2104, .last = 2104, .group = kRtcmGroupObs, .sys = SYS_CMP},
    {.first = 1134, .last = 1137, .group = kRtcmGroupObs, .sys = SYS_IRN},
    {.first = 1019, .last = 1019, .group = kRtcmGroupNav, .sys = SYS_GPS},
    {.first = 1020, .last = 1020, .group = kRtcmGroupNav, .sys = SYS_GLO},
    {.first = 1046, .last = 1046, .group = kRtcmGroupNav, .sys = SYS_GAL},
    {.first = 1044, .last = 1044, .group = kRtcmGroupNav, .sys = SYS_QZS},
    {.first = 1042, .last = 1042, .group = kRtcmGroupNav, .sys = SYS_CMP},
    {.first = 1048, .last = 1048, .group = kRtcmGroupNav, .sys = SYS_IRN},
    {.first = 1005, .last = 1006, .group = kRtcmGroupRef, .sys = 0},
    {.first = 1033, .last = 1033, .group = kRtcmGroupAnt, .sys = 0},
    {.first = 1230, .last = 1230, .group = kRtcmGroupBias, .sys = 0},
};

int SysIndex(int sys) {
    for (int i = 0; i < 6; ++i)
        if (kSysBits[i] == sys) return i;
    return -1;
}

// Gives 0 for an unknown number as well as for station messages, so it never matches one of the
// system bits.
int SysOfMsg(int msg) {
    int sys = 0;
    return ProcRtcmOut_CheckType(msg, &sys, nullptr) ? sys : 0;
}

// ---- message sets: written and read only by the packing task; atomics keep a
// test thread and the task apart ----

struct MessageSets {
    // Filled in order of filing, so a slot number says nothing about the system. The slot order is
    // also the order of transmission.
    std::atomic<int> obs[6];
    // Indexed by the system's place in kSysBits, unlike obs.
    std::atomic<int> nav[6];
    std::atomic<int> ref, ant, bias;
};
MessageSets g_sets;

struct InitialSets {
    // Fills the sets before main runs. It has to stay below g_sets, since objects in one source
    // file are constructed in order of definition.
    InitialSets() { ProcRtcmOut_DefaultType(); }
};
const InitialSets g_initialSets;

// ---- output records per port slot ----

struct PortRecord {
    RtcmControl* rtcm = nullptr;
    const void* owner = nullptr;  // the stream object the record was made for
};
// Guards g_ports, that is the making and releasing of records, but not the use of a record after
// it has been handed out.
std::mutex g_portLock;
PortRecord g_ports[HAL_STREAM_NUM];

// free_rtcm gives back what the record owns, then free returns the record itself, which came from
// malloc. The entry is cleared at the end, so releasing it twice does no harm.
void Release(PortRecord& p) {
    if (p.rtcm) {
        free_rtcm(p.rtcm);
        std::free(p.rtcm);
    }
    p = PortRecord{};
}

// A stream type that owns an RTCM control record.
bool RtcmCapable(Stream& s) {
    // A memory buffer stream counts as capable without the port I/O record that the other types
    // need.
    if (s.type == STR_MEMBUF) return true;
    PortIo* io = Str_PortIo(&s);
    return io && io->rtcm;
}

double Norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Encodes a message into the record's frame; 1 when produced.
int Encode(RtcmControl* rtcm, int msg, int sync) {
    // An empty set passes 0 here and ends without a call to the encoder. A reported success with
    // an empty frame also counts as not produced.
    return msg > 0 && gen_rtcm3(rtcm, msg, sync) == 1 && rtcm->frameBytes > 0 ? 1 : 0;
}

}  // namespace

int ProcRtcmOut_ComType2RtcmType(int logIndex) {
    return GetLogRtcm(logIndex);
}

// The outputs are written only on a match, so a caller that ignores the result should set them
// beforehand.
int ProcRtcmOut_CheckType(int msg, int* sys, int* group) {
    for (const MsgClass& c : kClasses) {
        if (msg < c.first || msg > c.last) continue;
        if (sys) *sys = c.sys;
        if (group) *group = c.group;
        return 1;
    }
    return 0;
}

// The search stops at the first empty slot, which works because slots are filled from the front
// and cleared together. With GPS in slot 0 and GLONASS in slot 1, a Galileo message gets slot 2,
// while 1077 replaces 1074 in slot 0. Clearing a single slot in the middle could let one system be
// filed twice.
int ProcRtcmOut_GetsysIndex(int sys) {
    for (int i = 0; i < 6; ++i) {
        const int msg = g_sets.obs[i].load();
        if (msg == 0 || SysOfMsg(msg) == sys) return i;
    }
    return -1;
}

int ProcRtcmOut_SetType(int msg) {
    int sys = 0, group = 0;
    if (!ProcRtcmOut_CheckType(msg, &sys, &group)) return 0;
    switch (group) {
        case kRtcmGroupObs: {
            const int slot = ProcRtcmOut_GetsysIndex(sys);
            if (slot < 0) return 0;
            g_sets.obs[slot] = msg;
            return 1;
        }
        case kRtcmGroupNav: {
            const int i = SysIndex(sys);
            if (i < 0) return 0;
            g_sets.nav[i] = msg;
            return 1;
        }
        case kRtcmGroupRef:
            g_sets.ref = msg;
            return 1;
        case kRtcmGroupAnt:
            g_sets.ant = msg;
            return 1;
        // Only the bias group is left here, since the class table uses no other group.
        default:
            g_sets.bias = msg;
            return 1;
    }
}

// Only the observation and navigation groups use sys; for the station groups it is ignored.
int ProcRtcmOut_GetType(int sys, int group) {
    switch (group) {
        case kRtcmGroupObs:
            for (int i = 0; i < 6; ++i) {
                const int msg = g_sets.obs[i].load();
                if (msg && SysOfMsg(msg) == sys) return msg;
            }
            return 0;
        case kRtcmGroupNav: {
            const int i = SysIndex(sys);
            return i < 0 ? 0 : g_sets.nav[i].load();
        }
        case kRtcmGroupRef:
            return g_sets.ref;
        case kRtcmGroupAnt:
            return g_sets.ant;
        case kRtcmGroupBias:
            return g_sets.bias;
        default:
            return 0;
    }
}

void ProcRtcmOut_ResetType(int which) {
    // Any number outside 0 to 4 means all sets, so -1 serves as the usual way to clear everything.
    const bool all = which < 0 || which > 4;
    if (all || which == kRtcmGroupObs)
        for (auto& m : g_sets.obs) m = 0;
    if (all || which == kRtcmGroupNav)
        for (auto& m : g_sets.nav) m = 0;
    if (all || which == kRtcmGroupRef) g_sets.ref = 0;
    if (all || which == kRtcmGroupAnt) g_sets.ant = 0;
    if (all || which == kRtcmGroupBias) g_sets.bias = 0;
}

void ProcRtcmOut_DefaultType() {
    constexpr int obs[6] = {1074, 1084, 1094, 1114, 1124, 1134};
    // Listed in the order of kSysBits, because the encoder finds a navigation number by that
    // index.
    constexpr int nav[6] = {1019, 1020, 1046, 1044, 1042, 1048};
    for (int i = 0; i < 6; ++i) {
        g_sets.obs[i] = obs[i];
        g_sets.nav[i] = nav[i];
    }
    g_sets.ref = 1005;
    g_sets.ant = 1033;
    g_sets.bias = 1230;
}

int ProcRtcmOut_Init(RtcmControl* rtcm, int stationId, const StationInfo* station) {
    if (!rtcm) return 0;
    rtcm->stationId = stationId;
    if (station) std::memcpy(&rtcm->station, station, sizeof(StationInfo));
    return 1;
}

void ProcRtcmOut_Free(RtcmControl*) {}

// Moves the observations to corrected receiver time, in place. Running it twice on the same set
// would take the clock error out twice.
void ProcRtcmOut_PreProc(ObsSet* set, const NavData* nav, const SolutionRecord* sol) {
    if (!set || !set->data || !sol) return;
    // The clock offset is held in metres, so dividing by the speed of light gives seconds:
    // 299.792458 m is one microsecond.
    const double dt = sol->pos.sol.dtr[0] / kLight;
    const double d = sol->pos.sol.ddtr;
    for (int i = 0; i < set->count; ++i) {
        ObsData& o = set->data[i];
        o.receiver = 0;  // not sent yet
        const bool gps = satsys(o.sat, nullptr) == SYS_GPS;
        for (int j = 0; j < kNFreq; ++j) {
            const double lam = satwavelen(o.sat, j, o.code[j], nav);
            // Without a wavelength nothing can be converted between cycles and metres, so the
            // signal is left as it came, its code included.
            if (lam <= 0.0) continue;
            if (gps && o.code[j] == 18) o.code[j] = 20;
            const double D = o.doppler[j];
            // Takes off the clock offset in metres plus the range change during that offset. One
            // microsecond removes about 299.79 m. A value of practically zero means no measurement
            // and must stay zero, or the correction alone would look like a range.
            if (std::fabs(o.range[j]) > 1e-10) o.range[j] -= kLight * dt + dt * (d + lam * D);
            // The same correction in cycles: one microsecond at a wavelength of 0.19 m is about
            // 1578 cycles.
            if (std::fabs(o.phase[j]) > 1e-10) o.phase[j] -= kLight * dt / lam + dt * (d / lam + D);
            if (std::fabs(D) > 1e-10)
                o.doppler[j] = static_cast<float>(D + (d / lam + d * (d / lam + D) / kLight));
        }
    }
}

int ProcRtcmOut_Obs(RtcmControl* rtcm, int count, const ObsData* obs, const GloEphemeris* geph,
                    const SolutionRecord* sol, uint8_t* out, int capacity) {
    if (!rtcm || !obs || !out || count <= 0 || !sol || capacity <= 0) return 0;
    ObsSet& set = rtcm->observations;
    if (!set.data || set.capacity <= 0) return 0;
    if (count > set.capacity) count = set.capacity;  // the record holds kRtcmMaxObs
    // The correction below changes the observations, so it works on the record's copy and the
    // caller's data stay as measured.
    std::memcpy(set.data, obs, sizeof(ObsData) * static_cast<size_t>(count));
    set.count = count;
    rtcmObsSlotsReset(rtcm);
    rtcm->epochTime = obs[0].time;
    ProcRtcmOut_PreProc(&set, &rtcm->navigation, sol);

    // Counts the satellites that each filed message would carry. A message without satellites is
    // left out of the epoch.
    int msgs[6], counts[6] = {};
    for (int k = 0; k < 6; ++k) {
        msgs[k] = g_sets.obs[k].load();
        if (!msgs[k]) continue;
        const int sys = SysOfMsg(msgs[k]);
        for (int i = 0; i < count; ++i)
            if (satsys(set.data[i].sat, nullptr) == sys) ++counts[k];
    }
    // The GLONASS ephemerides are copied only when a GLONASS message will be sent. The caller's
    // array must hold kRtcmNGeph entries, because the whole table is copied.
    if (geph) {
        for (int k = 0; k < 6; ++k) {
            if (!counts[k] || SysOfMsg(msgs[k]) != SYS_GLO) continue;
            NavData& nav = rtcm->navigation;
            if (!nav.geph || nav.ngmax < kRtcmNGeph) {
                // realloc also serves the first allocation from null. If it fails, the old array
                // is still owned by nav and the epoch is given up.
                auto* room =
                    static_cast<GloEphemeris*>(std::realloc(nav.geph, sizeof(GloEphemeris) * kRtcmNGeph));
                if (!room) return 0;
                nav.geph = room;
                nav.ngmax = kRtcmNGeph;
            }
            std::memcpy(nav.geph, geph, sizeof(GloEphemeris) * kRtcmNGeph);
            nav.ng = kRtcmNGeph;
            break;
        }
    }

    int used = 0;
    // Set beforehand so that a clear flag after encoding can only mean that the message was split.
    rtcm->epochComplete = 1;
    for (int k = 0; k < 6; ++k) {
        if (!counts[k]) continue;
        bool more = false;
        // Decides the sync flag, which tells the receiver that more messages of this epoch follow.
        // With counts 8, 6, 0, 5, 0, 0 the three messages go out with 1, 1 and 0.
        for (int m = k + 1; m < 6; ++m) more = more || counts[m] > 0;
        // A split message leaves the completion flag clear: ask again for the
        // remaining satellites, a bounded number of times.
        for (int part = 0; part < kRtcmMaxParts; ++part) {
            // A message that cannot be encoded is passed over, and the loop goes on with the next
            // system.
            if (!Encode(rtcm, msgs[k], more ? 1 : 0)) break;
            // The total has to stay below the capacity: with 8000 of 8192 bytes used, a frame of
            // 192 bytes is already refused. The result is then 0 for the whole epoch, although
            // earlier frames are in the buffer.
            if (used + rtcm->frameBytes >= capacity) {
                OruLog(2, "RTCM Buff too small: %d;", capacity);
                return 0;
            }
            std::memcpy(out + used, rtcm->frameBuffer, static_cast<size_t>(rtcm->frameBytes));
            used += rtcm->frameBytes;
            if (rtcm->epochComplete) break;
        }
        // The loop can also end on a failure or at the part limit with the flag still clear, so it
        // is set again for the next message.
        rtcm->epochComplete = 1;
    }
    return used;
}

int ProcRtcmOut_Nav(RtcmControl* rtcm, const NavData* src, int sat) {
    if (!rtcm) return 0;
    int prn = 0;
    const int index = SysIndex(satsys(sat, &prn));
    if (index < 0) return 0;
    rtcm->ephemerisSatellite = sat;
    NavData& nav = rtcm->navigation;
    const bool glo = kSysBits[index] == SYS_GLO;
    // Makes room for a full table once, at the first message of each kind. GLONASS has its own
    // array; the other systems share eph.
    if (glo && (!nav.geph || nav.ngmax < kRtcmNGeph)) {
        auto* room = static_cast<GloEphemeris*>(std::realloc(nav.geph, sizeof(GloEphemeris) * kRtcmNGeph));
        if (!room) return 0;
        nav.geph = room;
        nav.ng = nav.ngmax = kRtcmNGeph;
    } else if (!glo && (!nav.eph || nav.nmax < kRtcmNEph)) {
        auto* room = static_cast<Ephemeris*>(std::realloc(nav.eph, sizeof(Ephemeris) * kRtcmNEph));
        if (!room) return 0;
        nav.eph = room;
        nav.n = nav.nmax = kRtcmNEph;
    }
    if (src) {
        // GLONASS entries are indexed by slot number and the others by the overall satellite
        // number, so GLONASS slot 5 is geph[4]. When the source has no such entry, the record's
        // own one is encoded.
        if (glo && src->geph && prn >= 1 && prn <= src->ng)
            nav.geph[prn - 1] = src->geph[prn - 1];
        else if (!glo && src->eph && sat <= src->n)
            nav.eph[sat - 1] = src->eph[sat - 1];
    }
    return Encode(rtcm, g_sets.nav[index].load(), 0);
}

int ProcRtcmOut_Arp(RtcmControl* rtcm, const double* pos, double height) {
    if (!rtcm) return 0;
    const int msg = g_sets.ref.load();
    if (!msg) return 0;
    if (pos) {
        std::memcpy(rtcm->station.referencePosition, pos, 3 * sizeof(double));
        rtcm->station.antennaHeight = height;
    }
    // A vector shorter than 1 m cannot be a place on the Earth and means that no position is set.
    if (Norm3(rtcm->station.referencePosition) < 1.0) {
        trace(1, "No Base Position\n");
        HalOutputState* hal = OutputState(GetGlobalHal());
        // The surveyed base is the fallback. It is written into the record, so later calls find it
        // there.
        if (!hal || Norm3(hal->surveyedBase) < 1.0) return 0;
        std::memcpy(rtcm->station.referencePosition, hal->surveyedBase, 3 * sizeof(double));
    }
    return Encode(rtcm, msg, 0);
}

int ProcRtcmOut_Recv_Ant(RtcmControl* rtcm, const StationInfo* station) {
    if (!rtcm) return 0;
    const int msg = g_sets.ant.load();
    if (!msg) return 0;
    // Replaces the whole description, including the reference position that ProcRtcmOut_Arp reads
    // when it is called without one.
    if (station) std::memcpy(&rtcm->station, station, sizeof(StationInfo));
    return Encode(rtcm, msg, 0);
}

int ProcRtcmOut_Glo_Cpb(RtcmControl* rtcm, const double* biases) {
    if (!rtcm) return 0;
    const int msg = g_sets.bias.load();
    if (!msg) return 0;
    if (biases) std::memcpy(rtcm->station.gloCodePhaseBias, biases, sizeof rtcm->station.gloCodePhaseBias);
    // The record keeps no separate valid flag for its biases: the bias indicator the
    // message carries is that mark, set here before every encoding (a record made
    // while the receiver was a rover starts with it clear).
    rtcm->station.gloCodePhaseAligned = 1;
    return Encode(rtcm, msg, 0);
}

RtcmControl* ProcRtcmOut_PortRecord(HalState* hal, int slot) {
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return nullptr;
    Stream& s = hal->streams[slot];
    std::lock_guard<std::mutex> hold(g_portLock);
    PortRecord& p = g_ports[slot];
    const bool open = s.state == 1 && s.object && RtcmCapable(s);
    // A different stream object means that the port was reopened, and the old record with its
    // station data must not serve the new connection.
    if (!open || p.owner != s.object) Release(p);
    if (!open) return nullptr;
    if (!p.rtcm) {
        auto* rtcm = static_cast<RtcmControl*>(std::malloc(sizeof(RtcmControl)));
        if (!rtcm) return nullptr;
        // The record is not in the slot yet, so it is freed here directly and the slot stays empty
        // for another attempt.
        if (init_rtcm(rtcm) != 1) {
            std::free(rtcm);
            return nullptr;
        }
        // The result is not needed: outside RTK mode 1 the station stays as init_rtcm left it.
        ProcHal_InitRtcmSta(rtcm);
        p.rtcm = rtcm;
        p.owner = s.object;
    }
    return p.rtcm;
}

// Pointers handed out before are invalid afterwards, so the encoders must have finished.
void ProcRtcmOut_ReleaseAll() {
    std::lock_guard<std::mutex> hold(g_portLock);
    for (PortRecord& p : g_ports) Release(p);
}

int ProcHal_InitRtcmSta(RtcmControl* rtcm) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!hal || !rtcm) return -1;
    // Only a base describes itself, so in other modes the record is not touched.
    if (hal->config.rtkMode != 1) return hal->config.rtkMode;
    StationInfo sta{};
    sta.gloCodePhaseAligned = 1;
    std::memcpy(sta.referencePosition, hal->config.basePos, sizeof sta.referencePosition);
    std::snprintf(sta.receiverType, sizeof sta.receiverType, "KAVEX Q7");
    // Four version bytes as hexadecimal pairs: 1, 2, 10, 255 reads 01020AFF.
    std::snprintf(sta.receiverFirmware, sizeof sta.receiverFirmware, "%02X%02X%02X%02X", kHalVersion[0],
                  kHalVersion[1], kHalVersion[2], kHalVersion[3]);
    return ProcRtcmOut_Init(rtcm, hal->diffStationId, &sta);
}
