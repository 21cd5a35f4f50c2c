/*
 * Turns the running INS state into the record handed to users: it collects each new epoch, rates
 * its quality, and converts it on request to a chosen point, frame and form.
 * result_solution_gather is the writing side; for a new filter signal it runs the status,
 * smoothing and assist steps, and for a valid epoch it then copies the state and grows the
 * deviations. get_nav_result is the reading side: it extrapolates to the requested time, adds the
 * fading jump corrections and calls result_cvt_point. Both sides share ins_result, where
 * pointKind, pointFrame and outTypes remember which conversions are still current.
 */
#include "ins/ins_result.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/mat3.h"
#include "runtime/trace.h"

namespace {

using mat3::Mul;
using mat3::MulV;
using mat3::Norm;

constexpr double kPi = 3.14159265358979323846;
constexpr double kR2D = 180.0 / kPi;

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Triple k (1..14) of the signal.
const double* Triple(const SignalBlock& s, int k) {
    return s.sd[k - 1];
}

// Deviation slots of the result: triple k (1..6) of the grown deviations.
double* ResultTriple(ins_result* r, int k) {
    // Both arrays run backwards: triple 1 sits in sd321[2], triple 3 in sd321[0], triple 4 in
    // sd654[2] and triple 6 in sd654[0].
    return k <= 3 ? r->sd321[3 - k] : r->sd654[6 - k];
}

// Jump slots: triples 3, 6, 2, 5, 1, 4 in record order.
double* JumpTriple(ins_result* r, int k) {
    // Entry 0 is only filler, because triples are numbered from 1; triple 5, for example, goes to
    // jumpSd[3].
    static const int slot[7] = {0, 4, 2, 0, 5, 3, 1};
    return r->jumpSd[slot[k]];
}

}  // namespace

void result_solution_reset(ins_result* r) {
    if (!r) return;
    // A kind of -1 locks the record: get_nav_result leaves it alone and result_cvt_point converts
    // nothing until result_solution_state sets it back to 0.
    r->pointKind = r->pointFrame = -1;
    r->outTypes = 0xFFFFFFFFu;
    r->point1 = InsOutputPoint{};
    r->point2 = InsOutputPoint{};
}

void result_rtk_status_reset(ins_result* r) {
    if (r) std::memset(r->status, 0, sizeof r->status);
}

