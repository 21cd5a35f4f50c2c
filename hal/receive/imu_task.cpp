#include "hal/receive/imu_task.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/receive/shared_words.h"
#include "hal/base/task_loop.h"
#include "ins/igt_cmn.h"
#include "ins/igt_matrix.h"
#include "ins/imu_temp.h"
#include "ins/ins_assist.h"
#include "ins/ins_engine.h"
#include "ins/ins_result.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "ptl/position_logs.h"
#include "ptl/sensor_records.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/imu.h"

namespace {

constexpr double kWeekSeconds = 604800.0;
constexpr double kHalfWeek = 302400.0;

// Output-state bytes (ProcHal_UpdateOutputState: INS output groups 3, 2, 5, 4).
constexpr int kRawImuLogs = 0;
constexpr int kCorrImuLogs = 1;
constexpr int kInsSampleLogs = 2;
constexpr int kImuSampleLogs = 3;

constexpr uint32_t kReadDelayTraceUs = 2000;
constexpr double kGridTolerance = 1e-6;  // s

// ProcRcv_Imu's remembered times: tIMUProcess alone.
double m_fLastDR = 0.0;
double m_fSow = 0.0;
int32_t m_nWeek = 0;
double m_fLastTimed = 0.0;  // seconds of week of the last timed INS output record

// ProcRcv_GatherImuResult's remembered solution: shared by its two callers.
struct GatherStatics {
    std::mutex lock;
    double m_fSow = 0.0;
    int32_t m_nWeek = 0;
    int32_t m_nStat = 0;
    int32_t m_nStat_Ori = 0;
};
GatherStatics g_gather;

// The first open IMU stream's slot, -1 when none.
int imuSlot(const HalState* hal) {
    for (int i = 0; i < HAL_STREAM_NUM; ++i) {
        if (hal->streams[i].state == 1 && hal->streams[i].type == STR_IMU) return i;
    }
    return -1;
}

bool ppsOn() {
    BoardStatus* b = GB_GetStatus();
    return b && b->ppsOut.load() != 0;
}

uint8_t outputByte(HalReceiveState* hal, int k) {
    return LoadWord(hal->outputFlags[k]);
}

// The last solution's time and the status bytes of the last GNSS solution
// epoch, read without waiting for the state lock; false when the lock was busy
// (nothing read).
bool tryReadSolution(HalReceiveState* hal, GnssTime* time, int32_t* stat, int32_t* statOri) {
    if (!hal->stateLock || semTake(hal->stateLock, NO_WAIT) != OK) return false;
    Solution sol;
    std::memcpy(&sol, hal->solution, sizeof sol);
    const HalReceiveState::GnssEpoch gnss = hal->lastGnss;
    if (semGive(hal->stateLock) != OK) perror("semGive fail");
    *time = sol.time;
    if (stat) *stat = gnss.stat;
    if (statOri) *statOri = gnss.headingStat;
    return true;
}

// Body axis k of three source values: code c < 3 takes source c, c >= 3 source
// c - 3 negated.
void toBody(const int32_t* axes, const double* src, double* body) {
    for (int k = 0; k < 3; ++k) {
        const int c = axes[k];
        const int s = ((c % 3) + 3) % 3;
        body[k] = c >= 3 ? -src[s] : src[s];
    }
}

int32_t truncCount(double v) {
    if (!(std::fabs(v) < 2147483647.0)) return v < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(std::trunc(v));
}

// Raw IMU record from the sample's words (PPS off).
void rawFromSample(const ImuSample& s, int imuType, const ImuModel& model, RawImuRecord* r) {
    std::memset(r, 0, sizeof *r);
    r->imuType = static_cast<uint8_t>(imuType);
    r->week = static_cast<uint16_t>(s.week & 0xFFFF);
    r->sow = s.sow;
    const double fg = model.gyroIncrement ? 1.0 : model.interval;
    const double fa = model.accIncrement ? 1.0 : model.interval;
    double g[3], a[3], bg[3], ba[3];
    for (int k = 0; k < 3; ++k) {
        g[k] = static_cast<double>(truncCount(s.gyro[k] * fg));
        a[k] = static_cast<double>(truncCount(s.accel[k] * fa));
    }
    toBody(model.axes, g, bg);
    toBody(model.axes, a, ba);
    r->count[0] = static_cast<int32_t>(ba[2]);
    r->count[1] = static_cast<int32_t>(-ba[1]);
    r->count[2] = static_cast<int32_t>(ba[0]);
    r->count[3] = static_cast<int32_t>(bg[2]);
    r->count[4] = static_cast<int32_t>(-bg[1]);
    r->count[5] = static_cast<int32_t>(bg[0]);
}

// Raw IMU record from the INS instance's current sample (PPS on).
void rawFromInstance(const ImuEpoch& ep, int imuType, RawImuRecord* r) {
    std::memset(r, 0, sizeof *r);
    r->imuType = static_cast<uint8_t>(imuType);
    r->week = static_cast<uint16_t>(ep.outWeek & 0xFFFF);
    r->sow = ep.outSow;
    r->count[0] = truncCount(std::nearbyint(ep.accCounts[2]));
    r->count[1] = truncCount(std::nearbyint(-ep.accCounts[1]));
    r->count[2] = truncCount(std::nearbyint(ep.accCounts[0]));
    r->count[3] = truncCount(std::nearbyint(ep.gyroCounts[2]));
    r->count[4] = truncCount(std::nearbyint(-ep.gyroCounts[1]));
    r->count[5] = truncCount(std::nearbyint(ep.gyroCounts[0]));
    for (int k = 0; k < 3; ++k) {
        r->accel[k] = ep.scaledAcc[k];
        r->gyro[k] = ep.scaledGyro[k];
    }
}

void corrFromSample(const ImuSample& s, const ImuModel& model, CorrImuRecord* r) {
    r->week = s.week;
    r->sow = s.sow;
    const double fg = model.gyroScale * (model.gyroIncrement ? model.rate : 1.0);
    const double fa = model.accScale * (model.accIncrement ? model.rate : 1.0);
    double g[3], a[3];
    for (int k = 0; k < 3; ++k) {
        g[k] = s.gyro[k] * fg;
        a[k] = s.accel[k] * fa;
    }
    toBody(model.axes, g, r->gyro);
    toBody(model.axes, a, r->accel);
}

void corrFromResult(const nav_context& c, CorrImuRecord* r) {
    r->week = c.result.week;
    r->sow = c.result.sow;
    const double dt = c.ins.imu.interval;
    matmul_r("NN", 3, 1, 3, dt, 0.0, c.config.vehicle.Cvu, c.result.kineticGyro, r->gyro);
    matmul_r("NN", 3, 1, 3, dt, 0.0, c.config.vehicle.Cvu, c.result.kineticForce, r->accel);
}

void pushOrTrace(HalState* hal, int id, const void* record, int length, const char* failure) {
    if (ProcDATA_Push_Msg(hal->dataQueue, id, record, length) != 1) {
        trace(1, "%s", failure);
        if (ImuSampleLogOn()) ImuSampleLog("M push-fail %d", id);
    }
}

// One timed INS output record: the INS extrapolated to the grid point T of week W.
void pushTimed(HalState* hal, nav_context* c, double T, int W) {
    if (T >= kWeekSeconds) {
        T -= kWeekSeconds;
        W += 1;
    }
    ins_output out{};
    get_nav_result(&c->result, c, 6, 4, T, 2, &out, W);
    out.point.att[2] = wrapTo2Pi(-out.point.att[2]);
    out.sow = T;
    if (m_fSow - T > kHalfWeek) {
        m_nWeek += 1;
    } else if (m_fSow - T < -kHalfWeek) {
        m_nWeek -= 1;
    }
    out.week = m_nWeek;
    if (ImuSampleLogOn()) ImuSampleLog("M timed %.6f", T);
    pushOrTrace(hal, kDataQueueInsOutputId, &out, sizeof out, "ProcDATA_Push_Msg err\n");
    m_fLastTimed = T;
}

// The timed INS output of the sample's epoch, when one falls before the next
// sample.  A grid point the samples passed without its output (the sample
// before it came late with the next one's time tag, or was skipped) is given
// by the first sample after it: every epoch's solution finds its INS output.
void timedOutput(HalState* hal, nav_context* c, const ImuCompSample& comp) {
    const double P = hal->config.obsInterval;
    if (!(P > 0)) return;
    const double t = comp.sow;
    const double b = predict_clock_bias(&c->ins.clock, 0, t, P);
    // Distance to the next grid point.  A sample on a grid point (to within
    // rounding) is a whole period from the next one, and a grid point exactly
    // one sample interval ahead counts as before the next sample: otherwise
    // fmod's rounding loses or doubles outputs when samples fall on the grid.
    double r = std::fmod(t + b, P);
    if (r < 0) r += P;
    double ahead = P - r;
    if (ahead < kGridTolerance) ahead += P;
    const double passed = t + ahead - P;  // the last grid point at or before the sample
    if (m_fLastTimed > 0 && passed > m_fLastTimed + 0.5 * c->config.imu.interval)
        pushTimed(hal, c, passed, comp.week);
    if (ahead < c->config.imu.interval + kGridTolerance) pushTimed(hal, c, t + ahead, comp.week);
}

}  // namespace

