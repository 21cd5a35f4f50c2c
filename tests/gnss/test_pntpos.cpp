// Single-point positioning: measurement model, screening, estimator edge cases, failure texts and
// codes, bad input, and the RTK control record with its status lines and message text.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/pntpos.h"
#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "pntpos_test_util.h"
#include "temp_dir.h"
#include "console_capture.h"
#include "runtime/trace.h"

namespace {

// Exercises the positioning code in layers: plain records first, then the measurement model, the
// screening helpers and finally the full estimator. PntposModel loads a navigation block, a
// nine-satellite GPS epoch and its known solution, and evaluates residuals at that solution so
// expected values are near zero. PntposEstimator builds on it with a control record and a work
// area, which keep their state between solves within one test. Tests that need a fresh start
// therefore call rtkfree and then rtkinit. Most expected figures are small enough to be recomputed
// by hand from the inputs beside them.
constexpr double kC = 299792458.0;

// ---------------------------------------------------------------------------------------------
// Records and defaults

TEST(PntposRecords, Defaults) {
    const ProcessingOptions& o = prcopt_default;
    EXPECT_EQ(o.mode, 0);
    EXPECT_EQ(o.frequencies, 2);
    EXPECT_EQ(o.systems, SYS_GPS);
    // 15 degrees in radians: 15 x pi / 180 = 0.2618.
    EXPECT_DOUBLE_EQ(o.elevation_mask, 0.2617993877991494);
    EXPECT_EQ(o.ambiguity_mode, 1);
    EXPECT_EQ(o.glonass_ambiguity_mode, 1);
    EXPECT_EQ(o.outlier_reset, 5);
    EXPECT_EQ(o.iono_option, 0);
    EXPECT_EQ(o.tropo_option, 0);
    EXPECT_EQ(o.code_error[0], 100.0);
    EXPECT_EQ(o.code_error[1], 0.003);
    EXPECT_EQ(o.code_error[2], 0.003);
    EXPECT_EQ(o.doppler_error, 1.0);
    EXPECT_EQ(o.prediction_noise, 0.01);
    EXPECT_EQ(o.velocity_window_max, 900.0);
    EXPECT_EQ(o.velocity_window_rate, 10.0);
    EXPECT_EQ(o.validation_threshold, 3.0);
    EXPECT_EQ(o.code_window, 30.0);
    EXPECT_EQ(o.max_dop, 30.0);
    // OR-ing the three indexes gives zero only if each of them is zero, so one check per entry
    // covers the whole slot.
    for (const SlotIndex& s : o.slot_index) EXPECT_EQ(s.first | s.second | static_cast<int>(s.third), 0);
    const SolutionOptions& so = solopt_default;
    EXPECT_EQ(so.time_format, 1);
    EXPECT_EQ(so.time_decimals, 3);
    EXPECT_EQ(so.output_header, 1);
    EXPECT_STREQ(so.separator, " ");
    EXPECT_EQ(lam_carr[0], 0.19029367279836487);
    EXPECT_EQ(lam_carr[6], 0.12030059774609274);
    // The table is indexed by degrees of freedom minus one, as the valsol test shows: 9 rows less
    // 4 unknowns leaves 5, which reads chisqr[4].
    EXPECT_EQ(chisqr[0], 10.8);
    EXPECT_EQ(chisqr[99], 149.0);
}

// ---------------------------------------------------------------------------------------------
// RTK control record

TEST(RtkControlRecord, StateCounts) {
    // nx counts all states and na those before the ambiguity block, so nx - na is the number of
    // ambiguities. With two frequencies in mode 2 that is 417 - 21 = 2 x 198, and with ionosphere
    // option 3 a single set remains: 219 - 21 = 198. The fourth case has na = 27 + 198 ionosphere
    // + 6 troposphere + 2 hardware bias states = 233.
    struct {
        int mode, dynamics, iono, tropo, glo, freqs;
        int nx, na;
        bool ppp;
    } const cases[] = {
        {0, 0, 0, 0, 1, 2, 21, 21, false},  // defaults
        {2, 0, 0, 0, 1, 2, 417, 21, false},  {2, 0, 3, 0, 1, 2, 219, 21, false},
        {3, 1, 4, 4, 2, 1, 431, 233, false}, {3, 0, 0, 3, 0, 1, 221, 23, false},
        {8, 0, 0, 0, 1, 2, 14, 4, true},     {11, 1, 0, 0, 1, 2, 27, 27, false},
    };
    for (const auto& c : cases) {
        ProcessingOptions o = prcopt_default;
        o.mode = c.mode;
        o.dynamics = c.dynamics;
        o.iono_option = c.iono;
        o.tropo_option = c.tropo;
        o.glonass_ambiguity_mode = c.glo;
        o.frequencies = c.freqs;
        RtkControl* rtk = new RtkControl;
        rtkinit(rtk, &o);
        EXPECT_EQ(rtk->nx, c.nx) << c.mode;
        EXPECT_EQ(rtk->na, c.na) << c.mode;
        // Among these cases just mode 8 gets a solution buffer; the pointer must stay null for the
        // others, because the next check uses it to decide whether to look inside.
        EXPECT_EQ(rtk->solbuf != nullptr, c.ppp) << c.mode;
        if (rtk->solbuf) {
            EXPECT_EQ(rtk->solbuf[19].timeOffset, 10000.0f);
        }
        // The initialiser marks solutions 0, 1 and 3 with a large time offset and leaves 2 and 4
        // at zero. The estimator relies on the mark in solution 0: PreviousSolutionAge shows that
        // it stops an empty solution from being propagated.
        EXPECT_EQ(rtk->sol[0].timeOffset, 10000.0f);
        EXPECT_EQ(rtk->sol[1].timeOffset, 10000.0f);
        EXPECT_EQ(rtk->sol[2].timeOffset, 0.0f);
        EXPECT_EQ(rtk->sol[3].timeOffset, 10000.0f);
        EXPECT_EQ(rtk->sol[4].timeOffset, 0.0f);
        EXPECT_EQ(rtk->opt.mode, c.mode);
        // ASSERT rather than EXPECT, so that a broken initialiser gives one failure instead of one
        // per element; the covariance loop below has na x na elements.
        for (int i = 0; i < rtk->nx; i++) ASSERT_EQ(rtk->x[i], 0.0);
        for (int i = 0; i < rtk->na * rtk->na; i++) ASSERT_EQ(rtk->Pa[i], 0.0);
        rtkfree(rtk);
        // Freeing must also reset the sizes and pointers, since other tests here initialise the
        // same record again after rtkfree.
        EXPECT_EQ(rtk->nx, 0);
        EXPECT_EQ(rtk->na, 0);
        EXPECT_EQ(rtk->x, nullptr);
        delete rtk;
    }
    ProcessingOptions o = prcopt_default;
    o.mode = 3;
    o.dynamics = 1;
    o.iono_option = 4;
    o.tropo_option = 4;
    o.glonass_ambiguity_mode = 2;
    o.frequencies = 1;
    // Ambiguity states start right after the na = 233 other states and are grouped by frequency,
    // 198 satellites each. Satellite 198 on the second frequency is therefore 233 + 198 x 1 + (198
    // - 1) = 628.
    EXPECT_EQ(rtkgetib(1, 0, &o), 233);
    EXPECT_EQ(rtkgetib(198, 1, &o), 233 + 198 + 197);
}

TEST(RtkControlRecord, MessageTextIsCutAt4096) {
    RtkControl* rtk = new RtkControl;
    rtkinit(rtk, &prcopt_default);
    // The time of solution 0 becomes the prefix of each message, with two decimals, so it has to
    // be set before errmsg is called.
    rtk->sol[0].time = T(2024, 3, 1, 12, 0, 0.25);
    errmsg(rtk, "sat=%d %s\n", 5, "bad");
    EXPECT_STREQ(rtk->errbuf, "2024/03/01 12:00:00.25: sat=5 bad\n");
    // The count excludes the terminator: 22 characters of time, 2 for the colon and space, 9 of
    // text and 1 newline make 34.
    EXPECT_EQ(rtk->neb, 34);
    // Fills the buffer to six characters below the limit, and neb is set to match because errmsg
    // appends at neb. Only the first six characters of the time prefix then fit, which gives
    // "2024/0".
    memset(rtk->errbuf, 'a', 4090);
    rtk->neb = 4090;
    errmsg(rtk, "%s", "0123456789");
    EXPECT_EQ(rtk->neb, 4096);
    // Building a string from this position also proves that a terminator follows the last of the
    // 4096 characters.
    EXPECT_EQ(std::string(rtk->errbuf + 4090), "2024/0");
    // Once the buffer is full, a further message is dropped whole and the count stays put.
    errmsg(rtk, "more");
    EXPECT_EQ(rtk->neb, 4096);
    rtkfree(rtk);
    delete rtk;
}

TEST(RtkControlRecord, StatusLines) {
    RtkControl* rtk = new RtkControl;
    rtkinit(rtk, &prcopt_default);
    std::vector<char> buf(kRtkStatBufSize);
    // A status of 0 means there is nothing to report, so the call returns length 0.
    EXPECT_EQ(rtkoutstat(rtk, buf.data()), 0);  // no solution

    Solution& s = rtk->sol[0];
    s.time = gpst2time(2300, 346000.5);
    s.stat = 5;
    s.rr[0] = 6378137.0;  // latitude 0, longitude 0: east = y, north = z, up = x
    s.rr[3] = 1.0;
    s.rr[4] = 2.0;
    s.rr[5] = 3.0;
    // The clock terms are held in metres and printed in nanoseconds: kC x 1e-6 m is 1 microsecond,
    // shown as 1000.000, and -kC x 2.5e-9 m is shown as -2.500.
    s.dtr[0] = kC * 1e-6;
    s.dtr[1] = -kC * 2.5e-9;
    const int n = rtkoutstat(rtk, buf.data());
    const std::string expect =
        "$POS,2300,346000.500,5,6378137.0000,0.0000,0.0000,0.0000,0.0000,0.0000\n"
        "$VELACC,2300,346000.500,5,2.0000,3.0000,1.0000,0.00000,0.00000,0.00000,0.0000,0.0000,0.0000,0.00000,"
        "0.00000,0.00000\n"
        "$CLK,2300,346000.500,5,1,1000.000,-2.500,0.000,0.000\n";
    EXPECT_EQ(std::string(buf.data()), expect);
    // The return value is the number of characters written, without the terminator.
    EXPECT_EQ(n, static_cast<int>(expect.size()));
    // The same record and text buffer are reused below, so the first set of arrays has to be
    // released before rtkinit allocates the next one.
    rtkfree(rtk);

    // Kinematic with estimated ionosphere and troposphere and GLONASS hardware biases.
    ProcessingOptions o = prcopt_default;
    o.mode = 2;
    o.dynamics = 1;
    o.iono_option = 4;
    o.tropo_option = 3;
    o.glonass_ambiguity_mode = 2;
    rtkinit(rtk, &o);
    rtk->sol[0].time = gpst2time(2300, 10.0);
    rtk->sol[0].stat = 2;
    // In this mode the printed position comes from the states, not from rr. The values in rr still
    // put the receiver at latitude 0 and longitude 0, which keeps the rotation to east/north/up a
    // plain reordering of axes.
    rtk->sol[0].rr[0] = 6378137.0;
    // Each state holds half its own index, so a printed number reveals which state it came from:
    // 15.5 is state 31 and 112.5 is state 225. The fixed states use -0.25 times the index for the
    // same reason.
    for (int i = 0; i < rtk->nx; i++) rtk->x[i] = 0.5 * i;
    // Adding 0.0 turns the negative zero of -0.25 x 0 into a positive one; otherwise the first
    // fixed coordinate would print as -0.0000 and not match.
    for (int i = 0; i < rtk->na; i++) rtk->xa[i] = -0.25 * i + 0.0;
    // Just one satellite is marked valid, so a single $ION line is expected even though there are
    // 198 ionosphere states.
    rtk->ssat[4].vs = 1;  // G05
    rtk->ssat[4].azel[0] = M_PI / 2;
    rtk->ssat[4].azel[1] = M_PI / 4;
    rtkoutstat(rtk, buf.data());
    const std::string out(buf.data());
    EXPECT_NE(out.find("$POS,2300,10.000,2,0.0000,0.5000,1.0000,0.0000,-0.2500,-0.5000\n"),
              std::string::npos);
    // velocity and acceleration from float states 3-8, fixed ones from fixed states 3-8, east/north/up
    EXPECT_NE(
        out.find("$VELACC,2300,10.000,2,2.0000,2.5000,1.5000,3.50000,4.00000,3.00000,-1.0000,-1.2500,-0.7500,"
                 "-1.75000,-2.00000,-1.50000\n"),
        std::string::npos)
        << out;
    // the ionosphere state of G05 is 27 + 4
    EXPECT_NE(out.find("$ION,2300,10.000,2,G05,90.0,45.0,15.5000,-7.7500\n"), std::string::npos) << out;
    // Troposphere states follow the 27 motion and clock states and the 198 ionosphere states: 27 +
    // 198 = 225, and 225 x 0.5 = 112.5. The two hardware bias states come next at 227 and 228.
    EXPECT_NE(out.find("$TROP,2300,10.000,2,1,112.5000,-56.2500\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$TROP,2300,10.000,2,2,113.0000,-56.5000\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("$HWBIAS,2300,10.000,2,1,113.5000,-56.7500\n$HWBIAS,2300,10.000,2,2,114.0000,-57.0000\n"),
        std::string::npos)
        << out;
    int lines = 0;
    for (char c : out) lines += c == '\n';
    // Three fixed lines ($POS, $VELACC, $CLK), one $ION, two $TROP and two $HWBIAS. Counting them
    // catches extra lines that the searches above would miss.
    EXPECT_EQ(lines, 3 + 1 + 2 + 2);
    rtkfree(rtk);
    delete rtk;
}

TEST(RtkControlRecord, StatusFile) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Level 0 turns status output off, so the call reports 0 even for a path that could be opened.
    // The next call fails for another reason: its directory does not exist.
    EXPECT_EQ(rtkopenstat(dir.file("s.stat").c_str(), 0), 0);
    EXPECT_EQ(rtkopenstat(dir.file("none/s.stat").c_str(), 1), 0);
    double ep[6];
    // Date fields in the file name are filled from GPS time rather than UTC, so the expected name
    // has to be built from the same conversion.
    time2epoch(utc2gpst(timeget()), ep);
    ASSERT_EQ(rtkopenstat(dir.file("st_%Y%m%d.stat").c_str(), 1), 1);
    char name[64];
    snprintf(name, sizeof name, "st_%04d%02d%02d.stat", static_cast<int>(ep[0]), static_cast<int>(ep[1]),
             static_cast<int>(ep[2]));
    EXPECT_TRUE(std::ifstream(dir.file(name)).good()) << name;
    ASSERT_EQ(rtkopenstat(dir.file("second.stat").c_str(), 2), 1);  // replaces the first stream
    rtkclosestat();
    // Closing when no stream is open must do no harm, so callers need not track whether one is.
    rtkclosestat();
    EXPECT_TRUE(std::ifstream(dir.file("second.stat")).good());
}

// ---------------------------------------------------------------------------------------------
// Measurement model on the generated GPS epoch

class PntposModel : public ::testing::Test {
  protected:
    // The options select the broadcast ionosphere model and the troposphere model, and the true
    // position and receiver clock go into x. Derived fixtures must run this before they use opt,
    // obs or x. The ASSERT on nine observations protects the fixed indexes used throughout the
    // tests.
    void SetUp() override {
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), nav.nav));
        obs = loadEpoch(pntposData("gps9_0.epoch"));
        truth = loadTruth(pntposData("gps9_0.txt"));
        ASSERT_EQ(obs.size(), 9u);
        opt = prcopt_default;
        opt.iono_option = 1;
        opt.tropo_option = 1;
        for (int k = 0; k < 3; k++) x[k] = truth["pos"][k];
        x[3] = truth["clk"][0];
    }
    // rescode at the truth over the given observations
    int residuals(const std::vector<ObsData>& o, int iter = 1, int screen = 0) {
        const int n = static_cast<int>(o.size());
        rs.assign(6 * n, 0);
        dts.assign(2 * n, 0);
        vare.assign(n, 0);
        svh.assign(n, 0);
        v.assign(n + 8, 0);
        H.assign(8 * (n + 8), 0);
        var.assign(n + 8, 0);
        azel.assign(2 * n, 0);
        vsat.assign(n, 0);
        resp.assign(n, 0);
        satposs(o[0].time, o.data(), n, nav.nav, 0, rs.data(), dts.data(), vare.data(), svh.data(), nullptr);
        return rescode(iter, o.data(), n, rs.data(), dts.data(), vare.data(), svh.data(), nav.nav, x, &opt,
                       v.data(), H.data(), var.data(), azel.data(), vsat.data(), resp.data(), &ns, nullptr,
                       screen);
    }

    Nav nav;
    std::vector<ObsData> obs;
    std::map<std::string, std::vector<double>> truth;
    ProcessingOptions opt{};
    double x[kPntNx] = {0};
    std::vector<double> rs, dts, vare, v, H, var, azel, resp;
    std::vector<int> svh, vsat;
    int ns = 0;
};

