// End to end, two processes: the module on the simulated board with the GNSS scenario as run.sh
// sets it up (10 Hz; atmosphere, satellite group delays and navigation messages on) and the
// MainApp stand-in positioning every epoch with the navigation block start-up restored from
// "/tffs1/eph.dat" into channel 6.  Whole seconds are single-point fixes within 5 cm of the truth
// and 1 cm of an independent numpy fix of the same epoch (tests/hal/tools/spp_fix.py), the epochs
// between them status 0 with code 8; a raised elevation mask drops the lowest satellite; "LOG
// BESTPOSA ONTIME 1" on a TCP port shows the truth (checked with PROJ).
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../gnss/pntpos_test_util.h"
#include "free_port.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "run_command.h"
#include "sim/board_bus.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

namespace {

constexpr int kFixes = 20;          // whole seconds the stand-in takes
constexpr int kWholeSeconds = 3;    // seconds whose nine epochs after the whole one it takes too
constexpr double kTol = 0.05;       // fix to the truth (m)
constexpr double kNumpyTol = 0.01;  // fix to the numpy fix of its epoch (m)

struct Unplug {
    ~Unplug() { BoardSim_SetEpochSource(nullptr); }
};

class SppE2E : public module_test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), &nav_));
        auto truth = loadTruth(pntposData("gps9_0.txt"));
        for (int i = 0; i < 3; i++) pos_[i] = truth["pos"][i];
        std::vector<ObsData> ep = loadEpoch(pntposData("gps9_0.epoch"));
        ASSERT_FALSE(ep.empty());
        start_ = ep[0].time;
        int week = 0;
        const double sow = time2bdt(gpst2bdt(start_), &week);
        platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
        platformSetSetting("pb_timemend", "4");
        port_ = FreePort();
        ASSERT_GT(port_, 0);
        platformSetSetting("net.listen_address", "127.0.0.1");
        module_test::seedConfig(module_test::testConfig("net_1_config = TCP :" + std::to_string(port_) +
                                                        "\nnet_1_mode = AUTO AUTO\n"));
        BoardSim_BusReset();
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        BoardSim_SetEpochSource(nullptr);
        BoardSim_BusReset();
        for (const char* k : {"sim_bdt_start", "pb_timemend", "net.listen_address"}) platformClearSetting(k);
        navFreeBlockArrays(&nav_);
        RootFixture::TearDown();
    }
    NavData nav_{};
    double pos_[3];
    GnssTime start_{};
    int port_ = 0;
};

