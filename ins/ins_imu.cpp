/*
 * Takes raw IMU samples, turns them into corrected body-frame rates and forces, and judges whether
 * each one can be used. input_imu_meas or imu_meas_pack stores a raw sample in an ImuEpoch;
 * ins_imu_proc then prepares it, removes the estimated sensor errors, sets warning flags and feeds
 * the smoother and the moving averages. The flags tell the caller whether to process, interpolate
 * or drop the sample. The prev fields of the epoch carry the last stored sample into the next
 * check, so each sample must be handled in order, once.
 */
#include "ins/ins_imu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/igt_matrix.h"
#include "ins/ins_mech.h"
#include "ins/mat3.h"
#include "runtime/trace.h"

namespace {

using mat3::Norm;

constexpr double kTiny = 1e-9;
constexpr double kR2D = 180.0 / 3.14159265358979323846;

bool allZero(const double* v) {
    return std::fabs(v[0]) <= kTiny && std::fabs(v[1]) <= kTiny && std::fabs(v[2]) <= kTiny;
}

bool tracing() {
    return gettracelevel() >= 1;
}

// Body axis k takes source axis code mod 3, negated for codes 3-5.
void mapAxes(const int32_t* codes, double* v) {
    const double src[3] = {v[0], v[1], v[2]};
    for (int k = 0; k < 3; ++k) {
        const int c = codes[k];
        const int axis = ((c % 3) + 3) % 3;
        // Code 4 gives axis 1 and floor(4 / 3) = 1, so the sign is -1.
        const double sign = 1.0 - 2.0 * std::floor(c / 3.0);
        v[k] = src[axis] * sign;
    }
}

}  // namespace

int input_imu_meas(ins_state* ins, ins_config* config, int week, const double* gyro, double sow,
                   const double* acc, int counter, int errorCode, int procFlag) {
    ImuEpoch& ep = ins->sample;
    ProcessConfig& proc = config->process;
    // An invalid sample is traced but still stored, with its time left as plain seconds of week;
    // it neither switches insOn on nor sets the reference week.
    const bool invalid =
        sow > IGT_WEEK_SECONDS || sow < 0.0 || week < 1 || allZero(gyro) || allZero(acc) || counter < 0;
    double time = sow;
    if (invalid) {
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Invalid Input %d %.3f %.9g %.9g %.9g %.9g %.9g %.9g %d %X\n",
                  log_time(sow), week, sow, gyro[0], gyro[1], gyro[2], acc[0], acc[1], acc[2], counter,
                  static_cast<unsigned>(errorCode));
    } else {
        if (procFlag == 1) proc.insOn = 1;
        if (proc.insOn == 1) {
            if (proc.timeMode == 2) {
                // The first valid week becomes the reference and stays in the config, so later
                // samples count their time from the same week.
                if (proc.refWeek <= 0) proc.refWeek = week;
                int flag = 0;
                time = time_pre(week - proc.refWeek, &flag, sow);
            } else if (proc.timeMode == 1) {
                time = weeksow2time(week, sow);
            }
        }
    }
    ep.inputTime = time;
    ep.inputWeek = week;
    std::memcpy(ep.rawGyro, gyro, sizeof ep.rawGyro);
    std::memcpy(ep.rawAcc, acc, sizeof ep.rawAcc);
    ep.counter = counter;
    ep.errorCode = errorCode;
    ep.flags = IMU_FLAG_NEW;
    ep.prepared = 0;
    return 0;
}

