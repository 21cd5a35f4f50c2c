// tIMURead and tIMUProcess on the simulated board: data-ready edges of the
// simulated IMU at 200 Hz (the board clock stepped by hand; also the chip moving
// with the simulated vehicle, its words reaching the samples), each sample read,
// queued on 1008 and processed exactly once; with the PPS off the raw and
// sample outputs flow and the INS does not run; with it on every sample runs
// an INS step (queue 1012) and is marked active.  Clearing the run flag and the
// stop sequence's wake-up end both tasks.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/imu_task.h"
#include "ins/engine_rig.h"
#include "ins/ins_engine.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ptl/sensor_records.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/imu_drive.h"
#include "sim/imu_sim.h"
#include "source/imu.h"
#include "source/imu_fixture.h"
#include "hal_record.h"
#include "joined_threads.h"

namespace {

int TakeSignal53(int value) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 53);
    timespec zero{0, 0};
    siginfo_t si;
    int n = 0;
    while (sigtimedwait(&set, &si, &zero) > 0) n += si.si_value.sival_int == value ? 1 : 0;
    return n;
}

class ImuTasksE2E : public imu_test::ImuFixture {
  protected:
    void SetUp() override {
        ImuFixture::SetUp();
        platformSetIpcTag("it" + std::to_string(getpid()));
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        ProcSHM_SetPid(53, getpid());
        run(0);
        SimImuConfig cfg;
        cfg.device = 5;
        cfg.gyro[0] = 120;
        cfg.accel[2] = 9800000;
        attach(SimImuChip::Adis, cfg);
        config_.imuType = 1;
        Stream* s = &streams_[1];
        Str_Init(s);
        ASSERT_NE(Str_Open(s, STR_IMU, STR_MODE_R | STR_MODE_W, "imu"), 0);
        object_ = static_cast<ImuObject*>(GetStreamPort(17));
        ASSERT_NE(object_, nullptr);
        BoardSim_SetEventWiring(object_->line, 0, 1);
        ImuSetTorPara(0.005);

        hal_.Bare();
        hal_->streams[1].type = STR_IMU;
        hal_->streams[1].state = 1;
        hal_->streams[1].object = object_;
        hal_->dataQueue = ProcDATA_Init();
        hal_->semImu = CreateSemB(0, 0);
        hal_->stateLock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
        hal_->mainAppReady = 1;
        hal_->config.imuType = 1;
        hal_->config.obsInterval = 1.0;
        hal_->rawImuOut = 1;
        hal_->outputFlags[0] = 1;  // raw IMU logs
        hal_->outputFlags[3] = 1;  // IMU sample logs
        hal_->runFlag = 1;
        ins_config ic = engineConfig(200.0);
        ic.process.insOn = 1;
        ctx_.reset(nav_proc_init_ins(&ic));
        ctx_->transfer = transfer_.get();
        igt_transfer_init(transfer_.get());
        hal_->ins = ctx_.get();
        ProcRcv_ImuResetForTest();
        GB_GetStatus()->ppsOut.store(0);
        TakeSignal53(0);
        tracelevel(0);
    }
    void TearDown() override {
        Stop();
        GB_GetStatus()->ppsOut.store(0);
        ProcDATA_DeInit(hal_->dataQueue);
        DestroySemB(hal_->semImu);
        semDelete(hal_->stateLock);
        hal_.Release();
        TakeSignal53(0);
        KXIPC_DeInit();
        tracelevel(1);
        ImuSetTorPara(-1);
        ImuFixture::TearDown();
    }
    void Start() {
        reader_ = std::thread([this] { ProcRcv_IMU_ReadThread(hal_.get()); });
        processor_ = std::thread([this] { ProcRcv_IMU_ProcessThread(hal_.get()); });
        usleep(20000);  // the reader enables the data-ready interrupt
    }
    void Stop() {
        if (!reader_.joinable()) return;
        hal_->runFlag = 0;
        ProcRcv_WakeSensorTasks(hal_.get());
        GiveSemB(hal_->semImu);
        reader_.join();
        processor_.join();
    }
    // One data-ready edge now, then the clock 5 ms on.  The reader unmasks the
    // line after its push: an edge that found it still masked (its tick not
    // stamped) is made again.
    void Edge() {
        const uint64_t now = static_cast<uint64_t>(tickgetus());
        for (int tries = 0; tries < 100 && object_->tick.load() != now; ++tries) {
            BoardSim_InjectEvent(BoardSim_TrueGpsTime());
            ASSERT_TRUE(BoardSim_GpioIdle(2000));
            for (int w = 0; w < 100 && object_->tick.load() != now; ++w) usleep(50);
        }
        clockAdvanceUs(5000);
    }
    // n edges 5 ms apart; the sample outputs (queue 1009) in order.
    std::vector<ImuSample> Edges(int n) {
        std::vector<ImuSample> out;
        ImuSample s;
        for (int k = 0; k < n; ++k) {
            Edge();
            for (int w = 0; w < 20000 && static_cast<int>(out.size()) < k + 1; ++w) {
                while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s) == 1)
                    out.push_back(s);
                RawImuRecord r;
                while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawImuId, &r, sizeof r) == 1)
                    raw_.push_back(r);
                if (static_cast<int>(out.size()) < k + 1) usleep(50);
            }
            if (static_cast<int>(out.size()) < k + 1) break;
        }
        usleep(2000);
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s) == 1) out.push_back(s);
        RawImuRecord r;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawImuId, &r, sizeof r) == 1) raw_.push_back(r);
        return out;
    }

    // The chip driven by the vehicle on a circle from the board's time now.
    static SimImuDriveConfig Circle() {
        SimImuDriveConfig c;
        EXPECT_TRUE(SimVehicle_ParseMotion("circle 50 10 30", &c.vehicle.trajectory));
        c.vehicle.trajectory.lat = 30.0;
        c.vehicle.trajectory.lon = 114.0;
        c.vehicle.origin = BoardSim_TrueGpsTime();
        c.vehicle.trajectory.sow = time2gpst(c.vehicle.origin, &c.vehicle.trajectory.week);
        c.model.rate = 200.0;
        c.model.gyroScale = 1e-9;
        c.model.accScale = 1e-6;
        c.model.axes[0] = 0;
        c.model.axes[1] = 1;
        c.model.axes[2] = 2;
        return c;
    }
    // Samples 0 to n - 1 of the driven chip 5 ms apart, those skipped not made
    // (the board late); the sample outputs (queue 1009) in order, the raw
    // records (1010) into raw_.
    std::vector<ImuSample> Drive(const SimImuDriveConfig& c, long n, const std::vector<long>& skipped = {}) {
        std::vector<ImuSample> got;
        ImuSample s;
        RawImuRecord r;
        for (long k = 0; k < n; ++k, clockAdvanceUs(5000)) {
            if (std::find(skipped.begin(), skipped.end(), k) != skipped.end()) continue;
            const size_t want = got.size() + 1;
            const uint64_t now = static_cast<uint64_t>(tickgetus());
            for (int tries = 0; tries < 100 && object_->tick.load() != now; ++tries) {
                BoardSim_ImuDriveSample(c, k);
                if (!BoardSim_GpioIdle(2000)) return got;
                for (int w = 0; w < 100 && object_->tick.load() != now; ++w) usleep(50);
            }
            for (int w = 0; w < 20000 && got.size() < want; ++w) {
                while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s) == 1)
                    got.push_back(s);
                while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawImuId, &r, sizeof r) == 1)
                    raw_.push_back(r);
                if (got.size() < want) usleep(50);
            }
            if (got.size() < want) return got;
        }
        usleep(2000);
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRawImuId, &r, sizeof r) == 1) raw_.push_back(r);
        return got;
    }

    HalRecord hal_;
    std::unique_ptr<nav_context, ContextFree> ctx_;
    std::unique_ptr<igt_transfer> transfer_ = std::make_unique<igt_transfer>();
    ImuObject* object_ = nullptr;
    std::thread reader_, processor_;
    std::vector<RawImuRecord> raw_;
};

