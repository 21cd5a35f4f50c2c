/*
 * Assembles frames from a byte stream in raw->buff and decodes them into a RawState. input_kavex
 * appends one byte per call, takes the whole length from the first four bytes, tests the trailer
 * and, for types 17 to 20, the CRC, then calls the decoder for the frame's type. Between calls
 * nbyte counts the buffered bytes, len is the whole frame length (0 while unknown) and kavexHeld
 * the bytes still lent to the caller. When a header, trailer or CRC fails, reset_input searches
 * the bytes already held for the next plausible start. The observation decoders set raw->time
 * before they read a record, because time tags and lock times depend on it.
 */
#include "rcv/kavex_frame.h"

#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/eph_slip.h"
#include "nav/glo_string.h"
#include "rcv/kavex.h"
#include "rcv/rawobs.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr int kFrameExtra = 6;       // CRC and trailer after the L bytes
constexpr int kEpochHeadBits = 105;  // frame header (32) and epoch header (73)
// The field widths of ReadPacked, with one unread bit at offset 25, add up to this size.
constexpr int kRecordBits = 268;
constexpr int kTypeMax = 23;
constexpr uint8_t kCode2X = 18, kCode2W = 20, kCode1C = 1;
constexpr int kNavMessageBytes = 52;  // a tracking channel's navigation message

// The length field is big-endian and already counts the four header bytes, so only the six closing
// bytes are added: 00 64 gives 100 + 6 = 106.
int FrameLength(const uint8_t* p) {
    return (p[2] << 8 | p[3]) + kFrameExtra;
}

// A frame header that cannot start a frame: a type above 23, a whole length
// above 32,768 or a length field shorter than the header itself.
bool BadHeader(const uint8_t* p) {
    const int L = p[2] << 8 | p[3];
    // L = 32762 makes a frame of exactly 32768 bytes and still passes; 32763 is refused.
    return p[1] > kTypeMax || L + kFrameExtra > kKavexMaxFrame || L < 4;
}

// The caller must hold all len bytes. A header that passed BadHeader gives a len of at least 10,
// so both indexes lie inside the frame.
bool GoodTrailer(const uint8_t* frame, int len) {
    return frame[len - 2] == 0x00 && frame[len - 1] == 0xFF;
}

// Drops the first k bytes and re-synchronises on what follows (the buffer is
// emptied when nothing follows).
void Consume(RawState* raw, int k) {
    // Cleared on both paths, or the next input_kavex call would drop the same bytes twice.
    raw->kavexHeld = 0;
    if (k >= raw->nbyte) {
        raw->nbyte = raw->len = 0;
        return;
    }
    // Keep the last byte of the frame in front, so that reset_input (which
    // looks from position 1) sees the first byte after the frame.
    const int rest = raw->nbyte - k + 1;
    // k must be at least 1, as the copy starts at k - 1. With 12 bytes held and k = 10, rest is 3
    // and bytes 9 to 11 land at 0 to 2; the ranges may overlap, hence memmove.
    std::memmove(raw->buff, raw->buff + k - 1, static_cast<size_t>(rest));
    raw->nbyte = rest;
    raw->len = 0;
    // The result is not needed: a frame found complete here stays buffered with its len set, and
    // the next input_kavex call decodes it after appending its byte.
    reset_input(raw, rest);
}

// The fields take 13 + 20 + 14 + 14 + 8 + 4 = 73 bits in this order. A status below 2 makes both
// epoch decoders refuse the records.
struct Epoch {
    uint32_t week, second, fraction, variant, n, status;
};

// Bit offsets count from the first byte of the frame, so the caller must have checked that
// kEpochHeadBits lie within it.
Epoch ReadEpoch(const uint8_t* frame) {
    Epoch e;
    e.week = getbitu(frame, 32, 13);
    e.second = getbitu(frame, 45, 20);
    e.fraction = getbitu(frame, 65, 14);
    e.variant = getbitu(frame, 79, 14);
    e.n = getbitu(frame, 93, 8);
    e.status = getbitu(frame, 101, 4);
    return e;
}

