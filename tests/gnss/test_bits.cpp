/*
 * Checks the bit-field, CRC and navigation-word functions from three sides: fixed values worked
 * out beforehand, a slow bit-by-bit model, and a Python script run as a child process. Random
 * tests use fixed seeds, so a failure comes back with the same data on the next run. The field
 * tests pair setters with getters and also inspect the bytes directly, since a matching mistake in
 * both directions would survive a pure round trip. The script test passes its buffers through a
 * temporary file and reads the checksums back in the same order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "temp_dir.h"

namespace {

// Bit-by-bit reference of the field layout (most significant bit first).
int refbit(const uint8_t* b, int p) {
    // Bit 0 is the top bit of byte 0. For p = 10 this reads byte 1 shifted right by 5.
    return (b[p / 8] >> (7 - p % 8)) & 1;
}

TEST(Bits, FieldExamples) {
    const uint8_t a50f[] = {0xA5, 0x0F, 0, 0, 0};
    // Bits 4 to 11 are the low half of 0xA5 and the high half of 0x0F, giving 0x50. A zero length
    // reads as 0.
    EXPECT_EQ(getbitu(a50f, 4, 8), 0x50u);
    EXPECT_EQ(getbitu(a50f, 4, 0), 0u);
    const uint8_t five[] = {0xAB, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(getbitu(five, 0, 40), 0x12345678u);  // only the last 32 bits of a 40-bit field remain
    EXPECT_EQ(getbitu(five, 8, 32), 0x12345678u);

    const uint8_t ff[] = {0xFF, 0xFF, 0xFF, 0xFF}, x7f[] = {0x7F};
    EXPECT_EQ(getbits(ff, 0, 8), -1);
    EXPECT_EQ(getbits(ff, 0, 32), -1);
    EXPECT_EQ(getbits(x7f, 0, 8), 127);
    EXPECT_EQ(getbits(ff, 0, 0), 0);

    struct {
        int32_t value;
        uint8_t expect;
    } const signedCases[] = {{-1, 0xFF}, {200, 0x48}, {-200, 0xB8}, {127, 0x7F}, {-128, 0x80}};
    // The sign goes into the field's top bit and the low bits follow, so a value too large for the
    // field keeps its sign: 200 is 0xC8 but stores as 0x48, and -200 ends in 0x38 and stores as
    // 0xB8. The 0x5A start shows that old bits are replaced.
    for (const auto& c : signedCases) {
        uint8_t b[1] = {0x5A};
        setbits(b, 0, 8, c.value);
        EXPECT_EQ(b[0], c.expect) << c.value;
    }

    // Lengths outside 1 to 32 must leave the buffer untouched.
    for (int len : {0, 33, -1}) {
        uint8_t b[6] = {1, 2, 3, 4, 5, 6};
        setbitu(b, 3, len, 0xFFFFFFFFu);
        setbits(b, 3, len, -1);
        EXPECT_EQ(std::memcmp(b, "\1\2\3\4\5\6", 6), 0) << len;
    }
    uint8_t w[5] = {};
    // At offset 4 a 32-bit field touches five bytes: the leading D lands in the low half of w[0],
    // the final F in the high half of w[4].
    setbitu(w, 4, 32, 0xDEADBEEFu);
    EXPECT_EQ(getbitu(w, 4, 32), 0xDEADBEEFu);
    EXPECT_EQ(w[0], 0x0D);
    EXPECT_EQ(w[4], 0xF0);
}

// Every length 1-32 at random positions: the value reads back, sign extension is
// right, and no bit outside the field changes.
TEST(Bits, RoundTripEveryLength) {
    std::mt19937 rng(12345);
    for (int len = 1; len <= 32; len++) {
        for (int trial = 0; trial < 200; trial++) {
            uint8_t buf[16], before[16];
            for (auto& b : buf) b = static_cast<uint8_t>(rng());
            std::memcpy(before, buf, sizeof(buf));
            // The largest start is 128 - len, so the field ends inside the 16 bytes.
            int pos = static_cast<int>(rng() % (128 - len + 1));
            // Shifting a 32-bit one by 32 is undefined, hence the separate mask for len 32.
            uint32_t value = static_cast<uint32_t>(rng()) & (len == 32 ? 0xFFFFFFFFu : ((1u << len) - 1));

            setbitu(buf, pos, len, value | (len < 32 ? (0xFFFFFFFFu << len) : 0));  // high bits ignored
            ASSERT_EQ(getbitu(buf, pos, len), value) << len << "@" << pos;
            for (int p = 0; p < 128; p++) {
                int expect =
                    (p >= pos && p < pos + len) ? (value >> (pos + len - 1 - p)) & 1 : refbit(before, p);
                ASSERT_EQ(refbit(buf, p), expect) << len << "@" << pos << " bit " << p;
            }
            // Moves the field's sign bit up to bit 31, then shifts back down with sign fill: 0xFF
            // with len 8 becomes 0xFF000000, then -1.
            int32_t sv = static_cast<int32_t>(value << (32 - len)) >> (32 - len);
            ASSERT_EQ(getbits(buf, pos, len), sv);

            int32_t sval = static_cast<int32_t>(rng()) >> (32 - len);  // fits the field
            setbits(buf, pos, len, sval);
            ASSERT_EQ(getbits(buf, pos, len), sval) << len << "@" << pos;
        }
    }
}

TEST(Bits, CrcCheckValues) {
    struct {
        const char* text;
        uint32_t crc32, crc24q;
        uint16_t crc16;
    } const cases[] = {
        {"123456789", 0x2DFD2D88u, 0xCDE703u, 0x31C3},
        {"abc", 0xCA6598D0u, 0x9FF359u, 0x9DD6},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto p = reinterpret_cast<const uint8_t*>(c.text);
        int n = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(rtk_crc32(p, n), c.crc32) << c.text;
        EXPECT_EQ(rtk_crc24q(p, n), c.crc24q) << c.text;
        EXPECT_EQ(rtk_crc16(p, n), c.crc16) << c.text;
    }
    // A negative length counts as empty input and gives 0.
    EXPECT_EQ(rtk_crc24q(reinterpret_cast<const uint8_t*>("abc"), -3), 0u);
}

// Random buffers against crcmod.
TEST(Bits, CrcAgainstCrcmod) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.file("bufs.txt");
    std::mt19937 rng(777);
    std::vector<std::vector<uint8_t>> bufs;
    {
        // The stream lives in its own block so that the file is flushed and closed before the
        // script opens it.
        std::ofstream out(path);
        for (int i = 0; i < 300; i++) {
            std::vector<uint8_t> b(1 + rng() % 1200);
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            char hex[3];
            for (auto x : b) {
                std::snprintf(hex, sizeof(hex), "%02x", x);
                out << hex;
            }
            out << "\n";
            bufs.push_back(std::move(b));
        }
    }
    std::string cmd = "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/crc_oracle.py " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t i = 0;
    unsigned c32, c24, c16;
    while (std::fscanf(p, "%x %x %x", &c32, &c24, &c16) == 3 && i < bufs.size()) {
        // Rows pair with buffers by position; i has already advanced, so failure labels count from
        // 1.
        const auto& b = bufs[i++];
        int n = static_cast<int>(b.size());
        EXPECT_EQ(rtk_crc32(b.data(), n), c32) << i;
        EXPECT_EQ(rtk_crc24q(b.data(), n), c24) << i;
        EXPECT_EQ(rtk_crc16(b.data(), n), c16) << i;
    }
    // A non-zero exit status exposes a script that failed, and the count below exposes output that
    // stopped early.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(i, bufs.size());
}

// Second case traced: both previous bits are set, so the data 0x123456 is sent inverted as
// 0xEDCBA9, which shifted left by 6 and joined with parity 0x3E gives 0x3B72EA7E. Decoding undoes
// the inversion.
TEST(Bits, NavigationWordParity) {
    struct {
        uint32_t data, word;  // data with previous D29*/D30* in bits 25/24; encoded word
        uint32_t received;    // the word as received (previous bits in 31/30)
        uint8_t bytes[3];
    } const cases[] = {
        {0x8B0000u, 0x22C00012u, 0x22C00012u, {0x8B, 0x00, 0x00}},
        {0x3123456u, 0x3B72EA7Eu, 0xFB72EA7Eu, {0x12, 0x34, 0x56}},
    };
    for (const auto& c : cases) {
        uint32_t w = 0;
        EXPECT_EQ(encode_word(c.data, &w), 1);
        EXPECT_EQ(w, c.word);
        uint8_t d[3] = {};
        ASSERT_EQ(decode_word(c.received, d), 1);
        EXPECT_EQ(d[0], c.bytes[0]);
        EXPECT_EQ(d[1], c.bytes[1]);
        EXPECT_EQ(d[2], c.bytes[2]);
        // One flipped bit must be rejected wherever it falls, including the two previous-word
        // bits, because they enter the parity too.
        for (int bit = 0; bit < 32; bit++) {
            EXPECT_EQ(decode_word(c.received ^ (1u << bit), d), 0)
                << std::hex << c.received << " bit " << bit;
        }
    }
    // Any data under any previous D29*/D30* decodes back to itself.
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; i++) {
        uint32_t data = rng() & 0x3FFFFFFu, w = 0;
        encode_word(data, &w);
        uint8_t d[3];
        // The encoded word leaves bits 31 and 30 clear, so the previous bits are moved there from
        // 25 and 24, where the encoder takes them.
        ASSERT_EQ(decode_word(w | ((data >> 24) << 30), d), 1);
        EXPECT_EQ((d[0] << 16) | (d[1] << 8) | d[2], static_cast<int>(data & 0xFFFFFF));
    }
}

}  // namespace
