// RTCM 2 (10402.3) codec on the per-stream codec record: the 6-of-8 byte stream with 30-bit word
// parity, message decoding of types 1, 3, 9, 14, 16, 17, 18, 19 and 22 and their encoders.
//
// Everything runs in the calling task and touches only the record it is given. The record keeps the
// RTCM 2 state between messages: the word being assembled (input) or the last two parity bits
// (output) in rtcm2Word, the sequence number, station health and id, the loss-of-continuity counters.
// One record serves one direction at a time (see gnss/rtcm.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "gnss/gnss_types.h"
#include "gnss/rtcm.h"

// One satellite's pseudorange correction of types 1 and 9.
struct Rtcm2Correction {
    GnssTime t0;   // time of the correction
    double prc;    // pseudorange correction (m)
    double rrc;    // range-rate correction (m/s)
    int32_t iod;   // issue of data
    int32_t udre;  // UDRE index 0-3
};

// Entries of a correction array (rtcm2Corrections): entry n for satellite n + 1. The codec never
// allocates the array; with a null pointer types 1 and 9 are decoded but not stored, and not encoded.
constexpr int kRtcm2NCorr = 64;

// Decoder results.
constexpr int RTCM2_ERROR = -1;
constexpr int RTCM2_NONE = 0;
constexpr int RTCM2_OBS = 1;      // 18, 19: observation epoch complete
constexpr int RTCM2_EPH = 2;      // 17: ephemeris stored
constexpr int RTCM2_STATION = 5;  // 3, 22
constexpr int RTCM2_TIME = 6;     // 14
constexpr int RTCM2_CORR = 7;     // 1, 9
constexpr int RTCM2_TEXT = 9;     // 16

// One received byte; the result of decode_rtcm2 for the frame it completes, else 0.
int input_rtcm2(RtcmControl* rtcm, uint8_t data);
// Reads bytes until a non-zero result (returned), the end of the file (-2) or 4,096 bytes (0).
int input_rtcm2f(RtcmControl* rtcm, FILE* fp);
// Builds one message as transmitted bytes (6-of-8 form, parity, closing CR LF) in frameBuffer,
// frameBytes long; 1 on success, 0 when the type cannot be produced now.
int gen_rtcm2(RtcmControl* rtcm, int type, int sync);

// Decodes the frame assembled in frameBuffer (frameLength bytes, 3 data bytes per word).
int decode_rtcm2(RtcmControl* rtcm);
// Builds the message and converts it into transmitted bytes in frameBuffer (frameBits = 8 x bytes);
// 0 when the type cannot be produced, else 1 (2 for 17, 9 for 16).
int encode_rtcm2(RtcmControl* rtcm, int type, int sync);
