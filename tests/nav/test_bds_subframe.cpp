/*
 * Checks the BeiDou D1 and D2 subframe decoders against messages built by the Python encoder
 * icd_bds.py. Each encoder run yields frames plus a table of the source values by name. The frames
 * pass through word decoding into 38-byte slots laid end to end, the decoder under test reads that
 * buffer, and its outputs and return code are compared with the table. Broken sequences are made
 * by editing SOW or frame-number bits in the slots, or by moving whole slots. Almanac tests also
 * carry a per-sender AmEpID array from one decoder call to the next, so the order of those calls
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/bds_subframe.h"
#include "nav_test_util.h"

namespace {

// Decoded words 3-12 of a message laid into a 38-byte slot, as the dispatch collects them.
std::vector<uint8_t> slotOf(NavMessage m) {
    decodemsg(&m, nullptr);
    EXPECT_TRUE(wordsPass(m));
    std::vector<uint8_t> s(kBdsSlotBytes, 0);
    // Ten words of 30 bits fill 300 of the slot's 304 bits, and the last 4 stay zero. The mask
    // keeps the low 30 bits of each stored word, so word i starts at bit 30 * i.
    for (int i = 0; i < 10; i++) setbitu(s.data(), 30 * i, 30, m.words[3 + i] & 0x3FFFFFFFu);
    return s;
}

// Slots follow the encoder's frame order, so frame k starts at byte k * kBdsSlotBytes. The
// decoders and the bit edits in the tests below rely on that spacing.
std::vector<uint8_t> slots(const EncoderOutput& e) {
    std::vector<uint8_t> all;
    for (const auto& f : e.frames) {
        auto s = slotOf(f.msg);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// The tolerance is relative, 1e-12 of the wanted value, because the quantities run from tiny clock
// rates to orbit radii. A wanted zero leaves only 1e-300, so the result must then be practically
// zero.
void near(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12 + 1e-300) << what;
}

TEST(BdsSubframe, D1EphemerisAndPosition) {
    // The toe argument counts units of 8 s: 43800 * 8 = 350400 s, which is 4800 s after SOW
    // 345600. Both lie in week 880, which is why the time checks below can use 880 directly.
    const auto e = runEncoder("icd_bds.py", "d1eph 6 880 345600 43800 11");
    ASSERT_EQ(e.frames.size(), 3u);
    const auto buf = slots(e);
    Ephemeris x{};
    double ion[8] = {};
    // Three slots must be present before this call, since the decoder gets a bare pointer with no
    // length. The size assertion above stops the test otherwise.
    ASSERT_EQ(decode_bds_d1(buf.data(), &x, ion), 1);
    EXPECT_EQ(x.health, int(e.at("SatH1")));
    EXPECT_EQ(x.iodc, int(e.at("AODC")));
    EXPECT_EQ(x.iode, int(e.at("AODE")));
    EXPECT_EQ(x.uraIndex, int(e.at("URAI")));
    EXPECT_EQ(x.week, int(e.at("week")));
    struct {
        const char* n;
        double v;
    } f[] = {{"TGD1", x.groupDelay[0]},
             {"TGD2", x.groupDelay[1]},
             {"af0", x.af0},
             {"af1", x.af1},
             {"af2", x.af2},
             {"deln", x.meanMotionDelta},
             {"cuc", x.cuc},
             {"M0", x.meanAnomaly},
             {"e", x.eccentricity},
             {"cus", x.cus},
             {"crc", x.crc},
             {"crs", x.crs},
             {"A", x.semiMajorAxis},
             {"toe_sec", x.toeSeconds},
             {"i0", x.inclination},
             {"cic", x.cic},
             {"OMGd", x.ascendingNodeRate},
             {"cis", x.cis},
             {"idot", x.inclinationRate},
             {"OMG0", x.ascendingNode},
             {"omg", x.perigee}};
    // The names are the encoder's own keys, and the D2 command uses other spellings for some of
    // them (deln here, deltan there), so this table cannot be shared with the D2 test.
    for (auto c : f) near(c.v, e.at(c.n), c.n);
    const char* ionNames[] = {"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3"};
    for (int i = 0; i < 8; i++) near(ion[i], e.at(ionNames[i]), ionNames[i]);
    EXPECT_NEAR(timediff(x.toe, bdt2gpst(bdt2time(880, e.at("toe_sec")))), 0.0, 1e-9);
    EXPECT_NEAR(timediff(x.ttr, bdt2gpst(bdt2time(880, 345600))), 0.0, 1e-9);
    EXPECT_NEAR(timediff(x.toc, bdt2gpst(bdt2time(880, e.at("toc")))), 0.0, 1e-9);

    // position from the decoded and from the source record
    Ephemeris src = x;
    src.sat = x.sat = satno(SYS_CMP, 11);
    src.health = x.health = 0;
    src.semiMajorAxis = e.at("A");
    src.eccentricity = e.at("e");
    src.inclination = e.at("i0");
    src.ascendingNode = e.at("OMG0");
    src.perigee = e.at("omg");
    src.meanAnomaly = e.at("M0");
    src.meanMotionDelta = e.at("deln");
    src.ascendingNodeRate = e.at("OMGd");
    src.inclinationRate = e.at("idot");
    src.cuc = e.at("cuc");
    src.cus = e.at("cus");
    src.crc = e.at("crc");
    src.crs = e.at("crs");
    src.cic = e.at("cic");
    src.cis = e.at("cis");
    double r1[3], r2[3], c1 = 0, c2 = 0, var = 0;
    // Half an hour after toe the rates (deln, OMGd, idot) have time to act on the position. At toe
    // itself they would be multiplied by zero and an error in them would not show.
    eph2pos(timeadd(x.toe, 1800), &x, r1, &c1, &var);
    eph2pos(timeadd(x.toe, 1800), &src, r2, &c2, &var);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r1[i], r2[i], 1e-3);
    // Two zero vectors would also agree to 1e-3, so this makes sure that a real orbit position was
    // computed.
    EXPECT_GT(std::fabs(r1[0]) + std::fabs(r1[1]), 1e6);
}

// The broadcast week belongs to the time of sending, and the decoder moves the toe's week by one
// when the two are more than half a week (302400 s) apart.
TEST(BdsSubframe, D1WeekSettlementAndSowSteps) {
    struct {
        int sow, toe8, week;
    } cases[] = {{100, 604000 / 8, 879}, {604700 - 12, 0, 881}, {300000, 300000 / 8, 880}};
    for (auto c : cases) {
        const auto e = runEncoder(
            "icd_bds.py", "d1eph 2 880 " + std::to_string(c.sow) + " " + std::to_string(c.toe8) + " 20");
        auto buf = slots(e);
        Ephemeris x{};
        ASSERT_EQ(decode_bds_d1(buf.data(), &x, nullptr), 1) << c.sow;
        EXPECT_EQ(x.week, c.week) << c.sow;
        EXPECT_EQ(int(e.at("week")), c.week);
        int w = 0;
        // Turning toe back into BDT week and seconds shows that the settled week went into the
        // time itself and not just into x.week.
        const double s = time2bdt(gpst2bdt(x.toe), &w);
        EXPECT_EQ(w, c.week);
        EXPECT_DOUBLE_EQ(s, c.toe8 * 8.0);
        // sent in the week broadcast, whatever week the toe falls in
        EXPECT_EQ(timediff(x.ttr, bdt2gpst(bdt2time(880, c.sow))), 0.0) << c.sow;
    }
    // SOW of subframe 3 not 6 s after subframe 2; frame ids out of order
    const auto e = runEncoder("icd_bds.py", "d1eph 2 880 1000 200 20");
    auto buf = slots(e);
    auto badSow = buf;
    // Bit 30 of the slot starts the low 12 bits of the SOW. Subframe 3 should carry 1000 + 12 =
    // 1012, and adding one gives 1013, which is 7 s after subframe 2.
    setbitu(badSow.data() + 2 * kBdsSlotBytes, 30, 12,
            getbitu(badSow.data() + 2 * kBdsSlotBytes, 30, 12) + 1);
    Ephemeris x{};
    EXPECT_EQ(decode_bds_d1(badSow.data(), &x, nullptr), 0);
    auto badFrn = buf;
    // The frame number is 3 bits wide at bit 15. The second slot must hold subframe 2, so writing
    // 4 there breaks the order while its SOW stays right.
    setbitu(badFrn.data() + kBdsSlotBytes, 15, 3, 4);
    EXPECT_EQ(decode_bds_d1(badFrn.data(), &x, nullptr), 0);
}

// Random ephemerides laid into the ten pages of D2 subframe 1 by the encoder that
// reads the field table: every quantity comes back at its full resolution, the
// week settled against the SOW of page 1.
TEST(BdsSubframe, D2EphemerisRoundTrip) {
    struct {
        int seed, week, sow1;
    } cases[] = {{8, 881, 500001}, {9, 881, 300}, {10, 1023, 604770}, {11, 7, 302400}, {12, 8191, 90000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.seed);
        const auto e =
            runEncoder("icd_bds.py", "d2eph " + std::to_string(c.seed) + " " + std::to_string(c.week) + " " +
                                         std::to_string(c.sow1) + " 2");
        ASSERT_EQ(e.frames.size(), 10u);
        const auto buf = slots(e);
        Ephemeris x{};
        double ion[8] = {};
        ASSERT_EQ(decode_bds_d2(buf.data(), &x, ion), 1);
        EXPECT_EQ(x.week, int(e.at("week")));
        EXPECT_EQ(x.health, int(e.at("SatH1")));
        EXPECT_EQ(x.iodc, int(e.at("AODC")));
        EXPECT_EQ(x.iode, int(e.at("AODE")));
        EXPECT_EQ(x.uraIndex, int(e.at("URAI")));
        struct {
            const char* n;
            double v;
        } f[] = {{"TGD1", x.groupDelay[0]},
                 {"TGD2", x.groupDelay[1]},
                 {"a0", x.af0},
                 {"a1", x.af1},
                 {"a2", x.af2},
                 {"deltan", x.meanMotionDelta},
                 {"Cuc", x.cuc},
                 {"M0", x.meanAnomaly},
                 {"Cus", x.cus},
                 {"e", x.eccentricity},
                 {"A", x.semiMajorAxis},
                 {"Cic", x.cic},
                 {"Cis", x.cis},
                 {"toe", x.toeSeconds},
                 {"i0", x.inclination},
                 {"Crc", x.crc},
                 {"Crs", x.crs},
                 {"OMEGADOT", x.ascendingNodeRate},
                 {"OMEGA0", x.ascendingNode},
                 {"omega", x.perigee},
                 {"IDOT", x.inclinationRate}};
        for (auto q : f) near(q.v, e.at(q.n), q.n);
        const char* ionNames[] = {"alpha0", "alpha1", "alpha2", "alpha3", "beta0", "beta1", "beta2", "beta3"};
        for (int i = 0; i < 8; i++) near(ion[i], e.at(ionNames[i]), ionNames[i]);
        // This is the settled week of the toe, which can differ from c.week, the week broadcast.
        // The sending time is checked against c.week, toe and toc against the settled one.
        const int week = int(e.at("week"));
        EXPECT_NEAR(timediff(x.ttr, bdt2gpst(bdt2time(c.week, c.sow1))), 0.0, 1e-9);
        EXPECT_NEAR(timediff(x.toe, bdt2gpst(bdt2time(week, e.at("toe")))), 0.0, 1e-9);
        EXPECT_NEAR(timediff(x.toc, bdt2gpst(bdt2time(week, e.at("toc")))), 0.0, 1e-9);
    }
}

// The ten pages only in page order and 3 s apart; anything else gives no ephemeris.
TEST(BdsSubframe, D2PagesOutOfOrderOrOffTheSowChain) {
    const auto e = runEncoder("icd_bds.py", "d2eph 8 881 500001 2");
    const auto good = slots(e);
    Ephemeris x{};
    // The untouched pages must decode first. Otherwise a 0 for the altered ones below would say
    // nothing about the alteration.
    ASSERT_EQ(decode_bds_d2(good.data(), &x, nullptr), 1);
    // Writes a 20-bit SOW in its two parts, the upper 8 bits at bit 18 and the lower 12 at bit 30.
    // For 500001 these are 122 and 289, as 122 * 4096 + 289 = 500001. The page argument counts
    // slots from 1, whatever page number the slot holds.
    auto setSow = [](std::vector<uint8_t>& b, int page, uint32_t sow) {
        setbitu(b.data() + (page - 1) * kBdsSlotBytes, 18, 8, sow >> 12);
        setbitu(b.data() + (page - 1) * kBdsSlotBytes, 30, 12, sow & 0xFFFu);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> pages;
    };
    std::vector<Case> cases;
    cases.push_back({"page 5 numbered 9", slots(runEncoder("icd_bds.py", "d2eph 8 881 500001 2 9"))});
    auto swapped = good;  // pages 4 and 5 in each other's place
    // Whole slots change places, so each page keeps its own number and SOW and both the order and
    // the 3 s steps are broken.
    std::swap_ranges(swapped.begin() + 3 * kBdsSlotBytes, swapped.begin() + 4 * kBdsSlotBytes,
                     swapped.begin() + 4 * kBdsSlotBytes);
    cases.push_back({"pages 4 and 5 swapped", swapped});
    auto rotated = good;  // pages 2-10 then page 1 of the next cycle
    std::rotate(rotated.begin(), rotated.begin() + kBdsSlotBytes, rotated.end());
    // After the rotation slot 10 holds page 1. Page 10 was sent at 500028, so 500031 keeps the 3 s
    // chain whole and only the page order is left to reject.
    setSow(rotated, 10, 500001 + 30);
    cases.push_back({"starting at page 2", rotated});
    auto late = good;  // page 7 a second late
    // Page 7 is due 6 * 3 = 18 s after page 1, at 500019. It gets 500020, one second off, while
    // its page number is still right.
    setSow(late, 7, 500001 + 18 + 1);
    cases.push_back({"page 7 SOW off by 1 s", late});
    auto stale = good;  // page 10 from the cycle before
    // Page 10 is due at 500028. One cycle of 30 s earlier gives 499998, so the page numbers run
    // correctly from 1 to 10 and only the SOW shows the old page.
    setSow(stale, 10, 500001 + 27 - 30);
    cases.push_back({"page 10 from the cycle before", stale});
    for (auto& c : cases) {
        Ephemeris y{};
        EXPECT_EQ(decode_bds_d2(c.pages.data(), &y, nullptr), 0) << c.what;
    }
}

// Gives one cleared entry per satellite number. The entry of a satellite is at satno - 1, which is
// how the tests look up a PRN.
std::vector<Almanac> emptyAlmanacs() {
    std::vector<Almanac> a(kMaxSat);
    for (auto& x : a) clearAlmanac(&x);
    return a;
}

TEST(BdsSubframe, AlmanacPages) {
    struct {
        int sender, frame, pnum, type, prn;
        double incl;
    } cases[] = {
        {11, 4, 7, 22, 7, 0.94247779607694},   // D1 subframe 4: PRN = Pnum
        {11, 5, 3, 22, 27, 0.94247779607694},  // D1 subframe 5 pages 1-6: Pnum + 24
        {2, 5, 40, 23, 4, 0.0},                // D2 pages 37-60: Pnum - 36 (GEO, no reference inclination)
        {2, 5, 96, 23, 26, 0.94247779607694},  // D2 pages 95-100: Pnum - 70
    };
    for (auto c : cases) {
        const auto e =
            runEncoder("icd_bds.py", "alm 4 " + std::to_string(c.sender) + " " + std::to_string(c.frame) +
                                         " " + std::to_string(c.pnum) + " " + std::to_string(c.type) + " 3");
        auto alm = emptyAlmanacs();
        // One AmEpID per BeiDou PRN, indexed by the sender's PRN - 1. The decoder writes it from
        // one page and reads it for later ones, so the caller has to keep it between calls.
        uint8_t amep[63] = {};
        const auto s = slots(e);
        int r;
        if (c.type == 22 && c.frame == 4)
            r = decode_bds_d1_subfrm4(s.data(), alm.data());
        else if (c.type == 22)
            r = decode_bds_d1_subfrm5(s.data(), alm.data(), nullptr, amep, c.sender);
        else
            r = decode_bds_d2_subfrm5(s.data(), alm.data(), nullptr, nullptr, 0, amep, c.sender);
        // An almanac page returns 0 even when it was stored, so the code alone proves nothing and
        // the entry itself is checked below.
        EXPECT_EQ(r, 0);
        const Almanac& a = alm[satno(SYS_CMP, c.prn) - 1];
        EXPECT_EQ(a.sat, satno(SYS_CMP, c.prn)) << c.pnum;
        EXPECT_EQ(a.system, SYS_CMP);
        EXPECT_EQ(a.prn, c.prn);
        near(a.semiMajorAxis, e.at("A"), "A");
        near(a.eccentricity, e.at("e"), "e");
        near(a.inclination, e.at("deli") + c.incl, "i0");
        near(a.ascendingNode, e.at("OMG0"), "OMG0");
        near(a.ascendingNodeRate, e.at("OMGd"), "OMGd");
        near(a.perigee, e.at("omg"), "omg");
        near(a.meanAnomaly, e.at("M0"), "M0");
        near(a.af0, e.at("af0"), "af0");
        near(a.af1, e.at("af1"), "af1");
        EXPECT_EQ(a.toaSeconds, e.at("toa"));
        // Of these cases only the D1 subframe 5 page leaves the sent AmEpID 3 in the array. The
        // subframe 4 decoder is not given the array, and the two D2 pages leave the entry at 0.
        EXPECT_EQ(amep[c.sender - 1], (c.type == 22 && c.frame == 5) ? 3 : 0);
    }
}

TEST(BdsSubframe, HealthWeeksAndExtendedPages) {
    auto alm = emptyAlmanacs();
    uint8_t amep[63] = {};
    // page 7: health of PRN 1-19
    auto h7 = runEncoder("icd_bds.py", "health 1 12 5 7 22 19");
    // Code 100 reports the first health page. Page 8 and page 24 below answer with 104 instead.
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(h7).data(), alm.data(), nullptr, amep, 12), 100);
    for (int k = 0; k < 19; k++)
        EXPECT_EQ(alm[satno(SYS_CMP, 1 + k) - 1].health, int(h7.at("h" + std::to_string(k))));
    // page 8: PRN 20-30, WNa 33, toa 10 x 4096; only entries with A > 0 and that toa keep a week
    Almanac& keep = alm[satno(SYS_CMP, 40) - 1];
    keep.semiMajorAxis = 2.8e7;
    keep.toaSeconds = 40960;
    Almanac& other = alm[satno(SYS_CMP, 41) - 1];
    other.semiMajorAxis = 2.8e7;
    other.toaSeconds = 4096;
    auto h8 = runEncoder("icd_bds.py", "health 2 12 5 8 22 11 0 33 10");
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(h8).data(), alm.data(), nullptr, amep, 12), 104);
    for (int k = 0; k < 11; k++)
        EXPECT_EQ(alm[satno(SYS_CMP, 20 + k) - 1].health, int(h8.at("h" + std::to_string(k))));
    EXPECT_EQ(keep.week, 33);
    EXPECT_EQ(other.week, -1);
    // PRN 1 received a health value from page 7 but has no semi-major axis, so the week of page 8
    // must not reach it.
    EXPECT_EQ(alm[satno(SYS_CMP, 1) - 1].week, -1);

    // pages 11-24 need the sender's AmEpID 3
    const auto a11 = runEncoder("icd_bds.py", "alm 5 12 5 12 22 1");  // AmID 1: PRN 31 + 1
    // Both the refused and the accepted page return 0, so a byte-wise comparison with this copy is
    // what shows that nothing was stored.
    auto before = alm;
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(a11).data(), alm.data(), nullptr, amep, 12), 0);
    EXPECT_EQ(memcmp(before.data(), alm.data(), sizeof(Almanac) * kMaxSat), 0);
    // Sets by hand what an almanac page from sender 12 would have left. The same page, decoded
    // again, now fills PRN 32, and the value is still needed by the page 24 checks at the end.
    amep[12 - 1] = 3;
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(a11).data(), alm.data(), nullptr, amep, 12), 0);
    EXPECT_EQ(alm[satno(SYS_CMP, 32) - 1].sat, satno(SYS_CMP, 32));
    // D2 page 104 is D1 page 12: AmID 3 -> PRN 58; page 111 (19) with AmID 3 gives nothing
    const auto a104 = runEncoder("icd_bds.py", "alm 6 3 5 104 23 3");
    amep[3 - 1] = 3;
    EXPECT_EQ(decode_bds_d2_subfrm5(slots(a104).data(), alm.data(), nullptr, nullptr, 0, amep, 3), 0);
    EXPECT_EQ(alm[satno(SYS_CMP, 58) - 1].sat, satno(SYS_CMP, 58));
    const auto a111 = runEncoder("icd_bds.py", "alm 7 3 5 111 23 3");
    before = alm;
    decode_bds_d2_subfrm5(slots(a111).data(), alm.data(), nullptr, nullptr, 0, amep, 3);
    EXPECT_EQ(memcmp(before.data(), alm.data(), sizeof(Almanac) * kMaxSat), 0);
    // page 24: AmID 2 -> health of PRN 44-56
    auto h24 = runEncoder("icd_bds.py", "health 3 12 5 24 22 13 2");
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(h24).data(), alm.data(), nullptr, amep, 12), 104);
    for (int k = 0; k < 13; k++)
        EXPECT_EQ(alm[satno(SYS_CMP, 44 + k) - 1].health, int(h24.at("h" + std::to_string(k))));
    // Page 24 has two conditions, each broken on its own here: first an AmID of 0 with the
    // sender's AmEpID still 3, then a good AmID with the AmEpID changed to 1.
    auto h24z = runEncoder("icd_bds.py", "health 3 12 5 24 22 13 0");
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(h24z).data(), alm.data(), nullptr, amep, 12), 0);
    amep[12 - 1] = 1;
    EXPECT_EQ(decode_bds_d1_subfrm5(slots(h24).data(), alm.data(), nullptr, amep, 12), 0);
}

// Result 9 is expected where both leap second counts, current and future, are nonzero. A zero in
// either gives 0, although the fields are still written to utc.
TEST(BdsSubframe, UtcPages) {
    struct {
        int type, pnum, dtls, dtlsf, result;
    } cases[] = {{22, 10, 14, 15, 9},
                 {22, 10, 0, 15, 0},
                 {22, 10, 14, 0, 0},
                 {23, 102, 14, 14, 9},
                 {23, 102, 0, 0, 0}};
    for (auto c : cases) {
        const auto e =
            runEncoder("icd_bds.py", "utc 9 2 " + std::to_string(c.pnum) + " " + std::to_string(c.type) +
                                         " " + std::to_string(c.dtls) + " " + std::to_string(c.dtlsf));
        double utc[8] = {};
        const auto s = slots(e);
        const int r = c.type == 22 ? decode_bds_d1_subfrm5(s.data(), nullptr, utc, nullptr, 2)
                                   : decode_bds_d2_subfrm5(s.data(), nullptr, utc, nullptr, 0, nullptr, 2);
        EXPECT_EQ(r, c.result) << c.pnum << " " << c.dtls << " " << c.dtlsf;
        near(utc[0], e.at("A0"), "A0");  // stored also when the result is 0
        near(utc[1], e.at("A1"), "A1");
        EXPECT_EQ(utc[4], c.dtls);
        EXPECT_EQ(utc[5], c.dtlsf);
        EXPECT_EQ(utc[6], e.at("WNLSF"));
        EXPECT_EQ(utc[7], e.at("DN"));
        // Without a utc array the same page must return 0, also in the cases that gave 9 above,
        // and must not write through the null pointer.
        const int none = c.type == 22
                             ? decode_bds_d1_subfrm5(s.data(), nullptr, nullptr, nullptr, 2)
                             : decode_bds_d2_subfrm5(s.data(), nullptr, nullptr, nullptr, 0, nullptr, 2);
        EXPECT_EQ(none, 0);
    }
}

TEST(BdsSubframe, GridIonosphere) {
    struct {
        int n, idx;
    } idx[] = {{1, 18}, {10, 0}, {161, 19}, {320, 301}};
    for (auto c : idx) EXPECT_EQ(bdsGridIndex(c.n), c.idx) << c.n;
    std::vector<double> delay(kIonoGridPoints, -1);
    std::vector<float> var(kIonoGridPoints, -1);
    IonoGrid g{};
    // The grid works on the caller's arrays, so the results are read from delay and var directly
    // and both vectors must outlive g.
    initIonoGrid(&g, delay.data(), var.data());
    struct {
        std::string args;
        int first, count;
    } pages[] = {{"grid 1 2 1", 1, 13},   {"grid 2 2 13", 157, 4},      {"grid 3 2 61", 161, 13},
                 {"grid 4 2 73", 317, 4}, {"grid 5 2 7 511 3", 79, 13}, {"grid 6 2 8 100 15", 92, 13}};
    for (const auto& p : pages) {
        const auto e = runEncoder("icd_bds.py", p.args);
        const auto s = slotOf(e.frames.at(0).msg);
        EXPECT_EQ(decode_bds_d2_subfrm5(s.data(), nullptr, nullptr, &g, 0, nullptr, 2), 0);  // flag clear
        EXPECT_EQ(decode_bds_d2_subfrm5(s.data(), nullptr, nullptr, &g, 1, nullptr, 2), 101);
        for (int k = 0; k < p.count; k++) {
            const int n = p.first + k;
            EXPECT_DOUBLE_EQ(delay[bdsGridIndex(n)], e.at("delay" + std::to_string(n))) << n;
            EXPECT_FLOAT_EQ(var[bdsGridIndex(n)], float(e.at("var" + std::to_string(n)))) << n;
        }
    }
    // The value 511 fills all nine bits and stands for no usable delay. The point gets delay 0 and
    // variance 15 whatever its GIVEI, which was sent as 3.
    EXPECT_EQ(delay[bdsGridIndex(79)], 0.0);  // dtau 511
    EXPECT_EQ(var[bdsGridIndex(79)], 15.0f);
    EXPECT_EQ(var[bdsGridIndex(92)], 15.0f);  // GIVEI 15: 45 / 3
}

}  // namespace