void result_status_vary(ins_result* r, const ins_state* ins, const nav_context* ctx) {
    if (!r || !ins || !ctx) return;
    const TuningConfig& tu = ctx->config.tuning;
    const SignalBlock& s = ins->signal;
    // The status decided at the previous signal takes effect now; the rest of the routine mostly
    // decides the one for the next signal, except where it overwrites insStatus directly.
    r->insStatus = r->nextStatus;
    if (ins->procState != INS_PROC_NAVIGATING) {
        int st;
        if (!(s.status[SIG_STATUS_INIT40] & 1))
            st = 9;
        else if (s.status[SIG_STATUS_INIT48] != 0)
            st = 1;
        else
            st = 10;
        r->insStatus = r->nextStatus = st;
    } else {
        if (r->signalTime - r->initFilterTime < tu.statusInitSeconds) {
            r->nextStatus = 7;
        } else {
            if (r->status[2] == 0 && r->status[3] == 0)
                ++r->noStatusCount;
            else
                r->noStatusCount = 0;
            const double c = Norm(Triple(s, 3)), e = Norm(Triple(s, 1)), f = Triple(s, 4)[2];
            r->nextStatus = 7;
            const double* t12 = Triple(s, 12);
            const double* t13 = Triple(s, 13);
            // Status 6 is sticky: once it is in force, a signal without UPT_POS renews it and
            // restarts the hold.
            if (c > tu.statusSdNorm6 || (r->noStatusCount > tu.statusSignalLimit && c > tu.statusGoodSd) ||
                (r->insStatus == 6 && !(s.updateKinds & UPT_POS))) {
                r->goodCount = 0;
                r->nextStatus = 6;
                r->holdCount = tu.statusHoldCount;
            } else if (f > tu.statusAttSd2 &&
                       (ctx->config.process.solutionStatusOption == 1 || c > tu.statusSdNorm2)) {
                // Unlike the other branches of this chain, this one changes the status of the
                // current signal as well.
                r->insStatus = 2;
                r->goodCount = 0;
                --r->holdCount;
            } else if (e < tu.statusGoodAttSd && c < tu.statusGoodSd &&
                       std::fabs(t12[0]) < tu.statusTriple12Limit &&
                       std::fabs(t12[1]) < tu.statusTriple12Limit &&
                       std::fabs(t12[2]) < tu.statusTriple12Limit &&
                       std::fabs(t13[0]) < tu.statusTriple13Limit &&
                       std::fabs(t13[1]) < tu.statusTriple13Limit &&
                       std::fabs(t13[2]) < tu.statusTriple13Limit) {
                ++r->goodCount;
                --r->holdCount;
                // Status 3 needs a run of good signals, as the other branches of this chain set
                // goodCount back to 0.
                if (r->goodCount >= tu.statusGoodSignals && s.status[SIG_STATUS_C72] == 2) r->nextStatus = 3;
            } else {
                r->nextStatus = 7;
                r->goodCount = 0;
                --r->holdCount;
            }
            // The hold outranks the branch result. With statusHoldCount 3 the triggering signal
            // and the next two give 6, and the third after it, having counted down to 0, can
            // leave.
            if (r->holdCount > 0) r->nextStatus = 6;
            trace(2, " %.3f: INS Error %.1f %.3f %.3f %.3f %.4f %.4f\n", r->time, r->signalTime, c, e * kR2D,
                  f * kR2D, Norm(t12), Norm(t13));
        }
        // These words are copied by result_solution_assist, which result_solution_gather runs
        // after this routine, so the test sees the values of an earlier signal.
        const int32_t* sw = r->selfCheckWords7 + 3;  // the words at 1600, 1604 and 1608
        if (sw[0] > tu.statusSelfCheckLimit || sw[1] > tu.statusSelfCheckLimit ||
            sw[2] > tu.statusSelfCheckLimit) {
            r->insStatus = 1;
            const int32_t* a = r->selfCheckWords1;
            const int32_t* b = r->selfCheckWords7;
            trace(1,
                  " %.3f: Warning - SelfCheck: Configuration Mistake %.2f  %d %d %d %d  %d %d  %d %d %d  %d "
                  "%d %d  %d  "
                  "%d %d %d %d %d %d %d %d %d %d %d %d\n",
                  r->time, r->selfCheckValue, a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], r->flagCounters[0], r->flagCounters[1], r->flagCounters[2],
                  r->flagCounters[3], r->flagCounters[4], r->flagCounters[5], r->flagCounters[6],
                  r->flagCounters[7], r->flagCounters[8], r->calDuration, r->halfResets, r->goodCount);
        }
    }
    trace(1, " %.3f: INS Status %.1f %d %d\n", r->time, r->signalTime, r->insStatus, r->nextStatus);
}

void result_solution_error(ins_result* r, const SignalBlock* s, double factor) {
    if (!r || !s) return;
    // Share of the growth term due since the last signal: 0.5 s into a 1 s interval with factor
    // 0.5 gives 0.25, so a deviation of 0.1 with a growth triple of 0.04 becomes 0.11. Without an
    // interval nothing grows.
    const double a =
        r->signalInterval == 0 ? 0 : std::fabs(r->time - r->signalTime) * factor / r->signalInterval;
    for (int k = 1; k <= 6; ++k) {
        double* d = ResultTriple(r, k);
        for (int i = 0; i < 3; ++i) d[i] = Triple(*s, k)[i] + std::fabs(a * Triple(*s, k + 6)[i]);
    }
}

