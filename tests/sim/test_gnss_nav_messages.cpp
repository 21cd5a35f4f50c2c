// The simulated basebands' navigation messages against the Python ICD encoders of
// tests/nav/tools: the frames of every set of the synthetic constellation byte for
// byte as the frame tool makes them from the broadcast values (the GEOs' D2 pages
// from the field table), the ionosphere/UTC page, the Galileo page parts with their
// CRC, and the channel-coded messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../nav/nav_test_util.h"
#include "gnss/gtime.h"
#include "gnss/bits.h"
#include "gnss/satno.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav_lines.h"
#include "run_command.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"
#include "sim/gnss_scenario.h"
#include "temp_dir.h"

namespace {

// The same instant that the constellation test uses, 264200 s into the week, so both tests work on
// the same synthetic sets.
const GnssTime kT = gpst2time(2448, 3 * 86400.0 + 5000.0);

// Makes the synthetic constellation on construction and owns it until the end of the test. The
// constructor checks with EXPECT_TRUE because gtest's ASSERT macros contain a return that a
// constructor does not allow. FreeNav must come before free, since it needs the record to find
// what to release.
struct Constellation {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    Constellation() { EXPECT_TRUE(GnssScenario_MakeConstellation(kT, ConstellationOptions{}, nav)); }
    ~Constellation() {
        GnssScenario_FreeNav(nav);
        std::free(nav);
    }
};

// Runs a script with both tool directories at the front of the module path, so it can import the
// encoders by name, and feeds it stdinText as standard input. Every output line comes back with a
// newline added, so an expected text must end in one as well.
std::string Python(const std::string& script, const std::string& stdinText = "") {
    TempDir dir;
    const std::string py =
        dir.write("s.py", "import sys\nsys.path[:0] = ['" + std::string(RCV_SOURCE_DIR) +
                              "/tests/nav/tools', '" + RCV_SOURCE_DIR + "/tests/sim/tools']\n" + script);
    const std::string in = dir.write("in.txt", stdinText);
    std::string out;
    for (const std::string& l : commandLines("/usr/bin/python3 " + py + " < " + in)) out += l + "\n";
    return out;
}

std::string Hex(const uint8_t* p, size_t n) {
    return toHex(p, n);
}

// Falls back to entry 0 if there is no Galileo set, so the reference is valid in any case; the
// caller relies on the constellation having one.
const Ephemeris& FirstGalileo(const NavData* nav) {
    for (int i = 0; i < kMaxSat; i++)
        if (nav->eph[i].sat && satsys(nav->eph[i].sat, nullptr) == SYS_GAL) return nav->eph[i];
    return nav->eph[0];
}

// Transmission time as a count of the 6 s subframes of the week, cut down to a whole number: a ttr
// at 259200 s gives 43200. Callers add one for each further subframe.
int TowOf(const Ephemeris& e) {
    return static_cast<int>(time2gpst(e.ttr, nullptr) / 6.0);
}

TEST(NavFrames, EverySetAgreesWithTheFrameTool) {
    Constellation c;
    std::string lines;
    std::vector<const Ephemeris*> sets;
    for (int i = 0; i < kMaxSat; i++) {
        const Ephemeris& e = c.nav->eph[i];
        const int sys = e.sat ? satsys(e.sat, nullptr) : 0;
        // Keeps the Keplerian systems that the frame tool is given here. sets and lines grow
        // together, so the output of the tool can be matched to the sets by order alone.
        if (sys != SYS_GPS && sys != SYS_QZS && sys != SYS_GAL && sys != SYS_CMP) continue;
        lines += navlines::KeplerLine(e) + "\n";
        sets.push_back(&e);
    }
    ASSERT_GT(sets.size(), 80u);
    TempDir dir;
    const std::string in = dir.write("values.txt", lines);
    std::vector<std::string> frames;
    for (const std::string& l : commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                             "/tests/sim/tools/nav_frames.py < " + in)) {
        std::istringstream s(l);
        std::string kind, sat, hex;
        s >> kind >> sat >> hex;
        frames.push_back(hex);
    }
    // Position in the tool's output. A GPS or QZSS set uses up three lines and a BeiDou or Galileo
    // set one, so each branch must advance it by exactly what the tool prints for that kind.
    size_t at = 0;
    int compared = 0;
    for (const Ephemeris* e : sets) {
        const int sys = satsys(e->sat, nullptr);
        std::string mine;
        if (sys == SYS_GPS || sys == SYS_QZS) {
            for (int sf = 1; sf <= 3; sf++) {
                uint8_t f[30];
                NavFrame_LnavEph(*e, sf, TowOf(*e) + sf - 1, f);
                // Stops before reading past the end if the tool printed fewer lines than expected.
                ASSERT_LT(at, frames.size());
                EXPECT_EQ(Hex(f, 30), frames[at++]) << satid(e->sat) << " subframe " << sf;
            }
        } else if (sys == SYS_CMP) {
            // BeiDou frames carry BeiDou time, so ttr is converted before the seconds are taken.
            // The three subframes follow at 6 s steps and are joined into one text of 3 * 38 bytes
            // to match the single line of the tool.
            const int sow1 = static_cast<int>(time2bdt(gpst2bdt(e->ttr), nullptr));
            for (int fr = 1; fr <= 3; fr++) {
                uint8_t f[38];
                NavFrame_BdsD1Eph(*e, fr, sow1 + 6 * (fr - 1), nullptr, f);
                mine += Hex(f, 38);
            }
            ASSERT_LT(at, frames.size());
            EXPECT_EQ(mine, frames[at++]) << satid(e->sat);
        } else {
            // Word types 0 to 5 share one week and time of week and are joined into 6 * 16 = 96
            // bytes, again one line of the tool.
            int week = 0;
            const int tow = static_cast<int>(time2gst(e->ttr, &week));
            for (int t = 0; t <= 5; t++) {
                uint8_t w[16];
                NavFrame_GalWord(*e, t, week, tow, w);
                mine += Hex(w, 16);
            }
            ASSERT_LT(at, frames.size());
            EXPECT_EQ(mine, frames[at++]) << satid(e->sat);
        }
        compared++;
    }
    // Being at the end shows that the tool printed no line beyond those compared.
    EXPECT_EQ(at, frames.size());
    EXPECT_EQ(compared, static_cast<int>(sets.size()));
}

