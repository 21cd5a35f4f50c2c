// SkyTraq binary messages against the independent struct packer (tools/stq_pack.py)
// and the ICD encoders: time and raw measurements, subframes, strings, the command builder.
#include <cmath>
#include <sstream>

#include "gnss/bits.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "orbit_check.h"
#include "rcv/raw_codes.h"
#include "rcv/skytraq.h"

namespace {

// Feeds SkyTraq frames to a decoder record and compares what it stores with values from separate
// scripts. StqPack turns message descriptions into binary frames, Feed pushes them in as format 7,
// and its result gives the outcome: -1 refused, 0 nothing to report, 1 observations, 2 ephemeris,
// 9 ionosphere and UTC data. Decoder state carries over between frames, so order matters: a time
// message has to precede the raw measurements that quote its issue number. The last test goes the
// other way, building receiver commands and feeding them back in.
std::vector<Frame> StqPack(const std::vector<std::string>& msgs) {
    return PackWith("stq_pack.py", msgs);
}

// Falls back to an empty frame when the packer returns nothing, instead of indexing an empty
// vector.
Frame Stq1(const std::string& m) {
    std::vector<Frame> v = StqPack({m});
    return v.empty() ? Frame{} : v[0];
}

std::string Time(int iod, int week, uint32_t towMs) {
    return Js().s("m", "time").n("iod", iod).n("week", week).n("tow", towMs).str();
}

// Flag bit 1 marks a valid Doppler and bit 3 a cycle slip, so 0x0D is a slipped block without
// Doppler. With bits 0 and 2 clear, as in 0x08, the phase is stored as 0.
std::string Blk(int prn, double cp, int flags) {
    return Js()
        .n("prn", prn)
        .n("cn0", 42)
        .n("pr", 2.1e7)
        .n("cp", cp)
        .n("dop", -100.5)
        .n("flags", flags)
        .str();
}

TEST(Skytraq, FramingAndTime) {
    RawPtr raw = MakeRaw(7);
    raw->outtype = 1;
    EXPECT_EQ(
        Feed(raw.get(), 7,
             Stq1(Js().s("m", "time").n("iod", 3).n("week", 2300).n("tow", 1000).s("tail", "0d0d").str())),
        -1);
    EXPECT_EQ(
        Feed(
            raw.get(), 7,
            Stq1(Js().s("m", "time").n("iod", 3).n("week", 2300).n("tow", 1000).raw("bad_cs", "true").str())),
        -1);
    // Neither refused frame may touch the clock; the good frame below then has to set it by
    // itself.
    EXPECT_EQ(raw->time.time, 0);
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Time(3, 2300, 345600250))), 0);
    EXPECT_STREQ(raw->msgtype, "SKYTRAQ EPOCH (  21): iod=3 week=2300 tow=345600250.000");
    int week;
    EXPECT_EQ(Gpst(raw->time, &week), 345600.25);
    EXPECT_EQ(raw->iod, 3);
    // the time fields reach offset 11: shorter messages are refused
    for (const char* p : {"dc", "dc0408fc00", "dc0408fc000000"}) {
        EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "any").s("payload", p).str())), -1) << p;
    }
    // The payload splits into id dc, issue 04, week 08fc = 2300 and four time-of-week bytes.
    // Behind the four-byte header its last byte lands on offset 11, so one byte less is already
    // too short.
    EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "any").s("payload", "dc0408fc00000000").str())), 0);
    EXPECT_EQ(Gpst(raw->time, &week), 0.0);
    EXPECT_EQ(week, 2300);
    EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "ack").n("msg", 0x1E).str())), 0);
    EXPECT_STREQ(raw->msgtype, "SKYTRAQ ACK   (  11): msg=0x1E");
    EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "any").s("payload", "83").str())), -1);
    EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "any").s("payload", "77").str())), 0);
    // an overlong length is refused at the fourth byte
    Frame hdr = {0xA0, 0xA1, 0xFF, 0xFA};
    for (size_t i = 0; i < 3; i++) ASSERT_EQ(input_raw(raw.get(), 7, hdr[i]), 0);
    EXPECT_EQ(input_raw(raw.get(), 7, hdr[3]), -1);
}

