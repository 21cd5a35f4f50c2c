// Navigation word decoding: the symbols of one baseband NavMessage become
// navigation bits in place, per signal, with the outcome of each word's check
// written into the message words (nothing is corrected).
//
// Symbol order of words 3-12: s(0) is bit 31 of word 12, s(319) bit 0 of word 3.
// Results left in words 3-12 by type:
//   1      GPS/QZSS L1 C/A: word 3 + i = navigation word i + 1, bits 29-6 data,
//          5-0 parity as received, bit 30 set on a parity failure
//   22, 23 BeiDou D1/D2: word 3 = word 1, words 4-12 de-interleaved (bits 29-19 and
//          18-8 information, 7-4 and 3-0 check bits), bit 30 set on a BCH failure
//   20, 21 GLONASS: bit 24 of word 3 set when the Hamming check passed, the 85
//          string bits in word 3 bits 20-0, words 4 and 5
//   9      Galileo E1-B: message bytes 12-26 the 114 decoded bits and six zeros;
//          an alert page (bytes cleared, page-type bit set) when no decoder could be made
//   33     NavIC L5: message bytes 12-44 decoded bits 0-263 (from the 75-byte symbol
//          block), bit 31 of word 11 set when the CRC failed, no sync or no decoder
// Everything is per call; no state is kept.
#pragma once

#include <cstdint>

#include "nav/viterbi27.h"
#include "source/baseband_records.h"

// Byte access to a NavMessage whose words carry little-endian byte order.
uint8_t navMsgByte(const NavMessage* msg, int i);
void navMsgSetByte(NavMessage* msg, int i, uint8_t v);

constexpr int kNavIcSymbolBlock = 75;   // bytes of one NavIC subframe (600 symbols)
constexpr int kFecScratchBytes = 1512;  // symbol array of types 28 and 33
constexpr int kGalScratchBytes = 510;   // symbol array of type 9

// Working copy of one message.
struct NavWorkCopy {
    uint8_t type;
    uint8_t arg8;       // message byte 8
    int8_t arg9;        // message byte 9
    uint16_t arg10;     // message bytes 10-11
    uint32_t in[10];    // in[k] = word 12 - k, the received symbols
    uint32_t out[10];   // decoded words 3-12 (out[i] = word 3 + i)
    uint8_t bytes[40];  // decoded bytes of types 9 and 33 (message bytes 12 on)
    int nbytes;         // how many of them to write back
    uint8_t symbols[kNavIcSymbolBlock];
    int haveSymbols;
    Viterbi27Decoder* vit;
    uint8_t* scratch;
    int scratchSize;
    int writeWords;  // words 3 .. 3 + writeWords - 1 are written back from out
};

int decodemsg(NavMessage* msg, const uint8_t* symbolBlock);
int decodenav(NavWorkCopy* w);
int decode_l1ca(NavWorkCopy* w);
int decode_b1i(NavWorkCopy* w);
int decode_g1(NavWorkCopy* w);
int decode_e1b(NavWorkCopy* w);
int decode_il5(NavWorkCopy* w);

int paritycheck_l1ca(uint32_t v);
int decodeword_bi1(uint32_t word, int interleaved, uint32_t* out);
int paritycheck_Hamming(const uint32_t* words);
int decodebch_b1i(const int* bits);
void interleave(const int* src, int rows, int cols, int* dst);
// Types 27 and 28 only: -1 when the message's step or bit counts would pass the
// decoder's capacity or the scratch symbol array (nothing decoded).
int predecodefec(NavWorkCopy* w, uint8_t* out);
void decman(uint32_t word, uint8_t* out16);
uint32_t rbit_f(uint32_t v);
int clz_f(uint32_t v);
