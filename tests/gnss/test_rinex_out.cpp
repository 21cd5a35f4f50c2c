// RINEX writers: golden lines laid out by the published formats, and files written then read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/rinex.h"
#include "gnss/satno.h"
#include "gnss_test_util.h"
#include "temp_dir.h"

namespace {

// Runs a writer on a temporary stream and gives the text.
template <class Fn>
std::string written(Fn fn) {
    FILE* fp = std::tmpfile();
    fn(fp);
    // Going back to the start is required between writing and reading the same stream; it also
    // flushes what fn wrote. The temporary file vanishes when closed.
    std::rewind(fp);
    std::string s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
    std::fclose(fp);
    return s;
}

// A labelled line: the label field is 20 characters wide.
std::string P(std::string s) {
    // Pads with blanks to 80 columns, but would also cut a longer text, so an expected line must
    // fit.
    s.resize(80, ' ');
    return s;
}

// Splits at newlines and keeps trailing blanks, which the column checks rely on. A final newline
// adds no empty entry.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

// The caller owns the result and wraps it in a unique_ptr. The mask is filled with the character
// '1', not the number, and the observation type lists stay empty until a test fills them.
RinexOptions* options(double ver, int navsys) {
    auto* o = new RinexOptions{};
    o->rnxver = ver;
    o->navsys = navsys;
    std::memset(o->mask, '1', sizeof(o->mask));
    std::strcpy(o->prog, "test");
    return o;
}

ObsData obsOf(int sat, GnssTime t, double c1, double l1, int lli = 0) {
    ObsData o{};
    o.time = t;
    o.sat = static_cast<uint8_t>(sat);
    o.code[0] = obs2code("1C", nullptr);
    o.range[0] = c1;
    o.phase[0] = l1;
    o.lli[0] = static_cast<uint8_t>(lli);
    // Signal strength is held in quarter units: 180 is printed as 45.000.
    o.snr[0] = 180;
    return o;
}

}  // namespace

TEST(RinexOut, NumberFieldUraAndSatelliteIds) {
    std::unique_ptr<RinexOptions> opt(options(3.04, SYS_ALL));
    Ephemeris e{};
    e.sat = static_cast<int16_t>(satno(SYS_GPS, 7));
    // Week 2149 begins on Sunday 14 March 2021, and 129600 s is 36 hours, hence 12:00 on the 15th
    // in the expected lines.
    e.toc = e.ttr = e.toe = gpst2time(2149, 129600.0);
    e.week = 2149;
    e.af0 = 1.5;
    e.af1 = -0.0001;
    e.uraIndex = 15;
    // The record carries the square root of the axis, so a squared value gives a round 5153.7 to
    // look for.
    e.semiMajorAxis = 5153.7 * 5153.7;
    std::vector<std::string> l =
        lines(written([&](FILE* fp) { EXPECT_EQ(outrnxnavb(fp, opt.get(), &e), 1); }));
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "G07 2021  3 15 12  0  0  .150000000000E+01 -.100000000000E-03  .000000000000E+00");
    // Fields are 19 wide after four blanks, so the first starts at column 4 and the fourth at 4 +
    // 3 * 19 = 61. Accuracy index 15 is written as 8192.
    EXPECT_EQ(l[6].substr(4, 19), "  .819200000000E+04");
    EXPECT_EQ(l[2].substr(4 + 57, 19), "  .515370000000E+04");
    char id[8];
    // Numbers below ten are padded with a blank, not a zero. SBAS drops 100 (120 becomes S20) and
    // QZSS drops 192 (193 becomes J 1).
    const std::pair<int, const char*> ids[] = {{satno(SYS_GPS, 1), "G 1"},  {satno(SYS_SBS, 120), "S20"},
                                               {satno(SYS_GLO, 24), "R24"}, {satno(SYS_QZS, 193), "J 1"},
                                               {satno(SYS_CMP, 63), "C63"}, {satno(SYS_IRN, 7), "I 7"},
                                               {satno(SYS_GAL, 36), "E36"}};
    for (const auto& [sat, text] : ids) {
        ASSERT_EQ(sat2code(sat, id), 1);
        EXPECT_STREQ(id, text);
    }
    EXPECT_EQ(sat2code(0, id), 0);
    // version 2 GPS record: PRN form, three-blank continuation
    opt->rnxver = 2.11;
    l = lines(written([&](FILE* fp) { outrnxnavb(fp, opt.get(), &e); }));
    EXPECT_EQ(l[0].substr(0, 22), " 7 21  3 15 12  0  0.0");
    // Three blanks of margin and two inside the field put the decimal point at index 5; the
    // version 3 margin of four would put it at 6.
    EXPECT_EQ(l[1].substr(0, 6), "     .");
    // not a selected system
    opt->navsys = SYS_GLO;
    // A satellite outside the selected systems must give 0 and also leave the stream untouched.
    EXPECT_EQ(written([&](FILE* fp) { EXPECT_EQ(outrnxnavb(fp, opt.get(), &e), 0); }), "");
}

