/*
 * Estimates the rotation between IMU and vehicle and reports it with the self-check state.
 * ins_assist_proc drives the work: it averages samples, calibrates, feeds the rotation measurement
 * and counts sample flags, each stage switched by a bit of assistFlags. The calibration is a state
 * machine: enable, stop and reset only set calMode, calPhase and the running bit, and
 * ins_assist_proc acts on them later, going from phase 1 (set-up) through 2 (sampling) to 3
 * (commit). The getters copy results under ctx->lock, a non-recursive mutex their caller must not
 * already hold; ins_assist_proc takes no lock itself.
 */
#include "ins/ins_assist.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/mat3.h"
#include "ins/ins_result.h"
#include "runtime/trace.h"

namespace {

using mat3::Mul;
using mat3::MulV;
using mat3::Norm;

constexpr double kPi = 3.14159265358979323846;
constexpr double kR2D = 180.0 / kPi;
constexpr uint32_t kCalRunning = 0x02;
constexpr uint32_t kCalBlocked = 0x04 | 0x08;
constexpr uint32_t kRotMeas = 0x10;
constexpr uint32_t kSuspendKinds = UPT_NHC | UPT_DMI | UPT_VEC_DIR;  // 0xD0

void Transpose(const double* A, double* T) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) T[j * 3 + i] = A[i * 3 + j];
}

void Cross(const double* a, const double* b, double* c) {
    const double o[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(c, o, sizeof o);
}

void Unit(double* v) {
    const double n = Norm(v);
    if (n > 0)
        for (int i = 0; i < 3; ++i) v[i] /= n;
}

}  // namespace

// Bits missing from the table, such as 4 and 7 to 10, are dropped. A mask of 0x6 (bits 1 and 2)
// becomes bits 9 and 4, 0x210.
uint32_t log_cvt_upt(uint32_t mask) {
    static const struct {
        int from, to;
    } map[] = {{0, 0},  {1, 9},   {2, 4},   {3, 2},   {5, 1},  {6, 3},
               {11, 5}, {12, 14}, {13, 15}, {14, 16}, {15, 17}};
    uint32_t out = 0;
    for (const auto& m : map)
        if (mask & (1u << m.from)) out |= 1u << m.to;
    return out;
}

// Only arms the run: phase 1 makes ins_assist_proc clear the sums and load the limits. goodCount
// is cleared here because that set-up does not do it.
void assist_calibrate_rbv_enable(AssistBlock* a, uint32_t* flags, int mode, double limit) {
    if (!a || !flags) return;
    a->angleLimit = limit;
    a->calMode = mode;
    a->calPhase = 1;
    a->goodCount = 0;
    *flags |= kCalRunning;
}

// Acts on a running mode 1 only. Mode 4 makes ins_assist_proc close the run with result 3, which
// stores the angles reached so far.
void assist_calibrate_rbv_stop(AssistBlock* a, uint32_t* flags) {
    if (a && flags && (*flags & kCalRunning) && a->calMode == 1) a->calMode = 4;
}

// Raises the running bit again because a finished run has cleared it, and without it
// ins_assist_proc does not look at calMode.
void assist_calibrate_rbv_reset(AssistBlock* a, uint32_t* flags) {
    if (!a || !flags) return;
    if (a->calMode == 1 || a->calMode == 4 || a->calMode == 6) {
        a->calMode = 5;
        *flags |= kCalRunning;
    }
}