// The BeiDou GEO sets as D2 subframe 1: the ten pages byte for byte as the frame tool
// lays them out from the field table, and, channel coded, through the word decoder
// and decode_bds_d2 back to the set.
TEST(NavFrames, BdsGeoD2PagesAgreeWithTheFieldTableAndDecodeBack) {
    Constellation c;
    const double* ion = c.nav->ionUtc.ionGps;  // a Klobuchar set of non-zero terms for page 2
    std::string lines, mine;
    std::vector<std::vector<uint8_t>> slotsOf;
    std::vector<const Ephemeris*> sets;
    // The PRNs of the geostationary satellites. Those without a set are skipped, and the count
    // after the loop holds the result to five.
    for (int prn : {1, 2, 3, 4, 5, 59, 60, 61, 62, 63}) {
        const Ephemeris& e = c.nav->eph[satno(SYS_CMP, prn) - 1];
        if (!e.sat) continue;
        // Integer division cuts the time down to a multiple of 30 s, the time that the ten pages
        // at 3 s each fill: 264186 / 30 * 30 is 264180. The tool and the pages below both start
        // from this value.
        const int sow1 = static_cast<int>(time2bdt(gpst2bdt(e.ttr), nullptr)) / 30 * 30;
        lines += navlines::D2Line(e, sow1, ion) + "\n";
        std::vector<uint8_t> slots;
        for (int page = 1; page <= 10; page++) {
            uint8_t f[38];
            // Page 1 goes out at sow1 and page 10 at sow1 + 27.
            NavFrame_BdsD2Eph(e, page, sow1 + 3 * (page - 1), ion, f);
            mine += Hex(f, 38);
            // Each page takes two ways: its plain bytes are compared with the tool, and its
            // channel coded form runs through the receiver's word decoder to feed the decoding
            // check further down.
            const NavMsgBytes msg = NavMsg_Bds(f, true, prn);
            NavMessage m = navMessageFromBytes(std::vector<uint8_t>(msg.begin(), msg.end()));
            decodemsg(&m, nullptr);
            EXPECT_TRUE(wordsPass(m)) << satid(e.sat) << " page " << page;
            std::vector<uint8_t> slot(kBdsSlotBytes, 0);
            // The decoded words begin at index 3. The mask keeps the low 30 bits of each, and they
            // are packed without gaps, so ten words take 300 bits of the slot.
            for (int i = 0; i < 10; i++) setbitu(slot.data(), 30 * i, 30, m.words[3 + i] & 0x3FFFFFFFu);
            // The ten slots of a satellite end up in one buffer in page order, as decode_bds_d2
            // takes them in one call.
            slots.insert(slots.end(), slot.begin(), slot.end());
        }
        mine += "\n";
        // slotsOf and sets are filled side by side, so the same index in both means the same
        // satellite.
        slotsOf.push_back(slots);
        sets.push_back(&e);
    }
    ASSERT_EQ(sets.size(), 5u) << "the synthetic constellation's GEOs";
    TempDir dir;
    std::string want;
    for (const std::string& l :
         commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                      "/tests/sim/tools/nav_frames.py < " + dir.write("d2.txt", lines))) {
        std::istringstream s(l);
        std::string kind, sat, hex;
        s >> kind >> sat >> hex;
        want += hex + "\n";
    }
    // All satellites are compared as one text with a line for each, which checks their number and
    // order together with the bytes.
    EXPECT_EQ(mine, want);
    for (size_t i = 0; i < sets.size(); i++) {
        const Ephemeris& e = *sets[i];
        Ephemeris x{};
        double got[8] = {};
        // The last argument receives the ionosphere terms. They were encoded from ion and are
        // compared with it at the end of the loop.
        ASSERT_EQ(decode_bds_d2(slotsOf[i].data(), &x, got), 1) << satid(e.sat);
        EXPECT_EQ(x.week, e.week) << satid(e.sat);
        EXPECT_EQ(x.iode, e.iode) << satid(e.sat);
        EXPECT_EQ(x.iodc, e.iodc) << satid(e.sat);
        EXPECT_EQ(x.uraIndex, e.uraIndex) << satid(e.sat);
        EXPECT_EQ(timediff(x.toe, e.toe), 0.0) << satid(e.sat);
        EXPECT_EQ(timediff(x.toc, e.toc), 0.0) << satid(e.sat);
        // Pairs of decoded and original values, compared exactly. A failure prints the index in
        // this list: quantity 0 is the semi-major axis and quantity 11 is cuc.
        const double pairs[][2] = {{x.semiMajorAxis, e.semiMajorAxis},
                                   {x.eccentricity, e.eccentricity},
                                   {x.inclination, e.inclination},
                                   {x.ascendingNode, e.ascendingNode},
                                   {x.perigee, e.perigee},
                                   {x.meanAnomaly, e.meanAnomaly},
                                   {x.meanMotionDelta, e.meanMotionDelta},
                                   {x.ascendingNodeRate, e.ascendingNodeRate},
                                   {x.inclinationRate, e.inclinationRate},
                                   {x.crc, e.crc},
                                   {x.crs, e.crs},
                                   {x.cuc, e.cuc},
                                   {x.cus, e.cus},
                                   {x.cic, e.cic},
                                   {x.cis, e.cis},
                                   {x.toeSeconds, e.toeSeconds},
                                   {x.af0, e.af0},
                                   {x.af1, e.af1},
                                   {x.af2, e.af2},
                                   {x.groupDelay[0], e.groupDelay[0]},
                                   {x.groupDelay[1], e.groupDelay[1]}};
        for (size_t k = 0; k < std::size(pairs); k++)
            EXPECT_EQ(pairs[k][0], pairs[k][1]) << satid(e.sat) << " quantity " << k;
        for (int k = 0; k < 8; k++) EXPECT_EQ(got[k], ion[k]) << "ionosphere " << k;
    }
}

