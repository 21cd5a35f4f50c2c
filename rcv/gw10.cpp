/*
 * Collects GW10 bytes into fixed-length frames and turns them into observations, ephemerides, SBAS
 * messages and ionosphere/UTC parameters inside RawState. input_gw10 gathers a frame in raw->buff,
 * DecodeGw10 checks its sum and picks a handler by type, and the handler's result goes back to the
 * caller unchanged: 1 observations, 2 ephemeris, 3 SBAS, 9 ionosphere/UTC, 0 nothing new, -1
 * refused. The handlers share raw->time: while it is zero, a solution or raw ephemeris frame sets
 * it, and measurements are skipped because they carry no week.
 */
#include "rcv/gw10.h"

#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/paths.h"  // tracet
#include "gnss/satno.h"
#include "nav/gps_subframe.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr uint8_t kSync = 0x8B;
constexpr double kClight = 299792458.0;
constexpr double kLambdaL1 = 0.19029367279836487;

struct TypeLen {
    uint8_t type;
    int16_t len;
};
// Whole frame lengths, with sync, type and sum byte counted: type 0x08 is 10 + 16 * 23 + 1 = 379.
// Types without a handler are listed too, so that their payload is consumed and a 0x8B inside it
// cannot start a false frame.
constexpr TypeLen kLengths[] = {{0x02, 48}, {0x03, 40}, {0x06, 21}, {0x07, 22}, {0x08, 379}, {0x20, 227},
                                {0x22, 17}, {0x23, 67}, {0x24, 68}, {0x25, 39}, {0x26, 32},  {0x27, 98}};

// Compares the IODE with the one held for the satellite, so a repeated broadcast returns 0 and
// only a change is reported, unless "-EPHALL" is set. sat must be a valid number from satno, as it
// indexes the array at sat - 1.
int StoreEph(RawState* raw, Ephemeris& eph, int sat) {
    if (!RawHasOpt(raw, "-EPHALL") && raw->nav.eph[sat - 1].iode == eph.iode) return 0;
    eph.sat = static_cast<int16_t>(sat);
    raw->nav.eph[sat - 1] = eph;
    raw->ephsat = sat;
    return 2;
}

double Norm(const double* a, int n) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += a[i] * a[i];
    return std::sqrt(s);
}

int DecodeGps(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_gw10gps: len=%d\n", raw->len);
    double tow = rd.u4(2) / 1000.0;
    int prn = rd.u1(6);
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "gw10 gps satellite number error: tow=%.1f prn=%d\n", tow, prn);
        return -1;
    }
    uint8_t sub[30];
    // Each word's parity depends on the last two bits of the word before. Word 1 follows word 10
    // of the preceding subframe, which ends in two zero bits in the GPS signal, hence the start at
    // 0.
    uint32_t prev = 0;
    for (int i = 0; i < 10; i++) {
        uint32_t w = rd.u4(7 + 4 * i);
        if (!check_parity((prev << 30) | (w & 0x3FFFFFFF), sub + 3 * i)) {
            trace(2, "gw10 gps frame parity error: tow=%.1f prn=%2d word=%2d\n", tow, prn, i + 1);
            return -1;
        }
        prev = w & 3;
    }
    int id = static_cast<int>(getbitu(sub, 43, 3));
    if (id < 1 || id > 5) {
        trace(2, "gw10 gps frame id error: tow=%.1f prn=%2d id=%d\n", tow, prn, id);
        return -1;
    }
    // Subframes are kept per satellite in 30-byte places, so id 3 lands at bytes 60-89 and id 4 at
    // 90-119. The ephemeris is tried on subframe 3, using subframes 1 and 2 from earlier frames.
    uint8_t* row = raw->subfrm[sat - 1];
    std::memcpy(row + 30 * (id - 1), sub, 30);
    if (id == 3) {
        Ephemeris eph{};
        if (!RawLnavEphemeris(row, &eph)) return 0;
        return StoreEph(raw, eph, sat);
    }
    if (id == 4) {
        double ion[8] = {}, utc[8] = {};
        int leaps = 0;
        // All-zero ionosphere or UTC sets and a zero leap second count are refused, so they never
        // overwrite values already held.
        if (decode_frame(row + 90, nullptr, nullptr, ion, utc, &leaps) == 9 && Norm(ion, 8) > 0.0 &&
            Norm(utc, 4) > 0.0 && leaps != 0) {
            std::memcpy(raw->nav.ionUtc.ionGps, ion, sizeof ion);
            UtcParams& u = raw->nav.ionUtc.utcGps;
            u.utcBias = utc[0];
            u.utcDrift = utc[1];
            u.refTime = utc[2];
            u.refWeek = utc[3];
            raw->nav.leapSeconds = leaps;
            return 9;
        }
    }
    return 0;
}

