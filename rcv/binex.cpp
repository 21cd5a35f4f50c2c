/*
 * Finds BINEX frames in a byte stream or a file, checks them and decodes them into the time and
 * observations of the raw state. input_bnx collects a frame over many calls, with raw->nbyte at 0
 * while it searches for a header, and input_bnxf reads one from a file; both hand the complete
 * frame in raw->buff to decode_bnx. That function checks the parity, then dispatches on the record
 * id. For record 0x7F the epoch is decoded first, because the observations take their time from
 * raw->time. input_bnxf returns -2 at the end of the file.
 */
#include "rcv/binex.h"

#include <cstring>

#include "gnss/gtime.h"
#include "gnss/paths.h"  // tracet
#include "gnss/bits.h"   // rtk_crc16
#include "gnss/satno.h"
#include "rcv/raw_format.h"
#include "runtime/trace.h"

namespace {

constexpr int kFileBound = 4097;
constexpr double kClight = 299792458.0;

bool IsRecordId(uint8_t b) {
    return b <= 0x03 || (b >= 0x7D && b <= 0x7F);
}

GnssTime Gpst0() {
    return gpst2time(0, 0.0);
}

// Observation code tables of record 0x7F-05, by 5-bit signal code; the signal
// codes past a table's last entry have no observation code.
struct CodeTable {
    // A gap is an empty string and the unfilled tail is null; CodeOf turns both into 0.
    const char* names[32];
};
constexpr CodeTable kCodesGps{{"1C", "1C", "1P", "1W", "1Y", "1M", "1X", "1N", "",
                               "",   "2W", "2C", "2D", "2S", "2L", "2X", "2P", "2W",
                               "2Y", "2M", "2N", "",   "",   "5X", "5I", "5Q", "5X"}};
constexpr CodeTable kCodesGlo{
    {"1C", "1C", "1P", "", "", "", "", "", "", "", "2C", "2C", "2P", "3X", "3I", "3Q", "3X"}};
constexpr CodeTable kCodesGal{{"1C", "1A", "1B", "1C", "1X", "1Z", "5X", "5I", "5Q", "5X", "7X", "7I",
                               "7Q", "7X", "8X", "8L", "8Q", "8X", "6X", "6A", "6B", "6C", "6X", "6Z"}};
constexpr CodeTable kCodesSbs{{"1C", "1C", "", "", "", "", "5X", "5I", "5Q", "5X"}};
constexpr CodeTable kCodesCmp{
    {"1X", "1I", "1Q", "1X", "7X", "7I", "7Q", "7X", "6X", "6I", "6Q", "6X", "1X", "1S", "1L", "1X"}};
constexpr CodeTable kCodesQzs{{"1C", "1C", "1S", "1L", "1X", "",   "", "2X", "2S", "2L", "2X",
                               "",   "",   "5X", "5I", "5Q", "5X", "", "",   "6X", "6S", "6L",
                               "6X", "",   "",   "",   "",   "",   "", "",   "1Z"}};

const CodeTable* TableOf(int sys) {
    switch (sys) {
        case SYS_GPS:
            return &kCodesGps;
        case SYS_GLO:
            return &kCodesGlo;
        case SYS_GAL:
            return &kCodesGal;
        case SYS_SBS:
            return &kCodesSbs;
        case SYS_CMP:
            return &kCodesCmp;
        case SYS_QZS:
            return &kCodesQzs;
        default:
            return nullptr;
    }
}

uint8_t CodeOf(const CodeTable* t, int signal) {
    const char* name = t->names[signal & 31];
    if (!name || !name[0]) return 0;
    int f = 0;
    return obs2code(name, &f);
}

constexpr int kSysOf[6] = {SYS_GPS, SYS_GLO, SYS_SBS, SYS_GAL, SYS_CMP, SYS_QZS};

// Bit fields of the message, most significant bit first; a field past the
// message reads 0 and marks the reader past its end.
struct Bits {
    const uint8_t* p;
    int bytes;
    int pos = 0;  // bits read
    bool past = false;
    // A field past the end still advances pos, so one check after a whole group of fields finds
    // the overrun.
    uint32_t u(int len) {
        if (pos + len > bytes * 8) {
            past = true;
            pos += len;
            return 0;
        }
        uint32_t v = 0;
        for (int i = pos; i < pos + len; i++) v = (v << 1) | ((p[i / 8] >> (7 - i % 8)) & 1u);
        pos += len;
        return v;
    }
    int32_t s(int len) {
        uint32_t v = u(len);
        // Extends the sign: the two bits 11 give 3, then 3 | ~3 = -1. A 32-bit field is left out,
        // since a shift by 32 is undefined.
        if (len < 32 && (v & (1u << (len - 1)))) v |= ~((1u << len) - 1);
        return static_cast<int32_t>(v);
    }
};

// Frame lengths from the stored bytes: false while the length field is not complete.
bool FrameLengths(const uint8_t* buff, int stored, int* n, uint32_t* L) {
    *n = BnxUvint(buff + 2, stored - 2, L);
    return *n > 0;
}

// body counts the record id, the length field and the message, but not the sync byte. The split at
// 128 must match the one in decode_bnx, or the two input functions collect the wrong number of
// bytes.
int CheckLen(int body) {
    return body < 128 ? 1 : 2;
}

int Decode00(RawState* raw, const uint8_t* msg, int L) {
    if (L < 7) {
        tracet(2, "binex 0x00 length error: len=%d\n", L);
        return -1;
    }
    uint32_t minutes = (static_cast<uint32_t>(msg[0]) << 24) | (msg[1] << 16) | (msg[2] << 8) | msg[3];
    // msg[4] counts quarter seconds: 6 gives 1.5 s.
    raw->time = timeadd(Gpst0(), minutes * 60.0 + msg[4] * 0.25);
    uint32_t fid = 0;
    BnxUvint(msg + 6, L - 6, &fid);
    RawMsgTypeAdd(raw, " fid=%02X time=%s src=%d", fid, time_str(raw->time, 0), msg[5]);
    if (fid <= 0x22 || fid == 0x7F) tracet(2, "binex 0x00-%02x: not supported message\n", fid);
    return 0;
}

int Decode7f05(RawState* raw, const uint8_t* msg, int L) {
    trace(4, "decode_bnx_7f_05\n");
    raw->obs.count = 0;
    if (!raw->obs.data) return 0;
    // Starts after the seven bytes that Decode7f has read, so L must be at least 7.
    Bits b{msg, L, 7 * 8};
    uint8_t flag = static_cast<uint8_t>(b.u(8));
    if (flag & 0x80) {
        b.u(2);
        b.s(22);
    }
    if (flag & 0x40) {
        int c = static_cast<int>(b.u(8) >> 4);
        for (int i = 0; i < c; i++) b.u(32);
    }
    // Stored as one less than the count, so 0 means one satellite and 63 means 64.
    int nsat = (flag & 0x3F) + 1;
    for (int i = 0; i < nsat; i++) {
        int prn = static_cast<int>(b.u(8));
        uint32_t sb = b.u(8);
        int k = static_cast<int>((sb >> 4) & 7), sysno = static_cast<int>(sb & 15);
        trace(5, "binex 0x7F-05 PRN=%3d SYS=%d NOBS=%d\n", prn, sysno, k);
        int sys = sysno <= 5 ? kSysOf[sysno] : 0;
        int sat = sys ? satno(sys, prn) : 0;
        // An unknown system or satellite gets no table, but its signals are still parsed: nothing
        // gives their length in advance, and the next satellite starts right after them.
        const CodeTable* table = sat ? TableOf(sys) : nullptr;
        trace(5, "decode_bnx_7f_05_obs: sat=%2d nobs=%2d\n", sat, k);
        int freq = -10;
        struct Obs {
            int code;
            int slip;
            double snr, range, phase, doppler;
            uint32_t flags[4];
        } obs[8] = {};
        for (int j = 0; j < k; j++) {
            Obs& o = obs[j];
            uint32_t h = b.u(8);
            o.code = static_cast<int>(h & 31);
            o.slip = (h >> 5) & 1;
            // Up to four flag bytes follow; the low two bits choose the place in flags and the top
            // bit announces another byte.
            if (h & 0x80) {
                for (int m = 0; m < 4; m++) {
                    uint32_t fb = b.u(8);
                    o.flags[fb & 3] = fb & 0x7F;
                    if (!(fb & 0x80)) break;
                }
                // The place bits stay in the stored byte, so flags[2] is nonzero whenever it was
                // sent, even for channel 0. Four bits hold a signed channel: 13 gives -3.
                if (o.flags[2]) {
                    int v = static_cast<int>((o.flags[2] >> 2) & 15);
                    freq = v >= 8 ? v - 16 : v;
                }
            }
            uint32_t f0 = o.flags[0];
            o.snr = b.u(8) * 0.4;
            if (j == 0) {
                o.snr += b.s(2) * 0.1;
                // Only the first signal carries a full range, for instance 343,750,000 * 0.064 =
                // 22,000,000 m, and six more bits fill in the millimetres below 0.064. The others
                // are signed millimetre offsets from it: 20 bits reach about 524 m, 16 bits about
                // 32.8 m.
                o.range = b.u(32) * 0.064;
                o.range += b.u(6) * 0.001;
            } else if (f0 & 0x40) {
                o.snr += b.s(2) * 0.1;
                b.u(2);
                o.range = obs[0].range + b.s(20) * 0.001;
            } else {
                o.range = obs[0].range + b.s(16) * 0.001;
            }
            int32_t ph;
            if (f0 & 0x40) {
                ph = b.s(24);
            } else {
                o.snr += b.s(2) * 0.1;
                ph = b.s(22);
            }
            // Phase comes as a small difference from the range, in metres; the division by the
            // wavelength below turns it into cycles.
            o.phase = o.range + ph * ((f0 & 0x20) ? 0.0001 : 0.00002);
            if (f0 & 0x04) o.doppler = b.s(24) / 256.0;
            int scnt = 0;
            if (f0 & 0x08) scnt = static_cast<int>(b.u((f0 & 0x10) ? 16 : 8));
            trace(5, "(%d) CODE=%2d S=%d F=%02X %02X %02X %02X\n", j + 1, o.code, o.slip, o.flags[0],
                  o.flags[1], o.flags[2], o.flags[3]);
            trace(5, "(%d) P=%13.3f L=%13.3f D=%7.1f SNR=%4.1f SCNT=%2d\n", j + 1, o.range, o.phase,
                  o.doppler, o.snr, scnt);
        }
        // Checked before anything of this satellite is stored, because fields past the end read as
        // 0 and would look like data.
        if (b.past || b.pos > L * 8) {
            tracet(2, "binex 0x7F-05 length error: nsat=%2d len=%d\n", nsat, L - 7);
            trace(2, "binex 0x7F-05 length error: nsat=%2d len=%d\n", nsat, L - 7);
            return -1;
        }
        if (!table) continue;
        ObsData d{};
        d.time = raw->time;
        d.sat = static_cast<uint8_t>(sat);
        int best[3] = {-1, -1, -1}, bestPri[3] = {0, 0, 0};
        uint8_t codes[8] = {};
        for (int j = 0; j < k; j++) {
            codes[j] = CodeOf(table, obs[j].code);
            int slot = codes[j] ? code2index(sat, codes[j]) : 0;
            if (slot < 1 || slot > 3) continue;
            int pri = getcodepri(sys, codes[j], raw->opt);
            // On equal priority the earlier signal keeps the slot.
            if (best[slot - 1] < 0 || pri > bestPri[slot - 1]) {
                best[slot - 1] = j;
                bestPri[slot - 1] = pri;
            }
        }
        for (int s = 0; s < 3; s++) {
            int j = best[s];
            if (j < 0) continue;
            const Obs& o = obs[j];
            double lam = satwavelen(sat, s, codes[j], &raw->nav);
            // A channel sent in the record replaces the wavelength of slots 0 and 1: channel -3
            // gives 1,600.3125 MHz in slot 0. The start value -10 and a decoded -8 fail this test.
            if (sys == SYS_GLO && freq >= -7) {
                if (s == 0) lam = kClight / (1.602e9 + freq * 562500.0);
                if (s == 1) lam = kClight / (1.246e9 + freq * 437500.0);
            }
            d.code[s] = codes[j];
            d.phase[s] = lam > 0.0 ? o.phase / lam : 0.0;
            d.range[s] = o.range;
            d.doppler[s] = static_cast<float>(o.doppler);
            d.lli[s] = o.slip ? 1 : 0;
            // Stored in quarter steps and rounded: 45.2 becomes 181. The clamp comes before the
            // cast, as converting a value outside the byte range is undefined.
            double snr = o.snr * 4.0 + 0.5;
            d.snr[s] = static_cast<uint8_t>(snr < 0.0 ? 0 : snr > 255.0 ? 255 : snr);
        }
        if (raw->obs.count < kRawObsMax) raw->obs.data[raw->obs.count++] = d;
    }
    RawMsgTypeAdd(raw, " nsat=%2d", nsat);
    return raw->obs.count > 0 ? 1 : 0;
}

int Decode7f(RawState* raw, const uint8_t* msg, int L) {
    if (L < 7) {
        tracet(2, "binex 0x7f length error: len=%d\n", L);
        return -1;
    }
    int sub = msg[0];
    uint32_t minutes = (static_cast<uint32_t>(msg[1]) << 24) | (msg[2] << 16) | (msg[3] << 8) | msg[4];
    // Milliseconds within the minute: bytes 75 30 (hex) are 30,000, or 30 s.
    int ms = (msg[5] << 8) | msg[6];
    raw->time = timeadd(Gpst0(), minutes * 60.0 + ms * 0.001);
    RawMsgTypeAdd(raw, " subrec=%02X time%s", sub, time_str(raw->time, 3));
    if (sub <= 4) {
        tracet(2, "binex 0x7f-%02x: not supported message\n", sub);
        return 0;
    }
    if (sub == 5) return Decode7f05(raw, msg, L);
    return 0;
}

}  // namespace

