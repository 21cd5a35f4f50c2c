// RTCM correction input: the bytes of a port in RTCM, RTCMV3 or AUTO receive mode
// go one by one through the port's RTCM 3 decoder; base observations become the
// base ObsEpoch of shared channel 4 (signal 48/4 to MainApp), ephemerides go to the
// navigation hand-over, station positions are logged, kept in a short history that
// tells a moving base and published, GLONASS code-phase biases and receiver
// descriptors install the base GLONASS bias set.  With raw output wanted every
// complete message is framed (type 13) onto data queue 1017.
//
// ProcRtcmIn_InputObs (file ProcRtcmIn) turns a decoded observation set into the
// base epoch: completes multi-message epochs, drops stale and future data, holds
// back degraded systems, keeps GPS and QZSS together, applies base-receiver
// quirks, the base GLONASS biases and the Doppler sign, and merges with the
// previous base epoch.
//
// Locking: the two receive tasks may both run RTCM ports, so the base epoch, the
// station history and the ids below are touched under one lock of this file
// (taken for the whole of ProcRcv_Rtcm); the hand-over runs under the
// navigation-data lock (HalState::handOverLock) inside it.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

struct HalState;
struct RtcmControl;
struct RtcmObsStash;
struct RcvSettings;
struct StationInfo;

constexpr int kRtcmRawFrameMax = 2048;

// Feeds n bytes to the port's decoder and acts on each complete message.  -1
// when the state, the control record, the bytes or the input record is missing
// or MainApp is not ready; else 0.
int ProcRcv_Rtcm(HalState* hal, RtcmControl* rtcm, const uint8_t* bytes, int n, int target,
                 RtcmObsStash* record);

// 1 when the base epoch was rebuilt; 0 when there is nothing to hand over.
// `baseObsCount` (may be null) receives the number of new base observations.
int ProcRtcmIn_InputObs(RcvSettings* settings, const ObsData* obs, int n, int complete, int result,
                        ObsEpoch* base, const StationInfo* station, int stationId, GnssTime* time,
                        RtcmObsStash* pending, int32_t* dopplerSign, int32_t* baseObsCount = nullptr);
// Decides the base Doppler sign once per stream and negates the list's Dopplers while it is 2.
void updatedopplersign(ObsData* list, int n, const ObsEpoch* base, int32_t* state);
// Order by satellite number.
int cmpdiffobs(const ObsData* a, const ObsData* b);
