// INS start-up, the per-sample driver, the application of MainApp's init and
// correction records, and the reset hand-shake.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_assist.h"
#include "ins/ins_dmi.h"
#include "ins/ins_engine.h"
#include "ins/ins_heave.h"
#include "ins/ins_imu.h"
#include "ins/ins_kinetic.h"
#include "ins/ins_mech.h"
#include "ins/ins_result.h"
#include "ipc/kxipc.h"
#include "runtime/trace.h"

namespace {

// Tolerance for comparing epoch times, which are doubles and may differ by rounding.
constexpr double kTiny = 1e-9;
constexpr double kR2D = 180.0 / M_PI;

bool tracing(int level) {
    return gettracelevel() >= level;
}

// Overwrites just the four navigation quantities of the record; the init kinds below follow it
// with the calls that bring the rest of the mechanisation into line.
void copyState(ins_state* ins, const SignalBlock& s) {
    std::memcpy(ins->mech.att, s.att, sizeof s.att);
    std::memcpy(ins->mech.vel, s.vel, sizeof s.vel);
    std::memcpy(ins->mech.pos, s.pos, sizeof s.pos);
    std::memcpy(ins->mech.gravity, s.grav, sizeof s.grav);
}

// The sample step of init kinds 2 and 3: a cached sample taken back and run
// through the intake when the epoch lies before the update, else the current
// sample corrected with the new biases.
void sampleStep(ins_state* ins, ImuEpochCache* cache, const ins_config& cfg) {
    const int dir = cfg.process.direction;
    // The ring's newest entry is the current sample, which the live instance
    // processes this epoch: taken here, the catch-up would hold it already
    // processed and never match the live sample, and the init would be lost.
    // Only a sample before it is taken back.
    if (cache && cache->active && cache->held > 1 &&
        time_diff(dir, ins->predictedUpdate, ins->sample.time) > kTiny) {
        // The pop overwrites ins->sample, so ins_imu_proc then works on the cached epoch instead
        // of the current one.
        cache_imu_pop(cache, &ins->sample);
        ins_imu_proc(ins, &cfg);
    } else {
        imu_meas_corr(&ins->sample, &ins->errors);
    }
}

// The odometer filter compares this time with its own to notice a new update, and reads the status
// to choose between removing and rescaling its last interval.
void noteLatest(ins_state* ins) {
    ins->lastUpdateTime = ins->signal.signalTime;
    ins->lastUpdateStatus = static_cast<uint32_t>(ins->signal.updateKinds);
}

}  // namespace

// ---- start-up ----

nav_context* nav_proc_init_ins(const ins_config* config) {
    if (!config) return nullptr;
    auto* context = new (std::nothrow) nav_context{};
    if (!context) return nullptr;
    // The context keeps its own copy, which the start-up calls below read and may change, so the
    // caller's structure is not needed afterwards.
    context->config = *config;
    ins_igt_config_init(context);
    igt_ins_init(context);
    return context;
}

// Destroys the context together with its mutex, so no nav_proc_ins call may still be running on
// it. A null pointer is harmless to delete.
void nav_proc_deinit_ins(nav_context* context) {
    delete context;
}

void imu_error_reset(ImuErrors* errors) {
    std::memset(errors, 0, sizeof *errors);
}

