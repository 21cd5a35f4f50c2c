// Replays the committed seed corpus of the raw-format fuzz target (tests/rcv/fuzz/corpus,
// written by tests/rcv/fuzz/make_seeds.py) through the fuzz harness, so a sanitizer build
// runs every seed; and checks that the harness's sealed frames reach the decoders.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "rcv/fuzz/raw_fuzz_harness.h"

namespace {

std::string CorpusDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/rcv/fuzz/corpus";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(RawFuzzCorpus, EverySeedRunsClean) {
    DIR* d = opendir(CorpusDir().c_str());
    ASSERT_NE(d, nullptr) << CorpusDir();
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::vector<uint8_t> data = ReadFile(CorpusDir() + "/" + e->d_name);
        rawfuzz::RunOne(data.data(), data.size());
        files++;
    }
    closedir(d);
    EXPECT_GE(files, 60);
}

// The raw seed and the sealed seed of one log give the same frame, and it decodes.
TEST(RawFuzzCorpus, SealedSeedsDecode) {
    struct Case {
        const char* name;
        int format, want;
    } cases[] = {{"oem4_00_rangeb", 2, 1}, {"oem4_03_gpsephem", 2, 2}, {"tersus_00_rangeb", 15, 1},
                 {"oem3_03_ionb", 3, 9},   {"rt17_04_gpseph", 12, 2},  {"cmr_00_cmr", 14, 1},
                 {"cmr_04_cmr2", 14, 5},   {"binex_01_7f", 11, 1},     {"ubx_02_rawx", 4, 1},
                 {"stq_02_rawx", 7, 1},    {"ss2_04_sbas", 5, 3},      {"sbf_measepoch", 13, 1},
                 {"sbf_gpsion", 13, 9},    {"nvs_x4a", 10, 9},         {"nvs_f5", 10, 1},
                 {"gw10_sf3", 8, 0},       {"gw10_sbs", 8, 3},         {"cres_m94", 6, 9},
                 {"cres_m96", 6, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> raw = ReadFile(CorpusDir() + "/" + c.name + "_raw");
        std::vector<uint8_t> sealed = ReadFile(CorpusDir() + "/" + c.name + "_sealed");
        ASSERT_GT(sealed.size(), 2u) << c.name;
        std::vector<uint8_t> frame = rawfuzz::Stream(c.format, true, sealed.data() + 2, sealed.size() - 2);
        EXPECT_EQ(frame, std::vector<uint8_t>(raw.begin() + 2, raw.end())) << c.name;
        auto* st = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
        ASSERT_EQ(init_raw(st, c.format), 1);
        int last = 0;
        for (uint8_t b : frame) last = input_raw(st, c.format, b);
        EXPECT_EQ(last, c.want) << c.name;
        free_raw(st);
        std::free(st);
    }
}

}  // namespace
