// tEvent on the simulated board: one EventMark per edge injected at a known
// true time, stamped with the counter time of the edge (true time plus the
// counter offset of the latching baseband), signal 49/1016 each; board variants
// 9-13 latch on the slave's input 0; an odometer on the event line ends the
// task after its mark; a cleared run flag and the stop sequence's wake-up end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/imu_task.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ptl/sensor_records.h"
#include "sim/board_bus.h"
#include "source/baseband_fixture.h"
#include "source/board_state.h"
#include "source/event_timer.h"
#include "hal_record.h"
#include "joined_threads.h"

namespace {

// Subtracts the whole seconds before adding the fractions. Near 1e9 s a double resolves only about
// 0.12 us, so summing each time first would lose the 100 ns tolerance used below.
double Diff(GnssTime a, GnssTime b) {
    return static_cast<double>(a.time - b.time) + (a.sec - b.sec);
}

// Drains the pending signals without blocking: the zero timeout makes sigtimedwait fail as soon as
// none is left. Signal 49 is a real-time signal, so repeated sends queue up and can be counted. It
// must stay blocked in the process, or its default action would end the test program.
int TakeSignals49() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 49);
    timespec zero{0, 0};
    siginfo_t si;
    int n = 0;
    while (sigtimedwait(&set, &si, &zero) > 0) {
        EXPECT_EQ(si.si_value.sival_int, 1016);
        ++n;
    }
    return n;
}

class EventTaskTest : public bb_test::BasebandFixture {
  protected:
    void SetUp() override {
        BasebandFixture::SetUp();
        platformSetIpcTag("ev" + std::to_string(getpid()));
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        ProcSHM_SetPid(49, getpid());
        // Works on a copy with one entry replaced. The copy lives in the fixture, so TearDown has
        // to put the saved table back before the object goes away.
        saved_ = Source_Services();
        services_ = *saved_;
        services_.boardModelType = ProcHal_GetBoardModelType;
        Source_RegisterServices(&services_);
        hal_.Bare();
        hal_->dataQueue = ProcDATA_Init();
        ASSERT_NE(hal_->dataQueue, nullptr);
        hal_->runFlag = 1;
        // Throws away signals left from before, so that the counts in the tests start at zero.
        TakeSignals49();
    }
    void TearDown() override {
        // Covers a test that leaves the input open, as the odometer test does, or that stops early
        // on a failed ASSERT.
        if (EventInInfo* info = GetEventInInfoPtr()) EventIn_IntClose(info);
        ProcDATA_DeInit(hal_->dataQueue);
        hal_.Release();
        Source_RegisterServices(saved_);
        TakeSignals49();
        KXIPC_DeInit();
        platformClearSetting("pb0_tic_offset");
        platformClearSetting("pb1_tic_offset");
        BasebandFixture::TearDown();
    }
    // Both basebands running with counter offsets of their own; the event line
    // set up for the board model.
    void Board(const char* model) {
        // The two offsets lie 500 us apart, far more than the 100 ns tolerance, so a mark stamped
        // by the wrong baseband fails the comparison.
        platformSetSetting("pb0_tic_offset", "0.0002");
        platformSetSetting("pb1_tic_offset", "-0.0003");
        BoardSim_BusReset();
        PtlBp_ResetPPSTMCRHistory();
        run(0);
        run(1);
        // Copies exactly four characters and no terminator; model must hold at least four.
        std::memcpy(hal_->boardModel, model, 4);
        ASSERT_EQ(EventIn_Init(), 0);
    }
    // Polls for up to about 2 s of real time (2000 sleeps of 1 ms). Marks stay queued meanwhile,
    // so n is the running total and not the number of new ones.
    bool WaitMarks(int n) {
        for (int i = 0; i < 2000; ++i) {
            if (ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueEventId) >= n) return true;
            usleep(1000);
        }
        return false;
    }

    const SourceServices* saved_ = nullptr;
    SourceServices services_{};
    HalRecord hal_;
};

TEST_F(EventTaskTest, OneMarkPerEdgeAtTheCounterTimeOfTheLatchingBaseband) {
    struct Case {
        const char* model;
        int line, side, input;
    } cases[] = {{"U00U", 22, 0, 1}, {"W83L", 24, 1, 0}, {"W87H", 24, 1, 0}, {"W84H", 22, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Board(c.model);
        EventInInfo* info = GetEventInInfoPtr();
        ASSERT_EQ(info->line, c.line);
        BoardSim_SetEventWiring(c.line, c.side, c.input);
        EventIn_IntOpen(info);
        // The previous case left the flag cleared, and the task needs it set before it starts.
        hal_->runFlag = 1;
        Threads task([&] {
            hal_->runFlag = 0;
            ProcRcv_WakeSensorTasks(hal_.get());
        });
        task.all.emplace_back([&] { EXPECT_EQ(ProcRcv_EventIn_Thread(hal_.get()), 0); });
        const double offset = BoardSim_CounterOffset(c.side);
        std::vector<GnssTime> edges;
        const double at[3] = {0.1234567, 0.35, 0.6000001};
        const GnssTime t0 = BoardSim_TrueGpsTime();
        for (int k = 0; k < 3; ++k) {
            const GnssTime edge = timeadd(t0, at[k]);
            edges.push_back(edge);
            BoardSim_InjectEvent(edge);
            // Moves the clock past the edge just injected. The steps are 124456, 227543 and 251000
            // us, so the clock stands about 1, 2 and 3 ms after the edges, yet still before the
            // next one.
            clockAdvanceUs(static_cast<int64_t>((at[k] - (k ? at[k - 1] : 0.0)) * 1e6) + 1000);
            ASSERT_TRUE(WaitMarks(k + 1)) << k;
        }
        // The flag is cleared before the wake-up, so the woken task finds it cleared instead of
        // waiting again.
        hal_->runFlag = 0;
        ProcRcv_WakeSensorTasks(hal_.get());
        // Once the task is joined no further mark can arrive, so the drained queue is the full
        // result.
        task.all[0].join();
        EventMark m;
        std::vector<EventMark> marks;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueEventId, &m, sizeof m) == 1) marks.push_back(m);
        ASSERT_EQ(marks.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(Diff(marks[k].time, edges[k]), offset, 100e-9) << k;
            EXPECT_LE(marks[k].latency, 1000000u);
            EXPECT_EQ(marks[k].zero0[0] | marks[k].zero0[1] | marks[k].zero0[2] | marks[k].zero0[3], 0);
        }
        EXPECT_EQ(TakeSignals49(), 3);
        EventIn_IntClose(info);
    }
}

TEST_F(EventTaskTest, OdometerOnTheEventLineEndsTheTaskAfterItsMark) {
    Board("U00U");
    EventInInfo* info = GetEventInInfoPtr();
    BoardSim_SetEventWiring(info->line, 0, 1);
    EventIn_IntOpen(info);
    hal_->dmi[3].on = 1;
    hal_->dmi[3].source = 0;
    std::thread task([&] { ProcRcv_EventIn_Thread(hal_.get()); });
    BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), 0.05));
    clockAdvanceUs(60000);
    // Nothing here clears runFlag or wakes the task, so a task that failed to stop would hang the
    // test at this join.
    task.join();  // ends by itself
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueEventId), 1);
    EXPECT_EQ(TakeSignals49(), 1);
}

}  // namespace
