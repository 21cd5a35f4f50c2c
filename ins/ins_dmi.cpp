/*
 * Accumulates time-weighted sums of attitude, velocity and wheel-point motion over the open
 * measurement interval, and keeps a running distance with a moving mean. One call of
 * ins_dmi_filter_proc takes in one mechanisation epoch: it extends the sums, divides them by the
 * elapsed time, adjusts the distance once per filter update and feeds the ring. Closing the
 * interval clears the sums but leaves distance and ring alone, so the moving mean runs on across
 * intervals. Mode -1 has to come first, because stepping needs a valid window.
 */
#include "ins/ins_dmi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/igt_matrix.h"
#include "ins/mat3.h"
#include "runtime/trace.h"

namespace {

using mat3::Norm;

// v + w x l
void pointVelocity(const double* v, const double* w, const double* l, double* out) {
    out[0] = v[0] + w[1] * l[2] - w[2] * l[1];
    out[1] = v[1] + w[2] * l[0] - w[0] * l[2];
    out[2] = v[2] + w[0] * l[1] - w[1] * l[0];
}

}  // namespace

void ins_dmi_filter_reset(OdometerFilter* filter) {
    OdometerFilter& f = *filter;
    f.intervalTime = 0.0;
    // Must be taken before intervalStart moves: with distance 125 and start 100 the closed
    // interval is 25, and the next one starts at 125.
    f.lastInterval = f.distance - f.intervalStart;
    f.intervalStart = f.distance;
    std::memset(f.sumCm, 0, sizeof f.sumCm);
    std::memset(f.meanCm, 0, sizeof f.meanCm);
    std::memset(f.sumCmV, 0, sizeof f.sumCmV);
    std::memset(f.meanCmV, 0, sizeof f.meanCmV);
    std::memset(f.sumDisp, 0, sizeof f.sumDisp);
    std::memset(f.meanDisp, 0, sizeof f.meanDisp);
    std::memset(f.sumAtt, 0, sizeof f.sumAtt);
    std::memset(f.meanAtt, 0, sizeof f.meanAtt);
    std::memset(f.wheelSum, 0, sizeof f.wheelSum);
    std::memset(f.wheelMean, 0, sizeof f.wheelMean);
    std::memset(f.wheelDist, 0, sizeof f.wheelDist);
    std::memset(f.wheelDistMean, 0, sizeof f.wheelDistMean);
    std::memset(f.nhcSum, 0, sizeof f.nhcSum);
    std::memset(f.nhcMean, 0, sizeof f.nhcMean);
}