void result_solution_state(ins_result* r, const ins_state* ins) {
    if (!r || !ins) return;
    const MechState& m = ins->mech;
    // Zero kind, frame and types mark earlier conversions as out of date, so the next request
    // converts the new epoch; they also lift the -1 set by a reset.
    r->pointKind = r->pointFrame = 0;
    r->outTypes = 0;
    std::memcpy(r->att, m.att, sizeof r->att);
    std::memcpy(r->vel, m.vel, sizeof r->vel);
    std::memcpy(r->acc, m.accEcef, sizeof r->acc);
    std::memcpy(r->pos, m.pos, sizeof r->pos);
    std::memcpy(r->gyro, ins->sample.gyro, sizeof r->gyro);
    std::memcpy(r->force, m.forceEcef, sizeof r->force);
    r->straight = ins->straight.count;
    calc_ctm_ecef2enu(m.pos, r->Cen);
    // The means follow the order of ins_kinetic_move_aver: kineticForce receives the mean body
    // acceleration and kineticAcc the mean body velocity.
    std::memcpy(r->kineticGyro, ins->kinetic[0].mean, sizeof r->kineticGyro);
    std::memcpy(r->kineticForce, ins->kinetic[1].mean, sizeof r->kineticForce);
    std::memcpy(r->kineticAcc, ins->kinetic[2].mean, sizeof r->kineticAcc);
}

// Prepares the fade from the old solution to the corrected one. It must run after the signal times
// are updated but before result_solution_state and result_solution_error, because the record's
// deviations must still be those of the previous epoch.
void result_solution_smooth(ins_result* r, const ins_state* ins, ResultSmoothing* sm,
                            const nav_context* ctx) {
    if (!r || !ins || !sm || !ctx) return;
    const ProcessConfig& pc = ctx->config.process;
    if (pc.smoothMode == 0) return;
    r->smoothFlags = 0;
    if (ins->signal.initReceived && ins->signal.initKind == 1) return;
    if (sm->afterValid) {
        r->smoothRef = sm->beforeTime;
        if (pc.smoothKinds & 1) {
            // The jump is old minus new, so adding it with weight 1 reproduces the old value: 10.0
            // before and 9.4 after give 0.6, and weight 0.5 then puts the output at 9.7.
            for (int i = 0; i < 3; ++i) r->jumpPos[i] = sm->posBefore[i] - sm->posAfter[i];
            r->smoothFlags |= 0x01;
        }
        if (pc.smoothKinds & 2) {
            for (int i = 0; i < 3; ++i) r->jumpVel[i] = sm->velBefore[i] - sm->velAfter[i];
            r->smoothFlags |= 0x02;
        }
        if (pc.smoothKinds & 4) {
            double a[3], b[3];
            ctm2euler(sm->attBefore, a);
            ctm2euler(sm->attAfter, b);
            // Angle differences wrap, so 179 against -179 degrees is a jump of -2 rather than 358.
            for (int i = 0; i < 3; ++i) r->jumpAtt[i] = wrapToPi(a[i] - b[i]);
            r->smoothFlags |= 0x04;
        }
        sm->afterValid = 0;
    } else {
        r->smoothRef = ins->mech.time;
    }
    // smoothStart is the time of the last valid epoch gathered; while it is 0 there is no earlier
    // output to fade from.
    if (r->smoothStart == 0) return;
    const TuningConfig& tu = ctx->config.tuning;
    const PeriodConfig& per = ctx->config.period;
    if (pc.smoothMode == 2) {
        // The fade lasts until the next signal is expected, one update period after this one, but
        // at least minSmoothDuration.
        r->smoothDuration = std::max(tu.minSmoothDuration, r->signalTime + per.update[0] - r->smoothRef);
    } else if (pc.smoothMode == 1) {
        // Epochs left until the next update: at 100 Hz, 0.25 s after the signal with a period of 1
        // s, this is ceil(100 * 0.75) = 75 steps. smoothLeft starts one higher because
        // result_solution_gather subtracts 1 in this same epoch, so the first weight is 75 / 75 =
        // 1.
        double steps = std::ceil(ins->imu.rate * (1 - (r->time - r->signalTime) / per.update[1]));
        if (steps < tu.minSmoothSteps) steps = tu.minSmoothSteps;
        r->smoothSteps = steps;
        r->smoothLeft = steps + 1;
    }
    const double a = r->signalInterval > 0 ? 0.5 * (r->smoothStart - r->signalTime) / r->signalInterval : 0;
    const SignalBlock& s = ins->signal;
    const struct {
        int bit;
        int k[2];
        uint32_t flag;
    } groups[] = {{0, {3, 6}, 0x08}, {1, {2, 5}, 0x10}, {2, {1, 4}, 0x20}};
    for (const auto& g : groups) {
        if (!(pc.smoothKinds & (1 << g.bit))) continue;
        for (int k : g.k) {
            double* j = JumpTriple(r, k);
            const double* d = ResultTriple(r, k);
            for (int i = 0; i < 3; ++i) j[i] = d[i] - (Triple(s, k)[i] + std::fabs(a * Triple(s, k + 6)[i]));
        }
        r->smoothFlags |= g.flag;
    }
}

