// IMU stream, probe and sample read on the simulated board: the probe per chip
// and request, the board variants, the stream's open per type, the sample's
// field mapping, and the clock model against the board's true time (with the
// processor clock running fast and slow).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <map>
#include <functional>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "imu_fixture.h"
#include "platform/gpio.h"
#include "platform/spi.h"
#include "runtime/trace.h"
#include "sim/board_periph.h"
#include "sim/sim_internal.h"

using namespace bb_test;
using namespace imu_test;

namespace {

double diffUs(GnssTime a, GnssTime b) {
    return (static_cast<double>(a.time - b.time) + (a.sec - b.sec)) * 1e6;
}

class ImuTest : public ImuFixture {
  protected:
    // Opens the IMU port on the attached chip (IMU type 1) with its data-ready
    // line wired to the event input; null when the port did not open.
    ImuObject* openImu() {
        config_.imuType = 1;
        Stream* s = &streams_[1];
        Str_Init(s);
        if (Str_Open(s, STR_IMU, STR_MODE_R | STR_MODE_W, "imu") == 0) return nullptr;
        auto* o = static_cast<ImuObject*>(GetStreamPort(17));
        if (o) BoardSim_SetEventWiring(o->line, 0, 1);
        return o;
    }
    // A 200 Hz ADIS chip opened, and where its grid starts (sample 0's tick and
    // true time), 300 ms into the clock.
    static constexpr int64_t kPeriod = 5000;
    struct AdisGrid {
        ImuObject* o;
        int64_t tick0;
        GnssTime true0;
    };
    AdisGrid adisGrid() {
        run(0);
        attach(SimImuChip::Adis);
        ImuObject* o = openImu();
        ImuSetTorPara(0.005);
        clockAdvanceUs(300000);
        return {o, tickgetus(), BoardSim_TrueGpsTime()};
    }
    // The chip takes sample k on its grid (period from tick0): new words and
    // number, then the edge (latched half a microsecond before the tick's
    // microsecond ends).  With lateUs the board's edge thread puts it out that
    // late: the edge latched at its instant, its interrupt stamped then.
    static void chipTakes(long k, int64_t tick0, int64_t period, int64_t lateUs = 0) {
        clockAdvanceUs(tick0 + k * period + lateUs - tickgetus());
        const int32_t words[3] = {static_cast<int32_t>(k), 0, 0};
        BoardSim_ImuSetSample(words, words, k);
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -static_cast<double>(lateUs) * 1e-6 - 0.5e-6));
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    }
    // One wake of the read task: it takes the edge's semaphore, `before` runs
    // (the chip going on meanwhile), the read begins afterUs later, and the
    // sample's tag less its edge's true time (us) is kept under its number.
    static void readInto(ImuObject* o, GnssTime true0, int64_t afterUs, std::map<uint32_t, double>* given,
                         const std::function<void()>& before = {}) {
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        if (before) before();
        clockAdvanceUs(afterUs);
        ImuSample smp{};
        ASSERT_EQ(ImuGetMeas(&smp, 0), 0);
        (*given)[smp.counter] = diffUs(gpst2time(smp.week, smp.sow),
                                       timeadd(true0, static_cast<double>(smp.counter) * kPeriod * 1e-6));
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    }
    // Samples 0 to 5, the routines of 4 and 5 served lateUs late: 0 to 4 each
    // read 10 us after its edge, 5's read left to the case.
    static void fourAndFiveLate(ImuObject* o, int64_t tick0, GnssTime true0, int64_t lateUs,
                                std::map<uint32_t, double>* given) {
        for (long k = 0; k < 5; ++k) {
            ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod, k == 4 ? lateUs : 0));
            ASSERT_NO_FATAL_FAILURE(readInto(o, true0, 10, given));
        }
        ASSERT_NO_FATAL_FAILURE(chipTakes(5, tick0, kPeriod, lateUs));
    }
};

// The steps of the probe seen in the bus log: A reads 0x72, E reads 0x6A, S reads
// who-am-I 0x0F, T writes a command frame to address 0.
std::string probeSteps(const std::vector<SimTransfer>& log) {
    std::string steps;
    auto add = [&](char c) {
        if (steps.empty() || steps.back() != c) steps += c;
    };
    for (const SimTransfer& t : log) {
        if (t.device < 5) continue;
        if (t.op == 'r' && t.address == 0x72) add('A');
        if (t.op == 'r' && t.address == 0x6A) add('E');
        if (t.op == 'r' && t.address == 0x0F) add('S');
        if (t.op == 'w' && t.address == 0 && t.length == 20) add('T');
    }
    return steps;
}

}  // namespace

