// Navigation-data logs: every ephemeris log and IONUTC in all three forms against
// frames an independent writer (tests/ptl/tools/novatel_check.py --golden: Python
// formatting, struct, crcmod, datetime with tzdata's leap-second list) builds from
// the same records, on fixtures and random records; the edge cases; decoders reading
// back what the encoders wrote; the almanac lists; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "log_header.h"
#include "novatel_oracle.h"
#include "ptl/nav_logs.h"
#include "runtime/trace.h"

namespace {

// Everything but the message id is fixed, so frames of one log differ only through their records.
LogHeaderInfo Header(int messageId) {
    return TestLogHeader(messageId, {.idle = 50.0f, .seconds = 345600.5});
}

// One row describes an ephemeris log through functions of equal signature, so the tests can loop
// over the logs. GLONASS has no row because its calls also take a time offset and a day number.
// The last argument of `text` is the form: 1 for ASCII, 0 for abbreviated.
struct LogKind {
    const char* name;
    int messageId;
    int sys;
    int (*text)(char*, int, const LogHeaderInfo*, const Ephemeris*, int);
    int (*binary)(uint8_t*, int, const LogHeaderInfo*, const Ephemeris*);
    int (*decode)(const uint8_t*, int, LogHeaderInfo*, Ephemeris*);
    // Length of the whole binary frame, header and checksum included; it is what `binary` must
    // return on success.
    int frameLen;
};

// A row added here enters the golden, read-back and refusal tests at once. Those tests make
// exceptions by message id, for 1309 and 1336, and by system, so a new log may need its own. The
// two Galileo rows share a system and differ in message.
const LogKind kKinds[] = {
    {"GPSEPHEM", 7, SYS_GPS, PtlNovatelOut_SetGpsEphA, PtlNovatelOut_SetGpsEphB, PtlNovatelOut_GetGpsEphB,
     kGpsEphFrameLen},
    {"QZSSEPHEMERIS", 1336, SYS_QZS, PtlNovatelOut_SetQzssEphA, PtlNovatelOut_SetQzssEphB,
     PtlNovatelOut_GetQzssEphB, kQzssEphFrameLen},
    {"BDSEPHEMERIS", 1696, SYS_CMP, PtlNovatelOut_SetBdsEphA, PtlNovatelOut_SetBdsEphB,
     PtlNovatelOut_GetBdsEphB, kBdsEphFrameLen},
    {"GALEPHEMERIS", 1122, SYS_GAL, PtlNovatelOut_SetGalEphA, PtlNovatelOut_SetGalEphB,
     PtlNovatelOut_GetGalEphB, kGalEphFrameLen},
    {"GALINAVEPHEMERIS", 1309, SYS_GAL, PtlNovatelOut_SetGalINavEphA, PtlNovatelOut_SetGalINavEphB,
     PtlNovatelOut_GetGalINavEphB, kGalInavEphFrameLen},
};

// This is the number of PRNs, not the last one: QZSS has 10, starting at 193, so its PRNs run from
// 193 to 202. Systems not named here get 27.
int PrnRange(int sys) {
    return sys == SYS_GPS ? 32 : sys == SYS_QZS ? 10 : sys == SYS_CMP ? 63 : sys == SYS_GAL ? 36 : 27;
}
int FirstPrn(int sys) {
    return sys == SYS_QZS ? 193 : 1;
}

// A plausible ephemeris of `sys`; random values in the fields' ranges.
Ephemeris RandomEph(std::mt19937_64& g, int sys) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Both ends are included, so picking an offset within a PRN range has to stop at the range
    // minus 1.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    Ephemeris e{};
    e.sat = static_cast<int16_t>(satno(sys, FirstPrn(sys) + pick(0, PrnRange(sys) - 1)));
    e.iode = pick(0, 1023);
    e.iodc = pick(0, 1023);
    e.uraIndex = pick(0, 15);
    // Nine bits, more than some logs carry: the Galileo decoders, for one, return just part of
    // them.
    e.health = static_cast<int16_t>(pick(0, 0x1FF));
    // The week is drawn apart from the week of the times below. A frame that took its week from
    // toe or toc instead of this field would therefore not match.
    e.week = pick(1000, 2400);
    const GnssTime base = gpst2time(pick(2000, 2400), pick(0, 604799) + 0.5 * pick(0, 1));
    e.ttr = base;
    // Both times lie within two hours of the base, so they can fall into the neighbouring week.
    // The quarter seconds of toc show up in logs that cut it to whole seconds.
    e.toe = timeadd(base, pick(-7200, 7200));
    e.toc = timeadd(base, pick(-7200, 7200) + 0.25 * pick(0, 3));
    // This is derived from toe rather than drawn, so the two fields agree as they would in a
    // decoded message.
    e.toeSeconds = time2gpst(e.toe, nullptr);
    // The range of 23,560 to 29,560 km keeps the mean motion below about 1.75e-4 rad/s. The binary
    // form saturates near 2.147e-4, a case the fit-flag test covers on its own.
    e.semiMajorAxis = 2.656e7 + 3e6 * u(g);
    e.eccentricity = 0.02 * std::fabs(u(g));
    e.inclination = 0.97 + 0.1 * u(g);
    e.ascendingNode = 3.14 * u(g);
    e.perigee = 3.14 * u(g);
    e.meanAnomaly = 3.14 * u(g);
    e.meanMotionDelta = 5e-9 * u(g);
    e.ascendingNodeRate = -8e-9 + 1e-9 * u(g);
    e.inclinationRate = 1e-10 * u(g);
    e.crc = 300 * u(g);
    e.crs = 100 * u(g);
    e.cuc = 1e-5 * u(g);
    e.cus = 1e-5 * u(g);
    e.cic = 1e-7 * u(g);
    e.cis = 1e-7 * u(g);
    // The QZSS log carries a flag rather than hours, and a set flag reads back as 4. Just 0 and 4
    // survive the round trip unchanged.
    e.fitInterval = pick(0, 1) ? 4.0 : 0.0;
    e.af0 = 1e-3 * u(g);
    e.af1 = 1e-11 * u(g);
    e.af2 = pick(0, 3) ? 0.0 : 1e-18 * u(g);
    e.groupDelay[0] = 1e-8 * u(g);
    e.groupDelay[1] = 1e-8 * u(g);
    return e;
}

GloEphemeris RandomGlo(std::mt19937_64& g) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    GloEphemeris e{};
    // Slot and satellite number are set from one draw, because the encoders check the satellite
    // number while the JSON record carries the slot.
    e.slot = static_cast<int16_t>(pick(1, 27));
    e.sat = static_cast<int16_t>(satno(SYS_GLO, e.slot));
    e.frequency = pick(-7, 6);
    e.accuracyIndex = pick(0, 15);
    e.age = pick(0, 31);
    // These weeks run from about 2016 to 2031, so the day number restarts several times, at the
    // start of 2020, 2024 and 2028.
    const GnssTime base = gpst2time(pick(1900, 2700), pick(0, 604799));
    e.tof = base;
    // toe follows the frame time by 0, 15 or 30 minutes, so now and then a GLONASS midnight lies
    // between the two.
    e.toe = timeadd(base, 900.0 * pick(0, 2));
    // The issue in the frame is worked out from toe, so this field stays 0 and is not sent to the
    // Python writer.
    e.iode = 0;
    for (int i = 0; i < 3; ++i) {
        e.position[i] = 2.5e7 * u(g);
        e.velocity[i] = 3.5e3 * u(g);
        e.acceleration[i] = 3e-6 * u(g);
    }
    e.tauN = 1e-4 * u(g);
    e.gammaN = 1e-11 * u(g);
    e.dTauN = 1e-8 * u(g);
    e.mode = pick(0, 3);
    e.satType = pick(0, 3);
    e.flags = pick(0, 0x1FF);
    return e;
}

