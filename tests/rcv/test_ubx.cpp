// UBX framing and measurement messages against frames of the independent packer
// (pyubx2 for the documented messages, Python struct for the tracking messages).
#include <cmath>
#include <random>

#include "gnss/satno.h"
#include "rcv/raw_codes.h"
#include "ubx_test_util.h"

namespace {

// Checks the UBX decoder and the CFG command builder. RawxMeas, Rawx and TrkBlock describe
// messages as JSON, the packer turns them into frames, and Feed or input_raw passes the bytes to a
// decoder state whose observations, time, text and slip memory are then compared. Result 1 means
// an epoch, 0 nothing to report and -1 a refused frame. The state carries over between frames:
// lock times decide later slip flags, and the tracking messages give nothing until a navigation
// message has set the time, so the order of feeding matters. The last test runs the other way,
// from command text to frames that both the decoder and the packer's reader must accept.
constexpr double kClight = 299792458.0;

// Bits of trk from the lowest up: range valid, phase valid, half cycle valid, half cycle
// subtracted. So 0x7 is a normal measurement without subtraction, 0x1 has a range only and 0x3
// leaves the half cycle open. The index k becomes a two-digit suffix on each field name and must
// differ between the measurements of one message.
std::string RawxMeas(int k, int gnss, int sv, int trk, double pr, double cp, int lock = 3000, int freq = 0,
                     int cpstd = 2, int sig = 0) {
    char s[16];
    std::snprintf(s, sizeof s, "_%02d", k);
    auto n = [&](const char* f) { return std::string(f) + s; };
    Js j;
    j.n(n("prMes").c_str(), pr)
        .n(n("cpMes").c_str(), cp)
        .n(n("doMes").c_str(), -512.25)
        .n(n("gnssId").c_str(), gnss)
        .n(n("svId").c_str(), sv)
        .n(n("sigId").c_str(), sig)
        .n(n("freqId").c_str(), freq)
        .n(n("locktime").c_str(), lock)
        .n(n("cno").c_str(), 41)
        .n(n("cpStd").c_str(), cpstd)
        .n(n("prValid").c_str(), trk & 1)
        .n(n("cpValid").c_str(), (trk >> 1) & 1)
        .n(n("halfCyc").c_str(), (trk >> 2) & 1)
        .n(n("subHalfCyc").c_str(), (trk >> 3) & 1);
    std::string body = j.str();
    // The outer braces are cut off so that Rawx can join several measurements into the one field
    // object of the message.
    return body.substr(1, body.size() - 2);
}

// RXM-RAWX of the given measurement field lists.
std::string Rawx(double tow, int week, const std::vector<std::string>& meas) {
    // The count is taken from the list, so it agrees with the measurements present. A test that
    // needs a wrong count has to change the bytes of the finished frame.
    std::string f = "{\"rcvTow\": " + std::to_string(tow) + ", \"week\": " + std::to_string(week) +
                    ", \"leapS\": 18, \"numMeas\": " + std::to_string(meas.size());
    for (const std::string& m : meas) f += ", " + m;
    return "{\"m\": \"RXM-RAWX\", \"f\": " + f + "}}";
}

TEST(Ubx, FramingChecksumAndLength) {
    RawPtr raw = MakeRaw(4);
    raw->outtype = 1;
    Frame good = UbxPack1(NavTimeGps(1000.0, 2300));
    // Week 2301 differs from the 2300 of the good frame, so a time taken from the bad frame would
    // show.
    Frame bad = UbxPack1(Js().s("m", "NAV-TIMEGPS")
                             .raw("f", "{\"week\": 2301, \"towValid\": 1, \"weekValid\": 1}")
                             .raw("bad_ck", "true")
                             .str());
    ASSERT_EQ(UbxPackerRead({bad})[0].substr(0, 5), "error");  // the packer's reader refuses it too
    EXPECT_EQ(Feed(raw.get(), 4, bad), -1);
    EXPECT_EQ(raw->time.time, 0);
    // The buffer is empty again after the refusal, so the good frame that follows is read from its
    // first byte.
    EXPECT_EQ(raw->nbyte, 0);
    EXPECT_EQ(Feed(raw.get(), 4, good), 0);
    int week;
    EXPECT_EQ(Gpst(raw->time, &week), 1000.0);
    EXPECT_EQ(week, 2300);
    // The number in brackets is the whole frame: 6 header bytes, 16 of payload and 2 of checksum
    // make 24.
    EXPECT_STREQ(raw->msgtype, "UBX NAV-TIME  (  24):");
    // unknown types give 0 with their text
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1("{\"cls\": 10, \"id\": 36, \"payload\": \"0102\"}")), 0);
    EXPECT_STREQ(raw->msgtype, "UBX 0x0A 0x04 (  10)");
    // payload length 32,761 is refused at the sixth byte; 32,760 is taken
    Frame hdr = {0xB5, 0x62, 0x0A, 0x04, 0xF9, 0x7F};
    for (size_t i = 0; i + 1 < hdr.size(); i++) ASSERT_EQ(input_raw(raw.get(), 4, hdr[i]), 0);
    // The refusal comes with the length itself, before any payload byte is stored.
    EXPECT_EQ(input_raw(raw.get(), 4, hdr.back()), -1);
    EXPECT_EQ(raw->nbyte, 0);
    Frame big = UbxPack1("{\"cls\": 10, \"id\": 4, \"payload\": \"" + std::string(2 * 32760, '0') + "\"}");
    ASSERT_EQ(big.size(), 32768u);
    EXPECT_EQ(Feed(raw.get(), 4, big), 0);
    EXPECT_EQ(raw->len, 32768);
}