TEST_F(PntposModel, ResidualsAtTheTruth) {
    const int nv = residuals(obs);
    EXPECT_EQ(ns, 9);
    // A clock column with no satellites would leave the normal matrix singular, so each of the
    // four absent systems gets one extra row. Those rows count in nv but not in ns.
    EXPECT_EQ(nv, 9 + 4);  // GLONASS, Galileo, BeiDou, NavIC columns pinned
    for (int i = 0; i < 9; i++) EXPECT_NEAR(v[i], 0.0, 1e-3) << i;
}

TEST_F(PntposModel, DuplicatedSatelliteGivesNoRow) {
    std::vector<ObsData> o = obs;
    // Places the copy directly after the original, giving ten observations at indexes 0 to 9.
    // Neither copy is used, so 8 satellites remain and not 9, while index 5, the next satellite,
    // is unaffected.
    o.insert(o.begin() + 4, o[3]);
    residuals(o);
    EXPECT_EQ(ns, 8);
    EXPECT_EQ(vsat[3], 0);
    EXPECT_EQ(vsat[4], 0);
    EXPECT_EQ(vsat[5], 1);
}

// Returning zero for slot 0 forces the caller to look at a later slot. The value 7000 itself is
// the boundary and must add no variance.
uint16_t codeStd7000(const ObsData*, int slot) {
    return slot == 0 ? 0 : 7000;  // the first non-zero value counts
}
uint16_t codeStd8000(const ObsData*, int) {
    return 8000;
}

