// RTCM 3 ephemeris messages against an independent packer (tools/rtcm_pack.py): frames packed by the
// oracle from raw field values are decoded by input_rtcm3 and checked against raw value x scale; the
// decoded ephemeris is encoded again by gen_rtcm3 and unpacked by the oracle, which must give back
// every raw field. Field values cover the extremes of every width (most negative, most positive,
// all ones, alternating bits) and a pseudo-random set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gnss_types.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"

namespace {

// Prefix of each oracle command. RunOracle appends a space and the arguments and hands the whole
// text to the shell through popen. RCV_SOURCE_DIR has to be defined at build time as a string, so
// the script is found whatever the working directory is.
const std::string kOracle =
    std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR + "/tests/gnss/tools/rtcm_pack.py";
// Pi as GNSS interface documents fix it for semicircle conversion. It differs from the true value
// by about 2e-15 relative, which stays inside the 1e-14 tolerance of ExpectScaled.
constexpr double kPi = 3.1415926535898;
constexpr int64_t kWeekSec = 604800;
constexpr int kLeapGpsUtc = 18;  // GPS - UTC since 2017
// Fixed week that makes ten-bit GPS weeks resolve the same way on any date: 2300 % 1024 = 252, and
// 252 resolves back to 2300. It is also the week of the decode epochs in both ephemeris tests.
constexpr int kGpsRefWeek = 2300;
// Also the size of the value tables in KeplerMessages. Raising it without extending them would
// leave zeros in the new entries.
constexpr int kVariants = 5;  // field patterns per message: 2 extremes, 3 pseudo-random

// ldexp gives exact powers of two, so the scale factors themselves carry no rounding error.
double P2(int n) {
    return std::ldexp(1.0, n);
}

using Raw = std::map<std::string, int64_t>;

// One field of a message as the oracle lays it out. The kind sets the legal raw range: for 8 bits,
// u is 0..255, s is -128..127 and m is -127..127.
struct FieldDef {
    std::string name;
    int width;
    char kind;  // u unsigned, s two's complement, m sign-magnitude
    int bit;    // position in the frame
};

// Output of the oracle; a non-zero exit status fails the test unless `mayFail`.
std::string RunOracle(const std::string& args, bool mayFail = false) {
    std::string out;
    FILE* p = popen((kOracle + " " + args).c_str(), "r");
    // A command that cannot be started yields empty text. Callers then notice a missing layout, a
    // wrong count of frames or lines, or a wrong self-test answer.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the wait status of the command, which is 0 only for a normal exit with code
    // 0.
    int rc = pclose(p);
    if (!mayFail) {
        // The arguments are cut to 200 characters because a pack call carries the JSON of a whole
        // test's messages.
        EXPECT_EQ(rc, 0) << "oracle failed: " << args.substr(0, 200);
    }
    return out;
}

// Asks the oracle for the field lists of the given messages in one run. It answers with one line
// per field (message, name, width, kind), and the order of these lines is taken as the order in
// the frame, from which the bit positions are summed up.
std::map<int, std::vector<FieldDef>> Layouts(const std::vector<int>& types) {
    std::string args = "layout";
    for (int t : types) args += " " + std::to_string(t);
    std::map<int, std::vector<FieldDef>> out;
    std::istringstream in(RunOracle(args));
    int type;
    FieldDef f;
    while (in >> type >> f.name >> f.width >> f.kind) {
        auto& v = out[type];
        // The first field starts at bit 36: 24 bits of frame header (preamble, reserved bits,
        // length) and the 12-bit message number come before it. Later fields start where the
        // previous one ends, so a 6-bit first field puts the second at bit 42.
        f.bit = v.empty() ? 36 : v.back().bit + v.back().width;
        v.push_back(f);
    }
    return out;
}

// Builds the oracle's input for one message, such as {"type":1019,"fields":{"af0":-1,"sat":1}}.
// The map yields names in alphabetical order, not frame order, so the packer has to place fields
// by its own layout. Names are written without escaping.
std::string JsonOf(int type, const Raw& raw) {
    std::string s = "{\"type\":" + std::to_string(type) + ",\"fields\":{";
    bool first = true;
    for (const auto& [k, v] : raw) {
        s += (first ? "\"" : ",\"") + k + "\":" + std::to_string(v);
        first = false;
    }
    return s + "}}";
}

// Packs all messages in a single oracle run. The result is matched to the input by index only, so
// callers must check that the counts agree before they use it.
std::vector<std::vector<uint8_t>> PackAll(const std::vector<std::pair<int, Raw>>& msgs) {
    std::string json = "[";
    for (size_t i = 0; i < msgs.size(); i++) json += (i ? "," : "") + JsonOf(msgs[i].first, msgs[i].second);
    // The single quotes keep the shell from touching the double quotes inside the JSON.
    std::istringstream in(RunOracle("pack '" + json + "]'"));
    std::vector<std::vector<uint8_t>> frames;
    std::string hex;
    while (in >> hex) {
        std::vector<uint8_t> f;
        // Two hex digits make one byte, so "d300" becomes 0xd3, 0x00.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) f.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        frames.push_back(f);
    }
    return frames;
}

// Flat "name": integer pairs of one JSON line of the oracle (message number under "type").
Raw ParseFlat(const std::string& line) {
    Raw r;
    size_t i = 0;
    // Takes each quoted string as a possible key and stores it only if a number follows. A string
    // value, such as an error text, is passed over: the character after the key's colon is a
    // quote, and the value itself is then followed by a comma or brace instead of a number.
    while ((i = line.find('"', i)) != std::string::npos) {
        size_t e = line.find('"', i + 1);
        std::string key = line.substr(i + 1, e - i - 1);
        size_t v = e + 1;
        while (v < line.size() && (line[v] == ':' || line[v] == ' ')) v++;
        // The cast matters because isdigit is undefined for negative char values. stoll stops at
        // the first character after the digits, so the rest of the line can stay attached.
        if (v < line.size() && (line[v] == '-' || isdigit(static_cast<unsigned char>(line[v]))))
            r[key] = std::stoll(line.substr(v));
        i = e + 1;
    }
    return r;
}

// One line of the oracle per frame: its flat fields, or no "type" and the oracle's error in `lines`.
std::vector<Raw> UnpackAll(const std::vector<std::vector<uint8_t>>& frames, std::vector<std::string>* lines) {
    // All frames go to one oracle run as hex arguments. The parsed results and the raw text in
    // `lines` grow together, so the same index refers to the same frame in both.
    std::string args = "unpack";
    for (const auto& f : frames) {
        args += ' ';
        char b[3];
        for (uint8_t c : f) {
            snprintf(b, sizeof b, "%02x", c);
            args += b;
        }
        // An empty frame would vanish between two spaces of the command line and shift the results
        // after it. The placeholder byte keeps one argument, and so one answer, per frame.
        if (f.empty()) args += "00";
    }
    std::vector<Raw> res;
    std::istringstream in(RunOracle(args, true));  // a refused frame is reported per frame
    std::string line;
    while (std::getline(in, line)) {
        res.push_back(ParseFlat(line));
        lines->push_back(line);
    }
    return res;
}

// Value pattern of one field: 0 extremes low (most negative, or all ones), 1 extremes high (most
// positive, or alternating bits), 2 and up pseudo-random.
int64_t Pattern(const FieldDef& f, int variant, uint64_t* lcg) {
    // For a width of 8, half is 128 and full is 256. The shifts need a width from 1 to 62 to stay
    // within int64_t.
    const int64_t half = int64_t{1} << (f.width - 1), full = int64_t{1} << f.width;
    // With 8 bits the low extremes are 255 for u, -128 for s and -127 for m. Sign-magnitude has no
    // -128; its remaining bit pattern is a negative zero, which an integer could not carry through
    // the round trip.
    if (variant == 0) return f.kind == 'u' ? full - 1 : f.kind == 's' ? -half : -(half - 1);
    if (variant == 1) {  // the phase of the alternating bits follows the field position
        // An 8-bit field gives 0xAA (170) at an even bit position and 0x55 (85) at an odd one.
        return f.kind == 'u' ? int64_t((0xAAAAAAAAAAAAAAAAull >> (f.bit & 1)) & uint64_t(full - 1))
                             : half - 1;
    }
    *lcg = *lcg * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator modulo 2^64 have short periods, so the lowest 11 are dropped.
    // The state advances only for variants 2 and up, and values depend on the order of calls, so
    // adding a field or message changes those drawn after it.
    int64_t r = int64_t((*lcg >> 11) % uint64_t(full));
    if (f.kind == 's') return r - half;
    // For 8 bits this maps r % 255, which is 0..254, onto -127..127, the symmetric range of
    // sign-magnitude.
    if (f.kind == 'm') return r % (2 * half - 1) - (half - 1);
    return r;
}

// free_rtcm works on the contents of the record, so it must run before delete ends the object's
// life.
struct RecordDeleter {
    void operator()(RtcmControl* r) const {
        free_rtcm(r);
        delete r;
    }
};
using Record = std::unique_ptr<RtcmControl, RecordDeleter>;

// The parentheses in the new expression zero plain members before init_rtcm runs. A failed init is
// recorded but the record is still returned, and its deleter still calls free_rtcm.
Record NewRecord() {
    Record r(new RtcmControl());
    EXPECT_EQ(init_rtcm(r.get()), 1);
    return r;
}

// Feeds a frame byte by byte, as from a serial stream, and returns the result of the last byte.
// Earlier bytes must give 0: the decoder may report a message only when the frame is complete. An
// empty frame returns 0, which the callers' check for 2 rejects.
int Feed(RtcmControl* r, const std::vector<uint8_t>& frame) {
    int last = 0;
    for (size_t i = 0; i < frame.size(); i++) {
        last = input_rtcm3(r, frame[i]);
        if (i + 1 < frame.size()) {
            EXPECT_EQ(last, 0) << "result before the last byte, at byte " << i;
        }
    }
    return last;
}

// Whole seconds on the library's time axis. sow may pass 604800 and then simply runs into the next
// week, which one GLONASS case uses.
int64_t GpsSec(int64_t week, int64_t sow) {
    return GPST0_SEC + week * kWeekSec + sow;
}
// BeiDou time runs 14 s behind GPS time, so the same instant has a GPS reading 14 s larger.
int64_t BdsAsGpsSec(int64_t week, int64_t sow) {
    return BDT0_SEC + week * kWeekSec + sow + 14;
}
// BeiDou week of the current system time.
int BdsWeekNow() {
    // Adding 18 turns UTC into GPS time and subtracting 14 turns that into BeiDou time, a net 4 s
    // before the weeks since the BeiDou epoch are counted.
    return int((int64_t(std::time(nullptr)) + kLeapGpsUtc - 14 - BDT0_SEC) / kWeekSec);
}
// 10-bit GPS week resolved against the reference week: the full week within -511..+512 of it.
int ResolveGpsWeek(int week10) {
    // Integer division picks the 1024-week cycle. Against 2300, week 252 gives 252 + 2560 / 1024 *
    // 1024 = 2300, week 1023 gives 2047, and week 0 gives 2048. The dividend stays positive for
    // ten-bit weeks, so truncation acts as rounding down.
    return week10 + (kGpsRefWeek - week10 + 512) / 1024 * 1024;
}

// Failure text that names the field, its place in the frame and the raw value. Width and kind are
// run together, as in 32s.
std::string Where(int type, const FieldDef& f, int64_t raw) {
    return std::to_string(type) + " field " + f.name + " (bit " + std::to_string(f.bit) + ", " +
           std::to_string(f.width) + f.kind + ") raw " + std::to_string(raw);
}

// The tolerance is relative, about 45 times the double epsilon, and leaves room for multiplying in
// another order than the decoder does. When the wanted value is 0 the tolerance is 0 too, so the
// result must be exactly 0.
void ExpectScaled(double got, double want, const std::string& where) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-14) << where;
}