TEST_F(ImuTasksE2E, SixtySecondsAt200HzPpsOffEverySampleOnceAndNoIns) {
    Start();
    const int n = 60 * 200;
    const auto got = Edges(n);
    ASSERT_EQ(static_cast<int>(got.size()), n);
    for (int k = 1; k < n; ++k) {
        ASSERT_NEAR(got[k].sow - got[k - 1].sow, 0.005, 2e-6) << k;  // none lost, none twice
    }
    for (const ImuSample& s : got) {
        EXPECT_EQ(s.insActive, 0u);
        EXPECT_EQ(s.gyro[0] | s.accel[2], 0);  // not given out with the PPS off
    }
    Stop();
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueImuReadId), 0);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueInsResultId), 0);  // the INS did not run
    ASSERT_EQ(static_cast<int>(raw_.size()), n);                             // the raw outputs flow
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(raw_[k].sow, got[k].sow);
        EXPECT_EQ(raw_[k].count[0], static_cast<int32_t>(9800000 * 0.005));  // accel Z x interval
    }
    EXPECT_EQ(TakeSignal53(1009), n);
}

TEST_F(ImuTasksE2E, PpsOnEverySampleRunsOneInsStep) {
    GB_GetStatus()->ppsOut.store(1);
    Start();
    const int n = 400;
    const auto got = Edges(n);
    ASSERT_EQ(static_cast<int>(got.size()), n);
    for (int k = 1; k < n; ++k) ASSERT_NEAR(got[k].sow - got[k - 1].sow, 0.005, 2e-6) << k;
    for (const ImuSample& s : got) {
        EXPECT_EQ(s.insActive, 1u);
        EXPECT_EQ(s.accel[2], 9800000);
    }
    Stop();
    ins_result last;
    ASSERT_EQ(ProcDATA_Pop_InsResult(hal_->dataQueue, &last, got.back().sow + 1e-6), 1);
    EXPECT_NEAR(last.sow, got.back().sow, 1e-6);
    EXPECT_NEAR(ctx_->ins.sample.inputTime, got.back().sow, 1e-6);
    EXPECT_EQ(TakeSignal53(1009), n);
}