TEST(Ubx, NavTimeValidity) {
    struct Case {
        const char* msg;
        int flags;
        bool sets;
    } cases[] = {
        {"NAV-SOL", 0x0C, true},  {"NAV-SOL", 0x04, false},  {"NAV-SOL", 0x08, false},
        {"NAV-TIMEGPS", 3, true}, {"NAV-TIMEGPS", 1, false}, {"NAV-TIMEGPS", 2, false},
    };
    // Each message has a flag for the week and one for the time of week, and the time may be set
    // only when both are on. Every message is tried with both flags and with each one alone.
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(4);
        std::string m;
        if (std::string(c.msg) == "NAV-SOL") {
            m = UbxMsg("NAV-SOL", Js().n("iTOW", 345600250)
                                      .n("fTOW", -1250)
                                      .n("week", 2299)
                                      .n("wknSet", (c.flags >> 2) & 1)
                                      .n("towSet", (c.flags >> 3) & 1));
        } else {
            m = NavTimeGps(345600.25, 2299, c.flags, -1250);
        }
        EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(m)), 0);
        int week = 0;
        if (c.sets) {
            // The nanosecond part is signed: 345600250 ms and -1250 ns give 345600.25 s - 1.25e-6
            // s.
            EXPECT_NEAR(Gpst(raw->time, &week), 345600.25 - 1.25e-6, 1e-9) << c.msg << c.flags;
            EXPECT_EQ(week, 2299);
        } else {
            // The state is new for each case, so a time of 0 means that the message did not touch
            // it.
            EXPECT_EQ(raw->time.time, 0) << c.msg << c.flags;
        }
    }
}

