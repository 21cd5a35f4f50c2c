// Solution files: epoch lines against lines built by an independent Python script from the column
// formats (geodetic positions from PROJ's cct, east-north-up covariances from numpy), reading them back,
// status lines, the buffers and the stream input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "gnss/solution_io.h"
#include "gnss_test_util.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// Each test starts from a hand-made solution, runs the writers or readers on it, and compares text
// or fields with values worked out separately. On the output side one epoch goes through outsols
// and is held against a Python line, a literal string or pynmea2. On the input side files are
// written with outsolhead and outsol and read with readsol, or text is fed byte by byte to
// inputsol. The expected strings and the Python helper depend on the numbers set here, so a change
// to them must be carried into those places.
Solution sampleSol() {
    Solution s{};
    s.time = gpst2time(2149, 129600.25);
    s.rr[0] = -2148744.3969;
    s.rr[1] = 4426641.2099;
    s.rr[2] = 4044655.8564;
    s.rr[3] = 0.12;
    s.rr[4] = -0.34;
    s.rr[5] = 0.05;
    // Both arrays hold the symmetric ECEF matrix in the order xx, yy, zz, xy, yz, zx, with
    // variances first. The mixed signs of the off-diagonal terms make a lost sign or a swapped
    // pair show up in the printed columns.
    const float qr[6] = {4.0f, 9.0f, 16.0f, -1.5f, 0.75f, -0.25f};
    const float qv[6] = {0.01f, 0.04f, 0.09f, 0.002f, -0.003f, 0.001f};
    std::memcpy(s.qr, qr, sizeof qr);
    std::memcpy(s.qv, qv, sizeof qv);
    s.stat = 5;
    s.ns = 9;
    s.age = 1.5f;
    s.ratio = 2.5f;
    return s;
}

std::string epochLine(const Solution& s, const double* rb, const SolutionOptions& o) {
    char buff[kSolBufSize];
    // The string is cut to the returned byte count, so a stale tail in the uninitialised buffer
    // cannot leak in. A count of zero or less becomes an empty string.
    int n = outsols(buff, &s, rb, &o);
    return std::string(buff, n > 0 ? static_cast<size_t>(n) : 0u);
}

// The expected line of position format 0 (degrees) with velocity, made by Python from the column
// formats: latitude/longitude/height from cct, the ENU covariance by numpy.
std::string pythonLine(const Solution& s, const char* sep) {
    auto list = [](const float* q) {
        std::string t = "[";
        // std::to_string prints six decimals, enough for the smallest terms here: 0.001 becomes
        // 0.001000. The result is a Python list literal.
        for (int i = 0; i < 6; i++) t += std::to_string(static_cast<double>(q[i])) + (i < 5 ? "," : "]");
        return t;
    };
    const std::string qr = list(s.qr), qv = list(s.qv);
    char script[4096];
    // Doubled percent signs survive snprintf as single ones for Python, and the arguments must
    // stay in the order of the single ones. The time is a literal, so the line fits only week
    // 2149, second 129600.25, which is 2021/03/15 12:00:00.250. E has the rows east, north, up,
    // which is why index 1 is printed before index 0: the columns run north, east, up. Covariances
    // print as signed roots, so a negative value v becomes -sqrt(-v).
    std::snprintf(
        script, sizeof script,
        "import numpy as np, subprocess\n"
        "x=[%.6f,%.6f,%.6f]\n"
        "o=subprocess.run(['/usr/bin/cct','-d','12','-I','+proj=cart','+ellps=WGS84'],input='%%f %%f %%f "
        "0\\n'%%tuple(x),capture_output=True,text=True).stdout.split()\n"
        "lon,lat,h=float(o[0]),float(o[1]),float(o[2])\n"
        "b=np.radians(lat);l=np.radians(lon)\n"
        "E=np.array([[-np.sin(l),np.cos(l),0],[-np.sin(b)*np.cos(l),-np.sin(b)*np.sin(l),np.cos(b)],[np.cos("
        "b)*np.cos(l),np.cos(b)*np.sin(l),np.sin(b)]])\n"
        "def cov(q):\n"
        "  P=np.array([[q[0],q[3],q[5]],[q[3],q[1],q[4]],[q[5],q[4],q[2]]],dtype=np.float64)\n"
        "  return E@P@E.T\n"
        "sd=lambda v: np.sqrt(v) if v>0 else 0.0\n"
        "cr=lambda v: -np.sqrt(-v) if v<0 else np.sqrt(v)\n"
        "Q=cov(%s);V=cov(%s)\n"
        "v=E@np.array([%.6f,%.6f,%.6f])\n"
        "s='%s'\n"
        "t='2021/03/15 12:00:00.250'\n"
        "line=t+s+'%%14.9f'%%lat+s+'%%14.9f'%%lon+s+'%%10.4f'%%h+s+'%%3d'%%%d+s+'%%3d'%%%d\n"
        "for z in (sd(Q[1,1]),sd(Q[0,0]),sd(Q[2,2]),cr(Q[0,1]),cr(Q[0,2]),cr(Q[2,1])): line+=s+'%%8.4f'%%z\n"
        "line+=s+'%%6.2f'%%%.2f+s+'%%6.1f'%%%.1f\n"
        "line+=s+'%%10.5f'%%v[1]+s+'%%10.5f'%%v[0]+s+'%%10.5f'%%v[2]+s+'%%9.5f'%%sd(V[1,1])\n"
        "for z in (sd(V[0,0]),sd(V[2,2]),cr(V[0,1]),cr(V[0,2]),cr(V[2,1])): line+=s+'%%8.5f'%%z\n"
        "print(line)\n",
        s.rr[0], s.rr[1], s.rr[2], qr.c_str(), qv.c_str(), s.rr[3], s.rr[4], s.rr[5], sep, s.stat, s.ns,
        static_cast<double>(s.age), static_cast<double>(s.ratio));
    TempDir dir;
    std::string py = dir.write("line.py", script);
    std::vector<std::string> out = commandLines("/usr/bin/python3 " + py);
    // No output, for example after a Python error, gives an empty string, which the caller rejects
    // before comparing.
    return out.empty() ? std::string() : out[0];
}

}  // namespace

