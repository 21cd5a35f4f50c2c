// Delayed-correction cache: the snapshot of the instance at each update, the
// ring of IMU epochs since, the catch-up of a late correction, the result
// smoothing record and the antenna-point ring.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_engine.h"
#include "ins/ins_imu.h"
#include "runtime/trace.h"

namespace {

// Times that should be equal are matched within this tolerance, since they may have been computed
// along different paths.
constexpr double kTiny = 1e-9;

bool tracing(int level) {
    return gettracelevel() >= level;
}

// The write index points one past the last stored epoch, so the newest is one step back around the
// ring: with capacity 500 and writeIndex 0 this gives slot 499. It needs a positive capacity and
// at least one held epoch.
const CachedImuEpoch& newest(const ImuEpochCache& c) {
    const int i = (c.writeIndex + c.capacity - 1) % c.capacity;
    return c.ring[i];
}

void endCache(ImuEpochCache* cache) {
    // Read before held is cleared, because an empty ring has no newest epoch and the time then
    // comes from the snapshot's sample.
    const double newestTime = cache->held > 0 ? newest(*cache).time : cache->catchUp.sample.inputTime;
    cache->held = 0;
    cache->active = 0;
    if (tracing(2)) trace(2, " %.3f: End Cache %.1f\n", log_time(newestTime), cache->snapshotTime);
}

}  // namespace

// Copies the moving part of an instance. The IMU model, clock record and antenna ring stay as they
// are in the target, and the signal block goes along only on request.
void ins_copy_parts(ins_state* to, const ins_state* from, int withSignal) {
    to->procState = from->procState;
    to->sample = from->sample;
    to->errors = from->errors;
    // From the alignment average through the mechanization, the update block
    // and the latest-update fields: one contiguous run of the instance.
    const size_t begin = offsetof(ins_state, align), end = offsetof(ins_state, signal);
    // A field added between align and signal is carried automatically, one placed elsewhere is
    // not. The byte copy relies on ins_state being trivially copyable.
    std::memcpy(reinterpret_cast<char*>(to) + begin, reinterpret_cast<const char*>(from) + begin,
                end - begin);
    if (withSignal) to->signal = from->signal;
}

void cache_imu_push(ImuEpochCache* cache, const ImuEpoch* sample) {
    ImuEpochCache& c = *cache;
    if (!c.active || c.capacity <= 0) return;
    // An empty ring restarts at slot 0, which is why the functions that empty it only clear held
    // and leave the indexes alone.
    if (c.held == 0) c.writeIndex = c.readIndex = 0;
    ++c.held;
    CachedImuEpoch& e = c.ring[c.writeIndex];
    e.week = sample->inputWeek;
    e.time = sample->inputTime;
    std::memcpy(e.gyro, sample->rawGyro, sizeof e.gyro);
    std::memcpy(e.acc, sample->rawAcc, sizeof e.acc);
    e.counter = sample->counter;
    e.status = sample->errorCode;
    c.writeIndex = (c.writeIndex + 1) % c.capacity;
    // When the write index catches up with the read index, the read index moves on, so the oldest
    // epoch gives way to new ones.
    if (c.writeIndex == c.readIndex && c.held > 1) c.readIndex = (c.readIndex + 1) % c.capacity;
    ++c.pushed;
}

void cache_imu_pop(ImuEpochCache* cache, ImuEpoch* sample) {
    ImuEpochCache& c = *cache;
    if (!c.active || c.held <= 0) return;
    const CachedImuEpoch& e = c.ring[c.readIndex];
    c.readIndex = (c.readIndex + 1) % c.capacity;
    --c.held;
    sample->inputWeek = e.week;
    sample->inputTime = e.time;
    std::memcpy(sample->rawGyro, e.gyro, sizeof e.gyro);
    std::memcpy(sample->rawAcc, e.acc, sizeof e.acc);
    sample->counter = e.counter;
    sample->errorCode = e.status;
    // Only raw values are cached, so the sample is marked unprepared and new for ins_imu_proc to
    // process again.
    sample->prepared = 0;
    sample->flags = IMU_FLAG_NEW;
}

void cache_imu_start(ImuEpochCache* cache) {
    cache->held = 0;
    cache->active = 1;
}

