// The ports' streams, one per slot, and the null device.
#pragma once

#include "hal/base/port_numbers.h"
#include "stream/stream.h"

struct HalPorts {
    Stream streams[HAL_STREAM_NUM];
    int nullFd;  // the null device, where the console goes when no port is given
};

// Highest descriptor over the open streams, -1 when there is none.
int ProcHal_GetMaxFd(const HalPorts* ports);
