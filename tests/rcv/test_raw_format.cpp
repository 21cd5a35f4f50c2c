// The raw-format dispatch and the shared decoder contract: format table, sync
// hunting, length refusal, file bound, byte/file equivalence on one stream with
// garbage, bounded field reader and message-type writer, no allocation.
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "counting_new.h"
#include "gnss/formatstrs.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/oem4.h"
#include "rcv/raw_codes.h"
#include "runtime/trace.h"

namespace {

// Builds the JSON for a one-record RANGEB message. The pseudorange is 2.1e7 + ms, so a decoded
// range tells which epoch it came from: ms 5000 gives 21005000.
std::string RangeMsg(int ms, int prn) {
    return Js()
        .s("log", "RANGEB")
        .n("week", 2300)
        .n("ms", ms)
        .raw("records", "[" +
                            Js().n("prn", prn)
                                .n("psr", 2.1e7 + ms)
                                .n("adr", -1.1e8)
                                .n("dopp", 1000.5)
                                .n("cn0", 45.25)
                                .n("locktime", 100 + ms / 1000.0)
                                .n("status", 0x1C04)
                                .str() +
                            "]")
        .str();
}

// The file name is fixed, so a second call with the same directory replaces the earlier file.
// Binary mode keeps the frame bytes exactly as given.
std::string WriteFile(const TempDir& dir, const Frame& bytes) {
    std::string path = dir.path() + "/stream.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// What one decoded epoch shows: result, time and the first observation.
struct Seen {
    // The result code comes straight from the input call. Equality compares the doubles exactly,
    // which works because the test times and ranges are whole numbers.
    int result;
    double tow;
    int sat;
    double range;
    bool operator==(const Seen&) const = default;
};

// Must be called right after the input call that returned r, since it reads the decoder's current
// state. With no observations, satellite and range become 0 instead of values left in the array.
Seen Take(const RawState* raw, int r) {
    return {r, Gpst(raw->time), raw->obs.count ? raw->obs.data[0].sat : 0,
            raw->obs.count ? raw->obs.data[0].range[0] : 0};
}

TEST(RawDispatch, FormatsOutsideTheTable) {
    RawPtr raw = MakeRaw(2);
    // An unknown format gives 0 per byte, like a byte that completes nothing, but -2 per file
    // call, the same value as end of file. A loop that reads until -2 therefore stops at once.
    for (int fmt : {-1, 0, 1, 19, 22, 100}) {
        EXPECT_EQ(input_raw(raw.get(), fmt, 0xAA), 0) << fmt;
        EXPECT_EQ(input_rawf(raw.get(), fmt, stdin), -2) << fmt;
    }
    // A row without a decoder yet answers the same.
    EXPECT_EQ(input_raw(raw.get(), 4, 0xB5), 0);
    EXPECT_EQ(input_rawf(raw.get(), 4, stdin), -2);
    EXPECT_EQ(raw->nbyte, 0);
    for (int fmt : {2, 3, 15, 17, 18}) {
        ASSERT_NE(Raw_FormatRow(fmt), nullptr);
        EXPECT_NE(Raw_FormatRow(fmt)->input, nullptr) << fmt;
        EXPECT_NE(Raw_FormatRow(fmt)->inputf, nullptr) << fmt;
    }
}

TEST(RawDispatch, FormatNamesAndCodes) {
    EXPECT_STREQ(formatstrs[2], "NovAtel OEM6");
    EXPECT_STREQ(formatstrs[15], "TERSUS");
    EXPECT_STREQ(formatstrs[22], "NMEA 0183");
    // The name table ends with a null pointer at index kFormatStrCount, so callers can walk it
    // without knowing the count.
    EXPECT_EQ(formatstrs[kFormatStrCount], nullptr);
    struct {
        uint8_t code;
        const char* text;
    } codes[] = {{kCode1C, "1C"}, {kCode1P, "1P"}, {kCode1L, "1L"}, {kCode1B, "1B"}, {kCode2C, "2C"},
                 {kCode2D, "2D"}, {kCode2S, "2S"}, {kCode2L, "2L"}, {kCode2X, "2X"}, {kCode2P, "2P"},
                 {kCode5I, "5I"}, {kCode5Q, "5Q"}, {kCode5X, "5X"}, {kCode7I, "7I"}, {kCode7Q, "7Q"},
                 {kCode8Q, "8Q"}, {kCode2I, "2I"}, {kCode6I, "6I"}, {kCode3Q, "3Q"}, {kCode1I, "1I"}};
    for (auto& c : codes) EXPECT_STREQ(code2obs(c.code, nullptr), c.text);
}

// Format 18 reads a RINEX 3 observation stream through the dispatch, byte by byte
// and from a file.
TEST(RawDispatch, RinexStreamRow) {
    // RINEX is column-based: header labels start at column 61 and each observation has a fixed
    // width, so the spacing inside these strings is part of the test.
    const std::string text =
        "     3.03           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
        "G    2 C1C L1C                                              SYS / # / OBS TYPES\n"
        "                                                            END OF HEADER\n"
        "> 2024 02 08 00 00 30.0000000  0  2\n"
        "G05  22000000.125   115000000.250 8\n"
        "G12  23000000.500   120000000.750 8\n";
    RawPtr raw = MakeRaw(18);
    std::vector<int> got;
    // Only non-zero results are kept: 32 for the finished header, then 1 for the epoch. No further
    // epoch follows, so the 1 must come by the last newline, once the two satellites announced in
    // the epoch line are in.
    for (char c : text) {
        if (int r = input_raw(raw.get(), 18, static_cast<uint8_t>(c))) got.push_back(r);
    }
    EXPECT_EQ(got, (std::vector<int>{32, 1}));
    ASSERT_EQ(raw->obs.count, 2);
    EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_GPS, 12));
    EXPECT_EQ(raw->obs.data[1].range[0], 23000000.5);
    TempDir dir;
    std::string path = WriteFile(dir, Frame(text.begin(), text.end()));
    FILE* f = std::fopen(path.c_str(), "rb");
    RawPtr rf = MakeRaw(18);
    // From a file, each call returns at the next result, so header and epoch take one call each
    // and the third call meets the end.
    EXPECT_EQ(input_rawf(rf.get(), 18, f), 32);
    EXPECT_EQ(input_rawf(rf.get(), 18, f), 1);
    EXPECT_EQ(rf->obs.count, 2);
    EXPECT_EQ(input_rawf(rf.get(), 18, f), -2);
    std::fclose(f);
    // the LEX row answers 0 (nothing decoded by this system)
    EXPECT_EQ(input_raw(raw.get(), 17, 0x1A), 0);
}