TEST(Ubx, RxmRawxValues) {
    RawPtr raw = MakeRaw(4);
    raw->outtype = 1;
    std::vector<std::string> m = {
        RawxMeas(1, 0, 5, 0xF, 2.1e7, 1.1e8),              // GPS: all valid, half cycle subtracted
        RawxMeas(2, 6, 3, 0x1, 2.2e7, 5e7, 3000, 9),       // GLONASS: range only
        RawxMeas(3, 2, 11, 0x3, 2.3e7, 1.2e8),             // Galileo: half cycle not valid
        RawxMeas(4, 3, 20, 0x7, 2.4e7, -0.5),              // BeiDou: phase -0.5 dropped
        RawxMeas(5, 5, 1, 0x7, 2.5e7, 1.3e8, 3000, 0, 6),  // QZSS 193: carrier deviation 6 drops phase
        RawxMeas(6, 4, 1, 0x7, 2.6e7, 1.4e8),              // IMES: refused id
        RawxMeas(7, 1, 120, 0x7, 2.7e7, 1.5e8, 0),         // SBAS: lock time 0 is a slip
        RawxMeas(8, 0, 0, 0x7, 2.8e7, 1.6e8),              // GPS PRN 0: no satellite
    };
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Rawx(1000.5, 2300, m))), 1);
    // Eight measurements of 32 bytes, 16 bytes before them and 8 of framing make 280. The nsat in
    // the text is the announced count and still includes the two measurements that are not kept.
    EXPECT_STREQ(raw->msgtype, "UBX RXM-RAWX  ( 280): time=2024/02/04 00:16:40.50 nsat=8");
    int week;
    EXPECT_EQ(Gpst(raw->time, &week), 1000.5);
    // Eight sent, less the IMES one and GPS PRN 0. Later satellites move up, so an index in obs is
    // not an index into the message.
    ASSERT_EQ(raw->obs.count, 6);
    struct Want {
        int sys, prn;
        double pr, cp;
        uint8_t lli, code;
    } want[] = {
        {SYS_GPS, 5, 2.1e7, 1.1e8, 64, kCode1C}, {SYS_GLO, 3, 2.2e7, 0, 0, kCode1C},
        {SYS_GAL, 11, 2.3e7, 1.2e8, 2, 12},      {SYS_CMP, 20, 2.4e7, 0, 0, kCode1I},
        {SYS_QZS, 193, 2.5e7, 0, 0, kCode1C},    {SYS_SBS, 120, 2.7e7, 1.5e8, 1, kCode1C},
    };
    // The loss-of-lock byte combines flags: 1 for a slip, 2 for a half cycle not yet valid and 64
    // for a half cycle that was subtracted. A dropped phase reads 0 with no flag set, while its
    // range and code stay.
    for (int i = 0; i < 6; i++) {
        const ObsData& d = raw->obs.data[i];
        EXPECT_EQ(d.sat, satno(want[i].sys, want[i].prn)) << i;
        EXPECT_EQ(d.range[0], want[i].pr) << i;
        EXPECT_EQ(d.phase[0], want[i].cp) << i;
        EXPECT_EQ(d.lli[0], want[i].lli) << i;
        EXPECT_EQ(d.code[0], want[i].code) << i;
        EXPECT_EQ(d.doppler[0], -512.25f);
        // 41 dB-Hz in quarters of a dB-Hz is 164.
        EXPECT_EQ(d.snr[0], 164);
        EXPECT_EQ(d.code[1], 0);
    }
    // The state remembers the lock time and the half-cycle flag for each satellite and frequency
    // slot. The next frame is judged against these values.
    EXPECT_EQ(raw->locktime[satno(SYS_GPS, 5) - 1][0], 3000.0);
    EXPECT_EQ(raw->halfcyc[satno(SYS_GPS, 5) - 1][0], 1);
    // a shorter lock time is a slip; tracking status 0 leaves the lock slot alone
    m = {RawxMeas(1, 0, 5, 0x7, 2.1e7, 1.1e8, 2000), RawxMeas(2, 2, 11, 0, 2.3e7, 1.2e8, 1)};
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Rawx(1001.5, 2300, m))), 1);
    // The lock time fell from 3000 to 2000, which sets the slip flag. The half-cycle subtraction
    // is off in this frame, so 64 is gone.
    EXPECT_EQ(raw->obs.data[0].lli[0], 1 | 0);
    EXPECT_EQ(raw->locktime[satno(SYS_GPS, 5) - 1][0], 2000.0);
    EXPECT_EQ(raw->halfcyc[satno(SYS_GPS, 5) - 1][0], 0);
    EXPECT_EQ(raw->obs.data[1].range[0], 0.0);
    EXPECT_EQ(raw->obs.data[1].phase[0], 0.0);
    EXPECT_EQ(raw->obs.data[1].lli[0], 0);
    // The frame carried lock time 1 for this satellite. Had it been stored, the next valid
    // measurement would be compared with 1 instead of 3000 and a slip could go unnoticed.
    EXPECT_EQ(raw->locktime[satno(SYS_GAL, 11) - 1][0], 3000.0);
    // week 0: 0 and no text; too short for its count: -1
    raw->msgtype[0] = '\0';
    // Week 0 means that the receiver does not know its time yet. The message is passed over with 0
    // and not refused with -1.
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(Rawx(1.0, 0, {m[0]}))), 0);
    EXPECT_STREQ(raw->msgtype, "");
    Frame cut = UbxPack1(Rawx(2.0, 2300, {m[0]}));
    // The payload starts at byte 6 of the frame, and its byte 11 holds the number of measurements,
    // after 8 bytes of time, 2 of week and 1 of leap seconds.
    cut[6 + 11] = 2;  // two measurements announced, one present
    uint8_t a = 0, b = 0;
    // The checksum is made again over everything between the two sync bytes and the checksum
    // itself. Without this the frame would fail on its checksum and the length check would never
    // be reached.
    for (size_t i = 2; i + 2 < cut.size(); i++)
        b = static_cast<uint8_t>(b + (a = static_cast<uint8_t>(a + cut[i])));
    cut[cut.size() - 2] = a, cut[cut.size() - 1] = b;
    EXPECT_EQ(Feed(raw.get(), 4, cut), -1);
}

