// The receiver time as the observation task leaves it: one epoch's corrections
// (ProcRcv_ObsPreProcess) with both decoders at a time status, so the state's
// time-load state (the master's last time status byte) is what the road wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gnss/solution.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/receive/epoch_handover.h"
#include "rcv/raw_state.h"

namespace module_test {

// One epoch through the observation task's corrections at time status `status`
// (4: the baseband counts in steady BeiDou time); g_pHal must be set.
inline void TimeFromRoad(int status = 4) {
    auto master = std::make_unique<RawState>();
    auto slave = std::make_unique<RawState>();
    ASSERT_EQ(init_raw(master.get(), 0), 1);
    ASSERT_EQ(init_raw(slave.get(), 0), 1);
    master->flag = slave->flag = status;
    RawState* raws[2] = {master.get(), slave.get()};
    Solution last{};
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(ProcRcv_ObsPreProcess(0.0, raws, &hal->rcv, &last), 0);
    free_raw(master.get());
    free_raw(slave.get());
    EXPECT_EQ(GetTickLoadFlag(), status);
}

}  // namespace module_test
