#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/bitfuncs.h"
#include "nav/eph_slip.h"
#include "nav_test_util.h"

namespace {

std::string py(const std::string& args) {
    const auto l = commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " " + args);
    return l.empty() ? "" : l[0];
}

class EphSlip : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearRawEphFromFlash(0);
        QzssResetTPT();
    }
};

// --------------------------------------------------------------------------- QZSS patterns

const std::vector<int> kP5 = {1, 61, 2, 61, 7, 61, 3, 61, 0, 61, 0, 61, 0, 61, 0, 61, 0, 61, 55, 61};

TEST_F(EphSlip, PatternLearningAndRotation) {
    struct {
        int m0;
        std::vector<int> table4;
    } cases[] = {{1, {56, 51}}, {2, {51, 56}}};  // first counts 9 and 14
    for (const auto& c : cases) {
        QzssResetTPT();
        // the run holds 51, 56, 51, ... from its first count on
        for (int m = c.m0; m < c.m0 + 70; m++) {
            ProcessQzssTPT(4, 5 * m + 4, (m - c.m0) % 2 ? 56 : 51);
            ProcessQzssTPT(5, 5 * m + 5, kP5[m % 20]);
        }
        EXPECT_EQ(QzssHasGetTPT(), 1);
        int len4 = 0, len5 = 0;
        uint8_t t4[kTptTableSize], t5[kTptTableSize];
        QzssGetTPT(&len4, t4, &len5, t5);
        ASSERT_EQ(len4, 2);
        EXPECT_EQ(t4[0], c.table4[0]);
        EXPECT_EQ(t4[1], c.table4[1]);
        ASSERT_EQ(len5, 20);
        for (int i = 0; i < 20; i++) EXPECT_EQ(t5[i], kP5[i]) << i;
        // the position queries follow the counts
        EXPECT_EQ(QzssSow2Svid(5, 5 * 41 + 5), kP5[41 % 20]);
        EXPECT_EQ(QzssSow2Pnum(4, 9), 1);
        EXPECT_EQ(QzssPnum2Svid(4, 2), -1);
        EXPECT_EQ(QzssSow2SaveIndex(5, 5 * 19 + 5), QzssSvid2Index(61));
        EXPECT_EQ(QzssSow2Pnum(3, 9), -1);
        // the copy in the store
        uint8_t copy[2 + 2 * kTptCopyEntries];
        RawEphRead(kStoreTptCopy, copy, sizeof copy);
        EXPECT_EQ(copy[0], 2);
        EXPECT_EQ(copy[1], 20);
    }
}

TEST_F(EphSlip, LearningRunsRestart) {
    ProcessQzssTPT(5, 10, 1);
    ProcessQzssTPT(5, 15, 61);
    ProcessQzssTPT(5, 15, 2);  // the same count with another SV id: run cleared
    int len4 = 0, len5 = 0;
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len5, 0);
    ProcessQzssTPT(4, 9, 51);
    ProcessQzssTPT(4, 14, 56);
    ProcessQzssTPT(4, 24, 51);  // 60 s after the last: a new run
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len4, 1);
    EXPECT_EQ(QzssHasGetTPT(), 0);
    EXPECT_EQ(QzssSow2Svid(4, 9), -1);
}

// One run keeps growing while the other never reaches 69 entries: the run starts again instead of
// writing past the 128-entry working table.
TEST_F(EphSlip, LearningRunStaysInsideItsTable) {
    for (int m = 0; m < 400; m++) {
        ProcessQzssTPT(5, 5 * m + 5, m % 7);
        if (m % 50 == 0) ProcessQzssTPT(4, 5 * m + 4, 51);  // subframe-4 runs of one page
    }
    int len4 = 0, len5 = 0;
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(QzssHasGetTPT(), 0);
    EXPECT_GE(len5, 1);
    EXPECT_LT(len5, kTptTableSize);
}

