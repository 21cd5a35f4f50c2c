// The packing tasks and the dispatch of their wake-up values.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "hal/base/data_queue.h"
#include "hal/base/state.h"
#include "hal/output/hooks.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/receive/receive_task.h"
#include "hal/output/ins_pack.h"
#include "hal/output/log_packers.h"
#include "hal/output/pack.h"
#include "hal/output/rtcm_out.h"
#include "hal/receive/nav_task.h"
#include "hal/output/status_pack.h"
#include "hal/output/send.h"
#include "hal/output/solution_pack.h"
#include "hal/output/state.h"
#include "hal/base/task_loop.h"
#include "ipc/kxipc.h"
#include "runtime/trace.h"
#include "source/imu_sample.h"
#include "stream/stream.h"

namespace {

// The sentence builders read the receiver state through their context provider.
struct SentenceContext {
    SentenceContext() { ProcPackDist_SentenceContext(); }
};
// Constructed during static initialization, so the context is normally in place before main starts
// a task. The order against statics of other source files is unspecified, so no other static
// initializer may rely on it.
const SentenceContext g_sentenceContext;

// ---- ports ----

bool TakesLogs(const HalState* hal, const Stream& s) {
    // A port qualifies only while its state is 1, its echo is 0 and it is not in trans mode; the
    // tx mode then decides. The const_cast is there only because ProcRcv_IsTransMode takes a
    // non-const pointer.
    return s.state == 1 && s.echo == 0 && !ProcRcv_IsTransMode(const_cast<HalState*>(hal), s.portId) &&
           (s.txMode == kTxNovatel || s.txMode == kTxAuto || s.txMode == kTxKavex);
}

// The logs whose packers give CanFrame records.
bool IsCanFrameRow(int logIndex) {
    // Rows without a packer give null and count as not CAN, so PortLoop sends their bytes raw with
    // id -1.
    const LogPackerFns* e = ProcPackDist_PackerOf(logIndex);
    return e && e->canFrames;
}

// Same port conditions as TakesLogs, with the tx mode as the only difference. Keep the two in step
// when a condition changes.
bool TakesFrames(const HalState* hal, const Stream& s) {
    return s.state == 1 && s.echo == 0 && !ProcRcv_IsTransMode(const_cast<HalState*>(hal), s.portId) &&
           s.txMode == kTxFpga;
}

void ToFramePorts(HalState* hal, const uint8_t* data, int n) {
    // Callers hand over the pack or pop result unchecked, so an empty or failed one has to end
    // here.
    if (n <= 0) return;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot)
        if (TakesFrames(hal, hal->streams[slot])) ProcPackDist_Send2Stream(hal, slot, -1, data, n, 0);
}

// ---- value actions ----

void RawObs(HalState* hal) {
    // The pop is sized by the struct while the frame buffer is sized by kObsBlockSize. A change to
    // one without the other stops the build instead of misreading the queue.
    static_assert(sizeof(ObsBlock) == kObsBlockSize);
    ObsBlock obs;
    uint8_t frame[kObsBlockSize + 64];
    // For the fixed-size records a pop result of 1 means one whole record was taken; on anything
    // else obs is not filled and must not be packed.
    if (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueObsId, &obs, sizeof obs) != 1) return;
    ToFramePorts(hal, frame, ProcDATA_Pack_Obs(&obs, frame, sizeof frame));
}

void RawNav(HalState* hal) {
    NavMessage nav;
    uint8_t frame[256];
    if (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueNavId, &nav, sizeof nav) != 1) return;
    ToFramePorts(hal, frame, ProcDATA_Pack_Nav(&nav, frame, sizeof frame));
}

void RawRtcm(HalState* hal) {
    uint8_t bytes[kPackOutSize];
    // This queue carries byte strings of varying length, so the pop result is used as the byte
    // count and not compared with 1. Zero or a negative result is dropped by ToFramePorts.
    int n = ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueRtcmId, bytes, sizeof bytes);
    ToFramePorts(hal, bytes, n);
}

// Sends a probe record to the one port it names. The record is a 4-byte port id, a 4-byte count
// and the payload from offset 8, so a count of 16 sends bytes 8 to 23. memcpy reads the two
// integers without relying on the buffer's alignment.
void CanProbe(HalState* hal) {
    uint8_t rec[kCanProbeRecordSize];
    if (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueCanProbeId, rec, sizeof rec) != 1) return;
    int32_t portId, count;
    std::memcpy(&portId, rec, 4);
    std::memcpy(&count, rec + 4, 4);
    if (count < 1 || count > 512) return;  // a count the record cannot hold: dropped
    // A port id that maps to no stream gives a negative slot, and the record, already taken from
    // the queue, is discarded.
    int slot = ProcHal_TypeId2Stream(portId);
    if (slot >= 0) ProcPackDist_Send2Stream(hal, slot, 0, rec + 8, count, 0);
}

