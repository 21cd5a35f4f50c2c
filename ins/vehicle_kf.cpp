/*
 * Smooths a land vehicle's east-north position, velocity and heading through the epochs that lack
 * a full fix. A fully fixed epoch is published raw and held as the pending start; the next
 * measured epoch that is not fully fixed starts the filter from it and then predicts and updates.
 * The working pair x and P carries the recursion, while xo and Po hold what is published. Step
 * order matters, because each step reads the times and state left by the one before.
 */
#include "ins/vehicle_kf.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int N = VEHKF_NX;

// Positions in the state vector and in the rows and columns of P, F and Q. The first five are also
// the order of the measurements in MeasurementUpdate.
enum { E = 0, NO = 1, VE = 2, VN = 3, H = 4, HR = 5 };

// Only the diagonal variances are taken from the measurement, so all correlations start at zero.
// The heading rate starts at 0 with zero variance and becomes adjustable once the process noise
// p[7] has been added in a prediction.
void Restart(const VehicleFilterInput& m, double* x, double* P) {
    x[E] = m.pos[0];
    x[NO] = m.pos[1];
    x[VE] = m.vel[0];
    x[VN] = m.vel[1];
    x[H] = VehKf_WrapAngle(m.heading);
    x[HR] = 0;
    std::memset(P, 0, sizeof(double) * N * N);
    P[E * N + E] = m.P[0];
    P[NO * N + NO] = m.P[4];
    P[VE * N + VE] = m.Pv[0];
    P[VN * N + VN] = m.Pv[4];
    P[H * N + H] = m.headingSd * m.headingSd;
}

// Inverts the n x n matrix A (row by row) in place by Gauss-Jordan elimination
// with partial pivoting; false when a pivot is zero.
bool Invert(double* A, int n) {
    // The work arrays hold at most 5 x 5, so n must not exceed 5.
    double inv[25];
    double a[25];
    std::memcpy(a, A, sizeof(double) * n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) inv[i * n + j] = i == j;
    }
    for (int c = 0; c < n; ++c) {
        int p = c;
        double big = std::fabs(a[c * n + c]);
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > big) {
                big = std::fabs(a[r * n + c]);
                p = r;
            }
        // The negated test also stops on a NaN pivot, which a plain comparison with zero would let
        // through.
        if (!(big > 0.0)) return false;
        if (p != c)
            for (int j = 0; j < n; ++j) {
                std::swap(a[p * n + j], a[c * n + j]);
                std::swap(inv[p * n + j], inv[c * n + j]);
            }
        const double d = a[c * n + c];
        for (int j = 0; j < n; ++j) {
            a[c * n + j] /= d;
            inv[c * n + j] /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r * n + c];
            if (f == 0.0) continue;
            for (int j = 0; j < n; ++j) {
                a[r * n + j] -= f * a[c * n + j];
                inv[r * n + j] -= f * inv[c * n + j];
            }
        }
    }
    // A is overwritten only after every element has proved finite, so a false return leaves the
    // caller's matrix as it was.
    for (int i = 0; i < n * n; ++i)
        if (!std::isfinite(inv[i])) return false;
    std::memcpy(A, inv, sizeof(double) * n * n);
    return true;
}

void TraceState(const char* tag, const double* x) {
    if (gettracelevel() < 3) return;
    OruLog(3, "%s: %.3f %.3f %.3f %.3f %.3f %.3f\r\n", tag, x[0], x[1], x[2], x[3], x[4], x[5]);
}

}  // namespace

// The filter steps read these by index as p[]. p[0] is the epoch rate in Hz and is used as a
// divisor, so it must not be zero.
const double paras_default[VEHKF_NPARA] = {
    10.0, 0.001, 0.05, 0.03, 0.2,   0.15, 0.1, 0.01, 0.15, 10.0, 2.0,
    25.0, 0.2,   12.0, 2.0,  100.0, 5.0,  0.0, 4.0,  4.0,  0.09, 0.04,
};

double VehKf_WrapAngle(double a) {
    // The remainder lies within one turn either side of zero, so a single shift below is enough.
    // For example 4.0 becomes -2.283, and 7.0 becomes 0.717 without a shift.
    if (a < -2 * kPi || a > 2 * kPi) a = std::fmod(a, 2 * kPi);
    if (a > kPi)
        a -= 2 * kPi;
    else if (a < -kPi)
        a += 2 * kPi;
    return a;
}

