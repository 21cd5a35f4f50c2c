/*
 * Keeps short moving means of the mechanized motion and decides epoch by epoch whether the
 * movement is still a straight line. A call with reset set comes first; it sizes the windows and
 * empties the times. Later calls read the current MechState, so they belong after the
 * mechanization step, and the straight-motion test also reads the mean rate in imuAverage[0]. An
 * epoch whose time does not advance in the processing direction changes nothing.
 */
#include "ins/ins_kinetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/igt_matrix.h"
#include "ins/mat3.h"
#include "runtime/trace.h"

namespace {

using mat3::Copy;
using mat3::Norm;

constexpr double kTiny = 1e-9;

void restartSegment(StraightMotion& s, const MechState& m) {
    s.segmentStart = m.time;
    Copy(s.startPos, m.pos);
    Copy(s.startVel, m.vel);
    std::memcpy(s.startAtt, m.att, sizeof s.startAtt);
    vec_norm_other(m.vel, s.meanVelocityDir);
    std::memset(s.largestAngles, 0, sizeof s.largestAngles);
    // The start epoch counts as the first one, so its velocity direction already has weight 1 in
    // the running mean.
    s.count = 1.0;
}

}  // namespace

void ins_kinetic_move_aver(ins_state* ins, const ins_config* config, int reset) {
    const int dir = config->process.direction;
    if (reset) {
        const int requested = config->tuning.kineticWindow;
        const int window = std::clamp(requested, 1, KINETIC_RING);
        if (window != requested && gettracelevel() >= 1)
            trace(1, "Bad Kinetic Window: %d, used %d\n", requested, window);
        for (KineticAverage& k : ins->kinetic) {
            std::memset(&k, 0, sizeof k);
            k.time = time_init(dir);
            k.window = window;
            k.capacity = KINETIC_RING;
        }
        return;
    }
    const MechState& m = ins->mech;
    kinetic_filter_aver(&ins->kinetic[0], m.bodyRate, dir, m.time);
    kinetic_filter_aver(&ins->kinetic[1], m.accBody, dir, m.time);
    kinetic_filter_aver(&ins->kinetic[2], m.velBody, dir, m.time);
}

void kinetic_filter_aver(KineticAverage* average, const double* x, int direction, double time) {
    KineticAverage& k = *average;
    const int w = k.window;
    if (w < 1 || w > KINETIC_RING) return;
    if (time_diff(direction, time, k.time) <= kTiny) return;
    k.time = time;
    // With a window of 3 the slots are used in the order 1, 2, 0, 1, so once the record is full
    // the slot reached here holds the oldest sample.
    k.index = (k.index + 1) % w;
    if (k.index < 0) k.index = 0;
    double* slot = k.ring[k.index];
    if (k.count < w) {
        ++k.count;
        for (int i = 0; i < 3; ++i) {
            k.sum[i] += x[i];
            k.mean[i] = k.sum[i] / k.count;
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            // The oldest value must leave the sum before Copy overwrites its slot: for window 3
            // and samples 1, 2, 3, 7 the sum goes 6 + 7 - 1 = 12 and the mean is 4.
            k.sum[i] += x[i] - slot[i];
            k.mean[i] = k.sum[i] / w;
        }
    }
    Copy(slot, x);
}

void ins_straight_motion(ins_state* ins, const ins_config* config, int reset) {
    StraightMotion& s = ins->straight;
    const int dir = config->process.direction;
    if (reset) {
        std::memset(&s, 0, sizeof s);
        s.lastTime = s.segmentStart = s.lastAccepted = time_init(dir);
        return;
    }
    const MechState& m = ins->mech;
    const double step = time_diff(dir, m.time, s.lastTime);
    if (step <= kTiny) return;
    s.lastTime = m.time;
    s.step = step;
    if (s.count <= 0.0) {
        restartSegment(s, m);
        return;
    }
    const TuningConfig& tune = config->tuning;
    // Time since the segment start, capped at 1: with a speed ratio of 2 the displacement must
    // exceed 1 after 0.5 s and 2 from one second on.
    const double e = std::min(time_diff(dir, m.time, s.segmentStart), 1.0);
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = m.pos[i] - s.startPos[i];
    const double dn = Norm(d);
    const double av = vec_angle(s.startVel, m.vel);
    double D[9], eul[3];
    matmul_r("TN", 3, 3, 3, 1.0, 0.0, s.startAtt, m.att, D);
    ctm2euler(D, eul);
    // displacementDir is first set by an accepted epoch, so the second epoch of a segment has no
    // direction to compare with and uses 0.
    const double ad = s.count > 1.0 ? vec_angle(s.displacementDir, d) : 0.0;
    bool straight = dn > e * tune.straightSpeedRatio && std::fabs(ad) < tune.straightAngleLimit &&
                    std::fabs(av) < tune.straightAngleLimit;
    const double* rate = ins->imuAverage[0].mean;
    for (int i = 0; i < 3; ++i)
        straight = straight && std::fabs(eul[i]) < tune.straightEulerMax &&
                   std::fabs(rate[i]) < tune.straightRateMax;
    if (!straight) {
        // The failing epoch becomes the start of the next segment, and count drops back to 1.
        restartSegment(s, m);
        return;
    }
    s.lastAccepted = m.time;
    Copy(s.acceptedPos, m.pos);
    Copy(s.acceptedVel, m.vel);
    std::memcpy(s.acceptedAtt, m.att, sizeof s.acceptedAtt);
    for (int i = 0; i < 3; ++i) s.displacementDir[i] = d[i] / dn;
    double u[3];
    vec_norm_other(m.vel, u);
    for (int i = 0; i < 3; ++i)
        s.meanVelocityDir[i] = (s.count * s.meanVelocityDir[i] + u[i]) / (s.count + 1.0);
    const double angles[5] = {std::fabs(ad), std::fabs(av), std::fabs(eul[0]), std::fabs(eul[1]),
                              std::fabs(eul[2])};
    for (int i = 0; i < 5; ++i) s.largestAngles[i] = std::max(s.largestAngles[i], angles[i]);
    s.count += 1.0;
}