// ---------------------------------------------------------------------------------------------
// Keplerian ephemerides

enum MapKind { kLinear, kSemicircle, kSquare };
// Ties a raw field to the ephemeris member it ends up in. The wanted value is raw x scale, then
// multiplied by pi for kSemicircle, or squared for kSquare, since the message carries the square
// root of the semi-major axis.
struct Map {
    const char* field;
    double Ephemeris::*member;  // null: groupDelay[gd]
    int gd;
    double scale;
    MapKind kind;
};

// Builds the table shared by the Keplerian messages, with parameters only for scales that may
// differ between constellations. crs also scales crc, and cuc also scales cus, cic and cis. toe is
// the number of seconds per unit; toeSeconds is expected in the constellation's own seconds of
// week, so BeiDou gets no 14 s there, unlike the toe time checked through Expected.
std::vector<Map> KeplerMaps(double idot, double af2, double af1, double af0, double crs, double dn,
                            double cuc, double toe, double omegadot) {
    return {
        {"idot", &Ephemeris::inclinationRate, 0, idot, kSemicircle},
        {"af2", &Ephemeris::af2, 0, af2, kLinear},
        {"af1", &Ephemeris::af1, 0, af1, kLinear},
        {"af0", &Ephemeris::af0, 0, af0, kLinear},
        {"crs", &Ephemeris::crs, 0, crs, kLinear},
        {"crc", &Ephemeris::crc, 0, crs, kLinear},
        {"deltan", &Ephemeris::meanMotionDelta, 0, dn, kSemicircle},
        {"m0", &Ephemeris::meanAnomaly, 0, P2(-31), kSemicircle},
        {"omega0", &Ephemeris::ascendingNode, 0, P2(-31), kSemicircle},
        {"i0", &Ephemeris::inclination, 0, P2(-31), kSemicircle},
        {"omega", &Ephemeris::perigee, 0, P2(-31), kSemicircle},
        {"omegadot", &Ephemeris::ascendingNodeRate, 0, omegadot, kSemicircle},
        {"cuc", &Ephemeris::cuc, 0, cuc, kLinear},
        {"cus", &Ephemeris::cus, 0, cuc, kLinear},
        {"cic", &Ephemeris::cic, 0, cuc, kLinear},
        {"cis", &Ephemeris::cis, 0, cuc, kLinear},
        {"e", &Ephemeris::eccentricity, 0, P2(-33), kLinear},
        {"sqrta", &Ephemeris::semiMajorAxis, 0, P2(-19), kSquare},
        {"toe", &Ephemeris::toeSeconds, 0, toe, kLinear},
    };
}

