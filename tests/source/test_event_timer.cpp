// Event input and hardware timer on the simulated board: the line by product
// variant, one wake-up per edge with the line masked, the event time through the
// latch (0 ppm, across the week end and a counts-per-second change), and the
// EPIT timer's expiries, refusals, phase shift and the expiries it lists late.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "gnss/gtime.h"
#include "runtime/trace.h"
#include "source/event_timer.h"

using namespace bb_test;

namespace {

// How long the interrupt dispatcher may take to run what is pending: it returns as
// soon as it is idle, so only a machine under heavy load comes near this.
constexpr int kIdleMs = 30000;

int g_row = 0;
int modelRow(int* row) {
    *row = g_row;
    return 0;
}

class EventTest : public BasebandFixture {
  protected:
    void SetUp() override {
        BasebandFixture::SetUp();
        saved_ = Source_Services();
        services_ = *saved_;
        services_.boardModelType = modelRow;
        Source_RegisterServices(&services_);
        g_row = 0;
    }
    void TearDown() override {
        EventIn_IntClose(GetEventInInfoPtr());
        Source_RegisterServices(saved_);
        platformClearSetting("pb0_tic_offset");
        BasebandFixture::TearDown();
    }
    // GPS seconds between two times.
    static double diff(GnssTime a, GnssTime b) {
        return static_cast<double>(a.time - b.time) + (a.sec - b.sec);
    }
    // Takes the event semaphore without waiting: true when it was given.
    static bool given() { return semTake(GetEventInInfoPtr()->sem, NO_WAIT) == OK; }
    const SourceServices* saved_ = nullptr;
    SourceServices services_{};
};

}  // namespace

TEST_F(EventTest, LineByVariant) {
    struct Case {
        int row, line;
    } cases[] = {{0, 22}, {8, 22}, {9, 24}, {13, 24}, {14, 22}, {15, 22}, {16, 24}, {18, 24}, {19, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        g_row = c.row;
        ConsoleCapture con;
        EXPECT_EQ(EventIn_Init(), 0);
        EXPECT_EQ(GetEventInInfoPtr()->line, c.line);
        EXPECT_EQ(con.has("EVENTIN_S_1 Enabled\n"), c.line == 24);
        bool alloc = false, input = false;
        for (const SimPinEvent& e : BoardSim_TakePinLog()) {
            if (e.line != c.line) continue;
            alloc |= e.what == 'a';
            input |= e.what == 'd' && e.value == 0;
        }
        EXPECT_TRUE(alloc);
        EXPECT_TRUE(input);
    }
}

TEST_F(EventTest, OneWakeUpPerEdgeWithTheLineMasked) {
    run(0);
    EventIn_Init();
    BoardSim_SetEventWiring(22, 0, 1);
    const int runs = BoardSim_GpioRuns(22);
    // Set up disabled: an edge wakes nobody, but the line latches it.
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
    EXPECT_FALSE(given());
    EXPECT_EQ(BoardSim_GpioRuns(22), runs);
    // Opening the line delivers the latched edge once.
    EventIn_IntOpen(GetEventInInfoPtr());
    ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
    EXPECT_EQ(BoardSim_GpioRuns(22), runs + 1);
    EXPECT_TRUE(given());
    EXPECT_EQ(GetEventInInfoPtr()->tick.load(), static_cast<uint64_t>(tickgetus()));
    EXPECT_FALSE(given());
    // The routine masked the line: the next edge waits for the task to open it.
    BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), 1e-4));
    clockAdvanceUs(200);
    ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
    EXPECT_FALSE(given());
    EXPECT_EQ(BoardSim_GpioRuns(22), runs + 1);
    EventIn_IntOpen(GetEventInInfoPtr());
    ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
    EXPECT_EQ(BoardSim_GpioRuns(22), runs + 2);
    EXPECT_TRUE(given());
    EXPECT_EQ(GetEventInInfoPtr()->tick.load(), static_cast<uint64_t>(tickgetus()));
    EXPECT_EQ(PtlBp_GetEventNum(1, 0), 2u);  // the latch counted every edge
}

