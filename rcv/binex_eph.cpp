// BINEX record 0x01: decoded broadcast ephemerides (GPS, GLONASS, SBAS,
// Galileo, BeiDou, QZSS) into the navigation data of the RawState.
#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/paths.h"  // tracet
#include "gnss/satno.h"
#include "rcv/binex.h"
#include "rcv/raw_format.h"
#include "runtime/trace.h"

namespace {

// Semicircle-to-radian factor, with pi rounded as the GPS interface specification gives it. Keep
// this rounding rather than a full-precision pi, since senders scale with the same constant.
constexpr double kSc2Rad = 3.1415926535898;
// Minimum message length by subrecord number, not counting the subrecord byte itself. Subrecord 1
// reads byte 127, so it needs 127 bytes after byte 0. Entry 0 is a filler, because decode_bnx_01
// returns before using it.
constexpr int kMinLen[7] = {0, 127, 119, 98, 127, 117, 127};

// Transmission seconds t moved into +-302,400 s of the seconds of week of ref.
GnssTime NearWeek(GnssTime ref, double t) {
    // The week stays that of ref and t may leave 0..604,800 instead. With ref at second 604,000
    // and t = 100, t becomes 604,900, which is second 100 of the following week.
    int week;
    double s = time2gpst(ref, &week);
    if (t < s - 302400.0)
        t += 604800.0;
    else if (t > s + 302400.0)
        t -= 604800.0;
    return gpst2time(week, t);
}

// BeiDou group delay of a sign bit and a 9-bit magnitude.
double BdsDelay(uint32_t sign, uint32_t mag) {
    return sign ? -static_cast<double>(mag ^ 0x1FF) * 1e-10 : mag * 1e-10;
}

// The orbit block of the GPS, Galileo, QZSS and BeiDou records, from the mean
// motion difference on.
constexpr RawEphWidth R4 = RawEphWidth::R4, R8 = RawEphWidth::R8;
// Offsets count from the base passed to RawReadEphFields, 36 in Kepler and 28 in Beidou. The block
// is 84 bytes long, which is why the next field sits at 120 in the one and at 112 in the other.
// Changing an offset here moves the field for four systems at once.
const RawEphField kOrbit[] = {
    {.off = 0, .width = R4, .field = &Ephemeris::meanMotionDelta, .scale = kSc2Rad},
    {.off = 4, .width = R8, .field = &Ephemeris::meanAnomaly},
    {.off = 12, .width = R8, .field = &Ephemeris::eccentricity},
    {.off = 20, .width = RawEphWidth::SqrtA8, .field = &Ephemeris::semiMajorAxis},
    {.off = 28, .width = R4, .field = &Ephemeris::cic},
    {.off = 32, .width = R4, .field = &Ephemeris::crc},
    {.off = 36, .width = R4, .field = &Ephemeris::cis},
    {.off = 40, .width = R4, .field = &Ephemeris::crs},
    {.off = 44, .width = R4, .field = &Ephemeris::cuc},
    {.off = 48, .width = R4, .field = &Ephemeris::cus},
    {.off = 52, .width = R8, .field = &Ephemeris::ascendingNode},
    {.off = 60, .width = R8, .field = &Ephemeris::perigee},
    {.off = 68, .width = R8, .field = &Ephemeris::inclination},
    {.off = 76, .width = R4, .field = &Ephemeris::ascendingNodeRate, .scale = kSc2Rad},
    {.off = 80, .width = R4, .field = &Ephemeris::inclinationRate, .scale = kSc2Rad},
};

// Handles subrecords 1 (GPS), 4 (Galileo) and 6 (QZSS), which share the orbit block and differ in
// the clock part before it and the flag bytes after it. The minimum length must have been checked
// by decode_bnx_01, as the offsets are fixed.
int Kepler(RawState* raw, RawFieldReader& rd, int sub) {
    bool gal = sub == 4, qzs = sub == 6;
    // GPS and Galileo records hold the PRN less one, so byte 4 means PRN 5; the QZSS byte is used
    // as it is.
    int prn = qzs ? rd.u1(1) : rd.u1(1) + 1;
    int sys = gal ? SYS_GAL : qzs ? SYS_QZS : SYS_GPS;
    int sat = satno(sys, prn);
    if (!sat) {
        tracet(2, "binex 0x01-%02d: satellite error prn=%d\n", sub, prn);
        trace(2, "binex 0x01-%02d: satellite error prn=%d\n", sub, prn);
        return qzs ? 0 : -1;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    eph.system = static_cast<uint8_t>(sys);
    eph.prn = static_cast<uint8_t>(prn);
    eph.week = rd.u2(2);
    // One time, at offset 8, serves as both clock and orbit reference, hence the shared assignment
    // below.
    double tow = rd.i4(4), toc = rd.i4(8);
    eph.toe = eph.toc = gpst2time(eph.week, toc);
    eph.toeSeconds = toc;
    // The record has one week number, that of toe. With toe at second 0 and tow = 604,000, the
    // transmission time becomes second -800, in the week before.
    eph.ttr = NearWeek(eph.toe, tow);
    if (gal) {
        // A second group delay moves the Galileo clock terms four bytes on. No issue of data is
        // read in this branch, so iode and iodc stay 0.
        eph.groupDelay[0] = rd.r4(12);
        eph.groupDelay[1] = rd.r4(16);
        eph.af2 = rd.r4(24);
        eph.af1 = rd.r4(28);
        eph.af0 = rd.r4(32);
    } else {
        eph.groupDelay[0] = rd.r4(12);
        eph.iodc = rd.i4(16);
        eph.af2 = rd.r4(20);
        eph.af1 = rd.r4(24);
        eph.af0 = rd.r4(28);
        eph.iode = rd.i4(32);
    }
    RawReadEphFields(rd, 36, kOrbit, &eph);
    eph.uraIndex = RawUraIndex(static_cast<double>(rd.r4(120)) * 0.1);
    eph.health = static_cast<int16_t>(rd.u2(124));
    if (gal) {
        eph.code = rd.u2(126);
    } else if (qzs) {
        eph.code = 2;
        eph.fitInterval = (rd.u1(127) & 1) ? 0.0 : 2.0;
    } else {
        eph.flag = rd.u1(126) & 1;
        // Bit 0 of the byte is the flag and bits 1-2 are the code: 0x05 gives flag 1 and code 2.
        eph.code = (rd.u1(126) >> 1) & 3;
        eph.fitInterval = rd.u1(127);
        tracet(1, "binex 0x01-01: sat=%02d time=%s ttr=%s toe=%s iod=%d %d\n", sat, time_str(raw->time, 0),
               time_str(eph.ttr, 0), time_str(eph.toe, 0), eph.iode, eph.iodc);
    }
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same;
    if (gal) {
        // Galileo records carry no issue of data: unchanged when the reference
        // time and the data source equal the stored ones.
        same = old.sat == sat && timediff(old.toe, eph.toe) == 0.0 && old.code == eph.code;
    } else {
        same = old.iode == eph.iode && old.iodc == eph.iodc;
    }
    // The comparison has to come before this call, because old refers to the very entry of
    // raw->nav that a store replaces.
    return RawStoreEph(raw, eph, same);
}

int Beidou(RawState* raw, RawFieldReader& rd) {
    int prn = rd.u1(1);
    int sat = satno(SYS_CMP, prn);
    if (!sat) {
        tracet(2, "binex 0x01-05: satellite error prn=%d\n", prn);
        trace(2, "binex 0x01-05: satellite error prn=%d\n", prn);
        return 0;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    eph.system = SYS_CMP;
    eph.prn = static_cast<uint8_t>(prn);
    eph.week = rd.u2(2);
    double tow = rd.i4(4), toc = rd.i4(12);
    // BeiDou time starts at GPS week 1356, second 14, so week 0 and second 0 map to that instant.
    // eph.week and toeSeconds keep the BeiDou values, while toe, toc and ttr are on the GPS scale.
    eph.toe = eph.toc = gpst2time(eph.week + 1356, toc + 14.0);
    eph.toeSeconds = toc;
    eph.ttr = NearWeek(eph.toe, tow + 14.0);
    eph.af2 = rd.r4(16);
    eph.af1 = rd.r4(20);
    eph.af0 = rd.r4(24);
    RawReadEphFields(rd, 28, kOrbit, &eph);
    // Packed from the top as flag (3 bits), iode (5), iodc (5) and health (1). For example, 0x0903
    // gives flag 1, iode 4, iodc 1 and health 1.
    uint32_t w = rd.u2(112);
    eph.flag = static_cast<int32_t>((w >> 11) & 7);
    eph.iode = static_cast<int32_t>((w >> 6) & 31);
    eph.iodc = static_cast<int32_t>((w >> 1) & 31);
    eph.health = static_cast<int16_t>(w & 1);
    eph.code = rd.u1(114) >> 1;
    // Three bytes form 24 bits: sign and magnitude of groupDelay[1], then those of groupDelay[0],
    // then four bits of accuracy index. The second delay comes first.
    uint32_t g = (static_cast<uint32_t>(rd.u1(115)) << 16) | (rd.u1(116) << 8) | rd.u1(117);
    eph.groupDelay[1] = BdsDelay((g >> 23) & 1, (g >> 14) & 0x1FF);
    eph.groupDelay[0] = BdsDelay((g >> 13) & 1, (g >> 4) & 0x1FF);
    eph.uraIndex = static_cast<int32_t>(g & 15);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same = timediff(old.toe, eph.toe) == 0.0 && old.iode == eph.iode && old.iodc == eph.iodc;
    return RawStoreEph(raw, eph, same);
}

// Moscow time of day d (s) near the message time, as GPS time.
GnssTime GloTime(GnssTime now, double d) {
    // The day is taken from now, and the time of day is moved to within 12 hours of it. With now
    // at 23:50 and d = 11,700, t is 900 s; that is more than 12 hours back, so it becomes 87,300
    // s, 00:15 of the next day.
    double ep[6];
    time2epoch(now, ep);
    double h = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    double t = d - 10800.0;
    if (t < h - 43200.0)
        t += 86400.0;
    else if (t > h + 43200.0)
        t -= 86400.0;
    ep[3] = ep[4] = ep[5] = 0.0;
    return utc2gpst(timeadd(epoch2time(ep), t));
}

int Glonass(RawState* raw, RawFieldReader& rd) {
    int slot = rd.u1(1) + 1;
    int sat = satno(SYS_GLO, slot);
    if (!sat) {
        tracet(2, "binex 0x01-02: satellite error prn=%d\n", slot);
        trace(2, "binex 0x01-02: satellite error prn=%d\n", slot);
        return -1;
    }
    // The record gives times of day without a date, so nothing can be dated until the receiver
    // time is known.
    if (raw->time.time == 0) return 0;
    GloEphemeris g{};
    uint32_t tb = rd.u4(4), tk = rd.u4(24);
    g.sat = static_cast<int16_t>(sat);
    g.slot = static_cast<int16_t>(slot);
    g.toe = GloTime(raw->time, tb);
    g.tof = GloTime(raw->time, tk);
    // Number of the 15-minute interval within the day: tb = 35,100 gives 39. The added 0.5 rounds
    // to the nearest interval.
    g.iode = static_cast<int32_t>((tb % 86400) / 900.0 + 0.5);
    g.frequency = rd.i1(101);
    g.health = rd.u1(100) & 1;
    g.accuracyIndex = 0;
    g.age = rd.u1(102);
    for (int i = 0; i < 3; i++) {
        // Kilometres become metres. Each axis takes 24 bytes holding position, velocity and
        // acceleration, so x starts at 28, y at 52 and z at 76.
        g.position[i] = rd.r8(28 + 24 * i) * 1000.0;
        g.velocity[i] = rd.r8(36 + 24 * i) * 1000.0;
        g.acceleration[i] = rd.r8(44 + 24 * i) * 1000.0;
    }
    g.tauN = -rd.r8(8);
    g.gammaN = rd.r8(16);
    g.dTauN = rd.r8(112);
    // GLONASS entries are indexed by slot number, not by satellite number.
    const GloEphemeris& old = raw->nav.geph[slot - 1];
    bool same = std::fabs(timediff(old.toe, g.toe)) < 1.0 && old.health == g.health;
    return RawStoreGeph(raw, g, slot, same);
}

int Sbas(RawState* raw, RawFieldReader& rd) {
    int prn = rd.u1(1);
    int sat = satno(SYS_SBS, prn);
    // prn - 120 indexes nav.seph below, so the range test against ns must stay even though satno
    // has accepted the number.
    if (!sat || prn < 120 || prn - 120 >= raw->nav.ns) {
        tracet(2, "binex 0x01-03 satellite error: prn=%d\n", prn);
        trace(2, "binex 0x01-03 satellite error: prn=%d\n", prn);
        return -1;
    }
    SbasEphemeris s{};
    s.sat = sat;
    s.t0 = gpst2time(rd.u2(2), rd.u4(4));
    s.tof = NearWeek(s.t0, rd.u4(20));
    s.af0 = rd.r8(8);
    s.af1 = 0.0;
    for (int i = 0; i < 3; i++) {
        s.position[i] = rd.r8(24 + 24 * i) * 1000.0;
        s.velocity[i] = rd.r8(32 + 24 * i) * 1000.0;
        s.acceleration[i] = rd.r8(40 + 24 * i) * 1000.0;
    }
    s.health = rd.u1(96);
    s.uraIndex = rd.u1(97);
    SbasEphemeris& old = raw->nav.seph[prn - 120];
    // A repeat is recognised by t0 within one second and an equal uraIndex, and leaves the stored
    // entry untouched. The option -EPHALL lets repeats through.
    if (!RawHasOpt(raw, "-EPHALL") && std::fabs(timediff(old.t0, s.t0)) < 1.0 && old.uraIndex == s.uraIndex) {
        return 0;
    }
    old = s;
    raw->ephsat = sat;
    return 2;
}

}  // namespace

int decode_bnx_01(RawState* raw, const uint8_t* msg, int L) {
    if (L < 1) {
        trace(2, "binex 0x01: length error len=%d\n", L);
        return -1;
    }
    RawFieldReader rd(msg, L, true);
    int sub = msg[0];
    // This number is for the message type text and is formed before the length check, hence the L
    // > 1 guards. It follows the PRN rules of the decoders: subrecords 1, 2 and 4 hold the number
    // less one.
    int prn = (sub == 1 || sub == 2 || sub == 4) && L > 1 ? msg[1] + 1
                                                          : (sub >= 3 && sub <= 6 && L > 1 ? msg[1] : 0);
    RawMsgTypeAdd(raw, " subrec=%02X prn=%d", sub, prn);
    if (sub == 0) {
        trace(2, "binex 0x01-00: not supported message\n");
        return 0;
    }
    // Must precede the length check, since kMinLen has entries for 0 to 6 only.
    if (sub > 6) return 0;
    trace(4, "binex 0x01-%02d: len=%d\n", sub, L - 1);
    if (L - 1 < kMinLen[sub]) {
        if (sub == 3)
            trace(2, "binex 0x01-03 length error: len=%d\n", L - 1);
        else
            trace(2, "binex 0x01-%02d: length error len=%d\n", sub, L - 1);
        return -1;
    }
    switch (sub) {
        case 1:
        case 4:
        case 6:
            return Kepler(raw, rd, sub);
        case 2:
            return Glonass(raw, rd);
        case 3:
            return Sbas(raw, rd);
        case 5:
            return Beidou(raw, rd);
        default:
            return 0;
    }
}