// ---- one sample ----

int ProcRcv_Imu(ImuObject* object, ImuSample* sample) {
    ImuCompSample comp{};
    const bool pps = ppsOn();
    HalReceiveState* hal = ReceiveState(GetGlobalHal());
    if (!object || !sample || !hal || LoadWord(hal->mainAppReady) == 0) return -1;
    sample->insActive = pps ? 1 : 0;
    nav_context* ctx = hal->ins;
    const int imuType = hal->config.imuType;
    bool insRan = false;
    if (pps) {
        if (ctx) {
            imu_data_preprocess(sample, imuType, &hal->imuCalTable, &ctx->ins.imu, &comp);
            nav_proc_ins(ctx, comp.week, comp.gyro, comp.sow, comp.accel, static_cast<int>(comp.counter),
                         nullptr, ins_get_processing(ctx));
            pushOrTrace(hal, kDataQueueInsResultId, &ctx->result, sizeof ctx->result,
                        "ProcDATA_Push_Msg INSRESULT err\n");
            insRan = true;
        } else {
            comp.week = sample->week;
            comp.sow = sample->sow;
        }
    } else {
        if (std::fabs(m_fLastDR - sample->sow) < 1e-6) {
            if (ImuSampleLogOn()) ImuSampleLog("M same-tag %.6f", sample->sow);
            return 0;
        }
        m_fLastDR = sample->sow;
    }
    sample->procDelay = static_cast<int32_t>(static_cast<uint32_t>(tickgetus() - object->tick.load()));

    GnssTime solTime{};
    if (tryReadSolution(hal, &solTime, nullptr, nullptr)) {
        m_fSow = time2gpst(solTime, &m_nWeek);
    } else {
        trace(1, "ProcRcv_Imu: get hal mutex fail\n");
    }

    if (!pps) {
        if (LoadWord(hal->rawImuOut) && outputByte(hal, kRawImuLogs) && ctx) {
            RawImuRecord raw;
            rawFromSample(*sample, imuType, ctx->config.imu, &raw);
            pushOrTrace(hal, kDataQueueRawImuId, &raw, sizeof raw, "ProcDATA_Push_Msg SRAWIMU err\n");
        }
    } else {
        if (outputByte(hal, kCorrImuLogs)) {
            CorrImuRecord corr{};
            if (LoadWord(hal->board->checkMode)) {
                if (ctx) corrFromSample(*sample, ctx->config.imu, &corr);
            } else if (ctx) {
                corrFromResult(*ctx, &corr);
            }
            // A record without a time (the INS has no result yet) is not sent.
            if (corr.week != 0)
                pushOrTrace(hal, kDataQueueCorrImuId, &corr, sizeof corr,
                            "ProcDATA_Push_Msg CORRIMUDATA err\n");
        }
        if (outputByte(hal, kRawImuLogs) && ctx) {
            RawImuRecord raw;
            rawFromInstance(ctx->ins.sample, imuType, &raw);
            if (ImuSampleLogOn())
                ImuSampleLog("M raw in %.6f out %.6f cnt %u delay %d", sample->sow, raw.sow,
                             static_cast<unsigned>(sample->counter), static_cast<int>(sample->spareA));
            pushOrTrace(hal, kDataQueueRawImuId, &raw, sizeof raw, "ProcDATA_Push_Msg SRAWIMU err\n");
        }
        // The result's GPS week and seconds of week (the sample's week): in time
        // mode 2 the result's own time and week words count from the reference
        // week, which the queue lookup and the extrapolation do not take.
        if (outputByte(hal, kInsSampleLogs) && ctx) ProcRcv_GatherImuResult(comp.week, 0, ctx->result.sow);
    }

    if (outputByte(hal, kImuSampleLogs)) {
        if (!pps && !LoadWord(hal->board->checkMode)) {
            std::memset(sample->gyro, 0, sizeof sample->gyro);
            std::memset(sample->accel, 0, sizeof sample->accel);
        }
        uint32_t flags = ctx ? static_cast<uint32_t>(ctx->cache.held) : 0u;
        if (ProcSHM_LoadVeskFinish()) {
            flags |= 0x100;
            ProcSHM_UpdateVeskFinish(0);
        }
        if (ProcSHM_LoadKfFinish()) {
            flags |= 0x200;
            ProcSHM_UpdateKfFinish(0);
        }
        if (ProcSHM_LoadGetUpt()) {
            flags |= 0x400;
            ProcSHM_UpdateGetUpt(0);
        }
        if (ProcSHM_LoadGetAlign()) {
            flags |= 0x800;
            ProcSHM_UpdateGetAlign(0);
        }
        sample->insFlags = flags;
        pushOrTrace(hal, kDataQueueImuOutId, sample, sizeof *sample,
                    "ProcDATA_Push_Msg SEND SIMUOUTPUT err\n");
    }

    KXIPC_SendSig(0, KXIPC_SIG_PACK_NODELAY, kDataQueueImuOutId);

    if (pps && insRan && ctx->ins.procState == 4) timedOutput(hal, ctx, comp);
    return 0;
}

