// BINEX record 0x01 ephemerides against the independent packer
// (tools/binex_pack.py); Keplerian records checked by position against
// orbit_oracle.py over +-2 h.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "rcv/binex.h"
#include "orbit_check.h"
#include "trimble_test_util.h"

namespace {

// Turns a JSON list of records into frames: the text goes to a file, the packer reads it on
// standard input, and each non-empty line it prints is the hex of one frame. The tests address
// record n of their list as p[n].
std::vector<Frame> BPack(const std::string& json) {
    TempDir dir;
    std::string path = dir.path() + "/f.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    // Closing writes out the buffered text; the packer opens the same path by shell redirection
    // and could otherwise read a short or empty list.
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/binex_pack.py pack < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    return out;
}

// Bare JSON members without braces or a trailing comma, spliced into a record through the last %s.
// OracleKep repeats the values, so a change here needs the same change there.
const char* kKep = R"("sqrtA":5440.6,"e":0.0123,"i0":0.9612,"Omega0":-2.1345,"omega":0.8123,"M0":1.2345,)"
                   R"("af0":0.0,"af1":0.0,"af2":0.0,"crc":231.25,"crs":-21.5,"cuc":-1.25e-6,"cus":8.5e-6,)"
                   R"("cic":5.5e-8,"cis":-1.25e-7)";
// The elements of kKep in the oracle's names, with the rates as sent (semicircles/s in floats).
std::map<std::string, double> OracleKep(float dn, float od, float idot) {
    // A rate passes through a float before it is scaled back to rad/s: 4.4e-9 rad/s is about
    // 1.4006e-9 semicircles/s, rounded, then multiplied by the same pi. An unrounded rate would
    // count the message's rounding as an orbit error.
    return {{"sqrtA", 5440.6},
            {"e", 0.0123},
            {"i0", 0.9612},
            {"Omega0", -2.1345},
            {"omega", 0.8123},
            {"M0", 1.2345},
            {"af0", 0.0},
            {"af1", 0.0},
            {"af2", 0.0},
            {"Crc", 231.25},
            {"Crs", -21.5},
            {"Cuc", -1.25e-6},
            {"Cus", 8.5e-6},
            {"Cic", 5.5e-8},
            {"Cis", -1.25e-7},
            {"deltaN", static_cast<double>(dn) * 3.1415926535898},
            {"OmegaDot", static_cast<double>(od) * 3.1415926535898},
            {"IDOT", static_cast<double>(idot) * 3.1415926535898}};
}

TEST(BinexEph, KeplerianRecordsByPosition) {
    const double dn = 4.4e-9, od = -8.2e-9, idot = 3.1e-10;
    auto sc = [](double v) { return static_cast<float>(v / 3.1415926535898); };
    const struct {
        int subrec;
        const char* system;
        int prn;
        int sys;
        // Galileo is sent with the GPS week 2300 and checked in its own count, 2300 - 1024 = 1276;
        // BeiDou is sent in its own count already.
        int week;        // as sent
        int oracleWeek;  // in the system's own scale
        double toc;      // as sent
        double oracleToe;
    } cases[] = {
        {1, "GPS", 17, SYS_GPS, 2300, 2300, 352800, 352800},
        {6, "QZS", 195, SYS_QZS, 2300, 2300, 352800, 352800},
        {4, "GAL", 11, SYS_GAL, 2300, 2300 - 1024, 352800, 352800},
        {5, "BDS", 20, SYS_CMP, 944, 944, 352800, 352800},
    };
    for (const auto& c : cases) {
        RawPtr raw = MakeRaw(11);
        char m[1024];
        // %.17g has enough digits for a double to be read back unchanged, so both sides start from
        // the same rates.
        std::snprintf(
            m, sizeof m,
            R"([{"rec":1,"subrec":%d,"prn":%d,"week":%d,"ttr":%d,"toc":%d,"dn":%.17g,"OmegaDot":%.17g,)"
            R"("idot":%.17g,"iode":7,"iodc":7,"acc":24.0,"source":513,%s}])",
            c.subrec, c.prn, c.week, static_cast<int>(c.toc) - 18, static_cast<int>(c.toc), dn, od, idot,
            kKep);
        std::vector<Frame> p = BPack(m);
        ASSERT_EQ(Feed(raw.get(), 11, p[0]), 2) << c.system;
        int sat = satno(c.sys, c.prn);
        EXPECT_EQ(raw->ephsat, sat);
        const Ephemeris& e = raw->nav.eph[sat - 1];
        // The BeiDou record carries its accuracy index directly ("ura":9 gives 9 in EdgeCases), so
        // the conversion from acc does not apply to it.
        if (c.subrec != 5) {
            EXPECT_EQ(e.uraIndex, 1) << "24.0 x 0.1 lies above 2.4";
        }
        if (c.subrec == 4) {
            EXPECT_EQ(e.code, 513);
        }
        ExpectOrbit(e, c.system, c.prn, OracleKep(sc(dn), sc(od), sc(idot)), c.oracleWeek, c.oracleToe,
                    c.oracleToe);
    }
}

// The records go through one decoder state in order, and several results depend on what an earlier
// record left there, so the order matters.
TEST(BinexEph, EdgeCases) {
    RawPtr raw = MakeRaw(11);
    std::vector<Frame> p = BPack(R"([
        {"rec":1,"subrec":1,"prn":3,"week":2300,"ttr":500000,"toc":100,"iode":5,"iodc":5,"acc":20.0,"fit":4,"flags":5},
        {"rec":1,"subrec":1,"prn":3,"week":2300,"ttr":500000,"toc":100,"iode":5,"iodc":5,"acc":30.0},
        {"rec":1,"subrec":1,"prn":3,"week":2300,"ttr":500000,"toc":100,"iode":6,"iodc":6,"acc":30.0,"trim":1},
        {"rec":1,"subrec":1,"prn":33,"week":2300,"toc":100},
        {"rec":1,"subrec":5,"prn":30,"week":900,"toc":100,"sa":1,"ma":511,"sb":1,"mb":0,"ura":9,"iode":3,"iodc":4,"flag":5,"code":9},
        {"rec":1,"subrec":5,"prn":90,"week":900,"toc":100},
        {"rec":1,"subrec":4,"prn":5,"week":2300,"toc":600,"source":258},
        {"rec":1,"subrec":4,"prn":5,"week":2300,"toc":600,"source":258},
        {"rec":1,"subrec":4,"prn":5,"week":2300,"toc":600,"source":517},
        {"rec":1,"subrec":0}])");
    EXPECT_EQ(Feed(raw.get(), 11, p[0]), 2);
    const Ephemeris& g = raw->nav.eph[2];
    int week;
    // 500000 s lies 499900 s after the toc of 100 s, more than half a week (302400 s), so the
    // transmission time is placed in the week before.
    EXPECT_DOUBLE_EQ(time2gpst(g.ttr, &week), 500000.0);
    EXPECT_EQ(week, 2299);  // the week before the reference time
    EXPECT_EQ(g.uraIndex, 0);
    EXPECT_EQ(g.fitInterval, 4.0);
    // The sent flags value 5 is binary 101: its lowest bit gives flag 1 and the next two bits, 10,
    // give code 2.
    EXPECT_EQ(g.flag, 1);
    EXPECT_EQ(g.code, 2);
    EXPECT_EQ(Feed(raw.get(), 11, p[1]), 0);  // same IODE and IODC
    // The repeated record was sent with accuracy 30.0 instead of 20.0; the old index shows that it
    // was not stored.
    EXPECT_EQ(g.uraIndex, 0);
    // IODE 6 would make this a new set, so the refusal comes from the length alone.
    EXPECT_EQ(Feed(raw.get(), 11, p[2]), -1);  // 126 bytes
    EXPECT_EQ(Feed(raw.get(), 11, p[3]), -1);  // PRN 33
    ASSERT_EQ(Feed(raw.get(), 11, p[4]), 2);
    const Ephemeris& b = raw->nav.eph[satno(SYS_CMP, 30) - 1];
    // With the sign set, the value is magnitude - 511 in units of 0.1 ns: 511 gives 0 and 0 gives
    // -51.1 ns. The "a" pair lands in index 1, the "b" pair in index 0.
    EXPECT_EQ(b.groupDelay[1], 0.0);              // sign 1, magnitude 0x1FF
    EXPECT_DOUBLE_EQ(b.groupDelay[0], -5.11e-8);  // sign 1, magnitude 0
    EXPECT_EQ(b.uraIndex, 9);
    EXPECT_EQ(b.iode, 3);
    EXPECT_EQ(b.iodc, 4);
    EXPECT_EQ(b.flag, 5);
    EXPECT_EQ(b.code, 9);
    EXPECT_EQ(b.week, 900);
    // The week stays in BeiDou count, but toe is in GPS time: 100 + 14 = 114 s and 900 + 1356 =
    // 2256.
    EXPECT_DOUBLE_EQ(time2gpst(b.toe, &week), 114.0);
    EXPECT_EQ(week, 2256);
    // An out-of-range BeiDou number gives 0, where GPS PRN 33 above gives -1.
    EXPECT_EQ(Feed(raw.get(), 11, p[5]), 0);  // unknown BeiDou satellite
    // Galileo: stored, then unchanged (same toe and data source), then a new source.
    EXPECT_EQ(Feed(raw.get(), 11, p[6]), 2);
    EXPECT_EQ(Feed(raw.get(), 11, p[7]), 0);
    EXPECT_EQ(Feed(raw.get(), 11, p[8]), 2);
    EXPECT_EQ(Feed(raw.get(), 11, p[9]), 0);
    // -EPHALL stores the same record again.
    RawPtr all = MakeRaw(11, "-EPHALL");
    EXPECT_EQ(Feed(all.get(), 11, p[0]), 2);
    EXPECT_EQ(Feed(all.get(), 11, p[1]), 2);
}

