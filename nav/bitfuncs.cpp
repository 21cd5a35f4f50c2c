// Bit-field readers and writers of growing records.
#include "nav/bitfuncs.h"

namespace {

// Reads and writes bit fields in byte buffers, one field per call. Integer reads rest on
// Bit_GetUData, which checks the range; the signed ones then reinterpret its bits. Appends
// left-align the value in a small big-endian buffer and pass it to appendBits, which tops up the
// open byte before going on to whole ones. The caller owns the fill position and must advance it
// by n after a successful append, since only a result code comes back.
int bitAt(const uint8_t* b, int p) {
    return (b[p >> 3] >> (7 - (p & 7))) & 1;
}

void putBit(uint8_t* b, int p, int v) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (p & 7));
    if (v)
        b[p >> 3] |= m;
    else
        b[p >> 3] &= static_cast<uint8_t>(~m);
}

uint64_t lowMask64(int n) {
    // A 64-bit shift by 64 is undefined, so full width is handled apart; n = 5 gives 0x1F and n =
    // 0 gives 0.
    return n >= 64 ? ~0ull : ((1ull << n) - 1);
}

// Appends the first n bits of src at the fill position: the free low bits of a
// partially filled byte take the source's first bits, the rest goes through
// Bit_Copy into the whole bytes after it.  The caller has checked the capacity.
int appendBits(uint8_t* buf, int fill, int capacity, const uint8_t* src, int n) {
    if (n <= 0) return 0;
    const int used = fill & 7;
    if (used == 0) return Bit_Copy(buf + (fill >> 3), capacity - fill, src, n, 0, n);
    const int free = 8 - used;
    // With fill 13, used is 5, free is 3 and keep is 0xF8: three source bits go into the low end
    // of byte 1, and copying resumes at bit 16 from source bit 3.
    const uint8_t keep = static_cast<uint8_t>(0xFFu << free);
    uint8_t& partial = buf[fill >> 3];
    partial = static_cast<uint8_t>((partial & keep) | (src[0] >> used));
    // Source bits past n may remain in this byte beyond the new fill position; the next append
    // masks them off with keep.
    if (n <= free) return 0;
    const int next = fill + free;
    return Bit_Copy(buf + (next >> 3), capacity - next, src, n, free, n - free);
}

}  // namespace

int Bit_CountSize(int bits) {
    return bits <= 0 ? 0 : (bits + 7) / 8;
}

int Bit_GetPosition(int bit, int* byteOut, int* bitOut) {
    // A negative position reports byte -1 whatever its distance: -3 gives byte -1 and remainder
    // -3.
    const int byte = bit < 0 ? -1 : bit / 8;
    const int rem = bit % 8;  // the remainder keeps the sign of the bit
    if (byteOut) *byteOut = byte;
    if (bitOut) *bitOut = rem;
    return rem;
}

int Bit_GetUData(uint32_t* value, const uint8_t* data, int length, int pos, int n) {
    if (value) *value = 0;
    if (n > 32 || n < 0) return kBitErrCapacity;
    if (pos < 0 || pos + n > length) return kBitErrLength;
    // Null pointers count as success, but only after the range check, so a caller can test whether
    // a field fits.
    if (!value || !data || n == 0) return 0;
    // Gather the bytes holding the field and assemble from the last byte backwards.
    const int first = pos >> 3, last = (pos + n - 1) >> 3;
    // A 32-bit field can touch five bytes, hence 64 bits: position 5 covers bits 5 to 36 and
    // leaves a tail of 3.
    uint64_t acc = 0;
    int shift = 0;
    for (int i = last; i >= first; i--, shift += 8) acc |= static_cast<uint64_t>(data[i]) << shift;
    const int tail = 7 - ((pos + n - 1) & 7);  // bits after the end in the last byte
    *value = static_cast<uint32_t>((acc >> tail) & lowMask64(n));
    return 0;
}

int Bit_GetSData(int32_t* value, const uint8_t* data, int length, int pos, int n) {
    uint32_t u = 0;
    if (value) *value = 0;
    const int rc = Bit_GetUData(&u, data, length, pos, n);
    if (rc != 0 || !value || n == 0) return rc;
    // The top bit is the sign alone: 1011 in four bits reads as -3, and 1000 as 0. A one-bit field
    // has no magnitude.
    const uint32_t mag = n == 1 ? 0u : static_cast<uint32_t>(u & lowMask64(n - 1));
    const bool negative = (u >> (n - 1)) & 1u;
    *value = negative ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
    return 0;
}

