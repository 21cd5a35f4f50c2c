// The per-system satellite visibility record: seven of them (GPS, GLONASS, SBAS,
// Galileo, BeiDou, QZSS, NavIC) lie in the receiver state, refilled every 10 s by
// the visibility update and read by the SATVIS2 log.
#pragma once

#include <cstdint>
#include <type_traits>

constexpr int kSatVis2Systems = 7;
constexpr int kSatVis2Max = 64;

struct SatVis2Entry {
    uint16_t prn;     // PRN, or the GLONASS slot
    int16_t gloFreq;  // GLONASS frequency channel, 0 for other systems
    uint32_t health;
    double elevation;    // degrees
    double azimuth;      // degrees
    double trueDoppler;  // Hz
    double appDoppler;   // Hz
};

struct SatVis2Record {
    int32_t week;     // GPS week
    double seconds;   // GPS seconds of week
    int32_t system;   // 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC
    int32_t visible;  // 1 once a satellite of the system is placed
    int32_t almanacComplete;
    int32_t count;  // entries used, at most 64
    SatVis2Entry entries[kSatVis2Max];
};
static_assert(std::is_standard_layout_v<SatVis2Record>);