TEST(RawDispatch, BytesWithoutSyncStayHunting) {
    for (int fmt : {2, 3, 15}) {
        RawPtr raw = MakeRaw(fmt);
        for (int i = 0; i < 5000; i++) {
            // 7 is odd, so i * 7 % 256 visits all 256 byte values in every 256 steps. Only 0xAA,
            // the first sync byte, is swapped out, so nbyte must remain 0 throughout.
            uint8_t b = static_cast<uint8_t>(i * 7 % 256 == 0xAA ? 0x55 : i * 7 % 256);
            ASSERT_EQ(input_raw(raw.get(), fmt, b), 0);
            ASSERT_EQ(raw->nbyte, 0);
        }
    }
}

TEST(RawDispatch, FileBoundAndEnd) {
    TempDir dir;
    // 8,292 bytes without a sync. One call gives up with 0 after 4,096 bytes, so a caller regains
    // control on a junk file; the second does the same, and the third finds only 100 bytes and
    // returns -2.
    Frame junk(4096 * 2 + 100, 0x55);
    std::string path = WriteFile(dir, junk);
    for (int fmt : {2, 3, 15}) {
        RawPtr raw = MakeRaw(fmt);
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(input_rawf(raw.get(), fmt, f), 0);
        EXPECT_EQ(std::ftell(f), 4096);
        EXPECT_EQ(input_rawf(raw.get(), fmt, f), 0);
        EXPECT_EQ(input_rawf(raw.get(), fmt, f), -2);
        std::fclose(f);
    }
}

