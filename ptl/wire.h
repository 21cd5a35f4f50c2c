// Bounded little-endian writer and reader of binary log fields.  A write or read
// past the end does nothing (a read gives 0) and clears `ok`, so a codec checks
// once at its end.
#pragma once

#include <cstdint>
#include <cstring>

struct WireWriter {
    uint8_t* data;
    int capacity;
    int n = 0;
    bool ok = true;

    // Once `ok` is false, every later write is refused too, even one that would fit, so no field
    // can land in the place of a lost one and `n` stays at the last good byte.
    WireWriter& bytes(const void* src, int len) {
        if (!ok || len < 0 || n + len > capacity) {
            ok = false;
            return *this;
        }
        std::memcpy(data + n, src, static_cast<size_t>(len));
        n += len;
        return *this;
    }
    // Lays the value out low byte first whatever the byte order of the host: 0x1234 with width 2
    // gives 34 12. The width must not exceed 8, the size of `b`.
    WireWriter& le(uint64_t v, int width) {
        uint8_t b[8];
        for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        return bytes(b, width);
    }
    WireWriter& u8(uint8_t v) { return le(v, 1); }
    WireWriter& u16(uint16_t v) { return le(v, 2); }
    WireWriter& u32(uint32_t v) { return le(v, 4); }
    WireWriter& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    WireWriter& f32(float v) {
        // Copies the bit pattern; a cast would convert the number to an integer and lose the
        // fraction.
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return le(u, 4);
    }
    WireWriter& f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        return le(u, 8);
    }
};

struct WireReader {
    const uint8_t* data;
    int size;
    int n = 0;
    bool ok = true;

    // A refused read still clears dst, and the reads after it are refused as well, so a caller
    // that tests `ok` only at the end has worked on zeros and not on leftover bytes.
    bool take(void* dst, int len) {
        if (!ok || len < 0 || n + len > size) {
            ok = false;
            std::memset(dst, 0, static_cast<size_t>(len > 0 ? len : 0));
            return false;
        }
        std::memcpy(dst, data + n, static_cast<size_t>(len));
        n += len;
        return true;
    }
    uint64_t le(int width) {
        uint8_t b[8] = {};
        take(b, width);
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
        return v;
    }
    void skip(int len) {
        if (!ok || len < 0 || n + len > size)
            ok = false;
        else
            n += len;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(le(4))); }
    float f32() {
        uint32_t u = u32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    double f64() {
        uint64_t u = le(8);
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
};
