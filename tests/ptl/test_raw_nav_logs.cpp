// Raw navigation-data logs against frames an independent writer builds
// (tests/ptl/tools/novatel_check.py --golden: its own bit packer from the word
// layout, struct, crcmod) on random records; the edge cases; decoders reading back
// what the encoders wrote; count bounds and short frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "log_header.h"
#include "novatel_oracle.h"
#include "ptl/raw_nav_logs.h"
#include "runtime/trace.h"

namespace {

// The tests below use the one id 25 for all the logs: name and body come from the encoder that is
// called, while the id is taken from this record.
LogHeaderInfo Header(int messageId) {
    return TestLogHeader(messageId, {.port = 1, .idle = 20.0f, .seconds = 1234.25});
}

// Forms are 0 for abbreviated text, 1 for ASCII and 2 for binary. The ASCII name takes an A at the
// end, the abbreviated one is used bare. The independent writer is handed this head ready-made.
std::string HeadOf(const char* name, const LogHeaderInfo& hd, int form) {
    char text[kNovatelHeaderTextMax];
    if (form == 1)
        return std::string(text,
                           PtlNovatelOut_SetNovatelHeaderA(text, (std::string(name) + "A").c_str(), &hd));
    if (form == 0) return std::string(text, PtlNovatelOut_SetNovatelHeaderAA(text, name, &hd));
    std::vector<uint8_t> b(8192);
    PtlNovatelOut_SetNovatelHeaderB(b.data(), 8192, &hd);
    // A binary head may hold zero bytes, so the string is built from a length and not up to a
    // terminator.
    return std::string(reinterpret_cast<const char*>(b.data()), HEADER_LEN);
}

// A refusal, 0 or -97, becomes an empty frame, which then fails against the golden one. Cast to
// size_t, -97 would ask for a huge string.
std::string Frame(const void* data, int n) {
    return n > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(n)) : std::string();
}

// Collects one query and one frame for each encoded log, so that a single Python run answers for
// all of them. queries[i], frames[i] and answer line i belong together, so both vectors must grow
// in step.
struct Golden {
    std::vector<std::string> queries, frames;
    // rec has to be JSON without a line break, because the query file holds one query per line.
    void add(const char* log, int form, const LogHeaderInfo& hd, const std::string& rec,
             const std::string& frame) {
        const std::string head = HeadOf(log, hd, form);
        queries.push_back("{\"log\": \"" + std::string(log) + "\", \"form\": " + std::to_string(form) +
                          ", \"head\": \"" + HexOf(head.data(), head.size()) + "\", \"rec\": " + rec + "}");
        frames.push_back(frame);
    }
    void check() {
        TempDir dir;
        const std::string path = dir.path() + "/golden.json";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
        // Closing flushes the buffered queries; the writer started next could otherwise read a cut
        // file.
        std::fclose(f);
        auto want = commandLines(
            "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --golden " + path);
        // Without this stop, a writer that failed or skipped a line would let want[i] run past its
        // end.
        ASSERT_EQ(want.size(), frames.size());
        int bad = 0;
        // Ends after five mismatches. The main test adds 25 frames a round, 5000 in all, and a
        // systematic error would print a message for each.
        for (size_t i = 0; i < frames.size() && bad < 5; ++i) {
            const std::string got = HexOf(frames[i].data(), frames[i].size());
            if (got != want[i]) {
                ++bad;
                ADD_FAILURE() << queries[i] << "\n got " << got << "\nwant " << want[i];
            }
        }
    }
};

