// Sentence and log position parser: sentences built by python3-nmea2 and in the test with their XOR
// checksums, logs with CRC-32 from crcmod, positions checked with PROJ's cct.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/solution_io.h"
#include "gnss_test_util.h"
#include "proj_oracle.h"
#include "run_command.h"

namespace {

constexpr double kD2R = 3.1415926535897932 / 180.0;

// The sum covers the text after the leading '$', so body must start with that character and must
// not hold a '*' yet. An empty body would make substr(1) throw. The result ends in two upper-case
// hex digits and CR LF.
std::string withXor(const std::string& body) {
    uint8_t x = 0;
    for (char c : body.substr(1)) x ^= static_cast<uint8_t>(c);
    char b[8];
    std::snprintf(b, sizeof b, "*%02X\r\n", x);
    return body + b;
}

// "#NAME,...;..." with the CRC-32 of crcmod (poly 0x104C11DB7, reflected, init 0, no final xor).
std::string withCrc(const std::string& body) {
    // The leading '#' is not part of the CRC, just as '$' is not part of the XOR sum.
    std::string inner = body.substr(1);
    // The text reaches the shell in single quotes, so a log may hold double quotes, as the "0" in
    // BESTPOSA does, but no apostrophe.
    std::string cmd =
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, "
        "xorOut=0); print('%08x' % f(sys.argv[1].encode()))\" '" +
        inner + "'";
    std::vector<std::string> out = commandLines(cmd);
    // When Python prints nothing the line still gets eight hex digits and keeps its shape, so the
    // decoder's answer settles the test.
    return body + "*" + (out.empty() ? std::string("00000000") : out[0]) + "\r\n";
}

// Sentences from python3-nmea2 (empty when the module is missing).
std::string pynmea(const std::string& type, const std::string& fields) {
    // The fields string is pasted into Python source as the items of a tuple, so each item needs
    // its own quotes and a single item would need a comma after it.
    std::string cmd = "/usr/bin/python3 -c \"import pynmea2; print(pynmea2." + type + "('GP','" + type +
                      "',(" + fields + ")).render())\" 2>/dev/null";
    std::vector<std::string> out = commandLines(cmd);
    // render() gives the sentence without a line end, and decode_nmea is expected to refuse a line
    // that lacks one.
    return out.empty() ? std::string() : out[0] + "\r\n";
}

// Asks pynmea2 for a second opinion on a sentence: a bad checksum or format raises an exception,
// which ends Python with a non-zero status. The text is cut at the CR; without a CR, find gives
// npos and the whole line is used.
bool pyParses(const std::string& line) {
    std::string l = line.substr(0, line.find('\r'));
    int st = 0;
    // The single quotes also keep the shell from expanding "$GPRMC" as a variable.
    commandOutput("/usr/bin/python3 -c 'import pynmea2,sys; pynmea2.parse(sys.argv[1], check=True)' '" + l +
                      "' 2>/dev/null",
                  &st);
    return st == 0;
}

// Compares in ECEF metres, so one tolerance of 1 mm serves the three axes; h is the height above
// the ellipsoid.
void expectPos(const Solution& s, double latDeg, double lonDeg, double h, double tol = 1e-3) {
    double r[3], pos[3] = {latDeg * kD2R, lonDeg * kD2R, h};
    pos2ecef(pos, r);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s.rr[i], r[i], tol) << i;
}

}  // namespace

