// The RINEX 3 observation stream as a raw format: bytes or a file into a decoder state.  The stream
// decoder's state hangs in the decoder state's RINEX block (one node, made on first use and
// released by free_raw), so any number of streams may run at once.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

// One byte: 0 nothing complete, 1 an epoch is in raw->obs (raw->time its time), 32 the header is
// complete.  The current line is raw->buff (raw->nbyte bytes).  -1 when the stream state cannot be
// allocated (the byte is dropped).
int input_rinex(RawState* raw, uint8_t data);
// Up to 32,768 bytes of the stream through input_rinex: the first non-zero result, 0 when none
// came, -2 at end of file.
int input_rinexf(RawState* raw, FILE* fp);
