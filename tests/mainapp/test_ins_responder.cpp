// The INS responder: its deviations are the INS-minus-truth difference it
// measured, lightly smoothed, in every triple the module reads (never below the
// floors); with the GNSS gate it corrects only at epochs whose GNSS solution was
// computed and GNSS is not ignored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_engine.h"
#include "mainapp/ins_responder.h"

namespace {

constexpr double kTruthPos[3] = {-2244907.76, 4706547.00, 3660586.53};

bool Truth(double, InsTruthSample* out) {
    std::memcpy(out->pos, kTruthPos, sizeof out->pos);
    std::memset(out->vel, 0, sizeof out->vel);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out->C, I, sizeof out->C);
    return true;
}

// An update whose INS is off the truth by dp (m) on x and dv (m/s) on z.
IgtUpdateRecord Update(double t, double dp, double dv) {
    IgtUpdateRecord u{};
    u.recordTime = t;
    u.kindsDue = UPT_POS | UPT_VEL;
    std::memcpy(u.pos, kTruthPos, sizeof u.pos);
    u.pos[0] += dp;
    u.vel[2] = dv;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(u.att, I, sizeof u.att);
    return u;
}

double Norm(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

TEST(InsResponder, DeviationsFollowTheLatestMeasuredDifference) {
    InsResponder r(nullptr, Truth, InsResponderOptions{});
    IgtAlignRecord a{};
    IgtInitRecord init;
    ASSERT_TRUE(r.makeInit(a, &init));
    const double floors[3] = {1e-5, 1e-3, 1e-3};  // attitude, velocity, position
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(init.sd[g][i], floors[g % 3]) << g << i;

    IgtCorrectionRecord c;
    struct Step {
        int count;
        double dp, dv;    // the differences of each of count corrections
        double sdp, sdv;  // then expected: position x, velocity z
    };
    const double mid = std::sqrt(0.5 * 0.2 * 0.2 + 0.5 * 0.02 * 0.02);
    const Step steps[] = {
        {3, 0.02, 0.004, 0.02, 0.004},               // steady
        {1, 0.2, 0.0, mid, 0.004 / std::sqrt(2.0)},  // a jump counts half at once
        {5, 0.0, 0.0, mid / std::sqrt(32.0), 1e-3},  // and fades by half at each answer
    };
    double t = 100.0;
    for (const Step& s : steps) {
        for (int n = 0; n < s.count; ++n) ASSERT_TRUE(r.makeCorrection(Update(t += 1.0, s.dp, s.dv), &c));
        SCOPED_TRACE(s.dp);
        EXPECT_NEAR(c.sd[2][0], s.sdp, 1e-9);  // differences of ECEF positions
        EXPECT_EQ(c.sd[2][1], 1e-3);
        EXPECT_NEAR(c.sd[1][2], s.sdv, 1e-12);
        EXPECT_EQ(c.sd[0][0], 1e-5);
        // The same differences in east, north, up (triples 4-6): the rotation keeps the size.
        EXPECT_NEAR(Norm(c.sd[5]), Norm(c.sd[2]), 2e-3);
        EXPECT_NEAR(Norm(c.sd[4]), Norm(c.sd[1]), 2e-3);
        // Growth between answers (an answer a second): without set IMU errors only
        // the ECEF position's, at the velocity deviation; the bias triples the status reads.
        for (int k : {6, 7, 9, 10}) EXPECT_EQ(Norm(c.sd[k]), 0.0) << k;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.sd[8][i], 2.0 * c.sd[1][i], 1e-12) << i;
        EXPECT_EQ(c.sd[11][0], 1e-5);
        EXPECT_EQ(c.sd[12][0], 1e-3);
    }
    // An x offset at this place is mostly west and south (longitude 115 deg, latitude 35 deg).
    ASSERT_TRUE(r.makeCorrection(Update(t += 1.0, 1.0, 0.0), &c));
    double e[3];
    const double lat = std::atan2(kTruthPos[2], std::hypot(kTruthPos[0], kTruthPos[1]));
    const double lon = std::atan2(kTruthPos[1], kTruthPos[0]);
    e[0] = std::fabs(std::sin(lon));
    e[1] = std::fabs(std::sin(lat) * std::cos(lon));
    e[2] = std::fabs(std::cos(lat) * std::cos(lon));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.sd[5][i], std::sqrt(0.5) * e[i], 0.01) << i;
}

