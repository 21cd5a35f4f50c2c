// Trimble RT17 / GSOF decoder (format 12) against packets of the independent
// packer tools/trimble_pack.py: paging, type-17 layouts, GSOF records, week
// tracking, GPS ephemeris (checked by position against orbit_oracle.py).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "rcv/rt17.h"
#include "orbit_check.h"
#include "trimble_test_util.h"

namespace {

// Feeds packets built by TPack to the format 12 decoder and checks both the return value and the
// state left in RawState. Feed and Results work packet by packet, FeedAll and FileAll on a
// continuous stream, and this accessor opens the decoder's private state for week and buffer
// checks. The expected results are 1 for an observation set, 2 for an ephemeris, 5 for station
// data, 9 for ionosphere and UTC data, 0 for nothing to report and -1 for a bad message. Pages of
// one message must reach the same RawState in order, since the decoder gathers them there.
Rt17State* Rt(RawState* raw) {
    return static_cast<Rt17State*>(raw->rcvdata);
}

// Keeps one result per packet, zeros included, so a test can see which page completed a message.
std::vector<int> Results(RawState* raw, const std::vector<Frame>& packets) {
    std::vector<int> out;
    for (const Frame& p : packets) out.push_back(Feed(raw, 12, p));
    return out;
}

// Builds the JSON satellite list for the packer. PRNs run from 1 to 32 and then repeat, so
// satellite 33 is PRN 1 again. The second-frequency values are written either way; l2 changes only
// f1, from 0x50 to 0x73.
std::string Sats(int n, bool l2) {
    std::string s;
    for (int i = 0; i < n; i++) {
        char b[256];
        std::snprintf(b, sizeof b,
                      R"(%s{"prn":%d,"f1":%d,"f2":5,"snr":45.5,"pr":2.1e7,"ph":1.1e8,"dop":-1234.5,)"
                      R"("snr2":30.25,"ph2":8.5e7,"diff":2.5,"dop2":-960.25})",
                      i ? "," : "", i % 32 + 1, l2 ? 0x40 | 0x10 | 0x20 | 0x01 | 0x02 : 0x40 | 0x10);
        s += b;
    }
    return s;
}

TEST(Rt17Framing, StartEtxChecksumAndUnknownType) {
    RawPtr raw = MakeRaw(12);
    // Four header bytes with an unknown type must leave the packet buffer empty, so the decoder is
    // ready for the next start byte.
    for (uint8_t b : {0x02, 0x00, 0x40, 0x00}) EXPECT_EQ(input_raw(raw.get(), 12, b), 0);
    EXPECT_EQ(Rt(raw.get())->pktBytes, 0);
    std::vector<Frame> p = TPack(R"([
        {"kind":"gsof","records":[{"type":3,"x":1,"y":2,"z":3}],"bad_etx":true},
        {"kind":"gsof","records":[{"type":3,"x":1,"y":2,"z":3}],"bad_sum":true},
        {"kind":"gsof","records":[{"type":3,"x":4,"y":5,"z":6}]}])");
    // The packets arrive as one stream, so the decoder has to find its footing again after two
    // damaged ones. Only the third counts, which is why the position reads 4 and 6, not 1 and 3.
    EXPECT_EQ(FeedAll(raw.get(), 12, Join(p)), (std::vector<int>{5}));
    EXPECT_EQ(raw->station.referencePosition[0], 4.0);
    EXPECT_EQ(raw->station.referencePosition[2], 6.0);
}

