#include "rcv/javad.h"

#include <array>
#include <cmath>
#include <iterator>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtk.h"  // lam_carr
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr int kJavadFileBound = 4096;
constexpr int kMaxBody = 32763;

// The body of the frame in raw->buff, checksum byte left out.
RawFieldReader Body(const RawState* raw) {
    return RawFieldReader(raw->buff + 5, raw->len - 6);
}

bool IsHex(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The five-byte window at buff[0..4] holds a message head: an id of two characters
// "0".."~" and three hexadecimal digits.  Receivers send messages back to back, with
// or without a line break between them, so nothing is asked of the byte before.
bool Recognised(const uint8_t* w) {
    return w[0] >= '0' && w[0] <= '~' && w[1] >= '0' && w[1] <= '~' && IsHex(w[2]) && IsHex(w[3]) &&
           IsHex(w[4]);
}

// Shifts data into the window.
void Shift(uint8_t* w, uint8_t data) {
    std::memmove(w, w + 1, 4);
    w[4] = data;
}

int BodyLength(const uint8_t* w) {
    int n = 0;
    for (int i = 2; i < 5; i++) n = n * 16 + (w[i] <= '9' ? w[i] - '0' : w[i] - 'A' + 10);
    return n;
}

bool Is(const RawState* raw, const char* id) {
    return raw->buff[0] == static_cast<uint8_t>(id[0]) && raw->buff[1] == static_cast<uint8_t>(id[1]);
}

// Checksum, then the minimum frame length; the texts' %d is the frame length.
bool Verify(const RawState* raw, int minLen, const char* sumText, const char* lenText) {
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, sumText, raw->len);
        return false;
    }
    if (raw->len < minLen) {
        trace(2, lenText, raw->len);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ epoch bookkeeping
//
// raw->greisOpen: 1 from a receiver time (RT) on, while the epoch it began takes values;
// 2 once values of that epoch came before its satellite list (SI): with no list of their
// own they are dropped, never named by another epoch's list; 0 once the epoch was closed
// by its epoch time (ET) and waits for the next RT; -1 while messages of an epoch whose
// RT was lost arrive: their values are dropped (and the epoch counted in
// raw->dropEpochs), never stamped with another second's time.  An epoch's values are
// taken only after its own SI.

int IdBit(const uint8_t* id) {
    return (id[0] - '0') * 79 + (id[1] - '0');
}

// A receiver time begins an epoch.
void OpenEpoch(RawState* raw) {
    std::memset(raw->greisSeen, 0, sizeof raw->greisSeen);
    raw->greisOpen = 1;
}

// Empties the epoch buffer: channel times and values, and the L1 C/A references.
void ClearEpochBuffer(RawState* raw) {
    for (int i = 0; i < kRawObsMax; i++) {
        ObsData& d = raw->obsbuf.data[i];
        d.time = GnssTime{};
        for (int f = 0; f < kNFreq; f++) {
            d.phase[f] = d.range[f] = 0.0;
            d.doppler[f] = 0.0f;
            d.snr[f] = d.lli[f] = d.code[f] = 0;
        }
    }
    for (int s = 0; s < kMaxSat; s++) raw->prevrange[s] = raw->prevdoppler[s] = 0.0;
}

bool Seen(const RawState* raw, const char* id) {
    const int bit = IdBit(reinterpret_cast<const uint8_t*>(id));
    return raw->greisSeen[bit >> 3] & (1u << (bit & 7));
}

// An observation-side message (SI, NN, TC, an observation) with a good checksum.
// Sets *take when its values belong to the open epoch and are named by its satellite
// list; otherwise either the epoch's list was lost (its values are dropped) or the
// epoch's receiver time was lost: what was collected before is handed out (the
// result), and the rest of this epoch is dropped.
int EpochGate(RawState* raw, bool* take) {
    *take = false;
    const bool list = Is(raw, "SI");
    const int bit = IdBit(raw->buff);
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    uint8_t& seen = raw->greisSeen[bit >> 3];
    if (raw->greisOpen >= 1 && raw->tod >= 0 && !(seen & mask)) {
        seen |= mask;
        if (raw->greisOpen == 1 && (list || Seen(raw, "SI"))) {
            *take = true;
            return 0;
        }
        if (raw->greisOpen == 1) {
            trace(2, "javad satellite list lost: epoch dropped tod=%d (%.2s)\n", raw->tod,
                  reinterpret_cast<const char*>(raw->buff));
            raw->greisOpen = 2;
            raw->dropEpochs++;
        }
        return 0;
    }
    if (raw->greisOpen < 0) return 0;
    // a second message of one kind, or values after the epoch's end, before a new RT
    trace(2, "javad receiver time lost: epoch dropped after tod=%d (%.2s)\n", raw->tod,
          reinterpret_cast<const char*>(raw->buff));
    const int r = flushobuf(raw);
    raw->greisOpen = -1;
    raw->dropEpochs++;
    return r;
}

// ------------------------------------------------------------------ time and channels

int DecodeRT(RawState* raw) {
    if (!Verify(raw, 10, "javad RT error: len=%d\n", "javad RT length error: len=%d\n")) return -1;
    RawFieldReader rd = Body(raw);
    raw->tod = static_cast<int32_t>(rd.u4(0));
    if (raw->time.time == 0) {
        OpenEpoch(raw);
        return 0;
    }
    GnssTime t = raw->tbase > 0 ? gpst2utc(raw->time) : raw->time;
    double ep[6];
    time2epoch(t, ep);
    const double s = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    ep[3] = ep[4] = ep[5] = 0.0;
    double tt = static_cast<uint32_t>(raw->tod) * 0.001;
    if (tt < s - 43200.0) {
        tt += 86400.0;
    } else if (tt > s + 43200.0) {
        tt -= 86400.0;
    }
    t = timeadd(epoch2time(ep), tt);
    raw->time = raw->tbase > 0 ? utc2gpst(t) : t;
    if (gettracelevel() >= 3) trace(3, "decode_RT: time=%s\n", time_str(raw->time, 3));
    if (raw->outtype) RawMsgTypeAdd(raw, " %s", time_str(raw->time, 3));
    const int r = flushobuf(raw);
    OpenEpoch(raw);
    return r;
}

// ET closes the epoch its RT began.  Without "-NOET" the epoch still goes out at the
// next RT; an ET of another time of day means the values collected since the last RT
// belong to a second whose RT was lost: they are dropped.
int DecodeET(RawState* raw, bool noet) {
    if (!Verify(raw, 10, "javad ET checksum error: len=%d\n", "javad ET length error: len=%d\n")) return -1;
    RawFieldReader rd = Body(raw);
    const int tod = static_cast<int32_t>(rd.u4(0));
    if (tod != raw->tod) {
        trace(2, "javad ET inconsistent tod: tod=%d %d\n", tod, raw->tod);
        if (raw->greisOpen >= 1) {
            ClearEpochBuffer(raw);
            raw->greisOpen = -1;
            raw->dropEpochs++;
        }
        return noet ? -1 : 0;
    }
    if (raw->greisOpen >= 1) raw->greisOpen = 0;
    if (!noet) return 0;
    raw->tod = -1;
    return flushobuf(raw);
}

int DecodeRD(RawState* raw) {
    if (!Verify(raw, 11, "javad RD checksum error: len=%d\n", "javad RD length error: len=%d\n")) return -1;
    RawFieldReader rd = Body(raw);
    double ep[6] = {
        static_cast<double>(rd.u2(0)), static_cast<double>(rd.u1(2)), static_cast<double>(rd.u1(3)), 0, 0, 0};
    raw->tbase = rd.u1(4);
    RawMsgTypeAdd(raw, " %04.0f/%02.0f/%02.0f base=%d", ep[0], ep[1], ep[2], raw->tbase);
    if (raw->tod < 0) {
        trace(2, "javad RD lack of preceding RT\n");
        return 0;
    }
    GnssTime t = timeadd(epoch2time(ep), raw->tod * 0.001);
    raw->time = raw->tbase > 0 ? utc2gpst(t) : t;
    if (gettracelevel() >= 3) trace(3, "decode_RD: time=%s\n", time_str(raw->time, 3));
    return 0;
}

// GT, GPS time of the epoch: time of week (ms) and week.  It dates a stream that sends
// no receiver date (RD); the receiver time of day then runs on from it.
int DecodeGT(RawState* raw) {
    if (!Verify(raw, 12, "javad GT checksum error: len=%d\n", "javad GT length error: len=%d\n")) return -1;
    RawFieldReader rd = Body(raw);
    const uint32_t tow = rd.u4(0);
    const int week = adjgpsweek(rd.u2(4));
    RawMsgTypeAdd(raw, " week=%d tow=%u", week, tow);
    if (raw->time.time != 0 || tow >= 604800000u) return 0;
    raw->time = gpst2time(week, tow * 0.001);
    if (gettracelevel() >= 3) trace(3, "decode_GT: time=%s\n", time_str(raw->time, 3));
    // channels tagged before the date came belong to this epoch
    if (raw->greisOpen == 1) {
        for (int i = 0; i < raw->obsbuf.count && i < kRawObsMax; i++) {
            if (raw->obsbuf.data[i].sat) raw->obsbuf.data[i].time = raw->time;
        }
    }
    return 0;
}

// Satellite of a GREIS satellite index; GLONASS slots are left open (255).
int SatOfIndex(int idx) {
    if (idx >= 1 && idx <= 37) return satno(SYS_GPS, idx);
    if (idx >= 38 && idx <= 70) return 255;
    if (idx >= 71 && idx <= 119) return satno(SYS_GAL, idx - 70);
    if (idx >= 120 && idx <= 142) return satno(SYS_SBS, idx);
    if (idx >= 193 && idx <= 197) return satno(SYS_QZS, idx);
    if (idx >= 211 && idx <= 240) return satno(SYS_CMP, idx - 210);
    if (idx >= 241 && idx <= 247) return satno(SYS_IRN, idx - 240);
    return 0;
}

int DecodeSI(RawState* raw) {
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad SI checksum error: len=%d\n", raw->len);
        return -1;
    }
    bool take;
    const int r = EpochGate(raw, &take);
    RawFieldReader rd = Body(raw);
    raw->obsbuf.count = raw->len - 6;
    for (int i = 0; i < raw->obsbuf.count && i < kRawObsMax; i++) {
        const int idx = rd.u1(i);
        const int sat = SatOfIndex(idx);
        if (sat == 255) raw->freqnum[i] = static_cast<int8_t>(idx - 45);
        raw->obsbuf.data[i].time = take ? raw->time : GnssTime{};
        raw->obsbuf.data[i].sat = static_cast<uint8_t>(sat);
    }
    trace(4, "decode_SI: nsat=raw->obuf.n\n");
    RawMsgTypeAdd(raw, " nsat=%2d", raw->obsbuf.count);
    return r;
}

