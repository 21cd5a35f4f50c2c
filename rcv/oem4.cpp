/*
 * Decodes NovAtel OEM4 binary logs, mainly the observation logs, into RawState. The framing code
 * hands a message to decode_oem4, which checks the CRC, sets raw->time from the header and only
 * then dispatches, since the handlers stamp observations with that time. Range records pass
 * through RecordSignal for status word, code priority and satellite, then Oem4LockLoss and
 * Oem4StoreObs. Lock history per satellite and slot lives in RawState across messages, and
 * raw->obs collects one epoch until Oem4EpochChange sees another time. IDs without a case here go
 * to Oem4DecodeNav.
 */
#include "rcv/oem4.h"

#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "rcv/raw_codes.h"
#include "runtime/trace.h"

namespace {

constexpr int kIdTrackstat = 83, kIdRangecmp = 140, kIdRange = 43;
// The compressed lock time has 21 bits in 1/32 s, so its largest value is 2097151 / 32 =
// 65535.96875; the step below it, 65535.9375, is under this limit.
constexpr double kLockSaturated = 65535.968;
constexpr double kGloLam1 = 0.18713636579275905, kGloLam2 = 0.2406038988764045;

int Oem4Decode(RawState* raw) {
    return decode_oem4(raw);
}

constexpr RawFrameLayout kOem4Spec = Oem4Layout("oem4 length error: len=%d\n");

// Signal table of the tracking status word: per system value, signal type to code and slot.
using SigEntry = RawSignalEntry;
using SysEntry = RawSystemEntry;
constexpr SigEntry kGpsSigs[] = {{0, kCode1C, 0},  {5, kCode1P, 0},  {9, kCode2D, 1},
                                 {14, kCode5Q, 2}, {16, kCode1L, 0}, {17, kCode2X, 1}};
constexpr SigEntry kGloSigs[] = {{0, kCode1C, 0}, {1, kCode2C, 1}, {5, kCode2P, 1}, {6, kCode3Q, 2}};
constexpr SigEntry kSbsSigs[] = {{0, kCode1C, 0}, {6, kCode5I, 2}};
constexpr SigEntry kGalSigs[] = {
    {1, kCode1B, 0}, {2, kCode1C, 0}, {12, kCode5Q, 1}, {17, kCode7Q, 1}, {20, kCode8Q, 2}};
constexpr SigEntry kBdsSigs[] = {{0, kCode2I, 0}, {4, kCode2I, 0}, {1, kCode7I, 1}, {5, kCode7I, 1},
                                 {2, kCode6I, 2}, {6, kCode6I, 2}, {7, kCode1I, 0}, {9, kCode5I, 1}};
constexpr SigEntry kIrnSigs[] = {{0, kCode5X, 0}};
#define ROWS(a) a, static_cast<int>(sizeof(a) / sizeof(a[0]))
// QZSS shares the GPS rows, so a change to kGpsSigs affects both systems.
constexpr SysEntry kSystems[] = {
    {SYS_GPS, ROWS(kGpsSigs)}, {SYS_GLO, ROWS(kGloSigs)}, {SYS_SBS, ROWS(kSbsSigs)},
    {SYS_GAL, ROWS(kGalSigs)}, {SYS_CMP, ROWS(kBdsSigs)}, {SYS_QZS, ROWS(kGpsSigs)},
    {SYS_IRN, ROWS(kIrnSigs)},
};
#undef ROWS

void LengthNobs(const char* text, int len, int64_t n) {
    trace(2, text, len, static_cast<int>(n));
}

}  // namespace

// The header stores the body length only. The four CRC bytes are not counted either; decode_oem4
// reads them just past raw->len.
int Oem4FrameLen(const uint8_t* buff) {
    return (buff[8] | buff[9] << 8) + kOem4HeadLen;
}

// Week 0 is taken as no valid time: the result is false and *time is left as it was, which makes
// decode_oem4 refuse the message.
bool Oem4HeaderTime(const uint8_t* buff, GnssTime* time) {
    int week = buff[14] | buff[15] << 8;
    if (week == 0) return false;
    uint32_t ms = static_cast<uint32_t>(buff[16]) | buff[17] << 8 | buff[18] << 16 |
                  static_cast<uint32_t>(buff[19]) << 24;
    *time = gpst2time(adjgpsweek(week), ms * 0.001);
    return true;
}

