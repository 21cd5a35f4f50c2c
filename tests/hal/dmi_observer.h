// The CAN wheel-speed lists the vehicle decoders hand to the odometer intake,
// collected through its test hook.
#pragma once

#include <mutex>
#include <vector>

#include "hal/receive/odometer.h"
#include "stream/can.h"

namespace dmi_test {

inline std::mutex& Lock() {
    static std::mutex m;
    return m;
}
inline std::vector<CanWheelSpeedList>& Lists() {
    static std::vector<CanWheelSpeedList> v;
    return v;
}
inline void Observe(const CanWheelSpeedList& list) {
    std::lock_guard<std::mutex> hold(Lock());
    Lists().push_back(list);
}

}  // namespace dmi_test

// Starts collecting (on the first call) and returns the lists given since the last call.
inline std::vector<CanWheelSpeedList> ProcRcv_DMI_TakeCollected() {
    ProcRcv_DMI_SetCanObserverForTest(dmi_test::Observe);
    std::lock_guard<std::mutex> hold(dmi_test::Lock());
    std::vector<CanWheelSpeedList> out;
    out.swap(dmi_test::Lists());
    return out;
}