// Takes the base list by value, so a shared table can be extended for one message without changing
// it for the others.
std::vector<Map> With(std::vector<Map> m, const std::vector<Map>& more) {
    m.insert(m.end(), more.begin(), more.end());
    return m;
}
std::set<std::string> With(std::set<std::string> s, const std::set<std::string>& more) {
    s.insert(more.begin(), more.end());
    return s;
}

// Ephemeris values that are compared exactly, because they are integers, whole hours or whole
// seconds. The initialisers below are positional, so the member order here must not change without
// them.
struct Expected {
    int sat, iode, iodc, ura, health, week, code, flag;
    double fit;
    int64_t toe, toc;  // GPS seconds
};

// Describes how one message is tested. maps, intFields and zeroFields together must name all
// fields of the layout, or the test fails. overrides supplies satellite, week and times, where a
// bit pattern could give an impossible id or time; expect derives the result from the final raw
// values.
struct KeplerMsg {
    int type;
    std::vector<Map> maps;
    std::set<std::string> intFields;   // checked through Expected
    std::set<std::string> zeroFields;  // not read; written 0
    std::function<Raw(int variant)> overrides;
    std::function<Expected(const Raw&)> expect;
};

// The stored lambdas outlive this function, so they capture the local helpers and values by copy;
// a capture by reference would dangle.
std::vector<KeplerMsg> KeplerMessages() {
    const auto gps = KeplerMaps(P2(-43), P2(-55), P2(-43), P2(-31), P2(-5), P2(-43), P2(-29), 16, P2(-43));
    const auto bds = KeplerMaps(P2(-43), P2(-66), P2(-50), P2(-33), P2(-6), P2(-43), P2(-31), 8, P2(-43));
    const auto gal = KeplerMaps(P2(-43), P2(-59), P2(-46), P2(-34), P2(-5), P2(-43), P2(-29), 60, P2(-43));
    // NavIC layout of this receiver family: delta n 2^-41, OMEGA dot 2^-43.
    const auto irn = KeplerMaps(P2(-43), P2(-55), P2(-43), P2(-31), P2(-4), P2(-41), P2(-28), 16, P2(-43));
    const std::set<std::string> gpsInts = {"sat", "week", "ura",    "code_l2", "iode",
                                           "toc", "iodc", "health", "l2p",     "fit"};
    const std::set<std::string> bdsInts = {"sat", "week", "ura", "aode", "toc", "aodc", "health"};
    const std::set<std::string> galInts = {"sat", "week", "iodnav", "sisa", "toc"};
    // The clock is read once, so the packed week and the expected week of messages 63 and 1047
    // come from the same value.
    const int bdsNow = BdsWeekNow();

    // toe / toc in units of the toe field, same week, toc up to an hour before toe
    auto times = [](int v, int unit) {
        // Variant 1 puts toe an hour before the end of the week and toc equal to it; the others
        // have toc 3600 s earlier. Values that are no multiple of the unit are cut: 100000 / 60 =
        // 1666, which stands for 99960 s. This does not disturb the check, since the expected
        // times are computed from the raw units.
        const int toe[kVariants] = {302400, 604800 - 3600, 7200, 450000, 100000};
        return std::pair<int64_t, int64_t>{toe[v] / unit, (toe[v] - 3600 * (v != 1)) / unit};
    };
    auto gpsLike = [times](int v, int sat, int64_t week) {
        auto [toe, toc] = times(v, 16);
        return Raw{{"sat", sat}, {"week", week}, {"toe", toe}, {"toc", toc}};
    };
    // Shared by 1019, 1044 and 1047. A set fit bit must decode to 0 and a clear one to fitClear,
    // which is 4 hours or, for 1044, 2. bds selects the conversion that adds 14 s.
    auto gpsExpect = [](const Raw& r, int sat, int week, double fitClear, bool bds) {
        auto t = bds ? BdsAsGpsSec : GpsSec;
        const int flag = r.count("l2p") ? int(r.at("l2p")) : 0;
        return Expected{sat,
                        int(r.at("iode")),
                        int(r.at("iodc")),
                        int(r.at("ura")),
                        int(r.at("health")),
                        week,
                        int(r.at("code_l2")),
                        flag,
                        r.at("fit") ? 0.0 : fitClear,
                        t(week, r.at("toe") * 16),
                        t(week, r.at("toc") * 16)};
    };
    // The two ages of data take the places of iode and iodc. The week comes from the caller
    // because 1042 uses the transmitted week as it stands while 63 expects the current one.
    auto bdsExpect = [](const Raw& r, int week) {
        return Expected{satno(SYS_CMP, int(r.at("sat"))),
                        int(r.at("aode")),
                        int(r.at("aodc")),
                        int(r.at("ura")),
                        int(r.at("health")),
                        week,
                        0,
                        0,
                        0.0,
                        BdsAsGpsSec(week, r.at("toe") * 8),
                        BdsAsGpsSec(week, r.at("toc") * 8)};
    };
    // Galileo week 0 is GPS week 1024, so a raw 1276 means 2300 and a raw 4095 means 5119. The
    // 12-bit week needs no reference week. iodnav is expected in iode, sisa in uraIndex, and code
    // must be 2 for both 1045 and 1046.
    auto galExpect = [](const Raw& r, int health) {
        int week = int(r.at("week")) + 1024;
        return Expected{satno(SYS_GAL, int(r.at("sat"))),
                        int(r.at("iodnav")),
                        0,
                        int(r.at("sisa")),
                        health,
                        week,
                        2,
                        0,
                        0.0,
                        GpsSec(week, r.at("toe") * 60),
                        GpsSec(week, r.at("toc") * 60)};
    };
    // Serves both 1045 and 1046. Variants 1 and 2 take the two ends of the 12-bit week, 4095 and
    // 0.
    auto galRaw = [times](int v) {
        const int sat[kVariants] = {1, 36, 12, 30, 5},
                  week[kVariants] = {kGpsRefWeek - 1024, 4095, 0, 1000, 2000};
        auto [toe, toc] = times(v, 60);
        return Raw{{"sat", sat[v]}, {"week", week[v]}, {"toe", toe}, {"toc", toc}};
    };
    auto bdsRaw = [times](int v, int64_t week) {
        const int sat[kVariants] = {1, 30, 14, 6, 20};
        auto [toe, toc] = times(v, 8);
        return Raw{{"sat", sat[v]}, {"week", week}, {"toe", toe}, {"toc", toc}};
    };

    std::vector<KeplerMsg> m;
    m.push_back({1019,
                 With(gps, {{"tgd", nullptr, 0, P2(-31), kLinear}}),
                 gpsInts,
                 {},
                 [=](int v) {
                     // The first three weeks cover the reference week itself and both sides of the
                     // ten-bit rollover: 252, 1023 and 0 stand for 2300, 2047 and 2048.
                     const int sat[kVariants] = {1, 32, 17, 5, 24},
                               week[kVariants] = {kGpsRefWeek % 1024, 1023, 0, 700, 300};
                     return gpsLike(v, sat[v], week[v]);
                 },
                 [=](const Raw& r) {
                     return gpsExpect(r, satno(SYS_GPS, int(r.at("sat"))), ResolveGpsWeek(int(r.at("week"))),
                                      4, false);
                 }});
    // BeiDou data in the GPS field layout: GPS scales and 16 s time units, but weeks and times on
    // the BeiDou scale. The week field holds ten bits, so the current week is packed modulo 1024
    // and the decoder must find the full week again.
    m.push_back(
        {1047,
         With(gps, {{"tgd", nullptr, 0, P2(-31), kLinear}}),
         gpsInts,
         {},
         [=](int v) {
             const int sat[kVariants] = {1, 30, 14, 6, 20};
             return gpsLike(v, sat[v], bdsNow % 1024);
         },
         [=](const Raw& r) { return gpsExpect(r, satno(SYS_CMP, int(r.at("sat"))), bdsNow, 4, true); }});
    std::set<std::string> qzsInts = gpsInts;
    qzsInts.erase("l2p");  // no L2 P data flag: flag 0
    m.push_back({1044,
                 With(gps, {{"tgd", nullptr, 0, P2(-31), kLinear}}),
                 qzsInts,
                 {},
                 [=](int v) {
                     // The message numbers QZSS satellites from 1; the expectation adds 192, so id
                     // 1 is PRN 193 and id 7 is PRN 199.
                     const int id[kVariants] = {1, 2, 7, 3, 5},
                               week[kVariants] = {kGpsRefWeek % 1024, 1023, 0, 700, 300};
                     return gpsLike(v, id[v], week[v]);
                 },
                 [=](const Raw& r) {
                     return gpsExpect(r, satno(SYS_QZS, int(r.at("sat")) + 192),
                                      ResolveGpsWeek(int(r.at("week"))), 2, false);
                 }});
    // Both delays are in units of 0.1 ns and go to slots 0 and 1 of groupDelay.
    const std::vector<Map> bdsGd = {{"tgd1", nullptr, 0, 1e-10, kLinear},
                                    {"tgd2", nullptr, 1, 1e-10, kLinear}};
    m.push_back({1042,
                 With(bds, bdsGd),
                 bdsInts,
                 {},
                 [=](int v) {
                     // The 13-bit week is expected back unchanged, so the extremes 0 and 8191 can
                     // be used whatever today's date is.
                     const int week[kVariants] = {bdsNow, 8191, 0, 500, 1000};
                     return bdsRaw(v, week[v]);
                 },
                 [=](const Raw& r) { return bdsExpect(r, int(r.at("week"))); }});
    // Same fields as 1042, but the decoded week must be the current one, so no other weeks are
    // tried and the variants differ only in satellite, times and patterns.
    m.push_back({63,
                 With(bds, bdsGd),
                 bdsInts,
                 {},
                 [=](int v) { return bdsRaw(v, bdsNow % 8192); },
                 [=](const Raw& r) { return bdsExpect(r, bdsNow); }});
    // Health is put together from status and validity bits: e5a_shs 3 and e5a_dvs 1 give 48 + 8 =
    // 56. Only groupDelay slot 0 is mapped, so the test also requires slot 1 to be 0.
    m.push_back(
        {1045,
         With(gal, {{"bgd_e5a", nullptr, 0, P2(-32), kLinear}}),
         With(galInts, {"e5a_shs", "e5a_dvs"}),
         {"reserved"},
         galRaw,
         [=](const Raw& r) { return galExpect(r, int(r.at("e5a_shs") << 4 | r.at("e5a_dvs") << 3)); }});
    m.push_back(
        {1046,
         With(gal, {{"bgd_e5a", nullptr, 0, P2(-32), kLinear}, {"bgd_e5b", nullptr, 1, P2(-32), kLinear}}),
         With(galInts, {"e5b_shs", "e5b_dvs", "e1b_shs", "e1b_dvs"}),
         {"reserved"},
         galRaw,
         [=](const Raw& r) {
             // With all four fields at their all-ones values, 3, 1, 3 and 1, the health word is
             // 384 + 64 + 6 + 1 = 455.
             return galExpect(r, int(r.at("e5b_shs") << 7 | r.at("e5b_dvs") << 6 | r.at("e1b_shs") << 1 |
                                     r.at("e1b_dvs")));
         }});
    // Weeks count from GPS week 1024 as for Galileo. The issue number iodec goes to iode while
    // iodc stays 0, and the two signal flags form a health value from 0 to 3, with L5 as the
    // higher bit.
    m.push_back({1048,
                 With(irn, {{"tgd", nullptr, 0, P2(-31), kLinear}}),
                 {"sat", "week", "iodec", "ura", "toc", "l5_flag", "s_flag"},
                 {},
                 [=](int v) {
                     const int sat[kVariants] = {1, 7, 4, 2, 6},
                               week[kVariants] = {kGpsRefWeek - 1024, 4095, 0, 1000, 2000};
                     auto [toe, toc] = times(v, 16);
                     return Raw{{"sat", sat[v]}, {"week", week[v]}, {"toe", toe}, {"toc", toc}};
                 },
                 [=](const Raw& r) {
                     int week = int(r.at("week")) + 1024;
                     return Expected{satno(SYS_IRN, int(r.at("sat"))),
                                     int(r.at("iodec")),
                                     0,
                                     int(r.at("ura")),
                                     int(r.at("l5_flag") << 1 | r.at("s_flag")),
                                     week,
                                     0,
                                     0,
                                     0.0,
                                     GpsSec(week, r.at("toe") * 16),
                                     GpsSec(week, r.at("toc") * 16)};
                 }});
    return m;
}

