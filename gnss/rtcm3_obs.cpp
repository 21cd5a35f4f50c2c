// RTCM 3 legacy observation messages: GPS 1001-1004 (SBAS included) and GLONASS 1009-1012.
#include <cmath>
#include <cstdio>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr double kPrUnitGps = 299792.458;  // one light-millisecond (m)
constexpr double kPrUnitGlo = 599584.916;  // two light-milliseconds (m)
// Wavelengths in metres: the speed of light over 1575.42 MHz and over 1227.60 MHz.
constexpr double kLamGpsL1 = 0.19029367279836487;
constexpr double kLamGpsL2 = 0.24421021342456825;
// -2^19 and -2^13 are the smallest values of the 20-bit and 14-bit signed fields. They mean "not
// given", and the limits in phaseField and genObs keep real values above them.
constexpr int kInvalidPhase = -524288;
constexpr int kInvalidPr21 = -8192;
constexpr int kMaxSatPerMessage = 31;  // the 5-bit satellite count

// k is the signed channel number, so a field value must have 7 taken off first. Channel 0 gives
// about 0.1871 m.
double gloLambda1(int k) {
    return kClight / (1602.0E6 + k * 562.5E3);
}
double gloLambda2(int k) {
    return kClight / (1246.0E6 + k * 437.5E3);
}

// Bits of one satellite block per message number, 1001-1004 and 1009-1012.
int blockBits(int type) {
    // The sums follow the field widths written in encode_obs_legacy. For 1002 that is
    // 6+1+24+20+7+8+8 = 74 bits, and 1004 adds 2+14+20+7+8 = 51 to reach 125. A changed field
    // width has to be changed here too.
    switch (type) {
        case 1001:
            return 58;
        case 1002:
            return 74;
        case 1003:
            return 101;
        case 1004:
            return 125;
        case 1009:
            return 64;
        case 1010:
            return 79;
        case 1011:
            return 107;
        case 1012:
            return 130;
    }
    return 0;
}

struct Codes {
    uint8_t c1C, c1P, c1W, c1Y, c1N, c2C, c2P, c2W, c2S, c2L, c2X, c2M, c2Y, c2D, c2N;
};
const Codes& codes() {
    // Built on the first call, so the code strings are looked up once and not during static
    // initialization.
    static const Codes c = {rtcmCode("1C"), rtcmCode("1P"), rtcmCode("1W"), rtcmCode("1Y"), rtcmCode("1N"),
                            rtcmCode("2C"), rtcmCode("2P"), rtcmCode("2W"), rtcmCode("2S"), rtcmCode("2L"),
                            rtcmCode("2X"), rtcmCode("2M"), rtcmCode("2Y"), rtcmCode("2D"), rtcmCode("2N")};
    return c;
}

// Lock time runs from lockStartTime, which restarts at this observation after a slip or when it
// was never set, and then gives indicator 0. The seconds are truncated before coding: 100.7 s
// counts as 100 and gives (100 + 120) / 4 = 55.
int locktime(RtcmControl* rtcm, const ObsData* obs, int slot, bool slipped) {
    GnssTime& start = rtcm->lockStartTime[obs->sat - 1][slot];
    if (slipped || timeIsZero(start)) start = obs->time;
    double t = timediff(obs->time, start);
    return rtcmLockDf013(static_cast<int>(t));
}

// Phase-range minus pseudorange field of one slot; -524288 when not given.
int phaseField(RtcmControl* rtcm, const ObsData* obs, int slot, double lam, double prc, bool* slipped) {
    // prc must be the pseudorange as coded, not as measured, because the receiving side adds the
    // phase difference to the value it rebuilds from the fields.
    double t = obs->phase[slot] - prc / lam;
    double& ref = rtcm->phaseReference[obs->sat - 1][slot];
    // The difference drifts as code and carrier diverge, so it is sent relative to a stored whole
    // number of cycles. At 1071 cycles the GPS L2 field is 1071 * 0.24421 / 0.0005, about 523100,
    // just inside the 20-bit limit of 524287. Beyond that, or on a flagged slip, a new reference
    // is taken and the caller has to restart the lock time.
    if ((obs->lli[slot] & 1) || std::fabs(t - ref) > 1071.0) {
        ref = rtcmRound(t);
        *slipped = true;
    }
    return static_cast<int>(rtcmRoundI((t - ref) * lam / 0.0005));
}

