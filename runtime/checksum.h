// The module's checksums and the hex-text converters.
//  - CRC-32: reflected, polynomial 0xEDB88320, initial value 0, no final inversion
//    (logs, commands, sentences, raw-data frames, stored files);
//  - CRC-24Q: polynomial 0x1864CFB, most significant bit first, initial 0
//    (firmware-update frames, flash file writes);
//  - CRC-16: polynomial 0x8005, most significant bit first, initial 0.
#pragma once

#include <cstdint>

// The tables, generated at compile time.
extern const uint32_t (&m_pCrcTable)[256];          // CRC-24Q (24-bit values)
extern const uint16_t (&m_pCRC16_8005)[256];        // CRC-16
extern const uint32_t (&aulCrcTable_Vadarod)[256];  // CRC-32

uint32_t CalculateBlockCRC32(uint32_t length, const uint8_t* data);  // length first; bitwise
uint32_t CalculateCRC32_Vadarod(const uint8_t* data, int length);    // table; 0 for length < 1
uint32_t CRC32Value(uint32_t value);                                 // eight reflected steps

uint32_t RunCRC24_Auto(const uint8_t* data, int length);
uint32_t RunCRC24(const uint8_t* data, int length, const uint32_t* table);
uint32_t BuildTable24(uint32_t polynomial, uint32_t* table);  // 256 entries; returns the polynomial

uint16_t CalculateBlockCRC16(const uint8_t* data, int length);

// Each byte as two upper-case hex digits, then a NUL (text holds 2n + 1); returns 2n.
int ORUByte2HexStr(const uint8_t* bytes, char* text, int n);
// Hex digits of the first `length` characters into bytes, others skipped; a digit
// without a partner gives a low nibble of 0.  Returns the bytes written.
int ORUHexStr2Byte(const char* text, uint8_t* bytes, int length);
