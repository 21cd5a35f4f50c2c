// UBX frames from the independent packer (tools/ubx_pack.py, pyubx2 and struct),
// its reader, and the feeding helpers of the UBX tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "novatel_test_util.h"  // Frame, RawPtr, MakeRaw, Js, JsList, FromHex, Feed, Gpst
#include "rcv/ubx.h"

inline std::string UbxPackerPath() {
    return "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/ubx_pack.py";
}

inline std::vector<Frame> UbxPack(const std::vector<std::string>& msgs) {
    return PackWith("ubx_pack.py pack", msgs);
}

inline Frame UbxPack1(const std::string& msg) {
    std::vector<Frame> v = UbxPack({msg});
    return v.empty() ? Frame{} : v[0];
}

inline std::vector<std::string> UbxPackerRead(const std::vector<Frame>& frames) {
    TempDir dir;
    std::string path = dir.path() + "/frames.hex";
    FILE* f = std::fopen(path.c_str(), "w");
    for (const Frame& fr : frames) std::fprintf(f, "%s\n", HexOf(fr.data(), fr.size()).c_str());
    std::fclose(f);
    return commandLines(UbxPackerPath() + " read < " + path);
}

// pyubx2 output message {"m": name, "f": fields}.
inline std::string UbxMsg(const char* name, const Js& fields) {
    return Js().s("m", name).raw("f", fields.str()).str();
}

inline std::string NavTimeGps(double tow, int week, int valid = 3, int ftow = 0) {
    return UbxMsg("NAV-TIMEGPS", Js().n("iTOW", tow * 1000)
                                     .n("fTOW", ftow)
                                     .n("week", week)
                                     .n("towValid", valid & 1)
                                     .n("weekValid", (valid >> 1) & 1));
}
