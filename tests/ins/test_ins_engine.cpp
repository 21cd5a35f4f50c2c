// The INS engine core driven sample by sample with the generator's circle and
// answered by the in-process MainApp responder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "console_capture.h"
#include "engine_rig.h"
#include "ins/ins_result.h"
#include "runtime/trace.h"

namespace {

struct Sequence {
    double firstInit1 = -1, firstInit3 = -1;  // rig seconds at state 1 and 4
    int maxRerun = 0;
    std::vector<int> statuses;  // INS status changes
};

// Runs seconds of samples, following states and the result's INS status.
Sequence runSequence(EngineRig& rig, double seconds, double* maxErrAfter = nullptr, double settle = 60.0) {
    Sequence s;
    const long n = std::lround(seconds * rig.traj.rate);
    int lastStatus = -100;
    for (long k = 0; k < n; ++k) {
        rig.step();
        const double t = static_cast<double>(rig.index) / rig.traj.rate;
        const int st = rig.ins().procState;
        if (st == 1 && s.firstInit1 < 0) s.firstInit1 = t;
        if (st == 4 && s.firstInit3 < 0) s.firstInit3 = t;
        const int status = rig.c().result.insStatus;
        if (status != lastStatus) {
            s.statuses.push_back(status);
            lastStatus = status;
        }
        if (maxErrAfter && st == 4 && s.firstInit3 >= 0 && t > s.firstInit3 + settle) {
            const double e = rig.posError();
            if (e > *maxErrAfter) *maxErrAfter = e;
        }
    }
    return s;
}

TEST(InsEngine, AlignsAndNavigatesOnTheCircle) {
    for (double rate : {100.0, 200.0}) {
        SCOPED_TRACE(rate);
        InsResponderOptions opt;
        opt.delayEpochs = 40;
        EngineRig rig(rate, opt);
        const Sequence s = runSequence(rig, 60.0);
        const InsResponderCounts& n = rig.mainApp.counts();
        std::printf(
            "%.0f Hz: state 1 at %.2f s, state 4 at %.2f s; aligns %d inits %d updates %d corrections %d "
            "propagates %d lost %d\n",
            rate, s.firstInit1, s.firstInit3, n.aligns, n.inits, n.updates, n.corrections, n.propagates,
            rig.c().cache.lost);
        EXPECT_EQ(rig.ins().procState, 4);
        ASSERT_GT(s.firstInit1, 0);
        EXPECT_GT(s.firstInit3, s.firstInit1);
        EXPECT_LE(s.firstInit3, 3.5);
        // An update record a second once navigating, each answered.
        EXPECT_NEAR(n.updates, 60 - s.firstInit3, 2);
        EXPECT_GE(n.corrections, n.updates - 1);
        EXPECT_GT(n.propagates, 50);
        // No lost correction once navigating: the lost count stops growing.
        const int lost = rig.c().cache.lost;
        runSequence(rig, 10.0);
        EXPECT_EQ(rig.c().cache.lost, lost);
        // INS status 10 (aligning), 7, then 3 within 30 s of kind 3.
        ASSERT_FALSE(s.statuses.empty());
        std::string seq;
        for (int v : s.statuses) seq += std::to_string(v) + " ";
        std::printf("  statuses: %s\n", seq.c_str());
        const auto at = [&](int v) {
            for (size_t i = 0; i < s.statuses.size(); ++i)
                if (s.statuses[i] == v) return static_cast<int>(i);
            return -1;
        };
        EXPECT_GE(at(10), 0);
        EXPECT_GT(at(7), at(10));
        EXPECT_GT(at(3), at(7));
        EXPECT_LT(rig.posError(), 0.1);
    }
}

// An IMU whose time tags the engine shifts (the ADIS parts' offset), answered
// at once: the start-navigation init reaches the catch-up instance in the first
// epoch after its snapshot, while the ring holds only the current sample.  The
// init must still reach the live instance (a board on a loaded host otherwise
// stays aligning for minutes).
TEST(InsEngine, AnInitAnsweredAtOnceStartsNavigation) {
    for (int delay : {0, 1, 5}) {
        SCOPED_TRACE(delay);
        InsResponderOptions opt;
        opt.delayEpochs = delay;
        EngineRig rig(200.0, opt);
        for (ins_state* i : {&rig.ins(), &rig.c().cache.catchUp}) {
            i->imu.timeOptions = 1;
            i->imu.timeOffset = -4e-4;
        }
        const Sequence s = runSequence(rig, 10.0);
        EXPECT_EQ(rig.ins().procState, 4);
        EXPECT_GT(s.firstInit3, 0);
        EXPECT_LE(s.firstInit3, 3.5);
    }
}

// Runs until the engine navigates (kind 3 applied).
void navigate(EngineRig& rig) {
    for (int k = 0; k < 20 * rig.traj.rate && rig.ins().procState != 4; ++k) rig.step();
    ASSERT_EQ(rig.ins().procState, 4);
}

TEST(InsEngine, ClosedLoopHoldsAndWithheldCorrectionsDiverge) {
    for (bool withhold : {false, true}) {
        SCOPED_TRACE(withhold);
        InsResponderOptions opt;
        opt.delayEpochs = 40;
        opt.groups = 0x0B;
        EngineRig rig(100.0, opt);
        const double dps = M_PI / 180.0;
        for (int i = 0; i < 3; ++i) {
            rig.accBias[i] = 0.05;
            rig.gyroBias[i] = 0.01 * dps;
        }
        navigate(rig);
        rig.mainApp.options().withholdCorrections = withhold;
        double maxErr = 0;
        const long n = std::lround(600.0 * rig.traj.rate);
        for (long k = 0; k < n; ++k) {
            rig.step();
            if (k > 5 * rig.traj.rate) maxErr = std::max(maxErr, rig.posError());
        }
        std::printf("withheld %d: largest position error over 10 min %.4f m, lost %d\n", withhold ? 1 : 0,
                    maxErr, rig.c().cache.lost);
        if (withhold) {
            EXPECT_GT(rig.posError(), 1000.0);
        } else {
            EXPECT_LT(maxErr, 0.1);
            EXPECT_EQ(rig.c().cache.lost, 0);
        }
    }
}

// The responder corrects only at epochs whose GNSS solution was computed: an
// outage lets the INS run free, the deviations it reports grow with the error
// and the status leaves INS_SOLUTION_GOOD; with GNSS back both return.
TEST(InsEngine, AGnssOutageRunsFreeAndTheStatusAndDeviationsFollow) {
    InsResponderOptions opt;
    opt.gnssGated = true;
    EngineRig rig(100.0, opt);
    for (double& b : rig.accBias) b = 0.01;
    struct Stretch {
        double seconds;
        bool gnss;
    };
    struct Seen {
        double err, sd;  // position error and the deviation norm of triple 6 at the stretch's end
        int status;
    };
    // 40 s with GNSS, an outage of 30 s (looked at after 10 s too), 20 s with GNSS again.
    const Stretch stretches[] = {{40, true}, {10, false}, {20, false}, {20, true}};
    std::vector<Seen> seen;
    for (const Stretch& st : stretches) {
        const long n = std::lround(st.seconds * rig.traj.rate);
        for (long k = 0; k < n; ++k) {
            const double sow = rig.traj.sow + static_cast<double>(rig.index) / rig.traj.rate;
            if (std::fabs(sow - std::round(sow)) < 1e-6) rig.mainApp.noteGnss(sow, st.gnss);
            rig.step();
        }
        const double* sd = rig.c().result.sd654[0];
        seen.push_back({rig.posError(), std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]),
                        rig.c().result.insStatus});
        std::printf("%s %.0f s: position error %.4f m, deviation %.4f m, status %d\n",
                    st.gnss ? "GNSS" : "outage", st.seconds, seen.back().err, seen.back().sd,
                    seen.back().status);
    }
    EXPECT_GT(rig.mainApp.counts().freeRunning, 25);
    EXPECT_EQ(seen[0].status, 3);
    EXPECT_LT(seen[0].err, 0.05);
    // Free inertial with 0.01 m/s2: about 0.5 m after 10 s, 4.5 m after 30 s.
    EXPECT_GT(seen[1].err, 0.2);
    EXPECT_GT(seen[2].err, 4 * seen[1].err);
    for (int i : {1, 2}) {
        EXPECT_GT(seen[i].sd, seen[i].err / 3) << i;
        EXPECT_LT(seen[i].sd, seen[i].err * 3) << i;
    }
    EXPECT_NE(seen[1].status, 3);
    EXPECT_EQ(seen[2].status, 6);  // INS_SOLUTION_FREE
    EXPECT_EQ(seen[3].status, 3);
    EXPECT_LT(seen[3].err, 0.05);
    EXPECT_LT(seen[3].sd, 0.05);
}

