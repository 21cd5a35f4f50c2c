// INS epoch cost on the synthetic 200 Hz circle: intake, mechanization and the
// four motion filters, each alone and as the whole epoch (the engine's 5 us
// budget covers the whole INS step), with allocations counted; and the cost of
// the moving-window maximum recomputed over the 200-sample rings.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_dmi.h"
#include "ins/ins_heave.h"
#include "ins/ins_imu.h"
#include "ins/ins_kinetic.h"
#include "ins/ins_mech.h"
#include "sim/imu_gen.h"

// Every operator new and malloc of the program is counted.
namespace {

constexpr double kRate = 200.0;
constexpr long kLap = 12566;  // one lap of the circle at 200 Hz (62.83 s)

struct Sample {
    double gyro[3], force[3];
};

// The circle's body values for one lap; the epochs run on, lap after lap.
struct Circle {
    ImuGenTrajectory tr;
    std::vector<Sample> samples;
    ImuGenTruth start;
    Circle() {
        tr.motion = ImuGenMotion::Circle;
        tr.lat = 45.0;
        tr.lon = 10.0;
        tr.rate = kRate;
        tr.speed = 10.0;
        tr.radius = 100.0;
        tr.sow = 200000.0;
        samples.resize(kLap);
        for (long k = 0; k < kLap; ++k) {
            ImuGenTruth t;
            imu_gen_truth(tr, k, &t);
            std::memcpy(samples[k].gyro, t.gyro, sizeof t.gyro);
            std::memcpy(samples[k].force, t.force, sizeof t.force);
        }
        imu_gen_truth(tr, 0, &start);
    }
};

const Circle& circle() {
    static const Circle c;
    return c;
}

// A navigating instance on the marine profile (so the heave filter runs) with
// two odometer wheels, started at the circle's first sample.
struct Engine {
    ins_config cfg{};
    std::unique_ptr<ins_state> owner = std::make_unique<ins_state>();
    ins_state& ins = *owner;
    long k = 0;

    Engine() {
        DeviceInfo hdr{};
        hardware_etype2info(10, &hdr, 2);
        igt_ins_config(&cfg, 10, &hdr);
        ImuModel& m = cfg.imu;
        m.rate = kRate;
        m.interval = 1.0 / kRate;
        m.gyroIncrement = m.accIncrement = 0;
        m.gyroScale = m.accScale = 1.0;
        m.timeOptions = 0;
        m.axes[0] = 0;
        m.axes[1] = 1;
        m.axes[2] = 2;
        cfg.process.profile = 2;
        cfg.process.timeMode = 0;
        cfg.process.insOn = 1;
        cfg.process.wheelCodes[0] = cfg.process.wheelCodes[1] = 1;
        cfg.arms.wheel[0][0] = 0.8;
        cfg.arms.wheel[1][0] = -0.8;
        igt_config_init_vehicle(&cfg.vehicle);
        igt_config_init_lever_arm(&cfg.arms, &cfg.vehicle);
        igt_config_init_process(&cfg.process, cfg.arms.flags);

        std::memset(&ins, 0, sizeof ins);
        const double ti = time_init(0);
        ins.imu = cfg.imu;
        ins.sample.time = ins.sample.prevTime = ins.sample.inputTime = ti;
        ins.sample.dt = cfg.imu.interval;
        ins_imu_move_aver(&ins, 0, 1);
        ins_motion_filter(&ins, 0, 1);
        ins_straight_motion(&ins, &cfg, 1);
        ins_kinetic_move_aver(&ins, &cfg, 1);
        ins_heave_filter(&ins, &cfg, 1);
        ins_dmi_filter_proc(&ins, &cfg, -1);
        ins.mech.time = ins.mech.prevTime = ti;
        ins.lastUpdateTime = ti;
        ins.odoScale = 1.0;

        const ImuGenTruth& t = circle().start;
        feed();
        ins_imu_proc(&ins, &cfg);
        std::memcpy(ins.mech.att, t.C, sizeof t.C);
        std::memcpy(ins.mech.pos, t.pos, sizeof t.pos);
        std::memcpy(ins.mech.vel, t.vel, sizeof t.vel);
        ins_mech_upt_g(&ins.mech);
        ins_mech_epoch(&ins, 0, 0);
        ins.procState = INS_PROC_NAVIGATING;
    }

