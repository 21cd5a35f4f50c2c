// Shared helpers of the module tests: a temporary data root and IPC tag per
// test, the simulated board, and the console capture.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/mman.h>

#include "console_capture.h"
#include "ipc/kxipc.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "sim/board_sim.h"

namespace module_test {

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

// A fresh data root and IPC tag, with the simulated board made in it.
class RootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_mod_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        static std::atomic<int> seq{0};
        tag_ = "t" + std::to_string(getpid()) + "_" + std::to_string(seq++);
        platformSetRoot(root_);
        platformSetIpcTag(tag_);
        ASSERT_EQ(BoardSim_Init(), 0);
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