void imu_meas_pre(const ImuModel* model, ImuEpoch* epoch, const ins_config* config) {
    ImuEpoch& ep = *epoch;
    // Preparing twice would do damage: the raw axes are remapped in place and the time offset is
    // added to inputTime, so a second pass would apply both again.
    if (ep.prepared) return;
    const ProcessConfig& proc = config->process;
    const double dt = model->interval;
    const int opts = model->timeOptions;
    double t = ep.inputTime;
    if (opts & 0x4) {  // time from the sample counter
        // The counter gives the part within the second, so it may belong to the second before or
        // after t. With scale 0.005, t 100.998 and counter 2 give 100.010, which is 0.988 early,
        // and the next line makes it 101.010.
        const double tc = std::floor(t) + ep.counter * model->counterScale;
        const double e = time_diff(0, tc, t);
        t = e > 0.5 ? tc - 1.0 : (e < -0.5 ? tc + 1.0 : tc);
    }
    if (opts & 0x1) t += model->timeOffset;
    if ((opts & 0x8) && model->timeModulus != 0.0)
        t -= matlab_mod(t, model->timeModulus);  // no remainder of 0
    if (opts & 0x2) {  // counter check: a counter step of one sample over a gap of two
        const double d = static_cast<double>(ep.counter) - static_cast<double>(ep.prevCounter);
        const int m = model->counterModulus;
        // The modulus undoes a counter wrap: from 255 to 0 with modulus 256, the difference -255
        // becomes 1.
        const double c = m == 0 ? std::fabs(d) : std::fabs(matlab_mod(d, m));
        const double gap = time_diff(0, t, ep.prevTime);
        // The counter moved by one sample but the stamp by two, so the stamp is taken as late:
        // after 100.000, a stamp of 100.010 at a 0.005 s interval becomes 100.005. After
        // maxCounterRepairs repairs in a row the stamp is accepted as it is and the count starts
        // again.
        if (c == model->counterStep && gap > 1.8 * dt && gap < 2.2 * dt &&
            ep.repairCount < config->tuning.maxCounterRepairs) {
            t = ep.prevTime + dt;
            if (proc.timeMode == 0) t = time_sow(t);
            ++ep.repairCount;
            if (tracing()) trace(1, " %.3f: Warning - DT: Spaced Time %d\n", log_time(t), ep.repairCount);
        } else {
            ep.repairCount = 0;
        }
    }
    if (proc.timeMode == 0) {
        t = time_sow(t);
        // Needs the received inputTime, so it must come before inputTime is overwritten: an
        // adjustment across the week change moves the week too.
        ep.week = ep.inputWeek + time_span_week(ep.inputTime, t);
        ep.inputWeek = ep.week;
    } else {
        ep.week = ep.inputWeek;
    }
    ep.time = t;
    ep.inputTime = t;

    mapAxes(model->axes, ep.rawGyro);
    mapAxes(model->axes, ep.rawAcc);

    ep.outSow = time_sow(ep.time);
    ep.outWeek = ep.week;
    // Mode 2 times count from refWeek, so it is added back to give the full week.
    if (proc.insOn == 1) {
        if (proc.timeMode == 2)
            ep.outWeek = time_week(ep.time) + proc.refWeek;
        else if (proc.timeMode == 1)
            ep.outWeek = time_week(ep.time);
    }

    for (int i = 0; i < 3; ++i) {
        // Values that are not increments are divided by the sample rate: 400 at 200 Hz gives 2 per
        // sample.
        ep.gyroCounts[i] = std::nearbyint(model->gyroIncrement ? ep.rawGyro[i] : ep.rawGyro[i] / model->rate);
        ep.accCounts[i] = std::nearbyint(model->accIncrement ? ep.rawAcc[i] : ep.rawAcc[i] / model->rate);
        ep.scaledGyro[i] = ep.rawGyro[i] * model->gyroScale;
        ep.scaledAcc[i] = ep.rawAcc[i] * model->accScale;
    }
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, config->vehicle.Cbv, ep.scaledGyro, ep.bodyGyro);
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, config->vehicle.Cbv, ep.scaledAcc, ep.bodyAcc);
    ep.prepared = 1;
}

// Starts from the body values each time, so running it again with new errors does not add up
// corrections. Bias comes off first, then scale in parts per million: 2.0 with scale 500 becomes
// 1.999.
void imu_meas_corr(ImuEpoch* epoch, const ImuErrors* errors) {
    const ImuErrors& e = *errors;
    double g[3], a[3];
    for (int i = 0; i < 3; ++i) {
        g[i] = epoch->bodyGyro[i] - e.gyroBias[i];
        a[i] = epoch->bodyAcc[i] - e.accBias[i];
        g[i] -= g[i] * e.gyroScale[i] * 1e-6;
        a[i] -= a[i] * e.accScale[i] * 1e-6;
    }
    g[1] -= g[0] * e.gyroMisalign[2];
    // Uses the second axis as already corrected by the line above, so the order of these lines is
    // part of the result.
    g[2] -= g[1] * e.gyroMisalign[0] - g[0] * e.gyroMisalign[1];
    a[1] -= a[0] * e.accMisalign[2];
    a[2] -= a[1] * e.accMisalign[0] - a[0] * e.accMisalign[1];
    std::memcpy(epoch->gyro, g, sizeof g);
    std::memcpy(epoch->acc, a, sizeof a);
}

