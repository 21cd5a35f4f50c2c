// OEM3 logs against the independent packer: frame checks, RGEB and RGED
// observations, REPB from the ICD encoder, IONB, UTCB and FRMB.
#include <cmath>
#include <sstream>

#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/oem3.h"
#include "rcv/raw_codes.h"

namespace {

// Feeds OEM3 logs from the Python packer through the decoder and compares result codes and stored
// data with values computed here. Rgeb and GebRec describe observation logs as JSON, Pack1 makes
// the frame and Feed runs it through a RawState. Observation tests depend on the order of the
// frames, because loss of lock is judged against the previous epoch. The two constants are the L1
// and L2 wavelengths in metres, needed to build carrier phases that agree with a pseudorange.
constexpr double kLamL1 = 0.1902936727984, kLamL2 = 0.2442102134246;

// The week is sent with 2048 taken off, as 252, and the decoder has to bring it back to 2300. A
// nonzero pad adds bytes after the records to break the exact length.
std::string Rgeb(double secs, const std::vector<std::string>& recs, int pad = 0) {
    return Js()
        .s("log", "RGEB")
        .raw("fields", Js().n("week", 2300 - 2048).n("secs", secs).str())
        .raw("records", JsList(recs))
        .n("pad", pad)
        .str();
}

// One channel record; the status word alone tells system, frequency and parity. The range is sent
// with the sign opposite to the stored phase, so -1.2e8 reads back as 1.2e8.
std::string GebRec(int prn, uint32_t status, double lock = 30.0) {
    return Js()
        .n("prn", prn)
        .n("psr", 2.3e7)
        .n("adr", -1.2e8)
        .n("dopp", 99.5)
        .n("cn0", 41.3)
        .n("locktime", lock)
        .n("status", status)
        .str();
}

// Checksum, type and length are checked before any log content counts.
TEST(Oem3, FrameChecks) {
    RawPtr raw = MakeRaw(3);
    raw->outtype = 1;
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "IONB").raw("fields", Js().n("a0", 1e-8).str()).str())),
              9);
    // 76 bytes are the 12-byte header and eight doubles.
    EXPECT_STREQ(raw->msgtype, "OEM3   16 (  76):");
    EXPECT_EQ(raw->nav.ionUtc.ionGps[0], 1e-8);
    // a wrong checksum byte, whatever the type
    for (const char* log : {"IONB", "ANY3"}) {
        // Type 99 is not a handled log, yet the result is -1 and not 0, so the checksum is tested
        // before the type.
        EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", log).n("id", 99).raw("crc_ok", "false").str())), -1)
            << log;
    }
    // types not handled
    for (int type : {13, 15, 18, 40, 66, 1000}) {
        EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "ANY3").n("id", type).str())), 0) << type;
    }
    // a length below the 12-byte header is refused at its twelfth byte
    for (int len : {0, 3, 11}) {
        Frame fr = Pack1(Js().s("log", "ANY3").n("id", 32).n("length", len).str());
        for (size_t i = 0; i + 1 < fr.size(); i++) ASSERT_EQ(input_raw(raw.get(), 3, fr[i]), 0);
        EXPECT_EQ(input_raw(raw.get(), 3, fr.back()), -1) << len;
        // The byte count goes back to zero after a refusal, so the next byte starts the search for
        // a new frame.
        EXPECT_EQ(raw->nbyte, 0);
    }
    // a header-only frame of length 12 is decoded at once
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "ANY3").n("id", 77).str())), 0);
}

