// RTCM 3 framing: synchronisation against a plain reference scanner, the resynchronisation cases, the
// published 1005 example, the file reader, the generator, no allocation on input, and two records
// used by two tasks at once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include <unistd.h>

#include "rtcm3_test_util.h"
#include "joined_threads.h"

// Counts C++ allocations of this program while `g_countAllocations` is set.  The replacements are
// never inlined: a delete inlined into its caller would show the compiler a free() of what a
// new-expression made.
static std::atomic<bool> g_countAllocations{false};
static std::atomic<long> g_allocations{0};
__attribute__((noinline)) void* operator new(size_t n) {
    if (g_countAllocations) g_allocations++;
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    free(p);
}

namespace {

// Frame with a unique serial number in an unknown message number (decodes to 0, always counted), a
// payload of `len` bytes that contains preambles.
std::vector<uint8_t> serialFrame(uint32_t serial, int len, std::mt19937& rng, bool preambles = true) {
    TestPacker p;
    p.u(12, 4000 + serial % 90).u(32, serial);
    std::vector<uint8_t> payload = p.bytes();
    while (static_cast<int>(payload.size()) < len)
        payload.push_back(preambles && rng() % 3 == 0 ? 0xD3 : rng() % 0xD3);
    payload.resize(len);
    return makeFrame(payload);
}

// Plain reference: from left to right, take every intact frame and skip past it.
std::vector<std::vector<uint8_t>> referenceFrames(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 6 <= s.size()) {
        if (s[i] == 0xD3) {
            size_t n = ((s[i + 1] & 3) << 8) | s[i + 2];
            if (i + n + 6 <= s.size()) {
                uint32_t crc = rtk_crc24q(&s[i], static_cast<int>(n + 3));
                uint32_t got = (s[i + n + 3] << 16) | (s[i + n + 4] << 8) | s[i + n + 5];
                if (crc == got) {
                    out.emplace_back(s.begin() + i, s.begin() + i + n + 6);
                    i += n + 6;
                    continue;
                }
            }
        }
        i++;
    }
    return out;
}

// Frames the synchroniser completed (each frame that passed its CRC changes lastFrame: frames are unique).
std::vector<std::vector<uint8_t>> decodedFrames(RtcmControl* rtcm, const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> last;
    for (uint8_t b : s) {
        input_rtcm3(rtcm, b);
        std::vector<uint8_t> now(rtcm->lastFrame, rtcm->lastFrame + rtcm->lastFrameLength);
        if (rtcm->lastFrameLength > 0 && now != last) {
            out.push_back(now);
            last = now;
        }
    }
    return out;
}

TEST(Rtcm3Frame, StreamWithJunkDecodesEveryIntactFrameOnceInOrder) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> stream;
        uint32_t serial = 0;
        for (int k = 0; k < 400; k++) {
            int kind = rng() % 6;
            if (kind == 0) {  // junk rich in preambles
                int n = rng() % 40;
                for (int i = 0; i < n; i++) stream.push_back(rng() % 2 ? 0xD3 : rng() & 0xFF);
            } else if (kind == 1) {  // a frame with a broken CRC or length
                auto f = serialFrame(serial++, 5 + rng() % 300, rng);
                f[rng() % 2 ? f.size() - 1 : 2] ^= static_cast<uint8_t>(1 + rng() % 255);
                stream.insert(stream.end(), f.begin(), f.end());
            } else if (kind == 2) {  // a truncated frame
                auto f = serialFrame(serial++, 5 + rng() % 300, rng);
                stream.insert(stream.end(), f.begin(), f.begin() + rng() % f.size());
            } else {
                int len = rng() % 10 == 0 ? 1023 : 5 + rng() % 200;
                auto f = serialFrame(serial++, len, rng);
                stream.insert(stream.end(), f.begin(), f.end());
            }
        }
        stream.insert(stream.end(), 1100, 0x00);  // lets every buffered frame come out
        auto expected = referenceFrames(stream);
        RtcmRecord rtcm;
        auto got = decodedFrames(rtcm.get(), stream);
        ASSERT_GT(expected.size(), 150u);
        EXPECT_EQ(got.size(), expected.size()) << "seed " << seed;
        EXPECT_TRUE(got == expected) << "seed " << seed;
    }
}

