// Geoid look-up and Gauss-Krueger projection cost per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gnss/geoid.h"
#include "gnss/projection.h"

namespace {

// Two timing loops in which a counter k moves the test position from call to call, so that the
// figure is not the cost of one repeated input. The geoid loop runs while a GlobalGrid lives: its
// constructor installs a synthetic grid in the record behind GetGeoidValue and its destructor
// clears that record. The projection loop has to call SetCoordinate before its first CalcGaussXY,
// and the benchmark argument picks both the ellipsoid and the shift.
constexpr double kD2R = 0.017453292519943;

// A global 0.25-degree grid like the one loaded at start-up.
struct GlobalGrid {
    // The shared record holds a pointer into this vector, so the vector must not be resized and
    // must outlive each look-up.
    std::vector<float> values;
    GlobalGrid() {
        // These are counts of steps, and both ends are nodes: 1439 x 0.25 = 359.75 degrees and 720
        // x 0.25 = 180 degrees, which gives 1440 x 721 = 1,038,240 values.
        const int nLon = 1439, nLat = 720;
        values.resize(static_cast<size_t>(nLon + 1) * (nLat + 1));
        for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(40.0 * std::sin(k * 1e-3));
        GeoidGrid* g = GetGeoidValue();
        std::memset(g, 0, sizeof *g);
        g->lonConvention = 0;
        g->lonMin = 0.0;
        g->lonMax = 359.75;
        g->latMin = -90.0;
        g->latMax = 90.0;
        g->lonStep = 0.25;
        g->latStep = 0.25;
        g->values = values.data();
        g->valueCount = static_cast<int64_t>(values.size());
    }
    // The destructor body runs before the vector is freed, so the record never points to released
    // memory.
    ~GlobalGrid() { std::memset(GetGeoidValue(), 0, sizeof(GeoidGrid)); }
};

void BM_geoidh(benchmark::State& state) {
    GlobalGrid grid;
    double pos[3] = {0.0, 0.0, 0.0};
    int k = 0;
    for (auto _ : state) {
        // Latitudes run from -80 to 79 degrees. The extra 1e-4 rad, about 0.006 degree, moves the
        // point off the grid nodes that whole degrees would hit.
        pos[0] = (-80.0 + (k % 160)) * kD2R + 1e-4;
        pos[1] = (-179.0 + (k * 7 % 358)) * kD2R + 1e-4;
        benchmark::DoNotOptimize(geoidh(pos));
        ++k;
    }
}
BENCHMARK(BM_geoidh);

// Classical series (no datum shift) and Krueger series (with a shift, moved
// through ECEF onto the Krassovsky ellipsoid).
void BM_CalcGaussXY(benchmark::State& state) {
    const bool shifted = state.range(0) != 0;
    SetCoordinate(0, shifted ? 4 : 1);
    double pos[3] = {0.6, 2.0, 50.0}, ne[2];
    int k = 0;
    for (auto _ : state) {
        pos[0] = (20.0 + (k % 40)) * kD2R;
        CalcGaussXY(ne, pos, shifted ? 15.0 : 0.0, shifted ? -120.0 : 0.0, shifted ? -60.0 : 0.0, 0.0);
        benchmark::DoNotOptimize(ne);
        ++k;
    }
    state.SetLabel(shifted ? "Krassovsky, datum shift, Krueger series" : "CGCS2000, classical series");
}
BENCHMARK(BM_CalcGaussXY)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