int DecodeSbs(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_gw10sbs : len=%d\n", raw->len);
    int prn = rd.u1(6);
    if (prn < 120 || prn > 142) {
        trace(2, "gw10 sbs satellite number error: prn=%d\n", prn);
        return -1;
    }
    int tow = static_cast<int>(rd.u4(2) / 1000);
    int week;
    double tow0 = time2gpst(raw->time, &week);
    // The frame has no week, so the one nearest raw->time is taken: with tow0 = 604799 and tow =
    // 0, 0 < 302399 and the week goes up by one.
    if (tow < tow0 - 302400.0)
        week++;
    else if (tow > tow0 + 302400.0)
        week--;
    raw->sbasmsg.prn = prn;
    raw->sbasmsg.tow = tow;
    raw->sbasmsg.week = week;
    rd.bytes(7, raw->sbasmsg.msg, 28);
    // An SBAS message has 226 bits: 28 full bytes and the top two bits of the next, so the other
    // six are cleared.
    raw->sbasmsg.msg[28] = rd.u1(35) & 0xC0;
    return 3;
}

int DecodeRaw(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_gw10raw: len=%d\n", raw->len);
    double t = rd.r8(2);
    double tt = std::floor(t * 1000.0 + 0.5) / 1000.0;
    // Light travel over the shift from t to the whole millisecond tt, in metres. It must be taken
    // before the week folding below, which can move tt by 604800 s.
    double d = (tt - t) * kClight;
    if (raw->time.time == 0) {
        trace(2, "decode_gw10raw: no gps week infomation\n");
        return 0;
    }
    int week;
    double s = time2gpst(raw->time, &week);
    if (tt < s - 302400.0)
        tt += 604800.0;
    else if (tt > s + 302400.0)
        tt -= 604800.0;
    raw->time = gpst2time(week, tt);
    int n = 0;
    for (int i = 0, p = 10; i < 16 && n < kRawObsMax && n < raw->obs.capacity; i++, p += 23) {
        if (rd.u1(p + 1) != 1) continue;
        int prn = rd.u1(p);
        int sat = satno(prn <= 32 ? SYS_GPS : SYS_SBS, prn);
        if (!sat) {
            trace(2, "gw10raw satellite number error: prn=%d\n", prn);
            continue;
        }
        int flags = rd.u1(p + 22);
        if (flags & 0x03) {
            trace(2, "gw10raw raw data invalid: prn=%d\n", prn);
            continue;
        }
        ObsData& o = raw->obs.data[n++];
        std::memset(&o, 0, sizeof o);
        o.time = raw->time;
        o.sat = static_cast<uint8_t>(sat);
        o.range[0] = rd.r8(p + 2) - d;
        if (flags & 0x80) {
            o.phase[0] = 0.0;
        } else {
            // Counts are 1/256 cycle. The conversion to double comes before the negation, because
            // negating the lowest int32 would overflow.
            o.phase[0] = -static_cast<double>(rd.i4(p + 18)) / 256.0 - d / kLambdaL1;
            if (flags & 0x40) o.phase[0] -= 0.5;
        }
        // Scaled by 4 and rounded to fit a byte: 63 gives 252, while 64 gives 256.5 and is held at
        // 255.
        double snr = rd.u2(p + 16) * 4.0 + 0.5;
        o.snr[0] = snr >= 255.0 ? 255 : static_cast<uint8_t>(snr);
        o.lli[0] = (flags & 0x80) ? 1 : 0;
        o.code[0] = 1;  // 1C
    }
    raw->obs.count = n;
    return 1;
}

int DecodeRawEph(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_gw10reph: len=%d\n", raw->len);
    int prn = rd.u1(2);
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "gw10 raw ephemeris satellite number error: prn=%d\n", prn);
        return -1;
    }
    const uint8_t* sub = raw->buff + 3;
    Ephemeris eph{};
    if (!RawLnavEphemeris(sub, &eph)) {
        trace(2, "gw10 raw ephemeris navigation frame error: prn=%d\n", prn);
        return -1;
    }
    if (raw->time.time == 0) {
        // The 10-bit week of subframe 1 placed in the era of the reference week.
        int week = adjgpsweek(static_cast<int>(getbitu(sub, 48, 10)));
        // Bits 24-40 are the time of week in 6-second units. The clock is set even when StoreEph
        // then finds the ephemeris unchanged.
        raw->time = gpst2time(week, getbitu(sub, 24, 17) * 6.0);
    }
    return StoreEph(raw, eph, sat);
}

