// Common main of every test program: the module's tasks wait for real-time
// signals 48-53, so they are blocked before any thread starts.
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
