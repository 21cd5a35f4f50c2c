// RTCM correction input: the base epoch of ProcRtcmIn_InputObs (pending epochs,
// stale data, degraded systems, GPS with QZSS, GLONASS biases, Doppler sign, the
// merge) and ProcRcv_Rtcm on frames of the landed encoder and of hand-packed
// messages: the channel-4 hand-over gated by the station position, the moving
// base, the receiver descriptor, RTCM 1230, raw frames and ephemerides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/hal_fixture.h"
#include "hal/module_fixture.h"
#include "hal/receive/rtcm_in.h"
#include "ipc/kxipc.h"
#include "rcv/glo_bias.h"
#include "runtime/trace.h"
#include "stream/stream.h"

using namespace module_test;

namespace {

constexpr double kLam1 = 299792458.0 / 1575.42e6;

GnssTime T0() {
    const double ep[6] = {2024, 3, 10, 12, 34, 56};
    return utc2gpst(epoch2time(ep));
}

ObsData Obs(int sat, GnssTime t, double phase = 1.1e8, float doppler = 0.0f) {
    ObsData o{};
    o.time = t;
    o.sat = static_cast<uint8_t>(sat);
    o.code[0] = obs2code("1C", nullptr);
    o.range[0] = 2.2e7 + sat;
    o.phase[0] = phase;
    o.doppler[0] = doppler;
    o.snr[0] = 180;
    return o;
}

// One call of ProcRtcmIn_InputObs with its own pending buffer, base epoch and settings.
struct BaseCase {
    std::unique_ptr<RcvSettings> settings{new RcvSettings{}};
    std::unique_ptr<HalConfigBlock> config{new HalConfigBlock{}};
    std::unique_ptr<ObsEpoch> base{new ObsEpoch{}};
    std::unique_ptr<RtcmObsStash> pending{new RtcmObsStash{}};
    StationInfo station{};
    int32_t sign = 0;
    int32_t count = -1;
    GnssTime time = T0();
    BaseCase() {
        settings->nfreq = 3;
        settings->config = config.get();
        config->navSys = 0xFF;
        config->rtkTimeout = 30.0;
    }
    int Input(const std::vector<ObsData>& obs, int result, int complete = 1, int station = 7) {
        return ProcRtcmIn_InputObs(settings.get(), obs.data(), static_cast<int>(obs.size()), complete, result,
                                   base.get(), &this->station, station, &time, pending.get(), &sign, &count);
    }
    std::vector<int> Sats() const {
        std::vector<int> s;
        for (int i = 0; i < base->n; ++i) s.push_back(base->obs[i].sat);
        return s;
    }
    const ObsData* Find(int sat) const {
        for (int i = 0; i < base->n; ++i)
            if (base->obs[i].sat == sat) return &base->obs[i];
        return nullptr;
    }
};

std::vector<ObsData> Epoch(std::initializer_list<int> sats, GnssTime t) {
    std::vector<ObsData> v;
    for (int s : sats) v.push_back(Obs(s, t));
    return v;
}

TEST(RtcmBaseEpoch, PendingEpochIsHandedOverOnlyWhenItsClosingMessageNeverCame) {
    BaseCase c;
    const GnssTime t1 = timeadd(T0(), 1.0);
    // Result 4 (more to come), then result 4 of the next epoch: the previous one goes.
    EXPECT_EQ(c.Input(Epoch({1, 2, 3}, T0()), 4, 1), 0);
    EXPECT_EQ(c.Input(Epoch({4, 5}, t1), 4, 0), 1);
    EXPECT_EQ(c.Sats(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c.base->stationId, 7);
    EXPECT_EQ(c.base->obs[0].receiver, 2);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.pending->count, 2);
    // After a completing message the flag is 1: nothing is handed over.
    BaseCase d;
    EXPECT_EQ(d.Input(Epoch({1, 2}, T0()), 4, 1), 0);
    EXPECT_EQ(d.Input(Epoch({1, 2}, t1), 4, 1), 0);
    EXPECT_EQ(d.base->n, 0);
    EXPECT_EQ(d.Input(Epoch({}, t1), 1), 0);  // nothing in the list
}

TEST(RtcmBaseEpoch, RepeatedEpochChangesNothingAndStationChangeStartsAfresh) {
    BaseCase c;
    ASSERT_EQ(c.Input(Epoch({1, 2, satno(SYS_GAL, 3)}, T0()), 1), 1);
    const ObsEpoch before = *c.base;
    EXPECT_EQ(c.Input(Epoch({1, 2, satno(SYS_GAL, 3)}, T0()), 1), 0);
    EXPECT_EQ(std::memcmp(&before, c.base.get(), sizeof before), 0);
    // A future observation (more than 5 s after the epoch time) goes too.
    EXPECT_EQ(c.Input(Epoch({1, 2}, timeadd(T0(), 6.0)), 1), 0);
    // Another station: nothing of the previous epoch stays.
    ASSERT_EQ(c.Input(Epoch({5}, T0()), 1, 1, 8), 1);
    EXPECT_EQ(c.Sats(), (std::vector<int>{5}));
    EXPECT_EQ(c.base->stationId, 8);
}

TEST(RtcmBaseEpoch, GpsAndQzssStayTogether) {
    BaseCase c;
    const int qzs = satno(SYS_QZS, 193), gal = satno(SYS_GAL, 4);
    ASSERT_EQ(c.Input(Epoch({1, 2, qzs, gal}, T0()), 1), 1);
    // GPS stops, QZSS and Galileo go on: the previous GPS and QZSS are kept together.
    const GnssTime t1 = timeadd(T0(), 1.0);
    ASSERT_EQ(c.Input(Epoch({qzs, gal}, t1), 1), 1);
    EXPECT_EQ(c.Sats(), (std::vector<int>{1, 2, gal, qzs}));  // by satellite number
    EXPECT_EQ(timediff(c.Find(qzs)->time, T0()), 0.0);
    EXPECT_EQ(timediff(c.Find(gal)->time, t1), 0.0);
}

TEST(RtcmBaseEpoch, DegradedSystemIsHeldBack) {
    BaseCase c;
    std::vector<ObsData> full;
    for (int s = 1; s <= 6; ++s) {
        ObsData o = Obs(s, T0());
        o.phase[1] = 8.6e7;
        o.code[1] = obs2code("2W", nullptr);
        full.push_back(o);
    }
    full.push_back(Obs(satno(SYS_GAL, 2), T0()));
    ASSERT_EQ(c.Input(full, 1), 1);
    // One second later GPS has lost its L2 phases (12 -> 6): the old GPS stays.
    const GnssTime t1 = timeadd(T0(), 1.0);
    std::vector<ObsData> thin = Epoch({1, 2, 3, 4, 5, 6, satno(SYS_GAL, 2)}, t1);
    ASSERT_EQ(c.Input(thin, 1), 1);
    EXPECT_EQ(timediff(c.Find(1)->time, T0()), 0.0);
    EXPECT_NE(c.Find(1)->phase[1], 0.0);
    EXPECT_EQ(timediff(c.Find(satno(SYS_GAL, 2))->time, t1), 0.0);
}

TEST(RtcmBaseEpoch, GlonassBiasesByChannelAndQzssQuirk) {
    BaseCase c;
    GloBiasSet& b = c.settings->base_glo_bias;
    b.phaseFlags[14] = 1;  // channel +7: L1
    b.phaseFlags[0] = 3;
    b.bias[0][14] = 1.5;   // L1 code
    b.bias[3][14] = 0.25;  // L1 phase
    b.bias[0][0] = 9.0;
    ObsData g7 = Obs(satno(SYS_GLO, 3), T0(), 1.0e8);
    g7.gloChannel = 7;
    ObsData g8 = Obs(satno(SYS_GLO, 4), T0(), 1.0e8);
    g8.gloChannel = -8;
    std::strcpy(c.station.receiverType, "NOV OEM729");
    ObsData q = Obs(satno(SYS_QZS, 194), T0());
    q.phase[1] = 9.0e7;
    ASSERT_EQ(c.Input({g7, g8, q}, 1), 1);
    const double lam7 = 299792458.0 / (1.602e9 + 7 * 562500.0);
    EXPECT_DOUBLE_EQ(c.Find(g7.sat)->range[0], g7.range[0] + 1.5);
    EXPECT_DOUBLE_EQ(c.Find(g7.sat)->phase[0], 1.0e8 + 0.25 / lam7);
    EXPECT_EQ(c.Find(g8.sat)->range[0], g8.range[0]);
    EXPECT_EQ(c.Find(g8.sat)->phase[0], 1.0e8);
    EXPECT_DOUBLE_EQ(c.Find(q.sat)->phase[1], 9.0e7 - 0.25);
    // With code-phase biases installed the bias follows the code.
    BaseCase d;
    d.settings->base_glo_bias.cpbInstalled = 1;
    d.settings->base_glo_bias.cpb[0] = 3.0;  // L1 C/A
    g7.gloChannel = 0;
    ASSERT_EQ(d.Input({g7}, 1), 1);
    EXPECT_DOUBLE_EQ(d.Find(g7.sat)->phase[0], 1.0e8 + 3.0 / (299792458.0 / 1.602e9));
    EXPECT_EQ(d.Find(g7.sat)->range[0], g7.range[0]);
}

TEST(RtcmBaseEpoch, DopplerSignIsDecidedOnceAndThenApplied) {
    BaseCase c;
    // Phase grows 100 cycles a second; the Doppler says +100 Hz (same sign as the phase rate).
    std::vector<ObsData> e0, e1;
    for (int s = 1; s <= 12; ++s) {
        e0.push_back(Obs(s, T0(), 1.0e8, 100.0f));
        ObsData o = Obs(s, timeadd(T0(), 1.0), 1.0e8 + 100.0, s <= 10 ? 100.0f : -300.0f);
        e1.push_back(o);
    }
    ASSERT_EQ(c.Input(e0, 1), 1);
    EXPECT_EQ(c.sign, 0);  // no previous epoch: not tested
    ASSERT_EQ(c.Input(e1, 1), 1);
    EXPECT_EQ(c.sign, 2);  // 10 of 12 agree: more than 80 %
    EXPECT_EQ(c.Find(1)->doppler[0], -100.0f);
    std::vector<ObsData> e2 = Epoch({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, timeadd(T0(), 2.0));
    e2[0].doppler[0] = 55.0f;
    ASSERT_EQ(c.Input(e2, 1), 1);
    EXPECT_EQ(c.Find(1)->doppler[0], -55.0f);
    EXPECT_EQ(c.Find(2)->doppler[0], 0.0f);
    // Too few matches: undecided.
    int32_t state = 0;
    std::vector<ObsData> few(e1.begin(), e1.begin() + 10);
    ObsEpoch base{};
    base.n = 10;
    for (int i = 0; i < 10; ++i) base.obs[i] = e0[i];
    updatedopplersign(few.data(), 10, &base, &state);
    EXPECT_EQ(state, 0);
    updatedopplersign(nullptr, 10, &base, &state);
}

// More held and new observations than the 64 places: the new ones stay, the
// previous ones are dropped from the end, and nothing beyond 64 is written.
TEST(RtcmBaseEpoch, MergeBeyondSixtyFourKeepsTheNewObservations) {
    BaseCase c;
    std::vector<ObsData> bds;
    for (int p = 1; p <= 60; ++p) bds.push_back(Obs(satno(SYS_CMP, p), T0()));
    ASSERT_EQ(c.Input(bds, 1), 1);
    ASSERT_EQ(c.base->n, 60);
    std::vector<ObsData> gal;
    for (int p = 1; p <= 36; ++p) gal.push_back(Obs(satno(SYS_GAL, p), timeadd(T0(), 1.0)));
    c.base->obs[64].sat = 0xEE;  // a marker past the working area
    ASSERT_EQ(c.Input(gal, 1), 1);
    EXPECT_EQ(c.base->n, 64);
    int nGal = 0, nBds = 0;
    for (int i = 0; i < c.base->n; ++i) {
        const int sys = satsys(c.base->obs[i].sat, nullptr);
        nGal += sys == SYS_GAL;
        nBds += sys == SYS_CMP;
    }
    EXPECT_EQ(nGal, 36);
    EXPECT_EQ(nBds, 28);
    EXPECT_EQ(c.Find(satno(SYS_CMP, 28))->sat, satno(SYS_CMP, 28));
    EXPECT_EQ(c.Find(satno(SYS_CMP, 29)), nullptr);
    EXPECT_EQ(c.base->obs[64].sat, 0xEE);  // nothing written past the 64
}

// ---------------------------------------------------------------- ProcRcv_Rtcm

struct Codec {
    std::unique_ptr<RtcmControl> p{new RtcmControl};
    Codec() { EXPECT_EQ(init_rtcm(p.get()), 1); }
    ~Codec() { free_rtcm(p.get()); }
    RtcmControl* operator->() { return p.get(); }
    RtcmControl* get() { return p.get(); }
};

std::vector<uint8_t> Gen(RtcmControl* r, int type, int sync = 0) {
    EXPECT_EQ(gen_rtcm3(r, type, sync), 1) << type;
    return std::vector<uint8_t>(r->frameBuffer, r->frameBuffer + r->frameBytes);
}

// An RTCM 3 frame around a payload (CRC-24Q), packed here bit by bit.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f = {0xD3, static_cast<uint8_t>((payload.size() >> 8) & 3),
                              static_cast<uint8_t>(payload.size() & 0xFF)};
    f.reserve(f.size() + payload.size() + 3);
    f.insert(f.end(), payload.begin(), payload.end());
    const uint32_t crc = rtk_crc24q(f.data(), static_cast<int>(f.size()));
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

// RTCM 1033 with the given receiver type text (other texts empty).
std::vector<uint8_t> Msg1033(int station, const std::string& receiver) {
    std::vector<uint8_t> p(8 + 5 + receiver.size() + 3, 0);
    int bit = 0;
    auto put = [&](int len, uint32_t v) {
        setbitu(p.data(), bit, len, v);
        bit += len;
    };
    put(12, 1033);
    put(12, static_cast<uint32_t>(station));
    put(8, 0);  // antenna descriptor
    put(8, 0);  // setup id
    put(8, 0);  // antenna serial
    put(8, static_cast<uint32_t>(receiver.size()));
    for (char ch : receiver) put(8, static_cast<uint8_t>(ch));
    put(8, 0);  // firmware
    put(8, 0);  // receiver serial
    p.resize(static_cast<size_t>((bit + 7) / 8));
    return Frame(p);
}

class RtcmInput : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        ProcSHM_SetPid(48, getpid());  // this process stands for MainApp
        hal_->mainAppReady = 1;
        hal_->board->timeStatus[0] = 3;
        hal_->rcv.nfreq = 3;
        hal_->rcv.config = &hal_->config;
        hal_->config.navSys = 0xFF;
        hal_->config.rtkTimeout = 30.0;
        hal_->epochTime = T0();
        enc_->stationId = 77;
        enc_->epochTime = T0();
        enc_->station.referencePosition[0] = -2267800.0;
        enc_->station.referencePosition[1] = 5009340.0;
        enc_->station.referencePosition[2] = 3221000.0;
    }
    // An MSM7 GPS epoch of n satellites at t.
    std::vector<uint8_t> Msm(GnssTime t, int n, int sync = 0) {
        enc_->epochTime = t;
        for (int i = 0; i < n; ++i) {
            ObsData& o = enc_->observations.data[i];
            o = ObsData{};
            o.time = t;
            o.sat = static_cast<uint8_t>(i + 1);
            o.code[0] = obs2code("1C", nullptr);
            o.range[0] = 2.1e7 + i * 1000.0;
            o.phase[0] = o.range[0] / kLam1;
            o.doppler[0] = 100.0f;
            o.snr[0] = 180;
        }
        enc_->observations.count = n;
        return Gen(enc_.get(), 1077, sync);
    }
    int Feed(const std::vector<uint8_t>& bytes) {
        return ProcRcv_Rtcm(hal_, dec_.get(), bytes.data(), static_cast<int>(bytes.size()), 2, &stash_);
    }
    // What channel 4 holds (one record area, zero until the first push).
    std::vector<ObsEpoch> Channel4() {
        std::vector<ObsEpoch> out;
        static ObsEpoch e;
        if (ProcSHM_Pop_Msg(SHM_CH_RTCM, 0, &e, sizeof e) == 1 && e.n > 0) out.push_back(e);
        return out;
    }
    Codec enc_, dec_;
    RtcmObsStash stash_{};
};

