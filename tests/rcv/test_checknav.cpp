// Ephemeris and almanac checks and the GPS/QZSS/BeiDou assembly rules that sit on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "rcv/checknav.h"
#include "rcv/kavex.h"
#include "raw_ptr.h"
#include "rcv/raw_state.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"

namespace {

// Gives each test its own receiver state. The tests set its time, flag and held records by hand
// and call the checks directly, without feeding a byte stream.
RawPtr MakeRaw() {
    return NewRaw();
}

// Serves both as the receiver's time and as the reference time of the base ephemeris, so a case's
// offset from it is also its distance from the receiver's clock.
const GnssTime kNow = gpst2time(2448, 3 * 86400.0 + 7200.0);

// Builds a set that passes the checks unless a case changes it. Clearing comes first so that
// fields not set here, such as health, have a defined value; the semi-major axis must be nonzero
// because a zero one is itself a reason for refusal.
Ephemeris Eph(int sat, double toeOffset = 0.0) {
    Ephemeris e;
    clearEphemeris(&e);
    e.sat = static_cast<int16_t>(sat);
    e.iode = 17;
    e.iodc = 17;
    e.semiMajorAxis = 26560e3;
    e.toe = e.toc = timeadd(kNow, toeOffset);
    return e;
}

// Each row alters one copy of the base set and states whether it is taken (1) or refused (0). flag
// 2 stands for a valid receiver time and 1 for a time not valid, which switches off the 7200 s
// limit on toe.
TEST(CheckEphData, Rules) {
    const int gps = satno(SYS_GPS, 5), gal = satno(SYS_GAL, 3), bds = satno(SYS_CMP, 20);
    struct Case {
        const char* name;
        int sat, system, flag;
        bool held;  // the held entry is the base ephemeris
        // Lambdas without captures convert to this plain pointer, which keeps the table a simple
        // aggregate. The change works on the copy under test, never on the held entry.
        void (*change)(Ephemeris*);
        int want;
    } cases[] = {
        {"toe 7200.5 s off, time valid", gps, SYS_GPS, 2, false,
         [](Ephemeris* e) { e->toe = timeadd(kNow, 7200.5); }, 0},
        {"toe 7200.5 s off, time not valid", gps, SYS_GPS, 1, false,
         [](Ephemeris* e) { e->toe = timeadd(kNow, 7200.5); }, 1},
        {"same IODE/IODC and health", gps, SYS_GPS, 2, true, [](Ephemeris*) {}, 0},
        {"same IODE/IODC, new health", gps, SYS_GPS, 2, true, [](Ephemeris* e) { e->health = 1; }, 1},
        {"new IODE", gps, SYS_GPS, 2, true, [](Ephemeris* e) { e->iode = 18; }, 1},
        {"A 0, health 0", gps, SYS_GPS, 2, false, [](Ephemeris* e) { e->semiMajorAxis = 0; }, 0},
        {"A 0, health 0x3F", gps, SYS_GPS, 2, false,
         [](Ephemeris* e) {
             // For GPS a zero axis passes here with health 0x3F and a valid time; the rows before
             // and after take away one of the two conditions and are refused.
             e->semiMajorAxis = 0;
             e->health = 0x3F;
         },
         1},
        {"A 0, health 0x3F, no time", gps, SYS_GPS, 1, false,
         [](Ephemeris* e) {
             e->semiMajorAxis = 0;
             e->health = 0x3F;
         },
         0},
        {"A 0 Galileo", gal, SYS_GAL, 2, false,
         [](Ephemeris* e) {
             // A nonzero health does not rescue a zero axis here as it does in the GPS row above.
             e->semiMajorAxis = 0;
             e->health = 1;
         },
         0},
        {"Galileo toc 1 s later", gal, SYS_GAL, 2, true, [](Ephemeris* e) { e->toc = timeadd(e->toc, 1.0); },
         1},
        {"Galileo same", gal, SYS_GAL, 2, true, [](Ephemeris*) {}, 0},
        {"BeiDou toe 0.5 s apart", bds, SYS_CMP, 2, true, [](Ephemeris* e) { e->toe = timeadd(e->toe, 0.5); },
         0},
        {"BeiDou toe 1.5 s apart", bds, SYS_CMP, 2, true, [](Ephemeris* e) { e->toe = timeadd(e->toe, 1.5); },
         1},
        {"GLONASS code", gps, SYS_GLO, 2, false, [](Ephemeris*) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPtr raw = MakeRaw();
        raw->flag = c.flag;
        raw->time = kNow;
        const Ephemeris base = Eph(c.sat);
        // Rows without a held set leave the entry as MakeRaw made it, so the same-set comparison
        // has nothing to match.
        if (c.held) raw->nav.eph[c.sat - 1] = base;
        Ephemeris e = base;
        c.change(&e);
        EXPECT_EQ(CheckEphData(raw.get(), c.sat, e, c.system), c.want);
        // The check itself writes the new health into the held set. This branch is chosen by the
        // row's text, so renaming that row means changing the string here too.
        if (std::string(c.name) == "same IODE/IODC, new health") {
            EXPECT_EQ(raw->nav.eph[c.sat - 1].health, 1);
        }
    }
    EXPECT_EQ(CheckEphData(nullptr, gps, Eph(gps), SYS_GPS), 0);
    // -EPHALL accepts the same set.
    RawPtr raw = MakeRaw();
    // The same state as the row "same IODE/IODC and health", which gives 0 without the option.
    raw->flag = 2;
    raw->time = kNow;
    raw->nav.eph[gps - 1] = Eph(gps);
    std::strcpy(raw->opt, "-EPHALL");
    EXPECT_EQ(CheckEphData(raw.get(), gps, Eph(gps), SYS_GPS), 1);
}

// The answers are 1 for sets that agree, 0 for sets that contradict each other and 2 for a pair
// that cannot be compared.
TEST(CheckEph, ConsistencyOfTwoSetsAndOfAnAlmanac) {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(kNow, ConstellationOptions{}, nav));
    const int sat = satno(SYS_GPS, 3);
    // Copied by value, so the set does not depend on the constellation's storage.
    Ephemeris a = nav->eph[sat - 1];
    // The set of two hours before, from the same orbit.
    NavData* before = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(timeadd(kNow, -7200.0), ConstellationOptions{}, before));
    Ephemeris b = before->eph[sat - 1];
    // Frees what the constellation holds before the record itself is released; the reverse order
    // would read freed memory.
    GnssScenario_FreeNav(before);
    std::free(before);
    // The comparisons below need a to be the newer set.
    ASSERT_GT(timediff(a.toe, b.toe), 0.0);
    EXPECT_EQ(CheckEph(&a, &b), 1);
    Ephemeris c = b;
    c.af0 += 1e-3;  // 300 km of clock
    EXPECT_EQ(CheckEph(&a, &c), 0);
    // Each variation starts again from b, so that a single difference explains the answer.
    c = b;
    // An unhealthy set is not comparable rather than inconsistent.
    c.health = 1;
    EXPECT_EQ(CheckEph(&a, &c), 2);
    c = b;
    c.toe = timeadd(a.toe, -14400.0);
    EXPECT_EQ(CheckEph(&a, &c), 2) << "4 h older: not comparable";
    // An almanac from the same orbit agrees; one 100 km off does not.
    Almanac m;
    clearAlmanac(&m);
    m.sat = a.sat;
    m.health = 0;
    m.toa = a.toe;
    m.toaSeconds = a.toeSeconds;
    m.week = a.week;
    m.semiMajorAxis = a.semiMajorAxis;
    m.eccentricity = a.eccentricity;
    m.inclination = a.inclination;
    m.ascendingNode = a.ascendingNode;
    m.perigee = a.perigee;
    m.meanAnomaly = a.meanAnomaly;
    m.ascendingNodeRate = a.ascendingNodeRate;
    m.af0 = a.af0;
    m.af1 = a.af1;
    EXPECT_EQ(CheckAlm(&m, &a), 1);
    m.semiMajorAxis += 100e3;
    EXPECT_EQ(CheckAlm(&m, &a), 0);
    // The axis is still 100 km off, yet the answer turns from 0 to 2: the satellite numbers are
    // compared before the orbits.
    m.sat = static_cast<int16_t>(sat + 1);
    EXPECT_EQ(CheckAlm(&m, &a), 2);
    EXPECT_EQ(GetLastEph(sat), nullptr);
    EXPECT_EQ(UpdateSatSvh(sat, 1), 0);
    GnssScenario_FreeNav(nav);
    std::free(nav);
}

