// Clock steering and event time on the simulated board: microseconds per
// once-a-second steering step (AdjustTime + PTime_AdjustPPS) on the manual clock
// (the 10 ms event re-programming wait passes at once) and on the real clock (the
// wait is spent), against the 1 s period; the steps the closed loop needs until
// the PPS output goes on (0.3 ppm, 0.2 ms); nanoseconds per PtlBp_GetEventTime.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
    void stepCalls() {
        const double b = BoardSim_CounterOffset(0);
        Solution sol{};
        sol.stat = 1;
        sol.dtr[0] = b * 299792458.0;
        AdjustTime(&sol);
        SetPPSAdjustSysBias(b);
        TicTime t{};
        PtlBpReadTic(&t, 0);
        PTime_AdjustPPS(t.week, t.second, t.fraction);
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
