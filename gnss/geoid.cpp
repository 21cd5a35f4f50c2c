#include "gnss/geoid.h"

#include <atomic>
#include <cmath>

#include "runtime/trace.h"

GeoidGrid m_geoid{};

namespace {

constexpr double kR2D = 57.29577951308232;
constexpr double kNoData = 200.0;
// Largest row or column index accepted; keeps the node count well inside 64 bits.
constexpr double kMaxIndex = 2147483647.0;

std::atomic<int> g_model{0};

bool hasData(double v) {
    return std::fabs(v) < kNoData;
}  // also false for NaN

// Number of steps between the first and the last node, rounded half away from
// zero; -1 when the header does not describe a usable count.
int64_t stepCount(double lo, double hi, double step) {
    const double n = std::round((hi - lo) / step);
    if (!(n >= 0.0 && n <= kMaxIndex)) return -1;  // negative, NaN or infinite
    return static_cast<int64_t>(n);
}

int64_t clampIndex(double v, int64_t n) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(n)) return n;
    return static_cast<int64_t>(v);  // truncation toward zero
}

double gridUndulation(const GeoidGrid& g, double lat, double lon) {
    if ((g.lonConvention != 0 && g.lonConvention != 1) || !(g.latMin < g.latMax) || !(g.lonMin < g.lonMax) ||
        (g.latMin == 0.0 && g.latMax == 0.0 && g.lonMin == 0.0 && g.lonMax == 0.0) || g.lonStep == 0.0 ||
        g.latStep == 0.0) {
        trace(2, "invalid geoid model\n");
        return 0.0;
    }
    const int64_t nLon = stepCount(g.lonMin, g.lonMax, g.lonStep);
    const int64_t nLat = stepCount(g.latMin, g.latMax, g.latStep);
    if (nLon < 0 || nLat < 0 || g.values == nullptr || g.valueCount != (nLon + 1) * (nLat + 1)) {
        trace(2, "invalid geoid model\n");
        return 0.0;
    }
    if (!(lon >= g.lonMin - g.lonStep && lon <= g.lonMax + g.lonStep && lat >= g.latMin - g.latStep &&
          lat <= g.latMax + g.latStep)) {
        trace(2, "out of geoid model range: lat=%.3f lon=%.3f\n", lat, lon);
        return 0.0;
    }
    const double y = (lat - g.latMin) / g.latStep;
    const double x = (lon - g.lonMin) / g.lonStep;
    // A point up to one full step outside the grid still passes the coverage
    // test; the cell index is held to the grid so no read leaves the array.
    const int64_t j = clampIndex(y, nLat);
    const int64_t i = clampIndex(x, nLon);
    const int64_t j1 = j < nLat ? j + 1 : j;
    int64_t i1 = i;
    if (i < nLon) {
        i1 = i + 1;
    } else if (g.lonMax - g.lonMin + g.lonStep >= 360.0) {
        i1 = 0;  // global grid: the last column is followed by the first
    }
    const int64_t rows = nLat + 1;
    double a = g.values[i * rows + j];
    double b = g.values[i1 * rows + j];
    double c = g.values[i * rows + j1];
    double d = g.values[i1 * rows + j1];
    if (!hasData(a) && !hasData(b) && !hasData(c) && !hasData(d)) return 0.0;
    if (!hasData(a)) a = hasData(b) ? b : hasData(c) ? c : d;
    if (!hasData(b)) b = hasData(a) ? a : hasData(d) ? d : c;
    if (!hasData(c)) c = hasData(a) ? a : hasData(d) ? d : b;
    if (!hasData(d)) d = hasData(b) ? b : hasData(c) ? c : a;

    const double fy = y - static_cast<double>(j);
    const double fx = x - static_cast<double>(i);
    const double n = (1.0 - fy) * (1.0 - fx) * a + (1.0 - fy) * fx * b + fy * (1.0 - fx) * c + fy * fx * d;
    if (!hasData(n)) {
        trace(2, "invalid geoid model: lat=%.3f lon=%.3f h=%.3f\n", lat, lon, n);
        return 0.0;
    }
    return n;
}

}  // namespace

GeoidGrid* GetGeoidValue() {
    return &m_geoid;
}

double geoidh(const double* pos) {
    const double lat = pos[0] * kR2D;
    double lon = pos[1] * kR2D;
    const GeoidGrid& g = m_geoid;
    bool inRange = lat >= -90.0 && lat <= 90.0;
    if (g.lonConvention == 1) {
        inRange = inRange && lon >= -180.0 && lon <= 180.0;
    } else if (g.lonConvention == 0) {
        if (lon < 0.0) lon += 360.0;
        inRange = inRange && lon >= 0.0 && lon <= 360.0;
    }
    if (!inRange) {
        trace(2, "out of range for geoid model: lat=%.3f lon=%.3f\n", lat, lon);
        return 0.0;
    }
    const int model = g_model.load(std::memory_order_relaxed);
    if (model == 4) {
        trace(2, "out of range for gsi geoid: lat=%.3f lon=%.3f\n", lat, lon);
        return 0.0;
    }
    if (model != 0) return 0.0;
    return gridUndulation(g, lat, lon);
}

int opengeoid(int model, const char* file) {
    trace(3, "opengeoid: model=%d file=%s\n", model, file ? file : "");
    g_model.store(model, std::memory_order_relaxed);
    return 1;
}

void closegeoid() {
    trace(3, "closegoid:\n");
    g_model.store(0, std::memory_order_relaxed);
}
