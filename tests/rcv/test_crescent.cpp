// Hemisphere Crescent: frames of an independent packer (tools/cres_pack.py); GPS
// subframes and GLONASS strings from the ICD encoders of tests/nav/tools.
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/crescent.h"

namespace {

// Builds receiver messages with a Python packer, feeds them byte by byte into input_raw as format
// 6 and compares the decoded RawState with values worked out in the test. Observations,
// ephemerides, ionosphere and UTC data and SBAS messages are covered. Frames fed to one RawState
// build on each other through its stored time, slip counters and ephemerides, so the feeding order
// is part of several checks. A final stream runs through both byte and file input, which must give
// the same results.
constexpr double kC = 299792458.0, kLam1 = 0.19029367279836487, kLam2 = 0.24421021342456825;

std::string Tool(const std::string& t) {
    return "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/" + t;
}

// The frames come back in the order of the descriptions, and the tests rely on that when they pick
// a frame by index.
std::vector<Frame> CresPack(const std::vector<std::string>& msgs) {
    return PackWith("cres_pack.py", msgs);
}

// The result of the last byte is the one returned, so a frame that completes earlier, or is
// refused in its middle, does not show its result here.
int FeedAll(RawState* raw, const Frame& f) {
    int last = 0;
    for (uint8_t b : f) last = input_raw(raw, 6, b);
    return last;
}

// Range and phase are both in metres; the decoder turns the phase into cycles. A valid of 0 makes
// it drop the phase, and a count of 0 stands for no signal strength.
std::string Ch96(int prn, int count, int slip, int valid, int dop, double range, double phase) {
    return Js()
        .n("prn", prn)
        .n("count", count)
        .n("slip", slip)
        .n("valid", valid)
        .n("dop", dop)
        .n("range", range)
        .n("phase", phase)
        .str();
}

TEST(Crescent, Message96TimeTagsAndSlips) {
    // The first frame holds three channels but yields two observations: PRN 33 is left out, PRN
    // 131 comes back as an SBAS satellite.
    std::vector<Frame> f = CresPack({
        Js().n("id", 96)
            .n("week", 2300)
            .n("tow", 100.0004)
            .raw("ch", JsList({Ch96(5, 200, 3, 1, -40960, 2.1e7, 1.1e7), Ch96(131, 0, 0, 0, 4096, 3.7e7, 5.0),
                               Ch96(33, 10, 0, 1, 0, 1.0, 1.0)}))
            .str(),
        Js().n("id", 96)
            .n("week", 2300)
            .n("tow", 101.0)
            .raw("ch", JsList({Ch96(5, 200, 4, 1, 0, 2.1e7, 1.1e7)}))
            .str(),
        Js().n("id", 96).n("week", 2300).n("tow", 102.0).raw("ch", "[]").str(),
    });
    // A new state for each option keeps the slip counter of one round out of the other, where the
    // first frame must again give lli 0.
    for (const char* opt : {"", "-TTCORR"}) {
        SCOPED_TRACE(opt);
        RawPtr raw = MakeRaw(6, opt);
        ASSERT_EQ(FeedAll(raw.get(), f[0]), 1);
        ASSERT_EQ(raw->obs.count, 2);
        int week;
        EXPECT_DOUBLE_EQ(time2gpst(raw->time, &week), 100.0);
        EXPECT_EQ(week, 2300);
        // Metres by which the measurements move when the time tag goes from 100.0004 to 100.0:
        // -0.0004 s x c is about -119,917 m, so with -TTCORR the expected range is 119,917 m
        // longer than the one sent. The time itself is 100.0 in both rounds.
        double d = *opt ? (100.0 - 100.0004) * kC : 0.0;
        const ObsData& o = raw->obs.data[0];
        EXPECT_EQ(o.sat, 5);
        EXPECT_DOUBLE_EQ(o.range[0], 2.1e7 - d);
        EXPECT_DOUBLE_EQ(o.phase[0], (1.1e7 - d) / kLam1);
        // Word B holds the Doppler from bit 4 with the phase-valid bit 0: divided by 16 towards zero.
        EXPECT_FLOAT_EQ(o.doppler[0], static_cast<float>(-((-40960 * 16 + 1) / 16 / 4096.0) / kLam1));
        // 200 x 0.8192 = 163.84 gives 22.14 + 30 = 52.14 dB-Hz, in quarter units 208.6, stored as
        // 209.
        EXPECT_EQ(o.snr[0], static_cast<uint8_t>((10 * std::log10(200 * 0.8192) + 30) * 4 + 0.5));
        EXPECT_EQ(o.lli[0], 0);  // no message time before
        EXPECT_EQ(o.code[0], 1);
        EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_SBS, 131));
        // A phase of 5.0 was sent, but its valid flag is 0.
        EXPECT_EQ(raw->obs.data[1].phase[0], 0.0);
        // A count of 0 must not reach the logarithm, which has no finite value there.
        EXPECT_EQ(raw->obs.data[1].snr[0], 0);
        ASSERT_EQ(FeedAll(raw.get(), f[1]), 1);
        EXPECT_EQ(raw->obs.data[0].lli[0], 1);  // slip counter 3 -> 4
        ASSERT_EQ(FeedAll(raw.get(), f[2]), 1);
        // An epoch without channels still gives 1 and clears the observations of the epoch before.
        EXPECT_EQ(raw->obs.count, 0);
    }
}