TEST_F(PntposModel, CodeStandardDeviationAddsVarianceAbove7000) {
    residuals(obs);
    // Taken by copy, since each later call to residuals refills var.
    const std::vector<double> base = var;
    pntposSetCodeStdHook(codeStd7000);
    residuals(obs);
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(var[i], base[i]);
    pntposSetCodeStdHook(codeStd8000);
    residuals(obs);
    // The hook is not part of the fixture and would outlast this test, so it is cleared before the
    // final checks.
    pntposSetCodeStdHook(nullptr);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(var[i], base[i] + 1.0, 1e-12);
}

TEST_F(PntposModel, PseudorangeChoice) {
    // Elevation is 60 degrees.
    double az[2] = {0.0, M_PI / 3}, vv;
    const ObsData& g = obs[0];
    const Ephemeris& e = nav->eph[g.sat - 1];
    // single frequency: the broadcast group delay is removed
    EXPECT_NEAR(prange(&g, nav.nav, az, 1, &opt, &vv), g.range[0] - e.groupDelay[0] * kC, 1e-6);
    EXPECT_GT(vv, 0.0);
    // no pseudorange in the first slot: the second one with the single-frequency bias
    ObsData o = g;
    ProcessingOptions p = opt;
    p.slot_index[0].second = 1;
    // Moves the measurement to the second slot and clears the first, so the expected result is the
    // old range plus the 1.25 m bias alone.
    o.range[1] = o.range[0];
    o.range[0] = 0.0;
    nav->sfbias = 1.25;
    EXPECT_NEAR(prange(&o, nav.nav, az, 1, &p, &vv), g.range[0] + 1.25, 1e-6);
    // The bias lives in the shared navigation block, so it is reset before the iono-free checks.
    nav->sfbias = 0.0;
    // iono-free: nine times the variance of the same measurement on its own
    {
        ObsData d = g;
        // The second pseudorange differs by 5 m and has the same SNR as the first; both are
        // needed, since a missing one would make the combination return zero.
        d.range[1] = g.range[0] + 5.0;
        d.snr[1] = g.snr[0];
        ProcessingOptions q = opt;
        q.slot_index[0].first = 0;
        q.slot_index[0].second = 1;
        double single = 0.0, free = 0.0;
        ASSERT_NE(prange(&d, nav.nav, az, 1, &q, &single), 0.0);
        q.iono_option = 3;
        ASSERT_NE(prange(&d, nav.nav, az, 1, &q, &free), 0.0);
        EXPECT_GT(single, 0.0);
        // The factor is 3 squared: the combination is treated as three times as noisy as one
        // pseudorange.
        EXPECT_DOUBLE_EQ(free, 9.0 * single);
    }
    // iono-free with one pseudorange missing: refused, and no row
    p.iono_option = 3;
    // A return of 0.0 means that no usable pseudorange exists, and the variance is set to zero
    // with it, so callers must test the range before using either.
    EXPECT_EQ(prange(&g, nav.nav, az, 1, &p, &vv), 0.0);
    EXPECT_EQ(vv, 0.0);
    opt.iono_option = 3;
    // Applies the slot pair to the entries of every system. Each observation then lacks its second
    // pseudorange and rescode keeps no satellite.
    for (SlotIndex& si : opt.slot_index) si = {0, 1, 2};
    residuals(obs);
    EXPECT_EQ(ns, 0);
    // invalid satellite numbers and slot indexes are refused
    o = g;
    o.sat = 0;
    EXPECT_EQ(prange(&o, nav.nav, az, 1, &opt, &vv), 0.0);
    o.sat = 199;
    EXPECT_EQ(prange(&o, nav.nav, az, 1, &opt, &vv), 0.0);
    p = prcopt_default;
    p.slot_index[0].first = 3;
    EXPECT_EQ(prange(&g, nav.nav, az, 1, &p, &vv), 0.0);
    // SNR mask at iterations above 0 only
    p = prcopt_default;
    p.snr_mask.ena[0] = 1;
    for (double& m : p.snr_mask.mask[0]) m = 60.0;
    // Both calls share the observation and the mask and differ just in the iteration argument, 1
    // here and 0 in the next one.
    EXPECT_EQ(prange(&g, nav.nav, az, 1, &p, &vv), 0.0);
    EXPECT_NE(prange(&g, nav.nav, az, 0, &p, &vv), 0.0);
}

