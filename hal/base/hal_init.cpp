// Setting up the shared part of the receiver state.  (Kept apart from
// state.cpp so that programs that only read the state do not pull in the data
// queues and the lists.)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "hal/base/data_queue.h"
#include "platform/os.h"
#include "platform/sem_lock.h"
#include "runtime/dlink.h"
#include "hal/base/state.h"
#include "runtime/os_wrap.h"

int ProcHal_SetUpShared(HalState* hal) {
    for (int& h : hal->solHistory) h = -1;
    hal->nullFd = -1;
    hal->thermalFd = -1;
    hal->satSearch.sysMask = 125;  // all systems but SBAS

    hal->dataQueue = ProcDATA_Init();
    if (!hal->dataQueue) return -1;
    hal->stateLock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    if (!hal->stateLock) consolePerror("semBCreate fail");
    hal->handOverLock = semBCreate(SEM_Q_FIFO, SEM_FULL);
    if (!hal->handOverLock) consolePerror("semBCreate fail");
    semTrackAsLock(hal->stateLock);
    semTrackAsLock(hal->handOverLock);

    hal->semObs = CreateSemB(0, 0);
    hal->semNav = CreateSemB(0, 0);
    hal->semImu = CreateSemB(0, 0);

    if (DBLinkInitial() != 0) {
        ProcDATA_DeInit(hal->dataQueue);
        if (hal->stateLock && semDelete(hal->stateLock) != OK) consolePerror("semDelete fail");
        if (hal->handOverLock && semDelete(hal->handOverLock) != OK) consolePerror("semDelete fail");
        DestroySemB(hal->semObs);
        DestroySemB(hal->semNav);
        DestroySemB(hal->semImu);
        return -1;
    }

    // The board's null device "/null" is the host's.
    hal->nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return 0;
}