// Epoch time and the new-epoch test.
double SetEpoch(RawState* raw, const Epoch& e) {
    // fraction counts steps of 0.1 ms, so 5000 gives rx = 0.5 s. This part, without the whole
    // seconds, is returned because DecodeType20Record subtracts the transmit time from it.
    const double rx = e.fraction * 1e-4;
    raw->time = bdt2gpst(bdt2time(static_cast<int>(e.week), e.second + rx));
    raw->flag = static_cast<int32_t>(e.status);
    ObsSet& obs = raw->obs;
    // A frame with the epoch time already held adds to the set, while another time starts the set
    // anew. raw->time must therefore be assigned before this test.
    if (obs.count > 0 && std::fabs(timediff(obs.data[0].time, raw->time)) > 1e-9) obs.count = 0;
    return rx;
}

// Zero is kept as zero, since its logarithm is not finite; v = 100 gives 10 * log10(10000) = 40.
double CnrOf(uint32_t v) {
    return v ? 10.0 * std::log10(100.0 * v) : 0.0;
}

// Fields as they stand in the frame, still unscaled. Only lock, carrierWhole and doppler are read
// with their sign.
struct PackedRecord {
    int32_t channel, prn, type, lock;
    uint32_t cnr, codeFrac, chips, msLo, msHi, carrierFrac;
    int32_t carrierWhole, doppler;
    uint32_t aux;
    uint16_t flags;
};

// pos is a bit offset, and records are not byte aligned: the first starts at bit 105, the second
// at 373. The caller must have checked that pos + kRecordBits lies within the frame.
PackedRecord ReadPacked(const uint8_t* frame, int pos) {
    PackedRecord r;
    r.channel = static_cast<int32_t>(getbitu(frame, pos, 9));
    r.prn = static_cast<int32_t>(getbitu(frame, pos + 9, 8));
    r.type = static_cast<int32_t>(getbitu(frame, pos + 17, 8));
    r.lock = getbits(frame, pos + 26, 16);
    r.cnr = getbitu(frame, pos + 42, 32);
    r.codeFrac = getbitu(frame, pos + 74, 16);
    r.chips = getbitu(frame, pos + 90, 18);
    r.msLo = getbitu(frame, pos + 108, 12);
    r.msHi = getbitu(frame, pos + 120, 20);
    r.carrierFrac = getbitu(frame, pos + 140, 16);
    r.carrierWhole = getbits(frame, pos + 156, 32);
    r.doppler = getbits(frame, pos + 188, 32);
    r.aux = getbitu(frame, pos + 220, 32);
    r.flags = static_cast<uint16_t>(getbitu(frame, pos + 252, 16));
    return r;
}

// Matches anywhere in the option text, so a longer option that contains flag counts as well.
bool HasOpt(const RawState* raw, const char* flag) {
    return std::strstr(raw->opt, flag) != nullptr;
}

// The slot of a signal type in the older packed epoch.
int Type20Slot(int type) {
    switch (type) {
        case 0:
        case 13:
        case 3:
        case 17:
        case 4:
        case 10:
        case 15:
            return 0;
        case 1:
        case 14:
        case 16:
        case 5:
        case 7:
        case 6:
        case 11:
            return 1;
        case 2:
        case 9:
        case 12:
            return 2;
        default:
            // DecodeType20Record drops a record whose type has no slot here; the slot indexes the
            // per-signal arrays of ObsData and RawState, so -1 must not get through.
            return -1;
    }
}