void ins_imu_proc(ins_state* ins, const ins_config* config) {
    ImuEpoch& ep = ins->sample;
    const TuningConfig& tune = config->tuning;
    const int dir = config->process.direction;
    const double dt = ins->imu.interval;

    imu_meas_pre(&ins->imu, &ep, config);
    if (time_diff(dir, ep.time, ep.prevTime) < 0.0) return;  // older than the previous epoch
    // The first sample has no predecessor, so it gets the nominal interval.
    ep.interval =
        std::fabs(ep.prevTime - time_init(dir)) <= kTiny ? dt : time_diff(dir, ep.time, ep.prevTime);

    imu_meas_corr(&ep, &ins->errors);
    uint32_t flags = 0;
    const double lt = log_time(ep.time);
    if (ep.errorCode != 0) {
        flags |= IMU_FLAG_SENSOR_ERROR;
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Error Measurement %02X\n", lt,
                  static_cast<unsigned>(ep.errorCode));
    }
    const bool gyroZero = allZero(ep.gyro), accZero = allZero(ep.acc);
    if (gyroZero || accZero) {
        flags |= IMU_FLAG_ZERO;
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Zero Value Omega(%d) Force(%d)\n", lt, gyroZero ? 1 : 0,
                  accZero ? 1 : 0);
    }
    const double gn = Norm(ep.gyro), an = Norm(ep.acc);
    const bool gyroOver = gn > tune.gyroLimit, accOver = an > tune.accLimit;
    if (gyroOver || accOver) {
        flags |= IMU_FLAG_OVER_LIMIT;
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Over Limit(%d|%d) Omega(%.3f|%.3f) Force(%.3f|%.3f)\n", lt,
                  gyroOver ? 1 : 0, accOver ? 1 : 0, gn * kR2D, tune.gyroLimit * kR2D, an, tune.accLimit);
    }
    // Compares magnitudes, not directions, and is skipped while there is no earlier reading to
    // compare with.
    if (!allZero(ep.prevGyro)) {
        const double jump = std::fabs(gn - Norm(ep.prevGyro));
        if (jump > tune.gyroJumpLimit) {
            flags |= IMU_FLAG_JUMP;
            if (tracing())
                trace(1, " %.3f: Warning - IMU: Large Gyro Jump %.3f %.3f\n", lt, jump * kR2D,
                      tune.gyroJumpLimit * kR2D);
        }
    }
    if (!allZero(ep.prevAcc)) {
        const double jump = std::fabs(an - Norm(ep.prevAcc));
        if (jump > tune.accJumpLimit) {
            flags |= IMU_FLAG_JUMP;
            if (tracing())
                trace(1, " %.3f: Warning - IMU: Large Accel Jump %.3f %.3f\n", lt, jump, tune.accJumpLimit);
        }
    }
    // Seconds of week roll over at the week change; continuous times (time
    // modes 1 and 2) carry their week in themselves.
    const int weekSpan = config->process.timeMode == 0 ? time_span_week(ep.prevTime, ep.time)
                                                       : time_week(ep.time) - time_week(ep.prevTime);
    if (ep.prevWeek > 0 && ep.week - ep.prevWeek != weekSpan) {
        flags |= IMU_FLAG_CHAOTIC_WEEK;
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Chaotic Week %d %d  %.3f %.3f\n", lt, ep.week, ep.prevWeek,
                  time_sow(ep.time), ep.prevTime);
    }
    const double gap = std::fabs(ep.interval);
    if (gap <= kTiny) {
        flags |= IMU_FLAG_DUPLICATE;
        if (tracing()) trace(1, " %.3f: Warning - IMU: Duplicate Time\n", lt);
    }
    if (gap <= 0.5 * dt && !(flags & IMU_FLAG_DUPLICATE)) {
        flags |= IMU_FLAG_SMALL_INTERVAL;
        if (tracing()) trace(1, " %.3f: Warning - IMU: Small Interval %.6f\n", lt, gap);
    }
    const int missing = static_cast<int>(std::lround(gap / dt)) - 1;
    if (gap > 1.5 * dt) {
        flags |= IMU_FLAG_MISSED;
        if (tracing()) trace(1, " %.3f: Warning - IMU: Miss Epoch %.6f %d \n", lt, gap, missing);
    }
    // A break sets this flag on top of IMU_FLAG_MISSED, so the flags no longer equal
    // IMU_FLAG_MISSED alone and the gap is not interpolated. At a 0.005 s interval the limit is 1
    // s.
    if (gap > 200.0 * dt) {
        flags |= IMU_FLAG_BREAK;
        if (tracing())
            trace(1, " %.3f: Warning - IMU: Time Break %.6f %.6f %d \n", lt, 200.0 * dt, gap, missing);
    }
    ep.flags = flags;

    // Must return before the prev fields change, because ins_proc_interp starts its line from
    // them.
    if (flags == IMU_FLAG_MISSED && ins->procState != INS_PROC_IDLE) return;  // left for the interpolation
    if (flags & IMU_FLAG_BREAK) return;                                       // dropped

    ep.prevWeek = ep.week;
    ep.prevCounter = ep.counter;
    ep.prevTime = ep.time;
    // The time always moves on here, but a reading with a more serious flag does not become the
    // reference for the next jump check.
    if ((flags & ~(IMU_FLAG_SMALL_INTERVAL | IMU_FLAG_MISSED)) == 0) {
        std::memcpy(ep.prevGyro, ep.gyro, sizeof ep.gyro);
        std::memcpy(ep.prevAcc, ep.acc, sizeof ep.acc);
    }
    ins_mech_upt_omega(&ins->mech);
    for (int i = 0; i < 3; ++i) ins->earthRelRate[i] = ep.gyro[i] - ins->mech.earthRateBody[i];
    ins_imu_kf(ins, config);
    imu_move_aver_filter(&ins->imuAverage[0], dir, ins->earthRelRate, ep.time);
    imu_move_aver_filter(&ins->imuAverage[1], dir, ep.acc, ep.time);
}

