// The IMU, odometer and event logs in every form, byte for byte against the
// independent reader's expected frames on fixtures and 200 random records each;
// the $GPIMU writer and reader; the decoders; the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "hal/output/ins_pack.h"
#include "log_header.h"
#include "ptl/command_tables.h"
#include "ptl/imu_logs.h"
#include "ptl/novatel_oracle.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "temp_dir.h"

namespace {

// Builds the header input the packers share: the row's message ID on port 3, at week 2310, second
// 1000.5. The default time status 9 is one the encoders accept; SensorDecoders shows that 11 is
// refused.
LogHeaderInfo Header(int row, bool isShort, int timeStatus = 9) {
    return TestLogHeader(getComID(row), {.port = 3,
                                         .idle = 55.5f,
                                         .timeStatus = static_cast<uint32_t>(timeStatus),
                                         .week = 2310,
                                         .seconds = 1000.5,
                                         .isShort = isShort ? uint8_t{1} : uint8_t{0}});
}

// The form number picks the encoding: 0 is abbreviated text, 1 is ASCII and 2 is binary. KXRAWIMU
// is the exception, as its form 0 is a binary frame of its own.
LogSubscription Sub(int row, int form) {
    LogSubscription s{};
    s.logIndex = static_cast<uint16_t>(row);
    s.format = static_cast<uint8_t>(form);
    return s;
}

// Cuts the header off a finished frame so that it can be handed to the reader. Binary headers have
// a fixed size, 12 bytes short or 28 long, while the text headers end at their first ';' or line
// break.
std::string HeadOf(const std::string& frame, int form, bool isShort) {
    if (form == 2) return frame.substr(0, isShort ? 12 : 28);
    // A form 0 frame that starts with 0xAA is KXRAWIMU's own frame, which has no header to cut.
    // The test must stay below the form 2 line, because ordinary binary frames start with the same
    // byte.
    if (frame[0] == '\xaa') return "";
    // If ASCII output held no ';', npos + 1 would wrap to 0 and the head would come out empty.
    size_t e = form == 1 ? frame.find(';') + 1 : frame.find("\r\n") + 2;
    return frame.substr(0, e);
}

// Pairs the bytes a packer wrote with the JSON query that asks the reader to make the same frame.
struct Built {
    std::string frame, query;
};

// Build adds one frame and its query to built_, and Check compares the whole collection at the
// end. That way the Python reader starts once and not once per frame.
class SensorLogs : public ::testing::Test {
  protected:
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(8192);
    std::vector<Built> built_;

