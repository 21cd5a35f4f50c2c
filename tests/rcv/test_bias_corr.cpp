// Observation corrections: millisecond repair, inter-channel and GLONASS biases,
// the master/slave offset, and the bias-row accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../gnss/pntpos_test_util.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/bias_corr.h"

namespace {

// Checks the routines that correct observations in place, mostly by building small observation
// sets, running one correction and comparing the changed ranges with values worked out by hand.
// Set and Obs supply synthetic data; the EstFromNav fixture supplies a stored epoch with a known
// position and clock for the repairs that need satellite geometry. Several tests cut a range down
// to its sub-millisecond part and expect either the full value back or zero.
constexpr double kC = 299792458.0;
// Metres light travels in one millisecond, the step by which a damaged pseudorange is off.
constexpr double kT = 299792.458;

// Owns the observations in v and shows them as an ObsSet. The count and data pointer are refreshed
// at each access, so a test may edit v between calls, but a pointer from get() goes stale once v
// is resized or reassigned. Capacity equals the count, which leaves no room to append.
struct Set {
    std::vector<ObsData> v;
    ObsSet s{};
    ObsSet* operator->() {
        s.count = static_cast<int>(v.size());
        s.capacity = s.count;
        s.data = v.data();
        return &s;
    }
    ObsSet* get() { return operator->(); }
};

ObsData Obs(int sat, double p0, uint8_t c0 = 1) {
    ObsData d{};
    d.sat = static_cast<uint8_t>(sat);
    d.range[0] = p0;
    d.code[0] = c0;
    return d;
}

TEST(EstPsrMs, L2PYFromL1AndThresholdAtOneMillisecond) {
    Solution sol{};
    Set set;
    ObsData a = Obs(5, 21e6);
    a.code[1] = 20;
    // A negative slot 1 range stands for a difference to L1, to be turned into a whole range.
    a.range[1] = -200.0;
    ObsData b = Obs(6, 1000.0, 14);  // no 1C on slot 0
    b.code[1] = 20;
    b.range[1] = -200.0;
    ObsData c = Obs(7, kT);  // exactly one millisecond: sub-millisecond, no reference: cleared
    ObsData d = Obs(8, kT);  // repaired from its whole slot 2
    d.code[2] = 24;
    d.range[2] = 22e6 + 0.3;
    set.v = {a, b, c, d};
    GnssTime t{1000000000, 0};
    // Two repairs are expected: slot 1 of satellite 5 and slot 0 of satellite 8. Satellites 6 and
    // 7 have nothing to repair from, and their ranges are zeroed.
    EXPECT_EQ(kavex_estpsrms(t, set.get(), nullptr, &sol, 0), 2);
    EXPECT_DOUBLE_EQ(set.v[0].range[1], 21e6 - 200.0);
    EXPECT_EQ(set.v[1].range[1], 0.0);
    EXPECT_EQ(set.v[2].range[0], 0.0);
    // The slot 2 range minus one millisecond is 72.38 ms, rounded to 72, so the result is 73 ms in
    // all, 21884849.434 m.
    EXPECT_NEAR(set.v[3].range[0], kT + std::round((22e6 + 0.3 - kT) / kT) * kT, 1e-6);
}

TEST(EstPsrMs, ClockStep) {
    struct Case {
        double ms, expect;
    };
    // The expected steps are -1, -2, -5, +1 and +3 ms. That is the nearest whole millisecond,
    // except that 0.3 still moves by a full one and 7.0 by no more than five.
    for (Case c : {Case{0.3, -0.7}, Case{2.4, 0.4}, Case{7.0, 2.0}, Case{-0.3, 0.7}, Case{-2.6, 0.4}}) {
        Solution sol{};
        // dtr[0] is in metres here, so the clock in milliseconds is scaled by the speed of light.
        sol.dtr[0] = c.ms * 1e-3 * kC;
        Set set;
        kavex_estpsrms(GnssTime{1000000000, 0}, set.get(), nullptr, &sol, 1);
        EXPECT_NEAR(sol.dtr[0], c.expect * 1e-3 * kC, 1e-6) << c.ms;
    }
}

// The generated nine-satellite GPS epoch: whole pseudoranges with a receiver clock
// of about 0.1 ms, truth position known.
class EstFromNav : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), &nav));
        obs = loadEpoch(pntposData("gps9_0.epoch"));
        ASSERT_EQ(obs.size(), 9u);
        auto truth = loadTruth(pntposData("gps9_0.txt"));
        for (int i = 0; i < 3; i++) pos[i] = truth["pos"][i];
        clk = truth["clk"][0];
        for (ObsData& o : obs) {
            // With the other slots emptied, slot 0 is the only range, so a repair has to come from
            // geometry and clock, not from another frequency of the same satellite.
            for (int f = 1; f < kNFreq; f++) o.range[f] = o.code[f] = 0;
            o.snr[0] = 180;
        }
    }
    // GoogleTest runs TearDown even when SetUp fails; nav starts zeroed, so free then gets null if
    // nothing was loaded.
    void TearDown() override {
        std::free(nav.eph);
        std::free(nav.geph);
    }
    // Solution at the true position, with the status and receiver clock, in metres, chosen by the
    // test.
    Solution Sol(int stat, double dtr) const {
        Solution s{};
        s.time = obs[0].time;
        std::memcpy(s.rr, pos, sizeof pos);
        s.stat = static_cast<uint8_t>(stat);
        s.dtr[0] = dtr;
        return s;
    }
    NavData nav{};
    std::vector<ObsData> obs;
    double pos[3];
    double clk;
};