void VecConvert2Matrix(double* out, double v0, double v1, double v2, double v3, double v4) {
    if (!out) return;
    const double m[9] = {v0, v3, v3, v3, v1, v4, v3, v4, v2};
    std::memcpy(out, m, sizeof m);
}

int VehKf_Init(VehicleFilterState* kf, int, int, int, const double*) {
    if (!kf) return -2;
    std::memcpy(kf->paras, paras_default, sizeof kf->paras);
    return 0;
}

namespace {

// 2. Fully fixed: the epoch becomes the pending start; true when it did.
bool HoldFullyFixed(VehicleFilterState* kf, const VehicleFilterInput& m) {
    // Each such epoch replaces the pending one, so the filter later starts from the latest full
    // fix. Clearing initialised ends a running filter. Velocity only has to be present, not fixed.
    if (!(m.posStat == 1 && m.headStat == 1 && m.velStat != 0)) return false;
    kf->pendingInput = m;
    kf->pending = 1;
    kf->initialised = 0;
    Restart(m, kf->xo, kf->Po);
    return true;
}

// 3. Start from the pending measurement.
void StartFromPending(VehicleFilterState* kf, const VehicleFilterInput& m) {
    const double* p = kf->paras;
    Restart(kf->pendingInput, kf->x, kf->P);
    kf->initTime = m.time;
    // The state is dated one nominal interval back, 0.1 s at 10 Hz, so that the same call finds a
    // positive dt and goes on to predict. With m.time itself dt would be 0 and the epoch would end
    // there.
    kf->stateTime = timeadd(m.time, -1.0 / p[0]);
    kf->headingRefTime = timeadd(m.time, -p[10]);
    kf->prevHeading = kf->x[H];
    kf->initialised = 1;
    kf->pendingInput = VehicleFilterInput{};
    kf->pending = 0;
}

// 5. Heading-rate estimate over the reference interval.
void EstimateHeadingRate(VehicleFilterState* kf) {
    const double* p = kf->paras;
    // The rate is taken over more than p[10] = 2 s, which damps epoch-to-epoch heading noise. It
    // is kept apart from the state x[HR] and serves only to raise the process noise in
    // TransitionAndNoise.
    if (timediff(kf->stateTime, kf->headingRefTime) > p[10]) {
        kf->headingRate = (kf->x[H] - kf->prevHeading) / timediff(kf->stateTime, kf->headingRefTime);
        kf->prevHeading = kf->x[H];
        kf->headingRefTime = kf->stateTime;
    }
}

// 6. Transition F and process noise Q over dt.
void TransitionAndNoise(const VehicleFilterState* kf, const VehicleFilterInput& m, double dt, double* F,
                        double* Q) {
    const double* p = kf->paras;
    // Only the non-zero elements are written, so the caller must pass F and Q zeroed.
    for (int i = 0; i < N; ++i) F[i * N + i] = 1;
    F[E * N + VE] = F[NO * N + VN] = F[H * N + HR] = dt;
    const double psi = kf->x[H], c = std::cos(psi), s = std::sin(psi);
    Q[E * N + E] = dt * p[2];
    Q[NO * N + NO] = dt * p[3];
    // Heading counts from north towards east, so p[11] acts along the travel direction and p[12]
    // across it, rotated into east and north. Heading north with dt 0.1 gives 0.1 * 0.2 = 0.02
    // east and 0.1 * 25 = 2.5 north.
    Q[VE * N + VE] = dt * (p[12] * c * c + p[11] * s * s);
    Q[VN * N + VN] = dt * (p[12] * s * s + p[11] * c * c);
    Q[VE * N + VN] = Q[VN * N + VE] = dt * (p[11] - p[12]) * c * s;
    Q[H * N + H] = dt * p[6];
    Q[HR * N + HR] = dt * p[7];
    // In a turn the constant-velocity model fits poorly, so every state gets extra noise, but not
    // in the first 3 s after a start. At 0.2 rad/s and dt 0.1 this adds 0.1 * 0.2 * 10 = 0.2 to
    // each diagonal element.
    if (std::fabs(kf->headingRate) > p[8] && timediff(m.time, kf->initTime) > 3.0)
        for (int i = 0; i < N; ++i) Q[i * N + i] += dt * std::fabs(kf->headingRate) * p[9];
}

// 7. Prediction: xp = F x, Pp = F P F' + Q, kept symmetric with a positive diagonal.
void Predict(const VehicleFilterState* kf, const double* F, const double* Q, double* xp, double* Pp) {
    double FP[N * N];
    for (int i = 0; i < N; ++i) {
        xp[i] = 0;
        for (int k = 0; k < N; ++k) xp[i] += F[i * N + k] * kf->x[k];
    }
    xp[H] = VehKf_WrapAngle(xp[H]);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double v = 0;
            for (int k = 0; k < N; ++k) v += F[i * N + k] * kf->P[k * N + j];
            FP[i * N + j] = v;
        }
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double v = 0;
            for (int k = 0; k < N; ++k) v += FP[i * N + k] * F[j * N + k];
            Pp[i * N + j] = v + Q[i * N + j];
        }
    for (int i = 0; i < N; ++i) {
        Pp[i * N + i] = std::fabs(Pp[i * N + i]);
        // The lower triangle is copied over the upper one, which removes the rounding asymmetry of
        // the products and of the previous update.
        for (int j = i + 1; j < N; ++j) Pp[i * N + j] = Pp[j * N + i];
    }
    TraceState("T_x", xp);
}

