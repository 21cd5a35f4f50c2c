// The IMU processing step and the INS result of an instant: what one sample
// produces with the PPS off and on (queues 1009-1013 and 1006, signal 53), the
// timed INS output on the observation grid, the PvaRecord's week and status
// rules, bad input, and the two callers of ProcRcv_GatherImuResult at once.
// The end-to-end run feeds the simulated circle at 200 Hz through ProcRcv_Imu
// into the INS engine, with MainApp's INS responder answering in turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "console_capture.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/output/pack.h"
#include "hal/receive/imu_task.h"
#include "ins/engine_rig.h"
#include "ins/ins_result.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "platform/clock.h"
#include "ptl/position_logs.h"
#include "ptl/sensor_records.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/imu.h"
#include "hal_record.h"

using namespace module_test;

namespace {

constexpr double kGyroScale = 1e-9;  // rad/s per word
constexpr double kAccScale = 1e-6;   // m/s^2 per word

struct Sig {
    int signo, value;
    bool operator==(const Sig& o) const { return signo == o.signo && value == o.value; }
};

// Signals 49 and 53 sent to this process so far.
std::vector<Sig> TakeSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 49);
    sigaddset(&set, 53);
    timespec zero{0, 0};
    siginfo_t si;
    std::vector<Sig> out;
    while (sigtimedwait(&set, &si, &zero) > 0) out.push_back({si.si_signo, si.si_value.sival_int});
    return out;
}

template <class R>
std::vector<R> PopAll(DataQueue* q, int id) {
    std::vector<R> out;
    R r;
    while (ProcDATA_Pop_Msg(q, id, &r, sizeof r) == 1) out.push_back(r);
    return out;
}

// A navigating INS result of week 2300 at sow, level, at the truth's position.
ins_result NavigatingResult(double sow, int insStatus, const ImuGenTruth& g) {
    ins_result r{};
    r.week = 2300;
    r.sow = r.time = sow;
    r.valid = 1;
    r.insStatus = insStatus;
    for (int k = 0; k < 3; ++k) {
        r.att[4 * k] = 1.0;
        r.pos[k] = g.pos[k];
    }
    return r;
}

class ImuTaskTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        ProcSHM_SetPid(49, getpid());
        ProcSHM_SetPid(53, getpid());
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        hal_->mainAppReady = 1;
        hal_->config.imuType = 1;
        hal_->config.obsInterval = 1.0;
        GB_GetStatus()->ppsOut.store(0);
        ProcRcv_ImuResetForTest();
        object_.tick.store(static_cast<uint64_t>(tickgetus()));
        TakeSignals();
        tracelevel(1);
    }
    void TearDown() override {
        GB_GetStatus()->ppsOut.store(0);
        if (hal_) hal_->ins = nullptr;
        record_.Release();
        ctx_.reset();
        TakeSignals();
        KXIPC_DeInit();
        RootFixture::TearDown();
    }
    // An engine context at the rate (processing off unless asked), as the module's.
    void MakeContext(double rate, int insOn = 0, const int axes[3] = nullptr) {
        ins_config cfg = engineConfig(rate);
        cfg.imu.gyroScale = kGyroScale;
        cfg.imu.accScale = kAccScale;
        if (axes)
            for (int k = 0; k < 3; ++k) cfg.imu.axes[k] = axes[k];
        cfg.process.insOn = insOn;
        ctx_.reset(nav_proc_init_ins(&cfg));
        ASSERT_NE(ctx_, nullptr);
        ctx_->transfer = transfer_.get();
        igt_transfer_init(transfer_.get());
        hal_->ins = ctx_.get();
    }
    void SetSolution(int week, double sow, int stat, int headingStat = 0) {
        Solution sol{};
        sol.time = gpst2time(week, sow);
        sol.stat = static_cast<uint8_t>(stat);
        std::memcpy(hal_->solution, &sol, sizeof sol);
        Solution h{};
        h.stat = static_cast<uint8_t>(headingStat);
        std::memcpy(hal_->solution2, &h, sizeof h);
        hal_->lastGnss = {sol.time, stat, headingStat};
    }
    void Outputs(bool rawSwitch, bool rawLogs, bool corrLogs, bool insLogs, bool sampleLogs) {
        hal_->rawImuOut = rawSwitch;
        hal_->outputFlags[0] = rawLogs;
        hal_->outputFlags[1] = corrLogs;
        hal_->outputFlags[2] = insLogs;
        hal_->outputFlags[3] = sampleLogs;
    }
    static ImuSample Sample(int week, double sow, int32_t g0 = 1000, int32_t a0 = 2000) {
        ImuSample s{};
        s.imuType = 1;
        s.week = week;
        s.sow = sow;
        for (int k = 0; k < 3; ++k) {
            s.gyro[k] = g0 * (k + 1);
            s.accel[k] = a0 * (k + 1);
        }
        return s;
    }
    int Count(int id) { return ProcDATA_Num_Msg(hal_->dataQueue, id); }

    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    std::unique_ptr<nav_context, ContextFree> ctx_;
    std::unique_ptr<igt_transfer> transfer_ = std::make_unique<igt_transfer>();
    ImuObject object_{};
};

