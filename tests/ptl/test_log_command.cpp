// The LOG, UNLOG and UNLOGALL parsers and the input sentence readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/log_command.h"
#include "ptl/rnss_input.h"

namespace {

// Keeps everything one parse gives back, so a test can check the return code, the request and the
// error text together. The text is a copy because the parser writes into a buffer that is local to
// Log.
struct Parsed {
    int result;
    LogRequest req;
    std::string error;
};

// Wraps the arguments into a whole command line, so "BESTPOSA" reaches the parser as "LOG
// BESTPOSA" plus CR and LF. The request starts zeroed and the error buffer empty, so an expected
// empty error also covers a parser that writes no text at all.
Parsed Log(const std::string& args) {
    std::string line = "LOG " + args + "\r\n";
    Parsed p{};
    char err[kNvtErrorText] = "";
    // The length counts the CR and LF but not the terminating zero.
    p.result = NVTGetLOG(line.c_str(), static_cast<int>(line.size()), &p.req, err);
    p.error = err;
    return p;
}

// Each row pairs the arguments with the full request expected from them, defaults included. Lower
// case words parse like upper case ones, and in "BESTPOSA ONMARK 5 extra" the words after the
// trigger leave the request unchanged: its period stays 0.
TEST(LogParser, AcceptedRequests) {
    struct Case {
        const char* args;
        // In these rows kind is 27 when a port word precedes the log name and -1 when none does,
        // so "COM GPGGA" gives port 0 with kind 27. The format cannot be read off the last letter:
        // BESTPOSA gives 1, BESTPOSB 2 and BESTPOS 0, yet GPGGA gives 0 and BESTUTMN gives 2.
        int port, kind, row, format, trigger;
        double period, offset;
        int hold;
    } cases[] = {
        {"BESTPOSA", 0, -1, 104, 1, kTrigOnce, 0, 0, 0},
        {"bestposa ontime 1", 0, -1, 104, 1, kTrigOnTime, 1, 0, 0},
        {"BESTPOSB ONTIME 1", 0, -1, 104, 2, kTrigOnTime, 1, 0, 0},
        {"BESTPOS", 0, -1, 104, 0, kTrigOnce, 0, 0, 0},
        {"BESTUTMN", 0, -1, 151, 2, kTrigOnce, 0, 0, 0},
        {"TRACKSTATA", 0, -1, 83, 1, kTrigOnce, 0, 0, 0},
        {"TRACKSTATB_2", 0, -1, 88, 2, kTrigOnce, 0, 0, 0},
        {"RANGEB_1", 0, -1, 78, 2, kTrigOnce, 0, 0, 0},
        {"KXCONFIGA", 0, -1, 137, 1, kTrigOnce, 0, 0, 0},
        {"SATVIS2B ONTIME 10", 0, -1, 108, 2, kTrigOnTime, 10, 0, 0},
        {"SATVIS2A ONTIME 5", 0, -1, 107, 1, kTrigOnTime, 5, 0, 0},
        {"COM2 GPGGA ONTIME 0.5", 2, 27, 0, 0, kTrigOnTime, 0.5, 0, 0},
        {"COM1 BESTPOSA ONTIME 1 0.5 hold", 1, 27, 104, 1, kTrigOnTime, 1, 0.5, 1},
        {"BESTPOSA ONTIME 1 0 NOHOLD", 0, -1, 104, 1, kTrigOnTime, 1, 0, 0},
        {"COM GPGGA", 0, 27, 0, 0, kTrigOnce, 0, 0, 0},
        {"VERSIONA ONTIME 2 1", 0, -1, 99, 1, kTrigOnTime, 2, 1, 0},
        {"GPSEPHEMA ONCHANGED", 0, -1, 44, 1, kTrigOnChanged, 0, 0, 0},
        {"BESTPOSA ONMARK 5 extra", 0, -1, 104, 1, kTrigOnMark, 0, 0, 0},
        {"BESTPOSA ONTIME 65.535", 0, -1, 104, 1, kTrigOnTime, 65.535, 0, 0},
        {"ICOMCONFIGA", 0, -1, 182, 1, kTrigOnce, 0, 0, 0},
        {"ALL", 0, -1, 337, 1, kTrigOnce, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p = Log(c.args);
        SCOPED_TRACE(c.args);
        // A refused row ends the whole test, since its request would not be worth comparing. The
        // EXPECT lines below go on, so one row can report several wrong fields.
        ASSERT_EQ(p.result, eNvtOK) << p.error;
        EXPECT_EQ(p.req.port, c.port);
        EXPECT_EQ(p.req.kind, c.kind);
        EXPECT_EQ(p.req.logIndex, c.row);
        EXPECT_EQ(p.req.format, c.format);
        EXPECT_EQ(p.req.trigger, c.trigger);
        EXPECT_DOUBLE_EQ(p.req.period, c.period);
        EXPECT_DOUBLE_EQ(p.req.offset, c.offset);
        EXPECT_EQ(p.req.hold, c.hold);
    }
}

// These words select a group through kind, and the result is -1 in every row even though kind is
// filled in. The return value alone therefore does not tell that a group was recognised.
// REFSTATION with no trigger word leaves trigger at -1, while ONCE gives 4.
TEST(LogParser, GroupsAndTheirWords) {
    struct Case {
        const char* args;
        int result, kind, port, trigger;
    } cases[] = {
        {"PJKPARA", -1, 1, 0, 0},           {"COMCONFIG", -1, 2, 0, 0},
        {"nmeatalker extra", -1, 26, 0, 0}, {"RTCMPTLOUT", -1, 28, 0, 0},
        {"RTCMPTLOUT COM3", -1, 28, 3, 0},  {"REFSTATION", -1, 29, 0, -1},
        {"REFSTATION ONCE", -1, 29, 0, 4},  {"REFSTATIONINFO ONCHANGED", -1, 30, 0, 1},
    };
    for (const Case& c : cases) {
        Parsed p = Log(c.args);
        SCOPED_TRACE(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.req.kind, c.kind);
        EXPECT_EQ(p.req.port, c.port);
        EXPECT_EQ(p.req.trigger, c.trigger);
    }
}

// Error texts are compared whole, so rewording a message breaks its row. An empty text is itself
// expected for "COM1", "NULL" and "REFSTATION ONTIME". The period limits are tight: 65.535 is
// accepted above, 65.536 is refused here. An offset equal to the period is refused too, and nan
// gets the plain "Invalid Log Period" or "Invalid Log Offset" text.
TEST(LogParser, Refusals) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"", "Missing Message Field"},
        {"COM1,BESTPOSA", "Invalid Message Field"},
        {"FOO", "Invalid Message Field"},
        {"COM1", ""},
        {"COM1 FOO", "Invalid Message Field"},
        {"NULL", ""},
        {"REFSTATION ONTIME", ""},
        {"RTCMPTLOUT XCOM", "Invalid Com Number"},
        {"BESTPOSA SOMETIMES", "Invalid Log Trigger"},
        {"BESTPOSA ONCHANGED", "Trigger ONCHANGED not valid for this log"},
        {"BESTPOSA ONNEW", "Trigger ONNEW not valid for this log"},
        {"GPSEPHEMA ONNEXT", "Trigger ONNEXT not valid for this log"},
        {"VERSION ONNEXT", "Trigger ONNEXT not valid for this log"},
        {"VERSION ONCHANGED", "Trigger ONCHANGED not valid for this log"},
        {"BESTPOSA ONTIME", "Missing Log Period"},
        {"BESTPOSA ONTIME 0", "Invalid Log Period,it should be positive"},
        {"BESTPOSA ONTIME -1", "Invalid Log Period,it should be positive"},
        {"BESTPOSA ONTIME abc", "Invalid Log Period,it should be positive"},
        {"BESTPOSA ONTIME 0.002", "Invalid Log Period"},
        {"BESTPOSA ONTIME 65.536", "Invalid Log Period"},
        {"BESTPOSA ONTIME 100000", "Invalid Log Period"},
        {"BESTPOSA ONTIME nan", "Invalid Log Period"},
        {"BESTPOSA ONTIME inf", "Invalid Log Period"},
        {"VERSIONA ONTIME 0.5", "Invalid Log Period,period>=1 for polled message"},
        {"SATVIS2B ONTIME 5", "Invalid Log Period,min period is 10s in SATVIS2B"},
        {"BESTPOSA ONTIME 1 1", "Invalid Log Offset,it should be smaller than period"},
        {"BESTPOSA ONTIME 1 -0.1", "Invalid Log Offset,it should be positive"},
        {"BESTPOSA ONTIME 60 nan", "Invalid Log Offset"},
        {"VERSIONA ONTIME 2 1.5", "Invalid Log Offset,it should be an integer for polled message"},
        {"BESTPOSA ONTIME 1 0.5 KEEP", "Invalid Log Hold"},
    };
    for (const Case& c : cases) {
        Parsed p = Log(c.args);
        EXPECT_EQ(p.result, eNvtERR) << c.args;
        EXPECT_EQ(p.error, c.error) << c.args;
    }
    // Starting from "x" shows that the parser itself empties the error text when the line is null.
    char err[kNvtErrorText] = "x";
    LogRequest r;
    EXPECT_EQ(NVTGetLOG(nullptr, 5, &r, err), eNvtERR);
    EXPECT_STREQ(err, "");
}

