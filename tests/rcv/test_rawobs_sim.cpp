// End to end on the simulated board: the GNSS scenario's records through the
// basebands, PtlBpGetOBS, decode_rawobs and the corrections in the observation
// task's order, against the scenario's truth.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <map>
#include <tuple>

#include "../gnss/pntpos_test_util.h"
#include "../source/baseband_fixture.h"
#include "run_command.h"
#include "temp_dir.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/satno.h"
#include "rcv/bias_corr.h"
#include "rcv/glo_bias.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "sim/gnss_scenario.h"

namespace {

// Plays a scenario with known truth through the simulated basebands and checks what the receiver
// code makes of it. A test attaches a GnssScenario with Start, steps the manual clock, lets
// ReadAndDecode fill raw_[pb]->obs, and lets Correct rewrite those observations in place before
// they are compared with TakeTruth. The order matters: platform settings come before a bus reset,
// the clock step before the read, and decoding before correction. Two tests hand their data to
// Python scripts for a second opinion, and the last one checks the satellite reject command
// instead of observations.
constexpr double kC = 299792458.0;

class RawObsSim : public bb_test::BasebandFixture {
  protected:
    // The settings are written before BoardSim_BusReset, and tests that later change
    // pb0_tic_offset reset the bus again. Keep that order when adding a setting.
    void SetUp() override {
        BasebandFixture::SetUp();
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), &nav_));
        auto truth = loadTruth(pntposData("gps9_0.txt"));
        for (int i = 0; i < 3; i++) pos_[i] = truth["pos"][i];
        std::vector<ObsData> ep = loadEpoch(pntposData("gps9_0.epoch"));
        ASSERT_FALSE(ep.empty());
        int week = 0;
        // The epoch is GPS time but the setting wants BeiDou time, so it is converted first. Only
        // the setting is floored to a whole second; start_ keeps the epoch time as loaded.
        double sow = time2bdt(gpst2bdt(ep[0].time), &week);
        start_ = ep[0].time;
        platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
        platformSetSetting("pb_timemend", "4");
        // The slave's tic offset is -0.37 ms; MasterSlaveOffset expects the estimator to report it
        // with the opposite sign.
        platformSetSetting("pb1_tic_offset", "-0.00037");
        BoardSim_BusReset();
        // The loop variable is a reference to the pointer, so the allocation lands in raw_ itself.
        // The struct is zeroed before init_raw sees it.
        for (RawState*& r : raw_) {
            r = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
            ASSERT_EQ(init_raw(r, 0), 1);
        }
        settings_.nfreq = 3;
        ASSERT_EQ(kavex_setgloifb_rtcm1230(&settings_.own_glo_bias, nullptr, 2, 1), 1);
    }
    void TearDown() override {
        // The scenarios are locals of the test bodies and are already destroyed here, so the
        // source pointing at them is detached before anything else touches the board.
        BoardSim_SetEpochSource(nullptr);
        // Basebands back to power-up while the clock is still manual: once real time
        // returns, a running baseband would owe years of 10 Hz epochs.
        BoardSim_BusReset();
        // The struct came from calloc in SetUp, so it needs its own std::free after free_raw has
        // dealt with its contents.
        for (RawState* r : raw_) {
            free_raw(r);
            std::free(r);
        }
        std::free(nav_.eph);
        std::free(nav_.geph);
        platformClearSetting("pb_timemend");
        platformClearSetting("pb1_tic_offset");
        platformClearSetting("pb0_tic_offset");
        BasebandFixture::TearDown();
    }
    // The returned configuration points at the fixture's nav_ rather than copying it, so a
    // scenario built from it must not outlive the fixture.
    ScenarioConfig Config() const {
        ScenarioConfig c;
        c.truthRows = 100000;
        c.start = start_;
        std::memcpy(c.pos, pos_, sizeof pos_);
        c.nav = &nav_;
        // These two components have a norm of 1.0 (0.36 + 0.64), the same figure MasterSlaveOffset
        // passes to kavex_est_msdelay. Change both together.
        c.baseline[0] = 0.6;
        c.baseline[1] = 0.8;
        return c;
    }
    // Runs the basebands at 10 Hz.
    void Start(GnssScenario* sc, bool slave) {
        // The source is attached before the basebands start, so the first epoch they produce
        // already has scenario data behind it.
        BoardSim_SetEpochSource(GnssScenario_Source(sc));
        for (int pb = 0; pb < (slave ? 2 : 1); pb++) {
            run(pb);
            FPGA_WriteReg(0x8088, 10, pb);
            FPGA_WriteRegOr(0x8000, 0x200, pb);
        }
    }
    // One epoch of a side: the block read and decoded.
    int ReadAndDecode(int pb) {
        // Reads through the driver call, then hands the decoder a plain byte copy of the block.
        // The copy takes 17312 bytes, so ObsBlock must be at least that large. The checks use
        // EXPECT because ASSERT cannot be used in a function returning a value. The decoder's last
        // argument is 0 for the master and 2 for the slave.
        ObsBlock block{};
        EXPECT_EQ(PtlBpGetOBS(&block, pb), 0);
        std::vector<uint8_t> bytes(17312);
        std::memcpy(bytes.data(), &block, bytes.size());
        return decode_rawobs(raw_[pb], bytes.data(), static_cast<int>(bytes.size()), pb == 0 ? 0 : 2);
    }
    // Changes raw_[pb]->obs in place, so it must run once per decoded epoch. The master works from
    // the solution and ephemerides, with a null nav meaning nav_. The slave works from the
    // master's observations, so side 0 must already hold the same epoch.
    void Correct(int pb, Solution* sol, const NavData* nav = nullptr) {
        ObsSet* obs = &raw_[pb]->obs;
        if (pb == 0)
            kavex_estpsrms(raw_[0]->time, obs, nav ? nav : &nav_, sol, 0);
        else
            kavex_estpsrms_slave(raw_[1]->time, 1e-10, &raw_[0]->obs, obs);
        kavex_icbcorr(obs, &settings_, 1);
        kavex_golifbcorr(obs, &settings_);
    }

    // Its eph and geph arrays are released in TearDown; other NavData objects must not free them.
    NavData nav_{};
    double pos_[3];
    GnssTime start_{};
    // Index 0 is the master baseband, index 1 the slave.
    RawState* raw_[2] = {};
    RcvSettings settings_{};
};

