/*
 * Turns a stream of SBF bytes, live or from a file, into observations and navigation data. The
 * shared raw framer collects a frame by kSbfSpec and hands it to decode_sbf, which checks the CRC
 * and sends type 4027 to the measurement decoder and other types to Sbf_DecodeNav. The measurement
 * decoder rebuilds each satellite's values from one full sub-block and smaller ones holding
 * differences from it, using a signal table for frequency, code and slot. Loss of lock is found by
 * comparing lock times with a table shared by all RawStates.
 */
#include "rcv/sbf.h"

#include <atomic>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr int kSbfMaxLen = 32768;
constexpr int kLockRows = 255;
constexpr int kSignals = 32;

// Program-wide lock-time memory: satellite number x 32 + signal number.
std::atomic<uint8_t> g_lockTable[kLockRows * kSignals];

// Little-endian length in bytes 6 and 7, which is why headLen is 8: both bytes must have arrived
// before this is called.
int SbfFrameLen(const uint8_t* buff) {
    return buff[6] | buff[7] << 8;
}

const RawFrameLayout kSbfSpec = {
    .sync = {0x24, 0x40},
    .syncLen = 2,
    .headLen = 8,
    .frameLen = SbfFrameLen,
    .minLen = 8,
    .maxLen = kSbfMaxLen,
    .trailer = 0,
    .lengthError = "sbf length error: len=%d\n",
    .fileBound = 32769,
};

// Observation codes written by the measurement epoch.
constexpr uint8_t C1C = 1, C1P = 2, C1W = 3, C1A = 10, C2C = 14, C2L = 17, C2P = 19, C2W = 20, C5I = 24,
                  C5Q = 25, C7I = 27, C7Q = 28, C6A = 30, C6C = 32, C8Q = 38, C2I = 40, C6I = 42, C5A = 49;

// One row per signal number. The slot indexes the ObsData arrays, and signals sharing a slot
// compete for it by code priority.
struct SigRow {
    double freq;  // Hz; 0: GLONASS band (below)
    int gloBand;  // 1 G1, 2 G2
    uint8_t code;
    int8_t slot;
};
constexpr double F1 = 1575420000.0, F2 = 1227600000.0, F5 = 1176450000.0, F6 = 1278750000.0,
                 F7 = 1207140000.0, F8 = 1191795000.0, FB1 = 1561098000.0, FB3 = 1268520000.0;
// Signal 12 (GLONASS L3, "3Q") would go to a fourth slot, which an ObsData does not
// have: it is dropped (slot -1).
constexpr SigRow kSigTable[kSignals] = {
    {F1, 0, C1C, 0},  {F1, 0, C1W, 0}, {F2, 0, C2W, 1},           {F2, 0, C2L, 1},  {F5, 0, C5Q, 2},
    {F1, 0, C1C, 0},  {F1, 0, C1C, 0}, {F2, 0, C2L, 1},           {0, 1, C1C, 0},   {0, 1, C1P, 0},
    {0, 2, C2P, 1},   {0, 2, C2C, 2},  {1202025000.0, 0, 45, -1}, {F1, 0, C1C, 0},  {F1, 0, C1C, 0},
    {F5, 0, C5A, 2},  {F1, 0, C1A, 0}, {F1, 0, C1C, 0},           {F6, 0, C6A, 1},  {F6, 0, C6C, 1},
    {F5, 0, C5Q, 1},  {F7, 0, C7Q, 1}, {F8, 0, C8Q, 2},           {F1, 0, C1C, 0},  {F1, 0, C1C, 0},
    {F5, 0, C5I, 2},  {F5, 0, C5Q, 2}, {F1, 0, C1C, 0},           {FB1, 0, C2I, 0}, {F7, 0, C7I, 2},
    {FB3, 0, C6I, 1}, {F1, 0, C1C, 0},
};