TEST_F(EventTest, EventTimeIsTheCounterTime) {
    struct Case {
        const char* start;  // true BeiDou week and second at the clock start
        double offset;      // counter offset, s
        double at;          // edge after the start, s
        double readAfter;   // the latch is read this much later, s
    } cases[] = {
        {"1000,100", 0.0002, 0.3217654321, 0.01},
        {"1000,100", -0.0003, 0.9998, 0.0005},  // read in the next TIC second
        {"1000,100", 0.0002, 1.0001, 0.3},
        {"1000,604799", 0.0002, 0.9999, 0.002},  // edge before, read after the week's end
        {"1000,604799", -0.0004, 0.99995, 0.0006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.at));
        platformSetSetting("sim_bdt_start", c.start);
        platformSetSetting("pb0_tic_offset", std::to_string(c.offset));
        BoardSim_BusReset();
        PtlBp_ResetPPSTMCRHistory();
        run(0);
        const GnssTime t0 = BoardSim_TrueGpsTime();
        const GnssTime edge = timeadd(t0, c.at);
        BoardSim_InjectEvent(edge);
        clockAdvanceUs(static_cast<int64_t>((c.at + c.readAfter) * 1e6));
        GnssTime out{};
        const GnssTime got = PtlBp_GetEventTime(&out, 1, nullptr, 0);
        EXPECT_EQ(diff(got, out), 0.0);
        EXPECT_NEAR(diff(got, edge), c.offset, 43e-9);
    }
}

TEST_F(EventTest, PreviousCountsPerSecondServeUntilANewSecond) {
    platformSetSetting("pb0_tic_offset", "0.0001");
    BoardSim_BusReset();
    run(0);
    const uint32_t c2 = 46875000 + 46875;  // 0.1 % more
    PtlBp_SetPPSTMCR_Single(46875000, 0);
    const GnssTime t0 = BoardSim_TrueGpsTime();
    const double whole = std::ceil(t0.sec) - t0.sec;  // to the next whole true second
    struct Step {
        double at;       // after the next whole second, s
        bool newCounts;  // write c2 before this edge
        double scale;    // the latch is divided by c2 (error (1 - F0/c2) x phase)
    } steps[] = {{0.3, false, 0}, {0.6, true, 0}, {1.5, false, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.newCounts) PtlBp_SetPPSTMCR_Single(c2, 0);
        const GnssTime edge = timeadd(t0, whole + s.at);
        BoardSim_InjectEvent(edge);
        const int64_t target = static_cast<int64_t>(std::llround((whole + s.at + 0.01) * 1e6));
        clockAdvanceUs(target - (tickgetus() - (kStartUs + 5000)) - 5000 + 5000);
        const GnssTime got = PtlBp_GetEventTime(nullptr, 1, nullptr, 0);
        const double phase = std::fmod(s.at + 0.0001, 1.0);
        const double expect = 0.0001 - s.scale * phase * (1.0 - 46875000.0 / c2);
        EXPECT_NEAR(diff(got, edge), expect, 43e-9);
    }
}

namespace {

class TimerTest : public BasebandFixture {
  protected:
    void TearDown() override {
        if (rec_) Epit_DeInit(rec_);
        BasebandFixture::TearDown();
    }
    // Moves the clock to us after t0 and lets the dispatcher run.
    void to(int64_t us) {
        const int64_t now = tickgetus() - t0_;
        if (us > now) clockAdvanceUs(us - now);
        ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
    }
    bool given() { return semTake(rec_->sem, NO_WAIT) == OK; }
    EpitInfo* rec_ = nullptr;
    int64_t t0_ = 0;
};

}  // namespace

TEST_F(TimerTest, FirstDelayThenPeriodOnlyTheFirstInterruptReprograms) {
    rec_ = Epit_Init();
    ASSERT_NE(rec_, nullptr);
    t0_ = tickgetus();
    const EpitDuration d{0, 100000000, 0, 300000000};  // period 0.1 s, first 0.3 s
    ASSERT_EQ(Epit_Settime(rec_, &d), 0);
    EXPECT_EQ(rec_->firstCount, 7200000u);  // 24 MHz
    EXPECT_EQ(rec_->periodCount, 2400000u);
    for (int64_t due : {300000, 400000, 500000, 600000}) {
        SCOPED_TRACE(due);
        to(due - 1);
        EXPECT_FALSE(given());
        to(due);
        EXPECT_TRUE(given());
        EXPECT_EQ(static_cast<int64_t>(rec_->tick.load()), t0_ + due);
        EXPECT_EQ(rec_->pendingSwitch, 0);
        timerIntEnable(rec_->timer);  // as the task does before its next wait
    }
    EXPECT_EQ(BoardSim_TimerExpiries(1), 4);
    // The zero bias moves the phase, the maximum becomes the period.
    EXPECT_EQ(Epit_AdjustBias(rec_, 10000, 200000), 1);
    to(709999);
    EXPECT_FALSE(given());
    to(710000);
    EXPECT_TRUE(given());
    timerIntEnable(rec_->timer);
    to(909999);
    EXPECT_FALSE(given());
    to(910000);
    EXPECT_TRUE(given());
}

