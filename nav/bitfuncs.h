// Bit fields in byte buffers: reading, appending to a growing record and
// overwriting in place.  Bit 0 is the most significant bit of byte 0; every field
// is most significant bit first.  Lengths, positions and capacities are in bits.
//
// Results: 0 done; -100 the field would pass the capacity or is too wide; -99 a
// read would pass the data length, or a copy's destination is too small; -97
// invalid merge arguments.  Nothing keeps state.
#pragma once

#include <cstdint>

constexpr int kBitErrCapacity = -100;
constexpr int kBitErrLength = -99;
constexpr int kBitErrMerge = -97;

int Bit_CountSize(int bits);
int Bit_GetPosition(int bit, int* byteOut, int* bitOut);

int Bit_GetUData(uint32_t* value, const uint8_t* data, int length, int pos, int n);
int Bit_GetSData(int32_t* value, const uint8_t* data, int length, int pos, int n);  // sign-magnitude
int Bit_GetCData(int32_t* value, const uint8_t* data, int length, int pos, int n);  // two's complement
int Bit_GetUData64(uint32_t* low, uint32_t* high, const uint8_t* data, int length, int pos, int n);
int Bit_GetSData64(uint32_t* low, uint32_t* high, const uint8_t* data, int length, int pos, int n);

int Bit_Copy(uint8_t* dst, int dstCapacity, const uint8_t* src, int srcLength, int pos, int n);
int Bit_Cat(uint8_t* buf, int fill, int capacity, const uint8_t* src, int n);
int Bit_Inject(uint8_t* buf, int pos, int capacity, const uint8_t* src, int srcPos, int n);

int Bit_CatUData(uint8_t* buf, int fill, int capacity, uint32_t value, int n);
int Bit_CatCData(uint8_t* buf, int fill, int capacity, int32_t value, int n);
int Bit_CatSData(uint8_t* buf, int fill, int capacity, int32_t value, int n);
int Bit_InjectUData(uint8_t* buf, int pos, int capacity, uint32_t value, int n);
int Bit_CatUData64(uint8_t* buf, int fill, int capacity, uint64_t value, int n);
int Bit_CatSData64(uint8_t* buf, int fill, int capacity, int64_t value, int n);

uint8_t* Bit_DevideU32(uint8_t* buf, uint32_t value);  // 4 bytes, big-endian
uint8_t* Bit_DevideU64(uint8_t* buf, uint64_t value);  // 8 bytes, big-endian

int Bit_MergUData(uint32_t* out, uint32_t v, int w, uint32_t b, int s);
int Bit_MergCData(int32_t* out, uint32_t v, int w, uint32_t b, int s);
