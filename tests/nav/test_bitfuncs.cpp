/*
 * Tests the bit-field helpers that append, inject, copy, merge and read fields at any bit position
 * of a byte buffer. Fixed cases pin down byte patterns, error codes and what a failed call leaves
 * behind. A longer run then replays operations printed by a Python bit-string model and compares
 * return code and result for each line. Positions count from the most significant bit of byte 0, S
 * calls use sign and magnitude, and C calls use two's complement.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nav/bitfuncs.h"
#include "nav_test_util.h"
#include "run_command.h"

namespace {

TEST(BitFuncs, EdgeCases) {
    uint8_t b[16] = {0xFF};
    // Six bits are in use, so the old ones in bits 6 and 7 must be overwritten, not merged. The
    // field 1010 splits into 10 at the end of the first byte (0xFE) and 10 at the start of the
    // second (0x80).
    EXPECT_EQ(Bit_CatUData(b, 6, 128, 0xA, 4), 0);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[1], 0x80);

    uint8_t c[16];
    memset(c, 0x5A, sizeof c);
    // 120 + 9 = 129 bits do not fit into 128. The call must fail before writing, so the fill
    // pattern survives even in the last byte, which had room for 8 of the bits.
    EXPECT_EQ(Bit_CatUData(c, 120, 128, 0x1FF, 9), -100);
    for (uint8_t x : c) EXPECT_EQ(x, 0x5A);

    uint32_t u = 77;
    // A read past the end, 120 + 16 > 128, must also clear the output, so the earlier 77 cannot be
    // taken for a value.
    EXPECT_EQ(Bit_GetUData(&u, c, 128, 120, 16), -99);
    EXPECT_EQ(u, 0u);

    // 0x85 is 1000 0101. Read as sign and magnitude it is -5, read as two's complement it is 133 -
    // 256 = -123.
    const uint8_t v85[] = {0x85};
    int32_t s = 0;
    EXPECT_EQ(Bit_GetSData(&s, v85, 8, 0, 8), 0);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(Bit_GetCData(&s, v85, 8, 0, 8), 0);
    EXPECT_EQ(s, -123);

    uint8_t d[2] = {};
    EXPECT_EQ(Bit_CatSData(d, 0, 16, -5, 8), 0);
    EXPECT_EQ(d[0], 0x85);

    uint8_t e[2] = {0x00, 0xC3};
    const uint8_t ones[] = {0xFF};
    // Unlike an append, an injection keeps the bits on both sides: only bits 5 to 7 change and the
    // second byte stays 0xC3.
    EXPECT_EQ(Bit_Inject(e, 5, 16, ones, 0, 3), 0);
    EXPECT_EQ(e[0], 0x07);
    EXPECT_EQ(e[1], 0xC3);

    uint32_t m = 0;
    EXPECT_EQ(Bit_MergUData(&m, 15, 4, 0, 0), -97);
    EXPECT_EQ(Bit_MergUData(nullptr, 15, 4, 0, 4), -97);
    // Widths of 30 and 3 add up to 33, more than the 32-bit result can hold. A zero width and a
    // null output give the same code.
    EXPECT_EQ(Bit_MergUData(&m, 15, 30, 0, 3), -97);
    // The first value is cut to its 4-bit width, so 0x1F counts as 0xF and forms the upper half of
    // 0xF1.
    EXPECT_EQ(Bit_MergUData(&m, 0x1F, 4, 1, 4), 0);
    EXPECT_EQ(m, 0xF1u);
    int32_t mc = 0;
    EXPECT_EQ(Bit_MergCData(&mc, 15, 4, 0, 4), 0);
    EXPECT_EQ(mc, -16);
}

TEST(BitFuncs, SmallMembers) {
    struct {
        int bits, size;
    } sizes[] = {{-3, 0}, {0, 0}, {1, 1}, {8, 1}, {9, 2}, {300, 38}};
    for (auto c : sizes) EXPECT_EQ(Bit_CountSize(c.bits), c.size) << c.bits;
    int byte = 0, bit = 0;
    EXPECT_EQ(Bit_GetPosition(19, &byte, &bit), 3);
    EXPECT_EQ(byte, 2);
    EXPECT_EQ(Bit_GetPosition(-3, &byte, &bit), -3);
    EXPECT_EQ(byte, -1);

    uint8_t be[8];
    Bit_DevideU32(be, 0x01020304u);
    EXPECT_EQ(be[0], 1);
    EXPECT_EQ(be[3], 4);
    Bit_DevideU64(be, 0x0102030405060708ull);
    EXPECT_EQ(be[0], 1);
    EXPECT_EQ(be[7], 8);

    // 64-bit fields: appended and read back, sign-magnitude across the word boundary.
    uint8_t buf[16] = {};
    EXPECT_EQ(Bit_CatUData64(buf, 3, 128, 0x123456789ABull, 44), 0);
    uint32_t lo = 0, hi = 0;
    EXPECT_EQ(Bit_GetUData64(&lo, &hi, buf, 128, 3, 44), 0);
    EXPECT_EQ((uint64_t(hi) << 32) | lo, 0x123456789ABull);
    uint8_t sb[16] = {};
    // The 40-bit field has one sign bit and 39 for the magnitude. On reading, the sign must be
    // extended through hi as well, which the 8-bit -5 below shows with hi all ones.
    EXPECT_EQ(Bit_CatSData64(sb, 5, 128, -0x123456789All, 40), 0);
    EXPECT_EQ(Bit_GetSData64(&lo, &hi, sb, 128, 5, 40), 0);
    EXPECT_EQ(int64_t((uint64_t(hi) << 32) | lo), -0x123456789All);
    // 5 + 65 bits would fit the buffer, so only the width above 64 can cause this error.
    EXPECT_EQ(Bit_GetSData64(&lo, &hi, sb, 128, 5, 65), -100);
    const uint8_t neg[] = {0x85};
    EXPECT_EQ(Bit_GetSData64(&lo, &hi, neg, 8, 0, 8), 0);
    EXPECT_EQ(int32_t(lo), -5);
    EXPECT_EQ(hi, 0xFFFFFFFFu);
    EXPECT_EQ(Bit_CatUData64(sb, 100, 128, 1, 65), -100);

    // Bit_Copy clears the bits after the copied ones in its last byte; a short destination fails.
    const uint8_t src[] = {0xFF, 0xFF};
    uint8_t dst[2] = {0x00, 0xAA};
    EXPECT_EQ(Bit_Copy(dst, 16, src, 16, 2, 11), 0);
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(dst[1], 0xE0);
    // Here the destination is too short, 9 bits into 8. The next call fails on the source side,
    // where 8 + 9 = 17 passes its 16 bits. Copying zero bits succeeds.
    EXPECT_EQ(Bit_Copy(dst, 8, src, 16, 0, 9), -99);
    EXPECT_EQ(Bit_Copy(dst, 16, src, 16, 8, 9), -99);
    EXPECT_EQ(Bit_Copy(dst, 16, src, 16, 0, 0), 0);

    // Bit_CatCData writes the same bits as Bit_CatUData; Bit_InjectUData keeps its neighbours.
    uint8_t x[4] = {}, y[4] = {};
    EXPECT_EQ(Bit_CatCData(x, 7, 32, -3, 5), 0);
    EXPECT_EQ(Bit_CatUData(y, 7, 32, uint32_t(-3), 5), 0);
    EXPECT_EQ(memcmp(x, y, 4), 0);
    uint8_t z[3] = {0xFF, 0xFF, 0xFF};
    // Clears bits 6 to 12 across a byte border: the first byte loses its low two bits (0xFC) and
    // the second its high five (0x07).
    EXPECT_EQ(Bit_InjectUData(z, 6, 24, 0, 7), 0);
    EXPECT_EQ(z[0], 0xFC);
    EXPECT_EQ(z[1], 0x07);
    EXPECT_EQ(z[2], 0xFF);
    EXPECT_EQ(Bit_InjectUData(z, 20, 24, 0, 5), -100);
}

// Random appends, injections and reads of every width against the Python bit-string model.
TEST(BitFuncs, AgreesWithBitStringModel) {
    const auto lines = commandLines("/usr/bin/python3 " + navToolPath("bitstring_model.py") + " 28 4000");
    ASSERT_EQ(lines.size(), 4000u);
    int checked = 0;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "get") {
            std::string how, hex;
            int length, pos, n, rc;
            long long want;
            in >> how >> hex >> length >> pos >> n >> rc >> want;
            auto data = fromHex(hex);
            int got;
            // Wide enough for both the unsigned and the signed 32-bit results, so one comparison
            // with the model serves all three read calls.
            long long value;
            if (how == "U") {
                uint32_t v;
                got = Bit_GetUData(&v, data.data(), length, pos, n);
                value = v;
            } else {
                int32_t v;
                got = how == "S" ? Bit_GetSData(&v, data.data(), length, pos, n)
                                 : Bit_GetCData(&v, data.data(), length, pos, n);
                value = v;
            }
            ASSERT_EQ(got, rc) << line;
            // Compared for failing reads too, so an error must leave the output at the value the
            // model expects.
            ASSERT_EQ(value, want) << line;
        } else if (kind == "catu" || kind == "cats" || kind == "cat") {
            std::string hex, out;
            int fill, cap, n, rc;
            in >> hex >> fill >> cap;
            auto buf = fromHex(hex);
            int got;
            if (kind == "cat") {
                // A cat line names its source bytes before the length, while catu and cats lines
                // give a number there, so the rest of the line is parsed in each branch.
                std::string srcHex;
                in >> srcHex >> n >> rc >> out;
                auto src = fromHex(srcHex);
                got = Bit_Cat(buf.data(), fill, cap, src.data(), n);
            } else {
                long long value;
                in >> value >> n >> rc >> out;
                got = kind == "catu" ? Bit_CatUData(buf.data(), fill, cap, uint32_t(value), n)
                                     : Bit_CatSData(buf.data(), fill, cap, int32_t(value), n);
            }
            ASSERT_EQ(got, rc) << line;
            // Comparing the whole buffer also catches changed bits outside the field and writes
            // made by a call that returned an error.
            ASSERT_EQ(toHex(buf), out) << line;
        } else {
            // A kind other than those above must be inj, so an unknown line from the model fails
            // instead of being skipped.
            ASSERT_EQ(kind, "inj");
            std::string hex, srcHex, out;
            int pos, cap, spos, n, rc;
            in >> hex >> pos >> cap >> srcHex >> spos >> n >> rc >> out;
            auto buf = fromHex(hex);
            auto src = fromHex(srcHex);
            ASSERT_EQ(Bit_Inject(buf.data(), pos, cap, src.data(), spos, n), rc) << line;
            ASSERT_EQ(toHex(buf), out) << line;
        }
        checked++;
    }
    EXPECT_EQ(checked, 4000);
}

}  // namespace
