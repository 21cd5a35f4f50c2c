// The INS engine's per-sample step (nav_proc_ins) replaying one hour of the
// 200 Hz circle (720,000 samples generated beforehand), answered in-process by
// the MainApp responder 40 epochs late: the replay's speed against real time,
// the step's mean, p99.9 and maximum, the update epoch (snapshot copy) and the
// heaviest catch-up epoch as multiples of the mean, allocations per sample.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "tests/ins/engine_rig.h"

namespace {

// An hour of samples goes through nav_proc_ins one at a time, each step timed on its own. hour()
// builds the samples before the benchmark loop starts, so generating them costs the replay
// nothing. Around each step the code first notes whether catch-up work is waiting, then times the
// step, then gives the responder its turn; this order decides which step a time is booked to. The
// stored times become the mean, percentile and maximum after the replay.
constexpr double kRate = 200.0;
// 3,600 s x 200 Hz.
constexpr long kSamples = 720000;

struct Sample {
    double sow;
    double gyro[3], force[3];
};

const std::vector<Sample>& hour() {
    // A function-local static: the samples are generated on the first call and reused by later
    // ones.
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> v(kSamples);
        const ImuGenTrajectory tr = engineCircle(kRate);
        for (long k = 0; k < kSamples; ++k) {
            ImuGenTruth t;
            imu_gen_truth(tr, k, &t);
            v[k].sow = t.sow;
            std::memcpy(v[k].gyro, t.gyro, sizeof t.gyro);
            std::memcpy(v[k].force, t.force, sizeof t.force);
        }
        return v;
    }();
    return samples;
}

void BM_InsHourAt200Hz(benchmark::State& state) {
    const std::vector<Sample>& samples = hour();
    // Sized before the replay, so storing a time allocates nothing along the way.
    std::vector<double> stepNs(kSamples);
    for (auto _ : state) {
        InsResponderOptions opt;
        // epoch() is called once per sample, so 40 epochs are 40 x 5 ms = 0.2 s.
        opt.delayEpochs = 40;
        EngineRig rig(kRate, opt);
        const int week = rig.traj.week;
        long allocs = 0;
        double updateSum = 0, catchUpMax = 0;
        long updates = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long k = 0; k < kSamples; ++k) {
            const Sample& s = samples[k];
            // Describes the work waiting for the coming step, so it must be read before that step
            // changes the flags.
            const bool catchingUp = rig.c().cache.revert || rig.tr->correction.newData;
            // Both reads of the allocation counter lie outside the two clock reads and do not add
            // to the step's time.
            const long a0 = g_allocs.load(std::memory_order_relaxed);
            const auto t0 = std::chrono::steady_clock::now();
            nav_proc_ins(rig.ctx.get(), week, s.gyro, s.sow, s.force, static_cast<int>(k), nullptr, 1);
            const auto t1 = std::chrono::steady_clock::now();
            allocs += g_allocs.load(std::memory_order_relaxed) - a0;
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
            stepNs[k] = ns;
            // Tested before the responder's poll, so that the time is booked to the step after
            // which the update is pending.
            if (rig.tr->update.newData) {
                updateSum += ns;
                ++updates;
            }
            if (catchingUp) catchUpMax = std::max(catchUpMax, ns);
            rig.mainApp.poll();
            rig.mainApp.epoch();
        }
        // Covers the whole loop with the responder and the clock reads, so it exceeds the sum of
        // the step times.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double sum = 0;
        for (double v : stepNs) sum += v;
        const double mean = sum / kSamples;
        std::vector<double> sorted = stepNs;
        std::sort(sorted.begin(), sorted.end());
        state.counters["replay_s"] = wall;
        // The samples span 3,600 s; a replay of 36 s would give 100.
        state.counters["x_realtime"] = 3600.0 / wall;
        state.counters["step_mean_us"] = mean / 1000.0;
        // 720,000 x 0.999 is about index 719,280, which leaves some 720 samples at or above this
        // value.
        state.counters["step_p999_us"] = sorted[static_cast<size_t>(kSamples * 0.999)] / 1000.0;
        state.counters["step_max_us"] = sorted.back() / 1000.0;
        // Guards against a division by zero when no step had an update pending.
        state.counters["update_x_mean"] = updates ? updateSum / updates / mean : 0.0;
        state.counters["catchup_max_x_mean"] = catchUpMax / mean;
        state.counters["allocs_per_sample"] = static_cast<double>(allocs) / kSamples;
        state.counters["lost"] = rig.c().cache.lost;
        state.counters["nav_state"] = rig.ins().procState;
        state.counters["pos_err_m"] = rig.posError();
    }
}
BENCHMARK(BM_InsHourAt200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
