// Packagers of the position logs and the best-position record.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/projection.h"
#include "hal/output/state.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "runtime/trace.h"

namespace {

// Turns a solution record into the best-position record and encodes the BESTPOS, BESTGNSSPOS,
// BESTUTM and BESTXYZ logs. GetBestGNSSInfo fills the record from the fixed base or the chosen
// solution block, and GetBestInfo then lays the epoch's INS output over it when that fits. BESTPOS
// and BESTUTM take the combined result, BESTGNSSPOS the GNSS one, and BESTXYZ reads the block
// itself. The INS output is thread-local, so ProcPackDist_SetEpochInsOutput must run on the
// packing thread before the packagers do. A packager returns 0 for a null argument and kPackWaits
// when the epoch has no computed position.
constexpr double kR2D = 180.0 / 3.14159265358979323846;

// The packing task's INS output of the current epoch.
thread_local InsOutputRecord t_insOutput;
// Must be checked before t_insOutput is read: clearing the output resets this flag alone and
// leaves the old record in place.
thread_local bool t_hasInsOutput = false;

// The comparison is also false for NaN, so a negative or undefined variance gives a sigma of 0
// instead of spreading NaN into a log.
float SqrtOrZero(double v) {
    return v > 0 ? static_cast<float>(std::sqrt(v)) : 0.0f;
}

// GNSS position type of a block: the quality's type, the INS row when the best
// choice filled the block from the INS (WAAS and PPP have none: INS_PSRDIFF).
int BlockPosType(const SolutionBlock* b) {
    // A status above 7 is looked up as 0, which keeps the argument within 0 to 7 at the upper end.
    int type = PVExhchange(b->sol.stat <= 7 ? b->sol.stat : 0);
    if (b->sol.source != 3) return type;
    return type == 9 || type == 10 ? 13 : PVRTK2INSExchange(type);
}

// Whether a position type stands for a computed position.  An epoch without one
// (type NONE: no solution, no INS output, no fixed base position) gives no
// position log at all, so no client ever reads a made-up 0 N 0 E as a position.
bool Computed(int posType) {
    return posType != 0 && posType != 11 && posType != 17;
}

// Status, ages, counts and masks, shared by the position logs.
struct Tail {
    float diffAge;
    // Stays empty when diffAge is 0, since a solution without corrections has no station to name.
    char stationId[8];
    float solAge;
    uint8_t nTracked, nSolution;
    uint8_t galBds, gpsGlo;
};

// A null hal is accepted: the station id then prints as 0 and the signal masks are built from no
// frequencies.
Tail TailOf(const HalOutputState* hal, const SolutionRecord* sol, const SolutionBlock* b) {
    Tail t{};
    // An age above 1000 is reported as 0, and through the next test it also leaves the station id
    // empty.
    t.diffAge = b->sol.age > 1000.0f ? 0.0f : b->sol.age;
    if (t.diffAge > 0.001f) std::snprintf(t.stationId, sizeof t.stationId, "%d", hal ? hal->refStationId : 0);
    t.solAge = static_cast<float>(sol->solAge);
    // Clamped before the narrowing cast: a count of 300 becomes 255, where a bare cast would wrap
    // to 44.
    int tracked = sol->nMaster < 0 ? 0 : (sol->nMaster > 255 ? 255 : sol->nMaster);
    t.nTracked = static_cast<uint8_t>(tracked);
    // The solution count is held to the tracked count, so with 12 tracked and 15 in the solution
    // the log says 12 for both.
    t.nSolution = static_cast<uint8_t>(tracked < b->sol.ns ? tracked : b->sol.ns);
    uint32_t freq = hal ? hal->config.freq.combined[0] : 0;
    // In hardware mode 1 the second frequency set is merged in, so the masks cover both sets.
    if (hal && GetHardwareMode() == 1) freq |= hal->config.freq.combined[1];
    PosLog_SignalMasks(freq, &t.galBds, &t.gpsGlo);
    return t;
}

// Status of a fixed base's position: INVALID_FIX while the raw computed position
// has a quality, a PDOP below 5 and lies more than 30 m from the fixed one; else
// the chosen block's status.
uint8_t FixedBaseStatus(const SolutionRecord* sol, const SolutionBlock* b, const double* base) {
    // The comparison uses the computed position in sol->pos, not the chosen block, since it has to
    // measure the receiver's own result against the configured one.
    const Solution& raw = sol->pos.sol;
    double d[3] = {raw.rr[0] - base[0], raw.rr[1] - base[1], raw.rr[2] - base[2]};
    // A distance in three dimensions: offsets of 20 m on each axis give 34.6 m and count as far,
    // although no single axis passes 30 m.
    bool far = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > 30.0;
    return raw.stat != 0 && raw.dop[1] < 5.0 && far
               ? 6
               : static_cast<uint8_t>(PtlNovatelOut_SolStatB2Index(b->sol.failcode));
}

const SolutionBlock* ChosenBlock(const HalOutputState* hal, const SolutionRecord* sol) {
    return PostProc_GetSol(sol, 0, hal ? hal->outputSource : 0);
}

// The log header with the solution's header word in its reserved field.
LogHeaderInfo WithHeaderWord(LogHeaderInfo h, const SolutionRecord& sol) {
    // The header arrives by value, so the caller's copy keeps its own reserved field.
    h.reserved = static_cast<uint16_t>(sol.headerWord & 0xFFFF);
    return h;
}

// Format 2 selects the binary encoder. Other formats go to the text encoder, which receives the
// format and the variant, 0 from BESTPOS and 1 from BESTGNSSPOS.
int Encode(const LogSubscription* sub, uint8_t* out, const LogHeaderInfo* hd, const BestPosition* bp,
           int variant) {
    if (sub->format == 2) return PtlNovatelOut_SetBestposb(out, MAX_NOVATEL_FRAME_LEN, hd, bp);
    return PtlNovatelOut_SetBestposa(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, bp, sub->format,
                                     variant);
}

}  // namespace

