/*
 * Works out what an ideal IMU on a moving vehicle would sense and turns it into raw sensor counts.
 * A path in the tangent plane at the start point is rotated to ECEF, where Earth rotation and
 * gravity are brought in, and the result is turned back into sensor axes as angular rate and
 * specific force. Encoding then applies axis order, signs and scales. The free functions depend on
 * their arguments alone; ImuGenSensor carries the sample index, noise generator and pending repeat
 * between calls, so its output depends on call order.
 */
#include "sim/imu_gen.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/NormalGravity.hpp>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
constexpr double kWeek = 604800.0;

// out = A (3x3) * v, or A^T * v
void mul(const double* A, const double* v, double* out) {
    // Matrices are row-major. out must not be v, whose elements are still read after out[0] is
    // written.
    for (int i = 0; i < 3; ++i) out[i] = A[3 * i] * v[0] + A[3 * i + 1] * v[1] + A[3 * i + 2] * v[2];
}
void mulT(const double* A, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = A[i] * v[0] + A[3 + i] * v[1] + A[6 + i] * v[2];
}
void mul33(const double* A, const double* B, double* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += A[3 * i + k] * B[3 * k + j];
            out[3 * i + j] = s;
        }
}

// Path in the tangent plane: position, velocity, acceleration (ENU), the
// heading (clockwise from north) and the vehicle's rate about its up axis.
struct PathPoint {
    double p[3], v[3], a[3];
    double heading, yawRate;
};

// t is in seconds from the start, and each motion passes through the plane's origin at t = 0.
PathPoint pathAt(const ImuGenTrajectory& tr, double t) {
    PathPoint pt{};
    const double h0 = tr.heading * kD2R;
    pt.heading = h0;
    switch (tr.motion) {
        case ImuGenMotion::Stationary:
            break;
        case ImuGenMotion::Straight:
        case ImuGenMotion::Heave: {
            const double u[2] = {std::sin(h0), std::cos(h0)};
            for (int i = 0; i < 2; ++i) {
                pt.p[i] = tr.speed * t * u[i];
                pt.v[i] = tr.speed * u[i];
            }
            if (tr.motion == ImuGenMotion::Heave && tr.heavePeriod > 0.0) {
                const double w = 2.0 * kPi / tr.heavePeriod;
                pt.p[2] = tr.heaveAmplitude * std::sin(w * t);
                pt.v[2] = tr.heaveAmplitude * w * std::cos(w * t);
                pt.a[2] = -tr.heaveAmplitude * w * w * std::sin(w * t);
            }
            break;
        }
        case ImuGenMotion::Circle: {
            // Turning left: the heading falls at speed / radius.
            const double R = tr.radius, s = tr.speed;
            const double w = R > 0.0 ? s / R : 0.0;
            // Speed 10 and radius 50 give w = 0.2 rad/s. Heading is clockwise, so it falls while
            // yawRate, counter-clockwise about up, is positive; the acceleration is s * w = 2
            // m/s^2 towards the centre.
            const double psi = h0 - w * t;
            const double c[2] = {-R * std::cos(h0), R * std::sin(h0)};  // centre, left of the start
            pt.p[0] = c[0] + R * std::cos(psi);
            pt.p[1] = c[1] - R * std::sin(psi);
            pt.v[0] = s * std::sin(psi);
            pt.v[1] = s * std::cos(psi);
            pt.a[0] = -s * w * std::cos(psi);
            pt.a[1] = s * w * std::sin(psi);
            pt.heading = psi;
            pt.yawRate = w;
            break;
        }
    }
    return pt;
}

}  // namespace

// Builds Rz(yaw) * Rx(pitch) * Ry(roll), taking sensor axes to vehicle axes (x right, y forward, z
// up). With yaw 90 alone, sensor x points forward.
void imu_gen_mount(double roll, double pitch, double yaw, double* mount) {
    const double r = roll * kD2R, p = pitch * kD2R, y = yaw * kD2R;
    const double Rz[9] = {std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1};
    const double Rx[9] = {1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)};
    const double Ry[9] = {std::cos(r), 0, std::sin(r), 0, 1, 0, -std::sin(r), 0, std::cos(r)};
    double t[9];
    mul33(Rz, Rx, t);
    mul33(t, Ry, mount);
}