// One Solution passes through the sentences in turn because a GGA has only a time of day: the date
// has to come from an earlier RMC or ZDA. The order of the calls is therefore part of the test.
TEST(DecodeNmea, PynmeaSentencesAndDates) {
    std::string rmc =
        pynmea("RMC", "'120000.00','A','3536.5000','N','13945.2500','E','0.5','54.7','150321','',''");
    std::string gga = pynmea(
        "GGA",
        "'120001.00','3536.5000','N','13945.2500','E','4','12','0.8','40.000','M','36.500','M','1.5','0123'");
    std::string zda = pynmea("ZDA", "'235959.00','14','03','2021','00','00'");
    if (rmc.empty()) GTEST_SKIP() << "python3-nmea2 missing";
    ASSERT_TRUE(pyParses(rmc));
    ASSERT_TRUE(pyParses(gga));
    // Shows that pyParses can also say no, so the two checks above mean something.
    ASSERT_FALSE(pyParses("$GPRMC,120000.00,A*00"));
    Solution s{};
    int staid = -1;
    // GGA before any date
    EXPECT_EQ(decode_nmea(gga.c_str(), &s, &staid), 0);
    // A result of 2 goes with a sentence that updates the Solution without completing a position;
    // 1 means a solution and 0 nothing usable.
    EXPECT_EQ(decode_nmea(rmc.c_str(), &s, &staid), 2);
    EXPECT_EQ(s.time.time, utc2gpst(T(2021, 3, 15, 12)).time);
    EXPECT_EQ(s.stat, 5);
    EXPECT_EQ(decode_nmea(gga.c_str(), &s, &staid), 1);
    EXPECT_EQ(s.time.time, utc2gpst(T(2021, 3, 15, 12, 0, 1)).time);
    // GGA quality 4 becomes stat 1 and replaces the 5 left by the RMC.
    EXPECT_EQ(s.stat, 1);
    EXPECT_EQ(s.ns, 12);
    // The station field "0123" has to be read as decimal; taken as octal it would give 83.
    EXPECT_EQ(staid, 123);
    EXPECT_FLOAT_EQ(s.age, 1.5f);
    EXPECT_DOUBLE_EQ(s.dop[2], 0.8);
    // ECEF checked with cct
    auto row = oracle::cct("+proj=cart +ellps=WGS84", {{139.0 + 45.25 / 60, 35.0 + 36.5 / 60, 76.5, 0}});
    ASSERT_EQ(row.size(), 1u);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s.rr[i], row[0][i], 1e-3);
    // a ZDA at 23:59:59 the day before, then a GGA at 00:00:01: the date advances
    EXPECT_EQ(decode_nmea(zda.c_str(), &s, nullptr), 2);
    std::string gga2 = pynmea(
        "GGA", "'000001.00','3536.5000','N','13945.2500','E','1','07','1.0','40.0','M','0.0','M','',''");
    EXPECT_EQ(decode_nmea(gga2.c_str(), &s, nullptr), 1);
    // Keeping the ZDA's date would put this GGA on 14 March, 86398 s before the ZDA; the expected
    // time is on 15 March, 2 s after it.
    EXPECT_EQ(s.time.time, utc2gpst(T(2021, 3, 15, 0, 0, 1)).time);
    // RMC with status V still gives the time
    std::string rmcv =
        pynmea("RMC", "'120000.00','V','3536.5000','N','13945.2500','E','0.5','54.7','150380','',''");
    Solution v{};
    EXPECT_EQ(decode_nmea(rmcv.c_str(), &v, nullptr), 2);
    // Year 80 is 1980 in an RMC, whereas the PJK sentence tested further down takes 80 as 2080.
    EXPECT_EQ(v.time.time, utc2gpst(T(1980, 3, 15, 12)).time);
}