TEST(RinexOut, Version2EpochFourteenSatellitesAndFields) {
    std::unique_ptr<RinexOptions> opt(options(2.11, SYS_GPS));
    const char* types[] = {"C1", "L1", "S1"};
    for (int i = 0; i < 3; i++) std::strcpy(opt->tobs[0][i], types[i]);
    opt->nobs[0] = 3;
    GnssTime t = T(2021, 3, 15, 12);
    std::vector<ObsData> obs;
    for (int p = 1; p <= 14; p++)
        obs.push_back(obsOf(satno(SYS_GPS, p), t, 2.0e7 + p, 1.0e5 + p, p == 1 ? 5 : 0));
    // Satellites 3 and 4 get a missing range and one too large to be written; both fields must
    // come out blank so that the columns after them stay in place.
    obs[2].range[0] = 0.0;
    obs[3].range[0] = 2.0e9;
    std::vector<std::string> l =
        lines(written([&](FILE* fp) { EXPECT_EQ(outrnxobsb(fp, opt.get(), obs.data(), 14, 0), 1); }));
    // An epoch line holds twelve satellites, so fourteen need a second one. Three types fit on one
    // line per satellite, and satellite p is found at l[p + 1].
    ASSERT_EQ(l.size(), 2u + 14u);
    EXPECT_EQ(l[0], " 21  3 15 12  0  0.0000000  0 14G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12");
    EXPECT_EQ(l[1], std::string(32, ' ') + "G13G14");
    // Each value takes 14 columns followed by one for loss of lock and one for strength. The 5
    // after 100001.000 is the loss-of-lock flag, not a fourth decimal.
    EXPECT_EQ(l[2], "  20000001.000      100001.0005         45.000  ");
    // A flag of 0 is written as a blank.
    EXPECT_EQ(l[3].substr(0, 32), "  20000002.000      100002.000  ");
    EXPECT_EQ(l[4].substr(0, 16), std::string(16, ' '));
    EXPECT_EQ(l[5].substr(0, 16), std::string(16, ' '));
}

