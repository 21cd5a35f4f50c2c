// Sentence conventions: context, talker, quality maps, attitude, midpoint shift
// and the field-writer helpers.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "ptl/asc_codec.h"
#include "ptl/rnss_sentence.h"

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;

// Null until a provider is registered. Atomic, as it may be set while another thread builds a
// sentence.
std::atomic<RnssContextProvider> g_provider{nullptr};
// NMEATalkerID: written by the command handler, read by the builders.
std::atomic<int> g_talker{1};

// The tables have eight entries; a status outside 0-7 gives 0, the same as one with no
// counterpart.
int Map(const int (&table)[8], int status) {
    return status >= 0 && status < 8 ? table[status] : 0;
}

double Norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Checked before differences and frame conversions, where one NaN would spread to all three
// components.
bool Finite3(const double* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// ---- context ----

void PtlRnss_SetContextProvider(RnssContextProvider provider) {
    g_provider.store(provider);
}

void PtlRnss_GetContext(RnssContext* ctx) {
    if (!ctx) return;
    // Clearing first means that without a provider the context reads as zero: default filter mode,
    // no offsets, no fixed base.
    std::memset(ctx, 0, sizeof *ctx);
    // Loaded once into p, so the pointer tested is the one called even if the provider changes
    // meanwhile.
    if (RnssContextProvider p = g_provider.load()) p(ctx);
}

// ---- talker ----

const int solq_nmea[10] = {0, 5, 4, 6, 1, 2, 7, 0, 0, 0};

int PtlRnssPackage_SetNMEATALKERID(int id) {
    // Any id is stored; RnssBeginTalker falls back to "$GN" for values it does not know.
    g_talker.store(id);
    return id;
}

int PtkRnssPackage_GetNMEATALKERID() {
    return g_talker.load();
}

const int* PtkRnssPackage_GetSOLQNMEA() {
    return solq_nmea;
}

// ---- quality maps ----

int RnssQualityNmea(int s) {
    // Indexed by solution status: 1 gives 4, RTK fixed in NMEA terms, 2 gives 5, float, and 5
    // gives 1, a single-point fix.
    static constexpr int t[8] = {0, 4, 5, 0, 2, 1, 3, 6};
    return Map(t, s);
}
int RnssQualityOri(int s) {
    // As for NMEA, except that statuses 4, 6 and 7 are reported as 0.
    static constexpr int t[8] = {0, 4, 5, 0, 0, 1, 0, 0};
    return Map(t, s);
}
int RnssQualityPjk(int s) {
    static constexpr int t[8] = {0, 3, 4, 0, 2, 1, 0, 6};
    return Map(t, s);
}
int RnssQualityKsxt(int s) {
    // Statuses 4 and 5 share quality 1 here.
    static constexpr int t[8] = {0, 3, 2, 0, 1, 1, 0, 0};
    return Map(t, s);
}
int RnssQualityPtnlAvr(int s) {
    static constexpr int t[8] = {0, 3, 2, 0, 4, 0, 0, 0};
    return Map(t, s);
}
int RnssQualityIns(int s) {
    // Differs from the NMEA map only at status 7, which gives 0.
    static constexpr int t[8] = {0, 4, 5, 0, 2, 1, 3, 0};
    return Map(t, s);
}

// ---- attitude ----

namespace {

void ApplyOffsets(const RnssContext& ctx, int headingOnly, double* h, double* p, double* vector) {
    const double ho = NmeaFinite(ctx.headingOffset), po = NmeaFinite(ctx.pitchOffset);
    // Offsets below 0.0001 degrees count as none, and the angles then pass through without being
    // normalised.
    if (std::fabs(ho) < 1e-4 && std::fabs(po) < 1e-4) return;
    if (!headingOnly) {
        // A half-turn offset reverses the baseline, so the pitch changes sign and the pitch offset
        // is not added.
        if (std::fabs(std::fabs(ho) - 180.0) < 1e-4)
            *p = -*p;
        else
            *p += po;
    }
    *h += ho;
    if (!headingOnly) {
        // Folds the pitch back into -90 to 90: 80 plus an offset of 20 makes 100, which becomes
        // 80, and -100 becomes -80.
        if (*p < -90.0) {
            *p = -180.0 - *p;
            if (*p > 90.0) *p = 180.0 - *p;
        } else if (*p > 90.0) {
            *p = 180.0 - *p;
        }
    }
    // One turn is added or removed, so 350 plus 20 ends at 10. Exactly 360 is left as it is.
    if (*h < 0.0) {
        *h += 360.0;
        if (*h > 360.0) *h -= 360.0;
    } else if (*h > 360.0) {
        *h -= 360.0;
    }
    if (vector) {
        // Rebuilds the vector as east, north, up from the new angles with its length unchanged:
        // length 2, heading 90 and pitch 0 give about (2, 0, 0).
        const double len = Norm3(vector), hr = *h / kR2D, pr = *p / kR2D;
        vector[0] = len * std::sin(hr) * std::cos(pr);
        vector[1] = len * std::cos(hr) * std::cos(pr);
        vector[2] = len * std::sin(pr);
    }
}

}  // namespace

void PtlRnssPackage_UpdateOffset(double* heading, double* pitch, double* vector) {
    if (!heading || !pitch) return;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    ApplyOffsets(ctx, 0, heading, pitch, vector);
}

void RnssAttitude(const SolutionBlock* hb, const RnssContext* ctx, int headingOnly, double* hdg,
                  double* pitch, double* length, double* xyz) {
    double b[3] = {0, 0, 0};
    double h = 0.0, p = 0.0;
    // Without finite coordinates b stays zero, so length and angles all come out as 0.
    if (hb && Finite3(hb->sol.rr) && Finite3(hb->basePos)) {
        for (int i = 0; i < 3; ++i) b[i] = hb->sol.rr[i] - hb->basePos[i];
    }
    const double len = Norm3(b);
    // Too short a baseline gives no usable direction; the angles stay 0 but the length is still
    // reported.
    if (len > 0.1) {
        double ref[3], enu[3];
        ecef2pos(hb->basePos, ref);
        ecef2enu(ref, b, enu);
        // East over north measures clockwise from north: due west gives -90, which becomes 270.
        h = std::atan2(enu[0], enu[1]) * kR2D;
        if (h < 0.0) h += 360.0;
        double s = enu[2] / len;
        // Rounding can push the ratio just past 1, where asin would return NaN.
        p = std::asin(s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s)) * kR2D;
        if (ctx) ApplyOffsets(*ctx, headingOnly, &h, &p, nullptr);
    }
    if (hdg) *hdg = NmeaFinite(h);
    if (pitch) *pitch = NmeaFinite(p);
    if (length) *length = len;
    // These are the differences in the earth-fixed frame, without the offsets applied to the
    // angles.
    if (xyz) std::memcpy(xyz, b, sizeof b);
}

