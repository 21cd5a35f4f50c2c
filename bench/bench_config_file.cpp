// ProcIni_Load and ProcIni_Save of a full configuration file: every key, and
// four subscriptions on each of the 20 configurable ports (serial, network,
// NTRIP, CAN, memory).  Microseconds each; the start-up they run in takes
// 26-167 ms (bench_startup), so the counter "of_startup_pct" gives the share of
// the fastest start-up (by the CPU time the benchmark measures).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_main.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "tests/hal_record.h"

namespace {

constexpr double kStartupFastestUs = 26000.0;

struct ConfigRoot {
    ConfigRoot() {
        char tmpl[] = "/tmp/rcv_bench_cnf_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetIpcTag("benchcnf" + std::to_string(getpid()));
        BoardSim_Init();
        KXIPC_Init(1);
        ProcSHM_Init(1);
        hal = record.Started();
        static bool made = DBLinkInitial() == 0;
        (void)made;
        ProcIni_Default(hal);
        // Four subscriptions on each configurable port, then every key saved once.
        const char* logs[4] = {"BESTPOSA ONTIME 0.2", "GPGGA ONTIME 1", "GPRMC ONTIME 1 0.5 HOLD",
                               "HEADINGA ONTIME 0.2"};
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            int index = 0;
            const int family = ProcHal_StreamIndex2Type(slot, &index);
            if (family == HAL_FAMILY_FPGA || family == HAL_FAMILY_IMU) continue;
            for (const char* l : logs) {
                LogSubscription s{};
                s.active = 1;
                s.port = static_cast<uint16_t>(ProcHal_ComIndex2Type(index, family));
                s.logIndex = static_cast<uint16_t>(l[0] == 'B' ? 104 : l[2] == 'G' ? 0 : l[2] == 'R' ? 1 : 2);
                s.trigger = 2;
                s.period = 200;
                dlink_append_last(&FreqLink, &s);
            }
        }
        hal->lastPos.status = 4;
        hal->lastPos.ecef[0] = 6378137.0;
        ProcIni_Save(hal, nullptr);
    }
    ~ConfigRoot() {
        dlink_emptyFF(&FreqLink);
        record.Release();
        KXIPC_DeInit();
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    HalRecord record;
    HalModuleState* hal = nullptr;
};

// Seconds per call as a share of the fastest start-up, in percent.
void Report(benchmark::State& state) {
    state.counters["of_startup_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kStartupFastestUs / 1e6 / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcIniLoad(benchmark::State& state) {
    ConfigRoot root;
    const int level = gettracelevel();
    tracelevel(0);
    for (auto _ : state) {
        ProcIni_Default(root.hal);
        benchmark::DoNotOptimize(ProcIni_Load(root.hal));
    }
    state.counters["subscriptions"] = dlink_size(&FreqLink);
    Report(state);
    tracelevel(level);
}
BENCHMARK(BM_ProcIniLoad)->Unit(benchmark::kMicrosecond);

void BM_ProcIniSave(benchmark::State& state) {
    ConfigRoot root;
    const int level = gettracelevel();
    tracelevel(0);
    for (auto _ : state) benchmark::DoNotOptimize(ProcIni_Save(root.hal, nullptr));
    Report(state);
    tracelevel(level);
}
BENCHMARK(BM_ProcIniSave)->Unit(benchmark::kMicrosecond);

}  // namespace

RCV_BENCH_MAIN()
