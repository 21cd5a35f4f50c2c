// The simulated board with one baseband, as the shell and board tests use it:
// the board and baseband state back to power-on, a receiver state with only the
// baseband stream, and shell lines run with their console text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console_capture.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/shell.h"
#include "sim/board_bus.h"
#include "source/baseband_protocol.h"

namespace module_test {

// The stream kinds and paths of a receiver state with only the baseband stream.
inline const int kBasebandKinds[22] = {16};
inline const char* const kBasebandPaths[22] = {"/spiflash1", "", "", "", "", "", "", "", "", "", "",
                                               "",           "", "", "", "", "", "", "", "", "", ""};

// The simulated bus and the baseband protocol's state as after power-on.
inline void ResetBasebandBoard() {
    BoardSim_BusReset();
    PtlBp_ResetE1Slots();
    PtlBp_ResetPPSTMCRHistory();
    GB_GetStatus()->pbLoaded.store(0);
}

// A GPS-only receiver state at the observation interval with only the baseband
// stream: the result of ProcHal_StreamInit.
inline int BasebandStreamsUp(HalModuleState* hal, double obsInterval) {
    hal->config.obsInterval = obsInterval;
    hal->config.imuType = -1;
    hal->config.navSys = 0x01;
    hal->config.freq.master[0] = 0x78;
    // No CAN data port opens here: a priority of 8 fails the CAN port check
    // (a cleared record passes it: node 0, PGN 0, priority 0).
    for (CanComSetting& c : hal->canPort) c.priority = 8;
    return ProcHal_StreamInit(hal, kBasebandKinds, kBasebandPaths);
}

// Runs a shell line: the console text; the shell's reply in value.
inline std::string ShellLine(const std::string& line, std::string* value = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    ConsoleCapture con;
    ShellExecLine(line.c_str(), fds[1]);
    close(fds[1]);
    char buf[256] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (value) *value = std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return con.text();
}

}  // namespace module_test
