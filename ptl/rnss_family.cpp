// Position and attitude sentences of the talker family.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/projection.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;
// RnssEnu has six slots, the current baseline plus these five means, and PtlRN_SetENU loops over
// six, so this count cannot change without both of those.
constexpr int kEnuWindows = 5;
// The limits count accepted epochs, not seconds: 60 spans one minute only when epochs arrive once
// per second.
constexpr int kEnuLimits[kEnuWindows] = {60, 900, 3600, 43200, 86400};

// The ENU running means (output task only).
struct SmoothEnu {
    // While this is 0, the next ENU build clears the struct and reloads limit from kEnuLimits, so
    // an all-zero struct is a complete reset.
    int initialised;
    GnssTime last;
    double mean[kEnuWindows][3];
    int limit[kEnuWindows];
    int count[kEnuWindows];
};
SmoothEnu m_SmoothENU{};

// The HPD velocity history (output task only).
struct HpdHistory {
    GnssTime time;
    double vel[3];
};
HpdHistory m_HpdHistory{};

// Geodetic position of a block, finite.
void BlockPos(const SolutionBlock* b, double* pos) {
    // The inputs are filtered because a single NaN would spread through the conversion's
    // arithmetic; the second pass keeps the result finite whatever the conversion returns.
    double r[3] = {NmeaFinite(b->sol.rr[0]), NmeaFinite(b->sol.rr[1]), NmeaFinite(b->sol.rr[2])};
    ecef2pos(r, pos);
    for (int i = 0; i < 3; ++i) pos[i] = NmeaFinite(pos[i]);
}

double Age1000(double age) {
    age = NmeaFinite(age);
    return age > 1000.0 ? 0.0 : age;
}

// Integer part of a finite value held within the int range.
int32_t ToInt(double x) {
    x = NmeaFinite(x);
    // Casting a double outside the int32 range is undefined behaviour, hence the cut at 2.0e9 on
    // both sides. The cast drops the fraction towards zero: -2.7 becomes -2.
    if (x > 2.0e9) return 2000000000;
    if (x < -2.0e9) return -2000000000;
    return static_cast<int32_t>(x);
}

// What a builder needs for one sentence: a context fetched once, so that all fields rest on the
// same settings, and the two solution blocks, held by pointer.
struct Epoch {
    RnssContext ctx;
    const SolutionBlock* pos;
    const SolutionBlock* hdg;
    int hour, minute;
    double sec;
    int talker;
};

// The order matters: choosing the blocks needs the context, and the time split dereferences the
// chosen position block, so RnssPosition has to return one. The builders rule out a null pkg
// beforehand.
Epoch Start(const SolutionRecord* pkg) {
    Epoch e;
    PtlRnss_GetContext(&e.ctx);
    e.pos = RnssPosition(pkg, &e.ctx);
    e.hdg = RnssHeading(pkg, &e.ctx);
    RnssSplitTime(e.pos->sol.time, 1, &e.hour, &e.minute, &e.sec);
    e.talker = PtkRnssPackage_GetNMEATALKERID();
    return e;
}

void LatLonFields(double latDeg, int32_t* dLat, double* mLat, double lonDeg, int32_t* dLon, double* mLon) {
    double d, m;
    NmeaDegMin(latDeg, &d, &m);
    *dLat = ToInt(d);
    *mLat = m;
    NmeaDegMin(lonDeg, &d, &m);
    *dLon = ToInt(d);
    *mLon = m;
}

// The plus is written without a comma, so the number that follows completes the same field. Zero
// gets the plus too; a negative number brings its own minus sign.
void PlusIfNotNegative(double v) {
    if (!(NmeaFinite(v) < 0.0)) RnssStr("+", 0);
}

}  // namespace

// The next ENU build then starts its counts from nothing, and the next HPD build finds no epoch
// close enough for a difference. The histories have no lock, so no builder may be running
// meanwhile.
void PtlRnss_ResetHistories() {
    m_SmoothENU = SmoothEnu{};
    m_HpdHistory = HpdHistory{};
    PtlRnss_ResetRmcCourse();
}

// ---- field writers ----

