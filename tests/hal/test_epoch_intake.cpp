// tFPGA and tOBS on the simulated board with scripted blocks: the baseband
// windows are plain memory (no program runs), so the test writes the flag words,
// block headers and navigation messages that each case needs.
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "counting_new.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/command/command_settings.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/epoch_handover.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/epoch_losses.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"
#include "hal_record.h"

using namespace module_test;

namespace {

constexpr uint32_t kWeekBd = 1000;
constexpr uint32_t kSec = 100;

class Intake : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        BoardSim_BusReset();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        for (Stream& s : hal_->streams) Str_Init(&s);
        hal_->board->config = &hal_->config;
        hal_->board->streams = hal_->streams;
        Source_SetRcvState(hal_->board);
        ASSERT_EQ(Str_Open(&hal_->streams[0], STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1"), 1);
        hal_->streams[0].state = 1;
        obj_ = static_cast<FpgaObject*>(hal_->streams[0].object);
        ASSERT_NE(obj_, nullptr);
        hal_->config.obsInterval = 0.1;
        hal_->board->antennaMode = 1;  // single antenna unless a case says otherwise
        ProcRcv_IntakeReset();
        NavTime_ResetBadUpdates();
        tracelevel(1);
    }
    void TearDown() override {
        if (hal_)
            for (Stream& s : hal_->streams) Str_Close(&s);
        record_.Release();
        Source_SetRcvState(nullptr);
        clockSetReal();
        KXIPC_DeInit();
        RootFixture::TearDown();
    }
    void Dual() { hal_->board->antennaMode = 0; }
    // A block in the side's window: header registers, time status, no records.
    static void Block(int side, uint32_t second, uint32_t fraction, uint32_t status) {
        BoardSim_Poke(side, 0x8400, kWeekBd);
        BoardSim_Poke(side, 0x8404, second);
        BoardSim_Poke(side, 0x8408, fraction);
        BoardSim_Poke(side, 0x8020, status);
    }
    // Word 0 last: once tFPGA has enabled the baseband's interrupt, a non-zero
    // word 0 raises the line, and the cycle it starts must find the whole set.
    static void Flags(int side, uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) {
        const uint32_t w[5] = {w0, w1, w2, w3, 0};
        for (int i = 4; i >= 0; i--) BoardSim_Poke(side, kIntFlagAddress + 4 * i, w[i]);
    }
    static ObsBlock Header(uint32_t second, uint32_t fraction, uint32_t status, uint32_t count = 0) {
        ObsBlock b{};
        b.header.week = kWeekBd;
        b.header.second = second;
        b.header.fraction = fraction;
        b.header.status = 1;
        b.header.count = count;
        b.header.timeCorrection = status;
        return b;
    }
    RawState* MasterRaw() { return static_cast<RawState*>(obj_->masterRaw); }
    // Two fresh candidates (count 6, taken now) at GPS time t (and u when given).
    void Candidates(GnssTime t, const GnssTime* u = nullptr) {
        RawState* r = MasterRaw();
        for (int i = 0; i < 6; i++) updatetime(r, t);
        if (u) {
            // The second slot: taken only once the first is held by another time.
            r->navcount[1] = 0;
            r->navtime[1] = *u;
            r->navtick[1] = static_cast<uint64_t>(tickgetus());
            r->navcount[1] = 6;
        }
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    FpgaObject* obj_ = nullptr;
};

GnssTime BlockGps(uint32_t second, uint32_t fraction) {
    return bdt2gpst(bdt2time(static_cast<int>(kWeekBd), second + fraction * 1e-4));
}

// ---- ProcRcv_FpgaIntRead ----

TEST_F(Intake, FlagWordsReadAcknowledgedAndReadOnceMoreWhenBad) {
    uint32_t f[5];
    uint64_t tick = 0;
    obj_->masterTick.store(4242);
    Flags(0, 0x5, 0x3);
    {
        ConsoleCapture con;
        ASSERT_EQ(ProcRcv_FpgaIntRead(hal_, 0, 0, f, &tick), 0);
        EXPECT_EQ(f[0], 0x5u);
        EXPECT_EQ(f[1], 0x3u);
        EXPECT_EQ(tick, 4242u);
        EXPECT_FALSE(con.has("Int Read Err, Retry\n"));
    }
    // A zero read once: read again, the second reading used.  (The write-back
    // cleared the words: they are set again.)
    Flags(0, 0x5, 0x3);
    BoardSim_FlagZeroOnce(0);
    {
        ConsoleCapture con;
        ASSERT_EQ(ProcRcv_FpgaIntRead(hal_, 0, 0, f, &tick), 0);
        EXPECT_TRUE(con.has("Int Read Err, Retry\n"));
        EXPECT_EQ(f[0], 0x5u);
    }
    // Bits outside 0x85 in both readings: the second is used without a further test.
    Flags(0, 0x102);
    {
        ConsoleCapture con;
        ASSERT_EQ(ProcRcv_FpgaIntRead(hal_, 0, 0, f, &tick), 0);
        EXPECT_TRUE(con.has("Int Read Err, Retry\n"));
        EXPECT_EQ(f[0], 0x102u);
    }
    // Side 1 with one antenna: nothing read.
    BoardSim_TakeTransfers();
    EXPECT_EQ(ProcRcv_FpgaIntRead(hal_, 0, 1, f, &tick), -1);
    EXPECT_TRUE(BoardSim_TakeTransfers().empty());
}

TEST_F(Intake, ShortReadOrWriteOfTheFlagWordsEndsTheCycle) {
    uint32_t f[5];
    uint64_t tick = 0;
    Flags(0, 0x1);
    struct Case {
        int skip;  // transfers of device 1 that go through first
        const char* text;
    } cases[] = {{0, "str read fpga irq err Len = "}, {1, "str write fpga irq err Len = "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BoardSim_FailTransfers(1, 1, 4, c.skip);
        ConsoleCapture con;
        EXPECT_EQ(ProcRcv_FpgaIntRead(hal_, 0, 0, f, &tick), -1);
        EXPECT_TRUE(con.has(c.text)) << con.text();
    }
}

// ---- ProcRcv_GetObs ----

TEST_F(Intake, RepeatGridAndOffGridSlave) {
    struct Case {
        const char* name;
        double interval;
        int side;
        uint32_t second, fraction, status;
        int usable;
        const char* trace;  // expected, or "" for no line of the off-grid kind
    } cases[] = {
        {"first", 0.1, 0, kSec, 1000, 4, 1, ""},
        {"repeat +101", 0.1, 0, kSec, 1101, 4, 0, "FPGA OBS Repeat\n"},
        {"+102 taken", 0.0, 0, kSec, 1203, 4, 1, ""},  // 102 after the remembered 1101
        {"grid 0.2: 2000", 0.2, 0, kSec + 1, 2000, 4, 1, ""},
        {"grid 0.2: 2500", 0.2, 0, kSec + 1, 2500, 4, 0, "FPGA 0 delay ~10ms, discard"},
        {"grid 0.2: 4000", 0.2, 0, kSec + 1, 4000, 4, 1, ""},
        {"interval 0", 0.0, 0, kSec + 2, 1234, 4, 1, ""},
        {"slave off grid, status 0", 0.2, 1, kSec + 3, 2500, 0, 0, ""},
        {"slave off grid, status 4", 0.2, 1, kSec + 3, 2500, 4, 0, "FPGA 1 delay ~10ms, discard"},
        // 100 Hz: the next epoch is 100 units later and no repeat.
        {"100 Hz: first", 0.01, 0, kSec + 4, 0, 4, 1, ""},
        {"100 Hz: next epoch +100", 0.01, 0, kSec + 4, 100, 4, 1, ""},
        {"100 Hz: same block again", 0.01, 0, kSec + 4, 100, 4, 0, "FPGA OBS Repeat\n"},
        // A block read while the next one was put out reads one unit late (201):
        // dropped, and the next epoch 99 units after it is no repeat of it.
        {"100 Hz: torn read", 0.01, 0, kSec + 4, 201, 4, 0, "FPGA 0 delay ~10ms, discard"},
        {"100 Hz: the epoch after the torn one", 0.01, 0, kSec + 4, 300, 4, 1, ""},
        {"100 Hz: that one again", 0.01, 0, kSec + 4, 300, 4, 0, "FPGA OBS Repeat\n"},
    };
    Dual();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hal_->config.obsInterval = c.interval;
        Block(c.side, c.second, c.fraction, c.status);
        ObsBlock b{};
        EpochTicks t{};
        ConsoleCapture con;
        EXPECT_EQ(ProcRcv_GetObs(hal_, &b, &hal_->streams[0], &t, c.side), c.usable);
        if (*c.trace) {
            EXPECT_TRUE(con.has(c.trace)) << con.text();
        }
        if (!c.usable && std::string(c.name).find("status 0") != std::string::npos) {
            EXPECT_FALSE(con.has("delay ~10ms")) << "dropped without a trace";
        }
        EXPECT_EQ(b.header.timeCorrection, c.status);
    }
    // One antenna: the slave is never read.
    hal_->board->antennaMode = 1;
    BoardSim_TakeTransfers();
    ObsBlock b{};
    EpochTicks t{};
    EXPECT_EQ(ProcRcv_GetObs(hal_, &b, &hal_->streams[0], &t, 1), 0);
    EXPECT_TRUE(BoardSim_TakeTransfers().empty());
}

// ---- PreProcessZerva ----

TEST_F(Intake, SingleAntennaQueuesWithDelayZero) {
    ObsBlock pair[2] = {Header(kSec, 0, 4, 5), ObsBlock{}};
    double d = -1;
    EXPECT_EQ(PreProcessZerva(hal_, pair, obj_, 1, 0, 1000, 0, &d), 1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(hal_->board->slaveDelay, 0.0);
}

TEST_F(Intake, AlignedReceiverDropsTwoEpochsWithoutSlaveAndQueuesTheThird) {
    Dual();
    hal_->board->slaveAlignState = 3;
    for (int e = 0; e < 3; e++) {
        SCOPED_TRACE(e);
        ObsBlock pair[2] = {Header(kSec + e, 0, 4, 5), ObsBlock{}};
        double d = 0;
        ConsoleCapture con;
        const int r = PreProcessZerva(hal_, pair, obj_, 1, 0, 2'000'000, 0, &d);
        EXPECT_EQ(r, e == 2 ? 1 : 0);
        EXPECT_EQ(con.has("reset slave\n"), e == 2);
        EXPECT_EQ(hal_->board->slaveAlignState, e == 2 ? 0 : 3);
    }
    EXPECT_EQ(hal_->slaveResetCount, 1);
    // A matching slave clears the counts and gives the interrupt delay.
    ObsBlock pair[2] = {Header(kSec + 5, 0, 4, 5), Header(kSec + 5, 0, 4, 5)};
    double d = 0;
    EXPECT_EQ(PreProcessZerva(hal_, pair, obj_, 1, 1, 2'000'000, 2'000'370, &d), 1);
    EXPECT_NEAR(d, 370e-6, 1e-12);
    EXPECT_EQ(hal_->slaveResetCount, 0);
    EXPECT_EQ(hal_->slaveMissingCount, 0);
}

// A master/slave difference of a whole interval that stays put: without
// navigation time or solution nothing is reset until more than 60 / interval
// bad epochs; then both basebands are.
TEST_F(Intake, LastingDifferenceResetsOnlyAfterAMinuteOfBadEpochs) {
    Dual();
    hal_->config.obsInterval = 1.0;  // 60 bad epochs
    int resetAt = -1;
    for (int e = 0; e < 70 && resetAt < 0; e++) {
        ObsBlock pair[2] = {Header(kSec + e + 1, 0, 4, 5), Header(kSec + e, 0, 4, 5)};
        double d = 0;
        ConsoleCapture con;
        EXPECT_EQ(PreProcessZerva(hal_, pair, obj_, 1, 1, 0, 0, &d), 1);
        if (e > 0) {
            EXPECT_EQ(hal_->coarseAdjust, 1) << e;
        }
        if (con.has("Reset: Time Error: 3\n")) {
            EXPECT_TRUE(con.has("Reset by timeout\n"));
            resetAt = e;
        }
    }
    EXPECT_EQ(resetAt, 61) << "the 61st bad epoch (m_badNum 61 > 60)";
    EXPECT_EQ(hal_->board->slaveAlignState, 0);
    EXPECT_EQ(hal_->board->timeVerified, 0);
}

// The coarse test counts a bad epoch only when the previous difference was
// above 0.9 of the interval and has not moved: 0.8 I never counts, 0.95 I does
// from the second epoch on.
TEST_F(Intake, CoarseAdjustCountsOnlyDifferencesNearAWholeInterval) {
    Dual();
    hal_->config.obsInterval = 1.0;
    struct Case {
        uint32_t fraction;  // master ahead of the slave by fraction * 0.1 ms
        int adjust;
    } cases[] = {{8000, 0}, {9500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        ProcRcv_IntakeReset();
        hal_->coarseAdjust = 0;
        for (int e = 0; e < 2; e++) {
            ObsBlock pair[2] = {Header(kSec + e, c.fraction, 4, 5), Header(kSec + e, 0, 4, 5)};
            double d = 0;
            ConsoleCapture con;
            PreProcessZerva(hal_, pair, obj_, 1, 1, 0, 0, &d);
        }
        EXPECT_EQ(hal_->coarseAdjust, c.adjust);
    }
}

TEST_F(Intake, NavigationTimeDecidesWhichBasebandIsReset) {
    clockSetManual(1'000'000'000'000LL);
    Dual();
    hal_->config.obsInterval = 1.0;
    // The master agrees with the navigation time, the slave is two seconds behind.
    Candidates(BlockGps(kSec + 1, 0));
    ConsoleCapture con;
    for (int e = 0; e < 2; e++) {
        ObsBlock pair[2] = {Header(kSec + 1 + e, 0, 4, 5), Header(kSec - 1 + e, 0, 4, 5)};
        double d = 0;
        EXPECT_EQ(PreProcessZerva(hal_, pair, obj_, 1, 1, 0, 0, &d), 1);
        if (e == 0) clockAdvanceUs(1'000'000);
    }
    EXPECT_TRUE(con.has("Nav time: ")) << con.text();
    EXPECT_TRUE(con.has("Reset: Time Error: 2\n")) << con.text();
    // Both candidates fresh: no navigation time.
    RawState* r = MasterRaw();
    GnssTime t0 = BlockGps(kSec, 0), t1 = BlockGps(kSec + 3, 0);
    NavTime_ClearCounts(r);
    Candidates(t0, &t1);
    ConsoleCapture con2;
    GnssTime out{};
    EXPECT_EQ(GetTimeFromNav(r, &out), 0);
    EXPECT_TRUE(con2.has("Bad Nav time: ")) << con2.text();
}

TEST_F(Intake, NavigationTimeIsAFreshCandidateAdvancedByItsAge) {
    clockSetManual(1'000'000'000'000LL);
    RawState* r = MasterRaw();
    const GnssTime t = BlockGps(kSec, 0);
    for (int i = 0; i < 5; i++) updatetime(r, t);
    GnssTime out{};
    EXPECT_EQ(GetTimeFromNav(r, &out), 0) << "five confirmations are not enough";
    updatetime(r, t);
    clockAdvanceUs(2'500'000);
    ASSERT_EQ(GetTimeFromNav(r, &out), 1);
    EXPECT_NEAR(timediff(out, t), 2.5, 1e-6);
    clockAdvanceUs(3'500'001);  // 6.000001 s old
    EXPECT_EQ(GetTimeFromNav(r, &out), 0);
}

// ---- ProcRcv_ResetTime and CheckMonitor ----

TEST_F(Intake, ResetTimeClearsTheStateOfTheSidesItNames) {
    clockSetManual(1'000'000'000'000LL);
    RawState* r = MasterRaw();
    for (int i = 0; i < 6; i++) updatetime(r, BlockGps(kSec, 0));
    hal_->board->timeStatus[0] = hal_->board->timeStatus[1] = 4;
    hal_->board->slaveAlignState = 5;
    hal_->board->timeVerified = 1;
    ProcRcv_ResetTime(hal_, nullptr, 2);
    EXPECT_EQ(hal_->board->timeStatus[0], 4);
    EXPECT_EQ(hal_->board->timeStatus[1], 0);
    EXPECT_EQ(r->navcount[0], 6u);
    EXPECT_EQ(hal_->board->slaveAlignState, 0);
    EXPECT_EQ(hal_->board->timeVerified, 0);
    ProcRcv_ResetTime(hal_, nullptr, 1);  // the stream's master decoder
    EXPECT_EQ(hal_->board->timeStatus[0], 0);
    EXPECT_EQ(r->navcount[0], 0u);
    ConsoleCapture con;
    ProcRcv_ResetTime(hal_, nullptr, 0);
    EXPECT_FALSE(con.has("Reset: Time Error"));
}

TEST_F(Intake, CheckMonitorByItsRules) {
    const ObsBlock pair[2] = {Header(kSec, 0, 4), Header(kSec, 0, 4)};
    const uint64_t P[2] = {1'000'000, 1'000'500}, Q[2] = {1'000'200, 999'000};
    struct Case {
        int mode, L, side;
        double x;
        int mv, sv;
        int result;
    } cases[] = {
        {1, 0, 1, 0, 1, 1, 0},    {2, 4, 0, 0, 1, 1, 1},     {1, 4, 0, 0, 1, 1, 2},
        {1, 2, 1, 0, 1, 0, 0},    {1, 2, 1, 0, 1, 1, 1},  // Q[1] - P[0] < 0
        {1, 2, 0, 0, 1, 1, 1},                            // P[1] - Q[0] > 0
        {0, 0, 1, 0, 1, 1, 0},    {0, 4, 0, 0, 1, 1, 2},     {0, 2, 1, -1e-3, 1, 1, 1},
        {0, 2, 0, 1e-3, 1, 1, 1}, {0, 2, 0, -1e-3, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.L << " " << c.side << " " << c.x);
        hal_->board->slaveAlignState = c.L;
        EXPECT_EQ(CheckMonitor(c.mode, hal_, c.side, pair, c.x, obj_, c.mv, c.sv, P, Q, 0), c.result);
    }
    // Mode 0, L 0, side 0: a time status below 2 gives 2; else the state becomes 1.
    hal_->board->slaveAlignState = 0;
    const ObsBlock low[2] = {Header(kSec, 0, 1), Header(kSec, 0, 4)};
    EXPECT_EQ(CheckMonitor(0, hal_, 0, low, 0, obj_, 1, 1, P, Q, 0), 2);
    ConsoleCapture con;
    EXPECT_EQ(CheckMonitor(0, hal_, 0, pair, 0, obj_, 1, 1, P, Q, 0), 0);
    EXPECT_EQ(hal_->board->slaveAlignState, 1);
    EXPECT_TRUE(con.has("FPGA 0 fDelay 0.000000 nReverse 0\n"));
}

// ---- hand-over: ProcRcv_UpdateObs, mergeOBS_rawData, ProcRcv_ObsEpoch ----

class HandOver : public Intake {
  protected:
    void SetUp() override {
        Intake::SetUp();
        master_.assign(64, ObsData{});
        slave_.assign(64, ObsData{});
        m_ = ObsSet{0, 64, master_.data()};
        s_ = ObsSet{0, 64, slave_.data()};
        ProcSHM_SetPid(48, getpid());  // this process stands for MainApp
        Drain();
    }
    static ObsData Obs(int sat, int receiver, std::initializer_list<int> codes) {
        ObsData o{};
        o.time = BlockGps(kSec, 0);
        o.sat = static_cast<uint8_t>(sat);
        o.receiver = static_cast<uint8_t>(receiver);
        int k = 0;
        for (int c : codes) {
            o.code[k] = static_cast<uint8_t>(c);
            if (c) {
                o.range[k] = 2.0e7 + sat;
                o.phase[k] = 1.0e8 + sat;
                o.doppler[k] = 1000.0f;
                o.snr[k] = 180;
                o.lockTime[k] = 12.0f;
            }
            k++;
        }
        return o;
    }
    void Fill(ObsSet& set, std::vector<ObsData>& data, int first, int n, int receiver,
              std::initializer_list<int> codes) {
        for (int i = 0; i < n; i++) data[i] = Obs(first + i, receiver, codes);
        set.count = n;
    }
    std::vector<ObsEpoch> Drain() {
        std::vector<ObsEpoch> out;
        ObsEpoch e;
        while (ProcSHM_Pop_Msg(SHM_CH_OBS, 0, &e, sizeof e) == 1) out.push_back(e);
        return out;
    }
    std::vector<ObsData> master_, slave_;
    ObsSet m_{}, s_{};
};

TEST_F(HandOver, EpochRecordByAlignmentStateAndAntennaUse) {
    Dual();
    struct Case {
        const char* name;
        int state;
        int nm, ns;
        int n;
    } cases[] = {{"state 2: master only", 2, 5, 4, 5},
                 {"state 3: master then slave", 3, 5, 4, 9},
                 {"single antenna: the slave list is empty", 3, 5, 0, 5},
                 {"64 + 64", 6, 64, 64, 128}};
    Solution sol{};
    sol.stat = 5;
    sol.dtr[0] = 123.25;
    std::memcpy(hal_->solution, &sol, sizeof sol);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hal_->board->slaveAlignState = c.state;
        Fill(m_, master_, 1, c.nm, 1, {1, 2, 0});
        Fill(s_, slave_, 101, c.ns, 2, {1, 0, 0});
        ConsoleCapture con;
        ProcRcv_UpdateObs(hal_, &m_, &s_, 0x1122334455667788ULL, 4);
        std::vector<ObsEpoch> got = Drain();
        ASSERT_EQ(got.size(), 1u);
        const ObsEpoch& e = got[0];
        EXPECT_EQ(e.timeStatus, 4);
        EXPECT_EQ(e.n, c.n);
        EXPECT_EQ(e.tick, 0x1122334455667788ULL);
        EXPECT_EQ(e.clockBias, 123.25);
        for (int i = 0; i < c.n; i++) {
            EXPECT_EQ(e.obs[i].receiver, i < c.nm ? 1 : 2) << i;
            EXPECT_EQ(std::memcmp(&e.obs[i], i < c.nm ? &master_[i] : &slave_[i - c.nm], sizeof(ObsData)), 0)
                << i;
        }
        if (c.n < 128) {
            EXPECT_EQ(e.obs[c.n].sat, 0);
        }
        EXPECT_TRUE(con.has("ObsRead kxipc send kavex sig 48 info 0, n=" + std::to_string(c.nm) + " " +
                            std::to_string(c.ns) + "\n"));
    }
}

TEST_F(HandOver, EmptyEpochCarriesItsTimeInRecordZero) {
    hal_->epochTime = BlockGps(kSec + 7, 5000);
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    std::vector<ObsEpoch> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].n, 0);
    EXPECT_EQ(timediff(got[0].obs[0].time, hal_->epochTime), 0.0);
    EXPECT_EQ(got[0].obs[0].sat, 0);
}

TEST_F(HandOver, WithoutMainAppThePushIsRefusedAndNothingSignalled) {
    ProcSHM_SetPid(48, 0);
    Fill(m_, master_, 1, 3, 1, {1, 0, 0});
    ConsoleCapture con;
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    EXPECT_FALSE(con.has("ObsRead kxipc send"));
    ProcSHM_SetPid(48, getpid());
    EXPECT_TRUE(Drain().empty());
}

// With the loss list kept, each epoch the module handed over either reaches
// MainApp or is listed: the ring's 19 unread when the 20th comes, and a refused one.
TEST_F(HandOver, EveryEpochReachesMainAppOrIsListedLost) {
    platformSetSetting("module_epoch_log", "lost.txt");
    EpochLoss_Clear();
    for (int k = 0; k < 25; k++) {
        hal_->epochTime = BlockGps(kSec + k, 0);
        ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    }
    std::vector<double> reached;
    for (const ObsEpoch& e : Drain()) reached.push_back(timediff(e.obs[0].time, BlockGps(kSec, 0)));
    EXPECT_EQ(reached, (std::vector<double>{19, 20, 21, 22, 23, 24}));
    ProcSHM_SetPid(48, 0);
    hal_->epochTime = BlockGps(kSec + 25, 0);
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    ProcSHM_SetPid(48, getpid());
    const std::vector<LostEpoch> lost = EpochLoss_List();
    platformClearSetting("module_epoch_log");
    ASSERT_EQ(lost.size(), 20u);
    for (int k = 0; k < 20; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(timediff(lost[k].time, BlockGps(kSec, 0)), k < 19 ? k : 25);
        EXPECT_EQ(lost[k].why, k < 19 ? EpochLoss::RingDropped : EpochLoss::Refused);
    }
    EpochLoss_Clear();
}

// The second baseband as a slave of the same antenna (hardware mode 1): slave-only
// satellites join with receiver byte 1 while the epoch holds fewer than 64, shifted
// by the filtered slave delay; a slave slot fills a master record only where the
// master's code byte is 0.
TEST_F(HandOver, SlaveOfTheSameAntennaMergesIntoTheMasterRecords) {
    hal_->board->boardType = 4;
    hal_->board->antennaMode = 1;
    hal_->config.freq.combined[1] = 0x3;
    ASSERT_EQ(GetHardwareMode(), 1);
    hal_->board->slaveAlignState = 3;
    const double d = 3.7e-4;
    hal_->board->slaveDelay = d;
    Fill(m_, master_, 1, 60, 1, {1, 0, 2});
    // Two slave records of master satellites 1 and 2 (slots 1 and 2 offered),
    // then 10 slave-only satellites; the merge stops once the epoch holds 64.
    slave_[0] = Obs(1, 2, {7, 5, 0});
    slave_[1] = Obs(2, 2, {0, 6, 9});
    for (int i = 0; i < 10; i++) slave_[2 + i] = Obs(61 + i, 2, {1, 0, 0});
    s_.count = 12;
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    std::vector<ObsEpoch> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    const ObsEpoch& e = got[0];
    ASSERT_EQ(e.n, 64) << "60 master records and 4 of the 10 slave-only satellites";
    constexpr double c = 299792458.0;
    for (int i = 60; i < 64; i++) {
        EXPECT_EQ(e.obs[i].sat, 61 + (i - 60));
        EXPECT_EQ(e.obs[i].receiver, 1);
        const double lam = satwavelen(e.obs[i].sat, 0, -1, nullptr);
        EXPECT_NEAR(e.obs[i].range[0], slave_[i - 58].range[0] - d * (c + lam * 1000.0), 1e-6);
        EXPECT_NEAR(e.obs[i].phase[0], slave_[i - 58].phase[0] - d * (c / lam + 1000.0), 1e-6);
    }
    // Satellite 1: slot 0 kept (master code 1), slot 1 from the slave, slot 2 kept.
    EXPECT_EQ(e.obs[0].code[0], 1);
    EXPECT_EQ(e.obs[0].code[1], 5);
    EXPECT_EQ(e.obs[0].code[2], 2);
    EXPECT_EQ(e.obs[0].range[0], master_[0].range[0]);
    const double lam1 = satwavelen(1, 1, -1, nullptr);
    EXPECT_NEAR(e.obs[0].range[1], slave_[0].range[1] - d * (c + lam1 * 1000.0), 1e-6);
    EXPECT_EQ(e.obs[0].lockTime[1], 12.0f);
    // Satellite 2: slot 1 from the slave; slot 2 stays the master's.
    EXPECT_EQ(e.obs[1].code[1], 6);
    EXPECT_EQ(e.obs[1].code[2], 2);
    EXPECT_EQ(hal_->filteredDelay, d);
}

// The filtered slave delay rides out ten jumps of more than 20 ns and restarts
// from the measured delay at the eleventh.
TEST_F(HandOver, SlaveDelayFilterRestartsAtTheEleventhJump) {
    hal_->board->boardType = 4;
    hal_->board->antennaMode = 1;
    hal_->config.freq.combined[1] = 0x3;
    ASSERT_EQ(GetHardwareMode(), 1);
    hal_->board->slaveAlignState = 3;
    const double d = 3.7e-4, jump = d + 1e-6;
    hal_->board->slaveDelay = d;
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    ASSERT_EQ(hal_->filteredDelay, d);
    hal_->board->slaveDelay = jump;
    for (int n = 1; n <= 10; n++) {
        ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
        EXPECT_EQ(hal_->filteredDelay, d) << "jump " << n;
    }
    ProcRcv_UpdateObs(hal_, &m_, &s_, 1, 4);
    EXPECT_EQ(hal_->filteredDelay, jump) << "jump 11";
    Drain();
}

// 168 master and 168 unmatched slave records: the unmatched ones once went to
// slots 456 to 623 of a 576-slot block.  They now stop at slot 575 (count 288),
// and what was left out is traced.
TEST_F(HandOver, MergedRawBlockStopsAtItsLastSlot) {
    Dual();
    hal_->board->slaveAlignState = 3;
    auto pair = std::make_unique<ObsBlock[]>(2);
    auto out = std::make_unique<ObsBlock>();
    pair[0] = Header(kSec, 1000, 4, 168);
    pair[1] = Header(kSec, 1000, 4, 168);
    for (int i = 0; i < 168; i++) {
        ObsRecord r{};
        r.satellite = 1 + i % 32;
        r.signalType = i / 32;
        r.power = 0xAAAA0000u + i;
        ObsRecordStore(&pair[0].master[i], r);
        r.signalType += 10;  // no master record has it
        r.power = 0xBBBB0000u + i;
        ObsRecordStore(&pair[1].master[i], r);
    }
    // Slave record 0 matches master record 5.
    ObsRecord m5 = ObsRecordLoad(pair[0].master[5]);
    m5.power = 0xCCCC0000u;
    ObsRecordStore(&pair[1].master[0], m5);
    ConsoleCapture con;
    mergeOBS_rawData(pair.get(), out.get());
    EXPECT_EQ(out->header.count, 288u);
    EXPECT_EQ(out->header.timeCorrection, 4u);
    EXPECT_EQ(out->header.status, 1u);
    EXPECT_EQ(out->header.fraction, 1000u);
    EXPECT_EQ(ObsRecordLoad(out->master[167]).channel, 167);
    EXPECT_EQ(ObsRecordLoad(out->slave[5]).power, 0xCCCC0000u);
    EXPECT_EQ(ObsRecordLoad(out->slave[5]).channel, 293);
    // Unmatched slave records 1.. fill slots 288 + 168 to 575.
    EXPECT_EQ(ObsRecordLoad(out->slave[168]).power, 0xBBBB0001u);
    EXPECT_EQ(ObsRecordLoad(out->slave[287]).channel, 575);
    EXPECT_EQ(ObsRecordLoad(out->slave[287]).power, 0xBBBB0000u + 120);
    EXPECT_TRUE(con.has("merge raw: 47 unmatched slave records left out")) << con.text();
    // Below state 3 (or with one antenna) the master block goes out unchanged.
    hal_->board->slaveAlignState = 2;
    mergeOBS_rawData(pair.get(), out.get());
    EXPECT_EQ(std::memcmp(out.get(), &pair[0], sizeof(ObsBlock)), 0);
}

class ObsTask : public HandOver {
  protected:
    void SetUp() override {
        HandOver::SetUp();
        work_.reset(new ObsTaskBuffers{});
    }
    // One queued epoch of empty blocks at the second and fraction.
    void Epoch(uint32_t second, uint32_t fraction, uint32_t status = 4) {
        std::memset(&work_->epoch, 0, sizeof work_->epoch);
        work_->epoch.tick = 77;
        work_->epoch.master = Header(second, fraction, status);
        ProcRcv_ObsEpoch(hal_, 0, &work_->epoch, work_.get());
    }
    std::unique_ptr<ObsTaskBuffers> work_;
};

TEST_F(ObsTask, RawOutputAtTenHertzQueuesBlocksOnItsGrid) {
    hal_->rawInterval = 0.1;
    hal_->outputFlags[6] = 1;
    struct Case {
        uint32_t fraction;
        int queued;
    } cases[] = {{0, 1},    {1000, 1}, {2000, 1}, {3000, 1}, {4000, 1}, {5000, 1}, {6000, 1}, {7000, 1},
                 {8000, 1}, {9000, 1}, {999, 1},  {1001, 1}, {1049, 1}, {500, 0},  {949, 0},  {1051, 0}};
    uint32_t second = kSec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        Epoch(second++, c.fraction);
        EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueObsId), c.queued);
        ObsBlock b;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueObsId, &b, sizeof b) == 1) {
            EXPECT_EQ(b.header.fraction, c.fraction);
        }
    }
    ASSERT_EQ(Drain().size(), std::size(cases));
    // Raw output off: nothing queued.
    hal_->outputFlags[6] = 0;
    Epoch(second, 0);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueObsId), 0);
}

