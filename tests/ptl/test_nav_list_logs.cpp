// The almanac lists and the reference-station description against frames an
// independent writer (tests/ptl/tools/novatel_check.py --golden) builds from the
// same records: the ALMANAC family in both text forms for every almanac log,
// QZSSALMANAC's own form in all three, REFSTATIONINFO in both; the two almanac
// decoders reading a frame behind the short header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "log_header.h"
#include "novatel_oracle.h"
#include "ptl/nav_logs.h"
#include "runtime/checksum.h"

namespace {

// This leaves room for the text of 63 BeiDou almanacs, the longest list the first test can draw,
// which does not fit in 8,192 bytes.
constexpr int kCap = 16384;

// Seventeen significant digits bring a double back to the same bits, so the Python writer formats
// exactly the value the encoder was given. Values must be finite, because printf's nan and inf are
// not JSON.
std::string Num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The braces evaluate their initializers from left to right, so a seed gives the same headers on
// each run. Time status stays within 0 to 10, because the encoders refuse 11.
LogHeaderInfo Header(int messageId, std::mt19937_64& g) {
    return TestLogHeader(messageId, {.port = static_cast<uint8_t>(1 + g() % 10),
                                     .idle = static_cast<float>((g() % 1000) / 10.0),
                                     .timeStatus = static_cast<uint32_t>(g() % 11),
                                     .week = static_cast<uint16_t>(1900 + g() % 600),
                                     .seconds = static_cast<double>(g() % 604800) + (g() % 1000) / 1000.0});
}

// The name goes into the header as given, so a caller wanting the ASCII suffix "A" adds it. Form 1
// is ASCII, 0 abbreviated, and other values binary. The text writers return a character count,
// while the binary writer's result is divided by 8 to get bytes.
std::string HeadOf(const LogHeaderInfo& hd, const std::string& name, int form) {
    char text[kNovatelHeaderTextMax];
    if (form == 1)
        return std::string(text,
                           static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderA(text, name.c_str(), &hd)));
    if (form == 0)
        return std::string(text,
                           static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderAA(text, name.c_str(), &hd)));
    std::vector<uint8_t> b(8192);
    return std::string(reinterpret_cast<char*>(b.data()),
                       static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderB(b.data(), 8192, &hd) / 8));
}

// `prn` has to exist in `sys`, since the satellite number comes from satno. The draws are separate
// statements, so their order is fixed; adding or moving one changes the later values for the same
// seed.
Almanac RandomAlm(std::mt19937_64& g, int sys, int prn) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Almanac a{};
    a.sat = static_cast<int16_t>(satno(sys, prn));
    // Three draws in four give a healthy satellite. The others reach 0x1FF, one bit more than the
    // low byte that some forms carry, so the cut to 8 bits gets exercised.
    a.health = static_cast<int16_t>(g() % 4 ? 0 : g() % 0x200);
    a.svConfig = static_cast<int32_t>(g() % 16);
    a.week = static_cast<int32_t>(1900 + g() % 600);
    // Half of the records get a time of almanac on a half second, which shows how each form rounds
    // or cuts it.
    a.toaSeconds = static_cast<double>(g() % 604800) + (g() % 2 ? 0.5 : 0.0);
    a.semiMajorAxis = 2.656e7 + 1e7 * u(g);
    a.eccentricity = 0.02 * std::fabs(u(g));
    a.inclination = 0.95 + 0.1 * u(g);
    a.ascendingNode = 3.1 * u(g);
    a.perigee = 3.1 * u(g);
    a.meanAnomaly = 3.1 * u(g);
    a.ascendingNodeRate = -8e-9 + 1e-9 * u(g);
    a.af0 = 1e-3 * u(g);
    a.af1 = 1e-11 * u(g);
    return a;
}