// Inclusive range of receiver satellite numbers. For example, svid 71 gives Galileo prn 1 and svid
// 181 gives QZSS prn 193; numbers in the gaps, such as 62, match no row.
struct SvidRange {
    int lo, hi, sys, offset;  // prn = svid + offset
};
constexpr SvidRange kSvids[] = {
    {1, 37, SYS_GPS, 0},    {38, 61, SYS_GLO, -37},    {63, 68, SYS_GLO, -38},  {71, 102, SYS_GAL, -70},
    {120, 140, SYS_SBS, 0}, {141, 177, SYS_CMP, -140}, {181, 187, SYS_QZS, 12}, {191, 197, SYS_IRN, -190},
};

uint8_t& Lli(ObsData& o, int s) {
    return o.lli[s];
}

// Quarter-unit steps, truncated and capped to fit a byte: 45.25 becomes 181, and 63.75 or more
// becomes 255.
uint8_t SnrByte(double s) {
    double v = s * 4.0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

// Lock-time rule: a smaller lock time than the one remembered for this satellite and
// signal marks a loss of lock; the RawState slot and the table take the new value.
void LockTime(RawState* raw, ObsData& o, int s, int sig, int lock) {
    // The row is the satellite number itself, while raw->locktime counts satellites from 0. The
    // comparison must come before the store, or the old value would be lost.
    std::atomic<uint8_t>& e = g_lockTable[o.sat * kSignals + sig];
    if (lock < e.load(std::memory_order_relaxed)) Lli(o, s) |= 1;
    raw->locktime[o.sat - 1][s] = lock;
    e.store(static_cast<uint8_t>(lock), std::memory_order_relaxed);
}

// Sub-block walk of a measurement epoch: every type-1 sub-block read (at most
// 64) and its type-2 sub-blocks must lie in the block and be long enough.
bool MeasEpochFits(const RawFieldReader& rd, int n1, int sb1, int sb2) {
    int p = 20;
    for (int i = 0; i < n1; i++) {
        // The decoder reads up to byte 19 of a type-1 sub-block and byte 11 of a type-2 one, hence
        // the minimum sizes 20 and 12. This test also covers the read of n2 on the next line.
        if (sb1 < 20 || !rd.has(p, sb1)) return false;
        int n2 = rd.data()[p + 19];
        if (n2 > 0 && (sb2 < 12 || !rd.has(p + sb1, n2 * sb2))) return false;
        p += sb1 + n2 * sb2;
    }
    return true;
}

int DecodeMeasEpoch(RawState* raw) {
    trace(4, "SBF decode_measepoch: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len);
    uint32_t tow = rd.u4(8);
    int week = rd.i2(12);
    int n1 = rd.u1(14), sb1 = rd.u1(15), sb2 = rd.u1(16), flags = rd.u1(17);
    if (!rd.ok()) {
        trace(2, "SBF decode_measepoch length error: len=%d\n", raw->len);
        return -1;
    }
    GnssTime time = gpst2time(week, tow * 0.001);
    // Blocks with this flag bit set are skipped with result 0, leaving the previous observations
    // and time untouched.
    if (flags & 0x80) return 0;
    if (n1 > kRawObsMax) n1 = kRawObsMax;
    // The whole walk is checked before anything is stored, so a malformed block does not leave
    // half an epoch in raw->obs. The loop below relies on it when it builds readers from raw
    // pointers.
    if (!MeasEpochFits(rd, n1, sb1, sb2)) {
        trace(2, "SBF decode_measepoch length error: len=%d\n", raw->len);
        return -1;
    }
    const bool invcp = RawHasOpt(raw, "-INVCP");
    int n = 0, p = 20;
    for (int i = 0; i < n1; i++) {
        RawFieldReader s1(raw->buff + p, sb1);
        int sig = s1.u1(1) & 0x1F, svid = s1.u1(2), n2 = s1.u1(19);
        int info = s1.u1(18);
        // The upper five bits hold the GLONASS channel plus 8, so a field of 9 gives channel 1.
        int k = (info >> 3) - 8;
        // Computed before any skip, so an unknown satellite is stepped over together with its
        // type-2 sub-blocks.
        const int next = p + sb1 + n2 * sb2;
        int sat = Sbf_SvidSat(svid);
        if (!sat || n >= raw->obs.capacity) {
            p = next;
            continue;
        }
        ObsData& o = raw->obs.data[n];
        std::memset(&o, 0, sizeof o);
        o.time = time;
        o.sat = static_cast<uint8_t>(sat);
        int sys = satsys(sat, nullptr);
        if (sys == SYS_GLO) o.gloChannel = static_cast<int8_t>(k);
        double f1 = getSigFreq(sig, k);
        // A 36-bit count of millimetres, turned into metres: high part 5 and low part 525163520
        // give 22000000000, or 22000000 m.
        double p1 = ((s1.u1(3) & 0x0F) * 4294967296.0 + s1.u4(4)) * 0.001;
        int cmsb = s1.i1(14), clsb = s1.u2(12);
        // Phase is sent as a difference from the range expressed in cycles. With cmsb -1 and clsb
        // 65000 the difference is -536 thousandths, or -0.536 cycles; the pair -128 and 0 means no
        // phase.
        double l1 = (cmsb == -128 && clsb == 0) ? 0.0 : p1 / (kClight / f1) + (cmsb * 65536.0 + clsb) * 0.001;
        double d1 = s1.i4(8) * 0.0001;
        double cn0 = s1.u1(15) * 0.25;
        // Signals 1 and 2 carry no offset; the others are sent 10 lower. A byte of 140 is 35, so
        // it becomes 45 for signal 3.
        double s1v = (sig == 1 || sig == 2) ? cn0 : cn0 + 10.0;
        trace(4, "signal type = %2d, \n", sig);
        if (invcp) l1 = -l1;
        const SigRow& row = kSigTable[sig];
        int pri[3] = {0, 0, 0};  // code priority of each slot's code, -1 not yet looked up
        if (row.slot >= 0) {
            // Marks the slot as filled but defers the priority lookup until a type-2 signal
            // competes for it.
            pri[row.slot] = -1;
            int s = row.slot;
            o.phase[s] = l1;
            o.range[s] = p1;
            o.doppler[s] = static_cast<float>(d1);
            o.snr[s] = SnrByte(s1v);
            o.code[s] = row.code;
            if (info & 4) Lli(o, s) |= 2;
            int lock = s1.u2(16);
            // 65535 means no lock time and leaves the memory alone. Longer times are held at 254
            // to fit the byte table, so 300 followed by 400 compares 254 with 254 and marks no
            // loss.
            if (lock != 65535) LockTime(raw, o, s, sig, lock > 254 ? 254 : lock);
        }
        for (int j = 0; j < n2; j++) {
            RawFieldReader s2(raw->buff + p + sb1 + j * sb2, sb2);
            int sig2 = s2.u1(0) & 0x1F;
            const SigRow& r2 = kSigTable[sig2];
            if (r2.slot < 0) continue;
            double f2 = getSigFreq(sig2, k);
            int off = s2.u1(3);
            // One byte holds two signed high parts: three bits for the code and five for the
            // Doppler. For example, 0xFF gives 7 - 8 = -1 and 31 - 32 = -1.
            int codeMsb = (off & 0x07) >= 4 ? (off & 0x07) - 8 : (off & 0x07);
            int dopMsb = (off >> 3) >= 16 ? (off >> 3) - 32 : (off >> 3);
            int codeLsb = s2.u2(6), carLsb = s2.u2(8), dopLsb = s2.u2(10);
            int carMsb = s2.i1(4);
            // Type-2 values are differences from the type-1 signal, with the lowest high part and
            // a zero low part meaning no value. Code differences are in millimetres; the Doppler
            // is first scaled by f2 / f1.
            double p2 = (codeMsb == -4 && codeLsb == 0) ? 0.0 : p1 + (codeMsb * 65536.0 + codeLsb) * 0.001;
            double l2 = (carMsb == -128 && carLsb == 0)
                            ? 0.0
                            : f2 * p2 / kClight + (carMsb * 65536.0 + carLsb) * 0.001;
            double d2 =
                (dopMsb == -16 && dopLsb == 0) ? 0.0 : d1 * f2 / f1 + (dopMsb * 65536.0 + dopLsb) * 0.0001;
            double c2 = s2.u1(2) * 0.25;
            double s2v = (sig2 == 1 || sig2 == 2) ? c2 : c2 + 10.0;
            int s = r2.slot;
            if (pri[s] < 0) pri[s] = getcodepri(sys, o.code[s], raw->opt);
            int newPri = getcodepri(sys, r2.code, raw->opt);
            // An empty slot has priority 0, so a code needs a positive priority to enter it. On a
            // tie the code stored first stays.
            if (newPri <= pri[s]) continue;
            pri[s] = newPri;
            o.phase[s] = l2;
            o.range[s] = p2;
            o.doppler[s] = static_cast<float>(d2);
            o.snr[s] = SnrByte(s2v);
            o.code[s] = r2.code;
            if (s2.u1(5) & 4) Lli(o, s) |= 2;
            int lock = s2.u1(1);
            if (lock != 255) LockTime(raw, o, s, sig2, lock);
        }
        n++;
        p = next;
    }
    // Published after the loop; entries past n may still hold an older epoch. An epoch with no
    // usable satellite still returns 1 with count 0.
    raw->obs.count = n;
    raw->time = time;
    return 1;
}

}  // namespace

// GLONASS frequencies depend on channel k: band 1 with k = 1 gives 1602562500 Hz. For other
// signals k is ignored, and a number outside the table gives F1.
double getSigFreq(int sig, int k) {
    if (sig < 0 || sig >= kSignals) return F1;
    const SigRow& r = kSigTable[sig];
    if (r.gloBand == 1) return 1602000000.0 + 562500.0 * k;
    if (r.gloBand == 2) return 1246000000.0 + 437500.0 * k;
    return r.freq;
}

SbfSignal Sbf_Signal(int sig) {
    if (sig < 0 || sig >= kSignals) return {0, -1};
    return {kSigTable[sig].code, kSigTable[sig].slot};
}

int Sbf_SvidSat(int svid) {
    for (const SvidRange& r : kSvids) {
        if (svid >= r.lo && svid <= r.hi) return satno(r.sys, svid + r.offset);
    }
    return 0;
}

// Returns -1 outside the table; 0 may mean a stored zero or an entry not yet written.
int Sbf_LockTableEntry(int sat, int sig) {
    if (sat < 0 || sat >= kLockRows || sig < 0 || sig >= kSignals) return -1;
    return g_lockTable[sat * kSignals + sig].load(std::memory_order_relaxed);
}

// With entries at 0, the next lock time cannot be smaller, so the first reading after a clear
// marks no loss.
void Sbf_ClearLockTable() {
    for (auto& e : g_lockTable) e.store(0, std::memory_order_relaxed);
}

int decode_sbf(RawState* raw) {
    RawFieldReader rd(raw->buff, raw->len);
    // Only the low 13 bits are the type, so 0x2FBB and 0x0FBB both select block 4027.
    int type = rd.u2(4) & 0x1FFF;
    trace(3, "decode_sbf: type=%04x len=%d\n", type, raw->len);
    // The CRC covers everything from byte 4 on, leaving out the sync bytes and the CRC field
    // itself. It is checked before any decoder reads the content.
    if (rtk_crc16(raw->buff + 4, raw->len - 4) != rd.u2(2)) {
        trace(2, "sbf checksum error: type=%04x len=%d\n", type, raw->len);
        return -1;
    }
    RawMsgType(raw, "SBF 0x%04X (%4d):", type, raw->len);
    if (type == 4027) return DecodeMeasEpoch(raw);
    int r = Sbf_DecodeNav(raw, type);
    // kSbfNotNav tells an unhandled type apart from a real result of the navigation decoder, which
    // is passed on unchanged.
    if (r != kSbfNotNav) return r;
    trace(3, "decode_sbf: unused frame type=%04x len=%d\n", type, raw->len);
    return 0;
}

int input_sbf(RawState* raw, uint8_t data) {
    trace(5, "input_sbf: data=%02x\n", data);
    return RawInputByte(raw, data, kSbfSpec, decode_sbf);
}

int input_sbff(RawState* raw, FILE* fp) {
    trace(4, "input_sbff:\n");
    return RawInputFile(raw, fp, kSbfSpec, decode_sbf);
}
