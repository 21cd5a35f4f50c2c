// Frames of the independent NovAtel packer (tools/novatel_pack.py), a RawState per
// format, and feeding helpers for the OEM4-family decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "ptl/novatel_oracle.h"  // HexOf, JsonField
#include "raw_ptr.h"
#include "rcv/raw_format.h"
#include "run_command.h"
#include "temp_dir.h"

using Frame = std::vector<uint8_t>;

inline RawPtr MakeRaw(int format, const char* opt = "") {
    RawPtr r = NewRaw(format);
    std::snprintf(r->opt, sizeof r->opt, "%s", opt);
    return r;
}

// A JSON object built field by field.
class Js {
  public:
    Js& n(const char* k, double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g", v);
        return raw(k, b);
    }
    Js& s(const char* k, const std::string& v) { return raw(k, "\"" + v + "\""); }
    Js& raw(const char* k, const std::string& v) {
        s_ += (s_.empty() ? "" : ", ") + std::string("\"") + k + "\": " + v;
        return *this;
    }
    std::string str() const { return "{" + s_ + "}"; }

  private:
    std::string s_;
};

inline std::string JsList(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); i++) s += (i ? ", " : "") + items[i];
    return s + "]";
}

inline Frame FromHex(const std::string& h) {
    Frame f;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        f.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return f;
}

inline std::string PackerPath() {
    return "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/novatel_pack.py";
}

// One frame per message of the JSON list.
inline std::vector<Frame> Pack(const std::string& json) {
    TempDir dir;
    std::string path = dir.path() + "/msgs.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line : commandLines(PackerPath() + " pack < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    return out;
}

inline Frame Pack1(const std::string& msg) {
    std::vector<Frame> v = Pack("[" + msg + "]");
    EXPECT_EQ(v.size(), 1u);
    return v.empty() ? Frame{} : v[0];
}

// Frames of a packer in tests/rcv/tools: the JSON list of messages on its standard
// input, one hexadecimal frame per line out ("tool" may carry arguments).
inline std::vector<Frame> PackWith(const std::string& tool, const std::vector<std::string>& msgs) {
    TempDir dir;
    std::string path = dir.path() + "/msgs.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(JsList(msgs).c_str(), f);
    std::fclose(f);
    std::vector<Frame> out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/" + tool + " < " + path)) {
        if (!line.empty()) out.push_back(FromHex(line));
    }
    EXPECT_EQ(out.size(), msgs.size()) << tool;
    return out;
}

// The packer's reading of frames, one JSON line each.
inline std::vector<std::string> PackerRead(const std::vector<Frame>& frames) {
    TempDir dir;
    std::string path = dir.path() + "/frames.hex";
    FILE* f = std::fopen(path.c_str(), "w");
    for (const Frame& fr : frames) std::fprintf(f, "%s\n", HexOf(fr.data(), fr.size()).c_str());
    std::fclose(f);
    return commandLines(PackerPath() + " read < " + path);
}

// Feeds a frame byte by byte: every byte but the last must give 0; the last byte's result.
inline int Feed(RawState* raw, int format, const Frame& f) {
    int r = 0;
    for (size_t i = 0; i < f.size(); i++) {
        r = input_raw(raw, format, f[i]);
        if (i + 1 < f.size() && r != 0) {
            ADD_FAILURE() << "result " << r << " at byte " << i << " of " << f.size();
            return r;
        }
    }
    return r;
}

inline double Gpst(GnssTime t, int* week = nullptr) {
    return time2gpst(t, week);
}

// The "sf NUMBER HEX" lines of an ICD encoder in tests/nav/tools (args: script and
// its arguments) and, when asked, its "val NAME VALUE" lines.
inline std::vector<std::pair<int, std::string>> IcdSf(const std::string& args,
                                                      std::map<std::string, double>* val = nullptr) {
    std::vector<std::pair<int, std::string>> sf;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/nav/tools/" + args)) {
        std::istringstream is(line);
        std::string kind, a, b;
        is >> kind >> a >> b;
        if (kind == "sf") sf.emplace_back(std::stoi(a), b);
        if (kind == "val" && val) (*val)[a] = std::stod(b);
    }
    return sf;
}