// Takes at most one sample per call and reports through calResult: 7 not accurate enough or still
// counting good epochs, 8 too slow, 9 fast enough but turning or not straight, 2 sample added.
void assist_calibrate_rbv(AssistBlock* a, const TuningConfig* p, const double* pos, const double* motion,
                          const double* att, const double* gyro, const double* sd1, const double* sd2,
                          const double* sd3, int filterGood, int straight) {
    if (!a || !p || !pos || !motion || !att || !gyro || !sd1 || !sd2 || !sd3) return;
    // 1.
    const bool steady =
        Norm(sd1) < p->calMaxSd[0] && Norm(sd2) < p->calMaxSd[1] && Norm(sd3) < p->calMaxSd[2];
    const bool good = steady && filterGood;
    const double speed = Norm(motion);
    const bool notTurning = std::fabs(gyro[0]) < p->calMaxRate && std::fabs(gyro[1]) < p->calMaxRate &&
                            std::fabs(gyro[2]) < p->calMaxRate;
    const bool moving = speed > p->calMinSpeed && notTurning && straight;
    // 2. Waiting for good epochs.
    if (!good || (a->calMode == 1 && a->goodCount < p->calGoodEpochs)) {
        a->calResult = 7;
        // Mode 1 spends its first calGoodEpochs good, moving epochs on counting alone. A bad epoch
        // pauses goodCount but does not reset it.
        if (good && moving) ++a->goodCount;
        return;
    }
    if (!moving) {  // 4.
        a->calResult = speed > p->calMinSpeed ? 9 : 8;
        return;
    }
    // 3. One sample of the body-to-vehicle rotation.
    a->calResult = 2;
    double C[9], A[9], v[3], eul[3], M[9], S[9];
    // A becomes the body-to-ENU rotation and M the frame aligned with the ENU velocity, so S = M'
    // A relates the body to the direction of travel. That equals the vehicle's own direction only
    // when driving straight ahead, hence the tests above.
    calc_ctm_ecef2enu(pos, C);
    Mul(C, false, att, false, A);
    MulV(C, motion, v);
    vec2euler(v, eul);
    euler2ctm(eul, M);
    Mul(M, true, A, false, S);
    for (int i = 0; i < 9; ++i) a->sumR[i] += S[i];
    ++a->sampleCount;
    double mean[9];
    for (int i = 0; i < 9; ++i) mean[i] = a->sumR[i] / a->sampleCount;
    // An element-wise mean of rotation matrices is in general not a rotation, so it is made
    // orthonormal first. sumR keeps the raw sums, so this step does not feed back into later
    // means.
    ctm_orth_norm(mean, a->meanR);
    Mul(a->meanR, false, a->Cdevice, false, a->Cvehicle);
    double T[9];
    Transpose(a->Cvehicle, T);
    ctm2euler(T, a->calAngles);
    Transpose(S, T);
    ctm2euler(T, a->lastAngles);
    // The spread of the samples: the angles of S R' (zero when the sample is the mean).
    double D[9], d[3];
    Mul(S, false, a->meanR, true, D);
    ctm2euler(D, d);
    for (int i = 0; i < 3; ++i) {
        // Each difference is taken against the mean of its own epoch and is not recomputed as the
        // mean moves on.
        a->sumSqDiff[i] += d[i] * d[i];
        a->calSd[i] = std::sqrt(a->sumSqDiff[i] / a->sampleCount);
    }
    // A net count: an angle over the limit adds one, a sample within limits takes one back, down
    // to zero. Five outliers and then three normal samples leave 2.
    if (std::fabs(a->lastAngles[0]) > p->calOutlierAngle ||
        std::fabs(a->lastAngles[1]) > p->calOutlierAngle ||
        std::fabs(a->lastAngles[2]) > p->calOutlierAngle) {
        ++a->outlierCount;
    } else if (a->outlierCount > 0) {
        --a->outlierCount;
    }
}