// ---- bad input ----

TEST_F(ImuTaskTest, NullArgumentsOrMainAppNotReadyQueueNothing) {
    MakeContext(100);
    Outputs(true, true, true, true, true);
    ImuSample s = Sample(2300, 100.0);
    struct Case {
        const char* name;
        bool object, sample;
        int ready;
    } cases[] = {
        {"no object", false, true, 1}, {"no sample", true, false, 1}, {"MainApp not ready", true, true, 0}};
    for (int pps : {0, 1}) {
        GB_GetStatus()->ppsOut.store(pps);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            hal_->mainAppReady = c.ready;
            EXPECT_EQ(ProcRcv_Imu(c.object ? &object_ : nullptr, c.sample ? &s : nullptr), -1);
            for (int id = 1005; id <= 1013; ++id) EXPECT_EQ(Count(id), 0) << id;
            EXPECT_TRUE(TakeSignals().empty());
        }
    }
}

// CORRIMUDATA comes from the INS result: while the INS has none (week 0, as
// before its alignment or while it aligns again) no record without a time goes out.
TEST_F(ImuTaskTest, NoCorrectedImuRecordWithoutATime) {
    MakeContext(100);
    Outputs(false, false, true, false, false);
    GB_GetStatus()->ppsOut.store(1);
    for (const int week : {0, 2300}) {
        SCOPED_TRACE(week);
        ctx_->result.week = week;
        ImuSample s = Sample(2300, 100.0 + week);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        const auto corr = PopAll<CorrImuRecord>(hal_->dataQueue, 1011);
        EXPECT_EQ(corr.size(), week ? 1u : 0u);
        TakeSignals();
    }
}

TEST_F(ImuTaskTest, FailedPushesAreTracedAndTheSampleGoesOn) {
    MakeContext(100);
    ctx_->result.week = 2300;  // the INS has a result: CORRIMUDATA has a time
    Outputs(true, true, true, false, true);
    SetSolution(2300, 99.0, 5);
    DataQueue* queues = hal_->dataQueue;
    hal_->dataQueue = nullptr;  // every push fails
    struct Case {
        int pps;
        std::vector<const char*> texts;
    } cases[] = {
        {0, {"ProcDATA_Push_Msg SRAWIMU err", "ProcDATA_Push_Msg SEND SIMUOUTPUT err"}},
        {1,
         {"ProcDATA_Push_Msg INSRESULT err", "ProcDATA_Push_Msg CORRIMUDATA err",
          "ProcDATA_Push_Msg SRAWIMU err", "ProcDATA_Push_Msg SEND SIMUOUTPUT err"}},
    };
    double sow = 100.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pps);
        GB_GetStatus()->ppsOut.store(c.pps);
        ConsoleCapture console;
        ImuSample s = Sample(2300, sow += 1.0);
        EXPECT_EQ(ProcRcv_Imu(&object_, &s), 0);
        for (const char* t : c.texts) EXPECT_NE(console.text().find(t), std::string::npos) << t;
        EXPECT_EQ(TakeSignals(), (std::vector<Sig>{{53, 1009}}));
    }
    ConsoleCapture console;
    EXPECT_EQ(ProcRcv_GatherImuResult(2300, 1, 100.0), 1);
    EXPECT_NE(console.text().find("ProcDATA_Push_Msg SIMUPVA err"), std::string::npos);
    EXPECT_EQ(TakeSignals(), (std::vector<Sig>{{53, 1005}}));  // sent after a failed push too
    hal_->dataQueue = queues;
}