// A recognisable frame of an unknown message number, without preambles in its payload unless asked.
std::vector<uint8_t> tagFrame(uint32_t tag, int len = 8, bool preambles = false) {
    std::mt19937 rng(tag);
    return serialFrame(tag, len, rng, preambles);
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Rtcm3Frame, ResynchronisationCases) {
    auto a = tagFrame(1), b = tagFrame(2, 20), c = tagFrame(3, 300);
    auto longA = a;
    longA[1] = 0x03;  // length field corrupted to a larger value
    longA[2] = 0xE8;
    auto shortA = a;
    shortA[2] = 2;  // length field corrupted to a smaller value
    // a bad candidate whose last two bytes are the start of the next frame: D3 at the end of the buffer
    std::vector<uint8_t> tail = {0xD3, 0x00, 0x02, 0x11, 0x22, 0x33, b[0], b[1]};
    std::vector<uint8_t> restOfB(b.begin() + 2, b.end());
    auto withD3Inside = tagFrame(4, 40, true);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::vector<uint8_t>> frames;
    } cases[] = {
        {"junk before a frame", cat({{0x00, 0x11, 0xD3, 0x00, 0x01, 0x55, 0x66, 0x77, 0x88}, a}), {a}},
        {"length corrupted larger swallows, then resumes",
         cat({longA, b, c, std::vector<uint8_t>(1100, 0)}),
         {b, c}},
        {"length corrupted smaller", cat({shortA, b}), {b}},
        {"preamble at the end of the buffer", cat({tail, restOfB}), {b}},
        {"frame directly behind frame", cat({a, b, c}), {a, b, c}},
        {"preamble inside a payload", cat({withD3Inside, a}), {withD3Inside, a}},
    };
    for (const Case& k : cases) {
        RtcmRecord rtcm;
        EXPECT_TRUE(decodedFrames(rtcm.get(), k.bytes) == k.frames) << k.name;
    }
}

TEST(Rtcm3Frame, EmptyPayloadIsCompleteAfterSixBytesAndRejected) {
    RtcmRecord rtcm;
    auto empty = makeFrame({});
    ASSERT_EQ(empty.size(), 6u);
    std::vector<int> results;
    for (size_t i = 0; i < empty.size(); i++) results.push_back(input_rtcm3(rtcm.get(), empty[i]));
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(rtcm->lastFrameLength, 6);
    EXPECT_EQ(rtcm->frameBytes, 0);
    // a one-byte payload cannot hold the message number either
    EXPECT_EQ(feedFrame(rtcm.get(), makeFrame({0x3E})), -1);
    EXPECT_EQ(rtcm->rtcm3MessageCount[0], 0u);
}

TEST(Rtcm3Frame, PublishedStation1005Example) {
    RtcmRecord rtcm;
    auto frame = fromHex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    EXPECT_EQ(feedFrame(rtcm.get(), frame), 5);
    EXPECT_EQ(rtcm->stationId, 2003);
    EXPECT_NEAR(rtcm->station.referencePosition[0], 1114104.5999, 1e-6);
    EXPECT_NEAR(rtcm->station.referencePosition[1], -4850729.7108, 1e-6);
    EXPECT_NEAR(rtcm->station.referencePosition[2], 3975521.4643, 1e-6);
    EXPECT_EQ(rtcm->lastFrameLength, 25);
    rtcm->describeMessages = 1;
    EXPECT_EQ(feedFrame(rtcm.get(), frame), 5);
    EXPECT_EQ(std::string(rtcm->messageDescription).rfind("RTCM 1005 (  22): staid=2003 pos=", 0), 0u)
        << rtcm->messageDescription;
    EXPECT_EQ(0, memcmp(rtcm->lastFrame, frame.data(), frame.size()));
    EXPECT_EQ(rtcm->rtcm3MessageCount[5], 2u);
    // re-encoding the decoded position gives the same coordinate fields
    auto again = generated(rtcm.get(), 1005);
    for (int pos : {58, 98, 138}) {
        EXPECT_EQ(getbitu(again.data(), pos, 32), getbitu(frame.data(), pos, 32)) << pos;
        EXPECT_EQ(getbitu(again.data(), pos + 32, 6), getbitu(frame.data(), pos + 32, 6)) << pos;
    }
}

