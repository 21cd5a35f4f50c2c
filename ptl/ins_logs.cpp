/*
 * Encodes and decodes the INS solution logs in text and binary form. An encoder checks its
 * arguments, converts the InsPvaRecord into an InsView in log units, and lets the shared log codec
 * walk the field table of the log's Family. A decoder runs the other way: the codec fills an
 * InsView, and RecordOf turns it back into a record with angles in radians. The families differ
 * only in table, names and a few flags, so the public functions are thin wrappers around
 * EncodeText, EncodeBinary and Decode. The speed log also needs an InsSpeed, which GetSpeed can
 * derive from a velocity vector.
 */
#include "ptl/ins_logs.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "ptl/log_codec.h"

// Indexed directly by the status value, so the two empty rows must stay: they keep
// INS_SOLUTION_FREE at 6 and MOTION_DETECT at 12.
const char* const insStatusA[kInsStatusNum] = {"INS_INACTIVE",
                                               "INS_ALIGNING",
                                               "INS_HIGH_VARIANCE",
                                               "INS_SOLUTION_GOOD",
                                               "",
                                               "",
                                               "INS_SOLUTION_FREE",
                                               "INS_ALIGNMENT_COMPLETE",
                                               "DETERMINING_ORIENTATION",
                                               "WAITING_INITIALPOS",
                                               "WAITING_AZIMUTH",
                                               "INITIALIZING_BIASES",
                                               "MOTION_DETECT"};

