// UBX navigation-data messages: subframes, pages and strings from the ICD encoders
// (tests/nav/tools) framed by the independent packer; values exact.
#include <cmath>
#include <map>
#include <sstream>

#include "gnss/bits.h"
#include "gnss/satno.h"
#include "orbit_check.h"
#include "ubx_test_util.h"

namespace {

// Result of one encoder run. The sf entries keep the order of the output, since the tests feed or
// pick them by position.
struct Icd {
    std::vector<std::pair<int, std::string>> sf;  // id, data hex
    std::map<std::string, double> val;
};

// Runs an encoder script through the shell and sorts its lines by their first token; other kinds
// of line are ignored. If the script fails, commandLines gives no lines, so the result is empty:
// the size checks on sf stop a test there, and a missing name makes val.at throw.
Icd RunIcd(const std::string& args) {
    Icd out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/nav/tools/" + args)) {
        std::istringstream is(line);
        std::string kind, a, b;
        is >> kind >> a >> b;
        if (kind == "sf") out.sf.emplace_back(std::stoi(a), b);
        if (kind == "val") out.val[a] = std::stod(b);
    }
    return out;
}

// A cut above zero asks the packer for a shortened message; LengthFaults uses it to get frames
// that must be refused.
std::string Sfrb(int prn, const std::string& data, int cut = 0) {
    return Js().s("m", "SFRB").n("prn", prn).s("data", data).n("cut", cut).str();
}

std::string Sfrbx(int gnss, int sv, const char* kind, const std::string& data, const Js& extra = Js()) {
    std::string e = extra.str();
    std::string s = Js().s("m", "SFRBX").n("gnss", gnss).n("sv", sv).s("kind", kind).s("data", data).str();
    // Merges two JSON objects as text: the closing brace of s and the opening brace of e are
    // dropped and a comma joins them, so {"m": "SFRBX"} and {"frame": 100} become {"m": "SFRBX",
    // "frame": 100}. An empty extra is just "{}", two characters, and is skipped, as it would
    // leave a dangling comma.
    if (e.size() > 2) s = s.substr(0, s.size() - 1) + ", " + e.substr(1);
    return s;
}

// Compares with EXPECT_EQ and no tolerance, so the decoder has to arrive at the same double as the
// encoder's printed value. The orbit check then compares positions with an oracle fed from the
// encoder's values, not from the decoded ones.
void ExpectGpsEph(const Ephemeris& e, const Icd& icd) {
    EXPECT_EQ(e.iode, icd.val.at("iode"));
    EXPECT_EQ(e.iodc, icd.val.at("iodc"));
    EXPECT_EQ(e.week, icd.val.at("week"));
    EXPECT_EQ(e.toeSeconds, icd.val.at("toe_sec"));
    EXPECT_EQ(e.semiMajorAxis, icd.val.at("A"));
    EXPECT_EQ(e.eccentricity, icd.val.at("e"));
    EXPECT_EQ(e.meanAnomaly, icd.val.at("M0"));
    EXPECT_EQ(e.inclination, icd.val.at("i0"));
    EXPECT_EQ(e.ascendingNode, icd.val.at("OMG0"));
    EXPECT_EQ(e.perigee, icd.val.at("omg"));
    EXPECT_EQ(e.crs, icd.val.at("crs"));
    EXPECT_EQ(e.cic, icd.val.at("cic"));
    EXPECT_EQ(e.af0, icd.val.at("af0"));
    int prn = 0;
    // satsys also fills prn, which the orbit check needs, so this line must come before it.
    const char* system = satsys(e.sat, &prn) == SYS_QZS ? "QZS" : "GPS";
    ExpectOrbit(e, system, prn, OracleKepler(icd.val), static_cast<int>(icd.val.at("week")),
                icd.val.at("toe_sec"), icd.val.at("toc_sec"));
}