int DecodeNN(RawState* raw) {
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad NN checksum error: len=%d\n", raw->len);
        return -1;
    }
    bool take;
    const int r = EpochGate(raw, &take);
    RawFieldReader rd = Body(raw);
    const int slots = raw->len - 6;
    int i = 0;
    for (int j = 0; j < raw->obsbuf.count && j < kRawObsMax && i < slots; j++) {
        ObsData& d = raw->obsbuf.data[j];
        if (d.sat != 255) continue;
        d.sat = static_cast<uint8_t>(satno(SYS_GLO, rd.u1(i++)));
    }
    RawMsgTypeAdd(raw, " nsat=%2d", slots);
    return r;
}

int DecodeTC(RawState* raw) {
    if (raw->obsbuf.count <= 0) return 0;
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad TC checksum error: len=%d\n", raw->len);
        return -1;
    }
    // the epoch's bookkeeping comes before the length: a message of an epoch whose list
    // was lost need not fit the list at hand
    bool take;
    const int r = EpochGate(raw, &take);
    if (r != 0) return r;
    const int n = raw->obsbuf.count;
    if (raw->len - 5 != 2 * n + 1) {
        trace(2, "javad TC length error: n=%d len=%d\n", n, raw->len);
        return -1;
    }
    if (!take) return 0;
    RawFieldReader rd = Body(raw);
    for (int i = 0; i < n && i < kRawObsMax; i++) {
        const int tt = rd.u2(2 * i);
        if (tt == 0xFFFF) continue;
        ObsData& d = raw->obsbuf.data[i];
        if (!settag(&d, raw->time)) continue;
        const int sat = d.sat;
        if (!satsys(sat, nullptr)) continue;
        const int prev = static_cast<int>(raw->locktime[sat - 1][0]);
        if (gettracelevel() >= 4)
            trace(4, "%s: sat=%2d tt=%6d->%6d\n", time_str(raw->time, 3), sat, prev, tt);
        if (tt == 0 || tt < prev) {
            trace(3, "decode_TC: loss-of-lock detected: t=%s sat=%2d tt=%6d->%6d\n", time_str(raw->time, 3),
                  sat, prev, tt);
            d.lli[0] |= 1;
        }
        raw->locktime[sat - 1][0] = tt;
    }
    return 0;
}

