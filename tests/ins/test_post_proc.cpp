// Output post-filter: the edge cases of the three modes, the filter input's
// ENU and covariance conversions against PROJ's cct and a numpy rotation, the
// best choice between GNSS and INS, and the INS output taken off the queue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/proj_oracle.h"
#include "ins/post_proc.h"
#include "py_oracle.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
constexpr int kWeek = 2300;

std::deque<ins_output> g_queue;
// A record that comes late: queued by the first pop that finds the queue empty
// (which still returns 0), as the IMU task queues it while the caller waits.
ins_output g_late;
bool g_lateArmed = false;

int Pop(ins_output* out) {
    if (g_queue.empty() && g_lateArmed) {
        g_lateArmed = false;
        g_queue.push_back(g_late);
        return 0;
    }
    if (g_queue.empty()) return 0;
    *out = g_queue.front();
    g_queue.pop_front();
    return 1;
}

class PostProc : public ::testing::Test {
  protected:
    void SetUp() override {
        g_queue.clear();
        g_lateArmed = false;
        PostProc_RegisterInsPop(Pop);  // nothing kept from the case before
        g_sKf = VehicleFilterState{};
        PostProc_InitKf(0.1);
        rec_ = std::make_unique<SolutionRecord>();
        std::memset(rec_.get(), 0, sizeof *rec_);
        set_.mode = 1;
        set_.ant2[1] = 1.2;  // antennas 1.2 m apart
        set_.ant2[2] = 0.1;
        base_geo_[0] = 49.0 * kD2R;
        base_geo_[1] = 14.0 * kD2R;
        base_geo_[2] = 300.0;
        pos2ecef(base_geo_, base_);
    }
    void TearDown() override { PostProc_RegisterInsPop(nullptr); }

    // A solution at the time of week: the rover east and north of the base,
    // moving, and a heading baseline of the given azimuth.
    SolutionRecord& Solution(double tow, int posStat, int headStat, double az = 30.0, double qr = 0.01) {
        SolutionBlock& p = rec_->pos;
        p.sol.time = gpst2time(kWeek, tow);
        const double enu[3] = {120.0 + tow, 340.0, 2.0}, venu[3] = {3.0, 1.0, 0.05};
        double d[3];
        enu2ecef(base_geo_, enu, d);
        for (int i = 0; i < 3; ++i) p.sol.rr[i] = base_[i] + d[i];
        double geo[3];
        ecef2pos(p.sol.rr, geo);
        enu2ecef(geo, venu, p.sol.rr + 3);
        const float q[6] = {static_cast<float>(qr),        static_cast<float>(1.5 * qr),
                            static_cast<float>(2 * qr),    static_cast<float>(0.2 * qr),
                            static_cast<float>(-0.1 * qr), static_cast<float>(0.3 * qr)};
        std::memcpy(p.sol.qr, q, sizeof q);
        for (int i = 0; i < 6; ++i) p.sol.qv[i] = q[i] * 0.1f;
        p.sol.stat = static_cast<uint8_t>(posStat);
        std::memcpy(p.basePos, base_, sizeof base_);

        SolutionBlock& h = rec_->heading;
        h.sol.time = p.sol.time;
        std::memcpy(h.basePos, p.sol.rr, sizeof h.basePos);
        const double b[3] = {1.2 * std::sin(az * kD2R), 1.2 * std::cos(az * kD2R), 0.05};
        enu2ecef(geo, b, d);
        for (int i = 0; i < 3; ++i) h.sol.rr[i] = h.basePos[i] + d[i];
        std::memcpy(h.sol.qr, q, sizeof q);
        h.sol.stat = static_cast<uint8_t>(headStat);
        return *rec_;
    }

