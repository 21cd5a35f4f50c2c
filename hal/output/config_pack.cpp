// Packagers of the receiver status and configuration logs (KXCONFIG, KXCHECK,
// KXSTATUS, HWMONITOR, BCONFIG) and of INSPTNLPJKS; see status_pack.h.
#include <atomic>
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/projection.h"
#include "gnss/satno.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/ins_commands.h"
#include "ptl/maint_commands.h"
#include "hal/output/state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/output/status_pack.h"
#include "hal/output/self_check.h"
#include "platform/clock.h"
#include "ptl/asc_codec.h"
#include "ptl/config_logs.h"
#include "ptl/ins_logs.h"
#include "ptl/sensor_records.h"
#include "runtime/dlink.h"
#include "runtime/checksum.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "platform/task_block.h"
#include "source/board_state.h"

namespace {

// Each encoder below is told this is the room in out, so callers must supply a buffer at least
// this large.
constexpr int kCapacity = MAX_NOVATEL_FRAME_LEN;
constexpr double kR2D = 180.0 / M_PI;

// Format 2 is binary. The packagers that test for it return 0, so those logs exist in the other
// formats only.
bool IsBinary(const LogSubscription* sub) {
    return sub && sub->format == 2;
}

// The status block holds seconds; the factor turns them into nanoseconds.
double PpsBiasNs() {
    return GB_GetStatus()->ppsBias.load() * 1e9;
}

// Position-type index of a solution quality (0 none .. 7 dead reckoning).
int PosTypeOf(int quality) {
    static constexpr int kMap[8] = {0, 4, 5, 9, 2, 1, 10, 6};
    // A quality outside 0 to 7 gives the same index as no solution; quality 4 gives 2.
    return quality >= 0 && quality < 8 ? kMap[quality] : 0;
}

double Distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

int PtlNovatelPackage_KXCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    KxConfigRecord r{};
    r.upTime = static_cast<double>(tickgetus()) / 1e6;
    ORUByte2HexStr(hal->boardId, r.boardId, 16);
    // Only the week is used; the seconds of the week that time2gpst returns are dropped.
    time2gpst(hal->epochTime, &r.week);
    r.temperature = BoardTemperature(hal);
    r.role = 1;
    return PtlNovatelOut_SetKXCONFIG(out, kCapacity, head, &r, sub->format);
}

int PtlNovatelPackage_HWMONITOR(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    HwMonitorRecord r{};
    r.count = 4;
    // The load is what the idle percentage leaves of 100: 30 idle gives 70.
    const double values[4] = {GetFpgaTemp() + 0.5, BoardTemperature(hal), 100.0 - GetCpuIdlt(), PpsBiasNs()};
    // Each flag must stay at the index of its value. The bias is compared by magnitude, so -600 ns
    // sets the last flag.
    const bool status[4] = {true, values[1] > 105.0, std::fabs(values[2]) > 80.0,
                            std::fabs(values[3]) > 500.0};
    for (int i = 0; i < 4; ++i) {
        // The reading's number, counted from 1, sits above the low byte and the flag in bit 0: i =
        // 2 with its flag set gives 0x301.
        r.reading[i] = static_cast<uint32_t>((i + 1) << 8 | (status[i] ? 1 : 0));
        r.value[i] = values[i];
    }
    return PtlNovatelOut_SetHwMonitorA(out, kCapacity, head, &r, sub->format);
}

int PtlNovatelPackage_KXCHECK(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* head) {
    if (!sol || !sub || !out || IsBinary(sub)) return 0;
    SelfCheckReport rep{};
    // Master observations come first in sol->obs and the slave's follow, so with 12 masters the
    // slave pointer is obs + 12. The test keeps a negative count from moving it ahead of the
    // array.
    SelfCheckPackager pk{
        sol->nMaster, sol->nSlave, 0, sol->obs, sol->obs + (sol->nMaster > 0 ? sol->nMaster : 0), nullptr};
    ProcSelfCheck_GetKXCHECK(&rep, &pk, nullptr, 0);
    KxCheckRecord r{};
    r.upTime = static_cast<int32_t>(rep.upTime);
    r.week = rep.week;
    r.seconds = rep.seconds;
    // The result words are copied by position, so this order is part of the record's layout.
    const int32_t words[12] = {rep.firstFreqOk,  rep.antennaFeedOk, rep.gloBiasOk,      rep.freqMatch,
                               rep.basePosition, rep.baseSkyOk,     rep.correctionLink, rep.linkStable,
                               rep.singleBase,   rep.temperatureOk, rep.skyOk,          rep.baseCoordOk};
    std::memcpy(r.result, words, sizeof words);
    return PtlNovatelOut_SetKXCHECK(reinterpret_cast<char*>(out), kCapacity, head, &r);
}

