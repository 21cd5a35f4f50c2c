// SuperStar II messages against the independent struct packer (tools/ss2_pack.py)
// and the GPS ICD encoder.
#include <cmath>
#include <map>
#include <sstream>

#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "orbit_check.h"
#include "rcv/raw_codes.h"
#include "rcv/ss2.h"

namespace {

// Feeds SuperStar II frames to a decoder record as format 5 and checks the results, from framing
// and time to ephemerides and carrier phase. Descriptions go through Ss2Pack to become binary
// frames, and Feed returns -1 for refused input, 0 for nothing to report, or a positive code for
// new data. Ephemeris and measurement messages carry no week, so both are refused until a time
// message has set the clock. The measurement test also depends on frame order, because the clock
// correction accumulates from one message to the next.
std::vector<Frame> Ss2Pack(const std::vector<std::string>& msgs) {
    return PackWith("ss2_pack.py", msgs);
}

Frame Ss1(const std::string& m) {
    std::vector<Frame> v = Ss2Pack({m});
    return v.empty() ? Frame{} : v[0];
}

std::string Gps(double tow, int week) {
    return Js().s("m", "gps").n("tow", tow).n("week", week).str();
}

std::string Obs(int sat, uint32_t code, uint32_t carrier, int slip) {
    return Js().n("sat", sat).n("snr", 170).n("code", code).n("carrier", carrier).n("slip", slip).str();
}

TEST(Ss2, FramesAndTime) {
    RawPtr raw = MakeRaw(5);
    raw->outtype = 1;
    EXPECT_EQ(Feed(raw.get(), 5,
                   Ss1(Js().s("m", "gps").n("tow", 100.0).n("week", 2300).raw("swap_ck", "true").str())),
              -1);
    EXPECT_EQ(raw->time.time, 0);
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(Gps(100.5, 2300))), 0);
    EXPECT_STREQ(raw->msgtype, "SS2 21 (  85):");
    int week;
    EXPECT_EQ(Gpst(raw->time, &week), 100.5);
    EXPECT_EQ(week, 2300);
    // 2024-02-04 00:00:10 UTC is GPS week 2300, 28 s
    ASSERT_EQ(Feed(raw.get(), 5,
                   Ss1(Js().s("m", "utc")
                           .n("hour", 0)
                           .n("min", 0)
                           .n("sec", 10.0)
                           .n("day", 4)
                           .n("month", 2)
                           .n("year", 2024)
                           .str())),
              0);
    EXPECT_EQ(Gpst(raw->time, &week), 28.0);
    // a wrong total length, an unknown id
    EXPECT_EQ(Feed(raw.get(), 5, Ss1(Js().s("m", "any").n("id", 21).s("data", "00").str())), -1);
    EXPECT_EQ(Feed(raw.get(), 5, Ss1(Js().s("m", "any").n("id", 99).s("data", "0102").str())), 0);
    // SBAS: PRN 120-142 stored, others not
    std::string msg(58, 'a');
    ASSERT_EQ(Feed(raw.get(), 5,
                   Ss1(Js().s("m", "sbas").n("week", 2300).n("tow", 77.9).n("prn", 133).s("msg", msg).str())),
              3);
    // Seconds of week are cut to whole seconds, 77.9 to 77, and the 58 hex digits make 29 bytes,
    // so index 28 is the last.
    EXPECT_EQ(raw->sbasmsg.prn, 133);
    EXPECT_EQ(raw->sbasmsg.tow, 77);
    EXPECT_EQ(raw->sbasmsg.msg[28], 0xAA);
    // seconds of week beyond any integer: kept as 0, nothing undefined
    ASSERT_EQ(
        Feed(raw.get(), 5,
             Ss1(Js().s("m", "sbas").n("week", 2300).n("tow", 2.5e93).n("prn", 133).s("msg", msg).str())),
        3);
    EXPECT_EQ(raw->sbasmsg.tow, 0);
    // Clearing the number first shows whether the refused PRN 150 wrote anything; the 133 left
    // from before would hide that.
    raw->sbasmsg.prn = 0;
    EXPECT_EQ(Feed(raw.get(), 5,
                   Ss1(Js().s("m", "sbas").n("week", 2300).n("tow", 1.0).n("prn", 150).s("msg", msg).str())),
              0);
    EXPECT_EQ(raw->sbasmsg.prn, 0);
}

TEST(Ss2, EphemerisHandoverRebuilt) {
    std::map<std::string, double> val;
    std::vector<std::string> sf;
    for (const std::string& line : commandLines("/usr/bin/python3 " RCV_SOURCE_DIR
                                                "/tests/nav/tools/icd_gps.py eph 3 2300 1000 2000 5")) {
        std::istringstream is(line);
        std::string kind, a, b;
        is >> kind >> a >> b;
        // The first 12 hex digits are six bytes, the data bits of words 1 and 2, which this
        // message does not carry.
        if (kind == "sf") sf.push_back(b.substr(12));  // words 3-10
        if (kind == "val") val[a] = std::stod(b);
    }
    ASSERT_EQ(sf.size(), 3u);
    std::string eph = Js().s("m", "eph").n("prn", 5).s("sf1", sf[0]).s("sf2", sf[1]).s("sf3", sf[2]).str();
    RawPtr raw = MakeRaw(5);
    EXPECT_EQ(Feed(raw.get(), 5, Ss1(eph)), -1);  // no week yet
    // With the hand-over word absent, the transmission time has to come from this clock. 6012 is
    // 1002 * 6, so it survives the word's six-second steps unchanged and reappears in ttr.
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(Gps(6012.0, 2300))), 0);
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(eph)), 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_GPS, 5) - 1];
    EXPECT_EQ(e.sat, satno(SYS_GPS, 5));
    EXPECT_EQ(e.semiMajorAxis, val.at("A"));
    EXPECT_EQ(e.meanAnomaly, val.at("M0"));
    EXPECT_EQ(e.iode, val.at("iode"));
    EXPECT_EQ(e.week, 2300);
    ExpectOrbit(e, "GPS", 5, OracleKepler(val), 2300, val.at("toe_sec"), val.at("toc_sec"));
    EXPECT_EQ(Gpst(e.ttr), 6012.0);
    EXPECT_EQ(Feed(raw.get(), 5, Ss1(eph)), 0);  // same IODE
}

