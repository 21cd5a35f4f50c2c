// Records exchanged with MainApp's filter through igt_transfer.
#include <atomic>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_engine.h"
#include "ins/mat3.h"
#include "ipc/kxipc.h"
#include "runtime/trace.h"

namespace {

using mat3::Copy;

// Null means no sink is registered, and ins_send_propagate then falls back to the process signal.
// Being atomic, it can be exchanged by one thread while another sends.
std::atomic<InsPropagateSink> g_propagateSink{nullptr};

}  // namespace

// Locks only when the record's address lies inside the igt_transfer at the start of the channel's
// shared memory. A record elsewhere, such as a private copy, gets no lock, so the transfer
// functions work on both kinds.
IgtChannelLock::IgtChannelLock(const void* record) : held_(false) {
    const auto* base = static_cast<const char*>(ProcSHM_GetRng(SHM_CH_IMU));
    const auto* p = static_cast<const char*>(record);
    // held_ becomes true only if the wait returned 0, so the destructor posts exactly as often as
    // a wait succeeded. The end of the range is exclusive.
    if (base && p >= base && p < base + sizeof(igt_transfer)) held_ = KXIPC_Sem_Wait(SHM_CH_IMU) == 0;
}

IgtChannelLock::~IgtChannelLock() {
    if (held_) KXIPC_Sem_Post(SHM_CH_IMU);
}

void ins_set_propagate_sink(InsPropagateSink sink) {
    g_propagateSink.store(sink);
}

void ins_send_propagate() {
    // Loaded once into a local, so the pointer tested is the pointer called even if the sink is
    // replaced in between.
    InsPropagateSink sink = g_propagateSink.load();
    if (sink)
        sink();
    else
        KXIPC_SendSig(1, 48, 2);
}

// Clears just the flags. The receivers look at newData first, so old contents may stay in the
// records without being taken as a message.
void igt_transfer_init(igt_transfer* transfer) {
    if (!transfer) return;
    IgtChannelLock lk(transfer);
    transfer->align.newData = 0;
    transfer->init.newData = 0;
    transfer->propagate.newData = 0;
    transfer->update.newData = 0;
    transfer->correction.newData = 0;
}

// The align pointer must be the align member of a complete igt_transfer, because the enclosing
// structure is computed back from its address to reach the update and propagate records. A
// separate IgtAlignRecord must not be passed.
void transfer_align_send(IgtAlignRecord* align, ins_state* ins) {
    if (!align || !ins) return;
    {
        IgtChannelLock lk(align);
        IgtAlignRecord& r = *align;
        r.time = ins->sample.time;
        r.nextUpdate = ins->predictedUpdate;
        r.state = ins->procState;
        r.lastInitId = ins->signal.initId;
        std::memcpy(r.att, ins->mech.att, sizeof r.att);
        Copy(r.pos, ins->mech.pos);
        Copy(r.alignGyro, ins->align.meanGyro);
        Copy(r.alignAcc, ins->align.meanAcc);
        Copy(r.avgGyro, ins->imuAverage[0].mean);
        Copy(r.avgAcc, ins->imuAverage[1].mean);
        // The attitude increment sum is not part of this record; transfer_upt_send carries it as
        // accB.
        Copy(r.accA, ins->mech.sumAcc);
        Copy(r.accC, ins->mech.sumVelInc);
        Copy(r.accD, ins->mech.sumPosInc);
        // Raised after the fields are filled and under the same lock, so a reader that takes the
        // lock sees either no new record or a whole one.
        r.newData = 1;
    }
    if (gettracelevel() >= 1) trace(1, " %.3f: Send Align Signal\n", log_time(ins->predictedUpdate));
    // The update record lies 1,408 bytes behind the align record in igt_transfer.
    auto* transfer =
        reinterpret_cast<igt_transfer*>(reinterpret_cast<char*>(align) - offsetof(igt_transfer, align));
    // Once the state is initialised, the update record goes out together with the align record.
    // transfer_upt_send takes the channel lock itself, so the call stands between the two locked
    // sections and not inside one.
    if (ins->procState == INS_PROC_INITIALISED) transfer_upt_send(&transfer->update, ins);
    // Withdraws a propagate record that has not been read yet. The lock on align covers it too,
    // since there is one semaphore for the whole channel.
    IgtChannelLock lk(align);
    transfer->propagate.newData = 0;
}

