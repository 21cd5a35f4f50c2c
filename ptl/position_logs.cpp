/*
 * Encodes and decodes the BESTPOS, BESTUTM and BESTXYZ position logs and converts between the
 * numberings of solution types. Constant field tables tie each printed or transmitted field to an
 * offset in its record, and the shared log codec walks them. BESTPOS uses its table for text
 * alone; its binary body passes through Oem4BestposBody, with table indexes turned into log codes
 * on the way out and back on the way in. The small conversion functions at the end work on plain
 * numbers and keep no state.
 */
#include "ptl/position_logs.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "ptl/log_codec.h"
#include "rcv/oem4_enc.h"
#include "runtime/trace.h"

namespace {

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

// Offsets are held in 16 bits, so a described member must start below 65,536 in its record. The
// .rec type beside each offset must match the member's real type, since nothing here checks it.
#define AT(rec, member) static_cast<uint16_t>(offsetof(rec, member))
// Gives the offset of one array element: element 2 of a double array lies 16 bytes past the
// member's start. The type must be the array's element type, or the step is wrong.
#define AT_I(rec, member, i, type) static_cast<uint16_t>(offsetof(rec, member) + (i) * sizeof(type))

// The text forms of BESTPOS; its binary body is written and read by the OEM4 body
// codec, through ToBody and FromBody below.
constexpr LogField kBestposFields[] = {
    {.format = "%s", .show = S::SolStat, .rec = F::U8, .offset = AT(BestPosition, solStatus)},
    {.format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(BestPosition, posType)},
    {.format = "%.11lf", .rec = F::F64, .offset = AT(BestPosition, lat)},
    {.format = "%.11lf", .rec = F::F64, .offset = AT(BestPosition, lon)},
    {.format = "%.4lf", .rec = F::F64, .offset = AT(BestPosition, hgt)},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestPosition, undulation)},
    {.format = "WGS84", .show = S::Literal},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestPosition, latSigma)},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestPosition, lonSigma)},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestPosition, hgtSigma)},
    {.format = "", .show = S::Quoted, .rec = F::Text, .offset = AT(BestPosition, stationId), .length = 8},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestPosition, diffAge)},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestPosition, solAge)},
    {.format = "%u", .rec = F::U8, .offset = AT(BestPosition, nTracked)},
    {.format = "%u", .rec = F::U8, .offset = AT(BestPosition, nSolution)},
    {.format = "%u", .rec = F::U8, .offset = AT(BestPosition, nL1)},
    {.format = "%u", .rec = F::U8, .offset = AT(BestPosition, nMulti)},
    {.format = "00", .show = S::Literal},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestPosition, extStatus)},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestPosition, galBdsMask)},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestPosition, gpsGloMask)},
};

// clang-format off
constexpr LogField kBestutmFields[] = {
    {.format = "%s", .show = S::SolStat, .rec = F::U8, .offset = AT(BestUtm, solStatus), .wire = W::U32},
    {.format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(BestUtm, posType), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(BestUtm, zone), .wire = W::U32},
    {.format = "%c", .rec = F::I32, .offset = AT(BestUtm, letter), .wire = W::U32},
    {.format = "%.4lf", .rec = F::F64, .offset = AT(BestUtm, northing), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT(BestUtm, easting), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT(BestUtm, hgt), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestUtm, undulation), .wire = W::F32},
    {.format = "WGS84", .show = S::Literal, .rec = F::U8, .offset = AT(BestUtm, datum), .wire = W::U32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestUtm, northingSigma), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestUtm, eastingSigma), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT(BestUtm, hgtSigma), .wire = W::F32},
    {.format = "", .show = S::Quoted, .rec = F::Text, .offset = AT(BestUtm, stationId), .length = 5, .wire = W::Chars4},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestUtm, diffAge), .wire = W::F32},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestUtm, solAge), .wire = W::F32},
    {.format = "%u", .rec = F::U8, .offset = AT(BestUtm, nTracked), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestUtm, nSolution), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestUtm, nL1), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestUtm, nMulti), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8, .wireConst = 0},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestUtm, extStatus), .wire = W::U8},
    {.format = "%x", .rec = F::U8, .offset = AT(BestUtm, galBdsMask), .wire = W::U8},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestUtm, gpsGloMask), .wire = W::U8},
};
// clang-format on

