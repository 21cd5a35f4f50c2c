// Reader of this receiver's own framed raw stream (raw format 16): the raw-data
// frames that ports in output mode "FPGA" carry (observation blocks, packed
// observation epochs, navigation messages and RTCM chunks), fed one byte at a
// time, checked and decoded into a raw decoder state.
//
// Frame: 0x01, type (0-23), L (16 bits, big-endian: header and payload bytes, 4
// or more), payload, CRC-32 over bytes 0..L-1 (least significant byte first;
// tested for types 17-20), 0x00, 0xFF; at most 32,768 bytes in all.
//
// Navigation frames: types 16 and 19 carry a tracking channel's 52-byte message
// (decode_rawmsg's result is returned); types 10 and 18 the decoded words of a GPS
// or BeiDou subframe or a GLONASS string after a PRN and signal-type header (2 a
// new ephemeris, 0, -1).  A payload shorter than its type carries gives -1.
//
// Results 46 (an observation block that also holds the slave's half), 47 (a
// slave observation frame, types 21 and 22) and 48 (RTCM bytes: raw->len of them
// at raw->buff) leave the frame in raw->buff for the caller (input_kavex_slave
// reads a slave frame); the next input_kavex call drops it before it takes its byte.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

constexpr int kKavexMaxFrame = 32768;
constexpr int kKavexResultMasterSlave = 46;
constexpr int kKavexResultSlave = 47;
constexpr int kKavexResultRtcm = 48;

int input_kavex(RawState* raw, uint8_t data);
// Reads up to 32,768 bytes through input_kavex; the first non-zero result, -2 at
// the end of the file, 0 after 32,768 bytes without a result.
int input_kavexf(RawState* raw, FILE* fp);
// Decodes a slave observation frame of `length` bytes (the whole frame) by its type byte.
int input_kavex_slave(RawState* raw, const uint8_t* frame, int length);
// Decodes a packed observation epoch; `length` is the frame's L (header and
// payload).  Antenna 0 master, 1 the slave half of a two-antenna frame, 2 slave.
// -1 error, 1 done, 46 for antenna 0 when the frame also holds the slave half.
int decode_rawobsCrc(RawState* raw, const uint8_t* frame, int length, int ant);
// Re-synchronises on the first n buffered bytes; 1 when a complete frame with a
// good trailer now starts the buffer, else 0.
int reset_input(RawState* raw, int n);
// Names the decoder state that takes the slave half of two-antenna frames.
void kavex_setslave(RawState* master, RawState* slave);
