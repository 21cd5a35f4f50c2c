// Acceptance test of a newly decoded broadcast ephemeris against the receiver
// time and the held one, and consistency tests between two ephemerides or an
// ephemeris and an almanac.
#pragma once

#include "gnss/records.h"

struct RawState;

// 1 accept (the caller stores it), 0 reject.  system: the caller's system code
// (GPS 1, also for QZSS; Galileo 8; BeiDou 32; NavIC 64).  A null raw or GLONASS
// (4) gives 0.
int CheckEphData(RawState* raw, int sat, Ephemeris eph, int system);
// 0 when the held ephemeris of sat (GLONASS: the slot's entry) has this health,
// else 1, and a non-zero new health is written into the held record.
int CheckSvhInToeNoChange(RawState* raw, int sat, int health);

// 1 consistent, 0 inconsistent, 2 not comparable.
int CheckEph(const Ephemeris* a, const Ephemeris* b);
int CheckGloEph(const GloEphemeris* a, const GloEphemeris* b);
int CheckAlm(const Almanac* m, const Ephemeris* e);
int CheckGloAlm(const Almanac* m, const GloEphemeris* g);

// The previous-ephemeris store is empty in this system.
void ClearLastEph();
Ephemeris* GetLastEph(int sat);
int UpdateSatSvh(int sat, int health);
