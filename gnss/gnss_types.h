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

// System bits.
constexpr int SYS_NONE = 0x00;
constexpr int SYS_GPS = 0x01;
constexpr int SYS_SBS = 0x02;
constexpr int SYS_GLO = 0x04;
constexpr int SYS_GAL = 0x08;
constexpr int SYS_QZS = 0x10;
constexpr int SYS_CMP = 0x20;  // BeiDou
constexpr int SYS_IRN = 0x40;  // NavIC
constexpr int SYS_LEO = 0x80;
constexpr int SYS_ALL = 0xFF;

constexpr int MAXSAT = 198;  // satellite numbers 1-198
constexpr int MAXCODE = 55;  // observation codes 1-55

// Signal-to-noise mask: enable flags (rover, base station) and, for each of the
// three observation slots, thresholds in dB-Hz at elevations 5, 15, ..., 85 deg.
struct SnrMask {
    int32_t ena[2];
    double mask[3][9];
};

// Processing options.  Only the fields the foundation library reads are here so
// far; the positioning modules add theirs.
struct ProcessingOptions {
    int32_t systems;                      // enabled system bits
    SnrMask snr_mask;                     // read by testsnr
    uint8_t excluded_satellites[MAXSAT];  // per satellite - 1: 0 default, 1 excluded, 2 included
};
