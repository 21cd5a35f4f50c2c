// NMEA writers of the log codec: every sentence parsed by Debian's python3-nmea2
// with its checksum checked, fields compared; the split of seconds and minutes at
// the edges; refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ptl/nmea_writers.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// The ZDA refusal in EdgeCases passes one byte less than this and gets 0, so this is the smallest
// capacity that writer takes, however short the sentence is.
constexpr int kCap = 8192;

// F is deduced from both the writer and the record, so pairing a writer with the wrong record does
// not compile. A result of 0 or less becomes an empty string.
template <typename F>
std::string Sentence(int (*w)(char*, int, const F*), const F& f) {
    std::vector<char> b(kCap);
    const int n = w(b.data(), kCap, &f);
    return std::string(b.data(), static_cast<size_t>(n > 0 ? n : 0));
}

// Each sentence through pynmea2.parse(check=True); one line of "|"-joined fields back.
std::vector<std::string> Parse(const std::vector<std::string>& sentences) {
    TempDir dir;
    const std::string path = dir.path() + "/s.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (const std::string& s : sentences) std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
    // The sentences end in CR LF, and newline='' stops Python from translating that, so the split
    // finds it. The text after the last CR LF is an empty piece, which [:-1] drops.
    const std::string script =
        "import sys, pynmea2\n"
        "for line in open(sys.argv[1], newline='').read().split('\\r\\n')[:-1]:\n"
        "    m = pynmea2.parse(line, check=True)\n"
        "    print('|'.join([m.sentence_type] + list(m.data)))\n";
    const std::string py = dir.path() + "/p.py";
    FILE* p = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), p);
    std::fclose(p);
    // With stderr merged in, a Python traceback comes back among the lines, so a rejected sentence
    // makes the comparison in the caller fail.
    return commandLines("/usr/bin/python3 " + py + " " + path + " 2>&1");
}

std::string Fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

}  // namespace

TEST(NmeaWriters, EverySentenceParsesWithItsChecksum) {
    // The fixed seed repeats the same draws on each run. Braced initialisers are evaluated left to
    // right, so reordering the fields or the records below changes the values that follow.
    std::mt19937_64 g(35);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    // Both ends are included here, while u leaves out its upper end.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    std::vector<std::string> sentences, expect;
    for (int i = 0; i < 100; ++i) {
        GgaFields gga{pick(0, 23),       pick(0, 59),       u(0, 59.999), pick(0, 89),
                      u(0, 59.99),       i % 2 ? 'N' : 'S', pick(0, 179), u(0, 59.99),
                      i % 3 ? 'E' : 'W', u(-100, 3000),     u(-50, 50),   static_cast<uint32_t>(pick(0, 9)),
                      pick(0, 40),       u(0.5, 9),         u(0, 99),     pick(0, 4095)};
        // Both writers get the same record, so only the number of decimals may differ between the
        // two sentences.
        for (int longForm = 0; longForm < 2; ++longForm) {
            const std::string s =
                Sentence(longForm ? PtlNovatelOut_SetGPGGALONG : PtlNovatelOut_SetGPGGA, gga);
            sentences.push_back(s);
            // In this test only qualities 2, 4 and 5 carry the age and station of the differential
            // source.
            const bool diff = gga.quality == 2 || gga.quality == 4 || gga.quality == 5;
            // "$GPGGA," is seven characters, so the body starts at index 7 and ends before '*'.
            // The expectation comes from the writer's own output: the parser proves framing and
            // checksum, and the checks below prove values.
            expect.push_back("GGA|" + s.substr(7, s.find('*') - 7));
            // Field by field: quality, satellites, the altitude's decimals, the differential fields.
            std::string alt = Fmt(longForm ? "%.3f" : "%.2f", gga.altitude);
            EXPECT_NE(s.find("," + alt + ",M,"), std::string::npos) << s;
            if (!diff) {
                EXPECT_EQ(s.substr(s.find('*') - 2, 2), ",,") << s;
            } else {
                char tail[32];
                // The cast cuts the age to whole seconds, so 3.9 is expected as 03. The station
                // number is padded to four digits.
                std::snprintf(tail, sizeof tail, ",M,%02d,%04d*", static_cast<int>(gga.diffAge),
                              gga.stationId);
                EXPECT_NE(s.find(tail), std::string::npos) << s;
            }
        }
        // Days stop at 28 so that each month and year drawn gives a valid date.
        RmcFields rmc{pick(0, 23),      pick(0, 59), u(0, 59.999), pick(0, 89),       u(0, 59.99), 'N',
                      pick(0, 179),     u(0, 59.99), 'E',          i % 2 ? 'A' : 'V', u(0, 200),   u(0, 6.28),
                      pick(2000, 2099), pick(1, 12), pick(1, 28),  u(0, 20),          'E',         'A'};
        const std::string rs = Sentence(PtlNovatelOut_SetGPRMC, rmc);
        sentences.push_back(rs);
        expect.push_back("RMC|" + rs.substr(7, rs.find('*') - 7));
        // Speed goes from km/h to knots and course from radians to degrees: 6.28 rad prints as
        // 359.8.
        EXPECT_NE(rs.find("," + Fmt("%.3f", rmc.speed / 1.852) + "," +
                          Fmt("%.1f", rmc.course * 57.29577951308232) + ","),
                  std::string::npos);
        VtgFields vtg{u(0, 6.28), u(-0.1, 0.1), u(0, 200), 'D'};
        const std::string vs = Sentence(PtlNovatelOut_SetGPVTG, vtg);
        sentences.push_back(vs);
        expect.push_back("VTG|" + vs.substr(7, vs.find('*') - 7));
        ZdaFields zda{pick(2000, 2099), pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), u(0, 59.999)};
        const std::string zs = Sentence(PtlNovatelOut_SetGPZDA, zda);
        sentences.push_back(zs);
        expect.push_back("ZDA|" + zs.substr(7, zs.find('*') - 7));
    }
    const std::vector<std::string> parsed = Parse(sentences);
    // An ASSERT, because the loop below indexes parsed by the positions of expect.
    ASSERT_EQ(parsed.size(), expect.size()) << (parsed.empty() ? "" : parsed.back());
    for (size_t i = 0; i < expect.size(); ++i) {
        std::string e = expect[i];
        // The script joins fields with '|', so the commas are replaced to match. Empty fields stay
        // as adjacent bars and are compared too.
        for (char& c : e)
            if (c == ',') c = '|';
        EXPECT_EQ(parsed[i], e) << sentences[i];
    }
}