bool Mapped(const std::vector<Map>& maps, const std::string& name) {
    for (const auto& m : maps)
        if (name == m.field) return true;
    return false;
}

// Copies the encoded bytes out, because the buffer belongs to a record that is destroyed at the
// end of its case.
std::vector<uint8_t> OutputFrame(const RtcmControl& r) {
    return std::vector<uint8_t>(r.frameBuffer, r.frameBuffer + r.frameBytes);
}

// ---------------------------------------------------------------------------------------------
// GLONASS

// Moscow-time day number within the four-year interval that starts with a leap year (1 = 1 January).
int64_t GloDayNumber(int64_t utcSec) {
    // The search below counts up from 1970, so the time must not lie before it. For 6 February
    // 2024, 14:00:30 Moscow time, the year starts its own interval and the result is 31 + 6 = 37.
    int64_t day = (utcSec + 10800) / 86400;  // days since 1970-01-01, Moscow time
    int year = 1970;
    auto len = [](int y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365; };
    int64_t yearStart = 0;
    while (day - yearStart >= len(year)) yearStart += len(year++);
    int64_t start = yearStart;
    // Goes back to the last year divisible by four. For 2026 it takes off the lengths of 2025 and
    // 2024; for 2024 it does not run.
    for (int y = year - 1; y >= year / 4 * 4; y--) start -= len(y);
    return day - start + 1;
}