// PRN is drawn from 1 to 63, subframe from 1 to 5 and source from 0 to 3.
NavDataMsg RandomMsg(std::mt19937_64& g) {
    NavDataMsg m{};
    m.channel = static_cast<uint32_t>(g() % 64);
    m.prn = static_cast<uint32_t>(1 + g() % 63);
    m.source = static_cast<uint32_t>(g() % 4);
    m.subframeId = static_cast<uint32_t>(1 + g() % 5);
    for (auto& w : m.words) {
        // A navigation word has 30 bits. It is stored right-aligned, most significant byte first,
        // so the first byte is at most 0x3F.
        const uint32_t v = static_cast<uint32_t>(g()) & 0x3FFFFFFFu;
        w[0] = static_cast<uint8_t>(v >> 24);
        w[1] = static_cast<uint8_t>(v >> 16);
        w[2] = static_cast<uint8_t>(v >> 8);
        w[3] = static_cast<uint8_t>(v);
    }
    return m;
}

// The four bytes of each word are joined again into one number, so the writer does its own bit
// packing from plain integers. source is left out, as the frames do not show it.
std::string MsgJson(const NavDataMsg& m) {
    std::string s = "{\"channel\": " + std::to_string(m.channel) + ", \"prn\": " + std::to_string(m.prn) +
                    ", \"sfid\": " + std::to_string(m.subframeId) + ", \"words\": [";
    for (int i = 0; i < 10; ++i) {
        const uint32_t v = static_cast<uint32_t>(m.words[i][0]) << 24 | m.words[i][1] << 16 |
                           m.words[i][2] << 8 | m.words[i][3];
        s += (i ? ", " : "") + std::to_string(v);
    }
    return s + "]}";
}

// Takes one draw per byte, so a changed length also changes the random values drawn afterwards.
void Fill(std::mt19937_64& g, uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(g());
}

// Callers keep count at 80 or below, the most the encoders accept.
GloRawFrame RandomGlo(std::mt19937_64& g, int count) {
    GloRawFrame f{};
    f.frame = static_cast<uint32_t>(g() % 6);
    // Kept with the record's offset: 38 to 64 stands for slots 1 to 27, and freqPlus7 from 0 to 13
    // for channels -7 to 6.
    f.slotPlus37 = static_cast<uint16_t>(38 + g() % 27);
    f.freqPlus7 = static_cast<uint16_t>(g() % 14);
    f.channel = static_cast<uint32_t>(g() % 100);
    f.week = static_cast<uint32_t>(2000 + g() % 500);
    // Whole milliseconds below one week of 604800 s, so the binary form loses nothing.
    f.seconds = static_cast<double>(g() % 604800000) / 1000.0;
    f.count = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        Fill(g, f.strings[i].data, 11);
        f.strings[i].extra = static_cast<uint8_t>(g());
    }
    return f;
}

// 17 significant digits bring a double back unchanged, so the writer starts from the same value as
// the encoder.
std::string Sec(double s) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", s);
    return b;
}

// Slot and frequency go out with their offsets still in them; taking them off for text such as
// GLORAWSTRING's is left to the writer.
std::string GloJson(const GloRawFrame& f) {
    std::string s =
        "{\"frame\": " + std::to_string(f.frame) + ", \"sloto\": " + std::to_string(f.slotPlus37) +
        ", \"freqo\": " + std::to_string(f.freqPlus7) + ", \"channel\": " + std::to_string(f.channel) +
        ", \"week\": " + std::to_string(f.week) + ", \"sec\": " + Sec(f.seconds) + ", \"strings\": [";
    for (uint32_t i = 0; i < f.count; ++i)
        s += (i ? ", [\"" : "[\"") + HexOf(f.strings[i].data, 11) + "\", " +
             std::to_string(f.strings[i].extra) + "]";
    return s + "]}";
}