void cache_imu_end(ImuEpochCache* cache) {
    cache->held = 0;
    cache->active = 0;
}

void cache_ins_store(ImuEpochCache* cache, const ins_state* ins) {
    cache->snapshotTime = ins->predictedUpdate;
    // The signal block is left out, so the catch-up instance keeps the signal it already holds.
    ins_copy_parts(&cache->catchUp, ins, 0);
}

void ins_cache_start(ins_state* ins, ImuEpochCache* cache) {
    if (!ins->updatePending) return;
    ins->updatePending = 0;
    ImuEpochCache& c = *cache;
    ++c.snapshots;
    const ins_state& cu = c.catchUp;
    // This compares the previous snapshot's predicted update with the live signal time, so it must
    // run before cache_ins_store overwrites that prediction. A mismatch outside the idle state
    // counts as a lost correction; a match, or the idle state, ends the run of consecutive losses.
    if (ins->procState != INS_PROC_IDLE && std::fabs(cu.predictedUpdate - ins->signal.signalTime) > kTiny) {
        ++c.lost;
        ++c.consecutiveLost;
        if (tracing(1))
            trace(1, " %.3f: Warning - Feedback: Lost Correction for INS %.1f %.1f %.3f  %d %d %d\n",
                  log_time(ins->sample.time), cu.predictedUpdate, ins->signal.signalTime, cu.mech.time,
                  c.snapshots, c.lost, c.consecutiveLost);
    } else {
        c.consecutiveLost = 0;
    }
    c.held = 0;
    c.active = 1;
    c.pushedAtStart = c.pushed;
    cache_ins_store(cache, ins);
    c.catchUp.updatePending = 0;
    if (tracing(2)) trace(2, " %.3f: Start Cache %.1f\n", log_time(ins->sample.time), c.snapshotTime);
}

// Only marks the cache for catch-up when the given time is that of the snapshot; the replay itself
// is done by ins_cache_restore.
int cache_ins_revert(ImuEpochCache* cache, double time) {
    if (std::fabs(cache->snapshotTime - time) <= kTiny) {
        cache->revert = 1;
        return 1;
    }
    return 0;
}

void cache_ins_restore(ImuEpochCache* cache, ins_state* ins) {
    if (!cache->revert) return;
    // The states may be swapped only when both stand at the same raw sample; otherwise the request
    // stays set.
    if (std::fabs(cache->catchUp.sample.inputTime - ins->sample.inputTime) > kTiny) return;
    ins_copy_parts(ins, &cache->catchUp, 1);
    cache->revert = 0;
}

void ins_cache_end(ImuEpochCache* cache) {
    if (!cache->active) return;
    endCache(cache);
}

