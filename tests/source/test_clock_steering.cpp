// Clock alignment and PPS steering on the simulated board: the TAR register, the
// step table of AdjustTime, refused steps, the loop filter and statistic against
// scipy/numpy, a second rendering of the steering arithmetic, the closed loop on
// the manual clock (lock, drift step, holdover, dual antenna), and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "runtime/trace.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"

using namespace bb_test;

namespace {

constexpr double kLight = 299792458.0;

int g_insWord = 0;
int insGet() {
    return g_insWord;
}
int insSet(int on) {
    g_insWord = on;
    return 0;
}

std::string runPython(const std::string& script, const std::string& input) {
    const std::string cmd =
        "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/source/tools/" + script + " " + input;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Values written with a command bit of a side (the group's first register).
std::vector<uint32_t> written(const std::vector<SimCommand>& log, int side, int bit) {
    std::vector<uint32_t> out;
    for (const SimCommand& c : log) {
        if (c.side == side && c.bit == bit && !c.regs.empty()) out.push_back(c.regs[0].second);
    }
    return out;
}

class SteeringTest : public BasebandFixture {
  protected:
    void SetUp() override {
        BasebandFixture::SetUp();
        saved_ = Source_Services();
        services_ = *saved_;
        services_.insGetProcessing = insGet;
        services_.insSetProcessing = insSet;
        services_.boardModelType = nullptr;
        Source_RegisterServices(&services_);
        g_insWord = 0;
        PTime_ResetState();
        GB_GetStatus()->timeHold.store(0);
        GB_GetStatus()->ppsOut.store(0);
        state_.timeStatus[0] = state_.timeStatus[1] = 4;
        state_.ppsOffsetNs = -800;
        tracelevel(0);
    }
    void TearDown() override {
        Source_RegisterServices(saved_);
        tracelevel(1);
        for (const char* k : {"pb0_tic_offset", "pb1_tic_offset", "osc_ppm"}) platformClearSetting(k);
        BasebandFixture::TearDown();
    }
    // Both basebands started with these counter offsets (s) and oscillator error.
    void start(double offset0, double offset1, double ppm) {
        platformSetSetting("pb0_tic_offset", std::to_string(offset0));
        platformSetSetting("pb1_tic_offset", std::to_string(offset1));
        platformSetSetting("osc_ppm", std::to_string(ppm));
        BoardSim_BusReset();
        run(0);
        run(1);
        EventIn_Init();
        GB_GetStatus()->pbLoaded.store(1);  // setters hand their parameters over
        base_ = tickgetus() - 5000;         // the basebands were loaded at a whole true second
        drain();
    }
    Solution solution(double bias, int stat) {
        Solution s{};
        s.stat = static_cast<uint8_t>(stat);
        s.dtr[0] = bias * kLight;
        return s;
    }
    // Moves the manual clock to second n (+ us) after the start.
    void at(int n, int64_t us = 0) {
        const int64_t target = base_ + n * 1000000LL + us;
        const int64_t now = tickgetus();
        if (target > now) clockAdvanceUs(target - now);
    }
    // One second of the output task at second n + 50 ms: the solution from truth
    // (the master's counter offset at the whole second plus noise) of the status,
    // the slave delay as the data path measures it, then the steering calls.
    void step(int n, int stat, bool dual = false) {
        at(n);
        const double b = BoardSim_CounterOffset(0) + noise_(rng_);
        if (dual) state_.slaveDelay = BoardSim_CounterOffset(0) - BoardSim_CounterOffset(1);
        at(n, 50000);
        const Solution sol = solution(b, stat);
        AdjustTime(&sol);
        if (stat != 0 && stat != 7) SetPPSAdjustSysBias(b);
        TicTime t{};
        PtlBpReadTic(&t, 0);
        PTime_AdjustPPS(t.week, t.second, t.fraction);
    }
    // Error of an edge against the GPS second minus 800 ns, s.
    static double edgeError(const SimPpsEdge& e) {
        const double frac = e.gps.sec - std::round(e.gps.sec);
        return frac + 800e-9;
    }

    const SourceServices* saved_ = nullptr;
    SourceServices services_{};
    int64_t base_ = 0;
    std::mt19937 rng_{12345};
    std::normal_distribution<double> noise_{0.0, 3e-9};
};

}  // namespace

TEST_F(SteeringTest, TimeAdjustRegister) {
    start(0, 0, 0);
    struct Case {
        int s, f;
        bool writes;
        uint32_t word;
    } cases[] = {{0, 0, false, 0},          {5, 0, false, 0},       {-5, 0, false, 0},
                 {-1, 5000, true, 0xF1388}, {0, -10, true, 0x7FF6}, {4, 1, true, 0x40001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " " << c.f);
        drain();
        EXPECT_EQ(PtlBpSetTAR(c.s, c.f, 0), 0);
        const std::vector<uint32_t> w = written(BoardSim_TakeCommands(), 0, 3);
        ASSERT_EQ(w.size(), c.writes ? 1u : 0u);
        if (c.writes) {
            EXPECT_EQ(w[0], c.word);
            EXPECT_DOUBLE_EQ(GetPPSAdjustTAR(), c.s + c.f * 1e-4);  // the master records its step
        }
        SetPPSAdjustTAR(0);
    }
}

TEST_F(SteeringTest, StepTableOfAdjustTime) {
    start(0, 0, 0);
    struct Case {
        double bias;
        int status;
        uint32_t tar;  // master TAR word (0: none)
        double last;   // last TAR step recorded
        bool rearmed;
    } cases[] = {
        {0.0004, 2, 0x7FF6, -0.001, false},    // +1 ms step at time status 2
        {-0.0004, 2, 0x000A, 0.001, false},    // -1.05 ms: fraction +10
        {0.0004, 4, 0, 0, true},               // within 0.5 ms: the PPS steering is re-armed
        {0.0007, 4, 0x7FF6, -0.001, false},    // coarse R(0.7) ms
        {-0.0007, 4, 0x000A, 0.001, false},    // -1 ms - 0.05 ms
        {0.02, 4, 0x7FCE, -0.005, false},      // limited to 5 ms
        {-0.02, 4, 0x0032, 0.005, false},      // -5.05 ms: fraction +50
        {0.000505, 4, 0x7FF6, -0.001, false},  // fine: 0.995 ms
        {-0.000505, 4, 0x000A, 0.001, false},  // fine: -1.095 ms
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bias);
        PTime_ResetState();
        n += 3;  // past any settling window
        at(n, 50000);
        state_.timeStatus[0] = static_cast<uint8_t>(c.status);
        drain();
        const Solution sol = solution(c.bias, 1);
        AdjustTime(&sol);
        const std::vector<SimCommand> log = BoardSim_TakeCommands();
        const std::vector<uint32_t> tar = written(log, 0, 3);
        if (c.tar) {
            ASSERT_EQ(tar.size(), 1u);
            EXPECT_EQ(tar[0], c.tar);
            EXPECT_NEAR(GetPPSAdjustTAR(), c.last, 1e-12);
        } else {
            EXPECT_TRUE(tar.empty());
        }
        // Without a slave delay the slave takes the master's step.
        EXPECT_EQ(written(log, 1, 3), tar);
        EXPECT_EQ(GetPPSAdjustStatus(), c.rearmed ? 1 : 0);
        EXPECT_EQ(written(log, 0, 8).size(), c.rearmed ? 1u : 0u);  // master PPS reset
        if (c.rearmed) {
            EXPECT_EQ(g_PPSAdjust.stopCount, 2);
        }
    }
    // The steps hold at a master or slave time status of 3 and for no solution.
    for (int ts : {0, 1}) {
        PTime_ResetState();
        state_.timeStatus[0] = state_.timeStatus[1] = 4;
        state_.timeStatus[ts] = 3;
        drain();
        const Solution sol = solution(0.0007, 1);
        AdjustTime(&sol);
        EXPECT_TRUE(BoardSim_TakeCommands().empty());
    }
    state_.timeStatus[0] = state_.timeStatus[1] = 4;
    for (int stat : {0, 7}) {
        const Solution sol = solution(0.0007, stat);
        AdjustTime(&sol);
        EXPECT_TRUE(BoardSim_TakeCommands().empty());
    }
}

TEST_F(SteeringTest, RefusedSteps) {
    start(0, 0, 0);
    at(3, 50000);
    {
        // 15 s or more: nominal TMCR on both, filter 0 cleared, no step.
        m_ClkLoopFilterPara[0].y[0] = 1.0;
        drain();
        EXPECT_EQ(PTime_AdjustTAR(15.0, 0), -1);
        EXPECT_EQ(PTime_AdjustTAR(-15.5, 0), -1);
        const std::vector<SimCommand> log = BoardSim_TakeCommands();
        EXPECT_TRUE(written(log, 0, 3).empty());
        EXPECT_EQ(written(log, 0, 2), (std::vector<uint32_t>{PB_TMCR_NOMINAL, PB_TMCR_NOMINAL}));
        EXPECT_EQ(written(log, 1, 2), (std::vector<uint32_t>{PB_TMCR_NOMINAL, PB_TMCR_NOMINAL}));
        EXPECT_EQ(m_ClkLoopFilterPara[0].y[0], 0.0);
    }
    // While a step settles (TAR second now or next, step above 5e-5) nothing is stepped.
    SetPPSAdjustTAR(-0.001);
    drain();
    EXPECT_EQ(IsEnableSetTAR(BoardSim_Peek(0, 0x8014)), 0);
    EXPECT_EQ(PTime_AdjustTAR(0.001, 0), -1);
    EXPECT_EQ(PTime_AdjustSlaveTAR(1e-5), -1);
    EXPECT_TRUE(BoardSim_TakeCommands().empty());
    SetPPSAdjustTAR(0);
    // Near the week's end (TIC second above 604,798) neither.
    PtlBpSetTIC(1000, 604799, 1000, 0);
    drain();
    EXPECT_EQ(IsEnableSetTAR(604799), 0);
    EXPECT_EQ(PTime_AdjustTAR(0.001, 0), -1);
    EXPECT_TRUE(written(BoardSim_TakeCommands(), 0, 3).empty());
    EXPECT_EQ(IsEnableSetTAR(604798), 1);
    // The valid-step test.
    EXPECT_EQ(IsValidTARBias(0.005), 1);
    EXPECT_EQ(IsValidTARBias(2.011), 0);
    EXPECT_EQ(IsValidTARBias(-4.0), 0);
}

TEST_F(SteeringTest, LoopFilterAndStatisticAgainstScipyAndNumpy) {
    std::mt19937 r(7);
    std::uniform_real_distribution<double> u(-3e-4, 5e-4);
    ClkLoopFilterReset(1);
    Statistic st;
    InitStatistic(&st);
    char path[] = "/tmp/rcv_filter_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        f.precision(17);
        for (int i = 0; i < 500; ++i) {
            const double x = u(r) + 7.25;  // a base offset that the statistic takes out
            f << x << " " << ClkLoopFilter_2Order(1, x) << "\n";
            AddEnum(&st, x);
        }
        f << "stat " << GetMean(&st) << " " << GetStdVar(&st) << " " << st.base << "\n";
    }
    EXPECT_EQ(runPython("loop_filter_check.py", path), "ok\n");
    std::remove(path);
    EXPECT_EQ(GetStatisticCount(&st), 500);
    EXPECT_NEAR(GetPeakToPeak(&st), GetMax(&st) - GetMin(&st), 0);
    EXPECT_LT(GetMax(&st), 7.25 + 5e-4);
}

