// Replays the committed seed corpora of the text-reader fuzz targets (tests/gnss/fuzz/corpus_rinex_file,
// corpus_rinex_stream, corpus_nmea, corpus_solution) through their harnesses, so a sanitizer build runs
// every seed; the NMEA seeds must also decode.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/text_fuzz_harness.h"

namespace {

std::vector<std::vector<uint8_t>> seeds(const std::string& name) {
    std::string dir = std::string(RCV_SOURCE_DIR) + "/tests/gnss/fuzz/corpus_" + name;
    std::vector<std::vector<uint8_t>> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
        out.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    closedir(d);
    return out;
}

}  // namespace

TEST(TextFuzzCorpus, EverySeedRunsClean) {
    struct Target {
        const char* name;
        int (*run)(const uint8_t*, size_t);
        size_t minSeeds;
    };
    const Target targets[] = {{"rinex_file", textfuzz::runRinexFile, 6},
                              {"rinex_stream", textfuzz::runRinexStream, 1},
                              {"nmea", textfuzz::runNmea, 13},
                              {"solution", textfuzz::runSolution, 3}};
    for (const Target& t : targets) {
        auto s = seeds(t.name);
        EXPECT_GE(s.size(), t.minSeeds) << t.name;
        for (const auto& data : s) t.run(data.data(), data.size());
    }
}

// The whole-file observation reader on every RINEX seed (the fuzz harness leaves it to this test).
TEST(TextFuzzCorpus, RinexSeedsThroughWholeFileReader) {
    int stored = 0;
    for (const auto& data : seeds("rinex_file")) {
        FILE* fp = textfuzz::memoryFile(data.data(), data.size());
        ASSERT_NE(fp, nullptr);
        ObsSet obs{};
        char type;
        GnssTime t0{};
        if (readrnxfp(fp, t0, t0, 0.0, "", 0, 1, &type, &obs, nullptr, nullptr) == 1) stored += obs.count;
        freeobs(&obs);
        std::fclose(fp);
    }
    EXPECT_GE(stored, 17);
}

TEST(TextFuzzCorpus, SentenceSeedsDecode) {
    for (const auto& data : seeds("nmea")) {
        std::string line(data.begin(), data.end());
        Solution sol{};
        sol.time.time = 1615809600;
        EXPECT_GT(decode_nmea(line.c_str(), &sol, nullptr), 0) << line;
    }
}
