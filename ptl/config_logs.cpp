/*
 * Turns filled-in records into text logs, one function per log. Each function refuses bad
 * arguments with 0, opens a LogText over the caller's buffer with Framed, then adds the body piece
 * by piece in the order of the log. Counts taken from a record are capped before they index an
 * array. A closing call ends the frame and supplies the return value, except in the abbreviated
 * HWMONITOR form, which returns the bare text length.
 */
#include "ptl/config_logs.h"

#include "ptl/ins_logs.h"
#include "ptl/log_text.h"

namespace {

bool Refused(const char* out, int size, const LogHeaderInfo* hd, const void* rec) {
    return !out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !rec;
}

// Leaves a trailing comma so that the next piece can follow directly.
void Arm(LogText& t, const InsConfigTranslation& e) {
    t.add("%d,%d,%.4f %.4f %.4f,%.4f %.4f %.4f,", static_cast<int>(e.source), static_cast<int>(e.frame),
          e.offset[0], e.offset[1], e.offset[2], e.sd[0], e.sd[1], e.sd[2]);
}

// An index of -1 or kPosTypeNum gives an empty string, which keeps the number of fields in the
// line unchanged.
const char* PosTypeName(int32_t i) {
    return i >= 0 && i < kPosTypeNum ? posVelT[i] : "";
}

const char* InsStatusName(int32_t i) {
    return i >= 0 && i < kInsStatusNum ? insStatusA[i] : "";
}

}  // namespace

int PtlNovatelOut_SetKXCONFIG(char* out, int size, const LogHeaderInfo* hd, const KxConfigRecord* r,
                              int form) {
    if (Refused(out, size, hd, r) || form == 0) return 0;
    LogText t = LogText::Framed(out, size, hd, "KXCONFIGA", "KXCONFIG", 1);
    t.add("%.3f,%.32s,%d,%.3f,%s", r->upTime, r->boardId, r->week, r->temperature,
          r->role == 1 ? "rover" : "base");
    return t.close();
}

int PtlNovatelOut_SetKXCHECK(char* out, int size, const LogHeaderInfo* hd, const KxCheckRecord* r) {
    if (Refused(out, size, hd, r)) return 0;
    LogText t = LogText::Framed(out, size, hd, "KXCHECKA", "KXCHECK", 1);
    t.add("%d,%d,%.3f", r->upTime, r->week, r->seconds);
    // The comma leads each value, so the body ends on a digit and a plain close() fits.
    for (int32_t v : r->result) t.add(",%d", v);
    return t.close();
}

