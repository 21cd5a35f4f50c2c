// Bit fields packed most significant bit first, frame CRCs and the parity of
// 30-bit navigation words.  Bit position p is bit 7 - (p mod 8) of byte p / 8.
// All functions are pure and keep no state.
#pragma once

#include <cstdint>

uint32_t getbitu(const uint8_t* buff, int pos, int len);
int32_t getbits(const uint8_t* buff, int pos, int len);
void setbitu(uint8_t* buff, int pos, int len, uint32_t data);
void setbits(uint8_t* buff, int pos, int len, int32_t data);

// Reflected CRC-32, polynomial 0xEDB88320, initial value 0, no final inversion.
uint32_t rtk_crc32(const uint8_t* buff, int len);
// CRC-24Q (RTCM 3, SBAS), polynomial 0x1864CFB, initial value 0.
uint32_t rtk_crc24q(const uint8_t* buff, int len);
// CRC-16/XMODEM, polynomial 0x1021, initial value 0.
uint16_t rtk_crc16(const uint8_t* buff, int len);

// Navigation word as a 32-bit value: bits 31-30 D29*/D30* of the previous word,
// bits 29-6 the data bits (d1 at bit 29), bits 5-0 the parity D25-D30.
int decode_word(uint32_t word, uint8_t* data);
// data: bits 23-0 the data bits (d1 at bit 23), bit 24 D30*, bit 25 D29*.
int encode_word(uint32_t data, uint32_t* word);
