// BINEX decoder (format 11) against frames of the independent packer
// tools/binex_pack.py: framing and checks, record 0x00 time, record 0x7F-05
// observations with every flag form, GLONASS frequency numbers and slot choice.
#include <gtest/gtest.h>

#include <cmath>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/binex.h"
#include "trimble_test_util.h"

namespace {

// Runs the BINEX decoder on frames that BPack gets from a Python packer: a JSON list goes in
// through a temporary file and hexadecimal lines come back as frames. Tests feed them to a fresh
// or reused RawState, check the result code (1 for observations, 0 for nothing to report, -1 for
// an error) and then read the time and observations left in that state. The last test compares
// byte input with file input on one joined stream.
std::vector<Frame> BPack(const std::string& json) {
    TempDir dir;
    std::string path = dir.path() + "/f.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/binex_pack.py pack < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    return out;
}

// Filler of the given number of bytes, each 0x11, used to reach an exact message length.
std::string Hex(int bytes) {
    return std::string(2 * bytes, '1');
}

TEST(BinexFraming, SyncChecksAndLengthFields) {
    RawPtr raw = MakeRaw(11);
    // 0x80 after the sync byte does not begin a record; nbyte back at 0 shows that the decoder is
    // searching for a sync again.
    for (uint8_t b : {0xE2, 0x80, 0x00}) EXPECT_EQ(input_raw(raw.get(), 11, b), 0);
    EXPECT_EQ(raw->nbyte, 0);
    // 1 + n + L = 127: XOR; 128: CRC (two bytes); both spoiled: -1.
    const struct {
        std::string frame;
        size_t size;
        int result;
    } cases[] = {
        {R"({"rec":125,"hex":")" + Hex(125) + R"("})", 129, 0},
        {R"({"rec":125,"hex":")" + Hex(125) + R"(","bad_check":true})", 129, -1},
        {R"({"rec":125,"hex":")" + Hex(126) + R"("})", 131, 0},
        {R"({"rec":125,"hex":")" + Hex(126) + R"(","bad_check":true})", 131, -1},
        {R"({"rec":2,"hex":"0102030405","lenbytes":4})", 2 + 4 + 5 + 1, 0},
        {R"({"rec":127,"hex":"","lenbytes":1})", 4, -1},  // 0x7F without its 7 header bytes
    };
    for (const auto& c : cases) {
        std::vector<Frame> p = BPack("[" + c.frame + "]");
        // Checking the packer's size first proves which check form is in use: 1 + 1 + 1 + 125 + 1
        // = 129 with the one-byte XOR, 1 + 1 + 1 + 126 + 2 = 131 with the CRC.
        ASSERT_EQ(p[0].size(), c.size) << c.frame.substr(0, 40);
        EXPECT_EQ(Feed(raw.get(), 11, p[0]), c.result) << c.frame.substr(0, 40);
    }
    // 1 + n + L = 4,097 (L = 4,094 in two bytes): -1 at the byte completing the length.
    Frame big = {0xE2, 0x7D, 0x80 | (4094 >> 7), 4094 & 0x7F};
    EXPECT_EQ(input_raw(raw.get(), 11, big[0]), 0);
    EXPECT_EQ(input_raw(raw.get(), 11, big[1]), 0);
    EXPECT_EQ(input_raw(raw.get(), 11, big[2]), 0);
    // The length bytes 0x9F 0x7E give 31 * 128 + 126 = 4094. The frame is refused before any of
    // its body arrives, and the state is ready for the next sync.
    EXPECT_EQ(input_raw(raw.get(), 11, big[3]), -1);
    EXPECT_EQ(raw->nbyte, 0);
}

TEST(BinexFraming, UvintTable) {
    const struct {
        std::vector<uint8_t> bytes;
        int n;
        uint32_t value;
    } cases[] = {
        {{0x05}, 1, 5},
        {{0x81, 0x00}, 2, 128},
        {{0xFF, 0xFF, 0x7F}, 3, 0x1FFFFF},
        {{0x80, 0x80, 0x81, 0xFF}, 4, 0x1FF},  // the fourth byte gives all 8 bits
        {{0x80, 0x80}, 0, 0},
    };
    // The first three bytes give 7 bits each, high part first, and a set top bit means that more
    // follow: 0x81 0x00 is 1 * 128 + 0.
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(BnxUvint(c.bytes.data(), static_cast<int>(c.bytes.size()), &v), c.n);
        // A count of 0 means the bytes ran out before the number ended, so the value is not looked
        // at.
        if (c.n) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(Binex00, SetsTheTimeForEveryFieldId) {
    for (int fid : {0x00, 0x05, 0x22, 0x7F, 0x30}) {
        RawPtr raw = MakeRaw(11);
        // The message text checked below is asked for through outtype.
        raw->outtype = 1;
        std::vector<Frame> p =
            BPack(R"([{"rec":0,"minutes":23184000,"quarters":7,"src":2,"fid":)" + std::to_string(fid) + "}]");
        EXPECT_EQ(Feed(raw.get(), 11, p[0]), 0);
        int week;
        double sow = time2gpst(raw->time, &week);
        // 23184000 minutes are exactly 2300 weeks, so the seconds of week are just the 7 quarters,
        // 1.75 s.
        EXPECT_EQ(week, 23184000 / 10080);
        EXPECT_DOUBLE_EQ(sow, (23184000 % 10080) * 60.0 + 1.75);
        // rfind with position 0 tests only for a prefix, so the rest of the text is free to
        // change.
        EXPECT_EQ(std::string(raw->msgtype).rfind("BINEX 0x00", 0), 0u) << raw->msgtype;
    }
}

TEST(Binex7f05, GpsValuesAndFlagForms) {
    RawPtr raw = MakeRaw(11);
    // Satellite 1: first observation L1 C/A, second L2 with the 3-byte range form,
    // 24-bit phase at 0.1 mm, Doppler and a 2-byte slip count; clock and offsets present.
    std::vector<Frame> p =
        BPack(R"([{"rec":127,"sub":5,"minutes":23184000,"ms":1500,"clock":true,"offsets":2,"sats":[
        {"prn":5,"sys":0,"obs":[
            {"code":0,"snr":110,"snr_adj":1,"range_mm":21000000123,"ph":-1000,"snr_adj2":-1},
            {"code":14,"slip":1,"flags":[[0,124]],"snr":90,"snr_adj":-2,"delta_mm":-4567,"ph":777,"dop":-256000,"scnt":513}]},
        {"prn":3,"sys":9,"obs":[{"code":0,"snr":1,"range_mm":1,"ph":1}]},
        {"prn":7,"sys":0,"obs":[{"code":23,"flags":[[0,4]],"snr":50,"range_mm":22000000000,"ph":100,"dop":512}]}]}])");
    ASSERT_EQ(Feed(raw.get(), 11, p[0]), 1);
    // The third satellite still comes out right after the dropped one, which shows that its
    // observation was skipped with the correct length.
    ASSERT_EQ(raw->obs.count, 2);  // system 9 is read past and dropped
    const ObsData& a = raw->obs.data[0];
    EXPECT_EQ(a.sat, 5);
    int week;
    EXPECT_DOUBLE_EQ(time2gpst(a.time, &week), (23184000 % 10080) * 60.0 + 1.5);
    // Split like the transmitted form, into units of 64 mm and a rest in mm: 328125001 * 0.064 +
    // 59 * 0.001 = 21000000.123 m. Doing the same arithmetic makes the exact comparison on the
    // next line possible.
    double r1 = (21000000123 / 64) * 0.064 + (21000000123 % 64) * 0.001;
    EXPECT_DOUBLE_EQ(a.range[0], r1);
    // Phase is sent as a difference to the range, here in steps of 0.02 mm: -1000 steps are -0.02
    // m, added before dividing by the wavelength.
    EXPECT_NEAR(a.phase[0], (r1 - 1000 * 0.00002) / (299792458.0 / 1575.42e6), 1e-6);
    // 110 * 0.4 = 44 dB-Hz, the two adjustments cancel, and quarter dB units give 176.
    EXPECT_EQ(a.snr[0], static_cast<uint8_t>((110 * 0.4 + 0.1 - 0.1) * 4 + 0.5));
    EXPECT_EQ(a.code[0], obs2code("1C", nullptr));
    EXPECT_EQ(a.code[1], obs2code("2L", nullptr));
    // Later observations of a satellite give their range as a difference to the first one, here
    // -4.567 m.
    EXPECT_NEAR(a.range[1], r1 - 4.567, 1e-9);
    EXPECT_NEAR(a.phase[1], (r1 - 4.567 + 777 * 0.0001) / (299792458.0 / 1227.60e6), 1e-6);
    // Doppler is sent in 1/256 Hz: -256000 / 256 = -1000.
    EXPECT_FLOAT_EQ(a.doppler[1], -1000.0f);
    EXPECT_EQ(a.lli[1], 1);
    EXPECT_EQ(a.snr[1], static_cast<uint8_t>((90 * 0.4 - 0.2) * 4 + 0.5));
    const ObsData& b = raw->obs.data[1];
    EXPECT_EQ(b.sat, 7);
    EXPECT_EQ(b.code[2], obs2code("5X", nullptr));
    // Satellite 7 has only an L5 signal, so slot 0 must stay empty and not take the first
    // observation by position.
    EXPECT_EQ(b.code[0], 0);
    EXPECT_FLOAT_EQ(b.doppler[2], 2.0f);
    EXPECT_EQ(b.range[0], 0.0);
    // Cut by one byte: length error.
    std::vector<Frame> cut = BPack(R"([{"rec":127,"sub":5,"minutes":1,"ms":0,"trim":1,"sats":[
        {"prn":5,"sys":0,"obs":[{"code":0,"snr":1,"range_mm":1,"ph":1}]}]}])");
    EXPECT_EQ(Feed(raw.get(), 11, cut[0]), -1);
}

