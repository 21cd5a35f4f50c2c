/*
 * Frames, checks and decodes the receiver's binary messages and builds its command frames. Bytes
 * or file data pass through the shared framing code, driven by kStqSpec, to decode_stq, which
 * tests the checksum and picks a handler by message id. Handlers fill the RawState: a time message
 * sets the epoch that a following raw message relies on, while the extended raw message carries
 * its own. Navigation subframes and strings collect per satellite in subfrm until an ephemeris can
 * be decoded. GLONASS channels arrive in other messages than the strings, so they are kept in
 * nav.geph. In the other direction, gen_stq turns a text command into a frame.
 */
#include "rcv/skytraq.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/paths.h"  // traceb
#include "gnss/satno.h"
#include "nav/bds_subframe.h"
#include "nav/glo_string.h"
#include "rcv/lnav_store.h"
#include "rcv/raw_codes.h"
#include "runtime/trace.h"

namespace {

// Bytes 2 and 3 hold the payload length, high byte first. The 7 added are two sync bytes, the two
// length bytes, the checksum and the closing CR LF: a payload of 15 makes a frame of 22.
int StqFrameLen(const uint8_t* buff) {
    return (buff[2] << 8 | buff[3]) + 7;
}

const RawFrameLayout kStqSpec = {
    .sync = {0xA0, 0xA1},
    .syncLen = 2,
    .headLen = 4,
    .frameLen = StqFrameLen,
    .minLen = 7,
    .maxLen = kRawBuffBytes,
    .trailer = 0,
    .lengthError = "stq message length error: len=%d\n",
    .fileBound = 4097,
};

int StqDecode(RawState* raw) {
    return decode_stq(raw);
}

// Fields of the payload (big-endian); nothing is read past the payload.
RawFieldReader Payload(const RawState* raw) {
    // The limit leaves out the checksum and CR LF, but offsets still count from the start of the
    // frame: the message id is at 4 and the first field at 5.
    return RawFieldReader(raw->buff, raw->len - 3, true);
}

int DecodeGloFreq(RawState* raw) {
    trace(4, "decode_stqgloe: len=%d\n", raw->len);
    if (raw->len < 50) {
        trace(2, "stq glo string length error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Payload(raw);
    int prn = rd.u1(5);
    int sat = satno(SYS_GLO, prn);
    if (!sat || !raw->nav.geph) {
        trace(2, "stq gloe string satellite number error: prn=%d\n", prn);
        return -1;
    }
    // Only the channel is updated, so 0 is returned and no new ephemeris is announced.
    // DecodeGloString later copies this value into the ephemeris it builds.
    raw->nav.geph[prn - 1].frequency = rd.i1(6);
    return 0;
}

int DecodeAck(RawState* raw, bool ack) {
    trace(4, ack ? "decode_stqack: len=%d\n" : "decode_stqnack: len=%d\n", raw->len);
    if (raw->len < 9) {
        trace(2, ack ? "stq ack length error: len=%d\n" : "stq nack length error: len=%d\n", raw->len);
        return -1;
    }
    RawMsgType(raw, ack ? "SKYTRAQ ACK   (%4d): msg=0x%02X" : "SKYTRAQ NACK  (%4d): msg=0x%02X", raw->len,
               raw->buff[5]);
    return 0;
}

// The time fields reach offset 11: a message shorter than 15 bytes is refused.
int DecodeTime(RawState* raw) {
    trace(4, "decode_stqtime: len=%d\n", raw->len);
    if (raw->len < 15) {
        trace(2, "stq time length error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Payload(raw);
    // The issue number is remembered because DecodeRaw accepts measurements only when theirs is
    // equal; that ties them to the time set here.
    raw->iod = rd.u1(5);
    int week = rd.u2(6);
    uint32_t tow = rd.u4(8);
    raw->time = gpst2time(week, tow * 0.001);
    RawMsgType(raw, "SKYTRAQ EPOCH (%4d): iod=%d week=%d tow=%.3f", raw->len, raw->iod, week,
               static_cast<double>(tow));
    return 0;
}

// One measurement in the form both raw messages share. StoreMeas reads the flags as bit 0 range
// valid, bit 1 Doppler valid, bit 2 phase valid and bit 3 cycle slip.
struct StqMeas {
    int sys, prn, cn0, flags;
    double pr, cp, dop;
};

// One measurement block into the next observation; false when none was made.
bool StoreMeas(RawState* raw, const StqMeas& m, int n) {
    int sat = satno(m.sys, m.prn);
    if (!sat) {
        trace(2, "stq raw satellite number error: sys=%d prn=%d\n", m.sys, m.prn);
        return false;
    }
    // n is the place to fill, and the caller advances it only on true, so refused satellites leave
    // no gap in the list.
    if (!raw->obs.data || n >= raw->obs.capacity) return false;
    ObsData& d = raw->obs.data[n];
    d = ObsData{};
    d.time = raw->time;
    d.sat = static_cast<uint8_t>(sat);
    d.range[0] = (m.flags & 1) ? m.pr : 0.0;
    double cp = (m.flags & 4) ? m.cp : 0.0;
    // Folds the phase into -1e9 up to, but not including, 1e9 by taking away whole multiples of
    // 2e9 cycles. For 2.5e9 the floor gives 1 and 0.5e9 remains. The fraction of a cycle is kept,
    // and 0.0, which stands for no phase, is skipped.
    if (cp != 0.0) cp -= std::floor((cp + 1e9) / 2e9) * 2e9;
    if (RawHasOpt(raw, "-INVCP")) cp = -cp;
    d.phase[0] = cp;
    d.doppler[0] = (m.flags & 2) ? static_cast<float>(m.dop) : 0.0f;
    // The signal strength is stored in quarter units: 45 becomes 180.
    d.snr[0] = static_cast<uint8_t>(m.cn0 * 4);
    d.lli[0] = cp != 0.0 ? static_cast<uint8_t>((m.flags >> 3) & 1) : 0;
    d.code[0] = m.sys == SYS_CMP ? kCode1I : kCode1C;
    raw->locktime[sat - 1][0] = cp == 0.0 ? ((m.flags >> 3) & 1) : 0.0;
    return true;
}

int DecodeRaw(RawState* raw) {
    trace(4, "decode_stqraw: len=%d\n", raw->len);
    RawFieldReader rd = Payload(raw);
    int iod = rd.u1(5), nsat = rd.u1(6);
    RawMsgType(raw, "SKYTRAQ RAW   (%4d): nsat=%d", raw->len, nsat);
    // This message has no time of its own. Without the matching time message the observations
    // would be stamped with another epoch, so they are refused.
    if (iod != raw->iod) {
        trace(2, "stq raw iod error: iod=%d %d\n", iod, raw->iod);
        return -1;
    }
    if (raw->len < 8 + 23 * nsat) {
        trace(2, "stq raw length error: len=%d nsat=%d\n", raw->len, nsat);
        return -1;
    }
    int n = 0;
    for (int i = 0; i < nsat && i < kRawObsMax; i++) {
        // Each block takes 23 bytes and the first begins at offset 7, after the issue number and
        // the satellite count.
        int p = 7 + 23 * i;
        int prn = rd.u1(p);
        StqMeas m{};
        if (prn >= 1 && prn <= 32) {
            m.sys = SYS_GPS, m.prn = prn;
        } else if (prn >= 65 && prn <= 91) {
            // GLONASS satellites are numbered from 65 in this message, so 70 is slot 6.
            m.sys = SYS_GLO, m.prn = prn - 64;
        } else if (prn >= 193 && prn <= 202) {
            m.sys = SYS_QZS, m.prn = prn;
        } else if (prn >= 201) {
            m.sys = SYS_CMP, m.prn = prn - 200;
        } else {
            trace(2, "stq raw satellite number error: prn=%d\n", prn);
            continue;
        }
        m.cn0 = rd.u1(p + 1);
        m.pr = rd.r8(p + 2);
        m.cp = rd.r8(p + 10);
        m.dop = rd.r4(p + 18);
        m.flags = rd.u1(p + 22);
        if (StoreMeas(raw, m, n)) n++;
    }
    raw->obs.count = n;
    return n > 0 ? 1 : 0;
}

int DecodeRawx(RawState* raw) {
    trace(4, "decode_stqraw: len=%d\n", raw->len);
    RawFieldReader rd = Payload(raw);
    int nsat = rd.u1(17);
    RawMsgType(raw, "SKYTRAQ RAWX  (%4d): nsat=%2d", raw->len, nsat);
    // The count is tested against the frame length before iod and time are changed, so a refused
    // message leaves the current epoch as it was.
    if (raw->len < 19 + 31 * nsat) {
        trace(2, "stq raw length error: len=%d nsat=%d\n", raw->len, nsat);
        return -1;
    }
    raw->iod = rd.u1(6);
    raw->time = gpst2time(rd.u2(7), rd.u4(9) * 0.001);
    static constexpr int kSys[6] = {SYS_GPS, SYS_SBS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP};
    int n = 0;
    for (int i = 0; i < nsat && i < kRawObsMax; i++) {
        int p = 18 + 31 * i;
        int type = rd.u1(p) & 0xF;
        // The type comes from four bits and can reach 15, while kSys has six entries; this test
        // keeps the index within the table.
        if (type > 5) {
            trace(2, "stq rawx gnss type error: type=%d\n", type);
            continue;
        }
        StqMeas m{};
        m.sys = kSys[type];
        m.prn = rd.u1(p + 1);
        m.cn0 = rd.u1(p + 3);
        m.pr = rd.r8(p + 4);
        m.cp = rd.r8(p + 12);
        m.dop = rd.r4(p + 20);
        m.flags = rd.u1(p + 28);
        // geph is indexed with the satellite number as sent, so the number must pass both satno
        // and the kNSatGlo limit first. The low four bits hold the channel with 7 added: 0 is
        // channel -7, 7 is 0 and 13 is 6.
        if (m.sys == SYS_GLO && satno(SYS_GLO, m.prn) && raw->nav.geph && m.prn <= kNSatGlo) {
            raw->nav.geph[m.prn - 1].frequency = (rd.u1(p + 2) & 0xF) - 7;
        }
        if (StoreMeas(raw, m, n)) n++;
    }
    raw->obs.count = n;
    return n > 0 ? 1 : 0;
}

int DecodeGpsSubframe(RawState* raw) {
    trace(4, "decode_stqgps: len=%d\n", raw->len);
    if (raw->len < 40) {
        trace(2, "stq gps/qzss subframe length error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Payload(raw);
    int prn = rd.u1(5);
    uint8_t sf[30];
    rd.bytes(7, sf, 30);
    // The subframe number occupies bits 43 to 45 of the parity-free subframe. Byte 5 starts at bit
    // 40, so a shift by two brings those three bits to the bottom.
    int id = (sf[5] >> 2) & 7;
    RawMsgType(raw, "SKYTRAQ GPSSF (%4d): prn=%2d id=%d", raw->len, prn, id);
    int sat = satno(prn >= 193 && prn <= 202 ? SYS_QZS : SYS_GPS, prn);
    if (!sat) {
        trace(2, "stq gps/qzss subframe satellite number error: prn=%d\n", prn);
        return -1;
    }
    trace(4, "save_subfrm: sat=%2d\n", sat);
    if (sf[0] != 0x8B) {
        trace(2, "stq subframe preamble error: 0x%02X\n", sf[0]);
        return 0;
    }
    if (id < 1 || id > 5) {
        trace(2, "stq subframe id error: id=%d\n", id);
        return 0;
    }
    std::memcpy(raw->subfrm[sat - 1] + 30 * (id - 1), sf, 30);
    return RawLnavDecode(raw, sat, id);
}

int DecodeGloString(RawState* raw) {
    trace(4, "decode_stqglo: len=%d\n", raw->len);
    if (raw->len < 19) {
        trace(2, "stq glo string length error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Payload(raw);
    int prn = rd.u1(5) - 64, m = rd.u1(6);
    RawMsgType(raw, "SKYTRAQ GLSTR (%4d): prn=%2d no=%d", raw->len, prn, m);
    int sat = satno(SYS_GLO, prn);
    if (!sat || !raw->nav.geph) {
        trace(2, "stq glo string satellite number error: prn=%d\n", prn);
        return -1;
    }
    if (m < 1 || m > 4) return 0;
    uint8_t* s = raw->subfrm[sat - 1] + 10 * (m - 1);
    // The message sends the string number apart from the data, so the string is put together
    // again: bits 1 to 4 take the number and nine bytes follow from bit 5. Decoding waits until
    // string 4 has come in.
    setbitu(s, 1, 4, static_cast<uint32_t>(m));
    for (int i = 0; i < 9; i++) setbitu(s, 5 + 8 * i, 8, rd.u1(7 + i));
    if (m < 4) return 0;
    GloEphemeris geph{};
    geph.tof = raw->time;
    if (!decode_glostr(raw->subfrm[sat - 1], &geph) || geph.sat != sat) return 0;
    const GloEphemeris& old = raw->nav.geph[prn - 1];
    // The strings give no frequency channel; it is carried over from the stored entry, since the
    // store would otherwise replace a known channel with zero.
    geph.frequency = old.frequency;
    return RawStoreGeph(raw, geph, prn, geph.iode == old.iode);
}

}  // namespace

// Both BeiDou message ids lead here, and the satellite number, not the id, decides the layout.
// Satellites 6 to 58 are read as D1, complete with subframe 3; the others as D2, whose ephemeris
// is spread over ten pages of subframe 1.
int decode_stqbds(RawState* raw) {
    trace(4, "decode_stqbds: len=%d\n", raw->len);
    if (raw->len < 38) {
        trace(2, "stq bds subframe length error: len=%d\n", raw->len);
        return -1;
    }
    RawFieldReader rd = Payload(raw);
    int prn = rd.u1(5) - 200, id = rd.u1(6);
    RawMsgType(raw, "SKYTRAQ BDSSF (%4d): prn=%2d id=%d", raw->len, prn, id);
    int sat = satno(SYS_CMP, prn);
    if (!sat) {
        trace(2, "stq bds subframe satellite number error: prn=%d\n", prn);
        return -1;
    }
    if (id < 1 || id > 5) {
        trace(2, "stq bds subframe id error: prn=%2d\n", prn);
        return -1;
    }
    uint8_t data[28];
    rd.bytes(7, data, 28);
    uint32_t words[10];
    // The 28 bytes hold 26 data bits of the first word and 22 of each of the nine others, 224 in
    // all. Shifting by 4 and 8 leaves zeros where the parity stood and restores the 30-bit words
    // that the decoders expect. Ten words are 300 bits, hence the 38 bytes per subframe or page.
    words[0] = getbitu(data, 0, 26) << 4;
    for (int k = 1; k < 10; k++) words[k] = getbitu(data, 26 + 22 * (k - 1), 22) << 8;
    uint8_t* row = raw->subfrm[sat - 1];
    Ephemeris eph{};
    int ok;
    if (prn >= 6 && prn <= 58) {
        for (int k = 0; k < 10; k++) setbitu(row + 38 * (id - 1), 30 * k, 30, words[k]);
        if (id != 3) return 0;
        ok = decode_bds_d1(row, &eph, nullptr);
    } else {
        if (id != 1) return 0;
        // The page number lies at bit 42 of the full subframe; the four parity bits missing from
        // the first word move it to 38.
        int pgn = static_cast<int>(getbitu(data, 38, 4));
        if (pgn < 1 || pgn > 10) {
            trace(2, "stq bds subframe page number error: prn=%2d pgn=%d\n", prn, pgn);
            return -1;
        }
        for (int k = 0; k < 10; k++) setbitu(row + 38 * (pgn - 1), 30 * k, 30, words[k]);
        if (pgn != 10) return 0;
        ok = decode_bds_d2(row, &eph, nullptr);
    }
    if (!ok) return 0;
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same = timediff(eph.toe, old.toe) == 0.0 && eph.iode == old.iode && eph.iodc == old.iodc;
    eph.sat = static_cast<int16_t>(sat);
    return RawStoreEph(raw, eph, same);
}

int input_stq(RawState* raw, uint8_t data) {
    trace(5, "input_stq: data=%02x\n", data);
    return RawInputByte(raw, data, kStqSpec, StqDecode);
}

int input_stqf(RawState* raw, FILE* fp) {
    trace(4, "input_stqf:\n");
    return RawInputFile(raw, fp, kStqSpec, StqDecode);
}

int decode_stq(RawState* raw) {
    int len = raw->len;
    if (len < 7 || len > kRawBuffBytes) return -1;
    const uint8_t* p = raw->buff;
    int type = p[4];
    trace(3, "decode_stq: type=%02x len=%d\n", type, len);
    uint8_t cs = 0;
    // The checksum is the XOR of the payload bytes, from the message id up to the byte before the
    // checksum.
    for (int i = 4; i < len - 3; i++) cs ^= p[i];
    if (cs != p[len - 3] || p[len - 2] != 0x0D || p[len - 1] != 0x0A) {
        trace(2, "stq checksum error: type=%02X cs=%02X tail=%02X%02X%02X\n", type, cs, p[len - 3],
              p[len - 2], p[len - 1]);
        return -1;
    }
    RawMsgType(raw, "SKYTRAQ 0x%02X  (%4d):", type, len);
    // With an empty payload byte 4 is the checksum, not an id, so type must not reach the switch.
    if (len < 8) return 0;  // no message id
    switch (type) {
        case 0x5C:
            return DecodeGloFreq(raw);
        case 0x83:
            return DecodeAck(raw, true);
        case 0x84:
            return DecodeAck(raw, false);
        case 0xDC:
            return DecodeTime(raw);
        case 0xDD:
            return DecodeRaw(raw);
        case 0xE0:
            return DecodeGpsSubframe(raw);
        case 0xE1:
            return DecodeGloString(raw);
        case 0xE2:
        case 0xE3:
            return decode_stqbds(raw);
        case 0xE5:
            return DecodeRawx(raw);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

struct StqCommand {
    const char* name;
    uint8_t id;
    int len;     // payload length, id included
    int values;  // values after the id
    bool rate;   // first value a rate code
};

// Where len - 1 exceeds values, the rest of the payload is sent as zeros: RESTART has one value
// and 13 zero bytes.
constexpr StqCommand kStqCommands[] = {
    {.name = "RESTART", .id = 0x01, .len = 15, .values = 1, .rate = false},
    {.name = "CFG-SERI", .id = 0x05, .len = 4, .values = 3, .rate = false},
    {.name = "CFG-FMT", .id = 0x09, .len = 3, .values = 2, .rate = false},
    {.name = "CFG-RATE", .id = 0x12, .len = 8, .values = 7, .rate = true},
    {.name = "CFG-BIN", .id = 0x1E, .len = 9, .values = 8, .rate = true},
    {.name = "GET-GLOEPH", .id = 0x5B, .len = 2, .values = 1, .rate = false},
};

// A rate name gives its place in the list, so 4Hz is 2. Other text is read as a decimal number,
// and text without digits gives 0, the same code as 1Hz.
int RateCode(const char* s) {
    static const char* const kRates[] = {"1Hz", "2Hz", "4Hz", "5Hz", "10Hz", "20Hz"};
    for (int i = 0; i < 6; i++) {
        if (std::strcmp(s, kRates[i]) == 0) return i;
    }
    return static_cast<int>(std::strtol(s, nullptr, 10));
}

}  // namespace

int gen_stq(const char* msg, uint8_t* buff) {
    trace(4, "gen_stq: msg=%s\n", msg);
    char work[1024];
    // strtok_r writes into the string it splits, so it works on a copy; text beyond 1023
    // characters is cut off.
    std::snprintf(work, sizeof work, "%s", msg);
    char* args[32];
    int narg = 0;
    char* save = nullptr;
    for (char* p = strtok_r(work, " ", &save); p && narg < 32; p = strtok_r(nullptr, " ", &save))
        args[narg++] = p;
    if (narg < 1) return 0;
    const StqCommand* c = nullptr;
    for (const StqCommand& k : kStqCommands) {
        if (std::strcmp(args[0], k.name) == 0) {
            c = &k;
            break;
        }
    }
    if (!c) return 0;
    RawFieldWriter w(buff, 32, true);
    w.u1(0, 0xA0);
    w.u1(1, 0xA1);
    w.u2(2, static_cast<uint32_t>(c->len));
    w.u1(4, c->id);
    w.zero(5, c->len - 1);
    // Each value takes one byte after the id, of which only the low eight bits are sent. Values
    // missing from the text become 0, and surplus ones are ignored.
    for (int k = 1; k <= c->values; k++) {
        int v = 0;
        if (k < narg)
            v = (k == 1 && c->rate) ? RateCode(args[k]) : static_cast<int>(std::strtol(args[k], nullptr, 10));
        w.u1(4 + k, static_cast<uint32_t>(v) & 0xFF);
    }
    uint8_t cs = 0;
    // The sum is taken from buff itself, so it has to follow the last payload write. For CFG-FMT 1
    // 0 the payload is 09 01 00, the checksum 08 and the frame 10 bytes long.
    for (int i = 4; i < 4 + c->len; i++) cs ^= buff[i];
    w.u1(4 + c->len, cs);
    w.u1(5 + c->len, 0x0D);
    w.u1(6 + c->len, 0x0A);
    trace(4, "gen_stq: buff=\n");
    traceb(4, buff, c->len + 7);
    return w.ok() ? c->len + 7 : 0;
}
