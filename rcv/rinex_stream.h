// Raw format 18: a RINEX 3 observation file or stream read byte by byte.  The line
// buffer is the RawState's frame buffer, the decoder's state its rinexstate; an
// epoch goes to raw->obs (result 1), a finished header gives 32.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

int input_rinex(RawState* raw, uint8_t data);
// Feeds up to 32,768 bytes through input_rinex: the first non-zero result, 0 when
// none came, -2 at end of file.
int input_rinexf(RawState* raw, FILE* fp);