// Two decimal digits per byte: 0x20 and 0x24 give 20 and 24, which DecodeSol joins as 20 * 100 +
// 24 = 2024.
int Bcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

int DecodeSol(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_gw10sol : len=%d\n", raw->len);
    if ((rd.u1(48) & 0x0C) == 0x0C) {
        trace(2, "gw10 sol time/day invalid\n");
        return 0;
    }
    double tod = rd.u4(33) * std::ldexp(1.0, -14);
    double ep[6] = {static_cast<double>(Bcd(rd.u1(39)) * 100 + Bcd(rd.u1(40))),
                    static_cast<double>(Bcd(rd.u1(38))),
                    static_cast<double>(Bcd(rd.u1(37))),
                    0,
                    0,
                    0};
    GnssTime t = utc2gpst(timeadd(epoch2time(ep), std::floor(tod * 1000.0 + 0.5) / 1000.0));
    // Only an unset clock is filled, so a solution frame never moves a time already taken from
    // measurements.
    if (raw->time.time == 0) raw->time = t;
    return 0;
}

int DecodeGw10(RawState* raw) {
    int type = raw->buff[1];
    uint8_t sum = 0;
    // The sum covers type and payload; the sync byte and the sum byte itself stay out.
    for (int i = 1; i < raw->len - 1; i++) sum = static_cast<uint8_t>(sum + raw->buff[i]);
    if (sum != raw->buff[raw->len - 1]) {
        tracet(2, "gw10 message checksum error msg=%d\n", type);
        return -1;
    }
    trace(3, "decode_gw10: type=0x%02X len=%d\n", type, raw->len);
    RawMsgType(raw, "GW10 0x%02X (%4d):", type, raw->len);
    // The reader gets the whole frame, so offsets count from the sync byte and the payload begins
    // at 2.
    RawFieldReader rd(raw->buff, raw->len, true);
    switch (type) {
        case 0x02:
            return DecodeGps(raw, rd);
        case 0x03:
            return DecodeSbs(raw, rd);
        case 0x08:
            return DecodeRaw(raw, rd);
        case 0x20:
            return DecodeSol(raw, rd);
        case 0x27:
            return DecodeRawEph(raw, rd);
        default:
            return 0;
    }
}

}  // namespace

int Gw10_Length(int type) {
    for (const TypeLen& t : kLengths) {
        if (t.type == type) return t.len;
    }
    return 0;
}

bool check_parity(uint32_t word, uint8_t* out) {
    static constexpr uint32_t kMasks[6] = {0x2EC7CD2, 0x1763E69, 0x2BB1F34, 0x15D8F9A, 0x1AEC7CD, 0x22DEA27};
    uint32_t parity = 0;
    // Each mask picks the bits behind one parity bit, the first mask giving the highest. After the
    // shift by 6, bits 25-24 are the previous word's two bits and 23-0 the data.
    for (uint32_t m : kMasks) parity = parity << 1 | (__builtin_popcount((word >> 6) & m) & 1);
    if (parity != (word & 0x3F)) return false;
    out[0] = static_cast<uint8_t>(word >> 22);
    out[1] = static_cast<uint8_t>(word >> 14);
    out[2] = static_cast<uint8_t>(word >> 6);
    return true;
}

int input_gw10(RawState* raw, uint8_t data) {
    trace(5, "input_gw10: data=%02x\n", data);
    if (raw->nbyte < 0 || raw->nbyte >= kRawBuffBytes) raw->nbyte = 0;
    raw->buff[raw->nbyte++] = data;
    if (raw->buff[0] != kSync) {
        raw->nbyte = 0;
        return 0;
    }
    if (raw->nbyte < 2) return 0;
    if (raw->nbyte == 2) {
        // The length is known once the type byte is in; an unknown type drops both bytes and the
        // hunt for a sync byte starts again.
        raw->len = Gw10_Length(raw->buff[1]);
        if (raw->len == 0) {
            raw->nbyte = 0;
            raw->buff[0] = 0;
            return 0;
        }
    }
    if (raw->nbyte < raw->len) return 0;
    int r = DecodeGw10(raw);
    raw->nbyte = 0;
    raw->buff[0] = 0;
    return r;
}

int input_gw10f(RawState* raw, FILE* fp) {
    trace(4, "input_gw10f:\n");
    // At most 4096 bytes are read per call, so a file without frames still returns to the caller
    // with 0; the partial frame stays in raw for the next call.
    for (int i = 0; i < 4096; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        int r = input_gw10(raw, static_cast<uint8_t>(c));
        if (r) return r;
    }
    return 0;
}
