/*
 * Computes 16, 24 and 32-bit CRCs over byte blocks and converts bytes to and from hexadecimal
 * text. The lookup tables are built at compile time by the bitwise step functions and exposed
 * through references, so there is no set-up call and no changing state. The 32-bit CRC runs lowest
 * bit first, the other two highest bit first. Each CRC starts at 0 and has no final inversion; a
 * null data pointer also yields 0, so callers cannot tell it from a real zero.
 */
#include "runtime/checksum.h"

namespace {

constexpr uint32_t kCrc32Poly = 0xEDB88320u;
constexpr uint32_t kCrc24QPoly = 0x1864CFBu;
constexpr uint16_t kCrc16Poly = 0x8005u;

constexpr uint32_t crc32Steps(uint32_t v) {
    for (int i = 0; i < 8; ++i) v = (v & 1u) ? (v >> 1) ^ kCrc32Poly : v >> 1;
    return v;
}

// Shifts the byte out through bit 24. Entry 1 reaches 0x1000000 on the eighth shift, and the XOR
// leaves 0x864CFB. The final mask makes a polynomial given without bit 24 produce the same table.
constexpr uint32_t crc24Entry(uint32_t i, uint32_t poly) {
    uint32_t v = i << 16;
    for (int k = 0; k < 8; ++k) {
        v <<= 1;
        if (v & 0x1000000u) v ^= poly;
    }
    return v & 0xFFFFFFu;
}

constexpr uint16_t crc16Entry(uint32_t i) {
    uint32_t v = i << 8;
    for (int k = 0; k < 8; ++k) v = (v & 0x8000u) ? (v << 1) ^ kCrc16Poly : v << 1;
    return static_cast<uint16_t>(v);
}

struct Tables {
    uint32_t crc24[256];
    uint16_t crc16[256];
    uint32_t crc32[256];
};

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        t.crc24[i] = crc24Entry(i, kCrc24QPoly);
        t.crc16[i] = crc16Entry(i);
        t.crc32[i] = crc32Steps(i);
    }
    return t;
}

constexpr Tables kTables = makeTables();
static_assert(kTables.crc32[1] == 0x77073096u && kTables.crc24[1] == 0x864CFBu &&
              kTables.crc16[1] == 0x8005u);

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const uint32_t (&m_pCrcTable)[256] = kTables.crc24;
const uint16_t (&m_pCRC16_8005)[256] = kTables.crc16;
const uint32_t (&aulCrcTable_Vadarod)[256] = kTables.crc32;

uint32_t CRC32Value(uint32_t value) {
    return crc32Steps(value);
}

uint32_t CalculateBlockCRC32(uint32_t length, const uint8_t* data) {
    if (!data) return 0;
    uint32_t crc = 0;
    // Works bit by bit but gives the same result as the table version: the single byte 0x01 yields
    // 0x77073096 in both.
    for (uint32_t i = 0; i < length; ++i) crc = crc32Steps((crc ^ data[i]) & 0xFFu) ^ (crc >> 8);
    return crc;
}

uint32_t CalculateCRC32_Vadarod(const uint8_t* data, int length) {
    if (!data || length < 1) return 0;
    uint32_t crc = 0;
    for (int i = 0; i < length; ++i) crc = aulCrcTable_Vadarod[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

uint32_t RunCRC24(const uint8_t* data, int length, const uint32_t* table) {
    if (!data || !table) return 0;
    uint32_t crc = 0;
    // Masking to 24 bits keeps crc >> 16 a single byte for the next index.
    for (int i = 0; i < length; ++i) crc = (table[(data[i] ^ (crc >> 16)) & 0xFFu] ^ (crc << 8)) & 0xFFFFFFu;
    return crc;
}

uint32_t RunCRC24_Auto(const uint8_t* data, int length) {
    return RunCRC24(data, length, m_pCrcTable);
}

uint32_t BuildTable24(uint32_t polynomial, uint32_t* table) {
    if (table) {
        for (uint32_t i = 0; i < 256; ++i) table[i] = crc24Entry(i, polynomial);
    }
    return polynomial;
}

uint16_t CalculateBlockCRC16(const uint8_t* data, int length) {
    if (!data) return 0;
    uint16_t crc = 0;
    for (int i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(m_pCRC16_8005[(data[i] ^ (crc >> 8)) & 0xFFu] ^ (crc << 8));
    }
    return crc;
}

// Needs 2 * n + 1 characters in text; the returned count leaves out the terminator.
int ORUByte2HexStr(const uint8_t* bytes, char* text, int n) {
    if (!bytes || !text || n <= 0) return 0;
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * n] = 0;
    return 2 * n;
}

// Skips other characters before a pair, but one in second place counts as 0 and is consumed: "1A
// 2" gives 0x1A, 0x20. The output can need (length + 1) / 2 bytes.
int ORUHexStr2Byte(const char* text, uint8_t* bytes, int length) {
    if (!text || !bytes) return 0;
    int out = 0;
    int i = 0;
    while (i < length) {
        int hi = hexValue(text[i]);
        if (hi < 0) {
            ++i;
            continue;
        }
        int lo = i + 1 < length ? hexValue(text[i + 1]) : -1;
        bytes[out++] = static_cast<uint8_t>((hi << 4) | (lo < 0 ? 0 : lo));
        i += 2;
    }
    return out;
}