int PtlNovatelPackage_KXSTATUS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sol || !sub || !out || !hal || IsBinary(sub)) return 0;
    const int quality = sol->pos.sol.stat;
    // Without a solution, or with dead reckoning only, the log is put off with kPackWaits instead
    // of being built from a poor position.
    if (quality == 0 || quality == 7) return kPackWaits;
    // One record per thread, reused from call to call, so threads packing at the same time don't
    // overwrite each other.
    static thread_local TaskBlock<KxStatusRecord> held;
    if (!held.get()) return 0;
    KxStatusRecord& r = *held.get();
    // The reused record still holds the last call's values. insStatus and ins are filled only with
    // an IMU, so without this clearing old ones could go out.
    std::memset(&r, 0, sizeof r);
    r.boardType = ProcHal_GetBoardModelType(nullptr);
    GetFirmVer(r.firmware, 0);
    // Copies one byte less than the field holds, so the zero set above remains as terminator.
    std::memcpy(r.batch, hal->batchNumber, sizeof r.batch - 1);
    // Whole seconds from milliseconds: 61999 gives 61.
    r.upTime = tickget() / 1000u;
    Asc_U8toChar(hal->idBlock, r.boardId2, 16);
    r.temperature = BoardTemperature(hal);
    r.cpuLoad = 100.0 - GetCpuIdlt();
    r.antennaVolt[0] = hal->antennaVolt[0];
    r.antennaVolt[1] = hal->antennaVolt[1];
    r.nMaster = sol->nMaster;
    r.nSlave = sol->nSlave;
    r.systemMask = static_cast<uint32_t>(hal->config.navSys);
    // The second mask counts only in hardware mode 1: masks 0x3 and 0x4 give 0x7 there and 0x3 in
    // other modes.
    r.freqMask = hal->workFreq[0] | (GetHardwareMode() == 1 ? hal->workFreq[1] : 0);
    r.rtkType = hal->config.rtkMode;
    r.posType = PosTypeOf(sol->pos.sol.stat);
    r.headingType = PosTypeOf(sol->heading.sol.stat);
    // An imuType of -1 means no IMU, and the status then stays 0. The relaxed load reads the
    // shared word whole but orders no other data with it.
    if (hal->config.imuType != -1)
        r.insStatus = std::atomic_ref<int32_t>(hal->insStatus).load(std::memory_order_relaxed);
    r.obsRate = static_cast<uint32_t>(GetObsFreq());
    r.solRate = static_cast<uint32_t>(GetSolveFreq());
    r.rawRate = static_cast<uint32_t>(GetFPGARawFreq());
    r.imuRate = static_cast<uint32_t>(GetImuFreq());
    r.settingsFlag = hal->settingsFlag ? 1 : 0;
    // A negative age is sent as 0, because the field is unsigned.
    r.diffAge = static_cast<uint32_t>(sol->pos.sol.age > 0 ? sol->pos.sol.age : 0);
    r.baseObs = std::atomic_ref<int32_t>(hal->rtcmIn.baseObsCount).load(std::memory_order_relaxed);
    if (sol->pos.sol.stat != 0) {
        double pos[3];
        // ecef2pos returns latitude and longitude in radians and height in metres, so only the
        // first two are converted.
        ecef2pos(sol->pos.sol.rr, pos);
        r.lat = pos[0] * kR2D;
        r.lon = pos[1] * kR2D;
        r.height = pos[2];
    }
    // Baselines of solutions relative to a base only (else a distance to the
    // Earth's centre).
    r.baseline = ProcPackDist_Differential(sol->pos.sol) ? Distance(sol->pos.sol.rr, sol->pos.basePos) : 0.0;
    r.baseData = r.baseObs != 0;
    // Heading has a solution and a base position of its own, so it is tested apart from the
    // position baseline.
    r.headingBaseline = ProcPackDist_Differential(sol->heading.sol)
                            ? Distance(sol->heading.sol.rr, sol->heading.basePos)
                            : 0.0;
    r.ppsBias = PpsBiasNs();
    r.hwVersion = hal->boardType;
    r.haveImu = hal->config.imuType != -1;
    if (r.haveImu) GetInsConfig(&r.ins);
    return PtlNovatelOut_SetKXSTATUS(reinterpret_cast<char*>(out), kCapacity, head, &r, sub->format);
}

