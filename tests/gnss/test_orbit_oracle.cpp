// Broadcast orbits and clocks against an independent reference (tools/orbit_oracle.py, written from the
// signal-in-space interface documents): satellite position, velocity, clock offset and drift from
// `satpos` for GPS, QZSS, Galileo, BeiDou MEO/IGSO/GEO, NavIC, GLONASS and SBAS ephemerides, evaluated
// before and after the reference time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "run_command.h"

namespace {

// RCV_SOURCE_DIR has to come from the build as a string. The finished path goes into the shell
// command of runOracle and into the message that compare prints when the oracle fails.
const std::string kOracle = std::string(RCV_SOURCE_DIR) + "/tests/gnss/tools/orbit_oracle.py";

// Offsets (s) from the reference time: at it, a partial GLONASS step, whole steps, and backwards
// across a week boundary for the QZSS record whose toe is the start of a week.
constexpr double kOffsets[] = {0.0, 150.25, 900.0, 1800.0, -1234.5};

// Position 1 mm; clock 1e-12 s (0.3 mm). Velocities: the library differences positions 1 ms apart,
// which differs from the analytic velocity at t by about |acceleration| x 0.5 ms (<= 0.35 mm/s for the
// ECEF accelerations of these orbits), so 1 mm/s. Clock drift by the same difference: 1e-14 s/s.
constexpr double kPosTol = 1e-3;
constexpr double kVelTol = 1e-3;
constexpr double kClkTol = 1e-12;
// The largest clock offset here is about 6.2e-4 s, which a double resolves to about 1e-19 s.
// Divided by the 1 ms step that is rounding noise of about 1e-16 s/s, well inside this tolerance.
constexpr double kDriftTol = 1e-14;

// Broadcast Keplerian elements as the interface documents name them; week and seconds of toe and toc
// in the system's own time scale.
struct KeplerCase {
    const char* label;
    int sys;
    int prn;
    // Galileo and NavIC weeks count from an epoch 1024 weeks after the GPS one and BeiDou weeks
    // from one 1356 weeks after it, so 1276 and 944 both stand for GPS week 2300.
    int week;
    // The Galileo record is the one whose toe and toc differ, by 600 s. Swapping them there would
    // shift the clock by af1 x 600 s = 2.2e-9 s, far beyond kClkTol.
    double toe, toc;
    // Square root of metres for sqrtA, radians for the angles and rad/s for the rates, not the
    // semicircles used in the broadcast messages.
    double sqrtA, e, i0, Omega0, omega, M0, deltaN, OmegaDot, IDOT;
    // Cuc, Cus, Cic and Cis are in radians; Crc and Crs are in metres.
    double Cuc, Cus, Crc, Crs, Cic, Cis;
    double af0, af1, af2;
};

// Typical broadcast values; the GEO elements give a satellite near 0 latitude (BeiDou C03 at 110.5 E,
// C59 at 144.5 E; NavIC I03 at 83 E), drifting a few m/s.
// clang-format off
const KeplerCase kKepler[] = {
    {"GPS G05", SYS_GPS, 5, 2300, 597600.0, 597600.0, 5153.65478, 0.00562, 0.963412, -2.254031, 0.671204,
     1.204455, 4.51e-9, -8.11e-9, 2.5e-10, -1.21e-6, 8.53e-6, 230.5, -22.31, 5.59e-8, -1.12e-7, -3.1e-5,
     -2.3e-12, 8.326672684688674e-17},
    {"QZSS J02", SYS_QZS, 194, 2301, 0.0, 0.0, 6493.3214, 0.07512, 0.71842, 2.40717, -1.56891, -0.39512,
     1.9e-9, -2.9e-9, -3.1e-10, -2.63e-6, 1.85e-5, -58.3, -612.5, -4.2e-7, 1.1e-7, -2.8e-7, -5.7e-13, 0.0},
    {"Galileo E11", SYS_GAL, 11, 1276, 345600.0, 345000.0, 5440.6118, 0.000172, 0.977452, 0.624781,
     -0.83714, 2.11893, 2.94e-9, -5.55e-9, -1.8e-10, 3.8e-7, 8.1e-6, 168.2, 13.7, 2.2e-8, -3.0e-8, -6.2e-4,
     3.7e-12, 0.0},
    {"BeiDou C19 MEO", SYS_CMP, 19, 944, 172800.0, 172800.0, 5282.6254, 0.00061, 0.95816, -1.03527,
     -0.51138, 0.91207, 3.87e-9, -6.83e-9, 1.9e-10, -6.1e-7, 9.6e-6, 176.4, -10.1, -4.4e-8, 1.2e-8, -2.5e-4,
     1.3e-11, 0.0},
    {"BeiDou C06 IGSO", SYS_CMP, 6, 944, 172800.0, 172800.0, 6493.4957, 0.00412, 0.95984, -2.12004,
     -2.99145, 1.55093, 1.2e-9, -1.9e-9, -4.2e-10, 1.4e-5, 1.9e-5, -327.0, 452.1, 1.3e-7, -9.8e-8, 3.7e-4,
     -1.9e-11, 0.0},
    {"BeiDou C03 GEO", SYS_CMP, 3, 944, 345600.0, 345600.0, 6493.43, 0.0004, 0.0888, -3.0707844423, -2.0,
     0.7844382941, -5.0e-10, 1.2e-10, 3.1e-11, -2.9e-6, -4.6e-6, 92.0, -87.0, 5.0e-8, -6.0e-8, -1.6e-4,
     2.7e-11, 0.0},
    {"BeiDou C59 GEO", SYS_CMP, 59, 944, 345600.0, 345600.0, 6493.43, 0.0004, 0.0863, -3.0707844423, -2.0,
     1.3776302588, 3.0e-10, -2.2e-10, -1.4e-11, 1.7e-6, 5.2e-6, -41.0, 66.0, -2.0e-8, 3.5e-8, 2.2e-4,
     -8.0e-12, 0.0},
    {"NavIC I02 IGSO", SYS_IRN, 2, 1276, 259200.0, 259200.0, 6493.2418, 0.00195, 0.51203, 1.73317,
     -2.81734, -0.6245, 3.6e-10, -2.4e-9, 5.0e-11, -4.9e-6, 7.7e-6, -112.5, -210.7, 1.5e-7, 2.3e-7, 6.1e-4,
     -9.4e-12, 0.0},
    {"NavIC I03 GEO", SYS_IRN, 3, 1276, 432000.0, 432000.0, 6493.43, 0.0004, 0.0031, 1.2, -2.0, 2.3340577991,
     -2.0e-10, -9.0e-10, 2.0e-11, 1.1e-6, -3.3e-6, 55.0, 41.0, 3.0e-8, -1.0e-8, -4.4e-5, 1.5e-12, 0.0},
};
// clang-format on

// GLONASS R01 at 25,510 km, inclination 64.8 deg; reference time and frame time in GPS time.
struct GloCase {
    const char* label;
    int slot;
    int gpsWeek;
    // Already GPS time, so no leap seconds are added later: 182718 s is 02:45:18 on the second day
    // after Sunday, which is 02:45:00 UTC with the 18 s offset of that date.
    double gpsSow;
    // SI units (m, m/s, m/s2). Values taken straight from a GLONASS message in kilometres must be
    // multiplied by 1000 first.
    double pos[3], vel[3], acc[3];
    double tauN, gammaN;
};
const GloCase kGlo[] = {
    {"GLONASS R01",
     1,
     2300,
     182718.0,
     {-16578166.50390625, -1086428.7109375, 19358310.05859375},
     {-2175.173759460449, -1518.2914733886719, -1947.9961395263672},
     {2.7939677238464355e-06, -1.862645149230957e-06, -3.725290298461914e-06},
     -2.05e-5,
     9.094947017729282e-13},
};

// SBAS geostationary satellite at 31.5 E.
struct SbasCase {
    const char* label;
    int prn;
    int gpsWeek;
    double gpsSow;
    // Earth-fixed and in SI units. The longitude can be checked from the first two components:
    // atan(22031920 / 35950756.64) is 31.5 degrees.
    double pos[3], vel[3], acc[3];
    double af0, af1;
};
const SbasCase kSbas[] = {
    {"SBAS S23",
     123,
     2300,
     259216.0,
     {35950756.64, 22031920.0, 153600.4},
     {-2.5, 1.875, 12.32},
     {1.25e-4, -6.25e-5, 3.125e-4},
     5.746260285377502e-07,
     -1.546140993013978e-11},
};

// One evaluation: satellite, time, selection time, the library's state and the oracle's.
struct Eval {
    std::string label;
    int sat;
    GnssTime time;
    // Holds the record's reference time for all offsets, so the choice of record does not move
    // with the evaluation time.
    GnssTime teph;
    // Whole seconds of the reference time, expected back from satpos as the identity of the record
    // it used.
    int64_t toeWhole;
    // Filled by satpos in compare: rs is position then velocity, dts is clock offset then drift.
    // The oracle's values below are filled earlier, in SetUpTestSuite.
    double rs[6], dts[2];
    double pos[3], vel[3], clk, drift;  // oracle
};

// Seventeen significant digits bring a double back bit for bit, so the oracle and the library
// start from equal inputs. std::to_string would print 2.5e-10 as 0.000000. The longest result has
// about 24 characters, which fits the buffer.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string vec3(const double* v) {
    return "[" + num(v[0]) + ", " + num(v[1]) + ", " + num(v[2]) + "]";
}