TEST_F(PntposModel, Atmosphere) {
    const double pos[3] = {0.6, 2.0, 50.0}, az[2] = {1.0, 0.5};
    double d, vv;
    EXPECT_EQ(ionocorr(obs[0].time, nav.nav, 1, pos, az, 0, &d, &vv), 1);
    EXPECT_EQ(d, 0.0);
    // With the correction off, the delay is zero but its uncertainty is not: 5 m squared gives 25.
    // An option the function does not know, such as 9, gives variance 0 instead.
    EXPECT_EQ(vv, 25.0);
    ionocorr(obs[0].time, nav.nav, 1, pos, az, 9, &d, &vv);
    EXPECT_EQ(vv, 0.0);
    ionocorr(obs[0].time, nav.nav, 1, pos, az, 1, &d, &vv);
    EXPECT_DOUBLE_EQ(d, ionmodel(obs[0].time, nav->ionUtc.ionGps, pos, az));
    // The standard deviation is taken as half the delay, hence 0.25 x d x d.
    EXPECT_DOUBLE_EQ(vv, 0.25 * d * d);
    // a BeiDou set takes precedence, scaled to L1
    for (int k = 0; k < 8; k++) nav->ionUtc.ionBds[k] = nav->ionUtc.ionGps[k] * 1.5;
    ionocorr(obs[0].time, nav.nav, 1, pos, az, 1, &d, &vv);
    EXPECT_DOUBLE_EQ(d, ionmodel(obs[0].time, nav->ionUtc.ionBds, pos, az) * 0.9819008264462811);
    EXPECT_EQ(tropcorr(obs[0].time, nav.nav, pos, az, 0, &d, &vv), 1);
    EXPECT_EQ(vv, 9.0);
    tropcorr(obs[0].time, nav.nav, pos, az, 1, &d, &vv);
    EXPECT_DOUBLE_EQ(d, tropmodel(obs[0].time, pos, az, 0.7));
    // The uncertainty grows towards the horizon. At an elevation of 0.5 rad it is 0.3 / (0.479 +
    // 0.1) = 0.518 m, a variance of about 0.268; the 0.1 keeps the divisor above zero at elevation
    // 0.
    EXPECT_DOUBLE_EQ(vv, std::pow(0.3 / (std::sin(0.5) + 0.1), 2));
}