// Does the storing step of ins_imu_proc for epochs that did not get that far, such as those
// ins_proc_interp builds.
void imu_meas_refresh(ImuEpoch* epoch) {
    epoch->prevWeek = epoch->week;
    epoch->prevCounter = epoch->counter;
    epoch->prevTime = epoch->time;
    if ((epoch->flags & ~(IMU_FLAG_SMALL_INTERVAL | IMU_FLAG_MISSED)) == 0) {
        std::memcpy(epoch->prevGyro, epoch->gyro, sizeof epoch->gyro);
        std::memcpy(epoch->prevAcc, epoch->acc, sizeof epoch->acc);
    }
}

// Stores a sample without the checks and time conversion of input_imu_meas, so time must already
// suit the configured time mode.
void imu_meas_pack(ImuEpoch* epoch, int week, const double* gyro, const double* acc, double time, int counter,
                   int errorCode) {
    epoch->inputTime = time;
    epoch->inputWeek = week;
    std::memcpy(epoch->rawGyro, gyro, sizeof epoch->rawGyro);
    std::memcpy(epoch->rawAcc, acc, sizeof epoch->rawAcc);
    epoch->counter = counter;
    epoch->errorCode = errorCode;
    epoch->flags = IMU_FLAG_NEW;
    epoch->prepared = 0;
}

// The reset sets a window of one second of samples, 200 at 200 Hz. A rate above the ring size
// leaves the window 0, which turns both averages off.
void ins_imu_move_aver(ins_state* ins, int direction, int reset) {
    if (reset) {
        const double rate = ins->imu.rate;
        int window = 0;
        if (rate <= IMU_AVERAGE_RING) {
            window = static_cast<int>(std::lround(rate));
        } else if (tracing()) {
            trace(1, " MOVE AVER Buf is too small: %d %.0f.\n", IMU_AVERAGE_RING, rate);
        }
        for (ImuAverage& a : ins->imuAverage) {
            std::memset(&a, 0, sizeof a);
            a.lastTime = time_init(direction);
            a.window = window;
        }
        return;
    }
    imu_move_aver_filter(&ins->imuAverage[0], direction, ins->earthRelRate, ins->sample.time);
    imu_move_aver_filter(&ins->imuAverage[1], direction, ins->sample.acc, ins->sample.time);
}