// 8a. Innovations v and their noise R (5 x 5) of position, velocity and, when
// measured or derivable from the velocity, heading; the count used (4 or 5).
int Innovations(const VehicleFilterState* kf, const VehicleFilterInput& m, double dt, const double* xp,
                double* v, double* R) {
    const double* p = kf->paras;
    v[0] = m.pos[0] - xp[E];
    v[1] = m.pos[1] - xp[NO];
    v[2] = m.vel[0] - xp[VE];
    v[3] = m.vel[1] - xp[VN];
    if (p[17] == 0.0) {
        // The measurement covariance is scaled by how far the measurement departs from the
        // prediction, so a jump gets less weight. A 0.2 m departure at dt 0.1 gives w = 2 and a
        // factor of 200; 1 m gives 10, capped at 5, hence 500. The velocity factor B has no cap.
        double w = std::sqrt(v[0] * v[0] + v[1] * v[1]) / dt;
        if (w > p[16]) w = p[16];
        const double B = std::sqrt(v[2] * v[2] + v[3] * v[3]) / dt;
        R[0 * 5 + 0] = w * p[15] * m.P[0];
        R[0 * 5 + 1] = w * p[15] * m.P[1];
        R[1 * 5 + 0] = w * p[15] * m.P[3];
        R[1 * 5 + 1] = w * p[15] * m.P[4];
        R[2 * 5 + 2] = B * m.Pv[0];
        R[2 * 5 + 3] = B * m.Pv[1];
        R[3 * 5 + 2] = B * m.Pv[3];
        R[3 * 5 + 3] = B * m.Pv[4];
    } else {
        // With p[17] non-zero, fixed variances replace the adaptive ones; 4 m^2 stands for a 2 m
        // deviation.
        R[0 * 5 + 0] = p[18];
        R[1 * 5 + 1] = p[19];
        R[2 * 5 + 2] = p[20];
        R[3 * 5 + 3] = p[21];
    }
    const double speed2 = m.vel[0] * m.vel[0] + m.vel[1] * m.vel[1];
    if (m.headStat == 1) {
        // Wrapping keeps the difference on the short way round: 3.1 against -3.1 gives -0.083, not
        // 6.2.
        v[4] = VehKf_WrapAngle(m.heading - xp[H]);
        R[4 * 5 + 4] = m.headingSd;
        return 5;
    }
    // Without a fixed heading, the course over ground stands in for it from p[14] = 2 m/s upwards,
    // as it is poorly defined at low speed. Its noise falls with speed squared: a 0.1 rad
    // departure at dt 0.1 gives 0.25 at 2 m/s and 0.01 at 10 m/s.
    if (m.headStat != 0 && std::sqrt(speed2) >= p[14]) {
        v[4] = VehKf_WrapAngle(std::atan2(m.vel[0], m.vel[1]) - xp[H]);
        R[4 * 5 + 4] = std::fabs(v[4]) / (speed2 * dt);
        return 5;
    }
    return 4;
}