    static bool Same(const SolutionBlock& a, const SolutionBlock& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    std::unique_ptr<SolutionRecord> rec_;
    PostProcSettings set_{};
    double base_geo_[3], base_[3];
};

TEST_F(PostProc, ModeZeroLeavesTheRecordAndGivesTheRawEntries) {
    SolutionRecord& r = Solution(100, 2, 2);
    std::memset(&r.posFiltered, 0x5A, 4 * sizeof(SolutionBlock));
    set_.mode = 0;
    const auto copy = std::make_unique<SolutionRecord>(r);
    PostProc_FloatFilter(&r, &set_);
    PostProc_GetBest(&r, &set_, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), &r, sizeof r), 0);
    struct {
        int which, mode;
        const SolutionBlock* want;
    } cases[] = {{0, 0, &r.pos},         {1, 0, &r.heading},         {0, 3, &r.pos},
                 {0, 1, &r.posFiltered}, {1, 1, &r.headingFiltered}, {0, 2, &r.posBest},
                 {1, 2, &r.headingBest}, {5, 7, &r.heading}};
    for (auto& c : cases) EXPECT_EQ(PostProc_GetSol(&r, c.which, c.mode), c.want) << c.which << " " << c.mode;
    EXPECT_EQ(PostProc_GetSol(nullptr, 0, 1), nullptr);
}

TEST_F(PostProc, InitKfRateFromTheInterval) {
    const double cases[][2] = {{0.1, 10}, {0.05, 20}, {0.2, 5}, {1.0, 1}, {0.0, 10}, {-1.0, 10}, {NAN, 10}};
    for (auto& c : cases) {
        g_sKf.paras[0] = 10;
        PostProc_InitKf(c[0]);
        EXPECT_EQ(g_sKf.paras[0], c[1]) << c[0];
    }
}

TEST_F(PostProc, VehicleFilterModeFixedPassesFloatIsFiltered) {
    // Fixed position and heading: the filter waits, the filtered entries are the raw ones.
    SolutionRecord& r = Solution(100.0, 1, 1);
    PostProc_FloatFilter(&r, &set_);
    EXPECT_TRUE(Same(r.posFiltered, r.pos));
    EXPECT_TRUE(Same(r.headingFiltered, r.heading));
    EXPECT_EQ(g_sKf.pending, 1);
    // Float position and heading: the filter's east and north with the measured up.
    Solution(100.1, 2, 2, 34.0);
    PostProc_FloatFilter(&r, &set_);
    ASSERT_EQ(g_sKf.initialised, 1);
    EXPECT_EQ(r.posFiltered.sol.stat, 2);
    double dr[3], enu[3], geo[3], v[3], d[3];
    for (int i = 0; i < 3; ++i) dr[i] = r.posFiltered.sol.rr[i] - base_[i];
    ecef2enu(base_geo_, dr, enu);
    EXPECT_NEAR(enu[0], g_sKf.xo[0], 1e-6);
    EXPECT_NEAR(enu[1], g_sKf.xo[1], 1e-6);
    EXPECT_NEAR(enu[2], 2.0, 1e-6);
    EXPECT_GT(std::fabs(enu[0] - (120.0 + 100.1)), 1e-4);  // not the measurement
    ecef2pos(r.posFiltered.sol.rr, geo);
    ecef2enu(geo, r.posFiltered.sol.rr + 3, v);
    EXPECT_NEAR(v[0], g_sKf.xo[2], 1e-9);
    EXPECT_NEAR(v[1], g_sKf.xo[3], 1e-9);
    EXPECT_NEAR(v[2], 0.05, 1e-9);
    // The filtered heading baseline keeps its length and elevation, at the filter's heading.
    for (int i = 0; i < 3; ++i) dr[i] = r.headingFiltered.sol.rr[i] - r.headingFiltered.basePos[i];
    ecef2pos(r.headingFiltered.basePos, geo);
    ecef2enu(geo, dr, d);
    EXPECT_NEAR(std::atan2(d[0], d[1]), g_sKf.xo[4], 1e-9);
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), std::sqrt(1.44 + 0.0025), 1e-9);
    EXPECT_NEAR(d[2], 0.05, 1e-9);
    // A fixed position keeps the raw position (and status); the velocity is the filter's.
    Solution(100.2, 1, 2, 34.0);
    PostProc_FloatFilter(&r, &set_);
    EXPECT_EQ(std::memcmp(r.posFiltered.sol.rr, r.pos.sol.rr, 3 * sizeof(double)), 0);
    EXPECT_NE(std::memcmp(r.posFiltered.sol.rr + 3, r.pos.sol.rr + 3, 3 * sizeof(double)), 0);
    // Status 7 counts as no solution: all three 0 sends the filter back to idle.
    Solution(100.3, 7, 7);
    PostProc_FloatFilter(&r, &set_);
    EXPECT_EQ(g_sKf.initialised, 0);
    EXPECT_TRUE(Same(r.posFiltered, r.pos));
}