// Seventeen digits carry a double through text without loss. The value must be finite to be valid
// JSON.
std::string Num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
// Whole seconds and the fraction travel as two numbers. Added into one double, a present-day time
// would keep only about 2e-7 s of resolution.
std::string Time(GnssTime t) {
    return "[" + std::to_string(t.time) + ", " + Num(t.sec) + "]";
}

// One record shape serves all five logs, so it holds fields that a given log may not use. toe is
// passed only as seconds of week, next to the separate week field.
std::string EphJson(const Ephemeris& e) {
    int prn = 0;
    satsys(e.sat, &prn);
    return "{\"prn\": " + std::to_string(prn) + ", \"iode\": " + std::to_string(e.iode) +
           ", \"iodc\": " + std::to_string(e.iodc) + ", \"ura\": " + std::to_string(e.uraIndex) +
           ", \"health\": " + std::to_string(e.health) + ", \"week\": " + std::to_string(e.week) +
           ", \"ttr\": " + Time(e.ttr) + ", \"toc\": " + Time(e.toc) + ", \"toes\": " + Num(e.toeSeconds) +
           ", \"A\": " + Num(e.semiMajorAxis) + ", \"e\": " + Num(e.eccentricity) +
           ", \"i0\": " + Num(e.inclination) + ", \"OMG0\": " + Num(e.ascendingNode) +
           ", \"omg\": " + Num(e.perigee) + ", \"M0\": " + Num(e.meanAnomaly) +
           ", \"dn\": " + Num(e.meanMotionDelta) + ", \"OMGd\": " + Num(e.ascendingNodeRate) +
           ", \"idot\": " + Num(e.inclinationRate) + ", \"crc\": " + Num(e.crc) + ", \"crs\": " + Num(e.crs) +
           ", \"cuc\": " + Num(e.cuc) + ", \"cus\": " + Num(e.cus) + ", \"cic\": " + Num(e.cic) +
           ", \"cis\": " + Num(e.cis) + ", \"fit\": " + Num(e.fitInterval) + ", \"af0\": " + Num(e.af0) +
           ", \"af1\": " + Num(e.af1) + ", \"af2\": " + Num(e.af2) + ", \"tgd0\": " + Num(e.groupDelay[0]) +
           ", \"tgd1\": " + Num(e.groupDelay[1]) + "}";
}

// The pointer must lead to at least three doubles.
std::string Triple(const double* v) {
    return "[" + Num(v[0]) + ", " + Num(v[1]) + ", " + Num(v[2]) + "]";
}

// The record holds neither the time offset nor the day number. The Python writer has to find them
// itself, which makes the comparison a check of NavLog_GloDayNumber too.
std::string GloJson(const GloEphemeris& e) {
    return "{\"slot\": " + std::to_string(e.slot) + ", \"frq\": " + std::to_string(e.frequency) +
           ", \"type\": " + std::to_string(e.satType) + ", \"toe\": " + Time(e.toe) +
           ", \"tof\": " + Time(e.tof) + ", \"flags\": " + std::to_string(e.flags) +
           ", \"pos\": " + Triple(e.position) + ", \"vel\": " + Triple(e.velocity) +
           ", \"acc\": " + Triple(e.acceleration) + ", \"taun\": " + Num(e.tauN) +
           ", \"dtaun\": " + Num(e.dTauN) + ", \"gamn\": " + Num(e.gammaN) +
           ", \"P\": " + std::to_string(e.mode) + ", \"ft\": " + std::to_string(e.accuracyIndex) +
           ", \"age\": " + std::to_string(e.age) + "}";
}

// The input is the converted body, not the record, so a golden match proves the formatting but not
// NavLog_IonUtcBodyOf.
std::string IonJson(const IonUtcBody& b) {
    std::string s = "{\"alpha\": [" + Num(b.alpha[0]) + ", " + Num(b.alpha[1]) + ", " + Num(b.alpha[2]) +
                    ", " + Num(b.alpha[3]) + "], \"beta\": [" + Num(b.beta[0]) + ", " + Num(b.beta[1]) +
                    ", " + Num(b.beta[2]) + ", " + Num(b.beta[3]) + "]";
    return s + ", \"wnt\": " + std::to_string(b.utcWeek) + ", \"tot\": " + std::to_string(b.tot) +
           ", \"a0\": " + Num(b.a0) + ", \"a1\": " + Num(b.a1) + ", \"wnlsf\": " + std::to_string(b.wnLsf) +
           ", \"dn\": " + std::to_string(b.dn) + ", \"dtls\": " + std::to_string(b.deltaTls) +
           ", \"dtlsf\": " + std::to_string(b.deltaTlsf) + "}";
}

// The header a frame of this form starts with, as the header writers build it.
std::string HeadOf(const char* name, const LogHeaderInfo& hd, int form) {
    // Unlike the encoders' callers, this function adds the "A" of the ASCII name itself, so pass
    // the plain log name for every form. A form other than 0 or 1 gives the binary header, cut to
    // HEADER_LEN bytes.
    char text[kNovatelHeaderTextMax];
    if (form == 1)
        return std::string(text,
                           PtlNovatelOut_SetNovatelHeaderA(text, (std::string(name) + "A").c_str(), &hd));
    if (form == 0) return std::string(text, PtlNovatelOut_SetNovatelHeaderAA(text, name, &hd));
    std::vector<uint8_t> b(8192);
    PtlNovatelOut_SetNovatelHeaderB(b.data(), 8192, &hd);
    return std::string(reinterpret_cast<const char*>(b.data()), HEADER_LEN);
}

// Collects (expected query, actual frame) pairs and compares them in one run of the
// independent writer.
struct Golden {
    std::vector<std::string> queries, frames, labels;
    void add(const char* log, int form, const std::string& head, const std::string& rec,
             const std::string& frame, const std::string& label) {
        // The header goes as hex because a binary one holds bytes that cannot stand in a JSON
        // string.
        queries.push_back("{\"log\": \"" + std::string(log) + "\", \"form\": " + std::to_string(form) +
                          ", \"head\": \"" + HexOf(head.data(), head.size()) + "\", \"rec\": " + rec + "}");
        frames.push_back(frame);
        labels.push_back(label);
    }
    void check() {
        TempDir dir;
        const std::string path = dir.path() + "/golden.json";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
        std::fclose(f);
        std::vector<std::string> want = commandLines(
            "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --golden " + path);
        // Results are matched by position, so a script that stopped early must fail here, before
        // want[i] is read.
        ASSERT_EQ(want.size(), frames.size());
        // Reporting stops after five mismatches, which keeps one systematic error from flooding
        // the output.
        int bad = 0;
        for (size_t i = 0; i < frames.size() && bad < 5; ++i) {
            const std::string got = HexOf(frames[i].data(), frames[i].size());
            if (got != want[i]) {
                ++bad;
                ADD_FAILURE() << labels[i] << "\n got " << frames[i] << "\nwant "
                              << std::string(want[i].size() / 2, ' ') << "\n got " << got << "\nwant "
                              << want[i];
            }
        }
    }
};

// A refused encode becomes an empty string. It then fails the golden comparison under its own
// label instead of turning a negative count into a huge size. The explicit length matters because
// binary frames contain zero bytes.
std::string Frame(const void* data, int n) {
    return n > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(n)) : std::string();
}