TEST_F(EstFromNav, RepairFromUsableSolution) {
    Set set;
    set.v = obs;
    double truthP = set.v[0].range[0];
    // Drops the whole milliseconds, leaving a value below 299792.458 m.
    set.v[0].range[0] = std::fmod(truthP, kT);
    Solution sol = Sol(5, clk);
    EXPECT_EQ(kavex_estpsrms(obs[0].time, set.get(), &nav, &sol, 0), 1);
    EXPECT_NEAR(set.v[0].range[0], truthP, 1e-6);
}

TEST_F(EstFromNav, ClockEstimateNeedsFiveInOneBin) {
    struct Case {
        int others;
        bool shiftOne;
        bool repaired;
    };
    // Satellite 0 is damaged and the others are whole. Four others are too few and five are
    // enough. With six others and one of them a millisecond off, five still agree, yet the range
    // is expected to be cleared and not repaired.
    for (Case c : {Case{4, false, false}, Case{5, false, true}, Case{8, false, true}, Case{6, true, false}}) {
        SCOPED_TRACE(c.others);
        Set set;
        set.v.assign(obs.begin(), obs.begin() + 1 + c.others);
        double truthP = set.v[0].range[0];
        set.v[0].range[0] = std::fmod(truthP, kT);
        if (c.shiftOne) set.v[2].range[0] += kT;
        // Status 0 offers no usable solution clock, so the clock must be estimated from the other
        // satellites.
        Solution sol = Sol(0, 0.0);
        kavex_estpsrms(obs[0].time, set.get(), &nav, &sol, 0);
        if (c.repaired)
            EXPECT_NEAR(set.v[0].range[0], truthP, 1e-6);
        else
            EXPECT_EQ(set.v[0].range[0], 0.0);
    }
}

TEST(EstPsrMsSlave, FromOwnSlotsOrMaster) {
    Set master, slave;
    master.v = {Obs(5, 21e6 + 0.25), Obs(6, 23e6)};
    // Satellite 5 has no other slot and depends on the master's range; satellite 6 has a whole
    // range in its own slot 1.
    ObsData s5 = Obs(5, std::fmod(21e6 + 10.0, kT));
    ObsData s6 = Obs(6, std::fmod(23e6 + 20.0, kT));
    s6.code[1] = 18;
    s6.range[1] = 23e6 + 25.0;
    ObsData s7 = Obs(7, 1234.0);  // in no master entry
    slave.v = {s5, s6, s7};
    // A delay of exactly zero turns the routine off: nothing is repaired, and nothing is cleared
    // either.
    EXPECT_EQ(kavex_estpsrms_slave(GnssTime{}, 0.0, master.get(), slave.get()), 0);
    EXPECT_EQ(slave.v[2].range[0], 1234.0);
    // A delay of 1e-10 s is about 3 cm, enough to enable the repair without shifting the
    // millisecond count. Satellites 5 and 6 are repaired, while satellite 7 has no reference and
    // is cleared.
    EXPECT_EQ(kavex_estpsrms_slave(GnssTime{}, 1e-10, master.get(), slave.get()), 2);
    EXPECT_NEAR(slave.v[0].range[0], 21e6 + 10.0, 1e-6);
    EXPECT_NEAR(slave.v[1].range[0], 23e6 + 20.0, 1e-6);
    EXPECT_EQ(slave.v[2].range[0], 0.0);
}

