// The context the sentence builders read of the receiver state.
#include <cstring>

#include "gnss/solution.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/output/state.h"
#include "hal/output/pack.h"
#include "hal/receive/epoch_intake.h"
#include "rcv/raw_state.h"
#include "source/bus_access.h"
#include "hal/output/self_check.h"
#include "ins/ins_context.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"

namespace {

// The observation counts of the current epoch of the baseband stream's master and
// slave raw decoders (0 without the stream).
void EpochObservations(HalState* hal, int32_t* counts) {
    // Both counts are cleared first, so each early return below, and a decoder that is absent,
    // leaves 0 and not an old value.
    counts[0] = counts[1] = 0;
    const int i = ProcRcv_FpgaStreamIndex(hal);
    if (i < 0) return;
    const auto* o = static_cast<const FpgaObject*>(hal->streams[i].object);
    if (!o) return;
    // The relaxed atomic load reads the count in one piece if the decoder changes it meanwhile. It
    // gives no ordering with the observations themselves, so use it as a number only, not as a
    // bound for reading them.
    if (o->masterRaw)
        counts[0] = __atomic_load_n(&static_cast<const RawState*>(o->masterRaw)->obs.count, __ATOMIC_RELAXED);
    if (o->slaveRaw)
        counts[1] = __atomic_load_n(&static_cast<const RawState*>(o->slaveRaw)->obs.count, __ATOMIC_RELAXED);
}

// What the builders read of the state: the settings as they are, the latest
// position under the state lock, the INS matrices under the context lock.
void Provide(RnssContext* c) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!hal) return;
    c->headingOffset = hal->headingOffset;
    c->shiftToMid = hal->shift2Mid;
    c->shiftDistance = hal->shift2MidOffset;
    // The link facts are fetched as a local copy; only the base satellite count is used.
    SelfCheckLink link;
    ProcSelfCheck_GetLink(&link);
    c->baseSatCount = link.baseSats;
    c->pitchOffset = hal->pitchOffset;
    c->enuResetThreshold = hal->enuResetThreshold;
    c->timeLoadState = GetTickLoadFlag();
    c->baseStationId = hal->refStationId;
    c->projection = hal->projection;
    std::memcpy(c->datumShift, hal->datumShift, sizeof c->datumShift);
    c->boardType = hal->boardType;
    std::memcpy(c->batchNumber, hal->batchNumber, sizeof c->batchNumber);
    // The copy above takes a fixed number of bytes and may bring no terminator, so the last byte
    // is forced to 0 to keep the batch number a valid string.
    c->batchNumber[sizeof c->batchNumber - 1] = 0;
    c->masterObs = hal->obsCount[0];
    c->postFilterMode = hal->outputSource;
    // Both solutions are copied whole in one hold of the lock, so position and heading belong to
    // the same state. The single fields are picked from the copies after the release, which keeps
    // the hold short.
    Solution latest;
    Solution heading;
    if (hal->stateLock && semTake(hal->stateLock, WAIT_FOREVER) != OK) trace(1, "semTake fail\n");
    std::memcpy(&latest, hal->solution, sizeof latest);
    std::memcpy(&heading, hal->solution2, sizeof heading);
    if (hal->stateLock && semGive(hal->stateLock) != OK) trace(1, "semGive fail\n");
    std::memcpy(c->latestPos, latest.rr, sizeof c->latestPos);
    c->solutionAge = latest.solAge;
    c->posSatsUsed = latest.ns;
    c->headingSatsUsed = heading.ns;
    c->correctionAge = latest.age;
    c->trackedSats = hal->obsCount[0];
    EpochObservations(hal, c->epochObs);
    c->fixedBase = ProcPackDist_FixedBase(hal, c->fixedBasePos) ? 1 : 0;
    // Without an engine these four fields are left as the caller passed them. One hold covers the
    // results and the lever arms, so they match each other.
    if (nav_context* ins = hal->ins) {
        std::lock_guard<std::mutex> lock(ins->lock);
        std::memcpy(c->insAttitude, ins->result.att, sizeof c->insAttitude);
        std::memcpy(c->insRotation, ins->result.Cen, sizeof c->insRotation);
        std::memcpy(c->leverArm1, ins->config.arms.ant1, sizeof c->leverArm1);
        std::memcpy(c->leverArm2, ins->config.arms.user, sizeof c->leverArm2);
    }
}

}  // namespace

// This only registers the callback; the state is read when the builders ask for a context, not
// here.
void ProcPackDist_SentenceContext() {
    PtlRnss_SetContextProvider(Provide);
}