TEST(RawDispatch, OversizedLengthThenNextFrame) {
    Frame good = Pack1(RangeMsg(1000, 5));
    // OEM4: body length 32,737 makes a frame of 32,765 bytes; OEM3: 32,769.
    Frame bad4 = {0xAA, 0x44, 0x12, 28, 43, 0, 0, 0, 0xE1, 0x7F};
    RawPtr raw = MakeRaw(2);
    // The refusal comes on the tenth byte, as soon as the length is complete, not after waiting
    // for the body. With nbyte back at 0, the next good frame decodes without losing a byte.
    for (size_t i = 0; i + 1 < bad4.size(); i++) EXPECT_EQ(input_raw(raw.get(), 2, bad4[i]), 0);
    EXPECT_EQ(input_raw(raw.get(), 2, bad4.back()), -1);
    EXPECT_EQ(raw->nbyte, 0);
    EXPECT_EQ(Feed(raw.get(), 2, good), 1);
    // The largest frame that fits is taken (length 32,764 + CRC).
    Frame edge = {0xAA, 0x44, 0x12, 28, 43, 0, 0, 0, 0xE0, 0x7F};
    for (uint8_t b : edge) EXPECT_EQ(input_raw(raw.get(), 2, b), 0);
    EXPECT_EQ(raw->len, 32764);
    // The edge frame's body never arrives, so the half-received frame is dropped before the same
    // state is used again for the file reads below.
    raw->nbyte = 0;

    // Here the third sync byte is 0x11 and the length is a four-byte field at bytes 8 to 11,
    // 0x00008001, so the refusal waits for the twelfth byte.
    Frame bad3 = {0xAA, 0x44, 0x11, 0, 32, 0, 0, 0, 0x01, 0x80, 0, 0};
    RawPtr raw3 = MakeRaw(3);
    for (size_t i = 0; i + 1 < bad3.size(); i++) EXPECT_EQ(input_raw(raw3.get(), 3, bad3[i]), 0);
    EXPECT_EQ(input_raw(raw3.get(), 3, bad3.back()), -1);
    Frame ion = Pack1(Js().s("log", "IONB").str());
    EXPECT_EQ(Feed(raw3.get(), 3, ion), 9);

    // The file inputs refuse the same length and then find the next frame.
    TempDir dir;
    Frame stream = bad4;
    stream.insert(stream.end(), good.begin(), good.end());
    std::string path = WriteFile(dir, stream);
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(input_rawf(raw.get(), 2, f), -1);
    EXPECT_EQ(input_rawf(raw.get(), 2, f), 1);
    EXPECT_EQ(input_rawf(raw.get(), 2, f), -2);
    std::fclose(f);
}

TEST(RawDispatch, FrameCutAtEndOfFile) {
    Frame good = Pack1(RangeMsg(1000, 5));
    TempDir dir;
    // The cuts fall before the length field, inside the 28-byte header after it, and one byte
    // short of the full frame. Each must report end of file and never a partial result.
    for (size_t cut : {size_t{5}, size_t{20}, good.size() - 1}) {
        Frame part(good.begin(), good.begin() + static_cast<long>(cut));
        std::string path = WriteFile(dir, part);
        RawPtr raw = MakeRaw(2);
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(input_rawf(raw.get(), 2, f), -2) << cut;
        std::fclose(f);
    }
}