// One record of a type-20 frame.
void DecodeType20Record(RawState* raw, const PackedRecord& r, double rx) {
    const RawSignalType* st = RawSignalTypeOf(r.type);
    const int slot = Type20Slot(r.type);
    if (!st || slot < 0) return;
    int prn = r.prn;
    // QZSS shares the GPS signal types and is told apart by its number: 193 becomes SYS_QZS, 32
    // stays SYS_GPS.
    const int sys = st->sys == SYS_GPS ? (prn > 192 ? SYS_QZS : SYS_GPS) : st->sys;
    int k = 0;
    if (sys == SYS_GLO) {  // the PRN field holds the slot
        const NavData& nav = raw->nav;
        // A missing table counts as empty, and ng is capped at kNGephRaw so that the search stays
        // inside the array.
        const int n = nav.geph ? (nav.ng < kNGephRaw ? nav.ng : kNGephRaw) : 0;
        const int sat = satno(SYS_GLO, prn);
        bool found = false;
        for (int i = 0; i < n && !found; i++) {
            if (sat && nav.geph[i].sat == sat && std::fabs(timediff(nav.geph[i].toe, raw->time)) < 1800.0) {
                k = nav.geph[i].frequency;
                found = true;
            }
        }
        // The frequency channel comes from an ephemeris whose toe is less than 1800 s from the
        // epoch. Without one the record is dropped instead of being stored with channel 0.
        if (!found) return;
    }
    const int sat = satno(sys, prn);
    if (!sat) return;
    if (sys == SYS_GPS && slot == 0 && HasOpt(raw, "-GL1P")) return;
    if (sys == SYS_GPS && slot == 1 && HasOpt(raw, "-GL2X") && st->code != kCode2X) return;
    // S takes bits 8 to 12 of flags and decides how much of the record is used: above 10 the
    // range, from 14 also phase and Doppler. flags 0x0B00 gives 11, so the range is kept and phase
    // and Doppler stay 0.
    const int S = (r.flags >> 8) & 0x1F;
    const double tx = AlgCalcSatTimeOld(r.type, prn, r.msHi, r.msLo, r.chips, r.codeFrac);
    const double tau = rx - tx;
    const double p = S > 10 ? tau * kClight : 0.0;
    double v = 0.0;
    float d = 0.0f;
    if (S >= 14) {
        // carrierFrac counts 1/65536 cycle. The remainder keeps the sign of carrierWhole: 8388610
        // leaves 2, and with carrierFrac 32768 v becomes 2.5 cycles.
        v = r.carrierFrac / 65536.0 + static_cast<double>(r.carrierWhole % (1 << 23));
        // The factor equals 1e8 / 2^33, the scale decode_rawobsCrc uses for variant 0.
        d = static_cast<float>(0.011641532182693481 * r.doppler);
    }
    const int m = slot;
    double lt = 0.0;
    GnssTime& last = raw->obstime[sat - 1][m];
    // Lock time grows by the time since this satellite and slot were last seen: 12 s held and 1 s
    // passed give 13. An all-zero last means not seen yet and gives 0. last refers to the stored
    // entry, so it may be overwritten only after this line.
    if (last.time != 0 || last.sec != 0.0) lt = timediff(raw->time, last) + raw->locktime[sat - 1][m];
    last = raw->time;
    raw->locktime[sat - 1][m] = lt;
    raw->halfcyc[sat - 1][m] = 0;

    ObsData* e = RawObs_Entry(raw->obs, raw->time, sat);
    // Without an entry the record is dropped, though its lock time has already been carried
    // forward.
    if (!e) return;
    const int i = slot;
    e->receiver = 1;
    e->gloChannel = static_cast<int8_t>(k);
    e->phase[i] = -v;
    e->range[i] = p;
    e->doppler[i] = d;
    const double h = CnrOf(r.cnr);
    // Stored in quarter units, rounded: 45.3 gives 181.7 and is stored as 181. The cap at 255
    // keeps a large value from wrapping in the byte.
    e->snr[i] = static_cast<uint8_t>(h * 4.0 + 0.5 > 255.0 ? 255 : h * 4.0 + 0.5);
    // Bit 0 is set when the low byte of lock is not zero, bit 1 when bit 4 of aux is clear: lock 1
    // with aux 0 gives 3, lock 0x0100 with aux 0x10 gives 0.
    e->lli[i] = static_cast<uint8_t>(((r.lock & 0xFF) != 0 ? 1 : 0) | ((r.aux & 0x10) ? 0 : 2));
    e->trackByteA[i] = static_cast<uint8_t>((static_cast<uint32_t>(r.lock) >> 8) & 0xFF);
    e->code[i] = st->code;
    e->lockTime[i] = static_cast<float>(lt);
    e->trackStatus[i] = GetChStat((r.flags >> 8) & 0xFF, r.channel, r.type, prn, 0);
    // v is 0 when S was below 14, so a missing phase does not turn into a quarter cycle.
    if (v != 0.0) {
        if (st->code == kCode2X) e->phase[i] += 0.25;  // the phase is stored negated: -0.25 cycle
        // Bit 1 of the 2W signal is replaced by that of 1C in slot 0, for example 3 with a 1C
        // value of 1 becomes 1. This takes effect only when the 1C record of the satellite was
        // decoded before this one.
        if (st->code == kCode2W && i == 1 && e->code[0] == kCode1C) {
            e->lli[1] = static_cast<uint8_t>((e->lli[1] & ~2) | (e->lli[0] & 2));
        }
    }
}