// ---- PPS off ----

TEST_F(ImuTaskTest, PpsOffRepeatedSampleTimeProducesNothingAtAll) {
    MakeContext(100);
    Outputs(true, true, true, true, true);
    SetSolution(2300, 99.0, 5);
    struct Step {
        double sow;
        bool produces;
    } steps[] = {{100.0, true}, {100.0 + 5e-7, false}, {100.0, false}, {100.01, true}, {100.01 + 2e-6, true}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.sow);
        ImuSample s = Sample(2300, st.sow);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        const auto raw = PopAll<RawImuRecord>(hal_->dataQueue, kDataQueueRawImuId);
        const auto out = PopAll<ImuSample>(hal_->dataQueue, kDataQueueImuOutId);
        const auto sigs = TakeSignals();
        if (!st.produces) {
            EXPECT_TRUE(raw.empty());
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(sigs.empty());
            continue;
        }
        ASSERT_EQ(raw.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(sigs, (std::vector<Sig>{{53, 1009}}));
        EXPECT_DOUBLE_EQ(raw[0].sow, st.sow);
        EXPECT_EQ(out[0].insActive, 0u);
        // PPS off, check mode off: the sensor words are not given out.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[0].gyro[k] | out[0].accel[k], 0);
    }
    // The INS did not run: no result, no corrected or per-sample INS record.
    for (int id : {1005, 1006, 1011, 1012, 1013}) EXPECT_EQ(Count(id), 0) << id;
}

TEST_F(ImuTaskTest, RawRecordFromTheSampleFollowsTheAxisCodes) {
    struct Case {
        int axes[3];
        bool increments;
        int32_t want[6];  // accel Z, -Y, X, gyro Z, -Y, X
    } cases[] = {
        // f = interval 0.01: gyro words 1000, 2000, 3000 -> 10, 20, 30; accel 2000.. -> 20, 40, 60.
        {{0, 1, 2}, false, {60, -40, 20, 30, -20, 10}},
        // body X = -source X, Y = -source Y, Z = source Z.
        {{3, 4, 2}, false, {60, 40, -20, 30, 20, -10}},
        {{3, 4, 2}, true, {6000, 4000, -2000, 3000, 2000, -1000}},
    };
    Outputs(true, true, false, false, false);
    double sow = 200.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axes[0] * 100 + c.increments);
        MakeContext(100, 0, c.axes);
        ctx_->config.imu.gyroIncrement = ctx_->config.imu.accIncrement = c.increments;
        ImuSample s = Sample(2300 + 65536, sow += 1.0);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        const auto raw = PopAll<RawImuRecord>(hal_->dataQueue, kDataQueueRawImuId);
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(raw[0].imuType, 1);
        EXPECT_EQ(raw[0].week, 2300);  // low 16 bits
        for (int k = 0; k < 6; ++k) EXPECT_EQ(raw[0].count[k], c.want[k]) << k;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(raw[0].accel[k] + raw[0].gyro[k], 0.0);
    }
    // The switch alone or the logs alone give nothing.
    for (auto [sw, logs] : {std::pair{true, false}, std::pair{false, true}}) {
        Outputs(sw, logs, false, false, false);
        ImuSample s = Sample(2300, sow += 1.0);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        EXPECT_EQ(Count(1010), 0);
    }
}

// ---- PPS on: the timed INS output ----