// ---- the INS result of an instant ----

namespace {

// A result this many sample intervals older than the instant, while the IMU gave
// no data-ready edge for as long, is one the samples since have not reached.
constexpr double kStaleSamples = 4.0;

// True when the INS result at resultSow is extrapolated over missing samples to
// the instant sow: it lies more than kStaleSamples intervals behind and the
// IMU's last data-ready edge is as old (samples read but still queued for the
// INS are no gap: the output extrapolates over them as always).
bool madeWithoutSamples(HalReceiveState* hal, const nav_context* ctx, double resultSow, double sow) {
    const double interval = ctx->config.imu.interval;
    if (!(interval > 0)) return false;
    double age = sow - resultSow;
    if (age < -kHalfWeek) age += kWeekSeconds;
    if (!(age > kStaleSamples * interval)) return false;
    const int slot = imuSlot(hal);
    const auto* o = slot >= 0 ? static_cast<const ImuObject*>(hal->streams[slot].object) : nullptr;
    if (!o) return false;
    const uint64_t now = static_cast<uint64_t>(tickgetus());
    const uint64_t edge = o->tick.load();
    return now > edge && static_cast<double>(now - edge) > kStaleSamples * interval * 1e6;
}

}  // namespace

int ProcRcv_GatherImuResult(int week, int timed, double sow) {
    HalReceiveState* hal = ReceiveState(GetGlobalHal());
    if (!hal) return -1;
    ins_result copy;
    std::memset(&copy, 0, sizeof copy);
    InsPvaRecord rec;
    std::memset(&rec, 0, sizeof rec);
    ins_output out;
    std::memset(&out, 0, sizeof out);

    const nav_context* ctx = hal->ins;
    const bool found = ctx && ProcDATA_Pop_InsResult(hal->dataQueue, &copy, sow) == 1;
    if (!found) {
        out.status = 0;
        out.sow = sow;
    } else {
        get_nav_result(&copy, ctx, 6, 3, sow, 2, &out, week);
        out.point.att[2] = wrapTo2Pi(-out.point.att[2]);
        std::memcpy(rec.result, &copy, sizeof rec.result);
        rec.week = out.week;
        std::memcpy(rec.specificForce, copy.force, sizeof rec.specificForce);
        std::memcpy(rec.angularRate, copy.gyro, sizeof rec.angularRate);
        rec.straightMotion = copy.straight;
        if (out.week == 0 && out.sow == 0) out.sow = sow;
        rec.sinceSignal = out.seconds;
        rec.updates = static_cast<int32_t>(log_cvt_upt(static_cast<uint32_t>(copy.updateKinds)));
        if (std::fabs(out.sow - sow) > 1e-6 || madeWithoutSamples(hal, ctx, copy.sow, sow)) {
            out.sow = sow;
            out.status = 0;
        }
        double* pos = out.point.pos;
        if (pos[0] != 0 && pos[1] != 0 && pos[2] != 0) {
            const double N = geoidh(pos);
            rec.undulation = N;
            pos[2] -= N;
        }
    }
    rec.insStatus = out.status;
    rec.sow = out.sow;

    // One consistent set of the remembered solution for this call.
    int32_t nWeek, nStat, nStatOri;
    double fSow;
    {
        std::lock_guard<std::mutex> hold(g_gather.lock);
        GnssTime solTime{};
        int32_t stat = 0, statOri = 0;
        if (tryReadSolution(hal, &solTime, &stat, &statOri)) {
            if (solTime.time != 0) {
                g_gather.m_fSow = time2gpst(solTime, &g_gather.m_nWeek);
            } else {
                g_gather.m_nWeek = 0;
                g_gather.m_fSow = out.sow;
            }
            g_gather.m_nStat = stat;
            g_gather.m_nStat_Ori = statOri;
        } else {
            trace(1, "INS RLT: get hal mutex fail\n");
        }
        nWeek = g_gather.m_nWeek;
        fSow = g_gather.m_fSow;
        nStat = g_gather.m_nStat;
        nStatOri = g_gather.m_nStat_Ori;
    }
    rec.posType = PVExhchange(nStat);
    rec.gnssStatus = nStat;
    rec.gnssStatus2 = nStatOri;

    if (rec.insStatus != 0) {
        if (rec.insStatus >= 11) {
            rec.insStatus = 0;
            std::memset(&out.point, 0, sizeof out.point);
        }
    } else {
        int w = nWeek;
        if (out.sow < fSow - kHalfWeek) {
            w += 1;
        } else if (out.sow > fSow + kHalfWeek) {
            w -= 1;
        }
        rec.week = w;
        rec.posType = 0;
        rec.sow = out.sow;
    }
    std::memcpy(rec.outputPoint, &out.point, sizeof rec.outputPoint);
    std::atomic_ref<int32_t>(hal->insStatus).store(rec.insStatus, std::memory_order_relaxed);
    rec.timed = timed == 1 ? 1 : 0;
    // Whole milliseconds of the time; a nanosecond's allowance keeps a time
    // such as 500.002 s (stored a hair below) at 2 ms rather than 1.
    rec.resultMs = static_cast<int32_t>(std::fmod(rec.sow * 1000.0 + 1e-6, 1000.0));

    if (timed == 1) {
        if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueuePvaTimedId, &rec, sizeof rec) != 1)
            trace(1, "ProcDATA_Push_Msg SIMUPVA err\n");
        KXIPC_SendSig(0, KXIPC_SIG_PACK_NODELAY, kDataQueuePvaTimedId);
    } else if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueuePvaSampleId, &rec, sizeof rec) != 1) {
        trace(1, "ProcDATA_Push_Msg SIMUPVA err\n");
    }
    return 1;
}

