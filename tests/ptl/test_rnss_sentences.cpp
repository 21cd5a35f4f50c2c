// Sentence builders: golden sentences of known epochs, the conventions' edge
// cases, and independent parsers (pynmeagps, pynmea2, crcmod, PROJ's cct,
// numpy) over what the builders write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "gnss/satno.h"
#include "rnss_fixture.h"
#include "run_command.h"
#include "temp_dir.h"

using namespace rnss_test;

namespace {

using Builder = int (*)(const SolutionRecord*, char*, int);

// The builders depend on process-wide state: the context handed out by the provider, the talker,
// and histories kept from one epoch to the next. The fixture sets all three before a test and
// drops the provider after it, so a test may change them freely. Build splits the output into
// checked sentence bodies, and One reduces that to a single string for comparison.
class Sentences : public ::testing::Test {
  protected:
    void SetUp() override {
        Ctx() = RnssContext{};
        // With state 1 instead of 3, RMC leaves its time and date empty, as a later test shows.
        Ctx().timeLoadState = 3;
        // The limit, in metres, that EnuMeans works around: a baseline moved by 0.05 keeps the
        // running means and one moved by 0.2 restarts them.
        Ctx().enuResetThreshold = 0.1;
        PtlRnss_SetContextProvider(Provide);
        PtlRnssPackage_SetNMEATALKERID(1);
        // Clears what earlier epochs left behind, such as the last RMC course, the ENU means and
        // the previous HPD velocity. Otherwise results would depend on the order of the tests.
        PtlRnss_ResetHistories();
    }
    void TearDown() override {
        PtlRnss_SetContextProvider(nullptr);
        PtlRnssPackage_SetNMEATALKERID(1);
    }
    // The sentences a builder writes for a scene, each without its (checked) tail.
    std::vector<std::string> Build(Builder b, const Scene& s) {
        auto rec = Make(s);
        return Build(b, *rec);
    }
    std::vector<std::string> Build(Builder b, const SolutionRecord& rec) {
        static char out[16384];
        // The buffer is filled with a non-zero byte so that a builder counting on zeroed memory,
        // or returning too large a length, leaves visible garbage.
        std::memset(out, 0x55, sizeof out);
        const int n = b(&rec, out, sizeof out);
        std::vector<std::string> v;
        for (const std::string& line : Lines(out, n)) v.push_back(Body(line));
        return v;
    }
    std::string One(Builder b, const Scene& s) {
        auto v = Build(b, s);
        // Any other number of sentences returns a text such as "lines: 2", which fails the
        // caller's comparison with a readable message instead of indexing an empty vector.
        return v.size() == 1 ? v[0] : "lines: " + std::to_string(v.size());
    }
};

// ---- golden sentences ----

struct Golden {
    const char* name;
    Builder builder;
    // Edits a default scene, so a row states just what differs from the common epoch of 5 March
    // 2024, 12:34:56.78, at 31.5 N 121.25 E.
    std::function<void(Scene&)> scene;
    // The talker index, from 0 for GN to 6 for GI. Some sentences ignore it or fall back to GN.
    int talker;
    const char* expected;
};

TEST_F(Sentences, GoldenTable) {
    // The order of the RMC rows matters, because the last course survives from row to row. At 0.19
    // m/s no course is taken, so the first row prints 0.0; at 0.2 m/s east it becomes 90.0, which
    // the later slow rows keep. Times are rounded to hundredths before they are split, so 59.996 s
    // moves to 12:35:00.00 and, on 29 February at midnight, to 1 March.
    const Golden rows[] = {
        {"gga fixed", PtlRnssPackage_GGA, [](Scene&) {}, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"gga none", PtlRnssPackage_GGA, [](Scene& s) { s.status = 0; }, 1, "$GPGGA,,,,,,,,,,,,,,"},
        {"gga float", PtlRnssPackage_GGA, [](Scene& s) { s.status = 2; }, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,5,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"gga south west", PtlRnssPackage_GGA,
         [](Scene& s) {
             // The sign goes into the letter and the rest into degrees and minutes: 33.25 is 33
             // degrees 15 minutes S, and 70.5 is 070 degrees 30 minutes W.
             s.lat = -33.25;
             s.lon = -70.5;
             s.status = 5;
         },
         1, "$GPGGA,123456.78,3315.0000000,S,07030.0000000,W,1,12,0.8,20.000,M,0.000,M,,"},
        // Only a differential solution fills the age and station.
        {"gga dgps", PtlRnssPackage_GGA, [](Scene& s) { s.status = 4; }, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,2,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"gga ppp", PtlRnssPackage_GGA, [](Scene& s) { s.status = 6; }, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,3,12,0.8,20.000,M,0.000,M,,"},
        {"gga 59.994", PtlRnssPackage_GGA, [](Scene& s) { s.time = Utc(2024, 3, 5, 12, 34, 59.994); }, 1,
         "$GPGGA,123459.99,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"gga 59.996", PtlRnssPackage_GGA, [](Scene& s) { s.time = Utc(2024, 3, 5, 12, 34, 59.996); }, 1,
         "$GPGGA,123500.00,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"gga age 1000.5", PtlRnssPackage_GGA, [](Scene& s) { s.age = 1000.5f; }, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,0.000,0000"},
        {"gga age 999", PtlRnssPackage_GGA, [](Scene& s) { s.age = 999.0f; }, 1,
         "$GPGGA,123456.78,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,999.000,0000"},
        {"gga GQ", PtlRnssPackage_GGA, [](Scene&) {}, 5,
         "$GQGGA,123456.78,3130.0000000,N,12115.0000000,E,4,12,0.8,20.000,M,0.000,M,1.500,0000"},
        {"rmc no course yet", PtlRnssPackage_RMC, [](Scene& s) { s.vn = 0.19; }, 1,
         "$GPRMC,123456.78,A,3130.0000000,N,12115.0000000,E,0.369, 0.0,050324,0.0,E,D"},
        {"rmc east 0.2", PtlRnssPackage_RMC, [](Scene& s) { s.ve = 0.2; }, 1,
         "$GPRMC,123456.78,A,3130.0000000,N,12115.0000000,E,0.389,90.0,050324,0.0,E,D"},
        {"rmc north 0.19 keeps the course", PtlRnssPackage_RMC, [](Scene& s) { s.vn = 0.19; }, 1,
         "$GPRMC,123456.78,A,3130.0000000,N,12115.0000000,E,0.369,90.0,050324,0.0,E,D"},
        {"rmc none", PtlRnssPackage_RMC, [](Scene& s) { s.status = 0; }, 1,
         "$GPRMC,123456.78,V,,,,,,,050324,,,N"},
        {"rmc float GI", PtlRnssPackage_RMC, [](Scene& s) { s.status = 2; }, 6,
         "$GIRMC,123456.78,A,3130.0000000,N,12115.0000000,E,0.000,90.0,050324,0.0,E,F"},
        {"zda", PtlRnssPackage_ZDA, [](Scene&) {}, 1, "$GPZDA,123456.78,05,03,2024,-8,0"},
        {"zda midnight", PtlRnssPackage_ZDA, [](Scene& s) { s.time = Utc(2024, 2, 29, 23, 59, 59.996); }, 0,
         "$GNZDA,000000.00,01,03,2024,-8,0"},
        {"dop", PtlRnssPackage_DOP, [](Scene&) {}, 3, "$GLDOP,123456.78,1.20,0.80,0.90,1.06,1.60"},
        {"vtg", PtlRnssPackage_VTG,
         [](Scene& s) {
             // Equal east and north speeds give 45 degrees and 1.41421 m/s, which is 5.091 km/h or
             // 2.749 knots.
             s.ve = 1.0;
             s.vn = 1.0;
         },
         1, "$GPVTG,45.000,T,45.000,M,2.749,N,5.091,K,D"},
        {"vtg GA dead reckoning", PtlRnssPackage_VTG, [](Scene& s) { s.status = 7; }, 4,
         "$GAVTG,0.000,T,0.000,M,0.000,N,0.000,K,E"},
        {"vtg GQ head is GN", PtlRnssPackage_VTG, [](Scene& s) { s.status = 5; }, 5,
         "$GNVTG,0.000,T,0.000,M,0.000,N,0.000,K,A"},
        {"gst dead reckoning", PtlRnssPackage_GST, [](Scene& s) { s.status = 7; }, 2,
         "$BDGST,123456.78,0.00,0.00,0.00,0.0000,0.00,0.00,0.00"},
        {"hdt 2 m", PtlRnssPackage_HDT, [](Scene&) {}, 1, "$GPHDT,30.000000,T"},
        {"hdt 0.1 m", PtlRnssPackage_HDT, [](Scene& s) { s.blLength = 0.0999999; }, 1, "$GPHDT,0.000000,T"},
        {"hdt 0.1001 m", PtlRnssPackage_HDT, [](Scene& s) { s.blLength = 0.1001; }, 1, "$GPHDT,30.000000,T"},
        {"hdt 0 m", PtlRnssPackage_HDT, [](Scene& s) { s.blLength = 0.0; }, 1, "$GPHDT,0.000000,T"},
        {"avr 123.4", PtlRnssPackage_AVR,
         [](Scene& s) {
             // AVR writes its angles times ten and leaves the length alone: 123.4 becomes 1234, -2
             // becomes -20, and the 2 m baseline stays 2.
             s.blHeading = 123.4;
             s.blPitch = -2.0;
         },
         1, "$GPAVR,1234.000000,-20.000000,2.000000,1,10"},
        {"dhv", PtlRnssPackage_DHV, [](Scene&) {}, 4,
         "$GNDHV,000000.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,"},
        {"spi", PtlRnssPackage_SPI, [](Scene&) {}, 2,
         "$BDSPI,000000.00,0000.0000000,,00000.0000000,,0.0000,+0.0000,+0.0000,EHT+0.000,M,0.000,M,"
         "0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0,00,0.0"},
        {"bas", PtlRnssPackage_BAS, [](Scene&) {}, 1, "$BDBAS,0.000000000,0.000000000,0.000000"},
        {"ntr single", PtlRnssPackage_NTR, [](Scene& s) { s.status = 5; }, 1,
         "$GPNTR,123456.78,1,0.000,0.000,0.000,0.000,0000"},
        {"atr single", PtlRnssPackage_ATR, [](Scene& s) { s.status = 5; }, 1,
         "$GPATR,123456.78,1,2.000,0.000,0.000,0.000,4,30.00,5.00,"},
        {"tra", PtlRnssPackage_TRA, [](Scene&) {}, 3, "$GLTRA,123456.78,30.00,5.00,0.00,4,10,1.50,0000"},
        {"hpr", PtlRnssPackage_PSATHPR, [](Scene&) {}, 0, "$PSAT,HPR,123456.78,30.000,5.000,0.0,N"},
        {"ptnl avr pitch -1.5", PtlRnssPackage_PTNLAVR, [](Scene& s) { s.blPitch = -1.5; }, 0,
         "$PTNL,AVR,123456.78,+30.0000,Yaw,-1.5000,Tilt,,,2.000,3,1.2,10"},
        {"pjk sbas", PtlRnssPackage_PTNLPJK, [](Scene& s) { s.status = 3; }, 0,
         "$PTNL,PJK,123456.78,030524,+0.000,N,+0.000,E,0,12,0.800,EHT+0.000,M"},
    };
    for (const Golden& g : rows) {
        SCOPED_TRACE(g.name);
        Scene s;
        g.scene(s);
        // The talker is set just before the build and carries over to whatever is built next, so
        // each row sets its own.
        PtlRnssPackage_SetNMEATALKERID(g.talker);
        EXPECT_EQ(One(g.builder, s), g.expected);
    }
}

TEST_F(Sentences, RmcWithoutReceiverTimeAndGstDeviations) {
    // Before the receiver time is set the time and date fields are empty, solution or not.
    Ctx().timeLoadState = 1;
    // "%4.1f" pads the course of the live RMC to four characters.
    EXPECT_EQ(One(PtlRnssPackage_RMC, Scene{}),
              "$GPRMC,,A,3130.0000000,N,12115.0000000,E,0.000, 0.0,,0.0,E,D");
    // Without a solution the position, speed and course go empty too, and the mode letter becomes
    // N.
    Scene none;
    none.status = 0;
    EXPECT_EQ(One(PtlRnssPackage_RMC, none), "$GPRMC,,V,,,,,,,,,,N");
    // An isotropic covariance keeps its deviations in east, north and up.
    Scene s;
    auto rec = Make(s);
    // Equal variances of 0.04 on the three axes look the same in any rotated frame, so every
    // deviation is 0.20. The ellipse is then a circle, whose azimuth is written as 0.
    for (int i = 0; i < 3; ++i) rec->pos.sol.qr[i] = 0.04f;
    // RMS: the range deviation behind the covariance, sqrt(0.12) / PDOP 1.2.
    EXPECT_EQ(Build(PtlRnssPackage_GST, *rec),
              std::vector<std::string>{"$GPGST,123456.78,0.29,0.20,0.20,0.0000,0.20,0.20,0.20"});
    // At 31.5 N cos2(lat) is 0.727 and sin2(lat) is 0.273. The north variance is 0.04 x 0.273 +
    // 0.09 x 0.727 = 0.0764, a deviation of 0.28; the up variance is 0.0537, a deviation of 0.23.
    rec->pos.sol.qr[2] = 0.09f;  // z: partly up at 31.5 N
    const std::string gst = Build(PtlRnssPackage_GST, *rec)[0];
    // sqrt(0.17) / 1.2; z leans north: the major axis points north (0.28), east
    // keeps 0.20, up sqrt(0.04 cos2(lat) + 0.09 sin2(lat))
    EXPECT_EQ(gst, "$GPGST,123456.78,0.34,0.28,0.20,0.0000,0.28,0.20,0.23");
}

// The error ellipse against numpy's eigen-decomposition of the north/east
// covariance: semi-axes from the eigenvalues, the major axis' azimuth from true
// north in [0, 180).
TEST_F(Sentences, GstErrorEllipseFromTheHorizontalCovariance) {
    // ECEF covariances xx, yy, zz, xy, yz, zx (exact in float).
    const float kCovariances[][6] = {
        {4.0f, 1.0f, 2.25f, 1.5f, -0.5f, 0.75f},
        {1.0f, 4.0f, 2.25f, -1.5f, 0.5f, -0.25f},
        {0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.125f},
    };
    for (const auto& q : kCovariances) {
        Scene s;
        auto rec = Make(s);
        for (int i = 0; i < 6; ++i) rec->pos.sol.qr[i] = q[i];
        const std::string gst = Build(PtlRnssPackage_GST, *rec)[0];
        std::vector<double> f;
        // The head is cut off first, so f[0] is the time, f[1] the RMS, f[2] and f[3] the
        // semi-axes and f[4] the azimuth, followed by three deviations: eight fields in all.
        std::stringstream ss(gst.substr(gst.find(',') + 1));
        for (std::string x; std::getline(ss, x, ',');) f.push_back(std::atof(x.c_str()));
        ASSERT_EQ(f.size(), 8u) << gst;
        char py[1024];
        // The script rebuilds the symmetric ECEF matrix from its six numbers and turns it with E,
        // whose rows are east, north and up. H is ordered north first, so arctan2 of the second
        // over the first component is an azimuth from north. eigh sorts eigenvalues upwards, which
        // makes index 1 the major axis. Percent signs meant for Python are doubled because
        // snprintf reads this string first.
        std::snprintf(
            py, sizeof py,
            "/usr/bin/python3 -c \"import numpy as n;p=n.radians(%.10f);l=n.radians(%.10f);"
            "q=[%.9g,%.9g,%.9g,%.9g,%.9g,%.9g];"
            "P=n.array([[q[0],q[3],q[5]],[q[3],q[1],q[4]],[q[5],q[4],q[2]]]);"
            "E=n.array([[-n.sin(l),n.cos(l),0],[-n.sin(p)*n.cos(l),-n.sin(p)*n.sin(l),n.cos(p)],"
            "[n.cos(p)*n.cos(l),n.cos(p)*n.sin(l),n.sin(p)]]);Q=E@P@E.T;"
            "H=n.array([[Q[1,1],Q[1,0]],[Q[0,1],Q[0,0]]]);w,v=n.linalg.eigh(H);"
            "a=n.degrees(n.arctan2(v[1,1],v[0,1]))%%180;"
            "print('%%.6f %%.6f %%.6f %%.6f'%%(n.sqrt(n.trace(P))/%.10f,n.sqrt(w[1]),n.sqrt(w[0]),a))\"",
            s.lat, s.lon, q[0], q[1], q[2], q[3], q[4], q[5], s.dop[1]);
        const auto lines = commandLines(py);
        // No output means that the interpreter or numpy failed, so the command is shown.
        ASSERT_FALSE(lines.empty()) << py;
        double rms = 0, major = 0, minor = 0, azimuth = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "%lf %lf %lf %lf", &rms, &major, &minor, &azimuth), 4)
            << lines[0];
        SCOPED_TRACE(gst);
        // The sentence has two decimals, which allows 0.005 of rounding; the tolerance adds a
        // little for the last digit.
        EXPECT_NEAR(f[1], rms, 0.0051);
        EXPECT_NEAR(f[2], major, 0.0051);
        EXPECT_NEAR(f[3], minor, 0.0051);
        EXPECT_GE(f[2], f[3]);
        // The azimuth of an axis is taken modulo 180 degrees.
        const double d = std::fmod(std::fabs(f[4] - azimuth), 180.0);
        // Taking the smaller way round keeps directions near north together: 179.999 and 0.001
        // differ by 0.002, not by 179.998.
        EXPECT_LT(std::min(d, 180.0 - d), 0.0051);
    }
}