int DecodeType20(RawState* raw, const uint8_t* frame, int length) {
    if (length * 8 < kEpochHeadBits) return -1;
    const Epoch e = ReadEpoch(frame);
    const double rx = SetEpoch(raw, e);
    // The test follows SetEpoch, so a refused epoch still moves raw->time and may empty the
    // observation set.
    if (e.status < 2) return -1;
    if (raw->outtype) RawObs_AppendNobs(raw, static_cast<int>(e.n));
    // Tested before any record is read: 10 records need 2680 + 105 = 2785 bits, so length must be
    // at least 349 bytes.
    if (static_cast<long>(kRecordBits) * e.n + kEpochHeadBits > 8L * length) {
        trace(2, "kavex rawobs length error: len=%d nobs=%d\n", length, static_cast<int>(e.n));
        return -1;
    }
    for (uint32_t j = 0; j < e.n; j++) {
        const PackedRecord r = ReadPacked(frame, kEpochHeadBits + kRecordBits * static_cast<int>(j));
        // An empty place still takes its 268 bits, which is why the offset follows j and not the
        // number of decoded records.
        if (r.prn == 0) continue;
        DecodeType20Record(raw, r, rx);
    }
    check_lockt(raw, &raw->obs);
    return 1;
}

// ---- Navigation frames ----------------------------------------------------------

uint32_t WordAt(const uint8_t* p) {  // least significant byte first
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // reach a sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Types 16 and 19: the payload is a tracking channel's 52-byte message, which the
// message dispatch reads from offset 4 of the buffer.  A shorter payload would
// have it read whatever the buffer held after the frame.
int DecodeNavMessage(RawState* raw, int L) {
    if (L - 4 < kNavMessageBytes) {
        trace(2, "kavex nav message length error: len=%d\n", L + kFrameExtra);
        return -1;
    }
    return decode_rawmsg(raw, nullptr);
}

// String 4 completes a GLONASS ephemeris from the strings collected for the
// frame; its frequency channel is the one the slot table gives the slot.
int NavGloString(RawState* raw, int sat, int slotOfMsg, const uint32_t* w) {
    if (KavexNav_GloString(raw, sat, w) != 4) return 0;
    GloEphemeris geph;
    clearGloEphemeris(&geph);
    geph.tof = raw->time;
    if (!decode_glostr(raw->subfrm[sat - 1], &geph)) return 0;
    int slot = 0;
    // The slot taken from the decoded satellite becomes the index into geph, so it is bounded here
    // and tested against ngmax below.
    if (satsys(geph.sat, &slot) != SYS_GLO || slot < 1 || slot > kNSatGlo) return 0;
    if (!raw->nav.geph || raw->nav.ngmax < slot) return 0;
    geph.frequency = GlonassGetFrqK(slotOfMsg);
    GloEphemeris* held = &raw->nav.geph[slot - 1];
    // An ephemeris with the iode already held is not reported again unless "-EPHALL" is set; a
    // held sat of 0 marks a place not filled yet.
    if (!HasOpt(raw, "-EPHALL") && held->sat != 0 && held->iode == geph.iode) return 0;
    geph.slot = static_cast<int16_t>(slot);
    *held = geph;
    raw->ephsat = geph.sat;
    return 2;
}

// Types 10 and 18: a header of PRN (second byte) and signal type (third byte),
// in four bytes (18) or in the low bytes of four words (10), then the decoded
// navigation words (least significant byte first): 3 for a GLONASS string, 10
// for a subframe of another system.  `L` is the frame's length field.
int DecodeNavSubframe(RawState* raw, const uint8_t* frame, int L) {
    const uint8_t* payload = frame + 4;
    const int n = L - 4;
    const bool wordHeader = frame[1] == 10;
    const int head = wordHeader ? 16 : 4;
    // The header must be complete before the number and signal type are read, and these decide how
    // many words the second length test asks for.
    if (n < head) {
        trace(2, "kavex nav subframe length error: len=%d\n", L + kFrameExtra);
        return -1;
    }
    const int prn = wordHeader ? payload[4] : payload[1];
    const int sigType = wordHeader ? payload[8] : payload[2];
    const int sys = GetSys(sigType);
    const int sat = sys ? satno(sys, prn) : 0;
    if (!sat) return -1;
    const int nw = sys == SYS_GLO ? 3 : 10;
    // A GPS subframe needs 4 + 40 payload bytes in type 18 and 16 + 40 in type 10; a GLONASS
    // string needs 4 + 12 or 16 + 12.
    if (n < head + 4 * nw) {
        trace(2, "kavex nav subframe length error: len=%d\n", L + kFrameExtra);
        return -1;
    }
    uint32_t w[10] = {};
    for (int i = 0; i < nw; i++) w[i] = WordAt(payload + head + 4 * i);
    bool good = true;
    switch (sys) {
        case SYS_GLO:
            good = w[0] >= 0x1000000u;  // the Hamming test's pass mark
            break;
        case SYS_IRN:
            good = (w[9] & 0x80000000u) == 0;
            break;
        case SYS_GAL:
            break;
        default:
            // These words have 30 bits, so a set bit 30 or 31 in one of them fails the whole
            // subframe.
            for (int i = 0; i < nw; i++) good = good && w[i] < (1u << 30);
            break;
    }
    if (!good) {
        trace(3, "kavex nav msg crc error:%d\n", sat);
        return -1;
    }
    if (checkmsg(raw, w, sat) != 1) return -1;
    UpdateRawEph();
    switch (sys) {
        case SYS_GPS:
        case SYS_CMP:
            return KavexNav_Subframe(raw, sat, w);
        case SYS_GLO:
            return NavGloString(raw, sat, prn, w);
        // Systems without a decoder here pass the same tests and end with 0, which reports no new
        // data.
        default:
            trace(4, "KAVEX, decode_gpsrawcanav: sat=%2d\n", sat);
            return 0;
    }
}

// Moves the bytes from p on to the buffer start.
void MoveTo(RawState* raw, int p) {
    // The caller must have set nbyte to the full held count. It is reduced first because the
    // result is the number of bytes to move.
    raw->nbyte -= p;
    std::memmove(raw->buff, raw->buff + p, static_cast<size_t>(raw->nbyte));
}

}  // namespace