void result_solution_assist_nav(ins_result* r, const AssistBlock* a, uint32_t flags) {
    if (!r || !a) return;
    if (((flags & 0x02) && a->calMode == 1) || a->calPhase == 3) {
        r->rotTime = a->calLastTime;
        r->rotResult = a->calResult;
        std::memcpy(r->rotAngles, a->calAngles, sizeof r->rotAngles);
        std::memcpy(r->rotSd, a->calSd, sizeof r->rotSd);
    }
}

void result_solution_assist(ins_result* r, const ins_state* ins, const AssistBlock* a, uint32_t flags,
                            int32_t resetCount) {
    if (!r || !ins || !a) return;
    const SignalBlock& s = ins->signal;
    if (flags & 0x40) {
        double ref[3], g[3], cache[8] = {}, C[9], euler[3], Cout[9];
        // While processing is idle the signal's own vector stands in for the mechanized position,
        // and gravity is computed for it with a zeroed local cache.
        if (ins->procState == INS_PROC_IDLE) {
            std::memcpy(ref, s.enuVector, sizeof ref);
            gravity_ecef(ref, cache, 1, g);
        } else {
            std::memcpy(ref, ins->mech.pos, sizeof ref);
            std::memcpy(g, ins->mech.gravity, sizeof g);
        }
        calc_ctm_ecef2enu(ref, C);
        dual_vec_align(a->enuMeanGyro, a->enuMeanForce, g, C, euler, Cout);
        r->enu.time = s.signalTime;
        r->enu.state = s.enuState;
        std::memcpy(r->enu.offset1, s.enuValues[0], sizeof r->enu.offset1);
        std::memcpy(r->enu.offset2, s.enuValues[1], sizeof r->enu.offset2);
        std::memcpy(r->enu.att, euler, sizeof r->enu.att);
    }
    if (flags & 0x10) {
        r->rotMeasTime = a->rotMeas.time;
        std::memcpy(r->rotMeasAngles, a->rotMeas.meanAngles, sizeof r->rotMeasAngles);
        std::memcpy(r->rotMeasRms, a->rotMeas.rms, sizeof r->rotMeasRms);
    }
    if (flags & 0x01) {
        r->selfCheckValue = s.selfCheckValue;
        std::memcpy(r->selfCheckWords1, s.selfCheckWords, sizeof r->selfCheckWords1);
        std::memcpy(r->selfCheckWords7, s.selfCheckWords + 6, sizeof r->selfCheckWords7);
        std::memcpy(r->selfCheckVectors, s.selfCheckVectors, sizeof r->selfCheckVectors);
        r->calDuration = a->calDurationSeconds;
        std::memcpy(r->flagCounters, a->selfFlagCounters, sizeof r->flagCounters);
        r->halfResets = resetCount / 2;
    }
}

