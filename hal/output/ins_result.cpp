/*
 * Phases the processor timer to whole multiples of the output interval in GPS time and, at its
 * ticks, asks for the INS result of the nearest such instant. The task body creates the timer,
 * retries the phasing until the clock model allows it, then waits on the timer's semaphore and
 * hands each captured tick to the tick step. Phase errors collect in the tick state, and about
 * once a second their median corrects the timer. That state lives on the task's stack; the
 * interval and rate are published for other readers.
 */
#include "hal/output/ins_result.h"

#include <atomic>
#include <algorithm>
#include <cmath>

#include "gnss/gtime.h"
#include "hal/output/state.h"
#include "hal/receive/imu_task.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/base/task_loop.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "runtime/trace.h"
#include "source/event_timer.h"
#include "source/imu.h"

namespace {

constexpr double kWeekSeconds = 604800.0;

template <class T>
void Publish(T& field, T value) {
    // The field is a plain member, so atomic_ref makes the store whole for readers; relaxed order
    // gives no ordering between the interval and the rate.
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

bool UpdateInProgress(const HalOutputState* hal) {
    return std::atomic_ref<int32_t>(const_cast<HalOutputState*>(hal)->firmwareUpdate).load() != 0;
}

}  // namespace

bool InsRlt_PhaseTimer(void* timerRecord, double interval) {
    auto* timer = static_cast<EpitInfo*>(timerRecord);
    if (interval < 0.001) return false;
    const int64_t t0 = tickgetus();
    double offset = 0, k = 0;
    if (!GetArmClockPara(t0, &offset, &k)) return false;
    const double ivUs = interval * 1e6;
    // The ratio is local microseconds per GPS second: with k = 1,000,000 and an interval of 0.2 s
    // the period is 200,000 us, loaded as 0 s and 200,000,000 ns.
    const double period = interval * k;
    EpitDuration d{};
    d.periodSec = static_cast<int32_t>(std::floor(period / 1e6));
    d.periodNsec = static_cast<int32_t>(std::fmod(period, 1e6) * 1000.0);
    const double p = std::fmod(offset + static_cast<double>(t0), ivUs);
    // The GPS time left to the boundary, scaled to local time, less the time already spent here.
    // An interval of 200,000 us and a phase of 50,000 us leave 150,000 us before that deduction;
    // under 500 us the caller has to try again.
    const double first = (ivUs - p) * k / 1e6 - static_cast<double>(tickgetus() - t0);
    if (first < 500.0) return false;
    d.firstSec = static_cast<int32_t>(std::floor(first / 1e6));
    d.firstNsec = static_cast<int32_t>(std::fmod(first, 1e6) * 1000.0);
    if (Epit_Settime(timer, &d) != 0) return false;
    trace(1, "set timer: %d %d; %d %d\n", d.firstSec, d.firstNsec, d.periodSec, d.periodNsec);
    return true;
}

double InsRlt_PhaseError(double gpsUs, double intervalUs) {
    if (!(intervalUs > 0)) return 0.0;
    // With an interval of 200,000 us, a time of 1,150,000 us leaves 150,000, which is above half
    // and becomes -50,000: the instant is still 50,000 us ahead.
    double f = std::fmod(gpsUs, intervalUs);
    if (f < 0) f += intervalUs;
    if (f > intervalUs / 2) f -= intervalUs;
    return f;
}

double InsRlt_Step(double prevSow, double sow) {
    // From 604,799.8 to 0.0 the step is 604,800 - 604,799.8 = 0.2 s.
    return (sow < prevSow ? sow + kWeekSeconds : sow) - prevSow;
}

void InsRlt_Tick(HalState* state, InsRltTickState* st, void* timerRecord, int64_t tick) {
    HalOutputState* hal = OutputState(state);
    if (!st) return;
    auto* timer = static_cast<EpitInfo*>(timerRecord);
    st->gathered = false;
    st->discontinuous = false;
    const int64_t tb = tickgetus();
    double offset = 0, ratio = 0;
    if (GetArmClockPara(tick, &offset, &ratio)) {
        st->lastOffset = offset;
        st->lastRatio = ratio;
        st->haveClock = true;
    } else {
        trace(1, "INS RLT: get clock paras fail\n");
        // Until a first clock reading succeeds a tick is dropped; after that a failed reading
        // falls back on the last good one.
        if (!st->haveClock) return;
        offset = st->lastOffset;
        ratio = st->lastRatio;
    }
    const double ivUs = st->interval * 1e6;
    const double T = offset + static_cast<double>(tick);
    const double f = InsRlt_PhaseError(T, ivUs);
    st->lastPhaseUs = f;
    // A tick's time carries the delay of its interrupt: the correction takes
    // the median phase of the ticks since the last one, not this tick's (one
    // served late would put the timer's phase off for a whole second, up to
    // half an interval, where instants are lost and doubled).
    const double unwrapped =
        st->phases == 0 ? f : st->phaseUs[0] + InsRlt_PhaseError(f - st->phaseUs[0], ivUs);
    if (st->phases < InsRltTickState::kPhasesKept) {
        st->phaseUs[st->phases++] = unwrapped;
    } else {
        std::copy(st->phaseUs + 2, st->phaseUs + st->phases,
                  st->phaseUs + 1);  // the first stays the reference
        st->phaseUs[st->phases - 1] = unwrapped;
    }
    const double instantUs = T - f;
    // The instant as GPS time: whole seconds and the fraction, rounded to the microsecond.
    const double wholeSec = std::floor(instantUs / 1e6);
    GnssTime t{};
    t.time = static_cast<int64_t>(wholeSec);
    t.sec = std::round(instantUs - wholeSec * 1e6) * 1e-6;
    int week = 0;
    double sow = time2gpst(t, &week);
    const int64_t ts = tickgetus();
    // The first tick has no predecessor and counts as one regular step, so it is gathered and not
    // reported as a gap.
    const double step = st->havePrev ? InsRlt_Step(st->prevSow, sow) : st->interval;
    if (st->havePrev && step > st->interval + 1e-6) {
        trace(1, "%.6f tb %.6f ts %.6f output discontinue: %.6f %.6f %.6f %.6f \n",
              static_cast<double>(tick) * 1e-6, static_cast<double>(tb) * 1e-6,
              static_cast<double>(ts) * 1e-6, st->prevSow, sow, offset, ratio);
        st->discontinuous = true;
    }
    // Two ticks that round to the same instant give a step of zero; the second gathers nothing.
    if (step > 1e-6) {
        ProcRcv_GatherImuResult(week, 1, std::fmod(sow, kWeekSeconds));
        st->gathered = true;
    }
    if (!st->havePrev) {
        st->lastAdjustSow = sow;
    } else if (!st->discontinuous && InsRlt_Step(st->lastAdjustSow, sow) > 1.0) {
        double interval = st->interval;
        double asked = 0;
        // A failed query keeps the present interval, and a requested interval of practically zero
        // becomes 0.2 s, which also keeps the division for the rate finite.
        if (ProcOutCtl_GetInsMinIntv(&asked) == 0) interval = asked < 1e-6 ? 0.2 : asked;
        st->interval = interval;
        if (hal) {
            Publish(hal->insInterval, interval);
            Publish(hal->insRate, static_cast<int32_t>(1.0 / interval));
        }
        double* end = st->phaseUs + st->phases;
        double* mid = st->phaseUs + st->phases / 2;
        std::nth_element(st->phaseUs, mid, end);
        // The phases were measured against the old interval, so they are wrapped with ivUs even
        // when a new one was just taken. Unwrapping may have carried the median past half an
        // interval; this brings it back into range.
        const double median = InsRlt_PhaseError(*mid, ivUs);
        if (Epit_AdjustBias(timer, -median, interval * ratio) == 1) {
            // Only an accepted correction restarts the second and empties the phases; otherwise
            // the next continuous tick tries again.
            st->lastAdjustSow = sow;
            st->phases = 0;
        }
    }
    const int64_t te = tickgetus();
    if (te - tick > 1000)
        trace(1, "INS RLT: time %.6f delay %.6f tb %.6f ts %.6f %.6f %.6f %.6f\n",
              static_cast<double>(tick) * 1e-6, static_cast<double>(te - tick) * 1e-6,
              static_cast<double>(tb) * 1e-6, static_cast<double>(ts) * 1e-6, static_cast<double>(te) * 1e-6,
              offset, ratio);
    st->prevSow = sow;
    st->havePrev = true;
}

void ProcPackDist_InsResult(HalState* state) {
    HalOutputState* hal = OutputState(state);
    if (!hal || hal->config.imuType == -1 || hal->config.imuType == 0) return;
    LogAdd(0, 64 * 1024);
    EpitInfo* timer = Epit_Init();
    if (!timer) {
        trace(1, "Epit_Init Fail\n");
        LogDelete(0);
        return;
    }
    InsRltTickState st;
    st.interval = 1.0;
    bool phased = false;
    while (HalTaskRunning(hal) && !phased) {
        phased = InsRlt_PhaseTimer(timer, st.interval);
        if (!phased) HalTaskNap(hal, 1000);
    }
    if (phased) {
        trace(1, "set timer success\n");
        const uint32_t hz = timerFrequency(timer->timer);
        if (hz) trace(1, "clock res: %.3f ns\n", 1e9 / hz);
    }
    while (HalTaskRunning(hal)) {
        timerIntEnable(timer->timer);
        // The wait ends after one second without a tick, so the loop still notices a request to
        // stop.
        if (semTake(timer->sem, sysClkRateGet()) != OK) continue;
        if (UpdateInProgress(hal)) {
            // The timer stays silent during a firmware update; going back to the head of the loop
            // enables it again.
            timerIntDisable(timer->timer);
            while (HalTaskRunning(hal) && UpdateInProgress(hal)) HalTaskNap(hal, 1000);
            continue;
        }
        InsRlt_Tick(hal, &st, timer, static_cast<int64_t>(timer->tick.load()));
    }
    Epit_DeInit(timer);
    LogDelete(0);
    trace(1, "Exit Pack\n");
}