// A correction with GNSS of a known week makes the saved alignment of the truth
// the INS was put on: its position, its attitude in the local level frame, the
// set IMU errors as the biases; an answer without GNSS keeps the last one.
TEST(InsResponder, KeepsTheSavedAlignmentAtEachCorrectionWithGnss) {
    const double euler[3] = {0.1, -0.05, 1.2};  // roll, pitch, yaw
    auto truth = [&](double, InsTruthSample* out) {
        std::memcpy(out->pos, kTruthPos, sizeof out->pos);
        std::memset(out->vel, 0, sizeof out->vel);
        double Cbn[9], Cen[9];
        euler2ctm(euler, Cbn);
        calc_ctm_ecef2enu(kTruthPos, Cen);
        for (int i = 0; i < 3; ++i)  // body to ECEF: Cen^T Cbn
            for (int j = 0; j < 3; ++j)
                out->C[3 * i + j] = Cen[i] * Cbn[j] + Cen[3 + i] * Cbn[3 + j] + Cen[6 + i] * Cbn[6 + j];
        return true;
    };
    InsResponderOptions opt;
    opt.gyroBias[2] = 1e-5;
    opt.accBias[0] = 0.01;
    InsResponder r(nullptr, truth, opt);
    IgtCorrectionRecord c;
    ASSERT_TRUE(r.makeCorrection(Update(300.0, 0.1, 0.0), &c));
    EXPECT_EQ(r.savedAlign().weekAtt, 0) << "no week known yet";
    r.noteGnss(300.0, true, 2300);
    ASSERT_TRUE(r.makeCorrection(Update(301.0, 0.1, 0.0), &c));
    ASSERT_TRUE(r.makeCorrection(Update(302.0, 0.3, 0.0), &c, false));
    const InsSavedAlign& a = r.savedAlign();
    EXPECT_EQ(a.weekAtt, 2300);
    EXPECT_EQ(a.weekImu, 2300);
    EXPECT_EQ(a.timeAtt, 301.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.pos[i], kTruthPos[i]);
        EXPECT_NEAR(a.euler[i], euler[i], 1e-9) << i;
        EXPECT_GE(a.eulerSd[i], 1e-5);
        EXPECT_EQ(a.gyroBias[i], opt.gyroBias[i]);
        EXPECT_EQ(a.accBias[i], opt.accBias[i]);
    }
}

// The responder on an in-memory transfer record: what answers an update at t.
class GatedResponder : public ::testing::Test {
  protected:
    void SetUp() override {
        *tr_ = igt_transfer{};
        InsResponderOptions opt;
        opt.gnssGated = true;
        r_ = std::make_unique<InsResponder>(tr_.get(), Truth, opt);
    }
    void Send(double t) {
        tr_->update = Update(t, 0.5, 0.1);
        tr_->update.newData = 1;
        r_->poll();
    }
    // The correction written, if any (taken).
    bool Answer(IgtCorrectionRecord* c) {
        if (tr_->correction.newData != 1) return false;
        *c = tr_->correction;
        tr_->correction.newData = 0;
        return true;
    }

    std::unique_ptr<igt_transfer> tr_ = std::make_unique<igt_transfer>();
    std::unique_ptr<InsResponder> r_;
};

TEST_F(GatedResponder, CorrectsOnlyWhereTheEpochsGnssSolutionWasComputed) {
    struct Case {
        const char* name;
        double noteAt;  // time of the GNSS epoch noted (below 0: none)
        bool computed;
        bool ignore;     // INSIGNOREGNSS
        bool corrected;  // the answer carries the correction
    };
    const Case cases[] = {
        {"solution computed", 200.0, true, false, true},
        {"solution a few ms off the update", 200.004, true, false, true},
        {"no solution", 200.0, false, false, false},
        {"INSIGNOREGNSS", 200.0, true, true, false},
        {"only a later epoch came", 201.0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        r_->setIgnoreGnss(c.ignore);
        Send(200.0);
        IgtCorrectionRecord got;
        // Ignoring GNSS needs no verdict; otherwise the answer waits for one.
        EXPECT_EQ(Answer(&got), c.ignore) << "answered before the epoch's GNSS was known";
        if (c.noteAt >= 0) r_->noteGnss(c.noteAt, c.computed);
        if (!c.ignore) {
            ASSERT_TRUE(Answer(&got));
        }
        EXPECT_EQ(got.correctionTime, 200.0);
        EXPECT_EQ(got.corrGroups != 0, c.corrected);
        EXPECT_EQ(got.updateKinds != 0, c.corrected);
        EXPECT_EQ(got.status72 == 2, c.corrected);
        EXPECT_EQ(got.dx[0] != 0.0, c.corrected);
        // Either way the deviations are what was measured.
        EXPECT_NEAR(Norm(got.sd[2]), 0.5, 1e-5);
        EXPECT_NEAR(Norm(got.sd[5]), 0.5, 1e-5);
        EXPECT_EQ(r_->counts().freeRunning, c.corrected ? 0 : 1);
    }
}

TEST_F(GatedResponder, AnUpdateWithoutAnyGnssVerdictIsAnsweredFreeAfterItsWait) {
    Send(300.0);
    IgtCorrectionRecord got;
    EXPECT_FALSE(Answer(&got));
    usleep(900 * 1000);
    r_->poll();
    ASSERT_TRUE(Answer(&got));
    EXPECT_EQ(got.corrGroups, 0);
    EXPECT_EQ(got.correctionTime, 300.0);
}

}  // namespace
