/*
 * Checks a byte buffer that collects a stream and hands it back in units: command lines, binary
 * frames, checksum-tailed sentences and text log lines. Bytes are pushed, a detector looks at what
 * is held, drops leading junk and records the length of the unit it finds, and a pop then removes
 * that unit. The detector must therefore run before the pop. Cut drives this loop over a stream in
 * pieces of different sizes, because the units found must not depend on how the stream was split.
 * The table tests look at one detector call at a time, including how many bytes it leaves held.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "runtime/fbuffer.h"
#include "runtime/trace.h"
#include "platform/os.h"

namespace {

using Detector = int (*)(FBuffer*);

// Takes ints so that values above 0x7F need no cast at the call, and appends one by one so that
// zero bytes stay in the string, where a plain literal would end at the first one.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// A binary frame: 01, type, its complement, two free bytes, the length field, payload.
std::string Frame(int type, const std::string& payload, int overhead = kFBufferDefaultOverhead) {
    // The field holds the total length less the overhead, so the detector has to add the overhead
    // back. With payload "abcde" and overhead 3 the field is 5 + 7 - 3 = 9, and 9 + 3 gives the 12
    // bytes of the frame.
    int field = static_cast<int>(payload.size()) + 7 - overhead;
    // The length field goes high byte first: a value of 300 is stored as 01 2C.
    return Bytes({0x01, type, 0xFF - type, 0x55, 0x66, field >> 8, field & 0xFF}) + payload;
}

// ByteByByte puts a push boundary at every position of the stream; RandomSplits uses pieces of 1
// to 40 bytes, so boundaries and unit ends fall together in varied ways.
enum class Feed { Whole, ByteByByte, RandomSplits };

// Feeds the stream in pieces and pops every unit the detector reports, asking again
// while the detector makes progress (finds a unit or drops bytes).
std::vector<std::string> Cut(FBuffer* fb, const std::string& stream, Feed feed, Detector has,
                             unsigned seed = 1, int popSize = 20000) {
    std::vector<std::string> units;
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < stream.size()) {
        size_t n = feed == Feed::Whole ? stream.size() : feed == Feed::ByteByByte ? 1 : 1 + rng() % 40;
        n = std::min(n, stream.size() - at);
        // The ring must take the whole piece. A short push would lose stream bytes and show up
        // later as a missing unit, far from its cause.
        EXPECT_EQ(FBufferPush(fb, stream.data() + at, static_cast<int>(n)), static_cast<int>(n));
        at += n;
        for (;;) {
            // The count is taken before the detector runs because a result other than 1 can still
            // mean progress: if junk was dropped, a unit may now stand at the front, so the
            // detector is asked again. The loop ends when there is neither a unit nor a change in
            // the count.
            int held = rngNBytes(fb->ring);
            int r = has(fb);
            if (r == 1) {
                std::string out(static_cast<size_t>(popSize), '\0');
                // A unit longer than popSize pops as 0 bytes and is recorded as an empty string,
                // so it makes the comparison fail instead of vanishing.
                int len = FBufferPop(fb, out.data(), popSize);
                out.resize(static_cast<size_t>(len));
                units.push_back(out);
            } else if (rngNBytes(fb->ring) == held) {
                break;
            }
        }
    }
    return units;
}

class FBufferTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(FBufferCreate(&fb_, 131072), 0); }
    void TearDown() override { FBufferDelete(&fb_); }
    // Runs the stream 22 times: once whole, once byte by byte and with 20 random seeds. The ring
    // is not flushed after the last run, so a caller can go on to check how many bytes of the
    // stream's tail are still held.
    void ExpectCut(const std::string& stream, Detector has, const std::vector<std::string>& expect) {
        for (Feed feed : {Feed::Whole, Feed::ByteByByte, Feed::RandomSplits}) {
            for (unsigned seed = 1; seed <= (feed == Feed::RandomSplits ? 20u : 1u); ++seed) {
                SCOPED_TRACE(::testing::Message() << "feed " << static_cast<int>(feed) << " seed " << seed);
                // Without the flush the unfinished tail of one run would join the start of the
                // next.
                FBufferFlush(&fb_);
                EXPECT_EQ(Cut(&fb_, stream, feed, has, seed), expect);
            }
        }
    }
    // Each stream pushed into the flushed buffer: what the detector returns, the
    // length of the unit it found (when it found one) and the bytes left held.
    struct DetectCase {
        std::string stream;
        int result;
        int length;
        int held;
    };
    void ExpectDetects(Detector has, const std::vector<DetectCase>& cases) {
        for (const DetectCase& c : cases) {
            SCOPED_TRACE(c.stream.substr(0, 16));
            FBufferFlush(&fb_);
            FBufferPush(&fb_, c.stream.data(), static_cast<int>(c.stream.size()));
            EXPECT_EQ(has(&fb_), c.result);
            if (c.result == 1) {
                EXPECT_EQ(fb_.foundLength, c.length);
            }
            EXPECT_EQ(rngNBytes(fb_.ring), c.held);
        }
    }
    FBuffer fb_{};
};

TEST_F(FBufferTest, LinesAreCutAfterIllegalBytes) {
    // The 2 zero bytes, the FF and the three bytes before "third" are dropped, while the TAB
    // inside "third\tline" is legal and stays. The final ESC is illegal too, but remains held as
    // long as no line end follows it.
    std::string stream = Bytes({0, 0}) + "LOG COM1\r\n" + Bytes({0xFF}) + "OK\r\n" +
                         Bytes({0x80, 0x07, 0x81}) + "third\tline\n" +
                         "\x1b"
                         "partial";
    ExpectCut(stream, FBufferHasLine, {"LOG COM1\r\n", "OK\r\n", "third\tline\n"});
    EXPECT_EQ(rngNBytes(fb_.ring), 8);  // "\x1bpartial" waits for its line end
}

TEST_F(FBufferTest, LineDetectorEdgeCases) {
    // The dropped column counts bytes discarded from the front. In "a", 01, "b", LF the line
    // starts after the illegal byte, so 2 bytes go and a line of 2 is found. That literal is
    // written in two parts because b is a hex digit and would otherwise become part of the escape.
    struct Case {
        std::string stream;
        int result;
        int length;
        int dropped;
    } cases[] = {
        {Bytes({0, 0}) + "LOG COM1\r\n", 1, 10, 2},
        {"\nOK\r\n", 1, 5, 0},  // an LF in position 0 ends no line
        {"\n\n", 0, 0, 0},      // fewer than 3 bytes
        {"ab\x01\n", 1, 4, 0},  // the byte just before the LF is not examined
        {"a\x01"
         "b\n",
         1, 2, 2},
        {"no end", 0, 0, 0},
        {std::string(kFBufferPeek, 'x'), 0, 0, kFBufferPeek},
        {std::string(kFBufferPeek - 1, 'x') + "\n", 1, kFBufferPeek, 0},
        // Line ends on either side of the detector's first look (512 bytes).
        {std::string(511, 'x') + "\n", 1, 512, 0},
        {std::string(512, 'x') + "\n", 1, 513, 0},
        {"\x01" + std::string(600, 'y') + "\n", 1, 601, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.substr(0, 16));
        FBufferFlush(&fb_);
        FBufferPush(&fb_, c.stream.data(), static_cast<int>(c.stream.size()));
        EXPECT_EQ(FBufferHasLine(&fb_), c.result);
        EXPECT_EQ(fb_.found, c.result);
        if (c.result) {
            EXPECT_EQ(fb_.foundLength, c.length);
        }
        // A line that was found still counts as held, since detecting it removes nothing but the
        // junk before it. For 00 00 "LOG COM1\r\n" that leaves 12 - 2 = 10 bytes.
        EXPECT_EQ(rngNBytes(fb_.ring), static_cast<int>(c.stream.size()) - c.dropped);
    }
}

TEST_F(FBufferTest, TooLongUnitIsDroppedWhole) {
    std::string stream = "LOG BESTPOSA ONTIME 1\r\nOK\r\n";
    FBufferPush(&fb_, stream.data(), static_cast<int>(stream.size()));
    char out[64];
    ASSERT_EQ(FBufferHasLine(&fb_), 1);
    // The first line is 23 bytes and the room is 5. The pop returns 0 and discards all 23, so the
    // next detection starts cleanly at "OK" and not in the middle of a line.
    EXPECT_EQ(FBufferPop(&fb_, out, 5), 0);
    EXPECT_EQ(fb_.found, 0);
    ASSERT_EQ(FBufferHasLine(&fb_), 1);
    ASSERT_EQ(FBufferPop(&fb_, out, sizeof(out)), 4);
    EXPECT_EQ(std::string(out, 4), "OK\r\n");
    // The previous pop used up the detection, so a second pop without a new detector call returns
    // nothing.
    EXPECT_EQ(FBufferPop(&fb_, out, sizeof(out)), 0);  // nothing found
}

TEST_F(FBufferTest, FramesAreCutOutOfJunk) {
    std::string f1 = Frame(0x20, "payload one");
    // The payload is 300 copies of the frame's own start byte. The detector has to step over it by
    // the length field; searching for the next 01 would cut the frame apart.
    std::string f2 = Frame(0x81, std::string(300, '\x01'));
    // With no payload the frame is just its 7-byte head, the shortest one accepted.
    std::string f3 = Frame(0x00, "");
    // The junk holds false starts that fail the complement test: 01 02 7E would need FD in third
    // place, and 01 20 20 would need DF. The last junk 01 stands directly before the real frame,
    // giving 01 01 81, so the detector must give up that one byte and look again at the next.
    std::string stream = Bytes({0x00, 0x01, 0x02, 0x7E}) + f1 + Bytes({0x01, 0x20, 0x20, 0x01}) + f2 + f3 +
                         Bytes({0x05}) + f1.substr(0, 9);
    ExpectCut(stream, FBufferHasFrame, {f1, f2, f3});
    // The stray 05 is dropped, and 9 of the 18 bytes of f1 are kept for the rest to arrive.
    EXPECT_EQ(rngNBytes(fb_.ring), 9);  // the partial frame waits
}

TEST_F(FBufferTest, FrameDetectorWaitsAndHonoursOverhead) {
    // Type FE with complement 01 is a valid head. Its length field of 5 plus the overhead of 7
    // makes a frame of 12 bytes, so five more bytes are needed.
    std::string head = Bytes({0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x05});
    FBufferPush(&fb_, head.data(), 7);
    for (int k = 7; k < 12; ++k) {
        EXPECT_EQ(FBufferHasFrame(&fb_), 0) << k;
        FBufferPush(&fb_, "x", 1);
    }
    EXPECT_EQ(FBufferHasFrame(&fb_), 1);
    EXPECT_EQ(fb_.foundLength, 12);
    EXPECT_EQ(FBufferHasFrame(&fb_), 1);  // until popped
    // The fixture's buffer is released before the same variable is created again; TearDown then
    // deletes the second one.
    FBufferDelete(&fb_);

    // With overhead 3 a length field of 9 means 12 bytes; a frame shorter than its
    // 7-byte head is no frame.
    ASSERT_EQ(FBufferCreateEx(&fb_, 1024, 3), 0);
    std::string f = Frame(0x10, "abcde", 3);
    // A field of 2 plus overhead 3 gives 5 bytes, less than the head itself. The detector has to
    // discard this head without losing the good frame right behind it.
    std::string tiny = Bytes({0x01, 0x10, 0xEF, 0, 0, 0, 2});
    ExpectCut(tiny + f, FBufferHasFrame, {f});
}

TEST_F(FBufferTest, SentencesWithChecksumTails) {
    std::string s1 = "$GPGGA,1*4F\r\n";
    std::string s2 = "#BESTPOSA,COM1,0*1A2B3C4D\r\n";
    // The exclusive-or of the bytes between $ and * is 4A, not 00, yet the sentence is expected.
    // The detector goes by the shape of the tail and leaves the checksum value to others.
    std::string s3 = "$GPRMC,x,y*00\r\n";
    // "$ABC" has no tail before the next $, so the later start wins and the four bytes are
    // dropped.
    std::string stream = "junk*\r\n" + s1 + "more junk" + s2 + "$ABC" + s3 + "tail";
    ExpectCut(stream, FBufferHasExFrame, {s1, s2, s3});
    EXPECT_EQ(rngNBytes(fb_.ring), 0);  // "tail" has no start and is dropped
}

TEST_F(FBufferTest, SentenceDetectorEdgeCases) {
    const std::vector<DetectCase> cases = {
        {"$GPGGA,1*4F\r\n", 1, 13, 13},
        {"$GPGGA,1*4F\r", 0, 0, 12},                          // CR LF not complete
        {"$A*0\r\n", 0, 0, 6},                                // fewer than 12 bytes
        {"$A,$BCDEFGHIJ", 0, 0, 10},                          // second start at 3: 3 bytes dropped
        {"xx#A,1*12345678\r\n", 1, 15, 15},                   // leading bytes dropped
        {"$A,1*1234567\r\n\r\n", 0, 0, 16},                   // seven digits: neither tail shape
        {"$" + std::string(kFBufferPeek - 1, 'a'), 0, 0, 0},  // never ends: dropped
    };
    ExpectDetects(FBufferHasExFrame, cases);
}

TEST_F(FBufferTest, TextLogLines) {
    std::string a = "GPGGA,1,2\r\n";
    std::string b = "$KSXT,3\r\n";
    std::string c = Bytes({0xAA, 0x44, 0x12}) + "bin\r\n";
    // The control bytes, blanks and digits before "GPGGA" are skipped, as are "!!" and "-". The
    // units begin with a letter, a $ and the bytes AA 44 12. The closing "#X" has no line end and
    // yields no unit.
    ExpectCut("\x01\x02 123 " + a + "!!" + b + "-" + c + "#X", FBufferHasNovatelFrame, {a, b, c});

    // Result -1 is kept for a full look without any line end, where everything is dropped; 0 means
    // that no unit was found. The string with a NUL is built with an explicit length, or it would
    // end at "AB".
    const std::vector<DetectCase> cases = {
        {"OK\n\nrest", 1, 4, 8},                // LF LF when there is no CR LF
        {"OK\n\nX\r\n", 1, 7, 7},               // CR LF is looked for first
        {std::string("AB\0\r\n", 5), 0, 0, 5},  // not beyond a NUL
        {std::string(kFBufferNovatelPeek, 'A'), -1, 0, 0},
        {"123", 0, 0, 0},
    };
    ExpectDetects(FBufferHasNovatelFrame, cases);
}

TEST_F(FBufferTest, FullSmallRingWithoutUnitIsCleared) {
    FBufferDelete(&fb_);
    ASSERT_EQ(FBufferCreate(&fb_, 100), 0);
    for (Detector has : {FBufferHasLine, FBufferHasExFrame}) {
        // These 100 bytes fill the ring exactly, with no line end and no tail. If the detector
        // kept them, no later byte could be pushed and the stream would be stuck for good.
        std::string junk = "$" + std::string(99, 'z');
        ASSERT_EQ(FBufferPush(&fb_, junk.data(), 100), 100);
        EXPECT_EQ(has(&fb_), 0);
        EXPECT_EQ(rngNBytes(fb_.ring), 0);
        std::vector<std::string> expect{"$GPGGA,1*4F\r\n"};
        // "abc\r\n" is a line of its own for the line detector, but mere junk before the $ for the
        // sentence detector.
        if (has == FBufferHasLine) expect.insert(expect.begin(), "abc\r\n");
        EXPECT_EQ(Cut(&fb_, "abc\r\n$GPGGA,1*4F\r\n", Feed::Whole, has), expect);
    }
}

TEST_F(FBufferTest, DataBytesAndBadArguments) {
    FBufferPush(&fb_, "abcdef", 6);
    // Any held bytes count as one unit, so the length found is all 6.
    EXPECT_EQ(FBufferHasData(&fb_), 1);
    EXPECT_EQ(fb_.foundLength, 6);
    char out[8] = {};
    EXPECT_EQ(FBufferPopBytes(&fb_, out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(FBufferFreeBytes(&fb_), 131072 - 4);
    FBufferFlush(&fb_);
    EXPECT_EQ(FBufferHasData(&fb_), 0);
    EXPECT_EQ(fb_.found, 0);

    // Starts at -1 to cover a negative argument and runs past 126 through the whole byte range.
    // Form feed, 12, is refused although its neighbours 11 and 13 are legal.
    for (int c = -1; c < 256; ++c) {
        bool legal = (c >= 32 && c <= 126) || c == 9 || c == 10 || c == 11 || c == 13;
        EXPECT_EQ(IsLegalCmdChar(c), legal ? 1 : 0) << c;
    }

    {
        // The capture lives for this block, where null arguments must also print the text of the
        // condition that failed. The spacing inside the expected strings is part of the match.
        ConsoleCapture con;
        EXPECT_EQ(FBufferPopBytes(nullptr, out, 1), 0);
        EXPECT_EQ(FBufferPopBytes(&fb_, nullptr, 1), 0);
        EXPECT_EQ(FBufferHasData(nullptr), 0);
        EXPECT_EQ(FBufferHasNovatelFrame(nullptr), 0);
        EXPECT_TRUE(con.has("(pBuffer != NULL ) && (pData != NULL )"));
        EXPECT_TRUE(con.has("(pBuffer != NULL)"));
    }

    EXPECT_EQ(FBufferPush(nullptr, "a", 1), 0);
    EXPECT_EQ(FBufferPush(&fb_, nullptr, 1), 0);
    EXPECT_EQ(FBufferFreeBytes(nullptr), 0);
    EXPECT_EQ(FBufferPop(nullptr, out, 8), 0);
    EXPECT_EQ(FBufferHasLine(nullptr), 0);
    EXPECT_EQ(FBufferHasFrame(nullptr), 0);
    EXPECT_EQ(FBufferHasExFrame(nullptr), 0);
    EXPECT_EQ(FBufferCreate(nullptr, 10), -1);
    // Creation fails with -4 for a negative size and -1 for a null buffer. After the failure a
    // detector must still cope with the struct and report nothing.
    FBuffer bad{};
    EXPECT_EQ(FBufferCreate(&bad, -5), -4);
    EXPECT_EQ(FBufferHasLine(&bad), 0);
    // These calls return nothing to compare; the test is that they come back from a null pointer.
    FBufferFlush(nullptr);
    FBufferDelete(nullptr);
    FBufferDeleteAll(nullptr);

    // A buffer over a ring of its own.
    Rng* ring = rngCreate(64);
    FBuffer attached{};
    // Attaching leaves the overhead at 0, unlike the creating calls, which set one.
    FBufferInit(&attached, ring);
    EXPECT_EQ(attached.overhead, 0);
    FBufferPush(&attached, "x\r\n", 3);
    EXPECT_EQ(FBufferHasLine(&attached), 1);
    FBufferDelete(&attached);
    EXPECT_EQ(attached.ring, nullptr);
}

}  // namespace