// The defaults are what goes out for a signal that is missing: zero ranges and the two "not given"
// values. code1 and code2 stay 0 in genObs and are filled in by gen_obs_gps and gen_obs_glo.
struct SatFields {
    int code1 = 0, pr1 = 0, ppr1 = kInvalidPhase, lock1 = 0, amb = 0, cnr1 = 0;
    int code2 = 0, pr21 = kInvalidPr21, ppr2 = kInvalidPhase, lock2 = 0, cnr2 = 0;
};

// Shared part of gen_obs_gps and gen_obs_glo; lam1 and lam2 are 0 when the wavelengths are unknown.
SatFields genObs(RtcmControl* rtcm, const ObsData* obs, double unit, double lam1, double lam2) {
    SatFields f;
    double pr1c = 0.0;
    bool slip1 = false, slip2 = false;
    if (obs->range[0] != 0.0 && obs->code[0]) {
        // Splits the range into whole units and a remainder in 0.02 m steps. With the GPS unit,
        // 22000000 m gives amb 73 and a remainder of 115150.566 m, so pr1 is 5757528 and pr1c
        // comes back as 21999999.994 m.
        double amb = std::floor(obs->range[0] / unit);
        f.amb = static_cast<int>(amb);
        f.pr1 = static_cast<int>(rtcmRoundI((obs->range[0] - amb * unit) / 0.02));
        pr1c = f.pr1 * 0.02 + amb * unit;
    }
    if (lam1 > 0.0 && obs->range[0] != 0.0 && obs->phase[0] != 0.0 && obs->code[0])
        f.ppr1 = phaseField(rtcm, obs, 0, lam1, pr1c, &slip1);
    // The second range is sent as its distance from the coded first range, so the rounding of pr1
    // does not add to its error.
    if (obs->range[0] != 0.0 && obs->range[1] != 0.0 && obs->code[0] && obs->code[1]) {
        double d = obs->range[1] - pr1c;
        // 163.82 m is 8191 steps of 0.02 m, the largest 14-bit value. A larger difference leaves
        // the field at -8192.
        if (std::fabs(d) <= 163.82) f.pr21 = static_cast<int>(rtcmRoundI(d / 0.02));
    }
    if (lam2 > 0.0 && obs->range[0] != 0.0 && obs->phase[1] != 0.0 && obs->code[0] && obs->code[1])
        f.ppr2 = phaseField(rtcm, obs, 1, lam2, pr1c, &slip2);
    // Has to come after both phaseField calls, which set the slip flags. The lock start is also
    // updated for a slot without phase.
    f.lock1 = locktime(rtcm, obs, 0, slip1 || (obs->lli[0] & 1));
    f.lock2 = locktime(rtcm, obs, 1, slip2 || (obs->lli[1] & 1));
    // The record holds C/N0 in quarter steps, the same unit as the field, so it is copied
    // unscaled.
    f.cnr1 = obs->snr[0];
    f.cnr2 = obs->snr[1];
    return f;
}

// A null pointer means that the caller does not want that field.
void storeOut(const SatFields& f, int* code1, int* pr1, int* ppr1, int* lock1, int* amb, int* cnr1,
              int* code2, int* pr21, int* ppr2, int* lock2, int* cnr2) {
    if (code1) *code1 = f.code1;
    if (pr1) *pr1 = f.pr1;
    if (ppr1) *ppr1 = f.ppr1;
    if (lock1) *lock1 = f.lock1;
    if (amb) *amb = f.amb;
    if (cnr1) *cnr1 = f.cnr1;
    if (code2) *code2 = f.code2;
    if (pr21) *pr21 = f.pr21;
    if (ppr2) *ppr2 = f.ppr2;
    if (lock2) *lock2 = f.lock2;
    if (cnr2) *cnr2 = f.cnr2;
}

