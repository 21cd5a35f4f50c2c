// Packagers of the navigation-data logs: one ephemeris, the ionosphere/UTC record or
// an almanac list into the log the subscription asks for, in its form (format byte
// 0 abbreviated, 1 ASCII, 2 binary).  They keep no state.
#include <cstdint>
#include <cstring>

#include "gnss/records.h"
#include "hal/output/pack.h"
#include "ptl/command_tables.h"
#include "ptl/nav_logs.h"
#include "runtime/dlink.h"

namespace {

constexpr int kSatTime = 10;  // time status SATTIME of the almanac logs

// Whether the GPS UTC set the IONUTC log carries has come (from a GPS page, from
// RTCM or with the record an earlier run saved): it holds zeros until then, while
// the rest of the record need not (start-up installs its leap table, a stored block
// may bring ionosphere sets without it, another system's page that system's sets).
// A received set is never all zero: its reference week and leap count are not.
bool GpsUtcReceived(const IonUtcRecord& r) {
    const UtcParams& u = r.utcGps;
    const double values[] = {u.utcBias, u.utcDrift,   u.refTime,  u.refWeek,
                             u.leapNow, u.leapFuture, u.leapWeek, u.leapDay};
    for (double v : values)
        if (v != 0.0) return true;
    return false;
}

template <typename Rec>
int Pack(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd, const Rec* rec,
         int (*text)(char*, int, const LogHeaderInfo*, const Rec*, int),
         int (*binary)(uint8_t*, int, const LogHeaderInfo*, const Rec*)) {
    if (!sub || !out) return 0;
    if (sub->format == 2) return binary(out, MAX_NOVATEL_FRAME_LEN, hd, rec);
    return text(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);
}

}  // namespace

int PtlNovatelPackage_GPSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph) {
    return Pack(sub, out, hd, eph, PtlNovatelOut_SetGpsEphA, PtlNovatelOut_SetGpsEphB);
}

int PtlNovatelPackage_QZSSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                const Ephemeris* eph) {
    return Pack(sub, out, hd, eph, PtlNovatelOut_SetQzssEphA, PtlNovatelOut_SetQzssEphB);
}

int PtlNovatelPackage_BDSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph) {
    return Pack(sub, out, hd, eph, PtlNovatelOut_SetBdsEphA, PtlNovatelOut_SetBdsEphB);
}

int PtlNovatelPackage_GALEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph) {
    return Pack(sub, out, hd, eph, PtlNovatelOut_SetGalEphA, PtlNovatelOut_SetGalEphB);
}

int PtlNovatelPackage_GALINAVEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                   const Ephemeris* eph) {
    return Pack(sub, out, hd, eph, PtlNovatelOut_SetGalINavEphA, PtlNovatelOut_SetGalINavEphB);
}

int PtlNovatelPackage_GLOEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const GloEphemeris* eph) {
    if (!sub || !out || !eph) return 0;
    const int day = NavLog_GloDayNumber(eph->tof);
    if (sub->format == 2)
        return PtlNovatelOut_SetGloEphB(out, MAX_NOVATEL_FRAME_LEN, hd, eph, kGloTimeOffset, day);
    return PtlNovatelOut_SetGloEphA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, eph,
                                    kGloTimeOffset, day, sub->format);
}

int PtlNovatelPackage_IONUTC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                             const IonUtcRecord* record) {
    if (!sub || !out || !record || !GpsUtcReceived(*record)) return 0;
    IonUtcBody body;
    NavLog_IonUtcBodyOf(record, &body);
    if (sub->format == 2) return PtlNovatelOut_SetIonUtcB(out, MAX_NOVATEL_FRAME_LEN, hd, &body);
    return PtlNovatelOut_SetIonUtcA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, &body,
                                    sub->format);
}

int PtlNovatelPackage_ALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                              const Almanac* list, int count) {
    if (!sub || !out || !hd) return 0;
    hd->timeStatus = kSatTime;
    if (sub->format == 2) return 0;  // no binary form: nothing sent, the subscription stays
    return PtlNovatelOut_SetALMANACA(reinterpret_cast<char*>(out), kPackOutSize, hd, list, count,
                                     sub->format);
}

int PtlNovatelPackage_BDSALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                 const Almanac* alm) {
    if (!sub || !out || !hd || GetLogPacker(sub->logIndex) != LogPacker::kBdsAlmanac) return 0;
    hd->timeStatus = kSatTime;
    if (sub->format == 2) return PtlNovatelOut_SetBDSALMANACB(out, MAX_NOVATEL_FRAME_LEN, hd, alm);
    return PtlNovatelOut_SetBDSALMANACA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, alm,
                                        sub->format);
}

int PtlNovatelPackage_QZSSALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                  const Almanac* list, int count) {
    if (!sub || !out || !hd || GetLogPacker(sub->logIndex) != LogPacker::kQzssAlmanac) return 0;
    hd->timeStatus = kSatTime;
    if (sub->format == 2) return PtlNovatelOut_SetQZSSALMANACB(out, MAX_NOVATEL_FRAME_LEN, hd, list, count);
    return PtlNovatelOut_SetQZSSALMANACA(reinterpret_cast<char*>(out), MAX_NOVATEL_FRAME_LEN, hd, list, count,
                                         sub->format);
}

void PtlNovatelPackage_RAWGPSSUBFRAME() {}