// 8. Measurement update of the prediction into kf->x and kf->P; the
// prediction stands when S cannot be inverted.
void MeasurementUpdate(VehicleFilterState* kf, const VehicleFilterInput& m, double dt, const double* xp,
                       const double* Pp) {
    // Heading comes last, so using four measurements instead of five simply leaves it out.
    const int idx[5] = {E, NO, VE, VN, H};
    double v[5], R[25] = {};
    const int nz = Innovations(kf, m, dt, xp, v, R);
    // S = H P- H' + R (H picks states), K = P- H' S^-1.
    double S[25];
    // S is packed with row length nz, as Invert expects, while R and K keep row length 5.
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < nz; ++j) S[i * nz + j] = Pp[idx[i] * N + idx[j]] + R[i * 5 + j];
    if (!Invert(S, nz)) {
        std::memcpy(kf->x, xp, sizeof(double) * N);
        std::memcpy(kf->P, Pp, sizeof(double) * N * N);
        return;
    }
    double K[N * 5];
    // The gain covers all six states. The heading rate is never measured itself; it is corrected
    // through its covariance with the heading, which the prediction builds up.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < nz; ++j) {
            double a = 0;
            for (int k = 0; k < nz; ++k) a += Pp[i * N + idx[k]] * S[k * nz + j];
            K[i * 5 + j] = a;
        }
    for (int i = 0; i < N; ++i) {
        double a = xp[i];
        for (int j = 0; j < nz; ++j) a += K[i * 5 + j] * v[j];
        kf->x[i] = a;
    }
    // P = (I - K H) P-
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            // Reads the predicted Pp throughout and writes to kf->P, so no element already updated
            // enters the sums.
            double a = Pp[i * N + j];
            for (int k = 0; k < nz; ++k) a -= K[i * 5 + k] * Pp[idx[k] * N + j];
            kf->P[i * N + j] = a;
        }
}

// 10. Restart check: a full measurement while the position has grown too
// uncertain restarts the filter from it.
void RestartWhenLost(VehicleFilterState* kf, const VehicleFilterInput& m) {
    const double* p = kf->paras;
    // Both variances must exceed p[13] = 12 m^2, about 3.5 m deviation. Any non-zero status is
    // enough here, unlike in HoldFullyFixed. This runs before Publish, so the restarted state is
    // the one published for the epoch.
    if (m.posStat != 0 && m.velStat != 0 && m.headStat != 0 && kf->P[E * N + E] > p[13] &&
        kf->P[NO * N + NO] > p[13]) {
        Restart(m, kf->x, kf->P);
        kf->initTime = m.time;
        kf->headingRefTime = timeadd(m.time, -p[10]);
        kf->prevHeading = kf->x[H];
    }
}

// 11. Published.
void Publish(VehicleFilterState* kf, const VehicleFilterInput& m) {
    std::memcpy(kf->xo, kf->x, sizeof kf->xo);
    std::memcpy(kf->Po, kf->P, sizeof kf->Po);
    kf->stateTime = m.time;
}

}  // namespace

int VehKf_Filter(VehicleFilterState* kf, const VehicleFilterInput* in) {
    if (!kf || !in) return 0;
    const VehicleFilterInput& m = *in;

    // 1. Nothing measured: back to idle.
    if (m.posStat == 0 && m.velStat == 0 && m.headStat == 0) {
        kf->initialised = 0;
        return 0;
    }
    if (HoldFullyFixed(kf, m)) return 0;
    if (kf->pending) StartFromPending(kf, m);
    // 4. Idle: the measurement is published as it is.
    if (!kf->initialised) {
        // Only the published pair is written; the working x and P stay as they are until a start
        // fills them.
        Restart(m, kf->xo, kf->Po);
        return 0;
    }
    // 5. Time step.
    const double dt = timediff(m.time, kf->stateTime);
    // The negated form also rejects a NaN dt, and Innovations divides by dt.
    if (!(dt > 0.0)) return 0;  // not later than the state: the raw copies stand
    EstimateHeadingRate(kf);
    double F[N * N] = {}, Q[N * N] = {};
    TransitionAndNoise(kf, m, dt, F, Q);
    double xp[N], Pp[N * N];
    Predict(kf, F, Q, xp, Pp);
    MeasurementUpdate(kf, m, dt, xp, Pp);
    // 9. Heading wrapped.
    kf->x[H] = VehKf_WrapAngle(kf->x[H]);
    TraceState("U_x", kf->x);
    RestartWhenLost(kf, m);
    Publish(kf, m);
    return 1;
}
