// RTCM 3 ephemeris messages: round trips of every encoded layout, the week and time rules, the
// unchanged tests and "-EPHALL", and the minimum lengths. The bit positions themselves are checked
// against an independent packer in test_rtcm3_oracle.cpp.
#include "rtcm3_test_util.h"

namespace {

// A plausible ephemeris of `sat`, toe and toc at `t` (GPS time) expressed in the system's own time.
Ephemeris makeEph(int sat, GnssTime t, int type) {
    // Starts from GPS-like values; the blocks below replace what another layout lacks or holds
    // differently. Fields that expectSameEphemeris compares exactly must survive encoding
    // unrounded, so a new message type needs its own adjustments here.
    Ephemeris e;
    clearEphemeris(&e);
    e.sat = static_cast<int16_t>(sat);
    // The issue numbers agree as GPS requires: iode is the low eight bits of iodc, 301 = 256 + 45.
    e.iode = 45;
    e.iodc = 301;
    e.uraIndex = 3;
    e.health = 0;
    e.semiMajorAxis = 26559710.123;
    e.eccentricity = 0.0123456;
    e.inclination = 0.9599310885968813;
    e.ascendingNode = -2.123456789;
    e.perigee = 0.7654321;
    e.meanAnomaly = 1.2345678;
    e.meanMotionDelta = 4.5e-9;
    e.ascendingNodeRate = -8.1e-9;
    e.inclinationRate = 2.2e-10;
    e.crc = 234.56;
    e.crs = -45.67;
    e.cuc = -1.2e-6;
    e.cus = 7.8e-6;
    e.cic = 1.1e-7;
    e.cis = -9.3e-8;
    e.af0 = 1.2345e-4;
    e.af1 = -3.4e-12;
    e.af2 = 0.0;
    e.groupDelay[0] = -5.1e-9;
    e.fitInterval = 4.0;
    e.code = 1;
    e.flag = 1;
    int prn = 0;
    int sys = satsys(sat, &prn);
    bool bds = sys == SYS_CMP;
    // The week and toeSeconds are kept in the system's own time, but toe and toc in GPS time.
    // BeiDou time runs 14 s behind, so it is converted here and back again below.
    GnssTime own = bds ? gpst2bdt(t) : t;
    int week = 0;
    double tow = bds ? time2bdt(own, &week) : time2gpst(own, &week);
    // The reference time is sent in units of 60, 8 or 16 s, depending on the message. Rounding
    // down to that unit lets it come back exactly: a tow of 100010 becomes 99960, 100008 or
    // 100000.
    double step = (type == 1045 || type == 1046) ? 60.0 : (bds && type != 1047) ? 8.0 : 16.0;
    e.toeSeconds = std::floor(tow / step) * step;
    e.week = week;
    GnssTime toe = bds ? bdt2gpst(bdt2time(week, e.toeSeconds)) : gpst2time(week, e.toeSeconds);
    e.toe = toe;
    e.toc = toe;
    if (bds) {
        e.iode = 12;
        e.iodc = 13;
        e.code = e.flag = 0;
        e.groupDelay[1] = 2.3e-9;
        e.health = 1;
        // Message 1047 puts BeiDou data into the GPS layout, so it returns a fit interval, code
        // and flag that stay zero for 1042 and 63.
        e.fitInterval = type == 1047 ? 4.0 : 0.0;
        if (type == 1047) {
            e.code = 2;
            e.flag = 1;
            e.groupDelay[1] = 0.0;  // one group delay in the GPS layout
        }
    }
    if (sys == SYS_GAL) {
        e.iodc = 0;
        e.code = 2;
        e.flag = 0;
        e.fitInterval = 0.0;
        e.uraIndex = 107;
        // The two patterns have no bit in common, so health bits placed as for the other message
        // fail the comparison.
        e.health = type == 1045 ? 0x28 : 0x1C5;  // E5a bits; E5b and E1-B bits
        e.groupDelay[1] = type == 1046 ? 3.7e-9 : 0.0;
        e.iode = 97;
    }
    if (sys == SYS_QZS) {
        e.fitInterval = 2.0;
        e.flag = 0;
        e.health = 0x21;
    }
    if (sys == SYS_IRN) {
        e.iodc = 0;
        e.code = e.flag = 0;
        e.fitInterval = 0.0;
        e.health = 2;
        e.iode = 200;
    }
    // Sets the six health bits together, so losing one of them shows up.
    if (type == 1019) e.health = 0x3F;
    return e;
}

// Integers and reference times must match exactly, the other values within a tolerance for the
// rounding on the wire. One set of tolerances serves the different layouts, so it has to cover the
// coarsest of them.
void expectSameEphemeris(const Ephemeris& d, const Ephemeris& e, int type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(d.sat, e.sat);
    EXPECT_EQ(d.iode, e.iode);
    EXPECT_EQ(d.iodc, e.iodc);
    EXPECT_EQ(d.uraIndex, e.uraIndex);
    EXPECT_EQ(d.health, e.health);
    EXPECT_EQ(d.week, e.week);
    EXPECT_EQ(d.code, e.code);
    EXPECT_EQ(d.flag, e.flag);
    EXPECT_EQ(d.fitInterval, e.fitInterval);
    EXPECT_EQ(d.toeSeconds, e.toeSeconds);
    EXPECT_EQ(timediff(d.toe, e.toe), 0.0);
    EXPECT_EQ(timediff(d.toc, e.toc), 0.0);
    // The axis is sent as its square root in steps of 2^-19. Half a step, 9.5e-7, times twice the
    // root of about 5154 gives an error of 0.0098 m.
    EXPECT_NEAR(d.semiMajorAxis, e.semiMajorAxis, 0.02);
    EXPECT_NEAR(d.eccentricity, e.eccentricity, 2e-10);
    // Angles travel in steps of 2^-31 semicircles; half a step is about 7.3e-10 rad.
    for (auto [a, b] : {std::pair{d.inclination, e.inclination},
                        {d.ascendingNode, e.ascendingNode},
                        {d.perigee, e.perigee},
                        {d.meanAnomaly, e.meanAnomaly}})
        EXPECT_NEAR(a, b, 2e-9);
    for (auto [a, b] : {std::pair{d.meanMotionDelta, e.meanMotionDelta},
                        {d.ascendingNodeRate, e.ascendingNodeRate},
                        {d.inclinationRate, e.inclinationRate}})
        EXPECT_NEAR(a, b, 2e-12);
    EXPECT_NEAR(d.crc, e.crc, 0.07);
    EXPECT_NEAR(d.crs, e.crs, 0.07);
    for (auto [a, b] : {std::pair{d.cuc, e.cuc}, {d.cus, e.cus}, {d.cic, e.cic}, {d.cis, e.cis}})
        EXPECT_NEAR(a, b, 8e-9);
    EXPECT_NEAR(d.af0, e.af0, 5e-10);
    EXPECT_NEAR(d.af1, e.af1, 2e-13);
    EXPECT_NEAR(d.af2, e.af2, 3e-17);
    EXPECT_NEAR(d.groupDelay[0], e.groupDelay[0], 5e-10);
    EXPECT_NEAR(d.groupDelay[1], e.groupDelay[1], 5e-10);
}

// The bits member counts from the start of the frame, so it includes the 24-bit header but not the
// CRC.
struct KeplerCase {
    int type, sys, prn, bits;
};
const KeplerCase kKepler[] = {
    {1019, SYS_GPS, 5, 512},  {1044, SYS_QZS, 194, 509}, {1042, SYS_CMP, 21, 535}, {63, SYS_CMP, 8, 535},
    {1045, SYS_GAL, 11, 520}, {1046, SYS_GAL, 30, 528},  {1047, SYS_CMP, 3, 512},  {1048, SYS_IRN, 7, 494},
};

TEST(Rtcm3Eph, KeplerRoundTrips) {
    GnssTime t = utc2gpst(timeget());  // BeiDou week numbers are resolved against the current week
    for (const KeplerCase& c : kKepler) {
        RtcmRecord enc, dec;
        int sat = satno(c.sys, c.prn);
        Ephemeris e = makeEph(sat, t, c.type);
        enc->navigation.eph[sat - 1] = e;
        enc->ephemerisSatellite = sat;
        auto f = generated(enc.get(), c.type);
        // For 1042, 535 bits round up to 67 bytes, and the CRC brings the frame to 70.
        EXPECT_EQ(static_cast<int>(f.size()), (c.bits + 7) / 8 + 3) << c.type;
        EXPECT_EQ(static_cast<int>(getbitu(f.data(), 24, 12)), c.type);
        dec->epochTime = t;
        EXPECT_EQ(feedFrame(dec.get(), f), 2) << c.type;
        EXPECT_EQ(dec->ephemerisSatellite, sat);
        const Ephemeris& d = dec->navigation.eph[sat - 1];
        expectSameEphemeris(d, e, c.type);
        // The reception time is taken from the record's epochTime, set just before the frame was
        // fed.
        EXPECT_EQ(timediff(d.ttr, t), 0.0);
        // the decoded ephemeris encodes to the same frame
        dec->ephemerisSatellite = sat;
        // Comparing whole frames also catches small shifts that the tolerances above would let
        // pass.
        EXPECT_EQ(generated(dec.get(), c.type), f) << c.type;
    }
}

TEST(Rtcm3Eph, EncoderPreconditions) {
    GnssTime t = testEpoch();
    RtcmRecord enc;
    int gps = satno(SYS_GPS, 5), glo = satno(SYS_GLO, 5), sbs = satno(SYS_SBS, 125);
    enc->navigation.eph[gps - 1] = makeEph(gps, t, 1019);
    // This slot is filled on purpose: the refusal of the SBAS satellite below must come from its
    // system, not from an empty entry.
    enc->navigation.eph[sbs - 1] = makeEph(sbs, t, 1019);
    struct {
        int type, sat, result;
    } cases[] = {
        {1019, gps, 1},
        {1019, glo, 0},
        {1019, sbs, 0},
        {1045, gps, 0},
        {1020, glo, 0},                // no GLONASS entry
        {1019, satno(SYS_GPS, 6), 0},  // empty entry
        {1019, 0, 0},
        {1019, 250, 0},
    };
    for (auto& c : cases) {
        enc->ephemerisSatellite = c.sat;
        EXPECT_EQ(gen_rtcm3(enc.get(), c.type, 0), c.result) << c.type << " sat " << c.sat;
    }
    // an entry whose number does not match its slot is not sent
    enc->navigation.eph[6].sat = 9;
    enc->ephemerisSatellite = 7;
    EXPECT_EQ(gen_rtcm3(enc.get(), 1019, 0), 0);
}

TEST(Rtcm3Eph, UnchangedEphemerisIsNotHandedOnTwice) {
    GnssTime t = testEpoch();
    // The last member is the result of the second frame: 2 when the ephemeris is handed on, 0 when
    // it counts as unchanged.
    struct {
        int type, sys, prn;
        const char* options;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*change)(Ephemeris&);
        int second;
    } cases[] = {
        {1019, SYS_GPS, 5, "", [](Ephemeris&) {}, 0},
        {1019, SYS_GPS, 5, "-EPHALL", [](Ephemeris&) {}, 2},
        {1019, SYS_GPS, 5, "", [](Ephemeris& e) { e.health = 1; }, 2},
        {1019, SYS_GPS, 5, "", [](Ephemeris& e) { e.crc += 10; }, 0},  // same IODE and health
        {1044, SYS_QZS, 193, "", [](Ephemeris& e) { e.iodc++; }, 2},
        {1045, SYS_GAL, 4, "", [](Ephemeris& e) { e.health = 0; }, 0},
        {1048, SYS_IRN, 2, "", [](Ephemeris&) {}, 0},
        {1042, SYS_CMP, 20, "", [](Ephemeris& e) { e.toeSeconds += 8, e.toe = timeadd(e.toe, 8); }, 2},
        {1042, SYS_CMP, 20, "", [](Ephemeris& e) { e.health = 0; }, 2},
        {1047, SYS_CMP, 20, "", [](Ephemeris& e) { e.toeSeconds += 16, e.toe = timeadd(e.toe, 16); }, 2},
    };
    for (auto& c : cases) {
        RtcmRecord enc, dec;
        int sat = satno(c.sys, c.prn);
        // BeiDou weeks are resolved against the current week, so a fixed test epoch would come
        // back with another week.
        GnssTime now = c.sys == SYS_CMP ? utc2gpst(timeget()) : t;
        Ephemeris e = makeEph(sat, now, c.type);
        enc->navigation.eph[sat - 1] = e;
        enc->ephemerisSatellite = sat;
        strcpy(dec->options, c.options);
        dec->epochTime = now;
        EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), c.type)), 2) << c.type;
        // Just the encoder's entry changes, while the decoder still holds the data of the first
        // frame to compare with. The BeiDou rows move toe by 8 or 16 s, one unit of their message,
        // so that the change survives encoding.
        c.change(enc->navigation.eph[sat - 1]);
        EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), c.type)), c.second) << c.type << " " << c.options;
    }
}

