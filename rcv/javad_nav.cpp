// GREIS navigation messages: parsed ephemerides, ionosphere and UTC, raw GPS and
// QZSS words, GLONASS strings and SBAS messages.
#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "rcv/javad.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

// The parsed ephemerides give their angles in semicircles; decode_eph multiplies them by this to
// get radians. It is the GPS interface's own truncated value of pi, so a longer constant would
// shift the orbits slightly.
constexpr double kSc2Rad = 3.1415926535898;

// The two id characters and three length digits take 5 bytes and the checksum takes the last one,
// so the body proper is len - 6 bytes. Offsets in the decoders count from here: body offset 0 is
// frame byte 5.
RawFieldReader Body(const RawState* raw) {
    return RawFieldReader(raw->buff + 5, raw->len - 6);
}

// The comparison is case-sensitive, and must be: "GD" and "gd" have different layouts, and "lD" is
// decoded while "LD" is not.
bool Is(const RawState* raw, const char* id) {
    return raw->buff[0] == static_cast<uint8_t>(id[0]) && raw->buff[1] == static_cast<uint8_t>(id[1]);
}

// Checksum, then the minimum frame length ("javad XX checksum error" / "length error").
bool Verify(const RawState* raw, int minLen) {
    // minLen counts the whole frame, so a decoder whose last byte is at body offset k needs at
    // least k + 7. DecodeWE reads to offset 69, hence its 76.
    const char* id = reinterpret_cast<const char*>(raw->buff);
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad %.2s checksum error: len=%d\n", id, raw->len);
        return false;
    }
    if (raw->len < minLen) {
        trace(2, "javad %.2s length error: len=%d\n", id, raw->len);
        return false;
    }
    return true;
}

// Seconds t moved by a period into +-half of ref.
double Near(double t, double ref, double period) {
    // At most one period is added or taken away, so t must already lie within one and a half
    // periods of ref. With t = 86000, ref = 100 and a period of 86400, the result is -400, a time
    // on the previous day; callers add such negative values to midnight or to a week start.
    if (t - ref > period / 2) return t - period;
    if (t - ref < -period / 2) return t + period;
    return t;
}

// The day start is in the same time scale as t. secondsOfDay may be null when the caller needs
// just the date.
GnssTime Midnight(GnssTime t, double* secondsOfDay) {
    double ep[6];
    time2epoch(t, ep);
    if (secondsOfDay) *secondsOfDay = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    ep[3] = ep[4] = ep[5] = 0.0;
    return epoch2time(ep);
}

// ------------------------------------------------------------------ GLONASS, SBAS, UTC, ionosphere

