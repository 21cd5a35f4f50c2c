// RINEX readers: headers and type tables, version-2 conversion, observation epochs of versions 2.11 and
// 3.04, navigation records of every kind, clock files, the record-by-record reader and the file entry
// points. Fixtures are laid out by the published RINEX 2.11/3.04 column formats (label at column 60,
// F14.3 + LLI + strength per observation, D19.12 navigation fields).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/rinex.h"
#include "gnss/satno.h"
#include "gnss_test_util.h"
#include "temp_dir.h"

namespace {

// A header line: content padded to column 60, then the label.
std::string H(const std::string& content, const std::string& label) {
    // Resizing cuts as well as pads, so content longer than 60 characters is silently shortened
    // and the label still starts at column 60. Long type lists must therefore be split by the
    // caller. Thirteen types fit, since 6 + 13 * 4 = 58.
    std::string s = content;
    s.resize(60, ' ');
    return s + label + "\n";
}

// One observation field: F14.3, LLI digit, strength digit (blank when absent).
std::string F(double v, int lli = -1) {
    // A field is 14 + 1 + 1 = 16 characters wide. A value of exactly 0.0 stands for a missing
    // observation and becomes 16 blanks, which keeps the following fields in their columns. The
    // flag must be a single digit, and the strength column stays blank.
    char b[32];
    if (v == 0.0) return std::string(16, ' ');
    std::snprintf(b, sizeof b, "%14.3f%c ", v, lli < 0 ? ' ' : '0' + lli);
    return b;
}

// Navigation fields carry no separator: a negative number fills all 19 columns and a positive one
// leaves a leading blank. The readers therefore have to cut by column and not by white space.
std::string D(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%19.12E", v);
    return b;
}

// Presents a string as a FILE* so that the readers can run without a disk file. The object owns
// the stream and closes it on destruction, so it must outlive the reader calls that use it.
struct Fp {
    FILE* fp;
    explicit Fp(const std::string& text) {
        // With a null buffer fmemopen allocates its own storage and releases it at fclose. The
        // extra byte leaves room for the terminating null and keeps the size above zero for an
        // empty text.
        fp = fmemopen(nullptr, text.size() + 1, "w+");
        std::fwrite(text.data(), 1, text.size(), fp);
        // Switching an update stream from writing to reading needs a repositioning call. This one
        // also flushes the text and puts the reader at the first header line.
        std::rewind(fp);
    }
    ~Fp() { std::fclose(fp); }
    operator FILE*() const { return fp; }
};

// Owns the observation array that the readers fill and releases it through freeobs, even when an
// ASSERT leaves the test early. The set starts zeroed, so an untouched object is an empty set.
struct Obs {
    ObsSet set{};
    ~Obs() { freeobs(&set); }
    const ObsData* find(int sat, int k = 0) const {
        for (int i = 0; i < set.count; i++) {
            // The counter drops only on a matching satellite, because && skips the right side
            // otherwise. With k = 1 the first match compares 1 with 0 and is passed over, and the
            // second match is returned. The pointer refers into the set's own array.
            if (set.data[i].sat == sat && k-- == 0) return set.data + i;
        }
        return nullptr;
    }
};

int G(int prn) {
    return satno(SYS_GPS, prn);
}

// Version 2.11, GPS: C1 P1 L1 L2 P2 D1 S1 (seven types, two lines per satellite), 14 satellites.
std::string v211Obs(const char* tsysText = "GPS") {
    std::string s = H("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    s += H("teqc                OPS                 20210315 000000 UTC", "PGM / RUN BY / DATE");
    s += H("TEST", "MARKER NAME");
    s += H("12345M001", "MARKER NUMBER");
    s += H("RS123               RECEIVERX           1.0", "REC # / TYPE / VERS");
    s += H("AN77                CHOKERING", "ANT # / TYPE");
    s += H(" -2148744.3969  4426641.2099  4044655.8564", "APPROX POSITION XYZ");
    s += H("        1.2340        0.1000        0.2000", "ANTENNA: DELTA H/E/N");
    s += H("     7    C1    P1    L1    L2    P2    D1    S1", "# / TYPES OF OBSERV");
    // The fixed-width date part is 48 characters long, so the time system name lands in its own
    // column. Changing the spacing would move it out of the field the reader looks at.
    s += H(std::string("  2021     3    15    12     0    0.0000000     ") + tsysText, "TIME OF FIRST OBS");
    s += H("", "END OF HEADER");
    // The epoch line has room for twelve satellites. The other two follow on a continuation line
    // whose 32 leading blanks put them under the first list.
    s += " 21  3 15 12  0  0.0000000  0 14G01G02G03G04G05G06G07G08G09G10G11G12\n";
    s += std::string(32, ' ') + "G13G14\n";
    for (int p = 1; p <= 14; p++) {
        // p1 is computed before either value is blanked, so satellite 2 keeps P1 = 20002000.5
        // although its C1 is missing.
        double c1 = 20000000.0 + p * 1000.0, p1 = c1 + 0.5;
        if (p == 2) c1 = 0.0;  // P1 alone
        if (p == 3) p1 = 0.0;  // C1 alone
        // Five fields fill a version-2 line, so D1 and S1 go to a second one. P2 is taken from c1
        // after the blanking above, which makes it 2.0 for satellite 2 and 20001002.0 for
        // satellite 1.
        s += F(c1) + F(p1) + F(100000.0 + p, p == 4 ? 1 : -1) + F(80000.0 + p) + F(c1 + 2.0) + "\n";
        s += F(-1000.0 - p) + F(45.0) + "\n";
    }
    return s;
}

}  // namespace

TEST(Rinex, Version211ObservationsWrapPriorityAndStation) {
    Fp fp(v211Obs());
    Obs obs;
    StationInfo sta{};
    char type;
    GnssTime t0{};
    // Zero start and end times and a zero interval apply no time selection. The 1 before the type
    // pointer is the receiver number, which is checked on every record below.
    ASSERT_EQ(readrnxfp(fp, t0, t0, 0.0, "", 0, 1, &type, &obs.set, nullptr, &sta), 1);
    EXPECT_EQ(type, 'O');
    ASSERT_EQ(obs.set.count, 14);
    for (int p = 1; p <= 14; p++) {
        const ObsData* o = obs.find(G(p));
        ASSERT_NE(o, nullptr) << p;
        EXPECT_EQ(o->receiver, 1);
        EXPECT_DOUBLE_EQ(o->phase[0], 100000.0 + p);
        EXPECT_DOUBLE_EQ(o->phase[1], 80000.0 + p);
        EXPECT_FLOAT_EQ(o->doppler[0], static_cast<float>(-1000.0 - p));
        // Signal strength is stored in quarter units: 45.0 * 4 = 180.
        EXPECT_EQ(o->snr[0], 180);
        // Satellite 2 differs because the fixture derives P2 from the blanked C1: 0.0 + 2.0.
        EXPECT_DOUBLE_EQ(o->range[1], p == 2 ? 2.0 : 20000000.0 + p * 1000.0 + 2.0);
        EXPECT_EQ(o->time.time, T(2021, 3, 15, 12).time);
    }
    int f;
    // both C1 and P1: the higher-priority C1 keeps slot 0; P1 alone and C1 alone keep it too
    EXPECT_STREQ(code2obs(obs.find(G(1))->code[0], &f), "1C");
    EXPECT_DOUBLE_EQ(obs.find(G(1))->range[0], 20001000.0);
    EXPECT_STREQ(code2obs(obs.find(G(2))->code[0], &f), "1W");
    EXPECT_DOUBLE_EQ(obs.find(G(2))->range[0], 20002000.5);
    EXPECT_STREQ(code2obs(obs.find(G(3))->code[0], &f), "1C");
    EXPECT_EQ(obs.find(G(4))->lli[0], 1);
    EXPECT_STREQ(sta.name, "TEST");
    EXPECT_STREQ(sta.marker, "12345M001");
    EXPECT_STREQ(sta.receiverType, "RECEIVERX");
    EXPECT_STREQ(sta.antennaDescriptor, "CHOKERING");
    EXPECT_DOUBLE_EQ(sta.referencePosition[1], 4426641.2099);
    // The header lists height, east, north, while the array is ordered east, north, up. The first
    // header number therefore ends at index 2.
    EXPECT_DOUBLE_EQ(sta.antennaDelta[2], 1.234);  // up
    EXPECT_DOUBLE_EQ(sta.antennaDelta[0], 0.1);    // east
}

TEST(Rinex, GlonassTimeFileIsStoredInGpsTime) {
    Fp fp(v211Obs("GLO"));
    Obs obs;
    char type;
    GnssTime t0{};
    ASSERT_EQ(readrnxfp(fp, t0, t0, 0.0, "", 0, 1, &type, &obs.set, nullptr, nullptr), 1);
    // The epoch reads 12:00:00 in GLONASS time, which follows UTC. GPS time was 18 leap seconds
    // ahead in March 2021, which gives 12:00:18.
    EXPECT_EQ(obs.set.data[0].time.time, T(2021, 3, 15, 12, 0, 18).time);
}

namespace {

// Version 3.04, seven systems.
std::string v304Header() {
    std::string s = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    s += H("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES");
    s += H("R    2 C1C L1C", "SYS / # / OBS TYPES");
    s += H("E    2 C1X L1X", "SYS / # / OBS TYPES");
    s += H("J    2 C1C L1C", "SYS / # / OBS TYPES");
    s += H("S    1 C1C", "SYS / # / OBS TYPES");
    s += H("C    2 C2I L2I", "SYS / # / OBS TYPES");
    s += H("I    2 C5A L5A", "SYS / # / OBS TYPES");
    // Channel numbers run from negative to positive and are stored with 8 added: 1, -4 and 5
    // become 9, 4 and 13. That leaves 0 free to differ from a real channel such as -7, stored as
    // 1.
    s += H("  3 R01  1 R02 -4 R03  5", "GLONASS SLOT / FRQ #");
    s += H(" C1C    1.250 C1P    0.000 C2C   -2.500 C2P    0.000", "GLONASS COD/PHS/BIS");
    s += H("    18", "LEAP SECONDS");
    s += H("", "END OF HEADER");
    return s;
}

// The seconds are printed as given, without carrying into the minutes. Callers pass 60 and 90 and
// rely on the reader to normalise them, so 12:00 with 90 seconds is read as 12:01:30. The last
// number counts satellites for flag 0 and following lines for the event flags.
std::string epoch3(int sec, int flag, int n) {
    char b[80];
    std::snprintf(b, sizeof b, "> 2021 03 15 12 00 %10.7f  %d%3d\n", static_cast<double>(sec), flag, n);
    return b;
}

}  // namespace

TEST(Rinex, Version304SevenSystemsFlagsAndHeaderRecords) {
    std::string s = v304Header();
    s += epoch3(0, 0, 7);
    s += "G05" + F(21000000.0) + F(110000.0, 1) + F(-500.0) + F(42.0) + "\n";
    s += "R02" + F(22000000.0) + F(120000.0) + "\n";
    s += "E11" + F(23000000.0) + F(130000.0) + "\n";
    s += "J01" + F(24000000.0) + F(140000.0) + "\n";
    s += "S20" + F(38000000.0) + "\n";
    s += "C07" + F(25000000.0) + F(150000.0) + "\n";
    s += "I03" + F(26000000.0) + F(160000.0) + "\n";
    // For event flag 4 the count of 2 refers to header lines. They are parsed into the station
    // data, which is how the marker name changes in the middle of the file.
    s += epoch3(30, 4, 2);
    s += H("NEWMARK", "MARKER NAME");
    s += H("", "COMMENT");
    // The line after a flag 5 epoch is free text that must be skipped by count. If it were not
    // consumed, the next epoch would not be found in its place.
    s += epoch3(60, 5, 1);
    s += "anything at all\n";
    s += epoch3(90, 0, 1);
    s += "G05" + F(21000100.0) + "\n";
    Fp fp(s);
    double ver;
    char type;
    int sys, tsys = 0;
    RinexTypeTable tobs = {};
    Nav nav;
    StationInfo sta{};
    // The header must be read first: it fills the type table, version and time system that each
    // epoch call needs, and it leaves the stream at the first epoch line.
    ASSERT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nav.nav, &sta), 1);
    EXPECT_DOUBLE_EQ(ver, 3.04);
    EXPECT_EQ(type, 'O');
    EXPECT_EQ(sys, SYS_NONE);
    EXPECT_STREQ(tobs[5][0], "C1I");  // BeiDou band 2 written as 1
    EXPECT_STREQ(tobs[5][1], "L1I");
    EXPECT_STREQ(tobs[6][0], "C5A");
    EXPECT_EQ(nav->gloFcn[0], 9);
    EXPECT_EQ(nav->gloFcn[1], 4);
    EXPECT_EQ(nav->gloFcn[2], 13);
    EXPECT_DOUBLE_EQ(nav->glocpbias[0], 1.25);
    EXPECT_DOUBLE_EQ(nav->glocpbias[2], -2.5);
    EXPECT_EQ(nav->leapSeconds, 18);

    ObsData data[64];
    int flag;
    ASSERT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, &sta), 7);
    EXPECT_EQ(flag, 0);
    EXPECT_DOUBLE_EQ(data[0].range[0], 21000000.0);
    // The flag was written behind the phase field, not behind the range, and it is stored by
    // frequency slot.
    EXPECT_EQ(data[0].lli[0], 1);
    EXPECT_FLOAT_EQ(data[0].doppler[0], -500.0f);
    EXPECT_EQ(data[0].snr[0], 168);
    // Two systems are renumbered: J01 becomes 193 and S20 becomes 120. The order is that of the
    // lines in the epoch.
    const int expectSat[7] = {G(5),
                              satno(SYS_GLO, 2),
                              satno(SYS_GAL, 11),
                              satno(SYS_QZS, 193),
                              satno(SYS_SBS, 120),
                              satno(SYS_CMP, 7),
                              satno(SYS_IRN, 3)};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(data[i].sat, expectSat[i]) << i;
        // NavIC has its range in slot 2 while the other systems here use slot 0, so the sum covers
        // both cases with one check. The smallest range in the fixture is 21000000.
        EXPECT_GT(data[i].range[0] + data[i].range[2], 2e7) << i;
    }
    EXPECT_DOUBLE_EQ(data[6].range[2], 26000000.0);  // NavIC L5 row used
    EXPECT_DOUBLE_EQ(data[6].phase[2], 160000.0);
    EXPECT_DOUBLE_EQ(data[5].phase[0], 150000.0);  // BeiDou B1I in slot 0
    // An event epoch returns 0 satellites, which differs from the -1 at the end of the file.
    // Callers must look at the flag to see what was read.
    ASSERT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, &sta), 0);
    EXPECT_EQ(flag, 4);
    EXPECT_STREQ(sta.name, "NEWMARK");
    ASSERT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, &sta), 0);
    EXPECT_EQ(flag, 5);
    // This satellite line holds one field although four types are declared. A short line is
    // accepted and still counts as one satellite.
    ASSERT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, &sta), 1);
    EXPECT_EQ(data[0].time.time, T(2021, 3, 15, 12, 1, 30).time);
    EXPECT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, &sta), -1);
}

