// Stand-in for the start-up code's station set-up of a port's RTCM record, used
// only while no program part provides it; the start-up code's definition
// replaces this one at link time.
#include "stream/port_io.h"

__attribute__((weak)) int ProcHal_InitRtcmSta(RtcmControl* rtcm) {
    (void)rtcm;
    return 0;
}