namespace {

// The record holds its angles in radians and InsView holds them in degrees; ViewOf multiplies by
// kR2D and RecordOf by kD2R.
constexpr double kR2D = 57.29577951308232;
constexpr double kD2R = M_PI / 180.0;

// One INS epoch in the units the logs carry: every family's table reads its fields
// from here and the decoders write them back here.
struct InsView {
    uint32_t week;
    int32_t status;
    int32_t posType;  // INS position-type index 11-17
    uint32_t ext;
    int32_t since;
    double sow;
    double lat, lon;  // degrees
    double hgtEll, hgtMsl, undulation;
    double velN, velE, velU;
    double roll, pitch, azimuth;  // degrees
    double latSd, lonSd, hgtSd;
    double velNSd, velESd, velUSd;
    double rollSd, pitchSd, azimuthSd;  // degrees
    double track, speed;                // degrees, m/s
};

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

// The tables address InsView members by byte offset, so members can be reordered freely, but a
// change of type needs the matching .rec kind in the macros below.
#define AT(member) static_cast<uint16_t>(offsetof(InsView, member))
#define WEEK \
    { .format = "%d", .rec = F::U32, .offset = AT(week), .wire = W::U32 }
#define SOW \
    { .format = "%.9lf", .rec = F::F64, .offset = AT(sow), .wire = W::F64 }
#define D64(fmt, m) \
    { .format = fmt, .rec = F::F64, .offset = AT(m), .wire = W::F64 }
// The view member is still a double; only the binary field narrows to a 4-byte float, so a decoded
// value has float precision.
#define D32(fmt, m) \
    { .format = fmt, .rec = F::F64, .offset = AT(m), .wire = W::F32 }
#define STATUS                                                                                \
    {                                                                                         \
        .format = "%s", .show = S::Name, .rec = F::I32, .offset = AT(status), .wire = W::U32, \
        .names = insStatusA, .nameCount = kInsStatusNum                                       \
    }
#define POSTYPE \
    { .format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(posType), .wire = W::U32 }
#define EXT \
    { .format = "%08x", .rec = F::U32, .offset = AT(ext), .wire = W::U32 }
// An int32_t in the view but 2 bytes on the wire, so the binary form cannot carry a value above
// 65535.
#define SINCE \
    { .format = "%d", .rec = F::I32, .offset = AT(since), .wire = W::U16 }

// The order of entries is the order of fields in both the text and the binary body, so moving one
// changes the log format. This height is the ellipsoidal one, while the X tables carry the
// mean-sea-level height with the undulation beside it.
constexpr LogField kPos[] = {WEEK, SOW, D64("%.11lf", lat), D64("%.11lf", lon), D64("%.4lf", hgtEll), STATUS};
constexpr LogField kVel[] = {WEEK, SOW, D64("%.4lf", velN), D64("%.4lf", velE), D64("%.4lf", velU), STATUS};
// velU here comes from the InsSpeed, which ViewOf lets override the record's own vertical
// velocity.
constexpr LogField kSpd[] = {WEEK, SOW, D64("%.9lf", track), D64("%.9lf", speed), D64("%.9lf", velU), STATUS};
constexpr LogField kAtt[] = {WEEK,  SOW, D64("%.9lf", roll), D64("%.9lf", pitch), D64("%.9lf", azimuth),
                             STATUS};
constexpr LogField kPva[] = {WEEK,
                             SOW,
                             D64("%.11lf", lat),
                             D64("%.11lf", lon),
                             D64("%.4lf", hgtEll),
                             D64("%.4lf", velN),
                             D64("%.4lf", velE),
                             D64("%.4lf", velU),
                             D64("%.9lf", roll),
                             D64("%.9lf", pitch),
                             D64("%.9lf", azimuth),
                             STATUS};
// The X tables have no week or seconds fields; on decoding, the week is taken from the header
// instead.
constexpr LogField kPosX[] = {STATUS,
                              POSTYPE,
                              D64("%.11lf", lat),
                              D64("%.11lf", lon),
                              D64("%.4f", hgtMsl),
                              D32("%.4f", undulation),
                              D32("%.4f", latSd),
                              D32("%.4f", lonSd),
                              D32("%.4f", hgtSd),
                              EXT,
                              SINCE};
constexpr LogField kVelX[] = {STATUS,
                              POSTYPE,
                              D64("%.4f", velN),
                              D64("%.4f", velE),
                              D64("%.4f", velU),
                              D32("%.4f", velNSd),
                              D32("%.4f", velESd),
                              D32("%.4f", velUSd),
                              EXT,
                              SINCE};
constexpr LogField kAttX[] = {STATUS,
                              POSTYPE,
                              D64("%.9lf", roll),
                              D64("%.9lf", pitch),
                              D64("%.9lf", azimuth),
                              D32("%.4lf", rollSd),
                              D32("%.4lf", pitchSd),
                              D32("%.4lf", azimuthSd),
                              EXT,
                              SINCE};
constexpr LogField kPvaX[] = {STATUS,
                              POSTYPE,
                              D64("%.11lf", lat),
                              D64("%.11lf", lon),
                              D64("%.4f", hgtMsl),
                              D32("%.4f", undulation),
                              D64("%.4f", velN),
                              D64("%.4f", velE),
                              D64("%.4f", velU),
                              D64("%.9lf", roll),
                              D64("%.9lf", pitch),
                              D64("%.9lf", azimuth),
                              D32("%.4f", latSd),
                              D32("%.4f", lonSd),
                              D32("%.4f", hgtSd),
                              D32("%.4f", velNSd),
                              D32("%.4f", velESd),
                              D32("%.4f", velUSd),
                              D32("%.4lf", rollSd),
                              D32("%.4lf", pitchSd),
                              D32("%.4lf", azimuthSd),
                              EXT,
                              SINCE};
// The last three entries name no view member: their text is the fixed literal, yet they still take
// 2, 4 and 4 bytes of the binary body.
constexpr LogField kStdev[] = {D32("%.4f", latSd),
                               D32("%.4f", lonSd),
                               D32("%.4f", hgtSd),
                               D32("%.4f", velNSd),
                               D32("%.4f", velESd),
                               D32("%.4f", velUSd),
                               D32("%.4f", rollSd),
                               D32("%.4f", pitchSd),
                               D32("%.4f", azimuthSd),
                               EXT,
                               SINCE,
                               {.format = "0", .show = S::Literal, .wire = W::U16},
                               {.format = "00bffbbf", .show = S::Literal, .wire = W::U32},
                               {.format = "0", .show = S::Literal, .wire = W::U32}};

#undef AT
#undef WEEK
#undef SOW
#undef D64
#undef D32
#undef STATUS
#undef POSTYPE
#undef EXT
#undef SINCE

// These sums pin the binary layout, so an edit to a table that changes its size stops the build.
// For kPos: week 4, seconds 8, three doubles 24 and status 4 make 40.
static_assert(LogCodec_WireBytes(kPos, std::size(kPos)) == 40);
static_assert(LogCodec_WireBytes(kVel, std::size(kVel)) == 40);
static_assert(LogCodec_WireBytes(kSpd, std::size(kSpd)) == 40);
static_assert(LogCodec_WireBytes(kAtt, std::size(kAtt)) == 40);
static_assert(LogCodec_WireBytes(kPva, std::size(kPva)) == 88);
static_assert(LogCodec_WireBytes(kPosX, std::size(kPosX)) == 54);
static_assert(LogCodec_WireBytes(kVelX, std::size(kVelX)) == 50);
static_assert(LogCodec_WireBytes(kAttX, std::size(kAttX)) == 50);
// Status and type 8, nine doubles 72, ten floats 40, the extended status 4 and the 2-byte `since`
// make 126.
static_assert(LogCodec_WireBytes(kPvaX, std::size(kPvaX)) == 126);
static_assert(LogCodec_WireBytes(kStdev, std::size(kStdev)) == 52);

constexpr const char* kCheckB = "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)";

// Everything that sets one log apart from another. The names are chosen by the header's short
// flag; the flags steer HeadFor, Decode and RecordOf.
struct Family {
    LogDescription d;
    LogNames names, shortNames;
    bool msText;       // the text forms carry the result milliseconds in the reserved field
    bool msBinary;     // the binary form does
    bool ellipsoidal;  // the height field is the ellipsoidal height
    bool weekFromHeader;
};

// Derives the body length from the table itself, so only the minimum frame length has to be given
// by hand.
constexpr LogDescription Desc(const LogField* f, int n, const char* decodeCheck, int minLength,
                              const char* abbrevEnd = "") {
    return {.fields = f,
            .count = n,
            .bodyLength = LogCodec_WireBytes(f, n),
            .abbrevLead = "<    ",
            .binaryCheck = kCheckB,
            .decodeCheck = decodeCheck,
            .abbrevEnd = abbrevEnd,
            .minLength = minLength};
}
// Stringizing `min` puts the same number in the check text and in minLength. The minimum is
// header, body and 4 CRC bytes: 12 + 40 + 4 = 56 for kPos with the short header, 28 + 54 + 4 = 86
// for kPosX with the long one.
#define DESC(t, min, ...)                                                                 \
    Desc(t, static_cast<int>(std::size(t)),                                               \
         "(pData != NULL) && (maxByteLen >= " #min ") && (hd != NULL) && (pPva != NULL)", \
         min __VA_OPT__(, ) __VA_ARGS__)

const Family kFamPos{DESC(kPos, 56), {"INSPOSA", "INSPOS"}, {"INSPOSSA", "INSPOSS"}, true, false, true,
                     false};
const Family kFamVel{DESC(kVel, 56), {"INSVELA", "INSVEL"}, {"INSVELSA", "INSVELS"}, false, false, false,
                     false};
const Family kFamSpd{DESC(kSpd, 56), {"INSSPDA", "INSSPD"}, {"INSSPDSA", "INSSPDS"}, false, false, false,
                     false};
const Family kFamAtt{DESC(kAtt, 56), {"INSATTA", "INSATT"}, {"INSATTSA", "INSATTS"}, false, false, false,
                     false};
const Family kFamPva{
    DESC(kPva, 104), {"INSPVAA", "INSPVA"}, {"INSPVASA", "INSPVAS"}, true, false, true, false};
// Shares the table and minimum length of INSPVA; only the names differ. PvaFamily picks between
// the two.
const Family kFamImuPva{DESC(kPva, 104),
                        {"IMURATEPVAA", "IMURATEPVA"},
                        {"IMURATEPVASA", "IMURATEPVAS"},
                        true,
                        false,
                        true,
                        false};
// The X logs repeat the same names in both slots, so the short flag does not change what their
// text form is called.
const Family kFamPosX{
    DESC(kPosX, 86), {"INSPOSXA", "INSPOSX"}, {"INSPOSXA", "INSPOSX"}, true, false, false, true};
const Family kFamVelX{
    DESC(kVelX, 82), {"INSVELXA", "INSVELX"}, {"INSVELXA", "INSVELX"}, false, false, false, true};
const Family kFamAttX{
    DESC(kAttX, 82), {"INSATTXA", "INSATTX"}, {"INSATTXA", "INSATTX"}, false, false, false, true};
// The one family that puts the result milliseconds into the binary header as well as the text
// header, and the one that passes an abbrevEnd.
const Family kFamPvaX{
    DESC(kPvaX, 158, " "), {"INSPVAXA", "INSPVAX"}, {"INSPVAXA", "INSPVAX"}, true, true, false, true};
const Family kFamStdev{
    DESC(kStdev, 68), {"INSSTDEVA", "INSSTDEV"}, {"INSSTDEVSA", "INSSTDEVS"}, false, false, false, false};
#undef DESC

// Builds a full view whichever log is being written, since each table picks out only the members
// it needs. `speed` may be null; track and speed then stay 0.
InsView ViewOf(const InsPvaRecord& r, const InsSpeed* speed) {
    InsView v{};
    v.week = static_cast<uint32_t>(r.week);
    v.status = r.insStatus;
    v.posType = InsLog_InsPosType(r.posType);
    v.ext = static_cast<uint32_t>(r.updates);
    v.since = r.sinceSignal;
    v.sow = r.sow;
    v.lat = InsPva_Point(&r, kPtLat) * kR2D;
    v.lon = InsPva_Point(&r, kPtLon) * kR2D;
    v.hgtMsl = InsPva_Point(&r, kPtHgt);
    v.undulation = r.undulation;
    // The record's height is above mean sea level, so the ellipsoidal height is the sum: 100 m
    // with an undulation of 20 m gives 120 m.
    v.hgtEll = v.hgtMsl + r.undulation;
    v.velN = InsPva_Point(&r, kPtVelN);
    v.velE = InsPva_Point(&r, kPtVelE);
    v.velU = InsPva_Point(&r, kPtVelU);
    v.roll = InsPva_Point(&r, kPtRoll) * kR2D;
    v.pitch = InsPva_Point(&r, kPtPitch) * kR2D;
    v.azimuth = InsPva_Point(&r, kPtAzimuth) * kR2D;
    // Position and velocity deviations pass through unscaled; of the deviations, only the three
    // attitude ones are converted from radians to degrees.
    v.latSd = InsPva_Point(&r, kPtLatSd);
    v.lonSd = InsPva_Point(&r, kPtLonSd);
    v.hgtSd = InsPva_Point(&r, kPtHgtSd);
    v.velNSd = InsPva_Point(&r, kPtVelNSd);
    v.velESd = InsPva_Point(&r, kPtVelESd);
    v.velUSd = InsPva_Point(&r, kPtVelUSd);
    v.rollSd = InsPva_Point(&r, kPtRollSd) * kR2D;
    v.pitchSd = InsPva_Point(&r, kPtPitchSd) * kR2D;
    v.azimuthSd = InsPva_Point(&r, kPtAzimuthSd) * kR2D;
    // Must come after the points are read, because it replaces the velU taken from the record.
    if (speed) {
        v.track = speed->track * kR2D;
        v.speed = speed->speed;
        v.velU = speed->velU;
    }
    return v;
}

// The inverse of ViewOf for the fields a table carries; members the log lacks are still 0 in the
// view and become 0 in the record. For an ellipsoidal family the logged height goes into the
// height point with an undulation of 0, so encoding the record again gives the same height: 120 +
// 0 is 120.
void RecordOf(const Family& fam, const InsView& v, InsPvaRecord* r) {
    r->week = static_cast<int32_t>(v.week);
    r->insStatus = v.status;
    r->posType = v.posType;
    r->updates = static_cast<int32_t>(v.ext);
    r->sinceSignal = v.since;
    r->sow = v.sow;
    r->undulation = v.undulation;
    // The order must match the kPt indices that InsPva_Point uses, and it is not uniform: east
    // precedes north for the velocities, latitude precedes longitude, but the longitude deviation
    // precedes the latitude one.
    const double point[kPtCount] = {v.roll * kD2R,   v.pitch * kD2R,   v.azimuth * kD2R,
                                    v.velE,          v.velN,           v.velU,
                                    v.lat * kD2R,    v.lon * kD2R,     fam.ellipsoidal ? v.hgtEll : v.hgtMsl,
                                    v.rollSd * kD2R, v.pitchSd * kD2R, v.azimuthSd * kD2R,
                                    v.velESd,        v.velNSd,         v.velUSd,
                                    v.lonSd,         v.latSd,          v.hgtSd};
    std::memcpy(r->outputPoint, point, sizeof point);
}

// Works on a copy, so the caller's header keeps its reserved field. The cast keeps the low 16 bits
// of the milliseconds.
LogHeaderInfo HeadFor(const LogHeaderInfo* hd, const InsPvaRecord* rec, bool ms) {
    LogHeaderInfo h = *hd;
    if (ms) h.reserved = static_cast<uint16_t>(rec->resultMs);
    return h;
}

int EncodeText(const Family& fam, char* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
               const InsSpeed* speed, int form) {
    // The null tests come before verifyHD and before ViewOf dereferences the record; a refusal
    // gives length 0.
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !hd || !rec || !verifyHD(hd)) return 0;
    const LogHeaderInfo h = HeadFor(hd, rec, fam.msText);
    const InsView v = ViewOf(*rec, speed);
    return LogCodec_EncodeText(fam.d, h.isShort ? fam.shortNames : fam.names, out, size, &h, &v, form);
}

