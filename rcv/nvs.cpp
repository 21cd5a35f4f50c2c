/*
 * Collects binary messages that open with DLE and an id byte and close with DLE ETX, undoes the
 * doubling of DLE, and decodes them into a RawState. input_nvs takes single bytes and keeps its
 * place in raw->nbyte and raw->flag, while input_nvsf reads a message from a file. Both hand over
 * to decode_nvs, which needs raw->len to count from the opening DLE to the closing ETX. The
 * observation message sets raw->time, which the ephemeris and SBAS decoders use. gen_nvs works the
 * other way and builds a command from text.
 */
#include "rcv/nvs.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/sbas.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr uint8_t DLE = 0x10, ETX = 0x03;
constexpr double kClight = 299792458.0;
constexpr int kNvsMaxLen = 32768;
constexpr int P = 2;  // first payload byte of the frame

int LengthError(const char* text, int len) {
    trace(2, text, len);
    return -1;
}

// nbyte is cleared before decoding, so the next byte starts a new frame whatever the result; len
// keeps the size for the decoder.
int EndFrame(RawState* raw) {
    raw->len = raw->nbyte;
    raw->nbyte = 0;
    return decode_nvs(raw);
}

// Called after a byte was taken, so nbyte stays a valid index for the next one; a frame that
// reaches the limit is dropped with -1.
int SizeTest(RawState* raw) {
    if (raw->nbyte >= kNvsMaxLen) {
        trace(2, "nvs message size error: len=%d\n", raw->nbyte);
        raw->nbyte = 0;
        return -1;
    }
    return 0;
}

