/*
 * Takes raw observation epochs of the master and slave basebands from the data queue, decodes
 * them, aligns the slave to the master, corrects both and passes them on. The task loop waits on a
 * semaphore, drains the queue and runs one epoch at a time through fixed steps under the decoders'
 * lock. The solver gets its observations through a shared-memory channel; merged raw blocks go to
 * the raw-data queue when raw output is on. The slave alignment state links the steps: it selects
 * the delay estimate, is restarted by time resets, and admits slave observations from 3 upward.
 */
#include "hal/receive/epoch_handover.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/base/board_identity.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/epoch_losses.h"
#include "hal/receive/shared_words.h"
#include "ipc/kxipc.h"
#include "rcv/bias_corr.h"
#include "rcv/glo_bias.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr double kNavTolerance = 1.5;  // s

// Mode 1 alone; mode 2 still decodes the slave and has its own branch in AlignSlave.
bool singleAntenna() {
    return GetSingleAntMode() == 1;
}

// The header counts BeiDou time, converted here to GPS time so that it can be compared with the
// navigation time. The fraction is in units of 0.1 ms: 5000 adds 0.5 s.
GnssTime blockTime(const ObsBlockHeader& h) {
    return bdt2gpst(bdt2time(static_cast<int>(h.week), h.second + h.fraction * 1e-4));
}

Solution lastSolution(const HalReceiveState* hal) {
    Solution sol;
    std::memcpy(&sol, hal->solution, sizeof sol);
    return sol;
}

// Status 0 and status 7 both count as having no solution. The answer decides between resetting and
// keeping the time in VerifyNavTime, and whether CoarseSlaveDelay may reset the slave.
bool hasSolution(const HalReceiveState* hal) {
    const Solution sol = lastSolution(hal);
    return sol.stat != 0 && sol.stat != 7;
}

// The low 16 bits of the fraction count 0.1 ms: 2500 gives 0.25 s.
double ticSeconds(const TicTime& t) {
    return t.second + (t.fraction & 0xFFFFu) / 10000.0;
}

// Shifts slot k of a slave record of the same antenna by the slave delay d.
void shiftSlot(ObsData* r, int k, double d) {
    const double lam = satwavelen(r->sat, k, -1, nullptr);
    if (lam <= 0) return;
    // Range is in metres and phase in cycles, so the phase shift is the range shift divided by the
    // wavelength. A delay of 1 microsecond moves the range by about 299.79 m, plus the small
    // Doppler term. Values near zero mean no measurement and stay as they are.
    if (std::fabs(r->range[k]) > 1e-10) r->range[k] -= d * (kLight + lam * r->doppler[k]);
    if (std::fabs(r->phase[k]) > 1e-10) r->phase[k] -= d * (kLight / lam + r->doppler[k]);
}

// The slave delay filter of hardware mode 1: the filtered delay.
double filterDelay(HalReceiveState* hal) {
    // A delay of 0 means no measurement: the filter state is left alone and the last filtered
    // value is returned.
    const double x = LoadWord(hal->board->slaveDelay);
    double f = LoadWord(hal->filteredDelay);
    int32_t m = LoadWord(hal->delayJumps);
    if (x != 0) {
        if (f == 0) {
            f = x;
            m = 0;
        } else if (std::fabs(f - x) > 2e-8) {
            // A sample more than 20 ns away is counted but not used. After ten such samples the
            // next one is taken as a real jump and replaces the filtered value. Samples within the
            // limit do not clear the count.
            if (m >= 10) {
                trace(1, "large ms delay\n");
                m = 0;
                f = x;
            } else {
                m++;
            }
        } else {
            // Slow smoothing with weight 0.001: a filtered 100 ns and a new 110 ns give 100.01 ns.
            f = 0.001 * x + 0.999 * f;
        }
        StoreWord(hal->filteredDelay, f);
        StoreWord(hal->delayJumps, m);
    }
    trace(2, "filter delay:%.3f\n", f * 1e9);
    return f;
}

}  // namespace

