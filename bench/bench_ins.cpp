// INS maths: matmul_r against the GNSS library's matmul on the engine's 3 x 3
// and 3 x 1 operands, with allocations counted; gravity recomputed and cached;
// ecef2geodetic against ecef2pos; the sizes of the INS records.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "gnss/coord.h"
#include "gnss/matrix.h"
#include "ins/igt_cmn.h"
#include "ins/igt_matrix.h"
#include "ins/ins_context.h"

// Every operator new and malloc of the program is counted.

namespace {

// Small matrix, gravity and coordinate routines of the INS code run on fixed operands, some beside
// a counterpart from the GNSS library. Results go through DoNotOptimize so that the compiler
// cannot drop the calls. Where allocations are reported, g_allocs is read before the loop and
// subtracted after it. The last benchmark calculates nothing and only carries two record sizes
// into the report.
const double kA[9] = {0.9, -0.1, 0.2, 0.1, 0.95, -0.3, -0.2, 0.3, 0.9};
// The 3 x 1 cases use just the first three values as their vector.
const double kB[9] = {1.0, 2.0, 3.0, -1.0, 0.5, 0.25, 4.0, -2.0, 1.5};

// M is the number of columns of the right-hand operand; C has room for the larger case, M = 3.
template <int M>
void BM_MatmulR(benchmark::State& state) {
    double C[9];
    const long before = g_allocs.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kA);
        matmul_r("NN", 3, M, 3, 1.0, 0.0, kA, kB, C);
        benchmark::DoNotOptimize(C);
    }
    // A total over the whole loop, not a figure per call, so even a single allocation shows.
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - before);
}
BENCHMARK(BM_MatmulR<1>)->Name("BM_MatmulR_3x3_3x1");
BENCHMARK(BM_MatmulR<3>)->Name("BM_MatmulR_3x3_3x3");

template <int M>
void BM_MatmulGnss(benchmark::State& state) {
    double C[9];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kA);
        // The argument order differs from matmul_r: M is the third dimension here and the second
        // there, and the factor 0.0 follows the operands instead of preceding them.
        matmul("NN", 3, 3, M, 1.0, kA, kB, 0.0, C);
        benchmark::DoNotOptimize(C);
    }
}
BENCHMARK(BM_MatmulGnss<1>)->Name("BM_MatmulGnss_3x3_3x1");
BENCHMARK(BM_MatmulGnss<3>)->Name("BM_MatmulGnss_3x3_3x3");

void BM_MatAddSubR(benchmark::State& state) {
    double C[9];
    const long before = g_allocs.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kA);
        mataddsub_r(kA, kB, 3, 3, -1.0, C);
        benchmark::DoNotOptimize(C);
    }
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - before);
}
BENCHMARK(BM_MatAddSubR);

// matT_r allocates its temporary on every call: shows that the count works.
void BM_MatTR(benchmark::State& state) {
    // matT_r rewrites its argument in place, so it gets a local array and not the constant kA.
    // Each pass transposes the result of the one before.
    double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const long before = g_allocs.load();
    for (auto _ : state) {
        matT_r(A, 3, 3);
        benchmark::DoNotOptimize(A);
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatTR);

// An ECEF position in metres, about 6,365 km from the Earth's centre and so near the surface. The
// gravity and conversion benchmarks share it, which keeps their figures comparable.
const double kR[3] = {4027893.5, 307045.6, 4919474.9};

void BM_GravityRecompute(benchmark::State& state) {
    double cache[8], g[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kR);
        // The flag 1 asks for a recomputation, so the cache may start uninitialised.
        gravity_ecef(kR, cache, 1, g);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_GravityRecompute);

void BM_GravityCached(benchmark::State& state) {
    double cache[8], g[3];
    // The cache has to be filled once with flag 1, because the loop passes 0 and relies on its
    // contents.
    gravity_ecef(kR, cache, 1, g);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kR);
        gravity_ecef(kR, cache, 0, g);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_GravityCached);

void BM_Ecef2Geodetic(benchmark::State& state) {
    double pos[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kR);
        ecef2geodetic(kR, pos);
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(BM_Ecef2Geodetic);

void BM_Ecef2Pos(benchmark::State& state) {
    double pos[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kR);
        ecef2pos(kR, pos);
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(BM_Ecef2Pos);

void BM_RecordSizes(benchmark::State& state) {
    // The library reports an error for a benchmark that never runs its loop, so there is one even
    // though only the counters matter.
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
    state.counters["nav_context_bytes"] = static_cast<double>(sizeof(nav_context));
    state.counters["ins_state_bytes"] = static_cast<double>(sizeof(ins_state));
}
BENCHMARK(BM_RecordSizes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
