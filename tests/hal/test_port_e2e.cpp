// End to end: the port, network, CAN and timing-output commands against the
// module executable, with COM2 and COM3 on pseudo-terminals and the TCP server
// ICOM1 (input mode AUTO) on the loopback address, checked byte for byte by a
// separately written Python client (tests/hal/tools/port_client.py).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "free_port.h"
#include "module_fixture.h"
#include "run_command.h"

using namespace module_test;

namespace {

// Runs one pass over a live module process: write its config, start it, learn the pseudo-terminal
// paths from its printed output, wait until the ports are configured, then hand everything to the
// Python client. The client's exit status and its PASS text decide the result. The order matters,
// because the paths exist only in the child's output and the client needs them on its command
// line.
class PortEndToEnd : public RootFixture {};

TEST_F(PortEndToEnd, PythonClientDrivesThePorts) {
    const int icom1 = FreePort();
    ASSERT_GT(icom1, 0);
    const std::vector<std::pair<const char*, std::string>> env = {
        {"RCV_NET_LISTEN_ADDRESS", "127.0.0.1"},
    };
    // The config must be in place before the spawn, with the same port number that the client
    // later gets as --icom1.
    seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1) + "\nnet_1_mode = AUTO AUTO\n"));
    // Set in this process so that the child inherits it, then unset after the spawn to keep it
    // from later tests.
    for (const auto& [k, v] : env) setenv(k, v.c_str(), 1);
    int out = -1;
    pid_t child = spawnWithOutput({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag",
                                   tag_, "--pty", "COM2", "--pty", "COM3"},
                                  &out);
    for (const auto& [k, v] : env) unsetenv(k);
    ASSERT_GT(child, 0);

    std::string text;
    // Searches all the text gathered so far, so the order of the two announcements does not
    // matter. "COM2: serial port on /dev/pts/4" yields "/dev/pts/4"; no announcement within 10 s
    // yields an empty string.
    auto ptyOf = [&](const std::string& name) {
        const std::string mark = name + ": serial port on ";
        if (!waitFor([&] { return drainOutput(out, &text).find(mark) != std::string::npos; }, 10000))
            return std::string();
        const size_t at = text.find(mark) + mark.size();
        return text.substr(at, text.find('\n', at) - at);
    };
    const std::string com2 = ptyOf("COM2"), com3 = ptyOf("COM3");
    ASSERT_FALSE(com2.empty()) << text;
    ASSERT_FALSE(com3.empty()) << text;
    ASSERT_TRUE(waitFor(
        [&] { return drainOutput(out, &text).find("PORT:   Config Done") != std::string::npos; }, 15000))
        << text;

    // Starts as a failure value, so a status that is never filled in cannot pass for 0.
    int status = -1;
    const std::string tools = std::string(RCV_SOURCE_DIR) + "/tests/";
    const std::string result =
        commandOutput("/usr/bin/python3 " + tools + "hal/tools/port_client.py --com2 " + com2 + " --com3 " +
                          com3 + " --icom1 " + std::to_string(icom1) + " --tag " + tag_ + " --ntrip-peer " +
                          tools + "stream/tools/ntrip_peer.py",
                      &status);
    EXPECT_EQ(status, 0) << result;
    EXPECT_NE(result.find("PASS"), std::string::npos) << result;
    std::printf("%s", result.c_str());

    kill(child, SIGTERM);
    int st = 0;
    // Polls with WNOHANG, so a module that ignores SIGTERM fails the test after 20 s instead of
    // hanging it.
    EXPECT_TRUE(waitFor([&] { return waitpid(child, &st, WNOHANG) == child; }, 20000));
    close(out);
}

}  // namespace