// One record goes through both text forms and the binary form. Frame() copies the result out, so
// the text buffer can be reused at once.
void AddEph(Golden& gold, const LogKind& k, const Ephemeris& e, const std::string& label) {
    LogHeaderInfo hd = Header(k.messageId);
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    for (int form : {0, 1}) {
        int n = k.text(text.data(), 8192, &hd, &e, form);
        gold.add(k.name, form, HeadOf(k.name, hd, form), EphJson(e), Frame(text.data(), n), label);
    }
    int n = k.binary(bin.data(), 8192, &hd, &e);
    gold.add(k.name, 2, HeadOf(k.name, hd, 2), EphJson(e), Frame(bin.data(), n), label);
}

void AddGlo(Golden& gold, const GloEphemeris& e, const std::string& label) {
    LogHeaderInfo hd = Header(723);
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    // The day is counted from the frame time, not from toe. The two can differ by a day when
    // midnight lies between them.
    const int day = NavLog_GloDayNumber(e.tof);
    for (int form : {0, 1}) {
        int n = PtlNovatelOut_SetGloEphA(text.data(), 8192, &hd, &e, kGloTimeOffset, day, form);
        gold.add("GLOEPHEMERIS", form, HeadOf("GLOEPHEMERIS", hd, form), GloJson(e), Frame(text.data(), n),
                 label);
    }
    int n = PtlNovatelOut_SetGloEphB(bin.data(), 8192, &hd, &e, kGloTimeOffset, day);
    gold.add("GLOEPHEMERIS", 2, HeadOf("GLOEPHEMERIS", hd, 2), GloJson(e), Frame(bin.data(), n), label);
}

TEST(NavLogs, EveryEphemerisLogMatchesTheIndependentWriter) {
    std::mt19937_64 g(36);
    Golden gold;
    for (const LogKind& k : kKinds) {
        // Each log gives 200 random records and two edge records in three forms, 606 frames. With
        // 600 GLONASS frames, one run of the script compares 3,630.
        for (int i = 0; i < 200; ++i)
            AddEph(gold, k, RandomEph(g, k.sys), std::string(k.name) + " #" + std::to_string(i));
        // Fixture edges: URA 0 and 15, health all ones, BeiDou toc half a second
        // past a whole second, a toc right at a week start.
        Ephemeris e = RandomEph(g, k.sys);
        e.uraIndex = 15;
        e.health = 0x1FF;
        // BeiDou time is 14 s behind GPS time, so this toc is 100000.5 in BeiDou seconds and the
        // log shows 100000.
        e.toc = gpst2time(2300, 100014.5);
        AddEph(gold, k, e, std::string(k.name) + " edge");
        e.uraIndex = 0;
        // Second 13 of GPS week 2300 is one second before the BeiDou week begins. In BeiDou time
        // it is second 604799 of the week before, so the seconds must wrap rather than go
        // negative.
        e.toc = gpst2time(2300, 13.0);
        AddEph(gold, k, e, std::string(k.name) + " week start");
    }
    for (int i = 0; i < 200; ++i) AddGlo(gold, RandomGlo(g), "GLOEPHEMERIS #" + std::to_string(i));
    gold.check();
}