// Brings one instance to its idle start. The memset comes first, because the calls and assignments
// after it put in the values for which zero would be wrong, such as times, scale and ring
// capacity.
void nav_ins_init(ins_state* ins, nav_context* context) {
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    const double ti = time_init(dir);
    std::memset(ins, 0, sizeof *ins);
    ins->procState = INS_PROC_IDLE;
    ins->imu = cfg.imu;
    // Sensors that deliver increments get their scale multiplied by the sample rate, which turns
    // them into rates: 0.001 per sample at 200 Hz becomes 0.2 per second. The factor goes into the
    // instance's fresh copy of the configuration, so repeated resets do not compound it.
    if (ins->imu.gyroIncrement) ins->imu.gyroScale *= ins->imu.rate;
    if (ins->imu.accIncrement) ins->imu.accScale *= ins->imu.rate;
    ImuEpoch& ep = ins->sample;
    ep.time = ep.prevTime = ep.inputTime = ep.savedTime = ti;
    ep.dt = cfg.imu.interval;
    ep.flags = IMU_FLAG_NEW;
    ep.prepared = 0;
    imu_error_reset(&ins->errors);
    ins_align_aver(ins, 1, dir);
    ins_imu_move_aver(ins, dir, 1);
    ins_motion_filter(ins, dir, 1);
    ins_straight_motion(ins, &cfg, 1);
    ins_kinetic_move_aver(ins, &cfg, 1);
    ins_heave_filter(ins, &cfg, 1);
    ins_dmi_filter_proc(ins, &cfg, -1);
    MechState& m = ins->mech;
    m.week = 0;
    m.step = 0.0;
    m.time = m.prevTime = ti;
    ins_mech_reset_acc(&m);
    ins->updatePending = ins->reverted = 0;
    ins->kindsDue = 0;
    ins->lastPropagate = ins->predictedUpdate = ti;
    for (double& t : ins->nextTimes) t = ti;
    ins->lastUpdateTime = ti;
    ins->lastUpdateStatus = 0;
    // Neutral value: the odometer filter multiplies by odoScale - 1, so a scale of 1 leaves its
    // distance alone.
    ins->odoScale = 1.0;
    SignalBlock& s = ins->signal;
    s.signalTime = s.filterTime = s.restartTime = s.correctionTime = s.secondTime = ti;
    s.initId = -1;
    kf_init_ix(s.ix, cfg.process.filterOptions);
    ins->antennas.capacity = ANT_RING;
}

// The catch-up instance starts as a full copy of the live one, so nav_ins_init must already have
// run on ins.
void nav_cache_init(ImuEpochCache* cache, const ins_state* ins, int direction) {
    cache->snapshotTime = time_init(direction);
    cache_imu_end(cache);
    cache->catchUp = *ins;
    cache->revert = 0;
    cache->snapshots = cache->lost = cache->consecutiveLost = 0;
    cache->pushed = cache->pushedAtStart = 0;
    cache->writeIndex = cache->readIndex = 0;
    cache->capacity = INS_CACHE_RING;
}

void nav_result_init(ins_result* result, nav_context* context) {
    const ins_config& cfg = context->config;
    const double ti = time_init(cfg.process.direction);
    std::memset(result, 0, sizeof *result);
    result->time = result->filterTime = result->signalTime = result->initFilterTime = ti;
    result->outTime = result->rotTime = result->rotMeasTime = result->enu.time = ti;
    result_solution_reset(result);
    result->rotResult = cfg.vehicle.rbvSource;
    std::memcpy(result->rotAngles, cfg.vehicle.rbvDevice, sizeof result->rotAngles);
    std::memcpy(result->rotSd, cfg.vehicle.rbvDeviceSd, sizeof result->rotSd);
    // Starts from the configured deviation rather than the zero left by the memset, which would
    // read as a perfect measurement.
    for (double& r : result->rotMeasRms) r = cfg.tuning.assistInitSd;
}

void ins_assist_selfcheck_reset(AssistBlock* assist, double time) {
    assist->selfTime = time;
    assist->selfEpochs = 0;
    std::memset(assist->selfFlagCounters, 0, sizeof assist->selfFlagCounters);
}

void nav_rbv_init(int32_t* word) {
    *word = 0;
}

// Used both at start-up and by the reset hand-shake. The instance is set up before the cache
// because the cache copies it. The configuration, lock and transfer pointer are not rebuilt here,
// so they outlive a reset.
void igt_ins_init(nav_context* context) {
    ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    const double ti = time_init(dir);
    nav_ins_init(&context->ins, context);
    nav_cache_init(&context->cache, &context->ins, dir);
    std::memset(&context->smoothing, 0, sizeof context->smoothing);
    context->smoothing.beforeTime = ti;
    nav_result_init(&context->result, context);
    AssistBlock& a = context->assist;
    std::memset(&a, 0, sizeof a);
    a.calLastTime = a.rotMeas.time = a.rotMeas.prevTime = a.enuTime = a.selfTime = ti;
    for (int i = 0; i < 3; ++i) {
        a.rotMeas.rms[i] = cfg.tuning.assistInitSd;
        // Holds the square that matches rms: an initial deviation of 2 gives 4.
        a.rotMeas.sumSq[i] = cfg.tuning.assistInitSd * cfg.tuning.assistInitSd;
    }
    a.selfAccumulated = cfg.tuning.selfCheckInit;
    // The enabling call receives the address of the configured flags, so it can change them for
    // later epochs.
    if (cfg.process.vehicleMode == 1 && (cfg.process.assistFlags & ASSIST_SELF_CHECK))
        assist_calibrate_rbv_enable(&a, &cfg.process.assistFlags, 2, cfg.tuning.calAngleLimit);
}