TEST_F(Sentences, TalkerHeads) {
    // The three tables hold the three ways a talker becomes a head: GGA and ZDA know all seven,
    // VTG falls back to GN for 5 and 6, and GSI does so for 4 as well.
    const char* direct[7] = {"$GNGGA", "$GPGGA", "$BDGGA", "$GLGGA", "$GAGGA", "$GQGGA", "$GIGGA"};
    const char* field[7] = {"$GNVTG", "$GPVTG", "$BDVTG", "$GLVTG", "$GAVTG", "$GNVTG", "$GNVTG"};
    const char* noGalileo[7] = {"$GNGSI", "$GPGSI", "$BDGSI", "$GLGSI", "$GNGSI", "$GNGSI", "$GNGSI"};
    Scene s;
    for (int t = 0; t < 7; ++t) {
        EXPECT_EQ(PtlRnssPackage_SetNMEATALKERID(t), t);
        EXPECT_EQ(PtkRnssPackage_GetNMEATALKERID(), t);
        EXPECT_EQ(One(PtlRnssPackage_GGA, s).substr(0, 6), direct[t]);
        EXPECT_EQ(One(PtlRnssPackage_ZDA, s).substr(0, 6), std::string(direct[t]).substr(0, 3) + "ZDA");
        EXPECT_EQ(One(PtlRnssPackage_VTG, s).substr(0, 6), field[t]);
        EXPECT_EQ(One(PtlRnssPackage_GSI, s).substr(0, 6), noGalileo[t]);
    }
    // This table runs the other way from the NMEA quality map: the index is the quality in the
    // sentence and the value is the solution status. Quality 4 gives status 1 and quality 1 gives
    // status 5, while 7 to 9 have no status and give 0.
    const int* q = PtkRnssPackage_GetSOLQNMEA();
    const int expected[10] = {0, 5, 4, 6, 1, 2, 7, 0, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], expected[i]);
}

