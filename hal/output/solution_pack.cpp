// Packagers of the solution logs and the ENU averaging switch.
#include "hal/output/solution_pack.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/output/state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/output/pack.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "ins/igt_config.h"
#include "ins/ins_assist.h"
#include "ins/ins_context.h"
#include "ins/post_proc.h"
#include "ipc/kxipc.h"
#include "runtime/trace.h"
#include "source/clock_steering.h"
#include "platform/task_block.h"

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr uint32_t kAssistEnuOffset = 0x40;

// Rounding can leave a variance slightly below zero. Such a value, and NaN too since the
// comparison fails, gives 0 and not a NaN in the log.
double Sqrt0(double v) {
    return v > 0 ? std::sqrt(v) : 0.0;
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int OutputSource(const HalOutputState* hal) {
    return hal ? hal->outputSource : 0;
}

// The 3x3 covariance of a solution's six floats (xx, yy, zz, xy, yz, zx).
void Cov9(const float* q, double* P) {
    // The six values are spread into a symmetric matrix, so it reads the same by rows or by
    // columns: q[3], the xy term, lands in elements 1 and 3. P must have room for nine doubles.
    const double v[9] = {q[0], q[3], q[5], q[3], q[1], q[4], q[5], q[4], q[2]};
    std::memcpy(P, v, sizeof v);
}

// Galileo/BeiDou and GPS/GLONASS signal masks of the configured frequency sets.
void Masks(const HalState* hal, uint8_t* galBds, uint8_t* gpsGlo) {
    uint32_t freq = hal ? hal->config.freq.combined[0] : 0;
    // The second frequency set counts only in hardware mode 1; otherwise the masks come from the
    // first set alone, or from 0 without a state.
    if (hal && GetHardwareMode() == 1) freq |= hal->config.freq.combined[1];
    PosLog_SignalMasks(freq, galBds, gpsGlo);
}

// Master observations [0, n), slave [n, n + m), the third group behind them; the
// group's first index and count within the record's 192 (false when it reaches past).
bool GroupOf(const SolutionRecord* sol, int group, int* first, int* count) {
    // With counts 40, 30 and 5, group 1 gives first 40 and count 30, and group 2 gives first 70
    // and count 5. A negative count in the group or in one before it fails, as the start would be
    // meaningless. On failure the outputs are not written, so callers must test the result.
    const int counts[3] = {sol->nMaster, sol->nSlave, sol->nThird};
    if (group < 0 || group > 2) return false;
    int start = 0;
    for (int g = 0; g < group; ++g) {
        if (counts[g] < 0) return false;
        start += counts[g];
    }
    // The end of the group is tested, not just its start: counts 100, 80 and 20 put group 2 at 180
    // to 200, past the 192 entries, so it is refused whole.
    if (counts[group] < 0 || start + counts[group] > kSolutionRecordObs) return false;
    *first = start;
    *count = counts[group];
    return true;
}

// For logs whose encoders need nothing beyond header and record. Encoders with a further argument,
// such as the variant of the heading logs or the group of TRACKSTAT, do not fit these pointer
// types, so their packagers branch on the format themselves.
template <typename Rec>
int TextOrBinary(const LogSubscription* sub, uint8_t* out,
                 int (*text)(char*, int, const LogHeaderInfo*, const Rec*, int),
                 int (*binary)(uint8_t*, int, const LogHeaderInfo*, const Rec*), const LogHeaderInfo* hd,
                 const Rec* rec) {
    if (sub->format == 2) return binary(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return text(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

// The 160-byte IMU attitude assist record the ENU averaging starts from.
uint8_t g_imuAttAssist[160];

}  // namespace

// ---- velocity and heading ----

void GetBestVel(const SolutionRecord* sol, BestVelocity* v) {
    if (!sol || !v) return;
    *v = BestVelocity{};
    const SolutionBlock& b = sol->pos;
    // Status 0 or 7 gives velocity type 0 whatever the velocity kind. For other statuses kind 1
    // gives 4 and the rest give 1.
    v->velType = b.sol.stat == 0 || b.sol.stat == 7 ? 0 : b.sol.velocityKind == 1 ? 4 : 1;
    v->latency = 0;
    // An age above 1000 s is reported as 0.
    v->age = b.sol.age > 1000.0f ? 0.0f : b.sol.age;
    double pos[3], enu[3];
    ecef2pos(b.sol.rr, pos);
    // The velocity sits behind the position, in elements 3 to 5 of the same array, and is turned
    // into east, north, up at the solution's own position. Track takes east before north in atan2,
    // which measures clockwise from north: east 1 and north 0 give 90 degrees.
    ecef2enu(pos, b.sol.rr + 3, enu);
    v->horSpeed = Sqrt0(enu[0] * enu[0] + enu[1] * enu[1]);
    v->track = std::atan2(enu[0], enu[1]) * kR2D;
    v->vertSpeed = enu[2];
}

void GetHeading(const SolutionRecord* sol, HeadingInfo* h) {
    if (!sol || !h) return;
    *h = HeadingInfo{};
    HalOutputState* hal = OutputState(GetGlobalHal());
    // Index 1 asks for the heading block, where AGRIC and RTKDOP use 0 for the position block; the
    // configured output source takes part in the choice.
    const SolutionBlock* b = PostProc_GetSol(sol, 1, OutputSource(hal));
    h->solStatus = 0;
    h->posType = PVExhchange(b->sol.stat) + (b->sol.source == 3 ? 11 : 0);
    // The baseline runs from the block's base position to its solution position, so heading and
    // pitch are those of the second point seen from the base. It is rotated into east, north, up
    // at the base.
    const double d[3] = {b->sol.rr[0] - b->basePos[0], b->sol.rr[1] - b->basePos[1],
                         b->sol.rr[2] - b->basePos[2]};
    double pos[3], enu[3];
    ecef2pos(b->basePos, pos);
    ecef2enu(pos, d, enu);
    h->length = static_cast<float>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    // Below 0.1 m the direction is mostly noise, and at zero length the divisions by len would
    // fail. The angles and their sigmas then stay at the 0 set at the top, while the length is
    // still reported.
    if (h->length > 0.1f) {
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double heading = std::atan2(enu[0], enu[1]) * kR2D;
        if (heading < 0) heading += 360.0;
        double pitch = std::asin(enu[2] / len) * kR2D;
        // The configured offsets are applied in place after the angles are derived and before they
        // are stored. The sigmas below use the measured baseline, so the offsets do not affect
        // them.
        PtlRnssPackage_UpdateOffset(&heading, &pitch, nullptr);
        h->heading = static_cast<float>(heading);
        h->pitch = static_cast<float>(pitch);
        double P[9], Q[9];
        Cov9(b->sol.qr, P);
        covenu(pos, P, Q);
        // The sigma is the angle that the horizontal position error spans at the end of the
        // horizontal baseline. An error of 0.01 m over 1 m gives atan(0.01), about 0.57 degrees,
        // so a longer baseline gives a smaller sigma. The pitch sigma does the same with the up
        // error over the full length.
        h->headingSigma = static_cast<float>(
            std::atan(Sqrt0(Q[0] + Q[4]) / Sqrt0(enu[0] * enu[0] + enu[1] * enu[1])) * kR2D);
        h->pitchSigma = static_cast<float>(std::atan(Sqrt0(Q[8]) / len) * kR2D);
    }
    std::snprintf(h->masterId, sizeof h->masterId, "%d", hal ? hal->refStationId : 0);
    // The count goes into one byte, so it is limited before the cast: 300 becomes 255, where a
    // plain cast would give 44.
    const int slave = Clamp(sol->nSlave, 0, 255);
    h->nTracked = h->nObs = static_cast<uint8_t>(slave);
    h->nSolution = static_cast<uint8_t>(slave < b->sol.ns ? slave : b->sol.ns);
    int multi = 0;
    const int nMaster = Clamp(sol->nMaster, 0, kSolutionRecordObs);
    for (int i = 0; i < nMaster; ++i) {
        const ObsData& o = sol->obs[i];
        // The satellite number is checked before it indexes the status table, which is used for 1
        // to 198. A satellite counts when its status flag is set and its second range slot holds a
        // real range, not zero.
        if (o.sat >= 1 && o.sat <= 198 && sol->satStatus[o.sat - 1][1] && o.range[1] > 1.0) ++multi;
    }
    // The multi-frequency count comes from the master's observations but the solution count from
    // the slave side, so it is capped to keep it from exceeding the satellites in the solution.
    h->nMulti = static_cast<uint8_t>(multi < h->nSolution ? multi : h->nSolution);
    Masks(hal, &h->galBdsMask, &h->gpsGloMask);
}

namespace {
// BESTVEL (variant 0) and BESTGNSSVEL (variant 1) differ only in the name of the log.
int BestVel(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
            int variant) {
    if (!sol || !sub || !out) return 0;
    BestVelocity v;
    GetBestVel(sol, &v);
    if (sub->format == 2) return PtlNovatelOut_SetBestVelb(out, MAX_NOVATEL_FRAME_LEN, hd, &v);
    return PtlNovatelOut_SetBestVela(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &v, sub->format,
                                     variant);
}
}  // namespace

int PtlNovatelPackage_BESTVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    return BestVel(sol, sub, out, hd, 0);
}

int PtlNovatelPackage_BESTGNSSVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd) {
    return BestVel(sol, sub, out, hd, 1);
}

int PtlNovatelPackage_PSRVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!sol || !sub || !out) return 0;
    BestVelocity v;
    GetBestVel(sol, &v);
    return TextOrBinary<BestVelocity>(sub, out, PtlNovatelOut_SetPsrVelA, PtlNovatelOut_SetPsrVelB, hd, &v);
}