int PtlNovatelOut_SetKXSTATUS(char* out, int size, const LogHeaderInfo* hd, const KxStatusRecord* r,
                              int form) {
    if (Refused(out, size, hd, r) || form == 0) return 0;
    LogText t = LogText::Framed(out, size, hd, "KXSTATUSA", "KXSTATUS", 1);
    // 1. the receiver
    t.add("%X,%.64s,%.13s,%d,%.32s,%.1f,%.3f,%.3f,%.3f,%d,%d,%X,%X,%d,%d,%d,",
          static_cast<unsigned>(r->boardType), r->firmware, r->batch, static_cast<int>(r->upTime),
          r->boardId2, r->temperature, r->cpuLoad, r->antennaVolt[0], r->antennaVolt[1], r->nMaster,
          r->nSlave, r->systemMask, r->freqMask, r->rtkType, PtlNovatelOut_GetSolStatus(r->posType),
          PtlNovatelOut_GetSolStatus(r->headingType));
    t.add("%d,%d,%d,%d,%d,%d,%d,%d,%d,", r->insStatus, static_cast<int>(r->obsRate),
          static_cast<int>(r->solRate), static_cast<int>(r->rawRate), static_cast<int>(r->imuRate),
          static_cast<int>(r->zero), static_cast<int>(r->settingsFlag), static_cast<int>(r->diffAge),
          r->baseObs);
    t.add("%.9f %.9f %.4f,%.9f,%d,%.9f,", r->lat, r->lon, r->height, r->baseline, r->baseData,
          r->headingBaseline);
    // 2. the INS configuration (without an IMU: type -1, four arms, two rotations, zeros)
    InsConfigReport none{};
    // These counts send the zeros through the same loops as a real configuration.
    none.translationCount = 4;
    none.rotationCount = 2;
    const InsConfigReport& c = r->haveImu ? r->ins : none;
    const int imuType = r->haveImu ? static_cast<int>(c.imuType) : -1;
    t.add("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,", imuType, c.mapping, c.alignVel, c.heaveWindow,
          static_cast<int>(c.profile), static_cast<int>(c.updates), 3, 1, 0, static_cast<int>(c.reserved0),
          c.reserved1[0], c.reserved1[1]);
    // At least 4, because four arms have fixed places and the unsigned nt - 4 must not wrap; at
    // most 10, the most this log prints. A count of 2 becomes 4, and 12 becomes 10.
    const uint32_t nt = c.translationCount < 4 ? 4 : c.translationCount > 10 ? 10 : c.translationCount;
    const uint32_t nr = c.rotationCount > 10 ? 10 : c.rotationCount;
    for (int i = 0; i < 3; ++i) Arm(t, c.translation[i]);
    for (uint32_t i = 0; i < nr; ++i) {
        const InsConfigRotation& e = c.rotation[i];
        t.add("%d,%.9f %.9f %.9f,%.4f %.4f %.4f,", static_cast<int>(e.source), e.angle[0], e.angle[1],
              e.angle[2], e.sd[0], e.sd[1], e.sd[2]);
    }
    t.add("%f,%d,", r->ppsBias, r->hwVersion);
    // The fourth arm follows the PPS bias and hardware version, apart from the first three.
    Arm(t, c.translation[3]);
    // Tells how many typed arms follow: a count of 6 prints 2, then arms 4 and 5. With 0 the body
    // ends on this field's comma.
    t.add("%d,", static_cast<int>(nt - 4));
    for (uint32_t i = 4; i < nt; ++i) {
        t.add("%d,", static_cast<int>(c.translation[i].type));
        Arm(t, c.translation[i]);
    }
    return t.closeReplacingLast();
}

int PtlNovatelOut_SetHwMonitorA(char* out, int size, const LogHeaderInfo* hd, const HwMonitorRecord* r,
                                int form) {
    if (Refused(out, size, hd, r)) return 0;
    // The record holds four readings, so a larger count must not drive the loops.
    const uint32_t n = r->count > 4 ? 4 : r->count;
    LogText t = LogText::Framed(out, size, hd, "HWMONITORA", "HWMONITOR", form);
    if (form) {
        t.add("%d", static_cast<int>(r->count));
        for (uint32_t i = 0; i < n; ++i) t.add(",%x,%.2f", r->reading[i], r->value[i]);
        return t.close();
    }
    t.add("<    %d\r\n", static_cast<int>(r->count));
    // The shift binds tighter than the mask: reading 0x0302 prints type 0x3 and status 2.
    for (uint32_t i = 0; i < n; ++i)
        t.add("Type 0x%X STATUS %d Val %.2f\r\n", r->reading[i] >> 8 & 0xFF,
              static_cast<int>(r->reading[i] & 0xFF), r->value[i]);
    return t.length();
}

int PtlNovatelOut_SetINSPTNLPJKA(char* out, int size, const LogHeaderInfo* hd, const InsPtnlPjkRecord* r,
                                 int form) {
    if (Refused(out, size, hd, r) || form == 0) return 0;
    // The caller's header is const, so the short-header flag is set on a copy.
    LogHeaderInfo h = *hd;
    h.isShort = 1;
    LogText t = LogText::Framed(out, size, &h, "INSPTNLPJKSA", "INSPTNLPJKS", 1);
    t.add("%d,%.3f,%s,%s,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,", r->week, r->seconds, InsStatusName(r->insStatus),
          PosTypeName(r->posType), r->accel[0], r->accel[1], r->accel[2], r->rate[0], r->rate[1], r->rate[2]);
    t.add("%.11lf,%.11lf,%.4f,%.3f,%.3f,%.3f,", r->lat, r->lon, r->height, r->gridX, r->gridY, r->ellHeight);
    // North is printed before east, although the record stores east first.
    t.add("%.9f,%.9f,%.9f,%.9f,%.9f,%.9f", r->vNorth, r->vEast, r->vDown, r->azimuth, r->pitch, r->roll);
    return t.close();
}