TEST_F(RtcmInput, RefusalsAndBaseMode) {
    const auto f = Msm(T0(), 4);
    EXPECT_EQ(ProcRcv_Rtcm(nullptr, dec_.get(), f.data(), 3, 2, &stash_), -1);
    EXPECT_EQ(ProcRcv_Rtcm(hal_, nullptr, f.data(), 3, 2, &stash_), -1);
    EXPECT_EQ(ProcRcv_Rtcm(hal_, dec_.get(), nullptr, 3, 2, &stash_), -1);
    EXPECT_EQ(ProcRcv_Rtcm(hal_, dec_.get(), f.data(), 3, 2, nullptr), -1);
    hal_->mainAppReady = 0;
    EXPECT_EQ(Feed(f), -1);
    hal_->mainAppReady = 1;
    hal_->config.rtkMode = 1;  // BASE: RTCM is ignored
    EXPECT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_EQ(Feed(f), 0);
    EXPECT_EQ(hal_->rtcmIn.positionStationId, 0);
    EXPECT_EQ(hal_->rtcmIn.baseEpoch.n, 0);
    hal_->config.rtkMode = 0;
    hal_->board->timeStatus[0] = 1;  // no receiver time yet
    EXPECT_EQ(Feed(f), 0);
    EXPECT_EQ(hal_->rtcmIn.baseEpoch.n, 0);
}

