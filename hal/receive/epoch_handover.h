// tOBS, the observation task: turns each epoch queued by tFPGA (data queue 1001)
// into observations in the master's and the slave's raw decoder states, runs the
// slave alignment steps of this task and the navigation-time verification,
// corrects the observations under the receiver-state lock, hands the ObsEpoch to
// MainApp (shared channel 0, signal 48/0) and, while a port transmits raw data,
// queues the merged raw block for the output task (data queue 1000, signal 49/1000).
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "hal/receive/epoch_intake.h"
#include "source/baseband_records.h"

struct HalState;
struct RawState;
struct RcvSettings;
struct Solution;

// Body of tOBS; 0 when the run flag falls, at once when no baseband stream is open.
int ProcRcv_OBS_Thread(HalState* hal);
// tOBS's fixed buffers.
struct ObsTaskBuffers {
    RawObsEpoch epoch;  // the popped record
    ObsBlock slave;     // the slave block as this task completes its header
    ObsBlock merged;    // the merged raw block
};
// Decodes, aligns, corrects and hands over one queued epoch (steps 1-11 of tOBS's
// epoch) from the baseband stream slot.  For the task and for tests.
void ProcRcv_ObsEpoch(HalState* hal, int streamIndex, const RawObsEpoch* epoch, ObsTaskBuffers* work);
// Pseudorange and bias corrections of both observation lists; 0.
int ProcRcv_ObsPreProcess(double offset, RawState* raws[2], const RcvSettings* settings, Solution* solution);
// Builds the ObsEpoch from the two lists, pushes it into shared channel 0 and
// signals MainApp.
void ProcRcv_UpdateObs(HalState* hal, const ObsSet* master, const ObsSet* slave, uint64_t tick, int status);
// The merged raw block of data queue 1000: master records in slots 0-287, slave
// records in slots 288-575.
// The alignment state and the antenna mode are those of the receiver state.
void mergeOBS_rawData(const ObsBlock pair[2], ObsBlock* out);
