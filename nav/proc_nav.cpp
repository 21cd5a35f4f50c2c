// Navigation word decoding per signal: GPS/QZSS parity, BeiDou BCH, GLONASS
// relative code and Hamming check, Galileo and NavIC de-interleaving and Viterbi
// decoding, the NavIC CRC.
#include "nav/proc_nav.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "nav/glonass_hamming.h"

uint8_t navMsgByte(const NavMessage* msg, int i) {
    return static_cast<uint8_t>(msg->words[i / 4] >> (8 * (i % 4)));
}

void navMsgSetByte(NavMessage* msg, int i, uint8_t v) {
    const int sh = 8 * (i % 4);
    msg->words[i / 4] = (msg->words[i / 4] & ~(0xFFu << sh)) | (static_cast<uint32_t>(v) << sh);
}

namespace {

int parity(uint32_t x) {
    return std::popcount(x) & 1;
}

// Symbol k (0-319) of the working copy.
int symbolAt(const NavWorkCopy* w, int k) {
    return (w->in[k / 32] >> (31 - k % 32)) & 1u;
}

// Navigation word i (0-9) of a GPS/BeiDou symbol stream with D29/D30 of the word
// before it in bits 31-30.
uint32_t alignedWord(const NavWorkCopy* w, int i) {
    uint32_t v = w->in[i] >> (2 * i + 2);
    if (i > 0) v |= w->in[i - 1] << (30 - 2 * i);
    return v;
}

// Data bits (1-24) of the six parity equations, in the reversed word order of
// paritycheck_l1ca: bit 0 D29*, bit 1 D30*, bit 1 + n the data bit dn, bit 25 + k Dk+24.
constexpr uint32_t lnavMask(bool d29, std::initializer_list<int> d, int parityBit) {
    uint32_t m = d29 ? 1u : 2u;
    for (int n : d) m |= 1u << (1 + n);
    return m | (1u << (25 + parityBit));
}

constexpr uint32_t kLnavMasks[6] = {
    lnavMask(true, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}, 1),
    lnavMask(false, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}, 2),
    lnavMask(true, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}, 3),
    lnavMask(false, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}, 4),
    lnavMask(false, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, 5),
    lnavMask(true, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}, 6),
};

// Remainder of a 15-bit block (first bit the coefficient of x^14) by x^4 + x + 1.
uint32_t bchSyndrome(uint32_t block) {
    for (int i = 14; i >= 4; i--)
        if (block & (1u << i)) block ^= 0x13u << (i - 4);
    return block & 0xFu;
}

void complementAll(NavWorkCopy* w) {
    for (uint32_t& x : w->in) x = ~x;
}

}  // namespace

int paritycheck_l1ca(uint32_t v) {
    for (uint32_t m : kLnavMasks)
        if (parity(v & m)) return 0;
    return 1;
}

int decode_l1ca(NavWorkCopy* w) {
    if (symbolAt(w, 0) == 0) complementAll(w);
    for (int i = 0; i < 10; i++) {
        uint32_t v = alignedWord(w, i);
        if (i == 0) v &= 0x3FFFFFFFu;  // no word before the TLM word
        if (v & 0x40000000u) v ^= 0x3FFFFFC0u;
        const int ok = paritycheck_l1ca(rbit_f(v));
        w->out[i] = (v & 0x3FFFFFFFu) | (ok ? 0u : 0x40000000u);
    }
    w->writeWords = 10;
    return 0;
}

int decodebch_b1i(const int* bits) {
    uint32_t block = 0;
    for (int i = 0; i < 15; i++) block = (block << 1) | (bits[i] & 1);
    return bchSyndrome(block) == 0;
}

int decodeword_bi1(uint32_t word, int interleaved, uint32_t* out) {
    word &= 0x3FFFFFFFu;
    if (!interleaved) {
        if (out) *out = word;
        return bchSyndrome(word & 0x7FFFu) == 0;
    }
    uint32_t b = 0, a = 0;
    for (int k = 0; k < 15; k++) {
        b = (b << 1) | ((word >> (29 - 2 * k)) & 1u);
        a = (a << 1) | ((word >> (28 - 2 * k)) & 1u);
    }
    if (out) *out = ((b >> 4) << 19) | ((a >> 4) << 8) | ((b & 0xFu) << 4) | (a & 0xFu);
    return bchSyndrome(b) == 0 && bchSyndrome(a) == 0;
}