int input_oem4(RawState* raw, uint8_t data) {
    trace(5, "input_oem4: data=%02x\n", data);
    return RawInputByte(raw, data, kOem4Spec, Oem4Decode);
}

int input_oem4f(RawState* raw, FILE* fp) {
    trace(4, "input_oem4f:\n");
    return RawInputFile(raw, fp, kOem4Spec, Oem4Decode);
}

// ---------------------------------------------------------------------------------------------

int decode_trackstat(uint32_t stat, int* sys, int* code, int* track, int* plock, int* clock, int* parity,
                     int* halfc) {
    return RawDecodeTrackStat("oem4", kSystems, static_cast<int>(sizeof kSystems / sizeof kSystems[0]), stat,
                              sys, code, track, plock, clock, parity, halfc);
}

// Returns the slot to store a signal in, or -1 to drop it. An option makes its slot exclusive:
// with "-EL1B", Galileo 1C is dropped and only 1B fills slot 0. Without one, codes that share a
// slot are all let through.
int checkpri(const char* opt, int sys, int code, int slot) {
    if (sys == SYS_GAL && slot == 0) {
        if (RawHasOpt(opt, "-EL1B")) return code == kCode1B ? 0 : -1;
        return 0;  // 1B and 1C share slot 0
    }
    if (sys == SYS_GLO && slot == 1) {
        if (RawHasOpt(opt, "-RL2C")) return code == kCode2C ? 1 : -1;
        return 1;  // 2C and 2P share slot 1
    }
    if (sys == SYS_GPS) {
        if (slot == 0 && RawHasOpt(opt, "-GL1P")) return code == kCode1P ? 0 : -1;
        if (slot == 1 && RawHasOpt(opt, "-GL2X")) return code == kCode2X ? 1 : -1;
        if (code == kCode2D || code == kCode2S || code == kCode2L || code == kCode2X) return 1;
        if (code == kCode1P) return 0;
    }
    return slot > 2 ? -1 : slot;
}

// Finds the satellite's entry or appends a cleared one, so several signals of one satellite merge.
// It returns -1 when the set is full, and callers must test for that before indexing. The epoch is
// not compared here; the caller has to empty the set first when the time changes.
int obsindex(ObsSet* obs, GnssTime time, int sat) {
    for (int i = 0; i < obs->count; i++) {
        if (obs->data[i].sat == sat) return i;
    }
    if (obs->count >= kRawObsMax || obs->count >= obs->capacity) return -1;
    ObsData& d = obs->data[obs->count];
    d.time = time;
    d.sat = static_cast<uint8_t>(sat);
    for (int j = 0; j < kNFreq; j++) {
        d.phase[j] = d.range[j] = 0.0;
        d.doppler[j] = 0.0f;
        d.snr[j] = d.lli[j] = d.code[j] = 0;
    }
    return obs->count++;
}

uint8_t Oem4Snr(double cn0) {
    // Written as a negated range so that NaN also ends as 0. Within range the value is rounded to
    // quarters: 45.3 gives 181.7, stored as 181, which is 45.25 dB-Hz.
    if (!(cn0 >= 0.0 && cn0 < 255.0)) return 0;
    double v = cn0 * 4.0 + 0.5;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);  // the 0.25 dB-Hz byte saturates from 63.75 dB-Hz
}

// Call it once per record, because it replaces the stored time and lock time that the next
// comparison uses. In the result, bit 0 is a loss of lock, bit 1 unknown parity and 0x40 the
// half-cycle flag; a slip with parity unknown gives 3.
uint8_t Oem4LockLoss(RawState* raw, const Oem4ObsRecord& r) {
    int i = r.sat - 1, s = r.slot;
    int lli = 0;
    GnssTime& last = raw->obstime[i][s];
    if (last.time != 0) {
        double tt = timediff(raw->time, last);
        // A saturated counter no longer grows, so its difference of 0 would look like a loss of
        // lock at each epoch; such records are exempt.
        if (!r.saturated && r.lockt - raw->locktime[i][s] + 0.05 <= tt) lli = 1;
    }
    last = raw->time;
    raw->locktime[i][s] = r.lockt;
    raw->halfcyc[i][s] = static_cast<uint8_t>(r.halfc);
    return static_cast<uint8_t>(lli | (r.parity ? 0 : 2) | (r.halfc ? 0x40 : 0));
}

