// The least MainApp's INS filter must answer: the responder takes the engine's
// align, update and propagate records out of igt_transfer (shared channel 2)
// and writes init and correction records back from a truth it is given.
//
// Deviations: attitude, velocity and position (triples 1-3) are the root mean
// square of the INS-minus-truth differences of the last 20 corrections (floors of
// 1e-5 rad, 1 mm/s, 1 mm): how far the INS drifts from the truth between two of
// its corrections.  An init, before any correction, gives the floors.
//
// Align -> init (kind 1 while the align's state is 0, kind 3 when it is 1) at
// the align's predicted update time; update -> correction of position,
// velocity and (by default) attitude at the update's time: INS minus truth
// through the filter state index map.  Propagate records are only taken.
//
// One responder is used by one thread.  Every access to the record holds named
// mutex 2 when the link is open (in-process tests run without it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "ipc/ins_records.h"

struct InsTruthSample {
    double pos[3], vel[3];  // ECEF
    double C[9];            // body to ECEF, row-major
};
// The truth at an engine time; false when there is none.
using InsTruthFn = std::function<bool(double time, InsTruthSample* out)>;

struct InsResponderOptions {
    int delayEpochs = 0;               // IMU epochs from taking a record to writing its reply; -1 never
    double timeOffset = 0.0;           // added to every echoed time
    int initKind = 0;                  // 0: 1 or 3 by the align's state; else always this kind
    int groups = 0x0B;                 // correction groups (0x03 without attitude)
    int dropEvery = 0;                 // every n-th correction is not written (0: none)
    bool withholdCorrections = false;  // take updates but never answer them
    uint32_t filterOptions = 0x7FF;    // for the state index map
};

struct InsResponderCounts {
    int aligns = 0, updates = 0, propagates = 0, inits = 0, corrections = 0, dropped = 0;
    int updatesWithAlign = 0;
};

class InsResponder {
  public:
    InsResponder(igt_transfer* transfer, InsTruthFn truth, const InsResponderOptions& options);
    // Takes the records whose new-data byte is set; returns their count.
    int poll();
    // One IMU epoch passed: replies that fall due are written.
    void epoch();
    // The init answering an align record, the correction answering an update
    // record (false without truth at its time).
    bool makeInit(const IgtAlignRecord& align, IgtInitRecord* out);
    bool makeCorrection(const IgtUpdateRecord& update, IgtCorrectionRecord* out);
    // Asks the engine to reset (reset request word 1).
    void requestReset();
    const InsResponderCounts& counts() const { return counts_; }
    InsResponderOptions& options() { return opt_; }
    // The last update record taken (for checks).
    const IgtUpdateRecord& lastUpdate() const { return lastUpdate_; }
    const IgtAlignRecord& lastAlign() const { return lastAlign_; }

  private:
    struct Pending {
        long due;
        bool isInit;
        IgtInitRecord init;
        IgtCorrectionRecord corr;
    };
    void answerAlign(const IgtAlignRecord& a);
    void answerUpdate(const IgtUpdateRecord& u);
    void flush();
    void fillDeviations(double (*sd)[3]) const;
    void noteError(const double* pos, const double* vel, const double* att);
    static constexpr size_t kErrorWindow = 20;

    igt_transfer* tr_;
    InsTruthFn truth_;
    InsResponderOptions opt_;
    InsResponderCounts counts_;
    int32_t ix_[INS_STATE_MAX];
    int32_t nextId_ = 1;
    long epoch_ = 0;
    std::deque<Pending> pending_;
    IgtUpdateRecord lastUpdate_{};
    IgtAlignRecord lastAlign_{};
    std::deque<std::array<std::array<double, 3>, 3>> errors_;  // squared, per group and axis
    double errorSum_[3][3] = {};
};
