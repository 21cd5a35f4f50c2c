// INS results and output: the status machine from scripted signals, the
// extrapolation of a stationary result (mechanized from the generator), the
// point conversion against erfa and cct, the edge cases of get_nav_result and
// the smoothing weights.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/proj_oracle.h"
#include "ins/igt_cmn.h"
#include "ins/ins_result.h"
#include "ins_rig.h"
#include "py_oracle.h"

namespace {

// Drives the INS result code with hand-set signals, states and configuration, and compares its
// output with literal values and with independent geodesy tools. Two routes lead to a result: some
// tests fill an ins_result directly, others let the gathering or the state copy derive it from an
// ins_state. get_nav_result then turns that result into an output record for a requested point,
// frame, time and output type. The result keeps memory between calls (status counters, the last
// conversion, smoothing progress), so the order of calls inside a test matters and several tests
// clear these words on purpose.
constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// Owns one navigation context together with the rig whose configuration it starts from. The
// configuration is copied once in the constructor, so later edits through c() do not reach
// rig.cfg. The rig also has an ins of its own, separate from the one ins() returns.
struct Ctx {
    std::unique_ptr<nav_context> ctx = std::make_unique<nav_context>();
    InsRig rig;
    Ctx() {
        ctx->config = rig.cfg;
        result_solution_reset(&ctx->result);
    }
    nav_context& c() { return *ctx; }
    ins_result& r() { return ctx->result; }
    ins_state& ins() { return ctx->ins; }
};

// A valid result at latitude 30, longitude 120, moving and turning.
void FillResult(ins_result& r, const double* euler) {
    // Latitude, longitude and height in radians and metres, the order geodetic2ecef takes.
    const double geo[3] = {30 * kD2R, 120 * kD2R, 50.0};
    geodetic2ecef(geo, r.pos);
    double E[9], Cbn[9];
    ctm_ecef2enu(E, geo[0], geo[1]);
    euler2ctm(euler, Cbn);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // E is indexed [k][i], so this is E transposed times Cbn: body to ENU, then ENU to
            // ECEF. Swapping the indices of E would rotate the wrong way.
            for (int k = 0; k < 3; ++k) s += E[k * 3 + i] * Cbn[k * 3 + j];
            r.att[i * 3 + j] = s;
        }
    const double venu[3] = {3.0, 4.0, 0.2};
    for (int i = 0; i < 3; ++i)
        r.vel[i] = E[0 * 3 + i] * venu[0] + E[1 * 3 + i] * venu[1] + E[2 * 3 + i] * venu[2];
    r.gyro[0] = 0.01;
    r.gyro[1] = -0.02;
    r.gyro[2] = 0.3;
    r.valid = 1;
    r.week = 2300;
    r.time = r.sow = 200000.0;
    // Lies 1.4 s before the result time, so a request 0.2 s after the result is 1.6 s from the
    // filter time.
    r.filterTime = 199998.6;
    r.insStatus = 3;
    // Zeroed conversion words mean that no point has been converted for this result yet, so the
    // first request has to do the work.
    r.pointKind = r.pointFrame = 0;
    r.outTypes = 0;
}

