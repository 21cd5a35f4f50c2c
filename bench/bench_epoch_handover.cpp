// tOBS per epoch: one queued epoch of 64 master and 64 slave observations (two
// antennas, alignment state 3) decoded, corrected and handed to MainApp through
// shared channel 0 with signal 48 (us per epoch, against the 50 ms interval of
// 20 Hz), and the heap allocations per epoch (operator new counted over the run).
// This program announces "/tMainApp" and plays MainApp's side in a thread of its
// own: it waits for signal 48 as MainApp does and takes every epoch waiting in the
// channel, so each epoch goes the whole way, the check of the announcement and the
// signal included.
// Counters: us_per_epoch, share_of_50ms (%), allocs_per_epoch, handed (epochs
// tOBS handed over), received (epochs MainApp's side took), n (records of the
// last epoch taken).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/new_count.h"
#include "bench/bench_nav_file.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/receive/epoch_handover.h"
#include "hal/receive/epoch_intake.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"
#include "tests/hal_record.h"

namespace {

constexpr double kPos[3] = {-2244907.763911, 4706547.002970, 3660586.527572};
constexpr int kEpochs = 100;

using Nav = BenchNavFile;

// One side's block of the scenario at GPS time t.
void MakeBlock(GnssScenario& sc, GnssTime t, int side, ObsBlock* block) {
    SimEpochTime e{};
    e.side = side;
    int week = 0;
    const double sow = time2bdt(gpst2bdt(t), &week);
    e.week = static_cast<uint32_t>(week);
    e.second = static_cast<uint32_t>(std::floor(sow));
    e.fraction = static_cast<uint32_t>(std::lround((sow - std::floor(sow)) * 1e4));
    e.gpsTime = t;
    SimEpochData data;
    sc.Epoch(e, &data);
    std::vector<uint8_t> raw(288 * 52, 0);
    for (size_t i = 0; i < data.records.size() && i < 168; i++)
        std::memcpy(&raw[52 * i], data.records[i].data(), 52);
    std::memset(block, 0, sizeof *block);
    PtlBpParseOBS(raw.data(), block);
    block->header.week = e.week;
    block->header.second = e.second;
    block->header.fraction = e.fraction;
    block->header.status = 1;
    block->header.timeCorrection = 4;
}

// MainApp's side: waits for signal 48 and takes every epoch waiting in channel 0.
class MainAppSide {
  public:
    MainAppSide() {
        thread_ = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, 48);
            const timespec wait{0, 5'000'000};
            auto epoch = std::make_unique<ObsEpoch>();
            while (!stop_.load()) {
                siginfo_t info;
                if (sigtimedwait(&set, &info, &wait) != 48) continue;
                while (ProcSHM_Pop_Msg(SHM_CH_OBS, 0, epoch.get(), sizeof *epoch) == 1) {
                    lastCount_.store(epoch->n);
                    received_.fetch_add(1);
                }
            }
        });
    }
    ~MainAppSide() {
        stop_.store(true);
        thread_.join();
    }
    long Received() const { return received_.load(); }
    int LastCount() const { return lastCount_.load(); }
    // Waits until `count` epochs were taken, at most a second.
    void WaitFor(long count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (received_.load() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::atomic<int> lastCount_{0};
    std::thread thread_;
};

void BM_ObsEpoch(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary root");
        return;
    }
    const std::string root = tmpl;
    platformSetRoot(root);
    platformSetIpcTag("bench_obs_" + std::to_string(getpid()));
    BoardSim_Init();
    // Manual time: the board makes no epochs of its own, so the allocation count
    // is this task's alone.
    clockSetManual(1'700'000'000'000'000LL);
    KXIPC_Init(1);
    ProcSHM_Init(1);
    tracelevel(0);
    HalRecord record(HalRecord::kStarted);
    HalModuleState* hal = record.get();
    for (Stream& s : hal->streams) Str_Init(&s);
    hal->board->config = &hal->config;
    hal->board->streams = hal->streams;
    Source_SetRcvState(hal->board);
    Str_Open(&hal->streams[0], STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1");
    hal->streams[0].state = 1;
    hal->config.obsInterval = 0.05;
    hal->board->antennaMode = 0;
    hal->board->slaveAlignState = 3;
    hal->board->timeVerified = 1;
    hal->rcv.nfreq = 3;
    ProcSHM_SetPid(48, getpid());  // this program stands for MainApp (its signals are blocked)
    publicTaskAnnounce("/tMainApp");

    static Nav nav;
    ScenarioConfig cf;
    cf.start = nav.t0;
    std::memcpy(cf.pos, kPos, sizeof kPos);
    cf.nav = &nav.nav;
    cf.elevationMask = -1.6;  // every satellite: more than 64 observations a side
    cf.baseline[0] = 1.0;
    GnssScenario sc(cf);
    std::vector<RawObsEpoch> epochs(kEpochs);
    for (int i = 0; i < kEpochs; i++) {
        const GnssTime t = timeadd(nav.t0, 300.0 + 0.05 * i);
        epochs[i].tick = 1;
        MakeBlock(sc, t, 0, &epochs[i].master);
        MakeBlock(sc, t, 1, &epochs[i].slave);
    }
    auto work = std::make_unique<ObsTaskBuffers>();
    auto mainApp = std::make_unique<MainAppSide>();
    // One round first: the decoders' first sight of each satellite.
    for (int i = 0; i < kEpochs; i++) ProcRcv_ObsEpoch(hal, 0, &epochs[i], work.get());
    mainApp->WaitFor(kEpochs);
    const long received0 = mainApp->Received();
    int i = 0;
    const long news0 = g_news.load();
    for (auto _ : state) {
        ProcRcv_ObsEpoch(hal, 0, &epochs[i], work.get());
        i = (i + 1) % kEpochs;
    }
    const double allocs =
        static_cast<double>(g_news.load() - news0) / static_cast<double>(state.iterations());
    mainApp->WaitFor(received0 + static_cast<long>(state.iterations()));
    const long received = mainApp->Received() - received0;
    state.counters["n"] = mainApp->LastCount();
    mainApp.reset();
    state.counters["handed"] = static_cast<double>(state.iterations());
    state.counters["received"] = static_cast<double>(received);
    state.counters["allocs_per_epoch"] = allocs;
    state.counters["us_per_epoch"] =
        benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["share_of_50ms"] = benchmark::Counter(
        0.05 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

    publicTaskWithdraw("/tMainApp");
    for (Stream& s : hal->streams) Str_Close(&s);
    record.Release();
    Source_SetRcvState(nullptr);
    KXIPC_DeInit();
    clockSetReal();
    BoardSim_DeInit();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ObsEpoch)->Unit(benchmark::kMicrosecond);

}  // namespace

RCV_BENCH_MAIN()
