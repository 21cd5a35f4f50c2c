// RTCM 3 Multiple Signal Messages (MSM) on output: MSM1 to MSM7 of every system from the base epoch in
// the codec record, split over as many messages as the epoch needs.
//
// A message holds fewer than 64 cells. When the unsent observations of a system need more, the message
// carries the first floor(63 / nsig) satellites (by id), marks their observations sent (`receiver` 1),
// clears epochComplete and sets its multiple-message bit; the caller asks again for the same number while
// epochComplete stays 0, and every call sends at least one satellite, so the epoch always ends.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kCms = 299792.458;  // one light-millisecond (m)
constexpr double kRangeMax = 76447076.79;
constexpr double kFineRangeMax = 292.7;  // reach of the fine pseudorange fields (m)
constexpr double kP2_24 = 16777216.0;
constexpr double kP2_29 = 536870912.0;
constexpr double kP2_31 = 2147483648.0;

int msmBase(int sys) {
    switch (sys) {
        case SYS_GPS:
            return 1070;
        case SYS_GLO:
            return 1080;
        case SYS_GAL:
            return 1090;
        case SYS_SBS:
            return 1100;
        case SYS_QZS:
            return 1110;
        case SYS_CMP:
            return 1120;
        case SYS_IRN:
            return 1130;
        default:
            return -1;
    }
}

// Satellite id of the mask, 0 when the satellite has none.
int msmSatId(int sys, int prn) {
    int id = prn - (sys == SYS_SBS ? 119 : sys == SYS_QZS ? 192 : 0);
    return (id >= 1 && id <= 64) ? id : 0;
}

// Whole seconds of a time difference, bounded for the conversions that follow.
int64_t wholeSeconds(double dt) {
    if (!(dt > -1E9)) return -1;
    if (dt > 1E9) return 1000000000;
    return static_cast<int64_t>(dt);
}

// Rough range on its 1/1024 ms grid nearest a range.
double roughOf(double range) {
    return rtcmRound(range / kCms * 1024.0) * kCms / 1024.0;
}

// Whether every range from lo to hi fits the fine pseudorange field around the rough range.
bool rangesFit(double rough, double lo, double hi) {
    return lo - rough >= -kFineRangeMax && hi - rough <= kFineRangeMax;
}

const char* epochText(const RtcmControl* rtcm) {
    return time_str(rtcm->epochTime, 0);
}

// Writes `n` signed fields of `bits` bits: 0 and values beyond `limit` (traced) or beyond the field go
// out as the field's not-available value.
int writeFine(RtcmControl* rtcm, int pos, const double* v, int n, int bits, double limit, double scale,
              const char* overflow) {
    if (pos < 0) return -1;
    const int64_t na = -(int64_t{1} << (bits - 1));
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    for (int i = 0; i < n; i++) {
        int64_t x = na;
        if (v[i] != 0.0) {
            if (std::fabs(v[i]) > limit) {
                trace(2, overflow, epochText(rtcm), v[i]);
            } else {
                x = rtcmRoundI(v[i] * scale);
                if (x <= na || x >= -na) x = na;
            }
        }
        w.s(bits, x);
    }
    return w.ok() ? w.pos() : -1;
}

int writeUnsigned(RtcmControl* rtcm, int pos, const int* v, int n, int bits) {
    if (pos < 0) return -1;
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    const int max = (1 << bits) - 1;
    for (int i = 0; i < n; i++) w.u(bits, static_cast<uint32_t>(v[i] < 0 ? 0 : v[i] > max ? max : v[i]));
    return w.ok() ? w.pos() : -1;
}

int writeModRrng(RtcmControl* rtcm, int pos, const double* rrng, int n) {
    if (pos < 0) return -1;
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    for (int i = 0; i < n; i++) {
        uint32_t mod = 0;
        if (rrng[i] > 0.0 && rrng[i] <= kRangeMax)
            mod = static_cast<uint32_t>(rtcmRoundI(rrng[i] / kCms * 1024.0) & 1023);
        w.u(10, mod);
    }
    return w.ok() ? w.pos() : -1;
}