int DecodeIono(RawState* raw) {
    trace(4, "decode_x4aiono: len=%d\n", raw->len);
    // The eight parameters end at frame byte 34, before DLE ETX.
    if (raw->len < 36) return LengthError("nvs x4aiono length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    for (int i = 0; i < 8; i++) raw->nav.ionUtc.ionGps[i] = rd.r4(P + 4 * i);
    return 9;
}

int DecodeTime(RawState* raw) {
    trace(4, "decode_x4btime: len=%d\n", raw->len);
    // The last field is the byte at P + 22 = 24; with DLE ETX the message has 27 bytes.
    if (raw->len < 27) return LengthError("nvs x4btime length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    UtcParams& u = raw->nav.ionUtc.utcGps;
    u.utcDrift = rd.r8(P);
    u.utcBias = rd.r8(P + 8);
    u.refTime = rd.i4(P + 16);
    u.refWeek = rd.i2(P + 20);
    raw->nav.leapSeconds = rd.i1(P + 22);
    return 9;
}

int DecodeBits(RawState* raw) {
    trace(4, "decode_xe5bit: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    unsigned n = rd.u1(P);
    if (n > 15) {
        trace(2, "nvs xf5bit message error: data blocks %u\n", n);
        return -1;
    }
    const int end = raw->len - 2;  // the closing DLE ETX
    // The block count and one more byte come before the first block.
    int s = P + 2;
    for (unsigned i = 0; i < n; i++) {
        if (raw->len < s + 7) {
            trace(2, "nvs xf5bit message too short (expected at least %d)\n", s + 7);
            return -1;
        }
        int type = rd.u1(s);
        if (type == 1) {
            // Blocks of types 1 and 2 are stepped over by their sizes, 19 and 47 bytes: after one
            // type 1 block s goes from 4 to 23.
            s += 19;
        } else if (type == 2) {
            s += 47;
        } else if (type == 4) {
            // An SBAS block is read only when it lies whole before DLE ETX.
            if (s + 46 > end) {
                trace(2, "nvs xf5bit message too short (expected at least %d)\n", s + 48);
                return -1;
            }
            uint32_t words[10];
            for (int j = 0; j < 10; j++) words[j] = rd.u4(s + 6 + 4 * j);
            // An SBAS message has 250 bits: seven full words hold 224, and the other 26 are moved
            // to the low end of the eighth.
            words[7] >>= 6;
            SbasMessage m{};
            int ok = sbsdecodemsg(raw->time, rd.u1(s + 1) + 120, words, &m);
            if (!ok) return 0;
            raw->sbasmsg.week = m.week;
            raw->sbasmsg.tow = m.tow;
            raw->sbasmsg.prn = m.prn;
            std::memcpy(raw->sbasmsg.msg, m.msg, sizeof raw->sbasmsg.msg);
            // The first SBAS block ends the walk, as raw->sbasmsg holds one message.
            return 3;
        } else {
            trace(2, "nvs xf5bit SNS type unknown (got %d)\n", type);
            return -1;
        }
    }
    return 0;
}

int DecodeRaw(RawState* raw) {
    trace(4, "decode_xf5raw: len=%d\n", raw->len);
    double tadj = 0.0;
    // If no number follows the option, tadj stays 0 and no time adjustment is made.
    if (const char* q = std::strstr(raw->opt, "-TADJ=")) std::sscanf(q, "-TADJ=%lf", &tadj);
    RawFieldReader rd(raw->buff, raw->len);
    double tow = rd.r8(P);
    int week = rd.u2(P + 8);
    double shift = rd.r8(P + 10);
    if (week >= 4096) {
        trace(2, "nvs xf5raw obs week error: week=%d\n", week);
        return -1;
    }
    week = adjgpsweek(week);
    // Two frame bytes, 27 bytes before the first record and DLE ETX make 31, and each record adds
    // 30: a length of 91 holds two records.
    if (raw->len < 31 || (raw->len - 31) % 30 != 0 || !rd.ok()) {
        trace(2, "nvs xf5raw len=%d seems not be correct\n", raw->len);
        return -1;
    }
    int m = (raw->len - 31) / 30;
    double T = tow + shift;
    // The epoch is rounded to the nearest 10 ms: T = 123456.7 gives R = 123460. The difference of
    // -3.3 ms is taken out of the ranges below, so they fit the rounded time.
    double R = std::floor(T / 10.0 + 0.5) * 10.0;
    GnssTime time = gpst2time(week, R * 0.001);
    double toff = 0.0;
    if (tadj > 0.0) {
        double s = time2gpst(time, nullptr);
        // toff is the distance from the nearest multiple of tadj: 123.46 s with tadj 0.1 gives
        // -0.04, and the time moves to 123.5.
        toff = (s / tadj - std::floor(s / tadj + 0.5)) * tadj;
        time = timeadd(time, -toff);
    }
    char text[64];
    if (raw->time.time != 0 && std::fabs(timediff(time, raw->time)) > 86400.0) {
        time2str(time, text, 3);
        trace(2, "nvs xf5raw time tag jump warning: time=%s\n", text);
    }
    // A repeated epoch returns before the observations are touched, so the held set stays as it
    // is. The larger jump above is only traced.
    if (std::fabs(timediff(time, raw->time)) <= 1e-3) {
        time2str(time, text, 3);
        trace(2, "nvs xf5raw time tag duplicated: time=%s\n", text);
        return 0;
    }
    int n = 0;
    // p advances in the loop head, so a skipped record still moves on by 30 bytes, while n counts
    // the stored ones and is held below both array limits.
    for (int i = 0, p = P + 27; i < m && n < raw->obs.capacity && n < kRawObsMax; i++, p += 30) {
        int type = rd.u1(p), prn = rd.u1(p + 1), k = rd.u1(p + 2);
        int sys = type == 1 ? SYS_GLO : type == 2 ? SYS_GPS : type == 4 ? SYS_SBS : SYS_NONE;
        if (sys == SYS_SBS) prn += 120;
        int sat = sys == SYS_NONE ? 0 : satno(sys, prn);
        if (!sat) {
            trace(2, "nvs xf5raw satellite number error: sys=%d prn=%d\n", sys, prn);
            continue;
        }
        double snr = rd.i1(p + 3);
        double L = rd.r8(p + 4), Pr = rd.r8(p + 12), D = rd.r8(p + 20);
        int flags = rd.u1(p + 28);
        // Written as a negated range test so that a NaN, for which each comparison is false, is
        // refused too.
        if (!(L >= -1e10 && L <= 1e10 && Pr >= -1e10 && Pr <= 1e10 && D >= -1e5 && D <= 1e5)) {
            trace(2, "nvs xf5raw obs range error: sat=%2d L1=%12.5e P1=%12.5e D1=%12.5e\n", sat, L, Pr, D);
            continue;
        }
        double f = sys == SYS_GLO ? 1602.0e6 + k * 562.5e3 : 1575.42e6;
        ObsData& o = raw->obs.data[n];
        std::memset(&o, 0, sizeof o);
        o.time = time;
        o.sat = static_cast<uint8_t>(sat);
        double sb = snr * 4.0 + 0.5;
        // Quarter units with rounding: 45 becomes 180. A negative value is set to 0 first, as
        // converting it to unsigned would be undefined.
        o.snr[0] = sb <= 0.0 ? 0 : static_cast<uint8_t>(static_cast<unsigned>(sb) & 0xFF);
        // Moving the time tag by toff changes the phase by toff times the carrier frequency, in
        // cycles.
        o.phase[0] = L - toff * f;
        // Pr is in milliseconds. With Pr = 70 and T - R = -3.3 the range is 73.3 ms times the
        // speed of light, about 21,975 km, before the shift for toff.
        o.range[0] = (Pr - (T - R)) * kClight * 0.001 - toff * kClight;
        o.doppler[0] = static_cast<float>(D);
        uint8_t& prev = raw->halfcyc[sat - 1][0];
        // The slip mark is set when flag bit 3 appears, not while it stays: 0x08 after 0x00 gives
        // 1, a second 0x08 gives 0. prev must therefore be updated after this test.
        o.lli[0] = (flags & 0x08) && !(prev & 0x08) ? 1 : 0;
        o.code[0] = 1;  // 1C
        prev = static_cast<uint8_t>(flags);
        n++;
    }
    // Stored only after the records are read, so a message refused earlier leaves the previous
    // time in place for the jump and duplicate tests.
    raw->time = time;
    raw->obs.count = n;
    return 1;
}

int DecodeGpsEph(RawState* raw, int sat) {
    trace(4, "decode_ephem: sat=%2d\n", sat);
    // The GPS record reads to frame byte 139: with DLE ETX the frame has 142 bytes.
    if (raw->len < 142) return LengthError("nvs xf7eph length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int week = rd.u2(P + 136);
    if (week >= 4096) {
        trace(2, "nvs gps ephemeris week error: sat=%2d week=%d\n", sat, week);
        return -1;
    }
    week = adjgpsweek(week);
    int iode = rd.i2(P + 128);
    // The same iode as the held ephemeris means nothing new, unless "-EPHALL" asks for repeats.
    if (!RawHasOpt(raw, "-EPHALL") && raw->nav.eph[sat - 1].iode == iode) return 0;
    Ephemeris e{};
    e.sat = static_cast<int16_t>(sat);
    e.iode = iode;
    e.iodc = rd.i2(P + 130);
    e.uraIndex = Nvs_UraIndex(rd.i2(P + 126));
    e.week = week;
    e.code = rd.i2(P + 132);
    e.flag = rd.i2(P + 134);
    e.crs = rd.r4(P + 2);
    // The message counts time in milliseconds: rates per millisecond are multiplied by 1000 and
    // times by 0.001. af1 is a plain ratio and stays as it is.
    e.meanMotionDelta = rd.r4(P + 6) * 1000.0;
    e.meanAnomaly = rd.r8(P + 10);
    e.cuc = rd.r4(P + 18);
    e.eccentricity = rd.r8(P + 22);
    e.cus = rd.r4(P + 30);
    double sqrtA = rd.r8(P + 34);
    // The message carries the square root of the semi-major axis.
    e.semiMajorAxis = sqrtA * sqrtA;
    e.toeSeconds = rd.r8(P + 42) * 0.001;
    e.cic = rd.r4(P + 50);
    e.ascendingNode = rd.r8(P + 54);
    e.cis = rd.r4(P + 62);
    e.inclination = rd.r8(P + 66);
    e.crc = rd.r4(P + 74);
    e.perigee = rd.r8(P + 78);
    e.ascendingNodeRate = rd.r8(P + 86) * 1000.0;
    e.inclinationRate = rd.r8(P + 94) * 1000.0;
    e.groupDelay[0] = rd.r4(P + 102) * 0.001;
    double toc = rd.r8(P + 106) * 0.001;
    e.af2 = rd.r4(P + 114) * 1000.0;
    e.af1 = rd.r4(P + 118);
    e.af0 = rd.r4(P + 122) * 0.001;
    e.toe = gpst2time(week, e.toeSeconds);
    e.toc = gpst2time(week, toc);
    e.ttr = raw->time;
    raw->nav.eph[sat - 1] = e;
    raw->ephsat = sat;
    return 2;
}

int DecodeGloEph(RawState* raw, int sat) {
    // The GLONASS record reads to frame byte 94: with DLE ETX the frame has 97 bytes.
    if (raw->len < 97) return LengthError("nvs xf7eph length error: len=%d\n", raw->len);
    // The message gives only a time of day, so without a receiver time there is no date to attach
    // it to.
    if (raw->time.time == 0) return 0;
    RawFieldReader rd(raw->buff, raw->len);
    int slot = rd.i1(P + 1);
    GloEphemeris g{};
    g.sat = static_cast<int16_t>(sat);
    g.slot = static_cast<int16_t>(slot);
    g.frequency = rd.i1(P + 2);
    for (int i = 0; i < 3; i++) {
        g.position[i] = rd.r8(P + 3 + 8 * i);
        // Per millisecond becomes per second with 1000, and per millisecond squared with 1000000.
        g.velocity[i] = rd.r8(P + 27 + 8 * i) * 1000.0;
        g.acceleration[i] = rd.r8(P + 51 + 8 * i) * 1000000.0;
    }
    double tb = rd.r8(P + 75);
    // tb is a time of day: anything else (or not a number) cannot be placed on a day.
    if (!(tb >= 0.0 && tb <= 86400000.0)) {
        trace(2, "nvs xf7eph glonass tb error: tb=%.0f\n", tb);
        return -1;
    }
    g.gammaN = rd.r4(P + 83);
    g.tauN = rd.r4(P + 87) * 0.001;
    g.age = rd.i2(P + 91);
    int ts = static_cast<int>(tb * 0.001);
    // The issue number is the count of quarter hours in the day: ts = 36900 gives 41.
    g.iode = (ts / 900) & 0x7F;
    double ep[6];
    time2epoch(raw->time, ep);
    double d = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    // GLONASS time runs three hours ahead of UTC. ts = 3600 gives -7200; with the receiver at
    // 80000 s of its day this is more than half a day back, so 86400 is added and tu becomes
    // 79200.
    double tu = ts - 10800.0;
    if (tu < d - 43200.0)
        tu += 86400.0;
    else if (tu > d + 43200.0)
        tu -= 86400.0;
    ep[3] = ep[4] = ep[5] = 0.0;
    g.toe = g.tof = utc2gpst(timeadd(epoch2time(ep), tu));
    int psat;
    satsys(sat, &psat);
    if (psat < 1 || psat > kNSatGlo) return -1;
    // The slot belonging to sat replaces the one read from the message and, once bounded, indexes
    // geph.
    g.slot = static_cast<int16_t>(psat);
    raw->nav.geph[psat - 1] = g;
    raw->ephsat = sat;
    return 2;
}

int DecodeEph(RawState* raw) {
    trace(4, "decode_xf7eph: len=%d\n", raw->len);
    // A first bound for both systems; DecodeGpsEph and DecodeGloEph test the exact size of their
    // own records.
    if (raw->len <= 92) return LengthError("nvs xf7eph length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int sys = rd.u1(P), prn = rd.u1(P + 1);
    int sat = satno(sys == 1 ? SYS_GPS : SYS_GLO, prn);
    if (!sat) {
        trace(2, "nvs xf7eph satellite number error: prn=%d\n", prn);
        return -1;
    }
    if (sys == 1) return DecodeGpsEph(raw, sat);
    if (sys == 2) return DecodeGloEph(raw, sat);
    return 0;
}

}  // namespace

// Counts the limits that ura exceeds: 5 is above 2, 3 and 4 and gives 3, a value up to 2 gives 0,
// and one above 6144 gives 15.
int Nvs_UraIndex(int ura) {
    static constexpr int kLimits[] = {2, 3, 4, 6, 9, 13, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
    int i = 0;
    for (int limit : kLimits) {
        if (ura > limit) i++;
    }
    return i;
}

int decode_nvs(RawState* raw) {
    int type = raw->buff[1];
    trace(3, "decode_nvs: type=%02x len=%d\n", type, raw->len);
    std::snprintf(raw->msgtype, sizeof raw->msgtype, "NVS: type=%2d len=%3d", type, raw->len);
    switch (type) {
        case 0x4A:
            return DecodeIono(raw);
        case 0x4B:
            return DecodeTime(raw);
        case 0xE5:
            return DecodeBits(raw);
        case 0xF5:
            return DecodeRaw(raw);
        case 0xF7:
            return DecodeEph(raw);
        default:
            return 0;
    }
}

int input_nvs(RawState* raw, uint8_t data) {
    trace(5, "input_nvs: data=%02x\n", data);
    int& c = raw->nbyte;
    if (c <= 0 || c >= kNvsMaxLen) {
        // Outside a frame all bytes are skipped until a DLE, which is stored as byte 0.
        c = 0;
        if (data == DLE) raw->buff[c++] = data;
        return 0;
    }
    if (c == 1 && data != DLE && data != ETX) {
        raw->buff[c++] = data;
        raw->flag = 0;
        return 0;
    }
    if (c == 1 && data == ETX) {
        raw->buff[c++] = data;
        if (raw->flag == 1) return EndFrame(raw);
        return SizeTest(raw);
    }
    if (data == DLE) {
        // flag is 1 after an odd number of DLE bytes. The first of a pair is stored and the second
        // only turns the flag back, so 10 10 leaves one 10 in the buffer.
        raw->flag ^= 1;
        if (raw->flag == 1) raw->buff[c++] = data;
        return SizeTest(raw);
    }
    raw->buff[c++] = data;
    // An ETX that comes while flag is 0 is ordinary data and does not end the frame.
    if (data == ETX && raw->flag == 1) return EndFrame(raw);
    return SizeTest(raw);
}

int input_nvsf(RawState* raw, FILE* fp) {
    trace(4, "input_nvsf:\n");
    // Drops a frame that input_nvs had begun, because the buffer is filled from the start here.
    raw->nbyte = 0;
    bool found = false;
    for (int i = 0; i < 4097 && !found; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        if (c != DLE) continue;
        int id = std::fgetc(fp);
        if (id == EOF) return -2;
        // DLE followed by ETX is the end of a message and a double DLE is data, so neither can
        // open one.
        if (id != ETX && id != DLE) {
            raw->buff[0] = DLE;
            raw->buff[1] = static_cast<uint8_t>(id);
            found = true;
        }
    }
    if (!found) return 0;
    int n = 2, p = 0;
    for (int i = 0; i < 4097; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        if (c == DLE) {
            // p plays the part that flag has in input_nvs: the second DLE of a pair is skipped.
            p ^= 1;
            if (p == 0) continue;
        }
        if (n >= kNvsMaxLen) {
            trace(2, "nvs length error: len=%d\n", n + 1);
            return -1;
        }
        raw->buff[n++] = static_cast<uint8_t>(c);
        if (c == ETX && p == 1) {
            raw->len = n;
            return decode_nvs(raw);
        }
    }
    return 0;
}

int gen_nvs(const char* msg, uint8_t* buff) {
    trace(4, "gen_nvs: msg=%s\n", msg);
    char work[1024];
    // strtok_r writes into its text, so it works on a copy, cut to 1023 characters.
    std::snprintf(work, sizeof work, "%s", msg);
    char* args[32];
    int narg = 0;
    char* save = nullptr;
    for (char* t = strtok_r(work, " ", &save); t && narg < 32; t = strtok_r(nullptr, " ", &save))
        args[narg++] = t;
    if (narg < 1) return 0;
    // buff has no size argument, so the caller must provide the room: CFG-BINR with 31 values
    // gives the longest command, 34 bytes.
    uint8_t* q = buff;
    *q++ = DLE;
    if (!std::strcmp(args[0], "CFG-PVTRATE")) {
        *q++ = 0xD7;
        *q++ = 0x02;
        if (narg > 1) *q++ = static_cast<uint8_t>(std::atoi(args[1]));
    } else if (!std::strcmp(args[0], "CFG-RAWRATE")) {
        *q++ = 0xF4;
        if (narg > 1) {
            int r = std::atoi(args[1]);
            *q++ = r == 10 ? 1 : r == 5 ? 2 : r == 2 ? 5 : 10;
        }
    } else if (!std::strcmp(args[0], "CFG-SMOOTH")) {
        *q++ = 0xD7;
        *q++ = 0x03;
        *q++ = 0x01;
        *q++ = 0x00;
    } else if (!std::strcmp(args[0], "CFG-BINR")) {
        for (int i = 1; i < narg; i++) {
            unsigned b;
            // sscanf alone would also accept a sign, so the first character must be a hex digit.
            // Words that fail are left out, and of a longer word just the first two digits count.
            if (std::isxdigit(static_cast<unsigned char>(args[i][0])) &&
                std::sscanf(args[i], "%2x", &b) == 1) {
                *q++ = static_cast<uint8_t>(b);
            }
        }
    } else {
        // An unknown command returns 0 although buff[0] has been written, so the caller must go by
        // the returned length.
        return 0;
    }
    *q++ = DLE;
    *q++ = ETX;
    return static_cast<int>(q - buff);
}
