// The IMU clock model in a known state for tests: an anchor now with the given
// offset (us) and a drift that is known but negligible, or empty (no model).
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "source/imu.h"

inline void LoadClockModel(bool available, double offset) {
    ImuClockState st{};
    if (available) {
        st.timeOffset = static_cast<int64_t>(offset);
        st.lastTick = static_cast<uint64_t>(tickgetus());
        st.k = 1e-9;
        st.num = 1;
    }
    ImuClock_Load(st);
}