// ------------------------------------------------------------------ observation messages

enum class Quantity {
    Range,
    RangeF,
    RangeRel,
    RangeRelF,
    Phase,
    PhaseF,
    PhaseRel,
    PhaseRelF,
    Dop,
    DopRel,
    Snr,
    SnrRel,
    Flags
};

struct ObsKind {
    int at;  // position of the kind character (0 first, 1 second)
    char kind;
    Quantity q;
    int bytes;
};

// In the order they are tested: "R1" is a full pseudorange, "1R" a relative one.
constexpr ObsKind kObsKinds[] = {
    {0, 'r', Quantity::Range, 4},     {0, 'R', Quantity::RangeF, 8},    {1, 'r', Quantity::RangeRel, 2},
    {1, 'R', Quantity::RangeRelF, 4}, {0, 'p', Quantity::Phase, 4},     {0, 'P', Quantity::PhaseF, 8},
    {1, 'p', Quantity::PhaseRel, 4},  {1, 'P', Quantity::PhaseRelF, 4}, {0, 'D', Quantity::Dop, 4},
    {1, 'd', Quantity::DopRel, 2},    {0, 'E', Quantity::Snr, 1},       {1, 'E', Quantity::SnrRel, 1},
    {0, 'F', Quantity::Flags, 2},
};