void result_solution_gather(ins_result* r, const ins_state* ins, const ImuEpochCache*, const AssistBlock* a,
                            nav_context* ctx, int32_t resetCount) {
    if (!r || !ins || !a || !ctx) return;
    const ProcessConfig& pc = ctx->config.process;
    const int dir = pc.direction;
    // 1-2. Time.
    const double t = ins->procState != INS_PROC_IDLE ? ins->mech.time : ins->sample.time;
    const int32_t weekWord = ins->procState != INS_PROC_IDLE ? ins->mech.week : ins->sample.week;
    // An epoch that does not advance in the processing direction is dropped whole, so calling
    // twice for one epoch does not count smoothLeft down twice.
    if (!(time_diff(dir, t, r->time) > 1e-9)) return;
    r->time = t;
    // The week word is the sample's full week.  Only in time mode 0 (seconds of
    // week) does the week come from it; in modes 1 and 2 the time carries the
    // weeks itself, counted from week 0 or from the reference week, so adding
    // the word as well would count the week twice.
    if (pc.timeMode == 2)
        r->week = pc.refWeek + time_week(t);
    else if (pc.timeMode == 1)
        r->week = time_week(t);
    else
        r->week = weekWord + time_week(t);
    r->sow = time_sow(t);
    // 3. Valid.
    const bool valid =
        ins->procState != INS_PROC_IDLE && !(ins->procState == INS_PROC_IMU_RESTART && (pc.resultOption & 1));
    r->valid = valid;
    // 4. A new signal.
    const SignalBlock& s = ins->signal;
    if (time_diff(dir, s.signalTime, r->signalTime) > 1e-9) {
        // A signal time of 0 means no earlier signal, so the configured period stands in for the
        // measured interval.
        r->signalInterval =
            r->signalTime == 0 ? ctx->config.period.update[0] : std::fabs(s.signalTime - r->signalTime);
        r->filterTime = s.filterTime;
        r->signalTime = s.signalTime;
        if (s.initReceived) r->initFilterTime = s.filterTime;
        r->flagWord = s.flagWord;
        r->updateKinds = s.updateKinds;
        std::memcpy(r->status, s.status, sizeof r->status);
        r->heading = s.heading;
        result_status_vary(r, ins, ctx);
        if (valid) {
            result_solution_smooth(r, ins, &ctx->smoothing, ctx);
            result_solution_assist_nav(r, a, pc.assistFlags);
        } else {
            result_solution_reset(r);
        }
        result_solution_assist(r, ins, a, pc.assistFlags, resetCount);
    }
    // 5. State and deviations.
    if (valid) {
        result_solution_state(r, ins);
        result_solution_error(r, &s, ctx->config.tuning.sdGrowth);
        if (pc.smoothMode != 0) {
            // Set last, so that the smoothing above still sees the time of the previous valid
            // epoch when a signal arrives.
            r->smoothStart = r->time;
            if (pc.smoothMode == 1) r->smoothLeft -= 1;
        }
    }
}

