// The processor load the stand-in reports with each solution follows the
// processor time the board's programs really use.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "mainapp/board_load.h"

namespace {

double ProcessSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Spins until this process has used `seconds` of processor time more.
void Burn(double seconds) {
    const double until = ProcessSeconds() + seconds;
    volatile double x = 1;
    while (ProcessSeconds() < until) x = x * 1.0000001 + 1e-9;
}

TEST(BoardLoad, FollowsTheProcessorTimeOfThisProcessAndTheModule) {
    EXPECT_LT(ProcessCpuSeconds(-1), 0);
    const double before = ProcessCpuSeconds(getpid());
    ASSERT_GE(before, 0);
    Burn(0.3);
    // The kernel counts in clock ticks (10 ms): the burn shows within two of them.
    EXPECT_NEAR(ProcessCpuSeconds(getpid()) - before, 0.3, 0.05);

    // This process alone (the module's process cannot be read): its own share.
    // The load times the time passed is the processor time used: the kernel
    // counts in 10 ms ticks, and each reading may lose one.
    BoardLoad load;
    int64_t from = NowUs();
    EXPECT_EQ(BoardLoad_Sample(&load, -1, from), 0.0) << "no earlier reading";
    Burn(0.3);
    int64_t to = NowUs();
    const double alone = BoardLoad_Sample(&load, -1, to);
    EXPECT_NEAR(alone * static_cast<double>(to - from) / 1e6, 0.3, 0.03);

    // A busy module beside: its processor time counts too, from its first reading on.
    const pid_t module = fork();
    ASSERT_GE(module, 0);
    if (module == 0) {
        Burn(60);
        _exit(0);
    }
    from = NowUs();
    BoardLoad_Sample(&load, module, from);
    const double moduleFrom = ProcessCpuSeconds(module), ownFrom = ProcessCpuSeconds(getpid());
    while (ProcessCpuSeconds(module) - moduleFrom < 0.3) usleep(20000);
    to = NowUs();
    const double both = BoardLoad_Sample(&load, module, to);
    const double used = ProcessCpuSeconds(module) - moduleFrom + ProcessCpuSeconds(getpid()) - ownFrom;
    kill(module, SIGKILL);
    waitpid(module, nullptr, 0);
    EXPECT_NEAR(both * static_cast<double>(to - from) / 1e6, used, 0.03);
}

}  // namespace