TEST_F(ObsTask, EpochsAllocateNothing) {
    // MainApp's id is in the block, so every epoch ends in the signal to it and the
    // check of its announcement on the way; MainApp's side takes each epoch
    static ObsEpoch taken;
    Epoch(kSec, 0);
    Drain();
    const long before = g_news.load();
    int handed = 0;
    for (uint32_t second = kSec + 1; second <= kSec + 20; second++) {
        Epoch(second, 0);
        handed += ProcSHM_Pop_Msg(SHM_CH_OBS, 0, &taken, sizeof taken) == 1;
    }
    const long allocations = g_news.load() - before;
    EXPECT_EQ(handed, 20);
    EXPECT_EQ(allocations, 0);
}

TEST_F(ObsTask, NavigationTimeTwoSecondsOffResetsOnlyWithoutSolution) {
    clockSetManual(1'000'000'000'000LL);
    struct Case {
        int stat;
        bool reset;
    } cases[] = {{5, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        Solution sol{};
        sol.stat = static_cast<uint8_t>(c.stat);
        std::memcpy(hal_->solution, &sol, sizeof sol);
        RawState* r = MasterRaw();
        NavTime_ClearCounts(r);
        for (int i = 0; i < 6; i++) updatetime(r, BlockGps(kSec + 2, 0));
        hal_->board->timeVerified = 0;
        ConsoleCapture con;
        Epoch(kSec, 0);
        EXPECT_TRUE(con.has("diff=-2.000000\n")) << con.text();
        EXPECT_EQ(con.has("Reset: Time Error: 3\n"), c.reset);
        EXPECT_EQ(r->navcount[0], 0u) << "the candidates must be confirmed again";
        EXPECT_EQ(hal_->board->timeVerified, 0);
    }
    // Within 1.5 s: verified.
    RawState* r = MasterRaw();
    for (int i = 0; i < 6; i++) updatetime(r, BlockGps(kSec + 1, 0));
    Epoch(kSec, 0);
    EXPECT_EQ(hal_->board->timeVerified, 1);
    EXPECT_EQ(hal_->board->timeStatus[0], 4);
    EXPECT_EQ(timediff(hal_->epochTime, BlockGps(kSec, 0)), 0.0);
}

// ---- tFPGA on the real clock, driven by interrupts the test gives ----

class FpgaTask : public Intake {
  protected:
    void SetUp() override {
        Intake::SetUp();
        GB_GetStatus()->pbLoaded.store(1);
        hal_->runFlag = 1;
        hal_->config.obsInterval = 0.1;
    }
    void TearDown() override {
        Stop();
        GB_GetStatus()->pbLoaded.store(0);
        Intake::TearDown();
    }
    void Start() {
        task_ = std::thread([this] { ProcRcv_FPGA_Thread(hal_); });
    }
    void Stop() {
        if (!task_.joinable()) return;
        __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_RELEASE);
        task_.join();
    }
    // One master interrupt (and a slave one when asked, slaveAgeUs before now).
    void Interrupt(bool slave = false, int64_t slaveAgeUs = 0) {
        const int64_t now = tickgetus();
        if (slave) {
            obj_->slaveTick.store(static_cast<uint64_t>(now - slaveAgeUs));
            semGive(obj_->slaveSem);
        }
        obj_->masterTick.store(static_cast<uint64_t>(now));
        semGive(obj_->masterSem);
    }
    // Waits until both flag words 0 read 0 again (the cycle acknowledged them).
    static bool Acknowledged(int side) {
        return waitFor([&] { return BoardSim_Peek(side, kIntFlagAddress) == 0; }, 3000);
    }
    // Takes away interrupts given and not yet served.
    void DropInterrupts() {
        while (semTake(obj_->slaveSem, NO_WAIT) == OK) {
        }
        while (semTake(obj_->masterSem, NO_WAIT) == OK) {
        }
    }
    // Dual antenna at 100 Hz, past the task's start-up (a first cycle), with
    // both lines kept low from then on: only the stamps a case gives count.
    void StartDualAt100HzLinesLow() {
        Dual();
        hal_->config.obsInterval = 0.01;
        hal_->mainAppReady = 1;
        Start();
        Flags(0, 0x4);
        Interrupt();
        ASSERT_TRUE(Acknowledged(0));
        BoardSim_Poke(0, 0x1FC14, 0);
        BoardSim_Poke(1, 0x1FC14, 0);
        BoardSim_GpioIdle(1000);
        DropInterrupts();
    }
    std::thread task_;
};

