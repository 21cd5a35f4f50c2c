// OEM4 navigation and auxiliary logs: ephemerides, almanacs, ionosphere and UTC
// sets, SBAS frames, traced-only navigation frames and the two position logs.
// One table holds each log's id, trace name, minimum frame length and length-error
// text; the handler runs only on a frame at least that long, and every field is
// read through the frame-bounded reader besides.
#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/oem4.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr int B = kOem4HeadLen;  // body offset
constexpr double kD2R = 3.14159265358979323846 / 180.0;

using Handler = int (*)(RawState*, RawFieldReader&);

// One row of the dispatch table. lengthError is a trace format that takes the frame length as its
// single integer, and minLen counts the 28 header bytes but not the CRC.
struct Oem4Log {
    uint16_t id;
    const char* name;
    int minLen;
    const char* lengthError;
    Handler decode;
};

// Returns -1 so that a handler can trace and refuse a frame in a single return statement.
int LengthError(const char* text, int len) {
    trace(2, text, len);
    return -1;
}

// All four values must match exactly, so a new issue of data at an unchanged toe counts as a
// different ephemeris.
bool SameToeIod(const Ephemeris& a, const Ephemeris& b) {
    return a.toe.time == b.toe.time && a.toe.sec == b.toe.sec && a.iode == b.iode && a.iodc == b.iodc;
}

// ---- ephemerides ----

int GpsQzsEph(RawState* raw, RawFieldReader& rd, int sys) {
    int prn = static_cast<int>(rd.u4(B));
    Ephemeris eph{};
    int sat = satno(sys, prn);
    // Noted before the satellite check, so the message text names the PRN even when it is refused.
    RawMsgTypeAdd(raw, " prn=%3d iod=%3d toes=%6.0f", prn, static_cast<int>(rd.u4(B + 16)), rd.r8(B + 32));
    if (!sat) {
        trace(2, "oemv gps/qzs ephemeris satellite error: prn=%d\n", prn);
        return -1;
    }
    double tow = rd.r8(B + 4);
    eph.sat = static_cast<int16_t>(sat);
    // Only the lowest bit of the health word is kept, so the stored value is 0 or 1.
    eph.health = static_cast<int16_t>(rd.u4(B + 12) & 1);
    eph.iode = static_cast<int32_t>(rd.u4(B + 16));
    eph.week = static_cast<int32_t>(rd.u4(B + 24));
    eph.toeSeconds = rd.r8(B + 32);
    double toc = 0.0;
    Oem4GpsEphBody(rd, B, &eph, &toc);
    // This byte lies just past the GPS layout: the table's GPS minimum of 252 bytes ends at body
    // offset 224, the QZSS minimum of 253 includes it. Reading it for GPS could run off a valid
    // frame, so the GPS fit interval stays 0.
    if (sys == SYS_QZS) eph.fitInterval = rd.u1(B + 224) ? 4.0 : 2.0;
    if (!rd.ok()) return LengthError("oem4 qzsephemrisb length error: len=%d\n", raw->len);
    eph.toe = gpst2time(eph.week, eph.toeSeconds);
    eph.toc = gpst2time(eph.week, toc);
    eph.ttr = gpst2time(eph.week, tow);
    return RawStoreEph(raw, eph, SameToeIod(eph, raw->nav.eph[sat - 1]));
}

int DecodeGpsEph(RawState* raw, RawFieldReader& rd) {
    return GpsQzsEph(raw, rd, SYS_GPS);
}
int DecodeQzsEph(RawState* raw, RawFieldReader& rd) {
    return GpsQzsEph(raw, rd, SYS_QZS);
}