// Accepts only action 2, and only while no kCalBlocked bit is set. value is in degrees and matters
// for type 1 alone: 2 becomes 0.0349 rad. The result is 0 even if a stop or reset finds no run to
// act on.
int nav_ins_calibrate(nav_context* ctx, int action, int type, double value) {
    if (!ctx) return -1;
    std::lock_guard<std::mutex> lk(ctx->lock);
    uint32_t& flags = ctx->config.process.assistFlags;
    if (action != 2 || (flags & kCalBlocked)) return -1;
    AssistBlock& a = ctx->assist;
    switch (type) {
        case 0:
            assist_calibrate_rbv_stop(&a, &flags);
            break;
        case 1:
            assist_calibrate_rbv_enable(&a, &flags, 1, value * kPi / 180.0);
            break;
        case 3:
            assist_calibrate_rbv_reset(&a, &flags);
            break;
        case 4:
            assist_calibrate_rbv_enable(&a, &flags, 3, 0.0);
            break;
        default:
            return -1;
    }
    return 0;
}

// Refused when either of the bits 0x10 and 0x20 is already on, so a measurement must be disabled
// before another starts.
int assist_measure_enable(ProcessConfig* pc, uint32_t bits) {
    if (!pc) return -1;
    if (!(bits & 0x30) || (pc->assistFlags & 0x30)) return -1;
    pc->assistFlags |= bits;
    return 0;
}

void assist_measure_disable(ProcessConfig* pc) {
    if (pc) pc->assistFlags &= ~0x30u;
}

void set_rbv_vel(TuningConfig* p, double speed) {
    if (p) p->calMinSpeed = speed;
}

// Builds a rotation from two mean forces, one taken while turning and one while still, in either
// order. Returns 1 only when this call added to a mean and both have samples.
int assist_measure_rbv(RotationMeasurement* m, const TuningConfig* p) {
    if (!m || !p) return 0;
    bool added = false;
    const double rn = Norm(m->rate);
    // 1. Turning about a fixed axis.
    if (vec_angle(m->meas, m->rate) < p->rotMeasMaxAngle && rn > p->rotMeasMinRate) {
        // Entering the state restarts the count, and the first update divides by 1, so the new
        // force replaces the old mean without clearing it. The other state's mean is kept, as both
        // are needed below.
        if (!m->moving) m->movingCount = 0;
        m->moving = 1;
        m->still = 0;
        ++m->movingCount;
        for (int i = 0; i < 3; ++i)
            m->movingMeanForce[i] += (m->force[i] - m->movingMeanForce[i]) / m->movingCount;
        added = true;
    } else if (Norm(m->meas) < p->rotMeasStill[0] && rn < p->rotMeasStill[1]) {  // 2. Still.
        if (!m->still) m->stillCount = 0;
        m->still = 1;
        m->moving = 0;
        ++m->stillCount;
        for (int i = 0; i < 3; ++i)
            m->stillMeanForce[i] += (m->force[i] - m->stillMeanForce[i]) / m->stillCount;
        added = true;
    }
    // 3.
    if (std::fabs(m->imuFilter[0]) > p->rotMeasMaxFilter ||
        std::fabs(m->imuFilter[1]) > p->rotMeasMaxFilter ||
        std::fabs(m->imuFilter[2]) > p->rotMeasMaxFilter) {
        // Discards both periods, including the sample just added; zero counts make each mean start
        // afresh.
        m->movingCount = m->stillCount = 0;
        m->moving = m->still = 0;
        return 0;
    }
    if (!(m->movingCount > 0 && m->stillCount > 0 && added)) return 0;
    double u[3], w[3], s[3];
    std::memcpy(s, m->stillMeanForce, sizeof s);
    // u is perpendicular to both forces and w to s and u, so the columns are right-handed with s
    // exactly along the still force; the moving force only fixes the turn about s. Moving (0,1,1)
    // and still (0,0,1) give u = (1,0,0), w = (0,1,0), the identity matrix.
    Cross(m->movingMeanForce, s, u);
    Cross(s, u, w);
    Unit(u);
    Unit(w);
    Unit(s);
    for (int i = 0; i < 3; ++i) {
        m->R[i * 3 + 0] = u[i];
        m->R[i * 3 + 1] = w[i];
        m->R[i * 3 + 2] = s[i];
    }
    double T[9];
    Transpose(m->R, T);
    ctm2euler(T, m->angles);
    // The running mean takes the first three elements (as the engine always did).
    const double n = m->movingCount + m->stillCount;
    for (int i = 0; i < 3; ++i) m->meanR[i] += (m->R[i] - m->meanR[i]) / n;
    ctm2euler(m->meanR, m->meanAngles);
    for (int i = 0; i < 3; ++i) {
        const double d = m->angles[i] - m->meanAngles[i];
        m->sumSq[i] += d * d;
        m->rms[i] = std::sqrt(m->sumSq[i] / n);
    }
    return 1;
}