// One stream: frames with garbage between them (no 0xAA in it), a bad-CRC frame, a
// sync with an impossible length.  Whole, byte by byte in random chunks, and from a
// file, every intact frame is decoded once and in order, and nothing is allocated.
TEST(RawDispatch, ByteAndFileInputsAgree) {
    std::vector<std::string> msgs;
    for (int k = 0; k < 12; k++) msgs.push_back(RangeMsg(1000 * (k + 1), 1 + k % 30));
    // Message 12 is a RANGEB frame packed with a wrong checksum; it is placed after frame 2 by the
    // order list below.
    msgs.push_back(Js().s("log", "RANGEB").n("week", 2300).n("ms", 99000).raw("crc_ok", "false").str());
    std::vector<Frame> frames = Pack(JsList(msgs));
    ASSERT_EQ(frames.size(), 13u);
    // The fixed seed makes garbage and chunk sizes the same on every run.
    std::mt19937 rng(46);
    Frame stream;
    auto garbage = [&](int n) {
        for (int i = 0; i < n; i++) {
            uint8_t b = static_cast<uint8_t>(rng() & 0xFF);
            // A stray 0xAA could start a false sync and change the expected results, so it is
            // replaced.
            stream.push_back(b == 0xAA ? 0x12 : b);
        }
    };
    std::vector<int> order = {0, 1, 2, 12, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int i : order) {
        garbage(static_cast<int>(rng() % 40));
        if (i == 5) {
            // Length 0xFFFF plus the header is far above the limit. Frame 5 follows directly, so
            // it is decoded only if the refusal consumes nothing beyond these ten bytes.
            const uint8_t lie[] = {0xAA, 0x44, 0x12, 28, 43, 0, 0, 0, 0xFF, 0xFF};
            stream.insert(stream.end(), lie, lie + sizeof lie);
        }
        stream.insert(stream.end(), frames[i].begin(), frames[i].end());
    }
    garbage(17);

    std::vector<Seen> want;
    // Frame k carries time k + 1 seconds and PRN k + 1; for k = 4 that is 5.0 s, PRN 5 and range
    // 21005000.
    for (int k = 0; k < 12; k++)
        want.push_back(
            {1, 1.0 * (k + 1), static_cast<int>(satno(SYS_GPS, 1 + k % 30)), 2.1e7 + 1000 * (k + 1)});
    // -1 for the bad CRC (after frame 2) and for the lying length (before frame 5).
    want.insert(want.begin() + 3, Seen{-1, 3.0, 0, 0});
    // The first insert has already shifted the later entries by one, so frame 5 now stands at
    // index 6.
    want.insert(want.begin() + 6, Seen{-1, 5.0, 0, 0});

    // cuts holds ascending end positions, the last being the stream size; pos carries on from one
    // chunk to the next.
    auto run = [&](RawState* raw, const std::vector<size_t>& cuts) {
        std::vector<Seen> seen;
        // Reserved before the allocation counter is read, so storing the 14 expected results does
        // not count as an allocation.
        seen.reserve(64);
        size_t pos = 0;
        long before = g_news.load();
        for (size_t c : cuts) {
            for (; pos < c; pos++) {
                int r = input_raw(raw, 2, stream[pos]);
                if (r) seen.push_back(r < 0 ? Seen{r, 0, 0, 0} : Take(raw, r));
            }
        }
        EXPECT_EQ(g_news.load(), before) << "the decoder allocated";
        return seen;
    };
    // Time and observation mean nothing for a failed frame, so error entries are reduced to -1 and
    // zeros before comparing.
    auto norm = [](std::vector<Seen> v) {
        for (Seen& s : v) {
            if (s.result < 0) s = Seen{-1, 0, 0, 0};
        }
        return v;
    };
    std::vector<Seen> expect = norm(want);
    {
        RawPtr raw = MakeRaw(2);
        EXPECT_EQ(run(raw.get(), {stream.size()}), expect);
    }
    for (int trial = 0; trial < 5; trial++) {
        std::vector<size_t> cuts;
        for (size_t p = 0; p < stream.size();) {
            // Each chunk is 1 to 300 bytes; the added 1 guarantees progress and the clamp makes
            // the last cut the stream end.
            p = std::min(stream.size(), p + 1 + rng() % 300);
            cuts.push_back(p);
        }
        RawPtr raw = MakeRaw(2);
        EXPECT_EQ(run(raw.get(), cuts), expect) << trial;
    }
    TempDir dir;
    std::string path = WriteFile(dir, stream);
    FILE* f = std::fopen(path.c_str(), "rb");
    RawPtr raw = MakeRaw(2);
    std::vector<Seen> seen;
    // A 0 means the call used up its read bound without a result, so the loop goes on; only -2
    // ends it.
    for (int r; (r = input_rawf(raw.get(), 2, f)) != -2;) {
        if (r) seen.push_back(r < 0 ? Seen{-1, 0, 0, 0} : Take(raw.get(), r));
    }
    std::fclose(f);
    EXPECT_EQ(seen, expect);
}

