// OEM4 navigation and auxiliary logs against the independent packer; decoded
// ephemerides are checked by position against tests/gnss/tools/orbit_oracle.py,
// raw subframes come from the ICD encoders of tests/nav/tools.
#include <cmath>
#include <map>
#include <sstream>

#include "gnss/coord.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "orbit_check.h"
#include "rcv/oem4.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// GPS week of the message headers. IcdGps passes the same 2300 to its script as text, so a change
// here has to be made there too.
constexpr int kWeek = 2300;

// Writes a map as a JSON object. std::map sorts its keys, so the fields leave in that order and
// the packer has to place them by name, not by position.
std::string Fields(const std::map<std::string, double>& f) {
    Js j;
    for (auto& [k, v] : f) j.n(k.c_str(), v);
    return j.str();
}

// fields is inserted as ready JSON and not as a quoted string, so it must itself be an object such
// as Fields returns. ms is the header's time of week in milliseconds, against which the decoded
// transmission times are checked.
std::string Msg(const char* log, int ms, const std::string& fields, int week = kWeek) {
    return Js().s("log", log).n("week", week).n("ms", ms).raw("fields", fields).str();
}

// Keplerian elements of a test case (angles in radians).
std::map<std::string, double> Kepler(double sqrtA) {
    // The root of the axis is a parameter because the orbits differ in size, from 5153.7 for GPS
    // to 6493.3 for QZSS. ExpectOrbit gets these key names, but the logs use others, so each test
    // copies the values over, for example deltaN to dn and Cuc to cuc.
    return {{"sqrtA", sqrtA},  {"e", 0.0123},    {"i0", 0.9612},     {"Omega0", -2.1345},
            {"omega", 0.8123}, {"M0", 1.2345},   {"deltaN", 4.4e-9}, {"OmegaDot", -8.2e-9},
            {"IDOT", 3.1e-10}, {"Cuc", -1.2e-6}, {"Cus", 8.5e-6},    {"Crc", 231.25},
            {"Crs", -21.5},    {"Cic", 5.6e-8},  {"Cis", -1.1e-7},   {"af0", -3.1e-5},
            {"af1", -2.3e-12}, {"af2", 0.0}};
}

TEST(Oem4Nav, GpsAndQzssEphemeris) {
    for (const char* log : {"GPSEPHEM", "QZSSEPHEMERIS"}) {
        // Both logs run through one table of fields. Satellite, orbit size and the expected fit
        // interval hang on this flag.
        bool qzs = std::string(log) == "QZSSEPHEMERIS";
        int prn = qzs ? 195 : 17;
        auto k = Kepler(qzs ? 6493.3 : 5153.7);
        // toe and toc lie 16 s apart, so a decoder that mixed them up would fail the checks below.
        double toe = 352800.0, toc = 352784.0;
        // This log carries the axis itself, so A is the square of sqrtA: 5153.7 squared is about
        // 2.656e7 m. The tow of 345618 agrees with the 345618000 ms given to the header.
        std::map<std::string, double> f = {{"prn", prn},
                                           {"tow", 345618.0},
                                           {"health", 3},
                                           {"iode1", 77},
                                           {"iode2", 77},
                                           {"week", kWeek},
                                           {"zweek", kWeek},
                                           {"toe", toe},
                                           {"A", k["sqrtA"] * k["sqrtA"]},
                                           {"dn", k["deltaN"]},
                                           {"M0", k["M0"]},
                                           {"e", k["e"]},
                                           {"omega", k["omega"]},
                                           {"cuc", k["Cuc"]},
                                           {"cus", k["Cus"]},
                                           {"crc", k["Crc"]},
                                           {"crs", k["Crs"]},
                                           {"cic", k["Cic"]},
                                           {"cis", k["Cis"]},
                                           {"i0", k["i0"]},
                                           {"idot", k["IDOT"]},
                                           {"Omega0", k["Omega0"]},
                                           {"OmegaDot", k["OmegaDot"]},
                                           {"iodc", 589},
                                           {"toc", toc},
                                           {"tgd", -1.1e-8},
                                           {"af0", k["af0"]},
                                           {"af1", k["af1"]},
                                           {"af2", k["af2"]},
                                           {"ura", 4.85},
                                           {"fit", 1}};
        RawPtr raw = MakeRaw(2);
        raw->outtype = 1;
        // Built once and kept, because the repeat checks at the end need the identical bytes.
        Frame fr = Pack1(Msg(log, 345618000, Fields(f)));
        ASSERT_EQ(Feed(raw.get(), 2, fr), 2) << log;
        int sat = satno(qzs ? SYS_QZS : SYS_GPS, prn);
        EXPECT_EQ(raw->ephsat, sat);
        char want[64];
        // Three places for the number: a blank goes before 17, while 195 fills them.
        std::snprintf(want, sizeof want, " prn=%3d iod= 77 toes=352800", prn);
        EXPECT_NE(std::string(raw->msgtype).find(want), std::string::npos) << raw->msgtype;
        // Ephemerides are indexed by satellite number minus one. e refers into the receiver, so it
        // shows what the last accepted message left there.
        const Ephemeris& e = raw->nav.eph[sat - 1];
        EXPECT_EQ(e.sat, sat);
        EXPECT_EQ(e.iode, 77);
        EXPECT_EQ(e.iodc, 589);
        // The health field is sent as 3 and has to be stored as 1, not as it came.
        EXPECT_EQ(e.health, 1);
        EXPECT_EQ(e.week, kWeek);
        // The accuracy arrives in metres and is stored as a class index. 4.85 is the upper limit
        // of class 2 and still belongs to it.
        EXPECT_EQ(e.uraIndex, 2);
        EXPECT_EQ(e.groupDelay[0], -1.1e-8);
        // Both messages send the same fit value of 1, yet the stored interval differs by system.
        EXPECT_EQ(e.fitInterval, qzs ? 4.0 : 0.0);
        EXPECT_EQ(Gpst(e.ttr), 345618.0);
        EXPECT_EQ(Gpst(e.toc), toc);
        EXPECT_EQ(e.toeSeconds, toe);
        ExpectOrbit(e, qzs ? "QZS" : "GPS", prn, k, kWeek, toe, toc);
        // the same record again: dropped unless -EPHALL
        EXPECT_EQ(Feed(raw.get(), 2, fr), 0);
        // The option is written into the same receiver, whose stored ephemeris still matches. The
        // message is therefore accepted because of -EPHALL and not because the store was empty.
        std::snprintf(raw->opt, sizeof raw->opt, "-EPHALL");
        EXPECT_EQ(Feed(raw.get(), 2, fr), 2);
    }
}

