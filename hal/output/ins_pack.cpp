// The INS epoch's logs: ProcPackDist_Ins takes the packer a subscribed row names
// and fills its header facts from the record.  The position, velocity and
// attitude logs leave out a record without a time or without a solution (the
// packagers themselves encode any record).
#include "hal/output/ins_pack.h"
#include "hal/output/log_packers.h"
#include "hal/output/status_pack.h"

#include "gnss/gtime.h"
#include "hal/output/pack.h"
#include "ptl/command_tables.h"
#include "ptl/ins_logs.h"
#include "runtime/dlink.h"

namespace {

char* Text(uint8_t* out) {
    return reinterpret_cast<char*>(out);
}

// A record without a time (week 0) or without a solution (the INS inactive, or
// still without a position) is not sent, as a position log before the first fix.
bool HasSolution(const InsPvaRecord* rec) {
    if (rec->week == 0 || rec->insStatus == 0) return false;
    return InsPva_Point(rec, kPtLat) != 0 || InsPva_Point(rec, kPtLon) != 0 || InsPva_Point(rec, kPtHgt) != 0;
}

// The INS status logs: they report the INS's state whatever its solution.
bool StatusLog(int logIndex) {
    switch (GetLogPacker(logIndex)) {
        case LogPacker::kInsCalStatus:
        case LogPacker::kInsUpdateStatus:
        case LogPacker::kInsConfig:
        case LogPacker::kInsSelfCheck:
            return true;
        default:
            return false;
    }
}

}  // namespace

#define TEXT_OR_BINARY(Family)                                                                      \
    if (!rec || !sub || !out || !hd) return 0;                                                      \
    if (sub->format == 2) return PtlNovatelOut_Set##Family##b(out, MAX_NOVATEL_FRAME_LEN, hd, rec); \
    return PtlNovatelOut_Set##Family##a(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, sub->format);

int PtlNovatelPackage_INSPOS(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsPos)
}
int PtlNovatelPackage_INSPOSX(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsPosX)
}
int PtlNovatelPackage_INSPVA(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsPva)
}
int PtlNovatelPackage_INSPVAX(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsPvaX)
}
int PtlNovatelPackage_INSVEL(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsVel)
}
int PtlNovatelPackage_INSVELX(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsVelX)
}
int PtlNovatelPackage_INSATT(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsAtt)
}
int PtlNovatelPackage_INSATTX(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsAttX)
}
int PtlNovatelPackage_INSSTDEV(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd) {
    TEXT_OR_BINARY(InsStdev)
}
#undef TEXT_OR_BINARY

int PtlNovatelPackage_INSSPD(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd) {
    if (!rec || !sub || !out || !hd) return 0;
    const double vel[3] = {InsPva_Point(rec, kPtVelE), InsPva_Point(rec, kPtVelN),
                           InsPva_Point(rec, kPtVelU)};
    InsSpeed speed{};
    GetSpeed(vel, &speed);
    if (sub->format == 2) return PtlNovatelOut_SetInsSpdb(out, MAX_NOVATEL_FRAME_LEN, hd, rec, &speed);
    return PtlNovatelOut_SetInsSpda(Text(out), MAX_NOVATEL_FRAME_LEN, hd, rec, &speed, sub->format);
}

int ProcPackDist_Ins(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out) {
    if (!rec || !sub || !out) return 0;
    const LogPackerFns* e = ProcPackDist_PackerOf(sub->logIndex);
    if (!e) return 0;
    if (e->insRaw) return e->insRaw(rec, sub, out);  // INS-rate sentences and CAN frame sets
    if (!e->ins || (!StatusLog(sub->logIndex) && !HasSolution(rec))) return 0;
    LogHeaderInfo hd{};
    SetLogHead(sub->port, &hd, sub->logIndex, gpst2time(rec->week, rec->sow));
    hd.isShort = e->shortHeader ? 1 : 0;
    return e->ins(rec, sub, out, &hd);
}