// A third-party Galileo file: E5b (7Q) goes to the second slot and E5a (5Q) to the third,
// in the file reader and the stream decoder alike; E6 has no slot and is counted.
TEST(Rinex, GalileoE5bKeptAndSignalsWithoutSlotCounted) {
    std::string s = H("     3.04           OBSERVATION DATA    E", "RINEX VERSION / TYPE");
    s += H("E    8 C1X L1X C7Q L7Q C5Q L5Q C6X L6X", "SYS / # / OBS TYPES");
    s += H("", "END OF HEADER");
    s += epoch3(0, 0, 1);
    s += "E11" + F(23000000.0) + F(130000.0) + F(23000002.0) + F(97000.0, 1) + F(23000003.0) + F(98000.0) +
         F(23000004.0) + F(100000.0) + "\n";
    // One set of expectations serves both input paths, so the file reader and the stream decoder
    // cannot drift apart in their slot choice.
    auto check = [](const ObsData& d) {
        EXPECT_EQ(d.sat, satno(SYS_GAL, 11));
        EXPECT_DOUBLE_EQ(d.range[0], 23000000.0);
        EXPECT_DOUBLE_EQ(d.range[1], 23000002.0);
        EXPECT_DOUBLE_EQ(d.phase[1], 97000.0);
        EXPECT_EQ(d.lli[1], 1);
        EXPECT_EQ(d.code[1], obs2code("7Q", nullptr));
        EXPECT_DOUBLE_EQ(d.range[2], 23000003.0);
        EXPECT_EQ(d.code[2], obs2code("5Q", nullptr));
    };
    {
        Fp fp(s);
        double ver;
        char type;
        int sys, tsys = 0;
        RinexTypeTable tobs = {};
        ASSERT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 1);
        ObsData data[64];
        int flag;
        // The counter is not tied to one reader, so earlier tests may have raised it. Only the
        // difference is meaningful: C6X and L6X have no slot and add one each, giving 2.
        uint64_t before = rinex_unslotted();
        ASSERT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, nullptr), 1);
        check(data[0]);
        EXPECT_EQ(rinex_unslotted() - before, 2u);
    }
    auto st = std::make_unique<RinexStreamState>();
    std::vector<uint8_t> line(kRnxStreamLine);
    std::vector<ObsData> out(64);
    // The decoder writes into storage owned by the test. The set starts with no records, a
    // capacity of 64 and a pointer into the vector, which must not be resized while the set is in
    // use.
    ObsSet obs{0, 64, out.data()};
    GnssTime t{};
    int nbyte = 0, epochs = 0;
    uint64_t before = rinex_unslotted();
    // Bytes go in one at a time, with nbyte and the line buffer carrying the partial line between
    // calls. Header lines can return other non-zero values, so only a result of exactly 1 counts
    // as an epoch.
    for (char ch : s) {
        if (input_rinex_stream(st.get(), line.data(), &nbyte, static_cast<uint8_t>(ch), &obs, &t, nullptr) ==
            1)
            epochs++;
    }
    ASSERT_EQ(epochs, 1);
    ASSERT_EQ(obs.count, 1);
    check(out[0]);
    EXPECT_EQ(rinex_unslotted() - before, 2u);
}