TEST_F(RtcmInput, BaseEpochIsPushedOnlyAfterThePositionOfTheSameStation) {
    std::vector<uint8_t> garbage = {0x00, 0x11, 0x55, 0xAA, 0x13};  // no preamble among them
    std::vector<uint8_t> s = garbage;
    const auto e0 = Msm(T0(), 8);
    s.insert(s.end(), e0.begin(), e0.end());
    ASSERT_EQ(Feed(s), 0);
    EXPECT_EQ(hal_->rtcmIn.baseEpoch.n, 8);  // assembled
    EXPECT_TRUE(Channel4().empty());         // not pushed
    ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_EQ(hal_->rtcmIn.positionStationId, 77);
    EXPECT_DOUBLE_EQ(hal_->rtcmIn.basePosition[0], -2267800.0);
    s = garbage;
    const auto e1 = Msm(timeadd(T0(), 1.0), 8);
    s.insert(s.end(), e1.begin(), e1.end());
    ASSERT_EQ(Feed(s), 0);
    const auto pushed = Channel4();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].n, 8);
    EXPECT_EQ(pushed[0].stationId, 77);
    EXPECT_EQ(pushed[0].obs[0].receiver, 2);
    EXPECT_EQ(hal_->rtcmIn.pushedStationId, 77);
}

