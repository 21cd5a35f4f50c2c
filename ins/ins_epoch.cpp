// Update scheduling, epoch processing, interpolation of missed epochs and the
// alignment epoch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_dmi.h"
#include "ins/ins_engine.h"
#include "ins/ins_heave.h"
#include "ins/ins_imu.h"
#include "ins/ins_kinetic.h"
#include "ins/ins_mech.h"
#include "runtime/trace.h"

namespace {

constexpr double kTiny = 1e-9;

bool tracing(int level) {
    return gettracelevel() >= level;
}

// The motion filters of a propagated epoch.
void epochFilters(ins_state* ins, const ins_config* config, int updateDue) {
    ins_straight_motion(ins, config, 0);
    ins_kinetic_move_aver(ins, config, 0);
    ins_heave_filter(ins, config, 0);
    ins_dmi_filter_proc(ins, config, updateDue ? 1 : 0);
}

// The sample counter samples before counter (the counter steps by the model's
// step and wraps at its modulus, when it has one).
int32_t counterBack(const ImuModel& model, int32_t counter, long samples) {
    int64_t c = static_cast<int64_t>(counter) - static_cast<int64_t>(samples) * model.counterStep;
    // The second addition of the modulus lifts a negative remainder into range: with step 1 and
    // modulus 256, five samples before counter 2 gives -3, then 253.
    if (model.counterModulus > 0)
        c = ((c % model.counterModulus) + model.counterModulus) % model.counterModulus;
    return static_cast<int32_t>(c);
}

}  // namespace

// ins_imu_proc must run first, because it sets the flags that choose the path. They are compared
// as a whole, not bit by bit, so a missed epoch that also carries another warning is dropped
// rather than interpolated, as is one met while idle.
void ins_proc_epoch(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer) {
    ins_imu_proc(ins, &context->config);
    const uint32_t f = ins->sample.flags;
    if (f == 0 || f == IMU_FLAG_SMALL_INTERVAL) {
        ins_proc_upt(ins, cache, context, transfer);
    } else if (f == IMU_FLAG_MISSED && ins->procState != INS_PROC_IDLE) {
        ins_proc_interp(ins, cache, context, transfer);
    } else if (tracing(2)) {
        const ImuEpoch& ep = ins->sample;
        trace(2, " %.3f: No INS Process: %d %.3f %.3f %04X %02X %d\n", log_time(ep.time), ins->procState,
              ins->mech.time, ins->mech.step, f, static_cast<unsigned>(ep.errorCode), ep.counter);
    }
}

void ins_proc_mech(ins_state* ins, nav_context* context, igt_transfer* transfer) {
    if (ins->procState == INS_PROC_NAVIGATING) {
        // Saved before reckoning, which may move sample.time back to an update time;
        // ins_proc_upt_remedy needs the real time to finish the step.
        ins->sample.savedTime = ins->sample.time;
        ins_proc_reckon(ins, context, transfer);
        if (ins->kindsDue == 0) cache_ant_push(&ins->antennas, context, &ins->mech, 0);
    } else {
        ins_proc_align(ins, context, transfer ? &transfer->align : nullptr);
        // Saved after alignment, which recognises its first sample by savedTime still holding the
        // start value.
        ins->sample.savedTime = ins->sample.time;
    }
}

// The order matters when an update splits a sample: ins_proc_mech stops at the update time, the
// cache step runs while the state still stands there, and only then does ins_proc_upt_remedy go on
// to the sample's own time. Without a cache the pending mark is cleared here.
void ins_proc_upt(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer) {
    ins_proc_mech(ins, context, transfer);
    if (cache && context->config.process.cacheMode != 0)
        ins_cache_start(ins, cache);
    else
        ins->updatePending = 0;
    ins_proc_upt_remedy(ins, context);
    if (tracing(3)) {
        const ImuEpoch& ep = ins->sample;
        trace(3, " %.3f: INS Process: %d %.3f %.3f %04X %02X %d   %.12f %.12f %.12f\n", log_time(ep.time),
              ins->procState, ins->mech.time, ins->mech.step, ep.flags, static_cast<unsigned>(ep.errorCode),
              ep.counter, ins->mech.pos[0], ins->mech.pos[1], ins->mech.pos[2]);
    }
}

