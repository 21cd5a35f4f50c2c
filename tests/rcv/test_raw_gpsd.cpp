// Debian's gpsd and gpsdecode as oracles of the decoders: frames of the
// independent packers are served to gpsd (or fed to gpsdecode), and what gpsd
// reports of them is compared with what the decoders make of the same frames.
#include <cmath>
#include <map>
#include <set>

#include "gnss/satno.h"
#include "ubx_test_util.h"

namespace {

// Checks the UBX, SkyTraq, SuperStar II and GREIS decoders against gpsd by sending one set of
// packed frames down two paths. On one path the bytes are fed to a RawState; on the other they go
// as hex lines to a script that runs gpsd, or as a binary file to gpsdecode. The JSON or log lines
// that come back are searched as plain text and compared with the fields of the RawState. Frame
// order matters within a test, because the decoder keeps times, issue numbers and partly received
// ephemerides from one frame to the next.
constexpr double kPi = 3.1415926535898;

// Two digits a byte with the leading zero kept, so 0x0a becomes "0a" and the byte boundaries stay
// readable without separators.
std::string Hex(const Frame& f) {
    std::string s;
    char b[3];
    for (uint8_t c : f) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// gpsd's log and JSON reports of a stream made of the frames, fed `times` times.
std::vector<std::string> Gpsd(const std::vector<Frame>& frames, int times, bool json) {
    // The directory has to outlive the command: the returned lines are collected before dir goes
    // out of scope, so the script still finds its input.
    TempDir dir;
    const std::string path = dir.path() + "/frames.hex";
    FILE* f = std::fopen(path.c_str(), "w");
    // The whole sequence is repeated rather than each frame in turn, so a time frame stays ahead
    // of the measurement frame that depends on it.
    for (int k = 0; k < times; k++) {
        for (const Frame& fr : frames) std::fprintf(f, "%s\n", Hex(fr).c_str());
    }
    std::fclose(f);
    return commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/rcv/tools/gpsd_feed.py" +
                        std::string(json ? " --json" : "") + " < " + path);
}

// The text of "key" in compact JSON at or after position from (numbers as written).
std::string Field(const std::string& s, const std::string& key, size_t from = 0) {
    // The quotes and the colon belong to the search text, so looking for "e" cannot stop inside
    // "IODE".
    const std::string k = "\"" + key + "\":";
    size_t p = s.find(k, from);
    if (p == std::string::npos) return "";
    p += k.size();
    // A quoted value ends at the next quote; escaped quotes are not handled.
    if (s[p] == '"') return s.substr(p + 1, s.find('"', p + 1) - p - 1);
    // A bare value ends at a comma or a closing bracket. If none follows, the count is larger than
    // the string and substr stops at its end.
    return s.substr(p, s.find_first_of(",}]", p) - p);
}

// A missing key fails here by name, and the NAN returned makes the caller's comparison fail too
// instead of matching by chance.
double Num(const std::string& s, const std::string& key) {
    const std::string v = Field(s, key);
    EXPECT_FALSE(v.empty()) << key;
    return v.empty() ? NAN : std::stod(v);
}

// Keeps the order of the input, which the callers use: one takes the last match, another the
// first.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.find(what) != std::string::npos) out.push_back(l);
    }
    return out;
}

// Builds the fields of one measurement without their enclosing braces, so that the caller can
// splice several into one message.
std::string RawxMeas(int k, int gnss, int sv, double pr, double cp, double dop, int cno, int lock) {
    char s[16];
    std::snprintf(s, sizeof s, "_%02d", k);
    // Appends the two-digit measurement number: for k = 1, "prMes" becomes "prMes_01".
    auto n = [&](const char* f) { return std::string(f) + s; };
    Js j;
    j.n(n("prMes").c_str(), pr)
        .n(n("cpMes").c_str(), cp)
        .n(n("doMes").c_str(), dop)
        .n(n("gnssId").c_str(), gnss)
        .n(n("svId").c_str(), sv)
        .n(n("freqId").c_str(), 0)
        .n(n("locktime").c_str(), lock)
        .n(n("cno").c_str(), cno)
        .n(n("cpStd").c_str(), 2)
        .n(n("prValid").c_str(), 1)
        .n(n("cpValid").c_str(), 1)
        .n(n("halfCyc").c_str(), 1)
        .n(n("subHalfCyc").c_str(), 0);
    std::string body = j.str();
    // Drops the first and last character, the braces of the object.
    return body.substr(1, body.size() - 2);
}