int writeLock4(RtcmControl* rtcm, int pos, const double* lock, int n) {
    int v[64] = {0};
    if (n > 64) n = 64;
    for (int i = 0; i < n; i++) v[i] = rtcmLockDf402(wholeSeconds(lock[i]) * 1000);
    return writeUnsigned(rtcm, pos, v, n, 4);
}

int writeHalf(RtcmControl* rtcm, int pos, const int* half, int n) {
    int v[64] = {0};
    if (n > 64) n = 64;
    for (int i = 0; i < n; i++) v[i] = half[i] & 1;
    return writeUnsigned(rtcm, pos, v, n, 1);
}

int writeCnr(RtcmControl* rtcm, int pos, const float* cnr, int n, bool ext) {
    int v[64] = {0};
    if (n > 64) n = 64;
    for (int i = 0; i < n; i++) v[i] = static_cast<int>(rtcmRoundI(cnr[i] * (ext ? 16.0 : 1.0)));
    return writeUnsigned(rtcm, pos, v, n, ext ? 10 : 6);
}

// One MSM of message kind `msm` (1-7).
int encodeMsm(RtcmControl* rtcm, int sys, int sync, int msm) {
    trace(3, "encode_msm%d: sys=%d sync=%d\n", msm, sys, sync);
    double rrng[64], rrate[64], psrng[64], phrng[64], rate[64], lock[64];
    int info[64], half[64];
    float cnr[64];
    int nsat = 0, ncell = 0;
    int pos = encode_msm_head(msm, rtcm, sys, sync, &nsat, &ncell, rrng, rrate, info, psrng, phrng, rate,
                              lock, half, cnr);
    if (!pos) return 0;
    const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
    if (msm >= 4) pos = encode_msm_int_rrng(rtcm, pos, rrng, nsat);
    if (rates) pos = writeUnsigned(rtcm, pos, info, nsat, 4);
    pos = writeModRrng(rtcm, pos, rrng, nsat);
    if (rates) pos = encode_msm_rrate(rtcm, pos, rrate, nsat);
    if (msm != 2)
        pos = ext ? encode_msm_psrng_ex(rtcm, pos, psrng, ncell) : encode_msm_psrng(rtcm, pos, psrng, ncell);
    if (msm >= 2) {
        pos = ext ? encode_msm_phrng_ex(rtcm, pos, phrng, ncell) : encode_msm_phrng(rtcm, pos, phrng, ncell);
        pos = ext ? encode_msm_lock_ex(rtcm, pos, lock, ncell) : writeLock4(rtcm, pos, lock, ncell);
        pos = writeHalf(rtcm, pos, half, ncell);
    }
    if (msm >= 4) pos = writeCnr(rtcm, pos, cnr, ncell, ext);
    if (rates) pos = encode_msm_rate(rtcm, pos, rate, ncell);
    if (pos < 0) return 0;
    rtcm->frameBits = pos;
    return 1;
}

}  // namespace

int rtcmLockDf402(int64_t ms) {
    if (ms < 32) return 0;
    int k = 5;
    while (k < 19 && ms >= (int64_t{1} << (k + 1))) k++;
    return k - 4;  // 2^k <= ms < 2^(k+1); 15 from 2^19 on
}

int rtcmLockDf407(int64_t ms) {
    if (ms < 0) return 0;
    if (ms < 64) return static_cast<int>(ms);
    for (int k = 6; k <= 25; k++)
        if (ms < (int64_t{1} << (k + 1)))
            return static_cast<int>((ms + (int64_t{1} << k) * (k - 5)) >> (k - 5));
    return 704;
}

int encode_msm_int_rrng(RtcmControl* rtcm, int pos, const double* rrng, int n) {
    if (pos < 0) return -1;
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    for (int i = 0; i < n; i++) {
        uint32_t v = 255;
        if (rrng[i] == 0.0) {
            v = 255;
        } else if (rrng[i] < 0.0 || rrng[i] > kRangeMax) {
            trace(2, "msm rough range overflow %s rrng=%.3f\n", epochText(rtcm), rrng[i]);
        } else {
            v = static_cast<uint32_t>(rtcmRoundI(rrng[i] / kCms * 1024.0) >> 10);
        }
        w.u(8, v);
    }
    return w.ok() ? w.pos() : -1;
}