TEST(NavFrames, IonosphereUtcPageAndGalileoPartsAgreeWithTheIcdTables) {
    // The terms are whole multiples of powers of two, such as 12 * 2^-30 for the first and 44 *
    // 2048 = 90112 for the fifth, so encoding them needs no rounding and the two encoders cannot
    // differ over it.
    double ion[8] = {1.1175870895385742e-08,
                     7.450580596923828e-09,
                     -5.960464477539063e-08,
                     5.960464477539063e-08,
                     90112.0,
                     16384.0,
                     -196608.0,
                     -65536.0};
    UtcParams u{};
    u.utcBias = -9.313225746154785e-10;
    u.utcDrift = -8.881784197001252e-16;
    u.refTime = 405504.0;
    // Weeks are given in full and the page encoder must reduce them itself. The script states the
    // reduced values: 2448 % 256 is 144 and 2185 % 256 is 137.
    u.refWeek = 2448;
    u.leapNow = 18;
    u.leapFuture = 18;
    u.leapWeek = 2185;
    u.leapDay = 7;
    uint8_t page[30];
    NavFrame_LnavIonUtc(ion, u, 2004, 1, page);
    // Builds the same page from the field tables with the same values and the same 2004 as time
    // count. The values are written out again in the script, so a change to one list must be made
    // in the other.
    const std::string want = Python(
        "import icd_gps, nav_frames\nfrom icd_codes import bits_to_bytes\nfrom icd_fields import fill\n"
        "vals = dict(a0=1.1175870895385742e-08, a1=7.450580596923828e-09, a2=-5.960464477539063e-08,\n"
        "  a3=5.960464477539063e-08, b0=90112.0, b1=16384.0, b2=-196608.0, b3=-65536.0,\n"
        "  A0=-9.313225746154785e-10, A1=-8.881784197001252e-16, tot=405504.0, WNt=2448 % 256, dtLS=18,\n"
        "  WNLSF=2185 % 256, DN=7, dtLSF=18)\n"
        "bits = icd_gps.subframe(4, 2004, icd_gps.IONUTC, nav_frames.raw_of(icd_gps.IONUTC, vals))\n"
        "fill(bits, icd_gps.PAGE, {'dataid': 1, 'svid': 56})\nprint(bits_to_bytes(bits).hex())\n");
    EXPECT_EQ(Hex(page, 30) + "\n", want);

    // Page parts of three words: even part, odd part with the CRC-24Q.
    Constellation c;
    const Ephemeris* gal = nullptr;
    for (int i = 0; i < kMaxSat && !gal; i++)
        if (c.nav->eph[i].sat && satsys(c.nav->eph[i].sat, nullptr) == SYS_GAL) gal = &c.nav->eph[i];
    ASSERT_NE(gal, nullptr);
    std::string words, mine;
    // Three word types are enough here, because the split into parts treats a word as 128 plain
    // bits whatever its type.
    for (int t : {0, 1, 4}) {
        uint8_t w[16], even[15], odd[15];
        NavFrame_GalWord(*gal, t, 1424, 345600, w);
        // The even part takes two flag bits and the first 112 bits of the word; the odd part takes
        // two flag bits, the other 16 bits, 64 zero bits, the CRC over both parts and 8 closing
        // zeros. Either comes to 114 bits, which need 15 bytes.
        NavFrame_GalParts(w, even, odd);
        words += Hex(w, 16) + "\n";
        mine += Hex(even, 15) + " " + Hex(odd, 15) + "\n";
    }
    EXPECT_EQ(mine, Python("from icd_codes import bits_to_bytes, bytes_to_bits, gal_crc\n"
                           "for line in sys.stdin:\n"
                           "    w = bytes_to_bits(bytes.fromhex(line.strip()), 128)\n"
                           "    even = [0, 0] + w[:112]\n"
                           "    odd = [1, 0] + w[112:] + [0] * 64\n"
                           "    odd = odd[:82] + gal_crc(even, odd) + [0] * 8\n"
                           "    print(bits_to_bytes(even).hex(), bits_to_bytes(odd).hex())\n",
                           words));
}

