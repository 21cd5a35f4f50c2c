// CMR / CMR+ decoder (format 14) against packets of the independent packer
// tools/trimble_pack.py: framing, station data, CMR+ pages, observation messages
// and their referencing to the rover's ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/cmr.h"
#include "rcv/rtk_server.h"
#include "trimble_test_util.h"

namespace {

// The GPS L1 wavelength in metres, the speed of light over 1575.42 MHz. Code phases are counted in
// eighths of it.
constexpr double kLam1 = 0.19029367279836487;
// The distance light travels in one millisecond, in metres. Type 0 code phases are known only
// modulo this length until a rover range supplies the whole milliseconds.
constexpr double kRms = 299792.458;

// The decoder's private state hangs on an untyped pointer, so the cast holds only for a state set
// up for format 14. The raw state keeps ownership.
CmrState* Cmr(RawState* raw) {
    return static_cast<CmrState*>(raw->rcvdata);
}

// A rover server record holding only what update_cmr keeps (the pointer).
struct Rover {
    // update_cmr leaves this pointer with the decoder, so a Rover has to stay alive while packets
    // are fed. Zeroed memory is enough because the decoder state needs only the address.
    RtkServer* svr = static_cast<RtkServer*>(std::calloc(1, sizeof(RtkServer)));
    ~Rover() { std::free(svr); }
};

// Rover observation set of one satellite.
struct RoverObs {
    // set points into this object's own array, so a copy would still refer to the original's data.
    // d is declared before set because members are initialised in that order.
    ObsData d[1]{};
    ObsSet set{1, 1, d};
    RoverObs(int sat, GnssTime t, double range) {
        d[0].sat = static_cast<uint8_t>(sat);
        d[0].receiver = 1;
        d[0].time = t;
        d[0].range[0] = range;
    }
};

TEST(CmrFraming, StartLengthEtxAndChecksum) {
    RawPtr raw = MakeRaw(14);
    // 02 s 93 00 never starts a packet.
    for (uint8_t b : {0x02, 0x00, 0x93, 0x00}) EXPECT_EQ(input_raw(raw.get(), 14, b), 0);
    // A zero length ends the start pattern, and no byte of it stays counted.
    EXPECT_EQ(Cmr(raw.get())->nbyte, 0);
    // Type 5 with N = 5: complete after 11 bytes (unsupported type: 0, counter back to 0).
    std::vector<Frame> p = TPack(R"([{"kind":"raw","type":147,"hex":"01a0000000"}])");
    // Five data bytes plus six of framing: start, status, type and length in front, checksum and
    // end byte behind.
    ASSERT_EQ(p[0].size(), 11u);
    for (size_t i = 0; i < p[0].size(); i++) {
        EXPECT_EQ(input_raw(raw.get(), 14, p[0][i]), 0);
        // The counter stays 0 for three bytes, since a start is recognised only with its fourth
        // byte, the nonzero length. It then jumps to 4, climbs to 10 and falls back to 0 when the
        // eleventh byte completes the packet.
        EXPECT_EQ(Cmr(raw.get())->nbyte, i < 3 || i + 1 == p[0].size() ? 0 : static_cast<int>(i + 1));
    }
    // Bad ETX and bad checksum give 0; the station packet after each is found.
    std::vector<Frame> bad = TPack(R"([
        {"kind":"cmr2","station":4,"text":"BASE","bad_etx":true},
        {"kind":"cmr2","station":4,"text":"BASE","bad_sum":true},
        {"kind":"cmr2","station":4,"text":"BASE"}])");
    // FeedAll leaves out zero results, so the single 5 belongs to the third packet. A damaged
    // packet must not swallow the start of the one that follows.
    EXPECT_EQ(FeedAll(raw.get(), 14, Join(bad)), (std::vector<int>{5}));
    EXPECT_STREQ(raw->station.name, "BASE");
    EXPECT_EQ(Cmr(raw.get())->station, 4);
}