void transfer_prgt_send(IgtPropagateRecord* propagate, ins_state* ins) {
    if (!propagate || !ins) return;
    {
        IgtChannelLock lk(propagate);
        IgtPropagateRecord& r = *propagate;
        r.time = ins->sample.time;
        r.filterTime = ins->signal.filterTime;
        std::memcpy(r.att, ins->mech.att, sizeof r.att);
        Copy(r.vel, ins->mech.vel);
        Copy(r.pos, ins->mech.pos);
        Copy(r.grav, ins->mech.gravity);
        Copy(r.gyro, ins->sample.gyro);
        // Keeps the time of the last propagate record sent, which is the sample time and not the
        // filter time.
        ins->lastPropagate = r.time;
        r.newData = 1;
    }
    if (gettracelevel() >= 1) trace(1, " %.3f: Send Propagate Signal\n", log_time(ins->sample.time));
}

void transfer_upt_send(IgtUpdateRecord* update, ins_state* ins) {
    if (!update || !ins) return;
    {
        IgtChannelLock lk(update);
        IgtUpdateRecord& r = *update;
        const MechState& m = ins->mech;
        std::memcpy(r.att, m.att, sizeof r.att);
        Copy(r.vel, m.vel);
        Copy(r.pos, m.pos);
        Copy(r.grav, m.gravity);
        Copy(r.gyro, ins->sample.gyro);
        // The smoother's six outputs are split in two: out[0..2] go to imuFilter1 and out[3..5] to
        // imuFilter2. The two zero vectors are written each time so that no old bytes remain in
        // shared memory.
        for (int i = 0; i < 3; ++i) {
            r.imuFilter1[i] = ins->smoother.out[i];
            r.imuFilter2[i] = ins->smoother.out[3 + i];
            r.zero200[i] = r.zero248[i] = 0.0;
        }
        r.motion1 = ins->motion[0].mean;
        r.motion2Var = ins->motion[1].var;
        Copy(r.odoVector1, ins->odometer.meanDisp);
        Copy(r.kineticGyro, ins->kinetic[0].mean);
        // Row k selects the statistic: 0 mean, 1 variance, 2 largest magnitude. imuAverage[0] is
        // the gyro and imuAverage[1] the accelerometer.
        for (int k = 0; k < 3; ++k) {
            Copy(r.avgGyro[k], k == 0   ? ins->imuAverage[0].mean
                               : k == 1 ? ins->imuAverage[0].var
                                        : ins->imuAverage[0].maxAbs);
            Copy(r.avgAcc[k], k == 0   ? ins->imuAverage[1].mean
                              : k == 1 ? ins->imuAverage[1].var
                                       : ins->imuAverage[1].maxAbs);
        }
        Copy(r.accB, m.sumAttInc);
        Copy(r.accD, m.sumPosInc);
        r.sumE = m.sumTime;
        r.sumF = m.distance;
        std::memcpy(r.odoMatrix1, ins->odometer.meanCm, sizeof r.odoMatrix1);
        std::memcpy(r.odoMatrix2, ins->odometer.meanCmV, sizeof r.odoMatrix2);
        Copy(r.odoVector2, ins->odometer.meanAtt);
        std::memcpy(r.odoValues18, ins->odometer.wheelMean, sizeof r.odoValues18);
        std::memcpy(r.odoValues6, ins->odometer.wheelDistMean, sizeof r.odoValues6);
        Copy(r.odoVector3, ins->odometer.nhcMean);
        Copy(r.gyroBias, ins->errors.gyroBias);
        Copy(r.accBias, ins->errors.accBias);
        r.interval = ins->sample.interval;
        r.mechTime = m.time;
        r.predictedUpdate = ins->predictedUpdate;
        r.filterTime = ins->signal.filterTime;
        // The record is stamped with the predicted update time, not with the sample time; the time
        // the state itself belongs to travels in mechTime.
        r.recordTime = ins->predictedUpdate;
        std::memcpy(r.nextTimes, ins->nextTimes, sizeof r.nextTimes);
        r.kindsDue = ins->kindsDue;
        r.state = ins->procState;
        r.newData = 1;
    }
    if (gettracelevel() >= 1) trace(1, " %.3f: Send Update Signal\n", log_time(ins->predictedUpdate));
}

