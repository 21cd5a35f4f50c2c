// Observation blocks in the parsed 60-byte record layout, built field by field
// into an exact-size heap buffer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rcv/rawobs.h"

// Builds observation blocks in memory for tests. A test fills TestRecord fields, by hand or
// through SetTravelTime, which derives the code fields from a travel time, then collects records
// in a TestBlock. Bytes lays the header and the records out little-endian in a zeroed buffer of
// the requested size, so anything not written reads as zero.
struct TestRecord {
    int32_t channel = 0, prn = 0, type = 0;
    int16_t lock = 200;
    uint32_t power = 64, noise = 1;  // about 48 dB-Hz
    uint32_t codeFrac = 0, codeWhole = 0, ms = 0, carrierFrac = 0;
    int32_t carrierWhole = 0, doppler = 0;
    uint32_t aux = 0;
    uint16_t flags = 0x0F03;  // state 15, millisecond and half cycle resolved
};

// Sets the code fields so that the travel time is tau at receiver fraction rx.
inline void SetTravelTime(TestRecord& r, double rx, double tau) {
    // The chip rate comes from the signal type, so r.type must be set before the call.
    const RawSignalType* st = RawSignalTypeOf(r.type);
    double tx = rx - tau;
    // Wraps a transmit time before the second into 0..1. With rx 0 and tau 0.0705, tx becomes
    // 0.9295: 929 ms, and at 1.023e6 chips/s the remaining 0.0005 s is 511 whole chips plus
    // 32768/65536.
    tx -= std::floor(tx);
    double msd = std::floor(tx * 1000.0);
    double chips = (tx - msd / 1000.0) * st->chipRate;
    double whole = std::floor(chips);
    r.ms = static_cast<uint32_t>(msd);
    r.codeWhole = static_cast<uint32_t>(whole);
    r.codeFrac = static_cast<uint32_t>(std::lround((chips - whole) * 65536.0));
    // Rounding can give 65536, one more than 16 bits hold, so it carries into the whole chip.
    if (r.codeFrac >= 65536) {
        r.codeFrac -= 65536;
        r.codeWhole++;
    }
}

struct TestBlock {
    uint32_t week = 1000, second = 100000, fraction = 0, variant = 1, status = 4;
    std::vector<TestRecord> records;
    int countOverride = -1;

    // The block bytes; size bytes in all (records beyond it are left out).
    std::vector<uint8_t> Bytes(int size = 17312, int area = 32) const {
        std::vector<uint8_t> b(static_cast<size_t>(size), 0);
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; i++) {
                if (off + i < b.size()) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
            }
        };
        put(0, week);
        put(4, second);
        put(8, fraction);
        put(12, variant);
        // An override of 0 is honoured; only a negative value means the real count.
        put(16, countOverride >= 0 ? static_cast<uint32_t>(countOverride)
                                   : static_cast<uint32_t>(records.size()));
        put(20, status);
        for (size_t i = 0; i < records.size(); i++) {
            const TestRecord& r = records[i];
            // The defaults fit 288 records: 32 + 288 * 60 = 17312.
            size_t o = static_cast<size_t>(area) + i * 60;
            put(o + 0, static_cast<uint32_t>(r.channel));
            put(o + 4, static_cast<uint32_t>(r.prn));
            put(o + 8, static_cast<uint32_t>(r.type));
            // The lock count sits in the upper half of its word; the 16-bit cast stops a negative
            // value from sign-extending.
            put(o + 12, static_cast<uint32_t>(static_cast<uint16_t>(r.lock)) << 16);
            put(o + 16, r.power);
            put(o + 20, r.codeFrac);
            put(o + 24, r.codeWhole);
            put(o + 28, r.ms);
            put(o + 36, r.carrierFrac);
            put(o + 40, static_cast<uint32_t>(r.carrierWhole));
            put(o + 44, static_cast<uint32_t>(r.doppler));
            put(o + 48, r.aux);
            put(o + 52, r.noise);
            if (o + 57 < b.size()) {
                b[o + 56] = static_cast<uint8_t>(r.flags);
                b[o + 57] = static_cast<uint8_t>(r.flags >> 8);
            }
        }
        return b;
    }
};
