/*
 * Decodes u-blox UBX frames into receiver time and observation sets, and passes the subframe
 * messages on to other decoders. The input functions assemble a frame in raw->buff, and decode_ubx
 * checks it and dispatches on class and id. NAV messages only set raw->time, while RXM-RAW and
 * RXM-RAWX bring their own time. The TRK messages carry transmit times alone, so they need a
 * raw->time set earlier to fix the week. Slip detection lives in raw->locktime between messages,
 * and its meaning differs by message type.
 */
#include "rcv/ubx.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/raw_codes.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr double kFreqL1 = 1.57542e9, kFreqG1 = 1.602e9, kDFreqG1 = 0.5625e6;
constexpr double kP2_10 = 1.0 / 1024.0, kP2_32 = 1.0 / 4294967296.0;
constexpr int P = 6;  // payload offset in the frame

int UbxFrameLen(const uint8_t* buff) {
    return (buff[4] | buff[5] << 8) + 8;
}

// The frame length includes the two checksum bytes: a payload of 0-32,760 bytes.
const RawFrameLayout kUbxSpec = {
    .sync = {0xB5, 0x62},
    .syncLen = 2,
    .headLen = 6,
    .frameLen = UbxFrameLen,
    .minLen = 8,
    .maxLen = kRawBuffBytes,
    .trailer = 0,
    .lengthError = "ubx length error: len=%d\n",
    .fileBound = 4097,
};

// Two running 8-bit sums over class, id, length and payload, leaving out the sync bytes and the
// checksum itself. The second sum adds up the first, which makes it depend on byte order: 01 06 00
// 00 gives 7 and 22.
bool ChecksumOk(const uint8_t* buff, int len) {
    uint8_t a = 0, b = 0;
    for (int i = 2; i < len - 2; i++) {
        a = static_cast<uint8_t>(a + buff[i]);
        b = static_cast<uint8_t>(b + a);
    }
    return a == buff[len - 2] && b == buff[len - 1];
}

// The number following flag in the option text ("-TADJ=0.1"), or 0.
double OptValue(const RawState* raw, const char* flag) {
    // The option field may fill its array with no terminator, so it is copied into a buffer one
    // byte longer before the string functions run on it.
    char opt[sizeof raw->opt + 1];
    size_t n = strnlen(raw->opt, sizeof raw->opt);
    std::memcpy(opt, raw->opt, n);
    opt[n] = '\0';
    const char* p = std::strstr(opt, flag);
    if (!p) return 0.0;
    return std::strtod(p + std::strlen(flag), nullptr);
}

int OptInt(const RawState* raw, const char* flag) {
    char opt[sizeof raw->opt + 1];
    size_t n = strnlen(raw->opt, sizeof raw->opt);
    std::memcpy(opt, raw->opt, n);
    opt[n] = '\0';
    const char* p = std::strstr(opt, flag);
    if (!p) return 0;
    return static_cast<int>(std::strtol(p + std::strlen(flag), nullptr, 10));
}

// Receiver-time adjustment "-TADJ=": moves time onto a multiple of the option
// value and gives the offset removed (0 without the option).
double TimeAdjust(const RawState* raw, GnssTime* time) {
    double tadj = OptValue(raw, "-TADJ=");
    if (!(tadj > 0.0)) return 0.0;
    int week;
    double tow = time2gpst(*time, &week);
    // The difference from the nearest multiple, so the result lies within half a step of zero.
    // With a step of 0.1 and a time of 100000.0012 s the offset is 0.0012 s, and the time moves
    // back by that amount.
    double toff = (tow / tadj - std::floor(tow / tadj + 0.5)) * tadj;
    *time = timeadd(*time, -toff);
    return toff;
}

// Number of records that may be written: the smaller of the buffer's capacity and kRawObsMax, or 0
// when there is no buffer.
int ObsRoom(const RawState* raw) {
    if (!raw->obs.data) return 0;
    return raw->obs.capacity < kRawObsMax ? raw->obs.capacity : kRawObsMax;
}

// The range test also fails for NaN, and it comes first because converting a value the integer
// cannot hold is undefined. Values above 255 keep their low eight bits, so 300 becomes 44.
uint8_t SnrByte(double v) {
    if (!(v > -1e9 && v < 1e9)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(v));
}

