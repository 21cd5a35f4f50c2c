// Maintenance and no-effect commands: FRESET GPSEPHEM's 32 clearing pushes into
// shared channel 6 (under "/SEM_NAV") with their signals to MainApp, and FRESET
// STANDARD's whole-block push, in ms against the 3 s reboot delay; and
// decode_novatelCmd lines per second over the 38 commands accepted without
// effect, against a 921,600-baud port's 4,608 20-byte lines a second, with the
// heap allocations per line.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "gnss/gnss_types.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/maint_commands.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

#include "new_count.h"
#include "tests/hal_record.h"

namespace {

// Times two clearing operations and the command decoder inside a temporary receiver. Each
// benchmark run builds a Rig, which brings up the simulated board, shared memory and HAL state and
// takes them down again at the end. Timed measures the clearing work with its own clock and
// empties the signal queue while the benchmark's timer is paused; BM_NoEffectRows feeds complete
// command lines to the decoder and compares the allocation count before and after. Signal 48 must
// be blocked throughout, because its default action would end the process.
constexpr double kPortLinesPerSecond = 921600.0 / 10.0 / 20.0;
constexpr double kRebootDelayMs = 3000.0;

// A receiver state, shared block and board in a temporary root; this program
// stands in for MainApp, so every clearing signal is really sent.
struct Rig {
    std::string dir;
    HalRecord record;
    HalModuleState* hal = nullptr;
    // Trace level found at start-up, kept so that the destructor can put it back.
    int level = 0;
    Rig() {
        char tmpl[] = "/tmp/rcv_bench_maint_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        // The process id in the tag, like the random directory name, keeps two runs at the same
        // time from sharing names.
        platformSetIpcTag("benchmaint" + std::to_string(getpid()));
        BoardSim_Init();
        KXIPC_Init(1);
        ProcSHM_Init(1);
        hal = record.Started();
        ProcIni_Default(hal);
        level = gettracelevel();
        tracelevel(0);
        publicTaskAnnounce("/tMainApp");
        ProcSHM_SetPid(48, getpid());
    }
    // Empties the signal queue, then undoes the set-up; hal comes from record and must not be used
    // after Release. The error_code form of remove_all reports a failed removal without throwing
    // out of the destructor.
    ~Rig() {
        Drain();
        publicTaskWithdraw("/tMainApp");
        tracelevel(level);
        record.Release();
        KXIPC_DeInit();
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Polls with a zero timeout until sigtimedwait returns -1. Real-time signals queue up instead
    // of merging, so 32 signals sent take 32 rounds to clear, and one read would not be enough.
    static void Drain() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, 48);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
    }
};

// Runs work once per pass on one Rig that lives for the whole run, and reports the mean in
// milliseconds. Draining comes after the clock has been read, so neither time includes it. A mean
// of 30 ms gives a share_of_3s of 0.01.
template <class F>
void Timed(benchmark::State& state, F&& work) {
    Rig rig;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        Rig::Drain();
        state.ResumeTiming();
    }
    const double ms = state.iterations() ? total / static_cast<double>(state.iterations()) : 0.0;
    state.counters["ms"] = ms;
    state.counters["share_of_3s"] = ms / kRebootDelayMs;
}

void BM_FResetGpsEphemClearing(benchmark::State& state) {
    Timed(state, [] {
        for (int sat = 1; sat <= MAXSAT; ++sat) {
            // Goes through the satellite numbers of all systems and clears those that satsys
            // places in GPS; the lookups are part of the measured time.
            if (satsys(sat, nullptr) == SYS_GPS) ClearEph(sat);
        }
    });
}
BENCHMARK(BM_FResetGpsEphemClearing);

void BM_FResetStandardBlockPush(benchmark::State& state) {
    Timed(state, [] { ClearAllEphAlm(); });
}
BENCHMARK(BM_FResetStandardBlockPush);

