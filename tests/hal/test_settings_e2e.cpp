// End to end: receiver settings through the running module and the MainApp stand-in, checked by a
// separately written Python client on COM2's pseudo-terminal and the ICOM1 TCP server: the flash
// board record, the shared block's configuration copy with the signals the stand-in saw, the
// reference position against PROJ, the projection line and the keys RTKTYPE saves.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_e2e.h"
#include "platform/settings.h"
#include "run_command.h"
#include "sim/board_periph.h"

using namespace module_test;

namespace {

class SettingsEndToEnd : public ModuleEndToEnd {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenCom2());
        ASSERT_NO_FATAL_FAILURE(ServerPort(&icom1_));
        seedConfig(testConfig(TcpServer(1, icom1_) + "serial_2_mode = AUTO AUTO\n"));
    }
    int icom1_ = 0;
};

TEST_F(SettingsEndToEnd, SettingsReachFlashSharedBlockStandInAndFiles) {
    ASSERT_NO_FATAL_FAILURE(StartModule());
    ASSERT_TRUE(waitFor([&] { return canConnect(icom1_); }, 10000));
    const char* const kSigLog = "sig48.txt";
    setenv("RCV_MAINAPP_SIG48_LOG", kSigLog, 1);
    StartStandIn();
    unsetenv("RCV_MAINAPP_SIG48_LOG");
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(waitFor([] { return ProcSHM_GetPid(1, 48) != 0; }, 10000));
    BoardSim_RfTakeFrames(1);

    int status = -1;
    const std::string tool = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/settings_client.py";
    const std::string result = commandOutput(
        "/usr/bin/python3 " + tool + " --pty " + std::to_string(master_) + " --icom1 " +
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