TEST(Rt17Gsof, RecordsAndPaging) {
    RawPtr raw = MakeRaw(12);
    // Preset to a nonzero value so that the position record's reset of the height to 0 is visible
    // below.
    raw->station.antennaHeight = 1.0;
    std::vector<Frame> p = TPack(R"([
        {"kind":"gsof","page":20,"records":[{"type":1,"ms":345600500,"week":2301},{"type":15,"serial":4294967295},
            {"type":3,"x":-2148744.125,"y":3788211.5,"z":4639877.25},{"type":9,"hex":"0011"}]},
        {"kind":"gsof","records":[{"type":3,"x":9,"y":9,"z":9,"len":20}]},
        {"kind":"gsof","page":20,"order":[0,2],"records":[{"type":3,"x":7,"y":7,"z":7},{"type":15,"serial":1}]}])");
    // A page size of 20 splits the first message in three, the second fits one packet, and the
    // third sends only two of its pages.
    ASSERT_EQ(p.size(), 3u + 1 + 2);
    EXPECT_EQ(Results(raw.get(), {p[0], p[1]}), (std::vector<int>{0, 0}));
    EXPECT_EQ(Feed(raw.get(), 12, p[2]), 5);  // decoded at the last page
    EXPECT_DOUBLE_EQ(raw->station.referencePosition[0], -2148744.125);
    EXPECT_DOUBLE_EQ(raw->station.referencePosition[1], 3788211.5);
    EXPECT_DOUBLE_EQ(raw->station.referencePosition[2], 4639877.25);
    EXPECT_EQ(raw->station.antennaHeight, 0.0);
    // The largest unsigned 32-bit value; read as signed it would print as -1.
    EXPECT_STREQ(raw->station.receiverSerial, "4294967295");
    EXPECT_EQ(Rt(raw.get())->week, 2301);
    int week;
    // 345,600,500 ms of week becomes 345,600.5 s.
    EXPECT_DOUBLE_EQ(time2gpst(raw->time, &week), 345600.5);
    EXPECT_EQ(week, 2301);
    // An ECEF record of 20 bytes is discarded.
    EXPECT_EQ(Feed(raw.get(), 12, p[3]), 0);
    EXPECT_DOUBLE_EQ(raw->station.referencePosition[0], -2148744.125);
    // Pages 0 and 2: sequence fault, nothing decoded.
    EXPECT_EQ(Results(raw.get(), {p[4], p[5]}), (std::vector<int>{0, 0}));
    EXPECT_DOUBLE_EQ(raw->station.referencePosition[0], -2148744.125);
    // The gap in the page numbers must also empty the gathering buffer, or leftovers would run
    // into the next message.
    EXPECT_EQ(Rt(raw.get())->msgBytes, 0);
}

TEST(Rt17Gsof, RecordPastTheGatheredBytesEndsTheMessage) {
    // The second record claims 200 bytes, more than the message holds. Decoding stops there, but
    // the first record still counts: the result is 5 and y stays 2, not 5.
    RawPtr raw = MakeRaw(12);
    std::vector<Frame> p = TPack(R"([{"kind":"gsof","records":[{"type":3,"x":1,"y":2,"z":3},
        {"type":3,"x":5,"y":5,"z":5,"length":200}]}])");
    EXPECT_EQ(Feed(raw.get(), 12, p[0]), 5);
    EXPECT_EQ(raw->station.referencePosition[1], 2.0);
}

TEST(Rt17Type17, ExpandedAndConciseValues) {
    // The same satellites go through both layouts, so the differing expectations below show what
    // the concise form loses.
    for (bool concise : {false, true}) {
        RawPtr raw = MakeRaw(12, "-WEEK=2300");
        std::string msg = std::string(R"([{"kind":"type17","ms":345600250.0,"enhanced":true,"concise":)") +
                          (concise ? "true" : "false") + R"(,"sats":[)" + Sats(2, true) +
                          R"(,{"prn":40,"f1":80,"snr":1,"pr":1,"ph":1,"dop":1}]}])";
        std::vector<Frame> p = TPack(msg);
        ASSERT_EQ(Results(raw.get(), p).back(), 1) << concise;
        ASSERT_EQ(raw->obs.count, 2);  // PRN 40 is no GPS satellite
        // Index 1 is the second satellite from Sats, PRN 2.
        const ObsData& o = raw->obs.data[1];
        EXPECT_EQ(o.sat, 2);
        int week;
        EXPECT_DOUBLE_EQ(time2gpst(o.time, &week), 345600.25);
        EXPECT_EQ(week, 2300);
        EXPECT_DOUBLE_EQ(o.range[0], 2.1e7);
        // The decoder turns the sign of the received carrier phase, on both frequencies.
        EXPECT_DOUBLE_EQ(o.phase[0], -1.1e8);
        EXPECT_DOUBLE_EQ(o.phase[1], -8.5e7);
        // The second range is sent as a difference from the first: 21,000,000 + 2.5 m.
        EXPECT_DOUBLE_EQ(o.range[1], 2.1e7 + 2.5);
        EXPECT_FLOAT_EQ(o.doppler[0], -1234.5f);
        // The concise layout has no second Doppler, so the field must read zero.
        EXPECT_FLOAT_EQ(o.doppler[1], concise ? 0.0f : -960.25f);
        // The expanded form keeps quarter units of the signal strength (45.5 * 4 = 182, 30.25 * 4
        // = 121). The concise form keeps the whole number only, 45 and 30.
        EXPECT_EQ(o.snr[0], concise ? 45 : 182);
        EXPECT_EQ(o.snr[1], concise ? 30 : 121);
        EXPECT_EQ(o.code[0], 2);   // 1P
        EXPECT_EQ(o.code[1], 20);  // 2W
        EXPECT_EQ(o.lli[0], 1);
        EXPECT_EQ(o.lli[1], 4);
    }
}

