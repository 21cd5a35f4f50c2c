// Through the running module: timed INS records pushed on queue 1005 (value 1005 to
// tPackNoDelay, as the INS side's gather does) at 100 Hz with IMU records on 1009/1010
// (value 1009) at 200 Hz, a loopback TCP reader on ICOM1 subscribed to INSPVAA ONTIME
// 0.01 and RAWIMUA ONNEW.  Latency = first byte of the instant's INSPVAA at the reader
// minus its push (both CLOCK_MONOTONIC): p50, p99, max.  Run twice: idle, and while the
// MainApp stand-in (script mode, 20 Hz in real time) has tPack build every position
// log in every form ONTIME 0.05 for ICOM2 (drained by a second reader); the ratio of
// the two p99s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_config.h"
#include "bench/bench_main.h"
#include "bench/bench_spawn.h"
#include "bench/bench_net.h"
#include "gnss/gtime.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/imu_task.h"
#include "hal/startup.h"
#include "ipc/kxipc.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "ptl/sensor_records.h"
#include "sim/board_sim.h"
#include "source/imu_sample.h"

// The benchmark starts the module in its own process, connects two TCP clients and requests logs
// on both. PushAndMeasure paces the records and stamps each INS push, while the thread of an
// InsReader stamps what arrives; both sides number the instants from the same base time, so a
// latency is the difference of two entries with equal index. Drain keeps the second connection
// flowing. The same measurement runs twice, the second time with a spawned MainApp process
// supplying positions. At the end the module stops first, then the child is reaped and the sockets
// are closed.
extern char** environ;

namespace {

constexpr int kInsRecords = 1500;  // 15 s at 100 Hz per run
constexpr double kInsStep = 0.01;
constexpr int kWeek = 2300;

int ConnectLoopback(int port) {
    int fd = -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The module may not be listening yet, so the connection is tried up to 500 times, 10 ms
    // apart: about 5 s of pauses. Each try uses a new socket.
    for (int i = 0; i < 500; ++i) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Acts on this client's own sending: its LOG requests leave without waiting to be merged
        // with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// First-byte arrival of every INSPVAA on a socket, by the index of its instant.
class InsReader {
  public:
    InsReader(int fd, double baseSow) : fd_(fd), base_(baseSow), thread_([this] { Run(); }) {}
    // Run sees the flag after its 50 ms poll timeout at the latest. The descriptor stays open,
    // since the caller owns it and uses it for the second run.
    ~InsReader() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy under the lock, because the thread may still be adding entries.
    std::map<int, int64_t> Arrivals() {
        std::lock_guard<std::mutex> lk(m_);
        return arrived_;
    }

  private:
    // Appends all input to one buffer and searches it for log headers. The time kept for a record
    // is that of the chunk holding its first byte, even when the rest of the header comes in a
    // later chunk.
    void Run() {
        std::string buf;
        size_t scan = 0;
        std::map<size_t, int64_t> chunkAt;  // offset of a chunk -> its arrival
        char tmp[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd_, tmp, sizeof tmp);
            // Taken straight after the read, so that parsing does not add to the latency.
            const int64_t at = NowNs();
            if (n <= 0) break;
            chunkAt[buf.size()] = at;
            buf.append(tmp, static_cast<size_t>(n));
            size_t s;
            while ((s = buf.find("#INSPVAA,", scan)) != std::string::npos) {
                const size_t end = buf.find(';', s);
                // The header is still incomplete. scan stays where it is, so the same record is
                // found again once more bytes are in.
                if (end == std::string::npos) break;
                size_t f = s;  // name, port, sequence, idle, time status, week, seconds
                // Steps to the sixth comma, the one before the seconds: in
                // "#INSPVAA,port,seq,idle,status,2300,345600.020;" it is the comma after 2300.
                for (int i = 0; i < 6 && f != std::string::npos && f < end; ++i) f = buf.find(',', f + 1);
                if (f != std::string::npos && f < end) {
                    const double sow = std::atof(buf.c_str() + f + 1);
                    // Seconds 345600.02 with base 345600 give 0.02 / 0.01 = index 2. Rounding is
                    // needed because the binary quotient can fall just under the whole number.
                    const int k = static_cast<int>(std::lround((sow - base_) / kInsStep));
                    // Finds the first chunk that starts after s; the one before it contains s.
                    // With chunks at 0, 400 and 900 and s = 650 this gives 900, then 400. The step
                    // back is valid because a chunk at offset 0 is always in the map.
                    auto it = chunkAt.upper_bound(s);
                    --it;
                    std::lock_guard<std::mutex> lk(m_);
                    // emplace leaves an existing entry alone, so a repeated instant keeps its
                    // first arrival.
                    arrived_.emplace(k, it->second);
                }
                scan = end;
            }
        }
    }
    int fd_;
    double base_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<int, int64_t> arrived_;
    // Declared last: members are initialised in order of declaration, so the flag, the mutex and
    // the map exist before Run uses them.
    std::thread thread_;
};

// Reads and counts everything a socket brings.
class Drain {
  public:
    // Keeps emptying the connection. With full socket buffers the module could send no more on it,
    // and the load would fall off.
    explicit Drain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    long long Bytes() const { return bytes_.load(); }