void BM_NoEffectRows(benchmark::State& state) {
    Rig rig;
    const std::vector<std::string> mix = {
        "BESTVELTYPE DOPPLER\r\n",
        "CNOUPDATE 20HZ\r\n",
        "DATADECODESIGNAL GALE5BTEST ENABLE\r\n",
        "DGPSEPHEMDELAY 30\r\n",
        "DIFFCODEBIASCONTROL DISABLE\r\n",
        "DHCPCONFIG ENABLE 5 120\r\n",
        "DUALANTENNAALIGN ENABLE 5 20\r\n",
        "DYNAMICS FOOT\r\n",
        "ECHO COM1 OFF\r\n",
        "EXTERNALCLOCK USER 5MHZ 1e-20 1e-21 1e-22\r\n",
        "FORCEGLOL2CODE DEFAULT\r\n",
        "GENERATEDIFFCORRECTIONS RTCA COM2\r\n",
        "GGAQUALITY 2 SINGLE 1 NARROW_INT 4\r\n",
        "GLIDEINITIALIZATIONPERIOD 1200\r\n",
        "HDTOUTTHRESHOLD 0\r\n",
        "IOCONFIG USERIO2 ENABLE EVENT\r\n",
        "IONOCONDITION DISTURBED\r\n",
        "LEDCONFIG DATALOG 1 2\r\n",
        "MAGVAR CORRECTION -12.5 1\r\n",
        "MODEL ABCDEFG\r\n",
        "MOVINGBASESTATION ENABLE\r\n",
        "NTRIPSOURCETABLE caster:2101\r\n",
        "PDPFILTER RESET\r\n",
        "PDPMODE GLIDE DYNAMIC\r\n",
        "PDPVELOCITYOUT PSR\r\n",
        "POSAVE ON -5 1 2\r\n",
        "POSTIMEOUT 86400\r\n",
        "PROFILE CREATEELEMENT P1 \"LOG BESTPOSA\"\r\n",
        "PSRDIFFSOURCE RTCMV3 ab12\r\n",
        "RTKCOMMAND USER_DEFAULTS\r\n",
        "RTKELEVMASK USER 90\r\n",
        "SBASTIMEOUT SET 1000\r\n",
        "SELECTCHANCONFIG 1\r\n",
        "SETBESTPOSCRITERIA POS3D 100\r\n",
        "SETROVERID R001\r\n",
        "TRACKSV QZSS 0 ALWAYS\r\n",
        "USERDATUM 6378137 298.257223563 0 0 0 0 0 0 0\r\n",
        "USEREXPDATUM 6378137 298.257223563 1 2 3 0.1 0.2 0.3 1 -2000 2000 0 10 -10 0 1 2024.5\r\n"};
    std::vector<char> reply(kReplySize);
    long lines = 0, refused = 0;
    // Read after the command list and reply buffer exist, so their allocations stay out of the
    // count.
    const long newsBefore = g_news.load();
    for (auto _ : state) {
        for (const std::string& l : mix) {
            const int r =
                decode_novatelCmd(l.data(), static_cast<int>(l.size()), 1, 1, reply.data(), kReplySize, 0);
            // A refused line doesn't stop the run; a non-zero counter shows that the timing
            // includes lines that ended in an error.
            refused += r != eNvtOK;
        }
        lines += static_cast<long>(mix.size());
    }
    // Taken before the counters are filled in, since adding them allocates as well.
    const long news = g_news.load() - newsBefore;
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    // kIsRate divides by the elapsed time: 460,800 lines in one second give 460,800 / 4,608 = 100
    // times the port's rate.
    state.counters["x_port"] =
        benchmark::Counter(static_cast<double>(lines) / kPortLinesPerSecond, benchmark::Counter::kIsRate);
    state.counters["allocs/line"] = lines ? static_cast<double>(news) / static_cast<double>(lines) : 0.0;
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_NoEffectRows);

}  // namespace

RCV_BENCH_MAIN()