TEST(CmrStation, CoordinatesDescriptionAndFlags) {
    RawPtr raw = MakeRaw(14);
    std::vector<Frame> p = TPack(R"([
        {"kind":"cmr1","station":7,"bits":18,"x":-2148744.397,"y":3788211.925,"z":4639877.613,
         "height":1.502,"east":-0.25,"north":0.031},
        {"kind":"cmr2","station":7,"text":"  AB CD \u0000 XYZ"},
        {"kind":"cmr2","station":7,"text":"        "},
        {"kind":"cmr2","station":7,"text":"BASE1234XY"}])");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(Feed(raw.get(), 14, p[0]), 5);
    // A reference, so the name checks below see each later packet's text.
    const StationInfo& s = raw->station;
    EXPECT_DOUBLE_EQ(s.referencePosition[0], -2148744.397);
    EXPECT_DOUBLE_EQ(s.referencePosition[1], 3788211.925);
    EXPECT_DOUBLE_EQ(s.referencePosition[2], 4639877.613);
    EXPECT_DOUBLE_EQ(s.antennaHeight, 1.502);
    EXPECT_DOUBLE_EQ(s.antennaDelta[0], -0.25);
    EXPECT_DOUBLE_EQ(s.antennaDelta[1], 0.031);
    // The antenna height has its own field; the third delta component stays 0 instead of repeating
    // it.
    EXPECT_EQ(s.antennaDelta[2], 0.0);
    // status bits 4 (low battery) and 1 (L2 on): flag 0x01 only.
    EXPECT_EQ(Cmr(raw.get())->flags, kCmrLowBattery12);
    EXPECT_STREQ(Cmr(raw.get())->flagText, "Low battery at the base.");
    // A text of more than 8 characters keeps its first 8, trimmed of blanks and NUL.
    EXPECT_EQ(Feed(raw.get(), 14, p[1]), 5);
    // The first eight characters are two blanks, "AB CD" and one blank; the NUL and "XYZ" lie
    // behind the cut.
    EXPECT_STREQ(s.name, "AB CD");
    EXPECT_EQ(Feed(raw.get(), 14, p[2]), 5);
    // A blank text replaces the old name instead of leaving it in place.
    EXPECT_STREQ(s.name, "");
    EXPECT_EQ(Feed(raw.get(), 14, p[3]), 5);
    EXPECT_STREQ(s.name, "BASE1234");
}

TEST(CmrStation, FlagTextJoinsEverySource) {
    RawPtr raw = MakeRaw(14);
    // packet status 3 (low battery, low memory), type-1 bits 0 (L2 disabled).
    std::vector<Frame> p = TPack(R"([{"kind":"cmr2","station":1,"text":"X","status":3,"bits":0}])");
    EXPECT_EQ(Feed(raw.get(), 14, p[0]), 5);
    // The packet status and the type-1 bits have separate flags for a low battery, though the
    // wording is the same. Status 3 sets two flags, and the cleared L2 bit adds the third.
    EXPECT_EQ(Cmr(raw.get())->flags, kCmrLowBatteryPacket | kCmrLowMemoryPacket | kCmrL2Disabled12);
    EXPECT_STREQ(Cmr(raw.get())->flagText,
                 "Low battery at the base, Low memory at the base, L2 disabled at the base.");
}

TEST(CmrStation, StaOptionRefusesOtherStations) {
    RawPtr raw = MakeRaw(14, "-STA=5");
    std::vector<Frame> p = TPack(R"([{"kind":"cmr2","station":3,"text":"OTHER"},
                                     {"kind":"cmr2","station":5,"text":"MINE"}])");
    EXPECT_EQ(Feed(raw.get(), 14, p[0]), 0);
    // The refusal comes before anything is written: station number and name keep their initial
    // values.
    EXPECT_EQ(Cmr(raw.get())->station, 0);
    EXPECT_STREQ(raw->station.name, "");
    EXPECT_EQ(Feed(raw.get(), 14, p[1]), 5);
    EXPECT_EQ(Cmr(raw.get())->station, 5);
}

