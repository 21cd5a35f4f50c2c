// GREIS messages against the independent struct packer (tools/greis_pack.py),
// the ICD encoders and the orbit oracle.
#include <array>
#include <cmath>
#include <random>

#include "gnss/bits.h"
#include "gnss/orbit.h"
#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "orbit_check.h"
#include "rcv/javad.h"

namespace {

constexpr double kC = 299792458.0;

std::vector<Frame> GPack(const std::vector<std::string>& msgs) {
    return PackWith("greis_pack.py", msgs);
}

// Each frame behind a line feed, as the receiver sends them.
Frame Stream(const std::vector<Frame>& frames) {
    Frame s;
    for (const Frame& f : frames) {
        s.push_back('\n');
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// Feeds one frame behind a line feed; the last byte's result.
int Put(RawState* raw, const Frame& f) {
    Frame s = Stream({f});
    int r = 0;
    for (uint8_t b : s) r = input_raw(raw, 9, b);
    return r;
}

int Put(RawState* raw, const std::string& msg) {
    return Put(raw, GPack({msg})[0]);
}

std::string Obs(const char* id, const char* fmt, const std::vector<std::string>& values) {
    return Js().s("id", id).s("fmt", fmt).raw("values", JsList(values)).str();
}

std::string List(const char* id, const std::vector<int>& v) {
    std::vector<std::string> s;
    for (int x : v) s.push_back(std::to_string(x));
    return Js().s("id", id).raw("list", JsList(s)).str();
}

std::string Rt(uint32_t ms) {
    return Js().s("id", "~~").n("tod", ms).str();
}

std::string Rd(int y, int m, int d, int base = 0) {
    return Js().s("id", "RD").n("year", y).n("month", m).n("day", d).n("base", base).str();
}

// 2024-02-04 is the first day of GPS week 2300.
constexpr uint32_t kTod = 36000000;

// A receiver state whose message time is 2024-02-04 10:00:00 GPS time.
RawPtr Dated(const char* opt = "") {
    RawPtr raw = MakeRaw(9, opt);
    raw->outtype = 1;
    EXPECT_EQ(Put(raw.get(), Rt(kTod)), 0);
    EXPECT_EQ(Put(raw.get(), Rd(2024, 2, 4)), 0);
    int week = 0;
    EXPECT_EQ(Gpst(raw->time, &week), 36000.0);
    EXPECT_EQ(week, 2300);
    return raw;
}

// Six channels: G05, a GLONASS channel (frequency number 0, slot 7 from NN),
// E11, C21, J193 and an empty one.
std::vector<std::string> EpochMessages(uint32_t tod) {
    return {
        Rt(tod),
        List("SI", {5, 45, 81, 231, 193, 0}),
        List("NN", {7}),
        Obs("rc", "i", {"1000000", "2000000", "3000000", "4000000", "2147483647", "0"}),
        Obs("2R", "f", {"1.5e-9", "-2.5e-9", "0", "0", "0", "0"}),
        Obs("PC", "d", {"110000000.25", "\"nan\"", "120000000.5", "0", "0", "0"}),
        Obs("2p", "i", {"0", "2147483647", "0", "0", "0", "0"}),
        Obs("DC", "i", {"-12345678", "22222222", "0", "0", "0", "0"}),
        Obs("2d", "h", {"100", "-200", "0", "0", "0", "0"}),
        Obs("EC", "B", {"45", "30", "255", "40", "41", "42"}),
        Obs("TC", "H", {"100", "0", "65535", "7", "8", "9"}),
    };
}

TEST(Javad, FramingChecksumAndHunting) {
    RawPtr raw = MakeRaw(9);
    raw->outtype = 1;
    // nothing before the first RT's date: RT gives 0 and keeps the time of day
    EXPECT_EQ(Put(raw.get(), Rt(kTod)), 0);
    EXPECT_EQ(raw->tod, static_cast<int>(kTod));
    EXPECT_EQ(raw->time.time, 0);
    // a checksum off by one changes nothing
    EXPECT_EQ(Put(raw.get(),
                  Js().s("id", "RD").n("year", 2024).n("month", 2).n("day", 4).raw("bad_cs", "true").str()),
              -1);
    EXPECT_EQ(raw->time.time, 0);
    EXPECT_EQ(Put(raw.get(), Rd(2024, 2, 4)), 0);
    EXPECT_STREQ(raw->msgtype, "JAVAD RD (  12) 2024/02/04 base=0");
    // too short for its fields; a zero length field; unknown ids
    EXPECT_EQ(Put(raw.get(), Js().s("id", "RD").s("hex", "e807").str()), -1);
    Frame zero = {'\n', 'R', 'D', '0', '0', '0'};
    int r = 0;
    for (uint8_t b : zero) r = input_raw(raw.get(), 9, b);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Put(raw.get(), Js().s("id", "zz").s("hex", "0102").str()), 0);
    EXPECT_EQ(Put(raw.get(), Js().s("id", "GA").s("hex", "0102").str()), 0);
    // an id is recognised with or without a line break before it
    Frame f = GPack({Rt(kTod + 1000)})[0];
    for (uint8_t b : f) input_raw(raw.get(), 9, b);
    EXPECT_EQ(raw->tod, static_cast<int>(kTod + 1000));
    f = GPack({Rt(kTod + 2000)})[0];
    f.insert(f.begin(), '\r');
    for (uint8_t b : f) input_raw(raw.get(), 9, b);
    EXPECT_EQ(raw->tod, static_cast<int>(kTod + 2000));
}

TEST(Javad, EpochCollectedAndHandedOutAtTheNextTime) {
    RawPtr raw = Dated("-RL1C");  // GLONASS C/A kept (P by default)
    for (const Frame& f : GPack(EpochMessages(kTod + 1000))) ASSERT_EQ(Put(raw.get(), f), 0);
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 2000)), 1);
    const GnssTime t = gpst2time(2300, 36001.0);
    ASSERT_EQ(raw->obs.count, 5);  // the empty channel stays out
    const ObsData* d = raw->obs.data;
    for (int i = 0; i < 5; i++) EXPECT_EQ(timediff(d[i].time, t), 0.0) << i;
    EXPECT_EQ(d[0].sat, satno(SYS_GPS, 5));
    EXPECT_EQ(d[1].sat, satno(SYS_GLO, 7));
    EXPECT_EQ(d[2].sat, satno(SYS_GAL, 11));
    EXPECT_EQ(d[3].sat, satno(SYS_CMP, 21));
    EXPECT_EQ(d[4].sat, satno(SYS_QZS, 193));
    // full pseudoranges by system scale and offset; the missing one stays empty
    const double pr0 = (1000000 * 1e-11 + 0.075) * kC, pr1 = (2000000 * 1e-11 + 0.075) * kC;
    EXPECT_DOUBLE_EQ(d[0].range[0], pr0);
    EXPECT_EQ(d[0].code[0], obs2code("1C", nullptr));
    EXPECT_DOUBLE_EQ(d[1].range[0], pr1);
    EXPECT_DOUBLE_EQ(d[2].range[0], (3000000 * 1e-11 + 0.085) * kC);
    EXPECT_EQ(d[2].code[0], obs2code("1X", nullptr));
    EXPECT_DOUBLE_EQ(d[3].range[0], (4000000 * 2e-11 + 0.105) * kC);
    EXPECT_EQ(d[4].range[0], 0.0);
    // relative pseudoranges on the L1 C/A one
    EXPECT_DOUBLE_EQ(d[0].range[1], static_cast<double>(1.5e-9f) * kC + pr0);
    EXPECT_EQ(d[0].code[1], obs2code("2W", nullptr));
    EXPECT_DOUBLE_EQ(d[1].range[1], static_cast<double>(-2.5e-9f) * kC + pr1);
    EXPECT_EQ(d[1].code[1], obs2code("2P", nullptr));
    // phases: the no-value double leaves the GLONASS one empty
    EXPECT_EQ(d[0].phase[0], 110000000.25);
    EXPECT_EQ(d[1].phase[0], 0.0);
    EXPECT_EQ(d[2].phase[0], 120000000.5);
    // relative phase: f x (v 2^-40 + range / c); the missing one stays empty
    EXPECT_EQ(d[1].phase[1], 0.0);
    EXPECT_DOUBLE_EQ(d[0].phase[1], kC / lam_carr[1] * (pr0 / kC));
    // Doppler and relative Doppler
    EXPECT_FLOAT_EQ(d[0].doppler[0], 1234.5678f);
    EXPECT_FLOAT_EQ(d[1].doppler[0], -2222.2222f);
    const double l2 = kC / lam_carr[1];
    EXPECT_FLOAT_EQ(d[0].doppler[1], static_cast<float>(l2 * (1234.5678 * 1e4 - 100) / 1575420000.0 * 1e-4));
    EXPECT_FLOAT_EQ(d[1].doppler[1], static_cast<float>(1246e6 * (-2222.2222 * 1e4 + 200) / 1602e6 * 1e-4));
    // signal to noise in 0.25 dB-Hz; 255 is none
    EXPECT_EQ(d[0].snr[0], 180);
    EXPECT_EQ(d[1].snr[0], 120);
    EXPECT_EQ(d[2].snr[0], 0);
    // lock time: 0 and a fall mark a loss of lock
    EXPECT_EQ(d[0].lli[0], 0);
    EXPECT_EQ(d[1].lli[0] & 1, 1);
    // the buffer is empty after the hand-over; a further RT hands nothing out
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 3000)), 0);
    // next epoch: G05's lock time falls from 100 to 50
    auto next = EpochMessages(kTod + 4000);
    next.back() = Obs("TC", "H", {"50", "1", "65535", "8", "9", "10"});
    for (const Frame& f : GPack(next)) ASSERT_EQ(Put(raw.get(), f), 0);
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 5000)), 1);
    EXPECT_EQ(raw->obs.data[0].lli[0] & 1, 1);
    EXPECT_EQ(raw->obs.data[1].lli[0] & 1, 0);
}