TEST(Rinex, SystemOptionAndTimeFilterCarriesLossOfLock) {
    std::string s = v304Header();
    // The loss-of-lock flag is set only in the epoch at 0 seconds, which lies before the window
    // start at 10 seconds. The epochs at 15 and 30 seconds have blank flags, so a 1 found later
    // can only have been carried over.
    s += epoch3(0, 0, 2) + "G05" + F(21000000.0) + F(110000.0, 1) + "\n" + "R02" + F(22000000.0) + "\n";
    s += epoch3(15, 0, 1) + "G05" + F(21000001.0) + F(110001.0) + "\n";
    s += epoch3(30, 0, 1) + "G05" + F(21000002.0) + F(110002.0) + "\n";
    TempDir dir;
    std::string path = dir.write("sample.21o", s);
    Obs obs;
    // The start is 12:00:10 and the zero end time leaves the window open. The option keeps GPS
    // satellites only.
    ASSERT_EQ(readrnxt(path.c_str(), 1, T(2021, 3, 15, 12, 0, 10), GnssTime{}, 0.0, "-SYS=G", &obs.set,
                       nullptr, nullptr),
              1);
    ASSERT_EQ(obs.set.count, 2);
    EXPECT_EQ(obs.set.data[0].lli[0], 1);  // loss of lock of the epoch before the window
    EXPECT_EQ(obs.set.data[1].lli[0], 0);
    for (int i = 0; i < obs.set.count; i++) EXPECT_EQ(obs.set.data[i].sat, G(5));
}

