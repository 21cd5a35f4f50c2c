// Receiver time from navigation data: the two candidates that subframe times
// confirm, on the platform's manual clock (6 s between subframe boundaries,
// ageing in whole seconds once half a second has passed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gnss/gtime.h"
#include "platform/clock.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"

namespace {

constexpr int64_t kStartUs = 1'000'000'000'000LL;
constexpr int kWeek = 2300;

class NavTime : public ::testing::Test {
  protected:
    void SetUp() override {
        clockSetManual(kStartUs);
        raw_.reset(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
        NavTime_ResetBadUpdates();
    }
    void TearDown() override { clockSetReal(); }

    static GnssTime Full(double sow) { return gpst2time(kWeek, sow); }
    static GnssTime Weekless(double sow) { return gpst2time(0, sow); }
    void Advance(double s) { clockAdvanceUs(static_cast<int64_t>(s * 1e6)); }
    NavTimeCandidates Snap() {
        NavTimeCandidates c;
        NavTime_Snapshot(raw_.get(), &c);
        return c;
    }
    double Sow(int i) { return time2gpst(Snap().time[i], nullptr); }

    struct Free {
        void operator()(RawState* r) const { std::free(r); }
    };
    std::unique_ptr<RawState, Free> raw_;
};

TEST_F(NavTime, SixSatellitesGiveOneCandidateThatTheNextBoundaryAdvances) {
    for (int sv = 0; sv < 6; sv++) {
        updatetime(raw_.get(), Full(600.0));
        Advance(0.05);  // six reports within half a second: no ageing
    }
    NavTimeCandidates c = Snap();
    EXPECT_EQ(c.count[0], 6u);
    EXPECT_EQ(c.count[1], 0u);
    // Subframe 2 (weekless) of the next boundary, 6 s after the first report.
    Advance(6.0 - 0.3);
    updatetime(raw_.get(), Weekless(606.0));
    c = Snap();
    EXPECT_EQ(c.count[0], 2u) << "aged to 1, then confirmed";
    EXPECT_DOUBLE_EQ(Sow(0), 606.0);
    EXPECT_EQ(c.tick[0], static_cast<uint64_t>(tickgetus()));
}

TEST_F(NavTime, ACandidateAgedOverASecondAdvancesByWholeSecondsAndRestartsItsCount) {
    for (int sv = 0; sv < 3; sv++) updatetime(raw_.get(), Full(600.0));
    ASSERT_EQ(Snap().count[0], 3u);
    Advance(1.2);  // ages by one whole second
    updatetime(raw_.get(), Full(601.0));
    NavTimeCandidates c = Snap();
    EXPECT_EQ(c.count[0], 2u) << "aged to 1, then confirmed";
    EXPECT_EQ(c.count[1], 0u);
    EXPECT_DOUBLE_EQ(Sow(0), 601.0);
}

TEST_F(NavTime, FullTimesConfirmWithinATenthOrTakeTheFreeSlot) {
    struct Case {
        double offset;
        uint32_t count0, count1;
    };
    for (const Case& k : {Case{0.05, 2, 0}, Case{-0.05, 2, 0}, Case{0.15, 1, 1}, Case{-0.15, 1, 1}}) {
        SetUp();
        updatetime(raw_.get(), Full(1200.0));
        updatetime(raw_.get(), Full(1200.0 + k.offset));
        NavTimeCandidates c = Snap();
        EXPECT_EQ(c.count[0], k.count0) << k.offset;
        EXPECT_EQ(c.count[1], k.count1) << k.offset;
    }
}

TEST_F(NavTime, ThirdConfirmationOfOneDropsTheOther) {
    updatetime(raw_.get(), Full(100.0));
    updatetime(raw_.get(), Full(100.0));
    updatetime(raw_.get(), Full(100.0));
    updatetime(raw_.get(), Full(107.0));  // a wrong satellite takes slot 1
    updatetime(raw_.get(), Full(107.0));
    EXPECT_EQ(Snap().count[0], 3u);
    EXPECT_EQ(Snap().count[1], 2u);
    updatetime(raw_.get(), Full(107.0));  // slot 1 reaches 3
    EXPECT_EQ(Snap().count[0], 0u);
    EXPECT_EQ(Snap().count[1], 3u);
}

TEST_F(NavTime, WeeklessTimeJustAfterRolloverConfirmsTheCandidateOfThePreviousWeek) {
    updatetime(raw_.get(), Full(604799.97));
    updatetime(raw_.get(), Weekless(0.02));
    EXPECT_EQ(Snap().count[0], 2u);
    // A weekless time never becomes a candidate.
    NavTime_ClearCounts(raw_.get());
    updatetime(raw_.get(), Weekless(0.02));
    EXPECT_EQ(Snap().count[0], 0u);
    EXPECT_EQ(Snap().count[1], 0u);
}

TEST_F(NavTime, ThreeContradictionsOfTwoHeldCandidatesDropBoth) {
    updatetime(raw_.get(), Full(100.0));
    updatetime(raw_.get(), Full(200.0));
    updatetime(raw_.get(), Full(300.0));
    updatetime(raw_.get(), Full(400.0));
    EXPECT_EQ(Snap().count[0], 1u);
    EXPECT_EQ(Snap().count[1], 1u);
    updatetime(raw_.get(), Full(500.0));
    EXPECT_EQ(Snap().count[0], 0u);
    EXPECT_EQ(Snap().count[1], 0u);
}

// Eleven weekless contradictions of two held candidates once left the module
// without navigation time for good: every later call dropped both candidates
// before one could be confirmed.  The run of contradictions now ends with the
// drop, and a consistent run confirms again.
TEST_F(NavTime, AfterElevenContradictionsAConsistentRunConfirmsAgain) {
    updatetime(raw_.get(), Full(100.0));
    updatetime(raw_.get(), Full(200.0));
    for (int i = 0; i < 11; i++) updatetime(raw_.get(), Weekless(300.0 + i));
    EXPECT_EQ(NavTime_BadUpdates(), 11);
    for (int i = 0; i < 6; i++) updatetime(raw_.get(), Full(1000.0));
    EXPECT_EQ(NavTime_BadUpdates(), 0);
    EXPECT_EQ(Snap().count[0], 6u);
    EXPECT_DOUBLE_EQ(Sow(0), 1000.0);
}

}  // namespace