TEST_F(EphSlip, MismatchCounting) {
    QzssLoadTPT(nullptr);  // default patterns, checking mode
    ASSERT_EQ(QzssHasGetTPT(), 1);
    int len4 = 0, len5 = 0;
    // ten consecutive mismatches keep table 5, the eleventh clears it
    for (int i = 0; i < 10; i++) ProcessQzssTPT(5, 5 * (100 + i) + 5, 33);
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len5, 20);
    ProcessQzssTPT(5, 5 * 110 + 5, 33);
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len5, 0);
    EXPECT_EQ(QzssHasGetTPT(), 1);  // table 4 still learned
    // mismatches more than twice the pattern length apart never accumulate (table 4: 2 entries)
    for (int m = 200; m < 380; m++) {
        const uint32_t c = 5 * m + 4;
        ProcessQzssTPT(4, c, (m - 200) % 6 == 0 ? 33 : (m % 2 ? 56 : 51));  // a mismatch every 30 counts
    }
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len4, 2);
    for (int i = 0; i < 11; i++) ProcessQzssTPT(4, 5 * (500 + i) + 4, 33);
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len4, 0);
    EXPECT_EQ(QzssHasGetTPT(), 0);  // both cleared: learning again
    EXPECT_EQ(QzssSvid2Index(52), -1);
    struct {
        int svid, idx;
    } idx[] = {{0, 0}, {10, 10}, {51, 11}, {55, 12}, {56, 13}, {61, 14}, {11, -1}, {63, -1}};
    for (auto c : idx) EXPECT_EQ(QzssSvid2Index(c.svid), c.idx);
}