using GloText = int (*)(char*, int, const LogHeaderInfo*, const GloRawFrame*, int);
using GloBin = int (*)(uint8_t*, int, const LogHeaderInfo*, const GloRawFrame*);
using GloGet = int (*)(const uint8_t*, int, LogHeaderInfo*, GloRawFrame*);
// The three logs share one record type and one string layout, so a single loop can run them
// through the same function types.
struct GloKind {
    const char* name;
    GloText text;
    GloBin binary;
    GloGet decode;
    int fixed;  // body bytes before the strings
};
// The last four of the fixed bytes hold the string count, which the damaged-count test relies on.
// Each string adds 12 bytes: 11 of data and the extra byte.
const GloKind kGlo[] = {
    {"GLORAWFRAME", PtlNovatelOut_SetGloRawFrameA, PtlNovatelOut_SetGloRawFrameB,
     PtlNovatelOut_GetGloRawFrameB, 28},
    {"GLORAWEPHEM", PtlNovatelOut_SetGloRawEphemA, PtlNovatelOut_SetGloRawEphemB,
     PtlNovatelOut_GetGloRawEphemB, 20},
    {"GLORAWALM", PtlNovatelOut_SetGloRawAlmA, PtlNovatelOut_SetGloRawAlmB, PtlNovatelOut_GetGloRawAlmB, 12},
};