// Uses an epoch only when signalTime and secondTime both match predictedUpdate, signalTime is
// newer than the last one used and flag bit 0x2 is set. The rate needs two epochs, so the first
// (time still 0) is just stored.
void ins_assist_meas_rbv(RotationMeasurement* m, ins_state* ins, nav_context* ctx) {
    if (!m || !ins || !ctx || !(ctx->config.process.assistFlags & kRotMeas)) return;
    const SignalBlock& s = ins->signal;
    if (std::fabs(ins->predictedUpdate - s.signalTime) > 1e-9) return;
    if (!(s.signalTime - m->time > 1e-9)) return;
    if (!(s.flagWord & 0x2)) return;
    if (std::fabs(s.secondTime - ins->predictedUpdate) > 1e-9) return;
    const bool hadPrevious = m->time != 0;
    m->prevTime = m->time;
    m->time = s.signalTime;
    std::memcpy(m->meas, s.rotMeas, sizeof m->meas);
    std::memcpy(m->force, ins->sample.scaledAcc, sizeof m->force);
    std::memcpy(m->imuFilter, ins->imuAverage[0].mean, sizeof m->imuFilter);
    if (hadPrevious) {
        const double dt = m->time - m->prevTime;
        for (int i = 0; i < 3; ++i) m->rate[i] = dt != 0 ? (m->meas[i] - m->prevMeas[i]) / dt : 0;
        assist_measure_rbv(m, &ctx->config.tuning);
    }
    std::memcpy(m->prevMeas, m->meas, sizeof m->prevMeas);
}