// Header-only messages 1001, 1003, 1009, 1011.
int headerOnlyResult(RtcmControl* rtcm, int sync) {
    // The satellite blocks are not read, but the epoch still advances: 4 says that more messages
    // of it follow, 1 that it is complete.
    rtcm->epochComplete = sync ? 0 : 1;
    return sync ? 4 : 1;
}

// One satellite of a legacy observation message, as read (units of the message).
struct LegacyCell {
    int code1 = 0;
    double pr1 = 0;
    int ppr1 = 0, lock1 = 0, amb = 0, cnr1 = 0;
    int code2 = 0, pr21 = 0, ppr2 = 0, lock2 = 0, cnr2 = 0;
};

// The L2 fields, laid out alike in 1004 and 1012.
void readLegacyL2(RtcmBitReader& r, LegacyCell* c) {
    c->code2 = static_cast<int>(r.u(2));
    c->pr21 = r.s(14);
    c->ppr2 = r.s(20);
    c->lock2 = static_cast<int>(r.u(7));
    c->cnr2 = static_cast<int>(r.u(8));
}

// Ranges, phases, loss of lock and C/N0 of a cell into the observation (codes are the caller's).
void storeLegacyCell(RtcmControl* rtcm, int sat, ObsData* o, const LegacyCell& c, double prUnit, double lam1,
                     double lam2, bool dual) {
    // Inverse of the split in genObs. The result is also the base for the second range and for
    // both phases, so it is computed even when it is not stored itself.
    double pr1 = c.pr1 * 0.02 + c.amb * prUnit;
    // Range and phase of the first slot are stored together, and -524288 leaves both as they were.
    // The second slot tests its range and its phase separately.
    if (c.ppr1 != kInvalidPhase) {
        o->range[0] = pr1;
        double cp1 = rtcmFoldPhase(rtcm, sat, 0, c.ppr1 * 0.0005 / lam1);
        o->phase[0] = pr1 / lam1 + cp1;
    }
    // rtcmLossOfLock overwrites the stored indicator, so it may run just once per slot and
    // message; a second call would compare the value with itself.
    o->lli[0] = static_cast<uint8_t>(rtcmLossOfLock(rtcm, sat, 0, c.lock1));
    o->snr[0] = static_cast<uint8_t>(c.cnr1);
    // Single-frequency messages leave the second slot's lock indicator and phase reference
    // untouched.
    if (!dual) return;
    if (c.pr21 != kInvalidPr21) o->range[1] = pr1 + c.pr21 * 0.02;
    if (c.ppr2 != kInvalidPhase) {
        double cp2 = rtcmFoldPhase(rtcm, sat, 1, c.ppr2 * 0.0005 / lam2);
        o->phase[1] = pr1 / lam2 + cp2;
    }
    o->lli[1] = static_cast<uint8_t>(rtcmLossOfLock(rtcm, sat, 1, c.lock2));
    o->snr[1] = static_cast<uint8_t>(c.cnr2);
}

}  // namespace

// Carrier phase folded against the satellite's reference (cycles).
double rtcmFoldPhase(RtcmControl* rtcm, int sat, int slot, double cp) {
    double& ref = rtcm->phaseReference[sat - 1][slot];
    // The sender may shift the field by 1500 cycles to keep it in range, and this undoes one such
    // shift. With reference 740, a received -745 lies below -10 and becomes 755. A reference of 0
    // means none is stored yet, and the value is taken as it is.
    if (ref != 0.0) {
        if (cp < ref - 750.0)
            cp += 1500.0;
        else if (cp > ref + 750.0)
            cp -= 1500.0;
    }
    ref = cp;
    return cp;
}