int ProcRcv_ObsPreProcess(double offset, RawState* raws[2], const RcvSettings* settings, Solution* solution) {
    HalState* hal = GetGlobalHal();
    RawState* m = raws[0];
    RawState* s = raws[1];
    const int st = m->flag;
    int mark = -1;
    if (st >= 3) {
        // The previous state has to be read before the store below overwrites it. The mark is 1
        // just on the step from 3 to 4, 0 for other states from 3 up, and -1 below 3.
        const int last = hal ? LoadWord(hal->board->timeStatus[0]) : 0;
        mark = (st == 4 && last == 3) ? 1 : 0;
    }
    if (hal) StoreWord(hal->board->timeStatus[0], st);
    kavex_estpsrms(m->time, &m->obs, &m->nav, solution, mark);
    kavex_icbcorr(&m->obs, settings, m->biasrow);
    kavex_golifbcorr(&m->obs, settings);
    if (hal) StoreWord(hal->board->timeStatus[1], s->flag);
    // The slave pass takes the master's time and observations, so it comes after the master's
    // corrections. The slave's bias corrections also use the master's biasrow.
    kavex_estpsrms_slave(m->time, offset, &m->obs, &s->obs);
    kavex_icbcorr(&s->obs, settings, m->biasrow);
    kavex_golifbcorr(&s->obs, settings);
    return 0;
}

void ProcRcv_UpdateObs(HalState* state, const ObsSet* master, const ObsSet* slave, uint64_t tick,
                       int status) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !master || !slave) return;
    ObsEpoch epoch;  // on the task stack
    std::memset(&epoch, 0, sizeof epoch);
    // Negative counts become 0 and large ones are cut to kRawObsMax, which bounds the copies
    // below.
    const int nm = std::min(std::max(master->count, 0), kRawObsMax);
    const int ns = std::min(std::max(slave->count, 0), kRawObsMax);
    for (int i = 0; i < nm; i++) epoch.obs[i] = master->data[i];
    int added = 0;
    // Below alignment state 3 the epoch carries master records alone.
    if (LoadWord(hal->board->slaveAlignState) >= 3) {
        // Outside hardware mode 1 the slave records are appended unchanged. In mode 1 they are
        // merged by satellite and shifted by the filtered delay.
        if (GetHardwareMode() != 1) {
            for (int i = 0; i < ns; i++) epoch.obs[nm + i] = slave->data[i];
            added = ns;
        } else {
            const double d = filterDelay(hal);
            for (int i = 0; i < ns; i++) {
                const ObsData& sr = slave->data[i];
                int found = -1;
                // Searches the master records, not the slave records appended behind them.
                for (int j = 0; j < nm && found < 0; j++) {
                    if (epoch.obs[j].sat == sr.sat) found = j;
                }
                if (found < 0) {
                    // Index 63 is the last one used in this mode: 60 master records leave room for
                    // four appended slave records.
                    if (nm + added > 63) break;
                    ObsData& r = epoch.obs[nm + added];
                    r = sr;
                    r.receiver = 1;
                    for (int k = 0; k < kNFreq; k++) shiftSlot(&r, k, d);
                    added++;
                    continue;
                }
                ObsData& mr = epoch.obs[found];
                for (int k = 0; k < kNFreq; k++) {
                    // Fills a frequency slot the master lacks and the slave has; a code of 0 marks
                    // an empty slot. Where both have the signal, the master's values stay.
                    if (sr.code[k] == 0 || mr.code[k] != 0) continue;
                    mr.snr[k] = sr.snr[k];
                    mr.lli[k] = sr.lli[k];
                    mr.trackByteA[k] = sr.trackByteA[k];
                    mr.trackByteB[k] = sr.trackByteB[k];
                    mr.code[k] = sr.code[k];
                    mr.phase[k] = sr.phase[k];
                    mr.range[k] = sr.range[k];
                    mr.doppler[k] = sr.doppler[k];
                    mr.lockTime[k] = sr.lockTime[k];
                    mr.trackStatus[k] = sr.trackStatus[k];
                    mr.trackWordA[k] = sr.trackWordA[k];
                    mr.trackWordB[k] = sr.trackWordB[k];
                    // Runs after the copy, because it shifts the values now standing in the master
                    // record.
                    shiftSlot(&mr, k, d);
                }
            }
        }
    }
    epoch.timeStatus = status;
    epoch.n = nm + added;
    epoch.tick = tick;
    epoch.clockBias = lastSolution(hal).dtr[0];
    // An empty epoch is still sent. Its time goes into record 0, which is also where the loss
    // accounting reads it.
    if (epoch.n == 0) epoch.obs[0].time = hal->epochTime;
    const bool kept = EpochLoss_Kept();
    // Read before the push, which would itself change the number of unread messages.
    const int unread = kept ? ProcSHM_Num_Msg(SHM_CH_OBS) : 0;
    const bool pushed = ProcSHM_Push_Msg(SHM_CH_OBS, 0, &epoch, sizeof epoch) == 1;
    if (kept) EpochLoss_Pushed(EpochLoss::RingDropped, unread, SHM_OBS_SLOTS - 1, epoch.obs[0].time, pushed);
    // The solver process is signalled only when the epoch is really in the channel.
    if (pushed) {
        trace(1, "ObsRead kxipc send kavex sig %d info %d, n=%d %d\n", KXIPC_SIG_MAINAPP, 0, nm, ns);
        KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 0);
    }
}