// Runs the rows through one ins_result without resetting it, so each row starts from the counters
// and nextStatus the row before left behind. Rows cannot be reordered or removed without changing
// the expected values after them.
TEST(InsResult, StatusMachineFromScriptedSignals) {
    Ctx t;
    ins_state& ins = t.ins();
    ins_result& r = t.r();
    SignalBlock& s = ins.signal;
    struct Step {
        const char* what;
        int proc;
        int init40, init48;
        double sinceInit;
        int words23;  // status words 2 and 3 (both)
        double c, e, f;
        int word72;
        int selfCheck;
        // Output and next status after the call. A next status normally becomes the output one row
        // later: "good 5" gives 7 with next 3, and the row after it gives 3. The attitude and self
        // check rows show 2 and 1 in the same call instead.
        int out, next;
    };
    // The five good rows run from 21 s to 25 s after initialisation. The rows at 5 s and 19 s do
    // not count towards the five, otherwise next status 3 would come before the row at 25 s.
    const Step steps[] = {
        {"init word 40 bit 0 clear", 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9},
        {"init word 48 non-zero", 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"initialised", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10},
        {"converging", 4, 1, 0, 5, 1, 0.1, 0.001, 0, 2, 0, 10, 7},
        {"converging 19 s", 4, 1, 0, 19, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"good 1", 4, 1, 0, 21, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"good 2", 4, 1, 0, 22, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"good 3", 4, 1, 0, 23, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"good 4", 4, 1, 0, 24, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"good 5", 4, 1, 0, 25, 1, 0.1, 0.001, 0, 2, 0, 7, 3},
        {"good, output one later", 4, 1, 0, 26, 1, 0.1, 0.001, 0, 2, 0, 3, 3},
        {"good, word 72 not 2", 4, 1, 0, 27, 1, 0.1, 0.001, 0, 1, 0, 3, 7},
        {"bad c > 3", 4, 1, 0, 28, 1, 3.5, 0.001, 0, 2, 0, 7, 6},
        {"held 1", 4, 1, 0, 29, 1, 0.1, 0.001, 0, 2, 0, 6, 6},
        {"held 2", 4, 1, 0, 30, 1, 0.1, 0.001, 0, 2, 0, 6, 7},
        {"released", 4, 1, 0, 31, 1, 0.1, 0.001, 0, 2, 0, 7, 7},
        {"attitude deviation", 4, 1, 0, 32, 1, 2.5, 0.001, 0.05, 2, 0, 2, 7},
        {"self check word", 4, 1, 0, 33, 1, 0.1, 0.001, 0, 2, 51, 1, 7},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ins.procState = st.proc;
        s.status[SIG_STATUS_INIT40] = st.init40;
        s.status[SIG_STATUS_INIT48] = st.init48;
        s.status[SIG_STATUS_C72] = st.word72;
        // Fixed at 1000 so that sinceInit in the table is directly the time elapsed since
        // initialisation.
        r.initFilterTime = 1000;
        r.signalTime = 1000 + st.sinceInit;
        r.status[2] = r.status[3] = st.words23;
        s.updateKinds = UPT_POS;
        // Clears the whole deviation table first, so only the three entries set below differ from
        // zero.
        std::memset(s.sd, 0, sizeof s.sd);
        s.sd[2][0] = st.c;
        s.sd[0][0] = st.e;
        s.sd[3][2] = st.f;
        r.selfCheckWords7[3] = st.selfCheck;
        result_status_vary(&r, &ins, &t.c());
        EXPECT_EQ(r.insStatus, st.out);
        EXPECT_EQ(r.nextStatus, st.next);
    }
    // The last row left 51 here, which forces output 1 and would hide the sixes counted at the
    // end.
    r.selfCheckWords7[3] = 0;
    // More than 300 signals without status words 2 and 3, c above 0.5: 6, held for two signals.
    r.noStatusCount = 0;
    int first6 = -1;
    // Five signals beyond the 300 leave the machine with next status 6 when the loop ends, which
    // the second loop starts from.
    for (int i = 0; i < 305; ++i) {
        r.signalTime = 2000 + i;
        r.status[2] = r.status[3] = 0;
        s.sd[2][0] = 0.6;
        result_status_vary(&r, &ins, &t.c());
        if (r.nextStatus == 6 && first6 < 0) first6 = i;
    }
    EXPECT_EQ(first6, 300);  // the count passes 300 at the 301st signal
    r.noStatusCount = 0;
    // With the count back at 0, a status word present and c down to 0.1, the cause of status 6 is
    // gone. Any further 6 comes from the hold alone.
    r.status[2] = 1;
    s.sd[2][0] = 0.1;
    int sixes = 0;
    // Four signals are enough to see the hold end: the first two still give 6, the last two must
    // not.
    for (int i = 0; i < 4; ++i) {
        result_status_vary(&r, &ins, &t.c());
        sixes += r.insStatus == 6;
    }
    EXPECT_EQ(sixes, 2);  // output 6 for the two held signals
}