TEST_F(RtcmInput, MovingBaseAndBaseChange) {
    // A base that stays put: after the empty history has shifted out, no pair differs.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_EQ(hal_->rtcmIn.movingBase, 0);
    hal_->rcv.base_glo_bias.phaseFlags[0] = 3;
    // One jump: one pair differs, the biases learned for the old base go.
    enc_->station.referencePosition[0] += 0.5;
    ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_EQ(hal_->rcv.base_glo_bias.phaseFlags[0], 0);
    EXPECT_EQ(hal_->rtcmIn.movingBase, 0);
    // Alternating between two positions: two pairs differ.
    enc_->station.referencePosition[0] -= 0.5;
    ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_EQ(hal_->rtcmIn.movingBase, 1);
    EXPECT_DOUBLE_EQ(hal_->rtcmIn.history[0][0], -2267800.0);
    EXPECT_DOUBLE_EQ(hal_->rtcmIn.history[1][0], -2267799.5);
    // A zero position changes nothing of the history.
    enc_->station.referencePosition[0] = enc_->station.referencePosition[1] =
        enc_->station.referencePosition[2] = 0;
    ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    EXPECT_DOUBLE_EQ(hal_->rtcmIn.history[0][0], -2267800.0);
}

TEST_F(RtcmInput, ReceiverTypeIsUpperCasedAndCut) {
    ASSERT_EQ(Feed(Msg1033(77, "trimble bd990")), 0);
    EXPECT_STREQ(hal_->rtcmIn.baseEpoch.receiverType, "TRIMBLE BD990");
    // A long text: what the decoder kept, upper-cased, terminated within the 64 bytes.
    const std::string longText(70, 'x');
    ASSERT_EQ(Feed(Msg1033(77, longText)), 0);
    const std::string kept(dec_->station.receiverType, strnlen(dec_->station.receiverType, 63));
    EXPECT_EQ(std::string(hal_->rtcmIn.baseEpoch.receiverType), std::string(kept.size(), 'X'));
    EXPECT_LE(strnlen(hal_->rtcmIn.baseEpoch.receiverType, 64), 63u);
}

