// The INS engine against the MainApp stand-in in its own process: this test
// plays the module's side of the link ("/myshm", "/SEM_IMU", signal 48 with
// value 2 after propagate records) and drives the engine with the circle the
// setting "ins_scenario" names to both processes.  Deadlines are generous:
// after each align or update record the engine waits (up to 3 s) for the reply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine_rig.h"
#include "ipc/ipc_fixture.h"
#include "platform/public_task.h"

namespace {

class InsStandInTest : public ipc_test::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        setenv("RCV_INS_SCENARIO", "circle 100", 1);
    }
    void TearDown() override {
        unsetenv("RCV_INS_SCENARIO");
        LinkTest::TearDown();
    }
};

TEST_F(InsStandInTest, NavigatesWithTheStandInsCorrections) {
    pid_t pid = spawn("signal");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ipc_test::eventually([&] { return publicTaskOpen("/tMainApp") == pid; }, 5000));
    ProcSHM_SetPid(48, pid);  // the module registers MainApp for signal 48

    EngineRig rig(100.0);
    rig.answer = false;
    auto* tr = static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU));
    ASSERT_NE(tr, nullptr);
    rig.ctx->transfer = tr;
    igt_transfer_init(tr);
    ins_set_propagate_sink(nullptr);  // the engine signals MainApp itself
    const double dps = M_PI / 180.0;
    for (int i = 0; i < 3; ++i) {
        rig.accBias[i] = 0.05;
        rig.gyroBias[i] = 0.01 * dps;
    }

    std::vector<double> latencyUs;
    int lostAtStart = -1;
    double maxErr = 0;
    double navSince = -1;
    const long n = 60 * 100;
    double alignSeen = tr->align.time, updateSeen = tr->update.recordTime;
    for (long k = 0; k < n; ++k) {
        bool align = false, update = false;
        rig.step();
        {
            // The stand-in may take a record, clearing its flag, before this
            // thread looks (the engine signals it): its time tells a new one.
            IgtChannelLock lk(tr);
            align = tr->align.newData || tr->align.time != alignSeen;
            update = tr->update.newData || tr->update.recordTime != updateSeen;
            alignSeen = tr->align.time;
            updateSeen = tr->update.recordTime;
        }
        if (align || update) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool replied = ipc_test::eventually(
                [&] {
                    IgtChannelLock lk(tr);
                    return align ? tr->init.newData == 1 : tr->correction.newData == 1;
                },
                3000);
            ASSERT_TRUE(replied) << "no reply at sample " << k;
            if (!align)
                latencyUs.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        if (rig.ins().procState == 4) {
            if (lostAtStart < 0) {
                lostAtStart = rig.c().cache.lost;
                navSince = static_cast<double>(k) / 100.0;
            }
            if (static_cast<double>(k) / 100.0 > navSince + 5.0) maxErr = std::max(maxErr, rig.posError());
        }
    }
    ASSERT_GE(lostAtStart, 0) << "never navigating";
    EXPECT_EQ(rig.c().cache.lost, lostAtStart);
    EXPECT_LT(maxErr, 0.1);
    EXPECT_EQ(ProcSHM_LoadKfFinish(), 1);
    std::sort(latencyUs.begin(), latencyUs.end());
    ASSERT_FALSE(latencyUs.empty());
    std::printf(
        "stand-in: navigating from %.2f s, largest position error %.4f m; update record to correction "
        "written: median %.0f us, p99 %.0f us (%zu updates)\n",
        navSince, maxErr, latencyUs[latencyUs.size() / 2], latencyUs[latencyUs.size() * 99 / 100],
        latencyUs.size());
    EXPECT_EQ(reapChild(pid, 0), -1);
}

}  // namespace