TEST(NmeaWriters, EdgeCases) {
    // Rounding would print 59.996 as 60.00 seconds and 12.99996 as 13.0000 minutes. The writer
    // must cut instead, giving 59.99 and 12.9999.
    GgaFields gga{12, 34, 59.996, 45, 12.99996, 'N', 7, 30.5, 'E', 100.0, 20.0, 1, 8, 1.0, 0, 0};
    std::string s = Sentence(PtlNovatelOut_SetGPGGA, gga);
    EXPECT_EQ(s.substr(0, 40), "$GPGGA,123459.99,4512.9999,N,00730.5000,");
    EXPECT_EQ(s.substr(s.find('*') - 3, 3), "M,,") << "quality 1: two empty differential fields";
    gga.quality = 4;
    gga.diffAge = 3.9;
    gga.stationId = 17;
    s = Sentence(PtlNovatelOut_SetGPGGA, gga);
    EXPECT_NE(s.find(",M,03,0017*"), std::string::npos) << s;
    s = Sentence(PtlNovatelOut_SetGPGGALONG, gga);
    // Seven decimals hold 12.99996 completely, so nothing is cut in the long form.
    EXPECT_NE(s.find("4512.9999600,N"), std::string::npos) << s;
    RmcFields rmc{1, 2, 3.0, 10, 1.0, 'N', 20, 2.0, 'E', 'A', 1.852, 0.0, 2025, 6, 7, 0.0, 'E', 'A'};
    s = Sentence(PtlNovatelOut_SetGPRMC, rmc);
    // 1.852 km/h is exactly one knot, and the date is written day, month, year: 7 June 2025
    // becomes 070625.
    EXPECT_NE(s.find(",1.000,0.0,070625,"), std::string::npos) << s;
    ZdaFields zda{2025, 6, 7, 1, 2, 3.5};
    s = Sentence(PtlNovatelOut_SetGPZDA, zda);
    EXPECT_EQ(s.substr(0, 30), "$GPZDA,010203.50,07,06,2025,,*");
    unsigned sum = 0;
    // The XOR leaves out both '$' and '*', as NMEA 0183 defines it.
    for (size_t i = 1; i < s.find('*'); ++i) sum ^= static_cast<unsigned char>(s[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    EXPECT_EQ(s.substr(s.find('*') + 1, 2), hex)
        << "the checksum covers every character up to the last comma";
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    // Refusals.
    std::vector<char> b(kCap);
    // One bad argument at a time, the other two valid, so each refusal has a single cause.
    EXPECT_EQ(PtlNovatelOut_SetGPZDA(b.data(), kCap - 1, &zda), 0);
    EXPECT_EQ(PtlNovatelOut_SetGPZDA(nullptr, kCap, &zda), 0);
    EXPECT_EQ(PtlNovatelOut_SetGPGGA(b.data(), kCap, nullptr), 0);
    long long w = 0, f = 0;
    // The fraction comes back as an integer of the requested digits: 0.99996 with 4 digits is
    // 9999.6, cut to 9999 without a carry into the whole part.
    NmeaSplit(12.99996, 4, &w, &f);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(f, 9999);
}
