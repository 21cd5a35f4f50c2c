// The synthetic constellation: orbits of each kind where they belong, a sky worth
// tracking, renewals without jumps, broadcast scales shown by a round trip through
// the ICD encoders of tests/nav/tools and the navigation decoders, and the
// navigation block file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../nav/nav_test_util.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "platform/settings.h"
#include "run_command.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "temp_dir.h"
#include "nav_lines.h"

namespace {
using navlines::GloLine;
using navlines::KeplerLine;

// Multiplying by it turns radians into degrees and dividing turns degrees into radians, so 10.0 /
// kR2D is ten degrees as an angle in radians.
constexpr double kR2D = 180.0 / 3.141592653589793;
// A site at 30.5 N 114.4 E.
constexpr double kSite[3] = {-2272222.76, 5009087.27, 3218269.77};

// A fixed instant keeps the counts and bounds below repeatable. It lies 3 * 86400 + 5000 = 264200
// s into GPS week 2448, and the renewal test derives its boundaries from that number.
GnssTime TestTime() {
    return gpst2time(2448, 3 * 86400.0 + 5000.0);  // December 2026
}

// Sole owner of a zeroed NavData. The destructor lets GnssScenario_FreeNav release what the record
// holds before the record itself is freed; the other order would read freed memory. Pass the raw
// pointer on and do not copy the struct, since a copy would free the same block again.
struct Nav {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ~Nav() {
        GnssScenario_FreeNav(nav);
        std::free(nav);
    }
};

// Position and clock of one satellite at t, with t given for both time arguments. True needs three
// things: satpos succeeds, the health word is 0, and x or y is non-zero, so a result left at zero
// does not count as a satellite. rs must have room for six values and dts for two.
bool SatState(GnssTime t, int sat, const NavData* nav, double* rs, double* dts) {
    double var;
    int svh = 0;
    return satpos(t, t, sat, 0, nav, rs, dts, &var, &svh, nullptr) && svh == 0 &&
           (rs[0] != 0.0 || rs[1] != 0.0);
}

TEST(Constellation, EachKindOfOrbitWhereItBelongsAndASkyWorthTracking) {
    Nav n;
    const GnssTime t = TestTime();
    ASSERT_TRUE(GnssScenario_MakeConstellation(t, ConstellationOptions{}, n.nav));
    // One row per orbit type: a PRN range, the expected distance from the Earth's centre with its
    // tolerance, and the exact number of usable satellites in that range.
    struct Kind {
        int sys, prnLo, prnHi;
        double radiusKm, withinKm;
        int count;
    };
    // BeiDou takes three rows because its medium orbits and its two kinds of 42164 km orbit share
    // one system code. The 3500 km allowed for QZSS leaves room for eccentric orbits, whose radius
    // swings over the day. The counts add up to 121, the same total the round trip test expects as
    // 97 Keplerian and 24 GLONASS sets.
    const Kind kinds[] = {{SYS_GPS, 1, 32, 26560, 500, 32},  {SYS_GAL, 1, 36, 29600, 100, 24},
                          {SYS_CMP, 19, 46, 27906, 100, 24}, {SYS_CMP, 1, 5, 42164, 100, 5},
                          {SYS_CMP, 6, 16, 42164, 400, 7},   {SYS_QZS, 193, 199, 42164, 3500, 5},
                          {SYS_GLO, 1, 24, 25508, 100, 24}};
    double geo[3];
    ecef2pos(kSite, geo);
    // Keyed by system and not by row, so the three BeiDou rows add into one figure.
    std::map<int, int> visible;
    for (const Kind& k : kinds) {
        int count = 0;
        for (int prn = k.prnLo; prn <= k.prnHi; prn++) {
            const int sat = satno(k.sys, prn);
            double rs[6], dts[2];
            // A PRN without a usable set is passed over here without a failure; the exact count
            // after the loop is what reports it.
            if (!SatState(t, sat, n.nav, rs, dts)) continue;
            count++;
            // rs is in metres and the table in kilometres, hence the division by 1e3.
            const double r = std::sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) / 1e3;
            EXPECT_NEAR(r, k.radiusKm, k.withinKm) << satid(sat);
            EXPECT_LT(std::fabs(dts[0]), 1e-3) << satid(sat);
            double e[3], azel[2];
            // geodist has to run first: it fills e with the line of sight from the site, which
            // satazel then turns into azimuth and elevation using the site's geodetic position.
            geodist(rs, kSite, e);
            satazel(geo, e, azel);
            if (azel[1] > 10.0 / kR2D) visible[k.sys]++;
        }
        EXPECT_EQ(count, k.count) << k.sys << " " << k.prnLo;
    }
    // Lower bounds on satellites above ten degrees at the site, checked for each system because a
    // total could hide one system that is hardly in view.
    EXPECT_GE(visible[SYS_GPS], 6);
    EXPECT_GE(visible[SYS_GAL], 5);
    EXPECT_GE(visible[SYS_CMP], 12);
    EXPECT_GE(visible[SYS_GLO], 4);
    EXPECT_GE(visible[SYS_QZS], 2);