// Loss of lock from the received and the stored lock-time indicator.
int rtcmLossOfLock(RtcmControl* rtcm, int sat, int slot, int lock) {
    uint16_t& stored = rtcm->lockIndicator[sat - 1][slot];
    // The indicator cannot fall while lock holds, so a drop such as 40 to 12 means lock was lost
    // in between. Two zeros in a row count as a loss too, since no lock time has built up.
    int lli = ((lock == 0 && stored == 0) || lock < stored) ? 1 : 0;
    stored = static_cast<uint16_t>(lock);
    return lli;
}

// Whether the next stored satellite starts a new epoch (and so empties the set first).
bool rtcmStartsNewEpoch(const RtcmControl* rtcm) {
    const ObsSet& obs = rtcm->observations;
    // The header must be decoded first, because this compares the stored time with the epochTime
    // it sets. The 1 ms tolerance absorbs rounding in the time conversions.
    return rtcm->epochComplete ||
           (obs.count > 0 && std::fabs(timediff(obs.data[0].time, rtcm->epochTime)) > 1E-3);
}

void rtcmObsSlotsReset(RtcmControl* rtcm) {
    // -1 matches no count, so the next rtcmObsIndex call rebuilds the slot table even when the
    // replaced set has the same size.
    rtcm->obsSlotCount = -1;
}

// Entry of a satellite in the current epoch, -1 when the set is full.
int rtcmObsIndex(RtcmControl* rtcm, int sat) {
    // Finds the satellite through obsSlotOfSat or appends a zeroed entry for it. Several messages
    // of one epoch therefore fill the same entry, 1002 and 1010 data side by side in one set.
    ObsSet& obs = rtcm->observations;
    if (rtcmStartsNewEpoch(rtcm)) {
        obs.count = 0;
        rtcm->epochComplete = 0;
    }
    // the slot table follows the set; a set changed behind it is read again, first entry first
    uint8_t* slots = rtcm->obsSlotOfSat;
    if (rtcm->obsSlotCount != obs.count) {
        // A slot holds index + 1, with 0 for no entry. It is a uint8_t, so kRtcmMaxObs must not
        // exceed 255.
        memset(rtcm->obsSlotOfSat, 0, sizeof(rtcm->obsSlotOfSat));
        // Running backwards lets the lowest index win when a satellite occurs twice.
        for (int i = obs.count - 1; i >= 0; i--) {
            const int s = obs.data[i].sat;
            if (s >= 1 && s <= kMaxSat && i < kRtcmMaxObs) slots[s - 1] = static_cast<uint8_t>(i + 1);
        }
        rtcm->obsSlotCount = obs.count;
    }
    if (sat >= 1 && sat <= kMaxSat) {
        const int i = slots[sat - 1] - 1;
        // Equal counts do not prove that the table still describes this set, so the entry is
        // checked against the satellite it points to.
        if (i >= 0 && i < obs.count && obs.data[i].sat == sat) return i;
    } else {
        for (int i = 0; i < obs.count; i++)
            if (obs.data[i].sat == sat) return i;
    }
    if (obs.count >= kRtcmMaxObs || obs.count >= obs.capacity) return -1;
    ObsData& o = obs.data[obs.count];
    // Zero stands for "not given" in range, phase and code, and clears `receiver`, so old contents
    // of the array must not show through.
    memset(&o, 0, sizeof(o));
    o.time = rtcm->epochTime;
    o.sat = static_cast<uint8_t>(sat);
    if (sat >= 1 && sat <= kMaxSat) slots[sat - 1] = static_cast<uint8_t>(obs.count + 1);
    rtcm->obsSlotCount = obs.count + 1;
    return obs.count++;
}

// Room for another satellite: a set that the next satellite empties counts as empty.
bool rtcmHasRoom(const RtcmControl* rtcm) {
    // Without the second test, a full set from a finished epoch would stop the decoding loops
    // before rtcmObsIndex could empty it.
    return rtcm->observations.count < kRtcmMaxObs || rtcmStartsNewEpoch(rtcm);
}