// Carrier frequency of a slot (Hz); k the channel's GLONASS frequency number.
double SlotFrequency(int sys, int slot, int k) {
    if (sys == SYS_CMP) {
        static constexpr double kBds[3] = {1561098000.0, 1207140000.0, 1268520000.0};
        return kBds[slot];
    }
    if (sys == SYS_GLO) {
        if (slot == 0) return 1602000000.0 + k * 562500.0;
        if (slot == 1) return 1246000000.0 + k * 437500.0;
        return 1202025000.0;
    }
    return kClight / lam_carr[slot];
}

double DopplerReference(int sys, int k) {
    if (sys == SYS_CMP) return 1561098000.0;
    if (sys == SYS_GLO) return SlotFrequency(SYS_GLO, 0, k);
    return 1575420000.0;
}

void RangeScale(int sys, double* scale, double* offset) {
    switch (sys) {
        case SYS_SBS:
            *scale = 1e-11, *offset = 0.125;
            return;
        case SYS_GAL:
            *scale = 1e-11, *offset = 0.085;
            return;
        case SYS_QZS:
            *scale = 2e-11, *offset = 0.125;
            return;
        case SYS_CMP:
        case SYS_IRN:
            *scale = 2e-11, *offset = 0.105;
            return;
        default:
            *scale = 1e-11, *offset = 0.075;
            return;  // GPS, GLONASS
    }
}