TEST(RinexOut, Version303HeaderGlonassSlotsAndTypeLines) {
    std::unique_ptr<RinexOptions> opt(options(3.03, SYS_GPS | SYS_GLO));
    std::strcpy(opt->marker, "MARK");
    const char* g[] = {"C1C", "L1C", "D1C", "S1C", "C2W", "L2W", "C5X",
                       "L5X", "D5X", "S5X", "C1W", "L1W", "C2L", "L2L"};
    // Fourteen types are one more than the thirteen a header line holds, which forces a
    // continuation line.
    for (int i = 0; i < 14; i++) std::strcpy(opt->tobs[0][i], g[i]);
    opt->nobs[0] = 14;
    std::strcpy(opt->tobs[1][0], "C1C");
    opt->nobs[1] = 1;
    opt->tint = 30.0;
    opt->tstart = T(2021, 3, 15);
    opt->tend = T(2021, 3, 15, 23, 59, 30);
    Nav nav;
    const int ch[5] = {1, -4, 5, 0, 6};
    const int slot[5] = {1, 2, 3, 10, 24};
    // Channels are stored with 8 added, so that channel 0 (stored as 8) differs from a slot that
    // was never set. Slot 2 with channel -4 is stored as 4 at index 1.
    for (int i = 0; i < 5; i++) nav->gloFcn[slot[i] - 1] = static_cast<uint8_t>(ch[i] + 8);
    std::string text = written([&](FILE* fp) { EXPECT_EQ(outrnxobsh(fp, opt.get(), nav.nav), 1); });
    std::vector<std::string> l = lines(text);
    // Collects, in file order, the lines whose label at column 60 starts with the given text;
    // shorter lines are passed over, as substr(60) would throw on them.
    auto find = [&](const std::string& lbl) {
        std::vector<std::string> out;
        for (const auto& s : l) {
            if (s.size() >= 60 && s.substr(60).rfind(lbl, 0) == 0) out.push_back(s);
        }
        return out;
    };
    for (const auto& s : l) EXPECT_LE(s.size(), 80u) << s;
    EXPECT_EQ(l[0], "     3.03           OBSERVATION DATA    M: Mixed            RINEX VERSION / TYPE");
    auto slots = find("GLONASS SLOT / FRQ #");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0],
              P("  5 R01  1 R02 -4 R03  5 R10  0 R24  6                      GLONASS SLOT / FRQ #"));
    auto types = find("SYS / # / OBS TYPES");
    // Two lines for the fourteen GPS types and one for GLONASS.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], P("G   14 C1C L1C D1C S1C C2W L2W C5X L5X D5X S5X C1W L1W C2L  SYS / # / OBS TYPES"));
    // The continuation leaves the system letter and the count blank; repeating them would start a
    // new list.
    EXPECT_EQ(types[1], P("       L2L                                                  SYS / # / OBS TYPES"));
    EXPECT_EQ(find("INTERVAL")[0], P("    30.000                                                  INTERVAL"));
    EXPECT_EQ(find("TIME OF FIRST OBS")[0],
              P("  2021     3    15     0     0    0.0000000     GPS         TIME OF FIRST OBS"));
    EXPECT_EQ(find("GLONASS COD/PHS/BIS")[0],
              P(" C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000        GLONASS COD/PHS/BIS"));
    EXPECT_EQ(find("SYS / PHASE SHIFT").size(), 2u);
    EXPECT_EQ(l.back(), P(std::string(60, ' ') + "END OF HEADER"));

    // written, then read back by our reader
    GnssTime t = T(2021, 3, 15, 12);
    // The ranges and the phase have at most three decimals, so they survive printing and can be
    // compared exactly.
    std::vector<ObsData> obs = {obsOf(satno(SYS_GPS, 5), t, 21000000.123, 110000.456, 1),
                                obsOf(satno(SYS_GLO, 2), t, 22000000.5, 0.0)};
    TempDir dir;
    std::string path = dir.file("w.21o");
    FILE* fp = std::fopen(path.c_str(), "w");
    // The header has to come first, since the reader takes the meaning of the columns from its
    // type lists.
    outrnxobsh(fp, opt.get(), nav.nav);
    outrnxobsb(fp, opt.get(), obs.data(), 2, 0);
    std::fclose(fp);
    ObsSet set{};
    Nav back;
    ASSERT_EQ(readrnx(path.c_str(), 1, "", &set, back.nav, nullptr), 1);
    ASSERT_EQ(set.count, 2);
    EXPECT_DOUBLE_EQ(set.data[0].range[0], 21000000.123);
    EXPECT_DOUBLE_EQ(set.data[0].phase[0], 110000.456);
    EXPECT_EQ(set.data[0].lli[0], 1);
    EXPECT_EQ(set.data[0].snr[0], 180);
    EXPECT_DOUBLE_EQ(set.data[1].range[0], 22000000.5);
    // Slot 2 was given channel -4, and -4 + 8 = 4, so the channel came back through the header.
    EXPECT_EQ(back->gloFcn[1], 4);
    freeobs(&set);
}

