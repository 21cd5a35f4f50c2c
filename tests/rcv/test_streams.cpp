// Replays the stream fixtures of tests/rcv/streams (recordings in other makers' formats
// made by tools/make_streams.py and tools/stream_pairs.py from public message
// descriptions) and compares every decoded value with the decode the fixture carries:
// each observation epoch (result 1), each stored ephemeris (result 2) and the drop counts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "raw_ptr.h"
#include "rcv/raw_format.h"

namespace {

std::string StreamDir() {
    return std::string(RCV_SOURCE_DIR) + "/tests/rcv/streams";
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One epoch as the fixtures write it.
void PrintEpoch(const ObsSet& obs, std::string* out) {
    char line[256];
    int week = 0;
    double tow = obs.count > 0 ? time2gpst(obs.data[0].time, &week) : 0.0;
    if (obs.count > 0 && obs.data[0].time.time < 315964800) {
        // before the GPS epoch (a time known only within its repeat period): seconds since 1970
        std::snprintf(line, sizeof line, "epoch at %.3f n=%d\n",
                      static_cast<double>(obs.data[0].time.time) + obs.data[0].time.sec, obs.count);
    } else {
        std::snprintf(line, sizeof line, "epoch %d %.3f n=%d\n", week, tow, obs.count);
    }
    *out += line;
    for (int i = 0; i < obs.count; i++) {
        const ObsData& d = obs.data[i];
        char id[16];
        satno2id(d.sat, id);
        for (int s = 0; s < kNFreq; s++) {
            if (!d.code[s] && d.range[s] == 0.0 && d.phase[s] == 0.0) continue;
            std::snprintf(line, sizeof line, "%s %d %s P=%.3f L=%.3f D=%.3f S=%d I=%d\n", id, s,
                          code2obs(d.code[s], nullptr), d.range[s], d.phase[s],
                          static_cast<double>(d.doppler[s]), d.snr[s], d.lli[s]);
            *out += line;
        }
    }
}

// The ephemeris a result 2 stored, as the fixtures write it.
void PrintEph(const RawState& raw, std::string* out) {
    char id[16];
    satno2id(raw.ephsat, id);
    int prn = 0;
    char line[512];
    if (satsys(raw.ephsat, &prn) == SYS_GLO) {
        const GloEphemeris& g = raw.nav.geph[prn - 1];
        int week = 0;
        double toe = time2gpst(g.toe, &week);
        std::snprintf(line, sizeof line,
                      "geph %s frq=%d toe=%d %.3f pos=%.3f %.3f %.3f vel=%.6f %.6f %.6f tau=%.6e\n", id,
                      g.frequency, week, toe, g.position[0], g.position[1], g.position[2], g.velocity[0],
                      g.velocity[1], g.velocity[2], g.tauN);
        *out += line;
        return;
    }
    const Ephemeris& e = raw.nav.eph[raw.ephsat - 1];
    int week = 0;
    double toe = time2gpst(e.toe, &week);
    std::snprintf(
        line, sizeof line,
        "eph %s iode=%d iodc=%d week=%d toe=%d %.3f svh=%d A=%.3f e=%.12f i0=%.12f OMG0=%.12f omg=%.12f "
        "M0=%.12f deln=%.6e OMGd=%.6e idot=%.6e crc=%.4f crs=%.4f cuc=%.6e cus=%.6e cic=%.6e cis=%.6e "
        "af0=%.6e af1=%.6e af2=%.6e tgd=%.6e\n",
        id, e.iode, e.iodc, e.week, week, toe, e.health, e.semiMajorAxis, e.eccentricity, e.inclination,
        e.ascendingNode, e.perigee, e.meanAnomaly, e.meanMotionDelta, e.ascendingNodeRate, e.inclinationRate,
        e.crc, e.crs, e.cuc, e.cus, e.cic, e.cis, e.af0, e.af1, e.af2, e.groupDelay[0]);
    *out += line;
}

// The stream byte by byte, then the end of the stream (input_rawf at the end of an
// empty file), as a caller ends a recording.
std::string Replay(int format, const std::string& data) {
    RawPtr raw = NewRaw(format);
    raw->format = format;
    std::string out;
    for (unsigned char b : data) {
        const int r = input_raw(raw.get(), format, b);
        if (r == 1) PrintEpoch(raw->obs, &out);
        if (r == 2) PrintEph(*raw, &out);
    }
    FILE* empty = std::fopen("/dev/null", "rb");
    for (int r; (r = input_rawf(raw.get(), format, empty)) != -2;) {
        if (r == 1) PrintEpoch(raw->obs, &out);
    }
    std::fclose(empty);
    char line[96];
    std::snprintf(line, sizeof line, "drops signals=%u epochs=%u\n", raw->dropSignals, raw->dropEpochs);
    return out + line;
}

TEST(Streams, EveryFixtureDecodesAsRecorded) {
    DIR* d = opendir(StreamDir().c_str());
    ASSERT_NE(d, nullptr) << StreamDir();
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 22u);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        // NAME.<format>.bin beside NAME.expect
        size_t dot = n.rfind('.', n.size() - 5);
        ASSERT_NE(dot, std::string::npos);
        int format = std::atoi(n.substr(dot + 1).c_str());
        std::string want = ReadText(StreamDir() + "/" + n.substr(0, dot) + ".expect");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(Replay(format, ReadText(StreamDir() + "/" + n)), want);
    }
}

}  // namespace