TEST(Rinex, HeaderEdgeCases) {
    // no version line, short enough: read to the end with the defaults
    {
        Fp fp(H("x", "COMMENT") + H("", "END OF HEADER"));
        double ver;
        char type;
        int sys, tsys = 0;
        RinexTypeTable tobs = {};
        EXPECT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 1);
        // Without a version line the outputs still get defined values: version 2.10, a blank file
        // type and GPS. A return of 1 alone therefore does not prove that a version line was
        // present.
        EXPECT_DOUBLE_EQ(ver, 2.10);
        EXPECT_EQ(type, ' ');
        EXPECT_EQ(sys, SYS_GPS);
    }
    // 1,100 labelled lines without a version line: given up
    {
        std::string s;
        for (int i = 0; i < 1100; i++) s += H("", "MARKER NAME");
        s += H("", "END OF HEADER");
        Fp fp(s);
        double ver;
        char type;
        int sys, tsys = 0;
        RinexTypeTable tobs = {};
        EXPECT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 0);
    }
    // two-character version-3 types get the default attribute; a long list continues on the next line
    {
        std::string s = H("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
        // The count says 15 but only 13 types fit here. The reader has to go on with the next
        // line, and index 13 is the first type taken from there.
        s += H("G   15 C1  L1  S1  C2  L2  C5  L5  D1C S1C C1W L1W C2W L2W", "SYS / # / OBS TYPES");
        s += H("       C1L C2L", "SYS / # / OBS TYPES");
        s += H("", "END OF HEADER");
        Fp fp(s);
        double ver;
        char type;
        int sys, tsys = 0;
        RinexTypeTable tobs = {};
        ASSERT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 1);
        EXPECT_STREQ(tobs[0][0], "C1C");
        EXPECT_STREQ(tobs[0][1], "L1C");
        EXPECT_STREQ(tobs[0][2], "S1C");
        // The default attribute depends on the band: C1 becomes C1C, C2 becomes C2W and C5 becomes
        // C5X.
        EXPECT_STREQ(tobs[0][3], "C2W");
        EXPECT_STREQ(tobs[0][5], "C5X");
        EXPECT_STREQ(tobs[0][13], "C1L");
        EXPECT_STREQ(tobs[0][14], "C2L");
        // An empty entry ends the list, so nothing may be stored after the declared 15 types.
        EXPECT_EQ(tobs[0][15][0], '\0');
    }
}

TEST(Rinex, NavigationHeaderSetsAndSbutLeavesBeidou) {
    std::string s = H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    s += H("GPSA   1.1176E-08  7.4506E-09 -5.9605E-08 -5.9605E-08", "IONOSPHERIC CORR");
    s += H("GAL    2.8250E+01  3.9063E-03  1.1932E-02  0.0000E+00", "IONOSPHERIC CORR");
    // BDUT comes before SBUT on purpose. If SBUT were stored in the BeiDou set, it would overwrite
    // these values and the checks below would see 0.1 instead of -2.7939677238E-09.
    s += H("BDUT -2.7939677238E-09 1.243449788E-14     14 1000", "TIME SYSTEM CORR");
    s += H("SBUT  1.0000000000E-01 2.000000000E-01      0    0", "TIME SYSTEM CORR");
    // The two coefficients touch without a blank, so this line can be read only by column
    // positions.
    s += H("GPUT -9.3132257462E-10-2.664535259E-15 233472 2149", "TIME SYSTEM CORR");
    s += H("    18", "LEAP SECONDS");
    s += H("", "END OF HEADER");
    Fp fp(s);
    Nav nav;
    double ver;
    char type;
    int sys, tsys = 0;
    RinexTypeTable tobs = {};
    ASSERT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nav.nav, nullptr), 1);
    EXPECT_DOUBLE_EQ(nav->ionUtc.ionGps[0], 1.1176e-8);
    EXPECT_DOUBLE_EQ(nav->ionUtc.ionGal[0], 28.25);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcBds.utcBias, -2.7939677238e-9);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcBds.refTime, 14.0);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcBds.refWeek, 1000.0);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcGps.refTime, 233472.0);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcGps.refWeek, 2149.0);
    EXPECT_EQ(nav->leapSeconds, 18);
}

TEST(Rinex, Version2ConversionTable) {
    // Each row gives a version-2 type, a file version and the expected code for six systems. Three
    // blanks mean that the type has no counterpart for that system and version.
    struct Row {
        const char* type;
        double ver;
        const char* g;
        const char* s;
        const char* r;
        const char* e;
        const char* j;
        const char* c;
    };
    // The same name can change meaning between 2.11 and 2.12. For GPS, L1 gives L1C in 2.11 but
    // L1W in 2.12, where LA takes over L1C, and C1 is dropped in 2.12. This is why rows come in
    // pairs with both versions.
    const Row rows[] = {
        {"P1", 2.11, "C1W", "   ", "C1P", "   ", "   ", "   "},
        {"P1", 2.12, "C1W", "   ", "C1P", "   ", "   ", "   "},
        {"P2", 2.11, "C2W", "   ", "C2P", "   ", "   ", "   "},
        {"C1", 2.11, "C1C", "C1C", "C1C", "C1X", "C1C", "   "},
        {"C1", 2.12, "   ", "   ", "   ", "   ", "   ", "   "},
        {"C2", 2.11, "C2X", "   ", "C2C", "   ", "C2X", "C1X"},
        {"C2", 2.12, "C2W", "   ", "C2C", "   ", "C2X", "C1X"},
        {"L1", 2.11, "L1C", "L1C", "L1C", "L1X", "L1C", "   "},
        {"L1", 2.12, "L1W", "   ", "L1P", "L1X", "   ", "L1X"},
        {"LA", 2.12, "L1C", "L1C", "L1C", "   ", "L1C", "   "},
        {"LB", 2.12, "L1X", "   ", "   ", "   ", "L1X", "   "},
        {"LC", 2.12, "L2X", "   ", "   ", "   ", "L2X", "   "},
        {"LD", 2.12, "   ", "   ", "L2C", "   ", "   ", "   "},
        {"LA", 2.11, "   ", "   ", "   ", "   ", "   ", "   "},
        {"L2", 2.11, "L2W", "   ", "L2P", "   ", "L2X", "L1X"},
        {"D5", 2.11, "D5X", "D5X", "   ", "D5X", "D5X", "   "},
        {"S6", 2.11, "   ", "   ", "   ", "S6X", "S6X", "S6X"},
        {"L7", 2.11, "   ", "   ", "   ", "L7X", "   ", "L7X"},
        {"L8", 2.11, "   ", "   ", "   ", "L8X", "   ", "   "},
        {"X9", 2.11, "   ", "   ", "   ", "   ", "   ", "   "},
    };
    // This order must match the order of the want array below, since the two are paired by index
    // only. The buffer holds a three-character code and its terminator.
    const int sys[6] = {SYS_GPS, SYS_SBS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP};
    for (const Row& r : rows) {
        const char* want[6] = {r.g, r.s, r.r, r.e, r.j, r.c};
        for (int i = 0; i < 6; i++) {
            char out[8];
            convcode(r.ver, sys[i], r.type, out);
            EXPECT_STREQ(out, want[i]) << r.type << " " << r.ver << " sys " << sys[i];
        }
    }
}

