// Furuno GW10 binary output (raw format 8): 0x8B, type, payload of a fixed length
// per type, 8-bit sum.  Types 0x02 GPS subframe with parity, 0x03 SBAS message,
// 0x08 raw L1 measurements, 0x20 solution time, 0x27 GPS ephemeris subframes.
// Fields are big-endian.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_gw10(RawState* raw, uint8_t data);
int input_gw10f(RawState* raw, FILE* fp);

// GPS navigation word parity: bits 31-30 the previous word's D29 D30, bits 29-0 the
// word.  True when the six parity bits check; the 24 data bits then go to out
// (3 bytes, most significant first) as they come.
bool check_parity(uint32_t word, uint8_t* out);

// Frame length of a type (0: not a frame).
int Gw10_Length(int type);
