// Packet ring push and pop of one decoded-epoch record (34,592 bytes), in a ring
// of the data queue's shape (20 slots): outside the shared block and inside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/rng.h"

namespace {

constexpr int kPacket = 34592;
constexpr int kSlots = 20;

void pushPop(benchmark::State& state, bool shared) {
    std::vector<uint8_t> block(static_cast<size_t>(kSlots) * kPacket + 4096);
    PackRng* ring = reinterpret_cast<PackRng*>(block.data());  // header at the block's start
    void* base = shared ? block.data() : nullptr;
    if (shared) KXIPC_SetSHMAddr(block.data());
    if (!PackRng_Create(kSlots, ring, block.data() + 4096, kPacket, base)) {
        state.SkipWithError("create failed");
        return;
    }
    std::vector<uint8_t> in(kPacket, 0x5A), out(kPacket);
    for (auto _ : state) {
        PackRng_Push(ring, in.data(), kPacket);
        PackRng_Pop_Copy(ring, out.data(), kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket * 2);
    if (shared) KXIPC_SetSHMAddr(nullptr);
}

void BM_PackRng_PushPop_Local(benchmark::State& state) {
    pushPop(state, false);
}
void BM_PackRng_PushPop_Shared(benchmark::State& state) {
    pushPop(state, true);
}

// Byte ring of the trace's size: one 80-byte line in and out.
void BM_Rng_Line(benchmark::State& state) {
    Rng* g = rngCreate(262144);
    char line[80] = {};
    char out[80];
    for (auto _ : state) {
        rngBufPut(g, line, sizeof(line));
        benchmark::DoNotOptimize(rngBufGet(g, out, sizeof(out)));
    }
    rngDelete(g);
}

}  // namespace

BENCHMARK(BM_PackRng_PushPop_Local);
BENCHMARK(BM_PackRng_PushPop_Shared);
BENCHMARK(BM_Rng_Line);
BENCHMARK_MAIN();
