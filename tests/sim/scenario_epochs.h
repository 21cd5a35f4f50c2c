// The scenario's epochs as the baseband hands them over: the epoch time of a true GPS
// time, and a navigation message from the 52 bytes the scenario writes.
#pragma once

#include <cmath>
#include <cstdint>

#include "gnss/gtime.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_records.h"

inline SimEpochTime ScenarioEpochAt(GnssTime t) {
    SimEpochTime e{};
    int week = 0;
    const double sow = time2bdt(gpst2bdt(t), &week);
    e.week = static_cast<uint32_t>(week);
    e.second = static_cast<uint32_t>(std::floor(sow));
    e.fraction = static_cast<uint32_t>(std::lround((sow - e.second) * 1e4));
    e.gpsTime = t;
    return e;
}

inline NavMessage NavMessageOf(const NavMsgBytes& b) {
    NavMessage m{};
    for (int i = 0; i < 13; i++)
        m.words[i] = static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
    return m;
}
