// tINSRLT's tick: the phase error against the nearer interval boundary, the step
// across a week rollover, the interval taken from the INS subscriptions about once
// a second (published with its rate), one gathered instant per tick, the task
// ending at once without an IMU or without its timer, and nothing gathered while a
// firmware update runs (the task on the simulated board's timer, in real time).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "hal/hal_state.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/receive/imu_task.h"
#include "ptl/sensor_records.h"
#include "hal/output/ins_result.h"
#include "hal/output/schedule.h"
#include "hal/startup.h"
#include "ptl/command_tables.h"
#include "imu_clock_test.h"
#include "ins/ins_context.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "sim/board_bus.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "source/event_timer.h"
#include "hal_record.h"

namespace {

class InsRlt : public ::testing::Test {
  protected:
    void SetUp() override {
        tracelevel(1);
        ASSERT_EQ(DBLinkInitial(), 0);
        list_ = DBLink_Get();
        dlink_emptyFF(list_);
        ProcOutCtl_ResetInsMinIntv();
        hal_.Bare();
        ins_.reset(new nav_context{});
        ins_->config.imu.rate = 100.0;
        hal_->ins = ins_.get();
        hal_->dataQueue = ProcDATA_Init();
        ASSERT_NE(hal_->dataQueue, nullptr);
        hal_->stateLock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
        // The last GNSS solution: the gathered weeks come from it (no INS result queued).
        Solution sol{};
        sol.time = gpst2time(2300, 604797.0);
        sol.stat = 5;
        std::memcpy(hal_->solution, &sol, sizeof sol);
        ProcRcv_ImuResetForTest();
    }
    void TearDown() override {
        ProcDATA_DeInit(hal_->dataQueue);
        semDelete(hal_->stateLock);
        hal_.Release();
        dlink_emptyFF(list_);
        DBLinkDeInit(list_);
    }
    void Subscribe(int logIndex, int trigger, int periodMs) {
        LogSubscription e{};
        e.active = 1;
        e.port = 5;
        e.logIndex = static_cast<uint16_t>(logIndex);
        e.trigger = static_cast<uint8_t>(trigger);
        e.period = static_cast<uint16_t>(periodMs);
        ASSERT_EQ(dlink_append_last(list_, &e), 0);
    }
    // Clock model such that the tick `now` reads as the GPS time `gpsUs` (us since
    // the GnssTime origin); ticks are then taken at now + k * step.
    int64_t Anchor(double gpsUs) {
        const int64_t now = tickgetus();
        LoadClockModel(true, gpsUs - static_cast<double>(now));
        return now;
    }
    // Ticks from `first` (us of tick) every `stepUs`, jittered by `jitterUs`.
    void Run(InsRltTickState* st, int64_t first, double stepUs, int n, double jitterUs = 0) {
        for (int i = 0; i < n; ++i)
            InsRlt_Tick(nullptr, st, nullptr,
                        first + static_cast<int64_t>(std::llround(i * stepUs + ((i % 3) - 1) * jitterUs)));
    }
    DBLink* list_ = nullptr;
    HalRecord hal_;
    std::unique_ptr<nav_context> ins_;
};

struct GatheredInstant {
    int week;
    double sow;
};
// The timed INS records queued so far (queue 1005), oldest first.
std::vector<GatheredInstant> TakeGathered() {
    std::vector<GatheredInstant> out;
    InsPvaRecord r;
    while (ProcDATA_Pop_Msg(g_pHal->dataQueue, kDataQueuePvaTimedId, &r, sizeof r) == 1) {
        EXPECT_EQ(r.timed, 1);
        out.push_back({r.week, r.sow});
    }
    return out;
}

double GpsUs(int week, double sow) {
    GnssTime t = gpst2time(week, std::floor(sow));
    return static_cast<double>(t.time) * 1e6 + (sow - std::floor(sow)) * 1e6;
}

}  // namespace

