/*
 * Tests a rate 1/2, constraint length 7 Viterbi decoder against symbols from a separate Python
 * encoder and against fixed vectors. A message becomes hard symbols of 0 or 255, then passes
 * through init, update and chain-back, in that order, and the packed bytes must equal what was
 * sent. Further tests cover ties between paths, the limits of the decision array, null arguments
 * and the branch and parity tables. Those tables are global, so the test that changes the
 * polynomials sets them back before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nav/viterbi27.h"
#include "nav_test_util.h"
#include "run_command.h"

namespace {

// Coded symbols (with six tail bits) of the bits, from the Python encoder.
std::vector<uint8_t> pythonSymbols(const std::vector<uint8_t>& bytes, int nbits, bool gal) {
    const auto lines = commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " conv " +
                                    toHex(bytes) + " " + std::to_string(nbits) + (gal ? " gal" : ""));
    std::vector<uint8_t> soft;
    // Output of any other shape gives an empty vector, which the caller's size assertion turns
    // into a failure before anything is decoded.
    if (lines.size() != 1) return soft;
    for (size_t k = 0; k < lines[0].size(); k++) {
        int bit = lines[0][k] - '0';
        if (gal && (k & 1)) bit ^= 1;  // the decoder's callers undo the inverted generator
        soft.push_back(bit ? 255 : 0);
    }
    return soft;
}

// The caller must supply 2 * (nbits + 6) symbols, two per step. The six extra steps run through
// the encoder's zero tail, which brings the path back to state 0, the state the chain-back is told
// to start from. The 0xEE fill makes bytes left unwritten show up in the comparison.
std::vector<uint8_t> decode(Viterbi27Decoder* vp, const std::vector<uint8_t>& soft, int nbits) {
    std::vector<uint8_t> out((nbits + 7) / 8 + 1, 0xEE);
    EXPECT_EQ(init_viterbi27_port(vp, 0), 0);
    EXPECT_EQ(update_viterbi27_blk_port(vp, soft.data(), nbits + 6), 0);
    EXPECT_EQ(chainback_viterbi27_port(vp, out.data(), nbits, 0), 0);
    out.resize((nbits + 7) / 8);
    return out;
}

std::vector<uint8_t> withTailZeros(std::vector<uint8_t> bytes, int nbits) {
    // With 114 bits, 114 % 8 is 2, so byte 14 is masked with 0xC0 and keeps its top two bits.
    // Without the condition, a whole number of bytes would index one past the end.
    if (nbits % 8) bytes[nbits / 8] &= uint8_t(0xFF << (8 - nbits % 8));
    return bytes;
}

// A lone 1 bit followed by six zero tail bits passes through the register, so the seven symbol
// pairs spell out the generator taps, the first generator at even positions and the second at odd
// ones.
TEST(Viterbi, ImpulseResponseIsTheGenerators) {
    for (bool gal : {false, true}) {
        const auto lines = commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " conv 80 1" +
                                        (gal ? " gal" : ""));
        ASSERT_EQ(lines.size(), 1u);
        std::string g1, g2;
        for (int k = 0; k < 7; k++) {
            g1 += lines[0][2 * k];
            g2 += char('0' + ((lines[0][2 * k + 1] - '0') ^ (gal ? 1 : 0)));
        }
        EXPECT_EQ(g1, "1111001");  // 171 octal
        EXPECT_EQ(g2, "1011011");  // 133 octal
    }
}

TEST(Viterbi, RandomMessagesWithAndWithoutSymbolErrors) {
    std::mt19937 rng(28);
    Viterbi27Decoder* gal = create_viterbi27_port(250);
    Viterbi27Decoder* irn = create_viterbi27_port(750);
    ASSERT_TRUE(gal && irn);
    struct Case {
        Viterbi27Decoder* vp;
        int nbits;
        bool inverted;
    } cases[] = {{gal, 114, true}, {gal, 114, false}, {irn, 286, false}};
    for (const auto& c : cases) {
        for (int trial = 0; trial < 6; trial++) {
            std::vector<uint8_t> msg((c.nbits + 7) / 8);
            for (auto& b : msg) b = uint8_t(rng());
            msg = withTailZeros(msg, c.nbits);
            auto soft = pythonSymbols(msg, c.nbits, c.inverted);
            ASSERT_EQ(soft.size(), size_t(2 * (c.nbits + 6)));
            EXPECT_EQ(decode(c.vp, soft, c.nbits), msg) << "clean, bits " << c.nbits;
            // one error, then two errors far apart
            auto one = soft;
            // For 240 symbols e1 is 0 to 119 and e2 lies 100 to 119 further on, so e2 is at most
            // 238 and stays inside the block. XOR with 255 flips a hard symbol in either
            // direction.
            const size_t e1 = rng() % (soft.size() / 2);
            one[e1] ^= 255;
            EXPECT_EQ(decode(c.vp, one, c.nbits), msg) << "one error at " << e1;
            auto two = one;
            const size_t e2 = e1 + soft.size() / 2 - 1 - rng() % 20;
            two[e2] ^= 255;
            EXPECT_EQ(decode(c.vp, two, c.nbits), msg) << "errors at " << e1 << ", " << e2;
        }
    }
    delete_viterbi27_port(gal);
    delete_viterbi27_port(irn);
}

// Noisy Galileo-sized blocks (120 bit steps of hard symbols, 1 bit each here, the
// first symbol in the most significant bit) where equal path metrics meet: a tie
// keeps the path from state i, and the decoded bytes (from an independent
// decoder of the same rule) depend on it, whichever rule happens to recover more
// of the bits that were sent.
TEST(Viterbi, EqualMetricsKeepThePathFromTheLowerState) {
    const struct {
        const char* symbols;  // 240 bits
        const char* decoded;  // 114 bits
    } blocks[] = {
        {"d917d65407452ae1f7a74e2c03590bbb9e78d047b38733cf50ee686599bc", "f1e273d73ec668dc62abaeff7c1f80"},
        {"187886f92546173cb208b77a5947981de33912b5491cbe6f7fcbfb0cd21c", "3604b73a8c9e1480ac35b65cc04880"},
        {"b8a1ba177f7284027105f3e9c3a3ef77016e22b88a60a2e01e167e35856b", "5eb27521355bbb271b1690eec34bc0"},
    };
    Viterbi27Decoder* vp = create_viterbi27_port(250);
    ASSERT_NE(vp, nullptr);
    for (const auto& b : blocks) {
        const std::vector<uint8_t> packed = fromHex(b.symbols);
        std::vector<uint8_t> soft;
        // The byte 0xd9 is 11011001 and becomes 255, 255, 0, 255, 255, 0, 0, 255.
        for (int k = 0; k < 240; k++) soft.push_back((packed[k / 8] >> (7 - k % 8)) & 1 ? 255 : 0);
        for (auto update : {update_viterbi27_blk_port, update_viterbi27_blk_loop}) {
            // The 114 bits fill 14 bytes and two bits of the fifteenth. All 15 bytes are compared,
            // so the six low bits left over must come out as zero.
            std::vector<uint8_t> out(15, 0xEE);
            ASSERT_EQ(init_viterbi27_port(vp, 0), 0);
            ASSERT_EQ(update(vp, soft.data(), 120), 0);
            ASSERT_EQ(chainback_viterbi27_port(vp, out.data(), 114, 0), 0);
            EXPECT_EQ(toHex(out), b.decoded) << b.symbols;
        }
    }
    delete_viterbi27_port(vp);
}

TEST(Viterbi, InitAndReuse) {
    Viterbi27Decoder* vp = create_viterbi27_port(250);
    ASSERT_NE(vp, nullptr);
    EXPECT_GT(Init.load(), 0);
    EXPECT_EQ(init_viterbi27_port(vp, 5), 0);
    // The start state gets metric 0 and the others 63, so paths from any other state begin at a
    // disadvantage.
    for (int s = 0; s < 64; s++) EXPECT_EQ(vp->metricsA[s], s == 5 ? 0u : 63u);
    std::vector<uint8_t> zeros(240, 0);
    std::vector<uint8_t> out(15, 0xFF);
    // The second round shows that init alone makes a used decoder ready for a new block.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(init_viterbi27_port(vp, 0), 0);
        EXPECT_EQ(update_viterbi27_blk_port(vp, zeros.data(), 120), 0);
        EXPECT_EQ(chainback_viterbi27_port(vp, out.data(), 114, 0), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(15, 0));
    }
    EXPECT_EQ(init_viterbi27_port(nullptr, 0), -1);
    EXPECT_EQ(update_viterbi27_blk_port(nullptr, zeros.data(), 1), -1);
    EXPECT_EQ(chainback_viterbi27_port(nullptr, out.data(), 8, 0), -1);
    uint8_t untouched = 0x5A;
    EXPECT_EQ(chainback_viterbi27_port(vp, &untouched, 0, 0), 0);
    EXPECT_EQ(untouched, 0x5A);
    delete_viterbi27_port(vp);
    delete_viterbi27_port(nullptr);
}

// The decision array holds capacity + 6 entries: a block or a chain-back that would pass it is refused.
TEST(Viterbi, RefusesBlocksBeyondTheDecisionArray) {
    Viterbi27Decoder* vp = create_viterbi27_port(10);
    ASSERT_NE(vp, nullptr);
    std::vector<uint8_t> syms(2 * 40, 255);
    Viterbi27Decision saved[16];
    memcpy(saved, vp->decisions, sizeof saved);
    // Capacity 10 gives 16 entries, so 17 steps are refused as a whole: no decision is written and
    // the position stays at the start.
    EXPECT_EQ(update_viterbi27_blk_port(vp, syms.data(), 17), -1);
    EXPECT_EQ(memcmp(saved, vp->decisions, sizeof saved), 0);
    EXPECT_EQ(vp->current, vp->decisions);
    EXPECT_EQ(update_viterbi27_blk_port(vp, syms.data(), 10), 0);
    EXPECT_EQ(update_viterbi27_blk_port(vp, syms.data(), 7), -1);  // 10 + 7 > 16
    // This fills the array exactly, 10 + 6 = 16, which works only if the refused call left the
    // position at 10.
    EXPECT_EQ(update_viterbi27_blk_port(vp, syms.data(), 6), 0);
    uint8_t out[4] = {};
    // Chaining back 11 bits would need 11 + 6 = 17 entries.
    EXPECT_EQ(chainback_viterbi27_port(vp, out, 11, 0), -1);
    EXPECT_EQ(chainback_viterbi27_port(vp, out, 10, 0), 0);
    // the plain loop and the unrolled butterflies agree
    Viterbi27Decoder* a = create_viterbi27_port(300);
    Viterbi27Decoder* b = create_viterbi27_port(300);
    std::mt19937 rng(5);
    std::vector<uint8_t> rnd(600);
    for (auto& s : rnd) s = (rng() & 1) ? 255 : 0;
    EXPECT_EQ(update_viterbi27_blk_port(a, rnd.data(), 300), 0);
    EXPECT_EQ(update_viterbi27_blk_loop(b, rnd.data(), 300), 0);
    EXPECT_EQ(memcmp(a->decisions, b->decisions, 300 * sizeof(Viterbi27Decision)), 0);
    EXPECT_EQ(memcmp(a->oldMetrics, b->oldMetrics, 64 * 4), 0);
    delete_viterbi27_port(a);
    delete_viterbi27_port(b);
    delete_viterbi27_port(vp);
}

TEST(Viterbi, TablesAndPolynomials) {
    Viterbi27Decoder* vp = create_viterbi27_port(1);
    delete_viterbi27_port(vp);
    uint8_t saved[64];
    memcpy(saved, Branchtab27, 64);
    EXPECT_EQ(Branchtab27[0], 0);
    EXPECT_EQ(Branchtab27[1], 255);  // parity(2 & 0x4F) = 1
    const int before = Init.load();
    // Negating a polynomial inverts its half of the table, turning 0 into 255 and 255 into 0,
    // while the first half stays as it was.
    set_viterbi27_polynomial_port(kViterbiPolyA, -kViterbiPolyB);
    EXPECT_EQ(Init.load(), before + 1);
    for (int s = 0; s < 32; s++) {
        EXPECT_EQ(Branchtab27[s], saved[s]);
        EXPECT_EQ(Branchtab27[32 + s], 255 - saved[32 + s]);
    }
    set_viterbi27_polynomial_port(kViterbiPolyA, kViterbiPolyB);
    EXPECT_EQ(memcmp(saved, Branchtab27, 64), 0);
    struct {
        uint8_t x;
        int p;
    } par[] = {{0, 0}, {1, 1}, {3, 0}, {0x80, 1}, {0xFF, 0}, {0xFE, 1}};
    for (auto c : par) EXPECT_EQ(parityb(c.x), c.p) << int(c.x);
    EXPECT_EQ(P_init.load(), 1);
    partab_init();
    EXPECT_EQ(Partab[7], 1);
}

}  // namespace
