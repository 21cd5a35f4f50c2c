// Packagers of the INS status logs.
//
// INSCALSTATUS remembers the time of the last estimate sent per subscription (port
// and format) in a fixed table of atomics, so every ONCHANGED subscriber gets each
// new estimate once.
#include <atomic>
#include <cmath>
#include <mutex>

#include "gnss/gtime.h"
#include "hal/base/settings_view.h"
#include "ptl/ins_commands.h"
#include "hal/base/state.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/ins_pack.h"
#include "hal/output/pack.h"
#include "hal/output/self_check.h"
#include "ins/ins_assist.h"
#include "ptl/command_tables.h"
#include "ptl/ins_logs.h"
#include "ptl/ins_status_logs.h"
#include "runtime/dlink.h"
#include "platform/task_block.h"

namespace {

constexpr int kPorts = 32;
// One slot for each port below 32 and format byte 0 to 2. The slots are separate atomics, so no
// lock is needed around the table.
std::atomic<double> g_calTime[kPorts][3];

char* Text(uint8_t* out) {
    return reinterpret_cast<char*>(out);
}

constexpr uint32_t kKindOdometer = 1u << 6;
constexpr uint32_t kKindHeading = 1u << 2;
constexpr uint32_t kKindZeroVel = 1u << 3;

}  // namespace

void InsPack_ResetCalStatusMemory() {
    for (auto& port : g_calTime)
        for (auto& t : port) t.store(0.0);
}

int PtlNovatelPackage_INSCALSTATUS(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    if (!sub || !out || !hd) return 0;
    HalState* hal = GetGlobalHal();
    InsCalStatusRecord st{};
    // Without a receiver state, or unless the engine reports 1 for a filled record, there is
    // nothing to send.
    if (!hal || ins_get_calstatus(hal->ins, &st) != 1) return 0;
    InsCalStatusLog log{};
    log.offsetType = static_cast<uint32_t>(ins_InsCalib2eCalib(static_cast<int>(st.offsetType)));
    for (int i = 0; i < 3; ++i) {
        log.offset[i] = st.offset[i];
        log.deviation[i] = st.deviation[i];
    }
    log.status = st.status;
    log.updates = st.updates;
    // A port or format outside the table gets no slot; its subscription then sends on each call,
    // ONCHANGED or not.
    std::atomic<double>* remembered =
        sub->port < kPorts && sub->format < 3 ? &g_calTime[sub->port][sub->format] : nullptr;
    if (sub->trigger == kTrigOnChanged && remembered && std::fabs(st.time - remembered->load()) < 0.001)
        return 0;
    // The time is stored whatever the trigger, so a timed log on the same port and format also
    // counts as having sent this estimate to an ONCHANGED one.
    if (remembered) remembered->store(st.time);
    if (sub->format == 2) return PtlNovatelOut_SetInsCalStatusb(out, MAX_NOVATEL_FRAME_LEN, hd, &log);
    return PtlNovatelOut_SetInsCalStatusa(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &log, sub->format);
}