int Bit_GetCData(int32_t* value, const uint8_t* data, int length, int pos, int n) {
    uint32_t u = 0;
    if (value) *value = 0;
    const int rc = Bit_GetUData(&u, data, length, pos, n);
    if (rc != 0 || !value || n == 0) return rc;
    // Fills the bits above n with the sign, so 1011 in four bits becomes -5; at 32 bits the sign
    // is already in place.
    if (n < 32 && ((u >> (n - 1)) & 1u)) u |= ~static_cast<uint32_t>(lowMask64(n));
    *value = static_cast<int32_t>(u);
    return 0;
}

int Bit_GetUData64(uint32_t* low, uint32_t* high, const uint8_t* data, int length, int pos, int n) {
    if (low) *low = 0;
    if (high) *high = 0;
    if (n > 64 || n < 0) return kBitErrCapacity;
    // Up to 32 bits fit in low and high stays 0; a wider field puts its first n - 32 bits in high.
    if (n <= 32) return Bit_GetUData(low, data, length, pos, n);
    int rc = Bit_GetUData(high, data, length, pos, n - 32);
    if (rc != 0) return rc;
    return Bit_GetUData(low, data, length, pos + n - 32, 32);
}

int Bit_GetSData64(uint32_t* low, uint32_t* high, const uint8_t* data, int length, int pos, int n) {
    if (low) *low = 0;
    if (high) *high = 0;
    if (n > 64 || n < 0) return kBitErrCapacity;
    if (n <= 32) {
        int32_t v = 0;
        const int rc = Bit_GetSData(&v, data, length, pos, n);
        if (rc != 0) return rc;
        if (low) *low = static_cast<uint32_t>(v);
        if (high) *high = v < 0 ? 0xFFFFFFFFu : 0u;
        return 0;
    }
    // Locals take the parts, so a failed read leaves both outputs at 0. With n = 33, hi is a
    // zero-width read and stays 0.
    uint32_t sign = 0, hi = 0, lo = 0;
    int rc = Bit_GetUData(&sign, data, length, pos, 1);
    if (rc == 0) rc = Bit_GetUData(&hi, data, length, pos + 1, n - 33);
    if (rc == 0) rc = Bit_GetUData(&lo, data, length, pos + n - 32, 32);
    if (rc != 0) return rc;
    uint64_t v = (static_cast<uint64_t>(hi) << 32) | lo;
    if (sign) v = ~v + 1;
    if (low) *low = static_cast<uint32_t>(v);
    if (high) *high = static_cast<uint32_t>(v >> 32);
    return 0;
}

int Bit_Copy(uint8_t* dst, int dstCapacity, const uint8_t* src, int srcLength, int pos, int n) {
    if (n <= 0) return 0;
    if (dstCapacity < n || pos < 0 || pos + n > srcLength) return kBitErrLength;
    for (int i = 0; i < n; i++) putBit(dst, i, bitAt(src, pos + i));
    // Clears the rest of the last byte: 13 bits leave a tail of 3, so dst[1] is masked with 0xF8.
    // Use Bit_Inject where those bits matter.
    const int tail = (8 - (n & 7)) & 7;
    if (tail) dst[(n - 1) >> 3] &= static_cast<uint8_t>(0xFFu << tail);
    return 0;
}

int Bit_Cat(uint8_t* buf, int fill, int capacity, const uint8_t* src, int n) {
    if (n <= 0) return 0;
    // Must be tested before appendBits, which writes the open byte ahead of any check in Bit_Copy.
    if (fill < 0 || fill + n > capacity) return kBitErrCapacity;
    return appendBits(buf, fill, capacity, src, n);
}

int Bit_Inject(uint8_t* buf, int pos, int capacity, const uint8_t* src, int srcPos, int n) {
    if (n <= 0) return 0;
    // No source length is passed, so the caller must make sure src holds srcPos + n bits.
    if (pos < 0 || srcPos < 0 || pos + n > capacity) return kBitErrCapacity;
    // Exactly n bits change; the bits before the position and after the end keep their values.
    for (int i = 0; i < n; i++) putBit(buf, pos + i, bitAt(src, srcPos + i));
    return 0;
}