// One channel's value of an observation message; false when it carries none.
bool ChannelValue(RawState* raw, const ObsKind& k, char sig, RawFieldReader& rd, int i, int sat, int sys,
                  int slot, int code) {
    ObsData& d = raw->obsbuf.data[i];
    const int off = k.bytes * i;
    const double ref = raw->prevrange[sat - 1];
    double f = 0.0;
    double value = 0.0;
    switch (k.q) {
        case Quantity::Range: {
            const int32_t v = rd.i4(off);
            if (v == 0x7FFFFFFF) {
                trace(2, "javad r%c value missing: sat=%2d\n", sig, sat);
                return false;
            }
            double scale, offset;
            RangeScale(sys, &scale, &offset);
            value = (v * scale + offset) * kClight;
            if (sig == 'c') raw->prevrange[sat - 1] = value;
            break;
        }
        case Quantity::RangeF: {
            const double v = javad_r8(rd, off);
            if (v == 0.0) return false;
            value = v * kClight;
            if (sig == 'C') raw->prevrange[sat - 1] = value;
            break;
        }
        case Quantity::RangeRel: {
            const int16_t v = rd.i2(off);
            if (v == 0x7FFF || ref == 0.0) return false;
            value = (v * 1e-11 + 2e-7) * kClight + ref;
            break;
        }
        case Quantity::RangeRelF: {
            const float v = javad_r4(rd, off);
            if (v == 0.0f || ref == 0.0) return false;
            value = v * kClight + ref;
            break;
        }
        case Quantity::Phase: {
            const uint32_t v = rd.u4(off);
            if (v == 0xFFFFFFFFu) return false;
            value = v / 1024.0;
            break;
        }
        case Quantity::PhaseF: {
            const double v = javad_r8(rd, off);
            if (v == 0.0) return false;
            value = v;
            break;
        }
        case Quantity::PhaseRel: {
            const int32_t v = rd.i4(off);
            if (v == 0x7FFFFFFF || ref == 0.0) return false;
            f = SlotFrequency(sys, slot, raw->freqnum[i]);
            value = f * (v * std::ldexp(1.0, -40) + ref / kClight);
            break;
        }
        case Quantity::PhaseRelF: {
            const float v = javad_r4(rd, off);
            if (v == 0.0f || ref == 0.0) return false;
            f = SlotFrequency(sys, slot, raw->freqnum[i]);
            value = f * (ref / kClight + v);
            break;
        }
        case Quantity::Dop: {
            const int32_t v = rd.i4(off);
            if (v == 0x7FFFFFFF) return false;
            value = -v * 1e-4;
            if (sig == 'C') raw->prevdoppler[sat - 1] = value;
            break;
        }
        case Quantity::DopRel: {
            const int16_t v = rd.i2(off);
            const double refDop = raw->prevdoppler[sat - 1];
            if (v == 0x7FFF || refDop == 0.0) return false;
            f = SlotFrequency(sys, slot, raw->freqnum[i]);
            value = f * (refDop * 10000.0 - v) / DopplerReference(sys, raw->freqnum[i]) * 1e-4;
            break;
        }
        case Quantity::Snr: {
            const uint8_t v = rd.u1(off);
            if (v == 255) return false;
            value = static_cast<int>(v * 4 + 0.5);
            break;
        }
        case Quantity::SnrRel: {
            const int8_t v = rd.i1(off);
            if (v == -1) return false;
            value = v;
            break;
        }
        case Quantity::Flags:
            if (rd.u2(off) == 0xFFFF) return false;
            break;
    }
    if (!settag(&d, raw->time)) return true;
    switch (k.q) {
        case Quantity::Range:
        case Quantity::RangeF:
        case Quantity::RangeRel:
        case Quantity::RangeRelF:
            d.range[slot] = value;
            d.code[slot] = static_cast<uint8_t>(code);
            break;
        case Quantity::Phase:
        case Quantity::PhaseF:
        case Quantity::PhaseRel:
        case Quantity::PhaseRelF:
            d.phase[slot] = value;
            d.code[slot] = static_cast<uint8_t>(code);
            break;
        case Quantity::Dop:
        case Quantity::DopRel:
            d.doppler[slot] = static_cast<float>(value);
            break;
        case Quantity::Snr:
        case Quantity::SnrRel:
            // a damaged message may carry any byte: held to the 0-255 of the record
            d.snr[slot] = static_cast<uint8_t>(value <= 0.0 ? 0.0 : value >= 255.0 ? 255.0 : value);
            break;
        case Quantity::Flags:
            break;
    }
    return true;
}