TEST(DecodeNmea, AttitudeAndProprietarySentences) {
    Solution s{};
    // Week 2149 starts on 14 March 2021, and 129600 s is a day and a half, so the date is 15 March
    // at 12:00, close to the time of day in the sentences.
    s.time = gpst2time(2149, 129600.0);
    // bl is the expected baseline as east, north, up, and is compared only when result is 1.
    struct Case {
        std::string line;
        int result, stat, type;
        double bl[3];
    };
    const double c10 = std::cos(10 * kD2R), s10 = std::sin(10 * kD2R);
    // With heading h and pitch p the vector is L cos p sin h, L cos p cos h, L sin p. At 90
    // degrees sin h is 1, which is why some rows leave it out. For GPORI, L = 2 and p = 10 degrees
    // give about 1.970, 0, 0.347. GPTRA and PASHR expect a vector of length 1.
    const double h = 90 * kD2R;
    const Case cases[] = {
        {withXor("$GPDOP,120000.00,1.5,0.9,1.2,0.7,1.8"), 2, 0, 0, {0, 0, 0}},
        {withXor("$GPORI,120000.00,2,2.0,90.0,10.0"),
         1,
         1,
         1,
         {2 * c10 * std::sin(h), 2 * c10 * std::cos(h), 2 * s10}},
        {withXor("$GPTRA,120000.00,90.0,10.0,0.0,4,12"), 1, 1, 1, {c10, c10 * std::cos(h), s10}},
        {withXor("$PTNL,AVR,120000.00,90.0,Yaw,10.0,Tilt,,,3.0,3,1.2,14"),
         1,
         1,
         1,
         {3 * c10, 3 * c10 * std::cos(h), 3 * s10}},
        {withXor("$PASHR,120000.00,90.0,T,0.5,10.0,0.1,0.1,0.1,0.2,1"),
         1,
         2,
         1,
         {c10, c10 * std::cos(h), s10}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each sentence keeps the starting date and stops one result from
        // reaching the next case.
        Solution t = s;
        EXPECT_EQ(decode_nmea(c.line.c_str(), &t, nullptr), c.result) << c.line;
        if (c.result != 1) continue;
        EXPECT_EQ(t.stat, c.stat) << c.line;
        EXPECT_EQ(t.type, c.type) << c.line;
        for (int i = 0; i < 3; i++) EXPECT_NEAR(t.rr[i], c.bl[i], 1e-9) << c.line << " " << i;
    }
    Solution d = s;
    decode_nmea(withXor("$GPDOP,120000.00,1.5,0.9,1.2,0.7,1.8").c_str(), &d, nullptr);
    // The DOP values are not stored in sentence order: the last field, 1.8, goes to dop[0] and the
    // third, 1.2, to dop[3].
    EXPECT_DOUBLE_EQ(d.dop[0], 1.8);
    EXPECT_DOUBLE_EQ(d.dop[3], 1.2);
    // no previous date
    Solution z{};
    EXPECT_EQ(decode_nmea(withXor("$GPORI,120000.00,2,2.0,90.0,10.0").c_str(), &z, nullptr), 0);
    // HPD
    Solution p{};
    // HPD brings its own week and seconds, so an empty Solution is enough here, unlike for GPORI
    // above.
    std::string hpd =
        withXor("$GPHPD,2149,129600.00,90.0,10.0,0.0,35.5,139.75,76.5,0.1,0.2,0.3,0,0,0,0,0,0,0,0,14,4");
    EXPECT_EQ(decode_nmea(hpd.c_str(), &p, nullptr), 1);
    EXPECT_EQ(p.stat, 1);
    EXPECT_EQ(p.ns, 14);
    expectPos(p, 35.5, 139.75, 76.5);
    EXPECT_EQ(
        decode_nmea(
            withXor("$GPHPD,2149,129600.00,90,10,0,35.5,139.75,30000,0,0,0,0,0,0,0,0,0,0,0,14,4").c_str(), &p,
            nullptr),
        0);
    // KSXT: position replaces the baseline
    Solution k{};
    EXPECT_EQ(decode_nmea(
                  withXor("$KSXT,20210315120000.00,139.75,35.5,76.5,90.0,10.0,0,0,0,3,0,0,14,0,0,0").c_str(),
                  &k, nullptr),
              1);
    EXPECT_EQ(k.stat, 3);
    EXPECT_EQ(k.ns, 14);
    expectPos(k, 35.5, 139.75, 76.5);
    // The time stays at 0 although the sentence holds a full date, so a caller has to get the
    // epoch elsewhere.
    EXPECT_EQ(k.time.time, 0);
    // no "*" or no line end
    EXPECT_EQ(decode_nmea("$GPDOP,120000.00,1,1,1,1,1\n", &k, nullptr), 0);
    EXPECT_EQ(decode_nmea("$GPDOP,120000.00,1,1,1,1,1*00", &k, nullptr), 0);
    // a line longer than the working copy is refused, nothing read past it
    std::string longLine = "$GPDOP," + std::string(600, '1') + "*00\r\n";
    EXPECT_EQ(decode_nmea(longLine.c_str(), &k, nullptr), 0);
}

TEST(DecodeNmea, ProjectedCoordinatesAgainstCct) {
    struct Pt {
        double lat, lon;
    };
    // The points lie 0, 1.3, -2 and 2.3 degrees from the 111 degree meridian. PJK does not carry
    // that meridian, so the decoder has to arrive at it without help from the sentence.
    const Pt pts[] = {{30.5, 111.0}, {30.5, 112.3}, {25.0, 109.0}, {40.0, 113.3}};
    for (const Pt& p : pts) {
        auto fwd =
            oracle::cct("+proj=tmerc +lon_0=111 +x_0=500000 +k=1 +ellps=WGS84", {{p.lon, p.lat, 0, 0}});
        ASSERT_EQ(fwd.size(), 1u);
        char body[256];
        // cct returns easting then northing, while PJK wants northing first, hence the swapped
        // indices. The date is month, day, year here, not day first as in RMC. Four decimals round
        // to at most 0.05 mm, well below the 1 mm allowed.
        std::snprintf(body, sizeof body, "$PTNL,PJK,120000.00,031521,%.4f,N,%.4f,E,4,12,1.1,EHT45.500,M",
                      fwd[0][1], fwd[0][0]);
        Solution s{};
        ASSERT_EQ(decode_nmea(withXor(body).c_str(), &s, nullptr), 1);
        // Quality 4 gives stat 2 in PJK, but 1 in GGA.
        EXPECT_EQ(s.stat, 2);
        EXPECT_EQ(s.time.time, utc2gpst(T(2021, 3, 15, 12)).time);
        auto inv = oracle::cct("+proj=tmerc +lon_0=111 +x_0=500000 +k=1 +ellps=WGS84",
                               {{fwd[0][0], fwd[0][1], 0, 0}}, true);
        ASSERT_EQ(inv.size(), 1u);
        double pos[3];
        ecef2pos(s.rr, pos);
        // within 1 mm on the ground
        EXPECT_NEAR((pos[0] / kD2R - inv[0][1]) * 111000.0, 0.0, 1e-3) << p.lat << " " << p.lon;
        // A degree of longitude shrinks with the cosine of the latitude: 111 km at the equator,
        // about 85 km at 40 degrees.
        EXPECT_NEAR((pos[1] / kD2R - inv[0][0]) * 111000.0 * std::cos(pos[0]), 0.0, 1e-3)
            << p.lat << " " << p.lon;
        EXPECT_NEAR(pos[2], 45.5, 1e-6);
    }
    // year 80 reads as 2080, 81 as 1981
    Solution a{}, b{};
    decode_nmea(withXor("$PTNL,PJK,120000.00,031580,3000000.0,N,500000.0,E,1,5,1.0,EHT1.0,M").c_str(), &a,
                nullptr);
    decode_nmea(withXor("$PTNL,PJK,120000.00,031581,3000000.0,N,500000.0,E,1,5,1.0,EHT1.0,M").c_str(), &b,
                nullptr);
    double ea[6], eb[6];
    time2epoch(gpst2utc(a.time), ea);
    time2epoch(gpst2utc(b.time), eb);
    EXPECT_EQ(ea[0], 2080);
    EXPECT_EQ(eb[0], 1981);
}

TEST(DecodeNmea, AsciiLogsWithCrc) {
    std::string best = withCrc(
        "#BESTPOSA,COM1,0,55.0,FINESTEERING,2149,129600.000,02000000,b1f6,16809;SOL_COMPUTED,NARROW_INT,35.5,"
        "139.75,40.0,36.5,WGS84,0.01,0.01,0.02,\"0\",1.5,2.5,18,16,16,16,0,06,00,33");
    Solution s{};
    ASSERT_EQ(decode_nmea(best.c_str(), &s, nullptr), 1);
    EXPECT_EQ(s.time.time, gpst2time(2149, 129600.0).time);
    EXPECT_EQ(s.stat, 1);
    // Of the leading counts 18 and 16, ns takes the second; the heading log below does the same
    // with 20 and 18.
    EXPECT_EQ(s.ns, 16);
    EXPECT_FLOAT_EQ(s.age, 1.5f);
    EXPECT_DOUBLE_EQ(s.solAge, 2.5);
    expectPos(s, 35.5, 139.75, 76.5);
    // a wrong CRC gives nothing
    std::string bad = best;
    // Swapping the first digit for '1' if it is '0', and for '0' otherwise, changes the CRC
    // whatever it was.
    bad[bad.find('*') + 1] = bad[bad.find('*') + 1] == '0' ? '1' : '0';
    Solution t{};
    EXPECT_EQ(decode_nmea(bad.c_str(), &t, nullptr), 0);
    // heading with length -1: a unit vector
    std::string hd = withCrc(
        "#HEADINGA,COM1,0,55.0,FINESTEERING,2149,129600.000,02000000,b1f6,16809;SOL_COMPUTED,"
        "NARROW_FLOAT,-1.0,90.0,0.0,0.0,0.1,0.1,\"0\",20,18,18,18,0,01,00,33");
    ASSERT_EQ(decode_nmea(hd.c_str(), &t, nullptr), 1);
    EXPECT_EQ(t.stat, 2);
    EXPECT_EQ(t.ns, 18);
    // Heading 90 and pitch 0 point due east, so the unit vector is 1, 0, 0.
    EXPECT_NEAR(t.rr[0], 1.0, 1e-12);
    EXPECT_NEAR(t.rr[1], 0.0, 1e-12);
    // INS logs
    std::string ins = withCrc(
        "#INSPVAA,COM1,0,0.0,FINESTEERING,2149,129600.000,0004a000,54e2,16809;2149,129600.5,35.5,"
        "139.75,76.5,0.1,0.2,0.3,1.0,2.0,90.0,INS_SOLUTION_GOOD");
    Solution u{};
    ASSERT_EQ(decode_nmea(ins.c_str(), &u, nullptr), 1);
    EXPECT_EQ(u.type, 2);
    EXPECT_EQ(u.stat, 1);
    // The status word is the header field 54e2, read as hex.
    EXPECT_EQ(u.statusWord, 0x54e2u);
    EXPECT_EQ(u.time.time, gpst2time(2149, 129600.5).time);
    expectPos(u, 35.5, 139.75, 76.5);
    std::string insShort = withCrc(
        "#INSPOSA,COM1,0,0.0,FINESTEERING,2149,129600.000,0004a000,54e2,16809;2149,129600.5,"
        "35.5,139.75,76.5");
    EXPECT_EQ(decode_nmea(insShort.c_str(), &u, nullptr), 0);
    std::string weekZero = withCrc(
        "#INSPVAXA,COM1,0,0.0,FINESTEERING,0,129600.000,0004a000,54e2,16809;INS_SOLUTION_GOOD,"
        "INS_RTKFIXED,35.5,139.75,76.5");
    EXPECT_EQ(decode_nmea(weekZero.c_str(), &u, nullptr), 0);
}