// A GLONASS message gives tk and tb as times of day only, so the decoder has to choose the day
// from the receiver epoch. The cases place epoch and message on different sides of midnight in
// UTC, in Moscow time and at the end of the GPS week.
struct GloTimeCase {
    const char* what;
    int64_t epochGpsSow;  // epochTime in week kGpsRefWeek
    // tks counts half minutes and tb quarter hours. In the first case tb 57 is 57 x 900 = 51300 s,
    // or 14:15 in Moscow; that is 11:15 UTC, 40500 s, and 40518 s in GPS time.
    int tkh, tkm, tks, tb;
    int64_t tofGpsSow, toeGpsSow;  // expected, same week count (may pass 604800)
};

// UTC = GPS - 18 s; Moscow time = UTC + 3 h.
const GloTimeCase kGloTimes[] = {
    {"midday: tk 14:00:30, tb 14:15 Moscow", 2 * 86400 + 40000, 14, 0, 1, 57, 2 * 86400 + 39630 + 18,
     2 * 86400 + 40500 + 18},
    {"tk 23:59:30 Moscow just after UTC midnight: previous day", 3 * 86400 + 300 + 18, 23, 59, 1, 95,
     2 * 86400 + 75570 + 18, 2 * 86400 + 74700 + 18},
    {"Moscow already on the next day", 4 * 86400 + 76200 + 18, 0, 0, 0, 1, 4 * 86400 + 75600 + 18,
     4 * 86400 + 76500 + 18},
    {"into the next GPS week", 6 * 86400 + 86280 + 18, 3, 0, 1, 13, 6 * 86400 + 86430 + 18,
     6 * 86400 + 87300 + 18},
};

}  // namespace

