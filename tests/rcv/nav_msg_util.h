// Navigation messages of the synthetic constellation's sets: the broadcast values as
// the frame tool reads them, its frames, and the baseband messages of the ICD encoder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../nav/nav_test_util.h"
#include "../sim/nav_lines.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "raw_ptr.h"
#include "rcv/raw_state.h"
#include "run_command.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"
#include "temp_dir.h"

namespace navmsg_test {

inline GnssTime TestTime() {
    return gpst2time(2448, 3 * 86400.0 + 5000.0);
}

inline RawPtr MakeRaw() {
    return NewRaw();
}

struct Nav {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    Nav() { EXPECT_TRUE(GnssScenario_MakeConstellation(TestTime(), ConstellationOptions{}, nav)); }
    ~Nav() {
        GnssScenario_FreeNav(nav);
        std::free(nav);
    }
};

// The broadcast values of a set as the frame tool reads them (tow: subframe 1's
// TOW count for LNAV, word 0's TOW for Galileo).
using navlines::GloLine;
using navlines::KeplerLine;

// The frames of one set line: the tool's hex blocks.
inline std::vector<std::vector<uint8_t>> Frames(const std::string& line) {
    TempDir dir;
    const std::string in = dir.write("values.txt", line + "\n");
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& l : commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                             "/tests/sim/tools/nav_frames.py < " + in)) {
        std::istringstream s(l);
        std::string kind, hex;
        int sat = 0;
        s >> kind >> sat >> hex;
        out.push_back(fromHex(hex));
    }
    return out;
}

// One baseband message of the encoder: kind lnav | glo | gal | bds1 | bds2.
inline NavMessage Message(const std::string& kind, const std::vector<uint8_t>& data, int number) {
    NavMessage m{};
    for (const std::string& l : commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " msg " +
                                             kind + " " + toHex(data) + " 0 " + std::to_string(number)))
        if (l.rfind("msg ", 0) == 0) m = navMessageFromBytes(fromHex(l.substr(4)));
    return m;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n && from + i < v.size(); i++) out[i] = v[from + i];
    return out;
}

inline const Ephemeris& FirstOf(const NavData* nav, int sys) {
    for (int i = 0; i < kMaxSat; i++)
        if (nav->eph[i].sat && satsys(nav->eph[i].sat, nullptr) == sys) return nav->eph[i];
    return nav->eph[0];
}

}  // namespace navmsg_test