  private:
    void Run() {
        char tmp[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd_, tmp, sizeof tmp);
            if (n <= 0) break;
            bytes_ += n;
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
    std::thread thread_;
};

// One run: kInsRecords timed INS instants from baseSow at 100 Hz, two IMU records
// between each; latencies in us of the instants that came out.
std::vector<double> PushAndMeasure(HalState* hal, int fd, double baseSow) {
    // Reading starts before the first push, so no arrival is stamped late.
    InsReader reader(fd, baseSow);
    std::vector<int64_t> pushed(kInsRecords, 0);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    ImuSample sample{};
    sample.imuType = 3;
    RawImuRecord raw{};
    raw.imuType = 3;
    // 3,000 steps of 5 ms make 15 s; INS records go out on the even steps.
    for (int k = 0; k < 2 * kInsRecords; ++k) {
        next.tv_nsec += 5000000;
        // tv_nsec must stay below one second: 997,000,000 + 5,000,000 becomes 2,000,000 with the
        // seconds raised by one.
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        // Sleeping until an absolute time keeps the 5 ms grid from drifting by the time the loop
        // body takes.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double sow = baseSow + k * kInsStep / 2;
        sample.week = kWeek;
        sample.sow = sow;
        raw.week = kWeek;
        raw.sow = sow;
        // The signal goes out only when both records were queued; if the first push fails, the
        // second is not tried.
        if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueImuOutId, &sample, sizeof sample) == 1 &&
            ProcDATA_Push_Msg(hal->dataQueue, kDataQueueRawImuId, &raw, sizeof raw) == 1)
            KXIPC_SendSig(0, KXIPC_SIG_PACK_NODELAY, kDataQueueImuOutId);
        if (k % 2 == 0) {
            // Step k = 4 is instant 2 at baseSow + 0.02, the index InsReader derives from the log.
            // The stamp precedes the gather, so the gather's own time is part of the latency.
            pushed[k / 2] = NowNs();
            ProcRcv_GatherImuResult(kWeek, 1, sow);
        }
    }
    // Gives the last records time to reach the reader before its results are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> us;
    // Instants that never arrived are left out, so the sample count shows them. Leftovers of an
    // earlier run fall outside the range: seconds 345600 against base 346000 give index -40,000.
    for (const auto& [k, at] : reader.Arrivals())
        if (k >= 0 && k < kInsRecords && pushed[k])
            us.push_back(static_cast<double>(at - pushed[k]) / 1000.0);
    std::sort(us.begin(), us.end());
    return us;
}

