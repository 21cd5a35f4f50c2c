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
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/raw_state.h"
#include "run_command.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"
#include "temp_dir.h"

namespace navmsg_test {

inline GnssTime TestTime() {
    return gpst2time(2448, 3 * 86400.0 + 5000.0);
}

struct RawFree {
    void operator()(RawState* r) const {
        free_raw(r);
        std::free(r);
    }
};
using RawPtr = std::unique_ptr<RawState, RawFree>;

inline RawPtr MakeRaw() {
    RawPtr raw(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
    EXPECT_EQ(init_raw(raw.get(), 0), 1);
    return raw;
}

struct Nav {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    Nav() { EXPECT_TRUE(GnssScenario_MakeConstellation(TestTime(), ConstellationOptions{}, nav)); }
    ~Nav() {
        GnssScenario_FreeNav(nav);
        std::free(nav);
    }
};

inline std::string Num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

struct Line {
    std::ostringstream s;
    Line& operator()(const char* k, double v) {
        s << ' ' << k << '=' << Num(v);
        return *this;
    }
};

// The broadcast values of a set as the frame tool reads them (tow: subframe 1's
// TOW count for LNAV, word 0's TOW for Galileo).
inline std::string KeplerLine(const Ephemeris& e, int tow) {
    int prn = 0;
    const int sys = satsys(e.sat, &prn);
    Line l;
    if (sys == SYS_GPS || sys == SYS_QZS) {
        l.s << "lnav " << e.sat << ' ' << tow;
        l("week10", e.week % 1024)("code", e.code)("ura", e.uraIndex)("health", e.health);
        l("iodc_hi", e.iodc >> 8)("iodc_lo", e.iodc & 255)("flag", e.flag)("tgd", e.groupDelay[0]);
        l("toc", time2gpst(e.toc, nullptr))("af2", e.af2)("af1", e.af1)("af0", e.af0);
        l("iode", e.iode)("crs", e.crs)("deln", e.meanMotionDelta)("M0", e.meanAnomaly)("cuc", e.cuc);
        l("e", e.eccentricity)("cus", e.cus)("sqrtA", std::sqrt(e.semiMajorAxis))("toes", e.toeSeconds);
        l("fit", e.fitInterval == 4.0 ? 0 : 1)("cic", e.cic)("OMG0", e.ascendingNode)("cis", e.cis);
        l("i0", e.inclination)("crc", e.crc)("omg", e.perigee)("OMGd", e.ascendingNodeRate)(
            "idot", e.inclinationRate);
    } else {
        int w = 0;
        time2gst(e.ttr, &w);
        l.s << "gal " << e.sat << ' ' << tow;
        l("WN", w)("iod1", e.iode)("toes", e.toeSeconds)("M0", e.meanAnomaly)("e", e.eccentricity);
        l("sqrtA", std::sqrt(e.semiMajorAxis))("iod2", e.iode)("OMG0", e.ascendingNode)("i0", e.inclination);
        l("omg", e.perigee)("idot", e.inclinationRate)("iod3", e.iode)("OMGd", e.ascendingNodeRate);
        l("deln", e.meanMotionDelta)("cuc", e.cuc)("cus", e.cus)("crc", e.crc)("crs", e.crs)("sisa",
                                                                                             e.uraIndex);
        l("iod4", e.iode)("svid", prn)("cic", e.cic)("cis", e.cis)("tocs", time2gst(e.toc, nullptr));
        l("af0", e.af0)("af1", e.af1)("af2", e.af2)("bgd1", e.groupDelay[0])("bgd2", e.groupDelay[1]);
    }
    return l.s.str();
}

inline std::string GloLine(const GloEphemeris& g) {
    GnssTime day{};
    const double tod = std::fmod(time2sec(gpst2utc(g.tof), &day) + 10800.0, 86400.0);
    Line l;
    l.s << "glo " << g.sat << " 0";
    l("P1", g.flags & 3)("hh", std::floor(tod / 3600.0))("mm", std::floor(std::fmod(tod, 3600.0) / 60.0));
    l("half", std::fmod(tod, 60.0) >= 30.0 ? 1 : 0);
    l("vx", g.velocity[0])("ax", g.acceleration[0])("x", g.position[0]);
    l("Bn", (g.flags >> 5) & 7)("P2", (g.flags >> 2) & 1)("tb", g.iode)("vy", g.velocity[1])(
        "ay", g.acceleration[1]);
    l("y", g.position[1])("P3", (g.flags >> 3) & 1)("gamma", g.gammaN)("P", g.mode)("ln", (g.flags >> 8) & 1);
    l("vz", g.velocity[2])("az", g.acceleration[2])("z", g.position[2])("tau", g.tauN)("dtau", g.dTauN);
    l("En", g.age)("P4", (g.flags >> 4) & 1)("FT", g.accuracyIndex)("n", g.slot)("M", g.satType);
    return l.s.str();
}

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
    for (const std::string& l : commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " msg " + kind +
                                             " " + toHex(data) + " 0 " + std::to_string(number)))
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
