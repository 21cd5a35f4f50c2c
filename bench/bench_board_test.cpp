// The production board test's UDP service and the baseband bus on the simulated
// board: LOCATIONINFO round trip over UDP on 127.0.0.1 (p50 and p99 of 100
// requests, ms), and Test_FPGA-style SPI block write and read throughput in
// MB/s against the 0.17 MB/s that 8,736-byte blocks at 20 Hz need.  Real time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hal/board/board_test.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "sim/fixture_sim.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"
#include "tests/free_port.h"
#include "tests/hal_record.h"

namespace {

const int kKinds[22] = {16};
const char* const kPaths[22] = {"/spiflash1", "", "", "", "", "", "", "", "", "", "",
                                "",           "", "", "", "", "", "", "", "", "", ""};

struct Board {
    Board() {
        char tmpl[] = "/tmp/rcv_bench_bt_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetSetting("board_type", "4");
        platformSetSetting("fixture", "1");
        platformSetSetting("net.listen_address", "127.0.0.1");
        // The service on a port of its own: the fixture's may be held by a receiver.
        port = FreePort(SOCK_DGRAM);
        platformSetSetting("boardtest.udp_port", std::to_string(port));
        BoardSim_Init();
        BoardSim_BusReset();
        hal = record.Started();
        hal->boardType = 4;
        std::memcpy(hal->boardModel, "P33H", 4);
        hal->config.obsInterval = 1.0;
        hal->config.imuType = -1;
        hal->config.navSys = 0x01;
        hal->config.freq.master[0] = 0x78;
        for (CanComSetting& c : hal->canPort) c.priority = 8;  // no CAN data port (fails the port check)
        ProcHal_StreamInit(hal, kKinds, kPaths);
        hal->runFlag = 1;
        ProcBoardTest_Init();
    }
    ~Board() {
        hal->runFlag = 0;
        ProcBoardTest_DeInit();
        record.Release();
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    HalRecord record;
    HalModuleState* hal = nullptr;
    int port = 0;
};

Board& board() {
    static Board b;
    return b;
}

void BM_LocationInfoUdpRoundTrip(benchmark::State& st) {
    const int port = board().port;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kReq[] = "boardtest locationinfo\r\n";
    std::vector<double> ms;
    char buf[512];
    int lost = 0;
    for (auto _ : st) {
        ms.clear();
        for (int i = 0; i < 100; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            sendto(fd, kReq, sizeof kReq - 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (recv(fd, buf, sizeof buf, 0) <= 0) {
                ++lost;
                continue;
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    close(fd);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        st.counters["p50_ms"] = ms[ms.size() / 2];
        st.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    st.counters["lost"] = lost;
}
BENCHMARK(BM_LocationInfoUdpRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond);

// One 8,736-byte block through the platform's SPI to baseband 0, as Test_FPGA moves it.
void BM_FpgaBlock(benchmark::State& st) {
    board();
    const bool write = st.range(0) == 1;
    std::vector<uint8_t> block(8736, 0x5A);
    for (auto _ : st) {
        const int n = write ? SpiWrite(1, 0, block.data(), static_cast<uint32_t>(block.size()))
                            : SpiRead(1, 0, block.data(), static_cast<uint32_t>(block.size()));
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(block.size()));
    st.counters["MBps"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 8736.0 / 1e6, benchmark::Counter::kIsRate);
    st.counters["need_MBps"] = 8736.0 * 20 / 1e6;
}
BENCHMARK(BM_FpgaBlock)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

RCV_BENCH_MAIN()
