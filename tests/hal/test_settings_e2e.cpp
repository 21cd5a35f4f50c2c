// End to end: receiver settings through the running module and the MainApp stand-in, checked by a
// separately written Python client on COM2's pseudo-terminal and the ICOM1 TCP server: the flash
// board record, the shared block's configuration copy with the signals the stand-in saw, the
// reference position against PROJ, the projection line and the keys RTKTYPE saves.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "free_port.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "run_command.h"
#include "sim/board_periph.h"

using namespace module_test;

namespace {

class SettingsEndToEnd : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        serialMapSet("/tyCo/1", name);
        icom1_ = FreePort();
        ASSERT_GT(icom1_, 0);
        platformSetSetting("net.listen_address", "127.0.0.1");
        seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1_) +
                              "\nnet_1_mode = AUTO AUTO\nserial_2_mode = AUTO AUTO\n"));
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
    int master_ = -1, slave_ = -1, icom1_ = 0;
    pid_t sim_ = -1;
};

TEST_F(SettingsEndToEnd, SettingsReachFlashSharedBlockStandInAndFiles) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    ASSERT_TRUE(waitFor([&] { return canConnect(icom1_); }, 10000));
    const char* const kSigLog = "sig48.txt";
    setenv("RCV_MAINAPP_SIG48_LOG", kSigLog, 1);
    sim_ = spawnProgram({std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_});
    unsetenv("RCV_MAINAPP_SIG48_LOG");
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(waitFor([] { return ProcSHM_GetPid(1, 48) != 0; }, 10000));
    BoardSim_RfTakeFrames(1);

    int status = -1;
    const std::string tool = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/settings_client.py";
    const std::string result =
        commandOutput("/usr/bin/python3 " + tool + " --pty " + std::to_string(master_) + " --icom1 " +
                          std::to_string(icom1_) + " --root " + root_ + " --tag " + tag_ + " --siglog " + kSigLog,
                      &status);
    EXPECT_EQ(status, 0) << result;
    EXPECT_NE(result.find("PASS"), std::string::npos) << result;
    // RTKTYPE BASE shut the second front end down: its frame is in the simulated chip's log.
    bool shutdown = false;
    for (uint32_t frame : BoardSim_RfTakeFrames(1)) shutdown |= ((frame >> 15) & 0xFF) == 0xB4;
    EXPECT_TRUE(shutdown);
}

}  // namespace
