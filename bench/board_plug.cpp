// Plugs the simulated board in before any benchmark runs.
#include "sim/board_sim.h"

namespace {
const bool g_plugged = (BoardSim_Plug(), true);
}  // namespace
