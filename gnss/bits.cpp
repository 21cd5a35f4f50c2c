// Bit fields, CRCs and navigation-word parity.
#include "gnss/bits.h"

#include <array>
#include <bit>

#include "runtime/trace.h"

namespace {

// Slice-by-8 tables of CRC-24Q (polynomial 0x864CFB, initial value 0): table k holds the CRC of one
// byte followed by k zero bytes, so eight bytes go in one step.
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrc24qTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 16;
        // Bits shifted above bit 23 are not cleared in the loop; the test looks at bit 23 alone
        // and the mask below drops the rest.
        for (int j = 0; j < 8; j++) c = (c & 0x800000u) ? ((c << 1) ^ 0x864CFBu) : (c << 1);
        t[0][i] = c & 0xFFFFFFu;
    }
    for (int k = 1; k < 8; k++)
        for (uint32_t i = 0; i < 256; i++) {
            // Appending a zero byte to the previous table's CRC moves it up by eight bits and
            // folds the byte that falls out back in through table 0.
            uint32_t p = t[k - 1][i];
            t[k][i] = ((p << 8) & 0xFFFFFFu) ^ t[0][p >> 16];
        }
    return t;
}

// Most significant bit first: the byte enters at the top of a 16-bit register, and the cast drops
// what was shifted beyond it.
constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i << 8;
        for (int b = 0; b < 8; b++) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

// Reflected form: the least significant bit leaves first, so the byte enters at the bottom and the
// shifts go right.
constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int b = 0; b < 8; b++) crc = (crc & 1u) ? ((crc >> 1) ^ 0xEDB88320u) : (crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc24q = makeCrc24qTables();
constexpr auto kCrc16 = makeCrc16Table();
constexpr auto kCrc32 = makeCrc32Table();

// Parity masks D25..D30 over the 32-bit word layout.
constexpr uint32_t kParityMask[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                     0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};

// Shifting once per mask puts D25 at bit 5 and D30 at bit 0, the layout of the low six bits of a
// word. The masks have those six bits clear, so received parity does not affect the result. Data
// bits must already be in their uninverted form.
uint32_t parityOf(uint32_t word) {
    uint32_t parity = 0;
    for (uint32_t mask : kParityMask) parity = (parity << 1) | (std::popcount(word & mask) & 1u);
    return parity;
}

}  // namespace

uint32_t getbitu(const uint8_t* buff, int pos, int len) {
    if (len < 1 || pos < 0 || !buff) return 0;
    // 64 bits, so that adding len - 32 to a large pos cannot overflow.
    int64_t p = pos;
    if (len > 32) {  // only the last 32 bits of a longer field remain
        p += len - 32;
        len = 32;
    }
    const uint8_t* b = buff + (p >> 3);
    int lead = static_cast<int>(p & 7);
    // Example: pos 6, len 4 gives lead 6 and two bytes; the 16 bits are shifted right by 16 - 6 -
    // 4 = 6 and masked to four. The caller must ensure these bytes exist.
    int nbytes = (lead + len + 7) >> 3;  // 1..5
    uint64_t acc = 0;
    for (int i = 0; i < nbytes; i++) acc = (acc << 8) | b[i];
    acc >>= nbytes * 8 - lead - len;
    return static_cast<uint32_t>(acc & ((uint64_t{1} << len) - 1));
}

int32_t getbits(const uint8_t* buff, int pos, int len) {
    uint32_t bits = getbitu(buff, pos, len);
    // A 32-bit field already carries its sign, and shifting by 32 below would be undefined.
    // Shorter fields are extended: 11111 in 5 bits becomes -1.
    if (len < 1 || len >= 32 || !(bits & (1u << (len - 1)))) return static_cast<int32_t>(bits);
    return static_cast<int32_t>(bits | (~0u << len));
}

