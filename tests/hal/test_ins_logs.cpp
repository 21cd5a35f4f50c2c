// The INS solution logs, every family in every form, byte for byte against the
// independent reader's expected frames (tests/ptl/tools/novatel_check.py, written
// from the log descriptions) on fixtures and 200 random records each; the decoders
// reading back what the encoders wrote; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "hal/output/ins_pack.h"
#include "log_header.h"
#include "ptl/novatel_oracle.h"
#include "ptl/command_tables.h"
#include "ptl/ins_logs.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "temp_dir.h"

namespace {

// Runs INS records through the pack functions in kFamilies and compares the resulting frames with
// what an independent Python reader builds from the same record. BuildAll pairs a frame with a
// one-line JSON query, Golden passes the queries to the reader, and CheckAgainstReader compares
// the two lists by index, so their order must stay the same. The other tests call encoders and
// decoders directly, for what the byte comparison does not spell out: header fields, lengths,
// read-back values and return codes on bad input.
struct Family {
    const char* log;  // the reader's name of the family
    int row;          // base row
    int shortRow;     // base row of the short form, 0 none
    int (*pack)(const InsPvaRecord*, const LogSubscription*, uint8_t*, LogHeaderInfo*);
};

// Twelve families, seven of them with a short form, give 19 rows in three forms, so one record
// yields 57 frames. The IMURATE entries share the pack functions of INSPVA and INSPVAX and differ
// only in their rows. A family added here is picked up by both reader tests, but the reader must
// know its name.
const Family kFamilies[] = {
    {"INSPOS", 190, 193, PtlNovatelPackage_INSPOS}, {"INSPOSX", 196, 0, PtlNovatelPackage_INSPOSX},
    {"INSPVA", 199, 202, PtlNovatelPackage_INSPVA}, {"IMURATEPVA", 278, 281, PtlNovatelPackage_INSPVA},
    {"INSPVAX", 205, 0, PtlNovatelPackage_INSPVAX}, {"IMURATEPVAX", 284, 0, PtlNovatelPackage_INSPVAX},
    {"INSVEL", 208, 211, PtlNovatelPackage_INSVEL}, {"INSVELX", 214, 0, PtlNovatelPackage_INSVELX},
    {"INSSPD", 217, 220, PtlNovatelPackage_INSSPD}, {"INSATT", 223, 226, PtlNovatelPackage_INSATT},
    {"INSATTX", 229, 0, PtlNovatelPackage_INSATTX}, {"INSSTDEV", 232, 235, PtlNovatelPackage_INSSTDEV},
};

// The time is that of Fixture, week second 345600.25, whatever record is packed, so header time
// and record time differ for random records.
LogHeaderInfo Header(int row, bool isShort) {
    return TestLogHeader(getComID(row),
                         {.idle = 70.0f, .seconds = 345600.25, .isShort = isShort ? uint8_t{1} : uint8_t{0}});
}

// The values are chosen to be recognisable in the output: latitude is 30 degrees and longitude 114
// degrees in radians, and resultMs 250 shows up as 00fa in text headers. The literal header
// strings in FormsNamesAndReservedField depend on them.
InsPvaRecord Fixture() {
    InsPvaRecord r{};
    r.insStatus = 3;
    r.updates = 0x0000C215;
    r.sinceSignal = 2;
    r.posType = 4;
    r.week = 2300;
    r.sow = 345600.25;
    r.undulation = -16.27;
    const double p[kPtCount] = {0.0123,
                                -0.0456,
                                1.2345,
                                3.25,
                                -4.5,
                                0.125,
                                0.5235987755982988,
                                1.9896753472735356,
                                45.678,
                                1e-3,
                                2e-3,
                                3e-3,
                                0.011,
                                0.012,
                                0.013,
                                0.021,
                                0.022,
                                0.034};
    std::memcpy(r.outputPoint, p, sizeof p);
    r.resultMs = 250;
    r.timed = 1;
    return r;
}

// Draws come from the caller's generator in a fixed order, so adding or moving one changes the
// rest of this record and the records after it.
InsPvaRecord Random(std::mt19937& g) {
    std::uniform_real_distribution<double> u(-1, 1);
    InsPvaRecord r{};
    r.insStatus = static_cast<int32_t>(g() % 11);
    r.updates = static_cast<int32_t>(g());
    r.sinceSignal = static_cast<int32_t>(g() % 5000);
    // The cast comes before the subtraction, so a remainder of 0 gives -1 rather than a huge
    // unsigned value. The range is -1 to 7, which also tries a type below the first one.
    r.posType = static_cast<int32_t>(g() % 9) - 1;
    r.week = 1800 + static_cast<int32_t>(g() % 900);
    // u + 1 lies between 0 and 2, and times 302400 it spans the 604800 seconds of a week. The
    // floor keeps whole milliseconds: a draw of 0 gives 302400.000.
    r.sow = std::floor((u(g) + 1) * 302400.0 * 1000) / 1000;
    r.undulation = u(g) * 100;
    // Elements of a braced list are evaluated left to right, so the draws land in the same slots
    // on each run.
    double p[kPtCount] = {u(g) * M_PI, u(g) * M_PI / 2, (u(g) + 1) * M_PI, u(g) * 80,  u(g) * 80,
                          u(g) * 5,    u(g) * M_PI / 2, u(g) * M_PI,       u(g) * 9000};
    // The nine deviations must not be negative, hence fabs. Slots 9 to 11 stay below 0.1 and the
    // later ones go up to 20.
    for (int i = 9; i < kPtCount; ++i) p[i] = std::fabs(u(g)) * (i < 12 ? 0.1 : 20);
    // A random draw would hardly ever be exactly zero, so about one record in ten is forced onto
    // the due east or due west case of the track.
    if (g() % 10 == 0) p[kPtVelN] = 0.0;
    std::memcpy(r.outputPoint, p, sizeof p);
    r.resultMs = static_cast<int32_t>(g() % 1000);
    r.timed = static_cast<int32_t>(g() % 2);
    return r;
}

// Doubles are printed with 17 significant digits, enough for the reader to recover the identical
// value; fewer could shift the last printed digit of a frame. The updates word goes out unsigned
// because Random fills all 32 bits and a set top bit would otherwise print as negative.
std::string Json(const InsPvaRecord& r) {
    char b[2048];
    int n = std::snprintf(b, sizeof b,
                          "{\"status\": %d, \"ext\": %u, \"since\": %d, \"postype\": %d, \"week\": %d, "
                          "\"sow\": %.17g, \"und\": %.17g, \"ms\": %d, \"timed\": %d, \"point\": [",
                          r.insStatus, static_cast<unsigned>(r.updates), r.sinceSignal, r.posType, r.week,
                          r.sow, r.undulation, r.resultMs, r.timed);
    // n is the write position, moved on by the length of the text just added. Eighteen numbers of
    // at most 24 characters plus separators stay far below the 2048 bytes.
    for (int i = 0; i < kPtCount; ++i)
        n += std::snprintf(b + n, sizeof b - n, "%s%.17g", i ? ", " : "", InsPva_Point(&r, i));
    std::snprintf(b + n, sizeof b - n, "]}");
    return b;
}

// The header part of a built frame: the binary header, or the text up to ";" or
// the first line end.
std::string HeadOf(const std::string& frame, int form, bool isShort) {
    // Binary headers have a fixed length, so their bytes need no search; a search could stop at a
    // data byte that happens to equal a delimiter.
    if (form == 2) return frame.substr(0, isShort ? 12 : 28);
    // The delimiter belongs to the head: one character for ";" and two for the line end.
    size_t e = form == 1 ? frame.find(';') + 1 : frame.find("\r\n") + 2;
    return frame.substr(0, e);
}

// The frame holds raw bytes, zeros included, so its length comes from the string and not from a
// terminator. The query is one line of JSON.
struct Built {
    std::string frame, query;
};

// The nesting runs record, family, long before short, then form 0 abbreviated, 1 ASCII, 2 binary.
// One buffer serves all frames, which is why the bytes are copied into a string before the next
// pack call.
std::vector<Built> BuildAll(const std::vector<InsPvaRecord>& recs) {
    std::vector<Built> out;
    std::vector<uint8_t> buf(8192);
    for (const InsPvaRecord& r : recs)
        for (const Family& f : kFamilies)
            for (int shortForm = 0; shortForm <= (f.shortRow ? 1 : 0); ++shortForm)
                for (int form = 0; form <= 2; ++form) {
                    const int row = shortForm ? f.shortRow : f.row;
                    // A short row needs the short flag in the header too, since the row alone only
                    // selects the message ID.
                    LogHeaderInfo hd = Header(row, shortForm);
                    LogSubscription sub{};
                    sub.logIndex = static_cast<uint16_t>(row);
                    sub.format = static_cast<uint8_t>(form);
                    int n = f.pack(&r, &sub, buf.data(), &hd);
                    EXPECT_GT(n, 0) << f.log << " " << form;
                    // EXPECT is used above because ASSERT cannot return from a function with a
                    // result. Skipping drops frame and query together, so the remaining pairs
                    // still line up.
                    if (n <= 0) continue;
                    std::string frame(reinterpret_cast<char*>(buf.data()), n);
                    std::string head = HeadOf(frame, form, shortForm);
                    char q[256];
                    // The head is sent as hex because a binary header or a line end would break
                    // the one-line JSON. Hex doubles the length, 56 characters for a 28-byte
                    // header, and q holds at most 255 in total.
                    std::snprintf(q, sizeof q,
                                  "{\"log\": \"%s\", \"form\": %d, \"short\": %d, \"head\": \"%s\", ", f.log,
                                  form, shortForm, HexOf(head.data(), head.size()).c_str());
                    out.push_back({frame, std::string(q) + "\"rec\": " + Json(r) + "}"});
                }
    return out;
}

// One query per line goes in and one hex line per query is expected back. The temporary directory
// lives until the function returns, so the file is still there while the reader runs.
std::vector<std::string> Golden(const std::vector<Built>& built) {
    TempDir dir;
    std::string path = dir.path() + "/q.json";
    FILE* f = std::fopen(path.c_str(), "w");
    for (const Built& b : built) std::fprintf(f, "%s\n", b.query.c_str());
    // Closing flushes the buffered queries; started earlier, the reader could see a cut-off file.
    std::fclose(f);
    return commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --golden-ins " +
                        path);
}