int DecodeNE(RawState* raw) {
    if (!Verify(raw, 85)) return -1;
    RawFieldReader rd = Body(raw);
    const int prn = rd.u1(0), frq = rd.i1(1);
    // Both times are seconds of the GLONASS day, which runs three hours ahead of UTC; the 10800
    // subtracted below undoes that.
    const int tk = rd.i4(4), tb = rd.i4(8);
    RawMsgTypeAdd(raw, " prn=%2d frq=%2d tk=%6d tb=%4d", prn, frq, tk, tb);
    const int sat = satno(SYS_GLO, prn);
    if (!sat || !raw->nav.geph) {
        trace(2, "javad NE satellite error: prn=%d\n", prn);
        return 0;
    }
    // The message holds times of day without a date, so nothing can be dated until the receiver
    // time is known.
    if (raw->time.time == 0) return 0;
    double s = 0.0;
    const GnssTime day = Midnight(raw->time, &s);
    GloEphemeris g{};
    // With tb = 900 the UTC second is -9900; if the receiver is at second 76500 of its day, Near
    // adds 86400 and gives 76500, the same day. utc2gpst comes last because tb and tk count in
    // UTC.
    g.toe = utc2gpst(timeadd(day, Near(tb - 10800.0, s, 86400.0)));
    g.tof = utc2gpst(timeadd(day, Near(tk - 10800.0, s, 86400.0)));
    if (std::fabs(timediff(g.toe, raw->time)) > 3600.0) {
        trace(3, "javad NE illegal toe: prn=%2d tt=%6.0f\n", prn, timediff(g.toe, raw->time));
        return 0;
    }
    const GloEphemeris& old = raw->nav.geph[prn - 1];
    // A zero toe marks a slot not filled yet, where there is no earlier channel to compare with.
    // On a change the stored ephemeris is left as it was.
    if (old.toe.time != 0 && old.frequency != frq) {
        trace(2, "javad NE illegal freq change: prn=%2d frq=%2d->%2d\n", prn, old.frequency, frq);
        return -1;
    }
    // The accuracy index at body offset 83 and the delay difference at 79 exist just in the longer
    // frame. Frames of 85 to 92 bytes are still accepted, with both set to 0.
    const bool tail = raw->len >= 93;
    g.sat = static_cast<int16_t>(sat);
    g.slot = static_cast<int16_t>(prn);
    // The issue number is the count of 15-minute intervals in the GLONASS day: tb = 45900 gives
    // 51.
    g.iode = (tb / 900) & 0x7F;
    g.frequency = frq;
    g.health = rd.u1(12) & 7;
    g.accuracyIndex = tail ? rd.u1(83) : 0;
    g.age = rd.u1(13);
    for (int i = 0; i < 3; i++) {
        // Position, velocity and acceleration arrive in kilometre units and are kept in metres.
        g.position[i] = javad_r8(rd, 15 + 8 * i) * 1e3;
        g.velocity[i] = javad_r4(rd, 39 + 4 * i) * 1e3;
        g.acceleration[i] = javad_r4(rd, 51 + 4 * i) * 1e3;
    }
    g.tauN = javad_r4(rd, 71);
    g.gammaN = javad_r4(rd, 75);
    g.dTauN = tail ? javad_r4(rd, 79) : 0.0;
    // Health counts as part of the identity, so a satellite that turns unhealthy within the same
    // toe is passed on as a new ephemeris. The comparison must come before the store call, as old
    // refers to the stored entry.
    const bool same = std::fabs(timediff(g.toe, old.toe)) < 1.0 && g.health == old.health;
    return RawStoreGeph(raw, g, prn, same);
}

// The frame is read to body offset 69, so anything shorter than 76 bytes is refused.
int DecodeWE(RawState* raw) {
    if (!Verify(raw, 76)) return -1;
    RawFieldReader rd = Body(raw);
    const int prn = rd.u1(0);
    const uint32_t tod = rd.u4(4);
    RawMsgTypeAdd(raw, " prn=%3d tod=%6u", prn, tod);
    const int sat = satno(SYS_SBS, prn);
    if (!sat || !raw->nav.seph) {
        trace(2, "javad WE satellite error: prn=%d\n", prn);
        return -1;
    }
    SbasEphemeris e{};
    e.sat = sat;
    e.tof = gpst2time(adjgpsweek(rd.u2(68)), rd.u4(64));
    double s = 0.0;
    const GnssTime day = Midnight(e.tof, &s);
    // The reference time has no date of its own and is placed within half a day of tof. If tof is
    // 10 s after midnight and tod is 86390, the offset becomes -10, on the previous day.
    e.t0 = timeadd(day, Near(static_cast<double>(tod), s, 86400.0));
    e.uraIndex = rd.u1(3);
    e.health = 0;
    for (int i = 0; i < 3; i++) {
        e.position[i] = javad_r8(rd, 8 + 8 * i);
        e.velocity[i] = javad_r4(rd, 32 + 4 * i);
        e.acceleration[i] = javad_r4(rd, 44 + 4 * i);
    }
    e.af0 = javad_r4(rd, 56);
    e.af1 = javad_r4(rd, 60);
    SbasEphemeris& old = raw->nav.seph[prn - 120];
    // A repeat with the same reference time and accuracy index returns 0, so callers are not told
    // of an ephemeris they already have; "-EPHALL" reports repeats too. This must run before old
    // is overwritten.
    if (!RawHasOpt(raw, "-EPHALL") && std::fabs(timediff(e.t0, old.t0)) < 1.0 && e.uraIndex == old.uraIndex)
        return 0;
    old = e;
    raw->ephsat = sat;
    return 2;
}

