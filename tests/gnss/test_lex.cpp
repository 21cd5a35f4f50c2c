// QZSS LEX messages: logs written and read back, hostile log lines, binary frame files, decoding of
// types 10, 11 and 12 from messages packed here field by field, the LEX satellite state and the LEX
// ionospheric delay.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/lex.h"
#include "gnss/orbit.h"
#include "rtcm3_test_util.h"
#include "temp_dir.h"

namespace {

// NavData on the heap, zeroed (it is large).
struct Nav {
    NavData* p = static_cast<NavData*>(calloc(1, sizeof(NavData)));
    ~Nav() { free(p); }
    NavData* operator->() { return p; }
    NavData* get() { return p; }
};

LexMessage makeMsg(int prn, int type, int alert, const std::vector<uint8_t>& bytes) {
    LexMessage m;
    memset(&m, 0, sizeof(m));
    m.prn = prn;
    m.type = type;
    m.alert = alert;
    memcpy(m.msg, bytes.data(), std::min(bytes.size(), sizeof(m.msg)));
    return m;
}

// Time of frame and week: tow (20 bits), week (13 bits), toe / 15 s (16 bits).
TestPacker lexHead(int tow, int week, int toe15) {
    TestPacker p;
    p.u(20, tow).u(13, week).u(16, toe15);
    return p;
}

// ---- logs ----

TEST(LexLog, WrittenAndReadBack) {
    TempDir dir;
    std::vector<LexMessage> msgs;
    srand(7);
    for (int k = 0; k < 3; k++) {
        std::vector<uint8_t> b(212);
        for (auto& x : b) x = static_cast<uint8_t>(rand());
        msgs.push_back(makeMsg(193 + k, 10 + k, k & 1, b));
    }
    std::string path = dir.file("msgs.lex");
    FILE* fp = fopen(path.c_str(), "w");
    ASSERT_TRUE(fp);
    for (auto& m : msgs) lexoutmsg(fp, &m);
    fclose(fp);

    LexMessageList list = {0, 0, nullptr};
    ASSERT_EQ(lexreadmsg(path.c_str(), 0, &list), 1);
    ASSERT_EQ(list.count, 3);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(list.data[k].prn, msgs[k].prn);
        EXPECT_EQ(list.data[k].type, msgs[k].type);
        EXPECT_EQ(list.data[k].alert, msgs[k].alert);
        EXPECT_EQ(memcmp(list.data[k].msg, msgs[k].msg, 212), 0) << k;
    }
    // A selector keeps one PRN; reading appends to the list.
    ASSERT_EQ(lexreadmsg(path.c_str(), 194, &list), 1);
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.data[3].prn, 194);
    free(list.data);

    // Extensions and missing files.
    std::string upper = dir.file("MSGS.LEX"), other = dir.file("msgs.txt");
    ASSERT_EQ(rename(path.c_str(), upper.c_str()), 0);
    LexMessageList l2 = {0, 0, nullptr};
    EXPECT_EQ(lexreadmsg(upper.c_str(), 0, &l2), 1);
    EXPECT_EQ(l2.count, 3);
    ASSERT_EQ(rename(upper.c_str(), other.c_str()), 0);
    EXPECT_EQ(lexreadmsg(other.c_str(), 0, &l2), 0);
    EXPECT_EQ(lexreadmsg(dir.file("none.lex").c_str(), 0, &l2), 0);
    EXPECT_EQ(l2.count, 3);
    free(l2.data);
}

TEST(LexLog, HostileLines) {
    LexMessageList list = {0, 0, nullptr};
    ASSERT_EQ(lexreadmsg(RCV_SOURCE_DIR "/tests/gnss/data/lex_hostile.lex", 0, &list), 1);
    ASSERT_EQ(list.count, 3);
    const LexMessage& a = list.data[0];
    EXPECT_EQ(a.prn, 193);
    EXPECT_EQ(a.type, 12);
    EXPECT_EQ(a.msg[0], 0x01);
    EXPECT_EQ(a.msg[1], 0x02);
    EXPECT_EQ(a.msg[2], 0x00);
    EXPECT_EQ(a.msg[3], 0x04);
    EXPECT_EQ(a.msg[4], 0x00);
    const LexMessage& b = list.data[1];
    EXPECT_EQ(b.prn, -5);
    EXPECT_EQ(b.alert, 1);
    EXPECT_EQ(b.msg[0], 0x0A);
    EXPECT_EQ(b.msg[1], 0x00);
    const LexMessage& c = list.data[2];
    EXPECT_EQ(c.prn, 195);
    for (int i = 0; i < 212; i++) ASSERT_EQ(c.msg[i], 0xAB) << i;
    free(list.data);
}