TEST(Rtcm3Frame, DispatchOfNumbersWithoutDecoderAndCounters) {
    struct {
        int type, counter;
    } cases[] = {{999, 0},   {4095, 0},   {1013, 13},  {1021, 21},
                 {1039, 39}, {2069, 369}, {1131, 131}, {1132, 132}};
    for (auto& c : cases) {
        RtcmRecord rtcm;
        TestPacker p;
        p.u(12, c.type).u(12, 1).zeros(400);
        EXPECT_EQ(feedFrame(rtcm.get(), makeFrame(p.bytes())), 0) << c.type;
        EXPECT_EQ(rtcm->rtcm3MessageCount[c.counter], 1u) << c.type;
    }
    // "-RT_INP": the message time is the current time in whole GPS seconds
    RtcmRecord rtcm;
    strcpy(rtcm->options, "-RT_INP");
    rtcm->epochTime = testEpoch();
    TestPacker p;
    p.u(12, 999).u(12, 1);
    feedFrame(rtcm.get(), makeFrame(p.bytes()));
    EXPECT_NEAR(timediff(rtcm->epochTime, utc2gpst(timeget())), 0.0, 2.0);
    EXPECT_EQ(rtcm->epochTime.sec, 0.0);
}

TEST(Rtcm3Frame, CrcMatchesLibraryCrc) {
    std::mt19937 rng(7);
    for (int len : {0, 1, 7, 8, 9, 63, 1023}) {
        std::vector<uint8_t> buf(len);
        for (auto& b : buf) b = rng() & 0xFF;
        auto f = makeFrame(buf);  // library CRC
        RtcmRecord rtcm;
        for (uint8_t b : f) input_rtcm3(rtcm.get(), b);
        EXPECT_EQ(rtcm->lastFrameLength, static_cast<int>(f.size())) << len;  // our CRC accepted it
    }
}

TEST(Rtcm3Frame, FileReader) {
    char dir[] = "/tmp/rtcm3XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/in.rtcm3";
    auto frame = fromHex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> results;  // successive calls
    } cases[] = {
        {"empty file", {}, {-2}},
        {"5000 bytes without a frame", std::vector<uint8_t>(5000, 0x55), {0, -2}},
        {"frame after junk, then end", cat({std::vector<uint8_t>(10, 0x01), frame}), {5, -2}},
    };
    for (const Case& k : cases) {
        FILE* fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        if (!k.bytes.empty()) fwrite(k.bytes.data(), 1, k.bytes.size(), fp);
        fclose(fp);
        fp = fopen(path.c_str(), "rb");
        RtcmRecord rtcm;
        std::vector<int> got;
        for (size_t i = 0; i < k.results.size(); i++) {
            got.push_back(input_rtcm3f(rtcm.get(), fp));
            if (i == 0 && got[0] == 0) {
                EXPECT_EQ(ftell(fp), 4096) << k.name;
            }
        }
        EXPECT_EQ(got, k.results) << k.name;
        fclose(fp);
    }
    remove(path.c_str());
    rmdir(dir);
}