// The mechanization of a stationary IMU, extrapolated by 0.5 s, keeps its velocity.
TEST(InsResult, StationaryExtrapolationKeepsTheVelocity) {
    Ctx t;
    ImuGenTrajectory tr;
    tr.lat = 47.0;
    tr.lon = 8.0;
    tr.height = 400.0;
    ImuGenTruth truth;
    imu_gen_truth(tr, 0, &truth);
    // The rig starts from the truth at sample 0, so feeding begins at sample 1.
    t.rig.start(truth);
    for (long k = 1; k <= 200; ++k) {
        imu_gen_truth(tr, k, &truth);
        t.rig.feed(truth);
        ASSERT_TRUE(t.rig.epoch());
    }
    ins_result& r = t.r();
    // Takes the state from the rig's own ins, the one that was mechanized, and not from t.ins().
    // Validity, time and week are then set by hand because no gathering runs here.
    result_solution_state(&r, &t.rig.ins);
    r.valid = 1;
    r.time = r.sow = t.rig.ins.mech.time;
    r.week = 2300;
    ASSERT_GT(std::sqrt(r.force[0] * r.force[0] + r.force[1] * r.force[1] + r.force[2] * r.force[2]),
              9.7);  // the specific force stays as stored
    ins_output out;
    // Half a second ahead is near enough to be extrapolated. If gravity were not taken off the
    // stored force, this would add about 9.8 * 0.5 = 4.9 m/s and 1.2 m, far above the 1e-3 limits
    // below.
    get_nav_result(&r, &t.c(), 2, 2, r.sow + 0.5, 2, &out, 2300);
    EXPECT_LT(std::sqrt(r.outVel[0] * r.outVel[0] + r.outVel[1] * r.outVel[1] + r.outVel[2] * r.outVel[2]),
              1e-3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.outPos[i], r.pos[i], 1e-3);
}