// The first three bytes carry seven bits each, high part first, with the top bit set while more
// follow; a fourth gives all eight. 81 00 (hex) is 128 in two bytes. Returns the bytes used, or 0
// with the value untouched when there are too few. The result stays below 2^29, so callers can add
// to it as an int.
int BnxUvint(const uint8_t* p, int avail, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        if (i >= avail) return 0;
        if (i == 3) {
            *value = (v << 8) | p[i];
            return 4;
        }
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            *value = v;
            return i + 1;
        }
    }
    return 0;
}

int decode_bnx(RawState* raw) {
    uint8_t* buff = raw->buff;
    uint32_t L = 0;
    int n = BnxUvint(buff + 2, 4, &L);
    if (n == 0) return -1;
    // With L = 100, n is 1 and body 102: the message ends at buff[102] and one check byte follows.
    // L = 126 gives body 128 and a two-byte CRC.
    int body = 1 + n + static_cast<int>(L);
    // Must come before the parity check, which reads as far as body says.
    if (body > kBnxMaxBody) return -1;
    trace(5, "decode_bnx: rec=%02x len=%d\n", buff[1], static_cast<int>(L));
    unsigned got, want;
    if (body < 128) {
        uint8_t x = 0;
        for (int i = 1; i <= body; i++) x ^= buff[i];
        got = buff[body + 1];
        want = x;
    } else {
        got = (static_cast<unsigned>(buff[body + 1]) << 8) | buff[body + 2];
        want = rtk_crc16(buff + 1, body);
    }
    if (got != want) {
        trace(2, "binex 0x%02X parity error CS=%X %X\n", buff[1], got, want);
        return -1;
    }
    RawMsgType(raw, "BINEX 0x%02X (%4d)", buff[1], 1 + body);
    const uint8_t* msg = buff + 2 + n;
    int len = static_cast<int>(L);
    switch (buff[1]) {
        case 0x00:
            return Decode00(raw, msg, len);
        case 0x01:
            return decode_bnx_01(raw, msg, len);
        case 0x02:
            trace(2, "binex 0x02: not supported message\n");
            return 0;
        case 0x03:
            trace(2, "binex 0x03: not supported message\n");
            return 0;
        case 0x7D:
            trace(2, "binex 0x7d: not supported message\n");
            return 0;
        case 0x7E:
            trace(2, "binex 0x7e: not supported message\n");
            return 0;
        case 0x7F:
            return Decode7f(raw, msg, len);
        default:
            return 0;
    }
}