int encode_msm_rrate(RtcmControl* rtcm, int pos, const double* rrate, int n) {
    if (pos < 0) return -1;
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    for (int i = 0; i < n; i++) {
        int64_t v = -8192;
        if (std::fabs(rrate[i]) > 8191.0)
            trace(2, "msm rough phase-range-rate overflow %s rrate=%.4f\n", epochText(rtcm), rrate[i]);
        else if (std::isfinite(rrate[i]))
            v = rtcmRoundI(rrate[i]);
        w.s(14, v);
    }
    return w.ok() ? w.pos() : -1;
}

int encode_msm_psrng(RtcmControl* rtcm, int pos, const double* psrng, int n) {
    return writeFine(rtcm, pos, psrng, n, 15, kFineRangeMax, kP2_24 / kCms,
                     "msm fine pseudorange overflow %s psrng=%.3f\n");
}

int encode_msm_phrng(RtcmControl* rtcm, int pos, const double* phrng, int n) {
    return writeFine(rtcm, pos, phrng, n, 22, 1171.0, kP2_29 / kCms,
                     "msm fine phase-range overflow %s phrng=%.3f\n");
}

int encode_msm_rate(RtcmControl* rtcm, int pos, const double* rate, int n) {
    return writeFine(rtcm, pos, rate, n, 15, 1.6384, 1.0 / 0.0001,
                     "msm fine phase-range-rate overflow %s rate=%.3f\n");
}

int encode_msm_psrng_ex(RtcmControl* rtcm, int pos, const double* psrng, int n) {
    return writeFine(rtcm, pos, psrng, n, 20, kFineRangeMax, kP2_29 / kCms,
                     "msm fine pseudorange ext overflow %s psrng=%.3f\n");
}

int encode_msm_phrng_ex(RtcmControl* rtcm, int pos, const double* phrng, int n) {
    return writeFine(rtcm, pos, phrng, n, 24, 1171.0, kP2_31 / kCms,
                     "msm fine phase-range ext overflow %s phrng=%.3f\n");
}

int encode_msm_lock_ex(RtcmControl* rtcm, int pos, const double* lock, int n) {
    int v[64] = {0};
    if (n > 64) n = 64;
    for (int i = 0; i < n; i++) v[i] = lock[i] < 0.0 ? 0 : rtcmLockDf407(wholeSeconds(lock[i]) * 1000);
    return writeUnsigned(rtcm, pos, v, n, 10);
}