// Converts one result to five points in four frames and checks the outcome against tools that
// share no code with it. Position has to agree with the same reference in all four frames, since a
// frame choice must not move the point.
TEST(InsResult, PointConversionAgainstErfaAndCct) {
    Ctx t;
    nav_context& c = t.c();
    LeverArmConfig& la = c.config.arms;
    // In the order of point kinds 3 to 6. Kind 2 has no lever arm, which is why the reference list
    // further down starts with a zero vector.
    const double arms[4][3] = {{0.1, -0.2, 0.05}, {0.5, 1.2, 1.5}, {-0.4, 1.1, 1.4}, {2.0, -3.0, 0.8}};
    std::memcpy(la.centre, arms[0], sizeof la.centre);
    std::memcpy(la.ant1Point, arms[1], sizeof la.ant1Point);
    std::memcpy(la.ant2Point, arms[2], sizeof la.ant2Point);
    std::memcpy(la.userPoint, arms[3], sizeof la.userPoint);
    const double e1[3] = {0.01, -0.02, 0.5}, e2[3] = {0.0, 0.03, -1.0};
    // Both mounting rotations differ from identity, so a frame that wrongly affected the position
    // would show up.
    euler2ctm(e1, c.config.vehicle.Cvu);
    euler2ctm(e2, la.Cbaseline);
    const double euler[3] = {0.05, -0.1, 1.2};
    ins_result& r = t.r();
    FillResult(r, euler);
    r.heading = 0.3;

    std::string in;
    std::vector<std::array<double, 6>> got;  // geodetic, ENU velocity
    std::vector<std::array<double, 3>> ecef;
    for (int kind = 2; kind <= 6; ++kind) {
        for (int frame = 1; frame <= 4; ++frame) {
            ins_output o1, o2;
            // Clears the conversion words so that a combination is converted afresh and not
            // answered from the one before.
            r.pointKind = r.pointFrame = 0;
            r.outTypes = 0;
            get_nav_result(&r, &c, kind, frame, r.sow, 1, &o1, r.week);
            get_nav_result(&r, &c, kind, frame, r.sow, 2, &o2, r.week);
            EXPECT_EQ(r.pointKind, kind);
            // Types 1 and 2 set one bit each, 1 | 2 = 3, so both conversions are on record for the
            // same request.
            EXPECT_EQ(r.outTypes, 3u);
            // Entries are stored by kind, then frame, at index (kind - 2) * 4 + frame - 1. Kind 3
            // in frame 2 is entry 5.
            got.push_back({o2.point.pos[0], o2.point.pos[1], o2.point.pos[2], o2.point.vel[0],
                           o2.point.vel[1], o2.point.vel[2]});
            ecef.push_back({o1.point.pos[0], o1.point.pos[1], o1.point.pos[2]});
            if (kind == 2 && frame == 2) {
                // Kind 2 in frame 2 must give back the angles FillResult started from, which
                // checks the whole chain of rotations there and back.
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(o2.point.att[i], euler[i], 1e-9);
            }
        }
    }
    // The reference: position + C l, velocity + C (w x l), with erfa's geodetic form.
    double row[3 + 9 + 3 + 3];
    // Offsets 0, 3, 12 and 15 match the slices the script takes from its first input line.
    std::memcpy(row, r.pos, 3 * sizeof(double));
    std::memcpy(row + 3, r.att, 9 * sizeof(double));
    std::memcpy(row + 12, r.vel, 3 * sizeof(double));
    std::memcpy(row + 15, r.gyro, 3 * sizeof(double));
    oracle::appendLine(in, row, 18);
    const double zero[3] = {0, 0, 0};
    const double* kinds[5] = {zero, arms[0], arms[1], arms[2], arms[3]};
    for (auto* l : kinds) oracle::appendLine(in, l, 3);
    // Ellipsoid 1 in erfa is WGS84. gc2gd returns longitude first, so the script prints latitude
    // before it to match the order of the output point. The cross product is formed in body axes
    // and rotated afterwards, as the rate and the lever arm are both body vectors.
    const char* script = R"PY(
import sys
import numpy as np
import erfa
v = [list(map(float, l.split())) for l in sys.stdin.read().splitlines()]
p = np.array(v[0][0:3]); C = np.array(v[0][3:12]).reshape(3,3); vel = np.array(v[0][12:15]); w = np.array(v[0][15:18])
for l in v[1:]:
    l = np.array(l)
    q = p + C @ l
    u = vel + C @ np.cross(w, l)
    lon, lat, h = erfa.gc2gd(1, q)
    print(lat, lon, h, q[0], q[1], q[2], u[0], u[1], u[2])
)PY";
    const auto ref = oracle::python(script, in);
    ASSERT_EQ(ref.size(), 5u * 9);
    for (int kind = 2; kind <= 6; ++kind) {
        // Nine numbers per lever arm: kind 4 starts at element 18, with geodetic position at 0,
        // ECEF position at 3 and velocity at 6.
        const double* rr = &ref[(kind - 2) * 9];
        for (int frame = 1; frame <= 4; ++frame) {
            SCOPED_TRACE(kind * 10 + frame);
            const auto& g = got[(kind - 2) * 4 + frame - 1];
            const auto& x = ecef[(kind - 2) * 4 + frame - 1];
            // Angle differences are scaled by the equatorial radius, so the tolerance reads as 1
            // mm on the ground. Longitude also needs the cosine of the latitude.
            EXPECT_NEAR(g[0] * 6378137.0, rr[0] * 6378137.0, 1e-3);
            EXPECT_NEAR(g[1] * 6378137.0 * std::cos(g[0]), rr[1] * 6378137.0 * std::cos(g[0]), 1e-3);
            EXPECT_NEAR(g[2], rr[2], 2e-3);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], rr[3 + i], 1e-6);
        }
        // The ENU velocity: the reference velocity rotated by cct's topocentric frame at the point.
        const auto& g = got[(kind - 2) * 4];
        // The topocentric conversion takes points, not vectors. The velocity is therefore added to
        // the origin as a displacement of one second, and the local coordinates of that end point
        // are the ENU velocity.
        double o[3];
        geodetic2ecef(g.data(), o);
        char ops[200];
        // The printed digits round the origin by less than a micrometre, which stays under the
        // 1e-6 tolerance of the comparison.
        std::snprintf(ops, sizeof ops, "+proj=topocentric +ellps=WGS84 +lat_0=%.12f +lon_0=%.12f +h_0=%.6f",
                      g[0] / kD2R, g[1] / kD2R, g[2]);
        const auto out = oracle::cct(ops, {{o[0] + rr[6], o[1] + rr[7], o[2] + rr[8], 0}});
        ASSERT_EQ(out.size(), 1u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[3 + i], out[0][i], 1e-6) << kind;
    }
}