// One message holds two clock sets, and they differ here: F/NAV has its reference time at toe -
// 600 and af0 = 1e-4, I/NAV has toe itself and -3.1e-5. A test can so tell from af0 and toc which
// set was chosen. rxf and rxi are the flags saying which of the two was received.
std::map<std::string, double> GalFields(int prn, double toe, int rxf, int rxi) {
    auto k = Kepler(5440.6);
    return {{"prn", prn},
            {"rxfnav", rxf},
            {"rxinav", rxi},
            {"e1bh", 1},
            {"e5ah", 2},
            {"e5bh", 3},
            {"e1bdvs", 1},
            {"e5advs", 0},
            {"e5bdvs", 1},
            {"sisa", 107},
            {"iodnav", 93},
            {"toe", toe},
            {"sqrtA", k["sqrtA"]},
            {"dn", k["deltaN"]},
            {"M0", k["M0"]},
            {"e", k["e"]},
            {"omega", k["omega"]},
            {"cuc", k["Cuc"]},
            {"cus", k["Cus"]},
            {"crc", k["Crc"]},
            {"crs", k["Crs"]},
            {"cic", k["Cic"]},
            {"cis", k["Cis"]},
            {"i0", k["i0"]},
            {"idot", k["IDOT"]},
            {"Omega0", k["Omega0"]},
            {"OmegaDot", k["OmegaDot"]},
            {"ftoc", toe - 600},
            {"faf0", 1e-4},
            {"faf1", 2e-12},
            {"faf2", 0},
            {"itoc", toe},
            {"iaf0", -3.1e-5},
            {"iaf1", -2.3e-12},
            {"iaf2", 0},
            {"bgda", 2.3e-9},
            {"bgdb", 2.6e-9}};
}

