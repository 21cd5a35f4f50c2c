// The link against a faulty or hostile peer: ring headers damaged from outside
// (by an independent Python peer) are refused, traced once and counted, and the
// channel works again once the header is restored; signal 48 reaches only the
// live program that announces "/tMainApp".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "ipc_fixture.h"
#include "platform/public_task.h"
#include "run_command.h"

using namespace ipc_test;

namespace {

class ShmGuardTest : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
    }
    // Runs the hostile peer on this fixture's block; true when it wrote.
    bool peer(int channel, const std::string& field, long long value = 0) {
        std::string cmd = "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                          "/tests/ipc/tools/shm_corrupt.py " + tag_ + " " + std::to_string(channel) + " " +
                          field + (field == "restore" ? "" : " " + std::to_string(value)) + " 2>&1";
        int status = -1;
        std::string out = commandOutput(cmd, &status);
        EXPECT_EQ(status, 0) << cmd << "\n" << out;
        return status == 0;
    }
};

std::vector<uint8_t> pattern(int seed, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

int countOf(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

int slotSizeOf(int channel) {
    return channel == 0 ? SHM_OBS_SIZE : channel == 3 ? SHM_DMI_SIZE : channel == 5 ? SHM_RTK_SIZE : 64;
}

TEST_F(ShmGuardTest, DamagedRingHeadersAreRefusedTracedOnceAndRecover) {
    actAsMainApp();
    struct Case {
        int channel;
        const char* field;
        long long value;
    };
    std::vector<Case> cases;
    for (int ch : {0, 3, 5}) {
        const long long slots = ch == 0 ? SHM_OBS_SLOTS : ch == 3 ? SHM_DMI_SLOTS : SHM_RTK_SLOTS;
        cases.push_back({ch, "slots", slots * 50});
        cases.push_back({ch, "slots", -3});
        cases.push_back({ch, "size", slotSizeOf(ch) * 64LL});
        cases.push_back({ch, "size", 0});
        cases.push_back({ch, "offset", 4088});
        cases.push_back({ch, "offset", 1LL << 40});
    }
    cases.push_back({1, "slots", 0x7FFFFFF0});
    cases.push_back({1, "slots", 16});
    cases.push_back({1, "offset", 800000});
    cases.push_back({1, "offset", -4096});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + c.field + " " + std::to_string(c.value));
        const int n = slotSizeOf(c.channel);
        auto record = pattern(c.channel + 1, static_cast<size_t>(n));
        std::vector<uint8_t> out(static_cast<size_t>(n));
        ASSERT_TRUE(peer(c.channel, c.field, c.value));
        const uint32_t before = ProcSHM_HeaderFaults();
        std::string text;
        {
            ConsoleCapture cap;
            for (int round = 0; round < 3; ++round) {  // as epoch after epoch would
                EXPECT_LE(ProcSHM_Push_Msg(c.channel, 0, record.data(), n), 0);
                EXPECT_EQ(ProcSHM_Pop_Msg(c.channel, 0, out.data(), n), 0);
                EXPECT_EQ(ProcSHM_Num_Msg(c.channel), 0);
            }
            text = cap.text();
        }
        EXPECT_EQ(countOf(text, "ring header damaged"), 1) << text;
        EXPECT_NE(text.find("shm channel " + std::to_string(c.channel)), std::string::npos) << text;
        EXPECT_EQ(ProcSHM_HeaderFaults() - before, 9u);

        ASSERT_TRUE(peer(c.channel, "restore"));
        EXPECT_EQ(ProcSHM_Push_Msg(c.channel, 0, record.data(), n), c.channel == 1 ? n : 1);
        EXPECT_EQ(ProcSHM_Num_Msg(c.channel), c.channel == 1 ? n : 1);
        EXPECT_EQ(ProcSHM_Pop_Msg(c.channel, 0, out.data(), n), c.channel == 1 ? n : 1);
        EXPECT_EQ(out, record);
    }
}

// A slot of 48 naming another process: that process is never signalled.
TEST_F(ShmGuardTest, SignalsGoOnlyToTheAnnouncedMainApp) {
    pid_t bystander = fork();  // signal 48's default action would end it
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        for (;;) pause();
    }
    ProcSHM_SetPid(48, bystander);
    const uint32_t before = KXIPC_UnverifiedSignals();
    std::string text;
    {
        ConsoleCapture cap;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(KXIPC_SendSig(1, 48, 0), -1);
        EXPECT_EQ(ProcSHM_UpdateElmin(5.0), 1);  // stored; the signal is skipped
        text = cap.text();
    }
    EXPECT_EQ(KXIPC_UnverifiedSignals() - before, 6u);
    EXPECT_EQ(countOf(text, "not the running /tMainApp"), 1) << text;
    usleep(50000);
    int status = 0;
    EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0) << "the bystander was signalled";
    kill(bystander, SIGKILL);
    waitpid(bystander, &status, 0);

    // This program announces "/tMainApp": now it is signalled.
    drainSignals();
    actAsMainApp();
    EXPECT_EQ(KXIPC_SendSig(1, 48, 301), 0);
    EXPECT_TRUE(waitValue(48, 301, 2000));
    // Withdrawn: no longer.
    publicTaskWithdraw("/tMainApp");
    EXPECT_EQ(KXIPC_SendSig(1, 48, 302), -1);
}

}  // namespace

namespace {

// The stand-in stuck on a mutex its module never gives back (a run that died
// holding it) still ends within a bounded time of SIGTERM.
TEST_F(ShmGuardTest, StandInStuckOnAHeldMutexStillEndsOnSigterm) {
    ASSERT_EQ(KXIPC_Sem_Wait(SHM_CH_OBS), 0);  // held, never given back
    pid_t sim = spawn("signal");
    ASSERT_GT(sim, 0);
    long id = -1;
    ASSERT_TRUE(eventually([&] { return (id = publicTaskOpen("/tMainApp")) == sim; }, 5000));
    ProcSHM_SetPid(48, id);  // the stand-in now waits for channel 0's mutex
    usleep(300000);
    auto t0 = std::chrono::steady_clock::now();
    kill(sim, SIGTERM);
    EXPECT_EQ(reapChild(sim, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    KXIPC_Sem_Post(SHM_CH_OBS);
}

}  // namespace
