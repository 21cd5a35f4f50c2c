// Vehicle motion filter against a numpy reference written from the filter's
// description: a scripted sequence through idle, pending, running and back,
// four- and five-row updates, the heading wrap, turning noise, the restart
// check and the fixed measurement noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "ins/vehicle_kf.h"
#include "py_oracle.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const char* kReference = R"PY(
import sys, math
import numpy as np
rows = [list(map(float, l.split())) for l in sys.stdin.read().splitlines() if l.strip()]
p = rows[0]
PI = math.pi
def wrap(a):
    while a > 2*PI: a -= 2*PI
    while a < -2*PI: a += 2*PI
    if a > PI: a -= 2*PI
    elif a < -PI: a += 2*PI
    return a
def parse(r):
    return dict(t=r[0], pos=r[1:4], vel=r[4:7], h=r[7], hsd=r[8],
                P=np.array(r[9:18]).reshape(3,3), Pv=np.array(r[18:27]).reshape(3,3),
                ps=int(r[27]), vs=int(r[28]), hs=int(r[29]))
def restart(m):
    x = np.array([m['pos'][0], m['pos'][1], m['vel'][0], m['vel'][1], wrap(m['h']), 0.0])
    P = np.diag([m['P'][0,0], m['P'][1,1], m['Pv'][0,0], m['Pv'][1,1], m['hsd']**2, 0.0])
    return x, P
st = dict(init=False, pend=None, xo=np.zeros(6), Po=np.zeros((6,6)), x=np.zeros(6), P=np.zeros((6,6)),
          t0=0.0, ts=0.0, tref=0.0, hprev=0.0, rate=0.0)
def step(m):
    if m['ps'] == 0 and m['vs'] == 0 and m['hs'] == 0:
        st['init'] = False; return 0
    if m['ps'] == 1 and m['hs'] == 1 and m['vs'] != 0:
        st['pend'] = m; st['init'] = False
        st['xo'], st['Po'] = restart(m); return 0
    if st['pend'] is not None:
        st['x'], st['P'] = restart(st['pend'])
        st['t0'] = m['t']; st['ts'] = m['t'] - 1.0/p[0]; st['tref'] = m['t'] - p[10]
        st['hprev'] = st['x'][4]; st['init'] = True; st['pend'] = None
    if not st['init']:
        st['xo'], st['Po'] = restart(m); return 0
    dt = m['t'] - st['ts']
    if dt <= 0: return 0
    if st['ts'] > st['tref'] + p[10]:
        st['rate'] = (st['x'][4] - st['hprev']) / (st['ts'] - st['tref'])
        st['hprev'] = st['x'][4]; st['tref'] = st['ts']
    F = np.eye(6); F[0,2] = F[1,3] = F[4,5] = dt
    psi = st['x'][4]; c = math.cos(psi); s = math.sin(psi)
    Q = np.zeros((6,6))
    Q[0,0] = dt*p[2]; Q[1,1] = dt*p[3]
    Q[2,2] = dt*(p[12]*c*c + p[11]*s*s); Q[3,3] = dt*(p[12]*s*s + p[11]*c*c)
    Q[2,3] = Q[3,2] = dt*(p[11]-p[12])*c*s
    Q[4,4] = dt*p[6]; Q[5,5] = dt*p[7]
    if abs(st['rate']) > p[8] and m['t'] - st['t0'] > 3.0:
        Q += np.eye(6) * dt*abs(st['rate'])*p[9]
    xp = F @ st['x']; xp[4] = wrap(xp[4])
    Pp = F @ st['P'] @ F.T + Q
    for i in range(6): Pp[i,i] = abs(Pp[i,i])
    Pp = np.tril(Pp) + np.tril(Pp, -1).T
    rows_h = [0, 1, 2, 3]
    z = [m['pos'][0]-xp[0], m['pos'][1]-xp[1], m['vel'][0]-xp[2], m['vel'][1]-xp[3]]
    R = np.zeros((5,5))
    if p[17] == 0:
        w = min(math.hypot(z[0], z[1]) / dt, p[16])
        B = math.hypot(z[2], z[3]) / dt
        R[0:2,0:2] = w*p[15]*m['P'][0:2,0:2]
        R[2:4,2:4] = B*m['Pv'][0:2,0:2]
    else:
        R[0,0], R[1,1], R[2,2], R[3,3] = p[18], p[19], p[20], p[21]
    ve, vn = m['vel'][0], m['vel'][1]
    if m['hs'] == 1:
        z.append(wrap(m['h'] - xp[4])); R[4,4] = m['hsd']; rows_h.append(4)
    elif m['hs'] != 0 and math.hypot(ve, vn) >= p[14]:
        inn = wrap(math.atan2(ve, vn) - xp[4]); z.append(inn)
        R[4,4] = abs(inn) / ((ve*ve + vn*vn)*dt); rows_h.append(4)
    n = len(rows_h)
    H = np.zeros((n,6))
    for i, k in enumerate(rows_h): H[i,k] = 1
    S = H @ Pp @ H.T + R[:n,:n]
    try:
        Si = np.linalg.inv(S)
        K = Pp @ H.T @ Si
        st['x'] = xp + K @ np.array(z)
        st['P'] = (np.eye(6) - K @ H) @ Pp
    except np.linalg.LinAlgError:
        st['x'], st['P'] = xp, Pp
    st['x'][4] = wrap(st['x'][4])
    if m['ps'] and m['vs'] and m['hs'] and st['P'][0,0] > p[13] and st['P'][1,1] > p[13]:
        st['x'], st['P'] = restart(m)
        st['t0'] = m['t']; st['tref'] = m['t'] - p[10]; st['hprev'] = st['x'][4]
    st['xo'], st['Po'] = st['x'].copy(), st['P'].copy(); st['ts'] = m['t']
    return 1
