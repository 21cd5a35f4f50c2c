// End to end on the simulated board: the module with the GNSS scenario sending its
// navigation messages (GPS/QZSS LNAV, BeiDou D1, Galileo I/NAV, GLONASS strings) and
// no stored ephemerides.  The messages go the baseband's way (interrupt, tFPGA, data queue
// 1003, tNAV, the dispatch) to the navigation hand-over: within 60 s every placed
// GPS, Galileo, GLONASS and BeiDou non-GEO satellite's ephemeris is in channel 6 equal to the
// scenario's set, the GPS ionosphere/UTC record with it, and the receiver time has
// been verified from the navigation data.  From a stored eph.dat, the Galileo almanac
// words reach "/ram0/alm.dat" through the file task.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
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
#include "hal/navfiles.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

namespace {

constexpr int kSeconds = 60;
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
        hal_ = GetGlobalHal();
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
        for (const char* k : {"sim_bdt_start", "pb_timemend"}) platformClearSetting(k);
        RootFixture::TearDown();
    }
    pid_t sim_ = -1;
    HalState* hal_ = nullptr;
};

bool Wanted(int sat) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    return sys == SYS_GPS || sys == SYS_GAL || sys == SYS_GLO || (sys == SYS_CMP && prn > 5 && prn < 59);
}

TEST_F(NavE2E, EphemeridesFromTheAirReachChannelSix) {
    ScenarioConfig cf;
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
    const int verified = __atomic_load_n(&hal->board.timeVerified, __ATOMIC_SEQ_CST);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);

    int bySys[4] = {};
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
        bySys[sys == SYS_GPS ? 0 : sys == SYS_GAL ? 1 : 2]++;
    }
    EXPECT_GE(bySys[0], 6);
    EXPECT_GE(bySys[1], 4);
    EXPECT_GE(bySys[2], 4);
    EXPECT_GE(bySys[3], 4);
    EXPECT_EQ(ionRead, 1);
    EXPECT_NEAR(ion.ionGps[0], truth->ionUtc.ionGps[0], 1e-20);            // offset 448
    EXPECT_NEAR(ion.utcGps.utcBias, truth->ionUtc.utcGps.utcBias, 1e-20);  // offset 0
    EXPECT_EQ(verified, 1) << "the receiver time verified from the navigation data";
    GnssScenario_FreeNav(truth);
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