void setbitu(uint8_t* buff, int pos, int len, uint32_t data) {
    if (len < 1 || len > 32 || pos < 0 || !buff) return;
    uint8_t* b = buff + (pos >> 3);
    int lead = pos & 7;
    int nbytes = (lead + len + 7) >> 3;
    int shift = nbytes * 8 - lead - len;
    // Bits outside the field are preserved, and bits of data above len are dropped.
    uint64_t mask = ((uint64_t{1} << len) - 1) << shift;
    uint64_t value = (static_cast<uint64_t>(data) << shift) & mask;
    for (int i = nbytes - 1; i >= 0; i--) {
        uint8_t m = static_cast<uint8_t>(mask);
        b[i] = static_cast<uint8_t>((b[i] & ~m) | (static_cast<uint8_t>(value) & m));
        mask >>= 8;
        value >>= 8;
    }
}

void setbits(uint8_t* buff, int pos, int len, int32_t data) {
    if (len < 1 || len > 32) return;
    uint32_t u = static_cast<uint32_t>(data);
    uint32_t sign = 1u << (len - 1);
    // Forces the field's top bit to the sign of data, so a value too large for the field loses
    // bits but keeps its sign: 20 in 5 bits is stored as 00100, which reads back as 4.
    u = data < 0 ? (u | sign) : (u & ~sign);
    setbitu(buff, pos, len, u);
}

uint32_t rtk_crc32(const uint8_t* buff, int len) {
    trace(4, "rtk_crc32: len=%d\n", len);
    uint32_t crc = 0;
    if (!buff) return 0;
    for (int i = 0; i < len; i++) crc = (crc >> 8) ^ kCrc32[(crc ^ buff[i]) & 0xFFu];
    return crc;
}

uint32_t rtk_crc24q(const uint8_t* buff, int len) {
    trace(4, "rtk_crc24q: len=%d\n", len);
    uint32_t crc = 0;
    if (!buff) return 0;
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint8_t* p = buff + i;
        // The 24-bit register is folded into the first three bytes. p[0] has seven bytes after it
        // and so uses table 7, down to table 0 for p[7].
        crc = kCrc24q[7][p[0] ^ (crc >> 16)] ^ kCrc24q[6][p[1] ^ ((crc >> 8) & 0xFF)] ^
              kCrc24q[5][p[2] ^ (crc & 0xFF)] ^ kCrc24q[4][p[3]] ^ kCrc24q[3][p[4]] ^ kCrc24q[2][p[5]] ^
              kCrc24q[1][p[6]] ^ kCrc24q[0][p[7]];
    }
    // Handles the last 0 to 7 bytes. The mask keeps crc within 24 bits, so the index stays below
    // 256.
    for (; i < len; i++) crc = ((crc << 8) & 0xFFFFFFu) ^ kCrc24q[0][(crc >> 16) ^ buff[i]];
    return crc;
}

uint16_t rtk_crc16(const uint8_t* buff, int len) {
    trace(4, "rtk_crc16: len=%d\n", len);
    uint16_t crc = 0;
    if (!buff) return 0;
    for (int i = 0; i < len; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ buff[i]) & 0xFFu]);
    return crc;
}

int decode_word(uint32_t word, uint8_t* data) {
    trace(5, "decodeword: word=%08x\n", word);
    // Bit 30 is D30* of the previous word; when set, the data bits 29-6 arrive inverted and are
    // restored before the parity check.
    if (word & 0x40000000u) word ^= 0x3FFFFFC0u;
    if (parityOf(word) != (word & 0x3Fu)) return 0;
    // data is written only after the parity has matched, and may be null to check a word without
    // extracting it.
    if (data) {
        data[0] = static_cast<uint8_t>(word >> 22);
        data[1] = static_cast<uint8_t>(word >> 14);
        data[2] = static_cast<uint8_t>(word >> 6);
    }
    return 1;
}

int encode_word(uint32_t data, uint32_t* word) {
    trace(5, "encodeword: word=%08x\n", data);
    // The previous D29*/D30* sit in bits 31/30 once the data is shifted into place.
    uint32_t w = (data & 0x03FFFFFFu) << 6;
    // Parity is computed over the uninverted data, as decode_word checks it. Bits 31 and 30 of the
    // result stay clear, so the previous word's bits have to be added before passing it to
    // decode_word.
    uint32_t out = ((data & 0xFFFFFFu) << 6) | parityOf(w);
    if (data & 0x1000000u) out ^= 0x3FFFFFC0u;
    if (word) *word = out;
    return 1;
}