void Oem4EpochChange(RawState* raw) {
    if (raw->obs.data) {
        // The tolerance of 1 ns absorbs rounding in the time arithmetic, so logs of the same epoch
        // add to one set.
        if (std::fabs(timediff(raw->obs.data[0].time, raw->time)) > 1e-9) raw->obs.count = 0;
    }
}

void Oem4StoreObs(RawState* raw, const Oem4ObsRecord& r, uint8_t lli, bool full) {
    int idx = obsindex(&raw->obs, raw->time, r.sat);
    if (idx < 0) return;
    ObsData& d = raw->obs.data[idx];
    int s = r.slot;
    // Phase and Doppler count only under phase lock and the range only under code lock; otherwise
    // 0 is stored for no measurement.
    d.phase[s] = r.plock ? r.phase : 0.0;
    d.range[s] = r.clock ? r.psr : 0.0;
    d.doppler[s] = r.plock ? static_cast<float>(r.doppler) : 0.0f;
    d.snr[s] = Oem4Snr(r.cn0);
    d.lli[s] = lli;
    d.code[s] = static_cast<uint8_t>(r.code);
    if (!full) return;
    d.lockTime[s] = static_cast<float>(r.lockt);
    d.trackStatus[s] = r.status;
    // A negative devByte or extra, like kNoChannel below, means the log does not carry the value,
    // and the field is left alone.
    if (r.devByte >= 0) d.trackByteA[s] = static_cast<uint8_t>(r.devByte);
    if (r.extra >= 0) d.trackByteB[s] = static_cast<uint8_t>(r.extra);
    if (r.gloChannel != kNoChannel) d.gloChannel = static_cast<int8_t>(r.gloChannel);
}

// Restores the full carrier phase from an adr that lacks its rollovers: the pseudorange in cycles
// selects the nearest multiple of 8388608. At 115,610,780 cycles and adr -1,000,000, x is 13.66,
// so 14 rolls give 118,440,512. A wrong wavelength would pick a wrong multiple, hence the lookup
// per satellite and code.
double Oem4CmpPhase(const RawState* raw, int sat, int slot, int code, double psr, double adr) {
    double w = satwavelen(sat, slot, code, &raw->nav);
    if (!(w > 0.0)) {
        if (satsys(sat, nullptr) == SYS_GLO) {
            w = slot == 0 ? kGloLam1 : kGloLam2;
        } else {
            w = lam_carr[slot];
        }
    }
    double x = (psr / w + adr) / 8388608.0;
    double rolls = x > 0.0 ? std::floor(x + 0.5) : std::floor(x - 0.5);
    return rolls * 8388608.0 - adr;
}