// RXM-RAWX measurements come back from gpsd as RAW objects with the values the
// decoder gives.
TEST(RawGpsd, UbxRawxAgainstGpsdRaw) {
    // Each row gives the u-blox gnssId and svId beside the system and PRN the decoder should map
    // them to. The fractions are multiples of 1/8, exact in binary, so the values lose nothing to
    // decimal rounding.
    struct M {
        int gnss, sv, sys, prn;
        double pr, cp, dop;
        int cno, lock;
    } meas[] = {
        {0, 5, SYS_GPS, 5, 21000000.5, 110000000.25, -512.25, 41, 3000},
        {2, 11, SYS_GAL, 11, 22000000.75, 120000000.5, 100.5, 38, 2000},
        {3, 20, SYS_CMP, 20, 23000000.125, 130000000.75, 2500.0, 44, 1000},
        {6, 3, SYS_GLO, 3, 24000000.25, 140000000.125, -3000.5, 36, 500},
    };
    // Two braces are left open here, the object "f" and the message around it; the "}}" at packing
    // closes both.
    std::string f = "{\"rcvTow\": 1000.5, \"week\": 2300, \"leapS\": 18, \"numMeas\": 4";
    for (int k = 0; k < 4; k++) {
        const M& m = meas[k];
        f += ", " + RawxMeas(k + 1, m.gnss, m.sv, m.pr, m.cp, m.dop, m.cno, m.lock);
    }
    Frame frame = UbxPack1("{\"m\": \"RXM-RAWX\", \"f\": " + f + "}}");
    RawPtr raw = MakeRaw(4);
    ASSERT_EQ(Feed(raw.get(), 4, frame), 1);
    ASSERT_EQ(raw->obs.count, 4);

    auto reports = Matching(Gpsd({frame}, 5, true), "\"class\":\"RAW\"");
    ASSERT_FALSE(reports.empty()) << "gpsd sent no RAW object";
    // The frame was fed five times and the last report is the one compared.
    const std::string& r = reports.back();
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        const M& m = meas[k];
        // The comma after svid is part of the search, so satellite 5 is not taken for one whose
        // number merely starts with 5.
        size_t at =
            r.find("\"gnssid\":" + std::to_string(m.gnss) + ",\"svid\":" + std::to_string(m.sv) + ",");
        ASSERT_NE(at, std::string::npos) << r;
        // Cut at the closing brace, so Num cannot pick up a value of the next measurement when
        // this one lacks the key.
        const std::string item = r.substr(at, r.find('}', at) - at);
        const ObsData* d = nullptr;
        for (int i = 0; i < raw->obs.count; i++) {
            // Looked up by satellite number, so the test does not depend on the order in which the
            // decoder stores the observations.
            if (raw->obs.data[i].sat == satno(m.sys, m.prn)) d = &raw->obs.data[i];
        }
        ASSERT_NE(d, nullptr);
        EXPECT_NEAR(d->range[0], Num(item, "pseudorange"), 1e-6);
        EXPECT_NEAR(d->phase[0], Num(item, "carrierphase"), 1e-6);
        EXPECT_NEAR(d->doppler[0], Num(item, "doppler"), 1e-6);
        EXPECT_EQ(d->snr[0], Num(item, "snr") * 4);  // 0.25 dB-Hz units here, dB-Hz there
        // The lock time is kept in the state, indexed by satellite number less one, and must equal
        // gpsd's figure without scaling.
        EXPECT_EQ(raw->locktime[d->sat - 1][0], Num(item, "locktime"));
    }
}