// The keys are the ones the Python script reads. The record names no system: the satellite number
// is turned back into a PRN, and the log name travels only in the frame's header.
std::string AlmJson(const Almanac& a) {
    int prn = 0;
    satsys(a.sat, &prn);
    return "{\"prn\": " + std::to_string(prn) + ", \"week\": " + std::to_string(a.week) +
           ", \"toa\": " + Num(a.toaSeconds) + ", \"e\": " + Num(a.eccentricity) +
           ", \"OMGd\": " + Num(a.ascendingNodeRate) + ", \"OMG0\": " + Num(a.ascendingNode) +
           ", \"omg\": " + Num(a.perigee) + ", \"M0\": " + Num(a.meanAnomaly) + ", \"af0\": " + Num(a.af0) +
           ", \"af1\": " + Num(a.af1) + ", \"A\": " + Num(a.semiMajorAxis) +
           ", \"i0\": " + Num(a.inclination) + ", \"svconf\": " + std::to_string(a.svConfig) +
           ", \"health\": " + std::to_string(a.health) + "}";
}

// An empty list becomes {"list": []}, which is still a valid query.
std::string ListJson(const std::vector<Almanac>& list) {
    std::string s = "{\"list\": [";
    for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + AlmJson(list[i]);
    return s + "]}";
}

// Entry i of the three vectors belongs to one frame: its query, its hex and its label. add()
// pushes to all three or to none, which check() relies on when it compares by index.
struct Gold {
    std::vector<std::string> queries, ours, labels;
    void add(const char* log, int form, const std::string& head, const std::string& rec, const void* frame,
             int n, const std::string& label) {
        // A refused encode returns 0 or less. The assertion then leaves add() before anything is
        // pushed, so the vectors stay in step while the test carries on with its next frame.
        ASSERT_GT(n, 0) << label;
        queries.push_back(std::string("{\"log\": \"") + log + "\", \"form\": " + std::to_string(form) +
                          ", \"head\": \"" + HexOf(head.data(), head.size()) + "\", \"rec\": " + rec + "}");
        ours.push_back(HexOf(frame, static_cast<size_t>(n)));
        labels.push_back(label);
    }
    void check() {
        TempDir dir;
        const std::string path = dir.path() + "/q.json";
        FILE* f = std::fopen(path.c_str(), "w");
        for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
        std::fclose(f);
        const std::vector<std::string> out = commandLines(
            "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py --golden " + path);
        // The script must answer one hex line per query, in order. Equal counts make the indexing
        // below valid.
        ASSERT_EQ(out.size(), ours.size());
        int bad = 0;
        // Five mismatches end the comparison, since one formatting error could otherwise print
        // hundreds of long frames.
        for (size_t i = 0; i < ours.size() && bad < 5; ++i)
            if (out[i] != ours[i]) {
                ++bad;
                ADD_FAILURE() << labels[i] << "\n ours: " << ours[i] << "\n gold: " << out[i];
            }
    }
};

}  // namespace

