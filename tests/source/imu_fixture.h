// The simulated board with an IMU chip: the baseband fixture plus the board
// model row, the IMU module back to load state, waits that return at once (and
// are counted), and the IMU stream type registered.
#pragma once

#include <vector>

#include "baseband_fixture.h"
#include "sim/imu_sim.h"
#include "source/imu.h"
#include "source/imu_chips.h"

namespace imu_test {

inline int g_row = 0;
inline std::vector<int> g_waits;

inline int modelRow(int* row) {
    *row = g_row;
    return 0;
}
inline void recordWait(int ms) {
    g_waits.push_back(ms);
}

class ImuFixture : public bb_test::BasebandFixture {
  protected:
    void SetUp() override {
        BasebandFixture::SetUp();
        saved_ = Source_Services();
        services_ = *saved_;
        services_.boardModelType = modelRow;
        Source_RegisterServices(&services_);
        Imu_ResetForTest();
        Imu_SetWaitForTest(recordWait);
        Str_RegisterType(STR_IMU, IMU_StreamOps());
        g_waits.clear();
        board(4, 9);  // expanded detection: the chips on devices 5-8
    }
    void TearDown() override {
        BoardSim_ImuAttach(SimImuConfig{});
        Imu_SetWaitForTest(nullptr);
        Source_RegisterServices(saved_);
        // The basebands back to power-up while the clock is still manual: the
        // board thread then has nothing to catch up on when real time returns.
        BoardSim_BusReset();
        BasebandFixture::TearDown();  // closes the streams, the IMU stream with its row
        Str_RegisterType(STR_IMU, nullptr);
    }
    void board(int type, int row) {
        state_.boardType = static_cast<uint32_t>(type);
        g_row = row;
    }
    // Attaches a chip on the device the probe selects for it.
    void attach(SimImuChip chip, SimImuConfig c = {}) {
        c.chip = chip;
        BoardSim_ImuAttach(c);
    }

    const SourceServices* saved_ = nullptr;
    SourceServices services_{};
};

}  // namespace imu_test