// Joins two 32-bit words, low word first, into a signed 64-bit count. Callers scale it by 2^-32,
// so the high word is the whole part and the low word the fraction.
int64_t Count64(RawFieldReader& rd, int off) {
    return static_cast<int64_t>(static_cast<uint64_t>(rd.u4(off)) |
                                static_cast<uint64_t>(static_cast<uint32_t>(rd.i4(off + 4))) << 32);
}

// NAV-SOL and NAV-TIME: time of week (ms), its fraction (ns) and the week; the
// byte at 11 holds the validity bits `valid` that must all be set.
int NavTimeOf(RawState* raw, RawFieldReader& rd, uint8_t valid) {
    uint32_t itow = rd.u4(P);
    int32_t ftow = rd.i4(P + 4);
    int week = rd.u2(P + 8);
    uint8_t flags = rd.u1(P + 11);
    // The time changes only when all the requested bits are set: with a mask of 0x0C, flags of
    // 0x0D pass and 0x04 does not. The result is 0 either way, since a new time alone is not
    // reported as data.
    if (rd.ok() && (flags & valid) == valid) raw->time = gpst2time(week, itow * 1e-3 + ftow * 1e-9);
    return 0;
}

int DecodeNavSol(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_navsol: len=%d\n", raw->len);
    RawMsgType(raw, "UBX NAV-SOL   (%4d):", raw->len);
    return NavTimeOf(raw, rd, 0x0C);
}

int DecodeNavTime(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_navtime: len=%d\n", raw->len);
    RawMsgType(raw, "UBX NAV-TIME  (%4d):", raw->len);
    return NavTimeOf(raw, rd, 0x03);
}

int DecodeRxmRaw(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_rxmraw: len=%d\n", raw->len);
    int nsat = rd.u1(P + 6);
    RawMsgType(raw, "UBX RXM-RAW   (%4d): nsat=%d", raw->len, nsat);
    if (raw->len < 16 + 24 * nsat) {
        trace(2, "ubx rxmraw length error: len=%d nsat=%d\n", raw->len, nsat);
        return -1;
    }
    int week = rd.u2(P + 4);
    GnssTime time = gpst2time(week, rd.u4(P) * 0.001);
    // A zero week means the receiver has no date yet, so the message is skipped without touching
    // the stored time or observations.
    if (week == 0) {
        trace(3, "ubx rxmraw week=0 error: len=%d nsat=%d\n", raw->len, nsat);
        return 0;
    }
    double toff = TimeAdjust(raw, &time);
    // Gap since the previous epoch, needed for the lock times below. raw->time must therefore keep
    // its old value until the loop is done.
    double tt = timediff(time, raw->time);
    bool invcp = RawHasOpt(raw, "-INVCP");
    int room = ObsRoom(raw), n = 0;
    for (int i = 0; i < nsat && i < kRawObsMax && n < room; i++) {
        int p = P + 8 + 24 * i;
        int prn = rd.u1(p + 20);
        int sat = satno(prn < 120 ? SYS_GPS : SYS_SBS, prn);
        if (!sat) {
            trace(2, "ubx rxmraw sat number error: prn=%d\n", prn);
            continue;
        }
        ObsData& d = raw->obs.data[n];
        d = ObsData{};
        d.time = time;
        d.sat = static_cast<uint8_t>(sat);
        // Shifting the epoch by toff would break the match between time and measurements, so the
        // same offset is removed from phase in cycles and from range in metres. The sign option is
        // applied after this correction.
        d.phase[0] = rd.r8(p) - toff * kFreqL1;
        if (invcp) d.phase[0] = -d.phase[0];
        d.range[0] = rd.r8(p + 8) - toff * kClight;
        d.doppler[0] = rd.r4(p + 16);
        d.snr[0] = SnrByte(rd.i1(p + 22) * 4.0 + 0.5);
        d.lli[0] = rd.u1(p + 23);
        d.code[0] = kCode1C;
        double& lock = raw->locktime[sat - 1][0];
        // Here the lock time is added up from epoch gaps in seconds. It restarts at 0 on a
        // loss-of-lock bit or when the gap is outside 1 to 10 s: a lock of 12 becomes 13 after a 1
        // s gap, but 0 after a gap of 0.2 s.
        lock = (d.lli[0] & 1) || tt > 10.0 || tt < 1.0 ? 0.0 : lock + tt;
        n++;
    }
    raw->obs.count = n;
    raw->time = time;
    return 1;
}