TEST(SolutionOut, GeodeticLineMatchesIndependentLayout) {
    if (std::system("/usr/bin/cct -h >/dev/null 2>&1 </dev/null") == -1) GTEST_SKIP();
    Solution s = sampleSol();
    SolutionOptions o = solopt_default;
    o.output_velocity = 1;
    for (const char* sep : {" ", ","}) {
        std::strcpy(o.separator, sep);
        std::string want = pythonLine(s, sep);
        ASSERT_FALSE(want.empty());
        std::string got = epochLine(s, nullptr, o);
        ASSERT_FALSE(got.empty());
        // The writer ends the epoch with a newline, while the line taken from Python has none, so
        // it is added here.
        EXPECT_EQ(got, want + "\n");
    }
}

TEST(SolutionOut, EcefWeekAndEdgeCases) {
    Solution s = sampleSol();
    SolutionOptions o = solopt_default;
    o.position_format = 1;
    o.time_format = 0;
    std::string l = epochLine(s, nullptr, o);
    // The six deviations are signed roots of the sample's qr: 16 gives 4.0000, -1.5 gives -1.2247
    // and 0.75 gives 0.8660. No rotation is applied in this format.
    EXPECT_EQ(
        l,
        "2149 129600.250  -2148744.3969   4426641.2099   4044655.8564   5   9   2.0000   3.0000   4.0000  "
        "-1.2247   0.8660  -0.5000   1.50    2.5\n");
    // week format at 604,799.9996 s: the next week with 0.000
    s.time = gpst2time(2149, 604799.9996);
    // Rounded to three decimals the seconds would read 604800.000, which is no valid second of the
    // week, so the carry must reach the week number. Fifteen characters cover the week (4), the
    // separator (1) and the seconds column (10).
    EXPECT_EQ(epochLine(s, nullptr, o).substr(0, 15), "2150      0.000");
    // an empty separator is one space; "\t" a tab
    o.separator[0] = '\0';
    EXPECT_EQ(epochLine(s, nullptr, o).substr(4, 1), " ");
    // The option holds two characters, a backslash and a t, as a user would type them; the writer
    // has to turn them into one tab.
    std::strcpy(o.separator, "\\t");
    EXPECT_EQ(epochLine(s, nullptr, o).substr(4, 1), "\t");
    // baseline format with a zero base: nothing; status 0: nothing; largest std above the limit: nothing
    o.position_format = 2;
    const double zero[3] = {0, 0, 0};
    EXPECT_EQ(outsols(std::unique_ptr<char[]>(new char[kSolBufSize]).get(), &s, zero, &o), 0);
    o.position_format = 1;
    // The sample's largest deviation is 4 m, the root of 16, so a limit of 1 m suppresses the
    // epoch.
    o.max_solution_std = 1.0;
    char buff[kSolBufSize];
    EXPECT_EQ(outsols(buff, &s, zero, &o), 0);
    // The limit is taken off again so that the next check can fail to print only because of the
    // status.
    o.max_solution_std = 0.0;
    s.stat = 0;
    EXPECT_EQ(outsols(buff, &s, zero, &o), 0);
    // header lines
    o = solopt_default;
    int n = outsolheads(buff, &o);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buff, static_cast<size_t>(n)).substr(0, 101),
              "% (lat/lon/height=WGS84/ellipsoidal,Q=1:fix,2:float,3:sbas,4:dgps,5:single,6:ppp,ns=# of "
              "satellites)\n");
    // time label in w + 17 = 20 columns, then the columns right-justified
    EXPECT_NE(
        std::string(buff).find("\n%  GPST" + std::string(16, ' ') +
                               "  latitude(deg) longitude(deg)  height(m)   Q "
                               " ns   sdn(m)   sde(m)   sdu(m)  sdne(m)  sdeu(m)  sdun(m) age(s)  ratio\n"),
        std::string::npos);
    o.position_format = 3;
    EXPECT_EQ(outsolheads(buff, &o), 0);
    ProcessingOptions po = prcopt_default;
    po.mode = 2;
    po.systems = SYS_GPS | SYS_GLO;
    n = outprcopts(buff, &po);
    std::string opts(buff, static_cast<size_t>(n));
    EXPECT_NE(opts.find("% pos mode  : kinematic\n"), std::string::npos);
    EXPECT_NE(opts.find("% navi sys  : gps glonass\n"), std::string::npos);
    EXPECT_NE(opts.find("% amb glo   : on\n"), std::string::npos);
    EXPECT_NE(opts.find("% elev mask : 15.0 deg\n"), std::string::npos);
}

