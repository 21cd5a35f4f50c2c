// Through the running module (COM2 and COM3 on pseudo-terminals, ICOM1 and ICOM2
// TCP servers on the loopback address; commands sent on ICOM1):
//   BM_TransRelay/0  TRANS ON COM2 COM3: 1 MiB of random bytes each way, pty to pty;
//   BM_TransRelay/1  TRANS ON COM2 ICOM2: the same, pty to a TCP client of ICOM2;
//     counters: bytes/s each way, its ratio to a 921,600-baud line (92,160 B/s),
//     and the bytes lost (or changed) each way.
//   BM_IcomReopen    ICOMCONFIG ICOM3 TCP :<new port> sent until the first reply
//     read from a client of the new server: mean and max in ms, against the TCP
//     client's 1 s reconnect interval.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_config.h"
#include "bench/bench_net.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "sim/board_sim.h"

namespace {

// A byte takes ten bit times on such a line, start and stop bits included, so 921,600 / 10 =
// 92,160.
constexpr double kLineRate = 92160.0;  // bytes/s of a 921,600-baud line
constexpr size_t kRelayBytes = 1 << 20;

// Doubles as the wait for a server that is not listening yet: a refused connect is retried after
// 200 µs, so 2000 tries give at least 0.4 s of pauses and 20,000 at least 4 s. The caller owns the
// returned descriptor; -1 means that no try succeeded.
int Connect(int port, int tries) {
    for (int i = 0; i < tries; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without this option Nagle's algorithm may hold back small writes, which would add to the
        // measured times.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        // A new socket is made for the next try, because the state of a socket after a failed
        // connect is unspecified.
        close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

// The benchmark keeps the master end and gives the slave's path to the module as its serial port.
// The destructor closes the master, so a copy would close the same descriptor twice.
struct PtyPair {
    int master = -1;
    std::string slave;
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        char name[128];
        // If the name cannot be read, slave stays empty.
        if (ptsname_r(master, name, sizeof name) == 0) slave = name;
        termios t{};
        tcgetattr(master, &t);
        // Raw mode stops the line discipline from echoing, translating CR and LF or acting on
        // control bytes, which would spoil random binary data. On Linux, settings made through the
        // master apply to the pair.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~PtyPair() {
        if (master >= 0) close(master);
    }
};

// Reads until `want` bytes arrived or the time-out passed.
std::string ReadCount(int fd, size_t want, int timeoutMs) {
    std::string got;
    const int64_t end = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    while (got.size() < want && NowNs() < end) {
        // Waiting in slices of at most 50 ms lets the loop look at the deadline again while
        // nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        // The size is capped at what is still wanted, so the result never exceeds `want` and
        // surplus bytes stay queued for the next read.
        const ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        // End of file or an error ends the wait early, so callers must expect a short result.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Sends a command line and reads its reply (up to `want` bytes or 2 s).
std::string Command(int fd, const std::string& line, size_t want) {
    const std::string text = line + "\r\n";
    // A partial or failed write gives an empty string, the same result as a reply that never came.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    // `want` has to match the reply's length: too large costs the full 2 s, too small leaves the
    // tail to be read as the start of the next reply.
    return ReadCount(fd, want, 2000);
}

// The single instance is a global, so both pseudo-terminals are opened before main runs and their
// slave names are ready when Start maps them.
struct Module {
    std::string dir;
    PtyPair com2, com3;
    int icom1 = 0, icom2 = 0;
    int cmd = -1;
    bool up = false;

    // The root, IPC tag, settings, configuration and serial map are all in place before Hal() is
    // called. The command connection comes last, and `up` records whether it succeeded.
    void Start() {
        char tmpl[] = "/tmp/rcv_bench_ports_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        // The process id keeps the IPC names of two simultaneous runs apart.
        platformSetIpcTag("benchports" + std::to_string(getpid()));
        icom1 = FreeLoopbackPort();
        icom2 = FreeLoopbackPort();
        platformSetSetting("net.listen_address", "127.0.0.1");
        BenchSeedConfig("net_1_config = TCP :" + std::to_string(icom1) + "\nnet_1_mode = AUTO AUTO\n" +
                        "net_2_config = TCP :" + std::to_string(icom2) + "\n");
        // Device numbers are one lower than the COM numbers: /tyCo/1 is COM2 and /tyCo/2 is COM3.
        serialMapSet("/tyCo/1", com2.slave);
        serialMapSet("/tyCo/2", com3.slave);
        BoardSim_Init();
        Hal();
        // Polls every 5 ms until a task of this name exists, and ICOM1 is tried after that.
        while (taskNameToId("tFPGA") == TASK_ID_ERROR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cmd = Connect(icom1, 2000);
        up = cmd >= 0;
    }
    void Stop() {
        if (cmd >= 0) close(cmd);
        HalExit();
        // The limit is in clock ticks; ticks per second times 20 makes 20 s.
        HalWaitEnd(20 * sysClkRateGet());
        BoardSim_DeInit();
        // With an error_code, a failed removal does not throw during shutdown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Module g_module;

// Writes `data` to `to` in a thread while reading it from `from`; the rate and
// the bytes that did not arrive equal.
void Relay(int to, int from, const std::string& data, double* rate, double* lost) {
    const int64_t t0 = NowNs();
    // Writing needs its own thread: 1 MiB does not fit in the buffers along the path, so a write
    // of everything before the first read would stall.
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            // A write may accept fewer bytes than offered, so `off` advances by what was taken;
            // when nothing was taken, the same piece is offered again after 100 µs.
            const ssize_t n = write(to, data.data() + off, std::min<size_t>(4096, data.size() - off));
            if (n > 0)
                off += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const std::string got = ReadCount(from, data.size(), 60000);
    // Taken before the join, so the end of the writer thread is not part of the rate.
    const int64_t t1 = NowNs();
    writer.join();
    // Counts the matching prefix only. If byte 1000 of 1,048,576 is dropped, nearly everything
    // after it is shifted and `lost` becomes about 1,047,576, not 1. ReadCount never returns more
    // than data.size(), which keeps the index in range.
    size_t same = 0;
    while (same < got.size() && got[same] == data[same]) ++same;
    *rate = static_cast<double>(got.size()) / (static_cast<double>(t1 - t0) * 1e-9);
    *lost = static_cast<double>(data.size() - same);
}

void BM_TransRelay(benchmark::State& state) {
    if (!g_module.up) {
        state.SkipWithError("module not up");
        return;
    }
    const bool tcp = state.range(0) == 1;
    // A fixed seed gives the same bytes in each run.
    std::mt19937 rng(7);
    std::string data(kRelayBytes, 0);
    for (char& c : data) c = static_cast<char>(rng() & 0xFF);
    int peer = g_module.com3.master;
    int client = -1;
    if (tcp) {
        client = Connect(g_module.icom2, 2000);
        peer = client;
    }
    const std::string on = tcp ? "TRANS ON COM2 ICOM2" : "TRANS ON COM2 COM3";
    Command(g_module.cmd, on, 14);
    double ab = 0, ba = 0, lostAb = 0, lostBa = 0;
    // The two directions run one after the other. Their results are overwritten on each pass,
    // which suits the single iteration registered below.
    for (auto _ : state) {
        Relay(g_module.com2.master, peer, data, &ab, &lostAb);
        Relay(peer, g_module.com2.master, data, &ba, &lostBa);
    }
    // Ends the relay before the next argument's run sets up its own.
    Command(g_module.cmd, "TRANS OFF", 14);
    if (client >= 0) close(client);
    state.counters["to_peer_Bps"] = ab;
    state.counters["to_peer_x921600"] = ab / kLineRate;
    state.counters["to_com2_Bps"] = ba;
    state.counters["to_com2_x921600"] = ba / kLineRate;
    state.counters["lost_to_peer"] = lostAb;
    state.counters["lost_to_com2"] = lostBa;
}
BENCHMARK(BM_TransRelay)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IcomReopen(benchmark::State& state) {
    if (!g_module.up) {
        state.SkipWithError("module not up");
        return;
    }
    Command(g_module.cmd, "INTERFACEMODE ICOM3 AUTO AUTO", 14);
    std::vector<double> ms;
    // 25 bytes: 5 for the OK line, 9 for the port line and 11 for the TRANS state. The first two
    // add up to the 14 that Command waits for elsewhere.
    const std::string want = "<OK\r\n[ICOM3]\r\nTRANS OFF\r\n";
    for (auto _ : state) {
        // A new port for each pass means that a successful connect reached the server just opened,
        // not the one from the pass before.
        const int port = FreeLoopbackPort();
        const int64_t t0 = NowNs();
        const std::string ok = Command(g_module.cmd, "ICOMCONFIG ICOM3 TCP :" + std::to_string(port), 14);
        const int fd = Connect(port, 20000);
        // The reply must begin with "<OK"; an empty reply gives npos and fails as well.
        if (fd < 0 || ok.find("<OK") != 0) {
            state.SkipWithError("reopen failed");
            break;
        }
        const char line[] = "TRANS\r\n";
        // The minus one leaves out the terminating zero, so seven bytes are sent.
        if (write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) break;
        const std::string got = ReadCount(fd, want.size(), 3000);
        const int64_t t1 = NowNs();
        close(fd);
        if (got != want) {
            state.SkipWithError("no reply on the new server");
            break;
        }
        ms.push_back(static_cast<double>(t1 - t0) * 1e-6);
    }
    // With no sample the division by ms.size() and the dereferenced maximum below would be
    // undefined.
    if (ms.empty()) return;
    double sum = 0;
    for (double v : ms) sum += v;
    state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    // The mean in ms over 1000 ms: 5 ms gives 0.005.
    state.counters["mean_vs_1s_reconnect"] = sum / static_cast<double>(ms.size()) / 1000.0;
}
BENCHMARK(BM_IcomReopen)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    // Threads inherit the signal mask of their creator, so these signals must be blocked before
    // Start creates the first one.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a connection closed by its peer then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    g_module.Start();
    benchmark::RunSpecifiedBenchmarks();
    g_module.Stop();
    benchmark::Shutdown();
    return 0;
}
