/*
 * Decodes Tersus logs by combining the shared OEM4 frame, time and storage helpers with a signal
 * table and priority rules of its own. The input functions assemble a frame and pass it to
 * decode_tersus, which checks the CRC, sets raw->time from the header and dispatches on the
 * message id. Range records go through the tracking status decoder, the priority check and the
 * satellite lookup before they are stored. The ephemeris decoder uses the header time to settle
 * its week, so that time must be set first.
 */
#include "rcv/tersus.h"

#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/oem4.h"
#include "rcv/raw_codes.h"
#include "runtime/trace.h"

namespace {

constexpr int B = kOem4HeadLen;

int TersusDecode(RawState* raw) {
    return decode_tersus(raw);
}

constexpr RawFrameLayout kTersusSpec = Oem4Layout("tersus length error: len=%d\n");

using SigEntry = RawSignalEntry;
using SysEntry = RawSystemEntry;
// The last column is the observation slot. Signals sharing a slot, such as 2D and 2X here, compete
// for it, and tersus_checkpri picks one by option. QZSS uses the same rows.
constexpr SigEntry kGpsSigs[] = {
    {0, kCode1C, 0}, {5, kCode1P, 0}, {9, kCode2D, 1}, {14, kCode5Q, 2}, {17, kCode2X, 1}};
constexpr SigEntry kGloSigs[] = {{0, kCode1C, 0}, {1, kCode2C, 1}, {5, kCode2P, 1}};
constexpr SigEntry kSbsSigs[] = {{0, kCode1C, 0}, {6, kCode5I, 2}};
// Slots 4 and 5 lie beyond the three that tersus_checkpri lets through, so 7Q and 8Q are
// recognised but not stored.
constexpr SigEntry kGalSigs[] = {
    {1, kCode1B, 0}, {2, kCode1C, 0}, {12, kCode5Q, 2}, {17, kCode7Q, 4}, {20, kCode8Q, 5}};
constexpr SigEntry kBdsSigs[] = {
    {0, kCode1I, 0}, {4, kCode1I, 0}, {1, kCode7I, 1}, {5, kCode7I, 1}, {21, kCode6I, 2}};
#define ROWS(a) a, static_cast<int>(sizeof(a) / sizeof(a[0]))
constexpr SysEntry kSystems[] = {
    {SYS_GPS, ROWS(kGpsSigs)}, {SYS_GLO, ROWS(kGloSigs)}, {SYS_SBS, ROWS(kSbsSigs)},
    {SYS_GAL, ROWS(kGalSigs)}, {SYS_CMP, ROWS(kBdsSigs)}, {SYS_QZS, ROWS(kGpsSigs)},
};
#undef ROWS

int LengthError(const char* text, int len) {
    trace(2, text, len);
    return -1;
}

// RANGEB (43, withChannel) and RANGECMPB (140).
int DecodeRange(RawState* raw, bool cmp) {
    RawFieldReader rd(raw->buff, raw->len);
    const int size = cmp ? 24 : 44;
    // The count comes from the message and is held in 64 bits, so that the product with the record
    // size in the length check cannot overflow. The 32 in that check is the header plus this
    // four-byte count.
    int64_t n = rd.u4(B);
    trace(3, cmp ? "decode_rangecmpb: len=%d\n" : "decode_rangeb: len=%d\n", raw->len);
    if (raw->len < 32 + size * n) {
        trace(2,
              cmp ? "tersus rangecmpb length error: len=%d nobs=%d\n"
                  : "tersus rangeb length error: len=%d nobs=%d\n",
              raw->len, static_cast<int>(n));
        return -1;
    }
    RawMsgTypeAdd(raw, " nobs=%2d", static_cast<int>(n));
    if (cmp) Oem4EpochChange(raw);
    for (int64_t k = 0; k < n; k++) {
        int p = B + 4 + static_cast<int>(k) * size;
        uint32_t stat = rd.u4(cmp ? p : p + 40);
        int prn = cmp ? rd.u1(p + 17) : rd.u2(p);
        Oem4ObsRecord r{};
        int sys, track;
        int slot =
            tersus_decode_trackstat(stat, &sys, &r.code, &track, &r.plock, &r.clock, &r.parity, &r.halfc);
        // A negative slot drops the record, either because the signal is not in the table or
        // because another signal has the right to its slot.
        if (slot < 0 || (slot = tersus_checkpri(raw->opt, sys, r.code, slot)) < 0) continue;
        if (sys == SYS_GLO) {
            // GLONASS records without the parity flag are dropped. The numbers in the message are
            // offset by system: 38 becomes GLONASS 1, and 161 becomes BeiDou 1.
            if (!r.parity) continue;
            prn -= 37;
        } else if (sys == SYS_CMP) {
            prn -= 160;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            trace(3,
                  cmp ? "tersus rangecmpb satellite number error: sys=%d,prn=%d\n"
                      : "tersus rangeb satellite number error: sys=%d,prn=%d\n",
                  sys, prn);
            continue;
        }
        r.sat = sat;
        r.slot = slot;
        r.status = stat;
        r.gloChannel = kNoChannel;
        r.devByte = r.extra = -1;
        if (cmp) {
            uint32_t w1 = rd.u4(p + 4);
            // Shifting left and back right extends the sign of a 28-bit field in units of 1/256.
            // Low bits of 0xFFFFF00 give -256 and so a Doppler of -1.0.
            r.doppler = (static_cast<int32_t>(w1 << 4) >> 4) / 256.0;
            // The pseudorange is a 36-bit field in units of 1/128 m that starts in the middle of a
            // byte. The first read supplies the low 28 bits, and the top byte counts steps of 2^28
            // / 128 = 2097152 m.
            r.psr = (rd.u4(p + 7) >> 4) / 128.0 + rd.u1(p + 11) * 2097152.0;
            double adr = rd.i4(p + 12) / 256.0;
            uint32_t w4 = rd.u4(p + 18);
            // The low 21 bits are the lock time in 1/32 s, which tops out at 65535.96875 s; at
            // that value the counter no longer grows, hence the saturated mark. The next five bits
            // give a C/N0 from 20 to 51.
            r.lockt = (w4 & 0x1FFFFF) / 32.0;
            r.saturated = r.lockt >= 65535.968;
            r.cn0 = ((w4 >> 21) & 0x1F) + 20.0;
            r.phase = Oem4CmpPhase(raw, sat, slot, r.code, r.psr, adr);
        } else {
            if (sys == SYS_GLO) {
                int gslot;
                satsys(sat, &gslot);
                GloEphemeris& g = raw->nav.geph[gslot - 1];
                // Fills in the satellite and its frequency channel when the entry does not yet
                // belong to it, so the channel is known before an ephemeris arrives. A channel
                // field of 8 means channel 1. An entry already owned by this satellite is left
                // alone.
                if (g.sat != sat) {
                    g.sat = static_cast<int16_t>(sat);
                    g.frequency = rd.u2(p + 2) - 7;
                }
            }
            r.psr = rd.r8(p + 4);
            r.phase = -rd.r8(p + 16);
            r.doppler = rd.r4(p + 28);
            r.cn0 = rd.r4(p + 32);
            r.lockt = rd.r4(p + 36);
        }
        uint8_t lli = Oem4LockLoss(raw, r);
        // RANGEB runs the epoch check here, after a record has passed every filter, while
        // RANGECMPB runs it once before its loop.
        if (!cmp) Oem4EpochChange(raw);
        Oem4StoreObs(raw, r, lli, false);
    }
    return 1;
}

int DecodeGpsEph(RawState* raw) {
    trace(3, "decode_gpsephemb: len=%d\n", raw->len);
    if (raw->len < 252) return LengthError("tersus gpsephemb length error: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    int prn = rd.u2(B);
    RawMsgTypeAdd(raw, " prn=%3d", prn);
    Ephemeris eph{};
    double tow = rd.r8(B + 4);
    eph.health = static_cast<int16_t>(rd.u4(B + 12) & 0xFFFF);
    int iode1 = static_cast<int>(rd.u4(B + 16)), iode2 = static_cast<int>(rd.u4(B + 20));
    int week = adjgpsweek(static_cast<int>(rd.u4(B + 24)));
    eph.toeSeconds = rd.r8(B + 32);
    double toc = 0.0;
    Oem4GpsEphBody(rd, B, &eph, &toc);
    if (!rd.ok()) return LengthError("tersus gpsephemb length error: len=%d\n", raw->len);
    // The issue of data is sent twice, and a mismatch means the two parts belong to different data
    // sets.
    if (iode1 != iode2) {
        trace(2, "tersus gpsephemb iode error: iode=%d %d\n", iode1, iode2);
        return -1;
    }
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "tersus gpsephemb prn error: prn=%d\n", prn);
        return -1;
    }
    eph.sat = static_cast<int16_t>(sat);
    eph.iode = iode1;
    double tt = timediff(gpst2time(week, eph.toeSeconds), raw->time);
    // Moves the week so that the reference time lies within half a week of the header time. A toe
    // of 0 with a header at 604000 s of the same week differs by -604000 s, so the week goes up by
    // one.
    if (tt < -302400.0)
        week++;
    else if (tt > 302400.0)
        week--;
    eph.week = week;
    eph.toe = gpst2time(week, eph.toeSeconds);
    eph.toc = gpst2time(week, toc);
    // The transmission time has to share the week chosen for toe. With a toe of 7200, a tow of
    // 604000 becomes -800, which is 800 s before that week starts.
    if (tow < eph.toeSeconds - 302400.0)
        tow += 604800.0;
    else if (tow > eph.toeSeconds + 302400.0)
        tow -= 604800.0;
    eph.ttr = gpst2time(week, tow);
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same = old.toe.time == eph.toe.time && old.toe.sec == eph.toe.sec && old.iode == eph.iode &&
                old.iodc == eph.iodc;
    return RawStoreEph(raw, eph, same);
}

}  // namespace