TEST_F(ImuTest, ProbeFindsEachChipFromTheAutomaticRequest) {
    struct Case {
        SimImuChip chip;
        int device;
        uint16_t id;
        const char* text;
        int want;
        const char* steps;
    } cases[] = {
        {SimImuChip::Adis, 5, 16465, "", 10, "A"},      {SimImuChip::Adis, 5, 16467, "", 1, "A"},
        {SimImuChip::Adis, 5, 16505, "", 3, "A"},       {SimImuChip::Adis, 5, 24501, "", 3, "A"},
        {SimImuChip::Epson, 5, 0, "G365PDF1", 6, "AE"}, {SimImuChip::Epson, 5, 0, "G370PDF1", 7, "AE"},
        {SimImuChip::Epson, 5, 0, "370-365", 6, "AE"},  // "365" is tested first
        {SimImuChip::Epson, 5, 0, "G325PDF0", 9, "AE"}, {SimImuChip::Epson, 5, 0, "G354PDH0", 5, "AE"},
        {SimImuChip::St, 7, 0, "", 12, "AES"},          {SimImuChip::Packet, 6, 0, "", 4, "AEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        SimImuConfig cfg;
        cfg.device = c.device;
        cfg.adisId = c.id;
        cfg.epsonText = c.text;
        attach(c.chip, cfg);
        drain();
        EXPECT_EQ(ImuProbe(4, 1, 0), c.want);
        EXPECT_EQ(probeSteps(BoardSim_TakeTransfers()), c.steps);
    }
}

TEST_F(ImuTest, ProbeRequestsAndNothingAttached) {
    struct Case {
        int request;
        int want;
        const char* steps;
        int resets;  // reset pulses (100 ms then 800 ms)
    } cases[] = {
        {0, -1, "AEST", 3},  // every step once, in order
        {1, -1, "A", 1},     // an ADIS request goes on to T, which checks only 0 and 4
        {6, -1, "E", 1},    {12, -1, "S", 0}, {4, -1, "T", 1},
        {14, 14, "", 1},  // taken without a check, after a reset
        {13, 13, "", 0},    {2, -1, "", 0},   {15, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        drain();
        g_waits.clear();
        ConsoleCapture con;
        EXPECT_EQ(ImuProbe(4, 1, c.request), c.want);
        EXPECT_EQ(probeSteps(BoardSim_TakeTransfers()), c.steps);
        EXPECT_EQ(con.has("No IMU Detected\n"), c.want == -1);
        int resets = 0;
        for (size_t i = 0; i + 1 < g_waits.size(); ++i) resets += g_waits[i] == 100 && g_waits[i + 1] == 800;
        EXPECT_EQ(resets, c.resets);
    }
}

TEST_F(ImuTest, BoardVariantsSelectDevicesLinesResetAndPins) {
    struct Case {
        int board, row;
        int expand, intPin, rstPin, devType4, spiGroup, sioGroup;
    } cases[] = {
        {4, 9, 1, 22, 92, 6, 2, 1},  {4, 0, 0, 83, 87, 9, 0, 0},  {2, 18, 1, 22, 92, 6, 2, 1},
        {3, 19, 0, 83, 87, 9, 0, 0}, {7, 12, 1, 83, 78, 9, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + "/" + std::to_string(c.row));
        board(c.board, c.row);
        ConsoleCapture con;
        const int expand = ImuGetExpandFlag();
        EXPECT_EQ(expand, c.expand);
        EXPECT_EQ(state_.imuExpand, c.expand);
        EXPECT_TRUE(con.has(c.expand ? "Expand Imu Detection Enabled\n" : "Default Imu Detection Enabled\n"));
        ImuPrepare(c.board, expand, 4);
        EXPECT_EQ(ImuDevNumGet(), c.devType4);
        EXPECT_EQ(ImuIntPinGet(), c.intPin);
        EXPECT_EQ(ImuRstPinGet(), c.rstPin);
        EXPECT_EQ(BoardSim_PinMuxGroup("imx-ecspi", 1), c.spiGroup);
        EXPECT_EQ(BoardSim_PinMuxGroup("imx-sio", 2), c.sioGroup);
        EXPECT_TRUE(
            con.has("ImuPrepare: " + std::to_string(c.board) + " " + std::to_string(expand) + " 4\n"));
    }
    // Expanded detection: settings 1 for the register chips, 2 for 4, 12 and 14.
    ImuPinMuxSet(1, 6);
    EXPECT_EQ(BoardSim_PinMuxGroup("imx-ecspi", 1), 1);
    ImuPinMuxSet(1, 14);
    EXPECT_EQ(BoardSim_PinMuxGroup("imx-ecspi", 1), 2);
    // The reset pulse: low, 100 ms, high, 800 ms.
    ImuPrepare(4, 1, 0);
    BoardSim_TakePinLog();
    g_waits.clear();
    ImuRest();
    std::vector<int> levels;
    for (const SimPinEvent& e : BoardSim_TakePinLog())
        if (e.line == 92 && e.what == 'v') levels.push_back(e.value);
    EXPECT_EQ(levels, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_waits, (std::vector<int>{100, 800}));
}

TEST_F(ImuTest, InitWritesTheSetUpOfEachFamily) {
    // ADIS: 0x60 = 199 and 0x64 = 19, each read back.
    SimImuConfig adis;
    adis.device = 5;
    attach(SimImuChip::Adis, adis);
    EXPECT_EQ(ImuInit(0), 1);
    EXPECT_EQ(BoardSim_ImuReg(0, 0x60), 199);
    EXPECT_EQ(BoardSim_ImuReg(0, 0x64), 19);
    // Epson: page 1 set-up registers, and back to page 0 for the bursts.
    SimImuConfig epson;
    epson.device = 5;
    attach(SimImuChip::Epson, epson);
    EXPECT_EQ(ImuInit(0), 6);
    EXPECT_EQ(BoardSim_ImuReg(1, 0x02), 0x0046);
    EXPECT_EQ(BoardSim_ImuReg(1, 0x04), 0x0400);
    EXPECT_EQ(BoardSim_ImuReg(1, 0x06), 0x0004);
    EXPECT_EQ(BoardSim_ImuReg(1, 0x00), 0x7E00);
    EXPECT_EQ(BoardSim_ImuReg(0, 0x02), 0x0100);
    // Packet chip: sample divider 8, output format 1, streaming on.
    SimImuConfig packet;
    packet.device = 6;
    attach(SimImuChip::Packet, packet);
    ConsoleCapture con;
    EXPECT_EQ(ImuInit(4), 4);
    EXPECT_TRUE(BoardSim_ImuStreaming());
    EXPECT_TRUE(con.has("IMU:    Probe Type IMU-4\n"));
    EXPECT_EQ(ImuGetType(), 4);
    // No receiver state: -1 without a probe.
    Source_SetRcvState(nullptr);
    EXPECT_EQ(ImuInit(0), -1);
    Source_SetRcvState(&state_);
}

TEST_F(ImuTest, OpenSetsTheSyncOutputPerType) {
    struct Case {
        int configured;
        SimImuChip chip;
        int device;
        uint16_t id;
        uint32_t period, width;
    } cases[] = {
        {0, SimImuChip::Adis, 5, 16467, 0, 0},
        {3, SimImuChip::Adis, 5, 16505, 500000, 250000},
        {6, SimImuChip::Epson, 5, 0, 1000000000, 1000000},
        {12, SimImuChip::St, 7, 0, 1000000000, 1000000},
        {14, SimImuChip::None, 8, 0, 1000000000, 1000000},
        {13, SimImuChip::None, 8, 0, 1000000000, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        SimImuConfig cfg;
        cfg.device = c.device;
        cfg.adisId = c.id;
        attach(c.chip, cfg);
        state_.freqOut[0] = FreqOutSetting{};
        state_.noImu = 0;
        config_.imuType = c.configured;
        ImuObject* o = Open_IMU();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(config_.imuType, ImuGetType());  // the detected type is stored back
        EXPECT_EQ(o->line, 22);
        EXPECT_EQ(state_.freqOut[0].period, c.period);
        EXPECT_EQ(state_.freqOut[0].width, c.width);
        EXPECT_EQ(state_.freqOut[0].enable, c.period ? 1 : 0);
        EXPECT_EQ(state_.freqOut[0].polarity, c.period ? 1 : 0);
        EXPECT_EQ(state_.noImu, 0);
        Close_IMU(o);
    }
    // Configured -1, or nothing found: no stream, the no-IMU flag.
    for (int configured : {-1, 0}) {
        attach(SimImuChip::None);
        config_.imuType = configured;
        state_.noImu = 0;
        EXPECT_EQ(Open_IMU(), nullptr);
        EXPECT_EQ(state_.noImu, 1);
    }
}

TEST_F(ImuTest, DataReadyRoutineStampsBeforeItGives) {
    run(0);
    SimImuConfig cfg;
    cfg.device = 5;
    attach(SimImuChip::Adis, cfg);
    ImuObject* o = openImu();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    clockAdvanceUs(1234);
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    ASSERT_TRUE(BoardSim_GpioIdle(2000));
    ASSERT_EQ(semTake(o->sem, 1000), OK);
    EXPECT_EQ(o->tick.load(), static_cast<uint64_t>(tickgetus()));
    // Masked until the read task enables it again.
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    ASSERT_TRUE(BoardSim_GpioIdle(2000));
    EXPECT_NE(semTake(o->sem, NO_WAIT), OK);
    IMU_IntEnable(o);
    clockAdvanceUs(10);
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    ASSERT_TRUE(BoardSim_GpioIdle(2000));
    EXPECT_EQ(semTake(o->sem, 1000), OK);
}

// The read task starved for part of a sample or more (200 Hz, the ADIS chip
// numbering its samples, edges latched and served by the routine): reads begin
// 0.5, 1.0, 1.5 and 2.5 samples after their edge, while the chip takes its next
// samples and the edges between wait behind the disabled interrupt.  Each
// sample given carries the time of the edge whose data it holds, and none is
// given twice (the read of a held edge that finds the sample already taken).
TEST_F(ImuTest, ReadsLateBySamplesTagEachSampleWithItsOwnEdge) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    long next = 0;  // the chip's next sample
    auto chipSample = [&] { chipTakes(next++, tick0, kPeriod); };
    struct Given {
        uint32_t counter;
        double fromGridUs;  // the tag less the true time of the edge of that number
    };
    std::vector<Given> given;
    // One wake of the read task: the edge's routine has given the semaphore;
    // the read begins `late` samples after the stamp, the chip going on meanwhile.
    auto readTask = [&](double late) {
        while (semTake(o->sem, NO_WAIT) != OK) chipSample();
        const int64_t at = static_cast<int64_t>(o->tick.load()) + static_cast<int64_t>(late * kPeriod);
        while (tick0 + next * kPeriod <= at) chipSample();
        clockAdvanceUs(at - tickgetus());
        ImuSample smp{};
        if (ImuGetMeas(&smp, 0) == 0) {
            const GnssTime edge = timeadd(true0, static_cast<double>(smp.counter) * kPeriod * 1e-6);
            const GnssTime tag = gpst2time(smp.week, smp.sow);
            given.push_back({smp.counter, diffUs(tag, edge)});
        }
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    };
    IMU_IntOpen(o);
    for (double late :
         {0.02, 0.02, 0.02, 0.5, 0.02, 1.0, 0.02, 0.02, 1.5, 0.02, 0.02, 2.5, 0.02, 0.02, 0.02}) {
        SCOPED_TRACE(late);
        readTask(late);
    }
    ASSERT_GE(given.size(), 12u);
    for (size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(given[i].counter);
        EXPECT_NEAR(given[i].fromGridUs, -0.5, 1.0);
        if (i) {
            EXPECT_GT(given[i].counter, given[i - 1].counter);
        }
    }
    Str_Close(&streams_[1]);
}

// An edge served late (200 Hz, the ADIS chip): the chip has already taken the
// next sample's words when the read for that edge begins, before the next
// edge.  The data carries the next sample's number and is tagged with that
// sample's edge time; the read of that edge, which finds it already taken,
// gives none.
TEST_F(ImuTest, DataNumberedPastItsEdgeTakesTheNextEdgesTime) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::vector<std::pair<uint32_t, double>> given;  // number, tag less its edge's true time (us)
    for (long k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod));
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        if (k == 6) {  // the next sample's words come before the read, its edge after it
            clockAdvanceUs(kPeriod - 20);
            const int32_t next[3] = {static_cast<int32_t>(k + 1), 0, 0};
            BoardSim_ImuSetSample(next, next, k + 1);
        }
        clockAdvanceUs(10);
        ImuSample smp{};
        if (ImuGetMeas(&smp, 0) == 0) {
            const GnssTime edge = timeadd(true0, static_cast<double>(smp.counter) * kPeriod * 1e-6);
            given.emplace_back(smp.counter, diffUs(gpst2time(smp.week, smp.sow), edge));
        }
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
        if (k == 6) ++k;  // sample 7's edge (its words are in): the read finds them taken
        if (k == 7) {
            clockAdvanceUs(tick0 + k * kPeriod - tickgetus());
            BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
            ASSERT_TRUE(BoardSim_GpioIdle(2000));
            ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
            clockAdvanceUs(10);
            ImuSample again{};
            EXPECT_EQ(ImuGetMeas(&again, 0), 1);
            IMU_IntEnable(o);
            ASSERT_TRUE(BoardSim_GpioIdle(2000));
        }
    }
    const std::vector<uint32_t> numbers{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
    ASSERT_EQ(given.size(), numbers.size());
    for (size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(given[i].first);
        EXPECT_EQ(given[i].first, numbers[i]);
        EXPECT_NEAR(given[i].second, -0.5, 1.0);
    }
    Str_Close(&streams_[1]);
}