TEST(Javad, EpochEdges) {
    struct Case {
        const char* what;
        const char* opt;
        std::vector<std::string> msgs;
        int lastResult;
        int count;     // observations handed out by the last message
        double range;  // G05's slot-0 pseudorange handed out
    };
    const std::string si = List("SI", {5});
    const std::vector<Case> cases = {
        {"ET without -NOET is nothing",
         "",
         {Rt(kTod), si, Obs("rc", "i", {"1000"}), Js().s("id", "::").n("tod", kTod).str()},
         0,
         0,
         0},
        {"ET with -NOET hands out",
         "-NOET",
         {Rt(kTod), si, Obs("rc", "i", {"1000"}), Js().s("id", "::").n("tod", kTod).str()},
         1,
         1,
         (1000 * 1e-11 + 0.075) * kC},
        {"ET with another time of day",
         "-NOET",
         {Rt(kTod), si, Obs("rc", "i", {"1000"}), Js().s("id", "::").n("tod", kTod + 1).str()},
         -1,
         0,
         0},
        // the channel is handed out (SI tagged it) with its pseudoranges empty
        {"relative range before any L1 C/A",
         "",
         {Rt(kTod), si, Obs("2R", "f", {"1e-9"}), Rt(kTod + 1000)},
         1,
         1,
         0},
        {"length not channels x 4 + 1", "", {Rt(kTod), si, Obs("rc", "i", {"1", "2"})}, -1, 0, 0},
        {"GPS 1W dropped", "", {Rt(kTod), si, Obs("R1", "d", {"0.07"}), Rt(kTod + 1000)}, 1, 1, 0},
        {"GPS 1W kept with -GL1W",
         "-GL1W",
         {Rt(kTod), si, Obs("R1", "d", {"0.07"}), Rt(kTod + 1000)},
         1,
         1,
         0.07 * kC},
        {"unknown signal character", "", {Rt(kTod), si, Obs("Rz", "d", {"0.07"}), Rt(kTod + 1000)}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPtr raw = Dated(c.opt);
        int r = 0;
        for (const Frame& f : GPack(c.msgs)) r = Put(raw.get(), f);
        EXPECT_EQ(r, c.lastResult);
        if (r == 1) {
            EXPECT_EQ(raw->obs.count, c.count);
            EXPECT_DOUBLE_EQ(raw->obs.data[0].range[0], c.range);
            EXPECT_EQ(raw->obs.data[0].range[1], 0.0);
        }
    }
    // SI of 70 channels: the count is 70, 64 are used; the length check uses 70
    RawPtr raw = Dated();
    std::vector<int> sats(70, 5);
    std::vector<std::string> v(70, "1000");
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 1000)), 0);
    ASSERT_EQ(Put(raw.get(), List("SI", sats)), 0);
    EXPECT_EQ(raw->obsbuf.count, 70);
    ASSERT_EQ(Put(raw.get(), Obs("rc", "i", v)), 0);
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 2000)), 1);
    EXPECT_EQ(raw->obs.count, 64);
    // a channel tagged at one time and given a value 1 ms later is refused
    ASSERT_EQ(Put(raw.get(), List("SI", {5})), 0);
    ASSERT_EQ(Put(raw.get(), Obs("rc", "i", {"1000"})), 0);
    raw->time = timeadd(raw->time, 1e-3);
    ASSERT_EQ(Put(raw.get(), Obs("PC", "d", {"5.0"})), 0);
    EXPECT_EQ(raw->obsbuf.data[0].phase[0], 0.0);
    EXPECT_NE(raw->obsbuf.data[0].range[0], 0.0);
    // C/N0 of a damaged message (208 dB-Hz is 832 quarter dB-Hz) is held at the record's
    // byte; a negative relative one at 0
    raw = Dated();
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 1000)), 0);
    ASSERT_EQ(Put(raw.get(), List("SI", {5, 17})), 0);
    ASSERT_EQ(Put(raw.get(), Obs("EC", "B", {"208", "30"})), 0);
    ASSERT_EQ(Put(raw.get(), Obs("2E", "b", {"-5", "20"})), 0);
    ASSERT_EQ(Put(raw.get(), Rt(kTod + 2000)), 1);
    ASSERT_EQ(raw->obs.count, 2);
    EXPECT_EQ(raw->obs.data[0].snr[0], 255);
    EXPECT_EQ(raw->obs.data[0].snr[1], 0);
    EXPECT_EQ(raw->obs.data[1].snr[0], 120);
    EXPECT_EQ(raw->obs.data[1].snr[1], 20);
}

