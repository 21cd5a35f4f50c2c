// End to end on the simulated board: the module with the GNSS scenario sending its
// navigation messages (GPS/QZSS LNAV, BeiDou D1, Galileo I/NAV, GLONASS strings) and
// no stored ephemerides.  The messages go the baseband's way (interrupt, tFPGA, data queue
// 1003, tNAV, the dispatch) to the navigation hand-over: within 90 s every placed
// GPS, Galileo, GLONASS and BeiDou satellite's ephemeris (the GEOs' from D2 subframe 1)
// is in channel 6 equal to the scenario's set, the GPS ionosphere/UTC record with it,
// and the receiver time has been verified from the navigation data.  The default run
// (run.sh's scenario with navigation messages on) hands over the BeiDou GEOs'
// ephemerides decoded from the air.  From a stored eph.dat, the Galileo almanac words
// reach "/ram0/alm.dat" through the file task.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "hal/storage/navfiles.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

namespace {

// A D2 ephemeris takes up to 60 s: the next page 1 (pages come every 3 s, page 1 on
// whole 30 s of BDT), then the nine pages after it.
constexpr int kSeconds = 90;
// GPS week 2448, 264,500 s: no renewal of the synthetic sets within the run, and GPS
// subframe 4 page 18 (frame 8,817) on the air at 264,528-264,534 s.
const GnssTime kStart = gpst2time(2448, 264500.0);
constexpr double kSite[3] = {-2272222.76, 5009087.27, 3218269.77};

struct Unplug {
    ~Unplug() { BoardSim_SetEpochSource(nullptr); }
};

// The port set-up of the run (none needed beyond a harmless output).
void ConfigurePorts() {
    module_test::seedConfig(module_test::testConfig("net_1_config = UDP 127.0.0.1:9\n"));
}

class NavE2E : public module_test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        platformSetSetting("pb_timemend", "4");
        ConfigurePorts();
    }
    // The board from the scenario's start, its messages in, the module and MainApp up.
    void Boot(GnssScenario* sc) {
        int week = 0;
        const double sow = time2bdt(gpst2bdt(sc->Config().start), &week);
        platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
        BoardSim_BusReset();
        BoardSim_SetEpochSource(GnssScenario_Source(sc));
        ASSERT_NE(Hal(), TASK_ID_ERROR);
        ASSERT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
        hal_ = ModuleState(GetGlobalHal());
        ASSERT_NE(hal_, nullptr);
        // The epochs (and their messages) are taken once MainApp is there.
        sim_ = module_test::spawnProgram(
            {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
        ASSERT_GT(sim_, 0);
        ASSERT_TRUE(module_test::waitFor(
            [&] { return __atomic_load_n(&hal_->mainAppReady, __ATOMIC_ACQUIRE) == 1; }, 20000));
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        module_test::stopChild(sim_);
        BoardSim_SetEpochSource(nullptr);
        BoardSim_BusReset();
        for (const char* k : {"sim_bdt_start", "pb_timemend", "sim_scenario_nav", "sim_scenario_pos",
                              "sim_scenario_nav_messages"})
            platformClearSetting(k);
        RootFixture::TearDown();
    }
    pid_t sim_ = -1;
    HalModuleState* hal_ = nullptr;
};

bool Wanted(int sat) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    return sys == SYS_GPS || sys == SYS_GAL || sys == SYS_GLO || sys == SYS_CMP;
}

bool BdsGeo(int sat) {
    int prn = 0;
    return satsys(sat, &prn) == SYS_CMP && (prn <= 5 || prn >= 59);
}