// Lock-time indicator of a lock time in whole seconds.
int rtcmLockDf013(int t) {
    // Resolution coarsens as lock time grows, in steps of 1, 2, 4, 8, 16 and 32 s. The offsets
    // make the pieces join: 23 gives 23, 24 gives 24, 71 gives 47, 72 gives 48, and 936 gives 126.
    // Anything longer is 127.
    if (t < 0) return 0;
    if (t <= 23) return t;
    if (t <= 71) return (t + 24) / 2;
    if (t <= 167) return (t + 120) / 4;
    if (t <= 359) return (t + 408) / 8;
    if (t <= 743) return (t + 1176) / 16;
    if (t <= 936) return (t + 3096) / 32;
    return 127;
}

void adjweek(RtcmControl* rtcm, double tow) {
    // The message has no week number, so the week comes from the previous epoch or, at the start,
    // from the system clock. That source must be within half a week of the truth.
    if (timeIsZero(rtcm->epochTime)) rtcm->epochTime = utc2gpst(timeget());
    int week = 0;
    double tow0 = time2gpst(rtcm->epochTime, &week);
    // Picks the week that puts the new time nearest the old one. After 604790 s, a received 5
    // becomes 604805, which gpst2time turns into 5 s of the next week.
    if (tow < tow0 - 302400.0)
        tow += 604800.0;
    else if (tow > tow0 + 302400.0)
        tow -= 604800.0;
    rtcm->epochTime = gpst2time(week, tow);
}

void adjday_glot(RtcmControl* rtcm, double tod) {
    if (timeIsZero(rtcm->epochTime)) rtcm->epochTime = utc2gpst(timeget());
    // GLONASS time is UTC plus three hours, so the day is resolved on that scale and the result is
    // shifted back afterwards.
    GnssTime t = timeadd(gpst2utc(rtcm->epochTime), 10800.0);
    int week = 0;
    double tow = time2gpst(t, &week);
    double tod0 = std::fmod(tow, 86400.0);
    // Same choice as in adjweek, with half a day as the limit: after 86395 s, a received 2 becomes
    // 86402, 2 s into the next day.
    if (tod < tod0 - 43200.0)
        tod += 86400.0;
    else if (tod > tod0 + 43200.0)
        tod -= 86400.0;
    t = gpst2time(week, tow - tod0 + tod);
    rtcm->epochTime = utc2gpst(timeadd(t, -10800.0));
}

namespace {

// Common header of the legacy observation messages: the epoch field is a GPS time of week (30 bits) or a
// GLONASS time of day (27 bits), in ms.
int decodeLegacyHead(RtcmControl* rtcm, int* sync, bool glonass, const char* name) {
    int type = rtcm3Type(rtcm);
    if (rtcm->frameLength <= 10) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    double epoch = r.u(glonass ? 27 : 30) * 0.001;
    *sync = static_cast<int>(r.u(1));
    int nsat = static_cast<int>(r.u(5));
    // Checked before the epoch time is touched, so a truncated header leaves it as it was.
    if (!r.ok()) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    // Also ahead of the time adjustment: a message of another station must not move this record's
    // epoch.
    if (!test_staid(rtcm, staid)) return -1;
    if (glonass)
        adjday_glot(rtcm, epoch);
    else
        adjweek(rtcm, epoch);
    // The time text is formatted only when a trace or a description will use it.
    if (gettracelevel() >= 4 || rtcm->describeMessages) {
        char ts[64];
        time2str(rtcm->epochTime, ts, 2);
        trace(4, "%s: time=%s nsat=%d sync=%d\n", name, ts, nsat, *sync);
        rtcmDescribe(rtcm, " staid=%4d %s nsat=%2d sync=%d", staid, ts, nsat, *sync);
    }
    return nsat;
}

}  // namespace

// Returns the satellite count of the header, or -1 when the message is too short or the station
// does not match. On success epochTime has been moved to the message's epoch.
int decode_head1001(RtcmControl* rtcm, int* sync) {
    return decodeLegacyHead(rtcm, sync, false, "decode_head1001");
}

int decode_head1009(RtcmControl* rtcm, int* sync) {
    return decodeLegacyHead(rtcm, sync, true, "decode_head1009");
}

