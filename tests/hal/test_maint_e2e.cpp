// End to end: the module executable (COM2 on a pseudo-terminal, ICOM1 and ICOM2
// TCP servers on the loopback address, ICOM2 in input mode NONE) and, where a
// case needs it, the MainApp stand-in logging the signal-48 values it takes;
// each case with its own data root and tag, checked by tools/maint_client.py.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "free_port.h"
#include "module_fixture.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "runtime/checksum.h"
#include "run_command.h"

using namespace module_test;

namespace {

// Run starts the processes, waits until the module is ready and lets the Python client do the
// talking; afterwards a test checks with ExpectRestart or ExpectRunning how the module fared.
// TearDown stops whatever is still alive.
class MaintEndToEnd : public RootFixture {
  protected:
    void TearDown() override {
        for (pid_t p : {sim_, module_}) {
            // This guard matters: kill with a pid of -1 would signal every process the user may
            // signal. The value is -1 for a program that was not started or has already been
            // reaped.
            if (p <= 0) continue;
            kill(p, SIGTERM);
            int st = 0;
            // Polls for up to 20 s, so that a child that won't stop can't block the test run for
            // ever; a successful waitpid also reaps it.
            waitFor([&] { return waitpid(p, &st, WNOHANG) == p; }, 20000);
        }
        for (int fd : {out_, simOut_}) {
            if (fd >= 0) close(fd);
        }
        RootFixture::TearDown();
    }

    // Starts the module (and the MainApp stand-in) and runs the client's case.
    void Run(const std::string& name, bool mainApp,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        icom1_ = FreePort();
        icom2_ = FreePort();
        ASSERT_GT(icom1_, 0);
        ASSERT_GT(icom2_, 0);
        std::vector<std::pair<std::string, std::string>> env = {
            {"RCV_NET_LISTEN_ADDRESS", "127.0.0.1"},
            {"RCV_MAINAPP_SIG48_LOG", "sig48.log"},
        };
        // The case's own settings come last, and setenv overwrites, so they win over the defaults
        // above.
        env.insert(env.end(), extra.begin(), extra.end());
        // The configuration has to be in the data root before the module starts. No mode is given
        // for the second port.
        seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1_) + "\nnet_1_mode = AUTO AUTO\n" +
                              "net_2_config = TCP :" + std::to_string(icom2_) + "\n"));
        // Set in the test's own environment because the spawned programs inherit it; removed again
        // below once both have been started.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        module_ = spawnWithOutput({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag",
                                   tag_, "--pty", "COM2"},
                                  &out_);
        ASSERT_GT(module_, 0);
        const std::string mark = "COM2: serial port on ";
        ASSERT_TRUE(waitFor([&] { return drainOutput(out_, &text_).find(mark) != std::string::npos; }, 10000))
            << text_;
        const size_t at = text_.find(mark) + mark.size();
        // The module prints the name of its pseudo-terminal after the mark, so the name runs from
        // there to the end of the line.
        const std::string pty = text_.substr(at, text_.find('\n', at) - at);
        // An open port is not enough: the client may send only after the port configuration is
        // finished.
        ASSERT_TRUE(waitFor(
            [&] { return drainOutput(out_, &text_).find("PORT:   Config Done") != std::string::npos; },
            15000))
            << text_;
        if (mainApp) {
            sim_ = spawnWithOutput(
                {std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_},
                &simOut_);
            ASSERT_GT(sim_, 0);
            ASSERT_TRUE(waitFor([] { return publicTaskOpen("/tMainApp") > 0; }, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        for (const auto& [k, v] : env) unsetenv(k.c_str());
        const std::string client = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/maint_client.py";
        int status = -1;
        // 2>&1 brings the client's error output into result_, so a Python traceback shows up in
        // the failure message.
        result_ =
            commandOutput("/usr/bin/python3 " + client + " " + name + " --pty " + pty + " --icom1 " +
                              std::to_string(icom1_) + " --icom2 " + std::to_string(icom2_) +
                              " --shm /dev/shm" + platformIpcName("/myshm") + " --root " + root_ + " 2>&1",
                          &status);
        EXPECT_EQ(status, 0) << result_ << drainOutput(out_, &text_);
        EXPECT_NE(result_.find("PASS"), std::string::npos) << result_;
    }

    // The module ends by the board's reboot: exit status 3.
    void ExpectRestart() {
        int st = 0;
        ASSERT_TRUE(waitFor([&] { return waitpid(module_, &st, WNOHANG) == module_; }, 10000));
        // The process has been reaped, so its pid may be reused; forgetting it keeps TearDown from
        // signalling a stranger.
        module_ = -1;
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 3);
    }
    // With WNOHANG, waitpid returns 0 only while the child exists and has not ended.
    void ExpectRunning() { EXPECT_EQ(waitpid(module_, nullptr, WNOHANG), 0); }
    std::string Signals() {
        // The log is written by another process, so it gets a moment to catch up before it is
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return readFile(root_ + "/sig48.log");
    }

    pid_t module_ = -1, sim_ = -1;
    int out_ = -1, simOut_ = -1;
    int icom1_ = 0, icom2_ = 0;
    std::string text_, result_;
};