// The filter input (published as it is while the filter is idle) against cct
// and numpy; a base at the Earth's centre gives a zero position.
TEST_F(PostProc, FilterInputAgainstCctAndNumpy) {
    SolutionRecord& r = Solution(200.0, 2, 2, 301.0, 0.05);
    set_.headingOffset = 0.25;
    PostProc_FloatFilter(&r, &set_);
    ASSERT_EQ(g_sKf.initialised, 0);
    char ops[200];
    std::snprintf(ops, sizeof ops, "+proj=topocentric +ellps=WGS84 +lat_0=%.12f +lon_0=%.12f +h_0=%.6f",
                  base_geo_[0] / kD2R, base_geo_[1] / kD2R, base_geo_[2]);
    const auto out = oracle::cct(ops, {{r.pos.sol.rr[0], r.pos.sol.rr[1], r.pos.sol.rr[2], 0}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(g_sKf.xo[0], out[0][0], 1e-6);
    EXPECT_NEAR(g_sKf.xo[1], out[0][1], 1e-6);

    std::string in;
    oracle::appendLine(in, r.pos.sol.rr, 6);
    double q[12];
    for (int i = 0; i < 6; ++i) q[i] = r.pos.sol.qr[i], q[6 + i] = r.pos.sol.qv[i];
    oracle::appendLine(in, q, 12);
    double h[9];
    for (int i = 0; i < 3; ++i) h[i] = r.heading.sol.rr[i], h[3 + i] = r.heading.basePos[i];
    for (int i = 0; i < 3; ++i) h[6 + i] = r.heading.sol.qr[i];
    oracle::appendLine(in, h, 9);
    const char* script = R"PY(
import sys, math
import numpy as np
v = [list(map(float, l.split())) for l in sys.stdin.read().splitlines()]
def geodetic(r):
    a = 6378137.0; f = 1/298.257223563; e2 = f*(2-f)
    p = math.hypot(r[0], r[1]); lat = math.atan2(r[2], p*(1-e2))
    for _ in range(20):
        n = a/math.sqrt(1-e2*math.sin(lat)**2); lat = math.atan2(r[2] + e2*n*math.sin(lat), p)
    return lat, math.atan2(r[1], r[0])
def rot(lat, lon):
    sl, cl, so, co = math.sin(lat), math.cos(lat), math.sin(lon), math.cos(lon)
    return np.array([[-so, co, 0], [-sl*co, -sl*so, cl], [cl*co, cl*so, sl]])
def sym(q):
    return np.array([[q[0], q[3], q[5]], [q[3], q[1], q[4]], [q[5], q[4], q[2]]])
rr = np.array(v[0][0:3]); vel = np.array(v[0][3:6])
R = rot(*geodetic(rr))
ve = R @ vel
P = R @ sym(v[1][0:6]) @ R.T
Pv = R @ sym(v[1][6:12]) @ R.T
end = np.array(v[2][0:3]); org = np.array(v[2][3:6])
Ro = rot(*geodetic(org))
d = Ro @ (end - org)
Ph = Ro @ sym(v[1][0:6]) @ Ro.T
sd = math.atan(math.sqrt(Ph[0,0] + Ph[1,1]) / math.hypot(d[0], d[1]))
az = math.degrees(math.atan2(d[0], d[1])) % 360.0
print(ve[0], ve[1], P[0,0], P[1,1], Pv[0,0], Pv[1,1], math.radians(az), sd)
)PY";
    const auto ref = oracle::python(script, in);
    ASSERT_EQ(ref.size(), 8u);
    EXPECT_NEAR(g_sKf.xo[2], ref[0], 1e-9);
    EXPECT_NEAR(g_sKf.xo[3], ref[1], 1e-9);
    EXPECT_NEAR(g_sKf.Po[0], ref[2], 1e-9);
    EXPECT_NEAR(g_sKf.Po[7], ref[3], 1e-9);
    EXPECT_NEAR(g_sKf.Po[14], ref[4], 1e-9);
    EXPECT_NEAR(g_sKf.Po[21], ref[5], 1e-9);
    EXPECT_NEAR(g_sKf.xo[4], ref[6] - 0.25 - 2 * kPi, 1e-9);  // 301 deg - offset, wrapped
    EXPECT_NEAR(std::sqrt(g_sKf.Po[28]), ref[7], 1e-9);

    // A heading offset that is not finite counts as 0.
    const double expected = ref[6] - 2 * kPi;
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        set_.headingOffset = bad;
        PostProc_FloatFilter(&r, &set_);
        EXPECT_NEAR(g_sKf.xo[4], expected, 1e-9) << bad;
    }
    // A base at the centre of the Earth: the input position is (0, 0).
    std::memset(r.pos.basePos, 0, sizeof r.pos.basePos);
    PostProc_FloatFilter(&r, &set_);
    EXPECT_EQ(g_sKf.xo[0], 0.0);
    EXPECT_EQ(g_sKf.xo[1], 0.0);
}

