// Checksum throughput (bytes per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "runtime/checksum.h"

namespace {

// Measures four checksum routines over pseudo-random buffers, each filled before the timed loop so
// that only the checksum is timed, and reports the result as bytes per second.
std::vector<uint8_t> buffer(size_t n) {
    std::vector<uint8_t> b(n);
    std::mt19937 rng(7);
    // One draw gives one byte, its low 8 bits, so with the fixed seed the 1024-byte buffer equals
    // the start of the 65536-byte one.
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

void BM_CRC32_Bitwise(benchmark::State& state) {
    auto b = buffer(static_cast<size_t>(state.range(0)));
    // This routine takes the length first; the other three take the data pointer first.
    for (auto _ : state)
        benchmark::DoNotOptimize(CalculateBlockCRC32(static_cast<uint32_t>(b.size()), b.data()));
    // Ten passes over 1024 bytes count as 10240, which makes the rates at different sizes
    // comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC32_Table(benchmark::State& state) {
    auto b = buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CalculateCRC32_Vadarod(b.data(), static_cast<int>(b.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC24Q(benchmark::State& state) {
    auto b = buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RunCRC24_Auto(b.data(), static_cast<int>(b.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC16(benchmark::State& state) {
    auto b = buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(CalculateBlockCRC16(b.data(), static_cast<int>(b.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_CRC32_Bitwise)->Arg(1024)->Arg(65536);
// Same sizes as the bitwise run, hence identical input bytes, so the two rates can be compared
// directly.
BENCHMARK(BM_CRC32_Table)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CRC24Q)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CRC16)->Arg(65536);
BENCHMARK_MAIN();