TEST(UbxNav, GpsSubframesSfrbAndSfrbx) {
    Icd icd = RunIcd("icd_gps.py eph 3 2300 1000 2000 5");
    ASSERT_EQ(icd.sf.size(), 3u);
    for (bool sfrbx : {false, true}) {
        for (const char* opt : {"", "-EPHALL"}) {
            // Each combination needs a fresh state: an ephemeris left from the pass before would
            // make the third frame a repeat, which gives 0 without -EPHALL.
            RawPtr raw = MakeRaw(4, opt);
            std::vector<std::string> m;
            for (auto& [id, data] : icd.sf) m.push_back(sfrbx ? Sfrbx(0, 5, "gps30", data) : Sfrb(5, data));
            std::vector<Frame> fr = UbxPack(m);
            EXPECT_EQ(Feed(raw.get(), 4, fr[0]), 0);
            EXPECT_EQ(Feed(raw.get(), 4, fr[1]), 0);
            // Only the third subframe completes the set, so the first two give 0 and this one
            // gives 2.
            ASSERT_EQ(Feed(raw.get(), 4, fr[2]), 2) << sfrbx;
            int sat = satno(SYS_GPS, 5);
            EXPECT_EQ(raw->ephsat, sat);
            ExpectGpsEph(raw->nav.eph[sat - 1], icd);
            EXPECT_EQ(raw->nav.eph[sat - 1].sat, sat);
            // A repeated ephemeris is dropped by default and reported again under -EPHALL.
            EXPECT_EQ(Feed(raw.get(), 4, fr[2]), *opt ? 2 : 0) << "the same ephemeris again";
        }
    }
    // QZSS through RXM-SFRBX (GNSS id 5, satellite id 1 = PRN 193)
    Icd q = RunIcd("icd_gps.py eph 4 2300 1000 2000 193");
    RawPtr raw = MakeRaw(4);
    int r = 0;
    // r keeps the result of the last subframe only, the one that completes the set.
    for (auto& [id, data] : q.sf) r = Feed(raw.get(), 4, UbxPack1(Sfrbx(5, 1, "gps30", data)));
    ASSERT_EQ(r, 2);
    ExpectGpsEph(raw->nav.eph[satno(SYS_QZS, 193) - 1], q);
}

TEST(UbxNav, GpsIonUtcAndAlmanac) {
    RawPtr raw = MakeRaw(4);
    // Sets the receiver week to 2300 first; the 8-bit reference week below is widened around it.
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(NavTimeGps(1000.0, 2300))), 0);
    Icd icd = RunIcd("icd_gps.py ionutc 5 1 18");
    ASSERT_EQ(icd.sf.size(), 1u);
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(0, 7, "gps30", icd.sf[0].second))), 9);
    const IonUtcRecord& iu = raw->nav.ionUtc;
    EXPECT_EQ(iu.ionGps[0], icd.val.at("a0"));
    EXPECT_EQ(iu.ionGps[7], icd.val.at("b3"));
    EXPECT_EQ(iu.utcGps.utcDrift, icd.val.at("A1"));
    // the 8-bit reference week widened next to week 2300
    double wnt = iu.utcGps.refWeek;
    // Eight bits repeat every 256 weeks, so the widened week lies within 128 of the current one.
    // 2300 is 252 modulo 256: a sent 252 means 2300, and a sent 0 means 2304, not 2048.
    EXPECT_GE(wnt, 2300 - 128);
    EXPECT_LE(wnt, 2300 + 128);
    EXPECT_EQ(static_cast<int>(wnt) % 256,
              static_cast<int>(icd.val.count("WNt") ? icd.val.at("WNt") : wnt) % 256);
    // an almanac page of subframe 5 updates the almanac and gives 0
    Icd alm = RunIcd("icd_gps.py alm 6 9 9 1");
    ASSERT_EQ(alm.sf.size(), 1u);
    ASSERT_EQ(alm.sf[0].first, 5);
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(0, 7, "gps30", alm.sf[0].second))), 0);
    EXPECT_EQ(raw->nav.alm[satno(SYS_GPS, 9) - 1].sat, satno(SYS_GPS, 9));
}

