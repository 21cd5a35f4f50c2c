/*
 * Turns a SuperStar II byte stream or file into receiver time, observations, ephemerides and SBAS
 * messages held in a RawState. The input functions find the header, collect one frame in
 * raw->buff, set raw->len and call decode_ss2, which checks the sum and picks a decoder by message
 * id. Messages 20 and 21 take raw->time from their own fields, while 22 and 23 are refused until
 * that time is known. Results are -2 at end of file, -1 on error, 0 for nothing new, 1
 * observations, 2 ephemeris and 3 SBAS message.
 */
#include "rcv/ss2.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/raw_codes.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr int kSs2FileBound = 4096;

// Slides the byte into a three-byte window and accepts 0x01, an id and the id's complement, for
// example 01 17 E8 for message 23. The window is the start of raw->buff itself, so the header is
// already in place when sync is found.
bool SyncWindow(uint8_t* buff, uint8_t data) {
    buff[0] = buff[1];
    buff[1] = buff[2];
    buff[2] = data;
    return buff[0] == 0x01 && (buff[1] ^ buff[2]) == 0xFF;
}

int DecodeLlh(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_ss2llh: len=%d\n", raw->len);
    if (raw->len != 77) {
        trace(2, "ss2 id#20 length error: len=%d\n", raw->len);
        return -1;
    }
    double ep[6] = {static_cast<double>(rd.u2(16)), static_cast<double>(rd.u1(15)),
                    static_cast<double>(rd.u1(14)), static_cast<double>(rd.u1(4)),
                    static_cast<double>(rd.u1(5)),  rd.r8(6)};
    raw->time = utc2gpst(epoch2time(ep));
    return 0;
}

int DecodeEcef(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_ss2ecef: len=%d\n", raw->len);
    if (raw->len != 85) {
        trace(2, "ss2 id#21 length error: len=%d\n", raw->len);
        return -1;
    }
    raw->time = gpst2time(rd.u2(12), rd.r8(4));
    return 0;
}

int DecodeEph(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_ss2eph: len=%d\n", raw->len);
    if (raw->len != 79) {
        trace(2, "ss2 id#22 length error: len=%d\n", raw->len);
        return -1;
    }
    int prn = (rd.u1(4) & 0x1F) + 1;
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "ss2 id#22 satellite number error: prn=%d\n", prn);
        return -1;
    }
    if (raw->time.time == 0) {
        trace(2, "ss2 id#22 week number unknown error\n");
        return -1;
    }
    // The message carries only words 3 to 10 of each subframe, so the hand-over word is rebuilt
    // from the receiver time counted in 6 s units. Its 17-bit count fills bytes 3 and 4 and the
    // top bit of byte 5, and the subframe number sits in bits 2 to 4 of byte 5. A count of 100000
    // in subframe 1 gives the bytes 195, 80 and 4.
    uint32_t c = static_cast<uint32_t>(time2gpst(raw->time, nullptr) / 6.0);
    uint8_t sub[90] = {};
    for (int k = 0; k < 3; k++) {
        uint8_t* sf = sub + 30 * k;
        sf[3] = static_cast<uint8_t>(c >> 9);
        sf[4] = static_cast<uint8_t>(c >> 1);
        sf[5] = static_cast<uint8_t>((c << 7) | static_cast<uint32_t>((k + 1) << 2));
        rd.bytes(5 + 24 * k, sf + 6, 24);
    }
    Ephemeris eph{};
    if (!RawLnavEphemeris(sub, &eph)) {
        trace(2, "ss2 id#22 subframe error: prn=%d\n", prn);
        return -1;
    }
    if (!raw->nav.eph) return -1;
    // An unchanged issue of data leaves the stored ephemeris and its reception time as they are
    // and reports nothing new.
    if (eph.iode == raw->nav.eph[sat - 1].iode) return 0;
    eph.sat = static_cast<int16_t>(sat);
    eph.ttr = raw->time;
    raw->nav.eph[sat - 1] = eph;
    raw->ephsat = sat;
    return 2;
}

