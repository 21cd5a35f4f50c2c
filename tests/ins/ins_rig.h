// Test rig for the INS intake, mechanization and motion filters: a running
// configuration with its derived fields, an instance initialised as the INS
// start-up does it, and whole epochs run in the engine's order (intake, then
// gravity and the mechanization step, then the straight-motion, kinetic,
// heave and odometer filters).
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_dmi.h"
#include "ins/ins_heave.h"
#include "ins/ins_imu.h"
#include "ins/ins_kinetic.h"
#include "ins/ins_mech.h"
#include "sim/imu_gen.h"

struct InsRig {
    ins_config cfg{};
    std::unique_ptr<ins_state> owner = std::make_unique<ins_state>();
    ins_state& ins = *owner;

    // IMU type 0 gives a model of unit scales (rates, axes as they come) at the rate.
    explicit InsRig(int imuType = 0, double rate = 100.0, int direction = 0, int timeMode = 0) {
        DeviceInfo hdr{};
        hardware_etype2info(imuType ? imuType : 10, &hdr, 2);
        igt_ins_config(&cfg, imuType, &hdr);
        if (!imuType) unitModel(rate);
        cfg.process.direction = static_cast<uint8_t>(direction);
        cfg.process.timeMode = timeMode;
        cfg.process.insOn = 1;
        derive();
        init();
    }

    void unitModel(double rate) {
        ImuModel& m = cfg.imu;
        std::memset(&m, 0, sizeof m);
        m.id = 0;
        m.rate = rate;
        m.interval = 1.0 / rate;
        m.gyroScale = m.accScale = 1.0;
        m.axes[0] = 0;
        m.axes[1] = 1;
        m.axes[2] = 2;
    }

    void derive() {
        igt_config_init_vehicle(&cfg.vehicle);
        igt_config_init_lever_arm(&cfg.arms, &cfg.vehicle);
        igt_config_init_process(&cfg.process, cfg.arms.flags);
    }

    // The instance as the INS start-up leaves it.
    void init() {
        std::memset(&ins, 0, sizeof ins);
        const int dir = cfg.process.direction;
        const double ti = time_init(dir);
        ins.imu = cfg.imu;
        if (ins.imu.gyroIncrement) ins.imu.gyroScale *= ins.imu.rate;
        if (ins.imu.accIncrement) ins.imu.accScale *= ins.imu.rate;
        ImuEpoch& ep = ins.sample;
        ep.time = ep.prevTime = ep.inputTime = ep.savedTime = ti;
        ep.dt = cfg.imu.interval;
        ep.flags = IMU_FLAG_NEW;
        ins_imu_move_aver(&ins, dir, 1);
        ins_motion_filter(&ins, dir, 1);
        ins_straight_motion(&ins, &cfg, 1);
        ins_kinetic_move_aver(&ins, &cfg, 1);
        ins_heave_filter(&ins, &cfg, 1);
        ins_dmi_filter_proc(&ins, &cfg, -1);
        ins.mech.time = ins.mech.prevTime = ti;
        ins.lastUpdateTime = ti;
        ins.lastUpdateStatus = 0;
        ins.odoScale = 1.0;
    }

    int dir() const { return cfg.process.direction; }

    void feed(int week, double sow, const double* gyro, const double* acc, int counter = 0, int error = 0) {
        input_imu_meas(&ins, &cfg, week, gyro, sow, acc, counter, error, 0);
    }
    void feed(const ImuGenTruth& t, int counter = 0) { feed(t.week, t.sow, t.gyro, t.force, counter); }
    void feed(const ImuGenRaw& r) {
        input_imu_meas(&ins, &cfg, r.week, r.gyro, r.sow, r.acc, r.counter, r.errorCode, 0);
    }

    // The alignment's start: the truth written into the mechanization block and
    // the integration restarted there (the current sample must be its epoch).
    void start(const ImuGenTruth& t) {
        feed(t);
        ins_imu_proc(&ins, &cfg);
        std::memcpy(ins.mech.att, t.C, sizeof t.C);
        std::memcpy(ins.mech.pos, t.pos, sizeof t.pos);
        std::memcpy(ins.mech.vel, t.vel, sizeof t.vel);
        ins_mech_upt_g(&ins.mech);
        ins_mech_epoch(&ins, dir(), 0);
        ins.procState = INS_PROC_NAVIGATING;
    }

    // One epoch of the navigating engine for the stored sample; dmiMode 1
    // closes the odometer interval.  False when the epoch was not propagated.
    bool epoch(int dmiMode = 0) {
        ins_imu_proc(&ins, &cfg);
        const uint32_t f = ins.sample.flags;
        if (f != 0 && f != IMU_FLAG_SMALL_INTERVAL) return false;
        if (time_diff(dir(), ins.sample.time, ins.mech.time) <= 1e-9) return false;
        ins_mech_upt_g(&ins.mech);
        ins_mech_epoch(&ins, dir(), 1);
        ins_straight_motion(&ins, &cfg, 0);
        ins_kinetic_move_aver(&ins, &cfg, 0);
        ins_heave_filter(&ins, &cfg, 0);
        ins_dmi_filter_proc(&ins, &cfg, dmiMode);
        return true;
    }
};

inline double dist3(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}
