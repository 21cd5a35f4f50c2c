// The module end to end in this process: COM2 on a pseudo-terminal, network
// servers on the loopback address, the MainApp stand-in as a child, and a TCP
// client of one of the module's ports.  TearDown stops all of it.
#pragma once

#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "free_port.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "platform/serial_map.h"
#include "platform/settings.h"

namespace module_test {

class ModuleEndToEnd : public RootFixture {
  protected:
    void TearDown() override {
        if (sock_ >= 0) close(sock_);
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        if (sim_ > 0) reapChild(sim_);
        platformClearSetting("net.listen_address");
        if (master_ >= 0) {
            serialMapSet("/tyCo/1", "");
            close(master_);
        }
        if (slave_ >= 0) close(slave_);
        RootFixture::TearDown();
    }
    // COM2 (/tyCo/1) on a new pseudo-terminal, its line raw unless asked otherwise.
    void OpenCom2(bool raw = true) {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        if (raw) {
            termios t{};
            tcgetattr(slave_, &t);
            cfmakeraw(&t);
            tcsetattr(slave_, TCSANOW, &t);
        }
        serialMapSet("/tyCo/1", name);
    }
    // A free TCP port for a module server, the servers listening on the loopback address.
    void ServerPort(int* port) {
        *port = FreePort();
        ASSERT_GT(*port, 0);
        platformSetSetting("net.listen_address", "127.0.0.1");
    }
    // The configuration lines making ICOM<n> a TCP server on the port.
    static std::string TcpServer(int n, int port) {
        const std::string k = "net_" + std::to_string(n);
        return k + "_config = TCP :" + std::to_string(port) + "\n" + k + "_mode = AUTO AUTO\n";
    }
    // Starts the module and waits for its tasks; hal_ is its receiver state.
    void StartModule() {
        ASSERT_NE(Hal(), TASK_ID_ERROR);
        ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 60000));
        hal_ = ModuleState(GetGlobalHal());
        ASSERT_NE(hal_, nullptr);
    }
    // Waits until the observation task has taken the basebands' time status to
    // fine (the simulated baseband reports 4 two seconds after its start; epochs
    // flow once MainApp is ready).
    void WaitFineTime() {
        ASSERT_TRUE(waitFor([] { return GetTickLoadFlag() >= 3; }, 60000)) << GetTickLoadFlag();
    }
    // Connects sock_ to the module's server on the port once it listens.
    void Connect(int port) {
        ASSERT_TRUE(waitFor([&] { return canConnect(port); }, 60000));
        sock_ = connectLoopback(port);
        ASSERT_GE(sock_, 0);
    }
    // Starts the MainApp stand-in (sim_) on this root and tag, with the further arguments.
    void StartStandIn(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_,
                                         "--tag", tag_};
        args.insert(args.end(), more.begin(), more.end());
        sim_ = spawnProgram(args);
        ASSERT_GT(sim_, 0);
    }
    // Everything the connection brings until quiet for quietMs milliseconds.
    std::string ReadQuiet(int quietMs) { return readQuiet(sock_, quietMs); }
    // Sends a command line and returns what comes back within 300 ms of quiet.
    std::string Command(const std::string& line) {
        const std::string l = line + "\r\n";
        EXPECT_EQ(send(sock_, l.data(), l.size(), 0), static_cast<ssize_t>(l.size()));
        return ReadQuiet(300);
    }

    int master_ = -1, slave_ = -1, sock_ = -1;
    pid_t sim_ = -1;
    HalModuleState* hal_ = nullptr;
};

}  // namespace module_test
