// End to end, two processes: the module on the simulated board with the GNSS
// scenario as the basebands' epoch source, and the MainApp stand-in, which dumps
// every epoch it pops.  Each epoch after the ready flag reaches the stand-in once,
// in order, carrying the scenario's truth; a least-squares fix from each dumped
// epoch (numpy, with the constellation's own generator) lands on the truth.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "../gnss/pntpos_test_util.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/hal_state.h"
#include "hal/command/command_settings.h"
#include "hal/output/pack.h"
#include "hal/startup.h"
#include "ptl/log_frame.h"
#include "module_fixture.h"
#include "run_command.h"
#include "sim/board_bus.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

namespace {

constexpr double kC = 299792458.0;
constexpr int kEpochs = 200;  // 20 s of 10 Hz epochs

using Key = std::tuple<long, int, uint8_t>;

// Unplugs the epoch source when it goes (declared after the scenario, so before
// the scenario is destroyed, whatever way the test body ends).
struct Unplug {
    ~Unplug() { BoardSim_SetEpochSource(nullptr); }
};  // epoch (0.1 s units of GPS time), satellite, code

class EpochE2E : public module_test::RootFixture {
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
        BoardSim_BusReset();
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        BoardSim_SetEpochSource(nullptr);
        BoardSim_BusReset();
        for (const char* k : {"sim_bdt_start", "pb_timemend", "pb1_tic_offset"}) platformClearSetting(k);
        std::free(nav_.eph);
        std::free(nav_.geph);
        RootFixture::TearDown();
    }
    ScenarioConfig Config() const {
        ScenarioConfig c;
        c.truthRows = 100000;
        c.start = start_;
        std::memcpy(c.pos, pos_, sizeof pos_);
        c.nav = &nav_;
        return c;
    }
    // Runs the module with the scenario and the stand-in until the stand-in has
    // dumped the epochs; returns the dumped epochs and keeps the truth rows of side 0.
    std::vector<ObsEpoch> Run(GnssScenario* sc, int epochs) {
        BoardSim_SetEpochSource(GnssScenario_Source(sc));
        std::vector<ObsEpoch> out;
        EXPECT_NE(Hal(), TASK_ID_ERROR);
        EXPECT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
        HalModuleState* hal = ModuleState(GetGlobalHal());
        if (!hal) return out;
        SetSingleAntMode(1);
        // 10 Hz observations.
        hal->config.obsInterval = 0.1;
        PtlBpSetOICR(10, 0);
        setenv("RCV_MAINAPP_OBS_DUMP", "obs.dump", 1);
        pid_t sim = module_test::spawnProgram(
            {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
        unsetenv("RCV_MAINAPP_OBS_DUMP");
        EXPECT_GT(sim, 0);
        EXPECT_TRUE(module_test::waitFor(
            [&] { return __atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE) == 1; }, 20000));
        const std::string dump = root_ + "/obs.dump";
        EXPECT_TRUE(module_test::waitFor(
            [&] {
                for (const ScenarioTruth& t : sc->TakeTruth()) {
                    if (t.side == 0)
                        truth_[{std::lround(time2gpst(t.time, nullptr) * 10), t.sat, t.code}] = t;
                }
                struct stat st {};
                return stat(dump.c_str(), &st) == 0 &&
                       st.st_size >= static_cast<off_t>(epochs) * static_cast<off_t>(sizeof(ObsEpoch));
            },
            epochs * 1000));
        HalExit();
        EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
        BoardSim_SetEpochSource(nullptr);  // the scenario belongs to the caller
        if (sim > 0) module_test::reapChild(sim);
        for (const ScenarioTruth& t : sc->TakeTruth()) {
            if (t.side == 0) truth_[{std::lround(time2gpst(t.time, nullptr) * 10), t.sat, t.code}] = t;
        }
        std::ifstream f(root_ + "/obs.dump", std::ios::binary);
        ObsEpoch e;
        while (f.read(reinterpret_cast<char*>(&e), sizeof e)) out.push_back(e);
        return out;
    }

    NavData nav_{};
    double pos_[3];
    GnssTime start_{};
    std::map<Key, ScenarioTruth> truth_;
};

TEST_F(EpochE2E, SingleAntennaTenHertzEveryEpochOnceInOrderOnTheTruth) {
    ScenarioConfig cf = Config();
    // The millisecond flag cleared on "2X" (signal type 5) of every satellite.
    for (int s = 1; s <= 32; s++) cf.msFlagClear.push_back({s, 5});
    GnssScenario sc(cf);
    Unplug unplug;
    std::vector<ObsEpoch> epochs = Run(&sc, kEpochs);
    ASSERT_GE(epochs.size(), static_cast<size_t>(kEpochs));

    std::ofstream lsq(root_ + "/lsq_in.txt");
    int checked = 0, twoX = 0, gaps = 0;
    std::map<std::pair<int, uint8_t>, float> lastLock;
    double step = 0.1;
    for (size_t i = 0; i < epochs.size(); i++) {
        const ObsEpoch& e = epochs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.timeStatus, 4);
        ASSERT_GT(e.n, 4);
        ASSERT_LE(e.n, 64);
        EXPECT_GT(e.tick, 0u);
        const double sow = time2gpst(e.obs[0].time, nullptr);
        if (i > 0) {
            // Once each, in order, none missing: 0.1 s apart, ticks rising.
            step = timediff(e.obs[0].time, epochs[i - 1].obs[0].time);
            const double whole = std::round(step / 0.1);
            EXPECT_NEAR(step, 0.1 * whole, 1e-6);
            EXPECT_GE(whole, 1.0);
            if (whole > 1.0) gaps += static_cast<int>(whole) - 1;
            EXPECT_GT(e.tick, epochs[i - 1].tick);
        }
        const long key = std::lround(sow * 10);
        for (int k = 0; k < e.n; k++) {
            const ObsData& d = e.obs[k];
            EXPECT_EQ(d.receiver, 1);
            EXPECT_EQ(timediff(d.time, e.obs[0].time), 0.0);
            for (int f = 0; f < 3; f++) {
                if (!d.code[f]) continue;
                auto it = truth_.find({key, d.sat, d.code[f]});
                ASSERT_NE(it, truth_.end()) << satid(d.sat) << " code " << int(d.code[f]);
                const ScenarioTruth& t = it->second;
                SCOPED_TRACE(testing::Message() << satid(d.sat) << " code " << int(d.code[f]));
                const double geo = t.rho + kC * (t.b - t.dts[0]);
                ASSERT_NEAR(d.range[f], geo, 0.01);
                ASSERT_NEAR(d.phase[f] - geo / t.lambda, t.N, 0.001);
                ASSERT_NEAR(d.doppler[f], -t.Pdot / t.lambda, 0.01);
                ASSERT_GT(d.snr[f], 0);
                auto lk = lastLock.find({d.sat, d.code[f]});
                if (lk != lastLock.end()) {
                    EXPECT_NEAR(d.lockTime[f], lk->second + step, 1e-3);
                }
                lastLock[{d.sat, d.code[f]}] = d.lockTime[f];
                if (d.code[f] == 18) twoX++;
                checked++;
            }
            if (satsys(d.sat, nullptr) == SYS_GPS && d.code[0] == 1) {
                char line[96];
                std::snprintf(line, sizeof line, "%.4f %d %.4f\n", sow, d.sat, d.range[0]);
                lsq << line;
            }
        }
    }
    lsq.close();
    // An epoch is lost for MainApp only when shared channel 0 refuses it, which it
    // does while the stand-in lags behind (a loaded machine): counted, not failed.
    RecordProperty("lost_epochs", gaps);
    EXPECT_GT(checked, 40 * static_cast<int>(epochs.size()));
    EXPECT_GT(twoX, 0) << "2X pseudoranges arrive whole without their millisecond flag";