// The whole output is compared, so an extra message fails as well as an empty answer from an
// oracle that could not start.
TEST(Rtcm3Oracle, OracleSelfTestIncludingMsm) {
    EXPECT_EQ(RunOracle("selftest"), "ok\n");
}

// Builds a case for each message and variant, packs them all in one oracle run, decodes and
// encodes them one by one, and unpacks the results in a second run. cases, toPack, frames, encoded
// and back share one index, so their order must stay the same throughout.
TEST(Rtcm3Oracle, KeplerEphemerisDecodeAndEncode) {
    // The reference week is global state. The old value is read by the member initialiser before
    // the constructor body replaces it, and the destructor restores it even when an ASSERT leaves
    // the test early.
    struct RefWeek {
        int saved = GetGpsRefWeek();
        RefWeek() { SetGpsRefWeek(kGpsRefWeek); }
        ~RefWeek() { SetGpsRefWeek(saved); }
    } refWeek;
    const auto msgs = KeplerMessages();
    std::vector<int> types;
    for (const auto& m : msgs) types.push_back(m.type);
    const auto layouts = Layouts(types);

    struct Case {
        // Points into msgs, which is const and lives until the end of the test.
        const KeplerMsg* msg;
        int variant;
        Raw raw;
    };
    std::vector<Case> cases;
    std::vector<std::pair<int, Raw>> toPack;
    // A fixed seed gives the same pseudo-random fields on each run.
    uint64_t lcg = 2024;
    for (const auto& m : msgs) {
        ASSERT_TRUE(layouts.count(m.type)) << m.type;
        for (const auto& f : layouts.at(m.type)) {
            // A field that the oracle's layout has but no table mentions fails here, so a layout
            // cannot grow without a matching check.
            EXPECT_TRUE(Mapped(m.maps, f.name) || m.intFields.count(f.name) || m.zeroFields.count(f.name))
                << "field not checked: " << m.type << " " << f.name;
        }
        for (int v = 0; v < kVariants; v++) {
            Raw raw;
            for (const auto& f : layouts.at(m.type)) raw[f.name] = Pattern(f, v, &lcg);
            // Has to follow the patterns, as it replaces some of them. Patterns are drawn for the
            // replaced fields too, so changing an override does not shift the random values of
            // other fields.
            for (const auto& [k, val] : m.overrides(v)) raw[k] = val;
            cases.push_back({&m, v, raw});
            toPack.push_back({m.type, raw});
        }
    }
    const auto frames = PackAll(toPack);
    // The index is shared from here on, so a missing frame must stop the test before frames[i] is
    // read.
    ASSERT_EQ(frames.size(), cases.size());

    const GnssTime epoch{GpsSec(kGpsRefWeek, 300000), 0.0};
    // Entries start empty and stay so if a case fails before encoding; that marks the case to be
    // skipped in the final comparison.
    std::vector<std::vector<uint8_t>> encoded(cases.size());
    auto decodeAndEncode = [&](size_t i) {  // a failed ASSERT ends this case only
        const Case& c = cases[i];
        const int type = c.msg->type;
        SCOPED_TRACE("message " + std::to_string(type) + " variant " + std::to_string(c.variant));
        // A fresh record per case keeps one message's ephemeris from satisfying the checks of
        // another.
        Record rec = NewRecord();
        // Must be set before the frame is fed, since the decoder is expected to stamp this time
        // into ttr.
        rec->epochTime = epoch;
        const Expected x = c.msg->expect(c.raw);
        // Guards the index x.sat - 1 below.
        ASSERT_GT(x.sat, 0) << "no satellite number for this id";
        // 2 is the decoder's result for a complete ephemeris message.
        ASSERT_EQ(Feed(rec.get(), frames[i]), 2);
        ASSERT_EQ(rec->ephemerisSatellite, x.sat);
        const Ephemeris& e = rec->navigation.eph[x.sat - 1];
        EXPECT_EQ(e.sat, x.sat);
        EXPECT_EQ(e.iode, x.iode);
        EXPECT_EQ(e.iodc, x.iodc);
        EXPECT_EQ(e.uraIndex, x.ura);
        EXPECT_EQ(e.health, x.health);
        EXPECT_EQ(e.week, x.week);
        EXPECT_EQ(e.code, x.code);
        EXPECT_EQ(e.flag, x.flag);
        EXPECT_EQ(e.fitInterval, x.fit);
        EXPECT_EQ(e.toe.time, x.toe);
        EXPECT_NEAR(e.toe.sec, 0.0, 1e-9);
        EXPECT_EQ(e.toc.time, x.toc);
        EXPECT_NEAR(e.toc.sec, 0.0, 1e-9);
        EXPECT_EQ(e.ttr.time, epoch.time);
        // Notes which delay slots the message fills, so that the others can be required to be 0
        // afterwards.
        bool gdSet[6] = {};
        for (const auto& m : c.msg->maps) {
            const int64_t raw = c.raw.at(m.field);
            double want = double(raw) * m.scale;
            if (m.kind == kSemicircle) want *= kPi;
            if (m.kind == kSquare) want *= want;
            const double got = m.member ? e.*m.member : e.groupDelay[m.gd];
            if (!m.member) gdSet[m.gd] = true;
            const FieldDef* f = nullptr;
            for (const auto& d : layouts.at(type))
                if (d.name == m.field) f = &d;
            // The pointer is dereferenced for the failure text, so a name missing from the layout
            // must end the case here.
            ASSERT_NE(f, nullptr) << "no field " << m.field << " in " << type;
            ExpectScaled(got, want, Where(type, *f, raw));
        }
        for (int k = 0; k < 6; k++)
            if (!gdSet[k]) {
                EXPECT_EQ(e.groupDelay[k], 0.0) << "groupDelay " << k;
            }

        // back to the wire
        ASSERT_EQ(gen_rtcm3(rec.get(), type, 0), 1);
        encoded[i] = OutputFrame(*rec);
    };
    for (size_t i = 0; i < cases.size(); i++) decodeAndEncode(i);

    std::vector<std::string> lines;
    const auto back = UnpackAll(encoded, &lines);
    ASSERT_EQ(back.size(), cases.size());
    auto compare = [&](size_t i) {
        const Case& c = cases[i];
        const int type = c.msg->type;
        if (encoded[i].empty()) return;  // reported above
        SCOPED_TRACE("encoded " + std::to_string(type) + " variant " + std::to_string(c.variant));
        // An answer without a type is a refused frame; the oracle's own line is then shown as the
        // reason.
        ASSERT_EQ(back[i].count("type"), 1u) << lines[i];
        EXPECT_EQ(back[i].at("type"), type);
        for (const auto& f : layouts.at(type)) {
            // zeroFields were packed with patterns, so a 0 here shows that the encoder writes its
            // own value and does not pass the input through.
            const int64_t want = c.msg->zeroFields.count(f.name) ? 0 : c.raw.at(f.name);
            ASSERT_EQ(back[i].count(f.name), 1u) << f.name;
            // Compared exactly: scaling, pi and the square must be undone and rounded back to the
            // very same integer, at the extremes too.
            EXPECT_EQ(back[i].at(f.name), want) << Where(type, f, want);
        }
    };
    for (size_t i = 0; i < cases.size(); i++) compare(i);
}