TEST(InsResult, GetNavResultEdgeCases) {
    Ctx t;
    nav_context& c = t.c();
    const double euler[3] = {0.0, 0.0, 0.5};
    ins_result& r = t.r();
    FillResult(r, euler);
    ins_output o;
    // A repeated request converts nothing.
    get_nav_result(&r, &c, 2, 2, r.sow + 0.1, 2, &o, 2300);
    const double lat = o.point.pos[0];
    EXPECT_NE(lat, 0.0);
    // A marker no conversion could produce. Finding it in the next output proves the stored point
    // was handed out again.
    r.point2.pos[0] = 123;
    get_nav_result(&r, &c, 2, 2, r.sow + 0.1, 2, &o, 2300);
    EXPECT_EQ(o.point.pos[0], 123);
    get_nav_result(&r, &c, 2, 2, r.sow + 0.2, 2, &o, 2300);  // another time: converted again
    // 1e-6 rad is about 6 m, wide enough for the movement in 0.1 s at roughly 5 m/s but not for
    // the marker.
    EXPECT_NEAR(o.point.pos[0], lat, 1e-6);
    EXPECT_EQ(o.status, 3);
    // The 1.6 s difference is cut to whole seconds, not rounded to 2.
    EXPECT_EQ(o.seconds, 1);  // 200000.2 - 199998.6
    EXPECT_EQ(o.week, 2300);
    EXPECT_DOUBLE_EQ(o.sow, r.sow + 0.2);
    // Requests the result's own time answers: 1.5 s away, beyond the week, negative, week <= 0.
    const struct {
        double sow;
        int week;
    } own[] = {{r.sow + 1.5, 2300}, {604800.5, 2300}, {-1.0, 2300}, {r.sow + 0.1, 0}, {r.sow + 0.1, -3}};
    for (const auto& q : own) {
        // Differs from the 2300 in the requests, so the returned week shows that the result's own
        // time was used.
        r.week = 2299;
        EXPECT_EQ(get_nav_result(&r, &c, 2, 2, q.sow, 2, &o, q.week), 2299) << q.sow;
        EXPECT_EQ(o.sow, r.sow);
        EXPECT_EQ(o.week, 2299);
        EXPECT_EQ(r.outTime, r.time);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.outPos[i], r.pos[i]);  // no extrapolation
    }
    // Other output types: an all-zero record.
    ins_output zero{};
    for (int type : {0, 3, -1}) {
        // The fill pattern makes sure the zeros are written by the call. The byte comparison
        // covers padding as well.
        std::memset(&o, 0x55, sizeof o);
        get_nav_result(&r, &c, 2, 2, r.sow, type, &o, 2300);
        EXPECT_EQ(std::memcmp(&o, &zero, sizeof o), 0) << type;
    }
    // Not valid (process state 0): status and times, no point.
    Ctx u;
    ins_result& n = u.r();
    n.time = n.sow = 300.0;
    n.week = 2300;
    n.insStatus = 9;
    n.valid = 0;
    n.pos[0] = 6378137.0;
    get_nav_result(&n, &u.c(), 6, 4, 300.0, 2, &o, 2300);
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.sow, 300.0);
    EXPECT_EQ(o.point.pos[0], 0.0);
    // The kind word is -1 and not the requested 6, so the result does not claim a conversion that
    // never took place.
    EXPECT_EQ(n.pointKind, -1);
}

