// A simulated board with both basebands at power-up, manual platform time, and
// a receiver-state record handed down to the board layer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/config_block.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace bb_test {

constexpr int64_t kStartUs = 1700000000LL * 1000000LL;
constexpr uint32_t kWeek = 1000;   // BeiDou week of the simulated start
constexpr uint32_t kSecond = 100;  // and second of week

// SetUp builds the board anew for each test and empties the logs last, so a test sees only its own
// transfers. The state record points into the fixture's own members, which is why TearDown
// withdraws it before they go.
class BasebandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_bb_XXXXXX";
        // mkdtemp writes the final name into this array, so it must be writable.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platformSetRoot(root_);
        // Gives "1000,100", in place before BoardSim_Init builds the board.
        platformSetSetting("sim_bdt_start", std::to_string(kWeek) + "," + std::to_string(kSecond));
        ASSERT_EQ(BoardSim_Init(), 0);
        if (manualClock()) clockSetManual(kStartUs);
        BoardSim_BusReset();
        PtlBp_ResetPPSTMCRHistory();
        PtlBp_ResetE1Slots();
        GB_GetStatus()->pbLoaded.store(0);
        config_ = HalConfigBlock{};
        config_.imuType = -1;
        config_.obsInterval = 1.0;
        state_ = RcvBoardState{};
        state_.config = &config_;
        state_.streams = streams_;
        state_.noImu = 1;
        Source_SetRcvState(&state_);
        drain();
    }
    void TearDown() override {
        for (Stream& s : streams_) {
            // A lock exists only in slots that Str_Init has prepared; the stream is closed first,
            // then its lock is deleted.
            if (s.lock) {
                Str_Close(&s);
                semDelete(s.lock);
                s.lock = nullptr;
            }
        }
        Source_SetRcvState(nullptr);
        GB_GetStatus()->pbLoaded.store(0);
        clockSetReal();
        BoardSim_DeInit();
        platformClearSetting("sim_bdt_start");
        std::error_code ec;
        // The error_code form does not throw when the removal fails.
        std::filesystem::remove_all(root_, ec);
    }
    virtual bool manualClock() const { return true; }

    // Loads the reference program into a baseband, starts it and waits until it runs.
    void run(int pb) {
        const std::vector<uint8_t>& ref = BoardSim_ReferenceProgram();
        ASSERT_EQ(FPGA_Write(0, ref.data(), static_cast<uint32_t>(ref.size()), pb),
                  static_cast<int>(ref.size()));
        ASSERT_EQ(FPGA_WriteReg(0x1FFFC, 1, pb), 4);
        // Manual time stands still by itself, so it is moved 5 ms here; the loop then waits in
        // real time, up to about 1 s. An ASSERT that fails in here leaves run() only, not the
        // calling test.
        if (clockIsManual()) clockAdvanceUs(5000);
        for (int i = 0; i < 1000 && !BoardSim_Running(pb); ++i) usleep(1000);
        ASSERT_TRUE(BoardSim_Running(pb));
    }
    // Opens the baseband stream in slot 0.
    Stream* openStream() {
        Stream* s = &streams_[0];
        Str_Init(s);
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(Str_Open(s, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1"), 1);
        return s;
    }
    void drain() {
        // Taking a log empties it; the results are dropped.
        BoardSim_TakeTransfers();
        BoardSim_TakeCommands();
        BoardSim_TakePinLog();
    }

    std::string root_;
    HalConfigBlock config_{};
    RcvBoardState state_{};
    Stream streams_[22]{};
};

// Transfers of a device in the log.
inline std::vector<SimTransfer> of(const std::vector<SimTransfer>& log, int device) {
    std::vector<SimTransfer> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const SimTransfer& t) { return t.device == device; });
    return out;
}

}  // namespace bb_test