// Converts the solution to the requested point and frame and fills point1 (type 1: ECEF angles,
// velocity, position) or point2 (type 2: geodetic position, local velocity and angles). An unknown
// kind or frame returns before the record is touched.
void result_cvt_point(ins_result* r, const nav_context* ctx, int kind, int frame, int type) {
    if (!r || !ctx) return;
    const uint32_t typeBit = type == 1 ? 1u : type == 2 ? 2u : 0u;
    // A point, frame and type already converted are reused; outTypes is cleared when an accepted
    // request in get_nav_result moves the output time, and by each new valid epoch.
    if (r->pointKind == kind && r->pointFrame == frame) {
        if (kind == -1 || (typeBit & r->outTypes)) return;
    } else if (r->pointKind == -1) {
        return;
    }
    const LeverArmConfig& la = ctx->config.arms;
    const VehicleConfig& vc = ctx->config.vehicle;
    static const double kZero[3] = {0, 0, 0};
    const double* l;
    switch (kind) {
        case 2:
            l = kZero;
            break;
        case 3:
            l = la.centre;
            break;
        case 4:
            l = la.ant1Point;
            break;
        case 5:
            l = la.ant2Point;
            break;
        case 6:
            l = la.userPoint;
            break;
        default:
            return;
    }
    double F[9];
    switch (frame) {
        case 1:
            std::memcpy(F, vc.Cbv, sizeof F);
            break;
        case 2:
            std::memcpy(F, kIdentity, sizeof F);
            break;
        case 3:
            Mul(vc.Cvu, true, kIdentity, false, F);
            break;
        case 4:
            Mul(la.Cbaseline, true, kIdentity, false, F);
            break;
        default:
            return;
    }
    double A[9], v[3], p[3];
    if (ctx->config.process.smoothMode != 0) {
        euler2ctm(r->outEuler, A);
        std::memcpy(v, r->outVel, sizeof v);
        std::memcpy(p, r->outPos, sizeof p);
    } else {
        std::memcpy(A, r->att, sizeof A);
        std::memcpy(v, r->vel, sizeof v);
        std::memcpy(p, r->pos, sizeof p);
    }
    InsOutputPoint& o = type == 1 ? r->point1 : r->point2;
    // No real ECEF position lies at the Earth's centre, so a zero position means there is nothing
    // to convert and gives zeros.
    if (typeBit && Norm(p) < 1e-9) {
        std::memset(o.att, 0, sizeof o.att);
        std::memset(o.vel, 0, sizeof o.vel);
        std::memset(o.pos, 0, sizeof o.pos);
    } else if (typeBit) {
        double pp[3], pv[3], PA[9];
        tran_la_pos(p, l, A, pp);
        tran_la_vel(v, l, A, r->gyro, pv);
        Mul(A, false, F, false, PA);
        // Frame 4 also turns the attitude about the local vertical: into ENU, through the
        // transposed heading rotation, and back to ECEF.
        if (frame == 4) {
            double geo[3], E[9], Rz[9], RzT[9], ET_Rz[9], T[9];
            ecef2geodetic(pp, geo);
            ctm_ecef2enu(E, geo[0], geo[1]);
            const double eul[3] = {0, 0, r->heading};
            euler2ctm(eul, Rz);
            Mul(Rz, true, kIdentity, false, RzT);
            Mul(E, true, RzT, false, ET_Rz);
            Mul(ET_Rz, false, E, false, T);
            Mul(T, false, PA, false, PA);
        }
        if (type == 1) {
            ctm2euler(PA, o.att);
            std::memcpy(o.vel, pv, sizeof pv);
            std::memcpy(o.pos, pp, sizeof pp);
        } else {
            double E[9], EA[9];
            ecef2geodetic(pp, o.pos);
            ctm_ecef2enu(E, o.pos[0], o.pos[1]);
            MulV(E, pv, o.vel);
            Mul(E, false, PA, false, EA);
            ctm2euler(EA, o.att);
        }
    }
    // A change of point or frame makes the other type stale too, so its bit is dropped before the
    // new one is set.
    if (r->pointKind != kind || r->pointFrame != frame) r->outTypes = 0;
    r->pointKind = kind;
    r->pointFrame = frame;
    r->outTypes |= typeBit;
}

