// Shared helpers of the link tests: a fixture with its own IPC tag and data
// root, signal waits, and the MainApp stand-in as a child process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/kxipc.h"
#include "ipc/lte_queue.h"
#include "platform/public_task.h"
#include "platform/settings.h"

extern char** environ;

namespace ipc_test {

// Drops every pending signal 48-53 of this process.
inline void drainSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

// Waits up to ms for the signal; true with its info when it came.
inline bool waitSignal(int sig, int ms, siginfo_t* info) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    return sigtimedwait(&set, info, &ts) == sig;
}

// Waits for signal sig carrying the value (other values are skipped).
inline bool waitValue(int sig, int value, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t info{};
        if (waitSignal(sig, 50, &info) && info.si_code == SI_QUEUE && info.si_value.sival_int == value)
            return true;
    }
    return false;
}

// The "/myMSGQ" consumer: each notification (signal 49 from the queue) drains
// the queue, re-arms, and drains again (a message that came in between would
// not notify).  True when the text of the value arrived within ms.
inline bool waitQueueValue(int value, int ms) {
    std::string want = std::to_string(value);
    auto drain = [&] {
        char msg[16];
        bool found = false;
        while (KXIPC_MSGQ_RECEIVE(msg, sizeof msg) == 0) found |= (want == msg);
        return found;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t info{};
        if (!waitSignal(49, 50, &info) || info.si_code != SI_MESGQ) continue;
        bool found = drain();
        KXIPC_MSGQ_NOTIFY();
        found |= drain();
        if (found) return true;
    }
    return false;
}

template <class Pred>
bool eventually(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        usleep(2000);
    }
    return pred();
}

inline std::string standInPath() {
    return std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim";
}

// Starts the stand-in with the fixture's tag and root; its pid, -1 on failure.
inline pid_t startStandIn(const std::string& wake) {
    std::string path = standInPath();
    std::string tag = platformIpcTag();
    std::string root = platformRoot();
    std::vector<std::string> args = {path, "--tag", tag, "--root", root, "--wake", wake};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for the child to end (killing it after ms); its exit status, -1 when killed.
inline int reap(pid_t pid, int ms) {
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A fixture with a tag and data root of its own; removes every object it made.
class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        tag_ = "kx" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        platformSetIpcTag(tag_);
        char tmpl[] = "/tmp/rcv_ipc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platformSetRoot(root_);
        lockFd_ = platformTryIpcLock("hal");  // this program is the module of the tag
        ASSERT_GE(lockFd_, 0);
        drainSignals();
    }
    void TearDown() override {
        for (pid_t p : children_) reap(p, 0);
        publicTaskWithdraw("/tMainApp");
        KXIPC_DeInit();
        ProcSHM_SetPid(52, 0);
        ProcSHM_SetPid(53, 0);
        drainSignals();
        platformClearSetting("ipc_mode");
        platformReleaseIpcLock("hal", lockFd_);
        std::filesystem::remove_all(root_);
    }
    // This program stands in for MainApp: it announces "/tMainApp" and takes the slot of 48.
    static void actAsMainApp() {
        publicTaskAnnounce("/tMainApp");
        ProcSHM_SetPid(48, getpid());
    }
    int reapChild(pid_t pid, int ms) {
        std::erase(children_, pid);
        return reap(pid, ms);
    }
    pid_t spawn(const std::string& wake) {
        pid_t p = startStandIn(wake);
        if (p > 0) children_.push_back(p);
        return p;
    }
    static std::string shmPath(const char* name) { return "/dev/shm/" + platformIpcName(name).substr(1); }
    static std::string semPath(const char* name) { return "/dev/shm/sem." + platformIpcName(name).substr(1); }

    std::string tag_;
    std::string root_;
    int lockFd_ = -1;
    std::vector<pid_t> children_;
};

}  // namespace ipc_test
