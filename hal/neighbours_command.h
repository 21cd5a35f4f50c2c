// Command-interpreter services that other parts of the module call, as far as
// that subsystem is built: the settings getters and printers live in
// hal/command/command_settings.h (included here for the callers); what remains
// the command families' own headers follow.
#pragma once

#include <cstdint>

#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
