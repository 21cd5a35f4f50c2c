// Furuno GW10: frames of an independent packer (tools/gw10_pack.py) carrying GPS
// subframes from the ICD encoder (tests/nav/tools/icd_gps.py).
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/gw10.h"

namespace {

// Builds Furuno GW10 frames with a Python packer from subframes made by an ICD encoder, feeds them
// byte by byte into input_raw as format 8 and compares the RawState with the encoder's own values.
// The word parity check is also tested by itself. Measurements depend on a week that an earlier
// message has to supply, so the feeding order matters. The last test sends a stream with garbage
// through byte and file input and expects equal results.
std::string Tool(const std::string& t) {
    return "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/" + t;
}

// One frame per description, in the same order, so that the tests can address frames by index.
std::vector<Frame> Gw10Pack(const std::vector<std::string>& msgs) {
    return PackWith("gw10_pack.py", msgs);
}

// The subframes to send, together with the values they encode, which serve as the expected
// results.
struct Subframes {
    std::vector<std::string> data;  // 30-byte hex per subframe
    std::map<std::string, double> val;
};

Subframes Icd(const std::string& args) {
    Subframes s;
    for (const std::string& line : commandLines(Tool("nav/tools/icd_gps.py") + " " + args)) {
        // A "sf" line has the subframe hex as its third word, a "val" line a name and a number.
        // Only the latter goes through stod, which would throw on text that is not a number.
        std::istringstream in(line);
        std::string kind, a, b;
        in >> kind >> a >> b;
        if (kind == "sf") s.data.push_back(b);
        if (kind == "val") s.val[a] = std::stod(b);
    }
    return s;
}

// Gives the result of the frame's last byte; results of earlier bytes are overwritten.
int FeedAll(RawState* raw, const Frame& f) {
    int last = 0;
    for (uint8_t b : f) last = input_raw(raw, 8, b);
    return last;
}

TEST(Gw10, CheckParityAgainstTheIcdEncoder) {
    struct Case {
        uint32_t data;
        int d29;
    } cases[] = {{0x8B0000, 0}, {0x123456, 1}, {0xABCDEF, 0}, {0xFEDCBA, 1}, {0x000000, 0}, {0xFFFFFF, 1}};
    for (const Case& c : cases) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", c.data);
        // The word's parity depends on the last bits of the word before it, so the encoder gets
        // d29 as well as the 24 data bits.
        uint32_t w = static_cast<uint32_t>(std::stoul(commandLines(
            Tool("nav/tools/icd_encode.py") + " lnavword " + hex + " " + std::to_string(c.d29) + " 0 0")[0]));
        // The carried D29 goes to bit 31, above the 30-bit word; bit 30, the place of the carried
        // D30, stays 0.
        uint32_t word = static_cast<uint32_t>(c.d29) << 31 | w;
        uint8_t out[3] = {};
        ASSERT_TRUE(check_parity(word, out)) << hex;
        EXPECT_EQ(static_cast<uint32_t>(out[0] << 16 | out[1] << 8 | out[2]), c.data);
        // A single wrong bit has to be noticed wherever it is: in the data, in the six parity bits
        // or in the two carried bits 31 and 30.
        for (int bit = 0; bit < 32; bit++) {
            uint8_t o2[3];
            EXPECT_FALSE(check_parity(word ^ (1u << bit), o2)) << hex << " bit " << bit;
        }
    }
}

TEST(Gw10, SubframesEphemerisAndIonUtc) {
    Subframes eph = Icd("eph 3 2300 1000 225 5");
    Subframes iu = Icd("ionutc 3 1 18");
    ASSERT_EQ(eph.data.size(), 3u);
    // With extra set, one bit of the third word is inverted after encoding, so that its parity no
    // longer fits.
    auto sf = [](const std::string& d, int extra = 0) {
        Js j;
        j.n("type", 2).n("tow", 6000).n("prn", 5).s("sub", d);
        if (extra) j.raw("flip", "[15, 4]");  // a data bit of word 3
        return j.str();
    };
    // Frames 0 to 2 are subframes 1 to 3, 3 is subframe 2 with the spoiled word, 4 is the
    // ionosphere and UTC page, and 5 has a PRN beyond the GPS range.
    std::vector<Frame> f =
        Gw10Pack({sf(eph.data[0]), sf(eph.data[1]), sf(eph.data[2]), sf(eph.data[1], 1), sf(iu.data[0]),
                  Js().n("type", 2).n("tow", 6000).n("prn", 40).s("sub", eph.data[0]).str()});
    RawPtr raw = MakeRaw(8);
    EXPECT_EQ(FeedAll(raw.get(), f[0]), 0);
    EXPECT_EQ(FeedAll(raw.get(), f[1]), 0);
    // The ephemeris is complete with the third subframe; the first two are stored and give 0.
    ASSERT_EQ(FeedAll(raw.get(), f[2]), 2);
    const Ephemeris& e = raw->nav.eph[4];
    EXPECT_EQ(raw->ephsat, 5);
    EXPECT_EQ(e.iode, eph.val["iode"]);
    EXPECT_DOUBLE_EQ(std::sqrt(e.semiMajorAxis), eph.val["sqrtA"]);
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 0);  // same IODE
    // Third word spoiled: -1 and the stored subframe 2 unchanged.
    uint8_t row[30];
    // Each satellite has 30 bytes per subframe, so offset 30 in the row of PRN 5 is subframe 2.
    std::memcpy(row, raw->subfrm[4] + 30, 30);
    EXPECT_EQ(FeedAll(raw.get(), f[3]), -1);
    EXPECT_EQ(std::memcmp(row, raw->subfrm[4] + 30, 30), 0);
    ASSERT_EQ(FeedAll(raw.get(), f[4]), 9);
    EXPECT_DOUBLE_EQ(raw->nav.ionUtc.ionGps[0], iu.val["a0"]);
    // Index 7 is the last beta, after four alphas and three betas.
    EXPECT_DOUBLE_EQ(raw->nav.ionUtc.ionGps[7], iu.val["b3"]);
    EXPECT_DOUBLE_EQ(raw->nav.ionUtc.utcGps.utcBias, iu.val["A0"]);
    EXPECT_DOUBLE_EQ(raw->nav.ionUtc.utcGps.refTime, iu.val["tot"]);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    EXPECT_EQ(FeedAll(raw.get(), f[5]), -1);  // PRN 40
}