TEST(Binex7f05, SlotChoiceByCodePriority) {
    // GPS signal codes 0 (1C) and 2 (1P) both go to slot 1: the higher priority wins
    // whichever comes first; a tie keeps the earlier.
    uint8_t c1c = obs2code("1C", nullptr), c1p = obs2code("1P", nullptr);
    int p1c = getcodepri(SYS_GPS, c1c, ""), p1p = getcodepri(SYS_GPS, c1p, "");
    // With equal priorities the order would decide and the test would prove nothing, so the
    // difference is required first.
    ASSERT_NE(p1c, p1p);
    // The winner is taken from the priority table, so the test stays valid if the table is
    // reordered.
    uint8_t want = p1c > p1p ? c1c : c1p;
    for (const char* order :
         {R"({"code":0,"snr":1,"range_mm":1000,"ph":1},{"code":2,"snr":2,"delta_mm":5,"ph":1})",
          R"({"code":2,"snr":1,"range_mm":1000,"ph":1},{"code":0,"snr":2,"delta_mm":5,"ph":1})"}) {
        RawPtr raw = MakeRaw(11);
        std::vector<Frame> p =
            BPack(std::string(R"([{"rec":127,"sub":5,"minutes":1,"ms":0,"sats":[{"prn":1,"sys":0,"obs":[)") +
                  order + "]}]}]");
        ASSERT_EQ(Feed(raw.get(), 11, p[0]), 1);
        EXPECT_EQ(raw->obs.data[0].code[0], want) << order;
    }
}