// Only the pointer is kept, so the slave must outlive its use by the master. A null slave detaches
// it, and input_kavex then skips the slave half of type 17.
void kavex_setslave(RawState* master, RawState* slave) {
    if (master) master->slave = slave;
}

int reset_input(RawState* raw, int n) {
    const int held = raw->nbyte;
    if (n > held) n = held;
    // The buffer counts as empty unless a start is found; each match puts nbyte back to held
    // before MoveTo shifts the bytes.
    raw->nbyte = raw->len = 0;
    // Position 0 is left out because it is the start that has just failed or been used; looking at
    // it again would find the same frame.
    for (int p = 1; p < n; p++) {
        if (raw->buff[p] != 0x01) continue;
        // Too few bytes to judge the header: with 20 held and 0x01 at 17, three bytes move to the
        // front and len stays 0 until input_kavex has the fourth.
        if (held - p < 4) {
            raw->nbyte = held;
            MoveTo(raw, p);
            return 0;
        }
        const uint8_t* c = raw->buff + p;
        if (BadHeader(c)) continue;
        const int len = FrameLength(c);
        // A plausible header without all of its bytes is kept with its len, so input_kavex just
        // waits for the rest.
        if (held - p < len) {
            raw->nbyte = held;
            MoveTo(raw, p);
            raw->len = len;
            return 0;
        }
        // A wrong trailer means this 0x01 was probably data, so the search goes on behind it. The
        // CRC is left to input_kavex.
        if (!GoodTrailer(c, len)) continue;
        raw->nbyte = held;
        MoveTo(raw, p);
        raw->len = len;
        return 1;
    }
    return 0;
}