// RXM-SFRBX subframes 1-3 of the ICD encoder: gpsdecode's scaled EPHEM1-3 are
// the decoded ephemeris.
TEST(RawGpsd, UbxSfrbxAgainstGpsdecode) {
    std::vector<std::string> msgs;
    for (auto& [id, data] : IcdSf("icd_gps.py eph 3 2300 6000 2700 9")) {
        msgs.push_back(Js().s("m", "SFRBX").n("gnss", 0).n("sv", 9).s("kind", "gps30").s("data", data).str());
    }
    std::vector<Frame> frames = UbxPack(msgs);
    ASSERT_EQ(frames.size(), 3u);
    RawPtr raw = MakeRaw(4);
    int r = 0;
    // Only the result of the last frame is kept: 2 reports an ephemeris, which is complete once
    // the third subframe is in.
    for (const Frame& fr : frames) r = Feed(raw.get(), 4, fr);
    ASSERT_EQ(r, 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_GPS, 9) - 1];

    TempDir dir;
    const std::string path = dir.path() + "/sfrbx.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (const Frame& fr : frames) std::fwrite(fr.data(), 1, fr.size(), f);
    std::fclose(f);
    std::map<std::string, std::string> sub;
    for (const std::string& line : commandLines("gpsdecode -j < " + path)) {
        // Sorts the lines by subframe; a later line of the same kind replaces the earlier one.
        for (const char* k : {"EPHEM1", "EPHEM2", "EPHEM3"}) {
            if (line.find(k) != std::string::npos) sub[k] = line;
        }
    }
    // Must hold before the lookups below, since operator[] would quietly insert an empty string
    // for a missing subframe.
    ASSERT_EQ(sub.size(), 3u);
    const std::string &s1 = sub["EPHEM1"], &s2 = sub["EPHEM2"], &s3 = sub["EPHEM3"];
    // The tolerance is relative above 1 and an absolute 1e-12 below it: a value of 5000 may differ
    // by 5e-9.
    auto rel = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); };
    EXPECT_EQ(e.iodc, Num(s1, "IODC"));
    // The broadcast week number has 10 bits while the decoder holds the full week: 2300 leaves
    // 252.
    EXPECT_EQ(e.week % 1024, Num(s1, "WN"));
    EXPECT_EQ(e.health, Num(s1, "hlth"));
    EXPECT_TRUE(rel(e.groupDelay[0], Num(s1, "Tgd")));
    EXPECT_TRUE(rel(e.af0, Num(s1, "af0")));
    EXPECT_TRUE(rel(e.af1, Num(s1, "af1")));
    EXPECT_TRUE(rel(e.af2, Num(s1, "af2")));
    EXPECT_EQ(e.iode, Num(s2, "IODE"));
    EXPECT_EQ(e.toeSeconds, Num(s2, "toe"));
    EXPECT_TRUE(rel(e.crs, Num(s2, "Crs")));
    // gpsdecode reports angles and their rates in semicircles, the decoder holds radians, hence
    // kPi here and on the other angles.
    EXPECT_TRUE(rel(e.meanMotionDelta, Num(s2, "deltan") * kPi));
    EXPECT_TRUE(rel(e.meanAnomaly, Num(s2, "M0") * kPi));
    EXPECT_TRUE(rel(e.eccentricity, Num(s2, "e")));
    // The message carries the square root of the semi-major axis and the decoder stores the axis
    // itself.
    EXPECT_TRUE(rel(std::sqrt(e.semiMajorAxis), Num(s2, "sqrtA")));
    EXPECT_TRUE(rel(e.cuc, Num(s2, "Cuc")));
    EXPECT_TRUE(rel(e.cus, Num(s2, "Cus")));
    EXPECT_TRUE(rel(e.inclinationRate, Num(s3, "IDOT") * kPi));
    EXPECT_TRUE(rel(e.ascendingNode, Num(s3, "Omega0") * kPi));
    EXPECT_TRUE(rel(e.inclination, Num(s3, "i0") * kPi));
    EXPECT_TRUE(rel(e.perigee, Num(s3, "omega") * kPi));
    EXPECT_TRUE(rel(e.ascendingNodeRate, Num(s3, "Omegad") * kPi));
    EXPECT_TRUE(rel(e.crc, Num(s3, "Crc")));
    EXPECT_TRUE(rel(e.cic, Num(s3, "Cic")));
    EXPECT_TRUE(rel(e.cis, Num(s3, "Cis")));
}

// Packs a single message; if the packer returns nothing, the result is an empty frame rather than
// an access past the end of the vector.
Frame Packed(const char* tool, const std::string& msg) {
    std::vector<Frame> v = PackWith(tool, {msg});
    return v.empty() ? Frame{} : v[0];
}