for r in rows[1:]:
    ret = step(parse(r))
    print(ret, ' '.join('%.17g' % v for v in list(st['xo']) + list(st['Po'].flatten())))
)PY";

struct Epoch {
    double t;
    double pos[3], vel[3];
    double h, hsd;
    double pvar, vvar;  // diagonal variances (with a small east-north correlation)
    int ps, vs, hs;
};

VehicleFilterInput ToInput(const Epoch& e) {
    VehicleFilterInput in{};
    const double whole = std::floor(e.t);
    in.time = GnssTime{static_cast<int64_t>(whole) + 1000000, e.t - whole};
    std::memcpy(in.pos, e.pos, sizeof in.pos);
    std::memcpy(in.vel, e.vel, sizeof in.vel);
    in.heading = e.h;
    in.headingSd = e.hsd;
    const double P[9] = {e.pvar, 0.1 * e.pvar, 0, 0.1 * e.pvar, 1.3 * e.pvar, 0, 0, 0, 2 * e.pvar};
    const double Pv[9] = {e.vvar, -0.2 * e.vvar, 0, -0.2 * e.vvar, 0.8 * e.vvar, 0, 0, 0, e.vvar};
    std::memcpy(in.P, P, sizeof P);
    std::memcpy(in.Pv, Pv, sizeof Pv);
    in.posStat = e.ps;
    in.velStat = e.vs;
    in.headStat = e.hs;
    return in;
}