void CheckAgainstReader(const std::vector<InsPvaRecord>& recs) {
    const std::vector<Built> built = BuildAll(recs);
    const std::vector<std::string> want = Golden(built);
    // The loop indexes both lists with i, so a reader that stopped early must end the check here.
    ASSERT_EQ(want.size(), built.size());
    int bad = 0;
    // Stops after five mismatches, since one encoding error can hit thousands of frames and flood
    // the report.
    for (size_t i = 0; i < built.size() && bad < 5; ++i) {
        const std::string got = HexOf(built[i].frame.data(), built[i].frame.size());
        if (got != want[i]) {
            ++bad;
            ADD_FAILURE() << built[i].query << "\n got  " << built[i].frame << "\n want " << want[i];
        }
    }
}

}  // namespace

// Four records make 228 frames. They pin the special cases that random values rarely or never
// reach.
TEST(InsLogs, FixturesMatchTheReader) {
    std::vector<InsPvaRecord> recs;
    recs.push_back(Fixture());
    InsPvaRecord imuRate = Fixture();  // per IMU sample: IMURATEPVA names
    imuRate.timed = 0;
    recs.push_back(imuRate);
    InsPvaRecord east = Fixture();  // due east: track 90 degrees, not 0
    InsPva_SetPoint(&east, kPtVelN, 0.0);
    recs.push_back(east);
    InsPvaRecord zero = Fixture();  // no result: INS_INACTIVE, NONE, zero heights
    zero.insStatus = 0;
    zero.posType = 0;
    zero.undulation = 0;
    for (int i = 0; i < kPtCount; ++i) InsPva_SetPoint(&zero, i, 0.0);
    recs.push_back(zero);
    CheckAgainstReader(recs);
}

