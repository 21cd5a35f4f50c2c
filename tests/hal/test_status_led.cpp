// Status LEDs on the simulated board's GPIO lines: lines by board type, the
// antenna blink cycle tick by tick, single antenna, check mode, the enable flag,
// the processor and differential LEDs, and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "console_capture.h"
#include "hal/board/status_led.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "module_fixture.h"
#include "sim/board_bus.h"
#include "source/bus_access.h"
#include "hal_record.h"

using namespace module_test;

namespace {

class LedTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        BoardSim_BusReset();
        ProcLED_Reset();
        SetSingleAntMode(0);
        solution_.assign(LED_SOL_MIN_SIZE, 0);
    }
    void TearDown() override {
        SetSingleAntMode(0);
        ProcLED_Reset();
        ProcLED_RegisterObsCount(nullptr);
        record_.Release();
        RootFixture::TearDown();
    }
    // Start-up on a board type with the enable flag as given.
    void start(int type, bool enable) {
        hal_->boardType = type;
        hal_->board->boardType = type;
        hal_->board->ledEnable = enable ? 1 : 0;
        ProcLED_Init();
    }
    // One second of the output task with these counts and steering counter.
    void second(int count1, int count2, int steer) {
        std::memcpy(&solution_[LED_SOL_ANT1_COUNT_OFFSET], &count1, 4);
        std::memcpy(&solution_[LED_SOL_ANT2_COUNT_OFFSET], &count2, 4);
        hal_->secondsSeen = static_cast<uint32_t>(steer);
        ProcLED_AntLedRoutine(reinterpret_cast<const SolutionRecord*>(solution_.data()));
    }
    // The levels driven on a line since the last call.
    static std::vector<int> driven(int line) {
        std::vector<int> out;
        for (const SimPinEvent& e : BoardSim_TakePinLog()) {
            if (e.what == 'v' && e.line == line) out.push_back(e.value);
        }
        return out;
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    std::vector<uint8_t> solution_;
};

}  // namespace

