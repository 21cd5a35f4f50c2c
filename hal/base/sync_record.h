// What the tasks run and meet by: the run flag, the data queues, the locks,
// the wake semaphores and the navigation context.
#pragma once

#include <cstdint>

#include "platform/os.h"

struct DataQueue;
struct nav_context;

struct HalSync {
    int32_t runFlag;       // 1 while the module runs; every task loop tests it
    DataQueue* dataQueue;  // the data-queue block

    // Locks.  Lock order of the module, outermost first:
    //   1. the baseband stream's I/O lock (Str_Lock, stream/stream.h),
    //   2. the lock of the master and slave raw decoder states of its object
    //      (FPGA_RawLock, source/bus_access.h),
    //   3. stateLock, 4. handOverLock,
    //   5. the I/O lock of any other stream (one at a time),
    //   6. leaf locks: the epoch time's and those of the layers below (trace rings,
    //      the board's bus).
    // A task holding one of them takes only locks further down the list: tOBS
    // decodes observation blocks under the decoders' lock and then takes stateLock
    // and handOverLock; tNAV decodes navigation messages under the decoders' lock
    // and gives it before it takes handOverLock, under which it copies ephemerides
    // into the RTCM ports' records (their stream locks); tFPGA holds the baseband
    // stream's lock for each transfer only and never waits for the decoders' lock,
    // so a stalled decoder cannot make it miss the board's next epoch; the receive
    // tasks rebuild their descriptor sets under stateLock, so they read descriptors
    // through Str_MaxFd, which takes no lock.
    SEM_ID stateLock;     // binary, priority-ordered, created full
    SEM_ID handOverLock;  // binary, first-in first-out, created full

    SEM_ID semObs;  // wake semaphores: counting, first-in first-out, initial 0
    SEM_ID semNav;
    SEM_ID semImu;

    nav_context* ins;
};