int DecodeMeas(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_ss2meas: len=%d\n", raw->len);
    int n = rd.u1(6);
    if (raw->len != 11 * n + 17) {
        trace(2, "ss2 id#23 message length error: len=%d\n", raw->len);
        return -1;
    }
    double tow = std::floor(rd.r8(7) * 1000.0 + 0.5) / 1000.0;
    if (raw->time.time == 0) {
        trace(2, "ss2 id#23 message time adjustment error\n");
        return -1;
    }
    int week;
    double ref = time2gpst(raw->time, &week);
    // The message has no week number, so the week comes from the previous time and is moved when
    // the two differ by more than half a week. With a previous 604799 s and a new 1 s the
    // difference is -604798, and the week goes up by one.
    if (tow - ref > 302400.0) {
        week--;
    } else if (tow - ref < -302400.0) {
        week++;
    }
    raw->time = gpst2time(week, tow);
    double m = rd.i1(4) * 1.75e-7;
    raw->phasecommon += m * -1405396.825 + 4.5803 + (m - 1e-6) * -1575420000.0;
    int nobs = 0;
    // Without an observation buffer the room is 0, and the message still updates the time and
    // phasecommon and returns an empty set.
    int room = raw->obs.data ? (raw->obs.capacity < kRawObsMax ? raw->obs.capacity : kRawObsMax) : 0;
    for (int i = 0; i < n && nobs < room; i++) {
        int p = 15 + 11 * i;
        uint8_t sb = rd.u1(p);
        int prn = (sb & 0x1F) + 1;
        // a satellite byte with the SBAS flag names no satellite here
        int sat = (sb & 0x20) ? 0 : satno(SYS_GPS, prn);
        if (!sat) {
            trace(2, "ss2 id#23 satellite number error: prn=%d\n", prn);
            continue;
        }
        uint32_t code = rd.u4(p + 2), carrier = rd.u4(p + 6);
        int slip = rd.u1(p + 10);
        // Both terms are fractions of a second, so a negative difference means that a second
        // boundary lies between them. At a whole second, a code of 1948446720 gives -0.93, which
        // becomes 0.07 s.
        double pr = tow - std::floor(tow) + code / -2095104000.0;
        if (pr < 0.0) pr += 1.0;
        double ph = raw->phaseoffset[sat - 1] + (carrier >> 2) * (1.0 / 1024.0);
        // The carrier count has 30 bits in 1/1024 cycle and wraps at 1048576 cycles. A jump of
        // more than half that span is taken as a wrap and kept in phaseoffset: after 1048570, a
        // count of 4 cycles is stored as 1048580.
        if (ph - raw->phaseprev[sat - 1] > 524288.0) {
            raw->phaseoffset[sat - 1] -= 1048576.0;
            ph -= 1048576.0;
        } else if (ph - raw->phaseprev[sat - 1] < -524288.0) {
            raw->phaseoffset[sat - 1] += 1048576.0;
            ph += 1048576.0;
        }
        raw->phaseprev[sat - 1] = ph;
        ObsData& d = raw->obs.data[nobs++];
        d = ObsData{};
        d.time = raw->time;
        d.sat = static_cast<uint8_t>(sat);
        d.range[0] = pr * kClight;
        d.phase[0] = ph + raw->phasecommon;
        d.snr[0] = rd.u1(p + 1);
        // Bit 0 marks a slip when the slip count has risen since this satellite's last record, and
        // bit 1 copies the lowest carrier bit. The stored count must be replaced after this
        // comparison, not before it.
        d.lli[0] = static_cast<uint8_t>((slip > raw->locktime[sat - 1][0] ? 1 : 0) | (carrier & 1) << 1);
        raw->locktime[sat - 1][0] = slip;
        d.code[0] = kCode1C;
    }
    raw->obs.count = nobs;
    return 1;
}

int DecodeSbas(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_ss2sbas: len=%d\n", raw->len);
    if (raw->len != 54) {
        trace(2, "ss2 id#67 length error: len=%d\n", raw->len);
        return -1;
    }
    int prn = static_cast<int>(rd.u4(16));
    if (prn < 120 || prn > 142) return 0;
    raw->sbasmsg.week = static_cast<int32_t>(rd.u4(4));
    // seconds of week that no integer holds (NaN, out of range) are kept as 0
    double tow = rd.r8(8);
    raw->sbasmsg.tow = tow > -2147483648.0 && tow < 2147483648.0 ? static_cast<int32_t>(tow) : 0;
    raw->sbasmsg.prn = prn;
    rd.bytes(20, raw->sbasmsg.msg, 29);
    return 3;
}

}  // namespace

int input_ss2(RawState* raw, uint8_t data) {
    trace(5, "input_ss2: data=%02x\n", data);
    // A count of 0 means the search for a header is still on; after sync it is the number of bytes
    // held. It returns to 0 before decoding, so a rejected frame also restarts the search.
    if (raw->nbyte <= 0 || raw->nbyte >= kRawBuffBytes) {
        raw->nbyte = SyncWindow(raw->buff, data) ? 3 : 0;
        return 0;
    }
    raw->buff[raw->nbyte++] = data;
    if (raw->nbyte == 4) raw->len = raw->buff[3] + 6;
    if (raw->nbyte < 4 || raw->nbyte < raw->len) return 0;
    raw->nbyte = 0;
    return decode_ss2(raw);
}

int input_ss2f(RawState* raw, FILE* fp) {
    trace(4, "input_ss2f:\n");
    raw->nbyte = 0;
    for (int i = 0;; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        if (SyncWindow(raw->buff, static_cast<uint8_t>(c))) break;
        // Gives control back to the caller after 4096 bytes without a header, so a file of other
        // data cannot hold the loop until its end.
        if (i + 1 >= kSs2FileBound) return 0;
    }
    if (std::fread(raw->buff + 3, 1, 1, fp) < 1) return -2;
    raw->len = raw->buff[3] + 6;
    size_t rest = static_cast<size_t>(raw->buff[3]) + 2;
    if (std::fread(raw->buff + 4, 1, rest, fp) < rest) return -2;
    return decode_ss2(raw);
}

int decode_ss2(RawState* raw) {
    int len = raw->len;
    if (len < 6 || len > 261) return -1;
    // The reader ends before the two checksum bytes, so no message field can be taken from them.
    RawFieldReader rd(raw->buff, len - 2);
    int type = raw->buff[1];
    trace(3, "decode_ss2: type=%2d\n", type);
    uint16_t sum = 0;
    for (int i = 0; i < len - 2; i++) sum = static_cast<uint16_t>(sum + raw->buff[i]);
    if (sum != (raw->buff[len - 2] | raw->buff[len - 1] << 8)) {
        trace(2, "ss2 message checksum error: type=%d len=%d\n", type, len);
        return -1;
    }
    RawMsgType(raw, "SS2 %2d (%4d):", type, len);
    switch (type) {
        case 20:
            return DecodeLlh(raw, rd);
        case 21:
            return DecodeEcef(raw, rd);
        case 22:
            return DecodeEph(raw, rd);
        case 23:
            return DecodeMeas(raw, rd);
        case 67:
            return DecodeSbas(raw, rd);
        default:
            return 0;
    }
}