namespace {
int Heading(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
            int variant) {
    if (!sol || !sub || !out) return 0;
    HeadingInfo h;
    GetHeading(sol, &h);
    if (sub->format == 2) return PtlNovatelOut_SetHeadingb(out, MAX_NOVATEL_FRAME_LEN, hd, &h, variant);
    return PtlNovatelOut_SetHeadinga(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &h, sub->format,
                                     variant);
}
}  // namespace

int PtlNovatelPackage_HEADING(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    return Heading(sol, sub, out, hd, 0);
}

int PtlNovatelPackage_HEADING2(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd) {
    return Heading(sol, sub, out, hd, 1);
}

// ---- DOP and the ENU average ----

namespace {
void DopOf(const HalState* hal, const SolutionBlock& b, DopInfo* d) {
    const double g = b.sol.dop[0], p = b.sol.dop[1], v = b.sol.dop[3];
    d->gdop = static_cast<float>(g);
    d->pdop = static_cast<float>(p);
    d->hdop = static_cast<float>(b.sol.dop[2]);
    d->htdop = static_cast<float>(std::sqrt(g * g - v * v));  // NaN when negative: carried as it is
    // GDOP squared is PDOP squared plus TDOP squared, so the time part is recovered by
    // subtraction: 2.5 and 2.0 give sqrt(6.25 - 4) = 1.5. The horizontal-time value above takes
    // out the vertical part in the same way.
    d->tdop = static_cast<float>(std::sqrt(g * g - p * p));
    d->elevMask = static_cast<float>(hal ? hal->config.elevationMask : 0.0);
}

// The count expected from the solution: the smaller of its satellites used and the master
// observations, with a negative observation count taken as 0. The DOP packagers only compare it
// with their own list.
int DopCount(const SolutionRecord* sol, const SolutionBlock& b) {
    const int n = sol->nMaster < 0 ? 0 : sol->nMaster;
    return n < b.sol.ns ? n : b.sol.ns;
}

int EncodeDop(const LogSubscription* sub, uint8_t* out, const LogHeaderInfo* hd, const DopInfo* d, bool rtk) {
    if (sub->format == 2)
        return rtk ? PtlNovatelOut_SetRtkDopB(out, MAX_NOVATEL_FRAME_LEN, hd, d)
                   : PtlNovatelOut_SetPsrDopB(out, MAX_NOVATEL_FRAME_LEN, hd, d);
    char* text = reinterpret_cast<char*>(out);
    return rtk ? PtlNovatelOut_SetRtkDopA(text, MAX_NOVATEL_FRAME_LEN, hd, d, sub->format)
               : PtlNovatelOut_SetPsrDopA(text, MAX_NOVATEL_FRAME_LEN, hd, d, sub->format);
}
}  // namespace