namespace {

// Which satellites, signals and cells of one system an MSM carries, and their
// numbers (1-based, 0: absent) in id order.
struct MsmLayout {
    int nobs = 0;
    bool candidate[kRtcmMaxObs] = {false};
    int obsId[kRtcmMaxObs] = {0};
    bool satOn[64] = {false}, sigOn[32] = {false}, cellOn[64] = {false};
    int satNo[64] = {0}, sigNo[32] = {0}, cellNo[64] = {0};
    int ns = 0, nsig = 0, nc = 0;
    // The satellite number of observation i in this message, or 0.
    int satOf(int i) const { return candidate[i] ? satNo[obsId[i] - 1] : 0; }
};

// 1. presence of satellites and signals among the unsent observations of the system
void markPresence(const ObsSet& set, int sys, MsmLayout* m) {
    for (int i = 0; i < m->nobs; i++) {
        const ObsData& o = set.data[i];
        int prn = 0;
        if (o.receiver == 1 || satsys(o.sat, &prn) != sys) continue;
        int id = msmSatId(sys, prn);
        if (!id) continue;
        m->candidate[i] = true;
        m->obsId[i] = id;
        for (int j = 0; j < kNFreq; j++) {
            int sig = to_sigid(o.sat, o.code[j], nullptr);
            if (!sig) continue;
            m->satOn[id - 1] = m->sigOn[sig - 1] = true;
        }
    }
}

// 2. numbering in id order
void numberSatellitesAndSignals(MsmLayout* m) {
    for (int k = 0; k < 64; k++)
        if (m->satOn[k]) m->satNo[k] = ++m->ns;
    for (int k = 0; k < 32; k++)
        if (m->sigOn[k]) m->sigNo[k] = ++m->nsig;
}

// 3. cells; an observation whose satellite does not fit into one message is left for a later one
void markCells(const ObsSet& set, MsmLayout* m) {
    for (int i = 0; i < m->nobs; i++) {
        if (!m->candidate[i]) continue;
        const ObsData& o = set.data[i];
        int sn = m->satNo[m->obsId[i] - 1];
        if (sn < 1 || sn * m->nsig > 63) continue;
        for (int j = 0; j < kNFreq; j++) {
            int sig = to_sigid(o.sat, o.code[j], nullptr);
            if (sig) m->cellOn[(sn - 1) * m->nsig + m->sigNo[sig - 1] - 1] = true;
        }
    }
}

// 5. split: an epoch of more than 63 cells goes out in several messages, the
// satellites of this one marked sent; the message's synchronous flag
int splitEpoch(RtcmControl* rtcm, ObsSet& set, int sync, MsmLayout* m) {
    if (m->ns * m->nsig < 64) {
        rtcm->epochComplete = 1;
        return sync ? 1 : 0;
    }
    rtcm->epochComplete = 0;
    m->ns = 63 / m->nsig;
    for (int i = 0; i < m->nobs; i++) {
        int sn = m->satOf(i);
        if (sn >= 1 && sn <= m->ns) set.data[i].receiver = 1;
    }
    return 1;
}

// 4. cell numbers
void numberCells(MsmLayout* m) {
    for (int k = 0; k < m->ns * m->nsig && k < 64; k++)
        if (m->cellOn[k] && m->nc < 64) m->cellNo[k] = ++m->nc;
}

// 6. epoch time field of the system
uint32_t msmEpochField(const RtcmControl* rtcm, int sys) {
    if (sys == SYS_GLO) {
        double s = time2gpst(timeadd(gpst2utc(rtcm->epochTime), 10800.0), nullptr);
        uint32_t dow = static_cast<uint32_t>(std::floor(s / 86400.0)) & 7;
        return (dow << 27) + static_cast<uint32_t>(rtcmRoundI(std::fmod(s, 86400.0) * 1000.0));
    }
    if (sys == SYS_CMP)
        return static_cast<uint32_t>(rtcmRoundI(time2bdt(gpst2bdt(rtcm->epochTime), nullptr) * 1000.0));
    return static_cast<uint32_t>(rtcmRoundI(time2gpst(rtcm->epochTime, nullptr) * 1000.0));
}

// 7. elapsed time since the first MSM of the record
int elapsedIndicator(RtcmControl* rtcm) {
    if (timeIsZero(rtcm->msmStartTime)) rtcm->msmStartTime = rtcm->epochTime;
    int64_t d = wholeSeconds(timediff(rtcm->epochTime, rtcm->msmStartTime));
    return d < 0 ? 0 : rtcmLockDf013(d > 100000 ? 100000 : static_cast<int>(d));
}

// 8. header; false when it does not fit
bool writeMsmHeader(RtcmBitWriter& w, const RtcmControl* rtcm, int type, uint32_t epoch, int msgSync,
                    int elapsed, const MsmLayout& m) {
    w.u(12, static_cast<uint32_t>(type));
    w.u(12, static_cast<uint32_t>(rtcm->stationId));
    w.u(30, epoch);
    w.u(1, static_cast<uint32_t>(msgSync));
    w.u(3, static_cast<uint32_t>(rtcm->sequenceNumber) & 7);
    w.u(7, static_cast<uint32_t>(elapsed));
    w.u(2, 0);  // clock steering
    w.u(2, 0);  // external clock
    w.u(1, 0);  // divergence-free smoothing
    w.u(3, 0);  // smoothing interval
    for (int k = 0; k < 64; k++) w.u(1, (m.satNo[k] >= 1 && m.satNo[k] <= m.ns) ? 1 : 0);
    for (int k = 0; k < 32; k++) w.u(1, m.sigNo[k] ? 1 : 0);
    for (int k = 0; k < m.ns * m.nsig && k < 64; k++) w.u(1, m.cellNo[k] ? 1 : 0);
    return w.ok();
}

// 9a. the extended satellite information: the GLONASS frequency channel + 7
// (15 unknown), 0 for other systems
int satelliteInfo(const RtcmControl* rtcm, int sys, const ObsData& o, int prn) {
    if (sys != SYS_GLO) return 0;
    int v = 15;
    const NavData& nav = rtcm->navigation;
    if (nav.geph && prn >= 1 && prn <= kRtcmNGeph && prn <= nav.ng && nav.geph[prn - 1].sat == o.sat) {
        int f = nav.geph[prn - 1].frequency + 7;
        if (f >= 0 && f < 15) v = f;
    }
    return v;
}

// 9. satellite data: rough range and range rate, extended information
void satelliteData(RtcmControl* rtcm, int sys, const MsmLayout& m, double* rrng, double* rrate, int* info) {
    const ObsSet& set = rtcm->observations;
    const int ns = m.ns;
    double lo[64], hi[64];  // smallest and largest range of each satellite's signals
    for (int i = 0; i < ns; i++) {
        rrng[i] = rrate[i] = 0.0;
        lo[i] = hi[i] = 0.0;
        if (info) info[i] = 0;
    }
    for (int i = 0; i < m.nobs; i++) {
        int sn = m.satOf(i);
        if (sn < 1 || sn > ns) continue;
        const ObsData& o = set.data[i];
        int prn = 0;
        satsys(o.sat, &prn);
        for (int j = 0; j < kNFreq; j++) {
            int slot = 0;
            if (!to_sigid(o.sat, o.code[j], &slot)) continue;
            double lam = satwavelen(o.sat, slot - 1, o.code[j], &rtcm->navigation);
            if (rrng[sn - 1] == 0.0 && o.range[j] != 0.0) rrng[sn - 1] = roughOf(o.range[j]);
            if (o.range[j] != 0.0) {
                if (lo[sn - 1] == 0.0 || o.range[j] < lo[sn - 1]) lo[sn - 1] = o.range[j];
                if (hi[sn - 1] == 0.0 || o.range[j] > hi[sn - 1]) hi[sn - 1] = o.range[j];
            }
            if (rrate[sn - 1] == 0.0 && o.doppler[j] != 0.0) rrate[sn - 1] = rtcmRound(lam * o.doppler[j]);
        }
        if (info) info[sn - 1] = satelliteInfo(rtcm, sys, o, prn);
    }
    // The rough range of the first signal leaves another signal more than about 146 m away from it near
    // the edge of the fine field; when a signal falls outside, the grid point nearest the middle of the
    // satellite's ranges is taken if every signal fits it (if any grid point fits, that one does).
    for (int i = 0; i < ns; i++) {
        if (rrng[i] == 0.0 || rangesFit(rrng[i], lo[i], hi[i])) continue;
        double middle = roughOf(0.5 * (lo[i] + hi[i]));
        if (rangesFit(middle, lo[i], hi[i])) rrng[i] = middle;
    }
}

// The cell arrays of signal data an encoder asks for (lock, half and cnr may be null).
struct MsmCells {
    double* psrng;
    double* phrng;
    double* rate;
    double* lock;
    int* half;
    float* cnr;
};

// 10b. one signal of an observation into its cell c
void signalCell(RtcmControl* rtcm, const ObsData& o, int j, int slot, double r, double rr, int c,
                const MsmCells& out) {
    double lam = satwavelen(o.sat, slot - 1, o.code[j], &rtcm->navigation);
    out.psrng[c] = o.range[j] != 0.0 ? o.range[j] - r : 0.0;
    bool slipped = false;
    if (lam > 0.0 && o.phase[j] != 0.0) {
        double x = lam * o.phase[j] - r;
        double& ref = rtcm->phaseReference[o.sat - 1][j];
        if ((o.lli[j] & 1) || std::fabs(x - ref) > 1171.0) {
            ref = lam * std::floor(x / lam + 0.5);
            slipped = true;
        }
        out.phrng[c] = x - ref;
    } else {
        out.phrng[c] = 0.0;  // no carrier phase this epoch: not available, the reference is kept
    }
    out.rate[c] = (lam > 0.0 && o.doppler[j] != 0.0) ? lam * o.doppler[j] - rr : 0.0;
    GnssTime& start = rtcm->lockStartTime[o.sat - 1][j];
    if (slipped || timeIsZero(start)) start = o.time;
    if (out.lock) out.lock[c] = static_cast<double>(wholeSeconds(timediff(o.time, start)));
    if (out.half) out.half[c] = (o.lli[j] >> 1) & 1;
    if (out.cnr) out.cnr[c] = o.snr[j] * 0.25f;
}

// 10. signal data
void signalData(RtcmControl* rtcm, const MsmLayout& m, const double* rrng, const double* rrate,
                const MsmCells& out) {
    const ObsSet& set = rtcm->observations;
    for (int c = 0; c < m.nc; c++) {
        out.psrng[c] = out.phrng[c] = out.rate[c] = 0.0;
        if (out.lock) out.lock[c] = 0.0;
        if (out.half) out.half[c] = 0;
        if (out.cnr) out.cnr[c] = 0.0f;
    }
    for (int i = 0; i < m.nobs; i++) {
        int sn = m.satOf(i);
        if (sn < 1 || sn > m.ns) continue;
        const ObsData& o = set.data[i];
        for (int j = 0; j < kNFreq; j++) {
            int slot = 0;
            int sig = to_sigid(o.sat, o.code[j], &slot);
            if (!sig) continue;
            int cn = m.cellNo[(sn - 1) * m.nsig + m.sigNo[sig - 1] - 1];
            if (cn < 1 || cn > 63) continue;
            signalCell(rtcm, o, j, slot, rrng[sn - 1], rrate[sn - 1], cn - 1, out);
        }
    }
}

}  // namespace