// A pattern longer than the copy's 64 entries stays in the working table and is saved with
// length 0, which loading reads as not learned.
TEST_F(EphSlip, LongPatternIsNotWrittenPastTheCopy) {
    std::vector<int> p5(100);
    for (int i = 0; i < 100; i++) p5[i] = i % 2 ? 61 : (i / 2) % 11;
    p5[0] = 51;
    p5[2] = 55;
    p5[4] = 56;
    const std::vector<int> p4 = {51, 56};
    uint8_t sentinel[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    RawEphWrite(kSavedEphSize - 4, sentinel, 4);  // the last bytes of the copy's table 5
    // the subframe-5 run grows to 110 entries while the subframe-4 run starts later and reaches 69
    for (int m = 0; m < 110; m++) {
        if (m >= 41) ProcessQzssTPT(4, 5 * m + 4, p4[m % 2]);
        ProcessQzssTPT(5, 5 * m + 5, p5[m % 100]);
    }
    int len4 = 0, len5 = 0;
    uint8_t t5[kTptTableSize];
    QzssGetTPT(&len4, nullptr, &len5, t5);
    EXPECT_EQ(len4, 2);
    EXPECT_EQ(len5, 100);
    uint8_t copy[2 + 2 * kTptCopyEntries];
    RawEphRead(kStoreTptCopy, copy, sizeof copy);
    EXPECT_EQ(copy[0], 2);
    EXPECT_EQ(copy[1], 0);
    QzssResetTPT();
    LoadRawEphFromFlash();
    QzssGetTPT(&len4, nullptr, &len5, nullptr);
    EXPECT_EQ(len4, 2);  // defaults: the copy lacks table 5
    EXPECT_EQ(len5, 20);
    SaveQzssTPT(65, t5, 2, t5);
    RawEphRead(kStoreTptCopy, copy, 2);
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(copy[1], 2);
}

// --------------------------------------------------------------------------- store layout

TEST_F(EphSlip, FrameLocationsAndNavStatus) {
    EXPECT_EQ(GetFrameLocation(satno(SYS_GPS, 1), 4, 1), 140638);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 1), 5, 1), 1064);
    EXPECT_EQ(GetFrameLocation(satno(SYS_GPS, 32), 5, 25), kStoreGps + 31 * 2014 + 38 * 52);
    EXPECT_EQ(GetFrameLocation(satno(SYS_QZS, 193), 1, 0), kStoreQzs);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 63), 5, 24), kStoreBds + 57 * 1938 + 38 * 50);
    EXPECT_EQ(GetFrameLocation(satno(SYS_GLO, 27), 5, 15), kStoreGlo + 26 * 2000 + (4 * 16 + 14) * 25);
    EXPECT_LE(kStoreGlo + 26 * 2000 + (4 * 16 + 15) * 25, kStoreQzs);
    EXPECT_EQ(GetFrameLocation(satno(SYS_GAL, 1), 1, 1), -1);

    // GLONASS at 21:00:01 UTC: 00:00:01 Moscow time of the next day
    int frame = 0, page = 0, bit = 0;
    double s = 0;
    const double ep[6] = {2026, 12, 14, 21, 0, 1};
    ASSERT_EQ(GetNavStatus(satno(SYS_GLO, 3), utc2gpst(epoch2time(ep)), &frame, &page, &bit, &s), 0);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(page, 1);
    EXPECT_DOUBLE_EQ(s, 86401.0);
    EXPECT_EQ(bit, 100);
    struct {
        int sys, prn;
        double sow;  // GPS seconds of week (BDT for BeiDou)
        int frame, page, bit;
    } cases[] = {
        {SYS_GPS, 5, 30 * 7 + 18 + 0.51, 4, 8, 25},  // k = 38: frame 4, page 38 / 5 % 25 + 1
        {SYS_GPS, 5, 750 * 30 + 24.03, 5, 1, 1},     // page 25 wraps to 1
        {SYS_CMP, 12, 30 * 24 * 3 + 12.5, 3, 1, 25}, {SYS_CMP, 12, 30 * 5 + 19.0, 4, 6, 50},
        {SYS_CMP, 2, 3.0 * 13 + 2.411, 5, 14, 5},  // r = 69: frame 5, page 13 + 1
        {SYS_CMP, 2, 3.0 * 12 + 0.001, 1, 3, 0},
    };
    for (auto c : cases) {
        const GnssTime t = c.sys == SYS_CMP ? bdt2gpst(bdt2time(900, c.sow)) : gpst2time(2300, c.sow);
        ASSERT_EQ(GetNavStatus(satno(c.sys, c.prn), t, &frame, &page, &bit, nullptr), 0);
        EXPECT_EQ(frame, c.frame) << c.sow;
        EXPECT_EQ(page, c.page) << c.sow;
        EXPECT_EQ(bit, c.bit) << c.sow;
    }
    EXPECT_EQ(GetNavStatus(satno(SYS_GAL, 3), gpst2time(2300, 0), &frame, &page, &bit, nullptr), -1);
    // QZSS pages of subframes 4 and 5: the pattern's save index + 1, 0 while nothing is learned
    const int qzs = satno(SYS_QZS, 195);
    ASSERT_EQ(GetNavStatus(qzs, gpst2time(2300, 6.0 * (5 * 7 + 3) + 1), &frame, &page, &bit, nullptr), 0);
    EXPECT_EQ(frame, 4);
    EXPECT_EQ(page, 0);
    QzssLoadTPT(nullptr);  // default tables: subframe 4 {51, 56}, subframe 5 of 20 entries
    struct {
        int k, frame, page;
    } q[] = {{5 * 7 + 3, 4, QzssSvid2Index(56) + 1},
             {5 * 8 + 3, 4, QzssSvid2Index(51) + 1},
             {5 * 4 + 4, 5, QzssSvid2Index(7) + 1},
             {5 * 23 + 4, 5, QzssSvid2Index(61) + 1},
             {5 * 2 + 1, 2, 1}};
    for (auto c : q) {
        ASSERT_EQ(GetNavStatus(qzs, gpst2time(2300, 6.0 * c.k + 1), &frame, &page, &bit, nullptr), 0);
        EXPECT_EQ(frame, c.frame) << c.k;
        EXPECT_EQ(page, c.page) << c.k;
    }
}