TEST(Gw10, RawEphemerisSetsTheTimeThenMeasurements) {
    Subframes eph = Icd("eph 3 2300 1000 225 5");
    std::string subs = eph.data[0] + eph.data[1] + eph.data[2];
    // Five of the eight records become observations. PRN 8 is dropped for flag 0x01, PRN 9 for
    // status 0, and 100 is a number without a satellite here. PRN 10 carries the lowest 32-bit
    // phase.
    std::string recs = JsList({
        Js().n("prn", 5)
            .n("status", 1)
            .n("range", 2.1e7)
            .n("snr", 45)
            .n("phase", -256000)
            .n("flags", 0)
            .str(),
        Js().n("prn", 6).n("status", 1).n("range", 2.2e7).n("snr", 40).n("phase", 512).n("flags", 0x80).str(),
        Js().n("prn", 7).n("status", 1).n("range", 2.3e7).n("snr", 40).n("phase", 512).n("flags", 0x40).str(),
        Js().n("prn", 8).n("status", 1).n("range", 2.3e7).n("flags", 0x01).str(),
        Js().n("prn", 9).n("status", 0).n("range", 2.3e7).str(),
        Js().n("prn", 131).n("status", 1).n("range", 3.6e7).n("snr", 38).str(),
        Js().n("prn", 100).n("status", 1).n("range", 3.6e7).str(),
        Js().n("prn", 10).n("status", 1).n("range", 2.0e7).n("phase", -2147483648.0).str(),
    });
    // 0.4 ms off the whole second, to show that the measurements are moved to the rounded time.
    double t = 6000.0004;
    std::vector<Frame> f = Gw10Pack({Js().n("type", 8).n("t", t).raw("recs", recs).str(),
                                     Js().n("type", 39).n("prn", 5).s("subs", subs).str()});
    RawPtr raw = MakeRaw(8);
    EXPECT_EQ(FeedAll(raw.get(), f[0]), 0);  // no week yet
    EXPECT_EQ(raw->obs.count, 0);
    // Message 39 contains subframe 1 with the week and time count, which gives the state the time
    // that message 8 was lacking.
    ASSERT_EQ(FeedAll(raw.get(), f[1]), 2);
    int week;
    double tow = time2gpst(raw->time, &week);
    EXPECT_EQ(week, 2300);          // the 10-bit week in the era of the reference week, not 1024 + it
    EXPECT_DOUBLE_EQ(tow, 6000.0);  // the TOW count of subframe 1 x 6 s
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 1);
    ASSERT_EQ(raw->obs.count, 5);
    // The shift is about -119,917 m, so ranges grow by that amount. Phases move by the same
    // distance in L1 cycles.
    double d = (6000.0 - t) * 299792458.0;
    const ObsData& a = raw->obs.data[0];
    EXPECT_DOUBLE_EQ(a.range[0], 2.1e7 - d);
    // Phase is sent in 1/256 cycle with the sign reversed: -256000 becomes 1000 cycles.
    EXPECT_DOUBLE_EQ(a.phase[0], 1000.0 - d / 0.19029367279836487);
    // 45 dB-Hz in quarter units.
    EXPECT_EQ(a.snr[0], 180);
    EXPECT_EQ(a.lli[0], 0);
    EXPECT_EQ(a.code[0], 1);
    // Flag 0x80 discards the phase and marks a loss of lock, while the observation itself stays.
    EXPECT_EQ(raw->obs.data[1].phase[0], 0.0);
    EXPECT_EQ(raw->obs.data[1].lli[0], 1);
    // 512 becomes -2 cycles, and flag 0x40 takes off another half cycle.
    EXPECT_DOUBLE_EQ(raw->obs.data[2].phase[0], -2.0 - d / 0.19029367279836487 - 0.5);
    EXPECT_EQ(raw->obs.data[3].sat, satno(SYS_SBS, 131));
    // -2147483648 / -256 is 8388608. Negating the word as a 32-bit integer would overflow, so the
    // sign has to change in a wider type.
    EXPECT_DOUBLE_EQ(raw->obs.data[4].phase[0],
                     8388608.0 - d / 0.19029367279836487);  // the most negative phase word
    EXPECT_DOUBLE_EQ(time2gpst(raw->time, nullptr), 6000.0);
}

