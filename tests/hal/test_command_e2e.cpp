// End to end: the module executable with COM2 on a pseudo-terminal and the TCP
// servers ICOM1 (input mode AUTO) and ICOM2 (input mode NONE) on the loopback
// address, checked byte for byte by a separately written Python client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "free_port.h"
#include "module_fixture.h"
#include "run_command.h"

using namespace module_test;

namespace {

class CommandEndToEnd : public RootFixture {};

TEST_F(CommandEndToEnd, PythonClientOnPtyAndTcpServers) {
    const int icom1 = FreePort(), icom2 = FreePort();
    ASSERT_GT(icom1, 0);
    ASSERT_GT(icom2, 0);
    const std::vector<std::pair<const char*, std::string>> env = {
        {"RCV_NET_LISTEN_ADDRESS", "127.0.0.1"},
    };
    seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1) + "\nnet_1_mode = AUTO AUTO\n" +
                          "net_2_config = TCP :" + std::to_string(icom2) + "\n"));
    for (const auto& [k, v] : env) setenv(k, v.c_str(), 1);
    int out = -1;
    pid_t child = spawnWithOutput(
        {std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag", tag_, "--pty", "COM2"},
        &out);
    for (const auto& [k, v] : env) unsetenv(k);
    ASSERT_GT(child, 0);

    std::string text;
    const std::string mark = "COM2: serial port on ";
    ASSERT_TRUE(waitFor([&] { return drainOutput(out, &text).find(mark) != std::string::npos; }, 10000))
        << text;
    const size_t at = text.find(mark) + mark.size();
    const std::string pty = text.substr(at, text.find('\n', at) - at);
    // Start-up has opened the ports once the first task group runs.
    ASSERT_TRUE(waitFor(
        [&] { return drainOutput(out, &text).find("PORT:   Config Done") != std::string::npos; }, 15000))
        << text;

    int status = -1;
    const std::string client = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/command_client.py";
    const std::string result = commandOutput("/usr/bin/python3 " + client + " --pty " + pty + " --icom1 " +
                                                 std::to_string(icom1) + " --icom2 " + std::to_string(icom2),
                                             &status);
    EXPECT_EQ(status, 0) << result;
    EXPECT_NE(result.find("PASS"), std::string::npos) << result;

    kill(child, SIGTERM);
    int st = 0;
    EXPECT_TRUE(waitFor([&] { return waitpid(child, &st, WNOHANG) == child; }, 20000));
    close(out);
}

}  // namespace
