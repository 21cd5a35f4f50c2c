// The baseband bring-up of the stream start-up on the simulated board: the order,
// pins and trace lines on board types 3 and 9, the retry after a failed check,
// an image the basebands do not run, and the module's own start with both
// basebands running and epochs flagged.
#include <cstring>
#include <string>
#include <vector>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "hal/startup.h"
#include "baseband_board.h"
#include "module_fixture.h"
#include "platform/board.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "hal_record.h"

using namespace module_test;

namespace {

class BasebandStartupTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ResetBasebandBoard();
        BoardSim_TakeTransfers();
        BoardSim_TakeCommands();
        BoardSim_TakePinLog();
    }
    void TearDown() override {
        if (hal_ != record_.get()) ProcHal_DeInit(hal_);  // the state a bringUp made
        record_.Release();
        hal_ = nullptr;
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        platformClearSetting("board_type");
        RootFixture::TearDown();
    }
    // A receiver state of the board type with only the baseband stream, brought up.
    int bringUp(int boardType) {
        hal_ = ModuleState(ProcHal_Init());
        EXPECT_NE(hal_, nullptr);
        if (!hal_) return -1;
        hal_->boardType = boardType;
        platformSetSetting("board_type", std::to_string(boardType));  // the simulated board's wiring
        return BasebandStreamsUp(hal_, 0.5);
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

// Positions of the texts in the captured console, in order; -1 for a missing one.
std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& l : lines) {
        size_t p = text.find(l, from);
        at.push_back(p);
        if (p != std::string::npos) from = p + l.size();
    }
    return at;
}

}  // namespace

// An RF chip that stays unlocked after its second configuration: the basebands
// are not loaded; one that locks the second time does not stop the bring-up.
TEST_F(BasebandStartupTest, UnlockedRfChipSkipsTheBasebandLoad) {
    struct Case {
        SimRfFault fault;
        int loaded;
    } cases[] = {{SimRfFault::UnlockedAlways, 0}, {SimRfFault::UnlockedFirst, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        BoardSim_BusReset();
        GB_GetStatus()->pbLoaded.store(0);
        BoardSim_RfSetFault(1, c.fault);
        ConsoleCapture con;
        bringUp(4);
        EXPECT_EQ(BoardSim_RfConfigCount(1), 2);
        EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), c.loaded);
        EXPECT_EQ(BoardSim_Running(0), c.loaded == 1);
        EXPECT_EQ(con.has("Zerva Reset\n"), c.loaded == 1);
        ProcHal_DeInit(hal_);
        hal_ = nullptr;
    }
}