int PtlRN_SetAVR(char* out, const void*, const RnssAvr* r) {
    // The null test comes before RnssBeginTalker because the Rnss helpers take no buffer: they
    // share one sentence under construction, which RnssEndXor delivers to out. So no two writers
    // may interleave, and the call order is the field order. The other writers follow the same
    // pattern.
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "AVR", 1);
    RnssDbl(r->heading, 6);
    RnssDbl(r->pitch, 6);
    RnssDbl(r->length, 6);
    RnssInt(r->pdop, "%d");
    RnssInt(r->ns, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetDHV(char* out, const void*, const RnssDhv* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "DHV", 0);
    RnssTime(r->hour, r->minute, r->sec);
    for (double v : r->v) RnssDbl(v, 2);
    // A cleared character is an empty field, never a zero byte inside the sentence.
    if (r->c)
        RnssChr(r->c, 0);
    else
        RnssStr("", 0);
    return RnssEndXor(out);
}

int PtlRN_SetGSI(char* out, const void*, const RnssGsi* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "GSI", 0);
    RnssTime(r->hour, r->minute, r->sec, 9);
    // Degrees are written without a comma so that the minutes run on in the same field. The
    // padding keeps the digits in place: 7 degrees is 07 in latitude and 007 in longitude.
    RnssInt(r->latDeg, "%02d", 0);
    RnssDbl(r->latMin, 8, 1, 2);
    RnssChr(r->ns);
    RnssInt(r->lonDeg, "%03d", 0);
    RnssDbl(r->lonMin, 8, 1, 2);
    RnssChr(r->ew);
    RnssDbl(r->north, 6);
    RnssDbl(r->east, 6);
    RnssInt(r->quality, "%d");
    RnssInt(r->sats, "%d");
    RnssDbl(r->vdop, 2);
    RnssDbl(r->alt, 2);
    RnssStr("M");
    RnssDbl(r->geoid, 2);
    RnssStr("M");
    RnssInt(r->age, "%d");
    RnssInt(r->stationId, "%d");
    RnssDbl(r->zero, 2, 0);
    return RnssEndXor(out);
}