int DecodeGalEph(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    uint32_t rcvF = rd.u4(B + 4), rcvI = rd.u4(B + 8);
    // Signal health takes two bits and each data validity flag one. The masks keep other bits of
    // these bytes from spilling into neighbouring fields when they are packed below.
    int e1bHealth = rd.u1(B + 12) & 3, e5aHealth = rd.u1(B + 13) & 3, e5bHealth = rd.u1(B + 14) & 3;
    int e1bDvs = rd.u1(B + 15) & 1, e5aDvs = rd.u1(B + 16) & 1, e5bDvs = rd.u1(B + 17) & 1;
    Ephemeris eph{};
    eph.uraIndex = rd.u1(B + 18);
    // The log has a single issue of data, which fills both fields.
    eph.iode = eph.iodc = static_cast<int32_t>(rd.u4(B + 20));
    double toes = rd.u4(B + 24);
    double sqrtA = rd.r8(B + 28);
    eph.meanMotionDelta = rd.r8(B + 36);
    eph.meanAnomaly = rd.r8(B + 44);
    eph.eccentricity = rd.r8(B + 52);
    eph.perigee = rd.r8(B + 60);
    eph.cuc = rd.r8(B + 68);
    eph.cus = rd.r8(B + 76);
    eph.crc = rd.r8(B + 84);
    eph.crs = rd.r8(B + 92);
    eph.cic = rd.r8(B + 100);
    eph.cis = rd.r8(B + 108);
    eph.inclination = rd.r8(B + 116);
    eph.inclinationRate = rd.r8(B + 124);
    eph.ascendingNode = rd.r8(B + 132);
    eph.ascendingNodeRate = rd.r8(B + 140);
    bool inav;
    // Picks the clock set. An option decides outright, and -GALINAV wins when both are given.
    if (RawHasOpt(raw, "-GALINAV")) {
        inav = true;
    } else if (RawHasOpt(raw, "-GALFNAV")) {
        inav = false;
    } else {
        // Without an option F/NAV is used only when it was received and I/NAV was not. Flags 1 and
        // 0 give F/NAV, while 1 and 1, or 0 and 0, give I/NAV.
        inav = !((rcvF & 1) && !(rcvI & 1));
    }
    // The two clock sets have the same 28-byte layout, toc and three coefficients, one after the
    // other: F/NAV from 148, I/NAV from 176, ending where the group delays start at 204.
    int c = inav ? B + 176 : B + 148;
    double tocs = rd.u4(c);
    eph.af0 = rd.r8(c + 4);
    eph.af1 = rd.r8(c + 12);
    eph.af2 = rd.r8(c + 20);
    eph.groupDelay[0] = rd.r8(B + 204);
    eph.groupDelay[1] = rd.r8(B + 212);
    if (!rd.ok()) return LengthError("oem4 galephemrisb length error: len=%d\n", raw->len);
    RawMsgTypeAdd(raw, " prn=%3d iod=%3d toes=%6.0f", prn, eph.iode, toes);
    int sat = satno(SYS_GAL, prn);
    if (!sat) {
        trace(2, "oemv galephemeris satellite error: prn=%d\n", prn);
        return -1;
    }
    eph.sat = static_cast<int16_t>(sat);
    eph.code = inav ? 1 : 2;
    // Three bits per signal, validity flag lowest: E1B in bits 0-2, E5a in 3-5, E5b in 6-8. An E5b
    // health of 1 with all else clear gives 128.
    eph.health = static_cast<int16_t>(e1bDvs | e1bHealth << 1 | e5aDvs << 3 | e5aHealth << 4 | e5bDvs << 6 |
                                      e5bHealth << 7);
    eph.semiMajorAxis = sqrtA * sqrtA;
    int week;
    // No week is read from the body, so it comes from the message time, which must already be set.
    // The toe is then moved to the week that puts it within half a week of that time. A message at
    // 604000 s of week 2200 with toe 600 differs by -603400 s, so the week becomes 2201.
    double tow = time2gpst(raw->time, &week);
    eph.toe = gpst2time(week, toes);
    double tt = timediff(eph.toe, raw->time);
    if (tt < -302400.0)
        week++;
    else if (tt > 302400.0)
        week--;
    eph.toe = gpst2time(week, toes);
    eph.toeSeconds = toes;
    eph.week = week;
    // The toc is paired with the toe's week, so it is first brought within half a week of the toe.
    // A toe of 0 with a toc of 604200 gives -600, ten minutes before the week starts.
    if (tocs < toes - 302400.0)
        tocs += 604800.0;
    else if (tocs > toes + 302400.0)
        tocs -= 604800.0;
    eph.toc = gpst2time(week, tocs);
    // The same shift for the transmission time. In the example above 604000 becomes -800, which in
    // week 2201 is still the original instant.
    if (tow < toes - 302400.0)
        tow += 604800.0;
    else if (tow > toes + 302400.0)
        tow -= 604800.0;
    eph.ttr = gpst2time(week, tow);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    // The data source counts besides the issue of data, so switching between I/NAV and F/NAV with
    // an equal issue is not taken as a repeat.
    return RawStoreEph(raw, eph, old.iode == eph.iode && old.code == eph.code);
}

int DecodeBdsEph(RawState* raw, RawFieldReader& rd) {
    // OEM4 sends the BeiDou PRN itself, hence the offset of 0.
    return Oem4BdsEph(raw, rd, 0, "oemv bdsephemeris satellite error: prn=%d\n");
}

