// u-blox UBX binary protocol (raw format 4).  Frame: sync 0xB5 0x62, class, id,
// payload length u16 (at most 32,760), payload, Fletcher checksum CK_A CK_B over
// class .. last payload byte; little-endian.  raw->len is the whole frame (L + 8).
// Messages: NAV-SOL, NAV-TIMEGPS (message time), RXM-RAW, RXM-RAWX, TRK-MEAS,
// TRK-D5 (observations), RXM-SFRB, RXM-SFRBX, TRK-SFRBX (navigation data, ubx_nav.cpp).
// Options: "-TADJ=<s>", "-STD_SLIP=<n>", "-INVCP", "-EPHALL".
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_ubx(RawState* raw, uint8_t data);
int input_ubxf(RawState* raw, FILE* fp);
int decode_ubx(RawState* raw);

// Navigation-data handlers called by decode_ubx once the checksum has passed.
int Ubx_DecodeRxmSfrb(RawState* raw);
int Ubx_DecodeRxmSfrbx(RawState* raw);
int Ubx_DecodeTrkSfrbx(RawState* raw);

// System and PRN of a UBX GNSS id and satellite id: false for ids 4 and 7 or above.
bool Ubx_GnssSys(int gnssId, int svId, int* sys, int* prn);

// Command builder: one text command ("CFG-PRT 1 0 0 2288 115200 ..." or
// "!UBX CFG-RATE 1000 1 1") into a frame in buff; the frame length, 0 on error.
int gen_ubx(const char* msg, uint8_t* buff);