TEST_F(FpgaTask, BeforeTheReadyFlagBothSidesAreAcknowledgedAndNothingQueued) {
    Dual();
    Start();
    Block(0, kSec, 0, 4);
    Block(1, kSec, 0, 4);
    Flags(0, 0x5, 0x1);
    Flags(1, 0x1);
    Interrupt();
    EXPECT_TRUE(Acknowledged(0));
    EXPECT_TRUE(Acknowledged(1));
    taskDelay(sysClkRateGet() / 10);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId), 0);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueBbNavId), 0);
}

TEST_F(FpgaTask, FlaggedNavigationChannelsQueueInChannelOrderWithOneWake) {
    hal_->mainAppReady = 1;
    Start();
    const int channels[] = {70, 3, 40};
    for (int ch : channels) BoardSim_Poke(0, 0xC50C + 52 * ch, 0x1000u + ch);
    Flags(0, 0x4, 1u << 3, 1u << (40 - 32), 1u << (70 - 64));
    Interrupt();
    ASSERT_TRUE(waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueBbNavId) == 3; }, 3000));
    for (int ch : {3, 40, 70}) {
        NavMessage m{};
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueBbNavId, &m, sizeof m), 1);
        EXPECT_EQ(m.words[0], 0x1000u + ch);
    }
    EXPECT_EQ(TakeSemB(hal_->semNav, 500), 0);
    EXPECT_NE(TakeSemB(hal_->semNav, 100), 0) << "one wake for the cycle";
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId), 0) << "no observation flag";
}