TEST_F(PntposModel, GroupDelayOfASignal) {
    const int sat = obs[0].sat;
    const double tgd = nav->eph[sat - 1].groupDelay[0] * kC;
    EXPECT_DOUBLE_EQ(gettgd_frq(sat, nav.nav, obs2code("1C", nullptr)), tgd);
    const double r = lam_carr[1] / lam_carr[0];
    // The delay grows with the square of the wavelength, so the L2 value is the L1 value times
    // (0.2442 / 0.1903) squared, about 1.65.
    EXPECT_DOUBLE_EQ(gettgd_frq(sat, nav.nav, obs2code("2W", nullptr)), r * r * tgd);
    EXPECT_EQ(gettgd_frq(sat, nav.nav, obs2code("5Q", nullptr)), 0.0);
    EXPECT_EQ(gettgd_frq(31, nav.nav, obs2code("1C", nullptr)), 0.0);  // no ephemeris
}

// ---------------------------------------------------------------------------------------------
// Screening, scoring, combinations

TEST(PntposScreening, Validres) {
    ProcessingOptions o = prcopt_default;
    int flags[16];
    // 7 is neither of the flag values 0 and 1, so it shows whether validres wrote to the entry.
    for (int& f : flags) f = 7;
    const double none[1] = {0};
    const int s0[1] = {1};
    validres(none, 0, s0, nullptr, 30.0, flags, &o, 0);
    EXPECT_EQ(flags[0], 7);  // nothing to flag: no flag written
    validres(none, 1, s0, nullptr, 30.0, flags, &o, 0);
    EXPECT_EQ(flags[0], 0);  // a single residual is rejected

    // In the third case 5.0 lies within 20 of all the other residuals, so its rejection rests on a
    // tighter limit than the window. In the last case the spacing is 100 and the window 20, so
    // just the middle value, 200, survives.
    struct Case {
        const char* what;
        std::vector<double> v;
        int velocity;
        double window;
        std::vector<int> rejected;
    } const cases[] = {
        {"position outlier", {0.5, -0.3, 1.0, 0.1, -0.8, 40.0, 0.4, 0.2}, 0, 30.0, {5}},
        {"position all close", {0.5, -0.3, 1.0, 0.1, -0.8, 2.0, 0.4, 0.2}, 0, 30.0, {}},
        {"doppler outlier of 12",
         {0.1, 0.2, -0.1, 0.0, 0.3, -0.2, 0.15, 0.05, -0.05, 0.25, 5.0, 0.12},
         1,
         20.0,
         {10}},
        {"doppler none fit the window", {0.0, 100.0, 200.0, 300.0, 400.0}, 1, 20.0, {0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.v.size());
        std::vector<int> sats(n), f(n, 9);
        for (int i = 0; i < n; i++) sats[i] = i + 1;
        // Indexed by satellite number minus one. The satellites are numbered i + 1, so entry i
        // belongs to residual i.
        std::vector<SatStatus> ss(MAXSAT);
        // Velocity screening gets no status array, so the outlier marks are checked for position
        // cases alone.
        validres(c.v.data(), n, sats.data(), c.velocity ? nullptr : ss.data(), c.window, f.data(), &o,
                 c.velocity);
        for (int i = 0; i < n; i++) {
            const bool rej = std::find(c.rejected.begin(), c.rejected.end(), i) != c.rejected.end();
            EXPECT_EQ(f[i], rej ? 0 : 1) << c.what << " " << i;
            if (!c.velocity) {
                EXPECT_EQ(ss[i].outlier, rej ? 1 : 0) << c.what << " " << i;
            }
        }
    }
}

TEST(PntposScreening, ScoreAndComparators) {
    const double v[] = {0.5, 10.0, -10.0, -100.0, 0.01}, var[] = {1.0, 1.0, 1.0, 1.0, 0.01};
    int count = -1;
    // The two rows of size 10 contribute 1.0 and 15.0, so the score depends on the sign of a
    // residual and not just on its size.
    EXPECT_DOUBLE_EQ(getcost(v, var, 5, &count), 0.25 + 1.0 + 15.0 + 22.5 + 0.05);
    EXPECT_EQ(count, 1);  // the last row fits but its variance is not above 0.1

    // a and b differ by 5e-10, inside the tolerance, and compare as equal. Sorting by score relies
    // on this: scores 1e-10 apart are ranked by index below.
    const double a = 1.0, b = 1.0 + 5e-10, c = 2.0;
    EXPECT_EQ(cmpdouble(&a, &b), 0);
    EXPECT_LT(cmpdouble(&a, &c), 0);
    SubsetRecord r1{}, r2{};
    r1.score = 2.0;
    r1.index = 5;
    r2.score = 2.0 + 1e-10;
    r2.index = 3;
    EXPECT_GT(cmpss(&r1, &r2), 0);  // equal scores: by index
    r2.score = 1.0;
    EXPECT_GT(cmpss(&r1, &r2), 0);

    ObsData o1{}, o2{};
    // The observations start with equal time and receiver, and each later step changes one field
    // so that a stronger key overrules the weaker ones. The resulting order is time, receiver,
    // descending SNR, satellite number.
    o1.time = o2.time = gpst2time(2300, 1.0);
    o1.sat = 5;
    o2.sat = 3;
    o1.snr[0] = 160;
    o2.snr[0] = 120;
    EXPECT_LT(cmpobssnr(&o1, &o2), 0);  // higher SNR first
    o2.snr[0] = 160;
    EXPECT_GT(cmpobssnr(&o1, &o2), 0);  // then satellite number
    o2.receiver = 2;
    EXPECT_LT(cmpobssnr(&o1, &o2), 0);  // receiver first
    o2.time = timeadd(o2.time, -0.002);
    EXPECT_GT(cmpobssnr(&o1, &o2), 0);  // time first
}

TEST(PntposScreening, SetExcludedFromCombination) {
    int p[16];
    // Sets up the generator for choosing 2 of 4; its starting selection is the last two positions,
    // which here hold 12 and 199. The work array needs two entries more than the number of items.
    inittwiddle(2, 4, p);
    const int ranked[4] = {7, 3, 12, 199};
    uint8_t table[MAXSAT];
    setexsat(ranked, 4, p, table);
    int included = 0;
    for (uint8_t t : table) included += t == 0;
    // In the table nonzero means excluded, so zeros are counted. Satellite 12 is cleared at index
    // 11, while 199 has no entry and must not be written past the end.
    EXPECT_EQ(included, 1);  // the last two positions; 199 is no satellite
    EXPECT_EQ(table[11], 0);
}

TEST(PntposScreening, ChecksysresMovesAGroupClock) {
    // five GPS rows near zero and four Galileo rows 20 m off, one Galileo outlier
    std::vector<ObsData> obs(10);
    const int sats[10] = {1, 2, 3, 4, 5, 60, 61, 62, 63, 64};
    double resp[10] = {0.2, -0.1, 0.3, -0.4, 0.0, 20.4, 19.6, 20.1, 19.9, 75.0};
    int vsat[10];
    for (int i = 0; i < 10; i++) {
        obs[i].sat = static_cast<uint8_t>(sats[i]);
        vsat[i] = 1;
    }
    ProcessingOptions o = prcopt_default;
    double x[kPntNx] = {0}, Q[64] = {0};
    // The mask 0x1 says that the GPS clock is already known, so the Galileo rows are judged as a
    // new group. The function changes its inputs: residuals, state, covariance and the exclusion
    // table in the options.
    checksysres(vsat, resp, obs.data(), 10, &o, 0x1, x, Q);
    // The mean of 20.4, 19.6, 20.1 and 19.9; the outlier of 75 must not pull it. The group's
    // residuals are then reduced by this shift, so 20.4 becomes 0.4.
    EXPECT_NEAR(x[5], 20.0, 1e-9);
    // The deviations 0.4, -0.4, 0.1 and -0.1 have squares that sum to 0.34, divided by 4 - 1.
    EXPECT_NEAR(Q[5 + 5 * 8], 0.34 / 3.0, 1e-9);  // sd^2 of the four
    EXPECT_NEAR(resp[5], 0.4, 1e-9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(o.excluded_satellites[sats[i] - 1], 0) << i;
    // Index 63 is satellite 64, the outlier. Satellite 100 in the next check has no observation
    // here at all and is marked as well.
    EXPECT_EQ(o.excluded_satellites[63], 1);
    EXPECT_EQ(o.excluded_satellites[99], 1);
}

TEST(PntposScreening, ValsolTexts) {
    ProcessingOptions o = prcopt_default;
    const double azel[] = {0.0, 1.2, 1.6, 0.5, 3.1, 0.6, 4.7, 0.7, 2.0, 0.9};
    const int vsat[] = {1, 1, 1, 1, 1};
    double v[12] = {0};
    char msg[kPntMsgSize];
    EXPECT_EQ(valsol(azel, vsat, 5, &o, v, 9, 4, msg), 1);
    for (double& r : v) r = 3.0;  // 9 rows: 81 > 3 x chisqr[4] = 61.5
    EXPECT_EQ(valsol(azel, vsat, 5, &o, v, 9, 4, msg), 0);
    // The text shows the table value 20.5, not the tripled limit of 61.5 against which the sum is
    // compared.
    EXPECT_STREQ(msg, "chi-square error nv=9 vv=81.0 cs=20.5");
    // All five satellites lie in the same direction, so the geometry is singular and no GDOP can
    // be computed. The result stays 0.0 and must be refused, not read as a very good value.
    const double flat[] = {0.0, 0.5, 0.0, 0.5, 0.0, 0.5, 0.0, 0.5, 0.0, 0.5};
    // Clears the residuals so that the chi-square check passes and the GDOP check is reached.
    for (double& r : v) r = 0.0;
    EXPECT_EQ(valsol(flat, vsat, 5, &o, v, 9, 4, msg), 0);
    EXPECT_STREQ(msg, "gdop error nv=9 gdop=0.0");
}

// ---------------------------------------------------------------------------------------------
// The estimator: edge cases, failures and bad input

class PntposEstimator : public PntposModel {
  protected:
    // The base fixture must run first because rtkinit sizes the record from opt.
    void SetUp() override {
        PntposModel::SetUp();
        rtkinit(&rtk, &opt);
    }
    void TearDown() override { rtkfree(&rtk); }
    // Solves into solution 0 of the fixture's record, so each call starts from the result of the
    // one before. A null nv selects the fixture's navigation data; tests of a null navigation
    // pointer therefore call pntpos directly.
    int solve(const std::vector<ObsData>& o, SatStatus* ss = nullptr, const NavData* nv = nullptr) {
        return pntpos(o.data(), static_cast<int>(o.size()), nv ? nv : nav.nav, &opt, &rtk.sol[0], &work,
                      ss ? ss : rtk.ssat, msg);
    }
    RtkControl rtk{};
    PositioningWorkArea work{};
    char msg[kPntMsgSize] = "";
};

TEST_F(PntposEstimator, FailureTextsAndCodes) {
    // no observations: a solution status becomes predicted
    rtk.sol[0].stat = 5;
    EXPECT_EQ(pntpos(obs.data(), 0, nav.nav, &opt, &rtk.sol[0], &work, rtk.ssat, msg), 0);
    EXPECT_STREQ(msg, "no observation data");
    EXPECT_EQ(rtk.sol[0].failcode, 1);
    EXPECT_EQ(rtk.sol[0].stat, 7);
    // With no earlier solution there is nothing to predict from, so the status stays 0; a negative
    // count is handled like an empty epoch.
    rtk.sol[0].stat = 0;
    EXPECT_EQ(pntpos(obs.data(), -3, nav.nav, &opt, &rtk.sol[0], &work, rtk.ssat, msg), 0);
    EXPECT_EQ(rtk.sol[0].stat, 0);

    // an epoch off the whole second
    std::vector<ObsData> o = obs;
    for (ObsData& d : o) d.time = timeadd(d.time, 0.5);
    EXPECT_EQ(solve(o), 0);
    EXPECT_STREQ(msg, "not integer sow=0.5");
    EXPECT_EQ(rtk.sol[0].failcode, 8);
    o = obs;
    // Half a millisecond off the whole second is accepted. Only the text is checked, as the
    // shifted time may still affect the rest of the solve.
    for (ObsData& d : o) d.time = timeadd(d.time, 0.0005);
    solve(o);
    EXPECT_EQ(std::string(msg).find("not integer"), std::string::npos) << msg;

    // an empty navigation block
    Nav empty;
    EXPECT_EQ(solve(obs, nullptr, empty.nav), 0);
    EXPECT_STREQ(msg, "not enough observation data n=0");
    EXPECT_EQ(rtk.sol[0].failcode, 1);

    // GDOP above the limit while the position figure passes (from a previous fix nearby)
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    rtk.sol[0].groupMask = 0x1;
    // The previous position is 2 m off on each axis, close enough to serve as the nearby fix.
    for (int k = 0; k < 3; k++) rtk.sol[0].rr[k] = x[k] + 2.0;
    rtk.sol[0].dtr[0] = x[3];
    // The midpoint of the two reference figures lies between them, so one is above the limit and
    // the other below it.
    opt.max_dop = 0.5 * (truth["dop"][0] + truth["dop"][1]);
    EXPECT_EQ(solve(obs), 0);
    EXPECT_EQ(std::string(msg).substr(0, 20), "gdop error nv=13 gdo") << msg;
    EXPECT_EQ(rtk.sol[0].failcode, 8);
    EXPECT_EQ(rtk.sol[0].stat, 0);

    // no geometry good enough at all
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    opt.max_dop = 1.0;
    {
        // The search's per-epoch lines stay off the console at the default level.
        const int was = gettracelevel();
        // The level is set for the whole process, so the old one is saved and put back once the
        // solve is done.
        tracelevel(1);
        ConsoleCapture console;
        EXPECT_EQ(solve(obs), 0);
        tracelevel(was);
        EXPECT_FALSE(console.has("sys: ")) << console.text();
        EXPECT_FALSE(console.has("intersect: ")) << console.text();
    }
    EXPECT_STREQ(msg, "score error nv=9 score=100.0");
    EXPECT_EQ(rtk.sol[0].failcode, 9);
}

TEST_F(PntposEstimator, EightWellFittingSatellitesNeedNoSearch) {
    // Drops the ninth satellite, so both ns and nusable should come out as 8.
    std::vector<ObsData> o(obs.begin(), obs.begin() + 8);
    rtk.sol[0].groupMask = 0x1;  // GPS already known: M = 6
    for (int k = 0; k < 3; k++) rtk.sol[0].rr[k] = x[k] + 3.0;
    rtk.sol[0].dtr[0] = x[3];
    ASSERT_EQ(solve(o), 1) << msg;
    EXPECT_EQ(rtk.sol[0].stat, 5);
    EXPECT_EQ(rtk.sol[0].ns, 8);
    EXPECT_EQ(rtk.sol[0].nusable, 8);
}

TEST_F(PntposEstimator, PreviousSolutionAge) {
    // An empty navigation block makes each solve fail, which leaves the status to show whether the
    // previous solution was carried forward.
    Nav empty;
    for (double age : {100.0, 400.0}) {
        rtk.sol[0].stat = 5;
        // Removes the 10000 set by rtkinit; with it in place neither age would be propagated.
        rtk.sol[0].timeOffset = 0.0f;
        rtk.sol[0].time = timeadd(obs[0].time, -age);
        solve(obs, nullptr, empty.nav);
        EXPECT_EQ(rtk.sol[0].stat, age < 300.0 ? 7 : 5) << age;  // propagated only when recent
    }
    // the initialiser's time offset keeps a zero-time solution from propagating
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    rtk.sol[0].stat = 5;
    solve(obs, nullptr, empty.nav);
    EXPECT_EQ(rtk.sol[0].stat, 5);
}

TEST_F(PntposEstimator, NewSystemWithOneSatelliteIsUnusable) {
    std::vector<ObsData> gal = loadEpoch(pntposData("gpsgal.epoch"));
    std::vector<ObsData> o = obs;
    for (const ObsData& d : gal)
        if (satsys(d.sat, nullptr) == SYS_GAL) {
            // Adds one Galileo satellite and stops. A single measurement that also brings a new
            // clock unknown gives nothing to check it against.
            o.push_back(d);
            break;
        }
    opt.systems = SYS_GPS | SYS_GAL;
    ASSERT_EQ(solve(obs), 1) << msg;  // GPS known from here on
    ASSERT_EQ(solve(o), 1) << msg;
    EXPECT_EQ(rtk.sol[0].nusable, 9);
    // The Galileo satellite is marked unused and its system does not enter the group mask, so nine
    // usable satellites remain out of ten.
    EXPECT_EQ(rtk.ssat[o.back().sat - 1].vs, 0);
    EXPECT_EQ(rtk.sol[0].groupMask, 0x1u);
}

TEST_F(PntposEstimator, SatelliteExcludedByTheCallerIsNeverUsed) {
    for (int k : {0, 4, 8}) {
        // Starts each round without a previous fix, so a round cannot lean on the one before it.
        rtkfree(&rtk);
        rtkinit(&rtk, &opt);
        opt.excluded_satellites[obs[k].sat - 1] = 1;
        ASSERT_EQ(solve(obs), 1) << msg;
        // The options outlive the round, so the exclusion is lifted again; otherwise the next
        // round would run with two satellites missing.
        opt.excluded_satellites[obs[k].sat - 1] = 0;
        EXPECT_EQ(rtk.sol[0].nusable, 8);
        EXPECT_EQ(rtk.ssat[obs[k].sat - 1].vs, 0) << k;
        for (int j = 0; j < 3; j++) EXPECT_NEAR(rtk.sol[0].rr[j], truth["pos"][j], 1e-3);
    }
}

// Bad input and the faults the estimator guards against.
TEST_F(PntposEstimator, BadInput) {
    // over 64 observations: the first 64; the arrays of the other work-area set stay untouched
    std::vector<ObsData> o = obs;
    ObsData junk = obs[0];
    for (int i = 0; o.size() < 100; i++) {
        // Alternates between 0 and even offsets from 199 up to 247, all outside the valid range
        // and still within eight bits. After nine real observations, 55 of these fall inside the
        // first 64 and must be skipped.
        junk.sat = static_cast<uint8_t>(i % 2 ? 0 : 199 + i % 50);
        o.push_back(junk);
    }
    // Marks the second set with a recognisable value. The selector is 0 here, so a write that runs
    // past the first set would show up as a changed mark.
    for (double& d : work.rs[1]) d = 12345.0;
    for (double& d : work.dts[1]) d = 12345.0;
    std::vector<SatStatus> ss(MAXSAT);  // separate block: an index outside it shows under AddressSanitizer
    ASSERT_EQ(solve(o, ss.data()), 1) << msg;
    EXPECT_EQ(rtk.sol[0].nusable, 9);
    for (double d : work.rs[1]) ASSERT_EQ(d, 12345.0);
    for (double d : work.dts[1]) ASSERT_EQ(d, 12345.0);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(rtk.sol[0].rr[k], truth["pos"][k], 1e-3);

    // selector 1 uses set B
    work.selector = 1;
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    ASSERT_EQ(solve(obs), 1) << msg;
    // The mark left by the earlier loop is gone, which proves that the solve wrote to the second
    // set.
    EXPECT_NE(work.rs[1][0], 12345.0);

    // null arguments
    EXPECT_EQ(pntpos(nullptr, 5, nav.nav, &opt, &rtk.sol[0], &work, nullptr, msg), 0);
    EXPECT_EQ(pntpos(obs.data(), 9, nullptr, &opt, &rtk.sol[0], &work, nullptr, msg), 0);
    EXPECT_EQ(pntpos(obs.data(), 9, nav.nav, &opt, nullptr, &work, nullptr, msg), 0);
    // no SatStatus array: the solution is still made
    rtkfree(&rtk);
    rtkinit(&rtk, &opt);
    EXPECT_EQ(pntpos(obs.data(), 9, nav.nav, &opt, &rtk.sol[0], &work, nullptr, msg), 1) << msg;
}

// Any thread may position with its own control record and work area; the status file is shared.
TEST_F(PntposEstimator, ConcurrentCallers) {
    TempDir dir;
    // Each worker has its own control record, work area and message buffer, and shares the
    // observations, navigation data and options. Five rounds repeat the allocation and the opening
    // of the status file so that the threads overlap.
    auto worker = [&](int id, Solution* out) {
        RtkControl* r = new RtkControl;
        PositioningWorkArea* wk = new PositioningWorkArea{};
        char m[kPntMsgSize];
        for (int k = 0; k < 5; k++) {
            rtkinit(r, &opt);
            pntpos(obs.data(), 9, nav.nav, &opt, &r->sol[0], wk, r->ssat, m);
            *out = r->sol[0];
            rtkfree(r);
            std::string name = "t";
            name += std::to_string(id);
            name += ".stat";
            const std::string f = dir.file(name);
            // The result is not checked, because the stream is common to all threads and another
            // worker may replace or close it at any moment. Separate file names keep the workers
            // off one another's files.
            rtkopenstat(f.c_str(), 1);
            rtkclosestat();
        }
        delete wk;
        delete r;
    };
    Solution s[3];
    std::thread a(worker, 0, &s[0]), b(worker, 1, &s[1]);
    // The calling thread takes part too, making three concurrent callers. Both joins must come
    // before the results are read.
    worker(2, &s[2]);
    a.join();
    b.join();
    for (const Solution& x : s) {
        EXPECT_EQ(x.stat, 5);
        // Compares the bytes and not a tolerance: with the same input, each caller must get an
        // identical position.
        EXPECT_EQ(std::memcmp(x.rr, s[0].rr, sizeof x.rr), 0);
    }
}

}  // namespace