// ---- binary frames ----

// One frame: optional 24-byte lead, preamble, PRN, type, alert and the 1,695 data bits.
std::vector<uint8_t> lexFrame(bool frm, uint32_t preamble, int prn, int type, int alert,
                              const std::vector<uint8_t>& data) {
    TestPacker p;
    if (frm) p.zeros(192);
    p.u(32, preamble).u(8, prn).u(8, type).u(1, alert);
    for (int i = 0; i < 212; i++) p.u(8, data[i]);
    std::vector<uint8_t> b = p.bytes();
    b.resize(frm ? 274 : 250, 0xEE);  // whatever follows the data bits in the frame
    return b;
}

TEST(LexConvBin, FramesToLog) {
    std::vector<uint8_t> d1(212), d2(212);
    for (int i = 0; i < 212; i++) {
        d1[i] = static_cast<uint8_t>(i * 7 + 1);
        d2[i] = static_cast<uint8_t>(0xFF - i);
    }
    for (bool frm : {false, true}) {
        TempDir dir;
        std::string in = dir.file("in.bin"), out = dir.file("out.lex");
        {
            std::ofstream f(in, std::ios::binary);
            for (const auto& fr :
                 {lexFrame(frm, 0x1ACFFC1D, 193, 12, 1, d1), lexFrame(frm, 0x1ACFFC1C, 194, 12, 0, d1),
                  lexFrame(frm, 0x1ACFFC1D, 195, 10, 0, d2)})
                f.write(reinterpret_cast<const char*>(fr.data()), static_cast<std::streamsize>(fr.size()));
            f.write("\x1A\xCF", 2);  // a short tail
        }
        for (int sel : {0, 10}) {
            ASSERT_EQ(lexconvbin(sel, frm, in.c_str(), out.c_str()), 1);
            LexMessageList list = {0, 0, nullptr};
            ASSERT_EQ(lexreadmsg(out.c_str(), 0, &list), 1);
            std::vector<std::pair<LexMessage, const std::vector<uint8_t>*>> want;
            if (sel == 0) want.push_back({makeMsg(193, 12, 1, d1), &d1});
            want.push_back({makeMsg(195, 10, 0, d2), &d2});
            ASSERT_EQ(list.count, static_cast<int>(want.size())) << frm << " " << sel;
            for (size_t k = 0; k < want.size(); k++) {
                const LexMessage& m = list.data[k];
                EXPECT_EQ(m.prn, want[k].first.prn);
                EXPECT_EQ(m.type, want[k].first.type);
                EXPECT_EQ(m.alert, want[k].first.alert);
                EXPECT_EQ(memcmp(m.msg, want[k].second->data(), 211), 0);
                EXPECT_EQ(m.msg[211], (*want[k].second)[211] & 0xFE);  // the 1,696th bit is not data
            }
            free(list.data);
        }
        EXPECT_EQ(lexconvbin(0, frm, dir.file("none.bin").c_str(), out.c_str()), 0);
        EXPECT_EQ(lexconvbin(0, frm, in.c_str(), dir.file("no/out.lex").c_str()), 0);
    }
}

// ---- types 10 and 11 ----

struct EphRaw {
    int prn, ura;
    int64_t pos[3];  // 33-bit, 2^-6 m
    int vel[3], acc[3], jerk[3];
    int af0, af1, tgd;
    int isc[7];
};

void packEph(TestPacker& p, const EphRaw& e) {
    p.u(8, e.prn).u(4, e.ura);
    for (int k = 0; k < 3; k++) p.s(33, e.pos[k]);
    for (int k = 0; k < 3; k++) p.s(28, e.vel[k]);
    for (int k = 0; k < 3; k++) p.s(24, e.acc[k]);
    for (int k = 0; k < 3; k++) p.s(20, e.jerk[k]);
    p.s(26, e.af0).s(20, e.af1).s(13, e.tgd);
    for (int k = 0; k < 7; k++) p.s(13, e.isc[k]);
}