int PtlNovatelPackage_RTKDOP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!sol || !sub || !out) return 0;
    const SolutionBlock* b = PostProc_GetSol(sol, 0, 0);
    DopInfo d{};
    DopOf(GetGlobalHal(), *b, &d);
    const int count = DopCount(sol, *b);
    uint32_t n = 0;
    for (int s = 1; s <= 198; ++s)
        if (sol->satStatus[s - 1][1]) d.sats[n++] = static_cast<uint32_t>(s);
    // A mismatch is traced but does not stop the log. The count sent is the length of the list
    // just built, so count and list agree: 20 expected and 18 listed sends 18.
    if (count != static_cast<int>(n))
        trace(1, "RTKDOP conflicting number: %d %d\n", count, static_cast<int>(n));
    d.count = n;
    return EncodeDop(sub, out, hd, &d, true);
}

int PtlNovatelPackage_PSRDOP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!sol || !sub || !out) return 0;
    // This log describes the pseudorange solution, so its DOP values, satellite count and used
    // flags come from the psr block and not from the per-satellite status table RTKDOP reads.
    const SolutionBlock& b = sol->psr;
    DopInfo d{};
    DopOf(GetGlobalHal(), b, &d);
    const int count = DopCount(sol, b);
    uint32_t n = 0;
    // The list stops at kPsrDopMax entries. If more satellites were used, the lowest numbers are
    // kept and the trace below shows the difference.
    for (int s = 1; s <= 198 && n < kPsrDopMax; ++s)
        if (b.sol.used[s - 1]) d.sats[n++] = static_cast<uint32_t>(s);
    if (count != static_cast<int>(n))
        trace(1, "PSRDOP conflicting number: %d %d\n", count, static_cast<int>(n));
    d.count = n;
    return EncodeDop(sub, out, hd, &d, false);
}