TEST(Oem4Nav, GalileoEphemeris) {
    auto k = Kepler(5440.6);
    // The same values as Kepler gives, restated because they must equal the I/NAV clock terms in
    // GalFields, the set expected here.
    k["af0"] = -3.1e-5;
    k["af1"] = -2.3e-12;
    RawPtr raw = MakeRaw(2);
    Frame fr = Pack1(Msg("GALEPHEMERIS", 345600000, Fields(GalFields(11, 346200, 1, 1))));
    ASSERT_EQ(Feed(raw.get(), 2, fr), 2);
    int sat = satno(SYS_GAL, 11);
    const Ephemeris& e = raw->nav.eph[sat - 1];
    EXPECT_EQ(e.code, 1);  // both received, no option: I/NAV
    EXPECT_EQ(e.iode, 93);
    EXPECT_EQ(e.iodc, 93);
    EXPECT_EQ(e.uraIndex, 107);
    // From the lowest bit up: E1B validity, E1B health, E5a validity, E5a health, E5b validity,
    // E5b health. With the values of GalFields this is 1 + 2 + 0 + 32 + 64 + 384 = 483.
    EXPECT_EQ(e.health, 1 | 1 << 1 | 0 << 3 | 2 << 4 | 1 << 6 | 3 << 7);
    EXPECT_EQ(e.week, kWeek);
    EXPECT_EQ(e.af0, -3.1e-5);
    EXPECT_EQ(e.groupDelay[0], 2.3e-9);
    EXPECT_EQ(e.groupDelay[1], 2.6e-9);
    EXPECT_EQ(Gpst(e.toc), 346200.0);
    EXPECT_EQ(Gpst(e.ttr), 345600.0);
    // The orbit check counts Galileo weeks, which start 1024 weeks after the GPS ones: 2300
    // becomes 1276. The stored week stays on the GPS count.
    ExpectOrbit(e, "GAL", 11, k, kWeek - 1024, 346200, 346200);
    EXPECT_EQ(Feed(raw.get(), 2, fr), 0);
    // source selection: flags and options
    struct Case {
        // Without an option, the F/NAV flag alone selects F/NAV; neither flag, like both, gives
        // I/NAV. An option overrides the flags even if its message was not received, and I/NAV
        // wins when both options are set.
        int rxf, rxi;
        const char* opt;
        int code;
        double af0;
    } cases[] = {{1, 0, "", 2, 1e-4},         {0, 1, "", 1, -3.1e-5},
                 {0, 0, "", 1, -3.1e-5},      {1, 0, "-GALINAV", 1, -3.1e-5},
                 {0, 1, "-GALFNAV", 2, 1e-4}, {1, 1, "-GALINAV -GALFNAV", 1, -3.1e-5}};
    for (const Case& c : cases) {
        RawPtr r = MakeRaw(2, c.opt);
        ASSERT_EQ(Feed(r.get(), 2,
                       Pack1(Msg("GALEPHEMERIS", 345600000, Fields(GalFields(11, 346200, c.rxf, c.rxi))))),
                  2);
        EXPECT_EQ(r->nav.eph[sat - 1].code, c.code) << c.rxf << c.rxi << c.opt;
        EXPECT_EQ(r->nav.eph[sat - 1].af0, c.af0) << c.rxf << c.rxi << c.opt;
        if (c.code == 2) {
            // F/NAV's own reference time, 346200 - 600, shows that toc came from the same set as
            // af0.
            EXPECT_EQ(Gpst(r->nav.eph[sat - 1].toc), 345600.0);
        }
    }
    // toe more than half a week after the message time: the previous week
    RawPtr r = MakeRaw(2);
    // The message is sent 1 s into the week. A toe of 600000 would lie 599999 s ahead, more than
    // the 302400 s of half a week, so it belongs to week 2299.
    ASSERT_EQ(Feed(r.get(), 2, Pack1(Msg("GALEPHEMERIS", 1000, Fields(GalFields(11, 600000, 0, 1))))), 2);
    int week;
    EXPECT_EQ(Gpst(r->nav.eph[sat - 1].toe, &week), 600000.0);
    EXPECT_EQ(week, kWeek - 1);
    EXPECT_EQ(r->nav.eph[sat - 1].week, kWeek - 1);
    // Only toe moves back a week; the transmission time stays in the week of the header.
    EXPECT_EQ(Gpst(r->nav.eph[sat - 1].ttr, &week), 1.0);
    EXPECT_EQ(week, kWeek);
    // PRN 40 is beyond the accepted Galileo numbers, so the message is refused and nothing is
    // looked up for it.
    ASSERT_EQ(Feed(r.get(), 2, Pack1(Msg("GALEPHEMERIS", 1000, Fields(GalFields(40, 600000, 0, 1))))), -1);
}

TEST(Oem4Nav, BeidouEphemeris) {
    auto k = Kepler(5282.6);
    // BeiDou week 0 is GPS week 1356, so this is week 944.
    int bdsWeek = kWeek - 1356;
    // Both times are in BeiDou time, which runs 14 s behind GPS time. The decoded toe is therefore
    // expected at 172814.
    double toe = 172800, toc = 172800;
    std::map<std::string, double> f = {{"prn", 19},
                                       {"week", bdsWeek},
                                       {"ura", 2.0},
                                       {"health", 0},
                                       {"tgd1", 1.5e-9},
                                       {"tgd2", -2.5e-9},
                                       {"aodc", 12},
                                       {"toc", toc},
                                       {"a0", k["af0"]},
                                       {"a1", k["af1"]},
                                       {"a2", 0},
                                       {"aode", 14},
                                       {"toe", toe},
                                       {"sqrtA", k["sqrtA"]},
                                       {"e", k["e"]},
                                       {"omega", k["omega"]},
                                       {"dn", k["deltaN"]},
                                       {"M0", k["M0"]},
                                       {"Omega0", k["Omega0"]},
                                       {"OmegaDot", k["OmegaDot"]},
                                       {"i0", k["i0"]},
                                       {"idot", k["IDOT"]},
                                       {"cuc", k["Cuc"]},
                                       {"cus", k["Cus"]},
                                       {"crc", k["Crc"]},
                                       {"crs", k["Crs"]},
                                       {"cic", k["Cic"]},
                                       {"cis", k["Cis"]}};
    RawPtr raw = MakeRaw(2);
    // The header time is GPS time, about 800 s before toe, and comes back unchanged as ttr.
    Frame fr = Pack1(Msg("BDSEPHEMERIS", 172000000, Fields(f)));
    ASSERT_EQ(Feed(raw.get(), 2, fr), 2);
    int sat = satno(SYS_CMP, 19);
    const Ephemeris& e = raw->nav.eph[sat - 1];
    EXPECT_EQ(e.iode, 14);
    EXPECT_EQ(e.iodc, 12);
    // 2.0 m falls in the best accuracy class, index 0.
    EXPECT_EQ(e.uraIndex, 0);
    // Unlike Galileo, the week is kept on the system's own count; converting it to GPS weeks here
    // would break the orbit check below.
    EXPECT_EQ(e.week, bdsWeek);
    EXPECT_EQ(e.groupDelay[1], -2.5e-9);
    EXPECT_EQ(Gpst(e.toe), toe + 14.0);
    EXPECT_EQ(Gpst(e.ttr), 172000.0);
    ExpectOrbit(e, "BDS", 19, k, bdsWeek, toe, toc);
    EXPECT_EQ(Feed(raw.get(), 2, fr), 0);
}