    // BeiDou GEO stay over their longitudes, QZS-3 over 127 E, all day.
    const double lon[6] = {140.0, 80.0, 110.5, 160.0, 58.75, 127.0};
    // Eight instants, 0 to 21 h after the test time. The constellation is made afresh for each, so
    // every position comes from sets made for that hour and not from one set carried across the
    // day.
    for (double h = 0; h < 24; h += 3) {
        const GnssTime th = timeadd(t, h * 3600.0);
        Nav m;
        ASSERT_TRUE(GnssScenario_MakeConstellation(th, ConstellationOptions{}, m.nav));
        for (int i = 0; i < 6; i++) {
            // The first five entries of lon belong to BeiDou PRNs 1 to 5 in order, the sixth to
            // QZSS PRN 199.
            const int sat = i < 5 ? satno(SYS_CMP, i + 1) : satno(SYS_QZS, 199);
            double rs[6], dts[2], pos[3];
            ASSERT_TRUE(SatState(th, sat, m.nav, rs, dts)) << satid(sat);
            ecef2pos(rs, pos);
            // A plain difference of longitudes is enough because the expected values end at 160
            // degrees, well short of the jump at 180.
            EXPECT_NEAR(pos[1] * kR2D, lon[i], 0.2) << satid(sat) << " +" << h << " h";
            EXPECT_LT(std::fabs(pos[0] * kR2D), 1.6) << satid(sat) << " +" << h << " h";
        }
    }
}