using Key = std::tuple<int, uint8_t>;

// 600 steps of 100,000 µs make the sixty seconds, one 10 Hz epoch per step.
TEST_F(RawObsSim, SixtySecondsAtTenHertzMeetTheTruth) {
    ScenarioConfig cf = Config();
    GnssScenario sc(cf);
    Start(&sc, false);
    Solution sol{};
    // Lives across epochs, so a signal seen for the first time can be told from one being tracked.
    std::map<Key, double> lastLock;
    std::map<int, int> systems;
    int checked = 0;
    for (int e = 0; e < 600; e++) {
        clockAdvanceUs(100000);
        ASSERT_EQ(ReadAndDecode(0), 1) << e;
        Correct(0, &sol);
        std::map<Key, ScenarioTruth> truth;
        for (const ScenarioTruth& t : sc.TakeTruth()) truth[{t.sat, t.code}] = t;
        ASSERT_GT(truth.size(), 20u);
        const ObsSet& obs = raw_[0]->obs;
        for (int i = 0; i < obs.count; i++) {
            const ObsData& d = obs.data[i];
            for (int f = 0; f < 3; f++) {
                if (!d.code[f]) continue;
                auto it = truth.find({d.sat, d.code[f]});
                ASSERT_NE(it, truth.end()) << satid(d.sat) << " code " << int(d.code[f]);
                const ScenarioTruth& t = it->second;
                SCOPED_TRACE(testing::Message()
                             << satid(d.sat) << " code " << int(d.code[f]) << " epoch " << e);
                // The receiver clock lengthens a pseudorange and the satellite clock shortens it.
                // A receiver clock of 0.1 ms alone adds about 29,979 m.
                double geo = t.rho + kC * (t.b - t.dts[0]);
                ASSERT_NEAR(d.range[f], geo, 0.01);
                // Taking the geometry in cycles away from the carrier phase leaves the scenario's
                // ambiguity, which must match to a thousandth of a cycle.
                ASSERT_NEAR(d.phase[f] - geo / t.lambda, t.N, 0.001);
                // A growing range gives a negative Doppler: 190 m/s at a 0.19 m wavelength is
                // -1000 Hz.
                ASSERT_NEAR(d.doppler[f], -t.Pdot / t.lambda, 0.01);
                uint32_t pw, nw;
                double cn0 = 0;
                for (const ScenarioSignal& s : sc.Config().signals) {
                    // Finds the configured C/N0 by system and code. With no match cn0 stays 0, and
                    // the comparison below then fails for any real signal strength.
                    if (s.sys == satsys(d.sat, nullptr) && obs2code(s.code, nullptr) == d.code[f])
                        cn0 = s.cn0;
                }
                GnssScenario::CnoWords(cn0, &pw, &nw);
                // The decoded value counts quarter dB-Hz, so 45 dB-Hz is 180 and 179 to 181 pass.
                ASSERT_LE(std::abs(int(d.snr[f]) - int(std::lround(4 * cn0))), 1);
                auto lk = lastLock.find({d.sat, d.code[f]});
                // On first sight the lock time is zero and bit 0 of the loss-of-lock indicator is
                // set. Later epochs must clear the bit and add 0.1 s, so an unnoticed tracking
                // break fails here.
                if (lk == lastLock.end()) {
                    EXPECT_EQ(d.lockTime[f], 0.0f);
                    EXPECT_EQ(d.lli[f] & 1, 1);
                } else {
                    EXPECT_NEAR(d.lockTime[f], lk->second + 0.1, 1e-4);
                    EXPECT_EQ(d.lli[f] & 1, 0);
                }
                lastLock[{d.sat, d.code[f]}] = d.lockTime[f];
                systems[satsys(d.sat, nullptr)]++;
                checked++;
            }
        }
    }
    // Without these counts the test could pass with a whole system absent, since the loops above
    // only check what was decoded.
    for (int sys : {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP}) EXPECT_GT(systems[sys], 0) << sys;
    // 600 * 40 is 24,000, an average of more than 40 checked signals per epoch.
    EXPECT_GT(checked, 600 * 40);
}

