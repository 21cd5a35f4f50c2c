// The simulated board's buses and basebands, through the platform tables only:
// program start, epochs on each side's TIC grid with the epoch source, TIC set,
// TAR and TIC number, the time-mend script, acknowledgement modes, the interrupt
// line level, reset pins and faults.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gtime.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/settings.h"
#include "platform/spi.h"
#include "platform/timer.h"
#include "sim/board_bus.h"
#include "sim/sim_internal.h"
#include "sim/board_sim.h"
#include "sim/imu_sim.h"
#include "joined_threads.h"

namespace {

constexpr int64_t kStartUs = 1800000000LL * 1000000LL;

uint32_t rd(int side, uint32_t address) {
    uint8_t b[4] = {};
    spiRead(side + 1, address, b, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void wr(int side, uint32_t address, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    spiWrite(side + 1, address, b, 4);
}

class SimBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_sim_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platformSetRoot(root_);
        platformSetSetting("sim_bdt_start", "1000,99.5");
        platformSetSetting("pb1_tic_offset", "0.25");
        ASSERT_EQ(BoardSim_Init(), 0);
        clockSetManual(kStartUs);
        BoardSim_BusReset();
        BoardSim_SetEpochSource(nullptr);
    }
    void TearDown() override {
        BoardSim_SetEpochSource(nullptr);
        clockSetReal();
        BoardSim_DeInit();
        for (const char* k : {"sim_bdt_start", "pb1_tic_offset", "pb_timemend"}) platformClearSetting(k);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void start(int side) {
        const auto& ref = BoardSim_ReferenceProgram();
        ASSERT_EQ(spiWrite(side + 1, 0, ref.data(), static_cast<uint32_t>(ref.size())),
                  static_cast<int>(ref.size()));
        wr(side, 0x1FFFC, 1);
        EXPECT_FALSE(BoardSim_Running(side));  // after the start delay
        clockAdvanceUs(2000);
        ASSERT_TRUE(BoardSim_Running(side));
    }
    void command(int side, uint32_t bit) { wr(side, 0x8000, rd(side, 0x8000) | bit); }
    // The master's epochs every 50 ms, its interrupt enabled on the board.
    void epochsEvery50Ms() {
        wr(0, 0x8088, 5);
        command(0, 0x200);
        wr(0, 0x1FC14, 1);
    }
    // Advances the manual clock until the master's next epoch is out.
    static void nextEpoch() {
        const int before = BoardSim_EpochCount(0);
        for (int i = 0; i < 20 && BoardSim_EpochCount(0) == before; ++i) clockAdvanceUs(10000);
    }
    // The kernel keeps the scheduler statistics the board's judging reads.
    static bool schedulerStatistics() {
        return access(("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat").c_str(),
                      R_OK) == 0;
    }
    // The master's program started under the real clock, its epochs every 50 ms.
    void startRealAt50Ms() {
        const auto& ref = BoardSim_ReferenceProgram();
        ASSERT_EQ(spiWrite(1, 0, ref.data(), static_cast<uint32_t>(ref.size())),
                  static_cast<int>(ref.size()));
        wr(0, 0x1FFFC, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(BoardSim_Running(0));
        wr(0, 0x8088, 5);  // 50 ms
        command(0, 0x200);
    }
    // A routine on the side's interrupt line, enabled once, as the module's
    // reader does for each baseband it reads (the line is not raised here).
    static void none(void*) {}
    void serve(int side) {
        const uint32_t line = 104 + side;
        ASSERT_EQ(vxbGpioAlloc(line), 0);
        ASSERT_EQ(vxbGpioIntConnect(line, none, nullptr), 0);
        EXPECT_EQ(vxbGpioIntEnable(line, none, nullptr), 0);
        EXPECT_EQ(vxbGpioIntDisable(line, none, nullptr), 0);
    }
    std::string root_;
};

}  // namespace

TEST_F(SimBusTest, ProgramRunsOnlyFromTheReference) {
    std::vector<uint8_t> other = BoardSim_ReferenceProgram();
    other[100] ^= 1;
    ASSERT_EQ(spiWrite(1, 0, other.data(), static_cast<uint32_t>(other.size())),
              static_cast<int>(other.size()));
    wr(0, 0x1FFFC, 1);
    clockAdvanceUs(10000);
    EXPECT_FALSE(BoardSim_Running(0));
    wr(0, 0x806C, 0x1234);  // plain memory while stopped
    EXPECT_EQ(rd(0, 0x806C), 0x1234u);
    start(0);
    EXPECT_EQ(rd(0, 0x806C), 0x5AA5u);
    EXPECT_EQ(rd(0, 0x8060), 0x20241001u);
    // The die temperature word, as the receiver converts it: a running board's degrees.
    const double fpgaC = (rd(0, 0x8080) & 0xFFFF) * 503.975 / 65536.0 - 273.15;
    EXPECT_TRUE(fpgaC > 20.0 && fpgaC < 85.0) << fpgaC;
    wr(0, 0x1FFFC, 0);
    EXPECT_FALSE(BoardSim_Running(0));
    // The reset pin stops it too.
    start(0);
    vxbGpioAlloc(119);
    vxbGpioSetDir(119, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(119, 0);
    EXPECT_FALSE(BoardSim_Running(0));
    // A stuck program byte never holds the reference.
    vxbGpioSetValue(119, 1);
    BoardSim_StuckProgramByte(0, 5, 0xAA);
    const auto& ref = BoardSim_ReferenceProgram();
    spiWrite(1, 0, ref.data(), static_cast<uint32_t>(ref.size()));
    wr(0, 0x1FFFC, 1);
    clockAdvanceUs(5000);
    EXPECT_FALSE(BoardSim_Running(0));
}

TEST_F(SimBusTest, TimeCounterSetAdjustedAndReadWhole) {
    start(0);
    // True BeiDou time: 99.5 s + 2 ms at the start.
    EXPECT_EQ(rd(0, 0x8010), 1000u);
    EXPECT_EQ(rd(0, 0x8014), 99u);
    EXPECT_EQ(rd(0, 0x8018), 5020u);
    // TIC set.
    wr(0, 0x8034, 1234);
    wr(0, 0x8038, 604799);
    wr(0, 0x803C, 2000);
    command(0, 0x2);
    EXPECT_EQ(rd(0, 0x8004), 0x2u);  // acknowledged at once
    uint8_t tic[12];
    spiRead(1, 0x8010, tic, 12);
    EXPECT_EQ(tic[0] | (tic[1] << 8), 2000);
    EXPECT_EQ(tic[4] | (tic[5] << 8) | (tic[6] << 16), 604799);
    EXPECT_EQ(tic[8] | (tic[9] << 8), 1234);
    // TAR: -1 s and +0.5 s (signed fields): 604,798.6234.
    wr(0, 0x8000, 0);
    wr(0, 0x8044, (0xFu << 16) | 5000u);
    command(0, 0x8);
    EXPECT_EQ(rd(0, 0x8010), 2000u);
    EXPECT_EQ(rd(0, 0x8014), 604798u);
    EXPECT_EQ(rd(0, 0x8018), 6234u);
    // TIC number: 4,684 counts taken 21 counts late, 4,663 counts (99.477 us) later;
    // 523 ns short of the next 1e-4 s.
    wr(0, 0x8000, 0);
    wr(0, 0x80AC, 4684);
    command(0, 0x8000);
    EXPECT_EQ(rd(0, 0x8018), 6234u);
    clockAdvanceUs(1);
    EXPECT_EQ(rd(0, 0x8018), 6235u);
}

// The clock file places true time on the platform clock, also after the
// processor clock's error changes: the anchor and the time elapsed since give the TIC.
TEST_F(SimBusTest, ClockFileGivesTrueTimeOfThePlatformClock) {
    start(0);
    for (double ppm : {0.0, 250.0}) {
        SCOPED_TRACE(ppm);
        if (ppm != 0.0) BoardSim_SetCpuClockPpm(ppm);
        clockAdvanceUs(1234567);
        long long bdtNs = 0, us = 0;
        double filePpm = -1;
        FILE* f = std::fopen((root_ + "/board/clock").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%lld %lld %lf", &bdtNs, &us, &filePpm), 3);
        std::fclose(f);
        EXPECT_EQ(filePpm, ppm);
        const double expected = static_cast<double>(bdtNs) + (tickgetus() - us) * 1000.0 / (1.0 + ppm * 1e-6);
        const double tic = rd(0, 0x8010) * 604800e9 + rd(0, 0x8014) * 1e9 + rd(0, 0x8018) * 1e5;
        EXPECT_NEAR(tic, expected, 1e5);  // the TIC's 1e-4 s step
    }
}

TEST_F(SimBusTest, EpochsOnEachSidesGridWithTheSource) {
    std::vector<SimEpochTime> seen;
    BoardSim_SetEpochSource([&](const SimEpochTime& t, SimEpochData* out) {
        seen.push_back(t);
        std::array<uint8_t, 52> rec{};
        rec[4] = static_cast<uint8_t>(10 + t.side);
        out->records.assign(170, rec);  // only 168 are placed
        std::array<uint8_t, 52> msg{};
        msg[7] = 1;
        out->messages.emplace_back(40, msg);
        out->messages.emplace_back(72, msg);  // no such channel
    });
    start(0);
    start(1);
    for (int side : {0, 1}) {
        wr(side, 0x8088, 50);  // 0.5 s
        command(side, 0x200);
        wr(side, 0x1FC14, 1);
    }
    clockAdvanceUs(1200000);
    // Up to true 1.204 s after the start: the master's TIC reaches 100.704 s
    // (epochs at 100.0 and 100.5 s); the slave runs 0.25 s ahead on its own
    // grid: its 100.0 and 100.5 s come 0.25 s earlier in true time.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].side, 1);  // first in time
    for (const SimEpochTime& t : seen) {
        EXPECT_EQ(t.fraction % 5000, 0u);
        EXPECT_EQ(t.week, 1000u);
        EXPECT_NEAR(t.counterOffset, t.side == 1 ? 0.25 : 0.0, 1e-9);
        int week;
        const double gps = time2gpst(t.gpsTime, &week);
        EXPECT_NEAR(gps, t.second + t.fraction * 1e-4 + 14.0 - t.counterOffset, 1e-6);
    }
    EXPECT_EQ(BoardSim_EpochCount(0), 2);
    EXPECT_EQ(BoardSim_EpochCount(1), 2);
    EXPECT_EQ(seen[1].side, 0);
    EXPECT_EQ(seen[2].side, 1);
    EXPECT_EQ(rd(0, 0x8404), 100u);
    EXPECT_EQ(rd(0, 0x8408), 5000u);
    EXPECT_EQ(rd(0, 0x1FC00), 5u);
    EXPECT_EQ(rd(0, 0x1FC08), 1u << 8);  // channel 40
    EXPECT_EQ(rd(0, 0x840C + 52 * 167 + 4), 10u);
    EXPECT_EQ(rd(0, 0x840C + 52 * 168 + 4), 0u);
    EXPECT_EQ(rd(1, 0x840C + 4), 11u);
    EXPECT_EQ(rd(0, 0xC50C + 52 * 40 + 4) >> 24, 1u);
    // The line is high while IER is 1 and flag word 0 non-zero.
    EXPECT_EQ(vxbGpioGetValue(104), 1);
    wr(0, 0x1FC14, 0);
    EXPECT_EQ(vxbGpioGetValue(104), 0);
    wr(0, 0x1FC14, 1);
    wr(0, 0x1FC00, 1);  // written back: bit 0 cleared, bit 2 stays
    EXPECT_EQ(rd(0, 0x1FC00), 4u);
    EXPECT_EQ(vxbGpioGetValue(104), 1);
    wr(0, 0x1FC00, 4);
    EXPECT_EQ(vxbGpioGetValue(104), 0);
    // A reading of flag word 0 that gives 0 once.
    clockAdvanceUs(500000);
    BoardSim_FlagZeroOnce(0);
    EXPECT_EQ(rd(0, 0x1FC00), 0u);
    EXPECT_NE(rd(0, 0x1FC00), 0u);
}

// The board's own lateness, the floor beside the host's reading: an epoch put
// out over one whose flag the host has not taken overwrites it unread, the
// board's loss when either was put out late (its thread did not get the
// processor in time), the module's when both came on time; each listed at the
// time the module stamps it.  Before the module serves the line nothing is lost.
TEST_F(SimBusTest, EpochsOverwrittenUnreadCountTheBoardsOwnLateness) {
    start(0);
    wr(0, 0x8088, 50);  // 0.5 s
    command(0, 0x200);
    wr(0, 0x1FC14, 1);
    auto onTime = [](int ms) {
        for (int i = 0; i < ms / 10; ++i) clockAdvanceUs(10000);
    };
    auto counts = [] {
        const SimEpochLateness e = BoardSim_EpochLateness(0);
        return std::vector<int>{BoardSim_EpochCount(0), e.late, e.overwritten, e.overwrittenLate, e.unserved};
    };
    onTime(1000);
    EXPECT_EQ(counts(), (std::vector<int>{2, 0, 0, 0, 1})) << "the first left unread, no routine on the line";
    serve(0);
    onTime(500);
    EXPECT_EQ(counts(), (std::vector<int>{3, 0, 0, 0, 2})) << "a routine, no epoch taken yet";
    // Taken by a reader of its own, gone since: no reader kept off the processor
    // (this thread runs all along).
    std::thread([] { wr(0, 0x1FC00, 1); }).join();
    onTime(500);
    EXPECT_EQ(counts(), (std::vector<int>{4, 0, 0, 0, 2}));
    onTime(500);  // not taken
    EXPECT_EQ(counts(), (std::vector<int>{5, 0, 1, 0, 2}));
    clockAdvanceUs(1200000);  // the board late: two put out at once, over the fifth unread
    const int64_t lateOut = tickgetus();
    EXPECT_EQ(counts(), (std::vector<int>{7, 2, 3, 2, 2}));
    onTime(500);  // on time, over one put out late
    EXPECT_EQ(counts(), (std::vector<int>{8, 2, 4, 3, 2}));
    // The board itself stalled over most of the next interval: the epoch left
    // unread meanwhile is the host's.
    simNoteBoardStall(tickgetus() + 100000, tickgetus() + 400000);
    onTime(500);
    EXPECT_EQ(counts(), (std::vector<int>{9, 2, 5, 3, 2}));
    EXPECT_EQ(BoardSim_EpochLateness(0).overwrittenStarved, 1);
    // BeiDou 1000/101.5 is GPS 2356/115.5.
    using L = SimEpochLoss;
    const std::vector<std::pair<L, double>> want = {
        {L::Overwritten, 115.5},       {L::Late, 116.5},
        {L::OverwrittenLate, 116.0},   {L::Late, 117.0},
        {L::OverwrittenLate, 116.5},   {L::OverwrittenLate, 117.0},
        {L::OverwrittenStarved, 117.5}};
    std::vector<std::pair<L, double>> got;
    for (const SimLostEpoch& e : BoardSim_LostEpochs(0)) {
        int week = 0;
        const double sow = time2gpst(e.time, &week);
        EXPECT_EQ(week, 2356);
        got.emplace_back(e.why, std::round(sow * 1e4) / 1e4);
        // Listed when put out, however long after its time.
        if (e.why == L::Late) {
            EXPECT_LE(std::llabs(e.notedUs - lateOut), 10000) << sow;
        }
    }
    EXPECT_EQ(got, want);
}

// A host that took an epoch's flag but read its block only after the next
// epoch was put out read the next one instead: the epoch is lost unread.  One
// whose flag the host took again before reading was dropped by the host, and
// one whose block was read before its flag was taken was not lost.
TEST_F(SimBusTest, AnEpochWhoseFlagWasTakenIsLostWhenTheNextIsReadInItsPlace) {
    start(0);
    wr(0, 0x8088, 50);  // 0.5 s
    command(0, 0x200);
    wr(0, 0x1FC14, 1);
    serve(0);
    auto onTime = [] {
        for (int i = 0; i < 50; ++i) clockAdvanceUs(10000);
    };
    // The flag taken (by a reader thread gone since, so never kept off) and the
    // time of the epoch in the window.
    auto take = [] {
        std::thread([] { wr(0, 0x1FC00, 1); }).join();
        const uint32_t week = rd(0, 0x8400), sec = rd(0, 0x8404), frac = rd(0, 0x8408);
        return bdt2gpst(bdt2time(static_cast<int>(week), sec + frac * 1e-4));
    };
    auto readBlock = [] { rd(0, 0x840C); };
    onTime();
    take();
    readBlock();
    onTime();
    const int before = BoardSim_EpochLateness(0).overwritten;
    const size_t listed = BoardSim_LostEpochs(0).size();
    const GnssTime lostOne = take();
    onTime();
    readBlock();
    EXPECT_EQ(BoardSim_EpochLateness(0).overwritten, before + 1);
    ASSERT_EQ(BoardSim_LostEpochs(0).size(), listed + 1);
    EXPECT_EQ(BoardSim_LostEpochs(0).back().why, SimEpochLoss::Overwritten);
    EXPECT_NEAR(timediff(BoardSim_LostEpochs(0).back().time, lostOne), 0.0, 1e-6);
    onTime();
    take();  // dropped by the host: its flag taken, the next put out, that flag taken too
    onTime();
    take();
    readBlock();
    onTime();
    readBlock();  // read before its flag is taken, then the next put out
    onTime();
    take();
    readBlock();
    EXPECT_EQ(BoardSim_EpochLateness(0).overwritten, before + 1);
    EXPECT_EQ(BoardSim_LostEpochs(0).size(), listed + 1);
}

// A baseband's epoch whose routine the board started late (here its epoch
// thread behind: two epochs put out at once) is among the line's late edges
// from when it was due; one raised on time is not, and one left waiting by the
// module with the interrupt disabled is listed as held (the module's delay: its
// reader ran all along), whether its routine ran at the enable or the module
// took it before.  Each is listed when the module met it.  Epochs every 0.5 s,
// spans of 0.3 s on the manual clock: the test thread's own waits for a
// processor meanwhile are far shorter.
TEST_F(SimBusTest, ABasebandsEpochIsLateFromItsDueTimeAndHeldWhileTheModuleKeepsItWaiting) {
    start(0);
    wr(0, 0x8088, 50);
    command(0, 0x200);
    wr(0, 0x1FC14, 1);
    static GpioIsr routine = [](void*) {
        vxbGpioIntDisable(104, routine, nullptr);  // as the module's does, until it reads the epoch
    };
    ASSERT_EQ(vxbGpioAlloc(104), 0);
    ASSERT_EQ(vxbGpioIntConfig(104, GPIO_INTR_LEVEL, GPIO_POLAR_HIGH), 0);
    ASSERT_EQ(vxbGpioIntConnect(104, routine, nullptr), 0);
    ASSERT_EQ(vxbGpioIntEnable(104, routine, nullptr), 0);
    BoardSim_WatchLateEdges(104, 20000);
    auto next = [] {
        const int before = BoardSim_EpochCount(0);
        for (int i = 0; i < 60 && BoardSim_EpochCount(0) == before; ++i) clockAdvanceUs(10000);
    };
    auto readEpoch = [] {
        EXPECT_TRUE(BoardSim_GpioIdle(1000));
        wr(0, 0x1FC00, 1);
        vxbGpioIntEnable(104, routine, nullptr);
        EXPECT_TRUE(BoardSim_GpioIdle(1000));
    };
    next();  // on time
    readEpoch();
    const int64_t due = tickgetus() + 500000;  // the next epoch's time, to the 10 ms step
    // The board late: put out 0.7 s after the first, 0.2 s after the second.
    clockAdvanceUs(1200000);
    readEpoch();
    const std::vector<int64_t> out = BoardSim_RecentEpochsPutOut(0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_LE(out[2] - out[1], 10000);  // both at once
    EXPECT_GE(out[1] - due, 690000);
    next();  // on time
    readEpoch();
    // The module slow to enable the interrupt again: the epoch waits for it.
    // Then one it takes before enabling the interrupt again.
    const int64_t heldFrom = tickgetus();
    for (int i = 0; i < 2; ++i) {
        vxbGpioIntDisable(104, routine, nullptr);
        next();
        clockAdvanceUs(300000);
        if (i == 0) vxbGpioIntEnable(104, routine, nullptr);
        readEpoch();
    }
    const std::vector<SimLateEdge> late = BoardSim_LateEdgeTimes(104);
    ASSERT_EQ(late.size(), 3u);
    EXPECT_LE(std::llabs(late[0].edgeUs - due), 10000);
    EXPECT_FALSE(late[0].lost || late[0].held);
    // Each listed when the module met it: the late one put out 0.7 s after its time.
    EXPECT_GE(late[0].notedUs - late[0].edgeUs, 690000);
    for (int i : {1, 2}) {
        EXPECT_TRUE(late[i].held && !late[i].lost && !late[i].starved) << i;
        EXPECT_GT(late[i].edgeUs, heldFrom) << i;
        EXPECT_GE(late[i].notedUs - late[i].edgeUs, 290000) << i;
    }
    vxbGpioIntDisconnect(104, routine, nullptr);
    vxbGpioFree(104);
}

// A board already behind holds the basebands' lateness to its own pace: when
// it puts the master's epoch out late, the slave's of the same time (its
// counter a quarter second behind) is due no sooner than the master's was put
// out plus that offset, and the master's next no sooner than an interval after
// its last: only the step behind is late, not the epochs the board then puts
// out as far behind.
TEST_F(SimBusTest, ABoardBehindHoldsTheBasebandsLatenessToItsOwnPace) {
    platformSetSetting("pb1_tic_offset", "-0.25");
    BoardSim_BusReset();
    static GpioIsr routines[2] = {[](void*) { vxbGpioIntDisable(104, routines[0], nullptr); },
                                  [](void*) { vxbGpioIntDisable(105, routines[1], nullptr); }};
    for (int side : {0, 1}) {
        start(side);
        wr(side, 0x8088, 50);
        command(side, 0x200);
        wr(side, 0x1FC14, 1);
        const uint32_t line = 104 + side;
        ASSERT_EQ(vxbGpioAlloc(line), 0);
        ASSERT_EQ(vxbGpioIntConfig(line, GPIO_INTR_LEVEL, GPIO_POLAR_HIGH), 0);
        ASSERT_EQ(vxbGpioIntConnect(line, routines[side], nullptr), 0);
        ASSERT_EQ(vxbGpioIntEnable(line, routines[side], nullptr), 0);
        BoardSim_WatchLateEdges(line, 20000);
    }
    auto readEpochs = [] {
        EXPECT_TRUE(BoardSim_GpioIdle(1000));
        for (int side : {0, 1}) {
            wr(side, 0x1FC00, 1);
            vxbGpioIntEnable(104 + side, routines[side], nullptr);
        }
        EXPECT_TRUE(BoardSim_GpioIdle(1000));
    };
    auto every10Ms = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            clockAdvanceUs(10000);
            readEpochs();
        }
    };
    every10Ms(120);  // on time
    const int64_t lastMaster = BoardSim_RecentEpochsPutOut(0).back();
    while (tickgetus() < lastMaster + 490000) every10Ms(1);
    // The board 0.4 s behind: the master's next epoch put out 0.39 s late, the
    // slave's right after it, 0.14 s after its own time.
    const int masters = BoardSim_EpochCount(0), slaves = BoardSim_EpochCount(1);
    clockAdvanceUs(400000);
    readEpochs();
    ASSERT_EQ(BoardSim_EpochCount(0), masters + 1);
    ASSERT_EQ(BoardSim_EpochCount(1), slaves + 1);
    // It stays as far behind for four more epochs a side, then catches up.
    for (int i = 0; i < 4; ++i) {
        clockAdvanceUs(500000);
        readEpochs();
    }
    ASSERT_EQ(BoardSim_EpochCount(0), masters + 5);
    every10Ms(150);
    const std::vector<SimLateEdge> master = BoardSim_LateEdgeTimes(104), slave = BoardSim_LateEdgeTimes(105);
    EXPECT_EQ(master.size(), 1u);
    EXPECT_EQ(slave.size(), 0u) << slave[0].edgeUs << " noted " << slave[0].notedUs;
    for (int side : {0, 1}) {
        vxbGpioIntDisconnect(104 + side, routines[side], nullptr);
        vxbGpioFree(104 + side);
    }
}

// A thread's major faults: a page of a file mapped, pushed out of memory and
// touched again waits for the disk, and counts.
TEST_F(SimBusTest, AThreadsMajorFaultsAreCounted) {
    char path[] = "/tmp/sim_majfltXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<char> bytes(static_cast<size_t>(page), 'x');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), page);
    ASSERT_EQ(fsync(fd), 0);
    void* m = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    const int tid = static_cast<int>(::syscall(SYS_gettid));
    SimThreadTimes before, after;
    volatile char c = static_cast<volatile char*>(m)[0];  // in memory now
    ASSERT_TRUE(simThreadTimes(tid, &before));
    int paged = -1;
#ifdef MADV_PAGEOUT
    paged = madvise(m, static_cast<size_t>(page), MADV_PAGEOUT);
    posix_fadvise(fd, 0, page, POSIX_FADV_DONTNEED);
#endif
    c = static_cast<volatile char*>(m)[0];
    (void)c;
    ASSERT_TRUE(simThreadTimes(tid, &after));
    munmap(m, static_cast<size_t>(page));
    close(fd);
    if (paged != 0) GTEST_SKIP() << "pages cannot be pushed out here";
    EXPECT_EQ(after.majorFaults - before.majorFaults, 1u);
    char wait[96];
    simThreadWait(tid, &before, wait, sizeof wait);
    EXPECT_NE(std::string(wait).find(" majflt+1"), std::string::npos) << wait;
}

// A thread's minor faults: fresh pages of its own, each touched once, count
// one a page at least (a fault the disk did not serve, which may still cost the
// kernel's time to find a free page).
TEST_F(SimBusTest, AThreadsMinorFaultsAreCounted) {
    const long page = sysconf(_SC_PAGESIZE);
    constexpr int kPages = 16;
    void* m = mmap(nullptr, static_cast<size_t>(page) * kPages, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    const int tid = static_cast<int>(::syscall(SYS_gettid));
    SimThreadTimes before, after;
    ASSERT_TRUE(simThreadTimes(tid, &before));
    for (int i = 0; i < kPages; ++i) static_cast<volatile char*>(m)[static_cast<size_t>(page) * i] = 1;
    ASSERT_TRUE(simThreadTimes(tid, &after));
    char wait[96];
    simThreadWait(tid, &before, wait, sizeof wait);
    munmap(m, static_cast<size_t>(page) * kPages);
    EXPECT_GE(after.minorFaults - before.minorFaults, static_cast<uint64_t>(kPages));
    unsigned long long counted = 0;
    const char* at = std::strstr(wait, " minflt+");
    ASSERT_NE(at, nullptr) << wait;
    ASSERT_EQ(std::sscanf(at, " minflt+%llu", &counted), 1) << wait;
    EXPECT_GE(counted, static_cast<unsigned long long>(kPages)) << wait;
}

// An epoch overwritten unread while the thread that takes the flags waited
// runnable for the processor (here: an idle-class thread beside a spinning one
// on the same processor) is counted apart; one overwritten while the reader
// slept (a module that did not read in time) is not.
TEST_F(SimBusTest, AnEpochWhoseReaderWaitedForTheProcessorIsCountedApart) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    start(0);
    serve(0);
    epochsEvery50Ms();
    nextEpoch();
    // The reader takes one flag, then is kept off its processor by a spinner.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all)) ++cpu;
    std::atomic<bool> took{false}, stop{false};
    auto pin = [cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    };
    std::thread reader([&] {
        const sched_param none{};
        const bool idle = pin() && pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
        wr(0, 0x1FC00, 1);
        took = idle;
        while (!stop) {
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((rd(0, 0x1FC00) & 1u) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread spinner([&] {
        pin();
        while (!stop) {
        }
    });
    nextEpoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    nextEpoch();  // over the unread one, its reader runnable all along
    stop = true;
    spinner.join();
    reader.join();
    ASSERT_TRUE(took) << "could not pin the reader or make it idle-class";
    // Now a reader that takes a flag and then blocks past the next epoch.
    std::promise<void> wake;
    std::thread sleeper([&, woken = wake.get_future()] {
        wr(0, 0x1FC00, 1);
        woken.wait();
    });
    while ((rd(0, 0x1FC00) & 1u) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nextEpoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    nextEpoch();
    wake.set_value();
    sleeper.join();
    const SimEpochLateness e = BoardSim_EpochLateness(0);
    EXPECT_EQ(e.late, 0);
    EXPECT_EQ(e.overwritten, 2);
    EXPECT_EQ(e.overwrittenLate, 0);
    EXPECT_EQ(e.overwrittenStarved, 1);
    // The module's own loss says what its reader waited on: asleep in a futex
    // (the promise), with no page read in from a disk.
    std::vector<std::string> waits;
    for (const SimLostEpoch& l : BoardSim_LostEpochs(0))
        if (l.why == SimEpochLoss::Overwritten) waits.emplace_back(l.readerWait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].rfind("S ", 0), 0u) << waits[0];
    EXPECT_NE(waits[0].find(" futex("), std::string::npos) << waits[0];
    EXPECT_NE(waits[0].find(" majflt+0 minflt+"), std::string::npos) << waits[0];
    EXPECT_NE(waits[0].find(", dispatcher "), std::string::npos) << waits[0];
}

namespace {
std::binary_semaphore g_routineIn{0}, g_routineOut{0};
// Holds the board's lock `name` from a thread of `threads` until release, and
// waits (10 s at most) until the hold has it.
bool holdBoardLock(Threads& threads, const char* name, const std::atomic<bool>& release) {
    threads.all.emplace_back([name, &release] { BoardSim_HoldBoardLock(name, &release); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!BoardSim_BoardLockHeld() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return BoardSim_BoardLockHeld();
}
// Waits (10 s at most) until the thread is asleep on the board's lock `name`;
// what it waits on then.
std::string waitForBoardLock(int tid, const char* name) {
    const std::string shown = std::string(" futex(the board's ") + name + ")";
    char wait[96] = "";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        simThreadWait(tid, nullptr, wait, sizeof wait);
        if (std::string(wait).find(shown) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return wait;
}
void blockingRoutine(void*) {
    g_routineIn.release();
    g_routineOut.acquire();
}
}  // namespace

// The board kept off the processor while it holds the lock of its interrupt
// lines: a reader that waits there to enable its line again is kept from the
// next flag by the host, and the epoch it leaves unread meanwhile is the
// host's.  Asleep on that lock, it is shown waiting on the lock by name.
TEST_F(SimBusTest, AnEpochLeftUnreadWhileItsReaderWaitsForTheInterruptLinesIsTheHosts) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    start(0);
    serve(0);
    epochsEvery50Ms();
    nextEpoch();
    std::atomic<bool> release{false}, enabled{false};
    std::promise<void> go, wake;
    std::atomic<int> readerTid{0};
    Threads threads([&] { release = true; });
    // The reader takes the first epoch's flag, then sleeps until told to enable
    // its line, then sleeps again.
    threads.all.emplace_back([&, told = go.get_future(), woken = wake.get_future()] {
        readerTid = static_cast<int>(::syscall(SYS_gettid));
        wr(0, 0x1FC00, 1);
        told.wait();
        enabled = vxbGpioIntEnable(104, none, nullptr) == 0;
        woken.wait();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((rd(0, 0x1FC00) & 1u) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nextEpoch();  // the second, left unread
    ASSERT_TRUE(holdBoardLock(threads, "interrupt-line lock", release));
    go.set_value();
    const std::string wait = waitForBoardLock(readerTid, "interrupt-line lock");
    ASSERT_NE(wait.find("interrupt-line lock"), std::string::npos) << wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release = true;
    while (!enabled && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(enabled);
    nextEpoch();  // over the second
    wake.set_value();
    const SimEpochLateness e = BoardSim_EpochLateness(0);
    EXPECT_EQ(e.overwritten, 1);
    EXPECT_EQ(e.overwrittenLate, 0);
    EXPECT_EQ(e.overwrittenStarved, 1) << "the reader waited 30 ms of the 50 ms for the board's lock";
}

// The interrupt thread takes the lines' lock back after each routine as the
// board's: kept from it by the board's own thread, it counts as waiting for
// the host's processor, which the rules above read.
TEST_F(SimBusTest, TheInterruptThreadWaitingForTheBoardsLinesWaitsForTheHost) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    ASSERT_EQ(vxbGpioAlloc(105), 0);
    ASSERT_EQ(vxbGpioIntConfig(105, GPIO_INTR_EDGE, GPIO_POLAR_HIGH), 0);
    ASSERT_EQ(vxbGpioIntConnect(105, blockingRoutine, nullptr), 0);
    ASSERT_EQ(vxbGpioIntEnable(105, blockingRoutine, nullptr), 0);
    simPinInput(105, 1);
    simPinInput(105, 0);
    ASSERT_TRUE(g_routineIn.try_acquire_for(std::chrono::seconds(10)));
    std::atomic<bool> release{false};
    Threads threads([&] {
        release = true;
        g_routineOut.release();
    });
    ASSERT_TRUE(holdBoardLock(threads, "interrupt-line lock", release));
    const int tid = simGpioDispatcherTid();
    SimThreadTimes before, during;
    ASSERT_TRUE(simThreadTimes(tid, &before));
    g_routineOut.release();  // the routine ends; the lock is the board's
    const std::string wait = waitForBoardLock(tid, "interrupt-line lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(simThreadTimes(tid, &during));
    release = true;
    threads.all[0].join();
    EXPECT_NE(wait.find(" futex(the board's interrupt-line lock)"), std::string::npos) << wait;
    EXPECT_TRUE(during.runnable);
    EXPECT_GE(during.waitedNs - before.waitedNs, 30000000);
    EXPECT_TRUE(BoardSim_GpioIdle(1000));
    vxbGpioIntDisconnect(105, blockingRoutine, nullptr);
    vxbGpioFree(105);
}

// A call of the module kept waiting on one of the board's locks by the board's
// own thread waits for the host (runnable, as long as the wait), and shows
// the lock by name.
TEST_F(SimBusTest, AModuleCallKeptWaitingOnOneOfTheBoardsLocksWaitsForTheHost) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    TimerDevice* device = timerDeviceAcquire("imx-epit", 1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(fdtFslImxEpitAttach(device), 0);
    TimerUnit* unit = timerFind(device, "imxEpit", 0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(timerAllocate(unit, 0), 0);
    ASSERT_EQ(vxbGpioAlloc(104), 0);
    const struct {
        const char* lock;
        std::function<void()> call;
    } cases[] = {
        {"bus lock", [] { rd(0, 0x1FC00); }},
        {"interrupt-line lock", [] { vxbGpioGetValue(104); }},
        {"timer lock", [unit] { timerIntDisable(unit); }},
        {"IMU chip lock",
         [device = chip.device] {
             uint8_t burst[32];
             spiRead(device, 0x1C, burst, sizeof burst);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        std::atomic<bool> release{false};
        std::atomic<int> tid{0};
        Threads threads([&] { release = true; });
        ASSERT_TRUE(holdBoardLock(threads, c.lock, release));
        threads.all.emplace_back([&] {
            tid = static_cast<int>(::syscall(SYS_gettid));
            c.call();
        });
        while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string wait = waitForBoardLock(tid, c.lock);
        SimThreadTimes before, after;
        const bool known = simThreadTimes(tid, &before);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(known && simThreadTimes(tid, &after));
        release = true;
        for (std::thread& t : threads.all) t.join();
        EXPECT_NE(wait.find(std::string(" futex(the board's ") + c.lock + ")"), std::string::npos) << wait;
        EXPECT_TRUE(before.runnable && after.runnable);
        EXPECT_GE(after.waitedNs - before.waitedNs, 30000000);
    }
    timerRelease(unit);
    timerDeviceRelease(device);
}

// Keeps a thread off the processor: pinned to one processor beside a
// spinning thread, and idle-class (hold), until end puts it back as it was.
class KeptOff {
  public:
    explicit KeptOff(int tid) : tid_(tid) {
        sched_getaffinity(tid_, sizeof all_, &all_);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all_)) ++cpu;
        CPU_ZERO(&one_);
        CPU_SET(cpu, &one_);
        spinner_ = std::thread([this] {
            sched_setaffinity(0, sizeof one_, &one_);
            spinning_ = true;
            while (!stop_) {
            }
        });
        while (!spinning_) std::this_thread::yield();
    }
    ~KeptOff() { end(); }
    bool hold() {
        const sched_param none{};
        return sched_setaffinity(tid_, sizeof one_, &one_) == 0 &&
               sched_setscheduler(tid_, SCHED_IDLE, &none) == 0;
    }
    // Stops the spinner and makes the thread normal again (false if it cannot).
    bool end() {
        if (!spinner_.joinable()) return true;
        stop_ = true;
        spinner_.join();
        const sched_param none{};
        const bool normal = sched_setscheduler(tid_, SCHED_OTHER, &none) == 0;
        sched_setaffinity(tid_, sizeof all_, &all_);
        return normal;
    }

  private:
    int tid_;
    cpu_set_t all_{}, one_{};
    std::atomic<bool> spinning_{false}, stop_{false};
    std::thread spinner_;
};

// An epoch overwritten unread while its interrupt waited for the dispatcher, its
// reader asleep waiting for the routine: counted apart when the dispatcher was
// kept off the processor (idle-class, beside a spinning thread on its
// processor) before the routine or half-way through it, not when it ran
// something else all along (another routine that takes long is the module's).
TEST_F(SimBusTest, AnEpochWhoseInterruptWaitedForTheProcessorIsCountedApart) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    // The dispatcher serves the whole program: it must come back from the idle class.
    bool back = false;
    std::thread([&] {
        const sched_param none{};
        back =
            sched_setscheduler(0, SCHED_IDLE, &none) == 0 && sched_setscheduler(0, SCHED_OTHER, &none) == 0;
    }).join();
    if (!back) GTEST_SKIP() << "a thread made idle-class cannot be made normal again here";
    start(0);
    epochsEvery50Ms();
    // The module's way: the routine wakes the reader, which takes the flag.
    static std::counting_semaphore<16> given{0};
    static std::atomic<bool> stopReader{false}, inCall{false}, release{false}, holdInRoutine{false};
    stopReader = false;
    // Held in its own routine (before the give) while holdInRoutine, as a
    // routine the host takes the processor from half-way.
    auto routine = [](void*) {
        if (holdInRoutine.exchange(false)) {
            inCall = true;
            while (!release) {
            }
        }
        given.release();
    };
    std::atomic<int> readerTid{0};
    std::thread reader([&] {
        readerTid = static_cast<int>(::syscall(SYS_gettid));
        for (;;) {
            given.acquire();
            if (stopReader) return;
            wr(0, 0x1FC00, 1);
        }
    });
    ASSERT_EQ(vxbGpioAlloc(104), 0);
    ASSERT_EQ(vxbGpioIntConfig(104, GPIO_INTR_LEVEL, GPIO_POLAR_HIGH), 0);
    ASSERT_EQ(vxbGpioIntConnect(104, routine, nullptr), 0);
    ASSERT_EQ(vxbGpioIntEnable(104, routine, nullptr), 0);
    auto flagTaken = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((rd(0, 0x1FC00) & 1u) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !(rd(0, 0x1FC00) & 1u);
    };
    nextEpoch();
    ASSERT_TRUE(flagTaken());
    const int dispatcher = simGpioDispatcherTid();
    ASSERT_GT(dispatcher, 0);
    // Keeps the dispatcher in a call of another device until released.
    auto occupy = [] {
        inCall = false;
        release = false;
        simDispatch(
            [](void*) {
                inCall = true;
                while (!release) {
                }
            },
            nullptr);
        while (!inCall) std::this_thread::yield();
    };
    auto times = [](int tid) {
        SimThreadTimes t;
        simThreadTimes(tid, &t);
        return t;
    };

    // Kept off: idle-class, on one processor with a spinner.
    KeptOff keptOffHold(dispatcher);
    occupy();
    const bool idle = keptOffHold.hold();
    nextEpoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nextEpoch();  // over the unread one
    release = true;
    EXPECT_TRUE(keptOffHold.end());
    ASSERT_TRUE(idle) << "could not pin the dispatcher or make it idle-class";
    ASSERT_TRUE(flagTaken());
    EXPECT_EQ(BoardSim_EpochLateness(0).overwrittenStarved, 1);

    // Kept off half-way through the epoch's own routine, the reader not woken yet.
    KeptOff keptOffInRoutine(dispatcher);
    inCall = false;
    release = false;
    holdInRoutine = true;
    nextEpoch();
    while (!inCall) std::this_thread::yield();
    const bool idleInRoutine = keptOffInRoutine.hold();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nextEpoch();  // over the unread one
    release = true;
    EXPECT_TRUE(keptOffInRoutine.end());
    ASSERT_TRUE(idleInRoutine) << "could not pin the dispatcher or make it idle-class";
    ASSERT_TRUE(flagTaken());
    EXPECT_EQ(BoardSim_EpochLateness(0).overwrittenStarved, 2) << "kept off in the epoch's own routine";

    // Busy: it runs the other call for more than a quarter interval.  A host
    // that also kept it and the reader waiting that long between them, or
    // stalled the board as long, has its share in the loss: that half is
    // judged only on a host that did not.
    occupy();
    // The reader back asleep in its wait first: on its way there, kept off, it
    // would be the host's share, which its count of waits shows only later.
    const auto asleepBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (times(readerTid).runnable && std::chrono::steady_clock::now() < asleepBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const SimThreadTimes before = times(dispatcher), readerBefore = times(readerTid);
    const int64_t beforeUs = tickgetus();
    nextEpoch();
    // The board measures the call's run from the edge on, which a loaded host
    // may raise well after the call began.
    const SimThreadTimes atEdge = times(dispatcher);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (times(dispatcher).ranNs - atEdge.ranNs < 30000000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nextEpoch();  // over the unread one
    const bool hostWaited =
        times(dispatcher).waitedNs - before.waitedNs + times(readerTid).waitedNs - readerBefore.waitedNs >
            12500000 ||
        simBoardStalledWithin(beforeUs, tickgetus()) > 12500;
    release = true;
    EXPECT_TRUE(flagTaken());
    stopReader = true;
    given.release();
    reader.join();
    vxbGpioIntDisconnect(104, routine, nullptr);
    const SimEpochLateness e = BoardSim_EpochLateness(0);
    EXPECT_EQ(e.overwritten, 3);
    EXPECT_EQ(e.overwrittenLate, 0);
    if (!hostWaited) {
        EXPECT_EQ(e.overwrittenStarved, 2) << "a dispatcher busy with another routine";
    }
}

// An IMU sample replaced while its reader waited for the bus that the board's
// own thread held (kept off the host's processor in the middle of its work) is
// the host's; one replaced while the reader read nothing is the module's.
TEST_F(SimBusTest, ASampleReplacedWhileItsReaderWaitsForTheBoardsBusIsTheHosts) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    const int32_t words[3] = {1, 2, 3};
    // The reader sleeps on a condition until told to read (go), as a read task
    // waits for its edge.
    std::mutex m;
    std::condition_variable cv;
    int go = 0, done = 0;
    auto tell = [&](int n) {
        std::lock_guard<std::mutex> lk(m);
        go = n;
        cv.notify_all();
    };
    std::atomic<bool> release{false};  // the board's hold of its bus ends
    Threads threads([&] {
        release = true;
        tell(99);
    });
    std::atomic<int> readerTid{0};
    threads.all.emplace_back([&] {
        readerTid = static_cast<int>(::syscall(SYS_gettid));
        uint8_t burst[32];
        for (int n = 1; n <= 2; ++n) {
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return go >= n; });
                if (go > 2) return;
            }
            spiRead(chip.device, 0x1C, burst, sizeof burst);
            std::lock_guard<std::mutex> lk(m);
            done = n;
            cv.notify_all();
        }
    });
    auto waitDone = [&](int n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return done >= n; });
    };
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 1), SimImuOverwrite::None);
    tell(1);
    ASSERT_TRUE(waitDone(1));
    // Asleep on its condition before the next sample: a loaded host that kept
    // it runnable on its way there would make that the host's.
    auto asleep = [&] {
        SimThreadTimes t;
        return simThreadTimes(readerTid, &t) && !t.runnable;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asleep() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(asleep());
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 2), SimImuOverwrite::None) << "sample 1 was read";
    clockAdvanceUs(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string wait;
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 3, &wait), SimImuOverwrite::Unread) << "the reader slept";
    // ... on its condition: a futex, no page read in from a disk.
    EXPECT_EQ(wait.rfind("S ", 0), 0u) << wait;
    EXPECT_NE(wait.find(" futex("), std::string::npos) << wait;
    EXPECT_NE(wait.find(" majflt+0 minflt+"), std::string::npos) << wait;
    EXPECT_NE(wait.find(", dispatcher "), std::string::npos) << wait;
    // The board holds its bus; the reader starts its read and waits for it.
    clockAdvanceUs(20000);  // the manual clock's own step takes the bus: before the hold
    ASSERT_TRUE(holdBoardLock(threads, "bus lock", release));
    tell(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 4, &wait), SimImuOverwrite::ReaderKeptOff)
        << "the reader waited for the board's bus";
    EXPECT_EQ(wait, "") << "the host's loss names no wait";
    release = true;
    ASSERT_TRUE(waitDone(2));
}

// The board judges the sample it replaces with the chip free: a read that comes
// meanwhile is not held up by the board's bookkeeping, takes the sample, and
// nothing is lost.
TEST_F(SimBusTest, AReadWhileTheBoardJudgesTheSampleItReplacesTakesIt) {
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    const int32_t words[3] = {1, 2, 3};
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 1), SimImuOverwrite::None);
    std::atomic<bool> readDone{false};
    std::thread reader;
    BoardSim_ImuSetJudgeHook([&] {
        reader = std::thread([&] {
            uint8_t burst[32];
            spiRead(chip.device, 0x1C, burst, sizeof burst);
            readDone = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!readDone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::string wait;
    const SimImuOverwrite over = BoardSim_ImuSetSample(words, words, 2, &wait);
    const bool readInTime = readDone.load();
    BoardSim_ImuSetJudgeHook(nullptr);
    reader.join();
    EXPECT_TRUE(readInTime) << "the read waited for the board's judging";
    EXPECT_EQ(over, SimImuOverwrite::None) << "sample 1 was read before sample 2 replaced it";
    EXPECT_EQ(wait, "");
    // Unread, it is judged as before.
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 3), SimImuOverwrite::Unread);
}

// An IMU sample replaced while its reader slept waiting for its wake, and the
// interrupt dispatcher that wakes it was kept off the processor (idle-class, in
// another device's call, on one processor with a spinner), is the host's; one
// replaced while the dispatcher ran that call for longer is the module's.
TEST_F(SimBusTest, ASampleReplacedWhileTheDispatcherWasKeptOffIsTheHosts) {
    if (!schedulerStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
    bool back = false;
    std::thread([&] {
        const sched_param none{};
        back =
            sched_setscheduler(0, SCHED_IDLE, &none) == 0 && sched_setscheduler(0, SCHED_OTHER, &none) == 0;
    }).join();
    if (!back) GTEST_SKIP() << "a thread made idle-class cannot be made normal again here";
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    const int32_t words[3] = {1, 2, 3};
    // The reader reads a sample each time it is told to, and sleeps between.
    std::counting_semaphore<16> told{0};
    std::atomic<int> reads{0};
    std::atomic<bool> stopReader{false};
    std::thread reader([&] {
        uint8_t burst[32];
        for (;;) {
            told.acquire();
            if (stopReader) return;
            spiRead(chip.device, 0x1C, burst, sizeof burst);
            ++reads;
        }
    });
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 1), SimImuOverwrite::None);
    told.release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(reads, 1);
    clockAdvanceUs(1000);
    simDispatch([](void*) {}, nullptr);  // the dispatcher runs from its first call on
    while (simGpioDispatcherTid() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int dispatcher = simGpioDispatcherTid();
    ASSERT_GT(dispatcher, 0);
    // Keeps the dispatcher in a call of another device until released; the
    // call ends before the next begins.
    static std::atomic<bool> inCall{false}, release{false};
    auto occupy = [] {
        release = false;
        simDispatch(
            [](void*) {
                inCall = true;
                while (!release) {
                }
                inCall = false;
            },
            nullptr);
        while (!inCall) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto letGo = [] {
        release = true;
        while (inCall) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Kept off.
    KeptOff keptOffHold(dispatcher);
    occupy();
    const bool idle = keptOffHold.hold();
    EXPECT_EQ(BoardSim_ImuSetSample(words, words, 2), SimImuOverwrite::None) << "sample 1 was read";
    clockAdvanceUs(50000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const SimImuOverwrite keptOff = BoardSim_ImuSetSample(words, words, 3);
    EXPECT_TRUE(keptOffHold.end());
    letGo();
    ASSERT_TRUE(idle) << "could not pin the dispatcher or make it idle-class";
    EXPECT_EQ(keptOff, SimImuOverwrite::ReaderKeptOff);
    // Busy: the dispatcher runs the other call all the while (unless the host
    // also kept it waiting, which has its share then).
    occupy();
    const auto times = [dispatcher] {
        SimThreadTimes t;
        simThreadTimes(dispatcher, &t);
        return t;
    };
    clockAdvanceUs(50000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    BoardSim_ImuSetSample(words, words, 4);  // over 3, which stood while the dispatcher was kept off
    const SimThreadTimes before = times();
    clockAdvanceUs(50000);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    const SimImuOverwrite busy = BoardSim_ImuSetSample(words, words, 5);
    // The host's share: it kept the dispatcher waiting half the sample, or let
    // it run less than a quarter.
    const SimThreadTimes after = times();
    const bool hostWaited =
        after.waitedNs - before.waitedNs > 25000000 || after.ranNs - before.ranNs < 12500000;
    letGo();
    stopReader = true;
    told.release();
    reader.join();
    if (!hostWaited) {
        EXPECT_EQ(busy, SimImuOverwrite::Unread) << "a dispatcher busy with another routine";
    }
}

// The epoch source runs outside the bus lock: while it works on an epoch the
// host's transfers go on, and the epoch lands once it is made.
TEST_F(SimBusTest, TransfersGoOnWhileAnEpochIsMade) {
    std::atomic<bool> inSource{false}, release{false};
    BoardSim_SetEpochSource([&](const SimEpochTime&, SimEpochData* out) {
        inSource = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::array<uint8_t, 52> rec{};
        rec[4] = 7;
        out->records.assign(1, rec);
    });
    start(0);
    wr(0, 0x8088, 50);  // 0.5 s
    command(0, 0x200);
    Threads clock([&] { release = true; });
    clock.all.emplace_back([] { clockAdvanceUs(600000); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inSource && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inSource);
    auto read = std::async(std::launch::async, [] { return rd(0, 0x8060); });
    const bool answered = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release = true;
    clock.all[0].join();
    EXPECT_TRUE(answered) << "a transfer waited for the epoch's making";
    EXPECT_EQ(read.get(), 0x20241001u);
    EXPECT_EQ(BoardSim_EpochCount(0), 1);
    EXPECT_EQ(rd(0, 0x840C + 4), 7u);
    BoardSim_SetEpochSource(nullptr);  // returns once no epoch is being made
}

// An injected edge (an IMU's data-ready) is latched and given to its line when
// it comes, also while an epoch is being made: it never waits for the sky.
TEST_F(SimBusTest, InjectedEdgesDoNotWaitForAnEpochsMaking) {
    std::atomic<bool> inSource{false}, release{false};
    BoardSim_SetEpochSource([&](const SimEpochTime&, SimEpochData*) {
        inSource = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    start(0);
    wr(0, 0x8088, 50);  // 0.5 s
    command(0, 0x200);
    BoardSim_SetEventWiring(22, 0, 1);
    const uint32_t before = rd(0, 0x1FC7C);
    Threads clock([&] { release = true; });
    clock.all.emplace_back([] { clockAdvanceUs(600000); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inSource && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inSource);
    auto edge = std::async(std::launch::async, [] { BoardSim_InjectEvent(BoardSim_TrueGpsTime()); });
    const bool given = edge.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    const uint32_t latched = rd(0, 0x1FC7C);
    release = true;
    clock.all[0].join();
    edge.wait();
    EXPECT_TRUE(given) << "the edge waited for the epoch's making";
    EXPECT_EQ(latched, before + 1);
    BoardSim_SetEpochSource(nullptr);
}

// In real time the board makes an epoch's observations ahead of its due time
// and raises the line when the epoch comes, as the hardware does: the making's
// cost is not the host's wait.  An epoch made ahead under a plan that changed
// before it came (the TIC moved) is made again for the new plan.
TEST_F(SimBusTest, RealTimeEpochsMadeAheadAndRaisedWhenDue) {
    clockSetReal();
    BoardSim_BusReset();
    struct Made {
        uint32_t second, fraction;
        GnssTime epoch, at;
    };
    std::mutex m;
    std::vector<Made> made;
    std::atomic<bool> hold{false}, held{false};
    BoardSim_SetEpochSource([&](const SimEpochTime& t, SimEpochData* out) {
        const GnssTime at = BoardSim_TrueGpsTime();
        if (t.side != 0) return;
        while (hold) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the making's cost
        std::array<uint8_t, 52> rec{};
        rec[4] = static_cast<uint8_t>(std::lround((t.counterOffset + 0.01) * 1e4));  // the offset made for
        out->records.assign(1, rec);
        std::lock_guard<std::mutex> lk(m);
        made.push_back({t.second, t.fraction, t.gpsTime, at});
    });
    ASSERT_NO_FATAL_FAILURE(startRealAt50Ms());
    wr(0, 0x1FC14, 1);
    // Waits for the line, returns the true time it was seen high and clears the flag.
    const auto raised = [&]() -> std::optional<GnssTime> {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (vxbGpioGetValue(104) != 1) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const GnssTime at = BoardSim_TrueGpsTime();
        wr(0, 0x1FC00, 1);
        return at;
    };
    // A board thread held up by the host makes an epoch when due: most, not all,
    // are made ahead on a busy machine; none is raised early.
    int ahead = 0;
    for (int k = 0; k < 4; ++k) {
        const auto at = raised();
        ASSERT_TRUE(at.has_value()) << "epoch " << k;
        const uint32_t second = rd(0, 0x8404), fraction = rd(0, 0x8408);
        std::lock_guard<std::mutex> lk(m);
        const auto e = std::find_if(made.begin(), made.end(), [&](const Made& x) {
            return x.second == second && x.fraction == fraction;
        });
        ASSERT_NE(e, made.end()) << "epoch " << k;
        if (timediff(e->at, e->epoch) < 0.0) ++ahead;
        EXPECT_GE(timediff(*at, e->epoch), 0.0) << "epoch " << k << " raised before it was due";
    }
    EXPECT_GT(ahead, 0) << "every epoch made only when due";
    // The TIC moves by -2 ms while the next epoch is being made ahead (that epoch
    // keeps its TIC time but not its true time).
    hold = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!held && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held);
    wr(0, 0x8044, 0x8000u - 20u);
    command(0, 0x8);
    hold = false;
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(raised().has_value());
        EXPECT_EQ(rd(0, 0x840C + 4), 80u) << "an epoch made for the TIC before it moved";
    }
    BoardSim_SetEpochSource(nullptr);
}

// A board behind its epochs (each takes longer to make than the interval) makes
// them one after the other, and still takes another source between two.
TEST_F(SimBusTest, ASourceChangeGetsInBetweenTheEpochsOfABoardBehind) {
    clockSetReal();
    BoardSim_BusReset();
    std::atomic<int> made{0};
    std::atomic<bool> slow{true};
    BoardSim_SetEpochSource([&](const SimEpochTime& t, SimEpochData*) {
        if (t.side != 0) return;
        ++made;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(80));
    });
    ASSERT_NO_FATAL_FAILURE(startRealAt50Ms());
    const auto waitUntil = [](const std::function<bool()>& done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return made >= 3; }, 5000));
    std::atomic<bool> changed{false};
    std::thread change([&] {
        BoardSim_SetEpochSource(nullptr);
        changed = true;
    });
    EXPECT_TRUE(waitUntil([&] { return changed.load(); }, 3000)) << "never between two epochs";
    slow = false;  // a board that never gave way catches up now
    change.join();
}

TEST_F(SimBusTest, AcknowledgementModes) {
    start(0);
    struct Case {
        SimAck mode;
        int64_t delay;
        uint32_t atOnce, after;
    } cases[] = {{SimAck::Immediate, 0, 4, 4}, {SimAck::Delayed, 300, 0, 4}, {SimAck::Never, 0, 0, 0}};
    for (const Case& c : cases) {
        wr(0, 0x8000, 0);
        wr(0, 0x8004, 0);
        BoardSim_SetAck(0, c.mode, c.delay);
        wr(0, 0x8040, 0x124F1388);
        command(0, 0x4);
        EXPECT_EQ(rd(0, 0x8004), c.atOnce);
        clockAdvanceUs(400);
        EXPECT_EQ(rd(0, 0x8004), c.after);
    }
    // Not once: that command stays unacknowledged, the next is acknowledged.
    wr(0, 0x8000, 0);
    wr(0, 0x8004, 0);
    BoardSim_SetAck(0, SimAck::SkipOnce);
    command(0, 0x4);
    EXPECT_EQ(rd(0, 0x8004), 0u);
    command(0, 0x80);
    EXPECT_EQ(rd(0, 0x8004), 0x84u);
    const auto commands = BoardSim_TakeCommands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[0].bit, 2);
    EXPECT_EQ(commands[0].regs.front(), (std::pair<uint32_t, uint32_t>{0x8040, 0x124F1388}));
}

// The transfer and command logs are kept for tests; with "sim_bus_log" 0 (as the
// module's program runs) none is kept, so a long run holds no history.
TEST_F(SimBusTest, LogsOnlyWhenKept) {
    for (const char* keep : {"1", "0"}) {
        SCOPED_TRACE(keep);
        platformSetSetting("sim_bus_log", keep);
        BoardSim_BusReset();
        start(0);
        command(0, 0x4);
        uint8_t b[3] = {};
        EXPECT_EQ(spiRead(3, 0x10, b, 3), 3);
        const bool kept = keep[0] == '1';
        EXPECT_EQ(BoardSim_TakeCommands().empty(), !kept);
        EXPECT_EQ(BoardSim_TakeTransfers().empty(), !kept);
    }
    platformClearSetting("sim_bus_log");
}

TEST_F(SimBusTest, TimeMendScript) {
    platformSetSetting("pb_timemend", "1:0.5,2:1,3");
    BoardSim_BusReset();
    start(0);
    const uint32_t at[] = {1, 2, 2, 3};
    for (uint32_t want : at) {
        EXPECT_EQ(rd(0, 0x8020), want);
        clockAdvanceUs(500000);
    }
}

TEST_F(SimBusTest, FlashAndPlainDevices) {
    // The reference program sits in the flash from the start.
    std::vector<uint8_t> program(BOARD_PB_SIZE);
    ASSERT_EQ(flash_read(program.data(), BOARD_PB_OFFSET, BOARD_PB_SIZE), 0);
    EXPECT_EQ(program, BoardSim_ReferenceProgram());
    // The navigation files' areas lie apart, below the program.
    int eph = -1, alm = -1;
    const int ephSize = GetUpdateAddrSize("/ram0/eph.dat", &eph);
    const int almSize = GetUpdateAddrSize("/ram0/alm.dat", &alm);
    ASSERT_TRUE(ephSize > 0 && almSize > 0);
    EXPECT_TRUE(eph + ephSize <= alm || alm + almSize <= eph) << eph << "+" << ephSize << " " << alm;
    EXPECT_LE(std::max(eph + ephSize, alm + almSize), static_cast<int>(BOARD_PB_OFFSET));
    // Devices 3-10 hold what was written; past the end a transfer comes short.
    for (int device = 3; device <= 10; ++device) {
        const uint8_t b[3] = {static_cast<uint8_t>(device), 2, 3};
        EXPECT_EQ(spiWrite(device, 0x10, b, 3), 3);
        uint8_t back[3] = {};
        EXPECT_EQ(spiRead(device, 0x10, back, 3), 3);
        EXPECT_EQ(back[0], device);
        EXPECT_EQ(spiRead(device, 0x1FFFE, back, 3), 2);
    }
    EXPECT_EQ(spiRead(11, 0, program.data(), 4), -1);
    EXPECT_EQ(spiErase(1, 0, 4), -1);  // only the flash erases
    BoardSim_FailTransfers(0, 1);
    EXPECT_EQ(flash_read(program.data(), BOARD_PB_OFFSET, 4), -1);
}

namespace {
std::atomic<int> g_edgeRuns{0};
std::atomic<bool> g_hold{false}, g_holding{false};
// Keeps the interrupt dispatcher while g_hold is set.
void holdEdge(void*) {
    g_holding = true;
    while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_holding = false;
}
void countEdge(void*) {
    g_edgeRuns.fetch_add(1);
}
}  // namespace

// Edge triggers: a rising-edge line runs once per pulse, a both-edges line twice;
// an edge while disabled is kept until the line is enabled.
TEST_F(SimBusTest, EdgeTriggeredLines) {
    start(1);
    wr(1, 0x1FC14, 1);
    struct Case {
        int polarity, runsPerPulse;
    } cases[] = {{GPIO_POLAR_HIGH, 1}, {GPIO_POLAR_BOTH, 2}, {GPIO_POLAR_LOW, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polarity);
        g_edgeRuns = 0;
        ASSERT_EQ(vxbGpioAlloc(105), 0);
        ASSERT_EQ(vxbGpioIntConfig(105, GPIO_INTR_EDGE, c.polarity), 0);
        ASSERT_EQ(vxbGpioIntConnect(105, countEdge, nullptr), 0);
        ASSERT_EQ(vxbGpioIntEnable(105, countEdge, nullptr), 0);
        for (int pulse = 0; pulse < 3; ++pulse) {
            wr(1, 0x1FC00 + 4, 0);  // other flag words do not raise the line
            BoardSim_Poke(1, 0x1FC00, 1);
            ASSERT_TRUE(BoardSim_GpioIdle(1000));
            wr(1, 0x1FC00, 1);
            ASSERT_TRUE(BoardSim_GpioIdle(1000));
        }
        EXPECT_EQ(g_edgeRuns.load(), 3 * c.runsPerPulse);
        vxbGpioIntDisable(105, countEdge, nullptr);
        BoardSim_Poke(1, 0x1FC00, 1);
        wr(1, 0x1FC00, 1);
        ASSERT_TRUE(BoardSim_GpioIdle(1000));
        EXPECT_EQ(g_edgeRuns.load(), 3 * c.runsPerPulse);
        vxbGpioIntEnable(105, countEdge, nullptr);
        ASSERT_TRUE(BoardSim_GpioIdle(1000));
        EXPECT_EQ(g_edgeRuns.load(), 3 * c.runsPerPulse + 1);
        vxbGpioIntDisconnect(105, countEdge, nullptr);
        vxbGpioFree(105);
    }
    EXPECT_EQ(vxbGpioIntConfig(105, GPIO_INTR_LEVEL, GPIO_POLAR_BOTH), -1);  // not allocated
    vxbGpioAlloc(105);
    EXPECT_EQ(vxbGpioIntConfig(105, GPIO_INTR_LEVEL, GPIO_POLAR_BOTH), -1);
    EXPECT_EQ(vxbGpioAlloc(128), -1);
}

// The board counts the injected edges whose routine it started later than the
// limit after the edge's time, only while the line's interrupt was enabled: an
// edge that waits for the module to enable it again is the module's delay.
TEST_F(SimBusTest, LateEdgesAreCountedWhileTheLineIsEnabled) {
    BoardSim_SetEventWiring(22, 0, 1);
    ASSERT_EQ(vxbGpioAlloc(22), 0);
    ASSERT_EQ(vxbGpioIntConfig(22, GPIO_INTR_EDGE, GPIO_POLAR_HIGH), 0);
    ASSERT_EQ(vxbGpioIntConnect(22, countEdge, nullptr), 0);
    ASSERT_EQ(vxbGpioIntEnable(22, countEdge, nullptr), 0);
    BoardSim_WatchLateEdges(22, 1250);
    g_edgeRuns = 0;
    struct Case {
        double ago;  // s before now
        bool enabled;
        long late;  // the count after it
    } cases[] = {{0.0, true, 0}, {0.001, true, 0}, {0.005, true, 1}, {0.005, false, 1}, {0.030, true, 2}};
    int runs = 0;
    std::vector<std::pair<GnssTime, bool>> listedAt;  // the edges listed late: time, held for the module
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ago);
        if (!c.enabled) vxbGpioIntDisable(22, countEdge, nullptr);
        const GnssTime at = timeadd(BoardSim_TrueGpsTime(), -c.ago);
        if (c.late > BoardSim_LateEdges(22)) listedAt.push_back({at, false});
        if (!c.enabled) listedAt.push_back({at, true});
        BoardSim_InjectEvent(at);
        ASSERT_TRUE(BoardSim_GpioIdle(1000));
        if (!c.enabled) vxbGpioIntEnable(22, countEdge, nullptr);  // the edge waited: runs now
        ASSERT_TRUE(BoardSim_GpioIdle(1000));
        EXPECT_EQ(g_edgeRuns.load(), ++runs);
        EXPECT_EQ(BoardSim_LateEdges(22), c.late);
    }
    long merged = -1;
    EXPECT_EQ(BoardSim_LateEdges(22, &merged), 2);
    EXPECT_EQ(merged, 0);
    // Each late edge is listed with its own time (microseconds of the tick), and
    // apart the one that waited for the module to enable the line again.
    const std::vector<SimLateEdge> listed = BoardSim_LateEdgeTimes(22);
    ASSERT_EQ(listed.size(), listedAt.size());
    const GnssTime now = BoardSim_TrueGpsTime();
    const int64_t nowUs = tickgetus();
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_FALSE(listed[i].lost);
        EXPECT_EQ(listed[i].held, listedAt[i].second) << i;
        const GnssTime edge = timeadd(now, static_cast<double>(listed[i].edgeUs - nowUs) * 1e-6);
        EXPECT_NEAR(timediff(edge, listedAt[i].first), 0.0, 2e-3) << i;
    }
    // The dispatcher busy with another line's routine: the first edge waits
    // (enabled, pending), the second finds it so and is lost to the board.
    ASSERT_EQ(vxbGpioAlloc(23), 0);
    ASSERT_EQ(vxbGpioIntConfig(23, GPIO_INTR_EDGE, GPIO_POLAR_HIGH), 0);
    ASSERT_EQ(vxbGpioIntConnect(23, holdEdge, nullptr), 0);
    ASSERT_EQ(vxbGpioIntEnable(23, holdEdge, nullptr), 0);
    g_hold = true;
    BoardSim_SetEventWiring(23, 0, 1);
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_holding && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_holding);
    BoardSim_SetEventWiring(22, 0, 1);
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    g_hold = false;
    ASSERT_TRUE(BoardSim_GpioIdle(1000));
    EXPECT_EQ(g_edgeRuns.load(), runs + 1);
    EXPECT_EQ(BoardSim_LateEdges(22, &merged), 2);
    EXPECT_EQ(merged, 1);
    ASSERT_EQ(BoardSim_LateEdgeTimes(22).size(), 4u);
    EXPECT_TRUE(BoardSim_LateEdgeTimes(22).back().lost);
    BoardSim_WatchLateEdges(22, 1250);
    EXPECT_EQ(BoardSim_LateEdges(22, &merged), 0);
    EXPECT_EQ(merged, 0);
    EXPECT_TRUE(BoardSim_LateEdgeTimes(22).empty());
    for (int line : {22, 23}) {
        vxbGpioIntDisconnect(line, line == 22 ? countEdge : holdEdge, nullptr);
        vxbGpioFree(line);
    }
}