TEST(IcbCorr, ColumnsBySystemAndCode) {
    struct Case {
        int sys, prn;
        const char* code;
        int slot;
        double delta;  // row 1
    };
    // Slot 0 signals mostly show a column by itself, other slots a difference of columns: GPS 2X
    // moves by 12 - 165 = -153 m. The deltas are whole or half metres, which a double near 2e7
    // holds exactly, so the 1e-9 tolerance is fair.
    const Case cases[] = {
        {SYS_GPS, 5, "1C", 0, 12},         {SYS_GPS, 5, "2X", 1, 12 - 165}, {SYS_GPS, 5, "2W", 1, 12 - 167.5},
        {SYS_QZS, 194, "5I", 2, 12 - 119}, {SYS_GLO, 3, "1C", 0, 146},      {SYS_GLO, 3, "2C", 1, 146 + 3},
        {SYS_GAL, 4, "1B", 0, 12},         {SYS_GAL, 4, "5I", 2, 12 - 118}, {SYS_GAL, 4, "7I", 1, 12 - 42},
        {SYS_CMP, 20, "2I", 0, 0},         {SYS_CMP, 12, "7I", 1, 6},       {SYS_CMP, 25, "7I", 1, -34},
        {SYS_CMP, 25, "6I", 2, -124},      {SYS_CMP, 25, "5I", 2, -109},    {SYS_IRN, 3, "5X", 0, 11},
        {SYS_SBS, 130, "1C", 0, 0},
    };
    RcvSettings settings{};
    settings.nfreq = 3;
    for (const Case& c : cases) {
        Set set;
        ObsData d{};
        d.sat = static_cast<uint8_t>(satno(c.sys, c.prn));
        d.code[c.slot] = obs2code(c.code, nullptr);
        d.range[c.slot] = 2e7;
        set.v = {d};
        kavex_icbcorr(set.get(), &settings, 1);
        EXPECT_NEAR(set.v[0].range[c.slot] - 2e7, c.delta, 1e-9) << c.code << " " << c.prn;
    }
    Set set;
    set.v = {Obs(5, 2e7)};
    // Row 3 leaves the range as it was.
    kavex_icbcorr(set.get(), &settings, 3);
    EXPECT_EQ(set.v[0].range[0], 2e7);
    settings.nfreq = 1;
    ObsData d = Obs(5, 2e7);
    d.code[1] = 18;
    d.range[1] = 2e7;
    set.v = {d};
    kavex_icbcorr(set.get(), &settings, 1);
    EXPECT_EQ(set.v[0].range[1], 2e7) << "slots beyond nfreq";
}