// The synthetic sky with the atmosphere and the satellite group delays on: every
// corrected pseudorange is the geometry plus the Klobuchar delay of the scenario's
// GPS ionosphere set (scaled by (f1/f)^2), the Saastamoinen delay as gnss/models
// computes them and the broadcast group delay of its signal; the carrier is advanced
// by the ionosphere.
TEST_F(RawObsSim, SyntheticSkyWithAtmosphereAndGroupDelays) {
    ScenarioConfig cf = Config();
    // With no navigation data supplied, the scenario uses its own ephemerides; CopyNavBlock below
    // fetches them so that both sides compute from the same set.
    cf.nav = nullptr;
    cf.atmosphere = true;
    cf.groupDelays = true;
    GnssScenario sc(cf);
    auto* block = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    ASSERT_TRUE(sc.CopyNavBlock(block, nullptr));
    auto* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    // nav borrows the arrays inside block, so only the two outer allocations are freed at the end,
    // and block must stay alive as long as nav is used.
    nav->eph = block->eph;
    nav->n = nav->nmax = kMaxSat;
    nav->geph = block->geph;
    nav->ng = nav->ngmax = kNSatGlo;
    nav->ionUtc = block->ionUtc;
    // Expected group delay (m) of a signal from the block's ephemerides.
    auto groupDelay = [&](int sat, uint8_t code, double freq) {
        const char* obs = code2obs(code, nullptr);
        const int sys = satsys(sat, nullptr);
        if (sys == SYS_GLO) {
            // GLONASS ephemerides are indexed by slot, counted from 1. Only codes starting with 2
            // carry the delay, with the sign turned: dTauN of -5e-9 s gives about +1.5 m.
            int slot = 0;
            satsys(sat, &slot);
            return obs[0] == '2' ? -block->geph[slot - 1].dTauN * kC : 0.0;
        }
        const Ephemeris& e = block->eph[sat - 1];
        // BeiDou gives 2I and 7I a delay of their own, with no frequency scaling; its other
        // signals expect zero.
        if (sys == SYS_CMP)
            return std::strcmp(obs, "2I") == 0   ? e.groupDelay[0] * kC
                   : std::strcmp(obs, "7I") == 0 ? e.groupDelay[1] * kC
                                                 : 0.0;
        if (obs[0] == '5') return 0.0;
        // The first delay is scaled by the squared frequency ratio: factor 1 at 1575.42 MHz, about
        // 1.647 at 1227.60 MHz.
        return (1575.42e6 / freq) * (1575.42e6 / freq) * e.groupDelay[0] * kC;
    };
    Start(&sc, false);
    Solution sol{};
    std::map<int, int> systems;
    double maxIono = 0.0, maxTgd = 0.0;
    double geo[3];
    ecef2pos(pos_, geo);
    for (int ep = 0; ep < 20; ep++) {
        clockAdvanceUs(100000);
        ASSERT_EQ(ReadAndDecode(0), 1) << ep;
        Correct(0, &sol, nav);
        std::map<Key, ScenarioTruth> truth;
        for (const ScenarioTruth& t : sc.TakeTruth()) truth[{t.sat, t.code}] = t;
        const ObsSet& obs = raw_[0]->obs;
        for (int i = 0; i < obs.count; i++) {
            const ObsData& d = obs.data[i];
            for (int f = 0; f < 3; f++) {
                if (!d.code[f]) continue;
                auto it = truth.find({d.sat, d.code[f]});
                ASSERT_NE(it, truth.end());
                const ScenarioTruth& t = it->second;
                SCOPED_TRACE(testing::Message()
                             << satid(d.sat) << " code " << int(d.code[f]) << " epoch " << ep);
                // geodist is called for the line of sight e only; the distance used below is
                // t.rho.
                double e[3], azel[2];
                geodist(t.rs, pos_, e);
                satazel(geo, e, azel);
                const double freq = kC / t.lambda;
                const double iono = ionmodel(t.time, block->ionUtc.ionGps, geo, azel) * (1575.42e6 / freq) *
                                    (1575.42e6 / freq);
                const double trop = tropmodel(t.time, geo, azel, 0.7);
                const double tgd = groupDelay(d.sat, d.code[f], freq);
                const double range = t.rho + kC * (t.b - t.dts[0]);
                // The scenario's own delays are checked first, so a failure here points to the
                // models or the scenario, and one further down to decoding or correction.
                ASSERT_NEAR(t.iono, iono, 1e-6);
                ASSERT_NEAR(t.trop, trop, 1e-6);
                ASSERT_NEAR(t.tgd, tgd, 1e-6);
                ASSERT_NEAR(d.range[f], range + iono + trop + tgd, 0.01);
                // The ionosphere enters the carrier with the opposite sign to the code, the
                // troposphere with the same sign, and the group delay not at all.
                ASSERT_NEAR(d.phase[f] - (range + trop - iono) / t.lambda, t.N, 0.001);
                maxIono = std::max(maxIono, iono);
                maxTgd = std::max(maxTgd, std::fabs(tgd));
                systems[satsys(d.sat, nullptr)]++;
            }
        }
    }
    for (int sys : {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP, SYS_QZS}) EXPECT_GT(systems[sys], 0) << sys;
    // Proves the delays were really present: with everything at zero the comparisons above would
    // hold trivially.
    EXPECT_GT(maxIono, 1.0);
    EXPECT_GT(maxTgd, 0.5);
    std::free(nav);
    std::free(block);
}