const EphRaw kQzs = {193,
                     5,
                     {-2000000000LL * 2 - 1, 3000000000LL, 1234567},
                     {-100000, 50000, 7},
                     {1000, -1000, 3},
                     {-5, 5, 1},
                     -123456,
                     2000,
                     -40,
                     {1, -2, 3, -4, 5, -6, 7}};
const EphRaw kGps = {7, 15, {4000000000LL, -1, 0}, {134217727, -134217728, 0}, {0, 0, 0}, {0, 0, 0}, 1, -1,
                     0, {0}};

void checkEph(const LexEphemeris& d, const EphRaw& e) {
    for (int k = 0; k < 3; k++) {
        EXPECT_DOUBLE_EQ(d.pos[k], e.pos[k] / 64.0);
        EXPECT_DOUBLE_EQ(d.vel[k], std::ldexp(e.vel[k], -15));
        EXPECT_DOUBLE_EQ(d.acc[k], std::ldexp(e.acc[k], -24));
        EXPECT_DOUBLE_EQ(d.jerk[k], std::ldexp(e.jerk[k], -32));
    }
    EXPECT_DOUBLE_EQ(d.af0, std::ldexp(e.af0, -35));
    EXPECT_DOUBLE_EQ(d.af1, std::ldexp(e.af1, -48));
    EXPECT_DOUBLE_EQ(d.tgd, std::ldexp(e.tgd, -35));
    for (int k = 0; k < 7; k++) EXPECT_DOUBLE_EQ(d.isc[k], std::ldexp(e.isc[k], -35));
    EXPECT_EQ(d.isc[7], 0.0);
    EXPECT_EQ(d.ura, e.ura);
}