int tersus_decode_trackstat(uint32_t stat, int* sys, int* code, int* track, int* plock, int* clock,
                            int* parity, int* halfc) {
    return RawDecodeTrackStat("tersus", kSystems, static_cast<int>(sizeof kSystems / sizeof kSystems[0]),
                              stat, sys, code, track, plock, clock, parity, halfc);
}

// Returns the slot a signal may use, or -1 to drop it, so that signals with a common slot do not
// overwrite each other. By default Galileo E1 keeps 1C, GLONASS L2 keeps 2P, and GPS keeps 1C and
// 2D; the options swap in 1B, 2C, 1P and 2X. Other systems are limited only by the slot range.
int tersus_checkpri(const char* opt, int sys, int code, int slot) {
    if (sys == SYS_GAL) {
        if (slot == 0 && RawHasOpt(opt, "-EL1B")) return code == kCode1B ? 0 : -1;
        if (!RawHasOpt(opt, "-EL1B") && (code == kCode1B || code == kCode7Q || code == kCode8Q)) return -1;
    } else if (sys == SYS_GLO && slot == 1) {
        if (RawHasOpt(opt, "-RL2C")) return code == kCode2C ? 1 : -1;
        if (code == kCode2C) return -1;
    } else if (sys == SYS_GPS) {
        bool l1p = RawHasOpt(opt, "-GL1P"), l2x = RawHasOpt(opt, "-GL2X");
        if (l1p && slot == 0) return code == kCode1P ? 0 : -1;
        if (l2x && slot == 1) return code == kCode2X ? 1 : -1;
        if (!l1p && code == kCode1P) return -1;
        if (!l2x && code == kCode2X) return -1;
    }
    return slot > 2 ? -1 : slot;
}