// 1001-1004
int decode_type1001_family(RtcmControl* rtcm, int type) {
    int sync = 0;
    int nsat = decode_head1001(rtcm, &sync);
    if (nsat < 0) return -1;
    if (type == 1001 || type == 1003) return headerOnlyResult(rtcm, sync);

    const Codes& cd = codes();
    const bool dual = type == 1004;
    const int bits = blockBits(type);
    // Bit 88 is 24 bits before the message, 60 bits read by the header decoder and 4 smoothing
    // bits that it leaves unread.
    RtcmBitReader r(rtcm->frameBuffer, rtcm->frameLength * 8, 88, kRtcmFrameBufferSize);
    // The header's count is an upper bound only: the loop also ends when the set is full or no
    // whole block is left, and keeps the satellites read so far.
    for (int i = 0; i < nsat && rtcmHasRoom(rtcm) && r.fits(bits); i++) {
        int prn = static_cast<int>(r.u(6));
        LegacyCell c;
        c.code1 = static_cast<int>(r.u(1));
        c.pr1 = r.u(24);
        c.ppr1 = r.s(20);
        c.lock1 = static_cast<int>(r.u(7));
        c.amb = static_cast<int>(r.u(8));
        c.cnr1 = static_cast<int>(r.u(8));
        if (dual) readLegacyL2(r, &c);
        if (!r.ok()) break;
        int sys = SYS_GPS;
        // Numbers from 40 up are SBAS satellites, so 40 stands for PRN 120. encode_obs_legacy
        // takes the same 80 off again.
        if (prn >= 40) {
            sys = SYS_SBS;
            prn += 80;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            if (dual)
                trace(2, "rtcm3 1004 satellite number error: sys=%d prn=%d\n", sys, prn);
            else
                trace(2, "rtcm3 1002 satellite number error: prn=%d\n", prn);
            // The whole block has been read by now, so skipping the satellite leaves the reader at
            // the next one.
            continue;
        }
        int j = rtcmObsIndex(rtcm, sat);
        if (j < 0) continue;
        ObsData& o = rtcm->observations.data[j];
        storeLegacyCell(rtcm, sat, &o, c, kPrUnitGps, kLamGpsL1, kLamGpsL2, dual);
        o.code[0] = c.code1 ? cd.c1P : cd.c1C;
        if (dual) {
            const uint8_t l2codes[4] = {cd.c2C, cd.c2P, cd.c2W, cd.c2W};
            o.code[1] = l2codes[c.code2 & 3];
        }
    }
    // 1002 leaves epochComplete alone; the set is then emptied once a later header moves epochTime
    // by more than 1 ms.
    if (dual) rtcm->epochComplete = sync ? 0 : 1;
    return sync ? 4 : 1;
}

// 1009-1012
int decode_type1009_family(RtcmControl* rtcm, int type) {
    int sync = 0;
    int nsat = decode_head1009(rtcm, &sync);
    if (nsat < 0) return -1;
    if (type == 1009 || type == 1011) return headerOnlyResult(rtcm, sync);

    const Codes& cd = codes();
    const bool dual = type == 1012;
    const int bits = blockBits(type);
    // The epoch field is 27 bits instead of 30, so the blocks start 3 bits earlier than in the GPS
    // messages.
    RtcmBitReader r(rtcm->frameBuffer, rtcm->frameLength * 8, 85, kRtcmFrameBufferSize);
    for (int i = 0; i < nsat && rtcmHasRoom(rtcm) && r.fits(bits); i++) {
        int prn = static_cast<int>(r.u(6));
        LegacyCell c;
        c.code1 = static_cast<int>(r.u(1));
        int fcn = static_cast<int>(r.u(5));
        c.pr1 = r.u(25);
        c.ppr1 = r.s(20);
        c.lock1 = static_cast<int>(r.u(7));
        c.amb = static_cast<int>(r.u(7));
        c.cnr1 = static_cast<int>(r.u(8));
        if (dual) readLegacyL2(r, &c);
        if (!r.ok()) break;
        int sat = satno(SYS_GLO, prn);
        if (!sat) {
            if (dual)
                trace(2, "rtcm3 1012 satellite number error: sys=%d prn=%d\n", SYS_GLO, prn);
            else
                trace(2, "rtcm3 1010 satellite number error: prn=%d\n", prn);
            continue;
        }
        int j = rtcmObsIndex(rtcm, sat);
        if (j < 0) continue;
        ObsData& o = rtcm->observations.data[j];
        // The field carries the channel plus 7, so 0 means channel -7. Both wavelengths depend on
        // it, which is why the channel is read before any phase is converted.
        int k = fcn - 7;
        o.gloChannel = static_cast<int8_t>(k);
        storeLegacyCell(rtcm, sat, &o, c, kPrUnitGlo, gloLambda1(k), gloLambda2(k), dual);
        o.code[0] = c.code1 ? cd.c1P : cd.c1C;
        if (dual) o.code[1] = c.code2 ? cd.c2P : cd.c2C;
    }
    if (dual) rtcm->epochComplete = sync ? 0 : 1;
    return sync ? 4 : 1;
}