TEST_F(SteeringTest, SteeringArithmeticMatchesASecondRendering) {
    start(0, 0, 0);
    SetPPSAdjustStatus(1);
    // Biases and PPS differences: locking, locked (recorded), a miss, then no
    // solutions: extrapolation for 100 s and replay of the record.
    std::mt19937 r(3);
    std::normal_distribution<double> jitter(0.0, 5e-9);
    std::ostringstream in;
    in.precision(17);
    std::vector<uint32_t> mine;
    for (int n = 1; n <= 160; ++n) {
        at(n, 50000);
        const bool fresh = n <= 45 && n != 30;
        const double bias = 1e-4 + 2e-10 * n + jitter(r);
        double p = 1e-4 - 8e-7 + (n < 10 ? 3e-7 / n : 0) + jitter(r);
        const uint32_t reg = static_cast<uint32_t>(std::llround(p * PPS_COUNTS) + 4687500);
        p = (static_cast<double>(reg) - 4687500.0) / PPS_COUNTS;  // as the register gives it
        BoardSim_Poke(0, 0x8024, reg);
        if (fresh) SetPPSAdjustSysBias(bias);
        in << (fresh ? 1 : 0) << " " << bias << " " << p << "\n";
        drain();
        PTime_AdjustPPS(1000, BoardSim_Peek(0, 0x8014), 500);
        const std::vector<uint32_t> w = written(BoardSim_TakeCommands(), 0, 7);
        mine.push_back(w.empty() ? 0 : w.front());
    }
    char path[] = "/tmp/rcv_pps_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        f << in.str();
    }
    std::istringstream model(runPython("pps_model.py", path));
    std::remove(path);
    std::vector<uint32_t> theirs;
    for (uint32_t v; model >> v;) theirs.push_back(v);
    EXPECT_EQ(mine, theirs);
    EXPECT_GT(m_ValPattern.write, 5u);  // something was recorded and replayed
}

