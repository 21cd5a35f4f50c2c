// The receiver family's own BeiDou observation message: B1, B2 and B3 in fixed 69-bit blocks per
// satellite and signal, carried under message number 1104 (requested for output as 2104) and told apart
// from SBAS MSM4 by its length.
//
// The satellite count is a 5-bit field: at most 31 satellites go into one message. A larger epoch is
// sent in several messages of the same number, as the legacy observation messages do: the satellites
// sent are marked in `receiver`, epochComplete stays 0 until the last message, and every message but
// the last carries the synchronous flag.
#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kCms = 299792.458;  // one light-millisecond (m)
constexpr int kBlockBits = 69;
constexpr int kHeadBits = 91;  // frame bits up to the first satellite
constexpr int kMaxSatPerMessage = 31;
constexpr int kInvalidPhase = -524288;

struct Band {
    int mask;
    const char* code;  // I component; the Q code follows it in the code table
    double lambda;
};
constexpr Band kBands[3] = {
    {4, "2I", 0.19203948631027648},  // B1
    {2, "7I", 0.2483493695843067},   // B2
    {1, "6I", 0.2363324646044209},   // B3
};

int bandOf(uint8_t code) {
    const char* t = code2obs(code, nullptr);
    if (!strcmp(t, "2I") || !strcmp(t, "2Q")) return 0;
    if (!strcmp(t, "7I") || !strcmp(t, "7Q")) return 1;
    if (!strcmp(t, "6I") || !strcmp(t, "6Q")) return 2;
    return -1;
}

// Whether the frame has the layout of this message: nsat >= 1, a signal mask, and a length that holds
// exactly the blocks (less than a byte of padding).
bool isOwnFormat(const RtcmControl* rtcm) {
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.seek(79);
    int nsat = static_cast<int>(r.u(5));
    r.seek(88);
    int mask = static_cast<int>(r.u(3));
    if (!r.ok() || nsat < 1 || mask == 0) return false;
    int nsig = ((mask >> 2) & 1) + ((mask >> 1) & 1) + (mask & 1);
    int payload = ((rtcm->frameBuffer[1] & 3) << 8) | rtcm->frameBuffer[2];
    int rest = 8 * payload - 67 - nsat * (6 + kBlockBits * nsig);
    return rest >= 0 && rest < 8;
}

}  // namespace

int decode_type1104(RtcmControl* rtcm) {
    if (!isOwnFormat(rtcm)) return decode_msm4(rtcm, SYS_SBS);
    const int type = 1104;
    if (rtcm->frameLength < 11) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    double tow = r.u(30) * 0.001;
    int sync = static_cast<int>(r.u(1));
    int nsat = static_cast<int>(r.u(5));
    r.skip(4);
    int mask = static_cast<int>(r.u(3));
    if (!r.ok()) return -1;
    if (!test_staid(rtcm, staid)) return -1;
    adjweek(rtcm, std::fmod(tow + 14.0, 604800.0));
    if (gettracelevel() >= 4 || rtcm->describeMessages) {
        char ts[64];
        time2str(rtcm->epochTime, ts, 2);
        trace(4, "decode_head1104: time=%s nsat=%d sync=%d\n", ts, nsat, sync);
        rtcmDescribe(rtcm, " %s nsat=%2d sync=%d", ts, nsat, sync);
    }
    // signals of the mask in the order B1, B2, B3, in consecutive slots
    int bands[3], nsig = 0;
    for (int b = 0; b < 3; b++)
        if (mask & kBands[b].mask) bands[nsig++] = b;
    const int satBits = 6 + kBlockBits * nsig;
    for (int i = 0; i < nsat && rtcmHasRoom(rtcm) && r.fits(satBits); i++) {
        int prn = static_cast<int>(r.u(6));
        int codeInd[3], pr[3], ppr[3], lock[3], amb[3], cnr[3];
        for (int k = 0; k < nsig; k++) {
            codeInd[k] = static_cast<int>(r.u(2));
            pr[k] = static_cast<int>(r.u(24));
            ppr[k] = r.s(20);
            lock[k] = static_cast<int>(r.u(7));
            amb[k] = static_cast<int>(r.u(8));
            cnr[k] = static_cast<int>(r.u(8));
        }
        if (!r.ok()) break;
        int sat = satno(SYS_CMP, prn);
        if (!sat) continue;
        int idx = rtcmObsIndex(rtcm, sat);
        if (idx < 0) continue;
        ObsData& o = rtcm->observations.data[idx];
        for (int k = 0; k < nsig; k++) {
            const Band& band = kBands[bands[k]];
            if (ppr[k] != kInvalidPhase) {
                double p = pr[k] * 0.02 + amb[k] * kCms;
                double cp = rtcmFoldPhase(rtcm, sat, k, ppr[k] * 0.0005 / band.lambda);
                o.range[k] = p;
                o.phase[k] = p / band.lambda + cp;
            }
            o.lli[k] = static_cast<uint8_t>(rtcmLossOfLock(rtcm, sat, k, lock[k]));
            o.snr[k] = static_cast<uint8_t>(cnr[k]);
            o.code[k] = static_cast<uint8_t>(rtcmCode(band.code) + (codeInd[k] ? 1 : 0));
        }
    }
    return sync ? 4 : 1;
}

