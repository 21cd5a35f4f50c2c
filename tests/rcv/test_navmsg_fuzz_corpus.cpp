// Replays the committed navigation-message fuzz seeds (tests/rcv/fuzz/navmsg_corpus,
// written by tests/rcv/fuzz/make_seeds_navmsg.py) through the fuzz harness, so that a
// sanitizer build runs every seed, and checks that the seeds reach past the word tests.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/navmsg_fuzz_harness.h"
#include "fuzz_corpus.h"

namespace {

std::string corpusDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/rcv/fuzz/navmsg_corpus";
}

TEST(NavMsgFuzzCorpus, EverySeedRunsClean) {
    const int files = forEachSeed(corpusDir(), [](const std::string& name, const std::vector<uint8_t>& data) {
        EXPECT_EQ(data.size() % navfuzz::kRecord, 0u) << name;
        navfuzz::runOne(data.data(), data.size());
    });
    ASSERT_GE(files, 0) << corpusDir();
    EXPECT_GE(files, 10);
}

// Each seed has messages that pass the word and identity tests (result 0 or more).
TEST(NavMsgFuzzCorpus, SeedsReachTheCollection) {
    for (const char* name :
         {"gps_frame", "bds_d1_frame", "bds_d2_pages", "glo_strings", "gal_words", "irn_halves"}) {
        std::vector<uint8_t> data = readBytes(corpusDir() + "/" + name);
        RawState* raw = navfuzz::state();
        ASSERT_NE(raw, nullptr);
        int accepted = 0;
        for (size_t at = 0; at + navfuzz::kRecord <= data.size(); at += navfuzz::kRecord) {
            raw->flag = (data[at] & 1) ? 2 : 0;
            NavMessage m;
            for (int i = 0; i < 13; i++) {
                const uint8_t* p = data.data() + at + 1 + 4 * i;
                m.words[i] =
                    uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
            accepted += decode_rawmsg(raw, &m) >= 0;
        }
        EXPECT_GT(accepted, 0) << name;
    }
}

}  // namespace