int DecodeGloEph(RawState* raw, RawFieldReader& rd) {
    return Oem4GloEph(raw, rd, "oem4 gloephemerisb prn error: prn=%d\n");
}

int DecodeRawEph(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "oem4 rawephemb satellite number error: prn=%d\n", prn);
        return -1;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    // The decoder gets a bare pointer and so bypasses the bounded reader, which is why has() must
    // confirm the three 30-byte subframes first.
    if (!rd.has(B + 12, 90) || !RawLnavEphemeris(rd.data() + B + 12, &eph)) {
        trace(2, "oem4 rawephemb subframe error: prn=%d\n", prn);
        return -1;
    }
    // Set again after decoding, so the record carries the number checked above whatever the
    // subframe decoder left in it.
    eph.sat = static_cast<int16_t>(sat);
    // Only the IODE is compared here, unlike the QZSS raw handlers, which also need an equal IODC.
    int r = RawStoreEph(raw, eph, eph.iode == raw->nav.eph[sat - 1].iode);
    if (r == 2) trace(4, "decode_rawephemb: sat=%2d\n", sat);
    return r;
}

int DecodeQzsRawEph(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    int id = static_cast<int>(rd.u4(B + 4));
    RawMsgTypeAdd(raw, " prn=%3d id=%d", prn, id);
    int sat = satno(SYS_QZS, prn);
    if (!sat) {
        trace(2, "oem4 qzssrawephemb satellite number error: prn=%d\n", prn);
        return -1;
    }
    // The id scales the write offset below, so anything outside 1-3 must stop here. A huge
    // unsigned value turns negative in the cast and is refused too.
    if (id < 1 || id > 3) return 0;
    // Each message brings one subframe, collected per satellite between calls: id 2 fills bytes
    // 30-59. Decoding waits for id 3 and uses the buffer as it then stands, so subframes 1 and 2
    // have to arrive before it.
    rd.bytes(B + 8, raw->subfrm[sat - 1] + (id - 1) * 30, 30);
    if (id < 3) return 0;
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    // Subframes that do not decode give 0, not an error, and the collected bytes stay in place.
    if (!RawLnavEphemeris(raw->subfrm[sat - 1], &eph)) return 0;
    eph.sat = static_cast<int16_t>(sat);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    int r = RawStoreEph(raw, eph, eph.iode == old.iode && eph.iodc == old.iodc);
    if (r == 2) trace(4, "decode_qzssrawephemb: sat=%2d\n", sat);
    return r;
}