// Follows the same path as the Keplerian test, with the variants replaced by the time cases. The
// expected times come from the kGloTimes table and not from the raw fields.
TEST(Rtcm3Oracle, GlonassEphemerisDecodeAndEncode) {
    const auto layouts = Layouts({1020});
    ASSERT_TRUE(layouts.count(1020));
    const auto& layout = layouts.at(1020);
    struct DMap {
        const char* field;
        double scale;
        // A function is used here instead of a pointer to member, because a member pointer cannot
        // name a single element of an array.
        std::function<double(const GloEphemeris&)> get;
    };
    // The message carries kilometres and the ephemeris holds metres, so one position unit is 2^-11
    // km, or about 0.49 m.
    const double km = 1000.0;
    const std::vector<DMap> dmaps = {
        {"x", P2(-11) * km, [](const GloEphemeris& g) { return g.position[0]; }},
        {"y", P2(-11) * km, [](const GloEphemeris& g) { return g.position[1]; }},
        {"z", P2(-11) * km, [](const GloEphemeris& g) { return g.position[2]; }},
        {"xdot", P2(-20) * km, [](const GloEphemeris& g) { return g.velocity[0]; }},
        {"ydot", P2(-20) * km, [](const GloEphemeris& g) { return g.velocity[1]; }},
        {"zdot", P2(-20) * km, [](const GloEphemeris& g) { return g.velocity[2]; }},
        {"xdd", P2(-30) * km, [](const GloEphemeris& g) { return g.acceleration[0]; }},
        {"ydd", P2(-30) * km, [](const GloEphemeris& g) { return g.acceleration[1]; }},
        {"zdd", P2(-30) * km, [](const GloEphemeris& g) { return g.acceleration[2]; }},
        {"gamma", P2(-40), [](const GloEphemeris& g) { return g.gammaN; }},
        {"tau", P2(-30), [](const GloEphemeris& g) { return g.tauN; }},
    };
    const std::set<std::string> ints = {"sat", "freq", "tk_h", "tk_m", "tk_s",
                                        "bn",  "tb",   "nt",   "en",   "dtau"};
    // Fields the decoder does not read and the encoder writes as 0.
    const std::set<std::string> zero = {"alm_health", "alm_avail", "p1",     "p2",  "p3",        "p",
                                        "ln3",        "p4",        "ft",     "m",   "add_avail", "na",
                                        "tauc",       "n4",        "taugps", "ln5", "reserved"};
    for (const auto& f : layout) {
        bool mapped = ints.count(f.name) || zero.count(f.name);
        for (const auto& d : dmaps) mapped = mapped || f.name == d.field;
        EXPECT_TRUE(mapped) << "field not checked: " << f.name;
    }

    // One entry per row of kGloTimes; a new row needs a new entry in all three. Raw frequency
    // numbers are offset by 7, so 0, 20, 7 and 3 mean channels -7, 13, 0 and -4.
    const int slots[] = {1, 24, 13, 7}, freqs[] = {0, 20, 7, 3}, kDtau[] = {-5, 15, -15, 0};
    std::vector<std::pair<int, Raw>> toPack;
    uint64_t lcg = 77;
    int n = 0;
    for (const auto& t : kGloTimes) {
        Raw raw;
        for (const auto& f : layout) raw[f.name] = Pattern(f, n % kVariants, &lcg);
        raw["sat"] = slots[n];
        raw["freq"] = freqs[n];
        raw["tk_h"] = t.tkh;
        raw["tk_m"] = t.tkm;
        raw["tk_s"] = t.tks;
        raw["tb"] = t.tb;
        // The day number must agree with the day the decoder is to choose, so it is computed from
        // the expected frame time, taken back from GPS to UTC. The first case gives 37.
        raw["nt"] = GloDayNumber(GpsSec(kGpsRefWeek, t.tofGpsSow) - kLeapGpsUtc);
        raw["en"] = 0;  // age and delta tau n are not kept by the decoder
        raw["dtau"] = 0;
        toPack.push_back({1020, raw});
        n++;
    }
    const auto frames = PackAll(toPack);
    ASSERT_EQ(frames.size(), toPack.size());

    std::vector<std::vector<uint8_t>> encoded(frames.size());
    auto decodeAndEncode = [&](size_t i) {
        const GloTimeCase& t = kGloTimes[i];
        const Raw& raw = toPack[i].second;
        SCOPED_TRACE(t.what);
        Record rec = NewRecord();
        // Set before feeding, because this epoch decides the day to which tk and tb belong.
        rec->epochTime = GnssTime{GpsSec(kGpsRefWeek, t.epochGpsSow), 0.0};
        ASSERT_EQ(Feed(rec.get(), frames[i]), 2);
        const int sat = satno(SYS_GLO, int(raw.at("sat")));
        ASSERT_GT(sat, 0);
        ASSERT_EQ(rec->ephemerisSatellite, sat);
        // Indexed by slot number, not by the library-wide satellite number used for eph.
        const GloEphemeris& g = rec->navigation.geph[raw.at("sat") - 1];
        EXPECT_EQ(g.sat, sat);
        EXPECT_EQ(g.frequency, raw.at("freq") - 7);
        EXPECT_EQ(g.health, raw.at("bn"));
        EXPECT_EQ(g.iode, raw.at("tb"));
        EXPECT_EQ(g.tof.time, GpsSec(kGpsRefWeek, t.tofGpsSow));
        EXPECT_NEAR(g.tof.sec, 0.0, 1e-9);
        EXPECT_EQ(g.toe.time, GpsSec(kGpsRefWeek, t.toeGpsSow));
        EXPECT_NEAR(g.toe.sec, 0.0, 1e-9);
        for (const auto& d : dmaps) {
            const FieldDef* f = nullptr;
            for (const auto& l : layout)
                if (l.name == d.field) f = &l;
            ASSERT_NE(f, nullptr) << "no field " << d.field;
            ExpectScaled(d.get(g), double(raw.at(d.field)) * d.scale, Where(1020, *f, raw.at(d.field)));
        }
        // delta tau n is not read by the decoder; the encoder writes it sign-and-magnitude
        rec->navigation.geph[raw.at("sat") - 1].dTauN = kDtau[i] * P2(-30);
        ASSERT_EQ(gen_rtcm3(rec.get(), 1020, 0), 1);
        encoded[i] = OutputFrame(*rec);
    };
    for (size_t i = 0; i < frames.size(); i++) decodeAndEncode(i);

    std::vector<std::string> lines;
    const auto back = UnpackAll(encoded, &lines);
    ASSERT_EQ(back.size(), frames.size());
    auto compare = [&](size_t i) {
        if (encoded[i].empty()) return;
        SCOPED_TRACE(std::string("encoded: ") + kGloTimes[i].what);
        ASSERT_EQ(back[i].count("type"), 1u) << lines[i];
        EXPECT_EQ(back[i].at("type"), 1020);
        for (const auto& f : layout) {
            // dtau was set in the ephemeris after decoding, so its wanted value comes from that
            // table and not from the packed frame.
            const int64_t want = f.name == "dtau"     ? kDtau[i]
                                 : zero.count(f.name) ? 0
                                                      : toPack[i].second.at(f.name);
            ASSERT_EQ(back[i].count(f.name), 1u) << f.name;
            EXPECT_EQ(back[i].at(f.name), want) << Where(1020, f, want);
        }
    };
    for (size_t i = 0; i < frames.size(); i++) compare(i);
}