TEST_F(EphSlip, ArgumentCheckTexts) {
    ConsoleCapture cap;
    const uint8_t data[38] = {1};
    uint8_t out = 0;
    int f = 0, p = 0, b = 0;
    EXPECT_EQ(SaveEph(0, 1, 1, data), -1);
    EXPECT_EQ(SaveEph(1, 1, 1, nullptr), -1);
    EXPECT_EQ(GetFrameLocation(1, 6, 1), -1);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 10), 4, 25), -1);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 1), 1, 11), -1);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 1), 3, 7), -1);
    EXPECT_EQ(GetFrameLocation(satno(SYS_CMP, 1), 5, 121), -1);
    EXPECT_EQ(GetFrameLocation(satno(SYS_GLO, 1), 1, 16), -1);
    EXPECT_EQ(GetNavStatus(1, gpst2time(2300, 0), &f, nullptr, &b, nullptr), -1);
    ClearSatRawEphFrm(199, gpst2time(2300, 0));
    EXPECT_EQ(Get8BitEph(1, 0, gpst2time(2300, 0), nullptr), -1);
    const char* texts[] = {
        "nav/EphSlip@",
        "(nSatId > 0) && (nSatId <= MAXSAT) && (nFrameId > 0) && (nFrameId <= MAX_FRAME_NUM) && (pEphData != "
        "NULL)",
        "(nPnum > 0) && (nPnum <= PNUM_D1_4_5)",
        "(nPnum > 0) && (nPnum <= PNUM_D2_1)",
        "(nPnum > 0) && (nPnum <= PNUM_D2_2_3_4)",
        "(nPnum > 0) && (nPnum <= PNUM_D2_5)",
        "(nPnum > 0) && (nPnum <= MAX_STRING_NUM-1)",
        "(nSatId > 0) && (nSatId <= MAXSAT) && (pFrameId != NULL) && (pPnum != NULL) && (pBit != NULL)",
        "(nSatId > 0) && (nSatId <= MAXSAT) && (pEphOut != NULL)",
    };
    for (const char* t : texts) EXPECT_TRUE(cap.has(t)) << t;
    // the frame check of GetFrameLocation (also the head of SaveEph's text) and the bare satellite check
    EXPECT_GE(
        cap.count("(nSatId > 0) && (nSatId <= MAXSAT) && (nFrameId > 0) && (nFrameId <= MAX_FRAME_NUM)"), 3);
    EXPECT_EQ(cap.count("(nSatId > 0) && (nSatId <= MAXSAT)"), 6);
    (void)p;
    (void)out;
}

// --------------------------------------------------------------------------- transmission forms

// The bits Get8BitEph gives over one slot, 8 at a time from its start.
std::string streamBits(int sat, GnssTime start, double bitSeconds, int nbits) {
    std::string bits;
    for (int i = 0; i < nbits / 8; i++) {
        uint8_t out = 0;
        if (Get8BitEph(sat, 0x19, timeadd(start, (8 * i + 0.5) * bitSeconds), &out) != 0)
            return bits + "<fail>";
        for (int k = 7; k >= 0; k--) bits += char('0' + ((out >> k) & 1));
    }
    return bits;
}

std::string hexBits(const std::string& hex, int n) {
    std::string bits;
    for (uint8_t b : fromHex(hex))
        for (int k = 7; k >= 0; k--) bits += char('0' + ((b >> k) & 1));
    return bits.substr(0, n);
}

TEST_F(EphSlip, GpsSubframeComesBackAsSent) {
    std::mt19937 rng(136);
    const int sat = satno(SYS_GPS, 7);
    for (int trial = 0; trial < 3; trial++) {
        std::vector<uint8_t> data(30);
        for (auto& b : data) b = uint8_t(rng());
        data[0] = 0x8B;
        const int k = 5 * (3000 + trial * 7) + 1;  // subframe 2 of a frame
        const GnssTime start = gpst2time(2300, 6.0 * k);
        // ten 30-bit words with their data bits, parity left zero
        std::vector<uint8_t> words(38, 0);
        for (int w = 0; w < 10; w++)
            setbitu(words.data(), 30 * w, 30,
                    ((uint32_t(data[3 * w]) << 16 | data[3 * w + 1] << 8 | data[3 * w + 2]) << 6));
        ASSERT_EQ(SaveEph(sat, 2, 1, words.data()), 0);
        auto expect = data;
        setbitu(expect.data(), 24, 17, uint32_t(k + 1));  // the HOW count of the time sent
        const std::string want = hexBits(py("lnavtx " + toHex(expect) + " 0 0"), 296);
        EXPECT_EQ(streamBits(sat, start, 0.02, 296), want) << trial;
    }
}

