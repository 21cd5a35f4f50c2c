// The almanac pages of the simulated sky (GPS LNAV subframes 4 and 5, BeiDou D1
// subframes 4 and 5 and D2 subframe 5, GLONASS strings 6-15) read back through the
// receiver's own page decoders into the records the scenario states, and those records
// describing the scenario's orbits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/bds_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "nav/nav_records.h"
#include "rcv/kavex.h"
#include "rcv/raw_state.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "scenario_epochs.h"

namespace {

const GnssTime kT = gpst2time(2448, 3 * 86400.0 + 5000.0);

struct Sky {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    std::vector<Almanac> got = std::vector<Almanac>(kMaxSat);
    explicit Sky(GnssTime t = kT) {
        EXPECT_TRUE(GnssScenario_MakeConstellation(t, ConstellationOptions{}, nav));
        for (Almanac& a : got) clearAlmanac(&a);
    }
    ~Sky() {
        GnssScenario_FreeNav(nav);
        std::free(nav);
    }
};

// The record decoded equals the one stated, and its orbit is the ephemeris's to the
// almanac's precision over the next hour.
void ExpectSame(const Almanac& a, const Almanac& want, const Ephemeris& eph) {
    SCOPED_TRACE(satid(want.sat));
    EXPECT_EQ(a.sat, want.sat);
    EXPECT_EQ(a.toaSeconds, want.toaSeconds);
    for (auto [x, y] : {std::pair{a.semiMajorAxis, want.semiMajorAxis},
                        {a.eccentricity, want.eccentricity},
                        {a.inclination, want.inclination},
                        {a.ascendingNode, want.ascendingNode},
                        {a.ascendingNodeRate, want.ascendingNodeRate},
                        {a.perigee, want.perigee},
                        {a.meanAnomaly, want.meanAnomaly},
                        {a.af0, want.af0},
                        {a.af1, want.af1}})
        EXPECT_DOUBLE_EQ(x, y);
    for (double dt : {0.0, 1800.0, 3600.0}) {
        const GnssTime t = timeadd(want.toa, dt);
        double ra[3], re[3], da = 0.0, de[2] = {}, var = 0.0;
        alm2pos(t, &want, ra, &da);
        eph2pos(t, &eph, re, de, &var);
        const double d = std::sqrt((ra[0] - re[0]) * (ra[0] - re[0]) + (ra[1] - re[1]) * (ra[1] - re[1]) +
                                   (ra[2] - re[2]) * (ra[2] - re[2]));
        EXPECT_LT(d, 3000.0) << "dt " << dt;  // the almanac scales: a few hundred metres
        EXPECT_NEAR(da, de[0], 2e-6) << "dt " << dt;
    }
}

// GPS (data id 1: subframe 5 pages 1-24 SVs 1-24, subframe 4 pages 2-5 and 7-10 SVs
// 25-32) and QZSS (data id 3, SV id PRN - 192 on subframe 5; its QZO satellites relative
// to 45 degrees and e 0.06, its GEO-type one, PRN 199, to 0), then page 25 with the week.
TEST(AlmanacPages, GpsAndQzssPagesDecodeIntoTheScenarioOrbits) {
    struct System {
        int sys, firstPrn, lastPrn, dataId, count;
    } systems[] = {{SYS_GPS, 1, 32, 1, 32}, {SYS_QZS, 193, 201, 3, 5}};
    for (const System& y : systems) {
        Sky sky;
        int week = 0;
        const double toa = std::floor(time2gpst(kT, &week) / 4096.0) * 4096.0;
        int pages = 0;
        for (int prn = y.firstPrn; prn <= y.lastPrn; prn++) {
            const int sat = satno(y.sys, prn);
            const Ephemeris& e = sky.nav->eph[sat - 1];
            if (!e.sat) continue;
            Almanac want;
            NavAlm_Kepler(e, week, toa, &want);
            uint8_t frame[30];
            const int sfid = y.sys == SYS_GPS && prn > 24 ? 4 : 5;
            NavFrame_LnavAlm(want, sfid, 1000 + sfid, frame);
            EXPECT_EQ(decode_frame(frame, nullptr, sky.got.data(), nullptr, nullptr, nullptr), 0);
            ExpectSame(sky.got[sat - 1], want, e);
            pages++;
        }
        EXPECT_EQ(pages, y.count);
        uint8_t frame[30];
        NavFrame_LnavAlmRef(5, y.dataId, week, toa, 1005, frame);
        EXPECT_EQ(decode_frame(frame, nullptr, sky.got.data(), nullptr, nullptr, nullptr), 104);
        if (y.sys == SYS_GPS) {  // and the SV configurations
            NavFrame_LnavAlmRef(4, 1, week, toa, 1004, frame);
            EXPECT_EQ(decode_frame(frame, nullptr, sky.got.data(), nullptr, nullptr, nullptr), 100);
        }
        for (int prn = y.firstPrn; prn <= y.lastPrn; prn++) {
            const int sat = satno(y.sys, prn);
            if (!sky.nav->eph[sat - 1].sat) continue;
            const Almanac& a = sky.got[sat - 1];
            EXPECT_EQ(a.week, week % 256) << prn;
            EXPECT_EQ(a.health, 0) << prn;
            if (y.sys == SYS_GPS) {
                EXPECT_EQ(a.svConfig, 1) << prn;
            }
        }
    }
}

TEST(AlmanacPages, BeidouD1AndD2PagesDecodeIntoTheScenarioOrbits) {
    Sky sky;
    int week = 0;
    const double toa = std::floor(time2bdt(gpst2bdt(kT), &week) / 4096.0) * 4096.0;
    uint8_t amEp[63] = {};
    const int sender = 30;  // a MEO satellite sending D1; its AmEpID lets the extended pages in
    struct Page {
        bool d2;
        int fraid, page, prn, amId;
    };
    std::vector<Page> pages;
    for (int p = 1; p <= 24; p++) pages.push_back({false, 4, p, p, 3});
    for (int p = 1; p <= 6; p++) pages.push_back({false, 5, p, 24 + p, 3});
    for (int p = 11; p <= 23; p++) pages.push_back({false, 5, p, 31 + p - 11, 1});
    for (int p = 11; p <= 13; p++) pages.push_back({false, 5, p, 44 + p - 11, 2});
    for (int p = 37; p <= 60; p++) pages.push_back({true, 5, p, p - 36, 3});
    for (int p = 95; p <= 100; p++) pages.push_back({true, 5, p, p - 70, 3});
    int decoded = 0;
    for (const Page& pg : pages) {
        const int sat = satno(SYS_CMP, pg.prn);
        const Ephemeris& e = sky.nav->eph[sat - 1];
        if (!e.sat) continue;  // a PRN the constellation lacks: no page is sent
        Almanac want;
        NavAlm_Kepler(e, week, toa, &want);
        uint8_t frame[38];
        NavFrame_BdsAlm(&want, pg.fraid, pg.page, 600, pg.amId, frame);
        Almanac* got = sky.got.data();
        if (pg.d2)
            decode_bds_d2_subfrm5(frame, got, nullptr, nullptr, 0, amEp, 1);
        else if (pg.fraid == 4)
            decode_bds_d1_subfrm4(frame, got);
        else
            decode_bds_d1_subfrm5(frame, got, nullptr, amEp, sender);
        ExpectSame(sky.got[sat - 1], want, e);
        decoded++;
    }
    EXPECT_EQ(decoded, 36 + 24);  // every GEO, IGSO and MEO; PRN 1-30 by D1 and by D2
    EXPECT_EQ(amEp[sender - 1], 3);
    // Pages 7 and 8 (D2 35 and 36): health and the set's week.
    for (auto [d2, health, ref] : {std::tuple{false, 7, 8}, {true, 35, 36}}) {
        for (Almanac& a : sky.got) a.week = 0;
        uint8_t frame[38];
        for (Almanac& a : sky.got) a.health = -1;
        auto decode = [&, d2 = d2](const uint8_t* f) {
            return d2 ? decode_bds_d2_subfrm5(f, sky.got.data(), nullptr, nullptr, 0, amEp, sender)
                      : decode_bds_d1_subfrm5(f, sky.got.data(), nullptr, amEp, sender);
        };
        NavFrame_BdsAlmRef(5, health, 600, -1, 0.0, 0, frame);
        EXPECT_EQ(decode(frame), 100);
        NavFrame_BdsAlmRef(5, ref, 600, week, toa, 0, frame);
        EXPECT_EQ(decode(frame), 104);
        for (int amId : {1, 2}) {  // the extended health words, PRN 31-43 and 44-56
            NavFrame_BdsAlmRef(5, d2 ? 116 : 24, 600, -1, 0.0, amId, frame);
            EXPECT_EQ(decode(frame), 104);
        }
        for (int prn = 1; prn <= 46; prn++) {
            const int sat = satno(SYS_CMP, prn);
            if (!sky.nav->eph[sat - 1].sat) continue;
            EXPECT_EQ(sky.got[sat - 1].week, week % 256) << prn << (d2 ? " D2" : " D1");
            EXPECT_EQ(sky.got[sat - 1].health, 0) << prn;
        }
    }
}

// GLONASS: every slot's pair of strings through the receiver's almanac decoder; the
// period and inclination are the orbit's, and the satellite (by its ephemeris) crosses
// the equator northward at the node the almanac gives.
TEST(AlmanacPages, GlonassStringsDecodeIntoTheScenarioOrbits) {
    Sky sky;
    GnssTime day = gpst2utc(kT);
    day.time -= (day.time + 10800) % 86400;  // the Moscow day's start (UTC)
    day.sec = 0.0;
    const GnssTime dayGps = utc2gpst(day);
    int slots = 0;
    for (int slot = 1; slot <= 24; slot++) {
        const GloEphemeris& g = sky.nav->geph[slot - 1];
        ASSERT_TRUE(g.sat) << slot;
        GloAlmanacWords w{};
        NavAlm_Glonass(g, dayGps, &w);
        const int n = 6 + 2 * ((slot - 1) % 5);  // the even string that carries the slot
        uint8_t even[11], odd[11], buff[20] = {};
        NavFrame_GloAlm(w, n, even);
        NavFrame_GloAlm(w, n + 1, odd);
        std::memcpy(buff, even, 10);
        std::memcpy(buff + 10, odd, 10);
        GloAlmanac a;
        clearGloAlmanac(&a);
        ASSERT_EQ(decode_glo_almanac(buff, &a), 1) << slot;
        SCOPED_TRACE(slot);
        EXPECT_EQ(a.slot, slot);
        EXPECT_EQ(a.channel, g.frequency);
        EXPECT_EQ(a.health, 1);
        EXPECT_NEAR(a.tau, g.tauN, std::ldexp(1.0, -19));
        // The period of the orbit whose state the ephemeris holds (mean orbit 25,508.2 km +- 2 km).
        const double T = 43200.0 + a.dT;
        const double A = std::cbrt(3.9860044e14 * T * T / (4.0 * M_PI * M_PI));
        EXPECT_NEAR(A, 25508200.0, 2100.0);
        EXPECT_NEAR(a.inclination, 64.8 * M_PI / 180.0, 0.82 * M_PI / 180.0);
        EXPECT_LT(a.eccentricity, 0.0016);
        EXPECT_GE(a.tLambda, 0.0);
        EXPECT_LT(a.tLambda, T);
        // The crossing nearest the ephemeris's time: there the ephemeris is at the equator,
        // northward, at the node's longitude less the Earth's turn since the first crossing.
        const double fromFirst = timediff(g.toe, dayGps) - a.tLambda;
        const double m = std::round(fromFirst / T);
        const GnssTime tn = timeadd(dayGps, a.tLambda + m * T);
        double rs[3], dts = 0.0, var = 0.0, r2[3];
        geph2pos(tn, &g, rs, &dts, &var);
        geph2pos(timeadd(tn, 1.0), &g, r2, &dts, &var);
        EXPECT_LT(std::fabs(rs[2]), 40e3);
        EXPECT_GT(r2[2], rs[2]);
        const double lon = std::atan2(rs[1], rs[0]);
        EXPECT_NEAR(std::remainder(lon - (a.lambda - 7.292115e-5 * m * T), 2.0 * M_PI), 0.0, 0.01);
        slots++;
    }
    EXPECT_EQ(slots, 24);
    // The strings of frame 5 after the almanacs: their numbers only.
    uint8_t s14[11];
    NavFrame_GloAlm(GloAlmanacWords{}, 14, s14);
    uint8_t zero[11] = {};
    EXPECT_EQ(getbitu(s14, 1, 4), 14u);
    EXPECT_EQ(std::memcmp(s14 + 1, zero + 1, 9), 0);
}

// The scenario's messages of one superframe of each system through the receiver's
// navigation dispatch: the GPS superframe from 270,000 s of the week and the BeiDou one
// from 270,000 s BDT (14 s later), 1 Hz epochs, ending before the next superframes'
// pages.  The receiver ends with the almanac of every satellite of the constellation,
// its week settled (BeiDou PRN 31-43 of the extended pages after page 8: their week
// comes with the next page 8 or a GEO's page 36), each describing the orbit of the scenario's
// ephemeris.
TEST(AlmanacPages, OneSuperframeOnTheAirGivesEveryAlmanac) {
    const GnssTime t0 = gpst2time(2448, 269990.0);
    ScenarioConfig cf;
    cf.start = t0;
    const double site[3] = {-2272222.76, 5009087.27, 3218269.77};
    for (int i = 0; i < 3; i++) cf.pos[i] = site[i];
    cf.navMessages = true;
    GnssScenario sc(cf);
    auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    struct Release {
        RawState* raw;
        ~Release() {
            free_raw(raw);
            std::free(raw);
        }
    } release{raw};
    ASSERT_EQ(init_raw(raw, 0), 1);
    raw->flag = 2;
    for (int s = 0; s <= 766; s++) {
        const GnssTime t = timeadd(t0, s);
        SimEpochData out;
        sc.Epoch(ScenarioEpochAt(t), &out);
        std::set<int> channels;
        for (const auto& [ch, bytes] : out.messages) {
            EXPECT_TRUE(channels.insert(ch).second) << "one message a channel and epoch";
            const NavMessage m = NavMessageOf(bytes);
            raw->time = t;
            EXPECT_NE(decode_rawmsg(raw, &m), -1);
        }
    }
    Sky truth(timeadd(t0, 766.0));  // the sets in use at the end
    int bySys[4] = {};
    for (int sat = 1; sat <= kMaxSat; sat++) {
        int prn = 0;
        const int sys = satsys(sat, &prn);
        if (sys != SYS_GPS && sys != SYS_CMP && sys != SYS_GLO && sys != SYS_QZS) continue;
        const bool have = sys == SYS_GLO ? prn <= 24 : truth.nav->eph[sat - 1].sat == sat;
        const bool extended = sys == SYS_CMP && prn > 43;  // group 2 comes the next superframe
        if (!have || extended) continue;
        Almanac a = raw->nav.alm[sat - 1];
        SCOPED_TRACE(satid(sat));
        ASSERT_EQ(a.sat, sat);
        EXPECT_EQ(a.health, 0);
        const int week = sys == SYS_CMP ? 2448 - 1356 : 2448;  // BDT or GPS week
        if (sys == SYS_CMP && prn > 30 && a.week == -1) {      // no week page since its page
            a.week = week;
            a.toa = bdt2gpst(bdt2time(week, a.toaSeconds));
        }
        EXPECT_EQ(a.week, week);
        if (sys == SYS_GLO) {
            // The receiver's Kepler form of the GLONASS almanac: the orbit's size and plane.
            EXPECT_NEAR(a.semiMajorAxis, 25508200.0, 2100.0);
            EXPECT_NEAR(a.inclination, 64.8 * M_PI / 180.0, 0.82 * M_PI / 180.0);
            bySys[2]++;
            continue;
        }
        // The almanac's orbit is the ephemeris's.
        EXPECT_EQ(std::fmod(a.toaSeconds, 4096.0), 0.0);
        const Ephemeris& e = truth.nav->eph[sat - 1];
        for (double dt : {0.0, 3600.0}) {
            const GnssTime t = timeadd(a.toa, dt);
            double ra[3], re[3], da = 0.0, de[2] = {}, var = 0.0;
            alm2pos(t, &a, ra, &da);
            eph2pos(t, &e, re, de, &var);
            EXPECT_LT(std::hypot(ra[0] - re[0], ra[1] - re[1], ra[2] - re[2]), 3000.0) << "dt " << dt;
        }
        bySys[sys == SYS_GPS ? 0 : sys == SYS_CMP ? 1 : 3]++;
    }
    EXPECT_EQ(bySys[0], 32);
    EXPECT_EQ(bySys[1], 36 - 3);
    EXPECT_EQ(bySys[2], 24);
    EXPECT_EQ(bySys[3], 5);
}

}  // namespace