    // Works for any packer that takes record, subscription, buffer and header in that order. The
    // caller supplies the record as JSON too, so the reader works from the values and not from the
    // packer's output.
    template <typename Rec, typename Pack>
    void Build(const char* log, int row, bool isShort, int form, const Rec& rec, Pack pack,
               const std::string& json, int timeStatus = 9) {
        LogHeaderInfo hd = Header(row, isShort, timeStatus);
        LogSubscription sub = Sub(row, form);
        int n = pack(&rec, &sub, buf_.data(), &hd);
        // A failed assertion here leaves only Build, before anything is stored, so built_ still
        // has one query for each frame it holds.
        ASSERT_GT(n, 0) << log << " " << form;
        std::string frame(reinterpret_cast<char*>(buf_.data()), n);
        std::string head = HeadOf(frame, form, isShort);
        // The header travels as hex because a binary header can hold bytes that a JSON string
        // cannot carry.
        built_.push_back({frame, std::string("{\"log\": \"") + log + "\", \"form\": " + std::to_string(form) +
                                     ", \"short\": " + std::to_string(isShort ? 1 : 0) + ", \"head\": \"" +
                                     HexOf(head.data(), head.size()) + "\", \"rec\": " + json + "}"});
    }
    // Writes one query per line, and the reader answers with one line of hex per query in the same
    // order. The index alone therefore ties an answer to its frame.
    void Check() {
        TempDir dir;
        std::string path = dir.path() + "/q.json";
        FILE* f = std::fopen(path.c_str(), "w");
        for (const Built& b : built_) std::fprintf(f, "%s\n", b.query.c_str());
        // Closing flushes the buffered lines, so the file is complete before the reader opens it.
        std::fclose(f);
        auto want = commandLines(
            "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --golden-ins " + path);
        // Stops here if the reader failed or skipped a query, since the loop below indexes want by
        // the positions in built_.
        ASSERT_EQ(want.size(), built_.size());
        // Reporting ends after five mismatches, because one wrong field would otherwise print
        // thousands of frames.
        int bad = 0;
        for (size_t i = 0; i < built_.size() && bad < 5; ++i)
            if (HexOf(built_[i].frame.data(), built_[i].frame.size()) != want[i]) {
                ++bad;
                ADD_FAILURE() << built_[i].query << "\n got  " << built_[i].frame << "\n want " << want[i];
            }
    }
};

// Gives a JSON list, so {1, -2} becomes "[1, -2]".
std::string Ints(const int32_t* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

// Seventeen significant digits bring a double back exactly when it is parsed, so the reader rounds
// the same value as the packer.
std::string Num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

RawImuRecord RawImu(std::mt19937& g) {
    RawImuRecord r{};
    r.info = static_cast<uint8_t>(g());
    r.imuType = static_cast<uint8_t>(g() % 40);
    r.week = static_cast<uint16_t>(2000 + g() % 500);
    // 604,800,000 ms is one week. The extra 0.000123 s gives the time digits below a millisecond
    // and still keeps it inside the week, at most 604799.999123.
    r.sow = (g() % 604800000) / 1000.0 + 0.000123;
    r.status = static_cast<int32_t>(g());
    for (int& c : r.count) c = static_cast<int32_t>(g());
    return r;
}

// Fills the fields with ranges that fit their use in the tests: full 32-bit axes, a counter of at
// most five digits, and a time within the week. The generator is seeded by the caller, so a
// failure can be repeated.
ImuSample Sample(std::mt19937& g) {
    ImuSample s{};
    s.imuType = static_cast<uint8_t>(g());
    for (int i = 0; i < 3; ++i) {
        s.gyro[i] = static_cast<int32_t>(g());
        s.accel[i] = static_cast<int32_t>(g());
    }
    s.temperature = static_cast<int32_t>(g());
    s.counter = g() % 100000;
    s.sow = (g() % 604800000) / 1000.0;
    s.readTick = (g() % 100000000) / 1000.0;
    s.week = static_cast<int32_t>(2000 + g() % 500);
    s.spareA = static_cast<int32_t>(g() % 2000);
    // Runs from -1000 to 999, so that negative values are written and read as well.
    s.procDelay = static_cast<int32_t>(g() % 2000) - 1000;
    s.spareB = static_cast<int32_t>(g() % 50);
    s.spareC = static_cast<int32_t>(g() % 50);
    s.insFlags = g() % 4096;
    s.insActive = g() % 2;
    s.auxStatus = g();
    return s;
}

}  // namespace

// Makes 32 frames per round: 12 raw IMU, 6 corrected IMU, 2 KXRAWIMU, 6 odometer and 6 event
// frames. Over 200 rounds that is 6,400 comparisons in Check.
TEST_F(SensorLogs, EveryLogMatchesTheReader) {
    std::mt19937 g(114);
    for (int i = 0; i < 200; ++i) {
        const RawImuRecord r = RawImu(g);
        // The status goes into the query as an unsigned word, so a stored -1 is given as
        // 4294967295.
        const std::string rj = "{\"info\": " + std::to_string(r.info) +
                               ", \"type\": " + std::to_string(r.imuType) +
                               ", \"week\": " + std::to_string(r.week) + ", \"sow\": " + Num(r.sow) +
                               ", \"status\": " + std::to_string(static_cast<uint32_t>(r.status)) +
                               ", \"axes\": " + Ints(r.count, 6) + "}";
        for (int form = 0; form <= 2; ++form)
            for (int sh = 0; sh <= 1; ++sh) {
                // The short-header log has a table row of its own, so the row and the header's
                // short flag must change together: 264 with the flag, 261 without it.
                Build("RAWIMU", sh ? 264 : 261, sh, form, r, PtlNovatelPackage_RAWIMU, rj);
                Build("RAWIMUX", sh ? 270 : 267, sh, form, r, PtlNovatelPackage_RAWIMUX, rj);
            }
        CorrImuRecord c{};
        c.week = static_cast<int32_t>(2000 + g() % 500);
        c.sow = (g() % 604800000) / 1000.0;
        std::uniform_real_distribution<double> u(-10, 10);
        std::string vals = "[";
        // The scale keeps rates within 0.01 and accelerations within 0.1, so the values are small
        // and of both signs.
        for (int k = 0; k < 3; ++k) c.gyro[k] = u(g) * 1e-3, c.accel[k] = u(g) * 1e-2;
        for (int k = 0; k < 6; ++k) vals += (k ? ", " : "") + Num(k < 3 ? c.gyro[k] : c.accel[k - 3]);
        const std::string cj = "{\"week\": " + std::to_string(c.week) + ", \"sow\": " + Num(c.sow) +
                               ", \"vals\": " + vals + "]}";
        for (int form = 0; form <= 2; ++form)
            for (int sh = 0; sh <= 1; ++sh)
                Build("CORRIMUDATA", sh ? 258 : 255, sh, form, c, PtlNovatelPackage_CORRIMUDATA, cj);
        const ImuSample s = Sample(g);
        // The reader expects the three gyro axes before the three accelerometer axes.
        int32_t axes[6] = {s.gyro[0], s.gyro[1], s.gyro[2], s.accel[0], s.accel[1], s.accel[2]};
        const std::string sj =
            "{\"type\": " + std::to_string(s.imuType) + ", \"status\": " + std::to_string(s.auxStatus) +
            ", \"week\": " + std::to_string(s.week) + ", \"sow\": " + Num(s.sow) +
            ", \"axes\": " + Ints(axes, 6) + ", \"temp\": " + std::to_string(s.temperature) +
            ", \"counter\": " + std::to_string(s.counter) + ", \"pps\": " + std::to_string(s.insActive) +
            ", \"flags\": " + std::to_string(s.insFlags) + "}";
        // Only forms 0 and 2 are built. The ASCII form yields 0 bytes, which Build would take as a
        // failure.
        Build("KXRAWIMU", 275, false, 0, s, PtlKavexPackage_KXRAWIMU, sj);
        Build("KXRAWIMU", 275, false, 2, s, PtlKavexPackage_KXRAWIMU, sj);
        DmiRecord d{};
        for (int k = 0; k < 6; ++k) {
            d.value[k] = static_cast<int32_t>(g());
            d.second[k] = static_cast<int32_t>(g() % 16);
        }
        // The remainder plus 1 runs from 1 to 63, and the OR then sets input 1. Without it a draw
        // such as 47 would give 0x30, inputs 5 and 6 only, for which RAWDMI writes nothing and
        // Build fails.
        d.present = ((g() % 63) + 1) | 1;
        int32_t types[6];
        std::memcpy(types, d.second, sizeof types);
        const std::string dj = "{\"vals\": " + Ints(d.value, 6) + ", \"mask\": " + std::to_string(d.present) +
                               ", \"types\": " + Ints(types, 6) + "}";
        for (int form = 0; form <= 2; ++form) {
            Build("RAWDMI", 160, false, form, d, PtlNovatelPackage_RAWDMI, dj);
            Build("KXRAWDMI", 163, false, form, d, PtlNovatelPackage_KXRAWDMI, dj);
        }
        EventMark m{};
        const int week = 2000 + static_cast<int>(g() % 500);
        // The added half microsecond puts digits beyond the millisecond into the printed time.
        const double sow = (g() % 604800000) / 1000.0 + 0.0000005;
        m.time = gpst2time(week, sow);
        int w2 = 0;
        // The query uses the time read back from m.time, because the conversion can change the
        // last bits of the double that was drawn.
        const double back = time2gpst(m.time, &w2);
        // The same status is put in the header and in the query, so the reader can work out the
        // status field of the log from it.
        const int ts = std::vector<int>{9, 3, 0, 8}[g() % 4];
        const std::string mj = "{\"week\": " + std::to_string(w2) + ", \"sow\": " + Num(back) +
                               ", \"ts\": " + std::to_string(ts) + "}";
        for (int form = 0; form <= 2; ++form) {
            Build("MARKTIME", 289, false, form, m, PtlNovatelPackage_EventIn_MARKTIME, mj, ts);
            Build("MARK2TIME", 169, false, form, m, PtlNovatelPackage_EventIn_MARKTIME, mj, ts);
        }
    }
    // Must come after the loop, as it compares what the Build calls have gathered.
    Check();
}

// Pins the sizes, sync bytes and texts that can be stated by hand, so these hold without the
// Python reader.
TEST_F(SensorLogs, FormsAndEdgeCases) {
    std::mt19937 g(1);
    const ImuSample s = Sample(g);
    LogHeaderInfo hd = Header(275, false);
    LogSubscription sub = Sub(275, 1);
    EXPECT_EQ(PtlKavexPackage_KXRAWIMU(&s, &sub, buf_.data(), &hd), 0);  // KXRAWIMUA: nothing
    sub.format = 0;
    ASSERT_EQ(PtlKavexPackage_KXRAWIMU(&s, &sub, buf_.data(), &hd), 82);
    // KXRAWIMU's own frame starts with four fixed bytes that differ from the header used in form
    // 2.
    EXPECT_EQ(std::memcmp(buf_.data(), "\xaa\x22\xaa\x55", 4), 0);
    sub.format = 2;
    ASSERT_EQ(PtlKavexPackage_KXRAWIMU(&s, &sub, buf_.data(), &hd), 106);
    // The message ID is stored low byte first: 0x66 and 0x27 make 0x2766, which is 10086.
    EXPECT_EQ(buf_[4] | buf_[5] << 8, 10086);
    // RAWIMUS binary: short header, body length in byte 3.
    RawImuRecord r = RawImu(g);
    LogHeaderInfo hs = Header(264, true);
    sub = Sub(264, 2);
    ASSERT_EQ(PtlNovatelPackage_RAWIMU(&r, &sub, buf_.data(), &hs), 12 + 40 + 4);
    // The third sync byte tells a short header from a long one, and a reader needs it to know
    // where the body starts.
    EXPECT_EQ(buf_[2], 0x13);
    EXPECT_EQ(buf_[3], 40);
    // Abbreviated RAWIMU: "<" and five blanks.
    LogHeaderInfo hl = Header(261, false);
    sub = Sub(261, 0);
    int n = PtlNovatelPackage_RAWIMU(&r, &sub, buf_.data(), &hl);
    std::string text(reinterpret_cast<char*>(buf_.data()), n);
    EXPECT_NE(text.find("\r\n<     " + std::to_string(r.week) + " "), std::string::npos) << text;
    // Inputs 5 or 6 alone: KXRAWDMI but no RAWDMI.
    DmiRecord d{};
    d.present = 0x30;
    LogHeaderInfo hdm = Header(160, false);
    sub = Sub(160, 1);
    EXPECT_EQ(PtlNovatelPackage_RAWDMI(&d, &sub, buf_.data(), &hdm), 0);
    sub = Sub(163, 1);
    EXPECT_GT(PtlNovatelPackage_KXRAWDMI(&d, &sub, buf_.data(), &hdm), 0);
    // MARKTIME at FINESTEERING: VALID and zero clock fields.
    EventMark m{};
    m.time = gpst2time(2310, 1000.25);
    sub = Sub(289, 1);
    LogHeaderInfo ht = Header(289, false, 9);
    n = PtlNovatelPackage_EventIn_MARKTIME(&m, &sub, buf_.data(), &ht);
    text.assign(reinterpret_cast<char*>(buf_.data()), n);
    EXPECT_NE(text.find(";2310,1000.250000000,0.000000000e+00,0.000000000e+00,0.000000000,VALID*"),
              std::string::npos)
        << text;
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("#MARKTIMEA,", 0), 0u);
    // Only the subscription changes to row 169, while the header is still the one for row 289. The
    // name MARK2TIME below therefore comes from the subscription's row.
    sub = Sub(169, 0);
    n = PtlNovatelPackage_EventIn_MARKTIME(&m, &sub, buf_.data(), &ht);
    text.assign(reinterpret_cast<char*>(buf_.data()), n);
    EXPECT_EQ(text.rfind("<MARK2TIME ", 0), 0u);
    EXPECT_NE(text.back(), '\n');
}

