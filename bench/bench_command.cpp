// The command layer: decode_novatelCmd lines per second on one core over a mix
// of lines (first and last command rows, an unknown word, LOG and UNLOG on a
// full subscription list) against a 921,600-baud port's 4,608 20-byte lines a
// second, with the heap allocations per line; and the time from a line written
// to its reply read through the running module, on a pseudo-terminal (COM2) and
// a TCP server (ICOM1), over 1,000 lines, against the receive loop's 10 ms tick.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_config.h"
#include "bench/bench_main.h"
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

#include "new_count.h"

namespace {

constexpr double kPortLinesPerSecond = 921600.0 / 10.0 / 20.0;  // 4,608 lines of 20 bytes

void BM_DecodeNovatelCmdMix(benchmark::State& state) {
    DBLinkInitial();
    DBLink* list = DBLink_Get();
    dlink_emptyFF(list);
    const int level = gettracelevel();
    tracelevel(0);
    std::vector<char> reply(kReplySize);
    // Fill the list: 255 subscriptions of the INS and IMU rows on three ports.
    int stored = 0;
    for (int port = 1; port <= 3 && stored < 255; ++port) {
        for (int row = 190; row <= 291 && stored < 255; ++row) {
            if (row >= 238 && row <= 240) continue;
            std::string line = std::string("LOG ") + m_pCom[row].name + " ONTIME 1\r\n";
            decode_novatelCmd(line.data(), static_cast<int>(line.size()), port, port, reply.data(),
                              kReplySize, 0);
            ++stored;
        }
    }
    const std::vector<std::string> mix = {
        "LOG INSPOS ONTIME 0.5\r\n",  // first row, an entry updated in place on a full list
        "CANCOM 1\r\n",               // last row
        "FOO 1\r\n",                  // unknown word
        "LOG BESTPOSA ONTIME 1\r\n",  // a new key on a full list: refused
        "UNLOG BESTPOSA\r\n",         // no such entry: the whole list is walked
        "UNLOG COM3 MARKTIMEB\r\n",   // no such entry either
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
    dlink_emptyFF(list);
    tracelevel(level);
}
BENCHMARK(BM_DecodeNovatelCmdMix);

// ---- through the running module ----

struct Module {
    Module() {
        char tmpl[] = "/tmp/rcv_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetIpcTag("benchcmd" + std::to_string(getpid()));
        port = FreeLoopbackPort();
        platformSetSetting("net.listen_address", "127.0.0.1");
        BenchSeedConfig("net_1_config = TCP :" + std::to_string(port) + "\nnet_1_mode = AUTO AUTO\n");
        char name[128];
        if (openpty(&ptyMaster, &ptySlave, name, nullptr, nullptr) == 0) {
            termios t{};
            tcgetattr(ptyMaster, &t);
            cfmakeraw(&t);
            tcsetattr(ptyMaster, TCSANOW, &t);
            serialMapSet("/tyCo/1", name);
        }
        BoardSim_Init();
        Hal();
        while (taskNameToId("tNFS") == TASK_ID_ERROR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Module() {
        HalExit();
        HalWaitEnd(WAIT_FOREVER);
        BoardSim_DeInit();
        if (ptyMaster >= 0) close(ptyMaster);
        if (ptySlave >= 0) close(ptySlave);
        serialMapSet("/tyCo/1", "");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static int FreeLoopbackPort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        return ntohs(a.sin_port);
    }
    std::string dir;
    int port = 0, ptyMaster = -1, ptySlave = -1;
};

// Writes the line and reads until the whole reply is in; the milliseconds taken.
double RoundTrip(int wfd, int rfd, const std::string& line, const std::string& want) {
    auto t0 = std::chrono::steady_clock::now();
    if (write(wfd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string got;
    while (got.size() < want.size()) {
        pollfd p{rfd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        char buf[256];
        ssize_t n = read(rfd, buf, sizeof buf);
        if (n <= 0) return -1;
        got.append(buf, static_cast<size_t>(n));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(0.99 * (ms.size() - 1) + 0.5))];
    state.counters["tick_ms"] = 10.0;
    state.counters["lines"] = static_cast<double>(ms.size());
}

void BM_LineToReply(benchmark::State& state) {
    const bool tcp = state.range(0) == 1;
    Module m;
    int fd = m.ptyMaster;
    std::string name = "COM2";
    if (tcp) {
        name = "ICOM1";
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(m.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 200 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string want = "<ERROR:\r\n[" + name + "]\r\n";
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            double t = RoundTrip(fd, fd, "KAVEX\r\n", want);
            if (t >= 0) ms.push_back(t);
        }
    }
    Report(state, ms);
    if (tcp) close(fd);
}
BENCHMARK(BM_LineToReply)->Arg(0)->Arg(1)->ArgNames({"tcp"})->Iterations(1)->Unit(benchmark::kMillisecond);

// Command lines a second through ICOM1 on N connections at once: each client
// writes 100,000 lines as fast as the port takes them while it reads the
// replies (a server's replies go to all its clients, so each client reads every
// client's); the rate is the replies the best-served client read over the time
// to its last one, "lost" the replies it missed.  Bounded: a client gives up
// after 60 s, or after a second with nothing to read once every line is out.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fd;
}

long CountMarks(const std::string& text, const std::string& mark) {
    long n = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size())) ++n;
    return n;
}

// Writes `lines` copies of the line while reading up to `expect` replies; the
// replies read and the seconds to the last one.
std::pair<long, double> Pipeline(int fd, const std::string& line, long lines, long expect,
                                 std::chrono::steady_clock::time_point end) {
    const auto t0 = std::chrono::steady_clock::now();
    auto last = t0;
    std::atomic<bool> written{false};
    std::string block;
    for (int i = 0; i < 1000; ++i) block += line;
    std::thread writer([&] {
        for (long sent = 0; sent < lines && std::chrono::steady_clock::now() < end; sent += 1000) {
            const size_t want = static_cast<size_t>(std::min(1000L, lines - sent)) * line.size();
            for (size_t off = 0; off < want;) {
                const ssize_t w = write(fd, block.data() + off, want - off);
                if (w <= 0) {
                    written = true;
                    return;
                }
                off += static_cast<size_t>(w);
            }
        }
        written = true;
    });
    const std::string mark = "[ICOM1]\r\n";
    long got = 0;
    std::string tail;
    std::vector<char> buf(1 << 16);
    while (got < expect && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) {
            if (written) break;
            continue;
        }
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        last = std::chrono::steady_clock::now();
        tail.append(buf.data(), static_cast<size_t>(n));
        got += CountMarks(tail, mark);
        const size_t cut = tail.rfind(mark);
        tail.erase(0, cut == std::string::npos ? (tail.size() > mark.size() ? tail.size() - mark.size() : 0)
                                               : cut + mark.size());
    }
    shutdown(fd, SHUT_RDWR);
    writer.join();
    return {got, std::chrono::duration<double>(last - t0).count()};
}

void BM_TcpCommandRate(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const long lines = 100000;
    Module m;
    const int level = gettracelevel();
    tracelevel(0);
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) fds.push_back(ConnectLoopback(m.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every client accepted
    const long expect = clients * lines;
    std::pair<long, double> best{0, 1e-9};
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::pair<long, double>> seen(fds.size());
        std::vector<std::thread> run;
        for (size_t i = 0; i < fds.size(); ++i)
            run.emplace_back([&, i] { seen[i] = Pipeline(fds[i], "UNLOG GPGGA\r\n", lines, expect, end); });
        for (std::thread& t : run) t.join();
        for (const auto& s : seen)
            if (s.first > best.first) best = s;
    }
    for (int fd : fds) close(fd);
    tracelevel(level);
    const double rate = static_cast<double>(best.first) / std::max(best.second, 1e-9);
    state.counters["lines/s"] = rate;
    state.counters["x_port"] = rate / kPortLinesPerSecond;
    state.counters["lost"] = static_cast<double>(expect - best.first);
}
BENCHMARK(BM_TcpCommandRate)
    ->Arg(1)
    ->Arg(8)
    ->ArgNames({"clients"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

RCV_BENCH_MAIN()