TEST(Oem3, RgebObservations) {
    RawPtr raw = MakeRaw(3);
    // Bit 10 says that the parity is known, bit 20 selects L2, and the field from bit 15 up gives
    // the system: 0 GPS, 1 GLONASS, 2 SBAS. The SBAS status leaves bit 10 clear, which shows up as
    // indicator 2.
    uint32_t l1 = 1u << 10, l2 = 1u << 10 | 1u << 20, glo = 1u << 15 | 1u << 10, sbas = 2u << 15;
    ASSERT_EQ(Feed(raw.get(), 3,
                   Pack1(Rgeb(1000.5, {GebRec(7, l1), GebRec(7, l2), GebRec(3, glo), GebRec(127, sbas),
                                       GebRec(40, l1)}))),
              1);
    int week;
    EXPECT_EQ(Gpst(raw->time, &week), 1000.5);
    EXPECT_EQ(week, 2300);
    // Five records give three satellites: the L1 and L2 records of GPS 7 share one entry, and GPS
    // 40 is outside the satellite range and dropped.
    ASSERT_EQ(raw->obs.count, 3);
    const ObsData& g = raw->obs.data[0];
    EXPECT_EQ(g.sat, satno(SYS_GPS, 7));
    EXPECT_EQ(g.phase[0], 1.2e8);
    EXPECT_EQ(g.range[1], 2.3e7);
    EXPECT_FLOAT_EQ(g.doppler[0], 99.5f);
    // 41.3 in quarter units is 165.2, stored as 165.
    EXPECT_EQ(g.snr[0], 165);
    EXPECT_EQ(g.code[0], kCode1C);
    EXPECT_EQ(g.code[1], kCode2P);
    EXPECT_EQ(g.lli[0], 0);
    EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_GLO, 3));
    EXPECT_EQ(raw->obs.data[2].sat, satno(SYS_SBS, 127));
    EXPECT_EQ(raw->obs.data[2].lli[0], 2);  // parity unknown
    // lock loss: strictly less than the elapsed time, or a parity change
    ASSERT_EQ(
        Feed(raw.get(), 3,
             Pack1(Rgeb(1001.5, {GebRec(7, l1, 30.95), GebRec(7, l2, 30.5), GebRec(3, 1u << 15, 31.0)}))),
        1);
    ASSERT_EQ(raw->obs.count, 2);
    EXPECT_EQ(raw->obs.data[0].lli[0] & 1, 0);  // 30.95 - 30 + 0.05 = 1.0: not below 1 s
    // Lock time grew by 0.5 s over an epoch step of 1 s; even with the 0.05 s tolerance that is
    // too little, so lock was lost in between.
    EXPECT_EQ(raw->obs.data[0].lli[1] & 1, 1);
    EXPECT_EQ(raw->obs.data[1].lli[0], 1 | 2);  // parity changed (and now unknown)
    // exact length: one byte more is refused; zero records give 1
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Rgeb(1002.0, {GebRec(7, l1)}, 1))), -1);
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Rgeb(1003.0, {}))), 1);
}

TEST(Oem3, RgedObservations) {
    // A wantSys of 0 marks a record that must be dropped while the log itself is still accepted.
    struct Case {
        int l2, sys, prn, wantSys;
        double psr, offset;
    } cases[] = {{0, 0, 12, SYS_GPS, 2.2e7 + 0.25, 17.5},
                 {1, 0, 12, SYS_GPS, 2.2e7, -3.25},
                 {0, 1, 5, SYS_GLO, 6.4e7, 0.5},
                 {1, 2, 125 - 64, 0, 3.8e7, 1.0}};
    for (const Case& c : cases) {
        double lam = c.l2 ? kLamL2 : kLamL1;
        // The phase is put on a grid of 1/256 cycle, close to the pseudorange in cycles but moved
        // by a small offset, as a real carrier ambiguity would do.
        double phase = std::round((c.psr / lam + c.offset) * 256) / 256;
        double adr = -phase;
        // Folds the value into -2^23 up to 2^23 cycles, as the log carries only that remainder. In
        // the first case a phase of about 115,610,799 cycles is sent as about 1,829,713, seven
        // turns of 2^24 away. The RawState is new and holds no earlier phase, so the decoder must
        // restore the turns from the pseudorange.
        adr -= std::floor((adr + 8388608.0) / 16777216.0) * 16777216.0;
        std::string rec = Js().n("prn", c.prn)
                              .n("cn0", 45)
                              .n("locktime", 12.5)
                              .n("adr", adr)
                              .n("psr", c.psr)
                              .n("dopp", -77.25)
                              .n("parity", 1)
                              .n("sys", c.sys)
                              .n("l2", c.l2)
                              .str();
        std::string m = Js().s("log", "RGED")
                            .raw("fields", Js().n("week", 252).n("tow100", 3456789).str())
                            .raw("records", "[" + rec + "]")
                            .str();
        RawPtr raw = MakeRaw(3);
        ASSERT_EQ(Feed(raw.get(), 3, Pack1(m)), 1);
        // The time is sent in hundredths of a second: 3456789 is 34,567.89 s.
        EXPECT_NEAR(Gpst(raw->time), 34567.89, 1e-9);
        if (!c.wantSys) {
            EXPECT_EQ(raw->obs.count, 0);  // SBAS PRN 61: unknown
            continue;
        }
        ASSERT_EQ(raw->obs.count, 1);
        const ObsData& o = raw->obs.data[0];
        EXPECT_EQ(o.sat, satno(c.wantSys, c.prn));
        EXPECT_EQ(o.code[c.l2], c.l2 ? kCode2P : kCode1C);
        EXPECT_EQ(o.range[c.l2], c.psr);
        EXPECT_NEAR(o.phase[c.l2], phase, 1e-6);
        EXPECT_FLOAT_EQ(o.doppler[c.l2], -77.25f);
        EXPECT_EQ(o.snr[c.l2], 180);
        EXPECT_EQ(o.lli[c.l2], 0);
    }
    RawPtr raw = MakeRaw(3);
    // The header announces two records but the frame holds one, so the length does not match.
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "RGED").n("nobs", 2).raw("records", "[{}]").str())), -1);
}