namespace {

// Status word, priority and satellite of one record; false: skip it.
bool RecordSignal(RawState* raw, uint32_t stat, int prn, Oem4ObsRecord* r, const char* satError,
                  int* sysOut) {
    int sys, track;
    int slot = decode_trackstat(stat, &sys, &r->code, &track, &r->plock, &r->clock, &r->parity, &r->halfc);
    if (slot < 0) return false;
    slot = checkpri(raw->opt, sys, r->code, slot);
    if (slot < 0) return false;
    // GLONASS satellites are numbered from 38 in these logs, so 45 becomes slot 8.
    if (sys == SYS_GLO) prn -= 37;
    int sat = satno(sys, prn);
    if (!sat) {
        trace(3, satError, sys, prn);
        return false;
    }
    r->sat = sat;
    r->slot = slot;
    r->status = stat;
    if (sysOut) *sysOut = sys;
    return true;
}

// A GLONASS frequency channel taken from an observation into the satellite's ephemeris slot.
void NoteGloChannel(RawState* raw, int sat, int channel) {
    int slot;
    if (satsys(sat, &slot) != SYS_GLO || slot < 1 || slot > kNSatGlo || !raw->nav.geph) return;
    GloEphemeris& g = raw->nav.geph[slot - 1];
    // Only a slot not yet held by this satellite is filled, so a channel already recorded there is
    // never overwritten by an observation.
    if (g.sat != sat) {
        g.sat = static_cast<int16_t>(sat);
        g.frequency = channel;
    }
}

int DecodeRangeb(RawState* raw) {
    RawFieldReader rd(raw->buff, raw->len);
    const int b = kOem4HeadLen;
    int64_t n = rd.u4(b);
    trace(3, "decode_rangeb: len=%d nobs=%d\n", raw->len, static_cast<int>(n));
    // With n in 64 bits the product cannot overflow, and once the check passes, n is small enough
    // for the int cast in the loop.
    if (raw->len < 32 + 44 * n) {
        LengthNobs("oem4 rangeb length error: len=%d nobs=%d\n", raw->len, n);
        return -1;
    }
    RawMsgTypeAdd(raw, " nobs=%2d", static_cast<int>(n));
    for (int64_t k = 0; k < n; k++) {
        int p = b + 4 + static_cast<int>(k) * 44;
        Oem4ObsRecord r{};
        int sys = 0;
        int prn = rd.u2(p);
        int gfrq = rd.u2(p + 2);
        if (!RecordSignal(raw, rd.u4(p + 40), prn, &r, "oem4 rangeb satellite number error: sys=%d,prn=%d\n",
                          &sys)) {
            continue;
        }
        if (sys == SYS_GLO) NoteGloChannel(raw, r.sat, gfrq - 7);
        r.psr = rd.r8(p + 4);
        r.phase = -rd.r8(p + 16);
        double dev = rd.r4(p + 24) * 512.0;
        // Deviation in 1/512 cycle, cut to one byte: 0.012 gives 6.144, stored as 6. Negative
        // values and NaN become 0.
        r.devByte = dev > 255.0 ? 255 : (dev > 0.0 ? static_cast<int>(dev) : 0);
        r.extra = -1;
        r.doppler = rd.r4(p + 28);
        r.cn0 = rd.r4(p + 32);
        r.lockt = rd.r4(p + 36);
        r.gloChannel = kNoChannel;
        uint8_t lli = Oem4LockLoss(raw, r);
        Oem4EpochChange(raw);
        Oem4StoreObs(raw, r, lli, true);
    }
    return 1;
}

int DecodeRangecmpb(RawState* raw) {
    RawFieldReader rd(raw->buff, raw->len);
    const int b = kOem4HeadLen;
    int64_t n = rd.u4(b);
    trace(3, "decode_rangecmpb: len=%d nobs=%d\n", raw->len, static_cast<int>(n));
    if (raw->len < 32 + 24 * n) {
        LengthNobs("oem4 rangecmpb length error: len=%d nobs=%d\n", raw->len, n);
        return -1;
    }
    RawMsgTypeAdd(raw, " nobs=%2d", static_cast<int>(n));
    Oem4EpochChange(raw);
    for (int64_t k = 0; k < n; k++) {
        int p = b + 4 + static_cast<int>(k) * 24;
        Oem4ObsRecord r{};
        uint32_t w1 = rd.u4(p + 4);
        // Doppler fills the low 28 bits. Shifting left by 4 drops the range bits above it, and the
        // signed shift back extends the sign: 0x3FFFFF00 becomes -256, so -1.0.
        int32_t dop28 = static_cast<int32_t>(w1 << 4) >> 4;
        // The 36-bit pseudorange starts in the middle of byte p + 7. The shift removes the Doppler
        // nibble and leaves 28 bits; the last byte weighs 2^28 / 128 = 2097152 m, so a value of 10
        // there adds 20971520 m.
        double psr = (rd.u4(p + 7) >> 4) / 128.0 + rd.u1(p + 11) * 2097152.0;
        double adr = rd.i4(p + 12) / 256.0;
        int cpdev = rd.u1(p + 16) >> 4;
        int prn = rd.u1(p + 17);
        uint32_t w4 = rd.u4(p + 18);
        if (!RecordSignal(raw, rd.u4(p), prn, &r, "oem4 rangecmpb satellite number error: sys=%d,prn=%d\n",
                          nullptr)) {
            continue;
        }
        r.doppler = dop28 / 256.0;
        r.psr = psr;
        r.lockt = (w4 & 0x1FFFFF) / 32.0;
        r.saturated = r.lockt >= kLockSaturated;
        r.cn0 = ((w4 >> 21) & 0x1F) + 20.0;
        r.gloChannel = static_cast<int>((w4 >> 26) & 0x3F) - 7;
        int q = rd.u1(p + 22);
        // The byte at p + 22 takes precedence; when it is 0, the 4-bit deviation is used instead.
        r.devByte = q ? q : cpdev;
        r.extra = rd.u1(p + 23);
        // Must follow RecordSignal, which supplies the satellite, slot and code that determine the
        // wavelength.
        r.phase = Oem4CmpPhase(raw, r.sat, r.slot, r.code, psr, adr);
        uint8_t lli = Oem4LockLoss(raw, r);
        Oem4StoreObs(raw, r, lli, true);
    }
    return 1;
}

}  // namespace

