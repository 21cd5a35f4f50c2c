// Through the running module: the MainApp stand-in (script mode, 20 Hz in real
// time, 1,000 solutions) pushes each solution record; a loopback TCP reader on
// ICOM1 subscribed to BESTPOSA ONTIME 0.05 takes the time its first byte arrives.
// Latency = first byte of the solution's BESTPOSA at the reader minus the push
// time the stand-in stamped (both CLOCK_MONOTONIC): p50, p99, max.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_config.h"
#include "bench/bench_main.h"
#include "bench/bench_spawn.h"
#include "bench/bench_net.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "sim/board_sim.h"

extern char** environ;

namespace {

// With a step of 0.05 s the script takes 50 s of real time. The step must agree with the period in
// the LOG command below.
constexpr int kSolutions = 1000;
constexpr double kStep = 0.05;
// Solution k carries the time kStartSow + k * kStep, which is how an arriving log is traced back
// to its index.
constexpr double kStartSow = 345600.0;

void BM_SolutionToFirstByte(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string tag = "benchlat" + std::to_string(getpid());
    platformSetRoot(dir);
    platformSetIpcTag(tag);
    const int port = FreeLoopbackPort();
    platformSetSetting("net.listen_address", "127.0.0.1");
    // The port has to be known before the module starts, because it reads the listening port from
    // this configuration.
    BenchSeedConfig("net_1_config = TCP :" + std::to_string(port) + "\nnet_1_mode = AUTO AUTO\n");
    BoardSim_Init();
    Hal();
    while (taskNameToId("tFPGA") == TASK_ID_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HalState* hal = GetGlobalHal();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A new socket is made after each failed attempt, as the module may not be listening yet. 500
    // attempts at 10 ms give it about 5 s.
    for (int i = 0; i < 500 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
        close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hal->board->timeStatus[0] = 4;  // fine receiver time, as the observation task leaves it
    hal->config.obsInterval = kStep;
    const char log[] = "LOG BESTPOSA ONTIME 0.05\r\n";
    // The size minus one leaves out the terminating zero of the string.
    if (write(fd, log, sizeof log - 1) != static_cast<ssize_t>(sizeof log - 1)) state.SkipWithError("write");

    const std::string script = dir + "/script.txt", stamps = dir + "/stamps.txt";
    std::ofstream(script)
        << "start 2300 " << kStartSow << "\nstep " << kStep << "\ncount " << kSolutions
        << "\npace realtime\nquality 4\npos -2694685.0 -4293642.0 3857878.0\nload 0.2\nstamps " << stamps
        << "\n";
    // Started after the log request has been written, so that the subscription goes ahead of the
    // first solution.
    const pid_t sim = BenchSpawn({BenchMainAppPath(), "--root", dir, "--tag", tag, "--script", script});

    // Arrival of the first byte of each BESTPOSA, by its solution index.
    std::map<int, int64_t> arrived;
    for (auto _ : state) {
        std::string buf;
        size_t scan = 0;
        std::map<size_t, int64_t> chunkAt;  // offset of a chunk -> its arrival
        // 50 s of script plus 30 s of margin; the poll timeout of 200 ms makes sure the deadline
        // is looked at even when no data comes.
        const int64_t deadline = NowNs() + static_cast<int64_t>((kSolutions * kStep + 30) * 1e9);
        while (static_cast<int>(arrived.size()) < kSolutions && NowNs() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char tmp[65536];
            ssize_t n = read(fd, tmp, sizeof tmp);
            // Taken right after the read and before any parsing, so the search below does not add
            // to the latency.
            const int64_t at = NowNs();
            if (n <= 0) break;
            // The key is the buffer size before appending, which is the offset of the chunk's
            // first byte.
            chunkAt[buf.size()] = at;
            buf.append(tmp, static_cast<size_t>(n));
            size_t s;
            while ((s = buf.find("#BESTPOSA,", scan)) != std::string::npos) {
                const size_t eol = buf.find(';', s);
                // The header is still incomplete. scan stays where it is, so the same log is found
                // again once more data has arrived.
                if (eol == std::string::npos) break;
                // Header: name, port, sequence, idle, time status, week, seconds.
                size_t f = s;
                // Steps over six commas to the seconds field: in
                // #BESTPOSA,ICOM1,0,50.0,FINE,2300,345600.050 f ends at the comma after 2300.
                for (int i = 0; i < 6 && f != std::string::npos; ++i) f = buf.find(',', f + 1);
                const double sow = f == std::string::npos ? 0 : std::atof(buf.c_str() + f + 1);
                // Rounding absorbs the limited digits of the printed time: 345600.050 gives 0.05 /
                // 0.05, index 1.
                const int k = static_cast<int>(std::lround((sow - kStartSow) / kStep));
                // Finds the chunk that holds the first byte of the log. With chunks at 0, 700 and
                // 1400 and a log at 900, upper_bound gives 1400 and the step back gives 700. The
                // step back is always possible because the first chunk has offset 0.
                auto it = chunkAt.upper_bound(s);
                --it;
                // emplace leaves an existing entry alone, so a repeated index keeps its first
                // arrival.
                arrived.emplace(k, it->second);
                scan = eol;
            }
        }
    }
    HalExit();
    HalWaitEnd(20 * sysClkRateGet());
    int st = 0;
    for (int i = 0; i < 1000 && waitpid(sim, &st, WNOHANG) != sim; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
    std::vector<double> us;
    std::ifstream in(stamps);
    int k;
    long long ns;
    while (in >> k >> ns) {
        // Solutions with a stamp but no log seen are left out of the statistics; the solutions
        // counter shows how many were matched.
        auto it = arrived.find(k);
        if (it != arrived.end()) us.push_back(static_cast<double>(it->second - ns) / 1000.0);
    }
    BoardSim_DeInit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::sort(us.begin(), us.end());
    if (us.empty()) {
        state.SkipWithError("no BESTPOSA matched");
        return;
    }
    state.counters["solutions"] = static_cast<double>(us.size());
    state.counters["p50_us"] = us[us.size() / 2];
    // Nearest rank in the sorted list: for 1000 values 0.99 x 999 + 0.5 is 989.51, so index 989.
    // The minimum keeps the index inside the list.
    state.counters["p99_us"] = us[std::min(us.size() - 1, static_cast<size_t>(0.99 * (us.size() - 1) + 0.5))];
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_SolutionToFirstByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

RCV_BENCH_MAIN();