// The averaging, calibration, measurement and self-check stages each keep their own last time, so
// a repeated call for one epoch counts nothing twice. The self check comes last and reads the
// sampleCount the calibration has just updated.
int ins_assist_proc(AssistBlock* a, ins_state* ins, nav_context* ctx) {
    if (!a || !ins || !ctx) return -1;
    ins_config& cfg = ctx->config;
    ProcessConfig& pc = cfg.process;
    const TuningConfig& tu = cfg.tuning;
    VehicleConfig& vc = cfg.vehicle;
    const SignalBlock& s = ins->signal;
    const double t = ins->sample.time;
    // 1. ENU averaging.
    if ((pc.assistFlags & ASSIST_ENU_OFFSET) && t - a->enuTime > 1e-9) {
        a->enuTime = t;
        // With a count of zero or less the next sample replaces the mean, whatever it held. Later
        // ones move it by their share: mean 2 over three samples and a new 6 give 2 + 4/4 = 3.
        if (a->enuCount <= 0) a->enuCount = 0;
        ++a->enuCount;
        for (int i = 0; i < 3; ++i) {
            a->enuMeanGyro[i] += (ins->sample.scaledGyro[i] - a->enuMeanGyro[i]) / a->enuCount;
            a->enuMeanForce[i] += (ins->sample.scaledAcc[i] - a->enuMeanForce[i]) / a->enuCount;
        }
    }
    // 2. Rotation calibration.
    if ((pc.assistFlags & kCalRunning) && pc.vehicleMode == 1) {
        if (a->calPhase == 1) {
            if (a->calMode == 1 && a->angleLimit > 0) {
                // sampleCount never equals -1, so a run with the caller's own angle limit cannot
                // end by number of samples.
                a->countLimit = -1;
            } else {
                a->angleLimit = tu.calAngleLimit;
                a->countLimit = tu.calSampleLimit;
            }
            a->calResult = vc.rbvSource == 4 ? 4 : 1;
            // Copied once per run, so that all its samples are combined with the same starting
            // rotation.
            std::memcpy(a->Cdevice, vc.Cbv, sizeof a->Cdevice);
            std::memcpy(a->calAngles, vc.rbvDevice, sizeof a->calAngles);
            for (int i = 0; i < 3; ++i) {
                a->calSd[i] = tu.assistInitSd;
                a->sumSqDiff[i] = 0;
            }
            a->outlierCount = a->sampleCount = 0;
            std::memset(a->sumR, 0, sizeof a->sumR);
            a->calPhase = 2;
        }
        const double mt = ins->mech.time;
        // The calMode branches, stop and reset included, run only at a new mechanisation time
        // whose signal is recent enough.
        if (mt - a->calLastTime > 1e-9 && mt - s.signalTime < tu.calMaxSignalAge) {
            a->calLastTime = mt;
            if (a->calMode == 4) {
                a->calResult = 3;
                a->calPhase = 3;
            } else if (a->calMode == 6) {
            } else if (a->calMode == 5) {
                // Result 5 fails the test for storing below, so rbvCalibrated keeps its value
                // while rbvSource becomes 5.
                a->calResult = 5;
                a->calPhase = 3;
                std::memcpy(a->calAngles, vc.rbvCommand, sizeof a->calAngles);
                std::memcpy(a->calSd, vc.rbvCommandSd, sizeof a->calSd);
            } else {
                const int filterGood = s.quality[SIG_QUALITY_C80] >= tu.calMinQuality &&
                                       s.status[SIG_STATUS_C72] == 2 && (s.updateKinds & UPT_PHASE) &&
                                       s.status[SIG_STATUS_C44] == 1;
                const int straight = ins->straight.count >= tu.calMinStraight;
                // The deviations go in reversed: calMaxSd[0] bounds sd[2] and calMaxSd[2] bounds
                // sd[0].
                assist_calibrate_rbv(a, &tu, ins->mech.pos, ins->mech.vel, ins->mech.att, ins->sample.gyro,
                                     s.sd[2], s.sd[1], s.sd[0], filterGood, straight);
                if (a->calMode == 3) {
                    // Mode 3 publishes at multiples of contCalSamples: with 50, at 50, 100 and so
                    // on. Requiring result 2 stops an epoch that added nothing from publishing
                    // again while sampleCount rests on a multiple.
                    if (a->sampleCount > 0 && tu.contCalSamples > 0 &&
                        a->sampleCount % tu.contCalSamples == 0 && a->calResult == 2) {
                        vc.rbvSource = 3;
                        std::memcpy(vc.rbvCalibrated, a->calAngles, sizeof vc.rbvCalibrated);
                        std::memcpy(vc.rbvCalibratedSd, a->calSd, sizeof vc.rbvCalibratedSd);
                    }
                } else if (a->calMode == 1) {
                    // The outlier share counts only beyond oneShotCalSamples samples. With 100 and
                    // a ratio of 0.3, 31 net outliers in 101 samples give 0.307 and fail.
                    const bool failed =
                        (a->sampleCount > tu.oneShotCalSamples &&
                         static_cast<double>(a->outlierCount) / a->sampleCount > tu.oneShotOutlierRatio) ||
                        a->calResult == 5;
                    // Two of three axes below the limit are enough. Reaching countLimit also ends
                    // the run with result 3, whatever the spread.
                    const int converged = (a->calSd[0] < a->angleLimit) + (a->calSd[1] < a->angleLimit) +
                                          (a->calSd[2] < a->angleLimit);
                    if (failed) {
                        a->calResult = 5;
                        for (double& d : a->calSd) d = kPi / 2;
                    } else if (a->sampleCount > 0 && (converged >= 2 || a->sampleCount == a->countLimit)) {
                        a->calResult = 3;
                        a->calMode = 6;
                        a->calPhase = 3;
                    }
                }
            }
            // While sampling goes on, the kSuspendKinds bits are held in ignoredKinds. They must
            // be cleared when the run ends, or those kinds would stay ignored; a good enough
            // signal block clears them earlier.
            if (a->calPhase == 3 ||
                (s.status[SIG_STATUS_C52] < 1 && s.quality[SIG_QUALITY_C88] > tu.calMinQuality / 2))
                pc.ignoredKinds &= ~kSuspendKinds;
            else
                pc.ignoredKinds |= kSuspendKinds;
        }
        if (a->calPhase == 3) {
            pc.assistFlags &= ~kCalRunning;
            vc.rbvSource = a->calResult;
            if (a->calResult == 3) {
                std::memcpy(vc.rbvCalibrated, a->calAngles, sizeof vc.rbvCalibrated);
                std::memcpy(vc.rbvCalibratedSd, a->calSd, sizeof vc.rbvCalibratedSd);
            }
        }
    }
    // 3. Rotation measurement.
    ins_assist_meas_rbv(&a->rotMeas, ins, ctx);
    // 4. Self check.
    if ((pc.assistFlags & ASSIST_SELF_CHECK) && t - a->selfTime > 1e-9) {
        a->selfTime = t;
        ++a->selfEpochs;
        if (a->selfAccumulated == 0) a->selfAccumulated = tu.selfCheckInit;
        if (ins->imu.rate > 0) a->selfAccumulated += tu.selfCheckStep / ins->imu.rate;
        // Counter i follows flag bit i + 1, from 0x02 up to 0x200 for counter 8, whose first hit
        // already requests a reset below.
        for (int i = 0; i < 9; ++i)
            if (ins->sample.flags & (0x02u << i)) ++a->selfFlagCounters[i];
        if ((pc.assistFlags & kCalRunning) && ins->imu.rate > 0)
            a->calDurationSeconds = static_cast<int32_t>(std::lround(a->sampleCount / ins->imu.rate));
        if (a->selfFlagCounters[8] > 0) {
            trace(1, " %.3f: Warning - Reset: Self Check in INS: %d %.3f %d\n", t, a->selfEpochs,
                  a->selfAccumulated, a->selfFlagCounters[8]);
            ins->procState = INS_PROC_RESET;
        }
    }
    return 0;
}