// A latched time is the edge's own (200 Hz, the ADIS chip).  Samples 4 and 5
// have their routines served 3.46 ms late: 4 looks missed and takes its
// latched time, 5 the model's, 3.46 ms late.  Sample 6's routine runs on time
// but the read task is kept off; the board skips 7 and puts 8 out 4.5 ms late;
// the read finds 8's words and the latch holds 8's edge.  Counted from 5's late
// tag, 8's latched time is short of three samples: it is not moved on.
TEST_F(ImuTest, ALatchedTimeIsNotMovedByStepsCountedFromALateTag) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::map<uint32_t, double> given;  // number: tag less its edge's true time (us)
    ASSERT_NO_FATAL_FAILURE(fourAndFiveLate(o, tick0, true0, 3460, &given));
    ASSERT_NO_FATAL_FAILURE(readInto(o, true0, 10, &given));
    EXPECT_NEAR(given[5], 3460.0, 2.0) << "the model's time of a stamp served late";
    ASSERT_NO_FATAL_FAILURE(chipTakes(6, tick0, kPeriod));
    ASSERT_NO_FATAL_FAILURE(chipTakes(8, tick0, kPeriod, 4500));
    ASSERT_NO_FATAL_FAILURE(readInto(o, true0, 174, &given));
    ASSERT_EQ(given.count(8), 1u);
    EXPECT_NEAR(given[8], -0.5, 1.0);
    Str_Close(&streams_[1]);
}

// The same chip with the routines of 4 and 5 served 1.3 ms late (5 takes the
// model's time, that late), then 6's on time and its read begun 20 us before
// 7's edge, whose words are in: the latch still holds 6's edge, and the words,
// numbered two past 5, take 7's edge time.
TEST_F(ImuTest, DataNumberedPastTheLatchedEdgeAfterALateTagTakesTheNextEdgesTime) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::map<uint32_t, double> given;  // number: tag less its edge's true time (us)
    const auto nextWordsFirst = [] {
        clockAdvanceUs(kPeriod - 20);
        const int32_t next[3] = {7, 0, 0};
        BoardSim_ImuSetSample(next, next, 7);
    };
    for (long k = 0; k < 7; ++k) {
        ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod, k == 4 || k == 5 ? 1300 : 0));
        ASSERT_NO_FATAL_FAILURE(
            readInto(o, true0, 10, &given, k == 6 ? nextWordsFirst : std::function<void()>{}));
    }
    EXPECT_NEAR(given[5], 1300.0, 2.0) << "the model's time of a stamp served late";
    ASSERT_EQ(given.count(7), 1u);
    EXPECT_NEAR(given[7], -0.5, 1.0);
    Str_Close(&streams_[1]);
}

// The routines of 4 and 5 served 1.67 ms late (5 takes the model's time, that
// late), and 5's read begun at once but held up on the bus past 6's edge: the
// words are 6's and the latch holds 6's edge.  Moved on by the number, the
// model's time would keep the stamp's lateness; 6 takes its latched edge.
TEST_F(ImuTest, WordsTakenPastTheNextEdgeUnderALateStampTakeThatEdgesLatch) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::map<uint32_t, double> given;  // number: tag less its edge's true time (us)
    ASSERT_NO_FATAL_FAILURE(fourAndFiveLate(o, tick0, true0, 1670, &given));
    // The bus holds the read (a second of the host's time) while the chip takes
    // 6, and lets it go 600 us after 6's edge.
    const int device = BoardSim_ImuConfig().device;
    BoardSim_StallNextTransfer(device, 1000000);
    std::atomic<bool> inTime{false};
    std::thread chip([&] {
        while (!BoardSim_TransferStalled(device)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        chipTakes(6, tick0, kPeriod);
        clockAdvanceUs(600);
        inTime = BoardSim_TransferStalled(device);
    });
    ASSERT_NO_FATAL_FAILURE(readInto(o, true0, 10, &given));
    chip.join();
    ASSERT_TRUE(inTime) << "the chip's thread did not take sample 6 within the second the bus held the read";
    ASSERT_EQ(given.count(6), 1u);
    EXPECT_NEAR(given[6], -0.5, 1.0);
    Str_Close(&streams_[1]);
}

// A held edge's routine served late, after its sample was read (200 Hz, the
// ADIS chip): the stamp looks like a missed edge and the latch still holds the
// edge of the sample already read, while the chip has taken the next sample's
// words before that sample's edge.  The data's number is one on: it takes the
// next edge's time, not the time of the sample before (a tag given twice).
TEST_F(ImuTest, ANumberedSampleReadBeforeItsEdgeIsNotGivenTheLastTag) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    auto read = [&](uint32_t* counter) {
        clockAdvanceUs(10);
        ImuSample smp{};
        const int got = ImuGetMeas(&smp, 0);
        *counter = smp.counter;
        IMU_IntEnable(o);
        EXPECT_TRUE(BoardSim_GpioIdle(2000));
        return std::pair{got,
                         diffUs(gpst2time(smp.week, smp.sow), timeadd(true0, smp.counter * kPeriod * 1e-6))};
    };
    uint32_t counter = 0;
    for (long k = 0; k < 6; ++k) {
        ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod));
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        const auto [got, off] = read(&counter);
        ASSERT_EQ(got, 0);
        EXPECT_NEAR(off, -0.5, 1.0);
    }
    clockAdvanceUs(tick0 + 6 * kPeriod + 700 - tickgetus());
    const int32_t words[3] = {6, 0, 0};
    BoardSim_ImuSetSample(words, words, 6);  // its edge not yet
    vxbIMUIsr(o);                            // the late routine of an edge already read
    ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
    const auto [got, off] = read(&counter);
    ASSERT_EQ(got, 0);
    EXPECT_EQ(counter, 6u);
    EXPECT_NEAR(off, -0.5, 1.0) << "tagged with its own edge's time";
    Str_Close(&streams_[1]);
}

// A chip whose numbers run one ahead of the edges from some sample on (200 Hz,
// the ADIS chip), each sample read at once after its edge: a number ahead is not
// a later edge's sample (that edge has not come when it is read), so every
// sample keeps its own edge's time; none is pushed on, none given twice.
TEST_F(ImuTest, ANumberAheadOfItsEdgeMovesNoTag) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::vector<double> offUs;  // tag less its edge's true time
    for (long k = 0; k < 12; ++k) {
        clockAdvanceUs(tick0 + k * kPeriod - tickgetus());
        const long number = k < 6 ? k : k + 1;
        const int32_t words[3] = {static_cast<int32_t>(number), 0, 0};
        BoardSim_ImuSetSample(words, words, number);
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        clockAdvanceUs(10);
        ImuSample smp{};
        ASSERT_EQ(ImuGetMeas(&smp, 0), 0);
        offUs.push_back(diffUs(gpst2time(smp.week, smp.sow), timeadd(true0, k * kPeriod * 1e-6)));
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    }
    for (size_t k = 0; k < offUs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(offUs[k], -0.5, 1.0);
    }
    Str_Close(&streams_[1]);
}