TEST(Skytraq, RawMeasurements) {
    RawPtr raw = MakeRaw(7);
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Time(9, 2300, 1000000))), 0);
    // Seven blocks go in and six come out, because number 40 maps to no satellite. The others map
    // by range: 70 is GLONASS 70 - 64 = 6, 201 stays QZSS 201, and 210 is BeiDou 210 - 200 = 10.
    std::string raw9 = Js().s("m", "raw")
                           .n("iod", 9)
                           .raw("blocks", JsList({Blk(5, 1.5e9, 0x0D), Blk(70, 1.2e8, 0x07),
                                                  Blk(201, 1e8, 0x07), Blk(210, 1e8, 0x07), Blk(40, 0, 7),
                                                  Blk(6, -2.5e9, 0x0F), Blk(7, 1e8, 0x08)}))
                           .str();
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(raw9)), 1);
    ASSERT_EQ(raw->obs.count, 6);
    const ObsData* d = raw->obs.data;
    EXPECT_EQ(d[0].sat, satno(SYS_GPS, 5));
    // Phases are folded by multiples of 2e9 cycles: 1.5e9 - 2e9 = -5e8.
    EXPECT_EQ(d[0].phase[0], -5e8);
    EXPECT_EQ(d[0].lli[0], 1);
    EXPECT_EQ(d[0].doppler[0], 0.0f);  // Doppler not valid
    EXPECT_EQ(d[0].range[0], 2.1e7);
    // Signal strength is stored in quarter units: 42 * 4 = 168.
    EXPECT_EQ(d[0].snr[0], 168);
    EXPECT_EQ(d[1].sat, satno(SYS_GLO, 6));
    EXPECT_EQ(d[1].doppler[0], -100.5f);
    EXPECT_EQ(d[2].sat, satno(SYS_QZS, 201));
    EXPECT_EQ(d[3].sat, satno(SYS_CMP, 10));
    EXPECT_EQ(d[3].code[0], kCode1I);
    EXPECT_EQ(d[4].phase[0], -5e8);  // -2.5e9 + 2e9
    EXPECT_EQ(d[5].phase[0], 0.0);
    EXPECT_EQ(d[5].lli[0], 0);
    // The 0x08 block reports a slip without a usable phase. Its lli stays 0, and the slip is kept
    // in locktime instead of being lost.
    EXPECT_EQ(raw->locktime[satno(SYS_GPS, 7) - 1][0], 1.0);
    EXPECT_EQ(Gpst(raw->time), 1000.0);
    // another issue of data, or a short message: -1
    EXPECT_EQ(
        Feed(raw.get(), 7, Stq1(Js().s("m", "raw").n("iod", 8).raw("blocks", JsList({Blk(5, 1, 7)})).str())),
        -1);
    // The header announces two blocks but only one follows, so the length check must fail.
    EXPECT_EQ(
        Feed(raw.get(), 7,
             Stq1(Js().s("m", "raw").n("iod", 9).n("n", 2).raw("blocks", JsList({Blk(5, 1, 7)})).str())),
        -1);
    // 0xE5 sets its own time; a GLONASS block sets the slot's channel
    auto bx = [](int gnss, int sv, int freq) {
        return Js()
            .n("gnss", gnss)
            .n("sv", sv)
            .n("freq", freq)
            .n("cn0", 40)
            .n("pr", 2.2e7)
            .n("cp", 3e9)
            .n("dop", 5.0)
            .n("flags", 7)
            .str();
    };
    std::string rawx =
        Js().s("m", "rawx")
            .n("iod", 1)
            .n("week", 2301)
            .n("tow", 2000)
            .raw("blocks",
                 JsList({bx(0, 3, 0), bx(2, 4, 3), bx(5, 12, 0), bx(6, 1, 0), bx(3, 11, 0), bx(1, 120, 0)}))
            .str();
    RawPtr r2 = MakeRaw(7, "-INVCP");
    ASSERT_EQ(Feed(r2.get(), 7, Stq1(rawx)), 1);
    // The block with gnss 6 is dropped, so Galileo and SBAS move up to indexes 3 and 4.
    ASSERT_EQ(r2->obs.count, 5);
    int week;
    EXPECT_EQ(Gpst(r2->time, &week), 2.0);
    EXPECT_EQ(week, 2301);
    // The fold takes off 4e9 here, giving -1e9, and the -INVCP option then flips the sign to 1e9.
    EXPECT_EQ(r2->obs.data[0].phase[0], -(3e9 - 4e9));
    // The channel field is offset by 7: 3 - 7 = -4, stored for slot 4 at index 3.
    EXPECT_EQ(r2->nav.geph[3].frequency, -4);
    EXPECT_EQ(r2->obs.data[2].code[0], kCode1I);
    EXPECT_EQ(r2->obs.data[3].sat, satno(SYS_GAL, 11));
    EXPECT_EQ(r2->obs.data[4].sat, satno(SYS_SBS, 120));
}