TEST(LogParser, MillisecondsRoundToTheNearest) {
    EXPECT_EQ(NVTSecondsToMs(2.01), 2010);  // truncating 2.01 x 1,000 gives 2,009
    EXPECT_EQ(NVTSecondsToMs(0.5), 500);
    EXPECT_EQ(NVTSecondsToMs(65.535), 65535);
    EXPECT_EQ(NVTSecondsToMs(0), 0);
    // Counts the exact conversions and checks the total once, so a rounding mistake gives one
    // failure instead of thousands.
    int exact = 0;
    for (int ms = 1; ms <= 65535; ++ms) {
        char word[32];
        // The zero padding matters: 2010 ms must become "2.010", where a plain %d would give
        // "2.10".
        std::snprintf(word, sizeof word, "%d.%03d", ms / 1000, ms % 1000);
        exact += NVTSecondsToMs(std::strtod(word, nullptr)) == ms;
    }
    EXPECT_EQ(exact, 65535) << "every three-decimal period keeps its milliseconds";
}

// The configuration file saves a subscription as the log name, the trigger and,
// for ONTIME, period, offset and HOLD or NOHOLD, and replays it as "LOG %s\r\n".
TEST(LogParser, SavedSubscriptionsParseBack) {
    // Period and offset are in milliseconds here, while the parsed request holds seconds.
    struct Saved {
        int row, format, trigger, period, offset, hold;
    } subs[] = {
        {104, 1, kTrigOnTime, 2010, 500, 1},    {104, 2, kTrigOnce, 0, 0, 0},
        {104, 0, kTrigOnTime, 65535, 65534, 0}, {151, 2, kTrigOnTime, 3, 0, 0},
        {83, 1, kTrigOnNext, 0, 0, 0},          {0, 0, kTrigOnTime, 100, 50, 1},
        {44, 1, kTrigOnChanged, 0, 0, 0},       {99, 0, kTrigOnTime, 5000, 2000, 0},
        {292, 1, kTrigOnTime, 1000, 0, 0},
    };
    for (const Saved& s : subs) {
        char value[256];
        // The returned length is the place where the ONTIME part is appended, over the terminating
        // zero.
        int n = std::snprintf(value, sizeof value, "%s %s", GetCOMType(s.row, s.format),
                              GetCOMTrigger(s.trigger));
        // Only ONTIME carries numbers. The first row's 2010 and 500 are written as 2.010 and 0.500
        // and must come back as the same milliseconds.
        if (s.trigger == kTrigOnTime)
            std::snprintf(value + n, sizeof value - n, " %.3f %.3f %s", s.period / 1000.0, s.offset / 1000.0,
                          GetCOMHold(s.hold));
        // The value has at most 255 characters, so with "LOG ", CR, LF and the terminating zero it
        // needs 262 bytes at most.
        char line[300];
        std::snprintf(line, sizeof line, "LOG %s\r\n", value);
        LogRequest r;
        char err[kNvtErrorText] = "";
        ASSERT_EQ(NVTGetLOG(line, static_cast<int>(std::strlen(line)), &r, err), eNvtOK) << line << err;
        EXPECT_EQ(r.logIndex, s.row) << line;
        EXPECT_EQ(r.format, s.format) << line;
        EXPECT_EQ(r.trigger, s.trigger) << line;
        // Comparing whole milliseconds shows that three decimals in the text are enough to restore
        // the saved setting.
        EXPECT_EQ(NVTSecondsToMs(r.period), s.period) << line;
        EXPECT_EQ(NVTSecondsToMs(r.offset), s.offset) << line;
        EXPECT_EQ(r.hold, s.hold) << line;
    }
}