// The leap-second event fields of the same record (leapNow to leapDay) are not in this message and
// keep their values; DecodeLnavPage fills them from subframe 4.
int DecodeUO(RawState* raw) {
    if (!Verify(raw, 29)) return -1;
    RawFieldReader rd = Body(raw);
    UtcParams& u = raw->nav.ionUtc.utcGps;
    u.utcBias = javad_r8(rd, 0);
    u.utcDrift = javad_r4(rd, 8);
    u.refTime = rd.u4(12);
    u.refWeek = adjgpsweek(rd.u2(16));
    raw->nav.leapSeconds = rd.i1(18);
    return 9;
}

// Eight 4-byte floats from body offset 6 end at offset 37, which makes exactly the 44-byte minimum
// frame.
int DecodeIO(RawState* raw) {
    if (!Verify(raw, 44)) return -1;
    RawFieldReader rd = Body(raw);
    for (int i = 0; i < 8; i++) raw->nav.ionUtc.ionGps[i] = javad_r4(rd, 6 + 4 * i);
    return 9;
}

// SBAS message: the week is the one of the message time that puts the time of
// week nearest to it.
int DecodeWD(RawState* raw) {
    // The length test is needed here because the trace runs before Verify has looked at the frame.
    trace(3, "decode_WD: prn=%3d\n", raw->len > 5 ? raw->buff[5] : 0);
    if (!Verify(raw, 45)) return -1;
    RawFieldReader rd = Body(raw);
    const int prn = rd.u1(0);
    const uint32_t tow = rd.u4(1);
    RawMsgTypeAdd(raw, " prn=%3d tow=%6u", prn, tow);
    // Besides the SBAS range, the QZSS numbers 193 to 202 are let through.
    if (!((prn >= 120 && prn <= 142) || (prn >= 193 && prn <= 202))) {
        trace(2, "javad WD satellite error: prn=%d\n", prn);
        return 0;
    }
    RawSbasMsg& m = raw->sbasmsg;
    m.tow = static_cast<int32_t>(tow);
    m.prn = prn;
    rd.bytes(7, m.msg, 29);
    // An SBAS message without its 24 parity bits has 226 bits, which is 28 bytes and 2 bits; the
    // mask clears the 6 bits that follow.
    m.msg[28] &= 0xC0;
    m.week = 0;
    if (raw->time.time != 0) {
        int week = 0;
        const double sow = time2gpst(raw->time, &week);
        // With the receiver at second 604799 and tow = 1, the message belongs to the next week.
        // Without a receiver time the week stays 0, and the message is still handed out with
        // result 3.
        if (tow < sow - 302400.0) {
            week++;
        } else if (tow > sow + 302400.0) {
            week--;
        }
        m.week = week;
    }
    return 3;
}

// ------------------------------------------------------------------ GLONASS strings