TEST(Rtcm3Frame, GeneratorWritesLengthAndCrcAndRefusesUnknownTypes) {
    RtcmRecord rtcm;
    rtcm->stationId = 77;
    auto f = generated(rtcm.get(), 1005);
    EXPECT_EQ(f.size(), 25u);
    EXPECT_EQ(referenceFrames(f).size(), 1u);
    EXPECT_EQ(rtcm->frameLength, 22);
    for (int type : {1013, 1029, 999, 2069, 1138}) {
        EXPECT_EQ(gen_rtcm3(rtcm.get(), type, 0), 0) << type;
        EXPECT_EQ(rtcm->frameBytes, 0) << type;
    }
}

TEST(Rtcm3Frame, InputAllocatesNothing) {
    RtcmRecord rtcm, out;
    rtcm->epochTime = out->epochTime = testEpoch();
    out->stationId = 5;
    strcpy(rtcm->options, "-EPHALL");
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(generated(out.get(), 1005));
    add(generated(out.get(), 1033));
    add(generated(out.get(), 1004));
    // MSM, the receiver's own BeiDou message and SSR, both ways
    for (int i = 0; i < 20; i++) {
        ObsData& o = out->observations.data[i];
        o = ObsData{};
        o.time = out->epochTime;
        o.sat = static_cast<uint8_t>(i < 10 ? i + 1 : satno(SYS_CMP, i + 10));
        o.code[0] = obs2code(i < 10 ? "1C" : "2I", nullptr);
        o.range[0] = 2.1e7 + i * 1000.0;
        o.phase[0] = o.range[0] / 0.19;
        out->ssrCorrections[o.sat - 1].updated = 1;
        out->ssrCorrections[o.sat - 1].codeBias[0] = 1.5f;
    }
    out->observations.count = 20;
    const int encoded[] = {1077, 1124, 2104, 1057, 1059, 1258, 2065};
    std::vector<std::vector<uint8_t>> frames(std::size(encoded), std::vector<uint8_t>(kRtcmFrameBufferSize));
    size_t made = 0;
    g_allocations = 0;
    g_countAllocations = true;
    for (int type : encoded) {
        if (!gen_rtcm3(out.get(), type, 0)) break;
        memcpy(frames[made].data(), out->frameBuffer, static_cast<size_t>(out->frameBytes));
        frames[made++].resize(static_cast<size_t>(out->frameBytes));
    }
    g_countAllocations = false;
    EXPECT_EQ(g_allocations.load(), 0);
    ASSERT_EQ(made, std::size(encoded));
    for (const auto& f : frames) add(f);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; i++) stream.push_back(rng() % 4 ? 0xD3 : rng() & 0xFF);
    add(tagFrame(9, 1023));
    g_allocations = 0;
    g_countAllocations = true;
    int positive = 0;
    for (int rep = 0; rep < 3; rep++)
        for (uint8_t b : stream) positive += input_rtcm3(rtcm.get(), b) > 0;
    g_countAllocations = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(positive, 3 * (3 + 7));
}

// One record per direction: a task decoding a stream and a task encoding at the same time never meet.
TEST(Rtcm3Frame, InputAndOutputRecordsAreIndependent) {
    RtcmRecord in, out;
    out->stationId = 100;
    out->station.referencePosition[0] = 1.0e6;
    auto peer = fromHex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    std::vector<uint8_t> stream;
    for (int i = 0; i < 500; i++) stream.insert(stream.end(), peer.begin(), peer.end());
    std::atomic<int> decoded{0};
    Threads reader;  // it ends with the stream
    reader.all.emplace_back([&] {
        for (int r : feed(in.get(), stream)) decoded += r == 5;
    });
    std::vector<uint8_t> first = generated(out.get(), 1005);
    for (int i = 0; i < 500; i++) ASSERT_EQ(generated(out.get(), 1005), first);
    reader.all[0].join();
    EXPECT_EQ(decoded.load(), 500);
    EXPECT_EQ(out->stationId, 100);
    EXPECT_EQ(in->stationId, 2003);
}

}  // namespace