// A message split over several pages is collected and parsed when its last page arrives, so
// earlier pages give 0. Each row lists one result per page actually fed; skipped pages have no
// entry.
TEST(CmrPlus, StationInformationNamesAndPages) {
    struct Case {
        const char* what;
        const char* msg;
        // An id without a table row leaves the receiver type empty but still gives an antenna
        // text. That text, "UNKNOWN EXT", differs from the one for antenna id 0, "UNKNOWN_EXT", by
        // the underscore.
        std::vector<int> results;
        const char* receiver;
        const char* antenna;
    } cases[] = {
        {"one page, known names",
         R"({"kind":"cmrplus","subs":[{"type":1,"status":256,"receiver":62,"antenna":255}]})",
         {5},
         "TRIMBLE BD960",
         "GPPNULLANTENNA  NONE"},
        {"ids without a row",
         R"({"kind":"cmrplus","subs":[{"type":1,"receiver":201,"antenna":200}]})",
         {5},
         "",
         "UNKNOWN EXT     NONE"},
        {"three pages parsed once at the last",
         R"({"kind":"cmrplus","page":4,"subs":[{"type":3,"text":"PG"},{"type":1,"receiver":1,"antenna":0}]})",
         {0, 0, 5},
         "TRIMBLE 4000A",
         "UNKNOWN_EXT     NONE"},
        {"lost middle page: last page joined to page 0",
         R"({"kind":"cmrplus","page":6,"skip":[1],"subs":[{"type":1,"receiver":1,"antenna":1},{"type":3,"text":"ABCD"},{"type":3,"text":"Q"}]})",
         {0, 5},
         "TRIMBLE 4000A",
         "TRM4000ST_INT   NONE"},
        {"lost page 1 of four: pages 2 and 3 give 0",
         R"({"kind":"cmrplus","page":3,"skip":[1],"subs":[{"type":1,"receiver":1,"antenna":1},{"type":3,"text":"QRS"}]})",
         {0, 0, 0},
         "",
         ""},
    };
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(14);
        std::vector<Frame> p = TPack(std::string("[") + c.msg + "]");
        std::vector<int> got;
        for (const Frame& f : p) got.push_back(Feed(raw.get(), 14, f));
        EXPECT_EQ(got, c.results) << c.what;
        EXPECT_STREQ(raw->station.receiverType, c.receiver) << c.what;
        EXPECT_STREQ(raw->station.antennaDescriptor, c.antenna) << c.what;
        // After a 5 the page assembly must be empty again. Rows that end in 0 are compared with
        // themselves and so set no expected length.
        EXPECT_EQ(Cmr(raw.get())->plusLen, c.results.back() == 5 ? 0 : Cmr(raw.get())->plusLen) << c.what;
    }
}

// If pages of one message stayed in the assembly, the next message would be parsed together with
// them.
TEST(CmrPlus, OnePageMessagesStandAlone) {
    RawPtr raw = MakeRaw(14);
    std::vector<Frame> p = TPack(R"([
        {"kind":"cmrplus","subs":[{"type":3,"text":"ONE"}]},
        {"kind":"cmrplus","subs":[{"type":2,"x":1.0,"y":2.0,"z":3.0}]},
        {"kind":"cmrplus","subs":[{"type":3,"text":"THREE"}]}])");
    EXPECT_EQ(Feed(raw.get(), 14, p[0]), 5);
    EXPECT_STREQ(raw->station.name, "ONE");
    EXPECT_EQ(Feed(raw.get(), 14, p[1]), 5);
    EXPECT_EQ(raw->station.referencePosition[2], 3.0);
    // The second message carries only coordinates, so the name from the first one remains.
    EXPECT_STREQ(raw->station.name, "ONE");
    EXPECT_EQ(Feed(raw.get(), 14, p[2]), 5);
    EXPECT_STREQ(raw->station.name, "THREE");
    EXPECT_EQ(Cmr(raw.get())->plusLen, 0);
}