TEST(RawNavLogs, EveryLogMatchesTheIndependentWriterAndReadsBack) {
    // The fixed seed, with remainders in place of library distributions, draws the same numbers on
    // each run, so a failure can be repeated.
    std::mt19937_64 g(112);
    Golden gold;
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    LogHeaderInfo hd = Header(25);
    for (int i = 0; i < 200; ++i) {
        NavDataMsg m = RandomMsg(g);
        // The first round sets all 30 bits in each word, the largest value a word can take.
        if (i == 0)
            for (auto& w : m.words) w[0] = 0x3F, w[1] = w[2] = w[3] = 0xFF;
        for (int form : {0, 1, 2}) {
            int n = form == 2 ? PtlNovatelOut_SetRawGpsSubframeB(bin.data(), 8192, &hd, &m)
                              : PtlNovatelOut_SetRawGpsSubframeA(text.data(), 8192, &hd, &m, form);
            // Frame copies the bytes, which it must, since the next call writes over text and bin.
            gold.add("RAWGPSSUBFRAME", form, hd, MsgJson(m),
                     form == 2 ? Frame(bin.data(), n) : Frame(text.data(), n));
            n = form == 2 ? PtlNovatelOut_SetBdsRawNavSubframeB(bin.data(), 8192, &hd, &m)
                          : PtlNovatelOut_SetBdsRawNavSubframeA(text.data(), 8192, &hd, &m, form);
            gold.add("BDSRAWNAVSUBFRAME", form, hd, MsgJson(m),
                     form == 2 ? Frame(bin.data(), n) : Frame(text.data(), n));
        }
        RawEphemeris raw{};
        raw.prn = static_cast<uint32_t>(1 + g() % 32);
        raw.week = static_cast<uint32_t>(g() % 4096);
        raw.seconds = static_cast<uint32_t>(g() % 604800);
        // Fills all three 30-byte subframes in one run over the contiguous array.
        Fill(g, &raw.subframes[0][0], 90);
        const std::string rawJson =
            "{\"prn\": " + std::to_string(raw.prn) + ", \"week\": " + std::to_string(raw.week) +
            ", \"sec\": " + std::to_string(raw.seconds) + ", \"sf\": [\"" + HexOf(raw.subframes[0], 30) +
            "\", \"" + HexOf(raw.subframes[1], 30) + "\", \"" + HexOf(raw.subframes[2], 30) + "\"]}";
        for (int form : {0, 1}) {
            int n = PtlNovatelOut_SetRawEphemA(text.data(), 8192, &hd, &raw, form);
            gold.add("RAWEPHEM", form, hd, rawJson, Frame(text.data(), n));
        }
        int n = PtlNovatelOut_SetRawEphemB(bin.data(), 8192, &hd, &raw);
        ASSERT_EQ(n, kRawEphemFrameLen);
        gold.add("RAWEPHEM", 2, hd, rawJson, Frame(bin.data(), n));
        RawEphemeris rb;
        LogHeaderInfo h;
        ASSERT_EQ(PtlNovatelOut_GetRawEphemB(bin.data(), n, &h, &rb), 0);
        // rb starts without values, so the whole-record compare relies on the decoder setting each
        // field itself.
        EXPECT_EQ(std::memcmp(&rb, &raw, sizeof raw), 0);

        // BD2RAWEPHEMB: PRNs 6 and 58 (MEO and IGSO: three subframes), 5 and 59-63 (GEO: ten).
        const int kPrns[] = {6, 58, 5, 59};
        // The cycle visits 6, 58, 5 and then one of 59 to 63; the extra draw is made only in that
        // last case.
        const int prn = kPrns[i % 4] + (i % 4 == 3 ? static_cast<int>(g() % 5) : 0);
        uint8_t blocks[10 * kBd2SubframeBlock];
        Fill(g, blocks, sizeof blocks);
        std::string bj =
            "{\"prn\": " + std::to_string(prn) + ", \"w1\": 7, \"w2\": 4294967295, \"blocks\": [";
        for (int k = 0; k < 10; ++k)
            bj += (k ? ", \"" : "\"") + HexOf(blocks + k * kBd2SubframeBlock, 38) + "\"";
        bj += "]}";
        // 4294967295 in the query is the 0xFFFFFFFF passed here, the largest 32-bit value, which
        // would expose a signed conversion.
        n = PtlNovatelOut_SetBD2RawEphemB(bin.data(), 8192, &hd, prn, blocks, 7, 0xFFFFFFFFu);
        ASSERT_EQ(n, kBd2RawEphemFrameLen);
        gold.add("BD2RAWEPHEMB", 2, hd, bj, Frame(bin.data(), n));
        if (prn == 6 || prn == 58) {
            // The body has 12 bytes ahead of ten 40-byte slots. Three slots take 120 bytes and the
            // other seven the 280 tested here. blocks holds random bytes for all ten, so slots
            // copied by mistake would show.
            const std::string rest(reinterpret_cast<char*>(bin.data()) + HEADER_LEN + 12 + 120, 280);
            EXPECT_EQ(rest.find_first_not_of('\0'), std::string::npos)
                << "slots 4-10 stay zero for a D1 satellite, PRN " << prn;
        }

        RawAlmanacSet alm{};
        alm.week = static_cast<uint32_t>(g() % 1024);
        alm.seconds = static_cast<double>(g() % 604800000) / 1000.0;
        // 0 to 5 entries. Round 1 adds 45 and so gets 45 to 50, the upper end of what is accepted,
        // since 51 is refused.
        alm.count = static_cast<uint32_t>(g() % 6 + (i == 1 ? 45 : 0));
        std::string aj =
            "{\"week\": " + std::to_string(alm.week) + ", \"sec\": " + Sec(alm.seconds) + ", \"entries\": [";
        for (uint32_t k = 0; k < alm.count; ++k) {
            alm.entries[k].id = static_cast<uint16_t>(g() % 65536);
            Fill(g, alm.entries[k].data, 30);
            aj += (k ? ", [" : "[") + std::to_string(alm.entries[k].id) + ", \"" +
                  HexOf(alm.entries[k].data, 30) + "\"]";
        }
        aj += "]}";
        for (int form : {0, 1}) {
            n = PtlNovatelOut_SetRawAlmA(text.data(), 8192, &hd, &alm, form);
            gold.add("RAWALM", form, hd, aj, Frame(text.data(), n));
        }
        n = PtlNovatelOut_SetRawAlmB(bin.data(), 8192, &hd, &alm);
        gold.add("RAWALM", 2, hd, aj, Frame(bin.data(), n));
        RawAlmanacSet ab;
        ASSERT_EQ(PtlNovatelOut_GetRawAlmB(bin.data(), n, &h, &ab), 0);
        EXPECT_EQ(ab.count, alm.count);
        // The binary form carries whole milliseconds, hence a tolerance of half a millisecond.
        EXPECT_NEAR(ab.seconds, alm.seconds, 5e-4);
        // Just the entries in use are compared, as ab starts uninitialised. With count 0 this
        // compares nothing.
        EXPECT_EQ(std::memcmp(ab.entries, alm.entries, sizeof(RawAlmanacEntry) * alm.count), 0);

        for (const GloKind& k : kGlo) {
            // 0 to 5 strings, but 74 to 79 in round 2, close to the limit of 80.
            GloRawFrame f = RandomGlo(g, static_cast<int>(g() % 6) + (i == 2 ? 74 : 0));
            for (int form : {0, 1}) {
                n = k.text(text.data(), 8192, &hd, &f, form);
                gold.add(k.name, form, hd, GloJson(f), Frame(text.data(), n));
            }
            n = k.binary(bin.data(), 8192, &hd, &f);
            // A GLORAWALM frame with two strings, for example, has 28 + 12 + 24 + 4 = 68 bytes.
            ASSERT_EQ(n, HEADER_LEN + k.fixed + 12 * static_cast<int>(f.count) + 4) << k.name;
            gold.add(k.name, 2, hd, GloJson(f), Frame(bin.data(), n));
            GloRawFrame fb;
            ASSERT_EQ(k.decode(bin.data(), n, &h, &fb), 0) << k.name;
            EXPECT_EQ(fb.count, f.count);
            EXPECT_EQ(std::memcmp(fb.strings, f.strings, sizeof(GloRawString) * f.count), 0);
            EXPECT_NEAR(fb.seconds, f.seconds, 5e-4);
            EXPECT_EQ(fb.week, f.week);
        }
        GloRawFrame one = RandomGlo(g, 1);
        // The lowest values of both fields: 38 - 37 = 1 and 0 - 7 = -7, which the text has to show
        // as slot 1 and channel -7.
        if (i == 0) one.slotPlus37 = 38, one.freqPlus7 = 0;
        for (int form : {0, 1}) {
            n = PtlNovatelOut_SetGloRawStringA(text.data(), 8192, &hd, &one, form);
            gold.add("GLORAWSTRING", form, hd, GloJson(one), Frame(text.data(), n));
            if (i == 0 && form == 1) {
                const std::string s(text.data(), static_cast<size_t>(n));
                EXPECT_EQ(s.substr(s.find(';'), 6), ";1,-7,") << s;
            }
        }
        n = PtlNovatelOut_SetGloRawStringB(bin.data(), 8192, &hd, &one);
        gold.add("GLORAWSTRING", 2, hd, GloJson(one), Frame(bin.data(), n));
        GloRawFrame sb;
        ASSERT_EQ(PtlNovatelOut_GetGloRawStringB(bin.data(), n, &h, &sb), 0);
        // Decoding gives the numbers back with their offsets, not the slot and channel shown in
        // the text.
        EXPECT_EQ(sb.slotPlus37, one.slotPlus37);
        EXPECT_EQ(sb.freqPlus7, one.freqPlus7);
        EXPECT_EQ(std::memcmp(&sb.strings[0], &one.strings[0], sizeof(GloRawString)), 0);
    }
    // Comes last, because the frames queued in all 200 rounds are compared here in one run.
    gold.check();
}