TEST(NavListLogs, AlmanacFamilyAndQzssOwnFormMatchTheIndependentWriter) {
    std::mt19937_64 g(36);
    Gold gold;
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    // The id selects the log name inside the encoder, while first and count give the PRN range to
    // draw from, such as 193 to 202 for QZSS.
    struct Log {
        const char* name;
        int id, sys, first, count;
    };
    const Log logs[] = {{"ALMANAC", 73, SYS_GPS, 1, 32},
                        {"GLOALMANAC", 718, SYS_GLO, 1, 27},
                        {"GALALMANAC", 1120, SYS_GAL, 1, 36},
                        {"QZSSALMANAC", 1346, SYS_QZS, 193, 10},
                        {"BDSALMANAC", 1584, SYS_CMP, 1, 63}};
    // The five logs take turns, 40 rounds each. In rounds 0 to 14, i / 5 gives 0, 1 and 2 for five
    // rounds apiece, so each log meets the empty, one-entry and two-entry list.
    for (int i = 0; i < 200; ++i) {
        const Log& l = logs[i % 5];
        // Empty, one, two, and random lengths up to the whole system.
        const int n = i < 15 ? i / 5 : static_cast<int>(g() % static_cast<unsigned>(l.count + 1));
        std::vector<Almanac> list;
        for (int k = 0; k < n; ++k) list.push_back(RandomAlm(g, l.sys, l.first + k));
        const LogHeaderInfo hd = Header(l.id, g);
        // One shared layout serves all five logs here, so the query says ALMANAC whatever the log
        // is; the name differs only in the header. add() takes its hex copy before the next form
        // overwrites the buffer.
        for (int form = 0; form < 2; ++form) {
            const int w = PtlNovatelOut_SetALMANACA(text.data(), kCap, &hd, list.data(), n, form);
            gold.add("ALMANAC", form, HeadOf(hd, std::string(l.name) + (form ? "A" : ""), form),
                     ListJson(list), text.data(), w, std::string(l.name) + " " + std::to_string(i));
        }
        if (l.sys != SYS_QZS) continue;
        // The same QZSS list goes out again in its separate layout. Ten satellites take at most 28
        // + 4 + 10 * 104 + 4 = 1076 binary bytes, well inside 8,192.
        for (int form = 0; form < 3; ++form) {
            const int w = form == 2
                              ? PtlNovatelOut_SetQZSSALMANACB(bin.data(), 8192, &hd, list.data(), n)
                              : PtlNovatelOut_SetQZSSALMANACA(text.data(), 8192, &hd, list.data(), n, form);
            gold.add("QZSSALMANAC_OWN", form, HeadOf(hd, form == 1 ? "QZSSALMANACA" : "QZSSALMANAC", form),
                     ListJson(list), form == 2 ? static_cast<void*>(bin.data()) : text.data(), w,
                     "QZSSALMANAC own " + std::to_string(i) + " form " + std::to_string(form));
        }
    }
    gold.check();
}

TEST(NavListLogs, RefStationInfoMatchesTheIndependentWriter) {
    std::mt19937_64 g(3636);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Gold gold;
    std::vector<char> text(kCap);
    auto rtcm = std::make_unique<RtcmControl>();
    for (int i = 0; i < 200; ++i) {
        // Clearing the struct also removes the previous round's serial. The serial is written only
        // when i % 3 is not 0, so every third round tests an empty one.
        std::memset(rtcm.get(), 0, sizeof *rtcm);
        // Latitude and longitude are in radians and height in metres. 1.5 stays just short of the
        // pole at about 1.571.
        const double geo[3] = {1.5 * u(g), 3.14 * u(g), 2000 * u(g)};
        pos2ecef(geo, rtcm->station.referencePosition);
        // Round 0 puts the station at the centre of the Earth, the value of a position that was
        // never set, where latitude is not defined.
        if (i == 0) std::memset(rtcm->station.referencePosition, 0, sizeof rtcm->station.referencePosition);
        rtcm->station.antennaHeight = std::fabs(2 * u(g));
        rtcm->stationId = static_cast<int32_t>(g() % 4096);
        rtcm->stationHealth = static_cast<int32_t>(g() % 8) - 1;
        std::snprintf(rtcm->station.receiverType, 64, "RX-%d", static_cast<int>(g() % 1000));
        if (i % 3)
            std::snprintf(rtcm->station.receiverSerial, 64, "SN%08d", static_cast<int>(g() % 100000000));
        const LogHeaderInfo hd = Header(1325, g);
        char pos[200];
        std::snprintf(pos, sizeof pos, "[%.17g, %.17g, %.17g]", rtcm->station.referencePosition[0],
                      rtcm->station.referencePosition[1], rtcm->station.referencePosition[2]);
        // The two strings are inserted without escaping, which works because they hold just
        // letters, digits and a dash.
        const std::string rec =
            std::string("{\"pos\": ") + pos + ", \"arp\": " + Num(rtcm->station.antennaHeight) +
            ", \"health\": " + std::to_string(rtcm->stationHealth) +
            ", \"id\": " + std::to_string(rtcm->stationId) + ", \"type\": \"" + rtcm->station.receiverType +
            "\", \"serial\": \"" + rtcm->station.receiverSerial + "\"}";
        for (int form = 0; form < 2; ++form) {
            const int w = PtlNovatelOut_SetRefStationInfoa(text.data(), 8192, &hd, rtcm.get(), form);
            // This log keeps its plain name in the ASCII header too, so no "A" is added for form
            // 1.
            gold.add("REFSTATIONINFO", form, HeadOf(hd, "REFSTATIONINFO", form), rec, text.data(), w,
                     "REFSTATIONINFO " + std::to_string(i));
        }
    }
    gold.check();
}