// One frequency block of message 76 or 66. phi is in 1/1024 cycle, frac in 1/256 m above the
// coarse range, and dop has 512 counts per unit with the sign reversed, so -5120 gives 10.
std::string Blk(int count, int slip, int dop, int phi, int frac, int half = 0) {
    return Js()
        .n("count", count)
        .n("slip", slip)
        .n("dop", dop)
        .n("phi", phi)
        .n("frac", frac)
        .n("half", half)
        .str();
}

// Expected carrier (cycles) of a 23-bit phase value around a range.
double Carrier(int phi, double range, double lam) {
    // 23 bits of 1/1024 cycle repeat after 8192 cycles, so the range supplies the whole multiples
    // of 8192. The nearest candidate is at most 4096 cycles away. For 20,999,936.5 m on L1 the
    // range is about 110,355,411 cycles, or 13471 x 8192 + 979; phi 4000000 adds 3906.25, which is
    // 2927 above the range and needs no further step.
    double l = phi / 1024.0 + 8192.0 * std::floor(range / lam / 8192.0);
    if (l - range / lam < -4096)
        l += 8192;
    else if (l - range / lam > 4096)
        l -= 8192;
    return l;
}

// With -ENAGLO the GPS message is held back until the GLONASS message of the same time arrives,
// and both leave as one epoch.
TEST(Crescent, Messages76And66MakeOneEpoch) {
    const int coarse = 82031;  // 21,000,000 m / 256 (rounded down)
    std::string gps = Js().n("prn", 7)
                          .n("coarse", coarse)
                          .raw("l1", Blk(1000, 2, -5120, 4000000, 128))
                          .raw("l2", Blk(800, 1, 2560, 7000000, 128 + 200 * 256, 1))
                          .str();
    std::string ch13 = Js().n("prn", 9).n("coarse", coarse).raw("l1", Blk(500, 0, 512, 100, 64)).str();
    std::vector<std::string> gpsCh = {gps};
    // The position in the list is the channel number. Eleven entries with PRN 0 put PRN 9 at index
    // 12, the first channel without L2, and give no observations themselves.
    for (int i = 1; i < 12; i++) gpsCh.push_back(Js().n("prn", 0).str());
    gpsCh.push_back(ch13);
    // The coarse range is ten steps, 2560 m, longer than the GPS one, and the L2 block is all zero
    // to show that an absent L2 leaves range and phase empty.
    std::string glo = Js().n("prn", 3)
                          .n("coarse", coarse + 10)
                          .raw("l1", Blk(900, 0, 1024, 300000, 0))
                          .raw("l2", Blk(0, 0, 0, 0, 0))
                          .str();
    // Week and time of week must agree in both messages, as they are to form one epoch.
    std::vector<Frame> f = CresPack({
        Js().n("id", 76).n("week", 2300).n("tow", 200.0).raw("ch", JsList(gpsCh)).str(),
        Js().n("id", 66).n("week", 2300).n("tow", 200.0).raw("ch", JsList({glo})).str(),
    });
    RawPtr raw = MakeRaw(6, "-ENAGLO");
    EXPECT_EQ(FeedAll(raw.get(), f[0]), 0);  // waits for message 66
    ASSERT_EQ(FeedAll(raw.get(), f[1]), 1);
    ASSERT_EQ(raw->obs.count, 3);
    const ObsData& g = raw->obs.data[0];
    double p1 = coarse * 256.0 + 128 / 256.0;
    EXPECT_EQ(g.sat, 7);
    EXPECT_DOUBLE_EQ(g.range[0], p1);
    EXPECT_DOUBLE_EQ(g.phase[0], Carrier(4000000, p1, kLam1));
    EXPECT_FLOAT_EQ(g.doppler[0], 10.0f);  // sign bit set: -10, negated
    // The scale is 0.1024 here, against 0.8192 in message 96: 102.4 gives 50.1 dB-Hz, stored as
    // 200.
    EXPECT_EQ(g.snr[0], static_cast<uint8_t>((10 * std::log10(1000 * 0.1024) + 30) * 4 + 0.5));
    // P1 ends in 0.5 m and the raw L2 fraction is 200.5 m. One step down gives 20,999,880.5 m, 56
    // m below P1, which is closer than 200 m above it.
    double p2 = coarse * 256.0 + (128 + 200 * 256) / 256.0 - 256.0;  // 200 m above P1: moved down by 256 m
    EXPECT_DOUBLE_EQ(g.range[1], p2);
    EXPECT_DOUBLE_EQ(g.phase[1], Carrier(7000000, p2, kLam2));
    EXPECT_EQ(g.lli[1], 2);  // half-cycle bits
    EXPECT_EQ(g.code[1], 19);
    const ObsData& c13 = raw->obs.data[1];
    EXPECT_EQ(c13.sat, 9);
    EXPECT_EQ(c13.code[1], 0);  // channels 13-15 have no L2
    EXPECT_EQ(c13.range[1], 0.0);
    const ObsData& r = raw->obs.data[2];
    EXPECT_EQ(r.sat, satno(SYS_GLO, 3));
    EXPECT_DOUBLE_EQ(r.range[0], (coarse + 10) * 256.0);
    EXPECT_EQ(r.range[1], 0.0);  // no L2 range fraction
    EXPECT_EQ(r.phase[1], 0.0);
    // Without -ENAGLO: 76 gives 1 on its own and 66 is ignored.
    RawPtr plain = MakeRaw(6);
    EXPECT_EQ(FeedAll(plain.get(), f[0]), 1);
    EXPECT_EQ(FeedAll(plain.get(), f[1]), 0);
    // PRN 7 and PRN 9 from message 76; the GLONASS satellite is absent.
    EXPECT_EQ(plain->obs.count, 2);
}