// The board's edge thread came late for two samples (3.8 and 3.7 ms at 200 Hz)
// and skipped the next: the second of them is tagged by the model 3.7 ms late,
// and the sample after the gap, two numbers on, comes with its own latch.  The
// steps counted from that late tag fall one short, but its number does not move
// it to the next edge's time (that edge has not come when it is read): the
// sample after it does not get the same tag.
TEST_F(ImuTest, ASampleAfterALateTagAndAGapKeepsItsOwnEdge) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::map<long, double> offUs;  // number: tag less its edge's true time
    auto sample = [&](long k, int64_t lateUs) {
        ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod, lateUs));
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        clockAdvanceUs(10);
        ImuSample smp{};
        ASSERT_EQ(ImuGetMeas(&smp, 0), 0);
        ASSERT_EQ(smp.counter, static_cast<uint32_t>(k));
        offUs[k] = diffUs(gpst2time(smp.week, smp.sow), timeadd(true0, k * kPeriod * 1e-6));
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    };
    for (long k = 0; k < 5; ++k) ASSERT_NO_FATAL_FAILURE(sample(k, 0));
    ASSERT_NO_FATAL_FAILURE(sample(5, 3800));
    ASSERT_NO_FATAL_FAILURE(sample(6, 3700));
    ASSERT_NO_FATAL_FAILURE(sample(8, 0));
    ASSERT_NO_FATAL_FAILURE(sample(9, 0));
    EXPECT_NEAR(offUs[6], 3700.0, 5.0) << "the model's tag of a stamp 3.7 ms late";
    EXPECT_NEAR(offUs[8], -0.5, 1.0);
    EXPECT_NEAR(offUs[9], -0.5, 1.0);
    Str_Close(&streams_[1]);
}

// The routines of 4 and 5 served 4 ms late (200 Hz, the ADIS chip; 4 looks
// missed and takes its latch, 5 does not), and 5's read task kept off until
// 100 us after 6's edge: the words are 6's, two numbers on, and the model's
// time of 5's stamp, a millisecond short of 6's edge, counts two steps from 4
// and moves nothing.  The latch holds 6's edge, come before the read: 6 takes
// it, and the read of 6's own held edge finds the same words and gives none.
TEST_F(ImuTest, AReadBegunAfterTheNextEdgeUnderALateStampTakesThatEdgesLatch) {
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    std::map<uint32_t, double> given;  // number: tag less its edge's true time (us)
    ASSERT_NO_FATAL_FAILURE(fourAndFiveLate(o, tick0, true0, 4000, &given));
    ASSERT_NO_FATAL_FAILURE(readInto(o, true0, 100, &given, [&] { chipTakes(6, tick0, kPeriod); }));
    EXPECT_EQ(given.count(5), 0u);
    ASSERT_EQ(given.count(6), 1u);
    EXPECT_NEAR(given[6], -0.5, 1.0);
    ASSERT_EQ(semTake(o->sem, NO_WAIT), OK) << "6's held edge served at the enable";
    clockAdvanceUs(10);
    ImuSample again{};
    EXPECT_EQ(ImuGetMeas(&again, 0), 1);
    IMU_IntEnable(o);
    ASSERT_TRUE(BoardSim_GpioIdle(2000));
    Str_Close(&streams_[1]);
}

// A read begun after its edge's stamp (200 Hz, the ADIS chip) is held up midway
// past the next sample's instant, and the chip's words it takes are that
// sample's: the data is tagged with that later edge's time, which had come when
// the words were taken.  Rows: the stamp on time or served 1.8 ms late (the
// edge latched at its instant), and the next edge latched during the read (the
// interrupt held behind the disabled line) or not at all.
namespace {
std::atomic<bool> g_holdNextRead{false};
std::atomic<bool> g_latchDuringHold{false};
std::atomic<int64_t> g_nextEdgeTick{0};
constexpr int64_t kHeldUs = 5040;  // a 200 Hz sample and 40 us
int heldRead(int device, uint64_t address, void* buffer, uint32_t length) {
    if (address == 0x1C && g_holdNextRead.exchange(false)) {
        const int64_t end = tickgetus() + kHeldUs;
        clockAdvanceUs(g_nextEdgeTick.load() - tickgetus());
        const int32_t words[3] = {7, 0, 0};
        BoardSim_ImuSetSample(words, words, 7);
        if (g_latchDuringHold) BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        clockAdvanceUs(end - tickgetus());
    }
    return BoardSim_SpiOps()->read(device, address, buffer, length);
}
}  // namespace

struct HeldReadRow {
    int64_t stampLateUs;
    bool latchNext;
};
class ImuHeldReadTest : public ImuTest, public testing::WithParamInterface<HeldReadRow> {};

TEST_P(ImuHeldReadTest, AReadHeldUpPastTheNextEdgeTagsTheWordsItTook) {
    const HeldReadRow row = GetParam();
    const auto [o, tick0, true0] = adisGrid();
    ASSERT_NE(o, nullptr);
    IMU_IntOpen(o);
    SpiBusOps held = *BoardSim_SpiOps();
    held.read = heldRead;
    std::vector<std::pair<uint32_t, double>> given;  // number, tag less its edge's true time (us)
    for (long k = 0; k < 7; ++k) {
        ASSERT_NO_FATAL_FAILURE(chipTakes(k, tick0, kPeriod, k == 6 ? row.stampLateUs : 0));
        ASSERT_EQ(semTake(o->sem, NO_WAIT), OK);
        clockAdvanceUs(10);
        if (k == 6) {
            spiRegisterBus(&held);
            g_nextEdgeTick = tick0 + 7 * kPeriod;
            g_latchDuringHold = row.latchNext;
            g_holdNextRead = true;
        }
        ImuSample smp{};
        const int got = ImuGetMeas(&smp, 0);
        spiRegisterBus(BoardSim_SpiOps());
        ASSERT_EQ(got, 0);
        given.emplace_back(smp.counter,
                           diffUs(gpst2time(smp.week, smp.sow),
                                  timeadd(true0, static_cast<double>(smp.counter) * kPeriod * 1e-6)));
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    }
    ASSERT_EQ(given.back().first, 7u) << "the words taken are the next sample's";
    for (const auto& [number, off] : given) {
        SCOPED_TRACE(number);
        EXPECT_NEAR(off, -0.5, 1.0);
    }
    Str_Close(&streams_[1]);
}

INSTANTIATE_TEST_SUITE_P(Rows, ImuHeldReadTest,
                         testing::Values(HeldReadRow{0, false}, HeldReadRow{0, true},
                                         HeldReadRow{1800, true}),
                         [](const testing::TestParamInfo<HeldReadRow>& info) {
                             return "StampLate" + std::to_string(info.param.stampLateUs) + "us" +
                                    (info.param.latchNext ? "NextEdgeLatched" : "NextEdgeNotLatched");
                         });

// The board lists an IMU edge that came while the module had the interrupt
// disabled ("held") as the host's only when the task that enables it again
// waited for the processor meanwhile (here an idle-class thread beside a
// spinning one on its processor); one held while that task slept (a module
// slow of its own) is listed as the module's.
TEST_F(ImuTest, AnEdgeHeldWhileTheReadTaskWaitedForTheProcessorIsTheHosts) {
    if (access(("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat").c_str(), R_OK) !=
        0)
        GTEST_SKIP() << "no scheduler statistics on this kernel";
    run(0);
    attach(SimImuChip::Adis);
    ImuObject* o = openImu();
    ASSERT_NE(o, nullptr);
    BoardSim_WatchLateEdges(o->line, 1250);
    auto edge = [&] {
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        ASSERT_TRUE(BoardSim_GpioIdle(2000));
    };
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all)) ++cpu;
    auto pin = [cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    };
    // A read task kept off the processor: it enables the line once, is then
    // runnable but starved while an edge is held, and enables it again.
    std::atomic<int> step{0};
    std::atomic<bool> stop{false};
    std::thread starved([&] {
        const sched_param none{};
        const bool idle = pin() && pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
        IMU_IntEnable(o);
        step = idle ? 1 : -1;
        while (step.load() != 2) {
        }
        IMU_IntEnable(o);
        step = 3;
    });
    while (step.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(step.load(), 1) << "could not pin the reader or make it idle-class";
    edge();  // served: the routine disables the line
    std::thread spinner([&] {
        pin();
        while (!stop) {
        }
    });
    clockAdvanceUs(5000);
    edge();  // held
    clockAdvanceUs(40000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    step = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    spinner.join();
    starved.join();
    ASSERT_TRUE(BoardSim_GpioIdle(2000));  // the held edge's routine: disabled again
    // A read task that sleeps past the next edge.
    std::promise<void> enabled, wake;
    std::thread sleeper([&, woken = wake.get_future()] {
        IMU_IntEnable(o);
        enabled.set_value();
        woken.wait();
        IMU_IntEnable(o);
    });
    enabled.get_future().wait();
    clockAdvanceUs(5000);
    edge();  // served: disabled
    clockAdvanceUs(5000);
    edge();  // held
    clockAdvanceUs(40000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wake.set_value();
    sleeper.join();
    ASSERT_TRUE(BoardSim_GpioIdle(2000));
    const std::vector<SimLateEdge> listed = BoardSim_LateEdgeTimes(o->line);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].held && !listed[0].lost);
    EXPECT_TRUE(listed[0].starved) << "held while the read task waited for the processor";
    EXPECT_TRUE(listed[1].held && !listed[1].lost);
    EXPECT_FALSE(listed[1].starved) << "held while the read task slept";
    IMU_IntClose(o);
    Str_Close(&streams_[1]);
}