// Passing null withdraws the output, after which GetBestInfo gives the plain GNSS result. Call it
// for each epoch, because the last output stays in force until it is replaced.
void ProcPackDist_SetEpochInsOutput(const InsOutputRecord* output) {
    t_hasInsOutput = output != nullptr;
    if (output) t_insOutput = *output;
}

// Succeeds only in RTK mode 1 with a base position set. On failure ecef is left untouched, and it
// may be null when only the answer matters.
bool ProcPackDist_FixedBase(const HalState* hal, double* ecef) {
    if (!hal || hal->config.rtkMode != 1) return false;
    const double* base = hal->config.basePos;
    // A position less than 1000 m from the Earth's centre counts as not set. The negated
    // comparison also turns down NaN coordinates.
    if (!(std::sqrt(base[0] * base[0] + base[1] * base[1] + base[2] * base[2]) > 1000.0)) return false;
    if (ecef) std::memcpy(ecef, base, 3 * sizeof(double));
    return true;
}

bool ProcPackDist_HasPosition(const SolutionRecord* sol, bool fixedBase) {
    if (!sol) return false;
    const HalOutputState* hal = OutputState(GetGlobalHal());
    // With fixedBase set, a configured base is enough by itself, whatever the quality of the
    // epoch's solution.
    if (fixedBase && ProcPackDist_FixedBase(hal, nullptr)) return true;
    const int quality = ChosenBlock(hal, sol)->sol.stat;
    return quality != 0 && quality != 7;
}

bool ProcPackDist_Differential(const Solution& sol) {
    return sol.stat == 1 || sol.stat == 2;
}

// The record is reset before it is filled, so a field that a branch does not set, such as the
// sigmas of a fixed base, reads as its default. A null argument returns before the reset and
// leaves bp as it was.
void GetBestGNSSInfo(const SolutionRecord* sol, BestPosition* bp) {
    if (!sol || !bp) return;
    *bp = BestPosition{};
    const HalOutputState* hal = OutputState(GetGlobalHal());
    const SolutionBlock* b = ChosenBlock(hal, sol);
    double base[3];
    if (ProcPackDist_FixedBase(hal, base)) {
        double pos[3];
        ecef2pos(base, pos);
        double und = geoidh(pos);
        bp->lat = pos[0] * kR2D;
        bp->lon = pos[1] * kR2D;
        // Height above the geoid is the ellipsoidal height less the undulation: 50 m with an
        // undulation of 10 m gives 40 m.
        bp->hgt = pos[2] - und;
        bp->undulation = static_cast<float>(und);
        // Type 7 marks the fixed base. GetBestInfo relies on it together with the zero sigmas to
        // keep the INS from replacing this position.
        bp->posType = 7;
        bp->solStatus = FixedBaseStatus(sol, b, base);
    } else {
        double pos[3] = {0, 0, 0};
        double und = 0;
        // Without a solution the coordinates are not converted, and position and undulation stay
        // 0. The position type then tells the packagers whether to send.
        if (b->sol.stat != 0) {
            ecef2pos(b->sol.rr, pos);
            und = geoidh(pos);
        }
        bp->posType = BlockPosType(b);
        bp->lat = pos[0] * kR2D;
        bp->lon = pos[1] * kR2D;
        bp->hgt = pos[2] - und;
        bp->undulation = static_cast<float>(und);
        const float* q = b->sol.qr;
        // qr holds the variances xx, yy, zz and then the covariances xy, yz, zx. They are spread
        // into a full symmetric matrix, so q[3] appears at P[1] and P[3].
        double P[9] = {q[0], q[3], q[5], q[3], q[1], q[4], q[5], q[4], q[2]};
        double Q[9];
        covenu(pos, P, Q);
        // covenu gives the covariance in east, north, up order, so latitude takes the middle
        // diagonal element and longitude the first. A variance of 0.0004 becomes a sigma of 0.02
        // m.
        bp->latSigma = SqrtOrZero(Q[4]);
        bp->lonSigma = SqrtOrZero(Q[0]);
        bp->hgtSigma = SqrtOrZero(Q[8]);
        bp->solStatus = static_cast<uint8_t>(PtlNovatelOut_SolStatB2Index(b->sol.failcode));
    }
    Tail t = TailOf(hal, sol, b);
    bp->diffAge = t.diffAge;
    std::memcpy(bp->stationId, t.stationId, sizeof bp->stationId);
    bp->solAge = t.solAge;
    bp->nTracked = t.nTracked;
    bp->nSolution = bp->nL1 = bp->nMulti = t.nSolution;
    bp->galBdsMask = t.galBds;
    bp->gpsGloMask = t.gpsGlo;
}

