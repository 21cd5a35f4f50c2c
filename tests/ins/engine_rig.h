// Test rig for the INS engine core: a navigation context made as start-up
// makes it (unit-scale IMU model at the rate, time mode 2), a transfer record
// of its own (no link open: the engine and the responder go unguarded), the
// generator's circle as truth and the in-process MainApp responder.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_engine.h"
#include "mainapp/ins_responder.h"
#include "sim/imu_gen.h"

struct ContextFree {
    void operator()(nav_context* c) const { nav_proc_deinit_ins(c); }
};

inline ImuGenTrajectory engineCircle(double rate) {
    ImuGenTrajectory tr;
    tr.motion = ImuGenMotion::Circle;
    tr.lat = 45.0;
    tr.lon = 10.0;
    tr.height = 50.0;
    tr.rate = rate;
    tr.heading = 30.0;
    tr.speed = 10.0;
    tr.radius = 100.0;
    tr.week = 2300;
    tr.sow = 100000.0;
    return tr;
}

inline ins_config engineConfig(double rate, int cacheMode = 20) {
    ins_config cfg{};
    DeviceInfo hdr{};
    hardware_etype2info(10, &hdr, 2);
    igt_ins_config(&cfg, 0, &hdr);
    ImuModel& m = cfg.imu;
    std::memset(&m, 0, sizeof m);
    m.rate = rate;
    m.interval = 1.0 / rate;
    m.gyroScale = m.accScale = 1.0;
    m.axes[0] = 0;
    m.axes[1] = 1;
    m.axes[2] = 2;
    for (double& a : cfg.vehicle.rbvDevice) a = 0.0;
    cfg.process.cacheMode = cacheMode;
    cfg.process.enabledKinds = UPT_POS | UPT_VEL;
    cfg.process.assistFlags = 0;
    cfg.process.insOn = 0;
    return cfg;
}

struct EngineRig {
    ImuGenTrajectory traj;
    ins_config cfg;
    std::unique_ptr<nav_context, ContextFree> ctx;
    std::unique_ptr<igt_transfer> tr = std::make_unique<igt_transfer>();
    InsResponder mainApp;
    double gyroBias[3] = {0, 0, 0}, accBias[3] = {0, 0, 0};
    long index = 0;
    bool answer = true;  // the responder polls and answers after each sample

    explicit EngineRig(double rate, const InsResponderOptions& opt = {}, int cacheMode = 20)
        : traj(engineCircle(rate)),
          cfg(engineConfig(rate, cacheMode)),
          ctx(nav_proc_init_ins(&cfg)),
          mainApp(
              tr.get(), [this](double t, InsTruthSample* out) { return truthAt(t, out); }, opt) {
        *tr = igt_transfer{};
        ctx->transfer = tr.get();
        igt_transfer_init(tr.get());
    }

    nav_context& c() { return *ctx; }
    ins_state& ins() { return ctx->ins; }

    bool truthAt(double t, InsTruthSample* out) const {
        const double k = (t - traj.sow) * traj.rate;
        const long i = std::lround(k);
        if (std::fabs(k - static_cast<double>(i)) > 1e-6) return false;
        ImuGenTruth g;
        imu_gen_truth(traj, i, &g);
        std::memcpy(out->pos, g.pos, sizeof g.pos);
        std::memcpy(out->vel, g.vel, sizeof g.vel);
        std::memcpy(out->C, g.C, sizeof g.C);
        return true;
    }

    ImuGenTruth truth(long i) const {
        ImuGenTruth g;
        imu_gen_truth(traj, i, &g);
        return g;
    }

    // One sample through the engine (start flag given), then MainApp's turn.
    void step(int startFlag = 1) {
        const ImuGenTruth g = truth(index++);
        double w[3], f[3];
        for (int i = 0; i < 3; ++i) {
            w[i] = g.gyro[i] + gyroBias[i];
            f[i] = g.force[i] + accBias[i];
        }
        nav_proc_ins(ctx.get(), g.week, w, g.sow, f, static_cast<int>(index), nullptr, startFlag);
        if (answer) {
            mainApp.poll();
            mainApp.epoch();
        }
    }

    // Position error of the live instance against the truth at its mechanization time.
    double posError() const {
        InsTruthSample t;
        if (!truthAt(ctx->ins.mech.time, &t)) return -1.0;
        const double* p = ctx->ins.mech.pos;
        return std::sqrt((p[0] - t.pos[0]) * (p[0] - t.pos[0]) + (p[1] - t.pos[1]) * (p[1] - t.pos[1]) +
                         (p[2] - t.pos[2]) * (p[2] - t.pos[2]));
    }
};
