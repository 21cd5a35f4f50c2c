// Packets of the independent Trimble packer (tools/trimble_pack.py) and the
// feeding helpers of the CMR and RT17 tests.
#pragma once

#include <random>

#include "novatel_test_util.h"

// One packet per line of the packer's output for a JSON list of messages.
inline std::vector<Frame> TPack(const std::string& json) {
    TempDir dir;
    std::string path = dir.path() + "/msgs.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/trimble_pack.py pack < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    return out;
}

inline Frame Join(const std::vector<Frame>& frames) {
    Frame all;
    for (const Frame& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Every non-zero result of a byte stream, in order.
inline std::vector<int> FeedAll(RawState* raw, int format, const Frame& bytes) {
    std::vector<int> out;
    for (uint8_t b : bytes) {
        int r = input_raw(raw, format, b);
        if (r) out.push_back(r);
    }
    return out;
}

// Every result of the file input over the bytes until the end of the file.
inline std::vector<int> FileAll(RawState* raw, int format, const Frame& bytes) {
    TempDir dir;
    std::string path = dir.path() + "/in.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    std::vector<int> out;
    for (int guard = 0; guard < 100000; guard++) {
        int r = input_rawf(raw, format, f);
        if (r == -2) break;
        if (r) out.push_back(r);
    }
    std::fclose(f);
    return out;
}
