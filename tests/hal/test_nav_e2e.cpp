// End to end on the simulated board: the module with the GNSS scenario sending its
// navigation messages (GPS/QZSS LNAV, BeiDou D1, Galileo I/NAV) and no stored
// ephemerides.  The messages go the baseband's way (interrupt, tFPGA, data queue
// 1003, tNAV, the dispatch) to the navigation hand-over: within 60 s every placed
// GPS, Galileo and BeiDou non-GEO satellite's ephemeris is in channel 6 equal to the
// scenario's set, the GPS ionosphere/UTC record with it, and the receiver time has
// been verified from the navigation data.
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
#include "sim/gnss_constellation.h"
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
        int week = 0;
        const double sow = time2bdt(gpst2bdt(kStart), &week);
        platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
        platformSetSetting("pb_timemend", "4");
        ConfigurePorts();
        BoardSim_BusReset();
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        if (sim_ > 0) {
            kill(sim_, SIGTERM);
            int st = 0;
            if (!module_test::waitFor([&] { return waitpid(sim_, &st, WNOHANG) == sim_; }, 10000)) {
                kill(sim_, SIGKILL);
                waitpid(sim_, &st, 0);
            }
        }
        BoardSim_SetEpochSource(nullptr);
        BoardSim_BusReset();
        for (const char* k : {"sim_bdt_start", "pb_timemend"}) platformClearSetting(k);
        RootFixture::TearDown();
    }
    pid_t sim_ = -1;
};

bool Wanted(int sat) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    return sys == SYS_GPS || sys == SYS_GAL || (sys == SYS_CMP && prn > 5 && prn < 59);
}

TEST_F(NavE2E, EphemeridesFromTheAirReachChannelSix) {
    ScenarioConfig cf;
    cf.start = kStart;
    std::memcpy(cf.pos, kSite, sizeof kSite);
    cf.navMessages = true;
    GnssScenario sc(cf);
    Unplug unplug;
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
    HalState* hal = GetGlobalHal();
    ASSERT_NE(hal, nullptr);
    // The epochs (and their messages) are taken once MainApp is there.
    sim_ = module_test::spawnProgram({std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(module_test::waitFor([&] { return hal->mainAppReady == 1; }, 20000));

    NavData* truth = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(kStart, ConstellationOptions{}, truth));
    std::set<int> placed;  // satellites placed for the whole run so far
    std::map<int, Ephemeris> got;
    const int64_t end = tickgetus() + kSeconds * 1000000LL;
    auto missing = [&] {
        int n = 0;
        for (int sat : placed) n += Wanted(sat) && !got.count(sat);
        return n;
    };
    while (tickgetus() < end) {
        taskDelay(sysClkRateGet() / 2);
        for (const ScenarioTruth& t : sc.TakeTruth())
            if (t.side == 0) placed.insert(t.sat);
        for (int sat : placed) {
            Ephemeris e{};
            if (Wanted(sat) && !got.count(sat) && ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &e, sizeof e) == 1 && e.sat == sat)
                got[sat] = e;
        }
        if (!placed.empty() && missing() == 0) break;
    }
    IonUtcRecord ion{};
    const int ionRead = ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &ion, sizeof ion);
    const int verified = __atomic_load_n(&hal->board.timeVerified, __ATOMIC_SEQ_CST);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);

    int bySys[3] = {};
    for (int sat : placed) {
        if (!Wanted(sat)) continue;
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
    EXPECT_EQ(ionRead, 1);
    EXPECT_NEAR(ion.ionGps[0], truth->ionUtc.ionGps[0], 1e-20);  // offset 448
    EXPECT_NEAR(ion.utcGps.utcBias, truth->ionUtc.utcGps.utcBias, 1e-20);  // offset 0
    EXPECT_EQ(verified, 1) << "the receiver time verified from the navigation data";
    GnssScenario_FreeNav(truth);
    std::free(truth);
}

}  // namespace