TEST_F(EphSlip, BeiDouPagesComeBackAsSent) {
    std::mt19937 rng(135);
    struct {
        int prn;
        double sow;  // start of the slot (BDT s of week)
        double bitSeconds;
        int frame, page;
        uint32_t sowField;
    } cases[] = {{12, 6.0 * 1001, 0.02, 2, 1, 6006}, {3, 3.0 * 201 + 1.2, 0.002, 3, 4, 603}};
    for (auto c : cases) {
        std::vector<uint8_t> layout(38);
        for (auto& b : layout) b = uint8_t(rng());
        layout[37] &= 0xF0;
        // a valid layout with its check bits (from the Python encoder)
        const std::string sentHex = py("bdstx " + toHex(layout) + " 0");
        ASSERT_FALSE(sentHex.empty());
        // the layout form the word decoder leaves: de-interleave the sent words 2-10
        auto sent = fromHex(sentHex);
        std::vector<uint8_t> plain(38, 0);
        setbitu(plain.data(), 0, 30, getbitu(sent.data(), 0, 30));
        for (int w = 1; w < 10; w++) {
            const uint32_t v = getbitu(sent.data(), 30 * w, 30);
            uint32_t b = 0, a = 0;
            for (int i = 0; i < 15; i++) {
                b = (b << 1) | ((v >> (29 - 2 * i)) & 1);
                a = (a << 1) | ((v >> (28 - 2 * i)) & 1);
            }
            setbitu(plain.data(), 30 * w, 30,
                    ((b >> 4) << 19) | ((a >> 4) << 8) | ((b & 15) << 4) | (a & 15));
        }
        const int sat = satno(SYS_CMP, c.prn);
        ASSERT_EQ(SaveEph(sat, c.frame, c.page, plain.data()), 0);
        const GnssTime start = bdt2gpst(bdt2time(900, c.sow));
        int frame = 0, page = 0, bit = 0;
        ASSERT_EQ(GetNavStatus(sat, timeadd(start, 0.001), &frame, &page, &bit, nullptr), 0);
        ASSERT_EQ(frame, c.frame);
        ASSERT_EQ(page, c.page);
        const std::string want = hexBits(py("bdstx " + toHex(plain) + " " + std::to_string(c.sowField)), 296);
        EXPECT_EQ(streamBits(sat, start, c.bitSeconds, 296), want) << c.prn;
    }
}

TEST_F(EphSlip, GlonassStringsComeBackAsSent) {
    std::mt19937 rng(133);
    const int sat = satno(SYS_GLO, 5);
    // 2026-12-14 07:30:00 UTC = 10:30:00 Moscow time: frame 1261 of the day, string 1
    const double ep[6] = {2026, 12, 14, 7, 30, 0};
    const GnssTime start = utc2gpst(epoch2time(ep));
    int frame = 0, page = 0, bit = 0;
    ASSERT_EQ(GetNavStatus(sat, timeadd(start, 0.001), &frame, &page, &bit, nullptr), 0);
    ASSERT_EQ(page, 1);
    std::vector<uint8_t> s1(11), s3(11);
    for (auto& b : s1) b = uint8_t(rng());
    for (auto& b : s3) b = uint8_t(rng());
    s1[0] &= 0x7F;
    s3[0] = (s3[0] & 0x87) | (3 << 3);
    s1[10] &= 0xF8;
    s3[10] &= 0xF8;
    ASSERT_EQ(SaveEph(sat, frame, 1, s1.data()), 0);
    ASSERT_EQ(SaveEph(sat, frame, 3, s3.data()), 0);
    EXPECT_EQ(streamBits(sat, start, 0.01, 200), hexBits(py("glotx " + toHex(s1) + " 10 30 0"), 200));
    EXPECT_EQ(streamBits(sat, timeadd(start, 4.0), 0.01, 200), hexBits(py("glotx " + toHex(s3)), 200));
}