TEST(Crescent, PhaseWrapAroundTheRange) {
    // Phase values just below and above half a wrap from the range's cycle count.
    const int coarse = 82031;
    double p1 = coarse * 256.0;
    // About 976.5 cycles for this range. The first case sends 5076.5, which is 4100 above the
    // range, so 8192 is taken off and the result lies 4092 below. The second sends 5068.5, only
    // 4092 above, and stays. The third agrees with the range. The masks keep the 23 bits the
    // message has room for.
    double base = std::fmod(p1 / kLam1, 8192.0);
    struct Case {
        int phi;
    } cases[] = {{static_cast<int>((base + 4100) * 1024) & 0x7FFFFF},
                 {static_cast<int>((base - 4100 + 8192) * 1024) & 0x7FFFFF},
                 {static_cast<int>(base * 1024) & 0x7FFFFF}};
    for (const Case& c : cases) {
        Frame f = CresPack(
            {Js().n("id", 76)
                 .n("week", 2300)
                 .n("tow", 1.0)
                 .raw("ch",
                      JsList({Js().n("prn", 4).n("coarse", coarse).raw("l1", Blk(1, 0, 0, c.phi, 0)).str()}))
                 .str()})[0];
        RawPtr raw = MakeRaw(6);
        ASSERT_EQ(FeedAll(raw.get(), f), 1);
        double l = raw->obs.data[0].phase[0];
        EXPECT_DOUBLE_EQ(l, Carrier(c.phi, p1, kLam1));
        // Checked apart from Carrier, so that a mistake shared by decoder and helper about which
        // wrap to take would still show.
        EXPECT_LE(std::fabs(l - p1 / kLam1), 4096.0);
    }
}

