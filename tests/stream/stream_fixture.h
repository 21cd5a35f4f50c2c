// Helpers of the stream tests: a stream slot, pseudo-terminals, loopback peers,
// a console capture for trace lines and short time limits.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "console_capture.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "stream/stream.h"

namespace stream_test {

// A stream slot as the HalState holds one.
struct Slot {
    Stream s{};
    Slot() { Str_Init(&s); }
    ~Slot() {
        Str_Close(&s);
        semDelete(s.lock);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

// Calls step until it returns true or the time is up.
inline bool WaitFor(const std::function<bool()>& step, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return step();
}

inline int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The master side of a pseudo-terminal; the slave's path is what a port opens.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }
    std::string readAll() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

inline sockaddr_in Loopback(int port, const char* addr = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

inline int BoundPort(int sock) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A blocking TCP connection to a loopback port; -1 on failure.
inline int TcpConnect(int port, int rcvbuf = 0) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = Loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A TCP socket bound to a free loopback port, listening when asked.
inline int TcpBound(bool listening) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listening) listen(s, 5);
    return s;
}

inline int UdpBound(const char* addr = "127.0.0.1") {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0, addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

// What a socket holds now (non-blocking), appended to out.
inline void Drain(int sock, std::string* out) {
    char buf[65536];
    ssize_t n;
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) out->append(buf, static_cast<size_t>(n));
}

// Time limits short enough for tests; servers listen on loopback only.
struct ShortLimits {
    ShortLimits(int idleMs = 300, int inactivityMs = 300, int reconnectMs = 100) {
        platformSetSetting("stream.tcp_idle_ms", std::to_string(idleMs));
        platformSetSetting("stream.tcp_inactivity_ms", std::to_string(inactivityMs));
        platformSetSetting("stream.tcp_reconnect_ms", std::to_string(reconnectMs));
        platformSetSetting("net.listen_address", "127.0.0.1");
    }
    ~ShortLimits() {
        platformClearSetting("stream.tcp_idle_ms");
        platformClearSetting("stream.tcp_inactivity_ms");
        platformClearSetting("stream.tcp_reconnect_ms");
    }
};

inline std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
    return s;
}

}  // namespace stream_test