// An edge held while the read task slept is the module's, unless the read task
// started late for the board's own sake: the board gave the edge before it
// late (the task inherits that), or the board itself stalled over the span (the
// kernel need not count the task as waiting then).
TEST_F(ImuTest, AnEdgeHeldAfterTheBoardsOwnLatenessIsTheHosts) {
    if (access(("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat").c_str(), R_OK) !=
        0)
        GTEST_SKIP() << "no scheduler statistics on this kernel";
    run(0);
    attach(SimImuChip::Adis);
    ImuObject* o = openImu();
    ASSERT_NE(o, nullptr);
    BoardSim_WatchLateEdges(o->line, 1250);
    struct Case {
        const char* name;
        int64_t lastLateUs;  // the board gave the edge before the held one this late
        bool stalled;        // the board stalled from that edge's routine to the enable
        bool hosts;
    } cases[] = {
        {"the edge before given on time", 0, false, false},
        {"the edge before given 40 ms late", 40000, false, true},
        {"the board stalled over the span", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMU_IntEnable(o);  // this thread reads
        const size_t before = BoardSim_LateEdgeTimes(o->line).size();
        BoardSim_InjectEvent(
            timeadd(BoardSim_TrueGpsTime(), -static_cast<double>(c.lastLateUs) * 1e-6 - 0.5e-6));
        ASSERT_TRUE(BoardSim_GpioIdle(2000));  // served: the routine disables the line
        const int64_t servedUs = tickgetus();
        clockAdvanceUs(5000);
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));  // held
        // Enabled 30 ms later: past the limit by more than this thread may wait for
        // a processor on a busy host.
        clockAdvanceUs(30000);
        if (c.stalled) simNoteBoardStall(servedUs, tickgetus());
        IMU_IntEnable(o);
        ASSERT_TRUE(BoardSim_GpioIdle(2000));  // the held edge's routine
        const std::vector<SimLateEdge> listed = BoardSim_LateEdgeTimes(o->line);
        const auto held = std::find_if(listed.begin() + static_cast<std::ptrdiff_t>(before), listed.end(),
                                       [](const SimLateEdge& e) { return e.held; });
        ASSERT_NE(held, listed.end());
        EXPECT_EQ(held->starved, c.hosts);
        clockAdvanceUs(20000);
    }
    IMU_IntClose(o);
    Str_Close(&streams_[1]);
}

TEST_F(ImuTest, SampleFieldsPerFamily) {
    run(0);
    struct Case {
        SimImuChip chip;
        int configured;
        int want;
    } cases[] = {{SimImuChip::Adis, 0, 1}, {SimImuChip::Epson, 0, 6}};
    Stream* s = &streams_[1];
    Str_Init(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        SimImuConfig cfg;
        cfg.device = 5;  // big-endian words on the wire
        cfg.epsonText = "G365PDF1";
        cfg.gyro[0] = 0x12345678;
        cfg.gyro[1] = -2;
        cfg.gyro[2] = 70000;
        cfg.accel[0] = -123456789;
        cfg.accel[1] = 0x7FFF0001;
        cfg.accel[2] = 1;
        cfg.temperature = c.chip == SimImuChip::Adis ? 0x1234 : -0x123456;
        cfg.timeStamp = 777;
        attach(c.chip, cfg);
        config_.imuType = c.configured;
        ASSERT_NE(Str_Open(s, STR_IMU, STR_MODE_R | STR_MODE_W, "imu"), 0);
        ImuObject* o = static_cast<ImuObject*>(GetStreamPort(17));
        ASSERT_NE(o, nullptr);
        clockAdvanceUs(300000);
        o->tick.store(static_cast<uint64_t>(tickgetus()));
        BoardSim_SetEventWiring(22, 0, 1);
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        const GnssTime edge = BoardSim_TrueGpsTime();
        ImuSample a{}, b{};
        ASSERT_EQ(ImuGetMeas(&a, 0), 0);
        ASSERT_EQ(ImuGetMeas(&b, 0), 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a.gyro[k], cfg.gyro[k]);
            EXPECT_EQ(a.accel[k], cfg.accel[k]);
        }
        EXPECT_EQ(a.imuType, c.want);
        EXPECT_EQ(a.readTick, static_cast<double>(tickgetus()) * 1e-6);
        int week = 0;
        const double sow = time2gpst(edge, &week);
        EXPECT_EQ(a.week, week);
        EXPECT_NEAR(a.sow, sow, 2e-6);
        if (c.chip == SimImuChip::Adis) {
            EXPECT_EQ(a.temperature, 0x1234);
            EXPECT_EQ(a.chipTime, 777u);
            EXPECT_EQ(b.counter, a.counter + 1);
            EXPECT_EQ(a.imuTime, 0.0);
        } else {
            EXPECT_EQ(a.temperature, -0x123456);
            // The chip counts 16 us units since the whole second: its time is the edge's.
            EXPECT_NEAR(a.imuTime, sow, 1.6e-5);
            EXPECT_EQ(a.imuTime, std::floor(a.sow) + a.counter * 1.6e-5);
            EXPECT_EQ(a.chipTime, 0u);
        }
        Str_Close(s);
    }
}

TEST_F(ImuTest, BadInput) {
    EXPECT_EQ(ImuGetMeas(nullptr, 0), -1);
    // An unknown type sets only the type.
    ImuSample s{};
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(ImuGetMeas(&s, 0), 0);
    EXPECT_EQ(s.imuType, 0xFF);  // -1 before any probe
    ImuSample zero{};
    zero.imuType = 0xFF;
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    GnssTime t{};
    EXPECT_EQ(GetTimeByArmClock(0, nullptr), 0);
    EXPECT_EQ(GetTimeByArmClock(0, &t), 0);  // no model yet
    double off = 0, rate = 0;
    ImuClock_Load({1000, 5000000, 2.0, 1, 0});
    EXPECT_EQ(GetArmClockPara(5000000, nullptr, &rate), 0);
    EXPECT_EQ(GetArmClockPara(5000000, &off, nullptr), 0);
    ImuGetEventTime(nullptr, nullptr);
    ImuGetEventTime(&t, nullptr);
    EXPECT_EQ(t.time, 0);
}

// ---- the clock model ----

class ImuClockTest : public ImuFixture {
  protected:
    void SetUp() override {
        ImuFixture::SetUp();
        run(0);
        BoardSim_SetEventWiring(83, 0, 0);  // default detection: event input 0
    }
    void TearDown() override {
        BoardSim_SetCpuClockPpm(0);
        ImuFixture::TearDown();
    }
    // An edge that latches now (half a microsecond ago: the latch's microsecond
    // is that of the tick), read after delayUs; the time the model gives.  With
    // nextUs the following edge latches that long after this one, before the read.
    GnssTime edge(int64_t delayUs = 0, int64_t nextUs = 0) {
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        const uint64_t dr = static_cast<uint64_t>(tickgetus());
        if (nextUs) {
            clockAdvanceUs(nextUs);
            BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
            delayUs -= nextUs;
        }
        if (delayUs) clockAdvanceUs(delayUs);
        GnssTime out{};
        ImuStreamRecord rec{dr, 0, 0};
        ImuGetEventTime(&out, &rec);
        return out;
    }
    // An edge that latches now, stamped lateUs later and read at once.
    struct LateEdge {
        GnssTime own, out;
        uint64_t dr;
    };
    LateEdge lateEdge(int64_t lateUs) {
        LateEdge e{};
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        e.own = BoardSim_TrueGpsTime();
        clockAdvanceUs(lateUs);
        e.dr = static_cast<uint64_t>(tickgetus());
        ImuStreamRecord rec{e.dr, 0, 0};
        ImuGetEventTime(&e.out, &rec);
        return e;
    }
    int latchReads() {
        int n = 0;
        for (const SimTransfer& t : BoardSim_TakeTransfers())
            n += t.device == 1 && t.op == 'r' && (t.address == 0x1FC70 || t.address == 0x1FC78);
        return n;
    }
};

