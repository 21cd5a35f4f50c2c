// Packagers of the IMU, odometer and event logs and the rows of their records.
#include <cstring>

#include "gnss/gtime.h"
#include "hal/output/ins_pack.h"
#include "hal/output/pack.h"
#include "ptl/imu_logs.h"
#include "ptl/position_logs.h"
#include "runtime/dlink.h"
#include "source/imu_sample.h"

namespace {

char* Text(uint8_t* out) {
    return reinterpret_cast<char*>(out);
}

// Base row of a row and its A / B rows.
int Base(int row, int first, int last) {
    return row >= first && row <= last ? first + 3 * ((row - first) / 3) : -1;
}

}  // namespace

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
    KxRawImuRecord rec{};
    GetKXRawImuInfo(sample, &rec);
    if (sub->format == 2) return PtlKavexOut_SetKXRAWIMUB(out, MAX_NOVATEL_FRAME_LEN, hd, &rec);
    return PtlKavexOut_SetKXRAWIMUA(out, MAX_NOVATEL_FRAME_LEN, hd, &rec, sub->format);
}

int PtlNovatelPackage_RAWDMI(const DmiRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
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

int MarkTime(int week, double sow, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    if (!sub || !out || !hd) return 0;
    MarkTimeRecord m{};
    m.week = week;
    m.sow = sow;
    m.clockStatus = GetClockModelStatus(static_cast<int>(hd->timeStatus));
    m.mark2 = Base(sub->logIndex, 169, 171) == 169 ? 1 : 0;
    if (sub->format == 2) return PtlNovatelOut_SetMarkTimeb(out, MAX_NOVATEL_FRAME_LEN, hd, &m);
    return PtlNovatelOut_SetMarkTimea(Text(out), MAX_NOVATEL_FRAME_LEN, hd, &m, sub->format);
}

}  // namespace

int PtlNovatelPackage_EventIn_MARKTIME(const EventMark* mark, const LogSubscription* sub, uint8_t* out,
                                       LogHeaderInfo* hd) {
    if (!mark) return 0;
    int week = 0;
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
    const int row = sub->logIndex;
    LogHeaderInfo hd{};
    switch (queue) {
        case 1009: {
            const auto* s = static_cast<const ImuSample*>(record);
            if (row == 274) return PtlKavexPackage_GPIMU(s, Text(out));
            if (Base(row, 275, 277) != 275) return 0;
            SetLogHead(sub->port, &hd, 275, gpst2time(s->week, s->sow));
            return PtlKavexPackage_KXRAWIMU(s, sub, out, &hd);
        }
        case 1010: {
            const auto* r = static_cast<const RawImuRecord*>(record);
            const int base = Base(row, 261, 272);
            if (base < 0) return 0;
            SetLogHead(sub->port, &hd, base, gpst2time(r->week, r->sow));
            hd.isShort = base == 264 || base == 270 ? 1 : 0;
            return base == 261 || base == 264 ? PtlNovatelPackage_RAWIMU(r, sub, out, &hd)
                                              : PtlNovatelPackage_RAWIMUX(r, sub, out, &hd);
        }
        case 1011: {
            const auto* r = static_cast<const CorrImuRecord*>(record);
            const int base = Base(row, 255, 260);
            if (base < 0) return 0;
            SetLogHead(sub->port, &hd, base, gpst2time(r->week, r->sow));
            hd.isShort = base == 258 ? 1 : 0;
            return PtlNovatelPackage_CORRIMUDATA(r, sub, out, &hd);
        }
        case 1015: {
            const auto* r = static_cast<const DmiRecord*>(record);
            const int base = Base(row, 160, 165);
            if (base < 0) return 0;
            SetLogHead(sub->port, &hd, base, r->time);
            return base == 160 ? PtlNovatelPackage_RAWDMI(r, sub, out, &hd)
                               : PtlNovatelPackage_KXRAWDMI(r, sub, out, &hd);
        }
        case 1016: {
            const auto* m = static_cast<const EventMark*>(record);
            const int base = Base(row, 169, 171) == 169 ? 169 : Base(row, 289, 291);
            if (base < 0) return 0;
            SetLogHead(sub->port, &hd, base, m->time);
            return PtlNovatelPackage_EventIn_MARKTIME(m, sub, out, &hd);
        }
        default:
            return 0;
    }
}