int encode_msm_head(int msm, RtcmControl* rtcm, int sys, int sync, int* nsat, int* ncell, double* rrng,
                    double* rrate, int* info, double* psrng, double* phrng, double* rate, double* lock,
                    int* half, float* cnr) {
    const int base = msmBase(sys);
    *nsat = *ncell = 0;
    if (base < 0 || msm < 1 || msm > 7) return 0;
    ObsSet& set = rtcm->observations;
    MsmLayout m;
    m.nobs = set.data ? set.count : 0;
    if (m.nobs > kRtcmMaxObs) m.nobs = kRtcmMaxObs;
    if (m.nobs > set.capacity) m.nobs = set.capacity;

    markPresence(set, sys, &m);
    numberSatellitesAndSignals(&m);
    markCells(set, &m);
    const int msgSync = splitEpoch(rtcm, set, sync, &m);
    numberCells(&m);
    const uint32_t epoch = msmEpochField(rtcm, sys);
    const int elapsed = elapsedIndicator(rtcm);
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    if (!writeMsmHeader(w, rtcm, base + msm, epoch, msgSync, elapsed, m)) return 0;
    satelliteData(rtcm, sys, m, rrng, rrate, info);
    signalData(rtcm, m, rrng, rrate,
               {.psrng = psrng, .phrng = phrng, .rate = rate, .lock = lock, .half = half, .cnr = cnr});
    *nsat = m.ns;
    *ncell = m.nc;
    return w.pos();
}

int encode_msm1(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 1);
}
int encode_msm2(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 2);
}
int encode_msm3(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 3);
}
int encode_msm4(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 4);
}
int encode_msm5(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 5);
}
int encode_msm6(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 6);
}
int encode_msm7(RtcmControl* rtcm, int sys, int sync) {
    return encodeMsm(rtcm, sys, sync, 7);
}

int encode_msm(RtcmControl* rtcm, int type, int sync) {
    const int sys = msmSystem(type), n = type % 10;
    if (sys == SYS_NONE || n < 1 || n > 7) return 0;
    return encodeMsm(rtcm, sys, sync, n);
}