int EncodeBinary(const Family& fam, uint8_t* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                 const InsSpeed* speed) {
    // ViewOf needs a valid record, so a refusal has to leave before it. The codec is called with
    // no buffer and size 0, and its result is returned.
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !hd || !rec || !verifyHD(hd))
        return LogCodec_EncodeBinary(fam.d, nullptr, 0, hd, rec);  // traces the refusal
    const LogHeaderInfo h = HeadFor(hd, rec, fam.msBinary);
    const InsView v = ViewOf(*rec, speed);
    return LogCodec_EncodeBinary(fam.d, out, size, &h, &v);
}

// Decodes into a local view first and fills the record only once the frame has passed both the
// codec and the length check. `speed` is given for the speed log alone and is left untouched when
// the frame is refused.
int Decode(const Family& fam, const uint8_t* frame, int length, LogHeaderInfo* hd, InsPvaRecord* rec,
           InsSpeed* speed = nullptr) {
    InsView v{};
    // Cleared before decoding, so a refused frame leaves zeros and not the previous epoch.
    if (rec) std::memset(rec, 0, sizeof *rec);
    const int r =
        LogCodec_DecodeBinary(fam.d, frame, length, hd, rec ? static_cast<void*>(&v) : nullptr, sizeof v);
    // A null record reaches the codec as a null destination, and the code below relies on the
    // codec having refused it, since it dereferences rec and hd without another test.
    if (r != 0) return r;
    // The whole frame, CRC included, behind the header it has.
    if (length < (hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN) + fam.d.bodyLength + 4) {
        *hd = LogHeaderInfo{};
        // minLength alone is not enough for logs that also have a short form: an INSPOS frame with
        // the long header needs 28 + 40 + 4 = 72 bytes but passes a minimum of 56. The header and
        // record already filled are cleared again, so the caller sees an ordinary refusal.
        std::memset(rec, 0, sizeof *rec);
        return kLogRefused;
    }
    if (fam.weekFromHeader) v.week = hd->week;
    // The speed log's values belong to InsSpeed, with the track back in radians. Its velE and velN
    // are not rebuilt from track and speed.
    if (speed) {
        *speed = InsSpeed{};
        speed->track = v.track * kD2R;
        speed->speed = v.speed;
        speed->velU = v.velU;
        // Zeroing velU keeps the speed log's vertical velocity out of the record, where RecordOf
        // would otherwise store it as a velocity point.
        v.track = v.speed = v.velU = 0;
    }
    RecordOf(fam, v, rec);
    return 0;
}