// Every almanac set of the 720 s frame (SVIDs 3j + 1 to 3j + 3, absent SVIDs sent as 0)
// against the frame tool, and back through the receiver's almanac decoder to the
// records the scenario states.
TEST(NavFrames, GalileoAlmanacWordsAgreeWithTheFrameToolAndDecodeBack) {
    Constellation c;
    // A Galileo set that supplies nothing but the week and time of week for word 0; the almanac
    // values come from each satellite's own set.
    const Ephemeris& any = FirstGalileo(c.nav);
    int week = 0;
    const int tow = static_cast<int>(time2gst(any.ttr, &week));
    std::string lines, mine;
    int decodedSets = 0, absent = 0;
    // Twelve sets of three cover SVIDs 1 to 36.
    for (int j = 0; j < 12; j++) {
        Almanac alm[3];
        const Almanac* sats[3] = {};
        const Almanac* head = nullptr;
        // A satellite without an ephemeris leaves its pointer null, and that is how
        // NavFrame_GalAlmWord learns that the place is empty. head is the first one present and
        // gives the reference time of the whole set.
        for (int i = 0; i < 3; i++) {
            const int sat = satno(SYS_GAL, 3 * j + 1 + i);
            if (!c.nav->eph[sat - 1].sat) continue;
            NavAlm_Galileo(c.nav->eph[sat - 1], &alm[i]);
            sats[i] = &alm[i];
            if (!head) head = sats[i];
        }
        navlines::Line l;
        l.s << "galalm 0 0";
        // The set index doubles as the issue of data, here and in the words made below, so the two
        // must stay equal.
        l("IODa", j);
        if (head) {
            // The words have two bits for the week, hence the mask: week 1425 goes out as 1. The
            // week and time appear twice because the tool has two pairs of such fields. A set
            // without satellites leaves them out.
            l("WNa", head->week & 3)("toa", head->toaSeconds);
            l("WNa2", head->week & 3)("toa2", head->toaSeconds);
        }
        for (int i = 0; i < 3; i++) {
            const std::string k = std::to_string(i + 1);
            // Adds the place in the set to the field name, so e becomes e2 for the second
            // satellite.
            auto f = [&](const char* n, double v) { l((n + k).c_str(), v); };
            if (!sats[i]) {
                f("svid", 0);
                absent++;
                continue;
            }
            const Almanac& a = *sats[i];
            f("svid", a.prn);
            // The almanac carries differences from nominal values. 5440.588203494177 is the square
            // root of 29600000 m, and the inclination reference below is 56 degrees in radians.
            f("dA", std::sqrt(a.semiMajorAxis) - 5440.588203494177);
            f("e", a.eccentricity);
            f("omg", a.perigee);
            f("di", a.inclination - 0.9773843811168267);
            f("OMG0", a.ascendingNode);
            f("OMGd", a.ascendingNodeRate);
            f("M0", a.meanAnomaly);
            f("af0", a.af0);
            f("af1", a.af1);
            f("hs", a.health);
        }
        lines += l.s.str() + "\n";
        // Word 0 and types 7-10 in the decoder's word buffer.
        uint8_t buff[16 * 11] = {};
        NavFrame_GalWord(any, 0, week, tow, buff);
        for (int t = 7; t <= 10; t++) NavFrame_GalAlmWord(sats, t, j, buff + 16 * t);
        for (int t = 7; t <= 10; t++) mine += Hex(buff + 16 * t, 16);
        mine += "\n";
        // A zeroed table for all satellites, because the decoder stores each record at its
        // satellite number less one. It is freed at the end of each round.
        Almanac* got = static_cast<Almanac*>(std::calloc(kMaxSat, sizeof(Almanac)));
        const int r = decode_gal_almanac(buff, got);
        // A set with at least one satellite must decode and return 104; the set with none must
        // return 0.
        EXPECT_EQ(r, sats[0] || sats[1] || sats[2] ? 104 : 0) << "set " << j;
        for (int i = 0; i < 3; i++) {
            if (!sats[i]) continue;
            const Almanac& want = *sats[i];
            const Almanac& a = got[want.sat - 1];
            EXPECT_EQ(a.sat, want.sat);
            EXPECT_EQ(a.week, want.week) << satid(want.sat);
            EXPECT_EQ(timediff(a.toa, want.toa), 0.0) << satid(want.sat);
            // EXPECT_DOUBLE_EQ allows four units in the last place, which is needed because the
            // decoder adds the nominal values back on and that sum may round differently.
            for (auto [x, y] : {std::pair{a.semiMajorAxis, want.semiMajorAxis},
                                {a.eccentricity, want.eccentricity},
                                {a.perigee, want.perigee},
                                {a.inclination, want.inclination},
                                {a.ascendingNode, want.ascendingNode},
                                {a.ascendingNodeRate, want.ascendingNodeRate},
                                {a.meanAnomaly, want.meanAnomaly},
                                {a.af0, want.af0},
                                {a.af1, want.af1}})
                EXPECT_DOUBLE_EQ(x, y) << satid(want.sat);
            // Held at the almanac scales, within half a step of the ephemeris.
            const Ephemeris& e = c.nav->eph[want.sat - 1];
            // Half a step of the mean anomaly is 0.5 * pi * 2^-15. For af0 the bound 2^-20 is half
            // of a 2^-19 step. The tiny additions absorb floating point error when a value falls
            // midway between two steps.
            EXPECT_NEAR(want.meanAnomaly, e.meanAnomaly, 0.5 * std::ldexp(3.1415926535898, -15) + 1e-12);
            EXPECT_NEAR(want.af0, e.af0, std::ldexp(1.0, -20) + 1e-15);
        }
        decodedSets += r == 104;
        std::free(got);
    }
    EXPECT_EQ(decodedSets, 11);  // SVIDs 16-18 hold no satellite
    // Three of these are SVIDs 16 to 18; the other nine are spread over sets that still hold a
    // satellite.
    EXPECT_EQ(absent, 36 - 24);
    TempDir dir;
    const std::string in = dir.write("alm.txt", lines);
    std::string want;
    for (const std::string& l : commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                             "/tests/sim/tools/nav_frames.py < " + in)) {
        std::istringstream s(l);
        std::string kind, sat, hex;
        s >> kind >> sat >> hex;
        want += hex + "\n";
    }
    EXPECT_EQ(mine, want);
}

