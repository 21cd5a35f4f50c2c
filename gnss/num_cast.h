// Conversions of numbers read from text into narrower fields: out-of-range values are clamped to the
// field's range (NaN gives 0) instead of being converted with undefined results.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>

inline int dint(double v) {
    if (v != v) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

inline uint8_t dbyte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

inline int16_t dshort(double v) {
    if (v != v) return 0;
    if (v <= -32768.0) return INT16_MIN;
    if (v >= 32767.0) return INT16_MAX;
    return static_cast<int16_t>(v);
}

inline float dflt(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}