// clang-format off
constexpr LogField kBestxyzFields[] = {
    {.format = "%s", .show = S::SolStat, .rec = F::U32, .offset = AT(BestXyz, posStatus), .wire = W::U32},
    {.format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(BestXyz, posType), .wire = W::U32},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, pos, 0, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, pos, 1, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, pos, 2, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, posSigma, 0, float), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, posSigma, 1, float), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, posSigma, 2, float), .wire = W::F32},
    {.format = "%s", .show = S::SolStat, .rec = F::U32, .offset = AT(BestXyz, velStatus), .wire = W::U32},
    {.format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(BestXyz, velType), .wire = W::U32},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, vel, 0, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, vel, 1, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F64, .offset = AT_I(BestXyz, vel, 2, double), .wire = W::F64},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, velSigma, 0, float), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, velSigma, 1, float), .wire = W::F32},
    {.format = "%.4lf", .rec = F::F32, .offset = AT_I(BestXyz, velSigma, 2, float), .wire = W::F32},
    {.format = "", .show = S::Quoted, .rec = F::Text, .offset = AT(BestXyz, stationId), .length = 4, .wire = W::Chars4},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestXyz, velLatency), .wire = W::F32},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestXyz, diffAge), .wire = W::F32},
    {.format = "%.3lf", .rec = F::F32, .offset = AT(BestXyz, solAge), .wire = W::F32},
    {.format = "%u", .rec = F::U8, .offset = AT(BestXyz, nTracked), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestXyz, nSolution), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestXyz, nL1), .wire = W::U8},
    {.format = "%u", .rec = F::U8, .offset = AT(BestXyz, nMulti), .wire = W::U8},
    {.format = "%x", .rec = F::U8, .offset = AT(BestXyz, reserved), .wire = W::U8},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestXyz, extStatus), .wire = W::U8},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestXyz, galBdsMask), .wire = W::U8},
    {.format = "%02x", .rec = F::U8, .offset = AT(BestXyz, gpsGloMask), .wire = W::U8},
};
// clang-format on

#undef AT
#undef AT_I

// The check texts are messages for the trace and are not evaluated. A change to a condition in
// code needs the same change here.
constexpr const char* kCheckB = "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)";
constexpr const char* kCheckBSpaced =
    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)";

// The fields serve the text forms only and name no wire types. SetBestposb and GetBestposb handle
// the binary form themselves and take just the check texts from this description.
constexpr LogDescription kBestpos{
    .fields = kBestposFields,
    .count = static_cast<int>(std::size(kBestposFields)),
    .bodyLength = kBestposBodyLen,
    .abbrevLead = "<    ",
    .binaryCheck = kCheckB,
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 104) && (hd != NULL) && (pBest != NULL)",
};
// A frame with the long header is header, body and 4 closing bytes: 28 + 72 + 4 = 104, the length
// named in decodeCheck.
static_assert(kBestposFrameLen == HEADER_LEN + kBestposBodyLen + 4);
// The body length is what remains of the frame without the header and the 4 closing bytes: 112 -
// 28 - 4 = 80, which must equal the sum of the table's wire fields.
constexpr LogDescription kBestutm{
    .fields = kBestutmFields,
    .count = static_cast<int>(std::size(kBestutmFields)),
    .bodyLength = kBestutmFrameLen - HEADER_LEN - 4,
    .abbrevLead = "< ",
    .binaryCheck = kCheckBSpaced,
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 112) && (hd != NULL) && (pBest != NULL)",
};
constexpr LogDescription kBestxyz{
    .fields = kBestxyzFields,
    .count = static_cast<int>(std::size(kBestxyzFields)),
    .bodyLength = kBestxyzFrameLen - HEADER_LEN - 4,
    .abbrevLead = "<    ",
    .binaryCheck = kCheckB,
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 144) && (hd != NULL) && (pBest != NULL)",
};

// The binary bodies the tables describe have the sizes the log defines.
static_assert(LogCodec_WireBytes(kBestutmFields, std::size(kBestutmFields)) == 80);
// Four U32 make 16 bytes, six F64 48, nine F32 36, the station text 4 and eight U8 8, together
// 112. Adding or retyping a wire field breaks the build here until the sizes agree.
static_assert(LogCodec_WireBytes(kBestxyzFields, std::size(kBestxyzFields)) == 112);

// The fields the record and the body hold alike, either way.
template <class To, class From>
void CopyPositionFields(To& t, const From& f) {
    // Solution status, position type and station id are left out on purpose. The first two are
    // indexes in the record but codes in the body, and the station id needs its own length
    // handling, so ToBody and FromBody deal with them.
    t.lat = f.lat;
    t.lon = f.lon;
    t.hgt = f.hgt;
    t.undulation = f.undulation;
    t.latSigma = f.latSigma;
    t.lonSigma = f.lonSigma;
    t.hgtSigma = f.hgtSigma;
    t.diffAge = f.diffAge;
    t.solAge = f.solAge;
    t.nTracked = f.nTracked;
    t.nSolution = f.nSolution;
    t.nL1 = f.nL1;
    t.nMulti = f.nMulti;
    t.extStatus = f.extStatus;
    t.galBdsMask = f.galBdsMask;
    t.gpsGloMask = f.gpsGloMask;
}