TEST_F(RtcmInput, GlonassCodePhaseBiasesInstall) {
    enc_->station.gloCodePhaseBias[0] = 1.02;
    enc_->station.gloCodePhaseBias[1] = -0.5;
    enc_->station.gloCodePhaseAligned = 0;
    ASSERT_EQ(Feed(Gen(enc_.get(), 1230)), 0);
    EXPECT_NE(hal_->rcv.base_glo_bias.cpbInstalled, 0);
    EXPECT_NEAR(hal_->rcv.base_glo_bias.cpb[0], 1.02, 0.02);
}

TEST_F(RtcmInput, RawOutputQueuesOneFramePerMessage) {
    ASSERT_EQ(Str_Open(&hal_->streams[2], STR_MEMBUF, STR_MODE_R | STR_MODE_W, "raw::"), 1);
    hal_->streams[2].state = 1;
    hal_->streams[2].txMode = 17;
    std::vector<uint8_t> s;
    const auto a = Gen(enc_.get(), 1005), b = Msm(T0(), 5), c = Msg1033(77, "abc");
    for (const auto* f : {&a, &b, &c}) s.insert(s.end(), f->begin(), f->end());
    s.insert(s.begin() + static_cast<long>(a.size()), {0x11, 0x22});  // garbage between frames
    ASSERT_EQ(Feed(s), 0);
    std::vector<std::vector<uint8_t>> frames;
    uint8_t buf[4096];
    int n;
    while ((n = ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueRtcmId, buf, sizeof buf)) > 0)
        frames.emplace_back(buf, buf + n);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& f = frames[i];
        const std::vector<uint8_t>& m = i == 0 ? a : i == 1 ? b : c;
        ASSERT_GT(f.size(), m.size());
        EXPECT_EQ(f[1], 13);  // frame type 13 around the message
        EXPECT_NE(std::search(f.begin(), f.end(), m.begin(), m.end()), f.end()) << i;
    }
    Str_Close(&hal_->streams[2]);
}