TEST(Ubx, RxmRawxOptions) {
    std::vector<std::string> m = {RawxMeas(1, 0, 5, 0x7, 2.1e7, 1.1e8),
                                  RawxMeas(2, 6, 3, 0x7, 2.2e7, 5e7, 3000, 9),
                                  RawxMeas(3, 3, 20, 0x7, 2.4e7, 9e7)};
    Frame fr = UbxPack1(Rawx(1000.04, 2300, m));
    {  // receiver time moved onto a 0.1 s grid
        RawPtr raw = MakeRaw(4, "-TADJ=0.1");
        ASSERT_EQ(Feed(raw.get(), 4, fr), 1);
        EXPECT_NEAR(Gpst(raw->time), 1000.0, 1e-9);
        double toff = 0.04;
        // The epoch moves from 1000.04 to 1000.00 s, so each range loses 0.04 s of light travel,
        // about 11991698 m, which leaves about 9008302 m.
        EXPECT_NEAR(raw->obs.data[0].range[0], 2.1e7 - toff * kClight, 1e-4);
        EXPECT_NEAR(raw->obs.data[0].phase[0], 1.1e8 - toff * 1.57542e9, 1e-3);
        // Frequency number 9 stands for GLONASS channel 9 - 7 = 2, so the carrier is 1602 MHz + 2
        // * 0.5625 MHz = 1603.125 MHz. The base frequency alone would be off by 0.04 * 1125000 =
        // 45000 cycles.
        EXPECT_NEAR(raw->obs.data[1].phase[0], 5e7 - toff * (1.602e9 + 2 * 562500.0), 1e-3);
        EXPECT_NEAR(raw->obs.data[2].phase[0], 9e7 - toff * 1.561098e9, 1e-3);
    }
    {  // a positive slip threshold keeps the indicator at 0 and leaves the lock slot
        RawPtr raw = MakeRaw(4, "-STD_SLIP=15");
        ASSERT_EQ(Feed(raw.get(), 4, fr), 1);
        EXPECT_EQ(raw->obs.data[0].lli[0], 0);
        // Without the option the same lock time is stored as 3000, as RxmRawxValues shows.
        EXPECT_EQ(raw->locktime[satno(SYS_GPS, 5) - 1][0], 0.0);
    }
    {  // RXM-RAW with "-INVCP": the phase negated
        RawPtr raw = MakeRaw(4, "-INVCP");
        Frame r = UbxPack1(UbxMsg("RXM-RAW", Js().n("iTOW", 500000)
                                                 .n("week", 2300)
                                                 .n("numSV", 1)
                                                 .n("cpMes_01", 1.25e8)
                                                 .n("prMes_01", 2.05e7)
                                                 .n("doMes_01", 100.5)
                                                 .n("sv_01", 7)
                                                 .n("cno_01", 45)
                                                 .n("lli_01", 1)));
        ASSERT_EQ(Feed(raw.get(), 4, r), 1);
        EXPECT_EQ(raw->obs.data[0].phase[0], -1.25e8);
    }
}

// Two signals of one band: the one of higher code priority keeps the slot, the other
// is counted; the time adjustment of a phase uses its own carrier.
TEST(Ubx, RxmRawxSignalsOfOneBand) {
    // One satellite with an L1 signal and two on L2. The ranges differ by 1 m, so the value found
    // in the L2 slot tells which signal won it.
    const std::vector<std::string> m = {RawxMeas(1, 0, 8, 0x7, 2.1e7, 1.1e8, 3000, 0, 2, 0),
                                        RawxMeas(2, 0, 8, 0x7, 2.1e7 + 1, 8.6e7, 3000, 0, 2, 4),
                                        RawxMeas(3, 0, 8, 0x7, 2.1e7 + 2, 8.7e7, 3000, 0, 2, 3)};
    struct Case {
        const char* opt;
        const char* code;
        double range, phase;
    } cases[] = {
        {"", "2S", 2.1e7 + 1, 8.6e7},  // S before L in the default priorities
        {"-GL2L", "2L", 2.1e7 + 2, 8.7e7},
        {"-TADJ=0.1", "2S", 2.1e7 + 1 - 0.04 * kClight, 8.6e7 - 0.04 * 1227.60e6},
    };
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(4, c.opt);
        ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Rawx(1000.04, 2300, m))), 1) << c.opt;
        ASSERT_EQ(raw->obs.count, 1) << c.opt;
        const ObsData& d = raw->obs.data[0];
        EXPECT_EQ(d.code[0], kCode1C) << c.opt;
        EXPECT_STREQ(code2obs(d.code[1], nullptr), c.code) << c.opt;
        EXPECT_NEAR(d.range[1], c.range, 1e-4) << c.opt;
        // For the adjusted case the phase loses 0.04 * 1227.60e6 = 49104000 cycles and ends at
        // 36896000. With the L1 carrier it would lose 63016800.
        EXPECT_NEAR(d.phase[1], c.phase, 1e-3) << c.opt;
        // The losing L2 signal is counted in every case, also when the option reverses which one
        // loses.
        EXPECT_EQ(raw->dropSignals, 1u) << c.opt;
    }
}