TEST(Rtcm3Eph, FirstEphemerisIsStoredEvenWhenItLooksLikeAnEmptyEntry) {
    RtcmRecord enc, dec;
    int sat = satno(SYS_GPS, 9);
    Ephemeris e = makeEph(sat, testEpoch(), 1019);
    e.iode = 0;
    e.health = 0;
    enc->navigation.eph[sat - 1] = e;
    enc->ephemerisSatellite = sat;
    // The stored iode and health now equal those of the incoming frame. Comparing these two alone
    // would report it as unchanged, so the decoder must also notice that the entry holds no
    // satellite.
    dec->navigation.eph[sat - 1].iode = 0;  // an empty entry: sat 0, iode 0, health 0
    EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), 1019)), 2);
    EXPECT_EQ(dec->navigation.eph[sat - 1].sat, sat);
}

// Hand-packed frames for the decoder-side rules.
TEST(Rtcm3Eph, IdsWeeksAndLengths) {
    // 1019 id 45 is SBAS PRN 125
    {
        TestPacker p;
        // Ids from 40 up stand for SBAS, offset by 80: 45 + 80 = 125. The 10-bit week 256 is
        // resolved to 256 + 2 x 1024 = 2304. The padding subtracts 52 bits, the 24 of the header
        // and the 28 written here.
        p.u(12, 1019).u(6, 45).u(10, 256).zeros(512 - 52);
        RtcmRecord dec;
        EXPECT_EQ(feedFrame(dec.get(), makeFrame(p.bytes())), 2);
        EXPECT_EQ(dec->ephemerisSatellite, satno(SYS_SBS, 125));
        EXPECT_EQ(dec->navigation.eph[satno(SYS_SBS, 125) - 1].week, 2304);
    }
    // Galileo week 1200 is stored as 2224
    {
        TestPacker p;
        // Galileo week 0 is GPS week 1024, hence 1200 + 1024 = 2224.
        p.u(12, 1045).u(6, 3).u(12, 1200).zeros(520 - 54);
        RtcmRecord dec;
        EXPECT_EQ(feedFrame(dec.get(), makeFrame(p.bytes())), 2);
        EXPECT_EQ(dec->navigation.eph[satno(SYS_GAL, 3) - 1].week, 2224);
    }
    // minimum lengths: 1046 needs its whole 66 bytes, 1019 its 64
    struct {
        // The length counts header and payload but not the CRC. For 1042, 66 bytes hold 528 of the
        // 535 bits needed and are refused; for 1048, 62 bytes hold 496 and cover its 494.
        int type, bits, length, result;
    } cases[] = {{1046, 528, 66, 2},  {1046, 528, 65, -1}, {1045, 520, 65, 2},  {1019, 512, 63, -1},
                 {1042, 535, 66, -1}, {1048, 494, 62, 2},  {1020, 384, 47, -1}, {1044, 509, 64, 2}};
    for (auto& c : cases) {
        TestPacker p;
        // QZSS ids take four bits, the other messages here use six.
        p.u(12, c.type).u(c.type == 1044 ? 4 : 6, 1);
        if (c.type == 1020) p.u(5, 7);
        std::vector<uint8_t> payload = p.bytes();
        // Cutting or padding happens before makeFrame adds the CRC, so a result of -1 stems from
        // the length and not from a damaged frame.
        payload.resize(c.length - 3, 0);
        RtcmRecord dec;
        dec->epochTime = testEpoch();
        EXPECT_EQ(feedFrame(dec.get(), makeFrame(payload)), c.result) << c.type << " len " << c.length;
    }
    // unknown satellite ids
    for (int type : {1045, 1048}) {
        TestPacker p;
        p.u(12, type).u(6, 63);
        auto payload = p.bytes();
        // With 66 payload bytes both types are long enough, which leaves the id 63 as the reason
        // for the refusal. A refused message must not be counted either.
        payload.resize(66, 0);
        RtcmRecord dec;
        EXPECT_EQ(feedFrame(dec.get(), makeFrame(payload)), -1) << type;
        EXPECT_EQ(dec->rtcm3MessageCount[type - 1000], 0u);
    }
}