// GLONASS strings 1-4 of every slot's set and a string 5 against the frame tool.
TEST(NavFrames, GlonassStringsAgreeWithTheFrameTool) {
    Constellation c;
    std::string lines, mine;
    int sets = 0;
    for (int i = 0; i < kNSatGlo; i++) {
        const GloEphemeris& g = c.nav->geph[i];
        if (!g.sat) continue;
        lines += navlines::GloLine(g) + "\n";
        GnssTime day{};
        // Seconds of the day in Moscow time, three hours ahead of UTC. fmod wraps past midnight:
        // 22:00 UTC is 79200 s, and 79200 + 10800 = 90000 becomes 3600.
        const double tk = std::fmod(time2sec(gpst2utc(g.tof), &day) + 10800.0, 86400.0);
        std::string all;
        for (int n = 1; n <= 4; n++) {
            uint8_t str[11];
            NavFrame_GloEph(g, n, tk, str);
            // The buffer has 11 bytes, but the tool prints 10 for a string, so just those are
            // compared. The four strings of a slot form one line.
            all += Hex(str, 10);
        }
        mine += all + "\n";
        sets++;
    }
    EXPECT_EQ(sets, 24);
    navlines::Line l;
    l.s << "glo5 0 0";
    // The clock terms are whole counts of 2^-31 and 2^-30 so that no rounding enters. The same
    // expressions are passed to NavFrame_GloTime below and must be kept equal to these.
    l("NA", 1441)("tauc", -1234567 * std::ldexp(1.0, -31))("N4", 8)("taugps", 98765 * std::ldexp(1.0, -30));
    lines += l.s.str() + "\n";
    uint8_t s5[11];
    NavFrame_GloTime(1441, -1234567 * std::ldexp(1.0, -31), 8, 98765 * std::ldexp(1.0, -30), s5);
    mine += Hex(s5, 10) + "\n";
    TempDir dir;
    const std::string in = dir.write("glo.txt", lines);
    std::string want;
    for (const std::string& o : commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                             "/tests/sim/tools/nav_frames.py < " + in)) {
        std::istringstream s(o);
        std::string kind, sat, hex;
        s >> kind >> sat >> hex;
        want += hex + "\n";
    }
    EXPECT_EQ(mine, want);
}

