// The production test fixture: fixture pins, power-switch feedback, loop-backs.
#include "sim/fixture_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/serial_map.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/sim_internal.h"

namespace {

std::atomic<int> g_switch22{0}, g_switch30{0};
std::atomic<bool> g_seated{false};
std::atomic<int> g_switchFault{-1};

constexpr int kPosLines[4] = {42, 23, 27, 26};

void applyPins(bool seated, const int pos[4]) {
    g_seated = seated;
    simPinInput(30, seated ? 0 : 1);
    for (int i = 0; i < 4; ++i) simPinInput(kPosLines[i], pos[i] ? 1 : 0);
}

}  // namespace

bool BoardSim_InFixture() {
    return g_seated.load();
}

void BoardSim_SetFixture(bool seated, int pos42, int pos23, int pos27, int pos26) {
    const int pos[4] = {pos42, pos23, pos27, pos26};
    applyPins(seated, pos);
}

void simFixtureReset() {
    g_switch22 = 0;
    g_switch30 = 0;
    g_switchFault = std::atoi(platformSetting("fixture_switch_fault", "-1").c_str());
    int pos[4] = {0, 0, 0, 0};
    const std::string p = platformSetting("fixture_pos", "0,0,0,0");
    const char* s = p.c_str();
    for (int i = 0; i < 4 && *s; ++i) {
        pos[i] = std::atoi(s);
        const char* comma = std::strchr(s, ',');
        if (!comma) break;
        s = comma + 1;
    }
    applyPins(platformSetting("fixture", "0") == "1", pos);
}

void simFixturePinDriven(int line, int level) {
    if (line == 22) g_switch22 = level;
    if (line == 30) g_switch30 = level;
}

bool simFixtureRail(int channel, double* volts) {
    if (!g_seated || channel == g_switchFault.load()) return false;
    if ((channel == 5 && g_switch22) || (channel == 6 && g_switch30)) {
        *volts = 3.3;
        return true;
    }
    return false;
}

void BoardSim_DrivePin(int line, int level) {
    simPinInput(line, level);
}

void BoardSim_WirePpsTestLine(int line) {
    if (line < 0) {
        BoardSim_SetEventOutputWire(0, 1, nullptr);
        return;
    }
    BoardSim_SetEventOutputWire(0, 1, [line](GnssTime, int level) { simPinInput(line, level); });
}

// ---- echo plug ----

SimEchoPlug::SimEchoPlug() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

SimEchoPlug::~SimEchoPlug() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
}

void SimEchoPlug::Map(const char* boardName) const {
    serialMapSet(boardName, slave_);
}

void SimEchoPlug::Run() {
    std::vector<uint8_t> buf(4096);
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master_, buf.data(), buf.size());
        if (n <= 0) {
            usleep(5000);  // no slave side open yet
            continue;
        }
        if (!plugged) continue;
        const int c = corrupt.load();
        if (c >= 0 && c < n) buf[static_cast<size_t>(c)] ^= 0xFF;
        ssize_t off = 0;
        while (off < n && !stop_) {
            const ssize_t w = write(master_, buf.data() + off, static_cast<size_t>(n - off));
            if (w > 0)
                off += w;
            else
                usleep(1000);
        }
    }
}

// ---- TCP echo ----

SimTcpEcho::SimTcpEcho(int port) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0) {
        close(listen_);
        listen_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

SimTcpEcho::~SimTcpEcho() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
}

void SimTcpEcho::Run() {
    std::vector<int> clients;
    char buf[4096];
    while (!stop_) {
        std::vector<pollfd> p{{listen_, POLLIN, 0}};
        for (int c : clients) p.push_back({c, POLLIN, 0});
        if (poll(p.data(), p.size(), 20) <= 0) continue;
        if (p[0].revents & POLLIN) {
            const int c = accept(listen_, nullptr, nullptr);
            if (c >= 0) clients.push_back(c);
        }
        for (size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = p[i].fd;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                close(fd);
                clients.erase(std::find(clients.begin(), clients.end(), fd));
                continue;
            }
            (void)!write(fd, buf, static_cast<size_t>(n));
        }
    }
    for (int c : clients) close(c);
}