void ins_proc_reckon(ins_state* ins, nav_context* context, igt_transfer* transfer) {
    const int dir = context->config.process.direction;
    if (!(time_diff(dir, ins->sample.inputTime, ins->mech.time) > kTiny)) return;
    ins_reckon_routine(ins, context, transfer);
    epochFilters(ins, &context->config, ins->kindsDue != 0);
}

void ins_reckon_routine(ins_state* ins, nav_context* context, igt_transfer* transfer) {
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    ins_predict_obs(ins, context, 0.0);
    if (ins->kindsDue != 0) {
        if (tracing(1))
            trace(1, " %.3f: INS Predict: %.1f %06X\n", log_time(ins->sample.time), ins->predictedUpdate,
                  ins->kindsDue);
        ins->updatePending = 1;
        // The step is cut at the update. With a sample at 100.003 and an update predicted for
        // 100.000, the mechanization runs with sample time 100.000, and the remaining 0.003 s is
        // left to ins_proc_upt_remedy.
        ins->sample.time = ins->predictedUpdate;
        ins_mech_upt_g(&ins->mech);
        ins_mech_epoch(ins, dir, 1);
        if (transfer) transfer_upt_send(&transfer->update, ins);
        ins_mech_reset_acc(&ins->mech);
        ins->lastPropagate = ins->predictedUpdate;
        return;
    }
    ins_mech_upt_g(&ins->mech);
    ins_mech_epoch(ins, dir, 1);
    // The extra tenth of an interval makes the record wait for the epoch after the period is
    // reached: with a 1 s period and a 0.005 s interval, 1.000 s elapsed sends nothing and 1.005 s
    // does.
    if (!ins->reverted && ins->procState == INS_PROC_NAVIGATING &&
        time_diff(dir, ins->mech.time, ins->lastPropagate) >=
            cfg.period.propagate + 0.1 * ins->imu.interval) {
        if (transfer) {
            transfer_prgt_send(&transfer->propagate, ins);
            ins_send_propagate();
        }
    }
}

// Finishes a step that was cut at an update. The first mechanization call must come before the
// sample time is put back, since it has to see the update time still held there.
void ins_reckon_remedy(ins_state* ins, nav_context* context) {
    const int dir = context->config.process.direction;
    ins_mech_epoch(ins, dir, 0);
    ins->sample.time = ins->sample.savedTime;
    ins_mech_upt_g(&ins->mech);
    ins_mech_epoch(ins, dir, 1);
}

// Acts only when reckoning moved the sample time to the predicted update and the saved time lies
// beyond it. A sample exactly on the update has nothing left to do, and a second call returns
// because the remedy has restored the sample time.
void ins_proc_upt_remedy(ins_state* ins, nav_context* context) {
    const int dir = context->config.process.direction;
    const ImuEpoch& ep = ins->sample;
    if (std::fabs(ep.time - ins->predictedUpdate) > kTiny) return;
    if (!(time_diff(dir, ep.savedTime, ep.time) > kTiny)) return;
    ins_reckon_remedy(ins, context);
    epochFilters(ins, &context->config, 0);
    cache_ant_push(&ins->antennas, context, &ins->mech, 0);
}