TEST(Javad, SignalPriorities) {
    struct Case {
        const char* opt;
        int sys;
        const char* code;
        int slot;
        int want;
    } cases[] = {
        {"", SYS_GPS, "1C", 0, 0},       {"", SYS_GPS, "1W", 0, -1},      {"-GL1W", SYS_GPS, "1W", 0, 0},
        {"-GL1W", SYS_GPS, "1C", 0, -1}, {"-GL1X", SYS_GPS, "1X", 0, 0},  {"", SYS_GPS, "2X", 1, -1},
        {"-GL2X", SYS_GPS, "2X", 1, 1},  {"-GL2X", SYS_GPS, "2W", 1, -1}, {"", SYS_GPS, "2W", 1, 1},
        {"", SYS_QZS, "1Z", 0, -1},      {"-JL1Z", SYS_QZS, "1Z", 0, 0},  {"-JL1X", SYS_QZS, "1C", 0, -1},
        {"", SYS_GLO, "1C", 0, -1},      {"", SYS_GLO, "1P", 0, 0},       {"-RL1C", SYS_GLO, "1C", 0, 0},
        {"-RL2C", SYS_GLO, "2P", 1, -1}, {"", SYS_GAL, "5X", 2, 2},       {"", SYS_GAL, "6X", 3, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(javad_checkpri(c.opt, c.sys, obs2code(c.code, nullptr), c.slot), c.want)
            << c.opt << " " << c.sys << " " << c.code;
    }
    int code = 0;
    EXPECT_EQ(tofreq('5', SYS_CMP, &code), 1);
    EXPECT_EQ(code, obs2code("7I", nullptr));
    EXPECT_EQ(tofreq('2', SYS_GAL, &code), -1);  // E5b has no slot here
    EXPECT_EQ(tofreq('C', SYS_IRN, &code), -1);
    EXPECT_FALSE(is_meas('x'));
}

// Byte input fed whole, byte by byte and in random splits with garbage between
// frames, and the file input, give the same results.
TEST(Javad, SameResultsHoweverTheStreamArrives) {
    std::vector<std::string> msgs = {Rt(kTod), Rd(2024, 2, 4)};
    for (uint32_t k = 1; k <= 3; k++) {
        auto e = EpochMessages(kTod + 1000 * k);
        msgs.insert(msgs.end(), e.begin(), e.end());
    }
    msgs.push_back(Rt(kTod + 9000));
    std::vector<Frame> frames = GPack(msgs);
    auto run = [](const Frame& bytes, std::vector<std::pair<int, double>>* out) {
        RawPtr raw = MakeRaw(9);
        for (uint8_t b : bytes) {
            // noise may hold false message heads: refused (-1) and hunted past, so only the
            // results that hand something out are compared
            int r = input_raw(raw.get(), 9, b);
            if (r > 0) out->push_back({r, r == 1 ? raw->obs.data[0].range[1] + raw->obs.count : 0.0});
        }
        // the end of the stream: a false head that waits for more bytes is hunted through
        FILE* end = std::fopen("/dev/null", "rb");
        for (int r; (r = input_rawf(raw.get(), 9, end)) != -2;) {
            if (r > 0) out->push_back({r, r == 1 ? raw->obs.data[0].range[1] + raw->obs.count : 0.0});
        }
        std::fclose(end);
    };
    std::vector<std::pair<int, double>> clean, dirty;
    run(Stream(frames), &clean);
    ASSERT_EQ(std::count_if(clean.begin(), clean.end(), [](auto& p) { return p.first == 1; }), 3);
    std::mt19937 rng(7);
    Frame noisy;
    for (const Frame& f : frames) {
        for (int i = rng() % 20; i > 0; i--) noisy.push_back(static_cast<uint8_t>('A' + rng() % 20));
        noisy.push_back('\n');
        noisy.insert(noisy.end(), f.begin(), f.end());
    }
    run(noisy, &dirty);
    EXPECT_EQ(dirty, clean);
    // the file input: one message per call until the end
    TempDir dir;
    const std::string path = dir.path() + "/greis.jps";
    Frame file = Stream(frames);
    FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), fp);
    std::fclose(fp);
    RawPtr raw = MakeRaw(9);
    raw->flag = 1;
    fp = std::fopen(path.c_str(), "rb");
    std::vector<std::pair<int, double>> fromFile;
    for (int r; (r = input_rawf(raw.get(), 9, fp)) != -2;) {
        if (r != 0) fromFile.push_back({r, r == 1 ? raw->obs.data[0].range[1] + raw->obs.count : 0.0});
    }
    std::fclose(fp);
    EXPECT_EQ(fromFile, clean);
}

