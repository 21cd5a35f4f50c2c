// Packagers of the IMU, odometer and event logs, and the dispatch of their records.
#include <cstring>

#include "gnss/gtime.h"
#include "hal/output/ins_pack.h"
#include "hal/output/log_packers.h"
#include "hal/output/pack.h"
#include "ptl/command_tables.h"
#include "ptl/imu_logs.h"
#include "ptl/position_logs.h"
#include "runtime/dlink.h"
#include "source/imu_sample.h"

namespace {

char* Text(uint8_t* out) {
    return reinterpret_cast<char*>(out);
}

}  // namespace

// The IMU packagers here share one pattern. Format 2 goes to the binary encoder, which writes raw
// bytes, and other formats go to the text encoder, which also gets the format number. A missing
// record, subscription or buffer gives 0; the header is passed on unchecked.
int PtlNovatelPackage_RAWIMU(const RawImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!rec || !sub || !out) return 0;
    if (sub->format == 2) return PtlNovatelOut_SetRAWIMUB(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return PtlNovatelOut_SetRAWIMUA(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

int PtlNovatelPackage_RAWIMUX(const RawImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    if (!rec || !sub || !out) return 0;
    if (sub->format == 2) return PtlNovatelOut_SetRAWIMUXB(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return PtlNovatelOut_SetRAWIMUXA(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

int PtlNovatelPackage_CORRIMUDATA(const CorrImuRecord* rec, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd) {
    if (!rec || !sub || !out) return 0;
    if (sub->format == 2) return PtlNovatelOut_SetCORRIMUDATAB(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return PtlNovatelOut_SetCORRIMUDATAA(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

int PtlKavexPackage_KXRAWIMU(const ImuSample* sample, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!sample || !sub || !out) return 0;
    // The sample is not in the log's own layout, so it is converted first. The record starts
    // zeroed, so a field the conversion leaves alone goes out as 0.
    KxRawImuRecord rec{};
    GetKXRawImuInfo(sample, &rec);
    if (sub->format == 2) return PtlKavexOut_SetKXRAWIMUB(out, MAX_NOVATEL_FRAME_LEN, hd, &rec);
    return PtlKavexOut_SetKXRAWIMUA(out, MAX_NOVATEL_FRAME_LEN, hd, &rec, sub->format);
}

int PtlNovatelPackage_RAWDMI(const DmiRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    // At least one of the four low bits of present must be set, or there is nothing to log: 0x10 &
    // 0xF is 0 and returns 0, while 0x12 passes. KXRAWDMI below has no such test and encodes the
    // record anyway.
    if (!rec || !sub || !out || (rec->present & 0xF) == 0) return 0;
    if (sub->format == 2) return PtlNovatelOut_SetRAWDMIB(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return PtlNovatelOut_SetRAWDMIA(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

int PtlNovatelPackage_KXRAWDMI(const DmiRecord* rec, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd) {
    if (!rec || !sub || !out) return 0;
    if (sub->format == 2) return PtlNovatelOut_SetKXRAWDMIB(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return PtlNovatelOut_SetKXRAWDMIA(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

namespace {

// Common end of the two mark-time packagers, which differ only in where week and seconds come
// from. Unlike the IMU packagers it needs the header itself, because the clock status is derived
// from the header's time status.
int MarkTime(int week, double sow, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    if (!sub || !out || !hd) return 0;
    MarkTimeRecord m{};
    m.week = week;
    m.sow = sow;
    m.clockStatus = GetClockModelStatus(static_cast<int>(hd->timeStatus));
    // Which mark input the log names follows from the subscribed log, not from anything in the
    // mark record.
    m.mark2 = GetLogPacker(sub->logIndex) == LogPacker::kMark2Time ? 1 : 0;
    if (sub->format == 2) return PtlNovatelOut_SetMarkTimeb(out, MAX_NOVATEL_FRAME_LEN, hd, &m);
    return PtlNovatelOut_SetMarkTimea(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &m, sub->format);
}

}  // namespace

int PtlNovatelPackage_EventIn_MARKTIME(const EventMark* mark, const LogSubscription* sub, uint8_t* out,
                                       LogHeaderInfo* hd) {
    if (!mark) return 0;
    int week = 0;
    // An event mark carries one time value, so it is split into GPS week and seconds of week; the
    // INS record below already holds both.
    const double sow = time2gpst(mark->time, &week);
    return MarkTime(week, sow, sub, out, hd);
}

int PtlNovatelPackage_MARKTIME(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd) {
    if (!rec) return 0;
    return MarkTime(rec->week, rec->sow, sub, out, hd);
}

int ProcPackDist_Sensor(int queue, const void* record, const LogSubscription* sub, uint8_t* out) {
    if (!record || !sub || !out) return 0;
    const LogPackerFns* e = ProcPackDist_PackerOf(sub->logIndex);
    // The record arrives untyped, so comparing the queue is the only check here that it belongs to
    // this log's packager. An unknown log, one without a sensor packager or one fed from another
    // queue gives 0.
    if (!e || !e->sensor || e->queue != queue) return 0;
    // Each call starts from a zeroed header in which only the short or long form is set.
    LogHeaderInfo hd{};
    hd.isShort = e->shortHeader ? 1 : 0;
    return e->sensor(record, sub, out, &hd);
}