TEST(Constellation, RenewedSetsMeetAtTheirBoundary) {
    // Either side of a renewal the sets give nearly the same satellite: Keplerian
    // systems within the broadcast rounding, GLONASS within its force model's reach
    // from a mean orbit.
    const GnssTime t = TestTime();
    int week = 0;
    // At the test time sow is 264200, and floor(264200 / 7200) is 36, so edge falls at 36 * 7200 +
    // 3600 = 262800 s of the week.
    const double sow = time2gpst(t, &week);
    // Half past an odd GPS hour: the Keplerian sets change; GLONASS changes at :07:30 too.
    const GnssTime edge = gpst2time(week, std::floor(sow / 7200.0) * 7200.0 + 3600.0);
    // Seven and a half minutes past a quarter hour of UTC: the GLONASS sets change.
    GnssTime day{};
    // The GLONASS boundary is worked out in UTC, so edge is converted first and gloEdge converted
    // back. With 18 leap seconds, 01:00:00 GPS time is 3582 s of the UTC day; floor(3582 / 900) is
    // 3, which gives 3 * 900 + 450 = 3150 s, or 00:52:30 UTC.
    const double tod = time2sec(gpst2utc(edge), &day);
    const GnssTime gloEdge = utc2gpst(timeadd(day, std::floor(tod / 900.0) * 900.0 + 450.0));
    Nav before, after, gloBefore, gloAfter;
    // Each constellation is made one second to its side of a boundary, so the two of a pair hold
    // the old and the new sets. Both are then evaluated at the boundary itself, which leaves the
    // change of set as the only difference between the positions.
    ASSERT_TRUE(GnssScenario_MakeConstellation(timeadd(edge, -1.0), ConstellationOptions{}, before.nav));
    ASSERT_TRUE(GnssScenario_MakeConstellation(timeadd(edge, 1.0), ConstellationOptions{}, after.nav));
    ASSERT_TRUE(
        GnssScenario_MakeConstellation(timeadd(gloEdge, -1.0), ConstellationOptions{}, gloBefore.nav));
    ASSERT_TRUE(GnssScenario_MakeConstellation(timeadd(gloEdge, 1.0), ConstellationOptions{}, gloAfter.nav));
    double worstKepler = 0.0, worstGlo = 0.0, worstClock = 0.0;
    for (int sat = 1; sat <= kMaxSat; sat++) {
        const bool glo = satsys(sat, nullptr) == SYS_GLO;
        const GnssTime at = glo ? gloEdge : edge;
        double r1[6], r2[6], d1[2], d2[2];
        if (!SatState(at, sat, glo ? gloBefore.nav : before.nav, r1, d1) ||
            !SatState(at, sat, glo ? gloAfter.nav : after.nav, r2, d2))
            continue;
        if (glo) {
            // Shows that the set really changed across gloEdge. Without a change the two positions
            // would come from the same data and the distance would prove nothing.
            EXPECT_NE(gloBefore.nav->geph[0].iode, gloAfter.nav->geph[0].iode);
        }
        const double d = std::sqrt((r1[0] - r2[0]) * (r1[0] - r2[0]) + (r1[1] - r2[1]) * (r1[1] - r2[1]) +
                                   (r1[2] - r2[2]) * (r1[2] - r2[2]));
        if (glo) {
            worstGlo = std::max(worstGlo, d);
        } else {
            worstKepler = std::max(worstKepler, d);
            // Clock differences are in seconds; times the speed of light they become metres of
            // range, so the 0.2 m bound below is about 0.67 ns.
            worstClock = std::max(worstClock, std::fabs(d1[0] - d2[0]) * 299792458.0);
        }
    }
    EXPECT_LT(worstKepler, 1.0);
    EXPECT_LT(worstClock, 0.2);
    EXPECT_LT(worstGlo, 500.0);
    // Prints the worst cases even on success, so the margin left under the bounds can be read from
    // the test log.
    std::printf("renewal: Keplerian %.3f m, clocks %.3f m, GLONASS %.1f m\n", worstKepler, worstClock,
                worstGlo);
}

// ---- round trip through the encoders and the decoders ----

void ExpectSameTime(GnssTime a, GnssTime b, const std::string& what) {
    // Whole seconds and fraction are compared separately and exactly. Two times that add up to the
    // same instant but are split differently therefore fail.
    EXPECT_EQ(a.time, b.time) << what;
    EXPECT_EQ(a.sec, b.sec) << what;
}

