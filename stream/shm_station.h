// The base-station status that the RTCM input of a port hands to MainApp.
#pragma once

#include <cstdint>

struct RtcmControl;

// Copies the first text of the port's station description, its reference position
// and station id, with the status word, into the shared block's channel-4 status:
// 1, 0 when the block is not mapped or the record is null.
int ProcSHM_UpdateSta(const RtcmControl* rtcm, int32_t status);