void gen_obs_gps(RtcmControl* rtcm, const ObsData* obs, int* code1, int* pr1, int* ppr1, int* lock1, int* amb,
                 int* cnr1, int* code2, int* pr21, int* ppr2, int* lock2, int* cnr2) {
    const Codes& cd = codes();
    SatFields f = genObs(rtcm, obs, kPrUnitGps, kLamGpsL1, kLamGpsL2);
    uint8_t c1 = obs->code[0], c2 = obs->code[1];
    // genObs leaves the code indicators at 0, so they are set here from the tracking codes. An L2
    // code outside the listed ones is sent as 0.
    f.code1 = (c1 == cd.c1P || c1 == cd.c1W || c1 == cd.c1Y || c1 == cd.c1N) ? 1 : 0;
    if (c2 == cd.c2P || c2 == cd.c2Y)
        f.code2 = 1;
    else if (c2 == cd.c2D)
        f.code2 = 2;
    else if (c2 == cd.c2W || c2 == cd.c2N)
        f.code2 = 3;
    else
        f.code2 = 0;
    storeOut(f, code1, pr1, ppr1, lock1, amb, cnr1, code2, pr21, ppr2, lock2, cnr2);
}

void gen_obs_glo(RtcmControl* rtcm, const ObsData* obs, int fcn, int* code1, int* pr1, int* ppr1, int* lock1,
                 int* amb, int* cnr1, int* code2, int* pr21, int* ppr2, int* lock2, int* cnr2) {
    const Codes& cd = codes();
    double lam1 = 0.0, lam2 = 0.0;
    // A negative fcn means the channel is unknown. The wavelengths then stay 0 and genObs sends no
    // phase, while ranges, lock times and C/N0 still go out.
    if (fcn >= 0) {
        lam1 = gloLambda1(fcn - 7);
        lam2 = gloLambda2(fcn - 7);
    }
    SatFields f = genObs(rtcm, obs, kPrUnitGlo, lam1, lam2);
    f.code1 = obs->code[0] == cd.c1P ? 1 : 0;
    f.code2 = obs->code[1] == cd.c2P ? 1 : 0;
    storeOut(f, code1, pr1, ppr1, lock1, amb, cnr1, code2, pr21, ppr2, lock2, cnr2);
}