TEST_F(Sentences, QualityMaps) {
    // status:            0  1  2  3  4  5  6  7
    const int nmea[8] = {0, 4, 5, 0, 2, 1, 3, 6};
    const int ori[8] = {0, 4, 5, 0, 0, 1, 0, 0};
    const int pjk[8] = {0, 3, 4, 0, 2, 1, 0, 6};
    const int ksxt[8] = {0, 3, 2, 0, 1, 1, 0, 0};
    const int avr[8] = {0, 3, 2, 0, 4, 0, 0, 0};
    const int ins[8] = {0, 4, 5, 0, 2, 1, 3, 0};
    for (int st = 0; st < 8; ++st) {
        EXPECT_EQ(RnssQualityNmea(st), nmea[st]);
        EXPECT_EQ(RnssQualityOri(st), ori[st]);
        EXPECT_EQ(RnssQualityPjk(st), pjk[st]);
        EXPECT_EQ(RnssQualityKsxt(st), ksxt[st]);
        EXPECT_EQ(RnssQualityPtnlAvr(st), avr[st]);
        EXPECT_EQ(RnssQualityIns(st), ins[st]);
        Scene s;
        s.status = st;
        const std::string gga = One(PtlRnssPackage_GGA, s);
        // An empty GGA has no E field to look behind: find would return npos, and adding 3 would
        // wrap round to position 2.
        if (st == 0) continue;
        EXPECT_EQ(gga.substr(gga.find(",E,") + 3, 1), std::to_string(nmea[st])) << st;
    }
    // A status outside 0 to 7 is mapped to 0 instead of being used as an index.
    EXPECT_EQ(RnssQualityNmea(8), 0);
    EXPECT_EQ(RnssQualityNmea(-1), 0);
}

// ---- attitude and offsets ----

TEST_F(Sentences, OffsetRules) {
    struct Row {
        // In degrees: the two configured offsets, the heading and pitch before, and the heading
        // and pitch expected after.
        double ho, po, h, p, eh, ep;
    };
    // Folding a pitch past 90 leaves the heading where it was: 80 + 20 = 100 becomes 80 while the
    // heading stays 10.
    const Row rows[] = {
        {0.00005, -0.00005, 10, 20, 10, 20},  // both offsets within 1e-4: unchanged
        {-180, 5, 10, 20, 190, -20},          // -180: pitch negated, pitch offset ignored
        {180.00005, 0, 10, 20, 190.00005, -20},
        {0, 20, 10, 80, 10, 80},   // 100 folded to 180 - 100
        {20, 0, 350, 0, 10, 0},    // 370 wraps to 10
        {-20, 0, 10, 0, 350, 0},   // -10 wraps to 350
        {0, -30, 0, -80, 0, -70},  // -110 folded to -180 + 110
        {1, 0, 359.5, 0, 0.5, 0},
    };
    for (const Row& r : rows) {
        Ctx().headingOffset = r.ho;
        Ctx().pitchOffset = r.po;
        // The call changes its arguments in place, so the row's values are copied first.
        double h = r.h, p = r.p;
        PtlRnssPackage_UpdateOffset(&h, &p, nullptr);
        EXPECT_NEAR(h, r.eh, 1e-9) << r.ho << " " << r.po << " " << r.h << " " << r.p;
        EXPECT_NEAR(p, r.ep, 1e-9) << r.ho << " " << r.po << " " << r.h << " " << r.p;
    }
    // A vector is turned to the new heading and pitch, keeping its length.
    Ctx().headingOffset = 90;
    Ctx().pitchOffset = 0;
    // The vector holds east, north and up. Two metres north at heading 0 become two metres east
    // once the heading is 90.
    double h = 0, p = 0, v[3] = {0, 2, 0};
    PtlRnssPackage_UpdateOffset(&h, &p, v);
    EXPECT_NEAR(v[0], 2, 1e-12);
    EXPECT_NEAR(v[1], 0, 1e-12);
    EXPECT_NEAR(v[2], 0, 1e-12);
}

