/*
 * Turns a byte stream or file of receiver messages into observations, ephemerides, ionosphere and
 * UTC terms and SBAS messages held in the RawState. The two input functions hand a frame layout
 * and decode_cres to the shared framing code; decode_cres checks the sum and line end, then picks
 * a decoder by message id. The decoders share raw->time, which the measurement messages set and
 * which is read for slip flags, the SBAS week and the GLONASS ephemeris. With -ENAGLO an epoch is
 * built from message 76 and then 66, so their order matters.
 */
#include "rcv/crescent.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/glo_string.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr double kLam1 = 0.19029367279836487, kLam2 = 0.24421021342456825;

// The length field is little-endian and counts the data alone, so 8 header bytes and 4 closing
// bytes are added: 300 gives 312, the length DecodeRaw requires.
int CresFrameLen(const uint8_t* buff) {
    return (buff[6] | buff[7] << 8) + 12;
}

constexpr RawFrameLayout MakeSpec(const char* lengthError) {
    return RawFrameLayout{
        .sync = {'$', 'B', 'I', 'N'},
        .syncLen = 4,
        .headLen = 8,
        .frameLen = CresFrameLen,
        .minLen = 12,
        .maxLen = 32768,
        .trailer = 0,
        .lengthError = lengthError,
        .fileBound = 4097,
    };
}
const RawFrameLayout kByteSpec = MakeSpec("cresent length error: len=%d\n");
const RawFrameLayout kFileSpec = MakeSpec("crescent length error: len=%d\n");

int LengthError(const char* text, int len) {
    trace(2, text, len);
    return -1;
}