TEST(Rt17Type17, SeventySatellitesOverPagesGiveSixtyFour) {
    RawPtr raw = MakeRaw(12, "-WEEK=2300");
    std::vector<Frame> p =
        TPack(R"([{"kind":"type17","ms":1000.0,"concise":true,"sats":[)" + Sats(70, false) + "]}]");
    ASSERT_GT(p.size(), 3u);
    std::vector<int> r = Results(raw.get(), p);
    EXPECT_EQ(r.back(), 1);
    // The set is capped at 64 and the message still succeeds. The 70 blocks hold just 32 different
    // PRNs, so repeated satellites are stored separately, not merged.
    EXPECT_EQ(raw->obs.count, 64);
}

TEST(Rt17Type17, PagingFaults) {
    const struct {
        const char* what;
        // Spliced into the packet description to introduce one fault per case; empty for the
        // control case.
        const char* extra;
        int last;
    } cases[] = {
        {"in order", "", 1},
        {"first page numbered 2", R"(,"pagenum":{"0":2})", 0},
        {"out of order", R"(,"order":[0,2,1])", 0},
        {"reply number changes", R"(,"reply_step":{"1":1})", 0},
    };
    for (const auto& c : cases) {
        RawPtr raw = MakeRaw(12, "-WEEK=2300");
        std::vector<Frame> p =
            TPack(std::string(R"([{"kind":"type17","ms":1000.0,"concise":true,"page":60)") + c.extra +
                  R"(,"sats":[)" + Sats(6, false) + "]}]");
        ASSERT_EQ(p.size(), 3u) << c.what;
        // Only the last packet's result is checked. A fault anywhere in the sequence must leave it
        // at 0 and the observation set empty, with no partial epoch.
        EXPECT_EQ(Results(raw.get(), p).back(), c.last) << c.what;
        EXPECT_EQ(raw->obs.count, c.last ? 6 : 0) << c.what;
    }
}

TEST(Rt17Type17, OverflowAndShortBlocks) {
    RawPtr raw = MakeRaw(12, "-WEEK=2300");
    // GENOUT pages (the page index is a whole byte): 41 packets of 246 bytes pass 8,192.
    std::string rec(480, 'a');
    std::string recs;
    // Each filler record carries 240 bytes, so forty of them alone pass the 8,192-byte limit. The
    // position record sits at the very end, where it must not be decoded.
    for (int i = 0; i < 40; i++) recs += std::string(i ? "," : "") + R"({"type":9,"hex":")" + rec + R"("})";
    std::vector<Frame> big =
        TPack(R"([{"kind":"gsof","page":240,"records":[)" + recs + R"(,{"type":3,"x":1,"y":1,"z":1}]}])");
    ASSERT_GT(big.size(), 34u);
    std::vector<int> r = Results(raw.get(), big);
    EXPECT_EQ(r.back(), 0);
    EXPECT_EQ(raw->station.referencePosition[0], 0.0);
    // After an overflow the buffer must be empty, so that the good message below starts afresh on
    // the same state.
    EXPECT_EQ(Rt(raw.get())->msgBytes, 0);
    // A good message, then one whose last block is cut: the set stays as it was.
    std::vector<Frame> p = TPack(R"([{"kind":"type17","ms":2000.0,"sats":[)" + Sats(3, true) + R"(]},
        {"kind":"type17","ms":3000.0,"trim":5,"sats":[)" +
                                 Sats(3, true) + R"(]},
        {"kind":"type17","ms":4000.0,"sats":[{"prn":1,"f3":0,"f1":80,"snr":1,"pr":1,"ph":1,"dop":1}]}])");
    ASSERT_EQ(p.size(), 3u);
    // Only the first message yields an epoch. The cut one and the one whose satellite has f3 at 0
    // must leave its three satellites and its time of 2.0 s untouched.
    EXPECT_EQ(Results(raw.get(), p), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(raw->obs.count, 3);
    EXPECT_DOUBLE_EQ(time2gpst(raw->obs.data[0].time, nullptr), 2.0);
}

// Expanded values that do not fit the record's types saturate (found by fuzzing:
// a signal-to-noise of 1e94 once overflowed its byte).
TEST(Rt17Type17, OutOfRangeExpandedValuesSaturate) {
    RawPtr raw = MakeRaw(12, "-WEEK=2300");
    std::vector<Frame> p = TPack(R"([{"kind":"type17","ms":1000.0,"sats":[
        {"prn":3,"f1":81,"snr":1e94,"pr":2e7,"ph":1,"dop":1e300,"snr2":-5,"ph2":1,"diff":1}]}])");
    ASSERT_EQ(Feed(raw.get(), 12, p[0]), 1);
    // Signal strength is held to the range of its byte: 1e94 becomes 255 and -5 becomes 0. A
    // Doppler too large for its type becomes 0 instead of a limit value.
    EXPECT_EQ(raw->obs.data[0].snr[0], 255);
    EXPECT_EQ(raw->obs.data[0].snr[1], 0);
    EXPECT_EQ(raw->obs.data[0].doppler[0], 0.0f);
}

