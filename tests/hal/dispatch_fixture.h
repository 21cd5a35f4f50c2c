// The packing dispatch on its own: a receiver state with every stream
// initialised, the scheduler stand-in serving the subscriptions of g_subs (every
// one due), and port 17 a memory stream whose bytes Out() takes.
#pragma once

#include <string>
#include <vector>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "runtime/dlink.h"
#include "hal/output/schedule.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "runtime/trace.h"
#include "time_from_road.h"

namespace module_test {

// The subscriptions the scheduler stand-in serves: every one is due.
inline std::vector<LogSubscription> g_subs;

inline int NextDue(int port, int, int, GnssTime, int, int* cursor, LogSubscription* out) {
    for (int i = *cursor + 1; i < static_cast<int>(g_subs.size()); ++i) {
        if (g_subs[i].port != port) continue;
        *cursor = i;
        *out = g_subs[i];
        return 1;
    }
    return 0;
}

class DispatchFixture : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        for (Stream& s : hal_->streams) Str_Init(&s);
        ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
        hal_->firmwareNumber = 100;
        hal_->insRate = 20;
        g_subs.clear();
        ProcOutCtl_SetStandIn(NextDue, [](int, int, int, LogSubscription*) { return 0; });
        tracelevel(1);
        ASSERT_EQ(Str_Open(&hal_->streams[16], STR_MEMBUF, 3, "m::1000000"), 1);
        hal_->streams[16].portId = 17;
        hal_->streams[16].txMode = kTxNovatel;
    }
    void TearDown() override {
        ProcOutCtl_SetStandIn(nullptr, nullptr);
        for (Stream& s : hal_->streams) Str_Close(&s);
        HalFixture::TearDown();
    }
    // A subscription of port 17 to the row in the format.
    void Subscribe(int row, int format) {
        LogSubscription s{};
        s.active = 1;
        s.port = 17;
        s.logIndex = static_cast<uint16_t>(row);
        s.format = static_cast<uint8_t>(format);
        s.trigger = 0;
        g_subs.push_back(s);
    }
    // What port 17 has sent since the last call.
    std::string Out() {
        std::string out;
        char buf[8192];
        int n;
        while ((n = Str_GetSendData(&hal_->streams[16], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
};

}  // namespace module_test