// The INS on the simulated IMU standing still, with MainApp's responder in a
// task of its own answering through shared channel 2 (its named mutex).
TEST_F(ImuTasksE2E, SixtySecondsAt200HzPpsOnNavigatesOnTheObservationGrid) {
    constexpr double kGyroScale = 1e-9, kAccScale = 1e-6;
    ImuGenTrajectory still;
    still.motion = ImuGenMotion::Stationary;
    still.lat = 30.0;
    still.lon = 114.0;
    still.height = 40.0;
    still.rate = 200.0;
    ImuGenTruth truth;
    imu_gen_truth(still, 0, &truth);
    SimImuConfig cfg;
    cfg.device = 5;
    for (int k = 0; k < 3; ++k) {
        cfg.gyro[k] = static_cast<int32_t>(std::lround(truth.gyro[k] / kGyroScale));
        cfg.accel[k] = static_cast<int32_t>(std::lround(truth.force[k] / kAccScale));
    }
    BoardSim_ImuAttach(SimImuConfig{});
    attach(SimImuChip::Adis, cfg);

    auto* shared = static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU));
    ASSERT_NE(shared, nullptr);
    ins_config ic = engineConfig(200.0);
    ic.imu.gyroScale = kGyroScale;
    ic.imu.accScale = kAccScale;
    ic.process.insOn = 1;
    ctx_.reset(nav_proc_init_ins(&ic));
    ctx_->transfer = shared;
    igt_transfer_init(shared);
    hal_->ins = ctx_.get();
    hal_->outputFlags[0] = 0;
    int week = 0;
    const double sow0 = time2gpst(BoardSim_TrueGpsTime(), &week);
    Solution sol{};
    sol.time = gpst2time(week, std::floor(sow0));
    sol.stat = 1;
    std::memcpy(hal_->solution, &sol, sizeof sol);

    std::atomic<bool> stop{false};
    Threads mainApp([&] { stop = true; });
    mainApp.all.emplace_back([&] {
        InsResponder responder(
            shared,
            [&](double, InsTruthSample* out) {
                std::memcpy(out->pos, truth.pos, sizeof truth.pos);
                std::memset(out->vel, 0, sizeof out->vel);
                std::memcpy(out->C, truth.C, sizeof truth.C);
                return true;
            },
            InsResponderOptions{});
        while (!stop.load()) {
            responder.poll();
            responder.epoch();
            usleep(200);
        }
    });
    GB_GetStatus()->ppsOut.store(1);
    Start();
    const int n = 60 * 200;
    std::vector<ins_output> timed;
    ImuSample s;
    int processed = 0;
    for (int k = 0; k < n; ++k) {
        Edge();
        for (int w = 0; w < 20000 && processed < k + 1; ++w) {
            while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s) == 1) ++processed;
            ins_output o;
            while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueInsOutputId, &o, sizeof o) == 1)
                timed.push_back(o);
            if (processed < k + 1) usleep(50);
        }
        ASSERT_EQ(processed, k + 1);
    }
    Stop();
    stop = true;
    mainApp.all[0].join();
    ins_output o;
    while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueInsOutputId, &o, sizeof o) == 1) timed.push_back(o);
    EXPECT_EQ(ctx_->ins.procState, 4);
    ASSERT_GT(timed.size(), 50u);
    double worst = 0;
    for (size_t i = 0; i < timed.size(); ++i) {
        EXPECT_NEAR(timed[i].sow - std::round(timed[i].sow), 0.0, 1e-6) << i;  // on the 1 s grid
        if (i) {
            EXPECT_NEAR(timed[i].sow - timed[i - 1].sow, 1.0, 1e-6) << i;  // none missing or doubled
        }
        EXPECT_EQ(timed[i].week, week);
        const double dn = (timed[i].point.pos[0] - still.lat * M_PI / 180) * 6378137.0;
        const double de =
            (timed[i].point.pos[1] - still.lon * M_PI / 180) * 6378137.0 * std::cos(still.lat * M_PI / 180);
        if (i >= 5) worst = std::max(worst, std::hypot(dn, de));
    }
    EXPECT_LT(worst, 0.5);
    std::printf("%zu timed INS outputs, first at %.3f; worst horizontal error after 5 s %.3f m\n",
                timed.size(), timed.front().sow, worst);
}