TEST(CmrPlus, OverflowAbove512BytesDiscards) {
    RawPtr raw = MakeRaw(14);
    // Three pages of 200 bytes: the last would take the assembly to 600.
    std::string big(396, 'a');
    // 396 hex digits are 198 bytes; with the type and length bytes each sub-message is 200,
    // exactly one page. Two pages make 400, and the third would exceed the 512 allowed.
    std::vector<Frame> p = TPack(R"([{"kind":"cmrplus","page":200,"subs":[{"type":9,"hex":")" + big + R"("},
        {"type":9,"hex":")" + big +
                                 R"("},{"type":9,"hex":")" + big + R"("}]}])");
    ASSERT_EQ(p.size(), 3u);
    std::vector<int> got;
    for (const Frame& f : p) got.push_back(Feed(raw.get(), 14, f));
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0}));
    // The collected 400 bytes are dropped too, so a later message does not start behind them.
    EXPECT_EQ(Cmr(raw.get())->plusLen, 0);
}

// A sub-message whose length cannot be walked (0, 1, past the end) ends the
// walk: what came before stays, the result is 5, the input goes on.
TEST(CmrPlus, UnwalkableSubMessageEndsTheMessage) {
    // The length counts its own two header bytes. With 0 the walk would never move on, 1 would
    // step into the header, and 60 reaches past the message.
    for (int len : {0, 1, 60}) {
        RawPtr raw = MakeRaw(14);
        std::vector<Frame> p = TPack(R"([{"kind":"cmrplus","subs":[{"type":3,"text":"KEPT"},
            {"type":1,"receiver":62,"antenna":1,"length":)" +
                                     std::to_string(len) + R"(}]},
            {"kind":"cmrplus","subs":[{"type":3,"text":"NEXT"}]}])");
        EXPECT_EQ(Feed(raw.get(), 14, p[0]), 5) << len;
        EXPECT_STREQ(raw->station.name, "KEPT");
        // Receiver id 62 has a name in the table, so the empty type shows that the broken
        // sub-message was not read.
        EXPECT_STREQ(raw->station.receiverType, "");
        EXPECT_EQ(Feed(raw.get(), 14, p[1]), 5);
        EXPECT_STREQ(raw->station.name, "NEXT");
    }
}

// With no rover attached, the decoder passes on what the message holds: code phase, carrier minus
// code and L2 offset are not raised to full ranges.
TEST(CmrObs, Type0ValuesWithoutRover) {
    RawPtr raw = MakeRaw(14);
    std::vector<Frame> p = TPack(R"([{"kind":"cmr","type":0,"station":2,"epoch_ms":123456,"sats":[
        {"prn":32,"range":1.5221,"cmc":-1.25,"quality":5,"slip":9,"pcode":true,
         "l2":{"offset":-3.21,"code_bit":1,"carrier":2.5,"quality":2,"slip":4}},
        {"prn":7,"range":0.19029367279836487,"quality":0,"slip":1,"l2":{"carrier":0.75,"quality":1}}]}])");
    ASSERT_EQ(Feed(raw.get(), 14, p[0]), 1);
    ASSERT_EQ(raw->obs.count, 2);
    const ObsData& a = raw->obs.data[0];
    EXPECT_EQ(a.sat, 32);  // PRN field 0
    EXPECT_EQ(a.receiver, 2);
    // The epoch of 123456 ms appears as 123.456 s, since no rover time is there to supply the week
    // and the period.
    EXPECT_EQ(a.time.time, 123);
    EXPECT_NEAR(a.time.sec, 0.456, 1e-12);
    EXPECT_DOUBLE_EQ(a.range[0], 64 * 0.125 * kLam1);  // 1.5221 m -> 64 eighths
    EXPECT_DOUBLE_EQ(a.phase[0], -1.25);
    EXPECT_DOUBLE_EQ(a.range[1], -3.21);
    EXPECT_DOUBLE_EQ(a.phase[1], 2.5);
    EXPECT_EQ(a.code[0], 2);   // 1P
    EXPECT_EQ(a.code[1], 20);  // 2W
    // The L1 quality counts in steps of 2 dB above 28, stored in quarter dB: quality 5 gives 38 *
    // 4 = 152.
    EXPECT_EQ(a.snr[0], (28 + 10) * 4);
    EXPECT_EQ(a.snr[1], (28 + 4) * 4);
    // A first message only records the slip counters, so 9 raises no slip. The 4 on L2 is not the
    // counter copied: SlipCountersAcrossMessages sends 3 there and reads 0.
    EXPECT_EQ(a.lli[0], 0);
    EXPECT_EQ(a.lli[1], 4);
    const ObsData& b = raw->obs.data[1];
    EXPECT_EQ(b.sat, 7);
    EXPECT_DOUBLE_EQ(b.range[0], 0.19029367279836487);  // code phase 8
    EXPECT_EQ(b.phase[0], 0.0);                         // carrier not valid
    // Without an L2 offset there is no L2 code value and no code type, but the L2 carrier is still
    // kept.
    EXPECT_EQ(b.range[1], 0.0);
    EXPECT_EQ(b.code[1], 0);
    EXPECT_DOUBLE_EQ(b.phase[1], 0.75);
    EXPECT_EQ(b.snr[0], 28 * 4);
    EXPECT_EQ(raw->time.time, 123);
}