// Fills a gap with epochs on a straight line from the last stored reading to the real one, then
// processes the real sample. Each filled epoch is written into ins->sample, so the real values are
// set aside and restored at the end.
void ins_proc_interp(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer) {
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    ImuEpoch& ep = ins->sample;
    if (ins->procState == INS_PROC_IDLE) return;
    if (!(std::fabs(ep.inputTime - ep.savedTime) > kTiny)) return;
    const double dt = ins->imu.interval;
    const double g = time_diff(dir, ep.inputTime, ep.savedTime);
    const long n = std::lround(g / dt);
    // At least one step: a limit of 0, or a gap that rounds to no sample, leaves
    // only the real sample (a count of 0 would divide the ratio by zero).
    long count = std::min<long>(n, cfg.tuning.maxInterpolated);
    if (count < 1) count = 1;
    // When the limit cuts the count, the steps grow so that they still span the gap: n 50 with a
    // limit of 20 gives ratio 2.5, so 0.005 s becomes 0.0125 s, with 19 epochs filled.
    double ratio = static_cast<double>(n) / static_cast<double>(count);
    if (ratio < 1.0) ratio = 1.0;
    const double s = (dir ? -1.0 : 1.0) * dt * ratio;

    const int realWeek = ep.week;
    const int32_t realCounter = ep.counter;
    const double realTime = ep.time, realInput = ep.inputTime;
    double realGyro[3], realAcc[3], dg[3], da[3];
    std::memcpy(realGyro, ep.gyro, sizeof realGyro);
    std::memcpy(realAcc, ep.acc, sizeof realAcc);
    const double prevTime = ep.savedTime;
    ep.flags = 0;
    for (int i = 0; i < 3; ++i) {
        // The change per step: a rate going from 0.10 to 0.20 over 0.025 s in 0.005 s steps gives
        // 0.02, so the filled values are 0.12, 0.14, 0.16 and 0.18.
        dg[i] = (realGyro[i] - ep.prevGyro[i]) * std::fabs(s) / std::fabs(g);
        da[i] = (realAcc[i] - ep.prevAcc[i]) * std::fabs(s) / std::fabs(g);
    }
    for (long k = 0; k + 1 < count; ++k) {
        double t = ep.savedTime + s;
        if (cfg.process.timeMode == 0) {
            const double r = time_sow(t);
            if (r < t - 1.0) ++ep.week;
            if (r > t + 1.0) --ep.week;
            t = r;
        }
        ep.time = ep.inputTime = t;
        // The epoch carries the counter of its own time: a snapshot taken on it
        // (an update on the way) is where a catch-up starts, and the next real
        // sample's counter check must not take it for the sample just before
        // (one step over two intervals reads as a late stamp, and every later
        // sample would be put back an interval after it).
        ep.counter =
            counterBack(ins->imu, realCounter, std::lround(static_cast<double>(count - 1 - k) * ratio));
        for (int i = 0; i < 3; ++i) {
            ep.gyro[i] = ep.prevGyro[i] + dg[i];
            ep.acc[i] = ep.prevAcc[i] + da[i];
        }
        imu_meas_refresh(&ep);
        ins_proc_upt(ins, cache, context, transfer);
    }
    ep.week = realWeek;
    ep.counter = realCounter;
    ep.time = realTime;
    ep.inputTime = realInput;
    std::memcpy(ep.gyro, realGyro, sizeof realGyro);
    std::memcpy(ep.acc, realAcc, sizeof realAcc);
    // ins_imu_proc returned before storing this sample as the previous one, so that is done here.
    imu_meas_refresh(&ep);
    ins_proc_upt(ins, cache, context, transfer);
    if (tracing(1))
        trace(1,
              " %.3f: Warning - Reckon: Interpolate IMU Epoch %.3f %d %d %.1f %.3f  %.3f %.3f %.3f  %.3f "
              "%.3f %.3f\n",
              log_time(ep.time), prevTime, static_cast<int>(n), static_cast<int>(count), ratio, s, dg[0],
              dg[1], dg[2], da[0], da[1], da[2]);
}