TEST(Ss2, MeasurementsClockAndWrap) {
    RawPtr raw = MakeRaw(5);
    std::string m0 = Js().s("m", "meas").n("tow", 1000.0004).raw("obs", JsList({Obs(4, 0, 0, 0)})).str();
    EXPECT_EQ(Feed(raw.get(), 5, Ss1(m0)), -1);  // no message time
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(Gps(999.0, 2300))), 0);
    // The cycle count sits above 12 low bits, so it wraps at 2^20 = 1048576.
    uint32_t nearTop = (1048575u << 12) | 1;  // 1,048,575 cycles, half-cycle flag
    std::string m1 =
        Js().s("m", "meas")
            .n("clock", 3)
            .n("tow", 1000.0004)
            .raw("obs", JsList({Obs(4, 1047552000, nearTop, 2), Obs(0x20 | 4, 0, 0, 0), Obs(40, 0, 0, 0)}))
            .str();
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(m1)), 1);
    // The other two blocks, 0x24 and 40 = 0x28, both have bit 0x20 set in the satellite field and
    // are left out.
    ASSERT_EQ(raw->obs.count, 1);
    int week;
    // The measurement time is rounded, 1000.0004 to 1000.0.
    EXPECT_EQ(Gpst(raw->time, &week), 1000.0);
    const ObsData& d = raw->obs.data[0];
    EXPECT_EQ(d.sat, satno(SYS_GPS, 5));
    // The code value stands for 0.5 s of transmission time. Reception on a whole second gives 0 -
    // 0.5 = -0.5, and the added second makes the travel time 0.5 s.
    EXPECT_NEAR(d.range[0], 0.5 * 299792458.0, 1e-6);  // 0 - 0.5, plus 1
    double m = 3 * 1.75e-7;
    // Clock 3 gives m = 5.25e-7, and the three terms come to about -0.738 + 4.580 + 748.325 =
    // 752.167 cycles.
    double corr = m * -1405396.825 + 4.5803 + (m - 1e-6) * -1575420000.0;
    EXPECT_NEAR(raw->phasecommon, corr, 1e-9);
    EXPECT_NEAR(d.phase[0], 1048575.0 - 1048576.0 + corr, 1e-6);  // first phase taken near the last (0)
    EXPECT_EQ(d.lli[0], 1 | 2);
    EXPECT_EQ(d.snr[0], 170);
    EXPECT_EQ(d.code[0], kCode1C);
    // the carrier passes 2^20 cycles and goes on smoothly
    std::string m2 =
        Js().s("m", "meas").n("clock", 0).n("tow", 1001.0).raw("obs", JsList({Obs(4, 0, 2u << 12, 2)})).str();
    ASSERT_EQ(Feed(raw.get(), 5, Ss1(m2)), 1);
    // Clock 0 adds 4.5803 + 1575.42 = 1580.0003 cycles to the earlier sum.
    double corr2 = corr + 4.5803 + (-1e-6) * -1575420000.0;
    // The count goes from 1048575 to 2, a true step of three cycles: -1 before the correction in
    // the first message, 2 now.
    EXPECT_NEAR(raw->obs.data[0].phase[0], 2.0 + corr2, 1e-6);
    // The slip counter is still 2 and the half-cycle bit is clear, so both indicators drop to 0.
    EXPECT_EQ(raw->obs.data[0].lli[0], 0);
    // n = 2 with a total length of 38 is refused
    std::string bad = Js().s("m", "meas")
                          .n("n", 2)
                          .n("tow", 1002.0)
                          .raw("obs", JsList({Obs(4, 0, 0, 0), Obs(5, 0, 0, 0)}))
                          .str();
    Frame fr = Ss1(bad);
    // Removes the last data byte, just ahead of the two checksum bytes. The length byte and the
    // 16-bit sum, low byte first, are then redone, so that only the mismatch between n and the
    // length can cause the refusal.
    fr.erase(fr.end() - 3);
    fr[3] = static_cast<uint8_t>(fr[3] - 1);
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < fr.size(); i++) sum = static_cast<uint16_t>(sum + fr[i]);
    fr[fr.size() - 2] = static_cast<uint8_t>(sum), fr[fr.size() - 1] = static_cast<uint8_t>(sum >> 8);
    ASSERT_EQ(fr.size(), 38u);
    EXPECT_EQ(Feed(raw.get(), 5, fr), -1);
}

}  // namespace