TEST_F(ImuTaskTest, TimedOutputFallsOnTheObservationGrid) {
    struct Case {
        double sow;
        int week;
        double solSow;  // the last GNSS solution, week 2300
        bool output;
        double wantSow;
        int wantWeek;
    } cases[] = {
        {100.995, 2300, 100.0, true, 101.0, 2300},     {100.985, 2300, 100.0, false, 0, 0},
        {100.990, 2300, 100.0, true, 101.0, 2300},      // exactly one interval ahead
        {101.000, 2300, 100.0, false, 0, 0},            // on the grid: the previous sample gave it
        {604799.995, 2300, 604799.0, true, 0.0, 2301},  // wraps to the next week
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sow);
        MakeContext(100);
        ctx_->ins.procState = 4;
        GB_GetStatus()->ppsOut.store(1);
        Outputs(false, false, false, false, false);
        SetSolution(2300, c.solSow, 1);
        ProcRcv_ImuResetForTest();
        ImuSample s = Sample(c.week, c.sow);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        const auto out = PopAll<ins_output>(hal_->dataQueue, kDataQueueInsOutputId);
        EXPECT_EQ(TakeSignals(), (std::vector<Sig>{{53, 1009}}));
        if (!c.output) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0].sow, c.wantSow, 1e-9);
        EXPECT_EQ(out[0].week, c.wantWeek);
    }
}

// A grid point the samples passed without its output (the sample before it
// skipped, or late with the next one's time tag) is given by the first sample
// after it, once.
TEST_F(ImuTaskTest, AGridPointPassedWithoutItsOutputIsGivenByTheNextSample) {
    MakeContext(100);
    ctx_->ins.procState = 4;
    GB_GetStatus()->ppsOut.store(1);
    Outputs(false, false, false, false, false);
    SetSolution(2300, 100.0, 1);
    ProcRcv_ImuResetForTest();
    const struct {
        double sow;
        double want;  // the output's time, 0: none
    } steps[] = {{100.995, 101.0}, {101.005, 0},     {101.985, 0}, {102.005, 102.0},
                 {102.015, 0},     {102.995, 103.0}, {103.005, 0}};
    for (const auto& st : steps) {
        SCOPED_TRACE(st.sow);
        ImuSample s = Sample(2300, st.sow);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        TakeSignals();
        const auto out = PopAll<ins_output>(hal_->dataQueue, kDataQueueInsOutputId);
        ASSERT_EQ(out.size(), st.want > 0 ? 1u : 0u);
        if (st.want > 0) {
            EXPECT_NEAR(out[0].sow, st.want, 1e-9);
        }
    }
}

TEST_F(ImuTaskTest, NoTimedOutputUnlessNavigating) {
    MakeContext(100);
    GB_GetStatus()->ppsOut.store(1);
    SetSolution(2300, 100.0, 1);
    for (int state : {0, 1, 3}) {
        ctx_->ins.procState = state;
        ImuSample s = Sample(2300, 100.995);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        EXPECT_EQ(Count(1013), 0);
    }
}

// ---- the INS result of an instant ----

TEST_F(ImuTaskTest, GatherWithoutResultTakesTheWeekOfTheLastSolution) {
    MakeContext(100);
    struct Case {
        double solSow;
        double t;
        int timed;
        int wantWeek;
        int wantMs;
    } cases[] = {
        {1000.0, 500.25, 1, 2300, 250},   {1000.0, 500.002, 0, 2300, 2},  // stored a hair below 500.002
        {1000.0, 100000.005, 0, 2300, 5}, {604000.0, 10.0, 1, 2301, 0},   // the request lies in the next week
        {10.0, 604000.0, 0, 2299, 0},                                     // in the previous week
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        SetSolution(2300, c.solSow, 4, 2);
        EXPECT_EQ(ProcRcv_GatherImuResult(2300, c.timed, c.t), 1);
        const auto recs =
            PopAll<InsPvaRecord>(hal_->dataQueue, c.timed ? kDataQueuePvaTimedId : kDataQueuePvaSampleId);
        ASSERT_EQ(recs.size(), 1u);
        const InsPvaRecord& r = recs[0];
        EXPECT_EQ(r.insStatus, 0);
        EXPECT_EQ(r.week, c.wantWeek);
        EXPECT_DOUBLE_EQ(r.sow, c.t);
        EXPECT_EQ(r.posType, 0);
        EXPECT_EQ(r.gnssStatus, 4);
        EXPECT_EQ(r.gnssStatus2, 2);
        EXPECT_EQ(r.timed, c.timed);
        EXPECT_EQ(r.resultMs, c.wantMs);
        const std::vector<Sig> want = c.timed ? std::vector<Sig>{{53, 1005}} : std::vector<Sig>{};
        EXPECT_EQ(TakeSignals(), want);
    }
}