int DecodeQzsRawSubframe(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    int sat = satno(SYS_QZS, prn);
    if (!sat) {
        trace(2, "oem4 qzssrawephemb satellite number error: prn=%d\n", prn);
        return -1;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    // All three subframes come in one message here, so the per-satellite buffer that
    // DecodeQzsRawEph fills is neither read nor changed. A failed decode returns 0, where the GPS
    // handler returns -1.
    if (!rd.has(B + 12, 90) || !RawLnavEphemeris(rd.data() + B + 12, &eph)) return 0;
    eph.sat = static_cast<int16_t>(sat);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    int r = RawStoreEph(raw, eph, eph.iode == old.iode && eph.iodc == old.iodc);
    if (r == 2) trace(4, "decode_qzssrawsubframeb: sat=%2d\n", sat);
    return r;
}

// ---- ionosphere, UTC, almanacs ----

int DecodeIonUtc(RawState* raw, RawFieldReader& rd) {
    return Oem4IonUtc(raw, rd, SYS_GPS);
}
int DecodeQzsIonUtc(RawState* raw, RawFieldReader& rd) {
    return Oem4IonUtc(raw, rd, SYS_QZS);
}

int DecodeGalIono(RawState* raw, RawFieldReader& rd) {
    double a[3];
    // Read into a local array first, so a frame that proves too short leaves the stored
    // coefficients as they were.
    for (int i = 0; i < 3; i++) a[i] = rd.r8(B + 8 * i);
    if (!rd.ok()) return LengthError("oem4 galionob length error: len=%d\n", raw->len);
    for (int i = 0; i < 3; i++) raw->nav.ionUtc.ionGal[i] = a[i];
    return 9;
}

int DecodeGalClock(RawState* raw, RawFieldReader& rd) {
    // The reference is taken early but written only after the length test, so a short frame
    // changes nothing.
    UtcParams& u = raw->nav.ionUtc.utcGal;
    double a0 = rd.r8(B), a1 = rd.r8(B + 8);
    int tot = rd.i4(B + 20), wn = rd.i4(B + 24);
    if (!rd.ok()) return LengthError("oem4 galclockb length error: len=%d\n", raw->len);
    u.utcBias = a0;
    u.utcDrift = a1;
    u.refTime = tot;
    u.refWeek = wn;
    return 9;
}

int DecodeBdsIono(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    double a[8];
    // The coefficients start at body offset 4, right after the PRN word, so these doubles are not
    // on 8-byte boundaries and must go through the reader.
    for (int i = 0; i < 8; i++) a[i] = rd.r8(B + 4 + 8 * i);
    if (!rd.ok()) return LengthError("oem4 decode_bdsionob length error: len=%d\n", raw->len);
    std::memcpy(raw->nav.ionUtc.ionBds, a, sizeof a);
    int sat = satno(SYS_CMP, prn);
    if (!sat) {
        trace(2, "oemv decode_bdsionob satellite error: prn=%d\n", prn);
        return -1;
    }
    raw->ephsat = sat;
    return 4;
}

int DecodeGalAlm(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    Almanac a{};
    int h1 = rd.u1(B + 12) & 3, h5a = rd.u1(B + 13) & 3, h5b = rd.u1(B + 14) & 3;
    a.week = static_cast<int32_t>(rd.u4(B + 20));
    a.toaSeconds = rd.u4(B + 24);
    a.eccentricity = rd.r8(B + 28);
    a.ascendingNodeRate = rd.r8(B + 36);
    a.ascendingNode = rd.r8(B + 44);
    a.perigee = rd.r8(B + 52);
    a.meanAnomaly = rd.r8(B + 60);
    a.af0 = rd.r8(B + 68);
    a.af1 = rd.r8(B + 76);
    double dsqrtA = rd.r8(B + 84), di = rd.r8(B + 92);
    if (!rd.ok()) return LengthError("oem4 galalmanacb length error: len=%d\n", raw->len);
    int sat = satno(SYS_GAL, prn);
    if (!sat) {
        trace(2, "oemv galalmanac satellite error: prn=%d\n", prn);
        return -1;
    }
    a.sat = static_cast<int16_t>(sat);
    a.system = SYS_GAL;
    a.prn = static_cast<uint8_t>(prn);
    // The same bit positions as the ephemeris health, with the validity bits left 0. An E5a health
    // of 3 alone gives 48.
    a.health = static_cast<int16_t>(h1 << 1 | h5a << 4 | h5b << 7);
    // The week is taken as a Galileo week here, unlike the ephemeris handler, which works with a
    // GPS week from the message time.
    a.toa = gst2time(a.week, a.toaSeconds);
    // The almanac sends differences from a nominal orbit. A zero difference in the root gives back
    // 29601297 m, and an inclination difference of 0.1 is added as degrees, giving 56.1 degrees or
    // about 0.979 rad.
    double s = std::sqrt(29601297.0) + dsqrtA;
    a.semiMajorAxis = s * s;
    a.inclination = (di + 56.0) * kD2R;
    raw->nav.alm[sat - 1] = a;
    return 0;
}

int DecodeBdsAlm(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B));
    Almanac a{};
    int week = static_cast<int>(rd.u4(B + 4));
    a.toaSeconds = rd.i4(B + 8);
    double sqrtA = rd.r8(B + 12);
    a.eccentricity = rd.r8(B + 20);
    a.perigee = rd.r8(B + 28);
    a.meanAnomaly = rd.r8(B + 36);
    a.ascendingNode = rd.r8(B + 44);
    a.ascendingNodeRate = rd.r8(B + 52);
    a.inclination = rd.r8(B + 60);
    a.af0 = rd.r8(B + 68);
    a.af1 = rd.r8(B + 76);
    uint32_t health = rd.u4(B + 84);
    if (!rd.ok()) return LengthError("oem4 decode_bdsalmanac length error: len=%d\n", raw->len);
    int sat = satno(SYS_CMP, prn);
    if (!sat) {
        trace(2, "oemv decode_bdsalmanac satellite error: prn=%d\n", prn);
        return -1;
    }
    a.sat = static_cast<int16_t>(sat);
    a.system = SYS_CMP;
    a.prn = static_cast<uint8_t>(prn);
    // The week as sent is resolved against the message time before use, so raw->time must be set.
    // The toa is then converted from BeiDou to GPS time.
    a.week = adj_almweek(raw->time, SYS_CMP, week);
    a.toa = bdt2gpst(bdt2time(a.week, a.toaSeconds));
    a.semiMajorAxis = sqrtA * sqrtA;
    a.health = static_cast<int16_t>(health & 0xFFFF);
    raw->nav.alm[sat - 1] = a;
    raw->ephsat = sat;
    return 3;
}