TEST_F(RawObsSim, MillisecondRepairs) {
    ScenarioConfig cf = Config();
    cf.signals = {{SYS_GPS, "1C", 45}, {SYS_GPS, "2W", 40}, {SYS_GAL, "1B", 44}, {SYS_GAL, "5I", 44}};
    // A receiver clock of 0.1 ms keeps the clock estimate's values in one millisecond bin.
    platformSetSetting("pb0_tic_offset", "0.0001");
    // The reset follows the setting, as in SetUp.
    BoardSim_BusReset();
    // Found below: one Galileo satellite loses the flag on 5I only, some GPS
    // satellites on every signal.
    GnssScenario probe(cf);
    // A first scenario runs for one epoch just to learn which satellites are in view, so the
    // choice of targets does not depend on fixed numbers.
    Start(&probe, false);
    clockAdvanceUs(100000);
    ASSERT_EQ(ReadAndDecode(0), 1);
    std::vector<int> gps, gal;
    for (const ScenarioTruth& t : probe.TakeTruth()) {
        int s = satsys(t.sat, nullptr);
        auto& v = s == SYS_GPS ? gps : gal;
        // A satellite appears in the truth once per signal; the search keeps it in the list once.
        if (std::find(v.begin(), v.end(), t.sat) == v.end()) v.push_back(t.sat);
    }
    // Two GPS satellites lose their flag, which leaves at least five whole ones, enough for the
    // case that keeps four.
    ASSERT_GE(gps.size(), 7u);
    ASSERT_GE(gal.size(), 5u);
    BoardSim_SetEpochSource(nullptr);

    cf.msFlagClear = {{gal[0], 12}, {gps[0], -1}, {gps[1], -1}};
    GnssScenario sc(cf);
    // The baseband is still running from the probe's Start, so only the source is swapped.
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));
    struct Case {
        // Copied to the solution status.
        int stat;
        // Whether the solution carries the true receiver clock, in metres, or zero.
        bool truthClock;
        int others;  // GPS satellites with whole pseudoranges kept (and the Galileo one's "1B")
        // Whether the flagged GPS ranges must come back whole; otherwise they must be zero.
        bool repaired;
    };
    // 99 exceeds the satellites available and so means no limit. The last two cases bracket the
    // threshold without a solved clock: four whole GPS satellites are enough for a repair, three
    // are not.
    for (Case c : {Case{5, true, 99, true}, Case{0, false, 99, true}, Case{0, false, 4, true},
                   Case{0, false, 3, false}}) {
        SCOPED_TRACE(testing::Message() << c.stat << " " << c.others);
        clockAdvanceUs(100000);
        ASSERT_EQ(ReadAndDecode(0), 1);
        std::map<Key, ScenarioTruth> truth;
        for (const ScenarioTruth& t : sc.TakeTruth()) truth[{t.sat, t.code}] = t;
        ObsSet& obs = raw_[0]->obs;
        // Keep the repaired satellites and `others` whole ones.
        int kept = 0, n = 0;
        // Compacts the set in place. n never passes i, so no entry is overwritten before it has
        // been read. Untargeted Galileo satellites are dropped, which leaves kept counting GPS
        // only.
        for (int i = 0; i < obs.count; i++) {
            const ObsData& d = obs.data[i];
            bool target = d.sat == gps[0] || d.sat == gps[1] || d.sat == gal[0];
            if (!target && kept >= c.others) continue;
            if (!target && satsys(d.sat, nullptr) == SYS_GAL) continue;
            if (!target) kept++;
            obs.data[n++] = d;
        }
        obs.count = n;
        Solution sol{};
        sol.time = raw_[0]->time;
        std::memcpy(sol.rr, pos_, sizeof pos_);
        sol.stat = static_cast<uint8_t>(c.stat);
        // Any entry will do, because the receiver clock is common to the signals of an epoch.
        const ScenarioTruth& any = truth.begin()->second;
        sol.dtr[0] = c.truthClock ? kC * any.b : 0.0;
        Correct(0, &sol);
        for (int i = 0; i < obs.count; i++) {
            const ObsData& d = obs.data[i];
            for (int f = 0; f < 3; f++) {
                if (!d.code[f]) continue;
                const ScenarioTruth& t = truth.at({d.sat, d.code[f]});
                double geo = t.rho + kC * (t.b - t.dts[0]);
                // Unlike the filter above, this leaves out the Galileo satellite: its ranges must
                // be right in all four cases, including the one where the GPS repair fails.
                bool target = d.sat == gps[0] || d.sat == gps[1];
                if (target && !c.repaired)
                    EXPECT_EQ(d.range[f], 0.0);
                else
                    EXPECT_NEAR(d.range[f], geo, 0.01) << satid(d.sat) << " " << int(d.code[f]);
            }
        }
    }
}

