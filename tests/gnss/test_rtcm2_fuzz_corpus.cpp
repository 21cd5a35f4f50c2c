// Replays the committed RTCM 2 fuzz seed corpus (tests/gnss/fuzz/corpus_rtcm2) through the fuzz harness,
// so that a sanitizer build runs every seed; DISABLED_WriteSeeds rewrites the corpus from our encoders
// and a few hand-packed frames.
#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

#include "fuzz/rtcm2_fuzz_harness.h"
#include "fuzz_corpus.h"
#include "rtcm3_test_util.h"

namespace {

std::string corpusDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/gnss/fuzz/corpus_rtcm2";
}

TEST(Rtcm2FuzzCorpus, EverySeedRunsClean) {
    const int files = forEachSeed(corpusDir(), [](const std::string&, const std::vector<uint8_t>& data) {
        rtcm2fuzz::runOne(data.data(), data.size());
    });
    ASSERT_GE(files, 0) << corpusDir();
    EXPECT_GE(files, 5);
}

// The seed of a type 18 carrier phase of -2^31, in the harness's word form, decodes to +2^23 cycles.
TEST(Rtcm2FuzzCorpus, SmallestPhaseSeedDecodes) {
    std::vector<uint8_t> data = readBytes(corpusDir() + "/words_18_phase_min");
    ASSERT_GE(data.size(), 6u);
    RtcmRecord rec;
    rec->epochTime = testEpoch();
    std::vector<uint8_t> stream = rtcm2fuzz::wordStream(data.data() + 1, data.size() - 1, 0);
    int last = 0;
    for (uint8_t b : stream)
        if (int ret = input_rtcm2(rec.get(), b)) last = ret;
    EXPECT_EQ(last, 1);
    ASSERT_EQ(rec->observations.count, 1);
    EXPECT_DOUBLE_EQ(rec->observations.data[0].phase[0], 8388608.0);
}

void writeSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(corpusDir() + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Words-form chunk (see the harness) of a frame held decoded in frameBuffer.
std::vector<uint8_t> chunkOf(const RtcmControl* rtcm) {
    return std::vector<uint8_t>(rtcm->frameBuffer + 1, rtcm->frameBuffer + rtcm->frameLength);
}

// Run with --gtest_also_run_disabled_tests --gtest_filter=*WriteSeeds to regenerate the corpus.
TEST(Rtcm2FuzzCorpus, DISABLED_WriteSeeds) {
    RtcmRecord out;
    out->epochTime = timeadd(testEpoch(), 0.25);
    out->stationId = 321;
    for (int i = 0; i < 3; i++) out->station.referencePosition[i] = (i + 1) * -1234567.891;
    out->navigation.leapSeconds = 18;
    out->station.deltaType = 1;
    out->station.antennaDelta[0] = 0.004;
    out->station.antennaHeight = 3.0;
    strcpy(out->messageText, "RTCM 2 fuzz seed");
    ObsSet& set = out->observations;
    for (int k = 0; k < 6; k++) {
        ObsData& o = set.data[set.count++];
        o = ObsData{};
        o.time = out->epochTime;
        o.sat = static_cast<uint8_t>(k % 2 ? satno(SYS_GLO, k + 1) : satno(SYS_GPS, k + 1));
        o.phase[0] = 1.2e7 + k * 1000.25;
        o.phase[1] = 0.9e7 - k * 700.5;
        o.range[0] = 2.1e7 + k * 1e5;
        o.range[1] = o.range[0] + 3.0;
        o.code[0] = obs2code(k % 3 ? "1C" : "1P", nullptr);
        o.code[1] = obs2code("2P", nullptr);
        o.lli[0] = static_cast<uint8_t>(k == 2);
    }
    int sat = satno(SYS_GPS, 12);
    Ephemeris& e = out->navigation.eph[sat - 1];
    e.sat = static_cast<int16_t>(sat);
    e.week = 2300;
    e.toe = e.toc = gpst2time(2300, 7200.0);
    e.semiMajorAxis = 26559800.0;
    e.eccentricity = 0.01;
    e.inclination = 0.96;
    out->ephemerisSatellite = sat;

    struct {
        int type, sys, slot, sync;
    } msgs[] = {{3, 0, 0, 0},        {14, 0, 0, 0},       {16, 0, 0, 0},
                {17, 0, 0, 0},       {18, SYS_GPS, 0, 1}, {19, SYS_GPS, 0, 0},
                {18, SYS_GLO, 1, 1}, {19, SYS_GLO, 1, 0}, {22, 0, 0, 0}};
    std::vector<uint8_t> raw = {0x00}, words = {0x01};
    RtcmRecord in;  // the data words back from the decoder, for the words form
    in->epochTime = out->epochTime;
    uint32_t decoded = 0;
    for (auto& m : msgs) {
        out->rtcm2OutputSystem = m.sys;
        out->rtcm2OutputSlot = m.slot;
        ASSERT_EQ(gen_rtcm2(out.get(), m.type, m.sync) != 0, true) << m.type;
        std::vector<uint8_t> bytes(out->frameBuffer, out->frameBuffer + out->frameBytes);
        raw.insert(raw.end(), bytes.begin(), bytes.end());
        for (uint8_t b : bytes) input_rtcm2(in.get(), b);
        uint32_t now = rtcm2fuzz::counted(in.get());
        ASSERT_EQ(now, ++decoded) << m.type;
        std::vector<uint8_t> chunk = chunkOf(in.get());
        std::vector<uint8_t> one(chunk.size() + 1);
        one[0] = static_cast<uint8_t>(0x01 | (m.type % 5) << 2);
        std::copy(chunk.begin(), chunk.end(), one.begin() + 1);
        writeSeed("words_" + std::to_string(m.type) + (m.sys == SYS_GLO ? "_glo" : ""), one);
        words.insert(words.end(), chunk.begin(), chunk.end());
    }
    writeSeed("raw_all_messages", raw);
    writeSeed("words_all_messages", words);
    std::vector<uint8_t> fromFile = words;
    fromFile[0] = 0x01 | 0x60 | (3 << 2);
    writeSeed("words_all_messages_file", fromFile);

    // type 18 with a carrier phase of -2^31
    TestPacker p;
    p.u(6, 18).u(10, 0).u(13, 1000).u(3, 0).u(5, 3).u(3, 0);  // header after the preamble
    p.u(2, 0).zeros(2).u(20, 0);
    p.u(1, 0).u(1, 0).u(1, 0).u(5, 4).u(3, 0).u(5, 0).s(32, INT32_MIN);
    std::vector<uint8_t> phaseMin = {0x01};
    std::vector<uint8_t> pb = p.bytes();
    phaseMin.insert(phaseMin.end(), pb.begin(), pb.end());
    writeSeed("words_18_phase_min", phaseMin);

    // type 1 corrections with the correction array present
    TestPacker c;
    c.u(6, 1).u(10, 0).u(13, 1000).u(3, 0).u(5, 5).u(3, 0);
    for (int prn : {3, 0, 17}) c.u(1, prn == 17).u(2, 1).u(5, prn).s(16, -1234).s(8, 12).u(8, 77);
    std::vector<uint8_t> corr = {0x81};
    std::vector<uint8_t> cb = c.bytes();
    corr.insert(corr.end(), cb.begin(), cb.end());
    writeSeed("words_1_corrections", corr);

    // hostile raw bytes: preamble bits without a frame, foreign bytes, a cut frame, then a good one
    std::vector<uint8_t> hostile = {0x00};
    for (int i = 0; i < 40; i++) hostile.insert(hostile.end(), {0x59, 0x66, 0x0D, 0x0A, 0xFF, 0x40, 0x7F});
    std::vector<uint8_t> cut(raw.begin() + 1, raw.begin() + 13);
    hostile.insert(hostile.end(), cut.begin(), cut.end());
    hostile.insert(hostile.end(), raw.begin() + 1, raw.end());
    writeSeed("raw_hostile", hostile);
}

}  // namespace