// tOBS stopped inside an epoch (here at the hand-over's lock, as a loaded host
// may stop it anywhere) holds the decoders, not the board: tFPGA goes on reading
// and queueing the epochs that come meanwhile.
TEST_F(FpgaTask, EpochsAreReadWhileTheObservationTaskIsStoppedInsideOne) {
    hal_->mainAppReady = 1;
    ASSERT_EQ(TakeSemB(hal_->handOverLock, -1), 0);
    Start();
    std::thread obs([this] { ProcRcv_OBS_Thread(hal_); });
    const auto epoch = [&](uint32_t k) {
        Block(0, kSec + k, 0, 4);
        Flags(0, 0x1);
        Interrupt();
    };
    epoch(0);
    const bool taken =
        waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == 0; }, 3000);
    EXPECT_TRUE(taken) << "tOBS took the first epoch";
    taskDelay(sysClkRateGet() / 5);  // and now waits inside it
    for (uint32_t k = 1; k <= 3 && taken; k++) {
        epoch(k);
        EXPECT_TRUE(waitFor(
            [&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == static_cast<int>(k); },
            3000))
            << "epoch " << k << " read and queued";
        EXPECT_TRUE(Acknowledged(0));
    }
    GiveSemB(hal_->handOverLock);
    Stop();
    GiveSemB(hal_->semObs);
    obs.join();
}