// RINEX 3: satellite ids with two digits, no end time when none is given, and BeiDou
// B1I labelled by the header's version (band 1 before 3.02, band 2 from it); the file
// reads back.
TEST(RinexOut, Version3IdsEndTimeAndBeidouB1) {
    struct Case {
        double ver;
        const char* typeLine;
    } cases[] = {
        {3.01, "C    3 C1I L1I C1I                                          SYS / # / OBS TYPES"},
        {3.02, "C    3 C2I L2I C2I                                          SYS / # / OBS TYPES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ver);
        std::unique_ptr<RinexOptions> opt(options(c.ver, SYS_GPS | SYS_CMP));
        std::strcpy(opt->tobs[0][0], "C1C");
        opt->nobs[0] = 1;
        std::strcpy(opt->tobs[5][0], "C1I");
        std::strcpy(opt->tobs[5][1], "L1I");
        // Both spellings of the same signal are asked for. They must end up under one label, and
        // the data line then carries the range 25000000.500 twice, around the phase.
        std::strcpy(opt->tobs[5][2], "C2I");
        opt->nobs[5] = 3;
        // No end time is set, which is what must keep TIME OF LAST OBS out of the header.
        opt->tstart = T(2021, 3, 15);
        GnssTime t = T(2021, 3, 15, 12);
        ObsData b = obsOf(satno(SYS_CMP, 7), t, 25000000.5, 130000.25);
        b.code[0] = obs2code("1I", nullptr);
        std::vector<ObsData> obs = {obsOf(satno(SYS_GPS, 8), t, 21000000.125, 0.0), b};
        Nav nav;
        std::string text = written([&](FILE* fp) {
            EXPECT_EQ(outrnxobsh(fp, opt.get(), nav.nav), 1);
            EXPECT_EQ(outrnxobsb(fp, opt.get(), obs.data(), 2, 0), 1);
        });
        EXPECT_EQ(text.find("TIME OF LAST OBS"), std::string::npos);
        EXPECT_NE(text.find(P(c.typeLine) + "\n"), std::string::npos) << text;
        // The line breaks in the pattern pin both ends of the line: a zero-padded id, one range,
        // then two blanks for the flag and strength.
        EXPECT_NE(text.find("\nG08  21000000.125  \n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nC07  25000000.500      130000.250    25000000.500  \n"), std::string::npos)
            << text;
        TempDir dir;
        std::string path = dir.file("w.21o");
        FILE* fp = std::fopen(path.c_str(), "w");
        // Writes the very text checked above, so the reader is tested on the same bytes.
        std::fputs(text.c_str(), fp);
        std::fclose(fp);
        ObsSet set{};
        ASSERT_EQ(readrnx(path.c_str(), 1, "", &set, nullptr, nullptr), 1);
        ASSERT_EQ(set.count, 2);
        EXPECT_EQ(set.data[0].sat, satno(SYS_GPS, 8));
        EXPECT_EQ(set.data[1].sat, satno(SYS_CMP, 7));
        EXPECT_DOUBLE_EQ(set.data[1].phase[0], 130000.25);
        freeobs(&set);
    }
}

TEST(RinexOut, NavigationRoundTrip) {
    std::unique_ptr<RinexOptions> opt(options(3.04, SYS_ALL));
    // Switches on the header lines for ionosphere, time correction and leap seconds, without which
    // the values set below would not reach the file.
    opt->outiono = opt->outtime = opt->outleaps = 1;
    Nav nav;
    nav->ionUtc.ionGps[0] = 1.1176e-8;
    nav->ionUtc.utcGps = UtcParams{-9.3132257462e-10, -2.664535259e-15, 233472.0, 2149.0, 0, 0, 0, 0};
    nav->leapSeconds = 18;
    Ephemeris e{};
    e.sat = static_cast<int16_t>(satno(SYS_CMP, 7));
    e.toc = gpst2time(2149, 129600.0);
    e.toe = e.toc;
    e.ttr = timeadd(e.toc, -600.0);
    // toe is kept in GPS time, while week and toeSeconds are in BeiDou time, which runs 14 s
    // behind and counts from GPS week 1356: here week 793 and 129586 s.
    time2bdt(gpst2bdt(e.toe), &e.week);
    e.toeSeconds = time2bdt(gpst2bdt(e.toe), nullptr);
    e.iode = 1;
    e.iodc = 5;
    e.af0 = -1.23456789012e-4;
    e.semiMajorAxis = 6493.5 * 6493.5;
    e.eccentricity = 0.0123;
    e.groupDelay[0] = 1.0e-9;
    e.groupDelay[1] = -2.0e-9;
    GloEphemeris g{};
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 3));
    // 129600 s is 12:00:00 in GPS time; adding 900 s and the 18 leap seconds gives 130518.
    g.toe = gpst2time(2149, 130518.0);  // 12:15:00 UTC
    g.tof = timeadd(g.toe, -300.0);
    g.frequency = -6;
    g.tauN = 1.0e-5;
    g.position[0] = 1.0e7;
    g.age = 3;
    TempDir dir;
    std::string path = dir.file("w.21p");
    FILE* fp = std::fopen(path.c_str(), "w");
    // One header for all systems lets the BeiDou and the GLONASS record share a file.
    ASSERT_EQ(outrnxnavh(fp, opt.get(), nav.nav), 1);
    ASSERT_EQ(outrnxnavb(fp, opt.get(), &e), 1);
    ASSERT_EQ(outrnxgnavb(fp, opt.get(), &g), 1);
    std::fclose(fp);
    Nav back;
    // No observation set is passed, as the file holds navigation data alone.
    ASSERT_EQ(readrnx(path.c_str(), 1, "", nullptr, back.nav, nullptr), 1);
    // The two records land in separate arrays: GLONASS is counted in ng, the BeiDou one in n.
    ASSERT_EQ(back->n, 1);
    ASSERT_EQ(back->ng, 1);
    EXPECT_DOUBLE_EQ(back->ionUtc.ionGps[0], 1.1176e-8);
    EXPECT_DOUBLE_EQ(back->ionUtc.utcGps.utcBias, -9.3132257462e-10);
    EXPECT_EQ(back->leapSeconds, 18);
    const Ephemeris& b = back->eph[0];
    EXPECT_EQ(b.sat, e.sat);
    EXPECT_EQ(b.toc.time, e.toc.time);
    EXPECT_EQ(b.toe.time, e.toe.time);
    EXPECT_NEAR(timediff(b.ttr, e.ttr), 0.0, 1e-6);
    EXPECT_EQ(b.iodc, 5);
    // The value has twelve significant digits, as many as the field prints. One unit of the last
    // digit is 1e-15, so a tolerance of 1e-16 demands that none is lost.
    EXPECT_NEAR(b.af0, e.af0, 1e-16);
    // Compared as the square root, since that is the number the file carries.
    EXPECT_NEAR(std::sqrt(b.semiMajorAxis), 6493.5, 1e-9);
    EXPECT_DOUBLE_EQ(b.groupDelay[1], -2.0e-9);
    const GloEphemeris& gb = back->geph[0];
    EXPECT_EQ(gb.frequency, -6);
    EXPECT_EQ(gb.toe.time, g.toe.time);
    EXPECT_NEAR(timediff(gb.tof, g.tof), 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(gb.tauN, 1.0e-5);
    EXPECT_EQ(gb.age, 3);
}