int decode_b1i(NavWorkCopy* w) {
    if (symbolAt(w, 0) == 0) complementAll(w);
    for (int i = 0; i < 10; i++) {
        uint32_t out = 0;
        const int ok = decodeword_bi1(alignedWord(w, i), i > 0, &out);
        w->out[i] = out | (ok ? 0u : 0x40000000u);
    }
    w->writeWords = 10;
    return 0;
}

int paritycheck_Hamming(const uint32_t* words) {
    int sums = 0;
    for (int k = 0; k < 7; k++) {
        uint32_t x = 0;
        for (int j = 0; j < 3; j++) {
            const auto& m = glonass_hamming::kMasks[k];
            const uint32_t mw = (uint32_t(m[4 * j]) << 24) | (uint32_t(m[4 * j + 1]) << 16) |
                                (uint32_t(m[4 * j + 2]) << 8) | m[4 * j + 3];
            x ^= words[j] & mw;
        }
        sums += parity(x);
    }
    const int overall = parity(words[0]) ^ parity(words[1]) ^ parity(words[2] & 0xFFFFF800u);
    // As the rule is written for this decoder: all sums 0 with an even overall parity, or
    // six of the seven sums set with an odd one.
    return (sums == 0 && overall == 0) || (sums == 6 && overall == 1);
}

int decode_g1(NavWorkCopy* w) {
    if (symbolAt(w, 199) == 1) complementAll(w);
    uint32_t bits[3] = {0, 0, 0};
    for (int j = 0; j < 96; j++) {
        const int b = symbolAt(w, 2 * j) ^ (j > 0 ? symbolAt(w, 2 * j - 2) : 0);
        if (b) bits[j / 32] |= 1u << (31 - j % 32);
    }
    const int ok = paritycheck_Hamming(bits);
    // The 85 string bits: 0-20 in word 3 bits 20-0, 21-52 in word 4, 53-84 in word 5.
    w->out[0] = (ok ? 1u << 24 : 0u) | (bits[0] >> 11);
    w->out[1] = (bits[0] << 21) | (bits[1] >> 11);
    w->out[2] = (bits[1] << 21) | (bits[2] >> 11);
    w->writeWords = 3;
    return 0;
}

int decode_e1b(NavWorkCopy* w) {
    w->nbytes = 15;
    if (!w->vit) {
        // No decoder: an alert page, which the dispatch drops.
        memset(w->bytes, 0, 15);
        w->bytes[0] = 0x40;
        return -1;
    }
    if (((w->in[1] >> 4) & 0x3FFu) == 0x29Fu) complementAll(w);
    uint8_t soft[240];
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 30; c++) {
            const int k = 8 * c + r;
            const int bit = symbolAt(w, 60 + 30 * r + c);
            soft[k] = (bit ^ (k & 1)) ? 255 : 0;
        }
    uint8_t out[16] = {};
    init_viterbi27_port(w->vit, 0);
    if (update_viterbi27_blk_port(w->vit, soft, 120) != 0 ||
        chainback_viterbi27_port(w->vit, out, 114, 0) != 0) {
        memset(w->bytes, 0, 15);
        w->bytes[0] = 0x40;
        return -1;
    }
    memcpy(w->bytes, out, 15);
    return 0;
}

int decode_il5(NavWorkCopy* w) {
    w->nbytes = 40;  // bytes 12-51: decoded bytes 12-44, bytes 45-51 zero but the CRC mark
    memset(w->bytes, 0, sizeof w->bytes);
    uint8_t blk[kNavIcSymbolBlock];
    memcpy(blk, w->symbols, sizeof blk);
    bool sync = w->haveSymbols != 0;
    if (sync && blk[0] == 0x14 && blk[1] == 0x6F) {
        blk[0] = 0xEB;
        for (int i = 1; i < kNavIcSymbolBlock; i++) blk[i] = static_cast<uint8_t>(~blk[i]);
    } else if (!(sync && blk[0] == 0xEB && blk[1] == 0x90)) {
        sync = false;
    }
    if (!sync || !w->vit) {
        w->bytes[35] = 0x80;  // message byte 47: bit 31 of word 11, the failure mark
        return -1;
    }
    uint8_t soft[584];
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 73; c++) {
            const int pos = 16 + 73 * r + c;
            soft[8 * c + r] = ((blk[pos / 8] >> (7 - pos % 8)) & 1) ? 255 : 0;
        }
    uint8_t dec[36] = {};
    init_viterbi27_port(w->vit, 0);
    if (update_viterbi27_blk_port(w->vit, soft, 292) != 0 ||
        chainback_viterbi27_port(w->vit, dec, 286, 0) != 0) {
        w->bytes[35] = 0x80;
        return -1;
    }
    // CRC over two zero bits and decoded bits 0-261.
    uint8_t crcIn[33] = {};
    for (int i = 0; i < 262; i++)
        if (getbitu(dec, i, 1)) setbitu(crcIn, i + 2, 1, 1);
    const bool bad = rtk_crc24q(crcIn, 33) != getbitu(dec, 262, 24);
    memcpy(w->bytes, dec, 33);
    if (bad) w->bytes[35] = 0x80;
    return bad ? -1 : 0;
}

