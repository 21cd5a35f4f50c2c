/*
 * Turns two hardware interrupts, an input line edge and a timer expiry, into wake-ups for waiting
 * tasks. Each source has one static record holding its semaphore and last tick, and the record's
 * address is the argument its interrupt routine receives. The event input is set up masked, and
 * EventIn_IntOpen and EventIn_IntClose then switch it on and off. The timer must be acquired by
 * Epit_Init before Epit_Settime can start it; Epit_Settime loads a first count, and the interrupt
 * routine replaces it with the period count.
 */
#include "source/event_timer.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/gpio.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_state.h"

int32_t nEventInPin = 0;

namespace {

EventInInfo sEventIn1Info{22, nullptr, {0}};
EpitInfo m_sEpitInfo{nullptr, {0}, 0, 0, 0, nullptr, nullptr};

constexpr double kCountLimit = 4294967296.0;  // 2^32

// A duration in timer counts, -1 when it does not fit 32 bits.
int64_t counts(int32_t sec, int32_t nsec, uint32_t hz) {
    // At 1 MHz, 0 s and 2500000 ns give 2500 counts, while 4295 s gives 4295000000, past 2^32, and
    // so -1.
    const double c = std::round((nsec / 1e9 + sec) * hz);
    return c >= kCountLimit || c < 0 ? -1 : static_cast<int64_t>(c);
}

}  // namespace

// ---- event input ----

