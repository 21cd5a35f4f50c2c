// Helpers of the single-point positioning tests: the generated navigation block and epochs
// (tests/gnss/data/pntpos, made by tools/spp_gen.py) read into library records, and the truth files.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/records.h"
#include "gnss_test_util.h"

inline std::string pntposData(const std::string& name) {
    return std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/pntpos/" + name;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A navigation store holding the block's ephemerides (entry n for satellite n + 1), its ionosphere and
// UTC sets and the wavelengths of every satellite.
inline bool loadNavBlock(const std::string& path, NavData* nav) {
    std::vector<uint8_t> b = readFile(path);
    if (b.size() != sizeof(NavBlock)) return false;
    auto blk = std::make_unique<NavBlock>();
    std::memcpy(blk.get(), b.data(), sizeof(NavBlock));
    return navFromBlock(blk.get(), nav) == 1;
}

// The observations of an epoch record (count at byte 4, ObsData from byte 80).
inline std::vector<ObsData> loadEpoch(const std::string& path) {
    std::vector<uint8_t> b = readFile(path);
    std::vector<ObsData> obs;
    if (b.size() != 17504) return obs;
    int32_t n;
    std::memcpy(&n, b.data() + 4, 4);
    for (int i = 0; i < n && i < 128; i++) {
        ObsData o;
        std::memcpy(&o, b.data() + 80 + 136 * i, sizeof o);
        obs.push_back(o);
    }
    return obs;
}

// "key v1 v2 ..." lines.
inline std::map<std::string, std::vector<double>> loadTruth(const std::string& path) {
    std::map<std::string, std::vector<double>> m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        double v;
        while (s >> v) m[key].push_back(v);
    }
    return m;
}