TEST(Rinex, SignalIndexShiftAndEqualPriority) {
    RinexTypeTable tobs = {};
    const char* row[] = {"C1C", "L1C", "C1X", "L1X", "C2W", "L2W"};
    for (int i = 0; i < 6; i++) std::strcpy(tobs[0][i], row[i]);
    SignalIndex ind{};
    // The shift names the phase code L1C but applies to each entry with the code 1C, so both C1C
    // and L1C get 0.25 while C1X keeps 0.
    set_index(SYS_GPS, "-GL1C=0.25", tobs[0], &ind);
    EXPECT_EQ(ind.n, 6);
    EXPECT_DOUBLE_EQ(ind.shift[0], 0.25);
    EXPECT_DOUBLE_EQ(ind.shift[1], 0.25);
    EXPECT_DOUBLE_EQ(ind.shift[2], 0.0);
    EXPECT_EQ(ind.pos[0], 0);
    EXPECT_EQ(ind.pos[1], 0);
    // Index 4 is C2W, which belongs to the second frequency and so to slot 1. The first four
    // entries share the first frequency.
    EXPECT_EQ(ind.pos[4], 1);
    EXPECT_EQ(ind.type[1], 1);
    // two L1 codes of equal priority: the first listed wins
    RinexTypeTable t2 = {};
    std::strcpy(t2[0][0], "C1C");
    std::strcpy(t2[0][1], "C1C");
    SignalIndex i2{};
    set_index(SYS_GPS, "", t2[0], &i2);
    EXPECT_EQ(i2.pos[0], 0);
}

namespace {

// The epoch line starts with a 22-character prefix, and the following seven lines are indented by
// 3, so the 19-column fields line up. 129600 seconds is one and a half days into the week, which
// is Monday 12:00 and agrees with the date printed here.
std::string v2NavGps(int prn, double toeSec) {
    char b[128];
    std::snprintf(b, sizeof b, "%2d 21  3 15 12  0  0.0", prn);
    std::string s = b;
    s += D(1.5e-4) + D(-2.0e-12) + D(0.0) + "\n";
    auto line = [&](double a, double bb, double c, double d) {
        s += "   " + D(a) + D(bb) + D(c) + D(d) + "\n";
    };
    line(77.0, 10.0, 4.0e-9, 1.0);
    // The fourth value is the square root of the semi-major axis, so the reader has to square it.
    line(1.0e-6, 0.01, 2.0e-6, 5153.7);
    line(toeSec, 1.0e-7, -1.5, -2.0e-7);
    line(0.95, 250.0, 0.5, -8.0e-9);
    line(1.0e-10, 1.0, 2149.0, 0.0);
    line(4.0, 0.0, -1.0e-8, 77.0);
    line(toeSec - 30.0, 0.0, 0.0, 0.0);
    return s;
}

}  // namespace

TEST(Rinex, NavigationVersion2GpsQzssAndGlonass) {
    std::string s = H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE");
    s += H("    0.1118D-07  0.7451D-08 -0.5960D-07 -0.5960D-07", "ION ALPHA");
    // The exponents use the letter D, which the C number functions do not accept, and the first
    // two numbers touch. The reader must handle both.
    s += H("   -9.313225746155D-10-2.664535259100D-15   233472     2149", "DELTA-UTC: A0,A1,T,W");
    s += H("", "END OF HEADER");
    // Satellite 95 in a version-2 file is read as QZSS 195, that is, with 100 added, rather than
    // as a GPS number.
    s += v2NavGps(5, 129600.0) + v2NavGps(95, 129600.0);
    TempDir dir;
    std::string path = dir.write("brdc0740.21n", s);
    Nav nav;
    ASSERT_EQ(readrnx(path.c_str(), 1, "", nullptr, nav.nav, nullptr), 1);
    ASSERT_EQ(nav->n, 2);
    EXPECT_DOUBLE_EQ(nav->ionUtc.ionGps[0], 0.1118e-7);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcGps.utcBias, -9.313225746155e-10);
    EXPECT_DOUBLE_EQ(nav->ionUtc.utcGps.refWeek, 2149.0);
    const Ephemeris& e = nav->eph[0];
    EXPECT_EQ(e.sat, G(5));
    EXPECT_EQ(e.iode, 77);
    EXPECT_EQ(e.iodc, 77);
    EXPECT_EQ(e.week, 2149);
    EXPECT_EQ(e.uraIndex, 2);  // 4.0 m
    EXPECT_DOUBLE_EQ(e.semiMajorAxis, 5153.7 * 5153.7);
    EXPECT_EQ(e.toe.time, gpst2time(2149, 129600.0).time);
    EXPECT_DOUBLE_EQ(e.af0, 1.5e-4);
    EXPECT_EQ(nav->eph[1].sat, satno(SYS_QZS, 195));

    // GLONASS "G" file: channel 250 reads as -6; SBAS "H" file
    std::string g = H("     2.11           GLONASS NAV DATA", "RINEX VERSION / TYPE");
    g += H("    18", "LEAP SECONDS") + H("", "END OF HEADER");
    g += " 3 21  3 15 12 15  0.0" + D(1.0e-5) + D(0.0) + D(43200.0) + "\n";
    g += "   " + D(10000.0) + D(1.0) + D(0.0) + D(0.0) + "\n";
    // The channel field holds 250, an unsigned form of a negative byte: 250 - 256 = -6.
    g += "   " + D(-5000.0) + D(2.0) + D(0.0) + D(250.0) + "\n";
    g += "   " + D(20000.0) + D(3.0) + D(0.0) + D(3.0) + "\n";
    Fp gf(g);
    Nav gn;
    char type;
    GnssTime t0{};
    ASSERT_EQ(readrnxfp(gf, t0, t0, 0.0, "", 0, 0, &type, nullptr, gn.nav, nullptr), 1);
    ASSERT_EQ(gn->ng, 1);
    EXPECT_EQ(gn->geph[0].sat, satno(SYS_GLO, 3));
    EXPECT_EQ(gn->geph[0].frequency, -6);
    // The clock value changes sign on the way in: 1.0e-5 in the file is stored as -1.0e-5.
    EXPECT_DOUBLE_EQ(gn->geph[0].tauN, -1.0e-5);
    // Positions are in kilometres in the file and in metres in memory, hence 10000.0 becomes
    // 1.0e7.
    EXPECT_DOUBLE_EQ(gn->geph[0].position[0], 1.0e7);
    EXPECT_EQ(gn->geph[0].age, 3);
    EXPECT_EQ(gn->leapSeconds, 18);
    // The epoch is written in UTC, so the stored time is 18 seconds later, at 12:15:18 GPS time.
    EXPECT_EQ(gn->geph[0].toe.time, utc2gpst(T(2021, 3, 15, 12, 15)).time);

    std::string h =
        H("     2.11           H: GEO NAV MSG DATA", "RINEX VERSION / TYPE") + H("", "END OF HEADER");
    // The two-digit number 20 stands for SBAS satellite 120. The 4.0 at the end of the second
    // orbit line is the accuracy in metres, which maps to index 2.
    h += "20 21  3 15 12  0  0.0" + D(1.0e-8) + D(0.0) + D(129600.0) + "\n";
    h += "   " + D(40000.0) + D(0.0) + D(0.0) + D(0.0) + "\n";
    h += "   " + D(-1000.0) + D(0.0) + D(0.0) + D(4.0) + "\n";
    h += "   " + D(100.0) + D(0.0) + D(0.0) + D(0.0) + "\n";
    Fp hf(h);
    Nav hn;
    ASSERT_EQ(readrnxfp(hf, t0, t0, 0.0, "", 0, 0, &type, nullptr, hn.nav, nullptr), 1);
    ASSERT_EQ(hn->ns, 1);
    EXPECT_EQ(hn->seph[0].sat, satno(SYS_SBS, 120));
    EXPECT_EQ(hn->seph[0].uraIndex, 2);
}