// The record with its status and type indexes as the log's codes.
Oem4BestposBody ToBody(const BestPosition& p) {
    // The status and type index the code tables unchecked here; SetBestposb must have tested their
    // ranges first.
    Oem4BestposBody b{};
    b.solStatus = solStatusB[p.solStatus];
    b.posType = pvtSta[p.posType];
    CopyPositionFields(b, p);
    // Copies up to the terminator or the width of the body's field, whichever comes first. Unused
    // bytes stay zero because the body was zeroed above.
    std::memcpy(b.stationId, p.stationId, strnlen(p.stationId, sizeof b.stationId));
    return b;
}

// The first index whose code it is, -1 for a code in no row.
int IndexOfCode(const uint8_t* codes, int count, uint32_t code) {
    // Searching from the start makes the lowest index win: should two rows share a code, both
    // decode to the first of them.
    for (int i = 0; i < count; ++i)
        if (codes[i] == code) return i;
    return -1;
}

// The body back into the (cleared) record; false for a status or type code in
// neither table.
bool FromBody(const Oem4BestposBody& b, BestPosition* p) {
    // Both codes are looked up before anything is stored, so on false the record is still as the
    // caller cleared it.
    const int status = IndexOfCode(solStatusB, kSolStatusNum, b.solStatus);
    const int type = IndexOfCode(pvtSta, kPosTypeNum, b.posType);
    if (status < 0 || type < 0) return false;
    p->solStatus = static_cast<uint8_t>(status);
    p->posType = type;
    CopyPositionFields(*p, b);
    // The copy adds no terminator. Any bytes of the record's field past the copied ones keep the
    // zeros from the caller's clearing.
    std::memcpy(p->stationId, b.stationId, sizeof b.stationId);
    return true;
}

// SetBestposa picks the row by variant, and each row pairs the name of the ASCII form with that of
// the abbreviated one.
constexpr LogNames kBestposNames[2] = {{"BESTPOSA", "BESTPOS"}, {"BESTGNSSPOSA", "BESTGNSSPOS"}};

}  // namespace

int PtlNovatelOut_SetBestposa(char* out, int size, const LogHeaderInfo* hd, const BestPosition* pos,
                              int format, int variant) {
    // Variant 1 selects BESTGNSSPOS and any other value BESTPOS. Only the names differ; fields and
    // formats are shared.
    return LogCodec_EncodeText(kBestpos, kBestposNames[variant == 1 ? 1 : 0], out, size, hd, pos, format);
}

int PtlNovatelOut_SetBestposb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestPosition* pos) {
    // A failed argument check is traced with the description's text, while the refusals further
    // down return without a trace.
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && pos != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", kBestpos.binaryCheck);
        return kLogRefused;
    }
    // Keeps ToBody's table lookups in range. The status is unsigned, so it needs an upper bound
    // only; the type is signed and needs both.
    if (pos->solStatus >= kSolStatusNum || pos->posType < 0 || pos->posType >= kPosTypeNum)
        return kLogRefused;
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    // A negative header result goes back to the caller unchanged, not as kLogRefused.
    if (bits < 0) return bits;
    const int n = bits / 8;
    const Oem4BestposBody body = ToBody(*pos);
    // The encoder gets the space left after the header. For a 28-byte header n is 28, and the
    // frame is then closed at 28 + kBestposBodyLen.
    if (!encode_bestpos_body(out + n, size - n, &body)) return kLogRefused;
    return PtlNovatelOut_CloseB(out, n + kBestposBodyLen, size, hd->isShort);
}

int PtlNovatelOut_SetBestutma(char* out, int size, const LogHeaderInfo* hd, const BestUtm* utm, int format) {
    return LogCodec_EncodeText(kBestutm, {"BESTUTMA", "BESTUTM"}, out, size, hd, utm, format);
}

int PtlNovatelOut_SetBestutmb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestUtm* utm) {
    // Unlike BESTPOS, the binary body is written straight from the table's wire types, so the
    // order of its rows is the byte order of the log.
    return LogCodec_EncodeBinary(kBestutm, out, size, hd, utm);
}

int PtlNovatelOut_SetBestXYZA(char* out, int size, const LogHeaderInfo* hd, const BestXyz* xyz, int format) {
    return LogCodec_EncodeText(kBestxyz, {"BESTXYZA", "BESTXYZ"}, out, size, hd, xyz, format);
}