void mergeOBS_rawData(const ObsBlock pair[2], ObsBlock* out) {
    if (!pair || !out) return;
    HalState* hal = GetGlobalHal();
    const ObsBlock& m = pair[0];
    const ObsBlock& s = pair[1];
    const int align = hal ? LoadWord(hal->board->slaveAlignState) : 0;
    // Without slave records, below alignment state 3, or with a single antenna, the result is a
    // plain copy of the master block. A missing state counts as alignment 0.
    if (s.header.count == 0 || align < 3 || singleAntenna()) {
        *out = m;
        return;
    }
    std::memset(out, 0, sizeof *out);
    const int mc = static_cast<int>(std::min<uint32_t>(m.header.count, kObsChannels));
    const int sc = static_cast<int>(std::min<uint32_t>(s.header.count, kObsChannels));
    // Both areas hold 288 records each; slave records that find no slot are left out.
    ObsRecord* slot = nullptr;
    (void)slot;
    // Rewrites the channel number, since a record's place in the merged block can differ from its
    // place in the source.
    auto put = [](ObsChannelRecord* to, const ObsChannelRecord& from, int index) {
        ObsRecord r = ObsRecordLoad(from);
        r.channel = index;
        ObsRecordStore(to, r);
    };
    // Two records are the same signal when their second and third words agree.
    auto sameSignal = [](const ObsChannelRecord& a, const ObsChannelRecord& b) {
        return a.words[1] == b.words[1] && a.words[2] == b.words[2];
    };
    for (int i = 0; i < mc; i++) {
        put(&out->master[i], m.master[i], i);
        for (int j = 0; j < sc; j++) {
            if (sameSignal(m.master[i], s.master[j])) {
                // A matched slave record takes the index of its master, so equal positions in the
                // two areas describe one signal: master slot 5 pairs with slave slot 5, channel
                // kObsChannels + 5.
                put(&out->slave[i], s.master[j], kObsChannels + i);
                break;
            }
        }
    }
    // Unmatched slave records start behind the last master index and so cannot overwrite a paired
    // one. With 100 master records and three unmatched slave records, they take slots 100 to 102
    // and the count becomes 103.
    int u = mc;
    int left = 0;
    for (int j = 0; j < sc; j++) {
        bool matched = false;
        for (int i = 0; i < mc && !matched; i++) matched = sameSignal(m.master[i], s.master[j]);
        if (matched) continue;
        if (u >= kObsChannels) {
            left++;
            continue;
        }
        put(&out->slave[u], s.master[j], kObsChannels + u);
        u++;
    }
    if (left > 0)
        trace(1, "merge raw: %d unmatched slave records left out, no slot beyond %d\n", left,
              2 * kObsChannels - 1);
    // The count is the extent of both areas, not the number of filled records. Positions without a
    // partner remain zero from the clearing above.
    out->header.count = static_cast<uint32_t>(u);
    out->header.week = m.header.week;
    out->header.second = m.header.second;
    out->header.fraction = m.header.fraction;
    out->header.status = m.header.status;  // the variant word
    out->header.timeCorrection = m.header.timeCorrection;
}

