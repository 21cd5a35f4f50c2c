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
// The answer interval taken before two answers give one (the update period).
constexpr double kAnswerInterval = 1.0;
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
    // east, north, up).
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < 3; ++i)
            sd[g][i] = std::max(kFloor[g % 3], std::sqrt(std::max(0.0, meanSquare_[g][i])));
    // Triples 7-11: the engine adds |0.5 * dt / interval * triple| to the
    // deviation dt after the answer, interval being the time between two
    // answers; a growth per second r over that time is the triple 2 r interval.
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 3; ++i) sd[6 + j][i] = 2.0 * interval_ * growth_[j][i];
    for (int i = 0; i < 3; ++i) {
        sd[11][i] = 1e-5;   // triple 12
        sd[12][i] = 0.001;  // triple 13
    }
}

void InsResponder::noteError(const InsTruthSample& truth, const double* pos, const double* vel,
                             const double* att, double time, bool withGnss) {
    double T = lastAnswer_ > 0 ? time - lastAnswer_ : kAnswerInterval;
    if (!(T >= 0.01 && T <= 2.0)) T = kAnswerInterval;
    lastAnswer_ = time;
    interval_ = T;
    double geo[3];
    ecef2pos(truth.pos, geo);
    // The set errors in ECEF and in east, north, up.
    double bias[2][2][3];  // [gyroscope, accelerometer][ECEF, ENU]
    const double* body[2] = {opt_.gyroBias, opt_.accBias};
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 3; ++i)
            bias[s][0][i] = truth.C[3 * i] * body[s][0] + truth.C[3 * i + 1] * body[s][1] +
                            truth.C[3 * i + 2] * body[s][2];
        ecef2enu(geo, bias[s][0], bias[s][1]);
    }
    const double* ecef[3] = {att, vel, pos};
    for (int g = 0; g < 3; ++g) {
        double enu[3];
        ecef2enu(geo, ecef[g], enu);
        for (int f = 0; f < 2; ++f) {
            for (int i = 0; i < 3; ++i) {
                const double d = f == 0 ? ecef[g][i] : enu[i];
                // The drift of one interval the set errors give.
                const double drift = g == 0   ? std::fabs(bias[0][f][i]) * T
                                     : g == 1 ? std::fabs(bias[1][f][i]) * T
                                              : 0.5 * std::fabs(bias[1][f][i]) * T * T;
                double& m = meanSquare_[g + 3 * f][i];
                if (!withGnss)
                    m = d * d;  // running free: the difference is the error
                else if (!steady_)
                    m = drift * drift;  // the outage's error was just removed
                else
                    m = measured_ ? kSmoothing * d * d + (1 - kSmoothing) * m : d * d;
            }
        }
    }
    measured_ = true;
    steady_ = withGnss;
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 3; ++i) {
            growth_[3 * f][i] = std::fabs(bias[0][f][i]);      // attitude
            growth_[3 * f + 1][i] = std::fabs(bias[1][f][i]);  // velocity
        }
    // The ECEF position grows at the velocity error.
    for (int i = 0; i < 3; ++i)
        growth_[2][i] = std::max(kFloor[1], std::sqrt(std::max(0.0, meanSquare_[1][i])));
}

void InsResponder::saveAlignment(const InsTruthSample& truth, double time) {
    InsSavedAlign& a = savedAlign_;
    a = InsSavedAlign{};
    a.weekAtt = a.weekImu = week_;
    a.timeAtt = a.timeImu = time;
    std::memcpy(a.pos, truth.pos, sizeof a.pos);
    // The attitude in the local level frame: body to ECEF, then ECEF to east, north, up.
    double geo[3], Cen[9], Cbn[9];
    ecef2pos(truth.pos, geo);
    ctm_ecef2enu(Cen, geo[0], geo[1]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Cbn[3 * i + j] =
                Cen[3 * i] * truth.C[j] + Cen[3 * i + 1] * truth.C[3 + j] + Cen[3 * i + 2] * truth.C[6 + j];
    ctm2euler(Cbn, a.euler);
    double sd[INS_SD_TRIPLES][3];
    fillDeviations(sd);
    std::memcpy(a.eulerSd, sd[3], sizeof a.eulerSd);
    // The stand-in estimates no biases: it knows the IMU's set errors exactly.
    std::memcpy(a.gyroBias, opt_.gyroBias, sizeof a.gyroBias);
    std::memcpy(a.accBias, opt_.accBias, sizeof a.accBias);
    if (opt_.keepSavedAlign) ProcSHM_UpdateSavedAlign(&a);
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

void InsResponder::noteGnss(double sow, bool computed, int week) {
    if (week > 0) week_ = week;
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
    steady_ = true;
    lastAnswer_ = r.filterTime;
    std::memset(meanSquare_, 0, sizeof meanSquare_);
    std::memset(growth_, 0, sizeof growth_);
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
    noteError(t, dp, dv, phi, u.recordTime, withGnss);
    fillDeviations(r.sd);
    if (withGnss && week_ > 0) saveAlignment(t, u.recordTime);
    r.clock.state = 0;
    return true;
}
