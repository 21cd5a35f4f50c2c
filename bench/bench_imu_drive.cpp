// The simulated IMU chip in motion: nanoseconds per sample of the vehicle's truth
// through the sensor model (words of a circle with noise), and per sample into the
// attached chip (words set under the chip's lock), against the 5,000 us period of
// a 200 Hz chip.
#include <benchmark/benchmark.h>

#include "sim/imu_drive.h"
#include "sim/imu_sim.h"

namespace {

SimImuDriveConfig circle() {
    SimImuDriveConfig c;
    SimVehicle_ParseMotion("circle 50 10 30", &c.vehicle.trajectory);
    c.vehicle.trajectory.lat = 35.25;
    c.vehicle.trajectory.lon = 115.5;
    c.model.rate = 200.0;
    c.model.gyroIncrement = c.model.accIncrement = true;
    c.model.gyroScale = 5.8516723170686385e-09;
    c.model.accScale = 4.6566128730773926e-08;
    c.model.axes[0] = 3;
    c.model.axes[1] = 1;
    c.model.axes[2] = 5;
    c.options.gyroNoise = 1e-4;
    c.options.accNoise = 2e-3;
    return c;
}

void BM_ImuDriveWords(benchmark::State& state) {
    const SimImuDriveConfig c = circle();
    uint64_t rng = 1;
    long k = 0;
    int32_t g[3], a[3];
    ImuGenTruth t;
    for (auto _ : state) {
        SimImuDrive_Words(c, k++, &rng, g, a, &t);
        benchmark::DoNotOptimize(g);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ImuDriveWords);

void BM_ImuDriveWordsIntoTheChip(benchmark::State& state) {
    SimImuConfig chip;
    chip.chip = SimImuChip::Adis;
    BoardSim_ImuAttach(chip);
    const SimImuDriveConfig c = circle();
    uint64_t rng = 1;
    long k = 0;
    int32_t g[3], a[3];
    ImuGenTruth t;
    for (auto _ : state) {
        SimImuDrive_Words(c, k++, &rng, g, a, &t);
        BoardSim_ImuSetMotion(g, a);
    }
    BoardSim_ImuAttach(SimImuConfig{});
}
BENCHMARK(BM_ImuDriveWordsIntoTheChip);

}  // namespace

BENCHMARK_MAIN();