// Ephemeris, UTC, ionosphere and SBAS frame logs, each with at least one frame of the wrong length
// that must be refused.
TEST(Oem3, NavigationLogs) {
    RawPtr raw = MakeRaw(3);
    // REPB from the ICD encoder
    std::string sf[3];
    for (const std::string& line : commandLines("/usr/bin/python3 " RCV_SOURCE_DIR
                                                "/tests/nav/tools/icd_gps.py eph 3 2300 57600 22500 21")) {
        std::istringstream is(line);
        std::string kind, data;
        int id;
        // Keeps only the three subframe lines and guards the index into sf.
        if (is >> kind >> id >> data && kind == "sf" && id >= 1 && id <= 3) sf[id - 1] = data;
    }
    std::string repb =
        Js().s("log", "REPB")
            .raw("fields", Js().n("prn", 21).s("sf1", sf[0]).s("sf2", sf[1]).s("sf3", sf[2]).str())
            .str();
    ASSERT_EQ(Feed(raw.get(), 3, Pack1(repb)), 2);
    EXPECT_EQ(raw->ephsat, 21);
    EXPECT_EQ(raw->nav.eph[20].week, 2300);
    EXPECT_EQ(raw->nav.eph[20].toeSeconds, 360000.0);
    // An unchanged ephemeris gives 0 until -EPHALL is set, after which the same frame counts as
    // new again.
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(repb)), 0);
    std::snprintf(raw->opt, sizeof raw->opt, "-EPHALL");
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(repb)), 2);
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "REPB").raw("fields", Js().n("prn", 33).str()).str())),
              -1);
    // Subframe 3 sent in the place of subframe 1 is refused, so the subframes' identity is checked
    // and not just their position.
    EXPECT_EQ(Feed(raw.get(), 3,
                   Pack1(Js().s("log", "REPB").raw("fields", Js().n("prn", 21).s("sf1", sf[2]).str()).str())),
              -1);
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "REPB").n("pad", 1).str())), -1);

    std::string utc =
        Js().s("log", "UTCB")
            .raw("fields",
                 Js().n("A0", -2.8e-9).n("A1", 1e-15).n("tot", 405504).n("wnt", 252).n("dtls", 18).str())
            .str();
    ASSERT_EQ(Feed(raw.get(), 3, Pack1(utc)), 9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcBias, -2.8e-9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refTime, 405504.0);
    // The UTC reference week is sent as 252 and extended like the log weeks.
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refWeek, 2300.0);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "UTCB").n("trim", 1).str())), -1);
    EXPECT_EQ(Feed(raw.get(), 3, Pack1(Js().s("log", "IONB").n("pad", 1).str())), -1);

    // 58 hex digits are the 29 bytes of one SBAS message.
    std::string data(58, '5');
    struct Case {
        // A frame that is not 250 bits long is passed over with 0, while PRNs 119 and 143 are
        // refused with -1.
        int prn, bits, trim, want;
    } cases[] = {{125, 250, 0, 3},  {125, 212, 0, 0},  {119, 250, 0, -1},
                 {143, 250, 0, -1}, {125, 250, 12, 3},  // 65 bytes: just long enough
                 {125, 250, 13, -1}};                   // 64 bytes: the frame ends before the message bytes
    for (const Case& c : cases) {
        // Each case gets its own RawState, so an accepted message cannot leave data behind for the
        // next one.
        RawPtr r = MakeRaw(3);
        std::string m = Js().s("log", "FRMB")
                            .n("trim", c.trim)
                            .raw("fields", Js().n("week", 252)
                                               .n("secs", 5000.75)
                                               .n("prn", c.prn)
                                               .n("bits", c.bits)
                                               .s("data", data)
                                               .str())
                            .str();
        ASSERT_EQ(Feed(r.get(), 3, Pack1(m)), c.want) << c.prn << " " << c.bits << " " << c.trim;
        if (c.want != 3) continue;
        EXPECT_EQ(r->sbasmsg.prn, c.prn);
        EXPECT_EQ(r->sbasmsg.week, 2300);
        // The fraction is cut off, not rounded: 5000.75 becomes 5000.
        EXPECT_EQ(r->sbasmsg.tow, 5000);
        EXPECT_EQ(HexOf(r->sbasmsg.msg, 29), data);
    }
}

}  // namespace
