// NovAtel SuperStar II binary messages (raw format 5).  Frame: 0x01, id, id XOR
// 0xFF, data length L, data, 16-bit sum of bytes 0 .. L+3 (low byte first);
// little-endian.  Messages: 20 UTC time, 21 GPS time, 22 ephemeris (subframe
// words), 23 measurements, 67 SBAS message.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_ss2(RawState* raw, uint8_t data);
int input_ss2f(RawState* raw, FILE* fp);
int decode_ss2(RawState* raw);
