// The send path of a network port: the send ring moved to loopback peers with
// Str_SendPiece.  Counters: bytes per second of the ring, and "lost", the bytes a
// peer did not receive (checked in order against what was queued).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "stream/stream.h"
#include "stream/tcpip.h"

namespace {

constexpr int kBlock = 65536;

uint8_t PatternByte(uint64_t i) {
    return static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return a;
}

// Peers that read what they are sent and check it against the pattern; a slow
// peer pauses after every read.
class Peers {
  public:
    Peers(std::vector<int> socks, bool slow)
        : socks_(std::move(socks)), got_(socks_.size()), bad_(socks_.size()) {
        for (auto& g : got_) g = 0;
        for (auto& b : bad_) b = 0;
        thread_ = std::thread([this, slow] { Run(slow); });
    }
    ~Peers() {
        stop_ = true;
        thread_.join();
        for (int s : socks_) close(s);
    }
    uint64_t Received(size_t i) const { return got_[i].load(); }
    uint64_t Mismatches(size_t i) const { return bad_[i].load(); }
    size_t Count() const { return socks_.size(); }

  private:
    void Run(bool slow) {
        std::vector<pollfd> fds;
        for (int s : socks_) fds.push_back({s, POLLIN, 0});
        std::vector<uint8_t> buf(slow ? 2048 : 262144);
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 10) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n <= 0) continue;
                uint64_t at = got_[i].load();
                for (ssize_t k = 0; k < n; ++k) {
                    if (buf[static_cast<size_t>(k)] != PatternByte(at + static_cast<uint64_t>(k))) ++bad_[i];
                }
                got_[i] += static_cast<uint64_t>(n);
                if (slow) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }
    std::vector<int> socks_;
    std::vector<std::atomic<uint64_t>> got_;
    std::vector<std::atomic<uint64_t>> bad_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int Connected(const TcpServer* server) {
    int n = 0;
    for (const TcpConnection& c : server->clients) n += c.state == 2;
    return n;
}

struct Limits {
    Limits() { platformSetSetting("net.listen_address", "127.0.0.1"); }
};

// Queues one block and moves the ring out until it is empty.
void PushAndPump(Stream* s, const uint8_t* block, int size) {
    int queued = 0;
    while (queued < size) {
        int n = Str_PackPush(s, 0, block + queued, size - queued);
        queued += n;
        while (Str_GetSendBufFreeBytes(s) > 0) {
            if (Str_SendPiece(s) == 0) std::this_thread::yield();
        }
    }
}

void Report(benchmark::State& state, const Peers& peers, uint64_t pushed) {
    // Let the peers take what is still in flight, then count what they miss.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < peers.Count(); ++i) {
        while (peers.Received(i) < pushed && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t lost = 0, bad = 0;
    for (size_t i = 0; i < peers.Count(); ++i) {
        lost += pushed - std::min(pushed, peers.Received(i));
        bad += peers.Mismatches(i);
    }
    state.SetBytesProcessed(static_cast<int64_t>(pushed));
    state.counters["clients"] = static_cast<double>(peers.Count());
    state.counters["lost"] = static_cast<double>(lost + bad);
}

// The timed loop: pattern blocks pushed through the port's send ring while the
// peers on the sockets read (slowly if asked), then what they got is reported.
void SendBlocks(benchmark::State& state, Stream* s, std::vector<int> socks, bool slow) {
    std::vector<uint8_t> block(kBlock);
    uint64_t pushed = 0;
    Peers peers(std::move(socks), slow);
    for (auto _ : state) {
        for (int k = 0; k < kBlock; ++k) block[static_cast<size_t>(k)] = PatternByte(pushed + k);
        PushAndPump(s, block.data(), kBlock);
        pushed += kBlock;
    }
    Report(state, peers, pushed);
}

// The send ring of a TCP server port to N loopback clients (arg 0); arg 1: the
// only client reads slowly.
void BM_TcpServerSendRing(benchmark::State& state) {
    Limits limits;
    int clients = static_cast<int>(state.range(0));
    bool slow = state.range(1) != 0;
    Stream s{};
    Str_Init(&s);
    if (Str_Open(&s, STR_TCPSVR, 3, ":0") != 1) {
        state.SkipWithError("server open failed");
        return;
    }
    TcpServer* server = static_cast<TcpServer*>(s.object);
    int port = GetLocalPort(GetFd_TcpSvr(server, -1));
    std::vector<int> socks;
    for (int i = 0; i < clients; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socks.push_back(c);
        uint8_t dummy[8];
        while (Connected(server) < i + 1) Str_Read(&s, dummy, sizeof dummy, 0, nullptr);
    }
    SendBlocks(state, &s, socks, slow);
    Str_Close(&s);
    semDelete(s.lock);
}
BENCHMARK(BM_TcpServerSendRing)->Args({1, 0})->Args({32, 0})->Args({1, 1})->UseRealTime();

// The send ring of a TCP client port to a loopback server that reads slowly.
void BM_TcpClientSlowPeer(benchmark::State& state) {
    Limits limits;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 5);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    platformSetSetting("stream.tcp_reconnect_ms", "10");
    Stream s{};
    Str_Init(&s);
    std::string path = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    if (Str_Open(&s, STR_TCPCLI, 3, path.c_str()) != 1) {
        state.SkipWithError("client open failed");
        return;
    }
    TcpClient* client = static_cast<TcpClient*>(s.object);
    uint8_t dummy[8];
    while (client->con.state != 2) Str_Read(&s, dummy, sizeof dummy, 0, nullptr);
    int peer = accept(listener, nullptr, nullptr);
    SendBlocks(state, &s, {peer}, true);
    Str_Close(&s);
    semDelete(s.lock);
    close(listener);
    platformClearSetting("stream.tcp_reconnect_ms");
}
BENCHMARK(BM_TcpClientSlowPeer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
