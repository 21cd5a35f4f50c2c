// Command-interpreter services that other parts of the module call, as far as
// that subsystem is built: the settings getters and printers live in
// hal/command/command_settings.h (included here for the callers); what remains
// below are stand-ins of command families not built yet.
#pragma once

#include <cstdint>

#include "hal/command/command_settings.h"
#include "hal/command/maint_commands.h"

// Summary line of the Ethernet settings.  Stand-in: one line with the address; the length.
int LogIPConfig(char* text);
// The FTP server setting (FTPCONFIG, FTPC CONFIG).  Stand-in until the network
// service commands land: kept here under a lock.
void SetFtpServerConfig(const uint8_t* address, uint16_t port);
void GetFtpServerConfig(uint8_t* address, uint16_t* port);