void imu_gen_truth(const ImuGenTrajectory& tr, long index, ImuGenTruth* out) {
    imu_gen_truth_at(tr, static_cast<double>(index) / tr.rate, out);
    // Restores the caller's index instead of relying on the one recovered from the divided time.
    out->index = index;
}

void imu_gen_truth_at(const ImuGenTrajectory& tr, double t, ImuGenTruth* out) {
    ImuGenTruth& o = *out;
    // The small term absorbs rounding: 0.29 * 100 comes out just below 29 and would otherwise
    // floor to 28.
    o.index = std::lround(std::floor(t * tr.rate + 1e-9));
    o.t = t;
    o.week = tr.week;
    o.sow = tr.sow + o.t;
    while (o.sow >= kWeek) {
        o.sow -= kWeek;
        ++o.week;
    }
    while (o.sow < 0.0) {
        o.sow += kWeek;
        --o.week;
    }

    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    // Forward fills the matrix only if the vector holds exactly nine elements.
    std::vector<double> M(9);  // ENU to ECEF
    double r0[3];
    earth.Forward(tr.lat, tr.lon, tr.height, r0[0], r0[1], r0[2], M);
    const PathPoint pt = pathAt(tr, o.t);
    double d[3];
    // The plane stays fixed at the start point, so a level path slowly gains ellipsoidal height,
    // about 0.08 m after 1 km.
    mul(M.data(), pt.p, d);
    for (int i = 0; i < 3; ++i) o.pos[i] = r0[i] + d[i];
    mul(M.data(), pt.v, o.vel);
    mul(M.data(), pt.a, o.acc);

    // Vehicle to ENU: yaw (counter-clockwise) = -heading.
    const double y = -pt.heading;
    const double Cvn[9] = {std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1};
    double Cbn[9];
    mul33(Cvn, tr.mount, Cbn);
    // C takes sensor axes to ECEF, so mulT with it below brings ECEF vectors into sensor axes.
    mul33(M.data(), Cbn, o.C);

    const double wv[3] = {0.0, 0.0, pt.yawRate};
    mulT(tr.mount, wv, o.rateEb);
    const double wie[3] = {0.0, 0.0, IMU_GEN_OMEGA};
    double wieB[3];
    mulT(o.C, wie, wieB);
    // A gyro senses rotation against inertial space, so Earth's rate is added even when
    // stationary.
    for (int i = 0; i < 3; ++i) o.gyro[i] = o.rateEb[i] + wieB[i];

    double g[3];
    // U already includes the centrifugal part, so only the Coriolis term 2 * omega x v is added.
    // At rest the force is minus gravity, pointing up.
    GeographicLib::NormalGravity::WGS84().U(o.pos[0], o.pos[1], o.pos[2], g[0], g[1], g[2]);
    const double cor[3] = {-2.0 * IMU_GEN_OMEGA * o.vel[1], 2.0 * IMU_GEN_OMEGA * o.vel[0], 0.0};
    double fe[3];
    for (int i = 0; i < 3; ++i) fe[i] = o.acc[i] - g[i] + cor[i];
    mulT(o.C, fe, o.force);
}

void imu_gen_encode(const ImuGenModel& model, const double* gyroBody, const double* accBody, double* rawGyro,
                    double* rawAcc) {
    // Increment outputs count rate / sample rate: 0.1 rad/s at 100 Hz with scale 1e-5 gives 100
    // counts.
    const double gs = model.gyroScale * (model.gyroIncrement ? model.rate : 1.0);
    const double as = model.accScale * (model.accIncrement ? model.rate : 1.0);
    double g[3] = {0, 0, 0}, a[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // axes[k] names the raw channel carrying body axis k, plus 3 if negated: 4 puts it on
        // channel 1 with its sign flipped. Two entries sharing a channel would overwrite each
        // other.
        const int c = model.axes[k];
        const double sign = c >= 3 ? -1.0 : 1.0;
        g[c % 3] = gyroBody[k] * sign;
        a[c % 3] = accBody[k] * sign;
    }
    for (int i = 0; i < 3; ++i) {
        // Counts are rounded but not limited to a word width; SimImuDrive_Words saturates them
        // itself.
        rawGyro[i] = std::nearbyint(g[i] / gs);
        rawAcc[i] = std::nearbyint(a[i] / as);
    }
}

