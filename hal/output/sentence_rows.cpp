// The sentence rows of the packager table and the context the sentence builders
// read of the receiver state.
#include <cstring>

#include "gnss/solution.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/output/pack.h"
#include "hal/receive/epoch_intake.h"
#include "rcv/raw_state.h"
#include "source/bus_access.h"
#include "hal/storage/self_check.h"
#include "ins/ins_context.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"

namespace {

// The builders' convention (package, output, room) as a packager row.
template <int (*Build)(const SolutionRecord*, char*, int)>
int Row(const SolutionRecord* sol, const LogSubscription*, uint8_t* out, LogHeaderInfo*) {
    return Build(sol, reinterpret_cast<char*>(out), kPackOutSize);
}

struct SentenceRow {
    int index;
    LogPackager packager;
};

constexpr SentenceRow kRows[] = {
    {.index = 0, .packager = Row<PtlRnssPackage_GGA>},
    {.index = 2, .packager = Row<PtlRnssPackage_GSV>},
    {.index = 3, .packager = Row<PtlRnssPackage_RMC>},
    {.index = 4, .packager = Row<PtlRnssPackage_ZDA>},
    {.index = 5, .packager = Row<PtlRnssPackage_GSA>},
    {.index = 6, .packager = Row<PtlRnssPackage_DOP>},
    {.index = 7, .packager = Row<PtlRnssPackage_ORI>},
    {.index = 8, .packager = Row<PtlRnssPackage_AVR>},
    {.index = 9, .packager = Row<PtlRnssPackage_DHV>},
    {.index = 10, .packager = Row<PtlRnssPackage_VTG>},
    {.index = 11, .packager = Row<PtlRnssPackage_GSI>},
    {.index = 12, .packager = Row<PtlRnssPackage_FPD>},
    {.index = 13, .packager = Row<PtlRnssPackage_HPD>},
    {.index = 14, .packager = Row<PtlRnssPackage_NTR>},
    {.index = 15, .packager = Row<PtlRnssPackage_TRA>},
    {.index = 16, .packager = Row<PtlRnssPackage_ATR>},
    {.index = 17, .packager = Row<PtlRnssPackage_HDT>},
    {.index = 18, .packager = Row<PtlRnssPackage_GST>},
    {.index = 19, .packager = Row<PtlRnssPackage_ENU>},
    {.index = 20, .packager = Row<PtlRnssPackage_SPI>},
    {.index = 22, .packager = Row<PtlRnssPackage_BAS>},
    {.index = 23, .packager = Row<PtlRnssPackage_PSATHPR>},
    {.index = 24, .packager = Row<PtlRnssPackage_PTNLAVR>},
    {.index = 25, .packager = Row<PtlRnssPackage_PTNLPJK>},
    {.index = 132, .packager = Row<PtlRnssPackage_KSXT>},
};

// The observation counts of the current epoch of the baseband stream's master and
// slave raw decoders (0 without the stream).
void EpochObservations(HalState* hal, int32_t* counts) {
    counts[0] = counts[1] = 0;
    const int i = ProcRcv_FpgaStreamIndex(hal);
    if (i < 0) return;
    const auto* o = static_cast<const FpgaObject*>(hal->streams[i].object);
    if (!o) return;
    if (o->masterRaw)
        counts[0] = __atomic_load_n(&static_cast<const RawState*>(o->masterRaw)->obs.count, __ATOMIC_RELAXED);
    if (o->slaveRaw)
        counts[1] = __atomic_load_n(&static_cast<const RawState*>(o->slaveRaw)->obs.count, __ATOMIC_RELAXED);
}

// What the builders read of the state: the settings as they are, the latest
// position under the state lock, the INS matrices under the context lock.
void Provide(RnssContext* c) {
    HalState* hal = GetGlobalHal();
    if (!hal) return;
    c->headingOffset = hal->headingOffset;
    c->shiftToMid = hal->shift2Mid;
    c->shiftDistance = hal->shift2MidOffset;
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
    c->batchNumber[sizeof c->batchNumber - 1] = 0;
    c->masterObs = hal->obsCount[0];
    c->postFilterMode = hal->outputSource;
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
    c->fixedBase = ProcPackDist_FixedBase(c->fixedBasePos) ? 1 : 0;
    if (nav_context* ins = hal->ins) {
        std::lock_guard<std::mutex> lock(ins->lock);
        std::memcpy(c->insAttitude, ins->result.att, sizeof c->insAttitude);
        std::memcpy(c->insRotation, ins->result.Cen, sizeof c->insRotation);
        std::memcpy(c->leverArm1, ins->config.arms.ant1, sizeof c->leverArm1);
        std::memcpy(c->leverArm2, ins->config.arms.user, sizeof c->leverArm2);
    }
}

}  // namespace

void ProcPackDist_SentenceRows() {
    for (const SentenceRow& r : kRows) ProcPackDist_SetPackager(r.index, r.packager);
    PtlRnss_SetContextProvider(Provide);
}

int ProcPackDist_InsSentence(const InsPvaRecord* record, const LogSubscription* sub, uint8_t* out) {
    if (!sub || !out) return 0;
    char* text = reinterpret_cast<char*>(out);
    switch (sub->logIndex) {
        case 249:
            return PtlRnssPackage_PASHR(record, text, kPackOutSize);
        case 250:
            return PtlRnssPackage_YBM(record, text, kPackOutSize);
        case 288:
            return PtlRnssPackage_KXINS(record, text, kPackOutSize);
        default:
            return 0;
    }
}
