/*
 * Checks the GPS and QZSS subframe decoder against two independent references. Each test has an
 * encoder script build messages from chosen arguments, runs them through the word decoder, repacks
 * the words into subframe bytes and hands these to decode_frame, whose output is compared with the
 * values the encoder reports. The last test wraps the same subframe bytes in UBX frames for the
 * gpsdecode program and compares its JSON with the decoded records. A fixture sets the GPS
 * reference week to 2300 before each test, which the expected full week numbers rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/eph_slip.h"
#include "nav/gps_subframe.h"
#include "nav_test_util.h"

namespace {

constexpr double kPi = 3.1415926535898;

// Decodes the encoder's messages and hands each subframe to decode_frame in order.
struct Decoded {
    // Shared by all subframes of one run, so subframes 1, 2 and 3 fill one record between them.
    Ephemeris eph{};
    // Indexed by satellite number minus one.
    std::vector<Almanac> alm = std::vector<Almanac>(kMaxSat);
    // The tests read ion as a0 to a3 then b0 to b3, and utc as A0, A1, tot, WNt, dtLS, dtLSF,
    // WNLSF, DN.
    double ion[8] = {}, utc[8] = {};
    int leaps = 0;
    // Entry i is the return value for subframes[i]; both grow together in decodeAll.
    std::vector<int> results;
    std::vector<std::vector<uint8_t>> subframes;
};

// With withUtc false, decode_frame gets a null UTC array and d.utc keeps its zeros, which lets a
// test see how the result depends on that argument.
Decoded decodeAll(const EncoderOutput& enc, bool withUtc = true) {
    Decoded d;
    for (auto& a : d.alm) clearAlmanac(&a);
    for (const auto& f : enc.frames) {
        // decodemsg rewrites the message in place, so it works on a copy and the encoder's output
        // can be decoded again.
        NavMessage m = f.msg;
        decodemsg(&m, nullptr);
        // A failed word is reported but does not stop the loop, so results still gets one entry
        // for each frame.
        EXPECT_TRUE(wordsPass(m));
        const auto sf = lnavSubframeBytes(m);
        d.subframes.push_back(sf);
        d.results.push_back(
            decode_frame(sf.data(), &d.eph, d.alm.data(), d.ion, withUtc ? d.utc : nullptr, &d.leaps));
    }
    return d;
}

// The tolerance is relative: a semi-major axis of 2.6e7 m may differ by 2.6e-5 m. For a wanted
// value of zero only the 1e-300 term is left, so the decoder has to return practically exact zero.
void expectNear(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12 + 1e-300) << what;
}

// Ephemeris built straight from the encoder's broadcast values.
Ephemeris sourceEphemeris(const EncoderOutput& e) {
    // Value initialization leaves health at 0, which eph2pos needs to compute a position.
    Ephemeris s{};
    const int week = int(e.at("week"));
    s.sat = 5;
    s.week = week;
    // toe and toc take the same week, so the argument sets used here must keep both in the week
    // the encoder reports.
    s.toe = gpst2time(week, e.at("toe_sec"));
    s.toc = gpst2time(week, e.at("toc_sec"));
    s.toeSeconds = e.at("toe_sec");
    s.semiMajorAxis = e.at("A");
    s.eccentricity = e.at("e");
    s.inclination = e.at("i0");
    s.ascendingNode = e.at("OMG0");
    s.perigee = e.at("omg");
    s.meanAnomaly = e.at("M0");
    s.meanMotionDelta = e.at("deln");
    s.ascendingNodeRate = e.at("OMGd");
    s.inclinationRate = e.at("idot");
    s.crc = e.at("crc");
    s.crs = e.at("crs");
    s.cuc = e.at("cuc");
    s.cus = e.at("cus");
    s.cic = e.at("cic");
    s.cis = e.at("cis");
    s.af0 = e.at("af0");
    s.af1 = e.at("af1");
    s.af2 = e.at("af2");
    return s;
}

class GpsSubframe : public ::testing::Test {
  protected:
    // Subframe 1 carries the week modulo 1024 only; 2300 is sent as 252, and the reference week
    // selects the right multiple of 1024.
    void SetUp() override { SetGpsRefWeek(2300); }
};

// Checks integers exactly and scaled fields to rounding error, then compares satellite positions,
// where a mistake in units or in the meaning of a field would show up as distance.
TEST_F(GpsSubframe, EphemerisEqualsTheBroadcastValues) {
    const auto e = runEncoder("icd_gps.py", "eph 11 2300 50000 18800 5");
    // Fatal, because the comparisons below mean nothing unless all three ephemeris subframes are
    // there.
    ASSERT_EQ(e.frames.size(), 3u);
    Decoded d = decodeAll(e);
    // For ephemeris subframes the return value is the subframe number.
    EXPECT_EQ(d.results, (std::vector<int>{1, 2, 3}));
    const Ephemeris& x = d.eph;
    EXPECT_EQ(x.week, int(e.at("week")));
    EXPECT_EQ(x.iode, int(e.at("iode")));
    EXPECT_EQ(x.iodc, int(e.at("iodc")));
    EXPECT_EQ(x.code, int(e.at("code")));
    EXPECT_EQ(x.uraIndex, int(e.at("ura")));
    EXPECT_EQ(x.health, int(e.at("health")));
    EXPECT_EQ(x.flag, int(e.at("flag")));
    expectNear(x.groupDelay[0], e.at("tgd"), "tgd");
    // Each name is also the key in the encoder's output, so a new row needs the spelling the
    // script prints.
    struct {
        const char* name;
        double got;
    } fields[] = {{"af0", x.af0},
                  {"af1", x.af1},
                  {"af2", x.af2},
                  {"crs", x.crs},
                  {"deln", x.meanMotionDelta},
                  {"M0", x.meanAnomaly},
                  {"cuc", x.cuc},
                  {"e", x.eccentricity},
                  {"cus", x.cus},
                  {"A", x.semiMajorAxis},
                  {"cic", x.cic},
                  {"OMG0", x.ascendingNode},
                  {"cis", x.cis},
                  {"i0", x.inclination},
                  {"crc", x.crc},
                  {"omg", x.perigee},
                  {"OMGd", x.ascendingNodeRate},
                  {"idot", x.inclinationRate},
                  {"fitInterval", x.fitInterval},
                  {"toe_sec", x.toeSeconds}};
    for (auto f : fields) expectNear(f.got, e.at(f.name), f.name);
    int week = 0;
    EXPECT_DOUBLE_EQ(time2gpst(x.toe, &week), e.at("toe_sec"));
    EXPECT_EQ(week, int(e.at("week")));
    // week is overwritten here; the check of the toe week has to come before this call.
    EXPECT_DOUBLE_EQ(time2gpst(x.ttr, &week), e.at("ttr_sec"));
    EXPECT_DOUBLE_EQ(time2gpst(x.toc, nullptr), e.at("toc_sec"));

    // Positions from the decoded and from the source record agree within 1 mm.
    Ephemeris src = sourceEphemeris(e);
    Ephemeris dec = x;
    dec.sat = src.sat;  // the dispatch names the satellite
    dec.health = 0;     // eph2pos computes healthy satellites only
    // Times before, at and after toe, so that the rate terms count with both signs and not just
    // the values at toe.
    for (double dt : {-3600.0, 0.0, 5400.0}) {
        double rs1[3], rs2[3], dts1 = 0, dts2 = 0, var = 0;
        const GnssTime t = timeadd(x.toe, dt);
        eph2pos(t, &dec, rs1, &dts1, &var);
        eph2pos(t, &src, rs2, &dts2, &var);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(rs1[i], rs2[i], 1e-3);
        // 1e-15 s of clock offset is about 0.3 micrometres of range, far tighter than the position
        // limit.
        EXPECT_NEAR(dts1, dts2, 1e-15);
    }
}

// toe of 0 with ttr late on Saturday goes to the next week; a late toe with an early ttr to the previous one.
TEST_F(GpsSubframe, WeekSettlementBothWays) {
    // One TOW count is 6 s and one toe count 16 s. Count 100790 is 604740 s, more than half a week
    // after toe 0, so toe belongs to week 2301. Count 10 is 60 s while toe 37799 is 604784 s, so
    // toe belongs to 2299. Count 50400 is 302400 s, exactly half a week from toe 0, and the week
    // stays 2300.
    struct {
        int towCount, toeCount, week;
    } cases[] = {{100790, 0, 2301}, {10, 37799, 2299}, {50000, 18800, 2300}, {50400, 0, 2300}};
    for (auto c : cases) {
        const auto e = runEncoder("icd_gps.py", "eph 3 2300 " + std::to_string(c.towCount) + " " +
                                                    std::to_string(c.toeCount) + " 9");
        Decoded d = decodeAll(e);
        // The week is settled when subframe 3 completes the set, so its result is checked before
        // toe is read.
        EXPECT_EQ(d.results.back(), 3);
        int week = 0;
        const double toe = time2gpst(d.eph.toe, &week);
        EXPECT_EQ(week, c.week) << c.towCount << " " << c.toeCount;
        // The week field must move together with toe; a record with only one of them shifted would
        // be inconsistent.
        EXPECT_EQ(d.eph.week, c.week);
        EXPECT_EQ(int(e.at("week")), c.week);
        EXPECT_DOUBLE_EQ(toe, c.toeCount * 16.0);
    }
}

// The last encoder argument is the raw group delay, and the decoder must give exactly 0.0 for -128
// instead of the scaled number.
TEST_F(GpsSubframe, GroupDelayMinus128IsZeroAndIodeMismatchStops) {
    const auto e = runEncoder("icd_gps.py", "eph 4 2300 50000 18800 5 -128");
    Decoded d = decodeAll(e);
    EXPECT_EQ(d.eph.groupDelay[0], 0.0);
    // subframe 3 of another issue of data: 0, no week settlement
    auto sf3 = d.subframes[2];
    // Flipping a single bit is enough to make the IODE of subframe 3 differ from the one in
    // subframes 1 and 2.
    sf3[27] ^= 0x40;  // IODE bits 216-223
    Ephemeris eph = d.eph;
    // Subframes 1 and 2 go first so that the record holds the issue numbers subframe 3 is compared
    // with. The null arguments also show that ephemeris subframes decode without almanac,
    // ionosphere, UTC or leap second storage.
    EXPECT_EQ(decode_frame(d.subframes[0].data(), &eph, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(decode_frame(d.subframes[1].data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(decode_frame(sf3.data(), &eph, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(GpsSubframe, AlmanacsGpsAndQzss) {
    // incl and ecc are the reference values the decoder adds to the broadcast offsets. For GPS
    // 0.94247779607694 rad is 0.3 pi, so an offset of 0 would mean 54 degrees.
    struct {
        int prn, svid, dataid, sat;
        double incl, ecc;
    } cases[] = {
        {3, 7, 1, 7, 0.94247779607694, 0.0},     // subframe 5 page, GPS 7
        {3, 28, 1, 28, 0.94247779607694, 0.0},   // subframe 4 page, GPS 28
        {193, 7, 3, 0, 0.0, 0.0},                // QZSS PRN 199: as broadcast
        {193, 1, 3, 0, 0.78539816339745, 0.06},  // QZSS PRN 193: 0.25 pi and 0.06 added
    };
    for (auto c : cases) {
        const auto e = runEncoder("icd_gps.py", "alm 21 " + std::to_string(c.prn) + " " +
                                                    std::to_string(c.svid) + " " + std::to_string(c.dataid));
        Decoded d = decodeAll(e);
        // An almanac page for a satellite is stored but reported as 0, so the table has to be
        // inspected to see that it was decoded.
        EXPECT_EQ(d.results[0], 0);
        // QZSS rows leave sat at 0 because their index comes from satno: SV id 7 becomes PRN 199
        // and SV id 1 becomes PRN 193.
        const int sat = c.dataid == 3 ? satno(SYS_QZS, 192 + c.svid) : c.sat;
        const Almanac& a = d.alm[sat - 1];
        EXPECT_EQ(a.sat, sat);
        EXPECT_NEAR(a.inclination, e.at("deli") + c.incl, 1e-12);
        EXPECT_NEAR(a.eccentricity, e.at("e") + c.ecc, 1e-15);
        expectNear(a.semiMajorAxis, e.at("A"), "A");
        expectNear(a.af0, e.at("af0"), "af0");
        expectNear(a.af1, e.at("af1"), "af1");
        expectNear(a.meanAnomaly, e.at("M0"), "M0");
        expectNear(a.ascendingNodeRate, e.at("OMGd"), "OMGd");
        EXPECT_EQ(a.health, int(e.at("health")));
        EXPECT_EQ(a.toaSeconds, e.at("toa"));
        // Comparing positions also covers the ascending node and perigee, which have no direct
        // check above.
        if (c.dataid == 1) {
            // the position of the decoded almanac equals that of the source values
            Almanac src = a;
            src.semiMajorAxis = e.at("A");
            src.eccentricity = e.at("e");
            src.inclination = e.at("deli") + c.incl;
            src.ascendingNode = e.at("OMG0");
            src.perigee = e.at("omg");
            src.meanAnomaly = e.at("M0");
            src.ascendingNodeRate = e.at("OMGd");
            src.week = 2300;
            src.toa = gpst2time(2300, e.at("toa"));
            Almanac dec = a;
            // A satellite page holds toa but no week, so both records get the same week and toa;
            // any difference left comes from the orbit and clock values.
            dec.week = 2300;
            dec.toa = src.toa;
            double r1[3], r2[3], c1 = 0, c2 = 0;
            // Two hours after toa the node rate and mean motion have moved the satellite, so they
            // influence the result.
            alm2pos(timeadd(src.toa, 7200), &dec, r1, &c1);
            alm2pos(timeadd(src.toa, 7200), &src, r2, &c2);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(r1[i], r2[i], 1e-3);
        }
    }
}

// Crosses both data ids with a normal and a zero leap second count, since the return value depends
// on the combination.
TEST_F(GpsSubframe, IonosphereUtcAndLeapSeconds) {
    for (int dataid : {1, 3}) {
        for (int dtls : {18, 0}) {
            const auto e =
                runEncoder("icd_gps.py", "ionutc 5 " + std::to_string(dataid) + " " + std::to_string(dtls));
            Decoded d = decodeAll(e);
            // GPS: 0 when the UTC array is given and dtLS is 0; QZSS: always 9
            EXPECT_EQ(d.results[0], (dataid == 1 && dtls == 0) ? 0 : 9) << dataid << " " << dtls;
            // Without a UTC array the same page returns 9 even when dtLS is 0, the case in which
            // the full call returns 0 for GPS.
            Decoded n = decodeAll(e, false);
            EXPECT_EQ(n.results[0], 9);
            const char* ionNames[] = {"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3"};
            for (int i = 0; i < 8; i++) expectNear(d.ion[i], e.at(ionNames[i]), ionNames[i]);
            const char* utcNames[] = {"A0", "A1", "tot", "WNt", "dtLS", "dtLSF", "WNLSF", "DN"};
            for (int i = 0; i < 8; i++) expectNear(d.utc[i], e.at(utcNames[i]), utcNames[i]);
            // leaps is compared for GPS pages only; for data id 3 the test makes no statement
            // about it.
            if (dataid == 1) {
                EXPECT_EQ(d.leaps, dtls);
            }
        }
    }
}

// Covers pages that update many almanacs at once and pages that must leave the table alone. The
// three prepared entries differ in just the two conditions for accepting a week, a positive
// semi-major axis and a matching toa.
TEST_F(GpsSubframe, ReferencePagesAndEmptyPages) {
    std::vector<Almanac> alm(kMaxSat);
    for (auto& a : alm) clearAlmanac(&a);
    alm[0].semiMajorAxis = 2.6e7;  // GPS 1: A > 0 and toa matches
    alm[0].toaSeconds = 61440;
    alm[1].semiMajorAxis = 0;  // GPS 2: A = 0
    alm[1].toaSeconds = 61440;
    alm[2].semiMajorAxis = 2.6e7;  // GPS 3: another toa
    alm[2].toaSeconds = 4096;
    // The lambda takes subframe, data id, SV id and page content in hex, and holds alm by
    // reference, so the effects of successive pages add up. The null ephemeris is fine because
    // only subframes 4 and 5 are sent.
    auto run = [&](const std::string& args) {
        const auto e = runEncoder("icd_gps.py", "page " + args);
        // at(0) throws when the encoder gave no frame, which fails the test instead of reading
        // past the vector.
        NavMessage m = e.frames.at(0).msg;
        decodemsg(&m, nullptr);
        const auto sf = lnavSubframeBytes(m);
        return decode_frame(sf.data(), nullptr, alm.data(), nullptr, nullptr, nullptr);
    };
    // page 25: toa 15 x 4096, WNa 44
    EXPECT_EQ(run("5 1 51 0f2c"), 104);
    // In 0f2c, 0x0f is 15, giving toa 61440 s, and 0x2c is 44. The week is stored as sent, not
    // extended to a full week; entries that fail a condition keep -1.
    EXPECT_EQ(alm[0].week, 44);
    EXPECT_EQ(alm[1].week, -1);
    EXPECT_EQ(alm[2].week, -1);
    // page 25 of subframe 4 (SV id 63): configuration words 0x1 ... for satellites 1-32
    EXPECT_EQ(run("4 1 63 123456789abcdef0123456789abcdef0"), 100);
    // Each hex digit is one satellite's 4-bit word: digit 1 goes to GPS 1, digit 2 to GPS 2, and
    // the 32nd digit, 0, to GPS 32.
    EXPECT_EQ(alm[0].svConfig, 1);
    EXPECT_EQ(alm[1].svConfig, 2);
    EXPECT_EQ(alm[31].svConfig, 0);
    // For these data ids the result is the bare subframe number, and the byte comparison of the
    // whole table catches a write to any satellite's entry.
    for (int dataid : {0, 2}) {
        const std::vector<Almanac> before = alm;
        EXPECT_EQ(run("4 " + std::to_string(dataid) + " 7 ff"), 4);
        EXPECT_EQ(run("5 " + std::to_string(dataid) + " 7 ff"), 5);
        EXPECT_EQ(memcmp(before.data(), alm.data(), sizeof(Almanac) * kMaxSat), 0);
    }
    EXPECT_EQ(run("4 1 40 00"), 0);  // a page not listed
}

// --------------------------------------------------------------------------- gpsdecode

std::string jsonField(const std::string& json, const std::string& key) {
    // Searching for the quotes and colon as well keeps "e" from matching inside "toe". The first
    // occurrence wins, and a missing key gives an empty string, on which std::stod throws in the
    // callers.
    const size_t k = json.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    // The 3 skips two quotes and the colon. The value is raw text up to the next comma or brace,
    // so this suits numbers, not nested objects or strings with commas.
    size_t v = k + key.size() + 3, e = v;
    while (e < json.size() && json[e] != ',' && json[e] != '}') e++;
    return json.substr(v, e - v);
}

// UBX RXM-SFRBX frame (GPS, version 2) of one subframe: the ten 24-bit data words in bits 29-6.
std::vector<uint8_t> sfrbx(const std::vector<uint8_t>& sf, int sv) {
    // The 8-byte payload header: GNSS id 0 for GPS, the satellite, 10 data words and message
    // version 2.
    std::vector<uint8_t> pl = {0, uint8_t(sv), 0, 0, 10, 0, 2, 0};
    for (int w = 0; w < 10; w++) {
        // The six low bits, where parity would be, stay zero. Leading bytes 8B 00 00 become
        // 0x22C00000.
        const uint32_t v = ((uint32_t(sf[3 * w]) << 16) | (uint32_t(sf[3 * w + 1]) << 8) | sf[3 * w + 2])
                           << 6;
        // UBX sends words with the low byte first.
        for (int b = 0; b < 4; b++) pl.push_back(uint8_t(v >> (8 * b)));
    }
    // Class, id and a little-endian length: 8 header bytes and 40 data bytes give 48, sent as 30
    // 00 in hex.
    std::vector<uint8_t> body = {0x02, 0x13, uint8_t(pl.size()), uint8_t(pl.size() >> 8)};
    body.reserve(body.size() + pl.size());
    body.insert(body.end(), pl.begin(), pl.end());
    // The UBX checksum is two running sums modulo 256 over class, id, length and payload; the sync
    // bytes are added afterwards because they do not count.
    uint8_t a = 0, b = 0;
    for (uint8_t x : body) {
        a = uint8_t(a + x);
        b = uint8_t(b + a);
    }
    std::vector<uint8_t> f = {0xB5, 0x62};
    f.reserve(f.size() + body.size() + 2);
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(a);
    f.push_back(b);
    return f;
}

// Returns one string for each output line, or nothing if the temporary file cannot be made, which
// the caller's line count then catches.
std::vector<std::string> gpsdecode(const std::vector<std::vector<uint8_t>>& subframes, int sv) {
    char path[] = "/tmp/navgpsdXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    // mkstemp is used for its unique name; the stream below opens the path itself.
    close(fd);
    {
        // The inner scope closes the stream, so all frames are flushed to disk before the command
        // reads them.
        std::ofstream f(path, std::ios::binary);
        for (const auto& sf : subframes) {
            const auto fr = sfrbx(sf, sv);
            f.write(reinterpret_cast<const char*>(fr.data()), fr.size());
        }
    }
    auto lines = commandLines(std::string("/usr/bin/gpsdecode -j < ") + path + " 2>/dev/null");
    remove(path);
    return lines;
}

// Needs the gpsdecode program at the path used above. The subframes come from three encoder runs
// but are sent under one satellite number, 12.
TEST_F(GpsSubframe, ValuesEqualGpsdecode) {
    const auto e = runEncoder("icd_gps.py", "eph 31 2300 61000 19100 12");
    const auto a = runEncoder("icd_gps.py", "alm 32 12 17 1");
    const auto u = runEncoder("icd_gps.py", "ionutc 33 1 18");
    Decoded d = decodeAll(e);
    Decoded da = decodeAll(a);
    Decoded du = decodeAll(u);
    std::vector<std::vector<uint8_t>> sfs = d.subframes;
    sfs.push_back(da.subframes[0]);
    sfs.push_back(du.subframes[0]);
    const auto lines = gpsdecode(sfs, 12);
    // Fatal, since lines are addressed by position: three ephemeris subframes, then the almanac,
    // then the ionosphere and UTC page.
    ASSERT_EQ(lines.size(), 5u);
    const Ephemeris& x = d.eph;
    auto num = [](const std::string& s) { return std::stod(s); };
    auto near = [](double got, double want, double rel, const char* what) {
        EXPECT_NEAR(got, want, std::fabs(want) * rel + 1e-300) << what;
    };
    const std::string& e1 = lines[0];
    // gpsdecode reports the week as broadcast, so 2300 is compared as 252.
    EXPECT_EQ(int(num(jsonField(e1, "WN"))), x.week % 1024);
    EXPECT_EQ(int(num(jsonField(e1, "IODC"))), x.iodc);
    EXPECT_EQ(int(num(jsonField(e1, "hlth"))), x.health);
    EXPECT_EQ(int(num(jsonField(e1, "ura"))), x.uraIndex);
    EXPECT_EQ(num(jsonField(e1, "TOW17")), time2gpst(d.eph.ttr, nullptr));
    near(num(jsonField(e1, "Tgd")), x.groupDelay[0], 1e-9, "Tgd");
    near(num(jsonField(e1, "af0")), x.af0, 1e-9, "af0");
    near(num(jsonField(e1, "af1")), x.af1, 1e-9, "af1");
    near(num(jsonField(e1, "af2")), x.af2, 1e-9, "af2");
    EXPECT_EQ(num(jsonField(e1, "toc")), time2gpst(x.toc, nullptr));
    const std::string& e2 = lines[1];
    EXPECT_EQ(int(num(jsonField(e2, "IODE"))), x.iode);
    near(num(jsonField(e2, "Crs")), x.crs, 1e-9, "Crs");
    // Angles arrive in semicircles and are turned into radians before the comparison.
    near(num(jsonField(e2, "deltan")) * kPi, x.meanMotionDelta, 1e-9, "deltan");
    near(num(jsonField(e2, "M0")) * kPi, x.meanAnomaly, 1e-9, "M0");
    near(num(jsonField(e2, "e")), x.eccentricity, 1e-9, "e");
    // The broadcast value is the square root of the semi-major axis, so it is squared here.
    near(std::pow(num(jsonField(e2, "sqrtA")), 2), x.semiMajorAxis, 1e-9, "A");
    EXPECT_EQ(num(jsonField(e2, "toe")), x.toeSeconds);
    const std::string& e3 = lines[2];
    near(num(jsonField(e3, "i0")) * kPi, x.inclination, 1e-9, "i0");
    near(num(jsonField(e3, "Omega0")) * kPi, x.ascendingNode, 1e-9, "Omega0");
    near(num(jsonField(e3, "omega")) * kPi, x.perigee, 1e-9, "omega");
    near(num(jsonField(e3, "Omegad")) * kPi, x.ascendingNodeRate, 1e-9, "Omegad");
    near(num(jsonField(e3, "IDOT")) * kPi, x.inclinationRate, 1e-9, "IDOT");
    near(num(jsonField(e3, "Cic")), x.cic, 1e-9, "Cic");
    near(num(jsonField(e3, "Crc")), x.crc, 1e-9, "Crc");
    const std::string& al = lines[3];
    const Almanac& m = da.alm[17 - 1];
    EXPECT_EQ(int(num(jsonField(al, "ID"))), 17);
    EXPECT_EQ(int(num(jsonField(al, "Health"))), m.health);
    near(num(jsonField(al, "e")), m.eccentricity, 1e-9, "alm e");
    EXPECT_EQ(num(jsonField(al, "toa")), m.toaSeconds);
    // gpsdecode gives the bare offset, so the 0.3 pi reference inclination is added on its side.
    near(num(jsonField(al, "deltai")) * kPi + 0.94247779607694, m.inclination, 1e-9, "deltai");
    near(std::pow(num(jsonField(al, "sqrtA")), 2), m.semiMajorAxis, 1e-9, "alm A");
    near(num(jsonField(al, "M0")) * kPi, m.meanAnomaly, 1e-9, "alm M0");
    near(num(jsonField(al, "af0")), m.af0, 1e-9, "alm af0");
    near(num(jsonField(al, "af1")), m.af1, 1e-9, "alm af1");
    const std::string& io = lines[4];
    const char* ionKeys[] = {"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3"};
    // The relative limit is 1e-4 here instead of 1e-9, so a coefficient of 1e-8 may differ by
    // 1e-12.
    for (int i = 0; i < 8; i++) near(num(jsonField(io, ionKeys[i])), du.ion[i], 1e-4, ionKeys[i]);
    near(num(jsonField(io, "A0")), du.utc[0], 1e-9, "A0");
    near(num(jsonField(io, "A1")), du.utc[1], 1e-9, "A1");
    // The remaining UTC fields are whole numbers and must match exactly.
    EXPECT_EQ(num(jsonField(io, "tot")), du.utc[2]);
    EXPECT_EQ(num(jsonField(io, "WNt")), du.utc[3]);
    EXPECT_EQ(num(jsonField(io, "ls")), du.utc[4]);
    EXPECT_EQ(num(jsonField(io, "lsf")), du.utc[5]);
    EXPECT_EQ(num(jsonField(io, "WNlsf")), du.utc[6]);
    EXPECT_EQ(num(jsonField(io, "DN")), du.utc[7]);
}

}  // namespace