int PtlNovatelPackage_INSPTNLPJK(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                                 LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    // hal is not required here. It serves only the grid coordinates, which fall back to zero
    // shifts and a zero l0 without it.
    if (!rec || !sub || !out || !head || IsBinary(sub)) return 0;
    InsPtnlPjkRecord r{};
    r.week = rec->week;
    r.seconds = rec->sow;
    r.posType = rec->posType;
    r.insStatus = rec->insStatus;
    for (int k = 0; k < 3; ++k) {
        r.accel[k] = rec->specificForce[k];
        r.rate[k] = rec->angularRate[k];
    }
    r.vEast = InsPva_Point(rec, kPtVelE);
    r.vNorth = InsPva_Point(rec, kPtVelN);
    // The record holds velocity upwards and the log wants it downwards: 0.5 up goes out as -0.5.
    r.vDown = -InsPva_Point(rec, kPtVelU);
    r.azimuth = InsPva_Point(rec, kPtAzimuth) * kR2D;
    r.pitch = InsPva_Point(rec, kPtPitch) * kR2D;
    r.roll = InsPva_Point(rec, kPtRoll) * kR2D;
    const int s = rec->insStatus;
    // Only these four INS states fill the position and grid fields. Acceleration, rates, velocity
    // and attitude go out in each state.
    if (s == 2 || s == 3 || s == 6 || s == 7) {
        const double lat = InsPva_Point(rec, kPtLat), lon = InsPva_Point(rec, kPtLon);
        r.lat = lat * kR2D;
        r.lon = lon * kR2D;
        r.height = InsPva_Point(rec, kPtHgt);
        // Height plus undulation gives the ellipsoidal height, which the grid calculation takes:
        // 50 m with an undulation of -10 m gives 40 m.
        r.ellHeight = r.height + rec->undulation;
        const double pos[3] = {lat, lon, r.ellHeight};
        double ne[2] = {0, 0};
        const double* shift = hal ? hal->datumShift : nullptr;
        // Dividing by kR2D turns degrees into radians, the unit of lat and lon: 114 becomes about
        // 1.99.
        const double l0 = hal ? hal->projection.l0 / kR2D : 0.0;
        CalcGaussXY(ne, pos, shift ? shift[0] : 0, shift ? shift[1] : 0, shift ? shift[2] : 0, l0);
        r.gridX = ne[0];
        r.gridY = ne[1];
    }
    // The short-header flag is set on a copy, so the caller's header stays as it was for other
    // logs.
    LogHeaderInfo h = *head;
    h.isShort = 1;
    return PtlNovatelOut_SetINSPTNLPJKA(reinterpret_cast<char*>(out), kCapacity, &h, &r, sub->format);
}

// ---- BCONFIG ----