TEST_F(NavE2E, EphemeridesFromTheAirReachChannelSix) {
    ScenarioConfig cf;
    cf.truthRows = 100000;
    cf.start = kStart;
    std::memcpy(cf.pos, kSite, sizeof kSite);
    cf.navMessages = true;
    GnssScenario sc(cf);
    Unplug unplug;
    ASSERT_NO_FATAL_FAILURE(Boot(&sc));
    HalState* hal = hal_;

    NavData* truth = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(kStart, ConstellationOptions{}, truth));
    std::set<int> placed;  // satellites placed for the whole run so far
    std::map<int, Ephemeris> got;
    std::map<int, GloEphemeris> gotGlo;
    const int64_t end = tickgetus() + kSeconds * 1000000LL;
    auto missing = [&] {
        int n = 0;
        for (int sat : placed) n += Wanted(sat) && !got.count(sat) && !gotGlo.count(sat);
        return n;
    };
    while (tickgetus() < end) {
        taskDelay(sysClkRateGet() / 2);
        for (const ScenarioTruth& t : sc.TakeTruth())
            if (t.side == 0) placed.insert(t.sat);
        for (int sat : placed) {
            int slot = 0;
            if (!Wanted(sat) || got.count(sat) || gotGlo.count(sat)) continue;
            Ephemeris e{};
            GloEphemeris g{};
            if (satsys(sat, &slot) == SYS_GLO) {
                if (ProcSHM_Pop_Msg(SHM_CH_NAV, slot, &g, sizeof g) == 1 && g.sat == sat) gotGlo[sat] = g;
            } else if (ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &e, sizeof e) == 1 && e.sat == sat) {
                got[sat] = e;
            }
        }
        if (!placed.empty() && missing() == 0) break;
    }
    IonUtcRecord ion{};
    const int ionRead = ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &ion, sizeof ion);
    const int verified = __atomic_load_n(&hal->board->timeVerified, __ATOMIC_SEQ_CST);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);

    int bySys[5] = {};
    for (int sat : placed) {
        int slot = 0;
        if (!Wanted(sat)) continue;
        if (satsys(sat, &slot) == SYS_GLO) {
            auto it = gotGlo.find(sat);
            EXPECT_NE(it, gotGlo.end()) << satid(sat) << " not in channel 6";
            if (it == gotGlo.end()) continue;
            const GloEphemeris& g = it->second;
            const GloEphemeris& want = truth->geph[slot - 1];
            EXPECT_EQ(g.iode, want.iode) << satid(sat);
            EXPECT_EQ(g.frequency, want.frequency) << satid(sat);
            EXPECT_EQ(timediff(g.toe, want.toe), 0.0) << satid(sat);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(g.position[i], want.position[i], 1e-6) << satid(sat);
                EXPECT_NEAR(g.velocity[i], want.velocity[i], 1e-9) << satid(sat);
            }
            EXPECT_NEAR(g.tauN, want.tauN, 1e-15) << satid(sat);
            bySys[3]++;
            continue;
        }
        auto it = got.find(sat);
        EXPECT_NE(it, got.end()) << satid(sat) << " not in channel 6";
        if (it == got.end()) continue;
        const Ephemeris& e = it->second;
        const Ephemeris& want = truth->eph[sat - 1];
        EXPECT_EQ(e.iode, want.iode) << satid(sat);
        EXPECT_EQ(timediff(e.toe, want.toe), 0.0) << satid(sat);
        EXPECT_NEAR(e.semiMajorAxis, want.semiMajorAxis, 1e-6) << satid(sat);
        EXPECT_NEAR(e.meanAnomaly, want.meanAnomaly, 1e-12) << satid(sat);
        EXPECT_NEAR(e.af0, want.af0, 1e-15) << satid(sat);
        const int sys = satsys(sat, nullptr);
        bySys[sys == SYS_GPS ? 0 : sys == SYS_GAL ? 1 : BdsGeo(sat) ? 4 : 2]++;
    }
    EXPECT_GE(bySys[0], 6);
    EXPECT_GE(bySys[1], 4);
    EXPECT_GE(bySys[2], 4);
    EXPECT_GE(bySys[3], 4);
    EXPECT_GE(bySys[4], 4) << "BeiDou GEOs";
    EXPECT_EQ(ionRead, 1);
    EXPECT_NEAR(ion.ionGps[0], truth->ionUtc.ionGps[0], 1e-20);            // offset 448
    EXPECT_NEAR(ion.utcGps.utcBias, truth->ionUtc.utcGps.utcBias, 1e-20);  // offset 0
    EXPECT_EQ(verified, 1) << "the receiver time verified from the navigation data";
    GnssScenario_FreeNav(truth);
    std::free(truth);
}

