/*
 * Pairs a function that pops one complete line from a port's receive buffer with the sentence
 * parser, and hands out the address of that static pair.
 */
#include "hal/neighbours_vehicle.h"

#include <atomic>
#include "hal/startup.h"
#include "runtime/trace.h"


// ---- the "$GPIMU" sentence ----

#include <cstdio>
#include <cstdlib>

#include "hal/hal_state.h"
#include "runtime/fbuffer.h"
#include "source/imu_chips.h"
#include "source/imu_sample.h"
#include "ptl/imu_logs.h"

namespace {

// One complete line of the port's receive buffer, taken under the stream lock.
int PopPortLine(int portId, char* buffer, int size) {
    HalState* hal = GetGlobalHal();
    const int slot = ProcHal_TypeId2Stream(portId);
    // A result of -1 means the port can't be read, while 0 means that no complete line is waiting
    // yet.
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return -1;
    Stream* s = &hal->streams[slot];
    if (!s->lock) return -1;
    Str_Lock(s);
    // Looked up after taking the lock, so that the buffer tested for a line is also the one
    // popped.
    PortIo* io = s->object ? Str_PortIo(s) : nullptr;
    int n = -1;
    if (io && io->rxBuffer) n = FBufferHasLine(io->rxBuffer) == 1 ? FBufferPop(io->rxBuffer, buffer, size) : 0;
    Str_Unlock(s);
    return n;
}

constexpr ImuSentenceOps kGpimuOps{PopPortLine, PtlKavexDepack_GPIMU};

}  // namespace

const ImuSentenceOps* GpimuSentenceOps() {
    return &kGpimuOps;
}


