/*
 * Tests the word-level navigation decoder: an encoder script produces received messages with the
 * contents expected after decoding, decodemsg works on them in place, and the tests compare all 52
 * bytes or the check marks it leaves. Clean messages are tried in both polarities, then single
 * symbols are flipped to see which words get marked. The BCH check, the small helpers and the
 * count limits of predecodefec are called directly. Random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nav/glonass_hamming.h"
#include "nav/proc_nav.h"
#include "nav_test_util.h"
#include "run_command.h"

namespace {

// The 52 bytes are the 13 message words; b must hold at least that many, since its size is not
// checked.
NavMessage toMsg(const std::vector<uint8_t>& b) {
    NavMessage m{};
    for (int i = 0; i < 52; i++) navMsgSetByte(&m, i, b[i]);
    return m;
}

std::vector<uint8_t> toBytes(const NavMessage& m) {
    std::vector<uint8_t> b(52);
    for (int i = 0; i < 52; i++) b[i] = navMsgByte(&m, i);
    return b;
}

struct Encoded {
    NavMessage msg{};
    // Stays empty for the kinds whose encoder output has no blk line, and the caller then passes
    // null to decodemsg.
    std::vector<uint8_t> block;  // NavIC symbol block
    std::vector<uint8_t> want;
};

// Runs the script and picks out its lines by prefix: msg is the received message, blk the symbol
// block, want the message after decoding. If the script fails, want stays empty, which a size
// check can detect.
Encoded encode(const std::string& kind, const std::vector<uint8_t>& data, int inv, int number) {
    Encoded e;
    const auto lines =
        commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " msg " + kind + " " + toHex(data) +
                     " " + std::to_string(inv) + " " + std::to_string(number));
    for (const auto& l : lines) {
        if (l.rfind("msg ", 0) == 0) e.msg = toMsg(fromHex(l.substr(4)));
        if (l.rfind("blk ", 0) == 0) e.block = fromHex(l.substr(4));
        if (l.rfind("want ", 0) == 0) e.want = fromHex(l.substr(5));
    }
    return e;
}

// Every type, both polarities: the encoders' symbols decode to their bits.
TEST(ProcNav, EncodedMessagesDecodeInBothPolarities) {
    std::mt19937 rng(121);
    struct Kind {
        const char* name;
        int bytes;
    } kinds[] = {{"lnav", 30}, {"bds1", 38}, {"bds2", 38}, {"glo", 11}, {"gal", 15}, {"irn", 33}};
    for (const auto& k : kinds) {
        for (int inv = 0; inv < 2; inv++) {
            for (int trial = 0; trial < 2; trial++) {
                std::vector<uint8_t> data(k.bytes);
                for (auto& b : data) b = uint8_t(rng());
                if (std::string(k.name) == "lnav") data[0] = 0x8B;  // the preamble starts with 1
                if (std::string(k.name).rfind("bds", 0) == 0) {
                    // 0xE2 supplies the first eight preamble bits; the mask and 0x40 force the
                    // next three to 010 and keep five random bits.
                    data[0] = 0xE2;
                    data[1] = (data[1] & 0x1F) | 0x40;  // preamble 11100010010
                }
                if (std::string(k.name) == "glo") data[0] &= 0x7F;  // idle bit 0
                Encoded e = encode(k.name, data, inv, 7);
                // Stops before comparing when the script gave no usable output.
                ASSERT_EQ(e.want.size(), 52u) << k.name;
                EXPECT_EQ(decodemsg(&e.msg, e.block.empty() ? nullptr : e.block.data()), 0);
                // Comparing hex text makes a failure print both messages in full.
                EXPECT_EQ(toHex(toBytes(e.msg)), toHex(e.want)) << k.name << " inverted " << inv;
            }
        }
    }
}

std::vector<uint8_t> lnavData(std::mt19937& rng) {
    std::vector<uint8_t> d(30);
    for (auto& b : d) b = uint8_t(rng());
    d[0] = 0x8B;
    return d;
}

// A flipped data bit marks its own word; a flipped D29 or D30 the next word too.
TEST(ProcNav, LnavParityMarks) {
    std::mt19937 rng(7);
    Encoded e = encode("lnav", lnavData(rng), 0, 3);
    // Symbol k counts from the top bit of words[12] downwards. Word 2 bit 0 is symbol 60, which is
    // bit 3 of words[11]. The message is taken by value, so each case starts from the clean one.
    auto flipSymbol = [](NavMessage m, int k) {
        m.words[12 - k / 32] ^= 1u << (31 - k % 32);
        return m;
    };
    // Bits 28 and 29 are D29 and D30, which enter the parity of the following word; hence two
    // failing words in those rows.
    struct Case {
        int word;  // 0-9
        int bit;   // 0-29 within the word
        std::vector<int> failing;
    } cases[] = {{2, 0, {2}},     {4, 13, {4}},    {5, 23, {5}}, {3, 24, {3}},
                 {6, 28, {6, 7}}, {7, 29, {7, 8}}, {9, 5, {9}}};
    for (const auto& c : cases) {
        NavMessage m = flipSymbol(e.msg, 30 * c.word + c.bit);
        decodemsg(&m, nullptr);
        for (int w = 0; w < 10; w++) {
            // Bit 30 of words[3 + w] is the failure mark of subframe word w.
            const bool marked = (m.words[3 + w] >> 30) & 1;
            const bool expect = std::find(c.failing.begin(), c.failing.end(), w) != c.failing.end();
            EXPECT_EQ(marked, expect) << "flip word " << c.word << " bit " << c.bit << ", word " << w;
        }
    }
}

// Every BCH(15,11) codeword passes; every single flip fails.
TEST(ProcNav, BchCodewords) {
    int passed = 0, caught = 0;
    for (uint32_t info = 0; info < 2048; info++) {
        // Long division by 0x13, that is x^4 + x + 1, leaves the four check bits. For info 1, 0x10
        // ^ 0x13 is 3, so the codeword is 0x13.
        uint32_t rem = info << 4;
        for (int i = 14; i >= 4; i--)
            if (rem & (1u << i)) rem ^= 0x13u << (i - 4);
        const uint32_t cw = (info << 4) | rem;
        int bits[15];
        for (int i = 0; i < 15; i++) bits[i] = (cw >> (14 - i)) & 1;
        passed += decodebch_b1i(bits);
        for (int f = 0; f < 15; f++) {
            // The flip is undone after the call, so exactly one bit is wrong each time.
            bits[f] ^= 1;
            caught += !decodebch_b1i(bits);
            bits[f] ^= 1;
        }
    }
    EXPECT_EQ(passed, 2048);
    EXPECT_EQ(caught, 2048 * 15);
}

TEST(ProcNav, BeiDouWordFlipsAreMarked) {
    std::mt19937 rng(23);
    std::vector<uint8_t> d(38);
    for (auto& b : d) b = uint8_t(rng());
    d[0] = 0xE2;
    d[1] = (d[1] & 0x1F) | 0x40;
    Encoded e = encode("bds1", d, 0, 9);
    // The word is k / 30, so these symbols hit words 0, 1, 1, 3 and 9. Symbols 35 and 36 are
    // neighbours that fall into different interleaved blocks.
    for (int k : {20, 35, 36, 100, 299}) {  // word 1's checked half, both blocks of later words
        NavMessage m = e.msg;
        m.words[12 - k / 32] ^= 1u << (31 - k % 32);
        decodemsg(&m, nullptr);
        for (int w = 0; w < 10; w++)
            EXPECT_EQ((m.words[3 + w] >> 30) & 1, w == k / 30 ? 1u : 0u) << "symbol " << k << " word " << w;
    }
}

// The checks as written: a flipped check bit (one sum and the overall parity) fails; a flipped
// bit that lies in six of the seven sums passes this decoder's rule.
TEST(ProcNav, GlonassStringChecks) {
    std::mt19937 rng(20);
    std::vector<uint8_t> d(11);
    for (auto& b : d) b = uint8_t(rng());
    d[0] &= 0x7F;
    Encoded e = encode("glo", d, 0, 100);
    NavMessage clean = e.msg;
    decodemsg(&clean, nullptr);
    // The GLONASS flag has the opposite sense of the word marks: 1 means the string passed.
    EXPECT_EQ((clean.words[3] >> 24) & 1, 1u);
    // string bit i is b(85 - i); b1 (a check bit) is string bit 84
    int sixBit = -1;
    // Looks for a data bit that occurs in six sums. If there is none, sixBit stays -1 and the last
    // check is skipped.
    for (int b = 9; b <= 85 && sixBit < 0; b++) {
        int n = 0;
        for (const auto& s : glonass_hamming::kSums)
            for (int x : s) n += x == b;
        if (n == 6) sixBit = 85 - b;
    }
    struct Case {
        int stringBit;
        int pass;
    } cases[] = {{84, 0}, {80, 0}, {40, 0}};
    auto flipChip = [](NavMessage m, int stringBit) {
        // relative code: flipping bit j flips chip 2j and every later first chip; flip the
        // chips of bit j and j + 1 instead so that only string bit j changes.
        for (int k = 2 * stringBit; k < 170; k += 2) m.words[12 - k / 32] ^= 1u << (31 - k % 32);
        // Both loops together invert every chip from 2 * stringBit to 169: chips 168 and 169 for
        // bit 84. Later bits keep their relation to the bit before them and so their value.
        for (int k = 2 * stringBit + 1; k < 170; k += 2) m.words[12 - k / 32] ^= 1u << (31 - k % 32);
        return m;
    };
    for (auto c : cases) {
        NavMessage m = flipChip(e.msg, c.stringBit);
        decodemsg(&m, nullptr);
        EXPECT_EQ(int((m.words[3] >> 24) & 1), c.pass) << "string bit " << c.stringBit;
    }
    if (sixBit >= 0) {
        NavMessage m = flipChip(e.msg, sixBit);
        decodemsg(&m, nullptr);
        EXPECT_EQ((m.words[3] >> 24) & 1, 1u) << "string bit " << sixBit;
    }
}

TEST(ProcNav, NavIcWithoutSyncIsMarkedAndOtherTypesStay) {
    std::vector<uint8_t> d(33, 0x5A);
    Encoded e = encode("irn", d, 0, 4);
    auto blk = e.block;
    // Damages the first sync byte only. The result must be the failure mark in the top bit of
    // words[11] and 33 cleared data bytes.
    blk[0] = 0x12;
    NavMessage m = e.msg;
    decodemsg(&m, blk.data());
    EXPECT_EQ(m.words[11] >> 31, 1u);
    for (int i = 12; i < 45; i++) EXPECT_EQ(navMsgByte(&m, i), 0) << i;
    NavMessage none = e.msg;
    decodemsg(&none, nullptr);
    EXPECT_EQ(none.words[11] >> 31, 1u);
    // a corrupted block fails its CRC
    auto bad = e.block;
    // Inverts 80 consecutive symbols but leaves the sync bytes intact, so the failure arises in
    // decoding and not in the sync test.
    for (int i = 10; i < 20; i++) bad[i] ^= 0xFF;
    NavMessage c = e.msg;
    decodemsg(&c, bad.data());
    EXPECT_EQ(c.words[11] >> 31, 1u);

    for (uint8_t type : {28, 27, 2, 0, 255}) {
        NavMessage t{};
        // Fills every word with a different nonzero pattern, so any change would show; the type
        // byte is set before the copy is taken.
        for (int i = 0; i < 13; i++) t.words[i] = 0x9E3779B9u * (i + 1);
        navMsgSetByte(&t, 7, type);
        NavMessage before = t;
        EXPECT_EQ(decodemsg(&t, nullptr), 0);
        EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << int(type);
    }
}

TEST(ProcNav, HelpersNothingCalls) {
    // Note that clz_f gives 31 for 0 as well as for 1, so its result alone does not tell them
    // apart.
    struct {
        uint32_t v, r;
        int clz;
    } bits[] = {{0, 0, 31}, {1, 0x80000000u, 31}, {0x80000000u, 1, 0}, {0x00F00000u, 0x00000F00u, 8}};
    for (auto c : bits) {
        EXPECT_EQ(rbit_f(c.v), c.r);
        EXPECT_EQ(clz_f(c.v), c.clz);
    }
    uint8_t man[16];
    // Each bit pair gives one output byte: pair 10 gives 1 and, in the next call, pair 00 gives 0.
    decman(0xAAAAAAAAu, man);
    for (uint8_t b : man) EXPECT_EQ(b, 1);
    decman(0x80000002u, man);
    EXPECT_EQ(man[0], 1);
    EXPECT_EQ(man[15], 1);
    EXPECT_EQ(man[7], 0);

    int src[6] = {0, 1, 2, 3, 4, 5}, dst[6] = {};
    interleave(src, 2, 3, dst);  // dst[i * 3 + j] = src[j * 2 + i]
    const int want[6] = {0, 2, 4, 1, 3, 5};
    for (int i = 0; i < 6; i++) EXPECT_EQ(dst[i], want[i]);
    int big[4] = {7, 7, 7, 7};
    // 30 x 21 is 630. The call must return before touching its arrays, which are far smaller than
    // that.
    interleave(src, 30, 21, big);  // above 600: nothing
    EXPECT_EQ(big[0], 7);

    // paritycheck_l1ca: an all-zero word after D29* = D30* = 0 passes, a lone data bit fails.
    EXPECT_EQ(paritycheck_l1ca(0), 1);
    EXPECT_EQ(paritycheck_l1ca(1u << 2), 0);
    uint32_t out = 0;
    EXPECT_EQ(decodeword_bi1(0, 1, &out), 1);
    EXPECT_EQ(decodeword_bi1(1, 0, &out), 0);
    uint32_t three[3] = {};
    EXPECT_EQ(paritycheck_Hamming(three), 1);
}

// Counts taken from message bytes 9-11 never take the decoder past its arrays.
TEST(ProcNav, PredecodefecBoundsItsCounts) {
    NavWorkCopy w{};
    w.type = 28;
    w.vit = create_viterbi27_port(750);
    w.scratchSize = kFecScratchBytes;
    // Allocated at exactly the declared size; w holds only a raw pointer, so the vector has to
    // outlive the calls.
    std::vector<uint8_t> scratch(kFecScratchBytes, 1);
    w.scratch = scratch.data();
    std::vector<uint8_t> out(200, 0xAB);
    struct {
        uint16_t n10;
        int8_t n9;
        int rc;
    } cases[] = {{100, 0, 0}, {1500, 12, 0}, {1510, 6, -1}, {0xFFFF, 0, -1}, {1000, -128, 0}, {0, -10, -1}};
    // Adding the two counts gives 100, 1512 and 872 for the accepted cases, and 1516, 65535 and
    // -10 for the refused ones.
    for (auto c : cases) {
        std::fill(scratch.begin(), scratch.end(), 1);
        w.arg10 = c.n10;
        w.arg9 = c.n9;
        EXPECT_EQ(predecodefec(&w, out.data()), c.rc) << c.n10 << " " << int(c.n9);
    }
    w.type = 33;
    EXPECT_EQ(predecodefec(&w, out.data()), -1);
    // The test created the Viterbi decoder and has to release it itself.
    delete_viterbi27_port(w.vit);
}

}  // namespace