// The solution record is ignored, since the average comes from the INS engine. While the engine
// has none to give, the result is 0 and nothing is sent. The subscription must be present, but its
// format is not consulted: the output is text.
int PtlNovatelPackage_ENUAVR(const SolutionRecord*, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    HalState* hal = GetGlobalHal();
    if (!sub || !out || !hal) return 0;
    InsEnuAverage rec{};
    if (!get_nav_enuavr(hal->ins, &rec)) return 0;
    EnuAverage e{};
    std::memcpy(e.v1, rec.offset1, sizeof e.v1);
    std::memcpy(e.v2, rec.offset2, sizeof e.v2);
    std::memcpy(e.v3, rec.att, sizeof e.v3);
    e.count = e.count2 = rec.state;
    return PtlNovatelOut_SetEnuAvr(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &e);
}

namespace {
// Sets or clears the ENU-offset assist of the receiver state's INS configuration
// and of the running engine, restarts the average and tells MainApp.
void SmoothEnu(HalState* hal, bool on) {
    if (!hal) return;
    // A reference, so the change lands in the configuration itself. Only this one bit moves: 0x03
    // becomes 0x43 when switched on and 0x03 again when switched off.
    uint32_t& stateFlags = hal->config.insConfig.process.assistFlags;
    stateFlags = on ? (stateFlags | kAssistEnuOffset) : (stateFlags & ~kAssistEnuOffset);
    nav_context* ctx = hal->ins;
    uint32_t engineFlags = stateFlags;
    if (ctx) {
        if (on) {
            // This guard must end with its block. The same mutex is taken again below, and a
            // std::mutex locked twice by one thread would block it for good.
            std::lock_guard<std::mutex> lk(ctx->lock);
            assist_offset_enable(&ctx->config.process);
        }
        // The average is restarted in both directions. When switching on, the assist is already
        // enabled in the engine by then; when switching off, it is disabled only after the
        // restart.
        assist_enuavr_reset(ctx);
        if (on) assist_imu_att_init(g_imuAttAssist);
        std::lock_guard<std::mutex> lk(ctx->lock);
        if (!on) assist_offset_disable(&ctx->config.process);
        // The engine's own flags are read under its lock and reported to MainApp in place of the
        // state's. Without an engine the state's flags, set above, are sent.
        engineFlags = ctx->config.process.assistFlags;
    }
    ProcSHM_UpdateKfAssist(static_cast<int32_t>(engineFlags));
}
}  // namespace

