// The INS epoch's log rows: ProcPackDist_Ins picks the packager of a subscribed
// INS row and fills its header facts from the record.
#include "hal/output/ins_pack.h"
#include "hal/output/status_pack.h"
#include "ptl/can_output.h"

#include "gnss/gtime.h"
#include "hal/output/pack.h"
#include "ptl/ins_logs.h"
#include "runtime/dlink.h"

namespace {

using InsPackager = int (*)(const InsPvaRecord*, const LogSubscription*, uint8_t*, LogHeaderInfo*);

char* Text(uint8_t* out) {
    return reinterpret_cast<char*>(out);
}

struct InsRow {
    int base;
    InsPackager packager;
    bool isShort;
};

constexpr InsRow kInsRows[] = {
    {190, PtlNovatelPackage_INSPOS, false},   {193, PtlNovatelPackage_INSPOS, true},
    {196, PtlNovatelPackage_INSPOSX, false},  {199, PtlNovatelPackage_INSPVA, false},
    {202, PtlNovatelPackage_INSPVA, true},    {205, PtlNovatelPackage_INSPVAX, false},
    {208, PtlNovatelPackage_INSVEL, false},   {211, PtlNovatelPackage_INSVEL, true},
    {214, PtlNovatelPackage_INSVELX, false},  {217, PtlNovatelPackage_INSSPD, false},
    {220, PtlNovatelPackage_INSSPD, true},    {223, PtlNovatelPackage_INSATT, false},
    {226, PtlNovatelPackage_INSATT, true},    {229, PtlNovatelPackage_INSATTX, false},
    {232, PtlNovatelPackage_INSSTDEV, false}, {235, PtlNovatelPackage_INSSTDEV, true},
    {278, PtlNovatelPackage_INSPVA, false},   {281, PtlNovatelPackage_INSPVA, true},
    {284, PtlNovatelPackage_INSPVAX, false},
};

const InsRow* RowOf(int base) {
    for (const InsRow& r : kInsRows)
        if (r.base == base) return &r;
    return nullptr;
}

}  // namespace

int InsPack_BaseRow(int i) {
    if (i >= 190 && i <= 246) return 190 + 3 * ((i - 190) / 3);
    if (i == 247 || i == 248) return 247;
    if (i >= 278 && i <= 286) return 278 + 3 * ((i - 278) / 3);
    return -1;
}

bool InsPack_IsShortRow(int base) {
    const InsRow* r = RowOf(base);
    return r && r->isShort;
}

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
    if (sub->logIndex == 249 || sub->logIndex == 250 || sub->logIndex == 288)
        return ProcPackDist_InsSentence(rec, sub, out);  // the INS-rate sentences
    if (sub->logIndex == 251 || sub->logIndex == 252) {  // INSPTNLPJKS, short header
        LogHeaderInfo hd{};
        SetLogHead(sub->port, &hd, 251, gpst2time(rec->week, rec->sow));
        hd.isShort = 1;
        return PtlNovatelPackage_INSPTNLPJK(rec, sub, out, &hd);
    }
    switch (sub->logIndex) {  // the CAN output sets
        case 253:
            return PtlCAN_Package_CAN_1_0(rec, out, kPackOutSize);
        case 254:
            return PtlCAN_Package_Test(rec, sub, out, kPackOutSize);
        case 287:
            return PtlCAN_Package_Asensing_INS(rec, out, kPackOutSize);
        default:
            break;
    }
    const InsRow* row = RowOf(InsPack_BaseRow(sub->logIndex));
    if (!row) return InsPack_StatusLog(rec, sub, out);
    LogHeaderInfo hd{};
    SetLogHead(sub->port, &hd, row->base, gpst2time(rec->week, rec->sow));
    hd.isShort = row->isShort ? 1 : 0;
    return row->packager(rec, sub, out, &hd);
}
