// Helpers of the navigation-message tests: hex texts, the Python encoders and their output.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::string navToolPath(const std::string& name) {
    return std::string(RCV_SOURCE_DIR) + "/tests/nav/tools/" + name;
}

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline std::string toHex(const uint8_t* data, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[data[i] >> 4];
        s += d[data[i] & 15];
    }
    return s;
}

inline std::string toHex(const std::vector<uint8_t>& v) {
    return toHex(v.data(), v.size());
}
