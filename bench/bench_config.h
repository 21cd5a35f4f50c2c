// The configuration file a benchmark's module starts from: the four network
// ports disabled, then the benchmark's own [Port] lines (a later key wins),
// seeded where start-up falls back to when the file store has none.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings.h"

inline void BenchSeedConfig(const std::string& portLines = "") {
    const std::string path = platformMapPath(std::string("/tffs1/cnf.ini"));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path)
        << "[Port]\nnet_1_config = DISABLED\nnet_2_config = DISABLED\nnet_3_config = DISABLED\n"
           "net_4_config = DISABLED\n"
        << portLines;
}
