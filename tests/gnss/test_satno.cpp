/*
 * Checks satellite numbering, id texts, exclusion, the signal-strength mask, observation codes,
 * code priorities and observation slots against tables of inputs and expected results. Output
 * variables such as `prn` and `f` start with a value the call must replace, so a call that forgets
 * to write one is caught. Two tests change lookup tables that outlive them, the code priorities
 * and the BDS-3 signals. Both write the defaults back at the end and use EXPECT rather than
 * ASSERT, so a failed check does not skip that step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "gnss/satno.h"

namespace {

TEST(Satno, NumbersAndSystems) {
    // Numbers run through the systems without gaps: GPS to 32, GLONASS to 59, Galileo to 95, QZSS
    // to 105, BeiDou to 168, SYS_IRN to 175 and SBAS to 198. Galileo PRN 36 is thus 60 + 35 = 95.
    // A PRN out of range, two systems at once and SYS_LEO give 0.
    struct {
        int sys, prn, sat;
    } const cases[] = {
        {SYS_GPS, 1, 1},   {SYS_GPS, 32, 32},  {SYS_GPS, 33, 0},          {SYS_GPS, 0, 0},
        {SYS_GLO, 1, 33},  {SYS_GLO, 27, 59},  {SYS_GLO, 28, 0},          {SYS_GAL, 1, 60},
        {SYS_GAL, 36, 95}, {SYS_QZS, 193, 96}, {SYS_QZS, 202, 105},       {SYS_QZS, 192, 0},
        {SYS_CMP, 1, 106}, {SYS_CMP, 63, 168}, {SYS_CMP, 64, 0},          {SYS_IRN, 1, 169},
        {SYS_IRN, 7, 175}, {SYS_IRN, 8, 0},    {SYS_SBS, 120, 176},       {SYS_SBS, 142, 198},
        {SYS_SBS, 143, 0}, {SYS_LEO, 1, 0},    {SYS_GPS | SYS_GLO, 1, 0}, {SYS_GPS, -3, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(satno(c.sys, c.prn), c.sat) << c.sys << " " << c.prn;

    // Every number maps back to its system and PRN, and its id text reads back.
    for (int sat = 1; sat <= MAXSAT; sat++) {
        int prn = -1;
        int sys = satsys(sat, &prn);
        ASSERT_EQ(satno(sys, prn), sat);
        char id[16];
        satno2id(sat, id);
        ASSERT_EQ(satid2no(id), sat) << id;
        ASSERT_STREQ(satid(sat), id);
    }
    // 0 and 199 are the neighbours of the valid range. PRN and text must be cleared, not left at
    // their old values.
    for (int bad : {0, 199, -1, 100000}) {
        int prn = 5;
        EXPECT_EQ(satsys(bad, &prn), 0);
        EXPECT_EQ(prn, 0);
        char id[16] = "junk";
        satno2id(bad, id);
        EXPECT_STREQ(id, "");
    }
    // QZSS and SBAS share index 0 with GPS, and so does an invalid number, which is told apart by
    // its PRN 0. These indices differ from those of sysindex: BeiDou is 3 here and 4 there.
    struct {
        int sat, index, prn;
    } const idx[] = {{1, 0, 1},   {33, 1, 1},  {60, 2, 1},    {96, 0, 193}, {106, 3, 1},
                     {169, 4, 1}, {175, 4, 7}, {176, 0, 120}, {199, 0, 0}};
    for (const auto& c : idx) {
        int prn = -1;
        EXPECT_EQ(satsysindex(c.sat, &prn), c.index) << c.sat;
        EXPECT_EQ(prn, c.prn) << c.sat;
    }
    const int sysIdx[][2] = {{SYS_GPS, 0}, {SYS_GLO, 1}, {SYS_GAL, 2},  {SYS_QZS, 3}, {SYS_CMP, 4},
                             {SYS_IRN, 5}, {SYS_LEO, 6}, {SYS_SBS, -1}, {3, -1}};
    for (const auto& c : sysIdx) EXPECT_EQ(sysindex(c[0]), c[1]) << c[0];
    EXPECT_STREQ(sysindex2name(4), "BEIDOU");
    EXPECT_STREQ(sysindex2name(2), "GALILEO");
    // sysindex returns 6 for SYS_LEO, but there is no name for it.
    EXPECT_STREQ(sysindex2name(6), "UNKNOWN");
    EXPECT_STREQ(sysindex2name(-1), "UNKNOWN");
}

TEST(Satno, IdTexts) {
    struct {
        int sat;
        const char* id;
    } const ids[] = {{96, "J01"}, {198, "142"}, {176, "120"}, {1, "G01"},
                     {59, "R27"}, {60, "E01"},  {168, "C63"}, {169, "I01"}};
    for (const auto& c : ids) {
        char id[16];
        satno2id(c.sat, id);
        EXPECT_STREQ(id, c.id);
    }
    // Reading accepts more than satno2id writes: S20 is SBAS PRN 100 + 20, a bare number can be a
    // GPS, QZSS or SBAS PRN, and a blank may replace the leading zero. 35 is a PRN of none of
    // these three, and a number too large for an int gives 0.
    struct {
        const char* id;
        int sat;
    } const parse[] = {{"S20", 176}, {"J01", 96}, {"193", 96},  {"L01", 0},         {"35", 0},
                       {"120", 176}, {"7", 7},    {"G33", 0},   {"R05", 37},        {"X01", 0},
                       {"G", 0},     {"", 0},     {"C 5", 110}, {"E99999999999", 0}};
    for (const auto& c : parse) EXPECT_EQ(satid2no(c.id), c.sat) << c.id;
    EXPECT_EQ(satid2no(nullptr), 0);
}

// Each thread has its own id text.
TEST(Satno, SatidBufferPerThread) {
    char* mine = satid(1);
    char* other = nullptr;
    // Joined at once, so `other` is set before it is read. The thread's buffer is gone by then,
    // which is why the address is compared and not the text behind it.
    std::thread([&] { other = satid(33); }).join();
    EXPECT_NE(mine, other);
    EXPECT_STREQ(mine, "G01");
}

TEST(Satno, Exclusion) {
    // The exclusion array is indexed by satellite number - 1. An entry of 1 excludes the
    // satellite; 2 admits it although its system is outside the mask or its health is 0x3f, but a
    // health of -1 still excludes it.
    ProcessingOptions opt{};
    opt.systems = SYS_GPS | SYS_GAL;
    opt.excluded_satellites[5 - 1] = 1;
    opt.excluded_satellites[40 - 1] = 2;  // GLONASS, not in the mask
    // For QZSS (96) the lowest health bit is ignored: 1 passes and 3 does not. Satellite 0 is
    // excluded when options are given and passes without them.
    struct {
        int sat, svh;
        const ProcessingOptions* opt;
        int excluded;
    } const cases[] = {
        {1, -1, nullptr, 1}, {1, 0, nullptr, 0}, {1, 1, nullptr, 1}, {96, 1, nullptr, 0},
        {96, 3, nullptr, 1}, {1, 0, &opt, 0},    {5, 0, &opt, 1},    {40, 0x3f, &opt, 0},
        {40, -1, &opt, 1},   {33, 0, &opt, 1},   {60, 0, &opt, 0},   {0, 0, &opt, 1},
        {199, 0, &opt, 1},   {0, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(satexclude(c.sat, c.svh, c.opt), c.excluded)
            << c.sat << " " << c.svh << " " << (c.opt != nullptr);
    }
}

TEST(Satno, SnrMask) {
    SnrMask m{};
    m.ena[0] = 1;
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 9; i++) m.mask[f][i] = 10.0 * (i + 1) + f;  // 10, 20, ... 90 (+slot)
    }
    const double deg = 1.0 / 57.29577951308232;
    // The nine thresholds belong to 5, 15, ... 85 degrees, with straight lines between them. At 40
    // degrees slot 2 lies halfway between 42 and 52, so the limit is 47, and the two rows at 46.9
    // and 47.1 bracket it.
    struct {
        int base, freq;
        double el, snr;
        int fail;
    } const cases[] = {
        {0, 0, 10 * deg, 15.1, 0}, {0, 0, 10 * deg, 14.9, 1},  // mean of the first two thresholds
        {0, 0, 12 * deg, 16.9, 1},                             // 12 deg: 0.3 x 10 + 0.7 x 20 = 17
        {0, 0, 0.0, 9.9, 1},       {0, 0, -0.5, 10.1, 0},      // below 5 deg: the first
        {0, 0, 90 * deg, 89.9, 1}, {0, 0, 90 * deg, 90.1, 0},  // above 85 deg: the ninth
        {0, 2, 40 * deg, 46.9, 1}, {0, 2, 40 * deg, 47.1, 0},  // 45 + slot offset 2
        {0, 3, 10 * deg, 0.0, 0},  {0, -1, 10 * deg, 0.0, 0},  // other slots pass
        {1, 0, 10 * deg, 0.0, 0},                              // base flag off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testsnr(c.base, c.freq, c.el, c.snr, &m), c.fail) << c.base << " " << c.freq << " " << c.el;
    }
    EXPECT_EQ(testsnr(0, 0, 0.0, 0.0, nullptr), 0);
}

TEST(Satno, ObservationCodes) {
    const char* const freqDigits = "12356789";
    // Parallel to freqDigits: the digits 3 and 5 share frequency 3, so digit 9 ends at 7.
    const int freqOf[] = {1, 2, 3, 3, 4, 5, 6, 7};
    for (int code = 1; code <= MAXCODE; code++) {
        int f = -1;
        const char* text = code2obs(static_cast<uint8_t>(code), &f);
        ASSERT_EQ(std::strlen(text), 2u);
        int expect = freqOf[std::strchr(freqDigits, text[0]) - freqDigits];
        EXPECT_EQ(f, expect) << text;
        int f2 = -1;
        EXPECT_EQ(obs2code(text, &f2), code);
        EXPECT_EQ(f2, expect);
    }
    int f = -1;
    // 55 is the last code, so 56 and 0 have no text, and the frequency is reset to 0.
    EXPECT_STREQ(code2obs(56, &f), "");
    EXPECT_EQ(f, 0);
    EXPECT_STREQ(code2obs(0, &f), "");
    EXPECT_EQ(obs2code("9X", &f), 55);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(obs2code("9Z", &f), 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(obs2code("", nullptr), 0);
    // The whole text has to match, not just its first two characters.
    EXPECT_EQ(obs2code("1CX", nullptr), 0);
    EXPECT_STREQ(code2obs(47, nullptr), "1I");
}

TEST(Satno, CodePriorities) {
    // The first letter of a system's list is worth 14, with one less for each place after it, and
    // 0 if it is not listed. The option -GL1P raises GPS 1P to 15 and drops the other GPS codes of
    // that frequency to 0, while 2P keeps its 14.
    struct {
        int sys;
        const char* obs;
        const char* opt;
        int pri;
    } const cases[] = {
        {SYS_GPS, "1C", nullptr, 14},          {SYS_GPS, "1P", nullptr, 13},
        {SYS_GPS, "1L", nullptr, 7},           {SYS_GPS, "1X", nullptr, 0},
        {SYS_GPS, "2X", nullptr, 5},           {SYS_GAL, "1X", nullptr, 11},
        {SYS_IRN, "9C", nullptr, 12},          {SYS_IRN, "1C", nullptr, 0},
        {SYS_CMP, "7I", nullptr, 14},          {SYS_GPS, "1C", "-GL1P", 0},
        {SYS_GPS, "1P", "-GL1P", 15},          {SYS_GPS, "2P", "-GL1P", 14},
        {SYS_GPS, "1P", "-ARMODE -GL 1P", 15}, {SYS_GAL, "1P", "-GL1P", 0},
        {SYS_GAL, "1C", "-EL1B", 0},           {SYS_LEO, "1C", nullptr, 0},
        {SYS_GPS | SYS_GLO, "1C", nullptr, 0},
    };
    for (const auto& c : cases) {
        uint8_t code = obs2code(c.obs, nullptr);
        EXPECT_EQ(getcodepri(c.sys, code, c.opt), c.pri)
            << c.sys << " " << c.obs << " " << (c.opt ? c.opt : "");
    }
    EXPECT_EQ(getcodepri(SYS_GPS, 0, nullptr), 0);
    EXPECT_EQ(getcodepri(SYS_GPS, 56, nullptr), 0);

    // A mask of two systems replaces the list of both: X now gets 14 and C 13.
    setcodepri(SYS_GPS | SYS_GAL, 1, "XC");
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1X", nullptr), nullptr), 14);
    EXPECT_EQ(getcodepri(SYS_GAL, obs2code("1C", nullptr), nullptr), 13);
    EXPECT_EQ(getcodepri(SYS_QZS, obs2code("1C", nullptr), nullptr), 14);  // untouched row
    setcodepri(SYS_GPS, 8, "P");                                           // no such frequency: ignored
    setcodepri(SYS_GPS, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");                  // keeps 15 letters
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1A", nullptr), nullptr), 14);
    // L is the 12th letter, hence 14 - 11 = 3; W is the 23rd and was cut off.
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1L", nullptr), nullptr), 3);
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1W", nullptr), nullptr), 0);
    // Puts the defaults back, because the lists outlive this test.
    setcodepri(SYS_GPS, 1, "CPYWMNSL");
    setcodepri(SYS_GAL, 1, "CABXZ");
    EXPECT_EQ(getcodepri(SYS_GPS, 1, nullptr), 14);
}

TEST(Satno, ObservationSlots) {
    const int bds2 = satno(SYS_CMP, 5), bds3 = satno(SYS_CMP, 30), gal = satno(SYS_GAL, 3);
    // code2index counts slots from 1 and returns 0 for no slot, while index2code below counts from
    // 0. BDS-2 and BDS-3 have separate rows: 7I is slot 2 for PRN 5 and has no slot for PRN 30.
    struct {
        int sat;
        const char* obs;
        int slot;
    } const cases[] = {
        {bds3, "5X", 2}, {bds3, "7I", 0}, {bds3, "2Q", 1}, {bds3, "6X", 3}, {bds3, "2I", 1},
        {bds2, "7I", 2}, {bds2, "2I", 1}, {bds2, "6I", 3}, {bds2, "1P", 1}, {bds2, "8X", 0},
        {gal, "7Q", 2},  {gal, "6C", 0},  {gal, "5Q", 3},  {gal, "1C", 1},  {1, "5I", 3},
        {1, "6A", 0},    {176, "1C", 1},  {0, "2C", 2},    {169, "9X", 1},  {169, "", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code2index(c.sat, obs2code(c.obs, nullptr)), c.slot) << c.sat << " " << c.obs;
    }
    // 0 is a slot without a code; -1 means a slot outside 0 to 2 or a satellite without a row,
    // such as SBAS 176.
    struct {
        int sat, slot, code;
    } const slots[] = {{1, 0, 47},    {1, 2, 24},   {33, 2, 0},   {60, 1, 27}, {96, 1, 18}, {bds2, 2, 42},
                       {bds3, 1, 24}, {169, 0, 26}, {176, 0, -1}, {0, 0, -1},  {1, 3, -1},  {1, -1, -1}};
    for (const auto& c : slots) EXPECT_EQ(index2code(c.sat, c.slot), c.code) << c.sat << " " << c.slot;

    // Only the BDS-3 row changes, and only through sys 255.
    const uint8_t b1c[3] = {47, 26, 0};  // "1I", "5X", none
    // 1 is no key for this table, so the row must stay as it was.
    setsyscode(1, b1c);
    EXPECT_EQ(index2code(bds3, 0), 40);
    setsyscode(255, b1c);
    EXPECT_EQ(index2code(bds3, 0), 47);
    EXPECT_EQ(index2code(bds2, 0), 40);
    // 1X finds slot 1 through the family of 1I, while 5X matches its own code in slot 2.
    EXPECT_EQ(code2index(bds3, obs2code("1X", nullptr)), 1);
    EXPECT_EQ(code2index(bds3, obs2code("5X", nullptr)), 2);
    EXPECT_EQ(code2index(bds3, obs2code("5Q", nullptr)), 0);  // families hang on the "I" codes only
    EXPECT_EQ(code2index(bds3, obs2code("2I", nullptr)), 0);
    EXPECT_EQ(code2index(bds3, 0), 0);  // an unconfigured slot matches nothing
    // Restores the BDS-3 row for tests that run later in the same process.
    const uint8_t dflt[3] = {40, 24, 42};
    setsyscode(255, dflt);
    EXPECT_EQ(index2code(bds3, 0), 40);

    // PRNs 199 to 201 form a type of their own; 198 and 202 pin both ends of that range.
    for (int prn : {199, 200, 201}) EXPECT_EQ(GetQzssSatType(prn), 1);
    for (int prn : {193, 198, 202}) EXPECT_EQ(GetQzssSatType(prn), 0);
}

}  // namespace