int GetInsUpdateStatus(const InsPvaRecord* rec, nav_context* nav, InsUpdateStatusRecord* out) {
    if (!nav || !out || !rec) return -1;
    *out = InsUpdateStatusRecord{};
    out->solutionType = InsLog_InsPosType(rec->posType);
    uint32_t active, used, options, second, lastStatus;
    bool anyWheel = false;
    {
        // All the navigation values are copied under one hold of the lock, so the statuses below
        // are worked out from one consistent set and the lock is not held while they are.
        std::lock_guard<std::mutex> hold(nav->lock);
        const ProcessConfig& p = nav->config.process;
        options = p.enabledKinds;
        // A kind that is enabled but also ignored is not active and reports 0 below.
        active = p.enabledKinds & ~p.ignoredKinds;
        second = p.filterUpdateOptions;
        for (int32_t w : p.wheelCodes) anyWheel = anyWheel || w != 0;
        used = static_cast<uint32_t>(nav->result.updateKinds);
        lastStatus = nav->ins.lastUpdateStatus;
    }
    // The first test that holds decides, so the order matters. With the odometer active, a wheel
    // code set, bit 6 clear in the used kinds and 0x08 in the last status, the result is 7, even
    // if the filter options also carry bit 6.
    if (!(active & kKindOdometer))
        out->dmiStatus = 0;
    else if (!anyWheel || !(options & kKindOdometer))
        out->dmiStatus = 6;
    else if (used & kKindOdometer)
        out->dmiStatus = 2;
    else if (lastStatus & kKindZeroVel)
        out->dmiStatus = 7;
    else if (second & kKindOdometer)
        out->dmiStatus = 1;
    else
        out->dmiStatus = 4;
    // The same scheme for heading: used in this epoch gives 2 before anything else is looked at;
    // active, unused and set in the filter options gives 1; active, unused and absent there gives
    // 5.
    if (!(active & kKindHeading))
        out->headingStatus = 0;
    else if (used & kKindHeading)
        out->headingStatus = 2;
    else if (!(options & kKindHeading) || (second & kKindHeading))
        out->headingStatus = 1;
    else
        out->headingStatus = 5;
    // The mask keeps bit 6 and bits 10 to 15, so used heading (bit 2) and zero-velocity (bit 3)
    // kinds do not show here: 0x4C becomes 0x40 before the conversion.
    out->usedUpdates = log_cvt_upt(used & 0xFC40u);
    out->updateOptions = log_cvt_upt(options);
    return 0;
}

int PtlNovatelPackage_INSUPDATESTATUS(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                                      LogHeaderInfo* hd) {
    if (!rec || !sub || !out || !hd) return 0;
    HalState* hal = GetGlobalHal();
    InsUpdateStatusRecord st{};
    // A missing receiver state is passed on as a null context, which comes back as -1.
    if (GetInsUpdateStatus(rec, hal ? hal->ins : nullptr, &st) != 0) return -1;
    if (sub->format == 2) return PtlNovatelOut_SetInsUpdateStatusb(out, MAX_NOVATEL_FRAME_LEN, hd, &st);
    return PtlNovatelOut_SetInsUpdateStatusa(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &st, sub->format);
}

int PtlNovatelPackage_INSCONFIG(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    if (!sub || !out || !hd) return 0;
    // The report is kept per thread and reused by later calls instead of lying on the stack; a
    // null block ends the call with -1.
    static thread_local TaskBlock<InsConfigReport> held;
    if (!held.get()) return -1;
    InsConfigReport& report = *held.get();
    if (GetInsConfig(&report) != 1) return -1;
    if (sub->format == 2) return PtlNovatelOut_SetInsConfigb(out, MAX_NOVATEL_FRAME_LEN, hd, &report);
    return PtlNovatelOut_SetInsConfiga(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &report, sub->format);
}

int PtlNovatelPackage_INSSELFCHECK(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    if (!sub || !out || !hd || sub->format == 2) return 0;
    InsSelfCheckReport report{};
    char text[256];
    if (ProcSelfCheck_GetInsSelfCheck(&report, text, sizeof text) == -1) return -1;
    return PtlNovatelOut_SetInsSelfChecka(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &report, sub->format);
}

int InsPack_StatusLog(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out) {
    if (!rec || !sub || !out) return 0;
    // Only these four rows pass. ProcPackDist_Ins then finds the packager in the table and fills
    // the header, and it does not ask these rows for a solution.
    switch (GetLogPacker(sub->logIndex)) {
        case LogPacker::kInsCalStatus:
        case LogPacker::kInsUpdateStatus:
        case LogPacker::kInsConfig:
        case LogPacker::kInsSelfCheck:
            return ProcPackDist_Ins(rec, sub, out);
        default:
            return 0;
    }
}
