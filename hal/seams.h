// What the module hands to the floors below it: the trace facility's output sink,
// the streams' and CAN ports' hooks, where the LTE-modem settings live.  Every
// program that links the module registers them before main (hal/link/), so the
// lower floors always reach the module's current implementations.
#pragma once

void HalSeams_Register();