// Finds the period boundary last crossed in the processing direction: the one below t going
// forward, the one above it going backward. kindTime is only read here, so the caller must store
// the new time, unless both pointers name the same variable, as they do for position.
int ins_predict_obs_time(uint32_t* mask, double* kindTime, double* predicted, uint32_t bits, double t,
                         double period, double dt, const ProcessConfig* process, ClockBiasRecord* clock) {
    if (!(period > 0.0)) return 0;
    const int dir = process->direction;
    const double b = predict_clock_bias(clock, 0, t, period);
    double candidate;
    if (dir == 0) {
        // The bias moves the boundary: with period 1, t 100.003 and bias 0.0004, r is 0.0034 and
        // the candidate 99.9996. More than five intervals past the boundary, the kind is not due.
        const double r = std::fmod(t + b, period);
        if (r <= 5.0 * dt)
            candidate = t - r;
        else if (period - r == 0.0)
            candidate = t;
        else
            return 0;
    } else {
        // With period 1, t 99.990 leaves 0.010 to the boundary and gives 100.000. A t exactly on a
        // boundary needs its own case, because period - u is then a whole period.
        const double u = std::fmod(t, period);
        if (period - u <= 5.0 * dt)
            candidate = t + (period - u);
        else if (u == 0.0)
            candidate = t;
        else
            return 0;
    }
    // The five-interval window lets several samples find the same boundary; asking for more than 1
    // ms beyond the last time accepts it only once.
    if (!(time_diff(dir, candidate, *kindTime) > 0.001)) return 0;
    *mask |= bits;
    if (time_diff(dir, candidate, *predicted) > kTiny)
        *predicted = process->timeMode == 0 ? time_sow(candidate) : candidate;
    return 1;
}

int ins_predict_obs(ins_state* ins, nav_context* context, double offset) {
    const ins_config& cfg = context->config;
    const ProcessConfig& pc = cfg.process;
    const uint32_t K = pc.enabledKinds & ~pc.ignoredKinds;
    const double dt = ins->imu.interval;
    const double* P = cfg.period.update;
    ins->kindsDue = 0;
    const double t = ins->sample.time + (pc.direction ? -offset * dt : offset * dt);
    uint32_t dummy = 0;
    // Position is tested even when it is not enabled, since its time serves the kinds that share
    // its period. The mask is thrown away; kindsDue is filled only by the enabled kinds below.
    const int posDue = ins_predict_obs_time(&dummy, &ins->predictedUpdate, &ins->predictedUpdate, UPT_POS, t,
                                            P[0], dt, &pc, &ins->clock);
    // Kinds 1..8 of the period table after position, with their bits and next-time slots.
    struct Kind {
        uint32_t test, bits;
        int period, slot;
    };
    static const Kind kinds[] = {
        {.test = UPT_POS | UPT_VEL, .bits = UPT_POS | UPT_VEL, .period = 1, .slot = 0},
        {.test = UPT_DUAL_ANT, .bits = UPT_DUAL_ANT, .period = 2, .slot = 1},
        {.test = UPT_ZUPT, .bits = UPT_ZUPT, .period = 3, .slot = 2},
        {.test = UPT_NHC, .bits = UPT_NHC, .period = 4, .slot = 3},
        {.test = UPT_PHASE, .bits = UPT_PHASE, .period = 5, .slot = 4},
        {.test = UPT_DMI, .bits = UPT_DMI, .period = 6, .slot = 5},
        {.test = UPT_VEC_DIR, .bits = UPT_VEC_DIR, .period = 7, .slot = 6},
        {.test = 0xF800, .bits = 0xF800, .period = 8, .slot = 7},
    };
    for (const Kind& k : kinds) {
        if (!(K & k.test)) continue;
        uint32_t bits = k.bits;
        if (k.test == UPT_ZUPT) bits |= K & (UPT_ZARU | UPT_ZPV);
        if (k.test == 0xF800) bits = 0xF800;
        const double Pk = P[k.period];
        if (std::fabs(Pk - P[0]) < 1e-6) {
            if (posDue) {
                ins->nextTimes[k.slot] = ins->predictedUpdate;
                ins->kindsDue |= bits;
            }
        } else {
            // A kind on a period of its own moves its next time whenever it falls due.
            double own = ins->predictedUpdate;
            uint32_t due = 0;
            const double before = ins->predictedUpdate;
            // own starts at the shared update time and can only move beyond it. A kind with a 0.2
            // s period can fall due alone at 100.2 and move the shared time there from 100.0.
            if (ins_predict_obs_time(&due, &ins->nextTimes[k.slot], &own, bits, t, Pk, dt, &pc,
                                     &ins->clock)) {
                ins->kindsDue |= due;
                ins->nextTimes[k.slot] = own;
                if (time_diff(pc.direction, own, before) > kTiny) ins->predictedUpdate = own;
            }
        }
    }
    return posDue;
}

