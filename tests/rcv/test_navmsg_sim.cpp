// The simulated scenario's navigation messages through the navigation dispatch: one
// RawState takes every message of the master side's epochs (1 Hz, 80 s) and ends
// with the ephemeris of every placed GPS, QZSS, Galileo, GLONASS and BeiDou satellite
// (the GEOs' from D2 subframe 1) equal to the scenario's set, the GPS ionosphere/UTC
// page, GLONASS string 5 and a set of Galileo almanacs read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/kavex.h"
#include "rcv/raw_state.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "../sim/scenario_epochs.h"

namespace {

// GPS week 2448, 264,480 s: no renewal of the synthetic sets within the run; subframe 4
// of frame 8,817 (page 18 of the 25-frame cycle) on the air at 264,528-264,534 s.
const GnssTime kT0 = gpst2time(2448, 264480.0);

TEST(NavMessagesOnTheSim, EphemeridesOfEveryPlacedSatelliteDecode) {
    ScenarioConfig cf;
    cf.truthRows = 100000;
    cf.start = kT0;
    const double site[3] = {-2272222.76, 5009087.27, 3218269.77};
    for (int i = 0; i < 3; i++) cf.pos[i] = site[i];
    cf.navMessages = true;
    GnssScenario sc(cf);
    auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    ASSERT_EQ(init_raw(raw, 0), 1);
    raw->flag = 2;
    std::set<int> placed;
    std::map<int, int> channelOf;
    std::map<int, int> results;
    std::map<int, int> messagesPerSat;
    for (int s = 0; s <= 80; s++) {
        const GnssTime t = timeadd(kT0, s);
        SimEpochData out;
        sc.Epoch(ScenarioEpochAt(t), &out);
        SimEpochData slave;
        SimEpochTime st = ScenarioEpochAt(t);
        st.side = 1;
        sc.Epoch(st, &slave);
        EXPECT_TRUE(slave.messages.empty()) << "the slave side sends none";
        for (const ScenarioTruth& r : sc.TakeTruth())
            if (r.side == 0) placed.insert(r.sat);
        std::set<int> channelsNow;
        for (const auto& [ch, bytes] : out.messages) {
            EXPECT_TRUE(channelsNow.insert(ch).second) << "one message a channel and epoch";
            const NavMessage m = NavMessageOf(bytes);
            raw->time = t;
            const int r = decode_rawmsg(raw, &m);
            results[r]++;
            const int sat = raw->ephsat;
            if (r == 2 && sat > 0) {
                auto [it, fresh] = channelOf.emplace(sat, ch);
                EXPECT_EQ(it->second, ch) << "one channel a satellite";
                (void)fresh;
            }
        }
    }
    EXPECT_EQ(results[-1], 0) << "no message rejected";
    NavData* truth = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(kT0, ConstellationOptions{}, truth));
    int checked = 0;
    int bySys[5] = {};
    for (int sat : placed) {
        int prn = 0;
        const int sys = satsys(sat, &prn);
        const bool wanted = sys == SYS_GPS || sys == SYS_QZS || sys == SYS_GAL || sys == SYS_CMP;
        if (!wanted) continue;
        const Ephemeris& want = truth->eph[sat - 1];
        const Ephemeris& got = raw->nav.eph[sat - 1];
        ASSERT_EQ(got.sat, sat) << satid(sat) << " no ephemeris";
        EXPECT_EQ(got.iode, want.iode) << satid(sat);
        EXPECT_EQ(timediff(got.toe, want.toe), 0.0) << satid(sat);
        EXPECT_EQ(timediff(got.toc, want.toc), 0.0) << satid(sat);
        EXPECT_NEAR(got.semiMajorAxis, want.semiMajorAxis, 1e-6) << satid(sat);
        EXPECT_NEAR(got.eccentricity, want.eccentricity, 1e-15) << satid(sat);
        EXPECT_NEAR(got.meanAnomaly, want.meanAnomaly, 1e-12) << satid(sat);
        EXPECT_NEAR(got.ascendingNode, want.ascendingNode, 1e-12) << satid(sat);
        EXPECT_NEAR(got.af0, want.af0, 1e-15) << satid(sat);
        if (sys == SYS_CMP) {
            EXPECT_EQ(got.week, want.week) << satid(sat);
        }
        const bool geo = sys == SYS_CMP && (prn <= 5 || prn >= 59);
        bySys[sys == SYS_GPS ? 0 : sys == SYS_QZS ? 1 : sys == SYS_GAL ? 2 : geo ? 4 : 3]++;
        checked++;
    }
    EXPECT_GE(bySys[0], 6);
    EXPECT_GE(bySys[2], 4);
    EXPECT_GE(bySys[3], 4);
    EXPECT_GE(bySys[4], 4) << "BeiDou GEOs";
    // GLONASS strings 1-4 (numbered by slot, the channel from the slot table).
    int glonass = 0;
    for (int sat : placed) {
        int slot = 0;
        if (satsys(sat, &slot) != SYS_GLO) continue;
        const GloEphemeris& want = truth->geph[slot - 1];
        const GloEphemeris& got = raw->nav.geph[slot - 1];
        ASSERT_EQ(got.sat, sat) << satid(sat) << " no ephemeris";
        EXPECT_EQ(got.iode, want.iode) << satid(sat);
        EXPECT_EQ(got.frequency, want.frequency) << satid(sat);
        EXPECT_EQ(timediff(got.toe, want.toe), 0.0) << satid(sat);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(got.position[i], want.position[i], 1e-6) << satid(sat);
            EXPECT_NEAR(got.velocity[i], want.velocity[i], 1e-9) << satid(sat);
            EXPECT_NEAR(got.acceleration[i], want.acceleration[i], 1e-12) << satid(sat);
        }
        EXPECT_NEAR(got.tauN, want.tauN, 1e-15) << satid(sat);
        EXPECT_NEAR(got.gammaN, want.gammaN, 1e-18) << satid(sat);
        glonass++;
    }
    EXPECT_GE(glonass, 4);
    // String 5: the day number and four-year interval of the Moscow date (2026-12-09).
    EXPECT_EQ(raw->nav.gloN4, 8);
    EXPECT_EQ(raw->nav.gloNA, 1074);
    // Galileo almanac words 7-10 of SVIDs 13-15 (264,486-264,490 and 264,516-264,520 s;
    // SVID 14 holds no satellite).
    EXPECT_GT(results[104], 0);
    for (int svid : {13, 15}) {
        const int sat = satno(SYS_GAL, svid);
        Almanac want;
        NavAlm_Galileo(truth->eph[sat - 1], &want);
        const Almanac& got = raw->nav.alm[sat - 1];
        EXPECT_EQ(got.sat, sat);
        EXPECT_EQ(got.week, want.week);
        EXPECT_EQ(timediff(got.toa, want.toa), 0.0);
        EXPECT_EQ(got.semiMajorAxis, want.semiMajorAxis);
        EXPECT_EQ(got.meanAnomaly, want.meanAnomaly);
        EXPECT_EQ(got.ascendingNode, want.ascendingNode);
        EXPECT_EQ(got.af1, want.af1);
    }
    EXPECT_NE(raw->nav.alm[satno(SYS_GAL, 14) - 1].sat, satno(SYS_GAL, 14));
    // GPS subframe 4 page 18 (the run covers it).
    EXPECT_NEAR(raw->nav.ionUtc.ionGps[0], truth->ionUtc.ionGps[0], 1e-20);
    EXPECT_NEAR(raw->nav.ionUtc.utcGps.utcBias, truth->ionUtc.utcGps.utcBias, 1e-20);
    EXPECT_GT(results[9], 0);
    GnssScenario_FreeNav(truth);
    std::free(truth);
    free_raw(raw);
    std::free(raw);
    std::printf("%d ephemerides checked\n", checked);
}

}  // namespace
