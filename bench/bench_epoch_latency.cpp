// Block read to MainApp pop: the module on the simulated board with the GNSS
// scenario at 20 Hz and the MainApp stand-in as a second process, which logs for
// each rover epoch the block-read tick it carries (offset 17,488) and its own pop
// tick.  Over 1,000 epochs: p50 and p99 of the latency in ms (against the 50 ms
// interval; the aim is a p99 under 5 ms) and the epochs lost (missing from the
// stand-in's log between the first and the last it took).  One run of about 60 s.
// Counters: epochs, lost, p50_ms, p99_ms, max_ms.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_config.h"
#include "bench/bench_main.h"
#include "bench/bench_spawn.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

extern char** environ;

namespace {

constexpr double kPos[3] = {-2244907.763911, 4706547.002970, 3660586.527572};
constexpr int kEpochs = 1000;

template <class Pred>
bool waitFor(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

void BM_BlockReadToPop(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_lat_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary root");
        return;
    }
    const std::string root = tmpl;
    const std::string tag = "lat" + std::to_string(getpid());
    platformSetRoot(root);
    platformSetIpcTag(tag);
    BenchSeedConfig();
    platformSetSetting("pb_timemend", "4");
    NavData nav{};
    GnssScenario_LoadNavBlock(std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/pntpos/nav.bin", &nav);
    GnssTime start{};
    for (int i = 0; i < kMaxSat; i++) {
        if (nav.eph[i].sat) {
            start = nav.eph[i].toe;
            break;
        }
    }
    int week = 0;
    const double sow = time2bdt(gpst2bdt(start), &week);
    platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
    BoardSim_Init();
    ScenarioConfig cf;
    cf.start = start;
    std::memcpy(cf.pos, kPos, sizeof kPos);
    cf.nav = &nav;
    GnssScenario sc(cf);
    BoardSim_SetEpochSource(GnssScenario_Source(&sc));

    std::vector<double> lat;
    long lost = 0;
    for (auto _ : state) {
        Hal();
        waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 20000);
        HalModuleState* hal = ModuleState(GetGlobalHal());
        if (!hal) break;
        SetSingleAntMode(1);
        hal->config.obsInterval = 0.05;
        PtlBpSetOICR(5, 0);
        setenv("RCV_MAINAPP_POP_LOG", "pop.log", 1);
        const std::string app = std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim";
        const pid_t pid = BenchSpawn({app, "--root", root, "--tag", tag});
        unsetenv("RCV_MAINAPP_POP_LOG");
        waitFor([&] { return hal->mainAppReady == 1; }, 20000);
        // 1,000 epochs at 20 Hz after a settling second.
        const std::string log = root + "/pop.log";
        auto lines = [&] {
            std::ifstream f(log);
            return std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n');
        };
        waitFor([&] { return lines() >= kEpochs + 20; }, 120000);
        HalExit();
        HalWaitEnd(20 * sysClkRateGet());
        BoardSim_SetEpochSource(nullptr);
        if (pid > 0) {
            int status = 0;
            if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        std::ifstream f(log);
        unsigned long long read = 0, pop = 0, prev = 0;
        int n = 0;
        // The read tick and the pop time lead each line; the rest is not needed here.
        for (std::string line; std::getline(f, line);) {
            std::istringstream fields(line);
            if (!(fields >> read >> pop)) continue;
            if (++n <= 20) {  // the first second settles
                prev = read;
                continue;
            }
            if (static_cast<int>(lat.size()) >= kEpochs) break;
            lat.push_back((static_cast<double>(pop) - static_cast<double>(read)) / 1000.0);
            const double gap = (static_cast<double>(read) - static_cast<double>(prev)) / 50000.0;
            if (gap > 1.5) lost += std::lround(gap) - 1;
            prev = read;
        }
    }
    BoardSim_SetEpochSource(nullptr);
    GnssScenario_FreeNav(&nav);
    BoardSim_DeInit();
    for (const char* k : {"pb_timemend", "sim_bdt_start"}) platformClearSetting(k);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (lat.empty()) {
        state.SkipWithError("no epochs reached the stand-in");
        return;
    }
    std::vector<double> sorted = lat;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) {
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
    };
    state.counters["epochs"] = static_cast<double>(lat.size());
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = sorted.back();
}
BENCHMARK(BM_BlockReadToPop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

RCV_BENCH_MAIN()