TEST(BinexEph, GlonassAndSbas) {
    RawPtr raw = MakeRaw(11);
    std::vector<Frame> p = BPack(R"([
        {"rec":1,"subrec":2,"slot":4,"tb":10000,"tk":9000,"clk":1.5e-5,"gamma":1e-12,"x":[1,2,3],"y":[4,5,6],
         "z":[7,8,9],"health":1,"k":-3,"age":2,"dtau":4e-9},
        {"rec":1,"subrec":3,"prn":129,"week":2300,"t0":345600,"tof":948000,"af0":2e-8,"x":[1,2,3],"y":[4,5,6],
         "z":[7,8,9],"health":0,"ura":3},
        {"rec":1,"subrec":3,"prn":119,"week":2300,"t0":1,"x":[0,0,0],"y":[0,0,0],"z":[0,0,0]}])");
    EXPECT_EQ(Feed(raw.get(), 11, p[0]), 0);  // no message time yet
    EXPECT_EQ(raw->nav.geph[3].sat, 0);
    double ep[6] = {2024, 3, 5, 23, 0, 0};
    // The GLONASS record holds only a time of day, so the date has to come from the message time.
    raw->time = utc2gpst(epoch2time(ep));
    ASSERT_EQ(Feed(raw.get(), 11, p[0]), 2);
    const GloEphemeris& g = raw->nav.geph[3];
    // tb 10000 s is 02:46:40 in Moscow time; less 3 h that is 23:46:40 UTC, still on March 5.
    double want[6] = {2024, 3, 5, 23, 46, 40};
    EXPECT_EQ(timediff(g.toe, utc2gpst(epoch2time(want))), 0.0);
    // The issue number is the count of whole quarter hours in tb: 10000 / 900 = 11.1, so 11.
    EXPECT_EQ(g.iode, 11);
    EXPECT_EQ(g.frequency, -3);
    EXPECT_EQ(g.health, 1);
    EXPECT_EQ(g.age, 2);
    // Each axis is sent as position, velocity and acceleration in km units; z = [7,8,9] therefore
    // gives a position of 7000 m.
    EXPECT_EQ(g.position[2], 7000.0);
    EXPECT_EQ(g.velocity[0], 2000.0);
    EXPECT_EQ(g.acceleration[1], 6000.0);
    // The clock term changes sign on its way into tauN, while dtau is kept as sent.
    EXPECT_EQ(g.tauN, -1.5e-5);
    EXPECT_EQ(g.dTauN, 4e-9);
    EXPECT_EQ(Feed(raw.get(), 11, p[0]), 0);  // unchanged
    ASSERT_EQ(Feed(raw.get(), 11, p[1]), 2);
    // SBAS records are indexed from PRN 120, so 129 is entry 9.
    const SbasEphemeris& s = raw->nav.seph[9];
    EXPECT_EQ(s.sat, satno(SYS_SBS, 129));
    int week;
    // The sent 948000 s runs past the end of a week; the remainder, 343200 s, is placed in week
    // 2300, next to t0.
    EXPECT_DOUBLE_EQ(time2gpst(s.tof, &week), 948000.0 - 604800.0);
    EXPECT_EQ(week, 2300);
    EXPECT_EQ(s.af0, 2e-8);
    EXPECT_EQ(s.uraIndex, 3);
    EXPECT_EQ(s.position[1], 4000.0);
    EXPECT_EQ(Feed(raw.get(), 11, p[1]), 0);
    // PRN 119 is just below the first SBAS number.
    EXPECT_EQ(Feed(raw.get(), 11, p[2]), -1);
}

}  // namespace