// ---- code maps ----

int ins_eprofile2InsProfile(int index) {
    // Position is the profile index, value the engine code: index 7 gives 33 and index 9 gives
    // 101. Anything outside 0 to 9 gives -1.
    static const int codes[10] = {0, 1, 2, 3, 4, 5, 6, 33, 34, 101};
    return index >= 0 && index <= 9 ? codes[index] : -1;
}

// Inverse of the table above for its ten codes. Unknown codes fall back to 0, so they cannot be
// told apart from code 0 itself.
int ins_InsProfile2eprofile(int code) {
    if (code >= 1 && code <= 6) return code;
    switch (code) {
        case 33:
            return 7;
        case 34:
            return 8;
        case 101:
            return 9;
        default:
            return 0;
    }
}

// Not fully reversible: states other than 1 and 8 all become 2, and the function below turns 2
// into 11.
int ins_InsCalib2eCalib(int state) {
    return state == 1 ? 0 : state == 8 ? 1 : 2;
}

int ins_eCalib2InsCalib(int code) {
    return code == 0 ? 1 : code == 1 ? 8 : 11;
}

// ---- applying MainApp's records ----

void ins_signal_init_mech(ins_state* ins, ImuEpochCache* cache, nav_context* context) {
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    SignalBlock& s = ins->signal;
    switch (s.initKind) {
        case 1:
            copyState(ins, s);
            std::memcpy(ins->errors.gyroBias, s.gyroBias, sizeof s.gyroBias);
            std::memcpy(ins->errors.accBias, s.accBias, sizeof s.accBias);
            // Restarts the alignment averages, so that samples gathered before the loaded attitude
            // do not mix with later ones.
            ins_align_aver(ins, 1, dir);
            ins_mech_epoch(ins, dir, 0);
            ins->procState = INS_PROC_INITIALISED;
            break;
        case 2:
            // Has to precede copyState: the attitude, velocity, position and gravity of the record
            // then win over whatever the correction made of them.
            ins_upt_corr(ins);
            copyState(ins, s);
            ins_mech_upt_omega(&ins->mech);
            sampleStep(ins, cache, cfg);
            ins_mech_epoch(ins, dir, 0);
            ins_align_aver(ins, 0, dir);
            break;
        case 3:
            ins_upt_corr(ins);
            copyState(ins, s);
            // The mechanisation runs twice for this kind: here on the freshly loaded state, and
            // again once sampleStep has replaced or re-corrected the sample.
            ins_mech_epoch(ins, dir, 0);
            ins_mech_upt_omega(&ins->mech);
            ins->lastPropagate = s.restartTime;
            sampleStep(ins, cache, cfg);
            ins_mech_epoch(ins, dir, 0);
            ins->procState = INS_PROC_NAVIGATING;
            break;
        case 4:
            ins_upt_corr(ins);
            // Coming after ins_upt_corr, this also clears any sensor errors that call has just
            // set, so the restart begins with zero biases.
            imu_error_reset(&ins->errors);
            ins_mech_upt_omega(&ins->mech);
            ins->procState = INS_PROC_IMU_RESTART;
            break;
        default:
            break;
    }
}

void ins_signal_init(ins_state* ins, ImuEpochCache* cache, ResultSmoothing* smoothing, nav_context* context) {
    SignalBlock& s = ins->signal;
    if (!s.initReceived) return;
    // Cleared before the checks, so a record with the wrong time is dropped and not tried again at
    // the next epoch.
    s.initReceived = 0;
    const ins_config& cfg = context->config;
    // A record fits just the update this instance predicted. With a prediction of 100.0, one
    // stamped 101.0 is logged and ignored.
    if (std::fabs(s.signalTime - ins->predictedUpdate) > kTiny) {
        if (tracing(1))
            trace(1, " %.3f: Warning - Signal: Different Init Time %.1f %.1f\n", log_time(ins->sample.time),
                  ins->predictedUpdate, s.signalTime);
        return;
    }
    if (s.initKind != 0) {
        // Without the cache the live state jumps, so the smoothing calls bracket the change to see
        // the state before and after it. With the cache, the instance is first taken back to the
        // update time.
        if (cfg.process.cacheMode == 0) {
            cache_result_smooth(smoothing, &ins->mech, cfg.process.smoothMode, 0);
            ins_signal_init_mech(ins, cache, context);
            cache_result_smooth(smoothing, &ins->mech, cfg.process.smoothMode, 1);
        } else {
            cache_ins_revert(cache, ins->predictedUpdate);
            ins->reverted = 1;
            ins_signal_init_mech(ins, cache, context);
        }
        noteLatest(ins);
    }
    if (tracing(1))
        trace(1, " %.3f: Process Init: %.1f %d %06X %04X\n", log_time(ins->sample.time), s.signalTime,
              s.initKind, static_cast<unsigned>(s.updateKinds), static_cast<unsigned>(s.corrGroups));
    // Also reached for kind 0, which counts as applied although it leaves the state untouched.
    s.appliedThisEpoch = 1;
}

