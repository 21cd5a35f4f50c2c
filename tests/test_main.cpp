// Common main of every test program: the module's tasks wait for real-time
// signals 48-53, so they are blocked before any thread starts; the simulated
// board, its CAN bus, SPI devices, GPIO lines and timed events are plugged in.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/board.h"
#include "platform/can_socket.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/periph.h"
#include "platform/spi.h"
#include "platform/timer.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "sim/board_sim.h"
#include "sim/canbus.h"

#if defined(__SANITIZE_ADDRESS__)
// A failed symbol look-up (FindSymbolByName) leaves its text in a buffer the C
// library keeps per thread; a task thread still alive at exit holds it where the
// leak checker does not look, so it reports the buffer as lost.  Not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\n";
}
#endif

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Board_Register(BoardSim_Ops());
    canRegisterBus(canbusOps());
    spiRegisterBus(BoardSim_SpiOps());
    gpioRegister(BoardSim_GpioOps());
    periphRegister(BoardSim_PeriphOps());
    timerRegister(BoardSim_TimerOps());
    clockRegisterAdvanceHook(BoardSim_AdvanceHook);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