TEST(NavLogs, IonUtcMatchesTheIndependentWriterAndReadsBack) {
    std::mt19937_64 g(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Golden gold;
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    LogHeaderInfo hd = Header(8);
    for (int i = 0; i < 200; ++i) {
        IonUtcRecord r{};
        for (int k = 0; k < 4; ++k) {
            r.ionGps[k] = 1e-8 * u(g);
            r.ionGps[4 + k] = 1e5 * u(g);
        }
        // The reference time steps from 0 to 552960 and stays inside a week. leapFuture switches
        // between 18 and 19, and leapDay runs from 1 to 7.
        r.utcGps = {.utcBias = 1e-8 * u(g),
                    .utcDrift = 1e-14 * u(g),
                    .refTime = 61440.0 * (i % 10),
                    .refWeek = 2300.0 + i,
                    .leapNow = 18.0,
                    .leapFuture = 18.0 + i % 2,
                    .leapWeek = 137.0,
                    .leapDay = 1.0 + i % 7};
        IonUtcBody b;
        // From here on the test uses b alone, for the frames as well as the expected values, so a
        // wrong conversion would not show in the golden comparison.
        NavLog_IonUtcBodyOf(&r, &b);
        for (int form : {0, 1}) {
            int n = PtlNovatelOut_SetIonUtcA(text.data(), 8192, &hd, &b, form);
            gold.add("IONUTC", form, HeadOf("IONUTC", hd, form), IonJson(b), Frame(text.data(), n), "IONUTC");
        }
        int n = PtlNovatelOut_SetIonUtcB(bin.data(), 8192, &hd, &b);
        ASSERT_EQ(n, kIonUtcFrameLen);
        gold.add("IONUTC", 2, HeadOf("IONUTC", hd, 2), IonJson(b), Frame(bin.data(), n), "IONUTC");
        LogHeaderInfo back;
        IonUtcBody bb;
        ASSERT_EQ(PtlNovatelOut_GetIonUtcB(bin.data(), n, &back, &bb), 0);
        // The comparison covers the struct from its start through the four bytes of deltaTutc;
        // what lies behind them is left out.
        EXPECT_EQ(std::memcmp(&bb, &b, offsetof(IonUtcBody, deltaTutc) + 4), 0);
        // Round 0 has known integers: week 137, day 1 + 0, and 18 leap seconds both now and later.
        // The end of the text can therefore be checked literally.
        if (i == 0) {
            n = PtlNovatelOut_SetIonUtcA(text.data(), 8192, &hd, &b, 1);
            const std::string s(text.data(), static_cast<size_t>(n));
            EXPECT_NE(s.find(",137,1,18,18,0*"), std::string::npos) << s;  // WN_LSF 137, DN, dtLS 18, dtUTC 0
            n = PtlNovatelOut_SetIonUtcA(text.data(), 8192, &hd, &b, 0);
            EXPECT_EQ(text[static_cast<size_t>(n) - 1], '0') << "no line end after the abbreviated body";
        }
    }
    gold.check();
}

// The record's leap seconds now and after the announced change are two fields of
// the log, in that order, each from its own field of the record.
TEST(NavLogs, IonUtcLeapSecondsNowThenAfterTheChange) {
    IonUtcRecord r{};
    // Week, day and the two leap counts all differ, so swapping two of them would change the body
    // or the text checked below.
    r.utcGps = {.utcBias = 0,
                .utcDrift = 0,
                .refTime = 61440.0,
                .refWeek = 2300.0,
                .leapNow = 18.0,
                .leapFuture = 19.0,
                .leapWeek = 2310.0,
                .leapDay = 7.0};
    IonUtcBody b;
    NavLog_IonUtcBodyOf(&r, &b);
    EXPECT_EQ(b.deltaTls, 18);
    EXPECT_EQ(b.deltaTlsf, 19);
    EXPECT_EQ(b.wnLsf, 2310u);
    EXPECT_EQ(b.dn, 7u);
    std::vector<char> text(8192);
    const LogHeaderInfo hd = Header(8);
    const int n = PtlNovatelOut_SetIonUtcA(text.data(), 8192, &hd, &b, 1);
    // If the encoder refuses, the string is empty and the search below fails with a plain message,
    // instead of a bad length being used.
    const std::string s(text.data(), static_cast<size_t>(n > 0 ? n : 0));
    EXPECT_NE(s.find(",2310,7,18,19,0*"), std::string::npos) << s;  // WN_LSF, DN, dtLS, dtLSF, dtUTC
}

TEST(NavLogs, UraMeanMotionAndFitFlag) {
    // Up to index 6 the value is 2^(1 + i/2), so 5 gives 2^3.5, about 11.3. Above 6 it is 2^(i -
    // 2), so 7 gives 32 and 15 gives 8192.
    EXPECT_DOUBLE_EQ(NavLog_UraMetres(0), 2.0);
    EXPECT_DOUBLE_EQ(NavLog_UraMetres(5), std::pow(2.0, 3.5));
    EXPECT_DOUBLE_EQ(NavLog_UraMetres(6), 16.0);
    EXPECT_DOUBLE_EQ(NavLog_UraMetres(7), 32.0);
    EXPECT_DOUBLE_EQ(NavLog_UraMetres(15), 8192.0);
    // Going back, a limit belongs to the lower index: 2.4 is still 0 and 2.41 is 1. Whatever
    // exceeds 6144 becomes 15, however large.
    const struct {
        double metres;
        int index;
    } back[] = {{std::sqrt(1024.0), 7}, {2.4, 0}, {2.41, 1}, {6144.0, 14}, {6144.01, 15}, {1e9, 15}};
    for (auto c : back) EXPECT_EQ(NavLog_UraIndex(c.metres), c.index) << c.metres;

    // N of the binary form: a multiple of 1e-13; saturated where it does not fit.
    const double n = NavLog_RoundedN(1.4585e-4 + 3.3e-17);
    // Scaled by 1e13 the result must be a whole number, apart from floating-point noise.
    EXPECT_NEAR(n * 1e13, std::round(n * 1e13), 1e-6);
    // The limits are those of a signed 32-bit count of 1e-13 steps, so the largest value is about
    // 2.147e-4 rad/s. NaN has no nearest step and gives 0.
    EXPECT_DOUBLE_EQ(NavLog_RoundedN(INFINITY), 2147483647 / 1e13);
    EXPECT_DOUBLE_EQ(NavLog_RoundedN(-1.0), -2147483648.0 / 1e13);
    EXPECT_DOUBLE_EQ(NavLog_RoundedN(NAN), 0.0);

    // A of 0 or of a low orbit: the binary frame still comes out, N saturated.
    std::mt19937_64 g(1);
    Ephemeris e = RandomEph(g, SYS_GPS);
    LogHeaderInfo hd = Header(7);
    std::vector<uint8_t> bin(8192);
    // A zero axis makes the mean motion infinite, and 10,000 km makes it about 6.3e-4 rad/s. Both
    // exceed the limit, so the frame carries the largest value and keeps its normal length.
    for (double a : {0.0, 1.0e7}) {
        e.semiMajorAxis = a;
        ASSERT_EQ(PtlNovatelOut_SetGpsEphB(bin.data(), 8192, &hd, &e), kGpsEphFrameLen);
        double nb;
        // N is an 8-byte double 208 bytes into the body. It is copied out because that address
        // need not be aligned for a double.
        std::memcpy(&nb, bin.data() + HEADER_LEN + 208, 8);
        EXPECT_DOUBLE_EQ(nb, 2147483647 / 1e13) << a;
    }

    // QZSS fit flag: 0.1 h prints 0, 4 h prints 1; a set flag reads back as 4 h.
    Ephemeris q = RandomEph(g, SYS_QZS);
    LogHeaderInfo hq = Header(1336);
    std::vector<char> text(8192);
    for (auto c : {std::pair{0.1, "0"}, std::pair{4.0, "1"}}) {
        q.fitInterval = c.first;
        int len = PtlNovatelOut_SetQzssEphA(text.data(), 8192, &hq, &q, 1);
        const std::string s(text.data(), static_cast<size_t>(len));
        // The flag is the fourth value from the end, followed by three zeros and the checksum
        // star.
        EXPECT_NE(s.find(std::string(",") + c.second + ",0,0,0*"), std::string::npos) << s;
    }
    int prn = 0;
    satsys(q.sat, &prn);
    {
        int len = PtlNovatelOut_SetQzssEphA(text.data(), 8192, &hq, &q, 0);
        EXPECT_EQ(std::string(text.data(), 17), "<QZSSEPHEMERIS CO") << "abbreviated plain name";
        // The loop above ended with a fit interval of 4 h, so the flag is 1 here. Reordering its
        // two cases would break this check.
        EXPECT_EQ(std::string(text.data() + len - 9, 9), " 1 0 0 0\n");
        EXPECT_GE(prn, 193);
        EXPECT_NE(
            std::string(text.data(), static_cast<size_t>(len)).find("<    " + std::to_string(prn) + " "),
            std::string::npos);
    }
}

TEST(NavLogs, GalileoAndBeidouTexts) {
    std::mt19937_64 g(2);
    std::vector<char> text(8192);
    Ephemeris e = RandomEph(g, SYS_GAL);
    LogHeaderInfo hd = Header(1122);
    int n = PtlNovatelOut_SetGalEphA(text.data(), 8192, &hd, &e, 1);
    std::string s(text.data(), static_cast<size_t>(n));
    // The PRN is found by counting from the first Galileo satellite number, which relies on those
    // numbers being consecutive.
    EXPECT_NE(s.find(";" + std::to_string(e.sat - satno(SYS_GAL, 1) + 1) + ",FALSE,TRUE,"), std::string::npos)
        << s;
    n = PtlNovatelOut_SetGalEphA(text.data(), 8192, &hd, &e, 0);
    s.assign(text.data(), static_cast<size_t>(n));
    // toeSeconds can end in .5, and the cast drops the half second as the log does.
    EXPECT_NE(
        s.find(" " + std::to_string(e.iode) + " " + std::to_string(static_cast<int>(e.toeSeconds)) + " "),
        std::string::npos)
        << "IODNav and T0e stay two fields: " << s;

    Ephemeris b = RandomEph(g, SYS_CMP);
    // Less the 14 s between GPS and BeiDou time this is 100000.5, so the text must show 100000.
    b.toc = gpst2time(2300, 100014.5);
    hd = Header(1696);
    n = PtlNovatelOut_SetBdsEphA(text.data(), 8192, &hd, &b, 1);
    s.assign(text.data(), static_cast<size_t>(n));
    EXPECT_NE(s.find("," + std::to_string(b.iodc) + ",100000,"), std::string::npos) << s;
}

TEST(NavLogs, GlonassDayNumberAndIssue) {
    // The calendar fields are converted as they stand; which time scale they mean is up to the
    // caller, and the issue cases below shift them by hand.
    auto at = [](double y, double mo, double d, double h, double mi, double sec) {
        const double ep[6] = {y, mo, d, h, mi, sec};
        return epoch2time(ep);
    };
    // Days count from 0 on 1 January of a leap year. The last check reaches 1520 because 2096 to
    // 2099 have 1,461 days, and 1 March 2100 comes 31 + 28 days later, 2100 having no leap day.
    EXPECT_EQ(NavLog_GloDayNumber(at(2024, 1, 1, 0, 0, 0)), 0);
    // Four years hold 366 + 3 * 365 = 1,461 days, so their last day has number 1460.
    EXPECT_EQ(NavLog_GloDayNumber(at(2027, 12, 31, 12, 0, 0)), 1460);
    // 2100-03-01 (past what the calendar helpers cover): counted from 1 January 2096.
    EXPECT_EQ(NavLog_GloDayNumber(GnssTime{4107542400, 0.0}), 1520);

    // Issue from the GLONASS time of toe (UTC + 3 h): toe given in GPS time.
    std::mt19937_64 g(3);
    GloEphemeris e = RandomGlo(g);
    LogHeaderInfo hd = Header(723);
    std::vector<uint8_t> bin(8192);
    // gpst2utcleaps returns UTC minus GPS, a negative number, hence the sign. On this date the
    // result is 18 s.
    const double leaps = -gpst2utcleaps(at(2024, 6, 1, 0, 0, 0));  // GPS - UTC
    // The issue is the number of whole quarter hours since GLONASS midnight. 00:14:59 is still 0,
    // 00:15 is 1, and 23:45 is 23 * 4 + 3 = 95.
    const struct {
        double h, m, s;
        uint32_t issue;
    } cases[] = {{0, 14, 59, 0}, {23, 45, 0, 95}, {0, 15, 0, 1}};
    for (auto c : cases) {
        // GLONASS 2024-06-01 h:m:s is UTC minus 3 h, GPS plus the leap seconds.
        e.toe = timeadd(at(2024, 6, 1, c.h, c.m, c.s), -10800.0 + leaps);
        e.tof = e.toe;
        ASSERT_EQ(PtlNovatelOut_SetGloEphB(bin.data(), 8192, &hd, &e, kGloTimeOffset, 0), kGloEphFrameLen);
        uint32_t issue;
        std::memcpy(&issue, bin.data() + HEADER_LEN + 20, 4);
        EXPECT_EQ(issue, c.issue) << c.h << ":" << c.m;
        EXPECT_EQ(bin[HEADER_LEN + 5], 61);
        // 10782 is three hours less 18 leap seconds, 10800 - 18, and sits 12 bytes into the body.
        uint32_t offs;
        std::memcpy(&offs, bin.data() + HEADER_LEN + 12, 4);
        EXPECT_EQ(offs, 10782u);
    }
}

TEST(NavLogs, DecodersReadBackWhatTheEncodersWrote) {
    std::mt19937_64 g(4);
    std::vector<uint8_t> bin(8192);
    for (const LogKind& k : kKinds) {
        LogHeaderInfo hd = Header(k.messageId);
        for (int i = 0; i < 50; ++i) {
            Ephemeris e = RandomEph(g, k.sys);
            const int n = k.binary(bin.data(), 8192, &hd, &e);
            ASSERT_EQ(n, k.frameLen) << k.name;
            bin[n - 1] ^= 0xFF;  // a wrong CRC is not looked at
            LogHeaderInfo h;
            Ephemeris d;
            ASSERT_EQ(k.decode(bin.data(), n, &h, &d), 0) << k.name;
            EXPECT_EQ(h.messageId, k.messageId);
            EXPECT_EQ(d.sat, e.sat) << k.name;
            // For message 1309 the comparison covers the low 16 bits of the decoded issue; for the
            // other logs the mask -1 keeps every bit.
            EXPECT_EQ(d.iode & (k.messageId == 1309 ? 0xFFFF : -1),
                      e.iode & (k.messageId == 1309 ? 0xFFFF : -1));
            // The axis may change in its last bits on the way through the frame. The tolerance is
            // relative, about 3e-8 m here, while the fields below must come back exactly.
            EXPECT_NEAR(d.semiMajorAxis, e.semiMajorAxis, e.semiMajorAxis * 1e-15) << k.name;
            EXPECT_EQ(d.eccentricity, e.eccentricity);
            EXPECT_EQ(d.cis, e.cis);
            EXPECT_EQ(d.af0, e.af0);
            if (k.sys == SYS_GAL) {
                EXPECT_EQ(d.week, 0) << "the Galileo logs carry no week";
                // 0x1C7 keeps bits 0 to 2 and 6 to 8, so bits 3 to 5 are lost: a health of 0x1FF
                // returns as 0x1C7.
                EXPECT_EQ(d.health, e.health & 0x1C7);
                EXPECT_EQ(d.uraIndex, e.uraIndex);
                // Only the second of week is compared, cut to a whole second, since the decoder
                // has no week from which to rebuild the full time.
                EXPECT_DOUBLE_EQ(time2gpst(d.toc, nullptr), std::floor(time2gpst(e.toc, nullptr)));
                continue;
            }
            EXPECT_EQ(d.week, e.week);
            EXPECT_EQ(d.health, e.health);
            EXPECT_EQ(d.iodc, e.iodc);
            EXPECT_EQ(d.uraIndex, e.uraIndex) << k.name;
            if (k.sys == SYS_CMP) {
                // BeiDou time back to GPS time: toc within the whole second it was cut to.
                int w = 0;
                // The seconds are taken in BeiDou time before cutting, because that is the scale
                // the frame stores.
                const double bt = time2bdt(gpst2bdt(e.toc), &w);
                int dw = 0;
                EXPECT_DOUBLE_EQ(time2bdt(gpst2bdt(d.toc), &dw), std::floor(bt));
                // The week expected is the record's own week field, not the week of e.toc, as the
                // decoder builds toc from the week in the frame.
                EXPECT_EQ(dw, e.week);
            } else {
                // The frame stores one week and seconds of week for ttr and toc. The decoded times
                // therefore lie in e.week, even where the random original was in another week.
                EXPECT_EQ(timediff(d.ttr, gpst2time(e.week, time2gpst(e.ttr, nullptr))), 0.0);
                EXPECT_EQ(timediff(d.toc, gpst2time(e.week, time2gpst(e.toc, nullptr))), 0.0);
                EXPECT_EQ(d.toeSeconds, e.toeSeconds);
            }
            if (k.sys == SYS_QZS) {
                EXPECT_EQ(d.fitInterval, e.fitInterval);
            }
        }
    }
    LogHeaderInfo hd = Header(723);
    for (int i = 0; i < 50; ++i) {
        GloEphemeris e = RandomGlo(g);
        e.toe.sec = 0.0;
        // The day is passed to the encoder, and the decoder must hand the same number back through
        // `na`.
        const int day = NavLog_GloDayNumber(e.tof);
        const int n = PtlNovatelOut_SetGloEphB(bin.data(), 8192, &hd, &e, kGloTimeOffset, day);
        ASSERT_EQ(n, kGloEphFrameLen);
        LogHeaderInfo h;
        GloEphemeris d;
        int offs = 0, na = 0;
        ASSERT_EQ(PtlNovatelOut_GetGloEphB(bin.data(), n, &h, &d, &offs, &na), 0);
        EXPECT_EQ(d.sat, e.sat);
        EXPECT_EQ(d.frequency, e.frequency);
        EXPECT_EQ(offs, kGloTimeOffset);
        EXPECT_EQ(na, day);
        EXPECT_EQ(d.flags, e.flags & 0x1EF) << "P4 (bit 4) is not carried";
        EXPECT_EQ(timediff(d.toe, e.toe), 0.0);
        // The frame time rebuilt from Tk on the GLONASS day of toe.
        const double dt = timediff(d.tof, e.tof);
        // When midnight falls between the two times, the rebuilt one is a day off. A frame time of
        // 23:45 with toe at 00:15 comes back as 23:45 on the day of toe, 86,400 s late.
        EXPECT_TRUE(dt == 0.0 || std::fabs(std::fabs(dt) - 86400.0) < 1e-9) << dt;
        EXPECT_EQ(d.position[2], e.position[2]);
        EXPECT_EQ(d.mode, e.mode);
    }
}

TEST(NavLogs, Refusals) {
    // The capture spans the whole test, so console.has finds a message printed by an earlier call,
    // not necessarily the latest one.
    ConsoleCapture console;
    tracelevel(0);
    std::mt19937_64 g(5);
    std::vector<uint8_t> bin(8192);
    std::vector<char> text(8192);
    for (const LogKind& k : kKinds) {
        LogHeaderInfo hd = Header(k.messageId);
        Ephemeris e = RandomEph(g, k.sys);
        // The second record must belong to another system than the log: GPS for the BeiDou row,
        // BeiDou for the rest.
        Ephemeris other = RandomEph(g, k.sys == SYS_CMP ? SYS_GPS : SYS_CMP);
        // A satellite of the wrong system gives -2 in both encoders. For bad arguments they
        // differ: the text encoder returns 0 and the binary one -97.
        EXPECT_EQ(k.text(text.data(), 8192, &hd, &other, 1), -2) << k.name;
        EXPECT_EQ(k.binary(bin.data(), 8192, &hd, &other), -2) << k.name;
        EXPECT_EQ(k.text(text.data(), 8191, &hd, &e, 1), 0);
        EXPECT_EQ(k.text(text.data(), 8192, &hd, nullptr, 1), 0);
        EXPECT_EQ(k.binary(bin.data(), 8191, &hd, &e), -97);
        EXPECT_EQ(k.binary(bin.data(), 8192, nullptr, &e), -97);
        hd.timeStatus = 11;
        EXPECT_EQ(k.text(text.data(), 8192, &hd, &e, 0), 0);
        EXPECT_EQ(k.binary(bin.data(), 8192, &hd, &e), -97);
        // A valid status is restored so that bin holds a good frame. The decoder refusals below
        // then come from the length or the PRN alone.
        hd.timeStatus = 9;
        const int n = k.binary(bin.data(), 8192, &hd, &e);
        ASSERT_EQ(n, k.frameLen);
        LogHeaderInfo h;
        Ephemeris d;
        // The decoder of message 1336 accepts 256 bytes, so its limit is not taken from the frame
        // length as for the other logs.
        const int minimum = k.messageId == 1336 ? 256 : k.frameLen;
        EXPECT_EQ(k.decode(bin.data(), minimum, &h, &d), 0) << k.name << " reads its whole frame";
        EXPECT_EQ(k.decode(bin.data(), minimum - 1, &h, &d), -97) << k.name;
        EXPECT_TRUE(console.has("(maxByteLen >= " + std::to_string(minimum) + ")")) << k.name;
        // A PRN that maps to no satellite: refused, outputs cleared.
        const uint32_t bad = 250;
        // The PRN is the first word of the body. The checksum no longer fits after this, but the
        // decoders do not check it, so the refusal is due to the PRN.
        std::memcpy(bin.data() + HEADER_LEN, &bad, 4);
        // A non-zero start value shows that the failing decoder cleared the output rather than
        // left it alone.
        d.sat = 5;
        EXPECT_EQ(k.decode(bin.data(), n, &h, &d), -97);
        EXPECT_EQ(d.sat, 0);
        EXPECT_EQ(h.messageId, 0);
    }
    // The messages quote the failed condition and are matched with their spacing, the only thing
    // in which this string and the next one differ.
    EXPECT_TRUE(
        console.has("(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pEph!=NULL)"));
    EXPECT_TRUE(console.has(
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pEph != NULL)"));

    GloEphemeris ge = RandomGlo(g);
    LogHeaderInfo hd = Header(723);
    // Only the satellite number is changed and the slot stays valid, so the refusal shows that the
    // system is judged from the satellite number.
    GloEphemeris notGlo = ge;
    notGlo.sat = static_cast<int16_t>(satno(SYS_GPS, 3));
    EXPECT_EQ(PtlNovatelOut_SetGloEphA(text.data(), 8192, &hd, &notGlo, kGloTimeOffset, 0, 1), -2);
    EXPECT_EQ(PtlNovatelOut_SetGloEphB(bin.data(), 8192, &hd, nullptr, kGloTimeOffset, 0), -97);
    EXPECT_TRUE(console.has("(pGLO!=NULL)"));
    ASSERT_EQ(PtlNovatelOut_SetGloEphB(bin.data(), 8192, &hd, &ge, kGloTimeOffset, 0), kGloEphFrameLen);
    LogHeaderInfo h;
    GloEphemeris d;
    int offs = 0, na = 0;
    // One byte below the 176 the decoder needs. The next call has enough bytes but no place for
    // the day number.
    EXPECT_EQ(PtlNovatelOut_GetGloEphB(bin.data(), 175, &h, &d, &offs, &na), -97);
    EXPECT_EQ(PtlNovatelOut_GetGloEphB(bin.data(), 176, &h, &d, &offs, nullptr), -97);
    EXPECT_TRUE(console.has("(offs != NULL) && (NA != NULL)"));
    IonUtcBody b{};
    hd = Header(8);
    EXPECT_EQ(PtlNovatelOut_SetIonUtcB(bin.data(), 8192, &hd, nullptr), -97);
    EXPECT_TRUE(console.has("verifyHD(hd) && (pIU !=NULL)"));
    ASSERT_EQ(PtlNovatelOut_SetIonUtcB(bin.data(), 8192, &hd, &b), kIonUtcFrameLen);
    EXPECT_EQ(PtlNovatelOut_GetIonUtcB(bin.data(), 139, &h, &b), -97);
    EXPECT_TRUE(console.has("(maxByteLen >= 140)"));
}

// Constant values let the tests compare whole text fields literally. The axis alone depends on the
// PRN, so PRN 4 prints 2.6560004e+07 and entries of a list can be told apart.
Almanac Alm(int sys, int prn, int health) {
    Almanac a{};
    a.sat = static_cast<int16_t>(satno(sys, prn));
    a.health = static_cast<int16_t>(health);
    a.svConfig = 9;
    a.week = 2301;
    a.toaSeconds = 405504.0;
    a.semiMajorAxis = 2.656e7 + prn;
    a.eccentricity = 0.0123;
    a.inclination = 0.96;
    a.ascendingNode = -1.5;
    a.perigee = 0.7;
    a.meanAnomaly = 2.1;
    a.ascendingNodeRate = -8.1e-9;
    a.af0 = 1.2e-4;
    a.af1 = -3.6e-12;
    return a;
}

TEST(NavLogs, AlmanacLists) {
    std::vector<char> text(16384);
    LogHeaderInfo hd = Header(73);
    // The lambda refers to hd itself, so later changes to the message id or time status take
    // effect in the next call. A refusal returns an empty string. The default size is below the
    // real buffer size on purpose, for the overflow case at the end.
    auto body = [&](const Almanac* list, int count, int form, int size = 8192) {
        int n = PtlNovatelOut_SetALMANACA(text.data(), size, &hd, list, count, form);
        return std::string(text.data(), n > 0 ? static_cast<size_t>(n) : 0);
    };
    // Empty list.
    std::string s = body(nullptr, 0, 1);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.substr(0, 9), "#ALMANACA");
    // The comma after the count stays even when no group follows it.
    EXPECT_EQ(s.substr(s.find(';') + 1, 3), "0,*");
    auto check = NovatelCheck({s});
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true");
    s = body(nullptr, 0, 0);
    EXPECT_EQ(s.substr(s.find("\r\n") + 2), "<     0\r\n");

    // One and two: the last group without a trailing comma; health 0x1FF prints 255.
    const Almanac two[] = {Alm(SYS_GPS, 4, 0x1FF), Alm(SYS_GPS, 9, 0)};
    // The count passed is 1, so the second almanac must not appear.
    s = body(two, 1, 1);
    EXPECT_NE(
        s.find(";1,4,2301,405504.0,1.230000e-02,-8.10000000e-09,-1.5000000e+00,7.0000000e-01,"
               "2.1000000e+00,1.20000000e-04,-3.60000000e-12,0.00000000e+00,2.6560004e+07,9.60000000e-01,"
               "9,0,255,0*"),
        std::string::npos)
        << s;
    s = body(two, 2, 1);
    // Here the first group ends with 9,0,255,0 and the next 9 is already the PRN of the second
    // satellite.
    EXPECT_NE(s.find(",9,0,255,0,9,2301,"), std::string::npos) << s;
    EXPECT_NE(s.find(",9,0,0,0*"), std::string::npos) << s;
    check = NovatelCheck({s});
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true");
    s = body(two, 2, 0);
    EXPECT_NE(s.find("\r\n<     2\r\n<          4 2301 405504.0 "), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 10), " 9 0 0 0\r\n");

    // The message id picks the name; an id of no almanac log writes nothing.
    const struct {
        int id;
        const char* name;
    } names[] = {
        {718, "#GLOALMANACA,"}, {1120, "#GALALMANACA,"}, {1346, "#QZSSALMANACA,"}, {1584, "#BDSALMANACA,"}};
    // The same two GPS almanacs go out under each id, so the name follows the message id alone and
    // the satellites' system is not compared with it.
    for (auto c : names) {
        hd.messageId = static_cast<uint16_t>(c.id);
        EXPECT_EQ(body(two, 2, 1).substr(0, std::strlen(c.name)), c.name);
    }
    hd.messageId = 1309;
    // The marker shows that a refused call leaves the buffer untouched.
    text[0] = 'x';
    EXPECT_EQ(body(two, 2, 1), "");
    EXPECT_EQ(text[0], 'x');

    // 63 BeiDou almanacs go out whole in 16,384 bytes, and not at all in 8,192.
    hd.messageId = 1584;
    std::vector<Almanac> bds;
    for (int prn = 1; prn <= 63; ++prn) bds.push_back(Alm(SYS_CMP, prn, prn));
    s = body(bds.data(), 63, 1, 16384);
    // This proves that the list really needs more than 8,192 bytes, so the refusal below is about
    // the size.
    EXPECT_GT(s.size(), 8192u);
    check = NovatelCheck({s});
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true");
    EXPECT_EQ(body(bds.data(), 63, 1, 8192), "") << "a text that does not fit gives 0";
    hd.timeStatus = 11;
    EXPECT_EQ(body(bds.data(), 2, 1), "");
}