void gen_obs_bds(RtcmControl* rtcm, const ObsData* obs, int* code, int* pr, double lam, int* ppr, int* lock,
                 int* amb, int* cnr, int slot) {
    const double p = obs->range[slot], l = obs->phase[slot];
    const uint8_t c = obs->code[slot];
    int a = 0, f = 0, phase = kInvalidPhase;
    bool slipped = false;
    double pc = 0.0;
    if (p != 0.0 && c) {
        double ms = std::floor(p / kCms);
        a = static_cast<int>(ms);
        f = static_cast<int>(rtcmRoundI((p - ms * kCms) / 0.02));
        pc = f * 0.02 + ms * kCms;
    }
    if (p != 0.0 && l != 0.0 && c && lam > 0.0) {
        double x = l - pc / lam;
        double& ref = rtcm->phaseReference[obs->sat - 1][slot];
        if ((obs->lli[slot] & 1) || std::fabs(x - ref) > 1071.0) {
            ref = rtcmRound(x);
            slipped = true;
        }
        phase = static_cast<int>(rtcmRoundI((x - ref) * lam / 0.0005));
    }
    GnssTime& start = rtcm->lockStartTime[obs->sat - 1][slot];
    if (slipped || timeIsZero(start)) start = obs->time;
    double t = timediff(obs->time, start);
    int li = t < 0.0 ? 0 : t > 100000.0 ? 127 : rtcmLockDf013(static_cast<int>(t));
    const char* text = code2obs(c, nullptr);
    int qc = (!strcmp(text, "1P") || !strcmp(text, "7Q") || !strcmp(text, "2Q") || !strcmp(text, "6Q") ||
              !strcmp(text, "1Q"))
                 ? 1
                 : 0;
    if (code) *code = qc;
    if (pr) *pr = f;
    if (ppr) *ppr = phase;
    if (lock) *lock = li;
    if (amb) *amb = a;
    if (cnr) *cnr = obs->snr[slot];
}

int encode_type1104(RtcmControl* rtcm, int sync) {
    trace(3, "encode_type1104: sync=%d\n", sync);
    ObsSet& set = rtcm->observations;
    int nobs = set.data ? set.count : 0;
    if (nobs > kRtcmMaxObs) nobs = kRtcmMaxObs;
    if (nobs > set.capacity) nobs = set.capacity;

    // signal mask and the slot of each band from every BeiDou observation of the epoch
    int mask = 0, bandSlot[3] = {-1, -1, -1}, counted = 0, pending = 0;
    for (int i = 0; i < nobs && counted < kRtcmMaxObs; i++) {
        const ObsData& o = set.data[i];
        if (satsys(o.sat, nullptr) != SYS_CMP) continue;
        counted++;
        if (o.receiver != 1) pending++;
        for (int s = 0; s < kNFreq; s++) {
            if (!o.code[s] || o.range[s] == 0.0) continue;
            int b = bandOf(o.code[s]);
            if (b < 0) continue;
            mask |= kBands[b].mask;
            bandSlot[b] = s;
        }
    }
    int nsat = pending, msgSync = sync;
    const bool split = pending > kMaxSatPerMessage;
    if (split) {
        nsat = kMaxSatPerMessage;
        msgSync = 1;
        rtcm->epochComplete = 0;
    } else {
        rtcm->epochComplete = 1;
    }
    int pos = encode_head(1104, rtcm, SYS_CMP, msgSync, nsat);
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    w.u(3, static_cast<uint32_t>(mask));
    int written = 0;
    for (int i = 0; i < nobs && written < nsat; i++) {
        ObsData& o = set.data[i];
        int prn = 0;
        if (o.receiver == 1 || satsys(o.sat, &prn) != SYS_CMP) continue;
        w.u(6, static_cast<uint32_t>(prn));
        for (int b = 0; b < 3; b++) {
            if (!(mask & kBands[b].mask)) continue;
            int code = 0, pr = 0, ppr = kInvalidPhase, lock = 0, amb = 0, cnr = 0;
            // a slot that holds another band's signal is not sent under this band's name
            if (bandOf(o.code[bandSlot[b]]) == b)
                gen_obs_bds(rtcm, &o, &code, &pr, kBands[b].lambda, &ppr, &lock, &amb, &cnr, bandSlot[b]);
            w.u(2, static_cast<uint32_t>(code));
            w.u(24, static_cast<uint32_t>(pr));
            w.s(20, ppr);
            w.u(7, static_cast<uint32_t>(lock));
            w.u(8, static_cast<uint32_t>(amb));
            w.u(8, static_cast<uint32_t>(cnr));
        }
        if (split) o.receiver = 1;
        written++;
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}
