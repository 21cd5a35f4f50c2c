// Packagers of the INS logs, of the IMU, odometer and
// event logs: each takes its record, the subscription being served, the
// 8,192-byte output buffer and the header facts; gives the bytes built, 0 for
// nothing, -97 when a binary encoder refused.  Binary for format byte 2, else the
// text form with the format byte as form flag.  No state, no lock, no allocation.
#pragma once

#include <cstdint>

#include "ptl/log_frame.h"
#include "ptl/sensor_records.h"

struct LogSubscription;

#define INS_PACKAGER(Name)                                                                          \
    int PtlNovatelPackage_##Name(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out, \
                                 LogHeaderInfo* hd);
INS_PACKAGER(INSPOS)
INS_PACKAGER(INSPOSX)
INS_PACKAGER(INSPVA)
INS_PACKAGER(INSPVAX)
INS_PACKAGER(INSVEL)
INS_PACKAGER(INSVELX)
INS_PACKAGER(INSSPD)
INS_PACKAGER(INSATT)
INS_PACKAGER(INSATTX)
INS_PACKAGER(INSSTDEV)
#undef INS_PACKAGER

// The INS status logs (INSCALSTATUS, INSUPDATESTATUS, INSCONFIG, INSSELFCHECK):
// the packager of the subscribed row; 0 for any other row.
int InsPack_StatusLog(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out);

// ---- IMU, odometer and event logs ----
struct ImuSample;
struct KxRawImuRecord;
struct MarkTimeRecord;
int PtlNovatelPackage_RAWIMU(const RawImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_RAWIMUX(const RawImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlNovatelPackage_CORRIMUDATA(const CorrImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd);
int PtlKavexPackage_KXRAWIMU(const ImuSample* sample, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_RAWDMI(const DmiRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_KXRAWDMI(const DmiRecord* rec, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd);
int PtlNovatelPackage_EventIn_MARKTIME(const EventMark* mark, const LogSubscription* sub, uint8_t* out,
                                       LogHeaderInfo* hd);
// MARKTIME of the week (int32) and seconds (float64) at the InsPvaRecord's positions.
int PtlNovatelPackage_MARKTIME(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd);

// The log of a sensor record taken off queue 1009 (ImuSample), 1010 (raw IMU), 1011
// (corrected IMU), 1015 (odometer) or 1016 (event mark) for one due subscription:
// the bytes built into `out` (kPackOutSize), 0 or less for none.
int ProcPackDist_Sensor(int queue, const void* record, const LogSubscription* sub, uint8_t* out);

// ---- INS status logs ----
struct nav_context;
struct InsUpdateStatusRecord;
int PtlNovatelPackage_INSCALSTATUS(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd);
int PtlNovatelPackage_INSUPDATESTATUS(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                                      LogHeaderInfo* hd);
int PtlNovatelPackage_INSCONFIG(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd);
// 0 for a binary subscription; -1 when the self check is off or the INS not running.
int PtlNovatelPackage_INSSELFCHECK(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd);
// The update status of the record's epoch from the navigation context (read under
// its lock): 0, -1 without the context or the output.
int GetInsUpdateStatus(const InsPvaRecord* rec, nav_context* nav, InsUpdateStatusRecord* out);
// Forgets every remembered INSCALSTATUS estimate time (tests).
void InsPack_ResetCalStatusMemory();