TEST(Oem4Nav, GlonassEphemeris) {
    // The slot carries an offset of 37 and the channel one of 7, so this is slot 1 on channel 1.
    // toffset is 3 hours less 18 leap seconds, 10800 - 18 = 10782, the step from GPS time to
    // GLONASS time. From issue 0x85 just the low part, 5, is kept as iode.
    std::map<std::string, double> f = {{"sloto", 38},
                                       {"freqo", 7 + 1},
                                       {"week", kWeek},
                                       {"ms", 182718000},
                                       {"toffset", 10782},
                                       {"issue", 0x85},
                                       {"health", 0},
                                       {"x", -16578166.50390625},
                                       {"y", -1086428.7109375},
                                       {"z", 19358310.05859375},
                                       {"vx", -2175.173759460449},
                                       {"vy", -1518.2914733886719},
                                       {"vz", -1947.9961395263672},
                                       {"ax", 2.7939677238464355e-06},
                                       {"ay", -1.862645149230957e-06},
                                       {"az", -3.725290298461914e-06},
                                       {"tauN", -2.05e-5},
                                       {"gammaN", 9.094947017729282e-13},
                                       {"tk", 25200 + 16},
                                       {"age", 3}};
    RawPtr raw = MakeRaw(2);
    raw->outtype = 1;
    Frame fr = Pack1(Msg("GLOEPHEMERIS", 182700000, Fields(f)));
    ASSERT_EQ(Feed(raw.get(), 2, fr), 2);
    EXPECT_NE(std::string(raw->msgtype).find(" prn=  1"), std::string::npos);
    const GloEphemeris& g = raw->nav.geph[0];
    EXPECT_EQ(g.sat, satno(SYS_GLO, 1));
    EXPECT_EQ(g.iode, 5);
    EXPECT_EQ(g.frequency, 1);
    EXPECT_EQ(g.age, 3);
    EXPECT_EQ(Gpst(g.toe), 182718.0);
    // tof: tk - offset + day of toe = 25216 - 10782 + 172800 = 187234 (within 12 h of toe)
    EXPECT_EQ(Gpst(g.tof), 187234.0);
    std::vector<std::string> cases;
    std::vector<GnssTime> times;
    // Seven times, 300 s apart, so the integration is checked both backward and forward from toe
    // as well as at toe itself.
    for (double dt = -900.0; dt <= 900.0; dt += 300.0) {
        times.push_back(timeadd(g.toe, dt));
        // The cases go in the same order as times, because the results are matched by index.
        // Velocity and acceleration are written as text: std::to_string keeps six decimals, which
        // is plenty for a position in metres but would turn 2.79e-06 into 0.000003.
        cases.push_back(
            Js().s("system", "GLO")
                .n("prn", 1)
                .raw("t", OracleTime(times.back()))
                .raw("toe", OracleTime(g.toe))
                .raw("pos", "[" + std::to_string(f["x"]) + "," + std::to_string(f["y"]) + "," +
                                std::to_string(f["z"]) + "]")
                .raw("vel", "[-2175.173759460449, -1518.2914733886719, -1947.9961395263672]")
                .raw("acc", "[2.7939677238464355e-06, -1.862645149230957e-06, -3.725290298461914e-06]")
                .n("tauN", -2.05e-5)
                .n("gammaN", 9.094947017729282e-13)
                .str());
    }
    auto want = OrbitOracle(cases);
    ASSERT_EQ(want.size(), times.size());
    for (size_t i = 0; i < times.size(); i++) {
        // The clock terms and the variance are required outputs of geph2pos; just the first three
        // elements of rs, the position, are compared.
        double rs[6], dts[2], var;
        geph2pos(times[i], &g, rs, dts, &var);
        for (int a = 0; a < 3; a++) EXPECT_NEAR(rs[a], want[i][a], 1e-3) << i;
    }
    // The same ephemeris again is one whose toe is within 1 s of the stored one's,
    // with the same health.
    const GnssTime sent = g.toe;
    // The limit itself is exclusive: 0.5 s either way is a repeat, exactly 1.0 s is a new
    // ephemeris. The last row shows that a change of health is enough to accept one with nearly
    // the same toe.
    const struct {
        double storedBefore;  // the stored toe this long before the sent one (s)
        int storedHealth;
        int result;
    } repeats[] = {{0.5, 0, 0}, {-0.5, 0, 0}, {1.0, 0, 2}, {-1.0, 0, 2}, {0.5, 1, 2}};
    for (const auto& r : repeats) {
        // The stored entry is set anew for each row, since an accepted message puts the sent
        // values back.
        raw->nav.geph[0].toe = timeadd(sent, -r.storedBefore);
        raw->nav.geph[0].health = r.storedHealth;
        EXPECT_EQ(Feed(raw.get(), 2, fr), r.result) << r.storedBefore << " s, health " << r.storedHealth;
    }
    // 0.49 s later (the same whole second) with the same health: the stored one stays
    f["ms"] = 182718490;
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(Msg("GLOEPHEMERIS", 182700000, Fields(f)))), 0);
    // The time stays as in the refused message, so the changed health alone makes this one new.
    f["health"] = 1;
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(Msg("GLOEPHEMERIS", 182700000, Fields(f)))), 2);
    // Slot 28 is one past the last accepted slot, 27, so the message is refused.
    f["sloto"] = 37 + 28;
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(Msg("GLOEPHEMERIS", 182700000, Fields(f)))), -1);
}