namespace {

// One row asks for a good satellite of one system on one signal type and names the bestSignal
// entry that receives it.
struct SignalRow {
    int sys;      // 0: never filled
    int sigType;  // tracking-status signal type
    int slot;     // output slot
    bool search;
};
constexpr int kSignalRows = 18;
// Ten rows are written out and the other eight are zero-filled, so their sys of 0 makes
// BestSignals skip them. Two GPS rows name slot 4, but type 9 has its search off and never writes
// there. A row's position is also its index in g_pLastSat.
constexpr SignalRow kSignalTable[kSignalRows] = {
    {.sys = SYS_CMP, .sigType = 0, .slot = 0, .search = true},
    {.sys = SYS_CMP, .sigType = 1, .slot = 1, .search = true},
    {.sys = SYS_CMP, .sigType = 2, .slot = 2, .search = true},
    {.sys = SYS_GPS, .sigType = 0, .slot = 3, .search = true},
    {.sys = SYS_GLO, .sigType = 0, .slot = 6, .search = true},
    {.sys = SYS_GPS, .sigType = 17, .slot = 4, .search = true},
    {.sys = SYS_GLO, .sigType = 1, .slot = 7, .search = true},
    {.sys = SYS_GPS, .sigType = 9, .slot = 4, .search = false},
    {},
    {.sys = SYS_GPS, .sigType = 14, .slot = 5, .search = true},
};
// The satellite each row chose last time (only the packing task's BCONFIG uses it;
// atomics keep a test thread apart).
std::atomic<uint8_t> g_pLastSat[kSignalRows];

// The type sits in bits 21 to 25 of the tracking status: 0x02200000 gives 17.
int SigType(const ObsData& o, int j) {
    return static_cast<int>(o.trackStatus[j] >> 21 & 0x1F);
}
// snr counts quarters of a dB-Hz and the fraction is cut off: 163 is 40.75 and gives 40.
int Cn0(const ObsData& o, int j) {
    return static_cast<int>(o.snr[j] * 0.25);
}
// Lower values of trackByteA are better. BeiDou satellites numbered below 6 or above 58 get the
// looser limit of 50: a value of 40 passes for BeiDou 3 but fails for BeiDou 20.
bool QualityPasses(const ObsData& o, int j) {
    int prn = 0;
    const bool bdsGeo = satsys(o.sat, &prn) == SYS_CMP && (prn < 6 || prn > 58);
    return o.trackByteA[j] < (bdsGeo ? 50 : 30);
}

// C/N0 at the slave antenna of the satellite on the signal with this pairing byte.
int SlaveCn0(const SolutionRecord* sol, int sat, uint8_t pairing) {
    // Negative counts are treated as 0. The slave's entries start right after the master's, and
    // the loop also stops at the array's end, so an oversized count can't read past it.
    const int nm = sol->nMaster < 0 ? 0 : sol->nMaster;
    const int ns = sol->nSlave < 0 ? 0 : sol->nSlave;
    for (int i = nm; i < nm + ns && i < kSolutionRecordObs; ++i) {
        const ObsData& o = sol->obs[i];
        if (o.sat != sat) continue;
        for (int j = 0; j < kNFreq; ++j)
            if (o.code[j] == pairing) return Cn0(o, j);
        // The search ends at the satellite's first slave entry, even if that lacks the signal.
        return 0;
    }
    return 0;
}

// Writes satellite number, master C/N0 and slave C/N0 for each active row. Last time's satellite
// is kept while it is good enough, so the choice doesn't jump between satellites of similar
// strength; the strongest is searched only when that fails. A row without a candidate writes
// nothing, so the caller must pass a cleared record.
void BestSignals(const SolutionRecord* sol, McuStatusInfo* m) {
    const int nm = sol->nMaster < 0                    ? 0
                   : sol->nMaster > kSolutionRecordObs ? kSolutionRecordObs
                                                       : sol->nMaster;
    for (int row = 0; row < kSignalRows; ++row) {
        const SignalRow& r = kSignalTable[row];
        if (!r.sys || !r.search) continue;
        uint8_t* out = m->bestSignal[r.slot];
        int prn = 0;
        // 1. keep last time's satellite
        const int last = g_pLastSat[row].load();
        bool kept = false;
        // A last of 0 means no earlier choice and skips straight to the search.
        for (int i = 0; i < nm && last && !kept; ++i) {
            const ObsData& o = sol->obs[i];
            if (o.sat != last || satsys(o.sat, &prn) != r.sys) continue;
            for (int j = 0; j < kNFreq && !kept; ++j) {
                // Keeping has a floor of 40 but no ceiling, unlike the search: a kept satellite
                // that climbs to 53 stays, though it would not be newly picked.
                if (SigType(o, j) != r.sigType || Cn0(o, j) < 40 || !QualityPasses(o, j)) continue;
                out[0] = static_cast<uint8_t>(prn);
                out[1] = static_cast<uint8_t>(Cn0(o, j));
                out[2] = static_cast<uint8_t>(SlaveCn0(sol, o.sat, o.code[j]));
                kept = true;
            }
        }
        if (kept) continue;
        // 2. search: the slot of the first observation carrying the signal type
        int slot = -1;
        for (int i = 0; i < nm && slot < 0; ++i) {
            if (satsys(sol->obs[i].sat, nullptr) != r.sys) continue;
            for (int j = 0; j < kNFreq && slot < 0; ++j)
                if (SigType(sol->obs[i], j) == r.sigType) slot = j;
        }
        if (slot < 0) continue;
        const ObsData* best = nullptr;
        // Reads the same frequency index for each satellite of the system, which relies on the
        // signal type having one fixed place within a system.
        for (int i = 0; i < nm; ++i) {
            const ObsData& o = sol->obs[i];
            if (satsys(o.sat, nullptr) != r.sys) continue;
            const int c = Cn0(o, slot);
            if (c < 40 || c > 51 || !QualityPasses(o, slot)) continue;
            // The comparison is strict, so among equals the earliest observation wins.
            if (!best || c > Cn0(*best, slot)) best = &o;
        }
        if (!best) continue;
        satsys(best->sat, &prn);
        out[0] = static_cast<uint8_t>(prn);
        out[1] = static_cast<uint8_t>(Cn0(*best, slot));
        out[2] = static_cast<uint8_t>(SlaveCn0(sol, best->sat, best->code[slot]));
        // The next call tries this satellite first. A failed search leaves the older entry, so
        // that satellite gets the first chance when it returns.
        g_pLastSat[row] = best->sat;
    }
}

}  // namespace

