// A synthetic constellation for the GNSS scenario: GPS (32), Galileo (24), BeiDou
// (5 GEO, 7 IGSO, 24 MEO), QZSS (4 QZO, 1 GEO) and GLONASS (24 slots) on realistic
// orbits, given as broadcast ephemerides whose every field is held at its broadcast
// scale and width, so that encoding them into navigation messages and decoding them
// gives the same records back.
//
// The orbits are fixed Keplerian elements at one reference time; a set valid at t
// puts its reference times on the broadcast grids: GPS, QZSS and Galileo on even
// GPS hours, BeiDou on whole BDT hours, GLONASS on the nearest quarter hour of UTC
// (tb 1-95 of the Moscow day).  Satellite clocks are small offsets and drifts; the
// GPS ionosphere set is a realistic Klobuchar set, the other sets zero.
#pragma once

#include <string>

#include "gnss/records.h"

struct ConstellationOptions {
    int systems = SYS_GPS | SYS_GLO | SYS_GAL | SYS_QZS | SYS_CMP;  // system bits wanted
    // Group delays: TGD (GPS, QZSS), BGD E1/E5a and E1/E5b (Galileo), TGD1 and TGD2
    // (BeiDou), dTauN (GLONASS) non-zero; otherwise all 0.
    bool groupDelays = false;
};

// Fills the lists of nav (198 Ephemeris entries, entry n for satellite n + 1, and 27
// GloEphemeris entries, entry n for slot n + 1, as a navigation block holds them)
// and its ionosphere/UTC record with the set valid at t.  Lists that nav does not
// have are allocated here (release with GnssScenario_FreeNav); false when they
// cannot be.
bool GnssScenario_MakeConstellation(GnssTime t, const ConstellationOptions& options, NavData* nav);

// The GLONASS frequency channel of a slot in the synthetic constellation (-7..6).
int GnssScenario_GloChannel(int slot);

// The navigation block of a store of that layout (entries copied by satellite number
// and GLONASS slot; missing lists leave empty entries).
void GnssScenario_FillNavBlock(const NavData* nav, NavBlock* block);

// Writes the navigation block of nav and the 16-byte time "written" after it (the
// eph.dat layout, 65,896 bytes) to a host path; false when it cannot be written
// whole.
bool GnssScenario_WriteNavFile(const NavData* nav, GnssTime written, const std::string& hostPath);
