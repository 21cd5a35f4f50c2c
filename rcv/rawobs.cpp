/*
 * Turns a baseband observation block into the observation set of one epoch and times how long each
 * signal has kept its carrier lock. decode_rawobs sets raw->time from the block header, passes the
 * records to DecodeRecord and then runs check_lockt over the finished set. The timers in
 * raw->locktime and raw->obstime outlive the epoch: DecodeRecord extends them, check_lockt drops
 * those of signals without phase. raw->time must therefore be set before the first record, and
 * check_lockt must follow the last. The other functions convert types, PRNs, times and signal
 * strengths.
 */
#include "rcv/rawobs.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr uint8_t CODE_1C = 1, CODE_2X = 18, CODE_2W = 20;

// The index is the record's type number, so the rows must keep their order. Row 8 only fills a
// gap: RawSignalTypeOf withholds it, which keeps its zero chip rate out of divisions.
constexpr RawSignalType kTypes[18] = {
    {.sys = SYS_CMP, .code = 40, .chipRate = 2.046e6, .statusSys = 4, .statusSig = 0, .statusSigOther = 4},
    {.sys = SYS_CMP, .code = 27, .chipRate = 2.046e6, .statusSys = 4, .statusSig = 1, .statusSigOther = 5},
    {.sys = SYS_CMP, .code = 42, .chipRate = 10.23e6, .statusSys = 4, .statusSig = 2, .statusSigOther = 6},
    {.sys = SYS_GPS, .code = 1, .chipRate = 1.023e6, .statusSys = 0, .statusSig = 0, .statusSigOther = 0},
    {.sys = SYS_GLO, .code = 1, .chipRate = 0.511e6, .statusSys = 1, .statusSig = 0, .statusSigOther = 0},
    {.sys = SYS_GPS, .code = 18, .chipRate = 1.023e6, .statusSys = 0, .statusSig = 17, .statusSigOther = 17},
    {.sys = SYS_GLO, .code = 14, .chipRate = 0.511e6, .statusSys = 1, .statusSig = 1, .statusSigOther = 1},
    {.sys = SYS_GPS, .code = 20, .chipRate = 10.23e6, .statusSys = 0, .statusSig = 9, .statusSigOther = 9},
    {.sys = SYS_NONE, .code = 0, .chipRate = 0, .statusSys = 0, .statusSig = 0, .statusSigOther = 0},
    {.sys = SYS_GPS, .code = 24, .chipRate = 10.23e6, .statusSys = 0, .statusSig = 14, .statusSigOther = 14},
    {.sys = SYS_GAL, .code = 11, .chipRate = 2.046e6, .statusSys = 3, .statusSig = 1, .statusSigOther = 1},
    {.sys = SYS_GAL, .code = 27, .chipRate = 10.23e6, .statusSys = 3, .statusSig = 17, .statusSigOther = 17},
    {.sys = SYS_GAL, .code = 24, .chipRate = 10.23e6, .statusSys = 3, .statusSig = 12, .statusSigOther = 12},
    {.sys = SYS_CMP, .code = 47, .chipRate = 2.046e6, .statusSys = 4, .statusSig = 7, .statusSigOther = 7},
    {.sys = SYS_CMP, .code = 24, .chipRate = 10.23e6, .statusSys = 4, .statusSig = 9, .statusSigOther = 9},
    {.sys = SYS_IRN, .code = 26, .chipRate = 1.023e6, .statusSys = 6, .statusSig = 0, .statusSigOther = 0},
    {.sys = SYS_CMP, .code = 27, .chipRate = 10.23e6, .statusSys = 4, .statusSig = 10, .statusSigOther = 10},
    {.sys = SYS_GPS, .code = 1, .chipRate = 2.046e6, .statusSys = 0, .statusSig = 16, .statusSigOther = 16},
};