TEST(Oem4Nav, IonosphereUtcAndClock) {
    std::map<std::string, double> ion = {{"a0", 1.1e-8},  {"a1", 2.2e-8},  {"a2", -5.9e-8}, {"a3", 1.2e-7},
                                         {"b0", 98304},   {"b1", 81920},   {"b2", -196608}, {"b3", -393216},
                                         {"utcwn", 2299}, {"tot", 503808}, {"A0", 1.8e-9},  {"A1", -3.5e-15},
                                         {"dtls", 18}};
    for (const char* log : {"IONUTC", "QZSSIONUTC"}) {
        RawPtr raw = MakeRaw(2);
        Js m;
        m.s("log", log == std::string("IONUTC") ? "IONUTC" : "ANY");
        Frame fr = Pack1(Msg("IONUTC", 1000, Fields(ion)));
        if (log == std::string("QZSSIONUTC")) {  // same body, id 1347
            fr[4] = 1347 & 0xFF;
            fr[5] = 1347 >> 8;
            // Takes the body from between the 28-byte header and the 4-byte CRC and has it packed
            // again. A new frame is needed because the CRC covers the header, and so the message
            // id too.
            fr = Pack1(Js().s("log", "ANY")
                           .n("id", 1347)
                           .n("week", kWeek)
                           .raw("fields", Js().s("hex", HexOf(fr.data() + 28, fr.size() - 32)).str())
                           .str());
        }
        ASSERT_EQ(Feed(raw.get(), 2, fr), 9) << log;
        bool q = log == std::string("QZSSIONUTC");
        const IonUtcRecord& r = raw->nav.ionUtc;
        // One record keeps separate terms for each system, so the branch picks the array to check.
        // Its eight entries are a0 to a3 and then b0 to b3, which is why index 7 is compared with
        // b3.
        const double* i = q ? r.ionQzs : r.ionGps;
        EXPECT_EQ(i[0], 1.1e-8);
        EXPECT_EQ(i[7], -393216.0);
        const UtcParams& u = q ? r.utcQzs : r.utcGps;
        EXPECT_EQ(u.utcBias, 1.8e-9);
        EXPECT_EQ(u.utcDrift, -3.5e-15);
        EXPECT_EQ(u.refTime, 503808.0);
        EXPECT_EQ(u.refWeek, 2299.0);
        // Both logs update the same leap second count, whichever system sent it.
        EXPECT_EQ(raw->nav.leapSeconds, 18);
    }
    RawPtr raw = MakeRaw(2);
    // From here one receiver takes the logs of several systems in turn. Galileo sends three
    // ionosphere terms, not eight, but the result is 9 as for GPS.
    ASSERT_EQ(Feed(raw.get(), 2,
                   Pack1(Msg("GALIONO", 1000, Fields({{"ai0", 62.5}, {"ai1", -0.2}, {"ai2", 0.01}})))),
              9);
    EXPECT_EQ(raw->nav.ionUtc.ionGal[1], -0.2);
    // The reference week is stored on the Galileo count: 1276 goes in and comes out, with no step
    // to GPS weeks.
    ASSERT_EQ(Feed(raw.get(), 2,
                   Pack1(Msg("GALCLOCK", 1000,
                             Fields({{"A0", 2e-9}, {"A1", 1e-15}, {"tot", 345600}, {"wnt", 1276}})))),
              9);
    EXPECT_EQ(raw->nav.ionUtc.utcGal.utcBias, 2e-9);
    EXPECT_EQ(raw->nav.ionUtc.utcGal.refTime, 345600.0);
    EXPECT_EQ(raw->nav.ionUtc.utcGal.refWeek, 1276.0);
    std::map<std::string, double> bi = {{"prn", 3}, {"a0", 1e-8}, {"b3", 5e5}};
    // This log names a satellite, so the result is 4 and not 9, and ephsat tells whose terms they
    // are.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("BDSIONO", 1000, Fields(bi)))), 4);
    EXPECT_EQ(raw->ephsat, satno(SYS_CMP, 3));
    EXPECT_EQ(raw->nav.ionUtc.ionBds[7], 5e5);
    bi = {{"prn", 70}, {"a0", 3e-8}};  // unknown PRN: the terms are stored, the result is -1
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("BDSIONO", 1000, Fields(bi)))), -1);
    EXPECT_EQ(raw->nav.ionUtc.ionBds[0], 3e-8);
}

