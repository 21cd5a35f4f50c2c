/*
 * Integrates each IMU sample into ECEF attitude, velocity and position, and keeps the sliding mean
 * and variance of two motion magnitudes. A step starts from the prev fields of MechState, updates
 * the attitude first, then the velocity with the mid-step attitude, then the position, and finally
 * copies the result back into the prev fields. A restart must come first, because it derives the
 * quaternion and fills those prev fields from the current state. Gravity is read but not refreshed
 * by the step, so ins_mech_upt_g has to be called separately for that.
 */
#include "ins/ins_mech.h"

#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/igt_matrix.h"
#include "ins/mat3.h"

namespace {

using mat3::Copy;
using mat3::Norm;

constexpr double kTiny = 1e-9;

void clearSums(MechState& m) {
    std::memset(m.sumAcc, 0, sizeof m.sumAcc);
    std::memset(m.sumAttInc, 0, sizeof m.sumAttInc);
    std::memset(m.sumVelInc, 0, sizeof m.sumVelInc);
    std::memset(m.sumPosInc, 0, sizeof m.sumPosInc);
    m.sumTime = 0.0;
    m.distance = 0.0;
}

// G = g_e - Coriolis term.
void gravMinusCoriolis(MechState& m) {
    for (int i = 0; i < 3; ++i) m.gravMinusCoriolis[i] = m.gravity[i] - m.coriolis[i];
}

// Quaternion step with the attitude increment: q (x) [dtheta/2, 1], scaled by
// (1 - |dtheta|^2 / 4), normalised.
void quatStep(double* q, const double* dth) {
    const double a[3] = {dth[0] * 0.5, dth[1] * 0.5, dth[2] * 0.5};
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double s = 1.0 - (dth[0] * dth[0] + dth[1] * dth[1] + dth[2] * dth[2]) / 4.0;
    double n[4];
    n[3] = (w - (a[0] * x + a[1] * y + a[2] * z)) * s;
    n[0] = (x + w * a[0] + (y * a[2] - z * a[1])) * s;
    n[1] = (y + w * a[1] + (z * a[0] - x * a[2])) * s;
    n[2] = (z + w * a[2] + (x * a[1] - y * a[0])) * s;
    quat_norm(n, q);
}

// Takes attitude, velocity and position as given and rebuilds the quaternion, Coriolis term and
// prev fields from them. The Coriolis term must be computed before gravMinusCoriolis reads it, and
// the prev copies make the next step start here.
void restart(MechState& m) {
    ctm2quat(m.att, m.quat);
    check_ctm(m.att, 1, m.time);
    coriolis_force(m.vel, m.coriolis);
    gravMinusCoriolis(m);
    m.prevTime = m.time;
    Copy(m.prevGravMinusCoriolis, m.gravMinusCoriolis);
    std::memcpy(m.prevAtt, m.att, sizeof m.att);
    Copy(m.prevVel, m.vel);
    Copy(m.prevPos, m.pos);
    clearSums(m);
    check_ctm(m.att, 1, m.time);
}

}  // namespace

void ins_mech_epoch(ins_state* ins, int direction, int flag) {
    MechState& m = ins->mech;
    const ImuEpoch& ep = ins->sample;
    m.week = ep.week;
    m.time = ep.time;
    const double d = time_diff(0, m.time, m.prevTime);
    m.step = d;
    ins_mech_upt_omega(&m);

    if (flag == 1 && time_diff(direction, d, 0.0) >= kTiny) {
        for (int i = 0; i < 3; ++i) {
            // Removing the Earth rate leaves the rotation relative to the ECEF frame, which is
            // what the body-to-ECEF quaternion integrates.
            m.bodyRate[i] = ep.gyro[i] - m.earthRateBody[i];
            m.specificForce[i] = ep.acc[i];
            m.velIncrementBody[i] = m.specificForce[i] * d;
            m.attIncrement[i] = m.bodyRate[i] * d;
        }
        quatStep(m.quat, m.attIncrement);
        quat2ctm(m.quat, m.att);
        for (int i = 0; i < 3; ++i) m.sumAttInc[i] += m.attIncrement[i];

        for (int i = 0; i < 9; ++i) m.midAtt[i] = (m.prevAtt[i] + m.att[i]) * 0.5;
        matmul_r("NN", 3, 1, 3, 1.0, 0.0, m.midAtt, m.specificForce, m.forceEcef);

        // The Coriolis term depends on the velocity being solved for, so the first pass uses the
        // previous velocity and the second the velocity just found. Both passes start from
        // prevVel, so the second replaces the first instead of adding to it; the sums are
        // therefore raised only afterwards.
        coriolis_force(m.prevVel, m.coriolis);
        ins_mech_upt_vel(&m);
        coriolis_force(m.vel, m.coriolis);
        ins_mech_upt_vel(&m);

        for (int i = 0; i < 3; ++i) {
            // Going from 10 to 12 m/s over 0.01 s, the mean velocity of 11 moves the position by
            // 0.11 m.
            m.posIncrement[i] = m.meanVel[i] * d;
            m.pos[i] = m.prevPos[i] + m.posIncrement[i];
        }
        matmul_r("TN", 3, 1, 3, 1.0, 0.0, m.midAtt, m.posIncrement, m.posIncrementBody);

        for (int i = 0; i < 3; ++i) {
            m.sumAcc[i] += m.accEcef[i];
            m.sumVelInc[i] += m.velIncrement[i];
            m.sumPosInc[i] += m.posIncrement[i];
        }
        m.sumTime += d;
        m.distance += Norm(m.posIncrement);

        m.prevTime = m.time;
        std::memcpy(m.prevAtt, m.att, sizeof m.att);
        Copy(m.prevGravMinusCoriolis, m.gravMinusCoriolis);
        Copy(m.prevVel, m.vel);
        Copy(m.prevPos, m.pos);
        check_ctm(m.att, 1, m.time);
    } else {
        restart(m);
        if (flag == 0) return;
    }
    motion_aver_filter(&ins->motion[0], direction, Norm(m.bodyRate), m.time);
    motion_aver_filter(&ins->motion[1], direction, Norm(m.accEcef), m.time);
}