// Forgets the earlier choices, so the next BCONFIG searches each active row afresh.
void PtlNovatelPackage_ResetBestSignals() {
    for (auto& s : g_pLastSat) s = 0;
}

// Gathers identity, versions, timing, signal quality, position and heading into one status frame
// for the microcontroller. The subscription must exist, but its format is not looked at, so binary
// is not refused here.
int PtlNovatelPackage_BCONFIG(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sol || !sub || !head || !hal) return 0;
    McuStatusInfo m{};
    m.messageId = 4006;
    m.week = head->week;
    // Whole milliseconds of the week: 345600.25 s gives 345600250, and a full week of 604800000
    // still fits in 32 bits.
    m.milliseconds = static_cast<uint32_t>(head->seconds * 1000.0);
    std::memcpy(m.boardId, hal->boardId, 16);
    // The 24 bytes of idBlock travel in two pieces: 20 here and the last 4 in idTail.
    std::memcpy(m.idBlock, hal->idBlock, 20);
    std::memcpy(m.fpgaVersion, hal->board->fpgaVersion, 4);
    std::memcpy(m.armVersion, hal->halVersion, 4);
    std::memcpy(m.basebandVersion, hal->board->pbVersion, 4);
    std::memcpy(m.idTail, hal->idBlock + 20, 4);
    m.secondCounter = std::atomic_ref<uint32_t>(hal->secondsSeen).load();  // its lowest bit drives the blink
    // Sent in seconds, unlike the nanoseconds of the text logs.
    m.ppsBias = static_cast<float>(GB_GetStatus()->ppsBias.load());
    BestSignals(sol, &m);

    const Solution& pos = sol->pos.sol;
    // Without a usable position these fields stay cleared and the frame still goes out, whereas
    // KXSTATUS waits.
    if (pos.stat != 0 && pos.stat != 7) {
        m.posSats = pos.ns;
        m.posType = static_cast<uint8_t>(PosTypeOf(pos.stat));
        double llh[3];
        ecef2pos(pos.rr, llh);
        // Latitude and longitude stay in radians here, while KXSTATUS sends degrees.
        m.lat = llh[0];
        m.lon = llh[1];
        m.height = static_cast<float>(llh[2]);
    }
    m.diffAge = static_cast<int16_t>(pos.age);
    const SolutionBlock& hb = sol->heading;
    if (hb.sol.stat != 0 && hb.sol.stat != 7) {
        m.headingSats = hb.sol.ns;
        m.headingType = static_cast<uint8_t>(PosTypeOf(hb.sol.stat));
        double llh[3],
            d[3] = {hb.sol.rr[0] - hb.basePos[0], hb.sol.rr[1] - hb.basePos[1], hb.sol.rr[2] - hb.basePos[2]};
        double enu[3];
        // The baseline is turned into east, north and up at the base, because heading and pitch
        // refer to the local horizon there.
        ecef2pos(hb.basePos, llh);
        ecef2enu(llh, d, enu);
        const double len = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
        m.baseline = static_cast<float>(len);
        // Antennas 10 cm apart or less give no direction, which also keeps the division by len
        // away from zero.
        if (len > 0.1) {
            // East before north makes the angle run clockwise from north: due west gives -90,
            // which becomes 270.
            double h = std::atan2(enu[0], enu[1]) * kR2D;
            if (h < 0) h += 360.0;
            m.heading = static_cast<float>(h);
            m.pitch = static_cast<float>(std::asin(enu[2] / len) * kR2D);
        }
    }
    // Adding 0.5 before the cut rounds a positive temperature to the nearest degree: 46.6 gives
    // 47.
    m.fpgaTemp = static_cast<int16_t>(GetFpgaTemp() + 0.5);
    m.nMaster = static_cast<uint8_t>(sol->nMaster);
    m.nSlave = static_cast<uint8_t>(sol->nSlave);
    return PtlSTM32_SetStatInfo(out, kCapacity, &m);
}