int Bit_CatUData(uint8_t* buf, int fill, int capacity, uint32_t value, int n) {
    if (n > 32 || n < 0 || fill < 0 || fill + n > capacity) return kBitErrCapacity;
    if (n == 0) return 0;
    uint8_t tmp[4];
    // Makes the field's first bit the first bit of tmp: 10110 with n = 5 gives a first byte of
    // 0xB0. Value bits above n are dropped without an error.
    Bit_DevideU32(tmp, static_cast<uint32_t>((value & lowMask64(n)) << (32 - n)));
    return appendBits(buf, fill, capacity, tmp, n);
}

int Bit_CatCData(uint8_t* buf, int fill, int capacity, int32_t value, int n) {
    return Bit_CatUData(buf, fill, capacity, static_cast<uint32_t>(value), n);
}

int Bit_CatSData(uint8_t* buf, int fill, int capacity, int32_t value, int n) {
    if (n > 32 || n < 0 || fill < 0 || fill + n > capacity) return kBitErrCapacity;
    if (n == 0) return 0;
    // Negating as unsigned keeps the most negative value defined.
    const uint32_t mag =
        value < 0 ? static_cast<uint32_t>(0) - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // -3 in four bits becomes 1011; a magnitude wider than n - 1 bits is cut to its low bits.
    const uint32_t field = (value < 0 ? 1u << (n - 1) : 0u) | static_cast<uint32_t>(mag & lowMask64(n - 1));
    return Bit_CatUData(buf, fill, capacity, field, n);
}

int Bit_InjectUData(uint8_t* buf, int pos, int capacity, uint32_t value, int n) {
    if (n > 32 || n < 0 || pos < 0 || pos + n > capacity) return kBitErrCapacity;
    if (n == 0) return 0;
    uint8_t tmp[4];
    Bit_DevideU32(tmp, static_cast<uint32_t>((value & lowMask64(n)) << (32 - n)));
    return Bit_Inject(buf, pos, capacity, tmp, 0, n);
}

int Bit_CatUData64(uint8_t* buf, int fill, int capacity, uint64_t value, int n) {
    if (n > 64 || n < 0 || fill < 0 || fill + n > capacity) return kBitErrCapacity;
    if (n == 0) return 0;
    uint8_t tmp[8];
    Bit_DevideU64(tmp, (value & lowMask64(n)) << (64 - n));
    return appendBits(buf, fill, capacity, tmp, n);
}

int Bit_CatSData64(uint8_t* buf, int fill, int capacity, int64_t value, int n) {
    if (n > 64 || n < 0 || fill < 0 || fill + n > capacity) return kBitErrCapacity;
    if (n == 0) return 0;
    const uint64_t mag = value < 0 ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const uint64_t field = (value < 0 ? 1ull << (n - 1) : 0ull) | (mag & lowMask64(n - 1));
    return Bit_CatUData64(buf, fill, capacity, field, n);
}

uint8_t* Bit_DevideU32(uint8_t* buf, uint32_t value) {
    for (int i = 0; i < 4; i++) buf[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return buf;
}

uint8_t* Bit_DevideU64(uint8_t* buf, uint64_t value) {
    for (int i = 0; i < 8; i++) buf[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return buf;
}

int Bit_MergUData(uint32_t* out, uint32_t v, int w, uint32_t b, int s) {
    // b is not masked, so it must fit in s bits: v = 5, w = 3, b = 2, s = 4 gives 0x52.
    if (!out || w < 1 || s < 1 || w + s > 32) return kBitErrMerge;
    *out = b | static_cast<uint32_t>((v & lowMask64(w)) << s);
    return 0;
}

int Bit_MergCData(int32_t* out, uint32_t v, int w, uint32_t b, int s) {
    uint32_t u = 0;
    if (!out) return kBitErrMerge;
    const int rc = Bit_MergUData(&u, v, w, b, s);
    if (rc != 0) return rc;
    // Extends the sign from the top of the joined field: 0x52 from 3 + 4 bits has bit 6 set and
    // becomes -46.
    if (w + s < 32 && ((u >> (w + s - 1)) & 1u)) u |= ~static_cast<uint32_t>(lowMask64(w + s));
    *out = static_cast<int32_t>(u);
    return 0;
}
