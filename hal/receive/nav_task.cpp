/*
 * Decodes queued navigation messages into the baseband's two decoder states and publishes the
 * results. The task loop decodes each message into the master state, mirrors a new ephemeris to
 * the slave, then passes the result to ProcRcv_UpdateNav under the hand-over lock. That function
 * writes the shared channel first and signals the other tasks afterwards, and for baseband data
 * also updates the open RTCM ports. ProcRcv_UpdateRtcmPort goes the other way and fills one codec
 * record from the shared channel.
 */
#include "hal/receive/nav_task.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/receive/hooks.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/shared_words.h"
#include "ipc/kxipc.h"
#include "rcv/kavex.h"
#include "rcv/raw_state.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

constexpr int kIonUtcItemBytes = static_cast<int>(sizeof(IonUtcRecord));

bool rtcmMode(int mode) {
    return mode == 2 || mode == 15;
}

// The ionosphere/UTC record of channel 6 and its write-back with signal 48/299.
bool loadIonUtc(IonUtcRecord* rec) {
    // Item 0 is also read as a whole NavBlock in ProcRcv_UpdateRtcmPort, so the size passed here
    // has to stay that of IonUtcRecord.
    return ProcSHM_Pop_Msg(SHM_CH_NAV, 0, rec, kIonUtcItemBytes) == 1;
}

bool storeIonUtc(const IonUtcRecord* rec) {
    // The signal follows only a successful push, so MainApp is not woken for a record that was not
    // stored.
    if (ProcSHM_Push_Msg(SHM_CH_NAV, 0, rec, kIonUtcItemBytes) != 1) return false;
    KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 299);
    return true;
}

}  // namespace

void ProcRcv_UpdateRtcmNav(HalState* hal, const Ephemeris* eph, const GloEphemeris* geph) {
    if (!hal || (!eph && !geph)) return;
    int slot = 0, sys = 0;
    if (geph) {
        // The slot becomes an array index below (slot 5 goes to geph[4]), so a number outside
        // 1..kNSatGlo ends the call before a port is locked.
        if (satsys(geph->sat, &slot) != SYS_GLO || slot < 1 || slot > kNSatGlo) return;
    } else {
        sys = satsys(eph->sat, nullptr);
        if (sys == SYS_NONE || sys == SYS_GLO || eph->sat < 1 || eph->sat > kMaxSat) return;
    }
    for (int i = 2; i < HAL_STREAM_NUM; i++) {
        Stream* s = &hal->streams[i];
        // This first look at the state is made without the lock and only spares the locking of
        // unsuitable ports. The state is read again under the lock, since the port may have closed
        // in between.
        if (s->state != 1 || !(rtcmMode(s->rxMode) || rtcmMode(s->txMode))) continue;
        Str_Lock(s);
        PortIo* io = s->state == 1 ? Str_PortIo(s) : nullptr;
        RtcmControl* rtcm = io ? io->rtcm : nullptr;
        if (rtcm) {
            NavData& nav = rtcm->navigation;
            if (geph) {
                // A rover's RTCM input keeps the GLONASS ephemerides its base sends.
                const bool roverInput = rtcmMode(s->rxMode) && hal->config.rtkMode == 0;
                // ngmax is the bound of this port's own array, which may be smaller than kNSatGlo.
                if (!roverInput && nav.geph && nav.ngmax >= slot) nav.geph[slot - 1] = *geph;
            } else if (nav.eph && nav.nmax >= eph->sat) {
                nav.eph[eph->sat - 1] = *eph;
            }
        }
        Str_Unlock(s);
    }
}

void ProcRcv_UpdateRtcmPort(RtcmControl* rtcm, int flag) {
    if (!rtcm) return;
    // the block is large: one per calling task, made on its first call (the output
    // task then copies without allocating)
    thread_local std::unique_ptr<NavBlock> block(new (std::nothrow) NavBlock);
    // If the allocation or the pop fails, the codec record keeps the ephemerides it has, and the
    // station position is still refreshed when flag asks for it.
    if (block && ProcSHM_Pop_Msg(SHM_CH_NAV, 0, block.get(), static_cast<int>(sizeof(NavBlock))) == 1) {
        NavData& nav = rtcm->navigation;
        if (nav.geph) {
            // The copy stops at the smaller of the record's own count and the block's array, so
            // neither side is indexed past its end.
            const int ng = nav.ng < kNSatGlo ? nav.ng : kNSatGlo;
            for (int i = 0; i < ng; i++) nav.geph[i] = block->geph[i];
        }
        if (nav.eph) {
            const int n = nav.n < kMaxSat ? nav.n : kMaxSat;
            for (int i = 0; i < n; i++) nav.eph[i] = block->eph[i];
        }
    }
    if (flag) {
        ShmStationStatus sta{};
        if (ProcSHM_LoadSta(&sta) == 1)
            std::memcpy(rtcm->station.referencePosition, sta.position, sizeof sta.position);
    }
}