int DecodeLD(RawState* raw) {
    trace(3, "decode_lD: prn=%3d\n", raw->len > 5 ? raw->buff[5] : 0);
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad lD checksum error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Body(raw);
    // n counts the 4-byte words. The frame is 5 header bytes, 8 fixed bytes, 4 * n and the
    // checksum, hence the 4 * n + 14 tested below.
    const int prn = rd.u1(0), frq = rd.i1(1), type = rd.u1(6), n = rd.u1(7);
    const uint32_t time = rd.u4(2);
    // the string's 77 bits take four words
    if (raw->len != 4 * n + 14 || n < 4) {
        trace(2, "javad lD length error: len=%d\n", raw->len);
        return -1;
    }
    RawMsgTypeAdd(raw, " prn=%2d frq=%2d time=%7u type=%d", prn, frq, time, type);
    const int sat = satno(SYS_GLO, prn);
    if (!sat || !raw->nav.geph) {
        trace(2, "javad lD satellite error: prn=%d\n", prn);
        return 0;
    }
    if (type != 0) {
        trace(3, "javad lD type not supported: type=%d\n", type);
        return 0;
    }
    uint32_t w[4];
    for (int i = 0; i < 4; i++) w[i] = rd.u4(8 + 4 * i);
    // Each word carries 25 bits in its low end. In the first one bit 24 is the idle bit, and the
    // next four are the string number.
    const int m = (w[0] >> 20) & 0xF;
    if (m == 0) return 0;
    uint8_t* s = raw->subfrm[sat - 1] + (m - 1) * 10;
    // The string number can be as high as 15, so the 10-byte place of the string is checked
    // against the buffer before anything is written.
    if ((m - 1) * 10 + 10 > kRawSubfrmBytes) return 0;
    // Three words of 25 bits and the top two bits of the fourth pack the 77 bits of the string
    // without gaps, first bit first.
    for (int i = 0; i < 3; i++) setbitu(s, 25 * i, 25, w[i] & 0x1FFFFFF);
    setbitu(s, 75, 2, (w[3] >> 23) & 3);
    // Strings are just collected until number 4 arrives; then the satellite's buffer, holding the
    // strings stored earlier, is decoded as a whole.
    if (m != 4) return 0;
    GloEphemeris g{};
    g.tof = raw->time;
    if (!decode_glostr(raw->subfrm[sat - 1], &g)) return -1;
    // The satellite found in the strings must agree with the one in the message header, otherwise
    // the ephemeris would be filed under the wrong satellite.
    if (g.sat != sat) return -1;
    // The frequency channel is taken from the message header, not from the decoded strings.
    g.frequency = frq;
    return RawStoreGeph(raw, g, prn, g.iode == raw->nav.geph[prn - 1].iode);
}

// ------------------------------------------------------------------ subframe 4: ionosphere and UTC

int DecodeLnavPage(RawState* raw, int sat) {
    double ion[8] = {}, utc[8] = {};
    int leaps = 0;
    // Each subframe takes 30 bytes, so subframe 4 starts at byte 90. The null arguments ask for no
    // ephemeris or almanac.
    const int r = decode_frame(raw->subfrm[sat - 1] + 90, nullptr, nullptr, ion, utc, &leaps);
    auto any = [](const double* v) {
        for (int i = 0; i < 8; i++) {
            if (v[i] != 0.0) return true;
        }
        return false;
    };
    // The arrays start as zeros, so an array still all zero means that the page did not bring that
    // set. Nothing is stored unless both sets came and the receiver time can settle the week.
    if (r != 9 || !any(ion) || !any(utc) || raw->time.time == 0) return 0;
    int week = 0;
    time2gpst(raw->time, &week);
    const double sent = utc[3];
    // The reference week is sent modulo 256 and is moved to the value nearest the receiver's week:
    // sent 250 in week 2300 gives 250 + 8 * 256 = 2298.
    utc[3] = sent + 256.0 * std::round((week - sent) / 256.0);
    const bool qzs = satsys(sat, nullptr) == SYS_QZS;
    IonUtcRecord& iu = raw->nav.ionUtc;
    std::memcpy(qzs ? iu.ionQzs : iu.ionGps, ion, sizeof ion);
    UtcParams& u = qzs ? iu.utcQzs : iu.utcGps;
    u.utcBias = utc[0], u.utcDrift = utc[1], u.refTime = utc[2], u.refWeek = utc[3];
    u.leapNow = utc[4], u.leapFuture = utc[5], u.leapWeek = utc[6], u.leapDay = utc[7];
    raw->nav.leapSeconds = leaps;
    return 9;
}

}  // namespace