// The INS logs' GNSS position type follows the solution step's records: the
// observations come twice a second and positions once, so every other record
// has no position and is no loss of GNSS; a position epoch without a position is.
TEST_F(ImuTaskTest, GatherTakesThePositionTypeOfTheLastGnssEpoch) {
    MakeContext(100);
    ctx_->config.process.refWeek = 2300;
    ImuGenTruth g;
    imu_gen_truth(engineCircle(100), 0, &g);
    struct Case {
        double tow;
        int quality;
        int wantType;
    } cases[] = {{600.0, 5, PVExhchange(5)},
                 {600.5, 0, PVExhchange(5)},
                 {601.0, 4, PVExhchange(4)},
                 {601.5, 0, PVExhchange(4)},
                 {602.0, 0, 0},
                 {602.5, 5, PVExhchange(5)}};  // a position between the grid's epochs counts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tow);
        auto rec = std::make_unique<SolutionRecord>();
        std::memset(rec.get(), 0, sizeof *rec);
        rec->tow = c.tow;
        rec->pos.sol.time = gpst2time(2300, c.tow);
        rec->pos.sol.stat = static_cast<uint8_t>(c.quality);
        ProcSHM_Push_Msg(SHM_CH_RTK, 0, rec.get(), sizeof *rec);
        ProcPackDist_App(hal_, 5);
        const ins_result r = NavigatingResult(c.tow + 0.19, 3, g);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsResultId, &r, sizeof r), 1);
        ASSERT_EQ(ProcRcv_GatherImuResult(2300, 1, c.tow + 0.2), 1);
        const auto recs = PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaTimedId);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].insStatus, 3);
        EXPECT_EQ(recs[0].posType, c.wantType);
        TakeSignals();
    }
}

// The timed output extrapolates the latest INS result to its instant: over
// samples read but not yet processed, not over a gap in the IMU's samples
// (the host stalled the board): an instant 40 samples past the last result,
// with no data-ready edge since, is made without samples and says so (INS
// status 0, which no position log sends).
TEST_F(ImuTaskTest, GatherAcrossAGapInTheSamplesGivesNoSolution) {
    MakeContext(100);
    ctx_->config.process.refWeek = 2300;
    SetSolution(2300, 400.0, 5);
    const Stream kept = hal_->streams[3];
    hal_->streams[3].state = 1;
    hal_->streams[3].type = STR_IMU;
    hal_->streams[3].object = &object_;
    ImuGenTruth g;
    imu_gen_truth(engineCircle(100), 0, &g);
    struct Case {
        const char* name;
        double samplesBehind;  // the instant past the latest result, in samples (10 ms)
        double edgeAgeMs;      // the IMU's last data-ready edge before the instant
        int want;
    } cases[] = {
        {"the sample of the instant not processed yet", 1, 0.5, 3},
        {"three samples late, no edge since", 3, 30, 3},
        {"40 samples queued behind a busy INS", 40, 0.5, 3},
        {"a gap: 5 samples without an edge", 5, 50, 0},
        {"a gap: 40 samples without an edge", 40, 400, 0},
    };
    // The ages below count back from the program's clock, which starts with the
    // program: a young program waits until the oldest edge had a time.
    int64_t oldest = 0;
    for (const Case& c : cases) oldest = std::max(oldest, static_cast<int64_t>(c.edgeAgeMs * 1000));
    if (tickgetus() < oldest + 100000) usleep(static_cast<useconds_t>(oldest + 100000 - tickgetus()));
    double t = 500.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ins_result r = NavigatingResult(t, 3, g);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsResultId, &r, sizeof r), 1);
        object_.tick.store(static_cast<uint64_t>(tickgetus() - static_cast<int64_t>(c.edgeAgeMs * 1000)));
        ASSERT_EQ(ProcRcv_GatherImuResult(2300, 1, t + c.samplesBehind * 0.01), 1);
        const auto recs = PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaTimedId);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].insStatus, c.want);
        EXPECT_NEAR(recs[0].sow, t + c.samplesBehind * 0.01, 1e-9);
        TakeSignals();
        t += 10.0;
    }
    hal_->streams[3] = kept;
}