TEST_F(BasebandStartupTest, BoardTypesThreeAndNine) {
    struct Case {
        int type;
        int testPin0, testPin1, resetPin;
        int por;  // GPIO 120
    } cases[] = {{3, 91, 77, 119, 0}, {9, 87, 91, 113, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ConsoleCapture con;
        ASSERT_EQ(bringUp(c.type), 1);
        const std::string text = con.text();
        const std::vector<std::string> order = {"Zerva Pin Set " + std::to_string(c.type) + "\n",
                                                "Zerva Reset\n",
                                                "PB_0:     Init Done\n",
                                                "PB_1:     Init Done\n",
                                                "PB 0 load config OK\n",
                                                "PB 1 load config OK\n",
                                                "PORT:   Config Done\n"};
        for (size_t p : positions(text, order)) EXPECT_NE(p, std::string::npos) << text;
        EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
        EXPECT_TRUE(BoardSim_Running(0));
        EXPECT_TRUE(BoardSim_Running(1));
        EXPECT_EQ(BoardSim_GpioOutLevel(120), c.por);

        // Pins: the reset pins pulsed low then high, test pins low, clock select high.
        const auto pins = BoardSim_TakePinLog();
        auto levels = [&](int line) {
            std::vector<int> v;
            for (const SimPinEvent& e : pins) {
                if (e.line == line && e.what == 'v') v.push_back(e.value);
            }
            return v;
        };
        EXPECT_EQ(levels(c.resetPin), (std::vector<int>{0, 1}));
        EXPECT_EQ(levels(106), (std::vector<int>{0, 1}));
        EXPECT_EQ(levels(c.testPin0), (std::vector<int>{0}));
        EXPECT_EQ(levels(c.testPin1), (std::vector<int>{0}));
        EXPECT_EQ(levels(117), (std::vector<int>{1}));

        // Set up by initPB once running: observation interval, time-mark counter,
        // Galileo codes; the counts per second of both.
        int oicr[2] = {}, e1[2] = {}, tmcr[2] = {}, pps[2] = {};
        for (const SimCommand& cmd : BoardSim_TakeCommands()) {
            if (cmd.bit == 9 && cmd.regs[0].second == 50) ++oicr[cmd.side];
            e1[cmd.side] += cmd.bit == 14;
            tmcr[cmd.side] += cmd.bit == 2 && cmd.regs[0].second == PB_TMCR_NOMINAL;
            pps[cmd.side] += cmd.bit == 7;
        }
        for (int pb : {0, 1}) {
            EXPECT_EQ(oicr[pb], 1);
            EXPECT_EQ(e1[pb], 1);
            EXPECT_EQ(tmcr[pb], 1);
            EXPECT_EQ(pps[pb], 1);
        }
        // The signal table from the master's words.
        EXPECT_EQ(BoardSim_Peek(0, 0xFEC4) & 0xFFFF, 0x0403u);
        EXPECT_EQ(BoardSim_Peek(1, 0xFEDC), c.type == 9 ? 1u : 0u);  // the slave flag on type 9
        EXPECT_NE(hal_->board->fpgaVersion[0] | hal_->board->fpgaVersion[3], 0);

        ProcHal_DeInit(hal_);
        hal_ = nullptr;
        BoardSim_BusReset();
        PtlBp_ResetE1Slots();  // the slot table follows the uploads, not the reloads
        GB_GetStatus()->pbLoaded.store(0);
    }
}

TEST_F(BasebandStartupTest, FailedCheckIsRetriedOnce) {
    // A stuck program byte fails both checks: the rest is skipped.
    {
        BoardSim_StuckProgramByte(0, 32767, 0x00);
        ConsoleCapture con;
        bringUp(3);
        EXPECT_EQ(con.count("PB_0:     Check Err, Addr 32767 "), 2);
        EXPECT_EQ(con.count("PB:     Retry\n"), 1);
        EXPECT_FALSE(con.has("PB_1:     Init Done"));
        EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 0);
        EXPECT_FALSE(BoardSim_Running(0));
        EXPECT_FALSE(BoardSim_Running(1));
        ProcHal_DeInit(hal_);
        hal_ = nullptr;
    }
    // A read-back that comes short once: the retry loads it and both start.
    BoardSim_BusReset();
    {
        // Transfers on the master before the read-back: the signal table, antenna and
        // mode words (through the bus) and the run word and program (through the stream).
        BoardSim_FailTransfers(1, 1, 8, 5);
        ConsoleCapture con;
        bringUp(3);
        EXPECT_EQ(con.count("PB:     Retry\n"), 1);
        EXPECT_TRUE(con.has("PB_0:     Init Done"));
        EXPECT_TRUE(con.has("PB_1:     Init Done"));
        EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
        EXPECT_TRUE(BoardSim_Running(0));
        EXPECT_TRUE(BoardSim_Running(1));
    }
}

// A flash that cannot be read loads nothing: the load fails before the window
// is touched, the retry reads again.
TEST_F(BasebandStartupTest, FlashReadFailureLoadsNothing) {
    BoardSim_FailTransfers(0, 1, 0, 1);  // the 4-byte read passes, the program read fails
    ConsoleCapture con;
    bringUp(3);
    EXPECT_EQ(con.count("PB_1:     Flash Read Err\n"), 1);
    EXPECT_EQ(con.count("PB:     Retry\n"), 1);
    EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
    int programWrites = 0;
    for (const SimTransfer& t : BoardSim_TakeTransfers()) {
        programWrites += t.device == 1 && t.op == 'w' && t.address == 0 && t.length == BOARD_PB_SIZE;
    }
    EXPECT_EQ(programWrites, 1);  // only the retry's
}

// An image unlike the reference loads and checks, but the basebands never run.
TEST_F(BasebandStartupTest, ImageUnlikeTheReferenceNeverRuns) {
    std::vector<uint8_t> other(BOARD_PB_SIZE, 0x3C);
    ASSERT_EQ(flash_write(other.data(), BOARD_PB_OFFSET, BOARD_PB_SIZE), 0);
    ConsoleCapture con;
    EXPECT_EQ(bringUp(3), 1);
    EXPECT_TRUE(con.has("PB_0:     Init Done\n"));
    EXPECT_TRUE(con.has("PB_1:     Init Done\n"));
    EXPECT_TRUE(con.has("PB 0 load config failed\n"));
    EXPECT_FALSE(con.has("PB 1 load config"));      // the rest skipped
    EXPECT_TRUE(con.has("PORT:   Config Done\n"));  // start-up goes on
    EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 0);
    EXPECT_FALSE(BoardSim_Running(0));
}

