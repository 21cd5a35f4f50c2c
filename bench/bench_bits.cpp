// Bit-field and CRC-24Q throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gnss/bits.h"

namespace {

// Times bit-field reads, 32-bit field writes and CRC-24Q over pseudo-random bytes that each
// benchmark draws from a fixed seed before its timed loop, so repeated runs work on the same data.
std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// One field per iteration, at positions and lengths that vary like a message decoder's.
void BM_getbitu(benchmark::State& state) {
    auto buf = randomBytes(1024);
    int pos = 0, len = 1;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += getbitu(buf.data(), pos, len);
        // The mask keeps pos below 4096, so with len at most 32 no read goes past bit 4126 of the
        // buffer's 8192; the first positions are 0, 1, 3, 6.
        pos = (pos + len) & 4095;
        len = len == 32 ? 1 : len + 1;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_getbitu);

void BM_setbitu32(benchmark::State& state) {
    auto buf = randomBytes(1024);
    int pos = 0;
    uint32_t v = 0x12345678u;
    for (auto _ : state) {
        setbitu(buf.data(), pos, 32, v);
        // 37 is odd, so the writes start at all 4096 positions, and so at each bit alignment,
        // before the sequence repeats.
        pos = (pos + 37) & 4095;
        v = v * 1664525u + 1013904223u;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_setbitu32);

void BM_crc24q(benchmark::State& state) {
    auto buf = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(rtk_crc24q(buf.data(), static_cast<int>(buf.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_crc24q)->Arg(64)->Arg(1029)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