// Only results 9 and 2 have an effect beyond the trace. Both compare or stamp with the receiver's
// epoch time, not the system clock.
void ProcRcv_UpdateNav(HalState* state, NavData* nav, int sat, int result, int mode) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !nav) return;
    trace(4, "ProcRcv_UpdateNav:%d\n", result);
    const GnssTime now = hal->epochTime;
    if (result == 9) {
        const int sys = satsys(sat, nullptr);
        const int changed = checkutc(now, nav, sys);
        IonUtcRecord rec;
        // The stored record is loaded first because one message renews only its own system's
        // fields; the others have to survive the write-back. Without a stored record they start as
        // zero.
        if (!loadIonUtc(&rec)) std::memset(&rec, 0, sizeof rec);
        if (changed) std::memcpy(rec.leapTable, nav->ionUtc.leapTable, sizeof rec.leapTable);
        if (sys == SYS_GPS) {
            std::memcpy(rec.ionGps, nav->ionUtc.ionGps, sizeof rec.ionGps);
            rec.utcGps = nav->ionUtc.utcGps;
        } else if (sys == SYS_QZS) {
            std::memcpy(rec.ionQzs, nav->ionUtc.ionQzs, sizeof rec.ionQzs);
            rec.utcQzs = nav->ionUtc.utcQzs;
        } else if (sys == SYS_CMP) {
            rec.utcBds = nav->ionUtc.utcBds;
        } else if (!changed) {
            // A system with no fields of its own here is written back only when checkutc reported
            // a change, and then just for the leap table.
            return;
        }
        trace(3, "RAW_TYPE_ION_UTC\n");
        if (storeIonUtc(&rec)) KXIPC_SendSig(0, KXIPC_SIG_PACK, 1299);
        return;
    }
    if (result != 2) return;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    bool stored = false;
    GnssTime toe{};
    const Ephemeris* eph = nullptr;
    const GloEphemeris* geph = nullptr;
    if (sys == SYS_GLO) {
        if (prn < 1 || prn > kNSatGlo || !nav->geph || nav->ngmax < prn) return;
        geph = &nav->geph[prn - 1];
        toe = geph->toe;
        bool keep = false;
        // An RTCM ephemeris within 1800 s of now does not replace a held one that is as new or
        // newer: with equal toe the difference is 0 and the held one stays. Baseband data (mode 0)
        // skips this test and is always pushed.
        if (mode == 1 && std::fabs(timediff(toe, now)) <= 1800.0) {
            GloEphemeris held;
            keep = ProcSHM_Pop_Msg(SHM_CH_NAV, prn, &held, sizeof held) == 1 && !isEmptyGloEphemeris(held) &&
                   timediff(held.toe, toe) >= 0.0;
        }
        if (keep) return;
        stored = ProcSHM_Push_Msg(SHM_CH_NAV, prn, geph, sizeof *geph) == 1;
    } else {
        if (sat < 1 || sat > kMaxSat || !nav->eph || nav->nmax < sat) return;
        eph = &nav->eph[sat - 1];
        toe = eph->toe;
        bool keep = false;
        // Same rule as for GLONASS with a window of 7200 s. With now and the received toe at 10:00
        // and a held toe of 12:00, the difference is +7200 s and the held one stays.
        if (mode == 1 && std::fabs(timediff(toe, now)) <= 7200.0) {
            Ephemeris held;
            keep = ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &held, sizeof held) == 1 && !isEmptyEphemeris(held) &&
                   timediff(held.toe, toe) >= 0.0;
        }
        // Leaving here also skips the signals, so a kept ephemeris causes no work in other tasks.
        if (keep) return;
        stored = ProcSHM_Push_Msg(SHM_CH_NAV, sat, eph, sizeof *eph) == 1;
    }
    // The channel item is the slot for GLONASS and sat for the rest, but the signal value is built
    // from sat for both: sat 12 gives 112 here and 1112 to the output task.
    if (stored) KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 100 + sat);
    if (gettracelevel() >= 1) {
        char id[16];
        std::snprintf(id, sizeof id, "%s", satid(sat));
        trace(1, "RAW_TYPE_EPH %c %s %s\n", stored ? '+' : '-', id, time_str(toe, 0));
    }
    // Ephemerides received over RTCM end here: they are neither counted as pending nor passed on
    // to the RTCM ports or the output task.
    if (mode == 1) return;
    // Stamped only while the count is 0, so it stays the epoch of the first pending ephemeris, not
    // the latest.
    if (hal->navPendingCount == 0) hal->navPendingTime = now;
    hal->navPendingCount++;
    if (sys == SYS_CMP) {
        IonUtcRecord rec;
        // Unlike result 9, nothing is written when no record can be loaded, so no otherwise empty
        // record is created from the BeiDou UTC terms alone.
        if (loadIonUtc(&rec)) {
            rec.utcBds = nav->ionUtc.utcBds;
            storeIonUtc(&rec);
        }
    }
    ProcRcv_UpdateRtcmNav(hal, eph, geph);
    KXIPC_SendSig(0, KXIPC_SIG_PACK, 1100 + sat);
}