void SmoothEnu_Init() {
    SmoothEnu(GetGlobalHal(), true);
}

void SmoothEnu_DeInit() {
    SmoothEnu(GetGlobalHal(), false);
}

// ---- tracking, compressed ranges ----

int PtlNovatelPackage_TRACKSTAT(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                LogHeaderInfo* hd, int group) {
    if (!sol || !sub || !out) return 0;
    int first = 0, count = 0;
    // A group of more than 64 observations gives no log at all, not a shortened one.
    if (!GroupOf(sol, group, &first, &count) || count > 64) return 0;
    // The record is held in a block per thread and not on the task's stack. It outlives the call,
    // so it is cleared before use, or entries of the previous epoch could show through. Without
    // the block there is no log.
    static thread_local TaskBlock<TrackStatInfo> held;
    if (!held.get()) return 0;
    TrackStatInfo& t = *held.get();
    std::memset(&t, 0, sizeof t);
    t.solStatus = PtlNovatelOut_SolStatB2Index(sol->pos.sol.failcode);
    t.posType = PVExhchange(sol->pos.sol.stat);
    for (int i = first; i < first + count; ++i) {
        const ObsData& o = sol->obs[i];
        int prn = 0;
        const int sys = satsys(o.sat, &prn);
        // GLONASS satellites are numbered from 38 in this log, so slot 1 becomes 38 and slot 24
        // becomes 61, which keeps them apart from GPS numbers.
        if (sys == SYS_GLO) prn += 37;
        // One satellite yields up to three entries, one for each signal slot with a non-zero
        // signal strength. The limit is tested in the loop condition, so entries past
        // kTrackStatMax are dropped and the array is not overrun.
        for (int slot = 0; slot < 3 && t.count < kTrackStatMax; ++slot) {
            if (o.snr[slot] == 0) continue;
            TrackStatEntry& e = t.entries[t.count++];
            e.prn = static_cast<int16_t>(prn);
            // Channels -7 to 6 are shifted to 0 to 13; other systems get 0.
            e.gloFreq = static_cast<int16_t>(sys == SYS_GLO ? o.gloChannel + 7 : 0);
            e.trackStatus = o.trackStatus[slot];
            e.psr = o.range[slot];
            e.doppler = o.doppler[slot];
            // Signal strength is stored in quarter dB-Hz: 180 becomes 45.0.
            e.cno = static_cast<float>(o.snr[slot] * 0.25);
            e.lockTime = o.lockTime[slot];
        }
    }
    if (sub->format == 2) return PtlNovatelOut_SetTRACKSTATB(out, MAX_NOVATEL_FRAME_LEN, hd, &t, group);
    return PtlNovatelOut_SetTRACKSTATA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &t,
                                       sub->format, group);
}