// The per-port log loop with a packager chosen per subscription; `build` gives the
// length built into out.  A subscription asked ONCE or ONNEXT is served by this
// pass unless its log waits (kPackWaits).
template <typename Build>
void PortLoop(HalState* hal, int slot, int protocolClass, int group, GnssTime t, int rate, int noDelay,
              Build build) {
    // The builder's result has three meanings: above 0 is a length to send, 0 is nothing to send
    // but the subscription is still served, and kPackWaits leaves it unserved. kPackWaits must
    // therefore not be positive, since the send tests only n > 0.
    const Stream& s = hal->streams[slot];
    uint8_t out[kPackOutSize];
    // The walk over the due subscriptions starts at -1, and the same cursor goes through
    // ProcOutCtl_GetNextDue and ProcOutCtl_Served, so it must not be touched between the calls.
    int cursor = -1;
    LogSubscription sub{};
    while (ProcOutCtl_GetNextDue(s.portId, protocolClass, group, t, rate, &cursor, &sub) == 1) {
        int n = build(sub, out);
        // Done before the send and whatever the length, so a ONCE request whose builder returns 0
        // is used up as well. A builder that wants another pass to try must return kPackWaits.
        if (n != kPackWaits) ProcOutCtl_Served(&sub, &cursor);
        // A CAN port bound to a protocol takes frame sets (a message id), not raw bytes.
        const int id = s.type == STR_CAN && IsCanFrameRow(sub.logIndex) ? sub.logIndex : -1;
        if (n > 0) ProcPackDist_Send2Stream(hal, slot, id, out, n, noDelay);
    }
}

// The time a sensor record is scheduled at: its own for the raw and corrected
// IMU records and the event marks (an ONTIME log takes the record nearest each
// period), none for the IMU sample and the odometer record.
GnssTime ScheduleTime(const RawImuRecord& r) {
    return gpst2time(r.week, r.sow);
}
GnssTime ScheduleTime(const CorrImuRecord& r) {
    return gpst2time(r.week, r.sow);
}
GnssTime ScheduleTime(const EventMark& r) {
    return r.time;
}
GnssTime ScheduleTime(const ImuSample&) {
    return GnssTime{};
}
GnssTime ScheduleTime(const DmiRecord&) {
    return GnssTime{};
}

// Sensor records: the record is taken and the ports' due subscriptions get the
// log of their row (ProcPackDist_Sensor).
template <typename Rec>
void SensorRecord(HalState* hal, int queue, int protocolClass, int group, int rate, int noDelay) {
    // Rec has to be the record type of the queue, because the pop is sized by it and
    // ProcPackDist_Sensor gets only an untyped pointer together with the queue number.
    Rec rec;
    // Popped once, before the port loop, so every port sees the same record. It is consumed even
    // when no port takes logs.
    if (ProcDATA_Pop_Msg(hal->dataQueue, queue, &rec, sizeof rec) != 1) return;
    const GnssTime at = ScheduleTime(rec);
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (!TakesLogs(hal, hal->streams[slot])) continue;
        PortLoop(hal, slot, protocolClass, group, at, rate, noDelay,
                 [&](const LogSubscription& sub, uint8_t* out) {
                     // A log of the solution epoch asked ONCE is that epoch's to serve.
                     const LogPackerFns* e = ProcPackDist_PackerOf(sub.logIndex);
                     // Several queues can share a protocol class and group, as the event marks and
                     // the odometer do, so the row's own queue decides. A log of another queue is
                     // left waiting for its record.
                     if (!e || !e->sensor || e->queue != queue) return kPackWaits;
                     return ProcPackDist_Sensor(queue, &rec, &sub, out);
                 });
    }
}

// One wake-up for the IMU sample serves four queues: sample, raw, corrected and the untimed
// position record. Dispatch has no case for the last three, so dropping a call here would leave
// its queue unread. An empty queue skips only its own step.
void ImuChain(HalState* hal) {
    SensorRecord<ImuSample>(hal, kDataQueueImuOutId, kProtoIns, 4, 1, 1);
    SensorRecord<RawImuRecord>(hal, kDataQueueRawImuId, kProtoIns, 3, GetImuFreq(), 1);
    SensorRecord<CorrImuRecord>(hal, kDataQueueCorrImuId, kProtoIns, 2, GetImuFreq(), 1);
    ProcPackDist_Rcv_Pva(hal, 0);
}