TEST(Ubx, RxmRawValuesAndCap) {
    RawPtr raw = MakeRaw(4);
    Js f;
    f.n("iTOW", 500000).n("week", 2300).n("numSV", 70);
    for (int k = 1; k <= 70; k++) {
        char s[16];
        std::snprintf(s, sizeof s, "_%02d", k);
        // The first block is SBAS and the second has no satellite. From the third on, PRNs run
        // through 1 to 32 and repeat, so block 3 and block 35 are both PRN 4. The count of 63
        // shows that this message keeps repeats as separate entries.
        int prn = k == 1 ? 130 : k == 2 ? 0 : 1 + k % 32;
        f.n(("cpMes" + std::string(s)).c_str(), 1e8 + k)
            .n(("prMes" + std::string(s)).c_str(), 2e7 + k)
            .n(("doMes" + std::string(s)).c_str(), 10.5)
            .n(("sv" + std::string(s)).c_str(), prn)
            .n(("cno" + std::string(s)).c_str(), 40)
            .n(("lli" + std::string(s)).c_str(), k == 1 ? 1 : 0);
    }
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(UbxMsg("RXM-RAW", f))), 1);
    EXPECT_EQ(raw->obs.count, 63);  // 64 blocks read, PRN 0 skipped
    EXPECT_EQ(raw->obs.data[0].sat, satno(SYS_SBS, 130));
    EXPECT_EQ(raw->obs.data[0].lli[0], 1);
    EXPECT_EQ(raw->obs.data[0].snr[0], 160);
    // The second entry comes from block 3, because block 2 was skipped: range 2e7 + 3 and PRN 1 +
    // 3 % 32 = 4.
    EXPECT_EQ(raw->obs.data[1].range[0], 2e7 + 3);
    EXPECT_EQ(raw->obs.data[1].phase[0], 1e8 + 3);
    EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_GPS, 4));
    EXPECT_EQ(Gpst(raw->time), 500.0);
    // RXM-RAWX with 70 satellites keeps 64 and counts the rest
    std::vector<std::string> m;
    for (int k = 1; k <= 70; k++) {
        // The 70 satellites must all differ, since signals of one satellite would share an entry:
        // GPS 1 to 32, Galileo 1 to 36, then BeiDou 1 and 2.
        int gnss = k <= 32 ? 0 : k <= 68 ? 2 : 3, sv = k <= 32 ? k : k <= 68 ? k - 32 : k - 68;
        m.push_back(RawxMeas(k, gnss, sv, 0x7, 2e7 + k, 1e8));
    }
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(Rawx(600.0, 2300, m))), 1);
    EXPECT_EQ(raw->obs.count, 64);
    EXPECT_EQ(raw->obs.data[63].range[0], 2e7 + 64);
    // The six satellites past the limit count as dropped signals, one for each measurement.
    EXPECT_EQ(raw->dropSignals, 6u);
}

// Times go in as milliseconds and phases as cycles, both scaled by 2^32, hence ldexp. The signal
// strength is in 1/256 dB-Hz, so the default 45 * 256 is 45 dB-Hz and decodes to 45 * 4 = 180.
std::string TrkBlock(int qi, int gnss, int sv, int flags, int lock, double ts, double adr, int dop,
                     int cno = 45 * 256) {
    return Js()
        .n("qi", qi)
        .n("gnss", gnss)
        .n("sv", sv)
        .n("flags", flags)
        .n("lock", lock)
        .n("cno", cno)
        .n("ts", std::ldexp(ts * 1000.0, 32))
        .n("adr", std::ldexp(adr, 32))
        .n("dop", dop)
        .str();
}