TEST_F(ImuClockTest, TolerancesFromTheReadTimeParameter) {
    EXPECT_EQ(ImuGetTor(), 10000u);
    EXPECT_EQ(ImuGetUptGap(), 950000u);
    ImuSetTorPara(0.004);
    EXPECT_EQ(ImuGetTor(), 4000u);
    EXPECT_EQ(ImuGetUptGap(), 998000u);
    ImuSetTorPara(-1);
    EXPECT_EQ(ImuGetTor(), 4000u);
    EXPECT_EQ(ImuGetUptGap(), 998000u);
}

TEST_F(ImuClockTest, AnchorsMissedEdgesAndLateReads) {
    edge();  // first anchor
    const ImuClockState first = ImuClock_Get();
    EXPECT_EQ(first.lastTick, static_cast<uint64_t>(tickgetus()));
    const int64_t c = first.timeOffset;
    // In between: the tick plus the offset, no latch read.
    clockAdvanceUs(10000);
    drain();
    GnssTime t = edge();
    EXPECT_EQ(latchReads(), 0);
    EXPECT_NEAR(diffUs(t, BoardSim_TrueGpsTime()), -1.0, 1e-6);
    // 10,501 us after the previous edge: missed; the latch is read, the anchor kept.
    clockAdvanceUs(10501);
    edge();
    EXPECT_EQ(latchReads(), 1);
    ImuClockState st = ImuClock_Get();
    EXPECT_EQ(st.lastTick, first.lastTick);
    EXPECT_EQ(st.timeOffset, c);
    // 10,500 us: a normal sample.
    clockAdvanceUs(10500);
    edge();
    EXPECT_EQ(latchReads(), 0);
    // A read more than a sample after its edge finds the next edge in the latch,
    // and the chip holds that edge's sample: the sample takes the latched time,
    // and the anchor is postponed 50 ms.
    clockAdvanceUs(1000000 - 31501);
    uint64_t anchor = first.lastTick;
    for (int64_t delay : {10501, 10001}) {
        SCOPED_TRACE(delay);
        st = ImuClock_Get();
        ImuClock_Load({st.timeOffset, st.lastTick, st.k, st.num, 0});  // not after a gap
        ConsoleCapture con;
        tracelevel(1);
        const GnssTime own = BoardSim_TrueGpsTime();
        t = edge(delay, 10000);
        tracelevel(0);
        EXPECT_TRUE(con.has("Get Imu True Tick Delay " + std::to_string(delay) + "us\n"));
        EXPECT_NEAR(diffUs(t, own), 10000.0 - 0.5, 0.6);  // the latch, to its microsecond
        st = ImuClock_Get();
        EXPECT_EQ(st.lastTick, anchor += 50000);
        EXPECT_EQ(st.timeOffset, c);
        clockAdvanceUs(60000);
    }
}

// A stamp served late makes the gap before it look like a missed edge, and the
// latch is read.  Read after the next edge (800 us late, read 9,700 us after the
// stamp), the latch holds that edge and the chip its sample: the sample takes
// that edge's time, not the model's time of its own stamp.  Read before it (6 ms
// late, read at once), the latch holds its own edge, the exact time.
TEST_F(ImuClockTest, ASampleThatLooksMissedTakesTheLatchOnlyWhenItIsItsOwnEdge) {
    struct Case {
        int64_t stampLate, readAfter;
        bool nextEdgeFirst;
        double fromOwnUs;
    } cases[] = {{800, 9700, true, 9999.5}, {6000, 100, false, -0.5}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.stampLate);
        ImuClock_Load({});
        clockAdvanceUs(20000);
        edge();  // first anchor
        clockAdvanceUs(10000);
        edge();
        clockAdvanceUs(10000);
        const GnssTime own = BoardSim_TrueGpsTime();
        BoardSim_InjectEvent(timeadd(own, -0.5e-6));
        clockAdvanceUs(cs.stampLate);
        const ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
        if (cs.nextEdgeFirst) {
            clockAdvanceUs(10000 - cs.stampLate);
            BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
            clockAdvanceUs(cs.readAfter - (10000 - cs.stampLate));
        } else {
            clockAdvanceUs(cs.readAfter);
        }
        drain();
        GnssTime t{};
        ImuGetEventTime(&t, &rec);
        EXPECT_EQ(latchReads(), 1);  // looked missed: the latch was read
        EXPECT_NEAR(diffUs(t, own), cs.fromOwnUs, 0.6);
    }
}

TEST_F(ImuClockTest, RefineWindowAndZeroDrift) {
    struct Case {
        int64_t apart;
        double k0;
        uint32_t n0;
        double k;
        uint32_t n;
    } cases[] = {
        {1004999, 7.0, 3, 5.25, 4},                // the drift of this pair is 0: averaged in
        {995001, 7.0, 100, 7.0 * 100 / 101, 100},  // the count stays at 100
        {1005000, 7.0, 3, 7.0, 0},                 // outside the window: count reset
        {995000, 7.0, 3, 7.0, 0},
        {1000000, 0.0, 0, 1e-9, 1},  // a drift of exactly 0 is stored as 1e-9
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.apart);
        ImuClock_Load({});
        clockAdvanceUs(20000);
        edge();
        const ImuClockState a = ImuClock_Get();
        ImuClock_Load({a.timeOffset, a.lastTick, cs.k0, cs.n0, a.lastTick + cs.apart - 5000});
        clockAdvanceUs(cs.apart);
        edge();
        const ImuClockState b = ImuClock_Get();
        EXPECT_DOUBLE_EQ(b.k, cs.k);
        EXPECT_EQ(b.num, cs.n);
        EXPECT_EQ(b.lastTick, a.lastTick + cs.apart);
        EXPECT_EQ(b.timeOffset, a.timeOffset);
    }
    double off = 0, rate = 0;
    const ImuClockState z = ImuClock_Get();
    EXPECT_EQ(GetArmClockPara(static_cast<int64_t>(z.lastTick), &off, &rate), 1);
    EXPECT_DOUBLE_EQ(rate, 1000000.0 - 1e-9);
}

// Anchors whose data-ready stamps came 3 ms after their edges (interrupts served
// late), on every edge of a round, leave the offset alone, and the next round is
// tried 50 ms later.  Only once such rounds have gone on for a second (the time
// itself moved) does the model follow, to the soonest stamp of them all (one
// round's came 2.8 ms late).
TEST_F(ImuClockTest, AnAnchorFarFromTheModelIsNotTaken) {
    edge();
    const ImuClockState a = ImuClock_Get();
    ImuClock_Load({a.timeOffset, a.lastTick, 3.0, 5, 0});
    uint64_t anchor = a.lastTick;
    uint64_t since = 0, soonest = 0;
    bool taken = false;
    for (int n = 1; n <= 40 && !taken; n++) {
        SCOPED_TRACE(n);
        const int64_t late = n == 5 ? 2800 : 3000;
        // The round's first stamp a second after the last anchor (not after a gap: the
        // refusals stay counted), then an edge every 10 ms.
        const ImuClockState before = ImuClock_Get();
        ImuClock_Load({before.timeOffset, before.lastTick, before.k, before.num, 0});
        clockAdvanceUs(static_cast<int64_t>(before.lastTick) + 1000000 - late - tickgetus());
        uint64_t first = 0, last = 0;
        for (int k = 0; k < 4; ++k) {
            if (k) clockAdvanceUs(10000 - late);
            const LateEdge e = lateEdge(late);
            if (!first) first = e.dr;
            last = e.dr;
            EXPECT_NEAR(diffUs(e.out, e.own), -1.0, 1.0) << "the latch: the edge's own time";
            if (k < 3) {
                EXPECT_EQ(ImuClock_Get().timeOffset, a.timeOffset) << "a round waits for its edges";
            }
        }
        if (!since) since = first;
        if (n == 5) soonest = first;
        const ImuClockState b = ImuClock_Get();
        taken = b.timeOffset != a.timeOffset;
        if (last - since < ImuGetUptGap()) {
            EXPECT_FALSE(taken);
            EXPECT_EQ(b.lastTick, anchor += 50000);
        } else {
            ASSERT_TRUE(taken);
            EXPECT_GT(n, 15) << "rounds 50 ms apart for a second";
            EXPECT_EQ(b.lastTick, soonest);
            EXPECT_NEAR(static_cast<double>(b.timeOffset - a.timeOffset), -2800.0, 2.0);
        }
    }
    EXPECT_TRUE(taken);
}