// tOBS takes none: the 20th epoch finds the queue full and drops the 19 unread,
// which are listed when the list is kept.
TEST_F(FpgaTask, EpochsTheQueueToTheObservationTaskDropsAreListed) {
    platformSetSetting("module_epoch_log", "lost.txt");
    EpochLoss_Clear();
    hal_->mainAppReady = 1;
    Start();
    for (uint32_t k = 0; k <= 20; k++) {
        Block(0, kSec + k, 0, 4);
        Flags(0, 0x1);
        Interrupt();
        const int queued = k < 19 ? static_cast<int>(k) + 1 : static_cast<int>(k) - 18;
        ASSERT_TRUE(
            waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == queued; }, 3000))
            << "epoch " << k;
        ASSERT_TRUE(Acknowledged(0));
    }
    Stop();
    const std::vector<LostEpoch> lost = EpochLoss_List();
    platformClearSetting("module_epoch_log");
    EpochLoss_Clear();
    ASSERT_EQ(lost.size(), 19u);
    for (int k = 0; k < 19; k++) {
        EXPECT_EQ(timediff(lost[k].time, BlockGps(kSec + k, 0)), 0.0) << k;
        EXPECT_EQ(lost[k].why, EpochLoss::QueueDropped) << k;
    }
}

TEST_F(FpgaTask, EpochsQueuedAndAStaleSlaveInterruptDiscarded) {
    Dual();
    hal_->mainAppReady = 1;
    Start();
    // A matching pair: queued with the slave's block.
    Block(0, kSec, 0, 4);
    Block(1, kSec, 0, 4);
    Flags(0, 0x1);
    Flags(1, 0x1);
    Interrupt(true, 0);
    ASSERT_TRUE(waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == 1; }, 3000));
    EXPECT_EQ(TakeSemB(hal_->semObs, 500), 0);
    auto e = std::make_unique<RawObsEpoch>();
    ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
    EXPECT_EQ(e->master.header.second, kSec);
    EXPECT_EQ(e->slave.header.second, kSec);
    EXPECT_EQ(e->slave.header.timeCorrection, 4u);
    EXPECT_GT(e->tick, 0u);
    // A slave interrupt left over from 60 ms ago (more than half the interval):
    // acknowledged, its block dropped; the master's epoch still goes.
    // (Its flag words stay clear, so the line does not stamp a new interrupt; one
    // the line gave after the first cycle is taken away first.)
    BoardSim_GpioIdle(1000);
    while (semTake(obj_->slaveSem, NO_WAIT) == OK) {
    }
    Block(0, kSec, 1000, 4);
    Block(1, kSec, 1000, 4);
    Flags(0, 0x1);
    {
        ConsoleCapture con;
        Interrupt(true, 60'000);
        ASSERT_TRUE(
            waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == 1; }, 3000));
        EXPECT_TRUE(waitFor([&] { return con.has("discard slave: "); }, 1000)) << con.text();
    }
    ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
    EXPECT_EQ(e->master.header.fraction, 1000u);
    EXPECT_EQ(e->slave.header.count, 0u);
    EXPECT_EQ(e->slave.header.second, 0u) << "no slave block was read";
    // The run flag falls: the task ends at its next wake.
    Stop();
}

