// Records the module shares with MainApp's INS filter: the INS configuration
// ins_config (inside the configuration copy at +240) and the transfer record
// igt_transfer (shared channel 2).  Little-endian, doubles 8-byte aligned; the
// layouts are fixed by MainApp, so every size and offset is asserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Receiver clock record: the clock estimate MainApp sends with each correction,
// kept by the INS instance to predict the clock bias at update times.
struct ClockBiasRecord {
    int32_t state;   // below 3 no estimate, 3 held, 4 held with its millisecond step applied
    uint8_t pad4[4];
    double refTime;  // seconds of week
    double bias;     // s
    double drift;    // s/s
};
static_assert(sizeof(ClockBiasRecord) == 32 && std::is_standard_layout_v<ClockBiasRecord>);
static_assert(offsetof(ClockBiasRecord, refTime) == 8 && offsetof(ClockBiasRecord, bias) == 16 &&
              offsetof(ClockBiasRecord, drift) == 24);
