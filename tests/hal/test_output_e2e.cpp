// End to end through the output side: the module in this process (time fully
// loaded, observation interval 0.1 s), the MainApp stand-in executable sending a
// scripted solution every 0.1 s, COM2 on a pseudo-terminal and ICOM1-3 as TCP
// servers on the loopback address.  A separately written Python client sends the
// LOG commands and checks every frame it reads (CRC, header, body against cct).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_e2e.h"
#include "platform/settings.h"
#include "run_command.h"
#include "stream/stream.h"
#include "runtime/trace.h"
#include "trace_tap.h"

using namespace module_test;

namespace {

constexpr int kIcom1 = 5, kIcom2 = 6, kIcom3 = 7, kCom3 = 3;  // port ids
const char* const kEcef = "-2694685.0 -4293642.0 3857878.0";

class OutputEndToEnd : public ModuleEndToEnd {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        TraceTap::Install();
        TraceTap::Take();
        ASSERT_NO_FATAL_FAILURE(OpenCom2());
        for (int* p : {&icom1_, &icom2_, &icom3_}) ASSERT_NO_FATAL_FAILURE(ServerPort(p));
        seedConfig(testConfig(TcpServer(1, icom1_) + TcpServer(2, icom2_) + TcpServer(3, icom3_) +
                              "serial_2_mode = AUTO AUTO\n"));
    }
    // Starts the module and, once MainApp is awaited, the scripted stand-in.
    void Start(const std::string& pace, int count) {
        ASSERT_NO_FATAL_FAILURE(StartModule());
        ASSERT_TRUE(
            waitFor([&] { return canConnect(icom1_) && canConnect(icom2_) && canConnect(icom3_); }, 10000));
        hal_->config.obsInterval = 0.1;
        // ICOM2 echoes (WIND); ICOM3 is joined with COM3 by TRANS.
        hal_->streams[ProcHal_TypeId2Stream(kIcom2)].echo = 1;
        hal_->transPort[0] = kIcom3;
        hal_->transPort[1] = kCom3;
        const std::string script = root_ + "/script.txt";
        writeFile(script, "start 2300 345600.0\nstep 0.1\ncount " + std::to_string(count) + "\npace " + pace +
                              "\nquality 4\nns 12\npos " + kEcef +
                              "\ncov 0.04 0.09 0.16\nload 0.25\nheader 0xBEEF\nmaster 20\n");
        ASSERT_NO_FATAL_FAILURE(StartStandIn({"--script", script}));
        ASSERT_NO_FATAL_FAILURE(WaitFineTime());
        ASSERT_TRUE(waitFor([&] { return hal_->secondsSeen >= 1; }, 10000));
    }
    int icom1_ = 0, icom2_ = 0, icom3_ = 0;
};

TEST_F(OutputEndToEnd, LogsOnPortsCheckedByAnIndependentClient) {
    Start("realtime", 100000);
    const std::string tool = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/output_client.py";
    int status = -1;
    const std::string result = commandOutput(
        "/usr/bin/python3 " + tool + " --pty " + std::to_string(master_) + " --icom1 " +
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
            for (size_t at = 0;
                 (at = p.data.find("Stream COM2 send buffer full, flush it now\n", at)) != std::string::npos;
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
    // Two seconds and enough for a thousand frames (about 190 bytes each): a host
    // that keeps the module off the processor makes this take longer.
    const auto now = std::chrono::steady_clock::now();
    const auto least = now + std::chrono::seconds(2), giveUp = now + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < giveUp &&
           (std::chrono::steady_clock::now() < least || got.size() < 256 * 1024)) {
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
    const std::string result = commandOutput("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                                 "/tests/hal/tools/output_client.py --parse " + file,
                                             &status);
    ASSERT_EQ(status, 0) << result;
    int frames = 0, resyncs = -1, tail = -1;
    long bytes = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "frames %d resyncs %d tail %d bytes %ld", &frames, &resyncs, &tail,
                          &bytes),
              4)
        << result;
    EXPECT_GT(frames, 1000) << result;
    EXPECT_GE(flushes, 1);
    EXPECT_LE(resyncs, flushes) << result;
    EXPECT_EQ(tail, 0) << result;  // the last frame is whole
    std::printf("paused reader: %d flushes, %s", flushes, result.c_str());
}

// A port whose output mode LOG comes from the start-up file: its first wake-ups
// come before the send tasks can be signalled, and it still sends the trace text
// and the replies to the commands typed on it.
class LogPortEndToEnd : public ModuleEndToEnd {};

TEST_F(LogPortEndToEnd, ALogPortFromTheStartUpFileSends) {
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(ServerPort(&port));
    seedConfig(testConfig(TcpServer(1, port) + "net_1_mode = NONE LOG\n"));
    ASSERT_NO_FATAL_FAILURE(StartModule());
    ASSERT_NO_FATAL_FAILURE(Connect(port));
    std::string got;
    for (int i = 0; i < 3 && got.find("<OK") == std::string::npos; ++i) got += Command("LOG VERSION ONCE");
    EXPECT_NE(got.find("<OK"), std::string::npos) << got;
    const int slot = ProcHal_TypeId2Stream(kIcom1);
    EXPECT_TRUE(waitFor([&] { return Str_GetSendBufFreeBytes(&hal_->streams[slot]) < 16384; }, 3000))
        << Str_GetSendBufFreeBytes(&hal_->streams[slot]) << " bytes wait in the send ring";
}

}  // namespace