namespace {

struct SolBuf {
    // The braces zero the buffer before any reader or initsolbuf sees it. Ownership stays here, so
    // a failed ASSERT that leaves the test early still frees it.
    SolutionBuffer* b = new SolutionBuffer{};
    ~SolBuf() {
        // The contents go first, because freesolbuf needs the struct that the next line deletes.
        freesolbuf(b);
        delete b;
    }
};

}  // namespace

// Format 3: RMC then GGA per epoch, GSA then GSV as the extra sentences; each sentence parses with
// pynmea2 (checksum checked) and carries the solution's position.
TEST(SolutionOut, NmeaFormatSentencesParse) {
    Solution s = sampleSol();
    SolutionOptions o = solopt_default;
    o.position_format = 3;
    o.nmea_interval[0] = 0;
    o.nmea_interval[1] = 0;
    std::vector<SatStatus> ssat(MAXSAT);
    for (int prn : {3, 7, 12, 19, 25}) {
        // Satellite numbers start at 1 and the array at 0, hence the minus one.
        SatStatus& st = ssat[satno(SYS_GPS, prn) - 1];
        st.sys = SYS_GPS;
        st.vs = 1;
        st.azel[0] = prn * 0.2;
        st.azel[1] = 0.3 + prn * 0.02;
        // Signal strength is stored in quarter units in one byte: the largest, for 25, is 4 * 55 =
        // 220, which still fits below 256.
        st.snr[0] = static_cast<uint8_t>(4 * (30 + prn));
    }
    std::vector<char> buff(8192);
    int n = outsols(buff.data(), &s, nullptr, &o);
    ASSERT_GT(n, 0);
    std::string text(buff.data(), static_cast<size_t>(n));
    // A dollar sign and a two-letter talker come before the sentence type, so the type starts at
    // index 3.
    ASSERT_EQ(text.substr(3, 3), "RMC") << text;
    // The same buffer is overwritten here; the first sentences are already copied into text.
    n = outsolexs(buff.data(), &s, ssat.data(), &o);
    ASSERT_GT(n, 0);
    const std::string extra(buff.data(), static_cast<size_t>(n));
    EXPECT_NE(extra.find("GSA,"), std::string::npos) << extra;
    EXPECT_LT(extra.find("GSA,"), extra.find("GSV,")) << extra;
    text += extra;

    double pos[3];
    ecef2pos(s.rr, pos);
    TempDir dir;
    const std::string in = dir.file("nmea.txt"), py = dir.file("check.py");
    FILE* f = std::fopen(in.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    f = std::fopen(py.c_str(), "w");
    // With check=True a sentence with a bad or absent checksum raises an exception, which ends the
    // script, so neither it nor the sentences after it are printed.
    std::fprintf(f,
                 "import pynmea2\n"
                 "for line in open('%s'):\n"
                 "    m = pynmea2.parse(line.strip(), check=True)\n"
                 "    if m.sentence_type == 'GGA':\n"
                 "        print('GGA %%.9f %%.9f %%s' %% (m.latitude, m.longitude, m.num_sats))\n"
                 "    else:\n"
                 "        print(m.sentence_type)\n",
                 in.c_str());
    std::fclose(f);
    const std::vector<std::string> out = commandLines("/usr/bin/python3 " + py);
    // At least four lines are asked for, not exactly four, since one GSV sentence holds at most
    // four satellites and five are set.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], "RMC");
    double lat = 0, lon = 0;
    int ns = 0;
    ASSERT_EQ(std::sscanf(out[1].c_str(), "GGA %lf %lf %d", &lat, &lon, &ns), 3) << out[1];
    // ecef2pos returns radians and pynmea2 degrees. The tolerance of 1e-7 degrees is about one
    // centimetre on the ground.
    EXPECT_NEAR(lat, pos[0] * 180.0 / M_PI, 1e-7);
    EXPECT_NEAR(lon, pos[1] * 180.0 / M_PI, 1e-7);
    EXPECT_EQ(ns, s.ns);
    // other formats write no extra sentences; a negative interval writes nothing
    o.position_format = 0;
    EXPECT_EQ(outsolexs(buff.data(), &s, ssat.data(), &o), 0);
    o.position_format = 3;
    o.nmea_interval[0] = -1;
    EXPECT_EQ(outsols(buff.data(), &s, nullptr, &o), 0);
}

TEST(SolutionIn, FilesReadBackToPrintedDigits) {
    TempDir dir;
    Solution s = sampleSol();
    struct Case {
        int format, angle, velocity, timeFormat;
        const char* sep;
    };
    const Case cases[] = {{0, 0, 1, 1, " "}, {0, 1, 0, 1, ","}, {1, 0, 1, 0, " "}, {2, 0, 0, 1, " "}};
    const double rb[3] = {-2148740.0, 4426640.0, 4044650.0};
    for (const Case& c : cases) {
        SolutionOptions o = solopt_default;
        o.position_format = c.format;
        o.angle_format = c.angle;
        o.output_velocity = c.velocity;
        o.time_format = c.timeFormat;
        std::strcpy(o.separator, c.sep);
        // The name is built from format and angle alone, so a new case that repeats such a pair
        // would overwrite the earlier file.
        std::string path = dir.file("sol" + std::to_string(c.format) + std::to_string(c.angle) + ".pos");
        FILE* fp = std::fopen(path.c_str(), "w");
        // The header must come first: readsol is given no options, so it can learn the layout only
        // from the file.
        outsolhead(fp, &o);
        outsol(fp, &s, rb, &o);
        Solution s2 = s;
        s2.time = timeadd(s.time, 1.0);
        outsol(fp, &s2, rb, &o);
        std::fclose(fp);
        SolBuf buf;
        char* files[1] = {path.data()};
        ASSERT_EQ(readsol(files, 1, buf.b), 1) << c.format;
        ASSERT_EQ(buf.b->n, 2);
        const Solution& r = buf.b->data[0];
        EXPECT_NEAR(timediff(r.time, s.time), 0.0, 1e-6);
        EXPECT_EQ(r.stat, 5);
        EXPECT_EQ(r.ns, 9);
        EXPECT_FLOAT_EQ(r.age, 1.5f);
        EXPECT_FLOAT_EQ(r.ratio, 2.5f);
        // Sequence numbers count from zero, so the second epoch has 1.
        EXPECT_EQ(buf.b->data[1].sequence, 1u);
        if (c.format == 2) {
            // A baseline file stores rover minus base in east, north, up at the base, so the
            // expected vector is rotated the same way. The reader leaves it in that frame and
            // marks it with type 1, so the ECEF checks below do not apply.
            double pos[3], d[3] = {s.rr[0] - rb[0], s.rr[1] - rb[1], s.rr[2] - rb[2]}, enu[3];
            ecef2pos(rb, pos);
            ecef2enu(pos, d, enu);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(r.rr[i], enu[i], 5e-5);
            EXPECT_EQ(r.type, 1);
            continue;
        }
        // Four printed decimals allow half a unit, 5e-5 m. Geodetic files add the rounding of the
        // angles and the conversion back, and the other angle format needs a wider margin still.
        double tol = c.format == 1 ? 5e-5 : c.angle ? 2e-3 : 2e-4;
        for (int i = 0; i < 3; i++) EXPECT_NEAR(r.rr[i], s.rr[i], tol) << c.format << " " << i;
        // covariances keep their signs and values to the printed digits
        for (int i = 0; i < 6; i++) {
            // The file holds signed roots, so the reader squares them and restores the sign:
            // -1.2247 returns as about -1.4999 against -1.5, inside the margin of 0.005.
            EXPECT_NEAR(r.qr[i], s.qr[i], 2e-3 * (1 + std::fabs(s.qr[i]))) << c.format << " qr " << i;
        }
        if (c.velocity) {
            for (int i = 3; i < 6; i++) EXPECT_NEAR(r.rr[i], s.rr[i], 2e-5);
            for (int i = 0; i < 6; i++) EXPECT_NEAR(r.qv[i], s.qv[i], 1e-4) << "qv " << i;
        }
    }
}

TEST(SolutionIn, StatusLinesTimesAndDisconnect) {
    SolutionOptions o = solopt_default;
    SolBuf buf;
    initsolbuf(buf.b, 0, 0);
    // Bytes go in one at a time, and most calls return 0, so the last non-zero result is kept: 1
    // for a stored solution, -1 for a disconnect. The options are captured by reference, so later
    // changes to o act on the next feed.
    auto feed = [&](const std::string& text) {
        int last = 0;
        for (char c : text) {
            int r = inputsol(static_cast<uint8_t>(c), GnssTime{}, GnssTime{}, 0.0, 0, &o, buf.b);
            if (r) last = r;
        }
        return last;
    };
    // $POS line as the status file writes it
    EXPECT_EQ(feed("$POS,2149,129600.000,5,-2148744.3969,4426641.2099,4044655.8564,2.0000,3.0000,4.0000\n"),
              1);
    ASSERT_EQ(buf.b->n, 1);
    // The line carries deviations, so 4.0000 is stored as a variance of 16.
    EXPECT_FLOAT_EQ(buf.b->data[0].qr[2], 16.0f);
    EXPECT_EQ(buf.b->data[0].stat, 5);
    // Status 0 means no solution, so the line is read but nothing is stored.
    EXPECT_EQ(feed("$POS,2149,129600.000,0,-2148744.3969,4426641.2099,4044655.8564,2,3,4\n"), 0);
    EXPECT_EQ(feed("$CLK,2149,129600.000,5,1,2,3,4\n"), 0);
    // calendar years, week limits
    o.position_format = 1;
    // Two-digit years are split between centuries: 95 becomes 1995 and 05 becomes 2005. The week
    // lines further down pass with the same options, so the time form is recognised from the text
    // itself.
    EXPECT_EQ(feed("95/03/15 12:00:00.000 -2148744.3969 4426641.2099 4044655.8564 5 9\n"), 1);
    EXPECT_EQ(buf.b->data[buf.b->n - 1].time.time, T(1995, 3, 15, 12).time);
    EXPECT_EQ(feed("05/03/15 12:00:00.000 -2148744.3969 4426641.2099 4044655.8564 5 9\n"), 1);
    EXPECT_EQ(buf.b->data[buf.b->n - 1].time.time, T(2005, 3, 15, 12).time);
    EXPECT_EQ(feed("3001 1000.000 -2148744.3969 4426641.2099 4044655.8564 5 9\n"), 0);
    // A week has 604800 seconds counted from 0, so this value already belongs to the next week;
    // 604799 is accepted below.
    EXPECT_EQ(feed("2149 604800.000 -2148744.3969 4426641.2099 4044655.8564 5 9\n"), 0);
    EXPECT_EQ(feed("2149 604799.000 -2148744.3969 4426641.2099 4044655.8564 9 9\n"), 1);
    EXPECT_EQ(buf.b->data[buf.b->n - 1].stat, 0);  // status above 7
    o.position_format = 0;
    EXPECT_EQ(feed("2021/03/15 12:00:00.000 35.0 139.0 50.0 5 9\n"), 1);
    // Without deviation columns the line is still accepted, and the variances stay zero.
    EXPECT_EQ(buf.b->data[buf.b->n - 1].qr[0], 0.0f);
    // The disconnect message counts only with both carriage return and line feed; a bare line feed
    // gives 0.
    EXPECT_EQ(feed("$_DISCONNECT\r\n"), -1);
    EXPECT_EQ(feed("$_DISCONNECT\n"), 0);
    // reference position comment
    feed("% ref pos   :  35.000000000 139.000000000   100.0000\n");
    // The comment gives degrees and height while the buffer keeps ECEF metres, so the expected
    // position is converted first.
    double pos[3] = {35.0 * 3.14159265358979 / 180, 139.0 * 3.14159265358979 / 180, 100.0}, r[3];
    pos2ecef(pos, r);
    EXPECT_NEAR(buf.b->rb[0], r[0], 1e-3);
}

TEST(SolutionIn, RingBufferKeepsCapacityLessOne) {
    SolBuf buf;
    initsolbuf(buf.b, 1, 3);
    for (int i = 0; i < 5; i++) {
        Solution s{};
        s.time = gpst2time(2149, i);
        EXPECT_EQ(addsol(buf.b, &s), 1);
    }
    // Five epochs enter a ring of three slots and two remain, seconds 3 and 4. Index 0 is the
    // oldest one kept, and indexes outside the stored range give a null pointer.
    EXPECT_EQ(buf.b->n, 2);
    ASSERT_NE(getsol(buf.b, 0), nullptr);
    EXPECT_EQ(getsol(buf.b, 0)->time.time, gpst2time(2149, 3).time);
    EXPECT_EQ(getsol(buf.b, 1)->time.time, gpst2time(2149, 4).time);
    EXPECT_EQ(getsol(buf.b, 2), nullptr);
    EXPECT_EQ(getsol(buf.b, -1), nullptr);
    SolBuf small;
    initsolbuf(small.b, 1, 1);
    // With one slot always left free, a ring of one could hold nothing, so the size is raised to
    // 2.
    EXPECT_EQ(small.b->nmax, 2);
}

TEST(SolutionIn, SatelliteStatusLines) {
    // The line is a writable array because decode_solstat takes a non-const pointer.
    char line[] = "$SAT,2149,129600.000,G05,1,45.0,30.0,0.1234,-0.0050,1,42.25,1,0,100,2,3,4,7,8,9\n";
    SolutionStatus st{};
    ASSERT_EQ(decode_solstat(line, &st), 1);
    EXPECT_EQ(st.sat, satno(SYS_GPS, 5));
    EXPECT_EQ(st.frq, 1);
    EXPECT_NEAR(st.el, 30.0 * 3.14159265 / 180, 1e-6);
    // Stored in quarter units: 42.25 * 4 = 169.
    EXPECT_EQ(st.snr, 169);
    EXPECT_EQ(st.flag, 1 + 0 + 32);
    EXPECT_EQ(st.lock, 100);
    EXPECT_EQ(st.rejc, 4);
    // The number in the name is the position in the line counted from 0 at $SAT, so field 17 is
    // the 7 and field 19 the 9.
    EXPECT_EQ(st.field17, 7);
    EXPECT_EQ(st.field19, 9);
    // an over-long satellite id stays within its buffer and is refused
    std::string longId = "$SAT,2149,1.0," + std::string(200, 'G') + ",1,45,30,0,0,1,42,1,0,100,2,3,4\n";
    std::vector<char> lb(longId.begin(), longId.end());
    // The vector was filled from the string's characters without its terminator, which the decoder
    // needs as a C string.
    lb.push_back('\0');
    EXPECT_EQ(decode_solstat(lb.data(), &st), 0);
    // The line stops after the frequency, so too few fields are left to decode.
    char bad[] = "$SAT,2149,1.0,G05,1\n";
    EXPECT_EQ(decode_solstat(bad, &st), 0);
    TempDir dir;
    std::string base = dir.file("run.pos");
    dir.write("run.pos.stat",
              std::string("$SAT,2149,129601.000,G06,1,45.0,30.0,0.1,0.0,1,40.0,0,0,1,0,0,0\n") +
                  "$SAT,2149,129600.000,G05,1,45.0,30.0,0.1,0.0,1,40.0,0,0,1,0,0,0\n");
    SolutionStatusBuffer* sb = new SolutionStatusBuffer{};
    // The name of the solution file is passed, not that of the status file; readsolstat finds
    // run.pos.stat by adding the suffix itself.
    char* files[1] = {base.data()};
    ASSERT_EQ(readsolstat(files, 1, sb), 1);
    ASSERT_EQ(sb->n, 2);
    EXPECT_EQ(sb->data[0].sat, satno(SYS_GPS, 5));  // sorted by time
    freesolstatbuf(sb);
    delete sb;
}
