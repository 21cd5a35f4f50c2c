// Proprietary heading, projection and INS sentences.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/projection.h"
#include "ptl/asc_codec.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"

namespace {

// Turns the solution record of an epoch, or the record of the INS, into proprietary text sentences
// in two steps. A builder copies the receiver context, picks the position or heading block, and
// fills a zeroed field record with converted units; the matching field writer then emits those
// fields in sentence order and closes with an XOR or CRC-32 tail. The builders of $GPYBM and
// $KXINS share the path View, InsContext, Shared, FillInsSentence, so a change there alters both
// sentences. Epoch builders return 0 for a null package, while INS builders still write a sentence
// from zeros when the record is null. Begin, field calls and end must run on one task, because the
// field writer is thread-local.
constexpr double kR2D = 180.0 / 3.14159265358979323846;

// Writes the sign without a comma, so the number that follows joins it in the same field. Zero
// counts as positive, and a negative value gets nothing here because its own minus sign is printed
// with the digits.
void Plus(double v) {
    if (!(NmeaFinite(v) < 0.0)) RnssStr("+", 0);
}

// y = A x for a row-major 3 x 3 matrix.
void Mul(const double* A, const double* x, double* y) {
    for (int i = 0; i < 3; ++i) y[i] = A[3 * i] * x[0] + A[3 * i + 1] * x[1] + A[3 * i + 2] * x[2];
}
// y = A^T x.
void MulT(const double* A, const double* x, double* y) {
    for (int i = 0; i < 3; ++i) y[i] = A[i] * x[0] + A[3 + i] * x[1] + A[6 + i] * x[2];
}

// The INS record's fields as the INS-rate sentences read them; the output point
// (local level) is roll, pitch, azimuth (rad), velocity east, north, up (m/s),
// latitude, longitude (rad), height (m) and three deviation triples, the first
// being the roll, pitch and azimuth deviations (rad).
struct InsView {
    int insStatus, posType, posStatus, headingStatus, week;
    double sow, undulation, body[3], angles[3], heave;
    double roll, pitch, azimuth, ve, vn, vu, lat, lon, height, sdRoll, sdPitch, sdAzimuth;
};

// A null record gives an all-zero view, which lets the INS builders run the same code with and
// without a record.
InsView View(const InsPvaRecord* r) {
    InsView v{};
    if (!r) return v;
    v.insStatus = r->insStatus;
    v.posType = r->posType;
    v.posStatus = r->gnssStatus;
    v.headingStatus = r->gnssStatus2;
    v.week = r->week;
    v.sow = NmeaFinite(r->sow);
    v.undulation = NmeaFinite(r->undulation);
    for (int i = 0; i < 3; ++i) {
        v.body[i] = NmeaFinite(r->specificForce[i]);
        v.angles[i] = NmeaFinite(r->angularRate[i]);
    }
    v.heave = NmeaFinite(r->straightMotion);
    double p[18];
    // The copy takes 18 doubles, 144 bytes, so the output point must be at least that long. Of
    // these, the first twelve are used: p[0] to p[8] hold the point and p[9] to p[11] the first
    // deviation triple.
    std::memcpy(p, r->outputPoint, sizeof p);
    for (double& x : p) x = NmeaFinite(x);
    v.roll = p[0];
    v.pitch = p[1];
    v.azimuth = p[2];
    v.ve = p[3];
    v.vn = p[4];
    v.vu = p[5];
    v.lat = p[6];
    v.lon = p[7];
    v.height = p[8];
    v.sdRoll = p[9];
    v.sdPitch = p[10];
    v.sdAzimuth = p[11];
    return v;
}

// INS statuses 3 and 7 override the GNSS status and report 6. Any other INS status falls back to
// the map of the position status, so position quality decides there.
int InsQuality(const InsView& v) {
    return (v.insStatus == 3 || v.insStatus == 7) ? 6 : RnssQualityIns(v.posStatus);
}

// Passes 0 for roundUp, unlike the $PSAT,HPR and $PTNL builders, which pass 1.
void InsTime(const InsView& v, int* h, int* m, double* s) {
    RnssSplitTime(gpst2time(v.week, v.sow), 0, h, m, s);
}

// What $GPYBM and $KXINS share: rotated velocity and body triple, the latest GNSS
// position and the one moved by the lever arms, the flags.
struct InsShared {
    double vel[3], bodyRot[3];
    double gnssLon, gnssLat, gnssHeight, armLon, armLat;
    int insQuality, headingQuality, posQuality, masterObs, age;
    // Shared sets entries 1 and 3; the other four stay 0 but are still printed.
    int flags[6];
};

// The context must come from InsContext for the same record. Without a record both matrices are
// then zero, so the rotated triples come out as zero too.
InsShared Shared(const InsView& v, const InsPvaRecord* rec, const RnssContext& c) {
    InsShared s{};
    double A[9], R[9];
    for (int i = 0; i < 9; ++i) {
        A[i] = NmeaFinite(c.insAttitude[i]);
        R[i] = NmeaFinite(c.insRotation[i]);
    }
    const double venu[3] = {v.ve, v.vn, v.vu};
    double t[3], u[3];
    // As used here, A leads from body axes to ECEF (its product with the lever arms is added to an
    // ECEF position) and R from ECEF to east, north, up. Applying R transposed and then A
    // transposed therefore takes the local velocity back to body axes; swapping the two calls
    // would give a different vector.
    MulT(R, venu, t);  // (A^T R^T) v
    MulT(A, t, u);
    // The first two components change places. With identity matrices, a velocity of east 1, north
    // 2, up 3 gives {2, 1, 3}.
    s.vel[0] = u[1];
    s.vel[1] = u[0];
    s.vel[2] = u[2];
    Mul(A, v.body, t);  // (R A) body
    Mul(R, t, u);
    // Reorders east, north, up to north, east, down, hence the swap and the minus sign. With
    // identity matrices, a body triple {1, 2, 3} gives {2, 1, -3}.
    s.bodyRot[0] = u[1];
    s.bodyRot[1] = u[0];
    s.bodyRot[2] = -u[2];
    s.insQuality = InsQuality(v);
    s.headingQuality = RnssQualityIns(v.headingStatus);
    // Tests the record itself, so without one the quality is 0 whatever the map returns for status
    // 0, and the position block below is skipped.
    s.posQuality = rec ? RnssQualityIns(v.posStatus) : 0;
    s.masterObs = c.masterObs;
    const double age = NmeaFinite(c.solutionAge);
    // Whole seconds, cut rather than rounded: 1.9 gives 1. The limit is checked before the cast
    // because converting a double outside the integer's range is undefined; ages of 2.0e9 or more
    // become 2000000000, and zero or negative ones 0.
    s.age = age > 0.0 ? (age < 2.0e9 ? static_cast<int>(static_cast<unsigned>(age)) : 2000000000) : 0;
    if (s.posQuality != 0) {
        double r[3], pos[3];
        for (int i = 0; i < 3; ++i) r[i] = NmeaFinite(c.latestPos[i]);
        ecef2pos(r, pos);
        s.gnssLon = NmeaFinite(pos[1] * kR2D);
        s.gnssLat = NmeaFinite(pos[0] * kR2D);
        s.gnssHeight = NmeaFinite(pos[2]);
        double a1[3], a2[3], l1[3], l2[3];
        for (int i = 0; i < 3; ++i) {
            l1[i] = NmeaFinite(c.leverArm1[i]);
            l2[i] = NmeaFinite(c.leverArm2[i]);
        }
        Mul(A, l1, a1);
        Mul(A, l2, a2);
        double moved[3];
        // Steps back along the first lever arm and out along the second, both already in ECEF
        // axes. On one axis, r = 100, a1 = 1 and a2 = 3 give 102.
        for (int i = 0; i < 3; ++i) moved[i] = r[i] - a1[i] + a2[i];
        ecef2pos(moved, pos);
        s.armLon = NmeaFinite(pos[1] * kR2D);
        s.armLat = NmeaFinite(pos[0] * kR2D);
    }
    // Too few observations win over a missing position: 4 observations give 1 whatever the
    // quality, 5 with quality 0 give 2, and 5 with a position give 0.
    s.flags[1] = s.masterObs <= 4 ? 1 : (s.posQuality == 0 ? 2 : 0);
    s.flags[3] = s.insQuality != 6 ? 1 : 0;
    return s;
}

// The six flags form one field, since a comma follows the last one alone: {0, 1, 0, 1, 0, 0} is
// written as 010100 and a comma.
void Flags(const int* f) {
    for (int k = 0; k < 6; ++k) RnssInt(f[k], "%d", k == 5);
}

// The fields $GPYBM and $KXINS write alike.
template <typename R>
void InsSentenceTime(const R* r) {
    // The empty string still writes its comma, so the time field keeps its place and later fields
    // do not shift.
    if (r->noTime)
        RnssStr("");
    else
        RnssTime(r->hour, r->minute, r->sec);
}

// These shared writers reach members by name, so RnssYbm and RnssKxins must keep the same names
// for the fields used here. Renaming one in a single record breaks the build.
template <typename R>
void InsSentenceQualities(const R* r) {
    RnssInt(r->insQuality, "%d");
    RnssInt(r->headingQuality, "%d");
    RnssInt(r->masterObs, "%d");
    RnssInt(r->age, "%d");
    RnssInt(r->zeroInt1, "%d");
    RnssDbl(r->zeroDbl, 3);
    RnssInt(r->zeroInt2, "%d");
}

template <typename R>
void InsSentenceGnss(const R* r) {
    for (double v : r->bodyRot) RnssDbl(v, 3);
    RnssDbl(r->gnssLon, 7);
    RnssDbl(r->gnssLat, 7);
    RnssDbl(r->gnssHeight, 2);
    RnssInt(r->posQuality, "%d");
    Flags(r->flags);
}

template <typename R>
void InsSentenceVelocity(const R* r) {
    RnssDbl(r->ve, 3);
    RnssDbl(r->vn, 3);
    // The up velocity ends both sentences, so it takes no comma before the checksum tail.
    RnssDbl(r->vu, 3, 0);
}

// What the $GPYBM and $KXINS builders fill alike from the INS record.
template <typename R>
void FillInsSentence(const InsView& v, const InsShared& s, const InsPvaRecord* ins, R* r) {
    r->insQuality = s.insQuality;
    // The time field is left empty on the quality value, not on the record being null; a record
    // that maps to quality 0 loses its time as well.
    r->noTime = r->insQuality == 0;
    // Without a record the time members keep the zeros of the caller's value-initialised record.
    if (ins) InsTime(v, &r->hour, &r->minute, &r->sec);
    r->lat = v.lat * kR2D;
    r->lon = v.lon * kR2D;
    r->height = v.height + v.undulation;
    r->azimuth = v.azimuth * kR2D;
    r->pitch = v.pitch * kR2D;
    r->roll = v.roll * kR2D;
    // Sizes are taken from the destination, so the arrays in the record and in InsShared must have
    // the same type and length. The same holds for bodyRot and flags.
    std::memcpy(r->vel, s.vel, sizeof r->vel);
    r->headingQuality = s.headingQuality;
    r->masterObs = s.masterObs;
    r->age = s.age;
    std::memcpy(r->bodyRot, s.bodyRot, sizeof r->bodyRot);
    r->gnssLon = s.gnssLon;
    r->gnssLat = s.gnssLat;
    r->gnssHeight = s.gnssHeight;
    r->posQuality = s.posQuality;
    std::memcpy(r->flags, s.flags, sizeof r->flags);
    r->ve = v.ve;
    r->vn = v.vn;
    r->vu = v.vu;
}

// The sentence context, all zero without an INS record.
RnssContext InsContext(const InsPvaRecord* ins) {
    // The context is a plain local, so both branches must fill it before it is returned.
    RnssContext ctx;
    if (ins)
        PtlRnss_GetContext(&ctx);
    else
        std::memset(&ctx, 0, sizeof ctx);
    return ctx;
}

// Latitude, longitude (rad) and height of a solution's position.
void SolutionPos(const SolutionBlock* p, double* pos) {
    double rr[3] = {NmeaFinite(p->sol.rr[0]), NmeaFinite(p->sol.rr[1]), NmeaFinite(p->sol.rr[2])};
    ecef2pos(rr, pos);
}

}  // namespace