int get_nav_result(ins_result* r, const nav_context* ctx, int kind, int frame, double sow, int type,
                   ins_output* out, int week) {
    if (!r || !ctx) return 0;
    const ProcessConfig& pc = ctx->config.process;
    const TuningConfig& tu = ctx->config.tuning;
    // 1-2. Time.
    double b = sow;
    // In modes 1 and 2 the record's time carries the weeks, so the request is brought to the same
    // scale before the two are compared.
    if (pc.timeMode == 1 || pc.timeMode == 2) b = weeksow2time(week - pc.refWeek, sow);
    int outWeek;
    // A request out of range, without a week or too far from the record falls back to the record's
    // own epoch; the negated comparison also sends NaN that way.
    if (sow > IGT_WEEK_SECONDS || sow < 0 || week <= 0 || !(std::fabs(b - r->time) <= tu.outMaxDistance)) {
        b = r->time;
        outWeek = r->week;
        sow = r->sow;
    } else {
        outWeek = week;
        if (std::fabs(b - r->outTime) > 1e-9 && r->pointKind != -1) {
            r->pointKind = r->pointFrame = 0;
            r->outTypes = 0;
        }
    }
    r->outWeek = outWeek;
    r->outTime = b;
    r->outSow = sow;
    // 3. Extrapolation.  The velocity grows by the mechanization's ECEF
    // acceleration (gravity and Coriolis included), not by the bare specific force.
    if (r->valid) {
        // With d = 0.1, velocity 10 and acceleration 2, the output velocity is 10.2 and the
        // position moves by 0.5 * 0.1 * 20.2 = 1.01. From a distance of one second on, the epoch
        // is copied without extrapolation.
        const double d = b - r->time;
        if (std::fabs(d) < 1.0) {
            double W[9];
            skew_symmetric(r->gyro, W, 0);
            for (int i = 0; i < 9; ++i) W[i] = kIdentity[i] + d * W[i];
            Mul(r->att, false, W, false, r->outAtt);
            for (int i = 0; i < 3; ++i) {
                r->outVel[i] = r->vel[i] + d * r->acc[i];
                r->outPos[i] = r->pos[i] + 0.5 * d * (r->vel[i] + r->outVel[i]);
            }
        } else {
            std::memcpy(r->outAtt, r->att, sizeof r->outAtt);
            std::memcpy(r->outVel, r->vel, sizeof r->outVel);
            std::memcpy(r->outPos, r->pos, sizeof r->outPos);
        }
        ctm2euler(r->outAtt, r->outEuler);
        // Reloaded on each valid call, so the weighted jumps added below do not pile up over
        // repeated requests. point1 carries triples 1 to 3 and point2 triples 4 to 6.
        for (int k = 1; k <= 3; ++k) std::memcpy(r->point1.sd[k - 1], ResultTriple(r, k), 3 * sizeof(double));
        for (int k = 4; k <= 6; ++k) std::memcpy(r->point2.sd[k - 4], ResultTriple(r, k), 3 * sizeof(double));
    }
    // 4. Smoothing weight.
    double g = 0;
    // The weight falls from 1 towards 0: with a duration of 2 s, an output 0.5 s after smoothRef
    // gets 0.75. Once the span is over it is zero or negative, and the g > 0 test ends the
    // correction.
    if (pc.smoothMode == 2 && r->smoothDuration > 0)
        g = 1 - (r->outTime - r->smoothRef) / r->smoothDuration;
    else if (pc.smoothMode == 1 && r->smoothSteps > 0)
        g = r->smoothLeft / r->smoothSteps;
    r->smoothWeight = g;
    if (g > 0) {
        for (int i = 0; i < 3; ++i) {
            r->outPos[i] += g * r->jumpPos[i];
            r->outVel[i] += g * r->jumpVel[i];
            r->outEuler[i] = wrapToPi(r->outEuler[i] + g * r->jumpAtt[i]);
        }
        const struct {
            uint32_t flag;
            int k[2];
        } groups[] = {{0x08, {3, 6}}, {0x10, {2, 5}}, {0x20, {1, 4}}};
        for (const auto& gr : groups) {
            if (!(r->smoothFlags & gr.flag)) continue;
            for (int k : gr.k) {
                double* sd = k <= 3 ? r->point1.sd[k - 1] : r->point2.sd[k - 4];
                for (int i = 0; i < 3; ++i) sd[i] += g * JumpTriple(r, k)[i];
            }
        }
    }
    // 5. Conversion and the record.
    result_cvt_point(r, ctx, kind, frame, type);
    if (out) {
        *out = ins_output{};
        if (type == 1 || type == 2) {
            out->point = type == 2 ? r->point2 : r->point1;
            out->status = r->insStatus;
            out->seconds = static_cast<int32_t>(std::floor(r->outTime - r->filterTime));
            out->sow = r->outSow;
            out->week = outWeek;
        }
    }
    return outWeek;
}
