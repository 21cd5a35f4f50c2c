// Clock steering and event time on the simulated board: microseconds per
// once-a-second steering step (AdjustTime + PTime_AdjustPPS) on the manual clock
// (the 10 ms event re-programming wait passes at once) and on the real clock (the
// wait is spent), against the 1 s period; the steps the closed loop needs until
// the PPS output goes on (0.3 ppm, 0.2 ms), in lock step with an independent
// Python model of the loop (bench/tools/pps_closed_loop.py) fed the same truth;
// nanoseconds per PtlBp_GetEventTime.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "ipc/config_block.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"

namespace {

struct Board {
    explicit Board(bool manual) {
        char tmpl[] = "/tmp/rcv_bench_clk_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetSetting("pb0_tic_offset", "0.0002");
        platformSetSetting("pb1_tic_offset", "0.0002");
        platformSetSetting("osc_ppm", "0.3");
        BoardSim_Init();
        if (manual) clockSetManual(1700000000LL * 1000000LL);
        BoardSim_BusReset();
        PtlBp_ResetPPSTMCRHistory();
        config.imuType = -1;
        state.config = &config;
        state.noImu = 1;
        state.timeStatus[0] = state.timeStatus[1] = 4;
        Source_SetRcvState(&state);
        for (int pb = 0; pb < 2; ++pb) {
            const auto& ref = BoardSim_ReferenceProgram();
            FPGA_Write(0, ref.data(), static_cast<uint32_t>(ref.size()), pb);
            FPGA_WriteReg(0x1FFFC, 1, pb);
        }
        if (manual) {
            clockAdvanceUs(5000);
        } else {
            usleep(5000);
        }
        GB_GetStatus()->pbLoaded.store(1);
        tracelevel(0);
        PTime_ResetState();
        base = tickgetus() - 5000;
    }
    ~Board() {
        Source_SetRcvState(nullptr);
        GB_GetStatus()->pbLoaded.store(0);
        clockSetReal();
        BoardSim_DeInit();
        for (const char* k : {"pb0_tic_offset", "pb1_tic_offset", "osc_ppm"}) platformClearSetting(k);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    double stepCalls() {
        const double b = BoardSim_CounterOffset(0);
        Solution sol{};
        sol.stat = 1;
        sol.dtr[0] = b * 299792458.0;
        AdjustTime(&sol);
        SetPPSAdjustSysBias(b);
        TicTime t{};
        PtlBpReadTic(&t, 0);
        PTime_AdjustPPS(t.week, t.second, t.fraction);
        return b;
    }
    void toSecond(int n, int64_t us) {
        const int64_t target = base + n * 1000000LL + us;
        const int64_t now = tickgetus();
        if (target > now) clockAdvanceUs(target - now);
    }
    std::string dir;
    HalConfigBlock config{};
    RcvBoardState state{};
    int64_t base = 0;
};

void BM_SteeringStepManualClock(benchmark::State& st) {
    Board board(true);
    int n = 0;
    int lockAt = -1;
    for (auto _ : st) {
        st.PauseTiming();
        board.toSecond(++n, 50000);
        st.ResumeTiming();
        board.stepCalls();
        if (lockAt < 0 && GB_GetStatus()->ppsOut.load() == 1) lockAt = n;
    }
    st.counters["steps_to_pps_on"] = lockAt;
}
BENCHMARK(BM_SteeringStepManualClock)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_SteeringStepRealClock(benchmark::State& st) {
    Board board(false);
    // On the real clock the edges of a steered second do not come within the
    // benchmark, so each step is followed by the counts write it ends with
    // (PtlBp_SetPPSTMCR) and its 10 ms wait between the two event outputs.
    for (auto _ : st) {
        board.stepCalls();
        PtlBp_SetPPSTMCR(46875000);
    }
}
BENCHMARK(BM_SteeringStepRealClock)->Iterations(20)->Unit(benchmark::kMicrosecond);

// The closed loop on the manual clock against the Python model fed the same biases,
// oscillator error and counter phase: the counts written step by step and the step
// at which the PPS output goes on.
void BM_ClosedLoopAgainstPythonModel(benchmark::State& st) {
    constexpr int kSteps = 120;
    for (auto _ : st) {
        Board board(true);
        // The counter's fraction of a second when it started (5 ms ago, 0.2 ms ahead).
        const GnssTime now = BoardSim_TrueGpsTime();
        const double phase0 = std::fmod(now.sec - 0.005 + 0.0002 + 1.0, 1.0);
        BoardSim_TakeCommands();
        std::ostringstream biases;
        biases.precision(17);
        std::vector<uint32_t> mine;
        int lockAt = -1;
        for (int n = 1; n <= kSteps; ++n) {
            board.toSecond(n, 50000);
            biases << n << " " << board.stepCalls() << "\n";
            uint32_t c = 0;
            for (const SimCommand& cmd : BoardSim_TakeCommands()) {
                if (cmd.side == 0 && cmd.bit == 7 && !cmd.regs.empty()) c = cmd.regs[0].second;
            }
            mine.push_back(c);
            if (lockAt < 0 && GB_GetStatus()->ppsOut.load() == 1) lockAt = n;
        }
        const std::string path = board.dir + "/biases.txt";
        std::ofstream(path) << biases.str();
        char args[160];
        std::snprintf(args, sizeof args, " %s 0.3 0.0002 %.12f 0.05", path.c_str(), phase0);
        const std::string cmd =
            "/usr/bin/python3 " RCV_SOURCE_DIR "/bench/tools/pps_closed_loop.py" + std::string(args);
        FILE* p = popen(cmd.c_str(), "r");
        std::vector<uint32_t> theirs;
        int modelLock = -2;
        if (p) {
            char line[128];
            while (std::fgets(line, sizeof line, p)) {
                int n = 0, on = 0;
                unsigned c = 0;
                if (std::sscanf(line, "step %d %u %d", &n, &c, &on) == 3) theirs.push_back(c);
                std::sscanf(line, "lock %d", &modelLock);
            }
            pclose(p);
        }
        int same = 0, firstDiff = -1;
        for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
            if (mine[i] == theirs[i]) {
                ++same;
            } else if (firstDiff < 0) {
                firstDiff = static_cast<int>(i) + 1;
            }
        }
        st.counters["steps_to_pps_on"] = lockAt;
        st.counters["model_steps_to_pps_on"] = modelLock;
        st.counters["steps_same_counts"] = same;
        st.counters["steps_compared"] = static_cast<double>(theirs.size());
        st.counters["first_step_differing"] = firstDiff;
    }
}
BENCHMARK(BM_ClosedLoopAgainstPythonModel)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetEventTime(benchmark::State& st) {
    Board board(true);
    BoardSim_SetEventWiring(22, 0, 1);
    BoardSim_InjectEvent(timeadd(BoardSim_TrueGpsTime(), 0.3));
    clockAdvanceUs(400000);
    for (auto _ : st) {
        GnssTime t = PtlBp_GetEventTime(nullptr, 1, nullptr, 0);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_GetEventTime)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
