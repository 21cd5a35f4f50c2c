// The least MainApp's INS filter must answer: the responder takes the engine's
// align, update and propagate records out of igt_transfer (shared channel 2)
// and writes init and correction records back from a truth it is given.
//
// Deviations: attitude, velocity and position, in ECEF (triples 1-3) and in
// east, north, up (triples 4-6), per axis, never below the floors (1e-5 rad,
// 1 mm/s, 1 mm).  They stand for the INS's error from the answer on:
//   - an answer without GNSS (the INS runs free): the INS-minus-truth difference
//     it measured, which is the error itself;
//   - a correction with GNSS puts the INS on the truth, so what follows is the
//     drift of one answer interval: between two corrections with GNSS the
//     difference measured is that drift, smoothed over a short memory (the mean
//     of the squares weighted by half for the newest, a quarter for the one
//     before, ...); at the first correction after an init or an outage the mean
//     restarts at the drift of one interval the IMU's set errors give (the
//     difference measured then is the outage's error, which the correction
//     just removed).
// Triples 7-11 carry the growth the engine adds between answers (it adds
// |0.5 * dt / interval * triple k+6| to triple k): the set gyroscope bias for
// attitude, the set accelerometer bias for velocity, the velocity deviation for
// the ECEF position.  Triple 12 (the east-north-up position's growth) stays at
// 1e-5 and triple 13 at 1e-3: the engine's status machine reads them as
// limits.  An init gives the floors.
//
// Saved alignment: at each correction with GNSS of a known week the responder
// makes the saved alignment record (ipc/ins_records.h InsSavedAlign) of the
// truth it put the INS on, with the set biases as its bias estimate, and, with
// keepSavedAlign, writes it to the configuration copy (ProcSHM_UpdateSavedAlign).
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
    // The IMU's set errors (body axes): the growth of the deviations between answers.
    double gyroBias[3] = {0, 0, 0};  // rad/s
    double accBias[3] = {0, 0, 0};   // m/s^2
    bool keepSavedAlign = false;     // write the saved alignment to the configuration copy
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
    // The GNSS solution of the epoch at sow (GPS seconds of week, of the week
    // when known) was computed, or not.
    void noteGnss(double sow, bool computed, int week = 0);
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
    // The saved alignment made last (weekAtt 0: none yet).
    const InsSavedAlign& savedAlign() const { return savedAlign_; }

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
    void noteError(const InsTruthSample& truth, const double* pos, const double* vel, const double* att,
                   double time, bool withGnss);
    void saveAlignment(const InsTruthSample& truth, double time);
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
    // Squared deviations: attitude, velocity, position in ECEF, then in ENU.
    double meanSquare_[6][3] = {};
    bool measured_ = false;
    bool steady_ = true;     // the last answer was an init or a correction with GNSS
    double lastAnswer_ = 0;  // time of the last answer (0: none)
    double interval_ = 1.0;  // s between the last two answers
    // Growth per second: attitude and velocity in ECEF and in ENU, ECEF position.
    double growth_[5][3] = {};
    int week_ = 0;  // GPS week of the latest GNSS epoch noted
    InsSavedAlign savedAlign_{};
    std::optional<Waiting> waiting_;  // the update awaiting its epoch's GNSS verdict
    std::deque<GnssEpoch> gnss_;      // the latest GNSS epochs, oldest first
    bool ignoreGnss_ = false;
};