void ins_align_aver(ins_state* ins, int restart, int direction) {
    AlignAverage& a = ins->align;
    if (restart == 1) {
        a.lastTime = time_init(direction);
        a.count = 0;
        std::memset(a.meanAcc, 0, sizeof a.meanAcc);
        std::memset(a.meanGyro, 0, sizeof a.meanGyro);
        return;
    }
    const ImuEpoch& ep = ins->sample;
    if (!(time_diff(direction, ep.time, a.lastTime) > kTiny)) return;
    uint32_t n = a.count;
    if (n + 1 == 0) n = 0;  // an overflowing count restarts
    const double dn = static_cast<double>(n);
    for (int i = 0; i < 3; ++i) {
        // Running mean: three samples averaging 9.80 and a new 9.84 give (9.84 + 29.40) / 4 =
        // 9.81. With a count of 0 the old mean drops out.
        a.meanAcc[i] = (ep.acc[i] + a.meanAcc[i] * dn) / (dn + 1.0);
        a.meanGyro[i] = (ep.gyro[i] + a.meanGyro[i] * dn) / (dn + 1.0);
    }
    a.count = n + 1;
    a.lastTime = ep.time;
}

void ins_proc_align(ins_state* ins, nav_context* context, IgtAlignRecord* align) {
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    ImuEpoch& ep = ins->sample;
    const double dt = ins->imu.interval;
    if (!(time_diff(dir, ep.inputTime, ins->mech.time) > kTiny)) return;
    if (std::fabs(ep.savedTime - time_init(dir)) <= kTiny && tracing(1))
        trace(1, " %.3f: INS Activate\n", log_time(ep.time));
    // A mechanization start counter would hold the first samples back here (count
    // down, refresh the Earth-rate terms at 0).  The state has no such counter and
    // nothing would ever make it positive, so that branch would be dead: every
    // sample outside state 0 is mechanized and averaged.
    if (ins->procState != INS_PROC_IDLE) {
        ins_mech_upt_g(&ins->mech);
        ins_mech_epoch(ins, dir, 1);
        ins_align_aver(ins, 0, dir);
    }
    const double frac = ep.time - std::floor(ep.time);
    // Updates are looked for only near whole seconds: with a 0.005 s interval, within 0.015 s on
    // either side.
    if (!(frac <= 3.0 * dt || 1.0 - frac <= 3.0 * dt)) return;
    const double offset =
        (ins->procState == INS_PROC_IDLE || ins->procState == INS_PROC_IMU_RESTART) ? 1.0 : 0.5;
    ins_predict_obs(ins, context, offset);
    if (ins->kindsDue == 0) return;
    if (tracing(1))
        trace(1, " %.3f: INS Predict: %.1f %06X\n", log_time(ep.time), ins->predictedUpdate, ins->kindsDue);
    ins->updatePending = 1;
    // Looking ahead can find a boundary after this sample: with a 0.005 s interval, 99.998 is
    // tested at 100.0005 and finds 100.000. The state is mechanized on to that time for the
    // record. The sample time must be put back, as ins_proc_mech saves it next.
    if (ins->procState != INS_PROC_IDLE && time_diff(dir, ins->predictedUpdate, ep.time) > kTiny) {
        const double saved = ep.time;
        ep.time = ins->predictedUpdate;
        ins_mech_upt_g(&ins->mech);
        ins_mech_epoch(ins, dir, 1);
        ep.time = saved;
    }
    transfer_align_send(align, ins);
}