TEST(Oem4Nav, Almanacs) {
    RawPtr raw = MakeRaw(2);
    std::map<std::string, double> g = {
        {"prn", 7},   {"e1bh", 1},   {"e5ah", 2},           {"e5bh", 3},           {"week", 1276},
        {"toa", 600}, {"e", 0.0005}, {"OmegaDot", -5.5e-9}, {"Omega0", 1.5},       {"omega", -0.5},
        {"M0", 2.1},  {"af0", 1e-5}, {"af1", -1e-12},       {"dsqrtA", 0.0390625}, {"di", 0.0123}};
    // The almanac is stored although the result is 0, so a caller isn't told of it by the return
    // value.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("GALALMANAC", 1000, Fields(g)))), 0);
    const Almanac& a = raw->nav.alm[satno(SYS_GAL, 7) - 1];
    EXPECT_EQ(a.sat, satno(SYS_GAL, 7));
    // The layout of the ephemeris health word with the validity bits left at 0, as the almanac
    // doesn't carry them: 2 + 32 + 384 = 418.
    EXPECT_EQ(a.health, 1 << 1 | 2 << 4 | 3 << 7);
    EXPECT_EQ(a.week, 1276);
    // The log sends the difference from the nominal root of the axis, about 5440.707, so the two
    // are added before squaring.
    EXPECT_DOUBLE_EQ(a.semiMajorAxis, std::pow(std::sqrt(29601297.0) + 0.0390625, 2));
    // The inclination is likewise a difference, in degrees from 56, and is stored in radians.
    EXPECT_DOUBLE_EQ(a.inclination, (0.0123 + 56.0) * kPi / 180.0);
    EXPECT_EQ(a.toa.time, gst2time(1276, 600).time);
    std::map<std::string, double> b = {{"prn", 21},  {"week", 120}, {"toa", 4096},      {"sqrtA", 5282.6},
                                       {"e", 0.001}, {"i0", 0.96},  {"health", 0x12345}};
    // A stored BeiDou almanac gives 3 and sets ephsat, unlike the Galileo one above.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("BDSALMANAC", 1000, Fields(b)))), 3);
    int sat = satno(SYS_CMP, 21);
    EXPECT_EQ(raw->ephsat, sat);
    const Almanac& c = raw->nav.alm[sat - 1];
    // Just the low 16 bits of the health word are kept: 0x12345 becomes 0x2345.
    EXPECT_EQ(c.health, 0x2345);
    EXPECT_EQ(c.inclination, 0.96);
    // The log's week is cut short, so the full one is worked out from the receiver's time. Feed
    // has to come first, as it sets raw->time from the header.
    EXPECT_EQ(c.week, adj_almweek(raw->time, SYS_CMP, 120));
    // toa is sent in BeiDou time and stored in GPS time.
    EXPECT_EQ(c.toa.time, bdt2gpst(bdt2time(c.week, 4096)).time);
    // Satellite number 0 is refused with -1, where the unknown PRN of BDSIONO still had its terms
    // stored.
    b["prn"] = 0;
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(Msg("BDSALMANAC", 1000, Fields(b)))), -1);
}

TEST(Oem4Nav, SbasFrames) {
    std::string data;
    // Byte i has the digits i and 7i, both modulo 16: 00, 17, 2e, 35 and so on. Neighbours differ,
    // so a message shifted or cut by a byte is noticed.
    for (int i = 0; i < 29; i++) data += "0123456789abcdef"[i % 16], data += "0123456789abcdef"[(i * 7) % 16];
    // stored is the number expected in sbasmsg, or 0 if the frame is passed over. 185 is stored as
    // 195, while 120 and 131 are kept as they are; 119 and 150 give the result 0.
    struct Case {
        const char* log;
        int prn, want, stored;
    } cases[] = {{"RAWWAASFRAME", 185, 3, 195}, {"RAWSBASFRAME", 185, 3, 195}, {"RAWWAASFRAME", 150, 0, 0},
                 {"RAWSBASFRAME", 131, 3, 131}, {"RAWWAASFRAME", 120, 3, 120}, {"RAWWAASFRAME", 119, 0, 0}};
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(2);
        std::string m = Js().s("log", c.log)
                            .n("week", kWeek)
                            .n("ms", 345601500)
                            .raw("fields", Js().n("prn", c.prn).s("data", data).str())
                            .str();
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(m)), c.want) << c.prn;
        // A passed-over frame leaves no message to look at.
        if (!c.stored) continue;
        EXPECT_EQ(raw->sbasmsg.prn, c.stored);
        EXPECT_EQ(raw->sbasmsg.week, kWeek);
        // Whole seconds, with the fraction dropped: 345601500 ms is 345601, not 345602.
        EXPECT_EQ(raw->sbasmsg.tow, 345601);
        EXPECT_EQ(HexOf(raw->sbasmsg.msg, 29), data);
    }
}