// The GLONASS frequency-channel table.
std::mutex g_frqLock;
// Channel k sits at k & 31, which puts the negative channels at the end: k = -7 is row 25 with
// slots 10 and 14.
int8_t g_GlonassFrq[32][2] = {
    {11, 15}, {1, 5},   {20, 24}, {19, 23}, {17, 21}, {3, 7},   {4, 8},  {0, 0},    // k 0-7
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},  {0, 0},    // k 8-15
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},  {0, 0},    // k 16-23
    {0, 0},   {10, 14}, {0, 0},   {0, 0},   {2, 6},   {18, 22}, {9, 13}, {12, 16},  // k 24, -7..-1
};

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsZeroTime(const GnssTime& t) {
    return t.time == 0 && t.sec == 0.0;
}

// The GPS group's system by PRN.
int GroupSys(int prn) {
    if (prn >= 193 && prn <= 202) return SYS_QZS;
    if (prn >= 120 && prn <= 142) return SYS_SBS;
    return SYS_GPS;
}

// Positive d shifts left, negative d right. Shifts by 32 or more are undefined in C++, so they
// give 0 here.
uint32_t Shift(uint32_t v, int d) {
    if (d >= 0) return d >= 32 ? 0 : v << d;
    return -d >= 32 ? 0 : v >> -d;
}

// The C/N0 rule up to g >> 1.
uint32_t CnrLinear(uint32_t power, uint32_t noise) {
    if (noise == 0) return 0;  // both zero, or a garbled record with power but no noise
    // Power is normalised to 30 bits and noise to 31, so q stays below 32768 and q * q plus a
    // quarter of it fits 32 bits. Shifting twice by d undoes the scaling and leaves about 2.5 *
    // (power / noise)^2. Power 1000 and noise 100 give q = 20480, g = 524288000, d = -10 and a
    // result of 500 >> 1 = 250.
    int n = CalcValidBitU32(power), o = CalcValidBitU32(noise);
    uint32_t pn = Shift(power, 30 - n);
    uint32_t nn = Shift(noise, 31 - o);
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(pn) << 15) / nn);
    uint32_t g = q * q;
    g = g + (g >> 2);
    int d = n - o - 13;
    g = Shift(Shift(g, d), d);
    return g >> 1;
}

double Cnr(uint32_t power, uint32_t noise) {
    uint32_t g = CnrLinear(power, noise);
    return g == 0 ? 0.0 : 10.0 * std::log10(g * 100.0);
}

// Stores quarter dB-Hz, rounded: 43.98 becomes 176. From 63.875 on, rounding would reach 256 and
// overflow the byte, hence 255.
uint8_t SnrByte(double h) {
    if (h < 0.0 || h >= 255.0) return 0;
    if (h < 63.875) return static_cast<uint8_t>(static_cast<unsigned>(4.0 * h + 0.5));
    return 255;
}

// Both fields go together: with obstime at zero, DecodeRecord reports a loss of lock at the next
// phase and restarts the timer.
void ClearLockSlot(RawState* raw, int sat, int m) {
    raw->locktime[sat - 1][m] = 0.0;
    raw->obstime[sat - 1][m] = GnssTime{};
}

}  // namespace

const RawSignalType* RawSignalTypeOf(int type) {
    if (type < 0 || type > 17 || type == 8) return nullptr;
    return &kTypes[type];
}

int CalcValidBitU32(uint32_t value) {
    return 32 - std::countl_zero(value);
}

uint32_t CalcCNR(uint32_t power, uint32_t noise) {
    return CnrLinear(power, noise);
}