TEST(LexDecode, EphemeridesAndHealth) {
    Nav nav;
    // Time of frame late in the week; a toe raw value early in the week belongs to the next week.
    const int week = 2300, tow = 604000, toe15 = 10;
    TestPacker p = lexHead(tow, week, toe15);
    for (int j = 0; j < 35; j++) p.u(5, j % 32);
    ASSERT_EQ(p.bits(), 224);
    EphRaw empty = kGps;
    empty.prn = 255;
    packEph(p, kQzs);
    packEph(p, empty);
    packEph(p, kGps);
    LexMessage m = makeMsg(193, 10, 0, p.bytes());
    GnssTime tof{};
    ASSERT_EQ(lexupdatecorr(&m, nav.get(), &tof), 1);
    EXPECT_EQ(timediff(tof, gpst2time(week, tow)), 0.0);
    GnssTime toe = gpst2time(week + 1, 150);

    int q = satno(SYS_QZS, 193), g = satno(SYS_GPS, 7);
    const LexEphemeris& dq = nav->lexeph[q - 1];
    EXPECT_EQ(dq.sat, q);
    EXPECT_EQ(timediff(dq.toe, toe), 0.0);
    EXPECT_EQ(timediff(dq.tof, tof), 0.0);
    EXPECT_EQ(dq.health, 0);
    checkEph(dq, kQzs);
    const LexEphemeris& dg = nav->lexeph[g - 1];
    EXPECT_EQ(dg.sat, g);
    EXPECT_EQ(dg.health, 9);  // health value j = 9 belongs to GPS PRN 7
    checkEph(dg, kGps);
    EXPECT_EQ(nav->lexeph[satno(SYS_QZS, 194) - 1].health, 1);
    EXPECT_EQ(nav->lexeph[satno(SYS_QZS, 194) - 1].sat, 0);  // health only
    EXPECT_EQ(nav->lexeph[satno(SYS_GPS, 32) - 1].health, 2);

    // A later message of type 11 with an unknown PRN, QZSS 193 again, and an ionosphere model; its
    // health values keep the ephemerides; then one whose model field is all ones changes no model.
    const int tow2 = 1000;
    TestPacker p11 = lexHead(tow2, week + 1, 0xFFFF);  // toe far behind: moved a week back
    for (int j = 0; j < 35; j++) p11.u(5, 3);
    EphRaw bad = kQzs;
    bad.prn = 100;
    packEph(p11, bad);
    EphRaw q2 = kQzs;
    q2.af0 = 77;
    packEph(p11, q2);
    ASSERT_EQ(p11.bits(), 1178);
    p11.u(20, 3600).u(13, week + 1).u(8, 30).s(19, 61000).s(20, -240000);
    p11.s(22, 1500).s(22, -20).s(22, 30).s(22, -40).s(22, 50).s(22, -6);
    LexMessage m11 = makeMsg(193, 11, 0, p11.bytes());
    ASSERT_EQ(lexupdatecorr(&m11, nav.get(), &tof), 1);
    EXPECT_EQ(nav->lexeph[q - 1].af0, std::ldexp(77.0, -35));
    EXPECT_EQ(nav->lexeph[q - 1].health, 3);
    EXPECT_EQ(timediff(nav->lexeph[q - 1].toe, gpst2time(week, 0xFFFF * 15.0)), 0.0);
    const LexIonosphere& ion = nav->lexion;
    EXPECT_EQ(timediff(ion.t0, gpst2time(week + 1, 3600)), 0.0);
    EXPECT_EQ(ion.tspan, 1800.0);
    EXPECT_DOUBLE_EQ(ion.pos0[0], 0.61);
    EXPECT_DOUBLE_EQ(ion.pos0[1], -2.4);
    EXPECT_DOUBLE_EQ(ion.coef[0][0], 1.5);
    EXPECT_DOUBLE_EQ(ion.coef[1][0], -0.2);
    EXPECT_DOUBLE_EQ(ion.coef[2][0], 0.3);
    EXPECT_DOUBLE_EQ(ion.coef[0][1], -0.4);
    EXPECT_DOUBLE_EQ(ion.coef[1][1], 0.5);
    EXPECT_DOUBLE_EQ(ion.coef[2][1], -0.6);

    LexIonosphere before = ion;
    TestPacker none = lexHead(tow2, week + 1, 0);
    none.zeros(1178 - none.bits()).u(20, 0xFFFFF).u(13, 1).u(8, 1);
    LexMessage m0 = makeMsg(193, 11, 0, none.bytes());
    ASSERT_EQ(lexupdatecorr(&m0, nav.get(), &tof), 1);
    EXPECT_EQ(memcmp(&nav->lexion, &before, sizeof(before)), 0);

    for (int type : {20, 13, 0}) {
        LexMessage other = makeMsg(193, type, 0, p.bytes());
        EXPECT_EQ(lexupdatecorr(&other, nav.get(), &tof), 0) << type;
    }
}

// ---- satellite state ----

