// Plugs the simulated board and its CAN bus in before any benchmark runs.
#include "platform/board.h"
#include "platform/can_socket.h"
#include "sim/board_sim.h"
#include "sim/canbus.h"

namespace {
const bool g_plugged = (Board_Register(BoardSim_Ops()), canRegisterBus(canbusOps()), true);
}  // namespace