TEST(InsResult, SmoothingStepsDurationAndFadingWeights) {
    Ctx t;
    nav_context& c = t.c();
    c.config.process.smoothKinds = 7;
    c.config.period.update[0] = 1.0;
    c.config.period.update[1] = 1.0;
    t.ins().imu.rate = 100.0;
    ins_result& r = t.r();
    const double euler[3] = {0, 0, 0.2};
    FillResult(r, euler);
    struct {
        int mode;
        // The time already used up of the 1 s update period. Mode 1 turns the rest into steps at
        // 100 Hz: 0.5 s late leaves 50, and 0.9 s late would leave 10 but is raised to 30. Mode 2
        // keeps seconds: 0.2 late leaves 0.8, and 0.8 late would leave 0.2 but is raised to 0.3.
        double late;  // result time - signal time
        double steps, duration;
    } cases[] = {{1, 0.0, 100, 0}, {1, 0.9, 30, 0}, {1, 0.5, 50, 0}, {2, 0.2, 0, 0.8}, {2, 0.8, 0, 0.3}};
    for (const auto& k : cases) {
        c.config.process.smoothMode = k.mode;
        r.signalTime = r.time - k.late;
        r.smoothStart = r.time;
        // Cleared for each case so that the value the mode does not use is seen to stay 0.
        r.smoothDuration = r.smoothSteps = 0;
        t.c().smoothing.afterValid = 0;
        t.ins().mech.time = r.time;
        result_solution_smooth(&r, &t.ins(), &c.smoothing, &c);
        EXPECT_EQ(r.smoothSteps, k.steps) << k.late;
        EXPECT_NEAR(r.smoothDuration, k.duration, 1e-9) << k.late;
    }
    // A position jump of 1 m fading out over 100 steps.
    c.config.process.smoothMode = 1;
    ResultSmoothing& sm = c.smoothing;
    sm.afterValid = 1;
    sm.beforeTime = r.time;
    sm.posBefore[0] = 1.0;
    // Equal attitudes before and after mean there is no attitude jump, so the output differs by
    // the position step alone.
    std::memcpy(sm.attBefore, r.att, sizeof sm.attBefore);
    std::memcpy(sm.attAfter, r.att, sizeof sm.attAfter);
    r.signalTime = r.time;
    r.smoothStart = r.time;
    result_solution_smooth(&r, &t.ins(), &sm, &c);
    EXPECT_EQ(r.smoothFlags & 7u, 7u);
    EXPECT_EQ(r.smoothSteps, 100);
    // The call consumes the stored jump, so the same jump is not started a second time.
    EXPECT_EQ(sm.afterValid, 0);
    ins_output o;
    // Starts above the largest weight so the first comparison holds. As the weight must fall on
    // every pass and end at exactly 0, it reaches 0 on the 101st pass and not earlier.
    double last = 2;
    for (int k = 0; k < 101; ++k) {
        r.smoothLeft -= 1;  // as the gathering does each epoch
        get_nav_result(&r, &c, 2, 2, r.sow, 2, &o, 2300);
        EXPECT_NEAR(r.outPos[0] - r.pos[0], r.smoothWeight * 1.0, 1e-9);
        EXPECT_LT(r.smoothWeight, last);
        last = r.smoothWeight;
    }
    EXPECT_EQ(r.smoothWeight, 0.0);
    EXPECT_EQ(r.outPos[0], r.pos[0]);
}