// At 200 Hz: an anchor above the model, where the last anchor's stamp had come
// late, is taken at once.  One below it waits for the edges that follow: one on
// the model is taken at once, else the soonest stamp of four when it lies within
// the drift's allowance (50 us); when none of four does, none is, and the next
// round is tried 50 ms later.
TEST_F(ImuClockTest, AnAnchorBelowTheModelWaitsForTheSoonestStampOfTheNextEdges) {
    ImuSetTorPara(0.005);
    struct Case {
        std::vector<int64_t> stampsLate;
        int64_t modelLow;
        int takenAt;         // the edge whose stamp the model takes (-1: none)
        int64_t offsetMove;  // the model's offset after, against before
        double k = 1e-9;     // the drift learnt, us a second
    } cases[] = {
        {{0}, 0, 0, 0},
        {{0}, 300, 0, 300},
        {{20, 30, 25, 40}, 0, 0, -20},
        {{40, 5, 30, 20}, 0, 1, -5},
        {{200, 120, 80, 150}, 0, -1, 0},
        {{200, 120, 40, 150}, 0, 2, -40},
        {{200, 0}, 0, 1, 0},
        {{300, 320, 290, 400}, 0, -1, 0},
        // A drift learnt from two anchors whose stamps were late by different
        // amounts foresees the time 200 us low: a stamp 150 us late still waits.
        {{150, 0}, 0, 1, 0, -200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);  // the row
        ImuClock_Load({});
        edge();
        const ImuClockState a = ImuClock_Get();
        ImuClock_Load({a.timeOffset - c.modelLow, a.lastTick, c.k, 5, 0});
        clockAdvanceUs(1000000 - 5000);
        std::vector<uint64_t> drs;
        for (int64_t late : c.stampsLate) {
            clockAdvanceUs(5000 - (drs.empty() ? 0 : c.stampsLate[drs.size() - 1]));
            const LateEdge e = lateEdge(late);
            drs.push_back(e.dr);
            EXPECT_NEAR(diffUs(e.out, e.own), -1.0, 1.0);
        }
        const ImuClockState b = ImuClock_Get();
        if (c.takenAt >= 0) {
            EXPECT_EQ(b.lastTick, drs[c.takenAt]);
        } else {
            EXPECT_EQ(b.lastTick, a.lastTick + 50000);
        }
        EXPECT_NEAR(static_cast<double>(b.timeOffset - a.timeOffset),
                    static_cast<double>(c.offsetMove - c.modelLow), 1.0);
    }
}

// At 200 Hz: the first anchor's stamp came 4 ms late (a busy host), more than
// half a sample, so the model tags every prompt edge 4 ms early and each later
// latch looks like a later edge's.  The next anchor puts it right: from then on
// every edge is tagged with its own time.
TEST_F(ImuClockTest, AFirstAnchorFromAStampServedLateIsPutRight) {
    ImuSetTorPara(0.005);
    BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
    clockAdvanceUs(4000);
    ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
    GnssTime out{};
    ImuGetEventTime(&out, &rec);
    int wrong = 0;
    for (int k = 1; k <= 300; ++k) {
        clockAdvanceUs(5000 - (k == 1 ? 4000 : 0));
        const GnssTime own = BoardSim_TrueGpsTime();
        const double off = diffUs(edge(), own);
        if (k * 5000 > 1000000) wrong += std::fabs(off) > 5.0;
    }
    EXPECT_EQ(wrong, 0);
}

// Rounds of anchors whose soonest stamps came late by about the same amount, or
// by different ones (at 200 Hz: a host busy for a few hundred milliseconds), are
// none of them taken: a stretch of interrupts served late pulls the model early
// neither by a millisecond nor by a hundred and fifty microseconds.
TEST_F(ImuClockTest, AStretchOfStampsServedLateIsNotTaken) {
    ImuSetTorPara(0.005);
    for (const std::vector<int64_t>& rounds :
         {std::vector<int64_t>{900, 905, 898, 902, 900}, std::vector<int64_t>{300, 360, 420},
          std::vector<int64_t>{150, 140, 160, 150}}) {
        SCOPED_TRACE(rounds.front());
        ImuClock_Load({});
        edge();
        const ImuClockState a = ImuClock_Get();
        ImuClock_Load({a.timeOffset, a.lastTick, 1e-9, 5, 0});
        for (int64_t late : rounds) {
            SCOPED_TRACE(late);
            const ImuClockState before = ImuClock_Get();
            ImuClock_Load(
                {before.timeOffset, before.lastTick, before.k, before.num, 0});  // keep the refusals counted
            clockAdvanceUs(static_cast<int64_t>(before.lastTick) + 1000000 - late - tickgetus());
            for (int k = 0; k < 4; ++k) {
                if (k) clockAdvanceUs(5000 - (late + 2 * (k - 1)));
                lateEdge(late + 2 * k);
            }
            const ImuClockState b = ImuClock_Get();
            EXPECT_EQ(b.timeOffset, a.timeOffset);
            EXPECT_EQ(b.lastTick, before.lastTick + 50000);
        }
    }
}

TEST_F(ImuClockTest, WholeSecondLatchIsReplacedByTheModel) {
    edge();
    const ImuClockState a = ImuClock_Get();
    ImuClock_Load({a.timeOffset, a.lastTick - 2000000, 3.0, 5, 0});  // an anchor is due
    // Advance to a whole true second and latch exactly there.
    const GnssTime now = BoardSim_TrueGpsTime();
    clockAdvanceUs(static_cast<int64_t>(std::llround((1.0 - now.sec) * 1e6)));
    ASSERT_EQ(BoardSim_TrueGpsTime().sec, 0.0);
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    const uint64_t dr = static_cast<uint64_t>(tickgetus());
    GnssTime out{};
    ImuStreamRecord rec{dr, 0, 0};
    ImuGetEventTime(&out, &rec);
    const ImuClockState b = ImuClock_Get();
    EXPECT_EQ(b.timeOffset, a.timeOffset + 3);
    EXPECT_EQ(b.num, 0u);
    EXPECT_EQ(b.lastTick, dr + ImuGetTor());  // the next anchor a sample later
    const int64_t t = static_cast<int64_t>(dr) + a.timeOffset;
    EXPECT_EQ(out.time, t / 1000000);
    EXPECT_DOUBLE_EQ(out.sec, static_cast<double>(t % 1000000) * 1e-6);
}

// At 200 Hz: an anchor a second after the last, above the model by X (taken:
// the last stamp had come late; read a millisecond after its stamp), teaches
// a drift of at most what a processor clock drifts in a second (50 us): more
// is the stamps' lateness.  An edge on the whole second a second later gives
// no usable latch, and the model moves by the drift learnt, not by X.
TEST_F(ImuClockTest, ADriftBeyondAProcessorClocksIsTheStampsLateness) {
    ImuSetTorPara(0.005);
    struct Case {
        int64_t above;
        double k;
    } cases[] = {{30, 30.0}, {873, 50.0}, {1200, 50.0}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.above);
        ImuClock_Load({});
        clockAdvanceUs(20000);
        edge();
        const ImuClockState a = ImuClock_Get();
        ImuClock_Load({a.timeOffset - cs.above, a.lastTick, 0.0, 0, 0});
        clockAdvanceUs(1000000);
        edge(1000);  // read a millisecond after its stamp
        const ImuClockState b = ImuClock_Get();
        EXPECT_EQ(b.timeOffset, a.timeOffset) << "the anchor is taken";
        EXPECT_NEAR(b.k, cs.k, 0.01);
        // The next whole second at least a second on.
        const GnssTime now = BoardSim_TrueGpsTime();
        clockAdvanceUs(1000000 + static_cast<int64_t>(std::llround((1.0 - now.sec) * 1e6)));
        ASSERT_EQ(BoardSim_TrueGpsTime().sec, 0.0);
        BoardSim_InjectEvent(BoardSim_TrueGpsTime());
        ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
        ImuClock_Load({b.timeOffset, b.lastTick, b.k, b.num, rec.drTick - 5000});  // the edge before came
        GnssTime out{};
        ImuGetEventTime(&out, &rec);
        const ImuClockState c = ImuClock_Get();
        EXPECT_EQ(c.lastTick, rec.drTick + ImuGetTor()) << "no usable latch";
        EXPECT_NEAR(static_cast<double>(c.timeOffset - b.timeOffset), cs.k, 1.0);
    }
}