int DecodeObs(RawState* raw, const ObsKind& k) {
    const char sig = static_cast<char>(raw->buff[1 - k.at]);
    if (!is_meas(sig)) return 0;
    if (raw->obsbuf.count <= 0) return 0;
    const char* id = reinterpret_cast<const char*>(raw->buff);
    if (!javad_checksum(raw->buff, raw->len)) {
        trace(2, "javad %.2s checksum error: len=%d\n", id, raw->len);
        return -1;
    }
    bool take;
    const int r = EpochGate(raw, &take);
    if (r != 0) return r;
    const int n = raw->obsbuf.count;
    if (raw->len - 5 != k.bytes * n + 1) {
        trace(2, "javad %.2s length error: n=%d len=%d\n", id, n, raw->len);
        return -1;
    }
    if (!take) return 0;
    RawFieldReader rd = Body(raw);
    for (int i = 0; i < n && i < kRawObsMax; i++) {
        int prn = 0;
        const int sat = raw->obsbuf.data[i].sat;
        const int sys = satsys(sat, &prn);
        if (!sys) continue;
        int code = 0;
        int slot = tofreq(sig, sys, &code);
        if (slot < 0 || (slot = javad_checkpri(raw->opt, sys, code, slot)) < 0) continue;
        ChannelValue(raw, k, sig, rd, i, sat, sys, slot, code);
    }
    return 0;
}

// ------------------------------------------------------------------ signals

struct SignalCell {
    int freq;  // 1-3 give slots 0-2; 0 and above 3 drop the signal
    const char* code;
};

// Columns: "C"/"c", "1", "2", "3", "5", "l".
struct SignalRow {
    int sys;
    SignalCell cells[6];
};

constexpr SignalRow kSignals[] = {
    {SYS_GPS, {{1, "1C"}, {1, "1W"}, {2, "2W"}, {2, "2X"}, {3, "5X"}, {1, "1X"}}},
    {SYS_QZS, {{1, "1C"}, {1, "1Z"}, {4, "6X"}, {2, "2X"}, {3, "5X"}, {1, "1X"}}},
    {SYS_SBS, {{1, "1C"}, {0, ""}, {0, ""}, {0, ""}, {3, "5X"}, {0, ""}}},
    {SYS_GAL, {{1, "1X"}, {6, "8X"}, {5, "7X"}, {4, "6X"}, {3, "5X"}, {0, ""}}},
    {SYS_GLO, {{1, "1C"}, {1, "1P"}, {2, "2P"}, {2, "2C"}, {3, "3X"}, {0, ""}}},
    {SYS_CMP, {{1, "1I"}, {0, ""}, {0, ""}, {3, "6I"}, {2, "7I"}, {0, ""}}},
    {SYS_IRN, {{0, ""}, {0, ""}, {0, ""}, {0, ""}, {3, "5X"}, {0, ""}}},
};

int Column(char sig) {
    switch (sig) {
        case 'C':
        case 'c':
            return 0;
        case '1':
            return 1;
        case '2':
            return 2;
        case '3':
            return 3;
        case '5':
            return 4;
        case 'l':
            return 5;
        default:
            return -1;
    }
}

// Code numbers of the observation codes used here, looked up once.
uint8_t Code(const char* obs) {
    static constexpr const char* kNames[] = {"1C", "1W", "2W", "2X", "5X", "1X", "1Z", "6X", "8X",
                                             "7X", "1P", "2P", "2C", "3X", "1I", "6I", "7I"};
    static const auto kCodes = [] {
        std::array<uint8_t, std::size(kNames)> c{};
        for (size_t i = 0; i < c.size(); i++) c[i] = obs2code(kNames[i], nullptr);
        return c;
    }();
    for (size_t i = 0; i < std::size(kNames); i++) {
        if (kNames[i][0] == obs[0] && kNames[i][1] == obs[1]) return kCodes[i];
    }
    return obs2code(obs, nullptr);
}

}  // namespace

bool javad_checksum(const uint8_t* frame, int len) {
    if (len < 1) return false;
    uint8_t c = 0;
    for (int i = 0; i < len - 1; i++) {
        c ^= frame[i];
        c = static_cast<uint8_t>((c << 2) | (c >> 6));
    }
    return c == frame[len - 1];
}

float javad_r4(RawFieldReader& rd, int off) {
    if (rd.u4(off) == 0x7FC00000u) return 0.0f;
    return rd.r4(off);
}

double javad_r8(RawFieldReader& rd, int off) {
    if (rd.u4(off + 4) == 0x7FF80000u && rd.u4(off) == 0) return 0.0;
    return rd.r8(off);
}

int is_meas(char sig) {
    return Column(sig) >= 0;
}

