// The receiver-settings rows of the command layer: decode_novatelCmd lines per
// second on one core over queries and settings of the cut-off, RTK, rate and
// frequency-set rows (ECUTOFF with its push into the shared block and its
// signal), against a 921,600-baud port's 4,608 20-byte lines a second, with the
// heap allocations per line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

#include "new_count.h"
#include "tests/hal_record.h"

namespace {

constexpr double kPortLinesPerSecond = 921600.0 / 10.0 / 20.0;

void BM_SettingsRows(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_set_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    platformSetRoot(dir);
    platformSetIpcTag("benchset" + std::to_string(getpid()));
    BoardSim_Init();
    KXIPC_Init(1);
    ProcSHM_Init(1);
    HalRecord record(HalRecord::kStarted);
    HalState* hal = record.get();
    ProcIni_Default(hal);
    const int level = gettracelevel();
    tracelevel(0);
    std::vector<char> reply(kReplySize);
    const std::vector<std::string> mix = {
        "ECUTOFF 10\r\n",
        "ECUTOFF\r\n",
        "SNRCUTOFF 20\r\n",
        "ELEVATIONCUTOFF GPS 5\r\n",
        "RTKTIMEOUT 30\r\n",
        "QUALITYCHECK\r\n",
        "POSSMOOTH 10\r\n",
        "HEADINGOFFSET 10 5\r\n",
        "DGPSTXID RTCMV3 12\r\n",
        "WORKFREQS B1IL1G1E1\r\n",
        "WORKFREQS\r\n",
        "SET PVTFREQ 5\r\n",
        "SETIONOARGS 0.2 12 17 1\r\n",
        "FIX POSITION 30 120 50\r\n",
        "ASSIGNALL GPS AUTO\r\n",
        "GPSREFWEEK\r\n",
    };
    long lines = 0;
    const long newsBefore = g_news.load();
    for (auto _ : state) {
        for (const std::string& l : mix) {
            benchmark::DoNotOptimize(
                decode_novatelCmd(l.data(), static_cast<int>(l.size()), 1, 1, reply.data(), kReplySize, 0));
        }
        lines += static_cast<long>(mix.size());
    }
    const long news = g_news.load() - newsBefore;
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["x_port"] =
        benchmark::Counter(static_cast<double>(lines) / kPortLinesPerSecond, benchmark::Counter::kIsRate);
    state.counters["allocs/line"] = lines ? static_cast<double>(news) / static_cast<double>(lines) : 0.0;
    tracelevel(level);
    record.Release();
    KXIPC_DeInit();
    BoardSim_DeInit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SettingsRows);

}  // namespace

RCV_BENCH_MAIN()
