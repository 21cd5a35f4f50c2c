/*
 * Packs a port's station name, position and id with a status word and hands them to
 * ProcSHM_StoreSta.
 */
#include "stream/shm_station.h"

#include <cstring>

#include "gnss/rtcm.h"
#include "ipc/kxipc.h"

int ProcSHM_UpdateSta(const RtcmControl* rtcm, int32_t status) {
    if (!rtcm) return 0;
    ShmStationStatus sta{};
    const StationInfo& info = rtcm->station;
    // Copying one byte less than the zeroed field keeps the text terminated.
    std::memcpy(sta.text, info.name, strnlen(info.name, sizeof sta.text - 1));
    std::memcpy(sta.position, info.referencePosition, sizeof sta.position);
    sta.stationId = rtcm->stationId;
    sta.status = status;
    return ProcSHM_StoreSta(&sta);
}