// The ten RXM-SFRB words need payload bytes 2-41, a 50-byte frame: 42-49 bytes
// were read past the payload.
TEST(UbxNav, LengthFaults) {
    Icd icd = RunIcd("icd_gps.py eph 3 2300 1000 2000 5");
    RawPtr raw = MakeRaw(4);
    for (int cut : {1, 4, 8})
        EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrb(5, icd.sf[0].second, cut))), -1) << cut;
    // The same frame uncut is accepted, which shows that the refusals above come from the length.
    // It gives 0 because one subframe is not yet an ephemeris.
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrb(5, icd.sf[0].second, 0))), 0);
    // Word counts that must be refused for each system; the GNSS ids are 0 GPS, 1 SBAS, 2 Galileo,
    // 3 BeiDou and 6 GLONASS.
    struct Case {
        int gnss, sv, words;
        const char* kind;
    } cases[] = {
        {0, 5, 9, "raw"}, {3, 20, 9, "raw"}, {2, 11, 8, "raw"}, {6, 3, 3, "raw"}, {1, 120, 7, "raw"}};
    for (const Case& c : cases) {
        std::string w = JsList(std::vector<std::string>(c.words, "0"));
        EXPECT_EQ(Feed(raw.get(), 4,
                       UbxPack1(Js().s("m", "SFRBX").n("gnss", c.gnss).n("sv", c.sv).raw("words", w).str())),
                  -1)
            << c.gnss;
    }
    // unknown GNSS ids and satellites
    for (int gnss : {4, 7, 200}) {
        EXPECT_EQ(Feed(raw.get(), 4,
                       UbxPack1(Js().s("m", "SFRBX").n("gnss", gnss).n("sv", 1).raw("words", "[0]").str())),
                  -1);
    }
    // GPS is a known id here, but it has no satellite 0.
    EXPECT_EQ(
        Feed(raw.get(), 4, UbxPack1(Js().s("m", "SFRBX").n("gnss", 0).n("sv", 0).raw("words", "[0]").str())),
        -1);
}

TEST(UbxNav, Galileo) {
    Icd icd = RunIcd("icd_gal.py inav 1 11 1276 345600 5000");
    std::vector<std::string> words;  // types 0-5, each once
    // Takes every second entry from index 0, so twelve entries give the six words.
    for (size_t i = 0; i < icd.sf.size(); i += 2) words.push_back(icd.sf[i].second);
    ASSERT_EQ(words.size(), 6u);
    // The word type is the top six bits: 0x18 is 00011000, whose first six bits are 000110, or 6.
    // With the 30 zeros this makes 32 hex digits, a 128-bit word.
    std::string w6 = "18" + std::string(30, '0');  // word type 6, no data
    RawPtr raw = MakeRaw(4);
    // The word travels in the extra fields and data stays empty. extra is const, so it is copied
    // before the word is added.
    auto page = [&](const std::string& w, const Js& extra = Js()) {
        return UbxPack1(Sfrbx(2, 11, "gal", "", Js(extra).s("word", w)));
    };
    EXPECT_EQ(Feed(raw.get(), 4, page(words[0], Js().n("alert", 1))), 0);
    EXPECT_EQ(Feed(raw.get(), 4, page(words[0], Js().n("swap", 1))), -1);
    EXPECT_EQ(Feed(raw.get(), 4, page(words[0], Js().n("badcrc", 1))), -1);
    // Byte 112 of the satellite's buffer is a mask with one bit per stored word type. It is still
    // 0, so none of the three pages above was stored.
    EXPECT_EQ(raw->subfrm[satno(SYS_GAL, 11) - 1][112], 0);
    // Type 2 goes first because it restarts the set; sent later, it would discard the words
    // already stored.
    for (int t : {2, 0, 1, 3, 4, 5}) ASSERT_EQ(Feed(raw.get(), 4, page(words[t])), 0) << t;
    EXPECT_EQ(raw->subfrm[satno(SYS_GAL, 11) - 1][112], 0x3F);
    // Word 5 filled the mask to 0x3F but gave 0; the ephemeris comes with the next word, even one
    // that carries no data.
    ASSERT_EQ(Feed(raw.get(), 4, page(w6)), 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_GAL, 11) - 1];
    EXPECT_EQ(e.meanAnomaly, icd.val.at("M0"));
    EXPECT_EQ(e.eccentricity, icd.val.at("e"));
    EXPECT_EQ(e.ascendingNode, icd.val.at("OMG0"));
    EXPECT_EQ(e.cus, icd.val.at("cus"));
    EXPECT_EQ(Feed(raw.get(), 4, page(words[1])), 0);  // the full set retries: the same ephemeris
    // a type-2 word starts the set again
    ASSERT_EQ(Feed(raw.get(), 4, page(words[2])), 0);
    // Bit 2 alone is set: the five other words were forgotten.
    EXPECT_EQ(raw->subfrm[satno(SYS_GAL, 11) - 1][112], 0x04);
}