void ins_signal_corr(ins_state* ins, ImuEpochCache* cache, ResultSmoothing* smoothing, nav_context* context) {
    SignalBlock& s = ins->signal;
    if (!s.correctionReceived) return;
    s.correctionReceived = 0;
    const ins_config& cfg = context->config;
    const int dir = cfg.process.direction;
    if (std::fabs(s.signalTime - ins->predictedUpdate) > kTiny) {
        if (tracing(1))
            trace(1, " %.3f: Warning - Signal: Different Correct Time %.1f %.1f\n",
                  log_time(ins->sample.time), ins->predictedUpdate, s.signalTime);
        return;
    }
    // An empty correction ends here, before any revert, and leaves appliedThisEpoch unset.
    if (s.corrGroups <= 0) {
        if (tracing(2))
            trace(2, " %.3f: No Update in Correct Signal %.1f\n", log_time(ins->sample.time), s.signalTime);
        return;
    }
    const bool smooth = cfg.process.cacheMode == 0;
    if (smooth) {
        cache_result_smooth(smoothing, &ins->mech, cfg.process.smoothMode, 0);
    } else {
        cache_ins_revert(cache, ins->predictedUpdate);
        ins->reverted = 1;
    }
    // Order matters: the correction comes first, the sample is then corrected with the resulting
    // sensor errors, and the mechanisation runs last on both.
    ins_upt_corr(ins);
    imu_meas_corr(&ins->sample, &ins->errors);
    ins_proc_upt_remedy(ins, context);
    ins_mech_epoch(ins, dir, 0);
    // Propagation continues from the restart time given in the record.
    ins->lastPropagate = s.restartTime;
    if (smooth) cache_result_smooth(smoothing, &ins->mech, cfg.process.smoothMode, 1);
    noteLatest(ins);
    if (tracing(1))
        trace(1, " %.3f: Process Correction: %.1f %06X %04X\n", log_time(ins->sample.time), s.signalTime,
              static_cast<unsigned>(s.updateKinds), static_cast<unsigned>(s.corrGroups));
    if (tracing(2)) {
        // Looks up a correction through the index table and prints 0 for a state that has no valid
        // slot, so dx is not read out of bounds.
        auto x = [&](int k) {
            const int i = s.ix[k];
            return i >= 0 && i < INS_STATE_MAX ? s.dx[i] : 0.0;
        };
        trace(2, " %.3f: Correct State: %.1f  %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f \n",
              log_time(ins->sample.time), s.signalTime, x(0), x(1), x(2), x(3), x(4), x(5), x(7) * kR2D,
              x(8) * kR2D, x(9) * kR2D);
    }
    // Comes after the mechanisation, so the pushed entry reflects the corrected state.
    cache_ant_push(&ins->antennas, context, &ins->mech, 1);
    s.appliedThisEpoch = 1;
}

// ---- the per-sample driver ----