namespace {

// 5a. The coarse slave delay from the two basebands' true counters, before the
// slave is aligned; a counter difference beyond the interval resets the slave
// once a solution exists.  The alignment state.
int CoarseSlaveDelay(HalReceiveState* hal, const RawObsEpoch* e, ObsBlock& slaveBlock, int A) {
    // Stays 0, and is stored as 0, when the coarse adjustment is switched off, a time status is
    // not usable, or the counters differ too much.
    double delay = 0.0;
    if (!LoadWord(hal->coarseAdjust)) {
        if (slaveBlock.header.timeCorrection == 0) slaveBlock.header.timeCorrection = PtlBp_GetTimeMend(1);
        const uint32_t ms = e->master.header.timeCorrection, ss = slaveBlock.header.timeCorrection;
        // Accepts 2 and anything from 4 up; 3 is refused.
        auto usable = [](uint32_t st) { return st == 2 || st >= 4; };
        if (usable(ms) && usable(ss)) {
            TicTime tm{}, ts{};
            PtlBp_GetTrueTic(&tm, 0);
            const int64_t t1 = tickgetus();
            PtlBp_GetTrueTic(&ts, 1);
            const int64_t t2 = tickgetus();
            const double Tm = ticSeconds(tm), Ts = ticSeconds(ts);
            if (std::fabs(Tm - Ts) < hal->config.obsInterval) {
                // The slave counter is read after the master's, so the time that read took is
                // added back. With 10.0000 s and 10.0003 s read 200 microseconds apart, the delay
                // is -0.0001 s.
                delay = Tm - Ts + static_cast<double>(t2 - t1) / 1e6;
            } else if (LoadWord(hal->slaveResetCount) >= 1) {
                // The count is used up even when no solution exists and the reset is skipped, so
                // another attempt needs it raised again.
                StoreWord(hal->slaveResetCount, 0);
                if (hasSolution(hal)) {
                    trace(1, "Reset: Time Error: %d\n", 2);
                    SoftResetPB(1);
                    StoreWord(hal->board->timeStatus[1], 0);
                    // The slave reset also withdraws the time verification, so VerifyNavTime
                    // checks the time again. The local state is set to 0 to match the stored one.
                    StoreWord(hal->board->timeVerified, 0);
                    StoreWord(hal->board->slaveAlignState, 0);
                    A = 0;
                }
            }
            trace(1, "fDelay=%.3f us\n", delay * 1e6);
        }
    }
    StoreWord(hal->board->slaveDelay, delay);
    return A;
}

// 5. Slave alignment: the slave delay from the counters, then from the
// observations; the alignment state.
int AlignSlave(HalReceiveState* hal, const RawObsEpoch* e, RawState* const* raws, ObsBlock& slaveBlock,
               int A) {
    // Worked on as a copy, because the epoch is const and CoarseSlaveDelay may fill in the time
    // status. HandOver later merges this copy.
    slaveBlock = e->slave;
    if (A == 0) A = CoarseSlaveDelay(hal, e, slaveBlock, A);
    if (A <= 4) {
        const double est = kavex_est_msdelay(&raws[0]->obs, &raws[1]->obs, hal->config.baseline[0]);
        // Once alignment has begun, the estimate is stored even if it is 0. In state 0, an
        // estimate of 0 leaves the coarse delay in place, and a nonzero one moves the state to 1.
        if (A != 0) {
            StoreWord(hal->board->slaveDelay, est);
        } else if (est != 0) {
            StoreWord(hal->board->slaveDelay, est);
            StoreWord(hal->board->slaveAlignState, 1);
            A = 1;
        }
    } else if (GetSingleAntMode() == 2) {
        // Above state 4 the delay keeps being estimated in antenna mode 2 alone, with a baseline
        // of 0; in other modes it stays as last stored.
        StoreWord(hal->board->slaveDelay, kavex_est_msdelay(&raws[0]->obs, &raws[1]->obs, 0));
    }
    return A;
}

// 6. Navigation-time verification; the alignment state (a time reset restarts it).
int VerifyNavTime(HalReceiveState* hal, const RawObsEpoch* e, RawState* master, int A) {
    // Runs until the time has been verified once, and not before the master's time status reaches
    // 2.
    if (LoadWord(hal->board->timeVerified) || e->master.header.timeCorrection < 2) return A;
    GnssTime nav{};
    if (!GetTimeFromNav(master, &nav)) return A;
    if (gettracelevel() >= 1) trace(1, "Nav time: %s\n", time_str(nav, 3));
    const double d = timediff(blockTime(e->master.header), nav);
    trace(1, "diff=%.6f\n", d);
    if (std::fabs(d) <= kNavTolerance) {
        StoreWord(hal->board->timeVerified, 1);
    } else if (!hasSolution(hal)) {
        // A difference of 1.2 s verifies the time; 1.6 s does not. Without a solution the time is
        // then reset, and the state is read again because the reset may change it. With one, the
        // collected navigation times are cleared and gathered anew.
        ProcRcv_ResetTime(hal, master, 3);
        A = LoadWord(hal->board->slaveAlignState);
    } else {
        NavTime_ClearCounts(master);
    }
    return A;
}

// 7. Corrections under the receiver-state lock; the slave offset applied.
double CorrectObservations(HalReceiveState* hal, RawState** raws, int A) {
    if (TakeSemB(hal->stateLock, -1) != 0) perror("semTake fail");
    raws[0]->biasrow = 1;
    raws[1]->biasrow = 1;
    // 0.1 ns once the slave is aligned, otherwise 0. The epoch trace prints microseconds to three
    // places, so both show as 0.000.
    const double offset = A >= 3 ? 1e-10 : 0.0;
    Solution sol = lastSolution(hal);
    ProcRcv_ObsPreProcess(offset, raws, &hal->rcv, &sol);
    std::memcpy(hal->solution, &sol, sizeof sol);
    // Set before HandOver, which uses it to date an epoch without observations.
    hal->epochTime = raws[0]->time;
    if (GiveSemB(hal->stateLock) != 0) perror("semGive fail");
    return offset;
}

// 8-10. Hand-over under the navigation-data lock: the observations to the
// solver, the merged raw blocks to the raw-data queue at the raw interval.
void HandOver(HalReceiveState* hal, const RawObsEpoch* e, RawState* const* raws, const ObsBlock& slaveBlock,
              ObsBlock& merged, bool rawOut) {
    if (TakeSemB(hal->handOverLock, -1) != 0) perror("semTake fail");
    ProcRcv_UpdateObs(hal, &raws[0]->obs, &raws[1]->obs, e->tick, raws[0]->flag);
    if (rawOut) {
        const ObsBlock pair[2] = {e->master, slaveBlock};
        mergeOBS_rawData(pair, &merged);
        const double interval = LoadWord(hal->rawInterval);
        // Only the fraction of the second is tested. Rounding can leave a remainder just below the
        // interval instead of 0, so both ends are accepted within 5 ms. An interval of 0 gives
        // NaN, both tests fail and nothing is queued.
        const double r = std::fmod(merged.header.fraction * 0.0001, interval);
        if (r < 0.005 || std::fabs(r - interval) < 0.005) {
            if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueObsId, &merged, sizeof merged) == 1)
                KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueObsId);
            else
                trace(1, "ProcDATA_Push_Msg err\n");
        }
    }
    if (GiveSemB(hal->handOverLock) != 0) perror("semGive fail");
}

}  // namespace