TEST(Oem4Nav, PositionLogs) {
    // A position counts if the solution status is 0 and the type is high enough: 50 is used, 49 is
    // not. Otherwise the log is ignored with 0, which is no error.
    struct Case {
        int solstat, postype, want;
    } cases[] = {{0, 50, 45}, {0, 49, 0}, {1, 50, 0}};
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(2);
        std::map<std::string, double> f = {{"solstat", c.solstat}, {"postype", c.postype},
                                           {"lat", 35.6812345678}, {"lon", 139.7671234567},
                                           {"hgt", 40.123},        {"undulation", 36.75}};
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("BESTPOS", 1000, Fields(f)))), c.want);
        double r[3];
        // Station positions need the height above the ellipsoid, 40.123 + 36.75 = 76.873 m. The
        // undulation 36.75 is exact in a 32-bit float, which lets the tolerance be as small as
        // 1e-6.
        double pos[3] = {35.6812345678 * kPi / 180, 139.7671234567 * kPi / 180, 40.123 + 36.75};
        pos2ecef(pos, r);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(raw->station.referencePosition[i], c.want == 45 ? r[i] : 0.0, 1e-6);
        std::map<std::string, double> h = {{"solstat", c.solstat},
                                           {"postype", c.postype},
                                           {"length", 2.5},
                                           {"heading", 30.0},
                                           {"pitch", -10.0}};
        // Follows the same status rule as BESTPOS, but reports 46 so that a caller can tell a
        // baseline from a position.
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Msg("HEADING2", 1000, Fields(h)))), c.want == 45 ? 46 : 0);
        if (c.want != 45) continue;
        // Both angles are turned into radians. Heading counts clockwise from north, so its sine
        // goes with east and its cosine with north.
        double p = -10.0f * kPi / 180, hd = 30.0 * kPi / 180;
        // East, north and up: with 2.5 m, 30 and -10 degrees, about 1.231, 2.132 and -0.434 m.
        EXPECT_NEAR(raw->station.antennaDelta[0], 2.5 * std::cos(p) * std::sin(hd), 1e-12);
        EXPECT_NEAR(raw->station.antennaDelta[1], 2.5 * std::cos(p) * std::cos(hd), 1e-12);
        EXPECT_NEAR(raw->station.antennaDelta[2], 2.5 * std::sin(p), 1e-12);
    }
}

// Subframes 1-3 and the broadcast values from the ICD encoder.
struct IcdEph {
    std::string sf[3];
    std::map<std::string, double> val;
};
// Runs the encoder script and sorts its output by the first word of each line: "sf" is followed by
// an id and data, "val" by a name and a number. Other lines are ignored. If the script prints
// nothing the strings stay empty, so a caller has to check them before use.
IcdEph IcdGps(int seed, int prn) {
    IcdEph e;
    for (const std::string& line :
         commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/nav/tools/icd_gps.py eph " +
                      std::to_string(seed) + " 2300 57600 22500 " + std::to_string(prn))) {
        std::istringstream is(line);
        std::string kind;
        is >> kind;
        if (kind == "sf") {
            int id;
            std::string data;
            is >> id >> data;
            // Subframe ids other than 1 to 3 are read and dropped, which keeps the index within
            // the array.
            if (id >= 1 && id <= 3) e.sf[id - 1] = data;
        } else if (kind == "val") {
            std::string name;
            double v;
            is >> name >> v;
            e.val[name] = v;
        }
    }
    return e;
}

// Compares for equality, without a tolerance, so the script has to print its numbers with enough
// digits to read back as the same doubles. A name it did not print makes at() throw.
void ExpectIcd(const Ephemeris& e, const IcdEph& icd) {
    EXPECT_EQ(e.iode, icd.val.at("iode"));
    EXPECT_EQ(e.iodc, icd.val.at("iodc"));
    EXPECT_EQ(e.week, icd.val.at("week"));
    EXPECT_EQ(e.toeSeconds, icd.val.at("toe_sec"));
    EXPECT_EQ(e.semiMajorAxis, icd.val.at("A"));
    EXPECT_EQ(e.eccentricity, icd.val.at("e"));
    EXPECT_EQ(e.af0, icd.val.at("af0"));
    EXPECT_EQ(e.perigee, icd.val.at("omg"));
}

