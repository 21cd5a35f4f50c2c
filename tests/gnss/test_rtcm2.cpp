// RTCM 2 codec: frames packed here independently (field packer, word parity from the GPS ICD
// equations, 6-of-8 bytes) decoded by the codec; the codec's own messages decoded back; the data-link
// errors; gpsd's `gpsdecode -j` (Debian gpsd-clients) as an outside decoder of our types 3, 14 and 16.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gnss/rtcm2.h"
#include "hal/hal_state.h"
#include "trace_tap.h"
#include "runtime/trace.h"
#include "rtcm3_test_util.h"
#include "temp_dir.h"

extern char** environ;

namespace {

// ---- independent frame packer ----

// Parity bits D25-D30 of the GPS ICD: data bits taking part (1-24) and the previous parity bit
// (29 or 30) each one starts from.
struct ParityEq {
    int prev;
    std::vector<int> bits;
};
const ParityEq kParity[6] = {
    {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

// Transmitted bytes of a message given as 24-bit words; d29/d30 carry the last parity bits.
std::vector<uint8_t> toStream(const std::vector<uint32_t>& words, int& d29, int& d30) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        int d[25];
        for (int i = 1; i <= 24; i++) d[i] = (w >> (24 - i)) & 1;
        int tx[31];
        for (int i = 1; i <= 24; i++) tx[i] = d[i] ^ d30;
        for (int k = 0; k < 6; k++) {
            int p = kParity[k].prev == 29 ? d29 : d30;
            for (int b : kParity[k].bits) p ^= d[b];
            tx[25 + k] = p;
        }
        for (int k = 0; k < 5; k++) {
            uint8_t byte = 0x40;
            for (int j = 0; j < 6; j++) byte |= static_cast<uint8_t>(tx[6 * k + 1 + j] << j);
            out.push_back(byte);
        }
        d29 = tx[29];
        d30 = tx[30];
    }
    return out;
}

struct Header {
    int type = 3;
    int staid = 100;
    int zcnt = 1000;
    int seq = 1;
    int health = 0;
};

// A message: header fields and body bits; the length field counts the padded body words.
std::vector<uint32_t> makeWords(const Header& h, const TestPacker& body) {
    std::vector<uint8_t> b = body.bytes();
    int bodyWords = (body.bits() + 23) / 24;
    b.resize(static_cast<size_t>(bodyWords) * 3, 0);
    TestPacker head;
    head.u(8, 0x66).u(6, h.type).u(10, h.staid).u(13, h.zcnt).u(3, h.seq).u(5, bodyWords).u(3, h.health);
    std::vector<uint8_t> all = head.bytes();
    all.insert(all.end(), b.begin(), b.end());
    std::vector<uint32_t> words;
    for (size_t i = 0; i < all.size(); i += 3)
        words.push_back((all[i] << 16) | (all[i + 1] << 8) | all[i + 2]);
    return words;
}

// Stream of consecutive messages with the parity chained across them.
struct Stream2 {
    int d29 = 0, d30 = 0;
    std::vector<uint8_t> add(const Header& h, const TestPacker& body) {
        return toStream(makeWords(h, body), d29, d30);
    }
};

std::vector<int> feed2(RtcmControl* rtcm, const std::vector<uint8_t>& bytes) {
    std::vector<int> out;
    for (uint8_t b : bytes) {
        int r = input_rtcm2(rtcm, b);
        if (r) out.push_back(r);
    }
    return out;
}

// Z-count of a GPS time.
int zcountOf(GnssTime t) {
    return static_cast<int>(std::fmod(time2gpst(t, nullptr), 3600.0) / 0.6);
}

class Rtcm2 : public ::testing::Test {
  protected:
    void SetUp() override {
        in->epochTime = testEpoch();
        head.zcnt = zcountOf(in->epochTime);
    }
    // Decodes one hand-packed message of the header's type; the last non-zero result (0 if none).
    int decode(const TestPacker& body) {
        auto r = feed2(in.get(), s.add(head, body));
        head.seq = (head.seq + 1) & 7;
        return r.empty() ? 0 : r.back();
    }
    RtcmRecord in;
    Stream2 s;
    Header head;
};

// ---- decoding hand-packed messages ----

TEST_F(Rtcm2, StationTimeAndText) {
    head.type = 3;
    TestPacker p3;
    p3.s(32, -214874412).s(32, 442664156).s(32, -404465598);
    EXPECT_EQ(decode(p3), 5);
    EXPECT_DOUBLE_EQ(in->station.referencePosition[0], -2148744.12);
    EXPECT_DOUBLE_EQ(in->station.referencePosition[1], 4426641.56);
    EXPECT_DOUBLE_EQ(in->station.referencePosition[2], -4044655.98);
    EXPECT_EQ(in->stationId, 100);

    int week = 0;
    double tow = time2gpst(in->epochTime, &week);
    int hour = static_cast<int>(tow / 3600);
    head.type = 14;
    head.zcnt = 1234;
    TestPacker p14;
    p14.u(10, week % 1024).u(8, hour).u(6, 18);
    EXPECT_EQ(decode(p14), 6);
    EXPECT_EQ(in->navigation.leapSeconds, 18);
    EXPECT_EQ(timediff(in->epochTime, gpst2time(week, hour * 3600 + 1234 * 0.6)), 0.0);

    head.type = 16;
    const std::string text = "Hello " + std::string(87, 'x');  // 31 body words, the most a frame holds
    TestPacker p16;
    p16.text(text);
    EXPECT_EQ(decode(p16), 9);
    EXPECT_EQ(std::string(in->messageText), text.substr(0, 90));
    TestPacker shortText;
    shortText.text("ab");
    EXPECT_EQ(decode(shortText), 9);
    EXPECT_STREQ(in->messageText, "ab");  // the padding bytes end the text

    EXPECT_EQ(in->rtcm2MessageCount[3], 1u);
    EXPECT_EQ(in->rtcm2MessageCount[14], 1u);
    EXPECT_EQ(in->rtcm2MessageCount[16], 2u);
}

TEST_F(Rtcm2, Ephemeris) {
    head.type = 17;
    TestPacker p;
    p.u(10, 300)             // week
        .s(14, -1234)        // IDOT
        .u(8, 77)            // IODE
        .u(16, 4500)         // toc / 16
        .s(16, -300)         // af1
        .s(8, 5)             // af2
        .s(16, -2000)        // crs
        .s(16, 12000)        // delta n
        .s(16, -500)         // cuc
        .u(32, 80000000)     // e
        .s(16, 600)          // cus
        .u(32, 2702000000u)  // sqrt(A)
        .u(16, 4500)         // toe / 16
        .s(32, -1000000000)  // OMEGA0
        .s(16, 7)            // cic
        .s(32, 650000000)    // i0
        .s(16, -8)           // cis
        .s(32, 123456789)    // omega
        .s(16, 3000)         // crc
        .s(24, -22000)       // OMEGA dot
        .s(32, -987654321)   // M0
        .u(10, 589)          // IODC
        .s(22, -150000)      // af0
        .u(5, 0)             // PRN 32
        .zeros(3)
        .s(8, -11)  // TGD
        .u(2, 1)    // code on L2
        .u(4, 3)    // URA
        .u(6, 0)    // health
        .u(1, 1);   // L2 P data flag
    ASSERT_EQ(p.bits(), 525 - 48);
    ASSERT_EQ(decode(p), 2);
    int sat = satno(SYS_GPS, 32);
    EXPECT_EQ(in->ephemerisSatellite, sat);
    const Ephemeris& e = in->navigation.eph[sat - 1];
    const double pi = 3.1415926535898;
    EXPECT_EQ(e.sat, sat);
    EXPECT_EQ(e.iode, 77);
    EXPECT_EQ(e.iodc, 589);
    EXPECT_EQ(e.week, adjgpsweek(300));
    EXPECT_EQ(timediff(e.toe, gpst2time(e.week, 72000)), 0.0);
    EXPECT_EQ(timediff(e.toc, gpst2time(e.week, 72000)), 0.0);
    EXPECT_EQ(timediff(e.ttr, in->epochTime), 0.0);
    EXPECT_DOUBLE_EQ(e.inclinationRate, -1234 * std::ldexp(1.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.eccentricity, 80000000 * std::ldexp(1.0, -33));
    EXPECT_DOUBLE_EQ(e.semiMajorAxis, std::pow(2702000000.0 * std::ldexp(1.0, -19), 2));
    EXPECT_DOUBLE_EQ(e.ascendingNode, -1000000000 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.ascendingNodeRate, -22000 * std::ldexp(1.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.meanAnomaly, -987654321 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.crc, 3000 / 32.0);
    EXPECT_DOUBLE_EQ(e.cis, -8 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.af0, -150000 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.af2, 5 * std::ldexp(1.0, -55));
    EXPECT_DOUBLE_EQ(e.groupDelay[0], -11 * std::ldexp(1.0, -31));
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.uraIndex, 3);
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.fitInterval, 0.0);
}

TEST_F(Rtcm2, CarrierPhaseAndPseudorange) {
    const int usec = 250000;
    // Type 18 on L2 (indicator 2): GPS PRN 5 with P code, a GLONASS slot 30 that does not exist, GPS 7.
    head.type = 18;
    TestPacker p18;
    p18.u(2, 2).zeros(2).u(20, usec);
    p18.u(1, 1).u(1, 1).u(1, 0).u(5, 5).u(3, 0).u(5, 4).s(32, -256 * 1000 - 128);
    p18.u(1, 1).u(1, 0).u(1, 1).u(5, 30).u(3, 0).u(5, 0).s(32, 0);
    p18.u(1, 1).u(1, 0).u(1, 0).u(5, 7).u(3, 0).u(5, 0).s(32, 256 * 7);
    EXPECT_EQ(decode(p18), 0);  // multiple-message flag set
    // Type 19 on L2 for the same epoch, flag 0: completes it.
    head.type = 19;
    TestPacker p19;
    p19.u(2, 2).zeros(2).u(20, usec);
    p19.u(1, 0).u(1, 1).u(1, 0).u(5, 5).u(4, 0).u(4, 0).u(32, 1000000000u);
    EXPECT_EQ(decode(p19), 1);
    EXPECT_EQ(in->epochComplete, 1);

    GnssTime t = timeadd(in->epochTime, usec * 1e-6);
    ASSERT_EQ(in->observations.count, 2);
    const ObsData& g = in->observations.data[0];
    EXPECT_EQ(g.sat, satno(SYS_GPS, 5));
    EXPECT_EQ(timediff(g.time, t), 0.0);
    EXPECT_DOUBLE_EQ(g.phase[1], 1000.5);
    EXPECT_DOUBLE_EQ(g.range[1], 20000000.0);
    EXPECT_EQ(g.code[1], obs2code("2P", nullptr));
    EXPECT_EQ(g.lli[1], 1);  // loss count 4 differs from the held 0
    EXPECT_EQ(in->lossCount[g.sat - 1][1], 4);
    const ObsData& h = in->observations.data[1];
    EXPECT_EQ(h.sat, satno(SYS_GPS, 7));
    EXPECT_DOUBLE_EQ(h.phase[1], -7.0);
    EXPECT_EQ(h.code[1], obs2code("2C", nullptr));
    EXPECT_EQ(h.lli[1], 0);

    // GLONASS blocks carry UTC: their time is moved to GPS time, which starts a new epoch. The same
    // loss count as held raises no loss of lock.
    head.type = 18;
    TestPacker glo;
    glo.u(2, 0).zeros(2).u(20, usec);
    glo.u(1, 0).u(1, 0).u(1, 1).u(5, 3).u(3, 0).u(5, 0).s(32, 256);
    EXPECT_EQ(decode(glo), 1);
    ASSERT_EQ(in->observations.count, 1);
    const ObsData& r = in->observations.data[0];
    EXPECT_EQ(r.sat, satno(SYS_GLO, 3));
    EXPECT_EQ(timediff(r.time, utc2gpst(t)), 0.0);
    EXPECT_DOUBLE_EQ(r.phase[0], -1.0);
    EXPECT_EQ(r.code[0], obs2code("1C", nullptr));
    EXPECT_EQ(r.lli[0], 0);
}

// The phase field's extremes: -2^31 (whose int negation does not exist) and 2^31 - 1.
TEST_F(Rtcm2, CarrierPhaseFieldExtremes) {
    head.type = 18;
    TestPacker p;
    p.u(2, 0).zeros(2).u(20, 0);
    p.u(1, 1).u(1, 0).u(1, 0).u(5, 4).u(3, 0).u(5, 0).s(32, INT32_MIN);
    p.u(1, 0).u(1, 0).u(1, 0).u(5, 6).u(3, 0).u(5, 0).s(32, INT32_MAX);
    EXPECT_EQ(decode(p), 1);
    ASSERT_EQ(in->observations.count, 2);
    EXPECT_DOUBLE_EQ(in->observations.data[0].phase[0], 8388608.0);
    EXPECT_DOUBLE_EQ(in->observations.data[1].phase[0], -(8388608.0 - 1 / 256.0));
}

TEST_F(Rtcm2, ExtendedStationParameters) {
    head.type = 22;
    struct Case {
        int flag;
        uint32_t height;
        bool l2;
        double expect;
    } cases[] = {
        {0, 76800, true, 3.0},         // flag 0: the height follows
        {0, 25600 * 10, false, 10.0},  // above 5.12 m, frame without the L2 word
        {1, 76800, true, 0.0},         // flag 1: no height
    };
    for (const Case& c : cases) {
        TestPacker p;
        p.s(8, -100).s(8, 50).s(8, 127).zeros(5).u(1, c.flag).u(18, c.height);
        if (c.l2) p.u(8, 1).u(8, 2).u(8, 3);
        EXPECT_EQ(decode(p), 5);
        EXPECT_DOUBLE_EQ(in->station.antennaDelta[0], -100 / 25600.0);
        EXPECT_DOUBLE_EQ(in->station.antennaDelta[2], 127 / 25600.0);
        EXPECT_DOUBLE_EQ(in->station.antennaHeight, c.expect) << c.height;
        EXPECT_EQ(in->station.deltaType, 1);
    }
    // One body word: deltas only, no height.
    in->station.antennaHeight = 5;
    TestPacker p;
    p.s(8, 1).s(8, 2).s(8, 3);
    EXPECT_EQ(decode(p), 5);
    EXPECT_EQ(in->station.antennaHeight, 0.0);
}

TEST_F(Rtcm2, PseudorangeCorrections) {
    TestPacker p;
    p.u(1, 0).u(2, 1).u(5, 7).s(16, -500).s(8, 10).u(8, 33);
    p.u(1, 1).u(2, 3).u(5, 0).s(16, 100).s(8, -2).u(8, 44);
    for (int type : {1, 9}) {
        head.type = type;
        EXPECT_EQ(decode(p), 7);  // nothing is stored without an array
    }
    std::vector<Rtcm2Correction> corr(kRtcm2NCorr);
    in->rtcm2Corrections = corr.data();
    head.type = 9;
    EXPECT_EQ(decode(p), 7);
    in->rtcm2Corrections = nullptr;
    const Rtcm2Correction& a = corr[satno(SYS_GPS, 7) - 1];
    EXPECT_DOUBLE_EQ(a.prc, -10.0);
    EXPECT_DOUBLE_EQ(a.rrc, 0.02);
    EXPECT_EQ(a.iod, 33);
    EXPECT_EQ(a.udre, 1);
    EXPECT_EQ(timediff(a.t0, in->epochTime), 0.0);
    const Rtcm2Correction& b = corr[satno(SYS_GPS, 32) - 1];
    EXPECT_DOUBLE_EQ(b.prc, 32.0);
    EXPECT_DOUBLE_EQ(b.rrc, -0.064);
    EXPECT_EQ(b.udre, 3);
}

// ---- data-link and header errors ----

TEST_F(Rtcm2, HeaderErrors) {
    TestPacker pos;
    pos.s(32, 1).s(32, 2).s(32, 3);
    head.type = 3;

    // Z-count 5,999 (3,599.4 s) is accepted, 6,000 and above rejected.
    head.zcnt = 5999;
    EXPECT_EQ(decode(pos), 5);
    EXPECT_NEAR(std::fmod(time2gpst(in->epochTime, nullptr), 3600.0), 3599.4, 1e-6);
    for (int z : {6000, 8191}) {
        head.zcnt = z;
        EXPECT_EQ(decode(pos), -1) << z;
    }
    EXPECT_EQ(in->rtcm2MessageCount[3], 1u);

    // Station id: 3 and 22 take a new id; other types with another id are refused.
    head.zcnt = 100;
    head.staid = 200;
    EXPECT_EQ(decode(pos), 5);
    EXPECT_EQ(in->stationId, 200);
    head.type = 16;
    head.staid = 201;
    TestPacker t;
    t.text("x");
    EXPECT_EQ(decode(t), -1);
    head.staid = 200;
    EXPECT_EQ(decode(t), 9);

    // Length errors: bodies one word short of what each type needs; unsupported frequency.
    struct Short {
        int type, bits;
    } shorts[] = {{3, 72}, {14, 0}, {17, 24 * 17}, {18, 0}, {19, 0}, {22, 0}};
    for (const Short& c : shorts) {
        head.type = c.type;
        TestPacker p;
        p.zeros(c.bits);
        EXPECT_EQ(decode(p), -1) << c.type;
    }
    for (int type : {18, 19}) {
        head.type = type;
        TestPacker p;
        p.u(2, 1).zeros(22);  // GLONASS bit: not supported
        EXPECT_EQ(decode(p), -1) << type;
        TestPacker h;
        h.u(2, 0).zeros(22);  // header word only: nothing, epoch open
        in->epochComplete = 1;
        EXPECT_EQ(decode(h), 0) << type;
        EXPECT_EQ(in->epochComplete, 0);
    }
    head.type = 40;  // not handled: 0 and counted
    EXPECT_EQ(decode(pos), 0);
    EXPECT_EQ(in->rtcm2MessageCount[40], 1u);
    EXPECT_EQ(in->sequenceNumber, (head.seq + 7) & 7);
}

TEST_F(Rtcm2, ParityErrorsAndForeignBytes) {
    head.type = 3;
    TestPacker pos;
    pos.s(32, 123).s(32, 456).s(32, 789);
    std::vector<uint8_t> good1 = s.add(head, pos);
    head.seq++;
    std::vector<uint8_t> bad = s.add(head, pos);
    head.seq++;
    std::vector<uint8_t> good2 = s.add(head, pos);
    bad[12] ^= 0x04;  // one bit of the third word

    std::vector<uint8_t> all;
    for (uint8_t b : good1) {
        all.push_back(b);
        all.push_back(b & 0x3F);  // top bits 00, 10 and 11 are not part of the stream
        all.push_back(static_cast<uint8_t>(0x80 | (b & 0x3F)));
        all.push_back(0xFF);
    }
    all.insert(all.end(), bad.begin(), bad.end());
    all.insert(all.end(), good2.begin(), good2.end());
    EXPECT_EQ(feed2(in.get(), all), (std::vector<int>{5, 5}));
    EXPECT_EQ(in->rtcm2MessageCount[3], 2u);
    EXPECT_DOUBLE_EQ(in->station.referencePosition[2], 7.89);

    // After a word ending in parity bits 1, 1 the next words go out inverted; the preamble is still found.
    RtcmRecord late;
    late->epochTime = in->epochTime;
    Stream2 inverted;
    inverted.d29 = inverted.d30 = 1;
    std::vector<uint8_t> tail = {0x7F};
    std::vector<uint8_t> msg = inverted.add(head, pos);
    tail.insert(tail.end(), msg.begin(), msg.end());
    EXPECT_EQ(feed2(late.get(), tail), (std::vector<int>{5}));
}

// Trace lines of this test task at level 2, through the log task to the LOG ports.
class TraceCapture {
  public:
    TraceCapture() {
        TraceTap::Install();
        __atomic_store_n(&state_.runFlag, 1, __ATOMIC_RELEASE);
        EXPECT_EQ(InitLog(&state_), 0);
        EXPECT_EQ(LogAdd(0, 65536), 0);
        tracelevel(2);
    }
    ~TraceCapture() {
        tracelevel(1);
        TASK_ID tlog = taskNameToId("tLog");
        __atomic_store_n(&state_.runFlag, 0, __ATOMIC_RELEASE);
        LogTrace("end\n", 4);  // wakes the log task, which then ends
        if (tlog != TASK_ID_ERROR) taskWaitEnd(tlog, 5 * sysClkRateGet());
        LogDelete(0);
        SetTrace(0);
    }
    // Everything traced so far, once a marker line came through.
    std::string text() {
        trace(1, "capture mark\n");
        std::string all;
        for (int i = 0; i < 2500 && all.find("capture mark\n") == std::string::npos; i++) {
            for (auto& p : TraceTap::Take()) all += p.data;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return all;
    }

  private:
    HalModuleState state_{};
};

TEST_F(Rtcm2, TracedOutagesAndErrors) {
    TraceCapture capture;
    head.type = 3;
    TestPacker pos;
    pos.s(32, 1).s(32, 2).s(32, 3);
    const int seqs[] = {6, 7, 0, 3, 5};  // wraps from 7 to 0 silently; 3 after 0 and 5 after 3 are gaps
    for (int q : seqs) {
        head.seq = q;
        feed2(in.get(), s.add(head, pos));
    }
    head.seq = 6;
    std::vector<uint8_t> bad = s.add(head, pos);
    bad[7] ^= 0x01;
    feed2(in.get(), bad);
    std::string t = capture.text();
    EXPECT_EQ(t.find("rtcm2 message outage: seqno=7->0"), std::string::npos) << t;
    EXPECT_NE(t.find("rtcm2 message outage: seqno=0->3\n"), std::string::npos) << t;
    EXPECT_NE(t.find("rtcm2 message outage: seqno=3->5\n"), std::string::npos) << t;
    EXPECT_NE(t.find("rtcm2 station id changed: 0->100\n"), std::string::npos) << t;
    EXPECT_NE(t.find("rtcm2 partity error: i="), std::string::npos) << t;
}

TEST(Rtcm2File, ReadsUntilResult) {
    RtcmRecord rec;
    char path[] = "/tmp/rtcm2fXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* fp = fdopen(fd, "w+b");
    EXPECT_EQ(input_rtcm2f(rec.get(), fp), -2);  // empty
    std::vector<uint8_t> junk(5000, 0x41);
    fwrite(junk.data(), 1, junk.size(), fp);
    Stream2 s;
    Header h;
    TestPacker body;
    body.s(32, 1).s(32, 2).s(32, 3);
    std::vector<uint8_t> msg = s.add(h, body);
    fwrite(msg.data(), 1, msg.size(), fp);
    rewind(fp);
    EXPECT_EQ(input_rtcm2f(rec.get(), fp), 0);  // 4,096 bytes without a message
    EXPECT_EQ(input_rtcm2f(rec.get(), fp), 5);
    EXPECT_EQ(input_rtcm2f(rec.get(), fp), -2);
    fclose(fp);
    unlink(path);
}

// ---- encoding ----

class Rtcm2Encode : public ::testing::Test {
  protected:
    void SetUp() override {
        out->epochTime = timeadd(testEpoch(), 0.25);
        out->stationId = 321;
        out->stationHealth = 2;
        in->epochTime = out->epochTime;
    }
    // Generates a message, checks its transmitted form and decodes it in `in`.
    std::vector<uint8_t> gen(int type, int sync = 0) {
        if (!gen_rtcm2(out.get(), type, sync)) return {};
        std::vector<uint8_t> b(out->frameBuffer, out->frameBuffer + out->frameBytes);
        EXPECT_GE(b.size(), 12u);
        EXPECT_EQ((b.size() - 2) % 5, 0u);
        for (size_t i = 0; i + 2 < b.size(); i++) EXPECT_EQ(b[i] & 0xC0, 0x40) << "byte " << i;
        EXPECT_EQ(b[b.size() - 2], 13);
        EXPECT_EQ(b.back(), 10);
        return b;
    }
    int roundTrip(int type, int sync = 0) {
        std::vector<uint8_t> b = gen(type, sync);
        if (b.empty()) return -100;
        auto r = feed2(in.get(), b);
        EXPECT_LE(r.size(), 1u);
        return r.empty() ? 0 : r[0];
    }
    void addObs(int sys, int prn, double phase, double range, const char* code, uint8_t lli = 0) {
        ObsSet& set = out->observations;
        ObsData& o = set.data[set.count++];
        memset(&o, 0, sizeof(o));
        o.time = out->epochTime;
        o.sat = static_cast<uint8_t>(satno(sys, prn));
        o.phase[0] = phase;
        o.range[0] = range;
        o.code[0] = obs2code(code, nullptr);
        o.lli[0] = lli;
    }
    RtcmRecord out, in;
};

TEST_F(Rtcm2Encode, RoundTrips) {
    for (int i = 0; i < 3; i++) out->station.referencePosition[i] = (i + 1) * -1234567.891;
    out->navigation.leapSeconds = 18;
    strcpy(out->messageText, "RTCM 2 text, round trip");
    out->station.deltaType = 1;
    out->station.antennaDelta[0] = 0.004;
    out->station.antennaDelta[1] = -0.003;
    out->station.antennaHeight = 3.0;

    EXPECT_EQ(roundTrip(3), 5);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(in->station.referencePosition[i], out->station.referencePosition[i], 0.01);
    EXPECT_EQ(in->stationId, 321);
    EXPECT_EQ(in->stationHealth, 2);

    EXPECT_EQ(roundTrip(14), 6);
    EXPECT_EQ(in->navigation.leapSeconds, 18);
    EXPECT_GT(timediff(in->epochTime, out->epochTime), -0.6);  // the Z-count's 0.6 s grid
    EXPECT_LE(timediff(in->epochTime, out->epochTime), 0.0);

    EXPECT_EQ(roundTrip(16), 9);
    EXPECT_STREQ(in->messageText, out->messageText);

    // Type 22: heights below and above 5.12 m and none come back as written.
    for (double h : {3.0, 7.0, 0.0}) {
        out->station.antennaHeight = h;
        EXPECT_EQ(roundTrip(22), 5);
        EXPECT_NEAR(in->station.antennaHeight, h, 1 / 25600.0) << h;
        EXPECT_NEAR(in->station.antennaDelta[0], 0.004, 1 / 25600.0);
        EXPECT_NEAR(in->station.antennaDelta[1], -0.003, 1 / 25600.0);
    }
    // Its layout: five zero bits, flag 0 at bit 77 for a height, the height at bit 78.
    out->station.antennaHeight = 3.0;
    ASSERT_EQ(roundTrip(22), 5);
    EXPECT_EQ(getbitu(in->frameBuffer, 72, 5), 0u);
    EXPECT_EQ(getbitu(in->frameBuffer, 77, 1), 0u);
    EXPECT_EQ(getbitu(in->frameBuffer, 78, 18), 76800u);
    out->station.deltaType = 0;
    EXPECT_EQ(gen_rtcm2(out.get(), 22, 0), 0);

    // Sequence numbers go round modulo 8; the decoder followed them without an outage.
    EXPECT_EQ(in->sequenceNumber, (out->sequenceNumber + 7) & 7);
}

TEST_F(Rtcm2Encode, Ephemeris) {
    int sat = satno(SYS_GPS, 32);
    Ephemeris& e = out->navigation.eph[sat - 1];
    e.sat = static_cast<int16_t>(sat);
    e.iode = 45;
    e.iodc = 301;
    e.week = 2300;
    e.toeSeconds = 7200 * 16;
    e.toe = gpst2time(2300, e.toeSeconds);
    e.toc = e.toe;
    e.semiMajorAxis = 26559800.0;
    e.eccentricity = 0.0123;
    e.inclination = 0.96;
    e.ascendingNode = -2.1;
    e.perigee = 1.1;
    e.meanAnomaly = -0.5;
    e.meanMotionDelta = 4.5e-9;
    e.ascendingNodeRate = -8.1e-9;
    e.inclinationRate = 1e-10;
    e.crs = -40.5;
    e.crc = 250.25;
    e.cuc = -2e-6;
    e.cus = 7e-6;
    e.cic = 1e-7;
    e.cis = -1e-7;
    e.af0 = -1.2e-4;
    e.af1 = 3e-12;
    e.groupDelay[0] = -5e-9;
    e.uraIndex = 2;
    e.code = 1;
    e.flag = 1;
    out->ephemerisSatellite = sat;
    EXPECT_EQ(roundTrip(17), 2);
    const Ephemeris& d = in->navigation.eph[sat - 1];
    EXPECT_EQ(d.iode, 45);
    EXPECT_EQ(d.iodc, 301);
    EXPECT_EQ(d.week, adjgpsweek(2300 % 1024));
    EXPECT_EQ(d.toeSeconds, e.toeSeconds);
    const double pi = 3.1415926535898;
    struct {
        double a, b, lsb;
    } near[] = {
        {d.semiMajorAxis, e.semiMajorAxis, 0.04},
        {d.eccentricity, e.eccentricity, std::ldexp(1.0, -33)},
        {d.inclination, e.inclination, std::ldexp(pi, -31)},
        {d.ascendingNode, e.ascendingNode, std::ldexp(pi, -31)},
        {d.perigee, e.perigee, std::ldexp(pi, -31)},
        {d.meanAnomaly, e.meanAnomaly, std::ldexp(pi, -31)},
        {d.meanMotionDelta, e.meanMotionDelta, std::ldexp(pi, -43)},
        {d.ascendingNodeRate, e.ascendingNodeRate, std::ldexp(pi, -43)},
        {d.inclinationRate, e.inclinationRate, std::ldexp(pi, -43)},
        {d.crs, e.crs, 1 / 32.0},
        {d.crc, e.crc, 1 / 32.0},
        {d.cuc, e.cuc, std::ldexp(1.0, -29)},
        {d.cis, e.cis, std::ldexp(1.0, -29)},
        {d.af0, e.af0, std::ldexp(1.0, -31)},
        {d.af1, e.af1, std::ldexp(1.0, -43)},
        {d.groupDelay[0], e.groupDelay[0], std::ldexp(1.0, -31)},
    };
    for (size_t i = 0; i < sizeof(near) / sizeof(near[0]); i++)
        EXPECT_LE(std::fabs(near[i].a - near[i].b), near[i].lsb * 0.5 + 1e-15) << i;
    EXPECT_EQ(d.uraIndex, 2);
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(d.flag, 1);

    out->ephemerisSatellite = satno(SYS_GLO, 1);
    EXPECT_EQ(gen_rtcm2(out.get(), 17, 0), 0);
}

TEST_F(Rtcm2Encode, Observations) {
    addObs(SYS_GPS, 1, 1.5e7 + 0.25, 2.1e7 + 0.04, "1P", 1);
    addObs(SYS_GPS, 2, -123.5, 2.2e7, "1C", 2);  // half-cycle flag: no type 18 block
    addObs(SYS_GLO, 3, 50.0, 1.9e7, "1C");
    addObs(SYS_GPS, 32, 10.0, 2.0e7, "1C");

    EXPECT_EQ(gen_rtcm2(out.get(), 18, 0), 1);
    ASSERT_GT(out->frameBytes, 0);
    out->rtcm2OutputSystem = SYS_GPS;
    EXPECT_EQ(roundTrip(18, 1), 0);  // more messages of the epoch follow
    EXPECT_EQ(roundTrip(19, 0), 1);
    ASSERT_EQ(in->observations.count, 3);
    const ObsData& a = in->observations.data[0];
    EXPECT_EQ(a.sat, satno(SYS_GPS, 1));
    EXPECT_NEAR(timediff(a.time, out->epochTime), 0.0, 1.5e-6);
    EXPECT_NEAR(a.phase[0], std::fmod(1.5e7 + 0.25, 8388608.0), 1 / 256.0);
    EXPECT_NEAR(a.range[0], 2.1e7 + 0.04, 0.02);
    EXPECT_EQ(a.code[0], obs2code("1P", nullptr));
    EXPECT_EQ(a.lli[0], 1);  // loss count went up
    EXPECT_EQ(out->lossCount[a.sat - 1][0], 1);
    EXPECT_EQ(in->observations.data[1].sat, satno(SYS_GPS, 32));
    EXPECT_EQ(in->observations.data[1].lli[0], 0);
    EXPECT_EQ(in->observations.data[2].sat, satno(SYS_GPS, 2));
    EXPECT_EQ(in->observations.data[2].phase[0], 0.0);  // only its pseudorange came

    // GLONASS blocks with the GLONASS header time.
    out->rtcm2OutputSystem = SYS_GLO;
    EXPECT_EQ(roundTrip(19, 0), 1);
    ASSERT_EQ(in->observations.count, 1);
    EXPECT_EQ(in->observations.data[0].sat, satno(SYS_GLO, 3));
    EXPECT_NEAR(in->observations.data[0].range[0], 1.9e7, 0.02);

    // L2 slot: frequency indicator 2.
    out->rtcm2OutputSystem = SYS_GPS;
    out->rtcm2OutputSlot = 1;
    out->observations.data[0].range[1] = 2.3e7;
    out->observations.data[0].code[1] = obs2code("2P", nullptr);
    EXPECT_EQ(roundTrip(19, 0), 1);
    EXPECT_NEAR(in->observations.data[0].range[1], 2.3e7, 0.02);
    EXPECT_EQ(in->observations.data[0].code[1], obs2code("2P", nullptr));

    out->observations.count = 0;
    EXPECT_EQ(gen_rtcm2(out.get(), 18, 0), 0);
    EXPECT_EQ(gen_rtcm2(out.get(), 19, 0), 0);
}

TEST_F(Rtcm2Encode, Limits) {
    // 15 satellite blocks fill 33 words; a 16th is too many.
    for (int prn = 1; prn <= 15; prn++) addObs(SYS_GPS, prn, 0, 2e7, "1C");
    out->rtcm2OutputSystem = SYS_GPS;
    EXPECT_EQ(roundTrip(19, 0), 1);
    EXPECT_EQ(out->frameBytes, 33 * 5 + 2);
    EXPECT_EQ(in->observations.count, 15);
    addObs(SYS_GPS, 16, 0, 2e7, "1C");
    EXPECT_EQ(gen_rtcm2(out.get(), 19, 0), 0);
    EXPECT_EQ(out->frameBytes, 0);

    // Corrections are never allocated: types 1 and 9 are not produced; nor are other types.
    for (int type : {1, 9, 2, 15, 63}) EXPECT_EQ(gen_rtcm2(out.get(), type, 0), 0) << type;

    // Type 16 keeps 90 characters of a longer text.
    memset(out->messageText, 'y', 127);
    out->messageText[127] = '\0';
    EXPECT_EQ(roundTrip(16), 9);
    EXPECT_EQ(std::string(in->messageText), std::string(90, 'y'));
}

// ---- continuous streams: frames that do not start on a byte boundary ----

// The line bits of generated messages (six per byte, first bit lowest, the closing CR LF left out) after
// `filler` zero bits, packed again into 6-of-8 bytes; the last byte is padded with zeros. Every frame then
// ends inside a byte unless filler is 0.
std::vector<uint8_t> shifted(const std::vector<std::vector<uint8_t>>& msgs, int filler) {
    std::vector<int> bits(static_cast<size_t>(filler), 0);
    for (const auto& m : msgs)
        for (uint8_t b : m)
            if ((b & 0xC0) == 0x40)
                for (int j = 0; j < 6; j++) bits.push_back((b >> j) & 1);
    while (bits.size() % 6) bits.push_back(0);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits.size(); i += 6) {
        uint8_t byte = 0x40;
        for (int j = 0; j < 6; j++) byte |= static_cast<uint8_t>(bits[i + j] << j);
        out.push_back(byte);
    }
    return out;
}

uint32_t countAll(RtcmControl* rtcm) {
    uint32_t n = 0;
    for (uint32_t c : rtcm->rtcm2MessageCount) n += c;
    return n;
}

TEST_F(Rtcm2Encode, BackToBackFramesOffTheByteGrid) {
    for (int i = 0; i < 3; i++) out->station.referencePosition[i] = (i + 1) * 1234567.891;
    strcpy(out->messageText, "back to back");
    std::vector<std::vector<uint8_t>> two = {gen(3), gen(16)};
    for (int k = 0; k <= 5; k++) {
        RtcmRecord rx;
        rx->epochTime = out->epochTime;
        EXPECT_EQ(feed2(rx.get(), shifted(two, k)), (std::vector<int>{5, 9})) << "filler bits " << k;
    }
}

TEST_F(Rtcm2Encode, LongMixedStreamEveryFrameCounted) {
    for (int i = 0; i < 3; i++) out->station.referencePosition[i] = (i + 1) * -987654.321;
    out->navigation.leapSeconds = 18;
    out->station.deltaType = 1;
    out->station.antennaHeight = 2.5;
    strcpy(out->messageText, "mixed stream");
    for (int prn = 1; prn <= 9; prn++) addObs(SYS_GPS, prn, 1e6 * prn + 0.5, 2.0e7 + 1e5 * prn, "1C");
    out->rtcm2OutputSystem = SYS_GPS;
    int sat = satno(SYS_GPS, 12);
    Ephemeris& e = out->navigation.eph[sat - 1];
    e.sat = static_cast<int16_t>(sat);
    e.week = 2300;
    e.toe = e.toc = gpst2time(2300, 7200.0);
    e.semiMajorAxis = 26559800.0;
    e.eccentricity = 0.01;
    out->ephemerisSatellite = sat;

    const int types[] = {3, 14, 16, 17, 18, 19, 22};
    std::vector<std::vector<uint8_t>> msgs;
    uint32_t perType[32] = {0};
    for (int i = 0; i < 500; i++) {
        int type = types[(i * 5 + i / 7) % 7];
        msgs.push_back(gen(type, type == 18 ? 1 : 0));
        ASSERT_FALSE(msgs.back().empty()) << type;
        perType[type]++;
    }
    TempDir dir;
    for (int k = 0; k <= 5; k++) {
        std::vector<uint8_t> stream = shifted(msgs, k);
        RtcmRecord bytewise;
        bytewise->epochTime = out->epochTime;
        feed2(bytewise.get(), stream);
        EXPECT_EQ(countAll(bytewise.get()), 500u) << "filler bits " << k;
        for (int type : types) EXPECT_EQ(bytewise->rtcm2MessageCount[type], perType[type]) << type;

        std::string path = dir.write("stream" + std::to_string(k), std::string(stream.begin(), stream.end()));
        FILE* fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        RtcmRecord fromFile;
        fromFile->epochTime = out->epochTime;
        int calls = 0;
        while (input_rtcm2f(fromFile.get(), fp) != -2 && calls < 10000) calls++;
        fclose(fp);
        EXPECT_EQ(countAll(fromFile.get()), 500u) << "filler bits " << k;
    }
}

// ---- gpsdecode as an outside decoder ----

constexpr const char* kGpsdecode = "/usr/bin/gpsdecode";

// Runs `gpsdecode -j` without a shell: stdin from a file of our bytes, stdout to a file.
std::vector<std::string> gpsdecode(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    if (dir.path().empty()) return {};
    std::string in = dir.file("in.bin"), out = dir.file("out.json");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "gpsdecode", arg1[] = "-j";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    std::vector<std::string> lines;
    if (posix_spawn(&pid, kGpsdecode, &fa, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream f(out);
        for (std::string l; std::getline(f, l);)
            if (!l.empty()) lines.push_back(l);
    }
    posix_spawn_file_actions_destroy(&fa);
    return lines;
}

// Number after "key": in a JSON line.
double jnum(const std::string& json, const std::string& key) {
    size_t k = json.find("\"" + key + "\":");
    if (k == std::string::npos) return NAN;
    return std::stod(json.substr(k + key.size() + 3));
}
std::string jstr(const std::string& json, const std::string& key) {
    size_t k = json.find("\"" + key + "\":\"");
    if (k == std::string::npos) return "<none>";
    size_t v = k + key.size() + 4;
    return json.substr(v, json.find('"', v) - v);
}

TEST_F(Rtcm2Encode, GpsdecodeReadsTypes3_14_16) {
    if (access(kGpsdecode, X_OK) != 0) GTEST_SKIP() << "gpsdecode not installed";
    const double pos[3] = {-2148744.12, 4426641.57, -4044655.99};
    for (int i = 0; i < 3; i++) out->station.referencePosition[i] = pos[i];
    out->navigation.leapSeconds = 18;
    strcpy(out->messageText, "KAVEX RTCM2 TEST 0123");
    std::vector<uint8_t> all;
    for (int type : {3, 14, 16}) {
        std::vector<uint8_t> b = gen(type);
        all.insert(all.end(), b.begin(), b.end());
    }
    std::vector<std::string> lines = gpsdecode(all);
    ASSERT_EQ(lines.size(), 3u);
    const int bodyWords[3] = {4, 1, 7};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(jnum(lines[i], "seqnum"), static_cast<double>(i));
        EXPECT_EQ(jnum(lines[i], "length"), bodyWords[i]);
    }
    for (const std::string& l : lines) {
        EXPECT_EQ(jstr(l, "class"), "RTCM2") << l;
        EXPECT_EQ(jnum(l, "station_id"), 321) << l;
        EXPECT_NEAR(jnum(l, "zcount"), zcountOf(out->epochTime) * 0.6, 1e-6) << l;
        EXPECT_EQ(jnum(l, "station_health"), 2) << l;
    }
    EXPECT_EQ(jnum(lines[0], "type"), 3);
    EXPECT_NEAR(jnum(lines[0], "x"), pos[0], 0.006) << lines[0];
    EXPECT_NEAR(jnum(lines[0], "y"), pos[1], 0.006) << lines[0];
    EXPECT_NEAR(jnum(lines[0], "z"), pos[2], 0.006) << lines[0];
    int week = 0;
    double tow = time2gpst(out->epochTime, &week);
    EXPECT_EQ(jnum(lines[1], "type"), 14);
    EXPECT_EQ(jnum(lines[1], "week"), week % 1024) << lines[1];
    EXPECT_EQ(jnum(lines[1], "hour"), static_cast<int>(tow / 3600)) << lines[1];
    EXPECT_EQ(jnum(lines[1], "leapsecs"), 18) << lines[1];
    EXPECT_EQ(jnum(lines[2], "type"), 16);
    EXPECT_EQ(jstr(lines[2], "message"), "KAVEX RTCM2 TEST 0123") << lines[2];
}

}  // namespace