// At 200 Hz: an edge came while the read task still had the interrupt
// disabled, and its routine ran the moment the task enabled it (3.8 ms after
// the edge); the next edge came 1.15 ms after that stamp, before the read,
// which found its sample, and the latch holds it.  The stamp lies before the
// edge of the sample read: the sample takes the latched time, and a second
// after the last anchor the model is not moved up to the stamp (the anchor is
// tried 50 ms later).  The same stamp taken long after the enable is the next
// edge's, the model early: a second after the last anchor it is taken, before
// that the sample takes the model's time.
TEST_F(ImuClockTest, AStampServedAtTheEnableIsNoAnchorAboveTheModel) {
    ImuSetTorPara(0.005);
    struct Case {
        int64_t enabledBefore, sinceAnchor;
        double fromNextUs;   // the time given less the next edge's
        int64_t offsetMove;  // -1: the anchor is tried 50 ms later
    } cases[] = {
        {50, 1000000, -0.5, -1},
        {3000, 1000000, -0.5, 1150},
        {50, 300000, -0.5, 0},
        {3000, 300000, -1150.5, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(&cs - cases);  // the row
        ImuClock_Load({});
        clockAdvanceUs(20000);
        edge();
        const ImuClockState a = ImuClock_Get();
        ImuClock_Load({a.timeOffset, a.lastTick, 1e-9, 1, 0});
        clockAdvanceUs(cs.sinceAnchor - 5000);
        BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));  // held behind the disabled interrupt
        clockAdvanceUs(3850);
        ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
        rec.enableTick = rec.drTick - static_cast<uint64_t>(cs.enabledBefore);
        clockAdvanceUs(1150);
        const GnssTime next = BoardSim_TrueGpsTime();
        BoardSim_InjectEvent(timeadd(next, -0.5e-6));
        clockAdvanceUs(800);
        rec.readTick = static_cast<uint64_t>(tickgetus());
        GnssTime out{};
        ImuGetEventTime(&out, &rec);
        EXPECT_NEAR(diffUs(out, next), cs.fromNextUs, 0.6);
        const ImuClockState b = ImuClock_Get();
        if (cs.offsetMove < 0) {
            EXPECT_EQ(b.timeOffset, a.timeOffset);
            EXPECT_EQ(b.lastTick, a.lastTick + 50000);
        } else {
            EXPECT_NEAR(static_cast<double>(b.timeOffset - a.timeOffset), static_cast<double>(cs.offsetMove),
                        1.0);
            EXPECT_EQ(b.lastTick, cs.offsetMove ? rec.drTick : a.lastTick);
        }
    }
}

// At 200 Hz, a stamp on time after a gap (the latch is read): the read begins
// 80 us after it and is then held up, and the latch is read 3 ms after the
// last of n more edges.  The words are those in the chip when the read began:
// the sample takes its own edge's time.
TEST_F(ImuClockTest, ALatchReadEdgesAfterTheWordsGivesTheEdgeBeforeTheRead) {
    ImuSetTorPara(0.005);
    for (const int n : {1, 4}) {
        SCOPED_TRACE(n);
        ImuClock_Load({});
        clockAdvanceUs(20000);
        edge();
        clockAdvanceUs(300000);
        const GnssTime own = BoardSim_TrueGpsTime();
        BoardSim_InjectEvent(timeadd(own, -0.5e-6));
        ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
        clockAdvanceUs(80);
        rec.readTick = static_cast<uint64_t>(tickgetus());
        for (int k = 1; k <= n; ++k) {
            clockAdvanceUs(static_cast<int64_t>(rec.drTick) + 5000 * k - tickgetus());
            BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), -0.5e-6));
        }
        clockAdvanceUs(3000);
        GnssTime out{};
        ImuGetEventTime(&out, &rec);
        EXPECT_NEAR(diffUs(out, own), -0.5, 0.6);
    }
}

TEST_F(ImuClockTest, EdgesLockedToTheWholeSecondStillGiveAClock) {
    // A 100 Hz IMU whose edges fall on GNSS hundredths, the first anchor on a whole second.
    ImuClock_Load({});
    ImuSetTorPara(0.01);
    const GnssTime now = BoardSim_TrueGpsTime();
    clockAdvanceUs(static_cast<int64_t>(std::llround((1.0 - now.sec) * 1e6)));
    ASSERT_EQ(BoardSim_TrueGpsTime().sec, 0.0);
    for (int i = 0; i < 400; ++i) {
        if (i) clockAdvanceUs(10000);
        BoardSim_InjectEvent(BoardSim_TrueGpsTime());
        GnssTime out{};
        ImuStreamRecord rec{static_cast<uint64_t>(tickgetus()), 0, 0};
        ImuGetEventTime(&out, &rec);
    }
    double off = 0, rate = 0;
    ASSERT_EQ(GetArmClockPara(tickgetus(), &off, &rate), 1);
    GnssTime t{};
    ASSERT_EQ(GetTimeByArmClock(tickgetus(), &t), 1);
    EXPECT_LT(std::fabs(diffUs(t, BoardSim_TrueGpsTime())), 2.0);
}

TEST_F(ImuClockTest, TickMappingLimits) {
    double off = 0, rate = 0;
    ImuClock_Load({2500000, 50000000, 20.0, 3, 0});
    ConsoleCapture con;
    tracelevel(1);
    EXPECT_EQ(GetArmClockPara(50000000 + 10000000, &off, &rate), 1);
    EXPECT_DOUBLE_EQ(off, 10000000.0 * 20.0 / (1000000.0 - 20.0) + 2500000.0);
    EXPECT_DOUBLE_EQ(rate, 1000000.0 - 20.0);
    EXPECT_EQ(GetArmClockPara(50000000 + 10000001, &off, &rate), 0);
    EXPECT_TRUE(con.has("get clock offset fail: 10.000\n"));
    EXPECT_EQ(GetArmClockPara(50000000 - 10000001, &off, &rate), 0);
    ImuClock_Load({2500000, 50000000, 500001.0, 3, 0});
    EXPECT_EQ(GetArmClockPara(50000000, &off, &rate), 0);
    EXPECT_TRUE(con.has("large clock offset: 500001.000\n"));
    tracelevel(0);
    // GetTimeByArmClock: whole seconds and fraction of offset + tick.
    ImuClock_Load({2500000, 50000000, 1e-9, 1, 0});
    GnssTime t{};
    ASSERT_EQ(GetTimeByArmClock(51234567, &t), 1);
    EXPECT_EQ(t.time, 53);
    EXPECT_NEAR(t.sec, 0.734567, 1e-9);
}

// Processor clock 20 ppm fast or slow against the board's true time: after three
// anchors the model maps a tick one second after the last anchor to within 5 us
// of the receiver time (a fast clock makes the offset fall: its drift is negative).
TEST_F(ImuClockTest, LearnsTheProcessorClockDrift) {
    for (double ppm : {20.0, -20.0}) {
        SCOPED_TRACE(ppm);
        ImuClock_Load({});
        BoardSim_SetCpuClockPpm(ppm);
        ImuSetTorPara(0.01);  // anchors every 1,000,000 ticks on a 10 ms grid
        int anchors = 0;
        uint64_t last = 0;
        for (int i = 0; anchors < 3 && i < 1000; ++i) {
            clockAdvanceUs(i ? 10000 - 800 : 1000);  // edges 10 ms apart, each read 0.8 ms late
            edge(800);
            const ImuClockState st = ImuClock_Get();
            if (st.lastTick != last) ++anchors, last = st.lastTick;
        }
        ASSERT_EQ(anchors, 3);
        const ImuClockState st = ImuClock_Get();
        EXPECT_EQ(st.num, 2u);
        EXPECT_NEAR(st.k, -ppm, 1.5);
        clockAdvanceUs(static_cast<int64_t>(st.lastTick + 1000000) - tickgetus());
        GnssTime t{};
        ASSERT_EQ(GetTimeByArmClock(tickgetus(), &t), 1);
        EXPECT_LT(std::fabs(diffUs(t, BoardSim_TrueGpsTime())), 5.0);
        // Without the drift the offset alone is 20 us off.
        const double plain = static_cast<double>(st.timeOffset + tickgetus());
        GnssTime p{static_cast<int64_t>(plain / 1e6), std::fmod(plain, 1e6) * 1e-6};
        EXPECT_GT(std::fabs(diffUs(p, BoardSim_TrueGpsTime())), 15.0);
        BoardSim_SetCpuClockPpm(0);
    }
}