TEST(Skytraq, GpsSubframesAndWeekWidening) {
    std::map<std::string, double> val;
    auto sf = IcdSf("icd_gps.py eph 3 2300 1000 2000 5", &val);
    RawPtr raw = MakeRaw(7);
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Time(1, 2300, 1000000))), 0);
    // Replacing the first byte spoils the subframe preamble while the frame around it stays valid.
    // The result is therefore 0, not -1, and nothing may reach the subframe buffer.
    std::string bad = "8c" + sf[0].second.substr(2);
    EXPECT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "gpssf").n("prn", 5).s("data", bad).str())), 0);
    EXPECT_EQ(raw->subfrm[satno(SYS_GPS, 5) - 1][0], 0);
    int r = 0;
    for (auto& [id, data] : sf)
        r = Feed(raw.get(), 7, Stq1(Js().s("m", "gpssf").n("prn", 5).s("data", data).str()));
    // r holds the result of the last feed only, the one that completes the set.
    ASSERT_EQ(r, 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_GPS, 5) - 1];
    EXPECT_EQ(e.semiMajorAxis, val.at("A"));
    EXPECT_EQ(e.meanAnomaly, val.at("M0"));
    // The subframe carries the week modulo 1024, here 2300 - 2048 = 252; the time message fed at
    // the start lets the decoder restore the full number.
    EXPECT_EQ(e.week, 2300);
    ExpectOrbit(e, "GPS", 5, OracleKepler(val), 2300, val.at("toe_sec"), val.at("toc_sec"));
    auto iu = IcdSf("icd_gps.py ionutc 5 1 18");
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "gpssf").n("prn", 7).s("data", iu[0].second).str())), 9);
    double w = raw->nav.ionUtc.utcGps.refWeek;
    // The UTC reference week is broadcast in eight bits, so widening can only place it within 128
    // weeks of the current week.
    EXPECT_GE(w, 2300 - 128);
    EXPECT_LE(w, 2300 + 128);
    EXPECT_EQ(
        Feed(raw.get(), 7, Stq1(Js().s("m", "gpssf").n("prn", 5).s("data", sf[0].second).n("cut", 1).str())),
        -1);
}

TEST(Skytraq, GlonassStringsKeepChannel) {
    std::map<std::string, double> val;
    auto sf = IcdSf("icd_glo.py eph 1 5 40 10 0 0 2024-02-04T10:10:00", &val);
    RawPtr raw = MakeRaw(7);
    // 36618 s is 10:10:00 UTC (36600 s) plus 18 leap seconds on the first day of week 2300, so the
    // receiver clock agrees with the encoded ephemeris time.
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Time(1, 2300, 36618000))), 0);
    ASSERT_EQ(Feed(raw.get(), 7, Stq1(Js().s("m", "glofreq").n("slot", 5).n("ch", -2).str())), 0);
    int r = 0;
    for (auto& [no, data] : sf) {
        // the 72 data bits after the idle bit and the string number
        Frame s = FromHex(data), bits(9);
        // Source bits start at 5, after one idle bit and four bits of string number; 72 bits fill
        // the nine bytes exactly.
        for (int i = 0; i < 72; i++) setbitu(bits.data(), i, 1, getbitu(s.data(), 5 + i, 1));
        r = Feed(raw.get(), 7,
                 Stq1(Js().s("m", "glostr").n("slot", 5).n("no", no).s("data", HexOf(bits.data(), 9)).str()));
    }
    ASSERT_EQ(r, 2);
    const GloEphemeris& g = raw->nav.geph[4];
    // The channel came from the glofreq message, and storing the ephemeris must not reset it.
    EXPECT_EQ(g.frequency, -2);
    EXPECT_EQ(g.position[2], val.at("z"));
    EXPECT_EQ(g.velocity[0], val.at("vx"));
    EXPECT_EQ(Feed(raw.get(), 7,
                   Stq1(Js().s("m", "glostr").n("slot", 5).n("no", 7).s("data", "000000000000000000").str())),
              0);
}

// The data bits of a 300-bit BeiDou slot: word 1's first 26, then 22 of each word.
std::string BdsData(const std::string& hex38) {
    Frame s = FromHex(hex38), d(28);
    int q = 0;
    for (int k = 0; k < 10; k++) {
        // 26 + 9 * 22 = 224 bits, exactly the 28 bytes of d. What is skipped is parity: 4 bits in
        // word 1 and 8 in each later word.
        int n = k == 0 ? 26 : 22;
        for (int i = 0; i < n; i++, q++) setbitu(d.data(), q, 1, getbitu(s.data(), 30 * k + i, 1));
    }
    return HexOf(d.data(), d.size());
}