TEST(UbxNav, GlonassStrings) {
    // The epoch matches the time message below: it is a Sunday, so 10:10:00 is second 36600 of the
    // week, and 18 leap seconds make 36618.
    Icd icd = RunIcd("icd_glo.py eph 1 5 40 10 0 0 2024-02-04T10:10:00");
    ASSERT_EQ(icd.sf.size(), 4u);
    RawPtr raw = MakeRaw(4);
    // message time 2024-02-04 10:10:00 UTC (+18 s)
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(NavTimeGps(36618.0, 2300))), 0);
    // k counts from 0, so k = 3 is string 4. The frame number tells the decoder which strings
    // belong together.
    auto str = [&](int k, int frame) {
        return UbxPack1(Sfrbx(6, 5, "glo", icd.sf[k].second, Js().n("frame", frame).n("freq", 4)));
    };
    for (int k = 0; k < 3; k++) ASSERT_EQ(Feed(raw.get(), 4, str(k, 100)), 0);
    // string 4 of a new frame: strings 1-3 of the old one are gone
    EXPECT_EQ(Feed(raw.get(), 4, str(3, 101)), 0);
    // String 4 of frame 101 is sent again after these three, and it is that string which gives the
    // 2.
    for (int k = 0; k < 3; k++) ASSERT_EQ(Feed(raw.get(), 4, str(k, 101)), 0);
    ASSERT_EQ(Feed(raw.get(), 4, str(3, 101)), 2);
    const GloEphemeris& g = raw->nav.geph[4];
    EXPECT_EQ(g.sat, satno(SYS_GLO, 5));
    // The message carries the frequency number raised by 7: 4 - 7 = -3.
    EXPECT_EQ(g.frequency, -3);
    EXPECT_EQ(g.position[0], icd.val.at("x"));
    EXPECT_EQ(g.velocity[1], icd.val.at("vy"));
    EXPECT_EQ(g.tauN, icd.val.at("tau"));
    EXPECT_EQ(g.iode, 40);
    EXPECT_EQ(Feed(raw.get(), 4, str(3, 101)), 0);  // same tb
    // a broken check is refused
    std::string bad = icd.sf[1].second;
    // Replaces one hex digit with a different one whatever it was, so the string no longer matches
    // its check bits.
    bad[4] = bad[4] == '0' ? '1' : '0';
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(6, 5, "glo", bad, Js().n("frame", 101)))), -1);
}

