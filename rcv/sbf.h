// Septentrio SBF (raw format 13): block framing (sync 0x24 0x40, CRC-16 over the
// block from its id), the measurement epoch 4027 (rcv/sbf.cpp) and the navigation
// blocks (rcv/sbf_nav.cpp).
//
// The lock-time memory of the measurement epochs is one program-wide table of
// the last reported lock time per satellite and signal number, shared by every
// SBF input.  Its entries are atomic bytes, so inputs decoded in different tasks
// may share it without a lock (each entry is read and written whole).
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_sbf(RawState* raw, uint8_t data);
int input_sbff(RawState* raw, FILE* fp);
int decode_sbf(RawState* raw);

// Carrier frequency (Hz) of an SBF signal number; k the GLONASS frequency number.
double getSigFreq(int sig, int k);

// Signal number -> observation code and ObsData slot (-1: the signal is dropped).
struct SbfSignal {
    uint8_t code;
    int8_t slot;
};
SbfSignal Sbf_Signal(int sig);
// SVID of the measurement block -> satellite number (0: none).
int Sbf_SvidSat(int svid);

// Test hooks on the program-wide lock-time table.
int Sbf_LockTableEntry(int sat, int sig);
void Sbf_ClearLockTable();

// Navigation blocks (rcv/sbf_nav.cpp): the handler of block number type, or
// kSbfNotNav when the number is not a navigation block.
constexpr int kSbfNotNav = -100;
int Sbf_DecodeNav(RawState* raw, int type);
