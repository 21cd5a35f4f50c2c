// NVS BINR (raw format 10): DLE-framed messages with doubled DLE data bytes and no
// length or checksum; 0x4A ionosphere, 0x4B time/UTC, 0xE5 SBAS navigation bits,
// 0xF5 raw measurements, 0xF7 GPS and GLONASS ephemerides.  The DLE parity of the
// byte input is kept in raw->flag.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_nvs(RawState* raw, uint8_t data);
int input_nvsf(RawState* raw, FILE* fp);
int decode_nvs(RawState* raw);

// Builds the BINR command of a text command ("CFG-PVTRATE [rate]", "CFG-RAWRATE
// [rate]", "CFG-SMOOTH", "CFG-BINR [hex ...]") into buff (at least 64 bytes: DLE,
// id, at most 31 data bytes, DLE ETX); its length, 0 for an unknown command.  Data
// bytes are written as given, without DLE doubling.
int gen_nvs(const char* msg, uint8_t* buff);

// URA index of an NVS URA value in metres.
int Nvs_UraIndex(int ura);