void ProcRcv_ObsEpoch(HalState* state, int streamIndex, const RawObsEpoch* e, ObsTaskBuffers* work) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !e || !work || streamIndex < 0 || streamIndex >= HAL_STREAM_NUM) return;
    Stream* stream = &hal->streams[streamIndex];
    FpgaObject* o = static_cast<FpgaObject*>(stream->object);
    if (!o || !o->masterRaw || !o->slaveRaw) return;
    RawState* raws[2] = {static_cast<RawState*>(o->masterRaw), static_cast<RawState*>(o->slaveRaw)};
    // 1.
    const uint64_t popTick = static_cast<uint64_t>(tickgetus());
    // Read once, so a change of the setting during the epoch takes effect with the next one.
    const bool rawOut = LoadWord(hal->outputFlags[kOutputFlagRawData]) != 0;
    // 2. The decoders' own lock, not the stream's: tFPGA reads the board through
    // the stream while this epoch is decoded and handed over.
    FPGA_RawLock(o);
    // The exchange takes and clears the request in one step, so it is carried out once, before the
    // slave is decoded.
    if (o->slaveLocksToClear.exchange(false)) clear_lockt(raws[1]);  // asked by tFPGA while we held it
    // 3.
    int result = decode_rawobs(raws[0], reinterpret_cast<const uint8_t*>(&e->master), kObsBlockSize, 0);
    o->masterSecond.store(raws[0]->time.sec, std::memory_order_relaxed);
    // The slave count is cleared so that records of an earlier epoch are not aligned or handed
    // over with this one.
    if (result < 1 || singleAntenna()) {
        raws[1]->obs.count = 0;
    } else {
        result = decode_rawobs(raws[1], reinterpret_cast<const uint8_t*>(&e->slave), kObsBlockSize, 2);
    }
    int A = LoadWord(hal->board->slaveAlignState);
    double offset = 0.0;
    // In dual-antenna operation the result is the slave's, so a slave decode returning 0 drops the
    // epoch even though the master decoded.
    if (result == 0) {
        // 4.
        trace(1, "ProcRcv_ObsDecode failed\n");
    } else {
        // The order matters: verification may reset the state alignment has just set, the
        // corrections depend on the final state, and the hand-over sends the corrected
        // observations.
        A = AlignSlave(hal, e, raws, work->slave, A);
        A = VerifyNavTime(hal, e, raws[0], A);
        offset = CorrectObservations(hal, raws, A);
        HandOver(hal, e, raws, work->slave, work->merged, rawOut);
    }
    // 11.
    FPGA_RawUnlock(o);
    if (gettracelevel() >= 1) {
        const int ns = A >= 3 ? raws[1]->obs.count : 0;
        trace(1, "-----------Week %d Sec %d %s %2d %2d---  %.3f us %llu us ---%d------\n",
              static_cast<int>(e->master.header.week), static_cast<int>(e->master.header.second),
              time_str(raws[0]->time, 2), raws[0]->obs.count, ns, offset * 1e6,
              static_cast<unsigned long long>(tickgetus() - static_cast<int64_t>(popTick)), A);
    }
}