TEST_F(PostProc, BestChoiceBetweenGnssAndIns) {
    set_.mode = 2;
    struct Case {
        const char* name;
        double dt;  // INS output time - solution time (s)
        int insStatus;
        int rtkStatus;
        double insSd;  // each INS position deviation (m)
        bool replaced;
        int stat;       // best status when replaced
        int axis = -1;  // 0-2: insSd on that axis only (others 0.01), at latitude and longitude 0
    } cases[] = {
        {"float, INS 0.5 ms away", 0.0005, 5, 2, 0.15, true, 1},
        {"INS deviations large", 0.0005, 3, 2, 0.5, true, 2},
        {"INS variance 0.25 in every axis", 0.0005, 3, 2, 0.25, true, 2},
        // At latitude and longitude 0 east is ECEF y, north z and up x: each axis is judged alone.
        {"INS variance 0.25 east only", 0.0, 3, 2, 0.25, true, 2, 0},
        {"INS variance 0.25 north only", 0.0, 3, 2, 0.25, true, 2, 1},
        {"INS variance 0.25 up only", 0.0, 3, 2, 0.25, true, 2, 2},
        {"INS variance 0.15 up only", 0.0, 3, 2, 0.15, true, 1, 2},
        {"INS 2 ms away", 0.002, 5, 2, 0.3, false, 0},
        {"INS 1.1 ms away", -0.0011, 5, 2, 0.3, false, 0},
        {"INS status 1", 0.0, 1, 2, 0.3, false, 0},
        {"INS status 8", 0.0, 8, 2, 0.3, false, 0},
        {"fixed, variances within INS", 0.0, 3, 1, 0.3, false, 0},
        {"fixed, variances above INS", 0.0, 3, 1, 0.001, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolutionRecord& r = Solution(300.0, c.rtkStatus, 1, 30.0, 0.01f);
        ins_output ins{};
        ins.week = kWeek;
        ins.sow = 300.0 + c.dt;
        ins.status = c.insStatus;
        ins.point.pos[0] = base_geo_[0] + 1e-6;
        ins.point.pos[1] = base_geo_[1] - 2e-6;
        ins.point.pos[2] = 310.0;
        for (int k = 0; k < 3; ++k) ins.point.sd[2][k] = c.axis < 0 || c.axis == k ? c.insSd : 0.01;
        if (c.axis >= 0) ins.point.pos[0] = ins.point.pos[1] = 0.0;
        for (int k = 0; k < 3; ++k) ins.point.sd[0][k] = 1.0;  // heading 1 rad: the GNSS heading stays
        PostProc_GetBest(&r, &set_, &ins);
        EXPECT_TRUE(Same(r.headingBest, r.heading));
        if (!c.replaced) {
            EXPECT_TRUE(Same(r.posBest, r.pos));
            continue;
        }
        double want[3];
        pos2ecef(ins.point.pos, want);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.posBest.sol.rr[k], want[k], 1e-6);
        EXPECT_EQ(r.posBest.sol.source, 3);
        EXPECT_EQ(r.posBest.sol.stat, c.stat);
        // diag(sd) turned into ECEF keeps its trace.
        EXPECT_NEAR(r.posBest.sol.qr[0] + r.posBest.sol.qr[1] + r.posBest.sol.qr[2],
                    ins.point.sd[2][0] + ins.point.sd[2][1] + ins.point.sd[2][2], 1e-5);
    }
    // No INS output: the raw entries.
    SolutionRecord& r = Solution(301.0, 2, 2);
    PostProc_GetBest(&r, &set_, nullptr);
    EXPECT_TRUE(Same(r.posBest, r.pos));
    EXPECT_TRUE(Same(r.headingBest, r.heading));
    // A float heading: the INS heading and pitch over the antenna distance.
    ins_output ins{};
    ins.sow = 301.0;
    ins.status = 3;
    ins.point.att[1] = 0.02;
    ins.point.att[2] = 250 * kD2R;
    ins.point.pos[0] = base_geo_[0];
    ins.point.pos[1] = base_geo_[1];
    ins.point.sd[0][0] = ins.point.sd[0][1] = ins.point.sd[0][2] = 0.01;
    ins.point.sd[2][0] = ins.point.sd[2][1] = ins.point.sd[2][2] = 0.01;
    PostProc_GetBest(&r, &set_, &ins);
    double dr[3], geo[3], d[3];
    for (int i = 0; i < 3; ++i) dr[i] = r.headingBest.sol.rr[i] - r.headingBest.basePos[i];
    ecef2pos(r.headingBest.basePos, geo);
    ecef2enu(geo, dr, d);
    const double L = std::sqrt(1.2 * 1.2 + 0.1 * 0.1);
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), L, 1e-9);
    EXPECT_NEAR(std::atan2(d[0], d[1]), 250 * kD2R - 2 * kPi, 1e-9);
    EXPECT_NEAR(std::asin(d[2] / L), 0.02, 1e-9);
    EXPECT_EQ(r.headingBest.sol.source, 3);
    EXPECT_EQ(r.headingBest.sol.stat, 1);
}