// ---- the tasks ----

void ProcRcv_ImuStampReadDelay(ImuSample* sample, uint64_t drTick, uint64_t now) {
    const uint32_t d = static_cast<uint32_t>(now - drTick);
    sample->spareA = static_cast<int32_t>(d);
    if (d > kReadDelayTraceUs)
        trace(1, "IMU read delay %d us dr %.6f\n", static_cast<int>(d), static_cast<double>(drTick) * 1e-6);
}

void ProcRcv_IMU_ReadThread(HalState* state) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return;
    const int type = hal->config.imuType;
    if (type == -1 || type == 0) return;
    if (type == 12) SetThreadPri(19);
    LogAdd(0, 0x6000);
    trace(1, "ProcRcv_IMU 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    const int slot = imuSlot(hal);
    ImuObject* o = slot >= 0 ? static_cast<ImuObject*>(hal->streams[slot].object) : nullptr;
    if (!o) {
        LogDelete(0);
        return;
    }
    IMU_IntEnable(o);
    while (HalTaskRunning(hal)) {
        if (TakeSemB(o->sem, -1) != 0) {
            HalTaskNap(hal, 10);  // no semaphore: do not spin
            continue;
        }
        if (!HalTaskRunning(hal)) break;
        ImuSample s;
        std::memset(&s, 0, sizeof s);
        const int got = ImuGetMeas(&s, LoadWord(hal->imuFilterOn));
        if (got != 0 && ImuSampleLogOn()) ImuSampleLog("M dropped %d tag %.6f", got, s.sow);
        if (got == 0) {
            ProcRcv_ImuStampReadDelay(&s, o->tick.load(), static_cast<uint64_t>(tickgetus()));
            if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueImuReadId, &s, sizeof s) != 1)
                trace(1, "ProcDATA_Push_Msg err: IMU Read\n");
            GiveSemB(hal->semImu);
        }
        IMU_IntEnable(o);
    }
    IMU_IntClose(o);
    LogDelete(0);
    trace(1, "Exit IMU Read\n");
}

