#include "mainapp/ins_responder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_engine.h"
#include "ipc/kxipc.h"

namespace {

// phi with C_ins = (I + [phi x]) C_truth, from the skew part of C_ins C_truth^T.
void attitudeError(const double* Cins, const double* Ctruth, double* phi) {
    double M[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += Cins[3 * i + k] * Ctruth[3 * j + k];
            M[3 * i + j] = s;
        }
    phi[0] = 0.5 * (M[7] - M[5]);
    phi[1] = 0.5 * (M[2] - M[6]);
    phi[2] = 0.5 * (M[3] - M[1]);
}

// The floors of the deviations: the truth is exact, the engine's time tags and
// words are not (ten microradians, a millimetre a second, a millimetre).
constexpr double kFloor[3] = {1e-5, 1e-3, 1e-3};  // attitude, velocity, position
// Weight of the newest difference in the smoothed deviation: the squares are
// averaged exponentially, so a difference counts half at once and fades by half
// at each later answer.
constexpr double kSmoothing = 0.5;
// An update waits for the GNSS solution of its time at most this long: its answer
// must reach the engine before the next update, a second later.
constexpr auto kGnssWait = std::chrono::milliseconds(800);
// A GNSS epoch belongs to an update when their times differ by no more than this.
constexpr double kSameEpoch = 0.1;

}  // namespace

void InsResponder::fillDeviations(double (*sd)[3]) const {
    for (int k = 0; k < INS_SD_TRIPLES; ++k)
        for (int i = 0; i < 3; ++i) sd[k][i] = 0.0;
    // Triples 1-3 (attitude, velocity, position in ECEF) and 4-6 (the same in
    // east, north, up): the smoothed INS-minus-truth difference per axis.  Each
    // answer carries a fresh figure, so triples 7-11 (the growth the engine adds
    // between two answers) stay 0.
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < 3; ++i)
            sd[g][i] = std::max(kFloor[g % 3], std::sqrt(std::max(0.0, meanSquare_[g][i])));
    for (int i = 0; i < 3; ++i) {
        sd[11][i] = 1e-5;   // triple 12
        sd[12][i] = 0.001;  // triple 13
    }
}

void InsResponder::noteError(const double* truthPos, const double* pos, const double* vel,
                             const double* att) {
    double geo[3];
    ecef2pos(truthPos, geo);
    const double* ecef[3] = {att, vel, pos};
    for (int g = 0; g < 3; ++g) {
        double enu[3];
        ecef2enu(geo, ecef[g], enu);
        for (int i = 0; i < 3; ++i) {
            const double d[2] = {ecef[g][i], enu[i]};
            for (int f = 0; f < 2; ++f) {
                double& m = meanSquare_[g + 3 * f][i];
                m = measured_ ? kSmoothing * d[f] * d[f] + (1 - kSmoothing) * m : d[f] * d[f];
            }
        }
    }
    measured_ = true;
}

InsResponder::InsResponder(igt_transfer* transfer, InsTruthFn truth, const InsResponderOptions& options)
    : tr_(transfer), truth_(std::move(truth)), opt_(options) {
    kf_init_ix(ix_, opt_.filterOptions);
}

int InsResponder::poll() {
    if (!tr_) return 0;
    IgtAlignRecord a;
    IgtUpdateRecord u;
    bool gotAlign = false, gotUpdate = false, gotProp = false;
    {
        IgtChannelLock lk(tr_);
        if (tr_->align.newData == 1) {
            a = tr_->align;
            tr_->align.newData = 0;
            gotAlign = true;
        }
        if (tr_->update.newData == 1) {
            u = tr_->update;
            tr_->update.newData = 0;
            gotUpdate = true;
        }
        if (tr_->propagate.newData == 1) {
            tr_->propagate.newData = 0;
            gotProp = true;
        }
    }
    if (gotAlign) ProcSHM_UpdateGetAlign(1);
    if (gotUpdate) ProcSHM_UpdateGetUpt(1);
    int n = 0;
    if (gotProp) {
        ++counts_.propagates;
        ++n;
    }
    if (gotAlign) {
        ++counts_.aligns;
        ++n;
        lastAlign_ = a;
        answerAlign(a);
        if (gotUpdate) {
            // The update written with an align record is answered by that init.
            ++counts_.updatesWithAlign;
            ++n;
            lastUpdate_ = u;
        }
    } else if (gotUpdate) {
        ++counts_.updates;
        ++n;
        lastUpdate_ = u;
        answerUpdate(u);
    }
    answerWaiting();
    if (opt_.delayEpochs == 0) flush();
    return n;
}

void InsResponder::noteGnss(double sow, bool computed) {
    gnss_.push_back({sow, computed});
    if (gnss_.size() > kGnssKept) gnss_.pop_front();
    answerWaiting();
    if (opt_.delayEpochs == 0) flush();
}

void InsResponder::setIgnoreGnss(bool on) {
    ignoreGnss_ = on;
}

// The GNSS verdict for an update at t: 1 the epoch's solution was computed, 0
// it was not (or a later epoch came without one at t), -1 not known yet.
int InsResponder::gnssAt(double t) const {
    bool later = false;
    for (const GnssEpoch& e : gnss_) {
        if (std::fabs(e.sow - t) <= kSameEpoch) return e.computed ? 1 : 0;
        if (e.sow > t + kSameEpoch) later = true;
    }
    return later ? 0 : -1;
}

