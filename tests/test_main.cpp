// Common main of every test program: the module's tasks wait for real-time
// signals 48-53, so they are blocked before any thread starts; the simulated
// board, its CAN bus, SPI devices, GPIO lines and timed events are plugged in;
// under CTest the process notes its id in the suite's list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "sim/board_sim.h"
#include "free_port.h"

#if defined(__SANITIZE_ADDRESS__)
// A failed symbol look-up (FindSymbolByName) leaves its text in a buffer the C
// library keeps per thread; a task thread still alive at exit holds it where the
// leak checker does not look, so it reports the buffer as lost.  Not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\n";
}
#endif

namespace {

// Under CTest, the suite's list of its test processes gets this one (the IPC
// tags of the tests carry the process id): the leftover check counts only them.
void noteSuitePid() {
    const char* list = std::getenv("RCV_SUITE_PIDS");
    if (!list || !*list) return;
    const int fd = ::open(list, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    if (::write(fd, line, static_cast<size_t>(n)) != n) std::fprintf(stderr, "suite pid list: short write\n");
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    noteSuitePid();
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    BoardSim_Plug();
    // A module started here on a board type with the board-test service binds
    // that UDP port alone: one of its own, never the fixture's, which another
    // receiver or test program on the host may hold.
    platformSetSetting("boardtest.udp_port", std::to_string(FreePort(SOCK_DGRAM)));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