int PtlRN_SetFPD(char* out, const void*, const RnssFpd* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "FPD", 1);
    RnssInt(r->week, "%d");
    RnssDbl(r->sow, 2);
    RnssDbl(r->heading, 3);
    RnssDbl(r->pitch, 3);
    RnssDbl(r->roll, 3);
    RnssDbl(r->lat, 9);
    RnssDbl(r->lon, 9);
    RnssDbl(r->height, 3);
    RnssDbl(r->ve, 3);
    RnssDbl(r->vn, 3);
    RnssDbl(r->vu, 3);
    RnssDbl(r->length, 3);
    RnssInt(r->nSlave, "%d");
    RnssInt(r->nMaster, "%d");
    RnssInt(r->status, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetHPD(char* out, const void*, const RnssHpd* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "HPD", 1);
    RnssInt(r->week, "%d");
    RnssDbl(r->sow, 2);
    for (double v : {r->heading, r->pitch, r->roll}) RnssDbl(v, 3);
    RnssDbl(r->lat, 9);
    RnssDbl(r->lon, 9);
    for (double v : {r->height, r->be, r->bn, r->bu, r->ve, r->vn, r->vu, r->dve, r->dvn, r->dvu, r->length})
        RnssDbl(v, 3);
    RnssInt(r->nSlave, "%d");
    RnssInt(r->nMaster, "%d");
    RnssInt(r->quality, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetNTR(char* out, const void*, const RnssNtr* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "NTR", 1);
    RnssTime(r->hour, r->minute, r->sec);
    RnssInt(r->quality, "%d");
    for (double v : {r->length, r->north, r->east, r->up}) RnssDbl(v, 3);
    RnssInt(r->stationId, "%04d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetTRA(char* out, const void*, const RnssTra* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "TRA", 1);
    RnssTime(r->hour, r->minute, r->sec);
    for (double v : {r->heading, r->pitch, r->roll}) RnssDbl(v, 2);
    RnssInt(r->quality, "%d");
    RnssInt(r->sats, "%d");
    RnssDbl(r->age, 2);
    RnssInt(r->stationId, "%04d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetATR(char* out, const void*, const RnssAtr* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "ATR", 1);
    RnssTime(r->hour, r->minute, r->sec);
    RnssInt(r->quality, "%d");
    for (double v : {r->length, r->north, r->east, r->up}) RnssDbl(v, 3);
    RnssInt(r->headingQuality, "%d");
    RnssDbl(r->heading, 2);
    RnssDbl(r->pitch, 2);
    return RnssEndXor(out);
}

int PtlRN_SetENU(char* out, const void*, const RnssEnu* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "ENU", 1);
    RnssTime(r->hour, r->minute, r->sec);
    for (int k = 0; k < 6; ++k) {
        RnssDbl(r->e[k], 4);
        RnssDbl(r->n[k], 4);
        RnssDbl(r->u[k], 4);
        RnssInt(r->flag[k], "%d");
    }
    RnssInt(r->quality, "%d");
    RnssInt(r->sats, "%02d");
    RnssDbl(r->age, 3);
    return RnssEndXor(out);
}

int PtlRN_SetSPI(char* out, const void*, const RnssSpi* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "SPI", 0);
    RnssTime(r->hour, r->minute, r->sec);
    RnssInt(r->latDeg, "%02d", 0);
    RnssDbl(r->latMin, 7, 1, 2);
    if (r->ns)
        RnssChr(r->ns);
    else
        RnssStr("");
    RnssInt(r->lonDeg, "%03d", 0);
    RnssDbl(r->lonMin, 7, 1, 2);
    if (r->ew)
        RnssChr(r->ew);
    else
        RnssStr("");
    RnssDbl(r->a, 4);
    PlusIfNotNegative(r->b);
    RnssDbl(r->b, 4);
    PlusIfNotNegative(r->c);
    RnssDbl(r->c, 4);
    // EHT takes no comma, so the sign and the height join it in one field, for example EHT+12.500.
    RnssStr("EHT", 0);
    PlusIfNotNegative(r->height);
    RnssDbl(r->height, 3);
    RnssStr("M");
    RnssDbl(r->d, 3);
    RnssStr("M");
    for (double v : r->v) RnssDbl(v, 4);
    RnssInt(r->i1, "%d");
    RnssInt(r->i2, "%02d");
    RnssDbl(r->last, 1, 0);
    return RnssEndXor(out);
}

int PtlRN_SetBAS(char* out, const void*, const RnssBas* r) {
    if (!out || !r) return 0;
    RnssBegin("$BDBAS,");
    RnssDbl(r->a, 9);
    RnssDbl(r->b, 9);
    RnssDbl(r->c, 6, 0);
    return RnssEndXor(out);
}

// ---- builders ----

int PtlRnssPackage_AVR(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssAvr r{};
    double h, p, len;
    RnssAttitude(e.hdg, &e.ctx, 0, &h, &p, &len, nullptr);
    // The sentence carries tenths of a degree, so 123.4 degrees is stored as 1234.0.
    r.heading = h * 10.0;
    r.pitch = p * 10.0;
    r.length = len;
    r.pdop = ToInt(e.hdg->sol.dop[1]);
    r.ns = e.hdg->sol.ns;
    r.talker = e.talker;
    return PtlRN_SetAVR(out, nullptr, &r);
}

int PtlRnssPackage_DHV(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    // Only the talker is filled. The rest keeps its zero value, and the cleared c makes the writer
    // put out an empty field; pkg is tested for null but not read.
    RnssDhv r{};
    r.talker = PtkRnssPackage_GetNMEATALKERID();
    return PtlRN_SetDHV(out, nullptr, &r);
}

int PtlRnssPackage_GSI(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssGsi r{};
    r.hour = e.hour;
    r.minute = e.minute;
    r.sec = e.sec;
    double pos[3];
    BlockPos(e.pos, pos);
    LatLonFields(pos[0] * kR2D, &r.latDeg, &r.latMin, pos[1] * kR2D, &r.lonDeg, &r.lonMin);
    r.ns = pos[0] > 0 ? 'N' : 'S';
    r.ew = pos[1] > 0 ? 'E' : 'W';
    r.quality = RnssQualityNmea(e.pos->sol.stat);
    // With quality 0 the projection and the geoid are skipped, leaving north, east, alt and geoid
    // at 0; latitude and longitude are written in either case.
    if (r.quality != 0) {
        double ne[2] = {0, 0};
        CalcGaussXY(ne, pos, e.ctx.datumShift[0], e.ctx.datumShift[1], e.ctx.datumShift[2],
                    NmeaFinite(e.ctx.projection.l0) / kR2D);
        r.north = ne[0];
        r.east = ne[1];
        const double g = geoidh(pos);
        // The ellipsoidal height splits into the height above the geoid and the geoid height,
        // which add up to it again: 50.0 with g 12.0 gives alt 38.0.
        r.alt = pos[2] - g;
        r.geoid = g;
    }
    r.sats = e.pos->sol.ns;
    r.vdop = e.pos->sol.dop[3];
    // The fraction is cut before the limit is tested: 1000.9 becomes 1000 and is kept, where
    // Age1000 would give 0. The sign goes as well, so -3.7 is written as 3.
    double age = std::fabs(static_cast<double>(ToInt(e.pos->sol.age)));
    r.age = age > 1000.0 ? 0 : static_cast<int32_t>(age);
    r.stationId = e.ctx.baseStationId;
    r.talker = e.talker;
    return PtlRN_SetGSI(out, nullptr, &r);
}

namespace {

void PosVel(const SolutionBlock* p, double* pos, double* vel) {
    BlockPos(p, pos);
    RnssVelocity(p, vel);
}

}  // namespace

int PtlRnssPackage_FPD(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssFpd r{};
    r.sow = time2gpst(e.pos->sol.time, &r.week);
    // No roll is taken over, so r.roll keeps its initial 0 and is still written as a field.
    RnssAttitude(e.hdg, &e.ctx, 0, &r.heading, &r.pitch, &r.length, nullptr);
    double pos[3], vel[3];
    PosVel(e.pos, pos, vel);
    r.lat = pos[0] * kR2D;
    r.lon = pos[1] * kR2D;
    r.height = pos[2];
    r.ve = vel[0];
    r.vn = vel[1];
    r.vu = vel[2];
    r.nSlave = pkg->nSlave;
    r.nMaster = pkg->nMaster;
    const int ps = e.pos->sol.stat, hs = e.hdg->sol.stat;
    // Position status 1, 2 or 4 gives 11 with a usable heading and 12 without; 3, 5 or 6 gives 1
    // or 2 likewise. Position 5 with heading 0 thus gives 2, and any other position status leaves
    // 0.
    const bool usable = hs == 1 || hs == 2;
    if (ps == 1 || ps == 2 || ps == 4)
        r.status = usable ? 11 : 12;
    else if (ps == 3 || ps == 5 || ps == 6)
        r.status = usable ? 1 : 2;
    r.talker = e.talker;
    return PtlRN_SetFPD(out, nullptr, &r);
}

int PtlRnssPackage_HPD(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssHpd r{};
    r.sow = time2gpst(e.pos->sol.time, &r.week);
    RnssAttitude(e.hdg, &e.ctx, 0, &r.heading, &r.pitch, &r.length, nullptr);
    double pos[3], vel[3], base[3];
    PosVel(e.pos, pos, vel);
    RnssBaseBaseline(e.pos, base);
    r.lat = pos[0] * kR2D;
    r.lon = pos[1] * kR2D;
    r.height = pos[2];
    r.be = base[0];
    r.bn = base[1];
    r.bu = base[2];
    r.ve = vel[0];
    r.vn = vel[1];
    r.vu = vel[2];
    // A difference is formed only when the stored epoch is less than 3 s away in either direction;
    // otherwise it stays 0. East velocity 1.0, then 1.2 one second later, gives dve 0.2, not
    // divided by dt.
    const double dt = timediff(e.pos->sol.time, m_HpdHistory.time);
    if (std::fabs(dt) < 3.0) {
        r.dve = vel[0] - m_HpdHistory.vel[0];
        r.dvn = vel[1] - m_HpdHistory.vel[1];
        r.dvu = vel[2] - m_HpdHistory.vel[2];
    }
    // The history moves on only after the difference was formed, and also after a long gap, so
    // that the next epoch has a near neighbour.
    if (std::fabs(dt) > 1e-6) {
        m_HpdHistory.time = e.pos->sol.time;
        std::memcpy(m_HpdHistory.vel, vel, sizeof vel);
    }
    r.nSlave = pkg->nSlave;
    r.nMaster = pkg->nMaster;
    r.quality = RnssQualityNmea(e.pos->sol.stat);
    r.talker = e.talker;
    return PtlRN_SetHPD(out, nullptr, &r);
}

int PtlRnssPackage_NTR(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssNtr r{};
    r.hour = e.hour;
    r.minute = e.minute;
    r.sec = e.sec;
    r.quality = RnssQualityNmea(e.pos->sol.stat);
    double b[3];
    RnssBaseBaseline(e.pos, b);
    // b runs east, north, up, so the indices swap for the north-first record. The length is the
    // norm of all three: 3, 4 and 0 give 5.
    r.length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    r.north = b[1];
    r.east = b[0];
    r.up = b[2];
    r.stationId = e.ctx.baseStationId;
    r.talker = e.talker;
    return PtlRN_SetNTR(out, nullptr, &r);
}

int PtlRnssPackage_TRA(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssTra r{};
    r.hour = e.hour;
    r.minute = e.minute;
    r.sec = e.sec;
    RnssAttitude(e.hdg, &e.ctx, 0, &r.heading, &r.pitch, nullptr, nullptr);
    // Quality and satellite count describe the heading block, while the age comes from the
    // position block.
    r.quality = RnssQualityNmea(e.hdg->sol.stat);
    r.sats = e.hdg->sol.ns;
    r.age = Age1000(e.pos->sol.age);
    r.stationId = e.ctx.baseStationId;
    r.talker = e.talker;
    return PtlRN_SetTRA(out, nullptr, &r);
}

int PtlRnssPackage_ATR(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssAtr r{};
    r.hour = e.hour;
    r.minute = e.minute;
    r.sec = e.sec;
    r.quality = RnssQualityNmea(e.pos->sol.stat);
    // The length comes from the heading block here, whereas north, east and up come from the
    // position block's baseline, so it is not computed from them as in NTR.
    RnssAttitude(e.hdg, &e.ctx, 0, &r.heading, &r.pitch, &r.length, nullptr);
    double b[3];
    RnssBaseBaseline(e.pos, b);
    r.north = b[1];
    r.east = b[0];
    r.up = b[2];
    r.headingQuality = RnssQualityNmea(e.hdg->sol.stat);
    r.talker = e.talker;
    return PtlRN_SetATR(out, nullptr, &r);
}

int PtlRnssPackage_ENU(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    Epoch e = Start(pkg);
    RnssEnu r{};
    r.hour = e.hour;
    r.minute = e.minute;
    r.sec = e.sec;
    double b[3];
    RnssBaseBaseline(e.pos, b);
    SmoothEnu& m = m_SmoothENU;
    if (!m.initialised) {
        m = SmoothEnu{};
        for (int k = 0; k < kEnuWindows; ++k) m.limit[k] = kEnuLimits[k];
        m.initialised = 1;
    }
    const GnssTime t = e.pos->sol.time;
    // Only epochs with status 1 and a new time enter the means; the time test keeps a second
    // request for the same epoch from being averaged twice.
    if (e.pos->sol.stat == 1 && std::fabs(timediff(t, m.last)) >= 1e-6) {
        // When norm2 against the longest window's mean exceeds the threshold, all counts restart.
        // The means need no clearing, since a count of 0 gives the old mean no weight below.
        if (m.count[kEnuWindows - 1] >= 1 && norm2(b, m.mean[kEnuWindows - 1], 3) > e.ctx.enuResetThreshold)
            for (int& c : m.count) c = 0;
        m.last = t;
        for (int k = 0; k < kEnuWindows; ++k) {
            const double c = m.count[k];
            // A running mean over c earlier samples: mean 2.0 after 3 samples and a new 6.0 give
            // 6/4 + 2*3/4 = 3.0. Once the count stops at its limit, a new sample keeps a fixed
            // weight, 1/61 for limit 60, and older epochs fade gradually.
            for (int i = 0; i < 3; ++i) m.mean[k][i] = b[i] / (c + 1.0) + m.mean[k][i] * c / (c + 1.0);
            if (m.count[k] < m.limit[k]) ++m.count[k];
        }
    }
    r.e[0] = b[0];
    r.n[0] = b[1];
    r.u[0] = b[2];
    r.flag[0] = 1;
    for (int k = 0; k < kEnuWindows; ++k) {
        r.e[k + 1] = m.mean[k][0];
        r.n[k + 1] = m.mean[k][1];
        r.u[k + 1] = m.mean[k][2];
        // The flag turns 1 once a window has taken in its full number of epochs; until then the
        // mean covers fewer.
        r.flag[k + 1] = m.count[k] >= m.limit[k] ? 1 : 0;
    }
    r.quality = RnssQualityNmea(e.pos->sol.stat);
    r.sats = e.pos->sol.ns;
    r.age = Age1000(e.pos->sol.age);
    r.talker = e.talker;
    return PtlRN_SetENU(out, nullptr, &r);
}

int PtlRnssPackage_SPI(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssSpi r{};
    r.talker = PtkRnssPackage_GetNMEATALKERID();
    return PtlRN_SetSPI(out, nullptr, &r);
}

int PtlRnssPackage_BAS(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssBas r{};
    return PtlRN_SetBAS(out, nullptr, &r);
}