// Sends a sample with each of the 256 type values through the writer and the reader. The loop
// variable is an int because a uint8_t would wrap at 255 and never end the loop.
TEST(Gpimu, WriterToReaderForEveryType) {
    std::mt19937 g(274);
    char line[8192];
    for (int type = 0; type <= 255; ++type) {
        ImuSample s = Sample(g);
        s.imuType = static_cast<uint8_t>(type);
        const int n = PtlKavexPackage_GPIMU(&s, line);
        ASSERT_GT(n, 80);
        // The checksum, recomputed here.
        uint8_t x = 0;
        // The sentence ends in "*hh" and a line break, five characters, so the star is at n - 5.
        // The XOR covers what lies between '$' and the star, without either of them.
        for (int i = 1; i < n - 5; ++i) x ^= static_cast<uint8_t>(line[i]);
        char want[3];
        std::snprintf(want, sizeof want, "%02X", x);
        ASSERT_EQ(std::string(line + n - 5, 5), std::string("*") + want + "\r\n");
        ImuSample back{};
        // This reader reports success as -1, while the binary decoders in SensorDecoders report it
        // as 0.
        ASSERT_EQ(PtlKavexDepack_GPIMU(&back, line, n), -1) << line;
        EXPECT_EQ(back.imuType, type) << line;
        EXPECT_EQ(back.counter, s.counter);
        EXPECT_EQ(std::memcmp(back.gyro, s.gyro, sizeof s.gyro), 0);
        EXPECT_EQ(std::memcmp(back.accel, s.accel, sizeof s.accel), 0);
        EXPECT_EQ(back.week, s.week);
        EXPECT_NEAR(back.sow, s.sow, 1e-9);
        EXPECT_NEAR(back.readTick, s.readTick, 1e-9);
        EXPECT_EQ(back.temperature, s.temperature);
        EXPECT_EQ(back.spareA, s.spareA);
        EXPECT_EQ(back.procDelay, s.procDelay);
        EXPECT_EQ(back.auxStatus, s.insFlags);  // the fifth word is read into the status word
    }
}