// The board lists the expiries whose interrupt routine started a quarter period
// or more late, here because the task had not enabled the interrupt again: one
// served 40 ms late (held), one lost to the next expiry while still disabled
// (held-lost); 10 ms and 5 ms late stay unlisted.
TEST_F(TimerTest, ExpiriesThatWaitedForTheTaskAreListed) {
    rec_ = Epit_Init();
    ASSERT_NE(rec_, nullptr);
    t0_ = tickgetus();
    const EpitDuration d{0, 100000000, 0, 100000000};  // every 0.1 s
    ASSERT_EQ(Epit_Settime(rec_, &d), 0);
    to(100000);
    EXPECT_TRUE(given());
    timerIntEnable(rec_->timer);
    to(200000);
    EXPECT_TRUE(given());
    // The task takes its time before enabling the interrupt again.
    struct Step {
        int64_t expiriesUntil, enableAt;
    } steps[] = {{300000, 310000}, {400000, 440000}, {600000, 605000}};
    for (const Step& st : steps) {
        to(st.expiriesUntil);
        EXPECT_FALSE(given());
        to(st.enableAt);
        timerIntEnable(rec_->timer);
        ASSERT_TRUE(BoardSim_GpioIdle(kIdleMs));
        EXPECT_TRUE(given());
        EXPECT_EQ(static_cast<int64_t>(rec_->tick.load()), t0_ + st.enableAt);
    }
    const std::vector<SimLateEdge> late = BoardSim_TimerLateExpiries(1);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].edgeUs, t0_ + 400000);
    EXPECT_TRUE(late[0].held);
    EXPECT_FALSE(late[0].lost);
    EXPECT_EQ(late[1].edgeUs, t0_ + 500000);
    EXPECT_TRUE(late[1].held);
    EXPECT_TRUE(late[1].lost);
}

TEST_F(TimerTest, CountsThatDoNotFitAreRefused) {
    rec_ = Epit_Init();
    ASSERT_NE(rec_, nullptr);
    t0_ = tickgetus();
    struct Case {
        EpitDuration d;
    } cases[] = {{{179, 0, 0, 100000000}},  // 4,296,000,000 ticks
                 {{0, 100000000, 179, 0}},
                 {{-1, 0, 0, 100000000}},  // below 0
                 {{0, 100000000, 0, -5000000}}};
    for (const Case& c : cases) {
        ASSERT_EQ(Epit_Settime(rec_, &c.d), -1);
        to(tickgetus() - t0_ + 500000);
        EXPECT_FALSE(given());
    }
    EXPECT_EQ(BoardSim_TimerExpiries(1), 0);
    EXPECT_EQ(Epit_AdjustBias(rec_, 0, 179e6), 0);  // 2^32 ticks or more
    EXPECT_EQ(Epit_AdjustBias(rec_, 0, 0), 0);
    EXPECT_EQ(Epit_AdjustBias(rec_, 0, -5), 0);
    EXPECT_EQ(Epit_AdjustBias(rec_, 0, 178e6), 1);
    // No record.
    const EpitDuration d{0, 100000000, 0, 100000000};
    EXPECT_EQ(Epit_Settime(nullptr, &d), -1);
    EXPECT_EQ(Epit_Settime(rec_, nullptr), -1);
    EXPECT_EQ(Epit_AdjustBias(nullptr, 0, 1000), 0);
    vxbEpitIsr(nullptr);
    Epit_DeInit(nullptr);
}

// The shell diagnostic walks every device serial number and names each timer
// device that exists (the board has units 1 and 2 of "imx-epit"), 10 ms apart.
TEST_F(TimerTest, ShellDiagnosticNamesEachTimerDevice) {
    ConsoleCapture con;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Epit_Test(), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(con.text(), "imx-epit\n1\nimx-epit\n2\n");
    EXPECT_GE(ms, 20);
}