int decode_rawobsCrc(RawState* raw, const uint8_t* frame, int length, int ant) {
    trace(3, "decode_rawobsCrc: len=%d\n", length);
    if (!raw || !raw->obs.data || !frame || length * 8 < kEpochHeadBits || ant < 0 || ant > 2) return -1;
    const Epoch e = ReadEpoch(frame);
    const double rx = SetEpoch(raw, e);
    raw->biasrow = static_cast<int32_t>(e.variant);
    // The divisor is 2^33. A Doppler count of 1000 becomes 11.64 for variant 0 and 10.91 for
    // another variant.
    const double dopScale = e.variant ? 93.75e6 / 8589934592.0 : 1e8 / 8589934592.0;
    if (e.status <= 1) {
        clear_lockt(raw);
        return -1;
    }
    if (raw->outtype) RawObs_AppendNobs(raw, static_cast<int>(e.n));
    // The slave half lies behind the master's records, so antenna 1 needs both: 10 records take
    // 5360 + 105 = 5465 bits, or 684 bytes, against 349 bytes for one half.
    const long need = static_cast<long>(kRecordBits) * e.n * (ant == 1 ? 2 : 1) + kEpochHeadBits;
    if (need > 8L * length) {
        trace(2, "kavex rawobs length error: len=%d nobs=%d\n", length, static_cast<int>(e.n));
        return -1;
    }
    const int start = kEpochHeadBits + (ant == 1 ? kRecordBits * static_cast<int>(e.n) : 0);
    const int rcvno = ant == 0 ? 1 : 2;
    for (uint32_t j = 0; j < e.n; j++) {
        const PackedRecord p = ReadPacked(frame, start + kRecordBits * static_cast<int>(j));
        if (p.prn == 0) continue;
        RawObsRecord r{};
        r.channel = p.channel;
        r.prn = p.prn;
        r.type = p.type;
        // The 16-bit lock is moved to the upper half of the word, 0x0102 becoming 0x01020000. The
        // shift is done unsigned because lock may be negative.
        r.lockWord = static_cast<int32_t>(static_cast<uint32_t>(p.lock) << 16);
        r.codeFrac = p.codeFrac;
        r.codeWhole = p.chips;
        // The 20 high bits go above the 12 low ones: msHi 2 and msLo 5 give 8192 + 5 = 8197.
        r.ms = p.msLo + (p.msHi << 12);
        r.carrierFrac = p.carrierFrac;
        r.carrierWhole = p.carrierWhole;
        r.doppler = p.doppler;
        r.aux = p.aux;
        r.flags = p.flags;
        r.cnr = CnrOf(p.cnr);
        RawObs_DecodeRecord(raw, r, rx, dopScale, rcvno);
    }
    check_lockt(raw, &raw->obs);
    if (ant != 0) return 1;
    // 536 is two records of 268 bits. With 10 records a length of 683 bytes (5464 bits) is short
    // of the 5465 for two halves and gives 1, while 684 gives 46.
    return 8L * length < 536L * e.n + kEpochHeadBits ? 1 : 46;
}

// length counts the six closing bytes, which makes 10 the smallest frame. decode_rawobs takes this
// whole length, decode_rawobsCrc the L without them.
int input_kavex_slave(RawState* raw, const uint8_t* frame, int length) {
    if (!raw || !frame || length < kFrameExtra + 4) return 0;
    const int L = length - kFrameExtra;
    switch (frame[1]) {
        case 1:
            return decode_rawobs(raw, frame, length, 1);
        case 17:
            return decode_rawobsCrc(raw, frame, L, 1);
        case 21:
            return decode_rawobs(raw, frame, length, 2);
        case 22:
            return decode_rawobsCrc(raw, frame, L, 2);
        default:
            return 0;
    }
}