// Every log of the seed corpus (OEM4, Tersus, OEM3 and the RINEX stream), decoded
// without one allocation.
TEST(RawContract, NoAllocationForAnyLog) {
    DIR* d = opendir(RCV_SOURCE_DIR "/tests/rcv/fuzz/corpus");
    ASSERT_NE(d, nullptr);
    std::vector<std::pair<int, Frame>> inputs;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The size test must come first: for a name such as ".", size() - 4 would wrap around and
        // substr would throw.
        if (name.size() < 4 || (name.substr(name.size() - 4) != "_raw" && name != "rinex_stream")) continue;
        FILE* f = std::fopen((std::string(RCV_SOURCE_DIR "/tests/rcv/fuzz/corpus/") + name).c_str(), "rb");
        Frame data(65536);
        data.resize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
        // The first corpus byte selects the format, offset by 2, so 0 means format 2 and 16 means
        // format 18. The second byte is skipped and the rest is the stream.
        inputs.emplace_back(2 + data[0], Frame(data.begin() + 2, data.end()));
    }
    closedir(d);
    ASSERT_GE(inputs.size(), 30u);
    // Indexed directly by format number, so 18 is the highest usable index; rows without a byte
    // decoder stay null.
    RawPtr raws[19];
    for (int fmt = kRawFormatFirst; fmt <= kRawFormatLast; fmt++) {
        if (Raw_FormatRow(fmt)->input) raws[fmt] = MakeRaw(fmt);
    }
    int results = 0;
    // Files are loaded and decoder states created before this point, so the counter covers
    // decoding alone.
    long before = g_news.load();
    for (auto& [fmt, bytes] : inputs) {
        // Adds one per non-zero answer, errors included.
        for (uint8_t b : bytes) results += input_raw(raws[fmt].get(), fmt, b) != 0;
    }
    EXPECT_EQ(g_news.load(), before);
    EXPECT_GE(results, 30);  // all but the logs that answer 0 (almanac, traced-only frames)
}

TEST(RawContract, FieldReaderStaysInTheFrame) {
    const uint8_t f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RawFieldReader le(f, 8);
    EXPECT_EQ(le.u2(0), 0x0201);
    EXPECT_EQ(le.u4(4), 0x08070605u);
    EXPECT_TRUE(le.ok());
    // Four bytes from offset 5 would need index 8, one past the end. The read yields 0 and ok()
    // turns false, so a decoder can read all its fields and check once.
    EXPECT_EQ(le.u4(5), 0u);
    EXPECT_FALSE(le.ok());
    // The third argument switches to big-endian order.
    RawFieldReader be(f, 8, true);
    EXPECT_EQ(be.u2(0), 0x0102);
    EXPECT_EQ(be.i4(4), 0x05060708);
    EXPECT_EQ(be.u1(-1), 0);
    EXPECT_FALSE(be.ok());
    // A negative length counts as an empty frame, so even offset 0 is refused.
    RawFieldReader empty(f, -5);
    EXPECT_EQ(empty.u1(0), 0);
    EXPECT_FALSE(empty.ok());
    uint8_t out[4] = {9, 9, 9, 9};
    RawFieldWriter w(out, 4);
    w.u2(0, 0xBEEF);
    // Bytes 1 to 4 do not fit in a four-byte buffer. The write is refused whole, which is why
    // out[3] still holds 9.
    w.u4(1, 1);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(out[0], 0xEF);
    EXPECT_EQ(out[3], 9);
}

TEST(RawContract, OptionsAndMessageTypeText) {
    RawPtr raw = MakeRaw(2, "-GL1P -EPHALL");
    EXPECT_TRUE(RawHasOpt(raw.get(), "-EPHALL"));
    EXPECT_FALSE(RawHasOpt(raw.get(), "-GL2X"));
    std::memset(raw->opt, 'x', sizeof raw->opt);  // no terminator: the search stays in the text
    std::memcpy(raw->opt + 252, "-EL1B", 5);
    EXPECT_FALSE(RawHasOpt(raw.get(), "-EL1B"));
    std::memcpy(raw->opt + 251, "-EL1B", 5);
    EXPECT_TRUE(RawHasOpt(raw.get(), "-EL1B"));

    // With outtype 0 no message text is produced; the buffer stays empty.
    raw->outtype = 0;
    RawMsgType(raw.get(), "x");
    EXPECT_EQ(raw->msgtype[0], '\0');
    raw->outtype = 1;
    std::string longText(400, 'a');
    // Overlong text is cut to leave room for the terminator, and adding to a full buffer changes
    // nothing.
    RawMsgType(raw.get(), "%s", longText.c_str());
    EXPECT_EQ(std::strlen(raw->msgtype), sizeof raw->msgtype - 1);
    RawMsgTypeAdd(raw.get(), "more");
    EXPECT_EQ(std::strlen(raw->msgtype), sizeof raw->msgtype - 1);

    // Each limit belongs to the lower index: 2.4 gives 0 while 2.41 gives 1. Anything above 6144
    // falls into the last index, 15.
    for (auto [ura, idx] :
         {std::pair{0.0, 0}, {2.4, 0}, {2.41, 1}, {13.65, 5}, {24.0, 6}, {6144.0, 14}, {6145.0, 15}}) {
        EXPECT_EQ(RawUraIndex(ura), idx) << ura;
    }
}

}  // namespace