GloEphemeris makeGeph(int slot, GnssTime tof) {
    GloEphemeris g;
    clearGloEphemeris(&g);
    g.sat = static_cast<int16_t>(satno(SYS_GLO, slot));
    g.slot = 0;
    g.frequency = -3;
    g.health = 1;
    g.tof = tof;
    // toe on a 15-minute boundary of Moscow time, after the frame time
    GnssTime m = timeadd(gpst2utc(tof), 10800.0);
    // The shifted time is merely split into week and seconds here; the remainder after whole days
    // is the Moscow time of day.
    double tod = std::fmod(time2gpst(m, nullptr), 86400.0);
    // Moves to the next quarter hour: at 36030 s of the day the boundary is 36900, so toe lies 870
    // s after tof.
    g.toe = timeadd(tof, std::floor(tod / 900.0) * 900.0 + 900.0 - tod);
    // The issue number is the index of that quarter hour, 41 in this example. After 23:45 the
    // index would be 96, and the remainder turns it into 0 of the next day.
    g.iode = static_cast<int>(std::fmod(std::floor(tod / 900.0) + 1.0, 96.0));
    g.position[0] = 12345678.9;
    g.position[1] = -9876543.21;
    g.position[2] = 19283746.5;
    g.velocity[0] = -1234.5678;
    g.velocity[1] = 2345.6789;
    g.velocity[2] = 345.678;
    // These are whole multiples of the wire step of 2^-30 km/s^2, namely 2 and -4, so they come
    // back without rounding.
    g.acceleration[0] = 1.862645149230957e-6;
    g.acceleration[1] = -3.725290298461914e-6;
    g.acceleration[2] = 0.0;
    g.tauN = -1.234e-5;
    g.gammaN = 9.094947017729282e-13;
    return g;
}

