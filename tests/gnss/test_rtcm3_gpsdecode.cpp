// Bit positions of our encoders checked by an independent decoder: gpsd's `gpsdecode -j` (Debian
// gpsd-clients) reads the frames we generate. Its known quirks are allowed for: 1230 biases printed
// wrongly (only type, station and indicator compared), the L2-L1 range difference printed unsigned, 128
// added to 1004 and 1012 lock values of 64 or more, the GLONASS channel printed unsigned, no 1033 receiver
// serial.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "rtcm3_test_util.h"

namespace {

// Both the check for an installed tool and the command line use this path, so a copy elsewhere on
// the PATH is not found and the tests are skipped.
constexpr const char* kGpsdecode = "/usr/bin/gpsdecode";
// Metres travelled by light in one millisecond. 1004 counts whole multiples of this in its
// ambiguity field, 1012 multiples of twice this.
constexpr double kCms = 299792.458;
// Wavelengths in metres of GPS L1 (1575.42 MHz) and, on the next line, L2 (1227.60 MHz).
constexpr double kLam1 = 0.19029367279836487;
constexpr double kLam2 = 0.24421021342456825;

// Value text of "key": inside `json` after the first occurrence of `anchor`.
std::string field(const std::string& json, const std::string& key, const std::string& anchor = "") {
    // The search starts at the anchor, so anchor "L1" with key "ind" finds the value in the L1
    // object even though L2 has the same key. A missing anchor or key gives a text in angle
    // brackets, which then shows up in the failed comparison.
    size_t from = anchor.empty() ? 0 : json.find(anchor);
    if (from == std::string::npos) return "<no " + anchor + ">";
    size_t k = json.find("\"" + key + "\":", from);
    if (k == std::string::npos) return "<none>";
    // Skips the key, its two quotes and the colon. This relies on there being no space after the
    // colon.
    size_t v = k + key.size() + 3;
    size_t e = v;
    if (json[v] == '"') {
        e = json.find('"', v + 1);
        return json.substr(v + 1, e - v - 1);
    }
    while (e < json.size() && json[e] != ',' && json[e] != '}' && json[e] != ']') e++;
    // A bare value ends at the first comma or closing bracket, so an array comes back cut off
    // after its first element.
    return json.substr(v, e - v);
}
// std::stod throws on the angle-bracket texts of field(), so a missing number fails the test
// instead of reading as 0.
double num(const std::string& json, const std::string& key, const std::string& anchor = "") {
    return std::stod(field(json, key, anchor));
}

// Runs gpsdecode on the frames; one JSON line per frame.
std::vector<std::string> gpsdecode(const std::vector<std::vector<uint8_t>>& frames) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array. If it
    // fails the caller gets no lines, and its check of the line count reports that.
    char dir[] = "/tmp/rtcm3gpsdXXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string in = std::string(dir) + "/in.bin", out = std::string(dir) + "/out.json";
    {
        // The inner block closes the stream, so the bytes are on disk before gpsdecode opens the
        // file.
        std::ofstream f(in, std::ios::binary);
        for (const auto& fr : frames) f.write(reinterpret_cast<const char*>(fr.data()), fr.size());
    }
    std::string cmd = std::string(kGpsdecode) + " -j < " + in + " > " + out + " 2>/dev/null";
    int rc = system(cmd.c_str());
    std::vector<std::string> lines;
    // A non-zero exit status leaves `lines` empty, which the callers catch by comparing the line
    // count with the frame count.
    if (rc == 0) {
        std::ifstream f(out);
        for (std::string l; std::getline(f, l);)
            if (!l.empty()) lines.push_back(l);
    }
    // rmdir removes an empty directory only, so both files have to go first.
    remove(in.c_str());
    remove(out.c_str());
    rmdir(dir);
    return lines;
}

class Rtcm3Gpsdecode : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so machines without the tool report these
        // tests as skipped, not failed.
        if (access(kGpsdecode, X_OK) != 0) GTEST_SKIP() << "gpsdecode not installed";
        out->stationId = 1234;
        out->epochTime = testEpoch();
    }
    // googletest builds a new fixture for each test, so lock times and sent marks do not carry
    // over from one test to another.
    RtcmRecord out;
};