int input_tersus(RawState* raw, uint8_t data) {
    trace(5, "input_tersus: data=%02x\n", data);
    return RawInputByte(raw, data, kTersusSpec, TersusDecode);
}

int input_tersusf(RawState* raw, FILE* fp) {
    trace(4, "input_tersusf:\n");
    return RawInputFile(raw, fp, kTersusSpec, TersusDecode);
}

int decode_tersus(RawState* raw) {
    int id = raw->buff[4] | raw->buff[5] << 8;
    int len = raw->len;
    trace(3, "decode_tersus: type=%3d len=%d\n", id, len);
    if (len < kOem4HeadLen || len > kOem4MaxLen) return -1;
    // raw->len leaves out the CRC, so the four CRC bytes start at buff[len], low byte first, and
    // the buffer holds len + 4 bytes.
    uint32_t crc = static_cast<uint32_t>(raw->buff[len]) | raw->buff[len + 1] << 8 |
                   raw->buff[len + 2] << 16 | static_cast<uint32_t>(raw->buff[len + 3]) << 24;
    if (rtk_crc32(raw->buff, len) != crc) {
        trace(2, "tersus crc error: type=%3d len=%d\n", id, len);
        return -1;
    }
    if (!Oem4HeaderTime(raw->buff, &raw->time)) return -1;
    int format = (raw->buff[6] >> 4) & 3;
    RawMsgType(raw, "TERSUS%4d (%4d): msg=%d %s", id, len, format, time_str(raw->time, 2));
    RawFieldReader rd(raw->buff, len);
    switch (id) {
        case 7:
            return DecodeGpsEph(raw);
        case 8:
            trace(3, "decode_ionutcb: len=%d\n", len);
            if (len < 136) return LengthError("tersus ionutcb length error: len=%d\n", len);
            return Oem4IonUtc(raw, rd, SYS_GPS);
        case 43:
            return DecodeRange(raw, false);
        case 140:
            return DecodeRange(raw, true);
        case 723:
            trace(3, "decode_gloephemerisb: len=%d\n", len);
            if (len < 172) return LengthError("tersus gloephemerisb length error: len=%d\n", len);
            return Oem4GloEph(raw, rd, "tersus gloephemerisb prn error: prn=%d\n");
        case 1047:
            trace(2, "tersus bd2ephemb not supported\n");
            return 0;
        case 1696:
            trace(3, "decode_bdsephemerisb: len=%d\n", len);
            if (len < 224) return LengthError("tersus bdsephemrisb length error: len=%d\n", len);
            return Oem4BdsEph(raw, rd, 160, "tersus bdsephemeris satellite error: prn=%d\n");
        default:
            return 0;
    }
}
