// The navigation task (tNAV): decodes the baseband's navigation messages of data
// queue 1003 and hands new ephemerides and ionosphere/UTC parameters over to
// MainApp (shared channel 6, signal 48), the output task (signal 49) and the RTCM
// records of the ports; new almanacs and the ephemeris store go to the file task.
#pragma once

struct HalState;
struct NavData;
struct Ephemeris;
struct GloEphemeris;
struct RtcmControl;

// Task body: 0 when the run flag falls, or at once without an open baseband stream.
int ProcRcv_NAV_Thread(HalState* hal);
// result 2 (ephemeris of sat) or 9 (ionosphere/UTC of sat's system); mode 0 from
// the baseband, 1 from RTCM.  Called with the navigation-data lock held.
void ProcRcv_UpdateNav(HalState* hal, NavData* nav, int sat, int result, int mode);
// Copies eph or geph (the other null) into the codec record of every open RTCM port.
void ProcRcv_UpdateRtcmNav(HalState* hal, const Ephemeris* eph, const GloEphemeris* geph);
// Refreshes a codec record's ephemerides from channel 6 and, with flag, its
// station position from the shared station status.
void ProcRcv_UpdateRtcmPort(RtcmControl* rtcm, int flag);