TEST_F(RawObsSim, MasterSlaveOffset) {
    ScenarioConfig cf = Config();
    GnssScenario sc(cf);
    Start(&sc, true);
    // Three 10 Hz periods pass before both sides are read, with no clock step between the reads,
    // so they describe the same epoch.
    clockAdvanceUs(300000);
    ASSERT_EQ(ReadAndDecode(0), 1);
    ASSERT_EQ(ReadAndDecode(1), 1);
    EXPECT_NEAR(timediff(raw_[0]->time, raw_[1]->time), 0.0, 1e-9);
    // Works on decoded ranges that have not been through Correct. The -0.00037 s setting must show
    // as +0.37 ms, within 10 ns, or about 3 m of range.
    double d = kavex_est_msdelay(&raw_[0]->obs, &raw_[1]->obs, 1.0);
    EXPECT_NEAR(d, 0.37e-3, 10e-9);
}

TEST_F(RawObsSim, IndependentReaderOfTheRawLayout) {
    ScenarioConfig cf = Config();
    cf.signals = {{SYS_GPS, "1C", 45},   {SYS_GPS, "2W", 37.3}, {SYS_GPS, "5I", 44.6}, {SYS_GLO, "1C", 41.2},
                  {SYS_GLO, "2C", 40},   {SYS_GAL, "1B", 44},   {SYS_GAL, "7I", 43},   {SYS_CMP, "2I", 42.1},
                  {SYS_CMP, "6I", 39.9}, {SYS_GPS, "2X", 42}};
    GnssScenario sc(cf);
    Start(&sc, false);
    clockAdvanceUs(700000);
    // Throws away the truth of the first 700 ms, so the next TakeTruth covers just the epoch whose
    // records are read below.
    sc.TakeTruth();
    clockAdvanceUs(100000);
    std::vector<uint8_t> records(168 * 52);
    // Reads the records straight from the register window, bypassing PtlBpGetOBS and
    // decode_rawobs, so the Python reader judges the layout independently.
    ASSERT_EQ(FPGA_Read(0x840C, records.data(), static_cast<uint32_t>(records.size()), 0),
              static_cast<int>(records.size()));
    uint32_t fraction = FPGA_ReadReg(0x8408, 0);
    std::vector<ScenarioTruth> truth = sc.TakeTruth();
    ASSERT_GT(truth.size(), 40u);
    TempDir dir;
    std::string bin = dir.file("records.bin"), txt = dir.file("truth.txt");
    {
        // The inner scope closes the file, which flushes it before the Python process opens it.
        std::ofstream f(bin, std::ios::binary);
        f.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
    }
    ASSERT_TRUE(GnssScenario::WriteTruth(txt, truth));
    int status = 0;
    std::string out = commandOutput("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/raw_reader.py " +
                                        bin + " " + std::to_string(fraction) + " " + txt,
                                    &status);
    ASSERT_EQ(status, 0) << out;
    // The reader must report exactly as many good signals as the truth holds, so a skipped record
    // fails too.
    EXPECT_NE(out.find("ok " + std::to_string(truth.size())), std::string::npos) << out;
    // The C/N0 the reader finds, against the scenario's.
    std::istringstream lines(out);
    std::string word;
    int n = 0;
    while (lines >> word) {
        // Scans the output word by word and picks up the three numbers after each "snr"; other
        // words are passed over.
        if (word != "snr") continue;
        int sat, type;
        double h;
        lines >> sat >> type >> h;
        for (const ScenarioSignal& s : cf.signals) {
            const RawSignalType* st = RawSignalTypeOf(type);
            if (st && s.sys == satsys(sat, nullptr) && obs2code(s.code, nullptr) == st->code) {
                // Allows one quarter dB-Hz of rounding: 37.3 is 149.2 quarters, so a reading of
                // 37.25 (149) passes.
                EXPECT_LE(std::fabs(4 * h - 4 * s.cn0), 1.0) << sat << " " << type;
                n++;
            }
        }
    }
    // Ensures no signal escaped the C/N0 check through a failed match.
    EXPECT_EQ(n, static_cast<int>(truth.size()));
}