// The chip driven by the vehicle on a circle: every sample the module reads
// carries the words of the vehicle's sample of that edge, one edge apart.
TEST_F(ImuTasksE2E, TheMovingChipsWordsReachTheSamples) {
    const SimImuDriveConfig c = Circle();
    GB_GetStatus()->ppsOut.store(1);
    Start();
    const int n = 200;
    const std::vector<ImuSample> got = Drive(c, n);
    ASSERT_EQ(static_cast<int>(got.size()), n);
    Stop();
    for (long k = 0; k < n; ++k) {
        int32_t g[3], a[3];
        ImuGenTruth t;
        SimImuDrive_Words(c, k, nullptr, g, a, &t);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(got[k].gyro[i], g[i]) << k << " " << i;
            ASSERT_EQ(got[k].accel[i], a[i]) << k << " " << i;
        }
        if (k) {
            ASSERT_NEAR(got[k].sow - got[k - 1].sow, 0.005, 2e-6) << k;
        }
    }
    // The turn shows: the yaw rate 10 / 50 rad/s about the chip's z.
    EXPECT_NEAR(got[n - 1].gyro[2] * 1e-9, 0.2, 1e-4);
}

// A sample the board skipped is the only one missing from the raw records:
// with the engine's counter check on (a counter step of one over a gap of two
// samples moves a late time tag back), the chip's counter steps over the
// skipped sample, and the samples after it keep their own time tags.
TEST_F(ImuTasksE2E, ASkippedSampleIsTheOnlyOneMissing) {
    ins_config ic = engineConfig(200.0);
    ic.imu.timeOptions = 0x2;
    ic.imu.counterStep = 1;
    ic.imu.counterModulus = 65536;
    ic.process.insOn = 1;
    ctx_.reset(nav_proc_init_ins(&ic));
    ctx_->transfer = transfer_.get();
    hal_->ins = ctx_.get();
    GB_GetStatus()->ppsOut.store(1);
    Start();
    const SimImuDriveConfig c = Circle();
    const double sow0 = c.vehicle.trajectory.sow;
    constexpr long n = 80, skipped = 30;
    ASSERT_EQ(Drive(c, n, {skipped}).size(), static_cast<size_t>(n - 1));
    Stop();
    std::vector<long> tags;
    for (const RawImuRecord& r : raw_) tags.push_back(std::lround((r.sow - sow0) * 200.0));
    std::vector<long> want;
    for (long k = 0; k < n; ++k)
        if (k != skipped) want.push_back(k);
    EXPECT_EQ(tags, want);
}

}  // namespace