int ProcRcv_NAV_Thread(HalState* hal) {
    if (!hal) return 0;
    NavMessage msg{};
    LogAdd(0, 0x1000);
    trace(1, "ProcRcv_NAV 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    const int si = ProcRcv_FpgaStreamIndex(hal);
    FpgaObject* o = si >= 0 ? static_cast<FpgaObject*>(hal->streams[si].object) : nullptr;
    if (!o || !o->masterRaw || !o->slaveRaw) {
        LogDelete(0);
        return 0;
    }
    RawState* master = static_cast<RawState*>(o->masterRaw);
    RawState* slave = static_cast<RawState*>(o->slaveRaw);
    const RcvHooks& hooks = ProcRcv_Hooks();
    while (LoadWord(hal->runFlag)) {
        // The wait has no timeout, so a stop has to clear the run flag and then give semNav; the
        // check after the wait then leaves the loop before touching the queue.
        if (TakeSemB(hal->semNav, -1) != 0) continue;
        if (!LoadWord(hal->runFlag)) break;
        const bool rawOut = ProcRcv_IsOutRaw(hal) != 0;
        // Each wake drains the queue until a pop fails, so messages that share one give are not
        // left behind.
        while (LoadWord(hal->runFlag) &&
               ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueBbNavId, &msg, sizeof msg) == 1) {
            // 1. tOBS decodes observation blocks into the same decoder states (their
            // time, time status and navigation data) under the decoders' lock: the
            // message is decoded under it too, and it is given before the hand-over
            // takes its lock.
            FPGA_RawLock(o);
            const int r = decode_rawmsg(master, &msg);
            o->masterSecond.store(master->time.sec, std::memory_order_relaxed);
            // Taken while the decoder lock is held, because another decode may change ephsat once
            // it is released.
            const int sat = master->ephsat;
            // 2. Both decoders hold the same ephemerides.
            if (r == 2) {
                int slot = 0;
                if (satsys(sat, &slot) == SYS_GLO) {
                    if (slot >= 1 && slot <= kNSatGlo && master->nav.geph && slave->nav.geph &&
                        slave->nav.ngmax >= slot)
                        slave->nav.geph[slot - 1] = master->nav.geph[slot - 1];
                } else if (sat >= 1 && sat <= kMaxSat && master->nav.eph && slave->nav.eph &&
                           slave->nav.nmax >= sat) {
                    slave->nav.eph[sat - 1] = master->nav.eph[sat - 1];
                }
            }
            FPGA_RawUnlock(o);
            // 3.
            if (TakeSemB(hal->handOverLock, -1) != 0) perror("semTake fail");
            ProcRcv_UpdateNav(hal, &master->nav, sat, r, 0);
            // The undecoded message is forwarded whatever the decode result was. rawOut was read
            // once for this wake, so a changed setting counts from the next one.
            if (rawOut && ProcDATA_Push_Msg(hal->dataQueue, kDataQueueNavId, &msg, sizeof msg) == 1)
                KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueNavId);
            if (GiveSemB(hal->handOverLock) != 0) perror("semGive fail");
            // 4.
            if (r == 104 && hooks.saveAlm)
                hooks.saveAlm(
                    hal, &master->nav,
                    getmsgsys(static_cast<int>(msg.words[1] >> 24), static_cast<int>(msg.words[1] & 0xFFu)),
                    0, 0);
        }
        // Called once per drain rather than per message, so a burst of ephemerides leads to one
        // save request.
        if (hooks.saveEph) hooks.saveEph(hal, 0, 0);
    }
    LogDelete(0);
    trace(1, "Exit RcvNav\n");
    return 0;
}
