// Firmware update through a real port of the running module, over each kind of
// link: ICOM1 (a TCP server) and COM2 (a serial port on a pseudo-terminal).  The
// CTR sentence enters update mode, a signed frame sent in pieces is installed,
// and the $BDAWS sentences come back on the same link; a port that sends
// nothing after the CTR sentence gets it back when the time-out ends update mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "module_fixture.h"
#include "run_command.h"
#include "temp_dir.h"

using namespace module_test;

namespace {

enum class Link { Tcp, Pty };

class UpdateEndToEnd : public RootFixture, public ::testing::WithParamInterface<Link> {
  protected:
    void TearDown() override {
        if (module_ > 0) {
            kill(module_, SIGTERM);
            int st = 0;
            waitFor([&] { return waitpid(module_, &st, WNOHANG) == module_; }, 20000);
        }
        if (out_ >= 0) close(out_);
        if (fd_ >= 0) close(fd_);
        RootFixture::TearDown();
    }
    // Starts the module with ICOM1 on a free loopback TCP port and COM2 on a
    // pseudo-terminal, and opens the link under test (non-blocking, raw).
    void Start(const std::string& verifyKey, const std::string& timeoutSeconds = "") {
        const int icom1 = FreePort();
        ASSERT_GT(icom1, 0);
        seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1) + "\nnet_1_mode = AUTO AUTO\n"));
        std::vector<std::pair<std::string, std::string>> env = {{"RCV_NET_LISTEN_ADDRESS", "127.0.0.1"},
                                                                {"RCV_UPDATE_VERIFY_KEY", verifyKey}};
        if (!timeoutSeconds.empty()) env.emplace_back("RCV_UPDATE_TIMEOUT_S", timeoutSeconds);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        module_ = spawnWithOutput({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag",
                                   tag_, "--pty", "COM2"},
                                  &out_);
        for (const auto& [k, v] : env) unsetenv(k.c_str());
        ASSERT_GT(module_, 0);
        ASSERT_TRUE(waitFor(
            [&] { return drainOutput(out_, &text_).find("PORT:   Config Done") != std::string::npos; },
            15000))
            << text_;
        if (GetParam() == Link::Pty) {
            const std::string mark = "COM2: serial port on ";
            const size_t at = text_.find(mark);
            ASSERT_NE(at, std::string::npos) << text_;
            const size_t from = at + mark.size();
            fd_ = open(text_.substr(from, text_.find('\n', from) - from).c_str(),
                       O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(fd_, 0);
            termios t{};
            ASSERT_EQ(tcgetattr(fd_, &t), 0);
            cfmakeraw(&t);
            ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
        } else {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(icom1));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_TRUE(
                waitFor([&] { return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 10000));
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    bool Send(const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = write(fd_, data, n);
            if (w < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(s.data(), s.size()); }
    std::string Read(int ms, const std::string& until) {
        std::string got;
        waitFor(
            [&] {
                char buf[4096];
                ssize_t n;
                while ((n = read(fd_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
                return got.find(until) != std::string::npos;
            },
            ms);
        return got;
    }
    pid_t module_ = -1;
    int out_ = -1;
    int fd_ = -1;
    std::string text_;
};

TEST_P(UpdateEndToEnd, CtrThenAFrameInPieces) {
    TempDir keys;
    commandOutput("openssl ecparam -name prime256v1 -genkey -noout -out " + keys.file("k.pem") +
                  " && openssl ec -in " + keys.file("k.pem") + " -pubout -out " + keys.file("p.pem") +
                  " 2>/dev/null");
    // Every byte value, so a link that is not fully raw (CR, XON/XOFF, DEL, the
    // eighth bit) shows.
    std::string bytes = "[RTK]\nrtktype=1\n;";
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string content = keys.write("c", bytes + "\n");
    commandOutput("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                  "/tests/hal/tools/update_frames.py frame " + keys.file("f") + " 21 " + content + " --key " +
                  keys.file("k.pem"));
    const std::string frame = readFile(keys.file("f"));
    ASSERT_GT(frame.size(), 13u);
    Start(keys.file("p.pem"));
    if (HasFatalFailure()) return;

    const std::string ctr = "$GPCTR,10,0,0*7F\r\n";
    ASSERT_TRUE(Send(ctr));
    const std::string start = Read(5000, "CRC");
    EXPECT_NE(start.find("$BDAWS,11,0,0,0*73\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find("CRC"), std::string::npos) << start;

    std::mt19937 rng(3);
    for (size_t at = 0; at < frame.size();) {
        const size_t n = std::min(frame.size() - at, static_cast<size_t>(1 + rng() % 40));
        ASSERT_TRUE(Send(frame.data() + at, n));
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string L = std::to_string(frame.size());
    const std::string done = Read(10000, "$BDAWS,10,");
    EXPECT_NE(done.find("$BDAWS,11," + L + ",0,0*"), std::string::npos) << done;
    EXPECT_NE(done.find("$BDAWS,10," + L + ",1,1*"), std::string::npos) << done;
    std::string stored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
        if (e.path().filename() == "%ram0%cnf_tmp") stored = readFile(e.path());
    // The board's store keeps a 12-byte header before the file.
    EXPECT_TRUE(stored.size() > 12 && stored.substr(12) == bytes + "\n")
        << "the file went to the board's store as sent: " << stored.size();
    // Update mode is over: the port answers commands again.
    ASSERT_TRUE(Send(ctr));
    EXPECT_NE(Read(5000, "$BDAWS,11,0,0,0*73").find("$BDAWS,11,0,0,0*73"), std::string::npos);
}

TEST_P(UpdateEndToEnd, EveryComponentInstalledThenNoByteUntilTheTimeout) {
    for (int type = 24; type <= 28; ++type)
        ASSERT_TRUE(installComponent(type, std::string(100000 + type, static_cast<char>(type))));
    Start("", "2");
    if (HasFatalFailure()) return;
    const std::string ctr = "$GPCTR,10,0,0*7F\r\n";
    ASSERT_TRUE(Send(ctr));
    const std::string start = Read(5000, "type 28 length");
    EXPECT_NE(start.find("$BDAWS,11,0,0,0*73\r\n"), std::string::npos) << start;
    for (int type = 24; type <= 28; ++type)
        EXPECT_NE(start.find("type " + std::to_string(type) + " length " + std::to_string(100000 + type)),
                  std::string::npos)
            << "the CRC report names every component: " << start;
    // Nothing follows: after 2 s update mode ends with the failure sentence.
    const std::string end = Read(10000, "$BDAWS,10,0,0,0*");
    EXPECT_NE(end.find("$BDAWS,10,0,0,0*"), std::string::npos) << end;
    // The port takes commands again; the module still runs.
    ASSERT_TRUE(Send(ctr));
    EXPECT_NE(Read(5000, "$BDAWS,11,0,0,0*73").find("$BDAWS,11,0,0,0*73"), std::string::npos);
    EXPECT_EQ(waitpid(module_, nullptr, WNOHANG), 0) << drainOutput(out_, &text_);
}

INSTANTIATE_TEST_SUITE_P(Links, UpdateEndToEnd, ::testing::Values(Link::Tcp, Link::Pty),
                         [](const auto& info) { return info.param == Link::Tcp ? "Icom1Tcp" : "Com2Pty"; });

}  // namespace