TEST(NavLogs, BdsIonoAndBdsAlmanacMatchTheIndependentWriterAndReadBack) {
    std::mt19937_64 g(38);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Golden gold;
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    for (int i = 0; i < 200; ++i) {
        LogHeaderInfo hd = Header(2010);
        double ion[8];
        for (int k = 0; k < 4; ++k) {
            // The first four coefficients are tiny and the last four large, in the order alpha
            // then beta that the record below uses.
            ion[k] = 1e-8 * u(g);
            ion[4 + k] = 1e5 * u(g);
        }
        const int id = 1 + i % 63;
        std::string rec = "{\"id\": " + std::to_string(id) + ", \"alpha\": [" + Num(ion[0]) + ", " +
                          Num(ion[1]) + ", " + Num(ion[2]) + ", " + Num(ion[3]) + "], \"beta\": [" +
                          Num(ion[4]) + ", " + Num(ion[5]) + ", " + Num(ion[6]) + ", " + Num(ion[7]) + "]}";
        for (int form : {0, 1}) {
            int n = PtlNovatelOut_SetBdsIonoA(text.data(), 8192, &hd, id, ion, form);
            gold.add("BDSIONO", form, HeadOf("BDSIONO", hd, form), rec, Frame(text.data(), n), "BDSIONO");
        }
        int n = PtlNovatelOut_SetBdsIonoB(bin.data(), 8192, &hd, id, ion);
        ASSERT_EQ(n, kBdsIonoFrameLen);
        gold.add("BDSIONO", 2, HeadOf("BDSIONO", hd, 2), rec, Frame(bin.data(), n), "BDSIONO");
        LogHeaderInfo h;
        int back = 0;
        double coeff[8];
        // The decoder writes its coefficients as raw bytes, so the array of eight doubles is
        // passed as the 64 bytes it occupies.
        ASSERT_EQ(PtlNovatelOut_GetBdsIonoB(bin.data(), n, &h, &back, reinterpret_cast<uint8_t*>(coeff)), 0);
        EXPECT_EQ(back, id);
        EXPECT_EQ(std::memcmp(coeff, ion, sizeof ion), 0);

        hd = Header(1584);
        // Health grows to 199 * 7 = 1393, well past one byte. The binary form keeps the low 8
        // bits, so that last value returns as 113.
        Almanac a = Alm(SYS_CMP, 1 + i % 63, i * 7);
        a.semiMajorAxis = 2.79e7 + 1e6 * u(g);
        a.eccentricity = 0.01 * std::fabs(u(g));
        // The time reaches at most 146 * 4096 + 0.5 = 598016.5 and stays inside a week. Its half
        // second is dropped by the binary form, which the check below expects.
        a.toaSeconds = 4096.0 * (i % 147) + 0.5;
        rec = "{\"prn\": " + std::to_string(1 + i % 63) + ", \"week\": " + std::to_string(a.week) +
              ", \"toa\": " + Num(a.toaSeconds) + ", \"A\": " + Num(a.semiMajorAxis) +
              ", \"e\": " + Num(a.eccentricity) + ", \"omg\": " + Num(a.perigee) +
              ", \"M0\": " + Num(a.meanAnomaly) + ", \"OMG0\": " + Num(a.ascendingNode) +
              ", \"OMGd\": " + Num(a.ascendingNodeRate) + ", \"i0\": " + Num(a.inclination) +
              ", \"af0\": " + Num(a.af0) + ", \"af1\": " + Num(a.af1) +
              ", \"health\": " + std::to_string(a.health) + "}";
        for (int form : {0, 1}) {
            n = PtlNovatelOut_SetBDSALMANACA(text.data(), 8192, &hd, &a, form);
            gold.add("BDSALMANAC", form, HeadOf("BDSALMANAC", hd, form), rec, Frame(text.data(), n),
                     "BDSALMANAC");
        }
        n = PtlNovatelOut_SetBDSALMANACB(bin.data(), 8192, &hd, &a);
        ASSERT_EQ(n, kBdsAlmanacFrameLen);
        gold.add("BDSALMANAC", 2, HeadOf("BDSALMANAC", hd, 2), rec, Frame(bin.data(), n), "BDSALMANAC");
        Almanac d;
        ASSERT_EQ(PtlNovatelOut_GetBDSALMANACB(bin.data(), n, &h, &d), 0);
        EXPECT_EQ(d.sat, a.sat);
        EXPECT_NEAR(d.semiMajorAxis, a.semiMajorAxis, 1e-6);
        EXPECT_EQ(d.toaSeconds, std::floor(a.toaSeconds));
        EXPECT_EQ(d.health, a.health & 0xFF);
        EXPECT_EQ(d.inclination, a.inclination);
    }
    gold.check();

    ConsoleCapture console;
    tracelevel(0);
    LogHeaderInfo h;
    Almanac d;
    // bin still holds the last almanac frame of the loop, which is 120 bytes long, so 119 is one
    // byte too few.
    EXPECT_EQ(PtlNovatelOut_GetBDSALMANACB(bin.data(), 119, &h, &d), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= 120) && (hd != NULL) && (pAlm != NULL)"));
    // A PRN that maps to no satellite is stored as 0, not refused.
    const uint32_t bad = 99;
    std::memcpy(bin.data() + HEADER_LEN, &bad, 4);
    EXPECT_EQ(PtlNovatelOut_GetBDSALMANACB(bin.data(), kBdsAlmanacFrameLen, &h, &d), 0);
    EXPECT_EQ(d.sat, 0);
    int id = 0;
    // Eight coefficients of 8 bytes each. The length limit of 100 checked next is 28 + 4 + 64 + 4.
    uint8_t coeff[64];
    EXPECT_EQ(PtlNovatelOut_GetBdsIonoB(bin.data(), 99, &h, &id, coeff), -97);
    EXPECT_TRUE(console.has("(maxByteLen >= 100) && (hd != NULL) && (nSatId != NULL) && (pIon != NULL)"));
}