int input_bnx(RawState* raw, uint8_t data) {
    trace(5, "input_bnx: data=%02x\n", data);
    uint8_t* buff = raw->buff;
    if (raw->nbyte == 0) {
        buff[0] = buff[1];
        buff[1] = data;
        if (buff[0] == 0xE2 && IsRecordId(data)) raw->nbyte = 2;
        return 0;
    }
    buff[raw->nbyte++] = data;
    // The shortest frame, with an empty message, has four bytes, so this wait does not run into
    // the next frame.
    if (raw->nbyte < 4) return 0;
    int n;
    uint32_t L;
    // The length field is read only once its last byte is in.
    if (!FrameLengths(buff, raw->nbyte, &n, &L)) return 0;
    int body = 1 + n + static_cast<int>(L);
    if (L > static_cast<uint32_t>(kBnxMaxBody) || body > kBnxMaxBody) {
        trace(2, "binex length error: len=%d\n", body);
        raw->nbyte = 0;
        return -1;
    }
    raw->len = 2 + n + static_cast<int>(L);
    if (raw->nbyte < raw->len + CheckLen(body)) return 0;
    // Cleared before decoding, so whatever the result, the next byte starts a new search. buff[1]
    // still holds the record id, which is not 0xE2 and cannot form a header with that byte.
    raw->nbyte = 0;
    return decode_bnx(raw);
}