int tofreq(char sig, int sys, int* code) {
    const int col = Column(sig);
    if (code) *code = 0;
    if (col < 0) return -1;
    for (const SignalRow& r : kSignals) {
        if (r.sys != sys) continue;
        const SignalCell& c = r.cells[col];
        if (c.freq < 1 || c.freq > 3) return -1;
        if (code) *code = Code(c.code);
        return c.freq - 1;
    }
    return -1;
}

int javad_checkpri(const char* opt, int sys, int code, int slot) {
    // (option, kept code, slot) of each system; a listed code without its option is dropped
    struct Prio {
        int sys;
        const char* option;
        const char* code;
        int slot;
    };
    static constexpr Prio kPrio[] = {
        {SYS_GPS, "-GL1W", "1W", 0}, {SYS_GPS, "-GL1X", "1X", 0}, {SYS_GPS, "-GL2X", "2X", 1},
        {SYS_QZS, "-JL1Z", "1Z", 0}, {SYS_QZS, "-JL1X", "1X", 0}, {SYS_GLO, "-RL1C", "1C", 0},
        {SYS_GLO, "-RL2C", "2C", 1},
    };
    // an option keeps only its code in its slot
    for (const Prio& p : kPrio) {
        if (p.sys == sys && p.slot == slot && RawHasOpt(opt, p.option))
            return code == Code(p.code) ? slot : -1;
    }
    for (const Prio& p : kPrio) {
        if (p.sys == sys && code == Code(p.code)) return -1;
    }
    return slot > 2 ? -1 : slot;
}

int settag(ObsData* obs, GnssTime time) {
    if (obs->time.time != 0 && std::fabs(timediff(obs->time, time)) > 5e-4) {
        char a[40], b[40];
        std::snprintf(a, sizeof a, "%s", time_str(obs->time, 4));
        std::snprintf(b, sizeof b, "%s", time_str(time, 4));
        trace(2, "time inconsistent: time=%s %s sat=%2d\n", a, b, obs->sat);
        return 0;
    }
    obs->time = time;
    return 1;
}

int flushobuf(RawState* raw) {
    int n = 0;
    for (int i = 0; i < kRawObsMax; i++) {
        const ObsData& d = raw->obsbuf.data[i];
        if (!satsys(d.sat, nullptr) || d.time.time == 0) continue;
        raw->obs.data[n++] = d;
    }
    raw->obs.count = n;
    trace(3, "flushobuf: n=%d\n", n);
    ClearEpochBuffer(raw);
    return n > 0 ? 1 : 0;
}

int decode_javad(RawState* raw) {
    const char* id = reinterpret_cast<const char*>(raw->buff);
    trace(3, "decode_javad: type=%2.2s len=%3d\n", id, raw->len);
    RawMsgType(raw, "JAVAD %2.2s (%4d)", id, raw->len);
    if (raw->len < 6 || raw->len > kRawBuffBytes) return -1;
    if (Is(raw, "~~")) return DecodeRT(raw);
    if (Is(raw, "::")) return DecodeET(raw, RawHasOpt(raw, "-NOET"));
    if (Is(raw, "RD")) return DecodeRD(raw);
    if (Is(raw, "SI")) return DecodeSI(raw);
    if (Is(raw, "NN")) return DecodeNN(raw);
    if (Is(raw, "GT")) return DecodeGT(raw);
    for (const char* a : {"GA", "NA", "EA", "WA", "QA", "CA", "IA"}) {
        if (Is(raw, a)) {
            trace(2, "javad %s not supported\n", a);
            return 0;
        }
    }
    int nav = 0;
    if (decode_javad_nav(raw, &nav)) return nav;
    if (Is(raw, "TC")) return DecodeTC(raw);
    for (const ObsKind& k : kObsKinds) {
        if (raw->buff[k.at] == static_cast<uint8_t>(k.kind)) return DecodeObs(raw, k);
    }
    return 0;
}

