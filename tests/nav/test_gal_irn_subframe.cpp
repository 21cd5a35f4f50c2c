/*
 * Checks the Galileo I/NAV and NavIC decoders against messages built by a Python encoder.
 * runEncoder returns the frames together with the named values they were built from; the frames go
 * through decodemsg, are laid out in the fixed-slot buffer that the decoders read, and the decoded
 * record is compared with those values. The collect helpers check CRC results and raw bytes on the
 * way, so a failure there points at page or symbol decoding rather than at field scaling.
 * Satellite positions computed from decoded and from source elements must agree too, and further
 * cases cover rejected input, week changes and the clearing of used almanac words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/gal_irn_subframe.h"
#include "nav_test_util.h"

namespace {

// The tolerance is relative, because the fields range from clock drift rates to a semi-major axis
// in metres. The added 1e-300 keeps it above zero when the wanted value is 0, where the result
// must then be 0 as well for practical purposes.
void near(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12 + 1e-300) << what;
}

// The message is taken by value because decodemsg writes its result into it; the encoder's frame
// stays as it was and can be decoded again. The n payload bytes are read from byte 12 of the
// decoded message on.
std::vector<uint8_t> decodedBytes(NavMessage m, int n, const uint8_t* block = nullptr) {
    decodemsg(&m, block);
    std::vector<uint8_t> b(n);
    for (int i = 0; i < n; i++) b[i] = navMsgByte(&m, 12 + i);
    return b;
}

// Collects the words of Galileo page-part pairs (even, odd) as the dispatch does,
// checking each page's CRC over the even part and the odd part's first 82 bits.
std::vector<uint8_t> collectGalileo(const EncoderOutput& e) {
    // One 16-byte slot for each word type 0 to 10, found at 16 * type, so the order in which pages
    // arrive doesn't matter. A slot whose word never came stays zero, and a repeated type
    // overwrites the earlier one.
    std::vector<uint8_t> buf(11 * 16, 0);
    for (size_t k = 0; k + 1 < e.frames.size(); k += 2) {
        const auto even = decodedBytes(e.frames[k].msg, 15);
        const auto odd = decodedBytes(e.frames[k + 1].msg, 15);
        EXPECT_EQ(getbitu(even.data(), 0, 1), 0u);
        EXPECT_EQ(getbitu(odd.data(), 0, 1), 1u);
        EXPECT_EQ(getbitu(even.data(), 1, 1), 0u);  // nominal page
        // The CRC covers 114 + 82 = 196 bits, which is 4 short of 25 whole bytes. The data is
        // therefore right-aligned behind four zero bits: the even part starts at bit 4 and the odd
        // part at 4 + 114 = 118. Leading zeros don't change a CRC-24Q that starts from zero.
        uint8_t crcIn[25] = {};
        for (int i = 0; i < 114; i++) setbitu(crcIn, 4 + i, 1, getbitu(even.data(), i, 1));
        for (int i = 0; i < 82; i++) setbitu(crcIn, 118 + i, 1, getbitu(odd.data(), i, 1));
        EXPECT_EQ(rtk_crc24q(crcIn, 25), getbitu(odd.data(), 82, 24)) << "page CRC";
        const int type = int(getbitu(even.data(), 2, 6));
        std::vector<uint8_t> w(16);
        // A 128-bit word is split over the pair: 14 bytes (112 bits) follow the two leading bits
        // of the even part, and the last 2 bytes follow the two leading bits of the odd part.
        for (int i = 0; i < 14; i++) w[i] = uint8_t(getbitu(even.data(), 2 + 8 * i, 8));
        for (int i = 0; i < 2; i++) w[14 + i] = uint8_t(getbitu(odd.data(), 2 + 8 * i, 8));
        EXPECT_EQ(toHex(w), toHex(e.frames[k].data)) << "word " << type;
        // Types above 10 have no slot in the buffer; they are still checked for CRC and content
        // above, but not kept.
        if (type <= 10) std::copy(w.begin(), w.end(), buf.begin() + 16 * type);
    }
    return buf;
}

TEST(GalileoInav, EphemerisEqualsTheBroadcastValues) {
    const auto e = runEncoder("icd_gal.py", "inav 3 11 1250 345600 5700");
    ASSERT_EQ(e.frames.size(), 12u);
    const auto buf = collectGalileo(e);
    Ephemeris x{};
    ASSERT_EQ(decode_gal_inav(buf.data(), &x), 1);
    EXPECT_EQ(x.sat, satno(SYS_GAL, 11));
    EXPECT_EQ(x.iode, int(e.at("iod")));
    EXPECT_EQ(x.iodc, int(e.at("iod")));
    EXPECT_EQ(x.uraIndex, int(e.at("sisa")));
    EXPECT_EQ(x.health, int(e.at("health")));
    EXPECT_EQ(x.week, int(e.at("week")));
    EXPECT_EQ(x.code, 1);
    struct {
        const char* n;
        double v;
    } f[] = {{"toes", x.toeSeconds},
             {"M0", x.meanAnomaly},
             {"e", x.eccentricity},
             {"A", x.semiMajorAxis},
             {"OMG0", x.ascendingNode},
             {"i0", x.inclination},
             {"omg", x.perigee},
             {"idot", x.inclinationRate},
             {"OMGd", x.ascendingNodeRate},
             {"deln", x.meanMotionDelta},
             {"cuc", x.cuc},
             {"cus", x.cus},
             {"crc", x.crc},
             {"crs", x.crs},
             {"cic", x.cic},
             {"cis", x.cis},
             {"af0", x.af0},
             {"af1", x.af1},
             {"af2", x.af2},
             {"bgd1", x.groupDelay[0]},
             {"bgd2", x.groupDelay[1]}};
    for (auto c : f) near(c.v, e.at(c.n), c.n);
    // The toe argument is in minutes: 5700 * 60 = 342000 s, which is 3600 s before the
    // transmission time of 345600 s, so both times fall in the same week.
    EXPECT_NEAR(timediff(x.toe, gst2time(1250, 5700 * 60.0)), 0.0, 1e-9);
    EXPECT_NEAR(timediff(x.ttr, gst2time(1250, 345600)), 0.0, 1e-9);

    // The source record differs from the decoded one only in the five elements replaced below; the
    // rest is shared. Evaluating both 900 s before toe shows whether any difference in those five
    // moves the satellite by more than a millimetre.
    Ephemeris src = x;
    src.health = x.health = 0;
    src.semiMajorAxis = e.at("A");
    src.meanAnomaly = e.at("M0");
    src.inclination = e.at("i0");
    src.perigee = e.at("omg");
    src.ascendingNode = e.at("OMG0");
    double r1[3], r2[3], c1 = 0, c2 = 0, var = 0;
    eph2pos(timeadd(x.toe, -900), &x, r1, &c1, &var);
    eph2pos(timeadd(x.toe, -900), &src, r2, &c2, &var);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r1[i], r2[i], 1e-3);
}

TEST(GalileoInav, RejectionsAndWeekSettlement) {
    // The expected week is the Galileo week plus 1024, so 1250 gives 2274, moved by one when toe
    // and transmission time lie more than half a week apart. With toe 0 and time 604000 s it
    // becomes 2275; with toe 10000 min = 600000 s and time 100 s it becomes 2273.
    struct {
        std::string args;
        int result, week;
    } cases[] = {
        {"inav 4 3 1250 345600 5700 0", 0, 0},  // GST not valid
        {"inav 4 3 1250 345600 5700 1", 0, 0},
        {"inav 4 3 1250 345600 5700 2 7", 0, 0},  // IODnav differs in word 3
        {"inav 4 3 1250 604000 0 2", 1, 2275},    // toe at the week start, ttr late: next week
        {"inav 4 3 1250 100 10000 2", 1, 2273},   // toe late, ttr early: previous week
        {"inav 4 40 1250 100 100 2", 0, 0},       // SVID 40: no Galileo satellite
    };
    for (const auto& c : cases) {
        const auto e = runEncoder("icd_gal.py", c.args);
        const auto buf = collectGalileo(e);
        Ephemeris x{};
        EXPECT_EQ(decode_gal_inav(buf.data(), &x), c.result) << c.args;
        if (c.result) {
            EXPECT_EQ(x.week, c.week);
            EXPECT_EQ(int(e.at("week")), c.week);
        }
    }
    // word types out of place
    const auto e = runEncoder("icd_gal.py", "inav 4 3 1250 345600 5700");
    auto buf = collectGalileo(e);
    // Each slot is 128 bits long and starts with the 6-bit word type, so this makes the word in
    // slot 3 claim to be type 4. The decoder has to compare the type with the slot and not rely on
    // position alone.
    setbitu(buf.data(), 3 * 128, 6, 4);
    Ephemeris x{};
    EXPECT_EQ(decode_gal_inav(buf.data(), &x), 0);
}

TEST(GalileoInav, Almanacs) {
    // s1 to s3 are the SVIDs of the three almanacs carried by words 7 to 10. An unusable SVID,
    // such as 0 or 40, costs only its own entry and the result is still 104, while the broken
    // sequence returns 0 although SVID 5 has already been stored.
    struct {
        int wn, tow, s1, s2, s3, result;
        std::vector<int> stored;
        bool cleared;
    } cases[] = {
        {1200, 3600, 5, 6, 7, 104, {5, 6, 7}, true},
        {1200, 3600, 5, 7, 8, 0, {5}, false},      // a broken sequence: words kept
        {1200, 3600, 0, 6, 7, 104, {6, 7}, true},  // SVID 0 skipped
        {1200, 3600, 5, 6, 40, 104, {5, 6}, true},
        {1200, 700, 5, 6, 7, 0, {}, true},  // TOW below 720 s: dropped
    };
    for (const auto& c : cases) {
        const auto e = runEncoder("icd_gal.py", "alm 9 " + std::to_string(c.wn) + " " +
                                                    std::to_string(c.tow) + " 2 " + std::to_string(c.s1) +
                                                    " " + std::to_string(c.s2) + " " + std::to_string(c.s3));
        auto buf = collectGalileo(e);
        std::vector<Almanac> alm(kMaxSat);
        for (auto& a : alm) clearAlmanac(&a);
        EXPECT_EQ(decode_gal_almanac(buf.data(), alm.data()), c.result) << c.s1 << c.s2 << c.s3;
        int stored = 0;
        // Counting over all 36 SVIDs also catches an almanac stored under a satellite that the
        // case doesn't list.
        for (int svid = 1; svid <= 36; svid++) stored += alm[satno(SYS_GAL, svid) - 1].sat != 0;
        EXPECT_EQ(stored, int(c.stored.size()));
        // The first byte is enough to tell a cleared word: it begins with the 6-bit type, so an
        // intact word 7 has at least 7 << 2 = 28 there and can't read as zero.
        for (int k = 7; k <= 10; k++) EXPECT_EQ(buf[16 * k] == 0, c.cleared) << k;
        for (size_t i = 0; i < c.stored.size(); i++) {
            const int svid = c.stored[i];
            // The encoder names its values by position in the message, not by SVID. In the third
            // case SVID 6 is s2, so its values are found under "A2", "e2" and so on.
            const int slotNo = svid == c.s1 ? 1 : svid == c.s2 ? 2 : 3;
            const std::string k = std::to_string(slotNo);
            const Almanac& a = alm[satno(SYS_GAL, svid) - 1];
            EXPECT_EQ(a.system, SYS_GAL);
            EXPECT_EQ(a.prn, svid);
            EXPECT_EQ(a.week, 2226);  // (1200 + 1024) with the two low bits cleared, + 2
            near(a.semiMajorAxis, e.at("A" + k), "A");
            near(a.eccentricity, e.at("e" + k), "e");
            near(a.perigee, e.at("omg" + k), "omg");
            // The encoder gives the inclination as an offset from a reference of 56 degrees,
            // written here in radians. The tolerance is absolute because the sum is close to 1.
            EXPECT_NEAR(a.inclination, e.at("di" + k) + 0.9773843811168267, 1e-12);
            near(a.ascendingNode, e.at("OMG0" + k), "OMG0");
            near(a.ascendingNodeRate, e.at("OMGd" + k), "OMGd");
            near(a.meanAnomaly, e.at("M0" + k), "M0");
            near(a.af0, e.at("af0" + k), "af0");
            near(a.af1, e.at("af1" + k), "af1");
            EXPECT_EQ(a.health, int(e.at("hs" + k)));
            EXPECT_EQ(a.toaSeconds, e.at("toa"));
            Almanac src = a;
            src.semiMajorAxis = e.at("A" + k);
            src.eccentricity = e.at("e" + k);
            src.perigee = e.at("omg" + k);
            src.inclination = e.at("di" + k) + 0.9773843811168267;
            src.ascendingNode = e.at("OMG0" + k);
            src.meanAnomaly = e.at("M0" + k);
            double r1[3], r2[3], c1 = 0, c2 = 0;
            alm2pos(timeadd(a.toa, 3000), &a, r1, &c1);
            alm2pos(timeadd(a.toa, 3000), &src, r2, &c2);
            for (int j = 0; j < 3; j++) EXPECT_NEAR(r1[j], r2[j], 1e-3);
        }
    }
    // GST not valid: nothing, words cleared
    const auto e = runEncoder("icd_gal.py", "alm 9 1200 3600 2 5 6 7");
    auto buf = collectGalileo(e);
    // Bits 6 and 7 of word 0 follow its type and hold the GST status; overwriting them with 1 has
    // to stop the decoding. Word 7 must be cleared even so.
    setbitu(buf.data(), 6, 2, 1);
    std::vector<Almanac> alm(kMaxSat);
    EXPECT_EQ(decode_gal_almanac(buf.data(), alm.data()), 0);
    EXPECT_EQ(buf[16 * 7], 0);
}

// NavIC subframes 1 and 2 decoded from their 600-symbol blocks.
std::vector<uint8_t> collectNavIc(const EncoderOutput& e) {
    // Two slots of 33 bytes, with subframe 1 at offset 0 and subframe 2 at 33. The two-bit id read
    // below counts from 0, and ids 2 and 3 are left out because they would be written past the
    // end.
    std::vector<uint8_t> buf(2 * 33, 0);
    for (const auto& f : e.frames) {
        NavMessage m = f.msg;
        decodemsg(&m, f.block.data());
        EXPECT_EQ(m.words[11] >> 31, 0u) << "CRC";
        std::vector<uint8_t> d(33);
        for (int i = 0; i < 33; i++) d[i] = navMsgByte(&m, 12 + i);
        EXPECT_EQ(toHex(d), toHex(f.data));
        const int id = int(getbitu(d.data(), 27, 2));
        if (id < 2) std::copy(d.begin(), d.end(), buf.begin() + 33 * id);
    }
    return buf;
}

// The almanac week: the current week number rounded down to a multiple of four,
// plus the two-bit WNa, for every residue of WN modulo 4.
TEST(GalileoInav, AlmanacWeekFromTheTwoBitsOfWNa) {
    // These weeks have the residues 1, 2 and 3; residue 0 is covered by week 1200 in the Almanacs
    // test. With 1203 and WNa 3, 1203 + 1024 = 2227 rounds down to 2224 and gives 2227.
    for (int wn : {1201, 1202, 1203}) {
        for (int wna = 0; wna < 4; wna++) {
            const auto e = runEncoder(
                "icd_gal.py", "alm 9 " + std::to_string(wn) + " 3600 " + std::to_string(wna) + " 5 6 7");
            auto buf = collectGalileo(e);
            std::vector<Almanac> alm(kMaxSat);
            for (auto& a : alm) clearAlmanac(&a);
            ASSERT_EQ(decode_gal_almanac(buf.data(), alm.data()), 104) << wn << " " << wna;
            EXPECT_EQ(alm[satno(SYS_GAL, 5) - 1].week, (wn + 1024) / 4 * 4 + wna) << wn << " " << wna;
        }
    }
}

TEST(NavIcNav, EphemerisAndWeeks) {
    // The message carries only ten bits of the week: 2350 % 1024 = 302. The reference week must be
    // set before decoding so that 302 can be resolved to 2350 and not to a week 1024 earlier or
    // later.
    SetGpsRefWeek(2350);
    // TOWC counts 12 s steps and toe 16 s steps. In the second case 50390 * 12 = 604680 s is 120 s
    // before the week ends, so toe 0 belongs to week 2351; in the third, toe 37000 * 16 = 592000 s
    // against a time near 60 s belongs to week 2349.
    struct {
        int week10, towc, toe16, step, result, week;
    } cases[] = {
        {2350 % 1024, 20000, 15000, 1, 1, 2350},
        {2350 % 1024, 50390, 0, 1, 1, 2351},   // toe 0, ttr late on Saturday
        {2350 % 1024, 5, 37000, 1, 1, 2349},   // toe late, ttr early
        {2350 % 1024, 20000, 15000, 2, 0, 0},  // TOWC step of 2
    };
    for (auto c : cases) {
        const auto g =
            runEncoder("icd_gal.py", "irn 12 5 " + std::to_string(c.week10) + " " + std::to_string(c.towc) +
                                         " " + std::to_string(c.toe16) + " " + std::to_string(c.step));
        ASSERT_EQ(g.frames.size(), 2u);
        const auto buf = collectNavIc(g);
        Ephemeris x{};
        ASSERT_EQ(decode_irnss_nav(buf.data(), &x), c.result);
        if (!c.result) continue;
        EXPECT_EQ(x.week, c.week);
        int w = 0;
        EXPECT_DOUBLE_EQ(time2gpst(x.toe, &w), c.toe16 * 16.0);
        EXPECT_EQ(w, c.week);
        EXPECT_EQ(x.health, int(g.at("health")));
        EXPECT_EQ(x.iode, int(g.at("iodec")));
        EXPECT_EQ(x.uraIndex, int(g.at("ura")));
        struct {
            const char* n;
            double v;
        } f[] = {{"af0", x.af0},
                 {"af1", x.af1},
                 {"af2", x.af2},
                 {"tgd", x.groupDelay[0]},
                 {"deln", x.meanMotionDelta},
                 {"cuc", x.cuc},
                 {"cus", x.cus},
                 {"cic", x.cic},
                 {"cis", x.cis},
                 {"crc", x.crc},
                 {"crs", x.crs},
                 {"idot", x.inclinationRate},
                 {"M0", x.meanAnomaly},
                 {"e", x.eccentricity},
                 {"A", x.semiMajorAxis},
                 {"OMG0", x.ascendingNode},
                 {"omg", x.perigee},
                 {"OMGd", x.ascendingNodeRate},
                 {"i0", x.inclination}};
        for (auto v : f) near(v.v, g.at(v.n), v.n);
        // positions from the decoded and from the source record
        Ephemeris src = x;
        // Both records get the satellite number that was asked of the encoder, so the comparison
        // below depends on the orbital elements alone.
        src.sat = x.sat = satno(SYS_IRN, 5);
        src.health = x.health = 0;
        src.semiMajorAxis = g.at("A");
        src.eccentricity = g.at("e");
        src.inclination = g.at("i0");
        src.ascendingNode = g.at("OMG0");
        src.perigee = g.at("omg");
        src.meanAnomaly = g.at("M0");
        src.ascendingNodeRate = g.at("OMGd");
        double r1[3], r2[3], c1 = 0, c2 = 0, var = 0;
        eph2pos(timeadd(x.toe, 600), &x, r1, &c1, &var);
        eph2pos(timeadd(x.toe, 600), &src, r2, &c2, &var);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(r1[i], r2[i], 1e-3);
        // Two zero vectors would pass the comparison above, so the position must also have a size
        // plausible for an orbit, over 10000 km as a sum of coordinates.
        EXPECT_GT(std::fabs(r1[0]) + std::fabs(r1[1]) + std::fabs(r1[2]), 1e7);
    }
}

}  // namespace
