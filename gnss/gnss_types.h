// Basic records of the GNSS foundation library.
#pragma once

#include <cstdint>
#include <type_traits>

// An instant: whole seconds since 1970-01-01 00:00:00 of the caller's time scale
// (bytes 0-7, a signed 64-bit count; for 1970-2038 the bytes are those of a
// signed 32-bit count followed by four zero bytes) and a fraction of a second.
struct GnssTime {
    int64_t time;
    double sec;
};
static_assert(sizeof(GnssTime) == 16 && std::is_standard_layout_v<GnssTime>);