TEST(RawNavLogs, EdgeCases) {
    std::vector<char> text(8192);
    std::vector<uint8_t> bin(8192);
    LogHeaderInfo hd = Header(25);
    NavDataMsg m{};
    for (auto& w : m.words) w[0] = 0x3F, w[1] = w[2] = w[3] = 0xFF;
    m.source = 3;  // not shown
    int n = PtlNovatelOut_SetRawGpsSubframeA(text.data(), 8192, &hd, &m, 1);
    std::string s(text.data(), static_cast<size_t>(n));
    // Each of the ten words gives 24 data bits once its six parity bits are dropped: 240 bits, or
    // 60 hex digits.
    EXPECT_NE(s.find("," + std::string(60, 'f') + ","), std::string::npos) << s;
    n = PtlNovatelOut_SetBdsRawNavSubframeA(text.data(), 8192, &hd, &m, 1);
    s.assign(text.data(), static_cast<size_t>(n));
    // For BeiDou the first word keeps 26 bits and the other nine keep 22: 26 + 9 x 22 = 224 bits,
    // or 56 digits.
    EXPECT_NE(s.find(",B1D1,0," + std::string(56, 'f') + "*"), std::string::npos) << s;
    // The subframe decoders read the header only.
    n = PtlNovatelOut_SetRawGpsSubframeB(bin.data(), 8192, &hd, &m);
    ASSERT_EQ(n, kRawGpsSubframeFrameLen);
    NavDataMsg back;
    LogHeaderInfo h;
    // A nonzero start value shows that the decoder clears the record although it reads no subframe
    // data.
    back.prn = 9;
    EXPECT_EQ(PtlNovatelOut_GetRawGpsSubframeB(bin.data(), n, &h, &back), 0);
    EXPECT_EQ(back.prn, 0u);
    EXPECT_EQ(h.messageId, 25);

    // RAWALM: upper-case hex and CRC; every other log lower case.
    RawAlmanacSet alm{};
    alm.count = 1;
    alm.entries[0].id = 3;
    std::memset(alm.entries[0].data, 0xAB, 30);
    hd.port = 1;
    bool upperCrc = false;
    // About one CRC in forty has decimal digits only and shows no case, so the week is varied
    // until a letter turns up. Each CRC tried must also be free of lower-case letters.
    for (int tries = 0; tries < 50 && !upperCrc; ++tries) {
        alm.week = static_cast<uint32_t>(tries);
        n = PtlNovatelOut_SetRawAlmA(text.data(), 8192, &hd, &alm, 1);
        s.assign(text.data(), static_cast<size_t>(n));
        const std::string crc = s.substr(s.find('*') + 1, 8);
        upperCrc = crc.find_first_of("ABCDEF") != std::string::npos;
        EXPECT_EQ(crc.find_first_of("abcdef"), std::string::npos) << s;
    }
    EXPECT_TRUE(upperCrc);
    std::string hexUpper;
    for (int i = 0; i < 30; ++i) hexUpper += "AB";
    EXPECT_NE(s.find(",3," + hexUpper + "*"), std::string::npos) << s;
}