// The scripted drive: idle, pending, running (4 rows at 1.5 m/s, 5 rows at
// 2.5 m/s by course over ground, fixed heading across +-pi, a turn after 3 s),
// back to idle, a float start that does not start it, then a start with large
// variances that the restart check catches.
std::vector<Epoch> Script() {
    std::vector<Epoch> s;
    double t = 100.0, e = 10, n = 20;
    auto add = [&](double ve, double vn, double h, int ps, int vs, int hs, double pvar = 0.04) {
        e += ve * 0.1;
        n += vn * 0.1;
        s.push_back({t,
                     {e + 0.03 * std::sin(t * 7), n - 0.02 * std::cos(t * 5), 1.5},
                     {ve, vn, 0.01},
                     h,
                     0.02,
                     pvar,
                     0.01,
                     ps,
                     vs,
                     hs});
        t += 0.1;
    };
    add(0, 0, 0, 0, 0, 0);                                     // idle, nothing
    add(0.5, 1.0, 0.3, 2, 2, 0);                               // idle, published as measured
    add(0.6, 1.2, 0.4, 1, 1, 1);                               // pending
    add(0.7, 1.3, 0.45, 1, 1, 1);                              // pending again
    for (int i = 0; i < 10; ++i) add(0.9, 1.2, 0.5, 2, 2, 2);  // 1.5 m/s: four rows
    for (int i = 0; i < 10; ++i) add(1.5, 2.0, 0.6, 2, 2, 2);  // 2.5 m/s: five rows
    // Fixed heading crossing +pi to -pi while the vehicle turns at 0.4 rad/s for 6 s.
    double h = 2.5;
    for (int i = 0; i < 60; ++i) {
        h += 0.04;
        add(2.0 * std::sin(h), 2.0 * std::cos(h), h > kPi ? h - 2 * kPi : h, 2, 2, 1);
    }
    add(0, 0, 0, 0, 0, 0);              // back to idle
    add(1.0, 1.0, 0.2, 2, 2, 2);        // float: stays idle
    add(1.0, 1.0, 0.2, 1, 1, 1, 50.0);  // pending with large variances
    add(1.0, 1.0, 0.2, 2, 2, 2, 50.0);  // runs, then the restart check
    add(1.0, 1.0, 0.2, 2, 2, 2, 50.0);
    return s;
}

std::vector<double> Reference(const double* paras, const std::vector<Epoch>& script) {
    std::string in;
    oracle::appendLine(in, paras, VEHKF_NPARA);
    for (const Epoch& e : script) {
        VehicleFilterInput v = ToInput(e);
        std::vector<double> row = {e.t};
        row.insert(row.end(), v.pos, v.pos + 3);
        row.insert(row.end(), v.vel, v.vel + 3);
        row.push_back(v.heading);
        row.push_back(v.headingSd);
        row.insert(row.end(), v.P, v.P + 9);
        row.insert(row.end(), v.Pv, v.Pv + 9);
        row.push_back(e.ps);
        row.push_back(e.vs);
        row.push_back(e.hs);
        oracle::appendLine(in, row.data(), static_cast<int>(row.size()));
    }
    return oracle::python(kReference, in);
}

void RunAgainstReference(bool fixedNoise) {
    VehicleFilterState kf{};
    ASSERT_EQ(VehKf_Init(&kf), 0);
    if (fixedNoise) kf.paras[17] = 1.0;
    const auto script = Script();
    const auto ref = Reference(kf.paras, script);
    ASSERT_EQ(ref.size(), script.size() * 43);
    int running = 0, turning = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(i);
        const VehicleFilterInput in = ToInput(script[i]);
        const int ret = VehKf_Filter(&kf, &in);
        const double* r = &ref[i * 43];
        EXPECT_EQ(ret, static_cast<int>(r[0]));
        running += ret;
        if (std::fabs(kf.headingRate) > kf.paras[8]) ++turning;
        // The last epoch's large variances restart the running filter in place.
        if (i + 1 == script.size() && !fixedNoise) {
            EXPECT_NEAR(timediff(kf.initTime, in.time), 0, 1e-12);
        }
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(kf.xo[k], r[1 + k], 1e-9 * std::max(1.0, std::fabs(r[1 + k])));
        for (int k = 0; k < 36; ++k)
            EXPECT_NEAR(kf.Po[k], r[7 + k], 1e-9 * std::max(1.0, std::fabs(r[7 + k])));
    }
    EXPECT_EQ(running, 82);  // 20 straight, 60 turning, the two after the large-variance start
    EXPECT_GT(turning, 0);
}

}  // namespace

TEST(VehicleKf, ScriptedDriveAgainstNumpy) {
    RunAgainstReference(false);
}

TEST(VehicleKf, FixedMeasurementNoiseAgainstNumpy) {
    RunAgainstReference(true);
}

