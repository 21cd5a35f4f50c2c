// BeiDou D2 integrity and differential corrections: the voting of UDRE indices and
// equivalent clock corrections over repeated pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gnss/bits.h"
#include "nav/bds_d2_integrity.h"

namespace {

bool parity(int p) {
    return p >= 30 && p % 30 >= 22;
}

// Writes n information bits of v from position pos on, stepping over check bits.
int putInfo(uint8_t* b, int pos, int n, uint32_t v) {
    for (int k = n - 1; k >= 0; pos++) {
        if (parity(pos)) continue;
        setbitu(b, pos, 1, (v >> k) & 1u);
        k--;
    }
    return pos;
}

struct Page {
    uint8_t b[38] = {};
};

// Subframe 2 page: SatH2, the listed PRNs, 18 UDRE indices, and the first place's dt.
Page sub2(int sath2, const std::vector<int>& prns, const std::vector<int>& udre, int dtIndex, int dt01) {
    Page p;
    putInfo(p.b, 47, 2, static_cast<uint32_t>(sath2));
    uint32_t bdid = 0;
    for (int prn : prns) bdid |= 1u << (30 - prn);
    putInfo(p.b, 49, 30, bdid);
    int pos = 171;
    for (int k = 0; k < 18; k++) pos = putInfo(p.b, pos, 4, k < static_cast<int>(udre.size()) ? udre[k] : 0);
    putInfo(p.b, 275, 4, static_cast<uint32_t>(dtIndex));
    putInfo(p.b, 279, 13, static_cast<uint32_t>(dt01) & 0x1FFFu);
    return p;
}

Page sub3(int idx2, int dt2, int idx3, int dt3) {
    Page p;
    putInfo(p.b, 43, 4, static_cast<uint32_t>(idx2));
    putInfo(p.b, 47, 13, static_cast<uint32_t>(dt2) & 0x1FFFu);
    putInfo(p.b, 68, 4, static_cast<uint32_t>(idx3));
    putInfo(p.b, 72, 13, static_cast<uint32_t>(dt3) & 0x1FFFu);
    return p;
}

struct D2 : ::testing::Test {
    D2Integrity d{};
};

TEST_F(D2, SplitFieldsReadAroundTheCheckBits) {
    // Every UDRE place holds its own index; the split ones (1, 6, 12, 17 from 1) too.
    std::vector<int> prns, udre;
    for (int i = 1; i <= 18; i++) {
        prns.push_back(i);
        udre.push_back(i % 15 + 1 == 15 ? 14 : i % 15 + 1);
    }
    Page p = sub2(0, prns, udre, 3, -25);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 1, p.b, &d), 0);
    for (int i = 0; i < 18; i++) {
        EXPECT_EQ(d.bdid[i], i + 1);
        EXPECT_EQ(d.udre[i], udre[i]) << "place " << i + 1;
    }
    EXPECT_DOUBLE_EQ(d.dt[0], -2.5);
    EXPECT_EQ(d.dtudre[0], 3);
    Page q = sub3(4, 1234, 5, -4000);
    EXPECT_EQ(decode_bds_d2_subfrm3(1, 1, q.b, &d), 0);
    EXPECT_DOUBLE_EQ(d.dt[1], 123.4);
    EXPECT_DOUBLE_EQ(d.dt[2], -400.0);
    EXPECT_EQ(d.lastsub, 3);
    EXPECT_EQ(d.lastpage, 1);
}

TEST_F(D2, SatH2ErrorAndEntryChecksChangeNothingElse) {
    Page p = sub2(2, {1, 2}, {5, 6}, 1, 10);
    EXPECT_EQ(decode_bds_d2_subfrm2(3, 2, p.b, &d), 0);
    EXPECT_EQ(d.sath2[2], 2);
    EXPECT_EQ(d.lastpage, 2);
    EXPECT_EQ(d.lastsub, 2);
    EXPECT_EQ(d.bdid[0], 0);
    EXPECT_EQ(d.udre[0], 0);
    // A later subframe 3 of that satellite is refused too.
    Page q = sub3(1, 5, 1, 5);
    EXPECT_EQ(decode_bds_d2_subfrm3(3, 1, q.b, &d), 0);
    // Not a GEO PRN, a page outside 1-6: nothing, not even the page memory.
    const D2Integrity before = d;
    EXPECT_EQ(decode_bds_d2_subfrm2(6, 1, p.b, &d), 0);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 7, p.b, &d), 0);
    EXPECT_EQ(decode_bds_d2_subfrm3(1, 0, q.b, &d), 0);
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);
}