int ins_get_calstatus(nav_context* ctx, InsCalStatusRecord* st) {
    if (!ctx || !st) return 0;
    std::lock_guard<std::mutex> lk(ctx->lock);
    const ins_result& r = ctx->result;
    *st = InsCalStatusRecord{};
    st->offsetType = 11;
    // The first two angles swap places and become degrees: 0.1, 0.2, 0.3 rad go out as 11.46,
    // 5.73, 17.19.
    const int order[3] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        st->offset[i] = static_cast<float>(r.rotAngles[order[i]] * kR2D);
        st->deviation[i] = static_cast<float>(r.rotSd[order[i]] * kR2D);
    }
    st->status = static_cast<uint32_t>(r.rotResult);
    st->updates = 0;
    st->time = r.rotTime;
    return 1;
}

void selfcheck_cells(double a1, double a2, int rows, int* c) {
    const double d = 0.01;
    auto set = [c](int x, int y, int z) { c[0] = x, c[1] = y, c[2] = z; };
    if (!rows) {
        if (a1 > d) {
            if (a2 > d) {
                if (a2 - a1 > d)
                    set(1, 2, 0);
                else if (a1 - a2 > d)
                    set(2, 1, 0);
                else
                    set(2, 2, 1);
            } else {
                set(2, a2 >= -d ? 1 : 0, 1);
            }
        } else if (a1 >= -d) {
            set(1, a2 > d ? 2 : a2 >= -d ? 1 : 0, 1);
        } else if (a2 > d) {
            set(0, 2, 1);
        } else if (a2 >= -d) {
            set(0, 1, 1);
        } else if (a1 - a2 > d) {
            set(1, 0, 2);
        } else if (a2 - a1 > d) {
            set(0, 1, 2);
        } else {
            set(0, 0, 1);
        }
        return;
    }
    // The same cases with each cell x replaced by 2 - x, because row 0 is printed first and holds
    // the largest coordinate: 0.5 and 1.2 give 1, 0, 2. Change both halves together.
    if (a1 > d) {
        if (a2 > d) {
            if (a2 - a1 > d)
                set(1, 0, 2);
            else if (a1 - a2 > d)
                set(0, 1, 2);
            else
                set(0, 0, 1);
        } else {
            set(0, a2 >= -d ? 1 : 2, 1);
        }
    } else if (a1 >= -d) {
        set(1, a2 > d ? 0 : a2 >= -d ? 1 : 2, 1);
    } else if (a2 > d) {
        set(2, 0, 1);
    } else if (a2 >= -d) {
        set(2, 1, 1);
    } else if (a1 - a2 > d) {
        set(1, 2, 0);
    } else if (a2 - a1 > d) {
        set(2, 1, 0);
    } else {
        set(2, 2, 1);
    }
}

