#include "mainapp/ins_responder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
// words are not (a millimetre, a millimetre a second, ten microradians).
constexpr double kFloor[3] = {1e-5, 1e-3, 1e-3};  // attitude, velocity, position

}  // namespace

void InsResponder::fillDeviations(double (*sd)[3]) const {
    for (int k = 0; k < INS_SD_TRIPLES; ++k)
        for (int i = 0; i < 3; ++i) sd[k][i] = 0.001;
    // Triples 1-3 (attitude, velocity, position): the root mean square of the
    // INS-minus-truth differences the recent corrections measured, per axis;
    // that is what the INS drifts by between two corrections from the truth.
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 3; ++i) {
            const double ms =
                errors_.empty() ? 0.0 : std::max(0.0, errorSum_[g][i] / static_cast<double>(errors_.size()));
            sd[g][i] = std::max(kFloor[g], std::sqrt(ms));
        }
    for (int i = 0; i < 3; ++i) {
        sd[11][i] = 1e-5;   // triple 12
        sd[12][i] = 0.001;  // triple 13
    }
}

void InsResponder::noteError(const double* pos, const double* vel, const double* att) {
    std::array<std::array<double, 3>, 3> e{};
    for (int i = 0; i < 3; ++i) {
        e[0][i] = att[i] * att[i];
        e[1][i] = vel[i] * vel[i];
        e[2][i] = pos[i] * pos[i];
    }
    errors_.push_back(e);
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 3; ++i) errorSum_[g][i] += e[g][i];
    if (errors_.size() > kErrorWindow) {
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 3; ++i) errorSum_[g][i] -= errors_.front()[g][i];
        errors_.pop_front();
    }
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
    if (opt_.delayEpochs == 0) flush();
    return n;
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
    Pending p{};
    p.isInit = false;
    p.due = epoch_ + opt_.delayEpochs;
    if (makeCorrection(u, &p.corr)) pending_.push_back(p);
}

bool InsResponder::makeCorrection(const IgtUpdateRecord& u, IgtCorrectionRecord* out) {
    InsTruthSample t{};
    if (!truth_ || !truth_(u.recordTime, &t)) return false;
    *out = IgtCorrectionRecord{};
    IgtCorrectionRecord& r = *out;
    r.filterTime = r.restartTime = r.correctionTime = u.recordTime + opt_.timeOffset;
    r.secondTime = r.filterTime;
    r.updateKinds = static_cast<int32_t>(u.kindsDue & (UPT_POS | UPT_VEL));
    r.corrGroups = opt_.groups;
    r.status[0] = 1;
    r.status72 = 2;
    r.quality[0] = r.quality[1] = 20.0;
    for (int i = 0; i < 3; ++i) {
        r.dx[ix_[i]] = u.pos[i] - t.pos[i];
        r.dx[ix_[3 + i]] = u.vel[i] - t.vel[i];
    }
    double phi[3];
    attitudeError(u.att, t.C, phi);
    for (int i = 0; i < 3; ++i) r.dx[ix_[7] + i] = phi[i];
    double dp[3], dv[3];
    for (int i = 0; i < 3; ++i) {
        dp[i] = u.pos[i] - t.pos[i];
        dv[i] = u.vel[i] - t.vel[i];
    }
    noteError(dp, dv, phi);
    fillDeviations(r.sd);
    r.clock.state = 0;
    return true;
}