TEST(Skytraq, BeidouSubframes) {
    std::map<std::string, double> val;
    auto d1 = IcdSf("icd_bds.py d1eph 2 900 345600 4000 12", &val);
    // No time message is fed first: the BeiDou subframes bring their own week.
    RawPtr raw = MakeRaw(7);
    int r = 0;
    for (auto& [id, data] : d1)
        r = Feed(raw.get(), 7,
                 Stq1(Js().s("m", "bdssf").n("prn", 12).n("id", id).s("data", BdsData(data)).str()));
    ASSERT_EQ(r, 2);
    EXPECT_EQ(raw->nav.eph[satno(SYS_CMP, 12) - 1].eccentricity, val.at("e"));
    ExpectOrbit(raw->nav.eph[satno(SYS_CMP, 12) - 1], "BDS", 12, OracleKepler(val),
                static_cast<int>(val.at("week")), val.at("toe_sec"), val.at("toe_sec"));
    EXPECT_EQ(Feed(raw.get(), 7,
                   Stq1(Js().s("m", "bdssf")
                            .n("mid", 0xE3)
                            .n("prn", 12)
                            .n("id", 3)
                            .s("data", BdsData(d1[2].second))
                            .str())),
              0);
    std::map<std::string, double> val2;
    auto d2 = IcdSf("icd_bds.py d2eph 1 900 345600 3", &val2);
    ASSERT_EQ(d2.size(), 10u);
    for (size_t k = 0; k < d2.size(); k++)  // pages 1-9 give 0, page 10 the ephemeris
        EXPECT_EQ(
            Feed(raw.get(), 7,
                 Stq1(Js().s("m", "bdssf").n("prn", 3).n("id", 1).s("data", BdsData(d2[k].second)).str())),
            k < 9 ? 0 : 2)
            << "page " << k + 1;
    EXPECT_EQ(raw->nav.eph[satno(SYS_CMP, 3) - 1].eccentricity, val2.at("e"));
    Frame p = FromHex(BdsData(d2[0].second));
    // The page number follows the 26 bits of word 1 and 12 more of word 2, hence offset 38. Page
    // 11 is one past the last valid page.
    setbitu(p.data(), 38, 4, 11);
    EXPECT_EQ(Feed(raw.get(), 7,
                   Stq1(Js().s("m", "bdssf").n("prn", 3).n("id", 1).s("data", HexOf(p.data(), 28)).str())),
              -1);
    EXPECT_EQ(Feed(raw.get(), 7,
                   Stq1(Js().s("m", "bdssf").n("prn", 3).n("id", 6).s("data", HexOf(p.data(), 28)).str())),
              -1);
}

TEST(Skytraq, GenStq) {
    uint8_t b[32];
    ASSERT_EQ(gen_stq("RESTART 1", b), 22);
    Frame want = {0xA0, 0xA1, 0x00, 0x0F, 0x01, 0x01};
    // Four header bytes and 15 payload bytes make 19. The checksum is the XOR of the payload, 0x01
    // ^ 0x01 = 0, and with CR LF the total is 22.
    want.resize(19, 0);
    want.insert(want.end(), {0x00, 0x0D, 0x0A});
    EXPECT_EQ(Frame(b, b + 22), want);
    struct Case {
        const char* cmd;
        int len, id, v1;
    } cases[] = {{"CFG-RATE 10Hz", 15, 0x12, 4},   {"CFG-RATE 7", 15, 0x12, 7},
                 {"CFG-BIN 1Hz 1 1", 16, 0x1E, 0}, {"CFG-SERI 1 5 0", 11, 0x05, 1},
                 {"CFG-FMT 2", 10, 0x09, 2},       {"GET-GLOEPH 3", 9, 0x5B, 3}};
    for (const Case& c : cases) {
        ASSERT_EQ(gen_stq(c.cmd, b), c.len) << c.cmd;
        EXPECT_EQ(b[4], c.id);
        // A rate label is translated to a code, 10Hz to 4 and 1Hz to 0, while a plain number such
        // as 7 is sent unchanged.
        EXPECT_EQ(b[5], c.v1) << c.cmd;
        RawPtr raw = MakeRaw(7);
        EXPECT_EQ(Feed(raw.get(), 7, Frame(b, b + c.len)), 0) << c.cmd;  // checksum and tail accepted
    }
    // Length 0 tells the caller that there is no message to send.
    EXPECT_EQ(gen_stq("CFG-XYZ 1", b), 0);
    EXPECT_EQ(gen_stq("", b), 0);
}

}  // namespace