TEST(InsResult, GatheringFirstSignalAndValidity) {
    Ctx t;
    nav_context& c = t.c();
    ins_state& ins = t.ins();
    ins_result& r = t.r();
    c.config.period.update[0] = 1.0;
    ins.procState = INS_PROC_NAVIGATING;
    const double geo[3] = {0.5, 0.2, 10};
    geodetic2ecef(geo, ins.mech.pos);
    // The context starts zeroed, so setting the diagonal is enough for an identity attitude.
    ins.mech.att[0] = ins.mech.att[4] = ins.mech.att[8] = 1;
    ins.mech.time = 500.0;
    ins.signal.signalTime = ins.signal.filterTime = 499.5;
    ins.signal.sd[0][0] = 0.1;  // triple 1
    ins.signal.sd[6][0] = 0.4;  // triple 7 grows it
    result_solution_gather(&r, &ins, &c.cache, &c.assist, &c, 4);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.signalInterval, 1.0);  // the position update period for the first signal
    EXPECT_EQ(r.time, 500.0);
    EXPECT_EQ(r.pointKind, 0);
    // Triple 1 ends up in row 2 of the output, and grows with the time since the signal: 0.1 +
    // 0.25 * 0.4 = 0.2.
    EXPECT_NEAR(r.sd321[2][0], 0.1 + 0.5 * 0.5 * 0.4, 1e-12);  // |500 - 499.5| * 0.5 / 1
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pos[i], ins.mech.pos[i]);
    // Not later than the result time: nothing.
    ins.signal.signalTime = 500.0;
    // The mechanization time is still 500.0, equal to the result time, so the new signal time is
    // not taken over.
    result_solution_gather(&r, &ins, &c.cache, &c.assist, &c, 4);
    EXPECT_EQ(r.signalTime, 499.5);
    // The next signal: the interval between the two.
    ins.mech.time = 500.5;
    ins.signal.signalTime = 500.25;
    result_solution_gather(&r, &ins, &c.cache, &c.assist, &c, 4);
    // 500.25 - 499.5. An interval of 0.25 would mean that the ignored signal at 500.0 had been
    // recorded after all.
    EXPECT_DOUBLE_EQ(r.signalInterval, 0.75);
    // Process state 0: not valid, the conversion words -1, the output points zero.
    ins.procState = INS_PROC_IDLE;
    // In the idle state the sample supplies the time. The mechanization still stands at 500.5,
    // which has already been gathered.
    ins.sample.time = 501.0;
    ins.signal.signalTime = 500.9;
    result_solution_gather(&r, &ins, &c.cache, &c.assist, &c, 4);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.pointKind, -1);
    EXPECT_EQ(r.insStatus, 9);
    // Process state 3 with result option bit 0: not valid either.
    c.config.process.resultOption = 1;
    ins.procState = INS_PROC_IMU_RESTART;
    // Has to be later than the 501.0 gathered before, or the call would leave the result as it is.
    ins.mech.time = 502.0;
    result_solution_gather(&r, &ins, &c.cache, &c.assist, &c, 4);
    EXPECT_EQ(r.valid, 0);
}

// The result's week is the sample's GPS week in every time mode: the
// mechanization's week word holds the full week, and in modes 1 and 2 the time
// itself counts the weeks (from week 0, or from the reference week).
TEST(InsResult, GatheringWeekInEachTimeMode) {
    struct Case {
        int timeMode;
        int refWeek;
        double time;
        int week;
        double sow;
    };
    const Case cases[] = {
        {0, 0, 345600.25, 2300, 345600.25},
        {1, 0, 2300 * 604800.0 + 345600.25, 2300, 345600.25},
        {2, 2300, 345600.25, 2300, 345600.25},
        {2, 2300, 604800.0 + 12.5, 2301, 12.5},  // the week rolled over since the reference week
    };
    for (const Case& k : cases) {
        // A fresh context per case, because gathering ignores a time that is not later than the
        // last one and the third case lies far before the second.
        Ctx t;
        nav_context& c = t.c();
        ins_state& ins = t.ins();
        c.config.process.timeMode = k.timeMode;
        c.config.process.refWeek = k.refWeek;
        ins.procState = INS_PROC_NAVIGATING;
        // Stays 2300 in the last case too, where 604812.5 s from reference week 2300 must give
        // week 2301 and 12.5 s.
        ins.mech.week = 2300;
        ins.mech.time = k.time;
        const double geo[3] = {0.5, 0.2, 10};
        geodetic2ecef(geo, ins.mech.pos);
        ins.mech.att[0] = ins.mech.att[4] = ins.mech.att[8] = 1;
        result_solution_gather(&t.r(), &ins, &c.cache, &c.assist, &c, 4);
        EXPECT_EQ(t.r().week, k.week) << "time mode " << k.timeMode << " time " << k.time;
        EXPECT_DOUBLE_EQ(t.r().sow, k.sow) << "time mode " << k.timeMode;
    }
}

}  // namespace