void GetMidSol(const SolutionBlock* pos, const SolutionBlock* heading, SolutionBlock* out) {
    if (!pos || !heading || !out) return;
    *out = *pos;
    const int a = pos->sol.stat, b = heading->sol.stat;
    int st;
    // The weaker status wins, tested in the order 0, 5, 4, 2: 1 with 2 gives 2. Only two 1s give
    // 1, and 1 with 6 gives 0.
    if (a == 0 || b == 0)
        st = 0;
    else if (a == 5 || b == 5)
        st = 5;
    else if (a == 4 || b == 4)
        st = 4;
    else if (a == 2 || b == 2)
        st = 2;
    else if (a == 1 && b == 1)
        st = 1;
    else
        st = 0;
    out->sol.stat = static_cast<uint8_t>(st);
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = heading->sol.rr[i] - heading->secondRef[i];
    const double m = Norm3(v);
    // A baseline of no length (or not finite) gives no direction: the position stays.
    if (!(m > 0.0) || !std::isfinite(m) || !Finite3(heading->secondRef)) return;
    double ref[3], enu[3];
    ecef2pos(heading->secondRef, ref);
    ecef2enu(ref, v, enu);
    double s = enu[2] / m;
    const double ang = std::asin(s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s));
    // Half the baseline, plus a shift that grows with its tilt: distance 0.2, 45 degrees and
    // length 2 give 0.5 + 0.2 / 2 = 0.6.
    const double k = 0.5 + NmeaFinite(ctx.shiftDistance) * std::tan(ang) / m;
    if (!std::isfinite(k)) return;
    // Only the three coordinates move; the other values remain those of pos, copied at the start.
    for (int i = 0; i < 3; ++i) out->sol.rr[i] = pos->sol.rr[i] + v[i] * k;
}

const SolutionBlock* RnssPosition(const SolutionRecord* pkg, const RnssContext* ctx) {
    const SolutionBlock* b;
    // A null context acts as mode 0, but pkg is used unchecked and must not be null.
    switch (ctx ? ctx->postFilterMode : 0) {
        case 1:
            b = &pkg->posFiltered;
            break;
        case 2:
            b = &pkg->posBest;
            break;
        default:
            b = &pkg->pos;
            break;
    }
    if (!ctx || !ctx->fixedBase) return b;
    // The override goes into a copy so that the caller's record stays unchanged. The result is
    // overwritten by the next such call on the same thread, so it must not be kept across calls.
    thread_local SolutionBlock fixed;
    fixed = *b;
    std::memcpy(fixed.sol.rr, ctx->fixedBasePos, sizeof ctx->fixedBasePos);
    std::memset(fixed.sol.qr, 0, sizeof fixed.sol.qr);
    return &fixed;
}