ImuGenSensor::ImuGenSensor(const ImuGenTrajectory& trajectory, const ImuGenModel& model,
                           const ImuGenOptions& options)
    : traj_(trajectory), model_(model), opt_(options), rng_(options.seed) {}

void ImuGenSensor::next(ImuGenRaw* raw, ImuGenTruth* truth) {
    // A repeat returns the same words, time tag and counter, without advancing the index or
    // drawing noise.
    if (repeatPending_) {
        repeatPending_ = false;
        *raw = last_;
        *truth = lastTruth_;
        return;
    }
    // With dropEvery 10, index 10 is passed over, leaving a gap in both time and counter.
    if (opt_.dropEvery > 0 && index_ > 0 && index_ % opt_.dropEvery == 0) ++index_;
    const long i = index_++;
    ImuGenTruth tr;
    imu_gen_truth(traj_, i, &tr);

    // The distribution needs a positive sigma; the 1.0 is a placeholder, never drawn from when
    // noise is off.
    std::normal_distribution<double> gn(0.0, opt_.gyroNoise > 0.0 ? opt_.gyroNoise : 1.0);
    std::normal_distribution<double> an(0.0, opt_.accNoise > 0.0 ? opt_.accNoise : 1.0);
    double g[3], a[3];
    for (int k = 0; k < 3; ++k) {
        g[k] = tr.gyro[k] + opt_.gyroBias[k] + (opt_.gyroNoise > 0.0 ? gn(rng_) : 0.0);
        a[k] = tr.force[k] + opt_.accBias[k] + (opt_.accNoise > 0.0 ? an(rng_) : 0.0);
    }
    ImuGenRaw r{};
    imu_gen_encode(model_, g, a, r.gyro, r.acc);

    // Time tag and counter: the engine adds the offset, removes the modulus
    // and (bit 2) takes the fraction of the second from the counter.
    double t = tr.sow;
    int week = tr.week;
    if (model_.timeOptions & 0x1) t -= model_.timeOffset;
    // With modulus 0.01, a tag of 12.34 becomes 12.344, which still rounds back to 12.34.
    if (model_.timeOptions & 0x8) t += 0.4 * model_.timeModulus;
    const long m = model_.counterModulus;
    if ((model_.timeOptions & 0x4) && model_.counterScale > 0.0) {
        // Taken from the adjusted tag, so counter and tag agree: a fraction of 0.25 at scale 1e-6
        // gives 250000.
        const double frac = t - std::floor(t);
        long c = std::lround(frac / model_.counterScale);
        if (m > 0) c %= m;
        r.counter = static_cast<int32_t>(c);
    } else {
        // With start 65530, step 1 and modulus 65536, sample 10 reads 4.
        long c = static_cast<long>(opt_.counterStart) + i * static_cast<long>(model_.counterStep);
        if (m > 0) c %= m;
        r.counter = static_cast<int32_t>(c & 0x7fffffff);
    }
    // One step suffices while the adjustments stay under a week, as the truth's sow is already
    // within it.
    if (t >= kWeek) {
        t -= kWeek;
        ++week;
    } else if (t < 0.0) {
        t += kWeek;
        --week;
    }
    r.week = week;
    r.sow = t;
    r.errorCode = 0;
    *raw = r;
    *truth = tr;
    // With repeatEvery 5, sample 5 is handed out again on the next call; a dropped index never
    // gets here.
    if (opt_.repeatEvery > 0 && i > 0 && i % opt_.repeatEvery == 0) {
        repeatPending_ = true;
        last_ = r;
        lastTruth_ = tr;
    }
}