TEST(LogParser, UnlogAndUnlogAll) {
    char err[kNvtErrorText];
    LogRequest r;
    // Clears the error text before each call, so a checked message belongs to that call. The
    // request is shared between calls and is not reset.
    auto unlog = [&](const char* line) {
        err[0] = 0;
        return NVTGetUNLOG(line, static_cast<int>(std::strlen(line)), &r, err);
    };
    EXPECT_EQ(unlog("UNLOG BESTPOSB\r\n"), eNvtOK);
    EXPECT_EQ(r.logIndex, 104);
    EXPECT_EQ(r.format, 2);
    EXPECT_EQ(r.kind, -1);
    EXPECT_EQ(unlog("UNLOG COM3 gpgga\r\n"), eNvtOK);
    EXPECT_EQ(r.port, 3);
    EXPECT_EQ(r.kind, 27);
    EXPECT_EQ(r.logIndex, 0);
    EXPECT_EQ(unlog("UNLOG\r\n"), eNvtERR);
    EXPECT_STREQ(err, "Missing Message Field");
    // A port without a log name counts as a missing field here, whereas the LOG parser refuses
    // "COM1" with an empty text.
    EXPECT_EQ(unlog("UNLOG COM3\r\n"), eNvtERR);
    EXPECT_STREQ(err, "Missing Message Field");
    // PJKPARA is a group word for the LOG parser, but UNLOG does not take it.
    EXPECT_EQ(unlog("UNLOG PJKPARA\r\n"), eNvtERR);
    EXPECT_STREQ(err, "Invalid Message Field");

    // Starting at -1 makes the zeros expected after a bare UNLOGALL prove that the parser wrote
    // all three outputs.
    int port = -1, held = -1, named = -1;
    auto all = [&](const char* line) {
        err[0] = 0;
        return NVTGetUNLOGALL(line, static_cast<int>(std::strlen(line)), &port, &held, err, &named);
    };
    EXPECT_EQ(all("UNLOGALL\r\n"), eNvtOK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(named, 0);
    EXPECT_EQ(all("UNLOGALL COM1 true\r\n"), eNvtOK);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(held, 1);
    // THISPORT gives port 0, the same as naming no port, so named is what tells the two apart.
    EXPECT_EQ(all("UNLOGALL THISPORT\r\n"), eNvtOK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(named, 1);
    // The port word may be left out: a first word of FALSE is taken as the hold word.
    EXPECT_EQ(all("UNLOGALL FALSE\r\n"), eNvtOK);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(all("UNLOGALL MAYBE\r\n"), eNvtERR);
    EXPECT_STREQ(err, "Invalid Log Hold");
}

// Frames a body as an input sentence. The checksum is the XOR of the characters between "$" and
// "*", so "AB" gives 41 xor 42 = 03 and the sentence "$AB*03" with CR and LF.
std::string Sentence(const std::string& body) {
    unsigned x = 0;
    // The cast keeps a negative char from spreading into the high bits, so the sum always fits two
    // hex digits and tail.
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

TEST(RnssInput, FrameIdHeadAndCtr) {
    EXPECT_EQ(PtlRN_GetFrameID(Sentence("GPCTR,10,1,0").c_str()), 0);
    // The two characters before CTR do not matter, and neither does the case.
    EXPECT_EQ(PtlRN_GetFrameID(Sentence("xxctr,10,1,0").c_str()), 0);
    EXPECT_EQ(PtlRN_GetFrameID(Sentence("GPGGA,1").c_str()), -7);
    EXPECT_EQ(PtlRN_GetFrameID("$GP"), 1) << "characters past the end count as zero bytes";
    EXPECT_EQ(PtlRN_GetFrameID("$GPC"), -7);
    EXPECT_EQ(PtlRN_GetFrameID(nullptr), -1);
    EXPECT_STREQ(PtlRN_GetSentHead(0), "CTR");
    EXPECT_STREQ(PtlRN_GetSentHead(-7), "UnKnown");
    EXPECT_STREQ(PtlRN_GetSentHead(3), "UnKnown");
    const char* a = PtlRN_GetSentHead(0);
    const char* b = PtlRN_GetSentHead(0);
    // With char pointers EXPECT_EQ compares the addresses, not the texts.
    EXPECT_EQ(a, b) << "a constant text, no shared buffer written per call";

    CtrRecord r{};
    std::string s = Sentence("GPCTR,10,1,2.5");
    EXPECT_EQ(PtlRN_GetCTR(s.c_str(), static_cast<int>(s.size()), &r), 0);
    EXPECT_EQ(r.mode, 10u);
    EXPECT_EQ(r.subMode, 1u);
    EXPECT_DOUBLE_EQ(r.value, 2.5);
    s = Sentence("GPCTR,10,1");
    EXPECT_EQ(PtlRN_GetCTR(s.c_str(), static_cast<int>(s.size()), &r), -1);
    // All three values are present, but the extra 1,100 zeros make the sentence too long. That has
    // its own code, -5, apart from the -1 for a missing value.
    std::string big = Sentence("GPCTR,10,1,0," + std::string(1100, '0'));
    EXPECT_EQ(PtlRN_GetCTR(big.c_str(), static_cast<int>(big.size()), &r), -5);
    EXPECT_EQ(PtlRN_GetCTR(nullptr, 5, &r), -1);
    EXPECT_EQ(PtlRN_GetCTR(s.c_str(), 5, nullptr), -1);
}

}  // namespace