int EventIn_Init() {
    EventInInfo* r = &sEventIn1Info;
    int row = 0;
    if (auto model = Source_Services()->boardModelType) model(&row);
    nEventInPin = ((row >= 9 && row <= 13) || (row >= 16 && row <= 18)) ? 1 : 0;
    if (nEventInPin) trace(0, "EVENTIN_S_1 Enabled\n");
    // The interrupt is disconnected before its semaphore is deleted, so the routine cannot give a
    // deleted one. This must also precede the new line choice, because r->line still names the old
    // line here.
    if (r->sem) {  // set up again: the old line and semaphore go
        vxbGpioIntDisconnect(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
        semDelete(r->sem);
        r->sem = nullptr;
    }
    r->line = nEventInPin ? 24 : 22;
    r->sem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    if (!r->sem) trace(1, "EventIn1: semBCreate err\n");
    const uint32_t line = static_cast<uint32_t>(r->line);
    vxbGpioAlloc(line);
    vxbGpioSetDir(line, GPIO_DIR_INPUT);
    vxbGpioIntConfig(line, GPIO_INTR_EDGE, GPIO_POLAR_HIGH);
    vxbGpioIntConnect(line, vxbEventInIsr, r);
    // The line stays masked until EventIn_IntOpen, so no edge wakes a task during set-up.
    vxbGpioIntDisable(line, vxbEventInIsr, r);
    return 0;
}

void vxbEventInIsr(void* record) {
    EventInInfo* r = static_cast<EventInInfo*>(record);
    if (!r) return;
    // Masking here limits delivery to one edge per enable; the line must be enabled again before
    // the next one arrives.
    vxbGpioIntDisable(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
    r->tick.store(static_cast<uint64_t>(tickgetus()));
    if (r->sem) semGive(r->sem);
}

void EventIn_IntOpen(EventInInfo* r) {
    if (!r) return;
    vxbGpioIntConnect(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
    vxbGpioIntEnable(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
}

void EventIn_IntClose(EventInInfo* r) {
    if (!r) return;
    vxbGpioIntDisable(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
    vxbGpioIntDisconnect(static_cast<uint32_t>(r->line), vxbEventInIsr, r);
}

EventInInfo* GetEventInInfoPtr() {
    return &sEventIn1Info;
}

// ---- hardware timer ----

EpitInfo* Epit_Init() {
    EpitInfo* r = &m_sEpitInfo;
    TimerDevice* dev = timerDeviceAcquire("imx-epit", 1);
    if (!dev) return nullptr;
    TimerUnit* t = nullptr;
    // The order matters: the unit is looked up only once the attach succeeded and allocated only
    // once found, so a failure at any of the three has just the device to give back.
    if (fdtFslImxEpitAttach(dev) != 0 || !(t = timerFind(dev, "imxEpit", 2)) || timerAllocate(t, 128) != 0) {
        timerDeviceRelease(dev);
        return nullptr;
    }
    timerDisable(t);
    if (timerIsrSet(t, vxbEpitIsr, r) != 0) {
        timerRelease(t);
        timerDeviceRelease(dev);
        return nullptr;
    }
    r->timer = t;
    r->device = dev;
    r->sem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    if (!r->sem) {
        trace(1, "Epit: semBCreate err\n");
        return nullptr;
    }
    return r;
}

// Stops the timer before releasing what its interrupt uses. The cleared pointers make a second
// call harmless and make Epit_Settime return -1 until Epit_Init runs again.
void Epit_DeInit(EpitInfo* r) {
    if (!r) return;
    if (r->timer) {
        timerDisable(r->timer);
        timerRelease(r->timer);
    }
    if (r->device) timerDeviceRelease(r->device);
    r->timer = nullptr;
    r->device = nullptr;
    if (r->sem) semDelete(r->sem);
    r->sem = nullptr;
}

int Epit_Settime(EpitInfo* r, const EpitDuration* d) {
    if (!r || !d || !r->timer) return -1;
    const uint32_t hz = timerFrequency(r->timer);
    const int64_t first = counts(d->firstSec, d->firstNsec, hz);
    const int64_t period = counts(d->periodSec, d->periodNsec, hz);
    // If either duration is negative or too long, the timer is left stopped, even if it was
    // running before.
    if (first < 0 || period < 0) {
        timerDisable(r->timer);
        return -1;
    }
    r->firstCount = static_cast<uint32_t>(first);
    r->periodCount = static_cast<uint32_t>(period);
    // Set before the timer starts, so that the first interrupt already finds the switch pending.
    r->pendingSwitch = 1;
    trace(1, "count: %u %u\n", r->firstCount, r->periodCount);
    return timerEnable(r->timer, r->firstCount);
}

void vxbEpitIsr(void* record) {
    EpitInfo* r = static_cast<EpitInfo*>(record);
    if (!r) return;
    r->tick.store(static_cast<uint64_t>(tickgetus()));
    // With a first count of 2500 and a period of 10000, the first interrupt takes pendingSwitch
    // from 1 to 0 and loads 10000; later ones find 0 and leave the count alone.
    if (r->pendingSwitch > 0 && --r->pendingSwitch == 0) timerEnable(r->timer, r->periodCount);
    timerIntDisable(r->timer);
    if (r->sem) semGive(r->sem);
}

// Converts microseconds to counts at the timer's frequency: at 1 MHz a maximum of 5000 us becomes
// 5000. The zero bias is signed and is applied first, so it stays in effect even when the maximum
// is refused and 0 is returned.
int Epit_AdjustBias(EpitInfo* r, double zeroBiasUs, double maximumUs) {
    if (!r || !r->timer) return 0;
    const double hz = timerFrequency(r->timer);
    imxEpitTimerUpdateZeroBias(r->timer, static_cast<int32_t>(std::lround(zeroBiasUs / 1e6 * hz)));
    const double m = std::round(maximumUs / 1e6 * hz);
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (!(m > 0) || m >= kCountLimit) return 0;
    imxEpitTimerUpdateMaxCount(r->timer, static_cast<uint32_t>(m));
    return 1;
}

int Epit_Test() {
    for (uint32_t serial = 0; serial <= 99999999u; ++serial) {
        const char* name = nullptr;
        int unit = 0;
        if (timerDeviceBySerial(serial, &name, &unit) != 0) continue;
        trace(0, "%s\n", name);
        trace(0, "%d\n", unit);
        sleepms(10);
    }
    return 0;
}