// A record whose `timed` is 0 goes out under the IMURATEPVA names. A null record gets the ordinary
// family, so the encoder can do the refusing.
const Family& PvaFamily(const InsPvaRecord* rec) {
    return rec && rec->timed == 0 ? kFamImuPva : kFamPva;
}

}  // namespace

// outputPoint is addressed in bytes, 8 per value, so index 8 sits at bytes 64 to 71. Copying with
// memcpy avoids reading a double through a pointer that may not be aligned. A null record or an
// index out of range reads 0.
double InsPva_Point(const InsPvaRecord* rec, int which) {
    double v = 0;
    if (rec && which >= 0 && which < kPtCount) std::memcpy(&v, rec->outputPoint + which * 8, 8);
    return v;
}

// Counterpart of InsPva_Point with the same index test; a null record or a bad index is ignored
// silently.
void InsPva_SetPoint(InsPvaRecord* rec, int which, double value) {
    if (rec && which >= 0 && which < kPtCount) std::memcpy(rec->outputPoint + which * 8, &value, 8);
}

// Shifts solution types 0 to 5 onto 11 to 16, so 4 becomes 15; a negative or larger value becomes
// 17.
int InsLog_InsPosType(int posType) {
    return posType >= 0 && posType <= 5 ? posType + 11 : 17;
}