TEST(Ubx, TrkMeas) {
    RawPtr raw = MakeRaw(4);
    std::string meas =
        Js().s("m", "TRK-MEAS")
            .raw("blocks",
                 JsList({TrkBlock(7, 0, 5, 0xA0, 20, 345599.925, 1000.25, 2048),  // GPS, half cycle resolved
                         TrkBlock(5, 0, 6, 0x60, 0, 345599.930, 2000.0,
                                  -1024),  // GPS, lock count 0, half cycle added
                         TrkBlock(4, 3, 10, 0x20, 9, 345585.93, 3000.0, 0),  // BeiDou: +14 s
                         TrkBlock(6, 1, 127, 0xA0, 100, 345599.95, 0.0, 0),  // SBAS below 143
                         TrkBlock(3, 0, 7, 0xA0, 9, 345599.99, 0.0, 0),      // quality 3: ignored
                         TrkBlock(7, 4, 1, 0xA0, 9, 345599.9, 0.0, 0),       // system error
                         TrkBlock(7, 0, 8, 0x80, 9, 345599.9, 0.0, 0)}))
            .str();  // no measurement
    Frame fr = UbxPack1(meas);
    EXPECT_EQ(Feed(raw.get(), 4, fr), 0);  // no message time yet
    Frame glo = UbxPack1(
        Js().s("m", "TRK-MEAS").raw("blocks", JsList({TrkBlock(7, 6, 3, 0xA0, 9, 345599.9, 0, 0)})).str());
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(NavTimeGps(345500.0, 2300))), 0);
    // GLONASS runs on its own time scale, so its time stamp cannot serve to find the receiver
    // time.
    EXPECT_EQ(Feed(raw.get(), 4, glo), 0);  // GLONASS only: no receiver time
    ASSERT_EQ(Feed(raw.get(), 4, fr), 1);
    int week;
    EXPECT_NEAR(Gpst(raw->time, &week), 345600.0, 1e-9);  // 345599.93 + 0.08 rounded to 0.1 s
    EXPECT_EQ(week, 2300);
    // Three of the seven blocks are gone: the one of quality 3, the one of system 4 and the one
    // without flag 0x20.
    ASSERT_EQ(raw->obs.count, 4);
    const ObsData* d = raw->obs.data;
    // The range is receiver time less transmit time, times the speed of light: 345600.0 -
    // 345599.925 = 0.075 s. It therefore depends on the rounded receiver time checked above.
    EXPECT_NEAR(d[0].range[0], 0.075 * kClight, 1e-2);
    EXPECT_EQ(d[0].phase[0], -1000.25);
    EXPECT_EQ(d[0].doppler[0], 20.0f);
    EXPECT_EQ(d[0].snr[0], 180);
    EXPECT_EQ(d[0].lli[0], 0);
    // The phase has the opposite sign of the message's value, and the half cycle is added before
    // the sign changes: -(2000.0 + 0.5).
    EXPECT_EQ(d[1].phase[0], -2000.5);
    EXPECT_EQ(d[1].doppler[0], -10.0f);
    // Lock count 0 sets the slip flag, and the missing flag 0x80 marks the half cycle as
    // unresolved.
    EXPECT_EQ(d[1].lli[0], 1 | 2);
    EXPECT_EQ(d[2].sat, satno(SYS_CMP, 10));
    EXPECT_EQ(d[2].code[0], kCode1I);
    // The 14 s between BeiDou time and GPS time are added first: 345585.93 + 14 = 345599.93, which
    // leaves 0.07 s.
    EXPECT_NEAR(d[2].range[0], 0.07 * kClight, 1e-2);
    // This is the SBAS block. Its flags are the 0xA0 of the first block, which got 0, so the half
    // cycle counts as open because of the satellite number.
    EXPECT_EQ(d[3].lli[0], 2);
    // a lock count falling is a loss of lock; a length short of the count is -1
    std::string again =
        Js().s("m", "TRK-MEAS").raw("blocks", JsList({TrkBlock(7, 0, 5, 0xA0, 10, 345600.925, 0, 0)})).str();
    ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(again)), 1);
    // The lock count fell from 20 to 10, and the earlier value comes from the state that decoded
    // the first message.
    EXPECT_EQ(raw->obs.data[0].lli[0], 1);
    std::string shortm = Js().s("m", "TRK-MEAS")
                             .n("nch", 2)
                             .raw("blocks", JsList({TrkBlock(7, 0, 5, 0xA0, 10, 1, 0, 0)}))
                             .str();
    EXPECT_EQ(Feed(raw.get(), 4, UbxPack1(shortm)), -1);
}