int decode_L1nav(RawState* raw, const uint32_t* words, int sat) {
    // Words are right-aligned, 24 data bits above 6 parity bits. The subframe number sits in bits
    // 8 to 10 of the second word; the check below matters because it becomes the buffer index.
    const int id = (words[1] >> 8) & 7;
    if (id < 1 || id > 5) {
        trace(2, "navigation subframe format error: id=%d\n", id);
        return 0;
    }
    if (sat < 1 || sat > kMaxSat) return 0;
    uint8_t* sf = raw->subfrm[sat - 1] + (id - 1) * 30;
    for (int i = 0; i < 10; i++) {
        // Shifts of 22, 14 and 6 keep the 24 data bits and drop the parity; the casts discard
        // anything above bit 29. Ten words thus become 30 bytes.
        sf[3 * i] = static_cast<uint8_t>(words[i] >> 22);
        sf[3 * i + 1] = static_cast<uint8_t>(words[i] >> 14);
        sf[3 * i + 2] = static_cast<uint8_t>(words[i] >> 6);
    }
    // Subframe 3 is the last with orbit data, so the ephemeris is tried here from what is stored
    // for subframes 1 to 3. Subframes 1, 2 and 5 are just kept and return 0.
    if (id == 3) return RawLnavDecode(raw, sat, 3);
    if (id == 4) return DecodeLnavPage(raw, sat);
    return 0;
}

// The frame must already have passed Verify with the minimum length for its system, as
// decode_javad_nav does; this function checks neither length nor checksum. The systems share one
// layout up to body offset 121 and differ after it.
int decode_eph(RawState* raw, int sys) {
    RawFieldReader rd = Body(raw);
    const int prn = rd.u1(0);
    trace(3, "decode_eph: sys=%2d prn=%3d\n", sys, prn);
    const int sat = satno(sys, prn);
    if (!sat || !raw->nav.eph) {
        trace(2, "javad ephemeris satellite error: sys=%d prn=%d\n", sys, prn);
        return -1;
    }
    Ephemeris e{};
    e.sat = static_cast<int16_t>(sat);
    const uint32_t tt = rd.u4(1);
    const int flags = rd.u1(5);
    e.iodc = rd.i2(6);
    const double toc = rd.i4(8);
    e.uraIndex = rd.u1(12);
    e.health = rd.u1(13);
    int week = rd.i2(14);
    e.groupDelay[0] = javad_r4(rd, 16);
    e.af2 = javad_r4(rd, 20);
    e.af1 = javad_r4(rd, 24);
    e.af0 = javad_r4(rd, 28);
    e.toeSeconds = rd.i4(32);
    e.iode = rd.i2(36);
    const double sqrtA = javad_r8(rd, 38);
    e.semiMajorAxis = sqrtA * sqrtA;
    e.eccentricity = javad_r8(rd, 46);
    e.meanAnomaly = javad_r8(rd, 54) * kSc2Rad;
    e.ascendingNode = javad_r8(rd, 62) * kSc2Rad;
    e.inclination = javad_r8(rd, 70) * kSc2Rad;
    e.perigee = javad_r8(rd, 78) * kSc2Rad;
    e.meanMotionDelta = javad_r4(rd, 86) * kSc2Rad;
    e.ascendingNodeRate = javad_r4(rd, 90) * kSc2Rad;
    e.inclinationRate = javad_r4(rd, 94) * kSc2Rad;
    e.crc = javad_r4(rd, 98);
    e.crs = javad_r4(rd, 102);
    e.cuc = javad_r4(rd, 106);
    e.cus = javad_r4(rd, 110);
    e.cic = javad_r4(rd, 114);
    e.cis = javad_r4(rd, 118);
    if (sys == SYS_CMP) {
        // BeiDou weeks and seconds; kept in GPS time like every other ephemeris
        e.toe = bdt2gpst(bdt2time(week, e.toeSeconds));
        e.toc = bdt2gpst(bdt2time(week, toc));
        e.code = rd.u1(126);
        e.groupDelay[1] = javad_r4(rd, 122);
    } else {
        // Galileo week 0 began at GPS week 1024, so a fixed offset gives the GPS week.
        week = sys == SYS_GAL ? week + 1024 : adjgpsweek(week);
        const double d = timediff(gpst2time(week, e.toeSeconds), raw->time);
        // The week may differ from that of toe around a week change. With the receiver at second
        // 604000 and toe second 0 of the same week number, d is -604000 and the week goes up by
        // one. toc is then built from the same corrected week.
        if (d < -302400.0) {
            week++;
        } else if (d > 302400.0) {
            week--;
        }
        e.toe = gpst2time(week, e.toeSeconds);
        e.toc = gpst2time(week, toc);
        if (sys == SYS_GAL) {
            e.code = rd.u1(143);
            e.groupDelay[1] = javad_r4(rd, 122);
            e.groupDelay[2] = javad_r4(rd, 126);
        } else {
            // The flag byte is split from its low end: a value of 5 gives fit interval 1, flag 0
            // and code 1.
            e.fitInterval = flags & 1;
            e.flag = (flags >> 1) & 1;
            e.code = (flags >> 2) & 3;
        }
    }
    // For BeiDou this remains the BeiDou week as sent, although toe and toc are in GPS time; for
    // the others it is the corrected GPS week.
    e.week = week;
    int toeWeek = 0;
    const double toeSow = time2gpst(e.toe, &toeWeek);
    const double tot = tt + (sys == SYS_CMP ? 14.0 : 0.0);  // BeiDou seconds in GPS time
    // The transmission time comes without a week and takes the one nearest toe. With toe at second
    // 7200 and tot = 602000, Near gives -2800, in the week before.
    e.ttr = gpst2time(toeWeek, Near(tot, toeSow, 604800.0));
    RawMsgTypeAdd(raw, " prn=%3d iode=%3d iodc=%3d toes=%6.0f", prn, e.iode, e.iodc, e.toeSeconds);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    // All three must match, since new content can come with an unchanged toe and is then told
    // apart by its issue numbers.
    const bool same = timediff(e.toe, old.toe) == 0.0 && e.iode == old.iode && e.iodc == old.iodc;
    return RawStoreEph(raw, e, same);
}