// A measured signal of RXM-RAWX: its observation code, the slot of the observation
// record that holds it (0 L1/E1/B1/G1, 1 L2/E5b/B2/G2, 2 L5/E5a/B3) and its carrier
// frequency (Hz; GLONASS: the frequency of channel 0 and the channel step).
struct UbxSignal {
    int gnss, sig;
    const char* code;
    int slot;
    double freq, step;
};

// Galileo E1 B and C are both labelled 1X, as every stream of this decoder has been;
// BeiDou B1I is 1I as in the other decoders, B3I (D1 and D2) 6I in the third slot.
// Signals missing here (BeiDou B1C and B2a, whose codes the observation record has no
// slot for) are dropped and counted.
constexpr UbxSignal kUbxSignals[] = {
    {0, 0, "1C", 0, 1575.42e6, 0},      {0, 3, "2L", 1, 1227.60e6, 0},     {0, 4, "2S", 1, 1227.60e6, 0},
    {0, 6, "5I", 2, 1176.45e6, 0},      {0, 7, "5Q", 2, 1176.45e6, 0},     {1, 0, "1C", 0, 1575.42e6, 0},
    {2, 0, "1X", 0, 1575.42e6, 0},      {2, 1, "1X", 0, 1575.42e6, 0},     {2, 3, "5I", 2, 1176.45e6, 0},
    {2, 4, "5Q", 2, 1176.45e6, 0},      {2, 5, "7I", 1, 1207.14e6, 0},     {2, 6, "7Q", 1, 1207.14e6, 0},
    {3, 0, "1I", 0, 1561.098e6, 0},     {3, 1, "1I", 0, 1561.098e6, 0},    {3, 2, "7I", 1, 1207.14e6, 0},
    {3, 3, "7I", 1, 1207.14e6, 0},      {3, 4, "6I", 2, 1268.52e6, 0},     {3, 10, "6I", 2, 1268.52e6, 0},
    {5, 0, "1C", 0, 1575.42e6, 0},      {5, 1, "1Z", 0, 1575.42e6, 0},     {5, 4, "2S", 1, 1227.60e6, 0},
    {5, 5, "2L", 1, 1227.60e6, 0},      {5, 8, "5I", 2, 1176.45e6, 0},     {5, 9, "5Q", 2, 1176.45e6, 0},
    {6, 0, "1C", 0, kFreqG1, kDFreqG1}, {6, 2, "2C", 1, 1246e6, 0.4375e6},
};

// Returns null for a signal with no row in the table; the caller then counts the measurement as
// dropped.
const UbxSignal* FindSignal(int gnss, int sig) {
    for (const UbxSignal& s : kUbxSignals) {
        if (s.gnss == gnss && s.sig == sig) return &s;
    }
    return nullptr;
}

// The observation of sat in the first n of the set, or a new one (null when the set is full).
ObsData* ObsOfSat(RawState* raw, int sat, GnssTime time, int* n, int room) {
    // Signals of one satellite arrive as separate measurements, so its existing record is looked
    // for first. A full set still accepts further signals of satellites it already holds.
    for (int i = 0; i < *n; i++) {
        if (raw->obs.data[i].sat == sat) return raw->obs.data + i;
    }
    if (*n >= room) return nullptr;
    ObsData* d = raw->obs.data + (*n)++;
    *d = ObsData{};
    d->time = time;
    d->sat = static_cast<uint8_t>(sat);
    return d;
}

