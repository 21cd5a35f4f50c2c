/*
 * Checks the CRC-32, CRC-24 and CRC-16 routines and the conversions between bytes and hex text.
 * The CRCs are compared with fixed values, with the rule that a message followed by its own CRC
 * gives zero, and with crcmod running in a Python process. Random buffers reach that process as
 * lines of hex in a temporary file, written by the hex routine under test, so an error there also
 * shows up as a CRC mismatch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/checksum.h"
#include "temp_dir.h"

namespace {

const uint8_t* u8(const char* s) {
    return reinterpret_cast<const uint8_t*>(s);
}

// All three CRCs start from 0 and have no final inversion, which is why empty text gives 0 and the
// CRC-32 of "123456789" is not the familiar zlib value.
TEST(Checksum, CheckValues) {
    struct {
        const char* text;
        uint32_t crc32, crc24, crc16;
    } cases[] = {
        {"123456789", 0x2DFD2D88u, 0xCDE703u, 0xFEE8u},
        {"abc", 0xCA6598D0u, 0x9FF359u, 0xCADBu},
        {"", 0, 0, 0},
    };
    for (auto& c : cases) {
        int n = static_cast<int>(strlen(c.text));
        // This routine takes the length first; the three below take the pointer first.
        EXPECT_EQ(CalculateBlockCRC32(n, u8(c.text)), c.crc32) << c.text;
        EXPECT_EQ(CalculateCRC32_Vadarod(u8(c.text), n), c.crc32) << c.text;
        EXPECT_EQ(RunCRC24_Auto(u8(c.text), n), c.crc24) << c.text;
        EXPECT_EQ(CalculateBlockCRC16(u8(c.text), n), c.crc16) << c.text;
    }
    // A negative length and a null buffer both give 0 instead of being read.
    EXPECT_EQ(CalculateCRC32_Vadarod(u8("abc"), -1), 0u);
    EXPECT_EQ(CalculateBlockCRC32(3, nullptr), 0u);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(CRC32Value(i), aulCrcTable_Vadarod[i]) << i;
}

TEST(Checksum, Crc24OfAFrameWithItsCrcIsZeroAndTablesRebuild) {
    // An RTCM 3 frame: preamble, 10-bit length, 1005-like payload, then its CRC.
    std::vector<uint8_t> frame = {0xD3, 0x00, 0x06, 0x3E, 0xD0, 0x01, 0x02, 0x03, 0x04};
    uint32_t crc = RunCRC24_Auto(frame.data(), static_cast<int>(frame.size()));
    // The CRC goes in with its most significant byte first. In another order the remainder over
    // the whole frame would not come out as zero.
    frame.push_back(static_cast<uint8_t>(crc >> 16));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    EXPECT_EQ(RunCRC24_Auto(frame.data(), static_cast<int>(frame.size())), 0u);
    // Flips one bit, 0xD0 to 0xC0; a CRC detects any single-bit error.
    frame[4] ^= 0x10;
    EXPECT_NE(RunCRC24_Auto(frame.data(), static_cast<int>(frame.size())), 0u);

    uint32_t table[256];
    // BuildTable24 returns the polynomial it was given and fills the caller's table, which must
    // equal the built-in one byte for byte.
    EXPECT_EQ(BuildTable24(0x1864CFB, table), 0x1864CFBu);
    EXPECT_EQ(0, std::memcmp(table, m_pCrcTable, sizeof(table)));
    EXPECT_EQ(RunCRC24(u8("123456789"), 9, table), 0xCDE703u);
}

// The three CRCs of random buffers against Debian's crcmod, run as a black box.
TEST(Checksum, MatchesCrcmodOnRandomBuffers) {
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "needs /usr/bin/python3 with python3-crcmod";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string in = dir.file("bufs.txt");

    // The fixed seed gives the same buffers on each run, so a reported buffer number can be
    // reproduced.
    std::mt19937 rng(20240607);
    std::vector<std::vector<uint8_t>> bufs;
    for (int len : {1, 2, 3, 7, 64, 255, 1000, 4097}) {
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> b(len);
            for (auto& c : b) c = static_cast<uint8_t>(rng());
            bufs.push_back(b);
        }
    }
    FILE* f = fopen(in.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (auto& b : bufs) {
        // Two digits per byte and a terminator: 4097 bytes need 8195 characters.
        std::vector<char> hex(2 * b.size() + 1);
        ORUByte2HexStr(b.data(), hex.data(), static_cast<int>(b.size()));
        fprintf(f, "%s\n", hex.data());
    }
    // Closing flushes the file; it must happen before Python opens it.
    fclose(f);

    // crcmod wants the polynomial with its top bit written out, so the CRC-32 one has 33 bits.
    // rev=True selects the bit-reflected form, used here for CRC-32 only.
    std::string cmd =
        "/usr/bin/python3 -c \""
        "import sys, crcmod\n"
        "c32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)\n"
        "c24 = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)\n"
        "c16 = crcmod.mkCrcFun(0x18005, initCrc=0, rev=False, xorOut=0)\n"
        "for line in open(sys.argv[1]):\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    print('%08x %06x %04x' % (c32(b), c24(b), c16(b)))\n"
        "\" " +
        in;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t i = 0;
    unsigned a, b, c;
    while (fscanf(p, "%x %x %x", &a, &b, &c) == 3) {
        // Stops before bufs is indexed past its end, should the script print too many lines.
        ASSERT_LT(i, bufs.size());
        const auto& buf = bufs[i];
        int n = static_cast<int>(buf.size());
        EXPECT_EQ(CalculateBlockCRC32(n, buf.data()), a) << "buffer " << i;
        EXPECT_EQ(CalculateCRC32_Vadarod(buf.data(), n), a) << "buffer " << i;
        EXPECT_EQ(RunCRC24_Auto(buf.data(), n), b) << "buffer " << i;
        EXPECT_EQ(CalculateBlockCRC16(buf.data(), n), c) << "buffer " << i;
        ++i;
    }
    EXPECT_EQ(pclose(p), 0);
    // Catches too few lines: if Python fails at once, the loop body never runs and no CRC is
    // compared.
    EXPECT_EQ(i, bufs.size());
}

TEST(Checksum, HexText) {
    const uint8_t two[] = {0x0A, 0xFF};
    char text[8];
    // The fill makes the string check below prove that the routine wrote the terminator itself.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(ORUByte2HexStr(two, text, 2), 4);
    EXPECT_STREQ(text, "0AFF");
    text[0] = 'x';
    // With no bytes nothing is written, not even a terminator.
    EXPECT_EQ(ORUByte2HexStr(two, text, 0), 0);
    EXPECT_EQ(text[0], 'x');

    // Non-digits are skipped, and a digit without a partner becomes the high half of a byte: "abc"
    // gives 0xAB and then 0xC0.
    struct {
        const char* text;
        int length;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0a:ff", 5, {0x0A, 0xFF}},
        {"abc", 3, {0xAB, 0xC0}},
        {"g1", 2, {0x10}},
        {"a b", 3, {0xA0, 0xB0}},   // a digit followed by a non-digit takes both positions
        {"1234", 3, {0x12, 0x30}},  // the partner must lie inside the length
        {"zz", 2, {}},
    };
    for (auto& c : cases) {
        uint8_t out[8] = {};
        int n = ORUHexStr2Byte(c.text, out, c.length);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
    }
}

}  // namespace