// The default run as run.sh starts it (the tests' navigation block, which holds no
// BeiDou GEO, its position, the board's clock at the block's toe, the block as the
// stored navigation file's backup) with navigation messages on: the scenario adds the
// GEOs, and their ephemerides, decoded from D2 subframe 1, reach channel 6 equal to
// the scenario's sets.  Prints each GEO's hand-over time after start.
TEST_F(NavE2E, DefaultRunHandsBdsGeoEphemeridesToMainApp) {
    const std::string block = module_test::readFile(RCV_SOURCE_DIR "/tests/gnss/data/pntpos/nav.bin");
    ASSERT_EQ(block.size(), sizeof(NavBlock));
    NavBlock* file = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    std::memcpy(file, block.data(), sizeof(NavBlock));
    for (int sat = 1; sat <= kMaxSat; sat++)
        EXPECT_FALSE(BdsGeo(sat) && file->eph[sat - 1].sat) << satid(sat) << " already in the block";
    std::free(file);
    static const char kSaved[16] = {'\x80', '\x19', '\xc4', '\x65'};  // run.sh's save time
    module_test::writeFile(host("/tffs1/eph.dat"), block + std::string(kSaved, sizeof kSaved));
    platformSetSetting("sim_scenario_nav", RCV_SOURCE_DIR "/tests/gnss/data/pntpos/nav.bin");
    platformSetSetting("sim_scenario_pos", "-2244907.763911,4706547.002970,3660586.527572");
    platformSetSetting("sim_scenario_nav_messages", "1");
    GnssScenario* sc = GnssScenario_FromSettings();
    ASSERT_NE(sc, nullptr);
    sc->KeepTruth(20000);
    struct Release {
        GnssScenario* sc;
        ~Release() {
            if (HalIsRunning()) {
                HalExit();
                HalWaitEnd(20 * sysClkRateGet());
            }
            BoardSim_SetEpochSource(nullptr);
            GnssScenario_Release(sc);
        }
    } release{sc};
    int week = 0;
    const double sow = time2bdt(gpst2bdt(sc->Config().start), &week);
    EXPECT_EQ(week, 944);
    EXPECT_EQ(std::floor(sow), 345586.0) << "run.sh's RCV_SIM_BDT_START";
    const int64_t start = tickgetus();
    ASSERT_NO_FATAL_FAILURE(Boot(sc));

    std::set<int> placed;
    std::map<int, Ephemeris> got;
    std::map<int, double> after;  // seconds from the start of the module
    const int64_t end = start + kSeconds * 1000000LL;
    while (tickgetus() < end) {
        taskDelay(sysClkRateGet() / 4);
        for (const ScenarioTruth& t : sc->TakeTruth())
            if (t.side == 0 && BdsGeo(t.sat)) placed.insert(t.sat);
        for (int sat : placed) {
            Ephemeris e{};
            if (got.count(sat) || ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &e, sizeof e) != 1 || e.sat != sat)
                continue;
            got[sat] = e;
            after[sat] = (tickgetus() - start) * 1e-6;
        }
        if (!placed.empty() && got.size() == placed.size()) break;
    }
    NavBlock* truth = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    GnssTime at{};
    ASSERT_TRUE(sc->CopyNavBlock(truth, &at));
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);

    EXPECT_GE(placed.size(), 4u) << "BeiDou GEOs in view";
    for (int sat : placed) {
        auto it = got.find(sat);
        EXPECT_NE(it, got.end()) << satid(sat) << " not in channel 6";
        if (it == got.end()) continue;
        const Ephemeris& e = it->second;
        const Ephemeris& want = truth->eph[sat - 1];
        ASSERT_EQ(want.sat, sat);
        EXPECT_EQ(e.iode, want.iode) << satid(sat);
        EXPECT_EQ(e.iodc, want.iodc) << satid(sat);
        EXPECT_EQ(e.week, want.week) << satid(sat);
        EXPECT_EQ(timediff(e.toe, want.toe), 0.0) << satid(sat);
        EXPECT_EQ(timediff(e.toc, want.toc), 0.0) << satid(sat);
        EXPECT_EQ(e.semiMajorAxis, want.semiMajorAxis) << satid(sat);
        EXPECT_EQ(e.eccentricity, want.eccentricity) << satid(sat);
        EXPECT_EQ(e.inclination, want.inclination) << satid(sat);
        EXPECT_EQ(e.ascendingNode, want.ascendingNode) << satid(sat);
        EXPECT_EQ(e.perigee, want.perigee) << satid(sat);
        EXPECT_EQ(e.meanAnomaly, want.meanAnomaly) << satid(sat);
        EXPECT_EQ(e.meanMotionDelta, want.meanMotionDelta) << satid(sat);
        EXPECT_EQ(e.af0, want.af0) << satid(sat);
        EXPECT_EQ(e.af1, want.af1) << satid(sat);
        std::printf("%s: ephemeris in channel 6 %.1f s after start\n", satid(sat), after[sat]);
    }
    std::free(truth);
}

}  // namespace