void ProcRcv_IMU_ProcessThread(HalState* hal) {
    if (!hal) return;
    ImuSample s;
    std::memset(&s, 0, sizeof s);
    const int slot = imuSlot(hal);
    ImuObject* o = slot >= 0 ? static_cast<ImuObject*>(hal->streams[slot].object) : nullptr;
    if (!o) {
        trace(0, "No Imu Port\n");
        return;
    }
    LogAdd(0, 0x4000);
    trace(1, "ProcRcv_IMU_ProcessThread 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    while (HalTaskRunning(hal)) {
        if (TakeSemB(hal->semImu, -1) != 0) {
            HalTaskNap(hal, 10);
            continue;
        }
        while (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueImuReadId, &s, sizeof s) == 1) ProcRcv_Imu(o, &s);
    }
    LogDelete(0);
    trace(1, "Exit IMU Process\n");
}

void ProcRcv_Imu_SIG_handler() {}

void ProcRcv_SendPropagate() {
    KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 2);
}

void ProcRcv_ImuResetForTest() {
    m_fLastDR = 0.0;
    m_fSow = 0.0;
    m_fLastTimed = 0.0;
    m_nWeek = 0;
    std::lock_guard<std::mutex> hold(g_gather.lock);
    g_gather.m_fSow = 0.0;
    g_gather.m_nWeek = 0;
    g_gather.m_nStat = 0;
    g_gather.m_nStat_Ori = 0;
}