// The fixed seed repeats the same records from run to run, so a failure can be reproduced. 200
// records make 11400 frames.
TEST(InsLogs, RandomRecordsMatchTheReader) {
    std::mt19937 g(37);
    std::vector<InsPvaRecord> recs;
    for (int i = 0; i < 200; ++i) recs.push_back(Random(g));
    CheckAgainstReader(recs);
}

TEST(InsLogs, FormsNamesAndReservedField) {
    std::vector<char> out(8192);
    const InsPvaRecord rec = Fixture();
    // In a case, starts must match at the beginning, while ends may be null and is searched
    // anywhere, because the CRC digits follow the asterisk. The first row expects 00fa, which is
    // resultMs 250 in hex; INSVELA, from the same record, expects 0000.
    struct Case {
        int row;
        bool isShort;
        int timed;
        int (*enc)(char*, int, const LogHeaderInfo*, const InsPvaRecord*, int);
        const char* starts;
        const char* ends;
    } cases[] = {
        {199, false, 1, PtlNovatelOut_SetInsPvaa,
         "#INSPVAA,COM2,0,70.0,FINESTEERING,2300,345600.250,00000000,00fa,", ",INS_SOLUTION_GOOD*"},
        {278, false, 0, PtlNovatelOut_SetInsPvaa, "#IMURATEPVAA,", nullptr},
        {281, true, 0, PtlNovatelOut_SetInsPvaa, "%IMURATEPVASA,2300,345600.250;", nullptr},
        {202, true, 1, PtlNovatelOut_SetInsPvaa, "%INSPVASA,2300,345600.250;", nullptr},
        {208, false, 1, PtlNovatelOut_SetInsVela,
         "#INSVELA,COM2,0,70.0,FINESTEERING,2300,345600.250,00000000,0000,", nullptr},
        {232, false, 1, PtlNovatelOut_SetInsStdeva, "#INSSTDEVA,", ",0,00bffbbf,0*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts);
        InsPvaRecord r = rec;
        r.timed = c.timed;
        LogHeaderInfo hd = Header(c.row, c.isShort);
        int n = c.enc(out.data(), 8192, &hd, &r, 1);
        ASSERT_GT(n, 0);
        std::string s(out.data(), n);
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(s.rfind(c.starts, 0), 0u) << s;
        if (c.ends) {
            EXPECT_NE(s.find(c.ends), std::string::npos) << s;
        }
        EXPECT_EQ(hd.reserved, 0);  // the caller's header facts are untouched
    }
    // Short binary: 12-byte header with the body length in byte 3; long: bytes 8-9.
    std::vector<uint8_t> b(8192);
    LogHeaderInfo hs = Header(202, true);
    // Header 12, body 88 and CRC 4 make 104 bytes.
    ASSERT_EQ(PtlNovatelOut_SetInsPvab(b.data(), 8192, &hs, &rec), 12 + 88 + 4);
    // The third sync byte tells the header kinds apart: 0x13 marks the short one.
    EXPECT_EQ(b[2], 0x13);
    EXPECT_EQ(b[3], 88);
    LogHeaderInfo hl = Header(205, false);
    ASSERT_EQ(PtlNovatelOut_SetInsPvaXb(b.data(), 8192, &hl, &rec), 28 + 126 + 4);
    // The length is little-endian and the shift binds tighter than the OR: low byte 126, high byte
    // 0.
    EXPECT_EQ(b[8] | b[9] << 8, 126);
    EXPECT_EQ(b[24] | b[25] << 8, 250);  // INSPVAXB alone carries the milliseconds
    // Abbreviated bodies end without a line end; INSPVAX's with one blank.
    LogHeaderInfo ha = Header(190, false);
    // The last argument selects the text form: 0 abbreviated, 1 ASCII with header fields and CRC.
    int n = PtlNovatelOut_SetInsPosa(out.data(), 8192, &ha, &rec, 0);
    ASSERT_GT(n, 0);
    EXPECT_NE(out[n - 1], '\n');
    n = PtlNovatelOut_SetInsPvaXa(out.data(), 8192, &hl, &rec, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[n - 1], ' ');
    // Together with the line above this proves exactly one trailing blank.
    EXPECT_NE(out[n - 2], ' ');
}

TEST(InsLogs, SpeedAndTrack) {
    struct Case {
        double e, n, speed, trackDeg;
    } cases[] = {{0, 10, 10, 0},
                 {10, 0, 10, 90},
                 {0, -10, 10, 180},
                 {-10, 0, 10, 270},
                 {-3, 4, 5, 360 - 36.86989764584402},
                 {0, 0, 0, 0}};
    for (const Case& c : cases) {
        const double v[3] = {c.e, c.n, 1.5};
        InsSpeed s{};
        GetSpeed(v, &s);
        EXPECT_NEAR(s.speed, c.speed, 1e-12);
        EXPECT_NEAR(s.track * 57.29577951308232, c.trackDeg, 1e-9) << c.e << " " << c.n;
        EXPECT_DOUBLE_EQ(s.velU, 1.5);
    }
}

// Values are compared with tolerances or masks where the frame holds them in another form than the
// record. back and got are reused by the three round trips, so the order of the checks matters.
TEST(InsLogs, DecodersReadBackWhatTheEncodersWrote) {
    std::mt19937 g(99);
    std::vector<uint8_t> b(8192);
    for (int i = 0; i < 50; ++i) {
        InsPvaRecord rec = Random(g);
        // The frame carries the INS solution type, not the record's own, so 1 comes back as 12 and
        // not as 1.
        rec.posType = 1;  // SINGLE: INS_PSRSP, a code of its own
        LogHeaderInfo hd = Header(205, false), back{};
        InsPvaRecord got{};
        int n = PtlNovatelOut_SetInsPvaXb(b.data(), 8192, &hd, &rec);
        ASSERT_EQ(PtlNovatelOut_GetInsPvaXb(b.data(), n, &back, &got), 0);
        // Random picks weeks from 1800 to 2699, so 2300 shows that the header's week was used and
        // not the record's.
        EXPECT_EQ(got.week, 2300);  // the X logs take the week from the header
        EXPECT_EQ(got.posType, 12);
        EXPECT_EQ(got.insStatus, rec.insStatus);
        EXPECT_EQ(got.updates, rec.updates);
        // The field is 16 bits wide. Random stays below 5000, so the mask changes nothing here but
        // states the limit.
        EXPECT_EQ(got.sinceSignal, rec.sinceSignal & 0xFFFF);
        for (int k : {kPtLat, kPtLon, kPtHgt, kPtRoll, kPtAzimuth, kPtVelN})
            EXPECT_NEAR(InsPva_Point(&got, k), InsPva_Point(&rec, k),
                        1e-9 * (1 + std::fabs(InsPva_Point(&rec, k))));
        // The undulation is allowed a coarser error than the other values: 0.005 at 50 metres.
        EXPECT_NEAR(got.undulation, rec.undulation, 1e-4 * std::fabs(rec.undulation) + 1e-6);
        // Short INSPVAS: body after the 12-byte header; height back as written (ellipsoidal).
        hd = Header(202, true);
        n = PtlNovatelOut_SetInsPvab(b.data(), 8192, &hd, &rec);
        ASSERT_EQ(PtlNovatelOut_GetInsPvab(b.data(), n, &back, &got), 0);
        EXPECT_EQ(back.isShort, 1);
        // The short log has one height, with the undulation already added: 45.678 and -16.27 would
        // read back as 29.408. INSPVAX above returns the two apart.
        EXPECT_NEAR(InsPva_Point(&got, kPtHgt), InsPva_Point(&rec, kPtHgt) + rec.undulation, 1e-6);
        EXPECT_DOUBLE_EQ(got.sow, rec.sow);
        // INSSPD: the speed record beside.
        hd = Header(217, false);
        // GetSpeed takes east, north, up, so the components are picked by name and not copied as a
        // block.
        const double v[3] = {InsPva_Point(&rec, kPtVelE), InsPva_Point(&rec, kPtVelN),
                             InsPva_Point(&rec, kPtVelU)};
        InsSpeed sp{}, spBack{};
        GetSpeed(v, &sp);
        n = PtlNovatelOut_SetInsSpdb(b.data(), 8192, &hd, &rec, &sp);
        ASSERT_EQ(PtlNovatelOut_GetInsSpdb(b.data(), n, &back, &got, &spBack), 0);
        EXPECT_NEAR(spBack.track, sp.track, 1e-12);
        EXPECT_DOUBLE_EQ(spBack.speed, sp.speed);
    }
}

// Text encoders answer a refusal with 0, binary encoders and decoders with -97; callers must test
// for the right one. Trace level 1 is set first because the captured messages are checked as well.
TEST(InsLogs, Refusals) {
    tracelevel(1);
    std::vector<uint8_t> b(8192);
    std::vector<char> t(8192);
    const InsPvaRecord rec = Fixture();
    LogHeaderInfo hd = Header(190, false);
    LogHeaderInfo bad = hd;
    bad.timeStatus = 11;
    // The capacity must be at least 8192, however short the frame: 8191 is refused although this
    // log would fit.
    EXPECT_EQ(PtlNovatelOut_SetInsPosa(t.data(), 8191, &hd, &rec, 1), 0);
    EXPECT_EQ(PtlNovatelOut_SetInsPosa(t.data(), 8192, &bad, &rec, 1), 0);
    EXPECT_EQ(PtlNovatelOut_SetInsPosa(t.data(), 8192, &hd, nullptr, 1), 0);
    {
        ConsoleCapture cap;
        EXPECT_EQ(PtlNovatelOut_SetInsPosb(b.data(), 8191, &hd, &rec), -97);
        EXPECT_EQ(PtlNovatelOut_SetInsPosb(b.data(), 8192, &bad, &rec), -97);
        EXPECT_EQ(PtlNovatelOut_SetInsPosb(b.data(), 8192, &hd, nullptr), -97);
        // The message quotes the condition as written in the encoder, so renaming a parameter
        // there breaks this check.
        EXPECT_NE(cap.text().find("(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)"),
                  std::string::npos);
    }
    // Decoders: one byte short of the minimum; an unknown position-type code.
    struct Case {
        int row;
        int (*enc)(uint8_t*, int, const LogHeaderInfo*, const InsPvaRecord*);
        int (*dec)(const uint8_t*, int, LogHeaderInfo*, InsPvaRecord*);
        int minimum;
    } cases[] = {{190, PtlNovatelOut_SetInsPosb, PtlNovatelOut_GetInsPosb, 56},
                 {199, PtlNovatelOut_SetInsPvab, PtlNovatelOut_GetInsPvab, 104},
                 {232, PtlNovatelOut_SetInsStdevb, PtlNovatelOut_GetInsStdevb, 68},
                 {196, PtlNovatelOut_SetInsPosXb, PtlNovatelOut_GetInsPosXb, 86},
                 {214, PtlNovatelOut_SetInsVelXb, PtlNovatelOut_GetInsVelXb, 82},
                 {229, PtlNovatelOut_SetInsAttXb, PtlNovatelOut_GetInsAttXb, 82},
                 {205, PtlNovatelOut_SetInsPvaXb, PtlNovatelOut_GetInsPvaXb, 158}};
    // Two lengths are tried because the minimum can be below the real frame length. INSPVA's 104
    // equals its short frame (12 + 88 + 4), while the long frame built here has 28 + 88 + 4 = 120
    // bytes, so 119 passes the first limit and must still fail. For INSPVAX both are 158.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        LogHeaderInfo h = Header(c.row, false), back{};
        InsPvaRecord got{};
        int n = c.enc(b.data(), 8192, &h, &rec);
        ASSERT_GE(n, c.minimum);
        ConsoleCapture cap;
        EXPECT_EQ(c.dec(b.data(), c.minimum - 1, &back, &got), -97);
        EXPECT_EQ(c.dec(b.data(), n - 1, &back, &got), -97);
        EXPECT_EQ(c.dec(b.data(), n, &back, &got), 0);
        EXPECT_NE(cap.text().find("(maxByteLen >= " + std::to_string(c.minimum) + ")"), std::string::npos);
    }
    LogHeaderInfo h = Header(196, false), back{};
    InsPvaRecord got{};
    int n = PtlNovatelOut_SetInsPosXb(b.data(), 8192, &h, &rec);
    // Offset 4 in the body, after the 28-byte header, is the low byte of the position type.
    b[28 + 4] = 99;  // a position-type code in no row
    EXPECT_EQ(PtlNovatelOut_GetInsPosXb(b.data(), n, &back, &got), -97);
}