TEST_F(SteeringTest, ClosedLoopLocksAndHoldsTheEdgeOnTheSecond) {
    start(0.0002, 0.0002, 0.3);
    int onAt = -1;
    for (int n = 1; n <= 600; ++n) {
        step(n, 1);
        if (onAt < 0 && GB_GetStatus()->ppsOut.load() == 1) onAt = n;
    }
    ASSERT_GT(onAt, 0);
    EXPECT_LE(onAt, 60);
    EXPECT_EQ(g_insWord, 1);  // INS processing starts once the PPS steering has locked
    int checked = 0;
    double worst = 0;
    for (const SimPpsEdge& e : BoardSim_TakePpsEdges()) {
        if (e.side != 0) continue;
        const double t = static_cast<double>(e.gps.time) + e.gps.sec;
        if (t < BoardSim_TrueGpsTime().time - 480.5) continue;  // from step 120 on
        ASSERT_TRUE(e.output);
        worst = std::max(worst, std::fabs(edgeError(e)));
        ++checked;
    }
    EXPECT_GE(checked, 470);
    EXPECT_LT(worst, 50e-9);
    RecordProperty("worst_edge_error_ns", std::to_string(worst * 1e9));
}

TEST_F(SteeringTest, ClosedLoopStepsTheDriftPastHalfAMillisecond) {
    start(0.00045, 0.00045, 0.3);
    int steppedAt = -1;
    for (int n = 1; n <= 320; ++n) {
        step(n, 1);
        if (steppedAt < 0 && BoardSim_CounterOffset(0) < 0) steppedAt = n;
    }
    ASSERT_GT(steppedAt, 150);  // 0.05 ms at 0.3 us/s
    double worst = 0;
    int checked = 0;
    const int64_t from = BoardSim_TrueGpsTime().time - (320 - steppedAt - 60);
    for (const SimPpsEdge& e : BoardSim_TakePpsEdges()) {
        if (e.side != 0 || e.gps.time < from) continue;
        ASSERT_TRUE(e.output);
        worst = std::max(worst, std::fabs(edgeError(e)));
        ++checked;
    }
    EXPECT_GT(checked, 50);
    EXPECT_LT(worst, 50e-9);
}

