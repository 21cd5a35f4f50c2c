/*
 * Connects the platform's device interfaces to the simulator by registering its operation tables
 * and clock hook.
 */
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

void BoardSim_Plug() {
    Board_Register(BoardSim_Ops());
    canRegisterBus(canbusOps());
    // Getting this table starts nothing; first bus use reads settings and starts the board thread.
    spiRegisterBus(BoardSim_SpiOps());
    gpioRegister(BoardSim_GpioOps());
    periphRegister(BoardSim_PeriphOps());
    timerRegister(BoardSim_TimerOps());
    // On a manual clock the board thread otherwise polls only every 100 ms.
    clockRegisterAdvanceHook(BoardSim_AdvanceHook);
}