// A frame of the same body behind the 12-byte short header (AA 44 13).
static std::vector<uint8_t> ShortFrame(const std::vector<uint8_t>& longFrame, int pad) {
    std::vector<uint8_t> f = {0xAA, 0x44, 0x13, 0};
    f.reserve(longFrame.size() + static_cast<size_t>(pad));
    f.insert(f.end(), longFrame.begin() + 4, longFrame.begin() + 6);    // message id
    f.insert(f.end(), longFrame.begin() + 14, longFrame.begin() + 20);  // week, milliseconds
    // The long header holds the body length in two little-endian bytes, the short one in a single
    // byte. Two QZSS entries make 212 and fit; three would make 316 and be cut to 60.
    const int body = (longFrame[8] | (longFrame[9] << 8));
    f[3] = static_cast<uint8_t>(body);
    f.insert(f.end(), longFrame.begin() + HEADER_LEN, longFrame.begin() + HEADER_LEN + body);
    // The checksum covers the new header and the body, and goes in low byte first. The padding is
    // added afterwards, so it lies outside the checksum.
    const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(f.size()), f.data());
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    f.insert(f.end(), static_cast<size_t>(pad), 0);
    return f;
}

TEST(NavListLogs, AlmanacDecodersReadBehindTheShortHeader) {
    std::mt19937_64 g(12);
    std::vector<uint8_t> bin(8192);
    LogHeaderInfo hd = Header(1584, g);
    hd.timeStatus = 9;
    const Almanac a = RandomAlm(g, SYS_CMP, 17);
    int n = PtlNovatelOut_SetBDSALMANACB(bin.data(), 8192, &hd, &a);
    ASSERT_EQ(n, kBdsAlmanacFrameLen);
    // 12 + 88 + 4 bytes: below the 120-byte minimum unless more bytes follow.
    std::vector<uint8_t> s = ShortFrame(std::vector<uint8_t>(bin.begin(), bin.begin() + n), 16);
    LogHeaderInfo back{};
    Almanac d{};
    ASSERT_EQ(PtlNovatelOut_GetBDSALMANACB(s.data(), static_cast<int>(s.size()), &back, &d), 0);
    EXPECT_EQ(back.isShort, 1);
    EXPECT_EQ(back.week, hd.week);
    EXPECT_EQ(d.sat, a.sat);
    EXPECT_EQ(d.eccentricity, a.eccentricity);
    EXPECT_EQ(d.af1, a.af1);
    // The binary almanac carries only the low 8 bits of health.
    EXPECT_EQ(d.health, a.health & 0xFF);

    hd.messageId = 1346;
    std::vector<Almanac> two = {RandomAlm(g, SYS_QZS, 193), RandomAlm(g, SYS_QZS, 199)};
    n = PtlNovatelOut_SetQZSSALMANACB(bin.data(), 8192, &hd, two.data(), 2);
    s = ShortFrame(std::vector<uint8_t>(bin.begin(), bin.begin() + n), 0);
    // A two-satellite list behind the short header: 12 + 4 + 208 + 4 bytes.
    Almanac out[kQzssAlmanacMax];
    // Starting from -1 shows that the decoder itself wrote the count.
    int count = -1;
    ASSERT_EQ(PtlNovatelOut_GetQZSSALMANACB(s.data(), static_cast<int>(s.size()), &back, out, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[1].sat, two[1].sat);
    EXPECT_EQ(out[1].semiMajorAxis, two[1].semiMajorAxis);
    EXPECT_EQ(out[0].inclination, two[0].inclination);
}