int DecodeRxmRawx(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_rxmrawx: len=%d\n", raw->len);
    int nmeas = rd.u1(P + 11);
    if (raw->len < 24 + 32 * nmeas) {
        trace(2, "ubx rxmrawx length error: len=%d nsat=%d\n", raw->len, nmeas);
        return -1;
    }
    int week = rd.u2(P + 8);
    GnssTime time = gpst2time(week, rd.r8(P));
    if (week == 0) {
        trace(3, "ubx rxmrawx week=0 error: len=%d nsat=%d\n", raw->len, nmeas);
        return 0;
    }
    RawMsgType(raw, "UBX RXM-RAWX  (%4d): time=%s nsat=%d", raw->len, time_str(time, 2), nmeas);
    double toff = TimeAdjust(raw, &time);
    int stdSlip = OptInt(raw, "-STD_SLIP=");
    char opt[sizeof raw->opt + 1];  // the option text, terminated for the priority look-up
    const size_t optLen = strnlen(raw->opt, sizeof raw->opt);
    std::memcpy(opt, raw->opt, optLen);
    opt[optLen] = '\0';
    int room = ObsRoom(raw), n = 0;
    // Every measurement is read: a receiver of several frequencies sends more than 64
    // measurements for its 64 observations (one per satellite, a slot per signal).
    for (int i = 0; i < nmeas; i++) {
        int p = P + 16 + 32 * i;
        int sys, prn;
        int gnss = rd.u1(p + 20), svid = rd.u1(p + 21), sigid = rd.u1(p + 22);
        if (!Ubx_GnssSys(gnss, svid, &sys, &prn)) {
            trace(2, "ubx rxmrawx: system error\n");
            continue;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "ubx rxmrawx sat number error: sys=%2d prn=%2d\n", sys, prn);
            continue;
        }
        // The signal is looked up before a record is requested, so an unsupported signal cannot
        // create an empty observation for its satellite.
        const UbxSignal* sg = FindSignal(gnss, sigid);
        if (!sg) {
            trace(3, "ubx rxmrawx signal without slot: sat=%2d sigid=%d\n", sat, sigid);
            raw->dropSignals++;
            continue;
        }
        const int s = sg->slot;
        const uint8_t code = obs2code(sg->code, nullptr);
        ObsData* d = ObsOfSat(raw, sat, time, &n, room);
        if (!d) {
            raw->dropSignals++;
            continue;
        }
        // A nonzero code marks the slot as taken. On equal priority the earlier signal stays, so
        // of Galileo E1 B and C, both labelled 1X, the first one read is kept. Whichever signal
        // loses is counted as dropped.
        if (d->code[s]) {
            // two signals of one band: the one of higher priority keeps the slot
            if (getcodepri(sys, code, opt) <= getcodepri(sys, d->code[s], opt)) {
                trace(3, "ubx rxmrawx slot taken: sat=%2d sigid=%d\n", sat, sigid);
                raw->dropSignals++;
                continue;
            }
            raw->dropSignals++;
            d->range[s] = d->phase[s] = 0.0;
            d->doppler[s] = 0.0f;
            d->snr[s] = d->lli[s] = 0;
        }
        int fcn = rd.u1(p + 23) - 7;
        uint32_t lockt = rd.u2(p + 24);
        uint8_t cpstd = rd.u1(p + 28) & 15;
        uint8_t tstat = rd.u1(p + 30);
        double psr = (tstat & 1) ? rd.r8(p) : 0.0;
        double cp = (tstat & 2) ? rd.r8(p + 8) : 0.0;
        // A zero phase stands for no phase. The value -0.5 and a deviation index above 5 are
        // treated in the same way.
        if (cp == -0.5 || cpstd > 5) cp = 0.0;
        // Keeps the phase from before the time adjustment. A missing phase of 0 would otherwise
        // turn nonzero once the offset is subtracted and pass the validity test below.
        double cp1 = cp;
        if (toff != 0.0) {
            psr -= toff * kClight;
            // GLONASS satellites differ in carrier frequency, so the channel number times the
            // channel step is added; for the other systems the step is 0.
            cp -= toff * (sg->freq + fcn * sg->step);
        }
        d->range[s] = psr;
        d->phase[s] = cp;
        d->doppler[s] = rd.r4(p + 16);
        d->snr[s] = static_cast<uint8_t>(rd.u1(p + 26) * 4);
        d->code[s] = code;
        // lock time and half cycle are kept per signal: two signals of one satellite
        // never mark each other's slips
        double& lock = raw->locktime[sat - 1][s];
        // A lock time that is zero or shorter than the stored one means that tracking restarted
        // since the last stored value.
        int slip = lockt == 0 || lock > lockt ? 1 : 0;
        if (cp1 != 0.0 && stdSlip <= 0) {
            // Bit 0 is a slip, bit 1 an unresolved half cycle and bit 6 a subtracted half cycle.
            // With no slip, a status of 0x0F gives 64, 0x07 gives 0 and 0x03 gives 2. Without a
            // phase neither the flag nor the lock time is updated: if 9000 was stored and phase
            // returns with 2000, that is a slip, whereas 12000 is not.
            d->lli[s] = static_cast<uint8_t>(slip | ((tstat & 8) ? 64 : 0) | ((tstat & 4) ? 0 : 2));
            lock = lockt;
            raw->halfcyc[sat - 1][s] = (tstat & 8) ? 1 : 0;
        }
    }
    raw->obs.count = n;
    raw->time = time;
    return 1;
}