// ---- SBAS and traced-only frames ----

int DecodeWaas(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B + 4));
    // PRNs 183-189 are moved to 193-199, the QZSS numbers, so 183 is stored as 193. Apart from
    // these only 120-142 pass, and the rest are ignored without an error.
    if (prn >= 183 && prn <= 189)
        prn += 10;
    else if (prn < 120 || prn > 142)
        return 0;
    uint8_t msg[29];
    // 29 bytes hold the 226 bits of an SBAS message that precede its 24 parity bits. They go
    // through a local copy, so a short frame does not disturb the previous message in raw.
    rd.bytes(B + 12, msg, 29);
    if (!rd.ok()) return LengthError("oem4 rawwaasframeb length error: len=%d\n", raw->len);
    int week;
    double tow = time2gpst(raw->time, &week);
    raw->sbasmsg.week = week;
    // The cast drops the fraction, leaving whole seconds of the week.
    raw->sbasmsg.tow = static_cast<int32_t>(tow);
    raw->sbasmsg.prn = prn;
    std::memcpy(raw->sbasmsg.msg, msg, sizeof msg);
    return 3;
}

int DecodeSbas(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_rawwaasframeb: len=%d\n", raw->len);
    // Log 973 has the same body as log 287, so it shares the handler and differs only in this
    // extra trace.
    return DecodeWaas(raw, rd);
}

int DecodeCnav(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B + 4)), frm = static_cast<int>(rd.u4(B + 8));
    // Trace only: nothing is stored, and the 0 returned reports no new data.
    trace(3, "%s PRN=%3d FRMID=%2d ", time_str(raw->time, 0), prn, frm);
    return 0;
}

int DecodeFnav(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B + 4));
    // The page type is the upper six bits of the first byte: 0x0C gives 3.
    int type = rd.u1(B + 8) >> 2;
    trace(3, "%s E%2d FNAV     (%2d) ", time_str(raw->time, 0), prn, type);
    return 0;
}

int DecodeInav(RawState* raw, RawFieldReader& rd) {
    int prn = static_cast<int>(rd.u4(B + 4));
    uint32_t signal = rd.u4(B + 8);
    uint8_t word[16];
    // The table's minimum of 56 bytes ends exactly with this word (28 + 12 + 16), so these reads
    // stay in the frame without an ok() test.
    rd.bytes(B + 12, word, 16);
    const char* sig = signal == 10433 ? "E1 " : signal == 10499 ? "E5B" : signal == 10466 ? "E5A" : "???";
    int type = static_cast<int>(getbitu(word, 0, 6));
    GnssTime t = raw->time;
    // Word type 0 carries week and time of week only when its two-bit time field is 2: 12 bits
    // from bit 96 and 20 from bit 108, which ends the 128-bit word. Otherwise the message time is
    // traced. The choice affects the trace alone.
    if (type == 0 && getbitu(word, 6, 2) == 2) {
        t = gst2time(static_cast<int>(getbitu(word, 96, 12)), getbitu(word, 108, 20));
    }
    trace(3, "%s E%2d INAV-%s (%2d) ", time_str(t, 0), prn, sig, type);
    return 0;
}

// ---- position logs ----

int DecodeBestpos(RawState* raw, RawFieldReader& rd) {
    trace(2, "OEM4: %s\n", time_str(raw->time, 0));
    uint32_t stat = rd.u4(B), type = rd.u4(B + 4);
    // Adding the undulation turns the height above the geoid back into an ellipsoidal one, as
    // pos2ecef needs: 62.5 m and 37.5 m give 100.0 m.
    double pos[3] = {rd.r8(B + 8) * kD2R, rd.r8(B + 16) * kD2R, rd.r8(B + 24) + rd.r4(B + 32)};
    if (!rd.ok()) return LengthError("oem4 bestposb length error: len=%d\n", raw->len);
    // Only a computed solution of type 50, narrow integer, may replace the reference position.
    // Others return 0 and leave the earlier one standing.
    if (stat != 0 || type != 50) return 0;
    pos2ecef(pos, raw->station.referencePosition);
    return 45;
}