namespace {

// Builds one eight-line record in the version-3 layout, with a 23-character prefix and
// continuation lines indented by 4. The second value of the last line depends on the system: an
// issue number for BeiDou, a flag for QZSS and hours for GPS.
std::string v3Nav(const char* id, const char* epoch, double week, double fitOrIodc, double ttrSec,
                  double toeSec, double ura = 2.0) {
    std::string s = std::string(id) + " " + epoch + D(1.0e-4) + D(0.0) + D(0.0) + "\n";
    auto line = [&](double a, double b, double c, double d) {
        s += "    " + D(a) + D(b) + D(c) + D(d) + "\n";
    };
    line(1.0, 10.0, 4.0e-9, 1.0);
    line(1.0e-6, 0.01, 2.0e-6, 5282.6);
    line(toeSec, 1.0e-7, -1.5, -2.0e-7);
    line(0.95, 250.0, 0.5, -8.0e-9);
    line(1.0e-10, 0.0, week, 0.0);
    line(ura, 0.0, -1.0e-8, -2.0e-8);
    line(ttrSec, fitOrIodc, 0.0, 0.0);
    return s;
}

}  // namespace

TEST(Rinex, NavigationVersion3Mixed) {
    std::string s = H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    s += H("", "END OF HEADER");
    // BeiDou: toc 2021-03-14 23:59:46 BDT (Sunday 00:00:00 GPS = BDT 2021-03-13 23:59:46 + 1 day);
    // transmission time 604700 s of week 793 lies a week after toc, so it belongs to the week before
    s += v3Nav("C07", "2021 03 14 00 00 00", 793.0, 5.0, 604700.0, 0.0);
    s += v3Nav("J01", "2021 03 15 12 00 00", 2149.0, 0.0, 129000.0, 129600.0);
    s += v3Nav("J02", "2021 03 15 12 00 00", 2149.0, 1.0, 129000.0, 129600.0);
    s += v3Nav("G07", "2021 03 15 12 00 00", 2149.0, 4.0, 129000.0, 129600.0, 7000.0);
    Fp fp(s);
    Nav nav;
    char type;
    GnssTime t0{};
    ASSERT_EQ(readrnxfp(fp, t0, t0, 0.0, "", 0, 0, &type, nullptr, nav.nav, nullptr), 1);
    ASSERT_EQ(nav->n, 4);
    const Ephemeris& c = nav->eph[0];
    EXPECT_EQ(c.sat, satno(SYS_CMP, 7));
    EXPECT_EQ(c.iodc, 5);
    EXPECT_EQ(c.toc.time, bdt2gpst(T(2021, 3, 14)).time);
    // The week number 793 is counted on the BeiDou scale and must not be read as a GPS week.
    // Second 0 of that week is 2021-03-14 00:00:00 BDT, the same instant as toc.
    EXPECT_EQ(c.toe.time, bdt2gpst(bdt2time(793, 0.0)).time);
    // 604,700 s of week 791 is 100 s before the end of week 791: more than 302,400 s after toc, moved back
    EXPECT_NEAR(timediff(c.ttr, c.toc), -100.0, 1e-6);
    // For QZSS the file holds a flag and not a length: 0 gives 2 hours, and 1 gives 4 hours in the
    // next record. The GPS record below has 4.0 written directly as hours.
    EXPECT_DOUBLE_EQ(nav->eph[1].fitInterval, 2.0);
    EXPECT_DOUBLE_EQ(nav->eph[2].fitInterval, 4.0);
    // An accuracy of 7000 m lies beyond the last bound of the table, so it gets the highest index,
    // 15.
    EXPECT_EQ(nav->eph[3].uraIndex, 15);
    EXPECT_DOUBLE_EQ(nav->eph[3].fitInterval, 4.0);
}

TEST(Rinex, ClockFilesMergeAndFillPreciseClocks) {
    TempDir dir;
    // Writes a small clock file with G01 at 0 and 30 seconds. G02 is added at the first epoch only
    // when its bias is not 0.0, which lets the second file leave it out.
    auto clk = [&](const char* name, double g1, double g2) {
        std::string s = H("     3.00           C                   G", "RINEX VERSION / TYPE");
        s += H("", "END OF HEADER");
        char b[160];
        std::snprintf(b, sizeof b, "AS G01  2021 03 15 12 00  0.000000  2   %19.12E %19.12E\n", g1, 1e-11);
        s += b;
        if (g2 != 0.0) {
            std::snprintf(b, sizeof b, "AS G02  2021 03 15 12 00  0.000000  1   %19.12E\n", g2);
            s += b;
        }
        std::snprintf(b, sizeof b, "AS G01  2021 03 15 12 00 30.000000  1   %19.12E\n", g1 + 1e-9);
        s += b;
        dir.write(name, s);
    };
    clk("a.clk", 1.0e-4, 3.0e-5);
    clk("b.clk", 2.0e-4, 0.0);
    Nav nav;
    std::string pattern = dir.file("*.clk");
    ASSERT_EQ(readrnxc(pattern.c_str(), nav.nav), 2);
    // Both files hold the same two epochs, so merging gives 2 and not 4.
    ASSERT_EQ(nav->nc, 2);
    EXPECT_EQ(nav->pclk[0].time.time, T(2021, 3, 15, 12).time);
    EXPECT_DOUBLE_EQ(nav->pclk[0].clk[G(1) - 1], 2.0e-4);  // the later file wins
    // The second file has no G02 line, so the value from the first one must survive the merge.
    // Clocks are indexed by satellite number minus 1.
    EXPECT_DOUBLE_EQ(nav->pclk[0].clk[G(2) - 1], 3.0e-5);
    EXPECT_FLOAT_EQ(nav->pclk[0].std[G(1) - 1], 1e-11f);
    // a clock file is refused by the observation reader and gives 0 when the clock flag is off
    Obs obs;
    EXPECT_EQ(readrnx(dir.file("a.clk").c_str(), 1, "", &obs.set, nav.nav, nullptr), 0);
    // a missing file
    Nav empty;
    EXPECT_EQ(readrnxc(dir.file("none.clk").c_str(), empty.nav), 0);
}