TEST_F(Rtcm3Gpsdecode, StationAntennaReceiverAndBiasMessages) {
    StationInfo& st = out->station;
    // The fifth decimal tells rounding from flooring at the 0.1 mm step of the message:
    // -2148744.12344 must become .1234 where floor gives .1235, and 4426641.56786 must become
    // .5679 where floor gives .5678.
    const double pos[3] = {-2148744.12344, 4426641.56786, -4044655.98764};  // round, not floor
    for (int i = 0; i < 3; i++) st.referencePosition[i] = pos[i];
    st.antennaHeight = 1.2345;
    strcpy(st.antennaDescriptor, "TRM59800.00     SCIS");
    strcpy(st.antennaSerial, "ANT12345");
    strcpy(st.receiverType, "KAVEX Q7");
    strcpy(st.receiverFirmware, "01020304");
    strcpy(st.receiverSerial, "RX999");
    st.antennaSetupId = 3;
    st.gloCodePhaseAligned = 1;
    st.gloCodePhaseBias[0] = 1.24;
    const int types[] = {1005, 1006, 1007, 1008, 1033, 1230};
    std::vector<std::vector<uint8_t>> frames;
    for (int t : types) frames.push_back(generated(out.get(), t));
    auto lines = gpsdecode(frames);
    ASSERT_EQ(lines.size(), frames.size());
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& j = lines[i];
        SCOPED_TRACE(j);
        EXPECT_EQ(num(j, "type"), types[i]);
        EXPECT_EQ(num(j, "station_id"), 1234);
        // The cases fall through from the larger message to the smaller one it contains: 1006 is
        // 1005 plus a height, 1033 has the fields of 1008 plus the receiver, and 1008 those of
        // 1007 plus a serial number.
        switch (types[i]) {
            case 1006:
                EXPECT_NEAR(num(j, "h"), 1.2345, 1e-9);
                [[fallthrough]];
            case 1005:
                EXPECT_NEAR(num(j, "x"), -2148744.1234, 1e-9);
                EXPECT_NEAR(num(j, "y"), 4426641.5679, 1e-9);
                EXPECT_NEAR(num(j, "z"), -4044655.9876, 1e-9);
                EXPECT_EQ(field(j, "sro"), "true");
                // Searched as raw text because field() would stop at the comma inside the array.
                EXPECT_NE(j.find("\"system\":[\"GPS\",\"GLONASS\"]"), std::string::npos);
                break;
            case 1033:
                EXPECT_EQ(field(j, "receiver"), "KAVEX Q7");
                EXPECT_EQ(field(j, "firmware"), "01020304");
                [[fallthrough]];
            case 1008:
                EXPECT_EQ(field(j, "serial"), "ANT12345");
                [[fallthrough]];
            case 1007:
                EXPECT_EQ(field(j, "desc"), "TRM59800.00     SCIS");
                EXPECT_EQ(num(j, "setup_id"), 3);
                break;
            case 1230:
                EXPECT_EQ(field(j, "ind"), "1");
                break;
        }
    }
}