int input_bnxf(RawState* raw, FILE* fp) {
    trace(4, "input_bnxf\n");
    uint8_t* buff = raw->buff;
    if (raw->nbyte == 0) {
        int i = 0;
        for (;; i++) {
            int c = std::fgetc(fp);
            if (c == EOF) return -2;
            buff[0] = buff[1];
            buff[1] = static_cast<uint8_t>(c);
            if (buff[0] == 0xE2 && IsRecordId(buff[1])) break;
            // Gives up after 4,097 bytes without a header. The last byte stays in buff[1], so a
            // header split between two calls is still found.
            if (i + 1 >= kFileBound) return 0;
        }
        raw->nbyte = 2;
    }
    // Up to the end of the length field one byte at a time, so that a short
    // frame never takes bytes of the next one.
    int n = 0;
    uint32_t L = 0;
    while (n == 0) {
        int c = std::fgetc(fp);
        if (c == EOF) {
            raw->nbyte = 0;
            return -2;
        }
        buff[raw->nbyte++] = static_cast<uint8_t>(c);
        n = BnxUvint(buff + 2, raw->nbyte - 2, &L);
    }
    int body = 1 + n + static_cast<int>(L);
    if (L > static_cast<uint32_t>(kBnxMaxBody) || body > kBnxMaxBody) {
        trace(2, "binex length error: len=%d\n", body);
        raw->nbyte = 0;
        return -1;
    }
    raw->len = 2 + n + static_cast<int>(L);
    // With L = 10 the frame has 13 + 1 bytes, of which three are already read, leaving 11.
    int rest = raw->len + CheckLen(body) - raw->nbyte;
    if (rest > 0 && std::fread(buff + raw->nbyte, 1, rest, fp) < static_cast<size_t>(rest)) {
        raw->nbyte = 0;
        return -2;
    }
    raw->nbyte = 0;
    return decode_bnx(raw);
}
