// The board and its time: identity and version words, what the board hardware
// reads and writes (with the receiver's time status), monitoring and the
// solution history.
#pragma once

#include <cstdint>

#include "hal/base/port_numbers.h"

struct RcvBoardState;  // source/board_state.h

struct HalBoardTime {
    // Board identity and version words.
    int32_t boardType;  // 1-33, 0 unknown
    char batchNumber[16];
    uint8_t halVersion[4];
    uint8_t solutionVersion[4];  // MainApp's; first byte non-zero: MainApp runs
    uint8_t kernelVersion[4];
    uint8_t webServerVersion[4];
    uint8_t webPageVersion[4];
    uint8_t bootRomVersion[4];
    char boardModel[4];

    int32_t solHistory[HAL_SOL_HISTORY];  // newest first, -1 empty

    // Board monitoring.
    int thermalFd;  // the processor's thermal sensor, -1 when not open
    float cpuIdle;  // percent, from MainApp's processor load

    // What the board hardware reads and writes (antenna mode, slave alignment
    // state, versions, event outputs, time status), handed down at start-up.
    // The master's last time status byte (board->timeStatus[0], written each
    // epoch by the observation task) is the receiver's time-load state: 0-1
    // unknown, 2 coarse, 3 and above fine.  The record is the whole state's
    // (HalModuleState::boardRecord), so only the files that read or write it
    // include its header.
    RcvBoardState* board;
};