// What is taken depends on the record's kind. Kind 0 refreshes times, status words and assist data
// but leaves the navigation state, deviations and correction groups in signal as they were. A
// non-zero kind replaces those as well, and kind 1 also the sensor biases.
void transfer_init_receive(IgtInitRecord* init, SignalBlock* signal, uint32_t assistFlags) {
    if (!init || !signal) return;
    // Copied out under the lock so that the trace can run after the lock is released without
    // touching the record again.
    double filterTime;
    {
        IgtChannelLock lk(init);
        IgtInitRecord& r = *init;
        if (!r.newData) return;
        // Cleared under the lock that guarded the test, so one record is taken once.
        r.newData = 0;
        SignalBlock& s = *signal;
        const bool kind = r.kind != 0;
        s.signalTime = r.filterTime;
        if (kind) {
            s.filterTime = r.filterTime;
            s.restartTime = r.restartTime;
        }
        s.secondTime = r.secondTime;
        s.initKind = r.kind;
        if (kind) s.initId = r.id;
        s.status[7] = r.status[0];
        if (kind) s.status[8] = r.status[1];
        s.status[9] = r.status[2];
        if (kind) {
            std::memcpy(s.att, r.att, sizeof s.att);
            Copy(s.vel, r.vel);
            Copy(s.pos, r.pos);
            Copy(s.grav, r.grav);
        }
        // The size is that of the record's array, so slots 0-3 are overwritten and the later
        // slots, some set just above, survive.
        std::memcpy(s.status, r.status4, sizeof r.status4);
        if (kind) {
            s.flagWord = r.flagWord;
            s.updateKinds = r.updateKinds;
            s.corrGroups = r.corrGroups;
        }
        if (r.kind == 1) {
            Copy(s.gyroBias, r.gyroBias);
            Copy(s.accBias, r.accBias);
        }
        if (kind) {
            s.heading = r.heading;
            std::memcpy(s.dx, r.dx, sizeof s.dx);
            std::memcpy(s.sd, r.sd, sizeof s.sd);
        }
        // Tests the record's flagWord, not the signal's, because for kind 0 the signal still holds
        // the word of an earlier record.
        if ((assistFlags & 0x10) && (r.flagWord & 0x2)) Copy(s.rotMeas, r.rotMeas);
        if (assistFlags & ASSIST_ENU_OFFSET) {
            if (!kind) Copy(s.enuVector, r.enuVector);
            s.enuState = r.enuState;
            std::memcpy(s.enuValues, r.enuValues, sizeof s.enuValues);
        } else {
            r.enuState = 0;
        }
        if (assistFlags & ASSIST_SELF_CHECK) {
            s.selfCheckValue = r.selfCheckValue;
            std::memcpy(s.selfCheckWords, r.selfCheckWords, sizeof s.selfCheckWords);
            for (int k = 0; k < 3; ++k) std::memcpy(s.selfCheckVectors[k], r.selfCheckVectors[k].v, 24);
        }
        s.initReceived = 1;
        filterTime = r.filterTime;
    }
    if (gettracelevel() >= 1) trace(1, " %.3f: Receive Init Signal\n", log_time(filterTime));
}

// Unlike the init there is no kind: state corrections, deviations and status words are replaced at
// each new record. Nothing is applied to the navigation state here; ins_upt_corr does that from
// dx, ix and corrGroups.
void transfer_corr_receive(IgtCorrectionRecord* corr, SignalBlock* signal, uint32_t assistFlags,
                           ClockBiasRecord* clock) {
    if (!corr || !signal) return;
    double filterTime;
    {
        IgtChannelLock lk(corr);
        IgtCorrectionRecord& r = *corr;
        if (!r.newData) return;
        r.newData = 0;
        SignalBlock& s = *signal;
        s.signalTime = r.correctionTime;
        s.filterTime = r.filterTime;
        s.restartTime = r.restartTime;
        s.correctionTime = r.correctionTime;
        s.secondTime = r.secondTime;
        s.status[5] = r.status0;
        std::memcpy(s.status, r.status, sizeof r.status);
        s.flagWord = r.flagWord;
        s.updateKinds = r.updateKinds;
        s.corrGroups = r.corrGroups;
        s.status[4] = r.status72;
        s.quality[0] = r.quality[0];
        s.quality[1] = r.quality[1];
        s.heading = r.heading;
        s.status[6] = r.status104;
        // dx is replaced, not summed, so a correction has to be applied before the next one is
        // received.
        std::memcpy(s.dx, r.dx, sizeof s.dx);
        std::memcpy(s.sd, r.sd, sizeof s.sd);
        s.quality[2] = r.quality800;
        if ((assistFlags & 0x10) && (r.flagWord & 0x2)) Copy(s.rotMeas, r.rotMeas);
        if (assistFlags & ASSIST_ENU_OFFSET) {
            s.enuState = r.enuState;
            std::memcpy(s.enuValues, r.enuValues, sizeof s.enuValues);
        } else {
            r.enuState = 0;
        }
        if (assistFlags & ASSIST_SELF_CHECK) {
            s.selfCheckValue = r.selfCheckValue;
            std::memcpy(s.selfCheckWords, r.selfCheckWords, sizeof s.selfCheckWords);
            for (int k = 0; k < 3; ++k) std::memcpy(s.selfCheckVectors[k], r.selfCheckVectors[k].v, 24);
        }
        if (clock) *clock = r.clock;
        s.correctionReceived = 1;
        filterTime = r.filterTime;
    }
    if (gettracelevel() >= 1) trace(1, " %.3f: Receive Correct Signal\n", log_time(filterTime));
}