namespace {

// From a stored eph.dat that holds the scenario's sets no ephemeris from the air is
// new, so nothing is pending and the first Galileo almanac set decoded is saved at
// once: "/ram0/alm.dat" written through the file task, holding the almanacs the
// scenario broadcasts.  The run starts 6 s before the almanac words 7 and 8 of SVIDs
// 10-12 (GST 264,426-264,430 s); 9 and 10 follow 30 s later.
TEST_F(NavE2E, GalileoAlmanacsFromTheAirReachAlmDat) {
    const GnssTime start = gpst2time(2448, 264420.0);
    ScenarioConfig cf;
    cf.truthRows = 100000;
    cf.start = start;
    std::memcpy(cf.pos, kSite, sizeof kSite);
    cf.navMessages = true;
    GnssScenario sc(cf);
    Unplug unplug;
    ASSERT_TRUE(GnssScenario_WriteNavBlock(&sc, "/tffs1/eph.dat"));
    ASSERT_NO_FATAL_FAILURE(Boot(&sc));
    const std::string path = host("/ram0/alm.dat");
    // A set missed at start-up comes again 60 s later (SVIDs 13-15, 14 holds no satellite).
    const bool written = module_test::waitFor(
        [&] { return module_test::readFile(path).size() >= static_cast<size_t>(NAV_ALM_FILE_SIZE); }, 110000);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    ASSERT_TRUE(written) << "no alm.dat";
    const std::string file = module_test::readFile(path);
    ASSERT_GE(file.size(), static_cast<size_t>(NAV_ALM_FILE_SIZE));

    NavData* truth = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(start, ConstellationOptions{}, truth));
    int galileo = 0;
    for (int sat = 1; sat <= kMaxSat; sat++) {
        Almanac a{};
        std::memcpy(&a, file.data() + (sat - 1) * sizeof a, sizeof a);
        if (a.week <= 0) continue;
        EXPECT_EQ(satsys(sat, nullptr), SYS_GAL) << satid(sat);
        ASSERT_TRUE(truth->eph[sat - 1].sat) << satid(sat);
        Almanac want{};
        NavAlm_Galileo(truth->eph[sat - 1], &want);
        EXPECT_EQ(a.sat, sat);
        EXPECT_EQ(a.week, want.week) << satid(sat);
        EXPECT_EQ(timediff(a.toa, want.toa), 0.0) << satid(sat);
        EXPECT_EQ(a.semiMajorAxis, want.semiMajorAxis) << satid(sat);
        EXPECT_EQ(a.inclination, want.inclination) << satid(sat);
        EXPECT_EQ(a.meanAnomaly, want.meanAnomaly) << satid(sat);
        EXPECT_EQ(a.af0, want.af0) << satid(sat);
        galileo++;
    }
    EXPECT_GE(galileo, 2) << "SVIDs 10-12 (or 13 and 15)";
    GnssScenario_FreeNav(truth);
    std::free(truth);
}

}  // namespace
