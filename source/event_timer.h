// Event input and hardware timer.  The event input is a GPIO line on which an
// external device marks an instant: its interrupt routine masks the line, notes
// the microsecond tick and wakes the event task, which reads the edge's time from
// the baseband's event latch (PtlBp_GetEventTime).  The timer is the processor's
// EPIT: its interrupt wakes the timed INS output task.
//
// Threads: both interrupt routines run on the platform's dispatcher thread; they
// store their tick (an atomic) before they give the semaphore, so the woken task
// reads this interrupt's tick.  Each record is otherwise used by one task.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"
#include "platform/timer.h"

struct EventInInfo {
    int32_t line;                // GPIO line: 22, or 24 on the variants that choose it
    SEM_ID sem;                  // binary, priority-queued, initially empty
    std::atomic<uint64_t> tick;  // tickgetus of the last interrupt
};

struct EpitInfo {
    SEM_ID sem;                  // binary, priority-queued, initially empty
    std::atomic<uint64_t> tick;  // tickgetus of the last interrupt
    uint32_t firstCount;
    uint32_t periodCount;
    int32_t pendingSwitch;  // interrupts until the period count is loaded
    TimerUnit* timer;
    TimerDevice* device;
};

// Durations of Epit_Settime.
struct EpitDuration {
    int32_t periodSec;
    int32_t periodNsec;
    int32_t firstSec;
    int32_t firstNsec;
};
static_assert(sizeof(EpitDuration) == 16);

extern int32_t nEventInPin;  // 1 when line 24 was chosen

int EventIn_Init();
void vxbEventInIsr(void* record);
void EventIn_IntOpen(EventInInfo* record);
void EventIn_IntClose(EventInInfo* record);
EventInInfo* GetEventInInfoPtr();

EpitInfo* Epit_Init();
void Epit_DeInit(EpitInfo* record);
int Epit_Settime(EpitInfo* record, const EpitDuration* duration);
void vxbEpitIsr(void* record);
int Epit_AdjustBias(EpitInfo* record, double zeroBiasUs, double maximumUs);
int Epit_Test();