// At 100 Hz the slave waits (2 and 3 ticks of 10 ms) reach past the next epoch.
// A stale slave is dropped and its late interrupt drained; the next epoch's slave
// interrupt, which comes during that drain, stays for the next epoch: master and
// slave of that epoch are paired, not left one epoch apart from then on.
TEST_F(FpgaTask, TheNextEpochsSlaveInterruptIsNotDrainedWithAStaleOne) {
    Dual();
    hal_->config.obsInterval = 0.01;
    hal_->mainAppReady = 1;
    // The scenario holds only when the task reads the next epoch's slave within
    // half an interval (5 ms) of its stamp. A loaded host can stall it longer:
    // the slave is then discarded as stale (a second "discard slave"), which
    // says nothing of the drain, and the scenario runs again. A drain that takes
    // the next epoch's interrupt leaves no second discard and fails every time.
    for (int attempt = 0; attempt < 5; ++attempt) {
        hal_->runFlag = 1;
        Start();
        ConsoleCapture con;
        Block(0, kSec, 0, 4);
        Flags(0, 0x1);
        Interrupt(true, 60'000);  // the slave's interrupt is 60 ms old: dropped
        // The stamp the task goes by (a stall of this thread before the
        // interrupt must not bring the next slave within half an interval).
        const int64_t master = static_cast<int64_t>(obj_->masterTick.load());
        ASSERT_TRUE(waitFor([&] { return con.has("discard slave: "); }, 3000)) << con.text();
        // The next epoch: its slave interrupt comes first (8 ms after the last
        // master), while the task drains; then its master interrupt.
        while (tickgetus() < master + 8000) std::this_thread::sleep_for(std::chrono::microseconds(200));
        Block(0, kSec, 100, 4);
        Block(1, kSec, 100, 4);
        Flags(1, 0x1);
        obj_->slaveTick.store(static_cast<uint64_t>(tickgetus()));
        semGive(obj_->slaveSem);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Flags(0, 0x1);
        Interrupt();
        ASSERT_TRUE(
            waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == 2; }, 3000));
        Stop();
        auto e = std::make_unique<RawObsEpoch>();
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
        EXPECT_EQ(e->master.header.fraction, 0u);
        EXPECT_EQ(e->slave.header.second, 0u) << "the stale slave's block was read";
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
        EXPECT_EQ(e->master.header.fraction, 100u);
        if (e->slave.header.second == 0 && con.count("discard slave: ") > 1) {
            std::printf("attempt %d: the next epoch's slave was read too late; again\n", attempt + 1);
            DropInterrupts();
            continue;  // stalled past the slave's half interval: run it again
        }
        EXPECT_EQ(e->slave.header.second, kSec) << "the next epoch's slave interrupt was drained\n"
                                                << con.text();
        EXPECT_EQ(e->slave.header.fraction, 100u);
        return;
    }
    FAIL() << "the host stalled the task past half an interval in every attempt";
}

