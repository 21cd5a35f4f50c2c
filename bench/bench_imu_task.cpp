// ProcRcv_Imu per sample on the 200 Hz circle, with the INS step (PPS on,
// MainApp's responder answering in-process, every IMU output on) and without
// it (PPS off, raw and sample outputs on), against the 5 ms of one sample; and
// ProcRcv_GatherImuResult per call on a full INS result queue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/imu_task.h"
#include "source/baseband_protocol.h"
#include "source/imu.h"
#include "tests/ins/engine_rig.h"
#include "tests/hal_record.h"

namespace {

// Rig fills in by hand the receiver state that the IMU task works on and joins it to an INS engine
// with an in-process responder; it also turns points of the trajectory into raw samples. Both
// benchmarks push such samples through ProcRcv_Imu, let the responder answer when PPS is on, and
// drain the output queues after each sample so that they do not fill up. The first times each task
// call with its own clock reads. The second uses the same path as preparation and then times the
// gathering of a result.
constexpr double kRate = 200.0;
constexpr double kGyroScale = 1e-9, kAccScale = 1e-6;
// One minute at 200 Hz: 12,000 samples.
constexpr long kSamples = 60 * 200;

struct Rig {
    HalRecord hal{HalRecord::kBare};
    EngineRig engine{kRate};
    ImuObject object{};

    Rig() {
        engine.cfg.imu.gyroScale = kGyroScale;
        engine.cfg.imu.accScale = kAccScale;
        engine.cfg.process.insOn = 1;
        // The scales and insOn must be set before this call, as the context is built from cfg. The
        // new context then needs the transfer block linked and initialised.
        engine.ctx.reset(nav_proc_init_ins(&engine.cfg));
        engine.ctx->transfer = engine.tr.get();
        igt_transfer_init(engine.tr.get());
        hal->dataQueue = ProcDATA_Init();
        hal->stateLock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
        hal->mainAppReady = 1;
        hal->config.imuType = 1;
        hal->config.obsInterval = 1.0;
        // Borrowed: engine.ctx keeps ownership of the context.
        hal->ins = engine.ctx.get();
        hal->rawImuOut = 1;
        for (int k = 0; k < 4; ++k) hal->outputFlags[k] = 1;
        Solution sol{};
        sol.time = gpst2time(engine.traj.week, engine.traj.sow);
        sol.stat = 1;
        std::memcpy(hal->solution, &sol, sizeof sol);
        ProcRcv_ImuResetForTest();
    }
    ~Rig() {
        // The queue and the lock are reached through hal, so both go before the state is released.
        ProcDATA_DeInit(hal->dataQueue);
        semDelete(hal->stateLock);
        hal.Release();
    }
    ImuSample sample(long i) const {
        ImuGenTruth g;
        imu_gen_truth(engine.traj, i, &g);
        ImuSample s{};
        s.imuType = 1;
        s.week = g.week;
        s.sow = g.sow;
        s.counter = static_cast<uint32_t>(i);
        for (int k = 0; k < 3; ++k) {
            // Turns a physical value into a raw count: 0.2 / 1e-9 = 200,000,000. The count has to
            // fit in 32 bits, so at this scale gyro values must stay below about 2.147.
            s.gyro[k] = static_cast<int32_t>(std::lround(g.gyro[k] / kGyroScale));
            s.accel[k] = static_cast<int32_t>(std::lround(g.force[k] / kAccScale));
        }
        return s;
    }
    void drain() {
        uint8_t buf[1024];
        // A return of 1 means that a record came out, so each id is popped until it yields nothing
        // more.
        for (int id : {1006, 1009, 1010, 1011, 1013})
            while (ProcDATA_Pop_Msg(hal->dataQueue, id, buf, sizeof buf) == 1) {
            }
    }
};

void BM_ProcRcvImu(benchmark::State& state) {
    const bool pps = state.range(0) != 0;
    std::vector<ImuSample> samples;
    double us = 0;
    for (auto _ : state) {
        // Building the rig and generating the samples stay outside the benchmark's timer.
        state.PauseTiming();
        Rig rig;
        samples.clear();
        for (long i = 0; i < kSamples; ++i) samples.push_back(rig.sample(i));
        GB_GetStatus()->ppsOut.store(pps ? 1 : 0);
        state.ResumeTiming();
        double total = 0;
        for (long i = 0; i < kSamples; ++i) {
            // Only ProcRcv_Imu lies between the two clock reads. The responder and the draining
            // count in the benchmark's own time but not in us_per_sample.
            const auto t0 = std::chrono::steady_clock::now();
            ProcRcv_Imu(&rig.object, &samples[static_cast<size_t>(i)]);
            total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (pps) {
                rig.engine.mainApp.poll();
                rig.engine.mainApp.epoch();
            }
            rig.drain();
        }
        us = total / static_cast<double>(kSamples);
        // The status outlives the Rig, so the flag is cleared before another benchmark runs.
        GB_GetStatus()->ppsOut.store(0);
    }
    state.counters["us_per_sample"] = us;
    state.counters["ratio_to_5ms"] = us / 5000.0;
}
BENCHMARK(BM_ProcRcvImu)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GatherImuResult(benchmark::State& state) {
    Rig rig;
    GB_GetStatus()->ppsOut.store(1);
    for (long i = 0; i < 10 * 200; ++i) {
        ImuSample s = rig.sample(i);
        ProcRcv_Imu(&rig.object, &s);
        rig.engine.mainApp.poll();
        rig.engine.mainApp.epoch();
        rig.drain();
    }
    GB_GetStatus()->ppsOut.store(0);
    // A time inside the 10 s replayed above, half a second before their end.
    const double t = rig.engine.traj.sow + 9.5;
    uint8_t buf[1024];
    for (auto _ : state) {
        ProcRcv_GatherImuResult(rig.engine.traj.week, 1, t);
        // Takes the gathered record out again so that the queue does not grow; the pop is part of
        // the measured time.
        ProcDATA_Pop_Msg(rig.hal->dataQueue, kDataQueuePvaTimedId, buf, sizeof buf);
    }
}
BENCHMARK(BM_GatherImuResult)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