TEST(InsRltMath, PhaseErrorIsAgainstTheNearerBoundary) {
    struct Case {
        double us, interval, want;
    } cases[] = {{1e12 + 30, 10000, 30},       {1e12 + 6000, 10000, -4000}, {1e12 + 5000, 10000, 5000},
                 {1e12 + 5001, 10000, -4999},  {1e12 - 30, 10000, -30},     {1e12 + 400000, 1e6, 400000},
                 {1e12 + 600000, 1e6, -400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_NEAR(InsRlt_PhaseError(c.us, c.interval), c.want, 1e-3);
    }
    // The correction handed to the timer is the negated error: 30 us late gives -30.
    EXPECT_NEAR(-InsRlt_PhaseError(1e12 + 30, 10000), -30, 1e-3);
    EXPECT_NEAR(InsRlt_Step(604799.99, 0.0), 0.01, 1e-9);
    EXPECT_NEAR(InsRlt_Step(10.0, 10.05), 0.05, 1e-9);
}

TEST_F(InsRlt, WeekRolloverIsOneStepNotADiscontinuity) {
    const int64_t now = Anchor(GpsUs(2300, 604797.0) + 20);  // 20 us late
    InsRltTickState st;
    std::vector<bool> disc;
    for (int i = 0; i < 6; ++i) {
        InsRlt_Tick(nullptr, &st, nullptr, now + i * 1000000);
        disc.push_back(st.discontinuous);
        EXPECT_TRUE(st.gathered);
        EXPECT_NEAR(st.lastPhaseUs, 20, 1);
    }
    EXPECT_EQ(disc, std::vector<bool>(6, false));
    const auto got = TakeGathered();
    ASSERT_EQ(got.size(), 6u);
    const double want[6][2] = {{2300, 604797}, {2300, 604798}, {2300, 604799},
                               {2301, 0},      {2301, 1},      {2301, 2}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i].week, want[i][0]);
        EXPECT_NEAR(got[i].sow, want[i][1], 1e-9);
    }
}

TEST_F(InsRlt, NoInsSubscriptionKeepsOneSecondAndOneGatherPerSecond) {
    const int64_t now = Anchor(GpsUs(2300, 1000.0));
    InsRltTickState st;
    Run(&st, now, 1e6, 5, 50);
    EXPECT_DOUBLE_EQ(st.interval, 1.0);
    const auto got = TakeGathered();
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i].sow, 1000.0 + i, 1e-9);
}

TEST_F(InsRlt, OnTimeSubscriptionIsTakenOnTheSecondTickAndPublished) {
    Subscribe(202, kTrigOnTime, 50);
    const int64_t now = Anchor(GpsUs(2300, 500.0));
    InsRltTickState st;
    // The first tick only notes its time; the next, 1 s later, is not more than 1 s
    // after it: the interval comes on the third tick (2 s).
    Run(&st, now, 1e6, 2);
    EXPECT_DOUBLE_EQ(st.interval, 1.0);
    InsRlt_Tick(hal_.get(), &st, nullptr, now + 2000000);
    EXPECT_DOUBLE_EQ(st.interval, 0.05);
    EXPECT_DOUBLE_EQ(hal_->insInterval, 0.05);
    EXPECT_EQ(hal_->insRate, 20);
    TakeGathered();
    // From there the ticks fall every 0.05 s: consecutive multiples, none missing.
    Run(&st, now + 2050000, 50000, 40, 40);
    const auto got = TakeGathered();
    ASSERT_EQ(got.size(), 40u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i].sow, 502.05 + 0.05 * i, 1e-9) << i;
}

TEST_F(InsRlt, SkippedInstantIsTracedAndNotAdjusted) {
    const int64_t now = Anchor(GpsUs(2300, 100.0));
    InsRltTickState st;
    Run(&st, now, 1e6, 3);
    InsRlt_Tick(nullptr, &st, nullptr, now + 5000000);  // 3 s skipped
    EXPECT_TRUE(st.discontinuous);
    EXPECT_TRUE(st.gathered);
}

TEST_F(InsRlt, NoClockModelGathersNothing) {
    LoadClockModel(false, 0);
    InsRltTickState st;
    InsRlt_Tick(nullptr, &st, nullptr, tickgetus());
    EXPECT_FALSE(st.gathered);
    EXPECT_TRUE(TakeGathered().empty());
}

namespace {
std::atomic<int32_t> g_zeroBias{0};  // the last zero bias handed to the timer (ticks)
int RecordZeroBias(TimerUnit*, int32_t ticks) {
    g_zeroBias = ticks;
    return 0;
}
}  // namespace

// The phase error is corrected by its negative: ticks all 30 us late move the
// timer's phase by -30 us.  A tick served late does not set the phase: the
// correction takes the median phase error of the ticks since the last one (1 s
// ticks: 30, 30, then 2,030 us late; and phases astride the half-second
// boundary, the last tick 2 ms late).
TEST_F(InsRlt, PhaseErrorIsCorrectedByItsNegativeAndALateTickDoesNotSetIt) {
    TimerOps ops = *BoardSim_TimerOps();
    ops.updateZeroBias = RecordZeroBias;
    timerRegister(&ops);
    EpitInfo* timer = Epit_Init();
    ASSERT_NE(timer, nullptr);
    const double hz = timerFrequency(timer->timer);
    struct Case {
        double late[3];
        double want;
    } cases[] = {{{30, 30, 30}, -30}, {{30, 30, 2030}, -30}, {{499980, 500010, 502000}, 499990}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        g_zeroBias = 0;
        const int64_t now = Anchor(GpsUs(2300, 500.0));
        InsRltTickState st;
        for (int i = 0; i < 3; ++i)
            InsRlt_Tick(nullptr, &st, timer, now + i * 1000000 + static_cast<int64_t>(c.late[i]));
        EXPECT_EQ(g_zeroBias.load(), std::lround(c.want * 1e-6 * hz));
        TakeGathered();
    }
    Epit_DeInit(timer);
    timerRegister(BoardSim_TimerOps());
}

