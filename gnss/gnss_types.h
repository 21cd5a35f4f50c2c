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

// Processing options (the fields the library's positioning and solution code reads; defaults in
// prcopt_default, gnss/rtk.h).
struct SlotIndex {
    int32_t first;   // observation slot of the first pseudorange
    int32_t second;  // observation slot of the second pseudorange
    uint32_t third;  // third word of the group (kept for the RTK engine)
};

struct ProcessingOptions {
    int32_t mode;           // 0 single, 1 dgps, 2 kinematic, 3 static, 4 moving-base, 5 fixed, 6-8 ppp
    int32_t solution_type;  // 0 forward, 1 backward, 2 combined
    int32_t frequencies;    // 1-6
    int32_t systems;        // enabled system bits
    double elevation_mask;  // rad
    SnrMask snr_mask;       // read by testsnr
    int32_t ephemeris;      // satposs ephemeris option
    int32_t ambiguity_mode;
    int32_t glonass_ambiguity_mode;
    int32_t outlier_reset;  // value of a satellite's outlier-reset counters after a rejected Doppler
    int32_t iono_option;    // 0 off, 1 broadcast, 2 sbas, 3 iono-free, 4 estimation, ...
    int32_t tropo_option;   // 0 off, 1 saastamoinen, 2 sbas, 3 est ztd, 4 est ztd+grad
    int32_t dynamics;
    int32_t tide_correction;
    double code_error[3];                 // error factor, base error (m), elevation-dependent error (m)
    double doppler_error;                 // Hz
    double prediction_noise;              // growth factor of a predicted height's variance
    double velocity_window_max;           // m/s
    double velocity_window_rate;          // m/s per s
    double validation_threshold;          // ambiguity validation threshold
    double code_window;                   // m
    double max_dop;                       // largest accepted GDOP
    double baseline[2];                   // m
    char antenna_type[2][64];             // rover, base
    double antenna_delta[2][3];           // m
    double fixed_position[3];             // ECEF (m)
    uint8_t excluded_satellites[MAXSAT];  // per satellite - 1: 0 default, 1 excluded, 2 included
    int32_t skip_subset_search;
    int32_t constraint_mode;  // 1 height, 3 fixed position, other values none
    SlotIndex slot_index[4];  // clock groups 0-3
    int32_t clock_offset_check;
};
static_assert(std::is_standard_layout_v<ProcessingOptions> && sizeof(SlotIndex) == 12);