TEST_F(RtcmInput, EphemerisGoesToTheNavigationHandOverInMode1) {
    const int sat = 5;
    Ephemeris& e = enc_->navigation.eph[sat - 1];
    clearEphemeris(&e);
    e.sat = sat;
    e.iode = 45;
    e.iodc = 301;
    e.semiMajorAxis = 26559710.0;
    e.eccentricity = 0.01;
    e.inclination = 0.96;
    e.fitInterval = 4.0;
    int week = 0;
    const double tow = time2gpst(T0(), &week);
    e.week = week;
    e.toeSeconds = std::floor(tow / 16.0) * 16.0;
    e.toe = e.toc = gpst2time(week, e.toeSeconds);
    enc_->ephemerisSatellite = sat;
    ASSERT_EQ(Feed(Gen(enc_.get(), 1019)), 0);
    // handed over: the satellite's place in shared channel 6 holds it
    Ephemeris got{};
    ASSERT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &got, sizeof got), 1);
    EXPECT_EQ(got.sat, sat);
    EXPECT_EQ(got.iode, 45);
    EXPECT_EQ(got.iodc, 301);
}

// An MSM7 epoch packed by the independent packer (tests/gnss/tools/rtcm_pack.py)
// reaches channel 4 once the station's position is known.
TEST_F(RtcmInput, IndependentlyPackedMsm7Epoch) {
    int week = 0;
    const double tow = time2gpst(T0(), &week);
    const long ms = static_cast<long>(std::lround(tow * 1000.0)) + 1000;
    const std::string json =
        "{\"type\": 1077, \"fields\": {\"station_id\": 77, \"epoch\": " + std::to_string(ms) +
        ", \"mmb\": 0, \"iods\": 0, \"reserved\": 0, \"clk_steer\": 0, \"ext_clk\": 0, "
        "\"smooth\": 0, \"smooth_int\": 0, \"sats\": [3, 9, 17], \"sigs\": [2], "
        "\"cells\": [1, 1, 1], \"sat_data\": {\"rough_int\": [70, 71, 72], "
        "\"ext_info\": [0, 0, 0], \"rough_mod\": [100, 200, 300], \"rough_rate\": [10, -20, 30]}, "
        "\"cell_data\": {\"fine_pr\": [10, -10, 0], \"fine_ph\": [5, 6, 7], \"lock\": [500, 500, 500], "
        "\"half\": [0, 0, 0], \"cnr\": [700, 710, 720], \"fine_rate\": [1, 2, 3]}}}";
    const std::string cmd = std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR +
                            "/tests/gnss/tools/rtcm_pack.py pack '" + json + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::vector<uint8_t> frame;
    for (size_t i = 0; line[i] && line[i + 1] && line[i] != '\n'; i += 2)
        frame.push_back(static_cast<uint8_t>(std::stoul(std::string(line + i, 2), nullptr, 16)));
    ASSERT_GT(frame.size(), 10u);
    ASSERT_EQ(Feed(Gen(enc_.get(), 1005)), 0);
    ASSERT_EQ(Feed(frame), 0);
    const auto pushed = Channel4();
    ASSERT_EQ(pushed.size(), 1u);
    ASSERT_EQ(pushed[0].n, 3);
    EXPECT_EQ(pushed[0].obs[0].sat, 3);
    EXPECT_EQ(pushed[0].obs[2].sat, 17);
    EXPECT_NEAR(timediff(pushed[0].obs[0].time, T0()), 1.0, 1e-6);
    EXPECT_NEAR(pushed[0].obs[0].range[0], (70 + 100 / 1024.0 + 10 * std::pow(2.0, -29)) * 299792.458, 1e-3);
}

}  // namespace