const SolutionBlock* RnssHeading(const SolutionRecord* pkg, const RnssContext* ctx) {
    // Follows the same filter mode as RnssPosition, but a fixed base does not affect the heading.
    switch (ctx ? ctx->postFilterMode : 0) {
        case 1:
            return &pkg->headingFiltered;
        case 2:
            return &pkg->headingBest;
        default:
            return &pkg->heading;
    }
}

void RnssBaseBaseline(const SolutionBlock* p, double* enu) {
    enu[0] = enu[1] = enu[2] = 0.0;
    // The output is already zero, so any status other than 1 or 2 reports a zero baseline.
    if (!p || (p->sol.stat != 1 && p->sol.stat != 2)) return;
    if (!Finite3(p->sol.rr) || !Finite3(p->basePos)) return;
    double b[3], ref[3];
    for (int i = 0; i < 3; ++i) b[i] = p->sol.rr[i] - p->basePos[i];
    ecef2pos(p->basePos, ref);
    ecef2enu(ref, b, enu);
    for (int i = 0; i < 3; ++i) enu[i] = NmeaFinite(enu[i]);
}

void RnssVelocity(const SolutionBlock* p, double* enu) {
    enu[0] = enu[1] = enu[2] = 0.0;
    if (!p || !Finite3(p->sol.rr) || !Finite3(p->sol.rr + 3)) return;
    double pos[3];
    ecef2pos(p->sol.rr, pos);
    // Elements 3 to 5 of rr are the velocity, turned into the local frame at the solution's own
    // position.
    ecef2enu(pos, p->sol.rr + 3, enu);
    for (int i = 0; i < 3; ++i) enu[i] = NmeaFinite(enu[i]);
}

// ---- field-writer helpers ----

void RnssBegin(const char* head) {
    // Resets the shared writer, so this must come before any field; a comma after the head is up
    // to the caller.
    Asc_SetInit(1);
    Asc_SetOruTpyeSTR(head, kAscStr, nullptr);
}

void RnssBeginTalker(int talker, const char* name, int galileo) {
    // Stays in use for unknown talkers, and for talker 4 when the sentence does not allow "$GA".
    const char* tk = "$GN";
    if (talker == 1)
        tk = "$GP";
    else if (talker == 2)
        tk = "$BD";
    else if (talker == 3)
        tk = "$GL";
    else if (talker == 4 && galileo)
        tk = "$GA";
    char head[16];
    std::snprintf(head, sizeof head, "%s%s", tk, name);
    Asc_SetInit(1);
    Asc_SetOruTpyeSTR(head, kAscStr | kAscComma, nullptr);
}

void RnssInt(int32_t v, const char* format, int comma) {
    Asc_SetOruTpyeS32(&v, kAscS32 | (comma ? kAscComma : 0), format);
}

void RnssDbl(double v, int decimals, int comma, int intWidth) {
    // Values the integer part cannot hold (or not finite) are written as 0.
    if (!std::isfinite(v) || std::fabs(v) >= 2.0e9) v = 0.0;
    // Integer part and decimals get separate conversions: width 2 with 3 decimals builds
    // "%02d+%.3lf+".
    char format[32];
    if (intWidth > 0)
        std::snprintf(format, sizeof format, "%%0%dd+%%.%dlf+", intWidth, decimals);
    else
        std::snprintf(format, sizeof format, "%%d+%%.%dlf+", decimals);
    Asc_SetOruTpyeF64(&v, kAscF64 | (comma ? kAscComma : 0), format);
}

void RnssChr(char c, int comma) {
    Asc_SetOruTpyeCHR(&c, kAscChar | (comma ? kAscComma : 0), nullptr);
}

void RnssStr(const char* s, int comma) {
    Asc_SetOruTpyeSTR(s, kAscStr | (comma ? kAscComma : 0), nullptr);
}

void RnssTime(int hour, int minute, double sec, int decimals, int comma) {
    // Hour and minute take no comma, so 9, 5 and 7.5 with two decimals join into "090507.50".
    RnssInt(hour, "%02d", 0);
    RnssInt(minute, "%02d", 0);
    RnssDbl(sec, decimals, comma, 2);
}

int RnssEndXor(char* out) {
    return Asc_SetCrcTail(out);
}

int RnssEndCrc32(char* out) {
    return Asc_SetCrc32Tail(out);
}

void RnssSplitTime(GnssTime gpst, int roundUp, int* hour, int* minute, double* sec, double* epOut) {
    double ep[6];
    NmeaUtcEpoch(gpst, roundUp, ep);
    *hour = static_cast<int>(ep[3]);
    *minute = static_cast<int>(ep[4]);
    *sec = ep[5];
    // Hands over all six epoch values, so a caller that needs the date gets one consistent with
    // the time.
    if (epOut) std::memcpy(epOut, ep, sizeof ep);
}