TEST(Gw10, SbasSolutionTimeAndFraming) {
    std::string msg;
    for (int i = 0; i < 29; i++) msg += "c7";
    // The time of day counts 1/16384 s, so 3600 x 16384 + 8192 is 01:00:00.5. The SBAS time of
    // week is in milliseconds, and 1000999 has to be cut to 1000 s, not rounded up.
    std::vector<Frame> f = Gw10Pack({
        Js().n("type", 3).n("tow", 1000999).n("prn", 129).s("msg", msg).str(),
        Js().n("type", 3).n("tow", 1000).n("prn", 119).s("msg", msg).str(),
        Js().n("type", 32).n("tod", 3600 * 16384 + 8192).s("date", "2021-03-04").str(),
        Js().n("type", 32).n("tod", 7200 * 16384).s("date", "2021-03-05").str(),
        Js().n("type", 32).n("tod", 7200 * 16384).s("date", "2021-03-05").n("flags", 0x0C).str(),
        Js().n("type", 3).n("tow", 1000).n("prn", 129).s("msg", msg).n("badsum", 1).str(),
    });
    RawPtr raw = MakeRaw(8);
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 0);
    double ep[6] = {2021, 3, 4, 1, 0, 0.5};
    // The message gives UTC, so the leap seconds are added before it is compared with the state's
    // GPS time.
    GnssTime want = utc2gpst(epoch2time(ep));
    EXPECT_EQ(raw->time.time, want.time);
    EXPECT_DOUBLE_EQ(raw->time.sec, want.sec);
    EXPECT_EQ(FeedAll(raw.get(), f[3]), 0);  // set only while the time is 0
    EXPECT_EQ(raw->time.time, want.time);
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 3);
    int week;
    time2gpst(want, &week);
    EXPECT_EQ(raw->sbasmsg.prn, 129);
    EXPECT_EQ(raw->sbasmsg.tow, 1000);
    // 2021-03-04 01:00 is about 349,218 s into its week. 1000 s lies more than 302,400 s before
    // that, so the message is placed in the following week.
    EXPECT_EQ(raw->sbasmsg.week, week + 1);  // more than half a week below the message time
    EXPECT_EQ(raw->sbasmsg.msg[27], 0xC7);
    // The 226 bits end two bits into the last byte: 0xC7 keeps 0xC0.
    EXPECT_EQ(raw->sbasmsg.msg[28], 0xC0);
    EXPECT_EQ(FeedAll(raw.get(), f[1]), -1);
    EXPECT_EQ(FeedAll(raw.get(), f[5]), -1);
    // Hunting: 0x8B 0x05 is dropped at its second byte; garbage and random splits.
    Frame stream = {0x8B, 0x05, 0x11};
    // The solution frame in the middle gives 0, so the two SBAS frames leave two results of 3.
    for (int k : {0, 2, 0}) {
        stream.insert(stream.end(), f[k].begin(), f[k].end());
        // 0x8B opens a frame, so this filler is a false head that must be given up without losing
        // the true one after it.
        stream.insert(stream.end(), {0x11, 0x8B, 0x99});
    }
    RawPtr b = MakeRaw(8);
    std::vector<int> res;
    for (uint8_t c : stream) {
        int r = input_raw(b.get(), 8, c);
        if (r) res.push_back(r);
    }
    EXPECT_EQ(res, (std::vector<int>{3, 3}));
    TempDir dir;
    std::string path = dir.path() + "/s.gw10";
    FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(stream.data(), 1, stream.size(), fp);
    std::fclose(fp);
    fp = std::fopen(path.c_str(), "rb");
    RawPtr c = MakeRaw(8);
    std::vector<int> res2;
    // -2 marks the end of the file and is the one value that stops the loop.
    for (int r; (r = input_rawf(c.get(), 8, fp)) != -2;) {
        if (r) res2.push_back(r);
    }
    std::fclose(fp);
    EXPECT_EQ(res2, res);
    EXPECT_EQ(Gw10_Length(0x08), 379);
    // A type without a known length gives 0, which is why 0x8B 0x05 can be dropped at its second
    // byte instead of waiting for a body.
    EXPECT_EQ(Gw10_Length(0x05), 0);
}

}  // namespace
