// ASCII field codec of the $-sentences: a writer that appends typed, formatted
// fields and closes the sentence with a checksum tail, and a reader that splits a
// sentence at "$", "," and "*" and converts its fields one after the other.
//
// Each task has its own writer and reader state (thread-local), so sentences built
// or read in different tasks do not disturb each other; within one task a sentence
// runs from Asc_SetInit to its tail (Asc_GetInit to its last field).
#pragma once

#include <cstdint>

constexpr int kAscBufSize = 512;  // sentence buffer of the writer, work copy of the reader

// Field types: the low four bits of the type argument; kAscComma adds "," after the field.
enum AscFieldType {
    kAscS32 = 0,   // signed 32-bit: "-" when negative, then the magnitude through the format
    kAscU32 = 1,   // 32-bit value through the format
    kAscF64 = 2,   // double through a format pair "<integer part>+<fraction>+"
    kAscChar = 3,  // one character
    kAscStr = 4,   // NUL-terminated text
    kAscU64 = 5,   // 64-bit value through the format
};
constexpr int kAscComma = 0x10;

// Writer.
void Asc_SetInit(int mode);  // 1 starts a sentence; any other mode clears the set-ok flag
void Asc_SetOruTpye(const void* value, int type, const char* format);
void Asc_SetOruTpyeS32(const void* value, int type, const char* format);
void Asc_SetOruTpyeU32(const void* value, int type, const char* format);
void Asc_SetOruTpyeF64(const void* value, int type, const char* format);
void Asc_SetOruTpyeCHR(const void* value, int type, const char* format);
void Asc_SetOruTpyeSTR(const void* value, int type, const char* format);
void Asc_SetOruTpyeORG(const void* value, int type, const char* format);
int Asc_SetBranchTpye(int branch);  // "I," or "Q,"; the new position, 0 on failure
// Tails: append "*", the checksum digits and CR LF, copy the sentence (no NUL) to the
// destination and return its length; 0 (set-ok cleared) for a null destination or
// when the tail does not fit the sentence buffer.
int Asc_SetCrcTail(char* dest);       // XOR of every byte after the first, 2 hex digits
int Asc_SetCrc32Tail(char* dest);     // CRC-32 of every byte after the first, 8 hex digits
int Asc_SetCrcXor32Tail(char* dest);  // 32-bit word XOR of the whole sentence, 8 hex digits

// Reader.
int Asc_GetInit(const char* sentence);  // 1, or 0 for a null sentence
void Asc_GetOruType(void* dest, int type);
void Asc_GetOruTypeS32(void* dest, int type);
void Asc_GetOruTypeU32(void* dest, int type);
void Asc_GetOruTypeF64(void* dest, int type);
void Asc_GetOruTypeCHR(void* dest, int type);
void Asc_GetOruTypeSTR(void* dest, int type);
// The next field as hexadecimal: mode 1 as is, mode 0 as a signed field of the given
// width.  Stores a 32-bit value and returns it; 0 on failure.
int32_t Asc_GetHexType(void* dest, int mode, int width);
int Asc_GetStatus();                               // the get-ok flag
int Asc_GetCRC(const char* sentence, int length);  // XOR of bytes 1 to length - 1

// Conversions.
int Asc_U8toChar(const uint8_t* bytes, char* text, int n);
int Asc_ChartoU8(const char* text, uint8_t* bytes, int length);
double Asc_GetFree(int mode, int digits, double x);