// Compares a decoded set with the one it was encoded from, without tolerance. That can hold only
// if the wanted values already lie on the steps of the broadcast fields, since a value between two
// steps would come back rounded. The satellite number serves for labels and is not compared, so
// callers that care check it themselves.
void ExpectSameEphemeris(const Ephemeris& got, const Ephemeris& want) {
    const std::string id = satid(want.sat);
    const int sys = satsys(want.sat, nullptr);
    // Pointers to members paired with short names let one loop check every floating point field
    // and name the one that differs. A new field of type double needs a row here to be covered.
    const struct {
        const char* name;
        double Ephemeris::*m;
    } doubles[] = {
        {"A", &Ephemeris::semiMajorAxis},
        {"e", &Ephemeris::eccentricity},
        {"i0", &Ephemeris::inclination},
        {"OMG0", &Ephemeris::ascendingNode},
        {"omg", &Ephemeris::perigee},
        {"M0", &Ephemeris::meanAnomaly},
        {"deln", &Ephemeris::meanMotionDelta},
        {"OMGd", &Ephemeris::ascendingNodeRate},
        {"idot", &Ephemeris::inclinationRate},
        {"crc", &Ephemeris::crc},
        {"crs", &Ephemeris::crs},
        {"cuc", &Ephemeris::cuc},
        {"cus", &Ephemeris::cus},
        {"cic", &Ephemeris::cic},
        {"cis", &Ephemeris::cis},
        {"toes", &Ephemeris::toeSeconds},
        {"af0", &Ephemeris::af0},
        {"af1", &Ephemeris::af1},
        {"af2", &Ephemeris::af2},
    };
    for (const auto& d : doubles) EXPECT_EQ(got.*d.m, want.*d.m) << id << " " << d.name;
    EXPECT_EQ(got.groupDelay[0], want.groupDelay[0]) << id;
    EXPECT_EQ(got.groupDelay[1], want.groupDelay[1]) << id;
    EXPECT_EQ(got.iode, want.iode) << id;
    EXPECT_EQ(got.iodc, want.iodc) << id;
    EXPECT_EQ(got.uraIndex, want.uraIndex) << id;
    EXPECT_EQ(got.health, want.health) << id;
    EXPECT_EQ(got.week, want.week) << id;
    ExpectSameTime(got.toe, want.toe, id + " toe");
    ExpectSameTime(got.toc, want.toc, id + " toc");
    ExpectSameTime(got.ttr, want.ttr, id + " ttr");
    // The code field is left out for BeiDou, and the fit interval below is compared for GPS and
    // QZSS alone.
    if (sys != SYS_CMP) {
        EXPECT_EQ(got.code, want.code) << id;
    }
    if (sys == SYS_GPS || sys == SYS_QZS) {
        EXPECT_EQ(got.fitInterval, want.fitInterval) << id;
    }
}