TEST(GloIfbCorr, ModeInstallAndChannelRange) {
    RcvSettings settings{};
    settings.nfreq = 3;
    int sat = satno(SYS_GLO, 10);
    Set set;
    // Corrections work in place, so the observation is rebuilt before a new channel is tried.
    auto fresh = [&](int k) {
        ObsData d = Obs(sat, 2e7);
        d.gloChannel = static_cast<int8_t>(k);
        d.phase[0] = 1e8;
        d.code[1] = 14;
        d.range[1] = 2e7;
        set.v = {d};
    };
    fresh(-7);
    kavex_golifbcorr(set.get(), &settings);
    EXPECT_EQ(set.v[0].range[0], 2e7) << "SINGLE mode, nothing installed";
    ASSERT_EQ(kavex_setgloifb_rtcm1230(&settings.own_glo_bias, nullptr, 2, 1), 1);
    kavex_golifbcorr(set.get(), &settings);
    EXPECT_NEAR(set.v[0].range[0], 2e7 - 0.132, 1e-9);
    EXPECT_NEAR(set.v[0].range[1], 2e7 - 25.758, 1e-9);
    // The phase bias is 0.007 m but phase is in cycles. At channel -7 the carrier is 1598.0625
    // MHz, with a wavelength of about 0.1876 m, so the shift is about 0.037 cycles.
    EXPECT_NEAR(set.v[0].phase[0], 1e8 - 0.007 / (kC / (1.602e9 - 7 * 562500.0)), 1e-9);
    // A bias is installed by now, so an unchanged range shows that the channel number was refused.
    for (int k : {-8, 8}) {
        fresh(k);
        kavex_golifbcorr(set.get(), &settings);
        EXPECT_EQ(set.v[0].range[0], 2e7) << k;
    }
}

TEST(EstMsDelay, ClusterRules) {
    struct Case {
        int n, cluster;
        bool accepted;
    };
    // Both the size and the share of the cluster count: 7 of 12 (58%) fails and 7 of 11 (64%)
    // passes, but 11 of 20 passes at 55%, and 4 of 4 is too few.
    for (Case c : {Case{12, 7, false}, Case{11, 7, true}, Case{20, 11, true}, Case{4, 4, false}}) {
        SCOPED_TRACE(c.n);
        Set m, s;
        const double off = 0.37e-3 * kC;
        for (int i = 0; i < c.n; i++) {
            int sat = satno(SYS_GPS, i + 1);
            double p = 2e7 + 1e5 * i;
            // the cluster within 10 m of the offset, the rest spread by 200 m steps
            double d = i < c.cluster ? off + (i % 3) * 2.0 : off + 500.0 * (i - c.cluster + 1);
            m.v.push_back(Obs(sat, p));
            // Master minus slave is d, about 110923 m inside the cluster; the outliers start 500 m
            // further and go on in 500 m steps.
            s.v.push_back(Obs(sat, p - d));
        }
        double got = kavex_est_msdelay(m.get(), s.get(), 1.0);
        if (c.accepted)
            EXPECT_NEAR(got, 0.37e-3, 1e-8);
        else
            EXPECT_EQ(got, 0.0);
    }
}

TEST(GnssIfb, RowAccessorsAndSmallRoutines) {
    double row[15], saved[15];
    // The row is shared by all callers, so it is saved here and put back below; otherwise later
    // users would work with the test values.
    kavex_getgnssifb(saved);
    EXPECT_EQ(saved[0], 12.0);
    for (int i = 0; i < 15; i++) row[i] = i + 0.5;
    kavex_setgnssifb(row);
    char text[256];
    int n = kavex_loggnssifb(text);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(text));
    // 23 characters cover the heading, its line end and the first two values.
    EXPECT_EQ(std::strncmp(text, "GNSS IFB:\r\n 0.500 1.500", 23), 0);
    kavex_setgnssifb(saved);
    EXPECT_EQ(is_geo(satno(SYS_CMP, 5)), 1);
    EXPECT_EQ(is_geo(satno(SYS_CMP, 6)), 0);
    EXPECT_EQ(is_geo(satno(SYS_GPS, 5)), 0);
    IcbVarRecord rec{};
    kavex_initvar(&rec, 2.0);
    EXPECT_EQ(rec.flag[1], 1);
    EXPECT_NEAR(rec.code[2], std::sqrt(3.81) / 2, 1e-15);
    EXPECT_NEAR(rec.code[12 + 4], 1.5 * std::sqrt(2.81) / 2, 1e-15);
    EXPECT_NEAR(rec.code[18 + 5], 2.0 * std::sqrt(0.92) / 2, 1e-15);
    EXPECT_NEAR(rec.phase[12 + 3], 1.5 * 2 * std::sqrt(1.8e-5), 1e-15);
    EXPECT_NEAR(rec.phase[23], 2 * std::sqrt(9e-6), 1e-15);
}

}  // namespace
