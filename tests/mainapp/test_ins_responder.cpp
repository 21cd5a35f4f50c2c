// The INS responder's deviations: the spread of the INS-minus-truth differences
// its corrections measured (attitude, velocity, position), over the last twenty,
// never below the floors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mainapp/ins_responder.h"

namespace {

constexpr double kTruthPos[3] = {-2244907.76, 4706547.00, 3660586.53};

InsResponder Responder() {
    return InsResponder(
        nullptr,
        [](double, InsTruthSample* out) {
            std::memcpy(out->pos, kTruthPos, sizeof out->pos);
            std::memset(out->vel, 0, sizeof out->vel);
            const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::memcpy(out->C, I, sizeof out->C);
            return true;
        },
        InsResponderOptions{});
}

// An update whose INS is off the truth by dp (m) on x and dv (m/s) on z.
IgtUpdateRecord Update(double t, double dp, double dv) {
    IgtUpdateRecord u{};
    u.recordTime = t;
    std::memcpy(u.pos, kTruthPos, sizeof u.pos);
    u.pos[0] += dp;
    u.vel[2] = dv;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(u.att, I, sizeof u.att);
    return u;
}

TEST(InsResponder, DeviationsAreTheMeasuredSpreadOfTheLastTwentyCorrections) {
    InsResponder r = Responder();
    IgtAlignRecord a{};
    IgtInitRecord init;
    ASSERT_TRUE(r.makeInit(a, &init));
    const double floors[3] = {1e-5, 1e-3, 1e-3};  // attitude, velocity, position
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(init.sd[g][i], floors[g]) << g << i;

    IgtCorrectionRecord c;
    struct Step {
        int count;
        double dp, dv;    // alternating in sign
        double sdp, sdv;  // then expected: position x, velocity z
    };
    const Step steps[] = {
        {10, 0.02, 0.004, 0.02, 0.004},
        {10, 0.04, 0.0, std::sqrt((0.02 * 0.02 + 0.04 * 0.04) / 2), std::sqrt(0.004 * 0.004 / 2)},
        {20, 0.0, 0.0, 1e-3, 1e-3},  // the old ones have left the window
    };
    double t = 100.0;
    for (const Step& s : steps) {
        for (int n = 0; n < s.count; ++n) {
            const double sign = n % 2 ? -1.0 : 1.0;
            ASSERT_TRUE(r.makeCorrection(Update(t += 1.0, sign * s.dp, sign * s.dv), &c));
        }
        EXPECT_NEAR(c.sd[2][0], s.sdp, 1e-9);  // differences of ECEF positions
        EXPECT_EQ(c.sd[2][1], 1e-3);
        EXPECT_EQ(c.sd[2][2], 1e-3);
        EXPECT_NEAR(c.sd[1][2], s.sdv, 1e-12);
        EXPECT_EQ(c.sd[1][0], 1e-3);
        EXPECT_EQ(c.sd[0][0], 1e-5);
    }
}

}  // namespace