TEST_F(Sentences, BaselineAndOffsetsInSentences) {
    Scene s;
    s.blHeading = 350;
    // The sum 350 + 20 wraps to 10, and the pitch in TRA becomes 5 + 3 = 8.
    Ctx().headingOffset = 20;
    Ctx().pitchOffset = 3;
    EXPECT_EQ(One(PtlRnssPackage_HDT, s), "$GPHDT,10.000000,T");  // heading offset only
    EXPECT_EQ(One(PtlRnssPackage_TRA, s), "$GPTRA,123456.78,10.00,8.00,0.00,4,10,1.50,0000");
    // A baseline of 0.1 m or less: 0 whatever the offsets.
    s.blLength = 0.0999999;
    EXPECT_EQ(One(PtlRnssPackage_TRA, s), "$GPTRA,123456.78,0.00,0.00,0.00,4,10,1.50,0000");
    EXPECT_EQ(One(PtlRnssPackage_PSATHPR, s), "$PSAT,HPR,123456.78,0.000,0.000,0.0,N");
    // ORI: length and ECEF components as well.
    Ctx().headingOffset = 0;
    Ctx().pitchOffset = 0;
    s.blLength = 2.0;
    s.blHeading = 30;
    // The record is kept, and built from directly, because the expected components need its exact
    // coordinates.
    auto rec = Make(s);
    char expected[256];
    const double* a = rec->heading.sol.rr;
    const double* b = rec->heading.basePos;
    std::snprintf(expected, sizeof expected,
                  "$GPORI,123456.78,4,2.000000,030.000000,005.000000,%.6f,%.6f,%.6f", a[0] - b[0],
                  a[1] - b[1], a[2] - b[2]);
    auto v = Build(PtlRnssPackage_ORI, *rec);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], expected);
}

TEST_F(Sentences, MidpointShift) {
    Scene s;
    s.blLength = 2.0;
    // A level baseline of 2 m due east puts the midpoint 1 m east of the position, with latitude
    // and height practically unchanged.
    s.blHeading = 90;  // east
    s.blPitch = 0;
    auto rec = Make(s);
    SolutionBlock out{};
    // Statuses combined: 0 beats all, then 5, 4, 2; 1 only when both are 1.
    const int cases[][3] = {{1, 1, 1}, {1, 2, 2}, {2, 4, 4}, {5, 1, 5},
                            {0, 1, 0}, {1, 0, 0}, {6, 6, 0}, {1, 6, 0}};
    // Status 6 has no place in the ranking: paired with 1 or with itself it gives 0.
    for (const auto& c : cases) {
        rec->pos.sol.stat = static_cast<uint8_t>(c[0]);
        rec->heading.sol.stat = static_cast<uint8_t>(c[1]);
        GetMidSol(&rec->pos, &rec->heading, &out);
        EXPECT_EQ(out.sol.stat, c[2]) << c[0] << " " << c[1];
    }
    // A level baseline: the midpoint, whatever the distance.
    Ctx().shiftDistance = 1.5;
    GetMidSol(&rec->pos, &rec->heading, &out);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out.sol.rr[i], (rec->pos.sol.rr[i] + rec->heading.sol.rr[i]) / 2, 1e-6);
    // Baseline of no length or not finite: the position stays.
    Scene z = s;
    z.blLength = 0;
    auto zr = Make(z);
    // The statuses are still combined when the position is not moved: fixed and float give 2,
    // although no midpoint is taken.
    zr->heading.sol.stat = 2;
    GetMidSol(&zr->pos, &zr->heading, &out);
    EXPECT_EQ(out.sol.stat, 2);
    // Exact equality is right here, because the coordinates are to be copied and not computed
    // again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.sol.rr[i], zr->pos.sol.rr[i]);
    // A single coordinate that is not a number is enough to make the baseline unusable.
    zr->heading.secondRef[0] = NAN;
    GetMidSol(&zr->pos, &zr->heading, &out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.sol.rr[i], zr->pos.sol.rr[i]);
    // Switched on, GGA prints the shifted position: 1 m east at 31.5 N.
    Ctx().shiftToMid = 1;
    s.blPitch = 0;
    const std::string gga = One(PtlRnssPackage_GGA, s);
    // 1 m east at 31.5 N: 0.0006316 minutes of longitude.
    EXPECT_EQ(gga.substr(0, 46), "$GPGGA,123456.78,3130.0000000,N,12115.0006316,");
}

// ---- satellites ----

void SetSat(SolutionRecord* r, int sat, double elDeg, double azDeg, int snr, int valid = 1) {
    // Satellite numbers start at 1, so the entry is one lower. An entry keeps the system in byte
    // 0, the validity in byte 1, azimuth and elevation in radians as doubles at 8 and 16, and the
    // signal strength at 24 in quarters of a dB-Hz.
    uint8_t* e = r->satStatus[sat - 1];
    e[0] = static_cast<uint8_t>(satsys(sat, nullptr));
    e[1] = static_cast<uint8_t>(valid);
    const double az = azDeg * kD2R, el = elDeg * kD2R;
    // The azimuth comes first in the entry although the elevation comes first in the parameters.
    // The doubles are copied as bytes because the entry is a plain byte array.
    std::memcpy(e + 8, &az, 8);
    std::memcpy(e + 16, &el, 8);
    e[24] = static_cast<uint8_t>(snr);
}

TEST_F(Sentences, GsvGroupsAndPrns) {
    Scene s;
    auto rec = Make(s);
    // A negative azimuth is brought into 0 to 360: -30 is written as 330. The strength 4 x 31 =
    // 124 is written as 31.
    for (int sat = 1; sat <= 5; ++sat) SetSat(rec.get(), sat, 10.0 * sat, -30.0 * sat, 4 * (30 + sat));
    // SBAS satellites are listed in the GPS group with 87 taken off, so 133 appears as 46. It is
    // the sixth satellite there, which is why the group needs two lines.
    SetSat(rec.get(), satno(SYS_SBS, 133), 0.0, 200.0, 160);  // elevation 0: GSV lists it
    // GLONASS numbers are written with 64 added, so slot 1 appears as 65.
    SetSat(rec.get(), satno(SYS_GLO, 1), 45.0, 10.0, 180);
    SetSat(rec.get(), 198, 30.0, 10.0, 180);  // never listed
    // A master observation of a satellite the table does not hold.
    rec->nMaster = 1;
    rec->obs[0].sat = static_cast<uint8_t>(satno(SYS_CMP, 7));
    // The strength still comes out as 200 / 4 = 50, but elevation and azimuth are unknown and
    // print as 00 and 000.
    rec->obs[0].snr[0] = 200;
    auto v = Build(PtlRnssPackage_GSV, *rec);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], "$GPGSV,2,1,06,01,10,330,31,02,20,300,32,03,30,270,33,04,40,240,34");
    EXPECT_EQ(v[1], "$GPGSV,2,2,06,05,50,210,35,46,00,200,40,,,,,,,,");
    EXPECT_EQ(v[2], "$GLGSV,1,1,01,65,45,010,45,,,,,,,,,,,,");
    EXPECT_EQ(v[3], "$BDGSV,1,1,01,07,00,000,50,,,,,,,,,,,,");
    // GSV ignores the talker.
    PtlRnssPackage_SetNMEATALKERID(3);
    EXPECT_EQ(Build(PtlRnssPackage_GSV, *rec), v);
    // Nothing valid: one empty line.
    auto empty = Make(s);
    // The count is a single 0 here, where the lines with satellites use two digits.
    EXPECT_EQ(Build(PtlRnssPackage_GSV, *empty), std::vector<std::string>{"$GPGSV,1,1,0,,,,,,,,,,,,,,,,"});
}

TEST_F(Sentences, GsaGroupsByTalker) {
    Scene s;
    auto rec = Make(s);
    // Thirteen GPS satellites are one more than a sentence holds, so the last goes into a second
    // GPS sentence.
    for (int sat = 1; sat <= 13; ++sat) SetSat(rec.get(), sat, 20.0, 100.0, 160);
    SetSat(rec.get(), 14, 0.0, 100.0, 160);  // elevation 0: not listed
    SetSat(rec.get(), satno(SYS_GLO, 2), 20.0, 100.0, 160);
    SetSat(rec.get(), satno(SYS_CMP, 3), 20.0, 100.0, 160);
    // Talker 0 writes the systems one after another under GN; the last field tells them apart,
    // with 1 for GPS, 2 for GLONASS and 4 for BeiDou. The other talkers used below select one
    // system.
    PtlRnssPackage_SetNMEATALKERID(0);
    auto all = Build(PtlRnssPackage_GSA, *rec);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "$GNGSA,M,3,01,02,03,04,05,06,07,08,09,10,11,12,1.2,0.8,0.9,1");
    EXPECT_EQ(all[1], "$GNGSA,M,3,13,,,,,,,,,,,,1.2,0.8,0.9,1");
    EXPECT_EQ(all[2], "$GNGSA,M,3,66,,,,,,,,,,,,1.2,0.8,0.9,2");
    EXPECT_EQ(all[3], "$GNGSA,M,3,03,,,,,,,,,,,,1.2,0.8,0.9,4");
    PtlRnssPackage_SetNMEATALKERID(3);
    EXPECT_EQ(Build(PtlRnssPackage_GSA, *rec),
              std::vector<std::string>{"$GLGSA,M,3,66,,,,,,,,,,,,1.2,0.8,0.9,2"});
    PtlRnssPackage_SetNMEATALKERID(4);  // no Galileo satellite: nothing written
    EXPECT_TRUE(Build(PtlRnssPackage_GSA, *rec).empty());
    // Without a solution the satellites still in the table are ignored and one empty sentence with
    // fix mode 1 is written.
    rec->pos.sol.stat = 0;
    PtlRnssPackage_SetNMEATALKERID(1);
    EXPECT_EQ(Build(PtlRnssPackage_GSA, *rec), std::vector<std::string>{"$GPGSA,M,1,,,,,,,,,,,,,,,"});
}