// ------------------------------------------------------------------ navigation messages

constexpr double kPi = 3.1415926535898;

TEST(Javad, EphemeridesAgreeWithTheOracleByPosition) {
    const struct {
        const char* id;
        const char* system;
        int sys, prn, week, oracleWeek;
    } cases[] = {
        {"GE", "GPS", SYS_GPS, 17, 2300 % 1024, 2300},
        {"QE", "QZS", SYS_QZS, 195, 2300, 2300},
        {"EN", "GAL", SYS_GAL, 11, 2300 - 1024, 2300 - 1024},
        {"CN", "BDS", SYS_CMP, 21, 2300 - 1356, 2300 - 1356},
        {"IE", "IRN", SYS_IRN, 3, 2300, 2300 - 1024},
    };
    const double toe = 43200.0, dn = 4.4e-9, od = -8.2e-9, idot = 3.1e-10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        RawPtr raw = Dated();
        auto msg = [&](int iode) {
            return Js()
                .s("id", c.id)
                .n("prn", c.prn)
                .n("tot", toe - 30)
                .n("iodc", iode)
                .n("toc", toe)
                .n("week", c.week)
                .n("af0", 1e-5)
                .n("af1", 1e-12)
                .n("toe", toe)
                .n("iode", iode)
                .n("sqrtA", 5440.6)
                .n("e", 0.0123)
                .n("M0", 1.2345 / kPi)
                .n("Omega0", -2.1345 / kPi)
                .n("i0", 0.9612 / kPi)
                .n("omega", 0.8123 / kPi)
                .n("deltaN", dn / kPi)
                .n("OmegaDot", od / kPi)
                .n("IDOT", idot / kPi)
                .n("crc", 231.25)
                .n("crs", -21.5)
                .n("cuc", -1.25e-6)
                .n("cus", 8.5e-6)
                .n("cic", 5.5e-8)
                .n("cis", -1.25e-7)
                .n("code", 3)
                .str();
        };
        ASSERT_EQ(Put(raw.get(), msg(7)), 2);
        const int sat = satno(c.sys, c.prn);
        EXPECT_EQ(raw->ephsat, sat);
        Ephemeris eph = raw->nav.eph[sat - 1];
        EXPECT_EQ(eph.iode, 7);
        // the transmission time in the toe's week
        EXPECT_EQ(timediff(eph.toe, eph.ttr), 30.0);
        // the same again: nothing new; with -EPHALL stored again
        EXPECT_EQ(Put(raw.get(), msg(7)), 0);
        std::snprintf(raw->opt, sizeof raw->opt, "-EPHALL");
        EXPECT_EQ(Put(raw.get(), msg(7)), 2);
        auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };  // sent as floats
        const std::map<std::string, double> k = {{"sqrtA", 5440.6},
                                                 {"e", 0.0123},
                                                 {"i0", 0.9612},
                                                 {"Omega0", -2.1345},
                                                 {"omega", 0.8123},
                                                 {"M0", 1.2345},
                                                 {"deltaN", f(dn / kPi) * kPi},
                                                 {"OmegaDot", f(od / kPi) * kPi},
                                                 {"IDOT", f(idot / kPi) * kPi},
                                                 {"af0", f(1e-5)},
                                                 {"af1", f(1e-12)},
                                                 {"af2", 0.0},
                                                 {"Crc", 231.25},
                                                 {"Crs", -21.5},
                                                 {"Cuc", f(-1.25e-6)},
                                                 {"Cus", f(8.5e-6)},
                                                 {"Cic", f(5.5e-8)},
                                                 {"Cis", f(-1.25e-7)}};
        ExpectOrbit(eph, c.system, c.prn, k, c.oracleWeek, toe, toe);
    }
}