// Draws three rows of 19 characters with CR LF between them, a final CR and a closing zero, so out
// needs 57 + 5 + 1 = 63 bytes.
void selfcheck_layout(const double* ant1, const double* ant2, int insValid, int alignValid, char* out) {
    if (!ant1 || !ant2 || !out) return;
    char rows[3][19];
    std::memset(rows, ' ', sizeof rows);
    int col[3], row[3];
    selfcheck_cells(ant1[0], ant2[0], 0, col);
    selfcheck_cells(ant1[1], ant2[1], 1, row);
    // Marks are two characters wide, so the last column fills positions 17 and 18, the end of the
    // row.
    static const int kPos[3] = {9, 13, 17};
    auto mark = [&](int which, char a, char b) {
        rows[row[which]][kPos[col[which]]] = a;
        rows[row[which]][kPos[col[which]] + 1] = b;
    };
    // A later mark overwrites an earlier one in the same cell. With ant1 at (0.5, 0) and ant2 at
    // (0, 0), X1 and A2 share the middle cell, and A2 remains if it is valid.
    mark(2, 'X', '1');
    if (insValid) mark(0, 'A', '1');
    if (alignValid) mark(1, 'A', '2');
    char* p = out;
    for (int r = 0; r < 3; ++r) {
        std::memcpy(p, rows[r], 19);
        p += 19;
        *p++ = '\r';
        if (r < 2) *p++ = '\n';
    }
    *p = 0;
}