TEST_F(ImuTaskTest, GatherInsStatusElevenAndAboveGivesNoPoint) {
    MakeContext(100);
    ctx_->config.process.refWeek = 2300;  // as the running engine has it (time mode 2)
    SetSolution(2300, 400.0, 4);
    ImuGenTruth g;
    imu_gen_truth(engineCircle(100), 0, &g);
    struct Case {
        int status;
        int want;
    } cases[] = {{3, 3}, {10, 10}, {11, 0}, {12, 0}};
    double t = 500.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ins_result r = NavigatingResult(t, c.status, g);
        for (int k = 0; k < 3; ++k) r.force[k] = 0.5 * (k + 1);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsResultId, &r, sizeof r), 1);
        ASSERT_EQ(ProcRcv_GatherImuResult(2300, 1, t + 0.25), 1);
        const auto recs = PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaTimedId);
        ASSERT_EQ(recs.size(), 1u);
        const InsPvaRecord& rec = recs[0];
        EXPECT_EQ(rec.insStatus, c.want);
        EXPECT_EQ(rec.week, 2300);
        EXPECT_NEAR(rec.sow, t + 0.25, 1e-9);
        EXPECT_EQ(rec.resultMs, 250);
        EXPECT_EQ(rec.specificForce[2], 1.5);
        EXPECT_EQ(rec.gnssStatus, 4);
        EXPECT_EQ(rec.posType, PVExhchange(4));
        EXPECT_EQ(std::memcmp(rec.result, &r, sizeof rec.result), 0);
        InsOutputPoint pt;
        std::memcpy(&pt, rec.outputPoint, sizeof pt);
        if (c.want == 0) {
            EXPECT_EQ(pt.pos[0], 0.0);
            EXPECT_EQ(pt.pos[2], 0.0);
            EXPECT_EQ(pt.att[2], 0.0);
        } else {
            double geo[3];
            ecef2pos(g.pos, geo);
            EXPECT_NEAR(pt.pos[0], geo[0], 1e-7);
            EXPECT_NEAR(pt.pos[1], geo[1], 1e-7);
            // The height above the geoid when an undulation is known.
            EXPECT_NEAR(pt.pos[2] + rec.undulation, geo[2], 1e-3);
            EXPECT_GE(pt.att[2], 0.0);  // heading in [0, 2 pi)
        }
        t += 10.0;
    }
    TakeSignals();
}

TEST_F(ImuTaskTest, GatherKeepsTheStatusWhenTheStateLockIsBusy) {
    MakeContext(100);
    SetSolution(2300, 1000.0, 4);
    ProcRcv_GatherImuResult(2300, 0, 1000.0);
    SetSolution(2310, 1000.0, 1);
    ASSERT_EQ(semTake(hal_->stateLock, WAIT_FOREVER), OK);
    ConsoleCapture console;
    ProcRcv_GatherImuResult(2300, 0, 1000.0);
    semGive(hal_->stateLock);
    EXPECT_NE(console.text().find("INS RLT: get hal mutex fail"), std::string::npos);
    const auto recs = PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaSampleId);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].week, 2300);
    EXPECT_EQ(recs[1].gnssStatus, 4);
}