TEST(Javad, GlonassSbasUtcAndIonosphere) {
    RawPtr raw = Dated();
    // GLONASS: tb 13:00 Moscow = 10:00 UTC; the message time is 10:00 GPS
    auto ne = [](int frq, int tb, bool tail) {
        return Js()
            .s("id", "NE")
            .s("layout", tail ? "NE+" : "NE")
            .n("slot", 5)
            .n("frq", frq)
            .n("tk", tb - 30)
            .n("tb", tb)
            .n("health", 0)
            .n("age", 3)
            .n("x", 1000.5)
            .n("y", -2000.25)
            .n("z", 19000.125)
            .n("vx", 1.5)
            .n("vy", -2.5)
            .n("vz", 0.25)
            .n("ax", 1e-9)
            .n("tauN", 1e-5)
            .n("gammaN", 1e-12)
            .n("dtauN", 2e-9)
            .n("ura", 4)
            .str();
    };
    const int tb = 13 * 3600;  // Moscow time of day
    ASSERT_EQ(Put(raw.get(), ne(-3, tb, true)), 2);
    const GloEphemeris& g = raw->nav.geph[4];
    EXPECT_EQ(g.sat, satno(SYS_GLO, 5));
    EXPECT_EQ(g.frequency, -3);
    EXPECT_EQ(g.iode, (tb / 900) & 0x7F);
    EXPECT_EQ(g.position[2], 19000125.0);
    EXPECT_EQ(g.velocity[1], -2500.0);
    EXPECT_EQ(g.accuracyIndex, 4);
    EXPECT_EQ(g.dTauN, static_cast<double>(2e-9f));
    EXPECT_EQ(timediff(g.toe, utc2gpst(epoch2time(std::array<double, 6>{2024, 2, 4, 10, 0, 0}.data()))), 0.0);
    EXPECT_EQ(Put(raw.get(), ne(-3, tb, true)), 0);              // the same again
    EXPECT_EQ(Put(raw.get(), ne(2, tb + 900, false)), -1);       // another frequency channel
    EXPECT_EQ(Put(raw.get(), ne(-3, tb + 3 * 3600, false)), 0);  // more than an hour away
    // SBAS ephemeris; a WE shorter than its fields is refused
    auto we = Js().s("id", "WE")
                  .n("prn", 131)
                  .n("ura", 2)
                  .n("tod", 36000)
                  .n("x", 4e7)
                  .n("vx", 1.5)
                  .n("af0", 1e-8)
                  .n("tow", 36010)
                  .n("week", 2300)
                  .str();
    ASSERT_EQ(Put(raw.get(), we), 2);
    const SbasEphemeris& s = raw->nav.seph[11];
    EXPECT_EQ(s.sat, satno(SYS_SBS, 131));
    EXPECT_EQ(timediff(s.t0, gpst2time(2300, 36000)), 0.0);
    EXPECT_EQ(s.position[0], 4e7);
    EXPECT_EQ(Put(raw.get(), we), 0);
    Frame f = GPack({we})[0];
    Frame shortWe(f.begin(), f.begin() + 5 + 68);  // fields to offset 67: the week is not in the frame
    shortWe[2] = '0', shortWe[3] = '4', shortWe[4] = '5';  // 0x45 = 68 bytes and the checksum
    uint8_t cs = 0;
    for (uint8_t b : shortWe) cs = static_cast<uint8_t>(((cs ^ b) << 2) | ((cs ^ b) >> 6));
    shortWe.push_back(cs);
    EXPECT_EQ(Put(raw.get(), shortWe), -1);
    // UTC and ionosphere: result 9
    ASSERT_EQ(Put(raw.get(), Js().s("id", "UO")
                                 .n("a0", 1.5e-9)
                                 .n("a1", 2e-15)
                                 .n("tot", 405504)
                                 .n("wnt", 2300 % 256 + 1024)
                                 .n("dtls", 18)
                                 .str()),
              9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcBias, 1.5e-9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refTime, 405504.0);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    ASSERT_EQ(Put(raw.get(), Js().s("id", "IO").n("a0", 1.1e-8).n("b3", -65536.0).str()), 9);
    EXPECT_EQ(raw->nav.ionUtc.ionGps[0], static_cast<double>(1.1e-8f));
    EXPECT_EQ(raw->nav.ionUtc.ionGps[7], -65536.0);
    // SBAS messages: PRN 150 is refused; the week follows the message time
    std::string msg(58, 'f');
    ASSERT_EQ(Put(raw.get(), Js().s("id", "WD").n("prn", 133).n("tow", 36001).s("msg", msg).str()), 3);
    EXPECT_EQ(raw->sbasmsg.prn, 133);
    EXPECT_EQ(raw->sbasmsg.week, 2300);
    EXPECT_EQ(raw->sbasmsg.msg[28], 0xC0);
    ASSERT_EQ(Put(raw.get(), Js().s("id", "WD").n("prn", 133).n("tow", 600000).s("msg", msg).str()), 3);
    EXPECT_EQ(raw->sbasmsg.week, 2299);
    EXPECT_EQ(Put(raw.get(), Js().s("id", "WD").n("prn", 150).n("tow", 1).s("msg", msg).str()), 0);
}