int DecodeHeading2(RawState* raw, RawFieldReader& rd) {
    uint32_t stat = rd.u4(B), type = rd.u4(B + 4);
    double len = rd.r4(B + 8), hdg = rd.r4(B + 12) * kD2R, pitch = rd.r4(B + 16) * kD2R;
    if (!rd.ok()) return LengthError("oem4 heading2b length error: len=%d\n", raw->len);
    // The same filter as for the position log, placed before the antenna offset is touched.
    if (stat != 0 || type != 50) return 0;
    double* d = raw->station.antennaDelta;
    // Heading runs clockwise from north, so the sine gives east and the cosine north. The order is
    // east, north, up: 2 m at heading 90 degrees and pitch 0 gives 2, 0, 0.
    d[0] = len * std::cos(pitch) * std::sin(hdg);
    d[1] = len * std::cos(pitch) * std::cos(hdg);
    d[2] = len * std::sin(pitch);
    return 46;
}

// Id 1331 reads three subframes up to body offset 101, so its frames are at least 130 bytes.
constexpr Oem4Log kLogs[] = {
    {7, "decode_qzsephemerisb", 252, "oem4 qzsephemrisb length error: len=%d\n", DecodeGpsEph},
    {8, "decode_ionutcb", 136, "oem4 ionutcb length error: len=%d\n", DecodeIonUtc},
    {41, "decode_rawephemb", 130, "oem4 rawephemb length error: len=%d\n", DecodeRawEph},
    {42, "decode_bestposb", 100, "oem4 bestposb length error: len=%d\n", DecodeBestpos},
    {287, "decode_rawwaasframeb", 76, "oem4 rawwaasframeb length error: len=%d\n", DecodeWaas},
    {723, "decode_gloephemerisb", 172, "oem4 gloephemerisb length error: len=%d\n", DecodeGloEph},
    {973, "decode_rawsbasframeb", 76, "oem4 rawwaasframeb length error: len=%d\n", DecodeSbas},
    {1066, "decode_rawcnavframeb", 78, "oem4 rawcnavframeb length error: len=%d\n", DecodeCnav},
    {1120, "decode_galalmanacb", 128, "oem4 galalmanacb length error: len=%d\n", DecodeGalAlm},
    {1121, "decode_galclockb", 92, "oem4 galclockb length error: len=%d\n", DecodeGalClock},
    {1122, "decode_galephemerisb", 248, "oem4 galephemrisb length error: len=%d\n", DecodeGalEph},
    {1127, "decode_galionob", 57, "oem4 galionob length error: len=%d\n", DecodeGalIono},
    {1330, "decode_qzssrawephemb", 72, "oem4 qzssrawephemb length error: len=%d\n", DecodeQzsRawEph},
    {1331, "decode_qzssrawsubframeb", 130, "oem4 qzssrawsubframeb length error: len=%d\n",
     DecodeQzsRawSubframe},
    {1335, "decode_heading2b", 76, "oem4 heading2b length error: len=%d\n", DecodeHeading2},
    {1336, "decode_qzsephemerisb", 253, "oem4 qzsephemrisb length error: len=%d\n", DecodeQzsEph},
    {1347, "decode_qzssionutcb", 136, "oem4 qzssionutcb length error: len=%d\n", DecodeQzsIonUtc},
    {1413, "decode_galfnavrawpageb", 63, "oem4 galfnavrawpageb length error: len=%d\n", DecodeFnav},
    {1414, "decode_galinavrawwordb", 56, "oem4 galinavrawwordb length error: len=%d\n", DecodeInav},
    {1584, "decode_bdsalmanac", 116, "oem4 decode_bdsalmanac length error: len=%d\n", DecodeBdsAlm},
    {1590, "decode_bdsionob", 96, "oem4 decode_bdsionob length error: len=%d\n", DecodeBdsIono},
    {1696, "decode_bdsephemerisb", 224, "oem4 bdsephemrisb length error: len=%d\n", DecodeBdsEph},
};

}  // namespace