TEST(NavMessages, ChannelCodingAgreesWithTheIcdEncoder) {
    Constellation c;
    // One message to be coded: the kind name that the Python encoder knows, the uncoded bytes, the
    // number that goes with them, and our coded result. The number is the PRN, except for GLONASS,
    // where it is 100 plus the frequency channel.
    struct Case {
        std::string kind;
        std::vector<uint8_t> data;
        int number;
        NavMsgBytes mine;
    };
    std::vector<Case> cases;
    // Satellites used so far: index 0 for GPS and QZSS together, 1 for BeiDou, 2 for Galileo and 3
    // for GLONASS. Two of each keep the test short.
    int taken[4] = {};
    for (int i = 0; i < kNSatGlo && taken[3] < 2; i++) {
        const GloEphemeris& g = c.nav->geph[i];
        if (!g.sat) continue;
        taken[3]++;
        for (int n = 1; n <= 5; n++) {
            std::vector<uint8_t> str(11);
            // String 5 holds system time and not orbit data, so it comes from a different function
            // than strings 1 to 4.
            if (n == 5)
                NavFrame_GloTime(1441 + i, 0.0, 8, 0.0, str.data());
            else
                NavFrame_GloEph(g, n, 3600.0 * i + 30.0, str.data());
            cases.push_back({"glo", str, 100 + g.frequency, NavMsg_Glo(str.data(), 100 + g.frequency)});
        }
    }
    for (int i = 0; i < kMaxSat; i++) {
        const Ephemeris& e = c.nav->eph[i];
        if (!e.sat) continue;
        int prn = 0;
        const int sys = satsys(e.sat, &prn);
        // The counter goes up inside the condition. Once two satellites are taken the test fails
        // and control passes to the branches for other systems, which do not match either, so the
        // satellite is skipped.
        if ((sys == SYS_GPS || sys == SYS_QZS) && taken[0]++ < 2) {
            for (int sf = 1; sf <= 3; sf++) {
                std::vector<uint8_t> f(30);
                NavFrame_LnavEph(e, sf, TowOf(e) + sf - 1, f.data());
                cases.push_back({"lnav", f, prn, NavMsg_Lnav(f.data(), prn)});
            }
        } else if (sys == SYS_CMP && taken[1]++ < 2) {
            for (int fr = 1; fr <= 3; fr++) {
                std::vector<uint8_t> f(38);
                NavFrame_BdsD1Eph(e, fr, 6 * fr, nullptr, f.data());
                // Each D1 subframe is coded in both BeiDou forms; the flag of NavMsg_Bds selects
                // the one that the encoder calls bds2.
                cases.push_back({"bds1", f, prn, NavMsg_Bds(f.data(), false, prn)});
                cases.push_back({"bds2", f, prn, NavMsg_Bds(f.data(), true, prn)});
            }
        } else if (sys == SYS_GAL && taken[2]++ < 2) {
            for (int t = 0; t <= 5; t++) {
                uint8_t w[16];
                std::vector<uint8_t> even(15), odd(15);
                NavFrame_GalWord(e, t, 1424, 345600, w);
                NavFrame_GalParts(w, even.data(), odd.data());
                cases.push_back({"gal", even, prn, NavMsg_GalPart(even.data(), prn)});
                cases.push_back({"gal", odd, prn, NavMsg_GalPart(odd.data(), prn)});
            }
        }
    }
    // GLONASS gives 2 * 5 messages, GPS 2 * 3, BeiDou 2 * 3 * 2 and Galileo 2 * 6 * 2, in all 52.
    ASSERT_EQ(cases.size(), 10u + 6u + 12u + 24u);
    std::string input, mine;
    for (const Case& k : cases) {
        // Input and expected text are built in the same order, one line per case, so the line at
        // which the two texts differ points to the case at fault.
        input += k.kind + " " + toHex(k.data) + " " + std::to_string(k.number) + "\n";
        mine += toHex(k.mine.data(), k.mine.size()) + "\n";
    }
    EXPECT_EQ(mine, Python("from icd_encode import make\n"
                           "for line in sys.stdin:\n"
                           "    kind, data, number = line.split()\n"
                           "    print(make(kind, bytes.fromhex(data), 0, int(number))[0].hex())\n",
                           input));
}

}  // namespace
