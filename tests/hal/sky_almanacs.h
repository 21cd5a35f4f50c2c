// Almanacs of the synthetic constellation for tests of the visibility update: the
// scenario's ephemerides valid at a time, taken as almanacs and written into an
// almanac table (198 entries of 112 bytes, entry n for satellite n + 1).
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"

namespace module_test {

// Fills the table: with `only` empty every satellite of nav that has an ephemeris,
// otherwise just those satellite numbers; the rest are empty (week -1).
inline void SkyAlmanacs(const NavData* nav, void* almanacTable, std::initializer_list<int> only = {}) {
    Almanac* alm = static_cast<Almanac*>(almanacTable);
    for (int sat = 1; sat <= kMaxSat; sat++) {
        Almanac& a = alm[sat - 1];
        clearAlmanac(&a);
        a.week = -1;
        bool wanted = only.size() == 0;
        for (int s : only) wanted = wanted || s == sat;
        const Ephemeris& e = nav->eph[sat - 1];
        if (!wanted || !e.sat) continue;
        a.sat = e.sat;
        a.health = 0;
        a.week = e.week;
        a.toa = e.toe;
        a.toaSeconds = e.toeSeconds;
        a.semiMajorAxis = e.semiMajorAxis;
        a.eccentricity = e.eccentricity;
        a.inclination = e.inclination;
        a.ascendingNode = e.ascendingNode;
        a.perigee = e.perigee;
        a.meanAnomaly = e.meanAnomaly;
        a.ascendingNodeRate = e.ascendingNodeRate;
        a.af0 = e.af0;
    }
}

// The same from a constellation made for t; false when it cannot be made.
inline bool SkyAlmanacsAt(GnssTime t, void* almanacTable, std::initializer_list<int> only = {}) {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    if (!nav) return false;
    const bool ok = GnssScenario_MakeConstellation(t, ConstellationOptions{}, nav);
    if (ok) SkyAlmanacs(nav, almanacTable, only);
    GnssScenario_FreeNav(nav);
    std::free(nav);
    return ok;
}

}  // namespace module_test