TEST(Ubx, TrkD5BlockPlacement) {
    struct Case {
        int type;
        int gnss, sv;
        int stride;
    } cases[] = {{3, 0, 0, 56}, {6, 6, 4, 64}, {6, 0, 9, 64}, {0, 0, 0, 56}, {7, 0, 0, 56}};
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(4);
        // Blocks alone give no week, so nothing is decoded before a navigation message has set the
        // time, even for a well-formed frame.
        EXPECT_EQ(Feed(raw.get(), 4,
                       UbxPack1(Js().s("m", "TRK-D5")
                                    .n("type", c.type)
                                    .raw("blocks", JsList({Js().n("qi", 7).n("prn", 12).str()}))
                                    .str())),
                  0)
            << "no message time";
        ASSERT_EQ(Feed(raw.get(), 4, UbxPack1(NavTimeGps(345500.0, 2300))), 0);
        // GLONASS time is UTC plus three hours, and UTC is 18 s behind GPS time: 10800 - 18 =
        // 10782 s. The decoder must take this off again to get the same 0.075 s of travel time as
        // for GPS.
        double utcoff = c.gnss == 6 ? -18.0 + 10800.0 : 0.0;
        auto blk = [&](int prn, int sv, double ts, int qi, int flags, int cno) {
            return Js()
                .n("qi", qi)
                .n("prn", prn)
                .n("gnss", c.gnss)
                .n("sv", sv)
                .n("flags", flags)
                .n("cno", cno)
                .n("ts", std::ldexp((ts + utcoff) * 1000.0, 32))
                .n("adr", std::ldexp(1500.0, 32))
                .n("dop", 4096)
                .str();
        };
        // The padding is one byte less than a block, so a decoder that rounded the block count up
        // would find a third satellite.
        std::string m = Js().s("m", "TRK-D5")
                            .n("type", c.type)
                            .raw("blocks", JsList({blk(12, c.sv, 345599.925, 7, 0x09, 45 * 256),
                                                   blk(13, c.sv + 1, 345599.93, 5, 0x08, 10 * 256)}))
                            .n("pad", c.stride - 1)
                            .str();  // a partial third block is not read
        Frame fr = UbxPack1(m);
        ASSERT_EQ(Feed(raw.get(), 4, fr), 1) << c.type;
        ASSERT_EQ(raw->obs.count, 2) << c.type;
        int sys = c.type == 6 ? (c.gnss == 6 ? SYS_GLO : SYS_GPS) : SYS_GPS;
        // Type 6 names the satellite by its system and sv fields. The other types use prn and are
        // GPS, which is why prn 12 and 13 are expected there.
        EXPECT_EQ(raw->obs.data[0].sat, satno(sys, c.type == 6 ? c.sv : 12)) << c.type;
        EXPECT_EQ(raw->obs.data[1].sat, satno(sys, c.type == 6 ? c.sv + 1 : 13)) << c.type;
        EXPECT_NEAR(raw->obs.data[0].range[0], 0.075 * kClight, 1e-2) << c.type;
        EXPECT_EQ(raw->obs.data[0].phase[0], -1500.5);
        EXPECT_EQ(raw->obs.data[1].phase[0], 0.0);  // quality 5: no phase
        // The Doppler scale differs from TRK-MEAS: here 4096 is 1 Hz, while there 2048 gives 20
        // Hz.
        EXPECT_EQ(raw->obs.data[0].doppler[0], 1.0f);
        EXPECT_EQ(raw->obs.data[0].snr[0], 180);
        EXPECT_EQ(raw->obs.data[0].lli[0], 0);
        EXPECT_EQ(raw->obs.data[1].lli[0], 1);  // 10 dB-Hz
    }
}