TEST(Rt17Week, UserOptionRollsOver) {
    RawPtr raw = MakeRaw(12, "-WEEK=2200");
    // The first epoch lies at 604,000 s, 800 s before the week ends at 604,800 s. The second is at
    // 1 s, and the backward jump in time of week has to be taken as the start of week 2201.
    std::vector<Frame> p =
        TPack(R"([{"kind":"type17","ms":604000000.0,"concise":true,"sats":[)" + Sats(1, false) +
              R"(]},{"kind":"type17","ms":1000.0,"concise":true,"sats":[)" + Sats(1, false) + "]}]");
    int week;
    ASSERT_EQ(Feed(raw.get(), 12, p[0]), 1);
    time2gpst(raw->obs.data[0].time, &week);
    EXPECT_EQ(week, 2200);
    ASSERT_EQ(Feed(raw.get(), 12, p[1]), 1);
    time2gpst(raw->obs.data[0].time, &week);
    EXPECT_EQ(week, 2201);
    // A GSOF week does not move a week the user set.
    SetWeek(raw.get(), 10.0, 1999);
    EXPECT_EQ(Rt(raw.get())->week, 2201);
}

TEST(Rt17Week, ClockThenGsofThenEphemeris) {
    // With no week option the decoder starts from the system clock and then accepts better
    // sources, so the three packets must be fed in this order.
    RawPtr raw = MakeRaw(12);
    std::vector<Frame> p = TPack(R"([{"kind":"type17","ms":1000.0,"concise":true,"sats":[)" + Sats(1, false) +
                                 R"(]},{"kind":"gsof","records":[{"type":16,"ms":2000,"week":2222}]},
                                 {"kind":"enhpos","week":2223,"ms":5000}])");
    int clockWeek;
    time2gpst(utc2gpst(timeget()), &clockWeek);
    ASSERT_EQ(Feed(raw.get(), 12, p[0]), 1);
    // One week of slack covers the week turning over between the test's clock reading and the
    // decoder's.
    EXPECT_NEAR(Rt(raw.get())->week, clockWeek, 1);
    // This flag marks the week as taken from the clock, which lets the GSOF record below replace
    // it.
    EXPECT_TRUE(Rt(raw.get())->flags & kRt17WeekClock);
    // The record moves the week although the result is 0, so a caller gets no signal that the time
    // base changed.
    EXPECT_EQ(Feed(raw.get(), 12, p[1]), 0);
    EXPECT_EQ(Rt(raw.get())->week, 2222);
    EXPECT_EQ(Feed(raw.get(), 12, p[2]), 0);
    EXPECT_EQ(Rt(raw.get())->week, 2223);
    EXPECT_DOUBLE_EQ(time2gpst(raw->time, nullptr), 5.0);
}