// The INS heading's status is judged on each axis of its deviations alone: the
// heading entry's origin at latitude and longitude 0 puts east on ECEF y, north on
// z and up on x.
TEST_F(PostProc, BestHeadingStatusFromEachAttitudeDeviation) {
    set_.mode = 2;
    const struct {
        int axis;
        double sd;
        int stat;
    } rows[] = {{0, 0.25, 2}, {1, 0.25, 2}, {2, 0.25, 2}, {0, 0.15, 1}, {1, 0.15, 1}, {2, 0.15, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "axis " << row.axis << " deviation " << row.sd);
        SolutionRecord& r = Solution(302.0, 2, 2);  // a float heading: the INS one replaces it
        SolutionBlock& h = r.heading;
        const double origin[3] = {6378137.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            h.sol.rr[i] += origin[i] - h.basePos[i];
            h.basePos[i] = origin[i];
        }
        ins_output ins{};
        ins.week = kWeek;
        ins.sow = 302.0;
        ins.status = 3;
        ins.point.pos[0] = base_geo_[0];
        ins.point.pos[1] = base_geo_[1];
        for (int k = 0; k < 3; ++k) {
            ins.point.sd[0][k] = k == row.axis ? row.sd : 0.01;
            ins.point.sd[2][k] = 0.01;
        }
        PostProc_GetBest(&r, &set_, &ins);
        EXPECT_EQ(r.headingBest.sol.source, 3);
        EXPECT_EQ(r.headingBest.sol.stat, row.stat);
    }
}