// ---- histories and status words ----

TEST_F(Sentences, EnuMeans) {
    Scene s;
    // Reading a field builds a whole sentence, and that build feeds the means when the epoch is
    // new and fixed. The first read at a new time therefore changes state, and further reads at
    // the same time do not.
    auto field = [&](const Scene& sc, int k) {
        std::string line = One(PtlRnssPackage_ENU, sc);
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        return f.at(static_cast<size_t>(k));
    };
    // Field of window w (0 current, 1-5 the windows) and component c (0 e, 1 n, 2 u, 3 flag).
    auto at = [](int w, int c) { return 2 + 4 * w + c; };
    // A float solution prints its baseline but leaves the means untouched.
    s.status = 2;
    EXPECT_EQ(field(s, at(0, 0)), "299.9890");
    EXPECT_EQ(field(s, at(1, 0)), "0.0000");
    // 60 fixed epochs: the 60 window is full.
    s.status = 1;
    for (int i = 0; i < 59; ++i) {
        s.time = timeadd(Utc(2024, 3, 5, 12, 0, 0), i);
        // Called for its effect on the means; the text is not needed.
        field(s, 0);
    }
    // The sixtieth epoch fills the first window and sets its flag, while the next, longer window
    // stays unfilled.
    s.time = timeadd(Utc(2024, 3, 5, 12, 0, 0), 59);
    EXPECT_EQ(field(s, at(1, 3)), "1");
    EXPECT_EQ(field(s, at(2, 3)), "0");
    // Called again for the same epoch: no update (the windows keep their counts).
    EXPECT_EQ(field(s, at(1, 0)), "299.9890");
    // A new baseline 0.05 m away: a fading mean of weight 1/61 in the full window.
    s.time = timeadd(s.time, 1);
    // The step stays below the 0.1 m limit, so nothing restarts. In a full window of 60 it moves
    // the mean by about 0.05 / 61 = 0.0008 m.
    s.baseEnu[0] = 300.05;
    // This read feeds the new epoch; the one after it sees the updated mean without feeding it
    // twice.
    const double e0 = std::stod(field(s, at(0, 0)));
    const double full = std::stod(field(s, at(1, 0)));
    const double old = 299.98903;  // east of the first 60 epochs
    EXPECT_NEAR(full, e0 / 61 + old * 60 / 61, 2e-4);
    // 0.2 m away from the 86,400 mean: every window restarts with that baseline.
    s.time = timeadd(s.time, 1);
    // Now the step exceeds the limit. After the restart a window holds a single baseline, so its
    // mean equals the current value to the last digit and its flag is back to 0.
    s.baseEnu[0] = 300.25;
    const std::string cur = field(s, at(0, 0));
    for (int w = 1; w <= 5; ++w) {
        EXPECT_EQ(field(s, at(w, 0)), cur) << w;
        EXPECT_EQ(field(s, at(w, 3)), "0") << w;
    }
}

TEST_F(Sentences, HpdVelocityChangeAndFpdStatus) {
    Scene s;
    s.ve = 1.0;
    // The first epoch just leaves its velocity behind for the next one to be compared with.
    One(PtlRnssPackage_HPD, s);
    s.time = timeadd(s.time, 1.0);
    s.ve = 1.5;
    auto change = [&](const Scene& sc) {
        std::vector<double> f;
        std::stringstream ss(One(PtlRnssPackage_HPD, sc));
        for (std::string x; std::getline(ss, x, ',');) f.push_back(std::atof(x.c_str()));
        // Counted with the head as field 0, the velocity change is in fields 15 to 17. A shorter
        // sentence throws at this access instead of reading past the end.
        return std::vector<double>{f.at(15), f.at(16), f.at(17)};
    };
    auto d = change(s);  // 1 s later: the change, not divided by the time
    EXPECT_NEAR(d[0], 0.5, 1e-3);
    EXPECT_NEAR(d[1], 0.0, 1e-3);
    s.time = timeadd(s.time, 5.0);  // 5 s later: no change
    s.ve = 3.0;
    d = change(s);
    // The velocity did change by 1.5 m/s, but after a gap of 5 s the three fields are plain zeros.
    EXPECT_EQ(d, (std::vector<double>{0, 0, 0}));

    struct Row {
        int pos, hdg, word;
    };
    const Row rows[] = {{1, 0, 12}, {1, 2, 11}, {4, 1, 11}, {5, 2, 1},
                        {3, 5, 2},  {6, 1, 1},  {7, 1, 0},  {0, 1, 0}};
    for (const Row& r : rows) {
        Scene f;
        f.status = r.pos;
        f.hStatus = r.hdg;
        const std::string fpd = One(PtlRnssPackage_FPD, f);
        // The status word is the last field, so everything behind the last comma is taken, be it
        // one digit or two.
        EXPECT_EQ(fpd.substr(fpd.rfind(',') + 1), std::to_string(r.word)) << r.pos << " " << r.hdg;
    }
}