// A slave interrupt stamped more than half an interval from the master's, whose
// window holds the master's epoch unread, is that epoch's: the host ran its
// routine late (before) or ran the master's late (after).  It is paired, not
// dropped as left over nor given back as the next epoch's.
TEST_F(FpgaTask, ASlaveStampedLateIsPairedWhenItsBlockIsTheEpochs) {
    ASSERT_NO_FATAL_FAILURE(StartDualAt100HzLinesLow());
    const struct {
        const char* name;
        int64_t slaveAgeUs;
        uint32_t fraction;
    } rows[] = {{"stamped 7 ms before the master", 7000, 100}, {"stamped 7 ms after the master", -7000, 200}};
    for (const auto& r : rows) {
        Block(0, kSec, r.fraction, 4);
        Block(1, kSec, r.fraction, 4);
        Flags(1, 0x1);
        Flags(0, 0x1);
        Interrupt(true, r.slaveAgeUs);
        ASSERT_TRUE(waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, 1001) == 1; }, 3000)) << r.name;
        auto e = std::make_unique<RawObsEpoch>();
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, 1001, e.get(), sizeof *e), 1);
        EXPECT_EQ(e->master.header.fraction, r.fraction) << r.name;
        EXPECT_EQ(e->slave.header.second, kSec) << r.name << ": the slave's block was not read";
        EXPECT_EQ(e->slave.header.fraction, r.fraction) << r.name;
        EXPECT_TRUE(Acknowledged(1)) << r.name;
        while (semTake(obj_->slaveSem, NO_WAIT) == OK) {
        }
    }
    Stop();
}

// The board put an epoch out late on both basebands, and the master's next block
// overwrote the late one before tFPGA served the late interrupt: the master's
// window gives the next epoch while the slave's still holds the late one, whose
// master block is gone.  The slave's block of the next epoch follows within the
// interval: that one is paired, and the epoch is not lost to a mismatched pair.
TEST_F(FpgaTask, ASlaveBlockOfTheEpochBeforeIsSetAsideForTheMastersEpoch) {
    ASSERT_NO_FATAL_FAILURE(StartDualAt100HzLinesLow());
    hal_->config.obsInterval = 0.02;  // 50 Hz: the task's wait is its full two ticks
    // The task waits two ticks for the slave's next interrupt.  A host that keeps
    // this thread from giving it that long makes the task give the epoch up
    // ("no slave block of this epoch in time"): the scenario runs again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        DropInterrupts();
        const uint32_t late = 1000u * static_cast<uint32_t>(attempt);
        ConsoleCapture con;
        Block(0, kSec, late + 200, 4);
        Block(1, kSec, late, 4);
        Flags(1, 0x1);
        Flags(0, 0x1);
        Interrupt(true, 0);
        ASSERT_TRUE(waitFor([&] { return con.has("slave block of the epoch before: set aside"); }, 3000))
            << "the slave's block of the epoch before was taken for the master's epoch\n"
            << con.text();
        Block(1, kSec, late + 200, 4);
        Flags(1, 0x1);
        obj_->slaveTick.store(static_cast<uint64_t>(tickgetus()));
        semGive(obj_->slaveSem);
        ASSERT_TRUE(Acknowledged(1));
        ASSERT_TRUE(waitFor([&] { return con.has("FPGA OBS "); }, 3000)) << con.text();
        if (con.has("no slave block of this epoch in time")) {
            std::printf("attempt %d: the slave's interrupt was given too late; again\n", attempt + 1);
            while (ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) > 0) {
                auto e = std::make_unique<RawObsEpoch>();
                ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e);
            }
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) == 1; }, 3000))
            << con.text();
        auto e = std::make_unique<RawObsEpoch>();
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
        EXPECT_EQ(e->master.header.fraction, late + 200);
        EXPECT_EQ(e->slave.header.second, kSec);
        EXPECT_EQ(e->slave.header.fraction, late + 200);
        Stop();
        return;
    }
    FAIL() << "the host kept the slave's interrupt back past the task's wait in every attempt";
}

// The mirror case: the board put an epoch out late, and the slave's next block
// overwrote the late one before the slave's routine ran.  The slave's pending
// interrupt is then the next epoch's: it is left for the master's next
// interrupt, not paired with this epoch's master nor drained.
TEST_F(FpgaTask, ASlaveBlockOfTheNextEpochIsLeftForTheMastersNext) {
    ASSERT_NO_FATAL_FAILURE(StartDualAt100HzLinesLow());
    ConsoleCapture con;
    Block(0, kSec, 100, 4);
    Block(1, kSec, 200, 4);
    Flags(1, 0x1);
    Flags(0, 0x1);
    Interrupt(true, 0);
    // The cycle is over when it has said how long its observations took.
    ASSERT_TRUE(waitFor([&] { return con.count("FPGA OBS ") == 1; }, 3000)) << con.text();
    Block(0, kSec, 200, 4);
    Flags(0, 0x1);
    Interrupt();
    ASSERT_TRUE(waitFor([&] { return con.count("FPGA OBS ") == 2; }, 3000)) << con.text();
    Stop();
    bool paired = false;
    while (ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) > 0) {
        auto e = std::make_unique<RawObsEpoch>();
        ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e), 1);
        if (e->master.header.fraction == 100) {
            EXPECT_NE(e->slave.header.fraction, 200u) << "paired an epoch apart";
        }
        if (e->master.header.fraction == 200) paired = e->slave.header.fraction == 200;
    }
    EXPECT_TRUE(paired) << "the master's next epoch went without the slave's block";
}