int Oem4IonUtc(RawState* raw, RawFieldReader& rd, int sys) {
    double ion[8];
    for (int i = 0; i < 8; i++) ion[i] = rd.r8(B + 8 * i);
    double week = rd.u4(B + 64), tot = rd.u4(B + 68), a0 = rd.r8(B + 72), a1 = rd.r8(B + 80);
    int leaps = rd.i4(B + 96);
    // Nothing in raw->nav is written before this test, so a short frame leaves both the old
    // coefficients and the old UTC terms whole. Format 15 only changes the trace text.
    if (!rd.ok()) {
        trace(2, "%s ionutcb length error: len=%d\n", raw->format == 15 ? "tersus" : "oem4", raw->len);
        return -1;
    }
    IonUtcRecord& r = raw->nav.ionUtc;
    // Any system other than QZSS is stored as GPS, here and for the UTC terms below.
    std::memcpy(sys == SYS_QZS ? r.ionQzs : r.ionGps, ion, sizeof ion);
    UtcParams& u = sys == SYS_QZS ? r.utcQzs : r.utcGps;
    u.utcBias = a0;
    u.utcDrift = a1;
    u.refTime = tot;
    u.refWeek = week;
    // There is one leap second count for both systems, so the latest log of either sets it.
    raw->nav.leapSeconds = leaps;
    return 9;
}

int Oem4GloEph(RawState* raw, RawFieldReader& rd, const char* prnError) {
    // Undoes the offsets of the log: a sent 42 is slot 5, and a sent frequency of 0 is channel -7.
    int slot = rd.u2(B) - 37;
    RawMsgTypeAdd(raw, " prn=%3d", slot);
    GloEphemeris g{};
    g.frequency = rd.u2(B + 2) - 7;
    int week = rd.u2(B + 6);
    double ms = rd.u4(B + 8);
    double toff = rd.u4(B + 12);
    g.iode = rd.u2(B + 20) & 0x7F;
    g.health = static_cast<int32_t>(rd.u4(B + 24));
    for (int i = 0; i < 3; i++) {
        g.position[i] = rd.r8(B + 28 + 8 * i);
        g.velocity[i] = rd.r8(B + 52 + 8 * i);
        g.acceleration[i] = rd.r8(B + 76 + 8 * i);
    }
    g.tauN = rd.r8(B + 100);
    g.gammaN = rd.r8(B + 116);
    double tk = rd.u4(B + 124);
    g.age = static_cast<int32_t>(rd.u4(B + 136));
    if (!rd.ok()) {
        trace(2, "%s gloephemerisb length error: len=%d\n", raw->format == 15 ? "tersus" : "oem4", raw->len);
        return -1;
    }
    int sat = satno(SYS_GLO, slot);
    if (!sat) {
        trace(2, prnError, slot);
        return -1;
    }
    g.sat = static_cast<int16_t>(sat);
    g.slot = static_cast<int16_t>(slot);
    // Rounds to the nearest whole second: 345599600 ms gives 345600 s.
    g.toe = gpst2time(week, std::floor(ms / 1000.0 + 0.5));
    // The week is rewritten too, because rounding can cross into the next one: 604799600 ms
    // becomes 604800 s, which is second 0 of the following week.
    double tow = time2gpst(g.toe, &week);
    // tk counts seconds of the GLONASS day. Taking off the offset to GPS time and adding the start
    // of the toe's day can miss by a day, so the result is moved within half a day of the toe.
    // With tow 431100, tk 9900 and offset 10782 the sum is 344718, corrected to 431118.
    double tof = tk - toff + std::floor(tow / 86400.0) * 86400.0;
    if (tof < tow - 43200.0)
        tof += 86400.0;
    else if (tof > tow + 43200.0)
        tof -= 86400.0;
    g.tof = gpst2time(week, tof);
    // This table is indexed by slot, not by satellite number. The index holds only because satno
    // has accepted the slot above.
    const GloEphemeris& old = raw->nav.geph[slot - 1];
    // A change of health alone makes the record count as new, even with the same toe.
    bool same = std::fabs(timediff(g.toe, old.toe)) < 1.0 && g.health == old.health;
    return RawStoreGeph(raw, g, slot, same);
}

