// The INS engine's core: the records exchanged with MainApp's filter through
// igt_transfer (shared channel 2), update scheduling and epoch processing with
// the alignment epoch, the delayed-correction cache and its catch-up, and the
// per-sample driver with the start-up of the navigation context.
//
// Locking: nav_proc_ins holds nav_context::lock for its whole step; every
// other routine here runs inside that step (tIMUProcess) or on a context no
// other task sees yet.  Every access to igt_transfer in the shared block holds
// named mutex 2 ("/SEM_IMU").
// Nothing here allocates except nav_proc_init_ins.
#pragma once

#include <cstdint>

#include "ins/ins_context.h"

// ---- transfer records ----

// Holds named mutex 2 for one access to a record of igt_transfer that lies in
// the shared block; a record anywhere else (a test's own) is not shared and
// goes unguarded.
class IgtChannelLock {
  public:
    explicit IgtChannelLock(const void* record);
    ~IgtChannelLock();
    IgtChannelLock(const IgtChannelLock&) = delete;
    IgtChannelLock& operator=(const IgtChannelLock&) = delete;

  private:
    bool held_;
};

// Where a propagate record is announced.  Start-up registers the data path's
// sender; with none registered the engine sends signal 48 with value 2 itself.
using InsPropagateSink = void (*)();
void ins_set_propagate_sink(InsPropagateSink sink);
// Announces a propagate record through the registered sink.
void ins_send_propagate();

void igt_transfer_init(igt_transfer* transfer);
void transfer_align_send(IgtAlignRecord* align, ins_state* ins);
void transfer_prgt_send(IgtPropagateRecord* propagate, ins_state* ins);
void transfer_upt_send(IgtUpdateRecord* update, ins_state* ins);
void transfer_init_receive(IgtInitRecord* init, SignalBlock* signal, uint32_t assistFlags);
void transfer_corr_receive(IgtCorrectionRecord* corr, SignalBlock* signal, uint32_t assistFlags,
                           ClockBiasRecord* clock);
void ins_upt_corr(ins_state* ins);
void ins_update_cx_age(uint32_t mask);
uint32_t ins_update_vz_age(uint32_t mask);

// ---- update scheduling, epoch processing and alignment ----

void ins_proc_epoch(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer);
void ins_proc_upt(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer);
void ins_proc_mech(ins_state* ins, nav_context* context, igt_transfer* transfer);
void ins_proc_reckon(ins_state* ins, nav_context* context, igt_transfer* transfer);
void ins_reckon_routine(ins_state* ins, nav_context* context, igt_transfer* transfer);
void ins_reckon_remedy(ins_state* ins, nav_context* context);
void ins_proc_upt_remedy(ins_state* ins, nav_context* context);
void ins_proc_interp(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer);
// Returns the position-due count (0 or 1).
int ins_predict_obs(ins_state* ins, nav_context* context, double offset);
// One kind's prediction: 1 when the kind fell due (its bits added to *mask).
int ins_predict_obs_time(uint32_t* mask, double* kindTime, double* predicted, uint32_t bits, double t,
                         double period, double dt, const ProcessConfig* process, ClockBiasRecord* clock);
void ins_proc_align(ins_state* ins, nav_context* context, IgtAlignRecord* align);
void ins_align_aver(ins_state* ins, int restart, int direction);

// ---- delayed-correction cache ----

void cache_imu_push(ImuEpochCache* cache, const ImuEpoch* sample);
void cache_imu_pop(ImuEpochCache* cache, ImuEpoch* sample);
void cache_imu_start(ImuEpochCache* cache);
void cache_imu_end(ImuEpochCache* cache);
void ins_cache_start(ins_state* ins, ImuEpochCache* cache);
void cache_ins_store(ImuEpochCache* cache, const ins_state* ins);
int cache_ins_revert(ImuEpochCache* cache, double time);
void cache_ins_restore(ImuEpochCache* cache, ins_state* ins);
void ins_cache_restore(ins_state* ins, ImuEpochCache* cache, nav_context* context, igt_transfer* transfer);
void ins_cache_end(ImuEpochCache* cache);
void cache_result_smooth(ResultSmoothing* smoothing, const MechState* mech, int enabled, int after);
void cache_ant_push(AntennaRing* ring, const nav_context* context, const MechState* mech, int restart);
// The listed parts of one instance copied into another (withSignal: the
// received-signal block too, as the copy back does).
void ins_copy_parts(ins_state* to, const ins_state* from, int withSignal);

// ---- start-up and per-sample driver ----

nav_context* nav_proc_init_ins(const ins_config* config);
void nav_proc_deinit_ins(nav_context* context);
void igt_ins_init(nav_context* context);
void nav_ins_init(ins_state* ins, nav_context* context);
void nav_cache_init(ImuEpochCache* cache, const ins_state* ins, int direction);
void imu_error_reset(ImuErrors* errors);
void nav_result_init(ins_result* result, nav_context* context);
void ins_assist_selfcheck_reset(AssistBlock* assist, double time);
void nav_rbv_init(int32_t* word);
// Returns 0 (-1 for a null context).
int nav_proc_ins(nav_context* context, int week, const double* gyro, double sow, const double* acc,
                 int counter, void* unused, int startFlag);
void nav_ins_epoch(nav_context* context);
int ins_eprofile2InsProfile(int index);
int ins_InsProfile2eprofile(int code);
int ins_InsCalib2eCalib(int state);
int ins_eCalib2InsCalib(int code);
void ins_signal_init(ins_state* ins, ImuEpochCache* cache, ResultSmoothing* smoothing, nav_context* context);
void ins_signal_init_mech(ins_state* ins, ImuEpochCache* cache, nav_context* context);
void ins_signal_corr(ins_state* ins, ImuEpochCache* cache, ResultSmoothing* smoothing, nav_context* context);