// One stream, fed whole, byte by byte, in random splits with garbage between
// frames, and through the file input: the same results.
TEST(Ubx, StreamSplitsAndFile) {
    std::vector<Frame> frames = UbxPack(
        {NavTimeGps(345500.0, 2300), Rawx(345501.0, 2300, {RawxMeas(1, 0, 5, 7, 2.1e7, 1.1e8)}),
         Js().s("m", "TRK-MEAS").raw("blocks", JsList({TrkBlock(7, 0, 5, 0xA0, 20, 345601.925, 1, 0)})).str(),
         Rawx(345502.0, 2300, {RawxMeas(1, 2, 5, 7, 2.2e7, 1.2e8)})});
    std::vector<uint8_t> stream;
    std::mt19937 rng(7);
    for (const Frame& f : frames) {
        // Between frames stand 37 bytes of noise. Only the one at index 5 can be 0xB5, the first
        // sync byte, since the others are below 0x80; this lone sync byte must not make the
        // decoder miss the real frame after it. The fixed seed gives the same stream on every run.
        for (int i = 0; i < 37; i++) stream.push_back(static_cast<uint8_t>(i == 5 ? 0xB5 : rng() & 0x7F));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    auto run = [&](int mode) {
        RawPtr raw = MakeRaw(4);
        std::vector<std::string> out;
        auto note = [&](int r) {
            // Bytes that finish nothing are left out, but a refused frame would add a line and
            // break the comparison.
            if (r == 0) return;
            char s[64];
            std::snprintf(s, sizeof s, "%d %.3f %d", r, Gpst(raw->time), raw->obs.count);
            out.push_back(s);
        };
        if (mode == 2) {
            FILE* fp = fmemopen(stream.data(), stream.size(), "rb");
            // -2 marks the end of the file, and any other result may be followed by more data.
            for (int r; (r = input_rawf(raw.get(), 4, fp)) != -2;) note(r);
            std::fclose(fp);
        } else {
            for (uint8_t b : stream) note(input_raw(raw.get(), 4, b));
        }
        return out;
    };
    // Three lines for four frames, because the navigation frame gives 0 but is needed for the
    // TRK-MEAS after it. That epoch is 345601.925 + 0.08 = 345602.005, rounded to 345602.0.
    std::vector<std::string> want = {"1 345501.000 1", "1 345602.000 1", "1 345502.000 1"};
    EXPECT_EQ(run(0), want);
    EXPECT_EQ(run(2), want);
}

TEST(Ubx, GenUbxExamples) {
    uint8_t buff[1024];
    Frame want = {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0xE8, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x37};
    ASSERT_EQ(gen_ubx("CFG-RATE 1000 1 0", buff), 14);
    EXPECT_EQ(Frame(buff, buff + 14), want);
    // Values that are left out become zeros, and the payload keeps its full 6 bytes.
    ASSERT_EQ(gen_ubx("CFG-RATE", buff), 14);
    EXPECT_EQ(Frame(buff + 6, buff + 12), Frame(6, 0));
    // A value beyond the table row is appended as one byte, and the length field grows from 6 to 7
    // with it.
    ASSERT_EQ(gen_ubx("CFG-RATE 1000 1 0 7", buff), 15);
    EXPECT_EQ(buff[4], 7);
    EXPECT_EQ(buff[12], 7);
    // The name is matched with its case and needs the CFG- prefix. Anything not recognised gives
    // length 0, so a caller must check the result before sending the buffer.
    for (const char* bad : {"CFG-rate 1000", "CFG-XYZ 1", "RATE 1000", ""})
        EXPECT_EQ(gen_ubx(bad, buff), 0) << bad;
    ASSERT_EQ(gen_ubx("CFG-USB 1 2 3 4 5 6 abc", buff), 116);
    // Six two-byte values fill the first 12 payload bytes, so the text starts at 6 + 12 = 18. Text
    // fields are 32 bytes wide and padded with spaces, not zeros, also those for which no text was
    // given.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buff + 18), 32), "abc" + std::string(29, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buff + 50), 64), std::string(64, ' '));
    ASSERT_EQ(gen_ubx("CFG-TP 1 2 -3", buff), 28);
    // Negative values are written in two's complement: the low byte of -3 is 256 - 3 = 0xFD.
    EXPECT_EQ(buff[14], 0xFD);
    // every table row, full and with values: the reader takes length, id and checksum
    const char* names[] = {"PRT",   "USB",  "MSG",  "NMEA",   "RATE",      "CFG",  "TP",    "NAV2", "DAT",
                           "INF",   "RST",  "RXM",  "ANT",    "FXN",       "SBAS", "LIC",   "TM",   "TM2",
                           "TMODE", "EKF",  "GNSS", "ITFM",   "LOGFILTER", "NAV5", "NAVX5", "ODO",  "PM2",
                           "PWR",   "RINV", "SMGR", "TMODE2", "TMODE3",    "TPS",  "TXSLOT"};
    // Payload sizes without the 8 bytes of framing, matched to the names by position. A new name
    // needs its size at the same place.
    int sizes[] = {20, 108, 8,  4,  6, 13, 20, 40, 44, 10, 4, 2, 4,  32, 8,  12, 12,
                   12, 28,  16, 12, 8, 12, 36, 32, 9,  24, 8, 2, 20, 28, 28, 32, 24};
    std::vector<Frame> frames;
    for (size_t i = 0; i < std::size(names); i++) {
        int n = gen_ubx(("CFG-" + std::string(names[i]) + " 1 2").c_str(), buff);
        ASSERT_EQ(n, sizes[i] + 8) << names[i];
        // The frame is copied because the next command overwrites buff.
        frames.emplace_back(buff, buff + n);
        RawPtr raw = MakeRaw(4);
        // 0 and not -1 shows that our own decoder accepts the length and checksum that gen_ubx
        // wrote.
        EXPECT_EQ(Feed(raw.get(), 4, frames.back()), 0) << names[i];
    }
    std::vector<std::string> read = UbxPackerRead(frames);
    ASSERT_EQ(read.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        char w[32];
        std::snprintf(w, sizeof w, "ok 06 %02x %d", frames[i][3], sizes[i]);
        // The comparison stops after the status, class, id and length, so whatever the reader adds
        // behind them does not matter here.
        EXPECT_EQ(read[i].substr(0, std::strlen(w)), w) << names[i] << ": " << read[i];
    }
}

}  // namespace