uint32_t GetChStat(int s, int ch, int type, int prn, int halfc) {
    // The thresholds match DecodeRecord: bit 12 goes with a range (s above 10), bit 10 with phase
    // and Doppler (s above 13). State 15, channel 2, type 3, PRN 5 without half cycle gives
    // 0x101C44.
    uint32_t w = s > 13 ? 4u : 3u;
    w |= (static_cast<uint32_t>(ch) & 0x1F) << 5;
    if (s > 13) w |= 1u << 10;
    if (s > 14) w |= 1u << 11;
    if (s > 10) w |= 1u << 12;
    if (const RawSignalType* t = RawSignalTypeOf(type)) {
        int sys = t->statusSys, sig = t->statusSig;
        if (t->sys == SYS_GPS && prn > 192) sys = 5;
        if (t->sys == SYS_CMP && type <= 2 && !(prn >= 6 && prn <= 58)) sig = t->statusSigOther;
        w |= (static_cast<uint32_t>(sys) & 7) << 16;
        w |= (static_cast<uint32_t>(sig) & 0x1F) << 21;
    }
    w |= 1u << 20;
    if (s >= 15 && halfc) w |= 1u << 28;
    return w;
}

void GlonassFrq_Get(int8_t table[32][2]) {
    std::lock_guard<std::mutex> lk(g_frqLock);
    std::memcpy(table, g_GlonassFrq, sizeof g_GlonassFrq);
}

void GlonassFrq_Set(const int8_t table[32][2]) {
    std::lock_guard<std::mutex> lk(g_frqLock);
    std::memcpy(g_GlonassFrq, table, sizeof g_GlonassFrq);
}

int GlonassGetFrqK(int slot) {
    int8_t t[32][2];
    GlonassFrq_Get(t);
    // Unused table places hold 0 and would match slot 0, so it is turned away first. An unlisted
    // slot also gives 0, just like channel 0.
    if (slot <= 0) return 0;
    for (int i = 0; i < 32; i++) {
        if (t[i][0] == slot || t[i][1] == slot) return i > 24 ? i - 32 : i;
    }
    return 0;
}

int PtlBpSetRejectSat(int sat, int pb) {
    if (PtlBp_CheckACK(pb) & 0x800u) return -1;
    int prn = 0;
    uint32_t code;
    switch (satsys(sat, &prn)) {
        case SYS_GPS:
        case SYS_QZS:
            code = static_cast<uint32_t>(prn) | 0x300u;
            break;
        case SYS_GLO:
            // The offset of 100 keeps negative channels out of the code: slot 10 has k = -7, which
            // gives 93 | 0x600 = 0x65D.
            code = static_cast<uint32_t>(GlonassGetFrqK(prn) + 100) | 0x600u;
            break;
        case SYS_GAL:
            code = static_cast<uint32_t>(prn) | 0x900u;
            break;
        case SYS_CMP:
            code = static_cast<uint32_t>(prn);
            break;
        case SYS_IRN:
            code = static_cast<uint32_t>(prn) | 0xE00u;
            break;
        default:
            return -1;
    }
    // The satellite code is written before the request bit is raised, so the request never goes
    // out with an old code.
    FPGA_WriteReg(0x8084, code & 0xFFFFu, pb);
    FPGA_WriteRegOr(0x8000, 0x800u, pb);
    return 0;
}

int GetSys(int type) {
    if (type < 0) return SYS_CMP;
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 13:
        case 14:
        case 16:
            return SYS_CMP;
        case 3:
        case 5:
        case 7:
        case 9:
        case 17:
            return SYS_GPS;
        case 4:
        case 6:
            return SYS_GLO;
        case 10:
        case 11:
        case 12:
            return SYS_GAL;
        case 15:
            return SYS_IRN;
        default:
            return 0;
    }
}

int SatFrqPrn2No(int type, int prn) {
    int sys = GetSys(type);
    if (prn >= 193 && prn <= 202)
        sys = SYS_QZS;
    else if (prn >= 120 && prn <= 142)
        sys = SYS_SBS;
    return satno(sys, prn);
}

