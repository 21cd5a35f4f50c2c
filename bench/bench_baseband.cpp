// Baseband access on the simulated board: microseconds per register access and
// per 168-record observation block read (against the 50 ms epoch at 20 Hz), and
// the bring-up of both basebands in milliseconds (against the 100 ms budget of
// the running wait).  Real platform time; transfers go through the bus lock and
// the simulated SPI devices.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "ipc/config_block.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

struct Board {
    Board() {
        char tmpl[] = "/tmp/rcv_bench_bb_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        BoardSim_Init();
        BoardSim_BusReset();
        config.imuType = -1;
        config.obsInterval = 0.05;
        state.config = &config;
        state.streams = streams;
        state.noImu = 1;
        state.boardType = 3;
        Source_SetRcvState(&state);
        // 168 records of state 10 in the master's block.
        for (int k = 0; k < 168; ++k) {
            std::array<uint8_t, 52> r{};
            r[4] = 10;
            r[5] = static_cast<uint8_t>(k);
            FPGA_Write(0x840C + 52 * k, r.data(), 52, 0);
        }
    }
    ~Board() {
        Source_SetRcvState(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    HalConfigBlock config{};
    RcvBoardState state{};
    Stream streams[22]{};
};

Board& board() {
    static Board b;
    return b;
}

void BM_RegisterRead(benchmark::State& st) {
    board();
    for (auto _ : st) benchmark::DoNotOptimize(FPGA_ReadReg(0x8060, 0));
}
BENCHMARK(BM_RegisterRead)->Unit(benchmark::kMicrosecond);

void BM_RegisterWrite(benchmark::State& st) {
    board();
    uint32_t v = 0;
    for (auto _ : st) FPGA_WriteReg(0x8100, ++v, 0);
}
BENCHMARK(BM_RegisterWrite)->Unit(benchmark::kMicrosecond);

void BM_GetObs168(benchmark::State& st) {
    board();
    static ObsBlock block;
    for (auto _ : st) {
        if (PtlBpGetOBS(&block, 0) != 0 || block.header.count != 168) st.SkipWithError("block");
    }
}
BENCHMARK(BM_GetObs168)->Unit(benchmark::kMicrosecond);

// Reset, load and check both, start them and wait until both run.
void BM_BringUp(benchmark::State& st) {
    Board& b = board();
    Stream* s = &b.streams[0];
    Str_Init(s);
    Str_Open(s, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1");
    for (auto _ : st) {
        BoardSim_BusReset();
        GB_GetStatus()->pbLoaded.store(0);
        ZervaReset_Hard();
        ZervaReset_Soft(s);
        bool ok = LoadFpgaIni(s, 0) == 0 && LoadFpgaIni(s, 1) == 0 && ZervaReset_AfterLoad(s) == 0 &&
                  Zerva_WaitPBRuning(s, 0) == 0 && Zerva_WaitPBRuning(s, 1) == 0;
        if (!ok) st.SkipWithError("bring-up failed");
    }
    Str_Close(s);
}
BENCHMARK(BM_BringUp)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
