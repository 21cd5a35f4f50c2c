// Tersus logs: the OEM4 frame with Tersus's own signal table, priorities and
// message set; each difference from OEM4 as its own case.
#include <cmath>
#include <map>

#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/raw_codes.h"
#include "rcv/tersus.h"

namespace {

// Checks the Tersus decoder from frame to stored values. Small builders describe a log as JSON,
// Pack1 turns it into a frame, and Feed runs the frame through a decoder state and returns its
// result code. Status and Rec describe one tracked signal and Range wraps such records into an
// observation log; GpsEph and Msg do the same for the other logs. Result 1 means an epoch in obs,
// 2 a stored ephemeris, 9 ionosphere and UTC data, 0 nothing to report and -1 a refused message. A
// state keeps what earlier frames stored, so cases that need a fresh start make their own.
constexpr uint32_t kLocked = 0x1C00;

// Packs the signal number from bit 21 and the system from bit 16 above the tracking flags. Signal
// 9 of system 0 gives 9 << 21 | 0x1C00 = 0x1201C00. A system of 32 or more would spill into the
// signal number.
uint32_t Status(int sys, int sig, uint32_t flags = kLocked) {
    return static_cast<uint32_t>(sig) << 21 | static_cast<uint32_t>(sys) << 16 | flags;
}

// The lock time, sd, q22 and q23 are nonzero on purpose: ObservationDifferences expects zeros in
// the decoded fields, which proves something only if the frame carried other values.
std::string Rec(int prn, uint32_t status, int glofreq = 0) {
    return Js()
        .n("prn", prn)
        .n("glofreq", glofreq)
        .n("psr", 2.2e7)
        .n("adr", -1.1e8)
        .n("adrsd", 0.1)
        .n("dopp", 321.5)
        .n("cn0", 40)
        .n("locktime", 60)
        .n("status", status)
        .n("sd", 0x30)
        .n("q22", 7)
        .n("q23", 8)
        .str();
}

std::string Range(const char* log, const std::vector<std::string>& recs, int msgtype = 0, int ms = 1000) {
    return Js()
        .s("log", log)
        .n("week", 2300)
        .n("ms", ms)
        .n("msgtype", msgtype)
        .raw("records", JsList(recs))
        .str();
}

// Each row names a signal by the log's own system and signal numbers and gives the slot it must
// land in. The log's PRNs are offset for some systems: GLONASS 38 becomes slot 1 (38 - 37) and
// BeiDou 170 becomes 10 (170 - 160).
TEST(Tersus, SignalTableAndPriorities) {
    struct Case {
        const char* opt;
        int sys, sig, prn;
        int wantSys, wantPrn;
        uint8_t code;
        int slot;  // -1 skipped
    } cases[] = {
        {"", 0, 0, 4, SYS_GPS, 4, kCode1C, 0},
        {"", 0, 5, 4, 0, 0, 0, -1},  // 1P dropped without -GL1P
        {"-GL1P", 0, 5, 4, SYS_GPS, 4, kCode1P, 0},
        {"-GL1P", 0, 0, 4, 0, 0, 0, -1},
        {"", 0, 9, 4, SYS_GPS, 4, kCode2D, 1},
        {"", 0, 17, 4, 0, 0, 0, -1},  // 2X dropped without -GL2X
        {"-GL2X", 0, 17, 4, SYS_GPS, 4, kCode2X, 1},
        {"-GL2X", 0, 9, 4, 0, 0, 0, -1},
        {"", 0, 14, 4, SYS_GPS, 4, kCode5Q, 2},
        {"", 0, 16, 4, 0, 0, 0, -1},  // no L1C in Tersus's table
        {"", 1, 0, 38, SYS_GLO, 1, kCode1C, 0},
        {"", 1, 1, 38, 0, 0, 0, -1},  // 2C dropped without -RL2C
        {"-RL2C", 1, 1, 38, SYS_GLO, 1, kCode2C, 1},
        {"-RL2C", 1, 5, 38, 0, 0, 0, -1},
        {"", 1, 5, 38, SYS_GLO, 1, kCode2P, 1},
        {"", 1, 6, 38, 0, 0, 0, -1},
        {"", 2, 6, 133, SYS_SBS, 133, kCode5I, 2},
        {"", 3, 2, 9, SYS_GAL, 9, kCode1C, 0},
        {"", 3, 1, 9, 0, 0, 0, -1},  // 1B dropped without -EL1B
        {"-EL1B", 3, 1, 9, SYS_GAL, 9, kCode1B, 0},
        {"-EL1B", 3, 2, 9, 0, 0, 0, -1},
        {"", 3, 12, 9, SYS_GAL, 9, kCode5Q, 2},
        {"", 3, 17, 9, 0, 0, 0, -1},  // 7Q always dropped
        {"-EL1B", 3, 17, 9, 0, 0, 0, -1},
        {"-EL1B", 3, 20, 9, 0, 0, 0, -1},
        {"", 4, 0, 161, SYS_CMP, 1, kCode1I, 0},
        {"", 4, 4, 170, SYS_CMP, 10, kCode1I, 0},
        {"", 4, 5, 161, SYS_CMP, 1, kCode7I, 1},
        {"", 4, 21, 161, SYS_CMP, 1, kCode6I, 2},
        {"", 4, 2, 161, 0, 0, 0, -1},
        {"", 4, 0, 1, 0, 0, 0, -1},  // PRN 1 - 160: unknown
        {"", 5, 0, 193, SYS_QZS, 193, kCode1C, 0},
        {"", 6, 0, 4, 0, 0, 0, -1},  // no NavIC
    };
    for (const Case& c : cases) {
        for (const char* log : {"RANGEB", "RANGECMPB"}) {
            // A new state for each case and log, so that neither options nor observations of the
            // case before can reach this one.
            RawPtr raw = MakeRaw(15, c.opt);
            // The result is 1 even when the single record is skipped. A dropped signal therefore
            // shows only as an empty epoch, which is why the count is checked next.
            ASSERT_EQ(Feed(raw.get(), 15, Pack1(Range(log, {Rec(c.prn, Status(c.sys, c.sig))}))), 1);
            std::string what =
                std::string(log) + " " + c.opt + " " + std::to_string(c.sys) + "/" + std::to_string(c.sig);
            if (c.slot < 0) {
                EXPECT_EQ(raw->obs.count, 0) << what;
                continue;
            }
            ASSERT_EQ(raw->obs.count, 1) << what;
            EXPECT_EQ(raw->obs.data[0].sat, satno(c.wantSys, c.wantPrn)) << what;
            EXPECT_EQ(raw->obs.data[0].code[c.slot], c.code) << what;
        }
    }
}

TEST(Tersus, ObservationDifferences) {
    // Every format is decoded (ASCII bit set), no antenna selection; only the
    // values are stored, not lock time, status, quality bytes or channel.
    for (const char* log : {"RANGEB", "RANGECMPB"}) {
        RawPtr raw = MakeRaw(15);
        // The second record is GLONASS PRN 40, so slot 40 - 37 = 3, with the channel sent as 4,
        // which stands for 4 - 7 = -3.
        ASSERT_EQ(Feed(raw.get(), 15,
                       Pack1(Range(log, {Rec(5, Status(0, 0)), Rec(40, Status(1, 0), 7 - 3)}, 0x11))),
                  1)
            << log;
        ASSERT_EQ(raw->obs.count, 2);
        const ObsData& o = raw->obs.data[0];
        EXPECT_EQ(o.range[0], 2.2e7);
        EXPECT_FLOAT_EQ(o.doppler[0], 321.5f);
        // 40 dB-Hz is stored in quarters of a dB-Hz: 40 * 4 = 160.
        EXPECT_EQ(o.snr[0], 160);
        EXPECT_EQ(o.lockTime[0], 0.0f) << log;
        EXPECT_EQ(o.trackStatus[0], 0u) << log;
        EXPECT_EQ(o.trackByteA[0], 0) << log;
        EXPECT_EQ(o.trackByteB[0], 0) << log;
        EXPECT_EQ(raw->obs.data[1].gloChannel, 0) << log;
        // RANGEB notes the GLONASS channel in the ephemeris slot, RANGECMPB does not
        bool rangeb = std::string(log) == "RANGEB";
        // Index 2 is GLONASS slot 3. The state is new for each log, so a zero here shows that
        // RANGECMPB itself left the entry alone.
        EXPECT_EQ(raw->nav.geph[2].sat, rangeb ? satno(SYS_GLO, 3) : 0) << log;
        EXPECT_EQ(raw->nav.geph[2].frequency, rangeb ? -3 : 0) << log;
        // a GLONASS record without the parity-known bit is skipped
        RawPtr r2 = MakeRaw(15);
        // 0x1400 is kLocked without 0x0800, the parity-known bit. The message still counts as an
        // epoch, with nothing in it.
        ASSERT_EQ(Feed(r2.get(), 15, Pack1(Range(log, {Rec(40, Status(1, 0, 0x1400))}))), 1);
        EXPECT_EQ(r2->obs.count, 0) << log;
    }
    RawPtr raw = MakeRaw(15);
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Js().s("log", "ANY").n("id", 1047).n("week", 2300).str())), 0);
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Js().s("log", "ANY").n("id", 83).n("week", 2300).str())), 0);
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Js().s("log", "ANY").n("id", 42).n("week", 2300).str())), 0);
    // The same id gives 0 a few lines above, so the -1 here comes from the broken CRC and not from
    // the message type.
    EXPECT_EQ(Feed(raw.get(), 15,
                   Pack1(Js().s("log", "ANY").n("id", 1047).n("week", 2300).raw("crc_ok", "false").str())),
              -1);
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Js().s("log", "RANGEB").n("week", 0).str())),
              -1);  // week 0 in the header
}