int input_kavex(RawState* raw, uint8_t data) {
    trace(5, "input_kavex: data=%02x\n", data);
    if (!raw) return -1;
    // What a 46, 47 or 48 left for the caller goes first.
    if (raw->kavexHeld > 0) Consume(raw, raw->kavexHeld);
    if (raw->nbyte > 0 && raw->buff[0] != 0x01) reset_input(raw, raw->nbyte);
    if (raw->nbyte == 0) {
        if (data == 0x01) {
            raw->buff[0] = data;
            raw->nbyte = 1;
            raw->len = 0;
        }
        return 0;
    }
    const int held = raw->nbyte;
    // An nbyte outside the buffer is repaired before it serves as an index; the current byte is
    // given up.
    if (held < 0 || held >= kRawBuffBytes) {
        if (held < 0) raw->nbyte = 0;
        reset_input(raw, raw->nbyte);
        return 0;
    }
    raw->buff[held] = data;
    raw->nbyte = held + 1;
    // len 0 means the header has not been judged yet, so this runs once per frame start.
    if (raw->len == 0 && raw->nbyte >= 4) {
        if (BadHeader(raw->buff)) {
            reset_input(raw, raw->nbyte);
            return 0;
        }
        raw->len = FrameLength(raw->buff);
    }
    // nbyte can exceed len when the search left bytes of a following frame behind this one.
    if (raw->nbyte < kFrameExtra || raw->len == 0 || raw->nbyte < raw->len) return 0;

    if (!GoodTrailer(raw->buff, raw->len)) {
        trace(2, "kavex tail error: len=%d\n", raw->len);
        // A result of 1 puts another complete frame at the buffer start, and decoding goes on with
        // that one; otherwise more bytes are needed.
        if (!reset_input(raw, raw->len)) return 0;
    }
    // Read only now, because a search above may have replaced both the buffer start and len.
    const int len = raw->len;
    const int type = raw->buff[1];
    const int L = len - kFrameExtra;
    if (type >= 17 && type <= 20) {
        // The CRC stands directly behind the bytes it covers: for L = 100 it takes bytes 100 to
        // 103, followed by the trailer at 104 and 105.
        if (rtk_crc32(raw->buff, L) != WordAt(raw->buff + L)) {
            trace(2, "kavex crc error: type=%3d len=%d\n", type, len);
            reset_input(raw, raw->nbyte);
            return 0;
        }
    }
    trace(3, "decode_kavex: type=%3d len=%d\n", type, len);
    int r = 0;
    switch (type) {
        case 1:
            r = decode_rawobs(raw, raw->buff, len, 0);
            break;
        case 13:
            r = kKavexResultRtcm;
            break;
        case 17:
            r = decode_rawobsCrc(raw, raw->buff, L, 0);
            if (r == kKavexResultMasterSlave) {
                // The slave half is decoded at once, while the frame is still in the buffer. The
                // result then becomes 1, so the frame is not held for the caller.
                if (raw->slave)
                    decode_rawobsCrc(raw->slave, raw->buff, L, 1);
                else
                    trace(2, "kavex: no slave decoder for the slave half\n");
                r = 1;
            }
            break;
        case 10:
        case 18:
            r = DecodeNavSubframe(raw, raw->buff, L);
            break;
        case 16:
        case 19:
            r = DecodeNavMessage(raw, L);
            break;
        case 20:
            r = DecodeType20(raw, raw->buff, L);
            break;
        case 21:
        case 22:
            r = kKavexResultSlave;
            break;
        default:
            trace(4, "kavex frame not decoded: type=%d\n", type);
            r = 0;
            break;
    }
    if (r == kKavexResultMasterSlave || r == kKavexResultSlave) {
        raw->kavexHeld = len;
        return r;
    }
    if (r == kKavexResultRtcm) {
        if (len < 1210) {
            // Removes the four header bytes. For a frame of 110 bytes the caller finds 100 bytes
            // from buff[0], and kavexHeld = 106 covers them, the CRC and the trailer for the next
            // call to drop.
            std::memmove(raw->buff, raw->buff + 4, static_cast<size_t>(raw->nbyte - 4));
            raw->nbyte -= 4;
            raw->len = len - 10;
            raw->kavexHeld = len - 4;  // the RTCM bytes and the trailer
        } else {
            reset_input(raw, raw->nbyte);
        }
        return r;
    }
    Consume(raw, len);
    return r;
}

int input_kavexf(RawState* raw, FILE* fp) {
    trace(4, "input_kavexf:\n");
    if (!raw || !fp) return -2;
    for (int i = 0; i < kKavexMaxFrame; i++) {
        const int c = std::fgetc(fp);
        if (c == EOF) return -2;
        const int r = input_kavex(raw, static_cast<uint8_t>(c));
        // An error result ends the loop as well. Buffered bytes stay in raw, so a further call
        // goes on with the next byte of the file.
        if (r) return r;
    }
    return 0;
}
