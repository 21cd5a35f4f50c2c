// Command-interpreter services that other parts of the module call, as far as
// that subsystem is built: the settings getters and printers live in
// hal/command/command_settings.h (included here for the callers); what remains
// below are stand-ins of command families not built yet.
#pragma once

#include <cstdint>

#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"

// Keeps the CPU idle percentage for the log headers.
void SetCpuIdlt(double idle);