// The slip mark compares the counter with the previous message's: 4, 4, 5, 5 gives a mark only at
// the first 5. L2 keeps the counter 3 throughout and must stay unmarked.
TEST(CmrObs, SlipCountersAcrossMessages) {
    RawPtr raw = MakeRaw(14);
    auto msg = [](int slip) {
        return TPack(R"([{"kind":"cmr","type":0,"epoch_ms":1000,"sats":[{"prn":3,"range":5,"cmc":1,"slip":)" +
                     std::to_string(slip) + R"(,"l2":{"carrier":1,"slip":3}}]}])")[0];
    };
    const struct {
        int slip;
        int lli;
    } steps[] = {{4, 0}, {4, 0}, {5, 1}, {5, 0}};
    for (const auto& s : steps) {
        ASSERT_EQ(Feed(raw.get(), 14, msg(s.slip)), 1);
        EXPECT_EQ(raw->obs.data[0].lli[0], s.lli) << s.slip;
        EXPECT_EQ(raw->obs.data[0].lli[1], 0);
    }
}

TEST(CmrObs, VersionsAndTypeFour) {
    RawPtr raw = MakeRaw(14);
    std::vector<Frame> p = TPack(R"([
        {"kind":"cmr","type":0,"version":4,"epoch_ms":1000,"sats":[{"prn":3,"range":5}]},
        {"kind":"cmr","type":0,"epoch_ms":2000,"sats":[{"prn":3,"range":5,"cmc":0.5},{"prn":9,"range":7,"cmc":0.25}]},
        {"kind":"cmr","type":4,"version":4,"epoch4":501,"sats":[{"change_raw":512},{"change_raw":8388608},
                                                                {"change_raw":256}]}])");
    EXPECT_EQ(Feed(raw.get(), 14, p[0]), -1);
    // This message sets the reference for the type 4 message below, whose blocks carry no PRN and
    // are matched by position: the first is PRN 3, the second PRN 9.
    EXPECT_EQ(Feed(raw.get(), 14, p[1]), 1);
    // Type 4 version 4: block 1 has no value, block 2 has no reference record.
    ASSERT_EQ(Feed(raw.get(), 14, p[2]), 1);
    // 8388608 is 2^23, the lowest value of a signed 24-bit field, and means no value. The third
    // block has no partner among the two reference satellites, so one record remains.
    ASSERT_EQ(raw->obs.count, 1);
    EXPECT_EQ(raw->obs.data[0].sat, 3);
    // A change counts in 1/256 cycle: 512 / 256 = 2.0.
    EXPECT_DOUBLE_EQ(raw->obs.data[0].phase[0], 2.0);  // without a rover: the change alone
    EXPECT_EQ(raw->obs.data[0].time.time, 2);
    // Type 4 epochs count in 4 ms: 501 * 4 = 2004 ms.
    EXPECT_NEAR(raw->obs.data[0].time.sec, 0.004, 1e-12);
}