void Dispatch(HalState* hal, int value) {
    // Values below the first queue id are application requests; the rest name a data queue or a
    // changed navigation record.
    if (value < kDataQueueFirstId) {
        ProcPackDist_App(hal, value);
        return;
    }
    switch (value) {
        case kDataQueueObsId:
            RawObs(hal);
            return;
        case kDataQueueNavId:
            RawNav(hal);
            return;
        // The record is popped and discarded, so messages that no output uses do not pile up in
        // the queue.
        case kDataQueueSpareNavId: {
            NavMessage dropped;
            ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueSpareNavId, &dropped, sizeof dropped);
            return;
        }
        case kDataQueuePvaTimedId:
            ProcPackDist_Rcv_Pva(hal, 1);
            return;
        case kDataQueueImuOutId:
            ImuChain(hal);
            return;
        case kDataQueueCanProbeId:
            CanProbe(hal);
            return;
        case kDataQueueDmiId:
            SensorRecord<DmiRecord>(hal, kDataQueueDmiId, kProtoNovatel, 0, GetObsFreq(), 1);
            return;
        case kDataQueueEventId:
            // The last argument turns on the no-delay send only when an IMU is configured, imuType
            // -1 being the setting without one.
            SensorRecord<EventMark>(hal, kDataQueueEventId, kProtoNovatel, 0, 1,
                                    hal->config.imuType != -1 ? 1 : 0);
            return;
        case kDataQueueRtcmId:
            RawRtcm(hal);
            return;
        default:
            break;
    }
    // From 1499 up a value is reported as wrong. A lower one outside both ranges below, such as
    // 1300, ends without a trace.
    if (value >= 1499) {
        trace(1, "Get Wrong Pack Sig, Signum = %d\n", value);
        return;
    }
    if ((value >= 1101 && value <= 1299) || (value >= 1301 && value <= 1498))
        ProcPackDist_Changed(hal, value);
}

// Reads every message waiting on "/myMSGQ" as a decimal value.
void DrainQueue(HalState* hal) {
    for (;;) {
        // Zero-filled and received with a limit of 255, so the text always keeps a terminator for
        // atoi. Text that is not a number becomes 0 and is still passed on.
        char text[256] = {};
        // Any non-zero result ends the drain, the empty queue being the normal case. The values go
        // straight to ProcPackDist_App, so data queue ids are not dispatched from here.
        if (KXIPC_MSGQ_RECEIVE(text, 255) != 0) return;
        ProcPackDist_App(hal, std::atoi(text));
    }
}

void PackTask(HalState* hal, bool noDelay) {
    LogAdd(0, noDelay ? 64 * 1024 : 256 * 1024);
    trace(1, noDelay ? "ProcPackDist_NoDelay 0x%x\n" : "ProcPackDist_Main 0x%x\n",
          static_cast<unsigned>(taskIdSelf()));
    if (!noDelay) {
        // A POSIX queue notification is one-shot and comes only when a message reaches an empty
        // queue. Registering first and draining afterwards catches messages already waiting; in
        // the other order one arriving in between would raise no signal and sit there.
        KXIPC_MSGQ_NOTIFY();
        DrainQueue(hal);
    }
    // sigtimedwait collects signals that are blocked in the calling thread. This function builds
    // the set but does not change the mask, so the signals must already be blocked on entry.
    sigset_t set;
    sigemptyset(&set);
    if (noDelay) {
        sigaddset(&set, KXIPC_SIG_PACK_NODELAY);
    } else {
        sigaddset(&set, KXIPC_SIG_MAINAPP);
        sigaddset(&set, KXIPC_SIG_PACK);
    }
    while (HalTaskRunning(hal)) {
        siginfo_t info{};
        // The one-second limit lets the loop look at HalTaskRunning even when no signal comes, so
        // a stop is noticed within about a second.
        timespec ts{1, 0};
        // A timeout or an interruption gives a negative result and simply loops. The second test
        // drops a signal that arrives together with the stop.
        if (sigtimedwait(&set, &info, &ts) < 0 || !HalTaskRunning(hal)) continue;
        ProcPackDist(hal, info.si_code, info.si_value.sival_int);
    }
    // Both tasks run this function, but only the main one releases the RTCM records, after its
    // loop, when it can no longer dispatch anything that uses them.
    if (!noDelay) ProcRtcmOut_ReleaseAll();
    LogDelete(0);
    trace(1, noDelay ? "Exit Pack NoDelay\n" : "Exit Pack\n");
}

}  // namespace