// Passes one sample through six refused calls and compares it once at the end, so a write by any
// of them would show.
TEST(Gpimu, RefusedSentencesLeaveTheSampleUntouched) {
    std::mt19937 g(5);
    char line[8192];
    int n = 0;
    std::string good, lower;
    // The loop draws again while lower-casing changes nothing, since a checksum of digits alone
    // could not show that lower case is refused.
    do {  // a sample whose checksum has a letter digit
        ImuSample s = Sample(g);
        n = PtlKavexPackage_GPIMU(&s, line);
        good.assign(line, n);
        lower = good;
        for (int i = n - 4; i < n - 2; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    } while (lower == good);
    ImuSample keep = Sample(g), got = keep;
    ConsoleCapture cap;
    tracelevel(1);
    EXPECT_EQ(PtlKavexDepack_GPIMU(&got, lower.data(), n), -2);
    std::string wrong = good;
    // Swaps in a digit that is sure to differ, so the XOR no longer matches the checksum.
    wrong[8] = wrong[8] == '1' ? '2' : '1';
    EXPECT_EQ(PtlKavexDepack_GPIMU(&got, wrong.data(), n), -2);
    EXPECT_NE(cap.text().find("GPIMU: Depack crc err\n"), std::string::npos);
    // The writer's sentences are longer than 80 characters, so this length cuts off the end with
    // the checksum.
    EXPECT_EQ(PtlKavexDepack_GPIMU(&got, good.data(), 80), -2);
    std::string noStar = good;
    noStar[n - 5] = ',';
    EXPECT_EQ(PtlKavexDepack_GPIMU(&got, noStar.data(), n), -2);
    EXPECT_EQ(PtlKavexDepack_GPIMU(nullptr, good.data(), n), -2);
    EXPECT_EQ(PtlKavexDepack_GPIMU(&got, nullptr, n), -2);
    EXPECT_EQ(std::memcmp(&got, &keep, sizeof got), 0);
}

// Encodes each binary log, decodes it again and then shortens it. The decoders return 0 for a good
// frame and -97 for a refused one.
TEST(SensorDecoders, ReadBackAndRefuse) {
    std::vector<uint8_t> b(8192);
    std::mt19937 g(3);
    ConsoleCapture cap;
    for (int sh = 0; sh <= 1; ++sh) {
        RawImuRecord r = RawImu(g), back{};
        LogHeaderInfo hd = Header(sh ? 264 : 261, sh), hb{};
        int n = PtlNovatelOut_SetRAWIMUB(b.data(), 8192, &hd, &r);
        ASSERT_EQ(PtlNovatelOut_GetRAWIMUB(b.data(), n, &hb, &back), 0);
        EXPECT_EQ(back.week, r.week);
        EXPECT_EQ(back.sow, r.sow);
        EXPECT_EQ(std::memcmp(back.count, r.count, sizeof r.count), 0);
        EXPECT_EQ(PtlNovatelOut_GetRAWIMUB(b.data(), n - 1, &hb, &back), -97);
        n = PtlNovatelOut_SetRAWIMUXB(b.data(), 8192, &hd, &r);
        ASSERT_EQ(PtlNovatelOut_GetRAWIMUXB(b.data(), n, &hb, &back), 0);
        EXPECT_EQ(back.info, r.info);
        EXPECT_EQ(back.imuType, r.imuType);
    }
    CorrImuRecord c{}, cb{};
    c.week = 2300;
    c.sow = 5.5;
    c.accel[2] = 9.81;
    LogHeaderInfo hd = Header(258, true), hb{};
    int n = PtlNovatelOut_SetCORRIMUDATAB(b.data(), 8192, &hd, &c);
    // 76 bytes are the 12-byte short header, a 60-byte body of week, seconds and six doubles, and
    // a 4-byte CRC.
    ASSERT_EQ(n, 76);
    ASSERT_EQ(PtlNovatelOut_GetCORRIMUDATAB(b.data(), n, &hb, &cb), 0);
    EXPECT_EQ(std::memcmp(&c, &cb, sizeof c), 0);
    EXPECT_EQ(PtlNovatelOut_GetCORRIMUDATAB(b.data(), 75, &hb, &cb), -97);
    // RAWDMI: the real 52-byte frame is read.
    DmiRecord d{}, db{};
    d.value[0] = -5;
    d.value[3] = 77;
    d.present = 0x9;
    d.second[0] = 2;
    hd = Header(160, false);
    n = PtlNovatelOut_SetRAWDMIB(b.data(), 8192, &hd, &d);
    // 52 bytes are a 28-byte header, four values and a mask of 4 bytes each, and the CRC.
    ASSERT_EQ(n, 52);
    ASSERT_EQ(PtlNovatelOut_GetRAWDMIB(b.data(), n, &hb, &db), 0);
    EXPECT_EQ(db.value[0], -5);
    EXPECT_EQ(db.value[3], 77);
    // The mask read back is 0x29 and not the 0x9 that went in, so a caller must not compare it
    // with the original present word.
    EXPECT_EQ(db.present, 0x29u);
    EXPECT_EQ(PtlNovatelOut_GetRAWDMIB(b.data(), 51, &hb, &db), -97);
    // KXRAWDMI: the count read; a count above 6 or a frame too short for it refused.
    for (int k = 0; k < 6; ++k) d.second[k] = k + 1, d.value[k] = 100 * k - 3;
    d.present = 0x3F;
    hd = Header(163, false);
    n = PtlNovatelOut_SetKXRAWDMIB(b.data(), 8192, &hd, &d);
    ASSERT_EQ(n, 68);
    ASSERT_EQ(PtlNovatelOut_GetKXRAWDMIB(b.data(), n, &hb, &db), 0);
    EXPECT_EQ(std::memcmp(db.value, d.value, sizeof d.value), 0);
    EXPECT_EQ(std::memcmp(db.second, d.second, sizeof d.second), 0);
    EXPECT_EQ(db.present, 0x3Fu);
    EXPECT_EQ(PtlNovatelOut_GetKXRAWDMIB(b.data(), 67, &hb, &db), -97);
    // Byte 28 is the first after the long header and holds the count. The length passed is ample,
    // so the refusal is due to the count.
    b[28] = 7;
    EXPECT_EQ(PtlNovatelOut_GetKXRAWDMIB(b.data(), 8192, &hb, &db), -97);
    b[28] = 2;  // two values: 28 + 4 + 8 + 8 + 4 = 52 bytes needed, fewer than 60 refused by the minimum
    EXPECT_EQ(PtlNovatelOut_GetKXRAWDMIB(b.data(), 60, &hb, &db), 0);
    EXPECT_EQ(db.value[0], d.value[0]);
    // MARKTIME.
    MarkTimeRecord m{}, mb{};
    m.week = 2310;
    m.sow = 12.5;
    m.clockStatus = 2;
    hd = Header(289, false);
    n = PtlNovatelOut_SetMarkTimeb(b.data(), 8192, &hd, &m);
    ASSERT_EQ(n, 72);
    ASSERT_EQ(PtlNovatelOut_GetMarkTimeb(b.data(), n, &hb, &mb), 0);
    EXPECT_EQ(std::memcmp(&m, &mb, sizeof m), 0);
    // Encoders refuse a small buffer and a bad time status.
    LogHeaderInfo bad = Header(261, false);
    bad.timeStatus = 11;
    RawImuRecord r{};
    EXPECT_EQ(PtlNovatelOut_SetRAWIMUB(b.data(), 8192, &bad, &r), -97);
    EXPECT_EQ(PtlNovatelOut_SetRAWIMUB(b.data(), 8192, &hd, nullptr), -97);
    // The ASCII encoder reports a refusal as 0, not -97. A buffer of 8191 bytes is one too small
    // for it.
    EXPECT_EQ(PtlNovatelOut_SetRAWIMUA(reinterpret_cast<char*>(b.data()), 8191, &hd, &r, 1), 0);
    EXPECT_NE(cap.text().find("(pData != NULL) && (pRawImu != NULL)"), std::string::npos);
}