void ins_dmi_filter_proc(ins_state* ins, const ins_config* config, int mode) {
    OdometerFilter& f = ins->odometer;
    const int dir = config->process.direction;
    const int32_t* codes = config->process.wheelCodes;
    if (mode == -1) {
        const int requested = config->tuning.odoWindow;
        // A request of 0 becomes 1 and one above ODO_RING becomes ODO_RING, which keeps the index
        // inside the ring and the modulus below nonzero.
        const int window = std::clamp(requested, 1, ODO_RING);
        if (window != requested && gettracelevel() >= 1)
            trace(1, "Bad DMI Window: %d, used %d\n", requested, window);
        f.time = time_init(dir);
        f.updateTime = time_init(dir);
        f.intervalTime = 0.0;
        f.wheelCount = 0;
        for (int w = 0; w < INS_WHEELS; ++w) f.wheelCount += codes[w] != 0;
        f.count = 0;
        f.window = window;
        f.distance = f.intervalStart = f.lastInterval = 0.0;
        f.index = 0;
        f.ringSum = f.ringMean = 0.0;
        ins_dmi_filter_reset(&f);
        f.capacity = ODO_RING;
        return;
    }
    const MechState& m = ins->mech;
    // The time test makes a repeated call for the same epoch add nothing.
    if (ins->procState == INS_PROC_NAVIGATING && time_diff(dir, m.time, f.time) > 1e-9 && f.window >= 1 &&
        f.window <= ODO_RING) {
        f.time = m.time;
        if (config->process.enabledKinds & (UPT_NHC | UPT_DMI)) {
            const double d = m.step;
            f.intervalTime += d;
            // Guards the divisions below; the magnitude is tested so that a negative total passes
            // too.
            if (std::fabs(f.intervalTime) > 1e-12) {
                const double it = f.intervalTime;
                double S[9], T[9];
                skew_symmetric(m.meanVel, S, 0);
                // "TN" transposes the attitude, so T is midAtt' times the skew matrix of the mean
                // velocity, and disp below is midAtt' times that velocity.
                matmul_r("TN", 3, 3, 3, 1.0, 0.0, m.midAtt, S, T);
                double disp[3];
                matmul_r("TN", 3, 1, 3, 1.0, 0.0, m.midAtt, m.meanVel, disp);
                for (int i = 0; i < 9; ++i) {
                    // Weighting by the step keeps the mean right for uneven steps: 2 over 0.01 and
                    // 4 over 0.03 give 0.14 / 0.04 = 3.5.
                    f.sumCm[i] += m.midAtt[i] * d;
                    f.meanCm[i] = f.sumCm[i] / it;
                    f.sumCmV[i] += T[i] * d;
                    f.meanCmV[i] = f.sumCmV[i] / it;
                }
                for (int i = 0; i < 3; ++i) {
                    f.sumDisp[i] += disp[i] * d;
                    f.meanDisp[i] = f.sumDisp[i] / it;
                    f.sumAtt[i] += m.bodyRate[i] * d;
                    f.meanAtt[i] = f.sumAtt[i] / it;
                }
                for (int w = 0; w < INS_WHEELS; ++w) {
                    if (codes[w] == 0) continue;
                    double vw[3], step[3];
                    pointVelocity(m.velBody, m.bodyRate, config->arms.wheelPoint[w], vw);
                    for (int i = 0; i < 3; ++i) {
                        step[i] = vw[i] * d;
                        f.wheelSum[w][i] += step[i];
                        f.wheelMean[w][i] = f.wheelSum[w][i] / it;
                    }
                    const double len = Norm(step);
                    // The norm has no sign, so the second body component supplies it: backward
                    // motion shortens the wheel distance.
                    f.wheelDist[w] += vw[1] < 0.0 ? -len : len;
                    f.wheelDistMean[w] = f.wheelDist[w] / it;
                }
                double vn[3];
                pointVelocity(m.velBody, m.bodyRate, config->arms.nhcPoint, vn);
                for (int i = 0; i < 3; ++i) {
                    f.nhcSum[i] += vn[i] * d;
                    f.nhcMean[i] = f.nhcSum[i] / it;
                }
            }
        }
        f.distance += Norm(m.posIncrement);
        // Each update time is handled once, although the status stays set over many epochs.
        if (time_diff(dir, ins->lastUpdateTime, f.updateTime) > 1e-9) {
            f.updateTime = ins->lastUpdateTime;
            const double L = f.lastInterval;
            if (ins->lastUpdateStatus & UPT_ZUPT) {
                // The last closed interval is taken back out of the total. Moving intervalStart by
                // the same amount leaves the length of the open interval unchanged.
                f.distance -= L;
                f.intervalStart -= L;
            } else if (ins->lastUpdateStatus >= 1) {
                // Rescales the closed interval afterwards: L = 10 with a scale of 1.02 adds 0.2 to
                // both values.
                f.distance += L * (ins->odoScale - 1.0);
                f.intervalStart += L * (ins->odoScale - 1.0);
            }
        }
        // Advancing before the write means that, once the ring is full, this slot holds the oldest
        // distance, which the sum must drop before it is overwritten.
        f.index = (f.index + 1) % f.window;
        if (f.count < f.window) {
            ++f.count;
            f.ringSum += f.distance;
        } else {
            f.ringSum += f.distance - f.ring[f.index];
        }
        f.ringMean = f.ringSum / f.count;
        f.ring[f.index] = f.distance;
    }
    // Runs even if no step was taken above, so the interval closes whenever the caller asks for
    // it.
    if (mode == 1) ins_dmi_filter_reset(&f);
}