TEST_F(Sentences, GsiHemispheresAndKsxtFields) {
    Scene s;
    // A latitude of exactly 0 is written as S, so N needs a value above 0.
    s.lat = 0.0;
    std::string gsi = One(PtlRnssPackage_GSI, s);
    EXPECT_NE(gsi.find(",0000.00000000,S,"), std::string::npos) << gsi;
    s.lat = 10.0;
    s.lon = -1.0;
    gsi = One(PtlRnssPackage_GSI, s);
    EXPECT_NE(gsi.find(",N,00100.00000000,W,"), std::string::npos) << gsi;
    s.status = 3;  // NMEA quality 0: projection, height and geoid are 0
    gsi = One(PtlRnssPackage_GSI, s);
    EXPECT_NE(gsi.find(",W,0.000000,0.000000,0,12,0.90,0.00,M,0.00,M,1,0,0.00"), std::string::npos) << gsi;

    // KSXT: no time rounding, an empty roll, empty base baseline when single.
    Scene k;
    k.status = 5;
    // The GGA row with this same time prints 12:35:00.00; here the seconds are formatted without
    // being rounded first.
    k.time = Utc(2024, 3, 5, 12, 34, 59.996);
    auto rec = Make(k);
    char out[1024];
    // This output is not passed through Body because its tail differs: a star, eight CRC digits
    // and CR LF make 11 characters, where the other sentences have a two-digit checksum.
    const int n = PtlRnssPackage_KSXT(rec.get(), out, sizeof out);
    const std::string line(out, static_cast<size_t>(n));
    // Not moved to the next second: the seconds' decimals carry into 60.00.
    EXPECT_EQ(line.substr(0, 26), "$KSXT,20240305123460.00,12");
    EXPECT_NE(line.find(",5.00,0.00,0.000,,1,3,10,12,,,,0.000,0.000,0.000,1.5,0,*"), std::string::npos)
        << line;
    EXPECT_EQ(line.size() - line.rfind('*'), 11u);  // eight digits and CR LF
    // Course over ground from 0 to 360: westward is 270.
    k.ve = -10.0;
    auto west = Make(k);
    const int m = PtlRnssPackage_KSXT(west.get(), out, sizeof out);
    std::vector<std::string> f;
    std::string field;
    // The text after the last comma is not stored. With the head as f[0], the course is f[7] and
    // the speed f[8].
    for (char c : std::string(out, static_cast<size_t>(m))) {
        if (c == ',') {
            f.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    ASSERT_GT(f.size(), 8u);
    EXPECT_EQ(f[7], "270.00");
    EXPECT_EQ(f[8], "36.000");
}

TEST_F(Sentences, PjkHeightMode) {
    Scene s;
    // This mode writes the height under the label GHT and keeps its sign in front: +20.000 above
    // zero and -5.000 below.
    Ctx().projection.heightMode = 1;
    const std::string pjk = One(PtlRnssPackage_PTNLPJK, s);
    EXPECT_NE(pjk.find(",3,12,0.800,GHT+20.000,M"), std::string::npos) << pjk;
    s.height = -5.0;
    EXPECT_NE(One(PtlRnssPackage_PTNLPJK, s).find(",GHT-5.000,M"), std::string::npos);
}

// ---- INS-rate sentences ----

InsPvaRecord Ins(int status, int posStatus, int headingStatus, int posType) {
    InsPvaRecord r{};
    r.insStatus = status;
    r.gnssStatus = posStatus;
    r.gnssStatus2 = headingStatus;
    r.posType = posType;
    r.week = 2304;
    // The seconds include 2 days of 86,400 and 12:35:14.5 of GPS time; taking off 18 leap seconds
    // gives 12:34:56.5 UTC.
    r.sow = 218114.5;  // 2024-03-05 12:34:56.5 UTC
    // Angles are in radians: roll, pitch and heading at 0 to 2, a velocity at 3 to 5, latitude,
    // longitude and height at 6 to 8, and the attitude deviations at 9 to 11. The rest stays 0.
    double p[18] = {};
    p[0] = 1.0 * kD2R;
    p[1] = -2.0 * kD2R;
    p[2] = 30.0 * kD2R;
    p[3] = 1.0;
    p[4] = 2.0;
    p[5] = 0.5;
    p[6] = 31.5 * kD2R;
    p[7] = 121.25 * kD2R;
    p[8] = 20.0;
    p[9] = p[10] = p[11] = 0.1 * kD2R;
    std::memcpy(r.outputPoint, p, sizeof p);
    r.undulation = 5.0;
    r.straightMotion = 0.25;
    return r;
}

// Builds one INS-rate sentence and returns its body. The record may be null, in which case the
// builders write a sentence of zeros.
std::string InsLine(int (*b)(const InsPvaRecord*, char*, int), const InsPvaRecord* r) {
    char out[2048];
    const int n = b(r, out, sizeof out);
    return Body(std::string(out, static_cast<size_t>(n)));
}

TEST_F(Sentences, InsRateSentences) {
    InsPvaRecord r = Ins(4, 1, 1, 4);
    EXPECT_EQ(InsLine(PtlRnssPackage_PASHR, &r),
              "$PASHR,123456.50,30.000,T,1.000,-2.000,0.250,0.100,0.100,0.100,1,0");
    // This differs from the record above in both the INS status and the position type, so both
    // final fields change; the loop below then varies the status alone.
    r = Ins(7, 1, 1, 16);
    EXPECT_EQ(InsLine(PtlRnssPackage_PASHR, &r),
              "$PASHR,123456.50,30.000,T,1.000,-2.000,0.250,0.100,0.100,0.100,0,1");
    // The INS flag: statuses 2, 3, 6 and 7 only.
    for (auto [status, flag] : {std::pair{2, '1'}, {3, '1'}, {6, '1'}, {7, '1'}, {4, '0'}, {1, '0'}}) {
        r = Ins(status, 1, 1, 16);
        const std::string line = InsLine(PtlRnssPackage_PASHR, &r);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), flag) << status << ": " << line;
    }
    // Before alignment (INS quality 0) $GPYBM has an empty time field.
    r = Ins(1, 0, 0, 0);
    std::string ybm = InsLine(PtlRnssPackage_YBM, &r);
    EXPECT_EQ(ybm.substr(0, 33), "$GPYBM,KX12345678,,31.500000000,1");
    r = Ins(3, 1, 2, 4);
    ybm = InsLine(PtlRnssPackage_YBM, &r);
    EXPECT_EQ(ybm.substr(0, 27), "$GPYBM,KX12345678,123456.50");
    // Without a board record $KXINS begins with the field SN alone.
    EXPECT_EQ(InsLine(PtlRnssPackage_KXINS, &r).substr(0, 10), "$KXINS,SN,");
    Ctx().boardType = 5;
    std::strcpy(Ctx().batchNumber, "KX2024B7");
    EXPECT_EQ(InsLine(PtlRnssPackage_KXINS, &r).substr(0, 19), "$KXINS,SNKX2024B7,1");
    // Without a record every value is 0.
    const std::string none = InsLine(PtlRnssPackage_PASHR, nullptr);
    EXPECT_EQ(none, "$PASHR,000000.00,0.000,T,0.000,0.000,0.000,0.000,0.000,0.000,0,0");
    EXPECT_EQ(InsLine(PtlRnssPackage_YBM, nullptr).substr(0, 19), "$GPYBM,KX12345678,,");
}

TEST_F(Sentences, NonFiniteValuesWrittenAsZero) {
    Scene s;
    auto rec = Make(s);
    // One bad coordinate is enough to spoil latitude, longitude, height and the baseline, so this
    // reaches most fields of a sentence.
    rec->pos.sol.rr[0] = NAN;
    rec->pos.sol.rr[3] = INFINITY;
    rec->pos.sol.dop[1] = NAN;
    rec->pos.sol.age = NAN;
    rec->heading.sol.rr[1] = INFINITY;
    // This number is finite but would take about 300 digits in fixed notation, so a check for NaN
    // and infinity alone does not cover it.
    rec->heading.sol.dop[1] = 1e300;
    static char out[16384];
    Builder all[] = {
        PtlRnssPackage_GGA,     PtlRnssPackage_RMC,     PtlRnssPackage_ZDA,     PtlRnssPackage_DOP,
        PtlRnssPackage_ORI,     PtlRnssPackage_VTG,     PtlRnssPackage_GST,     PtlRnssPackage_HDT,
        PtlRnssPackage_AVR,     PtlRnssPackage_GSI,     PtlRnssPackage_FPD,     PtlRnssPackage_HPD,
        PtlRnssPackage_NTR,     PtlRnssPackage_TRA,     PtlRnssPackage_ATR,     PtlRnssPackage_ENU,
        PtlRnssPackage_PSATHPR, PtlRnssPackage_PTNLAVR, PtlRnssPackage_PTNLPJK, PtlRnssPackage_KSXT};
    for (Builder b : all) {
        const int n = b(rec.get(), out, sizeof out);
        // Bad input must still produce a sentence, not a refusal.
        ASSERT_GT(n, 0);
        const std::string line(out, static_cast<size_t>(n));
        EXPECT_EQ(line.find("nan"), std::string::npos) << line;
        EXPECT_EQ(line.find("inf"), std::string::npos) << line;
        // The line end is checked because a sentence cut short by an overlong number would lose
        // it.
        EXPECT_EQ(line.compare(line.size() - 2, 2, "\r\n"), 0) << line;
    }
    InsPvaRecord r = Ins(3, 1, 1, 4);
    double bad[18];
    for (double& x : bad) x = NAN;
    std::memcpy(r.outputPoint, bad, sizeof bad);
    r.sow = INFINITY;
    for (auto b : {PtlRnssPackage_PASHR, PtlRnssPackage_YBM, PtlRnssPackage_KXINS}) {
        const std::string line = InsLine(b, &r);
        EXPECT_EQ(line.find("BAD"), std::string::npos) << line;
        EXPECT_EQ(line.find("nan"), std::string::npos) << line;
    }
}