void nav_ins_epoch(nav_context* context) {
    ins_config& cfg = context->config;
    ins_state& ins = context->ins;
    ImuEpochCache& cache = context->cache;
    igt_transfer* tr = context->transfer;
    const uint32_t assistFlags = cfg.process.assistFlags;
    // Pushed before any record is handled, which is why sampleStep finds the current sample as the
    // newest cache entry.
    cache_imu_push(&cache, &ins.sample);
    if (cfg.process.cacheMode == 0) {
        if (tr) {
            transfer_init_receive(&tr->init, &ins.signal, assistFlags);
            transfer_corr_receive(&tr->correction, &ins.signal, assistFlags, &ins.clock);
        }
        // Cleared at each epoch, so the flag tells whether a record was applied in this one.
        ins.signal.appliedThisEpoch = 0;
        // Init goes before correction, so when both arrive together the correction acts on the
        // newly initialised state.
        ins_signal_init(&ins, &cache, &context->smoothing, context);
        ins_signal_corr(&ins, &cache, &context->smoothing, context);
    } else {
        ins_state& cu = cache.catchUp;
        if (tr) {
            transfer_init_receive(&tr->init, &cu.signal, assistFlags);
            transfer_corr_receive(&tr->correction, &cu.signal, assistFlags, &cu.clock);
        }
        cu.signal.appliedThisEpoch = 0;
        ins_signal_init(&cu, &cache, &context->smoothing, context);
        ins_signal_corr(&cu, &cache, &context->smoothing, context);
        // The cache's flag overrides what the handlers set, and both instances leave this step
        // with the same value.
        ins.reverted = cu.reverted = cache.revert;
    }
    ins_cache_restore(&ins, &cache, context, tr);
    ins_proc_epoch(&ins, &cache, context, tr);
}

namespace {

// Handles resets from two sides: this engine reaching INS_PROC_RESET, or a request already set in
// the shared area. Without a transfer area neither is acted on.
void resetHandshake(nav_context* context) {
    igt_transfer* tr = context->transfer;
    if (!tr) return;
    ins_state& ins = context->ins;
    const double ti = time_init(context->config.process.direction);
    bool reset = false;
    int32_t count = 0;
    {
        IgtChannelLock lk(tr);
        IgtResetArea& r = tr->reset;
        if (ins.procState == INS_PROC_RESET) {
            // The request is raised and consumed under the same lock, so one trigger gives one
            // count.
            r.request = 1;
            r.engineRequest[0] = r.engineRequest[1] = 1;
            r.lastResetTime = r.requestTime = ti;
            if (tracing(1)) trace(1, " %.3f: Trigger Reset %d\n", log_time(ins.mech.time), r.resetCount);
        }
        if (r.request != 0) {
            r.request = 0;
            ++r.resetCount;
            r.lastResetTime = ins.mech.time;
            count = r.resetCount;
            reset = true;
        }
    }
    if (!reset) return;
    if (tracing(1)) trace(1, " %.3f: Navigation Resetting...\n", log_time(ins.mech.time));
    (void)count;
    // Done after the channel lock is released. It sets procState back to idle, so the same trigger
    // does not fire again at the next sample.
    igt_ins_init(context);
    igt_transfer_init(tr);
}

}  // namespace

// Entry point for one IMU sample. Returns -1 for a missing context, gyro or accelerometer pointer,
// and 0 otherwise, even with navigation switched off. The context lock is held for the whole call,
// and the channel lock is taken inside it for short sections; other code needing both should keep
// that order.
int nav_proc_ins(nav_context* context, int week, const double* gyro, double sow, const double* acc,
                 int counter, void*, int startFlag) {
    if (!context || !gyro || !acc) return -1;
    std::lock_guard lk(context->lock);
    ins_config& cfg = context->config;
    ins_state& ins = context->ins;
    input_imu_meas(&ins, &cfg, week, gyro, sow, acc, counter, 0, startFlag);
    // The sample is still taken in and prepared, but no epoch, result or reset follows.
    if (cfg.process.insOn != 1) {
        imu_meas_pre(&ins.imu, &ins.sample, &cfg);
        return 0;
    }
    igt_transfer* tr = context->transfer;
    if (tr) {
        IgtChannelLock chl(tr);
        // Bit 0 marks the area as announced, so the reference week is published once and not at
        // every sample.
        if ((tr->reset.flags & 1u) == 0) {
            tr->reset.flags |= 1u;
            if (cfg.process.timeMode == 2) tr->reset.refWeek = cfg.process.refWeek;
        }
    }
    nav_ins_epoch(context);
    ins_assist_proc(&context->assist, &ins, context);
    int32_t resetCount = 0;
    if (tr) {
        IgtChannelLock chl(tr);
        resetCount = tr->reset.resetCount;
    }
    // Must precede the hand-shake, which clears both the state and the result. An epoch that
    // triggers a reset therefore still reports its own solution, with the count from before that
    // reset.
    result_solution_gather(&context->result, &ins, &context->cache, &context->assist, context, resetCount);
    resetHandshake(context);
    return 0;
}