// The L2 range is sent as a fraction of 256 m on the L1 coarse range: an L2 range more
// than 128 m from P1 is taken from the neighbouring 256 m step.
TEST(Crescent, L2RangeWrapAroundP1) {
    const int coarse = 82031;
    // In the first case P1 is at 250 m and L2 at 10 m within the step; adding 256 puts L2 at 266
    // m, 16 m from P1. A distance of exactly 128 m is not moved in either direction.
    struct Case {
        int f1, f2;    // range fractions (1/256 m)
        double moved;  // metres added to coarse + f2/256
    } cases[] = {
        {250 * 256, 10 * 256, 256.0},  // 240 m below P1: one step up
        {200 * 256, 72 * 256, 0.0},    // exactly 128 m below: kept
        {10 * 256, 138 * 256, 0.0},    // exactly 128 m above: kept
        {1 * 256, 201 * 256, -256.0},  // 200 m above: one step down
        {128, 128 + 3 * 256, 0.0},     // 3 m apart
    };
    for (const Case& c : cases) {
        Frame f = CresPack({Js().n("id", 76)
                                .n("week", 2300)
                                .n("tow", 5.0)
                                .raw("ch", JsList({Js().n("prn", 12)
                                                       .n("coarse", coarse)
                                                       .raw("l1", Blk(100, 0, 0, 0, c.f1))
                                                       .raw("l2", Blk(100, 0, 0, 0, c.f2))
                                                       .str()}))
                                .str()})[0];
        RawPtr raw = MakeRaw(6);
        ASSERT_EQ(FeedAll(raw.get(), f), 1);
        const ObsData& o = raw->obs.data[0];
        // P1 must come out unchanged whatever the L2 fraction is; the two fractions are printed to
        // tell which case failed.
        EXPECT_DOUBLE_EQ(o.range[0], coarse * 256.0 + c.f1 / 256.0) << c.f1 << " " << c.f2;
        EXPECT_DOUBLE_EQ(o.range[1], coarse * 256.0 + c.f2 / 256.0 + c.moved) << c.f1 << " " << c.f2;
    }
}