// Two tasks building at once: each has its own field-writer frame and satellite
// table, so neither sees the other's sentence.
TEST_F(Sentences, TwoTasksBuildAtOnce) {
    Scene s;
    auto rec = Make(s);
    InsPvaRecord ins = Ins(3, 1, 1, 4);
    // The expected sentences are built before any thread starts, so they cannot be disturbed
    // themselves.
    const std::string vtg = One(PtlRnssPackage_VTG, s);
    const std::string gsv = Build(PtlRnssPackage_GSV, *rec)[0];
    char first[2048];
    const std::string ybm(first, static_cast<size_t>(PtlRnssPackage_YBM(&ins, first, sizeof first)));
    // The threads count mismatches in an atomic, and the main thread makes the one assertion after
    // both have ended.
    std::atomic<int> bad{0};
    std::thread epoch([&] {
        // Each thread writes to a buffer of its own; the static one in Build would be shared
        // between them.
        char out[16384];
        for (int i = 0; i < 3000; ++i) {
            int n = PtlRnssPackage_VTG(rec.get(), out, sizeof out);
            if (Body(std::string(out, static_cast<size_t>(n))) != vtg) ++bad;
            n = PtlRnssPackage_GSV(rec.get(), out, sizeof out);
            if (Body(std::string(out, static_cast<size_t>(n))) != gsv) ++bad;
        }
    });
    std::thread insTask([&] {
        char out[2048];
        for (int i = 0; i < 3000; ++i)
            if (std::string(out, static_cast<size_t>(PtlRnssPackage_YBM(&ins, out, sizeof out))) != ybm)
                ++bad;
    });
    // Both threads use local variables of this test by reference, so they must end before the
    // count is read and those variables go away.
    epoch.join();
    insTask.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- independent parsers ----

// The outside parsers' folder: RCV_ORACLES_PYTHON, else the shared folder beside
// the checkout (a worktree sits one level deeper).
std::string OraclePath() {
    // A folder named by the environment wins and is used without looking into it.
    if (const char* env = getenv("RCV_ORACLES_PYTHON")) return env;
    for (const char* up : {"/../shared/oracles/python", "/../../shared/oracles/python"}) {
        const std::string p = std::string(RCV_SOURCE_DIR) + up;
        if (access((p + "/pynmeagps").c_str(), R_OK) == 0) return p;
    }
    // If no folder was found this path is returned anyway; the script then fails to import its
    // parsers and the caller's check on the number of results reports it.
    return std::string(RCV_SOURCE_DIR) + "/../shared/oracles/python";
}

// Runs the oracle script over the bytes; per sentence index, per parser, its text.
std::map<int, std::map<std::string, std::string>> Oracle(const std::string& bytes) {
    // The folder stays in scope until the script's output has been read, since the script reads
    // the file in it.
    TempDir dir;
    const std::string file = dir.write("s.nmea", bytes);
    const std::string cmd = "PYTHONPATH='" + OraclePath() + "' /usr/bin/python3 '" + RCV_SOURCE_DIR +
                            "/tests/ptl/tools/nmea_oracle.py' '" + file + "'";
    std::map<int, std::map<std::string, std::string>> out;
    for (const std::string& line : commandLines(cmd)) {
        // A line is index, parser and text, split at the first two bars alone, because the text
        // holds its fields separated by further bars.
        const size_t a = line.find('|'), b = line.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        out[std::stoi(line.substr(0, a))][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    // Looking for the bars on both sides makes the match a whole field, so "day=5" is not found in
    // "day=55". The added bar lets the last field match as well.
    return (text + "|").find("|" + part + "|") != std::string::npos;
}

TEST_F(Sentences, IndependentParsers) {
    Scene s;
    // East 3 and north -4 make 5 m/s, which is 18 km/h or 9.719 knots, at a course of 143.13
    // degrees.
    s.ve = 3.0;
    s.vn = -4.0;
    s.lat = -33.25;
    s.lon = -70.5;
    s.height = 123.456;
    auto rec = Make(s);
    // A single satellite keeps GSV and GSA to one sentence each, which the numbering below relies
    // on.
    SetSat(rec.get(), 3, 40.0, 100.0, 160);
    struct Want {
        Builder b;
        std::vector<std::string> png;  // fields pynmeagps must read
        std::vector<std::string> pn2;  // fields pynmea2 must read (empty: type unknown to it)
    };
    // The position in this list is also the index of the sentence in the script's output, and the
    // final check takes PJK as number 10, so rows cannot be reordered freely. An empty first list
    // still requires pynmeagps to accept the sentence.
    const std::vector<Want> wants = {
        {PtlRnssPackage_GGA,
         {"lat=-33.25", "NS=S", "lon=-70.5", "EW=W", "quality=4", "numSV=12", "alt=123.456"},
         {"0=123456.78", "1=3315.0000000", "5=4"}},
        {PtlRnssPackage_RMC,
         {"status=A", "lat=-33.25", "spd=9.719", "cog=143.1", "posMode=D"},
         {"6=9.719", "8=050324"}},
        {PtlRnssPackage_GSA, {"opMode=M", "navMode=3", "svid_01=3", "PDOP=1.2"}, {"2=03"}},
        {PtlRnssPackage_GSV, {"numMsg=1", "svid_01=3", "elv_01=40", "az_01=100", "cno_01=40"}, {"3=03"}},
        {PtlRnssPackage_ZDA, {"day=5", "month=3", "year=2024"}, {"1=05", "3=2024"}},
        {PtlRnssPackage_VTG, {"cogt=143.13", "sogk=18.0", "posMode=D"}, {"6=18.000"}},
        {PtlRnssPackage_GST, {"stdLat=0.0"}, {"0=123456.78"}},
        {PtlRnssPackage_HDT, {"headingT=30.0"}, {"0=30.000000"}},
        {PtlRnssPackage_TRA, {"heading=30.0", "pitch=5.0", "quality=4"}, {}},
        {PtlRnssPackage_PTNLAVR, {"yaw=30.0", "tilt=5.0", "range=2.0", "gpsQual=3"}, {"3=+30.0000"}},
        {PtlRnssPackage_PTNLPJK, {"gpsQual=3", "sip=12", "hunit=M"}, {"1=PJK"}},
        {PtlRnssPackage_DOP, {}, {}},
        {PtlRnssPackage_ORI, {}, {}},
        {PtlRnssPackage_AVR, {}, {}},
        {PtlRnssPackage_DHV, {}, {}},
        {PtlRnssPackage_GSI, {}, {}},
        {PtlRnssPackage_FPD, {}, {}},
        {PtlRnssPackage_NTR, {}, {}},
        {PtlRnssPackage_ATR, {}, {}},
        {PtlRnssPackage_ENU, {}, {}},
        {PtlRnssPackage_SPI, {}, {}},
        {PtlRnssPackage_BAS, {}, {}},
        {PtlRnssPackage_PSATHPR, {}, {}},
    };
    std::string bytes;
    std::vector<std::string> sentences;
    static char out[16384];
    for (const Want& w : wants) {
        const int n = w.b(rec.get(), out, sizeof out);
        ASSERT_GT(n, 0);
        const std::string one(out, static_cast<size_t>(n));
        // Two sentences from one builder would shift the index of everything after them.
        ASSERT_EQ(Lines(out, n).size(), 1u) << one;
        sentences.push_back(one);
        bytes += one;
    }
    // KSXT is kept apart from the list because it ends in a CRC-32 and not in an XOR checksum.
    const int ksxtAt = static_cast<int>(sentences.size());
    const int n = PtlRnssPackage_KSXT(rec.get(), out, sizeof out);
    sentences.emplace_back(out, static_cast<size_t>(n));
    bytes += sentences.back();
    InsPvaRecord ins = Ins(3, 1, 1, 4);
    for (auto b : {PtlRnssPackage_PASHR, PtlRnssPackage_YBM, PtlRnssPackage_KXINS}) {
        const int m = b(&ins, out, sizeof out);
        sentences.emplace_back(out, static_cast<size_t>(m));
        bytes += sentences.back();
    }
    auto o = Oracle(bytes);
    ASSERT_EQ(o.size(), sentences.size()) << "oracle did not run";
    for (size_t i = 0; i < wants.size(); ++i) {
        SCOPED_TRACE(sentences[i]);
        const auto& r = o[static_cast<int>(i)];
        // On failure the parser's own error text is shown, if the script returned one.
        ASSERT_TRUE(r.count("png")) << (r.count("png-err") ? r.at("png-err") : "");
        for (const std::string& f : wants[i].png)
            EXPECT_TRUE(Has(r.at("png"), f)) << f << " in " << r.at("png");
        if (!wants[i].pn2.empty()) {
            ASSERT_TRUE(r.count("pn2")) << (r.count("pn2-err") ? r.at("pn2-err") : "");
            for (const std::string& f : wants[i].pn2)
                EXPECT_TRUE(Has(r.at("pn2"), f)) << f << " in " << r.at("pn2");
        }
    }
    // $KSXT: its eight digits are crcmod's CRC-32.
    const std::string& k = sentences[static_cast<size_t>(ksxtAt)];
    EXPECT_EQ(k.substr(k.rfind('*') + 1, 8), o[ksxtAt]["crc32"]);
    // The INS-rate sentences: checksums accepted.
    for (size_t i = static_cast<size_t>(ksxtAt) + 1; i < sentences.size(); ++i)
        EXPECT_TRUE(o[static_cast<int>(i)].count("png")) << sentences[i];
    // gpsd's packet layer takes every XOR sentence (long ones included) and
    // gpsdecode -v echoes it; $KXINS's "$K" head is dropped by its lexer.
    TempDir dir;
    const std::string file = dir.write("all.nmea", bytes);
    const std::string echoed = commandOutput("/usr/bin/gpsdecode -v < '" + file + "' 2>/dev/null");
    for (size_t i = 0; i < sentences.size(); ++i) {
        // rfind with start 0 is a test of the sentence's beginning. KSXT is left out because it
        // has no XOR checksum.
        if (static_cast<int>(i) == ksxtAt || sentences[i].rfind("$KXINS", 0) == 0) continue;
        const std::string text = sentences[i].substr(0, sentences[i].size() - 2);
        // The search includes CR LF; the trimmed text is there for a readable message.
        EXPECT_NE(echoed.find(sentences[i]), std::string::npos) << text;
    }
    // PJK's date is month first (pynmeagps reads it day first): from the raw text.
    EXPECT_NE(sentences[10].find(",030524,"), std::string::npos) << sentences[10];
}

TEST_F(Sentences, PositionAgainstProj) {
    // The GGA position and the GSI / PJK plane coordinates against PROJ.
    Scene s;
    s.lat = 39.9123456789;
    s.lon = 116.3987654321;
    s.height = 55.5;
    auto rec = Make(s);
    TempDir dir;
    char in[128];
    // PROJ is given the same ECEF coordinates as the builder, to the micrometre, so the comparison
    // covers the conversion to latitude and longitude and not the scene's numbers. The last column
    // is cct's time value.
    std::snprintf(in, sizeof in, "%.6f %.6f %.6f 0\n", rec->pos.sol.rr[0], rec->pos.sol.rr[1],
                  rec->pos.sol.rr[2]);
    const std::string file = dir.write("xyz.txt", in);
    // The inverse of the cart operation turns ECEF into longitude, latitude and height, in that
    // order.
    const auto geo = commandLines("/usr/bin/cct -d 10 -I +proj=cart +ellps=WGS84 " + file);
    ASSERT_FALSE(geo.empty());
    double lon, lat, h;
    ASSERT_EQ(std::sscanf(geo[0].c_str(), "%lf %lf %lf", &lon, &lat, &h), 3);
    const std::string gga = One(PtlRnssPackage_GGA, s);
    char want[128];
    // Degrees and minutes are joined with leading zeros: 39.9123456789 becomes 3954.7407407 and
    // 116.3987654321 becomes 11623.9259259.
    std::snprintf(want, sizeof want, ",%02d%010.7f,N,%03d%010.7f,E,", static_cast<int>(lat),
                  (lat - int(lat)) * 60, static_cast<int>(lon), (lon - int(lon)) * 60);
    EXPECT_NE(gga.find(want), std::string::npos) << gga << " " << want;
    std::snprintf(want, sizeof want, ",%.3f,M,", h);
    EXPECT_NE(gga.find(want), std::string::npos) << gga << " " << want;

    // GSI northing/easting and PJK against a transverse Mercator on the zone's
    // central meridian (117 E) with a 500 km false easting.
    std::snprintf(in, sizeof in, "%.10f %.10f 0 0\n", s.lon, s.lat);
    const std::string ll = dir.write("ll.txt", in);
    const auto tm =
        commandLines("/usr/bin/cct -d 4 +proj=tmerc +lon_0=117 +k=1 +x_0=500000 +ellps=GRS80 " + ll);
    ASSERT_FALSE(tm.empty());
    double east, north;
    // PROJ returns the easting first, while GSI has the northing in field 6 and the easting in
    // field 7.
    ASSERT_EQ(std::sscanf(tm[0].c_str(), "%lf %lf", &east, &north), 2);
    const std::string gsi = One(PtlRnssPackage_GSI, s);
    std::vector<std::string> f;
    std::stringstream ss(gsi);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    ASSERT_GT(f.size(), 7u);
    // One centimetre leaves room for the GRS80 and WGS84 ellipsoids, which differ far less than
    // that.
    EXPECT_NEAR(std::stod(f[6]), north, 0.01) << gsi;
    EXPECT_NEAR(std::stod(f[7]), east, 0.01) << gsi;
    const std::string pjk = One(PtlRnssPackage_PTNLPJK, s);
    char pj[64];
    // PJK is compared with the GSI values rounded to millimetres, so the two sentences must come
    // from the same projection. The plus sign is part of the expected text.
    std::snprintf(pj, sizeof pj, ",+%.3f,N,+%.3f,E,", std::stod(f[6]), std::stod(f[7]));
    EXPECT_NE(pjk.find(pj), std::string::npos) << pjk << " " << pj;
}

TEST_F(Sentences, InsRotationsAgainstNumpy) {
    // Both matrices are rotations stored row by row. Neither is symmetric, so a transposed matrix
    // or a swapped order of multiplication would change the result.
    double A[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6};
    double R[9] = {0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    std::memcpy(Ctx().insAttitude, A, sizeof A);
    std::memcpy(Ctx().insRotation, R, sizeof R);
    InsPvaRecord r = Ins(3, 1, 1, 4);
    r.specificForce[0] = 0.5;
    r.specificForce[1] = -1.5;
    r.specificForce[2] = 9.8;
    Ctx().masterObs = 20;
    const std::string ybm = InsLine(PtlRnssPackage_YBM, &r);
    std::vector<std::string> f;
    std::stringstream ss(ybm);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    ASSERT_GT(f.size(), 28u) << ybm;
    // The velocity goes through the transposed R and then the transposed A: (1, 2, 0.5) becomes
    // (2, -1, 0.5) and then (1.76, 0.68, -1.3), printed second component first as 0.680, 1.760,
    // -1.300. The specific force goes through A and then R to (1.3, -8.38, 5.16), printed as
    // -8.380, 1.300, -5.160. Percent signs are single because this string does not pass through
    // snprintf.
    const std::string py =
        "/usr/bin/python3 -c \"import numpy as n;A=n.array([[0.36,0.48,-0.8],[-0.8,0.6,0],[0.48,0.64,0.6]]);"
        "R=n.array([[0,-1,0],[1,0,0],[0,0,1]]);v=A.T@R.T@n.array([1.0,2.0,0.5]);b=R@A@n.array([0.5,-1.5,9.8])"
        ";"
        "print('%.3f %.3f %.3f %.3f %.3f %.3f'%(v[1],v[0],v[2],b[1],b[0],-b[2]))\"";
    const auto lines = commandLines(py);
    ASSERT_FALSE(lines.empty());
    std::stringstream want(lines[0]);
    std::vector<std::string> w;
    for (std::string x; want >> x;) w.push_back(x);
    ASSERT_EQ(w.size(), 6u);
    // $GPYBM fields 8-10 and 25-27 (0-based 8-10 and 25-27 after the head).
    EXPECT_EQ(f[8], w[0]);
    // The fields are compared as text, so the three decimals and the sign have to match exactly.
    EXPECT_EQ(f[9], w[1]);
    EXPECT_EQ(f[10], w[2]);
    EXPECT_EQ(f[25], w[3]);
    EXPECT_EQ(f[26], w[4]);
    EXPECT_EQ(f[27], w[5]);
}

}  // namespace
