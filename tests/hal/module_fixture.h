// Shared helpers of the module tests: a temporary data root and IPC tag per
// test, the simulated board, and the console capture.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "console_capture.h"
#include "free_port.h"
#include "ipc/kxipc.h"
#include "platform/board.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "sim/board_sim.h"

extern char** environ;

namespace module_test {

// Starts a program with stdin from /dev/null and no signal blocked; with outFd, its
// standard output and error go to a non-blocking pipe (*outFd, read with
// drainOutput).  A module started so runs its board-test service on a UDP port
// of its own (never the fixture's, which a receiver on the host may hold).  -1
// when it cannot start.
inline pid_t spawnChild(const std::vector<std::string>& args, int* outFd = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string kBoardTest = "RCV_BOARDTEST_UDP_PORT=";
    const std::string boardTest = kBoardTest + std::to_string(FreePort(SOCK_DGRAM));
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(kBoardTest, 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(boardTest.c_str()));
    env.push_back(nullptr);
    int p[2] = {-1, -1};
    if (outFd && pipe(p) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd) {
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (outFd) {
        close(p[1]);
        *outFd = p[0];
        fcntl(p[0], F_SETFL, O_NONBLOCK);
    }
    return pid;
}

// Starts a program with stdin from /dev/null and no signal blocked; -1 when it cannot start.
inline pid_t spawnProgram(const std::vector<std::string>& args) {
    return spawnChild(args, nullptr);
}

// Starts a program with its standard output and error on a non-blocking pipe
// (*outFd, read with drainOutput), stdin from /dev/null and no signal blocked;
// -1 when it cannot start.
inline pid_t spawnWithOutput(const std::vector<std::string>& args, int* outFd) {
    return spawnChild(args, outFd);
}

// Appends what the pipe holds now to *acc; the whole text so far.
inline std::string drainOutput(int fd, std::string* acc) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) acc->append(buf, static_cast<size_t>(n));
    return *acc;
}

// A TCP connection to the port on the loopback address can be made.
inline bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A TCP connection to the port on the loopback address: the socket, or -1.
inline int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the descriptor brings until it has been quiet for quietMs milliseconds.
inline std::string readQuiet(int fd, int quietMs) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

template <class Pred>
bool waitFor(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Waits up to ms milliseconds for a child to end, then kills it: its exit code,
// -1 when it had to be killed, -2 when a signal ended it.
inline int reapChild(pid_t pid, int ms = 10000) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Asks a child to end (SIGTERM) and reaps it; none when pid is not positive.
inline void stopChild(pid_t pid, int ms = 10000) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    reapChild(pid, ms);
}

// The configuration file the module tests start from: the four network ports
// disabled (no test binds a fixed TCP port), then the test's own lines; a key
// given again later in its section wins.  Given sections follow [Port].
inline std::string testConfig(const std::string& portLines = "", const std::string& moreSections = "") {
    return "[Port]\nnet_1_config = DISABLED\nnet_2_config = DISABLED\nnet_3_config = DISABLED\n"
           "net_4_config = DISABLED\n" +
           portLines + moreSections;
}
// Seeds the configuration file where start-up falls back to when the file store has none.
inline void seedConfig(const std::string& text) {
    writeFile(platformMapPath(std::string("/tffs1/cnf.ini")), text);
}

// Installs a board component of update file type 24-28 ("main_app", "main_hal",
// "webserver", "web", "geoid") as an update does: the RAM-disk file, then the
// board's UpdateFile.  True when the board took it.
inline bool installComponent(int type, const std::string& bytes) {
    static const char* const kNames[] = {"main_app", "main_hal", "webserver", "web", "geoid"};
    if (type < 24 || type > 28) return false;
    const std::string path = std::string("/ram0/") + kNames[type - 24] + "_tmp";
    writeFile(platformMapPath(path), bytes);
    const bool ok = UpdateFile(path.c_str()) == 0;
    std::filesystem::remove(platformMapPath(path));
    return ok;
}

// A fresh data root and IPC tag, with the simulated board made in it.
class RootFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_mod_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        static std::atomic<int> seq{0};
        char tag[48];
        std::snprintf(tag, sizeof tag, "t%ld_%d", static_cast<long>(getpid()), seq++);
        tag_ = tag;
        platformSetRoot(root_);
        platformSetIpcTag(tag_);
        ASSERT_EQ(BoardSim_Init(), 0);
        seedConfig(testConfig());
    }
    void TearDown() override {
        // A child that ended by a reboot or a kill leaves its tag's objects, as
        // on the board; they go here, as the next start would remove them.
        KXIPC_RemoveStale();
        shm_unlink(platformIpcName("/hal.lock").c_str());
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string host(const std::string& boardPath) const { return platformMapPath(boardPath); }
    std::string root_, tag_;
};

}  // namespace module_test
