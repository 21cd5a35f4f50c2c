// RF chips and board peripherals on the simulated board: Corvel_Init for both
// chips in milliseconds (386 frames, 10 bit-banged reads; compare with the
// start-up time to the MainApp wait of bench_startup), microseconds per
// bit-banged register byte against one SPI write frame, and microseconds per
// vxADC_GetVolt.  Real platform time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ipc/config_block.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "sim/board_sim.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/rf_chips.h"

namespace {

struct Board {
    Board() {
        char tmpl[] = "/tmp/rcv_bench_rf_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetSetting("board_type", "4");
        BoardSim_Init();
        BoardSim_BusReset();
        config.imuType = -1;
        state.config = &config;
        state.boardType = 4;
        Source_SetRcvState(&state);
        CorvelSpiPinSet(4);
        vxADC_Init();
    }
    ~Board() {
        vxADC_DeInit();
        Source_SetRcvState(nullptr);
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    HalConfigBlock config{};
    RcvBoardState state{};
};

Board& board() {
    static Board b;
    return b;
}

void BM_CorvelInitBothChips(benchmark::State& st) {
    board();
    for (auto _ : st) {
        BoardSim_PeriphReset();
        benchmark::DoNotOptimize(Corvel_Init());
    }
}
BENCHMARK(BM_CorvelInitBothChips)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BitBangReadByte(benchmark::State& st) {
    board();
    for (auto _ : st) benchmark::DoNotOptimize(Corvel_BitBangReadByte(0, 0xC0));
}
BENCHMARK(BM_BitBangReadByte)->Unit(benchmark::kMicrosecond);

void BM_SpiFrame(benchmark::State& st) {
    board();
    for (auto _ : st) benchmark::DoNotOptimize(Corvel_WriteByte(0, 0x30, 0x12));
    BoardSim_RfTakeFrames(0);
}
BENCHMARK(BM_SpiFrame)->Unit(benchmark::kMicrosecond);

void BM_AdcGetVolt(benchmark::State& st) {
    board();
    vxADC_DeInit();  // opened again after the resets of the other benchmarks
    vxADC_Init();
    double v = 0;
    for (auto _ : st) benchmark::DoNotOptimize(v = vxADC_GetVolt(3));
    if (v <= 0) st.SkipWithError("no reading");
}
BENCHMARK(BM_AdcGetVolt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