namespace {

// Bytes handed back to the input: they are read again before any new byte.
void Requeue(RawState* raw, const uint8_t* bytes, int n) {
    if (n > kRawResyncBytes - raw->resyncLen) {
        trace(2, "javad resync overflow: n=%d held=%d\n", n, raw->resyncLen);
        n = kRawResyncBytes - raw->resyncLen;
    }
    for (int i = n - 1; i >= 0; i--) {
        raw->resyncHead = (raw->resyncHead + kRawResyncBytes - 1) % kRawResyncBytes;
        raw->resync[raw->resyncHead] = bytes[i];
        raw->resyncLen++;
    }
}

int Unqueue(RawState* raw) {
    const uint8_t b = raw->resync[raw->resyncHead];
    raw->resyncHead = (raw->resyncHead + 1) % kRawResyncBytes;
    raw->resyncLen--;
    return b;
}

void Append(RawState* raw, uint8_t b) {
    if (raw->resyncLen >= kRawResyncBytes) return;  // cannot happen: a call takes at least one byte
    raw->resync[(raw->resyncHead + raw->resyncLen) % kRawResyncBytes] = b;
    raw->resyncLen++;
}

// One byte through the hunt for a message head and the collection of its body.  *done
// is set when a message ended (decoded, or refused for its length).  A message whose
// checksum fails may have been found in the middle of others: its bytes after the
// first are read again, so that the hunt resumes one byte after where it started.
int Step(RawState* raw, uint8_t data, bool* done) {
    *done = false;
    if (raw->nbyte <= 0 || raw->nbyte > kRawBuffBytes || raw->len <= 0) {
        Shift(raw->buff, data);
        if (!Recognised(raw->buff)) return 0;
        const int n = BodyLength(raw->buff);
        if (n < 1 || n > kMaxBody) {
            trace(2, "javad message length error: len=%d\n", n);
            raw->nbyte = raw->len = 0;
            *done = true;
            return -1;
        }
        raw->len = n + 5;
        raw->nbyte = 5;
        return 0;
    }
    raw->buff[raw->nbyte++] = data;
    if (raw->nbyte < raw->len) return 0;
    *done = true;
    const bool good = javad_checksum(raw->buff, raw->len);
    int r = decode_javad(raw);
    if (!good) {
        trace(3, "javad resync: %.2s len=%d\n", reinterpret_cast<const char*>(raw->buff), raw->len);
        Requeue(raw, raw->buff + 1, raw->len - 1);
        if (r > 0) r = 0;
    }
    std::memset(raw->buff, 0, 5);
    raw->nbyte = raw->len = 0;
    return r;
}

}  // namespace

int input_javad(RawState* raw, uint8_t data) {
    trace(5, "input_javad: data=%02x\n", data);
    bool done;
    if (raw->resyncLen <= 0) return Step(raw, data, &done);
    Append(raw, data);
    while (raw->resyncLen > 0) {
        const int r = Step(raw, static_cast<uint8_t>(Unqueue(raw)), &done);
        if (r != 0) return r;
    }
    return 0;
}

namespace {

// End of the file or a short body: the epoch collected so far is handed out.
int FlushAtEnd(RawState* raw) {
    std::memset(raw->buff, 0, 5);
    raw->nbyte = raw->len = 0;
    if (flushobuf(raw)) {
        raw->obsbuf.count = 0;
        return 1;
    }
    return -2;
}

}  // namespace

int input_javadf(RawState* raw, FILE* fp) {
    trace(4, "input_javadf:\n");
    if (raw->flag) {
        raw->obsbuf.count = 0;
        flushobuf(raw);
        raw->obs.count = 0;
        raw->tod = -1;
        raw->greisOpen = 0;
        raw->resyncLen = 0;
        std::memset(raw->buff, 0, 5);
        raw->nbyte = raw->len = 0;
        raw->flag = 0;
    }
    // one message per call, read through the same hunt as the byte input
    for (int hunted = 0;;) {
        int c;
        if (raw->resyncLen > 0) {
            c = Unqueue(raw);
        } else if ((c = std::fgetc(fp)) == EOF) {
            if (raw->nbyte <= 5 || raw->nbyte > kRawBuffBytes) return FlushAtEnd(raw);
            // a head that the end of the stream cut short may have been a false one: the
            // bytes after it are hunted through before the stream ends
            Requeue(raw, raw->buff + 1, raw->nbyte - 1);
            std::memset(raw->buff, 0, 5);
            raw->nbyte = raw->len = 0;
            continue;
        }
        const bool hunting = raw->nbyte <= 0;
        bool done;
        const int r = Step(raw, static_cast<uint8_t>(c), &done);
        if (done) return r;
        if (hunting && raw->nbyte <= 0 && ++hunted >= kJavadFileBound) return 0;
    }
}