// 1001-1004 and 1009-1012. At most 31 satellites go into one message; the rest follow in further
// messages of the same number: the satellites sent are marked in `receiver`, `epochComplete` stays 0
// until the last message, and every message but the last carries the multiple-message flag.
int encode_obs_legacy(RtcmControl* rtcm, int type, int sync) {
    const bool glo = type >= 1009;
    const int sys = glo ? SYS_GLO : SYS_GPS;
    if (type != 1009) trace(3, "encode_type%d: sync=%d\n", type, sync);

    ObsSet& set = rtcm->observations;
    // Used both for counting and for writing, so the number in the header matches the blocks that
    // follow.
    auto belongs = [&](const ObsData& o) {
        int s = satsys(o.sat, nullptr);
        return glo ? s == SYS_GLO : (s == SYS_GPS || s == SYS_SBS);
    };
    int pending = 0;
    for (int i = 0; i < set.count && i < kRtcmMaxObs; i++)
        if (set.data[i].receiver != 1 && belongs(set.data[i])) pending++;
    int nsat = pending;
    int msgSync = sync;
    // With 40 satellites the first call sends 31 with the flag set, and the second finds 9
    // pending, sends them with the caller's own flag and sets epochComplete.
    if (pending > kMaxSatPerMessage) {
        nsat = kMaxSatPerMessage;
        msgSync = 1;
        rtcm->epochComplete = 0;
    } else {
        rtcm->epochComplete = 1;
    }
    const bool split = pending > kMaxSatPerMessage;

    // The satellite count is part of the header, which is why the satellites are counted before
    // any of them is written.
    int pos = encode_head(type, rtcm, sys, msgSync, nsat);
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    const bool hasAmbCnr = type == 1002 || type == 1004 || type == 1010 || type == 1012;
    const bool hasL2 = type == 1003 || type == 1004 || type == 1011 || type == 1012;
    const bool hasCnr2 = type == 1004 || type == 1012;
    int written = 0;
    for (int i = 0; i < set.count && i < kRtcmMaxObs && written < nsat; i++) {
        ObsData& o = set.data[i];
        if (o.receiver == 1 || !belongs(o)) continue;
        int prn = 0;
        int osys = satsys(o.sat, &prn);
        int code1, pr1, ppr1, lock1, amb, cnr1, code2, pr21, ppr2, lock2, cnr2;
        int fcn = -1;
        if (glo) {
            // The ephemeris array is indexed by slot number, and an entry counts only if it really
            // holds this satellite.
            if (prn >= 1 && prn <= kRtcmNGeph && rtcm->navigation.geph) {
                const GloEphemeris& g = rtcm->navigation.geph[prn - 1];
                if (g.sat == o.sat) fcn = g.frequency + 7;
            }
            gen_obs_glo(rtcm, &o, fcn, &code1, &pr1, &ppr1, &lock1, &amb, &cnr1, &code2, &pr21, &ppr2, &lock2,
                        &cnr2);
        } else {
            gen_obs_gps(rtcm, &o, &code1, &pr1, &ppr1, &lock1, &amb, &cnr1, &code2, &pr21, &ppr2, &lock2,
                        &cnr2);
            if (osys == SYS_SBS) prn -= 80;
        }
        w.u(6, static_cast<uint32_t>(prn));
        w.u(1, static_cast<uint32_t>(code1));
        if (glo) {
            // An unknown channel goes out as 0, the same value as channel -7; its phase fields
            // then hold -524288.
            w.u(5, static_cast<uint32_t>(fcn < 0 ? 0 : fcn));
            w.u(25, static_cast<uint32_t>(pr1));
        } else {
            w.u(24, static_cast<uint32_t>(pr1));
        }
        w.s(20, ppr1);
        w.u(7, static_cast<uint32_t>(lock1));
        if (hasAmbCnr) {
            // 1001, 1003, 1009 and 1011 lack this count, so their first range is known only modulo
            // one unit. GLONASS needs 7 bits instead of 8 because its unit is twice as long.
            w.u(glo ? 7 : 8, static_cast<uint32_t>(amb));
            w.u(8, static_cast<uint32_t>(cnr1));
        }
        if (hasL2) {
            w.u(2, static_cast<uint32_t>(code2));
            w.s(14, pr21);
            w.s(20, ppr2);
            w.u(7, static_cast<uint32_t>(lock2));
        }
        if (hasCnr2) w.u(8, static_cast<uint32_t>(cnr2));
        // Marked only when the epoch is split. An epoch that fits into one message keeps its marks
        // clear and can be sent again under another message number.
        if (split) o.receiver = 1;
        written++;
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}