void imu_move_aver_filter(ImuAverage* average, int direction, const double* x, double time) {
    ImuAverage& a = *average;
    const int w = a.window;
    if (w <= 0 || w > IMU_AVERAGE_RING) {
        if (tracing()) trace(1, "capacity == 0\n");
        return;
    }
    if (time_diff(direction, time, a.lastTime) <= kTiny) return;
    // A count near the end of its range is brought back by whole windows, so
    // the ring position and the sliding phase carry on.
    if (a.count < 0 || a.count >= 2000000000) a.count = a.count < 0 ? 0 : w + a.count % w;
    const int index = a.count % w;
    a.index = index;
    a.lastTime = time;
    const int n = ++a.count;
    double old[3];
    std::memcpy(old, a.ring[index], sizeof old);
    std::memcpy(a.ring[index], x, sizeof old);
    for (int i = 0; i < 3; ++i) {
        const double m = a.mean[i];
        // While the ring fills, the mean covers the samples so far and the squared deviations
        // build up step by step; var and maxAbs stay unset until the window is full.
        if (n < w) {
            a.sum[i] += x[i];
            a.mean[i] = a.sum[i] / n;
            a.sumSq[i] += (x[i] - a.mean[i]) * (x[i] - m);
            continue;
        }
        a.sum[i] += x[i] - old[i];
        a.mean[i] = a.sum[i] / w;
        // The sample that completes the window replaces an empty slot, so it still uses the
        // filling formula. Later ones trade the old sample for the new: a window of 1 and 3 has
        // mean 2 and sum 2; taking in 5 for 1 gives 2 + 9 - 1 - 2 * 4 = 2, as 3 and 5 do around 4.
        if (n == w)
            a.sumSq[i] += (x[i] - a.mean[i]) * (x[i] - m);
        else
            a.sumSq[i] +=
                (x[i] - m) * (x[i] - m) - (old[i] - m) * (old[i] - m) - w * (m - a.mean[i]) * (m - a.mean[i]);
        a.var[i] = a.sumSq[i] / w;
    }
    if (n < w) return;
    // The largest magnitude of the window, recomputed over the ring.
    double mx[3] = {0.0, 0.0, 0.0};
    // The sample that left may have been the largest, so the maximum cannot be carried over.
    for (int j = 0; j < w; ++j)
        for (int i = 0; i < 3; ++i) mx[i] = std::max(mx[i], std::fabs(a.ring[j][i]));
    std::memcpy(a.maxAbs, mx, sizeof mx);
}

// Two-state Kalman filter for each of six channels, where x[1] is the level and x[0] its slope.
// One covariance and one gain serve all channels, since step and noise are the same for each. The
// first call only sets up the state and gives no output.
void ins_imu_kf(ins_state* ins, const ins_config* config) {
    ImuSmoother& s = ins->smoother;
    const double time = ins->sample.time;
    if (!s.initialised) {
        std::memset(&s, 0, sizeof s);
        s.lastTime = time;
        s.P[0] = s.P[3] = 1.0;
        s.Q0 = config->tuning.smootherQ0;
        s.Q1 = config->tuning.smootherQ1;
        s.h = 1.0;
        s.R = config->tuning.smootherR;
        s.initialised = 1;
        return;
    }
    const double d = time_diff(config->process.direction, time, s.lastTime);
    if (d <= kTiny) {
        s.step = 0.0;
        return;
    }
    s.lastTime = time;
    s.step = d;
    double* P = s.P;
    const double h = s.h;
    P[0] += d * s.Q0;
    P[3] += d * s.Q1;
    const double pht0 = d * P[0] + h * P[1], pht1 = d * P[2] + h * P[3];
    // With both variances near 1, R 1 and a 0.005 s step, S is about 2 and K[1] about 0.5, so half
    // of a deviation goes into the level.
    const double S = s.R + d * pht0 + h * pht1;
    s.innovationVar = S;
    // A vanishing S would blow up the division, so the last gain is kept.
    if (std::fabs(S) >= kTiny) {
        s.K[0] = pht0 / S;
        s.K[1] = pht1 / S;
    }
    const double hp0 = d * P[0] + h * P[2], hp1 = d * P[1] + h * P[3];  // H P
    const double np[4] = {P[0] - s.K[0] * hp0, P[1] - s.K[0] * hp1, P[2] - s.K[1] * hp0, P[3] - s.K[1] * hp1};
    std::memcpy(P, np, sizeof np);
    const double* inputs[2] = {ins->earthRelRate, ins->sample.acc};
    // Channels 0-2 are the Earth-relative rates and 3-5 the accelerations: k 4 reads the second
    // acceleration axis.
    for (int k = 0; k < 6; ++k) {
        const double z = inputs[k / 3][k % 3];
        double* x = s.x[k];
        const double nu = z - (d * x[0] + h * x[1]);
        x[0] += s.K[0] * nu;
        x[1] += s.K[1] * nu;
        s.out[k] = x[1] + d * x[0];
    }
    s.outVar = P[3] + d * d * P[0];
}