// The board puts a later slave block out while the task reads the slave's:
// - after the task took the slave's flag and before or while it read the
//   block: the block read is the next epoch's, or a torn one (its fraction one
//   unit late);
// - or, behind its epochs, three epochs of both sides at once after the task
//   read the master's block, before it looked at the slave's window or after it
//   took the slave's flag: the slave's block is three epochs on, and so is the
//   master's window;
// - or three at once as before the read, with the later block's flag taken by
//   the task's acknowledgement (the board put it out just before that).
// The later block stays flagged, with its interrupt, for the master's cycle of
// its epoch, or is kept by the task for that cycle when its flag was taken:
// that cycle pairs it.  This epoch's slave block is gone.
TEST_F(FpgaTask, ASlaveBlockOfALaterEpochIsLeftForItsMastersCycle) {
    ASSERT_NO_FATAL_FAILURE(StartDualAt100HzLinesLow());
    struct Row {
        const char* what;
        bool beforeTheCheck;  // the put-out comes before the task looks at the slave's window
        bool torn;
        uint32_t ahead;  // epochs
        bool flagged;    // the later slave block's flag is up, with its interrupt
    } rows[] = {
        {"the next put out before the read", false, false, 1, true},
        {"the next put out during the read", false, true, 1, true},
        {"three put out at once before the look at the window", true, false, 3, true},
        {"three put out at once before the read", false, false, 3, true},
        {"three put out at once, the later flag taken", false, false, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int device = 2;  // the slave's
        // The blocks are put out while the task's transfer hangs (100 ms).  A
        // host that keeps this thread off past that lets the task go on with
        // the old blocks: the scenario runs again.
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            DropInterrupts();
            const uint32_t second = kSec + static_cast<uint32_t>(&row - rows);
            const uint32_t base = 1000u * static_cast<uint32_t>(attempt);
            const uint32_t later = base + 100 + 100 * row.ahead;
            ConsoleCapture con;
            Block(0, second, base + 100, 4);
            Block(1, second, base + 100, 4);
            Flags(1, 0x1);
            Flags(0, 0x1);
            if (row.beforeTheCheck)
                BoardSim_StallNextTransfer(device, 100000);
            else
                BoardSim_StallAfterFlagTaken(1, 100000);
            Interrupt(true, 0);
            ASSERT_TRUE(waitFor([] { return BoardSim_TransferStalled(device); }, 3000)) << con.text();
            if (row.torn) {
                BoardSim_FractionChangeOnce(1, 100);  // just after the read's first look at it
            } else {
                Block(1, second, later, 4);
            }
            if (row.ahead > 1) {
                Block(0, second, later, 4);
                Flags(0, 0x1);
            }
            if (row.flagged) {
                Flags(1, 0x1);
                obj_->slaveTick.store(static_cast<uint64_t>(tickgetus()));
                semGive(obj_->slaveSem);
            }
            const bool inTime = BoardSim_TransferStalled(device);
            ASSERT_TRUE(waitFor([&] { return con.count("FPGA OBS ") == 1; }, 3000)) << con.text();
            std::vector<RawObsEpoch> queued;
            auto takeQueued = [&] {
                while (ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId) > 0) {
                    auto e = std::make_unique<RawObsEpoch>();
                    if (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawObsId, e.get(), sizeof *e) == 1)
                        queued.push_back(*e);
                }
            };
            if (!inTime) {
                std::printf("attempt %d: the blocks were put out after the task went on; again\n",
                            attempt + 1);
                takeQueued();
                continue;
            }
            Block(0, second, later, 4);
            Flags(0, 0x1);
            Interrupt();
            ASSERT_TRUE(waitFor([&] { return con.count("FPGA OBS ") == 2; }, 3000)) << con.text();
            takeQueued();
            bool paired = false;
            for (const RawObsEpoch& e : queued) {
                if (e.master.header.fraction == base + 100) {
                    EXPECT_NE(e.slave.header.fraction, later) << "paired epochs apart";
                }
                if (e.master.header.fraction == later) paired = e.slave.header.fraction == later;
            }
            EXPECT_TRUE(paired) << "the master's later epoch went without the slave's block\n" << con.text();
            done = true;
        }
        ASSERT_TRUE(done) << "the host kept this thread off past the task's transfer in every attempt";
    }
}

// At 100 Hz a slave that does not interrupt holds the master's cycle one
// interval at most: waiting its two ticks (two intervals) would let the board
// overwrite the master's next epoch meanwhile.
TEST_F(FpgaTask, ASilentSlaveHoldsTheMastersCycleNoLongerThanAnInterval) {
    ASSERT_NO_FATAL_FAILURE(StartDualAt100HzLinesLow());
    // The cycle's length as the task gives it.  A host that keeps the task off the
    // processor makes a cycle longer: the cycle runs again (up to five times).
    const std::regex took("FPGA OBS ([0-9]+) us");
    std::vector<long> lengths;
    for (int attempt = 0; attempt < 5; ++attempt) {
        DropInterrupts();
        ConsoleCapture con;
        Block(0, kSec, 100u * static_cast<uint32_t>(attempt + 1), 4);
        Flags(0, 0x1);
        Interrupt();
        std::smatch m;
        std::string text;
        ASSERT_TRUE(waitFor(
            [&] {
                text = con.text();
                return std::regex_search(text, m, took);
            },
            3000))
            << con.text();
        lengths.push_back(std::stol(m[1].str()));
        if (lengths.back() < 15000) return;
    }
    FAIL() << "every cycle took 15 ms or more (us): " << ::testing::PrintToString(lengths);
}

TEST_F(FpgaTask, AFailedBlockReadQueuesNothing) {
    hal_->mainAppReady = 1;
    Start();
    // A first cycle (no data) shows the task's start-up is over.  Its line may
    // have started one more (no flags): the failure below is counted from the
    // cycle the case starts, once the line is kept low and the bus quiet.
    Flags(0, 0x4);
    Interrupt();
    ASSERT_TRUE(Acknowledged(0));
    BoardSim_Poke(0, 0x1FC14, 0);
    BoardSim_GpioIdle(1000);
    DropInterrupts();
    do {  // until no transfer for 100 ms
        BoardSim_TakeTransfers();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (!BoardSim_TakeTransfers().empty());
    Block(0, kSec, 0, 4);
    // Flag read, acknowledgement and fraction read go through; the record read
    // fails.  (Set before the flag words: the raised line may start the cycle.)
    BoardSim_FailTransfers(1, 1, 0, 3);
    ConsoleCapture con;
    Flags(0, 0x1);
    Interrupt();
    EXPECT_TRUE(waitFor([&] { return con.has("read obs fail\n"); }, 3000)) << con.text();
    EXPECT_TRUE(waitFor([&] { return std::atomic_ref<int32_t>(hal_->masterFailCount).load() == 1; }, 3000));
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueRawObsId), 0);
    EXPECT_NE(TakeSemB(hal_->semObs, 100), 0);
}

}  // namespace