TEST_F(D2, RepeatedPageConfirmsAndSwitchToFifteenIsHeldBack) {
    Page p = sub2(0, {7}, {3}, 3, 50);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 1, p.b, &d), 0);
    EXPECT_EQ(d.udrecount[6], 0);
    EXPECT_EQ(decode_bds_d2_subfrm2(2, 1, p.b, &d), 0);  // the same page again: repeat
    EXPECT_EQ(d.udrecount[6], 1);
    EXPECT_EQ(d.dtcount[6], 1);
    // Index 15 for a PRN holding 3: ignored 31 times, taken on the 32nd.
    Page f = sub2(0, {7}, {15}, 3, 50);
    for (int k = 1; k <= 31; k++) {
        decode_bds_d2_subfrm2(1, 1, f.b, &d);
        ASSERT_EQ(d.udre[6], 3) << k;
    }
    decode_bds_d2_subfrm2(1, 1, f.b, &d);
    EXPECT_EQ(d.udre[6], 15);
    EXPECT_EQ(d.udrecount[6], 0);
    EXPECT_EQ(d.udreto15[6], 0);
}

TEST_F(D2, DtVotes) {
    struct Case {
        int index;
        double dt;
        int taken;
    } cases[] = {{5, 273.0, 0}, {6, 273.0, 1}, {10, -273.1, 0}, {9, -273.1, 1}, {5, 273.2, 1}};
    for (const Case& c : cases) {
        D2Integrity r{};
        EXPECT_EQ(CheckDelt(4, 0, c.index, &r, c.dt), c.taken) << c.index << " " << c.dt;
        EXPECT_EQ(r.dt[3], c.taken ? c.dt : 0.0);
    }
    // A zero after a non-zero accepted dt: discarded 16 times, taken on the 17th.
    ASSERT_EQ(CheckDelt(4, 0, 2, &d, 12.5), 1);
    for (int k = 1; k <= 16; k++) ASSERT_EQ(CheckDelt(4, 1, 2, &d, 0.0), 0) << k;
    EXPECT_EQ(CheckDelt(4, 1, 2, &d, 0.0), 1);
    EXPECT_EQ(d.dtzero[3], 0);
    // Alternative value overtakes the accepted one after more confirmations.
    D2Integrity v{};
    CheckDelt(9, 0, 1, &v, 1.0);
    CheckDelt(9, 1, 1, &v, 1.0);  // dt 1.0 count 1
    CheckDelt(9, 1, 1, &v, 2.0);  // alternative 2.0 count 0
    CheckDelt(9, 1, 1, &v, 2.0);  // alternative count 1
    EXPECT_DOUBLE_EQ(v.dt[8], 1.0);
    CheckDelt(9, 1, 1, &v, 2.0);  // alternative count 2 > 1: swap
    EXPECT_DOUBLE_EQ(v.dt[8], 2.0);
    EXPECT_EQ(v.dtcount[8], 2);
    EXPECT_DOUBLE_EQ(v.dtalt[8], 1.0);
}

TEST_F(D2, ListChangeClearsUntilPageOne) {
    Page one = sub2(0, {1, 2, 3}, {1, 2, 3}, 1, 1);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 1, one.b, &d), 0);
    Page three = sub2(0, {1, 2, 4}, {1, 2, 3}, 1, 1);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 3, three.b, &d), 0);
    for (uint8_t b : d.bdid) EXPECT_EQ(b, 0);
    Page four = sub2(0, {1, 2, 3}, {1, 2, 3}, 1, 1);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 4, four.b, &d), 0);
    EXPECT_EQ(d.bdid[0], 0);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 1, one.b, &d), 0);
    EXPECT_EQ(d.bdid[2], 3);
}

TEST_F(D2, CompleteWhenEveryPrnConfirmed) {
    std::memset(d.udrecount, 1, sizeof d.udrecount);
    d.udrecount[62] = 0;
    EXPECT_EQ(CheckDataValid(d.udrecount), 0);
    Page p = sub2(0, {}, {}, 0, 0);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 2, p.b, &d), 0);
    d.udrecount[62] = 1;
    EXPECT_EQ(CheckDataValid(d.udrecount), 1);
    EXPECT_EQ(decode_bds_d2_subfrm2(1, 2, p.b, &d), 102);
    // Subframe 3: only page 6 completes, also with an empty third place.
    std::memset(d.dtcount, 1, sizeof d.dtcount);
    Page q = sub3(0, 0, 0, 0);
    EXPECT_EQ(decode_bds_d2_subfrm3(1, 5, q.b, &d), 0);
    EXPECT_EQ(decode_bds_d2_subfrm3(1, 6, q.b, &d), 102);
}

}  // namespace