TEST(Rinex, CompressedNameRemovesNoFile) {
    TempDir dir;
    // Only the uncompressed files are created. The names passed below end in .21d and .gz and do
    // not exist in the directory.
    std::string plain = dir.write("x.21o", v211Obs());
    std::string other = dir.write("y.obs", v211Obs());
    Obs obs;
    char type;
    GnssTime t0{};
    // the names of compressed files lead to the uncompressed names; whatever is read, nothing is removed
    readrnxfile(dir.file("x.21d").c_str(), t0, t0, 0.0, "", 0, 1, &type, &obs.set, nullptr, nullptr);
    readrnxfile(dir.file("y.obs.gz").c_str(), t0, t0, 0.0, "", 0, 1, &type, &obs.set, nullptr, nullptr);
    // The return values above are left unchecked because either outcome is acceptable. What
    // matters is that the user's own files are not mistaken for temporary output and deleted.
    EXPECT_TRUE(std::filesystem::exists(plain));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(Rinex, RecordByRecordReader) {
    // One control object is used for all the blocks below, so each open must also replace the
    // state left by the previous file. It has to be initialised before the first open.
    auto* rnx = new RinexControl{};
    ASSERT_EQ(init_rnxctr(rnx), 1);
    {
        std::string s = H("     3.04           N: GNSS NAV DATA    G: GPS", "RINEX VERSION / TYPE") +
                        H("", "END OF HEADER");
        s += v3Nav("G07", "2021 03 15 12 00 00", 2149.0, 4.0, 129000.0, 129600.0);
        s += v3Nav("G07", "2021 03 15 14 00 00", 2149.0, 4.0, 136000.0, 136800.0);
        s += v3Nav("G07", "2021 03 15 16 00 00", 2149.0, 4.0, 143000.0, 144000.0);
        Fp fp(s);
        ASSERT_EQ(open_rnxctr(rnx, fp), 1);
        // A result of 2 announces one ephemeris, so three records need three calls. The fourth
        // call reports the end of the file as -2.
        for (int i = 0; i < 3; i++) EXPECT_EQ(input_rnxctr(rnx, fp), 2);
        EXPECT_EQ(input_rnxctr(rnx, fp), -2);
        EXPECT_EQ(rnx->ephsat, G(7));
        // There is one place per satellite, so the third record has replaced the earlier two. The
        // reader's time follows the transmission time, 143000, and not the reference time, 144000.
        EXPECT_EQ(rnx->nav.eph[G(7) - 1].toe.time, gpst2time(2149, 144000.0).time);
        EXPECT_EQ(rnx->time.time, gpst2time(2149, 143000.0).time);
    }
    {  // version-2 "N" stream delivers its records
        std::string s =
            H("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE") + H("", "END OF HEADER");
        s += v2NavGps(5, 129600.0);
        Fp fp(s);
        ASSERT_EQ(open_rnxctr(rnx, fp), 1);
        EXPECT_EQ(input_rnxctr(rnx, fp), 2);
        EXPECT_EQ(rnx->ephsat, G(5));
        EXPECT_EQ(input_rnxctr(rnx, fp), -2);
    }
    {  // clock file: opened, nothing delivered
        std::string s =
            H("     3.00           C                   G", "RINEX VERSION / TYPE") + H("", "END OF HEADER");
        s += "AS G01  2021 03 15 12 00  0.000000  1    1.000000000000E-04\n";
        Fp fp(s);
        ASSERT_EQ(open_rnxctr(rnx, fp), 1);
        // The result stays 0 on repeated calls, unlike the -2 of the other file kinds. A loop that
        // waits only for -2 would not end on a clock file.
        EXPECT_EQ(input_rnxctr(rnx, fp), 0);
        EXPECT_EQ(input_rnxctr(rnx, fp), 0);
    }
    for (const char* t : {"M", "I"}) {
        std::string s =
            H(std::string("     3.04           ") + t, "RINEX VERSION / TYPE") + H("", "END OF HEADER");
        Fp fp(s);
        // The type is set to a known value first, so the check after the refused open can tell
        // that the earlier type was left untouched.
        rnx->type = 'N';
        EXPECT_EQ(open_rnxctr(rnx, fp), 0) << t;
        EXPECT_EQ(rnx->type, 'N');
    }
    {  // observations, NavIC row used
        std::string s = v304Header() + epoch3(0, 0, 1) + "I03" + F(26000000.0) + F(160000.0) + "\n";
        Fp fp(s);
        ASSERT_EQ(open_rnxctr(rnx, fp), 1);
        EXPECT_EQ(input_rnxctr(rnx, fp), 1);
        EXPECT_EQ(rnx->obs.count, 1);
        EXPECT_EQ(rnx->obs.data[0].sat, satno(SYS_IRN, 3));
        EXPECT_EQ(input_rnxctr(rnx, fp), -2);
    }
    // The arrays inside the control object are released first, then the object itself. After the
    // delete they could no longer be reached.
    free_rnxctr(rnx);
    delete rnx;
}

TEST(Rinex, BadInput) {
    // an unreadable file
    Obs obs;
    EXPECT_EQ(readrnx("/nonexistent/dir/file.21o", 1, "", &obs.set, nullptr, nullptr), 0);
    // over-long lines, a truncated epoch, a line without terminator
    std::string s = v304Header();
    // The first satellite line is far longer than a normal record, and the last line ends without
    // a newline. The header call below must pass both by, since it stops at the end of the header.
    s += epoch3(0, 0, 2) + "G05" + std::string(3000, '9') + "\n" + "G06" + F(21000000.0);
    Fp fp(s);
    double ver;
    char type;
    int sys, tsys = 0;
    RinexTypeTable tobs = {};
    ASSERT_EQ(readrnxh(fp, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 1);
    ObsData data[64];
    int flag;
    // The over-long line still counts as one of the two declared satellites. If its remainder were
    // taken for a new line, G06 would not be at index 1.
    EXPECT_EQ(readrnxobsb(fp, "", &tsys, tobs, ver, &flag, data, nullptr), 2);
    EXPECT_DOUBLE_EQ(data[1].range[0], 21000000.0);
    // an epoch of 70 satellites keeps the first 64
    std::string e = v304Header() + epoch3(0, 0, 70);
    // The same satellite is repeated with a range that grows by 1, so neither repeats nor the
    // sixty-fifth line may stop the reader. The limit is tested by number of lines and not by
    // distinct satellites.
    for (int i = 0; i < 70; i++) e += "G05" + F(21000000.0 + i) + "\n";
    e += epoch3(30, 0, 1) + "G06" + F(22000000.0) + "\n";
    Fp f2(e);
    ASSERT_EQ(readrnxh(f2, &ver, &type, &sys, &tsys, tobs, nullptr, nullptr), 1);
    EXPECT_EQ(readrnxobsb(f2, "", &tsys, tobs, ver, &flag, data, nullptr), 64);
    // This call finds the epoch at 30 seconds, which shows that the six surplus lines were
    // consumed and not left in the stream.
    EXPECT_EQ(readrnxobsb(f2, "", &tsys, tobs, ver, &flag, data, nullptr), 1);
    EXPECT_EQ(data[0].sat, G(6));
}

namespace {

// Holds everything one decoder needs between bytes: its state, partial line, output set and
// navigation data. The state and the observation array are raw pointers freed in the destructor,
// so an object must not be copied.
struct Stream {
    RinexStreamState* st = new RinexStreamState{};
    std::vector<uint8_t> buff = std::vector<uint8_t>(kRnxStreamLine, 0);
    int nbyte = 0;
    ObsSet obs{0, kRnxMaxObs, new ObsData[kRnxMaxObs]};
    GnssTime time{};
    Nav nav;
    ~Stream() {
        delete st;
        delete[] obs.data;
    }
    // Results of the text's complete lines, one per line end (and any non-zero result elsewhere).
    std::vector<int> feed(const std::string& text) {
        // A line that completes nothing adds a 0, so the length of the result shows how many lines
        // were fed and the position of a 1 shows which line closed the epoch.
        std::vector<int> out;
        for (char c : text) {
            int r =
                input_rinex_stream(st, buff.data(), &nbyte, static_cast<uint8_t>(c), &obs, &time, nav.nav);
            if (c == '\n' || r != 0) out.push_back(r);
        }
        return out;
    }
};

}  // namespace

TEST(RinexStream, HeaderEpochsAndLimits) {
    Stream s;
    std::string hdr = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    std::string types = "G   30";
    for (int i = 0; i < 30; i++) types += i % 2 ? " L1C" : " C1C";
    // 13 per line: split into three lines
    hdr += H(types.substr(0, 6 + 13 * 4), "SYS / # / OBS TYPES");
    hdr += H("      " + types.substr(6 + 13 * 4, 13 * 4), "SYS / # / OBS TYPES");
    hdr += H("      " + types.substr(6 + 26 * 4), "SYS / # / OBS TYPES");
    hdr += H("I    2 C5A L5A", "SYS / # / OBS TYPES");
    hdr += H("  1 R07 -3", "GLONASS SLOT / FRQ #");
    hdr += H("", "END OF HEADER");
    std::vector<int> r = s.feed(hdr);
    int n32 = 0;
    for (int v : r) n32 += v == 32;
    // The value 32 must come exactly once, on the END OF HEADER line. Earlier header lines return
    // 0.
    EXPECT_EQ(n32, 1);
    EXPECT_EQ(r.back(), 32);
    EXPECT_EQ(s.st->index[0].n, 30);
    // Slot 7 is stored at index 6, and channel -3 with 8 added gives 5.
    EXPECT_EQ(s.nav->gloFcn[6], 5);

    std::string ep = epoch3(0, 0, 3) + "G05" + F(21000000.0) + F(110000.0) + "\n" + "G06" + F(22000000.0) +
                     "\n" + "I03" + F(26000000.0) + F(160000.0, 2) + "\n";
    // The epoch line and the first two satellites return 0, and the third satellite completes the
    // declared count and returns 1. No following epoch line is needed to release the data.
    EXPECT_EQ(s.feed(ep), (std::vector<int>{0, 0, 0, 1}));
    ASSERT_EQ(s.obs.count, 3);
    EXPECT_EQ(s.time.time, T(2021, 3, 15, 12).time);
    EXPECT_DOUBLE_EQ(s.obs.data[0].range[0], 21000000.0);
    EXPECT_DOUBLE_EQ(s.obs.data[0].phase[0], 110000.0);
    EXPECT_EQ(s.obs.data[2].sat, satno(SYS_IRN, 3));
    EXPECT_DOUBLE_EQ(s.obs.data[2].range[2], 26000000.0);
    EXPECT_EQ(s.obs.data[2].lli[2], 2);

    // An event epoch is also reported with 1 once its two lines are in, but it carries no
    // observations. Callers must be ready for a count of 0.
    EXPECT_EQ(s.feed(epoch3(30, 4, 2) + H("X", "COMMENT") + H("Y", "COMMENT")), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(s.obs.count, 0);

    std::string big = epoch3(60, 0, 70);
    for (int i = 0; i < 70; i++) big += "G05" + F(21000000.0 + i) + "\n";
    std::vector<int> rb = s.feed(big);
    EXPECT_EQ(rb.back(), 1);
    EXPECT_EQ(s.obs.count, 64);
    // The last kept record is the sixty-fourth line, 21000000 + 63, so the surplus at the end is
    // dropped and not the start.
    EXPECT_DOUBLE_EQ(s.obs.data[63].range[0], 21000063.0);

    // an over-long line resets the epoch and is dropped
    s.feed(epoch3(90, 0, 2) + "G05" + F(21000000.0) + "\n");
    s.feed(std::string(40000, 'x'));
    EXPECT_EQ(s.st->epochSeen, 0);
    EXPECT_EQ(s.feed("\n"), (std::vector<int>{1}));  // the rest of the line: a one-line epoch of nothing
    EXPECT_EQ(s.obs.count, 0);
    // A normal epoch after the disturbance must decode as usual: 0 for the epoch line, then 1 for
    // its single satellite.
    EXPECT_EQ(s.feed(epoch3(50, 0, 1)), (std::vector<int>{0}));
    EXPECT_EQ(s.feed("G07" + F(23000000.0) + "\n"), (std::vector<int>{1}));
    EXPECT_EQ(s.obs.data[0].sat, G(7));
}

TEST(RinexStream, TwoStreamsInterleavedHeaders) {
    Stream a, b;
    std::string ha = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    std::string hb = ha;
    std::string ga = "G   16";
    for (int i = 0; i < 16; i++) ga += " C1C";
    // The list of 16 types is cut after 13, so stream a is left waiting for a continuation line
    // while stream b reads a complete header.
    a.feed(ha + H(ga.substr(0, 58), "SYS / # / OBS TYPES"));
    b.feed(hb + H("R    1 C1C", "SYS / # / OBS TYPES") + H("", "END OF HEADER"));
    // The continuation line names no system, so the decoder must remember that it belongs to GPS.
    // If that memory were shared, the header of b would have changed it to GLONASS and the last
    // three types would be lost to a.
    a.feed(H("      " + ga.substr(58), "SYS / # / OBS TYPES") + H("", "END OF HEADER"));
    EXPECT_EQ(a.st->index[0].n, 16);
    EXPECT_EQ(b.st->index[1].n, 1);
    // None of the GPS types of a may appear in b, which declared GLONASS only.
    EXPECT_EQ(b.st->index[0].n, 0);
}
