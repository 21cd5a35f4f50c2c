// SBF navigation blocks: decoded ephemerides and almanacs, ionosphere, UTC and
// GLONASS time parameters, and the raw navigation bits (GPS subframes, Galileo
// I/NAV pages, GLONASS strings, SBAS messages).
#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "rcv/sbf.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Traces text and gives back -1, so a handler can refuse a block in one return statement. The text
// doubles as the trace format: where it contains %d the length is printed, and callers whose text
// has no conversion pass 0.
int Fail(int level, const char* text, int len) {
    trace(level, text, len);
    return -1;
}

// Block week and time of week (whole seconds).
int BlockWeek(RawFieldReader& rd) {
    return rd.u2(12);
}
// Offset 8 holds milliseconds. The division is done on integers before the cast, so the fraction
// is cut off, not rounded: 345600999 becomes 345600.0.
double BlockTowSec(RawFieldReader& rd) {
    return static_cast<double>(rd.u4(8) / 1000);
}

// n little-endian U4 words from off, each placed most significant byte first.
void Words(RawFieldReader& rd, int off, int n, uint8_t* out) {
    // The bit helpers count from the top bit of byte 0, so the byte order within each word has to
    // be turned round: block bytes 56 34 12 8B read as 0x8B123456 and leave as 8B 12 34 56. The
    // out array must hold 4 * n bytes.
    for (int i = 0; i < n; i++) {
        uint32_t w = rd.u4(off + 4 * i);
        for (int j = 0; j < 4; j++) out[4 * i + j] = static_cast<uint8_t>(w >> (24 - 8 * j));
    }
}

// ---- decoded ephemerides and almanacs ----

// Orbit and clock fields of the Galileo and GPS ephemeris blocks (angles in
// semicircles).
constexpr RawEphWidth R4 = RawEphWidth::R4, R8 = RawEphWidth::R8, SqrtA8 = RawEphWidth::SqrtA8;
// Bytes 100 to 107 are absent from the table because toe and toc are unsigned integers there,
// which GalEph reads itself. Only angles and their rates carry kPi, so 0.25 semicircle becomes
// about 0.785 rad; the harmonic corrections and clock terms are taken without a scale.
const RawEphField kGalEphFields[] = {
    {.off = 16, .width = SqrtA8, .field = &Ephemeris::semiMajorAxis},
    {.off = 24, .width = R8, .field = &Ephemeris::meanAnomaly, .scale = kPi},
    {.off = 32, .width = R8, .field = &Ephemeris::eccentricity},
    {.off = 40, .width = R8, .field = &Ephemeris::inclination, .scale = kPi},
    {.off = 48, .width = R8, .field = &Ephemeris::perigee, .scale = kPi},
    {.off = 56, .width = R8, .field = &Ephemeris::ascendingNode, .scale = kPi},
    {.off = 64, .width = R4, .field = &Ephemeris::ascendingNodeRate, .scale = kPi},
    {.off = 68, .width = R4, .field = &Ephemeris::inclinationRate, .scale = kPi},
    {.off = 72, .width = R4, .field = &Ephemeris::meanMotionDelta, .scale = kPi},
    {.off = 76, .width = R4, .field = &Ephemeris::cuc},
    {.off = 80, .width = R4, .field = &Ephemeris::cus},
    {.off = 84, .width = R4, .field = &Ephemeris::crc},
    {.off = 88, .width = R4, .field = &Ephemeris::crs},
    {.off = 92, .width = R4, .field = &Ephemeris::cic},
    {.off = 96, .width = R4, .field = &Ephemeris::cis},
    {.off = 108, .width = R4, .field = &Ephemeris::af2},
    {.off = 112, .width = R4, .field = &Ephemeris::af1},
    {.off = 116, .width = R8, .field = &Ephemeris::af0},
};
// The same fields sit at other offsets and in another order than in the Galileo block, so the two
// tables cannot be merged. The gap at bytes 88 to 91 is toe, an integer that GpsEph reads on its
// own.
const RawEphField kGpsEphFields[] = {
    {.off = 36, .width = R4, .field = &Ephemeris::af2},
    {.off = 40, .width = R4, .field = &Ephemeris::af1},
    {.off = 44, .width = R4, .field = &Ephemeris::af0},
    {.off = 48, .width = R4, .field = &Ephemeris::crs},
    {.off = 52, .width = R4, .field = &Ephemeris::meanMotionDelta, .scale = kPi},
    {.off = 56, .width = R8, .field = &Ephemeris::meanAnomaly, .scale = kPi},
    {.off = 64, .width = R4, .field = &Ephemeris::cuc},
    {.off = 68, .width = R8, .field = &Ephemeris::eccentricity},
    {.off = 76, .width = R4, .field = &Ephemeris::cus},
    {.off = 80, .width = SqrtA8, .field = &Ephemeris::semiMajorAxis},
    {.off = 92, .width = R4, .field = &Ephemeris::cic},
    {.off = 96, .width = R8, .field = &Ephemeris::ascendingNode, .scale = kPi},
    {.off = 104, .width = R4, .field = &Ephemeris::cis},
    {.off = 108, .width = R8, .field = &Ephemeris::inclination, .scale = kPi},
    {.off = 116, .width = R4, .field = &Ephemeris::crc},
    {.off = 120, .width = R8, .field = &Ephemeris::perigee, .scale = kPi},
    {.off = 128, .width = R4, .field = &Ephemeris::ascendingNodeRate, .scale = kPi},
    {.off = 132, .width = R4, .field = &Ephemeris::inclinationRate, .scale = kPi},
};

