// The IMU stream at start-up: with a configured IMU type the stream opens in slot
// 1 and the detected type is stored back; with type -1 it stays closed, the
// no-IMU flag is set and the antenna LEDs are enabled.
#include <atomic>
#include <string>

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
#include "module_fixture.h"
#include "sim/board_bus.h"

using namespace module_test;

namespace {

const int kKinds[22] = {0, 17};
const char* const kPaths[22] = {"", "imu", "", "", "", "", "", "", "", "", "",
                                "", "",    "", "", "", "", "", "", "", "", ""};

void noWait(int) {}

class ImuStartupTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        BoardSim_BusReset();
        Imu_ResetForTest();
        Imu_SetWaitForTest(noWait);
    }
    void TearDown() override {
        if (hal_) ProcHal_DeInit(hal_);
        Imu_SetWaitForTest(nullptr);
        RootFixture::TearDown();
    }
    HalModuleState* hal_ = nullptr;
};

}  // namespace

TEST_F(ImuStartupTest, StreamOpensOnlyWithAConfiguredType) {
    struct Case {
        int configured;
        int opened;
        int stored;
    } cases[] = {{14, 1, 14}, {13, 1, 13}, {-1, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        hal_ = ModuleState(ProcHal_Init());
        ASSERT_NE(hal_, nullptr);
        hal_->boardType = 4;
        hal_->config.imuType = c.configured;
        // No CAN data port opens here: a priority of 8 fails the CAN port check
        // (a cleared record passes it: node 0, PGN 0, priority 0).
        for (CanComSetting& c : hal_->canPort) c.priority = 8;
        EXPECT_EQ(ProcHal_StreamInit(hal_, kKinds, kPaths), c.opened);
        Stream& s = hal_->streams[1];
        EXPECT_EQ(s.state == 1 && s.type == STR_IMU, c.opened == 1);
        EXPECT_EQ(hal_->config.imuType, c.stored);
        EXPECT_EQ(hal_->board->noImu, c.opened ? 0 : 1);
        EXPECT_EQ(std::atomic_ref<uint8_t>(hal_->board->ledEnable).load(), c.opened ? 0 : 1);
        EXPECT_EQ(GetStreamPort(17) != nullptr, c.opened == 1);
        ProcHal_DeInit(hal_);
        hal_ = nullptr;
    }
}
