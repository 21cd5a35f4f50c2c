// Replays the committed fuzz seed corpus (tests/gnss/fuzz/corpus) through the fuzz harness, so that a
// sanitizer build runs every seed; DISABLED_WriteSeeds rewrites the corpus from our encoders.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "fuzz/rtcm3_fuzz_harness.h"
#include "fuzz_corpus.h"
#include "rtcm3_test_util.h"

namespace {

// The replay test and both seed writers take the directory from here, so a rewritten seed lands
// where the next replay looks for it. The build must define RCV_SOURCE_DIR as the root of the
// source tree.
std::string corpusDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/gnss/fuzz/corpus";
}

// No decoded value is checked. A seed passes when runOne returns, so a crash or a sanitizer report
// is what makes this test fail.
TEST(Rtcm3FuzzCorpus, EverySeedRunsClean) {
    const int files = forEachSeed(corpusDir(), [](const std::string&, const std::vector<uint8_t>& data) {
        rtcm3fuzz::runOne(data.data(), data.size());
    });
    // A negative count ends the test here. The floor of 5 on the next line keeps an empty or
    // nearly empty directory from passing with no seeds run.
    ASSERT_GE(files, 0);
    EXPECT_GE(files, 5);
}

// Opening the stream this way truncates, so a seed of the same name is replaced. The corpus
// directory has to exist already, because an ofstream does not create it.
void writeSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(corpusDir() + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Run with --gtest_also_run_disabled_tests --gtest_filter=*WriteSeeds to regenerate the corpus.
TEST(Rtcm3FuzzCorpus, DISABLED_WriteSeeds) {
    RtcmRecord out;
    double ep[6] = {2024, 3, 10, 12, 34, 56};
    GnssTime t = utc2gpst(epoch2time(ep));
    out->epochTime = t;
    out->stationId = 5;
    StationInfo& st = out->station;
    st.referencePosition[0] = -2148744.1234;
    st.referencePosition[1] = 4426641.5679;
    st.referencePosition[2] = 4044655.9876;
    st.antennaHeight = 1.5;
    strcpy(st.antennaDescriptor, "TRM59800.00     SCIS");
    strcpy(st.antennaSerial, "1234");
    strcpy(st.receiverType, "KAVEX Q7");
    strcpy(st.receiverFirmware, "01020304");
    strcpy(st.receiverSerial, "77");
    st.gloCodePhaseBias[0] = 1.0;
    st.gloCodePhaseBias[2] = -0.5;
    int n = 0;
    // Odd s is used directly as a satellite number and even s becomes a GLONASS slot, which gives
    // six satellites for the 1002/1004 messages and six (slots 2, 4 ... 12) for 1010/1012.
    for (int s = 1; s <= 12; s++) {
        ObsData& o = out->observations.data[n++];
        o = ObsData{};
        o.time = t;
        o.sat = static_cast<uint8_t>(s % 2 ? s : satno(SYS_GLO, s));
        o.range[0] = 2.1e7 + s * 12345.678;
        o.range[1] = o.range[0] + 2.5;
        // Rounded wavelengths in metres are good enough here, since the seeds are stored and not
        // compared with the input. The term in s gives each satellite its own phase offset.
        o.phase[0] = o.range[0] / 0.19 + s;
        o.phase[1] = o.range[0] / 0.244 - s;
        o.code[0] = obs2code("1C", nullptr);
        o.code[1] = obs2code("2W", nullptr);
        // Signal strength is held in quarters of a dB-Hz: 160 stands for 40 dB-Hz.
        o.snr[0] = o.snr[1] = 160;
    }
    out->observations.count = n;
    // The array is indexed by slot - 1. The channel s - 7 runs from -5 for slot 2 to +5 for slot
    // 12, inside the GLONASS range of -7 to +6.
    for (int s = 2; s <= 12; s += 2) {
        GloEphemeris& g = out->navigation.geph[s - 1];
        g.sat = static_cast<int16_t>(satno(SYS_GLO, s));
        g.frequency = s - 7;
        g.tof = g.toe = t;
    }
    // The message table below picks satellites by their position in this array, so a new entry
    // belongs at the end.
    const int keplerSats[] = {satno(SYS_GPS, 5), satno(SYS_QZS, 194), satno(SYS_CMP, 21), satno(SYS_GAL, 11),
                              satno(SYS_IRN, 3)};
    for (int sat : keplerSats) {
        Ephemeris& e = out->navigation.eph[sat - 1];
        e.sat = static_cast<int16_t>(sat);
        e.iode = 7;
        e.semiMajorAxis = 26560000.0;
        e.eccentricity = 0.01;
        e.toe = e.toc = t;
        e.week = 2304;
    }
    // Ephemeris messages name the satellite to send; the others carry 0. Several types may share a
    // satellite, as 1042, 63 and 1047 do.
    struct {
        int type, sat;
    } msgs[] = {{1004, 0},
                {1012, 0},
                {1002, 0},
                {1010, 0},
                {1005, 0},
                {1006, 0},
                {1007, 0},
                {1008, 0},
                {1033, 0},
                {1230, 0},
                {1019, keplerSats[0]},
                {1044, keplerSats[1]},
                {1042, keplerSats[2]},
                {63, keplerSats[2]},
                {1047, keplerSats[2]},
                {1045, keplerSats[3]},
                {1046, keplerSats[3]},
                {1048, keplerSats[4]},
                {1020, satno(SYS_GLO, 4)}};
    // A raw seed has one leading mode byte, 0x00, and then whole frames with their preambles and
    // checksums, as a receiver would see them on the line.
    std::vector<uint8_t> rawAll = {0x00};
    for (auto& m : msgs) {
        out->ephemerisSatellite = m.sat;
        auto f = generated(out.get(), m.type);
        rawAll.insert(rawAll.end(), f.begin(), f.end());
        // framed seed: mode 1, length, payload
        std::vector<uint8_t> framed(f.size() - 3);
        // A frame is 3 header bytes, the payload and 3 checksum bytes. The seed drops those 6 and
        // puts 3 of its own in front, hence f.size() - 3 in total and f.size() - 6 as the length.
        // A 19-byte payload makes a 25-byte frame and a 22-byte seed.
        framed[0] = 0x01;
        framed[1] = static_cast<uint8_t>((f.size() - 6) >> 8);
        framed[2] = static_cast<uint8_t>(f.size() - 6);
        std::copy(f.begin() + 3, f.end() - 3, framed.begin() + 3);
        writeSeed("framed_" + std::to_string(m.type), framed);
    }
    writeSeed("raw_all_messages", rawAll);
    std::vector<uint8_t> published = {0x00};
    // This frame is a literal and does not pass through our encoder, so the corpus holds one 1005
    // message that stays the same when the encoder changes.
    auto p1005 = fromHex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    published.insert(published.end(), p1005.begin(), p1005.end());
    writeSeed("raw_published_1005", published);
    // 1029 text, hand-packed
    TestPacker p;
    // The fields are message number, station, day, second of day, character count, byte count and
    // text. The first six take 72 bits, so the text starts on a byte boundary and the payload is 9
    // + 5 = 14 bytes.
    p.u(12, 1029).u(12, 5).u(16, 60000).u(17, 3600).u(7, 5).u(8, 5).text("hello");
    auto payload = p.bytes();
    // The high length byte can be a constant 0 because the payload is shorter than 256 bytes.
    std::vector<uint8_t> text = {0x03, 0x00, static_cast<uint8_t>(payload.size())};
    text.reserve(text.size() + payload.size());
    text.insert(text.end(), payload.begin(), payload.end());
    writeSeed("framed_1029", text);
    // 1029 UTF-8 text of 130 bytes in 44 characters: cut back to a whole character at 126 bytes
    TestPacker u;
    u.u(12, 1029).u(12, 5).u(16, 60000).u(17, 3600).u(7, 44).u(8, 130).text("ab");
    for (int i = 0; i < 42; i++) u.text("\u20ac");
    auto utf8 = u.bytes();
    std::vector<uint8_t> utf8Seed = {0x03, 0x00, static_cast<uint8_t>(utf8.size())};
    utf8Seed.insert(utf8Seed.end(), utf8.begin(), utf8.end());
    writeSeed("framed_1029_utf8", utf8Seed);
    // hostile: preambles with crafted lengths, a corrupted frame, then a good one
    std::vector<uint8_t> hostile = {0x00};
    // Each group of 7 bytes holds a preamble claiming the largest length, 1,023 bytes, one
    // claiming length 0 and a lone preamble. The whole seed is 1 + 448 + 50 = 499 bytes, so a
    // frame of the claimed 1,023 bytes can never be completed from it.
    for (int i = 0; i < 64; i++) hostile.insert(hostile.end(), {0xD3, 0x03, 0xFF, 0xD3, 0x00, 0x00, 0xD3});
    auto bad = p1005;
    // Byte 10 lies in the payload, behind the 3 header bytes. The length therefore stays valid and
    // the checksum is what gives the frame away.
    bad[10] ^= 0x40;
    hostile.insert(hostile.end(), bad.begin(), bad.end());
    hostile.insert(hostile.end(), p1005.begin(), p1005.end());
    writeSeed("raw_hostile", hostile);
}

// Run with --gtest_also_run_disabled_tests --gtest_filter=*WriteMsmSsrSeeds to add the MSM, 1104 and SSR
// seeds to the corpus.
TEST(Rtcm3FuzzCorpus, DISABLED_WriteMsmSsrSeeds) {
    RtcmRecord out;
    GnssTime t = testEpoch();
    out->epochTime = t;
    out->stationId = 5;
    int n = 0;
    // An empty code leaves that slot unused. The two GPS satellites differ in their second and
    // third codes, so an MSM has to announce five signals for six used cells, which leaves gaps in
    // the cell mask.
    const struct {
        int sys, prn;
        const char* codes[3];
    } sats[] = {{SYS_GPS, 3, {"1C", "2W", "5X"}}, {SYS_GPS, 17, {"1C", "2L", "5Q"}},
                {SYS_GLO, 4, {"1C", "2P", ""}},   {SYS_GAL, 11, {"1X", "7X", "5X"}},
                {SYS_CMP, 8, {"2I", "7I", "6I"}}, {SYS_CMP, 30, {"2Q", "5X", "6I"}},
                {SYS_QZS, 194, {"1C", "2L", ""}}, {SYS_SBS, 127, {"1C", "", "5I"}},
                {SYS_IRN, 2, {"5X", "", ""}}};
    for (const auto& s : sats) {
        ObsData& o = out->observations.data[n++];
        o = ObsData{};
        o.time = t;
        o.sat = static_cast<uint8_t>(satno(s.sys, s.prn));
        for (int j = 0; j < 3; j++) {
            if (!*s.codes[j]) continue;
            o.code[j] = obs2code(s.codes[j], nullptr);
            o.range[j] = 2.2e7 + s.prn * 1000.0 + j;
            o.phase[j] = o.range[j] / 0.2 + 10.5;
            o.doppler[j] = -800.0f;
            o.snr[j] = 170;
        }
        // Corrections are indexed by satellite number - 1 and biases by code - 1. Each row of the
        // table must therefore name a code in its first slot, or the bias index would be -1.
        SsrCorrection& c = out->ssrCorrections[o.sat - 1];
        c.updated = 1;
        c.orbit[0] = 0.5;
        c.clock[0] = -0.25;
        c.codeBias[o.code[0] - 1] = 1.25f;
        c.phaseBias[o.code[0] - 1] = 0.125;
        c.updateInterval[SSR_ORBIT] = 5;
    }
    out->observations.count = n;
    // Index 3 is slot 4, the GLONASS satellite of the table above. Its frequency channel comes
    // from this record.
    GloEphemeris& g = out->navigation.geph[3];
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 4));
    g.frequency = 2;
    g.toe = g.tof = t;
    const int types[] = {1071, 1074, 1075, 1076, 1077, 1084, 1087, 1097, 1104, 1117, 1124, 1127, 1137, 2104,
                         1057, 1058, 1059, 1060, 1061, 1062, 1063, 1240, 1246, 1252, 1258, 2065, 2066, 2070};
    for (int type : types) {
        // `receiver` serves as the sent mark of the MSM encoder. It is cleared before each type so
        // that satellites sent in one message, such as 1074, are due again for the next one of the
        // same system, 1075.
        for (int i = 0; i < n; i++) out->observations.data[i].receiver = 0;
        auto f = generated(out.get(), type);
        std::vector<uint8_t> framed(f.size() - 3);
        framed[0] = 0x11;
        framed[1] = static_cast<uint8_t>((f.size() - 6) >> 8);
        framed[2] = static_cast<uint8_t>(f.size() - 6);
        std::copy(f.begin() + 3, f.end() - 3, framed.begin() + 3);
        // No type occurs in both writers, so neither overwrites the framed seeds of the other.
        writeSeed("framed_" + std::to_string(type), framed);
    }
}

}  // namespace