double Quantile(const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

void BM_InsPushToFirstByte(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The process id keeps the IPC names of simultaneous runs apart. The child gets the same tag
    // and root on its command line, which lets it meet this module.
    const std::string tag = "benchins" + std::to_string(getpid());
    platformSetRoot(dir);
    platformSetIpcTag(tag);
    const int port1 = FreeLoopbackPort(), port2 = FreeLoopbackPort();
    platformSetSetting("net.listen_address", "127.0.0.1");
    // The ports must be in the configuration before Hal() starts the module, because the clients
    // connect to these numbers.
    BenchSeedConfig("net_1_config = TCP :" + std::to_string(port1) +
                    "\nnet_1_mode = AUTO AUTO\nnet_2_config = TCP :" + std::to_string(port2) +
                    "\nnet_2_mode = AUTO AUTO\n");
    BoardSim_Init();
    // Start-up continues in tasks, so the loop below waits for tFPGA to exist before the module
    // state is used.
    Hal();
    while (taskNameToId("tFPGA") == TASK_ID_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    const int fd1 = ConnectLoopback(port1), fd2 = ConnectLoopback(port2);
    if (fd1 < 0 || fd2 < 0) {
        state.SkipWithError("connect");
        return;
    }
    hal->board->timeStatus[0] = 4;  // fine receiver time, as the observation task leaves it
    // The module's tasks are already running, hence the atomic stores for the rate and the
    // interval. The two must agree: 100 Hz is a step of 0.01 s.
    std::atomic_ref<int32_t>(hal->insRate).store(100);
    std::atomic_ref<double>(hal->insInterval).store(kInsStep);
    const std::string ins = "LOG INSPVAA ONTIME 0.01\r\nLOG RAWIMUA ONNEW\r\n";
    if (write(fd1, ins.data(), ins.size()) != static_cast<ssize_t>(ins.size())) state.SkipWithError("write");
    // Twelve logs at 20 Hz request 240 records a second on the second port.
    std::string heavy;
    for (const char* name :
         {"BESTPOS", "BESTPOSA", "BESTPOSB", "BESTXYZ", "BESTXYZA", "BESTXYZB", "BESTGNSSPOS", "BESTGNSSPOSA",
          "BESTGNSSPOSB", "BESTUTM", "BESTUTMA", "BESTUTMN"})
        heavy += std::string("LOG ") + name + " ONTIME 0.05\r\n";
    if (write(fd2, heavy.data(), heavy.size()) != static_cast<ssize_t>(heavy.size()))
        state.SkipWithError("write");
    Drain drain(fd2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> idle, loaded;
    long long heavyBytes = 0;
    pid_t sim = -1;
    for (auto _ : state) {
        idle = PushAndMeasure(hal, fd1, 345600.0);
        const std::string script = dir + "/script.txt";
        // 1500 x 0.01 / 0.05 + 60 = 360 steps, or 18 s, which outlasts the 1 s pause and the 15 s
        // of pushing. The temporary stream closes at the end of this statement, so the script is
        // written before the child starts.
        std::ofstream(script) << "start " << kWeek << " 345700.0\nstep 0.05\ncount "
                              << static_cast<int>(kInsRecords * kInsStep / 0.05 + 60)
                              << "\npace realtime\nquality 4\npos -2694685.0 -4293642.0 3857878.0\n";
        sim = BenchSpawn({BenchMainAppPath(), "--root", dir, "--tag", tag, "--script", script});
        for (int i = 0; i < 1000 && hal->mainAppReady != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Counted from here, so bytes sent during the idle run and the child's start stay out of
        // the load figure.
        const long long before = drain.Bytes();
        loaded = PushAndMeasure(hal, fd1, 346000.0);
        heavyBytes = drain.Bytes() - before;
    }
    HalExit();
    HalWaitEnd(20 * sysClkRateGet());
    int st = 0;
    // Gives the child about 10 s to end by itself; the loop stops as soon as waitpid has reaped
    // it.
    for (int i = 0; sim > 0 && i < 1000 && waitpid(sim, &st, WNOHANG) != sim; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A result of 0 means the child is still running. If it was reaped above, waitpid returns -1
    // and nothing is killed, so a reused process id cannot be hit.
    if (sim > 0 && waitpid(sim, &st, WNOHANG) == 0) {
        kill(sim, SIGKILL);
        waitpid(sim, &st, 0);
    }
    close(fd1);
    close(fd2);
    BoardSim_DeInit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (idle.empty() || loaded.empty()) {
        state.SkipWithError("no INSPVAA matched");
        return;
    }
    state.counters["idle_n"] = static_cast<double>(idle.size());
    state.counters["idle_p50_us"] = Quantile(idle, 0.5);
    state.counters["idle_p99_us"] = Quantile(idle, 0.99);
    state.counters["idle_max_us"] = idle.back();
    state.counters["heavy_n"] = static_cast<double>(loaded.size());
    state.counters["heavy_p50_us"] = Quantile(loaded, 0.5);
    state.counters["heavy_p99_us"] = Quantile(loaded, 0.99);
    state.counters["heavy_max_us"] = loaded.back();
    state.counters["p99_ratio"] = Quantile(loaded, 0.99) / Quantile(idle, 0.99);
    // Bytes to kB over the nominal 15 s of pushing: 3,000,000 bytes give 200 kB/s.
    state.counters["heavy_port_kB_s"] = static_cast<double>(heavyBytes) / 1000.0 / (kInsRecords * kInsStep);
}
BENCHMARK(BM_InsPushToFirstByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

RCV_BENCH_MAIN();