TEST_F(Rtcm3Gpsdecode, LegacyObservations) {
    GnssTime t = out->epochTime;
    ObsData g{};
    g.time = t;
    g.sat = 5;
    // Worked through: 70 whole milliseconds are 20985472.06 m, which leaves 14651.396 m, sent in
    // steps of 0.02 m as 14651.40. For GLONASS the unit is twice as long, so the ambiguity is 35
    // with the same remainder.
    g.range[0] = 21000123.456;
    g.range[1] = g.range[0] - 3.2;  // printed unsigned by gpsdecode
    g.phase[0] = g.range[0] / kLam1 + 12.3;
    g.phase[1] = g.range[0] / kLam2 + 7.7;
    g.code[0] = obs2code("1C", nullptr);
    g.code[1] = obs2code("2W", nullptr);
    g.snr[0] = 180;
    // 161 is 40.25 dB-Hz, a value that a field of whole dB could not carry.
    g.snr[1] = 161;
    ObsData r = g;  // GLONASS slot 3, channel -4
    r.sat = static_cast<uint8_t>(satno(SYS_GLO, 3));
    // Channel -4 puts the carriers at 1599.75 MHz and 1244.25 MHz.
    const double gl1 = 299792458.0 / (1602e6 - 4 * 562.5e3), gl2 = 299792458.0 / (1246e6 - 4 * 437.5e3);
    r.range[1] = r.range[0] + 4.4;
    r.phase[0] = r.range[0] / gl1 + 5.5;
    r.phase[1] = r.range[0] / gl2 - 6.25;
    r.code[0] = obs2code("1P", nullptr);
    r.code[1] = obs2code("2P", nullptr);
    // The encoder takes the frequency channel from the ephemeris of slot 3, at index 2. The phases
    // above assume the same -4, so the two must be changed together.
    out->navigation.geph[2].sat = r.sat;
    out->navigation.geph[2].frequency = -4;
    out->observations.data[0] = g;
    out->observations.data[1] = r;
    out->observations.count = 2;
    // Between 168 s and 360 s the indicator i stands for 8 i - 408 seconds, so 200 s gives (200 +
    // 408) / 8 = 76.
    out->lockStartTime[4][0] = timeadd(t, -200.0);  // indicator 76 (printed 204)
    out->lockStartTime[4][1] = timeadd(t, -20.0);
    out->lockStartTime[r.sat - 1][0] = timeadd(t, -100.0);  // 55
    // In the 16-second row, (500 + 1176) / 16 = 104.75, which is cut to 104.
    out->lockStartTime[r.sat - 1][1] = timeadd(t, -500.0);  // 104
    auto lines = gpsdecode({generated(out.get(), 1004), generated(out.get(), 1012)});
    ASSERT_EQ(lines.size(), 2u);

    // Expected values for each line: the satellite number within its system, code indicators and
    // lock values, the latter with the extra 128 where the indicator is 64 or more. Channel -4 is
    // expected as 4294967292.
    struct Expect {
        const ObsData* o;
        double unit, lam1, lam2;
        int ident, ind1, ind2, lock1, lock2;
        long channel;
    } ex[] = {{&g, kCms, kLam1, kLam2, 5, 0, 3, 76 + 128, 20, 0},
              {&r, 2 * kCms, gl1, gl2, 3, 1, 1, 55, 104 + 128, static_cast<long>(static_cast<uint32_t>(-4))}};
    for (int i = 0; i < 2; i++) {
        const std::string& j = lines[i];
        const Expect& e = ex[i];
        SCOPED_TRACE(j);
        EXPECT_EQ(num(j, "type"), i == 0 ? 1004 : 1012);
        EXPECT_EQ(num(j, "station_id"), 1234);
        double tow = time2gpst(t, nullptr);
        // 1012 carries GLONASS time of day, which is UTC plus 3 hours (10,800 s) taken modulo one
        // day; 1004 carries GPS time of week.
        if (i == 1) tow = std::fmod(time2gpst(timeadd(gpst2utc(t), 10800.0), nullptr), 86400.0);
        EXPECT_EQ(num(j, "tow"), std::round(tow * 1000.0));
        EXPECT_EQ(num(j, "ident"), e.ident);
        if (i == 1) {
            EXPECT_EQ(std::stol(field(j, "channel")), e.channel);
        }
        double amb = std::floor(e.o->range[0] / e.unit);
        double pr1 = std::round((e.o->range[0] - amb * e.unit) / 0.02) * 0.02;
        // The L2 range and both phases are sent relative to this rounded L1 range. Using the true
        // range instead would shift the expected phase by 0.004 m, far beyond the tolerance of
        // 0.0003 m.
        double pr1c = pr1 + amb * e.unit;
        EXPECT_EQ(num(j, "amb", "\"L1\""), amb);
        EXPECT_NEAR(num(j, "prange", "\"L1\""), pr1, 0.006);
        EXPECT_EQ(num(j, "ind", "\"L1\""), e.ind1);
        EXPECT_NEAR(num(j, "delta", "\"L1\""), (e.o->phase[0] - pr1c / e.lam1) * e.lam1, 0.0003);
        EXPECT_EQ(num(j, "lockt", "\"L1\""), e.lock1);
        EXPECT_EQ(num(j, "CNR", "\"L1\""), e.o->snr[0] * 0.25);
        double d21 = e.o->range[1] - pr1c;
        // The difference for GPS is -3.204 m. As an unsigned 14-bit count of 0.02 m it wraps by
        // 327.68 m and is printed near 324.48.
        EXPECT_NEAR(num(j, "prange", "\"L2\""), d21 < 0 ? 16384 * 0.02 + d21 : d21, 0.011);
        EXPECT_EQ(num(j, "ind", "\"L2\""), e.ind2);
        EXPECT_NEAR(num(j, "delta", "\"L2\""), (e.o->phase[1] - pr1c / e.lam2) * e.lam2, 0.0003);
        EXPECT_EQ(num(j, "lockt", "\"L2\""), e.lock2);
        EXPECT_EQ(num(j, "CNR", "\"L2\""), e.o->snr[1] * 0.25);
    }
}

// gpsdecode prints MSM, SSR and the receiver's own 1104 only as raw bytes: framing, length and number.
TEST_F(Rtcm3Gpsdecode, MsmSsrAndOwnBeidouFraming) {
    GnssTime t = out->epochTime;
    const struct {
        int sys, prn;
        const char* c1;
        const char* c2;
    } sats[] = {{SYS_GPS, 5, "1C", "2W"}, {SYS_GLO, 3, "1C", "2P"},   {SYS_GAL, 11, "1X", "7X"},
                {SYS_CMP, 9, "2I", "7I"}, {SYS_QZS, 195, "1C", "2L"}, {SYS_SBS, 126, "1C", "5I"}};
    int n = 0;
    for (const auto& s : sats) {
        ObsData& o = out->observations.data[n++];
        o = ObsData{};
        o.time = t;
        o.sat = static_cast<uint8_t>(satno(s.sys, s.prn));
        o.code[0] = obs2code(s.c1, nullptr);
        o.code[1] = obs2code(s.c2, nullptr);
        o.range[0] = o.range[1] = 2.2e7 + s.prn * 1000.0;
        out->ssrCorrections[o.sat - 1].updated = 1;
    }
    out->observations.count = n;
    const int types[] = {1074, 1077, 1086, 1095, 1124, 1117, 1104, 2104, 1057, 1060, 1242, 2065};
    std::vector<std::vector<uint8_t>> frames;
    for (int type : types) frames.push_back(generated(out.get(), type));
    auto lines = gpsdecode(frames);
    ASSERT_EQ(lines.size(), frames.size());
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& j = lines[i];
        SCOPED_TRACE(j.substr(0, 80));
        // 2104 is a request number of our encoder; the frame it produces bears the number 1104.
        EXPECT_EQ(num(j, "type"), types[i] == 2104 ? 1104 : types[i]);
        // The length field counts the payload alone, without the 3 header and 3 checksum bytes.
        EXPECT_EQ(num(j, "length"), frames[i].size() - 6);
    }
}

}  // namespace