int decodenav(NavWorkCopy* w) {
    switch (w->type) {
        case 1:
            return decode_l1ca(w);
        case 9:
            return decode_e1b(w);
        case 20:
        case 21:
            return decode_g1(w);
        case 22:
        case 23:
            return decode_b1i(w);
        case 33:
            return decode_il5(w);
        default:
            return -1;
    }
}

int decodemsg(NavMessage* msg, const uint8_t* symbolBlock) {
    NavWorkCopy w{};
    w.type = navMsgByte(msg, 7);
    w.arg8 = navMsgByte(msg, 8);
    w.arg9 = static_cast<int8_t>(navMsgByte(msg, 9));
    w.arg10 = static_cast<uint16_t>(navMsgByte(msg, 10) | (navMsgByte(msg, 11) << 8));
    for (int k = 0; k < 10; k++) w.in[k] = msg->words[12 - k];
    if (w.type == 33 && symbolBlock) {
        memcpy(w.symbols, symbolBlock, kNavIcSymbolBlock);
        w.haveSymbols = 1;
    }
    if (w.type == 9 || w.type == 28 || w.type == 33) {
        w.vit = create_viterbi27_port(w.type == 9 ? 250 : 750);
        w.scratchSize = w.type == 9 ? kGalScratchBytes : kFecScratchBytes;
        w.scratch = static_cast<uint8_t*>(calloc(static_cast<size_t>(w.scratchSize), 1));
    }
    decodenav(&w);
    for (int i = 0; i < w.writeWords; i++) msg->words[3 + i] = w.out[i];
    for (int i = 0; i < w.nbytes; i++) navMsgSetByte(msg, 12 + i, w.bytes[i]);
    delete_viterbi27_port(w.vit);
    free(w.scratch);
    return 0;
}

void interleave(const int* src, int rows, int cols, int* dst) {
    if (!src || !dst || rows <= 0 || cols <= 0 || rows * cols > 600) return;
    int tmp[600];
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) tmp[i * cols + j] = src[j * rows + i];
    memcpy(dst, tmp, sizeof(int) * static_cast<size_t>(rows * cols));
}

int predecodefec(NavWorkCopy* w, uint8_t* out) {
    if (!w || (w->type != 27 && w->type != 28)) return -1;
    if (!w->vit || !w->scratch || !out) return -1;
    const int steps = (static_cast<int>(w->arg10) + w->arg9) / 2;
    const int nbits = w->arg10 / 2;
    // Counts taken from the message: refuse any that would read past the symbol array
    // or the decoder's decision array.
    if (steps < 0 || 2 * steps > w->scratchSize || steps > w->vit->capacity + 6 || nbits > w->vit->capacity)
        return -1;
    init_viterbi27_port(w->vit, 0);
    for (int i = 0; i < 2 * steps; i++) w->scratch[i] = w->scratch[i] == 1 ? 0 : 255;
    if (update_viterbi27_blk_port(w->vit, w->scratch, steps) != 0) return -1;
    return chainback_viterbi27_port(w->vit, out, nbits, 0);
}

void decman(uint32_t word, uint8_t* out16) {
    for (int i = 0; i < 16; i++) out16[i] = static_cast<uint8_t>((word >> (31 - 2 * i)) & 1u);
}

uint32_t rbit_f(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; i++, v >>= 1) r = (r << 1) | (v & 1u);
    return r;
}

int clz_f(uint32_t v) {
    return v == 0 ? 31 : std::countl_zero(v);
}
