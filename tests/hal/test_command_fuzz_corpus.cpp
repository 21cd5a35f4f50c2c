// Replays the committed fuzz corpus of the command layer (tests/hal/fuzz/corpus)
// through the fuzz harness, so that a sanitizer build runs every input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/command_fuzz_harness.h"

namespace {

TEST(CommandFuzzCorpus, EveryInputRunsClean) {
    const std::string dir = std::string(RCV_SOURCE_DIR) + "/tests/hal/fuzz/corpus";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        commandfuzz::runOne(data.data(), data.size());
        ++files;
    }
    closedir(d);
    EXPECT_GE(files, 16);
}

}  // namespace