// SkyTraq and SuperStar II frames pass gpsd's framing and checksums; what it
// logs of them (issue of data and measurement count; message id and length) is
// what the decoders read.
TEST(RawGpsd, SkytraqAndSuperStarFramesAsGpsdReadsThem) {
    auto blk = [](int prn, double cp) {
        return Js()
            .n("prn", prn)
            .n("cn0", 40)
            .n("pr", 2.1e7)
            .n("cp", cp)
            .n("dop", -100.5)
            .n("flags", 7)
            .str();
    };
    Frame dc =
        Packed("stq_pack.py", Js().s("m", "time").n("iod", 9).n("week", 2300).n("tow", 36000000).str());
    Frame dd = Packed("stq_pack.py", Js().s("m", "raw")
                                         .n("iod", 9)
                                         .raw("blocks", JsList({blk(5, 1.1e8), blk(7, 1.2e8), blk(9, 1.3e8)}))
                                         .str());
    RawPtr stq = MakeRaw(7);
    // The time frame yields no observations by itself (0). It goes first and has the same iod, 9,
    // as the raw frame, which then completes the epoch (1).
    EXPECT_EQ(Feed(stq.get(), 7, dc), 0);
    ASSERT_EQ(Feed(stq.get(), 7, dd), 1);
    auto log = Gpsd({dc, dd}, 4, false);
    auto ddLines = Matching(log, "Skytraq: MID 0xDD:");
    ASSERT_FALSE(ddLines.empty());
    // The expected text is built from the decoder's state: with iod 9 and three blocks read it is
    // "iod=9, nmeas=3".
    EXPECT_NE(
        ddLines[0].find("iod=" + std::to_string(stq->iod) + ", nmeas=" + std::to_string(stq->obs.count)),
        std::string::npos)
        << ddLines[0];
    EXPECT_FALSE(Matching(log, "identified as type Skytraq").empty());

    const std::string sbas(58, '5');
    Frame gps = Packed("ss2_pack.py", Js().s("m", "gps").n("tow", 6012.0).n("week", 2300).str());
    Frame sb =
        Packed("ss2_pack.py",
               Js().s("m", "sbas").n("week", 2300).n("tow", 6012.0).n("prn", 133).s("msg", sbas).str());
    RawPtr ss2 = MakeRaw(5);
    EXPECT_EQ(Feed(ss2.get(), 5, gps), 0);
    EXPECT_EQ(Feed(ss2.get(), 5, sb), 3);
    log = Gpsd({gps, sb}, 4, false);
    // The logged length is compared with the size of the complete frame, not with that of its
    // payload.
    EXPECT_FALSE(Matching(log, "SuperStarII pkt dump: type 21 len " + std::to_string(gps.size())).empty());
    EXPECT_FALSE(Matching(log, "SuperStarII pkt dump: type 67 len " + std::to_string(sb.size())).empty());
}

// GREIS time and channel messages: gpsd logs the times of day and satellite
// counts the decoder reads.
TEST(RawGpsd, GreisTimesAndChannelsAsGpsdReadsThem) {
    auto rt = [](uint32_t tod) { return Js().s("id", "~~").n("tod", tod).str(); };
    auto et = [](uint32_t tod) { return Js().s("id", "::").n("tod", tod).str(); };
    auto si = [](const std::string& list) { return Js().s("id", "SI").raw("list", list).str(); };
    // Two epochs of time, satellite list and end of epoch. The second list is shorter, so a count
    // left over from the first epoch would show.
    const std::vector<std::string> msgs = {rt(36000100), si("[5, 45, 81, 231]"), et(36000100),
                                           rt(36000200), si("[5, 81]"),          et(36000200)};
    std::vector<Frame> frames = PackWith("greis_pack.py", msgs);
    ASSERT_EQ(frames.size(), msgs.size());
    // the decoder's reading, each frame behind a line feed as the receiver sends it
    RawPtr raw = MakeRaw(9, "-NOET");
    std::vector<std::string> ours;
    // A copy, because the line break is inserted into it; the original frames are needed again for
    // gpsd.
    for (Frame fr : frames) {
        const std::string id(fr.begin(), fr.begin() + 2);
        // Taken before the frame is fed, so that an end-of-epoch line reports the time the epoch
        // had whatever that message does to the state.
        const int tod = raw->tod;
        fr.insert(fr.begin(), {'\r', '\n'});
        int r = 0;
        for (uint8_t b : fr) r = input_raw(raw.get(), 9, b);
        if (id == "~~") ours.push_back("RT, tod: " + std::to_string(raw->tod));
        if (id == "SI") ours.push_back("SI, satellites_visible: " + std::to_string(raw->obsbuf.count));
        if (id == "::" && r >= 0)
            ours.push_back("ET, tod: " + std::to_string(tod));  // accepted: the RT's time of day
    }
    std::vector<Frame> sent;
    for (const Frame& fr : frames) {
        Frame g = {'\r', '\n'};
        g.insert(g.end(), fr.begin(), fr.end());
        sent.push_back(g);
    }
    std::vector<std::string> theirs;
    // Fed once, since the two lists are compared entry by entry and a repeat would add lines to
    // one of them.
    for (const std::string& l : Gpsd(sent, 1, false)) {
        for (const char* k : {"GREIS: RT, ", "GREIS: SI, ", "GREIS: ET, tod"}) {
            size_t p = l.find(k);
            // Skips the seven characters of "GREIS: ", leaving text in the form used for ours.
            if (p != std::string::npos) theirs.push_back(l.substr(p + 7));
        }
    }
    // Compares content, number and order of the lines, so a message that one side skipped fails as
    // well.
    EXPECT_EQ(theirs, ours);
}

}  // namespace