void ins_mech_upt_vel(MechState* mech) {
    MechState& m = *mech;
    gravMinusCoriolis(m);
    for (int i = 0; i < 3; ++i) {
        m.accEcef[i] = m.gravMinusCoriolis[i] + m.forceEcef[i];
        m.velIncrement[i] =
            (m.forceEcef[i] + (m.gravMinusCoriolis[i] + m.prevGravMinusCoriolis[i]) * 0.5) * m.step;
        m.vel[i] = m.prevVel[i] + m.velIncrement[i];
        m.meanVel[i] = (m.prevVel[i] + m.vel[i]) * 0.5;
    }
    matmul_r("TN", 3, 1, 3, 1.0, 0.0, m.midAtt, m.accEcef, m.accBody);
    matmul_r("TN", 3, 1, 3, 1.0, 0.0, m.midAtt, m.vel, m.velBody);
}

void ins_mech_upt_g(MechState* mech) {
    gravity_ecef(mech->pos, mech->gravityCache, 1, mech->gravity);
}

void ins_mech_upt_omega(MechState* mech) {
    // The third row of the body-to-ECEF matrix is the Earth's spin axis seen in body axes.
    for (int i = 0; i < 3; ++i) mech->earthRateBody[i] = IGT_OMEGA_E * mech->att[6 + i];
}

void ins_mech_reset_acc(MechState* mech) {
    clearSums(*mech);
}

void ins_motion_filter(ins_state* ins, int direction, int reset) {
    if (reset) {
        for (MotionAverage& a : ins->motion) {
            std::memset(&a, 0, sizeof a);
            a.lastTime = time_init(direction);
            a.window = MOTION_AVERAGE_RING;
        }
        return;
    }
    motion_aver_filter(&ins->motion[0], direction, Norm(ins->mech.bodyRate), ins->sample.time);
    motion_aver_filter(&ins->motion[1], direction, Norm(ins->mech.accEcef), ins->sample.time);
}

void motion_aver_filter(MotionAverage* average, int direction, double x, double time) {
    MotionAverage& a = *average;
    const int w = a.window;
    if (w < 1 || w > MOTION_AVERAGE_RING) return;
    if (time_diff(direction, time, a.lastTime) <= kTiny) return;
    a.lastTime = time;
    if (a.count < 0) a.count = 0;  // a negative count restarts the record
    const int old = a.count;
    const int i = old % w;
    // Brings the counter down before int can overflow, at a moment when slot 0 is due: with window
    // 50 a count of 2,000,000,050 becomes 51, so the next push goes to slot 1 as it would have
    // anyway.
    if (old >= 2000000001 && i == 0) {
        a.count = w + 1;
        a.index = 0;
    } else {
        a.count = old + 1;
        a.index = i;
    }
    if (old < w) {
        const int n = a.count;
        const double k = old;
        a.mean = (a.mean * k + x) / n;
        a.meanSq = (x * x + a.meanSq * k) / n;
    } else {
        // The ring value is the oldest one and is still needed here, so the new sample is stored
        // last.
        a.mean += (x - a.ring[i]) / w;
        a.meanSq += (x * x - a.ring[i] * a.ring[i]) / w;
    }
    // Samples 1 and 3 give mean 2, mean square 5 and variance 1.
    a.var = a.meanSq - a.mean * a.mean;
    a.ring[i] = x;
}