// The parameter says whether the constellation is made with group delays.
class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, EncodedAndDecodedEverySetComesBackTheSame) {
    Nav n;
    ConstellationOptions opt;
    opt.groupDelays = GetParam();
    ASSERT_TRUE(GnssScenario_MakeConstellation(TestTime(), opt, n.nav));
    TempDir dir;
    // One text line per set goes to the encoder script. Entries with satellite number 0 are empty
    // and are skipped.
    std::string input;
    int kepler = 0, glo = 0;
    bool anyDelay = false;
    for (int i = 0; i < kMaxSat; i++) {
        const Ephemeris& e = n.nav->eph[i];
        if (!e.sat) continue;
        input += KeplerLine(e) + "\n";
        kepler++;
        // Gathers over both kinds of set whether a delay is non-zero, so that the check below
        // proves the option took effect in either direction: some delay when it is on, none when
        // it is off.
        anyDelay |= e.groupDelay[0] != 0.0;
    }
    for (int i = 0; i < kNSatGlo; i++) {
        const GloEphemeris& g = n.nav->geph[i];
        if (!g.sat) continue;
        input += GloLine(g) + "\n";
        glo++;
        anyDelay |= g.dTauN != 0.0;
    }
    // GPS 32, Galileo 24, BeiDou 36 (24 + 5 + 7 in the orbit table above) and QZSS 5.
    EXPECT_EQ(kepler, 32 + 24 + 36 + 5);
    EXPECT_EQ(glo, 24);
    EXPECT_EQ(anyDelay, GetParam());
    const std::string in = dir.write("values.txt", input);
    const std::string tool = std::string(RCV_SOURCE_DIR) + "/tests/sim/tools/nav_frames.py";
    std::map<int, std::vector<std::vector<uint8_t>>> frames;
    // The script answers with lines of kind, satellite number and hex bytes. A satellite may have
    // several lines, and appending keeps them in the order printed, which the GPS branch relies
    // on.
    for (const std::string& line : commandLines("/usr/bin/python3 " + tool + " < " + in)) {
        std::istringstream s(line);
        std::string kind, hex;
        int sat = 0;
        s >> kind >> sat >> hex;
        frames[sat].push_back(fromHex(hex));
    }
    ASSERT_EQ(static_cast<int>(frames.size()), kepler + glo) << "the encoder refused a value";
    for (auto& [sat, f] : frames) {
        int prn = 0;
        const int sys = satsys(sat, &prn);
        SCOPED_TRACE(satid(sat));
        if (sys == SYS_GLO) {
            // GLONASS sets are indexed by slot, so PRN 1 is entry 0; the Keplerian array further
            // down is indexed by satellite number less one.
            const GloEphemeris& want = n.nav->geph[prn - 1];
            GloEphemeris got{};
            got.tof = want.tof;  // the reception time the frame times are placed by
            ASSERT_EQ(decode_glostr(f[0].data(), &got), 1);
            for (int k = 0; k < 3; k++) {
                EXPECT_EQ(got.position[k], want.position[k]);
                EXPECT_EQ(got.velocity[k], want.velocity[k]);
                EXPECT_EQ(got.acceleration[k], want.acceleration[k]);
            }
            EXPECT_EQ(got.tauN, want.tauN);
            EXPECT_EQ(got.gammaN, want.gammaN);
            EXPECT_EQ(got.dTauN, want.dTauN);
            EXPECT_EQ(got.sat, want.sat);
            EXPECT_EQ(got.slot, want.slot);
            EXPECT_EQ(got.iode, want.iode);
            EXPECT_EQ(got.health, want.health);
            EXPECT_EQ(got.accuracyIndex, want.accuracyIndex);
            EXPECT_EQ(got.age, want.age);
            EXPECT_EQ(got.mode, want.mode);
            EXPECT_EQ(got.satType, want.satType);
            EXPECT_EQ(got.flags, want.flags);
            ExpectSameTime(got.toe, want.toe, "toe");
            ExpectSameTime(got.tof, want.tof, "tof");
            continue;
        }
        const Ephemeris& want = n.nav->eph[sat - 1];
        Ephemeris got{};
        if (sys == SYS_GPS || sys == SYS_QZS) {
            // GPS and QZSS come as one line per subframe. The three calls fill the same record,
            // each adding its share, and each must return the number of the subframe it was given.
            ASSERT_EQ(f.size(), 3u);
            std::vector<Almanac> alm(kMaxSat);
            for (int k = 0; k < 3; k++) {
                double ion[8], utc[8];
                int leaps = 0;
                EXPECT_EQ(decode_frame(f[k].data(), &got, alm.data(), ion, utc, &leaps), k + 1);
            }
        } else if (sys == SYS_CMP) {
            // Here one line holds all the D1 subframes of the set back to back, so a single call
            // decodes it.
            ASSERT_EQ(decode_bds_d1(f[0].data(), &got, nullptr), 1);
        } else {
            ASSERT_EQ(decode_gal_inav(f[0].data(), &got), 1);
            // The Galileo decoder supplies the satellite number too, so it is checked here;
            // ExpectSameEphemeris does not do it.
            EXPECT_EQ(got.sat, want.sat);
        }
        ExpectSameEphemeris(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(GroupDelays, RoundTrip, ::testing::Bool());

// ---- the navigation block file and the settings ----

TEST(Constellation, ScenarioWritesItsEphemeridesAsEphDat) {
    TempDir dir;
    const std::string root = platformRoot();
    // The root is global to the process. It points into the temporary directory so that the board
    // path /tffs1/eph.dat lands there, and the saved root is put back at the end for the tests
    // that follow.
    platformSetRoot(dir.path());
    ScenarioConfig cf;
    cf.start = TestTime();
    std::memcpy(cf.pos, kSite, sizeof kSite);
    GnssScenario sc(cf);
    ASSERT_TRUE(GnssScenario_WriteNavBlock(&sc, "/tffs1/eph.dat"));
    EXPECT_FALSE(GnssScenario_WriteNavBlock(&sc, "/etc/eph.dat")) << "not a board path";
    const std::string path = dir.file("tffs1/eph.dat");
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The block is followed by 16 bytes: the whole seconds in the first 8 and the fraction as a
    // double in the next 8.
    ASSERT_EQ(bytes.size(), sizeof(NavBlock) + 16);
    // The trailer: the scenario's time.
    GnssTime written{};
    std::memcpy(&written.time, bytes.data() + sizeof(NavBlock), 8);
    std::memcpy(&written.sec, bytes.data() + sizeof(NavBlock) + 8, 8);
    ExpectSameTime(written, cf.start, "trailer");
    // The file loads back as the scenario's own ephemerides.
    Nav back, want;
    ASSERT_TRUE(GnssScenario_LoadNavBlock(path, back.nav));
    ASSERT_TRUE(GnssScenario_MakeConstellation(cf.start, ConstellationOptions{}, want.nav));
    // memcmp also compares padding bytes and unused entries, which works because both records
    // start out zeroed by calloc and are filled in the same way.
    EXPECT_EQ(std::memcmp(back.nav->eph, want.nav->eph, sizeof(Ephemeris) * kMaxSat), 0);
    EXPECT_EQ(std::memcmp(back.nav->geph, want.nav->geph, sizeof(GloEphemeris) * kNSatGlo), 0);
    EXPECT_EQ(std::memcmp(&back.nav->ionUtc, &want.nav->ionUtc, sizeof(IonUtcRecord)), 0);
    EXPECT_EQ(back.nav->ionUtc.ionGps[0], 12 * 0x1p-30);
    // Empty entries as the receiver marks them.
    EXPECT_EQ(back.nav->eph[satno(SYS_IRN, 1) - 1].system, 255);
    // Index 26 lies past the 24 GLONASS slots the constellation fills, so it must be an empty
    // entry.
    EXPECT_EQ(back.nav->geph[26].slot, -1);
    platformSetRoot(root);
}

// The settings' scenario is a real sky: atmosphere, group delays and navigation
// messages on unless their setting turns them off; no truth history is kept.
TEST(Constellation, SettingsChooseTheSyntheticScenarioOfARealSky) {
    // Settings are global as well; each one set in this test is cleared again before it ends.
    platformSetSetting("sim_scenario_nav", "synthetic");
    platformSetSetting("sim_scenario_pos", "-2272222.76,5009087.27,3218269.77");
    GnssScenario* sc = GnssScenario_FromSettings();
    ASSERT_NE(sc, nullptr);
    // The synthetic choice leaves the configuration without navigation data of its own.
    EXPECT_EQ(sc->Config().nav, nullptr);
    EXPECT_TRUE(sc->Config().atmosphere);
    EXPECT_TRUE(sc->Config().groupDelays);
    EXPECT_TRUE(sc->Config().navMessages);
    SimEpochTime e{};
    e.gpsTime = TestTime();
    int week = 0;
    // The epoch is labelled with BeiDou week and second although gpsTime is GPS time. GPS second
    // 264200 becomes 264186, 14 s less, and GPS week 2448 becomes BeiDou week 1092.
    const double sow = time2bdt(gpst2bdt(e.gpsTime), &week);
    e.week = static_cast<uint32_t>(week);
    e.second = static_cast<uint32_t>(sow);
    SimEpochData out;
    sc->Epoch(e, &out);
    EXPECT_GT(out.records.size(), 60u);
    EXPECT_TRUE(sc->TakeTruth().empty());
    GnssScenario_Release(sc);
    const char* const keys[] = {"sim_scenario_atmosphere", "sim_scenario_group_delays",
                                "sim_scenario_nav_messages"};
    // One setting is turned off per round and cleared before the next, so each round also shows
    // that the other two options stay on. The comparisons with k are by text and yield false just
    // for the option that is off.
    for (const char* off : keys) {
        SCOPED_TRACE(off);
        platformSetSetting(off, "0");
        sc = GnssScenario_FromSettings();
        ASSERT_NE(sc, nullptr);
        const std::string k = off;
        EXPECT_EQ(sc->Config().atmosphere, k != keys[0]);
        EXPECT_EQ(sc->Config().groupDelays, k != keys[1]);
        EXPECT_EQ(sc->Config().navMessages, k != keys[2]);
        GnssScenario_Release(sc);
        platformClearSetting(off);
    }
    // A position that is not three numbers must give no scenario at all.
    platformSetSetting("sim_scenario_pos", "here");
    EXPECT_EQ(GnssScenario_FromSettings(), nullptr);
    for (const char* k : {"sim_scenario_nav", "sim_scenario_pos"}) platformClearSetting(k);
}

// A block file's BeiDou sets (here with toe and toc 14 s before the GPS hour, off the
// 8 s grid of the D1 fields, and values between the fields' steps): the satellites fly
// what their D1 frames carry, so the set decoded from the frames is the scenario's own
// field by field, times included, and the orbits and clocks stay the file's.
TEST(Constellation, BlockFileBdsSetsDecodeBackFromTheirFramesAndFlyTheFilesOrbits) {
    const std::string file = std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/pntpos/nav.bin";
    platformSetSetting("sim_scenario_nav", file.c_str());
    platformSetSetting("sim_scenario_pos", "-2244907.763911,4706547.002970,3660586.527572");
    GnssScenario* sc = GnssScenario_FromSettings();
    ASSERT_NE(sc, nullptr);
    TempDir dir;
    const std::string flownPath = dir.file("flown.dat");
    // Writes out the sets as the scenario flies them, which may differ from the input file by the
    // rounding to the D1 fields. Both files are loaded below and compared.
    ASSERT_TRUE(sc->WriteNavBlock(flownPath));
    GnssScenario_Release(sc);
    for (const char* k : {"sim_scenario_nav", "sim_scenario_pos"}) platformClearSetting(k);
    Nav flown, given;
    ASSERT_TRUE(GnssScenario_LoadNavBlock(flownPath, flown.nav));
    ASSERT_TRUE(GnssScenario_LoadNavBlock(file, given.nav));
    int compared = 0;
    // PRNs 1 to 5 and 59 up are the geostationary satellites, which send D2 pages; these are the
    // ones that send D1.
    for (int prn = 6; prn <= 58; prn++) {
        const int sat = satno(SYS_CMP, prn);
        const Ephemeris& want = flown.nav->eph[sat - 1];
        const Ephemeris& file0 = given.nav->eph[sat - 1];
        if (!file0.sat) continue;
        SCOPED_TRACE(satid(sat));
        ASSERT_EQ(want.sat, sat);
        // Frames sent from 600 s before toe, as the scenario sends them.
        int week = 0;
        // The time of toe is cut down to a whole 30 s, the length of a D1 frame, and set back by
        // 600 s. For a toe at BeiDou second 7176 that is 239 * 30 - 600 = 6570.
        const int sow1 = 30 * static_cast<int>(time2bdt(gpst2bdt(want.toe), &week) / 30.0) - 600;
        std::vector<uint8_t> row(3 * kBdsSlotBytes, 0);
        // The subframes lie in consecutive slots of kBdsSlotBytes, the layout decode_bds_d1 reads,
        // and are timed 6 s apart.
        for (int fr = 1; fr <= 3; fr++)
            NavFrame_BdsD1Eph(want, fr, sow1 + 6 * (fr - 1), nullptr, row.data() + (fr - 1) * kBdsSlotBytes);
        Ephemeris got{};
        ASSERT_EQ(decode_bds_d1(row.data(), &got, nullptr), 1);
        got.sat = want.sat;
        Ephemeris expect = want;
        // The decoder takes the transmission time from the frames, and these start at sow1, so the
        // expected record gets that time in place of the one stored in the set.
        expect.ttr = bdt2gpst(bdt2time(week, sow1));
        ExpectSameEphemeris(got, expect);
        for (double dt : {-3600.0, 0.0, 3600.0}) {
            // The times are offsets from the file's own toe, and eph2pos is called on each set
            // directly, so both orbits are taken at the same instant with no selection of a set in
            // between.
            const GnssTime t = timeadd(file0.toe, dt);
            double r1[3], r2[3], c1 = 0, c2 = 0, v = 0;
            eph2pos(t, &file0, r1, &c1, &v);
            eph2pos(t, &want, r2, &c2, &v);
            EXPECT_LT(std::hypot(r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]), 0.5) << dt;
            EXPECT_LT(std::fabs(c1 - c2) * 299792458.0, 0.05) << dt;
        }
        compared++;
    }
    // Fixes the number of satellites compared, so that entries skipped by mistake cannot let the
    // test pass on fewer.
    EXPECT_EQ(compared, 40);
}

}  // namespace
