// NovAtel OEM3 binary logs (raw format 3).  Frame: sync 0xAA 0x44 0x11, a checksum
// byte that makes the XOR of the whole frame 0, message type u32 at 4, frame
// length u32 at 8 (header included, 12-32,768), body from 12; little-endian.
// Logs: 32 RGEB, 65 RGED (observations), 14 REPB (raw GPS ephemeris), 16 IONB,
// 17 UTCB, 54 FRMB (SBAS frame).  Option: "-EPHALL".
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_oem3(RawState* raw, uint8_t data);
int input_oem3f(RawState* raw, FILE* fp);
int decode_oem3(RawState* raw);
