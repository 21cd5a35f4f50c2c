// Firmware update through a real port of the running module: the CTR sentence
// on ICOM1 (a TCP server) enters update mode, a signed frame sent in pieces is
// installed, and the $BDAWS sentences come back on the same connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// ICOM1 on a free TCP port in the module's configuration, listening on loopback only.
std::vector<std::pair<std::string, std::string>> PortSettings(int icom1) {
    seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1) + "\nnet_1_mode = AUTO AUTO\n"));
    return {{"RCV_NET_LISTEN_ADDRESS", "127.0.0.1"}};
}

class UpdateEndToEnd : public RootFixture {
protected:
    void TearDown() override {
        if (module_ > 0) {
            kill(module_, SIGTERM);
            int st = 0;
            waitFor([&] { return waitpid(module_, &st, WNOHANG) == module_; }, 20000);
        }
        if (out_ >= 0) close(out_);
        if (sock_ >= 0) close(sock_);
        RootFixture::TearDown();
    }
    std::string Read(int ms, const std::string& until) {
        std::string got;
        waitFor(
            [&] {
                char buf[4096];
                ssize_t n;
                while ((n = recv(sock_, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
                return got.find(until) != std::string::npos;
            },
            ms);
        return got;
    }
    pid_t module_ = -1;
    int out_ = -1;
    int sock_ = -1;
    std::string text_;
};

TEST_F(UpdateEndToEnd, CtrOnATcpPortThenAFrameInPieces) {
    TempDir keys;
    commandOutput("openssl ecparam -name prime256v1 -genkey -noout -out " + keys.file("k.pem") + " && openssl ec -in " +
          keys.file("k.pem") + " -pubout -out " + keys.file("p.pem") + " 2>/dev/null");
    const std::string content = keys.write("c", "[RTK]\nrtktype=1\n");
    commandOutput("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/update_frames.py frame " +
          keys.file("f") + " 21 " + content + " --key " + keys.file("k.pem"));
    const std::string frame = readFile(keys.file("f"));
    ASSERT_GT(frame.size(), 13u);

    const int icom1 = FreePort();
    ASSERT_GT(icom1, 0);
    auto env = PortSettings(icom1);
    env.push_back({"RCV_UPDATE_VERIFY_KEY", keys.file("p.pem")});
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    module_ = spawnWithOutput({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag", tag_}, &out_);
    for (const auto& [k, v] : env) unsetenv(k.c_str());
    ASSERT_GT(module_, 0);
    ASSERT_TRUE(waitFor([&] { return drainOutput(out_, &text_).find("PORT:   Config Done") != std::string::npos; },
                        15000))
        << text_;
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(icom1));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(waitFor([&] { return connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string ctr = "$GPCTR,10,0,0*7F\r\n";
    ASSERT_EQ(send(sock_, ctr.data(), ctr.size(), 0), static_cast<ssize_t>(ctr.size()));
    const std::string start = Read(5000, "CRC");
    EXPECT_NE(start.find("$BDAWS,11,0,0,0*73\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find("CRC"), std::string::npos) << start;

    std::mt19937 rng(3);
    for (size_t at = 0; at < frame.size();) {
        const size_t n = std::min(frame.size() - at, static_cast<size_t>(1 + rng() % 40));
        ASSERT_EQ(send(sock_, frame.data() + at, n, 0), static_cast<ssize_t>(n));
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string L = std::to_string(frame.size());
    const std::string done = Read(10000, "$BDAWS,10,");
    EXPECT_NE(done.find("$BDAWS,11," + L + ",0,0*"), std::string::npos) << done;
    EXPECT_NE(done.find("$BDAWS,10," + L + ",1,1*"), std::string::npos) << done;
    bool stored = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
        if (e.path().filename() == "%ram0%cnf_tmp") stored = true;
    EXPECT_TRUE(stored) << "the file went to the board's store";
    // Update mode is over: the port answers commands again.
    const std::string again = "$GPCTR,10,0,0*7F\r\n";
    send(sock_, again.data(), again.size(), 0);
    EXPECT_NE(Read(5000, "$BDAWS,11,0,0,0*73").find("$BDAWS,11,0,0,0*73"), std::string::npos);
}

}  // namespace