void InsResponder::answerWaiting() {
    if (!waiting_) return;
    int verdict = ignoreGnss_ ? 0 : gnssAt(waiting_->update.recordTime);
    if (verdict < 0 && std::chrono::steady_clock::now() - waiting_->taken < kGnssWait) return;
    queueCorrection(waiting_->update, verdict == 1);
    waiting_.reset();
}

void InsResponder::epoch() {
    ++epoch_;
    flush();
}

void InsResponder::requestReset() {
    if (!tr_) return;
    IgtChannelLock lk(tr_);
    tr_->reset.request = 1;
}

void InsResponder::flush() {
    while (!pending_.empty() && pending_.front().due <= epoch_) {
        const Pending& p = pending_.front();
        {
            IgtChannelLock lk(tr_);
            if (p.isInit) {
                tr_->init = p.init;
                tr_->init.newData = 1;
            } else {
                tr_->correction = p.corr;
                tr_->correction.newData = 1;
            }
        }
        if (p.isInit)
            ++counts_.inits;
        else {
            ++counts_.corrections;
            ProcSHM_UpdateKfFinish(1);
        }
        pending_.pop_front();
    }
}

void InsResponder::answerAlign(const IgtAlignRecord& a) {
    if (opt_.delayEpochs < 0) return;
    Pending p{};
    p.isInit = true;
    p.due = epoch_ + opt_.delayEpochs;
    if (makeInit(a, &p.init)) pending_.push_back(p);
}

bool InsResponder::makeInit(const IgtAlignRecord& a, IgtInitRecord* out) {
    InsTruthSample t{};
    if (!truth_ || !truth_(a.nextUpdate, &t)) return false;
    *out = IgtInitRecord{};
    IgtInitRecord& r = *out;
    r.filterTime = a.nextUpdate + opt_.timeOffset;
    r.restartTime = r.filterTime;
    r.secondTime = r.filterTime;
    r.kind = opt_.initKind != 0 ? opt_.initKind : (a.state == 0 ? 1 : a.state == 1 ? 3 : 0);
    r.id = nextId_++;
    r.status[0] = 1;
    r.status[1] = 0;
    r.status[2] = 0;
    std::memcpy(r.att, t.C, sizeof r.att);
    std::memcpy(r.vel, t.vel, sizeof r.vel);
    std::memcpy(r.pos, t.pos, sizeof r.pos);
    double cache[8];
    gravity_ecef(t.pos, cache, 1, r.grav);
    r.updateKinds = UPT_POS | UPT_VEL;
    r.corrGroups = 0;
    // The init puts the INS on the truth: the deviations start again from the floors.
    measured_ = false;
    std::memset(meanSquare_, 0, sizeof meanSquare_);
    fillDeviations(r.sd);
    return true;
}

void InsResponder::answerUpdate(const IgtUpdateRecord& u) {
    if (opt_.delayEpochs < 0 || opt_.withholdCorrections) return;
    const int k = counts_.updates;
    if (opt_.dropEvery > 0 && k % opt_.dropEvery == 0) {
        ++counts_.dropped;
        return;
    }
    if (!opt_.gnssGated) {
        queueCorrection(u, true);
        return;
    }
    // An update still waiting is past its time: the engine takes no answer to it now.
    if (waiting_) ++counts_.dropped;
    waiting_ = Waiting{u, std::chrono::steady_clock::now()};
}

void InsResponder::queueCorrection(const IgtUpdateRecord& u, bool withGnss) {
    Pending p{};
    p.isInit = false;
    p.due = epoch_ + opt_.delayEpochs;
    if (!makeCorrection(u, &p.corr, withGnss)) return;
    pending_.push_back(p);
    if (!withGnss) ++counts_.freeRunning;
}

bool InsResponder::makeCorrection(const IgtUpdateRecord& u, IgtCorrectionRecord* out, bool withGnss) {
    InsTruthSample t{};
    if (!truth_ || !truth_(u.recordTime, &t)) return false;
    *out = IgtCorrectionRecord{};
    IgtCorrectionRecord& r = *out;
    r.filterTime = r.restartTime = r.correctionTime = u.recordTime + opt_.timeOffset;
    r.secondTime = r.filterTime;
    r.status[0] = 1;
    r.quality[0] = r.quality[1] = 20.0;
    double dp[3], dv[3], phi[3];
    for (int i = 0; i < 3; ++i) {
        dp[i] = u.pos[i] - t.pos[i];
        dv[i] = u.vel[i] - t.vel[i];
    }
    attitudeError(u.att, t.C, phi);
    if (withGnss) {
        // The position and velocity measurement of the epoch: the INS is put on the truth.
        r.updateKinds = static_cast<int32_t>(u.kindsDue & (UPT_POS | UPT_VEL));
        r.corrGroups = opt_.groups;
        r.status72 = 2;
        for (int i = 0; i < 3; ++i) {
            r.dx[ix_[i]] = dp[i];
            r.dx[ix_[3 + i]] = dv[i];
            r.dx[ix_[7] + i] = phi[i];
        }
    }
    // Without GNSS at the epoch the INS runs free: the answer only reports how far it is off.
    noteError(t.pos, dp, dv, phi);
    fillDeviations(r.sd);
    r.clock.state = 0;
    return true;
}