TEST(Oem4Nav, RawSubframes) {
    IcdEph icd = IcdGps(7, 5);
    // Stops here if the script gave no subframes, instead of failing later for a reason that looks
    // like a decoder error.
    ASSERT_FALSE(icd.sf[2].empty());
    std::string raw41 =
        Js().s("log", "RAWEPHEM")
            .n("week", kWeek)
            .n("ms", 345600000)
            .raw("fields", Js().n("prn", 5).s("sf1", icd.sf[0]).s("sf2", icd.sf[1]).s("sf3", icd.sf[2]).str())
            .str();
    RawPtr raw = MakeRaw(2);
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(raw41)), 2);
    EXPECT_EQ(raw->ephsat, 5);
    ExpectIcd(raw->nav.eph[4], icd);
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(raw41)), 0);
    // subframes out of order
    std::string bad =
        Js().s("log", "RAWEPHEM")
            .n("week", kWeek)
            .raw("fields", Js().n("prn", 5).s("sf1", icd.sf[1]).s("sf2", icd.sf[0]).s("sf3", icd.sf[2]).str())
            .str();
    // Swapped subframes are an error, -1, and not a repeat, 0, even though the right ephemeris is
    // already stored.
    EXPECT_EQ(Feed(raw.get(), 2, Pack1(bad)), -1);

    // QZSS raw subframes one by one (1330), then all three at once (1331)
    IcdEph q = IcdGps(9, 193);
    RawPtr rq = MakeRaw(2);
    rq->outtype = 1;
    // The first two subframes are just collected. The third completes the set and yields the
    // ephemeris, so the loop has to use one receiver and send them in order.
    int want[3] = {0, 0, 2};
    for (int id = 1; id <= 3; id++) {
        std::string m = Js().s("log", "QZSSRAWSUBFRAME")
                            .n("week", kWeek)
                            .raw("fields", Js().n("prn", 193).n("id", id).s("sf", q.sf[id - 1]).str())
                            .str();
        EXPECT_EQ(Feed(rq.get(), 2, Pack1(m)), want[id - 1]) << id;
    }
    EXPECT_NE(std::string(rq->msgtype).find(" prn=193 id=3"), std::string::npos);
    int qsat = satno(SYS_QZS, 193);
    ExpectIcd(rq->nav.eph[qsat - 1], q);
    // Subframe 4 is no part of an ephemeris: it gives 0 and needs no data here.
    std::string m4 = Js().s("log", "QZSSRAWSUBFRAME")
                         .n("week", kWeek)
                         .raw("fields", Js().n("prn", 193).n("id", 4).str())
                         .str();
    EXPECT_EQ(Feed(rq.get(), 2, Pack1(m4)), 0);

    // Uses the subframes made for 193 under PRN 194. The satellite is taken from the message, so
    // the result goes to another entry and isn't dropped as a repeat of the one just stored.
    std::string all =
        Js().s("log", "QZSSRAWEPHEM")
            .n("week", kWeek)
            .raw("fields", Js().n("prn", 194).s("sf1", q.sf[0]).s("sf2", q.sf[1]).s("sf3", q.sf[2]).str())
            .str();
    ASSERT_EQ(Feed(rq.get(), 2, Pack1(all)), 2);
    ExpectIcd(rq->nav.eph[satno(SYS_QZS, 194) - 1], q);
    EXPECT_EQ(Feed(rq.get(), 2, Pack1(all)), 0);
}

// Every log one byte short of its minimum gives -1; id 1331 needs the 130 bytes
// its three subframes occupy.
TEST(Oem4Nav, ShortFrames) {
    // minLen includes the 28-byte header but not the CRC.
    struct Case {
        int id, minLen;
    } cases[] = {{7, 252},   {8, 136},    {41, 130},   {42, 100},   {287, 76},   {723, 172},
                 {973, 76},  {1066, 78},  {1120, 128}, {1121, 92},  {1122, 248}, {1127, 57},
                 {1330, 72}, {1331, 130}, {1335, 76},  {1336, 253}, {1347, 136}, {1413, 63},
                 {1414, 56}, {1584, 116}, {1590, 96},  {1696, 224}};
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(2);
        // Two hex digits for each byte of a body that is one byte too short: id 7 gets 252 - 28 -
        // 1 = 223 bytes, or 446 digits. The packer makes a valid frame of it, so the -1 comes from
        // the length check and not from the CRC.
        std::string body(2 * (c.minLen - 28 - 1), '0');
        Frame fr = Pack1(Js().s("log", "ANY")
                             .n("id", c.id)
                             .n("week", kWeek)
                             .raw("fields", Js().s("hex", body).str())
                             .str());
        EXPECT_EQ(Feed(raw.get(), 2, fr), -1) << c.id;
    }
    // the traced-only navigation frames give 0
    for (int id : {1066, 1413, 1414}) {
        RawPtr raw = MakeRaw(2);
        // 12 bytes and 60 zero bytes make 72, or 100 with the header. That is above the minimum of
        // all three logs, 78, 63 and 56, so they get past the length check that the loop above
        // tests.
        std::string body =
            "00000000"
            "0b000000"
            "c3280000" +
            std::string(2 * 60, '0');
        Frame fr = Pack1(
            Js().s("log", "ANY").n("id", id).n("week", kWeek).raw("fields", Js().s("hex", body).str()).str());
        EXPECT_EQ(Feed(raw.get(), 2, fr), 0) << id;
    }
}

}  // namespace