// Each state of the life cycle, checked on the filter itself.
TEST(VehicleKf, LifeCycleAndRowCount) {
    VehicleFilterState kf{};
    EXPECT_EQ(VehKf_Init(nullptr), -2);
    ASSERT_EQ(VehKf_Init(&kf), 0);
    Epoch fixed{200.0, {5, 6, 1}, {1, 1, 0}, 0.7, 0.01, 0.01, 0.01, 1, 1, 1};
    VehicleFilterInput in = ToInput(fixed);
    EXPECT_EQ(VehKf_Filter(&kf, &in), 0);
    EXPECT_EQ(kf.pending, 1);
    EXPECT_DOUBLE_EQ(kf.xo[0], 5);
    EXPECT_DOUBLE_EQ(kf.xo[4], 0.7);
    EXPECT_DOUBLE_EQ(kf.Po[4 * 6 + 4], 1e-4);
    Epoch flt = fixed;
    flt.t = 200.1;
    flt.ps = 2;
    in = ToInput(flt);
    EXPECT_EQ(VehKf_Filter(&kf, &in), 1);
    EXPECT_EQ(kf.pending, 0);
    EXPECT_EQ(kf.initialised, 1);
    // Started from the pending epoch one period (1/10 s) before this one.
    EXPECT_NEAR(timediff(kf.initTime, in.time), 0, 1e-12);
    // Δt = 0 (a repeated epoch): nothing changes, 0.
    VehicleFilterState before = kf;
    EXPECT_EQ(VehKf_Filter(&kf, &in), 0);
    EXPECT_EQ(std::memcmp(&before, &kf, sizeof kf), 0);
    // A huge or infinite heading neither hangs nor leaves the range.
    flt.t = 200.2;
    flt.h = 1e300;
    flt.hs = 1;
    in = ToInput(flt);
    EXPECT_EQ(VehKf_Filter(&kf, &in), 1);
    EXPECT_LE(std::fabs(kf.xo[4]), kPi);
    EXPECT_LE(std::fabs(VehKf_WrapAngle(1e20)), kPi);
    EXPECT_NEAR(VehKf_WrapAngle(3 * kPi + 0.1), -kPi + 0.1, 1e-12);
    EXPECT_NEAR(VehKf_WrapAngle(-7.0), -7.0 + 2 * kPi, 1e-12);
    EXPECT_TRUE(std::isnan(VehKf_WrapAngle(INFINITY)));
    // All statuses 0: idle again; a float epoch then only publishes itself.
    Epoch none = flt;
    none.t = 200.3;
    none.ps = none.vs = none.hs = 0;
    in = ToInput(none);
    EXPECT_EQ(VehKf_Filter(&kf, &in), 0);
    EXPECT_EQ(kf.initialised, 0);
    flt.t = 200.4;
    flt.h = 0.1;
    flt.hs = 2;
    in = ToInput(flt);
    EXPECT_EQ(VehKf_Filter(&kf, &in), 0);
    EXPECT_DOUBLE_EQ(kf.xo[1], 6);
}

// A singular innovation covariance keeps the prediction.
TEST(VehicleKf, SingularInnovationKeepsThePrediction) {
    VehicleFilterState kf{};
    VehKf_Init(&kf);
    for (int k : {2, 3, 6, 7, 11, 12}) kf.paras[k] = 0;
    Epoch e{300.0, {1, 2, 0}, {3, 4, 0}, 0.5, 0, 0, 0, 1, 1, 1};
    VehicleFilterInput in = ToInput(e);
    VehKf_Filter(&kf, &in);  // pending, all variances zero
    e.t = 300.1;
    e.ps = e.hs = 2;
    e.pos[0] = 9;
    in = ToInput(e);
    ASSERT_EQ(VehKf_Filter(&kf, &in), 1);
    // Started one period back: the prediction over 0.1 s, no update.
    EXPECT_NEAR(kf.xo[0], 1 + 0.1 * 3, 1e-12);
    EXPECT_NEAR(kf.xo[1], 2 + 0.1 * 4, 1e-12);
    for (int k = 0; k < 36; ++k) EXPECT_EQ(kf.Po[k], 0.0);
}

TEST(VehicleKf, VecConvert2Matrix) {
    double m[9];
    VecConvert2Matrix(m, 1, 2, 3, 4, 5);
    const double want[9] = {1, 4, 4, 4, 2, 5, 4, 5, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want[i]);
}