namespace {
int RangeCmp(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
             int variant) {
    // Only binary exists for this log, so a subscription in another format gets 0. The variant
    // doubles as the observation group: 0 is the master, 1 the slave.
    if (!sol || !sub || !out || sub->format != 2) return 0;
    int first = 0, count = 0;
    if (!GroupOf(sol, variant, &first, &count)) return 0;
    return PtlNovatelOut_SetRangeCmpB(out, MAX_NOVATEL_FRAME_LEN, hd, sol->obs + first, count, variant);
}
}  // namespace

int PtlNovatelPackage_RANGECMP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd) {
    return RangeCmp(sol, sub, out, hd, 0);
}

int PtlNovatelPackage_RANGECMP_1(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                 LogHeaderInfo* hd) {
    return RangeCmp(sol, sub, out, hd, 1);
}

// ---- time and visibility ----

int PtlNovatelPackage_TIME(const IonUtcRecord* ion, const LogSubscription* sub, uint8_t* out,
                           LogHeaderInfo* hd) {
    if (!sub || !out || !hd) return 0;
    TimeInfo t{};
    // Without ionosphere and UTC data the log is still sent, with all its fields zero.
    if (ion) {
        t.clockStatus = static_cast<uint32_t>(GetClockModelStatus(static_cast<int>(hd->timeStatus)));
        t.offset = GetPPSAdjustSysBias();
        // UTC fields are filled only for clock status 0 or 2. For other values the date, the time
        // and the UTC status stay 0, though clock status and offset are still reported.
        if (t.clockStatus == 0 || t.clockStatus == 2) {
            t.utcOffset = ion->leapTable[0][6];
            double ep[6];
            // The date and time are those of the log header's week and seconds, converted to UTC.
            time2epoch(gpst2utc(gpst2time(hd->week, hd->seconds)), ep);
            t.year = static_cast<uint32_t>(ep[0]);
            t.month = static_cast<uint8_t>(ep[1]);
            t.day = static_cast<uint8_t>(ep[2]);
            t.hour = static_cast<uint8_t>(ep[3]);
            t.minute = static_cast<uint8_t>(ep[4]);
            // The field holds the seconds of the minute with their fraction, in milliseconds: 12.5
            // s becomes 12500.
            t.ms = static_cast<uint32_t>(ep[5] * 1000.0);
            double table[64][7];
            GetLeapTable(&table[0][0]);
            const bool differ = std::fabs(table[0][6] - ion->leapTable[0][6]) > 1e-8;
            // Status 1 needs two things: the received leap seconds equal the first row of the
            // receiver's own table, and the received leap week is not zero. If either fails the
            // status is 2.
            t.utcStatus = differ || std::fabs(ion->utcGps.leapWeek) < 1e-9 ? 2 : 1;
        }
    }
    return TextOrBinary<TimeInfo>(sub, out, PtlNovatelOut_SetTIMEA, PtlNovatelOut_SetTIMEB, hd, &t);
}

int PtlNovatelPackage_SATVIS2(const SolutionRecord*, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal) return 0;
    int total = 0;
    // Each frame is built in a scratch buffer and copied only if it fits whole, so the output
    // holds complete frames one after another. A frame that fails or does not fit is skipped and
    // later, shorter ones are still tried. The result is the total length, 0 when all records are
    // empty.
    uint8_t one[MAX_NOVATEL_FRAME_LEN];
    for (const SatVis2Record& v : hal->satVis2) {
        if (v.count == 0) continue;
        const int n = sub->format == 2 ? PtlNovatelOut_SetSATVIS2B(one, sizeof one, hd, &v)
                                       : PtlNovatelOut_SetSATVIS2A(reinterpret_cast<char*>(one), sizeof one,
                                                                   hd, &v, sub->format);
        if (n <= 0 || total + n > kPackOutSize) continue;
        std::memcpy(out + total, one, static_cast<size_t>(n));
        total += n;
    }
    return total;
}

// ---- AGRIC ----