// One handler serves both Galileo message kinds. Byte 15 equal to 2 selects F/NAV and any other
// value I/NAV; that choice decides where the accuracy index is read, how the health bits are
// reduced and what eph.code becomes. Both kinds share the one nav.eph entry of the satellite.
int GalEph(RawState* raw) {
    trace(4, "SBF decode_galnav: len=%d\n", raw->len);
    if (raw->len < 152) return Fail(2, "SBF decode_galnav frame length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    // Galileo SVIDs start at 71, so 71 gives satellite 1. A number that satno does not accept
    // yields 0, and the block is refused before sat - 1 is used as an index.
    int sat = satno(SYS_GAL, rd.u1(14) - 70);
    if (!sat) return -1;
    bool fnav = rd.u1(15) == 2;
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    RawReadEphFields(rd, 0, kGalEphFields, &eph);
    eph.toeSeconds = rd.u4(100);
    double toc = rd.u4(104);
    // The block gives toe and toc a week each, so both stay right when one lies before a week
    // change and the other after it. The block header's week serves only eph.week and ttr.
    int weekToe = adjgpsweek(rd.u2(124)), weekToc = adjgpsweek(rd.u2(126));
    eph.iode = eph.iodc = rd.u2(128);
    int health = rd.u2(130);
    eph.uraIndex = rd.u1(fnav ? 134 : 133);
    eph.groupDelay[0] = rd.r4(136);
    eph.groupDelay[1] = rd.r4(140);
    // On I/NAV only bits 0 to 3 and 8 to 11 are kept, then bits 0 and 8 are inverted. A raw 0x0101
    // therefore becomes 0, while a field with no bit set becomes 0x0101: zero health needs both
    // flag bits set and the other kept bits clear.
    eph.health = static_cast<int16_t>(fnav ? health ^ 0x0011 : (health & 0x0F0F) ^ 0x0101);
    eph.week = BlockWeek(rd);
    eph.code = fnav ? 0 : 1;
    eph.toe = gpst2time(weekToe, eph.toeSeconds);
    eph.toc = gpst2time(weekToc, toc);
    eph.ttr = gpst2time(BlockWeek(rd), BlockTowSec(rd));
    return RawStoreEph(raw, eph, raw->nav.eph[sat - 1].iode == eph.iode);
}

// Almanac fields shared by the GPS and Galileo blocks.
void AlmFields(RawFieldReader& rd, Almanac& a) {
    // Only bytes 16 to 56 mean the same in both blocks. From byte 57 on they differ, so the
    // callers read the rest and also find the satellite number themselves.
    a.eccentricity = rd.r4(16);
    a.toaSeconds = rd.u4(20);
    a.inclination = rd.r4(24);
    a.ascendingNodeRate = rd.r4(28);
    double sqrtA = rd.r4(32);
    // The block carries the square root of the axis: 5153.6 squared is about 26559593 m.
    a.semiMajorAxis = sqrtA * sqrtA;
    a.ascendingNode = rd.r4(36);
    a.perigee = rd.r4(40);
    a.meanAnomaly = rd.r4(44);
    a.af1 = rd.r4(48);
    a.af0 = rd.r4(52);
    a.week = rd.u1(56);
    a.toa = gpst2time(a.week, a.toaSeconds);
}

int GalAlm(RawState* raw) {
    trace(4, "SBF decode_galalm: len=%d\n", raw->len);
    if (raw->len < 62) return Fail(1, "SBF decode_galalm: Block too short\n", 0);
    RawFieldReader rd(raw->buff, raw->len);
    Almanac a{};
    AlmFields(rd, a);
    a.inclination += 0.3;
    // The SVID comes from byte 57 here, where the GPS block has its configuration byte; GpsAlm
    // takes its satellite from byte 14.
    int sat = satno(SYS_GAL, rd.u1(57) - 70);
    if (!sat) return -1;
    a.sat = static_cast<int16_t>(sat);
    raw->nav.alm[sat - 1] = a;
    return 9;
}

int GpsAlm(RawState* raw) {
    trace(4, "SBF decode_gpsalm: len=%d\n", raw->len);
    if (raw->len < 60) return Fail(2, "SBF decode_gpsalm: Block too short\n", 0);
    RawFieldReader rd(raw->buff, raw->len);
    Almanac a{};
    AlmFields(rd, a);
    a.svConfig = rd.u1(57);
    a.health = rd.u1(58);
    int sat = satno(SYS_GPS, rd.u1(14));
    if (!sat) return -1;
    a.sat = static_cast<int16_t>(sat);
    raw->nav.alm[sat - 1] = a;
    return 9;
}

int GloEph(RawState* raw) {
    trace(4, "SBF decode_glonav: len=%d\n", raw->len);
    if (raw->len < 96) return Fail(2, "SBF decode_glonav frame length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int slot = rd.u1(14) - 37;
    int sat = satno(SYS_GLO, slot);
    if (!sat) return -1;
    // The slot must stay within 24 because slot - 1 indexes both geph and freqnum below, whatever
    // range satno accepts.
    if (slot > 24) {
        trace(2, "SBF decode_glonav prn error: sat=%d\n", sat);
        return -1;
    }
    GloEphemeris g{};
    g.sat = static_cast<int16_t>(sat);
    g.slot = static_cast<int16_t>(slot);
    // The channel is sent with 8 added: byte 1 is channel -7, byte 8 is 0 and byte 14 is 6. The
    // ephemeris gets the signed channel, while freqnum keeps the form with 8 added.
    int k = rd.u1(15) - 8;
    for (int i = 0; i < 3; i++) {
        // The block uses kilometres and the ephemeris metres, so position, velocity and
        // acceleration are all scaled by 1000.
        g.position[i] = rd.r8(16 + 8 * i) * 1000.0;
        g.velocity[i] = rd.r4(40 + 4 * i) * 1000.0;
        g.acceleration[i] = rd.r4(52 + 4 * i) * 1000.0;
    }
    g.gammaN = rd.r4(64);
    g.tauN = rd.r4(68);
    g.dTauN = rd.r4(72);
    g.toe = gpst2time(adjgpsweek(rd.u2(80)), rd.u4(76));
    g.age = rd.u1(84);
    g.health = rd.u1(85);
    g.iode = rd.u2(86);
    g.accuracyIndex = rd.u2(94);
    g.frequency = k;
    g.tof = raw->time;
    int r = RawStoreGeph(raw, g, slot, raw->nav.geph[slot - 1].iode == g.iode);
    // The channel memory follows only when the store reports 2; with any other result the earlier
    // channel stays in place.
    if (r == 2) raw->freqnum[slot - 1] = static_cast<int8_t>(k + 8);
    return r;
}

int GpsEph(RawState* raw) {
    trace(4, "SBF decode_gpsnav: len=%d\n", raw->len);
    // IDOT, the last field read, ends at byte 136.
    if (raw->len < 136) return Fail(2, "SBF decode_gpsnav frame length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int prn = rd.u1(14);
    int sat = satno(SYS_GPS, prn);
    if (!sat) return -1;
    int week = rd.u2(16);
    if (week >= 4096) {
        trace(2, "SBF gps ephemeris week error: sat=%2d week=%d\n", sat, week);
        return -1;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    eph.week = adjgpsweek(week);
    eph.code = rd.u1(18);
    eph.uraIndex = rd.u1(19);
    eph.flag = rd.u1(21);
    eph.iodc = rd.u2(22);
    eph.iode = rd.u1(24);
    eph.fitInterval = rd.u1(26) == 0 ? 4.0 : 0.0;
    eph.groupDelay[0] = rd.r4(28);
    double toc = rd.u4(32);
    RawReadEphFields(rd, 0, kGpsEphFields, &eph);
    eph.toeSeconds = rd.u4(88);
    eph.toe = gpst2time(eph.week, eph.toeSeconds);
    eph.toc = gpst2time(eph.week, toc);
    eph.ttr = raw->time;
    const Ephemeris& old = raw->nav.eph[sat - 1];
    // Both issue numbers must agree for the set to count as a repeat. The comparison is an
    // argument, so it is finished before RawStoreEph can change the entry that old refers to.
    return RawStoreEph(raw, eph, old.iode == eph.iode && old.iodc == eph.iodc);
}

int SbasEph(RawState* raw) {
    trace(4, "SBF decode_sbasnav: len=%d\n", raw->len);
    if (raw->len < 104) return Fail(2, "SBF decode_sbasnav frame length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int prn = rd.u1(14);
    int sat = satno(SYS_SBS, prn);
    // The range is tested besides satno because prn - 120 indexes seph further down.
    if (prn < 120 || prn > 140 || !sat) {
        trace(2, "SBF decode_sbasnav prn error: sat=%d\n", prn);
        return -1;
    }
    int week = adjgpsweek(BlockWeek(rd));
    double tow = BlockTowSec(rd);
    GnssTime t = gpst2time(week, tow);
    double tod = std::fmod(tow, 86400.0);
    double t0 = rd.u4(20);
    // Byte 20 gives only the second of the day, so t0 is moved to the day that puts it within half
    // a day of the block time. With tod 86390 and t0 10, t0 becomes 86410 and the reference time
    // lies 20 s after the block, not almost a day before it.
    if (t0 < tod - 43200.0)
        t0 += 86400.0;
    else if (t0 > tod + 43200.0)
        t0 -= 86400.0;
    SbasEphemeris s{};
    s.sat = sat;
    s.t0 = timeadd(t, t0 - tod);
    s.tof = t;
    s.uraIndex = rd.u2(18);
    s.health = s.uraIndex == 15 ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        s.position[i] = rd.r8(24 + 8 * i);
        s.velocity[i] = rd.r8(48 + 8 * i);
        s.acceleration[i] = rd.r8(72 + 8 * i);
    }
    s.af0 = rd.r4(96);
    s.af1 = rd.r4(100);
    trace(2, "sat=%2d, week=%d, tow=%f\n", sat, week, tow);
    SbasEphemeris& old = raw->nav.seph[prn - 120];
    // A set whose reference time is within one second of the stored one and whose accuracy index
    // is equal counts as a repeat and returns 0. Positions are not compared. The option -EPHALL
    // lets repeats through.
    if (!RawHasOpt(raw, "-EPHALL") && std::fabs(timediff(old.t0, s.t0)) <= 1.0 &&
        old.uraIndex == s.uraIndex) {
        return 0;
    }
    old = s;
    raw->ephsat = sat;
    return 2;
}

// ---- ionosphere, UTC, GLONASS time ----

int GpsIon(RawState* raw) {
    trace(4, "SBF decode_gpsion: len=%d\n", raw->len);
    if (raw->len < 48) return Fail(2, "SBF decode_gpsion: Block too short\n", 0);
    RawFieldReader rd(raw->buff, raw->len);
    for (int i = 0; i < 8; i++) raw->nav.ionUtc.ionGps[i] = rd.r4(16 + 4 * i);
    return 9;
}

// The caller has checked the length, which must cover byte 33, and picks the system's own
// parameter set. The leap second count is a signed byte and is shared, so the latest block of
// either system sets it.
int Utc(RawState* raw, UtcParams& u) {
    RawFieldReader rd(raw->buff, raw->len);
    u.utcDrift = rd.r4(16);
    u.utcBias = rd.r8(20);
    u.refTime = rd.u4(28);
    u.refWeek = adjgpsweek(BlockWeek(rd));
    raw->nav.leapSeconds = rd.i1(33);
    return 9;
}

int GpsUtc(RawState* raw) {
    trace(4, "SBF decode_gpsutc: len=%d\n", raw->len);
    if (raw->len < 37) return Fail(2, "SBF decode_gpsutc: Block too short\n", 0);
    return Utc(raw, raw->nav.ionUtc.utcGps);
}

int GalIon(RawState* raw) {
    trace(4, "SBF decode_galion: len=%d\n", raw->len);
    if (raw->len < 29) return Fail(1, "SBF decode_galion: Block too short\n", 0);
    RawFieldReader rd(raw->buff, raw->len);
    for (int i = 0; i < 3; i++) raw->nav.ionUtc.ionGal[i] = rd.r4(16 + 4 * i);
    // The block supplies three coefficients; the fourth is cleared so that no older value survives
    // beside them.
    raw->nav.ionUtc.ionGal[3] = 0.0;
    return 9;
}

int GalUtc(RawState* raw) {
    trace(4, "SBF decode_galutc: len=%d\n", raw->len);
    if (raw->len < 36) return Fail(1, "SBF decode_galutc: Block too short\n", 0);
    return Utc(raw, raw->nav.ionUtc.utcGal);
}

int GloUtc(RawState* raw) {
    trace(4, "SBF decode_gloutc: len=%d\n", raw->len);
    if (raw->len < 40) return Fail(1, "SBF decode_gloutc: Block too short\n", 0);
    RawFieldReader rd(raw->buff, raw->len);
    UtcParams& u = raw->nav.ionUtc.utcGlo;
    u.utcBias = rd.r8(24);
    u.utcDrift = rd.u4(32);
    u.refTime = rd.r4(36);
    u.refWeek = rd.r4(20);
    return 9;
}

// ---- raw navigation bits ----

void WidenUtcWeek(RawState* raw, UtcParams& u) {
    // Brings an 8-bit week to the full week nearest raw->time; a value of 256 or more is taken as
    // full already. In week 2300 a stored 250 becomes 2048 + 250 = 2298. In week 2305 a stored 255
    // first becomes 2559, more than 128 weeks ahead, and is moved back to 2303.
    if (u.refWeek >= 256.0) return;
    int w = 0;
    time2gpst(raw->time, &w);
    double week = u.refWeek + (w / 256) * 256;
    if (week < w - 128)
        week += 256;
    else if (week > w + 128)
        week -= 256;
    u.refWeek = week;
}

int GpsRawSubframe(RawState* raw) {
    trace(3, "SBF decode_gpsrawcanav: len=%d\n", raw->len);
    // The ten words end at byte 60.
    if (raw->len < 60) return Fail(2, "SBF decode_gpsrawcanav block length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int sat = satno(SYS_GPS, rd.u1(14));
    if (!sat) return -1;
    uint8_t sub[30];
    // Each 30-bit word lies in the low bits of its U4 with six parity bits at the end. The shift
    // drops the parity and the mask keeps 24 data bits, so ten words fill the 30 bytes exactly.
    for (int i = 0; i < 10; i++) setbitu(sub, 24 * i, 24, (rd.u4(20 + 4 * i) >> 6) & 0xFFFFFF);
    // With parity gone, the subframe number follows the 24 bits of the first word, 17 bits of time
    // and two flags, hence bit 43.
    int id = static_cast<int>(getbitu(sub, 43, 3));
    if (id < 1 || id > 5) return -1;
    uint8_t* row = raw->subfrm[sat - 1];
    // A satellite's row has a 30-byte place per subframe number, so a newer subframe replaces the
    // older one of the same number. Subframe 4 begins at byte 90 and subframe 5 at byte 120, the
    // offsets handed to decode_frame below.
    std::memcpy(row + 30 * (id - 1), sub, 30);
    Ephemeris eph{};
    if (RawLnavEphemeris(row, &eph)) {
        eph.sat = static_cast<int16_t>(sat);
        const Ephemeris& old = raw->nav.eph[sat - 1];
        return RawStoreEph(raw, eph, old.iode == eph.iode && old.iodc == eph.iodc);
    }
    if (id == 5) {
        decode_frame(row + 120, nullptr, raw->nav.alm, nullptr, nullptr, nullptr);
        return 9;
    }
    if (id == 4) {
        UtcParams& u = raw->nav.ionUtc.utcGps;
        // The decoder works on a plain array, so the current values are copied in first and all
        // eight are copied back afterwards. Whatever it leaves untouched returns unchanged; the
        // leap seconds make the same round trip through an int.
        double utc[8] = {u.utcBias, u.utcDrift,   u.refTime,  u.refWeek,
                         u.leapNow, u.leapFuture, u.leapWeek, u.leapDay};
        int leaps = raw->nav.leapSeconds;
        decode_frame(row + 90, nullptr, raw->nav.alm, raw->nav.ionUtc.ionGps, utc, &leaps);
        raw->nav.leapSeconds = leaps;
        u = UtcParams{utc[0], utc[1], utc[2], utc[3], utc[4], utc[5], utc[6], utc[7]};
        WidenUtcWeek(raw, u);
        return 9;
    }
    trace(4, "SBF, decode_gpsrawcanav: sat=%2d\n", sat);
    return 0;
}

int SbasRaw(RawState* raw) {
    trace(3, "SBF decode_georaw: len=%d\n", raw->len);
    if (raw->len < 52) return Fail(2, "SBF decode_georaw block length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    if (rd.u1(15) != 1) return -1;
    uint8_t b[32];
    Words(rd, 20, 8, b);
    raw->sbasmsg.prn = rd.u1(14);
    raw->sbasmsg.tow = static_cast<int32_t>(rd.u4(8) / 1000);
    raw->sbasmsg.week = BlockWeek(rd);
    raw->time = gpst2time(raw->sbasmsg.week, raw->sbasmsg.tow);
    if (rtk_crc24q(b, 29) != getbitu(b, 29 * 8, 24)) return 0;
    std::memcpy(raw->sbasmsg.msg, b, 28);
    // The message proper has 226 bits: 28 whole bytes and the top two bits of the next. The mask
    // clears the checksum bits that share this byte.
    raw->sbasmsg.msg[28] = b[28] & 0xC0;
    return 3;
}

int GalRawPage(RawState* raw) {
    RawFieldReader rd(raw->buff, raw->len);
    int sat = satno(SYS_GAL, rd.u1(14) - 70);
    if (!sat) return -1;
    if (raw->len < 52) {
        trace(2, "SBF decode_galrawinav length error: sat=%d len=%d\n", sat, raw->len);
        return -1;
    }
    if (rd.u1(15) != 1) return -1;
    uint8_t b[32];
    Words(rd, 20, 8, b);
    // The even half page starts at bit 0 and the odd one at bit 114; the second bit of each marks
    // an alert page. Such pages are regular traffic without ephemeris words, so they give 0 and
    // not an error.
    if (getbitu(b, 1, 1) || getbitu(b, 115, 1)) return 0;  // alert page
    if (getbitu(b, 0, 1) != 0 || getbitu(b, 114, 1) != 1) {
        trace(2, "decode_galrawinav gal page even/odd error: sat=%2d\n", sat);
        return -1;
    }
    uint8_t c[25] = {};
    // The checksum covers 196 bits, which is not a whole number of bytes. They are copied behind
    // four zero bits to make 25 bytes; leading zeros do not alter a CRC-24Q that starts from zero.
    // The last round, at i = 192, moves only four bits.
    for (int i = 0, p = 4; i < 196; i += 8, p += 8) {
        int n = 196 - i < 8 ? 196 - i : 8;
        setbitu(c, p, n, getbitu(b, i, n));
    }
    if (rtk_crc24q(c, 25) != getbitu(b, 196, 24)) {
        trace(2, "decode_galrawinav gal page crc error: sat=%2d\n", sat);
        return -1;
    }
    int type = static_cast<int>(getbitu(b, 2, 6));
    // Types 0 to 6 have 16-byte places in the row, 112 bytes together; a higher type would be
    // written past them.
    if (type > 6) return 0;
    uint8_t* row = raw->subfrm[sat - 1] + 16 * type;
    // A 128-bit word is split over the halves: 112 bits follow the two flag bits of the even half,
    // and 16 bits follow those of the odd half at bit 116.
    for (int i = 0; i < 14; i++) row[i] = static_cast<uint8_t>(getbitu(b, 2 + 8 * i, 8));
    for (int i = 0; i < 2; i++) row[14 + i] = static_cast<uint8_t>(getbitu(b, 116 + 8 * i, 8));
    Ephemeris eph{};
    if (!decode_gal_inav(raw->subfrm[sat - 1], &eph)) return 0;
    // The satellite number within the decoded words must match the one in the block header, or the
    // set would be stored under the wrong satellite.
    if (eph.sat != sat) {
        trace(2, "decode_galrawinav gal svid error: sat=%2d %2d\n", sat, eph.sat);
        return -1;
    }
    const Ephemeris& old = raw->nav.eph[sat - 1];
    // The issue number alone does not decide here: toe and toc must match too, in whole seconds
    // and in fraction.
    bool same = old.iode == eph.iode && old.toe.time == eph.toe.time && old.toe.sec == eph.toe.sec &&
                old.toc.time == eph.toc.time && old.toc.sec == eph.toc.sec;
    return RawStoreEph(raw, eph, same);
}

int GloRawString(RawState* raw) {
    if (raw->len < 12) return Fail(1, "SBF decode_glorawcanav: Block too short\n", 0);
    // The three words end at byte 32: the length is tested before they are read.
    if (raw->len < 32) return -1;
    RawFieldReader rd(raw->buff, raw->len);
    uint8_t str[12];
    Words(rd, 20, 3, str);
    int slot = rd.u1(14) - 37;
    int sat = satno(SYS_GLO, slot);
    if (slot < 1 || slot > 25 || !sat) return -1;
    if (!test_glostr(str)) {
        trace(2, "septentrio glo string hamming error: sat=%2d\n", sat);
        return -1;
    }
    int m = static_cast<int>(getbitu(str, 1, 4));
    if (m < 1 || m > 15) {
        trace(2, "septentrio glo string no error: sat=%2d\n", sat);
        return -1;
    }
    uint8_t* row = raw->subfrm[sat - 1];
    // Ten bytes hold the leading bit, the string number and the 72 data bits, 77 bits in all. What
    // is cut off belongs to the check bits, which test_glostr has already used.
    std::memcpy(row + 10 * (m - 1), str, 10);
    // Strings 1 to 4 make up the ephemeris, so decoding waits for the fourth; the other strings
    // are only kept in the row.
    if (m != 4) return 0;
    GloEphemeris g{};
    g.tof = gpst2time(BlockWeek(rd), BlockTowSec(rd));
    if (!decode_glostr(row, &g) || g.sat != sat) return 0;
    g.frequency = rd.u1(18) - 8;
    int r = RawStoreGeph(raw, g, slot, raw->nav.geph[slot - 1].iode == g.iode);
    if (r == 2) raw->freqnum[slot - 1] = static_cast<int8_t>(g.frequency + 8);
    return r;
}

struct NavRow {
    int type;
    int (*handler)(RawState* raw);
};
constexpr NavRow kNavRows[] = {
    {4002, GalEph},         {4003, GalAlm},  {4004, GloEph},  {4017, GpsRawSubframe}, {4018, GpsRawSubframe},
    {4019, GpsRawSubframe}, {4020, SbasRaw}, {4021, SbasRaw}, {4023, GalRawPage},     {4026, GloRawString},
    {4030, GalIon},         {4031, GalUtc},  {4036, GloUtc},  {5891, GpsEph},         {5892, GpsAlm},
    {5893, GpsIon},         {5894, GpsUtc},  {5896, SbasEph},
};

}  // namespace

// Handlers return -1 for a refused block, 0 when there is nothing new to report, 2 for an
// ephemeris, 3 for an SBAS message and 9 for almanac, ionosphere or time parameters. kSbfNotNav
// lies apart from these, so the caller can tell an unknown number from a failed block.
int Sbf_DecodeNav(RawState* raw, int type) {
    for (const NavRow& r : kNavRows) {
        if (r.type == type) return r.handler(raw);
    }
    return kSbfNotNav;
}