TEST_F(SteeringTest, HoldoverExtrapolatesThenReplaysInRecordedOrder) {
    start(0.0002, 0.0002, 0.3);
    for (int n = 1; n <= 150; ++n) step(n, 1);
    ASSERT_EQ(m_ValPattern.recording, 1u);
    std::vector<uint32_t> record;
    for (uint32_t i = m_ValPattern.oldest; i != m_ValPattern.write; i = (i + 1) % PPS_PATTERN_NUM) {
        record.push_back(m_ValPattern.val[i]);
    }
    ASSERT_GT(record.size(), 20u);
    drain();
    const int replays = static_cast<int>(record.size()) + 10;
    std::vector<uint32_t> counts;
    for (int n = 151; n <= 151 + 100 + replays; ++n) {
        step(n, 0);
        if (n <= 251) {
            EXPECT_EQ(g_PPSAdjust.extrapCount, static_cast<uint32_t>(n - 150));
        }
        const std::vector<uint32_t> w = written(BoardSim_TakeCommands(), 0, 7);
        ASSERT_EQ(w.size(), 1u);
        if (n > 251) counts.push_back(w[0]);
    }
    EXPECT_EQ(g_PPSAdjust.extrapCount, 101u);
    ASSERT_EQ(counts.size(), static_cast<size_t>(replays));
    for (int i = 0; i < replays; ++i) EXPECT_EQ(counts[i], record[i % record.size()]) << i;
    EXPECT_EQ(GB_GetStatus()->ppsBias.load(), 0.0);
}