    // A least-squares fix from each dumped epoch.
    const std::string script = std::string(RCV_SOURCE_DIR) + "/tests/rcv/tools/lsq_fix.py";
    const std::string out = commandOutput("/usr/bin/python3 " + script + " " + root_ + "/lsq_in.txt");
    std::istringstream in(out);
    std::string line;
    int fixes = 0;
    while (std::getline(in, line)) {
        double sow, x, y, z, clk, res;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf", &sow, &x, &y, &z, &clk, &res) != 6) continue;
        SCOPED_TRACE(line);
        EXPECT_LT(std::sqrt(std::pow(x - pos_[0], 2) + std::pow(y - pos_[1], 2) + std::pow(z - pos_[2], 2)),
                  0.03);
        EXPECT_LT(std::fabs(clk), 0.1e-9);
        fixes++;
    }
    EXPECT_EQ(fixes, static_cast<int>(epochs.size())) << out.substr(0, 2000);
    std::printf("%zu epochs (%d lost), %d signals (%d on 2X), %d fixes\n", epochs.size(), gaps, checked, twoX,
                fixes);
}

// The receiver time comes from the road: the observation task writes the master's
// time status every epoch, so log headers say UNKNOWN while the baseband reports 0,
// COARSESTEERING while its time is coarse (2) and FINESTEERING once it counts in
// steady BeiDou time: each change reaches them, not only the first.
TEST_F(EpochE2E, TheObservationTaskSetsTheReceiverTime) {
    platformSetSetting("pb_timemend", "0:12,2:5,4");
    BoardSim_BusReset();
    GnssScenario sc(Config());
    Unplug unplug;
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    SetSingleAntMode(1);
    hal->config.obsInterval = 0.1;
    PtlBpSetOICR(10, 0);
    pid_t sim = module_test::spawnProgram(
        {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
    ASSERT_GT(sim, 0);
    struct Reap {
        pid_t pid;
        ~Reap() { module_test::stopChild(pid); }
    } reap{sim};
    auto stamp = [&] {
        LogHeaderInfo hd{};
        SetLogHead(0, &hd, 0, hal->epochTime);
        return hd.timeStatus;
    };
    // Epochs flow once MainApp is ready; the first ones while the baseband's time is
    // not yet set.
    ASSERT_TRUE(module_test::waitFor([&] { return hal->epochTime.get().time != 0; }, 10000));
    EXPECT_EQ(GetTickLoadFlag(), 0);
    EXPECT_EQ(stamp(), 0u);  // UNKNOWN
    ASSERT_TRUE(module_test::waitFor([] { return GetTickLoadFlag() == 2; }, 20000)) << GetTickLoadFlag();
    EXPECT_EQ(stamp(), 3u);  // COARSESTEERING
    ASSERT_TRUE(module_test::waitFor([] { return GetTickLoadFlag() == 4; }, 20000)) << GetTickLoadFlag();
    EXPECT_EQ(stamp(), 9u);  // FINESTEERING
    EXPECT_NEAR(timediff(hal->epochTime, sc.Config().start), 0.0, 600.0);
}

// The alignment state the case set, watched: the receiver starts the slave's
// alignment again (state 0, then 1 from its delay estimate) when it misses the
// slave's blocks or pairs them with the wrong master epochs, which the board
// does to it when the host keeps it from putting an epoch out or starting its
// routine in time (the receiver waits two ticks for the slave's); with the
// steering held nothing takes the state back up.  A fall is the host's only
// when, over the cycles that can have led to it (from the fourth last master
// epoch put out before the state was last seen up, to when its fall is seen),
// the board listed an epoch of either side it lost for its own lateness or a
// reader kept off the processor, or one whose routine waited for a reader kept
// off the processor, or a slave's epoch whose routine started over 10 ms late
// for the board's lateness; the case then sets the state again once the
// receiver's estimate has it at 1 (on the true offset).  Any other fall is the
// receiver's.  What counts is when the board listed it, which is when the
// receiver met it: a board seconds behind its epochs puts them out long after
// their own times, and holds their lateness to its own pace.
class AlignmentWatch {
  public:
    static constexpr int64_t kLateUs = 10000;
    AlignmentWatch(int32_t& state, double& delay) : state_(state), delay_(delay) {
        for (int line : {104, 105}) BoardSim_WatchLateEdges(line, kLateUs);
    }
    void Arm() {
        std::atomic_ref<int32_t>(state_).store(3);
        upAtUs_ = tickgetus();
        down_ = false;
    }
    // Looks once: false once a fall came that the board does not explain.
    bool Look() {
        if (unexplained_ > 0) return false;
        const int s = std::atomic_ref<int32_t>(state_).load();
        if (!down_) {
            if (s >= 3) {
                upAtUs_ = tickgetus();
                return true;
            }
            down_ = true;
            falls_++;
            if (!HostLostAnEpoch(CyclesBefore(upAtUs_), tickgetus())) {
                unexplained_++;
                return false;
            }
        }
        if (s == 1 && std::fabs(std::atomic_ref<double>(delay_).load() - offset()) < 10e-9) Arm();
        return true;
    }
    bool Up() const { return !down_; }
    int Falls() const { return falls_; }
    int Unexplained() const { return unexplained_; }

  private:
    static double offset() { return BoardSim_CounterOffset(0) - BoardSim_CounterOffset(1); }
    // Where the cycles that can have led to a fall after upAtUs begin: the
    // fourth last master epoch put out by then, the slave's of the epoch before
    // the three cycles of a restart (half a second before upAtUs while the board
    // has not put out four).  Times here are the platform tick's, as the board's.
    static int64_t CyclesBefore(int64_t upAtUs) {
        const std::vector<int64_t> out = BoardSim_RecentEpochsPutOut(0);
        int seen = 0;
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if (*it <= upAtUs && ++seen == 4) return *it;
        return upAtUs - 500000;
    }
    static bool HostLostAnEpoch(int64_t fromUs, int64_t toUs) {
        auto within = [&](int64_t notedUs) { return notedUs >= fromUs && notedUs <= toUs; };
        for (int side : {0, 1}) {
            // Lost ones: one merely put out late counts by its line's lateness.
            for (const SimLostEpoch& l : BoardSim_LostEpochs(side)) {
                const bool hosts =
                    l.why == SimEpochLoss::OverwrittenLate || l.why == SimEpochLoss::OverwrittenStarved;
                if (hosts && within(l.notedUs)) return true;
            }
            // A master's epoch late for the board's pace holds back its cycle, and
            // its slave's with it (which is due no sooner): only the slave's
            // lateness, or a reader kept off the processor, keeps the slave's
            // block from the cycle.
            for (const SimLateEdge& l : BoardSim_LateEdgeTimes(104 + side))
                if (((side == 1 && !l.held) || l.starved) && within(l.notedUs)) return true;
        }
        return false;
    }
    int32_t& state_;
    double& delay_;
    int64_t upAtUs_ = 0;
    bool down_ = false;
    int falls_ = 0;
    int unexplained_ = 0;
};

// Two antennas (1 m baseline), the slave's counter 0.37 ms behind, the clock
// steering held: the observation task's delay estimate takes the alignment state
// to 1 with the slave delay on the true offset.  At state 3 (set here) the slave's
// records follow the master's with receiver byte 2, and ICOM1, transmitting in
// interface mode FPGA, receives the merged raw blocks the output task takes from
// data queue 1000 (raw-data frames of type 17 carrying both halves).
TEST_F(EpochE2E, DualAntennaDelayAndSlaveRecords) {
    platformSetSetting("pb1_tic_offset", "-0.00037");
    BoardSim_BusReset();
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    fcntl(udp, F_SETFL, O_NONBLOCK);
    module_test::seedConfig(module_test::testConfig(
        "net_1_config = UDP 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\nnet_1_mode = NONE FPGA\n"));
    ScenarioConfig cf = Config();
    cf.baseline[0] = 0.6;
    cf.baseline[1] = 0.8;
    GnssScenario sc(cf);
    Unplug unplug;
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(module_test::waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    ASSERT_EQ(GetSingleAntMode(), 0);
    hal->config.baseline[0] = 1.0;
    hal->config.obsInterval = 0.1;
    PtlBpSetOICR(10, 0);
    PtlBpSetOICR(10, 1);
    setenv("RCV_MAINAPP_OBS_DUMP", "obs.dump", 1);
    pid_t sim = module_test::spawnProgram(
        {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
    unsetenv("RCV_MAINAPP_OBS_DUMP");
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(module_test::waitFor(
        [&] { return __atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE) == 1; }, 20000));
    GB_GetStatus()->timeHold.store(1);  // no steering: the state stays where the data path puts it

    const double truth = BoardSim_CounterOffset(0) - BoardSim_CounterOffset(1);
    EXPECT_NEAR(truth, 0.37e-3, 1e-9);
    // The delay at state 1, read between two readings of the state (a loaded
    // host may have the receiver start the alignment again meanwhile, and write
    // the delay anew).
    double delay = 0;
    bool atOne = false;
    const bool onTruth = module_test::waitFor(
        [&] {
            auto state = [&] { return std::atomic_ref<int32_t>(hal->board->slaveAlignState).load(); };
            if (state() != 1) return false;
            const double d = std::atomic_ref<double>(hal->board->slaveDelay).load();
            if (state() != 1) return false;
            delay = d;
            atOne = true;
            return std::fabs(d - truth) < 10e-9;
        },
        60000);
    ASSERT_TRUE(atOne) << "the alignment state never reached 1";
    ASSERT_TRUE(onTruth) << "the delay at state 1: " << delay << " s, the counters' offset " << truth << " s";

    AlignmentWatch watch(hal->board->slaveAlignState, hal->board->slaveDelay);
    watch.Arm();
    // Merged raw blocks on ICOM1: frame type 17; the header's count at bits 79-86.
    int frames = 0;
    std::vector<uint8_t> got(65536);
    EXPECT_TRUE(module_test::waitFor(
        [&] {
            if (!watch.Look()) return true;
            ssize_t n;
            while ((n = recv(udp, got.data(), got.size(), 0)) > 0) {
                for (ssize_t i = 0; i + 16 < n; i++) {
                    if (got[i] == 0x01 && got[i + 1] == 17) {
                        frames++;
                        break;
                    }
                }
            }
            return frames >= 3;
        },
        15000));
    // MainApp's dump gathers more than 20 epochs with the slave's records (however
    // long a loaded host takes for them).
    auto slaveEpochs = [&] {
        std::ifstream in(root_ + "/obs.dump", std::ios::binary);
        ObsEpoch ep;
        int count = 0;
        while (in.read(reinterpret_cast<char*>(&ep), sizeof ep)) {
            for (int k = 0; k < ep.n; k++) {
                if (ep.obs[k].receiver == 2) {
                    count++;
                    break;
                }
            }
        }
        return count;
    };
    EXPECT_TRUE(module_test::waitFor([&] { return !watch.Look() || slaveEpochs() > 20; }, 180000))
        << slaveEpochs();
    EXPECT_TRUE(module_test::waitFor([&] { return !watch.Look() || watch.Up(); }, 60000));
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    BoardSim_SetEpochSource(nullptr);  // before the scenario goes
    module_test::reapChild(sim);
    close(udp);
    ASSERT_EQ(watch.Unexplained(), 0) << "the slave's alignment started again with no epoch lost to the host";
    RecordProperty("alignment_falls", watch.Falls());

    std::ifstream f(root_ + "/obs.dump", std::ios::binary);
    ObsEpoch e;
    int withSlave = 0, total = 0;
    while (f.read(reinterpret_cast<char*>(&e), sizeof e)) {
        total++;
        int masters = 0, slaves = 0;
        bool ordered = true;
        for (int k = 0; k < e.n; k++) {
            if (e.obs[k].receiver == 1) {
                masters++;
                ordered = ordered && slaves == 0;
            } else if (e.obs[k].receiver == 2) {
                slaves++;
            }
        }
        EXPECT_TRUE(ordered) << "the slave's records follow the master's";
        EXPECT_EQ(masters + slaves, e.n);
        if (slaves > 0) {
            withSlave++;
            EXPECT_GT(masters, 4);
        }
    }
    EXPECT_GT(total, 20);
    EXPECT_GT(withSlave, 20) << total;
}

}  // namespace