// A least-squares fix per epoch from the corrected first-slot pseudoranges of every
// system, with satellites from the navigation block's own generator: one clock for
// all systems (a wrong bias row would show as a system offset).
TEST_F(RawObsSim, LeastSquaresFixPerEpoch) {
    platformSetSetting("pb0_tic_offset", "0.0001");
    BoardSim_BusReset();
    GnssScenario sc(Config());
    Start(&sc, false);
    Solution sol{};
    std::string text;
    double b = 0.0;
    for (int e = 0; e < 10; e++) {
        clockAdvanceUs(100000);
        ASSERT_EQ(ReadAndDecode(0), 1);
        Correct(0, &sol);
        std::vector<ScenarioTruth> truth = sc.TakeTruth();
        ASSERT_FALSE(truth.empty());
        // Ends up holding the last epoch's clock, which is compared with all ten fixes, so the
        // check also needs the clock offset to hold steady over the second.
        b = truth[0].b;
        int week = 0;
        double sow = time2gpst(raw_[0]->time, &week);
        const ObsSet& obs = raw_[0]->obs;
        for (int i = 0; i < obs.count; i++) {
            // A zero range means no pseudorange in the first slot; passed on, it would wreck the
            // fix.
            if (obs.data[i].range[0] == 0.0) continue;
            char line[96];
            std::snprintf(line, sizeof line, "%.7f %d %.4f\n", sow, obs.data[i].sat, obs.data[i].range[0]);
            text += line;
        }
    }
    TempDir dir;
    std::string path = dir.write("obs.txt", text);
    std::vector<std::string> fixes =
        commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/lsq_fix.py " + path);
    ASSERT_EQ(fixes.size(), 10u);
    for (const std::string& f : fixes) {
        std::istringstream in(f);
        double sow, x[3], clk, res;
        in >> sow >> x[0] >> x[1] >> x[2] >> clk >> res;
        double d = std::sqrt((x[0] - pos_[0]) * (x[0] - pos_[0]) + (x[1] - pos_[1]) * (x[1] - pos_[1]) +
                             (x[2] - pos_[2]) * (x[2] - pos_[2]));
        EXPECT_LT(d, 0.03) << f;
        // 0.1 ns is about 3 cm of range, in line with the position limit.
        EXPECT_NEAR(clk, b, 0.1e-9) << f;
        EXPECT_LT(res, 0.03) << f;
    }
}