TEST_F(SteeringTest, EmptyRingAndCheckMode) {
    start(0, 0, 0);
    at(2, 50000);
    // Holdover with nothing recorded writes no counts.
    SetPPSAdjustStatus(1);
    g_PPSAdjust.extrapCount = 101;
    drain();
    PTime_AdjustPPS(1000, BoardSim_Peek(0, 0x8014), 500);
    EXPECT_TRUE(written(BoardSim_TakeCommands(), 0, 7).empty());
    // A PPS error of 0.6 ms: with check mode the output stays on and is steered;
    // without, steering stops and the output goes off.
    for (int check : {1, 0}) {
        SCOPED_TRACE(check);
        PTime_ResetState();
        SetPPSAdjustStatus(1);
        state_.checkMode = static_cast<uint8_t>(check);
        GB_Set1ppsPulse(1);
        BoardSim_Poke(0, 0x8024, 4687500);
        SetPPSAdjustSysBias(-0.0006);
        drain();
        PTime_AdjustPPS(1000, BoardSim_Peek(0, 0x8014), 500);
        const std::vector<SimCommand> log = BoardSim_TakeCommands();
        EXPECT_EQ(written(log, 0, 7).size(), check ? 1u : 0u);
        EXPECT_EQ(GB_GetStatus()->ppsOut.load(), check);
        EXPECT_EQ(GetPPSAdjustStatus(), check);
    }
    // Check mode switches the PPS on even while steering is off.
    PTime_ResetState();
    state_.checkMode = 1;
    GB_Set1ppsPulse(0);
    PTime_AdjustPPS(1000, BoardSim_Peek(0, 0x8014), 500);
    EXPECT_EQ(GB_GetStatus()->ppsOut.load(), 1);
    state_.checkMode = 0;
}

