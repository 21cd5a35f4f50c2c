// Random words of every type, page, string and word number through the word decoder and the
// subframe decoders: only their documented results, and (under the sanitizers) no read or write
// outside a row, the message or the 75-byte symbol block. Every buffer is allocated at its exact size.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gnss/bits.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "nav/proc_nav.h"

namespace {

std::unique_ptr<uint8_t[]> randomBytes(std::mt19937& rng, size_t n) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[n]);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(rng());
    return b;
}

TEST(NavBadInput, WordDecoderStaysInsideItsMessage) {
    std::mt19937 rng(1);
    const uint8_t types[] = {1, 9, 20, 21, 22, 23, 27, 28, 33, 0, 255};
    for (int i = 0; i < 3000; i++) {
        auto msg = std::make_unique<NavMessage>();
        for (auto& w : msg->words) w = rng();
        navMsgSetByte(msg.get(), 7, types[i % std::size(types)]);
        auto blk = randomBytes(rng, kNavIcSymbolBlock);
        if (i % 3 == 0) {
            blk[0] = 0xEB;
            blk[1] = 0x90;
        } else if (i % 3 == 1) {
            blk[0] = 0x14;
            blk[1] = 0x6F;
        }
        EXPECT_EQ(decodemsg(msg.get(), (i & 4) ? blk.get() : nullptr), 0);
    }
}

TEST(NavBadInput, SubframeDecodersGiveOnlyTheirResults) {
    std::mt19937 rng(2);
    std::vector<Almanac> alm(kMaxSat);
    std::vector<double> delay(kIonoGridPoints);
    std::vector<float> var(kIonoGridPoints);
    IonoGrid grid{};
    initIonoGrid(&grid, delay.data(), var.data());
    std::vector<uint8_t> amep(63);
    const std::set<int> frameResults = {0, 1, 2, 3, 4, 5, 9, 100, 104};
    const std::set<int> d1Results = {0, 9, 100, 104};
    const std::set<int> d2Results = {0, 9, 100, 101, 104};
    for (int i = 0; i < 4000; i++) {
        for (auto& a : alm) clearAlmanac(&a);
        Ephemeris eph{};
        double ion[8], utc[8];
        int leaps = 0;
        auto sf = randomBytes(rng, 30);
        setbitu(sf.get(), 43, 3, uint32_t(i % 8));  // every subframe id, every data id and SV id
        EXPECT_TRUE(frameResults.count(decode_frame(sf.get(), &eph, alm.data(), ion, utc, &leaps)));
        EXPECT_TRUE(frameResults.count(decode_frame(sf.get(), nullptr, nullptr, nullptr, nullptr, nullptr)));

        auto d1 = randomBytes(rng, 3 * kBdsSlotBytes);
        EXPECT_LE(decode_bds_d1(d1.get(), &eph, ion), 1);
        auto d2 = randomBytes(rng, 10 * kBdsSlotBytes);
        EXPECT_EQ(decode_bds_d2(d2.get(), &eph, ion), 0);
        auto page = randomBytes(rng, kBdsSlotBytes);
        setbitu(page.get(), 43, 7, uint32_t(i % 128));  // every page number
        const int sender = 1 + i % 63;
        amep[sender - 1] = uint8_t(i % 4);
        EXPECT_EQ(decode_bds_d1_subfrm4(page.get(), alm.data()), 0);
        EXPECT_TRUE(d1Results.count(decode_bds_d1_subfrm5(page.get(), alm.data(), utc, amep.data(), sender)));
        EXPECT_TRUE(d2Results.count(
            decode_bds_d2_subfrm5(page.get(), alm.data(), utc, &grid, i & 1, amep.data(), sender)));
        decode_bds_almanac(page.get(), 1 + i % kMaxSat, alm.data(), amep.data());

        GloEphemeris geph{};
        auto glo = randomBytes(rng, 40);
        for (int s = 0; s < 4; s++) setbitu(glo.get(), 80 * s + 1, 4, uint32_t(s + 1 + (i % 5 == 0)));
        EXPECT_LE(decode_glostr(glo.get(), &geph), 1);
        auto pair = randomBytes(rng, 20);
        GloAlmanac galm{};
        EXPECT_LE(decode_glo_almanac(pair.get(), &galm), 1);
        auto str = randomBytes(rng, 11);
        NavData nav{};
        EXPECT_EQ(decode_glo_str5(str.get(), &nav), 0);
        EXPECT_LE(decode_glo_str14(str.get(), &nav), 1);
        EXPECT_LE(test_glostr(str.get()), 1);

        auto gal = randomBytes(rng, 11 * 16);
        for (int w = 0; w <= 10; w++) setbitu(gal.get(), 128 * w, 6, uint32_t((i % 3) ? w : rng() % 64));
        setbitu(gal.get(), 6, 2, uint32_t(i % 4));
        EXPECT_LE(decode_gal_inav(gal.get(), &eph), 1);
        const int r = decode_gal_almanac(gal.get(), alm.data());
        EXPECT_TRUE(r == 0 || r == 104);
        auto irn = randomBytes(rng, 2 * 33);
        EXPECT_LE(decode_irnss_nav(irn.get(), &eph), 1);
    }
}

// A decoder that could not be made leaves a page the dispatch drops: Galileo an alert page with its
// bits cleared, NavIC the CRC failure mark.
TEST(NavBadInput, NoDecoderMarksTheMessage) {
    NavWorkCopy w{};
    w.type = 9;
    for (auto& x : w.in) x = 0x12345678u;
    EXPECT_EQ(decode_e1b(&w), -1);
    EXPECT_EQ(w.nbytes, 15);
    EXPECT_EQ(w.bytes[0], 0x40);  // even part, page type 1 (alert)
    for (int i = 1; i < 15; i++) EXPECT_EQ(w.bytes[i], 0);
    NavWorkCopy n{};
    n.type = 33;
    n.haveSymbols = 1;
    n.symbols[0] = 0xEB;
    n.symbols[1] = 0x90;
    EXPECT_EQ(decode_il5(&n), -1);
    NavMessage m{};
    for (int i = 0; i < n.nbytes; i++) navMsgSetByte(&m, 12 + i, n.bytes[i]);
    EXPECT_EQ(m.words[11] >> 31, 1u);
}

}  // namespace