TEST(CmrObs, ReferencedWithTheRoverRange) {
    RawPtr raw = MakeRaw(14);
    Rover rover;
    const double full = 20000123.4;
    // 345600 is a whole multiple of 240, so this time lies 100 s into its period and the message's
    // 100.5 s falls 0.5 s later.
    GnssTime roverTime = gpst2time(2300, 345600.0 + 100.0);  // 240-s period: epoch 100 s into it
    RoverObs obs(5, roverTime, full + 3.0);
    // Has to come before the packet: the rover's range and time are what the message is referenced
    // with.
    EXPECT_EQ(update_cmr(raw.get(), rover.svr, &obs.set), 0);
    std::vector<Frame> p = TPack(R"([{"kind":"cmr","type":0,"epoch_ms":100500,"sats":[
        {"prn":5,"range":20000123.4,"cmc":0.5,"l2":{"offset":1.5,"carrier":-2.0}}]},
        {"kind":"cmr","type":4,"epoch4":126,"sats":[{"change_raw":2560}]}])");
    ASSERT_EQ(Feed(raw.get(), 14, p[0]), 1);
    const ObsData& o = raw->obs.data[0];
    // 20000126.4 / 299792.458 is about 66.7, so 66 whole milliseconds. The 3 m between the rover's
    // range and the sent one does not change that count.
    const double ms = 66 * kRms;  // whole light-milliseconds of the rover range
    EXPECT_DOUBLE_EQ(ms, 19786302.228);
    // Rounding to an eighth of a wavelength is off by at most half an eighth.
    EXPECT_NEAR(o.range[0], full, kLam1 / 16);
    // Repeats the message's path: the part below one millisecond, rounded to eighths of a
    // wavelength, with the whole milliseconds added back.
    double l1 = std::round(std::fmod(full, kRms) / kLam1 * 8) * 0.125 * kLam1 + ms;
    EXPECT_DOUBLE_EQ(o.range[0], l1);
    // The message sends carrier minus code, so the restored L1 range, in cycles of the band, is
    // added to each phase. The L2 range is likewise sent as an offset from L1.
    EXPECT_DOUBLE_EQ(o.phase[0], 0.5 + l1 / kLam1);
    EXPECT_DOUBLE_EQ(o.range[1], 1.5 + l1);
    EXPECT_DOUBLE_EQ(o.phase[1], -2.0 + l1 / 0.24421021342456825);
    EXPECT_EQ(timediff(o.time, roverTime), 0.5);
    // Type 4 at 0.504 s of its 4-s period, referenced to the last type 0.
    roverTime = timeadd(roverTime, 0.5);
    RoverObs later(5, roverTime, full);
    update_cmr(raw.get(), rover.svr, &later.set);
    ASSERT_EQ(Feed(raw.get(), 14, p[1]), 1);
    // 2560 / 256 = 10 cycles on top of the phase of the last type 0 message. Type 4 carries no
    // code, so the range below is the earlier one again.
    EXPECT_DOUBLE_EQ(raw->obs.data[0].phase[0], 0.5 + l1 / kLam1 + 10.0);
    EXPECT_DOUBLE_EQ(raw->obs.data[0].range[0], l1);
    // Epoch 126 * 4 ms = 0.504 s, and the rover now stands at 0.5 s of the same 4-s period.
    EXPECT_NEAR(timediff(raw->obs.data[0].time, roverTime), 0.004 - 0.5 + 0.5, 1e-9);
}

// The epoch sits in the middle of its 240-s period, so all four rover times fall in the same
// period and the age limit alone decides.
TEST(CmrObs, SixtySecondRule) {
    const struct {
        double roverOffset;  // rover time relative to the message epoch
        int result;
    } cases[] = {{-59.0, 1}, {59.0, 1}, {-61.0, 0}, {61.0, 0}};
    for (const auto& c : cases) {
        RawPtr raw = MakeRaw(14);
        Rover rover;
        GnssTime base = gpst2time(2300, 345600.0 + 120.0);
        RoverObs obs(5, timeadd(base, c.roverOffset), 2.0e7);
        update_cmr(raw.get(), rover.svr, &obs.set);
        std::vector<Frame> p =
            TPack(R"([{"kind":"cmr","type":0,"epoch_ms":120000,"sats":[{"prn":5,"range":20000000.0}]}])");
        EXPECT_EQ(Feed(raw.get(), 14, p[0]), c.result) << c.roverOffset;
        if (c.result) {
            // The time comes from the message's epoch; the rover's only picks the period, so its
            // offset leaves no trace.
            EXPECT_EQ(timediff(raw->obs.data[0].time, base), 0.0);
        }
    }
}