int Oem4BdsEph(RawState* raw, RawFieldReader& rd, int prnOffset, const char* satError) {
    // the PRN word as sent, in 64 bits so an outlandish value cannot overflow; refused below
    const int64_t prnWide = static_cast<int64_t>(rd.u4(B)) - prnOffset;
    int prn = prnWide < -1000 || prnWide > 1000 ? -1 : static_cast<int>(prnWide);
    Ephemeris eph{};
    eph.week = static_cast<int32_t>(rd.u4(B + 4));
    eph.uraIndex = RawUraIndex(rd.r8(B + 8));
    eph.health = static_cast<int16_t>(rd.u4(B + 16) & 1);
    eph.groupDelay[0] = rd.r8(B + 20);
    eph.groupDelay[1] = rd.r8(B + 28);
    eph.iodc = static_cast<int32_t>(rd.u4(B + 36));
    double toc = rd.u4(B + 40);
    eph.af0 = rd.r8(B + 44);
    eph.af1 = rd.r8(B + 52);
    eph.af2 = rd.r8(B + 60);
    eph.iode = static_cast<int32_t>(rd.u4(B + 68));
    eph.toeSeconds = rd.u4(B + 72);
    double sqrtA = rd.r8(B + 76);
    eph.eccentricity = rd.r8(B + 84);
    eph.perigee = rd.r8(B + 92);
    eph.meanMotionDelta = rd.r8(B + 100);
    eph.meanAnomaly = rd.r8(B + 108);
    eph.ascendingNode = rd.r8(B + 116);
    eph.ascendingNodeRate = rd.r8(B + 124);
    eph.inclination = rd.r8(B + 132);
    eph.inclinationRate = rd.r8(B + 140);
    eph.cuc = rd.r8(B + 148);
    eph.cus = rd.r8(B + 156);
    eph.crc = rd.r8(B + 164);
    eph.crs = rd.r8(B + 172);
    eph.cic = rd.r8(B + 180);
    eph.cis = rd.r8(B + 188);
    if (!rd.ok()) {
        trace(2,
              raw->format == 15 ? "tersus bdsephemrisb length error: len=%d\n"
                                : "oem4 bdsephemrisb length error: len=%d\n",
              raw->len);
        return -1;
    }
    // Placed after the length test, so the issue and toe shown were really read from the frame.
    RawMsgTypeAdd(raw, " prn=%3d iod=%3d toes=%6.0f", prn, eph.iode, eph.toeSeconds);
    int sat = satno(SYS_CMP, prn);
    if (!sat) {
        trace(2, satError, prn);
        return -1;
    }
    eph.sat = static_cast<int16_t>(sat);
    eph.semiMajorAxis = sqrtA * sqrtA;
    // Week and seconds are in BeiDou time, which runs 14 s behind GPS time: a toe of 345600 s is
    // stored as 345614 s.
    eph.toe = bdt2gpst(bdt2time(eph.week, eph.toeSeconds));
    eph.toc = bdt2gpst(bdt2time(eph.week, toc));
    // No transmission time is read from this body, so the message time stands in for it.
    eph.ttr = raw->time;
    return RawStoreEph(raw, eph, SameToeIod(eph, raw->nav.eph[sat - 1]));
}

int Oem4DecodeNav(RawState* raw, int id) {
    for (const Oem4Log& log : kLogs) {
        if (log.id != id) continue;
        trace(3, "%s: len=%d\n", log.name, raw->len);
        // The length test comes before the handler runs, so each handler can count on its row's
        // minimum. The reader below is bounded by raw->len, which excludes the CRC, so CRC bytes
        // cannot be taken for fields.
        if (raw->len < log.minLen) return LengthError(log.lengthError, raw->len);
        RawFieldReader rd(raw->buff, raw->len);
        return log.decode(raw, rd);
    }
    return 0;
}

void Oem4GpsEphBody(RawFieldReader& rd, int base, Ephemeris* eph, double* toc) {
    // Hides the file's constant of the same name, so the offsets below count from the PRN at base.
    // The caller has to test rd.ok() afterwards, as nothing here reports a short frame.
    const int B = base;
    // This layout sends the semi-major axis itself, so it is not squared, unlike in the Galileo
    // and BeiDou logs, which send its root.
    eph->semiMajorAxis = rd.r8(B + 40);
    eph->meanMotionDelta = rd.r8(B + 48);
    eph->meanAnomaly = rd.r8(B + 56);
    eph->eccentricity = rd.r8(B + 64);
    eph->perigee = rd.r8(B + 72);
    eph->cuc = rd.r8(B + 80);
    eph->cus = rd.r8(B + 88);
    eph->crc = rd.r8(B + 96);
    eph->crs = rd.r8(B + 104);
    eph->cic = rd.r8(B + 112);
    eph->cis = rd.r8(B + 120);
    eph->inclination = rd.r8(B + 128);
    eph->inclinationRate = rd.r8(B + 136);
    eph->ascendingNode = rd.r8(B + 144);
    eph->ascendingNodeRate = rd.r8(B + 152);
    eph->iodc = static_cast<int32_t>(rd.u4(B + 160));
    *toc = rd.r8(B + 164);
    eph->groupDelay[0] = rd.r8(B + 172);
    eph->af0 = rd.r8(B + 180);
    eph->af1 = rd.r8(B + 188);
    eph->af2 = rd.r8(B + 196);
    eph->uraIndex = RawUraIndex(rd.r8(B + 216));
}
