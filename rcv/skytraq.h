// SkyTraq binary protocol (raw format 7).  Frame: sync 0xA0 0xA1, payload length
// u16 big-endian, payload (byte 4 the message id), XOR checksum of the payload,
// 0x0D 0x0A; raw->len is the whole frame (L + 7).  Messages: 0x5C GLONASS
// channel, 0x83/0x84 (n)ack, 0xDC time, 0xDD and 0xE5 raw measurements, 0xE0
// GPS/QZSS subframe, 0xE1 GLONASS string, 0xE2/0xE3 BeiDou subframe.
// Options: "-INVCP", "-EPHALL".
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_stq(RawState* raw, uint8_t data);
int input_stqf(RawState* raw, FILE* fp);
int decode_stq(RawState* raw);
int decode_stqbds(RawState* raw);
// Command builder ("RESTART 1", "CFG-RATE 10Hz", ...): the message length, 0 for
// an unknown command; buff needs 32 bytes.
int gen_stq(const char* msg, uint8_t* buff);