// GPS words as the receiver sends them: 30-bit words, data in bits 6-29.
std::vector<std::string> Words(const std::string& data30hex) {
    Frame d = FromHex(data30hex);
    std::vector<std::string> w;
    for (int i = 0; i < 10; i++) w.push_back(std::to_string(getbitu(d.data(), 24 * i, 24) << 6));
    return w;
}

TEST(Javad, NavigationWordsAndStrings) {
    std::map<std::string, double> val;
    auto sf = IcdSf("icd_gps.py eph 3 2300 6000 2700 9", &val);
    ASSERT_EQ(sf.size(), 3u);
    // GD: three records of 48 bytes in one message
    RawPtr raw = Dated();
    std::vector<std::string> recs;
    for (auto& [id, data] : sf) recs.push_back(Js().n("prn", 9).raw("words", JsList(Words(data))).str());
    ASSERT_EQ(Put(raw.get(), Js().s("id", "GD").n("size", 48).raw("records", JsList(recs)).str()), 2);
    const Ephemeris& e = raw->nav.eph[satno(SYS_GPS, 9) - 1];
    EXPECT_EQ(e.iode, 243);
    EXPECT_EQ(e.iodc, 1011);
    EXPECT_EQ(e.week, 2300);
    EXPECT_EQ(e.toeSeconds, val.at("toes"));
    EXPECT_EQ(e.semiMajorAxis, val.at("A"));
    EXPECT_EQ(e.af0, val.at("af0"));
    // records shorter than the ten words they hold are refused
    EXPECT_EQ(Put(raw.get(), Js().s("id", "GD").n("size", 41).raw("records", JsList(recs)).str()), -1);
    // gd type 0: one subframe per message; fewer than ten words are refused
    RawPtr raw2 = Dated();
    auto gd = [](const std::string& data, int n) {
        auto w = Words(data);
        w.resize(n);
        return Js().s("id", "gd").n("prn", 9).n("time", 6).n("type", 0).raw("words", JsList(w)).str();
    };
    EXPECT_EQ(Put(raw2.get(), gd(sf[0].second, 10)), 0);
    EXPECT_EQ(Put(raw2.get(), gd(sf[1].second, 10)), 0);
    EXPECT_EQ(Put(raw2.get(), gd(sf[2].second, 9)), -1);
    EXPECT_EQ(Put(raw2.get(), gd(sf[2].second, 10)), 2);
    EXPECT_EQ(raw2->nav.eph[satno(SYS_GPS, 9) - 1].iode, 243);
    // the ionosphere and UTC page: 9, the 8-bit week made whole near the message time
    std::map<std::string, double> iu;
    auto page = IcdSf("icd_gps.py ionutc 3 1 18", &iu);
    ASSERT_EQ(page.size(), 1u);
    ASSERT_EQ(Put(raw2.get(), gd(page[0].second, 10)), 9);
    EXPECT_EQ(raw2->nav.ionUtc.ionGps[0], iu.at("a0"));
    EXPECT_EQ(raw2->nav.ionUtc.utcGps.refWeek, 203 + 256 * 8);
    EXPECT_EQ(raw2->nav.leapSeconds, 18);
    // CNAV headers: preamble 0x8B gives 0, another -1; nothing stored
    auto cnav = [](int type, uint32_t first) {
        return Js()
            .s("id", "gd")
            .n("prn", 9)
            .n("type", type)
            .raw("words", JsList({std::to_string(first), "0"}))
            .str();
    };
    EXPECT_EQ(Put(raw2.get(), cnav(1, 0x8B000000u | (9u << 18) | (10u << 12))), 0);
    EXPECT_EQ(Put(raw2.get(), cnav(2, 0x8B000000u)), 0);
    EXPECT_EQ(Put(raw2.get(), cnav(1, 0x8A000000u)), -1);
    EXPECT_EQ(Put(raw2.get(), cnav(3, 0)), 0);

    // GLONASS strings 1-4 (lD): string 3 alone only stores; string 4 decodes
    std::map<std::string, double> gv;
    auto strs = IcdSf("icd_glo.py eph 1 5 40 10 0 0 2024-02-04T10:10:00", &gv);
    ASSERT_EQ(strs.size(), 4u);
    auto ld = [](const std::string& data, int n) {
        Frame d = FromHex(data);
        std::vector<std::string> w = {
            std::to_string(getbitu(d.data(), 0, 25)), std::to_string(getbitu(d.data(), 25, 25)),
            std::to_string(getbitu(d.data(), 50, 25)), std::to_string(getbitu(d.data(), 75, 2) << 23)};
        w.resize(n, "0");
        return Js().s("id", "lD").n("slot", 5).n("frq", -2).n("type", 0).raw("words", JsList(w)).str();
    };
    RawPtr raw3 = Dated();
    EXPECT_EQ(Put(raw3.get(), ld(strs[2].second, 4)), 0);
    EXPECT_EQ(Put(raw3.get(), ld(strs[0].second, 3)), -1);
    int r = 0;
    for (auto& [no, data] : strs) r = Put(raw3.get(), ld(data, 4));
    ASSERT_EQ(r, 2);
    const GloEphemeris& g = raw3->nav.geph[4];
    EXPECT_EQ(g.frequency, -2);
    EXPECT_EQ(g.position[0], gv.at("x"));
    EXPECT_EQ(g.velocity[2], gv.at("vz"));
    EXPECT_EQ(Put(raw3.get(), ld(strs[3].second, 4)), 0);  // the stored one again
}

}  // namespace