// Receiver time from the largest transmit time, rounded to 0.1 s, in the week of
// the message time.
GnssTime TrackEpoch(const RawState* raw, double tsMax, double* tr) {
    *tr = std::floor((tsMax + 0.08) / 0.1 + 0.5) * 0.1;
    // Adding 0.08 s before rounding puts the epoch 0.03 to 0.13 s after the latest transmit time,
    // a plausible travel time for the nearest satellite. A transmit time of 100.02 s gives 100.1
    // s. The week is then moved if the result and the previous time lie on opposite sides of a
    // week change.
    int week;
    double tow = time2gpst(raw->time, &week);
    if (*tr < tow - 302400.0) {
        week++;
    } else if (*tr > tow + 302400.0) {
        week--;
    }
    return gpst2time(week, *tr);
}

// Brings a travel time back into range when the week changes between sending and receiving: 0.05 -
// 604799.98 = -604799.93 becomes 0.07 s.
double WrapWeekHalf(double tau) {
    if (tau < -302400.0) tau += 604800.0;
    if (tau > 302400.0) tau -= 604800.0;
    return tau;
}

int DecodeTrkMeas(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_trkmeas: len=%d\n", raw->len);
    RawMsgType(raw, "UBX TRK-MEAS  (%4d):", raw->len);
    // Transmit times hold no week, so nothing can be decoded before another message has set the
    // time.
    if (raw->time.time == 0) return 0;
    int nch = rd.u1(P + 2);
    if (raw->len < 112 + 56 * nch) {
        trace(2, "decode_trkmeas: length error len=%d nch=%2d\n", raw->len, nch);
        return -1;
    }
    if (nch == 0) return 0;
    double tsMax = 0.0;
    bool any = false;
    for (int i = 0; i < nch; i++) {
        int p = P + 104 + 56 * i;
        // The epoch is taken from GPS channels of sufficient quality, as other systems' transmit
        // times run on other time scales and would distort the maximum.
        if (rd.u1(p + 1) < 4 || rd.u1(p + 4) != 0) continue;
        double ts = Count64(rd, p + 24) * kP2_32 / 1000.0;
        if (!any || ts > tsMax) tsMax = ts;
        any = true;
    }
    if (!any) return 0;
    double tr;
    GnssTime time = TrackEpoch(raw, tsMax, &tr);
    // UTC minus GPS time, a negative number of whole seconds. GLONASS time is UTC plus 3 hours, so
    // with an offset of -18 s the code below subtracts 10782 s to reach GPS time. BeiDou time runs
    // 14 s behind GPS time, hence the 14 added there.
    double utcoff = timediff(gpst2utc(time), time);
    int room = ObsRoom(raw), n = 0;
    for (int i = 0; i < nch; i++) {
        int p = P + 104 + 56 * i;
        int qi = rd.u1(p + 1);
        if (qi < 4 || qi > 7) continue;
        int sys, prn;
        int gnss = rd.u1(p + 4), svid = rd.u1(p + 5);
        if (!Ubx_GnssSys(gnss, svid, &sys, &prn)) {
            trace(2, "ubx trkmeas: system error\n");
            continue;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "ubx trkmeas sat number error: sys=%2d prn=%2d\n", sys, prn);
            continue;
        }
        double ts = Count64(rd, p + 24) * kP2_32 / 1000.0;
        if (sys == SYS_CMP) {
            ts += 14.0;
        } else if (sys == SYS_GLO) {
            ts -= utcoff + 10800.0;
        }
        double tau = WrapWeekHalf(tr - ts);
        int flag = rd.u1(p + 8);
        int lockCount = rd.u1(p + 17);
        // For the TRK messages element 1 is a pending slip mark; TRK-MEAS also keeps the last lock
        // count in element 0. A count of zero or one lower than before sets the mark.
        double* lock = raw->locktime[sat - 1];
        if (lockCount == 0) {
            lock[1] = 1.0;
            lock[0] = 0.0;
        } else {
            if (lock[0] > lockCount) lock[1] = 1.0;
            lock[0] = lockCount;
        }
        // The lock state is updated before this test, so a slip seen while no observation is
        // stored stays pending and is reported with the satellite's next record.
        if (!(flag & 0x20) || n >= room) continue;
        double adr = Count64(rd, p + 32) * kP2_32 + ((flag & 0x40) ? 0.5 : 0.0);
        ObsData& d = raw->obs.data[n++];
        d = ObsData{};
        d.time = time;
        d.sat = static_cast<uint8_t>(sat);
        d.range[0] = tau * kClight;
        d.phase[0] = -adr;
        d.doppler[0] = static_cast<float>(rd.i4(p + 40) * kP2_10 * 10.0);
        d.snr[0] = SnrByte(rd.u2(p + 20) / 256.0 * 4.0);
        d.code[0] = sys == SYS_CMP ? kCode1I : kCode1C;
        int lli = lock[1] != 0.0 ? 1 : 0;
        // Sets the half-cycle bit. For SBAS the decision rests on the lock count reaching 143
        // instead of on the status flag.
        if (sys == SYS_SBS ? lockCount < 143 : !(flag & 0x80)) lli |= 2;
        d.lli[0] = static_cast<uint8_t>(lli);
        lock[1] = 0.0;
    }
    // With no usable channel the stored time and observation set stay as they were.
    if (n == 0) return 0;
    raw->time = time;
    raw->obs.count = n;
    return 1;
}

