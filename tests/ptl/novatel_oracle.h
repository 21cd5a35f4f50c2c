// Runs the independent frame reader (tests/ptl/tools/novatel_check.py, crcmod)
// over frames the test built and gives one JSON line per frame.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

inline std::string HexOf(const void* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::vector<std::string> NovatelCheck(const std::vector<std::string>& frames) {
    TempDir dir;
    std::string path = dir.path() + "/frames.hex";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return {};
    for (const std::string& fr : frames) std::fprintf(f, "%s\n", HexOf(fr.data(), fr.size()).c_str());
    std::fclose(f);
    return commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/novatel_check.py " + path);
}

// The value text of "key" in one JSON line ("" when absent): numbers and literals as
// written, strings without their quotes.
inline std::string JsonField(const std::string& line, const std::string& key) {
    std::string k = "\"" + key + "\": ";
    size_t p = line.find(k);
    if (p == std::string::npos) return "";
    p += k.size();
    if (line[p] == '"') {
        size_t e = line.find('"', p + 1);
        return line.substr(p + 1, e - p - 1);
    }
    size_t e = line.find_first_of(",}", p);
    return line.substr(p, e - p);
}