TEST_F(RawObsSim, RejectSatelliteCommand) {
    run(0);
    // Marks the baseband as loaded for this test; the last line puts it back to 0.
    GB_GetStatus()->pbLoaded.store(1);
    struct Case {
        int sat;
        int result;
        uint32_t code;
    };
    // GPS 5 expects 0x305, which is 0x300 plus 5, and QZSS 193 expects 0x3C1, which is 0x300 plus
    // 193. The SBAS satellite must be refused.
    const Case cases[] = {
        {satno(SYS_GPS, 5), 0, 0x305},  {satno(SYS_QZS, 193), 0, 0x3C1}, {satno(SYS_GLO, 10), 0, 0x65D},
        {satno(SYS_GAL, 11), 0, 0x90B}, {satno(SYS_CMP, 20), 0, 0x14},   {satno(SYS_IRN, 3), 0, 0xE03},
        {satno(SYS_SBS, 130), -1, 0},
    };
    for (const Case& c : cases) {
        drain();
        EXPECT_EQ(PtlBpSetRejectSat(c.sat, 0), c.result) << c.sat;
        std::vector<SimCommand> log = BoardSim_TakeCommands();
        // A refused satellite must not reach the board at all, so the command log stays empty.
        if (c.result != 0) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << c.sat;
        EXPECT_EQ(log[0].bit, 11);
        bool found = false;
        for (auto& [reg, value] : log[0].regs) found |= reg == 0x8084 && value == c.code;
        EXPECT_TRUE(found) << std::hex << c.code;
    }
    // A pending bit 11 returns at once, nothing written.
    BoardSim_SetAck(0, SimAck::Never);
    // With no acknowledgement coming, the first command is accepted but stays pending. The second
    // is refused, and the register still holds 0x301 for GPS 1, not 0x302.
    EXPECT_EQ(PtlBpSetRejectSat(satno(SYS_GPS, 1), 0), 0);
    drain();
    EXPECT_EQ(PtlBpSetRejectSat(satno(SYS_GPS, 2), 0), -1);
    EXPECT_TRUE(BoardSim_TakeCommands().empty());
    EXPECT_EQ(BoardSim_Peek(0, 0x8084), 0x301u);
    GB_GetStatus()->pbLoaded.store(0);
}

}  // namespace