void ProcPackDist_Rcv_Pva(HalState* hal, int timed) {
    if (!hal) return;
    InsPvaRecord rec;
    if (ProcDATA_Pop_Msg(hal->dataQueue, timed ? kDataQueuePvaTimedId : kDataQueuePvaSampleId, &rec,
                         sizeof rec) != 1)
        return;
    const GnssTime t = gpst2time(rec.week, rec.sow);
    // The parameter only picks the queue; group and rate follow the record's own flag. A timed
    // record serves group 1 at the INS rate, an untimed one group 5 at rate 1.
    const int group = rec.timed ? 1 : 5;
    const int rate = rec.timed ? GetInsFreq() : 1;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (!TakesLogs(hal, hal->streams[slot])) continue;
        PortLoop(hal, slot, kProtoIns, group, t, rate, 1,
                 [&](const LogSubscription& sub, uint8_t* out) { return ProcPackDist_Ins(&rec, &sub, out); });
    }
}

bool ProcPackDist_RowBuilt(int logIndex, int format) {
    if (logIndex < 0 || logIndex >= kLogTableNum || format < 0 || format > 2) return false;
    // Only rows of the Novatel class are checked against the packer table; other classes are
    // reported as built without a lookup.
    if (ProcOutCtl_GetProtocolType(logIndex, 0) != kOutClassNovatel) return true;
    const LogPackerFns* e = ProcPackDist_PackerOf(logIndex);
    // forms is a bit mask with one bit per format, and 0 means no restriction. With forms 5
    // (binary 101), formats 0 and 2 pass and format 1 is refused.
    if (!e || (e->forms && !(e->forms & (1 << format)))) return false;
    // Sensor logs come from their records; the stored files go out from the LOG
    // command itself.
    if (e->sensor || e->byCommand) return true;
    return ProcPackDist_Packager(logIndex) != nullptr || ProcPackDist_NavDataRow(logIndex) != nullptr;
}

bool ProcPackDist_PortTakesLogs(HalState* hal, int slot) {
    return hal && slot >= 0 && slot < HAL_STREAM_NUM && TakesLogs(hal, hal->streams[slot]);
}

bool ProcPackDist_PortTakesFrames(HalState* hal, int slot) {
    return hal && slot >= 0 && slot < HAL_STREAM_NUM && TakesFrames(hal, hal->streams[slot]);
}

void ProcPackDist(HalState* hal, int sigCode, int value) {
    if (!hal) return;
    // The signal's origin selects the path: a queue notification carries no value and leads to the
    // message queue, a sigqueue call brings its value along. Signals from other origins, such as
    // kill, are ignored.
    if (sigCode == SI_MESGQ) {
        // The notification just used up is registered again before the drain, for the same reason
        // as at the task start.
        KXIPC_MSGQ_NOTIFY();
        DrainQueue(hal);
        return;
    }
    if (sigCode != SI_QUEUE) return;
    Dispatch(hal, value);
}

int ProcPackDist_Pack(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out) {
    if (!sol || !sub || !out) return 0;
    LogPackager p = ProcPackDist_Packager(sub->logIndex);
    // Rows without a solution packager are tried as navigation data, which builds its own header.
    // A row that neither side knows yields 0.
    if (!p) return ProcPackDist_PackNavData(OutputState(GetGlobalHal()), sol, sub, out);
    LogHeaderInfo hd{};
    SetLogHead(sub->port, &hd, sub->logIndex, sol->pos.sol.time);
    return p(sol, sub, out, &hd);
}

void ProcPackDist_Protocol_Novatel(HalState* hal, int slot, const SolutionRecord* sol) {
    if (!hal || !sol || slot < 0 || slot >= HAL_STREAM_NUM) return;
    PortLoop(hal, slot, kProtoNovatel, 0, sol->pos.sol.time, GetObsFreq(), 1,
             [&](const LogSubscription& sub, uint8_t* out) {
                 // A sensor log asked ONCE is its record's to serve.
                 const LogPackerFns* e = ProcPackDist_PackerOf(sub.logIndex);
                 if (e && e->sensor) return kPackWaits;
                 return ProcPackDist_Pack(sol, &sub, out);
             });
}