// Starts from the GNSS result and replaces its position, sigmas and type with the INS ones. Each
// early return below leaves the GNSS result standing.
void GetBestInfo(const SolutionRecord* sol, const LogHeaderInfo* hd, BestPosition* bp) {
    GetBestGNSSInfo(sol, bp);
    if (!sol || !hd || !bp || !t_hasInsOutput) return;
    const InsOutputRecord& ins = t_insOutput;
    const double* sd = ins.point.sd[2];  // position deviations
    const double* geo = ins.point.pos;   // latitude, longitude (rad), height (m)
    // The INS output must belong to this epoch, within 1 ms of the header time. A NaN time fails
    // the negated test too.
    if (!(std::fabs(ins.sow - hd->seconds) <= 0.001)) return;
    HalOutputState* hal = OutputState(GetGlobalHal());
    // Output source 2 keeps the GNSS result even when a matching INS output is at hand.
    if (hal && hal->outputSource == 2) return;
    const double gnssNorm = std::sqrt(static_cast<double>(bp->latSigma) * bp->latSigma +
                                      static_cast<double>(bp->lonSigma) * bp->lonSigma +
                                      static_cast<double>(bp->hgtSigma) * bp->hgtSigma);
    const double insNorm = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
    if (gettracelevel() >= 2) {
        trace(2, "time:%f %f\n", ins.sow, hd->seconds);
        trace(2, "rtk:%d; %f %f\n", bp->posType, gnssNorm, insNorm);
    }
    // Types 4 and 7 give way only when their combined sigma is more than ten times that of the
    // INS. Against an INS sigma of 0.01 m, a GNSS sigma of 0.05 m stays and one of 0.5 m is
    // replaced. A fixed base has zero sigmas and therefore always stays.
    if ((bp->posType == 4 || bp->posType == 7) && !(gnssNorm > 10.0 * insNorm)) return;
    double pos[3] = {geo[0], geo[1], geo[2]};
    double und = geoidh(pos);
    int type = bp->posType;
    // Type 0 becomes 12, so an epoch without a GNSS solution can still give a position from the
    // INS. Solution status, ages, counts and masks remain those of the GNSS pass.
    bp->posType = type == 0 ? 12 : (type == 9 || type == 10 ? 13 : PVRTK2INSExchange(type));
    bp->lat = geo[0] * kR2D;
    bp->lon = geo[1] * kR2D;
    bp->hgt = geo[2] - und;
    bp->undulation = static_cast<float>(und);
    bp->latSigma = static_cast<float>(sd[0]);
    bp->lonSigma = static_cast<float>(sd[1]);
    bp->hgtSigma = static_cast<float>(sd[2]);
}

int PtlNovatelPackage_BESTPOS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    if (!sol || !sub || !out || !hd) return 0;
    // Works on a copy, so the caller's header is not changed by the solution's header word.
    LogHeaderInfo h = WithHeaderWord(*hd, *sol);
    BestPosition bp;
    GetBestInfo(sol, &h, &bp);
    if (!Computed(bp.posType)) return kPackWaits;
    return Encode(sub, out, &h, &bp, 0);
}

int PtlNovatelPackage_BESTGNSSPOS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd) {
    if (!sol || !sub || !out || !hd) return 0;
    LogHeaderInfo h = WithHeaderWord(*hd, *sol);
    BestPosition bp;
    // Skips GetBestInfo on purpose of the log's content: the INS output never enters this
    // position.
    GetBestGNSSInfo(sol, &bp);
    if (!Computed(bp.posType)) return kPackWaits;
    return Encode(sub, out, &h, &bp, 1);
}