TEST(Binex7f05, GlonassFrequencyNumbers) {
    // -8 fits the four-bit field but is no valid frequency number, so the decoder is expected to
    // use the ephemeris instead.
    const struct {
        int k;
        bool formula;
    } cases[] = {{-7, true}, {6, true}, {-8, false}};
    for (const auto& c : cases) {
        RawPtr raw = MakeRaw(11);
        int sat = satno(SYS_GLO, 9);
        raw->nav.geph[0].sat = sat;
        // 3 differs from the transmitted numbers, so a value taken from the wrong source shows up
        // in the phase.
        raw->nav.geph[0].frequency = 3;
        // The number occupies four bits from bit 2, in two's complement: -7 & 15 = 9, shifted to
        // 36.
        std::string flags = "[[2," + std::to_string((c.k & 15) << 2) + "]]";
        std::vector<Frame> p =
            BPack(R"([{"rec":127,"sub":5,"minutes":1,"ms":0,"sats":[{"prn":9,"sys":1,"obs":[
            {"code":0,"flags":)" +
                  flags + R"(,"snr":1,"range_mm":20000000000,"ph":0},
            {"code":12,"snr":1,"delta_mm":0,"ph":0}]}]}])");
        ASSERT_EQ(Feed(raw.get(), 11, p[0]), 1) << c.k;
        int k = c.formula ? c.k : 3;
        double lam1 = 299792458.0 / (1.602e9 + k * 562500.0), lam2 = 299792458.0 / (1.246e9 + k * 437500.0);
        EXPECT_NEAR(raw->obs.data[0].phase[0], 2.0e7 / lam1, 1e-6) << c.k;
        // The second observation carries no flags, so this also checks that the number given with
        // the first one is kept for the whole satellite. Range difference and phase are zero,
        // which leaves 2e7 m divided by the L2 wavelength.
        EXPECT_NEAR(raw->obs.data[0].phase[1], 2.0e7 / lam2, 1e-6) << c.k;
    }
}