TEST(Rt17Eph, FitIntervalTable) {
    const struct {
        int flag, iodc;
        double hours;
    } cases[] = {{0, 500, 4},    {1, 240, 8},    {1, 255, 14}, {1, 496, 14}, {1, 500, 26},
                 {1, 510, 50},   {1, 511, 74},   {1, 752, 74}, {1, 760, 98}, {1, 767, 122},
                 {1, 1008, 122}, {1, 1020, 146}, {1, 0, 6},    {1, 1021, 6}};
    // Flag 0 gives 4 hours. With flag 1 the IODC picks the interval, for example 240 gives 8 and
    // 496 gives 14, while values outside the listed ranges, such as 0 and 1021, fall back to 6.
    for (const auto& c : cases) EXPECT_EQ(Rt17FitInterval(c.flag, c.iodc), c.hours) << c.iodc;
}

TEST(Rt17Eph, GpsEphemerisByPositionAndRepeat) {
    RawPtr raw = MakeRaw(12);
    // Orbit and clock terms shared by the good ephemeris and the one with the bad PRN, so the
    // latter is refused for its PRN and not for missing fields.
    const char* k = R"("sqrtA":5153.7,"e":0.0123,"i0":0.9612,"Omega0":-2.1345,"omega":0.8123,"M0":1.2345,)"
                    R"("af0":-3.1e-5,"af1":-2.3e-12,"af2":0.0,"crc":231.25,"crs":-21.5,"cuc":-1.2e-6,)"
                    R"("cus":8.5e-6,"cic":5.6e-8,"cis":-1.1e-7)";
    std::string eph =
        std::string(R"({"kind":"gpseph","prn":17,"week":2300,"iodc":500,"iode":244,"ttr":345618,)"
                    R"("toc":352800,"toe":352800,"tgd":-1.1e-8,"dn":4.4e-9,"OmegaDot":-8.2e-9,)"
                    R"("idot":3.1e-10,"fit":1,"ura":3,"health":0,"l2code":2,"l2p":1,)") +
        k + "}";
    std::vector<Frame> p = TPack("[" + eph + "," + eph + "]");
    EXPECT_EQ(Feed(raw.get(), 12, p[0]), 2);
    // The identical ephemeris sent again is not reported as new.
    EXPECT_EQ(Feed(raw.get(), 12, p[1]), 0);
    EXPECT_EQ(raw->ephsat, 17);
    EXPECT_EQ(Rt(raw.get())->week, 2300);
    // A copy, so changing its health below leaves the decoder's record alone. PRN 17 is stored at
    // index 16.
    Ephemeris e = raw->nav.eph[16];
    EXPECT_EQ(e.iode, 244);
    EXPECT_EQ(e.iodc, 500);
    EXPECT_EQ(e.uraIndex, 3);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.flag, 1);
    // Fit flag 1 with IODC 500 gives 26 hours, as in the table test.
    EXPECT_EQ(e.fitInterval, 26.0);
    EXPECT_EQ(e.groupDelay[0], -1.1e-8);
    EXPECT_EQ(e.health, 64);  // the fit flag is the top bit of the health field
    {                         // URA 0: the fit flag is a bit of its own
        RawPtr fresh = MakeRaw(12);
        std::string ura0 = eph;
        ura0.replace(ura0.find(R"("ura":3)"), 7, R"("ura":0)");
        ASSERT_EQ(Feed(fresh.get(), 12, TPack("[" + ura0 + "]")[0]), 2);
        EXPECT_EQ(fresh->nav.eph[16].uraIndex, 0);
        EXPECT_EQ(fresh->nav.eph[16].fitInterval, 26.0);
    }
    e.health = 0;  // no position for an unhealthy record
    std::string cases = "[";
    std::vector<GnssTime> times;
    // Nine epochs across two hours either side of the reference time, so errors in the rate terms
    // show as well as errors in the fixed ones.
    for (double dt = -7200.0; dt <= 7200.0; dt += 1800.0) {
        GnssTime t = timeadd(e.toe, dt);
        times.push_back(t);
        int w;
        double sow = time2gpst(t, &w);
        char b[1024];
        // The oracle gets the elements as sent, not as decoded, so a decoding error cannot cancel
        // out. Seventeen digits carry the time of week over without loss.
        std::snprintf(
            b, sizeof b,
            R"(%s{"system":"GPS","prn":17,"t":{"week":%d,"sow":%.17g},"week":2300,"toe":352800,)"
            R"("toc":352800,"sqrtA":5153.7,"e":0.0123,"i0":0.9612,"Omega0":-2.1345,"omega":0.8123,)"
            R"("M0":1.2345,"deltaN":4.4e-9,"OmegaDot":-8.2e-9,"IDOT":3.1e-10,"Cuc":-1.2e-6,"Cus":8.5e-6,)"
            R"("Crc":231.25,"Crs":-21.5,"Cic":5.6e-8,"Cis":-1.1e-7,"af0":-3.1e-5,"af1":-2.3e-12,"af2":0.0})",
            times.size() > 1 ? "," : "", w, sow);
        cases += b;
    }
    auto want = OrbitOracle(cases + "]");
    ASSERT_EQ(want.size(), times.size());
    for (size_t i = 0; i < times.size(); i++) {
        double rs[6], dts[2], var;
        eph2pos(times[i], &e, rs, dts, &var);
        // The limit is 1 mm per axis.
        for (int a = 0; a < 3; a++) EXPECT_NEAR(rs[a], want[i][a], 1e-3) << i;
    }
    // Bad length and unknown PRN give -1.
    std::vector<Frame> bad =
        TPack(R"([{"kind":"raw","type":85,"hex":"0111"},)" +
              std::string(R"({"kind":"gpseph","prn":40,"week":2300,"iodc":1,"iode":1,"ttr":0,)"
                          R"("toc":0,"toe":0,"dn":0,"OmegaDot":0,"idot":0,)") +
              k + "}]");
    EXPECT_EQ(Results(raw.get(), bad), (std::vector<int>{-1, -1}));
}

