// End to end through the output side: the module in this process (time fully
// loaded, observation interval 0.1 s), the MainApp stand-in executable sending a
// scripted solution every 0.1 s, COM2 on a pseudo-terminal and ICOM1-3 as TCP
// servers on the loopback address.  A separately written Python client sends the
// LOG commands and checks every frame it reads (CRC, header, body against cct).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "free_port.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "run_command.h"
#include "runtime/trace.h"
#include "trace_tap.h"

extern char** environ;
using namespace module_test;

namespace {

constexpr int kIcom1 = 5, kIcom2 = 6, kIcom3 = 7, kCom3 = 3;  // port ids
const char* const kEcef = "-2694685.0 -4293642.0 3857878.0";

class OutputEndToEnd : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        TraceTap::Install();
        TraceTap::Take();
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        serialMapSet("/tyCo/1", name);
        for (int* p : {&icom1_, &icom2_, &icom3_}) {
            *p = FreePort();
            ASSERT_GT(*p, 0);
        }
        platformSetSetting("net.listen_address", "127.0.0.1");
        const std::pair<const char*, int> servers[] = {{"1", icom1_}, {"2", icom2_}, {"3", icom3_}};
        std::string ports;
        for (auto [n, port] : servers)
            ports += std::string("net_") + n + "_config = TCP :" + std::to_string(port) + "\nnet_" + n +
                     "_mode = AUTO AUTO\n";
        seedConfig(testConfig(ports + "serial_2_mode = AUTO AUTO\n"));
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        if (sim_ > 0) {
            int st = 0;
            if (!waitFor([&] { return waitpid(sim_, &st, WNOHANG) == sim_; }, 10000)) {
                kill(sim_, SIGKILL);
                waitpid(sim_, &st, 0);
            }
        }
        for (const char* k : {"net.listen_address"})
            platformClearSetting(k);
        serialMapSet("/tyCo/1", "");
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        RootFixture::TearDown();
    }
    // Starts the module and, once MainApp is awaited, the scripted stand-in.
    void Start(const std::string& pace, int count) {
        ASSERT_NE(Hal(), TASK_ID_ERROR);
        ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
        hal_ = GetGlobalHal();
        ASSERT_NE(hal_, nullptr);
        ASSERT_TRUE(waitFor([&] { return canConnect(icom1_) && canConnect(icom2_) && canConnect(icom3_); }, 10000));
        hal_->timeLoadState = 3;
        hal_->config.obsInterval = 0.1;
        // ICOM2 echoes (WIND); ICOM3 is joined with COM3 by TRANS.
        hal_->streams[ProcHal_TypeId2Stream(kIcom2)].echo = 1;
        hal_->transPort[0] = kIcom3;
        hal_->transPort[1] = kCom3;
        const std::string script = root_ + "/script.txt";
        writeFile(script, "start 2300 345600.0\nstep 0.1\ncount " + std::to_string(count) + "\npace " + pace +
                              "\nquality 4\nns 12\npos " + kEcef +
                              "\ncov 0.04 0.09 0.16\nload 0.25\nheader 0xBEEF\nmaster 20\n");
        sim_ = spawnProgram({std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_, "--script",
                      script});
        ASSERT_GT(sim_, 0);
        ASSERT_TRUE(waitFor([&] { return hal_->secondsSeen >= 1; }, 10000));
    }
    int master_ = -1, slave_ = -1;
    int icom1_ = 0, icom2_ = 0, icom3_ = 0;
    pid_t sim_ = -1;
    HalState* hal_ = nullptr;
};

TEST_F(OutputEndToEnd, LogsOnPortsCheckedByAnIndependentClient) {
    Start("realtime", 100000);
    const std::string tool = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/output_client.py";
    int status = -1;
    const std::string result =
        commandOutput("/usr/bin/python3 " + tool + " --pty " + std::to_string(master_) + " --icom1 " +
                          std::to_string(icom1_) + " --wind " + std::to_string(icom2_) + " --trans " +
                          std::to_string(icom3_) + " --ecef " + kEcef + " --header 0xBEEF --idle 75 --week 2300",
                      &status);
    EXPECT_EQ(status, 0) << result;
    EXPECT_NE(result.find("PASS"), std::string::npos) << result;
    std::printf("%s", result.c_str());
}

// A reader that stops: the port's ring fills, the send path flushes it with the
// trace, and afterwards every frame the reader gets is whole (one resync at most
// per flush).  The stand-in runs as fast as tPack takes the solutions.
TEST_F(OutputEndToEnd, PausedReaderBringsTheFullTraceAndFramesStayWhole) {
    Start("fast", 1000000);
    const char* logs[] = {"BESTPOSA", "BESTPOSB", "BESTXYZA", "BESTXYZB", "BESTUTMA", "BESTGNSSPOSA"};
    std::string lines;
    for (const char* l : logs) lines += std::string("LOG COM2 ") + l + " ONTIME 0.1\r\n";
    ASSERT_EQ(write(master_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    auto traces = [] {
        int n = 0;
        for (const DistPiece& p : TraceTap::Take())
            for (size_t at = 0; (at = p.data.find("Stream COM2 send buffer full, flush it now\n", at)) !=
                                std::string::npos;
                 ++at)
                ++n;
        return n;
    };
    int flushes = 0;
    EXPECT_TRUE(waitFor([&] { return (flushes += traces()) > 0; }, 15000));  // nobody reads COM2
    // Read on: the rest of the run, then stop the logs and take what is left.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string got;
    auto drain = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        drain();
        usleep(1000);
    }
    const char unlog[] = "UNLOGALL\r\n";
    ASSERT_EQ(write(master_, unlog, sizeof unlog - 1), static_cast<ssize_t>(sizeof unlog - 1));
    size_t last = 0;
    for (int quiet = 0; quiet < 50;) {  // half a second without a byte
        drain();
        quiet = got.size() == last ? quiet + 1 : 0;
        last = got.size();
        usleep(10000);
    }
    flushes += traces();
    const std::string file = root_ + "/com2.bin";
    writeFile(file, got);
    int status = -1;
    const std::string result = commandOutput(
        "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/output_client.py --parse " + file,
        &status);
    ASSERT_EQ(status, 0) << result;
    int frames = 0, resyncs = -1, tail = -1;
    long bytes = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "frames %d resyncs %d tail %d bytes %ld", &frames, &resyncs, &tail, &bytes),
              4)
        << result;
    EXPECT_GT(frames, 1000) << result;
    EXPECT_GE(flushes, 1);
    EXPECT_LE(resyncs, flushes) << result;
    EXPECT_EQ(tail, 0) << result;  // the last frame is whole
    std::printf("paused reader: %d flushes, %s", flushes, result.c_str());
}

}  // namespace