// A frame whose message is 0 or 1 bytes ends inside the first 6 bytes: the file
// input reads it as the byte input does and the next frame stays intact.
TEST(BinexStream, ShortFramesAndSplitsAgree) {
    std::vector<Frame> p = BPack(R"([{"rec":2,"hex":""},{"rec":3,"hex":"aa"},
        {"rec":0,"minutes":5000,"quarters":1,"src":0,"fid":1},
        {"rec":127,"sub":5,"minutes":6000,"ms":2,"sats":[{"prn":5,"sys":0,"obs":[{"code":0,"snr":100,"range_mm":21000000123,"ph":1}]}]},
        {"rec":2,"hex":""}])");
    // The last byte is a false sync directly before the real one, so the decoder must start again
    // on the second 0xE2 and not lose the frame.
    Frame garbage = {0xE2, 0x80, 0x13, 0xE2};
    Frame all;
    for (const Frame& f : p) {
        all.insert(all.end(), f.begin(), f.end());
        all.insert(all.end(), garbage.begin(), garbage.end());
    }
    RawPtr a = MakeRaw(11), b = MakeRaw(11), c = MakeRaw(11);
    std::vector<int> byteRes = FeedAll(a.get(), 11, all);
    // Only the observation record reports a result; the short frames, the time record and the
    // garbage give none.
    EXPECT_EQ(byteRes, (std::vector<int>{1}));
    EXPECT_EQ(FileAll(b.get(), 11, all), byteRes);
    // Random splits through the byte input give the same records.
    std::mt19937 rng(7);
    std::vector<int> split;
    for (size_t i = 0; i < all.size();) {
        // Pieces of 1 to 9 bytes; the fixed seed makes each run cut the stream at the same places.
        size_t n = 1 + rng() % 9;
        for (size_t j = i; j < std::min(all.size(), i + n); j++) {
            int r = input_raw(c.get(), 11, all[j]);
            if (r) split.push_back(r);
        }
        i += n;
    }
    EXPECT_EQ(split, byteRes);
    for (RawState* r : {a.get(), b.get(), c.get()}) {
        ASSERT_EQ(r->obs.count, 1);
        EXPECT_EQ(r->obs.data[0].sat, 5);
        // The time is that of the observation record, 6000 min and 2 ms, which replaced the 5000
        // min set by the earlier time record.
        EXPECT_EQ(timediff(r->time, timeadd(gpst2time(0, 0), 6000 * 60.0 + 0.002)), 0.0);
    }
}

}  // namespace