double AlgCalcSatTime(int type, uint32_t ms, uint32_t chips, uint32_t frac) {
    const RawSignalType* t = RawSignalTypeOf(type);
    if (!t) return (ms % 1000) * 0.001;
    double r = t->chipRate;
    double tx = chips / r + frac / (65536.0 * r);
    // Type 7 yields only a chip offset without the milliseconds, because DecodeRecord uses it
    // negated as a small difference. Chip 10 gives (10 - 24) / 10.23e6, about -1.37 microseconds.
    if (type == 7) return tx + (chips <= 7 ? -8.0 : -24.0) / 10.23e6;
    // The time within the second: type 3 with ms 1234, chip 512 and frac 32768 gives 0.234 + 512.5
    // / 1.023e6, about 0.234501 s.
    return (ms % 1000) * 0.001 + tx;
}

double AlgCalcSatTimeOld(int type, int prn, uint32_t frames, uint32_t bits, uint32_t chips, uint32_t frac) {
    double f, b, r;
    bool d1 = prn >= 6 && prn <= 58;
    switch (type) {
        case 0:
        case 1:
            f = d1 ? 6 : 0.6;
            b = d1 ? 0.02 : 0.002;
            r = 2.046e6;
            break;
        case 2:
            f = d1 ? 6 : 0.6;
            b = d1 ? 0.02 : 0.002;
            r = 10.23e6;
            break;
        case 3:
        case 5:
            f = 6;
            b = 0.02;
            r = 1.023e6;
            break;
        case 4:
        case 6:
            f = 2;
            b = 0.01;
            r = 0.511e6;
            break;
        case 7:
            f = 1.5;
            b = 0.0004;
            r = 10.23e6;
            break;
        default:
            return 0.0;
    }
    // Only the part within the second is wanted: type 3 with 2 frames and 60 bits is 13.2 s and
    // leaves 0.2 s plus the chips.
    return std::fmod(frames * f + bits * b + chips / r + frac / (65536.0 * r), 1.0);
}

float BDF_CalcCnr(uint32_t w) {
    // The low 24 bits are a number with 16 fraction bits; the top byte picks the limits. The word
    // 0x00020000 means 2.0 and gives 1 / 0.002 / 8 = 62.5, about 18 dB.
    double c = (w & 0xFFFFFFu) / 65536.0;
    if (c <= 1.0) return 0.0f;
    uint32_t t = w >> 24;
    double e = 10, f = 0.002;
    if (t == 10 || t == 11)
        e = 5, f = 0.002;
    else if (t == 1 || t == 3)
        e = 2, f = 0.001;
    if (c >= e) return 0.0f;  // the logarithm of a non-positive ratio
    return static_cast<float>(10.0 * std::log10((c - 1.0) / f / (e - c)));
}

float BDF_CalcCnr2Float(double x) {
    return x > 0.0 ? static_cast<float>(10.0 * std::log10(100.0 * x)) : 0.0f;
}

void clear_lockt(RawState* raw) {
    if (!raw) return;
    std::memset(raw->locktime, 0, sizeof raw->locktime);
    std::memset(raw->obstime, 0, sizeof raw->obstime);
}

void check_lockt(RawState* raw, const ObsSet* obs) {
    if (!raw) return;
    const ObsData* entry[kMaxSat] = {};
    if (obs && obs->data) {
        for (int i = 0; i < obs->count && i < kRawObsMax; i++) {
            int sat = obs->data[i].sat;
            if (sat >= 1 && sat <= kMaxSat && !entry[sat - 1]) entry[sat - 1] = &obs->data[i];
        }
    }
    for (int sat = 1; sat <= kMaxSat; sat++) {
        const ObsData* e = entry[sat - 1];
        bool gps = satsys(sat, nullptr) == SYS_GPS;
        for (int f = 0; f < kNFreq; f++) {
            if (!e || e->phase[f] == 0.0) {
                ClearLockSlot(raw, sat, f);
                // Index 1 stands for two timers on GPS, slot 1 and the P(Y) slot 3, so a missing
                // L2 phase ends both.
                if (gps && f == 1) ClearLockSlot(raw, sat, 3);
            }
        }
        if (gps && e) {
            // An entry keeps only one L2 signal. The timer of the other stops here, so it cannot
            // bridge epochs in which that signal was not output.
            if (e->code[1] == CODE_2W) ClearLockSlot(raw, sat, 1);
            if (e->code[1] == CODE_2X) ClearLockSlot(raw, sat, 3);
        }
    }
}