TEST_F(EphSlip, AlmanacFromAnotherSatelliteAndClearing) {
    const int own = satno(SYS_GPS, 3), donor = satno(SYS_GPS, 9);
    const int k = 5 * 4000 + 3;  // subframe 4, page 4000 % 25 + 1 = 1
    const GnssTime t = gpst2time(2300, 6.0 * k + 1.0);
    std::vector<uint8_t> page(38, 0x11);
    page[0] = 0x8B;
    ASSERT_EQ(SaveEph(donor, 4, 1, page.data()), 0);
    uint8_t out = 0;
    const int loc = GetFrameLocation(own, 4, 1);
    EXPECT_EQ(Get8BitEph(own, 0, t, &out), 0);  // filled from GPS 9
    uint8_t a[38], b[38];
    RawEphRead(loc, a, 38);
    RawEphRead(GetFrameLocation(donor, 4, 1), b, 38);
    EXPECT_EQ(memcmp(a, b, 38), 0);
    // the copy's HOW count is far from the time: 1
    ClearRawEphFromFlash(0);
    ASSERT_EQ(SaveEph(donor, 4, 1, page.data()), 0);
    EXPECT_EQ(GetAlmFromOtherSat(own, 4, 1, loc, t), 1);
    // a cleared slot is not filled again
    ClearSatRawEphFrm(own, t);
    RawEphRead(loc, a, 1);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(Get8BitEph(own, 0, t, &out), -1);
    // nothing stored anywhere: -1
    ClearRawEphFromFlash(0);
    EXPECT_EQ(Get8BitEph(own, 0, t, &out), -1);
    EXPECT_EQ(UpdateRawEph(), 0);
}

// GPSHammingEncode against the Python LNAV word encoder, with and without solving.
TEST_F(EphSlip, GpsHammingEncode) {
    std::mt19937 rng(200);
    for (int i = 0; i < 16; i++) {
        const uint32_t d = rng() & 0xFFFFFF;
        const int d29 = i & 1, d30 = (i >> 1) & 1, solve = (i >> 2) & 1;  // every combination twice
        uint8_t w[4];
        Bit_DevideU32(w, d << 8);
        GPSHammingEncode(w, d29, d30, solve);
        char hex[8];
        snprintf(hex, sizeof hex, "%06x", d);
        const std::string want = py(std::string("lnavword ") + hex + " " + std::to_string(d29) + " " +
                                    std::to_string(d30) + " " + std::to_string(solve));
        EXPECT_EQ(getbitu(w, 0, 30), std::stoul(want)) << hex << " " << d29 << d30 << solve;
        if (solve) {
            EXPECT_EQ(getbitu(w, 28, 2), 0u);
        }
    }
}

// The parity equations through gpsdecode's RTCM 2 reader: a type-16 message whose words are coded
// by GPSHammingEncode prints its text; one flipped parity bit prints nothing.
TEST_F(EphSlip, HammingThroughGpsdecodeRtcm2) {
    const std::string text = "NAV28 PARITY";
    std::vector<uint32_t> data = {(0x66u << 16) | (16u << 10) | 321u};  // preamble, type, station
    const uint32_t nwords = uint32_t((text.size() + 2) / 3);
    data.push_back((1234u << 11) | (nwords << 3) | 2u);  // Z-count, sequence 0, length, health 2
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t w = 0;
        for (size_t j = 0; j < 3; j++) w = (w << 8) | (i + j < text.size() ? uint8_t(text[i + j]) : 0);
        data.push_back(w);
    }
    auto frame = [&](int flipWord) {
        std::vector<uint8_t> bytes;
        int d29 = 0, d30 = 0;
        for (size_t k = 0; k < data.size(); k++) {
            uint8_t w[4];
            Bit_DevideU32(w, data[k] << 8);
            GPSHammingEncode(w, d29, d30, 0);
            uint32_t v = getbitu(w, 0, 30);
            d29 = (v >> 1) & 1;
            d30 = v & 1;
            if (int(k) == flipWord) v ^= 1u;
            for (int g = 0; g < 5; g++) {
                const uint32_t six = (v >> (24 - 6 * g)) & 0x3F;
                uint32_t rev = 0;
                for (int b = 0; b < 6; b++) rev |= ((six >> b) & 1) << (5 - b);
                bytes.push_back(uint8_t(0x40 | rev));
            }
        }
        bytes.push_back(13);
        bytes.push_back(10);
        return bytes;
    };
    auto run = [](const std::vector<uint8_t>& bytes) {
        char path[] = "/tmp/navrtcm2XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return std::string();
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return std::string();
        close(fd);
        std::string out = commandOutput(std::string("/usr/bin/gpsdecode -j < ") + path + " 2>/dev/null");
        remove(path);
        return out;
    };
    const std::string good = run(frame(-1));
    EXPECT_NE(good.find(text), std::string::npos) << good;
    const std::string bad = run(frame(3));
    EXPECT_EQ(bad.find(text), std::string::npos) << bad;
}

}  // namespace