// Week and seconds travel separately to keep full precision. For the QZSS record at -1234.5 s the
// result is week 2300 with 603565.5 s, not a negative second of week 2301.
std::string gpsTimeJson(GnssTime t) {
    int week = 0;
    const double sow = time2gpst(t, &week);
    return "{\"week\": " + std::to_string(week) + ", \"sow\": " + num(sow) + "}";
}

// Covers the Keplerian systems of kKepler; the GLONASS and SBAS records write their names directly
// into their JSON fields. A new system in kKepler needs a case here and must be known to the
// script under the same name.
const char* systemName(int sys) {
    switch (sys) {
        case SYS_GPS:
            return "GPS";
        case SYS_QZS:
            return "QZS";
        case SYS_GAL:
            return "GAL";
        case SYS_CMP:
            return "BDS";
        case SYS_IRN:
            return "IRN";
        default:
            return "?";
    }
}

// Reference time as the decoders store it: GPS time.
GnssTime keplerToGps(int sys, int week, double sow) {
    switch (sys) {
        case SYS_GAL:
            return gst2time(week, sow);
        case SYS_CMP:
            // BeiDou time runs 14 s behind GPS time, so toe 172800 in BDT becomes 172814 in GPS
            // time.
            return bdt2gpst(bdt2time(week, sow));
        case SYS_IRN:
            // NavIC seconds of week agree with GPS time; the week number alone needs shifting, as
            // in 1276 + 1024 = 2300.
            return gpst2time(week + 1024, sow);
        default:
            return gpst2time(week, sow);
    }
}

