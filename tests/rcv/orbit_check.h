// Decoded ephemerides checked by position against the independent orbit oracle
// (tests/gnss/tools/orbit_oracle.py).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "novatel_test_util.h"  // Js, JsList, TempDir, commandLines

// Positions of the oracle for a JSON list of cases.
inline std::vector<std::array<double, 3>> OrbitOracle(const std::string& casesJson) {
    TempDir dir;
    std::string path = dir.path() + "/cases.json";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(casesJson.c_str(), f);
    std::fclose(f);
    std::vector<std::array<double, 3>> out;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/orbit_oracle.py < " + path)) {
        size_t p = line.find("\"pos\": [");
        if (p == std::string::npos) continue;
        std::array<double, 3> v{};
        std::sscanf(line.c_str() + p + 8, "%lf, %lf, %lf", &v[0], &v[1], &v[2]);
        out.push_back(v);
    }
    return out;
}

inline std::vector<std::array<double, 3>> OrbitOracle(const std::vector<std::string>& cases) {
    return OrbitOracle(JsList(cases));
}

inline std::string OracleTime(GnssTime t) {
    int week;
    double sow = time2gpst(t, &week);
    return Js().n("week", week).n("sow", sow).str();
}

// Keplerian elements of an ICD encoder's "val" lines in the oracle's names
// (angles in radians).
inline std::map<std::string, double> OracleKepler(const std::map<std::string, double>& v) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"sqrtA", "sqrtA"}, {"e", "e"},         {"i0", "i0"},         {"Omega0", "OMG0"}, {"omega", "omg"},
        {"M0", "M0"},       {"deltaN", "deln"}, {"OmegaDot", "OMGd"}, {"IDOT", "idot"},   {"Cuc", "cuc"},
        {"Cus", "cus"},     {"Crc", "crc"},     {"Crs", "crs"},       {"Cic", "cic"},     {"Cis", "cis"},
        {"af0", "af0"},     {"af1", "af1"},     {"af2", "af2"},
    };
    std::map<std::string, double> k;
    for (auto& [oracle, icd] : kNames) {
        auto it = v.find(icd);
        EXPECT_NE(it, v.end()) << icd;
        k[oracle] = it == v.end() ? 0.0 : it->second;
    }
    return k;
}

// Decoded record against the oracle over +-2 h around toe (1 mm); week, toe and
// toc in the system's own time scale.
inline void ExpectOrbit(Ephemeris eph, const char* system, int prn, const std::map<std::string, double>& k,
                        int week, double toe, double toc) {
    std::vector<std::string> cases;
    std::vector<GnssTime> times;
    for (double dt = -7200.0; dt <= 7200.0; dt += 1800.0) {
        GnssTime t = timeadd(eph.toe, dt);
        times.push_back(t);
        Js j;
        j.s("system", system)
            .n("prn", prn)
            .raw("t", OracleTime(t))
            .n("week", week)
            .n("toe", toe)
            .n("toc", toc);
        for (auto& [n, v] : k) j.n(n.c_str(), v);
        cases.push_back(j.str());
    }
    auto want = OrbitOracle(cases);
    ASSERT_EQ(want.size(), times.size()) << system;
    eph.health = 0;  // the library computes no position for an unhealthy record
    for (size_t i = 0; i < times.size(); i++) {
        double rs[6], dts[2], var;
        eph2pos(times[i], &eph, rs, dts, &var);
        for (int a = 0; a < 3; a++) EXPECT_NEAR(rs[a], want[i][a], 1e-3) << system << " t" << i;
    }
}