TEST(Rtcm3Eph, GlonassRoundTripAndTimes) {
    GnssTime t = testEpoch();
    GnssTime utc = gpst2utc(t);
    // The message gives its frame time in half minutes, so tof must lie on such a boundary. The
    // rounding is done in UTC because leap seconds shift GPS time off it.
    GnssTime tof = utc2gpst(timeadd(utc, -std::fmod(time2gpst(utc, nullptr), 30.0)));  // 30 s of UTC
    RtcmRecord enc, dec;
    GloEphemeris g = makeGeph(7, tof);
    enc->navigation.geph[6] = g;
    enc->ephemerisSatellite = g.sat;
    auto f = generated(enc.get(), 1020);
    EXPECT_EQ(f.size(), 48u + 3u);
    // The frame carries no more than a time of day, so the decoder takes the date from its own
    // clock, here five seconds later.
    dec->epochTime = timeadd(tof, 5.0);
    EXPECT_EQ(feedFrame(dec.get(), f), 2);
    const GloEphemeris& d = dec->navigation.geph[6];
    EXPECT_EQ(d.sat, g.sat);
    EXPECT_EQ(d.frequency, -3);
    EXPECT_EQ(d.health, 1);
    EXPECT_EQ(d.iode, g.iode);
    EXPECT_EQ(timediff(d.tof, tof), 0.0);
    EXPECT_EQ(timediff(d.toe, g.toe), 0.0);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(d.position[i], g.position[i], 0.5);   // 2^-11 km
        EXPECT_NEAR(d.velocity[i], g.velocity[i], 5e-4);  // 2^-20 km/s
        EXPECT_NEAR(d.acceleration[i], g.acceleration[i], 5e-7);
    }
    EXPECT_NEAR(d.tauN, g.tauN, 1e-9);
    EXPECT_NEAR(d.gammaN, g.gammaN, 1e-12);
    EXPECT_EQ(feedFrame(dec.get(), f), 0);  // unchanged
    dec->ephemerisSatellite = g.sat;
    EXPECT_EQ(generated(dec.get(), 1020), f);

    // frame time 23:59:30 Moscow received just after UTC midnight belongs to the previous day
    double ep[6] = {2024, 3, 11, 0, 0, 10};
    GnssTime now = utc2gpst(epoch2time(ep));
    TestPacker p;
    // The frame time consists of hour 23, minute 59 and a half-minute bit that adds 30 s. The
    // frequency channel is sent with 7 added, so 7 means channel 0.
    p.u(12, 1020).u(6, 7).u(5, 7).u(4, 0).u(5, 23).u(6, 59).u(1, 1).u(1, 0).u(1, 0).u(7, 84);
    auto payload = p.bytes();
    // A 1020 needs 48 bytes including the three of the header, which leaves 45 for the payload.
    payload.resize(45, 0);
    RtcmRecord late;
    late->epochTime = now;
    EXPECT_EQ(feedFrame(late.get(), makeFrame(payload)), 2);
    double want[6] = {2024, 3, 10, 20, 59, 30};
    EXPECT_EQ(timediff(late->navigation.geph[6].tof, utc2gpst(epoch2time(want))), 0.0);
}

}  // namespace