// Feeds the filter's estimated errors back into the mechanisation and the sensor error terms.
// Neither dx nor corrGroups is cleared, so a second call for the same signal would apply the
// correction twice.
void ins_upt_corr(ins_state* ins) {
    if (!ins) return;
    const SignalBlock& s = ins->signal;
    const double* x = s.dx;
    const int32_t* ix = s.ix;
    // Reads logical state k through the index map: with ix[10] = 7, at(10) is x[7]. A state that
    // is not mapped, or mapped out of range, yields 0 and so leaves its target unchanged.
    auto at = [&](int k) {
        const int i = ix[k];
        return i >= 0 && i < INS_STATE_MAX ? x[i] : 0.0;
    };
    // Each bit releases one group. For example 0x13 corrects position, velocity and biases, and
    // leaves attitude and scale terms alone.
    const int32_t g = s.corrGroups;
    MechState& m = ins->mech;
    // Position and velocity errors are subtracted, while biases and scale terms below are added
    // to. A coordinate of 100.0 with an error of 0.3 becomes 99.7.
    if (g & 0x01)
        for (int i = 0; i < 3; ++i) m.pos[i] -= at(i);
    if (g & 0x02)
        for (int i = 0; i < 3; ++i) m.vel[i] -= at(3 + i);
    if (g & 0x08) {
        const int i7 = ix[7];
        // Just the first attitude index is looked up, so the three attitude errors must be
        // consecutive in dx. The group is skipped as a whole if they would not all fit.
        if (i7 >= 0 && i7 + 2 < INS_STATE_MAX) {
            double out[9];
            ctm_corr_error(m.att, &x[i7], out);
            std::memcpy(m.att, out, sizeof out);
        }
    }
    if (g & 0x10)
        for (int i = 0; i < 3; ++i) {
            ins->errors.gyroBias[i] += at(10 + i);
            ins->errors.accBias[i] += at(13 + i);
        }
    if (g & 0x40) {
        double* terms =
            ins->errors.gyroScale;  // gyro scale, gyro misalignment, accelerometer scale, misalignment
        // The twelve terms are addressed as one run from gyroScale, so the four vectors must stay
        // adjacent and in this order in the structure. States 19-21 are gyro scale, 22-24 gyro
        // misalignment, 25-27 accelerometer scale, 28-30 its misalignment; k = 4 is thus state 23.
        for (int k = 0; k < 12; ++k) terms[k] += at(19 + k);
    }
    // Runs after any attitude correction, and also when that group was not released.
    check_ctm(m.att, 2, m.time);
    if (gettracelevel() >= 2) {
        const double r2d = 180.0 / M_PI;
        trace(2, " %.3f: IMU Bias: %.6f %.6f %.6f  %.6f %.6f %.6f\n", log_time(m.time),
              ins->errors.gyroBias[0] * r2d, ins->errors.gyroBias[1] * r2d, ins->errors.gyroBias[2] * r2d,
              ins->errors.accBias[0], ins->errors.accBias[1], ins->errors.accBias[2]);
    }
}

namespace {
// The age counters have no caller; they are kept per process in atomics.
std::atomic<int32_t> g_cxAge[5];
std::atomic<int32_t> g_vzAge[6];
}  // namespace

// Each counter holds the number of calls since its bit was last set: three calls without UPT_ZUPT
// followed by one with it give 1, 2, 3, 0 from a fresh start.
void ins_update_cx_age(uint32_t mask) {
    static const uint32_t bits[5] = {UPT_POS, UPT_VEL, UPT_ZUPT, UPT_NHC, UPT_DMI};
    for (int i = 0; i < 5; ++i) {
        if (mask & bits[i])
            g_cxAge[i] = 0;
        else
            ++g_cxAge[i];
    }
    trace(1, "cx age:%d %d %d %d %d\n", g_cxAge[0].load(), g_cxAge[1].load(), g_cxAge[2].load(),
          g_cxAge[3].load(), g_cxAge[4].load());
}

// Same counting as ins_update_cx_age, but counter i belongs directly to bit i, for bits 0 to 5.
// Higher bits are ignored, and the mask is returned unchanged.
uint32_t ins_update_vz_age(uint32_t mask) {
    for (int i = 0; i < 6; ++i) {
        if (mask & (1u << i))
            g_vzAge[i] = 0;
        else
            ++g_vzAge[i];
    }
    return mask;
}