TEST_F(InsRlt, EndsAtOnceWithoutAnImu) {
    for (int type : {-1, 0}) {
        hal_->config.imuType = type;
        ProcPackDist_InsResult(hal_.get());  // returns: nothing to wait for
    }
    EXPECT_TRUE(TakeGathered().empty());
}

TEST_F(InsRlt, ClearedRunFlagClosesTheTimerAndEnds) {
    hal_->config.imuType = 13;
    hal_->runFlag = 0;
    ConsoleCapture cap;
    ProcPackDist_InsResult(hal_.get());
    const std::string text = cap.text();
    EXPECT_TRUE(text.find("Exit Pack\n") != std::string::npos ||
                text.find("Epit_Init Fail\n") != std::string::npos)
        << text;
    EXPECT_TRUE(TakeGathered().empty());
}

namespace {

// The board's timers with the EPIT device never available.
TimerDevice* NoDevice(const char*, int) {
    return nullptr;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        taskDelay(std::max(1, sysClkRateGet() / 100));
    }
    return done();
}

}  // namespace

TEST_F(InsRlt, FailingTimerIsTracedAndTheTaskEnds) {
    TimerOps ops = *BoardSim_TimerOps();
    ops.deviceAcquire = NoDevice;
    timerRegister(&ops);
    hal_->config.imuType = 13;
    hal_->runFlag = 1;
    LoadClockModel(true, GpsUs(2300, 100.0) - static_cast<double>(tickgetus()));
    ConsoleCapture cap;
    const int64_t t0 = tickgetus();
    ProcPackDist_InsResult(hal_.get());  // returns with the run flag still set
    const int64_t took = tickgetus() - t0;
    timerRegister(BoardSim_TimerOps());
    const std::string text = cap.text();
    EXPECT_NE(text.find("Epit_Init Fail\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("set timer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Exit Pack\n"), std::string::npos) << text;
    EXPECT_LT(took, 500000);
    EXPECT_TRUE(TakeGathered().empty());
    EXPECT_DOUBLE_EQ(hal_->insInterval, 0.0);  // nothing published
}

// The task on the board's timer: while a firmware update is in progress its ticks
// gather nothing; once it ends one instant a second is gathered again, each a
// whole GPS second.
TEST_F(InsRlt, NothingIsGatheredDuringAFirmwareUpdate) {
    Solution sol{};  // the gathered weeks come from the last solution: one of this week
    sol.time = gpst2time(2300, 200.0);
    std::memcpy(hal_->solution, &sol, sizeof sol);
    hal_->config.imuType = 13;
    hal_->runFlag = 1;
    hal_->firmwareUpdate = 1;
    LoadClockModel(true, GpsUs(2300, 200.0) - static_cast<double>(tickgetus()) + 250000);
    ConsoleCapture cap;
    std::thread task([this] { ProcPackDist_InsResult(hal_.get()); });
    // phased within about a second, then at least two ticks fall inside the update
    EXPECT_TRUE(WaitFor([&] { return cap.text().find("set timer success\n") != std::string::npos; }, 3000))
        << cap.text();
    taskDelay(3 * sysClkRateGet());
    EXPECT_TRUE(TakeGathered().empty());

    std::atomic_ref<int32_t>(hal_->firmwareUpdate).store(0);
    HalTaskWakeAll();
    std::vector<GatheredInstant> got;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const GatheredInstant& g : TakeGathered()) got.push_back(g);
            return got.size() >= 3;
        },
        6000));
    std::atomic_ref<int32_t>(hal_->runFlag).store(0);
    HalTaskWakeAll();
    task.join();
    EXPECT_NE(cap.text().find("Exit Pack\n"), std::string::npos) << cap.text();
    ASSERT_GE(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].week, 2300);
        EXPECT_NEAR(got[i].sow, std::round(got[i].sow), 1e-9);
        EXPECT_GT(got[i].sow, 202.0);  // none from the update's seconds
        if (i > 0) {
            EXPECT_NEAR(got[i].sow - got[i - 1].sow, 1.0, 1e-9);
        }
    }
}