TEST(LexEph, PositionClockAndAgeLimits) {
    Nav nav;
    const int sat = satno(SYS_QZS, 194);
    LexEphemeris& e = nav->lexeph[sat - 1];
    e.sat = sat;
    e.toe = gpst2time(2300, 86400);
    const double pos[3] = {-3.5e7, 2.4e7, 1.2e7}, vel[3] = {10.0, -20.0, 300.0};
    const double acc[3] = {1e-3, 2e-3, -3e-3}, jerk[3] = {1e-6, -1e-6, 2e-6};
    for (int k = 0; k < 3; k++) {
        e.pos[k] = pos[k];
        e.vel[k] = vel[k];
        e.acc[k] = acc[k];
        e.jerk[k] = jerk[k];
    }
    e.af0 = 1e-4;
    e.af1 = 1e-11;
    e.ura = 4;

    double rs[6], dts[2], var;
    ASSERT_EQ(lexeph2pos(e.toe, sat, nav.get(), rs, dts, &var), 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(rs[k], pos[k]);
        EXPECT_EQ(rs[k + 3], vel[k]);
    }
    EXPECT_EQ(var, 0.3);  // the URA value itself
    // Velocity is the derivative of the position; the clock drifts by af1 besides the relativistic term.
    for (double t : {-300.0, 120.0, 359.0}) {
        double a[6], b[6], da[2], db[2];
        ASSERT_EQ(lexeph2pos(timeadd(e.toe, t - 0.5), sat, nav.get(), a, da, &var), 1);
        ASSERT_EQ(lexeph2pos(timeadd(e.toe, t + 0.5), sat, nav.get(), b, db, &var), 1);
        ASSERT_EQ(lexeph2pos(timeadd(e.toe, t), sat, nav.get(), rs, dts, &var), 1);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(b[k] - a[k], rs[k + 3], 1e-6) << t;
        double rel = -2.0 * (rs[0] * rs[3] + rs[1] * rs[4] + rs[2] * rs[5]) / (299792458.0 * 299792458.0);
        EXPECT_NEAR(dts[0], 1e-4 + 1e-11 * t + rel, 1e-18);
        EXPECT_EQ(dts[1], 1e-11);
    }
    struct {
        double dt;
        int ok;
    } ages[] = {{360.0, 1}, {-360.0, 1}, {360.5, 0}, {-360.5, 0}};
    for (auto& a : ages)
        EXPECT_EQ(lexeph2pos(timeadd(e.toe, a.dt), sat, nav.get(), rs, dts, &var), a.ok) << a.dt;

    e.ura = 15;
    ASSERT_EQ(lexeph2pos(e.toe, sat, nav.get(), rs, dts, &var), 1);
    EXPECT_EQ(var, 9.65);

    // satpos option 5 gives the same; without a LEX ephemeris it fails with health -1.
    double ss[6], sd[2], sv;
    int svh = 7;
    ASSERT_EQ(satpos(e.toe, e.toe, sat, EPHOPT_LEX, nav.get(), ss, sd, &sv, &svh, nullptr), 1);
    EXPECT_EQ(svh, 0);
    EXPECT_EQ(memcmp(ss, rs, sizeof(ss)), 0);
    EXPECT_EQ(satpos(e.toe, e.toe, sat + 1, EPHOPT_LEX, nav.get(), ss, sd, &sv, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);

    e.sat = sat + 1;  // an entry that names another satellite is not used
    EXPECT_EQ(lexeph2pos(e.toe, sat, nav.get(), rs, dts, &var), 0);
    e.sat = sat;
    e.toe = GnssTime{};
    EXPECT_EQ(lexeph2pos(e.toe, sat, nav.get(), rs, dts, &var), 0);
    EXPECT_EQ(lexeph2pos(e.toe, 0, nav.get(), rs, dts, &var), 0);
    EXPECT_EQ(lexeph2pos(e.toe, 199, nav.get(), rs, dts, &var), 0);
}

// ---- ionospheric delay ----

TEST(LexIon, Delay) {
    Nav nav;
    LexIonosphere& ion = nav->lexion;
    ion.t0 = gpst2time(2300, 3600);
    ion.tspan = 1800;
    ion.pos0[0] = 0.6;
    ion.pos0[1] = 2.4;
    const double E[3][2] = {{2.0, 0.5}, {-3.0, 1.5}, {4.0, -2.5}};
    memcpy(ion.coef, E, sizeof(E));
    const double pos[3] = {0.65, 2.35, 50.0};
    double delay = -1, var = -1;

    // At the zenith the pierce point is the receiver's position and the slant factor is 1.
    const double zenith[2] = {1.0, M_PI / 2};
    ASSERT_EQ(lexioncorr(ion.t0, nav.get(), pos, zenith, &delay, &var), 1);
    double dlat = 0.05, dlon = -0.05, want = 0;
    for (int n = 0; n < 3; n++)
        for (int m = 0; m < 2; m++) want += E[n][m] * std::pow(dlat, n) * std::pow(dlon, m);
    EXPECT_NEAR(delay, want, 1e-12);
    EXPECT_EQ(var, 0.0);

    // A constant model: the thin-shell slant factor at 350 km over a 6,378.137 km sphere.
    memset(ion.coef, 0, sizeof(ion.coef));
    ion.coef[0][0] = 2.0;
    const double azel[2] = {0.3, 0.2};
    ASSERT_EQ(lexioncorr(ion.t0, nav.get(), pos, azel, &delay, &var), 1);
    double s = 6378.137 / (6378.137 + 350.0) * std::cos(0.2);
    EXPECT_NEAR(delay, 2.0 / std::sqrt(1 - s * s), 1e-12);
    // A north-east look moves the pierce point north-east: a latitude term turns positive.
    ion.coef[0][0] = 0;
    ion.coef[1][0] = 1.0;
    ion.pos0[0] = pos[0];
    ASSERT_EQ(lexioncorr(ion.t0, nav.get(), pos, azel, &delay, &var), 1);
    EXPECT_GT(delay, 0.0);

    struct {
        double height, el, dt;
        int ret;
    } cases[] = {
        {50, 0.0, 0, 1},    {50, -0.1, 0, 1},      {-100.5, 0.5, 0, 1},
        {50, 0.5, 1800, 1}, {50, 0.5, -1800.5, 0}, {50, 0.5, 1800.5, 0},
    };
    for (auto& c : cases) {
        const double p[3] = {pos[0], pos[1], c.height}, ae[2] = {0.3, c.el};
        delay = var = -1;
        EXPECT_EQ(lexioncorr(timeadd(ion.t0, c.dt), nav.get(), p, ae, &delay, &var), c.ret)
            << c.height << " " << c.el;
        if (c.ret && (c.el <= 0 || c.height < -100)) {
            EXPECT_EQ(delay, 0.0);
        }
    }
}

// ---- type 12: embedded SSR ----

// SSR message bodies (without the RTCM 3 frame): GPS kinds 1, 5, 6 and Galileo kind 1.
struct SsrSat {
    int id, iode;
    int radial, along, cross;  // 0.1 mm, 0.4 mm, 0.4 mm
    int value;                 // URA or high-rate clock (0.1 mm)
};
void ssrHead(TestPacker& p, int type, int tow, int iod, int nsat, bool orbit, int countBits = 6) {
    p.u(12, type).u(20, tow).u(4, 2).u(1, 0);
    if (orbit) p.u(1, 0);
    p.u(4, iod).u(16, 0).u(4, 0).u(countBits, nsat);
}
void ssrOrbit(TestPacker& p, int type, int tow, int iod, const std::vector<SsrSat>& sats, int iodeBits = 8) {
    ssrHead(p, type, tow, iod, static_cast<int>(sats.size()), true);
    for (auto& s : sats)
        p.u(6, s.id)
            .u(iodeBits, s.iode)
            .s(22, s.radial)
            .s(20, s.along)
            .s(20, s.cross)
            .s(21, 0)
            .s(19, 0)
            .s(19, 0);
}
void ssrHrClock(TestPacker& p, int tow, int iod, const std::vector<SsrSat>& sats) {
    ssrHead(p, 1062, tow, iod, static_cast<int>(sats.size()), false);
    for (auto& s : sats) p.u(6, s.id).s(22, s.value);
}
void ssrUra(TestPacker& p, int tow, int iod, const std::vector<SsrSat>& sats) {
    ssrHead(p, 1061, tow, iod, static_cast<int>(sats.size()), false);
    for (auto& s : sats) p.u(6, s.id).u(6, s.value);
}
// Pads an embedded message to whole bytes, as the transmitter does.
void padByte(TestPacker& p) {
    p.zeros((8 - p.bits() % 8) % 8);
}

constexpr int kWeek = 2300, kTow = 345600;

LexMessage type12(const std::vector<TestPacker>& parts, bool endMark = true) {
    TestPacker p;
    p.u(20, kTow).u(13, kWeek);
    for (const TestPacker& part : parts) {
        std::vector<uint8_t> b = part.bytes();
        for (uint8_t x : b) p.u(8, x);
    }
    if (endMark && p.bits() + 12 <= 1695) p.u(12, 0);
    return makeMsg(193, 12, 0, p.bytes());
}

TEST(LexSsr, CorrectionsReachNavigationData) {
    Nav nav;
    GnssTime tof{};
    const GnssTime t = gpst2time(kWeek, kTow);
    const int s5 = satno(SYS_GPS, 5), s6 = satno(SYS_GPS, 6), s8 = satno(SYS_GPS, 8);

    // Message number 0 right away: nothing changes.
    LexMessage empty = type12({});
    ASSERT_EQ(lexupdatecorr(&empty, nav.get(), &tof), 1);
    EXPECT_EQ(timediff(tof, t), 0.0);
    for (int j = 0; j < kMaxSat; j++) ASSERT_EQ(nav->ssr[j].t0[SSR_ORBIT].time, 0) << j;

    // High-rate clocks of IOD 3 for PRN 5 and 6 reach nothing yet (no orbit of that IOD held).
    TestPacker clk;
    ssrHrClock(clk, kTow, 3, {{5, 0, 0, 0, 0, 1234}, {6, 0, 0, 0, 0, -50}});
    padByte(clk);
    LexMessage m1 = type12({clk});
    ASSERT_EQ(lexupdatecorr(&m1, nav.get(), &tof), 1);
    EXPECT_EQ(nav->ssr[s5 - 1].t0[SSR_CLOCK].time, 0);
    EXPECT_EQ(nav->ssr[s6 - 1].t0[SSR_CLOCK].time, 0);

    // Orbits 20 s later: PRN 5 with IOD 3 joins its clock; PRN 6 with IOD 4 does not reach NavData.
    // A URA message for PRN 8 follows in the same LEX message.
    TestPacker orb, ura;
    ssrOrbit(orb, 1057, kTow + 20, 3, {{5, 77, 1000, -250, 25, 0}});
    padByte(orb);
    TestPacker orb6;
    ssrOrbit(orb6, 1057, kTow + 20, 4, {{6, 78, 1, 1, 1, 0}});
    padByte(orb6);
    ssrUra(ura, kTow + 20, 1, {{8, 0, 0, 0, 0, 9}});
    padByte(ura);
    LexMessage m2 = type12({orb, orb6, ura});
    ASSERT_EQ(lexupdatecorr(&m2, nav.get(), &tof), 1);

    const SsrCorrection& c5 = nav->ssr[s5 - 1];
    EXPECT_EQ(timediff(c5.t0[SSR_ORBIT], timeadd(t, 20)), 0.0);
    EXPECT_EQ(timediff(c5.t0[SSR_CLOCK], t), 0.0);
    EXPECT_EQ(c5.iod[SSR_ORBIT], 3);
    EXPECT_EQ(c5.iod[SSR_CLOCK], 3);
    EXPECT_EQ(c5.iode, 77);
    EXPECT_DOUBLE_EQ(c5.orbit[0], 0.1);
    EXPECT_DOUBLE_EQ(c5.orbit[1], -0.1);
    EXPECT_DOUBLE_EQ(c5.orbit[2], 0.01);
    EXPECT_DOUBLE_EQ(c5.clock[0], 0.1234);
    EXPECT_EQ(c5.clock[1], 0.0);
    EXPECT_EQ(c5.updateInterval[SSR_CLOCK], 5.0);
    EXPECT_EQ(c5.updated, 0);
    const SsrCorrection& c6 = nav->ssr[s6 - 1];
    EXPECT_EQ(c6.t0[SSR_ORBIT].time, 0);
    EXPECT_EQ(c6.t0[SSR_CLOCK].time, 0);
    const SsrCorrection& c8 = nav->ssr[s8 - 1];
    EXPECT_EQ(c8.ura, 9);
    EXPECT_EQ(timediff(c8.t0[SSR_URA], timeadd(t, 20)), 0.0);

    // A newer high-rate clock of IOD 3 renews PRN 5's clock and keeps its orbit.
    TestPacker clk2;
    ssrHrClock(clk2, kTow + 30, 3, {{5, 0, 0, 0, 0, 99}});
    padByte(clk2);
    LexMessage m3 = type12({clk2});
    ASSERT_EQ(lexupdatecorr(&m3, nav.get(), &tof), 1);
    EXPECT_DOUBLE_EQ(nav->ssr[s5 - 1].clock[0], 0.0099);
    EXPECT_EQ(timediff(nav->ssr[s5 - 1].t0[SSR_CLOCK], timeadd(t, 30)), 0.0);
    EXPECT_EQ(nav->ssr[s5 - 1].iode, 77);
}

TEST(LexSsr, GalileoOrbitLength) {
    // Four Galileo orbit blocks (10-bit IODE) followed by a URA message: both are found.
    Nav nav;
    GnssTime tof{};
    TestPacker gal, ura;
    std::vector<SsrSat> sats;
    for (int id = 11; id <= 14; id++) sats.push_back({id, 500 + id, 10 * id, 0, 0, 0});
    ssrOrbit(gal, 1240, kTow, 0, sats, 10);
    padByte(gal);
    ssrUra(ura, kTow, 0, {{9, 0, 0, 0, 0, 33}});
    padByte(ura);
    LexMessage m = type12({gal, ura});
    ASSERT_EQ(lexupdatecorr(&m, nav.get(), &tof), 1);
    for (int id = 11; id <= 14; id++) {
        const SsrCorrection& c = nav->ssr[satno(SYS_GAL, id) - 1];
        EXPECT_EQ(c.iode, 500 + id) << id;
        EXPECT_DOUBLE_EQ(c.orbit[0], id * 1e-3) << id;
    }
    EXPECT_EQ(nav->ssr[satno(SYS_GPS, 9) - 1].ura, 33);
}

TEST(LexSsr, CountsBeyondTheDataField) {
    Nav nav;
    GnssTime tof{};
    // Satellite and bias counts that would run past bit 1,695, and unsupported numbers: nothing is
    // read outside the field and nothing changes.
    // Each message on its own in the heap, so that a read past its data field is seen.
    std::vector<std::unique_ptr<LexMessage>> msgs;
    {
        TestPacker big;  // 63 orbit blocks cannot fit
        ssrHead(big, 1057, kTow, 0, 63, true);
        msgs.push_back(std::make_unique<LexMessage>(type12({big}, false)));
    }
    {
        TestPacker filler;  // a URA message of 60 satellites takes the field up to bit 825
        ssrHead(filler, 1061, kTow, 0, 60, false);
        for (int k = 0; k < 60; k++) filler.u(6, 40 + (k % 20)).u(6, 1);
        padByte(filler);
        TestPacker bias;  // code biases: each satellite's count lies further out
        ssrHead(bias, 1059, kTow, 0, 63, false);
        for (int k = 0; k < 8; k++) bias.u(6, 40).u(5, 31).zeros(19 * 31);
        msgs.push_back(std::make_unique<LexMessage>(type12({filler, bias}, false)));
    }
    {
        // Twenty one-satellite URA messages of 80 bits lead to bit 1,633, where a bias message's
        // count would reach past the field.
        std::vector<TestPacker> parts(21);
        for (int k = 0; k < 20; k++) {
            ssrHead(parts[k], 1061, kTow, 0, 1, false);
            parts[k].u(6, 40).u(6, 1);
            padByte(parts[k]);
        }
        parts[20].u(12, 1059).zeros(60);
        msgs.push_back(std::make_unique<LexMessage>(type12(parts, false)));
    }
    {
        TestPacker other;
        other.u(12, 1252);  // SBAS orbit: not carried
        msgs.push_back(std::make_unique<LexMessage>(type12({other}, false)));
    }
    for (auto& m : msgs) ASSERT_EQ(lexupdatecorr(m.get(), nav.get(), &tof), 1);
    for (int j = 0; j < kMaxSat; j++) {
        // The URA filler's satellites (ids 40-59 are not GPS PRNs) store nothing either.
        ASSERT_EQ(nav->ssr[j].t0[SSR_ORBIT].time, 0) << j;
        ASSERT_EQ(nav->ssr[j].t0[SSR_CBIAS].time, 0) << j;
    }
}

TEST(LexSsr, ConcurrentCallers) {
    // Callers in several tasks share the held store: each decoding runs whole under its lock, so
    // every caller's NavData ends with its own satellites' corrections.
    auto run = [](int prn, int* failures) {
        Nav nav;
        GnssTime tof{};
        TestPacker clk, orb;
        ssrHrClock(clk, kTow, 5, {{prn, 0, 0, 0, 0, prn * 10}});
        padByte(clk);
        ssrOrbit(orb, 1057, kTow, 5, {{prn, prn, prn * 100, 0, 0, 0}});
        padByte(orb);
        LexMessage m = type12({orb, clk});  // orbit first, as the corrections are sent
        for (int k = 0; k < 40; k++) {
            nav->ssr[satno(SYS_GPS, prn) - 1] = SsrCorrection{};
            lexupdatecorr(&m, nav.get(), &tof);
            const SsrCorrection& c = nav->ssr[satno(SYS_GPS, prn) - 1];
            if (c.iode != prn || std::fabs(c.clock[0] - prn * 1e-3) > 1e-12) (*failures)++;
        }
    };
    int failures[4] = {0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; k++) threads.emplace_back(run, 20 + k, &failures[k]);
    for (auto& th : threads) th.join();
    for (int k = 0; k < 4; k++) EXPECT_EQ(failures[k], 0) << k;
}

}  // namespace
