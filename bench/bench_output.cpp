// Position logs reaching one loopback TCP reader through the send path: encode,
// queue on the port's ring, move to the device (as tSend does); logs per second
// beside the encoder alone (bench_logs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "hal/hal_state.h"
#include "hal/output/send.h"
#include "platform/settings.h"
#include "ptl/position_logs.h"
#include "stream/stream.h"
#include "stream/tcpip.h"
#include "tests/hal_record.h"

namespace {

// Opens a TCP server stream, connects a reader to it and then encodes, queues and sends one log
// per iteration from this thread, while a second thread empties the socket. Anything encoded but
// not received at the end is reported as lost_bytes.
void Run(benchmark::State& state, bool binary) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    platformSetSetting("stream.tcp_inactivity_ms", "600000");
    platformSetSetting("stream.tcp_idle_ms", "600000");
    HalRecord hal(HalRecord::kBare);
    hal->runFlag = 1;
    const int slot = 6;
    // Port 0 lets the system choose a free port; the number is read back from the listening socket
    // further down for the reader to connect to.
    if (Str_Open(&hal->streams[slot], STR_TCPSVR, 3, ":0") != 1) {
        state.SkipWithError("no server");
        return;
    }
    hal->streams[slot].portId = 5;
    auto* server = static_cast<TcpServer*>(hal->streams[slot].object);
    int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(GetLocalPort(GetFd_TcpSvr(server, -1))));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Reading the stream is what lets the server take in the waiting client. No log may be sent
    // before the client is in state 2, or it would be missing at the reader.
    char tmp[16];
    while (server->clients[0].state != 2) Str_Read(&hal->streams[slot], tmp, sizeof tmp, 0, nullptr);
    std::atomic<bool> stop{false};
    // Written by the reader thread and read by this one, hence atomic.
    std::atomic<long> received{0};
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        while (!stop.load()) {
            ssize_t n = recv(peer, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            received += n;
        }
    });
    LogHeaderInfo hd{};
    hd.messageId = 42;
    hd.port = 5;
    hd.timeStatus = 9;
    hd.week = 2300;
    BestPosition p{};
    p.posType = 4;
    p.lat = 51.1;
    p.lon = -114.0;
    std::vector<uint8_t> out(16384);
    long bytes = 0;
    for (auto _ : state) {
        // Moves the header time on by 50 ms, so consecutive logs differ as they do at 20 Hz.
        hd.seconds += 0.05;
        int n = binary ? PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p)
                       : PtlNovatelOut_SetBestposa(reinterpret_cast<char*>(out.data()), 8192, &hd, &p, 1, 0);
        ProcPackDist_Send2Stream(hal.get(), slot, -1, out.data(), n, 1);
        ProcSend_Send(hal.get(), slot, 0);
        bytes += n;
    }
    // Empties what is still queued on the ring after the last iteration, until a call sends
    // nothing more.
    while (ProcSend_Send(hal.get(), slot, 0) > 0) {
    }
    // Gives the reader up to about 2 s to catch up, as bytes in the socket buffers would otherwise
    // be counted as lost.
    for (int i = 0; i < 2000 && received.load() < bytes; ++i) usleep(1000);
    state.counters["lost_bytes"] = static_cast<double>(bytes - received.load());
    state.SetItemsProcessed(state.iterations());
    stop = true;
    // The stop flag alone does not wake a reader blocked in recv; the shutdown does. The socket is
    // closed only after the join, so the thread never uses a closed descriptor.
    shutdown(peer, SHUT_RDWR);
    reader.join();
    close(peer);
    Str_Close(&hal->streams[slot]);
    hal.Release();
}

void BM_BestposAToTcpReader(benchmark::State& state) {
    Run(state, false);
}
BENCHMARK(BM_BestposAToTcpReader);

void BM_BestposBToTcpReader(benchmark::State& state) {
    Run(state, true);
}
BENCHMARK(BM_BestposBToTcpReader);

}  // namespace

RCV_BENCH_MAIN()