// `vel` is ordered east, north, up. If either pointer is null, the output is left as it was.
void GetSpeed(const double* vel, InsSpeed* speed) {
    if (!vel || !speed) return;
    const double e = vel[0], n = vel[1];
    speed->velE = e;
    speed->velN = n;
    speed->velU = vel[2];
    // At rest the direction is undefined, so a sum that is not above 0 gives a speed and track of
    // 0; a NaN sum takes the same way.
    const double sum = e * e + n * n;
    speed->speed = sum > 0 ? std::sqrt(sum) : 0.0;
    // Track over ground from north, clockwise; a due east or west velocity is
    // 90 or 270 degrees, not north.
    double track = sum > 0 ? std::atan2(e, n) : 0.0;
    // atan2 gives -pi to pi, so westward tracks come out negative: due west is -pi/2 and becomes
    // 3pi/2.
    if (track < 0) track += 2 * M_PI;
    // A tiny negative angle plus 2 pi can round to exactly 2 pi; folding it to 0 keeps the track
    // below a full turn.
    if (track >= 2 * M_PI) track = 0.0;
    speed->track = track;
}

// Generates the text encoder (a), binary encoder (b) and binary decoder of one log. They pass no
// InsSpeed, so the speed log and the PVA log, whose family depends on the record, are written out
// separately below.
#define INS_LOG_CODEC(Family, Fam)                                                                          \
    int PtlNovatelOut_Set##Family##a(char* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec, \
                                     int form) {                                                            \
        return EncodeText(Fam, out, size, hd, rec, nullptr, form);                                          \
    }                                                                                                       \
    int PtlNovatelOut_Set##Family##b(uint8_t* out, int size, const LogHeaderInfo* hd,                       \
                                     const InsPvaRecord* rec) {                                             \
        return EncodeBinary(Fam, out, size, hd, rec, nullptr);                                              \
    }                                                                                                       \
    int PtlNovatelOut_Get##Family##b(const uint8_t* frame, int length, LogHeaderInfo* hd,                   \
                                     InsPvaRecord* rec) {                                                   \
        return Decode(Fam, frame, length, hd, rec);                                                         \
    }