TEST_F(PostProc, InsOutputOfTheEpochIsKeptUntilItsEpochIsPast) {
    // Status 1 throughout: not navigating, nothing is waited for.
    struct Step {
        const char* name;
        std::vector<std::pair<double, int>> queued;  // records queued first: time, status
        double request;
        double wantSow;  // the record given (below 0: none)
        int wantStatus;
    } steps[] = {
        {"empty queue", {}, 10.0, -1, 0},
        {"the epoch's record, older ones dropped",
         {{9.0, 1}, {9.5, 1}, {10.0005, 1}, {10.5, 1}},
         10.0,
         10.0005,
         1},
        {"a second caller of the epoch finds it again", {}, 10.0, 10.0005, 1},
        {"the later record kept for its own epoch", {}, 10.5, 10.5, 1},
        {"two records of one epoch: the newer", {{11.0, 8}, {11.0, 9}}, 11.0, 11.0, 9},
        {"only older records", {{11.5, 1}, {11.9, 1}}, 12.0, -1, 0},
        {"a record ahead of the epoch asked for", {{13.0, 1}}, 12.5, -1, 0},
        {"is there for its own epoch", {}, 13.0, 13.0, 1},
        // After a jump back in time (a new week) the old time's records are not taken.
        {"the new week's first epoch", {{604799.0, 1}, {0.0, 1}}, 0.0, 0.0, 1},
        {"the next epoch", {{1.0, 1}}, 1.0, 1.0, 1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        for (auto [t, status] : st.queued) {
            ins_output o{};
            o.sow = t;
            o.status = status;
            g_queue.push_back(o);
        }
        const ins_output* got = PostProc_GetInsOut(st.request);
        EXPECT_TRUE(g_queue.empty());
        if (st.wantSow < 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->sow, st.wantSow);
        EXPECT_EQ(got->status, st.wantStatus);
    }
    PostProc_RegisterInsPop(nullptr);
    EXPECT_EQ(PostProc_GetInsOut(1.0), nullptr);
}

// While the INS navigates, the epoch's record queued a moment after the request
// (the IMU task's sample covering the epoch came late) is still the epoch's.
TEST_F(PostProc, TheEpochsInsOutputIsWaitedForWhileTheInsNavigates) {
    struct Case {
        const char* name;
        int status;       // of the previous epoch's record
        double previous;  // its time (the epoch is at 21.0)
        bool found;
    } cases[] = {
        {"navigating", 3, 20.0, true},
        {"navigating at 10 Hz", 3, 20.9, true},
        {"aligning", 1, 20.0, false},
        {"previous record 2 s old", 3, 19.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_queue.clear();
        PostProc_RegisterInsPop(Pop);  // nothing kept from the case before
        ins_output prev{};
        prev.sow = c.previous;
        prev.status = c.status;
        g_queue.push_back(prev);
        ASSERT_NE(PostProc_GetInsOut(c.previous), nullptr);
        g_late = ins_output{};
        g_late.sow = 21.0;
        g_late.status = c.status;
        g_lateArmed = true;
        const ins_output* got = PostProc_GetInsOut(21.0);
        EXPECT_EQ(got != nullptr, c.found);
    }
}

}  // namespace