TEST_F(SteeringTest, DualAntennaSlaveAlignsWithTheMaster) {
    start(0.0002, 0.0002 - 0.00037, 0.3);
    std::vector<int> states;
    for (int n = 1; n <= 80; ++n) {
        step(n, 1, true);
        if (states.empty() || states.back() != state_.slaveAlignState)
            states.push_back(state_.slaveAlignState);
    }
    EXPECT_EQ(state_.slaveAlignState, 6);
    EXPECT_EQ(states.front(), 1);  // the slave-only step of the first second
    EXPECT_NEAR(BoardSim_CounterOffset(0) - BoardSim_CounterOffset(1), 0, 15e-9);
    BoardSim_TakePpsEdges();
    for (int n = 81; n <= 140; ++n) step(n, 1, true);
    std::vector<SimPpsEdge> m, s;
    for (const SimPpsEdge& e : BoardSim_TakePpsEdges()) {
        (e.side == 0 ? m : s).push_back(e);
    }
    ASSERT_EQ(m.size(), s.size());
    ASSERT_GE(m.size(), 55u);
    double worst = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const double d = static_cast<double>(m[i].gps.time - s[i].gps.time) + (m[i].gps.sec - s[i].gps.sec);
        worst = std::max(worst, std::fabs(d));
        EXPECT_TRUE(s[i].output);
    }
    EXPECT_LT(worst, 50e-9);
}

TEST_F(SteeringTest, BadInputAndTheHoldWord) {
    {
        m_ClkLoopFilterPara[1].x[0] = 0.5;
        EXPECT_EQ(ClkLoopFilter_2Order(2, 1.0), 0.0);
        EXPECT_EQ(ClkLoopFilter_2Order(-1, 1.0), 0.0);
        EXPECT_EQ(ClkLoopFilter(1, 3, 1.0), 0.0);
        EXPECT_EQ(ClkLoopFilterReset(2), -1);
        EXPECT_EQ(m_ClkLoopFilterPara[1].x[0], 0.5);  // no instance touched
        ClkLoopFilterReset(1);
    }
    AdjustTime(nullptr);
    // With the hold word set nothing is stepped or steered.
    start(0.0007, 0.0007, 0);
    GB_GetStatus()->timeHold.store(1);
    SetPPSAdjustStatus(1);
    at(2, 50000);
    drain();
    const Solution sol = solution(0.0007, 1);
    AdjustTime(&sol);
    SetPPSAdjustSysBias(0.0007);
    PTime_AdjustPPS(1000, BoardSim_Peek(0, 0x8014), 500);
    EXPECT_EQ(PTime_AlignPPS(), -1);
    EXPECT_TRUE(BoardSim_TakeCommands().empty());
    EXPECT_EQ(m_ClkLoopFilterPara[1].x[0], 0.0);
    GB_GetStatus()->timeHold.store(0);
}

TEST_F(SteeringTest, ThreeStageFilterAndModeWords) {
    ClkLoopFilterReset(0);
    EXPECT_EQ(ClkLoopFilter(1, 0, 1.0), 1.0);
    EXPECT_EQ(ClkLoopFilter(1, 0, 2.0), 2.0);
    EXPECT_EQ(ClkLoopFilter(1, 0, 3.0), 6.0);  // the third is the offset, doubled out
    EXPECT_NEAR(ClkLoopFilter(1, 0, 1.0), 0.832 + 3.0, 1e-12);
    EXPECT_NEAR(ClkLoopFilter(0, 0, 5.0), 0.832 + 3.0, 1e-12);
    // The nominal TMCR word for no error; 1 us later: 46 counts fewer.
    // The mode word keeps the remainder in 1/65,536 count: 4,687.5 is 0x124F8000.
    EXPECT_EQ(ProcT_ModeAdjsut(0), 0x124F8000u);
    const uint32_t w = ProcT_ModeAdjsut(1e-6);  // 47 counts fewer: 4,687.4953
    EXPECT_EQ(w >> 16, 4687u);
    EXPECT_NEAR(static_cast<double>(w & 0xFFFF), 0.4953 * 65536, 1.0);
    ClkLoopFilterReset(1);
    EXPECT_EQ(CalcModeVal(0), 46875000);
}