namespace {

using BlockRecord = RawObsRecord;

BlockRecord ReadRecord(const uint8_t* p) {
    BlockRecord r{};
    r.cnr = -1.0;
    r.channel = static_cast<int32_t>(Le32(p + 0));
    r.prn = static_cast<int32_t>(Le32(p + 4));
    r.type = static_cast<int32_t>(Le32(p + 8));
    r.lockWord = static_cast<int32_t>(Le32(p + 12));
    r.power = Le32(p + 16);
    r.codeFrac = Le32(p + 20);
    r.codeWhole = Le32(p + 24);
    r.ms = Le32(p + 28);
    r.carrierFrac = Le32(p + 36);
    r.carrierWhole = static_cast<int32_t>(Le32(p + 40));
    r.doppler = static_cast<int32_t>(Le32(p + 44));
    r.aux = Le32(p + 48);
    r.noise = Le32(p + 52);
    r.flags = static_cast<uint16_t>(p[56] | p[57] << 8);
    return r;
}

void AppendNobs(RawState* raw, int nobs) {
    size_t used = strnlen(raw->msgtype, sizeof raw->msgtype);
    if (used >= sizeof raw->msgtype - 1) return;
    std::snprintf(raw->msgtype + used, sizeof raw->msgtype - used, " nobs=%2d", nobs);
}

// One record into the state (steps 9-21).
void DecodeRecord(RawState* raw, const BlockRecord& r, double rx, double dopScale, int rcvno) {
    // Type 0 is a real signal, so a record counts as empty only when its PRN is 0 too.
    if (r.prn == 0 && r.type == 0) return;
    const RawSignalType* st = RawSignalTypeOf(r.type);
    if (!st) {
        trace(2, "kavex unknown freq: freq=%d\n", r.type);
        return;
    }
    const GnssTime time = raw->time;
    int prn = r.prn;
    int sys = st->sys == SYS_GPS ? GroupSys(prn) : st->sys;
    int k = 0;
    // A GLONASS record can carry its channel plus 100 instead of a slot: 93 is k = -7. The slot
    // then comes from the first ephemeris on that channel within 1800 s of the epoch; without one,
    // prn goes to satno as it is.
    if (sys == SYS_GLO && prn >= 93 && prn <= 106) {
        k = prn - 100;
        const NavData& nav = raw->nav;
        int n = nav.geph ? (nav.ng < kNSatGlo ? nav.ng : kNSatGlo) : 0;
        for (int i = 0; i < n; i++) {
            if (nav.geph[i].frequency == k && std::fabs(timediff(nav.geph[i].toe, time)) < 1800.0) {
                prn = i + 1;
                break;
            }
        }
    }
    int sat = satno(sys, prn);
    if (sat == 0) {
        trace(3, "kavex rawobs satellite number error: sys=%d,prn=%d\n", sys, prn);
        return;
    }
    int slot = code2index(sat, st->code) - 1;
    if (slot < 0 || slot > 2) return;
    // P(Y) shares the L2 observation index with the other L2 codes but needs a lock timer of its
    // own, hence slot 3.
    int m = (sys == SYS_GPS && st->code == CODE_2W && slot == 1) ? 3 : slot;
    int s = (r.flags >> 8) & 0xF;

    double h = r.cnr >= 0.0 ? r.cnr : Cnr(r.power, r.noise);

    double tx = AlgCalcSatTime(r.type, r.ms, r.codeWhole, r.codeFrac);
    double tau;
    if (st->code == CODE_2W && r.type == 7) {
        tau = -tx;
    } else {
        tau = rx - tx;
        // The second can turn over on the way: rx 0.010 and tx 0.935 give -0.925, which becomes
        // 0.075 s.
        if (tau < 0.0) tau += 1.0;
        // With flag bit 0 clear, whole milliseconds are removed and at most half a millisecond
        // either way is left: 0.0752 s becomes 0.0002 s, and 0.0757 s becomes -0.0003 s.
        if (!(r.flags & 1) && s >= 11) tau -= std::round(1000.0 * tau) / 1000.0;
    }
    double p = s > 10 ? tau * kClight : 0.0;

    double v = r.carrierFrac / 65536.0 + static_cast<double>(r.carrierWhole % (1 << 23));
    if (r.flags & 4) v += 0.5;
    // From here on a zero phase means none: it zeroes the timer, leaves obstime alone and makes
    // check_lockt clear the slot.
    if (s < 14) v = 0.0;

    int16_t lockCount = static_cast<int16_t>(static_cast<uint32_t>(r.lockWord) >> 16);
    int lli;
    double lt;
    // Three cases: a set flag bit 3 or a missing phase zeroes the timer, the first phase after a
    // gap starts it with loss of lock, and otherwise it grows by the time since the last phase. 10
    // s stored and epochs 1 s apart give 11 s.
    if ((r.flags & 8) || v == 0.0) {
        lli = (r.flags >> 3) & 1;
        lt = 0.0;
    } else if (IsZeroTime(raw->obstime[sat - 1][m])) {
        lli = 1;
        lt = 0.0;
    } else {
        lli = 0;
        lt = timediff(time, raw->obstime[sat - 1][m]) + raw->locktime[sat - 1][m];
    }
    if (lockCount < 128) lt = 0.0;
    raw->locktime[sat - 1][m] = lt;
    if (v != 0.0) raw->obstime[sat - 1][m] = time;
    raw->halfcyc[sat - 1][m] = static_cast<uint8_t>((r.flags >> 2) & 1);

    if (p == 0.0) return;
    ObsData* e = RawObs_Entry(raw->obs, time, sat);
    if (!e) return;
    // L2 has one place for competing signals. A place without phase is taken unless the newcomer
    // is P(Y) without phase too; a place with phase yields only to code 18 with phase. Code 18
    // with phase thus wins in either order.
    if (sys == SYS_GPS && slot == 1 && e->code[1] != 0) {
        bool write;
        if (e->phase[1] == 0.0)
            write = !(st->code == CODE_2W && v == 0.0);
        else
            write = e->code[1] != CODE_2X && st->code == CODE_2X && v != 0.0;
        if (!write) return;
    }
    int i = slot;
    e->receiver = static_cast<uint8_t>(rcvno);
    e->gloChannel = static_cast<int8_t>(k);
    e->phase[i] = -v;
    e->range[i] = p;
    e->doppler[i] = s > 13 ? static_cast<float>(dopScale * r.doppler) : 0.0f;
    e->snr[i] = SnrByte(h);
    e->lli[i] = static_cast<uint8_t>(lli | ((r.flags & 2) ? 0 : 2) | ((r.flags & 4) ? 0x40 : 0));
    e->trackByteA[i] = lockCount < 1 ? 255 : static_cast<uint8_t>(~lockCount & 0xFF);
    e->trackByteB[i] = static_cast<uint8_t>((r.aux >> 8) & 0xFF);
    e->code[i] = st->code;
    e->lockTime[i] = static_cast<float>(lt);
    e->trackStatus[i] = GetChStat(s, r.channel, r.type, prn, (r.flags >> 2) & 1);
    e->trackWordA[i] = static_cast<uint16_t>(r.aux >> 16);
    // Flag bits 12-15 stay in place, flag bits 4-7 move to 8-11, aux fills the low byte: flags
    // 0xA5C3 and aux byte 0x7E give 0xAC7E.
    e->trackWordB[i] = static_cast<uint16_t>((r.flags & 0xF000) | ((r.flags & 0x00F0) << 4) | (r.aux & 0xFF));
    // Without this test the corrections would turn the zero that means no phase into a value.
    if (v != 0.0) {
        if (st->code == CODE_2X) e->phase[i] += -0.2213361701714324;
        // This needs the L1 C/A data already in the entry, so it acts only when that record came
        // earlier in the block. More than three set bits in trackByteB[1] should go with the 0x40
        // flag of L1; when the two disagree, half a cycle is added.
        if (st->code == CODE_2W && i == 1 && e->code[0] == CODE_1C) {
            bool many = std::popcount(static_cast<unsigned>(e->trackByteB[1])) > 3;
            if (many != ((e->lli[0] & 0x40) != 0)) {
                trace(3, "L2P add amb:%d;\n", sat);
                e->phase[1] += 0.5;
            }
            e->lli[1] = static_cast<uint8_t>((e->lli[1] & ~2) | (e->lli[0] & 2));
        }
    }
}

}  // namespace

