// ThreadSanitizer's view of the binary semaphores that serve as locks.
#pragma once

#include "platform/os.h"

// Declares a binary semaphore that serves only as a lock (every give by the task
// that took it), so that a ThreadSanitizer build checks it as one: lock-order
// inversions between such semaphores and real mutexes are reported.  No effect in
// other builds or on other kinds.
void semTrackAsLock(SEM_ID sem);