void ProcPackDist_Protocol_Rtcm(HalState* hal, int slot, const SolutionRecord* sol) {
    if (!hal || !sol || slot < 0 || slot >= HAL_STREAM_NUM || hal->config.rtkMode != 1) return;
    // Runs before the tx mode is looked at, so the routine is called for each valid slot passed
    // in, whether or not the port sends RTCM.
    if (const auto led = ProcOut_Hooks().diffLedRoutine) led();
    Stream& s = hal->streams[slot];
    if (s.txMode != kTxRtcm && s.txMode != kTxRtcmV3 && s.txMode != kTxAuto) return;
    RtcmControl* rtcm = ProcRtcmOut_PortRecord(hal, slot);
    if (!rtcm) return;  // a port without a control record takes nothing
    // The lock covers each use of the port's RTCM record and is released before anything is sent.
    // It is taken anew in the builder below, so it must not be held across PortLoop.
    Str_Lock(&s);
    ProcRcv_UpdateRtcmPort(rtcm, 0);
    // ProcPackDist_Protocol_GetNextSat judges the age of ephemerides against this time, so it has
    // to be set before the loop.
    rtcm->epochTime = sol->pos.sol.time;
    Str_Unlock(&s);
    // Clears the observation types of the previous epoch; the loop then marks the ones due now
    // through ProcRtcmOut_SetType.
    ProcRtcmOut_ResetType(kRtcmGroupObs);
    int observations = 0;
    PortLoop(hal, slot, kProtoRtcm, 0, sol->pos.sol.time, GetObsFreq(), 1,
             [&](const LogSubscription& sub, uint8_t* out) {
                 const int msg = ProcRtcmOut_ComType2RtcmType(sub.logIndex);
                 int sys = 0, group = 0;
                 if (!msg || !ProcRtcmOut_CheckType(msg, &sys, &group) || !ProcRtcmOut_SetType(msg)) return 0;
                 if (group == kRtcmGroupObs) {
                     // Observation messages are only counted here and then made together after the
                     // loop. Three due ones give observations = 3 and a single ProcRtcmOut_Obs
                     // call. Returning 0 marks the subscription served without a send.
                     ++observations;
                     return 0;
                 }
                 int n = 0;
                 // The station message carries the base position in force: one
                 // fixed again (or cleared) since the port opened goes out with
                 // the next message, not at the port's next opening.
                 double base[3] = {0, 0, 0};
                 if (group == kRtcmGroupRef) GetBasePosition(base);
                 Str_Lock(&s);
                 int made = 0;
                 switch (group) {
                     case kRtcmGroupNav: {
                         // Each due call sends the ephemeris of one satellite, the next usable one
                         // of the system; with none usable nothing is made.
                         const int sat = ProcPackDist_Protocol_GetNextSat(rtcm, sys);
                         made = sat > 0 ? ProcRtcmOut_Nav(rtcm, nullptr, sat) : 0;
                         break;
                     }
                     case kRtcmGroupRef:
                         made = ProcRtcmOut_Arp(rtcm, base, rtcm->station.antennaHeight);
                         break;
                     case kRtcmGroupAnt:
                         made = ProcRtcmOut_Recv_Ant(rtcm, nullptr);
                         break;
                     default:
                         made = ProcRtcmOut_Glo_Cpb(rtcm, nullptr);
                         break;
                 }
                 // The frame is copied out under the lock, because the record's buffer may be
                 // reused once it is released. A frame larger than out is dropped whole, not cut.
                 if (made && rtcm->frameBytes > 0 && rtcm->frameBytes <= kPackOutSize) {
                     n = rtcm->frameBytes;
                     std::memcpy(out, rtcm->frameBuffer, static_cast<size_t>(n));
                 }
                 Str_Unlock(&s);
                 return n;
             });
    if (observations == 0) return;
    uint8_t out[kRtcmOutCapacity];
    Str_Lock(&s);
    // The count is limited to the size of the record's observation array, so a larger nMaster
    // cannot make the encoder read past it.
    const int n = ProcRtcmOut_Obs(rtcm, sol->nMaster < kSolutionRecordObs ? sol->nMaster : kSolutionRecordObs,
                                  sol->obs, nullptr, sol, out, sizeof out);
    Str_Unlock(&s);
    if (n > 0) ProcPackDist_Send2Stream(hal, slot, -1, out, n, 1);
}

void ProcPackDist_Main(HalState* hal) {
    PackTask(hal, false);
}

void ProcPackDist_NoDelay(HalState* hal) {
    PackTask(hal, true);
}
