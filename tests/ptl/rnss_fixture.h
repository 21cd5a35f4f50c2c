// Test helper: a solution record of a known epoch (position, velocity, heading
// baseline) and a context the sentence builders read.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"

namespace rnss_test {

constexpr double kD2R = 3.14159265358979323846 / 180.0;

inline RnssContext& Ctx() {
    static RnssContext c{};
    return c;
}
inline void Provide(RnssContext* c) {
    *c = Ctx();
}

// GPS time of a UTC calendar time.
inline GnssTime Utc(double y, double mo, double d, double h, double mi, double s) {
    const double ep[6] = {y, mo, d, h, mi, s};
    return utc2gpst(epoch2time(ep));
}

struct Scene {
    double lat = 31.5, lon = 121.25, height = 20.0;  // degrees, m
    double ve = 0.0, vn = 0.0, vu = 0.0;             // m/s
    int status = 1, ns = 12;
    float age = 1.5f;
    double dop[4] = {1.6, 1.2, 0.8, 0.9};
    GnssTime time = Utc(2024, 3, 5, 12, 34, 56.78);
    // Heading baseline: length (m), heading and pitch (degrees); status.
    double blLength = 2.0, blHeading = 30.0, blPitch = 5.0;
    int hStatus = 1, hNs = 10;
    double baseEnu[3] = {300.0, 400.0, 10.0};  // rover minus base
};

// Fills a solution record from a scene.
inline void Fill(SolutionRecord* r, const Scene& s) {
    std::memset(r, 0, sizeof *r);
    double pos[3] = {s.lat * kD2R, s.lon * kD2R, s.height}, rr[3];
    pos2ecef(pos, rr);
    Solution& p = r->pos.sol;
    p.time = s.time;
    std::memcpy(p.rr, rr, sizeof rr);
    const double venu[3] = {s.ve, s.vn, s.vu};
    enu2ecef(pos, venu, p.rr + 3);
    std::memcpy(p.dop, s.dop, sizeof s.dop);
    p.stat = static_cast<uint8_t>(s.status);
    p.ns = static_cast<uint8_t>(s.ns);
    p.age = s.age;
    double b[3];
    enu2ecef(pos, s.baseEnu, b);
    for (int i = 0; i < 3; ++i) r->pos.basePos[i] = rr[i] - b[i];
    Solution& h = r->heading.sol;
    h.time = s.time;
    h.stat = static_cast<uint8_t>(s.hStatus);
    h.ns = static_cast<uint8_t>(s.hNs);
    std::memcpy(h.dop, s.dop, sizeof s.dop);
    const double hr = s.blHeading * kD2R, pr = s.blPitch * kD2R;
    const double enu[3] = {s.blLength * std::sin(hr) * std::cos(pr), s.blLength * std::cos(hr) * std::cos(pr),
                           s.blLength * std::sin(pr)};
    double bl[3];
    enu2ecef(pos, enu, bl);
    for (int i = 0; i < 3; ++i) {
        r->heading.basePos[i] = rr[i];
        h.rr[i] = rr[i] + bl[i];
        r->heading.secondRef[i] = rr[i];
    }
}

inline std::unique_ptr<SolutionRecord> Make(const Scene& s) {
    auto r = std::make_unique<SolutionRecord>();
    Fill(r.get(), s);
    return r;
}

// Splits the bytes a builder wrote into sentences (each with its CR LF).
inline std::vector<std::string> Lines(const char* out, int n) {
    std::vector<std::string> v;
    std::string all(out, out + (n > 0 ? n : 0));
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) {
            v.push_back(all.substr(at));
            break;
        }
        v.push_back(all.substr(at, end + 2 - at));
        at = end + 2;
    }
    return v;
}

// The sentence text without its tail when the tail is "*" + the XOR (two
// upper-case digits) + CR LF; "BAD TAIL: ..." otherwise.
inline std::string Body(const std::string& s) {
    size_t star = s.rfind('*');
    if (s.size() < 6 || s[0] != '$' || star == std::string::npos || star + 5 != s.size() ||
        s.compare(s.size() - 2, 2, "\r\n") != 0)
        return "BAD TAIL: " + s;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) x ^= static_cast<unsigned char>(s[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    if (s.compare(star + 1, 2, hex) != 0) return "BAD XOR: " + s;
    return s.substr(0, star);
}

}  // namespace rnss_test
