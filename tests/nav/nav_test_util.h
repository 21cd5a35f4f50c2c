// Helpers of the navigation-message tests: hex texts, the Python encoders and their output.
#pragma once

#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Runs the Python encoder scripts and turns their printed lines into messages and named values
// that a test can compare with its decoder's results. runEncoder builds the command with
// navToolPath, sorts lines by their first word, and passes hex texts through fromHex and
// navMessageFromBytes. The last two helpers take a message after decoding: one gathers its data
// bits, the other looks for failure marks.
inline std::string navToolPath(const std::string& name) {
    return std::string(RCV_SOURCE_DIR) + "/tests/nav/tools/" + name;
}

// Two digits make one byte; an odd last digit is dropped by the division.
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

#include <map>
#include <sstream>

#include "nav/proc_nav.h"
#include "run_command.h"

// Output of an encoder tool: messages ("sf ID DATAHEX MSGHEX" / "msg ..." lines) and broadcast values.
struct EncoderOutput {
    struct Frame {
        int id = 0;
        std::vector<uint8_t> data;
        NavMessage msg{};
        std::vector<uint8_t> block;
    };
    std::vector<Frame> frames;
    std::map<std::string, double> val;
    bool has(const std::string& k) const { return val.count(k) != 0; }
    // A missing name gives NaN, which fails a near or equal comparison instead of passing as zero.
    double at(const std::string& k) const {
        auto it = val.find(k);
        return it == val.end() ? std::nan("") : it->second;
    }
};

// Takes at most 52 bytes; a shorter input leaves the rest of the message zero.
inline NavMessage navMessageFromBytes(const std::vector<uint8_t>& b) {
    NavMessage m{};
    for (int i = 0; i < 52 && i < int(b.size()); i++) navMsgSetByte(&m, i, b[i]);
    return m;
}

inline EncoderOutput runEncoder(const std::string& tool, const std::string& args) {
    EncoderOutput out;
    for (const auto& line : commandLines("/usr/bin/python3 " + navToolPath(tool) + " " + args)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "sf") {
            EncoderOutput::Frame f;
            std::string data, msg, blk;
            in >> f.id >> data >> msg >> blk;
            f.data = fromHex(data);
            f.msg = navMessageFromBytes(fromHex(msg));
            // The fourth field is optional: without it the read leaves blk empty and the frame has
            // no block.
            if (!blk.empty()) f.block = fromHex(blk);
            out.frames.push_back(f);
        } else if (kind == "val") {
            std::string name;
            double v;
            in >> name >> v;
            out.val[name] = v;
        }
    }
    return out;
}

// The 24 data bits of words 3-12 of a decoded LNAV message, three bytes per word.
inline std::vector<uint8_t> lnavSubframeBytes(const NavMessage& m) {
    std::vector<uint8_t> b(30);
    for (int i = 0; i < 10; i++) {
        // The shift drops the six parity bits and the mask the two bits above the word: 0x22C00000
        // gives 0x8B0000, so the first byte is 0x8B.
        const uint32_t d = (m.words[3 + i] >> 6) & 0xFFFFFFu;
        b[3 * i] = uint8_t(d >> 16);
        b[3 * i + 1] = uint8_t(d >> 8);
        b[3 * i + 2] = uint8_t(d);
    }
    return b;
}

// True when no word of a decoded LNAV/BeiDou message carries a failure mark.
inline bool wordsPass(const NavMessage& m) {
    // A word's own 30 bits fill bits 0 to 29, so anything left after the shift is a mark in bit 30
    // or 31.
    for (int i = 3; i <= 12; i++)
        if (m.words[i] >> 30) return false;
    return true;
}
