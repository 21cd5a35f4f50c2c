// The receiver state as the board services sees it: HalBoardState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a board
// function reaches its members from the HalState* it is handed with BoardState().
#pragma once

#include "hal/command/state.h"

struct HalBoardState : HalCommandState {
    Stream boardTestStream;  // the board-test UDP service's own port (not one of the 22)
};

inline HalBoardState* BoardState(HalState* hal) {
    return static_cast<HalBoardState*>(hal);
}
inline const HalBoardState* BoardState(const HalState* hal) {
    return static_cast<const HalBoardState*>(hal);
}