// The stand-in's deviations beside the error the INS actually has, through
// outages of 10 s and 60 s with the accelerometers biased by 0.01 m/s2: running
// free the reported position deviation never falls below half the error (from
// 5 s into the outage on, at every tenth the output gives); once GNSS is back,
// over each second after the first correction it stays within 3 times the
// error (root mean squares over the tenths of the second).
TEST(InsEngine, TheStandInsDeviationsFollowTheErrorThroughAnOutage) {
    for (const double outage : {10.0, 60.0}) {
        SCOPED_TRACE(outage);
        InsResponderOptions opt;
        opt.gnssGated = true;
        for (double& b : opt.accBias) b = 0.01;
        EngineRig rig(100.0, opt);
        for (double& b : rig.accBias) b = 0.01;
        double lowest = 1e9, lowestAt = 0;  // the smallest reported / error in the outage from 5 s
        std::vector<double> sumSd(5, 0.0), sumErr(5, 0.0);
        const double stretches[3] = {40.0, outage, 5.0};
        for (int part = 0; part < 3; ++part) {
            const bool gnss = part != 1;
            const long n = std::lround(stretches[part] * rig.traj.rate);
            for (long k = 0; k < n; ++k) {
                const double sow = rig.traj.sow + static_cast<double>(rig.index) / rig.traj.rate;
                if (std::fabs(sow - std::round(sow)) < 1e-6) rig.mainApp.noteGnss(sow, gnss);
                rig.step();
                if (k % 10 != 9) continue;  // the tenths after the sample of each
                const double since = static_cast<double>(k + 1) / rig.traj.rate;
                const double* sd = rig.c().result.sd654[0];
                const double reported = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
                const double err = rig.posError();
                if (part == 1 && since >= 5.0 && reported / err < lowest) {
                    lowest = reported / err;
                    lowestAt = since;
                }
                if (part == 2) {
                    const int second = std::min(4, static_cast<int>(since - 0.001));
                    sumSd[second] += reported * reported;
                    sumErr[second] += err * err;
                }
            }
        }
        std::printf("outage %.0f s: reported position deviation at least %.2f of the error (%.1f s in)\n",
                    outage, lowest, lowestAt);
        EXPECT_GE(lowest, 0.5) << lowestAt << " s into the outage";
        for (int second = 0; second < 5; ++second) {
            const double ratio = std::sqrt(sumSd[second] / sumErr[second]);
            std::printf("  second %d with GNSS: reported / error %.2f\n", second + 1, ratio);
            EXPECT_LT(ratio, 3.0) << second;
            EXPECT_GT(ratio, 1.0 / 3.0) << second;
        }
    }
}