// Reads `"key": [a, b, c]` or `"key": a` from one output line.
bool readNumbers(const std::string& line, const char* key, double* out, int n) {
    // The search includes both quotes and the colon, so a key cannot match as part of a longer
    // one.
    size_t p = line.find(std::string("\"") + key + "\":");
    if (p == std::string::npos) return false;
    // The 3 stands for the two quotes and the colon around the key.
    const char* s = line.c_str() + p + std::strlen(key) + 3;
    for (int i = 0; i < n; ++i) {
        while (*s == ' ' || *s == '[' || *s == ',') ++s;
        char* end = nullptr;
        out[i] = std::strtod(s, &end);
        // strtod leaves end at s when it finds no number, so a short array or a non-numeric value
        // is reported instead of being read as zero.
        if (end == s) return false;
        s = end;
    }
    return true;
}

// Runs the oracle on a JSON document; one output line per case.
bool runOracle(const std::string& input, std::vector<std::string>* lines) {
    // A writable array is required because mkstemp replaces the X characters in place with the
    // name it created.
    char path[] = "/tmp/orbit_oracle_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    // A partial write counts as failure, since the script would otherwise be given truncated JSON.
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    bool ok = false;
    if (written) {
        const std::string cmd = "/usr/bin/python3 " + kOracle + " < " + path;
        int status = -1;
        std::string out = commandOutput(cmd, &status);
        // A status still at -1 means there is no usable result, so the output is not split and the
        // function returns false. With any other status the lines are collected, but only status 0
        // makes it succeed.
        if (status != -1) {
            ok = status == 0;
            size_t start = 0;
            while (start < out.size()) {
                size_t end = out.find('\n', start);
                if (end == std::string::npos) end = out.size();
                // Keeps lines that start with an object, so blank lines and stray text do not
                // upset the one-to-one match with the evaluations.
                if (out[start] == '{') lines->push_back(out.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    unlink(path);
    return ok;
}

// Evaluates all records at all offsets with one run of the Python oracle, then lets each test
// compare the systems it names. SetUpTestSuite builds the library records and the JSON text side
// by side, stores the oracle's answers in evals_, and compare calls satpos for the chosen
// evaluations. The state is static because it is shared by all tests of the suite.
class OrbitOracle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nav_ = new NavData{};
        ephs_ = new std::vector<Ephemeris>;
        gephs_ = new std::vector<GloEphemeris>;
        sephs_ = new std::vector<SbasEphemeris>;
        evals_ = new std::vector<Eval>;
        std::string json = "[\n";
        // Appends one JSON object and one Eval per offset, always together. The answers are
        // matched by position alone, so the two sequences must keep the same order and length.
        auto add = [&](const std::string& label, int sat, GnssTime ref, int64_t toeWhole,
                       const std::string& fields) {
            for (double dt : kOffsets) {
                Eval ev{};
                ev.label = label + " dt=" + num(dt);
                ev.sat = sat;
                ev.time = timeadd(ref, dt);
                ev.teph = ref;
                ev.toeWhole = toeWhole;
                if (!evals_->empty()) json += ",\n";
                json += "{" + fields + ", \"t\": " + gpsTimeJson(ev.time) + "}";
                evals_->push_back(ev);
            }
        };

        for (const KeplerCase& k : kKepler) {
            Ephemeris e{};
            e.sat = static_cast<int16_t>(satno(k.sys, k.prn));
            e.system = static_cast<uint8_t>(k.sys);
            e.prn = static_cast<uint8_t>(k.prn);
            e.iode = e.iodc = 37;
            e.uraIndex = 2;
            // The record carries a GPS-aligned week while the oracle gets the system's own week
            // below. BeiDou keeps its own numbering in both places.
            e.week = k.sys == SYS_GAL || k.sys == SYS_IRN ? k.week + 1024 : k.week;
            e.toe = keplerToGps(k.sys, k.week, k.toe);
            e.toc = keplerToGps(k.sys, k.week, k.toc);
            e.ttr = timeadd(e.toe, -600.0);
            e.semiMajorAxis = k.sqrtA * k.sqrtA;
            e.eccentricity = k.e;
            e.inclination = k.i0;
            e.ascendingNode = k.Omega0;
            e.perigee = k.omega;
            e.meanAnomaly = k.M0;
            e.meanMotionDelta = k.deltaN;
            e.ascendingNodeRate = k.OmegaDot;
            e.inclinationRate = k.IDOT;
            e.cuc = k.Cuc;
            e.cus = k.Cus;
            e.crc = k.Crc;
            e.crs = k.Crs;
            e.cic = k.Cic;
            e.cis = k.Cis;
            // Stays in the system's own time scale, unlike e.toe. The node longitude contains
            // Earth rate x toe, so using GPS seconds for BeiDou would turn the orbit by 14 s x
            // 7.29e-5 rad/s, about 0.001 rad or 28 km for C19.
            e.toeSeconds = k.toe;
            e.af0 = k.af0;
            e.af1 = k.af1;
            e.af2 = k.af2;
            // Nonzero on purpose and not passed to the oracle: a delay of 1.1e-8 s leaking into
            // the clock would exceed kClkTol by four orders of magnitude.
            e.groupDelay[0] = -1.1e-8;  // group delays stay out of the broadcast clock
            e.groupDelay[1] = 2.3e-9;
            ephs_->push_back(e);
            std::string f = "\"system\": \"" + std::string(systemName(k.sys)) +
                            "\", \"prn\": " + std::to_string(k.prn) +
                            ", \"week\": " + std::to_string(k.week) + ", \"toe\": " + num(k.toe) +
                            ", \"toc\": " + num(k.toc);
            const std::pair<const char*, double> el[] = {
                {"sqrtA", k.sqrtA}, {"e", k.e},     {"i0", k.i0},         {"Omega0", k.Omega0},
                {"omega", k.omega}, {"M0", k.M0},   {"deltaN", k.deltaN}, {"OmegaDot", k.OmegaDot},
                {"IDOT", k.IDOT},   {"Cuc", k.Cuc}, {"Cus", k.Cus},       {"Crc", k.Crc},
                {"Crs", k.Crs},     {"Cic", k.Cic}, {"Cis", k.Cis},       {"af0", k.af0},
                {"af1", k.af1},     {"af2", k.af2}};
            for (const auto& [name, v] : el) f += ", \"" + std::string(name) + "\": " + num(v);
            // The offsets are counted from toe, so for Galileo the clock is evaluated 600 s
            // further from its own reference, toc.
            add(k.label, e.sat, e.toe, e.toe.time, f);
        }
        for (const GloCase& g : kGlo) {
            GloEphemeris e{};
            e.sat = static_cast<int16_t>(satno(SYS_GLO, g.slot));
            e.slot = static_cast<int16_t>(g.slot);
            e.iode = 45;
            e.frequency = 1;
            e.toe = gpst2time(g.gpsWeek, g.gpsSow);
            e.tof = timeadd(e.toe, -870.0);
            for (int i = 0; i < 3; ++i) {
                e.position[i] = g.pos[i];
                e.velocity[i] = g.vel[i];
                e.acceleration[i] = g.acc[i];
            }
            e.tauN = g.tauN;
            e.gammaN = g.gammaN;
            // Not sent to the oracle, so the expected clock depends on tauN and gammaN but not on
            // this value.
            e.dTauN = -2.8e-9;
            e.satType = 1;
            gephs_->push_back(e);
            const std::string f = "\"system\": \"GLO\", \"prn\": " + std::to_string(g.slot) +
                                  ", \"toe\": " + gpsTimeJson(e.toe) + ", \"pos\": " + vec3(g.pos) +
                                  ", \"vel\": " + vec3(g.vel) + ", \"acc\": " + vec3(g.acc) +
                                  ", \"tauN\": " + num(g.tauN) + ", \"gammaN\": " + num(g.gammaN);
            add(g.label, e.sat, e.toe, e.toe.time, f);
        }
        for (const SbasCase& s : kSbas) {
            SbasEphemeris e{};
            e.sat = satno(SYS_SBS, s.prn);
            e.t0 = gpst2time(s.gpsWeek, s.gpsSow);
            e.tof = timeadd(e.t0, 4.0);
            e.uraIndex = 3;
            for (int i = 0; i < 3; ++i) {
                e.position[i] = s.pos[i];
                e.velocity[i] = s.vel[i];
                e.acceleration[i] = s.acc[i];
            }
            e.af0 = s.af0;
            e.af1 = s.af1;
            sephs_->push_back(e);
            const std::string f = "\"system\": \"SBS\", \"prn\": " + std::to_string(s.prn) +
                                  ", \"t0\": " + gpsTimeJson(e.t0) + ", \"pos\": " + vec3(s.pos) +
                                  ", \"vel\": " + vec3(s.vel) + ", \"acc\": " + vec3(s.acc) +
                                  ", \"af0\": " + num(s.af0) + ", \"af1\": " + num(s.af1);
            // SBAS records have t0 in the role that toe plays for the others, both for selection
            // and as the time satpos reports back.
            add(s.label, e.sat, e.t0, e.t0.time, f);
        }
        json += "\n]\n";

        // The pointers are taken after the last push_back, because a growing vector may move its
        // storage. Adding records after this point would leave nav_ with stale pointers and
        // counts.
        nav_->n = nav_->nmax = static_cast<int32_t>(ephs_->size());
        nav_->eph = ephs_->data();
        nav_->ng = nav_->ngmax = static_cast<int32_t>(gephs_->size());
        nav_->geph = gephs_->data();
        nav_->ns = nav_->nsmax = static_cast<int32_t>(sephs_->size());
        nav_->seph = sephs_->data();

        std::vector<std::string> lines;
        // A missing or extra line would pair answers with the wrong evaluations, so the counts
        // must agree before anything is parsed.
        oracleOk_ = runOracle(json, &lines) && lines.size() == evals_->size();
        for (size_t i = 0; oracleOk_ && i < lines.size(); ++i) {
            Eval& ev = (*evals_)[i];
            oracleOk_ = readNumbers(lines[i], "pos", ev.pos, 3) && readNumbers(lines[i], "vel", ev.vel, 3) &&
                        readNumbers(lines[i], "clk", &ev.clk, 1) &&
                        readNumbers(lines[i], "drift", &ev.drift, 1);
        }
    }

    static void TearDownTestSuite() {
        // The record arrays that nav_ points to belong to the vectors and are freed with them.
        delete nav_;
        delete ephs_;
        delete gephs_;
        delete sephs_;
        delete evals_;
    }

    // Compares every evaluation of the satellites of the given systems.
    static void compare(int systems) {
        // Without the oracle there is nothing to compare with, so each test fails here rather than
        // passing on zeroed expectations.
        ASSERT_TRUE(oracleOk_) << "orbit oracle failed: " << kOracle;
        int compared = 0;
        for (Eval& ev : *evals_) {
            int prn = 0;
            if (!(satsys(ev.sat, &prn) & systems)) continue;
            SCOPED_TRACE(ev.label);
            ASSERT_GT(ev.sat, 0);
            // These starting values cannot satisfy the checks below, so an output that satpos
            // leaves unwritten shows up as a failure.
            double var = -1.0;
            int svh = -2;
            int64_t toe = 0;
            // ev.time is the instant evaluated and ev.teph the one used to choose the record.
            ASSERT_EQ(satpos(ev.time, ev.teph, ev.sat, EPHOPT_BRDC, nav_, ev.rs, ev.dts, &var, &svh, &toe),
                      1);
            EXPECT_EQ(svh, 0);
            EXPECT_EQ(toe, ev.toeWhole);
            EXPECT_GT(var, 0.0);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(ev.rs[i], ev.pos[i], kPosTol) << "position axis " << i;
                EXPECT_NEAR(ev.rs[3 + i], ev.vel[i], kVelTol) << "velocity axis " << i;
            }
            EXPECT_NEAR(ev.dts[0], ev.clk, kClkTol);
            EXPECT_NEAR(ev.dts[1], ev.drift, kDriftTol);
            ++compared;
        }
        // Guards against a system mask that matches no evaluation, which would otherwise pass
        // without testing anything.
        EXPECT_GT(compared, 0);
    }

    static NavData* nav_;
    static std::vector<Ephemeris>* ephs_;
    static std::vector<GloEphemeris>* gephs_;
    static std::vector<SbasEphemeris>* sephs_;
    static std::vector<Eval>* evals_;
    static bool oracleOk_;
};

NavData* OrbitOracle::nav_ = nullptr;
std::vector<Ephemeris>* OrbitOracle::ephs_ = nullptr;
std::vector<GloEphemeris>* OrbitOracle::gephs_ = nullptr;
std::vector<SbasEphemeris>* OrbitOracle::sephs_ = nullptr;
std::vector<Eval>* OrbitOracle::evals_ = nullptr;
bool OrbitOracle::oracleOk_ = false;

TEST_F(OrbitOracle, GpsQzssGalileoNavic) {
    compare(SYS_GPS | SYS_QZS | SYS_GAL | SYS_IRN);
}

// Geostationary BeiDou satellites use a separate formula with an extra 5 degree rotation. C03 and
// C59 come from the two separate PRN ranges reserved for them, so both ranges are exercised.
TEST_F(OrbitOracle, BeidouMeoIgsoAndGeo) {
    compare(SYS_CMP);
}

TEST_F(OrbitOracle, GlonassIntegration) {
    compare(SYS_GLO);
}

// The quadratic terms matter at these offsets: along x, half of 1.25e-4 m/s2 times 1800 s squared
// is 202.5 m, and the velocity changes from -2.5 to -2.275 m/s.
TEST_F(OrbitOracle, SbasExtrapolation) {
    compare(SYS_SBS);
}

}  // namespace