// Returns 0 with rec untouched while the self check is off. Configuration, result and live signal
// are read under one lock, so no writer holding it can change them between the copies.
int ins_get_selfcheck(nav_context* ctx, InsSelfCheckRecord* rec) {
    if (!ctx || !rec) return 0;
    std::lock_guard<std::mutex> lk(ctx->lock);
    if (!(ctx->config.process.assistFlags & ASSIST_SELF_CHECK)) return 0;
    const ins_result& r = ctx->result;
    const LeverArmConfig& la = ctx->config.arms;
    const VehicleConfig& vc = ctx->config.vehicle;
    const SignalBlock& s = ctx->ins.signal;
    *rec = InsSelfCheckRecord{};
    rec->insStatus = r.insStatus;
    rec->alignStatus = r.status[0];
    rec->insValid = r.insStatus != 0 && r.insStatus != 7;
    rec->alignValid = r.status[0] == 1;
    rec->status2 = r.status[2];
    rec->status3 = r.status[3];
    rec->ant1ByCommand = la.ant1Source == 4;
    rec->ant2ByCommand = la.ant2Source == 4;
    std::memcpy(rec->ant1, la.ant1, sizeof rec->ant1);
    std::memcpy(rec->ant2, la.ant2, sizeof rec->ant2);
    std::memcpy(rec->ant1Sd, la.ant1Sd, sizeof rec->ant1Sd);
    std::memcpy(rec->ant2Sd, la.ant2Sd, sizeof rec->ant2Sd);
    selfcheck_layout(la.ant1, la.ant2, rec->insValid, rec->alignValid, rec->layout);
    rec->rbvSet = vc.rbvSource == 3 || vc.rbvSource == 4;
    rec->rbvResult = r.rotResult;
    const int order[3] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        rec->rbvAngles[i] = r.rotAngles[order[i]] * kR2D;
        rec->rbvSd[i] = r.rotSd[order[i]] * kR2D;
    }
    std::memcpy(rec->words1, r.selfCheckWords1, sizeof rec->words1);
    std::memcpy(rec->words2, r.selfCheckWords7, sizeof rec->words2);
    std::memcpy(rec->counters, r.flagCounters, sizeof rec->counters);
    const int32_t w3[5] = {r.selfCheckWords1[5], r.selfCheckWords7[5], r.selfCheckWords7[6], r.calDuration,
                           r.halfResets};
    std::memcpy(rec->words3, w3, sizeof w3);
    rec->ant1Source = la.ant1Source;
    rec->ant2Source = la.ant2Source;
    rec->userSource = la.userSource;
    rec->rbvSource = vc.rbvSource;
    rec->rbuSource = vc.rbuSource;
    rec->initNotKind3 = s.initKind != 3;
    // The record was cleared above, so initFlags stay 0 for initKind 3. Otherwise w40 = 1, w44 =
    // 4, w48 = 0 set flags 1, 2 and 6 and leave 0, 4 and 5 clear.
    if (rec->initNotKind3) {
        const int w40 = s.status[SIG_STATUS_INIT40], w44 = s.status[SIG_STATUS_INIT44],
                  w48 = s.status[SIG_STATUS_INIT48];
        rec->initFlags[0] = !(w40 & 1);
        rec->initFlags[1] = !(w40 & 2);
        rec->initFlags[2] = w48 == 0;
        rec->initFlags[3] = (ctx->config.process.alignMask & UPT_DUAL_ANT) && r.status[3] > 0 && !(w48 & 4);
        rec->initFlags[4] = (w40 & 2) && r.status[3] == 0 && w48 == 0;
        rec->initFlags[5] = (w44 & 3) != 0;
        rec->initFlags[6] = (w44 & 4) != 0;
    }
    return 1;
}

// The record is copied whatever its state; the return value tells whether state is above 0.
int get_nav_enuavr(nav_context* ctx, InsEnuAverage* rec) {
    if (!ctx || !rec) return 0;
    std::lock_guard<std::mutex> lk(ctx->lock);
    *rec = ctx->result.enu;
    return ctx->result.enu.state > 0 ? 1 : 0;
}

// Clears state in the result and enuState in the signal block under one lock, so the two cannot be
// seen to disagree halfway. Other fields of the record keep their values.
void assist_enuavr_reset(nav_context* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> lk(ctx->lock);
    InsEnuAverage& e = ctx->result.enu;
    e.state = 0;
    std::memset(e.offset1, 0, sizeof e.offset1);
    std::memset(e.offset2, 0, sizeof e.offset2);
    std::memset(e.att, 0, sizeof e.att);
    ctx->ins.signal.enuState = 0;
}

// The untyped pointer must lead to at least 160 writable bytes.
void assist_imu_att_init(void* record) {
    if (record) std::memset(record, 0, 160);
}

// Needs at least 176 writable bytes behind the pointer.
void result_self_check_reset(void* block) {
    if (block) std::memset(block, 0, 176);
}