TEST_F(LedTest, LinesByBoardTypeAndStartUp) {
    struct Case {
        int type;
        int lines[4];
    } cases[] = {
        {4, {92, 23, 28, 78}}, {0, {92, 23, 28, 78}}, {13, {92, 23, 28, 78}},
        {7, {-1, -1, -1, 90}}, {9, {-1, -1, -1, 90}}, {10, {-1, -1, -1, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BoardSim_BusReset();
        start(c.type, true);
        for (int led = 0; led < 4; ++led) EXPECT_EQ(ProcLED_PinGet(led), c.lines[led]) << led;
        const bool three = c.lines[0] >= 0;
        for (int line : {28, 92, 23}) EXPECT_EQ(BoardSim_GpioOutLevel(line), three ? 1 : 0) << line;
        std::vector<SimPinEvent> log = BoardSim_TakePinLog();
        // The processor LED line is made an output without a level.
        bool dir = false;
        for (const SimPinEvent& e : log) {
            if (e.line != c.lines[3]) continue;
            EXPECT_NE(e.what, 'v');
            dir = dir || (e.what == 'd' && e.value == 1);
        }
        EXPECT_TRUE(dir);
    }
    // Enable flag clear: only the processor LED line is set up.
    BoardSim_BusReset();
    start(4, false);
    for (const SimPinEvent& e : BoardSim_TakePinLog()) EXPECT_EQ(e.line, 78);
    EXPECT_EQ(ProcLED_PinGet(4), -1);
    EXPECT_EQ(ProcLED_PinGet(-1), -1);
}

TEST_F(LedTest, CountThreeBlinksThenPauses) {
    start(4, true);
    BoardSim_TakePinLog();
    ConsoleCapture con;
    ProcLED_SatLedControl(2, 3);  // loads the cycle, the LED untouched
    EXPECT_TRUE(driven(23).empty());
    EXPECT_EQ(BoardSim_GpioOutLevel(23), 1);
    EXPECT_TRUE(con.has("set ant 2 flicktime 0 satnum 3\n"));
    const std::vector<int> want = {0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    std::vector<int> got;
    for (size_t tick = 0; tick < want.size(); ++tick) {
        ProcLED_SatLedControl(2, 3);
        const std::vector<int> d = driven(23);
        ASSERT_EQ(d.size(), 1u) << tick;
        got.push_back(d[0]);
    }
    EXPECT_EQ(got, want);
    // The next cycle was loaded by the 11th running call, without a trace; the
    // 12th running call is its tick 0.
    EXPECT_EQ(ProcLED_AntTick(2), 0);
    EXPECT_EQ(con.count("set ant 2"), 1);
    ProcLED_SatLedControl(2, 5);
    EXPECT_EQ(driven(23), std::vector<int>{0});
    EXPECT_EQ(ProcLED_AntTick(2), 1);
    EXPECT_EQ(ProcLED_AntCount(2), 3);  // a new count shows from the next cycle
}

TEST_F(LedTest, CountZeroSingleAntennaCheckModeAndEnableFlag) {
    // Count 0 from start-up: the LED stays lit and the count is read again each second.
    start(4, true);
    BoardSim_TakePinLog();
    {
        ConsoleCapture con;
        for (int s = 0; s < 4; ++s) second(0, 0, s);
        EXPECT_TRUE(driven(92).empty());
        EXPECT_EQ(BoardSim_GpioOutLevel(92), 1);
        EXPECT_EQ(BoardSim_GpioOutLevel(23), 1);
        EXPECT_EQ(con.count("set ant 1 flicktime -1 satnum 0\n"), 4);
    }
    // Single antenna: antenna LED 1 is never driven whatever the count.
    SetSingleAntMode(1);
    BoardSim_TakePinLog();
    for (int s = 0; s < 15; ++s) second(9, 2, s);
    std::vector<SimPinEvent> log = BoardSim_TakePinLog();
    for (const SimPinEvent& e : log) EXPECT_NE(e.line, 92);
    EXPECT_EQ(ProcLED_AntTick(1), -1);
    SetSingleAntMode(0);

    // Check mode: antenna and differential LEDs lit on every call; the processor
    // LED still follows the steering counter.
    hal_->checkMode = 1;
    BoardSim_TakePinLog();
    std::vector<int> arm;
    for (int s = 0; s < 4; ++s) {
        ProcLED_SetDiffLedStatus(0);
        second(5, 5, s);
        arm.push_back(BoardSim_GpioOutLevel(78));
    }
    log = BoardSim_TakePinLog();
    int lit92 = 0, lit23 = 0, lit28 = 0;
    for (const SimPinEvent& e : log) {
        if (e.what != 'v') continue;
        if (e.line == 92 || e.line == 23 || e.line == 28) {
            EXPECT_EQ(e.value, 1) << e.line;
        }
        lit92 += e.line == 92;
        lit23 += e.line == 23;
        lit28 += e.line == 28;
    }
    EXPECT_EQ(lit92, 4);
    EXPECT_EQ(lit23, 4);
    EXPECT_EQ(lit28, 4);
    EXPECT_EQ(arm, (std::vector<int>{0, 1, 0, 1}));
    hal_->checkMode = 0;

    // Enable flag clear: antenna and differential LEDs not driven; the processor LED blinks.
    hal_->board->ledEnable = 0;
    BoardSim_TakePinLog();
    arm.clear();
    for (int s = 1; s < 5; ++s) {
        ProcLED_SetDiffLedStatus(1);
        ProcLED_DiffLedRoutine();
        second(3, 3, s);
        arm.push_back(BoardSim_GpioOutLevel(78));
    }
    for (const SimPinEvent& e : BoardSim_TakePinLog()) {
        if (e.what == 'v') {
            EXPECT_EQ(e.line, 78);
        }
    }
    EXPECT_EQ(arm, (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(LedTest, SolutionCountsDifferentialAndProcessorLeds) {
    start(4, true);
    second(4, 7, 0);
    EXPECT_EQ(ProcLED_AntCount(1), 4);  // offset 39,444
    EXPECT_EQ(ProcLED_AntCount(2), 7);  // offset 39,440
    // Differential LED: off, on, blinking with the steering counter.
    ProcLED_SetDiffLedStatus(0);
    EXPECT_EQ(BoardSim_GpioOutLevel(28), 0);
    ProcLED_SetDiffLedStatus(1);
    EXPECT_EQ(BoardSim_GpioOutLevel(28), 1);
    for (int s : {2, 3, 4, 5}) {
        hal_->secondsSeen = static_cast<uint32_t>(s);
        ProcLED_DiffLedRoutine();
        EXPECT_EQ(BoardSim_GpioOutLevel(28), s & 1);
    }
    ProcLED_SetARMLedStatus(1);
    EXPECT_EQ(BoardSim_GpioOutLevel(78), 1);
    ProcLED_SetARMLedStatus(0);
    EXPECT_EQ(BoardSim_GpioOutLevel(78), 0);
    ProcLED_SetLEDStatus(1, 0);
    EXPECT_EQ(BoardSim_GpioOutLevel(23), 0);
    ProcLED_SetAntLedStatus(1, 0);
    EXPECT_EQ(BoardSim_GpioOutLevel(92), 0);
    ProcLED_PinCtl(2, 0);  // the line becomes an input: setting it is refused
    BoardSim_TakePinLog();
    ProcLED_SetDiffLedStatus(0);
    EXPECT_TRUE(driven(28).empty());
    ProcLED_PinCtl(2, 1);
    ProcLED_SetDiffLedStatus(0);
    EXPECT_EQ(driven(28), std::vector<int>{0});

    // Loading a cycle outside the tick.
    struct Load {
        int antenna, count, single, tick;
    } loads[] = {{2, 4, 0, 0},  {2, 0, 0, -1}, {1, 4, 0, 0}, {1, 0, 0, -1},
                 {1, 4, 1, -1}, {2, 4, 1, 0},  {3, 4, 0, -1}};
    for (const Load& l : loads) {
        SetSingleAntMode(static_cast<uint8_t>(l.single));
        EXPECT_EQ(ProcLED_SetAntFlickTime(l.antenna, l.count), l.tick) << l.antenna << " " << l.count;
    }
    SetSingleAntMode(0);
}

TEST_F(LedTest, SatelliteCountFromTheBasebandStream) {
    for (Stream& s : hal_->streams) Str_Init(&s);
    int masterObs = 11, slaveObs = 6;
    FpgaObject fpga{};
    fpga.masterRaw = &masterObs;
    fpga.slaveRaw = &slaveObs;
    hal_->streams[0].type = STR_FPGA;
    hal_->streams[0].object = &fpga;
    ProcLED_SetAntSatNum(1);
    EXPECT_EQ(ProcLED_AntCount(1), 0);  // nothing registered yet
    ProcLED_RegisterObsCount([](void* raw) { return *static_cast<int*>(raw); });
    ProcLED_SetAntSatNum(1);
    ProcLED_SetAntSatNum(2);
    EXPECT_EQ(ProcLED_AntCount(1), 11);
    EXPECT_EQ(ProcLED_AntCount(2), 6);
    hal_->board->antennaMode = 1;
    ProcLED_SetAntSatNum(1);
    EXPECT_EQ(ProcLED_AntCount(1), 0);
    hal_->streams[0].object = nullptr;
    hal_->streams[0].type = 0;
}

TEST_F(LedTest, BadInputDrivesNothing) {
    start(9, true);  // no antenna or differential LED
    BoardSim_TakePinLog();
    ProcLED_SatLedControl(3, 5);
    ProcLED_SatLedControl(0, 5);
    ProcLED_SetLEDStatus(4, 1);
    ProcLED_SetLEDStatus(-1, 1);
    ProcLED_PinCtl(7, 1);
    for (int led = 0; led < 3; ++led) ProcLED_SetLEDStatus(led, 1);
    for (int s = 0; s < 12; ++s) second(3, 3, 0);
    ProcLED_SetDiffLedStatus(1);
    ProcLED_DiffLedRoutine();
    ProcLED_SetAntLedStatus(5, 1);
    ProcLED_AntLedRoutine(nullptr);
    for (const SimPinEvent& e : BoardSim_TakePinLog()) EXPECT_EQ(e.line, 90);
    // Without a receiver state nothing happens.
    HalRecord none(HalRecord::kNone);
    ProcLED_SatLedControl(1, 3);
    ProcLED_SetDiffLedStatus(1);
    ProcLED_DiffLedRoutine();
    ProcLED_SetAntSatNum(1);
}