TEST(Crescent, EphemeridesIonUtcAndSbas) {
    std::map<std::string, double> gv;
    std::string subs;
    // The encoder prints "sf" lines, whose third word is the subframe in hex, and "val" lines with
    // a name and the value it encoded. The subframes are joined into one string because message 95
    // carries them together.
    for (const std::string& line : commandLines(Tool("nav/tools/icd_gps.py") + " eph 3 2300 1000 225 5")) {
        std::istringstream in(line);
        std::string k, a, b;
        in >> k >> a >> b;
        if (k == "sf") subs += b;
        if (k == "val") gv[a] = std::stod(b);
    }
    std::vector<std::string> strs;
    std::map<std::string, double> rv;
    // The first command gives GLONASS strings 1 to 4 and the second string 5; message 65 needs all
    // five in order.
    for (const std::string& args :
         {std::string("eph 3 4 40 0 15 0 2024-02-01T00:20:00"), std::string("str5 3")}) {
        for (const std::string& line : commandLines(Tool("nav/tools/icd_glo.py") + " " + args)) {
            std::istringstream in(line);
            std::string k, a, b;
            in >> k >> a >> b;
            if (k == "sf") strs.push_back(b);
            if (k == "val") rv[a] = std::stod(b);
        }
    }
    ASSERT_EQ(strs.size(), 5u);
    std::string msg;
    for (int i = 0; i < 29; i++) msg += "5d";
    std::vector<std::string> badOrder = {strs[1], strs[0], strs[2], strs[3], strs[4]};
    auto quoted = [](const std::vector<std::string>& v) {
        std::vector<std::string> q;
        for (const std::string& s : v) q.push_back("\"" + s + "\"");
        return JsList(q);
    };
    // Later checks use these indices: 0 GPS ephemeris, 1 ionosphere and UTC, 2 SBAS, 3 SBAS with a
    // refused PRN, 4 GLONASS, 5 strings out of order, 6 too short, 7 position, 8 a copy of 0 with
    // a bad checksum. The GLONASS frequency number is sent with 8 added, so 5 stands for -3.
    std::vector<Frame> f = CresPack({
        Js().n("id", 95).n("prn", 5).s("subs", subs).str(),
        Js().n("id", 94)
            .raw("ion", "[1e-8, 2e-8, 3e-8, 4e-8, 9e4, 8e4, 7e4, 6e4]")
            .n("a0", -3e-9)
            .n("a1", 1e-14)
            .n("tot", 405504)
            .n("wnt", 2300)
            .n("dtls", 18)
            .str(),
        Js().n("id", 80).n("prn", 129).n("tow", 604000).s("msg", msg).str(),
        Js().n("id", 80).n("prn", 119).n("tow", 604000).s("msg", msg).str(),
        Js().n("id", 65).n("slot", 4).n("freq", 8 - 3).raw("strings", quoted(strs)).str(),
        Js().n("id", 65).n("slot", 4).n("freq", 8 - 3).raw("strings", quoted(badOrder)).str(),
        Js().n("id", 65).s("data", "0405" + std::string(60, '0')).str(),
        Js().n("id", 1)
            .n("week", 2300)
            .n("tow", 10.0)
            .n("lat", 35.5)
            .n("lon", 139.25)
            .n("hgt", 40.0)
            .n("mode", 6)
            .str(),
        Js().n("id", 95).n("prn", 5).s("subs", subs).n("badsum", 1).str(),
    });
    RawPtr raw = MakeRaw(6, "-ENAGLO");
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 2);
    EXPECT_EQ(raw->ephsat, 5);
    EXPECT_EQ(raw->nav.eph[4].iode, gv["iode"]);
    // The state keeps the semi-major axis while the message and the encoder use its square root.
    EXPECT_DOUBLE_EQ(std::sqrt(raw->nav.eph[4].semiMajorAxis), gv["sqrtA"]);
    // An ephemeris already stored gives 0, so 2 always announces new data.
    EXPECT_EQ(FeedAll(raw.get(), f[0]), 0);
    EXPECT_EQ(FeedAll(raw.get(), f[8]), -1);  // checksum bytes swapped
    ASSERT_EQ(FeedAll(raw.get(), f[1]), 9);
    // The first four places hold the alphas and the next four the betas, so index 5 is the second
    // beta.
    EXPECT_EQ(raw->nav.ionUtc.ionGps[5], 8e4);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcBias, -3e-9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refTime, 405504.0);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    // Message 80 has no week, so the decoder takes it from this time: 604,000 lies 603,000 s after
    // 1000, more than half a week, and so belongs to week 2299.
    raw->time = gpst2time(2300, 1000.0);
    ASSERT_EQ(FeedAll(raw.get(), f[2]), 3);
    EXPECT_EQ(raw->sbasmsg.week, 2299);  // 604,000 s while the time is early in the week
    EXPECT_EQ(raw->sbasmsg.tow, 604000);
    EXPECT_EQ(raw->sbasmsg.msg[27], 0x5D);
    // An SBAS message has 226 bits, 28 bytes and 2 bits. Of the last 0x5D, the top two bits
    // remain: 0x40.
    EXPECT_EQ(raw->sbasmsg.msg[28], 0x40);
    EXPECT_EQ(FeedAll(raw.get(), f[3]), -1);
    raw->time = gpst2time(2300, 345600.0);
    ASSERT_EQ(FeedAll(raw.get(), f[4]), 2);
    int sat = satno(SYS_GLO, 4);
    EXPECT_EQ(raw->ephsat, sat);
    EXPECT_EQ(raw->nav.geph[3].frequency, -3);
    EXPECT_DOUBLE_EQ(raw->nav.geph[3].position[0], rv["x"]);
    EXPECT_EQ(FeedAll(raw.get(), f[4]), 0);
    EXPECT_EQ(FeedAll(raw.get(), f[5]), -1);  // strings out of order
    EXPECT_EQ(FeedAll(raw.get(), f[6]), -1);  // 42 bytes: shorter than the five strings
    EXPECT_EQ(FeedAll(raw.get(), f[7]), 0);
    RawPtr noGlo = MakeRaw(6);
    // GLONASS ephemerides are ignored without -ENAGLO, just as message 66 is.
    EXPECT_EQ(FeedAll(noGlo.get(), f[4]), 0);
    // Byte and file inputs agree on a stream with garbage between frames.
    Frame stream = {'$', 'B', 'I', 'x'};
    // Frames 0, 1, 2 and 8 give 2, 9, 3 and -1. The position frame comes last and gives 0, so it
    // adds nothing to the list.
    for (int k : {0, 1, 2, 8, 7}) {
        stream.insert(stream.end(), f[k].begin(), f[k].end());
        // The filler starts like the $BIN head of a frame, so the decoder has to give up a false
        // start and still find the true head right behind it.
        stream.insert(stream.end(), {'$', 'B', 0x00});
    }
    std::vector<int> res;
    RawPtr a = MakeRaw(6);
    for (uint8_t c : stream) {
        int r = input_raw(a.get(), 6, c);
        if (r) res.push_back(r);
    }
    EXPECT_EQ(res, (std::vector<int>{2, 9, 3, -1}));
    TempDir dir;
    std::string path = dir.path() + "/s.bin";
    FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(stream.data(), 1, stream.size(), fp);
    std::fclose(fp);
    fp = std::fopen(path.c_str(), "rb");
    RawPtr b = MakeRaw(6);
    std::vector<int> res2;
    // The file input gives -2 at the end of the file, which ends the loop; -1 is a refused message
    // and has to be recorded, not taken as the end.
    for (int r; (r = input_rawf(b.get(), 6, fp)) != -2;) {
        if (r) res2.push_back(r);
    }
    std::fclose(fp);
    EXPECT_EQ(res2, res);
}

}  // namespace