// With revert set, replays cached epochs on the catch-up instance over one or more calls, then
// copies it to the live one. Without revert, it can only take over the signal.
void ins_cache_restore(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer) {
    const ins_config& cfg = context->config;
    const int mode = cfg.process.cacheMode;
    if (mode < 1) return;
    ImuEpochCache& c = *cache;
    ins_state& cu = c.catchUp;
    const int dir = cfg.process.direction;
    if (c.revert) {
        if (tracing(2))
            trace(2, " %.3f: Restore IMU Epoch %.1f %.3f %d\n", log_time(ins->sample.inputTime), cu.mech.time,
                  cu.sample.time, c.held);
        // More epochs than the ring holds arrived since the snapshot: the
        // oldest are gone, so the catch-up can never reach the present.  It is
        // given up: nothing is copied back and the correction counts as lost.
        if (c.pushed - c.pushedAtStart > c.capacity) {
            ++c.lost;
            c.revert = 0;
            if (tracing(1))
                trace(1, " %.3f: Warning - Feedback: Cache Overflow %.1f %d\n",
                      log_time(ins->sample.inputTime), c.snapshotTime, c.pushed - c.pushedAtStart);
            endCache(cache);
            return;
        }
        if (std::fabs(cu.sample.time - cu.sample.inputTime) > kTiny)
            ins_proc_interp(&cu, nullptr, context, transfer);
        int runs = 0;
        // The work per call is bounded: mode 1 replays at most two epochs, so with one new epoch
        // per call the backlog shrinks by one. Epochs whose flags lead to no propagation count
        // too.
        while (c.held > 1 && runs < mode + 1) {
            cache_imu_pop(cache, &cu.sample);
            ins_imu_proc(&cu, &cfg);
            const uint32_t f = cu.sample.flags;
            if (f == 0 || f == IMU_FLAG_SMALL_INTERVAL) {
                ins_proc_mech(&cu, context, transfer);
                if (tracing(3))
                    trace(3, " %.3f: INS Restore: %d %.3f %.3f %04X %02X %d\n", log_time(cu.sample.time),
                          cu.procState, cu.mech.time, cu.mech.step, f,
                          static_cast<unsigned>(cu.sample.errorCode), cu.sample.counter);
            } else if (f == IMU_FLAG_MISSED) {
                ins_proc_interp(&cu, nullptr, context, transfer);
            }
            ++runs;
        }
        // Backlog remains; revert and active stay set, so the next call continues here.
        if (c.held > 1) return;
        // The last epoch is taken out but not propagated, so the copied-back instance carries it
        // as a new raw sample.
        if (c.held == 1) cache_imu_pop(cache, &cu.sample);
        if (c.held > 0) return;
        if (tracing(1))
            trace(1, " %.3f: Restore Cover %.1f\n", log_time(ins->sample.inputTime), cu.mech.time);
        if (cfg.process.smoothMode != 0) {
            ResultSmoothing& sm = context->smoothing;
            // The uncorrected live state must be saved before ins_copy_parts overwrites it below.
            cache_result_smooth(&sm, &ins->mech, 1, 0);
            if (std::fabs(cu.mech.time - ins->mech.time) <= kTiny) {
                std::memcpy(sm.posAfter, cu.mech.pos, sizeof sm.posAfter);
                std::memcpy(sm.velAfter, cu.mech.vel, sizeof sm.velAfter);
                std::memcpy(sm.attAfter, cu.mech.att, sizeof sm.attAfter);
                sm.afterValid = 1;
            }
        }
        if (std::fabs(cu.sample.inputTime - ins->sample.inputTime) <= kTiny) {
            ins_copy_parts(ins, &cu, 1);
            c.revert = 0;
        }
        endCache(cache);
        return;
    }
    if (!c.active) return;
    // The catch-up instance holds a signal for its predicted update that is later than the live
    // one, so the signal alone is taken over and no replay is needed.
    if (std::fabs(cu.signal.signalTime - cu.predictedUpdate) <= kTiny &&
        time_diff(dir, cu.signal.signalTime, ins->signal.signalTime) > kTiny) {
        ins->signal = cu.signal;
        endCache(cache);
    }
}

void cache_result_smooth(ResultSmoothing* smoothing, const MechState* mech, int enabled, int after) {
    if (!enabled || !smoothing || !mech) return;
    ResultSmoothing& s = *smoothing;
    if (!after) {
        s.beforeTime = mech->time;
        std::memcpy(s.posBefore, mech->pos, sizeof s.posBefore);
        std::memcpy(s.velBefore, mech->vel, sizeof s.velBefore);
        std::memcpy(s.attBefore, mech->att, sizeof s.attBefore);
        // Clearing this keeps an older after-state from being paired with the new before-state.
        s.afterValid = 0;
        return;
    }
    // The two states are comparable only at the same mechanization time; otherwise afterValid
    // stays as it was.
    if (std::fabs(mech->time - s.beforeTime) > kTiny) return;
    std::memcpy(s.posAfter, mech->pos, sizeof s.posAfter);
    std::memcpy(s.velAfter, mech->vel, sizeof s.velAfter);
    std::memcpy(s.attAfter, mech->att, sizeof s.attAfter);
    s.afterValid = 1;
}

void cache_ant_push(AntennaRing* ring, const nav_context* context, const MechState* mech, int restart) {
    if (restart) ring->count = 0;
    // A full buffer drops new points instead of wrapping, until a restart empties it. The ANT_RING
    // test guards the array even if capacity is set larger.
    if (ring->count < 0 || ring->count >= ring->capacity || ring->count >= ANT_RING) return;
    AntennaPoint& p = ring->entries[ring->count++];
    p.time = mech->time;
    tran_la_pos(mech->pos, context->config.arms.ant1Point, mech->att, p.ant1);
    tran_la_pos(mech->pos, context->config.arms.ant2Point, mech->att, p.ant2);
}