// Both callers at once while the solution changes: every record carries the
// week and status of one solution.
TEST_F(ImuTaskTest, TwoCallersNeverMixTwoSolutions) {
    MakeContext(100);
    const std::pair<int, int> kSolutions[2] = {{2300, 1}, {2400, 4}};
    SetSolution(2300, 1000.0, 1);
    ASSERT_EQ(ProcRcv_GatherImuResult(2300, 0, 1000.0), 1);  // the remembered set: the first solution
    PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaSampleId);
    tracelevel(0);  // a busy state lock is traced each time
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const auto& s = kSolutions[i % 2];
            semTake(hal_->stateLock, WAIT_FOREVER);
            SetSolution(s.first, 1000.0, s.second);
            semGive(hal_->stateLock);
            std::this_thread::yield();
        }
    });
    std::atomic<int> mixed{0}, seen{0};
    auto caller = [&](int timed) {
        InsPvaRecord r;
        for (int i = 0; i < 3000; ++i) {
            ProcRcv_GatherImuResult(2300, timed, 1000.0);
            while (ProcDATA_Pop_Msg(hal_->dataQueue, timed ? kDataQueuePvaTimedId : kDataQueuePvaSampleId, &r,
                                    sizeof r) == 1) {
                ++seen;
                const bool ok =
                    (r.week == 2300 && r.gnssStatus == 1) || (r.week == 2400 && r.gnssStatus == 4);
                if (!ok) ++mixed;
            }
        }
    };
    std::thread a(caller, 1), b(caller, 0);
    a.join();
    b.join();
    stop = true;
    writer.join();
    EXPECT_GT(seen.load(), 3000);
    EXPECT_EQ(mixed.load(), 0);
    TakeSignals();
}

// ---- the read delay and the tasks without an IMU ----

TEST_F(ImuTaskTest, ReadDelayAboveTwoMillisecondsIsTraced) {
    struct Case {
        uint64_t delay;
        bool traced;
    } cases[] = {{2000, false}, {2001, true}, {(1ull << 32) + 5, false}};
    for (const Case& c : cases) {
        ConsoleCapture console;
        ImuSample s{};
        ProcRcv_ImuStampReadDelay(&s, 1000000, 1000000 + c.delay);
        EXPECT_EQ(s.spareA, static_cast<int32_t>(static_cast<uint32_t>(c.delay)));
        EXPECT_EQ(console.text().find("IMU read delay") != std::string::npos, c.traced) << c.delay;
    }
}

TEST_F(ImuTaskTest, TasksEndAtOnceWithoutAnImu) {
    hal_->runFlag = 1;
    for (int type : {-1, 0}) {
        hal_->config.imuType = type;
        ProcRcv_IMU_ReadThread(hal_);  // returns: nothing to wait for
    }
    hal_->config.imuType = 1;
    ConsoleCapture console;
    ProcRcv_IMU_ProcessThread(hal_);  // no open IMU stream
    EXPECT_NE(console.text().find("No Imu Port"), std::string::npos);
    hal_->runFlag = 0;
}

// ---- end to end: the circle through ProcRcv_Imu, the engine and MainApp's responder ----