// Signal strength is kept in quarter dB-Hz, rounded: 45.3 gives 181.7 and is cut to 181. Values
// from 63.625 up are held at 255 so that the byte cannot wrap.
uint8_t SnrByte(double snr) {
    double v = snr * 4.0 + 0.5;
    if (v <= 0.0) return 0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

// Epoch time of a measurement message and the time-tag correction d (m).
GnssTime EpochTime(RawState* raw, int week, double tow, double* d) {
    // The time tag is rounded to the millisecond. With -TTCORR the ranges follow it: a tag 0.0002
    // s past the millisecond gives d = -59,958 m, and subtracting d lengthens the range by that
    // much.
    double tt = std::floor(tow * 1000.0 + 0.5) / 1000.0;
    *d = RawHasOpt(raw, "-TTCORR") ? (tt - tow) * kClight : 0.0;
    return gpst2time(week, tt);
}

// Loss-of-lock by the slip counter kept in lock slot s.
uint8_t Slip(RawState* raw, int sat, int s, int slip) {
    // The flag needs an earlier epoch and a counter above the stored one: 4 then 5 gives 1, 5 then
    // 5 gives 0. The decoders therefore update raw->time only after their satellite loop.
    uint8_t lli = raw->time.time != 0 && slip > raw->locktime[sat - 1][s] ? 1 : 0;
    raw->locktime[sat - 1][s] = slip;
    return lli;
}

int DecodeRaw(RawState* raw) {
    trace(4, "decode_cresraw: len=%d\n", raw->len);
    if (raw->len != 312) return LengthError("crescent bin 96 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    double d;
    GnssTime time = EpochTime(raw, rd.u2(10), rd.r8(12), &d);
    int n = 0;
    for (int i = 0, p = 20; i < 12 && n < kRawObsMax && n < raw->obs.capacity; i++, p += 24) {
        uint32_t a = rd.u4(p);
        int32_t b = rd.i4(p + 4);
        int prn = static_cast<int>(a & 0xFF);
        if (!prn) continue;
        int sat = satno(prn <= 32 ? SYS_GPS : SYS_SBS, prn);
        if (!sat) {
            trace(2, "creasent bin 96 satellite number error: prn=%d\n", prn);
            continue;
        }
        int c = static_cast<int>((a >> 8) & 0xFF), slip = static_cast<int>(a >> 24);
        double range = rd.r8(p + 8), phase = rd.r8(p + 16);
        ObsData& o = raw->obs.data[n++];
        std::memset(&o, 0, sizeof o);
        o.time = time;
        o.sat = static_cast<uint8_t>(sat);
        o.range[0] = range - d;
        o.phase[0] = (b & 1) ? (phase - d) / kLam1 : 0.0;
        o.snr[0] = c ? SnrByte(10.0 * std::log10(c * 0.8192) + 30.0) : 0;
        // Integer division by 16 drops the low four bits, bit 0 being the phase flag, and leaves a
        // range rate in 1/4096 m/s. A growing range means a negative Doppler: b = 6553600 is 100
        // m/s, or about -525.5 Hz.
        o.doppler[0] = static_cast<float>(-(b / 16 / 4096.0) / kLam1);
        o.lli[0] = Slip(raw, sat, 0, slip);
        o.code[0] = 1;  // 1C
    }
    raw->obs.count = n;
    raw->time = time;
    return 1;
}

struct Carrier {
    double range = 0, phase = 0, doppler = 0, snr = 0;
    uint8_t lli = 0;
};

// One {a, b, c} block: the phase placed around the range (wavelength lam).
double Phase(uint32_t b, uint32_t c, double range, double lam) {
    // The phase has 23 bits: the top 7 of b above the top 16 of c, set in bits 9-31 and scaled by
    // 2^-19. It repeats every 8192 cycles, so the whole blocks are taken from the code range.
    uint32_t q = (b >> 25) << 25 | (c >> 16) << 9;
    double l = q * std::ldexp(1.0, -19) + 8192.0 * std::floor(range / lam / 8192.0);
    // The block from floor can be one off near a boundary, so the phase is brought within 4096
    // cycles of the range. With range / lam = 16380 and a transmitted phase of 5, l starts at 8197
    // and becomes 16389.
    if (l - range / lam < -4096.0)
        l += 8192.0;
    else if (l - range / lam > 4096.0)
        l -= 8192.0;
    return l;
}

// Sign and magnitude, not two's complement: bit 24 is the sign and bits 1-23 count steps of 1/512,
// so a field of 51200 is 100.
double Doppler(uint32_t b) {
    double v = ((b >> 1) & 0x7FFFFF) / 512.0;
    return (b >> 24) & 1 ? -v : v;
}

int DecodeRaw2(RawState* raw, bool glo) {
    trace(4, glo ? "decode_cregloraw: len=%d\n" : "decode_cresraw2: len=%d\n", raw->len);
    const bool enaglo = RawHasOpt(raw, "-ENAGLO");
    if (glo && !enaglo) return 0;
    if (raw->len != (glo ? 364 : 460)) {
        return LengthError(glo ? "crescent bin 66 message length error: len=%d\n"
                               : "crescent bin 76 message length error: len=%d\n",
                           raw->len);
    }
    RawFieldReader rd(raw->buff, raw->len);
    double d;
    GnssTime time = EpochTime(raw, rd.u2(16), rd.r8(8), &d);
    // A message for the epoch already held is appended to its observations, which is how 66 joins
    // 76; a new epoch starts from 0.
    int n = std::fabs(timediff(time, raw->time)) < 1e-9 ? raw->obs.count : 0;
    if (n < 0 || n > kRawObsMax) n = 0;
    const int nch = glo ? 12 : 15, l1 = glo ? 24 : 168, l2 = glo ? 168 : 24, chw = glo ? 312 : 348;
    for (int i = 0; i < nch && n < kRawObsMax && n < raw->obs.capacity; i++) {
        uint32_t w = rd.u4(chw + 4 * i);
        int prn = static_cast<int>(w & 0xFF);
        if (!prn) continue;
        int sat = glo ? satno(SYS_GLO, prn) : satno(prn <= 32 ? SYS_GPS : SYS_SBS, prn);
        if (!sat) {
            trace(2,
                  glo ? "creasent bin 66 satellite number error: prn=%d\n"
                      : "creasent bin 76 satellite number error: prn=%d\n",
                  prn);
            continue;
        }
        // The channel word gives the range in 256 m steps and the low half of c adds 1/256 m
        // steps: 80000 and 12800 give 20,480,000 + 50 m.
        double coarse = (w >> 13) * 256.0;
        Carrier c1, c2;
        uint32_t a = rd.u4(l1 + 12 * i), b = rd.u4(l1 + 12 * i + 4), c = rd.u4(l1 + 12 * i + 8);
        c1.range = coarse + (c & 0xFFFF) / 256.0;
        int count = static_cast<int>(a & 0xFFF);
        c1.snr = count ? 10.0 * std::log10(count * 0.1024) + 30.0 : 0.0;
        c1.phase = Phase(b, c, c1.range, kLam1);
        c1.doppler = Doppler(b);
        c1.lli = Slip(raw, sat, 0, static_cast<int>(a >> 24)) | ((a >> 12) & 7 ? 2 : 0);
        // In message 76 the last three channels have L1 only; an L2 read for them would run into
        // the L1 blocks at offset 168.
        const bool hasL2 = glo || i < 12;
        if (hasL2) {
            a = rd.u4(l2 + 12 * i), b = rd.u4(l2 + 12 * i + 4), c = rd.u4(l2 + 12 * i + 8);
            count = static_cast<int>(a & 0xFFF);
            c2.snr = count ? 10.0 * std::log10(count * 0.1164) + 30.0 : 0.0;
            if (c & 0xFFFF) {
                c2.range = coarse + (c & 0xFFFF) / 256.0;
                // L2 borrows the coarse range of L1, so its fine part may have wrapped: 255 m on
                // L1 and 3 m on L2 differ by -252, and adding 256 makes L2 4 m longer.
                if (c2.range - c1.range < -128.0)
                    c2.range += 256.0;
                else if (c2.range - c1.range > 128.0)
                    c2.range -= 256.0;
                c2.phase = Phase(b, c, c2.range, kLam2);
            }
            c2.doppler = Doppler(b);
            c2.lli = Slip(raw, sat, 1, static_cast<int>(a >> 24)) | ((a >> 12) & 7 ? 2 : 0);
        }
        ObsData& o = raw->obs.data[n++];
        std::memset(&o, 0, sizeof o);
        o.time = time;
        o.sat = static_cast<uint8_t>(sat);
        const Carrier* cs[2] = {&c1, &c2};
        const double lam[2] = {kLam1, kLam2};
        for (int s = 0; s < (hasL2 ? 2 : 1); s++) {
            const Carrier& k = *cs[s];
            // Zero means no measurement and must stay zero, so the time-tag correction is applied
            // only to values present; for phase it is first turned into cycles.
            o.range[s] = k.range != 0.0 ? k.range - d : 0.0;
            o.phase[s] = k.phase != 0.0 ? k.phase - d / lam[s] : 0.0;
            o.doppler[s] = static_cast<float>(-k.doppler);
            o.snr[s] = SnrByte(k.snr);
            o.lli[s] = k.lli;
            o.code[s] = s == 0 ? 1 : 19;  // 1C, 2P
        }
    }
    raw->time = time;
    raw->obs.count = n;
    // With -ENAGLO message 76 returns 0 and leaves the epoch to be reported by the 66 that
    // follows; without it 76 reports the epoch itself.
    return glo || !enaglo ? 1 : 0;
}

int DecodeEph(RawState* raw) {
    trace(4, "decode_creseph: len=%d\n", raw->len);
    if (raw->len != 140) return LengthError("crescent bin 95 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int prn = rd.u2(8);
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "crescent bin 95 satellite number error: prn=%d\n", prn);
        return -1;
    }
    uint8_t sub[90];
    for (int k = 0; k < 3; k++) {
        for (int j = 0; j < 10; j++) {
            uint32_t w = rd.u4(16 + 40 * k + 4 * j);
            uint8_t* q = sub + 30 * k + 3 * j;
            // Each 30-bit navigation word sits low in its 32 bits. Dropping the 6 parity bits
            // leaves 3 bytes, so a subframe packs into 30 bytes and three fill sub.
            q[0] = static_cast<uint8_t>(w >> 22);
            q[1] = static_cast<uint8_t>(w >> 14);
            q[2] = static_cast<uint8_t>(w >> 6);
        }
    }
    Ephemeris eph{};
    if (!RawLnavEphemeris(sub, &eph)) {
        trace(2, "crescent bin 95 navigation frame error: prn=%d\n", prn);
        return -1;
    }
    if (!RawHasOpt(raw, "-EPHALL") && raw->nav.eph[sat - 1].iode == eph.iode) return 0;
    eph.sat = static_cast<int16_t>(sat);
    raw->nav.eph[sat - 1] = eph;
    raw->ephsat = sat;
    return 2;
}

int DecodeIonUtc(RawState* raw) {
    trace(4, "decode_cresionutc: len=%d\n", raw->len);
    if (raw->len != 108) return LengthError("crescent bin 94 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    for (int i = 0; i < 8; i++) raw->nav.ionUtc.ionGps[i] = rd.r8(8 + 8 * i);
    UtcParams& u = raw->nav.ionUtc.utcGps;
    u.utcBias = rd.r8(72);
    u.utcDrift = rd.r8(80);
    u.refTime = rd.u4(88);
    u.refWeek = rd.u2(92);
    raw->nav.leapSeconds = rd.i2(98);
    return 9;
}

int DecodeWaas(RawState* raw) {
    trace(4, "decode_creswaas: len=%d\n", raw->len);
    if (raw->len != 52) return LengthError("creasent bin 80 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int prn = rd.u2(8);
    if (prn < 120 || prn > 142) {
        trace(2, "creasent bin 80 satellite number error: prn=%d\n", prn);
        return -1;
    }
    int tow = static_cast<int>(rd.u4(12));
    int week;
    double tow0 = time2gpst(raw->time, &week);
    // The message gives only seconds of week. The week comes from raw->time and moves by one when
    // the two lie more than half a week apart: tow 2 against 604799 belongs to the next week. A
    // measurement epoch must have come first.
    if (tow < tow0 - 302400.0)
        week++;
    else if (tow > tow0 + 302400.0)
        week--;
    raw->sbasmsg.prn = prn;
    raw->sbasmsg.tow = tow;
    raw->sbasmsg.week = week;
    for (int i = 0; i < 29; i++) {
        uint32_t w = rd.u4(16 + 4 * (i / 4));
        raw->sbasmsg.msg[i] = static_cast<uint8_t>(w >> (24 - 8 * (i % 4)));
    }
    // An SBAS message has 226 bits ahead of its parity, that is 28 full bytes and 2 bits, so the
    // last byte keeps its top two.
    raw->sbasmsg.msg[28] &= 0xC0;
    return 3;
}

int DecodeGloEph(RawState* raw) {
    trace(4, "decode_cregloeph: len=%d\n", raw->len);
    if (!RawHasOpt(raw, "-ENAGLO")) return 0;
    // The five strings end at frame byte 75: with checksum and CR LF the frame has 80 bytes.
    if (raw->len < 80) return LengthError("crescent bin 65 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int slot = rd.u1(8);
    int sat = slot ? satno(SYS_GLO, slot) : 0;
    if (!sat) {
        trace(2, "creasent bin 65 satellite number error: prn=%d\n", slot);
        return -1;
    }
    uint8_t* row = raw->subfrm[sat - 1];
    // The strings must come in order 1 to 5. All five are checked before decoding, so a row partly
    // overwritten by a failed message is not decoded here.
    for (int i = 1; i <= 5; i++) {
        uint8_t str[12];
        for (int j = 0; j < 3; j++) {
            uint32_t w = rd.u4(16 + 12 * (i - 1) + 4 * j);
            for (int k = 0; k < 4; k++) str[4 * j + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
        }
        int no = (str[0] >> 3) & 0x0F;
        if (no != i) {
            trace(2, "creasent bin 65 string no error: sat=%2d no=%d %d\n", sat, i, no);
            return -1;
        }
        std::memcpy(row + 10 * (i - 1), str, 10);
    }
    GloEphemeris g{};
    g.tof = raw->time;
    if (!decode_glostr(row, &g) || g.sat != sat) return -1;
    g.frequency = rd.u1(9) - 8;
    if (!RawHasOpt(raw, "-EPHALL") && raw->nav.geph[slot - 1].iode == g.iode) return 0;
    if (slot > kNSatGlo) return -1;
    raw->nav.geph[slot - 1] = g;
    raw->ephsat = sat;
    return 2;
}

int DecodePos(RawState* raw) {
    trace(4, "decode_crespos: len=%d\n", raw->len);
    if (raw->len != 64) return LengthError("crescent bin 1 message length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int mode = rd.u2(56);
    int stat = mode == 6 ? 1 : mode == 5 || mode > 6 ? 2 : mode >= 2 ? 5 : 0;
    char text[64];
    time2str(gpst2time(rd.u2(10), rd.r8(12)), text, 3);
    trace(3, "$BIN1 %s %13.9f %14.9f %10.4f %4d %3d %.3f\n", text, rd.r8(20), rd.r8(28), rd.r4(36), stat,
          rd.u1(9), rd.r4(52));
    return 0;
}

}  // namespace

int decode_cres(RawState* raw) {
    int type = raw->buff[4] | raw->buff[5] << 8;
    int len = raw->len;
    trace(3, "decode_cres: type=%2d len=%d\n", type, len);
    uint16_t sum = 0;
    // The sum covers the data alone, wraps at 16 bits and is stored low byte first ahead of CR LF.
    // For len 312 it runs over bytes 8 to 307 and is compared with bytes 308 and 309.
    for (int i = 8; i < len - 4; i++) sum = static_cast<uint16_t>(sum + raw->buff[i]);
    trace(4, "checksum=%02X%02X %02X%02X:%02X%02X\n", sum >> 8, sum & 0xFF, raw->buff[len - 3],
          raw->buff[len - 4], raw->buff[len - 2], raw->buff[len - 1]);
    if ((sum >> 8) != raw->buff[len - 3] || (sum & 0xFF) != raw->buff[len - 4] ||
        raw->buff[len - 2] != '\r' || raw->buff[len - 1] != '\n') {
        trace(2, "crescent checksum error: type=%2d len=%d\n", type, len);
        return -1;
    }
    RawMsgType(raw, "HEMIS %2d (%4d):", type, len);
    switch (type) {
        case 1:
            return DecodePos(raw);
        case 65:
            return DecodeGloEph(raw);
        case 66:
            return DecodeRaw2(raw, true);
        case 76:
            return DecodeRaw2(raw, false);
        case 80:
            return DecodeWaas(raw);
        case 94:
            return DecodeIonUtc(raw);
        case 95:
            return DecodeEph(raw);
        case 96:
            return DecodeRaw(raw);
        default:
            return 0;
    }
}

int input_cres(RawState* raw, uint8_t data) {
    trace(5, "input_cres: data=%02x\n", data);
    return RawInputByte(raw, data, kByteSpec, decode_cres);
}

int input_cresf(RawState* raw, FILE* fp) {
    trace(4, "input_cresf:\n");
    return RawInputFile(raw, fp, kFileSpec, decode_cres);
}
