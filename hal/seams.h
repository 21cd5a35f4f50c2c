// What the module hands to the floors below it (the trace facility's output
// sink, the streams' and CAN ports' hooks, where the LTE-modem settings live)
// and what a higher room of the module hands to a lower one (the odometer input
// the CAN-over-serial converter feeds, the data path's RcvHooks, the output
// side's OutHooks, the command layer's CmdHooks).  Every program that links the
// module registers them before main (hal/link/), so the lower floors and rooms
// always reach the module's current implementations.
#pragma once

void HalSeams_Register();