void GetAGRICInfo(const SolutionRecord* sol, AgricInfo* a) {
    if (!sol || !a) return;
    *a = AgricInfo{};
    const int src = OutputSource(OutputState(GetGlobalHal()));
    const SolutionBlock* P = PostProc_GetSol(sol, 0, src);
    const SolutionBlock* H = PostProc_GetSol(sol, 1, src);
    std::memcpy(a->tag, "GNSS", 4);
    a->length = 236;
    GnssTime utc = gpst2utc(P->sol.time);
    // The seconds field is a whole number made by truncation, so a time just short of a second is
    // moved up first: 12.996 becomes 13 and not 12. This is done before the split into date and
    // time, so 59.996 carries into the minute.
    if (utc.sec >= 0.995) {
        utc.time += 1;
        utc.sec = 0;
    }
    double ep[6];
    time2epoch(utc, ep);
    // The year is cut to fit one byte: 2024 becomes 24.
    a->year = static_cast<uint8_t>(static_cast<int>(ep[0]) % 1000);
    a->month = static_cast<uint8_t>(ep[1]);
    a->day = static_cast<uint8_t>(ep[2]);
    a->hour = static_cast<uint8_t>(ep[3]);
    a->minute = static_cast<uint8_t>(ep[4]);
    a->second = static_cast<uint8_t>(ep[5]);
    const int* solq = PtkRnssPackage_GetSOLQNMEA();
    // The table lists solution statuses by NMEA quality, so the lookup runs backwards: the index
    // of the first match is the quality, and a status not in the table gives 0.
    auto nmeaOf = [&](int quality) {
        for (int i = 0; i < 8; ++i)
            if (solq[i] == quality) return static_cast<uint8_t>(i);
        return uint8_t{0};
    };
    a->posStatus = nmeaOf(P->sol.stat);
    a->headStatus = nmeaOf(H->sol.stat);
    const int nMaster = Clamp(sol->nMaster, 0, kSolutionRecordObs);
    for (int i = 0; i < nMaster; ++i) {
        const int sys = satsys(sol->obs[i].sat, nullptr);
        if (sys == SYS_GPS) ++a->nGps;
        if (sys == SYS_CMP) ++a->nBds;
        if (sys == SYS_GLO) ++a->nGlo;
    }
    const int q = P->sol.stat;
    // The baseline and base position are filled only for statuses 1 and 2; for others they stay 0.
    if (q == 1 || q == 2) {
        const double d[3] = {P->sol.rr[0] - P->basePos[0], P->sol.rr[1] - P->basePos[1],
                             P->sol.rr[2] - P->basePos[2]};
        double pb[3], enu[3];
        ecef2pos(P->basePos, pb);
        ecef2enu(pb, d, enu);
        for (int k = 0; k < 3; ++k) a->baseline[k] = static_cast<float>(enu[k]);
        a->baseLat = pb[0] * kR2D;
        a->baseLon = pb[1] * kR2D;
        a->baseHgt = pb[2];
    }
    double pos[3] = {0, 0, 0};
    if (q != 0) ecef2pos(P->sol.rr, pos);
    if (q != 0 && q != 7) {
        double Pc[9], Q[9];
        Cov9(P->sol.qr, Pc);
        covenu(pos, Pc, Q);
        // The variances sit on the diagonal of the 3x3 matrix, elements 0, 4 and 8, hence 4 * k.
        // Both matrices are then reused for the velocity covariance.
        for (int k = 0; k < 3; ++k) a->posSigma[k] = a->posSigma2[k] = static_cast<float>(Sqrt0(Q[4 * k]));
        Cov9(P->sol.qv, Pc);
        covenu(pos, Pc, Q);
        for (int k = 0; k < 3; ++k) a->velSigma[k] = static_cast<float>(Sqrt0(Q[4 * k]));
    }
    // Attitude from the heading block: slave antenna minus master antenna.
    const double hb[3] = {H->sol.rr[0] - H->basePos[0], H->sol.rr[1] - H->basePos[1],
                          H->sol.rr[2] - H->basePos[2]};
    const double len = std::sqrt(hb[0] * hb[0] + hb[1] * hb[1] + hb[2] * hb[2]);
    // The same 0.1 m limit and offset handling as in GetHeading; here the pitch has no sigma.
    if (len > 0.1) {
        double ph[3], enu[3], Pc[9], Q[9];
        ecef2pos(H->basePos, ph);
        ecef2enu(ph, hb, enu);
        double heading = std::atan2(enu[0], enu[1]) * kR2D;
        if (heading < 0) heading += 360.0;
        double pitch = std::asin(enu[2] / len) * kR2D;
        PtlRnssPackage_UpdateOffset(&heading, &pitch, nullptr);
        a->heading = static_cast<float>(heading);
        a->pitch = static_cast<float>(pitch);
        Cov9(H->sol.qr, Pc);
        covenu(ph, Pc, Q);
        a->headingSigma = static_cast<float>(
            std::atan(Sqrt0(Q[0] + Q[4]) / Sqrt0(enu[0] * enu[0] + enu[1] * enu[1])) * kR2D);
    }
    double gp[3], venu[3];
    ecef2pos(P->sol.rr, gp);
    ecef2enu(gp, P->sol.rr + 3, venu);
    for (int k = 0; k < 3; ++k) a->vel[k] = static_cast<float>(venu[k]);
    // Speed includes the vertical component, unlike the horizontal speed of GetBestVel, while its
    // direction uses east and north only. A direction of -90 degrees is reported as 270.
    a->speed = static_cast<float>(std::sqrt(venu[0] * venu[0] + venu[1] * venu[1] + venu[2] * venu[2]));
    double track = std::atan2(venu[0], venu[1]) * kR2D;
    if (track < 0) track += 360.0;
    a->speedHeading = static_cast<float>(track);
    // Without a solution the position fields keep their zeros.
    if (q != 0) {
        a->lat = pos[0] * kR2D;
        a->lon = pos[1] * kR2D;
        a->hgt = pos[2];
        for (int k = 0; k < 3; ++k) {
            a->ecef[k] = P->sol.rr[k];
            a->ecefVel[k] = static_cast<float>(P->sol.rr[3 + k]);
        }
    }
    a->undulation = static_cast<float>(geoidh(pos));
    if (H->sol.stat != 0) {
        double ps[3];
        ecef2pos(H->sol.rr, ps);
        a->slaveLat = ps[0] * kR2D;
        a->slaveLon = ps[1] * kR2D;
        a->slaveHgt = ps[2];
    }
    const double sow = time2gpst(P->sol.time, nullptr) * 1000.0;
    // Converting a double outside the range of uint32_t is undefined, so the limits are tested
    // first and such a time gives 0. A full week is 604800000 ms, well inside the range.
    a->gpsMs = sow > 0 && sow < 4294967295.0 ? static_cast<uint32_t>(sow) : 0;
    a->diffAge = P->sol.age;
    a->pdop = static_cast<float>(P->sol.dop[1]);
}

int PtlVadarodPackage_AGRIC(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                            LogHeaderInfo* hd) {
    if (!sol || !sub || !out || !hd) return 0;
    // Without a position the packager answers kPackWaits and not 0, which lets the caller tell
    // waiting from a refused call. Nothing has been written to the header or the buffer by then.
    if (!ProcPackDist_HasPosition(sol, false)) return kPackWaits;
    HalOutputState* hal = OutputState(GetGlobalHal());
    // The header must be completed before encoding, because the encoders receive it along with the
    // record.
    hd->outputDelay = sol->solAge;
    hd->leapSeconds = hal ? hal->utcMinusGps : 0;
    AgricInfo a;
    GetAGRICInfo(sol, &a);
    if (sub->format == 2) return PtlVadarodOut_SetAGRICB(out, MAX_NOVATEL_FRAME_LEN, hd, &a);
    return PtlVadarodOut_SetAGRICA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &a, sub->format);
}