TEST(CmrObs, GlonassWavelengthFromTheEphemeris) {
    RawPtr raw = MakeRaw(14);
    int sat = satno(SYS_GLO, 4);
    // Slot 4's record is put in entry 0 on purpose of the lookup: it is found by its satellite
    // number, not by its position in the array.
    raw->nav.geph[0].sat = sat;
    raw->nav.geph[0].frequency = 2;
    // GLONASS L1 depends on the frequency number: 1602 + 2 * 0.5625 = 1603.125 MHz, about 0.187005
    // m. Eighths of that wavelength turn 12 m into 513 steps, about 11.992 m.
    double lam1 = 299792458.0 / (1602.0e6 + 2 * 562.5e3);
    std::vector<Frame> p =
        TPack(R"([{"kind":"cmr","type":3,"epoch_ms":5000,"sats":[
        {"prn":4,"range":12.0,"lam":)" +
              std::to_string(lam1) + R"(,"quality":3,"l2":{"offset":1,"code_bit":1,"quality":3}},
        {"prn":6,"range":1.0}]}])");
    ASSERT_EQ(Feed(raw.get(), 14, p[0]), 1);
    ASSERT_EQ(raw->obs.count, 1);  // slot 6 has no frequency: dropped
    const ObsData& o = raw->obs.data[0];
    EXPECT_EQ(o.sat, sat);
    EXPECT_NEAR(o.range[0], 12.0, lam1 / 16);
    EXPECT_EQ(o.snr[0], 34 * 4);
    // The same quality 3 gives 34 on L1 and 12 on L2, so the bands do not share a scale here.
    EXPECT_EQ(o.snr[1], 12 * 4);
    EXPECT_EQ(o.code[1], 14);  // 2C
    EXPECT_EQ(o.lli[1], 0);
}

// Byte input whole, in random splits through the file input, with garbage
// between packets: the same results and the same records.
TEST(CmrStream, ByteAndFileInputsAgree) {
    std::vector<Frame> p = TPack(R"([
        {"kind":"cmr2","station":2,"text":"STREAM"},
        {"kind":"cmr","type":0,"station":2,"epoch_ms":7000,"sats":[{"prn":1,"range":9,"cmc":1},{"prn":2,"range":3}]},
        {"kind":"cmrplus","station":2,"page":5,"subs":[{"type":1,"receiver":63,"antenna":99}]},
        {"kind":"cmr1","station":2,"x":1,"y":2,"z":3}])");
    // Holds a start with zero length and a lone start byte, so the decoder has to give up false
    // starts without losing the packet right behind them.
    Frame garbage = {0x02, 0x00, 0x93, 0x00, 0x02, 0x55, 0x03, 0xFF};
    Frame all;
    for (const Frame& f : p) {
        all.insert(all.end(), garbage.begin(), garbage.end());
        all.insert(all.end(), f.begin(), f.end());
    }
    std::vector<int> want{5, 1, 0, 5, 5};
    // The CMR+ message spans two pages and its first gives 0. The stream helpers leave out zeros,
    // so that entry is removed to match.
    want.erase(want.begin() + 2);
    // Two separate states, so that neither input path can profit from what the other has already
    // decoded.
    RawPtr a = MakeRaw(14), b = MakeRaw(14);
    EXPECT_EQ(FeedAll(a.get(), 14, all), want);
    EXPECT_EQ(FileAll(b.get(), 14, all), want);
    for (RawState* r : {a.get(), b.get()}) {
        EXPECT_STREQ(r->station.name, "STREAM");
        EXPECT_STREQ(r->station.receiverType, "TRIMBLE NETR8");
        EXPECT_STREQ(r->station.antennaDescriptor, "NOV503+CR       SPKE");
        EXPECT_EQ(r->station.referencePosition[1], 2.0);
        // The station packets after the observation message leave its two records in place.
        EXPECT_EQ(r->obs.count, 2);
    }
}

}  // namespace