TEST(CheckSvh, HealthWrittenIntoTheHeldRecord) {
    RawPtr raw = MakeRaw();
    const int gps = satno(SYS_GPS, 9), glo = satno(SYS_GLO, 4);
    // Each call returns 1 when the health differs from the held one and then stores it. GPS health
    // lives in eph, GLONASS health in geph at slot - 1, so slot 4 is entry 3.
    raw->nav.eph[gps - 1] = Eph(gps);
    EXPECT_EQ(CheckSvhInToeNoChange(raw.get(), gps, 0), 0);
    EXPECT_EQ(CheckSvhInToeNoChange(raw.get(), gps, 3), 1);
    EXPECT_EQ(raw->nav.eph[gps - 1].health, 3);
    raw->nav.geph[3].health = 0;
    EXPECT_EQ(CheckSvhInToeNoChange(raw.get(), glo, 0), 0);
    EXPECT_EQ(CheckSvhInToeNoChange(raw.get(), glo, 1), 1);
    EXPECT_EQ(raw->nav.geph[3].health, 1);
}

TEST(Assembly, AlmanacWeeksAndParameterGates) {
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    raw->time = kNow;
    const int s1 = satno(SYS_GPS, 1), s2 = satno(SYS_GPS, 2), c1 = satno(SYS_CMP, 7);
    raw->nav.alm[s1 - 1].week = 0;
    // Almanac weeks arrive modulo 256: 2448 leaves 144, and the receiver's time picks 144 + 9 *
    // 256 = 2448 again. The BeiDou week 1092 leaves 68.
    raw->nav.alm[s2 - 1].week = 2448 % 256;
    raw->nav.alm[s2 - 1].toaSeconds = 61440;
    raw->nav.alm[c1 - 1].week = 1092 % 256;
    raw->nav.alm[c1 - 1].toaSeconds = 4096;
    update_almtoa(raw.get(), SYS_GPS);
    EXPECT_EQ(raw->ephsat, s1);
    EXPECT_EQ(raw->nav.alm[s1 - 1].week, -1) << "week 0 is marked";
    EXPECT_EQ(raw->nav.alm[s2 - 1].week, 2448);
    EXPECT_EQ(timediff(raw->nav.alm[s2 - 1].toa, gpst2time(2448, 61440)), 0.0);
    EXPECT_EQ(raw->nav.alm[c1 - 1].week, 1092 % 256) << "another system untouched";
    update_almtoa(raw.get(), SYS_QZS);
    EXPECT_EQ(raw->ephsat, satno(SYS_QZS, 193));
    raw->flag = 1;
    update_almtoa(raw.get(), SYS_GPS);
    // Even a week resolved by the earlier call is marked once the time is no longer valid.
    EXPECT_EQ(raw->nav.alm[s2 - 1].week, -1) << "no valid time: every week marked";
    // Subframes 4 and 5 wait for a valid time; a D2 subframe 4 gives 0; a bad id -1.
    EXPECT_EQ(decode_kavexgps(raw.get(), s1, 4), 0);
    // Subframe 1 alone does not complete an ephemeris.
    EXPECT_EQ(decode_kavexgps(raw.get(), s1, 1), 0);
    // With a valid time again, the results below do not come from the time gate. BeiDou PRN 2 is
    // geostationary and so sends D2 messages.
    raw->flag = 2;
    EXPECT_EQ(decode_kavexbds(raw.get(), satno(SYS_CMP, 2), 4), 0);
    EXPECT_EQ(decode_kavexbds_eph(raw.get(), satno(SYS_CMP, 2), 6), -1);
}

}  // namespace