// PRN 0x10009 has a bit set above the low 16. Week 1276 and the full week 2300 both leave 252 when
// divided by 1024, so the decoder has to restore the full week from the message time.
std::map<std::string, double> GpsEph(double toe, int iode1, int iode2) {
    return {{"prn", 0x10000 + 9},  {"tow", 345618.0}, {"health", 0x1234}, {"iode1", iode1}, {"iode2", iode2},
            {"week", 2300 - 1024}, {"toe", toe},      {"A", 26560000.0},  {"e", 0.01},      {"i0", 0.96},
            {"M0", 1.0},           {"iodc", 300},     {"toc", toe},       {"af0", 1e-5},    {"ura", 2.0}};
}

// The map hands its fields over in alphabetical order, not in the order of the message, so they
// have to be placed by name.
std::string Msg(const char* log, int ms, const std::map<std::string, double>& f) {
    Js j;
    for (auto& [k, v] : f) j.n(k.c_str(), v);
    return Js().s("log", log).n("week", 2300).n("ms", ms).raw("fields", j.str()).str();
}

TEST(Tersus, Ephemerides) {
    RawPtr raw = MakeRaw(15);
    raw->outtype = 1;
    Frame fr = Pack1(Msg("GPSEPHEM", 345618000, GpsEph(352800, 40, 40)));
    ASSERT_EQ(Feed(raw.get(), 15, fr), 2);
    EXPECT_NE(std::string(raw->msgtype).find("TERSUS   7 ( 252): msg=0 "), std::string::npos) << raw->msgtype;
    EXPECT_NE(std::string(raw->msgtype).find(" prn=  9"), std::string::npos) << raw->msgtype;
    const Ephemeris& e = raw->nav.eph[8];
    EXPECT_EQ(e.sat, 9);  // only the low 16 bits of the PRN
    EXPECT_EQ(e.health, 0x1234);
    EXPECT_EQ(e.week, 2300);  // 10-bit week made full
    EXPECT_EQ(e.fitInterval, 0.0);
    EXPECT_EQ(Gpst(e.ttr), 345618.0);
    // The same frame again gives 0 instead of 2, so an unchanged ephemeris is not reported twice.
    EXPECT_EQ(Feed(raw.get(), 15, fr), 0);
    // Only the second issue number differs, 41 against 40. An ephemeris whose two copies disagree
    // is refused.
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Msg("GPSEPHEM", 345618000, GpsEph(352800, 40, 41)))), -1);
    // toe more than half a week before the message time: next week
    RawPtr r2 = MakeRaw(15);
    // The message time is 604000 s and toe is 7200 s, which lies 596800 s earlier in the same
    // week. That is more than the half week of 302400 s, so toe belongs to week 2301.
    ASSERT_EQ(Feed(r2.get(), 15, Pack1(Msg("GPSEPHEM", 604000000, GpsEph(7200, 41, 41)))), 2);
    int week;
    EXPECT_EQ(Gpst(r2->nav.eph[8].toe, &week), 7200.0);
    EXPECT_EQ(week, 2301);
    EXPECT_EQ(r2->nav.eph[8].week, 2301);
    // Seen from toe in week 2301, 345618 s of week 2300 is 266382 s away, while the same time in
    // week 2301 would be 338418 s away and so outside the half week.
    EXPECT_EQ(Gpst(r2->nav.eph[8].ttr, &week), 345618.0);
    EXPECT_EQ(week, 2300);  // the log's time of week within half a week of toe

    // BeiDou: PRN reduced by 160
    std::map<std::string, double> b = {
        {"prn", 163}, {"week", 944}, {"aode", 5}, {"toe", 3600}, {"sqrtA", 5282.6}};
    // BeiDou weeks start 1356 weeks after GPS weeks, so 944 is GPS week 2300. PRN 163 becomes
    // satellite 3, and the issue number in the text is aode.
    ASSERT_EQ(Feed(raw.get(), 15, Pack1(Msg("BDSEPHEMERIS", 1000, b))), 2);
    EXPECT_EQ(raw->ephsat, satno(SYS_CMP, 3));
    EXPECT_NE(std::string(raw->msgtype).find(" prn=  3 iod=  5 toes=  3600"), std::string::npos)
        << raw->msgtype;
    // Without the offset of 160 the PRN names no BeiDou satellite, so the whole message is
    // refused.
    b["prn"] = 3;
    EXPECT_EQ(Feed(raw.get(), 15, Pack1(Msg("BDSEPHEMERIS", 1000, b))), -1);
    std::map<std::string, double> g = {{"sloto", 45}, {"freqo", 7}, {"week", 2300}, {"ms", 3600000}};
    // The slot carries the same offset as the PRN in the observation logs: 45 - 37 = 8, stored at
    // index 7.
    ASSERT_EQ(Feed(raw.get(), 15, Pack1(Msg("GLOEPHEMERIS", 1000, g))), 2);
    EXPECT_EQ(raw->nav.geph[7].sat, satno(SYS_GLO, 8));
    std::map<std::string, double> i = {{"a0", 1e-8}, {"utcwn", 2300}, {"dtls", 18}};
    ASSERT_EQ(Feed(raw.get(), 15, Pack1(Msg("IONUTC", 1000, i))), 9);
    EXPECT_EQ(raw->nav.ionUtc.ionGps[0], 1e-8);
    // short frames of the four logs
    for (auto [id, minLen] : {std::pair{7, 252}, {8, 136}, {723, 172}, {1696, 224}}) {
        // Two hex digits make one byte, and the frame header takes 28 bytes. For id 7 the body is
        // 252 - 29 = 223 bytes, so header and body come to 251, one byte below the minimum.
        std::string body(2 * (minLen - 29), '0');
        EXPECT_EQ(Feed(raw.get(), 15,
                       Pack1(Js().s("log", "ANY")
                                 .n("id", id)
                                 .n("week", 2300)
                                 .raw("fields", Js().s("hex", body).str())
                                 .str())),
                  -1)
            << id;
    }
}

}  // namespace