ObsData* RawObs_Entry(ObsSet& obs, GnssTime time, int sat) {
    for (int i = 0; i < obs.count; i++) {
        if (obs.data[i].sat == sat) return &obs.data[i];
    }
    if (obs.count >= kRawObsMax) return nullptr;
    ObsData* e = &obs.data[obs.count++];
    *e = ObsData{};
    e->time = time;
    e->sat = static_cast<uint8_t>(sat);
    return e;
}

void RawObs_DecodeRecord(RawState* raw, const RawObsRecord& r, double rx, double dopScale, int rcvno) {
    DecodeRecord(raw, r, rx, dopScale, rcvno);
}

void RawObs_AppendNobs(RawState* raw, int nobs) {
    AppendNobs(raw, nobs);
}

int decode_rawobs(RawState* raw, const uint8_t* block, int len, int ant) {
    trace(3, "decode_rawobs: len=%d\n", len);
    if (!raw || !raw->obs.data || !block || len < kObsBlockHeader) {
        trace(2, "kavex rawobs length error: len=%d nobs=%d\n", len, 0);
        return -1;
    }
    uint32_t week = Le32(block), second = Le32(block + 4), fraction = Le32(block + 8);
    uint32_t variant = Le32(block + 12), count = Le32(block + 16), status = Le32(block + 20);
    double rx = fraction * 1e-4;
    raw->time = bdt2gpst(bdt2time(static_cast<int>(week), second + rx));
    raw->flag = static_cast<int32_t>(status);
    raw->biasrow = static_cast<int32_t>(variant);
    ObsSet& obs = raw->obs;
    // A block of the same time, within a nanosecond, adds to the set; one of another time starts
    // it afresh.
    if (obs.count > 0 && std::fabs(timediff(obs.data[0].time, raw->time)) > 1e-9) obs.count = 0;
    double dopScale = variant ? 93.75e6 / 8589934592.0 : 1e8 / 8589934592.0;
    // A status of 1 or less, negative values included, drops the lock timers and skips the
    // records; raw->time, flag and biasrow stay updated.
    if (static_cast<int32_t>(status) <= 1) {
        clear_lockt(raw);
        return -1;
    }
    if (raw->outtype) AppendNobs(raw, static_cast<int>(count));
    // The second area starts at 32 + 288 * 60 = 17312, so ant 1 needs the whole block. These
    // checks keep the record loop inside it.
    int need = ant == 1 ? kObsBlockWhole : kObsBlockHalf;
    if (len < need || count > kObsBlockMaxRecords) {
        trace(2, "kavex rawobs length error: len=%d nobs=%d\n", len, static_cast<int>(count));
        return -1;
    }
    int rcvno = ant == 0 ? 1 : 2;
    int start = ant == 1 ? kObsBlockHalf : kObsBlockHeader;
    for (uint32_t j = 0; j < count; j++) {
        DecodeRecord(raw, ReadRecord(block + start + j * kObsBlockRecord), rx, dopScale, rcvno);
    }
    check_lockt(raw, &obs);
    return ant == 0 && len >= kObsBlockWhole ? 46 : 1;
}