int decode_trackstatb(RawState* raw) {
    trace(3, "decode_trackstatb: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    const int b = kOem4HeadLen;
    int64_t n = rd.u4(b + 12);
    if (raw->len < 44 + 40 * n) {
        LengthNobs("oem4 trackstatb length error: len=%d nobs=%d\n", raw->len, n);
        return -1;
    }
    raw->obs.count = 0;
    // Stamping the first entry lets a range log of the same epoch add to these signal strengths
    // instead of clearing them, even though the count was just reset.
    if (raw->obs.data) raw->obs.data[0].time = raw->time;
    for (int64_t k = 0; k < n; k++) {
        int p = b + 16 + static_cast<int>(k) * 40;
        int prn = rd.u2(p);
        int gfrq = rd.u2(p + 2);
        uint32_t stat = rd.u4(p + 4);
        double cn0 = rd.r4(p + 20);
        int sys, code, track, plock, clock, parity, halfc;
        int slot = decode_trackstat(stat, &sys, &code, &track, &plock, &clock, &parity, &halfc);
        if (slot < 0 || (slot = checkpri(raw->opt, sys, code, slot)) < 0) continue;
        if (sys == SYS_GLO) {
            // GLONASS channels without known parity are left out before the satellite number is
            // worked out.
            if (!parity) continue;
            prn -= 37;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            trace(3, "oem4 trackstatb satellite number error: sys=%d,prn=%d\n", sys, prn);
            continue;
        }
        if (sys == SYS_GLO) NoteGloChannel(raw, sat, gfrq - 7);
        // No entry is created for a channel without signal; the others get a strength only, with
        // phase and range left at 0 if the entry is new.
        if (cn0 > 0.0) {
            int idx = obsindex(&raw->obs, raw->time, sat);
            if (idx >= 0) raw->obs.data[idx].snr[slot] = Oem4Snr(cn0);
        }
    }
    raw->flag = 83;
    return 83;
}

int decode_oem4(RawState* raw) {
    int id = raw->buff[4] | raw->buff[5] << 8;
    int len = raw->len;
    trace(3, "decode_oem4: type=%3d len=%d\n", id, len);
    // Bounds the length before it is used to find the CRC behind the message.
    if (len < kOem4HeadLen || len > kOem4MaxLen) return -1;
    uint32_t crc = static_cast<uint32_t>(raw->buff[len]) | raw->buff[len + 1] << 8 |
                   raw->buff[len + 2] << 16 | static_cast<uint32_t>(raw->buff[len + 3]) << 24;
    if (rtk_crc32(raw->buff, len) != crc) {
        trace(2, "oem4 crc error: type=%3d len=%d\n", id, len);
        return -1;
    }
    if (!Oem4HeaderTime(raw->buff, &raw->time)) return -1;
    raw->flag = raw->buff[13];
    int format = (raw->buff[6] >> 4) & 3;
    RawMsgType(raw, "OEM4 %4d (%4d): msg=%d %s", id, len, format, time_str(raw->time, 2));
    // Only format 0 is decoded. Other formats return 0 rather than an error, though raw->time and
    // raw->flag have been updated by then.
    if (format != 0) return 0;
    int antenna = raw->buff[6] & 1;
    switch (id) {
        case kIdTrackstat:
            return decode_trackstatb(raw);
        case kIdRangecmp:
            if (antenna != (raw->station.antennaSetupId & 1)) return 0;
            // Range logs are taken only from the antenna chosen by the low bit of antennaSetupId,
            // so that two antennas do not mix in one observation set and one lock history.
            return DecodeRangecmpb(raw);
        case kIdRange:
            if (antenna != (raw->station.antennaSetupId & 1)) return 0;
            return DecodeRangeb(raw);
        default:
            return Oem4DecodeNav(raw, id);
    }
}