// A record is the PRN, a spare byte and ten words: a record size below 42 would
// read the last record's words past the message, and is refused.
int decode_nD(RawState* raw, int sys) {
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad nD checksum error: sys=%d len=%d\n", sys, raw->len);
        return -1;
    }
    RawFieldReader rd = Body(raw);
    const int size = rd.u1(0);
    // The 7 bytes taken off are the header, the record-size byte and the checksum: 95 bytes with a
    // size of 44 hold 2 records. The zero test prevents a division by zero.
    const int count = size > 0 ? (raw->len - 7) / size : 0;
    if (count <= 0 || size < 42) {
        trace(2, "javad nD length error: sys=%d len=%d\n", sys, raw->len);
        return -1;
    }
    int result = 0;
    for (int k = 0; k < count; k++) {
        const int p = 1 + k * size;
        const int prn = rd.u1(p);
        trace(3, "decode_*D: sys=%2d prn=%3d\n", sys, prn);
        const int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "javad nD satellite error: sys=%d prn=%d\n", sys, prn);
            // One unknown satellite does not spoil the message; the records after it are still
            // decoded.
            continue;
        }
        uint32_t words[10];
        for (int i = 0; i < 10; i++) words[i] = rd.u4(p + 2 + 4 * i);
        result = decode_L1nav(raw, words, sat);
    }
    return result;
}

