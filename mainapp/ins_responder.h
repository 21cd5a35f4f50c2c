// The least MainApp's INS filter must answer: the responder takes the engine's
// align, update and propagate records out of igt_transfer (shared channel 2)
// and writes init and correction records back from a truth it is given.
//
// Deviations: attitude, velocity and position, in ECEF (triples 1-3) and in
// east, north, up (triples 4-6), are the INS-minus-truth difference each answer
// measures, per axis, smoothed over a short memory (the mean of the squares
// weighted by half for the newest, a quarter for the one before, ...; floors of
// 1e-5 rad, 1 mm/s, 1 mm).  An init gives the floors.  Triples 7-11 (the growth
// between answers) are 0, triples 12 and 13 1e-5 and 1e-3.
//
// Align -> init (kind 1 while the align's state is 0, kind 3 when it is 1) at
// the align's predicted update time; update -> correction of position,
// velocity and (by default) attitude at the update's time: INS minus truth
// through the filter state index map.  Propagate records are only taken.
//
// GNSS gate (option gnssGated): an update is corrected only when the GNSS
// solution of its epoch was computed (noteGnss) and GNSS is not ignored
// (setIgnoreGnss).  Otherwise its answer carries no correction (no update kinds,
// no groups, status word 72 not 2) and only the measured deviations: the INS
// runs free and its status follows them.  An update waits up to 0.8 s for the
// verdict of its epoch, then counts as one without GNSS.
//
// One responder is used by one thread.  Every access to the record holds named
// mutex 2 when the link is open (in-process tests run without it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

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
    bool gnssGated = false;            // correct only at epochs with a computed GNSS solution
    uint32_t filterOptions = 0x7FF;    // for the state index map
};

struct InsResponderCounts {
    int aligns = 0, updates = 0, propagates = 0, inits = 0, corrections = 0, dropped = 0;
    int updatesWithAlign = 0;
    int freeRunning = 0;  // updates answered without a correction (no GNSS at their epoch)
};

class InsResponder {
  public:
    InsResponder(igt_transfer* transfer, InsTruthFn truth, const InsResponderOptions& options);
    // Takes the records whose new-data byte is set; returns their count.
    int poll();
    // One IMU epoch passed: replies that fall due are written.
    void epoch();
    // The GNSS solution of the epoch at sow (GPS seconds of week) was computed, or not.
    void noteGnss(double sow, bool computed);
    // INSIGNOREGNSS: while on, no update is corrected.
    void setIgnoreGnss(bool on);
    // The init answering an align record, the correction answering an update
    // record (false without truth at its time).
    bool makeInit(const IgtAlignRecord& align, IgtInitRecord* out);
    // Without GNSS the correction carries the measured deviations only.
    bool makeCorrection(const IgtUpdateRecord& update, IgtCorrectionRecord* out, bool withGnss = true);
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
    struct Waiting {
        IgtUpdateRecord update;
        std::chrono::steady_clock::time_point taken;
    };
    struct GnssEpoch {
        double sow;
        bool computed;
    };
    void answerUpdate(const IgtUpdateRecord& u);
    void answerWaiting();
    void queueCorrection(const IgtUpdateRecord& u, bool withGnss);
    int gnssAt(double t) const;
    void flush();
    void fillDeviations(double (*sd)[3]) const;
    void noteError(const double* truthPos, const double* pos, const double* vel, const double* att);
    static constexpr size_t kGnssKept = 16;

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
    // Smoothed squared differences: attitude, velocity, position in ECEF, then in ENU.
    double meanSquare_[6][3] = {};
    bool measured_ = false;
    std::optional<Waiting> waiting_;  // the update awaiting its epoch's GNSS verdict
    std::deque<GnssEpoch> gnss_;      // the latest GNSS epochs, oldest first
    bool ignoreGnss_ = false;
};