// TRK-D5 block layout of a sub-type: first block offset in the payload and stride.
void TrkD5Layout(int type, int* off, int* stride) {
    *off = type == 3 || type == 6 ? 80 : 72;
    *stride = type == 6 ? 64 : 56;
}

int DecodeTrkD5(RawState* raw, RawFieldReader& rd) {
    trace(4, "decode_trkd5: len=%d\n", raw->len);
    RawMsgType(raw, "UBX TRK-D5    (%4d):", raw->len);
    if (raw->time.time == 0) return 0;
    // Taken from the previous time, because GLONASS blocks must be converted before the new epoch
    // can be worked out.
    double utcoff = timediff(gpst2utc(raw->time), raw->time);
    int type = rd.u1(P);
    int off, stride;
    TrkD5Layout(type, &off, &stride);
    // Only whole blocks before the checksum are read.
    int end = raw->len - 2;
    // The message gives no block count here, so it follows from the length. At offset 72 and
    // stride 56, a frame of 248 bytes holds three blocks; one byte less leaves two.
    int nblk = 0;
    for (int p = P + off; p + stride <= end; p += stride) nblk++;
    if (nblk == 0) return 0;
    double tsMax = 0.0;
    bool any = false;
    for (int i = 0; i < nblk; i++) {
        int p = P + off + stride * i;
        if ((rd.u1(p + 41) & 7) < 4) continue;
        double ts = Count64(rd, p) * kP2_32 / 1000.0;
        // Unlike TRK-MEAS, the maximum here is taken over all systems in the message, so GLONASS
        // times are brought to GPS time first.
        if (type == 6 && rd.u1(p + 56) == 6) ts -= utcoff + 10800.0;
        if (!any || ts > tsMax) tsMax = ts;
        any = true;
    }
    if (!any) return 0;
    double tr;
    GnssTime time = TrackEpoch(raw, tsMax, &tr);
    trace(4, "time=%s\n", time_str(time, 0));
    int room = ObsRoom(raw), n = 0;
    for (int i = 0; i < nblk; i++) {
        int p = P + off + stride * i;
        int qi = rd.u1(p + 41) & 7;
        if (qi < 4) continue;
        int sys, prn;
        // Sub-type 6 names the system and satellite in two extra bytes of its longer block. The
        // other sub-types give one number, read as SBAS from 120 upwards and as GPS below.
        if (type == 6) {
            if (!Ubx_GnssSys(rd.u1(p + 56), rd.u1(p + 57), &sys, &prn)) {
                trace(2, "ubx trkd5: system error\n");
                continue;
            }
        } else {
            prn = rd.u1(p + 34);
            sys = prn < 120 ? SYS_GPS : SYS_SBS;
        }
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "ubx trkd5 sat number error: sys=%2d prn=%2d\n", sys, prn);
            continue;
        }
        double ts = Count64(rd, p) * kP2_32 / 1000.0;
        if (sys == SYS_GLO) ts -= utcoff + 10800.0;
        double tau = WrapWeekHalf(tr - ts);
        int flag = rd.u1(p + 54);
        // Below quality 6 the phase is stored as 0, that is, as missing, while range and Doppler
        // are still given. The flag bit adds the half cycle.
        double adr = qi < 6 ? 0.0 : Count64(rd, p + 8) * kP2_32 + ((flag & 0x01) ? 0.5 : 0.0);
        double dop = rd.i4(p + 16) * kP2_10 / 4.0;
        double snr = rd.u2(p + 32) / 256.0;
        double* lock = raw->locktime[sat - 1];
        // There is no lock counter in use here, so a signal of 10 dB-Hz or less counts as a slip.
        // The mark waits in element 1 until a record is stored.
        if (snr <= 10.0) lock[1] = 1.0;
        if (!(flag & 0x08) || n >= room) continue;
        ObsData& d = raw->obs.data[n++];
        d = ObsData{};
        d.time = time;
        d.sat = static_cast<uint8_t>(sat);
        d.range[0] = tau * kClight;
        d.phase[0] = -adr;
        d.doppler[0] = static_cast<float>(dop);
        d.snr[0] = SnrByte(snr * 4.0);
        d.code[0] = sys == SYS_CMP ? kCode1I : kCode1C;
        d.lli[0] = lock[1] != 0.0 ? 1 : 0;
        lock[1] = 0.0;
    }
    if (n == 0) return 0;
    raw->time = time;
    raw->obs.count = n;
    return 1;
}