int PtlNovatelOut_SetBestXYZB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestXyz* xyz) {
    return LogCodec_EncodeBinary(kBestxyz, out, size, hd, xyz);
}

int PtlNovatelOut_GetBestposb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestPosition* pos) {
    // The full kBestposFrameLen is required even of a frame with the short header. A refusal here
    // leaves both outputs untouched; later ones come after they were cleared, so their contents
    // must not be used unless 0 is returned.
    if (!(frame != nullptr && length >= kBestposFrameLen && hd != nullptr && pos != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", kBestpos.decodeCheck);
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    *pos = BestPosition{};
    // Must run before the body is located, because it fills in isShort, which decides the header
    // length.
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return kLogRefused;
    // The body follows the header the frame carries: 28 bytes, or 12 for the short one.
    const int headerLen = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    Oem4BestposBody body{};
    if (!decode_bestpos_body(frame + headerLen, length - headerLen, &body)) return kLogRefused;
    // A body that decodes but carries a status or type code missing from the tables is refused as
    // well.
    return FromBody(body, pos) ? 0 : kLogRefused;
}

int PtlNovatelOut_GetBestutmb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestUtm* utm) {
    return LogCodec_DecodeBinary(kBestutm, frame, length, hd, utm, sizeof(BestUtm));
}

int PtlNovatelOut_GetBestXYZB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestXyz* xyz) {
    return LogCodec_DecodeBinary(kBestxyz, frame, length, hd, xyz, sizeof(BestXyz));
}

// Turns a quality of 0-7 into a position type: 1 gives 4, 3 gives 9 and 7 gives 6. Anything
// outside that range gives 0, the same as quality 0. PVReverseExchange is the inverse, so the two
// must be changed together.
int PVExhchange(int quality) {
    static constexpr int kIndex[8] = {0, 4, 5, 9, 2, 1, 10, 6};
    return quality >= 0 && quality < 8 ? kIndex[quality] : 0;
}

// Types above 6 are treated as 6 before 11 is added, so 4 gives 15 while 6 and 9 both give 17.
// There is no lower limit.
int PVRTK2INSExchange(int posType) {
    return (posType > 6 ? 6 : posType) + 11;
}

// Undoes PVExhchange for the eight types it can return: quality 3 becomes type 9 there, and 9
// becomes 3 here. Types it does not produce, such as 3 or 8, give 0 and so cannot be told from
// type 0.
int PVReverseExchange(int posType) {
    switch (posType) {
        case 1:
            return 5;
        case 2:
            return 4;
        case 4:
            return 1;
        case 5:
            return 2;
        case 6:
            return 7;
        case 9:
            return 3;
        case 10:
            return 6;
        default:
            return 0;
    }
}

// Time status 9 gives 0, 3 gives 2 and every other value 3; 1 is never returned.
int GetClockModelStatus(int timeStatus) {
    if (timeStatus == 9) return 0;
    if (timeStatus == 3) return 2;
    return 3;
}

void PtlNovatelPackage_ANTSTATUSA() {}

// Translates a set of signal bits into the two mask bytes, one flag at a time. For freqSet 0x00B,
// bits 0x001 and 0x002 give a galBdsMask of 0x30, and bit 0x008 gives a gpsGloMask of 0x01.
void PosLog_SignalMasks(uint32_t freqSet, uint8_t* galBdsMask, uint8_t* gpsGloMask) {
    struct Bit {
        uint32_t set;
        bool galBds;
        uint8_t mask;
    };
    // The mask bits are not a plain shift of the set bits, so each pair is listed. Bits without a
    // row, such as 0x004 and 0x020, are ignored.
    static constexpr Bit kBits[] = {
        {0x001, true, 0x10},  {0x002, true, 0x20},  {0x008, false, 0x01}, {0x010, false, 0x02},
        {0x040, false, 0x04}, {0x080, false, 0x10}, {0x100, false, 0x20},
    };
    uint8_t gb = 0, gg = 0;
    for (const Bit& b : kBits) {
        // The flag galBds chooses which of the two bytes receives the mask; OR-ing keeps what
        // earlier rows have set.
        if (!(freqSet & b.set)) continue;
        (b.galBds ? gb : gg) |= b.mask;
    }
    // Either output may be null when the caller needs just the other. A non-null one is
    // overwritten, with 0 if no bit matched, not merged with its old value.
    if (galBdsMask) *galBdsMask = gb;
    if (gpsGloMask) *gpsGloMask = gg;
}