template <typename T>
T At(const std::vector<uint8_t>& b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// The times of the epochs the stand-in took, from its dump as it grows: whole seconds, and
// seconds whose whole one and nine epochs after it were all taken.
struct TakenEpochs {
    explicit TakenEpochs(std::string path) : path(std::move(path)) {}
    void Update() {
        std::ifstream f(path, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(times.size() * sizeof(ObsEpoch)));
        ObsEpoch e;
        while (f.read(reinterpret_cast<char*>(&e), sizeof e)) {
            const double sow = time2gpst(e.obs[0].time, nullptr);
            const long tenth = std::lround(sow * 10) % 10;
            whole += tenth == 0;
            run = tenth == 0 ? 0 : run >= 0 && tenth == run + 1 ? run + 1 : -1;
            fullSeconds += run == 9;
            times.push_back(sow);
        }
    }
    std::string path;
    std::vector<double> times;
    int whole = 0, fullSeconds = 0;
    int run = -1;  // tenths taken in a row after the last whole second
};

// A loopback connection whose reads wait 0.2 s at the most.
int Connect(int port) {
    const int fd = module_test::connectLoopback(port);
    if (fd < 0) return -1;
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

TEST_F(SppE2E, StandInFixesWholeSecondsAndBestposShowsTheTruth) {
    ScenarioConfig cf;
    cf.start = start_;
    std::memcpy(cf.pos, pos_, sizeof pos_);
    cf.nav = &nav_;
    // The sky run.sh starts with: atmosphere, the block's group delays in the pseudoranges
    // (which the positioning removes) and the navigation messages on the air.
    cf.atmosphere = true;
    cf.groupDelays = true;
    cf.navMessages = true;
    GnssScenario sc(cf);
    Unplug unplug;
    ASSERT_TRUE(GnssScenario_WriteNavBlock(&sc, "/tffs1/eph.dat"));
    const std::string navCopy = root_ + "/nav_for_fix.bin";
    ASSERT_TRUE(sc.WriteNavBlock(navCopy));
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));

    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    SetSingleAntMode(1);
    hal->config.obsInterval = 0.1;
    PtlBpSetOICR(10, 0);
    setenv("RCV_MAINAPP_SOL_DUMP", "sol.dump", 1);
    setenv("RCV_MAINAPP_OBS_DUMP", "obs.dump", 1);
    pid_t sim = module_test::spawnProgram(
        {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
    unsetenv("RCV_MAINAPP_SOL_DUMP");
    unsetenv("RCV_MAINAPP_OBS_DUMP");
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(module_test::waitFor(
        [&] { return __atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE) == 1; }, 20000));
    ASSERT_TRUE(module_test::waitFor([&] { return module_test::canConnect(port_); }, 10000));

    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string log = "LOG BESTPOSA ONTIME 1\r\n";
    ASSERT_EQ(send(fd, log.data(), log.size(), 0), static_cast<ssize_t>(log.size()));
    // Until the stand-in took kFixes whole seconds and kWholeSeconds seconds with all their
    // epochs: a host that keeps the module or the stand-in off the processor loses epochs
    // before the stand-in (the board lists them), and only makes this take longer.
    std::string text;
    TakenEpochs taken(root_ + "/obs.dump");
    const int64_t giveUp = tickgetus() + 180 * 1000000LL;
    bool raised = false;
    while ((taken.whole < kFixes || taken.fullSeconds < kWholeSeconds) && tickgetus() < giveUp) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        taken.Update();
        if (!raised && taken.whole >= kFixes / 2) {
            ProcSHM_UpdateElmin(25.0);  // as ECUTOFF does: the stand-in takes it with 300
            raised = true;
        }
    }
    close(fd);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    module_test::stopChild(sim);
    taken.Update();
    std::printf("%zu epochs taken: %d whole seconds, %d seconds with all their epochs\n", taken.times.size(),
                taken.whole, taken.fullSeconds);
    EXPECT_GE(taken.whole, kFixes);
    // the epochs between the seconds reach the stand-in
    EXPECT_GE(taken.fullSeconds, kWholeSeconds);

    // The solution records the stand-in pushed: one for each epoch it took, in its order.
    std::ifstream f(root_ + "/sol.dump", std::ios::binary);
    std::vector<uint8_t> rec(SHM_RTK_SIZE);
    int fixes = 0, between = 0;
    size_t firstUsed = 0, lastUsed = 0;  // satellites used by the first and the last fix
    std::vector<uint8_t> firstFix, lastFix;
    double worst = 0.0;  // largest distance of a fix from the truth
    size_t answered = 0;
    while (f.read(reinterpret_cast<char*>(rec.data()), SHM_RTK_SIZE)) {
        Solution s;
        std::memcpy(&s, rec.data(), sizeof s);
        ASSERT_LT(answered, taken.times.size()) << "a solution for no epoch taken";
        const double sow = taken.times[answered++];
        EXPECT_NEAR(time2gpst(s.time, nullptr), sow, 1e-3) << "the answer of another epoch";
        const bool whole = std::fabs(sow - std::round(sow)) < 1e-6;
        size_t used = 0;
        for (int k = 0; k < MAXSAT; k++) used += rec[1904 + k] != 0;
        if (whole) {
            SCOPED_TRACE(sow);
            ASSERT_EQ(s.stat, 5) << "code " << int(s.failcode);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(s.rr[i], pos_[i], kTol) << i;
            worst = std::max(worst, std::hypot(s.rr[0] - pos_[0], s.rr[1] - pos_[1], s.rr[2] - pos_[2]));
            ++fixes;
            if (firstUsed == 0) {
                firstUsed = used;
                firstFix = rec;
            }
            lastUsed = used;
            lastFix = rec;
        } else {
            EXPECT_EQ(s.stat, 0);
            EXPECT_EQ(s.failcode, 8);
            ++between;
        }
    }
    std::printf("%d fixes, farthest %.4f m from the truth; %d epochs between them\n", fixes, worst, between);
    EXPECT_EQ(answered, taken.times.size()) << "every epoch taken is answered";
    EXPECT_EQ(fixes, taken.whole);
    // 25 degrees leaves out the satellites below it
    EXPECT_LT(lastUsed, firstUsed);

    // numpy's fix of the first fix's epoch and of the last one's (behind the raised mask), from the
    // same pseudoranges and satellites
    for (const std::vector<uint8_t>* r : {&firstFix, &lastFix}) {
        ASSERT_EQ(r->size(), size_t(SHM_RTK_SIZE));
        const std::string path = root_ + "/fix_record.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r->data()), SHM_RTK_SIZE);
        const std::string out = commandOutput("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                              "/tests/hal/tools/spp_fix.py " + navCopy + " " + path);
        double x[3];
        int nsat = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf %d", &x[0], &x[1], &x[2], &nsat), 4) << out;
        Solution s;
        std::memcpy(&s, r->data(), sizeof s);
        EXPECT_EQ(size_t(nsat), r == &firstFix ? firstUsed : lastUsed);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(s.rr[i], x[i], kNumpyTol) << i;
            EXPECT_NEAR(x[i], pos_[i], kTol) << i;
        }
        std::printf("fix %s: to truth %.4f m, to numpy %.4f m (%d satellites)\n",
                    r == &firstFix ? "first" : "last",
                    std::hypot(s.rr[0] - pos_[0], s.rr[1] - pos_[1], s.rr[2] - pos_[2]),
                    std::hypot(s.rr[0] - x[0], s.rr[1] - x[1], s.rr[2] - x[2]), nsat);
    }

    // BESTPOSA: latitude, longitude, height above the geoid and the undulation, to ECEF by PROJ.
    int lines = 0;
    double worstLog = 0.0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#BESTPOSA", 0) != 0) continue;
        const size_t semi = line.find(';');
        ASSERT_NE(semi, std::string::npos);
        std::vector<std::string> fld;
        std::stringstream ss(line.substr(semi + 1));
        for (std::string x; std::getline(ss, x, ',');) fld.push_back(x);
        ASSERT_GE(fld.size(), 7u) << line;
        if (fld[0] != "SOL_COMPUTED") continue;
        const double lat = std::stod(fld[2]), lon = std::stod(fld[3]);
        const double h = std::stod(fld[4]) + std::stod(fld[5]);
        char cmd[256];
        std::snprintf(cmd, sizeof cmd, "echo '%.11f %.11f %.4f' | cct -d 4 +proj=cart +ellps=WGS84", lon, lat,
                      h);
        double x[3];
        const std::string out = commandOutput(cmd);
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf", &x[0], &x[1], &x[2]), 3) << out;
        for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], pos_[i], kTol) << line;
        worstLog = std::max(worstLog, std::hypot(x[0] - pos_[0], x[1] - pos_[1], x[2] - pos_[2]));
        if (++lines >= 5) break;
    }
    std::printf("BESTPOSA: farthest %.4f m from the truth\n", worstLog);
    EXPECT_GE(lines, 5) << text.substr(0, 2000);
}

}  // namespace