int ProcRcv_OBS_Thread(HalState* hal) {
    if (!hal) return 0;
    // The epoch buffers (about 138 KB) are made once at the task's start:
    // nothing is allocated per epoch.
    std::unique_ptr<ObsTaskBuffers> work(new (std::nothrow) ObsTaskBuffers);
    if (!work) return 0;
    std::memset(work.get(), 0, sizeof *work);
    LogAdd(0, 0x1000);
    trace(1, "ProcRcv_OBS 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    const int si = ProcRcv_FpgaStreamIndex(hal);
    // Leaves through LogDelete, which pairs with the LogAdd above, as the normal end does.
    if (si < 0) {
        LogDelete(0);
        return 0;
    }
    while (LoadWord(hal->runFlag)) {
        if (TakeSemB(hal->semObs, -1) != 0) continue;
        // Tested again after the wait, so a task woken in order to stop does not start on another
        // epoch.
        if (!LoadWord(hal->runFlag)) break;
        // One wake-up may stand for several queued epochs, so the queue is drained until a pop
        // fails or the task is told to stop.
        while (LoadWord(hal->runFlag) &&
               ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueRawObsId, &work->epoch, sizeof work->epoch) == 1)
            ProcRcv_ObsEpoch(hal, si, &work->epoch, work.get());
    }
    LogDelete(0);
    trace(1, "Exit RcvNav\n");
    return 0;
}