TEST(RawNavLogs, CountsShortFramesAndRefusals) {
    ConsoleCapture console;
    tracelevel(0);
    std::vector<uint8_t> bin(8192);
    std::vector<char> text(8192);
    LogHeaderInfo hd = Header(25);
    LogHeaderInfo h;
    // Count 0: the shortest frames, decoded to empty records.
    RawAlmanacSet alm{};
    int n = PtlNovatelOut_SetRawAlmB(bin.data(), 8192, &hd, &alm);
    // 28 header bytes, 12 for week, time and count, and 4 of CRC.
    ASSERT_EQ(n, 44);
    RawAlmanacSet ab;
    EXPECT_EQ(PtlNovatelOut_GetRawAlmB(bin.data(), n, &h, &ab), 0);
    EXPECT_EQ(ab.count, 0u);
    EXPECT_EQ(PtlNovatelOut_GetRawAlmB(bin.data(), n - 1, &h, &ab), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= 44) && (hd != NULL) && (pRawAlm != NULL)"));
    // A count beyond the frame, and beyond the record.
    for (uint32_t count : {1u, 51u}) {
        // In the body the count follows week and milliseconds, four bytes each. The copy uses the
        // host's byte order, so it presumes a little-endian machine.
        std::memcpy(bin.data() + HEADER_LEN + 8, &count, 4);
        // The old 7 must be reset even on a refusal, or a caller that ignored the result would
        // walk over stale entries.
        ab.count = 7;
        EXPECT_EQ(PtlNovatelOut_GetRawAlmB(bin.data(), n, &h, &ab), -97) << count;
        EXPECT_EQ(ab.count, 0u);
    }
    alm.count = 51;
    EXPECT_EQ(PtlNovatelOut_SetRawAlmB(bin.data(), 8192, &hd, &alm), -97);
    EXPECT_EQ(PtlNovatelOut_SetRawAlmA(text.data(), 8192, &hd, &alm, 1), 0);

    // Header, fixed bytes and CRC without a string, in the order of kGlo: 28 + 28 + 4, 28 + 20 + 4
    // and 28 + 12 + 4.
    const int minimum[] = {60, 52, 44};
    for (int k = 0; k < 3; ++k) {
        GloRawFrame f{};
        n = kGlo[k].binary(bin.data(), 8192, &hd, &f);
        ASSERT_EQ(n, minimum[k]) << kGlo[k].name;
        GloRawFrame fb;
        EXPECT_EQ(kGlo[k].decode(bin.data(), n, &h, &fb), 0);
        EXPECT_EQ(kGlo[k].decode(bin.data(), n - 1, &h, &fb), -97);
        EXPECT_TRUE(console.has("(maxByteLen >= " + std::to_string(minimum[k]) +
                                ") && (hd != NULL) && (pGLO != NULL)"));
        const uint32_t count = 1;
        // Overwrites the last four fixed bytes, so the frame announces a string while its length
        // still has room for none.
        std::memcpy(bin.data() + HEADER_LEN + kGlo[k].fixed - 4, &count, 4);
        EXPECT_EQ(kGlo[k].decode(bin.data(), n, &h, &fb), -97) << "a count beyond the frame";
        f.count = 81;
        EXPECT_EQ(kGlo[k].binary(bin.data(), 8192, &hd, &f), -97);
        // The longest frame fits the 8,192-byte buffer.
        f.count = 80;
        // 80 strings of 12 bytes make 960. GLORAWFRAME is the longest of the three with 28 + 28 +
        // 960 + 4 = 1020 bytes.
        EXPECT_EQ(kGlo[k].binary(bin.data(), 8192, &hd, &f), HEADER_LEN + kGlo[k].fixed + 960 + 4);
    }

    NavDataMsg m{};
    // The encoder demands room for 8192 bytes however short the frame is, so one byte less is
    // refused.
    EXPECT_EQ(PtlNovatelOut_SetRawGpsSubframeB(bin.data(), 8191, &hd, &m), -97);
    EXPECT_TRUE(console.has("verifyHD(hd) && (pNavDataMsg!=NULL)"));
    hd.timeStatus = 11;
    EXPECT_EQ(PtlNovatelOut_SetRawGpsSubframeA(text.data(), 8192, &hd, &m, 1), 0);
    EXPECT_EQ(PtlNovatelOut_SetBD2RawEphemB(bin.data(), 8192, &hd, 6, bin.data(), 0, 0), -97);
    // Back to an accepted time status, so that the null block pointer is the sole cause of the
    // next refusal.
    hd.timeStatus = 9;
    EXPECT_EQ(PtlNovatelOut_SetBD2RawEphemB(bin.data(), 8192, &hd, 6, nullptr, 0, 0), -97);
    EXPECT_TRUE(console.has("(pSubFrm!=NULL)"));
    RawEphemeris raw{};
    n = PtlNovatelOut_SetRawEphemB(bin.data(), 8192, &hd, &raw);
    // n is 134, from 28 + 12 + 90 + 4, and the decoder is offered one byte less.
    EXPECT_EQ(PtlNovatelOut_GetRawEphemB(bin.data(), n - 1, &h, &raw), -97);
    EXPECT_TRUE(console.has("(maxByteLen >= 134) && (hd != NULL) && (pRaw != NULL)"));
}

}  // namespace
