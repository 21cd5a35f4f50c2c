// Replays the committed navigation-message fuzz seeds (tests/rcv/fuzz/navmsg_corpus,
// written by tests/rcv/fuzz/make_seeds_navmsg.py) through the fuzz harness, so that a
// sanitizer build runs every seed, and checks that the seeds reach past the word tests.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/navmsg_fuzz_harness.h"

namespace {

std::string corpusDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/rcv/fuzz/navmsg_corpus";
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(NavMsgFuzzCorpus, EverySeedRunsClean) {
    DIR* d = opendir(corpusDir().c_str());
    ASSERT_NE(d, nullptr) << corpusDir();
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::vector<uint8_t> data = readFile(corpusDir() + "/" + e->d_name);
        EXPECT_EQ(data.size() % navfuzz::kRecord, 0u) << e->d_name;
        navfuzz::runOne(data.data(), data.size());
        files++;
    }
    closedir(d);
    EXPECT_GE(files, 10);
}

// Each seed has messages that pass the word and identity tests (result 0 or more).
TEST(NavMsgFuzzCorpus, SeedsReachTheCollection) {
    for (const char* name : {"gps_frame", "bds_d1_frame", "bds_d2_pages", "glo_strings", "gal_words", "irn_halves"}) {
        std::vector<uint8_t> data = readFile(corpusDir() + "/" + name);
        RawState* raw = navfuzz::state();
        ASSERT_NE(raw, nullptr);
        int accepted = 0;
        for (size_t at = 0; at + navfuzz::kRecord <= data.size(); at += navfuzz::kRecord) {
            raw->flag = (data[at] & 1) ? 2 : 0;
            NavMessage m;
            for (int i = 0; i < 13; i++) {
                const uint8_t* p = data.data() + at + 1 + 4 * i;
                m.words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
            accepted += decode_rawmsg(raw, &m) >= 0;
        }
        EXPECT_GT(accepted, 0) << name;
    }
}

}  // namespace