TEST_F(ImuTaskTest, SixtySecondsAt200HzNavigateAndFillEveryQueueOncePerSample) {
    constexpr double kRate = 200.0;
    MakeContext(kRate, 1);
    const ImuGenTrajectory traj = engineCircle(kRate);
    InsResponder mainApp(
        transfer_.get(),
        [&](double t, InsTruthSample* out) {
            const double k = (t - traj.sow) * traj.rate;
            const long i = std::lround(k);
            if (std::fabs(k - static_cast<double>(i)) > 1e-6) return false;
            ImuGenTruth g;
            imu_gen_truth(traj, i, &g);
            std::memcpy(out->pos, g.pos, sizeof g.pos);
            std::memcpy(out->vel, g.vel, sizeof g.vel);
            std::memcpy(out->C, g.C, sizeof g.C);
            return true;
        },
        InsResponderOptions{});
    GB_GetStatus()->ppsOut.store(1);
    Outputs(true, true, true, true, true);
    SetSolution(traj.week, traj.sow, 1);

    const long n = static_cast<long>(60 * kRate);
    long navigatingFrom = -1;
    int timed = 0, offGrid = 0, insStatusOk = 0;
    double worstHorizontal = 0;
    for (long i = 0; i < n; ++i) {
        ImuGenTruth g;
        imu_gen_truth(traj, i, &g);
        ImuSample s{};
        s.imuType = 1;
        s.week = g.week;
        s.sow = g.sow;
        s.counter = static_cast<uint32_t>(i);
        for (int k = 0; k < 3; ++k) {
            s.gyro[k] = static_cast<int32_t>(std::lround(g.gyro[k] / kGyroScale));
            s.accel[k] = static_cast<int32_t>(std::lround(g.force[k] / kAccScale));
        }
        if (i % 200 == 0) SetSolution(g.week, g.sow, 1);
        ASSERT_EQ(ProcRcv_Imu(&object_, &s), 0);
        mainApp.poll();
        mainApp.epoch();

        // One record per sample in each per-sample queue, one signal 53/1009.
        ASSERT_EQ(PopAll<ImuSample>(hal_->dataQueue, kDataQueueImuOutId).size(), 1u) << i;
        ASSERT_EQ(PopAll<RawImuRecord>(hal_->dataQueue, kDataQueueRawImuId).size(), 1u) << i;
        ASSERT_EQ(PopAll<CorrImuRecord>(hal_->dataQueue, kDataQueueCorrImuId).size(), 1u) << i;
        const auto pva = PopAll<InsPvaRecord>(hal_->dataQueue, kDataQueuePvaSampleId);
        ASSERT_EQ(pva.size(), 1u) << i;
        ASSERT_EQ(TakeSignals(), (std::vector<Sig>{{53, 1009}})) << i;
        ins_result latest;
        ASSERT_EQ(ProcDATA_Pop_InsResult(hal_->dataQueue, &latest, g.sow + 1e-6), 1);
        ASSERT_NEAR(latest.sow, g.sow, 1e-9);

        if (navigatingFrom < 0 && ctx_->ins.procState == 4) navigatingFrom = i;
        if (navigatingFrom >= 0 && i > navigatingFrom + 5 * 200) {
            if (pva[0].insStatus != 0) ++insStatusOk;
            EXPECT_EQ(pva[0].week, traj.week);
            EXPECT_NEAR(pva[0].sow, g.sow, 1e-9);
        }
        for (const ins_output& o : PopAll<ins_output>(hal_->dataQueue, kDataQueueInsOutputId)) {
            ++timed;
            const double f = o.sow - std::round(o.sow);
            if (std::fabs(f) > 1e-6) ++offGrid;
            EXPECT_EQ(o.week, traj.week);
            ImuGenTruth t;
            imu_gen_truth(traj, std::lround((o.sow - traj.sow) * kRate), &t);
            double geo[3];
            ecef2pos(t.pos, geo);
            if (i > navigatingFrom + 5 * 200) {
                const double dn = (o.point.pos[0] - geo[0]) * 6378137.0;
                const double de = (o.point.pos[1] - geo[1]) * 6378137.0 * std::cos(geo[0]);
                worstHorizontal = std::max(worstHorizontal, std::hypot(dn, de));
            }
        }
    }
    ASSERT_GE(navigatingFrom, 0) << "never navigating";
    const double navSeconds = static_cast<double>(n - navigatingFrom) / kRate;
    EXPECT_EQ(offGrid, 0);
    EXPECT_NEAR(timed, navSeconds, 1.0);
    EXPECT_GT(insStatusOk, (n - navigatingFrom - 5 * 200) * 9 / 10);
    EXPECT_LT(worstHorizontal, 0.5);
    std::printf("navigating from %.2f s; %d timed outputs on the grid; worst horizontal error %.3f m\n",
                static_cast<double>(navigatingFrom) / kRate, timed, worstHorizontal);
}

}  // namespace
