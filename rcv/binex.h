// BINEX (raw format 11): framing with sync 0xE2 and big-endian fields, record
// 0x00 site metadata (time only), record 0x7F-05 observations, record 0x01
// ephemerides (rcv/binex_eph.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

constexpr int kBnxMaxBody = 4096;  // largest 1 + n + L accepted

// Byte input: 0 while a frame grows, -1 length error, else decode_bnx.
int input_bnx(RawState* raw, uint8_t data);
// File input: one frame; -2 end of file or short read, 0 after 4,097 bytes
// without a frame start, -1 length error, else decode_bnx.
int input_bnxf(RawState* raw, FILE* fp);
// Decodes the frame in raw->buff: -1 check or length error, 0, 1 observations.
int decode_bnx(RawState* raw);
// Record 0x01 (message of L bytes, byte 0 the subrecord): 2 stored, 0, -1.
int decode_bnx_01(RawState* raw, const uint8_t* msg, int L);

// Variable-length unsigned integer of 1-4 bytes from p (at most avail bytes):
// the number of bytes, or 0 when the field does not end inside avail.
int BnxUvint(const uint8_t* p, int avail, uint32_t* value);