// ---- field writers ----

int PtlRN_SetHPR(char* out, const void*, const RnssHpr* r) {
    if (!out || !r) return 0;
    RnssBegin("$PSAT,HPR,");
    RnssTime(r->hour, r->minute, r->sec);
    RnssDbl(r->heading, 3);
    RnssDbl(r->pitch, 3);
    RnssDbl(r->roll, 1);
    // A zero flag would put a NUL character into the text, so it is written as 'N'.
    RnssChr(r->flag ? r->flag : 'N', 0);
    return RnssEndXor(out);
}

int SetPTNL_AVR(char* out, const void*, const RnssPtnlAvr* r) {
    if (!out || !r) return 0;
    RnssBegin("$PTNL,AVR,");
    RnssTime(r->hour, r->minute, r->sec);
    Plus(r->yaw);
    RnssDbl(r->yaw, 4);
    RnssStr("Yaw");
    Plus(r->tilt);
    RnssDbl(r->tilt, 4);
    RnssStr("Tilt");
    // Two empty fields sit between the tilt and the range; dropping one would move every later
    // value one place.
    RnssStr("");
    RnssStr("");
    RnssDbl(r->range, 3);
    RnssInt(r->quality, "%d");
    RnssDbl(r->pdop, 1);
    RnssInt(r->sats, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetPJK(char* out, const void*, const RnssPjk* r) {
    if (!out || !r) return 0;
    RnssBegin("$PTNL,PJK,");
    RnssTime(r->hour, r->minute, r->sec);
    // Month, day and year share one field, as the first two calls write no comma: 5 March 2024
    // becomes 030524.
    RnssInt(r->month, "%02d", 0);
    RnssInt(r->day, "%02d", 0);
    // The extra addition keeps the result in 0 to 99 for a negative year, as % keeps the sign of
    // its left operand: -1 gives 99, 2024 gives 24.
    RnssInt(((r->year % 100) + 100) % 100, "%02d");
    Plus(r->north);
    RnssDbl(r->north, 3);
    RnssChr(r->northLetter);
    Plus(r->east);
    RnssDbl(r->east, 3);
    RnssChr(r->eastLetter);
    RnssInt(r->quality, "%d");
    RnssInt(r->sats, "%02d");
    RnssDbl(r->dop, 3);
    // No comma follows the height label, so label, sign and number make one field, such as
    // EHT+12.345, and the unit M closes the sentence.
    RnssStr(r->geoidHeight == 1 ? "GHT" : "EHT", 0);
    Plus(r->height);
    RnssDbl(r->height, 3);
    RnssStr("M", 0);
    return RnssEndXor(out);
}

int PtlRN_SetKSXT(char* out, const void*, const RnssKsxt* r) {
    if (!out || !r) return 0;
    RnssBegin("$KSXT,");
    // Date and time run together up to the seconds, which carry the first comma. The seconds are
    // padded to two integer digits so that the field keeps a fixed width.
    RnssInt(r->year, "%04d", 0);
    RnssInt(r->month, "%02d", 0);
    RnssInt(r->day, "%02d", 0);
    RnssInt(r->hour, "%02d", 0);
    RnssInt(r->minute, "%02d", 0);
    RnssDbl(r->sec, 2, 1, 2);
    RnssDbl(r->lon, 8);
    RnssDbl(r->lat, 8);
    RnssDbl(r->height, 4);
    RnssDbl(r->heading, 2);
    RnssDbl(r->pitch, 2);
    RnssDbl(r->course, 2);
    RnssDbl(r->speed, 3);
    // A roll below 1e-6 degrees in size is written as an empty field. PtlRnssPackage_KSXT never
    // sets the roll, so its sentences have that field empty.
    if (std::fabs(NmeaFinite(r->roll)) < 1e-6)
        RnssStr("");
    else
        RnssDbl(r->roll, 2);
    RnssInt(r->posQuality, "%d");
    RnssInt(r->headingQuality, "%d");
    RnssInt(r->headingSats, "%d");
    RnssInt(r->posSats, "%d");
    // The baseline is left out as a whole, when all three parts are below 1e-6 m in size. A
    // baseline with just one zero part is printed in full, and the three empty fields hold the
    // positions of the velocities after them.
    if (std::fabs(NmeaFinite(r->be)) < 1e-6 && std::fabs(NmeaFinite(r->bn)) < 1e-6 &&
        std::fabs(NmeaFinite(r->bu)) < 1e-6) {
        RnssStr("");
        RnssStr("");
        RnssStr("");
    } else {
        RnssDbl(r->be, 3);
        RnssDbl(r->bn, 3);
        RnssDbl(r->bu, 3);
    }
    RnssDbl(r->ve, 3);
    RnssDbl(r->vn, 3);
    RnssDbl(r->vu, 3);
    RnssDbl(r->age, 1);
    RnssInt(r->baseSats, "%d");
    return RnssEndCrc32(out);
}

int PtlRN_SetSHR(char* out, const void*, const RnssShr* r) {
    if (!out || !r) return 0;
    RnssBegin("$PASHR,");
    RnssTime(r->hour, r->minute, r->sec, 2);
    RnssDbl(r->heading, 3);
    RnssStr("T");
    for (double v : {r->roll, r->pitch, r->heave, r->sdRoll, r->sdPitch, r->sdHeading}) RnssDbl(v, 3);
    RnssInt(r->gnssQuality, "%d");
    RnssInt(r->insFlag, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetYBM(char* out, const void*, const RnssYbm* r) {
    if (!out || !r) return 0;
    RnssBegin("$GPYBM,");
    RnssStr("KX", 0);
    const uint32_t id = 0x12345678u;
    Asc_SetOruTpyeU32(&id, kAscU32 | kAscComma, "%08X");
    InsSentenceTime(r);
    RnssDbl(r->lat, 9);
    RnssDbl(r->lon, 9);
    RnssDbl(r->height, 3);
    RnssDbl(r->azimuth, 3);
    RnssDbl(r->pitch, 3);
    for (double v : r->vel) RnssDbl(v, 3);
    for (double v : r->body) RnssDbl(v, 3);
    for (double v : r->angles) RnssDbl(v, 3);
    InsSentenceQualities(r);
    RnssDbl(r->roll, 3);
    InsSentenceGnss(r);
    RnssDbl(r->armLon, 7);
    RnssDbl(r->armLat, 7);
    InsSentenceVelocity(r);
    return RnssEndXor(out);
}

int PtlRN_SetKXINS(char* out, const void*, const RnssKxins* r) {
    if (!out || !r) return 0;
    RnssBegin("$KXINS,");
    // One byte longer than the record's array and zero-filled, so the text ends in a NUL even if
    // the array is full.
    char batch[sizeof r->batch + 1] = {};
    std::memcpy(batch, r->batch, sizeof r->batch);
    RnssStr("SN", 0);
    RnssStr(batch);
    InsSentenceTime(r);
    RnssDbl(r->sow, 3);
    RnssDbl(r->lat, 9);
    RnssDbl(r->lon, 9);
    for (double v : {r->height, r->azimuth, r->pitch, r->roll}) RnssDbl(v, 3);
    for (double v : r->vel) RnssDbl(v, 3);
    for (const auto& t : r->triple)
        for (double v : t) RnssDbl(v, 3);
    InsSentenceQualities(r);
    InsSentenceGnss(r);
    InsSentenceVelocity(r);
    return RnssEndXor(out);
}

// ---- epoch builders ----

int PtlRnssPackage_PSATHPR(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* h = RnssHeading(pkg, &ctx);
    RnssHpr r{};
    RnssSplitTime(h->sol.time, 1, &r.hour, &r.minute, &r.sec);
    // The roll in the record stays 0, as a two-antenna baseline gives heading and pitch only.
    RnssAttitude(h, &ctx, 0, &r.heading, &r.pitch, nullptr, nullptr);
    r.flag = 'N';
    return PtlRN_SetHPR(out, nullptr, &r);
}

int PtlRnssPackage_PTNLAVR(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* h = RnssHeading(pkg, &ctx);
    RnssPtnlAvr r{};
    RnssSplitTime(h->sol.time, 1, &r.hour, &r.minute, &r.sec);
    RnssAttitude(h, &ctx, 0, &r.yaw, &r.tilt, &r.range, nullptr);
    r.quality = RnssQualityPtnlAvr(h->sol.stat);
    r.pdop = NmeaFinite(h->sol.dop[1]);
    r.sats = h->sol.ns;
    return SetPTNL_AVR(out, nullptr, &r);
}

int PtlRnssPackage_PTNLPJK(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* p = RnssPosition(pkg, &ctx);
    RnssPjk r{};
    double ep[6];
    // The date parts come from the same ep as the time of day, so both change together at
    // midnight.
    RnssSplitTime(p->sol.time, 1, &r.hour, &r.minute, &r.sec, ep);
    r.month = static_cast<int>(ep[1]);
    r.day = static_cast<int>(ep[2]);
    r.year = static_cast<int>(ep[0]);
    double pos[3];
    SolutionPos(p, pos);
    r.quality = RnssQualityPjk(p->sol.stat);
    r.geoidHeight = ctx.projection.heightMode == 1 ? 1 : 0;
    // With quality 0 the projection is skipped and north, east and height remain 0; the sentence
    // is still written, with those zeros.
    if (r.quality != 0) {
        double ne[2] = {0, 0};
        // The central meridian is configured in degrees and passed in radians, so 114 becomes
        // about 1.98968. The three datum shifts go in as they are.
        CalcGaussXY(ne, pos, ctx.datumShift[0], ctx.datumShift[1], ctx.datumShift[2],
                    NmeaFinite(ctx.projection.l0) / kR2D);
        r.north = NmeaFinite(ne[0]);
        r.east = NmeaFinite(ne[1]);
        // Height mode 1 takes the geoid height off the ellipsoidal one: 50 m with a geoid height
        // of -10 m gives 60 m. The same flag picks the GHT or EHT label, so value and label stay
        // in step.
        r.height = pos[2] - (r.geoidHeight ? geoidh(pos) : 0.0);
    }
    r.northLetter = pos[0] >= 0 ? 'N' : 'S';
    r.eastLetter = pos[1] >= 0 ? 'E' : 'W';
    r.sats = p->sol.ns;
    r.dop = NmeaFinite(p->sol.dop[2]);
    return PtlRN_SetPJK(out, nullptr, &r);
}

int PtlRnssPackage_KSXT(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    // On a fixed base this points to the task's own copy, which the next RnssPosition call
    // overwrites. Do not call it again while p is in use.
    const SolutionBlock* p = RnssPosition(pkg, &ctx);
    const SolutionBlock* h = RnssHeading(pkg, &ctx);
    RnssKsxt r{};
    double ep[6];
    RnssSplitTime(p->sol.time, 0, &r.hour, &r.minute, &r.sec, ep);
    r.year = static_cast<int>(ep[0]);
    r.month = static_cast<int>(ep[1]);
    r.day = static_cast<int>(ep[2]);
    if (p->sol.stat != 0) {
        double pos[3];
        SolutionPos(p, pos);
        r.lon = pos[1] * kR2D;
        r.lat = pos[0] * kR2D;
        r.height = pos[2];
    }
    RnssAttitude(h, &ctx, 0, &r.heading, &r.pitch, nullptr, nullptr);
    double v[3];
    RnssVelocity(p, v);
    // East comes first in atan2, so the angle runs clockwise from north. East 3 and north 4 m/s
    // give about 36.87 degrees and, at 5 m/s, a speed of 18 km/h; the next line brings negative
    // angles into the 0 to 360 range.
    r.course = std::atan2(v[0], v[1]) * kR2D;
    if (r.course < 0.0) r.course += 360.0;
    r.speed = std::sqrt(v[0] * v[0] + v[1] * v[1]) * 3.6;
    r.posQuality = RnssQualityKsxt(p->sol.stat);
    r.headingQuality = RnssQualityKsxt(h->sol.stat);
    r.headingSats = h->sol.ns;
    r.posSats = p->sol.ns;
    double b[3];
    RnssBaseBaseline(p, b);
    r.be = b[0];
    r.bn = b[1];
    r.bu = b[2];
    r.ve = v[0] * 3.6;
    r.vn = v[1] * 3.6;
    r.vu = v[2] * 3.6;
    r.age = NmeaFinite(p->sol.age);
    // An age above 999999 s is reported as 0.
    if (r.age > 999999.0) r.age = 0.0;
    r.baseSats = ctx.baseSatCount;
    return PtlRN_SetKSXT(out, nullptr, &r);
}

// ---- INS-rate builders ----

int PtlRnssPackage_PASHR(const InsPvaRecord* ins, char* out, int) {
    if (!out) return 0;
    const InsView v = View(ins);
    RnssShr r{};
    if (ins) InsTime(v, &r.hour, &r.minute, &r.sec);
    r.heading = v.azimuth * kR2D;
    r.roll = v.roll * kR2D;
    r.pitch = v.pitch * kR2D;
    r.heave = v.heave;
    r.sdRoll = v.sdRoll * kR2D;
    r.sdPitch = v.sdPitch * kR2D;
    r.sdHeading = v.sdAzimuth * kR2D;
    // Position type 4 gives 1 and all others 0, independent of the INS flag below.
    r.gnssQuality = v.posType == 4 ? 1 : 0;
    const int s = v.insStatus;
    r.insFlag = (s == 2 || s == 3 || s == 6 || s == 7) ? 1 : 0;
    return PtlRN_SetSHR(out, nullptr, &r);
}

int PtlRnssPackage_YBM(const InsPvaRecord* ins, char* out, int) {
    if (!out) return 0;
    const InsView v = View(ins);
    const RnssContext ctx = InsContext(ins);
    const InsShared s = Shared(v, ins, ctx);
    RnssYbm r{};
    FillInsSentence(v, s, ins, &r);
    std::memcpy(r.body, v.body, sizeof r.body);
    // The angle triple is converted from radians to degrees, while the body triple above is copied
    // unchanged.
    for (int i = 0; i < 3; ++i) r.angles[i] = v.angles[i] * kR2D;
    r.armLon = s.armLon;
    r.armLat = s.armLat;
    return PtlRN_SetYBM(out, nullptr, &r);
}

int PtlRnssPackage_KXINS(const InsPvaRecord* ins, char* out, int) {
    if (!out) return 0;
    const InsView v = View(ins);
    const RnssContext ctx = InsContext(ins);
    const InsShared s = Shared(v, ins, ctx);
    RnssKxins r{};
    // Copies one byte less than the array holds, leaving the last one zero. Without a board record
    // the batch stays empty and the field reads just SN.
    if (ctx.boardType != 0) std::memcpy(r.batch, ctx.batchNumber, sizeof r.batch - 1);
    FillInsSentence(v, s, ins, &r);
    r.sow = v.sow;
    for (int i = 0; i < 3; ++i) {
        // The first triple is written as stored; the other two are kept in radians and turned to
        // degrees here.
        r.triple[0][i] = NmeaFinite(ctx.insTriple[0][i]);
        r.triple[1][i] = NmeaFinite(ctx.insTriple[1][i]) * kR2D;
        r.triple[2][i] = NmeaFinite(ctx.insTriple[2][i]) * kR2D;
    }
    return PtlRN_SetKXINS(out, nullptr, &r);
}