// Update prediction of one kind: the edge cases of the grid.
TEST(InsEngine, PredictionOnTheGrid) {
    struct Case {
        const char* name;
        int direction;
        double t, kindTime, clockBias;
        bool due;
        double predicted;
    };
    const Case cases[] = {
        {"first epoch after the second", 0, 100.01, -1, 0, true, 100.0},
        {"on the grid point", 0, 100.0, -1, 0, true, 100.0},
        {"five intervals past", 0, 100.05, -1, 0, true, 100.0},
        {"six intervals past: nothing", 0, 100.06, -1, 0, false, -1},
        {"already due at this grid point", 0, 100.02, 100.0, 0, false, 100.0},
        {"clock bias moves the grid point", 0, 100.0002, -1, 0.0003, true, 99.9997},
        {"backward, two intervals before", 1, 99.98, 1e100, 0, true, 100.0},
        {"backward, far from the grid", 1, 99.5, 1e100, 0, false, 1e100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessConfig pc{};
        pc.direction = static_cast<uint8_t>(c.direction);
        pc.timeMode = 2;
        ClockBiasRecord clock{};
        if (c.clockBias != 0) {
            clock.state = 3;
            clock.refTime = 99.0;
            clock.bias = c.clockBias;
        }
        uint32_t mask = 0;
        double kindTime = c.kindTime;
        double predicted = c.kindTime;
        const int r = ins_predict_obs_time(&mask, &kindTime, &predicted, 3, c.t, 1.0, 0.01, &pc, &clock);
        EXPECT_EQ(r, c.due ? 1 : 0);
        EXPECT_EQ(mask, c.due ? 3u : 0u);
        EXPECT_NEAR(predicted, c.predicted, 1e-9);
    }
}

// The engine's schedule: update records at whole seconds for position and
// velocity, a propagate record half-way, none while a catch-up is pending.
TEST(InsEngine, UpdatesAtWholeSecondsAndPropagatesBetween) {
    InsResponderOptions opt;
    opt.delayEpochs = 40;
    EngineRig rig(100.0, opt);
    navigate(rig);
    int updates = 0, propagates = 0;
    for (int k = 0; k < 1000; ++k) {
        rig.answer = false;
        rig.step();
        if (rig.tr->update.newData) {
            const IgtUpdateRecord& u = rig.tr->update;
            EXPECT_EQ(u.recordTime, std::round(u.recordTime));
            EXPECT_EQ(u.kindsDue & (UPT_POS | UPT_VEL), UPT_POS | UPT_VEL);
            EXPECT_EQ(u.state, 4);
            EXPECT_DOUBLE_EQ(u.mechTime, u.recordTime);
            ++updates;
        }
        if (rig.tr->propagate.newData) {
            EXPECT_FALSE(rig.ins().reverted);
            EXPECT_NEAR(std::fmod(rig.tr->propagate.time, 1.0), 0.5, 0.011);
            ++propagates;
        }
        rig.mainApp.poll();
        rig.mainApp.epoch();
    }
    EXPECT_EQ(updates, 10);
    EXPECT_EQ(propagates, 10);
}

// Samples off the whole second: the update is mechanized to the whole second,
// then the same epoch goes on to the sample's own time and adds its antenna
// point.
TEST(InsEngine, AnUpdateBetweenSamplesIsFollowedByTheRestOfTheInterval) {
    InsResponderOptions opt;
    opt.delayEpochs = 40;
    EngineRig rig(100.0, opt);
    navigate(rig);
    rig.traj.sow += 0.003;  // one interval of 13 ms moves the samples off the grid
    rig.answer = false;
    bool seen = false;
    for (int k = 0; k < 200 && !seen; ++k) {
        const int before = rig.ins().antennas.count;
        rig.step();
        if (!rig.tr->update.newData) continue;
        seen = true;
        EXPECT_EQ(rig.tr->update.recordTime, std::round(rig.tr->update.recordTime));
        EXPECT_DOUBLE_EQ(rig.ins().mech.time, rig.ins().sample.time);
        EXPECT_GT(rig.ins().sample.time, rig.tr->update.recordTime);
        ASSERT_LT(before, rig.ins().antennas.capacity);
        ASSERT_EQ(rig.ins().antennas.count, before + 1);
        EXPECT_DOUBLE_EQ(rig.ins().antennas.entries[before].time, rig.ins().sample.time);
    }
    EXPECT_TRUE(seen);
}

// Missed epochs are interpolated: four and the real one for a gap of five
// intervals, nineteen 2.5 intervals apart for fifty with the limit 20; a limit
// of 0 (which the configuration loaders may set) processes the real sample alone.
TEST(InsEngine, InterpolatesMissedEpochs) {
    struct Case {
        int gap, limit;
        const char* trace;
    };
    const Case cases[] = {
        {5, 20, " 5 5 1.0 0.010 "},
        {50, 20, " 50 20 2.5 0.025 "},
        {5, 0, " 5 1 5.0 0.050 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap * 100 + c.limit);
        InsResponderOptions opt;
        opt.delayEpochs = 0;
        EngineRig rig(100.0, opt);
        rig.c().config.tuning.maxInterpolated = c.limit;
        navigate(rig);
        for (int k = 0; k < 20; ++k) rig.step();
        const int before = tracelevel(1);
        ConsoleCapture con;
        rig.index += c.gap - 1;
        rig.step();
        tracelevel(before);
        EXPECT_TRUE(con.has(c.trace)) << con.text();
        EXPECT_NEAR(rig.ins().mech.time, rig.traj.sow + (rig.index - 1) / rig.traj.rate, 1e-9);
        EXPECT_TRUE(std::isfinite(rig.ins().mech.pos[0]));
        EXPECT_LT(rig.posError(), 0.1);
    }
}

// Samples 3 ms after the hundredths; the first after a whole second missed, so
// the update's snapshot is taken on the interpolated epoch in its place (the
// update is mechanized to the whole second on the way); the correction comes
// three samples later and the
// catch-up re-runs from that snapshot, with the sample counter checked (a step
// of one over two intervals is a late stamp, put back one interval).  Every
// sample after the gap keeps its own time: none is taken for a late one.
TEST(InsEngine, ACatchUpFromAnInterpolatedSnapshotKeepsTheSamplesTimes) {
    InsResponderOptions opt;
    opt.delayEpochs = 3;
    EngineRig rig(100.0, opt);
    for (ImuModel* m : {&rig.c().config.imu, &rig.ins().imu, &rig.c().cache.catchUp.imu}) {
        m->timeOptions = 0x2;
        m->counterStep = 1;
        m->counterModulus = 65536;
    }
    navigate(rig);
    while (rig.index % 100 != 0) rig.step();
    const long whole = rig.index;
    ++rig.index;  // the first sample after the whole second is missed
    int snapshots = rig.c().cache.snapshots, reverts = 0;
    for (int k = 0; k < 60; ++k) {
        rig.step();
        reverts += rig.ins().reverted;
        const double own = static_cast<double>(rig.index - 1) / rig.traj.rate;
        EXPECT_NEAR(rig.ins().sample.time - rig.traj.sow, own, 1e-6) << "sample " << rig.index - 1 - whole;
    }
    EXPECT_GT(rig.c().cache.snapshots, snapshots) << "no snapshot after the gap";
    EXPECT_GT(reverts, 0) << "no catch-up";
}

// A correction 300 epochs late with cache mode 20: the catch-up re-runs at most
// 21 epochs per IMU epoch and replaces the live instance in the 15th.
TEST(InsEngine, CatchUpOfALateCorrection) {
    InsResponderOptions opt;
    opt.delayEpochs = 0;
    EngineRig rig(100.0, opt);
    for (double& p : rig.c().config.period.update) p = 5.0;
    navigate(rig);
    rig.mainApp.options().withholdCorrections = true;
    // Wait for a snapshot.
    for (int k = 0; k < 600 && !rig.tr->update.newData; ++k) {
        rig.answer = false;
        rig.step();
    }
    ASSERT_TRUE(rig.tr->update.newData);
    const IgtUpdateRecord update = rig.tr->update;
    rig.tr->update.newData = 0;
    for (int k = 0; k < 400 && rig.c().cache.held < 299; ++k) rig.step();
    ASSERT_EQ(rig.c().cache.held, 299)
        << int(rig.c().cache.active) << " " << rig.c().cache.snapshots << " " << rig.c().cache.pushed << " "
        << rig.ins().mech.time << " " << update.recordTime;
    IgtCorrectionRecord corr;
    ASSERT_TRUE(rig.mainApp.makeCorrection(update, &corr));
    rig.tr->correction = corr;
    rig.tr->correction.newData = 1;
    int epochs = 0;
    int held = rig.c().cache.held;
    do {
        rig.step();
        ++epochs;
        const int now = rig.c().cache.held;
        EXPECT_LE(held + 1 - now, 21);
        held = now;
    } while (rig.c().cache.active && epochs < 100);
    EXPECT_EQ(epochs, 15);
    EXPECT_EQ(rig.c().cache.revert, 0);
    EXPECT_DOUBLE_EQ(rig.ins().signal.signalTime, update.recordTime);
    EXPECT_LT(rig.posError(), 0.1);
}

// Cache mode 0: corrections act on the live instance and the smoothing record
// holds the jump.
TEST(InsEngine, WithoutTheCacheTheResultIsSmoothed) {
    InsResponderOptions opt;
    opt.delayEpochs = 0;
    EngineRig rig(100.0, opt, 0);
    rig.c().config.process.smoothMode = 2;
    rig.c().config.process.smoothKinds = 7;
    rig.accBias[0] = 0.05;
    navigate(rig);
    double jump = 0;
    int smoothed = 0;
    for (int k = 0; k < 500; ++k) {
        rig.step();
        const ins_result& r = rig.c().result;
        if (r.smoothFlags & 1) {
            ++smoothed;
            jump =
                std::max(jump, std::fabs(r.jumpPos[0]) + std::fabs(r.jumpPos[1]) + std::fabs(r.jumpPos[2]));
        }
    }
    EXPECT_GE(smoothed, 4);
    EXPECT_GT(jump, 1e-4);
    EXPECT_EQ(rig.c().cache.snapshots, 0);
    EXPECT_LT(rig.posError(), 0.1);
}

// Records from MainApp that do not fit: dropped with their traces.
TEST(InsEngine, BadRecordsFromMainApp) {
    InsResponderOptions opt;
    opt.delayEpochs = 0;
    EngineRig rig(100.0, opt);
    navigate(rig);
    rig.mainApp.options().withholdCorrections = true;
    auto nextUpdate = [&] {
        rig.answer = false;
        for (int k = 0; k < 200 && !rig.tr->update.newData; ++k) rig.step();
        IgtUpdateRecord u = rig.tr->update;
        rig.tr->update.newData = 0;
        return u;
    };
    auto initFor = [&](const IgtUpdateRecord& u, int kind, double dt) {
        IgtInitRecord r{};
        r.filterTime = r.restartTime = u.recordTime + dt;
        r.kind = kind;
        r.id = 99;
        InsTruthSample t;
        rig.truthAt(u.recordTime, &t);
        std::memcpy(r.att, t.C, sizeof r.att);
        std::memcpy(r.pos, t.pos, sizeof r.pos);
        std::memcpy(r.vel, t.vel, sizeof r.vel);
        rig.tr->init = r;
        rig.tr->init.newData = 1;
    };
    const int before = tracelevel(2);
    {
        ConsoleCapture con;
        const IgtUpdateRecord u = nextUpdate();
        initFor(u, 3, 2e-9);
        rig.step();
        EXPECT_TRUE(con.has("Warning - Signal: Different Init Time")) << con.text();
        EXPECT_EQ(rig.c().cache.revert, 0);
    }
    {
        ConsoleCapture con;
        const IgtUpdateRecord u = nextUpdate();
        initFor(u, 3, 0.5e-9);
        rig.step();
        EXPECT_TRUE(con.has(" 3 000000 0000\n")) << con.text();  // Process Init with kind 3
        EXPECT_EQ(rig.c().cache.catchUp.signal.initId, 99);
    }
    for (int kind : {0, 7}) {
        ConsoleCapture con;
        const IgtUpdateRecord u = nextUpdate();
        const double pos0 = rig.c().cache.catchUp.mech.pos[0];
        initFor(u, kind, 0);
        rig.tr->init.pos[0] += 100.0;
        rig.step();
        EXPECT_TRUE(con.has("Process Init:")) << con.text();
        EXPECT_EQ(rig.c().cache.revert, 0);
        EXPECT_EQ(rig.ins().procState, 4);
        EXPECT_LT(std::fabs(rig.c().cache.catchUp.mech.pos[0] - pos0), 1.0);
    }
    {
        ConsoleCapture con;
        const IgtUpdateRecord u = nextUpdate();
        IgtCorrectionRecord c;
        ASSERT_TRUE(rig.mainApp.makeCorrection(u, &c));
        c.corrGroups = 0;
        rig.tr->correction = c;
        rig.tr->correction.newData = 1;
        rig.step();
        EXPECT_TRUE(con.has("Receive Correct Signal")) << con.text();
        EXPECT_EQ(rig.c().cache.catchUp.signal.appliedThisEpoch, 0);  // dropped (level-2 trace)
        EXPECT_EQ(rig.c().cache.revert, 0);
    }
    {
        // A correction for an older update time sets no revert.
        ConsoleCapture con;
        const IgtUpdateRecord old = nextUpdate();
        nextUpdate();
        IgtCorrectionRecord c;
        ASSERT_TRUE(rig.mainApp.makeCorrection(old, &c));
        rig.tr->correction = c;
        rig.tr->correction.newData = 1;
        rig.step();
        EXPECT_TRUE(con.has("Warning - Signal: Different Correct Time")) << con.text();
        EXPECT_EQ(rig.c().cache.revert, 0);
    }
    {
        // No reply: a lost correction at the next snapshot; nothing waits.
        ConsoleCapture con;
        const int lost = rig.c().cache.lost;
        nextUpdate();
        nextUpdate();
        EXPECT_GE(rig.c().cache.lost, lost + 1);
        EXPECT_TRUE(con.has("Warning - Feedback: Lost Correction for INS")) << con.text();
    }
    tracelevel(before);
}

// More than 500 epochs between a snapshot and its correction: the catch-up is
// given up (nothing copied back, a lost correction counted).
TEST(InsEngine, OverflowedCacheIsGivenUp) {
    InsResponderOptions opt;
    opt.delayEpochs = 0;
    EngineRig rig(100.0, opt);
    for (double& p : rig.c().config.period.update) p = 10.0;
    navigate(rig);
    rig.mainApp.options().withholdCorrections = true;
    rig.answer = false;
    for (int k = 0; k < 1200 && !rig.tr->update.newData; ++k) rig.step();
    ASSERT_TRUE(rig.tr->update.newData);
    const IgtUpdateRecord update = rig.tr->update;
    rig.tr->update.newData = 0;
    for (int k = 0; k < 520; ++k) rig.step();
    // The ring is full and overwrites its oldest entries; the count keeps counting.
    EXPECT_EQ(rig.c().cache.held, 520);
    EXPECT_EQ((rig.c().cache.writeIndex + 1) % 500, rig.c().cache.readIndex);
    IgtCorrectionRecord corr;
    ASSERT_TRUE(rig.mainApp.makeCorrection(update, &corr));
    rig.tr->correction = corr;
    rig.tr->correction.newData = 1;
    const int lost = rig.c().cache.lost;
    const double mech = rig.ins().mech.time;
    rig.step();
    EXPECT_EQ(rig.c().cache.active, 0);
    EXPECT_EQ(rig.c().cache.revert, 0);
    EXPECT_EQ(rig.c().cache.lost, lost + 1);
    EXPECT_GT(rig.ins().mech.time, mech);
    EXPECT_LT(rig.ins().signal.signalTime, update.recordTime);  // nothing copied back
}

TEST(InsEngine, ResetHandshake) {
    InsResponderOptions opt;
    opt.delayEpochs = 1;
    EngineRig rig(100.0, opt);
    navigate(rig);
    const ins_config cfg = rig.c().config;
    // MainApp's request: re-initialised at the next epoch, configuration unchanged.
    rig.mainApp.requestReset();
    rig.step();
    EXPECT_EQ(rig.tr->reset.resetCount, 1);
    EXPECT_EQ(rig.tr->reset.request, 0);
    EXPECT_EQ(rig.ins().procState, 0);
    EXPECT_EQ(std::memcmp(&cfg, &rig.c().config, sizeof cfg), 0);
    EXPECT_EQ(rig.c().cache.snapshots, 0);
    navigate(rig);  // aligns again
    // The engine's own request (state -1) triggers and carries it out.
    rig.ins().procState = -1;
    rig.step();
    EXPECT_EQ(rig.tr->reset.resetCount, 2);
    EXPECT_EQ(rig.tr->reset.engineRequest[0], 1);
    EXPECT_EQ(rig.tr->reset.engineRequest[1], 1);
    EXPECT_EQ(rig.ins().procState, 0);
}

TEST(InsEngine, ProcessingOffOnlyPreparesSamples) {
    EngineRig rig(100.0);
    for (int k = 0; k < 300; ++k) rig.step(0);
    EXPECT_EQ(rig.ins().sample.prepared, 1);
    const igt_transfer zero{};
    EXPECT_EQ(std::memcmp(rig.tr.get(), &zero, sizeof zero), 0);
    rig.step(1);
    EXPECT_EQ(rig.tr->reset.flags & 1u, 1u);
    EXPECT_EQ(rig.tr->reset.refWeek, rig.traj.week);
}

TEST(InsEngine, StartUpAndTransferInit) {
    EngineRig rig(100.0);
    const nav_context& c = rig.c();
    EXPECT_EQ(c.cache.capacity, 500);
    EXPECT_EQ(c.cache.active, 0);
    EXPECT_EQ(c.ins.antennas.capacity, 500);
    EXPECT_EQ(c.ins.signal.initId, -1);
    EXPECT_EQ(c.ins.procState, 0);
    EXPECT_EQ(c.ins.predictedUpdate, -1.0);
    igt_transfer t{};
    t.align.newData = t.init.newData = t.propagate.newData = t.update.newData = t.correction.newData = 1;
    t.reset.resetCount = 5;
    igt_transfer_init(&t);
    EXPECT_EQ(
        t.align.newData + t.init.newData + t.propagate.newData + t.update.newData + t.correction.newData, 0);
    EXPECT_EQ(t.reset.resetCount, 5);
}

// The responder's options as the engine sees them over 20 s.
// The ENU state word of an init or correction record reaches the signal block
// only with the ENU-offset assist on; with it off the record's word is cleared.
TEST(InsEngine, EnuStateWordFollowsItsAssistFlag) {
    for (uint32_t flags : {ASSIST_ENU_OFFSET, 0u}) {
        SCOPED_TRACE(flags);
        const bool on = flags != 0;
        auto init = std::make_unique<IgtInitRecord>();
        auto corr = std::make_unique<IgtCorrectionRecord>();
        auto signal = std::make_unique<SignalBlock>();
        init->newData = 1;
        init->kind = 1;
        init->enuState = 5;
        signal->enuState = 9;
        transfer_init_receive(init.get(), signal.get(), flags);
        EXPECT_EQ(init->enuState, on ? 5 : 0);
        EXPECT_EQ(signal->enuState, on ? 5 : 9);
        corr->newData = 1;
        corr->enuState = 6;
        signal->enuState = 9;
        transfer_corr_receive(corr.get(), signal.get(), flags, nullptr);
        EXPECT_EQ(corr->enuState, on ? 6 : 0);
        EXPECT_EQ(signal->enuState, on ? 6 : 9);
    }
}

TEST(InsEngine, ResponderOptions) {
    struct Case {
        const char* name;
        void (*set)(InsResponderOptions&);
        int state;             // process state at the end
        int lostMin, lostMax;  // lost corrections counted
    };
    const Case cases[] = {
        {"answers", [](InsResponderOptions&) {}, 4, 0, 0},
        {"echoed times 2e-9 s off: every init dropped", [](InsResponderOptions& o) { o.timeOffset = 2e-9; },
         0, 0, 0},
        {"init kind 1 always: never navigating", [](InsResponderOptions& o) { o.initKind = 1; }, 1, 0, 25},
        // Received (their times reach the live instance), not applied.
        {"groups 0: corrections dropped", [](InsResponderOptions& o) { o.groups = 0; }, 4, 0, 0},
        {"every third reply dropped", [](InsResponderOptions& o) { o.dropEvery = 3; }, 4, 5, 7},
        {"never", [](InsResponderOptions& o) { o.delayEpochs = -1; }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsResponderOptions opt;
        opt.delayEpochs = 40;
        c.set(opt);
        EngineRig rig(100.0, opt);
        runSequence(rig, 20.0);
        EXPECT_EQ(rig.ins().procState, c.state);
        EXPECT_GE(rig.c().cache.lost, c.lostMin);
        EXPECT_LE(rig.c().cache.lost, c.lostMax);
    }
}

TEST(InsEngine, CodeMaps) {
    const int profile[][2] = {{0, 0}, {1, 1}, {6, 6}, {7, 33}, {8, 34}, {9, 101}, {10, -1}, {-1, -1}};
    for (auto& p : profile) EXPECT_EQ(ins_eprofile2InsProfile(p[0]), p[1]) << p[0];
    const int back[][2] = {{1, 1}, {6, 6}, {33, 7}, {34, 8}, {101, 9}, {0, 0}, {7, 0}, {32, 0}};
    for (auto& p : back) EXPECT_EQ(ins_InsProfile2eprofile(p[0]), p[1]) << p[0];
    const int calib[][2] = {{1, 0}, {8, 1}, {0, 2}, {11, 2}};
    for (auto& p : calib) EXPECT_EQ(ins_InsCalib2eCalib(p[0]), p[1]) << p[0];
    const int ecal[][2] = {{0, 1}, {1, 8}, {2, 11}, {-1, 11}};
    for (auto& p : ecal) EXPECT_EQ(ins_eCalib2InsCalib(p[0]), p[1]) << p[0];
}

}  // namespace