int PtlNovatelPackage_BESTUTM(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    if (!sol || !sub || !out || !hd) return 0;
    LogHeaderInfo h = WithHeaderWord(*hd, *sol);
    BestPosition bp;
    GetBestInfo(sol, &h, &bp);
    if (!Computed(bp.posType)) return kPackWaits;
    BestUtm u{};
    u.zone = 0;
    u.letter = '*';
    u.datum = 61;
    u.solStatus = bp.solStatus;
    u.posType = bp.posType;
    u.hgt = bp.hgt;
    u.undulation = bp.undulation;
    // Northing follows latitude and easting follows longitude, so the sigmas carry over directly
    // in metres.
    u.northingSigma = bp.latSigma;
    u.eastingSigma = bp.lonSigma;
    u.hgtSigma = bp.hgtSigma;
    std::memcpy(u.stationId, bp.stationId, sizeof u.stationId);
    u.diffAge = bp.diffAge;
    u.solAge = bp.solAge;
    u.nTracked = bp.nTracked;
    u.nSolution = bp.nSolution;
    u.nL1 = bp.nL1;
    u.nMulti = bp.nMulti;
    u.extStatus = bp.extStatus;
    u.galBdsMask = bp.galBdsMask;
    u.gpsGloMask = bp.gpsGloMask;
    if (bp.posType != 0) {
        // The record holds degrees, so the angles go back to radians for the projection.
        double pos[3] = {bp.lat * 0.017453292519943295, bp.lon * 0.017453292519943295, bp.hgt};
        double ne[2] = {0, 0};
        // Element 0 carries the band letter and element 1 the zone number. Both start at the
        // values that stand for no zone.
        int bandZone[2] = {'*', 0};
        CalcUTMXY(0, ne, pos, bandZone);
        u.northing = ne[0];
        u.easting = ne[1];
        u.letter = bandZone[0];
        u.zone = bandZone[1];
    }
    if (sub->format == 2) return PtlNovatelOut_SetBestutmb(out, MAX_NOVATEL_FRAME_LEN, &h, &u);
    return PtlNovatelOut_SetBestutma(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, &h, &u,
                                     sub->format);
}

// Built from the chosen block directly, without GetBestInfo, so the INS output kept for the epoch
// is not laid over it.
int PtlNovatelPackage_BESTXYZ(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    if (!sol || !sub || !out || !hd) return 0;
    const HalOutputState* hal = OutputState(GetGlobalHal());
    const SolutionBlock* b = ChosenBlock(hal, sol);
    BestXyz x{};
    x.posStatus = x.velStatus = static_cast<uint32_t>(PtlNovatelOut_SolStatB2Index(b->sol.failcode));
    x.posType = x.velType = BlockPosType(b);
    for (int i = 0; i < 3; ++i) {
        // rr holds the position in elements 0 to 2 and the velocity in 3 to 5. The first three
        // elements of qr and qv are the variances of the axes.
        x.pos[i] = b->sol.rr[i];
        x.vel[i] = b->sol.rr[3 + i];
        x.posSigma[i] = SqrtOrZero(b->sol.qr[i]);
        x.velSigma[i] = SqrtOrZero(b->sol.qv[i]);
    }
    // A fixed base reports its fixed position, as BESTPOS and the sentences do;
    // the velocity stays the measured one.
    double base[3];
    if (ProcPackDist_FixedBase(hal, base)) {
        x.posType = 7;
        x.posStatus = FixedBaseStatus(sol, b, base);
        for (int i = 0; i < 3; ++i) {
            x.pos[i] = base[i];
            x.posSigma[i] = 0.0f;
        }
    }
    // Checked after the fixed base has been applied: a base has type 7 and is sent even when the
    // block itself has no solution.
    if (!Computed(x.posType)) return kPackWaits;
    Tail t = TailOf(hal, sol, b);
    std::memcpy(x.stationId, t.stationId, sizeof x.stationId);
    x.velLatency = 0;
    x.diffAge = t.diffAge;
    x.solAge = t.solAge;
    x.nTracked = t.nTracked;
    x.nSolution = x.nL1 = x.nMulti = t.nSolution;
    x.galBdsMask = t.galBds;
    x.gpsGloMask = t.gpsGlo;
    if (sub->format == 2) return PtlNovatelOut_SetBestXYZB(out, MAX_NOVATEL_FRAME_LEN, hd, &x);
    return PtlNovatelOut_SetBestXYZA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &x,
                                     sub->format);
}