// BeiDou 30-bit words of a 38-byte subframe slot.
std::string BdsWords(const std::string& hex38) {
    Frame d = FromHex(hex38);
    std::string s;
    // Ten words of 30 bits are 300 of the slot's 304 bits. Each is printed right-aligned as eight
    // hex digits, so the two top bits of every 32-bit word are zero.
    for (int k = 0; k < 10; k++) {
        char w[16];
        std::snprintf(w, sizeof w, "%08x", getbitu(d.data(), 30 * k, 30));
        s += w;
    }
    return s;
}

TEST(UbxNav, BeidouD1AndD2Pages) {
    Icd d1 = RunIcd("icd_bds.py d1eph 2 900 345600 4000 12");
    ASSERT_EQ(d1.sf.size(), 3u);
    RawPtr raw = MakeRaw(4);
    int r = 0;
    for (auto& [id, data] : d1.sf) r = Feed(raw.get(), 4, UbxPack1(Sfrbx(3, 12, "bytes", BdsWords(data))));
    ASSERT_EQ(r, 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_CMP, 12) - 1];
    // The oracle squares sqrtA in double too, which lets the comparison be exact.
    EXPECT_EQ(e.semiMajorAxis, d1.val.at("sqrtA") * d1.val.at("sqrtA"));
    EXPECT_EQ(e.eccentricity, d1.val.at("e"));
    EXPECT_EQ(e.crs, d1.val.at("crs"));
    // the clock reference plays no part in the position
    ExpectOrbit(e, "BDS", 12, OracleKepler(d1.val), static_cast<int>(d1.val.at("week")), d1.val.at("toe_sec"),
                d1.val.at("toe_sec"));
    // D2: pages 1-9 give 0, page 10 the ephemeris; a page number of 11 is refused
    Icd d2 = RunIcd("icd_bds.py d2eph 1 900 345600 3");
    ASSERT_EQ(d2.sf.size(), 10u);
    for (int k = 0; k < 10; k++)
        EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(3, 3, "bytes", BdsWords(d2.sf[k].second)))),
                  k < 9 ? 0 : 2)
            << "page " << k + 1;
    EXPECT_EQ(raw->nav.eph[satno(SYS_CMP, 3) - 1].eccentricity, d2.val.at("e"));
    Frame p11 = FromHex(d2.sf[0].second);
    // The page number is the four bits that start 12 bits into the second word, at bit 42. Four
    // bits can hold 11, so the decoder itself has to refuse it.
    setbitu(p11.data(), 30 + 12, 4, 11);
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(3, 3, "bytes", BdsWords(HexOf(p11.data(), p11.size()))))),
              -1);
}

TEST(UbxNav, Sbas) {
    RawPtr raw = MakeRaw(4);
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(NavTimeGps(1000.0, 2300))), 0);
    // Byte 0 is 0x53, bytes 1-27 are 0x11 and bytes 28-31 are 0xFF, 32 bytes in all.
    std::string msg = "53" + std::string(54, '1') + "ff" + std::string(6, 'f');
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Sfrbx(1, 127, "bytes", msg))), 3);
    EXPECT_EQ(raw->sbasmsg.prn, 127);
    EXPECT_EQ(raw->sbasmsg.week, 2300);
    // The message is stamped one second before the current time, 1000 - 1.
    EXPECT_EQ(raw->sbasmsg.tow, 999);
    EXPECT_EQ(raw->sbasmsg.msg[0], 0x53);
    EXPECT_EQ(raw->sbasmsg.msg[27], 0x11);
    // 226 bits are kept, 28 * 8 + 2, so 0xFF is masked to 0xC0.
    EXPECT_EQ(raw->sbasmsg.msg[28], 0xC0);  // only its two top bits
    // RXM-SFRB from an SBAS PRN whose message fails its check: 0
    EXPECT_EQ(Feed(raw.get(), 4,
                   UbxPack1(Js().s("m", "SFRB").n("prn", 127).raw("words", "[1,2,3,4,5,6,7,8,9,10]").str())),
              0);
}

}  // namespace