TEST(NavLogs, QzssAlmanacOwnListForm) {
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    LogHeaderInfo hd = Header(1346);
    const Almanac two[] = {Alm(SYS_QZS, 193, 0x1FF), Alm(SYS_QZS, 195, 3)};
    int n = PtlNovatelOut_SetQZSSALMANACA(text.data(), 8192, &hd, two, 2, 1);
    std::string s(text.data(), static_cast<size_t>(n));
    EXPECT_EQ(s.rfind("#QZSSALMANACA,", 0), 0u);
    // In this layout a group ends with 0 and the health word, without the svConfig value and the
    // final 0 of the family layout. The health 0x1FF therefore prints as 511, where the family
    // form gives 255.
    EXPECT_NE(
        s.find(";2,193,2301,405504.0,1.230000e-02,-8.10000000e-09,-1.5000000e+00,7.0000000e-01,2.1000000e+00,"
               "1.20000000e-04,-3.60000000e-12,0.00000000e+00,2.6560193e+07,9.60000000e-01,0,511,195,"),
        std::string::npos)
        << "the ASCII form prints the whole health word: " << s;
    EXPECT_NE(s.find(",0,3*"), std::string::npos) << s;
    EXPECT_EQ(JsonField(NovatelCheck({s})[0], "crc_ok"), "true");
    n = PtlNovatelOut_SetQZSSALMANACA(text.data(), 8192, &hd, nullptr, 0, 1);
    s.assign(text.data(), static_cast<size_t>(n));
    EXPECT_EQ(s.substr(s.find(';'), 4), ";0,*");
    n = PtlNovatelOut_SetQZSSALMANACA(text.data(), 8192, &hd, two, 2, 0);
    s.assign(text.data(), static_cast<size_t>(n));
    EXPECT_NE(s.find("\r\n<     2\r\n<          193 2301 405504.0 "), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 6), " 0 3\r\n");

    n = PtlNovatelOut_SetQZSSALMANACB(bin.data(), 8192, &hd, two, 2);
    ASSERT_EQ(n, HEADER_LEN + 4 + 2 * 104 + 4);
    // Health sits 100 bytes into a 104-byte entry, and the entries start after the 4-byte count.
    EXPECT_EQ(bin[HEADER_LEN + 4 + 100], 255) << "the binary form carries the low 8 bits";
    EXPECT_EQ(JsonField(NovatelCheck({Frame(bin.data(), n)})[0], "crc_ok"), "true");
    Almanac back[kQzssAlmanacMax];
    int count = -1;
    LogHeaderInfo h;
    ASSERT_EQ(PtlNovatelOut_GetQZSSALMANACB(bin.data(), n, &h, back, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(back[0].sat, two[0].sat);
    EXPECT_EQ(back[0].health, 255);
    EXPECT_EQ(back[1].semiMajorAxis, two[1].semiMajorAxis);
    EXPECT_EQ(back[1].toaSeconds, two[1].toaSeconds);

    ConsoleCapture console;
    tracelevel(0);
    n = PtlNovatelOut_SetQZSSALMANACB(bin.data(), 8192, &hd, nullptr, 0);
    // An empty list is a valid frame: 28 header bytes, a count of 0 and the checksum, which is
    // also the shortest input the decoder takes.
    ASSERT_EQ(n, 36);
    EXPECT_EQ(PtlNovatelOut_GetQZSSALMANACB(bin.data(), 36, &h, back, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PtlNovatelOut_GetQZSSALMANACB(bin.data(), 35, &h, back, &count), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= 36) && (hd != NULL) && (pAlm != NULL)"));
    // The frame is still 36 bytes long, but one entry would need 140 and eleven would need 1,180.
    // Both counts must be refused, and the count output must be set to 0.
    for (uint32_t c : {1u, 11u}) {
        std::memcpy(bin.data() + HEADER_LEN, &c, 4);
        EXPECT_EQ(PtlNovatelOut_GetQZSSALMANACB(bin.data(), 36, &h, back, &count), -97) << c;
        EXPECT_EQ(count, 0);
    }
}

TEST(NavLogs, RefStationInfo) {
    auto rtcm = std::make_unique<RtcmControl>();
    std::memset(rtcm.get(), 0, sizeof *rtcm);
    rtcm->stationId = 1234;
    rtcm->stationHealth = 0;
    std::strcpy(rtcm->station.receiverType, "RX-TYPE");
    std::strcpy(rtcm->station.receiverSerial, "SN0042");
    rtcm->station.antennaHeight = 1.5;
    // ECEF of latitude 51.5, longitude -0.25, height 100 m (closed-form WGS-84).
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double lat = 51.5 * M_PI / 180, lon = -0.25 * M_PI / 180, h = 100.0;
    // This is the ellipsoid's radius of curvature at the given latitude. Working the position out
    // here keeps the expected text independent of the library's own coordinate conversion.
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    rtcm->station.referencePosition[0] = (n + h) * std::cos(lat) * std::cos(lon);
    rtcm->station.referencePosition[1] = (n + h) * std::cos(lat) * std::sin(lon);
    // The polar axis is shorter, so only z scales the radius by 1 - e2.
    rtcm->station.referencePosition[2] = (n * (1 - e2) + h) * std::sin(lat);
    LogHeaderInfo hd = Header(1325);
    std::vector<char> text(8192);
    int len = PtlNovatelOut_SetRefStationInfoa(text.data(), 8192, &hd, rtcm.get(), 1);
    std::string s(text.data(), static_cast<size_t>(len));
    EXPECT_EQ(s.rfind("#REFSTATIONINFO,COM2,", 0), 0u) << s;
    // The body is what lies between the semicolon and the checksum star; the abbreviated form is
    // compared against the same text below.
    const std::string body = s.substr(s.find(';') + 1, s.find('*') - s.find(';') - 1);
    EXPECT_EQ(body,
              "51.500000000,-0.250000000,100.0000,WGS84,1.500,0,RTCMV3,\"1234\",\"RX-TYPE\",\"SN0042\"");
    auto check = NovatelCheck({s});
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true");
    len = PtlNovatelOut_SetRefStationInfoa(text.data(), 8192, &hd, rtcm.get(), 0);
    s.assign(text.data(), static_cast<size_t>(len));
    EXPECT_EQ(s.substr(0, 15), "<REFSTATIONINFO");
    // The abbreviated form keeps the commas and quotes of the ASCII body, and the match to the end
    // of the string shows that no line end follows.
    EXPECT_EQ(s.substr(s.find("\r\n") + 2), "<    " + body);
    EXPECT_EQ(PtlNovatelOut_SetRefStationInfoa(text.data(), 8192, &hd, nullptr, 1), 0);
}

}  // namespace