TEST(Rt17Eph, IonosphereAndUtc) {
    RawPtr raw = MakeRaw(12, "-WEEK=2100");
    std::vector<Frame> p =
        TPack(R"([{"kind":"ionutc","alpha":[1e-8,2e-8,-6e-8,1.2e-7],"beta":[90112,0,-196608,65536],
        "A0":-9.3e-10,"A1":-8.8e-15,"tot":147456,"leap":18},{"kind":"raw","type":85,"hex":"0300"}])");
    EXPECT_EQ(Feed(raw.get(), 12, p[0]), 9);
    // The alpha terms fill indexes 0 to 3 and the beta terms follow from 4, so index 2 is the
    // third alpha and index 4 the first beta.
    EXPECT_EQ(raw->nav.ionUtc.ionGps[2], -6e-8);
    EXPECT_EQ(raw->nav.ionUtc.ionGps[4], 90112.0);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcBias, -9.3e-10);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refTime, 147456.0);
    // The expected reference week is the one from the -WEEK option, so the week has to be known
    // before this message is decoded.
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refWeek, 2100.0);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    EXPECT_EQ(Feed(raw.get(), 12, p[1]), -1);
}

TEST(Rt17Stream, ByteAndFileInputsAgree) {
    std::vector<Frame> p = TPack(R"([{"kind":"gsof","records":[{"type":1,"ms":1000,"week":2300}]},
        {"kind":"type17","ms":2000.0,"page":60,"sats":[)" +
                                 Sats(3, true) + R"(]},
        {"kind":"gsof","records":[{"type":3,"x":1,"y":2,"z":3}]}])");
    Frame garbage = {0x02, 0x00, 0x57, 0x00, 0x02, 0x03, 0xAA};
    // The noise starts with 0x02 like a real packet and goes before every packet, including the
    // pages of the type-17 message. Gathering must therefore survive noise between pages.
    Frame all;
    for (const Frame& f : p) {
        all.insert(all.end(), garbage.begin(), garbage.end());
        all.insert(all.end(), f.begin(), f.end());
    }
    RawPtr a = MakeRaw(12), b = MakeRaw(12);
    // The opening GSOF packet only sets the time and adds nothing to the list; the paged
    // observations give 1 and the position gives 5.
    EXPECT_EQ(FeedAll(a.get(), 12, all), (std::vector<int>{1, 5}));
    EXPECT_EQ(FileAll(b.get(), 12, all), (std::vector<int>{1, 5}));
    // Equal result codes are not enough, so the decoded content is checked for both input paths.
    for (RawState* r : {a.get(), b.get()}) {
        EXPECT_EQ(r->obs.count, 3);
        EXPECT_EQ(r->station.referencePosition[1], 2.0);
    }
}

}  // namespace