int UbxDecode(RawState* raw) {
    return decode_ubx(raw);
}

}  // namespace

bool Ubx_GnssSys(int gnssId, int svId, int* sys, int* prn) {
    static constexpr int kSys[7] = {SYS_GPS, SYS_SBS, SYS_GAL, SYS_CMP, 0, SYS_QZS, SYS_GLO};
    // The mask 0x6F has bit 4 clear, so system 4 is refused along with numbers outside 0 to 6. On
    // refusal the outputs are not written, and callers must not use them.
    if (gnssId < 0 || gnssId > 6 || !((0x6F >> gnssId) & 1)) return false;
    *sys = kSys[gnssId];
    *prn = svId + (gnssId == 5 ? 192 : 0);
    return true;
}

int input_ubx(RawState* raw, uint8_t data) {
    trace(5, "input_ubx: data=%02x\n", data);
    return RawInputByte(raw, data, kUbxSpec, UbxDecode);
}

int input_ubxf(RawState* raw, FILE* fp) {
    trace(4, "input_ubxf:\n");
    return RawInputFile(raw, fp, kUbxSpec, UbxDecode);
}

// Expects a whole frame in raw->buff with raw->len counting header and checksum. Class and id are
// joined into one number, so class 0x02 with id 0x15 is case 0x0215. The checksum is tested before
// any decoder runs, as decoders change state kept between messages. Returns -1 on error, 0 when
// there is nothing to report and 1 for an observation set; the subframe decoders return their own
// result.
int decode_ubx(RawState* raw) {
    int len = raw->len;
    if (len < 8 || len > kRawBuffBytes) return -1;
    RawFieldReader rd(raw->buff, len);
    int type = rd.u1(2) << 8 | rd.u1(3);
    trace(3, "decode_ubx: type=%04x len=%d\n", type, len);
    if (!ChecksumOk(raw->buff, len)) {
        trace(2, "ubx checksum error: type=%04x len=%d\n", type, len);
        return -1;
    }
    switch (type) {
        case 0x0106:
            return DecodeNavSol(raw, rd);
        case 0x0120:
            return DecodeNavTime(raw, rd);
        case 0x0210:
            return DecodeRxmRaw(raw, rd);
        case 0x0211:
            return Ubx_DecodeRxmSfrb(raw);
        case 0x0213:
            return Ubx_DecodeRxmSfrbx(raw);
        case 0x0215:
            return DecodeRxmRawx(raw, rd);
        case 0x030A:
            return DecodeTrkD5(raw, rd);
        case 0x030F:
            return Ubx_DecodeTrkSfrbx(raw);
        case 0x0310:
            return DecodeTrkMeas(raw, rd);
        default:
            RawMsgType(raw, "UBX 0x%02X 0x%02X (%4d)", type >> 8, type & 0xF, len);
            return 0;
    }
}