INS_LOG_CODEC(InsPos, kFamPos)
INS_LOG_CODEC(InsPosX, kFamPosX)
INS_LOG_CODEC(InsPvaX, kFamPvaX)
INS_LOG_CODEC(InsVel, kFamVel)
INS_LOG_CODEC(InsVelX, kFamVelX)
INS_LOG_CODEC(InsAtt, kFamAtt)
INS_LOG_CODEC(InsAttX, kFamAttX)
INS_LOG_CODEC(InsStdev, kFamStdev)
#undef INS_LOG_CODEC

int PtlNovatelOut_SetInsPvaa(char* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                             int form) {
    return EncodeText(PvaFamily(rec), out, size, hd, rec, nullptr, form);
}
int PtlNovatelOut_SetInsPvab(uint8_t* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec) {
    return EncodeBinary(PvaFamily(rec), out, size, hd, rec, nullptr);
}
int PtlNovatelOut_GetInsPvab(const uint8_t* frame, int length, LogHeaderInfo* hd, InsPvaRecord* rec) {
    // One family serves both PVA logs here, because IMURATEPVA has the same table and minimum
    // length.
    return Decode(kFamPva, frame, length, hd, rec);
}

int PtlNovatelOut_SetInsSpda(char* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                             const InsSpeed* speed, int form) {
    // Without this test a null speed would be accepted by EncodeText and written as zero track and
    // speed.
    if (!speed) return 0;
    return EncodeText(kFamSpd, out, size, hd, rec, speed, form);
}
int PtlNovatelOut_SetInsSpdb(uint8_t* out, int size, const LogHeaderInfo* hd, const InsPvaRecord* rec,
                             const InsSpeed* speed) {
    // A missing speed is turned into a missing record, which sends the call down EncodeBinary's
    // refusal path.
    return EncodeBinary(kFamSpd, out, size, hd, speed ? rec : nullptr, speed);
}
int PtlNovatelOut_GetInsSpdb(const uint8_t* frame, int length, LogHeaderInfo* hd, InsPvaRecord* rec,
                             InsSpeed* speed) {
    // With nowhere to put the speed, the null record makes the decoder refuse, and the caller's
    // own record is not cleared in this case.
    if (!speed) return Decode(kFamSpd, frame, length, hd, nullptr);
    return Decode(kFamSpd, frame, length, hd, rec, speed);
}
