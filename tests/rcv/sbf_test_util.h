// SBF blocks from pysbf2 (tools/sbf_gen.py) for the SBF decoder tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "novatel_test_util.h"
#include "rcv/sbf.h"

// Obtains SBF blocks from a Python generator and lets tests alter them. SbfGen writes the name and
// fields pairs to a temporary JSON file, runs the script on it and turns each hexadecimal line
// into a Frame; SbfGen1 does so for a single block. After changing bytes of a frame, a test calls
// SbfReseal to make the checksum match again.
inline std::string SbfGenPath() {
    return "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/sbf_gen.py";
}

// One block per [name, fields] pair.
inline std::vector<Frame> SbfGen(const std::vector<std::pair<std::string, std::string>>& blocks) {
    TempDir dir;
    std::string path = dir.path() + "/blocks.json";
    std::string json = "[";
    for (size_t i = 0; i < blocks.size(); i++) {
        // The name is quoted here, but the fields string must already be valid JSON.
        json += (i ? ", [\"" : "[\"") + blocks[i].first + "\", " + blocks[i].second + "]";
    }
    json += "]";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line : commandLines(SbfGenPath() + " < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    EXPECT_EQ(out.size(), blocks.size());
    return out;
}

inline Frame SbfGen1(const std::string& name, const std::string& fields) {
    std::vector<Frame> v = SbfGen({{name, fields}});
    return v.empty() ? Frame{} : v[0];
}

// CRC-16 (0x1021, initial 0) of the block from offset 4 rewritten after an edit.
inline void SbfReseal(Frame& f) {
    uint16_t crc = 0;
    for (size_t i = 4; i < f.size(); i++) {
        crc ^= static_cast<uint16_t>(f[i] << 8);
        for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    // The CRC is stored low byte first, in bytes 2 and 3, outside the summed range.
    f[2] = static_cast<uint8_t>(crc);
    f[3] = static_cast<uint8_t>(crc >> 8);
}
