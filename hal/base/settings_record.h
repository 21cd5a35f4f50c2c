// The settings the rooms share: those kept outside the shared block, the
// configuration block copied to MainApp and those after it.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "ipc/config_block.h"
#include "ptl/port_commands.h"

struct HalSettings {
    // Settings kept outside the shared block.
    uint8_t rawRate;  // raw-data frame rate (Hz, 1-20)
    int32_t testMode;
    int32_t testModePort;
    EthSetting eth;  // eth0 and the network services

    HalConfigBlock config;  // copied to MainApp

    // Settings after the configuration block.
    DmiSetting dmi[6];            // DMI1-DMI6
    SatSearchSettings satSearch;  // search-table settings (section "Track")
    int32_t insRate;              // INS output rate (Hz)
};