TEST_F(BasebandStartupTest, SoftResetHaltAndReload) {
    ASSERT_EQ(bringUp(3), 1);
    ASSERT_TRUE(BoardSim_Running(1));
    HaltPB(1);
    EXPECT_FALSE(BoardSim_Running(1));
    EXPECT_EQ(SoftResetPB(1), 0);
    EXPECT_TRUE(waitFor([] { return BoardSim_Running(1); }, 1000));
    EXPECT_EQ(PtlBpGetIER(0, 1), 1u);

    hal_->board->slaveAlignState = 5;
    hal_->board->timeStatus[0] = hal_->board->timeStatus[1] = 7;
    hal_->board->timeVerified = 1;
    HaltPB(0);
    ConsoleCapture con;
    EXPECT_EQ(ReloadPB(), 0);
    EXPECT_TRUE(BoardSim_Running(0));
    EXPECT_TRUE(BoardSim_Running(1));
    EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
    EXPECT_EQ(hal_->board->slaveAlignState, 0);
    EXPECT_EQ(hal_->board->timeStatus[0] + hal_->board->timeStatus[1], 0);
    EXPECT_EQ(hal_->board->timeVerified, 0);
    EXPECT_EQ(PtlBpGetIER(0, 0), 1u);
    EXPECT_TRUE(con.has("PB reset to 1 OK\n"));

    // Without a baseband stream: refused.
    Str_Close(&hal_->streams[0]);
    ConsoleCapture con2;
    EXPECT_EQ(ReloadPB(), -1);
    EXPECT_TRUE(con2.has("STR_FPGA not Found\n"));
}

// The module's own start: both basebands run and flag their epochs, and the
// interrupt task acknowledges both sides (no MainApp yet: nothing is read).
TEST_F(BasebandStartupTest, ModuleStartsWithBothRunningAndEpochsFlagged) {
    seedConfig(testConfig());
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    EXPECT_TRUE(waitFor([] { return BoardSim_Running(0) && BoardSim_Running(1); }, 10000));
    EXPECT_TRUE(waitFor([] { return BoardSim_EpochCount(0) > 1 && BoardSim_EpochCount(1) > 1; }, 5000));
    EXPECT_TRUE(waitFor([] { return BoardSim_GpioRuns(104) > 0 && BoardSim_GpioRuns(105) > 0; }, 5000));
    EXPECT_TRUE(waitFor(
        [] { return (BoardSim_Peek(0, 0x1FC00) & 1u) == 0 && (BoardSim_Peek(1, 0x1FC00) & 1u) == 0; }, 5000));
    EXPECT_EQ(GB_GetStatus()->pbLoaded.load(), 1);
    HalExit();
    HalWaitEnd(20 * sysClkRateGet());
}

// The second baseband serves as slave of the same antenna only on the
// dual-baseband board types in single-antenna mode with a slave signal mask,
// on model rows 3 and 4 or outside 1-5.
TEST_F(BasebandStartupTest, HardwareModeTest) {
    hal_ = record_.Started();
    ASSERT_NE(hal_, nullptr);
    struct Case {
        int type;
        uint8_t antennaMode;
        uint32_t slaveMask;
        const char* model;
        int mode;
    } cases[] = {
        {4, 1, 0x5, "U00U", 1}, {7, 1, 0x5, "Q7FS", 1}, {9, 1, 0x5, "Q7FD", 1}, {10, 1, 0x5, "P33H", 1},
        {4, 1, 0x5, "Q78S", 0}, {4, 1, 0x5, "Q78D", 0}, {4, 1, 0x5, "J48D", 0}, {3, 1, 0x5, "U00U", 0},
        {4, 0, 0x5, "U00U", 0}, {4, 1, 0, "U00U", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " type " + std::to_string(c.type));
        hal_->boardType = c.type;
        hal_->board->boardType = static_cast<uint32_t>(c.type);
        hal_->board->antennaMode = c.antennaMode;
        hal_->config.freq.combined[1] = c.slaveMask;
        std::memcpy(hal_->boardModel, c.model, 4);
        EXPECT_EQ(GetHardwareMode(), c.mode);
    }
}