    double time() const { return circle().tr.sow + k / kRate; }
    void feed() {
        const Sample& s = circle().samples[k % kLap];
        input_imu_meas(&ins, &cfg, circle().tr.week, s.gyro, time(), s.force, 0, 0, 0);
    }
    void intake() {
        ++k;
        feed();
        ins_imu_proc(&ins, &cfg);
    }
    void mech() {
        ins_mech_upt_g(&ins.mech);
        ins_mech_epoch(&ins, 0, 1);
    }
    void filters(int dmiMode) {
        ins_straight_motion(&ins, &cfg, 0);
        ins_kinetic_move_aver(&ins, &cfg, 0);
        ins_heave_filter(&ins, &cfg, 0);
        ins_dmi_filter_proc(&ins, &cfg, dmiMode);
    }
};

void report(benchmark::State& state, long allocs) {
    state.counters["allocs_per_epoch"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}

// The whole epoch as the engine runs it; the odometer interval closes once a second.
void BM_InsEpochWhole(benchmark::State& state) {
    Engine e;
    const long before = g_allocs.load();
    for (auto _ : state) {
        e.intake();
        e.mech();
        e.filters(e.k % 200 == 0 ? 1 : 0);
        benchmark::DoNotOptimize(e.ins.mech.pos);
    }
    report(state, g_allocs.load() - before);
}
BENCHMARK(BM_InsEpochWhole)->Iterations(1000000);

// Intake alone (storing, preparation, checks, smoother, window statistics).
void BM_InsIntake(benchmark::State& state) {
    Engine e;
    const long before = g_allocs.load();
    for (auto _ : state) {
        e.intake();
        benchmark::DoNotOptimize(e.ins.smoother.out);
    }
    report(state, g_allocs.load() - before);
}
BENCHMARK(BM_InsIntake)->Iterations(1000000);

// Mechanization alone: the sample's time and values written directly.
void BM_InsMechanization(benchmark::State& state) {
    Engine e;
    const long before = g_allocs.load();
    for (auto _ : state) {
        ++e.k;
        const Sample& s = circle().samples[e.k % kLap];
        e.ins.sample.time = e.time();
        std::memcpy(e.ins.sample.gyro, s.gyro, sizeof s.gyro);
        std::memcpy(e.ins.sample.acc, s.force, sizeof s.force);
        e.mech();
        benchmark::DoNotOptimize(e.ins.mech.pos);
    }
    report(state, g_allocs.load() - before);
}
BENCHMARK(BM_InsMechanization)->Iterations(1000000);

// The four filters alone, on a mechanization state moved along by its step.
void BM_InsFilters(benchmark::State& state) {
    Engine e;
    MechState& m = e.ins.mech;
    const long before = g_allocs.load();
    for (auto _ : state) {
        ++e.k;
        m.time = e.time();
        m.step = 1.0 / kRate;
        for (int i = 0; i < 3; ++i) {
            m.posIncrement[i] = m.vel[i] * m.step;
            m.pos[i] += m.posIncrement[i];
        }
        e.filters(e.k % 200 == 0 ? 1 : 0);
        benchmark::DoNotOptimize(e.ins.odometer.distance);
    }
    report(state, g_allocs.load() - before);
}
BENCHMARK(BM_InsFilters)->Iterations(1000000);

// One push into a full 200-sample window, and the maximum's rescan alone.
void BM_ImuAveragePush200(benchmark::State& state) {
    static ImuAverage a{};
    a.lastTime = -1.0;
    a.window = 200;
    double t = 0.0;
    const double x[3] = {0.1, -0.2, 9.8};
    for (int i = 0; i < 400; ++i) imu_move_aver_filter(&a, 0, x, t += 0.005);
    for (auto _ : state) {
        imu_move_aver_filter(&a, 0, x, t += 0.005);
        benchmark::DoNotOptimize(a.maxAbs);
    }
}
BENCHMARK(BM_ImuAveragePush200);

void BM_ImuAverageMaxScan200(benchmark::State& state) {
    static ImuAverage a{};
    for (int j = 0; j < IMU_AVERAGE_RING; ++j)
        for (int i = 0; i < 3; ++i) a.ring[j][i] = std::sin(j * 3.0 + i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.ring);
        double mx[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < 200; ++j)
            for (int i = 0; i < 3; ++i) mx[i] = std::max(mx[i], std::fabs(a.ring[j][i]));
        std::memcpy(a.maxAbs, mx, sizeof mx);
        benchmark::DoNotOptimize(a.maxAbs);
    }
}
BENCHMARK(BM_ImuAverageMaxScan200);

}  // namespace

BENCHMARK_MAIN();
