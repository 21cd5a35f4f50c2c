// eci2ecef with and without its time-keyed cache; ecef2pos per call.
#include <benchmark/benchmark.h>

#include "gnss/coord.h"
#include "gnss/gtime.h"

namespace {

GnssTime start() {
    const double ep[6] = {2024, 6, 1, 12, 0, 0};
    return epoch2time(ep);
}

void BM_Eci2EcefCached(benchmark::State& state) {
    const double erp[3] = {1e-6, 2e-6, 0.1};
    const GnssTime t = start();
    double U[9], gmst;
    // This untimed call computes the matrix for t first, so each timed call repeats a time already
    // held and measures only the cached path.
    eci2ecef(t, erp, U, &gmst);
    for (auto _ : state) {
        eci2ecef(t, erp, U, &gmst);
        benchmark::DoNotOptimize(U);
    }
}
BENCHMARK(BM_Eci2EcefCached);

// Every call 1 s after the previous one: always recomputed.
void BM_Eci2EcefUncached(benchmark::State& state) {
    const double erp[3] = {1e-6, 2e-6, 0.1};
    GnssTime t = start();
    double U[9], gmst;
    for (auto _ : state) {
        // One second per pass keeps the time key changing; with a fixed t this would measure the
        // cached path instead.
        t = timeadd(t, 1.0);
        eci2ecef(t, erp, U, &gmst);
        benchmark::DoNotOptimize(U);
    }
}
BENCHMARK(BM_Eci2EcefUncached);

void BM_Ecef2Pos(benchmark::State& state) {
    const double r[4][3] = {
        {-2.7e6, -4.3e6, 3.86e6}, {4.0e6, 1.0e6, 4.9e6}, {6.0e6, 2.0e6, -1.0e6}, {1.2e6, -5.9e6, -2.1e6}};
    double pos[3];
    int i = 0;
    for (auto _ : state) {
        // The mask steps the index through 0, 1, 2, 3 and back to 0, which works because the table
        // has four rows, a power of two.
        ecef2pos(r[i++ & 3], pos);
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(BM_Ecef2Pos);

}  // namespace

BENCHMARK_MAIN();