TEST_F(MaintEndToEnd, ResetNoticeOnPtyAndTcpThenRestart) {
    Run("reset", false);
    ExpectRestart();
}

TEST_F(MaintEndToEnd, RebootCause) {
    Run("reboot", false);
    ExpectRestart();
}

TEST_F(MaintEndToEnd, FResetGpsEphemClearsGpsOnly) {
    Run("freset", true);
    EXPECT_NE(Signals().find("100\n"), std::string::npos);
    ExpectRestart();
}

TEST_F(MaintEndToEnd, GetNfsFileSilentNvmRestoreRestarts) {
    Run("nvmrestore", false);
    ExpectRestart();
}

TEST_F(MaintEndToEnd, SaveConfigWritesTheFileAlsoOnARestrictedPort) {
    Run("saveconfig", false);
    ExpectRunning();
}

TEST_F(MaintEndToEnd, SaveConfigFailureGivesTheStoreMessage) {
    // platformSetSetting would act only in the test's own process, so the refusal is passed to the
    // module through its environment.
    Run("savefail", false, {{"RCV_STORE_REFUSE", "1"}});
    ExpectRunning();
}

TEST_F(MaintEndToEnd, TraceLevelOwnAndMainApps) {
    Run("tracelevel", true);
    EXPECT_NE(Signals().find("301\n"), std::string::npos);
    ExpectRunning();
}

TEST_F(MaintEndToEnd, BistShowsWholeLinesThatFit) {
    // No check of the module follows; the client's verdict inside Run decides, and TearDown stops
    // the process.
    Run("bist", false);
}

TEST_F(MaintEndToEnd, RedirectConsoleMovesTheModuleShell) {
    Run("console", false);
}

TEST_F(MaintEndToEnd, InsTranslationZuptAndIgnoreGnss) {
    Run("ins", true);
    EXPECT_NE(Signals().find("305\n"), std::string::npos);
}

TEST_F(MaintEndToEnd, DataOptDeleteQueueAndTime) {
    // Directory 7 spans 2024/01/02 (its datainfo.txt); sd~8 makes it a listed one.
    uint8_t rec[68] = {};
    // The same 68-byte layout as in the in-process DATAOPT test: times at offsets 0 and 32, zero
    // padding, then the CRC of the first 64 bytes, low byte first.
    std::memcpy(rec, "2024/01/02 00:00:00", 19);
    std::memcpy(rec + 32, "2024/01/02 23:59:59", 19);
    const uint32_t crc = CalculateBlockCRC32(64, rec);
    for (int i = 0; i < 4; ++i) rec[64 + i] = static_cast<uint8_t>(crc >> (8 * i));
    // The directories are made before Run, so the module finds them from its start.
    std::filesystem::create_directories(root_ + "/sd0a/sd~8");
    std::filesystem::create_directories(root_ + "/sd0a/sd~7");
    module_test::writeFile(root_ + "/sd0a/sd~7/datainfo.txt", std::string(rec, rec + 68));
    // The list logs go out with an epoch; the upload task stays in its start-up
    // wait, so the queued requests stay where the commands put them.
    Run("dataopt", true, {{"RCV_UPLOAD_START_MS", "600000"}});
    ExpectRunning();
}

}  // namespace