int decode_nd(RawState* raw, int sys) {
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad nd checksum error: sys=%d len=%d\n", sys, raw->len);
        return -1;
    }
    RawFieldReader rd = Body(raw);
    // n counts 4-byte words after 7 fixed bytes, so with header and checksum the frame must be 4 *
    // n + 13 bytes: 53 for a ten-word subframe.
    const int prn = rd.u1(0), type = rd.u1(5), n = rd.u1(6);
    const uint32_t time = rd.u4(1);
    // an L1 subframe is ten words; fewer would be read past the frame
    if (raw->len != 4 * n + 13 || (type == 0 && n < 10)) {
        trace(2, "javad nd length error: sys=%d len=%d\n", sys, raw->len);
        return -1;
    }
    trace(3, "decode_*d: sys=%2d prn=%3d\n", sys, prn);
    RawMsgTypeAdd(raw, " prn=%3d time=%7u type=%d", prn, time, type);
    const int sat = satno(sys, prn);
    if (!sat) {
        trace(2, "javad nd satellite error: sys=%d prn=%d\n", sys, prn);
        return 0;
    }
    trace(4, "sat=%2d time=%7u type=%d len=%3d\n", sat, time, type, raw->len);
    switch (type) {
        case 0: {
            uint32_t words[10];
            for (int i = 0; i < 10; i++) words[i] = rd.u4(7 + 4 * i);
            return decode_L1nav(raw, words, sat);
        }
        case 1:
        case 2: {
            if (type == 2) trace(3, "decode_L5nav len=%2d sat=%2d L5 CNAV\n", raw->len, sat);
            uint8_t bits[8] = {};  // the header lies in the first 38 bits
            // The bound on n keeps the read inside a short message; words that are absent stay
            // zero.
            for (int i = 0; i < 2 && i < n; i++) {
                const uint32_t w = rd.u4(7 + 4 * i);
                // The high byte goes first, so that getbitu counts bits in the order of
                // transmission.
                for (int b = 0; b < 4; b++) bits[4 * i + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
            }
            const int preamble = getbitu(bits, 0, 8);
            const int sprn = getbitu(bits, 8, 6), msgid = getbitu(bits, 14, 6);
            const int tow = getbitu(bits, 20, 17), alert = getbitu(bits, 37, 1);
            const char* name = type == 1 ? "L2" : "L5";
            // 139 is 0x8B, the fixed CNAV preamble. The header is just traced: a good one returns
            // 0 and stores nothing.
            if (preamble != 139) {
                trace(2, "javad *d sat=%2d %s CNAV preamble error preamb=%02X\n", sat, name, preamble);
                return -1;
            }
            trace(3, "%sCNAV: sat=%2d prn=%2d msgid=%2d tow=%6d alert=%d\n", name, sat, sprn, msgid, tow,
                  alert);
            return 0;
        }
        case 3:
            trace(2, "javad *d len=%2d sat=%2d L1C CNAV2 not supported\n", raw->len, sat);
            return 0;
        default:
            return 0;
    }
}

// *result is left untouched when false is returned, so callers must test the return value first.
bool decode_javad_nav(RawState* raw, int* result) {
    struct EphId {
        const char* id;
        int sys;
        int minLen;
    };
    // Each minimum covers the last body byte decode_eph reads for that system: offset 121 for GPS
    // and QZSS (128), 143 for Galileo (150) and 126 for BeiDou (133).
    static constexpr EphId kEph[] = {
        {"GE", SYS_GPS, 128}, {"QE", SYS_QZS, 128}, {"EN", SYS_GAL, 150},
        {"CN", SYS_CMP, 133}, {"IE", SYS_IRN, 129},
    };
    for (const EphId& e : kEph) {
        if (!Is(raw, e.id)) continue;
        *result = Verify(raw, e.minLen) ? decode_eph(raw, e.sys) : -1;
        return true;
    }
    struct Handler {
        const char* id;
        int (*decode)(RawState*);
    };
    // These decoders check the frame themselves, because several have a length that depends on a
    // count inside the message. The lambdas supply the system where two ids share a decoder.
    static constexpr Handler kHandlers[] = {
        {"NE", DecodeNE},
        {"WE", DecodeWE},
        {"UO", DecodeUO},
        {"IO", DecodeIO},
        {"lD", DecodeLD},
        {"WD", DecodeWD},
        {"GD", [](RawState* r) { return decode_nD(r, SYS_GPS); }},
        {"QD", [](RawState* r) { return decode_nD(r, SYS_QZS); }},
        {"gd", [](RawState* r) { return decode_nd(r, SYS_GPS); }},
        {"qd", [](RawState* r) { return decode_nd(r, SYS_QZS); }},
    };
    for (const Handler& h : kHandlers) {
        if (!Is(raw, h.id)) continue;
        *result = h.decode(raw);
        return true;
    }
    // These ids are recognised but not decoded. They return true with result 0, so the caller can
    // tell them from an id that is no navigation message at all.
    for (const char* id : {"NU", "EU", "WU", "QU", "ED", "cd", "id", "LD"}) {
        if (!Is(raw, id)) continue;
        trace(2, "javad %s not supported\n", id);
        *result = 0;
        return true;
    }
    return false;
}
